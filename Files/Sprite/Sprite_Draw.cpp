// Sprite drawing: the nine draw forms with their guards, the visibility test against the view
// frustum, the numbered error lines, and nine-slice drawing (cells stretched, tiled, mirrored,
// drawn once or hidden).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Debug/Profiler.h"
#include "Files/Graphics/DrawServices.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TextureDraw.h"
#include "Files/Graphics_API/WinMetro/Graphics_ViewM.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_NineSlice.h"
#include "Files/Variable/Variable_BuiltIn_InstanceState.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager_Failure.h"

namespace {

// Draws one frame of a sprite in nine forms, from a plain position up to four free corners or a
// tiled area. A form first drops calls it cannot serve, then wraps the frame number into range,
// and the forms that place the sprite by its origin also skip it when a bounding sphere lies
// outside the view. What remains goes to the skeleton, vector, nine-slice or plain bitmap path; a
// bitmap frame comes from a texture page entry when the sprite has entries, else from a texture of
// its own. Nine-slice drawing cuts the frame into a 3 by 3 grid, and when a cell is tiled it keeps
// the computed quads in the sprite's nine-slice data for later draws. A failed bitmap draw writes
// a console line and the program goes on.
constexpr float kDegToRad = 3.1415927f / 180.0f;
const char* const kNineSliceRefused = "This function can't be used to draw sprites that have nine-slice drawing enabled";

const char* NameOf(const CSprite* s) { return s->name ? s->name : ""; }

// floor(frame) (or trunc(frame)) mod count, made non-negative, computed in doubles: converting a
// frame beyond the int range, or one that is no number, to an int is undefined; such a frame
// beyond the range wraps all the same, one that is no number (or endless) is frame 0.
int32_t WrapFrameOf(float frame, int32_t count, bool floored)
{
    // Count is tested first because the remainder below divides by it.
    if (count <= 0 || !std::isfinite(frame)) return 0;
    // A frame already in [0, count) is its own whole part (floor and trunc agree there).
    if (frame >= 0 && static_cast<double>(frame) < count) return static_cast<int32_t>(frame);
    // The two roundings part ways for negative frames: with 4 frames, -0.5 floors to -1, which
    // wraps to frame 3, but truncates to 0, which is frame 0.
    const double whole = floored ? std::floor(static_cast<double>(frame)) : std::trunc(static_cast<double>(frame));
    // A whole number within the 64-bit range leaves the same remainder in integers, sign included.
    double f = std::fabs(whole) < 9.0e18 ? static_cast<double>(static_cast<int64_t>(whole) % count)
                                         : std::fmod(whole, static_cast<double>(count));
    // The remainder takes the sign of the frame, so -1 of 4 frames gives -1 and becomes 3 here.
    if (f < 0) f += count;
    return f < count ? static_cast<int32_t>(f) : 0;
}

int32_t FloorFrame(float frame, int32_t count) { return WrapFrameOf(frame, count, true); }
int32_t TruncFrame(float frame, int32_t count) { return WrapFrameOf(frame, count, false); }

// Skeleton sprites are never culled, and the global switch turns the test off for the other kinds
// too.
bool CullingOn(const CSprite* s) { return !g_DrawServices.spriteCullingOff && s->kind != SPRITE_KIND_SKELETON; }

}  // namespace

// Wraps a into [0, b) for a positive b and returns a unchanged for any b of zero or less. fmodf
// keeps the sign of a, so b is added and the remainder taken again: -10 with b 360 gives -10, then
// 350, while 370 gives 10, then 370, then 10.
float Math_FWrap(float a, float b)
{
    if (b <= 0 || (a >= 0 && a < b)) return a;
    return fmodf(fmodf(a, b) + b, b);
}

// Takes a sphere in object space, moves its centre through the current world matrix and tests it
// against six planes. True means the sphere may be visible: near a corner of the frustum it can
// pass without touching the view, which costs a draw but loses nothing.
bool Sprite_IsInView(float x, float y, float z, float radius)
{
    const float* w = g_MatrixSet.m[MATRIX_WORLD];
    // The largest axis length; the square root rises with its argument, so it is taken once,
    // of the largest squared length.
    float squared = 0;
    // Each pass sums the squares of the weights that feed one world axis. A matrix that scales by
    // 2, 3 and 1 gives 4, 9 and 1, so a radius of 10 becomes 30.
    for (int c = 0; c < 3; ++c) squared = std::max(squared, w[c] * w[c] + w[4 + c] * w[4 + c] + w[8 + c] * w[8 + c]);
    radius *= std::sqrt(squared);
    const float px = x * w[0] + y * w[4] + z * w[8] + w[12];
    const float py = x * w[1] + y * w[5] + z * w[9] + w[13];
    const float pz = x * w[2] + y * w[6] + z * w[10] + w[14];
    const float* planes = GR_GetFrustum();
    // Without planes nothing can be ruled out, so the sprite counts as visible.
    if (!planes) return true;
    for (int i = 0; i < 6; ++i) {
        const float* p = planes + 4 * i;
        // The planes face inwards, so a negative value lies outside. The sphere is rejected when
        // its centre is more than a radius outside one plane; comparing with the radius needs
        // planes with normals of unit length.
        if (p[0] * px + p[1] * py + p[2] * pz + p[3] < -radius) return false;
    }
    return true;
}

