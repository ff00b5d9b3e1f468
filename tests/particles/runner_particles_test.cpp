// Particle systems where a game meets them: the runner on writer-made data files whose scripts
// make systems, types and emitters, whose rooms hold particle-system elements of assets, and
// whose probes read the drawn pixels back at later frames.
#include <limits>
#include <functional>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/DataFileWriter_Particles.h"
#include "tests/support/DataFileWriter_Textures.h"
#include "tests/support/DataFileWriter_Assets.h"
#include "tests/support/ImageEncode.h"
#include "tests/support/RunnerGame.h"

using namespace rungame;

namespace {

// Probes read pixels in this pass, so what a script creates inside the same event is counted at
// once but is not yet on the screen. The freed-slot test below relies on that: it makes two
// particles in frame 1 and reads count=2 while both pixels are still the background.
constexpr uint32_t EV_DRAW = 8, kDrawGui = 64;  // the GUI pass: after the room reached the frame
// Colours carry red in the low byte, so pure red reads back from draw_getpixel as 255 and the grey
// room as 12632256. They are doubles because the scripts push them as real numbers; the expected
// strings cast them to int first, since std::to_string on a double would give "255.000000".
constexpr double kRed = 0x0000FF, kGreen = 0x00FF00, kBackground = 0xC0C0C0;

// The games end themselves (their last line is printed after everything checked); the exit
// status is not checked because a sanitizer build reports the GL driver's own leaks through it.
class RunnerParticles : public RunnerTestBase {
protected:
    RunnerParticles() : RunnerTestBase("zk_particles_runner_") {}

    // A 64 x 64 window and room; the probe (object 0) sits at depth -100, so its Draw event runs
    // after the particle systems at depth 0 and reads what they drew.
    static void SmallRoom(Game& g, std::vector<datafile::RoomLayerSpec> layers = {})
    {
        // The window and the room have the same size, so the tests use room coordinates directly
        // as the pixel coordinates they probe.
        g.header.windowWidth = 64;
        g.header.windowHeight = 64;
        datafile::RoomSpec r;
        r.name = "rm_first";
        r.width = 64;
        r.height = 64;
        // The id 100001 has to agree with the list given to the instance layer below, which is how
        // the layered form of the room refers to this same probe instance.
        r.instances = {{.objectIndex = 0, .id = 100001}};
        // Without layers the room keeps its default entry version and the probe is placed by its
        // object's depth. With layers the room switches to entry version 2, and the probe needs an
        // instance layer of its own at -100 to keep the same drawing order. The vector is taken by
        // value, so appending that layer leaves the caller's list alone.
        if (!layers.empty()) {
            r.entryVersion = 2;
            datafile::RoomLayerSpec inst = datafile::InstanceLayer("Probe", 1, {100001}, -100);
            layers.push_back(inst);
            r.layers = layers;
        }
        // This replaces whatever rooms the game had, so a test that wants a second room adds it
        // after this call, as the test with another room's layer does with push_back.
        g.rooms = {r};
        // Object 0 must already exist here, so each test calls g.Object before SmallRoom; indexing
        // an empty object list would be undefined behaviour.
        g.objects[0].depth = -100;
    }

    // Counts frames in "frame" and ends the game after the given frame's Draw event.
    static void CountFrames(VMAssembler& a)
    {
        // The script's Create event has to set "frame" to 0 first, since this reads the variable
        // before writing it. Called at the top of an event that runs once a frame, it makes the
        // first pass see 1 and not 0, which is the numbering the expected lines use.
        a.PushV(-1, "frame").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-1, "frame");
    }
    static void EndAfter(VMAssembler& a, int frame)
    {
        // The label is bound just behind game_end, so a frame that does not match jumps over the
        // call and the event carries on. With EndAfter(a, 2), frame 1 skips the call and frame 2
        // makes it. It belongs after CountFrames and after the event's prints, so that the last
        // frame is counted and reported before the game ends.
        const int go = a.Label();
        a.PushV(-1, "frame").PushD(frame).Set(3, VMT_DOUBLE, VMT_VAR).Bf(go);
        Do(a, "game_end");
        a.Bind(go);
    }
};

// Builds a system, a type and an emitter from script, bursts five particles and follows them over
// two frames. The Create line pins the first handle of each kind to 0 and shows that a burst is
// counted immediately, before any update. The two Draw lines then prove the movement by the
// square's left and right edges, each of which changes colour between the frames.
TEST_F(RunnerParticles, AScriptedBurstIsDrawnWhereItsParticlesMove)
{
    Game g;
    g.Object("probe", {{EV_CREATE, 0,
                        [](VMAssembler& a) {
                            Set(a, -1, "frame", D(0));
                            // A fixed seed keeps the random choices of the burst the same from run
                            // to run. The ranges below also have equal ends, so size, speed and
                            // place do not depend on the draw.
                            Do(a, "random_set_seed", {D(7)});
                            Set(a, -1, "ps", Result("part_system_create", {}));
                            Set(a, -1, "pt", Result("part_type_create", {}));
                            Do(a, "part_type_shape", {V(-1, "pt"), D(2)});       // square, 64 pixels at size 1
                            // At size 0.1 the 64-pixel shape shrinks to 6.4 pixels, small enough
                            // that a move of one pixel shows at its edges.
                            Do(a, "part_type_size", {V(-1, "pt"), D(0.1), D(0.1), D(0), D(0)});
                            Do(a, "part_type_colour1", {V(-1, "pt"), D(kRed)});
                            Do(a, "part_type_speed", {V(-1, "pt"), D(1), D(1), D(0), D(0)});
                            Set(a, -1, "em", Result("part_emitter_create", {V(-1, "ps")}));
                            // The region's minimum and maximum are equal on both axes, so all five
                            // particles start at exactly (20, 30) and lie on top of each other.
                            // They then act as one square whose edges can be computed.
                            Do(a, "part_emitter_region", {V(-1, "ps"), V(-1, "em"), D(20), D(20), D(30), D(30), D(0), D(0)});
                            Do(a, "part_emitter_burst", {V(-1, "ps"), V(-1, "em"), V(-1, "pt"), D(5)});
                            Print(a, "T:made ps={0} pt={1} em={2} count={3}",
                                  {V(-1, "ps"), V(-1, "pt"), V(-1, "em"), Result("part_particles_count", {V(-1, "ps")})});
                        }},
                       {EV_DRAW, kDrawGui, [](VMAssembler& a) {
                            CountFrames(a);
                            // Column 21 lies inside the square in both frames and proves that it
                            // is drawn at all. Columns 18 and 24 are its edges: in frame 1 the
                            // square reaches 18 but not 24, in frame 2 it reaches 24 but has left
                            // 18.
                            Print(a, "T:frame {0} left={1} middle={2} right={3}",
                                  {V(-1, "frame"), Result("draw_getpixel", {D(18), D(30)}), Result("draw_getpixel", {D(21), D(30)}),
                                   Result("draw_getpixel", {D(24), D(30)})});
                            EndAfter(a, 2);
                        }}});
    SmallRoom(g);
    RunResult run = RunGame(g, dir, "T:");
    // A script that never reaches game_end ends up here as a timeout. The assertion stops the test
    // before the lines are compared and prints the whole output, which shows how far the script
    // came.
    ASSERT_FALSE(run.child.timedOut) << run.all;
    // Each update moves the particles one pixel right; the 6.4-pixel square covers 18..23 at
    // x 21 and 19..24 at x 22.
    const std::vector<std::string> expected = {
        "T:made ps=0 pt=0 em=0 count=5",
        "T:frame 1 left=" + std::to_string(static_cast<int>(kRed)) + " middle=255 right=" + std::to_string(static_cast<int>(kBackground)),
        "T:frame 2 left=" + std::to_string(static_cast<int>(kBackground)) + " middle=255 right=255",
    };
    EXPECT_EQ(run.lines, expected) << run.all;
}

// The HSV bounds are unsigned: a negative saturation is a large value that clamps to 255,
// also where it rounds up to 2^32 (-1), so both particles are fully saturated red.
TEST_F(RunnerParticles, NegativeHsvBoundsClampHighWhateverTheirSize)
{
    // The two types differ in nothing but how negative their saturation is. As an unsigned 32-bit
    // number -1 is 4294967295, whose nearest float is 4294967296, one past the range; -200 is
    // 4294967096, whose nearest float is 4294967040 and still fits. Both paths have to end at 255.
    Game g;
    g.Object("probe", {{EV_CREATE, 0,
                        [](VMAssembler& a) {
                            Set(a, -1, "ps", Result("part_system_create", {}));
                            // This loop runs while the script is assembled, not in the game: it
                            // emits the same three calls twice, once for each variable name.
                            for (const char* name : {"near", "far"}) {
                                Set(a, -1, name, Result("part_type_create", {}));
                                Do(a, "part_type_shape", {V(-1, name), D(2)});
                                Do(a, "part_type_size", {V(-1, name), D(0.1), D(0.1), D(0), D(0)});
                            }
                            Do(a, "part_type_colour_hsv", {V(-1, "near"), D(0), D(0), D(-1), D(-1), D(255), D(255)});
                            Do(a, "part_type_colour_hsv", {V(-1, "far"), D(0), D(0), D(-200), D(-200), D(255), D(255)});
                            // The squares are 6.4 pixels wide around x 16 and x 44, covering about
                            // 13 to 19 and 41 to 47. They cannot overlap, so each probe reads the
                            // colour of its own type.
                            Do(a, "part_particles_create", {V(-1, "ps"), D(16), D(30), V(-1, "near"), D(1)});
                            Do(a, "part_particles_create", {V(-1, "ps"), D(44), D(30), V(-1, "far"), D(1)});
                        }},
                       {EV_DRAW, kDrawGui, [](VMAssembler& a) {
                            Print(a, "T:near={0} far={1}", {Result("draw_getpixel", {D(16), D(30)}), Result("draw_getpixel", {D(44), D(30)})});
                            Do(a, "game_end");
                        }}});
    SmallRoom(g);
    RunResult run = RunGame(g, dir, "T:");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    const std::string red = std::to_string(static_cast<int>(kRed));
    // With hue 0 and value 255, full saturation gives pure red. A saturation clamped to 0 instead
    // would give white, which reads back as 16777215, so a wrong clamp on either side shows.
    EXPECT_EQ(run.lines, std::vector<std::string>{"T:near=" + red + " far=" + red}) << run.all;
}

// The longest life a type can ask for rounds up to 2^31 as a float; its particles live on.
TEST_F(RunnerParticles, TheLongestLifeKeepsItsParticlesAlive)
{
    Game g;
    g.Object("probe", {{EV_CREATE, 0,
                        [](VMAssembler& a) {
                            Set(a, -1, "frame", D(0));
                            Set(a, -1, "ps", Result("part_system_create", {}));
                            Set(a, -1, "pt", Result("part_type_create", {}));
                            // 2147483647 has no exact float; the nearest one is 2147483648, which
                            // no longer fits an int32. A conversion that wrapped to a negative
                            // life would make the particles count as expired in their first
                            // update.
                            Do(a, "part_type_life", {V(-1, "pt"), D(2147483647), D(2147483647)});
                            Do(a, "part_particles_create", {V(-1, "ps"), D(10), D(10), V(-1, "pt"), D(3)});
                        }},
                       {EV_DRAW, kDrawGui, [](VMAssembler& a) {
                            CountFrames(a);
                            // The count is read in two frames, after updates have run, because a
                            // life that turned out too short would show as a drop from 3 and not
                            // as a failure in the call that set it.
                            Print(a, "T:frame {0} count={1}", {V(-1, "frame"), Result("part_particles_count", {V(-1, "ps")})});
                            EndAfter(a, 2);
                        }}});
    SmallRoom(g);
    RunResult run = RunGame(g, dir, "T:");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"T:frame 1 count=3", "T:frame 2 count=3"})) << run.all;
}

