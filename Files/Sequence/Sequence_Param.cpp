// Parameter tracks: per-channel point caches built from the keys (values held over their spans,
// or animation curves stretched over them), evaluation at a position, and integration.
#include <algorithm>
#include <cmath>

#include "Files/Sequence/Sequence_Instance.h"
#include "Platform/Console.h"

namespace {

// Gives the value, colour or integral of a parameter track from rows of points cached on the
// track, one row per channel. Both evaluators go through Row, which has CacheChannelCurve rebuild
// missing or outdated rows from the keyframes, and then ValueAt, which looks up the position.
// Freshness is kept per track, by comparing the store's change stamp and the global change counter
// with those noted at the last build. Integration reads the cached rows as they are, so the
// channel must have been evaluated before.
bool IsCurveKey(const CCurveKeyBase* k) { return k->curveIndex != -1 || k->embeddedCurve != 0; }

float ValueOf(const CSequenceBaseTrack* track, const CTrackKeyBase* key, int32_t row)
{
    if (track->trackType == TRACK_REAL) return static_cast<const CRealTrackKey*>(key)->value;
    const uint32_t c = static_cast<const CColorTrackKey*>(key)->colour;
    int shift;
    // Row 0 is the top byte and rows 1 to 3 go upward from the lowest. For 0xFF8040C0 the rows are
    // FF, C0, 40 and 80 over 255, so row 1 gives 192 / 255, about 0.753. A real track ignores the
    // row.
    switch (row) {
    case 0: shift = 24; break;
    case 1: shift = 0; break;
    case 2: shift = 8; break;
    case 3: shift = 16; break;
    default: return 0.0f;
    }
    return static_cast<float>(((c >> shift) & 0xFF) / 255.0);
}

// Rebuilds row r of the track's point cache from its own store.
void CacheChannelCurve(CSequenceBaseTrack* t, int32_t r, float length)
{
    if (r >= static_cast<int32_t>(t->channelPoints.size())) {
        t->channelPoints.resize(static_cast<size_t>(r) + 1);
        t->channelCached.resize(static_cast<size_t>(r) + 1, false);
    }
    // Points are held by value: a rebuild reuses the row's storage and leaks nothing.
    std::vector<CurveSample>& row = t->channelPoints[static_cast<size_t>(r)];
    row.clear();
    // Set before the store is looked at, so a track without a store counts as built, with an empty
    // row.
    t->channelCached[static_cast<size_t>(r)] = true;
    const bool colour = t->trackType == TRACK_COLOUR;
    // A last keyframe that stretches runs to one past the sequence's length.
    const float E = length + 1.0f;
    CKeyFrameStore* store = t->keyStore;
    if (!store) return;
    const size_t n = store->keyframes.size();
    for (size_t i = 0; i < n; ++i) {
        const Keyframe* K = store->keyframes[i];
        if (!K) continue;
        const float F = K->key, N = K->length;
        const Keyframe* next = i + 1 < n ? store->keyframes[i + 1] : nullptr;
        const CTrackKeyBase* key = K->Channel(r);
        // Without a key for this channel the keyframe's first key stands in. On a real track it
        // does so only when it follows a curve, so a plain value is not borrowed from another
        // channel.
        if (!key) {
            key = K->FirstKey();
            if (key && !colour && !IsCurveKey(static_cast<const CCurveKeyBase*>(key))) key = nullptr;
        }
        if (!key) continue;
        const auto* ck = static_cast<const CCurveKeyBase*>(key);
        if (!IsCurveKey(ck)) {
            const float v = ValueOf(t, key, r);
            row.push_back({F, v});
            // A held value is two points with equal y. A real key at 10 with length 5 gives points
            // at 10 and 15, a colour key 10 and 14; a length of 1 or less leaves the single point.
            if (!K->stretch) {
                if (N > 1.0f) row.push_back({colour ? F + N - 1.0f : F + N, v});
            } else if (!next) {
                if (E - F > 1.0f) row.push_back({E, v});
            } else if (next->key > F + 1.0f) {
                // On a real track this point shares its x with the next keyframe's first point.
                // ValueAt picks the last point at or before the time, so the next keyframe wins
                // there.
                row.push_back({colour ? next->key - 1.0f : next->key, v});
            }
            continue;
        }
        // Curves are laid over a whole number of steps, so the fraction of the span is cut off.
        float D = std::trunc(N);
        if (K->stretch) {
            if (!next) {
                if (E <= 0.0f) continue;
                D = std::trunc(E - F);
            } else if (next->key > F) {
                D = std::trunc(next->key - F);
            }
        }
        CAnimCurve* curve = ck->Curve();
        if (!curve) {
            DebugConsole_Printf("Could not find anim curve.\n");
            continue;
        }
        if (curve->channels.empty()) continue;
        // A curve with fewer channels than asked for repeats its last one, so a one-channel curve
        // can drive all four colour rows.
        int32_t c = r;
        if (c >= static_cast<int32_t>(curve->channels.size())) c = static_cast<int32_t>(curve->channels.size()) - 1;
        // The last argument is 1/255 for colour tracks, the same division ValueOf makes for plain
        // colours, and 1 for real tracks.
        curve->CopyChannelSamples(row, c, F, D, colour ? 0.003921568859f : 1.0f);
    }
}

// Makes sure row c is filled and current; false when it holds no points.
const std::vector<CurveSample>* Row(CSequenceBaseTrack* t, int32_t c, float length)
{
    if (c < 0) return nullptr;
    const int32_t rows = static_cast<int32_t>(t->channelPoints.size());
    // A row that holds no points is built again at each request.
    bool rebuild = c >= rows || !t->channelCached[static_cast<size_t>(c)] || t->channelPoints[static_cast<size_t>(c)].empty();
    // The store is asked only when the global counter has moved since the last check; otherwise
    // the row is used at once.
    if (!rebuild && t->cacheCheckedAt < g_SequenceChangeCounter) {
        rebuild = t->keyStore && t->keyStore->IsChangedSince(t->cacheStoreStamp);
        t->cacheCheckedAt = g_SequenceChangeCounter;
    }
    if (rebuild) {
        const int32_t upto = std::max(rows, c + 1);
        // The stamps below cover the whole track, so all rows already cached are rebuilt together;
        // refreshing only row c would let the others pass as current. Going upward also fills the
        // gaps: row 3 on an empty cache builds rows 0 to 3.
        for (int32_t r = 0; r < upto; ++r)
            if (r >= static_cast<int32_t>(t->channelPoints.size()) || t->channelCached[static_cast<size_t>(r)])
                CacheChannelCurve(t, r, length);
        t->cacheStoreStamp = t->keyStore ? t->keyStore->m_changeStamp : -1;
        t->cacheCheckedAt = g_SequenceChangeCounter;
    }
    const std::vector<CurveSample>& row = t->channelPoints[static_cast<size_t>(c)];
    // The pointer holds only until the next call for this track, which may refill the row or move
    // it by growing the cache.
    return row.empty() ? nullptr : &row;
}

// P must not be empty, which Row ensures by giving null for an empty row. Times outside the points
// take the nearest end's value.
float ValueAt(const CSequenceBaseTrack* t, const std::vector<CurveSample>& P, float time)
{
    const size_t n = P.size();
    if (time < P[0].x) return P[0].y;
    if (time > P[n - 1].x) return P[n - 1].y;
    // Narrows down to the last point at or before the time. With points at 0, 10, 20 and 30 and
    // time 12, mid goes from 2 to 1 and stops there.
    size_t lo = 0, hi = n, mid = n / 2;
    while (mid != lo) {
        if (P[mid].x <= time) lo = mid;
        else hi = mid;
        mid = (lo + hi) / 2;
    }
    if (t->interpolation != 0 && mid != n - 1) {
        const CurveSample a = P[mid], b = P[mid + 1];
        // Between (10, 0) and (20, 1), time 12 gives f = 0.2 and the value 0.2. Two points at the
        // same x would divide by zero, so f is 0 then.
        const float d = b.x - a.x;
        const float f = d > 0 ? (time - a.x) / d : 0.0f;
        return (1.0f - f) * a.y + f * b.y;
    }
    return P[mid].y;
}

bool Usable(const CSequenceBaseTrack* t)
{
    return t && t->IsParameterTrack() && t->IsEnabled() && t->keyStore && !t->keyStore->keyframes.empty();
}

}  // namespace

