// Instance collision tests (box, rotated box, pixel masks).
#include "Files/Object/Object_Collision.h"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstdint>

namespace {

// Decides whether a collision shape meets a point, rectangle, ellipse, line or other shape. The
// tests go from cheap to costly: the upright bounds first, then separating axes on the turned box,
// then a pixel test from the shape's own table or from g_maskTests; where no pixel test applies,
// the box result stands. g_maskTests and g_legacy are shared by the tests and read at each call,
// so changing either affects later results.
const CollisionMaskTests* g_maskTests = nullptr;
bool g_legacy = false;

constexpr float EDGE_SMALL = -0.00001f;  // point, ellipse and line tests without the legacy option

// Added to the right and bottom bounds only. With right = 10, x = 10.5 passes under the legacy
// option (limit 11) and fails without it.
float EdgeThin() { return g_legacy ? 1.0f : EDGE_SMALL; }
float EdgeBox() { return g_legacy ? 1.0f : 0.0f; }

struct Axis {
    float x, y;
};

// Unit normal of the edge a-b.
Axis Normal(const OrientedBox::Corner& a, const OrientedBox::Corner& b) {
    float dx = b.x - a.x, dy = b.y - a.y;
    float len = std::sqrt(dx * dx + dy * dy);
    // Coinciding points have no direction, and the zero axis stands for that. For (0, 0) to (3, 4)
    // the length is 5 and the normal (-0.8, 0.6).
    if (len == 0.0f) {
        return Axis{0.0f, 0.0f};
    }
    return Axis{-dy / len, dx / len};
}

void Project(const OrientedBox::Corner* pts, int n, Axis axis, float& lo, float& hi) {
    lo = hi = pts[0].x * axis.x + pts[0].y * axis.y;
    for (int i = 1; i < n; ++i) {
        float p = pts[i].x * axis.x + pts[i].y * axis.y;
        lo = std::min(lo, p);
        hi = std::max(hi, p);
    }
}

// Separated on this axis: one interval ends at or before the other begins.
bool Separated(const OrientedBox::Corner* a, int na, const OrientedBox::Corner* b, int nb, Axis axis) {
    // On a zero axis both ranges would be 0 to 0 and the test below would call them separated.
    if (axis.x == 0.0f && axis.y == 0.0f) {
        return false;
    }
    float alo, ahi, blo, bhi;
    Project(a, na, axis, alo, ahi);
    Project(b, nb, axis, blo, bhi);
    return ahi <= blo || bhi <= alo;
}

bool PixelPoint(const CollisionShape& s, float px, float py) {
    if (!g_maskTests || !g_maskTests->point) {
        return true;
    }
    return g_maskTests->point(s, Collision_Round(px), Collision_Round(py));
}

// The mask is scanned from the rectangle's own edges; only the legacy option takes them to whole
// pixels first.
bool PixelRect(const CollisionShape& s, float x1, float y1, float x2, float y2) {
    // The shape's own table goes before the shared one and must supply rectangle. With neither,
    // the box result stands.
    if (!s.ownTests && (!g_maskTests || !g_maskTests->rectangle)) {
        return true;
    }
    if (g_legacy) {
        x1 = (float)Collision_Round(x1);
        y1 = (float)Collision_Round(y1);
        x2 = (float)Collision_Round(x2);
        y2 = (float)Collision_Round(y2);
    }
    return s.ownTests ? s.ownTests->rectangle(s, x1, y1, x2, y2) : g_maskTests->rectangle(s, x1, y1, x2, y2);
}

bool SnappedOverlap(float alo, float ahi, float blo, float bhi) {
    // Compares the ends of the shared stretch in whole pixels: 0..10 and 9.6..20 share 9.6 to 10,
    // both snap to 10, so there is no overlap. Ranges that lie apart can pass (0..2 and 5..8 give
    // 5 and 2), so callers must rule those out first.
    return Collision_Snap(std::max(alo, blo)) != Collision_Snap(std::min(ahi, bhi));
}

}  // namespace

// Keeps the pointer and makes no copy, so the table must live while it is set. Null turns the
// shared pixel tests off.
void Collision_SetMaskTests(const CollisionMaskTests* tests) { g_maskTests = tests; }
void Collision_SetLegacy(bool legacy) { g_legacy = legacy; }
bool Collision_GetLegacy() { return g_legacy; }