// A depth beyond the int32 range puts the system's layer at the far end of that range, not at
// the other: the furthest depth asked for stays furthest back.
TEST_F(RunnerParticles, ADepthBeyondTheLayerRangeStaysAtItsEnd)
{
    // The two systems ask for depths of opposite sign, so the test catches a conversion that sends
    // both to the same end as well as one that swaps the ends. The expected values are the limits
    // of int32 themselves: 1e20 becomes 2147483647 and -1e20 becomes -2147483648.
    Game g;
    g.Object("probe", {{EV_CREATE, 0,
                        [](VMAssembler& a) {
                            Set(a, -1, "far", Result("part_system_create", {}));
                            Set(a, -1, "near", Result("part_system_create", {}));
                            // part_system_depth queues its change, which is why the layers are
                            // looked up in the Step event and not right here in Create.
                            Do(a, "part_system_depth", {V(-1, "far"), D(1e20)});
                            Do(a, "part_system_depth", {V(-1, "near"), D(-1e20)});
                        }},
                       {EV_STEP, 0, [](VMAssembler& a) {
                            Print(a, "T:far={0} near={1}",
                                  {Result("layer_get_depth", {Result("part_system_get_layer", {V(-1, "far")})}),
                                   Result("layer_get_depth", {Result("part_system_get_layer", {V(-1, "near")})})});
                            Do(a, "game_end");
                        }}});
    SmallRoom(g);
    RunResult run = RunGame(g, dir, "T:");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.lines, std::vector<std::string>{"T:far=2147483647 near=-2147483648"}) << run.all;
}

// A depth queued for a system that is then destroyed stays queued: the system made next at its
// index is moved off its layer to its own depth when the queue is worked off.
TEST_F(RunnerParticles, AQueuedDepthMovesTheSystemMadeNextAtItsIndex)
{
    // Frame 1 sets the trap and the next Step looks at the result. The old system gets index 0,
    // asks for depth 50 and is destroyed; the new one takes index 0 again and is placed on a layer
    // at depth 10. The queue knows the index and not the system, so its entry now applies to the
    // newcomer.
    Game g;
    g.Object("probe", {{EV_CREATE, 0, [](VMAssembler& a) { Set(a, -1, "frame", D(0)); }},
                       {EV_STEP, 0, [](VMAssembler& a) {
                            CountFrames(a);
                            const int later = a.Label();
                            // Frame 1 runs the block up to the Exit; later frames jump to the
                            // label. Both halves live in the Step event because the queue is
                            // worked off between two steps.
                            a.PushV(-1, "frame").PushD(1).Set(3, VMT_DOUBLE, VMT_VAR).Bf(later);
                            Set(a, -1, "old", Result("part_system_create", {}));
                            Do(a, "part_system_depth", {V(-1, "old"), D(50)});
                            Do(a, "part_system_destroy", {V(-1, "old")});
                            // The layer is made by the script at depth 10 and passed on as the
                            // handle that layer_create returned. Its name is what the later step
                            // uses to tell whether the system is still there.
                            Set(a, -1, "new", Result("part_system_create_layer", {Result("layer_create", {D(10), S("Effects")})}));
                            Print(a, "T:made {0} {1} on {2}",
                                  {V(-1, "old"), V(-1, "new"), Result("layer_get_name", {Result("part_system_get_layer", {V(-1, "new")})})});
                            // Without leaving the event here, frame 1 would fall through to the
                            // second half and report the system before the queue had been worked
                            // off.
                            a.Exit();
                            a.Bind(later);
                            Set(a, -1, "lay", Result("part_system_get_layer", {V(-1, "new")}));
                            // string_pos gives 0 when the text is not found, so "moved 0" means
                            // that the system's layer is no longer the one called Effects. The
                            // depth printed with it is 10, the new system's own, and not the 50
                            // that was queued for the old one.
                            Print(a, "T:moved {0} depth={1}",
                                  {Result("string_pos", {S("Effects"), Result("layer_get_name", {V(-1, "lay")})}),
                                   Result("layer_get_depth", {V(-1, "lay")})});
                            Do(a, "game_end");
                        }}});
    SmallRoom(g);
    RunResult run = RunGame(g, dir, "T:");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"T:made 0 0 on Effects", "T:moved 0 depth=10"})) << run.all;
}

// A particle that dies in its first update spawns its death particle there; that particle is
// stepped and moved in the same update, so the first frame draws it already one step on.
TEST_F(RunnerParticles, ADeathParticleMovesInTheUpdateThatMadeIt)
{
    // The shell lives for one step and has no look of its own; it exists to die at (20, 30) and
    // leave one spark. The spark's speed of 3 is large enough for two probes to tell a spark that
    // has already moved from one that still stands where it was made.
    Game g;
    g.Object("probe", {{EV_CREATE, 0,
                        [](VMAssembler& a) {
                            Set(a, -1, "frame", D(0));
                            Set(a, -1, "ps", Result("part_system_create", {}));
                            Set(a, -1, "spark", Result("part_type_create", {}));
                            Do(a, "part_type_shape", {V(-1, "spark"), D(2)});
                            Do(a, "part_type_size", {V(-1, "spark"), D(0.1), D(0.1), D(0), D(0)});
                            Do(a, "part_type_colour1", {V(-1, "spark"), D(kRed)});
                            Do(a, "part_type_speed", {V(-1, "spark"), D(3), D(3), D(0), D(0)});
                            Set(a, -1, "shell", Result("part_type_create", {}));
                            Do(a, "part_type_life", {V(-1, "shell"), D(1), D(1)});
                            // One spark for each dead shell: after the first update the shell is
                            // gone and the spark is there, so the count is 1 again, although it is
                            // a different particle.
                            Do(a, "part_type_death", {V(-1, "shell"), D(1), V(-1, "spark")});
                            Do(a, "part_particles_create", {V(-1, "ps"), D(20), D(30), V(-1, "shell"), D(1)});
                        }},
                       {EV_DRAW, kDrawGui, [](VMAssembler& a) {
                            CountFrames(a);
                            // Column 17 would be covered by a spark still at x 20, and column 24
                            // is covered by one at x 23. Background at the first and red at the
                            // second therefore rule out the unmoved case from both sides.
                            Print(a, "T:frame {0} count={1} behind={2} ahead={3}",
                                  {V(-1, "frame"), Result("part_particles_count", {V(-1, "ps")}),
                                   Result("draw_getpixel", {D(17), D(30)}), Result("draw_getpixel", {D(24), D(30)})});
                            EndAfter(a, 1);
                        }}});
    SmallRoom(g);
    RunResult run = RunGame(g, dir, "T:");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    // Drawn at x 20 the 6.4-pixel square would cover 17..22; moved to x 23 it covers 20..25.
    EXPECT_EQ(run.lines, (std::vector<std::string>{"T:frame 1 count=1 behind=" + std::to_string(static_cast<int>(kBackground)) +
                                                   " ahead=" + std::to_string(static_cast<int>(kRed))}))
        << run.all;
}

// The built-in square at size 1 covers 64 x 64 pixels around the particle but is opaque only
// inside its border: the three outer columns and rows on each side stay the room's colour.
TEST_F(RunnerParticles, TheSquareShapeIsOpaqueOnlyInsideItsBorder)
{
    // The particle sits at the centre of the 64 x 64 room at the type's default size, so the shape
    // fills the room exactly and a room column equals a column of the shape. This lets the probes
    // address the shape's own border without any offset.
    Game g;
    g.Object("probe", {{EV_CREATE, 0,
                        [](VMAssembler& a) {
                            Set(a, -1, "ps", Result("part_system_create", {}));
                            Set(a, -1, "pt", Result("part_type_create", {}));
                            Do(a, "part_type_shape", {V(-1, "pt"), D(2)});
                            Do(a, "part_type_colour1", {V(-1, "pt"), D(kRed)});
                            Do(a, "part_type_life", {V(-1, "pt"), D(100), D(100)});
                            Do(a, "part_particles_create", {V(-1, "ps"), D(32), D(32), V(-1, "pt"), D(1)});
                        }},
                       {EV_DRAW, kDrawGui, [](VMAssembler& a) {
                            std::vector<Push> pixels;
                            // Two probes lie in the border on each side (0 and 2, 61 and 63) and
                            // one just inside it (4 and 59). The columns are read at the middle
                            // row and, below, the rows at the middle column, so a corner cannot
                            // disturb the result.
                            for (double x : {0.0, 2.0, 4.0, 59.0, 61.0, 63.0}) pixels.push_back(Result("draw_getpixel", {D(x), D(32)}));
                            Print(a, "T:columns {0} {1} {2} {3} {4} {5}", pixels);
                            // The vector holds the arguments of one Print. It is emptied so that
                            // the second line gets its own six probes and not those of the first.
                            pixels.clear();
                            for (double y : {0.0, 2.0, 4.0, 59.0, 61.0, 63.0}) pixels.push_back(Result("draw_getpixel", {D(32), D(y)}));
                            Print(a, "T:rows {0} {1} {2} {3} {4} {5}", pixels);
                            Do(a, "game_end");
                        }}});
    SmallRoom(g);
    RunResult run = RunGame(g, dir, "T:");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    const std::string bg = std::to_string(static_cast<int>(kBackground)), red = std::to_string(static_cast<int>(kRed));
    // One string serves both lines because the shape is expected to be the same in both
    // directions: background, background, red, red, background, background.
    const std::string line = bg + " " + bg + " " + red + " " + red + " " + bg + " " + bg;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"T:columns " + line, "T:rows " + line})) << run.all;
}

