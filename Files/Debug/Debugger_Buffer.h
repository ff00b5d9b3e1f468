// The debugger's packet buffers: a growing little-endian writer for replies (alignment 1,
// counts patched in place) and a reader over a received packet that yields -3 for every
// field past the packet's end, as a read past the end of a script buffer does.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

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
// answer), but at most kMaxMissingEntries entries past the request's end: beyond them the echoed
// count is cut to the entries answered, so that a damaged count can neither make the reply grow
// without bound nor leave it claiming entries it does not carry.
inline constexpr int32_t kMaxMissingEntries = 1024;

class DebugRequestEntries {
public:
    DebugRequestEntries(DebugReader& q, DebugBuffer& b) : m_q(q), m_b(b), m_count(q.S32()), m_at(b.Position())
    {
        b.U32(static_cast<uint32_t>(m_count));
    }
    bool Next()
    {
        if (m_done >= m_count) return false;
        if (m_q.Left() == 0 && ++m_missing > kMaxMissingEntries) {
            m_b.PatchU32(m_at, static_cast<uint32_t>(m_done));
            m_count = m_done;
            return false;
        }
        ++m_done;
        return true;
    }

private:
    DebugReader& m_q;
    DebugBuffer& m_b;
    int32_t m_count;
    size_t m_at;
    int32_t m_done = 0;
    int32_t m_missing = 0;
};