int Collision_Round(double v) {
    // As the processor converts: a value that is no number or rounds past the int range gives
    // the integer indefinite, the range's low end.
    const double r = std::nearbyint(v);
    // The range check is negated so that NaN, which fails each comparison, also ends here; the
    // cast below is undefined for such values. In the default rounding mode 2.5 gives 2, the even
    // neighbour.
    if (!(r >= -2147483648.0 && r <= 2147483647.0)) {
        return INT32_MIN;
    }
    return (int)r;
}

// Halves go up, unlike in Collision_Round: 2.5 gives 3 and -2.5 gives -2.
double Collision_Snap(double v) { return std::floor(v + 0.5); }

// ---- rotated boxes ------------------------------------------------------------------------

OrientedBox OrientedBox::FromRect(float xlo, float ylo, float xhi, float yhi) {
    OrientedBox b;
    // The corners go round the box, so 0-1 and 1-2 are adjacent edges. Opposite edges are
    // parallel, which is why the tests below need the normals of just these two.
    b.corner[0] = {xlo, ylo};
    b.corner[1] = {xhi, ylo};
    b.corner[2] = {xhi, yhi};
    b.corner[3] = {xlo, yhi};
    return b;
}

bool OrientedBox::OverlapsBox(const OrientedBox& o) const {
    Axis axes[4] = {Normal(corner[0], corner[1]), Normal(corner[1], corner[2]),
                    Normal(o.corner[0], o.corner[1]), Normal(o.corner[1], o.corner[2])};
    for (const Axis& a : axes) {
        if (Separated(corner, 4, o.corner, 4, a)) {
            return false;
        }
    }
    return true;
}

bool OrientedBox::OverlapsSegment(float x1, float y1, float x2, float y2) const {
    Corner seg[2] = {{x1, y1}, {x2, y2}};
    // The segment adds its own normal. With equal ends that axis is zero and skipped, which leaves
    // a test of a point against the box.
    Axis axes[3] = {Normal(corner[0], corner[1]), Normal(corner[1], corner[2]), Normal(seg[0], seg[1])};
    for (const Axis& a : axes) {
        if (Separated(corner, 4, seg, 2, a)) {
            return false;
        }
    }
    return true;
}

bool OrientedBox::OverlapsEllipse(float cx, float cy, float rx, float ry) const {
    rx = std::fabs(rx);
    ry = std::fabs(ry);
    // Scaling x by k turns the ellipse into a circle of radius ry: for rx = 20 and ry = 10, k is
    // 0.5. rx must not be zero; Collision_Ellipse sends flat ellipses to the rectangle test first.
    float k = ry / rx;
    Corner scaled[4];
    for (int i = 0; i < 4; ++i) {
        scaled[i] = {corner[i].x * k, corner[i].y};
    }
    Corner centre{cx * k, cy};
    Axis axes[2] = {Normal(scaled[0], scaled[1]), Normal(scaled[1], scaled[2])};
    for (const Axis& a : axes) {
        if (a.x == 0.0f && a.y == 0.0f) {
            continue;
        }
        float lo, hi;
        Project(scaled, 4, a, lo, hi);
        float p = centre.x * a.x + centre.y * a.y;
        if (!(p + ry > lo && p - ry < hi)) {
            return false;
        }
    }
    return true;
}

bool OrientedBox::ContainsPoint(float px, float py) const {
    Axis axes[2] = {Normal(corner[0], corner[1]), Normal(corner[1], corner[2])};
    for (const Axis& a : axes) {
        float lo, hi;
        Project(corner, 4, a, lo, hi);
        float p = px * a.x + py * a.y;
        // Strict on both sides, so a point on an edge is outside, as is any point when an edge has
        // no length (lo and hi are then both 0).
        if (!(p > lo && p < hi)) {
            return false;
        }
    }
    return true;
}

OrientedBox Collision_GetOrientedBox(const CollisionShape& s) {
    // The angle is in degrees and negated because y grows downwards: at 90 the offset (10, 0)
    // lands 10 above (X0, Y0).
    double a = -(double)s.angle * M_PI / 180.0;
    float c = (float)std::cos(a), sn = (float)std::sin(a);
    float X0 = s.x - 0.5f, Y0 = s.y - 0.5f;
    auto map = [&](float u, float v) { return OrientedBox::Corner{X0 + c * u - sn * v, Y0 + c * v + sn * u}; };
    OrientedBox b;
    b.corner[0] = map(s.offLeft, s.offTop);
    b.corner[1] = map(s.offRight, s.offTop);
    b.corner[2] = map(s.offRight, s.offBottom);
    b.corner[3] = map(s.offLeft, s.offBottom);
    return b;
}