// A named image in the data file takes over from the built-in shape. The particle at (40, 40)
// would show the built-in square opaque from 12 to 67, so (9, 9) would be background and the
// centre red. The data file's 8 x 8 image starts at (8, 8) and ends at 15, which turns both of
// these probes round; (14, 14) shows that the image reaches that far.
TEST_F(RunnerParticles, AShapeImageOfTheDataFileIsDrawnInPlaceOfTheBuiltInShape)
{
    // The data file's own square: an opaque 8 x 8 image, drawn with its corner 32 pixels up and
    // left of the particle, where the built-in square (4..59) leaves the background.
    Game g;
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        // The page entry is written first because the embedded image refers to it by the label
        // returned here.
        auto labels = datafile::WritePageEntries(
            w, {{.srcW = 8, .srcH = 8, .dstW = 8, .dstH = 8, .boundW = 8, .boundH = 8, .texture = 0}});
        datafile::WriteEmbeddedImages(w, {{"pt_shape_square", labels[0]}});
        datafile::TextureSpec t;
        // The image is opaque white so that the type's colour tints it to exactly that colour; any
        // other pixels would mix with the red and the probes could not compare against kRed.
        t.blob = imagefix::EncodePNG_RGBA(8, 8, std::vector<uint8_t>(8 * 8 * 4, 0xFF));
        datafile::ChunkWriter& txtr = w.Textures({t});
        // Pads the chunk to a multiple of four bytes. The outer modulo handles a size that is
        // already aligned: 10 bytes get 2 zeros, while 12 bytes get (4 - 0) % 4 = 0 and not 4.
        txtr.Zeros((4 - txtr.Size() % 4) % 4);
    });
    g.Object("probe", {{EV_CREATE, 0,
                        [](VMAssembler& a) {
                            Set(a, -1, "ps", Result("part_system_create", {}));
                            Set(a, -1, "pt", Result("part_type_create", {}));
                            Do(a, "part_type_shape", {V(-1, "pt"), D(2)});
                            Do(a, "part_type_colour1", {V(-1, "pt"), D(kRed)});
                            Do(a, "part_type_life", {V(-1, "pt"), D(100), D(100)});
                            Do(a, "part_particles_create", {V(-1, "ps"), D(40), D(40), V(-1, "pt"), D(1)});
                        }},
                       {EV_DRAW, kDrawGui, [](VMAssembler& a) {
                            Print(a, "T:image {0} {1} centre {2}",
                                  {Result("draw_getpixel", {D(9), D(9)}), Result("draw_getpixel", {D(14), D(14)}),
                                   Result("draw_getpixel", {D(40), D(40)})});
                            Do(a, "game_end");
                        }}});
    SmallRoom(g);
    RunResult run = RunGame(g, dir, "T:");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    const std::string bg = std::to_string(static_cast<int>(kBackground)), red = std::to_string(static_cast<int>(kRed));
    EXPECT_EQ(run.lines, (std::vector<std::string>{"T:image " + red + " " + red + " centre " + bg})) << run.all;
}

// A shape image entry of the data file whose page entry names nothing is still that shape's image:
// its particle draws nothing (no built-in square in its place), and the particle after it, of a
// shape without an entry, is drawn with the built-in disk.
TEST_F(RunnerParticles, AShapeImageWithoutAPageDrawsNothingAndTheNextParticleStillDraws)
{
    // The empty label gives the square's image entry nothing to point at. The test needs two
    // particles: one to show that the built-in square does not step in, and a later one to show
    // that the emitter's drawing goes on past a particle that has nothing to draw.
    Game g;
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        datafile::WriteEmbeddedImages(w, {{"pt_shape_square", datafile::Label{}}});
    });
    g.Object("probe", {{EV_CREATE, 0,
                        [](VMAssembler& a) {
                            Set(a, -1, "ps", Result("part_system_create", {}));
                            Set(a, -1, "sq", Result("part_type_create", {}));
                            Do(a, "part_type_shape", {V(-1, "sq"), D(2)});
                            Do(a, "part_type_colour1", {V(-1, "sq"), D(kRed)});
                            Do(a, "part_type_life", {V(-1, "sq"), D(100), D(100)});
                            Set(a, -1, "dk", Result("part_type_create", {}));
                            Do(a, "part_type_shape", {V(-1, "dk"), D(1)});
                            Do(a, "part_type_colour1", {V(-1, "dk"), D(kGreen)});
                            Do(a, "part_type_life", {V(-1, "dk"), D(100), D(100)});
                            // The square is made before the disk so that the disk is the particle
                            // after it. At full size the square's area would run from 16 and the
                            // disk's ends before 40, so neither reaches the other's probe at (48,
                            // 48) and (8, 8).
                            Do(a, "part_particles_create", {V(-1, "ps"), D(48), D(48), V(-1, "sq"), D(1)});
                            Do(a, "part_particles_create", {V(-1, "ps"), D(8), D(8), V(-1, "dk"), D(1)});
                        }},
                       {EV_DRAW, kDrawGui, [](VMAssembler& a) {
                            Print(a, "T:square {0} disk {1}",
                                  {Result("draw_getpixel", {D(48), D(48)}), Result("draw_getpixel", {D(8), D(8)})});
                            Do(a, "game_end");
                        }}});
    SmallRoom(g);
    RunResult run = RunGame(g, dir, "T:");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    const std::string bg = std::to_string(static_cast<int>(kBackground)), green = std::to_string(static_cast<int>(kGreen));
    EXPECT_EQ(run.lines, (std::vector<std::string>{"T:square " + bg + " disk " + green})) << run.all;
}

// Sprite particles: an eight-frame sprite whose frame k is one red level (20 + 20 k), on a type
// with a life of 40. Stretched, the frame runs over the life (frame 4 at age 20); otherwise it
// steps one a frame. A sprite is drawn at the particle's exact position, not at the whole pixel.
TEST_F(RunnerParticles, SpriteParticlesAnimateOverTheirLifeAtTheirExactPosition)
{
    // Two types share one sprite and one life and differ in the stretch flag alone, so a
    // difference between their frames comes from that flag. The red level names the sprite frame
    // that was drawn, which lets a single pixel tell the frame number.
    Game g;
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        std::vector<datafile::PageEntrySpec> entries;
        for (int16_t k = 0; k < 8; ++k)
            entries.push_back({.srcX = static_cast<int16_t>(4 * k), .srcW = 4, .srcH = 4, .dstW = 4, .dstH = 4, .boundW = 4, .boundH = 4});
        auto pages = datafile::WritePageEntries(w, entries);
        std::vector<uint8_t> rgba(32 * 4 * 4);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 32; ++x) {
                uint8_t* px = &rgba[static_cast<size_t>(4 * (y * 32 + x))];
                // The integer division maps four neighbouring columns to one frame: x = 21 gives
                // 21 / 4 = 5 and level 20 + 100 = 120. Green and blue stay 0, so the colour read
                // back is the level itself.
                px[0] = static_cast<uint8_t>(20 + 20 * (x / 4));
                px[3] = 255;
            }
        datafile::TextureSpec t;
        t.blob = imagefix::EncodePNG_RGBA(32, 4, rgba);
        datafile::ChunkWriter& txtr = w.Textures({t});
        txtr.Zeros((4 - txtr.Size() % 4) % 4);
        datafile::SpriteSpec eight;
        eight.name = "spr_levels";
        eight.width = eight.height = 4;
        // The bounding box edges are inclusive, so a sprite four pixels wide ends at 3.
        eight.bboxRight = eight.bboxBottom = 3;
        eight.frames = {pages.begin(), pages.end()};
        datafile::ChunkWriter& sprt = datafile::WriteSprites(w, {eight});
        sprt.Zeros((4 - sprt.Size() % 4) % 4);
    });
    g.Object("probe", {{EV_CREATE, 0,
                        [](VMAssembler& a) {
                            Set(a, -1, "frame", D(0));
                            Set(a, -1, "ps", Result("part_system_create", {}));
                            for (const char* name : {"stretched", "stepped"}) {
                                Set(a, -1, name, Result("part_type_create", {}));
                                Do(a, "part_type_life", {V(-1, name), D(40), D(40)});
                            }
                            // The type's animate flag is 1 in both calls; the argument after it is
                            // the stretch flag, 1 here and 0 for the stepped type.
                            Do(a, "part_type_sprite", {V(-1, "stretched"), D(0), D(1), D(1), D(0)});
                            Do(a, "part_type_sprite", {V(-1, "stepped"), D(0), D(1), D(0), D(0)});
                            // x = 10.7 is chosen for its fraction. The four-pixel sprite then
                            // spans 10.7 to 14.7 and covers the pixel centres from 11.5 to 14.5,
                            // that is columns 11 to 14. Drawn at the whole pixel 10 it would cover
                            // 10 to 13, and both edge probes would change. The second particle is
                            // 20 rows lower, out of the first one's way.
                            Do(a, "part_particles_create", {V(-1, "ps"), D(10.7), D(10), V(-1, "stretched"), D(1)});
                            Do(a, "part_particles_create", {V(-1, "ps"), D(10.7), D(30), V(-1, "stepped"), D(1)});
                        }},
                       {EV_DRAW, kDrawGui, [](VMAssembler& a) {
                            CountFrames(a);
                            const int print = a.Label(), skip = a.Label();
                            // Two comparisons form an "or": frame 5 jumps straight to the print,
                            // any other frame goes on to the check for 20, and a frame that is
                            // neither skips the print.
                            a.PushV(-1, "frame").PushD(5).Set(3, VMT_DOUBLE, VMT_VAR).Bt(print);
                            a.PushV(-1, "frame").PushD(20).Set(3, VMT_DOUBLE, VMT_VAR).Bf(skip);
                            a.Bind(print);
                            Print(a, "T:frame {0} stretched {1} stepped {2} edges {3} {4}",
                                  {V(-1, "frame"), Result("draw_getpixel", {D(12), D(12)}), Result("draw_getpixel", {D(12), D(32)}),
                                   Result("draw_getpixel", {D(10), D(12)}), Result("draw_getpixel", {D(14), D(12)})});
                            a.Bind(skip);
                            // This stands behind the skip label so that it runs in every frame,
                            // printed or not.
                            EndAfter(a, 20);
                        }}});
    SmallRoom(g);
    RunResult run = RunGame(g, dir, "T:");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    // Turns a sprite frame into its red level. At age 5 the stretched particle shows frame 8 * 5 /
    // 40 = 1 and the stepped one frame 5, so 40 against 120. At age 20 the stretched one is at 8 *
    // 20 / 40 = 4, and the stepped one has wrapped round to 20 % 8 = 4, so both read 100.
    auto level = [](int frame) { return std::to_string(20 + 20 * frame); };
    const std::string bg = std::to_string(static_cast<int>(kBackground));
    const std::vector<std::string> expected = {
        "T:frame 5 stretched " + level(1) + " stepped " + level(5) + " edges " + bg + " " + level(1),
        "T:frame 20 stretched " + level(4) + " stepped " + level(4) + " edges " + bg + " " + level(4),
    };
    EXPECT_EQ(run.lines, expected) << run.all;
}

