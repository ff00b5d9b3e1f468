// Nine-slice sprites where a game meets them: a script reads a sprite's nine-slice object,
// switches the centre's tile mode through its "tilemode" property and draws; the stretched,
// repeated, mirrored and hidden centres and the detached sprite are read back as pixels. Also
// the object's properties and the built-ins' answers and refusals, and a nine-slice sprite scaled
// by a sequence's graphic track.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/DataFileWriter_Assets.h"
#include "tests/support/DataFileWriter_Sequences.h"
#include "tests/support/ImageEncode.h"
#include "tests/support/RunnerGame.h"

using namespace rungame;

namespace {

constexpr uint32_t EV_DRAW = 8, kDrawGui = 64;
constexpr uint32_t kRed = 0x0000FF, kGreen = 0x00FF00, kBlue = 0xFF0000;

class NineSliceRunner : public RunnerTestBase {
protected:
    NineSliceRunner() : RunnerTestBase("zk_sprites_nineslice_") {}
};

// object.member
Push M(const std::string& var, const std::string& member)
{
    return [=](VMAssembler& a) { a.PushV(-1, var).PushV(-9, member); };
}
// object.member = value
void SetM(VMAssembler& a, const std::string& var, const std::string& member, const Push& value)
{
    value(a);
    a.PushV(-1, var).Pop(-9, member);
}
Push Arr(const std::vector<Push>& items) { return Result("@@NewKSLArray@@", items); }
Push Modes(int centre) { return Arr({D(0), D(0), D(0), D(0), D(centre)}); }

// try { body; print label " ok" } catch (e) { print label " err " e.message }
void Caught(VMAssembler& a, const std::string& label, const std::function<void(VMAssembler&)>& body)
{
    TryCatch(a, body, [&](VMAssembler& b) { Print(b, label + " ok"); },
             [&](VMAssembler& b) { Print(b, label + " err {0}", {CaughtMessage()}); });
}

// Sprite 0: a 12 x 4 frame, columns 0-1 red, 2-5 green, 6-9 blue, 10-11 red, with nine-slice
// borders 2 left and right (stretch everywhere); its collision box spans columns bboxLeft to
// bboxRight and every row.
void AddPanel(Game& g, int32_t bboxLeft = 0, int32_t bboxRight = 11, std::vector<int32_t> nine = {2, 0, 2, 0, 1, 0, 0, 0, 0, 0})
{
    g.extraChunks.push_back([=](datafile::DataFileWriter& w) {
        auto pages = datafile::WritePageEntries(w, {{.srcW = 12, .srcH = 4, .dstW = 12, .dstH = 4, .boundW = 12, .boundH = 4}});
        std::vector<uint8_t> px(12 * 4 * 4);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 12; ++x) {
                const uint32_t c = x < 2 || x >= 10 ? kRed : x < 6 ? kGreen : kBlue;
                uint8_t* p = &px[(static_cast<size_t>(y) * 12 + x) * 4];
                p[0] = c & 0xFF;
                p[1] = (c >> 8) & 0xFF;
                p[2] = (c >> 16) & 0xFF;
                p[3] = 255;
            }
        datafile::TextureSpec t;
        t.blob = imagefix::EncodePNG_RGBA(12, 4, px);
        datafile::ChunkWriter& txtr = w.Textures({t});
        txtr.Zeros((4 - txtr.Size() % 4) % 4);
        datafile::SpriteSpec s;
        s.name = "spr_panel";
        s.width = 12;
        s.height = 4;
        s.bboxMode = 2;
        s.bboxLeft = bboxLeft;
        s.bboxRight = bboxRight;
        s.bboxBottom = 3;
        s.frames = pages;
        s.entryVersion = 3;
        s.nineSlice = nine;
        datafile::ChunkWriter& sprt = datafile::WriteSprites(w, {s});
        sprt.Zeros((4 - sprt.Size() % 4) % 4);
    });
}

