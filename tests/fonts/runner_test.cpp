// Text where a player meets it: a game's fonts from its data file measured and queried by its
// bytecode and fonts added from font files (the runner as a program), and text drawn by the
// draw_text and draw_highscore built-ins reaching the presented frame (the runner's start-up and
// frame loop in this process, the frame read back from the device).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Files/Graphics_API/WinMetro/Graphics_DisplayM.h"
#include "Files/Run/Run_Graphics.h"
#include "Files/Runner/Runner.h"
#include "Files/Run/Run_Main.h"
#include "Files/Graphics_API/WinMetro/Graphics_FrameM.h"
#include "Files/Graphics_API/WinMetro/Graphics_ViewM.h"
#include "Host/Gpu/Gpu.h"
#include "Win32/Win32_Window.h"
#include "font_fixture.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/DataFileWriter_Textures.h"
#include "tests/support/ImageEncode.h"
#include "tests/support/RunnerGame.h"

using namespace fonttest;

namespace {

constexpr int kW = 96, kH = 64;

// The page, a white block font ("fnt_block": A and U+25AF) and a font without the fallback
// ("fnt_plain": A only), written into a game's data file; with scaled, a third font
// ("fnt_double": A with glyph offset 3, at scale 2).
void WriteFontChunks(datafile::DataFileWriter& w, bool scaled = false)
{
    auto entries = datafile::WritePageEntries(
        w, {{.srcX = 0, .srcY = 0, .srcW = kPageW, .srcH = kPageH, .dstW = kPageW, .dstH = kPageH, .boundW = kPageW, .boundH = kPageH,
             .texture = 0}});
    datafile::FontSpec block = GridFont("fnt_block", U"A\u25AF", entries[0]);
    block.size = 14;
    datafile::FontSpec plain = GridFont("fnt_plain", U"A", entries[0]);
    std::vector<datafile::FontSpec> fonts = {block, plain};
    if (scaled) {
        datafile::FontSpec twice = GridFont("fnt_double", U"A", entries[0]);
        twice.glyphs[0].offset = 3;
        twice.scaleX = twice.scaleY = 2;
        fonts.push_back(twice);
    }
    datafile::WriteFonts(w, fonts);
    datafile::TextureSpec t;
    t.blob = imagefix::EncodePNG_RGBA(kPageW, kPageH, imagefix::Bytes(kPageW * kPageH * 4, 255));
    w.Textures({t});
}

class FontRunner : public RunnerTestBase {
protected:
    FontRunner() : RunnerTestBase("zk_fonts_runner_") {}
};

TEST_F(FontRunner, AGameQueriesMeasuresAddsAndDeletesFonts)
{
    using namespace rungame;
    Game g;
    g.extraChunks.push_back([](datafile::DataFileWriter& w) { WriteFontChunks(w); });
    g.Object("obj_fonts", {
        {EV_CREATE, 0, [](VMAssembler& a) {
             Print(a, "font name={0} face={1} size={2} first={3} last={4} exists={5}",
                   {Result("font_get_name", {D(0)}), Result("font_get_fontname", {D(0)}), Result("font_get_size", {D(0)}),
                    Result("font_get_first", {D(0)}), Result("font_get_last", {D(0)}), Result("font_exists", {D(5)})});
             Do(a, "draw_set_font", {D(0)});
             Print(a, "font width={0} height={1} wrapped={2} font={3}",
                   {Result("string_width", {S("AA\nA")}), Result("string_height", {S("AA\nA")}),
                    Result("string_height_ext", {S("AA AA"), D(-1), D(25)}), Result("draw_get_font", {})});
             Call(a, "font_add", {S("DejaVuSans.ttf"), D(12), D(0), D(0), D(32), D(127)}).Pop(-1, "added");
             Print(a, "font added={0} name={1} size={2} aa={3}",
                   {V(-1, "added"), Result("font_get_name", {V(-1, "added")}), Result("font_get_size", {V(-1, "added")}),
                    Result("font_add_get_enable_aa", {})});
             Do(a, "draw_set_font", {V(-1, "added")});
             Print(a, "font dejavu width={0}", {Result("string_width", {S("HH")})});
             Do(a, "font_enable_sdf", {V(-1, "added"), D(1)});
             Do(a, "font_sdf_spread", {V(-1, "added"), D(12)});
             Do(a, "font_sdf_spread", {V(-1, "added"), D(40)});
             Print(a, "font sdf={0} spread={1} data sdf={2}",
                   {Result("font_get_sdf_enabled", {V(-1, "added")}), Result("font_get_sdf_spread", {V(-1, "added")}),
                    Result("font_get_sdf_enabled", {D(0)})});
             Print(a, "font broken={0} deleted={1}",
                   {Result("font_add", {S("broken.ttf"), D(12), D(0), D(0), D(32), D(127)}),
                    Result("font_delete", {V(-1, "added")})});
             Print(a, "font after first={0} last={1} size={2} name={3}",
                   {Result("font_get_first", {V(-1, "added")}), Result("font_get_last", {V(-1, "added")}),
                    Result("font_get_size", {V(-1, "added")}), Result("font_get_name", {V(-1, "added")})});
             Do(a, "game_end");
         }},
    });
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    ASSERT_TRUE(WriteFileBytes(dir + "/broken.ttf", std::vector<uint8_t>{0, 1, 0, 0, 'n', 'o', 't', ' ', 'a', ' ', 'f', 'o', 'n', 't'}));

    RunResult run = RunGame(g, dir, "font ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    ASSERT_EQ(run.lines.size(), 7u) << run.all;
    EXPECT_EQ(run.lines[0], "font name=fnt_block face=fnt_block face size=14 first=32 last=127 exists=0");
    EXPECT_EQ(run.lines[1], "font width=20 height=24 wrapped=24 font=0");
    EXPECT_EQ(run.lines[2], "font added=2 name=__newfont2 size=12 aa=1");
    EXPECT_EQ(run.lines[3], "font dejavu width=24") << "H advances 12 pixels at 16 pixels an em";
    EXPECT_EQ(run.lines[4], "font sdf=1 spread=12 data sdf=0") << "a spread outside 2..32 is refused";
    EXPECT_EQ(run.lines[5], "font broken=-1 deleted=1");
    EXPECT_EQ(run.lines[6], "font after first=-1 last=-1 size=0 name=<undefined>");
}

// string_width_ext and string_height_ext round their separation and width half away from zero
// before measuring: with 10-pixel glyphs "A A" needs 30, so a width of 29.5 keeps it on one line
// while 29.4 breaks it; a separation of 30.5 spaces the two lines of "A\nA" 31 apart.
TEST_F(FontRunner, MeasuringRoundsSeparationAndWidthHalfAwayFromZero)
{
    using namespace rungame;
    Game g;
    g.extraChunks.push_back([](datafile::DataFileWriter& w) { WriteFontChunks(w); });
    g.Object("obj_measure", {
        {EV_CREATE, 0, [](VMAssembler& a) {
             Do(a, "draw_set_font", {D(0)});
             Print(a, "measure width 29.5={0} 29.4={1} oneline={2} sep 30.5={3} 30.4={4}",
                   {Result("string_height_ext", {S("A A"), D(-1), D(29.5)}), Result("string_height_ext", {S("A A"), D(-1), D(29.4)}),
                    Result("string_width_ext", {S("A A"), D(-1), D(29.5)}), Result("string_height_ext", {S("A\nA"), D(30.5), D(-1)}),
                    Result("string_height_ext", {S("A\nA"), D(30.4), D(-1)})});
             Do(a, "game_end");
         }},
    });
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "measure ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"measure width 29.5=12 29.4=24 oneline=30 sep 30.5=43 30.4=42"})) << run.all;
}

// The height of a separation far past any screen is summed as a 32-bit int and wraps as one (a
// separation of 1e300 arrives as the int range's end), and text drawn with it from the middle or
// the bottom still draws.
TEST_F(FontRunner, HugeSeparationsWrapAsIntegers)
{
    using namespace rungame;
    Game g;
    g.extraChunks.push_back([](datafile::DataFileWriter& w) { WriteFontChunks(w); });
    g.Object("obj_measure", {
        {EV_CREATE, 0, [](VMAssembler& a) {
             Do(a, "draw_set_font", {D(0)});
             Print(a, "measure {0} {1} {2} {3} {4}",
                   {Result("string_height_ext", {S("A\nA\nA"), D(20), D(-1)}), Result("string_height_ext", {S("A\nA\nA"), D(2e9), D(-1)}),
                    Result("string_height_ext", {S("A\nA\nA"), D(1e300), D(-1)}), Result("string_height_ext", {S("A"), D(2e9), D(-1)}),
                    Result("string_height_ext", {S("A\nA"), D(2147483647.0), D(-1)})});
             for (double valign : {1.0, 2.0}) {
                 Do(a, "draw_set_valign", {D(valign)});
                 Do(a, "draw_text_ext", {D(10), D(10), S("A\nA\nA"), D(2e9), D(-1)});
                 Do(a, "draw_text_ext_colour", {D(10), D(10), S("A\nA\nA"), D(2e9), D(-1), D(255), D(255), D(255), D(255), D(1)});
             }
             Print(a, "measure drawn");
             Do(a, "game_end");
         }},
    });
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "measure ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"measure 52 -294967284 10 12 -2147483637", "measure drawn"})) << run.all;
}

// A data file whose font scales are no number or far beyond any screen measures in whole pixels
// all the same: a scale that is no number measures 0, a huge one stops at the int range's end.
TEST_F(FontRunner, FontsOfDamagedScalesMeasureInWholePixels)
{
    using namespace rungame;
    Game g;
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        auto entries = datafile::WritePageEntries(
            w, {{.srcX = 0, .srcY = 0, .srcW = kPageW, .srcH = kPageH, .dstW = kPageW, .dstH = kPageH, .boundW = kPageW, .boundH = kPageH,
                 .texture = 0}});
        datafile::FontSpec nan = GridFont("fnt_nan", U"A", entries[0]), huge = GridFont("fnt_huge", U"A", entries[0]);
        nan.scaleX = nan.scaleY = std::nanf("");
        huge.scaleX = huge.scaleY = 1e30f;
        datafile::WriteFonts(w, {nan, huge});
        datafile::TextureSpec t;
        t.blob = imagefix::EncodePNG_RGBA(kPageW, kPageH, imagefix::Bytes(kPageW * kPageH * 4, 255));
        w.Textures({t});
    });
    g.Object("obj_fonts", {{EV_CREATE, 0, [](VMAssembler& a) {
                                for (int font : {0, 1}) {
                                    Do(a, "draw_set_font", {D(font)});
                                    Print(a, "font " + std::to_string(font) + " {0} {1}",
                                          {Result("string_width", {S("AA")}), Result("string_height", {S("A")})});
                                }
                                Do(a, "game_end");
                            }}});
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "font ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"font 0 0 0", "font 1 2147483647 2147483647"})) << run.all;
}

