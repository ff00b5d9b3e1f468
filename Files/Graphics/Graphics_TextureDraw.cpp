// Quad drawing of textures and texture-page entries (see Graphics_TextureDraw.h).
#include "Files/Graphics/Graphics_TextureDraw.h"

#include <algorithm>
#include <cmath>

#include "Files/Code/RValue.h"
#include "Files/Graphics/DrawServices.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/WinMetro/VertexBuilderM.h"

// Turns one image into screen corners, texture coordinates and four corner colours. A drawer first
// resolves its page, from an entry through PageOf or from an id through ResidentPage, and gives up
// when there is none. It then packs the colours, and the single-image forms lay out the corners
// with Place (TPE_DrawPos takes them ready-made) and hand everything to Emit. The two part forms
// of each family share one helper, so they differ only in colours and rotation threshold. The
// tiled forms skip Emit and write vertices straight into the shared batch. Page coordinates become
// texture coordinates by multiplying with the page's texel size.
bool (*g_pfnCameraIsPerspective)() = nullptr;

namespace {

// The vertex as it lies in the batch: 8 bytes of coordinates, 4 of colour and 12 of position. The
// tiled drawers pass this total of 24 to VertexBuilder_AllocVerts as the stride, so a change of
// field order or size must be matched there.
struct Vertex24 {
    float u, v;
    uint32_t colour;
    float x, y, z;
};

// Colour arrays use the same corner order, so index i means the same corner in both.
struct Corners {
    float x[4], y[4];  // top-left, top-right, bottom-right, bottom-left
};

// The quad of relative corners (l, t)-(r, b) placed at (x, y), rotated by angle when it is at
// least the threshold.
Corners Place(float x, float y, float l, float t, float r, float b, float angle, float threshold)
{
    Corners c;
    const float dx[4] = {l, r, r, l}, dy[4] = {t, t, b, b};
    // Below the threshold the corners are plain sums, which keeps an upright image free of
    // rounding from sine and cosine. The callers choose the limit: 0.0005 radians is upright for
    // the part drawers (0.001) but is rotated by the general ones (0.0001).
    if (std::fabs(angle) < threshold) {
        for (int i = 0; i < 4; ++i) {
            c.x[i] = x + dx[i];
            c.y[i] = y + dy[i];
        }
        return c;
    }
    const float cs = std::cos(angle), sn = std::sin(angle);
    for (int i = 0; i < 4; ++i) {
        // Screen y grows downwards, hence the minus on the sine in the y line. A quarter turn
        // takes the relative corner (10, 0) to (0, -10), which is up on the screen and so
        // counter-clockwise.
        c.x[i] = x + cs * dx[i] + sn * dy[i];
        c.y[i] = y - sn * dx[i] + cs * dy[i];
    }
    return c;
}

// Corner i travels with col[i]. The page must have a texture, which both PageOf and ResidentPage
// check before they return one.
void Emit(CTexturePage* page, const Corners& c, float u0, float v0, float u1, float v1, const uint32_t col[4])
{
    Texture_DrawQuad(page->texture, c.x[0], c.y[0], c.x[1], c.y[1], c.x[2], c.y[2], c.x[3], c.y[3], u0, v0, u1, v1, col[0], col[1], col[2],
                     col[3]);
}

// The page of an entry, loaded or with a substitute; null when nothing can be drawn.
CTexturePage* PageOf(const TPE* entry)
{
    if (!entry) return nullptr;
    // The entry is turned into a texture id first, and a page without a texture counts as missing,
    // since the callers go on to use its texture and texel size.
    CTexturePage* page = Texture_Get(TPE_TextureId(entry), false, false, false, true);
    return page && page->texture ? page : nullptr;
}

// The page of a texture id when it is resident (its own GPU texture).
CTexturePage* ResidentPage(int32_t id)
{
    // Loading has to come before the table lookup, because the entry is only useful here once its
    // texture exists. A failed load ends the draw with false in the callers.
    if (!Texture_EnsureLoaded(id, false, false, false, true)) return nullptr;
    CTexturePage* page = Texture_GetEntry(id);
    return page && page->texture ? page : nullptr;
}

uint8_t AlphaByteRounded(float alpha) { return Colour_AlphaByte(alpha, AlphaRounding::Nearest); }

// A full-image side of 0 counts as 1, so the tile cell of TPE_DrawTiled, which is divided by,
// cannot become 0 through it. The entry itself is not changed.
int32_t Side(int16_t v) { return v == 0 ? 1 : v; }

// The shared part drawer of TPE_DrawPart and TPE_DrawGeneral.
bool DrawEntryPart(const TPE* e, float left, float top, float width, float height, float x, float y, float xs, float ys, float angle,
                   const uint32_t col[4], float threshold)
{
    CTexturePage* page = PageOf(e);
    if (!page) return false;
    const float cs = std::cos(angle), sn = std::sin(angle);
    // The requested part may begin in the cropped-away margin, which has no stored pixels. The
    // start moves to the crop edge, and the destination moves with it so that the visible pixels
    // stay in place. With xoffset 10, left 4, width 20, scale 1 and no angle, d is 6: x grows by
    // 6, width drops to 14 and left becomes 10.
    if (left < e->xoffset) {
        const float d = e->xoffset - left;
        x += d * cs * xs;
        y -= d * sn * ys;
        width -= d;
        left = e->xoffset;
    }
    if (top < e->yoffset) {
        const float d = e->yoffset - top;
        x += d * sn * xs;
        y += d * cs * ys;
        height -= d;
        top = e->yoffset;
    }
    // A target side of 0 leaves nothing to draw (and nothing is divided by it).
    const float cropW = static_cast<float>(e->cropWidth), cropH = static_cast<float>(e->cropHeight);
    // The far side is cut at the end of the stored pixels. With cropWidth 50 and a start 40 into
    // the crop, a width of 20 becomes 10.
    width = std::min(width, cropW - (left - e->xoffset));
    height = std::min(height, cropH - (top - e->yoffset));
    // A part wholly inside the margin is a successful draw of nothing, so the result is true. This
    // exit must stay ahead of the divisions below, as a crop side of 0 always leaves here.
    if (width <= 0 || height <= 0) return true;
    // The page may hold the image at another size than its crop size, so lengths are converted to
    // page pixels. With w 32 and cropWidth 64 the ratio is 0.5, and a part 20 wide reads 10 page
    // pixels.
    const float ru = e->w / cropW, rv = e->h / cropH;
    const float su = e->x + (left - e->xoffset) * ru, sv = e->y + (top - e->yoffset) * rv;
    const float u0 = su * page->texelWidth, v0 = sv * page->texelHeight;
    const float u1 = (su + width * ru) * page->texelWidth, v1 = (sv + height * rv) * page->texelHeight;
    Emit(page, Place(x, y, 0, 0, width * xs, height * ys, angle, threshold), u0, v0, u1, v1, col);
    return true;
}

// The texture part drawer of Texture_DrawPart and Texture_DrawGeneral.
bool DrawTexturePart(CTexturePage* page, float left, float top, float width, float height, float x, float y, float xs, float ys,
                     float angle, const uint32_t col[4], float threshold)
{
    // Nothing is clipped here, unlike in the entry form: a part reaching past the texture gets
    // coordinates beyond its edge. With a texel width of 1/64, left 16 and width 32 give 0.25 to
    // 0.75.
    const float u0 = left * page->texelWidth, v0 = top * page->texelHeight;
    const float u1 = (left + width) * page->texelWidth, v1 = (top + height) * page->texelHeight;
    Emit(page, Place(x, y, 0, 0, width * xs, height * ys, angle, threshold), u0, v0, u1, v1, col);
    return true;
}

}  // namespace