// Sprite 0: a 5 x 5 frame, red but for its one green centre pixel, with nine-slice borders of 2
// on every side and the centre repeated.
void AddDotPanel(Game& g)
{
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        auto pages = datafile::WritePageEntries(w, {{.srcW = 5, .srcH = 5, .dstW = 5, .dstH = 5, .boundW = 5, .boundH = 5}});
        std::vector<uint8_t> px(5 * 5 * 4);
        for (int i = 0; i < 25; ++i) {
            const uint32_t c = i == 12 ? kGreen : kRed;
            px[i * 4] = c & 0xFF;
            px[i * 4 + 1] = (c >> 8) & 0xFF;
            px[i * 4 + 2] = (c >> 16) & 0xFF;
            px[i * 4 + 3] = 255;
        }
        datafile::TextureSpec t;
        t.blob = imagefix::EncodePNG_RGBA(5, 5, px);
        datafile::ChunkWriter& txtr = w.Textures({t});
        txtr.Zeros((4 - txtr.Size() % 4) % 4);
        datafile::SpriteSpec s;
        s.name = "spr_dot";
        s.width = 5;
        s.height = 5;
        s.frames = pages;
        s.entryVersion = 3;
        s.nineSlice = {2, 2, 2, 2, 1, 0, 0, 0, 0, 1};
        datafile::ChunkWriter& sprt = datafile::WriteSprites(w, {s});
        sprt.Zeros((4 - sprt.Size() % 4) % 4);
    });
}

// Sizes a script can pass by mistake: a size that is no number or endless draws nothing at all,
// and a one-pixel centre repeated over a panel whose tiles the memory cannot hold draws nothing
// where the allocation would end the game.
TEST_F(NineSliceRunner, SizesOutOfAllReasonDrawBoundedOrNothing)
{
    const double nan = std::nan(""), inf = HUGE_VAL;
    struct Case {
        const char* name;
        bool stretched;
        double a, b;  // xscale and yscale, or width and height
        std::string pixels;
    };
    const std::string R = std::to_string(kRed), G = std::to_string(kGreen);
    const std::vector<Case> cases = {
        {"nan", false, nan, 1, "0 0 0"},
        {"inf", false, inf, inf, "0 0 0"},
        {"minus inf", false, -inf, 2, "0 0 0"},
        {"stretched nan", true, 20, nan, "0 0 0"},
        {"stretched inf", true, inf, 20, "0 0 0"},
        {"huge", false, 1e5, 1e5, "0 0 0"},
    };
    Game g;
    AddDotPanel(g);
    g.header.windowWidth = 32;
    g.header.windowHeight = 32;
    g.Object("probe", {{EV_DRAW, kDrawGui, [&](VMAssembler& a) {
                            for (const Case& c : cases) {
                                Do(a, "draw_clear", {D(0)});
                                if (c.stretched) Do(a, "draw_sprite_stretched", {D(0), D(0), D(8), D(8), D(c.a), D(c.b)});
                                else Do(a, "draw_sprite_ext", {D(0), D(0), D(8), D(8), D(c.a), D(c.b), D(0), D(0xFFFFFF), D(1)});
                                // The corner, and the centre just past it and far down the panel.
                                Print(a, std::string("T:") + c.name + " {0} {1} {2}",
                                      {Result("draw_getpixel", {D(9), D(9)}), Result("draw_getpixel", {D(11), D(11)}),
                                       Result("draw_getpixel", {D(30), D(28)})});
                            }
                            Do(a, "game_end");
                        }}});
    datafile::RoomSpec r;
    r.width = 32;
    r.height = 32;
    r.backgroundColour = 0;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGameMemoryLimited(g, dir, "T:", 1024);
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    std::vector<std::string> want;
    for (const Case& c : cases) want.push_back(std::string("T:") + c.name + " " + c.pixels);
    EXPECT_EQ(run.lines, want) << run.all;
}