// Shared last step of Draw and DrawInstance, which have already culled, wrapped the frame and
// ruled out nine-slice. It takes the angle in degrees and hands radians on. A false result is
// passed up so that the caller can write its own error line.
bool CSprite::DrawFrame(int32_t frame, float x, float y, float xscale, float yscale, float angle, uint32_t colour, float alpha)
{
    if (frames) return TPE_Draw(GetFrameTPE(frame), static_cast<float>(xOrigin), static_cast<float>(yOrigin), x, y, xscale, yscale,
                                angle * kDegToRad, colour, alpha);
    return Texture_Draw(FrameTexture(frame), static_cast<float>(xOrigin), static_cast<float>(yOrigin), x, y, xscale, yscale,
                        angle * kDegToRad, colour, alpha);
}

// The full form, with scale, angle, colour and alpha. The wrap comes after the visibility test
// because the test does not depend on the frame.
void CSprite::Draw(float frame, float x, float y, float xscale, float yscale, float angle, uint32_t colour, float alpha)
{
    ProfilerMarkerScope marker(PROFILER_SPRITE_DRAW);
    // With sequenceOffset set a negative frame draws nothing; without it the frame wraps round
    // from the end.
    if (frameCount <= 0 || (sequenceOffset && frame < 0)) return;
    // Skeletons leave before the wrap, with a frame converted by SkeletonSprite_DrawFrame instead.
    if (kind == SPRITE_KIND_SKELETON)
        return SkeletonSprite_Draw(this, nullptr, SkeletonSprite_DrawFrame(this, frame), x, y, xscale, yscale, angle, colour, alpha);
    if (kind != SPRITE_KIND_BITMAP && kind != SPRITE_KIND_VECTOR) return;
    if (CullingOn(this)) {
        // A negative scale mirrors the sprite without shrinking it, hence the absolute values. A
        // maxRadius of 20 at scales -3 and 1 tests a radius of 60.
        const float r = std::max(std::fabs(maxRadius * xscale), std::fabs(maxRadius * yscale));
        if (!Sprite_IsInView(x, y, Draw_GetDepth(), r)) return;
    }
    // This form floors the frame, while DrawInstance and the simple forms truncate it, so a frame
    // between -1 and 0 shows the last frame here and the first one there.
    const int32_t f = FloorFrame(frame, frameCount);
    if (kind == SPRITE_KIND_VECTOR)
        return DrawVector(f, static_cast<float>(xOrigin), static_cast<float>(yOrigin), x, y, xscale, yscale, angle, colour, alpha);
    if (NineSliceActive()) {
        // The scaled size keeps its sign, by which DrawNineSlice mirrors the panel; the last
        // argument makes it honour the sprite's origin.
        DrawNineSlice(x, y, width * xscale, height * yscale, angle, colour, alpha, f, false);
        return;
    }
    if (!DrawFrame(f, x, y, xscale, yscale, angle, colour, alpha)) ErrorConsole.Output("Error attempting to draw sprite %s\n", NameOf(this));
}

