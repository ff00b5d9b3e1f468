// Keys and keyframes: key kinds and their creation, keyframes and their channels, keyframe
// stores with their change stamps and the searches for the keyframes at or between positions.
#include "Files/Sequence/Sequence_Keyframe.h"

#include "Files/Code/GC.h"
#include "Files/Sequence/AnimCurve.h"
#include "Files/Sequence/Sequence.h"
#include "Files/Sequence/Sequence_Script.h"
#include "Files/Variable/RobinHoodMaps.h"

// Builds the keys and keyframes of sequence tracks and finds which keyframes a position or a head
// step touches. A store holds keyframes, a keyframe maps channel numbers to keys through a Robin
// Hood hash table, and a key may lead on to a curve or sequence; marking and change stamps follow
// the same chain. The searches bisect the store, so its keyframes must stay ascending by key,
// which AddKeyframe ensures for what it inserts. The kinds accepted here are the ones
// SequenceKey_New can create, so a new kind belongs in both switches.
bool SequenceKey_KindValid(int32_t kind)
{
    switch (kind) {
    case KEY_GRAPHIC: case KEY_AUDIO: case KEY_REAL: case KEY_COLOUR: case KEY_BOOL: case KEY_STRING:
    case KEY_SEQUENCE: case KEY_SPRITEFRAMES: case KEY_INSTANCE: case KEY_MESSAGE: case KEY_MOMENT:
    case KEY_TEXT: case KEY_PARTICLE:
        return true;
    default:
        return false;
    }
}

CTrackKeyBase::CTrackKeyBase(int32_t kind) : keyKind(kind)
{
    m_objectKind = SEQ_KIND_KEY;
    // Only the base part of the key exists at this point, so the setup can go by keyKind but must
    // not touch fields of the derived key.
    SequenceKey_SetupInterface(this);
}

CMomentEventKey::CMomentEventKey() : CTrackKeyBase(KEY_MOMENT) { AddReal("event", -1.0, 0); }

bool CCurveKeyBase::Mark(uint32_t* bitmap, int limit)
{
    if (!ZKObjectBase::Mark(bitmap, limit)) return false;
    // Both curves are kept alive whatever embeddedCurve says, although Curve() picks just one of
    // them.
    Sequence_Push(CAnimCurveManager::GetCurve(curveIndex));
    Sequence_Push(ownCurve);
    return true;
}

CAnimCurve* CCurveKeyBase::Curve() const
{
    if (embeddedCurve != 0) return ownCurve;
    return CAnimCurveManager::GetCurve(curveIndex);
}

bool CSequenceTrackKey::Mark(uint32_t* bitmap, int limit)
{
    if (!ZKObjectBase::Mark(bitmap, limit)) return false;
    Sequence_Push(CSequenceManager::GetSequence(sequence));
    return true;
}

// Returns nullptr for an unknown kind, so callers check the result or ask SequenceKey_KindValid
// first.
CTrackKeyBase* SequenceKey_New(int32_t kind)
{
    switch (kind) {
    case KEY_GRAPHIC: return new CGraphicTrackKey();
    case KEY_AUDIO: return new CAudioTrackKey();
    case KEY_REAL: return new CRealTrackKey();
    case KEY_COLOUR: return new CColorTrackKey();
    case KEY_BOOL: return new CBoolTrackKey();
    case KEY_STRING: return new CStringTrackKey();
    case KEY_SEQUENCE: return new CSequenceTrackKey();
    case KEY_SPRITEFRAMES: return new CSpriteFramesTrackKey();
    case KEY_INSTANCE: return new CInstanceTrackKey();
    case KEY_MESSAGE: return new CMessageEventKey();
    case KEY_MOMENT: return new CMomentEventKey();
    case KEY_TEXT: return new CTextTrackKey();
    case KEY_PARTICLE: return new CParticleTrackKey();
    default: return nullptr;
    }
}

// ---- channel maps ------------------------------------------------------------------------------

void KeyChannelMap::Reset(int32_t capacity)
{
    // The capacity must be a power of two, because Capacity() - 1 serves as the bit mask for slot
    // indices.
    m_slots.assign(static_cast<size_t>(capacity), Slot{});
    m_count = 0;
    m_threshold = static_cast<int32_t>(static_cast<float>(capacity) * 0.6f);
}

int32_t KeyChannelMap::Distance(int32_t slot, int32_t hash) const
{
    const int32_t mask = Capacity() - 1;
    // Steps from the hash's home slot, wrapping at the end: with capacity 8, home 6 and slot 1, (8
    // + 1 - 6) & 7 = 3.
    return (Capacity() + slot - (hash & mask)) & mask;
}