// Borders that leave the frame no middle, or overlap, still follow the split. With borders of 6
// on the 12-wide panel drawn 24 wide, the middle's stretch divides by its empty source: the edge
// after it is no number and the middle and right columns are not drawn (only the left one is).
// With borders of 8 drawn 40 wide, the middle runs backwards over source columns 8 to 4 (stretch
// -6): it is drawn mirrored from x 8 to 32, blue next to the left border and green next to the
// right one, which shows columns 4 to 12.
TEST_F(NineSliceRunner, BordersThatFillOrOverlapTheFrameFollowTheSplit)
{
    struct Case {
        int32_t border;
        double width;
        std::vector<int> xs;
        std::string want;
    };
    const std::string R = std::to_string(kRed), G = std::to_string(kGreen), B = std::to_string(kBlue);
    const std::vector<Case> cases = {
        {6, 24, {1, 3, 8, 20}, R + " " + G + " 0 0"},
        {8, 40, {3, 10, 30, 36, 39}, G + " " + B + " " + G + " " + B + " " + R},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.border);
        Game g;
        AddPanel(g, 0, 11, {c.border, 0, c.border, 0, 1, 0, 0, 0, 0, 0});
        g.header.windowWidth = 64;
        g.header.windowHeight = 16;
        g.Object("probe", {{EV_DRAW, kDrawGui, [&](VMAssembler& a) {
                                Do(a, "draw_clear", {D(0)});
                                Do(a, "draw_sprite_stretched", {D(0), D(0), D(0), D(0), D(c.width), D(4)});
                                std::vector<Push> px;
                                std::string format = "T:";
                                for (size_t i = 0; i < c.xs.size(); ++i) {
                                    px.push_back(Result("draw_getpixel", {D(c.xs[i]), D(2)}));
                                    format += (i ? " {" : "{") + std::to_string(i) + "}";
                                }
                                Print(a, format, px);
                                Do(a, "game_end");
                            }}});
        datafile::RoomSpec r;
        r.width = 64;
        r.height = 16;
        r.backgroundColour = 0;
        r.instances = {{.objectIndex = 0, .id = 100001}};
        g.rooms = {r};
        RunResult run = RunGame(g, dir, "T:");
        ASSERT_FALSE(run.child.timedOut) << run.all;
        EXPECT_EQ(run.child.exitCode, 0) << run.all;
        EXPECT_EQ(run.lines, std::vector<std::string>{"T:" + c.want}) << run.all;
    }
}

