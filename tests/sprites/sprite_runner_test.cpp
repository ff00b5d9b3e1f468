// Sprites where a game meets them, through the runner: instance collisions decided by masks,
// the sprite built-ins over data-file and run-time sprites, and sprite_add_ext from a web server
// on 127.0.0.1 reporting every outcome as the image-loaded event.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "Files/Graphics/Graphics_Sprite.h"
#include "Files/Graphics_API/WinMetro/Graphics_DisplayM.h"
#include "Files/Graphics_API/WinMetro/Graphics_FrameM.h"
#include "Files/Graphics_API/WinMetro/Graphics_ViewM.h"
#include "Files/Layer/Layer_Draw.h"
#include "Files/Run/Run_Graphics.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner.h"
#include "Host/Gpu/Gpu.h"
#include "Win32/Win32_Window.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/DataFileWriter_Assets.h"
#include "tests/support/ImageEncode.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/RunnerGame.h"
#include "sprite_fixture.h"

using namespace rungame;
using spritetest::Mask;

namespace {

class SpriteRunner : public RunnerTestBase {
protected:
    SpriteRunner() : RunnerTestBase("zk_sprites_runner_") {}
};

// Two 8 x 8 precise sprites: "spr_left" solid in column 0, "spr_right" solid in column 7. Their
// page names a texture the file does not have (texture id 0 would be the built-in white one).
void AddColumnSprites(Game& g)
{
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        auto pages = datafile::WritePageEntries(w, {{.srcW = 8, .srcH = 8, .dstW = 8, .dstH = 8, .boundW = 8, .boundH = 8, .texture = 9}});
        datafile::SpriteSpec l;
        l.name = "spr_left";
        l.width = l.height = 8;
        l.bboxRight = l.bboxBottom = 7;
        l.collisionKind = 1;
        l.frames = pages;
        l.masks = {Mask(8, 8, [](int x, int) { return x == 0; })};
        datafile::SpriteSpec r = l;
        r.name = "spr_right";
        r.masks = {Mask(8, 8, [](int x, int) { return x == 7; })};
        datafile::WriteSprites(w, {l, r});
    });
}

