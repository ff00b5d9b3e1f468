// Precise collision tests of sprites: world pixels mapped into a frame through the instance's
// position, scale and rotation and read from the frame's mask (a frame without a mask is solid),
// and the table through which the instance collision code reaches them.
#include <algorithm>
#include <cmath>

#include "Files/Code/Code_Operators.h"
#include "Files/Code/RValue.h"
#include "Files/Debug/Profiler.h"
#include "Files/Object/Object_Collision.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Table.h"

namespace {

constexpr float kPi = 3.1415927f;

// Shifts the position one pixel back on a mirrored axis; callers pass the reciprocal scale, which
// has the scale's sign. With scale -1, position 10 and origin 0, world pixel 9 then maps to (9 -
// 9) * -1 = column 0 and pixel 8 to column 1, so the sprite ends just before 10.
float Adj(float s, float v) { return s < 0 ? v - 1 : v; }
// The offset makes the sum non-negative before the cast truncates it, so for v from -32768 up this
// rounds down: -1.25 becomes 32766.75, then 32766, then -2.
float FloorFast(float v) { return static_cast<float>(static_cast<int32_t>(v + 32768.0f) - 32768); }
// The mirror image of FloorFast, for v up to 32768: 2.25 gives 32765.75, cut to 32765, and 32768 -
// 32765 = 3.
float CeilFast(float v) { return static_cast<float>(32768 - static_cast<int32_t>(32768.0f - v)); }

// Sine and cosine of the negated angle, which turn a world offset back into the frame: local x is
// dy * s + dx * c, local y is dy * c - dx * s. At 90 degrees s is -1 and c about 0, so a pixel 5
// above the position (dy = -5) lands 5 to the right of the origin.
struct Rot {
    float s, c;
    explicit Rot(float angle)
    {
        const float phi = -angle * kPi / 180.0f;
        s = sinf(phi);
        c = cosf(phi);
    }
};

// A frame cell from a mapped coordinate, truncated; one no int holds (or no number), whose
// conversion to an int would be undefined, is -1, off every frame.
int32_t Cell(float v) { return v > -2147483648.0f && v < 2147483648.0f ? static_cast<int32_t>(v) : -1; }

// Must come before MaskBitSet, which indexes the mask bytes without any range check.
bool Inside(const CSprite* sp, int32_t lx, int32_t ly) { return lx >= 0 && ly >= 0 && lx < sp->width && ly < sp->height; }

// The tolerance is applied in double and the limits then narrowed to float, so the comparison with
// the float scale is inclusive of both rounded limits. A mirrored scale of -1 is not a unit scale.
bool UnitScale(float s, double eps)
{
    const float lo = static_cast<float>(1.0 - eps), hi = static_cast<float>(1.0 + eps);
    return s >= lo && s <= hi;
}
// Compares the raw angle without wrapping it, so 360 counts as rotated and takes the slower path
// with the same geometry.
bool Rotated(float a, double eps) { return a < -eps || a > eps; }

}  // namespace

