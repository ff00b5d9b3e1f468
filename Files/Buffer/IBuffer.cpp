// The binary buffer: storage, alignment, typed writes and reads, peeks, pokes, seeks, resizes
// and raw transfers at the position.
#include "Files/Buffer/IBuffer.h"

#include <climits>
#include <cmath>
#include <cstring>

#include "Files/Code/Code_Args.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Platform/MemoryManager.h"

// Keeps a block of bytes with a current position and moves typed values, texts and raw bytes
// through it. A typed write aligns the position, tests the room, turns the script value into bytes
// and stores them; a typed read runs the same path backwards, and the number and string helpers
// wrap both. The buffer kind decides what happens at the end: grow buffers get a larger block,
// wrap buffers go on at offset 0, the others stop. Position, used size and wrap phase are shared
// by these paths, and a resize replaces the block, so pointers into the data do not outlive a
// write.
static const char* const kBufferTag = "Files/Buffer/IBuffer";

// ---------------------------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------------------------

int Buffer_SizeOfType(int type) {
    // Texts have no fixed size and answer 0 like unknown types. Peek relies on this: with a size
    // of 0, a text may start exactly at the end of the buffer and comes out empty.
    switch (type) {
    case eBuffer_U8:
    case eBuffer_S8:
    case eBuffer_Bool:
        return 1;
    case eBuffer_U16:
    case eBuffer_S16:
    case eBuffer_F16:
        return 2;
    case eBuffer_U32:
    case eBuffer_S32:
    case eBuffer_F32:
        return 4;
    case eBuffer_F64:
    case eBuffer_U64:
        return 8;
    default:
        return 0;
    }
}

// Rounds up to a power of two, which the masks in AllocStorage and AlignPosition depend on. Just
// the low nine bits count: 0 gives 1, 5 gives 8, 300 gives 512.
int Buffer_NormaliseAlignment(int alignment) {
    int request = alignment & 0x1FF;
    int a = 1;
    while (a < request) a <<= 1;
    return a;
}

// Rebiases the exponent from 127 to 15 and keeps the top 10 of the 23 mantissa bits. 1.0 has
// exponent 127, so he is 15 and the result is 0x3C00.
uint16_t Half_FromFloat(double value) {
    float f = (float)value;
    uint32_t bits;
    memcpy(&bits, &f, 4);
    uint16_t sign = (uint16_t)((bits >> 16) & 0x8000);
    int32_t e = (int32_t)((bits >> 23) & 0xFF);
    uint32_t mant = bits & 0x7FFFFF;
    // Infinity keeps its sign; a NaN becomes one fixed quiet pattern and loses its payload.
    if (e == 255) return mant ? (uint16_t)(sign | 0x7E00) : (uint16_t)(sign | 0x7C00);
    if (e >= 113) {  // normal binary16 range (magnitudes from 2^-14)
        uint32_t m = mant;
        // 0x1000 is the highest of the 13 bits about to be dropped, so adding 0x2000 bumps the
        // kept part by one.
        if (m & 0x1000) m += 0x2000;  // round to nearest, ties away from zero
        // Rounding can carry out of the mantissa into the next power of two. 2047.5 has mantissa
        // 0x7FF000, which becomes 0x801000, so the mantissa is cleared, the exponent rises and the
        // result is 2048.
        if (m & 0x800000) {
            m = 0;
            ++e;
        }
        int32_t he = e - 112;
        // Tested after rounding, because the carry can push a value over the top: 65520 rounds up
        // to exponent 31 and becomes infinity.
        if (he >= 31) return (uint16_t)(sign | 0x7C00);
        return (uint16_t)(sign | (he << 10) | (m >> 13));
    }
    if (e < 103) return sign;  // below 2^-24
    uint32_t m = mant;
    if (m & 0x1000) m += 0x2000;
    m &= 0x7FFFFF;  // a carry out of the mantissa is dropped
    // Binary16 denormals have no implied leading one, so it is made explicit before the shift. For
    // 2^-24 the exponent is 103, the shift is 23 and the result is 1, the smallest denormal.
    m |= 0x800000;
    return (uint16_t)(sign | (m >> (126 - e)));
}

// Returns the bit pattern of a float, not a number; DecodeValue copies it into a float with
// memcpy.
uint32_t Half_ToFloat(uint16_t half) {
    uint32_t sign = (uint32_t)(half & 0x8000) << 16;
    uint32_t e = (half >> 10) & 0x1F;
    uint32_t m = half & 0x3FF;
    if (e == 0) {
        // Zero must leave here, since the loop below would never find a leading one in it.
        if (m == 0) return sign;
        // denormal: normalise
        int shift = 0;
        // Shifts until the leading one reaches the implied position and lowers the exponent to
        // match. For 0x0001 that takes 10 shifts, giving exponent 103, which is 2^-24.
        while ((m & 0x400) == 0) {
            m <<= 1;
            ++shift;
        }
        m &= 0x3FF;
        return sign | ((uint32_t)(127 - 15 + 1 - shift) << 23) | (m << 13);
    }
    // Infinity and NaN keep the all-ones exponent, and a NaN keeps its payload bits.
    if (e == 31) return sign | 0x7F800000 | (m << 13);
    return sign | ((e - 15 + 127) << 23) | (m << 13);
}

