// Drawing one run of glyphs: textured quads in the vertex batch (texture-page and run-time fonts)
// or sprite frames (sprite fonts), with kerning, the texel edge, the distance-field spread, four
// corner colours and rotation.
#include <algorithm>
#include <cmath>

#include "Files/Graphics/DrawServices.h"
#include "Files/Graphics/Graphics_Font.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TextureDraw.h"
#include "Files/Graphics/Graphics_TextureLoad.h"
#include "Files/Variable/Variable_BuiltIn_InstanceState.h"

namespace {

// Draws one zero-terminated run of 32-bit characters by moving a pen from glyph to glyph. The line
// methods first branch on sprite: a sprite font's frames go out one by one, while other fonts find
// their texture, open an SDFScope and let EachGlyph call back with each glyph and its kerning.
// Those callbacks apply the kerning, draw, then advance the pen, in that order. Single-colour runs
// build their quads here; four-colour runs hand source rectangles to the general draw calls, with
// corners blended by GradientCorners. Screen y grows downwards, so a positive angle turns text
// anticlockwise.
constexpr float kDegToRad = 0.017453292f;

uint8_t AlphaByte(float alpha) { return Colour_AlphaByte(alpha, AlphaRounding::Truncate); }

// The corners of a glyph d pixels into a line of total width whose corners are c (top-left,
// top-right, bottom-right, bottom-left), advancing adv; corner ids added. The fractions are
// taken as they fall: a line that measures less than its glyphs' advances gives some beyond 1,
// one that measures 0 gives no number, and Colour_Merge takes each as it stands.
void GradientCorners(const uint32_t c[4], float d, float adv, float total, uint32_t out[4])
{
    // With d 10, adv 5 and total 20 the glyph spans 0.5 to 0.75 of the gradient. The next glyph
    // starts at 0.75, so neighbours meet in the same colour.
    const float f0 = d / total, f1 = (d + adv) / total;
    out[0] = Colour_Merge(c[0], c[1], f0);
    out[1] = Colour_Merge(c[0], c[1], f1);
    out[2] = Colour_Merge(c[3], c[2], f1);
    out[3] = Colour_Merge(c[3], c[2], f0);
    // The ids go in after blending, so that the merges work on the plain colours.
    Draw_EncodeCornerIds(out);
}

// The texture a texture font draws from: its entry's page, else its own texture.
struct RunTexture {
    CTexturePage* page = nullptr;
    float originX = 0, originY = 0;  // the entry's source position on the page
};

// Returns false for a negative id or a page without a texture, and the callers then draw nothing.
// A font with its own texture keeps the origin at 0.
bool FindTexture(const CFontKS& f, RunTexture& rt)
{
    const int32_t id = f.entry ? TPE_TextureId(f.entry) : f.textureId;
    if (id < 0) return false;
    CTexturePage* page = Texture_Get(id, false, false, false, true);
    if (!page || !page->texture) return false;
    rt.page = page;
    if (f.entry) {
        rt.originX = f.entry->x;
        rt.originY = f.entry->y;
    }
    return true;
}

// Texture coordinates of a glyph widened by one texel and the texel edge on every side, over the
// whole page's size: over the entry's own size they would miss the glyph on a shared page.
void GlyphUV(const RunTexture& rt, const FontGlyph& g, float e, float uv[4])
{
    // With origin 0, g.x 10, g.w 8 and e 0 the strip runs from 9 to 19. These ten texels match the
    // g.w + 2 the callers use for the quad, so changing one side alone would stretch the glyph.
    const float l = rt.originX + g.x - 1 - e, t = rt.originY + g.y - 1 - e;
    uv[0] = l * rt.page->texelWidth;
    uv[1] = t * rt.page->texelHeight;
    uv[2] = (rt.originX + g.x - 1 + (g.w + 2) + e) * rt.page->texelWidth;
    uv[3] = (rt.originY + g.y - 1 + (g.h + 2) + e) * rt.page->texelHeight;
}

void Quad(const RunTexture& rt, const float cx[4], const float cy[4], const float uv[4], const uint32_t col[4])
{
    Texture_DrawQuad(rt.page->texture, cx[0], cy[0], cx[1], cy[1], cx[2], cy[2], cx[3], cy[3], uv[0], uv[1], uv[2], uv[3], col[0], col[1],
                     col[2], col[3]);
}

void AxisQuad(const RunTexture& rt, float l, float t, float r, float b, const float uv[4], const uint32_t col[4])
{
    const float cx[4] = {l, r, r, l}, cy[4] = {t, t, b, b};
    Quad(rt, cx, cy, uv, col);
}

void Colours(uint32_t colour, float alpha, uint32_t out[4])
{
    // The alpha is joined by OR, so the top byte of colour must be 0 or its bits would mix into
    // the alpha.
    const uint32_t c = static_cast<uint32_t>(AlphaByte(alpha)) << 24 | colour;
    out[0] = out[1] = out[2] = out[3] = c;
    Draw_EncodeCornerIds(out);
}

// ---- sprite fonts ----------------------------------------------------------------------------------

bool SpriteAlive(int32_t sprite) { return g_pfnSpriteExists && g_pfnSpriteExists(sprite); }

// On failure ox and oy stay as they were. The callers start them at 0 and ignore the result, so a
// sprite without information counts as having origin 0.
bool SpriteOrigin(int32_t sprite, float& ox, float& oy)
{
    SpriteInfo info{};
    if (!g_pfnSpriteInfo || !g_pfnSpriteInfo(sprite, &info)) return false;
    ox = static_cast<float>(info.xorigin);
    oy = static_cast<float>(info.yorigin);
    return true;
}

void DrawFrame(int32_t sprite, int32_t frame, float x, float y, float xs, float ys, float angle, uint32_t colour, float alpha)
{
    // An installed draw function comes first and gets the angle in degrees; the fallback looks up
    // the frame's texture entry and passes radians.
    if (g_pfnFontSpriteDraw) {
        g_pfnFontSpriteDraw(sprite, frame, x, y, xs, ys, angle, colour, alpha);
        return;
    }
    FontSpriteFrame f{};
    float ox = 0, oy = 0;
    if (!g_pfnFontSpriteFrame || !g_pfnFontSpriteFrame(sprite, frame, &f) || !f.entry) return;
    SpriteOrigin(sprite, ox, oy);
    TPE_Draw(f.entry, ox, oy, x, y, xs, ys, angle * kDegToRad, colour, alpha);
}

// Takes no origin, unlike DrawFrame's fallback: SpriteRunColour subtracts the scaled origin from
// the position before the call.
void DrawFrameGeneral(int32_t sprite, int32_t frame, float x, float y, float xs, float ys, float angle, const uint32_t col[4], float alpha)
{
    if (g_pfnFontSpriteDrawGeneral) {
        g_pfnFontSpriteDrawGeneral(sprite, frame, x, y, xs, ys, angle, col, alpha);
        return;
    }
    FontSpriteFrame f{};
    if (!g_pfnFontSpriteFrame || !g_pfnFontSpriteFrame(sprite, frame, &f) || !f.entry) return;
    TPE_DrawGeneral(f.entry, 0, 0, f.entry->ow, f.entry->oh, x, y, xs, ys, angle * kDegToRad, col[0], col[1], col[2], col[3], alpha);
}

// Runs of a sprite font: frames at the pen, spaces only advance, no kerning.
void SpriteRun(CFontKS& f, float x, float y, const uint32_t* text, float xs, float ys, float angle, uint32_t colour, float alpha)
{
    if (!SpriteAlive(f.sprite)) return;
    const float rad = angle * kDegToRad, cs = std::cos(rad), sn = std::sin(rad);
    float px = x, py = y - f.ascenderOffset * ys;
    for (const uint32_t* p = text; *p; ++p) {
        const FontGlyph* g = f.GetGlyph(*p);
        if (!g) continue;
        if (*p != 32) {
            const float o = g->offset * xs;
            // In a sprite font's glyph, w holds the frame number, not a width. The offset follows
            // the text direction: at 90 degrees an offset of 4 moves the frame 4 up.
            DrawFrame(f.sprite, g->w, px + o * cs, py - o * sn, xs, ys, angle, colour, alpha);
        }
        px += g->shift * xs * cs;
        py -= g->shift * xs * sn;
    }
}

void SpriteRunColour(CFontKS& f, float x, float y, const uint32_t* text, float xs, float ys, float angle, const uint32_t c[4],
                     float alpha)
{
    if (!SpriteAlive(f.sprite)) return;
    float ox = 0, oy = 0;
    SpriteOrigin(f.sprite, ox, oy);
    const float rad = angle * kDegToRad, cs = std::cos(rad), sn = std::sin(rad);
    const float total = static_cast<float>(f.GetTextWidth(text, 0));
    float px = x, py = y - f.ascenderOffset * ys, d = 0;
    for (const uint32_t* p = text; *p; ++p) {
        const FontGlyph* g = f.GetGlyph(*p);
        if (!g) continue;
        const float adv = g->shift * xs;
        if (*p != 32) {
            uint32_t col[4];
            GradientCorners(c, d, adv, total, col);
            const float o = g->offset * xs;
            DrawFrameGeneral(f.sprite, g->w, px + o * cs - ox * xs, py - o * sn - oy * ys, xs, ys, angle, col, alpha);
        }
        px += adv * cs;
        py -= adv * sn;
        // Grows for spaces too, so the gradient carries on across a gap. The pen cannot serve for
        // this because it turns with the angle.
        d += adv;
    }
}

// The glyph walk of a texture font's run: a character the font lacks is skipped and breaks the
// kerning pair; `glyph` gets each present glyph with the kerning amount against the glyph before
// it (0 for none); `after` runs after every character, present or not.
template <class Glyph, class After>
void EachGlyph(CFontKS& f, const uint32_t* text, Glyph&& glyph, After&& after)
{
    const FontGlyph* prev = nullptr;
    for (const uint32_t* p = text; *p; ++p) {
        const FontGlyph* g = f.GetGlyph(*p);
        if (g) {
            // Pairs are stored with the second glyph and searched by the character before it, so
            // the first glyph of a run has none.
            const FontKerning* k = prev ? CFontKS::FindKerning(prev->ch, g) : nullptr;
            glyph(*g, k ? static_cast<float>(k->amount) : 0.0f);
        }
        prev = g;
        // Gets the character code and not the glyph, which lets DrawLineSpaced add spacing for
        // characters the font lacks.
        after(*p);
    }
}

template <class Glyph>
void EachGlyph(CFontKS& f, const uint32_t* text, Glyph&& glyph)
{
    EachGlyph(f, text, glyph, [](uint32_t) {});
}

// Distance-field runs enter the shader state around their glyphs.
struct SDFScope {
    // Fixed at construction, so the end call matches the begin call even if the font's setting
    // changes in between.
    bool on;
    explicit SDFScope(CFontKS& f) : on(f.sdfEnabled)
    {
        if (on) Font_BeginSDF(&f);
    }
    ~SDFScope()
    {
        if (on) Font_EndSDF();
    }
};

}  // namespace

