// Animation curves: points, channels and their sample caches, the global curve table, and the
// ACRV chunk and embedded curve records.
#include "Files/Sequence/AnimCurve.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "Files/Code/GC.h"
#include "Files/Sequence/Sequence_Reader.h"
#include "Files/Sequence/Sequence_Script.h"
#include "Platform/Console.h"

namespace {

// A smooth channel's samples are held to this many in all: building more freezes the frame past
// half a second (a script or a data file may ask for 2^31 - 1 per segment).
constexpr int64_t kMaxChannelSamples = int64_t{1} << 24;
// The samples per iteration count that a channel of so many segments takes, each iteration
// giving perIteration samples.
int32_t SampledIterations(int32_t iterations, size_t segments, int64_t perIteration)
{
    // The 1 taken off leaves room for the closing end point, so one Catmull-Rom segment asking for
    // 2^31 - 1 gets 16777215 samples plus that point, exactly 2^24. Callers pass at least one
    // segment, which keeps the divisor above zero. With more segments than the limit allows, each
    // still gets one iteration.
    const int64_t most = std::max<int64_t>(1, (kMaxChannelSamples - 1) / (static_cast<int64_t>(segments) * perIteration));
    return static_cast<int32_t>(std::min<int64_t>(iterations, most));
}

// The curve table: a null slot is free, and liveCount must equal the number of non-null slots,
// because AddCurve grows the table only when the two sizes meet.
struct CurveTable {
    std::vector<CAnimCurve*> slots;  // size = capacity
    int32_t liveCount = 0;
};
CurveTable g_curves;

// Empties the slot a curve holds and hands it back to the collector (main thread only).
void LeaveTable(CAnimCurve* curve)
{
    // Free, DetachWeakRefs and the destructor can each come here for the same curve; clearing the
    // flag on the first call makes the later ones do nothing, so the count drops once.
    if (!curve->inTable) return;
    curve->inTable = false;
    const int32_t i = curve->index;
    if (i >= 0 && i < static_cast<int32_t>(g_curves.slots.size()) && g_curves.slots[static_cast<size_t>(i)] == curve) {
        g_curves.slots[static_cast<size_t>(i)] = nullptr;
        --g_curves.liveCount;
        GCObjectContainer_Remove(curve);
        return;
    }
    // The index is not always the slot: ACRV_Load overwrites it with the position in the chunk.
    // When the slot at that index holds something else, the curve is searched for by pointer.
    for (CAnimCurve*& s : g_curves.slots)
        if (s == curve) {
            s = nullptr;
            --g_curves.liveCount;
            GCObjectContainer_Remove(curve);
            return;
        }
}

// Work array shared by all Catmull-Rom builds. It only grows, and each build refills the n + 2
// entries it reads, so nothing carries over between channels.
std::vector<std::pair<float, float>> g_catmullScratch;

}  // namespace

// ---- points, channels, curves ------------------------------------------------------------------

CCurvePoint::CCurvePoint()
{
    m_objectKind = SEQ_KIND_POINT;
    CurvePoint_SetupInterface(this);
}

CAnimCurveChannel::CAnimCurveChannel()
{
    m_objectKind = SEQ_KIND_CHANNEL;
    AnimCurveChannel_SetupInterface(this);
}

bool CAnimCurveChannel::Mark(uint32_t* bitmap, int limit)
{
    if (!ZKObjectBase::Mark(bitmap, limit)) return false;
    for (CCurvePoint* p : points) Sequence_Push(p);
    return true;
}

void CAnimCurveChannel::UpdateChangeStamp()
{
    // RebuildSamples raises m_changeStamp to the newest point stamp, which is how a point's change
    // reaches the channel. One changed point is enough, since the rebuild covers them all.
    const SequenceStamp since = m_changeStamp;
    for (CCurvePoint* p : points) {
        if (p && p->IsChangedSince(since)) {
            RebuildSamples();
            return;
        }
    }
}

bool CAnimCurveChannel::NeedsRebuild()
{
    // An empty cache counts as stale whatever the stamps say; Invalidate relies on this.
    if (samples.empty()) return true;
    // The points are scanned at most once per value of the global change counter. While the
    // counter stands still no further scan is made, which keeps repeated Evaluate calls cheap.
    if (m_refreshStamp >= g_SequenceChangeCounter) return false;
    bool changed = false;
    for (CCurvePoint* p : points)
        if (p && p->IsChangedSince(m_changeStamp)) {
            changed = true;
            break;
        }
    m_refreshStamp = g_SequenceChangeCounter;
    return changed;
}