// The side of an added font's glyph cache: font_texture_page_size, halved while the cells would
// far outnumber the font's characters (DejaVu Sans maps several thousand), and held to the
// largest texture the device makes (16384 here). Each row adds DejaVu Sans with the setting,
// draws "AB" and reports the cache texture's side and where "B" was cached.
void RunCacheSides(const std::string& dir, const std::vector<std::pair<double, double>>& rows, const std::vector<std::string>& want)
{
    using namespace rungame;
    Game g;
    auto side = [](const Push& font) {
        return Result("round", {Result("power", {Result("texture_get_texel_width", {Result("font_get_texture", {font})}), D(-1)})});
    };
    g.Object("obj_fonts", {
        {EV_CREATE, 0, [&](VMAssembler& a) {
             for (const auto& [pageSize, fontSize] : rows) {
                 Set(a, -5, "font_texture_page_size", D(pageSize));
                 Set(a, -1, "f", Result("font_add", {S("DejaVuSans.ttf"), D(fontSize), D(0), D(0), D(32), D(127)}));
                 Do(a, "draw_set_font", {V(-1, "f")});
                 Do(a, "draw_text", {D(0), D(0), S("AB")});
                 Print(a, "font side {0} B at {1}",
                       {side(V(-1, "f")), Result("variable_struct_get", {Result("font_cache_glyph", {V(-1, "f"), D(66)}), S("x")})});
                 Do(a, "font_delete", {V(-1, "f")});
             }
             Do(a, "game_end");
         }},
    });
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "font ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    EXPECT_EQ(run.lines, want) << run.all;
}