void CFontKS::DrawLine(float x, float y, const uint32_t* text, uint32_t colour, float alpha)
{
    if (!text) return;
    if (sprite >= 0) {
        SpriteRun(*this, x, y, text, scaleX, scaleY, 0, colour, alpha);
        return;
    }
    RunTexture rt;
    if (!FindTexture(*this, rt)) return;
    SDFScope scope(*this);
    // A distance-field bitmap has a border of spread pixels around the outline, so the quad starts
    // s earlier to keep the outline in place. Other fonts use 0.
    const float s = sdfEnabled ? static_cast<float>(sdfSpread) : 0.0f, e = texelEdge, sx = scaleX, sy = scaleY;
    uint32_t col[4];
    Colours(colour, alpha, col);
    EachGlyph(*this, text, [&](const FontGlyph& g, float kerning) {
        x += kerning * sx;
        if (g.w * g.h > 0) {
            // At scale 1 with x 100, offset 2, s 0 and e 0 the quad starts at 101. A glyph 8 wide
            // ends it at 111, so the glyph's own pixels cover 102 to 110 with one pixel of border
            // on each side.
            const float x0 = (g.offset - s) * sx + x - 1 - e, y0 = y - ascenderOffset * sy - 1 - s - e;
            float uv[4];
            GlyphUV(rt, g, e, uv);
            AxisQuad(rt, x0, y0, x0 + 2 * e + (g.w + 2) * sx, y0 + 2 * e + (g.h + 2) * sy, uv, col);
        }
        x += g.shift * sx;
    });
}