void KeyChannelMap::Place(Slot carry)
{
    const int32_t mask = Capacity() - 1;
    int32_t i = carry.hash & mask;
    int32_t d = 0;
    bool original = true;
    while (m_slots[static_cast<size_t>(i)].hash != 0) {
        Slot& s = m_slots[static_cast<size_t>(i)];
        const int32_t e = Distance(i, s.hash);
        // Only the entry passed in can be a duplicate; one swapped out was already in the table. A
        // duplicate just replaces the stored key, and the count that Insert raised beforehand is
        // taken back.
        if (original && e == d && s.hash == carry.hash && s.kv.first == carry.kv.first) {
            s.kv.second = carry.kv.second;
            --m_count;
            return;
        }
        // An entry closer to its home gives way to one that has travelled further. A carried entry
        // at distance 2 takes the slot of one at distance 1, which then moves on from distance 1.
        if (e < d) {
            std::swap(s, carry);
            d = e;
            original = false;
        }
        i = (i + 1) & mask;
        ++d;
    }
    m_slots[static_cast<size_t>(i)] = carry;
}

void KeyChannelMap::Insert(int32_t channel, CTrackKeyBase* key)
{
    // Growing before the table fills leaves empty slots, which the loops in Place and Find rely on
    // to end. Capacity 8 gives threshold 4, so five channels fit and the sixth insertion doubles
    // the table to 16.
    if (m_count > m_threshold) {
        std::vector<Slot> old;
        old.swap(m_slots);
        // Reset clears the count and Place does not raise it, so it is carried across the rehash
        // by hand.
        const int32_t count = m_count;
        Reset(static_cast<int32_t>(old.size()) * 2);
        for (const Slot& s : old)
            if (s.hash != 0) Place(s);
        m_count = count;
    }
    ++m_count;
    Place(Slot{{channel, key}, VarMap_Hash(channel)});
}

CTrackKeyBase* KeyChannelMap::Find(int32_t channel) const
{
    const int32_t h = VarMap_Hash(channel);
    const int32_t mask = Capacity() - 1;
    int32_t i = h & mask;
    for (int32_t d = 0; m_slots[static_cast<size_t>(i)].hash != 0; ++d, i = (i + 1) & mask) {
        const Slot& s = m_slots[static_cast<size_t>(i)];
        if (s.hash == h && s.kv.first == channel) return s.kv.second;
        // Had the channel been stored, it would have displaced an entry closer to home than this,
        // so the search can stop before an empty slot.
        if (d > Distance(i, s.hash)) return nullptr;
    }
    return nullptr;
}

// ---- keyframes ---------------------------------------------------------------------------------

Keyframe::Keyframe(int32_t kind) : keyKind(kind)
{
    m_objectKind = SEQ_KIND_KEYFRAME;
    SequenceKeyframe_SetupInterface(this);
}

bool Keyframe::Mark(uint32_t* bitmap, int limit)
{
    if (!ZKObjectBase::Mark(bitmap, limit)) return false;
    for (auto& [c, k] : channels) Sequence_Push(k);
    return true;
}

void Keyframe::UpdateChangeStamp()
{
    // Read once before the loop, so each child is handed the same starting stamp even if Absorb
    // moves m_changeStamp.
    const SequenceStamp since = m_changeStamp;
    for (auto& [c, k] : channels) {
        if (!k) continue;
        // The cast relies on a KEY_REAL keyframe holding nothing but CRealTrackKey objects; the
        // channel map does not check this.
        if (keyKind == KEY_REAL)
            Absorb(CAnimCurveManager::GetCurve(static_cast<CRealTrackKey*>(k)->curveIndex), since);
        else
            Absorb(k, since);
    }
}

CTrackKeyBase* Keyframe::Channel(int32_t c) const { return channels.Find(c); }

// "First" follows the map's iteration, which need not be the lowest channel number. Null keys are
// skipped.
CTrackKeyBase* Keyframe::FirstKey() const
{
    for (auto& [c, k] : channels)
        if (k) return k;
    return nullptr;
}

// ---- stores ------------------------------------------------------------------------------------

CKeyFrameStore::CKeyFrameStore(int32_t kind) : keyKind(kind)
{
    m_objectKind = SEQ_KIND_STORE;
    KeyframeStore_SetupInterface(this);
}

bool CKeyFrameStore::Mark(uint32_t* bitmap, int limit)
{
    if (!ZKObjectBase::Mark(bitmap, limit)) return false;
    for (Keyframe* k : keyframes) Sequence_Push(k);
    return true;
}

void CKeyFrameStore::UpdateChangeStamp()
{
    const SequenceStamp since = m_changeStamp;
    for (Keyframe* k : keyframes) Absorb(k, since);
}