// Draws with the instance's own position, scale, angle, blend and alpha. There is no
// sequenceOffset test here, so a negative image_index always wraps.
void CSprite::DrawInstance(CInstance* i)
{
    ProfilerMarkerScope marker(PROFILER_SPRITE_DRAW);
    if (i && frameCount > 0 && kind == SPRITE_KIND_SKELETON)
        return SkeletonSprite_Draw(this, i, i->image_index, i->x, i->y, i->m_state.image_xscale, i->m_state.image_yscale, i->m_state.image_angle,
                                   i->m_state.image_blend, i->m_state.image_alpha);
    // The null test must stand before the state reference and the culling below, which read the
    // instance.
    if (!i || frameCount <= 0 || (kind != SPRITE_KIND_BITMAP && kind != SPRITE_KIND_VECTOR)) return;
    const InstanceState& st = i->m_state;
    if (CullingOn(this)) {
        const float r = std::max(std::fabs(maxRadius * st.image_xscale), std::fabs(maxRadius * st.image_yscale));
        if (!Sprite_IsInView(i->x, i->y, Draw_GetDepth(), r)) return;
    }
    const int32_t f = TruncFrame(i->image_index, frameCount);
    if (kind == SPRITE_KIND_VECTOR)
        return DrawVector(f, static_cast<float>(xOrigin), static_cast<float>(yOrigin), i->x, i->y, st.image_xscale, st.image_yscale,
                          st.image_angle, st.image_blend, st.image_alpha);
    if (NineSliceActive()) {
        DrawNineSlice(i->x, i->y, width * st.image_xscale, height * st.image_yscale, st.image_angle, st.image_blend, st.image_alpha, f, false);
        return;
    }
    // The number in the text tells which storage failed: the first of the pair is for page
    // entries, the second for own textures. The later forms follow the same pattern with numbers
    // of their own.
    if (!DrawFrame(f, i->x, i->y, st.image_xscale, st.image_yscale, st.image_angle, st.image_blend, st.image_alpha))
        ErrorConsole.Output(frames ? "Error attempting to draw sprite (3) %s\n" : "Error attempting to draw sprite (4) %s\n", NameOf(this));
}

// Draws at scale 1, unrotated, in white and fully opaque, so the unscaled maxRadius is enough for
// the visibility test.
void CSprite::DrawSimple(float frame, float x, float y)
{
    ProfilerMarkerScope marker(PROFILER_SPRITE_DRAW_SIMPLE);
    if (frameCount <= 0 || (sequenceOffset && frame < 0)) return;
    if (kind == SPRITE_KIND_SKELETON) return SkeletonSprite_Draw(this, nullptr, frame, x, y, 1, 1, 0, 0xFFFFFF, 1);
    if (kind != SPRITE_KIND_BITMAP && kind != SPRITE_KIND_VECTOR) return;
    if (CullingOn(this) && !Sprite_IsInView(x, y, Draw_GetDepth(), static_cast<float>(maxRadius))) return;
    const int32_t f = TruncFrame(frame, frameCount);
    if (kind == SPRITE_KIND_VECTOR) return DrawVector(f, static_cast<float>(xOrigin), static_cast<float>(yOrigin), x, y, 1, 1, 0, 0xFFFFFF, 1);
    if (NineSliceActive()) {
        DrawNineSlice(x, y, static_cast<float>(width), static_cast<float>(height), 0, 0xFFFFFF, 1, f, false);
        return;
    }
    // The simple draw calls take no origin, so it is subtracted here: at x 100 with an origin of
    // 16 the frame starts at 84.
    const bool ok = frames ? TPE_DrawSimple(GetFrameTPE(f), x - xOrigin, y - yOrigin) : Texture_DrawSimple(FrameTexture(f), x - xOrigin, y - yOrigin);
    if (!ok)
        ErrorConsole.Output(frames ? "Error attempting to draw sprite (7) %s\n" : "Error attempting to draw sprite (6) %s\n", NameOf(this));
}

// Takes only position and frame from the instance; its scale, angle, blend and alpha have no
// effect in this form.
void CSprite::DrawInstanceSimple(CInstance* i)
{
    ProfilerMarkerScope marker(PROFILER_SPRITE_DRAW_SIMPLE);
    if (i && frameCount > 0 && kind == SPRITE_KIND_SKELETON) return SkeletonSprite_Draw(this, i, i->image_index, i->x, i->y, 1, 1, 0, 0xFFFFFF, 1);
    if (!i || frameCount <= 0 || (kind != SPRITE_KIND_BITMAP && kind != SPRITE_KIND_VECTOR)) return;
    if (CullingOn(this) && !Sprite_IsInView(i->x, i->y, Draw_GetDepth(), static_cast<float>(maxRadius))) return;
    const int32_t f = TruncFrame(i->image_index, frameCount);
    if (kind == SPRITE_KIND_VECTOR)
        return DrawVector(f, static_cast<float>(xOrigin), static_cast<float>(yOrigin), i->x, i->y, 1, 1, 0, 0xFFFFFF, 1);
    if (NineSliceActive()) {
        DrawNineSlice(i->x, i->y, static_cast<float>(width), static_cast<float>(height), 0, 0xFFFFFF, 1, f, false);
        return;
    }
    const bool ok = frames ? TPE_DrawSimple(GetFrameTPE(f), i->x - xOrigin, i->y - yOrigin)
                           : Texture_DrawSimple(FrameTexture(f), i->x - xOrigin, i->y - yOrigin);
    if (!ok)
        ErrorConsole.Output(frames ? "Error attempting to draw sprite (9) %s\n" : "Error attempting to draw sprite (8) %s\n", NameOf(this));
}

