// Skeletal sprites where a game meets them: the runner on a data file whose SPRT entry carries the
// fixture skeleton over a page of the file, drawing frames read back as pixels (bones, skins,
// clipping, time-based drawing), animation events into Other event 59, every skeleton built-in
// on the fixture, and damaged skeleton blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "skeleton_fixture.h"
#include "tests/support/DataFileWriter_Assets.h"
#include "tests/support/DataFileWriter_Sequences.h"
#include "tests/support/DataFileWriter_Skeleton.h"
#include "tests/support/ImageEncode.h"
#include "tests/support/RunnerGame.h"

using namespace rungame;

namespace {

// The tests describe a game, run it as a child process and compare what it printed. The prefix
// given to RunGame selects the lines that land in run.lines, while run.all keeps the complete
// output for error texts and failure messages.
class SkeletonRunner : public RunnerTestBase {
protected:
    SkeletonRunner() : RunnerTestBase("zk_skeleton_runner_") {}
};

// The event type of the Draw event, for handlers that have to run while the instance is being
// drawn.
constexpr uint32_t kDraw = 8;
constexpr uint32_t kGreen = 65280, kRed = 255;

// Sprite 0: the fixture skeleton on a 16 x 8 page of the file; sprite 1: an 8 x 8 bitmap sprite
// (the page's green half) for custom attachments.
void AddSkeletonSprites(Game& g, const std::string& json = skeltest::kJson, uint32_t format = 3, int64_t jsonLengthOverride = -1,
                        bool sequenced = false, size_t pageRecords = 1, bool flatSprite = false)
{
    // Copied now, because the chunk writer below runs later and holds no reference to the game. A
    // test that wants another major version must therefore set g.header.major before it calls this
    // function.
    const int32_t major = g.header.major;
    // The closure is stored in the game and outlives this call, so it captures the JSON text and
    // the options by value.
    g.extraChunks.push_back([=](datafile::DataFileWriter& w) {
        // Three cuts of one 16 x 8 page: the whole page for the skeleton's atlas, its right half
        // for the bitmap sprite, and an entry of width 0 that is used only when flatSprite is set.
        auto pages = datafile::WritePageEntries(w, {{.srcW = 16, .srcH = 8, .dstW = 16, .dstH = 8, .boundW = 16, .boundH = 8},
                                                    {.srcX = 8, .srcW = 8, .srcH = 8, .dstW = 8, .dstH = 8, .boundW = 8, .boundH = 8},
                                                    {.srcX = 8, .srcW = 0, .srcH = 8, .dstW = 0, .dstH = 8, .boundW = 8, .boundH = 8}});
        datafile::SkeletonBlockSpec block;
        block.pages = {pages[0]};
        block.format = format;
        block.json = json;
        block.atlas = skeltest::kAtlas;
        // Repeats the same page size pageRecords times while the block still lists a single page
        // entry, which lets a test raise the number of records alone.
        block.pageSizes.assign(pageRecords, {16, 8});
        // With -1 the block loads with the real length of its text; a test passes another number
        // to make the stated length disagree with the data.
        block.jsonLengthOverride = jsonLengthOverride;
        datafile::SpriteSpec skel = datafile::SkeletalSprite("spr_hero", 32, 16, block);
        // At 30 frames a second walk, which lasts 1 second, has 30 frames and jump, which lasts
        // 1.5 seconds, has 45. The frame numbers expected by the tests below rest on this speed.
        skel.playbackSpeed = 30;
        if (sequenced) {
            // An embedded sequence of its own (origin 16, 8), with no tracks.
            skel.entryVersion = 2;
            skel.sequence = [](datafile::ChunkWriter& c) {
                datafile::SequenceSpec q;
                q.name = "spr_hero";
                q.length = 30;
                q.xorigin = 16;
                q.yorigin = 8;
                datafile::WriteSequenceRecord(c, q);
            };
        }
        datafile::SpriteSpec bitmap;
        bitmap.name = "spr_gem";
        bitmap.width = bitmap.height = 8;
        // The origin is the centre of the 8 x 8 picture.
        bitmap.originX = bitmap.originY = 4;
        bitmap.frames = {pages[1]};
        // The position in this list is the sprite index the game code uses: 0 is the skeleton, 1
        // the bitmap and 2, when present, the flat one. New sprites belong at the end, or the
        // literal indexes in the tests shift.
        std::vector<datafile::SpriteSpec> sprites = {skel, bitmap};
        if (flatSprite) {
            // Sprite 2: a frame entry of no width.
            datafile::SpriteSpec flat = bitmap;
            flat.name = "spr_flat";
            flat.frames = {pages[2]};
            sprites.push_back(flat);
        }
        datafile::WriteSprites(w, sprites, major);
        datafile::TextureSpec t;
        t.blob = imagefix::EncodePNG_RGBA(16, 8, skeltest::PagePixels());
        w.Textures({t});
    });
}

// Replaces the whole room list, so further rooms or changes to a room have to follow this call.
// Room and window are both 64 x 64 and no view is set up, so the tests use room positions as pixel
// positions.
void SmallRoom(Game& g, int objectIndex)
{
    g.header.windowWidth = 64;
    g.header.windowHeight = 64;
    datafile::RoomSpec r;
    r.width = 64;
    r.height = 64;
    // The instance stands in the middle of the room, which puts the body around (32, 32) and the
    // arm around (48, 32). The fixed id 100001 is what the draw_skeleton_instance tests pass to
    // find it.
    r.instances = {{.x = 32, .y = 32, .objectIndex = objectIndex, .id = 100001}};
    g.rooms = {r};
}

// Yields an expression rather than a number: the built-in is called when the game reaches that
// point, so it reads whatever has been drawn by then. Red is the low byte of a colour, so the red
// half of the page reads as 255, the green half as 65280 and the cleared background as 0.
Push Pixel(int x, int y) { return Result("draw_getpixel", {D(x), D(y)}); }

// The sprite drawing built-ins that cannot draw a skeleton stop the game with their own text,
// and so do the texture queries.
TEST_F(SkeletonRunner, FamiliesThatCannotDrawASkeletonReportIt)
{
    struct Case {
        const char* name;
        std::vector<double> args;
        const char* error;
    };
    // The first argument is the sprite in each row, index 0 being the skeleton. The remaining
    // arguments are plausible values of the right count, so that the refusal is about the sprite
    // and not about the call.
    const Case cases[] = {
        {"draw_sprite_stretched", {0, 0, 0, 0, 8, 8}, "draw_sprite_stretched: not supported for skeleton based sprites"},
        {"draw_sprite_stretched_ext", {0, 0, 0, 0, 8, 8, 0xFFFFFF, 1}, "draw_sprite_stretched_ext: not supported for skeleton based sprites"},
        {"draw_sprite_tiled", {0, 0, 0, 0}, "draw_sprite_tiled: not supported for skeleton based sprites"},
        {"draw_sprite_tiled_ext", {0, 0, 0, 0, 1, 1, 0xFFFFFF, 1}, "draw_sprite_tiled_ext: not supported for skeleton based sprites"},
        {"draw_sprite_part", {0, 0, 0, 0, 4, 4, 0, 0}, "draw_sprite_part: not supported for skeleton based sprites"},
        {"draw_sprite_part_ext", {0, 0, 0, 0, 4, 4, 0, 0, 1, 1, 0xFFFFFF, 1}, "draw_sprite_part_ext: not supported for skeleton based sprites"},
        {"draw_sprite_general", {0, 0, 0, 0, 4, 4, 0, 0, 1, 1, 0, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 1},
         "draw_sprite_general: not supported for skeleton based sprites"},
        {"draw_sprite_pos", {0, 0, 0, 0, 8, 0, 8, 8, 0, 8, 1}, "draw_sprite_pos: not supported for skeleton based sprites"},
        {"sprite_get_texture", {0, 0}, "sprite_get_texture: not supported for skeleton based sprites"},
        {"sprite_get_uvs", {0, 0}, "sprite_get_uvs: not supported for vector sprites"},
    };
    // Each built-in needs a game of its own, because its error ends the run and a second call in
    // the same script would never be reached.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Game g;
        AddSkeletonSprites(g);
        g.Object("obj_probe", {{kDraw, 0, [&c](VMAssembler& a) {
                                    Print(a, "refused before");
                                    std::vector<Push> args;
                                    for (double v : c.args) args.push_back(D(v));
                                    Do(a, c.name, args);
                                    // Must not show up in the output, since the error aborts the
                                    // event before it. The game_end after it lets the run finish
                                    // by itself if a built-in should return normally, so the test
                                    // fails on the printed lines and not on a timeout.
                                    Print(a, "refused after");
                                    Do(a, "game_end");
                                }}});
        // The probe object is the first one added, hence index 0. It has no sprite, so the only
        // skeleton drawing in this game is the call under test.
        SmallRoom(g, 0);
        RunResult run = RunGame(g, dir, "refused ", {"-noerrors"});
        ASSERT_FALSE(run.child.timedOut) << run.all;
        EXPECT_EQ(run.lines, std::vector<std::string>{"refused before"}) << run.all;
        EXPECT_NE(run.all.find(c.error), std::string::npos) << run.all;
    }
}