bool TPE_Draw(const TPE* e, float xo, float yo, float x, float y, float xs, float ys, float angle, uint32_t colour, float alpha)
{
    CTexturePage* page = PageOf(e);
    if (!page) return false;
    uint32_t col[4];
    Draw_GetQuadColours(colour, alpha, col);
    // A target side of 0 becomes 1 in the entry itself, for every later use of it.
    auto* stored = const_cast<TPE*>(e);
    // This runs only after the page was found, so an entry that cannot be drawn keeps its zeros.
    // DrawEntryPart draws nothing for a zero side, so it treats such an entry differently once
    // this has stored the 1.
    if (stored->cropWidth == 0) stored->cropWidth = 1;
    if (stored->cropHeight == 0) stored->cropHeight = 1;
    // Corners are relative to the origin, which is the point the rotation turns about and the one
    // that lands on (x, y). With xoffset 4, xo 16, xs 2 and cropWidth 10, l is -24 and r is -4.
    const float l = (e->xoffset - xo) * xs, t = (e->yoffset - yo) * ys;
    const float r = l + e->cropWidth * xs, b = t + e->cropHeight * ys;
    const float u0 = e->x * page->texelWidth, v0 = e->y * page->texelHeight;
    const float u1 = (e->x + e->w) * page->texelWidth, v1 = (e->y + e->h) * page->texelHeight;
    Emit(page, Place(x, y, l, t, r, b, angle, 0.001f), u0, v0, u1, v1, col);
    return true;
}

