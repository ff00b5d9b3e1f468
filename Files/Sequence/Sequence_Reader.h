// A bounded cursor over the data file image used by the curve and sequence loaders: every read
// is checked against the file, and the first failure is kept as the reason the data is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

struct SeqReader {
    const uint8_t* file = nullptr;
    size_t size = 0;
    size_t pos = 0;
    const char* error = nullptr;  // first failure, null while good

    SeqReader(const uint8_t* f, size_t n, size_t at) : file(f), size(n), pos(at) {}
    bool Ok() const { return error == nullptr; }
    bool Fail(const char* why)
    {
        if (!error) error = why;
        return false;
    }
    bool Has(size_t n) const { return error == nullptr && pos <= size && size - pos >= n; }
    uint32_t U32()
    {
        if (!Has(4)) {
            Fail("a record runs past the end of the file");
            return 0;
        }
        uint32_t v;
        std::memcpy(&v, file + pos, 4);
        pos += 4;
        return v;
    }
    int32_t I32() { return static_cast<int32_t>(U32()); }
    float F32()
    {
        uint32_t u = U32();
        float f;
        std::memcpy(&f, &u, 4);
        return f;
    }
    uint8_t ByteAt(size_t at) const { return at < size ? file[at] : 0; }
    void Skip(size_t n)
    {
        if (!Has(n)) Fail("a record runs past the end of the file");
        else pos += n;
    }
    void AlignFromFileStart() { pos = (pos + 3) & ~static_cast<size_t>(3); }
    // A count of records of at least minBytes each that must fit in what is left of the file.
    bool Count(int32_t n, size_t minBytes, const char* what)
    {
        if (n < 0) return Fail(what);
        if (minBytes && static_cast<size_t>(n) > (size - (pos <= size ? pos : size)) / minBytes) return Fail(what);
        return Ok();
    }
    // A text reference: 0 gives no text (*present false); otherwise the text must end inside
    // the file.
    bool Text(uint32_t offset, std::string& out, bool& present)
    {
        present = false;
        out.clear();
        if (offset == 0) return true;
        if (offset >= size) return Fail("a text reference lies outside the file");
        const void* end = std::memchr(file + offset, 0, size - offset);
        if (!end) return Fail("a text runs past the end of the file");
        out.assign(reinterpret_cast<const char*>(file + offset), static_cast<const uint8_t*>(end) - (file + offset));
        present = true;
        return true;
    }
};
