// Sprite and drawing sizes at the edges of what a game can ask for, run by the runner on a
// writer-made data file: bounding-box edges anywhere in the int range load and collide, a tiled
// sprite whose tiles run into the millions draws every tile, and a read-back rectangle that the
// memory cannot give writes nothing and ends nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/DataFileWriter_Assets.h"
#include "tests/support/ImageEncode.h"
#include "tests/support/RunnerGame.h"

using namespace rungame;

namespace {

constexpr uint32_t EV_DRAW = 8, kDrawGui = 64;
constexpr uint32_t kGreen = 0x00FF00;

class SpriteBoundsRunner : public RunnerTestBase {
protected:
    SpriteBoundsRunner() : RunnerTestBase("zk_sprites_bounds_") {}
};

// Sprite 0: one green pixel (page texture 0) with a manual box of the given edges.
void AddDot(Game& g, int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    g.extraChunks.push_back([=](datafile::DataFileWriter& w) {
        auto pages = datafile::WritePageEntries(w, {{.srcW = 1, .srcH = 1, .dstW = 1, .dstH = 1, .boundW = 1, .boundH = 1}});
        datafile::TextureSpec t;
        t.blob = imagefix::EncodePNG_RGBA(1, 1, {0, 255, 0, 255});
        datafile::ChunkWriter& txtr = w.Textures({t});
        txtr.Zeros((4 - txtr.Size() % 4) % 4);
        datafile::SpriteSpec s;
        s.name = "spr_dot";
        s.width = s.height = 1;
        s.frames = pages;
        s.bboxMode = 2;
        s.collisionKind = 0;
        s.bboxLeft = left;
        s.bboxTop = top;
        s.bboxRight = right;
        s.bboxBottom = bottom;
        datafile::ChunkWriter& sprt = datafile::WriteSprites(w, {s});
        sprt.Zeros((4 - sprt.Size() % 4) % 4);
    });
}

// Edges far past 2^24, up to the int range's own ends, are the game's box: they load, read back
// and make the instances meet.
TEST_F(SpriteBoundsRunner, BoxEdgesAcrossTheIntRangeLoadAndCollide)
{
    struct Case {
        const char* name;
        int32_t left, top, right, bottom;
        std::string box;
    };
    const std::vector<Case> cases = {
        {"past 2^24", -50000000, -50000000, 50000000, 50000000, "-50000000 -50000000 50000000 50000000"},
        // INT32_MAX is 2^31 as a float: the box reads back as that real.
        {"the int range's ends", INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, "-2147483648 -2147483648 2147483648 2147483648"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Game g;
        AddDot(g, c.left, c.top, c.right, c.bottom);
        const int a = g.Object("obj_a", {{EV_STEP, 2, [](VMAssembler& as) {
                                              Print(as, "T:box {0} {1} {2} {3}",
                                                    {Result("sprite_get_bbox_left", {D(0)}), Result("sprite_get_bbox_top", {D(0)}),
                                                     Result("sprite_get_bbox_right", {D(0)}), Result("sprite_get_bbox_bottom", {D(0)})});
                                              Print(as, "T:meet {0}", {Result("place_meeting", {V(-1, "x"), V(-1, "y"), D(1)})});
                                              Do(as, "game_end");
                                          }}});
        const int b = g.Object("obj_b", {});
        g.objects[static_cast<size_t>(a)].sprite = 0;
        g.objects[static_cast<size_t>(b)].sprite = 0;
        datafile::RoomSpec r;
        r.instances = {{.x = 0, .y = 0, .objectIndex = a, .id = 100001}, {.x = 100000, .y = 90000, .objectIndex = b, .id = 100002}};
        g.rooms = {r};
        RunResult run = RunGame(g, dir, "T:");
        ASSERT_FALSE(run.child.timedOut) << run.all;
        EXPECT_EQ(run.child.exitCode, 0) << run.all;
        EXPECT_EQ(run.lines, (std::vector<std::string>{"T:box " + c.box, "T:meet 1"})) << run.all;
    }
}

// A sprite tiled at a scale that makes millions of tiles over the view (here about 4.6 million,
// past any count a frame would want) draws them all: the first tile and one far along the grid are there.
TEST_F(SpriteBoundsRunner, TilingIntoMillionsOfTilesDrawsThemAll)
{
    Game g;
    AddDot(g, 0, 0, 0, 0);
    g.header.windowWidth = 32;
    g.header.windowHeight = 32;
    g.Object("probe", {{EV_DRAW, kDrawGui, [](VMAssembler& a) {
                            Do(a, "draw_clear", {D(0)});
                            Do(a, "draw_sprite_tiled_ext", {D(0), D(0), D(0), D(0), D(32.0 / 2140), D(32.0 / 2140), D(0xFFFFFF), D(1)});
                            Print(a, "T:tiled {0} {1}", {Result("draw_getpixel", {D(0), D(0)}), Result("draw_getpixel", {D(20), D(20)})});
                            Do(a, "game_end");
                        }}});
    datafile::RoomSpec r;
    r.width = 32;
    r.height = 32;
    r.backgroundColour = 0;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "T:");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    const std::string G = std::to_string(kGreen);
    EXPECT_EQ(run.lines, (std::vector<std::string>{"T:tiled " + G + " " + G})) << run.all;
}

// Read-backs of a rectangle whose pixels no memory holds: surface_save_part fails like any
// failed read-back and writes no file; sprite_create_from_surface logs the rectangle outside the
// surface as the snapshot logs it, then makes an empty sprite, with no line of its own. The game
// goes on.
TEST_F(SpriteBoundsRunner, ReadBacksPastTheMemoryWriteNothing)
{
    Game g;
    g.Object("probe", {{EV_DRAW, kDrawGui, [](VMAssembler& a) {
                            Set(a, -1, "s", Result("surface_create", {D(4), D(4)}));
                            Do(a, "surface_save_part", {V(-1, "s"), S("part.png"), D(0), D(0), D(2147483647), D(2147483647)});
                            Print(a, "T:written {0}", {Result("file_exists", {S("part.png")})});
                            Set(a, -1, "spr",
                                Result("sprite_create_from_surface",
                                       {V(-1, "s"), D(0), D(0), D(2147483647), D(2147483647), D(0), D(0), D(0), D(0)}));
                            Print(a, "T:sprite {0} {1}", {Result("sprite_exists", {V(-1, "spr")}), Result("sprite_get_width", {V(-1, "spr")})});
                            Do(a, "game_end");
                        }}});
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGameMemoryLimited(g, dir, "T:", 1024);
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"T:written 0", "T:sprite 1 1"})) << run.all;
    EXPECT_NE(run.all.find("Trying to grab data from outside surface bounds: x = 0, y = 0, w = 2147483647, h = 2147483647"), std::string::npos)
        << run.all;
    EXPECT_EQ(run.all.find("GR_Surface_Screenshot_Part"), std::string::npos) << run.all;
}