bool CKeyFrameStore::AddKeyframe(float key, float length, bool stretch, bool disabled, const KeyChannelMap& channels)
{
    // Keys are compared exactly; on a match the store is left untouched and the caller gets false.
    for (const Keyframe* k : keyframes)
        if (k->key == key) return false;
    size_t place = keyframes.size();
    // Inserting before the first larger key keeps the order: 15 into 0, 10, 20 goes to index 2.
    for (size_t i = 0; i < keyframes.size(); ++i)
        if (keyframes[i]->key > key) {
            place = i;
            break;
        }
    Keyframe* kf = new Keyframe(keyKind);
    kf->key = key;
    kf->length = length;
    kf->stretch = stretch;
    kf->disabled = disabled;
    // The map is copied but the key objects are shared with the caller's map, hence a barrier for
    // each new reference from the keyframe.
    kf->channels = channels;
    for (auto& [c, k] : kf->channels)
        if (k) GC_WriteBarrier(kf, k);
    keyframes.insert(keyframes.begin() + static_cast<std::ptrdiff_t>(place), kf);
    GC_WriteBarrier(this, kf);
    kf->MarkChanged();
    MarkChanged();
    return true;
}

namespace {

inline float EndOf(const Keyframe* k) { return k->key + k->length; }

// The largest index whose keyframe qualifies, by the store's bisection.
template <typename Pred>
int32_t Bisect(const std::vector<Keyframe*>& kf, Pred qualifies)
{
    // Needs a non-empty list where the qualifying keyframes come first. Index 0 is never tested,
    // so 0 comes back even if nothing qualifies. For keys 0, 10, 20, 30 and "key <= 25", mid goes
    // 2, 3, 2 and the result is 2.
    const int32_t n = static_cast<int32_t>(kf.size());
    int32_t low = 0, high = n, mid = n / 2;
    while (mid != low) {
        if (qualifies(kf[static_cast<size_t>(mid)])) low = mid;
        else high = mid;
        mid = (low + high) / 2;
    }
    return mid;
}

}  // namespace

bool CKeyFrameStore::FindKeysInRange(float from, float to, int32_t* outFirst, int32_t* outLast, float direction,
                                     bool includeBoundary, float endKey) const
{
    // Finds keyframes whose span meets the range, including ones that began before it. The outputs
    // are written only on success.
    const int32_t n = static_cast<int32_t>(keyframes.size());
    if (n == 0) return false;
    const float lo = from < to ? from : to;
    const float hi = from < to ? to : from;
    const bool reversed = from > to;
    bool loInc, hiInc;
    // The bound the head moves towards is left open so that the next step picks it up: with steps
    // 0 to 5 and 5 to 10, a zero-length keyframe at 5 is found only by the second. At the
    // sequence's end or start no later step may follow, so includeBoundary closes that bound.
    if (direction > 0) {
        loInc = true;
        hiInc = includeBoundary && hi == endKey;
    } else {
        hiInc = true;
        loInc = includeBoundary && lo == 0.0f;
    }
    const float k0 = keyframes[0]->key;
    if (hiInc ? k0 > hi : k0 >= hi) return false;
    const Keyframe* last = keyframes[static_cast<size_t>(n - 1)];
    if (!last->stretch) {
        const float e = EndOf(last);
        if (lo > e || (!loInc && e == lo)) return false;
    }
    // The last keyframe starting at or before lo may already be over, in which case the next one
    // is the candidate. With keys 0 and 10 of length 1 and a forward range 5 to 8, s becomes 1
    // while t is 0, so nothing is found.
    int32_t s = Bisect(keyframes, [lo](const Keyframe* k) { return k->key <= lo; });
    {
        const float e = EndOf(keyframes[static_cast<size_t>(s)]);
        if (lo > e || (!loInc && e == lo)) ++s;
    }
    const int32_t t = Bisect(keyframes, [hi, hiInc](const Keyframe* k) { return hiInc ? k->key <= hi : k->key < hi; });
    if (t < s) return false;
    // Indices come back in the order of travel, so outFirst is the larger one when the range runs
    // backwards.
    if (reversed) {
        *outFirst = t;
        *outLast = s;
    } else {
        *outFirst = s;
        *outLast = t;
    }
    return true;
}