// On false, out is left untouched.
bool SequenceParameterTrack_Evaluate(CSequenceBaseTrack* track, int32_t channel, float position, float length, float* out)
{
    if (!out || !Usable(track)) return false;
    const std::vector<CurveSample>* row = Row(track, channel, length);
    if (!row) return false;
    *out = ValueAt(track, *row, position);
    return true;
}

// Needs all four rows; one without points fails the whole colour. The bytes are packed back in the
// order in which ValueOf takes them apart.
bool SequenceColourTrack_Evaluate(CSequenceBaseTrack* track, float position, float length, uint32_t* out)
{
    if (!out || !Usable(track)) return false;
    uint32_t bytes[4];
    for (int32_t c = 0; c < 4; ++c) {
        const std::vector<CurveSample>* row = Row(track, c, length);
        if (!row) return false;
        const float v = ValueAt(track, *row, position) * 255.0f;
        // Truncated and capped as an unsigned number: a negative product gives 255.
        const int64_t i = static_cast<int64_t>(std::isfinite(v) ? std::trunc(v) : -1.0f);
        const uint32_t u = static_cast<uint32_t>(i);
        bytes[c] = u > 255u ? 255u : u;
    }
    *out = bytes[0] << 24 | bytes[3] << 16 | bytes[2] << 8 | bytes[1];
    return true;
}

