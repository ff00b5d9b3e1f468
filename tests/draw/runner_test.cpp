// The drawing built-ins where a game meets them: the runner on a data file whose events set the
// draw state, draw shapes and primitives on the real device (Mesa's software rasterizer) and read
// the pixels back with draw_getpixel.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Host/Image/Host_Image.h"
#include "tests/support/DataFileWriter_Assets.h"
#include "tests/support/ImageEncode.h"
#include "tests/support/RunnerGame.h"
#include "tests/support/SpriteSceneGame.h"

using namespace rungame;

namespace {

bool ReadFileBytes(const std::string& path, std::vector<uint8_t>& out)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    int ch;
    while ((ch = std::fgetc(f)) != EOF) out.push_back(static_cast<uint8_t>(ch));
    std::fclose(f);
    return true;
}

class RunnerDraw : public RunnerTestBase {
protected:
    RunnerDraw() : RunnerTestBase("zk_draw_runner_") {}
};

constexpr int kStep = 0;

TEST_F(RunnerDraw, DrawStateAndColourMathsReachScripts)
{
    Game g;
    g.Object("obj", {{EV_CREATE, 0, [](VMAssembler& a) {
                         // A game of major version 2 starts from the reset colour (white).
                         Print(a, "draw colour={0}", {Result("draw_get_colour", {})});
                         Do(a, "draw_set_alpha", {D(0.5)});
                         Print(a, "draw alpha={0}", {Result("draw_get_alpha", {})});
                         Print(a, "draw rgb={0} merge={1} hue={2}",
                               {Result("make_colour_rgb", {D(256), D(0), D(0)}), Result("merge_colour", {D(0), D(16777215), D(0.5)}),
                                Result("colour_get_hue", {D(65280)})});
                         Do(a, "draw_set_circle_precision", {D(30)});
                         Print(a, "draw precision={0}", {Result("draw_get_circle_precision", {})});
                         Do(a, "draw_set_halign", {D(5)});
                         Print(a, "draw halign={0}", {Result("draw_get_halign", {})});
                     }}});
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "draw ", {"-headless"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"draw colour=16777215", "draw alpha=0.50", "draw rgb=256 merge=8421504 hue=85",
                                                   "draw precision=28", "draw halign=0"}))
        << run.all;
}

// The display and window settings a game reads back: the timing method answers 1 until a method
// is set and keeps its value for anything but 0 and 1; the sleep margin starts lowered to the
// scheduler's 1-millisecond period; an empty caption clears the title; the colour drops its alpha;
// an unknown cursor is kept; the do-nothing names of other platforms answer 0 or nothing.
TEST_F(RunnerDraw, DisplayAndWindowSettingsReadBack)
{
    Game g;
    g.Object("obj", {{EV_CREATE, 0, [](VMAssembler& a) {
                         Print(a, "win start method={0} margin={1} visible={2} orientation={3}",
                               {Result("display_get_timing_method", {}), Result("display_get_sleep_margin", {}),
                                Result("window_get_visible", {}), Result("display_get_orientation", {})});
                         Do(a, "display_set_timing_method", {D(2)});
                         Print(a, "win ignored method={0}", {Result("display_get_timing_method", {})});
                         Do(a, "display_set_timing_method", {D(0)});
                         Do(a, "display_set_timing_method", {D(2)});
                         Do(a, "display_set_sleep_margin", {D(3)});
                         Do(a, "window_set_caption", {S("Named")});
                         Do(a, "window_set_caption", {S("")});
                         Do(a, "window_set_colour", {D(255)});
                         Do(a, "window_set_cursor", {D(-99)});
                         Print(a, "win set method={0} margin={1} caption=[{2}] colour={3} cursor={4}",
                               {Result("display_get_timing_method", {}), Result("display_get_sleep_margin", {}),
                                Result("window_get_caption", {}), Result("window_get_colour", {}), Result("window_get_cursor", {})});
                         Do(a, "window_set_color", {D(-1)});
                         Print(a, "win colour={0} stubs {1} {2} {3}",
                               {Result("window_get_color", {}), Result("window_set_visible", {D(0)}), Result("window_get_showicons", {}),
                                Result("achievement_login", {})});
                     }}});
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "win ", {"-headless"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"win start method=1 margin=1 visible=1 orientation=0", "win ignored method=1",
                                                   "win set method=0 margin=3 caption=[] colour=255 cursor=-99",
                                                   "win colour=16777215 stubs undefined 0 0"}))
        << run.all;
}

