// Buffer block operations: copies between buffers and memory, fills, Base64, digests and the
// CRC, zlib compression, file saves and loads, and the surface copies.
#include <zlib.h>

#include <climits>
#include <cstring>

#include "Files/Buffer/Buffer_Digest.h"
#include "Files/Buffer/Buffer_Surface.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Encoding.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Files/IO/LoadSave.h"
#include "Files/Support/Support_Log.h"
#include "Platform/CRC32.h"
#include "Platform/MemoryManager.h"

// Moves whole ranges of bytes into, out of and within a buffer, working from explicit offsets or
// from the start of the storage; only the surface read goes through WriteRaw at the position. Each
// operation first brings its range into bounds: encoding, compression and saving take the used
// range, the digests and CRC the capacity range. CopyTo and Base64Decode share Buffer_CopyMemory,
// while Fill and Load place their bytes themselves; all of them report what they wrote through
// RaiseUsed. The surface copies depend on one static set of hooks, which has to be installed
// before they do anything.
static const char* const kBlockTag = "Files/Buffer/IBuffer";

// ---------------------------------------------------------------------------------------------
// Surface hooks
// ---------------------------------------------------------------------------------------------

static BufferSurfaceHooks s_surfaceHooks = {nullptr, nullptr, nullptr};

// Copies the struct, so the caller's one need not outlive the call. A null argument clears all
// three hooks, after which the surface operations do nothing.
void Buffer_SetSurfaceHooks(const BufferSurfaceHooks* hooks) {
    if (hooks)
        s_surfaceHooks = *hooks;
    else
        s_surfaceHooks = BufferSurfaceHooks{nullptr, nullptr, nullptr};
}

// Answers false while no query hook is set. The size and format the query fills in are dropped.
bool Buffer_SurfaceExists(int surfaceId) {
    int w, h, f;
    return s_surfaceHooks.query && s_surfaceHooks.query(surfaceId, &w, &h, &f);
}

// ---------------------------------------------------------------------------------------------
// Copies
// ---------------------------------------------------------------------------------------------

int Buffer_CopyMemory(IBuffer* dest, const uint8_t* src, int srcLength, int srcOffset, int count, int destOffset,
                      bool mayGrow, bool destWraps, bool srcWraps) {
    // An empty source is refused here because the wrapping code below takes remainders by
    // srcLength.
    if (!dest || !src || srcLength < 1) return -1;
    // Offsets and counts are widened to 64 bits, so that sums such as n + d cannot overflow an
    // int.
    int64_t n = count < 0 ? srcLength : count;
    int64_t so = srcOffset;
    bool sWrapping = false;
    if (srcWraps) {
        // A negative start counts back from the end: with srcLength 10, -3 becomes 7. The count is
        // not trimmed, so a count above srcLength repeats the source.
        so %= srcLength;
        if (so < 0) so += srcLength;
        sWrapping = so + n > srcLength;
    } else {
        if (so < 0) so = 0;
        // A start past the end is pulled back to the last byte: with srcLength 10, srcOffset 15
        // and count 4, so is 9 and one byte is copied.
        if (so > srcLength - 1) so = srcLength - 1;
        if (n > srcLength - so) n = srcLength - so;
    }
    int64_t d = destOffset > 0 ? destOffset : 0;
    bool dWrapping = false;
    // Both conditions are needed: mayGrow has no effect on other kinds, and those fail with -1
    // below when their size is 0.
    if (mayGrow && dest->m_Type == eBufferKind_Grow) {
        if (dest->m_Size < n + d) {
            if (n + d > INT32_MAX) return -1;
            dest->Resize((int)(n + d));
        }
        // The result of Resize is not looked at; the size is tested again instead, and the copy is
        // trimmed to the room there really is. A copy of no bytes past the end still returns its
        // offset.
        if (!dest->m_pData || d >= dest->m_Size) return n == 0 ? (int)d : -1;
        if (n > dest->m_Size - d) n = dest->m_Size - d;
    } else {
        if (dest->m_Size < 1 || !dest->m_pData) return -1;
        if (destWraps) {
            d = destOffset % dest->m_Size;
            if (d < 0) d += dest->m_Size;
            dWrapping = d + n > dest->m_Size;
        } else {
            if (d >= dest->m_Size) return -1;
            if (n > dest->m_Size - d) n = dest->m_Size - d;
        }
    }
    if (!sWrapping && !dWrapping) {
        // memmove, because a buffer may be copied into itself with overlapping ranges.
        if (n > 0) memmove(dest->m_pData + d, src + so, (size_t)n);
        // The offset returned on this path may equal the size, as no remainder is taken.
        d += n;
        dest->RaiseUsed(d);
        return (int)d;
    }
    // Each piece stops at the nearer of the two ends, so every move is contiguous. With a
    // destination of 8, d = 6 and n = 5 from an unwrapped source, 2 bytes go to 6 and 3 to 0, and
    // 3 is returned.
    int64_t left = n;
    while (left > 0) {
        int64_t piece = left;
        if (piece > dest->m_Size - d) piece = dest->m_Size - d;
        if (piece > srcLength - so) piece = srcLength - so;
        memmove(dest->m_pData + d, src + so, (size_t)piece);
        d += piece;
        so += piece;
        left -= piece;
        // Must come before the remainder: a piece that ends exactly at the size would otherwise
        // raise the used size only to 0.
        dest->RaiseUsed(d);
        d %= dest->m_Size;
        so %= srcLength;
    }
    return (int)d;
}