bool SequenceParameterTrack_Integrate(CSequenceBaseTrack* track, int32_t channel, float from, float to, float length,
                                      float* out)
{
    if (!out || !Usable(track)) return false;
    if (channel < 0 || channel >= static_cast<int32_t>(track->channelPoints.size()) ||
        !track->channelCached[static_cast<size_t>(channel)])
        return false;
    const std::vector<CurveSample>& P = track->channelPoints[static_cast<size_t>(channel)];
    (void)length;
    if (P.empty()) return false;
    if (!(to > from)) {
        *out = 0.0f;
        return true;
    }
    if (P.size() == 1) {
        // One point: its value held over the span, negative values included.
        *out = (to - from) * P[0].y;
        return true;
    }
    // Before the first point the curve holds its first value.
    float area = 0;
    // With the first point at 10, from 4 and to 20, this is 6 steps of the first value. The min
    // covers a span that ends before the first point.
    const float before = std::min(P[0].x, to) - from;
    if (before > 0) area = before * P[0].y;
    // Segment by segment while the segment starts before `to`: held (any interpolation but 1)
    // or linear, each clipped to start at `from`.
    size_t k = 1;
    for (; k < P.size() && P[k - 1].x < to; ++k) {
        const CurveSample& a = P[k - 1];
        const CurveSample& b = P[k];
        if (!(b.x > from)) continue;
        float len = std::min(b.x, to) - a.x;
        // This also skips two points at the same x, which keeps the slope below from dividing by
        // zero.
        if (!(len > 0)) continue;
        const float s = from - a.x;
        if (track->interpolation != 1) {
            if (s > 0) len -= s;
            area += len * a.y;
        } else {
            // A linear segment from (0, 2) to (10, 4), taken from 5 to 8, has slope 0.2, starts at
            // v = 3 and has len = 3, so the area is 9 + 0.9 = 9.9. Held, it would be 3 * 2 = 6.
            const float m = (b.y - a.y) / (b.x - a.x);
            float v = a.y;
            if (s > 0) {
                len -= s;
                v += m * s;
            }
            area += v * len + 0.5f * m * len * len;
        }
    }
    // After the point the walk stopped at, the curve holds that point's value up to `to`.
    const CurveSample& last = P[k - 1];
    if (to - last.x > 0) area += (to - last.x) * last.y;
    *out = area > 0 ? area : 0.0f;
    return true;
}