// A second pass of the runner (-exit) begins with the start circle precision and its unit-circle
// tables, whatever the first game set: a circle of the second game has 24 segments.
TEST_F(RunnerDraw, SecondPassStartsFromTheStartCirclePrecision)
{
    Game g;
    g.header.windowWidth = 64;
    g.header.windowHeight = 64;
    g.Object("obj", {{EV_STEP, kStep, [](VMAssembler& a) {
                         Print(a, "draw pass precision={0}", {Result("draw_get_circle_precision", {})});
                         Do(a, "draw_clear", {D(0)});
                         Do(a, "draw_set_colour", {D(0xFFFFFF)});
                         Do(a, "draw_circle", {D(32), D(32), D(30), D(0)});
                         // Just inside a 24-sided circle of radius 30 at 15 degrees (a 4-sided one
                         // leaves this point out).
                         Print(a, "draw pass pixel={0}", {Result("draw_getpixel", {D(32 + 27.5 * 0.9659), D(32 + 27.5 * 0.2588)})});
                         Do(a, "draw_set_circle_precision", {D(4)});
                         Do(a, "game_end");
                     }}});
    datafile::RoomSpec r;
    r.width = r.height = 64;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "draw pass ", {"-exit", dir + "/game.win"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    const std::vector<std::string> pass = {"draw pass precision=24", "draw pass pixel=16777215"};
    EXPECT_EQ(run.lines, (std::vector<std::string>{pass[0], pass[1], pass[0], pass[1]})) << run.all;
}

TEST_F(RunnerDraw, ShapesAndPrimitivesLandOnThePixelsTheyCover)
{
    Game g;
    g.header.windowWidth = 64;
    g.header.windowHeight = 64;
    g.Object("obj", {{EV_STEP, kStep, [](VMAssembler& a) {
                         Do(a, "draw_clear", {D(0)});
                         Do(a, "draw_set_colour", {D(0x0000FF)});
                         Do(a, "draw_rectangle", {D(10), D(10), D(20), D(20), D(0)});
                         Do(a, "draw_set_colour", {D(0x00FF00)});
                         Do(a, "draw_circle", {D(45), D(15), D(6), D(0)});
                         Do(a, "draw_set_colour", {D(0xFFFFFF)});
                         Do(a, "draw_line_width", {D(0), D(40), D(63), D(40), D(4)});
                         // A triangle list of three blue vertices.
                         Do(a, "draw_primitive_begin", {D(4)});
                         Do(a, "draw_vertex_colour", {D(30), D(50), D(0xFF0000), D(1)});
                         Do(a, "draw_vertex_colour", {D(60), D(50), D(0xFF0000), D(1)});
                         Do(a, "draw_vertex_colour", {D(45), D(63), D(0xFF0000), D(1)});
                         Do(a, "draw_primitive_end", {});
                         Print(a, "pixel rect={0} edge={1} beyond={2} outside={3}",
                               {Result("draw_getpixel", {D(15), D(15)}), Result("draw_getpixel", {D(20), D(20)}),
                                Result("draw_getpixel", {D(21), D(21)}), Result("draw_getpixel", {D(9), D(15)})});
                         Print(a, "pixel circle={0} line={1} prim={2} ext={3}",
                               {Result("draw_getpixel", {D(46), D(16)}), Result("draw_getpixel", {D(30), D(41)}),
                                Result("draw_getpixel", {D(45), D(55)}), Result("draw_getpixel_ext", {D(15), D(15)})});
                         // A part whose left edge lies outside the window keeps only what is inside.
                         Do(a, "screen_save_part", {S("part.png"), D(-5), D(12), D(20), D(4)});
                         Do(a, "screen_save", {S("whole.png")});
                         Do(a, "game_end", {});
                     }}});
    datafile::RoomSpec r;
    r.width = 64;
    r.height = 64;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "pixel ", {"-noerrors"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    ASSERT_EQ(run.lines.size(), 2u) << run.all;
    // draw_rectangle(10, 10, 20, 20) spans 10 to 21.01: pixels 10 to 20 inclusive. draw_getpixel
    // drops the alpha, the _ext form keeps it (opaque: 0xFF0000FF).
    EXPECT_EQ(run.lines[0], "pixel rect=255 edge=255 beyond=0 outside=0") << run.all;
    EXPECT_EQ(run.lines[1], "pixel circle=65280 line=16777215 prim=16711680 ext=4278190335") << run.all;

    struct Saved {
        const char* name;
        int width, height;
        int redX, blackX;  // a red and a black pixel on the first row
    } saved[] = {{"part.png", 15, 4, 12, 2}, {"whole.png", 64, 64, -1, 0}};
    for (const Saved& s : saved) {
        SCOPED_TRACE(s.name);
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(ReadFileBytes(dir + "/xdg/" + g.header.gameName + "/" + s.name, bytes));
        std::vector<uint8_t> rgba;
        int w = 0, h = 0;
        ASSERT_TRUE(HostImage_DecodePng(bytes.data(), bytes.size(), rgba, w, h));
        EXPECT_EQ(w, s.width);
        EXPECT_EQ(h, s.height);
        if (s.redX >= 0) {
            EXPECT_EQ(rgba[4 * s.redX + 0], 255);
        }
        EXPECT_EQ(rgba[4 * s.blackX + 0], 0);
        EXPECT_EQ(rgba[4 * s.blackX + 3], 255) << "saved opaque";
    }
}

// The sprite scene of the drawing benchmark runs its frames with the frame wait and vsync off
// and reports its rate once, as bench/sprites_compare.sh reads it.
TEST_F(RunnerDraw, SpriteSceneReportsItsFrameRate)
{
    const std::string game = dir + "/sprites.win";
    ASSERT_TRUE(WriteFileBytes(game, scenegame::BuildSpriteSceneGame(40, 3)));
    ChildResult r = RunChild(runner, {"-game", game, "-noerrors"},
                             {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", "XDG_DATA_HOME=" + dir + "/xdg"});
    ASSERT_FALSE(r.timedOut) << r.out << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    const size_t at = r.out.find("sprites_bench 40 fps ");
    ASSERT_NE(at, std::string::npos) << r.out << r.err;
    EXPECT_GT(std::atof(r.out.c_str() + at + 21), 0.0) << r.out;
    EXPECT_EQ(r.out.find("sprites_bench", at + 1), std::string::npos) << r.out;
}

// Writes the benchmark's sprite scenes (sprites_<N>.win and, with the other shape of Step code,
// sprites_local_<N>.win, for N = 0, 1, 1000 and 10000, timed over 300 frames) into the folder
// named by ZK_DRAW_BENCH_DIR; run by bench/sprites_compare.sh.
TEST(DrawBench, DISABLED_WriteSpriteScenes)
{
    const char* out = std::getenv("ZK_DRAW_BENCH_DIR");
    ASSERT_NE(out, nullptr);
    for (int balls : {0, 1, 1000, 10000}) {
        ASSERT_TRUE(WriteFileBytes(std::string(out) + "/sprites_" + std::to_string(balls) + ".win", scenegame::BuildSpriteSceneGame(balls, 300)));
        ASSERT_TRUE(WriteFileBytes(std::string(out) + "/sprites_local_" + std::to_string(balls) + ".win",
                                   scenegame::BuildSpriteSceneGame(balls, 300, scenegame::StepShape::kLocalTemporary)));
        ASSERT_TRUE(WriteFileBytes(std::string(out) + "/sprites_round_" + std::to_string(balls) + ".win",
                                   scenegame::BuildSpriteSceneGame(balls, 300, scenegame::StepShape::kSpeedVariables, true)));
    }
}

// draw_getpixel maps its room point through the view being drawn: with the application surface
// off each view draws straight into the window, so in the second view's Draw event a point of
// that view reads what was just drawn at its place in the second port.
TEST_F(RunnerDraw, GetPixelMapsThroughTheCurrentView)
{
    Game g;
    g.header.windowWidth = 64;
    g.header.windowHeight = 48;
    g.Object("obj", {{EV_CREATE, 0, [](VMAssembler& a) {
                          Do(a, "application_surface_enable", {D(0)});
                          Set(a, -1, "frames", D(0));
                      }},
                     {8, 0, [](VMAssembler& a) {
                          Do(a, "draw_set_colour", {D(0x00FF00)});
                          Do(a, "draw_rectangle", {D(64), D(0), D(72), D(8), D(0)});
                          Print(a, "pixel view={0} at={1} ext={2}",
                                {V(-1, "view_current"), Result("draw_getpixel", {D(66), D(4)}),
                                 Result("draw_getpixel_ext", {D(66), D(4)})});
                      }},
                     {8, 75, [](VMAssembler& a) {
                          a.PushV(-1, "frames").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-1, "frames");
                          const int more = a.Label();
                          a.PushV(-1, "frames").PushD(2).Set(3, VMT_DOUBLE, VMT_VAR).Bf(more);
                          Do(a, "game_end");
                          a.Bind(more);
                      }}});
    datafile::RoomSpec r;
    r.width = 128;
    r.height = 48;
    r.flags = 1;  // views enabled
    datafile::RoomViewSpec v0;
    v0.visible = true;
    v0.viewW = 32;
    v0.viewH = 48;
    v0.portW = 32;
    v0.portH = 48;
    datafile::RoomViewSpec v1 = v0;
    v1.viewX = 64;
    v1.portX = 32;
    r.views = {v0, v1};
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "pixel ", {"-noerrors"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    ASSERT_GE(run.lines.size(), 2u) << run.all;
    // View 0 maps (66, 4) outside the window; view 1 to (34, 4), inside its green rectangle.
    EXPECT_EQ(run.lines[0], "pixel view=0 at=0 ext=0") << run.all;
    EXPECT_EQ(run.lines[1], "pixel view=1 at=65280 ext=4278255360") << run.all;
}

// The frame is drawn into the frame target, which takes the display's anti-aliasing: after
// display_reset(4, false) a triangle drawn in the GUI pass (straight into the frame) has edge
// pixels that the samples cover in part, where a target of one sample has only whole ones.
TEST_F(RunnerDraw, TheFrameTargetTakesTheDisplaysAntialiasing)
{
    Game g;
    g.header.windowWidth = 64;
    g.header.windowHeight = 64;
    g.Object("obj", {{EV_CREATE, 0, [](VMAssembler& a) {
                          Do(a, "display_reset", {D(4), D(0)});
                          Set(a, -1, "frames", D(0));
                      }},
                     {8, 64, [](VMAssembler& a) {
                          a.PushV(-1, "frames").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-1, "frames");
                          const int later = a.Label();
                          a.PushV(-1, "frames").PushD(4).Set(3, VMT_DOUBLE, VMT_VAR).Bf(later);
                          Do(a, "draw_set_colour", {D(0xFFFFFF)});
                          Do(a, "draw_triangle", {D(0), D(0), D(64), D(0), D(0), D(64), D(0)});
                          std::vector<Push> row;
                          for (int x = 40; x < 48; ++x) row.push_back(Result("draw_getpixel", {D(x), D(20)}));
                          Print(a, "edge {0} {1} {2} {3} {4} {5} {6} {7}", row);
                          Do(a, "game_end");
                          a.Bind(later);
                      }}});
    datafile::RoomSpec r;
    r.width = 64;
    r.height = 64;
    r.backgroundColour = 0;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "edge ", {"-noerrors"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    ASSERT_EQ(run.lines.size(), 1u) << run.all;
    std::vector<int> reds;
    std::string rest = run.lines[0].substr(5);
    for (size_t at = 0; at < rest.size();) {
        const size_t end = rest.find(' ', at);
        reds.push_back(static_cast<int>(std::stoul(rest.substr(at, end - at)) & 0xFF));
        at = end == std::string::npos ? rest.size() : end + 1;
    }
    ASSERT_EQ(reds.size(), 8u) << run.lines[0];
    EXPECT_EQ(reds.front(), 255) << run.lines[0];
    EXPECT_EQ(reds.back(), 0) << run.lines[0];
    int partial = 0;
    for (int red : reds) partial += red > 0 && red < 255;
    EXPECT_GE(partial, 1) << "an edge pixel covered in part: " << run.lines[0];
}

// draw_sprite_tiled_ext with a negative x scale on a cropped frame: a 16 x 16 image whose stored
// pixels are the red columns 2..5 tiles mirrored in place, each quad running back from the
// stored pixels' edge, so the red lands on columns 14..17 of every 16 (0..1 at the left).
TEST_F(RunnerDraw, MirroredTilingOfACroppedFrameRunsBackFromItsStoredPixels)
{
    Game g;
    g.header.windowWidth = 64;
    g.header.windowHeight = 32;
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        auto labels = datafile::WritePageEntries(w, {{.srcW = 4, .srcH = 16, .dstX = 2, .dstW = 4, .dstH = 16, .boundW = 16, .boundH = 16}});
        std::vector<uint8_t> rgba(4 * 16 * 4);
        for (size_t i = 0; i < rgba.size(); i += 4) rgba[i] = rgba[i + 3] = 255;
        datafile::TextureSpec t;
        t.blob = imagefix::EncodePNG_RGBA(4, 16, rgba);
        datafile::ChunkWriter& txtr = w.Textures({t});
        txtr.Zeros((4 - txtr.Size() % 4) % 4);
        datafile::SpriteSpec sp;
        sp.name = "spr_cropped";
        sp.width = sp.height = 16;
        sp.bboxLeft = 2;
        sp.bboxRight = 5;
        sp.bboxBottom = 15;
        sp.frames = {labels[0]};
        datafile::ChunkWriter& sprt = datafile::WriteSprites(w, {sp});
        sprt.Zeros((4 - sprt.Size() % 4) % 4);
    });
    g.Object("probe", {{8, 0, [](VMAssembler& a) {
                            Do(a, "draw_sprite_tiled_ext", {D(0), D(0), D(0), D(0), D(-1), D(1), D(0xFFFFFF), D(1)});
                        }},
                       {8, 64, [](VMAssembler& a) {
                            Print(a, "T:columns {0} {1} {2} {3} {4}",
                                  {Result("draw_getpixel", {D(1), D(8)}), Result("draw_getpixel", {D(3), D(8)}),
                                   Result("draw_getpixel", {D(15), D(8)}), Result("draw_getpixel", {D(17), D(8)}),
                                   Result("draw_getpixel", {D(19), D(8)})});
                            Do(a, "game_end");
                        }}});
    datafile::RoomSpec r;
    r.width = 64;
    r.height = 32;
    r.backgroundColour = 0;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "T:", {"-noerrors"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"T:columns 255 0 255 255 0"})) << run.all;
}