bool Texture_Draw(int32_t id, float xo, float yo, float x, float y, float xs, float ys, float angle, uint32_t colour, float alpha)
{
    CTexturePage* page = ResidentPage(id);
    if (!page) return false;
    if (page->width == 0 || page->height == 0) {
        // A texture recorded without a size draws as 8 x 8 from here on.
        page->width = page->height = 8;
        // The texel size must change along with the side, so that width times texelWidth is 8 x
        // 0.125 = 1 and the quad spans the whole texture.
        page->texelWidth = page->texelHeight = 0.125f;
    }
    uint32_t col[4];
    Draw_GetQuadColours(colour, alpha, col);
    const float l = -xo * xs, t = -yo * ys, r = l + page->width * xs, b = t + page->height * ys;
    Emit(page, Place(x, y, l, t, r, b, angle, 0.001f), 0, 0, page->width * page->texelWidth, page->height * page->texelHeight, col);
    return true;
}

bool TPE_DrawSimple(const TPE* e, float x, float y)
{
    CTexturePage* page = PageOf(e);
    if (!page) return false;
    uint32_t col[4];
    // White leaves the image's own colours untinted, and the alpha is the current drawing alpha.
    Draw_GetQuadColours(0xFFFFFF, Draw_GetAlpha(), col);
    const float l = x + e->xoffset, t = y + e->yoffset;
    // The corners are already absolute, so they are placed at (0, 0). Angle 0 against a threshold
    // of 1 takes the unrotated path of Place.
    const Corners c = Place(0, 0, l, t, l + e->cropWidth, t + e->cropHeight, 0, 1);
    Emit(page, c, e->x * page->texelWidth, e->y * page->texelHeight, (e->x + e->w) * page->texelWidth, (e->y + e->h) * page->texelHeight, col);
    return true;
}

bool Texture_DrawSimple(int32_t id, float x, float y)
{
    CTexturePage* page = ResidentPage(id);
    if (!page) return false;
    uint32_t col[4];
    Draw_GetQuadColours(0xFFFFFF, Draw_GetAlpha(), col);
    // As in TPE_DrawSimple, absolute corners go through the unrotated path. There are no crop
    // offsets to add for a whole texture.
    const Corners c = Place(0, 0, x, y, x + page->width, y + page->height, 0, 1);
    Emit(page, c, 0, 0, page->width * page->texelWidth, page->height * page->texelHeight, col);
    return true;
}