// Bytes per pixel. A format that is not listed counts as 1 rather than as an error, so the caller
// cannot tell the two apart.
int Surface_FormatPixelSize(int format) {
    switch (format) {
    case 6:   // surface_rgba8unorm
    case 10:  // surface_r32float
        return 4;
    case 9:   // surface_r16float
    case 11:  // surface_rgba4unorm
    case 13:  // surface_rg8unorm
        return 2;
    case 14:  // surface_rgba16float
        return 8;
    case 15:  // surface_rgba32float
        return 16;
    default:
        return 1;
    }
}

// Encodes a script value as the bytes of a data type; returns the byte count or -1.
// Texts point at their own bytes through *text (no copy).
static int EncodeValue(int type, const RValue* value, uint8_t* out, const char** text) {
    // The argument getters take a non-const pointer, hence the cast. The out array needs room for
    // 8 bytes, the largest numeric type.
    RValue* v = const_cast<RValue*>(value);
    switch (type) {
    case eBuffer_U8:
    case eBuffer_S8:
        // Signed and unsigned bytes share a case because the cast keeps the low 8 bits either way:
        // 300 is stored as 44, and -1 as 255.
        out[0] = (uint8_t)Arg_GetInt32(1, v, 0);
        return 1;
    case eBuffer_U16: {
        uint16_t x = (uint16_t)Arg_GetUInt32(1, v, 0);
        memcpy(out, &x, 2);
        return 2;
    }
    case eBuffer_S16: {
        int16_t x = (int16_t)Arg_GetInt32(1, v, 0);
        memcpy(out, &x, 2);
        return 2;
    }
    case eBuffer_U32: {
        uint32_t x = Arg_GetUInt32(1, v, 0);
        memcpy(out, &x, 4);
        return 4;
    }
    case eBuffer_S32: {
        int32_t x = Arg_GetInt32(1, v, 0);
        memcpy(out, &x, 4);
        return 4;
    }
    case eBuffer_F16: {
        uint16_t x = Half_FromFloat(Arg_GetReal(1, v, 0));
        memcpy(out, &x, 2);
        return 2;
    }
    case eBuffer_F32: {
        float x = Arg_GetFloat(1, v, 0);
        memcpy(out, &x, 4);
        return 4;
    }
    case eBuffer_F64: {
        double x = Arg_GetReal(1, v, 0);
        memcpy(out, &x, 8);
        return 8;
    }
    case eBuffer_Bool:
        out[0] = Arg_GetBool(1, v, 0) ? 1 : 0;
        return 1;
    case eBuffer_U64: {
        int64_t x = RValue_GetInt64(v);
        memcpy(out, &x, 8);
        return 8;
    }
    case eBuffer_String:
    case eBuffer_Text: {
        const char* t = Arg_GetString(1, v, 0);
        if (!t) return -1;
        *text = t;
        // eBuffer_String counts its terminating zero and eBuffer_Text does not: "ab" takes 3 bytes
        // as the first and 2 as the second.
        size_t len = strlen(t) + (type == eBuffer_String ? 1 : 0);
        if (len > (size_t)INT32_MAX) return -1;
        return (int)len;
    }
    default:
        return -1;
    }
}

// Converts the bytes of a numeric data type into a script value.
static void DecodeValue(int type, const uint8_t* b, RValue* out) {
    // The old value is released before its fields are overwritten, so the out value must already
    // be a valid RValue.
    RValue_Free(out);
    out->flags = 0;
    switch (type) {
    case eBuffer_U8:
        out->v64 = 0;
        out->v32 = b[0];
        out->kind = VALUE_INT32;
        break;
    case eBuffer_S8:
        out->v64 = 0;
        out->v32 = (int8_t)b[0];
        out->kind = VALUE_INT32;
        break;
    case eBuffer_U16: {
        uint16_t x;
        memcpy(&x, b, 2);
        out->v64 = 0;
        out->v32 = x;
        out->kind = VALUE_INT32;
        break;
    }
    case eBuffer_S16: {
        int16_t x;
        memcpy(&x, b, 2);
        out->v64 = 0;
        out->v32 = x;
        out->kind = VALUE_INT32;
        break;
    }
    case eBuffer_U32: {
        uint32_t x;
        memcpy(&x, b, 4);
        // An unsigned 32-bit value such as 4000000000 does not fit an int32, so this type comes
        // back as a 64-bit integer.
        out->v64 = x;
        out->kind = VALUE_INT64;
        break;
    }
    case eBuffer_S32: {
        int32_t x;
        memcpy(&x, b, 4);
        out->v64 = 0;
        out->v32 = x;
        out->kind = VALUE_INT32;
        break;
    }
    case eBuffer_F16: {
        uint16_t h;
        memcpy(&h, b, 2);
        uint32_t fb = Half_ToFloat(h);
        float f;
        memcpy(&f, &fb, 4);
        out->val = f;
        out->kind = VALUE_REAL;
        break;
    }
    case eBuffer_F32: {
        float f;
        memcpy(&f, b, 4);
        out->val = f;
        out->kind = VALUE_REAL;
        break;
    }
    case eBuffer_F64: {
        double d;
        memcpy(&d, b, 8);
        out->val = d;
        out->kind = VALUE_REAL;
        break;
    }
    case eBuffer_Bool:
        out->v64 = 0;
        // The stored byte is handed back as it is, so a 2 poked in as a byte reads as 2 and not as
        // 1.
        out->v32 = b[0];
        out->kind = VALUE_INT32;
        break;
    case eBuffer_U64: {
        int64_t x;
        memcpy(&x, b, 8);
        // Goes out as a signed integer: values from 2^63 up appear negative, with the same bits.
        // ReadU64 casts them back.
        out->v64 = x;
        out->kind = VALUE_INT64;
        break;
    }
    default:
        out->val = 0.0;
        out->kind = VALUE_REAL;
        break;
    }
}