// Fits the whole frame into a w by h box whose top left corner is (x, y). The origin is passed as
// 0 on the plain and vector paths and ignored on the nine-slice path, and no visibility test is
// made.
void CSprite::DrawStretched(int32_t frame, float x, float y, float w, float h, uint32_t colour, float alpha)
{
    if (frameCount <= 0 || (sequenceOffset && frame < 0) || (kind != SPRITE_KIND_BITMAP && kind != SPRITE_KIND_VECTOR)) return;
    // The sprite's size is a divisor below, so it must be positive. A target size of zero or less
    // draws nothing, so this form cannot mirror.
    if (w <= 0 || h <= 0 || width <= 0 || height <= 0) return;
    const int32_t f = WrapFrame(frame);
    if (kind == SPRITE_KIND_VECTOR) return DrawVector(f, 0, 0, x, y, w / width, h / height, 0, colour, alpha);
    if (NineSliceActive()) {
        DrawNineSlice(x, y, w, h, 0, colour, alpha, f, true);
        return;
    }
    // A 32 pixel wide sprite stretched to 96 gets a scale of 3.
    const float xs = w / width, ys = h / height;
    const bool ok = frames ? TPE_Draw(GetFrameTPE(f), 0, 0, x, y, xs, ys, 0, colour, alpha) : Texture_Draw(FrameTexture(f), 0, 0, x, y, xs, ys, 0, colour, alpha);
    if (!ok)
        ErrorConsole.Output(frames ? "Error attempting to draw sprite (10) %s\n" : "Error attempting to draw sprite (11) %s\n", NameOf(this));
}

// Draws a rectangle of the frame without rotation and without a visibility test. Just bitmap
// sprites have this form; other kinds are left out silently.
void CSprite::DrawPart(int32_t frame, float left, float top, float w, float h, float x, float y, float xscale, float yscale, uint32_t colour,
                       float alpha)
{
    if (frameCount <= 0 || (sequenceOffset && frame < 0) || kind != SPRITE_KIND_BITMAP) return;
    // A nine-slice panel has no single source rectangle to cut a part from, so the call is refused
    // with an error and nothing is drawn.
    if (NineSliceActive()) {
        Runtime_Error("%s", kNineSliceRefused);
        return;
    }
    const int32_t f = WrapFrame(frame);
    const bool ok = frames ? TPE_DrawPart(GetFrameTPE(f), left, top, w, h, x, y, xscale, yscale, 0, colour, alpha)
                           : Texture_DrawPart(FrameTexture(f), left, top, w, h, x, y, xscale, yscale, 0, colour, alpha);
    if (!ok)
        ErrorConsole.Output(frames ? "Error attempting to draw sprite (12) %s\n" : "Error attempting to draw sprite (13) %s\n", NameOf(this));
}

// Draws a rectangle of the frame with scale, rotation and four separate colours. The rectangle
// turns about (x, y), its own corner, and the sprite's origin plays no part.
void CSprite::DrawGeneral(int32_t frame, float left, float top, float w, float h, float x, float y, float xscale, float yscale, float angle,
                          uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float alpha)
{
    if (frameCount <= 0 || (sequenceOffset && frame < 0) || kind != SPRITE_KIND_BITMAP) return;
    if (NineSliceActive()) {
        Runtime_Error("%s", kNineSliceRefused);
        return;
    }
    if (CullingOn(this)) {
        const float W = w * xscale, H = h * yscale, a = angle * kDegToRad;
        const float c = std::cos(a), s = std::sin(a);
        // The rotated rectangle runs along (c, -s) and (s, c), and half of each side leads to its
        // centre. For W 30 and H 40 the centre is (x + 15, y + 20) at 0 degrees and (x + 20, y -
        // 15) at 90, and half the diagonal gives a radius of 25. Negative sizes work too, since
        // they move the centre the other way and are squared in the radius.
        const float cx = x + (W * c + H * s) / 2, cy = y + (H * c - W * s) / 2;
        if (!Sprite_IsInView(cx, cy, Draw_GetDepth(), std::sqrt(W * W + H * H) / 2)) return;
    }
    const int32_t f = WrapFrame(frame);
    const float rad = angle * kDegToRad;
    const bool ok = frames ? TPE_DrawGeneral(GetFrameTPE(f), left, top, w, h, x, y, xscale, yscale, rad, c1, c2, c3, c4, alpha)
                           : Texture_DrawGeneral(FrameTexture(f), left, top, w, h, x, y, xscale, yscale, rad, c1, c2, c3, c4, alpha);
    if (!ok)
        ErrorConsole.Output(frames ? "Error attempting to draw sprite (14) %s\n" : "Error attempting to draw sprite (15) %s\n", NameOf(this));
}