// Clears the screen before each drawing form and reads a few pixels back. The points are inside
// the body (30, 30), inside the arm at rest (48, 32) and inside the arm after a quarter turn (32,
// 16), so every line tells where the two squares ended up.
TEST_F(SkeletonRunner, FramesShowBonesSkinsClippingAndTime)
{
    Game g;
    AddSkeletonSprites(g);
    // Stops the instance's own animation at frame 0, which matters for the draw_self further down:
    // its body and arm must be in the setup pose.
    const int obj = g.Object("obj", {{EV_CREATE, 0, [](VMAssembler& a) { Set(a, -1, "image_speed", D(0)); }},
                                     {EV_STEP, 0, [](VMAssembler& a) {
                                          // Setup pose: the red body at the position, the green arm 16 to the right.
                                          Do(a, "draw_clear", {D(0)});
                                          // After the sprite come the animation, the skin, the
                                          // frame, the position, the two scales, the angle, the
                                          // colour and the alpha. The empty skin name stands for
                                          // the default skin.
                                          Do(a, "draw_skeleton", {D(0), S("walk"), S(""), D(0), D(32), D(32), D(1), D(1), D(0), D(16777215), D(1)});
                                          Print(a, "px setup body={0} arm={1} above={2}", {Pixel(30, 30), Pixel(48, 32), Pixel(32, 16)});
                                          // A quarter of the walk turns the body by 90 degrees: the arm goes up the screen.
                                          Do(a, "draw_clear", {D(0)});
                                          Do(a, "draw_skeleton_time", {D(0), S("walk"), S(""), D(0.25), D(32), D(32), D(1), D(1), D(0), D(16777215), D(1)});
                                          // The body is a square around the position, so a quarter
                                          // turn maps it onto itself and (30, 30) stays red. Only
                                          // the arm moves, from (48, 32) to (32, 16).
                                          Print(a, "px quarter body={0} arm={1} above={2}", {Pixel(30, 30), Pixel(48, 32), Pixel(32, 16)});
                                          // The instance's angle turns everything the same way.
                                          Do(a, "draw_clear", {D(0)});
                                          Do(a, "draw_skeleton", {D(0), S("walk"), S(""), D(0), D(32), D(32), D(1), D(1), D(90), D(16777215), D(1)});
                                          Print(a, "px angle arm={0} above={1}", {Pixel(48, 32), Pixel(32, 16)});
                                          // The other skin shows a weighted mesh in the arm's place.
                                          Do(a, "draw_clear", {D(0)});
                                          Do(a, "draw_skeleton", {D(0), S("walk"), S("alt"), D(0), D(32), D(32), D(1), D(1), D(0), D(16777215), D(1)});
                                          // The point (45, 29) lies near a corner of the arm's
                                          // square, which spans 44 to 52 across and 28 to 36 down.
                                          // It shows that the mesh fills the square and not just
                                          // its middle.
                                          Print(a, "px alt arm={0} left={1}", {Pixel(48, 32), Pixel(45, 29)});
                                          // The instance's own skeleton: the clipping slot keeps the left half of the body.
                                          Do(a, "skeleton_attachment_set", {S("clip"), S("cut")});
                                          Do(a, "draw_clear", {D(0)});
                                          Do(a, "draw_self", {});
                                          // The cut runs through x = 32: 30 is still red, 34 shows
                                          // the background, and the arm at 48 is beyond the reach
                                          // of the clip.
                                          Print(a, "px clip left={0} right={1} arm={2}", {Pixel(30, 32), Pixel(34, 32), Pixel(48, 32)});
                                          // Tinted: the colour multiplies the page.
                                          Do(a, "draw_clear", {D(0)});
                                          Do(a, "draw_skeleton", {D(0), S("walk"), S(""), D(0), D(32), D(32), D(2), D(2), D(0), D(0x0000FF), D(1)});
                                          // At scale 2 the body spans 24 to 40, so (26, 26) is red
                                          // only because of the scaling. The arm is centred on x =
                                          // 64 and covers 56 to 72, so both arm points lie on it;
                                          // red tint times green page gives 0 there.
                                          Print(a, "px scaled body={0} arm={1} armtint={2}", {Pixel(26, 26), Pixel(64 - 1, 32), Pixel(62, 32)});
                                          // draw_sprite_ext wraps the frame into the walk's 30 frames of the sprite's speed and
                                          // multiplies it by the game speed, so the pose counts it in seconds: 0.25 and 30.25
                                          // are both the quarter (counted in the sprite's frames they would be near the setup).
                                          // The drawing instance then has no skeleton of its own.
                                          Set(a, -1, "sprite_index", D(-1));
                                          for (double frame : {0.25, 30.25}) {
                                              Do(a, "draw_clear", {D(0)});
                                              Do(a, "draw_sprite_ext", {D(0), D(frame), D(32), D(32), D(1), D(1), D(0), D(16777215), D(1)});
                                              Print(a, "px sprite arm={0} above={1}", {Pixel(48, 32), Pixel(32, 16)});
                                          }
                                          Do(a, "game_end");
                                      }}});
    // The object's sprite gives the placed instance its skeletal sprite, and so the skeleton that
    // draw_self and skeleton_attachment_set work on.
    g.objects[static_cast<size_t>(obj)].sprite = 0;
    SmallRoom(g, obj);
    RunResult run = RunGame(g, dir, "px ", {"-noerrors"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    const std::vector<std::string> want = {
        "px setup body=255 arm=65280 above=0",
        "px quarter body=255 arm=0 above=65280",
        "px angle arm=0 above=65280",
        "px alt arm=65280 left=65280",
        "px clip left=255 right=0 arm=65280",
        "px scaled body=255 arm=0 armtint=0",
        "px sprite arm=0 above=65280",
        "px sprite arm=0 above=65280",
    };
    EXPECT_EQ(run.lines, want) << run.all;
}

// A skeletal sprite that carries its own sequence draws nothing for a negative frame, through
// every draw form that takes a frame; frame 0 draws it.
TEST_F(SkeletonRunner, SequencedSkeletonsDrawNothingForNegativeFrames)
{
    Game g;
    // The sixth argument embeds a sequence in the skeletal sprite; the other values are the
    // defaults written out to reach it.
    AddSkeletonSprites(g, skeltest::kJson, 3, -1, true);
    const int obj = g.Object("obj", {{EV_STEP, 0, [](VMAssembler& a) {
                                          // The last row is the control. It draws the same sprite
                                          // at the same place with frame 0 and must give red,
                                          // which proves that the two zeros before it come from
                                          // the negative frame and not from a sprite that cannot
                                          // be drawn.
                                          const struct {
                                              const char* label;
                                              const char* builtin;
                                              std::vector<Push> args;
                                          } draws[] = {
                                              {"simple-2", "draw_sprite", {D(0), D(-2), D(32), D(32)}},
                                              {"ext-2", "draw_sprite_ext", {D(0), D(-2), D(32), D(32), D(1), D(1), D(0), D(16777215), D(1)}},
                                              {"simple0", "draw_sprite", {D(0), D(0), D(32), D(32)}},
                                          };
                                          for (const auto& d : draws) {
                                              // Without this clear a drawing left from an earlier
                                              // row could be read as the result of the next one.
                                              Do(a, "draw_clear", {D(0)});
                                              Do(a, d.builtin, d.args);
                                              Print(a, std::string("sq ") + d.label + " body={0}", {Pixel(30, 30)});
                                          }
                                          Do(a, "game_end");
                                      }}});
    SmallRoom(g, obj);
    RunResult run = RunGame(g, dir, "sq ", {"-noerrors"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"sq simple-2 body=0", "sq ext-2 body=0", "sq simple0 body=255"})) << run.all;
}

// sprite_get_info lists, per slot, the names under which the skins hold its attachments: the names
// skeleton_attachment_set takes. The alternative skin keeps its arm mesh (named greenmesh) under
// green, as the default skin does its region.
TEST_F(SkeletonRunner, SpriteInfoListsEachSlotsAttachmentsByTheirSkinNames)
{
    Game g;
    AddSkeletonSprites(g);
    const int obj = g.Object("obj", {{EV_CREATE, 0, [](VMAssembler& a) {
        // Builds the nested expression for entry index of the slots array in the struct that
        // sprite_get_info returns. Nothing is cached, so each use asks for the whole info again
        // when the game runs.
        const auto slot = [](double index) {
            return Result("array_get", {Result("variable_struct_get", {Result("sprite_get_info", {D(0)}), S("slots")}), D(index)});
        };
        const auto attachments = [&](double index) { return Result("variable_struct_get", {slot(index), S("attachments")}); };
        // The slots come in the order of the skeleton: clip is 0, body 1 and arm 2.
        Print(a, "sa arm={0} body={1} clip={2}", {attachments(2), attachments(1), attachments(0)});
        Do(a, "skeleton_skin_set", {S("alt")});
        Do(a, "skeleton_attachment_set", {S("arm"), S("green")});
        // The setter takes the name under which the skin holds the attachment, green, while the
        // getter answers with the attachment's own name, greenmesh. The two names differ only in
        // the alternative skin, which is why that skin is selected first.
        Print(a, "sa set={0}", {Result("skeleton_attachment_get", {S("arm")})});
        Do(a, "game_end");
    }}});
    g.objects[static_cast<size_t>(obj)].sprite = 0;
    SmallRoom(g, obj);
    // Nothing here reads pixels, so the game can run without a display.
    RunResult run = RunGame(g, dir, "sa ", {"-headless"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"sa arm=[ \"green\" ] body=[ \"red\" ] clip=[ \"cut\" ]", "sa set=greenmesh"})) << run.all;
}