static void SetReal(RValue* out, double d) {
    RValue_Free(out);
    out->flags = 0;
    out->val = d;
    out->kind = VALUE_REAL;
}

// ---------------------------------------------------------------------------------------------
// Construction and storage
// ---------------------------------------------------------------------------------------------

IBuffer::IBuffer() {
    // Scratch value that WriteString and ReadString reuse. It may be null after a failed
    // allocation, and both test for that.
    m_pScratch = static_cast<RValue*>(MemoryManager_Alloc(sizeof(RValue), kBufferTag, __LINE__, true));
    if (m_pScratch) RValue_SetUndefined(m_pScratch);
}

IBuffer::IBuffer(int size, int kind, int alignment) : IBuffer() {
    m_Type = kind;
    // Set before AllocStorage, which uses the alignment for both the padding and the start
    // address.
    m_Alignment = Buffer_NormaliseAlignment(alignment);
    AllocStorage(size < 0 ? 0 : size);
}

// Overwrites the storage fields without freeing the block they held; a caller that has one must
// keep its pointer, as Resize does. On failure the size is 0 and nothing is owned.
void IBuffer::AllocStorage(int size) {
    // Zero-filled: fresh storage must never carry old process memory into files or sends.
    size_t total = (size_t)size + (size_t)m_Alignment;
    uint8_t* raw = static_cast<uint8_t*>(MemoryManager_Alloc(total, kBufferTag, __LINE__, true));
    if (raw) memset(raw, 0, total);
    m_pRawData = raw;
    m_AllocSize = raw ? (int32_t)total : 0;
    if (raw) {
        // The extra alignment bytes leave room to move the start up to an aligned address. With
        // alignment 16, a block at 0x1003 has its data at 0x1010, skipping 13 bytes.
        uintptr_t p = ((uintptr_t)raw + (uintptr_t)m_Alignment - 1) & ~((uintptr_t)m_Alignment - 1);
        m_pData = reinterpret_cast<uint8_t*>(p);
        m_Size = size;
    } else {
        m_pData = nullptr;
        m_Size = 0;
    }
    m_OwnsData = raw != nullptr;
}

IBuffer::~IBuffer() {
    // The raw pointer is the one to free, since the data pointer may lie further inside the block.
    if (m_OwnsData && m_pRawData) MemoryManager_Free(m_pRawData);
    m_pRawData = nullptr;
    m_pData = nullptr;
    if (m_pScratch) {
        RValue_Free(m_pScratch);
        MemoryManager_Free(m_pScratch);
        m_pScratch = nullptr;
    }
}

// Takes over the bytes where they are, without copying or realigning them; the alignment affects
// just the steps of the position. With owns set, the block is later given to MemoryManager_Free,
// so it must come from that manager. The old owned block is freed first, so the new bytes must not
// lie in it.
void IBuffer::InitFromData(uint8_t* bytes, int size, int kind, int alignment, bool owns) {
    if (m_OwnsData && m_pRawData) MemoryManager_Free(m_pRawData);
    m_pRawData = bytes;
    m_pData = bytes;
    m_Size = bytes ? (size < 0 ? 0 : size) : 0;
    m_AllocSize = m_Size;
    m_Type = kind;
    m_Alignment = Buffer_NormaliseAlignment(alignment);
    m_Position = 0;
    m_UsedSize = 0;
    m_WrapPhase = 0;
    m_OwnsData = owns && bytes != nullptr;
}

// Leaves a grow buffer without storage. The first typed write of a value then allocates through
// GrowTarget, starting from 4 bytes.
void IBuffer::InitEmpty() {
    if (m_OwnsData && m_pRawData) MemoryManager_Free(m_pRawData);
    m_pRawData = nullptr;
    m_pData = nullptr;
    m_AllocSize = 0;
    m_Size = 0;
    m_Alignment = 1;
    m_Type = eBufferKind_Grow;
    m_Position = 0;
    m_UsedSize = 0;
    m_WrapPhase = 0;
    m_OwnsData = false;
}

