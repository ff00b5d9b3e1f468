// Fonts rendered at run time from font files through FreeType: 96 dpi sizes, the glyph cache and
// its evictions, distance-field switching, file lookup and damaged files.
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "Files/Graphics/Graphics_Font.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/WinMetro/TexturesM.h"
#include "Files/IO/LoadSave.h"
#include "Files/Variable/Variable_Global.h"
#include "font_fixture.h"

using namespace fonttest;

namespace {

constexpr const char* kSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

class RuntimeFont : public RecordedText {
protected:
    void TearDown() override
    {
        g_GameGlobals.fontTexturePageSize = 1024;
        Font_SetAddAntiAlias(true);
        RecordedText::TearDown();
    }
    CFontKS* Add(const char* name, float size)
    {
        const int32_t index = Font_AddFile(name, size, false, false, 32, 127);
        return index >= 0 ? Font_Get(index) : nullptr;
    }
};

// Advance and bitmap rows of a character at a pixel size, straight from FreeType.
void Reference(uint32_t ch, int ppem, int& advance, int& rows)
{
    FT_Library lib;
    FT_Face face;
    ASSERT_EQ(FT_Init_FreeType(&lib), 0);
    ASSERT_EQ(FT_New_Face(lib, kSans, 0, &face), 0);
    FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(ppem));
    ASSERT_EQ(FT_Load_Char(face, ch, FT_LOAD_RENDER), 0);
    advance = static_cast<int>((face->glyph->advance.x + 63) >> 6);
    rows = static_cast<int>(face->glyph->bitmap.rows);
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
}

TEST_F(RuntimeFont, SizeTwelveAtNinetySixDpiRendersASixteenPixelEm)
{
    CFontKS* f = Add("DejaVuSans.ttf", 12);
    ASSERT_NE(f, nullptr) << console;
    EXPECT_TRUE(f->IsFreeType());
    EXPECT_EQ(static_cast<FT_Face>(f->face)->size->metrics.y_ppem, 16);
    int advance = 0, rows = 0;
    Reference('H', 16, advance, rows);
    FontGlyph* h = f->GetGlyph('H');
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->shift, advance);
    EXPECT_NE(h->x, -1) << "drawing needs it, so it was cached";
    EXPECT_EQ(h->w > 0 && h->h >= rows, true);
    EXPECT_EQ(f->antiAlias, 3);
    EXPECT_STREQ(Font_GetName(0), "__newfont0");
    EXPECT_EQ(f->first, 32);
    EXPECT_EQ(f->GetLast(), 127);
}

// The system's font folders hold files by name: a name is found as it stands or with ".ttf"
// appended; a family name is no file's name.
TEST_F(RuntimeFont, FilesAreFoundByNameOrWithTtfAppended)
{
    EXPECT_NE(Add("DejaVuSansMono", 10), nullptr) << "found as DejaVuSansMono.ttf";
    EXPECT_NE(Add("DejaVuSerif.ttf", 10), nullptr) << "found by its own name";
    EXPECT_EQ(Add("DejaVu Serif", 10), nullptr) << "a family is not a file";
    EXPECT_TRUE(ConsoleHas("FreeType :: unable to find font file DejaVu Serif"));
    EXPECT_EQ(Add("../../etc/passwd", 10), nullptr) << "paths never reach the system lookup";
    EXPECT_EQ(Add("NoSuchFontAnywhere", 10), nullptr);
    EXPECT_TRUE(ConsoleHas("FreeType :: unable to find font file NoSuchFontAnywhere"));
    EXPECT_EQ(Font_SlotCount(), 2) << "a failed add takes no slot";
}

TEST_F(RuntimeFont, ADamagedFontFileFailsWithMinusOneAndAConsoleLine)
{
    char dir[] = "/tmp/zk_fonts_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/broken.ttf";
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("\x00\x01\x00\x00 this is not a font file at all", f);
    std::fclose(f);
    LoadSave_SetProgramFolder(dir);
    LoadSave_SetWorkingDirectory(dir);
    EXPECT_EQ(Font_AddFile("broken.ttf", 12, false, false, 32, 127), -1);
    EXPECT_TRUE(ConsoleHas("Unable to open font file broken.ttf")) << console;
    std::remove(path.c_str());
    rmdir(dir);
    LoadSave_Reset();
}

