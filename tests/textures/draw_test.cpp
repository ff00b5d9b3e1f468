// Quad drawing pinned on the record backend: corner positions, texture coordinates and colours
// of every drawer, crop offsets with and without rotation, the rotation thresholds, parts cut to
// the stored pixels, and both tiling algorithms.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Files/Graphics/DrawServices.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TextureDraw.h"
#include "Files/Graphics_API/WinMetro/VertexBuilderM.h"
#include "texture_fixture.h"

using textest::RecordedGraphics;
using textest::V24;

namespace {

// One corner as the tests compare it: x and y give the position on the target, u and v the place
// in the texture as a fraction of its size.
struct Corner {
    float x, y, u, v;
};

// The tests share one page and one entry, so the texture coordinates of the uncut entry are the
// same throughout: the source spans x 8 to 24 on a page 64 wide, u 0.125 to 0.375, and y 4 to 12
// on a page 32 high, v 0.125 to 0.375.
class QuadDrawing : public RecordedGraphics {
protected:
    void SetUp() override
    {
        RecordedGraphics::SetUp();
        std::vector<uint32_t> px(64 * 32, 0xFFFFFFFF);
        page = Texture_CreateFromPixels(64, 32, px.data(), px.size() * 4, 6);
        ASSERT_GE(page, 0);
        // Source (8, 4) 16 x 8 on the page; stored pixels at (2, 3) of a 20 x 14 image.
        entry = TPE{8, 4, 16, 8, 2, 3, 16, 8, 20, 14, static_cast<int16_t>(page)};
        Draw_SetDepth(0);
    }
    // The four corners of the quad at vertex 6 * n (top-left, top-right, bottom-right, bottom-left).
    static std::vector<Corner> Quad(const std::vector<V24>& v, size_t n = 0)
    {
        // A quad is two triangles of three vertices; index 3 repeats the bottom-right corner and
        // index 5 the top-left, so the bottom-left has to be read from index 4. The indexing is
        // unchecked: v needs at least 6n + 5 vertices.
        const size_t b = 6 * n;
        std::vector<Corner> c;
        for (size_t i : {b + 0, b + 1, b + 2, b + 4}) c.push_back({v[i].x, v[i].y, v[i].u, v[i].v});
        return c;
    }
    static void ExpectQuad(const std::vector<Corner>& got, const std::vector<Corner>& want)
    {
        // A failed ASSERT leaves only this helper, which keeps the loop from reading past a
        // shorter list; the calling test goes on.
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i) {
            EXPECT_NEAR(got[i].x, want[i].x, 1e-3) << "corner " << i;
            EXPECT_NEAR(got[i].y, want[i].y, 1e-3) << "corner " << i;
            EXPECT_NEAR(got[i].u, want[i].u, 1e-6) << "corner " << i;
            EXPECT_NEAR(got[i].v, want[i].v, 1e-6) << "corner " << i;
        }
    }
    int32_t page = -1;
    TPE entry{};
};

TEST_F(QuadDrawing, EntryDrawKeepsTheStoredPixelsAtTheirPlaceInsideTheFullImage)
{
    // The origin counts in the full image, so the stored pixels start at x = 100 + (2 - 5) * 2 =
    // 94 and y = 50 + (3 - 5) * 1 = 48, and their 16 x 8 become 32 x 8. Alpha 0.5 * 255 = 127.5 is
    // cut to 0x7F, not rounded.
    ASSERT_TRUE(TPE_Draw(&entry, 5, 5, 100, 50, 2, 1, 0, 0x00FF00, 0.5f));
    const auto v = Drawn();
    ASSERT_EQ(v.size(), 6u);
    ExpectQuad(Quad(v), {{94, 48, 0.125f, 0.125f}, {126, 48, 0.375f, 0.125f}, {126, 56, 0.375f, 0.375f}, {94, 56, 0.125f, 0.375f}});
    EXPECT_EQ(v[0].colour, 0x7F00FF00u);
    // Triangles 1, 2, 3 and 3, 4, 1.
    EXPECT_EQ(v[3].x, v[2].x);
    EXPECT_EQ(v[5].x, v[0].x);
}