// Follows the same range rules as Buffer_CopyMemory, but the block cannot grow: without destWraps
// the count is trimmed to destLength, and a start at or past it returns -1.
int Buffer_CopyToMemory(uint8_t* dest, int destLength, const uint8_t* src, int srcLength, int srcOffset, int count,
                        int destOffset, bool destWraps, bool srcWraps) {
    if (!dest || !src || destLength < 1 || srcLength < 1) return -1;
    int64_t n = count < 0 ? srcLength : count;
    int64_t so = srcOffset;
    bool sWrapping = false;
    if (srcWraps) {
        so %= srcLength;
        if (so < 0) so += srcLength;
        sWrapping = so + n > srcLength;
    } else {
        if (so < 0) so = 0;
        if (so > srcLength - 1) so = srcLength - 1;
        if (n > srcLength - so) n = srcLength - so;
    }
    int64_t d = destOffset > 0 ? destOffset : 0;
    bool dWrapping = false;
    if (destWraps) {
        d = destOffset % destLength;
        if (d < 0) d += destLength;
        dWrapping = d + n > destLength;
    } else {
        if (d >= destLength) return -1;
        if (n > destLength - d) n = destLength - d;
    }
    if (!sWrapping && !dWrapping) {
        if (n > 0) memmove(dest + d, src + so, (size_t)n);
        return (int)(d + n);
    }
    // Both offsets are below their lengths at the top of each round, so a piece is at least one
    // byte and the loop ends.
    int64_t left = n;
    while (left > 0) {
        int64_t piece = left;
        if (piece > destLength - d) piece = destLength - d;
        if (piece > srcLength - so) piece = srcLength - so;
        memmove(dest + d, src + so, (size_t)piece);
        d += piece;
        so += piece;
        left -= piece;
        d %= destLength;
        so %= srcLength;
    }
    return (int)d;
}

void IBuffer::CopyTo(int srcOffset, int count, IBuffer* dest, int destOffset) {
    if (!dest || !m_pData) return;
    // A start at or past the used size copies nothing, whatever the count (a negative count would
    // otherwise take the whole source).
    int so = srcOffset < m_UsedSize ? srcOffset : m_UsedSize;
    if (so < 0) so = 0;
    if (m_UsedSize - so == 0 || count == 0) return;
    bool mayGrow = dest->m_Type == eBufferKind_Grow || dest->m_Size == 0;
    // The caller's srcOffset is passed on, not the clamped so, because a wrap source counts a
    // negative offset back from its end. The source length is the capacity, so a copy that starts
    // in the used bytes may run on past them.
    Buffer_CopyMemory(dest, m_pData, m_Size, srcOffset, count, destOffset, mayGrow, dest->m_Type == eBufferKind_Wrap,
                      m_Type == eBufferKind_Wrap);
}