// The bound of a read-back is the memory the system can still give, not a pixel count: with
// 64 MiB left, a rectangle of a few megabytes is read (surface_save_part writes it, and the sprite
// made from it has its width), and one of 32 million pixels, far below any image-size cap, is
// refused by both read-backs as one past the memory.
TEST_F(SpriteBoundsRunner, AReadBackIsRefusedOnlyPastTheMemoryLeft)
{
    if (!AvailableMemoryCanBeSet()) GTEST_SKIP() << "the runner's available memory cannot be set here";
    struct Case {
        const char* name;
        int w, h;
        const char* file;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"4 MiB of pixels", 1024, 1024, "fits.png", {"T:written 1", "T:sprite 1 1024"}},
        {"128 MiB of pixels", 4096, 8192, "past.png", {"T:written 0", "T:sprite 1 1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Game g;
        g.Object("probe", {{EV_DRAW, kDrawGui, [&](VMAssembler& a) {
                                Set(a, -1, "s", Result("surface_create", {D(4), D(4)}));
                                Do(a, "surface_save_part", {V(-1, "s"), S(c.file), D(0), D(0), D(c.w), D(c.h)});
                                Print(a, "T:written {0}", {Result("file_exists", {S(c.file)})});
                                Set(a, -1, "spr",
                                    Result("sprite_create_from_surface", {V(-1, "s"), D(0), D(0), D(c.w), D(c.h), D(0), D(0), D(0), D(0)}));
                                Print(a, "T:sprite {0} {1}", {Result("sprite_exists", {V(-1, "spr")}), Result("sprite_get_width", {V(-1, "spr")})});
                                Do(a, "game_end");
                            }}});
        datafile::RoomSpec r;
        r.instances = {{.objectIndex = 0, .id = 100001}};
        g.rooms = {r};
        RunResult run = RunGameWithAvailableMemory(g, dir, "T:", int64_t{64} << 20);
        ASSERT_FALSE(run.child.timedOut) << run.all;
        EXPECT_EQ(run.child.exitCode, 0) << run.all;
        EXPECT_EQ(run.lines, c.lines) << run.all;
        EXPECT_EQ(run.all.find("GR_Surface_Screenshot_Part"), std::string::npos) << run.all;
    }
}

}  // namespace
