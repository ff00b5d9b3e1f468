// Path curves: straight polylines and smooth quadratic B-splines sampled by subdivision.
#include "Files/Path/Path_Class.h"

#include <algorithm>
#include <cmath>

namespace {
// Holds a path's control points and the curve sampled from them, and answers position queries from
// that curve alone. An edit changes m_points and then rebuilds m_curve and m_length through
// ComputeCurve; a point added at the end of a straight path goes through AppendStraight instead.
// Code that writes m_points directly must rebuild before the next query, which Mirror, Flip,
// Rotate and Rescale leave to their closing Shift. The smooth rebuild cuts the path into quadratic
// pieces, and SubdivideCurve samples each of them recursively.
const PathPoint g_defaultPoint = {0.0f, 0.0f, 1.0f};
// A stored precision (only the data file gives one outside 0..8) is taken as it is, and a
// negative one leaves the splitting to the 4-pixel test alone. For huge coordinates that means
// an astronomic number of points and a rebuild that never ends: the depth is lowered (never
// below 8) until the pieces can yield at most this many curve points, whose rebuild takes a
// little under half a second (twice as many freeze the frame for most of a second).
constexpr int64_t kCurvePointBudget = int64_t{1} << 23;
constexpr int32_t kDeepestDepth = 62;  // 2^depth stays within 64 bits

// The split depth of a smooth curve of `pieces` pieces.
int32_t SmoothDepth(int32_t precision, int32_t pieces)
{
    int32_t depth = precision < 0 || precision > kDeepestDepth ? kDeepestDepth : precision;
    // An open path of one or two points arrives here with -1 or 0 pieces; the floor of 1 keeps the
    // budget division valid.
    const int64_t n = std::max<int64_t>(pieces, 1);
    while (depth > 8 && ((int64_t{1} << depth) - 1) > kCurvePointBudget / n) --depth;
    // A piece split to depth d gives at most 2^d - 1 points. With 4 pieces the share is 2^21
    // points each, so a depth of 62 comes down to 21.
    return depth;
}
}  // namespace

// The reference may point into m_points, so an edit can leave it dangling; copy the point if it
// must outlive one.
const PathPoint& CPath::GetPoint(int32_t i) const {
    if (i < 0 || i >= GetNumber()) return g_defaultPoint;
    return m_points[(size_t)i];
}

void CPath::GetPosition(float f, float* x, float* y, float* speed) const {
    float rx = 0.0f, ry = 0.0f, rs = 100.0f;
    const int32_t n = (int32_t)m_curve.size();
    if (n > 0) {
        const PathCurvePoint* c = m_curve.data();
        // A single point, or points that all coincide, leave nothing to interpolate, so the first
        // point answers for every fraction.
        if (n == 1 || m_length == 0.0f) {
            rx = c[0].x, ry = c[0].y, rs = c[0].speed;
        } else {
            f = std::clamp(f, 0.0f, 1.0f);
            if (f == 0.0f) {
                rx = c[0].x, ry = c[0].y, rs = c[0].speed;
            } else if (f == 1.0f) {
                rx = c[n - 1].x, ry = c[n - 1].y, rs = c[n - 1].speed;
            } else {
                // With curve lengths 0, 40 and 200, f = 0.25 gives l = 50. The scan stops at j =
                // 1, where d = 160 and r = 10, so the result lies 1/16 of the way along that
                // segment.
                float l = m_length * f;
                // Rounding can leave l equal to the full length, so that no segment end lies
                // beyond it; the last segment then serves.
                int32_t j = n - 2;
                for (int32_t k = 0; k <= n - 2; ++k) {
                    if (l < c[k + 1].length) {
                        j = k;
                        break;
                    }
                }
                float d = c[j + 1].length - c[j].length;
                float r = l - c[j].length;
                // A segment found by the scan ends beyond l, so a zero length comes from the
                // fallback, when the last two curve points coincide. Dividing by it would spoil
                // the result.
                if (d == 0.0f) {
                    rx = c[j].x, ry = c[j].y, rs = c[j].speed;
                } else {
                    rx = c[j].x + (c[j + 1].x - c[j].x) * r / d;
                    ry = c[j].y + (c[j + 1].y - c[j].y) * r / d;
                    rs = c[j].speed + (c[j + 1].speed - c[j].speed) * r / d;
                }
            }
        }
    }
    if (x) *x = rx;
    if (y) *y = ry;
    if (speed) *speed = rs;
}

float CPath::GetX(float f) const {
    float x;
    GetPosition(f, &x, nullptr, nullptr);
    return x;
}
float CPath::GetY(float f) const {
    float y;
    GetPosition(f, nullptr, &y, nullptr);
    return y;
}
float CPath::GetSpeed(float f) const {
    float s;
    GetPosition(f, nullptr, nullptr, &s);
    return s;
}