// The tiled geometry is kept for the target size, frame and sprite index it was built for, until
// a border or tile mode is stored: sprite 0 (the panel, centre repeated) drawn once, made a copy
// of sprite 1 (the yellow half of the same page) and given its settings object back, draws the
// panel's kept cells again; a border stored afresh makes it draw its own yellow frame.
TEST_F(NineSliceRunner, TiledGeometryIsKeptForSizeFrameAndSpriteIndex)
{
    constexpr uint32_t kYellow = 0x00FFFF;
    Game g;
    g.header.windowWidth = 32;
    g.header.windowHeight = 8;
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        auto pages = datafile::WritePageEntries(w, {{.srcW = 12, .srcH = 4, .dstW = 12, .dstH = 4, .boundW = 12, .boundH = 4},
                                                    {.srcX = 12, .srcW = 12, .srcH = 4, .dstW = 12, .dstH = 4, .boundW = 12, .boundH = 4}});
        std::vector<uint8_t> px(24 * 4 * 4);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 24; ++x) {
                const uint32_t c = x >= 12 ? kYellow : x < 2 || x >= 10 ? kRed : x < 6 ? kGreen : kBlue;
                uint8_t* p = &px[(static_cast<size_t>(y) * 24 + x) * 4];
                p[0] = c & 0xFF;
                p[1] = (c >> 8) & 0xFF;
                p[2] = (c >> 16) & 0xFF;
                p[3] = 255;
            }
        datafile::TextureSpec t;
        t.blob = imagefix::EncodePNG_RGBA(24, 4, px);
        datafile::ChunkWriter& txtr = w.Textures({t});
        txtr.Zeros((4 - txtr.Size() % 4) % 4);
        datafile::SpriteSpec a;
        a.name = "spr_panel";
        a.width = 12;
        a.height = 4;
        a.frames = {pages[0]};
        a.entryVersion = 3;
        a.nineSlice = {2, 0, 2, 0, 1, 0, 0, 0, 0, 1};
        datafile::SpriteSpec b = a;
        b.name = "spr_yellow";
        b.frames = {pages[1]};
        b.nineSlice.clear();
        datafile::ChunkWriter& sprt = datafile::WriteSprites(w, {a, b});
        sprt.Zeros((4 - sprt.Size() % 4) % 4);
    });
    g.Object("probe", {{EV_DRAW, kDrawGui, [](VMAssembler& a) {
                            Set(a, -1, "n", Result("sprite_get_nineslice", {D(0)}));
                            auto draw = [&](const char* label) {
                                Do(a, "draw_clear", {D(0)});
                                Do(a, "draw_sprite_stretched", {D(0), D(0), D(0), D(0), D(12), D(4)});
                                Print(a, std::string("T:") + label + " {0} {1}",
                                      {Result("draw_getpixel", {D(1), D(1)}), Result("draw_getpixel", {D(4), D(1)})});
                            };
                            draw("panel");
                            Do(a, "sprite_assign", {D(0), D(1)});
                            Do(a, "sprite_set_nineslice", {D(0), V(-1, "n")});
                            draw("kept");
                            SetM(a, "n", "left", D(2));
                            draw("fresh");
                            Do(a, "game_end");
                        }}});
    datafile::RoomSpec r;
    r.width = 32;
    r.height = 8;
    r.backgroundColour = 0;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "T:");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    const std::string R = std::to_string(kRed), G = std::to_string(kGreen), Y = std::to_string(kYellow);
    EXPECT_EQ(run.lines, (std::vector<std::string>{"T:panel " + R + " " + G, "T:kept " + R + " " + G, "T:fresh " + Y + " " + Y}))
        << run.all;
}

// A one-pixel centre repeated thousands of times in a row, and hundreds of thousands of times in
// one cell, is drawn tile for tile: the tile far along the row and the one far down the cell are
// there.
TEST_F(NineSliceRunner, ManyTilesAreAllDrawn)
{
    struct Case {
        const char* name;
        double x, y, xscale, yscale;
        int px, py;  // the pixel read: a centre tile far from the panel's corner
    };
    const std::vector<Case> cases = {
        {"row of 4996 tiles, tile 4109", -4100, 8, 1000, 1, 11, 10},
        {"cell of 992016 tiles, row 426", 8, -392, 200, 200, 11, 28},
    };
    Game g;
    AddDotPanel(g);
    g.header.windowWidth = 32;
    g.header.windowHeight = 32;
    g.Object("probe", {{EV_DRAW, kDrawGui, [&](VMAssembler& a) {
                            for (const Case& c : cases) {
                                Do(a, "draw_clear", {D(0)});
                                Do(a, "draw_sprite_ext", {D(0), D(0), D(c.x), D(c.y), D(c.xscale), D(c.yscale), D(0), D(0xFFFFFF), D(1)});
                                Print(a, std::string("T:") + c.name + " {0}", {Result("draw_getpixel", {D(c.px), D(c.py)})});
                            }
                            Do(a, "game_end");
                        }}});
    datafile::RoomSpec r;
    r.width = 32;
    r.height = 32;
    r.backgroundColour = 0;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGameMemoryLimited(g, dir, "T:", 1024);
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    std::vector<std::string> want;
    for (const Case& c : cases) want.push_back(std::string("T:") + c.name + " " + std::to_string(kGreen));
    EXPECT_EQ(run.lines, want) << run.all;
}