// Leaves the instance to be animated and drawn by the runner itself. Walk starts at 0 and passes
// its step key after half a second, which fires the event without any call from the script.
TEST_F(SkeletonRunner, AnimationEventsReachOtherEvent59WithTheirMap)
{
    Game g;
    AddSkeletonSprites(g);
    // event_data holds a map only while the event runs, so the lookups are expressions evaluated
    // inside the handler. The key names are the fields an animation event carries.
    auto field = [](const char* key) { return Result("ds_map_find_value", {V(-1, "event_data"), S(key)}); };
    const int obj = g.Object("obj", {{EV_OTHER, 59, [&](VMAssembler& a) {
                                          Print(a, "ev name={0} track={1} integer={2} float={3} string={4}",
                                                {field("name"), field("track"), field("integer"), field("float"), field("string")});
                                          Print(a, "ev frame={0}", {Result("skeleton_animation_get_frame", {D(0)})});
                                          // Ends the game at the first event, so walk does not
                                          // loop round and report the key again.
                                          Do(a, "game_end");
                                      }}});
    g.objects[static_cast<size_t>(obj)].sprite = 0;
    SmallRoom(g, obj);
    RunResult run = RunGame(g, dir, "ev ", {"-noerrors"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    // The second line shows that the frame can be asked for inside the handler. Its value depends
    // on the timing of the run, so only its presence is required and the first line alone is
    // compared.
    ASSERT_GE(run.lines.size(), 2u) << run.all;
    EXPECT_EQ(run.lines[0], "ev name=step track=0 integer=7 float=0.50 string=left") << run.all;
}

// Animation events go to the instance being drawn: a pose outside drawing (skeleton_find_slot
// in a Step event of an invisible instance) passes walk's step key without an Other event 59,
// while the Other event 58 of that pose still runs.
TEST_F(SkeletonRunner, AnimationEventsOutsideDrawingReachNoInstance)
{
    Game g;
    AddSkeletonSprites(g);
    const int obj = g.Object("obj", {{EV_CREATE, 0, [](VMAssembler& a) {
                                          // With the animation stopped and the instance invisible,
                                          // no drawing poses the skeleton. The only pose left is
                                          // the one the Step event asks for.
                                          Set(a, -1, "image_speed", D(0));
                                          Set(a, -1, "visible", D(0));
                                      }},
                                     {EV_OTHER, 58, [](VMAssembler& a) { Print(a, "ou update index={0}", {V(-1, "image_index")}); }},
                                     {EV_OTHER, 59, [](VMAssembler& a) { Print(a, "ou event", {}); }},
                                     {EV_STEP, 0, [](VMAssembler& a) {
                                          // Walk's key is at frame 15, so the jump from 0 to 20
                                          // passes it. Inside a Draw event the same step does fire
                                          // the event, as the test after this one shows.
                                          Set(a, -1, "image_index", D(20));
                                          // Used for its side effect: the search needs up-to-date
                                          // bones and so poses the skeleton at the new
                                          // image_index. The list it fills is not looked at.
                                          Do(a, "skeleton_find_slot", {D(32), D(32), Result("ds_list_create", {})});
                                          Do(a, "game_end");
                                      }}});
    g.objects[static_cast<size_t>(obj)].sprite = 0;
    SmallRoom(g, obj);
    RunResult run = RunGame(g, dir, "ou ", {"-noerrors"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"ou update index=20"})) << run.all;
}

// Event keys follow the runtime's track time both ways: a pose that steps back on a looping
// animation passes the keys from the last time to the loop's end and from its start to the new
// time, and a frame set by skeleton_animation_set_frame is reached like any other time. Walk's
// step key is at image_index 15 (0.5 s at the sprite's 30 frames a second).
TEST_F(SkeletonRunner, EventKeysArePassedWhenThePoseStepsBackOrJumps)
{
    Game g;
    AddSkeletonSprites(g);
    // Prints the frame before posing at it. An event fires inside draw_self, so its line lands
    // after the marker of the pose that caused it and before the next marker, and the order of the
    // output shows which pose passed the key.
    auto poseAt = [](VMAssembler& a, double frame) {
        Print(a, "kb at " + std::to_string(static_cast<int>(frame)), {});
        Set(a, -1, "image_index", D(frame));
        Do(a, "draw_self", {});
    };
    // Keeps the runner from advancing the frame on its own; image_index then changes only where
    // poseAt sets it.
    const int obj = g.Object("obj", {{EV_CREATE, 0, [](VMAssembler& a) { Set(a, -1, "image_speed", D(0)); }},
                                     {EV_OTHER, 59, [](VMAssembler& a) { Print(a, "kb event", {}); }},
                                     {kDraw, 0, [&](VMAssembler& a) {
                                          poseAt(a, 20);  // from 0, more than half the animation away: forward over the key
                                          poseAt(a, 16);  // back (no direction yet): the key lies between the loop's start and 16
                                          poseAt(a, 18);  // back across the loop's start (the last step was backward): no key
                                          Print(a, "kb set", {});
                                          // Set back from 0.6 s to 0.5667 s (frame numbers of the built-in count at the
                                          // game's 60 frames a second), then posed at the same image_index 18 (no
                                          // step): the time goes back over the loop's start and the key is passed.
                                          Do(a, "skeleton_animation_set_frame", {D(0), D(34)});
                                          poseAt(a, 18);
                                          Do(a, "game_end");
                                      }}});
    g.objects[static_cast<size_t>(obj)].sprite = 0;
    SmallRoom(g, obj);
    RunResult run = RunGame(g, dir, "kb ", {"-noerrors"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    // Three of the four poses pass the key. On the way back from 20 to 16 the time runs from 20 to
    // the end at 30 and from 0 to 16, which contains 15.
    EXPECT_EQ(run.lines, (std::vector<std::string>{"kb at 20", "kb event", "kb at 16", "kb event", "kb at 18", "kb set", "kb at 18",
                                                   "kb event"}))
        << run.all;
}

// Runs one long script on a single instance and compares every printed line with the value next to
// its call. The table keeps call and expectation together, and both the script and the expected
// output are generated from it.
TEST_F(SkeletonRunner, EverySkeletonBuiltinOnTheFixture)
{
    Game g;
    AddSkeletonSprites(g);
    // Each printed line is "bi <label>=<value>"; set-up steps print nothing.
    struct Line {
        // Writes the game code for one row into the assembler. Rows that only prepare a map or a
        // list set printed to false, and the comparison leaves them out.
        std::function<void(VMAssembler&)> emit;
        std::string want;
        bool printed = true;
    };
    // Returns a closure that is called later, when the event is assembled, so label and value are
    // captured by value; the argument strings and expressions are temporaries that are gone by
    // then.
    auto P = [](const std::string& label, const Push& value) { return [=](VMAssembler& a) { Print(a, "bi " + label + "={0}", {value}); }; };
    auto R = [](const std::string& f, const std::vector<Push>& args) { return Result(f, args); };
    // An expression that reads the instance variable l each time it is evaluated. It can be used
    // in the table above the row that creates the list, because nothing is read until the game
    // runs.
    const Push list = V(-1, "l");
    const Push map = V(-1, "m");
    // The rows depend on each other and on their order, as they all work on the same instance. The
    // list rows show it: two animations, two skins, three bones and four slots make 11 names, with
    // arm at index 6. Then slot_data adds four maps from index 11 and slot_data_instance four from
    // index 15, so 12 is the body in the setup data, 15 is the clip in the current state, and the
    // size is 19.
    const std::vector<Line> lines = {
        {P("get", R("skeleton_animation_get", {})), "bi get=walk"},
        {P("set", R("skeleton_animation_set", {S("jump")})), "bi set=1"},
        {P("get_ext", R("skeleton_animation_get_ext", {D(0)})), "bi get_ext=jump"},
        {P("duration", R("skeleton_animation_get_duration", {S("jump")})), "bi duration=1.50"},
        {P("duration_missing", R("skeleton_animation_get_duration", {S("nope")})), "bi duration_missing=0"},
        {P("frames", R("skeleton_animation_get_frames", {S("jump")})), "bi frames=45"},
        {P("mix", R("skeleton_animation_mix", {S("jump"), S("walk"), D(0.2)})), "bi mix=1"},
        {P("set_ext", R("skeleton_animation_set_ext", {S("walk"), D(1)})), "bi set_ext=1"},
        {P("track1", R("skeleton_animation_get_ext", {D(1)})), "bi track1=walk"},
        {P("looping", R("skeleton_animation_is_looping", {D(1)})), "bi looping=1"},
        {P("clear", R("skeleton_animation_clear", {D(1)})), "bi clear=0"},
        {P("track1_cleared", R("skeleton_animation_get_ext", {D(1)})), "bi track1_cleared="},
        // Any track index the memory can hold a table for takes an animation.
        {P("set_ext_far", R("skeleton_animation_set_ext", {S("walk"), D(5000), D(0)})), "bi set_ext_far=1"},
        {P("track5000", R("skeleton_animation_get_ext", {D(5000)})), "bi track5000=walk"},
        {P("track5000_looping", R("skeleton_animation_is_looping", {D(5000)})), "bi track5000_looping=0"},
        {P("track4999", R("skeleton_animation_get_ext", {D(4999)})), "bi track4999="},
        {P("finished", R("skeleton_animation_is_finished", {D(0)})), "bi finished=0"},
        {P("set_frame", R("skeleton_animation_set_frame", {D(0), D(10)})), "bi set_frame=0"},
        {P("frame", R("skeleton_animation_get_frame", {D(0)})), "bi frame=10"},
        {P("set_position", R("skeleton_animation_set_position", {D(0), D(1.25)})), "bi set_position=0"},
        {P("frame_after_position", R("skeleton_animation_get_frame", {D(0)})), "bi frame_after_position=11"},
        {P("position", R("skeleton_animation_get_position", {D(0)})), "bi position=0.24"},
        {P("event_frames", R("skeleton_animation_get_event_frames", {S("walk"), S("step")})), "bi event_frames=[ 15 ]"},
        {P("event_frames_missing", R("skeleton_animation_get_event_frames", {S("walk"), S("stomp")})), "bi event_frames_missing=[ -1 ]"},
        {P("skin", R("skeleton_skin_get", {})), "bi skin=default"},
        {P("skin_set", R("skeleton_skin_set", {S("alt")})), "bi skin_set=1"},
        {P("skin_after", R("skeleton_skin_get", {})), "bi skin_after=alt"},
        {P("arm_alt", R("skeleton_attachment_get", {S("arm")})), "bi arm_alt=greenmesh"},
        {P("skin_back", R("skeleton_skin_set", {S("default")})), "bi skin_back=1"},
        {P("arm", R("skeleton_attachment_get", {S("arm")})), "bi arm=green"},
        {P("att_set_unknown", R("skeleton_attachment_set", {S("arm"), S("red")})), "bi att_set_unknown=1"},
        {P("arm_unchanged", R("skeleton_attachment_get", {S("arm")})), "bi arm_unchanged=green"},
        {P("att_set_clip", R("skeleton_attachment_set", {S("clip"), S("cut")})), "bi att_set_clip=1"},
        {P("clip", R("skeleton_attachment_get", {S("clip")})), "bi clip=cut"},
        {P("create", R("skeleton_attachment_create", {S("gem"), D(1), D(0), D(4), D(4), D(1), D(1), D(0)})), "bi create=1"},
        {P("create_colour", R("skeleton_attachment_create_colour", {S("gem2"), D(1), D(0), D(4), D(4), D(1), D(1), D(0), D(255), D(0.5)})), "bi create_colour=1"},
        {P("create_bad_sprite", R("skeleton_attachment_create", {S("x"), D(7), D(0), D(0), D(0), D(1), D(1), D(0)})), "bi create_bad_sprite=-1"},
        {P("create_skeletal", R("skeleton_attachment_create", {S("x"), D(0), D(0), D(0), D(0), D(1), D(1), D(0)})), "bi create_skeletal=-1"},
        {P("replace", R("skeleton_attachment_replace", {S("gem"), D(1), D(0), D(4), D(4), D(2), D(2), D(0)})), "bi replace=1"},
        {P("replace_colour", R("skeleton_attachment_replace_colour", {S("gem2"), D(1), D(0), D(4), D(4), D(1), D(1), D(0), D(0), D(1)})), "bi replace_colour=1"},
        {P("exists", R("skeleton_attachment_exists", {S("gem")})), "bi exists=1"},
        {P("exists_skin_only", R("skeleton_attachment_exists", {S("green")})), "bi exists_skin_only=0"},
        {P("set_custom", R("skeleton_attachment_set", {S("arm"), S("gem")})), "bi set_custom=1"},
        {P("arm_custom", R("skeleton_attachment_get", {S("arm")})), "bi arm_custom=gem"},
        {P("set_sprite", R("skeleton_attachment_set", {S("body"), D(1)})), "bi set_sprite=1"},
        {P("body_sprite", R("skeleton_attachment_get", {S("body")})), "bi body_sprite=spr_gem"},
        {P("destroy", R("skeleton_attachment_destroy", {S("gem")})), "bi destroy=undefined"},
        {P("arm_destroyed", R("skeleton_attachment_get", {S("arm")})), "bi arm_destroyed="},
        {P("exists_destroyed", R("skeleton_attachment_exists", {S("gem")})), "bi exists_destroyed=0"},
        {P("collision_draw", R("skeleton_collision_draw_set", {D(1)})), "bi collision_draw=1"},
        {[](VMAssembler& a) { Set(a, -1, "m", Result("ds_map_create", {})); }, "", false},
        {P("bone_data", R("skeleton_bone_data_get", {S("arm"), map})), "bi bone_data=1"},
        {P("bone_data_x", R("ds_map_find_value", {map, S("x")})), "bi bone_data_x=16"},
        {P("bone_data_parent", R("ds_map_find_value", {map, S("parent")})), "bi bone_data_parent=body"},
        {P("bone_data_missing", R("skeleton_bone_data_get", {S("nope"), map})), "bi bone_data_missing=0"},
        {P("bone_state_root", R("skeleton_bone_state_get", {S("root"), map})), "bi bone_state_root=1"},
        {P("root_has_parent", R("ds_map_exists", {map, S("parent")})), "bi root_has_parent=0"},
        {[](VMAssembler& a) {
             // The map still holds the root bone's state. It is emptied and given x alone, so the
             // following bone_state_set moves the arm from its 16 to 10 and passes no other value
             // along.
             Do(a, "ds_map_clear", {V(-1, "m")});
             Do(a, "ds_map_add", {V(-1, "m"), S("x"), D(10)});
         },
         "", false},
        {P("bone_state_set", R("skeleton_bone_state_set", {S("arm"), map})), "bi bone_state_set=1"},
        {P("bone_state_get", R("skeleton_bone_state_get", {S("arm"), map})), "bi bone_state_get=1"},
        {P("bone_state_x", R("ds_map_find_value", {map, S("x")})), "bi bone_state_x=10"},
        {P("bone_data_set", R("skeleton_bone_data_set", {S("arm"), map})), "bi bone_data_set=1"},
        {P("slot_colour_set", R("skeleton_slot_colour_set", {S("body"), D(0x007FFF), D(0.5)})), "bi slot_colour_set=1"},
        {P("slot_colour", R("skeleton_slot_colour_get", {S("body")})), "bi slot_colour=4278222847"},
        {P("slot_color", R("skeleton_slot_color_get", {S("nope")})), "bi slot_color=4294967295"},
        {P("slot_alpha", R("skeleton_slot_alpha_get", {S("body")})), "bi slot_alpha=0.50"},
        {P("slot_color_set", R("skeleton_slot_color_set", {S("arm"), D(0xFFFFFF), D(1)})), "bi slot_color_set=1"},
        {[](VMAssembler& a) { Set(a, -1, "l", Result("ds_list_create", {})); }, "", false},
        {P("animation_list", R("skeleton_animation_list", {D(0), list})), "bi animation_list=-1"},
        {P("skin_list", R("skeleton_skin_list", {D(0), list})), "bi skin_list=-1"},
        {P("bone_list", R("skeleton_bone_list", {D(0), list})), "bi bone_list=-1"},
        {P("slot_list", R("skeleton_slot_list", {D(0), list})), "bi slot_list=-1"},
        {P("list_size", R("ds_list_size", {list})), "bi list_size=11"},
        {P("list_first", R("ds_list_find_value", {list, D(0)})), "bi list_first=walk"},
        {P("list_bone", R("ds_list_find_value", {list, D(6)})), "bi list_bone=arm"},
        {P("slot_data", R("skeleton_slot_data", {D(0), list})), "bi slot_data=1"},
        {P("slot_data_instance", R("skeleton_slot_data_instance", {list})), "bi slot_data_instance=1"},
        {P("list_size_maps", R("ds_list_size", {list})), "bi list_size_maps=19"},
        {P("slot_data_attachment", R("ds_map_find_value", {R("ds_list_find_value", {list, D(12)}), S("attachment")})), "bi slot_data_attachment=red"},
        {P("slot_state_attachment", R("ds_map_find_value", {R("ds_list_find_value", {list, D(15)}), S("attachment")})), "bi slot_state_attachment=cut"},
        {P("num_bounds", R("skeleton_get_num_bounds", {})), "bi num_bounds=1"},
        {P("bounds_length", R("array_length", {R("skeleton_get_bounds", {D(0)})})), "bi bounds_length=10"},
        {P("bounds_points", R("array_get", {R("skeleton_get_bounds", {D(0)}), D(0)})), "bi bounds_points=4"},
        {P("bounds_name", R("array_get", {R("skeleton_get_bounds", {D(0)}), D(1)})), "bi bounds_name=box"},
        {P("bounds_x1", R("round", {R("array_get", {R("skeleton_get_bounds", {D(0)}), D(4)})})), "bi bounds_x1=4"},
        {P("bounds_y1", R("round", {R("array_get", {R("skeleton_get_bounds", {D(0)}), D(5)})})), "bi bounds_y1=4"},
        {P("bounds_bad", R("skeleton_get_bounds", {D(3)})), "bi bounds_bad=[ 0,\"\" ]"},
        {P("minmax0", R("round", {R("array_get", {R("skeleton_get_minmax", {}), D(0)})})), "bi minmax0=-4"},
        {P("minmax1", R("round", {R("array_get", {R("skeleton_get_minmax", {}), D(1)})})), "bi minmax1=-4"},
        {P("minmax2", R("round", {R("array_get", {R("skeleton_get_minmax", {}), D(2)})})), "bi minmax2=4"},
        {P("minmax3", R("round", {R("array_get", {R("skeleton_get_minmax", {}), D(3)})})), "bi minmax3=4"},
        {P("draw", R("draw_skeleton", {D(0), S("walk"), S(""), D(0), D(0), D(0), D(1), D(1), D(0), D(16777215), D(1)})), "bi draw=-1"},
        {P("draw_time", R("draw_skeleton_time", {D(0), S("walk"), S(""), D(0.5), D(0), D(0), D(1), D(1), D(0), D(16777215), D(1)})), "bi draw_time=-1"},
        {P("draw_collision", R("draw_skeleton_collision", {D(0), S("walk"), D(0), D(0), D(0), D(1), D(1), D(0), D(0)})), "bi draw_collision=-1"},
        {P("draw_instance", R("draw_skeleton_instance", {D(100001), S("walk"), S(""), D(0), D(0), D(0), D(1), D(1), D(0), D(16777215), D(1)})), "bi draw_instance=-1"},
        {P("draw_instance_missing", R("draw_skeleton_instance", {D(5), S("walk"), S(""), D(0), D(0), D(0), D(1), D(1), D(0), D(16777215), D(1)})), "bi draw_instance_missing=-1"},
        {P("draw_not_skeleton", R("draw_skeleton", {D(1), S("walk"), S(""), D(0), D(0), D(0), D(1), D(1), D(0), D(16777215), D(1)})), "bi draw_not_skeleton=-1"},
        {[](VMAssembler& a) { Do(a, "ds_list_clear", {V(-1, "l")}); }, "", false},
        {P("find_slot", R("skeleton_find_slot", {D(32), D(32), list})), "bi find_slot=undefined"},
        {P("found", R("ds_list_find_value", {list, D(0)})), "bi found=hitbox"},
        {P("found_count", R("ds_list_size", {list})), "bi found_count=1"},
        // Residency of a skeletal sprite works on its atlas pages and answers -1; the array walk
        // ends at it, so the missing sprite after it is never looked at.
        {P("prefetch", R("sprite_prefetch", {D(0)})), "bi prefetch=-1"},
        {P("flush_multi", R("sprite_flush_multi", {R("@@NewKSLArray@@", {D(1), D(0), D(7)})})), "bi flush_multi=-1"},
    };
    const int obj = g.Object("obj", {{EV_CREATE, 0, [&](VMAssembler& a) {
                                          // Frame numbers of the animation built-ins count at the
                                          // game speed. At 30 a second jump's 1.5 seconds give 45
                                          // frames and walk's key at 0.5 seconds is frame 15; this
                                          // has to run before the first row that reports a frame.
                                          Do(a, "game_set_speed", {D(30), D(0)});
                                          for (const Line& l : lines) l.emit(a);
                                          Do(a, "game_end");
                                      }}});
    g.objects[static_cast<size_t>(obj)].sprite = 0;
    SmallRoom(g, obj);
    RunResult run = RunGame(g, dir, "bi ", {"-noerrors"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    std::vector<std::string> want;
    // Keeps the order of the table, so want[i] belongs to the i-th printed line once the setup
    // rows are left out.
    for (const Line& l : lines)
        if (l.printed) want.push_back(l.want);
    // Has to stop the test on a mismatch, since the loop below indexes run.lines by the size of
    // want. After that each line is checked on its own, so one wrong built-in does not hide the
    // others.
    ASSERT_EQ(run.lines.size(), want.size()) << run.all;
    for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(run.lines[i], want[i]);
    EXPECT_EQ(run.all.find("does not have skeleton"), std::string::npos) << run.all;
    EXPECT_EQ(run.all.find("atlas texture not valid"), std::string::npos) << run.all;
    // Sprite 7 does not exist. It is passed to skeleton_attachment_create, which answers -1, and
    // stands last in the array for sprite_flush_multi; neither call may report it as missing.
    EXPECT_EQ(run.all.find("Sprite id 7 not found"), std::string::npos) << run.all;
}

// Asks for the slots at one point under several scales and angles, always with the same list, and
// prints how many were found and the first two names.
TEST_F(SkeletonRunner, FindSlotListsTheSlotsAtAPointTopmostFirst)
{
    Game g;
    AddSkeletonSprites(g);
    struct Case {
        const char* label;
        double x, y, xscale, angle;
    };
    // The body region and the hit box overlap at the position; the arm lies 16 to the right. A
    // mirrored skeleton turns its corners around, so no slot holds a point by the winding test;
    // the instance's angle turns the drawing only: the search finds the arm where the unturned
    // bones put it, not where it is drawn.
    const Case cases[] = {
        {"centre", 32, 32, 1, 0}, {"arm", 48, 32, 1, 0}, {"empty", 32, 16, 1, 0},
        {"mirrored", 16, 32, -1, 0}, {"mirrored_centre", 32, 32, -1, 0}, {"turned_drawn", 32, 16, 1, 90},
        {"turned_bones", 48, 32, 1, 90},
    };
    const int obj = g.Object("obj", {{EV_CREATE, 0, [&](VMAssembler& a) {
                                          Do(a, "game_set_speed", {D(30), D(0)});
                                          // One list serves all the cases. The expected counts 2,
                                          // 1 and 0 in a row show that each search empties it
                                          // before it adds its own finds.
                                          Set(a, -1, "l", Result("ds_list_create", {}));
                                          for (const Case& c : cases) {
                                              // Scale and angle are set for each case, including
                                              // those that use 1 and 0, so that no case inherits
                                              // them from the one before.
                                              Set(a, -1, "image_xscale", D(c.xscale));
                                              Set(a, -1, "image_angle", D(c.angle));
                                              Do(a, "skeleton_find_slot", {D(c.x), D(c.y), V(-1, "l")});
                                              // Reading past the end of a list gives undefined, so
                                              // a search with one result prints its name followed
                                              // by undefined, and one with none prints undefined
                                              // twice.
                                              Print(a, std::string("fs ") + c.label + " n={0} {1} {2}",
                                                    {Result("ds_list_size", {V(-1, "l")}), Result("ds_list_find_value", {V(-1, "l"), D(0)}),
                                                     Result("ds_list_find_value", {V(-1, "l"), D(1)})});
                                          }
                                          Do(a, "game_end");
                                      }}});
    g.objects[static_cast<size_t>(obj)].sprite = 0;
    SmallRoom(g, obj);
    RunResult run = RunGame(g, dir, "fs ", {"-noerrors"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    // At the centre the hit box comes first because its slot lies above the body's. The two turned
    // cases belong together: nothing is found at (32, 16), where the arm is drawn, but it is found
    // at (48, 32).
    const std::vector<std::string> want = {
        "fs centre n=2 hitbox body", "fs arm n=1 arm undefined", "fs empty n=0 undefined undefined",
        "fs mirrored n=0 undefined undefined", "fs mirrored_centre n=0 undefined undefined", "fs turned_drawn n=0 undefined undefined",
        "fs turned_bones n=1 arm undefined",
    };
    EXPECT_EQ(run.lines, want) << run.all;
}

// Code run with a struct as self (with over a struct, a struct's method) has no skeleton, even
// inside an instance whose sprite is skeletal: every self-based built-in gives its value for no
// skeleton, reads and writes nothing of the struct, and leaves the instance's own skeleton alone.
TEST_F(SkeletonRunner, AStructSelfHasNoSkeleton)
{
    Game g;
    AddSkeletonSprites(g);
    const int obj = g.Object("obj", {{EV_CREATE, 0, [](VMAssembler& a) {
                                          // The list is a global, because inside the with block
                                          // self is the struct: an instance variable would be
                                          // looked up there and not in the instance.
                                          Set(a, -5, "l", Result("ds_list_create", {}));
                                          // Parsing an empty JSON object gives a struct with no
                                          // members, so any name found in it later must have been
                                          // written by a built-in.
                                          Set(a, -1, "st", Result("json_parse", {S("{}")}));
                                          int body = a.Label(), done = a.Label();
                                          // Opens a with block over the struct. The code from body
                                          // up to PopEnv runs with the struct as self, and done is
                                          // where control goes when there is nothing to iterate
                                          // over.
                                          a.PushV(-1, "st").PushEnv(done, true);
                                          a.Bind(body);
                                          // The answers for no skeleton differ between built-ins:
                                          // 0 for set, the duration and the frame count, an empty
                                          // string for get, and -1 for the others. Jump exists in
                                          // the fixture, so a runner that fell back to the
                                          // surrounding instance would answer 1 and 1.50.
                                          Print(a, "st set={0} get={1} mix={2} set_ext={3} duration={4} frames={5} frame={6}",
                                                {Result("skeleton_animation_set", {S("jump")}), Result("skeleton_animation_get", {}),
                                                 Result("skeleton_animation_mix", {S("jump"), S("walk"), D(0.2)}),
                                                 Result("skeleton_animation_set_ext", {S("jump"), D(0)}),
                                                 Result("skeleton_animation_get_duration", {S("jump")}),
                                                 Result("skeleton_animation_get_frames", {S("jump")}), Result("skeleton_animation_get_frame", {D(0)})});
                                          Print(a, "st bounds={0} minmax={1} alpha={2} looping={3} position={4} collision={5} skin={6}",
                                                {Result("skeleton_get_num_bounds", {}), Result("skeleton_get_minmax", {}),
                                                 Result("skeleton_slot_alpha_get", {S("arm")}), Result("skeleton_animation_is_looping", {D(0)}),
                                                 Result("skeleton_animation_get_position", {D(0)}), Result("skeleton_collision_draw_set", {D(1)}),
                                                 Result("skeleton_skin_set", {S("alt")})});
                                          // These three calls print nothing themselves. Had
                                          // set_frame reached the instance, the last report would
                                          // show a frame other than 0, and a draw_skeleton that
                                          // changed the caller's animation would show as jump.
                                          Do(a, "skeleton_animation_set_frame", {D(0), D(10)});
                                          Do(a, "skeleton_find_slot", {D(0), D(0), G("l")});
                                          Do(a, "draw_skeleton", {D(0), S("jump"), S(""), D(0), D(32), D(32), D(1), D(1), D(0), D(16777215), D(1)});
                                          // Ends the with block: self is the instance again, so
                                          // the reports below can read both the struct through st
                                          // and the instance's own skeleton.
                                          a.Bind(done).PopEnv(body);
                                          Print(a, "st names={0}", {Result("variable_struct_names_count", {V(-1, "st")})});
                                          Print(a, "st own anim={0} skin={1} frame={2}",
                                                {Result("skeleton_animation_get", {}), Result("skeleton_skin_get", {}),
                                                 Result("skeleton_animation_get_frame", {D(0)})});
                                          Do(a, "game_end");
                                      }}});
    g.objects[static_cast<size_t>(obj)].sprite = 0;
    SmallRoom(g, obj);
    RunResult run = RunGame(g, dir, "st ", {"-noerrors"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    // An uncaught error would end the program with another code, so 0 confirms that none of the
    // calls raised one.
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"st set=0 get= mix=-1 set_ext=-1 duration=0 frames=0 frame=-1",
                                                   "st bounds=0 minmax=[ 0,0,0,0 ] alpha=-1 looping=0 position=-1 collision=-1 skin=-1",
                                                   "st names=0", "st own anim=walk skin=default frame=0"}))
        << run.all;
}

// Four games with unusual skeleton blocks: text that is cut off, a false text length, far more
// page records than pages, and the oldest of the block formats used here. The first two must be
// refused with a message, the last two must still draw.
TEST_F(SkeletonRunner, DamagedSkeletonsAreReportedAndNeverCrash)
{
    // Text that does not parse: the sprite stays, without skeleton data, and the first room runs;
    // when start-up ends the game is stopped with the count and the last report.
    {
        Game g;
        // The first 200 characters leave the JSON object unclosed, so it cannot parse, while the
        // block around it stays consistent.
        AddSkeletonSprites(g, std::string(skeltest::kJson).substr(0, 200));
        const int obj = g.Object("obj", {{EV_CREATE, 0, [](VMAssembler& a) {
                                              Print(a, "dmg alive anim={0} bounds={1}", {Result("skeleton_animation_get", {}), Result("skeleton_get_num_bounds", {})});
                                              // A skeletal sprite without its skeleton lists nothing, with no error.
                                              Set(a, -1, "l", Result("ds_list_create", {}));
                                              // The list functions return -1 here just as they do
                                              // for a sound skeleton, so the size of 0 is what
                                              // shows that nothing was added.
                                              Print(a, "dmg lists {0} {1} {2} {3} {4} size={5}",
                                                    {Result("skeleton_animation_list", {D(0), V(-1, "l")}), Result("skeleton_skin_list", {D(0), V(-1, "l")}),
                                                     Result("skeleton_bone_list", {D(0), V(-1, "l")}), Result("skeleton_slot_list", {D(0), V(-1, "l")}),
                                                     Result("skeleton_slot_data", {D(0), V(-1, "l")}), Result("ds_list_size", {V(-1, "l")})});
                                              Do(a, "draw_skeleton", {D(0), S("walk"), S(""), D(0), D(0), D(0), D(1), D(1), D(0), D(0), D(1)});
                                              // Both drawing calls must pass over the missing
                                              // skeleton without a report of their own; the script
                                              // then goes on to game_end.
                                              Do(a, "draw_self");
                                              Do(a, "game_end");
                                          }}});
        g.objects[static_cast<size_t>(obj)].sprite = 0;
        SmallRoom(g, obj);
        RunResult run = RunGameEndingAtOnce(g, dir, "dmg ", {"-noerrors"});
        ASSERT_FALSE(run.child.timedOut) << run.all;
        // The report is raised at the end of the start-up; uncaught, it ends the program.
        EXPECT_EQ(run.child.exitCode, 1) << run.all;
        // Exit code 1 alone would not tell a reported stop from a crash. A signal of 0 says that
        // the process left by itself.
        EXPECT_EQ(run.child.signal, 0) << run.all;
        EXPECT_NE(run.all.find("Spine Error Detected: spr_hero - JSON"), std::string::npos) << run.all;
        EXPECT_NE(run.all.find("Spine Errors Detected: 1 errors found - last error:\nSpine Error Detected: spr_hero - JSON"),
                  std::string::npos)
            << run.all;
        EXPECT_NE(run.all.find("see console output for further errors"), std::string::npos) << run.all;
        EXPECT_EQ(run.lines, (std::vector<std::string>{"dmg alive anim= bounds=0", "dmg lists -1 -1 -1 -1 -1 size=0"})) << run.all;
    }
    // A block whose text length runs past the file: the data file is refused with the reason, and
    // the game does not load (the pass then ends normally).
    {
        Game g;
        // The stated length is the largest signed 32-bit number while the text is the normal one,
        // so the loader has to notice that the block cannot fit in the file.
        AddSkeletonSprites(g, skeltest::kJson, 3, 0x7FFFFFFF);
        g.Object("obj", {});
        SmallRoom(g, 0);
        RunResult run = RunGame(g, dir, "dmg ", {"-noerrors"});
        ASSERT_FALSE(run.child.timedOut) << run.all;
        EXPECT_NE(run.all.find("Failed to load the game\n"), std::string::npos) << run.all;
        // Run_Start must be missing from the output: the game may not begin once loading has
        // failed.
        EXPECT_EQ(run.all.find("Run_Start\n"), std::string::npos) << run.all;
        EXPECT_EQ(run.child.signal, 0) << run.all;
        EXPECT_NE(run.all.find("skeleton texts run past the end of the file"), std::string::npos) << run.all;
    }
    // Page records are as many as the block says, while the file holds them: 5,000 of them load
    // and the skeleton draws from its first page.
    {
        Game g;
        // Only the number of size records grows; the block still has its one page entry. The
        // pixels then show that the data following the 5000 records was still found at the right
        // place.
        AddSkeletonSprites(g, skeltest::kJson, 3, -1, false, 5000);
        const int obj = g.Object("obj", {{EV_STEP, 0, [](VMAssembler& a) {
                                              Do(a, "draw_clear", {D(0)});
                                              Do(a, "draw_skeleton", {D(0), S("walk"), S(""), D(0), D(32), D(32), D(1), D(1), D(0), D(16777215), D(1)});
                                              Print(a, "dmg pages body={0} arm={1}", {Pixel(30, 30), Pixel(48, 32)});
                                              Do(a, "game_end");
                                          }}});
        g.objects[static_cast<size_t>(obj)].sprite = 0;
        SmallRoom(g, obj);
        RunResult run = RunGame(g, dir, "dmg ", {"-noerrors"});
        ASSERT_FALSE(run.child.timedOut) << run.all;
        EXPECT_EQ(run.lines, (std::vector<std::string>{"dmg pages body=255 arm=65280"})) << run.all;
    }
    // Format 1: one page record, and the page is the sprite's first frame entry.
    {
        Game g;
        // The drawing must come out the same as with the default format 3, although the page is
        // found in another way.
        AddSkeletonSprites(g, skeltest::kJson, 1);
        const int obj = g.Object("obj", {{EV_STEP, 0, [](VMAssembler& a) {
                                              Do(a, "draw_clear", {D(0)});
                                              Do(a, "draw_skeleton", {D(0), S("walk"), S(""), D(0), D(32), D(32), D(1), D(1), D(0), D(16777215), D(1)});
                                              Print(a, "dmg v1 body={0} arm={1}", {Pixel(30, 30), Pixel(48, 32)});
                                              Do(a, "game_end");
                                          }}});
        g.objects[static_cast<size_t>(obj)].sprite = 0;
        SmallRoom(g, obj);
        RunResult run = RunGame(g, dir, "dmg ", {"-noerrors"});
        ASSERT_FALSE(run.child.timedOut) << run.all;
        EXPECT_EQ(run.lines, (std::vector<std::string>{"dmg v1 body=255 arm=65280"})) << run.all;
    }
}

// Builds a skin from a list of names, one of which does not exist, sets it twice, returns to a
// named skin and finally passes an argument of the wrong type.
TEST_F(SkeletonRunner, SkinObjectsCombineNamedSkins)
{
    Game g;
    AddSkeletonSprites(g);
    const int obj = g.Object("obj", {{EV_CREATE, 0, [](VMAssembler& a) {
                                          // The array starts empty and gets the names in the order
                                          // given, which matters for the result: alt follows
                                          // default.
                                          Set(a, -1, "names", Result("array_create", {D(0)}));
                                          for (const char* n : {"default", "alt", "nope"}) Do(a, "array_push", {V(-1, "names"), S(n)});
                                          Set(a, -1, "k", Result("skeleton_skin_create", {S("outfit"), V(-1, "names")}));
                                          // Setting a skin by its object answers -1, setting it by
                                          // name answers 1, as the later line for the default skin
                                          // shows. The value is therefore no sign of failure here;
                                          // the names printed afterwards show whether the skin
                                          // took effect.
                                          Print(a, "sk set={0}", {Result("skeleton_skin_set", {V(-1, "k")})});
                                          Print(a, "sk again={0}", {Result("skeleton_skin_set", {V(-1, "k")})});
                                          // Both skins hold an arm under the name green, and the
                                          // mesh of the later one, alt, wins. The body's red
                                          // region is kept, so the new skin carries the
                                          // attachments of both.
                                          Print(a, "sk skin={0} arm={1} body={2}", {Result("skeleton_skin_get", {}), Result("skeleton_attachment_get", {S("arm")}),
                                                                                     Result("skeleton_attachment_get", {S("body")})});
                                          Print(a, "sk name={0}", {Result("skeleton_skin_set", {S("default")})});
                                          Print(a, "sk back={0} arm={1}", {Result("skeleton_skin_get", {}), Result("skeleton_attachment_get", {S("arm")})});
                                          // The second argument is a number where an array is
                                          // expected, which must be reported by name.
                                          Do(a, "skeleton_skin_create", {S("bad"), D(3)});
                                          Print(a, "sk after error");
                                          Do(a, "game_end");
                                      }}});
    g.objects[static_cast<size_t>(obj)].sprite = 0;
    SmallRoom(g, obj);
    RunResult run = RunGame(g, dir, "sk ", {"-noerrors"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    const std::vector<std::string> want = {"sk set=-1", "sk again=-1", "sk skin=outfit arm=greenmesh body=red", "sk name=1", "sk back=default arm=green"};
    ASSERT_GE(run.lines.size(), want.size()) << run.all;
    // Only the lines printed before the wrong call are compared. Whether the script carries on
    // after the error is left open, so the output may be longer than the expected list.
    EXPECT_EQ(std::vector<std::string>(run.lines.begin(), run.lines.begin() + static_cast<std::ptrdiff_t>(want.size())), want) << run.all;
    // The unknown name is reported but does not prevent the skin from being made from the other
    // two.
    EXPECT_NE(run.all.find("Skin nope not found in skeleton"), std::string::npos) << run.all;
    EXPECT_NE(run.all.find("skeleton_skin_create argument 2 incorrect type"), std::string::npos) << run.all;
}

// Guards the lifetime of the skeleton during a pose: when the handler returns, the code that fired
// the event must not go on using the data the script has dropped.
TEST_F(SkeletonRunner, EventScriptsMayDropTheSkeletonTheyRunIn)
{
    // The event handler changes the instance's sprite and deletes the skeletal sprite while the
    // pose that fired it is still running.
    Game g;
    AddSkeletonSprites(g);
    const int obj = g.Object("obj", {{EV_OTHER, 59, [](VMAssembler& a) {
                                          // Switching to the bitmap sprite takes the skeleton away
                                          // from the instance in the middle of its own update,
                                          // which the empty animation name in the next line
                                          // confirms.
                                          Set(a, -1, "sprite_index", D(1));
                                          Print(a, "re anim={0}", {Result("skeleton_animation_get", {})});
                                          // Removes the skeletal sprite itself after the instance
                                          // has let go of it, so that neither the instance's state
                                          // nor the shared data is left for the running pose.
                                          Do(a, "sprite_delete", {D(0)});
                                          Print(a, "re exists={0}", {Result("sprite_exists", {D(0)})});
                                          Do(a, "game_end");
                                      }}});
    g.objects[static_cast<size_t>(obj)].sprite = 0;
    SmallRoom(g, obj);
    RunResult run = RunGame(g, dir, "re ", {"-noerrors"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    // The game runs as a child process, so a use of freed data that crashes it appears here as a
    // signal.
    EXPECT_EQ(run.child.signal, 0) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"re anim=", "re exists=0"})) << run.all;
}

TEST_F(SkeletonRunner, ConstraintsMoveTheBonesTheyHold)
{
    // A target bone above the skeleton's position, and a transform constraint that puts the arm
    // (and so its green square) on it instead of 16 to the right of the body.
    std::string json = skeltest::kJson;
    // Has to match the fixture's text character for character, as the new bone is inserted by text
    // replacement. The asserts stop the test if the fixture was reworded.
    const std::string bone = R"({"name": "arm", "parent": "body", "x": 16})";
    const std::string slots = R"( "slots": [)";
    ASSERT_NE(json.find(bone), std::string::npos);
    ASSERT_NE(json.find(slots), std::string::npos);
    // The new bone is added behind the arm, in the same array. Its y of 16 points up in the
    // skeleton, so it appears at (32, 16) on the screen.
    json.replace(json.find(bone), bone.size(), bone + R"(, {"name": "above", "parent": "root", "y": 16})");
    // The constraint goes in as a section of its own in front of the slots. Rotation, scale and
    // shear are mixed with 0, so the arm takes over only the position of the target.
    json.replace(json.find(slots), slots.size(),
                 R"( "transform": [{"name": "pin", "bones": ["arm"], "target": "above", "mixRotate": 0, "mixScaleX": 0, "mixShearY": 0}],)"
                 "\n" + slots);
    Game g;
    AddSkeletonSprites(g, json);
    const int obj = g.Object("obj", {{EV_STEP, 0, [](VMAssembler& a) {
                                          Do(a, "draw_clear", {D(0)});
                                          Do(a, "draw_skeleton", {D(0), S("walk"), S(""), D(0), D(32), D(32), D(1), D(1), D(0), D(16777215), D(1)});
                                          // The arm should have left its usual place at (48, 32)
                                          // and be found at (32, 16), while the body, which no
                                          // constraint holds, stays where it was.
                                          Print(a, "cn body={0} right={1} above={2}", {Pixel(30, 30), Pixel(48, 32), Pixel(32, 16)});
                                          Do(a, "game_end");
                                      }}});
    g.objects[static_cast<size_t>(obj)].sprite = 0;
    SmallRoom(g, obj);
    RunResult run = RunGame(g, dir, "cn ", {"-noerrors"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"cn body=255 right=0 above=65280"})) << run.all;
    // Output with this text would mean that the skeleton loaded but the constraint was left out.
    EXPECT_EQ(run.all.find("not applied"), std::string::npos) << run.all;
}

// A bone's current state reports the rotation its world transform was made with as
// "appliedAngle": the animated "angle" unless a constraint turned the bone.
TEST_F(SkeletonRunner, BoneStatesReportTheRotationConstraintsApplied)
{
    // Each row puts a different constraint on the body. The aim at a bone straight above turns it
    // to 90 degrees; the transform constraint with all mixes but rotation at 0 copies the target's
    // 30 degrees; with no constraint the applied angle equals the animated one.
    const struct {
        const char* constraint;
        const char* want;
    } cases[] = {
        {R"("ik": [{"name": "aim", "bones": ["body"], "target": "above"}],)", "ap angle=0 applied=90"},
        {R"("transform": [{"name": "pin", "bones": ["body"], "target": "above", "mixX": 0, "mixY": 0, "mixScaleX": 0, "mixShearY": 0}],)",
         "ap angle=0 applied=30"},
        {"", "ap angle=0 applied=0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.constraint);
        // A bone 16 above the skeleton's position, turned by 30 degrees.
        std::string json = skeltest::kJson;
        const std::string bone = R"({"name": "arm", "parent": "body", "x": 16})";
        const std::string slots = R"( "slots": [)";
        ASSERT_NE(json.find(bone), std::string::npos);
        json.replace(json.find(bone), bone.size(), bone + R"(, {"name": "above", "parent": "root", "y": 16, "rotation": 30})");
        // The empty constraint of the last row only adds a space and a line break, which JSON
        // ignores, so all three games go through the same steps.
        json.replace(json.find(slots), slots.size(), std::string(" ") + c.constraint + "\n" + slots);
        Game g;
        AddSkeletonSprites(g, json);
        // Walk turns the body as it plays. Holding it at frame 0 keeps the animated angle at 0, so
        // any other applied angle comes from the constraint.
        const int obj = g.Object("obj", {{EV_CREATE, 0, [](VMAssembler& a) { Set(a, -1, "image_speed", D(0)); }},
                                         {EV_STEP, 0, [](VMAssembler& a) {
                                              Set(a, -1, "m", Result("ds_map_create", {}));
                                              // Poses the skeleton first, constraints included;
                                              // the bone state read afterwards reports the result
                                              // of that pose.
                                              Do(a, "draw_self", {});
                                              Do(a, "skeleton_bone_state_get", {S("body"), V(-1, "m")});
                                              const auto field = [](const char* key) {
                                                  // The angles come out of floating-point
                                                  // trigonometry, so they are rounded before they are
                                                  // printed and compared as text.
                                                  return Result("round", {Result("ds_map_find_value", {V(-1, "m"), S(key)})});
                                              };
                                              Print(a, "ap angle={0} applied={1}", {field("angle"), field("appliedAngle")});
                                              Do(a, "game_end");
                                          }}});
        g.objects[static_cast<size_t>(obj)].sprite = 0;
        SmallRoom(g, obj);
        RunResult run = RunGame(g, dir, "ap ", {"-noerrors"});
        ASSERT_FALSE(run.child.timedOut) << run.all;
        EXPECT_EQ(run.lines, (std::vector<std::string>{c.want})) << run.all;
    }
}

// Follows the animation and the skin through instance_copy and through a room change, using
// settings that differ from the defaults walk and default so that a lost state is visible.
TEST_F(SkeletonRunner, CopiesOfAnInstanceKeepItsSkeletonState)
{
    // A persistent instance sets its animation and skin and copies itself (instance_copy); the copy
    // and the instance carried into the next room keep that state.
    Game g;
    AddSkeletonSprites(g);
    const int obj = g.Object("obj",
                             {{EV_CREATE, 0,
                               [](VMAssembler& a) {
                                   const int skip = a.Label();
                                   // The global made marks that the set-up has been done. The
                                   // comparison with 0 lets the block run only while it does not
                                   // exist, so a further Create event would neither set the state
                                   // again nor make more copies.
                                   Call(a, "variable_global_exists", {S("made")});
                                   a.PushD(0).Set(3, VMT_DOUBLE, VMT_VAR).Bf(skip);
                                   Set(a, -5, "made", D(1));
                                   Do(a, "skeleton_animation_set", {S("jump")});
                                   Do(a, "skeleton_skin_set", {S("alt")});
                                   // Comes after the animation and the skin are set, because the
                                   // copy has to take over a state that is no longer the default.
                                   Do(a, "instance_copy", {D(0)});
                                   a.Bind(skip);
                               }},
                              {EV_STEP, 0,
                               [](VMAssembler& a) {
                                   // Every instance of the object prints its own line in each
                                   // step, so the number of equal lines tells how many instances
                                   // hold the state.
                                   Print(a, "cp room={0} anim={1} skin={2}",
                                         {V(-1, "room"), Result("skeleton_animation_get", {}), Result("skeleton_skin_get", {})});
                               }},
                              {EV_STEP, 2, [](VMAssembler& a) {
                                   const int next = a.Label(), done = a.Label();
                                   // In the first room this goes on to room 1, in any other it
                                   // ends the game. It sits in the End Step event, which comes
                                   // after the Step events of all instances, so both have printed
                                   // before the room is left.
                                   a.PushV(-1, "room").PushD(0).Set(3, VMT_DOUBLE, VMT_VAR).Bf(next);
                                   Do(a, "room_goto", {D(1)});
                                   a.B(done);
                                   a.Bind(next);
                                   Do(a, "game_end");
                                   a.Bind(done);
                               }}},
                             -1, true);
    g.objects[static_cast<size_t>(obj)].sprite = 0;
    SmallRoom(g, obj);
    // Room 1 has no instances of its own. Whatever prints there must have been carried over from
    // the first room.
    g.rooms.push_back(datafile::RoomSpec{});
    g.rooms[1].width = g.rooms[1].height = 64;
    RunResult run = RunGame(g, dir, "cp ", {"-noerrors"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    // The copy shows the state in the first room; the original, carried into the next room as a
    // copy of itself, shows it there.
    const auto count = [&](const std::string& line) { return std::count(run.lines.begin(), run.lines.end(), line); };
    EXPECT_EQ(count("cp room=0 anim=jump skin=alt"), 2) << run.all;
    EXPECT_GE(count("cp room=1 anim=jump skin=alt"), 1) << run.all;
    // The lines with the right state must add up to all the lines, so a single instance with a
    // lost animation or skin makes this fail.
    EXPECT_EQ(count("cp room=0 anim=jump skin=alt") + count("cp room=1 anim=jump skin=alt"), static_cast<long>(run.lines.size()))
        << run.all;
}

// A skeletal sprite's image_number is its animation's length in frames, and image_index follows
// a mixed change of animation to the new length: 10 of walk's 30 frames become 15 of jump's 45.
TEST_F(SkeletonRunner, ImageIndexAndNumberFollowTheAnimationsLength)
{
    Game g;
    AddSkeletonSprites(g);
    const int obj = g.Object("obj_hero", {{EV_CREATE, 0, [](VMAssembler& a) {
        // Read before anything is changed: walk runs for 1 second at 30 frames a second, which
        // makes 30.
        Print(a, "img walk number={0} index={1}", {V(-1, "image_number"), V(-1, "image_index")});
        // Stops the animation, so that the index changes only through the assignment below and the
        // change of animation.
        Set(a, -1, "image_speed", D(0));
        Set(a, -1, "image_index", D(10));
        // The mix must be declared before the animation is changed, since it describes how a
        // change from walk to jump is to be made.
        Do(a, "skeleton_animation_mix", {S("walk"), S("jump"), D(0.2)});
        Do(a, "skeleton_animation_set", {S("jump")});
        // A third of the way through walk becomes a third of the way through jump: 10 / 30 x 45 =
        // 15.
        Print(a, "img jump number={0} index={1}", {V(-1, "image_number"), V(-1, "image_index")});
        Do(a, "game_end");
    }}});
    g.objects[obj].sprite = 0;
    SmallRoom(g, obj);
    RunResult run = RunGame(g, dir, "img ", {"-headless"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    const std::vector<std::string> expected = {"img walk number=30 index=0", "img jump number=45 index=15"};
    EXPECT_EQ(run.lines, expected) << run.all;
}

// A sprite layer element of a skeletal sprite animates through the frames of the skeleton's default
// animation (walk: 30) and wraps at its end, as an element of a bitmap sprite wraps at the sprite's
// frames.
TEST_F(SkeletonRunner, LayerSpriteElementsWrapAtTheDefaultAnimationsLength)
{
    Game g;
    AddSkeletonSprites(g);
    const int obj = g.Object("obj_stage", {{EV_CREATE, 0, [](VMAssembler& a) {
                                                // The elements are put on a layer created by the
                                                // script, so they are independent of the instance,
                                                // which has no sprite in this game.
                                                Set(a, -1, "lay", Result("layer_create", {D(0)}));
                                                Set(a, -1, "hero", Result("layer_sprite_create", {V(-1, "lay"), D(0), D(0), D(0)}));
                                                Set(a, -1, "gem", Result("layer_sprite_create", {V(-1, "lay"), D(0), D(0), D(1)}));
                                                // Each frame advances an element by 6 / the game speed: across
                                                // the end for any speed from 3 to 120.
                                                Do(a, "layer_sprite_index", {V(-1, "hero"), D(29.95)});
                                                Do(a, "layer_sprite_speed", {V(-1, "hero"), D(6)});
                                                // The bitmap sprite has one frame, so its element
                                                // wraps at 1: with the same step 0.95 becomes 1.05
                                                // and then 0.05. Without the wrap it would print 1.
                                                Do(a, "layer_sprite_index", {V(-1, "gem"), D(0.95)});
                                                Do(a, "layer_sprite_speed", {V(-1, "gem"), D(6)});
                                            }},
                                            {EV_STEP, 0, [](VMAssembler& a) {
                                                Print(a, "wrap hero={0} gem={1}",
                                                      {Result("floor", {Result("layer_sprite_get_index", {V(-1, "hero")})}),
                                                       Result("floor", {Result("layer_sprite_get_index", {V(-1, "gem")})})});
                                                Do(a, "game_end");
                                            }}});
    SmallRoom(g, obj);
    RunResult run = RunGame(g, dir, "wrap ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.lines, std::vector<std::string>{"wrap hero=0 gem=0"}) << run.all;
}

// The frame-numbering built-ins count frames at the game speed in files of major version 2 and
// later; older files count them at the current room's speed, which room_speed changes.
TEST_F(SkeletonRunner, OlderFilesNumberAnimationFramesAtTheRoomSpeed)
{
    Game g;
    // Must stand before AddSkeletonSprites, which copies the version for the sprite chunk. In the
    // other order the header and the sprites would follow different versions.
    g.header.major = 1;
    AddSkeletonSprites(g);
    const int obj = g.Object("obj_hero", {{EV_CREATE, 0, [](VMAssembler& a) {
        // Prints the length of jump and the frame of walk's step key. The second built-in returns
        // an array, from which the first entry is taken.
        const auto report = [&](const char* at) {
            Print(a, std::string("rs ") + at + " jump={0} step={1}",
                  {Result("skeleton_animation_get_frames", {S("jump")}),
                   Result("array_get", {Result("skeleton_animation_get_event_frames", {S("walk"), S("step")}), D(0)})});
        };
        report("60");
        // Both reports are made in the same event, so the second one shows that the new room speed
        // counts at once and not from the next step on.
        Set(a, -1, "room_speed", D(20));
        report("20");
        Do(a, "game_end");
    }}});
    g.objects[obj].sprite = 0;
    SmallRoom(g, obj);
    // Set after SmallRoom, since that call replaces the room.
    g.rooms[0].speed = 60;
    RunResult run = RunGame(g, dir, "rs ", {"-headless"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    // jump lasts 1.5 s; walk's step event is at 0.5 s.
    const std::vector<std::string> expected = {"rs 60 jump=90 step=30", "rs 20 jump=30 step=10"};
    EXPECT_EQ(run.lines, expected) << run.all;
}

}  // namespace

// draw_skeleton of the caller's own sprite draws with the caller's skeleton: an empty animation
// name shows the first animation and an empty skin name the default skin, a name that is already
// current changes nothing, and another sprite's drawing leaves the caller alone.
TEST_F(SkeletonRunner, DrawSkeletonNamesTheCallersAnimationAndSkin)
{
    Game g;
    AddSkeletonSprites(g);
    // Draws sprite 0, the caller's own, with only the names varying. Frame, place, scale and
    // colour are constant, as this test looks at the skeleton's state and not at pixels.
    const auto draw = [](VMAssembler& a, const char* anim, const char* skin) {
        Do(a, "draw_skeleton", {D(0), S(anim), S(skin), D(0), D(32), D(32), D(1), D(1), D(0), D(16777215), D(1)});
    };
    // Reports what the caller's skeleton holds after a draw, which is how the effect of the
    // drawing on the instance becomes visible.
    const auto show = [](VMAssembler& a, const std::string& label) {
        Print(a, "ds " + label + " anim={0} skin={1}", {Result("skeleton_animation_get", {}), Result("skeleton_skin_get", {})});
    };
    const int obj = g.Object("obj", {{EV_CREATE, 0, [&](VMAssembler& a) {
                                          Do(a, "game_set_speed", {D(30), D(0)});
                                          // Starts from the second animation and the second skin.
                                          // The names that an empty string stands for are walk and
                                          // default, so a switch to either can be told from no
                                          // change.
                                          Do(a, "skeleton_animation_set", {S("jump")});
                                          Do(a, "skeleton_skin_set", {S("alt")});
                                          draw(a, "jump", "alt");
                                          show(a, "same");
                                          // The empty name makes walk the current animation and
                                          // the change outlasts the draw; the skin was named and
                                          // stays alt.
                                          draw(a, "", "alt");
                                          show(a, "no_animation");
                                          // The draw before has left walk behind, so jump is set
                                          // again. The next draw then differs from the starting
                                          // state in its skin alone.
                                          Do(a, "skeleton_animation_set", {S("jump")});
                                          draw(a, "jump", "");
                                          show(a, "no_skin");
                                          Do(a, "skeleton_skin_set", {S("alt")});
                                          // Sprite 1 is the bitmap, so the empty names must not be
                                          // applied to the caller's skeleton, which was put back
                                          // to jump and alt.
                                          Do(a, "draw_skeleton", {D(1), S(""), S(""), D(0), D(32), D(32), D(1), D(1), D(0), D(16777215), D(1)});
                                          show(a, "other_sprite");
                                          Do(a, "game_end");
                                      }}});
    g.objects[static_cast<size_t>(obj)].sprite = 0;
    SmallRoom(g, obj);
    RunResult run = RunGame(g, dir, "ds ", {"-noerrors"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"ds same anim=jump skin=alt", "ds no_animation anim=walk skin=alt",
                                                   "ds no_skin anim=jump skin=default", "ds other_sprite anim=jump skin=alt"}))
        << run.all;
}

// draw_skeleton_instance draws a copy of another instance's skeleton: an empty animation name
// names no animation, so the copy keeps the source's (jump turns the body and puts the arm above
// the position, where walk's first frame has it to the right). A call with the registered four
// arguments reads the others as undefined, which the accessors report as their runtime error.
TEST_F(SkeletonRunner, DrawSkeletonInstanceKeepsTheSourcesAnimationForAnEmptyName)
{
    Game g;
    AddSkeletonSprites(g);
    const int obj = g.Object("obj", {{EV_CREATE, 0, [](VMAssembler& a) {
                                          // Holds the instance at the first frame of jump, the
                                          // pose whose arm points up; a moving animation would
                                          // shift the pixels being tested.
                                          Set(a, -1, "image_speed", D(0));
                                          Do(a, "skeleton_animation_set", {S("jump")});
                                      }},
                                     {EV_STEP, 0, [](VMAssembler& a) {
                                          // The empty name comes first and must show jump. The
                                          // second pass with walk is the control: it shows that a
                                          // given name does change the copy, and so that the first
                                          // result is not just how every call draws.
                                          for (const char* anim : {"", "walk"}) {
                                              Do(a, "draw_clear", {D(0)});
                                              // The id is that of the instance SmallRoom places,
                                              // so the instance draws a copy of its own skeleton.
                                              Do(a, "draw_skeleton_instance",
                                                 {D(100001), S(anim), S(""), D(0), D(32), D(32), D(1), D(1), D(0), D(16777215), D(1)});
                                              Print(a, std::string("di anim=") + anim + " right={0} above={1}", {Pixel(48, 32), Pixel(32, 16)});
                                          }
                                          // Leaves out everything from the position on. The call
                                          // must get as far as reading those arguments, where the
                                          // missing ones are reported as undefined.
                                          Do(a, "draw_skeleton_instance", {D(100001), S("walk"), S(""), D(0)});
                                          Do(a, "game_end");
                                      }}});
    g.objects[static_cast<size_t>(obj)].sprite = 0;
    SmallRoom(g, obj);
    RunResult run = RunGame(g, dir, "di ", {"-noerrors"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"di anim= right=0 above=65280", "di anim=walk right=65280 above=0"})) << run.all;
    EXPECT_NE(run.all.find("incorrect type (undefined) expecting a Number"), std::string::npos) << run.all;
    // A check on the number of arguments must not step in first, as the error has to come from
    // reading them.
    EXPECT_EQ(run.all.find("expects 11 arguments"), std::string::npos) << run.all;
}

// An animation event met while an Other event 59 runs (the script draws the skeleton again with
// temporary state, through draw_skeleton and draw_skeleton_time) reaches the instance being drawn
// too; after each event event_data is -1 again, the outer event's map included.
TEST_F(SkeletonRunner, NestedAnimationEventsLeaveEventDataAtMinusOne)
{
    Game g;
    AddSkeletonSprites(g);
    const int obj = g.Object("obj", {{EV_OTHER, 59, [](VMAssembler& a) {
                                          // One handler serves both levels. The global depth does
                                          // not exist when the first event arrives, which takes
                                          // the outer branch and creates it; every event fired
                                          // from within that branch finds it and goes to inner.
                                          const int inner = a.Label(), done = a.Label();
                                          Call(a, "variable_global_exists", {S("depth")});
                                          a.PushD(0).Set(3, VMT_DOUBLE, VMT_VAR).Bf(inner);
                                          Set(a, -5, "depth", D(1));
                                          // The second argument of ds_exists asks for a map, so
                                          // this confirms that the outer event has its data before
                                          // any nested one runs.
                                          Print(a, "ne outer map={0}", {Result("ds_exists", {V(-1, "event_data"), D(1)})});
                                          // Takes the skeletal sprite away from the instance, so
                                          // the calls below cannot use its own skeleton and have
                                          // to work with a temporary one.
                                          Set(a, -1, "sprite_index", D(1));
                                          // Frame 50 lies beyond walk's key at frame 15, so posing
                                          // the temporary skeleton there passes the key and fires
                                          // the event again while the outer handler is still
                                          // running.
                                          Do(a, "draw_skeleton", {D(0), S("walk"), S(""), D(50), D(32), D(32), D(1), D(1), D(0), D(16777215), D(1)});
                                          Print(a, "ne after draw={0}", {V(-1, "event_data")});
                                          // The same check by the other route: 0.6 seconds is past
                                          // the key at 0.5. The call follows an event that has
                                          // already reset event_data, so the nested event must
                                          // bring its own map.
                                          Do(a, "draw_skeleton_time", {D(0), S("walk"), S(""), D(0.6), D(32), D(32), D(1), D(1), D(0), D(16777215), D(1)});
                                          Print(a, "ne after time={0}", {V(-1, "event_data")});
                                          // Gives the instance its skeletal sprite back before the
                                          // handler returns to the pose that called it.
                                          Set(a, -1, "sprite_index", D(0));
                                          Do(a, "game_end");
                                          a.B(done);
                                          a.Bind(inner);
                                          // Reading the name through event_data shows that the
                                          // nested event has a valid map of its own.
                                          Print(a, "ne inner name={0}", {Result("ds_map_find_value", {V(-1, "event_data"), S("name")})});
                                          a.Bind(done);
                                      }}});
    g.objects[static_cast<size_t>(obj)].sprite = 0;
    SmallRoom(g, obj);
    RunResult run = RunGame(g, dir, "ne ", {"-noerrors"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    // The inner lines stand between the outer ones, which shows that the nested events run inside
    // the drawing calls and are not put off until the outer handler has finished.
    EXPECT_EQ(run.lines, (std::vector<std::string>{"ne outer map=1", "ne inner name=step", "ne after draw=-1", "ne inner name=step",
                                                   "ne after time=-1"}))
        << run.all;
}

// A custom attachment cut from a frame entry of no width is made all the same (it covers nothing):
// skeleton_attachment_exists finds it, and a slot shows it, drawing nothing there.
TEST_F(SkeletonRunner, AttachmentsFromAFrameOfNoWidthAreMade)
{
    Game g;
    // The last argument adds the sprite whose only frame has width 0; the values before it are the
    // defaults.
    AddSkeletonSprites(g, skeltest::kJson, 3, -1, false, 1, true);
    const int obj = g.Object("obj", {{EV_CREATE, 0, [](VMAssembler& a) {
                                          Print(a, "zw create={0}",
                                                {Result("skeleton_attachment_create", {S("flat"), D(2), D(0), D(0), D(0), D(1), D(1), D(0)})});
                                          Print(a, "zw exists={0}", {Result("skeleton_attachment_exists", {S("flat")})});
                                          // Puts the flat attachment in place of the green arm, so
                                          // the drawing afterwards can tell an empty attachment
                                          // from one that was refused, which would have left the
                                          // arm green.
                                          Do(a, "skeleton_attachment_set", {S("arm"), S("flat")});
                                          Print(a, "zw arm={0}", {Result("skeleton_attachment_get", {S("arm")})});
                                          Do(a, "draw_clear", {D(0)});
                                          Do(a, "draw_self", {});
                                          // The red body shows that the skeleton was drawn at all;
                                          // the 0 at the arm's place then means that the flat
                                          // attachment covers no pixel.
                                          Print(a, "zw drawn body={0} arm={1}", {Pixel(30, 30), Pixel(48, 32)});
                                          Do(a, "game_end");
                                      }}});
    g.objects[static_cast<size_t>(obj)].sprite = 0;
    SmallRoom(g, obj);
    RunResult run = RunGame(g, dir, "zw ", {"-noerrors"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"zw create=1", "zw exists=1", "zw arm=flat", "zw drawn body=255 arm=0"})) << run.all;
}