// ---- tests ----------------------------------------------------------------------------------

bool Collision_Point(const CollisionShape& s, float px, float py, bool precise) {
    if (s.gone || !s.HasMask()) {
        return false;
    }
    float e = EdgeThin();
    if (px >= s.right + e || px < s.left || py >= s.bottom + e || py < s.top) {
        return false;
    }
    if (s.maskKind == COLLISION_KIND_ROTATED && !Collision_GetOrientedBox(s).ContainsPoint(px, py)) {
        return false;
    }
    // Goes by maskKind, while the rectangle, ellipse and line tests go by preciseMask.
    if (!precise || s.maskKind != COLLISION_KIND_PRECISE) {
        return true;
    }
    if (s.ownTests) {
        return s.ownTests->point(s, px, py);
    }
    return PixelPoint(s, px, py);
}

bool Collision_Rectangle(const CollisionShape& s, float x1, float y1, float x2, float y2, bool precise) {
    if (s.gone || !s.HasMask()) {
        return false;
    }
    float e = EdgeBox();
    float xlo = std::min(x1, x2), xhi = std::max(x1, x2);
    float ylo = std::min(y1, y2), yhi = std::max(y1, y2);
    if (xlo >= s.right + e || s.left > xhi || ylo >= s.bottom + e || s.top > yhi) {
        return false;
    }
    if (s.maskKind == COLLISION_KIND_ROTATED &&
        !Collision_GetOrientedBox(s).OverlapsBox(OrientedBox::FromRect(xlo, ylo, xhi, yhi))) {
        return false;
    }
    if (precise && s.preciseMask) {
        return PixelRect(s, xlo, ylo, xhi, yhi);
    }
    if (g_legacy) {
        return true;
    }
    return SnappedOverlap(xlo, xhi, s.left, s.right) && SnappedOverlap(ylo, yhi, s.top, s.bottom);
}

bool Collision_Ellipse(const CollisionShape& s, float x1, float y1, float x2, float y2, bool precise) {
    if (s.gone || !s.HasMask()) {
        return false;
    }
    float e = EdgeThin();
    float xlo = std::min(x1, x2), xhi = std::max(x1, x2);
    float ylo = std::min(y1, y2), yhi = std::max(y1, y2);
    if (xlo >= s.right + e || s.left > xhi || ylo >= s.bottom + e || s.top > yhi) {
        return false;
    }
    // An ellipse whose ends round to the same column or row is tested as a rectangle. This also
    // keeps the radii that are divided by below from being zero.
    if (Collision_Round(x1) == Collision_Round(x2) || Collision_Round(y1) == Collision_Round(y2)) {
        return Collision_Rectangle(s, x1, y1, x2, y2, precise);
    }
    float cx = (x1 + x2) / 2, cy = (y1 + y2) / 2;
    if ((cx < s.left || cx > s.right) && (cy < s.top || cy > s.bottom)) {
        // Only a corner of the box can lie inside the ellipse.
        double ex1 = Collision_Round(xlo), ex2 = Collision_Round(xhi);
        double ey1 = Collision_Round(ylo), ey2 = Collision_Round(yhi);
        double ecx = (ex1 + ex2) / 2, ecy = (ey1 + ey2) / 2;
        double rx = (ex2 - ex1) / 2, ry = (ey2 - ey1) / 2;
        const double corners[4][2] = {{s.left, s.top}, {s.left, s.bottom}, {s.right, s.top}, {s.right, s.bottom}};
        bool inside = false;
        for (const auto& c : corners) {
            double dx = (c[0] - ecx) / rx, dy = (c[1] - ecy) / ry;
            // For an ellipse over 0..20 in both directions, a corner at (18, 18) gives 0.64 + 0.64
            // = 1.28 and is outside, while (16, 16) gives 0.72 and is inside.
            if (dx * dx + dy * dy <= 1.0) {
                inside = true;
                break;
            }
        }
        if (!inside) {
            return false;
        }
    }
    if (s.maskKind == COLLISION_KIND_ROTATED &&
        !Collision_GetOrientedBox(s).OverlapsEllipse(cx, cy, std::fabs(x1 - x2) / 2, std::fabs(y2 - y1) / 2)) {
        return false;
    }
    if (precise && s.preciseMask && s.ownTests) {
        return s.ownTests->ellipse(s, xlo, ylo, xhi, yhi);
    }
    if (precise && s.preciseMask && g_maskTests && g_maskTests->ellipse) {
        return g_maskTests->ellipse(s, Collision_Round(xlo), Collision_Round(ylo), Collision_Round(xhi), Collision_Round(yhi));
    }
    return true;
}