// A side of 4096 keeps to 4096 for a 12-point font's small cells; a side of 0 makes no texture
// (the font is added and draws nothing); a side above 8192 stays when a larger font's cells fill it.
TEST_F(FontRunner, TheGlyphCacheSideStartsFromThePageSizeSetting)
{
    RunCacheSides(dir, {{4096, 12}, {0, 12}, {8200, 40}}, {"font side 4096 B at 4067", "font side 1 B at 2", "font side 8200 B at 8122"});
}

// A side near the int range with a font of 2000 points is halved only to about 500,000: the
// cache holds to the 16384 of the texture, so glyphs are cached where it has pixels (beyond it a
// glyph's place would even wrap past the 16-bit range of its coordinates).
TEST_F(FontRunner, AGlyphCacheSideBeyondTheDeviceKeepsToTheTexture)
{
    RunCacheSides(dir, {{2147483647.0, 2000}}, {"font side 16384 B at 12511"});
}

// font_get_info describes a data-file font as one struct: glyph places on the texture page
// (the entry's source corner added), kerning pairs as flat pairs in file order, glyphs keyed by their UTF-8
// text; font_cache_glyph gives one glyph's place. Unknown fonts give undefined.
TEST_F(FontRunner, FontGetInfoAndCacheGlyphDescribeGlyphsOnThePage)
{
    using namespace rungame;
    Game g;
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        auto entries = datafile::WritePageEntries(
            w, {{.srcX = 4, .srcY = 2, .srcW = kPageW - 4, .srcH = kPageH - 2, .dstW = kPageW - 4, .dstH = kPageH - 2,
                 .boundW = kPageW - 4, .boundH = kPageH - 2, .texture = 0}});
        datafile::FontSpec f = GridFont("fnt_kern", U"A\u25AF", entries[0]);
        f.bold = true;
        // Pairs out of order: they are reported in the file's order, not re-sorted.
        f.glyphs[0].kerning = {{86, -3}, {65, -2}};
        datafile::WriteFonts(w, {f});
        datafile::TextureSpec t;
        t.blob = imagefix::EncodePNG_RGBA(kPageW, kPageH, imagefix::Bytes(kPageW * kPageH * 4, 255));
        w.Textures({t});
    });
    auto field = [](const Push& of, const std::string& key) { return Result("variable_struct_get", {of, S(key)}); };
    const std::string box = "\xE2\x96\xAF";
    g.Object("obj_fonts", {
        {EV_CREATE, 0, [&](VMAssembler& a) {
             Set(a, -5, "info", Result("font_get_info", {D(0)}));
             const Push info = G("info");
             const Push glyphA = field(field(info, "glyphs"), "A");
             const Push glyphBox = field(field(info, "glyphs"), box);
             Print(a, "font {0} bold={1} italic={2} freetype={3} sprite={4} texture={5}",
                   {field(info, "name"), field(info, "bold"), field(info, "italic"), field(info, "freetype"),
                    field(info, "spriteIndex"), field(info, "texture")});
             Print(a, "font A char={0} at {1},{2} {3}x{4} shift={5} kerning={6}",
                   {field(glyphA, "char"), field(glyphA, "x"), field(glyphA, "y"), field(glyphA, "w"), field(glyphA, "h"),
                    field(glyphA, "shift"), field(glyphA, "kerning")});
             Print(a, "font box char={0} at {1} kerning={2}",
                   {field(glyphBox, "char"), field(glyphBox, "x"), Result("variable_struct_exists", {glyphBox, S("kerning")})});
             Set(a, -5, "cached", Result("font_cache_glyph", {D(0), D(65)}));
             Print(a, "font cached {0},{1} unknown={2}",
                   {field(G("cached"), "x"), field(G("cached"), "y"), Result("typeof", {Result("font_get_info", {D(7)})})});
             Do(a, "game_end");
         }},
    });
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "font ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    const std::vector<std::string> want = {
        "font fnt_kern face bold=1 italic=0 freetype=0 sprite=-1 texture=1",
        "font A char=65 at 5,3 10x12 shift=10 kerning=[ 86,-3,65,-2 ]",
        "font box char=9647 at 17 kerning=0",
        "font cached 5,3 unknown=undefined",
    };
    EXPECT_EQ(run.lines, want) << run.all;
}