void CFontKS::DrawLineSpaced(float x, float y, const uint32_t* text, uint32_t colour, float alpha, float charSpacing, float wordSpacing)
{
    if (!text) return;
    if (sprite >= 0) {
        if (!SpriteAlive(sprite)) return;
        float ox = 0, oy = 0;
        SpriteOrigin(sprite, ox, oy);
        // DrawFrame draws about the sprite's origin, so the scaled origin is added to bring the
        // frame's top-left corner to the pen.
        x += ox * scaleX;
        y += oy * scaleY + (lineHeight - ascender - ascenderOffset) * scaleY;
        for (const uint32_t* p = text; *p; ++p) {
            const FontGlyph* g = GetGlyph(*p);
            if (!g) continue;
            if (*p != 32) DrawFrame(sprite, g->w, x + g->offset * scaleX, y, scaleX, scaleY, 0, colour, alpha);
            x += g->shift * scaleX + charSpacing;
        }
        return;
    }
    RunTexture rt;
    if (!FindTexture(*this, rt)) return;
    SDFScope scope(*this);
    const float s = sdfEnabled ? static_cast<float>(sdfSpread) : 0.0f, e = texelEdge, sx = scaleX, sy = scaleY;
    // A lineHeight of 20, ascender 15 and ascenderOffset 1 at scale 1 push the line down by 4.
    // This is added once for the whole run, so y0 below leaves ascenderOffset out.
    y += (lineHeight - ascender - ascenderOffset) * sy;
    uint32_t col[4];
    Colours(colour, alpha, col);
    EachGlyph(
        *this, text,
        [&](const FontGlyph& g, float kerning) {
            x += kerning * sx;
            if (g.w * g.h > 0) {
                const float x0 = (g.offset - s) * sx + x - 1 - e, y0 = y - 1 - s - e;
                float uv[4];
                GlyphUV(rt, g, e, uv);
                AxisQuad(rt, x0, y0, x0 + 2 * e + (g.w + 2) * sx, y0 + 2 * e + (g.h + 2) * sy, uv, col);
            }
            x += g.shift * sx;
        },
        [&](uint32_t ch) {
            // Spacing is in screen units and not scaled. An advance of 10 at scale 2, with
            // charSpacing 3 and wordSpacing 5, moves the pen 28 past a space.
            x += charSpacing;
            if (ch == 32) x += wordSpacing;
        });
}