// A target side of 0: a part of it draws nothing, until TPE_Draw has set the side to 1 in the
// entry, after which the part is one pixel wide.
TEST_F(QuadDrawing, ATargetSideOfZeroBecomesOneInTheEntryAtItsFirstDraw)
{
    entry.cropWidth = 0;
    // Nothing left to draw is not a failure: the call returns true and adds no vertices.
    ASSERT_TRUE(TPE_DrawPart(&entry, 2, 3, 16, 8, 10, 20, 1, 1, 0, 0xFFFFFF, 1));
    EXPECT_TRUE(Drawn().empty()) << "no stored pixels to draw";
    ASSERT_TRUE(TPE_Draw(&entry, 0, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1));
    EXPECT_EQ(entry.cropWidth, 1);
    EXPECT_EQ(entry.cropHeight, 8);
    // The arguments repeat those of the first part, so the quad it gives now is due only to the
    // width that TPE_Draw wrote into the entry.
    ASSERT_TRUE(TPE_DrawPart(&entry, 2, 3, 16, 8, 10, 20, 1, 1, 0, 0xFFFFFF, 1));
    const std::vector<V24> v = Drawn();
    // Drawn returns what was added since its previous call, here the full draw and the part, six
    // vertices each.
    ASSERT_EQ(v.size(), 12u);
    EXPECT_NEAR(Quad(v, 0)[1].x - Quad(v, 0)[0].x, 1.0f, 1e-4) << "the draw: one pixel wide";
    EXPECT_NEAR(Quad(v, 1)[1].x - Quad(v, 1)[0].x, 1.0f, 1e-4) << "the part after it";
}

TEST_F(QuadDrawing, RotationTurnsCounterClockwiseAboutTheOrigin)
{
    // Relative to the position, the scaled quad spans dx -6 to 26 and dy -2 to 6. The top-left
    // (-6, -2) turns to (-2, 6) and lands at (98, 56); the top-right (26, -2) turns to (-2, -26)
    // and lands at (98, 24).
    ASSERT_TRUE(TPE_Draw(&entry, 5, 5, 100, 50, 2, 1, static_cast<float>(M_PI / 2), 0xFFFFFF, 1));
    // (dx, dy) -> (x + dy, y - dx) at 90 degrees.
    ExpectQuad(Quad(Drawn()), {{98, 56, 0.125f, 0.125f}, {98, 24, 0.375f, 0.125f}, {106, 24, 0.375f, 0.375f}, {106, 56, 0.125f, 0.375f}});
}

TEST_F(QuadDrawing, RotationThresholdsDifferBetweenDrawAndGeneral)
{
    // The angle lies between the two thresholds, 0.0001 and 0.001, so the same value must be
    // ignored by one drawer and applied by the other.
    const float a = 0.0009f;
    ASSERT_TRUE(TPE_Draw(&entry, 0, 0, 0, 0, 1, 1, a, 0xFFFFFF, 1));
    ASSERT_TRUE(TPE_DrawGeneral(&entry, 2, 3, 16, 8, 0, 0, 1, 1, a, 1, 2, 3, 4, 1));
    const auto v = Drawn();
    ASSERT_EQ(v.size(), 12u);
    // Rotated, this top-right corner would sit near 3 - 18 * 0.0009 = 2.984, far enough from 3 for
    // the comparison to notice.
    EXPECT_FLOAT_EQ(v[1].y, 3.0f) << "TPE_Draw stays unrotated below 0.001";
    EXPECT_NE(v[6 + 1].y, 0.0f) << "TPE_DrawGeneral rotates above 0.0001";
    EXPECT_NEAR(v[6 + 1].y, -16 * std::sin(a), 1e-5);
}