bool Collision_Line(const CollisionShape& s, float x1, float y1, float x2, float y2, bool precise) {
    if (s.gone || !s.HasMask()) {
        return false;
    }
    float e = EdgeThin();
    float xlo = std::min(x1, x2), xhi = std::max(x1, x2);
    float ylo = std::min(y1, y2), yhi = std::max(y1, y2);
    if (xlo >= s.right + e || s.left > xhi || ylo >= s.bottom + e || s.top > yhi) {
        return false;
    }
    // Orders the ends by x, as the clipping below needs x1 on the left; y moves along so that the
    // line stays the same.
    if (x1 > x2) {
        std::swap(x1, x2);
        std::swap(y1, y2);
    }
    float dx = x2 - x1;
    if (s.left > x1 && dx != 0.0f) {
        // y1 is moved first because the formula needs the old x1. A line from (0, 0) to (20, 10)
        // cut at left = 5 starts at (5, 2.5).
        y1 += (s.left - x1) * (y2 - y1) / dx;
        x1 = s.left;
    }
    float edge = s.right + e;
    float yr = y2;
    float xr = x2;
    if (edge < x2 && dx != 0.0f) {
        yr = y1 + (edge - x1) * (y2 - y1) / (x2 - x1);
        xr = edge;
    }
    // The cut line misses when both its ends lie above or both below; otherwise it crosses the
    // bounds.
    if ((s.top > y1 && s.top > yr) || (y1 >= s.bottom + e && yr >= s.bottom + e)) {
        return false;
    }
    if (s.maskKind == COLLISION_KIND_ROTATED && !Collision_GetOrientedBox(s).OverlapsSegment(x1, y1, xr, yr)) {
        return false;
    }
    if (precise && s.preciseMask && s.ownTests) {
        return s.ownTests->line(s, x1, y1, xr, yr);
    }
    if (precise && s.preciseMask && g_maskTests && g_maskTests->line) {
        return g_maskTests->line(s, Collision_Round(x1), Collision_Round(y1), Collision_Round(xr), Collision_Round(yr));
    }
    return true;
}

bool Collision_Instance(const CollisionShape& a, const CollisionShape& b) {
    // A shape never hits itself or another shape of its owner. Shapes without an owner are not
    // matched this way and can hit each other.
    if (&a == &b || (a.owner && a.owner == b.owner) || a.gone || b.gone) {
        return false;
    }
    float e = EdgeBox();
    if (b.left >= a.right + e || a.left >= b.right + e || b.top >= a.bottom + e || a.top >= b.bottom + e) {
        return false;
    }
    if (!a.HasMask() || !b.HasMask()) {
        return false;
    }
    bool anyPrecise = a.maskKind == COLLISION_KIND_PRECISE || b.maskKind == COLLISION_KIND_PRECISE;
    bool anyRotated = a.maskKind == COLLISION_KIND_ROTATED || b.maskKind == COLLISION_KIND_ROTATED;
    if (anyRotated || (anyPrecise && (a.angle != 0.0f || b.angle != 0.0f))) {
        if (!Collision_GetOrientedBox(a).OverlapsBox(Collision_GetOrientedBox(b))) {
            return false;
        }
    }
    if (anyPrecise) {
        if (!g_maskTests || !g_maskTests->sprite) {
            return g_legacy || (SnappedOverlap(a.left, a.right, b.left, b.right) &&
                                SnappedOverlap(a.top, a.bottom, b.top, b.bottom));
        }
        return g_maskTests->sprite(a, b, !g_legacy);
    }
    if (g_legacy) {
        return true;
    }
    // Rotated pairs that passed the turned box test end here too, so their upright bounds must
    // also share a whole pixel step.
    return SnappedOverlap(a.left, a.right, b.left, b.right) && SnappedOverlap(a.top, a.bottom, b.top, b.bottom);
}