// Walks the overlap of the two boxes pixel by pixel and returns at the first one solid in both
// frames. One of three loops is chosen by the transforms: integer offsets for unit scales,
// reciprocals for scaled sprites, and the full inverse rotation once either sprite is turned.
bool CSprite::CollisionSprite(int32_t f1, const float b1[4], float x1, float y1, float xs1, float ys1, float a1, const CSprite* o, int32_t f2,
                              const float b2[4], float x2, float y2, float xs2, float ys2, float a2) const
{
    ProfilerMarkerScope marker(PROFILER_PRECISE_COLLISION);
    // A zero scale has to leave here, since the reciprocals below would be infinite.
    if (!o || frameCount <= 0 || o->frameCount <= 0 || xs1 == 0 || ys1 == 0 || xs2 == 0 || ys2 == 0) return false;
    const uint8_t* m1 = GetMask(f1);
    const uint8_t* m2 = o->GetMask(f2);
    // The casts cut toward zero and the loops include both ends: an overlap from 3.7 to 9.2 scans
    // columns 3 to 9. Once the start passes the end the loops do not run.
    const int32_t cl = static_cast<int32_t>(std::max(b1[0], b2[0])), cr = static_cast<int32_t>(std::min(b1[2], b2[2]));
    const int32_t rt = static_cast<int32_t>(std::max(b1[1], b2[1])), rb = static_cast<int32_t>(std::min(b1[3], b2[3]));
    const double eps = g_MathEpsilon;
    const bool unit = UnitScale(xs1, eps) && UnitScale(ys1, eps) && UnitScale(xs2, eps) && UnitScale(ys2, eps);
    const bool rotated = Rotated(a1, eps) || Rotated(a2, eps);
    if (unit && !rotated) {
        // Positions are rounded once, so the whole scan stays in integers. With the position at
        // 9.8 (rounded to 10) and an origin of 4, world column 12 reads frame column 12 + 4 - 10 =
        // 6.
        const int32_t X1 = Real_ToInt32(std::nearbyint(x1)), Y1 = Real_ToInt32(std::nearbyint(y1));
        const int32_t X2 = Real_ToInt32(std::nearbyint(x2)), Y2 = Real_ToInt32(std::nearbyint(y2));
        for (int32_t x = cl; x <= cr; ++x)
            for (int32_t y = rt; y <= rb; ++y) {
                const int32_t lx1 = x + xOrigin - X1, ly1 = y + yOrigin - Y1;
                if (!Inside(this, lx1, ly1) || !MaskBitSet(lx1, ly1, m1)) continue;
                const int32_t lx2 = x + o->xOrigin - X2, ly2 = y + o->yOrigin - Y2;
                if (Inside(o, lx2, ly2) && o->MaskBitSet(lx2, ly2, m2)) return true;
            }
        return false;
    }
    // Dividing by the scale becomes one multiplication per pixel. The reciprocals also carry the
    // scale's sign into Adj.
    const float i1 = 1.0f / xs1, j1 = 1.0f / ys1, i2 = 1.0f / xs2, j2 = 1.0f / ys2;
    if (!rotated) {
        for (int32_t x = cl; x <= cr; ++x)
            for (int32_t y = rt; y <= rb; ++y) {
                // Cell truncates, so local values between -1 and 0 also read column 0. At scale 2,
                // position 10 and origin 0, world column 13 gives 1.5 and reads column 1, while
                // column 9 gives -0.5 and reads column 0.
                const int32_t lx1 = Cell((x - Adj(i1, x1)) * i1 + xOrigin);
                const int32_t ly1 = Cell((y - Adj(j1, y1)) * j1 + yOrigin);
                if (!Inside(this, lx1, ly1) || !MaskBitSet(lx1, ly1, m1)) continue;
                const int32_t lx2 = Cell((x - Adj(i2, x2)) * i2 + o->xOrigin);
                const int32_t ly2 = Cell((y - Adj(j2, y2)) * j2 + o->yOrigin);
                if (Inside(o, lx2, ly2) && o->MaskBitSet(lx2, ly2, m2)) return true;
            }
        return false;
    }
    const Rot r1(a1), r2(a2);
    for (int32_t x = cl; x <= cr; ++x)
        for (int32_t y = rt; y <= rb; ++y) {
            float dx = x - Adj(i1, x1), dy = y - Adj(j1, y1);
            const float lx1 = (dy * r1.s + dx * r1.c) * i1 + xOrigin;
            // The range is tested on the float before the cast, so a local -0.5 is rejected here
            // instead of being truncated to column 0 as in the unrotated loop. It also saves the
            // local y for pixels already outside.
            if (lx1 < 0 || lx1 >= width) continue;
            const float ly1 = (dy * r1.c - dx * r1.s) * j1 + yOrigin;
            if (ly1 < 0 || ly1 >= height) continue;
            if (!MaskBitSet(static_cast<int32_t>(lx1), static_cast<int32_t>(ly1), m1)) continue;
            dx = x - Adj(i2, x2);
            dy = y - Adj(j2, y2);
            const float lx2 = (dy * r2.s + dx * r2.c) * i2 + o->xOrigin;
            if (lx2 < 0 || lx2 >= o->width) continue;
            const float ly2 = (dy * r2.c - dx * r2.s) * j2 + o->yOrigin;
            if (ly2 < 0 || ly2 >= o->height) continue;
            if (o->MaskBitSet(static_cast<int32_t>(lx2), static_cast<int32_t>(ly2), m2)) return true;
        }
    return false;
}

