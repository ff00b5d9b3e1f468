// Byte-level encodings: Base64, the CStream byte stream with its hex and zlib helpers,
// and MurmurHash3.
#include "Files/Code/Code_Encoding.h"

#include <cstring>

#include <zlib.h>

#include "Files/Code/Code_Error.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"

namespace {

// Converts bytes to and from Base64 and hex text, reads and writes numbers and strings in a byte
// stream, inflates zlib data and computes a 32-bit hash. Base64 decoding relies on a reverse table
// built from the alphabet at compile time. CStream holds a block, its size, a position and an
// ownership flag; its Write methods make room through Reserve, while its Read methods stop at the
// end of the block. ZDecompressStream combines these parts: it takes its input from one stream and
// returns the result as a new stream that the caller must delete.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Alphabet position of every byte, -1 for anything outside the alphabet.
struct Base64Table {
    signed char position[256];
    constexpr Base64Table() : position()
    {
        // The fill with -1 has to come first, because a zero entry would mean 'A'. The second loop
        // stops at 64 characters, so the alphabet's own terminator keeps -1, as does '='; the
        // decoders rely on both to stop.
        for (int i = 0; i < 256; ++i) position[i] = -1;
        for (int i = 0; i < 64; ++i) position[(unsigned char)kAlphabet[i]] = (signed char)i;
    }
};
constexpr Base64Table kBase64Table;

inline int Base64_Position(unsigned char c)
{
    return kBase64Table.position[c];
}

void* Stream_Alloc(int64_t n)
{
    return MemoryManager_Alloc((size_t)n, __FILE__, __LINE__, true);
}

void* Stream_Realloc(void* p, int64_t n)
{
    return MemoryManager_Realloc(p, (size_t)n, __FILE__, __LINE__);
}

void Stream_Free(void* p)
{
    MemoryManager_Free(p);
}

// Gives 0 to 15, or -1 for any other character, including the zero byte. FromHex uses the negative
// result to find the end of its input.
int HexDigit(unsigned char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

} // namespace

// ---------------------------------------------------------------------------------------
// Base64

int Base64_Encode(const void* data, int n, char* out, int size)
{
    if (n < 0) n = 0;
    const unsigned char* in = static_cast<const unsigned char*>(data);
    // Rounds up to whole groups of three: 4 bytes give 2 groups and 8 characters, so the buffer
    // must hold 9 with the terminator. The returned length leaves the terminator out.
    const int encoded = ((n + 2) / 3) * 4;
    if (out == nullptr || encoded + 1 > size) {
        Runtime_Error("base64_encode:: error too small a buffer passed in to base64_encode, encoded size %d, buffer size %d\n",
                      encoded, size);
        return -1;
    }
    char* o = out;
    int i = 0;
    for (; i + 3 <= n; i += 3) {
        const unsigned b0 = in[i], b1 = in[i + 1], b2 = in[i + 2];
        *o++ = kAlphabet[b0 >> 2];
        *o++ = kAlphabet[((b0 & 3) << 4) | (b1 >> 4)];
        *o++ = kAlphabet[((b1 & 15) << 2) | (b2 >> 6)];
        *o++ = kAlphabet[b2 & 63];
    }
    const int k = n - i;
    // One or two bytes are left over. A single byte 0x4D gives positions 19 and 16, so the text is
    // "TQ=="; two bytes give three characters and one '='.
    if (k > 0) {
        const unsigned b0 = in[i], b1 = k > 1 ? in[i + 1] : 0;
        *o++ = kAlphabet[b0 >> 2];
        *o++ = kAlphabet[((b0 & 3) << 4) | (b1 >> 4)];
        *o++ = k > 1 ? kAlphabet[(b1 & 15) << 2] : '=';
        *o++ = '=';
    }
    *o = '\0';
    return encoded;
}

int Base64_Decode(const char* text, int size, unsigned char* out, bool terminate)
{
    if (out == nullptr || size <= 0) return 0;
    // One byte is held back for the terminator, so the final store stays inside the buffer even
    // when the output is full.
    const int room = terminate ? size - 1 : size;
    int written = 0;
    if (text != nullptr) {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
        // Whole groups of four while the output has room for all three bytes.
        for (;;) {
            if (room - written < 3) break;
            // Each character is checked before the next one is read, so a zero byte stops the loop
            // without reading beyond it. A failed group is not consumed; the second loop starts
            // again at its first character.
            const int p0 = Base64_Position(p[0]);
            if (p0 < 0) break;
            const int p1 = Base64_Position(p[1]);
            if (p1 < 0) break;
            const int p2 = Base64_Position(p[2]);
            if (p2 < 0) break;
            const int p3 = Base64_Position(p[3]);
            if (p3 < 0) break;
            // Four 6-bit positions become three bytes, and the casts drop the bits that belong to
            // the byte before. "TWFu" has positions 19, 22, 5 and 46, which give 77, 97 and 110,
            // or "Man".
            out[written] = (unsigned char)((p0 << 2) | (p1 >> 4));
            out[written + 1] = (unsigned char)((p1 << 4) | (p2 >> 2));
            out[written + 2] = (unsigned char)((p2 << 6) | p3);
            written += 3;
            p += 4;
        }
        // The rest, group by group: a partial last group of k = 2 or 3 characters gives k - 1
        // bytes, and bytes are written only while room remains.
        for (;;) {
            // Missing characters count as 0. "TWE=" fills 19, 22 and 4, so k is 3 and only the
            // bytes 77 and 97 are written.
            int group[4] = {0, 0, 0, 0};
            int k = 0;
            while (k < 4) {
                const int pos = Base64_Position(p[k]);  // the terminator is outside the alphabet
                if (pos < 0) break;
                group[k++] = pos;
            }
            const unsigned char bytes[3] = {(unsigned char)((group[0] << 2) | (group[1] >> 4)),
                                            (unsigned char)((group[1] << 4) | (group[2] >> 2)),
                                            (unsigned char)((group[2] << 6) | group[3])};
            // A single leftover character carries just 6 bits, too few for a byte, so it produces
            // nothing.
            const int produce = k == 4 ? 3 : (k >= 2 ? k - 1 : 0);
            for (int i = 0; i < produce && written < room; ++i) out[written++] = bytes[i];
            // Any character outside the alphabet, a line break included, ends decoding here; the
            // bytes written so far are kept and counted.
            if (k < 4 || written >= room) break;
            p += 4;
        }
    }
    if (terminate) out[written] = 0;
    return written;
}

int Base64_DecodedLength(const char* text)
{
    const int len = text ? (int)strlen(text) : 0;
    const int groups = (len + 3) / 4;
    // Every group before the last counts as three bytes without a look at its characters. The last
    // group adds one byte for each valid character after its first: "TWFuTQ==" gives 3 + 1 = 4.
    int result = 3 * (groups - 1);
    if (groups > 0) {
        const char* last = text + 4 * (groups - 1);
        for (int j = 1; j < 4 && last[j] != '\0'; ++j) {
            if (Base64_Position((unsigned char)last[j]) < 0) break;
            ++result;
        }
    }
    return result;
}

// ---------------------------------------------------------------------------------------
// CStream

CStream::CStream(int64_t n)
{
    if (n > 0) {
        m_data = static_cast<unsigned char*>(Stream_Alloc(n));
        // The size is set only when the allocation succeeded, so it never describes memory that is
        // not there.
        if (m_data) m_size = n;
    }
}

CStream::~CStream()
{
    if (!m_notOwned && m_data) Stream_Free(m_data);
    m_data = nullptr;
}

void CStream::SetView(const unsigned char* data, int64_t n)
{
    // The old block must be released before the flag changes, since the flag decides whether the
    // block may be freed.
    if (!m_notOwned && m_data) Stream_Free(m_data);
    m_notOwned = true;
    // The bytes are not copied, so they must outlive the view. A view cannot grow, but a write
    // that fits inside it changes the source bytes.
    m_data = const_cast<unsigned char*>(data);
    m_size = data ? n : 0;
    m_position = 0;
}

// Makes room for w bytes at the position: grows the block to max(2 x size, position + w)
// when fewer than w bytes remain. False when the position is still not inside the block
// (a negative position, a stream that does not own its bytes, or a failed growth).
bool CStream::Reserve(int64_t w)
{
    if (m_position < 0 || w <= 0) return false;
    if (m_size - m_position < w) {
        if (m_notOwned) return false;
        // With size 8, position 6 and w 4, the block grows to 16. From size 0 doubling gives
        // nothing, so position + w decides. m_size then covers the whole block, including room not
        // yet written, and this is the size that reads and Seek use.
        int64_t grown = 2 * m_size;
        if (grown < m_position + w) grown = m_position + w;
        void* p = m_data ? Stream_Realloc(m_data, grown) : Stream_Alloc(grown);
        if (p == nullptr) return false;
        m_data = static_cast<unsigned char*>(p);
        m_size = grown;
    }
    return m_position + w <= m_size;
}

void CStream::WriteRaw(uint64_t v, int bytes)
{
    // A write is all or nothing: when there is no room, neither the bytes nor the position change.
    if (!Reserve(bytes)) return;
    // Shifting puts the lowest byte first whatever the host's byte order: 0x01020304 is stored as
    // 04 03 02 01.
    for (int i = 0; i < bytes; ++i) m_data[m_position + i] = (unsigned char)(v >> (8 * i));
    m_position += bytes;
}

void CStream::WriteInt32(int32_t v) { WriteRaw((uint32_t)v, 4); }
void CStream::WriteInt64(int64_t v) { WriteRaw((uint64_t)v, 8); }

void CStream::WriteDouble(double v)
{
    uint64_t bits;
    // Copies the bit pattern; a cast would convert the number to an integer instead.
    memcpy(&bits, &v, 8);
    WriteRaw(bits, 8);
}

void CStream::WriteString(const char* text)
{
    // The length excludes the terminator, which is not stored: "abc" takes 4 + 3 bytes. Null and
    // empty text both store just a zero length, which ReadString returns as null.
    const uint32_t len = text ? (uint32_t)strlen(text) : 0;
    WriteRaw(len, 4);
    if (len > 0) WriteBytes(text, len);
}

int64_t CStream::WriteBytes(const void* data, int64_t n)
{
    if (data == nullptr || n <= 0) return 0;
    if (!Reserve(n)) return 0;
    memcpy(m_data + m_position, data, (size_t)n);
    m_position += n;
    return n;
}

// Reads a little-endian number of the given width. A position at or past the end, or
// with fewer bytes left than the width, reads nothing and does not move: no byte past
// the block is ever read.
bool CStream::ReadRaw(uint64_t& v, int bytes)
{
    // Cleared first because the typed readers ignore the result: a read that fails yields 0.
    v = 0;
    if (m_data == nullptr || m_position < 0 || m_size - m_position < bytes) return false;
    for (int i = 0; i < bytes; ++i) v |= (uint64_t)m_data[m_position + i] << (8 * i);
    m_position += bytes;
    return true;
}

int32_t CStream::ReadInt32()
{
    uint64_t v;
    ReadRaw(v, 4);
    return (int32_t)(uint32_t)v;
}

int64_t CStream::ReadInt64()
{
    uint64_t v;
    ReadRaw(v, 8);
    return (int64_t)v;
}

double CStream::ReadDouble()
{
    uint64_t v;
    ReadRaw(v, 8);
    double d;
    memcpy(&d, &v, 8);
    return d;
}

char* CStream::ReadString()
{
    if (m_data == nullptr || m_position < 0) return nullptr;
    // The length word: with fewer than 4 bytes left, only those bytes (the rest is 0).
    uint32_t len = 0;
    int64_t left = m_size - m_position;
    const int lenBytes = left >= 4 ? 4 : (left > 0 ? (int)left : 0);
    for (int i = 0; i < lenBytes; ++i) len |= (uint32_t)m_data[m_position + i] << (8 * i);
    m_position += lenBytes;
    if (len == 0) return nullptr;
    // The length is widened before 1 is added, so 0xFFFFFFFF cannot wrap to 0. The block comes
    // from the memory manager and passes to the caller.
    char* text = static_cast<char*>(Stream_Alloc((int64_t)len + 1));
    if (text == nullptr) return nullptr;
    left = m_size - m_position;
    // A length beyond the end is clipped: length 10 with 4 bytes left copies 4 and leaves the
    // position at the end.
    const int64_t copy = (int64_t)len < left ? (int64_t)len : (left > 0 ? left : 0);
    if (copy > 0) memcpy(text, m_data + m_position, (size_t)copy);
    m_position += copy;
    return text;
}

int64_t CStream::ReadBytes(void* out, int64_t n)
{
    if (out == nullptr || m_data == nullptr || n <= 0 || m_position < 0) return 0;
    const int64_t left = m_size - m_position;
    if (left <= 0) return 0;
    // Copies what is there: with size 10, position 7 and n 5, the result is 3.
    const int64_t copy = n < left ? n : left;
    memcpy(out, m_data + m_position, (size_t)copy);
    m_position += copy;
    return copy;
}

int64_t CStream::Seek(int64_t offset, int origin)
{
    // Origin 0 counts from the start, 1 from the position and 2 from the end. The result is not
    // clamped: with a negative position reads and writes do nothing, while a write past the end
    // grows an owned block.
    switch (origin) {
        case 0: m_position = offset; break;
        case 1: m_position += offset; break;
        case 2: m_position = m_size + offset; break;
        default: break;
    }
    return m_position;
}

char* CStream::ToHex() const
{
    if (m_position <= 0) return nullptr;
    static const char digits[] = "0123456789ABCDEF";
    // Only the bytes before the position are converted, so a stream rewound to 0 gives null. The
    // minimum covers a position moved past the end by Seek.
    const int64_t n = m_position < m_size ? m_position : m_size;
    char* text = static_cast<char*>(Stream_Alloc(2 * (n > 0 ? n : 0) + 1));
    if (text == nullptr) return nullptr;
    for (int64_t i = 0; i < n; ++i) {
        text[2 * i] = digits[m_data[i] >> 4];
        text[2 * i + 1] = digits[m_data[i] & 15];
    }
    text[2 * (n > 0 ? n : 0)] = '\0';
    return text;
}

void CStream::FromHex(const char* text)
{
    int64_t pairs = 0;
    if (text != nullptr) {
        // Counts whole pairs up to the first character that is not a hex digit; "3FA" has one
        // pair, and the odd 'A' is dropped. The first character is tested for zero before the
        // second is read.
        while (text[2 * pairs] != '\0' && text[2 * pairs + 1] != '\0' &&
               HexDigit((unsigned char)text[2 * pairs]) >= 0 &&
               HexDigit((unsigned char)text[2 * pairs + 1]) >= 0)
            ++pairs;
    }
    if (!m_notOwned && m_data) Stream_Free(m_data);
    // The stream owns the new block even if it was a view before; without the reset the block
    // would not be freed.
    m_notOwned = false;
    m_data = pairs > 0 ? static_cast<unsigned char*>(Stream_Alloc(pairs)) : nullptr;
    m_size = m_data ? pairs : 0;
    m_position = 0;
    for (int64_t i = 0; i < m_size; ++i)
        m_data[i] = (unsigned char)((HexDigit((unsigned char)text[2 * i]) << 4) |
                                    HexDigit((unsigned char)text[2 * i + 1]));
}

// ---------------------------------------------------------------------------------------
// zlib decompression

namespace {

voidpf Z_Alloc(voidpf, uInt items, uInt size)
{
    // The cast makes the product a size_t calculation instead of a 32-bit one.
    return MemoryManager_Alloc((size_t)items * size, __FILE__, __LINE__, true);
}

void Z_Free(voidpf, voidpf p)
{
    MemoryManager_Free(p);
}

const int kZChunk = 16384;

} // namespace

CStream* ZDecompressStream(CStream* stream)
{
    if (stream == nullptr) return nullptr;

    // The length word: only bytes inside the block are read; the position moves by 4.
    uint32_t L = 0;
    for (int i = 0; i < 4; ++i) {
        const int64_t at = stream->m_position + i;
        if (stream->m_data && at >= 0 && at < stream->m_size) L |= (uint32_t)stream->m_data[at] << (8 * i);
    }
    // A position outside the block counts as length 0, which selects the whole-block branch below.
    if (!(stream->m_position >= 0 && stream->m_position < stream->m_size)) L = 0;
    stream->m_position += 4;

    CStream* input = new CStream(0);
    if (L > 0) {
        // A view of the next L bytes (clipped to the block); the source moves past them.
        const int64_t pos = stream->m_position;
        if (stream->m_data && pos >= 0 && pos < stream->m_size) {
            const int64_t avail = stream->m_size - pos;
            input->SetView(stream->m_data + pos, (int64_t)L < avail ? (int64_t)L : avail);
        }
        // Moves by the full stated length even when the view was clipped, so the source may end up
        // past its end.
        stream->m_position += L;
    } else {
        // With length 0 the whole block is copied from byte 0, including the four bytes just read
        // as the length. The new stream grows from size 0 to exactly this many bytes, so
        // input->m_size matches the data.
        input->WriteBytes(stream->m_data, stream->m_size);
        input->m_position = 0;
        stream->m_position = stream->m_size;
    }
    DebugConsole_Printf("ZDecompressStream %d\n", (int)L);

    // Inflate the input 16 KiB at a time into one 16 KiB output chunk, appending every chunk
    // produced to the output stream; inflate runs again while it fills the whole chunk.
    CStream* output = new CStream(0);
    unsigned char chunk[kZChunk];
    z_stream zs;
    // zlib reads next_in, avail_in and the allocator fields during initialisation, so they must be
    // set before the call below.
    memset(&zs, 0, sizeof(zs));
    zs.zalloc = Z_Alloc;
    zs.zfree = Z_Free;
    // zlib compares the first character of the version text and the structure size with its own,
    // and refuses to start on a mismatch.
    int ret = inflateInit_(&zs, "1.2.3", (int)sizeof(z_stream));
    bool failed = ret != Z_OK;
    const unsigned char* in = input->m_data;
    int64_t inLeft = input->m_size > 0 ? input->m_size : 0;
    while (!failed && ret != Z_STREAM_END) {
        // Running out of input before the end marker is a failure, so truncated or empty data
        // gives null instead of a partial result.
        if (inLeft <= 0) { ret = Z_DATA_ERROR; failed = true; break; }  // the input ended first
        const int64_t take = inLeft < kZChunk ? inLeft : kZChunk;
        zs.next_in = const_cast<unsigned char*>(in);
        zs.avail_in = (uInt)take;
        in += take;
        inLeft -= take;
        // A full chunk may mean that more output is waiting, so inflate runs again before new
        // input is supplied. If nothing was waiting it returns Z_BUF_ERROR, which is not treated
        // as a failure, and the outer loop goes on.
        do {
            zs.next_out = chunk;
            zs.avail_out = kZChunk;
            ret = inflate(&zs, Z_NO_FLUSH);
            if (ret == Z_NEED_DICT) ret = Z_DATA_ERROR;
            if (ret == Z_DATA_ERROR || ret == Z_MEM_ERROR || ret == Z_STREAM_ERROR) { failed = true; break; }
            const int64_t produced = kZChunk - (int64_t)zs.avail_out;
            if (produced > 0 && output->WriteBytes(chunk, produced) != produced) {  // failed growth
                ret = -1;
                failed = true;
                break;
            }
        } while (zs.avail_out == 0 && ret != Z_STREAM_END);
    }
    // Reached on success and failure alike, so zlib's state is released before the streams are
    // deleted. Deleting the input leaves the source's block alone when the input is a view.
    inflateEnd(&zs);
    delete input;
    if (failed) {
        delete output;
        return nullptr;
    }
    DebugConsole_Printf("Done ZDecompressStream\n");
    // Writing left the position behind the last byte; the caller starts reading at the beginning.
    output->m_position = 0;
    return output;
}

// ---------------------------------------------------------------------------------------
// MurmurHash3 x86 32-bit

static inline uint32_t Rotl32(uint32_t x, int r) { return (x << r) | (x >> (32 - r)); }

uint32_t MurmurHash3_32(const void* data, int n, uint32_t seed)
{
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    // Null data or a negative length hashes as empty input, so the result depends on the seed
    // alone.
    if (n < 0 || bytes == nullptr) n = 0;
    const uint32_t c1 = 0xCC9E2D51u, c2 = 0x1B873593u;
    uint32_t h = seed;
    const int blocks = n / 4;
    for (int i = 0; i < blocks; ++i) {
        uint32_t k;
        // memcpy reads the four bytes without requiring data to be aligned.
        memcpy(&k, bytes + 4 * i, 4);  // little-endian host
        k *= c1;
        k = Rotl32(k, 15);
        k *= c2;
        h ^= k;
        h = Rotl32(h, 13);
        h = h * 5 + 0xE6546B64u;
    }
    const unsigned char* tail = bytes + 4 * blocks;
    uint32_t k = 0;
    // The last 1 to 3 bytes are gathered in little-endian order by falling through: the tail "abc"
    // gives 0x636261. With no tail, h is left as it is.
    switch (n & 3) {
        case 3: k ^= (uint32_t)tail[2] << 16; [[fallthrough]];
        case 2: k ^= (uint32_t)tail[1] << 8; [[fallthrough]];
        case 1:
            k ^= tail[0];
            k *= c1;
            k = Rotl32(k, 15);
            k *= c2;
            h ^= k;
    }
    // Zero tail bytes leave k at 0 and h unchanged, so the length is what separates one zero byte
    // from empty input.
    h ^= (uint32_t)n;
    // The closing shifts and multiplications spread every input bit over the whole result. Their
    // order and constants must stay as they are for the hashes to match other MurmurHash3
    // implementations.
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    h ^= h >> 16;
    return h;
}