// font_get_info of a font made from a sprite: the source sprite, no texture of its own, the
// three mapped glyphs and the added space, each glyph's "char" holding the frame of the sprite it
// draws, the only member of its struct.
TEST_F(FontRunner, SpriteFontInfoNamesItsSpriteAndFrames)
{
    using namespace rungame;
    Game g;
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        std::vector<datafile::PageEntrySpec> specs(3);
        for (int i = 0; i < 3; ++i)
            specs[static_cast<size_t>(i)] = {.srcX = static_cast<int16_t>(8 * i), .srcW = 8, .srcH = 8, .dstW = 8, .dstH = 8, .boundW = 8,
                                             .boundH = 8, .texture = 0};
        auto entries = datafile::WritePageEntries(w, specs);
        datafile::SpriteSpec glyphs;
        glyphs.name = "spr_glyphs";
        glyphs.width = glyphs.height = 8;
        glyphs.frames = entries;
        datafile::WriteSprites(w, {glyphs});
        datafile::TextureSpec t;
        t.blob = imagefix::EncodePNG_RGBA(kPageW, kPageH, imagefix::Bytes(kPageW * kPageH * 4, 255));
        w.Textures({t});
    });
    auto field = [](const Push& of, const std::string& key) { return Result("variable_struct_get", {of, S(key)}); };
    g.Object("obj_fonts", {
        {EV_CREATE, 0, [&](VMAssembler& a) {
             Set(a, -5, "f", Result("font_add_sprite_ext", {D(0), S("xyz"), D(1), D(0)}));
             Set(a, -5, "info", Result("font_get_info", {G("f")}));
             const Push info = G("info");
             const Push glyphY = field(field(info, "glyphs"), "y");
             Print(a, "sprite font sprite={0} texture={1} freetype={2} sdf={3} glyphs={4}",
                   {field(info, "spriteIndex"), field(info, "texture"), field(info, "freetype"), field(info, "sdfEnabled"),
                    Result("variable_struct_names_count", {field(info, "glyphs")})});
             Print(a, "sprite font y char={0} members={1}", {field(glyphY, "char"), Result("variable_struct_names_count", {glyphY})});
             Do(a, "game_end");
         }},
    });
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "sprite font ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"sprite font sprite=0 texture=-1 freetype=0 sdf=0 glyphs=4",
                                                   "sprite font y char=1 members=1"}))
        << run.all;
}