// Checks one system asset by three routes: the struct that particle_get_info returns, the system
// which the room's layer element makes before the probe's Create event, and a second system made
// from the asset by script. The asset joins a streaming and a bursting emitter because they behave
// differently at creation: the burst is there at once, the stream begins with the updates.
TEST_F(RunnerParticles, AssetSystemsOnRoomLayersAnimateAndReportTheirInfo)
{
    Game g;
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        datafile::EmitterAssetSpec stream, burst;
        stream.name = "em_stream";
        stream.mode = 0;
        stream.number = 2;
        stream.cx = 10;
        stream.cy = 10;
        // This is the shape of the particle and not that of the emitter's region; the info reports
        // the two separately, as shape=2 inside the type and shape=0 on the emitter.
        stream.shape = 2;
        stream.sizeMin = stream.sizeMax = 0.1f;
        stream.speedMin = stream.speedMax = 2;
        stream.dirMin = stream.dirMax = 270;  // down
        stream.colour1 = stream.colour2 = stream.colour3 = 0xFF00FF00;
        burst.name = "em_burst";
        burst.mode = 1;
        burst.number = 3;
        burst.cx = 50;
        burst.cy = 50;
        burst.lifeMin = burst.lifeMax = 1000;
        burst.additive = true;
        // The top byte is the alpha and the rest the colour: 0x80 is 128, and 128 / 255 prints as
        // 0.50. The info gives color1 back with that byte still in it, 2164260863, next to the
        // separate alpha1.
        burst.colour1 = 0x80FFFFFF;
        datafile::EmitterAssetChunk(w, {stream, burst});
        datafile::SystemAssetSpec sys;
        sys.name = "ps_rain";
        sys.xorigin = 4;
        sys.yorigin = -2;
        // The indices refer to the emitter assets in the order in which they were written above,
        // stream first. The types reported for them carry the same numbers, ind=0 and ind=1.
        sys.emitters = {0, 1};
        datafile::SystemAssetSpec none;
        // A second asset with an empty name and no emitters. It shows that index 1 still yields a
        // struct with an empty emitter list, in contrast to index 5, which names no asset and
        // yields undefined.
        none.name = "";
        datafile::SystemAssetChunk(w, {sys, none});
    });
    g.Object("probe", {{EV_CREATE, 0,
                        [](VMAssembler& a) {
                            Set(a, -1, "frame", D(0));
                            Set(a, -1, "info", Result("particle_get_info", {D(0)}));
                            // Each call builds an expression and not a value: the struct lookups
                            // happen in the game, where the expression is used. The C++ variables
                            // below are therefore shorthand in the assembler code; of the info
                            // itself, a script variable is kept in "info".
                            auto get = [](const Push& from, const char* key) { return Result("variable_struct_get", {from, S(key)}); };
                            const Push info = V(-1, "info");
                            Print(a, "T:info name={0} origin={1},{2} oldtonew={3} {4} emitters={5}",
                                  {get(info, "name"), get(info, "xorigin"), get(info, "yorigin"), get(info, "oldtonew"),
                                   Result("typeof", {get(info, "oldtonew")}), Result("array_length", {get(info, "emitters")})});
                            const Push stream = Result("array_get", {get(info, "emitters"), D(0)});
                            const Push burst = Result("array_get", {get(info, "emitters"), D(1)});
                            Print(a, "T:stream name={0} mode={1} number={2} region={3},{4},{5},{6} shape={7}",
                                  {get(stream, "name"), get(stream, "mode"), get(stream, "number"), get(stream, "xmin"), get(stream, "xmax"),
                                   get(stream, "ymin"), get(stream, "ymax"), get(stream, "shape")});
                            const Push st = get(stream, "parttype");
                            Print(a, "T:stream type ind={0} shape={1} size={2} speed={3} dir={4} grav={5} life={6} color1={7} alpha1={8} additive={9}",
                                  {get(st, "ind"), get(st, "shape"), get(st, "size_min"), get(st, "speed_max"), get(st, "dir_min"),
                                   get(st, "grav_dir"), get(st, "life_max"), get(st, "color1"), get(st, "alpha1"), get(st, "additive")});
                            const Push bt = get(burst, "parttype");
                            // The number prints as 1 either way, so typeof is asked as well to pin
                            // that additive is a bool. The same is done for oldtonew above.
                            Print(a, "T:burst name={0} mode={1} number={2} type ind={3} life={4} color1={5} alpha1={6} additive={7} {8}",
                                  {get(burst, "name"), get(burst, "mode"), get(burst, "number"), get(bt, "ind"), get(bt, "life_min"),
                                   get(bt, "color1"), get(bt, "alpha1"), get(bt, "additive"), Result("typeof", {get(bt, "additive")})});
                            // The system asset is found by its name and has an asset type of its
                            // own. The emitter's name gives -1, so emitter assets cannot be looked
                            // up this way.
                            Print(a, "T:lookup {0} {1} {2}", {Result("asset_get_index", {S("ps_rain")}),
                                                                Result("asset_get_type", {S("ps_rain")}), Result("asset_get_index", {S("em_stream")})});
                            Set(a, -1, "empty", Result("particle_get_info", {D(1)}));
                            Print(a, "T:empty name={0} emitters={1} missing={2}",
                                  {get(V(-1, "empty"), "name"), get(V(-1, "empty"), "emitters"), Result("particle_get_info", {D(5)})});
                            // The room's element made system 0 from asset 0; its last emitter is slot 0.
                            Print(a, "T:room system={0} count={1} layer={2}",
                                  {Result("part_system_exists", {D(0)}), Result("part_particles_count", {D(0)}),
                                   Result("layer_get_name", {Result("part_system_get_layer", {D(0)})})});
                            // The room's system already holds index 0, so this one becomes 1. Its
                            // count is 3, the burst alone, since no update has yet let the stream
                            // emit. Asset 9 does not exist and gives -1.
                            Set(a, -1, "mine", Result("part_system_create", {D(0)}));
                            Print(a, "T:from asset {0} count={1} bad={2}",
                                  {V(-1, "mine"), Result("part_particles_count", {V(-1, "mine")}), Result("part_system_create", {D(9)})});
                            // The copy would stream over the same spot as the room's system. With
                            // it gone, the pixels read in the Draw event belong to the room's
                            // system alone.
                            Do(a, "part_system_destroy", {V(-1, "mine")});
                        }},
                       {EV_DRAW, kDrawGui, [](VMAssembler& a) {
                            CountFrames(a);
                            // The stream falls two pixels a step from (10, 10).
                            Print(a, "T:frame {0} at12={1} at14={2}",
                                  {V(-1, "frame"), Result("draw_getpixel", {D(10), D(12)}), Result("draw_getpixel", {D(10), D(14)})});
                            EndAfter(a, 2);
                        }}});
    datafile::RoomLayerSpec fx = datafile::AssetLayer("Effects", 2, 10);
    fx.assetParticles = {{.name = "rain", .system = 0}};
    SmallRoom(g, {fx});
    RunResult run = RunGame(g, dir, "T:");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    const std::string green = std::to_string(static_cast<int>(kGreen)), back = std::to_string(static_cast<int>(kBackground));
    const std::vector<std::string> expected = {
        "T:info name=ps_rain origin=4,-2 oldtonew=1 bool emitters=2",
        "T:stream name=em_stream mode=0 number=2 region=10,10,10,10 shape=0",
        "T:stream type ind=0 shape=2 size=0.10 speed=2 dir=270 grav=270 life=100 color1=4278255360 alpha1=1 additive=0",
        "T:burst name=em_burst mode=1 number=3 type ind=1 life=1000 color1=2164260863 alpha1=0.50 additive=1 bool",
        "T:lookup 0 13 -1",
        "T:empty name= emitters=0 missing=undefined",
        "T:room system=1 count=3 layer=Effects",
        "T:from asset 1 count=3 bad=-1",
        "T:frame 1 at12=" + green + " at14=" + back,
        "T:frame 2 at12=" + green + " at14=" + green,
    };
    EXPECT_EQ(run.lines, expected) << run.all;
}

// A room's particle-system element places its system: its position, scales and angle make the
// world transform (the layer's offset is not added) and its colour and alpha tint the particles.
TEST_F(RunnerParticles, ARoomElementPlacesScalesAndTintsItsSystem)
{
    // The system comes from the room's element alone: the probe has no Create event, and no script
    // makes or moves anything. What the probes read is therefore decided by the element's own
    // fields.
    Game g;
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        datafile::EmitterAssetSpec dot;
        dot.name = "em_dot";
        dot.mode = 1;
        dot.cx = 10;
        dot.cy = 10;
        dot.shape = 2;
        dot.sizeMin = dot.sizeMax = 0.1f;  // a 6.4-pixel square, white
        datafile::EmitterAssetChunk(w, {dot});
        datafile::SystemAssetSpec sys;
        sys.name = "ps_dot";
        sys.emitters = {0};
        datafile::SystemAssetChunk(w, {sys});
    });
    g.Object("probe", {{EV_DRAW, kDrawGui, [](VMAssembler& a) {
                            std::vector<Push> pixels;
                            // The row crosses the expected square: 31 and 48 lie just outside its
                            // edges, 35 and 45 just inside them, and 40 is the centre. Were the
                            // scale ignored, 35 and 45 would be background; were the layer's
                            // offset of 7 added, the square would cover 41 to 53, so 35 would be
                            // background and 48 red.
                            for (double x : {10.0, 31.0, 35.0, 40.0, 45.0, 48.0}) pixels.push_back(Result("draw_getpixel", {D(x), D(40)}));
                            // The emitter's untransformed place. Background here shows that the
                            // particle is not also drawn where the asset alone would put it.
                            pixels.push_back(Result("draw_getpixel", {D(10), D(10)}));
                            Print(a, "T:row {0} {1} {2} {3} {4} {5} origin={6}", pixels);
                            Do(a, "game_end");
                        }}});
    datafile::RoomLayerSpec fx = datafile::AssetLayer("Effects", 2, 10);
    fx.xoffset = 7;  // not added to the element's position
    // The transform scales first and moves afterwards: x = 10 * 2 + 20 = 40 and y = 10 * 1 + 30 =
    // 40. The colour has alpha in its top byte and red in its low byte, so the white square is
    // tinted opaque red.
    fx.assetParticles = {{.name = "dot", .system = 0, .x = 20, .y = 30, .xscale = 2, .yscale = 1, .colour = 0xFF0000FF}};
    SmallRoom(g, {fx});
    RunResult run = RunGame(g, dir, "T:");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    // The particle at (10, 10) of the system lands at (40, 40); twice as wide, it covers x 33.6 to
    // 46.4; white tinted red.
    const std::string bg = std::to_string(static_cast<int>(kBackground)), red = std::to_string(static_cast<int>(kRed));
    EXPECT_EQ(run.lines, (std::vector<std::string>{"T:row " + bg + " " + bg + " " + red + " " + red + " " + red + " " + bg + " origin=" + bg}))
        << run.all;
}

// A sprite particle of a room element is culled where the element's world transform puts it:
// emitted at x = -100, outside the room's view, it is drawn at x = 30 by an element at x = 130.
TEST_F(RunnerParticles, ASpriteParticleOfAMovedElementIsCulledWhereItIsDrawn)
{
    // The particle's own x and its place on the screen are far apart on purpose. Testing the view
    // against -100 would drop the particle, while -100 + 130 = 30 lies well inside the 64-pixel
    // room. A sprite is used because the culling examined here is that of sprite particles.
    Game g;
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        auto pages = datafile::WritePageEntries(w, {{.srcW = 4, .srcH = 4, .dstW = 4, .dstH = 4, .boundW = 4, .boundH = 4}});
        std::vector<uint8_t> rgba(4 * 4 * 4, 0);
        // Sets the red and alpha bytes of each of the 16 pixels and leaves green and blue at 0,
        // which gives an opaque red image to compare with kRed.
        for (size_t p = 0; p < 16; ++p) rgba[p * 4] = rgba[p * 4 + 3] = 255;
        datafile::TextureSpec t;
        t.blob = imagefix::EncodePNG_RGBA(4, 4, rgba);
        datafile::ChunkWriter& txtr = w.Textures({t});
        txtr.Zeros((4 - txtr.Size() % 4) % 4);
        datafile::SpriteSpec red;
        red.name = "spr_red";
        red.width = red.height = 4;
        red.bboxRight = red.bboxBottom = 3;
        red.frames = {pages.begin(), pages.end()};
        datafile::ChunkWriter& sprt = datafile::WriteSprites(w, {red});
        sprt.Zeros((4 - sprt.Size() % 4) % 4);
        datafile::EmitterAssetSpec dot;
        dot.name = "em_dot";
        dot.mode = 1;
        dot.cx = -100;
        dot.cy = 40;
        dot.sprite = 0;
        datafile::EmitterAssetChunk(w, {dot});
        datafile::SystemAssetSpec sys;
        sys.name = "ps_dot";
        sys.emitters = {0};
        datafile::SystemAssetChunk(w, {sys});
    });
    g.Object("probe", {{EV_DRAW, kDrawGui, [](VMAssembler& a) {
                            // The 4 x 4 sprite lands on columns 30 to 33 and rows 40 to 43. The
                            // first probe is inside it, the second a few pixels to its right,
                            // which shows that the red is the sprite and not a filled screen.
                            Print(a, "T:{0} {1}", {Result("draw_getpixel", {D(31), D(41)}), Result("draw_getpixel", {D(40), D(41)})});
                            Do(a, "game_end");
                        }}});
    datafile::RoomLayerSpec fx = datafile::AssetLayer("Effects", 2, 10);
    fx.assetParticles = {{.name = "dot", .system = 0, .x = 130, .y = 0}};
    SmallRoom(g, {fx});
    RunResult run = RunGame(g, dir, "T:");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    const std::string bg = std::to_string(static_cast<int>(kBackground)), red = std::to_string(static_cast<int>(kRed));
    EXPECT_EQ(run.lines, (std::vector<std::string>{"T:" + red + " " + bg})) << run.all;
}