bool TPE_DrawPart(const TPE* e, float left, float top, float width, float height, float x, float y, float xs, float ys, float angle,
                  uint32_t colour, float alpha)
{
    // Leaves before any colour work; DrawEntryPart would also return false for a null entry,
    // through PageOf.
    if (!e) return false;
    uint32_t col[4];
    Draw_GetQuadColours(colour, alpha, col);
    return DrawEntryPart(e, left, top, width, height, x, y, xs, ys, angle, col, 0.001f);
}

bool Texture_DrawPart(int32_t id, float left, float top, float width, float height, float x, float y, float xs, float ys, float angle,
                      uint32_t colour, float alpha)
{
    CTexturePage* page = ResidentPage(id);
    if (!page) return false;
    const uint32_t c = Draw_MakeColour(colour, alpha);
    // One packed colour serves all four corners, without the Draw_GetQuadColours step of the entry
    // form.
    const uint32_t col[4] = {c, c, c, c};
    return DrawTexturePart(page, left, top, width, height, x, y, xs, ys, angle, col, 0.001f);
}

bool TPE_DrawGeneral(const TPE* e, float left, float top, float width, float height, float x, float y, float xs, float ys, float angle,
                     uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float alpha)
{
    if (!e) return false;
    // The single alpha replaces whatever the corner colours carry in their top byte: 0xFF123456
    // contributes only 0x123456.
    const uint32_t a = static_cast<uint32_t>(AlphaByteRounded(alpha)) << 24;
    uint32_t col[4] = {a | (c1 & 0xFFFFFF), a | (c2 & 0xFFFFFF), a | (c3 & 0xFFFFFF), a | (c4 & 0xFFFFFF)};
    // Works on the finished array in place, so it has to follow the packing and precede the draw.
    Draw_EncodeCornerIds(col);
    return DrawEntryPart(e, left, top, width, height, x, y, xs, ys, angle, col, 0.0001f);
}

bool Texture_DrawGeneral(int32_t id, float left, float top, float width, float height, float x, float y, float xs, float ys, float angle,
                         uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float alpha)
{
    CTexturePage* page = ResidentPage(id);
    if (!page) return false;
    // Colours as Texture_DrawPart packs them: the alpha truncated (only the entry form rounds).
    const uint32_t a = static_cast<uint32_t>(Colour_AlphaByte(alpha, AlphaRounding::Truncate)) << 24;
    uint32_t col[4] = {a | (c1 & 0xFFFFFF), a | (c2 & 0xFFFFFF), a | (c3 & 0xFFFFFF), a | (c4 & 0xFFFFFF)};
    Draw_EncodeCornerIds(col);
    // Uses the finer threshold of 0.0001, as TPE_DrawGeneral does, so both general forms begin to
    // rotate at the same angle.
    return DrawTexturePart(page, left, top, width, height, x, y, xs, ys, angle, col, 0.0001f);
}

bool TPE_DrawPos(const TPE* e, float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4, uint32_t colour, float alpha)
{
    CTexturePage* page = PageOf(e);
    if (!page) return false;
    uint32_t col[4];
    Draw_GetQuadColours(colour, alpha, col);
    Corners c;
    // The corners are taken as given. Crop offsets and crop size play no part, so the stored
    // pixels fill the whole shape.
    c.x[0] = x1, c.y[0] = y1, c.x[1] = x2, c.y[1] = y2, c.x[2] = x3, c.y[2] = y3, c.x[3] = x4, c.y[3] = y4;
    Emit(page, c, e->x * page->texelWidth, e->y * page->texelHeight, (e->x + e->w) * page->texelWidth, (e->y + e->h) * page->texelHeight, col);
    return true;
}

