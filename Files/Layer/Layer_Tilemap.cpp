// Tilemap and tile drawing.
#include "Files/Layer/Layer_Tilemap.h"

#include <algorithm>
#include <cmath>

#include "Files/Background/Background_Main.h"
#include "Files/Graphics/DrawServices.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Layer/Layer_Room.h"

namespace {

// The image cell of a tile index at an animation frame; 0 (nothing) for an index outside the
// tile set or a frame table entry of 0.
int32_t ImageCell(const CBackground* ts, uint32_t index, int32_t frame)
{
    if (index == 0 || static_cast<int64_t>(index) >= ts->m_tileCount || ts->m_framesPerTile <= 0 || !ts->m_pTileFrames)
        return 0;
    int32_t f = frame % ts->m_framesPerTile;
    if (f < 0) f += ts->m_framesPerTile;
    return ts->m_pTileFrames[static_cast<int64_t>(index) * ts->m_framesPerTile + f];
}

// One tile drawn from the image with mirror, flip and rotation (the quarter turn after the
// swaps), its top-left corner at x, y.
void DrawOne(const CBackground* ts, int32_t cell, uint32_t word, float x, float y, uint32_t colour, float alpha)
{
    if (ts->m_columns <= 0) return;
    const int32_t col = cell % ts->m_columns, row = cell / ts->m_columns;
    const float tw = static_cast<float>(ts->m_tileWidth), th = static_cast<float>(ts->m_tileHeight);
    const float left = static_cast<float>((2 * ts->m_borderX + ts->m_tileWidth) * col + ts->m_borderX);
    const float top = static_cast<float>((2 * ts->m_borderY + ts->m_tileHeight) * row + ts->m_borderY);
    const bool mirror = word & TILE_MIRROR, flip = word & TILE_FLIP, rotate = word & TILE_ROTATE;
    float ox, oy;
    if (!rotate) {
        ox = mirror ? tw : 0.0f;
        oy = flip ? th : 0.0f;
    } else {
        ox = flip ? 0.0f : th;
        oy = mirror ? tw : 0.0f;
    }
    ts->DrawGeneral(left, top, tw, th, x + ox, y + oy, mirror ? -1.0f : 1.0f, flip ? -1.0f : 1.0f, rotate ? -90.0f : 0.0f,
                    colour, colour, colour, colour, alpha);
}

}  // namespace

void DrawTilemap(const float rect[4], CLayer* layer, CLayerTilemapElement* e, float x, float y, float depth)
{
    if (!e || !e->m_pTiles || e->m_mapWidth <= 0 || e->m_mapHeight <= 0) return;
    const CBackground* ts = Background_Get(e->m_tilesetIndex);
    if (!ts || ts->m_tileWidth <= 0 || ts->m_tileHeight <= 0) return;
    const float oldDepth = Draw_GetDepth();
    if (layer) {
        x = e->m_x + layer->m_xoffset;
        y = e->m_y + layer->m_yoffset;
    } else {
        Draw_SetDepth(depth);
    }
    const uint32_t mask = e->m_tileMask & Layer_GetGlobalTileMask();
    const int32_t tw = ts->m_tileWidth, th = ts->m_tileHeight;
    const float ix = std::trunc(x), iy = std::trunc(y);
    int32_t c0 = 0, c1 = e->m_mapWidth, r0 = 0, r1 = e->m_mapHeight;
    if (rect) {
        c0 = std::max(0, static_cast<int32_t>(std::trunc((rect[0] - ix) / tw)));
        c1 = std::min(e->m_mapWidth, static_cast<int32_t>(std::trunc((rect[2] - ix + tw) / tw)));
        r0 = std::max(0, static_cast<int32_t>(std::trunc((rect[1] - iy) / th)));
        r1 = std::min(e->m_mapHeight, static_cast<int32_t>(std::trunc((rect[3] - iy + th) / th)));
    }
    const int32_t frame = static_cast<int32_t>(e->m_animationFrame);
    for (int32_t r = r0; r < r1; ++r)
        for (int32_t c = c0; c < c1; ++c) {
            const uint32_t word = e->m_pTiles[static_cast<size_t>(r) * e->m_mapWidth + c] & mask;
            const int32_t cell = ImageCell(ts, word & TILE_INDEX_MASK, frame);
            if (cell == 0) continue;
            DrawOne(ts, cell, word, x + static_cast<float>(c * tw), y + static_cast<float>(r * th), 0xFFFFFF, 1.0f);
        }
    if (!layer) Draw_SetDepth(oldDepth);
}

void DrawTile(int32_t tileset, uint32_t tile, int32_t frame, float x, float y, float depth)
{
    const CBackground* ts = Background_Get(tileset);
    if (!ts || ts->m_tileWidth <= 0 || ts->m_tileHeight <= 0) return;
    const uint32_t word = tile & Layer_GetGlobalTileMask();
    const int32_t cell = ImageCell(ts, word & TILE_INDEX_MASK, frame);
    if (cell == 0) return;
    const float oldDepth = Draw_GetDepth();
    Draw_SetDepth(depth);
    DrawOne(ts, cell, word, x, y, Draw_GetColour(), Draw_GetAlpha());
    Draw_SetDepth(oldDepth);
}
