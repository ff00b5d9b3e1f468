// A tilemap drawn with draw_tilemap in the runner on the real device: mirror, flip and rotate
// turn the tile as expected, and a cell whose index lies past its tile set's count (after the
// tilemap was switched to a smaller tile set) is skipped.
#include <gtest/gtest.h>

#include "Files/Layer/Layer_Room.h"
#include "tests/support/DataFileWriter_Assets.h"
#include "tests/support/ImageEncode.h"
#include "tests/support/RunnerGame.h"

using namespace rungame;

namespace {

class RunnerTilemapDraw : public RunnerTestBase {
protected:
    RunnerTilemapDraw() : RunnerTestBase("zk_runner_tilemap_") {}
};

constexpr uint32_t RED = 0x0000FF, GREEN = 0x00FF00, BLUE = 0xFF0000, WHITE = 0xFFFFFF;

// A 24 x 8 image of three 8 x 8 cells; cell 1 has a red, green, blue and white quadrant
// (top-left, top-right, bottom-left, bottom-right), the others are black.
std::vector<uint8_t> TileImage()
{
    std::vector<uint8_t> rgba(24 * 8 * 4, 0);
    for (int y = 0; y < 8; ++y)
        for (int x = 8; x < 16; ++x) {
            const uint32_t c = y < 4 ? (x < 12 ? RED : GREEN) : (x < 12 ? BLUE : WHITE);
            uint8_t* p = &rgba[static_cast<size_t>(y * 24 + x) * 4];
            p[0] = c & 0xFF;
            p[1] = (c >> 8) & 0xFF;
            p[2] = (c >> 16) & 0xFF;
            p[3] = 255;
        }
    return rgba;
}

TEST_F(RunnerTilemapDraw, MirrorFlipAndRotateReadBackAndOutOfRangeCellsAreSkipped)
{
    Game g;
    g.header.windowWidth = 64;
    g.header.windowHeight = 64;
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        auto labels = datafile::WritePageEntries(
            w, {{.srcW = 24, .srcH = 8, .dstW = 24, .dstH = 8, .boundW = 24, .boundH = 8, .texture = 0}});
        datafile::TextureSpec t;
        t.blob = imagefix::EncodePNG_RGBA(24, 8, TileImage());
        // Chunks keep the code that follows them on a 4-byte boundary: the one-entry TPAG body
        // is 30 bytes, so TXTR takes 2 more and BGND is rounded up.
        datafile::ChunkWriter& txtr = w.Textures({t});
        txtr.Zeros(2 + (4 - txtr.Size() % 4) % 4);
        datafile::TileSetSpec small, big;
        small.name = "ts_small";
        small.page = labels[0];
        small.tileWidth = small.tileHeight = 8;
        small.columns = 3;
        small.tileCount = 2;
        small.tileFrames = {0, 1};
        big = small;
        big.name = "ts_big";
        big.tileCount = 8;
        big.tileFrames = {0, 1, 1, 1, 1, 1, 1, 1};
        datafile::ChunkWriter& bgnd = datafile::WriteTileSets(w, {small, big});
        bgnd.Zeros((4 - bgnd.Size() % 4) % 4);
    });
    // Row 0: plain, mirror, flip, rotate; row 1: mirror+flip, rotate+mirror, index 5, empty.
    const double words[] = {1, TILE_MIRROR | 1, TILE_FLIP | 1, TILE_ROTATE | 1,
                            TILE_MIRROR | TILE_FLIP | 1, TILE_ROTATE | TILE_MIRROR | 1, 5, 0};
    g.Object("obj", {{EV_STEP, 0, [&](VMAssembler& a) {
                          Set(a, -1, "l", Result("layer_create", {D(0), S("Tiles")}));
                          Set(a, -1, "tm", Result("layer_tilemap_create", {V(-1, "l"), D(0), D(0), D(1), D(4), D(4)}));
                          for (int k = 0; k < 8; ++k)
                              Do(a, "tilemap_set", {V(-1, "tm"), D(words[k]), D(k % 4), D(k / 4)});
                          Do(a, "tilemap_tileset", {V(-1, "tm"), D(0)});  // index 5 is now past the count
                          Do(a, "draw_clear", {D(0)});
                          Do(a, "draw_tilemap", {V(-1, "tm"), D(0), D(0)});
                          for (int k = 0; k < 8; ++k) {
                              const double x = 8 * (k % 4), y = 8 * (k / 4);
                              Print(a, "T {0} {1} {2} {3}",
                                    {Result("draw_getpixel", {D(x + 2), D(y + 2)}), Result("draw_getpixel", {D(x + 6), D(y + 2)}),
                                     Result("draw_getpixel", {D(x + 2), D(y + 6)}), Result("draw_getpixel", {D(x + 6), D(y + 6)})});
                          }
                          Do(a, "game_end", {});
                      }}});
    datafile::RoomSpec r;
    r.width = 64;
    r.height = 64;
    r.backgroundColour = 0;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "T ", {"-noerrors"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    auto line = [](uint32_t tl, uint32_t tr, uint32_t bl, uint32_t br) {
        return "T " + std::to_string(tl) + " " + std::to_string(tr) + " " + std::to_string(bl) + " " + std::to_string(br);
    };
    const std::vector<std::string> expected = {
        line(RED, GREEN, BLUE, WHITE),   // plain
        line(GREEN, RED, WHITE, BLUE),   // mirror
        line(BLUE, WHITE, RED, GREEN),   // flip
        line(BLUE, RED, WHITE, GREEN),   // rotate: a quarter turn clockwise
        line(WHITE, BLUE, GREEN, RED),   // mirror and flip
        line(WHITE, GREEN, BLUE, RED),   // mirror, then the quarter turn
        line(0, 0, 0, 0),                // index 5 of a 2-tile set: skipped
        line(0, 0, 0, 0),                // empty
    };
    EXPECT_EQ(run.lines, expected) << run.all;
}