bool CKeyFrameStore::FindKeys(int32_t mode, float inverseStep, float length, float from, float to, float direction,
                              int32_t outFirst[2], int32_t outLast[2], bool includeBoundary, bool wrapped) const
{
    // Slot 0 takes the part before a wrap or turn, or the whole step when there is none; slot 1
    // takes the part after it. A pair left at -1 found nothing, so callers check both.
    outFirst[0] = outFirst[1] = outLast[0] = outLast[1] = -1;
    auto search = [&](float a, float b, int k, float d, bool inc, float e) {
        return FindKeysInRange(a, b, &outFirst[k], &outLast[k], d, inc, e);
    };
    if (mode == 0) return search(from, to, 0, direction, includeBoundary, length);
    if (mode == 1) {
        if (direction > 0) {
            // A wrapped step splits at the end: with length 100, going from 95 to 5 searches 95 to
            // 100, then 0 to 5.
            if (!wrapped && from <= to) return search(from, to, 0, direction, includeBoundary, length);
            bool p0 = false;
            // A step that starts exactly on the end is not searched there again, since the step
            // that arrived had that bound closed.
            if (!(includeBoundary && from == length)) p0 = search(from, length, 0, direction, includeBoundary, length);
            const bool p1 = search(0.0f, to, 1, direction, includeBoundary, length);
            return p0 || p1;
        }
        if (!wrapped && to <= from) return search(from, to, 0, direction, includeBoundary, length);
        bool p0 = false;
        if (!(includeBoundary && from == 0.0f)) p0 = search(from, 0.0f, 0, direction, includeBoundary, length);
        const bool p1 = search(length, to, 1, direction, includeBoundary, length);
        return p0 || p1;
    }
    if (mode == 2) {
        // In this mode a move shorter than 99% of a full step means the head turned on the way.
        // With inverseStep 0.25 a step is 4 and the threshold 3.96, so 1.5 to 2.5 moving forward
        // is read as 1.5 down to 0, then 0 up to 2.5.
        const float threshold = 0.99f * (inverseStep > 0 ? 1.0f / inverseStep : 0.0f);
        if (direction > 0) {
            if (!wrapped && from <= to && threshold <= to - from) return search(from, to, 0, direction, false, -1.0f);
            bool p0 = false;
            // The part before the turn was travelled the other way, hence the negated direction.
            if (!(includeBoundary && from <= 0.0f)) p0 = search(from, 0.0f, 0, -direction, false, -1.0f);
            const bool p1 = search(0.0f, to, 1, direction, includeBoundary, length);
            return p0 || p1;
        }
        if (!wrapped && to <= from && threshold <= from - to) return search(from, to, 0, direction, false, -1.0f);
        bool p0 = false;
        if (!(includeBoundary && length <= from)) p0 = search(from, length, 0, -direction, false, -1.0f);
        const bool p1 = search(length, to, 1, direction, includeBoundary, length);
        return p0 || p1;
    }
    return false;
}

int32_t CKeyFrameStore::FindKeyIndex(float t, float end) const
{
    const int32_t n = static_cast<int32_t>(keyframes.size());
    if (n == 0) return -1;
    // A stretched keyframe lasts until the next key, and the last one has no end.
    auto span = [&](int32_t i) {
        const Keyframe* k = keyframes[static_cast<size_t>(i)];
        if (!k->stretch) return k->length;
        if (i + 1 < n) return keyframes[static_cast<size_t>(i) + 1]->key - k->key;
        return 3.4028235e38f;
    };
    auto holds = [&](int32_t i) {
        const Keyframe* k = keyframes[static_cast<size_t>(i)];
        return k->key <= t && t < k->key + span(i);
    };
    int32_t lo = 0, hi = n, mid = n / 2;
    while (mid != lo) {
        if (holds(mid)) return mid;
        if (t < keyframes[static_cast<size_t>(mid)]->key) hi = mid;
        else lo = mid;
        mid = (lo + hi) / 2;
    }
    if (holds(mid)) return mid;
    const Keyframe* k = keyframes[static_cast<size_t>(mid)];
    // Spans exclude their end, so the sequence's very end needs this case: a last keyframe at 10
    // with length 1 is still found at t = 11 when end is 11.
    if (mid == n - 1 && t == end && k->key + span(mid) == end) return mid;
    return -1;
}

float CKeyFrameStore::GetKeySpan(int32_t i, float end) const
{
    // An index out of range, such as the -1 from FindKeyIndex, gives a span of 0.
    if (i < 0 || i >= static_cast<int32_t>(keyframes.size())) return 0.0f;
    const Keyframe* k = keyframes[static_cast<size_t>(i)];
    if (!k->stretch) return k->length;
    // A stretched span is one less than the gap: keys 0 and 10 give 9, where FindKeyIndex counts
    // the full 10. A fixed length is returned unreduced.
    if (i + 1 < static_cast<int32_t>(keyframes.size()))
        return keyframes[static_cast<size_t>(i) + 1]->key - k->key - 1.0f;
    return end - k->key - 1.0f;
}
