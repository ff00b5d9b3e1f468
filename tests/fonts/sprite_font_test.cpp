// Sprite fonts: glyphs from a sprite's frames (through the sprite layer's hooks), the added
// space, proportional and monospaced advances, replacing and the built-ins' errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Files/Function/Function_Font.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Function/Function_GraphicsArray.h"
#include "Files/Function/Function_Sprite.h"
#include "Files/Graphics/Graphics_Font.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TextureLoad.h"
#include "Files/Run/GameData.h"
#include "Files/Variable/Variable_BuiltIn_InstanceState.h"
#include "font_fixture.h"

using namespace fonttest;

namespace {

// Sprite 3: five 8 x 10 frames on the test page whose stored pixels are 2 + frame wide at x
// offset 1 (frame i: left 1, right 3 + i).
constexpr int32_t kSprite = 3;
TPE g_frames[5];

bool Exists(int32_t s) { return s == kSprite; }
bool Info(int32_t s, SpriteInfo* out)
{
    if (s != kSprite) return false;
    *out = SpriteInfo{5, 8, 10, 0, 0, 0, 0, 7, 9};
    return true;
}
const char* Name(int32_t s) { return s == kSprite ? "spr_digits" : nullptr; }
bool Frame(int32_t s, int32_t f, FontSpriteFrame* out)
{
    if (s != kSprite || f < 0 || f >= 5) return false;
    *out = FontSpriteFrame{&g_frames[f], false, 0, 0, true};
    return true;
}

std::vector<std::string> g_errors;
constexpr double kThrown = -12345;  // the built-in raised its error as an exception

class SpriteFont : public RecordedText {
protected:
    void SetUp() override
    {
        RecordedText::SetUp();
        ASSERT_TRUE(LoadFonts({GridFont("fnt_a", U"A", {}), GridFont("fnt_b", U"B", {})})) << GameData_Error();
        const int16_t page = static_cast<int16_t>(Texture_IdOfTXTRIndex(0));
        for (int i = 0; i < 5; ++i) g_frames[i] = TPE{static_cast<int16_t>(10 * i), 0, static_cast<int16_t>(2 + i), 10, 1, 0,
                                                      static_cast<int16_t>(2 + i), 10, 8, 10, page};
        g_pfnSpriteExists = Exists;
        g_pfnSpriteInfo = Info;
        g_pfnFontSpriteName = Name;
        g_pfnFontSpriteFrame = Frame;
        // The stand-in frames draw from their entries: a sprite table's own drawers, installed
        // by a game run earlier in this process, know none of them.
        savedDraw = g_pfnFontSpriteDraw;
        savedDrawGeneral = g_pfnFontSpriteDrawGeneral;
        g_pfnFontSpriteDraw = nullptr;
        g_pfnFontSpriteDrawGeneral = nullptr;
        g_errors.clear();
        g_pRuntimeErrorHook = [](const char* m) { g_errors.push_back(m); };
        // Errors are raised as script exceptions, as inside a script's try block.
        g_ErrorThrowMode = true;
        g_ErrorHeadless = true;
    }
    void TearDown() override
    {
        g_pfnSpriteExists = nullptr;
        g_pfnSpriteInfo = nullptr;
        g_pfnFontSpriteName = nullptr;
        g_pfnFontSpriteFrame = nullptr;
        g_pfnFontSpriteDraw = savedDraw;
        g_pfnFontSpriteDrawGeneral = savedDrawGeneral;
        g_pRuntimeErrorHook = nullptr;
        g_ErrorThrowMode = false;
        g_ErrorHeadless = false;
        g_ErrorAborted = false;
        RecordedText::TearDown();
    }
    decltype(g_pfnFontSpriteDraw) savedDraw = nullptr;
    decltype(g_pfnFontSpriteDrawGeneral) savedDrawGeneral = nullptr;
    static std::vector<std::pair<uint16_t, int16_t>> Shifts(const CFontKS* f)
    {
        std::vector<std::pair<uint16_t, int16_t>> out;
        for (const FontGlyph& g : f->glyphs) out.emplace_back(g.ch, g.shift);
        return out;
    }
    static double CallBuiltin(const char* name, std::vector<RValue> args)
    {
        int id = -1;
        if (!Function_Find(name, &id)) {
            // The built-ins as the runner enters them: the graphics table, then the font family
            // and the info structs.
            Graphics_RegisterBuiltins();
            Function_Font_Register();
            Function_ResourceInfo_Register();
        }
        EXPECT_TRUE(Function_Find(name, &id)) << name;
        const char* n = nullptr;
        BuiltinFunctionPtr f = nullptr;
        int argc = 0;
        Function_GetEntry(id, &n, &f, &argc);
        RValue result;
        RValue_SetUndefined(&result);
        double v = kThrown;
        try {
            f(result, nullptr, nullptr, static_cast<int>(args.size()), args.data());
            v = result.kind == VALUE_REAL ? result.val : result.kind == VALUE_PTR ? static_cast<double>(result.v64) : -999;
            if (RValue_ArrayLength(&result) >= 0) v = 1000 + RValue_ArrayLength(&result);
        } catch (const ZKKSLException&) {
        }
        RValue_Free(&result);
        for (RValue& a : args) RValue_Free(&a);
        return v;
    }
    static RValue Num(double d)
    {
        RValue v;
        v.val = d;
        v.flags = 0;
        v.kind = VALUE_REAL;
        return v;
    }
    static RValue Str(const char* t)
    {
        RValue v;
        RValue_SetUndefined(&v);
        RValue_AssignString(&v, t);
        return v;
    }
};

TEST_F(SpriteFont, CharacterMapsBecomeGlyphsWithAnAddedSpace)
{
    struct Case {
        const char* what;
        const char* map;
        bool proportional;
        int32_t separation;
        std::vector<std::pair<uint16_t, int16_t>> shifts;  // character, advance (sorted)
        int32_t first, last;
    };
    const Case cases[] = {
        {"three characters and an added space as wide as the widest", "xyz", true, 1, {{' ', 5}, {'x', 3}, {'y', 4}, {'z', 5}}, 32, 36},
        {"a space in the map takes its frame's width", "xy z", true, 0, {{' ', 4}, {'x', 2}, {'y', 3}, {'z', 5}}, 32, 36},
        {"a map longer than the frames uses one character per frame", "abcdefg", true, 0,
         {{' ', 6}, {'a', 2}, {'b', 3}, {'c', 4}, {'d', 5}, {'e', 6}}, 32, 38},
        {"monospaced: sprite width plus separation", "xyz", false, 2, {{' ', 10}, {'x', 10}, {'y', 10}, {'z', 10}}, 32, 36},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int32_t index = Font_AddSpriteExt(kSprite, c.map, c.proportional, c.separation);
        ASSERT_GE(index, 0);
        CFontKS* f = Font_Get(index);
        EXPECT_EQ(Shifts(f), c.shifts);
        EXPECT_EQ(f->first, c.first);
        EXPECT_EQ(f->GetLast(), c.last);
        EXPECT_EQ(f->sprite, kSprite);
        EXPECT_EQ(f->lineHeight, 10);
        EXPECT_EQ(f->name, "spr_digits");
        EXPECT_EQ(f->GetGlyph('x') ? f->GetGlyph('x')->offset : -1, c.proportional ? -1 : 0);
    }
    // A first character makes the map from the frames.
    const int32_t digits = Font_AddSprite(kSprite, '0', true, 0);
    ASSERT_GE(digits, 0);
    EXPECT_EQ(Font_Get(digits)->glyphs.size(), 6u);
    EXPECT_EQ(Font_Get(digits)->GetGlyph('4')->w, 4) << "the glyph's width field holds the frame index";
    EXPECT_STREQ(Font_GetName(digits), ("__newfont" + std::to_string(digits)).c_str());
    EXPECT_EQ(Font_AddSpriteExt(9, "xyz", true, 0), -1) << "no sprite, no font";
}

TEST_F(SpriteFont, RunsDrawFramesAndSpacesOnlyAdvance)
{
    const int32_t index = Font_AddSpriteExt(kSprite, "xyz", false, 0);
    auto text = U32(U"x zq");
    Font_Get(index)->DrawLine(20, 30, text.data(), 0xFFFFFF, 1.0f);
    auto q = Drawn();
    ASSERT_EQ(q.size(), 2u) << "x and z; the space advances; q has no glyph";
    // Frame 0 stored at x offset 1: drawn one pixel right of the pen.
    EXPECT_FLOAT_EQ(q[0].Left(), 21);
    EXPECT_FLOAT_EQ(q[0].Top(), 30);
    EXPECT_FLOAT_EQ(q[1].Left(), 20 + 8 + 8 + 1);
    EXPECT_FLOAT_EQ(q[1].Width(), 4) << "z is frame 2, 4 pixels stored";
}

// The spaced run of a text block (sequence text) moves a sprite font's pen down by its line
// height, as it does for every font: the frame's top is a line below the block's y.
TEST_F(SpriteFont, SpacedRunsStartALineHeightDown)
{
    const int32_t index = Font_AddSpriteExt(kSprite, "xyz", false, 0);
    auto text = U32(U"xz");
    Font_Get(index)->DrawLineSpaced(20, 30, text.data(), 0xFFFFFF, 1.0f, 2.0f, 0.0f);
    auto q = Drawn();
    ASSERT_EQ(q.size(), 2u);
    EXPECT_FLOAT_EQ(q[0].Top(), 30 + 10) << "line height 10 (the sprite's height), ascender 0";
    EXPECT_FLOAT_EQ(q[0].Left(), 21);
    EXPECT_FLOAT_EQ(q[1].Left(), 20 + 8 + 2 + 1) << "x advances 8, then the spacing 2";
}

TEST_F(SpriteFont, BuiltinsReportMissingSpritesAndFonts)
{
    struct Case {
        const char* name;
        std::vector<double> args;
        const char* error;
    };
    const Case cases[] = {
        {"font_add_sprite", {9, 32, 1, 0}, "Trying to create font from non-existing sprite."},
        {"font_add_sprite_ext", {9, 0, 1, 0}, "Trying to create font from non-existing sprite."},
        {"font_replace_sprite", {0, 9, 32, 1, 0}, "Trying to replace font from non-existing sprite."},
        {"font_replace_sprite", {7, kSprite, 32, 1, 0}, "Trying to replace non-existing font."},
        {"font_delete", {5}, "Trying to delete non-existing font."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_errors.clear();
        std::vector<RValue> args;
        for (double a : c.args) args.push_back(Num(a));
        EXPECT_EQ(CallBuiltin(c.name, args), kThrown);
        EXPECT_EQ(g_errors, std::vector<std::string>{c.error});
    }
    g_errors.clear();
    // Replacing fills an empty slot inside the table and keeps the slot's name.
    ASSERT_TRUE(Font_Delete(1));
    EXPECT_TRUE(Font_ReplaceSpriteExt(1, kSprite, "ab", true, 0));
    EXPECT_EQ(Font_Get(1)->sprite, kSprite);
    EXPECT_STREQ(Font_GetName(1), "");
    EXPECT_FALSE(Font_ReplaceSprite(7, kSprite, 32, true, 0)) << "outside the table";
    EXPECT_EQ(CallBuiltin("font_replace_sprite_ext", {Num(0), Num(kSprite), Str("xy"), Num(0), Num(3)}), 1);
    EXPECT_STREQ(Font_GetName(0), "fnt_a");
    EXPECT_EQ(Font_Get(0)->GetGlyph('x')->shift, 11);
    EXPECT_EQ(CallBuiltin("font_add_get_enable_aa", {}), 1);
    EXPECT_EQ(CallBuiltin("font_get_first", {Num(5)}), -1);
    EXPECT_EQ(CallBuiltin("font_get_size", {Num(5)}), 0);
    {
        // A missing font's face name is a string that holds no text, not the empty text.
        int id = -1;
        ASSERT_TRUE(Function_Find("font_get_fontname", &id));
        RValue args[1] = {Num(5)};
        RValue face;
        RValue_SetUndefined(&face);
        Function_Entry(id)->function(face, nullptr, nullptr, 1, args);
        EXPECT_EQ(RValue_Kind(&face), VALUE_STRING);
        EXPECT_EQ(RValue_GetStringText(&face), nullptr);
        RValue_Free(&face);
    }
    EXPECT_TRUE(g_errors.empty()) << "getters of a missing font are no errors";
}

TEST_F(SpriteFont, TextureValuesOfFonts)
{
    const double entry = static_cast<double>(reinterpret_cast<intptr_t>(Font_Get(0)->entry));
    EXPECT_EQ(CallBuiltin("font_get_texture", {Num(0)}), entry) << "the texture-page entry as a pointer value";
    EXPECT_EQ(TPE_FromHandle(static_cast<int64_t>(entry)), Font_Get(0)->entry) << "registered for the texture built-ins";
    EXPECT_EQ(CallBuiltin("font_get_uvs", {Num(0), Num(0)}), 1004) << "four coordinates";
    const int32_t sprite = Font_AddSpriteExt(kSprite, "ab", true, 0);
    EXPECT_EQ(CallBuiltin("font_get_texture", {Num(sprite)}), -1) << "a sprite font has no texture of its own";
    EXPECT_EQ(CallBuiltin("font_get_texture", {Num(9)}), kThrown);
    EXPECT_EQ(g_errors, std::vector<std::string>{"trying to get texture from non-existing font"});
}


// The distance-field built-ins refuse a missing font and, where they change something, a font
// that was not added from a font file; a spread outside 2..32 is only a console line. The font
// lookups of the texture family report a missing font in their own words.
TEST_F(SpriteFont, SdfAndGlyphBuiltinsReportMissingAndDataFileFonts)
{
    struct Case {
        const char* name;
        std::vector<double> args;
        const char* error;  // "" for none
        double result;
    };
    const Case cases[] = {
        {"font_enable_sdf", {9, 1}, "font_enable_sdf() - font not found", kThrown},
        {"font_enable_sdf", {0, 1},
         "font_enable_sdf() - SDF rendering mode can only be dynamically enabled\\disabled for freetype fonts added using font_add()", kThrown},
        {"font_get_sdf_enabled", {9}, "font_get_sdf_enabled() - font not found", kThrown},
        {"font_get_sdf_enabled", {0}, "", 0},
        {"font_sdf_spread", {9, 8}, "font_sdf_spread() - font not found", kThrown},
        {"font_sdf_spread", {0, 8}, "font_sdf_spread() - SDF spread value can only be changed for freetype fonts added using font_add()", kThrown},
        {"font_get_sdf_spread", {9}, "font_get_sdf_spread() - font not found", kThrown},
        {"font_get_uvs", {9, 0}, "trying to get texture from non-existing font", kThrown},
        {"font_cache_glyph", {9, 65}, "trying to get texture from non-existing font", kThrown},
        {"font_cache_glyph", {0, 90}, "", -999},
        {"font_get_info", {9}, "", -999},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.args[0]));
        g_errors.clear();
        std::vector<RValue> args;
        for (double a : c.args) args.push_back(Num(a));
        EXPECT_EQ(CallBuiltin(c.name, args), c.result) << "-999: undefined";
        if (*c.error) {
            EXPECT_EQ(g_errors, std::vector<std::string>{c.error});
        } else {
            EXPECT_TRUE(g_errors.empty());
        }
    }
    EXPECT_FALSE(Font_Get(0)->sdfEnabled) << "a refused switch changes nothing";
}
}  // namespace
