// Vector sprites where a game meets them, through the runner on the real device: a data-file
// vector sprite whose frame has a clip layer, a solid, a gradient and a bitmap fill draws (pixels
// read back), and vector sprite files load through sprite_add and sprite_add_ext, a damaged one
// refused with status -4.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/DataFileWriter_Assets.h"
#include "tests/support/DataFileWriter_Vector.h"
#include "tests/support/ImageEncode.h"
#include "tests/support/RunnerGame.h"

using namespace rungame;
using namespace datafile;

namespace {

constexpr uint32_t EV_DRAW = 8, kDrawGui = 64;
constexpr uint32_t kRed = 0xFF0000FF, kBlue = 0xFFFF0000;

class SpriteVectorRunner : public RunnerTestBase {
protected:
    SpriteVectorRunner() : RunnerTestBase("zk_sprites_vector_") {}
};

VectorItemSpec Shape(uint32_t id, VectorFillSpec fill, VectorMeshSpec mesh)
{
    VectorItemSpec s;
    s.id = id;
    VectorGroupSpec g;
    g.fills = {fill};
    g.meshes = {std::move(mesh)};
    s.groups = {g};
    return s;
}

// 32 x 32 pixels (640 x 640 twentieths). A clip layer over the left half (depth 1, clipping up
// to depth 3) holds a red rectangle over the top half and a red-to-blue gradient over the bottom
// half, both 32 wide; at depth 5, unclipped, a two-texel bitmap (yellow, cyan) fills 16..32 x
// 0..8.
VectorSpriteSpec ClippedScene()
{
    VectorSpriteSpec s;
    s.version = 6;
    VectorItemSpec bitmap;
    bitmap.type = 2;
    bitmap.id = 7;
    bitmap.format = 6;  // 32-bit pixels stored B, G, R, A
    bitmap.width = 2;
    bitmap.height = 1;
    bitmap.data = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0xFF};
    // The gradient spans the sprite's width (its space is -16384..16384); the bitmap's two texels
    // span 16..32 pixels.
    const float across[6] = {51.2f, 0, -16384, 0, 1, 0}, texels[6] = {1 / 160.0f, 0, -2, 0, 1 / 160.0f, 0};
    const VectorFillSpec gradient = VectorGradient(0, across, {{0, kRed}, {255, kBlue}});
    const VectorFillSpec bitmapFill = VectorBitmapFill(1, 7, texels);
    s.items = {bitmap,
               Shape(1, VectorSolid(0xFFFFFFFF), VectorRectangle(0, 0, 320, 640, 0)),
               Shape(2, VectorSolid(kRed), VectorRectangle(0, 0, 640, 320, 0)),
               Shape(3, gradient, VectorRectangle(0, 320, 640, 640, 0)),
               Shape(4, bitmapFill, VectorRectangle(320, 0, 640, 160, 0))};
    s.bounds[1] = s.bounds[3] = 640;
    VectorFrameSpec f;
    f.bounds[1] = f.bounds[3] = 640;
    f.objects = {{.item = 1, .depth = 1, .clipDepth = 3}, {.item = 2, .depth = 2}, {.item = 3, .depth = 3}, {.item = 4, .depth = 5}};
    s.frames = {f};
    return s;
}

// An 8 x 8 red square (one frame).
VectorSpriteSpec RedSquare()
{
    VectorSpriteSpec s;
    s.items = {Shape(1, VectorSolid(kRed), VectorRectangle(0, 0, 160, 160, 0))};
    s.bounds[1] = s.bounds[3] = 160;
    VectorFrameSpec f;
    f.bounds[1] = f.bounds[3] = 160;
    f.objects = {{.item = 0, .depth = 1}};
    s.frames = {f};
    return s;
}