// Raises the used size to end but does not lower it for a smaller end, and keeps it within 0 and
// the capacity. It takes 64 bits so that callers may pass an end past the capacity.
void IBuffer::RaiseUsed(int64_t end) {
    int64_t used = m_UsedSize;
    if (end > used) used = end;
    if (used > m_Size) used = m_Size;
    if (used < 0) used = 0;
    m_UsedSize = (int32_t)used;
}

// In a wrap buffer, alignment is counted over all laps and not from offset 0; the phase says how
// far the start of this lap is off. With size 10, alignment 4 and phase 2 on the second lap,
// position 1 moves to 2, which is byte 12 overall. The result can lie at or past the end, so
// callers test it.
int IBuffer::AlignPosition() {
    if (m_Alignment > 1) {
        int64_t p = (int64_t)m_Position + m_WrapPhase;
        p = (p + m_Alignment - 1) & ~(int64_t)(m_Alignment - 1);
        p -= m_WrapPhase;
        if (p > INT32_MAX) p = INT32_MAX;
        m_Position = (int32_t)p;
    }
    return m_Position;
}

bool IBuffer::WrapPosition(int64_t* p) {
    // An empty buffer has no valid position, and the division below would be by zero.
    if (m_Size <= 0) return false;
    if (*p >= m_Size) {
        // Takes off whole laps and adds their length to the phase, reduced by the alignment first
        // so the product stays small. With size 10 and alignment 4, position 12 becomes 2 and the
        // phase rises by 2.
        int64_t k = *p / m_Size;
        *p -= k * m_Size;
        if (m_Alignment > 1)
            m_WrapPhase = (int32_t)((m_WrapPhase + (k % m_Alignment) * (m_Size % m_Alignment)) % m_Alignment);
    }
    return true;
}

// Moves the contents to a new block and returns the used size. A failed allocation shows as a
// capacity of 0, so callers test m_Size again afterwards.
int IBuffer::Resize(int newSize) {
    if (newSize < 0) newSize = 0;
    uint8_t* oldRaw = m_pRawData;
    uint8_t* oldData = m_pData;
    int oldSize = m_Size;
    bool owned = m_OwnsData;
    m_OwnsData = false;
    AllocStorage(newSize);
    // Copies as much as both blocks hold; the rest of a larger block stays zero.
    if (oldData && m_pData) memcpy(m_pData, oldData, (size_t)(oldSize < m_Size ? oldSize : m_Size));
    // Freed after the copy, and only when owned: bytes adopted without ownership stay with their
    // owner.
    if (owned && oldRaw) MemoryManager_Free(oldRaw);
    // A position that is no longer inside the buffer goes back to the start, so a caller that
    // needs the old one must restore it.
    if (m_Position >= m_Size) {
        m_Position = 0;
        m_WrapPhase = 0;
    }
    // Everything before the position counts as used, even when a seek and not a write put it
    // there.
    int64_t used = m_UsedSize > m_Position ? m_UsedSize : m_Position;
    if (used > m_Size) used = m_Size;
    m_UsedSize = (int32_t)used;
    return m_UsedSize;
}

// ---------------------------------------------------------------------------------------------
// Typed access (Buffer_Standard)
// ---------------------------------------------------------------------------------------------

// Growth target of a buffer_grow: doubling from 4 until at least need; -1 past the int32 range.
static int64_t GrowTarget(int64_t size, int64_t need) {
    // Size 10 with need 25 gives 40, and an empty buffer with need 9 gives 16. Past 2^30 the next
    // doubling leaves the int32 range and gives -1.
    int64_t s = size > 0 ? size : 4;
    while (s < need) s *= 2;
    return s > INT32_MAX ? -1 : s;
}

// Steps 1 and 2 of a typed write: the aligned position, stored at once, and the room test at it
// (a wrap buffer wraps it, a grow buffer goes on); false with the result in *result otherwise.
bool IBuffer::WritePosition(int64_t* position, int* result) {
    int64_t p = AlignPosition();
    // Tests just that the position is inside the buffer; whether the whole value fits is decided
    // in WriteEncoded. In a grow buffer the position may stay past the end.
    if (p >= m_Size) {
        if (m_Type == eBufferKind_Wrap) {
            if (!WrapPosition(&p)) {  // a wrap buffer of size 0 holds nothing
                *result = eBufferResult_NoRoom;
                return false;
            }
            m_Position = (int32_t)p;
        } else if (m_Type != eBufferKind_Grow) {
            *result = eBufferResult_NoRoom;
            return false;
        }
    }
    *position = p;
    return true;
}