// A tile set's texture and texture coordinates: tileset_get_texture gives the tile set's image
// entry as a texture value that texture_get_uvs reads, tileset_get_uvs gives the same array, and
// the game can draw with the texture.
TEST_F(RunnerTilemapDraw, TheTileSetsTextureAndCoordinates)
{
    Game g;
    g.header.windowWidth = 32;
    g.header.windowHeight = 32;
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        // The tile set's image: 16 x 8 pixels at (8, 4) of a 32 x 16 page, placed at (2, 1) of
        // a 20 x 10 full image.
        auto labels = datafile::WritePageEntries(
            w, {{.srcX = 8, .srcY = 4, .srcW = 16, .srcH = 8, .dstX = 2, .dstY = 1, .dstW = 16, .dstH = 8, .boundW = 20, .boundH = 10}});
        std::vector<uint8_t> rgba(32 * 16 * 4, 0);
        for (size_t p = 0; p < 32 * 16; ++p) rgba[p * 4 + 1] = rgba[p * 4 + 3] = 255;  // green
        datafile::TextureSpec t;
        t.blob = imagefix::EncodePNG_RGBA(32, 16, rgba);
        datafile::ChunkWriter& txtr = w.Textures({t});
        txtr.Zeros(2 + (4 - txtr.Size() % 4) % 4);
        datafile::TileSetSpec ts;
        ts.name = "ts";
        ts.page = labels[0];
        ts.tileWidth = ts.tileHeight = 8;
        ts.columns = 2;
        ts.tileCount = 2;
        ts.tileFrames = {0, 1};
        datafile::ChunkWriter& bgnd = datafile::WriteTileSets(w, {ts});
        bgnd.Zeros((4 - bgnd.Size() % 4) % 4);
    });
    g.Object("obj", {{8, 64, [](VMAssembler& a) {
                          Set(a, -1, "tex", Result("tileset_get_texture", {D(0)}));
                          Print(a, "T:uvs {0} same {1}", {Result("tileset_get_uvs", {D(0)}), Result("texture_get_uvs", {V(-1, "tex")})});
                          Do(a, "draw_clear", {D(0)});
                          Do(a, "draw_primitive_begin_texture", {D(6), V(-1, "tex")});
                          Do(a, "draw_vertex_texture", {D(0), D(0), D(0), D(0)});
                          Do(a, "draw_vertex_texture", {D(16), D(0), D(1), D(0)});
                          Do(a, "draw_vertex_texture", {D(16), D(16), D(1), D(1)});
                          Do(a, "draw_vertex_texture", {D(0), D(16), D(0), D(1)});
                          Do(a, "draw_primitive_end");
                          Print(a, "T:drawn {0} {1}", {Result("draw_getpixel", {D(8), D(8)}), Result("draw_getpixel", {D(24), D(24)})});
                          Do(a, "game_end");
                      }}});
    datafile::RoomSpec r;
    r.width = 32;
    r.height = 32;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "T:", {"-noerrors"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"T:uvs [ 0.25,0.25,0.75,0.75,2,1,0.80,0.80 ] same [ 0.25,0.25,0.75,0.75,2,1,0.80,0.80 ]",
                                                   "T:drawn 65280 0"}))
        << run.all;
}