// A snapshot rectangle whose far edge lies past the int32 range is outside the surface: the
// sprite made from it is reported and blank (drawn over green it leaves green), where a
// rectangle inside the surface takes the surface's blue, and the game runs on.
TEST_F(RunnerDraw, ASpriteFromARectangleNearTheInt32LimitIsBlank)
{
    const struct {
        double x, y;
    } cases[] = {{0, 0}, {2147483646, 0}, {0, 2147483645}};
    Game g;
    g.header.windowWidth = 16;
    g.header.windowHeight = 16;
    g.Object("obj", {{EV_CREATE, 0, [&cases](VMAssembler& a) {
                          Set(a, -1, "s", Result("surface_create", {D(4), D(4)}));
                          Do(a, "surface_set_target", {V(-1, "s")});
                          Do(a, "draw_clear", {D(0xFF0000)});
                          Do(a, "surface_reset_target");
                          Set(a, -1, "t", Result("surface_create", {D(4), D(4)}));
                          for (const auto& c : cases) {
                              Set(a, -1, "spr",
                                  Result("sprite_create_from_surface", {V(-1, "s"), D(c.x), D(c.y), D(4), D(4), D(0), D(0), D(0), D(0)}));
                              Do(a, "surface_set_target", {V(-1, "t")});
                              Do(a, "draw_clear", {D(0x00FF00)});
                              Do(a, "draw_sprite", {V(-1, "spr"), D(0), D(0), D(0)});
                              Do(a, "surface_reset_target");
                              Print(a, "S {0} {1} {2}",
                                    {Result("sprite_get_width", {V(-1, "spr")}), Result("surface_getpixel_ext", {V(-1, "t"), D(0), D(0)}),
                                     Result("surface_getpixel_ext", {V(-1, "t"), D(3), D(3)})});
                          }
                          Print(a, "S done");
                          Do(a, "game_end");
                      }}});
    datafile::RoomSpec r;
    r.width = 16;
    r.height = 16;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "S ", {"-noerrors"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"S 4 4294901760 4294901760", "S 4 4278255360 4278255360",
                                                   "S 4 4278255360 4278255360", "S done"}))
        << run.all;
    for (const char* text : {"Trying to grab data from outside surface bounds: x = 2147483646, y = 0, w = 4, h = 4",
                             "Trying to grab data from outside surface bounds: x = 0, y = 2147483645, w = 4, h = 4"})
        EXPECT_NE(run.all.find(text), std::string::npos) << text << "\n" << run.all;
}

