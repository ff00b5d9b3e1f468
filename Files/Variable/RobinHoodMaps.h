// Open-addressing Robin Hood hash maps of the runtime core: IntPtrMap (variable slot id to value
// cell), PtrMap (object sets) and IntIntMap (integer tables). Power-of-two capacity, growth past
// 0.6 load, a 31-bit stored hash, 0 marking an empty entry.
#pragma once

#include <cstdint>
#include <cstring>

struct RValue;

// Called with the address of the entry's key field and the address of the entry when an entry is
// replaced or removed (and for each entry moved when a PtrMap is shrunk).
typedef void (*MapRemovalCallback)(void* keyField, void* entry);

// Allocation of map memory through the memory manager.
void* RobinHoodMap_AllocEntries(size_t bytes);
void  RobinHoodMap_FreeEntries(void* entries);

// Variable-map hash: id x 0x9E3779B1 + 1 (32-bit wrap), AND 0x7FFFFFFF. A result of 0 (which
// would read as an empty entry) is stored as 1; the maps then also compare keys.
inline int32_t VarMap_Hash(int32_t id) {
    uint32_t h = (1u - (uint32_t)id * 1640531535u) & 0x7FFFFFFFu;
    return h ? (int32_t)h : 1;
}
inline int32_t PtrMap_Hash(const void* p) {
    uint32_t h = ((uint32_t)(((uintptr_t)p >> 6) * 7u + 1u)) & 0x7FFFFFFFu;
    return h ? (int32_t)h : 1;
}

template <typename K, typename V, int32_t (*HASH)(K)>
class RobinHoodMap {
public:
    struct Entry {
        V       value;  // stored value
        K       key;    // key
        int32_t hash;   // 31-bit hash; 0 = empty
    };

    int32_t m_capacity = 0;    // power of two
    int32_t m_count = 0;       // live entries
    int32_t m_mask = 0;        // capacity - 1
    int32_t m_threshold = 0;   // (int)(capacity x 0.6f)
    Entry*  m_entries = nullptr;
    MapRemovalCallback m_onRemove = nullptr;

    RobinHoodMap() {}
    explicit RobinHoodMap(int capacity) { Init(capacity); }
    ~RobinHoodMap() { Destroy(); }
    RobinHoodMap(const RobinHoodMap&) = delete;
    RobinHoodMap& operator=(const RobinHoodMap&) = delete;

    void Init(int capacity) {
        Destroy();
        int cap = 1;
        while (cap < capacity) cap <<= 1;
        m_capacity = cap;
        m_mask = cap - 1;
        m_count = 0;
        m_threshold = (int)((float)cap * 0.6f);
        m_entries = (Entry*)RobinHoodMap_AllocEntries(sizeof(Entry) * (size_t)cap);
    }
    void Destroy() {
        if (m_entries) RobinHoodMap_FreeEntries(m_entries);
        m_entries = nullptr;
        m_capacity = m_count = m_mask = m_threshold = 0;
    }

    int32_t ProbeDistance(int32_t index, int32_t hash) const {
        return (m_capacity + index - (hash & m_mask)) & m_mask;
    }

    Entry* Find(K key) const {
        if (!m_entries) return nullptr;
        int32_t h = HASH(key);
        int32_t i = h & m_mask;
        int32_t d = 0;
        while (m_entries[i].hash != 0) {
            if (m_entries[i].hash == h && m_entries[i].key == key) return &m_entries[i];
            if (d > ProbeDistance(i, m_entries[i].hash)) return nullptr;
            i = (i + 1) & m_mask;
            ++d;
        }
        return nullptr;
    }

    bool Contains(K key) const { return Find(key) != nullptr; }

    void Insert(K key, V value) {
        if (!m_entries) Init(8);
        if (m_count > m_threshold) Rebuild(m_capacity * 2, false);
        ++m_count;
        InsertNoGrow(HASH(key), key, value);
    }

    // Backward-shift removal; true when the key was present.
    bool Remove(K key) {
        Entry* e = Find(key);
        if (!e) return false;
        if (m_onRemove) m_onRemove(&e->key, e);
        int32_t i = (int32_t)(e - m_entries);
        for (;;) {
            int32_t next = (i + 1) & m_mask;
            if (m_entries[next].hash == 0 || ProbeDistance(next, m_entries[next].hash) == 0) break;
            m_entries[i] = m_entries[next];
            i = next;
        }
        std::memset(&m_entries[i], 0, sizeof(Entry));
        --m_count;
        return true;
    }