// A tile set whose image is stored cropped is drawn tile by tile, and that path draws every cell:
// a tilemap placed right of the view and brought into it by the world matrix still shows (the
// culling rectangle, in room coordinates, would have dropped all of it).
TEST_F(RunnerTilemapDraw, ACroppedTileSetDrawsEveryCell)
{
    Game g;
    g.header.windowWidth = 32;
    g.header.windowHeight = 32;
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        // The image is 16 x 8: cell 0 fully transparent, cell 1 red; only cell 1 is stored, so
        // the entry is cropped (target x 8 of a 16-wide image).
        auto labels = datafile::WritePageEntries(
            w, {{.srcW = 8, .srcH = 8, .dstX = 8, .dstW = 8, .dstH = 8, .boundW = 16, .boundH = 8, .texture = 0}});
        std::vector<uint8_t> rgba(8 * 8 * 4, 0);
        for (size_t p = 0; p < 8 * 8; ++p) rgba[p * 4] = rgba[p * 4 + 3] = 255;
        datafile::TextureSpec t;
        t.blob = imagefix::EncodePNG_RGBA(8, 8, rgba);
        datafile::ChunkWriter& txtr = w.Textures({t});
        txtr.Zeros(2 + (4 - txtr.Size() % 4) % 4);
        datafile::TileSetSpec ts;
        ts.name = "ts_cropped";
        ts.page = labels[0];
        ts.tileWidth = ts.tileHeight = 8;
        ts.columns = 2;
        ts.tileCount = 2;
        ts.tileFrames = {0, 1};
        datafile::ChunkWriter& bgnd = datafile::WriteTileSets(w, {ts});
        bgnd.Zeros((4 - bgnd.Size() % 4) % 4);
    });
    g.Object("obj", {{EV_STEP, 0, [](VMAssembler& a) {
                          Set(a, -1, "l", Result("layer_create", {D(0), S("Tiles")}));
                          Set(a, -1, "tm", Result("layer_tilemap_create", {V(-1, "l"), D(0), D(0), D(0), D(2), D(1)}));
                          Do(a, "tilemap_set", {V(-1, "tm"), D(1), D(0), D(0)});
                          Do(a, "tilemap_set", {V(-1, "tm"), D(1), D(1), D(0)});
                          Do(a, "layer_set_visible", {V(-1, "l"), D(0)});
                          Do(a, "draw_clear", {D(0)});
                          Do(a, "matrix_set", {D(2), Result("matrix_build", {D(-100), D(0), D(0), D(0), D(0), D(0), D(1), D(1), D(1)})});
                          Do(a, "draw_tilemap", {V(-1, "tm"), D(100), D(8)});
                          Do(a, "matrix_set", {D(2), Result("matrix_build_identity", {})});
                          Print(a, "T {0} {1} {2} {3}",
                                {Result("draw_getpixel", {D(2), D(10)}), Result("draw_getpixel", {D(14), D(14)}),
                                 Result("draw_getpixel", {D(2), D(2)}), Result("draw_getpixel", {D(20), D(10)})});
                          Do(a, "game_end", {});
                      }}});
    datafile::RoomSpec r;
    r.width = 32;
    r.height = 32;
    r.backgroundColour = 0;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "T ", {"-noerrors"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"T 255 255 0 0"})) << run.all;
}