TEST_F(SpriteRunner, InstanceCollisionsFollowTheMasks)
{
    Game g;
    AddColumnSprites(g);
    const int a = g.Object("obj_a", {
        {EV_COLLISION, 1, [](VMAssembler& as) { Print(as, "spr hit x={0}", {V(-1, "x")}); }},
        {EV_STEP, 2, [](VMAssembler& as) {  // End Step: after the collision events
             Print(as, "spr step");
             Do(as, "game_end");
         }},
    });
    const int b = g.Object("obj_b", {});
    g.objects[static_cast<size_t>(a)].sprite = 0;
    g.objects[static_cast<size_t>(b)].sprite = 1;
    datafile::RoomSpec r;
    // Boxes 0..8 and 4..12 overlap while column 0 and world column 11 do not meet; at 100 and 93
    // column 0 of the first and column 7 of the second are both world column 100.
    r.instances = {{.x = 0, .y = 0, .objectIndex = a, .id = 100001},
                   {.x = 4, .y = 0, .objectIndex = b, .id = 100002},
                   {.x = 100, .y = 0, .objectIndex = a, .id = 100003},
                   {.x = 93, .y = 0, .objectIndex = b, .id = 100004}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "spr ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    std::vector<std::string> hits;
    for (const std::string& l : run.lines)
        if (l.rfind("spr hit", 0) == 0) hits.push_back(l);
    EXPECT_EQ(hits, std::vector<std::string>{"spr hit x=100"}) << run.all;
}

// A precise sprite meeting a sprite that collides by its box (or rotated rectangle) reads the
// other sprite's own mask too: spr_left (precise, column 0) and a second sprite whose mask holds
// only column 7, both at x = 0, do not meet; the second sprite's mask in column 0 makes them meet.
// Under either collision option the other sprite is not taken as solid.
TEST_F(SpriteRunner, ThePreciseTestReadsTheOtherSpritesMaskWhateverItsKind)
{
    struct Case {
        int32_t otherKind;
        int otherColumn;
        bool legacy;
        const char* want;
    };
    const std::vector<Case> cases = {
        {0, 7, false, "spr meet 0"}, {0, 0, false, "spr meet 1"}, {2, 7, false, "spr meet 0"},
        {2, 0, false, "spr meet 1"}, {0, 7, true, "spr meet 0"},  {0, 0, true, "spr meet 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.otherKind) + " column " + std::to_string(c.otherColumn) + (c.legacy ? " legacy" : ""));
        Game g;
        g.extraChunks.push_back([c](datafile::DataFileWriter& w) {
            if (c.legacy) {
                datafile::OptionsSpec o;
                o.flags |= 1u << 27;
                w.Options(o);
            }
            auto pages = datafile::WritePageEntries(w, {{.srcW = 8, .srcH = 8, .dstW = 8, .dstH = 8, .boundW = 8, .boundH = 8, .texture = 9}});
            datafile::SpriteSpec l;
            l.name = "spr_left";
            l.width = l.height = 8;
            l.bboxRight = l.bboxBottom = 7;
            l.collisionKind = 1;
            l.frames = pages;
            l.masks = {Mask(8, 8, [](int x, int) { return x == 0; })};
            datafile::SpriteSpec r = l;
            r.name = "spr_other";
            r.collisionKind = c.otherKind;
            const int column = c.otherColumn;
            r.masks = {Mask(8, 8, [column](int x, int) { return x == column; })};
            datafile::WriteSprites(w, {l, r});
        });
        const int a = g.Object("obj_a", {{EV_STEP, 2, [](VMAssembler& as) {
                                              Print(as, "spr meet {0}", {Result("place_meeting", {V(-1, "x"), V(-1, "y"), D(1)})});
                                              Do(as, "game_end");
                                          }}});
        const int b = g.Object("obj_b", {});
        g.objects[static_cast<size_t>(a)].sprite = 0;
        g.objects[static_cast<size_t>(b)].sprite = 1;
        datafile::RoomSpec r;
        r.instances = {{.x = 0, .y = 0, .objectIndex = a, .id = 100001}, {.x = 0, .y = 0, .objectIndex = b, .id = 100002}};
        g.rooms = {r};
        RunResult run = RunGame(g, dir, "spr ");
        ASSERT_FALSE(run.child.timedOut) << run.all;
        EXPECT_EQ(run.child.exitCode, 0) << run.all;
        EXPECT_EQ(run.lines, std::vector<std::string>{c.want}) << run.all;
    }
}

// sprite_merge into a sprite of the data file is refused also when the source has no frames; a
// sprite built at run time takes the frameless source and keeps its own frames.
TEST_F(SpriteRunner, MergingAFramelessSourceStillRefusesADataFileDestination)
{
    Game g;
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        datafile::SpriteSpec empty;
        empty.name = "spr_empty";
        datafile::WriteSprites(w, {empty});
    });
    g.Object("obj_ctl", {{EV_CREATE, 0, [](VMAssembler& a) {
                              TryCatch(a, [](VMAssembler& b) { Do(b, "sprite_merge", {D(0), D(0)}); },
                                       [](VMAssembler& b) { Print(b, "spr merged"); },
                                       [](VMAssembler& b) { Print(b, "spr refused {0}", {CaughtMessage()}); });
                              Call(a, "sprite_add", {S("strip.png"), D(3), D(0), D(0), D(0), D(0)}).Pop(-1, "s");
                              Do(a, "sprite_merge", {V(-1, "s"), D(0)});
                              Print(a, "spr run-time n={0} w={1}", {Result("sprite_get_number", {V(-1, "s")}), Result("sprite_get_width", {V(-1, "s")})});
                              Do(a, "game_end");
                          }}});
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    ASSERT_TRUE(WriteFileBytes(dir + "/strip.png", imagefix::EncodePNG_RGBA(96, 32, imagefix::Bytes(96 * 32 * 4, 255))));
    RunResult run = RunGame(g, dir, "spr ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    ASSERT_EQ(run.lines.size(), 2u) << run.all;
    EXPECT_NE(run.lines[0].find("spr refused"), std::string::npos) << run.all;
    EXPECT_NE(run.lines[0].find("sprite_merge() requires the destination sprite to have been either duplicated or loaded dynamically"),
              std::string::npos)
        << run.all;
    EXPECT_EQ(run.lines[1], "spr run-time n=3 w=32") << run.all;
}

// sprite_add of a damaged JPEG raises the image library's message as a runtime error and makes
// no sprite. Inside a try it is reported rather than thrown: unwinding would leave the sprite
// slot the load had taken, so the next sprite would not get the first index.
TEST_F(SpriteRunner, ADamagedJpegRaisesTheLibrarysMessageAndLeavesNoSprite)
{
    Game g;
    g.Object("obj_ctl", {{EV_CREATE, 0, [](VMAssembler& a) {
                              Set(a, -1, "s", D(-2));
                              TryCatch(a, [](VMAssembler& b) { Set(b, -1, "s", Result("sprite_add", {S("cut.jpg"), D(1), D(0), D(0), D(0), D(0)})); },
                                       [](VMAssembler& b) { Print(b, "spr loaded {0}", {V(-1, "s")}); },
                                       [](VMAssembler& b) { Print(b, "spr caught {0}", {CaughtMessage()}); });
                              Print(a, "spr next {0}", {Result("sprite_add", {S("ok.png"), D(1), D(0), D(0), D(0), D(0)})});
                              Do(a, "game_end");
                          }}});
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    const imagefix::Bytes jpg = imagefix::EncodeJPEG(16, 16, 3, imagefix::Bytes(16 * 16 * 3, 77));
    ASSERT_TRUE(WriteFileBytes(dir + "/cut.jpg", imagefix::Bytes(jpg.begin(), jpg.begin() + 40)));
    ASSERT_TRUE(WriteFileBytes(dir + "/ok.png", imagefix::EncodePNG_RGBA(4, 4, imagefix::Bytes(4 * 4 * 4, 255))));
    RunResult run = RunGame(g, dir, "spr ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"spr loaded -1", "spr next 0"})) << run.all;
    EXPECT_NE(run.all.find("ERROR!!! :: "), std::string::npos) << run.all;
    EXPECT_NE(run.all.find("Not a JPEG file"), std::string::npos) << run.all;
}

// A precise rectangle test scans the mask from the rectangle's own edges (cut to whole columns):
// 10.6 still reaches column 10, the solid column 0 of an instance at x = 10, and 11 does not.
// Only under the legacy option (integer boxes) are the edges first rounded to the nearest pixel.
TEST_F(SpriteRunner, PreciseRectangleScansFromTheRectanglesOwnEdges)
{
    struct Case {
        bool legacy;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {false, {"spr rect 10 ref 100001", "spr rect 10.40 ref 100001", "spr rect 10.60 ref 100001",
                 "spr rect 10.99 ref 100001", "spr rect 11 -4"}},
        {true, {"spr rect 10 ref 100001", "spr rect 10.40 ref 100001", "spr rect 10.60 -4", "spr rect 10.99 -4",
                "spr rect 11 -4"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.legacy ? "legacy" : "plain");
        Game g;
        AddColumnSprites(g);
        if (c.legacy)
            g.extraChunks.push_back([](datafile::DataFileWriter& w) {
                datafile::OptionsSpec o;
                o.flags |= 1u << 27;  // integer bounding boxes
                w.Options(o);
            });
        const int a = g.Object("obj_a", {});
        g.objects[static_cast<size_t>(a)].sprite = 0;
        g.Object("obj_ctl", {{EV_CREATE, 0, [a](VMAssembler& as) {
                                  for (double left : {10.0, 10.4, 10.6, 10.99, 11.0}) {
                                      Print(as, "spr rect {0} {1}",
                                            {D(left), Result("collision_rectangle", {D(left), D(10), D(13), D(13), D(a), D(1), D(0)})});
                                  }
                                  Do(as, "game_end");
                              }}});
        datafile::RoomSpec r;
        r.instances = {{.x = 10, .y = 10, .objectIndex = a, .id = 100001}, {.x = 0, .y = 0, .objectIndex = a + 1, .id = 100002}};
        g.rooms = {r};
        RunResult run = RunGame(g, dir, "spr ");
        ASSERT_FALSE(run.child.timedOut) << run.all;
        EXPECT_EQ(run.child.exitCode, 0) << run.all;
        EXPECT_EQ(run.lines, c.want) << run.all;
    }
}

// Precise instance tests scan only where the frames can cover pixels: the column sprites given
// manual boxes two billion pixels out each way still meet at once where column 0 of the first
// and column 7 of the second share a world column, miss at once where they do not (under either
// collision option), and an instance whose scale is no number, or whose box runs past every
// float, meets nothing. Under the legacy option a box past the int range rounds to the integer
// indefinite at both ends and meets nothing either.
TEST_F(SpriteRunner, PreciseInstanceTestsScanOnlyTheFrames)
{
    struct Case {
        double ax, xscale;
        const char* want;
        const char* wantLegacy;
    };
    const Case cases[] = {
        {7, 1, "spr meet 1", "spr meet 1"},
        {0, 1, "spr meet 0", "spr meet 0"},
        {7, 1e6, "spr meet 1", "spr meet 0"},
        {7, 1e30, "spr meet 0", "spr meet 0"},  // the box runs past every float
        {7, std::nan(""), "spr meet 0", "spr meet 0"},
    };
    for (bool legacy : {false, true})
        for (const Case& c : cases) {
            const char* want = legacy ? c.wantLegacy : c.want;
            SCOPED_TRACE(std::string(legacy ? "legacy " : "plain ") + want + " x=" + std::to_string(c.ax) + " xscale=" + std::to_string(c.xscale));
            Game g;
            g.extraChunks.push_back([legacy](datafile::DataFileWriter& w) {
                if (legacy) {
                    datafile::OptionsSpec o;
                    o.flags |= 1u << 27;  // integer bounding boxes
                    w.Options(o);
                }
                auto pages = datafile::WritePageEntries(w, {{.srcW = 8, .srcH = 8, .dstW = 8, .dstH = 8, .boundW = 8, .boundH = 8, .texture = 9}});
                datafile::SpriteSpec l;
                l.name = "spr_left";
                l.width = l.height = 8;
                l.bboxRight = l.bboxBottom = 7;
                l.collisionKind = 1;
                l.frames = pages;
                l.masks = {Mask(8, 8, [](int x, int) { return x == 0; })};
                datafile::SpriteSpec r = l;
                r.name = "spr_right";
                r.masks = {Mask(8, 8, [](int x, int) { return x == 7; })};
                datafile::WriteSprites(w, {l, r});
            });
            const int a = g.Object("obj_a", {
                {EV_CREATE, 0, [c](VMAssembler& as) {
                     for (int sprite : {0, 1}) {
                         Do(as, "sprite_set_bbox_mode", {D(sprite), D(2)});
                         Do(as, "sprite_set_bbox", {D(sprite), D(-2e9), D(-2e9), D(2e9), D(2e9)});
                     }
                     Set(as, -1, "image_xscale", D(c.xscale));
                 }},
                {EV_STEP, 2, [](VMAssembler& as) {
                     Print(as, "spr meet {0}", {Result("place_meeting", {V(-1, "x"), V(-1, "y"), D(1)})});
                     Do(as, "game_end");
                 }},
            });
            const int b = g.Object("obj_b", {});
            g.objects[static_cast<size_t>(a)].sprite = 0;
            g.objects[static_cast<size_t>(b)].sprite = 1;
            datafile::RoomSpec r;
            r.instances = {{.x = static_cast<int32_t>(c.ax), .y = 0, .objectIndex = a, .id = 100001},
                           {.x = 0, .y = 0, .objectIndex = b, .id = 100002}};
            g.rooms = {r};
            RunResult run = RunGame(g, dir, "spr ", {}, 20000);
            ASSERT_FALSE(run.child.timedOut) << run.all;
            EXPECT_EQ(run.child.exitCode, 0) << run.all;
            EXPECT_EQ(run.lines, std::vector<std::string>{want}) << run.all;
        }
}

// Deleting a sprite removes its name from the name lookup, also when a later sprite of the file
// holds the same name (the lookup had the later one): the name then finds nothing.
TEST_F(SpriteRunner, DeletingASpriteRemovesItsNameFromTheLookup)
{
    Game g;
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        auto pages = datafile::WritePageEntries(w, {{.srcW = 8, .srcH = 8, .dstW = 8, .dstH = 8, .boundW = 8, .boundH = 8, .texture = 9}});
        datafile::SpriteSpec a;
        a.name = "spr_twin";
        a.width = a.height = 8;
        a.bboxRight = a.bboxBottom = 7;
        a.frames = pages;
        datafile::SpriteSpec b = a;
        datafile::SpriteSpec c = a;
        c.name = "spr_other";
        datafile::WriteSprites(w, {a, b, c});
    });
    g.Object("obj_ctl", {{EV_CREATE, 0, [](VMAssembler& a) {
                              Print(a, "spr before={0}", {Result("asset_get_index", {S("spr_twin")})});
                              Do(a, "sprite_delete", {D(0)});
                              Print(a, "spr after={0} later={1}", {Result("asset_get_index", {S("spr_twin")}), Result("sprite_exists", {D(1)})});
                              Do(a, "sprite_delete", {D(2)});
                              Print(a, "spr other={0}", {Result("asset_get_index", {S("spr_other")})});
                              Do(a, "game_end");
                          }}});
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "spr ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"spr before=1", "spr after=-1 later=1", "spr other=-1"})) << run.all;
}

TEST_F(SpriteRunner, BuiltinsReadDataAndRunTimeSprites)
{
    Game g;
    AddColumnSprites(g);
    g.Object("obj_ctl", {{EV_CREATE, 0, [](VMAssembler& a) {
                              Print(a, "spr data w={0} n={1} name={2} exists={3} right={4}",
                                    {Result("sprite_get_width", {D(1)}), Result("sprite_get_number", {D(1)}),
                                     Result("sprite_get_name", {D(1)}), Result("sprite_exists", {D(1)}),
                                     Result("sprite_get_bbox_right", {D(1)})});
                              Print(a, "spr bad w={0} name={1} exists={2}",
                                    {Result("sprite_get_width", {D(-1)}), Result("sprite_get_name", {D(99)}),
                                     Result("sprite_exists", {D(2)})});
                              Call(a, "sprite_add", {S("strip.png"), D(3), D(0), D(0), D(4), D(5)}).Pop(-1, "s");
                              Print(a, "spr added id={0} n={1} w={2} h={3} xo={4} name={5}",
                                    {V(-1, "s"), Result("sprite_get_number", {V(-1, "s")}), Result("sprite_get_width", {V(-1, "s")}),
                                     Result("sprite_get_height", {V(-1, "s")}), Result("sprite_get_xoffset", {V(-1, "s")}),
                                     Result("sprite_get_name", {V(-1, "s")})});
                              Print(a, "spr missing={0} capitals={1} junk={2}",
                                    {Result("sprite_add", {S("nope.png"), D(1), D(0), D(0), D(0), D(0)}),
                                     Result("sprite_add", {S("HTTP://127.0.0.1/x.png"), D(1), D(0), D(0), D(0), D(0)}),
                                     Result("sprite_add", {S("junk.png"), D(1), D(0), D(0), D(0), D(0)})});
                              Call(a, "sprite_duplicate", {V(-1, "s")}).Pop(-1, "d");
                              Call(a, "sprite_delete", {V(-1, "s")}).Pop(-1, "del1");
                              Call(a, "sprite_delete", {V(-1, "s")}).Pop(-1, "del2");
                              Print(a, "spr dup id={0} n={1} del={2} after={3} again={4}",
                                    {V(-1, "d"), Result("sprite_get_number", {V(-1, "d")}), V(-1, "del1"),
                                     Result("sprite_exists", {V(-1, "s")}), V(-1, "del2")});
                              // The frame's page has no texture in this file: the draw reports it.
                              Do(a, "draw_sprite", {D(1), D(0), D(10), D(10)});
                              Call(a, "tileset_get_info", {D(0)}).Pop(-1, "info");
                              Print(a, "spr tileset {0} {1} {2}",
                                    {Result("tileset_get_name", {D(0)}), Result("tileset_get_name", {D(1)}),
                                     Result("json_stringify", {V(-1, "info")})});
                              Do(a, "game_end");
                          }}});
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        datafile::TileSetSpec t;
        t.name = "ts_water";
        t.tileCount = 3;
        t.framesPerTile = 2;
        t.tileFrames = {0, 0, 2, 1, 2, 2};  // tile 1 animates 2, 1; tiles 0 and 2 stand still
        t.frameLength = 250000;
        datafile::WriteTileSets(w, {t});
    });
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    ASSERT_TRUE(WriteFileBytes(dir + "/strip.png", imagefix::EncodePNG_RGBA(96, 32, imagefix::Bytes(96 * 32 * 4, 255))));
    ASSERT_TRUE(WriteFileBytes(dir + "/junk.png", imagefix::Bytes{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'}));
    RunResult run = RunGame(g, dir, "spr ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    const std::vector<std::string> want = {
        "spr data w=8 n=1 name=spr_right exists=1 right=7",
        "spr bad w=-1 name=<undefined> exists=0",
        "spr added id=2 n=3 w=32 h=32 xo=4 name=__newsprite2",
        "spr missing=-1 capitals=-1 junk=-1",
        "spr dup id=3 n=3 del=1 after=0 again=-1",
    };
    ASSERT_EQ(run.lines.size(), want.size() + 1) << run.all;
    EXPECT_EQ(std::vector<std::string>(run.lines.begin(), run.lines.end() - 1), want) << run.all;
    EXPECT_NE(run.all.find("Error attempting to draw sprite (7) spr_right"), std::string::npos) << run.all;
    // The tile set's struct: only tile 1 animates.
    const std::string& ts = run.lines.back();
    EXPECT_EQ(ts.rfind("spr tileset ts_water <undefined> {", 0), 0u) << ts;
    for (const char* part : {"\"frames\":{\"1\":[2.0,1.0]}", "\"tile_count\":3.0", "\"frame_length_ms\":250.0", "\"texture\":-1.0"})
        EXPECT_NE(ts.find(part), std::string::npos) << part << " in " << ts;
}

// A tile set whose tile count or frames per tile is negative still loads: the game runs, the
// counts read back as stored, and a tilemap over it draws no tile.
TEST_F(SpriteRunner, TileSetsWithNegativeCountsLoad)
{
    struct Case {
        const char* what;
        int32_t tiles, framesPerTile;
    } const cases[] = {
        {"negative tile count", -1, 1},
        {"negative frames per tile", 2, -3},
        {"both negative", -5, -2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Game g;
        g.Object("obj_ctl", {{EV_CREATE, 0, [](VMAssembler& a) {
                                  Call(a, "tileset_get_info", {D(0)}).Pop(-1, "info");
                                  Print(a, "ts {0} {1}", {Result("variable_struct_get", {V(-1, "info"), S("tile_count")}),
                                                          Result("variable_struct_get", {V(-1, "info"), S("frame_count")})});
                                  Set(a, -1, "l", Result("layer_create", {D(0), S("Tiles")}));
                                  Set(a, -1, "tm", Result("layer_tilemap_create", {V(-1, "l"), D(0), D(0), D(0), D(2), D(2)}));
                                  Do(a, "tilemap_set", {V(-1, "tm"), D(1), D(0), D(0)});
                                  Do(a, "draw_tilemap", {V(-1, "tm"), D(0), D(0)});
                                  Print(a, "ts drawn", {});
                                  Do(a, "game_end");
                              }}});
        g.extraChunks.push_back([c](datafile::DataFileWriter& w) {
            datafile::TileSetSpec t;
            t.name = "ts_odd";
            t.tileCount = static_cast<uint32_t>(c.tiles);
            t.framesPerTile = static_cast<uint32_t>(c.framesPerTile);
            datafile::WriteTileSets(w, {t});
        });
        datafile::RoomSpec r;
        r.instances = {{.objectIndex = 0, .id = 100001}};
        g.rooms = {r};
        RunResult run = RunGame(g, dir, "ts ");
        ASSERT_FALSE(run.child.timedOut) << run.all;
        EXPECT_EQ(run.child.exitCode, 0) << run.all;
        const std::vector<std::string> want = {"ts " + std::to_string(c.tiles) + " " + std::to_string(c.framesPerTile), "ts drawn"};
        EXPECT_EQ(run.lines, want) << run.all;
    }
}

// Every sprite drawing and texture built-in given a sprite that does not exist stops the game
// with its message before it draws or answers.
TEST_F(SpriteRunner, MissingSpritesStopEachDrawingAndTextureBuiltin)
{
    const char* const draw = "Trying to draw non-existing sprite.";
    const char* const texture = "Trying to get texture from non-existing sprite.";
    struct Case {
        const char* name;
        std::vector<double> args;
        const char* error;
    };
    const Case cases[] = {
        {"draw_sprite", {7, 0, 0, 0}, draw},
        {"draw_sprite_ext", {7, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1}, draw},
        {"draw_sprite_stretched", {7, 0, 0, 0, 8, 8}, draw},
        {"draw_sprite_stretched_ext", {7, 0, 0, 0, 8, 8, 0xFFFFFF, 1}, draw},
        {"draw_sprite_part", {7, 0, 0, 0, 4, 4, 0, 0}, draw},
        {"draw_sprite_part_ext", {7, 0, 0, 0, 4, 4, 0, 0, 1, 1, 0xFFFFFF, 1}, draw},
        {"draw_sprite_general", {7, 0, 0, 0, 4, 4, 0, 0, 1, 1, 0, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 1}, draw},
        {"draw_sprite_pos", {7, 0, 0, 0, 8, 0, 8, 8, 0, 8, 1}, draw},
        {"draw_sprite_tiled", {7, 0, 0, 0}, draw},
        {"draw_sprite_tiled_ext", {7, 0, 0, 0, 1, 1, 0xFFFFFF, 1}, draw},
        {"draw_self", {}, draw},  // the instance has no sprite
        {"sprite_get_texture", {7, 0}, texture},
        {"sprite_get_uvs", {7, 0}, texture},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Game g;
        AddColumnSprites(g);
        g.Object("obj_probe", {{EV_CREATE, 0, [&c](VMAssembler& a) {
                                    Print(a, "missing before");
                                    std::vector<Push> args;
                                    for (double v : c.args) args.push_back(D(v));
                                    Do(a, c.name, args);
                                    Print(a, "missing after");
                                    Do(a, "game_end");
                                }}});
        datafile::RoomSpec r;
        r.instances = {{.objectIndex = 0, .id = 100001}};
        g.rooms = {r};
        RunResult run = RunGame(g, dir, "missing ", {"-noerrors"});
        ASSERT_FALSE(run.child.timedOut) << run.all;
        EXPECT_EQ(run.lines, std::vector<std::string>{"missing before"}) << run.all;
        EXPECT_NE(run.all.find(c.error), std::string::npos) << run.all;
    }
}

// sprite_get_info of a bitmap sprite without a sequence: its own fields, one frame struct per
// frame, no skeleton keys, and the sequence's keys at their defaults or undefined.
TEST_F(SpriteRunner, SpriteInfoOfAPlainBitmapSprite)
{
    Game g;
    AddColumnSprites(g);
    g.Object("obj_probe", {{EV_CREATE, 0, [](VMAssembler& a) {
                                auto field = [](const std::string& key) {
                                    return Result("variable_struct_get", {Result("sprite_get_info", {D(1)}), S(key)});
                                };
                                auto has = [](const std::string& key) {
                                    return Result("variable_struct_exists", {Result("sprite_get_info", {D(1)}), S(key)});
                                };
                                Print(a, "info {0} {1}x{2} type {3} frames {4} masks {5} use_mask {6} rotated {7} box {8},{9}",
                                      {field("name"), field("width"), field("height"), field("type"), Result("array_length", {field("frames")}),
                                       field("num_masks"), field("use_mask"), field("rotated_bounds"), field("bbox_right"), field("bbox_bottom")});
                                Print(a, "info speed {0} type {1} messages {2} frame_info {3} nineslice {4} atlas {5} bones {6}",
                                      {field("frame_speed"), field("frame_type"), field("messages"), field("frame_info"), field("nineslice"),
                                       has("num_atlas"), has("bones")});
                                Print(a, "info missing {0}", {Result("sprite_get_info", {D(-1)})});
                                Do(a, "game_end");
                            }}});
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "info ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{
                             "info spr_right 8x8 type 0 frames 1 masks 1 use_mask 1 rotated 0 box 7,7",
                             "info speed 1 type -1 messages undefined frame_info undefined nineslice undefined atlas 0 bones 0",
                             "info missing undefined"}))
        << run.all;
}