// Unlike CollisionSprite, samples at pixel centres and holds each local point to the sprite's own
// box as well as its mask. A sprite without a mask can therefore collide as its box, turned with
// the sprite when it is rotated.
bool CSprite::CollisionSpriteClipped(int32_t f1, const float b1[4], float x1, float y1, float xs1, float ys1, float a1, const CSprite* o,
                                     int32_t f2, const float b2[4], float x2, float y2, float xs2, float ys2, float a2) const
{
    ProfilerMarkerScope marker(PROFILER_PRECISE_COLLISION);
    if (!o || xs1 == 0 || ys1 == 0 || xs2 == 0 || ys2 == 0) return false;
    const uint8_t* m1 = GetMask(f1);
    const uint8_t* m2 = o->GetMask(f2);
    // Local test areas [l, r) x [t, b) of each sprite.
    auto area = [](const CSprite* s, float out[4]) {
        // The box fields are inclusive, so one is added to right and bottom to get a half-open
        // area: a box of 2 to 5 becomes [2, 6) and covers four columns.
        out[0] = s->bboxLeft;
        out[1] = s->bboxTop;
        out[2] = s->bboxRight + 1;
        out[3] = s->bboxBottom + 1;
        // Precise sprites are cut to the frame because mask bits exist only there. Other kinds
        // keep a box that reaches past the frame.
        if (s->collisionKind == 1) {
            out[0] = std::max(out[0], 0.0f);
            out[1] = std::max(out[1], 0.0f);
            out[2] = std::min(out[2], static_cast<float>(s->width));
            out[3] = std::min(out[3], static_cast<float>(s->height));
        }
    };
    float A1[4], A2[4];
    area(this, A1);
    area(o, A2);
    auto inX = [](const float A[4], float v) { return v >= A[0] && v < A[2]; };
    auto inY = [](const float A[4], float v) { return v >= A[1] && v < A[3]; };
    // The start is the centre of the first touched pixel and the end is exclusive. An overlap from
    // 2.25 to 5.25 samples 2.5, 3.5, 4.5 and 5.5, stopping before 6.
    const float xStart = FloorFast(std::max(b1[0], b2[0])) + 0.5f, xEnd = CeilFast(std::min(b1[2], b2[2]));
    const float yStart = FloorFast(std::max(b1[1], b2[1])) + 0.5f, yEnd = CeilFast(std::min(b1[3], b2[3]));
    const double eps = g_MathEpsilon;
    const bool rot1 = Rotated(a1, eps), rot2 = Rotated(a2, eps);
    const float i1 = 1.0f / xs1, j1 = 1.0f / ys1, i2 = 1.0f / xs2, j2 = 1.0f / ys2;
    if (!rot1 && !rot2) {
        float lx1 = (xStart - x1) * i1 + xOrigin, lx2 = (xStart - x2) * i2 + o->xOrigin;
        // Without rotation local x depends on the column alone, so it is stepped by the reciprocal
        // scale rather than recomputed. The steps sit in the loop header so that a skipped column
        // still advances both values.
        for (float x = xStart; x < xEnd; x += 1.0f, lx1 += i1, lx2 += i2) {
            if (!inX(A1, lx1) || !inX(A2, lx2)) continue;
            for (float y = yStart; y < yEnd; y += 1.0f) {
                // A null mask skips the row test too. When both masks are null, the first sampled
                // row of the first column inside both areas is already a hit.
                if (m1) {
                    const float ly1 = (y - y1) * j1 + yOrigin;
                    if (!inY(A1, ly1) || !MaskBitSet(static_cast<int32_t>(lx1), static_cast<int32_t>(ly1), m1)) continue;
                }
                if (m2) {
                    const float ly2 = (y - y2) * j2 + o->yOrigin;
                    if (!inY(A2, ly2) || !o->MaskBitSet(static_cast<int32_t>(lx2), static_cast<int32_t>(ly2), m2)) continue;
                }
                return true;
            }
        }
        return false;
    }
    const Rot r1(a1), r2(a2);
    // Gathers one sprite's values so that a single loop can test both. The pointers are borrowed
    // from this call's locals and arguments, so a Side must not outlive it.
    struct Side {
        const CSprite* s;
        const uint8_t* m;
        const float* A;
        float x, y, ix, jy;
        bool rot;
        Rot r;
    };
    const Side sides[2] = {{this, m1, A1, x1, y1, i1, j1, rot1, r1}, {o, m2, A2, x2, y2, i2, j2, rot2, r2}};
    for (float x = xStart; x < xEnd; x += 1.0f) {
        float lxUnrot[2];
        bool skip = false;
        for (int k = 0; k < 2; ++k) {
            // Computed for both sides, but final only for an unrotated one; there a column outside
            // the area rules out every row at once. A rotated side replaces it per pixel below.
            lxUnrot[k] = (x - sides[k].x) * sides[k].ix + sides[k].s->xOrigin;
            if (!sides[k].rot && !inX(sides[k].A, lxUnrot[k])) skip = true;
        }
        if (skip) continue;
        for (float y = yStart; y < yEnd; y += 1.0f) {
            bool pass = true;
            for (int k = 0; k < 2 && pass; ++k) {
                const Side& sd = sides[k];
                float dy = y - sd.y, lx = lxUnrot[k];
                if (sd.rot) {
                    const float dx = x - sd.x;
                    lx = (dy * sd.r.s + dx * sd.r.c) * sd.ix + sd.s->xOrigin;
                    if (!inX(sd.A, lx)) {
                        pass = false;
                        break;
                    }
                    // dy is overwritten only after local x has used the unturned value; swapping
                    // the two steps would corrupt local x.
                    dy = dy * sd.r.c - dx * sd.r.s;
                }
                const float ly = dy * sd.jy + sd.s->yOrigin;
                // Here the row range also applies to a side without a mask, which the unrotated
                // loop above does not test.
                if (!inY(sd.A, ly)) pass = false;
                else if (sd.m && !sd.s->MaskBitSet(static_cast<int32_t>(lx), static_cast<int32_t>(ly), sd.m)) pass = false;
            }
            if (pass) return true;
        }
    }
    return false;
}

