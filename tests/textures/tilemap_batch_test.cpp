// Tilemaps batched on the record backend: the visible tiles of a tile set on its own texture reach
// the device in reservations of at most 2730 tiles with what was not written given back, empty
// cells take no vertices, texture coordinates step by the cell stride (borders skipped), and a
// tile set on a cropped entry is still drawn tile by tile.
#include <gtest/gtest.h>

#include <vector>

#include "Files/Background/Background_Main.h"
#include "Files/Graphics/DrawServices.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/WinMetro/VertexBuilderM.h"
#include "Files/Layer/Layer_Room.h"
#include "Files/Layer/Layer_Tilemap.h"
#include "texture_fixture.h"

using textest::RecordedGraphics;

namespace {

class TilemapBatch : public RecordedGraphics {
protected:
    void SetUp() override
    {
        RecordedGraphics::SetUp();
        Background_Init();
        // A 40 x 20 image of two 8 x 8 tiles a row with a border of 1 around each (stride 10).
        std::vector<uint32_t> px(40 * 20, 0xFFFFFFFF);
        page = Texture_CreateFromPixels(40, 20, px.data(), px.size() * 4, 6);
        ASSERT_GE(page, 0);
        CBackground ts;
        ts.m_textureId = page;
        ts.m_tileWidth = ts.m_tileHeight = 8;
        ts.m_borderX = ts.m_borderY = 1;
        ts.m_columns = 4;
        ts.m_framesPerTile = 1;
        ts.m_tileCount = 8;
        ts.m_ownFrames = {0, 1, 2, 3, 4, 5, 6, 7};
        tileset = Background_Add("ts", ts);
        Draw_SetDepth(0);
    }
    void TearDown() override
    {
        Background_Init();
        RecordedGraphics::TearDown();
    }
    // Draws a width x height tilemap of the cells through a culling rectangle; the vertex count
    // of each request made of the batch (given-back vertices subtracted from the last one), and
    // the vertices that reached the device.
    struct Result {
        std::vector<int64_t> requests;
        uint32_t vertices = 0;
    };
    Result Draw(int width, int height, std::vector<uint32_t> cells, const float rect[4])
    {
        CLayerTilemapElement e;
        e.m_tilesetIndex = tileset;
        e.m_mapWidth = width;
        e.m_mapHeight = height;
        e.m_pTiles = cells.data();
        VertexBuilder_Flush();
        rec->draws.clear();
        const int64_t before = g_VertexBuilder.requests;
        DrawTilemap(rect, nullptr, &e, 0, 0, 0);
        Result out;
        out.requests.push_back(g_VertexBuilder.requests - before);
        VertexBuilder_Flush();
        for (const gpu::RecordedDraw& d : rec->draws) out.vertices += d.count;
        return out;
    }
    int32_t page = -1, tileset = -1;
};

TEST_F(TilemapBatch, VisibleTilesGoInReservationsOfAtMost2730WithTheRestGivenBack)
{
    const float all[4] = {0, 0, 100000, 100000};
    const struct {
        const char* what;
        int width, height;
        std::vector<uint32_t> cells;
        const float* rect;
        int64_t requests;
        uint32_t vertices;
    } cases[] = {
        {"3000 tiles: 2730, then the 270 left", 100, 30, std::vector<uint32_t>(3000, 1), all, 2, 3000 * 6},
        {"10 tiles among 100 cells: one reservation, 90 tiles given back", 10, 10,
         [] {
             std::vector<uint32_t> v(100, 0);
             for (size_t k = 0; k < 100; k += 10) v[k] = 2;
             return v;
         }(),
         all, 1, 60},
        {"a tile masked to index 0 takes nothing", 2, 1, {TILE_MIRROR, 0}, all, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Result d = Draw(c.width, c.height, c.cells, c.rect);
        EXPECT_EQ(d.requests[0], c.requests);
        EXPECT_EQ(d.vertices, c.vertices);
    }
    // Only the cells inside the culling rectangle: columns 0 to 2 of rows 0 and 1; a tilemap
    // right of the view draws nothing.
    const float part[4] = {0, 0, 16, 8};
    EXPECT_EQ(Draw(10, 10, std::vector<uint32_t>(100, 1), part).vertices, 6u * 6u);
    const float left[4] = {-100, 0, -50, 50};
    EXPECT_EQ(Draw(2, 1, {1, 1}, left).vertices, 0u);
}

TEST_F(TilemapBatch, TextureCoordinatesStepByTheCellStrideAndSwapForMirrorFlipAndRotate)
{
    const float all[4] = {0, 0, 1000, 1000};
    // Image cell 5: column 1, row 1 of the image, at pixel (1 + 10, 1 + 10).
    const struct {
        uint32_t word;
        float tl[2], tr[2], bl[2], br[2];  // u, v in pixels of the 40 x 20 image
    } cases[] = {
        {5, {11, 11}, {19, 11}, {11, 19}, {19, 19}},
        {5 | TILE_MIRROR, {19, 11}, {11, 11}, {19, 19}, {11, 19}},
        {5 | TILE_FLIP, {11, 19}, {19, 19}, {11, 11}, {19, 11}},
        {5 | TILE_ROTATE, {11, 19}, {11, 11}, {19, 19}, {19, 11}},
        // All three: the swaps first, then the quarter turn of the swapped coordinates.
        {5 | TILE_MIRROR | TILE_FLIP | TILE_ROTATE, {19, 11}, {19, 19}, {11, 11}, {11, 19}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        CLayerTilemapElement e;
        std::vector<uint32_t> cells = {0, c.word};
        e.m_tilesetIndex = tileset;
        e.m_mapWidth = 2;
        e.m_mapHeight = 1;
        e.m_pTiles = cells.data();
        rec->draws.clear();
        DrawTilemap(all, nullptr, &e, 0, 0, 0);
        const std::vector<textest::V24> v = Drawn();
        ASSERT_EQ(v.size(), 6u);
        // Triangles (top-left, top-right, bottom-left) and (bottom-left, top-right, bottom-right)
        // of the second cell, at x 8 to 16.
        const textest::V24* corner[4] = {&v[0], &v[1], &v[2], &v[5]};
        const float want[4][4] = {{8, 0, c.tl[0], c.tl[1]}, {16, 0, c.tr[0], c.tr[1]}, {8, 8, c.bl[0], c.bl[1]}, {16, 8, c.br[0], c.br[1]}};
        for (int k = 0; k < 4; ++k) {
            EXPECT_FLOAT_EQ(corner[k]->x, want[k][0]) << "corner " << k;
            EXPECT_FLOAT_EQ(corner[k]->y, want[k][1]) << "corner " << k;
            EXPECT_FLOAT_EQ(corner[k]->u * 40, want[k][2]) << "corner " << k;
            EXPECT_FLOAT_EQ(corner[k]->v * 20, want[k][3]) << "corner " << k;
            EXPECT_EQ(corner[k]->colour, 0xFFFFFFFFu);
        }
        EXPECT_EQ(v[3].x, v[2].x);
        EXPECT_EQ(v[4].u, v[1].u);
    }
}

// A tile's place and image cell are reckoned however far they lie: column times tile width (or
// image column times cell stride) past the int32 range does not wrap. With 2^20-pixel tiles,
// column 2048 lies 2^31 pixels from the tilemap, which at x = -2^31 is the view's left edge;
// with 2^30-pixel tiles image column 2 starts 2^31 pixels into the image.
TEST_F(TilemapBatch, FarTilesArePlacedWithoutWrapping)
{
    const struct {
        int32_t tile;
        uint32_t cell;  // image cell: column cell, row 0
        int32_t cells;  // the tilemap is cells x cells, the last column and row in view
        float u;        // the top-left corner's u in pixels of the 40-pixel-wide image
    } cases[] = {
        {1 << 20, 1, 2049, 1048576.0f},
        {1 << 30, 2, 3, 2147483648.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tile);
        CBackground big;
        big.m_textureId = page;
        big.m_tileWidth = big.m_tileHeight = c.tile;
        big.m_columns = 4;
        big.m_framesPerTile = 1;
        big.m_tileCount = 8;
        big.m_ownFrames = {0, 1, 2, 3, 4, 5, 6, 7};
        std::vector<uint32_t> cells(static_cast<size_t>(c.cells) * c.cells, c.cell);
        CLayerTilemapElement e;
        e.m_tilesetIndex = Background_Add("big", big);
        e.m_mapWidth = e.m_mapHeight = c.cells;
        e.m_pTiles = cells.data();
        const float view[4] = {0, 0, 64, 64};
        rec->draws.clear();
        DrawTilemap(view, nullptr, &e, -2147483648.0f, -2147483648.0f, 0);
        const std::vector<textest::V24> v = Drawn();
        ASSERT_EQ(v.size(), 6u) << "only the cell at the last column and row";
        EXPECT_FLOAT_EQ(v[0].x, 0);
        EXPECT_FLOAT_EQ(v[0].y, 0);
        EXPECT_FLOAT_EQ(v[5].x, static_cast<float>(c.tile));
        EXPECT_FLOAT_EQ(v[0].u * 40, c.u);
    }
}

TEST_F(TilemapBatch, ACroppedEntryIsDrawnTileByTile)
{
    // The tile set's image stored cropped: 1 pixel of its left column is not on the page.
    const TPE cropped{1, 0, 39, 20, 1, 0, 39, 20, 40, 20, static_cast<int16_t>(page)};
    Background_Get(tileset)->m_pTPE = &cropped;
    const float all[4] = {0, 0, 1000, 1000};
    const Result d = Draw(3, 1, {1, 2, 3}, all);
    EXPECT_EQ(d.requests[0], 3) << "one quad a tile";
    EXPECT_EQ(d.vertices, 18u);
    Background_Get(tileset)->m_pTPE = nullptr;
}

}  // namespace