// A tile's place is reckoned however far it lies: column times tile width past the int32 range
// does not wrap. A one-row tilemap drawn at x = -2^31 brings its column 2048 of 2^20-pixel tiles
// (or column 2 of 2^30-pixel tiles) to the view's left edge, so the window shows that tile.
TEST_F(RunnerTilemapDraw, AFarColumnOfHugeTilesIsDrawnWhereItLies)
{
    const struct {
        int32_t tile;     // tile width in pixels
        int32_t columns;  // map width; the last column reaches the view
    } cases[] = {{1 << 20, 2049}, {1 << 30, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tile);
        Game g;
        g.header.windowWidth = 32;
        g.header.windowHeight = 32;
        g.extraChunks.push_back([&c](datafile::DataFileWriter& w) {
            // A page of one red 8 x 8 image, so that any texel the tile samples is red.
            auto labels = datafile::WritePageEntries(
                w, {{.srcW = 8, .srcH = 8, .dstW = 8, .dstH = 8, .boundW = 8, .boundH = 8, .texture = 0}});
            std::vector<uint8_t> rgba(8 * 8 * 4, 0);
            for (size_t p = 0; p < 8 * 8; ++p) rgba[p * 4] = rgba[p * 4 + 3] = 255;
            datafile::TextureSpec t;
            t.blob = imagefix::EncodePNG_RGBA(8, 8, rgba);
            datafile::ChunkWriter& txtr = w.Textures({t});
            txtr.Zeros(2 + (4 - txtr.Size() % 4) % 4);
            datafile::TileSetSpec ts;
            ts.name = "ts_huge";
            ts.page = labels[0];
            ts.tileWidth = c.tile;
            ts.tileHeight = 32;
            ts.columns = 4;
            ts.tileCount = 4;
            ts.tileFrames = {0, 1, 2, 3};
            datafile::ChunkWriter& bgnd = datafile::WriteTileSets(w, {ts});
            bgnd.Zeros((4 - bgnd.Size() % 4) % 4);
        });
        g.Object("obj", {{EV_STEP, 0, [&c](VMAssembler& a) {
                              Set(a, -1, "l", Result("layer_create", {D(0), S("Tiles")}));
                              Set(a, -1, "tm", Result("layer_tilemap_create", {V(-1, "l"), D(0), D(0), D(0), D(c.columns), D(1)}));
                              Do(a, "tilemap_set", {V(-1, "tm"), D(1), D(c.columns - 1), D(0)});
                              Do(a, "layer_set_visible", {V(-1, "l"), D(0)});
                              Do(a, "draw_clear", {D(0)});
                              Do(a, "draw_tilemap", {V(-1, "tm"), D(-2147483648.0), D(0)});
                              Print(a, "T {0} {1}", {Result("draw_getpixel", {D(1), D(1)}), Result("draw_getpixel", {D(30), D(30)})});
                              Do(a, "game_end", {});
                          }}});
        datafile::RoomSpec r;
        r.width = 32;
        r.height = 32;
        r.backgroundColour = 0;
        r.instances = {{.objectIndex = 0, .id = 100001}};
        g.rooms = {r};
        RunResult run = RunGame(g, dir, "T ", {"-noerrors"});
        ASSERT_FALSE(run.child.timedOut) << run.all;
        EXPECT_EQ(run.lines, (std::vector<std::string>{"T 255 255"})) << run.all;
    }
}

