// Tilemap and tile drawing.
#include "Files/Layer/Layer_Tilemap.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "Files/Code/RValue.h"
#include "Files/Background/Background_Main.h"
#include "Files/Graphics/DrawServices.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/WinMetro/VertexBuilderM.h"
#include "Files/Layer/Layer_Room.h"

namespace {

// The image cell of a tile index at an animation frame; 0 (nothing) for an index outside the
// tile set or a frame table entry of 0.
int32_t ImageCell(const CBackground* ts, uint32_t index, int32_t frame)
{
    if (index == 0 || static_cast<int64_t>(index) >= ts->m_tileCount || ts->m_framesPerTile <= 0 || !ts->m_pTileFrames)
        return 0;
    // Wrapped also for a tilemap: its frame comes back from a saved game unchecked, and one past
    // the frames per tile would read the animation table past its end.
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
    // The part is given in image pixels at scale 1: the entry's part drawer maps it onto the
    // pixels it stores, so scaling it by the stored-to-image ratio here would cut a cropped tile.
    const float left = static_cast<float>((2 * static_cast<int64_t>(ts->m_borderX) + ts->m_tileWidth) * col + ts->m_borderX);
    const float top = static_cast<float>((2 * static_cast<int64_t>(ts->m_borderY) + ts->m_tileHeight) * row + ts->m_borderY);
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

// The most tiles one reservation of the vertex batch takes: 16384 vertices of 6 per tile.
constexpr int64_t kTilesPerReservation = 2730;

struct Vertex24 {
    float u, v;
    uint32_t colour;
    float x, y, z;
};

// Where the batched path samples a tile set: its texture and, in the texture's pixels, the
// image's top-left corner and how many texture pixels one image pixel spans.
struct TileTexture {
    GPUTexture* texture = nullptr;
    float texelWidth = 0, texelHeight = 0;
    float originX = 0, originY = 0;
    float scaleX = 1, scaleY = 1;
};

enum class TilePath { Nothing, Batched, OneByOne };

// How a tile set's tiles are drawn: batched on its resident texture (or the texture of an entry
// stored uncropped), one by one for a cropped entry, or not at all.
TilePath TileSetPath(const CBackground* ts, TileTexture& t)
{
    if (const TPE* e = ts->GetTPE()) {
        CTexturePage* page = Texture_Get(TPE_TextureId(e), false, false, false, true);
        if (!page || !page->texture) return TilePath::Nothing;
        if (e->xoffset != 0 || e->yoffset != 0 || e->cropWidth != e->ow || e->cropHeight != e->oh || e->ow <= 0 || e->oh <= 0)
            return TilePath::OneByOne;
        t = {page->texture, page->texelWidth, page->texelHeight, static_cast<float>(e->x), static_cast<float>(e->y),
             static_cast<float>(e->w) / static_cast<float>(e->ow), static_cast<float>(e->h) / static_cast<float>(e->oh)};
        return TilePath::Batched;
    }
    if (ts->m_textureId < 0 || !Texture_EnsureLoaded(ts->m_textureId, false, false, false, true)) return TilePath::Nothing;
    CTexturePage* page = Texture_GetEntry(ts->m_textureId);
    if (!page || !page->texture) return TilePath::Nothing;
    t = {page->texture, page->texelWidth, page->texelHeight, 0, 0, 1, 1};
    return TilePath::Batched;
}

// Writes one tile's two triangles (top-left, top-right, bottom-left) and (bottom-left,
// top-right, bottom-right) with its top-left corner at x, y: mirror and flip swap the texture
// coordinates, then a rotation turns them a quarter.
void WriteTile(Vertex24* v, const CBackground* ts, const TileTexture& t, int32_t cell, uint32_t word, float x, float y, float z,
               uint32_t colour)
{
    const int32_t col = cell % ts->m_columns, row = cell / ts->m_columns;
    const float tw = static_cast<float>(ts->m_tileWidth), th = static_cast<float>(ts->m_tileHeight);
    // In texture pixels, as the one-by-one path computes them, so both sample the same texels.
    const float su = t.originX + static_cast<float>((2 * static_cast<int64_t>(ts->m_borderX) + ts->m_tileWidth) * col + ts->m_borderX) * t.scaleX;
    const float sv = t.originY + static_cast<float>((2 * static_cast<int64_t>(ts->m_borderY) + ts->m_tileHeight) * row + ts->m_borderY) * t.scaleY;
    float uL = su * t.texelWidth, uR = (su + tw * t.scaleX) * t.texelWidth;
    float vT = sv * t.texelHeight, vB = (sv + th * t.scaleY) * t.texelHeight;
    if (word & TILE_MIRROR) std::swap(uL, uR);
    if (word & TILE_FLIP) std::swap(vT, vB);
    float tl[2] = {uL, vT}, tr[2] = {uR, vT}, bl[2] = {uL, vB}, br[2] = {uR, vB};
    if (word & TILE_ROTATE) {
        tl[0] = uL, tl[1] = vB;
        tr[0] = uL, tr[1] = vT;
        br[0] = uR, br[1] = vT;
        bl[0] = uR, bl[1] = vB;
    }
    const float r = x + tw, b = y + th;
    v[0] = {tl[0], tl[1], colour, x, y, z};
    v[1] = {tr[0], tr[1], colour, r, y, z};
    v[2] = {bl[0], bl[1], colour, x, b, z};
    v[3] = v[2];
    v[4] = v[1];
    v[5] = {br[0], br[1], colour, r, b, z};
}

// A column or row bound of the visible cells, truncated and held to 0..cells: a view far past the
// int32 range still ends at the tilemap's last cell.
int32_t CellBound(double v, int32_t cells)
{
    if (!(v > 0)) return 0;
    if (v >= static_cast<double>(cells)) return cells;
    return static_cast<int32_t>(v);
}

uint8_t AlphaByte(float alpha) { return Colour_AlphaByte(alpha, AlphaRounding::Nearest); }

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
        c0 = CellBound((static_cast<double>(rect[0]) - ix) / tw, e->m_mapWidth);
        c1 = CellBound((static_cast<double>(rect[2]) - ix + tw) / tw, e->m_mapWidth);
        r0 = CellBound((static_cast<double>(rect[1]) - iy) / th, e->m_mapHeight);
        r1 = CellBound((static_cast<double>(rect[3]) - iy + th) / th, e->m_mapHeight);
    }
    const int32_t frame = static_cast<int32_t>(e->m_animationFrame);
    // Tile places are reckoned in floats: column times tile width can pass the int32 range.
    TileTexture t;
    const TilePath path = ts->m_columns > 0 ? TileSetPath(ts, t) : TilePath::Nothing;
    if (path == TilePath::Batched && r0 < r1 && c0 < c1) {
        // The visible tiles go into reservations of the batch, at most 2730 tiles each; what a
        // reservation did not use is given back after the walk.
        const int64_t cells = static_cast<int64_t>(r1 - r0) * (c1 - c0);
        const float z = Draw_GetDepth();
        int64_t visited = 0, left = 0;
        Vertex24* out = nullptr;
        for (int32_t r = r0; r < r1; ++r)
            for (int32_t c = c0; c < c1; ++c) {
                ++visited;
                const uint32_t word = e->m_pTiles[static_cast<size_t>(r) * e->m_mapWidth + c] & mask;
                const int32_t cell = ImageCell(ts, word & TILE_INDEX_MASK, frame);
                if (cell == 0) continue;
                if (left == 0) {
                    const int64_t n = std::min(cells - visited + 1, kTilesPerReservation);
                    out = static_cast<Vertex24*>(VertexBuilder_AllocVerts(PRIM_TRIANGLELIST, t.texture, 24, static_cast<int32_t>(6 * n)));
                    if (!out) {
                        if (!layer) Draw_SetDepth(oldDepth);
                        return;
                    }
                    left = n;
                }
                WriteTile(out, ts, t, cell, word, x + static_cast<float>(c) * static_cast<float>(tw), y + static_cast<float>(r) * static_cast<float>(th), z, 0xFFFFFFFFu);
                out += 6;
                --left;
            }
        if (left > 0) VertexBuilder_ReleaseVerts(static_cast<int32_t>(6 * left));
    } else if (path == TilePath::OneByOne) {
        // Every cell, not culled: the culling rectangle is in room coordinates and misses what a
        // world matrix or a rotated view brings into sight.
        for (int32_t r = 0; r < e->m_mapHeight; ++r)
            for (int32_t c = 0; c < e->m_mapWidth; ++c) {
                const uint32_t word = e->m_pTiles[static_cast<size_t>(r) * e->m_mapWidth + c] & mask;
                const int32_t cell = ImageCell(ts, word & TILE_INDEX_MASK, frame);
                if (cell == 0) continue;
                DrawOne(ts, cell, word, x + static_cast<float>(c) * static_cast<float>(tw), y + static_cast<float>(r) * static_cast<float>(th), 0xFFFFFF, 1.0f);
            }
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
    TileTexture t;
    const TilePath path = ts->m_columns > 0 ? TileSetPath(ts, t) : TilePath::Nothing;
    if (path == TilePath::Batched) {
        const uint32_t colour = static_cast<uint32_t>(AlphaByte(Draw_GetAlpha())) << 24 | (Draw_GetColour() & 0xFFFFFF);
        if (auto* v = static_cast<Vertex24*>(VertexBuilder_AllocVerts(PRIM_TRIANGLELIST, t.texture, 24, 6)))
            WriteTile(v, ts, t, cell, word, x, y, depth, colour);
    } else if (path == TilePath::OneByOne) {
        const float oldDepth = Draw_GetDepth();
        Draw_SetDepth(depth);
        DrawOne(ts, cell, word, x, y, Draw_GetColour(), Draw_GetAlpha());
        Draw_SetDepth(oldDepth);
    }
}