bool TPE_DrawTiled(const TPE* e, float xo, float yo, float x, float y, float xs, float ys, bool tileH, bool tileV, uint32_t colour,
                   float alpha)
{
    // Both scales end up in the cell size that is divided by below, so a scale near zero is turned
    // away before anything else happens.
    if (std::fabs(xs) < 0.0001f || std::fabs(ys) < 0.0001f) return false;
    CTexturePage* page = PageOf(e);
    if (!page) return false;
    // The camera hook may be null, which counts as not perspective. In the single-image case
    // TPE_Draw looks up the page and colours itself.
    if ((g_pfnCameraIsPerspective && g_pfnCameraIsPerspective()) || (!tileH && !tileV))
        return TPE_Draw(e, xo, yo, x, y, xs, ys, 0, colour, alpha);
    uint32_t col[4];
    Draw_GetQuadColours(colour, alpha, col);
    const float ax = std::fabs(xs), ay = std::fabs(ys);
    // Cells use the full image size, not the crop size, so the cropped margins remain as gaps
    // between tiles. The absolute scale keeps the grid running rightwards and downwards even for
    // mirrored tiles.
    const float cellW = Side(e->ow) * ax, cellH = Side(e->oh) * ay;
    const float left = g_CullRect[0], top = g_CullRect[1], right = g_CullRect[2], bottom = g_CullRect[3];
    double colsWanted = 1, rowsWanted = 1;
    float x0 = x, y0 = y;
    if (tileH) {
        // The two extra columns make up for a start left of the view. For a view of 0 to 100 and a
        // cell of 32, (100 + 31) / 32 + 2 gives 6 columns; with x at 10 they start at -22 and
        // reach 170.
        colsWanted = std::trunc((right - left + cellW - 1) / cellW + 2);
        // The remainder keeps the sign of x - left, so for x left of the view the grid starts up
        // to two cells before the edge. With x at -10, the view at 0 and a cell of 32, it starts
        // at -42.
        x0 = std::fmod(x - left, cellW) + left - cellW;
    }
    if (tileV) {
        rowsWanted = std::trunc((bottom - top + cellH - 1) / cellH + 2);
        y0 = std::fmod(y - top, cellH) + top - cellH;
    }
    // Written as a negated test so that NaN counts also stop here, as well as counts below one
    // from an inverted view.
    if (!(colsWanted >= 1) || !(rowsWanted >= 1)) return true;
    // A grid whose vertex count has no int64 form (an endless view, or a tile too small for the
    // float) cannot be counted out: nothing is drawn.
    if (colsWanted * rowsWanted * 6 >= 9.2e18) return true;
    const int64_t cols = static_cast<int64_t>(colsWanted), rows = static_cast<int64_t>(rowsWanted);
    const float u0 = e->x * page->texelWidth, v0 = e->y * page->texelHeight;
    const float u1 = (e->x + e->w) * page->texelWidth, v1 = (e->y + e->h) * page->texelHeight;
    const float qw = e->cropWidth * xs, qh = e->cropHeight * ys;
    const float z = Draw_GetDepth();
    int64_t remaining = cols * rows * 6;
    int64_t tile = 0;
    while (remaining > 0) {
        // Vertices are asked for in runs of whole quads: 16384 / 6 * 6 is 16380, or 2730 tiles.
        // The total is a multiple of 6 too, so the last run ends exactly at zero.
        const int32_t run = static_cast<int32_t>(std::min<int64_t>(remaining, 16384) / 6 * 6);
        auto* v = static_cast<Vertex24*>(VertexBuilder_AllocVerts(PRIM_TRIANGLELIST, page->texture, 24, run));
        if (!v) return true;
        for (int32_t k = 0; k < run; k += 6, ++tile) {
            // The tile number carries on across runs and is split row by row: with 6 columns, tile
            // 8 is column 2 of row 1.
            const float cx = x0 + static_cast<float>(tile % cols) * cellW, cy = y0 + static_cast<float>(tile / cols) * cellH;
            // A negative scale mirrors the tile in place: its quad runs back from the stored
            // pixels' edge, as a single image mirrored about its corner does.
            const float l = cx + e->xoffset * ax, t = cy + e->yoffset * ay;
            const float r = l + qw, b = t + qh;
            // Two triangles share the diagonal from top-left to bottom-right, so those two corners
            // are stored twice.
            v[k + 0] = {u0, v0, col[0], l, t, z};
            v[k + 1] = {u1, v0, col[1], r, t, z};
            v[k + 2] = {u1, v1, col[2], r, b, z};
            v[k + 3] = v[k + 2];
            v[k + 4] = {u0, v1, col[3], l, b, z};
            v[k + 5] = v[k + 0];
        }
        remaining -= run;
    }
    return true;
}