// sprite_get_uvs reads the frame's texture-page entry against its page's size: a frame at
// (8, 4) of a 32 x 16 page, trimmed to 16 x 8 of a 20 x 10 image; a frame past the count wraps;
// an entry whose page does not exist gives the default array, not one divided by nothing; an
// entry of no bounding size divides by it all the same (endless scales, not 1); a frame without an
// entry has the default array, and its texture is that missing entry (the null pointer), not -1;
// a sprite of no frames has the default array and the texture -1 (a pointer, printed in hex).
TEST_F(SpriteRunner, SpriteGetUvsReadsTheFramesEntryOnItsPage)
{
    Game g;
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        auto pages = datafile::WritePageEntries(
            w, {{.srcX = 8, .srcY = 4, .srcW = 16, .srcH = 8, .dstX = 2, .dstY = 1, .dstW = 16, .dstH = 8, .boundW = 20, .boundH = 10},
                {.srcW = 4, .srcH = 4, .dstW = 4, .dstH = 4, .boundW = 4, .boundH = 4, .texture = 40},
                {.srcW = 8, .srcH = 8, .dstW = 8, .dstH = 8, .boundW = 0, .boundH = 0}});
        datafile::SpriteSpec on;
        on.name = "spr_on";
        on.width = 20;
        on.height = 10;
        on.frames = {pages[0]};
        datafile::SpriteSpec off = on;
        off.name = "spr_off";
        off.frames = {pages[1]};
        datafile::SpriteSpec unbounded = on;
        unbounded.name = "spr_unbounded";
        unbounded.frames = {pages[2]};
        datafile::SpriteSpec holes = on;
        holes.name = "spr_holes";
        holes.frames = {pages[0], datafile::Label{}};
        datafile::SpriteSpec none = on;
        none.name = "spr_none";
        none.frames = {};
        datafile::WriteSprites(w, {on, off, unbounded, holes, none});
        datafile::TextureSpec t;
        t.blob = imagefix::EncodePNG_RGBA(32, 16, imagefix::Bytes(32 * 16 * 4, 255));
        datafile::ChunkWriter& txtr = w.Textures({t});
        txtr.Zeros((4 - txtr.Size() % 4) % 4);
    });
    g.Object("obj_ctl", {{EV_CREATE, 0, [](VMAssembler& a) {
                              Print(a, "uvs {0} wrapped {1} no page {2} no bounds {3}",
                                    {Result("sprite_get_uvs", {D(0), D(0)}), Result("sprite_get_uvs", {D(0), D(3)}),
                                     Result("sprite_get_uvs", {D(1), D(0)}), Result("sprite_get_uvs", {D(2), D(0)})});
                              Print(a, "uvs hole {0} texture {1}", {Result("sprite_get_uvs", {D(3), D(1)}), Result("sprite_get_texture", {D(3), D(1)})});
                              Print(a, "uvs none {0} texture {1}", {Result("sprite_get_uvs", {D(4), D(0)}), Result("sprite_get_texture", {D(4), D(0)})});
                              Do(a, "game_end");
                          }}});
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "uvs ", {"-noerrors"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    const std::string page = "[ 0.25,0.25,0.75,0.75,2,1,0.80,0.80 ]";
    EXPECT_EQ(run.lines, (std::vector<std::string>{"uvs " + page + " wrapped " + page + " no page [ 0,0,1,1,0,0,1,1 ]" +
                                                   " no bounds [ 0,0,0.25,0.50,0,0,inf,inf ]",
                                                   "uvs hole [ 0,0,1,1,0,0,1,1 ] texture null",
                                                   "uvs none [ 0,0,1,1,0,0,1,1 ] texture 0xffffffffffffffff"}))
        << run.all;
}