void CFontKS::DrawLineTransformed(float x, float y, const uint32_t* text, float sx, float sy, float angle, uint32_t colour, float alpha)
{
    if (!text) return;
    if (sprite >= 0) {
        SpriteRun(*this, x, y, text, sx, sy, angle, colour, alpha);
        return;
    }
    RunTexture rt;
    if (!FindTexture(*this, rt)) return;
    SDFScope scope(*this);
    const float s = sdfEnabled ? static_cast<float>(sdfSpread) : 0.0f, e = texelEdge, a = static_cast<float>(ascenderOffset);
    uint32_t col[4];
    Colours(colour, alpha, col);
    // Within 0.001 degrees of 0 the run takes the axis-aligned path, with the cosine as 1 and the
    // pen's y untouched. An angle of 360 takes the rotated path.
    const bool straight = std::fabs(angle) < 0.001f;
    const float rad = angle * kDegToRad, cs = std::cos(rad), sn = std::sin(rad);
    float px = x, py = y;
    if (!straight) {
        // The ascender offset turns with the text: at 90 degrees an offset of 4 at scale 1 moves
        // the start 4 to the left and not up. The straight path subtracts it in y0 instead.
        px = x - a * sn * sy;
        py = y - a * cs * sy;
    }
    EachGlyph(*this, text, [&](const FontGlyph& g, float kerning) {
        px += kerning * sx * (straight ? 1.0f : cs);
        if (!straight) py -= kerning * sx * sn;
        if (g.w * g.h > 0) {
            float uv[4];
            GlyphUV(rt, g, e, uv);
            const float W = (g.w + 2) * sx, H = (g.h + 2) * sy;
            if (straight) {
                // The one-texel border scales with the glyph: at sx 2, with offset 3, s 0 and e 0,
                // the quad starts at px + 4 and the glyph's own pixels at px + 6.
                const float x0 = (g.offset - 1 - s) * sx + px - e, y0 = py - a * sy - (s + 1) * sy - e;
                AxisQuad(rt, x0, y0, x0 + 2 * e + W, y0 + 2 * e + H, uv, col);
            } else {
                const float rx = (g.offset - s - 1) * sx, ry = -(s + 1) * sy;
                const float tlx = px + rx * cs + ry * sn, tly = py - rx * sn + ry * cs;
                // The other corners add the turned width (W cs, -W sn) and height (H sn, H cs). At
                // 90 degrees with e 0, W 10 and H 12, the top-right corner lies 10 above the
                // top-left and the bottom-left 12 to its right.
                const float cx[4] = {tlx - e, tlx + W * cs + e, tlx + W * cs + H * sn + e, tlx + H * sn - e};
                const float cy[4] = {tly - e, tly - W * sn - e, tly - W * sn + H * cs + e, tly + H * cs + e};
                Quad(rt, cx, cy, uv, col);
            }
        }
        px += g.shift * sx * (straight ? 1.0f : cs);
        if (!straight) py -= g.shift * sx * sn;
    });
}