bool CSprite::CollisionPoint(int32_t frame, int32_t x, int32_t y, float xs, float ys, float angle, int32_t px, int32_t py) const
{
    if (frameCount <= 0) return false;
    // Subtracting half from the position measures from the pixel's centre: with x = 10 and px = 10
    // the offset is 0.5. Mirroring then needs no Adj, as px = 9 at scale -1 gives -0.5 / -1 = 0.5,
    // column 0.
    float h = static_cast<float>(px) - (static_cast<float>(x) - 0.5f), v = static_cast<float>(py) - (static_cast<float>(y) - 0.5f);
    if (std::fabs(angle) < 0.0001f) {
        v = v / ys;
    } else {
        const Rot r(angle);
        // Kept in a temporary because the next line still needs the unturned v. Only v is divided
        // by its scale here; h is divided later, for both branches.
        const float v2 = (v * r.c - h * r.s) / ys;
        h = v * r.s + h * r.c;
        v = v2;
    }
    // Flooring first sends -0.5 to -1, off the frame, where truncation alone would give column 0.
    // A zero scale yields an infinity or no number, which Cell turns into -1, so the point misses.
    const int32_t lx = Cell(std::floor(h / xs + xOrigin)), ly = Cell(std::floor(yOrigin + v));
    if (!Inside(this, lx, ly)) return false;
    return MaskBitSet(lx, ly, GetMask(frame));
}