// Compares three kinds of system across a room change: one made without a layer, one on a named
// layer, and one on a named layer with the persistent flag. The first and the last keep their
// particles in the new room, while the second is gone. Both rooms hold an instance of the same
// probe object, so its Create event runs in each room and branches on the room number.
TEST_F(RunnerParticles, PersistentSystemsSurviveARoomChange)
{
    Game g;
    g.Object("probe", {{EV_CREATE, 0,
                        [](VMAssembler& a) {
                            const int second = a.Label(), done = a.Label();
                            // Room 0 runs the first half and the other room jumps to the second.
                            // One Create event thus sets up and checks, with no need for a second
                            // object.
                            a.PushV(-1, "room").PushD(0).Set(3, VMT_DOUBLE, VMT_VAR).Bf(second);
                            // The handles go into global scope because the instance that creates
                            // them belongs to the first room; the second room's probe is another
                            // instance and could not read its variables.
                            Set(a, -5, "ps", Result("part_system_create", {}));
                            // The name is given in lower case although the layer is called
                            // "Effects". The depth of 30 in the first printed line proves that the
                            // system was put on that layer all the same.
                            Set(a, -5, "local", Result("part_system_create_layer", {S("effects")}));
                            Set(a, -5, "kept", Result("part_system_create_layer", {S("Effects"), D(1)}));
                            Set(a, -1, "pt", Result("part_type_create", {}));
                            // Different numbers of particles, 3 and 2, keep the two surviving
                            // systems apart in the second room's counts.
                            Do(a, "part_particles_create", {G("ps"), D(5), D(5), V(-1, "pt"), D(3)});
                            Do(a, "part_particles_create", {G("kept"), D(5), D(5), V(-1, "pt"), D(2)});
                            Print(a, "T:first {0} {1} {2} depth={3}",
                                  {G("ps"), G("local"), G("kept"), Result("layer_get_depth", {Result("part_system_get_layer", {G("local")})})});
                            Do(a, "room_goto_next");
                            // The jump keeps the first room from running on into the second half;
                            // room_goto_next alone does not leave the event.
                            a.B(done);
                            a.Bind(second);
                            Print(a, "T:second ps={0} count={1} local={2} kept={3} on={4} depth={5}",
                                  {Result("part_system_exists", {G("ps")}), Result("part_particles_count", {G("ps")}),
                                   Result("part_system_exists", {G("local")}), Result("part_particles_count", {G("kept")}),
                                   Result("layer_get_name", {Result("part_system_get_layer", {G("kept")})}),
                                   Result("layer_get_depth", {Result("part_system_get_layer", {G("ps")})})});
                            Do(a, "game_end");
                            a.Bind(done);
                        }}});
    datafile::RoomLayerSpec fx = datafile::AssetLayer("Effects", 2, 30);
    datafile::RoomSpec first;
    first.name = "rm_a";
    first.entryVersion = 2;
    first.instances = {{.objectIndex = 0, .id = 100001}};
    datafile::RoomLayerSpec inst = datafile::InstanceLayer("Inst", 1, {100001});
    first.layers = {inst, fx};
    // The second room starts as a copy of the first, so the instance id has to be changed in both
    // places that name it, the instance list and the instance layer, for the two to agree.
    datafile::RoomSpec second = first;
    second.name = "rm_b";
    second.instances = {{.objectIndex = 0, .id = 100002}};
    second.layers[0].instanceIds = {100002};
    // The upper-case name and the different depth make sure that the persistent system is matched
    // by name without regard to case, and that the layer reported is the new room's and not a
    // leftover of the old one.
    second.layers[1].name = "EFFECTS";
    second.layers[1].depth = 70;
    g.rooms = {first, second};
    RunResult run = RunGame(g, dir, "T:");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    const std::vector<std::string> expected = {
        "T:first 0 1 2 depth=30",
        // The persistent layer system went to the new room's layer of the same name (any case).
        "T:second ps=1 count=3 local=0 kept=2 on=EFFECTS depth=0",
    };
    EXPECT_EQ(run.lines, expected) << run.all;
}

// Calls the particle built-ins with handles that name nothing and checks three kinds of answer: a
// value that signals failure, silence, or a message on the console. After all of these the valid
// system must still work normally, which the emitter number and the particle count near the end
// show.
TEST_F(RunnerParticles, BuiltinsAnswerBadHandlesWithoutHarm)
{
    Game g;
    g.Object("probe", {{EV_CREATE, 0, [](VMAssembler& a) {
                            Set(a, -1, "ps", Result("part_system_create", {}));
                            Set(a, -1, "pt", Result("part_type_create", {}));
                            // The valid system has no emitter at this point, so asking for its
                            // emitter 0 gives 0 just as asking an unknown system does. Emitter 0
                            // comes into being further down.
                            Print(a, "T:exists {0} {1} {2} {3} {4} {5}",
                                  {Result("part_system_exists", {V(-1, "ps")}), Result("part_system_exists", {D(-1)}),
                                   Result("part_type_exists", {V(-1, "pt")}), Result("part_type_exists", {D(99)}),
                                   Result("part_emitter_exists", {V(-1, "ps"), D(0)}), Result("part_emitter_exists", {D(42), D(0)})});
                            // Most failures answer -1, but the count of an unknown system is 0.
                            // part_system_create_layer fails both for a name that no layer has and
                            // when it is called without arguments.
                            Print(a, "T:failed {0} {1} {2} {3} {4}",
                                  {Result("part_emitter_create", {D(42)}), Result("part_particles_count", {D(42)}),
                                   Result("part_system_create_layer", {S("nowhere")}), Result("part_system_create_layer", {}),
                                   Result("part_system_get_layer", {D(42)})});
                            Print(a, "T:layer {0}", {Result("part_system_layer", {V(-1, "ps"), S("nowhere")})});
                            // Ignored: setters, bursts and updates of handles that name nothing.
                            Do(a, "part_type_speed", {D(99), D(1), D(2), D(0), D(0)});
                            // The system and the type are valid here and the emitter is not. The
                            // burst must make nothing and must not create the emitter on the way,
                            // or the count of 2 and the next emitter number 1 below would be
                            // different.
                            Do(a, "part_emitter_burst", {V(-1, "ps"), D(3), V(-1, "pt"), D(10)});
                            Do(a, "part_emitter_region", {D(42), D(0), D(0), D(1), D(1), D(1), D(0), D(0)});
                            Do(a, "part_system_update", {D(42)});
                            Do(a, "part_system_drawit", {D(42)});
                            // Each console message ends without a line break: the marker printed next follows it.
                            Do(a, "part_particles_create", {D(42), D(0), D(0), V(-1, "pt"), D(1)});
                            // This marker ends the console line that the message before it left
                            // open. The finished line begins with the message and not with "T:",
                            // so it does not turn up in run.lines; the checks at the end look for
                            // message and marker together in the full output.
                            Print(a, "T:");
                            Do(a, "part_particles_create_colour", {V(-1, "ps"), D(0), D(0), D(99), D(255), D(1)});
                            Print(a, "T:");
                            Do(a, "part_emitter_stream", {V(-1, "ps"), D(5), V(-1, "pt"), D(1)});
                            Print(a, "T:");
                            // The first particles make emitter 0, so the next emitter is 1.
                            Do(a, "part_particles_create", {V(-1, "ps"), D(0), D(0), V(-1, "pt"), D(2)});
                            // Two particles and no more shows that none of the refused calls above
                            // added any.
                            Print(a, "T:next emitter {0} count {1}",
                                  {Result("part_emitter_create", {V(-1, "ps")}), Result("part_particles_count", {V(-1, "ps")})});
                            Do(a, "part_type_destroy", {V(-1, "pt")});
                            Do(a, "part_system_destroy", {V(-1, "ps")});
                            Print(a, "T:gone {0} {1}", {Result("part_system_exists", {V(-1, "ps")}), Result("part_type_exists", {V(-1, "pt")})});
                            Do(a, "game_end");
                        }}});
    SmallRoom(g);
    RunResult run = RunGame(g, dir, "T:");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    const std::vector<std::string> expected = {
        "T:exists 1 0 1 0 0 0",
        "T:failed -1 0 -1 -1 -1",
        "T:layer -1",
        "T:next emitter 1 count 2",
        "T:gone 0 0",
    };
    EXPECT_EQ(run.lines, expected) << run.all;
    // The three built-ins that report a bad handle on the console, without a line break.
    EXPECT_NE(run.all.find("part_particles_create :: particle system does not exist!T:"), std::string::npos) << run.all;
    // This message comes from the call with a colour, which reports under the name of the plain
    // function. The trailing "T:" in the searched text is the marker and proves that no line break
    // follows the message.
    EXPECT_NE(run.all.find("part_particles_create :: particle type does not exist!T:"), std::string::npos) << run.all;
    EXPECT_NE(run.all.find("part_emitter_stream :: specified emitter does not existT:"), std::string::npos) << run.all;
}

