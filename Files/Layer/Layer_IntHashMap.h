// An open-addressing map from a 32-bit key to a pointer with Robin Hood probing: the lookup
// maps of a room's layers (layer ids, element ids, instance ids).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Maps a 32-bit key to a pointer through one flat slot array, where an entry sits at its home slot
// (hash & m_mask) or a few slots further on. Insert keeps probe distances even by letting an entry
// far from home push out one that is nearer, and lookup uses that order to give up early on a
// missing key. Remove closes the gap it makes, so no deleted markers exist. The map stores the
// pointers without owning them.
class IntHashMap {
public:
    // The key hash is (key x multiplier + 1) with bit 31 cleared.
    explicit IntHashMap(int32_t capacity = 128, uint32_t multiplier = 0x1E3779B1u) : m_multiplier(multiplier) { Reset(capacity); }

    // Empties the map with a fresh slot array of the given capacity (a power of two).
    void Reset(int32_t capacity)
    {
        m_capacity = capacity < 1 ? 1 : capacity;
        // Masking replaces a modulo, so it only works when the capacity is a power of two.
        m_mask = m_capacity - 1;
        m_growThreshold = static_cast<int32_t>(m_capacity * 0.6);
        m_count = 0;
        m_slots.assign(static_cast<size_t>(m_capacity), Slot{});
    }
    // Frees the slot array (the map is empty until the next insert).
    void Release()
    {
        // m_capacity and m_mask stay as they were; Insert sees the empty array and resets to that
        // same capacity.
        m_slots.clear();
        m_slots.shrink_to_fit();
        m_count = 0;
    }

    static int32_t Hash(int32_t key, uint32_t multiplier = 0x1E3779B1u)
    {
        return static_cast<int32_t>((static_cast<uint32_t>(key) * multiplier + 1u) & 0x7FFFFFFFu);
    }

    void* Find(int32_t key) const
    {
        const int32_t at = FindSlot(key);
        return at < 0 ? nullptr : m_slots[static_cast<size_t>(at)].value;
    }

    void Insert(int32_t key, void* value)
    {
        if (m_slots.empty()) Reset(m_capacity);
        // Checked before the key is known to be new, so replacing a value can also grow the map.
        // At capacity 128 the limit is 76: an insert that finds 77 entries doubles to 256 first.
        if (m_count > m_growThreshold) Grow();
        ++m_count;
        Slot carried{value, key, Hash(key, m_multiplier)};
        int32_t probe = 0;
        int32_t at = carried.hash & m_mask;
        for (;;) {
            Slot& s = m_slots[static_cast<size_t>(at)];
            if (s.hash == 0) {
                s = carried;
                return;
            }
            // Distance of the resident from its home, across the wrap: home 126, slot 1, capacity
            // 128 gives (128 + 1 - 126) & 127 = 3.
            const int32_t dist = (m_capacity + at - (s.hash & m_mask)) & m_mask;
            if (dist == probe && s.hash == carried.hash && s.key == carried.key) {
                s.value = carried.value;
                // A replaced value adds no entry, so the early increment is taken back.
                --m_count;
                return;
            }
            if (dist < probe) {
                Slot evicted = s;
                s = carried;
                carried = evicted;
                // The evicted entry goes on probing from the distance it had already reached.
                probe = dist;
            }
            at = (at + 1) & m_mask;
            ++probe;
        }
    }

    void Remove(int32_t key)
    {
        int32_t at = FindSlot(key);
        if (at < 0) return;
        for (;;) {
            const int32_t next = (at + 1) & m_mask;
            Slot& n = m_slots[static_cast<size_t>(next)];
            // Followers shift back one slot until a gap or an entry already at home, which must
            // not move before its home.
            if (n.hash == 0 || (n.hash & m_mask) == next) break;
            m_slots[static_cast<size_t>(at)] = n;
            at = next;
        }
        m_slots[static_cast<size_t>(at)] = Slot{};
        --m_count;
    }

    int32_t Count() const { return m_count; }
    int32_t Capacity() const { return m_capacity; }

    // Calls f(key, value) for every entry in slot order.
    template <typename F>
    void ForEach(F f) const
    {
        for (const Slot& s : m_slots)
            if (s.hash != 0) f(s.key, s.value);
    }

private:
    struct Slot {
        void* value = nullptr;
        int32_t key = 0;
        int32_t hash = 0;  // 0 = empty
    };

    int32_t FindSlot(int32_t key) const
    {
        if (m_slots.empty()) return -1;
        const int32_t h = Hash(key, m_multiplier);
        int32_t at = h & m_mask;
        for (int32_t probe = 0;; ++probe) {
            const Slot& s = m_slots[static_cast<size_t>(at)];
            if (s.hash == 0) return -1;
            if (s.hash == h) return at;
            const int32_t dist = (m_capacity + at - (s.hash & m_mask)) & m_mask;
            // Insert would have displaced this nearer resident, so the key cannot lie further on.
            if (probe > dist) return -1;
            at = (at + 1) & m_mask;
        }
    }

    void Grow()
    {
        std::vector<Slot> old;
        old.swap(m_slots);
        m_capacity *= 2;
        m_mask = m_capacity - 1;
        m_growThreshold = static_cast<int32_t>(m_capacity * 0.6);
        m_slots.assign(static_cast<size_t>(m_capacity), Slot{});
        // Insert counts the entries again as it places them under the new mask.
        m_count = 0;
        for (const Slot& s : old)
            if (s.hash != 0) Insert(s.key, s.value);
    }

    std::vector<Slot> m_slots;
    uint32_t m_multiplier = 0x1E3779B1u;
    int32_t m_capacity = 128;
    int32_t m_count = 0;
    int32_t m_mask = 127;
    int32_t m_growThreshold = 76;
};