// Returns at the first solid pixel in the overlap of box and rect. The rectangle must be ordered,
// left to right and top to bottom, or the loops do not run.
bool CSprite::CollisionRectangle(int32_t frame, const float box[4], int32_t x, int32_t y, float xs, float ys, float angle,
                                 const float rect[4]) const
{
    const uint8_t* m = GetMask(frame);
    // Without a mask the answer is true with no scan at all, whatever the rectangle, and this is
    // decided before the frame count is looked at.
    if (!m) return true;
    if (frameCount <= 0) return false;
    const int32_t c0 = static_cast<int32_t>(std::max(box[0], rect[0])), c1 = static_cast<int32_t>(std::min(box[2], rect[2]));
    const int32_t r0 = static_cast<int32_t>(std::max(box[1], rect[1])), r1 = static_cast<int32_t>(std::min(box[3], rect[3]));
    const float tx = x - 0.5f, ty = y - 0.5f;
    const bool plain = xs == 1.0f && ys == 1.0f && std::fabs(angle) < 0.0001f;
    const Rot r(angle);
    for (int32_t col = c0; col <= c1; ++col)
        for (int32_t row = r0; row <= r1; ++row) {
            int32_t lx, ly;
            if (plain) {
                // There is no floor on this path, so the pixel just left of or above the frame
                // gives -0.5 and reads column or row 0.
                lx = Cell(col - tx + xOrigin);
                ly = Cell(row - ty + yOrigin);
            } else {
                const float dx = col - tx, dy = row - ty;
                lx = Cell(std::floor((dy * r.s + dx * r.c) / xs + xOrigin));
                ly = Cell(std::floor((dy * r.c - dx * r.s) / ys + yOrigin));
            }
            if (Inside(this, lx, ly) && MaskBitSet(lx, ly, m)) return true;
        }
    return false;
}

bool CSprite::CollisionEllipse(int32_t frame, const float box[4], int32_t x, int32_t y, float xs, float ys, float angle, const float rect[4]) const
{
    const uint8_t* m = GetMask(frame);
    if (!m) return true;
    if (frameCount <= 0) return false;
    const float cx = (rect[0] + rect[2]) / 2, cy = (rect[1] + rect[3]) / 2;
    const float rx = (rect[2] - rect[0]) / 2, ry = (rect[3] - rect[1]) / 2;
    const int32_t c0 = static_cast<int32_t>(std::max(box[0], rect[0])), c1 = static_cast<int32_t>(std::min(box[2], rect[2]));
    const int32_t r0 = static_cast<int32_t>(std::max(box[1], rect[1])), r1 = static_cast<int32_t>(std::min(box[3], rect[3]));
    const bool plain = xs == 1.0f && ys == 1.0f && std::fabs(angle) < 0.0001f;
    const float tx = x - 0.5f, ty = y - 0.5f;
    const Rot r(angle);
    for (int32_t col = c0; col <= c1; ++col)
        for (int32_t row = r0; row <= r1; ++row) {
            // Offsets are measured in radii, so the ellipse becomes a unit circle. For a rectangle
            // of 0 to 10 each way, pixel (1, 1) gives 0.64 + 0.64 = 1.28 and is skipped, and (2,
            // 2) gives 0.72 and is kept. With zero width the column on the centre gives 0 / 0,
            // which fails the comparison, so its pixels are still tested.
            const float ex = (col - cx) / rx, ey = (row - cy) / ry;
            if (ex * ex + ey * ey > 1.0f) continue;
            int32_t lx, ly;
            if (plain) {
                // Plain integer offsets, so the pixel left of the frame is -1 and misses, unlike
                // the truncated half-pixel form in CollisionRectangle.
                lx = col + xOrigin - x;
                ly = row + yOrigin - y;
            } else {
                const float dx = col - tx, dy = row - ty;
                lx = Cell(std::floor((dy * r.s + dx * r.c) / xs + xOrigin));
                ly = Cell(std::floor((dy * r.c - dx * r.s) / ys + yOrigin));
            }
            if (Inside(this, lx, ly) && MaskBitSet(lx, ly, m)) return true;
        }
    return false;
}