// draw_self draws the instance's frame as draw_sprite_ext does, the frame floored: an image index
// of -0.5 on a two-frame sprite is frame 1 (green), not frame 0 (red) as truncation would give.
TEST_F(SpriteRunner, DrawSelfFloorsTheInstancesFrame)
{
    Game g;
    g.header.windowWidth = 16;
    g.header.windowHeight = 16;
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        auto pages = datafile::WritePageEntries(w, {{.srcX = 0, .srcW = 8, .srcH = 8, .dstW = 8, .dstH = 8, .boundW = 8, .boundH = 8},
                                                    {.srcX = 8, .srcW = 8, .srcH = 8, .dstW = 8, .dstH = 8, .boundW = 8, .boundH = 8}});
        datafile::SpriteSpec sp;
        sp.name = "spr_two";
        sp.width = sp.height = 8;
        sp.frames = pages;
        datafile::WriteSprites(w, {sp});
        imagefix::Bytes rgba(16 * 8 * 4);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 16; ++x) {
                uint8_t* p = &rgba[(static_cast<size_t>(y) * 16 + x) * 4];
                p[0] = x < 8 ? 255 : 0;
                p[1] = x < 8 ? 0 : 255;
                p[3] = 255;
            }
        datafile::TextureSpec t;
        t.blob = imagefix::EncodePNG_RGBA(16, 8, rgba);
        datafile::ChunkWriter& txtr = w.Textures({t});
        txtr.Zeros((4 - txtr.Size() % 4) % 4);
    });
    g.Object("obj", {{EV_CREATE, 0,
                      [](VMAssembler& a) {
                          Set(a, -1, "image_speed", D(0));
                          Set(a, -1, "image_index", D(-0.5));
                      }},
                     {8, 0, [](VMAssembler& a) { Do(a, "draw_self"); }},
                     {8, 64, [](VMAssembler& a) {
                          Print(a, "self {0}", {Result("draw_getpixel", {D(4), D(4)})});
                          Do(a, "game_end");
                      }}});
    g.objects[0].sprite = 0;
    datafile::RoomSpec r;
    r.width = r.height = 16;
    r.backgroundColour = 0;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "self ", {"-noerrors"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"self 65280"})) << run.all;
}

// Sprite 0: three 8 x 8 frames, red, green and blue.
void AddThreeFrameSprite(Game& g)
{
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        auto pages = datafile::WritePageEntries(w, {{.srcX = 0, .srcW = 8, .srcH = 8, .dstW = 8, .dstH = 8, .boundW = 8, .boundH = 8},
                                                    {.srcX = 8, .srcW = 8, .srcH = 8, .dstW = 8, .dstH = 8, .boundW = 8, .boundH = 8},
                                                    {.srcX = 16, .srcW = 8, .srcH = 8, .dstW = 8, .dstH = 8, .boundW = 8, .boundH = 8}});
        datafile::SpriteSpec sp;
        sp.name = "spr_three";
        sp.width = sp.height = 8;
        sp.frames = pages;
        datafile::WriteSprites(w, {sp});
        imagefix::Bytes rgba(24 * 8 * 4);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 24; ++x) {
                uint8_t* p = &rgba[(static_cast<size_t>(y) * 24 + x) * 4];
                p[x / 8] = 255;
                p[3] = 255;
            }
        datafile::TextureSpec t;
        t.blob = imagefix::EncodePNG_RGBA(24, 8, rgba);
        datafile::ChunkWriter& txtr = w.Textures({t});
        txtr.Zeros((4 - txtr.Size() % 4) % 4);
    });
}