int IBuffer::WriteEncoded(int type, const uint8_t* bytes, int n) {
    int64_t p = 0;
    int result = eBufferResult_Ok;
    if (!WritePosition(&p, &result)) return result;
    if (type < 1 || type > 13) return eBufferResult_BadType;
    // Outside grow and wrap buffers a value that does not fit whole is refused, and no part of it
    // is written.
    if (p + n > m_Size) {
        if (m_Type == eBufferKind_Grow) {
            int64_t target = GrowTarget(m_Size, p + n);
            if (target < 0) return eBufferResult_NoRoom;
            Resize((int)target);
            if (m_Size < p + n) return eBufferResult_NoRoom;
            // Resize sends a position equal to the new size back to 0. This happens with an empty
            // text at position 8 of a 4-byte buffer, which grows to 8, so the position is put
            // back.
            m_Position = (int32_t)p;
        } else if (m_Type != eBufferKind_Wrap) {
            return eBufferResult_NoRoom;
        }
    }
    if (m_Type == eBufferKind_Wrap) {
        // A value may straddle the end. With size 10 and position 8, four bytes land at 8, 9, 0
        // and 1 and the position ends at 2; passing the end also moves the phase on by one lap.
        for (int i = 0; i < n; ++i) {
            m_pData[p++] = bytes[i];
            if (p >= m_Size) {
                p = 0;
                if (m_Alignment > 1) m_WrapPhase = (m_Size + m_WrapPhase) % m_Alignment;
            }
        }
        m_Position = (int32_t)p;
    } else {
        // The count is 0 for an empty eBuffer_Text, when there may be no storage to copy to.
        if (n > 0) memcpy(m_pData + p, bytes, (size_t)n);
        m_Position = (int32_t)(p + n);
    }
    RaiseUsed(m_Position);
    return eBufferResult_Ok;
}

// The aligned position is stored before the other tests, so a write that fails can still have
// moved the position forward.
int IBuffer::Write(int type, const RValue* value) {
    uint8_t staged[16];
    const char* text = nullptr;
    // The position is aligned and the room tested before the type and the value: a buffer
    // without room answers -2 without converting the value.
    int64_t p = 0;
    int result = eBufferResult_Ok;
    if (!WritePosition(&p, &result)) return result;
    if (type < 1 || type > 13 || !value) return eBufferResult_BadType;
    int n = EncodeValue(type, value, staged, &text);
    if (n < 0) return eBufferResult_BadType;
    // WriteEncoded works out the position again, which changes nothing because it is already
    // aligned and wrapped. A text is copied straight from the value's own characters, so it must
    // stay alive until here.
    return WriteEncoded(type, text ? reinterpret_cast<const uint8_t*>(text) : staged, n);
}

// Numbers are copied to bytes; for texts the start and length within the data are returned
// instead. As with writes, the aligned position is kept even when the read fails.
int IBuffer::ReadEncoded(int type, uint8_t* bytes, int n, int* textStart, int* textLength) {
    int64_t p = AlignPosition();
    if (p >= m_Size) {
        if (m_Type == eBufferKind_Wrap && WrapPosition(&p)) {
            m_Position = (int32_t)p;
        } else {
            return eBufferResult_PastEnd;
        }
    }
    if (type == eBuffer_String || type == eBuffer_Text) {
        const uint8_t* start = m_pData + p;
        const void* z = memchr(start, 0, (size_t)(m_Size - p));
        // A text without a terminator ends at the end of the buffer.
        int len = z ? (int)((const uint8_t*)z - start) : (int)(m_Size - p);
        *textStart = (int)p;
        *textLength = len;
        // Steps over the terminator whether or not there was one. Five bytes "hello" filling a
        // buffer of 5 leave the position at 6, and the next read from a fixed buffer reports the
        // end.
        int64_t np = p + len + 1;
        m_Position = (int32_t)(np > INT32_MAX ? INT32_MAX : np);
        return eBufferResult_Ok;
    }
    if (type < 1 || type > 13) return eBufferResult_BadType;
    if (m_Type == eBufferKind_Wrap) {
        for (int i = 0; i < n; ++i) {
            bytes[i] = m_pData[p++];
            if (p >= m_Size) {
                p = 0;
                if (m_Alignment > 1) m_WrapPhase = (m_Size + m_WrapPhase) % m_Alignment;
            }
        }
        m_Position = (int32_t)p;
    } else {
        // A number cut off by the end is not read in part.
        if (p + n > m_Size) return eBufferResult_PastEnd;
        memcpy(bytes, m_pData + p, (size_t)n);
        m_Position = (int32_t)(p + n);
    }
    return eBufferResult_Ok;
}

// Turns the detailed codes into 0 or -1. Past the end the value is -3, and for a bad type it stays
// 0, so a caller that sees just the value can tell the two apart.
int IBuffer::Read(int type, RValue* out) {
    uint8_t bytes[16];
    int ts = 0, tl = 0;
    SetReal(out, 0.0);
    int r = ReadEncoded(type, bytes, Buffer_SizeOfType(type), &ts, &tl);
    if (r == eBufferResult_PastEnd) {
        SetReal(out, -3.0);
        return -1;
    }
    if (r != eBufferResult_Ok) return -1;
    if (type == eBuffer_String || type == eBuffer_Text)
        RValue_AssignStringLength(out, reinterpret_cast<const char*>(m_pData + ts), (uint32_t)tl);
    else
        DecodeValue(type, bytes, out);
    return 0;
}