// Stretches the frame over four free corners, so scale, angle and origin do not apply.
void CSprite::DrawPos(int32_t frame, float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4, uint32_t colour,
                      float alpha)
{
    if (frameCount < 1 || (sequenceOffset && frame < 0) || kind != SPRITE_KIND_BITMAP) return;
    if (NineSliceActive()) {
        Runtime_Error("%s", kNineSliceRefused);
        return;
    }
    if (!frames) return;  // frames held as textures have no positioned form
    if (!TPE_DrawPos(GetFrameTPE(WrapFrame(frame)), x1, y1, x2, y2, x3, y3, x4, y4, colour, alpha))
        ErrorConsole.Output("Error attempting to draw sprite (5) %s\n", NameOf(this));
}

// Repeats the frame across, down or both ways from (x, y). No visibility test is made, since tiles
// can cover the view even when (x, y) is outside it. The area arguments reach the vector and
// texture calls; the page entry call takes none.
void CSprite::DrawTiled(int32_t frame, float x, float y, float xscale, float yscale, bool tileH, bool tileV, float areaLeft, float areaTop,
                        float areaWidth, float areaHeight, uint32_t colour, float alpha)
{
    if (frameCount <= 0 || (sequenceOffset && frame < 0)) return;
    if (kind == SPRITE_KIND_VECTOR)
        return DrawVectorTiled(WrapFrame(frame), x, y, xscale, yscale, tileH, tileV, areaLeft, areaTop, areaWidth, areaHeight, colour, alpha);
    if (kind != SPRITE_KIND_BITMAP) return;
    if (NineSliceActive()) {
        Runtime_Error("%s", kNineSliceRefused);
        return;
    }
    const int32_t f = WrapFrame(frame);
    const bool ok = frames ? TPE_DrawTiled(GetFrameTPE(f), static_cast<float>(xOrigin), static_cast<float>(yOrigin), x, y, xscale, yscale,
                                           tileH, tileV, colour, alpha)
                           : Texture_DrawTiled(FrameTexture(f), static_cast<float>(xOrigin), static_cast<float>(yOrigin), x, y, xscale, yscale,
                                               tileH, tileV, areaLeft, areaTop, areaWidth, areaHeight, colour, alpha);
    if (!ok)
        ErrorConsole.Output(frames ? "Error attempting to draw sprite (16) %s\n" : "Error attempting to draw sprite (17) %s\n", NameOf(this));
}

// ---- nine-slice -------------------------------------------------------------------------------

