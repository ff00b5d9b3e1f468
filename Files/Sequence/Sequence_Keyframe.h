// Keys, keyframes and keyframe stores. A store is a list of keyframes sorted by their start
// ("key"); a keyframe spans [key, key + length] and holds one key per channel; a key carries the
// values of one kind of track. FindKeys tells which keyframes a moving play head met.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "Files/Sequence/Sequence_Base.h"

class CAnimCurve;

// Key kinds: the track kind whose keys they are; 15 and 16 the sequence's broadcast messages
// and moments.
enum SequenceKeyKind : int32_t {
    KEY_GRAPHIC = 1,
    KEY_AUDIO = 2,
    KEY_REAL = 3,
    KEY_COLOUR = 4,
    KEY_BOOL = 5,
    KEY_STRING = 6,
    KEY_SEQUENCE = 7,
    KEY_SPRITEFRAMES = 13,
    KEY_INSTANCE = 14,
    KEY_MESSAGE = 15,
    KEY_MOMENT = 16,
    KEY_TEXT = 17,
    KEY_PARTICLE = 18,
};
bool SequenceKey_KindValid(int32_t kind);

class CTrackKeyBase : public CSequenceBaseClass {
public:
    int32_t channel = -1;
    int32_t keyKind = 0;
    explicit CTrackKeyBase(int32_t kind);
};

class CGraphicTrackKey : public CTrackKeyBase {
public:
    int32_t spriteIndex = -1;
    CGraphicTrackKey() : CTrackKeyBase(KEY_GRAPHIC) {}
};
class CAudioTrackKey : public CTrackKeyBase {
public:
    int32_t soundIndex = -1, emitterIndex = -1, playbackMode = 0;
    CAudioTrackKey() : CTrackKeyBase(KEY_AUDIO) {}
};
// Real and colour keys: a value and an optional curve (own, or one of the curve table).
class CCurveKeyBase : public CTrackKeyBase {
public:
    int32_t embeddedCurve = 0;
    int32_t curveIndex = -1;
    CAnimCurve* ownCurve = nullptr;
    explicit CCurveKeyBase(int32_t kind) : CTrackKeyBase(kind) {}
    bool Mark(uint32_t* bitmap, int limit) override;
    // The curve the key follows: its own when embedded, else the table's curve (null if none).
    CAnimCurve* Curve() const;
};
class CRealTrackKey : public CCurveKeyBase {
public:
    float value = 0;
    CRealTrackKey() : CCurveKeyBase(KEY_REAL) {}
};
class CColorTrackKey : public CCurveKeyBase {
public:
    uint32_t colour = 0xFFFFFFFFu;
    CColorTrackKey() : CCurveKeyBase(KEY_COLOUR) {}
};
class CBoolTrackKey : public CTrackKeyBase {
public:
    bool value = false;
    CBoolTrackKey() : CTrackKeyBase(KEY_BOOL) {}
};
class CStringTrackKey : public CTrackKeyBase {
public:
    std::string value;
    bool hasValue = false;
    CStringTrackKey() : CTrackKeyBase(KEY_STRING) {}
};
class CSequenceTrackKey : public CTrackKeyBase {
public:
    int32_t sequence = -1;
    CSequenceTrackKey() : CTrackKeyBase(KEY_SEQUENCE) {}
    bool Mark(uint32_t* bitmap, int limit) override;
};
class CSpriteFramesTrackKey : public CTrackKeyBase {
public:
    int32_t imageIndex = 0;
    CSpriteFramesTrackKey() : CTrackKeyBase(KEY_SPRITEFRAMES) {}
};
class CInstanceTrackKey : public CTrackKeyBase {
public:
    int32_t objectIndex = -1;
    CInstanceTrackKey() : CTrackKeyBase(KEY_INSTANCE) {}
};
class CMessageEventKey : public CTrackKeyBase {
public:
    // Each entry: the message text, or absent (a null reference).
    std::vector<std::pair<bool, std::string>> events;
    CMessageEventKey() : CTrackKeyBase(KEY_MESSAGE) {}
};
class CMomentEventKey : public CTrackKeyBase {
public:
    std::string eventName;  // until the sequences are prepared
    bool hasEventName = false;
    CMomentEventKey();
};
class CTextTrackKey : public CTrackKeyBase {
public:
    std::string text;
    bool hasText = false;
    bool wrap = false;
    int32_t alignment = 0;  // horizontal in bits 0-7, vertical from bit 8
    int32_t fontIndex = -1;
    CTextTrackKey() : CTrackKeyBase(KEY_TEXT) {}
};
class CParticleTrackKey : public CTrackKeyBase {
public:
    int32_t particleSystemIndex = -1;
    CParticleTrackKey() : CTrackKeyBase(KEY_PARTICLE) {}
};

// A new key of a kind (null for a number that names no key class).
CTrackKeyBase* SequenceKey_New(int32_t kind);