// The frame argument of the sprite drawing built-ins: draw_sprite takes the instance's frame for
// -1 only and passes any other negative frame on (wrapping into the frames from the end); the
// stretched family floors the instance's frame for -1; draw_sprite_pos passes -1 on as well.
// Three frames, red, green and blue; the instance stands at frame 0.7.
TEST_F(SpriteRunner, NegativeFramesFollowEachFamilysRule)
{
    Game g;
    g.header.windowWidth = 40;
    g.header.windowHeight = 8;
    AddThreeFrameSprite(g);
    g.Object("obj", {{EV_CREATE, 0,
                      [](VMAssembler& a) {
                          Set(a, -1, "image_speed", D(0));
                          Set(a, -1, "image_index", D(0.7));
                      }},
                     {8, 0,
                      [](VMAssembler& a) {
                          Do(a, "draw_sprite", {D(0), D(-1), D(0), D(0)});
                          Do(a, "draw_sprite", {D(0), D(-2), D(8), D(0)});
                          Do(a, "draw_sprite_stretched", {D(0), D(-1), D(16), D(0), D(8), D(8)});
                          Do(a, "draw_sprite_pos", {D(0), D(-1), D(24), D(0), D(32), D(0), D(32), D(8), D(24), D(8), D(1)});
                      }},
                     {8, 64, [](VMAssembler& a) {
                          Print(a, "frames {0} {1} {2} {3}",
                                {Result("draw_getpixel", {D(4), D(4)}), Result("draw_getpixel", {D(12), D(4)}),
                                 Result("draw_getpixel", {D(20), D(4)}), Result("draw_getpixel", {D(28), D(4)})});
                          Do(a, "game_end");
                      }}});
    g.objects[0].sprite = 0;
    datafile::RoomSpec r;
    r.width = 40;
    r.height = 8;
    r.backgroundColour = 0;
    r.instances = {{.x = 100, .y = 100, .objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "frames ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    // Red for the instance's frame, green for frame -2 of three, blue for -1 passed on.
    EXPECT_EQ(run.lines, (std::vector<std::string>{"frames 255 65280 255 16711680"})) << run.all;
}

// A frame that is no number or endless draws the first frame, and a frame far beyond the int
// range wraps into the frames like any other (1e20 as a float is 2 past a multiple of 3;
// 3000000256, a float too, is 1 past one, and its negative 1 short of one).
TEST_F(SpriteRunner, FramesOutOfAllRangeWrapOrDrawTheFirstFrame)
{
    const double nan = std::nan(""), inf = HUGE_VAL;
    struct Case {
        const char* name;
        bool ext;
        double frame;
        uint32_t colour;
    };
    const std::vector<Case> cases = {
        {"nan", false, nan, 0x0000FF},      {"inf", false, inf, 0x0000FF},          {"minus inf", false, -inf, 0x0000FF},
        {"huge", false, 1e20, 0xFF0000},    {"ext nan", true, nan, 0x0000FF},       {"ext inf", true, inf, 0x0000FF},
        {"past int", false, 3000000256.0, 0x00FF00}, {"below int", false, -3000000256.0, 0xFF0000},
    };
    Game g;
    g.header.windowWidth = 8;
    g.header.windowHeight = 8;
    AddThreeFrameSprite(g);
    g.Object("obj", {{8, 64, [&](VMAssembler& a) {
                          for (const Case& c : cases) {
                              Do(a, "draw_clear", {D(0)});
                              if (c.ext) Do(a, "draw_sprite_ext", {D(0), D(c.frame), D(0), D(0), D(1), D(1), D(0), D(0xFFFFFF), D(1)});
                              else Do(a, "draw_sprite", {D(0), D(c.frame), D(0), D(0)});
                              Print(a, std::string("frames ") + c.name + " {0}", {Result("draw_getpixel", {D(4), D(4)})});
                          }
                          Do(a, "game_end");
                      }}});
    datafile::RoomSpec r;
    r.width = 8;
    r.height = 8;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "frames ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    std::vector<std::string> want;
    for (const Case& c : cases) want.push_back(std::string("frames ") + c.name + " " + std::to_string(c.colour));
    EXPECT_EQ(run.lines, want) << run.all;
}

TEST_F(SpriteRunner, AddExtFromAWebServerReportsEveryOutcome)
{
    const std::string png = [] {
        imagefix::Bytes rgba(256 * 16 * 4, 0);
        // Frame 1 of four 64-wide frames: opaque columns 10 .. 20.
        for (int y = 0; y < 16; ++y)
            for (int x = 64 + 10; x <= 64 + 20; ++x) rgba[(static_cast<size_t>(y) * 256 + x) * 4 + 3] = 255;
        const imagefix::Bytes b = imagefix::EncodePNG_RGBA(256, 16, rgba);
        return std::string(b.begin(), b.end());
    }();
    testpeer::LoopbackHttpServer server([&](const testpeer::HttpExchange& q, testpeer::HttpConnection& c) {
        if (q.target == "/strip.png" || q.target == "/deleted.png") c.Send(testpeer::HttpResponse(200, png));
        else if (q.target == "/junk.png") c.Send(testpeer::HttpResponse(200, "<html>not an image</html>"));
        else c.Send(testpeer::HttpResponse(404, "missing"));
    });
    ASSERT_TRUE(server.Ok());
    Game g;
    const std::string base = server.Url("");
    g.Object("obj_ctl", {
        {EV_CREATE, 0, [base](VMAssembler& a) {
             Set(a, -5, "events", D(0));
             for (const char* name : {"strip", "junk", "gone", "deleted"})
                 Call(a, "sprite_add_ext", {S(base + "/" + name + ".png"), D(4), D(0), D(0), D(0)}).Pop(-5, name);
             Print(a, "spr ids missing={0}", {Result("sprite_add_ext", {S("missing.png"), D(1), D(0), D(0), D(0)})});
             // Deleted while its download runs: the download must not fill any sprite.
             Do(a, "sprite_delete", {G("deleted")});
         }},
        {EV_OTHER, 60, [](VMAssembler& a) {
             Call(a, "ds_map_find_value", {V(-1, "async_load"), S("id")}).Pop(-1, "sid");
             Print(a, "spr event id={0} status={1} http={2}",
                   {V(-1, "sid"), Result("ds_map_find_value", {V(-1, "async_load"), S("status")}),
                    Result("ds_map_find_value", {V(-1, "async_load"), S("http_status")})});
             const int notStrip = a.Label(), notLast = a.Label();
             a.PushV(-1, "sid").PushV(-5, "strip").Set(3, VMT_VAR, VMT_VAR).Bf(notStrip);
             Print(a, "spr strip n={0} w={1} left={2} right={3} slot={4}",
                   {Result("sprite_get_number", {V(-1, "sid")}), Result("sprite_get_width", {V(-1, "sid")}),
                    Result("sprite_get_bbox_left", {V(-1, "sid")}), Result("sprite_get_bbox_right", {V(-1, "sid")}),
                    Result("sprite_exists", {G("deleted")})});
             // As loaded, frame 1's entry starts at its first opaque column and row and is the
             // difference of the extreme opaque coordinates in size (20 - 10 by 15 - 0): the last
             // opaque column (20) and row (15) are not drawn.
             Set(a, -1, "seen", Result("surface_create", {D(64), D(16)}));
             Do(a, "surface_set_target", {V(-1, "seen")});
             Do(a, "draw_clear", {D(0x0000FF)});
             Do(a, "draw_sprite", {V(-1, "sid"), D(1), D(0), D(0)});
             Do(a, "surface_reset_target");
             Print(a, "spr loaded {0} {1} {2} {3}",
                   {Result("surface_getpixel", {V(-1, "seen"), D(19), D(8)}), Result("surface_getpixel", {V(-1, "seen"), D(10), D(14)}),
                    Result("surface_getpixel", {V(-1, "seen"), D(20), D(8)}), Result("surface_getpixel", {V(-1, "seen"), D(12), D(15)})});
             // The downloaded frames live on a texture, with no pixel copies: an automatic mask
             // has no pixels to widen its box by, which stays (0, 0, 0, 0).
             Do(a, "sprite_collision_mask", {V(-1, "sid"), D(1), D(0), D(0), D(0), D(0), D(0), D(0), D(0)});
             Print(a, "spr masked {0} {1} {2} {3}",
                   {Result("sprite_get_bbox_left", {V(-1, "sid")}), Result("sprite_get_bbox_top", {V(-1, "sid")}),
                    Result("sprite_get_bbox_right", {V(-1, "sid")}), Result("sprite_get_bbox_bottom", {V(-1, "sid")})});
             // A copy holds frames of its own: it draws after the loaded sprite is gone (frame 1
             // is opaque black in its columns 10 .. 20, over a red surface).
             Set(a, -1, "dup", Result("sprite_duplicate", {V(-1, "sid")}));
             Do(a, "sprite_delete", {V(-1, "sid")});
             Set(a, -1, "surf", Result("surface_create", {D(64), D(16)}));
             Do(a, "surface_set_target", {V(-1, "surf")});
             Do(a, "draw_clear", {D(0x0000FF)});
             Do(a, "draw_sprite", {V(-1, "dup"), D(1), D(0), D(0)});
             Do(a, "surface_reset_target");
             Print(a, "spr copy n={0} pixels {1} {2}",
                   {Result("sprite_get_number", {V(-1, "dup")}), Result("surface_getpixel", {V(-1, "surf"), D(15), D(8)}),
                    Result("surface_getpixel", {V(-1, "surf"), D(5), D(8)})});
             a.Bind(notStrip);
             a.PushV(-5, "events").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-5, "events");
             a.PushV(-5, "events").PushD(5).Set(3, VMT_DOUBLE, VMT_VAR).Bf(notLast);
             Do(a, "game_end");
             a.Bind(notLast);
         }},
    });
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "spr ", {}, 30000);
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    std::vector<std::string> events;
    for (const std::string& l : run.lines)
        if (l.rfind("spr event", 0) == 0) events.push_back(l);
    std::sort(events.begin(), events.end());
    const std::vector<std::string> want = {
        "spr event id=-1 status=-3 http=0",   // the file is missing
        "spr event id=0 status=0 http=200",   // the strip
        "spr event id=1 status=-5 http=200",  // no decoder takes the data
        "spr event id=2 status=-4 http=404",  // the download failed
        "spr event id=3 status=-2 http=200",  // deleted while downloading
    };
    EXPECT_EQ(events, want) << run.all;
    EXPECT_NE(run.all.find("spr ids missing=-1"), std::string::npos) << run.all;
    EXPECT_NE(run.all.find("spr strip n=4 w=64 left=10 right=20 slot=0"), std::string::npos) << run.all;
    EXPECT_NE(run.all.find("spr loaded 0 0 255 255"), std::string::npos) << run.all;
    EXPECT_NE(run.all.find("spr masked 0 0 0 0"), std::string::npos) << run.all;
    EXPECT_NE(run.all.find("spr copy n=4 pixels 0 255"), std::string::npos) << run.all;
}