// Gives a game the window size and its only sprite: the vector sprite `name` drawing `scene`.
void SetUpVectorSpriteGame(Game& g, int width, int height, const char* name, VectorSpriteSpec (*scene)())
{
    g.header.windowWidth = width;
    g.header.windowHeight = height;
    g.extraChunks.push_back([name, scene](DataFileWriter& w) {
        SpriteSpec s;
        s.name = name;
        s.kind = 1;
        s.kindWriter = VectorSpriteData(6, {}, scene());
        ChunkWriter& sprt = WriteSprites(w, {s});
        sprt.Zeros((4 - sprt.Size() % 4) % 4);
    });
}

int Channel(const std::string& pixel, int k) { return static_cast<int>((std::stoul(pixel) >> (8 * k)) & 0xFF); }

// Drawn by the room's Draw (into the application surface) and by Draw GUI (into the window,
// whose stencil the device keeps).
TEST_F(SpriteVectorRunner, ClipLayerGradientAndBitmapFillDraw)
{
    for (bool gui : {false, true}) {
        SCOPED_TRACE(gui ? "drawn in Draw GUI" : "drawn by the room");
        Game g;
        SetUpVectorSpriteGame(g, 64, 32, "spr_vec", ClippedScene);
        const int shown = g.Object("shown", {});
        if (!gui) g.objects[static_cast<size_t>(shown)].sprite = 0;
        g.Object("probe", {{EV_DRAW, kDrawGui, [gui](VMAssembler& a) {
                                if (gui) Do(a, "draw_sprite", {D(0), D(0), D(0), D(0)});
                                Print(a, "V size {0} {1} {2}",
                                      {Result("sprite_get_width", {D(0)}), Result("sprite_get_height", {D(0)}), Result("sprite_get_number", {D(0)})});
                                // Clipped red, outside the clip, bitmap left and right texels.
                                Print(a, "V top {0} {1} {2} {3}",
                                      {Result("draw_getpixel", {D(4), D(12)}), Result("draw_getpixel", {D(24), D(12)}),
                                       Result("draw_getpixel", {D(20), D(4)}), Result("draw_getpixel", {D(28), D(4)})});
                                Print(a, "V gradient {0} {1} {2}",
                                      {Result("draw_getpixel", {D(2), D(24)}), Result("draw_getpixel", {D(14), D(24)}),
                                       Result("draw_getpixel", {D(24), D(24)})});
                                Do(a, "game_end");
                            }}});
        RoomSpec r;
        r.width = 64;
        r.height = 32;
        r.backgroundColour = 0;
        r.instances = {{.x = 0, .y = 0, .objectIndex = shown, .id = 100001}, {.objectIndex = 1, .id = 100002}};
        g.rooms = {r};
        RunResult run = RunGame(g, dir, "V ");
        ASSERT_FALSE(run.child.timedOut) << run.all;
        ASSERT_EQ(run.lines.size(), 3u) << run.all;
        EXPECT_EQ(run.lines[0], "V size 32 32 1");
        // The blend's channels multiply as they are (255 of 256): a solid red fill under white at
        // full alpha is 254 in red and alpha, 253 once blended over black; textured fills keep
        // their texels (their tint is the blend times the display multiplier 256).
        EXPECT_EQ(run.lines[1], "V top 253 0 65535 16776960") << "red inside the clip, nothing outside it, then yellow and cyan";
        // The gradient runs red to blue across the sprite; the clip keeps its left half.
        std::vector<std::string> px;
        std::string rest = run.lines[2].substr(std::string("V gradient ").size());
        for (size_t at; (at = rest.find(' ')) != std::string::npos; rest = rest.substr(at + 1)) px.push_back(rest.substr(0, at));
        px.push_back(rest);
        ASSERT_EQ(px.size(), 3u);
        EXPECT_GT(Channel(px[0], 0), 200) << run.lines[2];
        EXPECT_LT(Channel(px[0], 2), 50) << run.lines[2];
        EXPECT_GT(Channel(px[1], 0), 100) << run.lines[2];
        EXPECT_GT(Channel(px[1], 2), 80) << run.lines[2];
        EXPECT_LT(Channel(px[1], 0), 180) << run.lines[2];
        EXPECT_EQ(px[2], "0") << "the gradient's right half lies outside the clip";
    }
}