// Channel number -> key: an open-addressing map with Robin Hood probing like the engine's other
// maps (hash channel x 0x9E3779B1 + 1 kept to 31 bits, 0 an empty slot), made with one slot and
// doubled, every entry inserted again in slot order, when an insert finds the count above 0.6 of
// the capacity. Walking it goes by slot order, not by channel number: the "first" key of a
// keyframe, the indexed "channels" read and every walk over a keyframe's keys follow that order.
class KeyChannelMap {
public:
    using value_type = std::pair<int32_t, CTrackKeyBase*>;
    struct Slot {
        value_type kv{0, nullptr};
        int32_t hash = 0;  // 0: empty
    };

    template <typename S, typename V>
    class Iter {
    public:
        Iter(S* at, S* end) : m_at(at), m_end(end) { Skip(); }
        V& operator*() const { return m_at->kv; }
        V* operator->() const { return &m_at->kv; }
        Iter& operator++()
        {
            ++m_at;
            Skip();
            return *this;
        }
        bool operator==(const Iter& o) const { return m_at == o.m_at; }
        bool operator!=(const Iter& o) const { return m_at != o.m_at; }

    private:
        void Skip()
        {
            while (m_at != m_end && m_at->hash == 0) ++m_at;
        }
        S* m_at;
        S* m_end;
    };
    using iterator = Iter<Slot, value_type>;
    using const_iterator = Iter<const Slot, const value_type>;

    KeyChannelMap() { Reset(1); }
    KeyChannelMap(std::initializer_list<value_type> entries) : KeyChannelMap()
    {
        for (const value_type& e : entries) Insert(e.first, e.second);
    }

    // Files a key under a channel; a key already filed under it is replaced in its slot.
    void Insert(int32_t channel, CTrackKeyBase* key);
    // The key of a channel, or null.
    CTrackKeyBase* Find(int32_t channel) const;
    // Empties the map, keeping its capacity.
    void Clear() { Reset(Capacity()); }
    size_t size() const { return static_cast<size_t>(m_count); }
    bool empty() const { return m_count == 0; }
    int32_t Capacity() const { return static_cast<int32_t>(m_slots.size()); }

    iterator begin() { return {m_slots.data(), m_slots.data() + m_slots.size()}; }
    iterator end() { return {m_slots.data() + m_slots.size(), m_slots.data() + m_slots.size()}; }
    const_iterator begin() const { return {m_slots.data(), m_slots.data() + m_slots.size()}; }
    const_iterator end() const { return {m_slots.data() + m_slots.size(), m_slots.data() + m_slots.size()}; }

private:
    void Reset(int32_t capacity);
    int32_t Distance(int32_t slot, int32_t hash) const;
    void Place(Slot carry);

    std::vector<Slot> m_slots;
    int32_t m_count = 0;
    int32_t m_threshold = 0;
};

class Keyframe : public CSequenceBaseClass {
public:
    int32_t keyKind;
    float key = 0;
    float length = 0;
    bool stretch = false;
    bool disabled = false;
    KeyChannelMap channels;

    explicit Keyframe(int32_t kind);
    bool Mark(uint32_t* bitmap, int limit) override;
    void UpdateChangeStamp() override;
    // The key of a channel, or null.
    CTrackKeyBase* Channel(int32_t c) const;
    // The key in the first occupied slot of the channel map (slot order, not channel order), or null.
    CTrackKeyBase* FirstKey() const;
};

class CKeyFrameStore : public CSequenceBaseClass {
public:
    int32_t keyKind;
    // Never null: AddKeyframe and the "keyframes" setter put in only keyframes.
    std::vector<Keyframe*> keyframes;

    explicit CKeyFrameStore(int32_t kind);
    bool Mark(uint32_t* bitmap, int limit) override;
    void UpdateChangeStamp() override;

    int32_t GetKeyCount() const { return static_cast<int32_t>(keyframes.size()); }
    // Makes the keyframe and enters it at its place; false (nothing taken) when a keyframe with
    // an equal key exists.
    bool AddKeyframe(float key, float length, bool stretch, bool disabled, const KeyChannelMap& channels);
    // The keyframes met by a head moving from `from` to `to` (mode 0 one-shot, 1 loop, 2
    // ping-pong): up to two parts, first/last indices in order of travel, -1 when none.
    bool FindKeys(int32_t mode, float inverseStep, float length, float from, float to, float direction,
                  int32_t outFirst[2], int32_t outLast[2], bool includeBoundary, bool wrapped) const;
    bool FindKeysInRange(float from, float to, int32_t* outFirst, int32_t* outLast, float direction,
                         bool includeBoundary, float endKey) const;
    // The keyframe whose span holds t (-1 none); end: the sequence's length.
    int32_t FindKeyIndex(float t, float end) const;
    float GetKeySpan(int32_t i, float end) const;
};