TEST_F(QuadDrawing, PartsAreClippedToTheStoredPixels)
{
    // Left and top count in the full image, whose stored pixels start at (2, 3). Left 0 with width
    // 6 loses 2 pixels: x moves from 10 to 12, 4 pixels remain and u ends at 12 / 64 = 0.1875.
    // Left 10 starts 8 pixels into the stored ones, at u 16 / 64 = 0.25, and only 8 of the 100
    // asked for remain.
    struct Case {
        const char* name;
        float left, top, width, height;
        bool drawn;
        std::vector<Corner> quad;
    } cases[] = {
        {"a part inside the cropped-away border draws nothing", 0, 0, 2, 3, false, {}},
        {"a part starting left of the stored pixels moves right", 0, 3, 6, 8, true,
         {{12, 20, 0.125f, 0.125f}, {16, 20, 0.1875f, 0.125f}, {16, 28, 0.1875f, 0.375f}, {12, 28, 0.125f, 0.375f}}},
        {"a part running past the right edge is cut there", 10, 3, 100, 2, true,
         {{10, 20, 0.25f, 0.125f}, {18, 20, 0.375f, 0.125f}, {18, 22, 0.375f, 0.1875f}, {10, 22, 0.25f, 0.1875f}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(TPE_DrawPart(&entry, c.left, c.top, c.width, c.height, 10, 20, 1, 1, 0, 0xFFFFFF, 1));
        const auto v = Drawn();
        if (!c.drawn) {
            EXPECT_TRUE(v.empty());
            continue;
        }
        ASSERT_EQ(v.size(), 6u);
        ExpectQuad(Quad(v), c.quad);
    }
}

TEST_F(QuadDrawing, CropOffsetOfAPartMovesAlongTheRotatedAxis)
{
    // Left edge 0 is 2 pixels left of the stored pixels: at 90 degrees the start moves by 2 along
    // the rotated x axis (x += 2 cos a, y -= 2 sin a) before the quad is placed.
    ASSERT_TRUE(TPE_DrawPart(&entry, 0, 3, 6, 8, 10, 20, 1, 1, static_cast<float>(M_PI / 2), 0xFFFFFF, 1));
    // The cut leaves 4 of the 6 pixels. The start moves from (10, 20) to (10, 18), and the top
    // edge then runs 4 pixels up the screen to y 14.
    const auto q = Quad(Drawn());
    EXPECT_NEAR(q[0].x, 10, 1e-4);
    EXPECT_NEAR(q[0].y, 18, 1e-4);
    EXPECT_NEAR(q[1].x, 10, 1e-4);
    EXPECT_NEAR(q[1].y, 14, 1e-4);
}

TEST_F(QuadDrawing, GeneralDrawTakesFourCornerColoursWithTheAlphaRounded)
{
    // Here 127.5 is rounded up to 0x80, where TPE_Draw gives 0x7F for the same alpha. The colours
    // go clockwise from the top-left, so the fourth belongs to vertex 4.
    ASSERT_TRUE(TPE_DrawGeneral(&entry, 2, 3, 16, 8, 0, 0, 1, 1, 0, 0x0000FF, 0x00FF00, 0xFF0000, 0x123456, 0.5f));
    const auto v = Drawn();
    ASSERT_EQ(v.size(), 6u);
    EXPECT_EQ(v[0].colour, 0x800000FFu);
    EXPECT_EQ(v[1].colour, 0x8000FF00u);
    EXPECT_EQ(v[2].colour, 0x80FF0000u);
    EXPECT_EQ(v[4].colour, 0x80123456u);
    // With ids on, bits 0 and 16 of the colour number the corner: 0, 1, 2, 3 clockwise from the
    // top-left. The four colours passed are 0, so the bits checked can come from the ids alone.
    // The switch is global and is turned off again for later draws.
    g_DrawCornerIds = true;
    ASSERT_TRUE(TPE_DrawGeneral(&entry, 2, 3, 16, 8, 0, 0, 1, 1, 0, 0, 0, 0, 0, 1));
    const auto ids = Drawn();
    g_DrawCornerIds = false;
    EXPECT_EQ(ids[0].colour & 0x010001u, 0x000000u);
    EXPECT_EQ(ids[1].colour & 0x010001u, 0x000001u);
    EXPECT_EQ(ids[2].colour & 0x010001u, 0x010000u);
    EXPECT_EQ(ids[4].colour & 0x010001u, 0x010001u);
}

TEST_F(QuadDrawing, SimplePosAndWholeTextureForms)
{
    // This alpha is global state, put back to 1 after the draws; 0.25 * 255 = 63.75 is cut to 63.
    Direct_draw_set_alpha(0.25f);
    ASSERT_TRUE(TPE_DrawSimple(&entry, 10, 10));
    // The four points are the corners of the stored pixels themselves: the entry's offset of (2,
    // 3) is not added, unlike in the simple draw before it.
    ASSERT_TRUE(TPE_DrawPos(&entry, 0, 0, 30, 5, 28, 40, 2, 33, 0xFFFFFF, 1));
    ASSERT_TRUE(Texture_DrawSimple(page, 1, 2));
    Direct_draw_set_alpha(1);
    const auto v = Drawn();
    ASSERT_EQ(v.size(), 18u);
    ExpectQuad(Quad(v, 0), {{12, 13, 0.125f, 0.125f}, {28, 13, 0.375f, 0.125f}, {28, 21, 0.375f, 0.375f}, {12, 21, 0.125f, 0.375f}});
    EXPECT_EQ(v[0].colour >> 24, 63u) << "simple draws use the draw alpha";
    ExpectQuad(Quad(v, 1), {{0, 0, 0.125f, 0.125f}, {30, 5, 0.375f, 0.125f}, {28, 40, 0.375f, 0.375f}, {2, 33, 0.125f, 0.375f}});
    ExpectQuad(Quad(v, 2), {{1, 2, 0, 0}, {65, 2, 1, 0}, {65, 34, 1, 1}, {1, 34, 0, 1}});
}

TEST_F(QuadDrawing, ATextureRecordedWithoutASizeDrawsAsEightByEight)
{
    GPUTexture* gpu = GR_Texture_Create(4, 4, 0, 0, 6);
    const int32_t id = Texture_CreateFromGPUTexture(gpu, 0, 0);
    ASSERT_TRUE(Texture_Draw(id, 0, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1));
    ExpectQuad(Quad(Drawn()), {{0, 0, 0, 0}, {8, 0, 1, 0}, {8, 8, 1, 1}, {0, 8, 0, 1}});
    EXPECT_EQ(Texture_GetEntry(id)->width, 8) << "and keeps that size";
    // An id past the end of the table, an entry naming a page that does not exist and a null entry
    // are each refused with false.
    EXPECT_FALSE(Texture_Draw(Texture_Count() + 5, 0, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1));
    TPE orphan = entry;
    orphan.tp = 999;
    EXPECT_FALSE(TPE_Draw(&orphan, 0, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1));
    EXPECT_FALSE(TPE_Draw(nullptr, 0, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1));
}

TEST_F(QuadDrawing, EntryTilingCoversTheCullingRectangle)
{
    // The culling rectangle is global and decides how many tiles are drawn, so it is saved here
    // and put back at the end.
    const float saved[4] = {g_CullRect[0], g_CullRect[1], g_CullRect[2], g_CullRect[3]};
    g_CullRect[0] = 0, g_CullRect[1] = 0, g_CullRect[2] = 64, g_CullRect[3] = 32;
    ASSERT_TRUE(TPE_DrawTiled(&entry, 0, 0, 5, 0, 1, 1, true, true, 0xFFFFFF, 1));
    auto v = Drawn();
    // Tiles 20 x 14: columns trunc((64 + 19) / 20 + 2) = 6 from 5 - 20 = -15, rows 5 from -14.
    ASSERT_EQ(v.size(), 6u * 5 * 6);
    // The first tile starts at (-15, -14); the stored pixels sit 2 and 3 further in, at (-13,
    // -11).
    ExpectQuad(Quad(v, 0), {{-13, -11, 0.125f, 0.125f}, {3, -11, 0.375f, 0.125f}, {3, -3, 0.375f, 0.375f}, {-13, -3, 0.125f, 0.375f}});
    // Tiles go row by row with six to a row, so quad 7 is one tile right and one down from the
    // first.
    EXPECT_NEAR(Quad(v, 7)[0].x, -13 + 20, 1e-4) << "the second row's second tile";
    EXPECT_NEAR(Quad(v, 7)[0].y, -11 + 14, 1e-4);

    // A negative scale tiles with the absolute size and mirrors each tile in place: the quad
    // runs back from the stored pixels' left edge.
    ASSERT_TRUE(TPE_DrawTiled(&entry, 0, 0, 5, 0, -1, 1, true, false, 0xFFFFFF, 1));
    v = Drawn();
    ASSERT_EQ(v.size(), 6u * 6);
    const auto q = Quad(v, 0);
    EXPECT_NEAR(q[0].x, -15 + 2, 1e-4);
    // Only the positions run backwards, from -13 to -29; the first corner keeps u 0.125, so the
    // mirroring does not come from swapped texture coordinates.
    EXPECT_NEAR(q[1].x, -15 + 2 - 16, 1e-4);
    EXPECT_FLOAT_EQ(q[0].u, 0.125f);

    // A scale this close to 0 is refused: a tile would be 0.0002 pixels wide and the rectangle
    // would need some 320,000 columns.
    EXPECT_FALSE(TPE_DrawTiled(&entry, 0, 0, 5, 0, 0.00001f, 1, true, true, 0xFFFFFF, 1));
    ASSERT_TRUE(TPE_DrawTiled(&entry, 0, 0, 5, 0, 1, 1, false, false, 0xFFFFFF, 1));
    EXPECT_EQ(Drawn().size(), 6u) << "without tiling one image is drawn";
    for (int i = 0; i < 4; ++i) g_CullRect[i] = saved[i];
}

TEST_F(QuadDrawing, TextureTilingCoversTheGivenAreaWithOneFanPerTile)
{
    std::vector<uint32_t> px(16 * 8, 0xFFFFFFFF);
    const int32_t small = Texture_CreateFromPixels(16, 8, px.data(), px.size() * 4, 6);
    // Cleared so that the count below covers the tiling alone.
    rec->draws.clear();
    ASSERT_TRUE(Texture_DrawTiled(small, 0, 0, 5, 3, 1, 1, true, true, 0, 0, 40, 20, 0xFFFFFF, 1));
    // Batched vertices reach the recorder only at a flush, so the draws cannot be counted before
    // it.
    VertexBuilder_Flush();
    // Columns start at 5 mod 16 - 16 = -11: -11, 5, 21, 37; rows at -5: -5, 3, 11, 19.
    ASSERT_EQ(rec->draws.size(), 16u) << "fans are not merged";
    const auto v = Drawn();
    ASSERT_EQ(v.size(), 16u * 6);
    EXPECT_FLOAT_EQ(v[0].x, -11);
    EXPECT_FLOAT_EQ(v[0].y, -5);
    // Fourth tile of the first row: 37 is still inside the area of 40, while the next start, 53,
    // is not.
    EXPECT_FLOAT_EQ(v[6 * 3].x, 37);
    // With both directions off the area no longer matters for the start: the single image stands
    // at the given x of 5, not at -11.
    ASSERT_TRUE(Texture_DrawTiled(small, 0, 0, 5, 3, 1, 1, false, false, 0, 0, 40, 20, 0xFFFFFF, 1));
    const auto one = Drawn();
    ASSERT_EQ(one.size(), 6u);
    EXPECT_FLOAT_EQ(one[0].x, 5);
}

}  // namespace