// A bitmap fill that names no bitmap item fills nothing, but the outline of its mesh is drawn.
VectorSpriteSpec BitmapFillWithoutBitmap()
{
    VectorSpriteSpec s;
    s.version = 6;
    const float texels[6] = {1 / 160.0f, 0, 0, 0, 1 / 160.0f, 0};
    VectorMeshSpec mesh = VectorRectangle(0, 0, 640, 640, 0);
    mesh.lineStyle = 0;
    mesh.lineVerts = {0, 0, 640, 0, 640, 80, 0, 80};  // a band over the top 4 pixels
    mesh.lineTris = {0, 1, 2, 2, 3, 0};
    VectorItemSpec shape = Shape(1, VectorBitmapFill(1, 99, texels), mesh);
    shape.groups[0].lineColours = {kRed};
    s.items = {shape};
    s.bounds[1] = s.bounds[3] = 640;
    VectorFrameSpec f;
    f.bounds[1] = f.bounds[3] = 640;
    f.objects = {{.item = 0, .depth = 1}};
    s.frames = {f};
    return s;
}

TEST_F(SpriteVectorRunner, ABitmapFillWithoutItsBitmapStillDrawsTheOutline)
{
    Game g;
    SetUpVectorSpriteGame(g, 64, 32, "spr_vec", BitmapFillWithoutBitmap);
    g.Object("probe", {{EV_DRAW, kDrawGui, [](VMAssembler& a) {
                            Do(a, "draw_sprite", {D(0), D(0), D(0), D(0)});
                            Print(a, "V outline {0} fill {1}", {Result("draw_getpixel", {D(8), D(2)}), Result("draw_getpixel", {D(8), D(20)})});
                            Do(a, "game_end");
                        }}});
    RoomSpec r;
    r.width = 64;
    r.height = 32;
    r.backgroundColour = 0;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "V ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"V outline 253 fill 0"})) << run.all;
}

// Two clip layers that overlap without nesting: the left half clips up to depth 3, the top half
// (placed inside it, at depth 2) up to depth 10. The red square at depth 5 lies past the first
// layer's reach, so only the second one clips it: the whole top half is red, the bottom is not.
VectorSpriteSpec OverlappingClips()
{
    VectorSpriteSpec s;
    s.version = 6;
    s.items = {Shape(1, VectorSolid(0xFFFFFFFF), VectorRectangle(0, 0, 320, 640, 0)),
               Shape(2, VectorSolid(0xFFFFFFFF), VectorRectangle(0, 0, 640, 320, 0)),
               Shape(3, VectorSolid(kRed), VectorRectangle(0, 0, 640, 640, 0))};
    s.bounds[1] = s.bounds[3] = 640;
    VectorFrameSpec f;
    f.bounds[1] = f.bounds[3] = 640;
    f.objects = {{.item = 0, .depth = 1, .clipDepth = 3}, {.item = 1, .depth = 2, .clipDepth = 10}, {.item = 2, .depth = 5}};
    s.frames = {f};
    return s;
}

TEST_F(SpriteVectorRunner, EveryClipLayerEndsAtItsOwnDepth)
{
    Game g;
    SetUpVectorSpriteGame(g, 64, 32, "spr_vec", OverlappingClips);
    g.Object("probe", {{EV_DRAW, kDrawGui, [](VMAssembler& a) {
                            Do(a, "draw_sprite", {D(0), D(0), D(0), D(0)});
                            Print(a, "V top left {0} top right {1} bottom left {2} bottom right {3}",
                                  {Result("draw_getpixel", {D(8), D(8)}), Result("draw_getpixel", {D(24), D(8)}),
                                   Result("draw_getpixel", {D(8), D(24)}), Result("draw_getpixel", {D(24), D(24)})});
                            Do(a, "game_end");
                        }}});
    RoomSpec r;
    r.width = 64;
    r.height = 32;
    r.backgroundColour = 0;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "V ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"V top left 253 top right 253 bottom left 0 bottom right 0"})) << run.all;
}