namespace {

// One run of a nine-slice cell along one axis: target from p0 to p1 shows source u0 to u1 (u1 <
// u0 for a mirrored tile).
struct NineSpan {
    // Both pairs are in sprite pixels. The target pair stays in rising order even for a mirrored
    // tile; DrawNineSlice applies the panel's own mirroring and the page position afterwards.
    float p0, p1, u0, u1;
};

// The runs of one cell along an axis: source [s0, s1] (the trimmed area [a0, a1] cuts it), target
// [t0, t1], tile mode. Tiles keep the source cell's size from the cell's start and are clipped at
// its end; mirrored tiles run the source backwards. False when the tiles cannot be held.
bool NineSpans(float s0, float s1, float a0, float a1, float t0, float t1, int32_t mode, std::vector<NineSpan>& out)
{
    out.clear();
    const float size = s1 - s0;
    // No runs with a true result means an empty cell, which is normal; false is kept for lack of
    // memory.
    if (mode == NINESLICE_HIDE || size <= 0 || t1 <= t0 || s1 <= a0) return true;
    const float c0 = std::max(s0, a0), c1 = std::min(s1, a1);
    if (c1 <= c0) return true;
    // The visible part as fractions of the cell. A cell from 10 to 30 trimmed to start at 15 gives
    // 0.25 and 1; stretched onto 100 to 180 it fills 120 to 180, and the trimmed margin stays
    // empty.
    const float fa = (c0 - s0) / size, fb = (c1 - s0) / size;
    // A mode outside the known range is treated as stretch.
    if (mode == NINESLICE_STRETCH || mode < 0 || mode > NINESLICE_HIDE) {
        out.push_back({t0 + fa * (t1 - t0), t0 + fb * (t1 - t0), c0, c1});
        return true;
    }
    // Rounded up so that the last tile covers the rest: a target of 50 with a cell of 20 needs 3
    // tiles, the third cut to half.
    const float tiles = mode == NINESLICE_ONCE ? 1.0f : std::ceil((t1 - t0) / size);
    // A tile count with no size_t form, or whose runs the memory cannot hold, would end the
    // program in the allocator: the cell cannot be made.
    if (!(tiles < 1.8e19f) || !MemoryManager_CanGive(static_cast<uint64_t>(tiles), sizeof(NineSpan))) return false;
    const size_t n = static_cast<size_t>(tiles);
    try {
        out.reserve(n);
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (size_t i = 0; i < n; ++i) {
        const float base = t0 + static_cast<float>(i) * size;
        NineSpan s;
        // Odd tiles are mirrored, so the trimmed margin changes sides. With the cell 10 to 30
        // trimmed to 15, a tile at 20 fills 20 to 35 and its source runs from 30 back to 15.
        if (mode == NINESLICE_MIRROR && (i & 1)) s = {base + (1 - fb) * size, base + (1 - fa) * size, c1, c0};
        else s = {base + fa * size, base + fb * size, c0, c1};
        // A trimmed margin can push the visible part of the last tile past the end of the cell.
        if (s.p0 >= t1) break;
        if (s.p1 > t1) {
            // Shortens the source in proportion to the target: a tile from 40 to 60 showing 10 to
            // 30 and cut at 50 ends at source 20. It needs the old p1, so it must come before p1
            // is overwritten.
            s.u1 = s.u0 + (s.u1 - s.u0) * (t1 - s.p0) / (s.p1 - s.p0);
            s.p1 = t1;
        }
        out.push_back(s);
    }
    return true;
}

}  // namespace

// Draws the frame as a panel of tw by th pixels, where a negative size mirrors that axis. The
// layout is worked out in positive sprite pixels, then mirrored, shifted by the origin and rotated
// point by point. A frame without a usable texture draws nothing and writes no error line.
void CSprite::DrawNineSlice(float x, float y, float tw, float th, float angle, uint32_t colour, float alpha, int32_t frame, bool ignoreOrigin)
{
    if (kind != SPRITE_KIND_BITMAP || frameCount <= 0 || !nineSlice) return;
    const int32_t f = WrapFrame(frame);
    const TPE* e = GetFrameTPE(f);
    const int32_t texId = e ? TPE_TextureId(e) : FrameTexture(f);
    CTexturePage* page = texId >= 0 ? Texture_Get(texId, false, false, false, true) : nullptr;
    if (!page || !page->texture) return;
    const float sx = tw < 0 ? -1.0f : 1.0f, sy = th < 0 ? -1.0f : 1.0f;
    const float W = std::fabs(tw), H = std::fabs(th);
    const float SW = static_cast<float>(width), SH = static_cast<float>(height);
    // Column and row splits: source edges s[0..3], target edges t[0..3].
    auto split = [](float drawn, float size, float lo, float hi, float s[4]) {
        // Fills the source edges and returns the stretch of the middle. For a size of 48 with
        // borders of 16, drawn at 80, the middle stretches by 3 and the target edges are 0, 16, 64
        // and 80. Drawn at 24 the middle vanishes and the far border is cut to 8. Drawn at 10 just
        // the near border is left, cut to 10.
        const float middle = size - hi - lo;
        float a = lo, b = hi, k = 0;
        if (lo > drawn) {
            a = drawn;
            b = 0;
        } else if (drawn < lo + hi) {
            a = lo;
            b = drawn - lo;
        } else {
            k = (drawn - lo - hi) / middle;
        }
        s[0] = 0;
        s[1] = a;
        s[2] = a + middle;
        s[3] = s[2] + b;
        return k;
    };
    float sxe[4], sye[4];
    const float kx = split(W, SW, static_cast<float>(nineSlice->left), static_cast<float>(nineSlice->right), sxe);
    const float ky = split(H, SH, static_cast<float>(nineSlice->top), static_cast<float>(nineSlice->bottom), sye);
    // Copies of the uncut edges for the tiled path; they must be taken before the loop below
    // clamps the originals.
    const float su[4] = {sxe[0], sxe[1], sxe[2], sxe[3]}, sv[4] = {sye[0], sye[1], sye[2], sye[3]};
    // Source edges clamped to the frame's trimmed area.
    const float ax0 = e ? e->xoffset : 0, ay0 = e ? e->yoffset : 0;
    const float ax1 = e ? static_cast<float>(e->xoffset + e->cropWidth) : SW, ay1 = e ? static_cast<float>(e->yoffset + e->cropHeight) : SH;
    for (int i = 0; i < 4; ++i) {
        // std::clamp requires its lower bound not to exceed the upper one, hence the ordering of
        // the two limits.
        sxe[i] = std::clamp(sxe[i], std::min(ax0, ax1), std::max(ax0, ax1));
        sye[i] = std::clamp(sye[i], std::min(ay0, ay1), std::max(ay0, ay1));
    }
    // Target edges from the clamped source edges.
    float X[4] = {sxe[0], sxe[1], sxe[1] + (sxe[2] - sxe[1]) * kx, 0}, Y[4] = {sye[0], sye[1], sye[1] + (sye[2] - sye[1]) * ky, 0};
    // The outer column keeps its source size; just the middle is multiplied by the stretch.
    X[3] = X[2] + (sxe[3] - sxe[2]);
    Y[3] = Y[2] + (sye[3] - sye[2]);
    for (int i = 0; i < 4; ++i) {
        X[i] *= sx;
        Y[i] *= sy;
    }
    // The origin grows with the panel and changes sign with it, so the same point of the picture
    // stays on (x, y). A sprite 48 wide with origin 24, drawn at 96, is shifted by 48, or by -48
    // when mirrored.
    const float ox = ignoreOrigin ? 0 : W / SW * xOrigin * sx, oy = ignoreOrigin ? 0 : H / SH * yOrigin * sy;
    // Added to a sprite pixel this gives the page pixel. With the block at page x 100 and a trim
    // offset of 4, sprite pixel 4 lands on 100.
    const float uBase = e ? static_cast<float>(e->x - e->xoffset) : 0, vBase = e ? static_cast<float>(e->y - e->yoffset) : 0;
    // The top byte of the colour argument is masked off, because the alpha argument alone decides
    // opacity.
    const uint32_t col = static_cast<uint32_t>(Colour_AlphaByte(alpha, AlphaRounding::Truncate)) << 24 | (colour & 0xFFFFFF);
    const float rad = angle * kDegToRad, c = std::cos(rad), s = std::sin(rad);
    auto place = [&](float px, float py, float& outX, float& outY) {
        px -= ox;
        py -= oy;
        // Rotates about (x, y): at 90 degrees the offset (10, 0) becomes (0, -10). An angle of 0
        // needs no rotation and skips it.
        if (angle != 0) {
            outX = x + c * px + s * py;
            outY = y - s * px + c * py;
        } else {
            outX = x + px;
            outY = y + py;
        }
    };
    // A grid mirrored on one axis gives every quad its corners in the other order: they go to
    // the batch reversed so that the triangles keep facing the viewer.
    const bool mirrored = (sx < 0) != (sy < 0);
    // Corners come in the order near-near, far-near, far-far, near-far. In the reversed case u0
    // and u1 are swapped together with the corners, so the picture itself does not change.
    auto quad = [&](const float qx[4], const float qy[4], float u0, float v0, float u1, float v1) {
        if (mirrored)
            Texture_DrawQuad(page->texture, qx[1], qy[1], qx[0], qy[0], qx[3], qy[3], qx[2], qy[2], u1, v0, u0, v1, col, col, col, col);
        else
            Texture_DrawQuad(page->texture, qx[0], qy[0], qx[1], qy[1], qx[2], qy[2], qx[3], qy[3], u0, v0, u1, v1, col, col, col, col);
    };
    if (nineSlice->AnyTiled()) {
        // Cells by mode: corners stretch; edges and centre take their own mode. Target edges come
        // from the uncut source edges; each run is cut to the trimmed area. The quads are kept
        // and reused while the settings stay fresh and the size, frame and sprite index the same.
        CNineSliceData& cache = *nineSlice;
        // Position, angle, colour and alpha are not compared because they are applied to the kept
        // quads at each draw. Borders and tile modes are not compared either, so a change to them
        // must set stale.
        if (cache.stale || cache.cacheWidth != tw || cache.cacheHeight != th || cache.cacheFrame != f || cache.cacheSprite != index) {
            // The key is stored before the quads are built, so a panel that could not be held
            // stays empty for this key instead of being tried again at each draw.
            cache.stale = false;
            cache.cacheWidth = tw;
            cache.cacheHeight = th;
            cache.cacheFrame = f;
            cache.cacheSprite = index;
            cache.cacheQuads.clear();
            const float tx[4] = {su[0], su[1], su[1] + (su[2] - su[1]) * kx, su[1] + (su[2] - su[1]) * kx + (su[3] - su[2])};
            const float ty[4] = {sv[0], sv[1], sv[1] + (sv[2] - sv[1]) * ky, sv[1] + (sv[2] - sv[1]) * ky + (sv[3] - sv[2])};
            const int32_t* m = nineSlice->tileMode;
            // As placed here, tileMode holds left, top, right, bottom and centre, in that order.
            const int32_t cellMode[3][3] = {{0, m[1], 0}, {m[0], m[4], m[2]}, {0, m[3], 0}};
            const float lx = std::min(ax0, ax1), hx = std::max(ax0, ax1), ly = std::min(ay0, ay1), hy = std::max(ay0, ay1);
            std::vector<NineSpan> xs, ys;
            // A tiny source cell over a huge target makes more tiles than the memory holds: such a
            // panel draws nothing, where its allocation would end the program.
            auto hold = [&](size_t more) {
                // The reservation covers the quads already kept plus those of the next cell, so
                // the inserts below do not allocate.
                const uint64_t total = static_cast<uint64_t>(cache.cacheQuads.size()) + more;
                if (!MemoryManager_CanGive(total, sizeof(NineSliceQuad))) return false;
                try {
                    cache.cacheQuads.reserve(static_cast<size_t>(total));
                } catch (const std::bad_alloc&) {
                    return false;
                }
                return true;
            };
            bool held = true;
            for (int row = 0; row < 3 && held; ++row)
                for (int colIdx = 0; colIdx < 3 && held; ++colIdx) {
                    const int32_t mode = cellMode[row][colIdx];
                    held = NineSpans(su[colIdx], su[colIdx + 1], lx, hx, tx[colIdx], tx[colIdx + 1], mode, xs);
                    // When held is false, continue leads to the loop conditions, which end both
                    // loops.
                    if (!held || xs.empty()) continue;
                    held = NineSpans(sv[row], sv[row + 1], ly, hy, ty[row], ty[row + 1], mode, ys);
                    if (!held) continue;
                    // The product of the run counts could overflow size_t and pass for a small
                    // one, so it is checked by division first; the test for an empty ys avoids
                    // dividing by zero.
                    if (!ys.empty() && xs.size() > SIZE_MAX / ys.size()) held = false;
                    else held = hold(xs.size() * ys.size());
                    if (!held) continue;
                    // Each run across meets each run down: 3 by 2 runs make 6 quads. Positions are
                    // stored mirrored but not yet placed, and source edges as page pixels.
                    for (const NineSpan& a : xs)
                        for (const NineSpan& b : ys)
                            cache.cacheQuads.push_back({a.p0 * sx, b.p0 * sy, a.p1 * sx, b.p1 * sy, a.u0 + uBase, b.u0 + vBase, a.u1 + uBase,
                                                        b.u1 + vBase});
                }
            // Part of a panel must not be drawn, so the list is dropped; swapping with an empty
            // vector also gives its memory back, which clear would not.
            if (!held) std::vector<NineSliceQuad>().swap(cache.cacheQuads);
        }
        for (const NineSliceQuad& q : cache.cacheQuads) {
            float qx[4], qy[4];
            place(q.x0, q.y0, qx[0], qy[0]);
            place(q.x1, q.y0, qx[1], qy[1]);
            place(q.x1, q.y1, qx[2], qy[2]);
            place(q.x0, q.y1, qx[3], qy[3]);
            // The texel sizes turn page pixels into texture coordinates.
            quad(qx, qy, q.u0 * page->texelWidth, q.v0 * page->texelHeight, q.u1 * page->texelWidth, q.v1 * page->texelHeight);
        }
        return;
    }
    // Without tiles each cell is a single quad between neighbouring edges. A middle with no
    // stretch gives quads of no width or height, which are sent all the same.
    for (int row = 0; row < 3; ++row)
        for (int colIdx = 0; colIdx < 3; ++colIdx) {
            float qx[4], qy[4];
            place(X[colIdx], Y[row], qx[0], qy[0]);
            place(X[colIdx + 1], Y[row], qx[1], qy[1]);
            place(X[colIdx + 1], Y[row + 1], qx[2], qy[2]);
            place(X[colIdx], Y[row + 1], qx[3], qy[3]);
            const float u0 = (sxe[colIdx] + uBase) * page->texelWidth, u1 = (sxe[colIdx + 1] + uBase) * page->texelWidth;
            const float v0 = (sye[row] + vBase) * page->texelHeight, v1 = (sye[row + 1] + vBase) * page->texelHeight;
            quad(qx, qy, u0, v0, u1, v1);
        }
}