// ---------------------------------------------------------------------------------------------
// Fill
// ---------------------------------------------------------------------------------------------

void IBuffer::Fill(int offset, int length, int type, const RValue* value, int stride, bool pad) {
    if (m_Size == 0 || !m_pData || type < 1 || type > 13 || !value) return;
    // The Arg_ getters are handed a non-const pointer, hence the cast.
    RValue* v = const_cast<RValue*>(value);
    // Holds one encoded number, at most 8 bytes; texts are read in place through bytes instead.
    uint8_t staged[16];
    const uint8_t* bytes = staged;
    int n = 0;
    switch (type) {
    // Signed and unsigned types of one width share a case because their low bits are the same: -1
    // and 255 both give 0xFF.
    case eBuffer_U8:
    case eBuffer_S8:
        staged[0] = (uint8_t)Arg_GetInt32(1, v, 0);
        n = 1;
        break;
    case eBuffer_U16:
    case eBuffer_S16: {
        // Keeps the low 16 bits: 70000 is stored as 4464.
        int16_t x = (int16_t)Arg_GetInt32(1, v, 0);
        memcpy(staged, &x, 2);
        n = 2;
        break;
    }
    case eBuffer_U32:
    case eBuffer_S32: {
        int32_t x = Arg_GetInt32(1, v, 0);
        memcpy(staged, &x, 4);
        n = 4;
        break;
    }
    case eBuffer_F16: {
        uint16_t x = Half_FromFloat(Arg_GetReal(1, v, 0));
        memcpy(staged, &x, 2);
        n = 2;
        break;
    }
    case eBuffer_F32: {
        float x = Arg_GetFloat(1, v, 0);
        memcpy(staged, &x, 4);
        n = 4;
        break;
    }
    case eBuffer_F64: {
        double x = Arg_GetReal(1, v, 0);
        memcpy(staged, &x, 8);
        n = 8;
        break;
    }
    case eBuffer_Bool:
        staged[0] = Arg_GetBool(1, v, 0) ? 1 : 0;
        n = 1;
        break;
    case eBuffer_U64: {
        int64_t x = RValue_GetInt64(v);
        memcpy(staged, &x, 8);
        n = 8;
        break;
    }
    default: {
        const char* t = Arg_GetString(1, v, 0);
        if (!t) return;
        bytes = reinterpret_cast<const uint8_t*>(t);
        // buffer_string repeats its terminator with each copy and buffer_text does not: "ab" gives
        // 3 bytes or 2. An empty buffer_text therefore leaves n at 0, which is handled separately
        // below.
        size_t len = strlen(t) + (type == eBuffer_String ? 1 : 0);
        if (len > (size_t)INT32_MAX) return;
        n = (int)len;
        break;
    }
    }
    // A negative length means the whole capacity, which is then trimmed from the offset on unless
    // the buffer wraps.
    int64_t len = length < 0 ? m_Size : length;
    int64_t off = offset;
    bool wrap = m_Type == eBufferKind_Wrap;
    // A wrap range is not trimmed, so a length above the size goes round and overwrites what it
    // wrote earlier.
    if (wrap) {
        off %= m_Size;
        if (off < 0) off += m_Size;
    } else {
        if (off < 0 || off >= m_Size) return;
        if (len > m_Size - off) len = m_Size - off;
    }
    // Writes count bytes at r within the range, with zeros when src is null. The remainder is
    // taken for each byte, so a single value may straddle the end of a wrap buffer.
    auto put = [&](int64_t r, const uint8_t* src, int64_t count) {
        for (int64_t i = 0; i < count; ++i) {
            int64_t p = off + r + i;
            if (wrap) p %= m_Size;
            m_pData[p] = src ? src[i] : 0;
        }
        int64_t end = off + r + count;
        // Once a wrap buffer's range has crossed the end, the bytes up to the end count as used,
        // so the mark becomes the full size.
        RaiseUsed(wrap && end > m_Size ? m_Size : end);
    };
    int64_t r = 0;
    if (n == 0) {
        // Copies of no bytes: the whole range is gap.
        if (pad) put(0, nullptr, len);
        else if (len > 0) RaiseUsed(wrap && off + len > m_Size ? m_Size : off + len);
        return;
    }
    if (stride >= 1) {
        // A stride shorter than the value cuts each copy: a 4-byte value with stride 2 writes only
        // its first 2 bytes each time.
        int64_t c = n < stride ? n : stride;
        while (r < len) {
            // A copy that does not fit whole is left out. With length 10, stride 4 and a 4-byte
            // value, copies go to 0 and 4, and bytes 8 and 9 are zeroed only with pad.
            if (r + c > len) {
                if (pad) put(r, nullptr, len - r);
                break;
            }
            put(r, bytes, c);
            // The gap after the last copy is cut at the end of the range, so padding does not
            // write beyond it.
            int64_t gapEnd = r + stride < len ? r + stride : len;
            if (pad && gapEnd > r + c) put(r + c, nullptr, gapEnd - (r + c));
            r += stride;
        }
    } else {
        // A copy at every aligned offset whose copy fits in the range, each over the one before;
        // padding zeroes what no copy covers. Offsets are those of the buffer: past the end of a
        // wrap buffer the next one is 0.
        int64_t a = m_Alignment;
        int64_t covered = 0;  // end of what the copies and padding have written so far
        while (r < len) {
            int64_t p = off + r;
            if (wrap) p %= m_Size;
            // Rounds up to the alignment grid: with alignment 4, p = 5 gives 8 and p = 8 stays 8.
            int64_t q = ((p + a - 1) / a) * a;
            // Past the last grid point of a wrap buffer the next copy belongs at 0, which is
            // m_Size before the remainder: size 10, alignment 4 and p = 9 give 10, not 12.
            if (wrap && q > m_Size) q = m_Size;
            int64_t at = r + (q - p);
            if (at > len) at = len;
            // Zeroes only from the end of what is already written, so padding does not erase the
            // tail of a copy longer than the alignment.
            if (pad && at > covered) put(covered, nullptr, at - covered);
            if (at + n > len) {
                // No further copy fits: the rest is padded like a gap.
                int64_t from = at > covered ? at : covered;
                if (pad && len > from) put(from, nullptr, len - from);
                break;
            }
            put(at, bytes, n);
            if (at + n > covered) covered = at + n;
            // One past the start of this copy, not past its end: the next grid point is then
            // strictly later, yet may lie inside this copy. With alignment 1 a 4-byte value goes
            // to 0, 1, 2 and so on.
            r = at + 1;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Base64, digests, CRC
// ---------------------------------------------------------------------------------------------

void IBuffer::Base64Encode(RValue* out, int offset, int length) {
    if (!out) return;
    if (!UsedRange(&offset, &length) || !m_pData) {
        // An empty range yields an empty string, whereas a failed allocation below leaves out as
        // it was.
        RValue_AssignString(out, "");
        return;
    }
    // Four characters for each started group of three bytes, plus the terminator: 10 bytes need 4
    // * 4 + 1 = 17.
    int size = ((length + 2) / 3) * 4 + 1;
    char* text = static_cast<char*>(MemoryManager_Alloc((size_t)size, kBlockTag, __LINE__, false));
    if (!text) return;
    int n = Base64_Encode(m_pData + offset, length, text, size);
    if (n < 0) text[0] = 0;
    RValue_AssignString(out, text);
    MemoryManager_Free(text);
}

bool IBuffer::Base64Decode(const char* text, int destOffset, int count) {
    if (!text) return false;
    int decoded = Base64_DecodedLength(text);
    if (decoded <= 0) return false;
    uint8_t* tmp = static_cast<uint8_t*>(MemoryManager_Alloc((size_t)decoded + 4, kBlockTag, __LINE__, true));
    if (!tmp) return false;
    int got = Base64_Decode(text, decoded + 4, tmp, false);
    // A text of which nothing decodes (its first character outside the alphabet) is a failure,
    // not a buffer of zeros.
    if (got > 0) {
        bool mayGrow = m_Type == eBufferKind_Grow || m_Size == 0;
        // The decoded bytes are the source, so a negative count takes them all, and the source
        // does not wrap.
        Buffer_CopyMemory(this, tmp, decoded, 0, count, destOffset, mayGrow, m_Type == eBufferKind_Wrap, false);
    }
    MemoryManager_Free(tmp);
    return got > 0;
}

// Feeds the capacity range to a consumer in pieces that stop at the end of the storage.
template <class F>
static void ForEachCapacityPiece(IBuffer* b, int offset, int length, F consume) {
    // An empty range makes no call to consume, so a digest then covers the empty message.
    if (!b->CapacityRange(&offset, &length) || !b->m_pData) return;
    int64_t left = length;
    int64_t p = offset;
    while (left > 0) {
        // With size 10, offset 8 and length 5, consume gets 2 bytes at 8 and then 3 at 0. The
        // pieces come in order, so the result is that of one contiguous block.
        int64_t piece = b->m_Size - p < left ? b->m_Size - p : left;
        consume(b->m_pData + p, (size_t)piece);
        left -= piece;
        p = (p + piece) % b->m_Size;
    }
}

void IBuffer::MD5(RValue* out, int offset, int length) {
    // With size 0 out keeps its old value, unlike SHA1 and CRC32, which still assign a result.
    if (!out || m_Size == 0) return;
    MD5Context ctx;
    MD5_Init(&ctx);
    ForEachCapacityPiece(this, offset, length, [&](const uint8_t* p, size_t n) { MD5_Update(&ctx, p, n); });
    MD5_Final(&ctx);
    char hex[33];
    MD5_ToHex(&ctx, hex);
    RValue_AssignString(out, hex);
}

void IBuffer::SHA1(RValue* out, int offset, int length) {
    if (!out) return;
    SHA1Context ctx;
    SHA1_Init(&ctx);
    ForEachCapacityPiece(this, offset, length, [&](const uint8_t* p, size_t n) { SHA1_Update(&ctx, p, n); });
    SHA1_Final(&ctx);
    // 40 hex digits and the terminator.
    char hex[41];
    SHA1_ToHex(&ctx, hex);
    RValue_AssignString(out, hex);
}

void IBuffer::CRC32(RValue* out, int offset, int length) {
    if (!out) return;
    uint32_t crc = 0xFFFFFFFFu;
    ForEachCapacityPiece(this, offset, length, [&](const uint8_t* p, size_t n) { crc = CRC32_Update(crc, p, n); });
    // The running value goes out as the last update left it, with no inversion here; an empty
    // range gives 4294967295. A double holds each 32-bit value exactly.
    RValue_AssignReal(out, (double)crc);
}

// ---------------------------------------------------------------------------------------------
// zlib
// ---------------------------------------------------------------------------------------------

uint8_t* IBuffer::Compress(int offset, int length, int* outLength) {
    if (!UsedRange(&offset, &length) || !m_pData) return nullptr;
    // Room for data that does not shrink: 1000 bytes get 10 + 1000 + 12 = 1022. If the result
    // still does not fit, compress fails and null is returned.
    uLong want = (uLong)length / 100 + (uLong)length + 12;
    uint8_t* block = static_cast<uint8_t*>(MemoryManager_Alloc(want, kBlockTag, __LINE__, false));
    if (!block) return nullptr;
    // In and out: the capacity going in, the compressed length coming back.
    uLongf destLen = want;
    if (compress(block, &destLen, m_pData + offset, (uLong)length) != Z_OK) {
        MemoryManager_Free(block);
        return nullptr;
    }
    uint8_t* shrunk = static_cast<uint8_t*>(MemoryManager_Realloc(block, destLen, kBlockTag, __LINE__));
    // If the block cannot be shrunk, the larger one is returned; outLength still gives the
    // compressed length.
    if (shrunk) block = shrunk;
    if (outLength) *outLength = (int)destLen;
    return block;
}

uint8_t* IBuffer::Decompress(int* outLength) {
    // Cleared first, so each failure return reports a length of 0.
    if (outLength) *outLength = 0;
    if (!m_pData || m_UsedSize <= 0) return nullptr;
    z_stream zs;
    // Null allocator fields make zlib use its default ones, and inflateInit reads them along with
    // the input fields, so they must be set before it.
    memset(&zs, 0, sizeof(zs));
    int rc = inflateInit(&zs);
    if (rc != Z_OK) {
        DS_DebugOutput("inflateInit failed with error:%d\n", rc);
        return nullptr;
    }
    // First guess at the output size: twice the input, within 8192 and the limit. An input of 1000
    // bytes starts with 8192.
    int64_t step = (int64_t)m_UsedSize * 2;
    if (step < 8192) step = 8192;
    if (step > BUFFER_DECOMPRESS_LIMIT) step = BUFFER_DECOMPRESS_LIMIT;
    int64_t cap = step;
    uint8_t* out = static_cast<uint8_t*>(MemoryManager_Alloc((size_t)cap, kBlockTag, __LINE__, false));
    if (!out) {
        inflateEnd(&zs);
        return nullptr;
    }
    zs.next_in = m_pData;
    zs.avail_in = (uInt)m_UsedSize;
    zs.next_out = out;
    zs.avail_out = (uInt)cap;
    for (;;) {
        rc = inflate(&zs, Z_NO_FLUSH);
        // Any input after the end of the stream is ignored.
        if (rc == Z_STREAM_END) break;
        // The output is full but the stream has not ended, so the block is enlarged and inflate
        // resumes where it stopped.
        if (rc == Z_OK && zs.avail_out == 0) {
            // Output from outside is capped: a stream that inflates past the limit fails cleanly.
            if (cap >= BUFFER_DECOMPRESS_LIMIT) {
                DS_DebugOutput("inflate failed with error:%d %s\n", Z_BUF_ERROR, "output larger than the limit");
                inflateEnd(&zs);
                MemoryManager_Free(out);
                return nullptr;
            }
            // Grows by the initial step or by the current size, whichever is larger: growing by the
            // step alone copies the output once per step, and a 16 KB stream of zeros from a peer
            // then holds the frame for over a second (64 KB for 17 s).
            int64_t newCap = cap + (cap > step ? cap : step);
            if (newCap > BUFFER_DECOMPRESS_LIMIT) newCap = BUFFER_DECOMPRESS_LIMIT;
            uint8_t* grown = static_cast<uint8_t*>(MemoryManager_Realloc(out, (size_t)newCap, kBlockTag, __LINE__));
            if (!grown) {
                inflateEnd(&zs);
                MemoryManager_Free(out);
                return nullptr;
            }
            out = grown;
            // Reallocation may move the block, so next_out is rebuilt from the new base. cap still
            // holds the old size, which is where output goes on; it may be updated only
            // afterwards.
            zs.next_out = out + cap;
            zs.avail_out = (uInt)(newCap - cap);
            cap = newCap;
            continue;
        }
        if (rc == Z_OK) {
            // All input consumed without the end of the stream: the data is cut short.
            if (zs.avail_in == 0) rc = Z_BUF_ERROR;
            else continue;
        }
        // Logged before inflateEnd, while the stream state that supplies msg is still there.
        DS_DebugOutput("inflate failed with error:%d %s\n", rc, zs.msg ? zs.msg : "");
        inflateEnd(&zs);
        MemoryManager_Free(out);
        return nullptr;
    }
    // Fits an int because the limit caps the output. The block keeps its full capacity, so the
    // caller must rely on outLength for the number of valid bytes.
    int total = (int)zs.total_out;
    inflateEnd(&zs);
    if (outLength) *outLength = total;
    return out;
}

// ---------------------------------------------------------------------------------------------
// Files
// ---------------------------------------------------------------------------------------------

bool IBuffer::Save(const char* fileName, int offset, int length) {
    if (!fileName) return false;
    // With nothing to save, a file of length 0 is written rather than the call failing.
    if (!UsedRange(&offset, &length) || !m_pData) return LoadSave_WriteSaveFile(fileName, "", 0);
    return LoadSave_WriteSaveFile(fileName, m_pData + offset, (size_t)length);
}

bool IBuffer::Load(const char* fileName, int srcOffset, int count, int destOffset) {
    if (!fileName) return false;
    if (strncmp(fileName, "http://", 7) == 0 || strncmp(fileName, "https://", 8) == 0) return false;
    int32_t fileLength = 0;
    uint8_t* data = nullptr;
    // The save area is looked at first, so a saved file hides a bundled one of the same name.
    if (LoadSave_SaveFileExists(fileName))
        data = LoadSave_ReadSaveFile(fileName, &fileLength);
    else if (LoadSave_BundleFileExists(fileName))
        data = LoadSave_ReadBundleFile(fileName, &fileLength);
    else
        return false;
    if (!data) return false;
    // An empty file leaves the buffer untouched and still counts as loaded.
    if (fileLength > 0) {
        int64_t L = fileLength;
        int64_t n = count < 0 ? L : count;
        int64_t so = srcOffset < 0 ? 0 : srcOffset;
        // A start past the end moves to the last byte, as in Buffer_CopyMemory.
        if (so > L - 1) so = L - 1;
        if (n > L - so) n = L - so;
        int64_t d = destOffset < 0 ? 0 : destOffset;
        if (m_Type == eBufferKind_Grow) {
            if (m_Size < d + n && d + n <= INT32_MAX) Resize((int)(d + n));
            // A grow buffer takes the whole range or nothing: if it could not be enlarged enough,
            // no part is copied.
            if (m_pData && d + n <= m_Size && n > 0) {
                memcpy(m_pData + d, data + so, (size_t)n);
                RaiseUsed(d + n);
            }
        } else if (m_Size > 0 && m_pData) {
            if (m_Type == eBufferKind_Wrap) {
                d %= m_Size;
                int64_t left = n;
                while (left > 0) {
                    int64_t piece = m_Size - d < left ? m_Size - d : left;
                    memcpy(m_pData + d, data + so, (size_t)piece);
                    // Raised before d wraps, so a piece ending at the size marks the whole buffer
                    // as used.
                    RaiseUsed(d + piece);
                    so += piece;
                    left -= piece;
                    d = (d + piece) % m_Size;
                }
            } else if (d < m_Size) {
                // Other kinds keep their size, so whatever does not fit is dropped.
                if (n > m_Size - d) n = m_Size - d;
                if (n > 0) memcpy(m_pData + d, data + so, (size_t)n);
                RaiseUsed(d + n);
            }
        }
    }
    MemoryManager_Free(data);
    // Reports that the file was found and read, not how many bytes were stored.
    return true;
}

// ---------------------------------------------------------------------------------------------
// Surfaces
// ---------------------------------------------------------------------------------------------

void IBuffer::GetSurface(int surfaceId) {
    int w = 0, h = 0, format = 0;
    if (!s_surfaceHooks.query || !s_surfaceHooks.readPixels) return;
    if (!s_surfaceHooks.query(surfaceId, &w, &h, &format) || w <= 0 || h <= 0) return;
    int b = Surface_FormatPixelSize(format);
    uint8_t* pixels = s_surfaceHooks.readPixels(surfaceId, w, h);
    if (!pixels) return;
    int64_t row = (int64_t)w * b;
    // WriteRaw takes an int length, so the image goes row by row and a row too long for an int is
    // not written.
    if (row <= INT32_MAX)
        for (int y = 0; y < h; ++y) WriteRaw(eBuffer_U8, pixels + row * y, (int)row);
    // The block from the hook belongs to this function once returned.
    MemoryManager_Free(pixels);
}

// Returns 0 both when the pixels were handed over and when there is no hook or usable surface; a
// positive result is the buffer size that would have been needed.
int IBuffer::SetSurface(int surfaceId, int offset) {
    int w = 0, h = 0, format = 0;
    if (!s_surfaceHooks.query || !s_surfaceHooks.writePixels) return 0;
    if (!s_surfaceHooks.query(surfaceId, &w, &h, &format) || w <= 0 || h <= 0) return 0;
    int b = Surface_FormatPixelSize(format);
    int64_t off = offset < 0 ? 0 : offset;
    // The size needed counts the offset: a 64 by 64 surface at 4 bytes per pixel from offset 16
    // needs 16 + 16384 = 16400.
    int64_t end = off + (int64_t)h * b * w;
    // writePixels is given no length, so the size has to be tested before the call.
    if (m_Size < end) return end > INT32_MAX ? INT32_MAX : (int)end;
    s_surfaceHooks.writePixels(surfaceId, m_pData + off, w, h);
    return 0;
}
