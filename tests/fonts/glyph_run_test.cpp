// Runs of glyphs pinned on the record backend: quad corners and texture coordinates, kerning
// when drawing but not when measuring, the fallback glyph, advances of empty glyphs, rotation,
// colours with alpha and corner ids.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "Files/Graphics/DrawServices.h"
#include "Files/Graphics/Graphics_Font.h"
#include "Files/Graphics_API/WinMetro/VertexBuilderM.h"
#include "Files/Run/GameData.h"
#include "font_fixture.h"

using namespace fonttest;

namespace {

class GlyphRun : public RecordedText {
protected:
    void SetUp() override
    {
        RecordedText::SetUp();
        datafile::FontSpec kerned = GridFont("fnt_kerned", U" AV", {});
        kerned.glyphs[2].kerning = {{'A', -3}};             // V after A moves 3 pixels left
        datafile::FontSpec fallback = GridFont("fnt_fallback", U"A\u25AF", {});
        datafile::FontSpec tall = GridFont("fnt_tall", U"A", {});
        tall.lineHeight = 20;
        tall.scaleY = 1.5f;
        ASSERT_TRUE(LoadFonts({kerned, fallback, tall})) << GameData_Error();
        font = Font_Get(0);
        ASSERT_NE(font, nullptr);
    }
    CFontKS* font = nullptr;
};

TEST_F(GlyphRun, QuadsCoverEachGlyphWidenedByOneTexelAndKerningMovesThePen)
{
    auto text = U32(U"AV");
    font->DrawLine(100, 50, text.data(), 0x00FF00, 1.0f);
    auto q = Drawn();
    ASSERT_EQ(q.size(), 2u);
    EXPECT_FLOAT_EQ(q[0].Left(), 99);
    EXPECT_FLOAT_EQ(q[0].Top(), 49);
    EXPECT_FLOAT_EQ(q[0].Width(), 12);
    EXPECT_FLOAT_EQ(q[0].Height(), 14);
    // Glyph A (the second cell, at (13, 1), 10 x 12): texels 12..24 x 0..14 of the page.
    EXPECT_FLOAT_EQ(q[0].u[0], 12.0f / kPageW);
    EXPECT_FLOAT_EQ(q[0].v[0], 0.0f);
    EXPECT_FLOAT_EQ(q[0].u[1], 24.0f / kPageW);
    EXPECT_FLOAT_EQ(q[0].v[3], 14.0f / kPageH);
    EXPECT_FLOAT_EQ(q[1].Left(), 99 + 10 - 3) << "the pair for A moves V left";
    EXPECT_FLOAT_EQ(q[1].u[0], 24.0f / kPageW) << "V is the third cell";
    EXPECT_EQ(q[0].colour[0], 0xFF00FF00u);
    EXPECT_EQ(font->GetTextWidth(text.data(), 0), 20) << "measuring never counts kerning";
    EXPECT_EQ(font->GetTextWidth(text.data(), 2.5f), 22);
    EXPECT_FLOAT_EQ(font->GetRunWidth(text.data(), 1, 2.5f), 12.5f) << "spacing follows a character that has a successor";
}

TEST_F(GlyphRun, MissingCharactersUseTheFallbackGlyphOrAreSkippedWithoutAdvance)
{
    CFontKS* withFallback = Font_Get(1);
    auto text = U32(U"A\u00E9A");
    withFallback->DrawLine(0, 0, text.data(), 0xFFFFFF, 1.0f);
    auto q = Drawn();
    ASSERT_EQ(q.size(), 3u);
    EXPECT_FLOAT_EQ(q[1].u[0], 12.0f / kPageW) << "U+25AF's cell stands in";
    EXPECT_FLOAT_EQ(q[2].Left(), 19);

    font->DrawLine(0, 0, text.data(), 0xFFFFFF, 1.0f);
    q = Drawn();
    ASSERT_EQ(q.size(), 2u);
    EXPECT_FLOAT_EQ(q[1].Left(), 9) << "no glyph, no fallback: no advance";

    auto spaced = U32(U"A A");
    font->DrawLine(0, 0, spaced.data(), 0xFFFFFF, 1.0f);
    q = Drawn();
    ASSERT_EQ(q.size(), 2u) << "an empty glyph draws no quad";
    EXPECT_FLOAT_EQ(q[1].Left(), 19) << "but advances the pen";
}

TEST_F(GlyphRun, LineHeightScalesAndTheTextArgumentPlaysNoPart)
{
    CFontKS* tall = Font_Get(2);
    auto m = U32(U"M");
    EXPECT_EQ(tall->GetLineHeight(m.data()), 30);
    EXPECT_EQ(tall->GetLineHeight(nullptr), 30);
}

TEST_F(GlyphRun, TransformedRunsAreAxisAlignedBelowAThousandthOfADegreeAndTurnAnticlockwise)
{
    auto text = U32(U"AA");
    font->DrawLineTransformed(100, 100, text.data(), 1, 1, 0.0005f, 0xFFFFFF, 1.0f);
    auto q = Drawn();
    ASSERT_EQ(q.size(), 2u);
    EXPECT_FLOAT_EQ(q[0].Left(), 99);
    EXPECT_FLOAT_EQ(q[0].Top(), 99);
    EXPECT_FLOAT_EQ(q[0].y[1], q[0].y[0]);

    font->DrawLineTransformed(100, 100, text.data(), 2, 1, 90.0f, 0xFFFFFF, 1.0f);
    q = Drawn();
    ASSERT_EQ(q.size(), 2u);
    EXPECT_NEAR(q[1].y[0] - q[0].y[0], -20.0f, 1e-3) << "the pen moves up the screen by the scaled advance";
    EXPECT_NEAR(q[1].x[0], q[0].x[0], 1e-3);
    EXPECT_NEAR(q[0].y[1] - q[0].y[0], -24.0f, 1e-3) << "the glyph's width runs up the screen";
}

TEST_F(GlyphRun, AlphaBecomesTheTopByteAndCornerIdsTagTheCorners)
{
    struct Case {
        float alpha;
        uint32_t top;
    } cases[] = {{0.5f, 127}, {1.0f, 255}, {2.0f, 255}, {-1.0f, 0}};
    auto text = U32(U"A");
    for (const Case& c : cases) {
        font->DrawLine(0, 0, text.data(), 0x123456, c.alpha);
        auto q = Drawn();
        ASSERT_EQ(q.size(), 1u);
        EXPECT_EQ(q[0].colour[0], c.top << 24 | 0x123456u) << c.alpha;
    }
    g_DrawCornerIds = true;
    font->DrawLine(0, 0, text.data(), 0x123456, 1.0f);
    g_DrawCornerIds = false;
    VertexBuilder_Flush();
    ASSERT_FALSE(rec->draws.empty());
    const auto& v = rec->draws.back().vertices;
    ASSERT_EQ(v.size(), 6u * 24);
    const uint32_t want[6] = {0, 1, 0x10000, 0x10000, 0x10001, 0};
    for (int i = 0; i < 6; ++i) {
        uint32_t colour;
        std::memcpy(&colour, v.data() + 24 * i + 8, 4);
        EXPECT_EQ(colour & 0x10001u, want[i]) << "vertex " << i;
    }
    rec->draws.clear();
}

// The gradient of a coloured run takes each glyph's fractions of the measured width as they fall:
// at scale 1.25 the measured width of "AA" truncates each advance (24 for 2 x 12.5), so the
// second glyph's right edge lies at 25/24 and its red of 0 -> 255 comes out 266, whose low byte
// is 10; a run of glyphs that advance nothing measures 0 and its fractions are no number, which
// merge to 0.
TEST_F(GlyphRun, GradientFractionsBeyondTheMeasuredWidthAreMergedAsTheyFall)
{
    datafile::FontSpec scaled = GridFont("fnt_scaled", U"A", {});
    scaled.scaleX = 1.25f;
    datafile::FontSpec still = GridFont("fnt_still", U"A", {});
    still.glyphs[0].shift = 0;
    ASSERT_TRUE(LoadFonts({scaled, still})) << GameData_Error();
    auto text = U32(U"AA");
    Font_Get(0)->DrawLineColour(0, 0, text.data(), 0x000000, 0x0000FF, 0x0000FF, 0x000000, 1.0f);
    auto q = Drawn();
    ASSERT_EQ(q.size(), 2u);
    EXPECT_EQ(q[0].colour[0] & 0xFFFFFF, 0x000000u);
    EXPECT_EQ(q[1].colour[0] & 0xFF, 133u) << "12.5 / 24 of the way";
    EXPECT_EQ(q[1].colour[1] & 0xFF, 10u) << "25 / 24 of the way: 266 keeps its low byte";
    EXPECT_EQ(q[1].colour[2] & 0xFF, 10u);

    Font_Get(1)->DrawLineColour(0, 0, text.data(), 0x0000FF, 0x0000FF, 0x0000FF, 0x0000FF, 1.0f);
    q = Drawn();
    ASSERT_EQ(q.size(), 2u);
    for (const Quad& g : q)
        for (uint32_t c : g.colour) EXPECT_EQ(c & 0xFFFFFF, 0u) << "a width of 0 gives fractions that are no number";
}

}  // namespace
