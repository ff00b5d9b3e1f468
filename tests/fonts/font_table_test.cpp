// The FONT chunk in both layouts, the font table and what a damaged entry does.
#include <gtest/gtest.h>

#include <cstring>

#include "Files/Graphics/Graphics_Font.h"
#include "Files/Run/GameData.h"
#include "font_fixture.h"

using namespace fonttest;

namespace {

class FontTable : public RecordedText {};

// A game whose FONT chunk holds the one font; entry gets the entry's file offset (its glyph
// offsets start at entry + 60).
std::vector<uint8_t> OneFontGame(const datafile::FontSpec& f, uint32_t& entry)
{
    datafile::DataFileWriter w;
    datafile::HeaderSpec h;
    h.version = 17;
    h.roomOrder = {0};
    w.Header(h);
    datafile::ObjectSpec o;
    w.Objects({o});
    datafile::RoomSpec r;
    w.Rooms({r});
    datafile::WriteFonts(w, {f});
    std::vector<uint8_t> bytes = w.Build();
    entry = 0;
    for (size_t i = 8; i + 8 < bytes.size(); i += 4)
        if (std::memcmp(bytes.data() + i, "FONT", 4) == 0) {
            std::memcpy(&entry, bytes.data() + i + 12, 4);
            break;
        }
    EXPECT_NE(entry, 0u);
    return bytes;
}

TEST_F(FontTable, EntriesOfBothLayoutsLoadWithTheirFields)
{
    struct Case {
        const char* what;
        uint8_t version;
        float size;
        uint8_t charset, antiAlias;
        int32_t lineHeight, spread;
        float wantSize;
        int32_t wantCharset, wantAntiAlias, wantLineHeight;
        bool wantSDF;
    };
    const Case cases[] = {
        {"v17 negative size is taken positive", 17, -14.0f, 1, 2, 0, 0, 14.0f, 1, 2, 12, false},
        {"v17 line height 0 takes the tallest glyph", 17, 12.0f, 0, 0, 0, 4, 12.0f, 0, 0, 12, true},
        {"v17 a set line height stays under taller glyphs", 17, 12.0f, 0, 0, 7, -1, 12.0f, 0, 0, 7, false},
        {"old layout: integer size, tallest glyph, no SDF", 16, 9.0f, 3, 0, 7, 5, 9.0f, 3, 0, 12, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        datafile::FontSpec f = GridFont("fnt_a", U" AB", {});
        f.size = c.size;
        f.bold = true;
        f.charset = c.charset;
        f.antiAlias = c.antiAlias;
        f.lineHeight = c.lineHeight;
        f.sdfSpread = c.spread;
        f.first = 32;
        f.last = 90;
        f.scaleX = 1.5f;
        f.ascenderOffset = 3;
        ASSERT_TRUE(LoadFonts({f}, c.version)) << GameData_Error();
        CFontKS* font = Font_Get(0);
        ASSERT_NE(font, nullptr);
        EXPECT_FLOAT_EQ(font->GetSize(), c.wantSize);
        EXPECT_TRUE(font->IsBold());
        EXPECT_FALSE(font->IsItalic());
        EXPECT_EQ(font->charset, c.wantCharset);
        EXPECT_EQ(font->antiAlias, c.wantAntiAlias);
        EXPECT_EQ(font->lineHeight, c.wantLineHeight);
        EXPECT_EQ(font->GetSDFEnabled(), c.wantSDF);
        EXPECT_EQ(font->first, 32);
        EXPECT_EQ(font->GetLast(), 90);
        EXPECT_FLOAT_EQ(font->scaleX, 1.5f);
        EXPECT_EQ(font->ascenderOffset, c.version >= 17 ? 3 : 0);
        EXPECT_EQ(font->name, "fnt_a face");
        EXPECT_STREQ(Font_GetName(0), "fnt_a");
        EXPECT_EQ(font->glyphs.size(), 3u);
        EXPECT_EQ(font->textureWidth, kPageW);
    }
}

TEST_F(FontTable, EmptySlotsNamesAndLookup)
{
    datafile::FontSpec gap;
    gap.empty = true;
    ASSERT_TRUE(LoadFonts({GridFont("fnt_a", U"A", {}), gap, GridFont("fnt_b", U"B", {})})) << GameData_Error();
    EXPECT_EQ(Font_SlotCount(), 3);
    EXPECT_EQ(Font_Count(), 2);
    EXPECT_FALSE(Font_Exists(1));
    EXPECT_STREQ(Font_GetName(1), "<undefined>");
    EXPECT_STREQ(Font_GetName(-1), "<undefined>");
    EXPECT_STREQ(Font_GetName(3), "<undefined>");
    EXPECT_EQ(Font_FindByName("fnt_b"), 2);
    EXPECT_EQ(Font_FindByName("FNT_B"), -1) << "names compare case-sensitively";
    EXPECT_TRUE(Font_Delete(0));
    EXPECT_FALSE(Font_Delete(0));
    EXPECT_EQ(Font_SlotCount(), 3) << "deleting keeps the count";
    EXPECT_EQ(Font_FindByName("fnt_a"), -1);

    ASSERT_TRUE(LoadFonts({})) << GameData_Error();
    EXPECT_EQ(Font_SlotCount(), 0) << "a FONT chunk of no entries empties the table";
}

// The loader takes the records as the file gives them: a rectangle reaching past the texture page
// keeps its size, a negative kerning pair count holds no pairs, and the records keep the file's
// order (lookup is a binary search, so a record out of order may go unfound). Only what lies
// outside the file fails the load.
TEST_F(FontTable, EntriesLoadAsTheFileGivesThemAndOnlyReadsPastTheFileFail)
{
    datafile::FontSpec wide = GridFont("fnt_wide", U"AB", {});
    wide.glyphs[1].x = kPageW - 8;
    ASSERT_TRUE(LoadFonts({wide})) << GameData_Error();
    EXPECT_FALSE(ConsoleHas("texture page")) << console;
    CFontKS* f = Font_Get(0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->GetGlyph('B')->w, 10);
    EXPECT_EQ(f->GetGlyph('B')->x, kPageW - 8);

    // Out of order: the records of A and C swapped in the file (C, B, A). The search meets B
    // first, then looks for A and C on the sides where the file has the other one.
    uint32_t entry = 0;
    std::vector<uint8_t> bytes = OneFontGame(GridFont("fnt_abc", U"ABC", {}), entry);
    uint32_t slotA, slotC;
    std::memcpy(&slotA, bytes.data() + entry + 60, 4);
    std::memcpy(&slotC, bytes.data() + entry + 68, 4);
    std::memcpy(bytes.data() + entry + 60, &slotC, 4);
    std::memcpy(bytes.data() + entry + 68, &slotA, 4);
    ASSERT_TRUE(LoadGame(bytes)) << GameData_Error();
    f = Font_Get(0);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->glyphs.size(), 3u);
    EXPECT_EQ(f->glyphs[0].ch, 'C') << "records are not re-sorted";
    EXPECT_EQ(f->GetGlyph('B')->ch, 'B');
    EXPECT_EQ(f->GetGlyph('A'), nullptr);
    EXPECT_EQ(f->GetGlyph('C'), nullptr);

    // A glyph count running past the end of the file fails the load with a message naming FONT.
    datafile::DataFileWriter w;
    datafile::HeaderSpec h;
    h.version = 17;
    h.roomOrder = {0};
    w.Header(h);
    datafile::ObjectSpec o;
    w.Objects({o});
    datafile::RoomSpec r;
    w.Rooms({r});
    datafile::ChunkWriter& c = w.Chunk("FONT");
    c.U32(1);
    const uint32_t slot = c.Size();
    c.Zeros(4);
    c.RefAt(slot, c.Here());
    c.U32(0).U32(0).F32(12).U32(0).U32(0).U32(32).U32(127).U32(0).F32(1).F32(1);
    c.I32(0).I32(0).I32(0).I32(0).U32(0x7FFFFFFF);  // glyph count far beyond the file
    EXPECT_FALSE(LoadGame(w.Build()));
    EXPECT_NE(GameData_Error().find("chunk FONT"), std::string::npos) << GameData_Error();
}

TEST_F(FontTable, ZeroGlyphOffsetsAreDroppedSoLookupNeverMeetsThem)
{
    datafile::DataFileWriter w;
    datafile::HeaderSpec h;
    h.version = 17;
    h.roomOrder = {0};
    w.Header(h);
    datafile::ObjectSpec o;
    w.Objects({o});
    datafile::RoomSpec r;
    w.Rooms({r});
    datafile::FontSpec f = GridFont("fnt", U"ABC", {});
    datafile::WriteFonts(w, {f});
    std::vector<uint8_t> bytes = w.Build();
    ASSERT_TRUE(LoadGame(bytes)) << GameData_Error();
    ASSERT_NE(Font_Get(0), nullptr);
    // Clear the middle glyph's offset (entry +60 holds slot 0) and load the changed bytes.
    uint32_t table = 0;
    for (size_t i = 8; i + 8 < bytes.size(); i += 4)
        if (std::memcmp(bytes.data() + i, "FONT", 4) == 0) {
            table = static_cast<uint32_t>(i + 8);
            break;
        }
    ASSERT_NE(table, 0u);
    uint32_t entry;
    std::memcpy(&entry, bytes.data() + table + 4, 4);
    std::memset(bytes.data() + entry + 64, 0, 4);
    ASSERT_TRUE(LoadGame(bytes)) << GameData_Error();
    CFontKS* font = Font_Get(0);
    ASSERT_NE(font, nullptr);
    ASSERT_EQ(font->glyphs.size(), 2u);
    EXPECT_EQ(font->GetGlyph('A')->ch, 'A');
    EXPECT_EQ(font->GetGlyph('C')->ch, 'C');
    EXPECT_EQ(font->GetGlyph('B'), nullptr) << "no glyph and no fallback";
}

// A glyph record whose kerning pair count is negative holds no pairs; the font loads.
TEST_F(FontTable, ANegativeKerningPairCountHoldsNoPairs)
{
    datafile::FontSpec f = GridFont("fnt", U"AV", {});
    f.glyphs[1].kerning = {{65, -2}};
    uint32_t entry = 0, glyphV = 0;
    std::vector<uint8_t> bytes = OneFontGame(f, entry);
    std::memcpy(&glyphV, bytes.data() + entry + 64, 4);
    ASSERT_TRUE(LoadGame(bytes)) << GameData_Error();
    ASSERT_EQ(Font_Get(0)->GetGlyph('V')->kerning.size(), 1u) << "the record as written has its pair";
    const int16_t negative = -3;
    std::memcpy(bytes.data() + glyphV + 14, &negative, 2);
    ASSERT_TRUE(LoadGame(bytes)) << GameData_Error();
    CFontKS* font = Font_Get(0);
    ASSERT_NE(font, nullptr);
    EXPECT_TRUE(font->GetGlyph('V')->kerning.empty());
    EXPECT_EQ(font->GetGlyph('V')->shift, 10);
}

}  // namespace