// ---- drawing through the runner in this process ----------------------------------------------------

std::vector<uint8_t> g_frame;
int g_frames = 0;
void (*g_draw)() = nullptr;

void Call(const char* name, std::vector<RValue> args)
{
    int id = -1;
    ASSERT_TRUE(Function_Find(name, &id)) << name;
    const char* n = nullptr;
    BuiltinFunctionPtr f = nullptr;
    int argc = 0;
    Function_GetEntry(id, &n, &f, &argc);
    ASSERT_NE(f, nullptr) << name;
    RValue result;
    RValue_SetUndefined(&result);
    f(result, nullptr, nullptr, static_cast<int>(args.size()), args.data());
    RValue_Free(&result);
    for (RValue& v : args) RValue_Free(&v);
}

RValue Num(double d)
{
    RValue v;
    v.val = d;
    v.flags = 0;
    v.kind = VALUE_REAL;
    return v;
}

RValue Str(const char* text)
{
    RValue v;
    RValue_SetUndefined(&v);
    RValue_AssignString(&v, text);
    return v;
}

void DrawHook(void*)
{
    DrawRoom();
    GR_SetView(0, 0, kW, kH, 0);
    if (g_draw) g_draw();
}

void OnFrameReady()
{
    if (g_frames++ == 0) {
        int w = 0, h = 0;
        g_GpuDevice->backBufferSize(&w, &h);
        g_GpuDevice->readRGBA8(nullptr, gpu::Rect{0, 0, w, h}, g_frame);
    }
    Win32_PostQuit();
}