void CAnimCurveChannel::RebuildSamples()
{
    samples.clear();
    // Null points are handled differently by type: linear sampling leaves them out, Bezier drops
    // the segments they touch, and Catmull-Rom builds nothing.
    if (type == CURVE_CATMULLROM) BuildCatmullRom();
    else if (type == CURVE_BEZIER) BuildBezier();
    else
        for (CCurvePoint* p : points)
            if (p) samples.push_back({p->posx, p->value});
    // Raising the stamp to the newest point's keeps NeedsRebuild from reporting the same point
    // changes again.
    for (CCurvePoint* p : points)
        if (p && p->m_changeStamp > m_changeStamp) m_changeStamp = p->m_changeStamp;
}

void CAnimCurveChannel::RebuildIfNeeded()
{
    if (!NeedsRebuild()) return;
    RebuildSamples();
    // A stamp of its own: taking the counter's next value without moving it would give the
    // channel the stamp the next point change receives, and that change would go unseen.
    MarkChanged();
}

void CAnimCurveChannel::Invalidate()
{
    samples.clear();
    MarkChanged();
}

void CAnimCurveChannel::BuildBezier()
{
    const size_t n = points.size();
    if (n < 2) {
        DebugConsole_Printf("Cannot evaluate bezier animation curve, a minimum of 2 points is required");
        return;
    }
    // Each segment takes twice the iteration count in steps: 16 iterations over 3 points give 32
    // steps for each of 2 segments, and 65 samples with the end point.
    const int32_t steps = 2 * SampledIterations(iterations, n - 1, 2);
    const float dt = steps > 0 ? 1.0f / static_cast<float>(steps) : 0.0f;
    for (size_t i = 0; i + 1 < n; ++i) {
        const CCurvePoint* p0 = points[i];
        const CCurvePoint* p3 = points[i + 1];
        if (!p0 || !p3) continue;
        // The handles are stored as offsets from their own point, so the control points are sums:
        // a point at 0.5 with bezierOutX 0.1 has its control point at x = 0.6.
        const float c1x = p0->posx + p0->bezierOutX, c1y = p0->value + p0->bezierOutY;
        const float c2x = p3->posx + p3->bezierInX, c2y = p3->value + p3->bezierInY;
        // t stops one step short of 1, because the segment's end is the first sample of the next
        // one; the last point is appended after the loop.
        for (int32_t j = 0; j < steps; ++j) {
            const float t = static_cast<float>(j) * dt, u = 1.0f - t;
            const float x = 3.0f * c1x * u * u * t + u * u * u * p0->posx + 3.0f * c2x * u * t * t + t * t * t * p3->posx;
            const float y = 3.0f * c1y * u * u * t + u * u * u * p0->value + 3.0f * c2y * u * t * t + t * t * t * p3->value;
            samples.push_back({x, y});
        }
    }
    const CCurvePoint* last = points[n - 1];
    if (last) samples.push_back({last->posx, last->value});
}

