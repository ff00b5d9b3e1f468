// The debugger's packet buffers: a growing little-endian writer for replies (alignment 1,
// counts patched in place) and a reader over a received packet that yields -3 for every
// field past the packet's end, as a read past the end of a script buffer does.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Platform/MemoryManager_Failure.h"
#include "Platform/Timing.h"

class DebugBuffer {
public:
    void Clear() { m_bytes.clear(); }
    size_t Position() const { return m_bytes.size(); }
    const uint8_t* Data() const { return m_bytes.data(); }
    size_t Size() const { return m_bytes.size(); }
    size_t Capacity() const { return m_bytes.capacity(); }

    void Bytes(const void* p, size_t n)
    {
        const uint8_t* b = static_cast<const uint8_t*>(p);
        m_bytes.insert(m_bytes.end(), b, b + n);
    }
    template <typename T>
    void Put(T v) { Bytes(&v, sizeof v); }
    void U8(uint8_t v) { Put(v); }
    void U16(uint16_t v) { Put(v); }
    void U32(uint32_t v) { Put(v); }
    void S32(int32_t v) { Put(v); }
    void U64(uint64_t v) { Put(v); }
    void F32(float v) { Put(v); }
    void F64(double v) { Put(v); }
    void PatchU32(size_t at, uint32_t v) { std::memcpy(m_bytes.data() + at, &v, 4); }
    // Whether n more bytes can be appended while another `alongside` bytes are held: a reply past
    // 4 GiB - 1 cannot state its u32 length, and a block the system cannot give would end the
    // program when the reply grows into it (the grown block is had while the old one is held).
    bool CanTake(uint64_t n, uint64_t alongside = 0) const
    {
        const uint64_t size = m_bytes.size() + n;
        if (size > UINT32_MAX) return false;
        const uint64_t grown = size > m_bytes.capacity() ? m_bytes.size() + std::max<uint64_t>(m_bytes.size(), n) : 0;
        return grown + alongside == 0 || MemoryManager_CanGive(grown + alongside);
    }

private:
    std::vector<uint8_t> m_bytes;
};

class DebugReader {
public:
    DebugReader(const uint8_t* bytes, size_t length) : m_bytes(bytes), m_length(length) {}
    size_t Position() const { return m_pos; }
    size_t Left() const { return m_pos < m_length ? m_length - m_pos : 0; }
    void Seek(size_t at) { m_pos = at; }

    uint32_t U32() { return static_cast<uint32_t>(Read<int32_t>()); }
    int32_t S32() { return Read<int32_t>(); }
    uint64_t U64() { return static_cast<uint64_t>(Read<int64_t>()); }
    double F64() { return Read<double>(); }
    // A counted string: u32 n and n bytes (the tool counts the terminating zero). The text ends
    // at the first zero or after the bytes; a count larger than what is left reads nothing and
    // fails the reader, and the command that read it is refused.
    std::string CountedString()
    {
        const uint32_t n = U32();
        if (m_failed) return std::string();
        if (n > Left()) {
            m_failed = true;
            m_pos = m_length;
            return std::string();
        }
        const char* p = reinterpret_cast<const char*>(m_bytes + m_pos);
        m_pos += n;
        const void* zero = std::memchr(p, 0, n);
        return std::string(p, zero ? static_cast<size_t>(static_cast<const char*>(zero) - p) : n);
    }
    // Raw bytes; false (and nothing taken) when fewer are left.
    bool Take(size_t n, const uint8_t** out)
    {
        if (n > Left()) {
            m_failed = true;
            m_pos = m_length;
            return false;
        }
        *out = m_bytes + m_pos;
        m_pos += n;
        return true;
    }
    bool Failed() const { return m_failed; }

private:
    template <typename T>
    T Read()
    {
        if (m_pos + sizeof(T) > m_length) {
            m_failed = true;
            m_pos = m_length;
            return static_cast<T>(-3);
        }
        T v;
        std::memcpy(&v, m_bytes + m_pos, sizeof v);
        m_pos += sizeof v;
        return v;
    }

    const uint8_t* m_bytes;
    size_t m_length;
    size_t m_pos = 0;
    bool m_failed = false;
};

// The entries of a counted list in a request, answered one by one up to the count. A request that
// ends early is answered as if each missing field read -3 (so a missing entry gets its not-found
// answer). A count of 2^31 - 1 in a short request would grow the reply past what the system can
// give or past its u32 length, and would hold the frame for many seconds: once the reply cannot
// take another entry of the last one's size, or the entries past the request's end have been
// answered for half a second, the echoed count is cut to the entries answered, so the reply
// always parses.

class DebugRequestEntries {
public:
    DebugRequestEntries(DebugReader& q, DebugBuffer& b) : m_q(q), m_b(b), m_count(q.S32()), m_at(b.Position())
    {
        b.U32(static_cast<uint32_t>(m_count));
    }
    bool Next()
    {
        if (m_done >= m_count) return false;
        const size_t at = m_b.Position();
        bool late = false;
        if (m_q.Left() == 0 && (m_missing++ & 1023) == 0) {
            const int64_t now = Timing_Microseconds();
            if (m_missing == 1) m_missingSince = now;
            late = now - m_missingSince >= 500000;  // a frame frozen past half a second
        }
        if (late || !m_b.CanTake(at - m_entryAt)) {
            m_b.PatchU32(m_at, static_cast<uint32_t>(m_done));
            m_count = m_done;
            return false;
        }
        m_entryAt = at;
        ++m_done;
        return true;
    }

private:
    DebugReader& m_q;
    DebugBuffer& m_b;
    int32_t m_count;
    size_t m_at;
    size_t m_entryAt = m_at + 4;  // where the last entry's answer began
    int32_t m_done = 0;
    uint32_t m_missing = 0;       // entries answered past the request's end
    int64_t m_missingSince = 0;   // when the first of them was answered
};