class FontFrame : public RunnerTestBase {
protected:
    FontFrame() : RunnerTestBase("zk_fonts_frame_") {}

    // Runs the game on its first frame with the draw callback and reads the frame back.
    void RunFrame(void (*draw)(), bool scaledFont = false)
    {
        datafile::DataFileWriter w;
        datafile::HeaderSpec h;
        h.gameName = "Text";
        h.version = 17;
        h.roomOrder = {0};
        h.windowWidth = kW;
        h.windowHeight = kH;
        w.Header(h);
        datafile::ObjectSpec o;
        o.name = "obj";
        w.Objects({o});
        datafile::RoomSpec r;
        r.name = "rm";
        r.width = kW;
        r.height = kH;
        r.backgroundColour = 0;
        w.Rooms({r});
        WriteFontChunks(w, scaledFont);
        const std::string game = dir + "/text.win";
        ASSERT_TRUE(WriteFileBytes(game, w.Build()));
        setenv("XDG_DATA_HOME", (dir + "/xdg").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir + "/cfg").c_str(), 1);
        g_frame.clear();
        g_frames = 0;
        g_draw = draw;
        g_pfnFrameHook = DrawHook;
        g_pfnFrameReady = OnFrameReady;
        std::vector<std::string> args = {"runner", "-game", game, "-noerrors"};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        const int code = WinMain(static_cast<int>(argv.size()), argv.data());
        g_pfnFrameHook = nullptr;
        g_pfnFrameReady = nullptr;
        g_draw = nullptr;
        EXPECT_EQ(code, 0);
        ASSERT_GE(g_frames, 1);
        ASSERT_EQ(g_frame.size(), static_cast<size_t>(kW * kH * 4));
    }
    static int Red(int x, int y) { return g_frame[(static_cast<size_t>(y) * kW + x) * 4]; }
    // Lit pixels inside a rectangle.
    static int Lit(int x0, int y0, int x1, int y1)
    {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) n += Red(x, y) > 128 ? 1 : 0;
        return n;
    }
};

TEST_F(FontFrame, DrawTextPutsGlyphsAndTheFallbackGlyphWhereTheyBelong)
{
    RunFrame([] {
        Call("draw_set_font", {Num(0)});
        Call("draw_text", {Num(4), Num(4), Str("A\u00E9")});   // é is drawn as U+25AF
        Call("draw_set_font", {Num(1)});
        Call("draw_text", {Num(4), Num(30), Str("\u00E9A")});  // no fallback: A moves to the pen start
    });
    EXPECT_EQ(Lit(5, 5, 13, 15), 8 * 10) << "A covers its cell";
    EXPECT_EQ(Lit(15, 5, 23, 15), 8 * 10) << "the fallback glyph stands in for the missing character";
    EXPECT_EQ(Lit(5, 31, 13, 41), 8 * 10);
    EXPECT_EQ(Lit(15, 31, 25, 43), 0) << "nothing after the missing character's place";
    EXPECT_EQ(Lit(30, 0, kW, kH), 0);
    EXPECT_EQ(gpu::DebugErrorCount(), 0);
}