void CAnimCurveChannel::BuildCatmullRom()
{
    const size_t n = points.size();
    if (n < 2) {
        DebugConsole_Printf("Cannot evaluate catmull-rom animation curve, a minimum of 2 points is required");
        return;
    }
    for (const CCurvePoint* p : points)
        if (!p) return;
    // The points go to entries 1 to n, and the first and last are repeated at 0 and n + 1, so that
    // the end segments also have four points to work with.
    if (g_catmullScratch.size() < n + 2) g_catmullScratch.resize(n + 2);
    float mn = FLT_MAX, mx = -FLT_MAX;
    for (const CCurvePoint* p : points) {
        const float v = p->value;
        if (!(v > mn)) mn = v;
        if (!(mx > v)) mx = v;
    }
    // Values are scaled down by their range so that large ones do not swamp x in the distances.
    // With values from 0 to 200, a value of 50 becomes 0.25. A range of 1 or less is left
    // unscaled, which also avoids dividing by zero on a flat curve.
    float range = mx - mn;
    if (!(range > 1.0f)) range = 1.0f;
    const float inv = 1.0f / range;
    auto& P = g_catmullScratch;
    for (size_t k = 0; k < n; ++k) P[k + 1] = {points[k]->posx, (points[k]->value - mn) * inv};
    P[0] = P[1];
    P[n + 1] = P[n];
    auto dist = [](std::pair<float, float> a, std::pair<float, float> b) {
        const float dx = b.first - a.first, dy = b.second - a.second;
        double s = static_cast<double>(dx * dx + dy * dy);
        // Coincident points, which the repeated ends always are, would give a zero knot gap and a
        // division by zero below. This floor makes the gap 0.1: the square root of 0.0001 is 0.01,
        // and the root of that is 0.1.
        if (s == 0.0) s = 0.0001;
        return std::pow(std::sqrt(s), 0.5);
    };
    using Pt = std::pair<float, float>;
    auto lerp = [](double wa, Pt a, double wb, Pt b) {
        return Pt{static_cast<float>(wa * a.first + wb * b.first), static_cast<float>(wa * a.second + wb * b.second)};
    };
    for (size_t k = 0; k + 1 < n; ++k) {
        const Pt p0 = P[k], p1 = P[k + 1], p2 = P[k + 2], p3 = P[k + 3];
        const double t0 = 0.0;
        // Knots are spaced by the square root of the distance between points, the centripetal
        // form. The segment drawn is the one from p1 to p2, so t runs from t1 up to but not
        // including t2.
        const double t1 = t0 + dist(p0, p1);
        const double t2 = t1 + dist(p1, p2);
        const double t3 = t2 + dist(p2, p3);
        const int32_t count = SampledIterations(iterations, n - 1, 1);
        const double step = count != 0 ? (t2 - t1) / count : 0.0;
        float bound = p1.first;
        for (int32_t j = 0; j < count; ++j) {
            const double t = t1 + j * step;
            // Repeated interpolation in three levels: three blends of neighbouring points, two
            // blends of those, then the result. At t = t1 it comes out as p1, so the curve passes
            // through its points.
            const Pt a1 = lerp((t1 - t) / t1, p0, t / t1, p1);
            const Pt a2 = lerp((t2 - t) / (t2 - t1), p1, (t - t1) / (t2 - t1), p2);
            const Pt a3 = lerp((t3 - t) / (t3 - t2), p2, (t - t2) / (t3 - t2), p3);
            const Pt b1 = lerp((t2 - t) / t2, a1, t / t2, a2);
            const Pt b2 = lerp((t3 - t) / (t3 - t1), a2, (t - t1) / (t3 - t1), a3);
            const Pt q = lerp((t2 - t) / (t2 - t1), b1, (t - t1) / (t2 - t1), b2);
            float x = q.first;
            // x may not fall behind the previous sample nor pass p2, because Evaluate's binary
            // search needs samples in ascending x.
            if (!(x > bound)) x = bound;
            if (!(p2.first > x)) x = p2.first;
            bound = x;
            // Undoes the scaling of the values; x was never scaled.
            samples.push_back({x, q.second * range + mn});
        }
    }
    samples.push_back({points[n - 1]->posx, points[n - 1]->value});
}

float CAnimCurveChannel::Evaluate(float position)
{
    RebuildIfNeeded();
    const int32_t count = static_cast<int32_t>(samples.size());
    if (count == 0) return 0.0f;
    if (count == 1) return samples[0].y;
    // The comparisons are arranged so that a NaN position ends up as 0.
    float p = position > 0.0f ? position : 0.0f;
    p = p < 1.0f ? p : 1.0f;
    int32_t lo = 0, hi = count - 1, mid = hi >> 1;
    // Halves the range until lo and hi are neighbours, so mid + 1 is always a valid sample. With x
    // at 0, 0.25, 0.5, 0.75 and 1 and p = 0.6, mid goes 2, 3, 2, and the result lies 0.4 of the
    // way from sample 2 to sample 3.
    while (mid != lo) {
        if (!(samples[static_cast<size_t>(mid)].x > p)) lo = mid;
        else hi = mid;
        mid = (lo + hi) >> 1;
    }
    const CurveSample a = samples[static_cast<size_t>(mid)], b = samples[static_cast<size_t>(mid) + 1];
    // Two samples at the same x form a step; the division below would be by zero.
    if (a.x == b.x) return a.y;
    return a.y + (p - a.x) / (b.x - a.x) * (b.y - a.y);
}

CAnimCurve::CAnimCurve()
{
    m_objectKind = SEQ_KIND_CURVE;
    AnimCurve_SetupInterface(this);
}