// Needs lx1 <= lx2, which TestLine arranges; the y values may come in either order. The line is
// sampled once per step along its longer axis.
bool CSprite::CollisionLine(int32_t frame, const float box[4], int32_t x, int32_t y, float xs, float ys, float angle, int32_t lx1,
                            int32_t ly1, int32_t lx2, int32_t ly2) const
{
    const uint8_t* m = GetMask(frame);
    if (!m) return true;
    if (frameCount <= 0) return false;
    // Level and upright lines, and single points, become a rectangle one pixel thick. This also
    // keeps the divisors of both interpolations below from being zero.
    if (lx1 == lx2 || ly1 == ly2) {
        const float rect[4] = {static_cast<float>(lx1), static_cast<float>(std::min(ly1, ly2)), static_cast<float>(lx2),
                               static_cast<float>(std::max(ly1, ly2))};
        return CollisionRectangle(frame, box, x, y, xs, ys, angle, rect);
    }
    const float tx = x - 0.5f, ty = y - 0.5f;
    const Rot r(angle);
    auto hit = [&](float wx, float wy) {
        const float dx = wx - tx, dy = wy - ty;
        const int32_t px = Cell(std::floor((dy * r.s + dx * r.c) / xs + xOrigin));
        const int32_t py = Cell(std::floor((dy * r.c - dx * r.s) / ys + yOrigin));
        return Inside(this, px, py) && MaskBitSet(px, py, m);
    };
    // Stepping along the longer axis moves the other coordinate by at most one pixel a step, so
    // the line has no gaps. Exact diagonals take the column branch.
    if (std::abs(lx2 - lx1) < std::abs(ly2 - ly1)) {
        const int32_t loY = std::min(ly1, ly2), hiY = std::max(ly1, ly2);
        // Each x is paired with its own end after the y values are sorted. For (2, 9) to (5, 1),
        // xAtLo is 5 and xAtHi is 2, so row 5 samples x = 5 + 4 * -3 / 8 = 3.5.
        const float xAtLo = static_cast<float>(ly1 < ly2 ? lx1 : lx2), xAtHi = static_cast<float>(ly1 < ly2 ? lx2 : lx1);
        // The box limits only the axis being stepped; the other coordinate is left to the Inside
        // check in hit.
        const int32_t from = static_cast<int32_t>(std::max(box[1], static_cast<float>(loY)));
        const int32_t to = static_cast<int32_t>(std::min(box[3], static_cast<float>(hiY)));
        for (int32_t row = from; row <= to; ++row) {
            const float lx = xAtLo + (row - loY) * (xAtHi - xAtLo) / static_cast<float>(hiY - loY);
            if (hit(lx, static_cast<float>(row))) return true;
        }
    } else {
        const float yAtLo = static_cast<float>(ly1), yAtHi = static_cast<float>(ly2);  // lx1 <= lx2
        const int32_t from = static_cast<int32_t>(std::max(box[0], static_cast<float>(lx1)));
        const int32_t to = static_cast<int32_t>(std::min(box[2], static_cast<float>(lx2)));
        for (int32_t col = from; col <= to; ++col) {
            // From (0, 0) to (8, 4), column 6 samples y = 6 * 4 / 8 = 3. Starting at a column cut
            // by the box does not shift the line, since the offset is taken from lx1.
            const float ly = yAtLo + (col - lx1) * (yAtHi - yAtLo) / static_cast<float>(lx2 - lx1);
            if (hit(static_cast<float>(col), ly)) return true;
        }
    }
    return false;
}

// ---- the collision layer's pixel tests ------------------------------------------------------