bool Texture_DrawTiled(int32_t id, float xo, float yo, float x, float y, float xs, float ys, bool tileH, bool tileV, float areaLeft,
                       float areaTop, float areaWidth, float areaHeight, uint32_t colour, float alpha)
{
    CTexturePage* page = ResidentPage(id);
    if (!page) return false;
    const float fw = page->width * xs, fh = page->height * ys;
    // A tile side with no int form is an undefined conversion: such a scale draws nothing.
    if (!(fw > -2147483648.0f && fw < 2147483648.0f) || !(fh > -2147483648.0f && fh < 2147483648.0f)) return true;
    const int32_t tw = static_cast<int32_t>(fw), th = static_cast<int32_t>(fh);
    // The whole-pixel tile size is the loop step and the divisor in first, so it must be above
    // zero. A negative scale, or a tile under one pixel, therefore draws nothing and still returns
    // true.
    if (tw <= 0 || th <= 0) return true;
    const float areaRight = areaLeft + areaWidth, areaBottom = areaTop + areaHeight;
    // An endless area edge has no int form: its columns or rows would never end.
    if (!std::isfinite(areaLeft) || !std::isfinite(areaTop) || !std::isfinite(areaRight) || !std::isfinite(areaBottom)) return true;
    auto first = [](float pos, int32_t tile, float edge, bool tiled) {
        // Finds the first tile position. A tiled axis is reduced to the range from just above
        // -tile up to 0, then stepped forward until the tile reaches the edge. For pos 70, tile 32
        // and edge 100: 70 % 32 is 6, less 32 is -26, and the steps 6, 38, 70 stop at 70 because
        // 102 passes the edge.
        int64_t start = Real_ToInt64(std::round(pos));
        if (!tiled) return start;
        start %= tile;
        if (start > 0) start -= tile;
        while (edge > static_cast<float>(start + tile)) start += tile;
        return start;
    };
    const int64_t sx = first(x, tw, areaLeft, tileH), sy = first(y, th, areaTop, tileV);
    const uint32_t c = static_cast<uint32_t>(AlphaByteRounded(alpha)) << 24 | (colour & 0xFFFFFF);
    // The drawn size keeps its fraction while the step does not: a width of 10 at scale 1.25 draws
    // 12.5 wide every 12 pixels, so neighbours overlap by half a pixel.
    const float w = page->width * xs, h = page->height * ys;
    const float uw = page->width * page->texelWidth, vh = page->height * page->texelHeight;
    // Positions are counted in 64 bits and compared as floats. An untiled axis still obeys the far
    // edge: an image starting at or beyond it is not drawn.
    for (int64_t ry = sy; static_cast<float>(ry) < areaBottom; ry += th) {
        for (int64_t rx = sx; static_cast<float>(rx) < areaRight; rx += tw) {
            auto* v = static_cast<Vertex24*>(VertexBuilder_AllocVerts(PRIM_TRIANGLEFAN, page->texture, 24, 4));
            if (!v) return true;
            // The origin shifts each tile after the grid is laid out, so it has no effect on which
            // tiles are chosen.
            const float l = static_cast<float>(rx) - xo * xs, t = static_cast<float>(ry) - yo * ys;
            const float z = Draw_GetDepth();
            v[0] = {0, 0, c, l, t, z};
            v[1] = {uw, 0, c, l + w, t, z};
            v[2] = {uw, vh, c, l + w, t + h, z};
            v[3] = {0, vh, c, l, t + h, z};
            // Without horizontal tiling each row holds a single image, and the same test below
            // ends the rows.
            if (!tileH) break;
        }
        if (!tileV) break;
    }
    return true;
}