// draw_sprite_tiled covers the room, not the view: with the view looking 32 pixels left of a
// 64-wide room, the tiles of an 8 x 8 vector square fill the room's part of the window and leave
// the part left of the room (window x 0..31) empty.
TEST_F(SpriteVectorRunner, TiledVectorSpritesCoverTheRoomNotTheView)
{
    for (const char* call : {"draw_sprite_tiled", "draw_sprite_tiled_ext"}) {
        SCOPED_TRACE(call);
        const std::string name = call;
        Game g;
        SetUpVectorSpriteGame(g, 64, 32, "spr_vec", RedSquare);
        g.Object("probe", {{EV_DRAW, 0,
                            [name](VMAssembler& a) {
                                if (name == "draw_sprite_tiled") Do(a, name, {D(0), D(0), D(0), D(0)});
                                else Do(a, name, {D(0), D(0), D(0), D(0), D(1), D(1), D(0xFFFFFF), D(1)});
                            }},
                           {EV_DRAW, kDrawGui, [](VMAssembler& a) {
                                Print(a, "V left of the room {0} inside {1}", {Result("draw_getpixel", {D(4), D(4)}), Result("draw_getpixel", {D(44), D(20)})});
                                Do(a, "game_end");
                            }}});
        RoomSpec r;
        r.width = 64;
        r.height = 32;
        r.backgroundColour = 0;
        r.flags = 1;  // views enabled
        RoomViewSpec v;
        v.visible = true;
        v.viewX = -32;
        v.viewW = v.portW = 64;
        v.viewH = v.portH = 32;
        r.views = {v};
        r.instances = {{.objectIndex = 0, .id = 100001}};
        g.rooms = {r};
        RunResult run = RunGame(g, dir, "V ");
        ASSERT_FALSE(run.child.timedOut) << run.all;
        EXPECT_EQ(run.lines, (std::vector<std::string>{"V left of the room 0 inside 253"})) << run.all;
    }
}

// A room thousands of copies wide is tiled to its end: the 8 x 8 square's copy 4994 across a
// 40000-pixel room is there under a view at the room's far end.
TEST_F(SpriteVectorRunner, TilingAcrossThousandsOfCopiesReachesTheRoomsEnd)
{
    Game g;
    SetUpVectorSpriteGame(g, 64, 32, "spr_vec", RedSquare);
    g.Object("probe", {{EV_DRAW, 0, [](VMAssembler& a) { Do(a, "draw_sprite_tiled", {D(0), D(0), D(0), D(0)}); }},
                       {EV_DRAW, kDrawGui, [](VMAssembler& a) {
                            Print(a, "V far end {0}", {Result("draw_getpixel", {D(20), D(20)})});
                            Do(a, "game_end");
                        }}});
    RoomSpec r;
    r.width = 40000;
    r.height = 32;
    r.backgroundColour = 0;
    r.flags = 1;  // views enabled
    RoomViewSpec v;
    v.visible = true;
    v.viewX = 39936;
    v.viewW = v.portW = 64;
    v.viewH = v.portH = 32;
    r.views = {v};
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "V ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"V far end 253"})) << run.all;
}