// draw_text_colour merges the corner colours as merge_colour does, halves rounding to even: a red
// gradient from 0 to 1 over "AA" gives the seam red 0, so both glyphs are dark at the seam.
TEST_F(FontFrame, TextGradientCornersMergeLikeMergeColour)
{
    RunFrame([] {
        Call("draw_set_font", {Num(0)});
        Call("draw_text_colour", {Num(4), Num(4), Str("AA"), Num(0x00FF00), Num(0x00FF01), Num(0x00FF01), Num(0x00FF00), Num(1)});
    });
    auto at = [](int x, int y, int k) { return static_cast<int>(g_frame[(static_cast<size_t>(y) * kW + x) * 4 + k]); };
    for (int x : {12, 16}) {
        SCOPED_TRACE(x);
        EXPECT_EQ(at(x, 9, 1), 255) << "the glyph is drawn";
        EXPECT_EQ(at(x, 9, 0), 0) << "the seam corners are red 0";
    }
    EXPECT_EQ(gpu::DebugErrorCount(), 0);
}

// draw_text_colour places a scaled font's glyph at the pen plus its unscaled offset, one pixel up
// and left (the widened rectangle): the glyph of offset 3 drawn at twice its size starts 2 pixels
// right of the pen; draw_text scales the offset (5 pixels); both start one row above the pen.
TEST_F(FontFrame, ColouredTextOfAScaledFontKeepsTheGlyphOffsetUnscaled)
{
    RunFrame(
        [] {
            Call("draw_set_font", {Num(2)});
            Call("draw_text", {Num(10), Num(4), Str("A")});
            Call("draw_text_colour", {Num(50), Num(4), Str("A"), Num(0xFFFFFF), Num(0xFFFFFF), Num(0xFFFFFF), Num(0xFFFFFF), Num(1)});
        },
        true);
    auto firstLitColumn = [](int x0, int x1, int y) {
        for (int x = x0; x < x1; ++x)
            if (Red(x, y) > 128) return x;
        return -1;
    };
    auto firstLitRow = [](int x) {
        for (int y = 0; y < kH; ++y)
            if (Red(x, y) > 128) return y;
        return -1;
    };
    EXPECT_EQ(firstLitColumn(0, 45, 10), 15) << "draw_text: 10 + 3 x 2 - 1";
    EXPECT_EQ(firstLitColumn(45, kW, 10), 52) << "draw_text_colour: 50 + 3 - 1";
    EXPECT_EQ(firstLitRow(20), 3);
    EXPECT_EQ(firstLitRow(60), 3);
    EXPECT_EQ(gpu::DebugErrorCount(), 0);
}

// A font added from a font file grows with draw_text_transformed_colour as with
// draw_text_transformed: the two "H"s drawn three times their size light as many pixels.
TEST_F(FontFrame, TransformedColouredTextOfAnAddedFontScales)
{
    RunFrame([] {
        Call("font_add", {Str("DejaVuSans.ttf"), Num(12), Num(0), Num(0), Num(32), Num(127)});
        Call("draw_set_font", {Num(2)});
        Call("draw_text_transformed", {Num(4), Num(4), Str("H"), Num(3), Num(3), Num(0)});
        Call("draw_text_transformed_colour",
             {Num(50), Num(4), Str("H"), Num(3), Num(3), Num(0), Num(0xFFFFFF), Num(0xFFFFFF), Num(0xFFFFFF), Num(0xFFFFFF), Num(1)});
    });
    const int plain = Lit(0, 0, 46, kH), coloured = Lit(46, 0, kW, kH);
    EXPECT_GT(plain, 200) << "the stems and bar of a 3 x H";
    EXPECT_NEAR(coloured, plain, plain / 10);
    EXPECT_EQ(gpu::DebugErrorCount(), 0);
}

TEST_F(FontFrame, TheDefaultFontAndDrawHighscoreDraw)
{
    RunFrame([] {
        Call("draw_text", {Num(2), Num(2), Str("Hi!")});
        Call("draw_highscore", {Num(0), Num(20), Num(90), Num(60)});
    });
    EXPECT_GT(Lit(2, 2, 30, 16), 10) << "the built-in font drew the text";
    EXPECT_GT(Lit(0, 20, 50, 26), 10) << "the first place's name";
    EXPECT_GT(Lit(80, 20, 90, 26), 3) << "the first place's score, right-aligned at x2";
    EXPECT_EQ(Lit(30, 2, kW, 16), 0);
}

}  // namespace