// sprite_replace names a sprite: a deleted sprite's slot is an invalid index (-1), a live sprite
// with a missing file fails (0).
TEST_F(NineSliceRunner, SpriteReplaceOnADeletedSpriteIsAnInvalidIndex)
{
    Game g;
    AddPanel(g);
    g.Object("probe", {{EV_CREATE, 0, [](VMAssembler& a) {
                            const std::vector<Push> rest = {S("no_such_image.png"), D(1), D(0), D(0), D(0), D(0)};
                            std::vector<Push> live = {D(0)};
                            live.insert(live.end(), rest.begin(), rest.end());
                            Print(a, "T:live {0}", {Result("sprite_replace", live)});
                            Do(a, "sprite_delete", {D(0)});
                            Print(a, "T:deleted {0} {1}", {Result("sprite_exists", {D(0)}), Result("sprite_replace", live)});
                            Do(a, "game_end");
                        }}});
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "T:");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"T:live 0", "T:deleted 0 -1"})) << run.all;
}

TEST_F(NineSliceRunner, TileModesSetByScriptsReachThePixels)
{
    Game g;
    AddPanel(g);
    g.header.windowWidth = 32;
    g.header.windowHeight = 48;
    auto stretched = [](VMAssembler& a, int y) { Do(a, "draw_sprite_stretched", {D(0), D(0), D(0), D(y), D(28), D(4)}); };
    auto row = [](VMAssembler& a, const std::string& what, int y) {
        Print(a, "T:" + what + " {0} {1} {2} {3} {4}",
              {Result("draw_getpixel", {D(1), D(y)}), Result("draw_getpixel", {D(7), D(y)}), Result("draw_getpixel", {D(11), D(y)}),
               Result("draw_getpixel", {D(15), D(y)}), Result("draw_getpixel", {D(24), D(y)})});
    };
    g.Object("probe", {{EV_DRAW, kDrawGui, [&](VMAssembler& a) {
                            Set(a, -1, "ns", Result("sprite_get_nineslice", {D(0)}));
                            Print(a, "T:props {0} {1} {2} {3} {4}",
                                  {M("ns", "left"), M("ns", "right"), M("ns", "top"), M("ns", "enabled"),
                                   Result("array_length", {M("ns", "tilemode")})});
                            stretched(a, 0);
                            SetM(a, "ns", "tilemode", Modes(1));
                            stretched(a, 8);
                            SetM(a, "ns", "tilemode", Modes(2));
                            stretched(a, 16);
                            SetM(a, "ns", "tilemode", Modes(4));
                            stretched(a, 24);
                            // A mode outside 0 .. 4 becomes stretch (with a line).
                            SetM(a, "ns", "tilemode", Modes(9));
                            stretched(a, 32);
                            Print(a, "T:same {0}", {Result("sprite_set_nineslice", {D(0), D(5)})});
                            Do(a, "sprite_set_nineslice", {D(0), D(-1)});
                            stretched(a, 40);
                            row(a, "stretch", 1);
                            row(a, "repeat", 9);
                            row(a, "mirror", 17);
                            row(a, "hide", 25);
                            row(a, "invalid", 33);
                            row(a, "detached", 41);
                            // A fresh object attaches to the sprite it is read from.
                            Set(a, -1, "fresh", Result("sprite_get_nineslice", {D(0)}));
                            Print(a, "T:fresh {0} {1} {2}",
                                  {M("fresh", "left"), M("fresh", "enabled"), Result("sprite_get_nineslice", {D(7)})});
                            Do(a, "game_end");
                        }}});
    datafile::RoomSpec r;
    r.width = 32;
    r.height = 48;
    r.backgroundColour = 0;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "T:");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    const std::string R = std::to_string(kRed), G = std::to_string(kGreen), B = std::to_string(kBlue);
    // Columns 7, 11, 15 lie in the centre (from 2 to 26); 24 too, 1 in the left border.
    const std::vector<std::string> want = {
        "T:props 2 2 0 1 5",
        "T:same -1",
        "T:stretch " + R + " " + G + " " + G + " " + B + " " + B,   // the centre's 8 columns stretched by 3
        "T:repeat " + R + " " + B + " " + G + " " + B + " " + B,    // tiles of 8 from column 2
        "T:mirror " + R + " " + B + " " + B + " " + G + " " + B,    // every second tile backwards
        "T:hide " + R + " 0 0 0 0",
        "T:invalid " + R + " " + G + " " + G + " " + B + " " + B,
        "T:detached " + R + " " + G + " " + G + " " + B + " " + R,  // the whole frame stretched to 28
        "T:fresh 0 0 -1",
    };
    EXPECT_EQ(run.lines, want) << run.all;
    EXPECT_NE(run.all.find("Invalid mode (9) passed to tilemode property in nineslice, defaulting to stretch mode"), std::string::npos)
        << run.all;
    EXPECT_NE(run.all.find("Invalid second argument passed to sprite_set_nineslice() - should be a nineslice object"),
              std::string::npos)
        << run.all;
    EXPECT_NE(run.all.find("Sprite id 7 not found"), std::string::npos) << run.all;
}