    // Empties the map keeping its capacity (removal callback per live entry when asked).
    void Clear(bool callCallback) {
        if (!m_entries) return;
        for (int32_t i = 0; i < m_capacity; ++i) {
            if (m_entries[i].hash != 0 && callCallback && m_onRemove) m_onRemove(&m_entries[i].key, &m_entries[i]);
        }
        std::memset((void*)m_entries, 0, sizeof(Entry) * (size_t)m_capacity);
        m_count = 0;
    }

    // Shrinks to the next power of two >= max(minimum, (int)(count x 1.6666666f)) when that is not
    // larger than the present capacity; the removal callback is called for each moved entry.
    void Shrink(int32_t minimum) {
        int32_t want = (int32_t)((float)m_count * 1.6666666f);
        if (want < minimum) want = minimum;
        int32_t cap = 1;
        while (cap < want) cap <<= 1;
        if (cap > m_capacity) return;
        Rebuild(cap, true);
    }

    template <typename F> void ForEach(F f) const {
        for (int32_t i = 0; i < m_capacity; ++i)
            if (m_entries[i].hash != 0) f(m_entries[i]);
    }

private:
    void InsertNoGrow(int32_t h, K key, V value) {
        int32_t i = h & m_mask;
        int32_t d = 0;
        Entry carry{value, key, h};
        bool carriedOriginal = true;
        while (m_entries[i].hash != 0) {
            int32_t e = ProbeDistance(i, m_entries[i].hash);
            if (carriedOriginal && e == d && m_entries[i].hash == carry.hash && m_entries[i].key == carry.key) {
                if (m_onRemove) m_onRemove(&m_entries[i].key, &m_entries[i]);
                m_entries[i].value = carry.value;
                m_entries[i].key = carry.key;
                --m_count;
                return;
            }
            if (e < d) {
                Entry t = m_entries[i];
                m_entries[i] = carry;
                carry = t;
                d = e;
                carriedOriginal = false;
            }
            i = (i + 1) & m_mask;
            ++d;
        }
        m_entries[i] = carry;
    }

    void Rebuild(int32_t capacity, bool callCallback) {
        Entry* old = m_entries;
        int32_t oldCap = m_capacity;
        m_capacity = capacity;
        m_mask = capacity - 1;
        m_threshold = (int)((float)capacity * 0.6f);
        m_entries = (Entry*)RobinHoodMap_AllocEntries(sizeof(Entry) * (size_t)capacity);
        for (int32_t i = 0; i < oldCap; ++i) {
            if (old[i].hash == 0) continue;
            if (callCallback && m_onRemove) m_onRemove(&old[i].key, &old[i]);
            InsertNoGrow(old[i].hash, old[i].key, old[i].value);
        }
        if (old) RobinHoodMap_FreeEntries(old);
    }
};

inline int32_t IntMap_HashKey(int32_t k) { return VarMap_Hash(k); }
inline int32_t PtrMap_HashKey(void* k) { return PtrMap_Hash(k); }

// Variable map: slot id -> value cell.
class IntPtrMap : public RobinHoodMap<int32_t, RValue*, IntMap_HashKey> {
public:
    using RobinHoodMap::RobinHoodMap;
    RValue* FindValue(int32_t key) const { Entry* e = Find(key); return e ? e->value : nullptr; }
};

// Pointer set or map: pointer -> pointer.
class PtrMap : public RobinHoodMap<void*, void*, PtrMap_HashKey> {
public:
    using RobinHoodMap::RobinHoodMap;
    void* FindValue(void* key) const { Entry* e = Find(key); return e ? e->value : nullptr; }
};

// Integer table: int32 -> int32.
class IntIntMap : public RobinHoodMap<int32_t, int32_t, IntMap_HashKey> {
public:
    using RobinHoodMap::RobinHoodMap;
    // The value of key, or -1 when absent.
    int32_t FindValue(int32_t key) const { Entry* e = Find(key); return e ? e->value : -1; }
};