void CPath::GetCentre(float* cx, float* cy) const {
    // The box starts inside out so that the first point sets all four sides; this holds for
    // coordinates within 100000000 of zero.
    float maxX = -100000000.0f, maxY = -100000000.0f, minX = 100000000.0f, minY = 100000000.0f;
    if (m_points.empty()) {
        *cx = 0.0f;
        *cy = 0.0f;
        return;
    }
    for (const PathPoint& p : m_points) {
        maxX = std::max(maxX, p.x);
        minX = std::min(minX, p.x);
        maxY = std::max(maxY, p.y);
        minY = std::min(minY, p.y);
    }
    *cx = (maxX + minX) * 0.5f;
    *cy = (maxY + minY) * 0.5f;
}

int32_t CPath::AddPoint(float x, float y, float speed) {
    InsertPoint(GetNumber(), x, y, speed);
    return GetNumber() - 1;
}

void CPath::InsertPoint(int32_t i, float x, float y, float speed) {
    if (i < 0 || i > GetNumber()) return;
    // Inserting at the end extends the curve only when the kind is not smooth, since a new point
    // changes which pieces a smooth curve has. An insertion elsewhere shifts the later lengths and
    // needs the full rebuild.
    const bool append = i == GetNumber() && m_kind != 1;
    m_points.insert(m_points.begin() + i, PathPoint{x, y, speed});
    // Planners build paths point by point; a straight path extends its curve in place.
    if (append) {
        AppendStraight(m_points.back());
    } else {
        ComputeCurve();
    }
}

void CPath::ChangePoint(int32_t i, float x, float y, float speed) {
    if (i < 0 || i >= GetNumber()) return;
    m_points[(size_t)i] = PathPoint{x, y, speed};
    ComputeCurve();
}

void CPath::DeletePoint(int32_t i) {
    if (i < 0 || i >= GetNumber()) return;
    m_points.erase(m_points.begin() + i);
    ComputeCurve();
}

void CPath::Clear() {
    m_points.clear();
    m_points.shrink_to_fit();
    m_curve.clear();
    m_curve.shrink_to_fit();
    m_length = 0.0f;
}

// Takes only the other path's points: kind, closed flag and precision stay as they are here, and
// the curve runs on from the old last point to the first added one.
void CPath::Append(const CPath* other) {
    if (!other || other->m_points.empty()) return;
    std::vector<PathPoint> copy = other->m_points;  // appending a path to itself doubles it
    m_points.insert(m_points.end(), copy.begin(), copy.end());
    ComputeCurve();
}

void CPath::Assign(const CPath& other) {
    if (&other == this) return;
    m_kind = other.m_kind;
    m_closed = other.m_closed;
    m_precision = other.m_precision;
    m_points = other.m_points;
    ComputeCurve();
}

void CPath::SetKind(int32_t kind) {
    m_kind = kind == 0 || kind == 1 ? kind : 0;
    ComputeCurve();
}

void CPath::SetClosed(bool closed) {
    m_closed = closed;
    ComputeCurve();
}

void CPath::SetPrecision(int32_t precision) {
    m_precision = std::clamp(precision, 0, 8);
    ComputeCurve();
}

void CPath::Reverse() {
    if (m_points.size() <= 1) return;
    std::reverse(m_points.begin(), m_points.end());
    ComputeCurve();
}

void CPath::Shift(float dx, float dy) {
    for (PathPoint& p : m_points) {
        p.x += dx;
        p.y += dy;
    }
    ComputeCurve();
}

void CPath::Mirror() {
    float cx, cy;
    GetCentre(&cx, &cy);
    // The centre must be taken before anything moves. For x values 10 and 30 it is 20: they become
    // -10 and 10, are negated, and return as 30 and 10.
    Shift(-cx, -cy);
    for (PathPoint& p : m_points) p.x = -p.x;
    Shift(cx, cy);
}

void CPath::Flip() {
    float cx, cy;
    GetCentre(&cx, &cy);
    Shift(-cx, -cy);
    for (PathPoint& p : m_points) p.y = -p.y;
    Shift(cx, cy);
}

void CPath::Rotate(float degrees) {
    float cx, cy;
    GetCentre(&cx, &cy);
    Shift(-cx, -cy);
    float t = degrees * 3.1415927f / 180.0f;
    float c = std::cos(t), s = std::sin(t);
    for (PathPoint& p : m_points) {
        // Both coordinates are copied first because p.x is overwritten before p.y is worked out.
        // At 90 degrees (1, 0) becomes (0, -1), which is counter-clockwise when y grows downward.
        float x = p.x, y = p.y;
        p.x = x * c + y * s;
        p.y = y * c - x * s;
    }
    Shift(cx, cy);
}

void CPath::Rescale(float sx, float sy) {
    float cx, cy;
    GetCentre(&cx, &cy);
    Shift(-cx, -cy);
    for (PathPoint& p : m_points) {
        p.x *= sx;
        p.y *= sy;
    }
    Shift(cx, cy);
}

void CPath::Load(int32_t kind, bool closed, int32_t precision, const PathPoint* points, int32_t count) {
    // Unlike SetKind and SetPrecision, nothing is limited here, so the curve code must cope with
    // any stored kind or precision.
    m_kind = kind;
    m_closed = closed;
    m_precision = precision;
    m_points.assign(points, points + std::max(count, 0));
    ComputeCurve();
}

