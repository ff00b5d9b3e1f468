// Background and tile layer elements drawn by the runner on the real device (pixels read back):
// a background without a sprite fills the target with its colour, a background sprite tiles
// across from the layer's offset with its origin ignored, and a tile draws its part of the
// sprite where it stands. Under a camera whose projection is a perspective one, the room's
// elements are kept by the whole room, whatever the camera's matrices show.
#include <gtest/gtest.h>

#include "tests/support/DataFileWriter_Assets.h"
#include "tests/support/DataFileWriter_Textures.h"
#include "tests/support/ImageEncode.h"
#include "tests/support/RunnerGame.h"

using namespace rungame;

namespace {

constexpr uint32_t EV_DRAW = 8, kDrawGui = 64;
constexpr uint32_t RED = 0x0000FF, GREEN = 0x00FF00, BLUE = 0xFF0000, WHITE = 0xFFFFFF;

class RunnerLayerElements : public RunnerTestBase {
protected:
    RunnerLayerElements() : RunnerTestBase("zk_runner_layer_elements_") {}
};

// A 24 x 8 page: red, green and white 8-pixel columns. Sprite 0 is the red square (origin 4, 4),
// sprite 1 the green and white 16 x 8 rest.
void AddSprites(Game& g)
{
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        auto pages = datafile::WritePageEntries(w, {{.srcW = 8, .srcH = 8, .dstW = 8, .dstH = 8, .boundW = 8, .boundH = 8},
                                                    {.srcX = 8, .srcW = 16, .srcH = 8, .dstW = 16, .dstH = 8, .boundW = 16, .boundH = 8}});
        std::vector<uint8_t> rgba(24 * 8 * 4);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 24; ++x) {
                const uint32_t c = x < 8 ? RED : x < 16 ? GREEN : WHITE;
                uint8_t* p = &rgba[static_cast<size_t>(y * 24 + x) * 4];
                p[0] = c & 0xFF;
                p[1] = (c >> 8) & 0xFF;
                p[2] = (c >> 16) & 0xFF;
                p[3] = 255;
            }
        datafile::TextureSpec t;
        t.blob = imagefix::EncodePNG_RGBA(24, 8, rgba);
        datafile::ChunkWriter& txtr = w.Textures({t});
        txtr.Zeros((4 - txtr.Size() % 4) % 4);
        datafile::SpriteSpec red;
        red.name = "spr_red";
        red.width = red.height = 8;
        red.bboxRight = red.bboxBottom = 7;
        red.originX = red.originY = 4;
        red.frames = {pages[0]};
        datafile::SpriteSpec rest = red;
        rest.name = "spr_rest";
        rest.width = 16;
        rest.bboxRight = 15;
        rest.originX = rest.originY = 0;
        rest.frames = {pages[1]};
        datafile::ChunkWriter& sprt = datafile::WriteSprites(w, {red, rest});
        sprt.Zeros((4 - sprt.Size() % 4) % 4);
    });
}

TEST_F(RunnerLayerElements, BackgroundsFillAndTileAndTilesDrawTheirPart)
{
    Game g;
    g.header.windowWidth = 64;
    g.header.windowHeight = 32;
    AddSprites(g);
    const int probe = g.Object("probe", {{EV_DRAW, kDrawGui, [](VMAssembler& a) {
                                              const double at[][2] = {{2, 2}, {2, 6}, {2, 12}, {60, 12}, {44, 24}, {36, 24}, {2, 28}};
                                              std::vector<Push> px;
                                              for (const auto& p : at) px.push_back(Result("draw_getpixel", {D(p[0]), D(p[1])}));
                                              Print(a, "L {0} {1} {2} {3} {4} {5} {6}", px);
                                              Do(a, "game_end");
                                          }}});
    datafile::RoomSpec r;
    r.width = 64;
    r.height = 32;
    r.backgroundColour = 0;
    r.entryVersion = 3;
    r.instances = {{.objectIndex = probe, .id = 100001}};
    datafile::RoomLayerSpec inst = datafile::InstanceLayer("Inst", 1, {100001});
    datafile::RoomLayerSpec tiles = datafile::AssetLayer("Tiles", 2, 100);
    tiles.assetTiles = {{.x = 40, .y = 20, .index = 1, .left = 8, .top = 0, .width = 8, .height = 8}};
    datafile::RoomLayerSpec strip;
    strip.name = "Strip";
    strip.id = 3;
    strip.type = 1;
    strip.depth = 200;
    strip.yoffset = 8;
    strip.bgSprite = 0;
    strip.bgHTiled = true;
    datafile::RoomLayerSpec fill;
    fill.name = "Fill";
    fill.id = 4;
    fill.type = 1;
    fill.depth = 300;
    fill.bgColour = 0xFF000000u | BLUE;
    r.layers = {inst, tiles, strip, fill};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "L ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    auto n = [](uint32_t c) { return std::to_string(c); };
    // Fill everywhere; the strip in rows 8..15 across the width (its origin plays no part); the
    // tile's white half at 40..47 x 20..27 only.
    const std::string want =
        "L " + n(BLUE) + " " + n(BLUE) + " " + n(RED) + " " + n(RED) + " " + n(WHITE) + " " + n(BLUE) + " " + n(BLUE);
    ASSERT_EQ(run.lines.size(), 1u) << run.all;
    EXPECT_EQ(run.lines[0], want) << run.all;
}