// The resource counts report the live emitters of every system: an emitter made by particles at
// a point counts, and one ended with its system (cleared or destroyed) is counted off as surely as
// one ended by part_emitter_destroy, which counts a second destroy of the same emitter once.
TEST_F(RunnerParticles, TheEmitterCountFollowsTheLiveEmittersOfEverySystem)
{
    // The count is followed through each way in which an emitter can end. It goes 3 + 1 = 4, then
    // 3 after one destroy and its repetition, 1 once the first system is cleared, 2 after another
    // create (not printed), 1 when the second system is destroyed and 0 at the end.
    Game g;
    g.Object("probe", {{EV_CREATE, 0, [](VMAssembler& a) {
                            // A helper of the assembling code: each use emits a fresh query and a
                            // print with its own label. The struct is stored in "counts" again
                            // each time, so a print shows the numbers of that moment and not those
                            // of an earlier query.
                            auto count = [&](const char* what) {
                                Set(a, -1, "counts", Result("debug_event", {S("ResourceCounts"), D(1)}));
                                Print(a, std::string("T:") + what + " {0}", {Result("variable_struct_get", {V(-1, "counts"), S("partEmitterCount")})});
                            };
                            Set(a, -1, "pt", Result("part_type_create", {}));
                            Set(a, -1, "a", Result("part_system_create", {}));
                            Set(a, -1, "b", Result("part_system_create", {}));
                            Do(a, "part_emitter_create", {V(-1, "a")});
                            Do(a, "part_emitter_create", {V(-1, "a")});
                            Do(a, "part_emitter_create", {V(-1, "a")});
                            // The second system never gets an explicit emitter. Its one emitter is
                            // made by this call, and it has to be counted for the first line to
                            // read 4.
                            Do(a, "part_particles_create", {V(-1, "b"), D(0), D(0), V(-1, "pt"), D(1)});
                            count("made");
                            Do(a, "part_emitter_destroy", {V(-1, "a"), D(1)});
                            // The same emitter again, on purpose. If the second destroy were
                            // counted too, the next line would read 2 in place of 3.
                            Do(a, "part_emitter_destroy", {V(-1, "a"), D(1)});
                            count("destroyed");
                            Do(a, "part_system_clear", {V(-1, "a")});
                            count("cleared");
                            Do(a, "part_emitter_create", {V(-1, "a")});
                            Do(a, "part_system_destroy", {V(-1, "b")});
                            count("system gone");
                            Do(a, "part_emitter_destroy_all", {V(-1, "a")});
                            count("none");
                            Do(a, "game_end");
                        }}});
    SmallRoom(g);
    // This test reads no pixels, so the game can run headless; the counts come from the script
    // alone.
    RunResult run = RunGame(g, dir, "T:", {"-headless"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    const std::vector<std::string> expected = {"T:made 4", "T:destroyed 3", "T:cleared 1", "T:system gone 1", "T:none 0"};
    EXPECT_EQ(run.lines, expected) << run.all;
}

// Goes through the effect kinds and checks how many particles each one makes, then draws one
// effect and checks its colour. Kind 12 and kind -1 make nothing. For kind 3 all three sizes are
// listed since its count changes with each of them: 75, 150 and 250.
TEST_F(RunnerParticles, LegacyEffectsEmitTheirParticlesAndDraw)
{
    Game g;
    g.Object("probe", {{EV_CREATE, 0,
                        [](VMAssembler& a) {
                            Set(a, -1, "frame", D(0));
                            // kind, size -> particles in the above system (1); the below one is 0.
                            const int cases[][2] = {{0, 1}, {1, 0}, {2, 2}, {3, 0}, {3, 1}, {3, 2}, {4, 0}, {5, 2}, {6, 1},
                                                    {7, 0}, {8, 2}, {9, 1}, {10, 0}, {10, 2}, {11, 1}, {12, 1}, {-1, 1}};
                            // The loop unrolls into the script: each pair becomes one effect, one
                            // print and one clear. The clear matters because all of them share the
                            // same system, and without it a line would show the sum of the effects
                            // so far.
                            for (const auto& c : cases) {
                                Do(a, "effect_create_above", {D(c[0]), D(32), D(32), D(c[1]), D(kGreen)});
                                Print(a, "T:" + std::to_string(c[0]) + "/" + std::to_string(c[1]) + " {0}",
                                      {Result("part_particles_count", {D(1)})});
                                Do(a, "effect_clear");
                            }
                            // A large star below the instances, in green, is drawn over the point
                            // (the star's alpha is 222 at most: green over the grey room).
                            Do(a, "effect_create_below", {D(6), D(32), D(32), D(2), D(kGreen)});
                            Print(a, "T:below {0} above {1}", {Result("part_particles_count", {D(0)}), Result("part_particles_count", {D(1)})});
                        }},
                       {EV_DRAW, kDrawGui, [](VMAssembler& a) {
                            CountFrames(a);
                            // At alpha 222 green blends with the grey 192 as follows: red and blue
                            // keep 192 * 33 / 255, about 25 or 0x19, and green becomes 192 + 63 *
                            // 222 / 255, about 247 or 0xF7. This is the expected 0x19F719. The
                            // corner is out of the star's reach and stays grey.
                            Print(a, "T:pixel {0} corner {1}", {Result("draw_getpixel", {D(32), D(32)}), Result("draw_getpixel", {D(1), D(1)})});
                            EndAfter(a, 1);
                        }}});
    SmallRoom(g);
    RunResult run = RunGame(g, dir, "T:");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    const std::vector<std::string> expected = {
        "T:0/1 21", "T:1/0 1",  "T:2/2 1",  "T:3/0 75", "T:3/1 150", "T:3/2 250", "T:4/0 6",  "T:5/2 16", "T:6/1 1",
        "T:7/0 1",  "T:8/2 1",  "T:9/1 1",  "T:10/0 2", "T:10/2 9",  "T:11/1 3",  "T:12/1 0", "T:-1/1 0",
        "T:below 1 above 0",
        "T:pixel " + std::to_string(0x19F719) + " corner " + std::to_string(static_cast<int>(kBackground)),
    };
    EXPECT_EQ(run.lines, expected) << run.all;
}

// The effects keep their two systems by index: once a script destroys one, a system the game
// makes at the freed index is the one the effects use, and effect_clear empties it.
TEST_F(RunnerParticles, AGameSystemAtAFreedEffectIndexIsTheOneTheEffectsUse)
{
    // The first effect makes both effect systems, 0 for below and 1 for above. Destroying 0 frees
    // that index, and the next part_system_create gets it. The effect code still holds the number
    // 0, so its next effect below lands among the game's own particles.
    Game g;
    g.Object("probe", {{EV_CREATE, 0, [](VMAssembler& a) {
                            Do(a, "effect_create_above", {D(1), D(32), D(32), D(0), D(kGreen)});
                            Do(a, "part_system_destroy", {D(0)});
                            Set(a, -1, "ps", Result("part_system_create", {}));
                            Set(a, -1, "pt", Result("part_type_create", {}));
                            Do(a, "part_particles_create", {V(-1, "ps"), D(5), D(5), V(-1, "pt"), D(2)});
                            Do(a, "effect_create_below", {D(1), D(32), D(32), D(0), D(kGreen)});
                            // System 2 is asked about because it is the index that a newly made
                            // effect system would have taken. Its absence proves that the effect
                            // went into an existing system.
                            Print(a, "T:ps={0} count={1} below={2} count={3}",
                                  {V(-1, "ps"), Result("part_particles_count", {V(-1, "ps")}), Result("part_system_exists", {D(2)}),
                                   Result("part_particles_count", {D(2)})});
                            Do(a, "effect_clear");
                            Print(a, "T:cleared {0} {1}", {Result("part_particles_count", {V(-1, "ps")}), Result("part_particles_count", {D(2)})});
                            Do(a, "game_end");
                        }}});
    SmallRoom(g);
    RunResult run = RunGame(g, dir, "T:");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    // The lines are indexed below, so a wrong number of them has to stop the test here.
    ASSERT_EQ(run.lines.size(), 2u) << run.all;
    // The below effect went into the game's system 0; no third system was made.
    EXPECT_EQ(run.lines[0].rfind("T:ps=0 count=", 0), 0u) << run.all;
    // The game put 2 particles in; a count still at 2 would mean that the effect went elsewhere.
    // The exact new count is left open, so the start and the end of the line are checked
    // separately around it.
    EXPECT_NE(run.lines[0], "T:ps=0 count=2 below=0 count=0") << run.all;
    EXPECT_EQ(run.lines[0].substr(run.lines[0].find(" below=")), " below=0 count=0") << run.all;
    EXPECT_EQ(run.lines[1], "T:cleared 0 0") << run.all;
}

// Particles made at a point go to emitter slot 0 also when its emitter was destroyed and its
// slot freed; the update skips the free slot, so they are drawn where they were made and
// neither move nor age.
TEST_F(RunnerParticles, ParticlesPutIntoAFreedFirstSlotStandStill)
{
    // The type is given a speed of 4 and a life of 3 so that an update reaching the particles
    // could not go unnoticed: one step would move the square from columns 7 to 12 over to 11 to
    // 16, and three steps would end it. Running for five frames goes past that life.
    Game g;
    g.Object("probe", {{EV_CREATE, 0,
                        [](VMAssembler& a) {
                            Set(a, -1, "frame", D(0));
                            Set(a, -1, "ps", Result("part_system_create", {}));
                            Set(a, -1, "pt", Result("part_type_create", {}));
                            Do(a, "part_type_shape", {V(-1, "pt"), D(2)});
                            Do(a, "part_type_size", {V(-1, "pt"), D(0.1), D(0.1), D(0), D(0)});
                            Do(a, "part_type_speed", {V(-1, "pt"), D(4), D(4), D(0), D(0)});
                            Do(a, "part_type_life", {V(-1, "pt"), D(3), D(3)});
                            // Destroyed without particles: the first update frees its slot.
                            Do(a, "part_emitter_destroy", {V(-1, "ps"), Result("part_emitter_create", {V(-1, "ps")})});
                        }},
                       {EV_DRAW, kDrawGui, [](VMAssembler& a) {
                            CountFrames(a);
                            const int later = a.Label();
                            // The particles are made in frame 1 and not in Create because the slot
                            // is freed by the first update; made earlier, they would go to an
                            // emitter whose slot is still in use.
                            a.PushV(-1, "frame").PushD(1).Set(3, VMT_DOUBLE, VMT_VAR).Bf(later);
                            Do(a, "part_particles_create", {V(-1, "ps"), D(10), D(20), V(-1, "pt"), D(2)});
                            a.Bind(later);
                            // Frame 1 counts the two particles but finds background at x 10: they
                            // were made in this very event, after the system had been drawn.
                            Print(a, "T:frame {0} count={1} at10={2} at14={3}",
                                  {V(-1, "frame"), Result("part_particles_count", {V(-1, "ps")}), Result("draw_getpixel", {D(10), D(20)}),
                                   Result("draw_getpixel", {D(14), D(20)})});
                            EndAfter(a, 5);
                        }}});
    SmallRoom(g);
    RunResult run = RunGame(g, dir, "T:");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    const std::string white = std::to_string(0xFFFFFF), bg = std::to_string(static_cast<int>(kBackground));
    const std::vector<std::string> expected = {
        "T:frame 1 count=2 at10=" + bg + " at14=" + bg,
        // Unmoved (speed 4, life 3 never applied): the square stays around x 10.
        "T:frame 2 count=2 at10=" + white + " at14=" + bg,
        "T:frame 3 count=2 at10=" + white + " at14=" + bg,
        "T:frame 4 count=2 at10=" + white + " at14=" + bg,
        "T:frame 5 count=2 at10=" + white + " at14=" + bg,
    };
    EXPECT_EQ(run.lines, expected) << run.all;
}

// A burst of a type that does not exist adds blank records: drawn newest first, the emitter's
// drawing stops at the first of them, so the older particle behind them is not drawn; the next
// update removes them and it is drawn again.
TEST_F(RunnerParticles, ABurstOfAMissingTypeStopsTheDrawingUntilTheNextUpdate)
{
    // The order of the set-up decides the outcome. The good particle is made first, which also
    // creates emitter 0 for the burst, and the blank records are added after it. Drawn from the
    // newest to the oldest, the blanks come first and hide the good one.
    Game g;
    g.Object("probe", {{EV_CREATE, 0,
                        [](VMAssembler& a) {
                            Set(a, -1, "frame", D(0));
                            Set(a, -1, "ps", Result("part_system_create", {}));
                            // With automatic updates on, the blank records would be removed before
                            // the first frame was drawn. The script therefore updates the system
                            // itself, once a frame.
                            Do(a, "part_system_automatic_update", {V(-1, "ps"), D(0)});
                            Do(a, "part_system_draw_order", {V(-1, "ps"), D(0)});
                            Set(a, -1, "pt", Result("part_type_create", {}));
                            Do(a, "part_type_shape", {V(-1, "pt"), D(2)});
                            Do(a, "part_type_size", {V(-1, "pt"), D(0.1), D(0.1), D(0), D(0)});
                            Set(a, -1, "gone", Result("part_type_create", {}));
                            // Making a type and destroying it gives a number that was a valid type
                            // and is one no longer, so the burst below refers to a missing type.
                            Do(a, "part_type_destroy", {V(-1, "gone")});
                            Do(a, "part_particles_create", {V(-1, "ps"), D(10), D(20), V(-1, "pt"), D(1)});
                            Do(a, "part_emitter_burst", {V(-1, "ps"), D(0), V(-1, "gone"), D(3)});
                        }},
                       {EV_DRAW, kDrawGui, [](VMAssembler& a) {
                            CountFrames(a);
                            Print(a, "T:frame {0} count={1} at10={2}",
                                  {V(-1, "frame"), Result("part_particles_count", {V(-1, "ps")}), Result("draw_getpixel", {D(10), D(20)})});
                            // The update comes after the print, so frame 1 reports the untouched
                            // state, 1 + 3 = 4 records and nothing drawn, and frame 2 the state
                            // after one update.
                            Do(a, "part_system_update", {V(-1, "ps")});
                            EndAfter(a, 2);
                        }}});
    SmallRoom(g);
    RunResult run = RunGame(g, dir, "T:");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    const std::string white = std::to_string(0xFFFFFF), bg = std::to_string(static_cast<int>(kBackground));
    EXPECT_EQ(run.lines, (std::vector<std::string>{"T:frame 1 count=4 at10=" + bg, "T:frame 2 count=1 at10=" + white})) << run.all;
}

// A layer of another room cannot take a system of the current one: part_system_layer with the
// layer functions aimed at another room leaves the system on its layer, still drawn.
TEST_F(RunnerParticles, MovingASystemToAnotherRoomsLayerLeavesItWhereItIs)
{
    // The test needs the other room's layer to be really found; otherwise the move would fail for
    // the dull reason of a bad handle. Its name is therefore fetched and printed along with the
    // layer that the system is still on.
    Game g;
    g.Object("probe", {{EV_CREATE, 0,
                        [](VMAssembler& a) {
                            Set(a, -1, "ps", Result("part_system_create_layer", {S("Effects"), D(1)}));
                            Set(a, -1, "pt", Result("part_type_create", {}));
                            Do(a, "part_type_shape", {V(-1, "pt"), D(2)});
                            Do(a, "part_type_size", {V(-1, "pt"), D(0.1), D(0.1), D(0), D(0)});
                            Do(a, "part_particles_create", {V(-1, "ps"), D(10), D(10), V(-1, "pt"), D(1)});
                            Do(a, "layer_set_target_room", {D(1)});
                            Set(a, -1, "other", Result("layer_get_id", {S("Other")}));
                            // The name is read while the layer functions still point at room 1,
                            // the room that this layer belongs to.
                            Set(a, -1, "oname", Result("layer_get_name", {V(-1, "other")}));
                            Do(a, "part_system_layer", {V(-1, "ps"), V(-1, "other")});
                            // The target is set back before the system's layer is looked up,
                            // because that layer lives in the current room.
                            Do(a, "layer_reset_target_room");
                            Print(a, "T:other={0} on={1}", {V(-1, "oname"),
                                                            Result("layer_get_name", {Result("part_system_get_layer", {V(-1, "ps")})})});
                        }},
                       {EV_DRAW, kDrawGui, [](VMAssembler& a) {
                            // White is the default particle colour, so this pixel shows that the
                            // system is not just listed on its old layer but also still drawn
                            // there.
                            Print(a, "T:pixel {0}", {Result("draw_getpixel", {D(10), D(10)})});
                            Do(a, "game_end");
                        }}});
    datafile::RoomLayerSpec fx = datafile::AssetLayer("Effects", 2, 10);
    SmallRoom(g, {fx});
    // Copies the finished first room, so SmallRoom has to run before this. The instances are then
    // dropped and the layers replaced, which keeps the probe out of the second room.
    datafile::RoomSpec second = g.rooms[0];
    second.name = "rm_second";
    second.instances.clear();
    second.layers = {datafile::AssetLayer("Other", 3, 20)};
    g.rooms.push_back(second);
    RunResult run = RunGame(g, dir, "T:");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"T:other=Other on=Effects", "T:pixel " + std::to_string(0xFFFFFF)})) << run.all;
}