TEST_F(SpriteVectorRunner, VectorFilesLoadAtRunTimeAndDamagedOnesAreRefused)
{
    const std::vector<uint8_t> good = EncodeVectorBlock(RedSquare());
    ASSERT_TRUE(WriteFileBytes(dir + "/square.ZKS", good));
    ASSERT_TRUE(WriteFileBytes(dir + "/cut.zks", std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(good.size() / 2))));
    Game g;
    g.header.windowWidth = 64;
    g.header.windowHeight = 32;
    g.Object("ctl", {{EV_CREATE, 0,
                      [](VMAssembler& a) {
                          Set(a, -5, "seen", D(0));
                          Set(a, -5, "s", Result("sprite_add", {S("square.ZKS"), D(1), D(0), D(0), D(4), D(4)}));
                          Print(a, "V add {0} {1} {2} {3}",
                                {Result("sprite_exists", {G("s")}), Result("sprite_get_width", {G("s")}),
                                 Result("sprite_get_xoffset", {G("s")}), Result("sprite_get_number", {G("s")})});
                          Print(a, "V bad {0} {1}",
                                {Result("sprite_add", {S("cut.zks"), D(1), D(0), D(0), D(0), D(0)}),
                                 Result("sprite_add_ext", {S("cut.zks"), D(1), D(0), D(0), D(0)})});
                          Set(a, -5, "ext", Result("sprite_add_ext", {S("square.ZKS"), D(1), D(0), D(0), D(0)}));
                          Print(a, "V ext {0}", {Result("sprite_get_width", {G("ext")})});
                      }},
                     {EV_OTHER, 60,
                      [](VMAssembler& a) {
                          Print(a, "V event {0} {1} {2}",
                                {Result("ds_map_find_value", {V(-1, "async_load"), S("filename")}),
                                 Result("ds_map_find_value", {V(-1, "async_load"), S("id")}),
                                 Result("ds_map_find_value", {V(-1, "async_load"), S("status")})});
                          Set(a, -5, "seen", D(1));
                      }},
                     {EV_DRAW, kDrawGui, [](VMAssembler& a) {
                          // Once the failed load has been reported.
                          const int skip = a.Label();
                          a.PushV(-5, "seen").PushD(1).Set(3, VMT_DOUBLE, VMT_VAR).Bf(skip);
                          Do(a, "draw_sprite", {G("s"), D(0), D(12), D(12)});
                          Do(a, "draw_enable_swf_aa", {D(1)});
                          Do(a, "draw_sprite", {G("s"), D(0), D(40), D(12)});
                          Print(a, "V drawn {0} {1} {2}",
                                {Result("draw_getpixel", {D(11), D(11)}), Result("draw_getpixel", {D(39), D(11)}),
                                 Result("draw_getpixel", {D(20), D(20)})});
                          Do(a, "game_end");
                          a.Bind(skip);
                      }}});
    RoomSpec r;
    r.width = 64;
    r.height = 32;
    r.backgroundColour = 0;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "V ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    const std::vector<std::string> want = {
        "V add 1 8 4 1",
        "V bad -1 -1",
        "V ext 8",
        "V event cut.zks -1 -4",
        "V drawn 253 253 0",
    };
    EXPECT_EQ(run.lines, want) << run.all;
}

// A vector sprite's automatic box is its timeline's bounds: back from full image to automatic,
// it takes them again (not the full-image box it had).
TEST_F(SpriteVectorRunner, AutomaticBoundingBoxFollowsTheTimelineBounds)
{
    VectorSpriteSpec inset = RedSquare();
    inset.bounds[0] = 40;   // 2 pixels
    inset.bounds[2] = 20;   // 1 pixel
    inset.bounds[3] = 140;  // 7 pixels
    ASSERT_TRUE(WriteFileBytes(dir + "/inset.zks", EncodeVectorBlock(inset)));
    Game g;
    g.Object("ctl", {{EV_CREATE, 0, [](VMAssembler& a) {
                          Set(a, -5, "s", Result("sprite_add", {S("inset.zks"), D(1), D(0), D(0), D(0), D(0)}));
                          auto box = [&a](const char* label) {
                              Print(a, std::string("V ") + label + " {0} {1} {2} {3}",
                                    {Result("sprite_get_bbox_left", {G("s")}), Result("sprite_get_bbox_top", {G("s")}),
                                     Result("sprite_get_bbox_right", {G("s")}), Result("sprite_get_bbox_bottom", {G("s")})});
                          };
                          box("loaded");
                          Do(a, "sprite_set_bbox_mode", {G("s"), D(1)});
                          box("full");
                          Do(a, "sprite_set_bbox_mode", {G("s"), D(0)});
                          box("automatic");
                          Do(a, "game_end");
                      }}});
    RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "V ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    const std::vector<std::string> want = {"V loaded 2 1 8 7", "V full 0 0 7 6", "V automatic 2 1 8 7"};
    EXPECT_EQ(run.lines, want) << run.all;
}