void CPath::ComputeCurve() {
    if (m_kind == 1) {
        ComputeSmooth();
    } else {
        m_curve.clear();
        for (const PathPoint& p : m_points) AddCurvePoint(p.x, p.y, p.speed);
        if (!m_points.empty() && m_closed) AddCurvePoint(m_points[0].x, m_points[0].y, m_points[0].speed);
    }
    // The lengths are summed in a second pass, over the finished points. Points (0, 0), (3, 4) and
    // (3, 10) get lengths 0, 5 and 11.
    m_length = 0.0f;
    if (!m_curve.empty()) {
        m_curve[0].length = 0.0f;
        for (size_t i = 1; i < m_curve.size(); ++i) {
            float dx = m_curve[i].x - m_curve[i - 1].x, dy = m_curve[i].y - m_curve[i - 1].y;
            m_length += std::sqrt(dx * dx + dy * dy);
            m_curve[i].length = m_length;
        }
    }
}

void CPath::AppendStraight(const PathPoint& p) {
    // A closed curve ends with its first point again: that closing point goes, the new point
    // follows, and the closing point comes back, each length summed in the rebuild's order.
    if (m_closed && !m_curve.empty()) {
        m_curve.pop_back();
        // A closed path (0, 0), (10, 0) has lengths 0, 10 and 20. Adding (10, 10) drops back to
        // 10, then gives 20 for the new point and about 34.14 for the closing one.
        m_length = m_curve.empty() ? 0.0f : m_curve.back().length;
    }
    auto add = [this](float x, float y, float speed) {
        if (m_curve.empty()) {
            m_length = 0.0f;
            m_curve.push_back({x, y, speed, 0.0f});
            return;
        }
        const PathCurvePoint& last = m_curve.back();
        float dx = x - last.x, dy = y - last.y;
        m_length += std::sqrt(dx * dx + dy * dy);
        m_curve.push_back({x, y, speed, m_length});
    };
    add(p.x, p.y, p.speed);
    if (m_closed) add(m_points[0].x, m_points[0].y, m_points[0].speed);
}

void CPath::ComputeSmooth() {
    m_curve.clear();
    const int32_t n = GetNumber();
    if (n <= 0) return;
    if (!m_closed) AddCurvePoint(m_points[0].x, m_points[0].y, m_points[0].speed);
    // A closed path has one piece per control point, wrapping round the list; an open one has n -
    // 2. Five points give five pieces or three.
    const int32_t last = m_closed ? n - 1 : n - 3;
    const int32_t depth = SmoothDepth(m_precision, last + 1);
    for (int32_t i = 0; i <= last; ++i) {
        const PathPoint& p = m_points[(size_t)(i % n)];
        const PathPoint& q = m_points[(size_t)((i + 1) % n)];
        const PathPoint& r = m_points[(size_t)((i + 2) % n)];
        // Each piece runs between the midpoints of two neighbouring legs with q as its control
        // point, so consecutive pieces meet at the same midpoint without a corner.
        PathPoint s = {(p.x + q.x) * 0.5f, (p.y + q.y) * 0.5f, (p.speed + q.speed) * 0.5f};
        PathPoint e = {(q.x + r.x) * 0.5f, (q.y + r.y) * 0.5f, (q.speed + r.speed) * 0.5f};
        SubdivideCurve(depth, s, q, e);
    }
    if (m_closed) {
        // A closed curve whose pieces gave no point (precision 0) stays empty.
        if (!m_curve.empty()) {
            // The loop closes on the first sampled point, not on a control point, which the smooth
            // curve need not touch. The copied length is replaced when ComputeCurve sums the
            // lengths.
            PathCurvePoint first = m_curve[0];
            m_curve.push_back(first);
        }
    } else {
        AddCurvePoint(m_points[(size_t)n - 1].x, m_points[(size_t)n - 1].y, m_points[(size_t)n - 1].speed);
    }
}

void CPath::SubdivideCurve(int32_t depth, const PathPoint& s, const PathPoint& b, const PathPoint& e) {
    if (depth == 0) return;
    // This is the curve's point at its halfway parameter. For s = (0, 0), b = (8, 0) and e = (8,
    // 8) it is (6, 2).
    PathPoint m = {(s.x + b.x + b.x + e.x) * 0.25f, (s.y + b.y + b.y + e.y) * 0.25f,
                   (s.speed + b.speed + b.speed + e.speed) * 0.25f};
    float ax = b.x - s.x, ay = b.y - s.y;
    if (ax * ax + ay * ay > 16.0f) {
        SubdivideCurve(depth - 1, s, {(s.x + b.x) * 0.5f, (s.y + b.y) * 0.5f, (s.speed + b.speed) * 0.5f}, m);
    }
    // The midpoint must go in between the two recursive calls, or the points would not follow the
    // direction of travel. The ends s and e are never added themselves.
    AddCurvePoint(m.x, m.y, m.speed);
    float cx = b.x - e.x, cy = b.y - e.y;
    if (cx * cx + cy * cy > 16.0f) {
        SubdivideCurve(depth - 1, m, {(b.x + e.x) * 0.5f, (b.y + e.y) * 0.5f, (b.speed + e.speed) * 0.5f}, e);
    }
}