// sprite_add_ext crops each frame to its opaque pixels: a frame with no opaque pixel at all gets
// an empty crop (offset 0, 0 and size 0 x 0), not the whole frame, and the other frame's crop is
// the differences of its extreme opaque coordinates.
TEST_F(SpriteRunner, AddExtGivesATransparentFrameAnEmptyCrop)
{
    imagefix::Bytes rgba(16 * 4 * 4, 0);
    for (int y = 1; y <= 3; ++y)
        for (int x = 2; x <= 5; ++x) rgba[(static_cast<size_t>(y) * 16 + x) * 4 + 3] = 255;  // frame 0 only
    ASSERT_TRUE(WriteFileBytes(dir + "/half.png", imagefix::EncodePNG_RGBA(16, 4, rgba)));
    Game g;
    g.Object("ctl", {{EV_CREATE, 0, [](VMAssembler& a) { Do(a, "sprite_add_ext", {S("half.png"), D(2), D(0), D(0), D(0)}); }},
                     {EV_OTHER, 60, [](VMAssembler& a) {
                          Call(a, "ds_map_find_value", {V(-1, "async_load"), S("id")}).Pop(-1, "sid");
                          Call(a, "sprite_get_info", {V(-1, "sid")}).Pop(-1, "info");
                          Call(a, "variable_struct_get", {V(-1, "info"), S("frames")}).Pop(-1, "frames");
                          for (int k = 0; k < 2; ++k) {
                              Call(a, "array_get", {V(-1, "frames"), D(k)}).Pop(-1, "f");
                              std::vector<Push> fields;
                              for (const char* name : {"x_offset", "y_offset", "crop_width", "crop_height", "w", "h"})
                                  fields.push_back(Result("variable_struct_get", {V(-1, "f"), S(name)}));
                              Print(a, "crop " + std::to_string(k) + " {0} {1} {2} {3} {4} {5}", fields);
                          }
                          Do(a, "game_end");
                      }}});
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "crop ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"crop 0 2 1 3 2 3 2", "crop 1 0 0 0 0 0 0"})) << run.all;
}

// The frames of a sprite made by sprite_add_ext have no pixel copies: an ellipse or diamond mask
// leaves such a frame's mask clear, so a precise test finds nothing even at the frame's centre,
// while a box test still meets the sprite.
TEST_F(SpriteRunner, ShapeMasksOfFramesWithoutPixelsStayClear)
{
    imagefix::Bytes rgba(16 * 4 * 4, 255);
    ASSERT_TRUE(WriteFileBytes(dir + "/solid.png", imagefix::EncodePNG_RGBA(16, 4, rgba)));
    Game g;
    g.Object("ctl", {{EV_CREATE, 0, [](VMAssembler& a) { Do(a, "sprite_add_ext", {S("solid.png"), D(2), D(0), D(0), D(0)}); }},
                     {EV_OTHER, 60, [](VMAssembler& a) {
                          Call(a, "ds_map_find_value", {V(-1, "async_load"), S("id")}).Pop(-1, "sid");
                          Set(a, -1, "sprite_index", V(-1, "sid"));
                          Set(a, -1, "image_speed", D(0));
                          for (int kind : {2, 3}) {
                              Do(a, "sprite_collision_mask", {V(-1, "sid"), D(0), D(1), D(0), D(0), D(0), D(0), D(kind), D(0)});
                              Print(a, "shape " + std::to_string(kind) + " {0} {1}",
                                    {Result("collision_point", {D(4), D(2), D(0), D(1), D(0)}),
                                     Result("collision_point", {D(4), D(2), D(0), D(0), D(0)})});
                          }
                          Do(a, "game_end");
                      }}});
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "shape ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"shape 2 -4 ref 100001", "shape 3 -4 ref 100001"})) << run.all;
}

// A sprite made by sprite_add_ext holds its frames on one texture made from the file, with no
// pixel copies: sprite_save finds nothing to save and sprite_add_from_surface refuses it, while
// sprite_assign copies it onto a duplicate of that texture, and sprite_merge into another such
// sprite appends entries on a duplicate texture, scaled to the destination's size (16 x 8 frames
// into 32 x 16 ones double the target offsets and sizes). The copies draw after the loaded
// sprite is gone.
TEST_F(SpriteRunner, AddExtFramesLiveOnOneTextureWithoutPixelCopies)
{
    imagefix::Bytes rgba(32 * 8 * 4, 0);
    auto paint = [&](int x0, int x1, int y0, int y1, uint8_t r, uint8_t g) {
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) {
                uint8_t* p = &rgba[(static_cast<size_t>(y) * 32 + x) * 4];
                p[0] = r, p[1] = g, p[2] = 0, p[3] = 255;
            }
    };
    paint(2, 5, 1, 3, 255, 0);     // frame 0: red
    paint(24, 28, 2, 6, 0, 255);   // frame 1: green, its columns 8 .. 12
    ASSERT_TRUE(WriteFileBytes(dir + "/two.png", imagefix::EncodePNG_RGBA(32, 8, rgba)));
    ASSERT_TRUE(WriteFileBytes(dir + "/big.png", imagefix::EncodePNG_RGBA(64, 16, imagefix::Bytes(64 * 16 * 4, 255))));
    auto frames = [](VMAssembler& a, const char* tag, Push sprite, int from, int to) {
        Call(a, "sprite_get_info", {sprite}).Pop(-1, "info");
        Call(a, "variable_struct_get", {V(-1, "info"), S("frames")}).Pop(-1, "frames");
        for (int k = from; k < to; ++k) {
            Call(a, "array_get", {V(-1, "frames"), D(k)}).Pop(-1, "f");
            std::vector<Push> fields;
            for (const char* name : {"x", "y", "w", "h", "x_offset", "y_offset", "crop_width", "crop_height", "original_width", "texture"})
                fields.push_back(Result("variable_struct_get", {V(-1, "f"), S(name)}));
            Print(a, std::string("ext ") + tag + " " + std::to_string(k) + " {0} {1} {2} {3} {4} {5} {6} {7} {8} t{9}", fields);
        }
    };
    Game g;
    g.Object("ctl", {{EV_CREATE, 0, [](VMAssembler& a) {
                          Set(a, -5, "events", D(0));
                          Set(a, -5, "two", Result("sprite_add_ext", {S("two.png"), D(2), D(0), D(0), D(0)}));
                          Set(a, -5, "big", Result("sprite_add_ext", {S("big.png"), D(2), D(0), D(0), D(0)}));
                          Set(a, -5, "pre", Result("sprite_add_ext", {S("two.png"), D(2), D(0), D(0), D(1)}));  // prefetched
                      }},
                     {EV_OTHER, 60, [&](VMAssembler& a) {
                          a.PushV(-5, "events").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-5, "events");
                          const int wait = a.Label();
                          a.PushV(-5, "events").PushD(3).Set(3, VMT_DOUBLE, VMT_VAR).Bf(wait);
                          frames(a, "loaded", G("two"), 0, 2);
                          frames(a, "pre", G("pre"), 0, 2);
                          Print(a, "ext box {0} {1} {2} {3}",
                                {Result("sprite_get_bbox_left", {G("two")}), Result("sprite_get_bbox_top", {G("two")}),
                                 Result("sprite_get_bbox_right", {G("two")}), Result("sprite_get_bbox_bottom", {G("two")})});
                          Do(a, "sprite_save", {G("two"), D(0), S("saved.png")});
                          Print(a, "ext saved {0}", {Result("file_exists", {S("saved.png")})});
                          Set(a, -1, "surf", Result("surface_create", {D(32), D(16)}));
                          TryCatch(a, [](VMAssembler& b) { Do(b, "sprite_add_from_surface", {G("two"), V(-1, "surf"), D(0), D(0), D(16), D(8), D(0), D(0)}); },
                                   [](VMAssembler& b) { Print(b, "ext surface added"); },
                                   [](VMAssembler& b) { Print(b, "ext surface refused {0}", {CaughtMessage()}); });
                          Set(a, -1, "asg", Result("sprite_create_from_surface", {V(-1, "surf"), D(0), D(0), D(4), D(4), D(0), D(0), D(0), D(0)}));
                          Do(a, "sprite_assign", {V(-1, "asg"), G("two")});
                          Do(a, "sprite_merge", {G("big"), G("two")});
                          Print(a, "ext counts big={0} asg={1}", {Result("sprite_get_number", {G("big")}), Result("sprite_get_number", {V(-1, "asg")})});
                          frames(a, "asg", V(-1, "asg"), 0, 2);
                          frames(a, "big", G("big"), 1, 4);
                          Do(a, "sprite_delete", {G("two")});
                          Do(a, "surface_set_target", {V(-1, "surf")});
                          std::vector<Push> seen;
                          struct Draw { const char* var; int frame, x, y; };
                          for (const Draw& d : {Draw{"asg", 1, 9, 4}, Draw{"asg", 0, 3, 2}, Draw{"big", 3, 18, 6}, Draw{"big", 2, 5, 3}, Draw{"pre", 1, 9, 4}}) {
                              const std::string v = std::string("p") + d.var + std::to_string(d.frame);
                              Do(a, "draw_clear", {D(0xFF0000)});
                              Do(a, "draw_sprite", {std::string(d.var) == "asg" ? V(-1, d.var) : G(d.var), D(d.frame), D(0), D(0)});
                              Set(a, -1, v, Result("surface_getpixel", {V(-1, "surf"), D(d.x), D(d.y)}));
                              seen.push_back(V(-1, v));
                          }
                          // Alpha from another sprite finds no pixel copies to change: the frames stay.
                          Do(a, "sprite_set_alpha_from_sprite", {G("big"), V(-1, "asg")});
                          Do(a, "draw_clear", {D(0xFF0000)});
                          Do(a, "draw_sprite", {G("big"), D(3), D(0), D(0)});
                          Set(a, -1, "alpha", Result("surface_getpixel", {V(-1, "surf"), D(18), D(6)}));
                          Do(a, "surface_reset_target");
                          Print(a, "ext drawn {0} {1} {2} {3} {4}", seen);
                          Print(a, "ext after alpha n={0} {1}", {Result("sprite_get_number", {G("big")}), V(-1, "alpha")});
                          Do(a, "game_end");
                          a.Bind(wait);
                      }}});
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "ext ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    // Each frame line splits into its fields and its texture.
    std::vector<std::string> lines;
    std::vector<std::string> tex;
    for (const std::string& l : run.lines) {
        const size_t t = l.find(" t");
        if (l.rfind("ext loaded", 0) == 0 || l.rfind("ext pre", 0) == 0 || l.rfind("ext asg", 0) == 0 || l.rfind("ext big", 0) == 0) {
            ASSERT_NE(t, std::string::npos) << l;
            lines.push_back(l.substr(0, t));
            tex.push_back(l.substr(t + 2));
        } else if (l.rfind("ext surface refused", 0) == 0) {
            lines.push_back("ext surface refused");
            EXPECT_NE(l.find("sprite_add_from_surface() requires the destination sprite to have been duplicated"), std::string::npos) << l;
        } else {
            lines.push_back(l);
        }
    }
    const std::vector<std::string> want = {
        "ext loaded 0 2 1 3 2 2 1 3 2 16",
        "ext loaded 1 24 2 4 4 8 2 4 4 16",
        "ext pre 0 2 1 3 2 2 1 3 2 16",
        "ext pre 1 24 2 4 4 8 2 4 4 16",
        "ext box 2 1 12 6",
        "ext saved 0",
        "ext surface refused",
        "ext counts big=4 asg=2",
        "ext asg 0 2 1 3 2 2 1 3 2 16",
        "ext asg 1 24 2 4 4 8 2 4 4 16",
        "ext big 1 32 0 31 15 0 0 31 15 32",
        "ext big 2 2 1 3 2 4 2 6 4 16",
        "ext big 3 24 2 4 4 16 4 8 8 16",
        "ext drawn 65280 255 65280 255 65280",
        "ext after alpha n=4 65280",
    };
    EXPECT_EQ(lines, want) << run.all;
    ASSERT_EQ(tex.size(), 9u) << run.all;
    // One texture for each loaded sprite; the assigned copy and the merged frames each have a
    // duplicate of their own.
    EXPECT_EQ(tex[0], tex[1]);
    EXPECT_EQ(tex[2], tex[3]);
    EXPECT_EQ(tex[4], tex[5]);
    EXPECT_EQ(tex[7], tex[8]);
    const std::vector<std::string> distinct = {tex[0], tex[2], tex[4], tex[6], tex[7]};
    EXPECT_EQ(std::set<std::string>(distinct.begin(), distinct.end()).size(), 5u) << run.all;
    EXPECT_EQ(run.all.find("Error duplicating TPE data"), std::string::npos) << run.all;
}