// The stretched form draws a vector sprite; the part form and sprite_get_texture refuse it with
// their runtime errors.
// A font is made only from a sprite with frame entries: a vector sprite carries them for its
// bitmaps (format 8 and later), one without any is refused.
TEST_F(SpriteVectorRunner, FontsComeOnlyFromVectorSpritesWithEntries)
{
    Game g;
    g.extraChunks.push_back([](DataFileWriter& w) {
        auto pages = WritePageEntries(w, {{.srcW = 8, .srcH = 8, .dstW = 8, .dstH = 8, .boundW = 8, .boundH = 8}});
        SpriteSpec shapes;
        shapes.name = "spr_shapes";
        shapes.kind = 1;
        shapes.kindWriter = VectorSpriteData(6, {}, RedSquare());
        SpriteSpec bitmaps;
        bitmaps.name = "spr_bitmaps";
        bitmaps.kind = 1;
        bitmaps.kindWriter = VectorSpriteData(8, {pages[0]}, RedSquare());
        ChunkWriter& sprt = WriteSprites(w, {shapes, bitmaps});
        sprt.Zeros((4 - sprt.Size() % 4) % 4);
        TextureSpec t;
        t.blob = imagefix::EncodePNG_RGBA(8, 8, std::vector<uint8_t>(8 * 8 * 4, 255));
        w.Textures({t});
    });
    g.Object("probe", {{0, 0, [](VMAssembler& a) {
                           Print(a, "F shapes {0} {1}", {Result("font_add_sprite_ext", {D(0), S("ab"), D(1), D(0)}),
                                                         Result("font_add_sprite", {D(0), D(65), D(0), D(0)})});
                           Set(a, -1, "f", Result("font_add_sprite_ext", {D(1), S("a"), D(0), D(2)}));
                           Do(a, "draw_set_font", {V(-1, "f")});
                           Print(a, "F bitmaps {0} {1} {2}", {V(-1, "f"), Result("font_exists", {V(-1, "f")}), Result("string_width", {S("a")})});
                           Do(a, "game_end");
                       }}});
    RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "F ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"F shapes -1 -1", "F bitmaps 0 1 10"})) << run.all;
}

TEST_F(SpriteVectorRunner, PartDrawsAndTextureQueriesRefuseAVectorSprite)
{
    struct Case {
        const char* call;
        std::vector<double> args;
        const char* error;
    } cases[] = {
        {"draw_sprite_part", {0, 0, 0, 0, 8, 8, 0, 0}, "draw_sprite_part: not supported for vector sprites"},
        {"sprite_get_texture", {0, 0}, "sprite_get_texture: not supported for vector sprites"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        Game g;
        SetUpVectorSpriteGame(g, 32, 32, "spr_square", RedSquare);
        g.Object("probe", {{EV_DRAW, kDrawGui, [&c](VMAssembler& a) {
                                Do(a, "draw_clear", {D(0)});
                                Do(a, "draw_sprite_stretched", {D(0), D(0), D(16), D(0), D(16), D(16)});
                                Print(a, "V stretched {0} {1}", {Result("draw_getpixel", {D(24), D(8)}), Result("draw_getpixel", {D(8), D(8)})});
                                std::vector<Push> args;
                                for (double v : c.args) args.push_back(D(v));
                                Do(a, c.call, args);
                                Do(a, "game_end");
                            }}});
        RoomSpec r;
        r.width = 32;
        r.height = 32;
        r.instances = {{.objectIndex = 0, .id = 100001}};
        g.rooms = {r};
        RunResult run = RunGame(g, dir, "V ", {"-noerrors"});
        ASSERT_FALSE(run.child.timedOut) << run.all;
        ASSERT_GE(run.lines.size(), 1u) << run.all;
        EXPECT_EQ(run.lines[0], "V stretched 253 0");
        EXPECT_NE(run.all.find(c.error), std::string::npos) << run.all;
    }
}

}  // namespace