// An instance of a nine-slice sprite has the box of the drawn panel: scaling stretches the
// centre only, so a collision box edge inside a border keeps its distance from the panel's edge.
// The panel's box spans columns 1 to 10 (the right edge at 11, one column into the right border).
// A nine-slice sprite mirrored on one axis faces the viewer as the plain one does, in the stretch
// path and the tiled one: under either cull mode the two draw alike.
TEST_F(NineSliceRunner, AMirroredGridFacesTheViewerUnderACullMode)
{
    Game g;
    AddPanel(g);
    g.header.windowWidth = 32;
    g.header.windowHeight = 32;
    g.Object("probe", {{EV_DRAW, kDrawGui, [](VMAssembler& a) {
                            Set(a, -1, "ns", Result("sprite_get_nineslice", {D(0)}));
                            int y = 0;
                            for (int tiled = 0; tiled < 2; ++tiled) {
                                if (tiled) SetM(a, "ns", "tilemode", Modes(1));
                                for (int cull : {1, 2}) {
                                    Do(a, "gpu_set_cullmode", {D(cull)});
                                    // Plain at 2 .. 14, mirrored from 30 back to 18.
                                    Do(a, "draw_sprite_ext", {D(0), D(0), D(2), D(y), D(1), D(1), D(0), D(0xFFFFFF), D(1)});
                                    Do(a, "draw_sprite_ext", {D(0), D(0), D(30), D(y), D(-1), D(1), D(0), D(0xFFFFFF), D(1)});
                                    Do(a, "gpu_set_cullmode", {D(0)});
                                    Print(a, "T:" + std::string(tiled ? "tiled" : "stretch") + " cull" + std::to_string(cull) + " {0} {1}",
                                          {Result("draw_getpixel", {D(5), D(y + 1)}), Result("draw_getpixel", {D(26), D(y + 1)})});
                                    y += 8;
                                }
                            }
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
    ASSERT_EQ(run.lines.size(), 4u) << run.all;
    const std::string G = std::to_string(kGreen);
    int shown = 0;
    for (const std::string& line : run.lines) {
        // Source column 3 (green) lies at 5 in the plain grid and at 30 - 1 - 3 = 26 mirrored.
        const size_t last = line.rfind(' '), before = line.rfind(' ', last - 1);
        const std::string plain = line.substr(before + 1, last - before - 1), mirrored = line.substr(last + 1);
        EXPECT_EQ(plain, mirrored) << line;
        if (plain == G) ++shown;
    }
    EXPECT_EQ(shown, 2) << "one cull mode shows the grid in each path";
}

TEST_F(NineSliceRunner, TheBoundingBoxFollowsTheBordersWhenScaled)
{
    Game g;
    AddPanel(g, 1, 10);
    struct Case {
        const char* name;
        double xscale, angle;
        const char* box;  // left right top bottom
    };
    // Width 24 at xscale 2: the left edge stays at 1, the right edge 11 maps to 24 - 1 = 23
    // (a plain sprite would give 2 .. 22).
    const std::vector<Case> cases = {
        {"wide", 2, 0, "101 123 50 54"},
        {"mirrored", -2, 0, "77 99 50 54"},   // the offsets negated and put in order
        {"turned", 2, 90, "100 104 27 49"},   // the unrotated box 1 .. 23 turned a quarter
    };
    g.Object("probe", {{EV_CREATE, 0, [&](VMAssembler& a) {
                            Set(a, -1, "sprite_index", D(0));
                            for (const Case& c : cases) {
                                Set(a, -1, "image_xscale", D(c.xscale));
                                Set(a, -1, "image_angle", D(c.angle));
                                Print(a, std::string("T:") + c.name + " {0} {1} {2} {3}",
                                      {V(-1, "bbox_left"), V(-1, "bbox_right"), V(-1, "bbox_top"), V(-1, "bbox_bottom")});
                            }
                            Do(a, "game_end");
                        }}});
    datafile::RoomSpec r;
    r.instances = {{.x = 100, .y = 50, .objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "T:");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    std::vector<std::string> want;
    for (const Case& c : cases) want.push_back(std::string("T:") + c.name + " " + c.box);
    EXPECT_EQ(run.lines, want) << run.all;
}

// Borders a script stores far beyond the frame (their sums beyond the int range) still map the
// box by the split's rule: with a left border of -2147483647 and a right one of 10 the panel's
// box edges 0 and 12 land on 12 and 24 of the 24-wide panel; with both borders at 2147483647 the
// left column covers the whole panel and the box keeps its 12 pixels.
TEST_F(NineSliceRunner, BordersBeyondTheFrameMapTheBoxWithoutOverflow)
{
    Game g;
    AddPanel(g);
    struct Case {
        const char* name;
        double left, right;
        const char* box;  // bbox_left bbox_right
    };
    const std::vector<Case> cases = {
        {"negative", -2147483647.0, 10, "112 124"},
        {"huge", 2147483647.0, 2147483647.0, "100 112"},
    };
    g.Object("probe", {{EV_CREATE, 0, [&](VMAssembler& a) {
                            Set(a, -1, "sprite_index", D(0));
                            Set(a, -1, "image_xscale", D(2));
                            Set(a, -1, "ns", Result("sprite_get_nineslice", {D(0)}));
                            for (const Case& c : cases) {
                                SetM(a, "ns", "left", D(c.left));
                                SetM(a, "ns", "right", D(c.right));
                                Set(a, -1, "image_xscale", D(1));  // the box is made afresh
                                Set(a, -1, "image_xscale", D(2));
                                Print(a, std::string("T:") + c.name + " {0} {1}", {V(-1, "bbox_left"), V(-1, "bbox_right")});
                            }
                            Do(a, "game_end");
                        }}});
    datafile::RoomSpec r;
    r.instances = {{.x = 100, .y = 50, .objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "T:");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    std::vector<std::string> want;
    for (const Case& c : cases) want.push_back(std::string("T:") + c.name + " " + c.box);
    EXPECT_EQ(run.lines, want) << run.all;
}

// The panel in a sequence's graphic track scaled by 7/3 horizontally: the borders keep their two
// pixels and the centre fills the rest, as a 28-wide nine-slice draw.
TEST_F(NineSliceRunner, AScaledGraphicTrackKeepsTheBorders)
{
    Game g;
    AddPanel(g);
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        datafile::TrackSpec scale;
        scale.model = "KSRealTrack";
        scale.name = "scale";
        scale.builtinParameter = 15;
        scale.keyframes = {{0, 100, false, false, {datafile::RealKey(28.0f / 12.0f, -1, 0), datafile::RealKey(1, -1, 1)}}};
        datafile::TrackSpec graphic;
        graphic.name = "panel";
        graphic.keyframes = {{0, 100, false, false, {datafile::GraphicKey(0)}}};
        graphic.children = {scale};
        datafile::SequenceSpec s;
        s.name = "seq_panel";
        s.length = 100;
        s.tracks = {graphic};
        datafile::SequenceChunk(w, {s});
    });
    g.header.windowWidth = 32;
    g.header.windowHeight = 16;
    g.Object("probe", {{EV_DRAW, kDrawGui, [](VMAssembler& a) {
                            Print(a, "T:scaled {0} {1} {2} {3}",
                                  {Result("draw_getpixel", {D(1), D(9)}), Result("draw_getpixel", {D(7), D(9)}),
                                   Result("draw_getpixel", {D(24), D(9)}), Result("draw_getpixel", {D(27), D(9)})});
                            Do(a, "game_end");
                        }}});
    datafile::RoomSpec r;
    r.width = 32;
    r.height = 16;
    r.backgroundColour = 0;
    r.entryVersion = 3;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    datafile::RoomLayerSpec inst = datafile::InstanceLayer("Inst", 1, {100001});
    datafile::RoomLayerSpec seqs = datafile::AssetLayer("Seqs", 2, 10);
    seqs.assetSequences = {{.name = "e", .sequence = 0, .x = 0, .y = 8}};
    r.layers = {inst, seqs};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "T:");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    const std::string R = std::to_string(kRed), G = std::to_string(kGreen), B = std::to_string(kBlue);
    EXPECT_EQ(run.lines, std::vector<std::string>{"T:scaled " + R + " " + G + " " + B + " " + R}) << run.all;
}

// Whole-array stores of "tilemode": anything but an array is ignored, a short array is refused
// with the count it needs, and a mode outside 0 .. 4 is logged and stored as stretch while the
// others are kept.
TEST_F(NineSliceRunner, TileModeArraysAreCheckedBeforeTheyAreStored)
{
    Game g;
    auto modes = [](VMAssembler& a, const std::string& label) {
        Print(a, label + " {0}", {M("ns", "tilemode")});
    };
    g.Object("probe", {{EV_CREATE, 0, [&](VMAssembler& a) {
                            Set(a, -1, "ns", Result("sprite_nineslice_create", {}));
                            SetM(a, "ns", "tilemode", Arr({D(1), D(1), D(1), D(1), D(1)}));
                            Caught(a, "T:number", [](VMAssembler& b) { SetM(b, "ns", "tilemode", D(3)); });
                            modes(a, "T:after number");
                            Caught(a, "T:short", [](VMAssembler& b) { SetM(b, "ns", "tilemode", Arr({D(2), D(2)})); });
                            modes(a, "T:after short");
                            Caught(a, "T:invalid", [](VMAssembler& b) { SetM(b, "ns", "tilemode", Arr({D(0), D(1), D(2), D(9), D(4)})); });
                            modes(a, "T:after invalid");
                            Do(a, "game_end");
                        }}});
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "T:");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    const std::vector<std::string> want = {
        "T:number ok",
        "T:after number [ 1,1,1,1,1 ]",
        "T:short err Array passed to tilemode property is too small - should have 5 elements",
        "T:after short [ 1,1,1,1,1 ]",
        "T:invalid ok",
        "T:after invalid [ 0,1,2,0,4 ]",
    };
    EXPECT_EQ(run.lines, want) << run.all;
    const std::string line = "Invalid mode (9) passed to tilemode property in nineslice, defaulting to stretch mode";
    const size_t at = run.all.find(line);
    EXPECT_NE(at, std::string::npos) << run.all;
    EXPECT_EQ(run.all.find(line, at + 1), std::string::npos) << "logged once";
}

}  // namespace