// sprite_add_ext takes GIF, PNG, JPEG and packed images: a file of raw texture pixels (a "RAW "
// blob) is no image it decodes and ends with status -5, as does a file that starts like a PNG but
// does not decode, while a PNG beside them loads (status 0).
TEST_F(SpriteRunner, AddExtRefusesRawPixelBlobs)
{
    std::vector<uint8_t> raw = {'R', 'A', 'W', ' ', 2, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0};
    raw.resize(raw.size() + 2 * 2 * 4, 255);
    ASSERT_TRUE(WriteFileBytes(dir + "/pixels.raw", raw));
    ASSERT_TRUE(WriteFileBytes(dir + "/pixels.png", imagefix::EncodePNG_RGBA(2, 2, std::vector<uint8_t>(2 * 2 * 4, 255))));
    ASSERT_TRUE(WriteFileBytes(dir + "/broken.png", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 1, 2, 3, 4, 5, 6, 7, 8}));
    Game g;
    g.Object("ctl", {{EV_CREATE, 0,
                      [](VMAssembler& a) {
                          Set(a, -5, "seen", D(0));
                          Do(a, "sprite_add_ext", {S("pixels.raw"), D(1), D(0), D(0), D(0)});
                          Do(a, "sprite_add_ext", {S("pixels.png"), D(1), D(0), D(0), D(0)});
                          Do(a, "sprite_add_ext", {S("broken.png"), D(1), D(0), D(0), D(0)});
                      }},
                     {EV_OTHER, 60, [](VMAssembler& a) {
                          Print(a, "E {0} {1}",
                                {Result("ds_map_find_value", {V(-1, "async_load"), S("filename")}),
                                 Result("ds_map_find_value", {V(-1, "async_load"), S("status")})});
                          a.PushV(-5, "seen").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-5, "seen");
                          const int skip = a.Label();
                          a.PushV(-5, "seen").PushD(3).Set(3, VMT_DOUBLE, VMT_VAR).Bf(skip);
                          Do(a, "game_end");
                          a.Bind(skip);
                      }}});
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "E ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    std::vector<std::string> lines = run.lines;
    std::sort(lines.begin(), lines.end());
    const std::vector<std::string> want = {"E broken.png -5", "E pixels.png 0", "E pixels.raw -5"};
    EXPECT_EQ(lines, want) << run.all;
}

// sprite_add from a web server: the event's "status" reports the transfer. Data that arrived
// but is no image still reports 0 (the line on the console says it was not decoded, and the
// sprite stays empty); an answer without data reports -1.
TEST_F(SpriteRunner, AddFromAWebServerReportsTheTransfer)
{
    imagefix::Bytes rgba(8 * 4 * 4, 255);
    const imagefix::Bytes png = imagefix::EncodePNG_RGBA(8, 4, rgba);
    testpeer::LoopbackHttpServer server([&](const testpeer::HttpExchange& q, testpeer::HttpConnection& c) {
        if (q.target == "/pic.png") c.Send(testpeer::HttpResponse(200, std::string(png.begin(), png.end())));
        else if (q.target == "/junk.png") c.Send(testpeer::HttpResponse(200, "<html>not an image</html>"));
        else c.Send(testpeer::HttpResponse(200, ""));
    });
    ASSERT_TRUE(server.Ok());
    Game g;
    const std::string base = server.Url("");
    g.Object("obj_ctl", {
        {EV_CREATE, 0, [base](VMAssembler& a) {
             Set(a, -5, "events", D(0));
             for (const char* name : {"pic", "junk", "empty"})
                 Print(a, std::string("spr started ") + name + " {0}",
                       {Result("sprite_add", {S(base + "/" + name + ".png"), D(1), D(0), D(0), D(0), D(0)})});
         }},
        {EV_OTHER, 60, [](VMAssembler& a) {
             Call(a, "ds_map_find_value", {V(-1, "async_load"), S("id")}).Pop(-1, "sid");
             Print(a, "spr event id={0} status={1} http={2} frames={3} width={4}",
                   {V(-1, "sid"), Result("ds_map_find_value", {V(-1, "async_load"), S("status")}),
                    Result("ds_map_find_value", {V(-1, "async_load"), S("http_status")}), Result("sprite_get_number", {V(-1, "sid")}),
                    Result("sprite_get_width", {V(-1, "sid")})});
             const int notLast = a.Label();
             a.PushV(-5, "events").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-5, "events");
             a.PushV(-5, "events").PushD(3).Set(3, VMT_DOUBLE, VMT_VAR).Bf(notLast);
             Do(a, "game_end");
             a.Bind(notLast);
         }},
    });
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "spr ", {}, 30000);
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    std::vector<std::string> started, events;
    for (const std::string& l : run.lines) (l.rfind("spr event", 0) == 0 ? events : started).push_back(l);
    EXPECT_EQ(started, (std::vector<std::string>{"spr started pic 0", "spr started junk 1", "spr started empty 2"})) << run.all;
    std::sort(events.begin(), events.end());
    const std::vector<std::string> want = {
        "spr event id=0 status=0 http=200 frames=1 width=8",   // the image
        "spr event id=1 status=0 http=200 frames=0 width=1",   // arrived, but no decoder takes it
        "spr event id=2 status=-1 http=200 frames=0 width=1",  // nothing arrived
    };
    EXPECT_EQ(events, want) << run.all;
    EXPECT_NE(run.all.find("Failed to decode data in Sprite_Add " + base + "/junk.png"), std::string::npos) << run.all;
}

// ---- a frame rendered by the runner in this process and read back -----------------------------

constexpr int kWindowW = 64, kWindowH = 48;
std::vector<uint8_t> g_frame;
int g_frames = 0;

void OnFrameReady()
{
    if (g_frames++ == 0) {
        int w = 0, h = 0;
        g_GpuDevice->backBufferSize(&w, &h);
        g_GpuDevice->readRGBA8(nullptr, gpu::Rect{0, 0, w, h}, g_frame);
    }
    Win32_PostQuit();
}

// The header of a one-room game of the frame's size.
void FrameHeader(datafile::DataFileWriter& w, const char* name)
{
    datafile::HeaderSpec h;
    h.gameName = name;
    h.roomOrder = {0};
    h.windowWidth = kWindowW;
    h.windowHeight = kWindowH;
    w.Header(h);
}

// Runs the game written by w in this process until its first frame is presented and read back
// into g_frame; the runner's exit code.
int RunFirstFrame(datafile::DataFileWriter& w, const std::string& dir)
{
    const std::string game = dir + "/frame.win";
    if (!WriteFileBytes(game, w.Build())) return -1;
    setenv("XDG_DATA_HOME", (dir + "/xdg").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir + "/cfg").c_str(), 1);
    g_frame.clear();
    g_frames = 0;
    g_pfnFrameReady = OnFrameReady;
    g_pfnDrawInstanceSprite = nullptr;  // the sprites install their own at start-up
    g_pfnSpriteDraw = nullptr;
    std::vector<std::string> args = {"runner", "-game", game, "-noerrors"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    const int code = WinMain(static_cast<int>(argv.size()), argv.data());
    g_pfnFrameReady = nullptr;
    return code;
}