namespace {

// The result may be null, and each test below answers false in that case before using it.
const CSprite* MaskSprite(const CollisionShape& s) { return Sprite_Get(s.maskSprite); }
// The fractional image index is truncated, so 2.9 is frame 2. Scannable leaves this field out
// because Cell already handles values that no int holds.
int32_t FrameOf(const CollisionShape& s) { return Cell(s.imageIndex); }
int32_t RoundI(float v) { return Real_ToInt32(std::nearbyint(v)); }

// Scans stay within the range a float still steps through one pixel at a time.
constexpr float kScanLimit = 16777216.0f;
// From 16777216 (2 to the 24th) a float plus 1.0f can round back to itself, which would keep the
// clipped scan's float loops from ever ending.
float ScanClamp(float v) { return v < -kScanLimit ? -kScanLimit : v > kScanLimit ? kScanLimit : v; }

// A shape with a part that is no number, or placed where no scan reaches, collides with nothing.
bool Scannable(const CollisionShape& s)
{
    for (float v : {s.left, s.top, s.right, s.bottom, s.xscale, s.yscale, s.angle})
        if (!std::isfinite(v)) return false;
    // The <= comparison fails for infinities and for values that are no number, which is why x and
    // y are missing from the list above.
    return std::fabs(s.x) <= kScanLimit && std::fabs(s.y) <= kScanLimit;
}

// The shape's box cut to the world pixels its frame can cover: the frame (with a box kind's test
// area, which the clipped test reads past the frame) mapped through position, scale and rotation,
// with slack each way for the scans' rounding. False for a shape no scan can take.
bool ScanBox(const CSprite* sp, const CollisionShape& s, float out[4])
{
    if (!Scannable(s)) return false;
    // A frame cell one past each edge: the truncating scan takes a local -0.5 to column 0.
    double l0 = -1, t0 = -1, r0 = sp->width + 1.0, b0 = sp->height + 1.0;
    if (sp->collisionKind != 1) {
        l0 = std::min<double>(l0, sp->bboxLeft - 1.0);
        t0 = std::min<double>(t0, sp->bboxTop - 1.0);
        // Two past an inclusive edge: one turns it into an exclusive edge, the other is the same
        // spare cell the frame gets.
        r0 = std::max<double>(r0, sp->bboxRight + 2.0);
        b0 = std::max<double>(b0, sp->bboxBottom + 2.0);
    }
    const double xs = s.xscale, ys = s.yscale;
    // Edges are taken relative to the origin because scaling and rotation pivot there. A negative
    // scale swaps their order, hence the min and max below.
    const double u[2] = {(l0 - sp->xOrigin) * xs, (r0 - sp->xOrigin) * xs};
    const double v[2] = {(t0 - sp->yOrigin) * ys, (b0 - sp->yOrigin) * ys};
    double e[4];
    if (s.angle == 0.0f) {
        e[0] = std::min(u[0], u[1]);
        e[2] = std::max(u[0], u[1]);
        e[1] = std::min(v[0], v[1]);
        e[3] = std::max(v[0], v[1]);
    } else {
        // The distance to the farthest scaled corner bounds the sprite at any angle. Corners at
        // (±3, ±4) give r = 5, a square from -5 to 5 around the position. Any non-zero angle comes
        // here, however small, and the square encloses the unrotated box too.
        double r = 0;
        for (double a : u)
            for (double b : v) r = std::max(r, std::sqrt(a * a + b * b));
        e[0] = e[1] = -r;
        e[2] = e[3] = r;
    }
    constexpr double kSlack = 2.0;
    const double lo[2] = {s.x + e[0] - kSlack, s.y + e[1] - kSlack}, hi[2] = {s.x + e[2] + kSlack, s.y + e[3] + kSlack};
    // The low edges take the larger value and the high edges the smaller, giving the intersection;
    // disjoint boxes come out with low above high and scan nothing. The clamp to 1e30 comes before
    // the cast because a double outside float's range has no defined conversion.
    auto cut = [](double w, float b, bool low) {
        const double c = low ? std::max<double>(b, w) : std::min<double>(b, w);
        return ScanClamp(static_cast<float>(std::clamp(c, -1e30, 1e30)));
    };
    out[0] = cut(lo[0], s.left, true);
    out[1] = cut(lo[1], s.top, true);
    out[2] = cut(hi[0], s.right, false);
    out[3] = cut(hi[1], s.bottom, false);
    return true;
}

// Reads a single pixel, so it needs no scan box and checks Scannable directly.
bool TestPoint(const CollisionShape& s, int px, int py)
{
    const CSprite* sp = MaskSprite(s);
    if (!sp || !Scannable(s)) return false;
    return sp->CollisionPoint(FrameOf(s), RoundI(s.x), RoundI(s.y), s.xscale, s.yscale, s.angle, px, py);
}
bool TestRectangle(const CollisionShape& s, float x1, float y1, float x2, float y2)
{
    const CSprite* sp = MaskSprite(s);
    float box[4];
    if (!sp || !ScanBox(sp, s, box)) return false;
    // Sorted because CollisionRectangle expects ordered edges, and clamped so that its casts to
    // int stay in range.
    const float rect[4] = {ScanClamp(std::min(x1, x2)), ScanClamp(std::min(y1, y2)), ScanClamp(std::max(x1, x2)), ScanClamp(std::max(y1, y2))};
    return sp->CollisionRectangle(FrameOf(s), box, RoundI(s.x), RoundI(s.y), s.xscale, s.yscale, s.angle, rect);
}
bool TestEllipse(const CollisionShape& s, int x1, int y1, int x2, int y2)
{
    const CSprite* sp = MaskSprite(s);
    float box[4];
    if (!sp || !ScanBox(sp, s, box)) return false;
    const float rect[4] = {static_cast<float>(std::min(x1, x2)), static_cast<float>(std::min(y1, y2)), static_cast<float>(std::max(x1, x2)),
                           static_cast<float>(std::max(y1, y2))};
    return sp->CollisionEllipse(FrameOf(s), box, RoundI(s.x), RoundI(s.y), s.xscale, s.yscale, s.angle, rect);
}
bool TestLine(const CollisionShape& s, int x1, int y1, int x2, int y2)
{
    const CSprite* sp = MaskSprite(s);
    float box[4];
    if (!sp || !ScanBox(sp, s, box)) return false;
    // Both coordinates are swapped together so the line itself is unchanged; CollisionLine relies
    // on x1 not exceeding x2.
    if (x1 > x2) {
        std::swap(x1, x2);
        std::swap(y1, y2);
    }
    return sp->CollisionLine(FrameOf(s), box, RoundI(s.x), RoundI(s.y), s.xscale, s.yscale, s.angle, x1, y1, x2, y2);
}
// Positions go on unrounded, unlike in the other tests, because only the unit-scale path of
// CollisionSprite wants whole pixels and it rounds for itself.
bool TestSprites(const CollisionShape& a, const CollisionShape& b, bool clipped)
{
    const CSprite* sa = MaskSprite(a);
    const CSprite* sb = MaskSprite(b);
    if (!sa || !sb) return false;
    float ba[4], bb[4];
    if (!ScanBox(sa, a, ba) || !ScanBox(sb, b, bb)) return false;
    if (clipped) {
        // Unrotated, the clipped scan takes a side without a mask as solid down the whole box:
        // that box keeps its rows.
        const CollisionShape* shapes[2] = {&a, &b};
        float* boxes[2] = {ba, bb};
        for (int k = 0; k < 2; ++k)
            if (!MaskSprite(*shapes[k])->GetMask(FrameOf(*shapes[k]))) {
                // Only top and bottom are restored, since columns are tested against the area even
                // without a mask. These values bypass ScanBox's cut, so they are clamped again
                // here.
                boxes[k][1] = ScanClamp(shapes[k]->top);
                boxes[k][3] = ScanClamp(shapes[k]->bottom);
            }
    }
    return clipped ? sa->CollisionSpriteClipped(FrameOf(a), ba, a.x, a.y, a.xscale, a.yscale, a.angle, sb, FrameOf(b), bb, b.x, b.y, b.xscale,
                                                b.yscale, b.angle)
                   : sa->CollisionSprite(FrameOf(a), ba, a.x, a.y, a.xscale, a.yscale, a.angle, sb, FrameOf(b), bb, b.x, b.y, b.xscale,
                                         b.yscale, b.angle);
}

// Filled by position, so the order must follow the members of CollisionMaskTests.
const CollisionMaskTests kMaskTests = {TestPoint, TestRectangle, TestEllipse, TestLine, TestSprites};

}  // namespace

// Hands over the table's address; the table has static storage, so the pointer stays valid after
// this returns.
void Sprite_InstallMaskTests() { Collision_SetMaskTests(&kMaskTests); }