// Returns the new position; an unknown base leaves it as it was. Apart from wrap buffers, a seek
// may go past the end, and the next typed access deals with that.
int IBuffer::Seek(int base, int offset) {
    switch (base) {
    case 0:
        m_Position = offset > 0 ? offset : 0;
        m_WrapPhase = 0;
        break;
    case 1: {
        int64_t p = (int64_t)m_Position + offset;
        if (m_Type == eBufferKind_Wrap && m_Size > 0) {
            int64_t a = m_Alignment;
            int64_t sm = m_Size % a;
            // Going back a lap takes the size off the phase, and adding the alignment first keeps
            // the remainder from being negative. With size 10, alignment 4 and phase 0, moving -5
            // from position 2 gives position 7 and phase 2.
            while (p < 0) {
                p += m_Size;
                m_WrapPhase = (int32_t)((a + m_WrapPhase - sm) % a);
            }
            while (p >= m_Size) {
                p -= m_Size;
                m_WrapPhase = (int32_t)((m_Size + m_WrapPhase) % a);
            }
        } else if (p < 0) {
            p = 0;
        }
        if (p > INT32_MAX) p = INT32_MAX;
        m_Position = (int32_t)p;
        break;
    }
    // The offset counts back from the end: with size 10, offset 3 gives position 7, and a negative
    // offset counts as 0 and gives 10.
    case 2: {
        int o = offset > 0 ? offset : 0;
        if (o > m_Size) o = m_Size;
        m_Position = m_Size - o;
        m_WrapPhase = 0;
        break;
    }
    default:
        break;
    }
    return m_Position;
}

// Reads at an absolute offset without aligning it or moving the position. An offset out of range
// leaves the out value untouched, so the caller should set it beforehand.
void IBuffer::Peek(int offset, int type, RValue* out) {
    if (offset < 0) return;
    int64_t off = offset;
    int n = Buffer_SizeOfType(type);
    if (m_Type == eBufferKind_Wrap) {
        if (m_Size <= 0) return;
        off %= m_Size;
    } else if (off > (int64_t)m_Size - n) {
        return;
    }
    if (type == eBuffer_String || type == eBuffer_Text) {
        const uint8_t* start = m_pData ? m_pData + off : nullptr;
        size_t avail = (size_t)(m_Size - off);
        const void* z = start ? memchr(start, 0, avail) : nullptr;
        size_t len = start ? (z ? (size_t)((const uint8_t*)z - start) : avail) : 0;
        RValue_AssignStringLength(out, start ? reinterpret_cast<const char*>(start) : "", (uint32_t)len);
        return;
    }
    if (type < 1 || type > 13) {
        SetReal(out, 0.0);
        return;
    }
    uint8_t bytes[16];
    for (int i = 0; i < n; ++i) {
        bytes[i] = m_pData[off++];
        // Takes effect within a value just in wrap buffers; for the others the range test above
        // means the end is reached after the last byte at most.
        if (off >= m_Size) off = 0;
    }
    DecodeValue(type, bytes, out);
}

// Stores at an absolute offset without moving the position or growing the buffer. Bad arguments
// and values that do not fit are dropped without a result.
void IBuffer::Poke(int offset, int type, const RValue* value) {
    if (offset < 0 || type < 1 || type > 13 || !value) return;
    if (m_Type == eBufferKind_Wrap && m_Size <= 0) return;
    uint8_t staged[16];
    const char* text = nullptr;
    int n = EncodeValue(type, value, staged, &text);
    if (n < 0) return;
    const uint8_t* src = text ? reinterpret_cast<const uint8_t*>(text) : staged;
    int64_t off = offset;
    if (m_Type == eBufferKind_Wrap) {
        off %= m_Size;
    } else if (off > (int64_t)m_Size - n) {
        return;
    }
    // The used size is capped at the capacity, so a poke that wraps marks the whole buffer as
    // used: offset 8 plus 4 bytes in a buffer of 10 gives 10.
    RaiseUsed(off + n);
    for (int i = 0; i < n; ++i) {
        m_pData[off++] = src[i];
        if (off >= m_Size) off = 0;
    }
}

// Copies a block at the position without aligning it, all or nothing. Wrap buffers do not wrap
// here and answer like fixed ones when the block does not fit.
int IBuffer::WriteRaw(int type, const uint8_t* bytes, int length) {
    if (type != eBuffer_U8) return eBufferResult_BytesOnly;
    if (length <= 0 || !bytes) return eBufferResult_Ok;
    int64_t pos = m_Position < 0 ? 0 : m_Position;
    if (pos + length > m_Size) {
        if (m_Type != eBufferKind_Grow) return eBufferResult_NoRoom;
        // Doubles the size, or takes the exact need when that is more: from size 10 at position 8,
        // 5 bytes give 20 and 30 bytes give 38.
        int64_t target = (int64_t)m_Size * 2;
        if (target < pos + length) target = pos + length;
        if (target > INT32_MAX) return eBufferResult_NoRoom;
        Resize((int)target);
        if (pos + length > m_Size) return eBufferResult_NoRoom;
    }
    memcpy(m_pData + pos, bytes, (size_t)length);
    m_Position = (int32_t)(pos + length);
    RaiseUsed(m_Position);
    return eBufferResult_Ok;
}