// Sprite drawing with a struct as self (with over a struct) takes nothing of the struct for an
// instance: a subimage of -1 draws frame 0, not the instance's frame, and draw_self finds no
// sprite. The instance around it is at frame 1 of the same two-frame sprite (frame 0 red,
// frame 1 green), so its frame would show as green.
TEST_F(RunnerDraw, AStructSelfHasNoFrameAndNoSprite)
{
    const char* const mark = "ss ";
    Game g;
    g.Object("obj", {{EV_STEP, 0, [&](VMAssembler& a) {
                         Set(a, -5, "src", Result("surface_create", {D(1), D(1)}));
                         Do(a, "surface_set_target", {G("src")});
                         Do(a, "draw_clear_alpha", {D(0x0000FF), D(1)});
                         Do(a, "surface_reset_target");
                         Set(a, -5, "spr", Result("sprite_create_from_surface", {G("src"), D(0), D(0), D(1), D(1), D(0), D(0), D(0), D(0)}));
                         Do(a, "surface_set_target", {G("src")});
                         Do(a, "draw_clear_alpha", {D(0x00FF00), D(1)});
                         Do(a, "surface_reset_target");
                         Do(a, "sprite_add_from_surface", {G("spr"), G("src"), D(0), D(0), D(1), D(1), D(0), D(0)});
                         Set(a, -1, "sprite_index", G("spr"));
                         Set(a, -1, "image_speed", D(0));
                         Set(a, -1, "image_index", D(1));
                         Set(a, -5, "t", Result("surface_create", {D(4), D(4)}));
                         Set(a, -1, "st", Result("json_parse", {S("{}")}));
                         const std::vector<std::pair<const char*, std::function<void(VMAssembler&)>>> draws = {
                             {"draw_sprite", [](VMAssembler& b) { Do(b, "draw_sprite", {G("spr"), D(-1), D(0), D(0)}); }},
                             {"draw_sprite_ext",
                              [](VMAssembler& b) {
                                  Do(b, "draw_sprite_ext", {G("spr"), D(-1), D(0), D(0), D(1), D(1), D(0), D(0xFFFFFF), D(1)});
                              }},
                             {"draw_sprite_stretched", [](VMAssembler& b) { Do(b, "draw_sprite_stretched", {G("spr"), D(-1), D(0), D(0), D(1), D(1)}); }},
                         };
                         for (const auto& [name, draw] : draws) {
                             Do(a, "surface_set_target", {G("t")});
                             Do(a, "draw_clear_alpha", {D(0), D(0)});
                             const int body = a.Label(), done = a.Label();
                             a.PushV(-1, "st").PushEnv(done, true);
                             a.Bind(body);
                             draw(a);
                             a.Bind(done).PopEnv(body);
                             Do(a, "surface_reset_target");
                             Print(a, std::string(mark) + name + " {0}", {Result("surface_getpixel_ext", {G("t"), D(0), D(0)})});
                         }
                         const int body = a.Label(), done = a.Label();
                         a.PushV(-1, "st").PushEnv(done, true);
                         a.Bind(body);
                         TryCatch(
                             a, [](VMAssembler& b) { Do(b, "draw_self"); }, [&](VMAssembler& b) { Print(b, std::string(mark) + "draw_self drew"); },
                             [&](VMAssembler& b) { Print(b, std::string(mark) + "draw_self {0}", {CaughtMessage()}); });
                         a.Bind(done).PopEnv(body);
                         Do(a, "game_end");
                     }}});
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, mark);
    ASSERT_FALSE(run.child.timedOut) << run.all;
    ASSERT_EQ(run.lines.size(), 4u) << run.all;
    const std::string red = std::to_string(0xFF0000FFu);
    EXPECT_EQ(run.lines[0], std::string(mark) + "draw_sprite " + red) << run.all;
    EXPECT_EQ(run.lines[1], std::string(mark) + "draw_sprite_ext " + red) << run.all;
    EXPECT_EQ(run.lines[2], std::string(mark) + "draw_sprite_stretched " + red) << run.all;
    EXPECT_NE(run.lines[3].find("Trying to draw non-existing sprite."), std::string::npos) << run.all;
}

}  // namespace