// Tiles made by a script: they stand on their layer with the defaults of a new tile (visible,
// unit scales, white blend, full alpha), read back what was stored, and draw from the next frame
// as their setters left them: hidden, moved, or showing another part of the image. A layer that
// does not exist is only a console line; the one-argument form of layer_tile_exists asks about
// an element of any kind, the two-argument form about a tile on that layer.
TEST_F(RunnerLayerElements, TilesMadeByScriptsDrawAsTheirSettersLeaveThem)
{
    Game g;
    g.header.windowWidth = 64;
    g.header.windowHeight = 32;
    AddSprites(g);
    const int probe = g.Object(
        "probe", {{EV_CREATE, 0, [](VMAssembler& a) {
                       // The white half of sprite 1 at 40, 20.
                       Set(a, -1, "t", Result("layer_tile_create", {S("Tiles"), D(40), D(20), D(1), D(8), D(0), D(8), D(8)}));
                       Set(a, -1, "r", Result("layer_tile_get_region", {V(-1, "t")}));
                       Print(a, "T made vis={0} x={1} y={2} region={3},{4},{5},{6}",
                             {Result("layer_tile_get_visible", {V(-1, "t")}), Result("layer_tile_get_x", {V(-1, "t")}),
                              Result("layer_tile_get_y", {V(-1, "t")}), Result("array_get", {V(-1, "r"), D(0)}),
                              Result("array_get", {V(-1, "r"), D(1)}), Result("array_get", {V(-1, "r"), D(2)}),
                              Result("array_get", {V(-1, "r"), D(3)})});
                       Print(a, "T made sprite={0} scale={1},{2} alpha={3} blend={4}",
                             {Result("layer_tile_get_sprite", {V(-1, "t")}), Result("layer_tile_get_xscale", {V(-1, "t")}),
                              Result("layer_tile_get_yscale", {V(-1, "t")}), Result("layer_tile_get_alpha", {V(-1, "t")}),
                              Result("layer_tile_get_blend", {V(-1, "t")})});
                       // A green tile hidden at once.
                       Set(a, -1, "u", Result("layer_tile_create", {S("Tiles"), D(0), D(0), D(1), D(0), D(0), D(8), D(8)}));
                       Do(a, "layer_tile_visible", {V(-1, "u"), D(0)});
                       // A green tile moved to 28 and switched to the white part.
                       Set(a, -1, "w", Result("layer_tile_create", {S("Tiles"), D(20), D(0), D(1), D(0), D(0), D(8), D(8)}));
                       Do(a, "layer_tile_x", {V(-1, "w"), D(28)});
                       Do(a, "layer_tile_region", {V(-1, "w"), D(8), D(0), D(8), D(8)});
                       Print(a, "T missing layer={0}", {Result("layer_tile_create", {S("Nope"), D(0), D(0), D(1), D(0), D(0), D(8), D(8)})});
                       Set(a, -1, "s", Result("layer_sprite_create", {S("Tiles"), D(200), D(200), D(0)}));
                       Print(a, "T exists any={0} sprite-on-layer={1} tile-on-layer={2}",
                             {Result("layer_tile_exists", {V(-1, "s")}), Result("layer_tile_exists", {S("Tiles"), V(-1, "s")}),
                              Result("layer_tile_exists", {S("Tiles"), V(-1, "t")})});
                   }},
                  {EV_DRAW, kDrawGui, [](VMAssembler& a) {
                       const double at[][2] = {{44, 24}, {4, 4}, {24, 4}, {32, 4}};
                       std::vector<Push> px;
                       for (const auto& p : at) px.push_back(Result("draw_getpixel", {D(p[0]), D(p[1])}));
                       Print(a, "T pixels {0} {1} {2} {3}", px);
                       Do(a, "game_end");
                   }}});
    datafile::RoomSpec r;
    r.width = 64;
    r.height = 32;
    r.backgroundColour = 0;
    r.entryVersion = 3;
    r.instances = {{.objectIndex = probe, .id = 100001}};
    r.layers = {datafile::InstanceLayer("Inst", 1, {100001}), datafile::AssetLayer("Tiles", 2, 100)};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "T ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"T made vis=1 x=40 y=20 region=8,0,8,8", "T made sprite=1 scale=1,1 alpha=1 blend=4294967295",
                                                   "T missing layer=-1", "T exists any=1 sprite-on-layer=0 tile-on-layer=1",
                                                   "T pixels " + std::to_string(WHITE) + " 0 0 " + std::to_string(WHITE)}))
        << run.all;
    EXPECT_NE(run.all.find("layer_tile_create() - could not find specified layer in current room"), std::string::npos) << run.all;
}