// An emitter copied from a burst-mode asset keeps its mode: a stream set on it makes nothing
// until part_emitter_clear gives it the script mode, after which it streams every step.
TEST_F(RunnerParticles, ABurstEmitterOfAnAssetStreamsOnlyOnceCleared)
{
    // The stream is requested twice with the same arguments, before and after the clear, so the
    // clear is the one thing that can make the difference. The counts run 3, 3, 5, 7: the asset's
    // burst, a frame in which the stream does nothing, and then two more particles with each
    // update.
    Game g;
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        datafile::EmitterAssetSpec burst;
        burst.mode = 1;
        burst.number = 3;
        datafile::EmitterAssetChunk(w, {burst});
        datafile::SystemAssetSpec sys;
        sys.emitters = {0};
        datafile::SystemAssetChunk(w, {sys});
    });
    g.Object("probe", {{EV_CREATE, 0,
                        [](VMAssembler& a) {
                            Set(a, -1, "frame", D(0));
                            Set(a, -1, "ps", Result("part_system_create", {D(0)}));
                            // The arguments after the system are emitter 0, type 0 and the number
                            // 2. Type 0 need not be made by the script, since the asset brings its
                            // own type with it.
                            Do(a, "part_emitter_stream", {V(-1, "ps"), D(0), D(0), D(2)});
                            Print(a, "T:made {0}", {Result("part_particles_count", {V(-1, "ps")})});
                        }},
                       {EV_DRAW, kDrawGui, [](VMAssembler& a) {
                            CountFrames(a);
                            Print(a, "T:frame {0} count={1}", {V(-1, "frame"), Result("part_particles_count", {V(-1, "ps")})});
                            const int later = a.Label();
                            a.PushV(-1, "frame").PushD(1).Set(3, VMT_DOUBLE, VMT_VAR).Bf(later);
                            // The clear resets the emitter but keeps the particles it has already
                            // made: frame 2 counts 3 + 2 = 5 and not 2. It also drops the
                            // settings, which is why the stream is set again on the next line.
                            Do(a, "part_emitter_clear", {V(-1, "ps"), D(0)});
                            Do(a, "part_emitter_stream", {V(-1, "ps"), D(0), D(0), D(2)});
                            a.Bind(later);
                            EndAfter(a, 3);
                        }}});
    SmallRoom(g);
    RunResult run = RunGame(g, dir, "T:");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"T:made 3", "T:frame 1 count=3", "T:frame 2 count=5", "T:frame 3 count=7"})) << run.all;
}

// try { body } catch (e) { print label caught e }, with the runtime's own try hooks.
void Caught(VMAssembler& a, const std::string& label, const std::function<void(VMAssembler&)>& body)
{
    // Either way exactly one line is printed for the label, so a test can tell from the line
    // itself whether the error reached the script's catch.
    TryCatch(a, body, [&](VMAssembler& b) { Print(b, label + " not raised"); },
             [&](VMAssembler& b) { Print(b, label + " caught {0}", {CaughtMessage()}); });
}