TEST_F(SpriteRunner, SpriteFramesReachThePresentedFrame)
{
    datafile::DataFileWriter w;
    FrameHeader(w, "SpriteFrame");
    // Instances of an object without a Draw event are drawn with their sprite: frame 1 (green)
    // at 8 - origin 4; frame 0 (red) scaled by 2 at 20 - 2 x 4 = 12 .. 28; one far outside.
    datafile::ObjectSpec o;
    o.name = "obj";
    o.sprite = 0;
    w.Objects({o});
    datafile::RoomSpec r;
    r.name = "rm";
    r.width = kWindowW;
    r.height = kWindowH;
    r.backgroundColour = 0;
    // And frame 1 blended grey at 40: instances of one depth draw newest first, so it follows the
    // white ones in their batch.
    r.instances = {{.x = 40, .y = 8, .objectIndex = 0, .id = 100001, .imageSpeed = 0, .imageIndex = 1, .colour = 0xFF808080},
                   {.x = 8, .y = 8, .objectIndex = 0, .id = 100002, .imageSpeed = 0, .imageIndex = 1},
                   {.x = 20, .y = 4, .objectIndex = 0, .id = 100003, .xscale = 2, .yscale = 2, .imageSpeed = 0},
                   {.x = 500, .y = 500, .objectIndex = 0, .id = 100004, .imageSpeed = 0}};
    w.Rooms({r});
    // One 16 x 8 page: frame 0 red on the left, frame 1 green on the right; origin (4, 4).
    auto pages = datafile::WritePageEntries(w, {{.srcX = 0, .srcW = 8, .srcH = 8, .dstW = 8, .dstH = 8, .boundW = 8, .boundH = 8},
                                                {.srcX = 8, .srcW = 8, .srcH = 8, .dstW = 8, .dstH = 8, .boundW = 8, .boundH = 8}});
    datafile::SpriteSpec s;
    s.name = "spr_two";
    s.width = s.height = 8;
    s.originX = s.originY = 4;
    s.frames = pages;
    datafile::WriteSprites(w, {s});
    imagefix::Bytes rgba(16 * 8 * 4);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) {
            uint8_t* p = &rgba[(static_cast<size_t>(y) * 16 + x) * 4];
            p[0] = x < 8 ? 250 : 0;
            p[1] = x < 8 ? 0 : 250;
            p[2] = 0;
            p[3] = 255;
        }
    datafile::TextureSpec t;
    t.blob = imagefix::EncodePNG_RGBA(16, 8, rgba);
    w.Textures({t});
    EXPECT_EQ(RunFirstFrame(w, dir), 0);
    ASSERT_EQ(g_frame.size(), static_cast<size_t>(kWindowW * kWindowH * 4));
    auto px = [&](int x, int y, int c) { return static_cast<int>(g_frame[(static_cast<size_t>(y) * kWindowW + x) * 4 + c]); };
    EXPECT_GT(px(4, 4, 1), 200) << "frame 1 is green";
    EXPECT_LT(px(4, 4, 0), 30);
    EXPECT_GT(px(13, 1, 0), 200) << "the scaled frame 0 starts at 20 - 2 x 4";
    EXPECT_GT(px(27, 11, 0), 200);
    EXPECT_EQ(px(29, 4, 0), 0) << "past the scaled frame";
    EXPECT_EQ(px(3, 4, 1), 0) << "the green frame starts at 8 - origin 4";
    EXPECT_GT(px(11, 4, 1), 200);
    EXPECT_NEAR(px(40, 8, 1), 250 * 128 / 255, 2) << "the grey blend multiplies the texel";
}

// A software rasterizer draws the texels of an opaque texture page unblended where that
// changes no pixel: the frame shows the same pixels as blended drawing, and where blending
// shows (a sprite drawn half transparent, a page with transparent texels) it still does.
TEST_F(SpriteRunner, OpaquePagesDrawTheBlendedPixels)
{
    datafile::DataFileWriter w;
    FrameHeader(w, "OpaquePages");
    datafile::ObjectSpec opaque, holed;
    opaque.name = "obj_opaque";
    opaque.sprite = 0;
    holed.name = "obj_holed";
    holed.sprite = 1;
    w.Objects({opaque, holed});
    datafile::RoomSpec r;
    r.name = "rm";
    r.width = kWindowW;
    r.height = kWindowH;
    r.backgroundColour = 0x604020;  // red 0x20, green 0x40, blue 0x60
    r.instances = {{.x = 8, .y = 8, .objectIndex = 0, .id = 100001, .imageSpeed = 0},
                   {.x = 24, .y = 8, .objectIndex = 0, .id = 100002, .imageSpeed = 0, .colour = 0x80FFFFFF},
                   {.x = 40, .y = 8, .objectIndex = 1, .id = 100003, .imageSpeed = 0}};
    w.Rooms({r});
    // Page 0 opaque red; page 1 opaque green on its left half, transparent on its right half.
    auto pages = datafile::WritePageEntries(w, {{.srcW = 8, .srcH = 8, .dstW = 8, .dstH = 8, .boundW = 8, .boundH = 8},
                                                {.srcW = 8, .srcH = 8, .dstW = 8, .dstH = 8, .boundW = 8, .boundH = 8, .texture = 1}});
    datafile::SpriteSpec red, green;
    red.name = "spr_red";
    red.width = red.height = 8;
    red.frames = {pages[0]};
    green = red;
    green.name = "spr_green";
    green.frames = {pages[1]};
    datafile::WriteSprites(w, {red, green});
    auto page = [](uint8_t r8, uint8_t g8, bool holed) {
        imagefix::Bytes rgba(8 * 8 * 4);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                uint8_t* p = &rgba[(static_cast<size_t>(y) * 8 + x) * 4];
                p[0] = r8;
                p[1] = g8;
                p[2] = 0;
                p[3] = holed && x >= 4 ? 0 : 255;
            }
        datafile::TextureSpec t;
        t.blob = imagefix::EncodePNG_RGBA(8, 8, rgba);
        return t;
    };
    w.Textures({page(250, 0, false), page(0, 250, true)});
    EXPECT_EQ(RunFirstFrame(w, dir), 0);
    ASSERT_EQ(g_frame.size(), static_cast<size_t>(kWindowW * kWindowH * 4));
    auto px = [&](int x, int y) {
        const uint8_t* p = &g_frame[(static_cast<size_t>(y) * kWindowW + x) * 4];
        return std::vector<int>{p[0], p[1], p[2]};
    };
    const std::vector<int> background{0x20, 0x40, 0x60};
    struct Case {
        const char* name;
        int x, y;
        std::vector<int> want;
        int tolerance;
    };
    const Case cases[] = {
        {"the room's background", 60, 40, background, 0},
        {"an opaque page at full alpha", 11, 11, {250, 0, 0}, 0},
        {"an opaque page at alpha 0x80 blends", 27, 11, {(250 * 128 + 0x20 * 127) / 255, 0x40 * 127 / 255, 0x60 * 127 / 255}, 2},
        {"the opaque half of a holed page", 41, 11, {0, 250, 0}, 0},
        {"the transparent half of a holed page", 46, 11, background, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<int> got = px(c.x, c.y);
        for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(got[static_cast<size_t>(ch)], c.want[static_cast<size_t>(ch)], c.tolerance) << "channel " << ch;
    }
}

}  // namespace

namespace {

// An entry of negative size is no damage the loader refuses: the sprite loads with its size, its
// masks (sized from it) hold no bytes, and collisions, mask rebuilding and every draw form run on
// it without ending the game.
TEST_F(SpriteRunner, AnEntryOfNegativeSizeLoadsAndPlays)
{
    Game g;
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        auto pages = datafile::WritePageEntries(w, {{.srcW = 8, .srcH = 8, .dstW = 8, .dstH = 8, .boundW = 8, .boundH = 8}});
        datafile::SpriteSpec l;
        l.name = "spr_neg";
        l.width = -100;
        l.height = 8;
        l.bboxRight = l.bboxBottom = 7;
        l.collisionKind = 1;
        l.frames = pages;
        l.maskCountOverride = 1;  // one mask of ((-100 + 7) / 8) x 8 = -88 bytes: none
        datafile::WriteSprites(w, {l});
    });
    const int a = g.Object("obj_a", {
        {EV_COLLISION, 0, [](VMAssembler& as) { Print(as, "neg hit"); }},
        {EV_STEP, 2, [](VMAssembler& as) {
             Do(as, "place_meeting", {D(2), D(2), D(0)});
             Do(as, "collision_point", {D(3), D(3), D(0), D(1), D(0)});
             for (int kind = 0; kind < 3; ++kind) {
                 Do(as, "sprite_collision_mask", {D(0), D(1), D(0), D(0), D(0), D(0), D(0), D(kind), D(0)});
                 Do(as, "place_meeting", {D(2), D(2), D(0)});
                 Do(as, "collision_point", {D(3), D(3), D(0), D(1), D(0)});
             }
             Print(as, "neg size {0} x {1}", {Result("sprite_get_width", {D(0)}), Result("sprite_get_height", {D(0)})});
             Do(as, "game_end");
         }},
        {8, 0, [](VMAssembler& as) {  // Draw
             Do(as, "draw_self");
             Do(as, "draw_sprite_ext", {D(0), D(0), D(4), D(4), D(2), D(-2), D(30), D(0xFFFFFF), D(1)});
             Do(as, "draw_sprite_stretched", {D(0), D(0), D(0), D(0), D(4), D(4)});
             Do(as, "draw_sprite_tiled", {D(0), D(0), D(0), D(0)});
         }},
    });
    g.objects[static_cast<size_t>(a)].sprite = 0;
    datafile::RoomSpec r;
    r.instances = {{.x = 0, .y = 0, .objectIndex = a, .id = 100001}, {.x = 3, .y = 3, .objectIndex = a, .id = 100002}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "neg size");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    EXPECT_EQ(run.lines, std::vector<std::string>{"neg size -100 x 8"}) << run.all;
}

}  // namespace