// Returns the number of bytes, not elements. A wrap buffer with storage delivers the full count by
// repeating its contents, while the others stop at the end and return less.
int IBuffer::ReadBytes(void* dest, int count, int elementSize) {
    int64_t n = (int64_t)count * elementSize;
    if (!dest || n <= 0 || n > INT32_MAX || !m_pData) return 0;
    uint8_t* out = static_cast<uint8_t*>(dest);
    if (m_Type == eBufferKind_Wrap) {
        if (m_Size <= 0) return 0;
        int64_t p = m_Position % m_Size;
        if (p < 0) p += m_Size;
        int64_t left = n;
        // With size 4 and position 2, ten bytes are copied as pieces of 2, 4 and 4, and the
        // position ends at 0.
        while (left > 0) {
            int64_t piece = m_Size - p < left ? m_Size - p : left;
            memcpy(out, m_pData + p, (size_t)piece);
            out += piece;
            left -= piece;
            p = (p + piece) % m_Size;
        }
        m_Position = (int32_t)p;
        return (int)n;
    }
    if (m_Position < 0) m_Position = 0;
    if (m_Position >= m_Size) return 0;
    int64_t piece = m_Size - m_Position < n ? m_Size - m_Position : n;
    memcpy(out, m_pData + m_Position, (size_t)piece);
    m_Position += (int32_t)piece;
    return (int)piece;
}

// Unlike WriteRaw, this stores what fits in a fixed buffer and returns that byte count: 5 bytes at
// position 8 of 10 store 2.
int IBuffer::WriteBytes(const void* src, int count, int elementSize) {
    int64_t n = (int64_t)count * elementSize;
    if (m_Position < 0) m_Position = 0;
    if (!src || n <= 0 || n > INT32_MAX) {
        // Even without data, the bytes before the position are marked as used.
        RaiseUsed(m_Position);
        return 0;
    }
    const uint8_t* in = static_cast<const uint8_t*>(src);
    if (m_Type == eBufferKind_Grow && (int64_t)m_Position + n > m_Size) {
        if ((int64_t)m_Position + n > INT32_MAX) return 0;
        // Grows to the exact need and not by doubling, so many small calls reallocate each time.
        // If the allocation fails, the size is 0 and the test further down returns 0.
        Resize((int)(m_Position + n));
    }
    if (m_Type == eBufferKind_Wrap) {
        if (m_Size < 1) return 0;
        int64_t p = m_Position % m_Size;
        int64_t left = n;
        while (left > 0) {
            int64_t piece = m_Size - p < left ? m_Size - p : left;
            memcpy(m_pData + p, in, (size_t)piece);
            in += piece;
            left -= piece;
            // Done per piece because the position falls back at the end; a piece that reaches the
            // end marks the whole buffer as used.
            RaiseUsed(p + piece);
            p = (p + piece) % m_Size;
        }
        m_Position = (int32_t)p;
        return (int)n;
    }
    if (m_Size < 1 || m_Position >= m_Size) return 0;
    int64_t piece = m_Size - m_Position < n ? m_Size - m_Position : n;
    memcpy(m_pData + m_Position, in, (size_t)piece);
    m_Position += (int32_t)piece;
    RaiseUsed(m_Position);
    return (int)piece;
}

int IBuffer::WriteString(const char* text) {
    if (!m_pScratch) return eBufferResult_BadType;
    // A missing text is written as the one-character text 0x04, as engine callers expect.
    RValue_AssignString(m_pScratch, text ? text : "\x04");
    int r = Write(eBuffer_String, m_pScratch);
    // Lets go of the text now, so the scratch value does not hold it until the next call.
    RValue_AssignUndefined(m_pScratch);
    return r;
}

// Returns a copy that the caller must free, or null when the position is past the end, since Read
// then leaves a number and not a string.
char* IBuffer::ReadString() {
    if (!m_pScratch) return nullptr;
    Read(eBuffer_String, m_pScratch);
    char* copy = nullptr;
    if (RValue_Kind(m_pScratch) == VALUE_STRING) {
        const char* t = RValue_GetStringText(m_pScratch);
        copy = String_Dup(t ? t : "");
    }
    RValue_AssignUndefined(m_pScratch);
    return copy;
}

int IBuffer::WriteNumber(int type, double value) {
    RValue v;
    v.val = value;
    v.flags = 0;
    v.kind = VALUE_REAL;
    return Write(type, &v);
}

// Passes the value as a 64-bit integer because a double is exact only up to 2^53.
int IBuffer::WriteInt64(int type, int64_t value) {
    RValue v;
    v.v64 = value;
    v.flags = 0;
    v.kind = VALUE_INT64;
    return Write(type, &v);
}