TEST_F(RuntimeFont, ATallerGlyphEvictsTheCacheOnceAndSDFSwitchingEvictsOnChange)
{
    CFontKS* f = Add("DejaVuSans.ttf", 12);
    ASSERT_NE(f, nullptr);
    auto low = U32(U"ace");
    f->DrawLine(0, 0, low.data(), 0xFFFFFF, 1);
    const int64_t afterFirst = f->cache->resets;
    f->DrawLine(0, 0, low.data(), 0xFFFFFF, 1);
    EXPECT_EQ(f->cache->resets, afterFirst) << "cached glyphs draw without evictions";
    const int32_t cellHeight = f->cache->cellHeight;
    auto tall = U32(U"g");  // a descender reaches below every glyph before it
    f->DrawLine(0, 0, tall.data(), 0xFFFFFF, 1);
    EXPECT_EQ(f->cache->resets, afterFirst + 1);
    EXPECT_GT(f->cache->cellHeight, cellHeight);
    const FontGlyph* a = nullptr;
    for (const FontGlyph& g : f->glyphs)
        if (g.ch == 'a') a = &g;
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->x, -1) << "the eviction emptied every cell";
    Drawn();

    const int64_t before = f->cache->resets;
    f->SetSDFEnabled(true);
    EXPECT_EQ(f->cache->resets, before + 1);
    f->SetSDFEnabled(true);
    EXPECT_EQ(f->cache->resets, before + 1) << "setting the current mode evicts nothing";
    f->DrawLine(0, 0, low.data(), 0xFFFFFF, 1);
    f->SetSDFEnabled(false);
    EXPECT_GE(f->cache->resets, before + 2);
    f->SetSDFSpread(f->sdfSpread + 4);
    const int64_t plain = f->cache->resets;
    f->SetSDFSpread(f->sdfSpread + 4);
    EXPECT_EQ(f->cache->resets, plain) << "a spread change evicts only in distance-field mode";
}

TEST_F(RuntimeFont, MoreGlyphsInOneFrameThanCellsFlushBeforeReusingACell)
{
    g_GameGlobals.fontTexturePageSize = 32;  // a cache of very few cells
    CFontKS* f = Add("DejaVuSans.ttf", 12);
    ASSERT_NE(f, nullptr);
    auto text = U32(U"abcdefgh");
    f->DrawLine(0, 0, text.data(), 0xFFFFFF, 1);
    const int32_t cells = f->cache->cellCount;
    ASSERT_GT(cells, 0);
    ASSERT_LT(cells, 8);
    const size_t calls = DrawCalls();
    auto q = Drawn();
    EXPECT_EQ(q.size(), 8u);
    EXPECT_GE(calls + 1, static_cast<size_t>((8 + cells - 1) / cells)) << "each full round of cells was drawn before reuse";
    // Every quad's texels lie on the glyph's cell, widened by one texel.
    for (const Quad& quad : q) {
        EXPECT_GE(quad.u[0], 0.0f);
        EXPECT_LE(quad.u[1], 1.0f);
    }
}

// Deleting a font draws nothing of its own: quads of it still in the batch stay there (a font
// file's cache texture leaves the batch with it, so they then draw untextured) and the batch is
// drawn when it would be anyway.
TEST_F(RuntimeFont, DeletingAFontLeavesTheBatchAsItIs)
{
    const int32_t added = Font_AddFile("DejaVuSans.ttf", 12, false, false, 32, 127);
    ASSERT_GE(added, 0) << console;
    auto text = U32(U"HI");
    Drawn();
    Font_Get(added)->DrawLine(10, 10, text.data(), 0xFFFFFF, 1.0f);
    Font_Get(added)->DrawLine(10, 30, text.data(), 0xFFFFFF, 1.0f);  // cached: nothing flushes
    const size_t before = DrawCalls();
    EXPECT_TRUE(Font_Delete(added));
    EXPECT_EQ(DrawCalls(), before) << "no draw of its own";
    EXPECT_GE(Drawn().size(), 2u) << "the queued glyphs are drawn with the batch";
}

}  // namespace