// Asks for more particles than memory can hold, through three built-ins, and then for large
// numbers that do fit. A refused request has to leave the system as it was, which the count of 0
// after three refusals shows, and the script has to run on to its last line.
TEST_F(RunnerParticles, CountsThatCannotBeMetShowTheAllocationErrorMakeNothingAndGoOn)
{
    Game g;
    g.Object("probe", {{EV_CREATE, 0, [](VMAssembler& a) {
                            Set(a, -1, "ps", Result("part_system_create", {}));
                            Set(a, -1, "pt", Result("part_type_create", {}));
                            Set(a, -1, "em", Result("part_emitter_create", {V(-1, "ps")}));
                            Caught(a, "T:burst", [](VMAssembler& b) {
                                Do(b, "part_emitter_burst", {V(-1, "ps"), V(-1, "em"), V(-1, "pt"), D(2147483647)});
                            });
                            Caught(a, "T:create", [](VMAssembler& b) {
                                Do(b, "part_particles_create", {V(-1, "ps"), D(0), D(0), V(-1, "pt"), D(2147483647)});
                            });
                            Caught(a, "T:colour", [](VMAssembler& b) {
                                // A third built-in with a smaller but still impossible number, so
                                // the refusal is not tied to the largest int32 value alone.
                                Do(b, "part_particles_create_colour", {V(-1, "ps"), D(0), D(0), V(-1, "pt"), D(255), D(2000000000)});
                            });
                            Print(a, "T:count {0}", {Result("part_particles_count", {V(-1, "ps")})});
                            // Counts that fit still work; handles that name nothing still do nothing.
                            Do(a, "part_emitter_burst", {V(-1, "ps"), V(-1, "em"), V(-1, "pt"), D(500)});
                            Do(a, "part_particles_create", {V(-1, "ps"), D(0), D(0), V(-1, "pt"), D(7)});
                            // Emitter 9 does not exist, so this call is dropped before its count
                            // matters and shows no error. The burst after it does name a valid
                            // emitter and therefore gets as far as the allocation.
                            Do(a, "part_emitter_burst", {V(-1, "ps"), D(9), V(-1, "pt"), D(2147483647)});
                            // A type that names nothing is not checked: its blank records cannot be had either.
                            Do(a, "part_emitter_burst", {V(-1, "ps"), V(-1, "em"), D(99), D(2147483647)});
                            Print(a, "T:count {0}", {Result("part_particles_count", {V(-1, "ps")})});
                            // Past a million particles in one emitter, what memory holds is made.
                            Do(a, "part_emitter_burst", {V(-1, "ps"), V(-1, "em"), V(-1, "pt"), D(1500000)});
                            // Both calls feed emitter 0, the one that the script created, so a
                            // single emitter ends up with 507 + 1500000 + 1100000 = 2600507
                            // particles.
                            Do(a, "part_particles_create", {V(-1, "ps"), D(0), D(0), V(-1, "pt"), D(1100000)});
                            Print(a, "T:count {0}", {Result("part_particles_count", {V(-1, "ps")})});
                            Do(a, "game_end");
                        }}});
    SmallRoom(g);
    // The memory limit makes the refusals repeatable: without it the outcome of the huge requests
    // would depend on the machine. The limit must still leave room for the 2.6 million particles
    // asked for at the end.
    RunResult run = RunGameMemoryLimited(g, dir, "T:", 2048, {"-noerrors"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    // Here the exit status is checked, unlike in the other tests, because a refused allocation
    // must not turn into an abnormal end of the game.
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    // Each refusal is shown as an error that neither ends the game nor reaches a catch.
    EXPECT_EQ(run.lines, (std::vector<std::string>{"T:burst not raised", "T:create not raised", "T:colour not raised",
                                                   "T:count 0", "T:count 507", "T:count 2600507"}))
        << run.all;
    size_t shown = 0;
    // Counts the occurrences by searching on from one character past the last hit. Four are
    // expected: the three wrapped calls and the burst of the missing type 99. A fifth would mean
    // that the call on emitter 9 had got as far as allocating.
    for (size_t at = run.all.find("Memory allocation failed: Attempting to allocate "); at != std::string::npos;
         at = run.all.find("Memory allocation failed: Attempting to allocate ", at + 1))
        ++shown;
    EXPECT_EQ(shown, 4u) << run.all;
}

// A step spawn of a particle's own type raises its error at that particle, and a caught error
// leaves no dead particle behind: the particle that died before the refused spawn fires its
// death spawns once, not again in the next update.
TEST_F(RunnerParticles, AStepSpawnOfItsOwnTypeCaughtKeepsItsParticlesWhole)
{
    // The brief particle is made before the self-spawning one, so the update handles it first: it
    // dies and leaves two sparks, and then the error is raised at the second particle. The update
    // stops halfway, and the test checks that the half already done is kept in order and not
    // repeated.
    Game g;
    g.Object("probe", {{EV_CREATE, 0, [](VMAssembler& a) {
                            Set(a, -1, "ps", Result("part_system_create", {}));
                            // The updates are run by the script so that they happen inside the try
                            // blocks; an automatic one would raise the error outside of them.
                            Do(a, "part_system_automatic_update", {V(-1, "ps"), D(0)});
                            Set(a, -1, "spark", Result("part_type_create", {}));
                            Set(a, -1, "brief", Result("part_type_create", {}));
                            Do(a, "part_type_life", {V(-1, "brief"), D(1), D(1)});
                            Do(a, "part_type_death", {V(-1, "brief"), D(2), V(-1, "spark")});
                            Set(a, -1, "self", Result("part_type_create", {}));
                            Do(a, "part_type_step", {V(-1, "self"), D(1), V(-1, "self")});
                            Do(a, "part_particles_create", {V(-1, "ps"), D(0), D(0), V(-1, "brief"), D(1)});
                            Do(a, "part_particles_create", {V(-1, "ps"), D(0), D(0), V(-1, "self"), D(1)});
                            Caught(a, "T:first", [](VMAssembler& b) { Do(b, "part_system_update", {V(-1, "ps")}); });
                            Print(a, "T:count {0}", {Result("part_particles_count", {V(-1, "ps")})});
                            Caught(a, "T:second", [](VMAssembler& b) { Do(b, "part_system_update", {V(-1, "ps")}); });
                            Print(a, "T:count {0}", {Result("part_particles_count", {V(-1, "ps")})});
                            Do(a, "game_end");
                        }}});
    SmallRoom(g);
    RunResult run = RunGame(g, dir, "T:");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    const std::string caught = " caught Error: a particle cannot spawn another of the same type";
    // The number of lines has to be right before they are indexed. rfind with position 0 tests
    // whether a line starts with the text, so whatever the runtime adds after the message does not
    // matter.
    ASSERT_EQ(run.lines.size(), 4u) << run.all;
    EXPECT_EQ(run.lines[0].rfind("T:first" + caught, 0), 0u) << run.all;
    EXPECT_EQ(run.lines[1], "T:count 3") << "the self-spawning particle and two sparks" << run.all;
    EXPECT_EQ(run.lines[2].rfind("T:second" + caught, 0), 0u) << run.all;
    // If the dead particle had stayed in the list, its death would fire again here and the count
    // would grow by two more sparks. It remains at one self-spawning particle and two sparks.
    EXPECT_EQ(run.lines[3], "T:count 3") << run.all;
}

// The error unwinds from the particle that asked for the spawn: the particles after it in the
// list are not stepped in that update, so a short-lived one behind it neither dies nor spawns.
TEST_F(RunnerParticles, AStepSpawnOfItsOwnTypeStopsTheUpdateAtThatParticle)
{
    // The same types as in the test before, with the two particles made in the opposite order. The
    // self-spawning one now comes first and raises its error before the update reaches the brief
    // one, so the count stays at 2: had the brief one been stepped, it would be gone and two
    // sparks would bring the count to 3.
    Game g;
    g.Object("probe", {{EV_CREATE, 0, [](VMAssembler& a) {
                            Set(a, -1, "ps", Result("part_system_create", {}));
                            Do(a, "part_system_automatic_update", {V(-1, "ps"), D(0)});
                            Set(a, -1, "spark", Result("part_type_create", {}));
                            Set(a, -1, "brief", Result("part_type_create", {}));
                            Do(a, "part_type_life", {V(-1, "brief"), D(1), D(1)});
                            Do(a, "part_type_death", {V(-1, "brief"), D(2), V(-1, "spark")});
                            Set(a, -1, "self", Result("part_type_create", {}));
                            Do(a, "part_type_step", {V(-1, "self"), D(1), V(-1, "self")});
                            Do(a, "part_particles_create", {V(-1, "ps"), D(0), D(0), V(-1, "self"), D(1)});
                            Do(a, "part_particles_create", {V(-1, "ps"), D(0), D(0), V(-1, "brief"), D(1)});
                            Caught(a, "T:first", [](VMAssembler& b) { Do(b, "part_system_update", {V(-1, "ps")}); });
                            Print(a, "T:count {0}", {Result("part_particles_count", {V(-1, "ps")})});
                            Do(a, "game_end");
                        }}});
    SmallRoom(g);
    RunResult run = RunGame(g, dir, "T:");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    ASSERT_EQ(run.lines.size(), 2u) << run.all;
    EXPECT_EQ(run.lines[0].rfind("T:first caught Error: a particle cannot spawn another of the same type", 0), 0u)
        << run.all;
    EXPECT_EQ(run.lines[1], "T:count 2") << "the brief particle behind it was not stepped" << run.all;
}

// A particle-system asset that lists an emitter index past the emitter assets still loads: the
// game runs, and a system made from it has an emitter for each index that names an asset.
TEST_F(RunnerParticles, AnEmitterIndexPastTheAssetsMakesNoEmitter)
{
    // The bad index 7 stands between two good ones so that the treatment of what follows it can be
    // seen. In a system the emitters close up: the list {0, 7, 0} gives emitters 0 and 1 and no
    // emitter 2, with 3 + 3 = 6 particles. In the info the list keeps its length of 3.
    Game g;
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        datafile::EmitterAssetSpec e;
        e.name = "em_one";
        e.mode = 1;
        e.number = 3;
        datafile::EmitterAssetChunk(w, {e});
        datafile::SystemAssetSpec sys;
        sys.name = "ps_stale";
        sys.emitters = {0, 7, 0};
        datafile::SystemAssetChunk(w, {sys});
    });
    g.Object("probe", {{EV_CREATE, 0, [](VMAssembler& a) {
                            Set(a, -1, "mine", Result("part_system_create", {D(0)}));
                            Print(a, "T:made {0} emitters={1},{2},{3} particles={4}",
                                  {Result("part_system_exists", {V(-1, "mine")}),
                                   Result("part_emitter_exists", {V(-1, "mine"), D(0)}),
                                   Result("part_emitter_exists", {V(-1, "mine"), D(1)}),
                                   Result("part_emitter_exists", {V(-1, "mine"), D(2)}),
                                   Result("part_particles_count", {V(-1, "mine")})});
                            // The info keeps each emitter at its place in the list; the missing one is a hole the array fills.
                            const Push list = Result("variable_struct_get", {Result("particle_get_info", {D(0)}), S("emitters")});
                            // The middle element is asked for its type and not for a name, since
                            // it is a plain number and has no struct members to read.
                            Print(a, "T:info {0} {1} {2} {3}",
                                  {Result("array_length", {list}),
                                   Result("variable_struct_get", {Result("array_get", {list, D(0)}), S("name")}),
                                   Result("typeof", {Result("array_get", {list, D(1)})}),
                                   Result("variable_struct_get", {Result("array_get", {list, D(2)}), S("name")})});
                            Do(a, "game_end");
                        }}});
    SmallRoom(g);
    RunResult run = RunGame(g, dir, "T:");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    const std::vector<std::string> expected = {"T:made 1 emitters=1,1,0 particles=6", "T:info 3 em_one number em_one"};
    EXPECT_EQ(run.lines, expected) << run.all;
}

// Emitter assets store the frame and the life bounds as floats, while the info gives them as
// integers. Two assets carry values that no int32 can hold, spread so that NaN is met in the frame
// as well as in the life, and that both ends of the range are reached.
TEST_F(RunnerParticles, EmitterAssetsWithFloatsBeyondIntegersLoad)
{
    Game g;
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        datafile::EmitterAssetSpec e;
        e.name = "em_wild";
        e.mode = 1;
        e.number = 2;
        e.frame = std::numeric_limits<float>::quiet_NaN();
        e.lifeMin = 3e30f;
        e.lifeMax = -std::numeric_limits<float>::infinity();
        // Copied from the first asset, so the mode and the number stay the same and the extreme
        // fields alone differ.
        datafile::EmitterAssetSpec huge = e;
        huge.name = "em_huge";
        huge.frame = 1e20f;
        huge.lifeMin = std::numeric_limits<float>::quiet_NaN();
        // This is 2^31, just one more than the largest int32 and the smallest float above that
        // range. It has to end at 2147483647 like the far larger 1e20.
        huge.lifeMax = 2147483648.0f;
        datafile::EmitterAssetChunk(w, {e, huge});
        datafile::SystemAssetSpec sys;
        sys.name = "ps_wild";
        sys.emitters = {0, 1};
        datafile::SystemAssetChunk(w, {sys});
    });
    g.Object("probe", {{EV_CREATE, 0, [](VMAssembler& a) {
                            Set(a, -1, "info", Result("particle_get_info", {D(0)}));
                            auto get = [](const Push& from, const char* key) { return Result("variable_struct_get", {from, S(key)}); };
                            const Push wild = get(Result("array_get", {get(V(-1, "info"), "emitters"), D(0)}), "parttype");
                            const Push huge = get(Result("array_get", {get(V(-1, "info"), "emitters"), D(1)}), "parttype");
                            // NaN reads as 0, values beyond int32 as its nearest end.
                            Print(a, "T:wild frame={0} life={1},{2}", {get(wild, "frame"), get(wild, "life_min"), get(wild, "life_max")});
                            Print(a, "T:huge frame={0} life={1},{2}", {get(huge, "frame"), get(huge, "life_min"), get(huge, "life_max")});
                            Set(a, -1, "mine", Result("part_system_create", {D(0)}));
                            // Loading is not enough: the system is also created and stepped once,
                            // so the converted lives are put to use. In the first asset the
                            // minimum life ends up above the maximum, and the update has to cope
                            // with that too.
                            Do(a, "part_system_update", {V(-1, "mine")});
                            Print(a, "T:made {0}", {Result("part_system_exists", {V(-1, "mine")})});
                            Do(a, "game_end");
                        }}});
    SmallRoom(g);
    RunResult run = RunGame(g, dir, "T:");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    const std::vector<std::string> expected = {
        "T:wild frame=0 life=2147483647,-2147483648",
        "T:huge frame=2147483647 life=0,2147483647",
        "T:made 1",
    };
    EXPECT_EQ(run.lines, expected) << run.all;
}

}  // namespace