// A perspective projection gives no view rectangle: the elements are kept or dropped by the
// current room's size. The camera here shows exactly the room (64 x 64 from 64 in front of it),
// and the tile stands at its centre, well away from the room's top-left corner.
TEST_F(RunnerLayerElements, PerspectiveCameraKeepsTheElementsOfTheWholeRoom)
{
    Game g;
    g.header.windowWidth = 64;
    g.header.windowHeight = 64;
    AddSprites(g);
    const int probe = g.Object("probe", {{EV_STEP, 1, [](VMAssembler& a) {
                                              Set(a, -1, "cam", Result("view_get_camera", {D(0)}));
                                              Do(a, "camera_set_view_mat",
                                                 {V(-1, "cam"), Result("matrix_build_lookat", {D(32), D(32), D(-64), D(32), D(32), D(0), D(0), D(1), D(0)})});
                                              Do(a, "camera_set_proj_mat",
                                                 {V(-1, "cam"), Result("matrix_build_projection_perspective", {D(1), D(1), D(1), D(1000)})});
                                          }},
                                         {EV_DRAW, kDrawGui, [](VMAssembler& a) {
                                              const double at[][2] = {{32, 32}, {26, 37}, {20, 32}, {44, 32}};
                                              std::vector<Push> px;
                                              for (const auto& p : at) px.push_back(Result("draw_getpixel", {D(p[0]), D(p[1])}));
                                              Print(a, "P {0} {1} {2} {3}", px);
                                              Do(a, "game_end");
                                          }}});
    datafile::RoomSpec r;
    r.width = 64;
    r.height = 64;
    r.backgroundColour = 0;
    r.entryVersion = 3;
    r.flags = 1;  // views enabled
    datafile::RoomViewSpec v;
    v.visible = true;
    v.viewW = v.portW = 64;
    v.viewH = v.portH = 64;
    r.views = {v};
    r.instances = {{.objectIndex = probe, .id = 100001}};
    datafile::RoomLayerSpec inst = datafile::InstanceLayer("Inst", 1, {100001});
    datafile::RoomLayerSpec tiles = datafile::AssetLayer("Tiles", 2, 0);
    // The white half of sprite 1 at twice its size: 24..40 on both axes.
    tiles.assetTiles = {{.x = 24, .y = 24, .index = 1, .left = 8, .top = 0, .width = 8, .height = 8, .xscale = 2, .yscale = 2}};
    r.layers = {inst, tiles};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "P ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    ASSERT_EQ(run.lines.size(), 1u) << run.all;
    // The tile covers the middle of the frame (a 1 x 1 room would have dropped it); beside it the
    // room's black.
    EXPECT_EQ(run.lines[0], "P " + std::to_string(WHITE) + " " + std::to_string(WHITE) + " 0 0") << run.all;
}

}  // namespace