// Out is written even when the read fails: past the end it gets the -3 from Read. A text gives 0,
// and 64-bit integers beyond 2^53 may be rounded.
int IBuffer::ReadNumber(int type, double* out) {
    RValue v;
    RValue_SetUndefined(&v);
    v.flags = 0;
    int r = Read(type, &v);
    double d = 0.0;
    switch (RValue_Kind(&v)) {
    case VALUE_REAL:
        d = v.val;
        break;
    case VALUE_INT32:
        d = v.v32;
        break;
    case VALUE_INT64:
        d = (double)v.v64;
        break;
    default:
        d = 0.0;
        break;
    }
    RValue_Free(&v);
    if (out) *out = d;
    return r;
}

// Integer types arrive without passing through a double, so all 64 bits survive; real types are
// converted by Real_ToInt64.
int IBuffer::ReadInt64(int type, int64_t* out) {
    RValue v;
    RValue_SetUndefined(&v);
    v.flags = 0;
    int r = Read(type, &v);
    int64_t x = 0;
    switch (RValue_Kind(&v)) {
    case VALUE_REAL:
        x = Real_ToInt64(v.val);
        break;
    case VALUE_INT32:
        x = v.v32;
        break;
    case VALUE_INT64:
        x = v.v64;
        break;
    default:
        break;
    }
    RValue_Free(&v);
    if (out) *out = x;
    return r;
}

int IBuffer::ReadS32(int32_t* out) {
    int64_t x = 0;
    int r = ReadInt64(eBuffer_S32, &x);
    if (out) *out = (int32_t)x;
    return r;
}

int IBuffer::ReadU64(uint64_t* out) {
    int64_t x = 0;
    int r = ReadInt64(eBuffer_U64, &x);
    if (out) *out = (uint64_t)x;
    return r;
}

// Fits a requested range into the used bytes, where a negative length means up to the end. With 10
// bytes used, offset 7 and length 5 become 7 and 3, and offset 20 becomes 9 with length 1 at most.
bool IBuffer::UsedRange(int* offset, int* length) const {
    if (m_UsedSize <= 0) {
        *offset = 0;
        *length = 0;
        return false;
    }
    int o = *offset;
    if (o < 0) o = 0;
    if (o > m_UsedSize - 1) o = m_UsedSize - 1;
    int64_t l = *length;
    if (l < 0 || o + l > m_UsedSize) l = m_UsedSize - o;
    *offset = o;
    *length = (int)l;
    return l > 0;
}

// Does the same against the capacity. In a wrap buffer the offset is wrapped but the length is not
// cut: size 10, offset 12 and length 15 give 2 and 15, so the caller must wrap while walking the
// range.
bool IBuffer::CapacityRange(int* offset, int* length) const {
    if (m_Size <= 0) {
        *length = 0;
        return false;
    }
    int64_t l = *length < 0 ? m_Size : *length;
    int64_t o = *offset;
    if (m_Type == eBufferKind_Wrap) {
        o %= m_Size;
        if (o < 0) o += m_Size;
    } else {
        if (o < 0) o = 0;
        if (o > m_Size - 1) o = m_Size - 1;
        if (l > m_Size - o) l = m_Size - o;
    }
    *offset = (int)o;
    *length = (int)(l > INT32_MAX ? INT32_MAX : l);
    return *length > 0;
}

// ---------------------------------------------------------------------------------------------
// Buffer_Fast
// ---------------------------------------------------------------------------------------------

int Buffer_Fast::Write(int type, const RValue* value) {
    // The fast buffer handles single bytes at the exact position, with no alignment, growth or
    // wrapping.
    if (type != eBuffer_U8) return eBufferResult_BytesOnly;
    if (m_Position < 0 || m_Position >= m_Size || !value) return eBufferResult_NoRoom;
    m_pData[m_Position] = (uint8_t)Arg_GetInt32(1, const_cast<RValue*>(value), 0);
    if (m_UsedSize < m_Position + 1) m_UsedSize = m_Position + 1;
    ++m_Position;
    return eBufferResult_Ok;
}

// Errors differ from IBuffer::Read: the specific code is returned, and the value is 0 past the end
// rather than -3. Bytes come back as reals, not as int32 values.
int Buffer_Fast::Read(int type, RValue* out) {
    SetReal(out, 0.0);
    if (type != eBuffer_U8) return eBufferResult_BytesOnly;
    if (m_Position < 0 || m_Position >= m_Size) return eBufferResult_NoRoom;
    SetReal(out, (double)m_pData[m_Position++]);
    return eBufferResult_Ok;
}

// Sets the out value to 0 for a bad offset or type, where IBuffer::Peek leaves it alone for a bad
// offset.
void Buffer_Fast::Peek(int offset, int type, RValue* out) {
    if (type != eBuffer_U8 || offset < 0 || offset >= m_Size) {
        SetReal(out, 0.0);
        return;
    }
    SetReal(out, (double)m_pData[offset]);
}

void Buffer_Fast::Poke(int offset, int type, const RValue* value) {
    if (type != eBuffer_U8 || offset < 0 || offset >= m_Size || !value) return;
    m_pData[offset] = (uint8_t)Arg_GetInt32(1, const_cast<RValue*>(value), 0);
    // The used size grows to cover the poked byte, and the position stays where it is.
    if (m_UsedSize < offset + 1) m_UsedSize = offset + 1;
}