// The collector deletes a curve on its own thread, long after DetachWeakRefs took it out of the
// table: the table (which the main thread grows) is touched only while the curve is still in it.
CAnimCurve::~CAnimCurve()
{
    if (inTable) LeaveTable(this);
}

bool CAnimCurve::Mark(uint32_t* bitmap, int limit)
{
    // Channels are pushed only when the base call returns true; pushing them hands them to the
    // marking in turn, and each channel pushes its points.
    if (!ZKObjectBase::Mark(bitmap, limit)) return false;
    for (CAnimCurveChannel* c : channels) Sequence_Push(c);
    return true;
}

void CAnimCurve::Free(bool keepMap)
{
    // The slot must be emptied before the object goes, or the table would keep a pointer to a
    // deleted curve.
    LeaveTable(this);
    FreeAndDelete(keepMap);
}

void CAnimCurve::DetachWeakRefs()
{
    LeaveTable(this);
    ZKObjectBase::DetachWeakRefs();
}

void CAnimCurve::UpdateChangeStamp()
{
    // Taken once before the loop, so every channel is compared with the same stamp even if
    // absorbing one raises the curve's own.
    const SequenceStamp since = m_changeStamp;
    for (CAnimCurveChannel* c : channels) Absorb(c, since);
}

void CAnimCurve::CopyChannelSamples(std::vector<CurveSample>& row, int32_t c, float offset, float scale, float valueScale)
{
    if (c < 0 || c >= static_cast<int32_t>(channels.size())) return;
    CAnimCurveChannel* ch = channels[static_cast<size_t>(c)];
    if (!ch) return;
    // Brings the cache up to date first, as Evaluate does. With scale 2 and offset 10, a sample at
    // x = 0.5 is appended at x = 11; the row's earlier contents stay.
    ch->RebuildIfNeeded();
    for (const CurveSample& s : ch->samples) row.push_back({scale * s.x + offset, valueScale * s.y});
}

// ---- the table ---------------------------------------------------------------------------------

namespace CAnimCurveManager {

CAnimCurve* AddCurve()
{
    CAnimCurve* curve = new CAnimCurve();
    // Capacity doubles when no slot is free (1, 2, 4, 8), so the search below finds one. Freed
    // slots are used again, lowest first.
    if (g_curves.liveCount == static_cast<int32_t>(g_curves.slots.size()))
        g_curves.slots.resize(g_curves.slots.empty() ? 1 : g_curves.slots.size() * 2, nullptr);
    for (size_t i = 0; i < g_curves.slots.size(); ++i) {
        if (g_curves.slots[i]) continue;
        g_curves.slots[i] = curve;
        curve->index = static_cast<int32_t>(i);
        curve->inTable = true;
        ++g_curves.liveCount;
        GCObjectContainer_Add(curve);
        return curve;
    }
    return curve;
}

void Remove(CAnimCurve* curve)
{
    // Contains compares pointers without reading through them, so the curve is touched only once
    // it is known to be in the table.
    if (curve && Contains(curve)) LeaveTable(curve);
}

CAnimCurve* GetCurve(int32_t index)
{
    if (index < 0 || index >= static_cast<int32_t>(g_curves.slots.size())) return nullptr;
    return g_curves.slots[static_cast<size_t>(index)];
}

bool Contains(const CAnimCurve* curve)
{
    if (!curve) return false;
    for (CAnimCurve* s : g_curves.slots)
        if (s == curve) return true;
    return false;
}

int32_t Capacity() { return static_cast<int32_t>(g_curves.slots.size()); }
int32_t LiveCount() { return g_curves.liveCount; }

void Clear()
{
    std::vector<CAnimCurve*> slots;
    slots.swap(g_curves.slots);
    g_curves.liveCount = 0;
    for (CAnimCurve* c : slots)
        if (c) {
            // With inTable cleared, the destructor, which may run later on the collector's thread,
            // leaves the table alone.
            c->index = -1;
            c->inTable = false;
            GCObjectContainer_Remove(c);
        }
}

}  // namespace CAnimCurveManager

bool AnimCurve_Exists(int32_t index) { return CAnimCurveManager::GetCurve(index) != nullptr; }

int32_t AnimCurve_Find(const char* name)
{
    if (!name) return -1;
    // Curves without a name are passed over, and of several with the same name the one in the
    // lowest slot wins.
    for (CAnimCurve* c : g_curves.slots)
        if (c && c->hasName && c->name == name) return c->index;
    return -1;
}