// The visible cells are bounded by the tilemap, however far the view reaches: a camera 4e10
// pixels wide (5e9 columns of 8 pixels, past the int32 range) still draws the tilemap's first
// cells. A world scale of 1e9 brings the 8-pixel tile to 12.8 pixels of the 64-pixel port.
TEST_F(RunnerTilemapDraw, AViewPastTheInt32RangeStillDrawsTheCellsInIt)
{
    Game g;
    g.header.windowWidth = 64;
    g.header.windowHeight = 64;
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        auto labels = datafile::WritePageEntries(
            w, {{.srcW = 24, .srcH = 8, .dstW = 24, .dstH = 8, .boundW = 24, .boundH = 8, .texture = 0}});
        datafile::TextureSpec t;
        t.blob = imagefix::EncodePNG_RGBA(24, 8, TileImage());
        datafile::ChunkWriter& txtr = w.Textures({t});
        txtr.Zeros(2 + (4 - txtr.Size() % 4) % 4);
        datafile::TileSetSpec ts;
        ts.name = "ts";
        ts.page = labels[0];
        ts.tileWidth = ts.tileHeight = 8;
        ts.columns = 3;
        ts.tileCount = 2;
        ts.tileFrames = {0, 1};
        datafile::ChunkWriter& bgnd = datafile::WriteTileSets(w, {ts});
        bgnd.Zeros((4 - bgnd.Size() % 4) % 4);
    });
    g.Object("obj", {{EV_CREATE, 0,
                      [](VMAssembler& a) {
                          Set(a, -1, "l", Result("layer_create", {D(0), S("Tiles")}));
                          Set(a, -1, "tm", Result("layer_tilemap_create", {V(-1, "l"), D(0), D(0), D(0), D(4), D(4)}));
                          Do(a, "tilemap_set", {V(-1, "tm"), D(1), D(0), D(0)});
                          Do(a, "layer_set_visible", {V(-1, "l"), D(0)});
                          Do(a, "camera_set_view_size", {Result("view_get_camera", {D(0)}), D(4e10), D(4e10)});
                      }},
                     {8, 0,
                      [](VMAssembler& a) {
                          Do(a, "matrix_set", {D(2), Result("matrix_build", {D(0), D(0), D(0), D(0), D(0), D(0), D(1e9), D(1e9), D(1)})});
                          Do(a, "draw_tilemap", {V(-1, "tm"), D(0), D(0)});
                          Do(a, "matrix_set", {D(2), Result("matrix_build_identity", {})});
                      }},
                     {8, 77, [](VMAssembler& a) {
                          Print(a, "T {0} {1} {2} {3}",
                                {Result("surface_getpixel", {V(-1, "application_surface"), D(2), D(2)}),
                                 Result("surface_getpixel", {V(-1, "application_surface"), D(10), D(2)}),
                                 Result("surface_getpixel", {V(-1, "application_surface"), D(2), D(10)}),
                                 Result("surface_getpixel", {V(-1, "application_surface"), D(40), D(40)})});
                          Do(a, "game_end", {});
                      }}});
    datafile::RoomSpec r;
    r.width = 64;
    r.height = 64;
    r.backgroundColour = 0;
    r.flags = 1;  // views enabled
    datafile::RoomViewSpec v;
    v.visible = true;
    v.viewW = v.viewH = v.portW = v.portH = 64;
    r.views = {v};
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "T ", {"-noerrors"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"T " + std::to_string(RED) + " " + std::to_string(GREEN) + " " +
                                                   std::to_string(BLUE) + " 0"}))
        << run.all;
}

}  // namespace