void CFontKS::DrawLineColour(float x, float y, const uint32_t* text, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float alpha)
{
    if (!text) return;
    const uint32_t corners[4] = {c1, c2, c3, c4};
    if (sprite >= 0) {
        SpriteRunColour(*this, x, y, text, scaleX, scaleY, 0.0f, corners, alpha);
        return;
    }
    RunTexture rt;
    if (!FindTexture(*this, rt)) return;
    SDFScope scope(*this);
    const float s = sdfEnabled ? static_cast<float>(sdfSpread) : 0.0f, sx = scaleX, sy = scaleY;
    const float total = static_cast<float>(GetTextWidth(text, 0));
    // A run-time font's glyphs lie on its own texture at their pixel size.
    const bool own = entry == nullptr;
    const float top = y - ascenderOffset * sy - 1 - s;
    float d = 0;
    EachGlyph(*this, text, [&](const FontGlyph& g, float kerning) {
        x += kerning * sx;
        const float adv = g.shift * sx;
        if (g.w * g.h > 0) {
            uint32_t col[4];
            GradientCorners(corners, d, adv, total, col);
            const float left = x + g.offset - s - 1;
            // Source positions count from the texture's corner in the first call and from the
            // entry's in the second, so the page origin in rt is not added.
            if (own)
                Texture_DrawGeneral(textureId, g.x - 1, g.y - 1, g.w + 2, g.h + 2, left, top, 1.0f, 1.0f, 0.0f, col[0], col[1], col[2], col[3],
                                    alpha);
            else
                TPE_DrawGeneral(entry, g.x - 1, g.y - 1, g.w + 2, g.h + 2, left, top, sx, sy, 0.0f, col[0], col[1], col[2], col[3], alpha);
        }
        x += adv;
        // Kerning is left out of d. With two advances of 10 in a line measuring 18, the second
        // glyph spans 10/18 to 20/18, past the gradient's end.
        d += adv;
    });
}

// Needs no straight path of its own: at angle 0 the cosine is 1 and the sine 0, which leaves plain
// sums.
void CFontKS::DrawLineTransformedColour(float x, float y, const uint32_t* text, float sx, float sy, float angle, uint32_t c1, uint32_t c2,
                                        uint32_t c3, uint32_t c4, float alpha)
{
    if (!text) return;
    const uint32_t corners[4] = {c1, c2, c3, c4};
    if (sprite >= 0) {
        SpriteRunColour(*this, x, y, text, sx, sy, angle, corners, alpha);
        return;
    }
    RunTexture rt;
    if (!FindTexture(*this, rt)) return;
    SDFScope scope(*this);
    const float s = sdfEnabled ? static_cast<float>(sdfSpread) : 0.0f, a = static_cast<float>(ascenderOffset);
    const float rad = angle * kDegToRad, cs = std::cos(rad), sn = std::sin(rad);
    const float total = static_cast<float>(GetTextWidth(text, 0));
    const bool own = entry == nullptr;
    float px = x - a * sn * sy, py = y - a * cs * sy, d = 0;
    EachGlyph(*this, text, [&](const FontGlyph& g, float kerning) {
        px += kerning * sx * cs;
        py -= kerning * sx * sn;
        const float adv = g.shift * sx;
        if (g.w * g.h > 0) {
            uint32_t col[4];
            GradientCorners(corners, d, adv, total, col);
            // Only the top-left corner is worked out and turned here; the draw call gets the angle
            // in radians and lays out the rest.
            const float rx = (g.offset - s - 1) * sx, ry = -(s + 1) * sy;
            const float gx = px + rx * cs + ry * sn, gy = py - rx * sn + ry * cs;
            // A run-time font's glyphs scale like the others: drawn at 1 they would not grow with the text.
            if (own)
                Texture_DrawGeneral(textureId, g.x - 1, g.y - 1, g.w + 2, g.h + 2, gx, gy, sx, sy, rad, col[0], col[1], col[2], col[3],
                                    alpha);
            else
                TPE_DrawGeneral(entry, g.x - 1, g.y - 1, g.w + 2, g.h + 2, gx, gy, sx, sy, rad, col[0], col[1], col[2], col[3], alpha);
        }
        px += adv * cs;
        py -= adv * sn;
        d += adv;
    });
}