const char* AnimCurve_Name(int32_t index)
{
    CAnimCurve* c = CAnimCurveManager::GetCurve(index);
    return c ? c->Name() : nullptr;
}

// ---- loading -----------------------------------------------------------------------------------

namespace {

// The fixed sizes in a record: four 4-byte fields before a channel's points, and six floats for a
// point. They let a count be checked against the file before anything of that size is allocated.
constexpr size_t kChannelHead = 16, kPointBytes = 24;

// Reads the channel count and the channel records of a curve at the cursor.
bool ReadChannels(SeqReader& r, CAnimCurve* curve)
{
    const int32_t count = r.I32();
    if (!r.Count(count, kChannelHead, "a curve's channel count does not fit in the file")) return false;
    curve->channels.assign(static_cast<size_t>(count), nullptr);
    curve->MarkChanged();
    for (int32_t j = 0; j < count; ++j) {
        CAnimCurveChannel* ch = new CAnimCurveChannel();
        // The channel is attached to the curve before its fields are read, so a read that fails
        // midway leaves it owned by the curve. Entries not reached stay null.
        curve->channels[static_cast<size_t>(j)] = ch;
        GC_WriteBarrier(curve, ch);
        const uint32_t nameRef = r.U32();
        if (!r.Text(nameRef, ch->name, ch->hasName)) return false;
        ch->type = r.I32();  // kept as read; a number of no smooth type is sampled as linear
        ch->iterations = r.I32();
        const int32_t pointCount = r.I32();
        if (!r.Count(pointCount, kPointBytes, "a curve channel's point count does not fit in the file")) return false;
        ch->points.assign(static_cast<size_t>(pointCount), nullptr);
        ch->MarkChanged();
        for (int32_t k = 0; k < pointCount; ++k) {
            CCurvePoint* p = new CCurvePoint();
            ch->points[static_cast<size_t>(k)] = p;
            p->posx = r.F32();
            p->value = r.F32();
            p->bezierInX = r.F32();
            p->bezierInY = r.F32();
            p->bezierOutX = r.F32();
            p->bezierOutY = r.F32();
            p->MarkChanged();
            GC_WriteBarrier(ch, p);
        }
        if (!r.Ok()) return false;
    }
    return r.Ok();
}

}  // namespace

CAnimCurve* AnimCurve_ReadRecord(SeqReader& r, bool registerInTable)
{
    // An unregistered curve keeps index -1 and has no slot, so the table does not keep it alive;
    // that is up to whoever takes the result.
    CAnimCurve* curve = registerInTable ? CAnimCurveManager::AddCurve() : new CAnimCurve();
    r.Skip(4);
    if (!r.Ok() || !ReadChannels(r, curve)) return nullptr;
    return curve;
}

bool ACRV_Load(const uint8_t* body, uint32_t size, const uint8_t* file, size_t fileSize, const char** why)
{
    *why = "";
    if (size < 8) {
        *why = "the curve table is shorter than its header";
        return false;
    }
    uint32_t count;
    std::memcpy(&count, body + 4, 4);
    // Dividing the size instead of multiplying the count avoids 32-bit overflow: 0x40000001
    // entries times 4 would wrap to 4 and pass. A 20-byte chunk holds at most 3 offsets.
    if (count > (size - 8) / 4) {
        *why = "the curve count runs past the end of the chunk";
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t offset;
        std::memcpy(&offset, body + 8 + 4 * i, 4);
        // Offsets count from the start of the file, not of the chunk. On a bad one loading stops,
        // and the curves read before it stay in the table.
        if (offset == 0 || offset >= fileSize) {
            *why = "a curve record lies outside the file";
            return false;
        }
        SeqReader r(file, fileSize, offset);
        CAnimCurve* curve = CAnimCurveManager::AddCurve();
        const uint32_t nameRef = r.U32();
        r.Text(nameRef, curve->name, curve->hasName);
        r.Skip(4);
        if (r.Ok()) ReadChannels(r, curve);
        // The curve's index is its position in the chunk; that is also its slot unless curves
        // were registered before the chunk was read (a track's owned curves).
        curve->index = static_cast<int32_t>(i);
        curve->fromDataFile = true;
        if (!r.Ok()) {
            *why = r.error;
            return false;
        }
    }
    return true;
}
