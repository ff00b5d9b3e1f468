// The binary buffer: a block of bytes with a kind, an alignment, a position and a used size,
// into which typed values are written and from which they are read back (little-endian).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

struct RValue;

// Buffer kinds (the numbers scripts pass to buffer_create).
enum eBufferKind : int32_t {
    eBufferKind_Fixed = 0,    // buffer_fixed: writes that do not fit fail
    eBufferKind_Grow = 1,     // buffer_grow: writes past the end enlarge the storage
    eBufferKind_Wrap = 2,     // buffer_wrap: positions wrap round to 0 at the size
    eBufferKind_Fast = 3,     // buffer_fast: unsigned bytes only, no alignment
    eBufferKind_VBuffer = 4,  // buffer_vbuffer: as buffer_fixed
};

// Data types of typed reads and writes (the numbers scripts pass).
enum eBufferType : int32_t {
    eBuffer_U8 = 1,       // unsigned 8-bit
    eBuffer_S8 = 2,       // signed 8-bit
    eBuffer_U16 = 3,      // unsigned 16-bit
    eBuffer_S16 = 4,      // signed 16-bit
    eBuffer_U32 = 5,      // unsigned 32-bit (read back as int64)
    eBuffer_S32 = 6,      // signed 32-bit
    eBuffer_F16 = 7,      // IEEE 754 binary16
    eBuffer_F32 = 8,      // IEEE 754 binary32
    eBuffer_F64 = 9,      // IEEE 754 binary64
    eBuffer_Bool = 10,    // one byte, 0 or 1
    eBuffer_String = 11,  // zero-terminated text
    eBuffer_U64 = 12,     // 64-bit integer
    eBuffer_Text = 13,    // text without terminator
};

// Result codes of typed access.
enum : int32_t {
    eBufferResult_Ok = 0,
    eBufferResult_BadType = -1,    // unknown type, or a text type whose value gives no text
    eBufferResult_NoRoom = -2,     // no room in a buffer that neither grows nor wraps
    eBufferResult_PastEnd = -3,    // the value a read past the end yields
    eBufferResult_BytesOnly = -4,  // a type other than u8 where only bytes are allowed
};

// Largest output buffer_decompress will produce; inflating past it fails cleanly. A stream of a
// few hundred kilobytes from a peer inflates to gigabytes: past this size the inflate alone holds
// the frame longer than half a second (64 MB inflate in about 0.4 s here, 256 MB in 1.8 s).
constexpr int64_t BUFFER_DECOMPRESS_LIMIT = 64LL * 1024 * 1024;

class IBuffer {
public:
    uint8_t* m_pRawData = nullptr;  // block from the memory manager (or adopted from a caller)
    int32_t m_AllocSize = 0;        // bytes of the raw block: size + alignment
    uint8_t* m_pData = nullptr;     // first byte of the buffer: raw block rounded up to the alignment
    int32_t m_Size = 0;             // capacity in bytes
    int32_t m_Alignment = 1;        // power of two, 1..512
    int32_t m_Type = eBufferKind_Grow;  // kind, eBufferKind
    int32_t m_Position = 0;         // next read/write offset
    int32_t m_UsedSize = 0;         // high-water mark of written bytes, 0..size
    int32_t m_WrapPhase = 0;        // shift of the alignment grid through wrapping (wrap buffers)
    RValue* m_pScratch = nullptr;   // value slot handing texts to Write and from Read
    bool m_OwnsData = false;        // the raw block is released with the buffer
    int32_t m_InUse = 0;            // pending asynchronous loads and jobs writing into the buffer
    bool m_FreeWhenUnused = false;  // its owner let go while it was in use: freed with the last use
    int32_t m_SoundUses = 0;        // buffer sounds playing from the bytes in place (of m_InUse)
    std::atomic<int32_t> m_WorkerReads{0};  // jobs on worker threads reading the bytes in place

    // A buffer of the given size, kind and alignment; storage is zero-filled.
    IBuffer(int size, int kind, int alignment);
    // A buffer with no storage: call InitEmpty or InitFromData next.
    IBuffer();
    virtual ~IBuffer();

    IBuffer(const IBuffer&) = delete;
    IBuffer& operator=(const IBuffer&) = delete;

    // Adopts the caller's bytes as storage (no copy, no alignment); owns them when asked.
    void InitFromData(uint8_t* bytes, int size, int kind, int alignment, bool owns);
    // A buffer_grow of size 0, alignment 1 and no storage.
    void InitEmpty();

    // --- typed access (slots 1 to 6) ---
    virtual int Write(int type, const RValue* value);
    virtual int WriteRaw(int type, const uint8_t* bytes, int length);
    virtual int Read(int type, RValue* out);
    virtual int Seek(int base, int offset);
    virtual void Peek(int offset, int type, RValue* out);
    virtual void Poke(int offset, int type, const RValue* value);

    // --- block operations (slots 7 to 20) ---
    virtual bool Save(const char* fileName, int offset, int length);
    virtual bool Load(const char* fileName, int srcOffset, int count, int destOffset);
    virtual void Base64Encode(RValue* out, int offset, int length);
    virtual bool Base64Decode(const char* text, int destOffset, int count);
    virtual void MD5(RValue* out, int offset, int length);
    virtual void SHA1(RValue* out, int offset, int length);
    virtual void CRC32(RValue* out, int offset, int length);
    virtual int Resize(int newSize);
    virtual void CopyTo(int srcOffset, int count, IBuffer* dest, int destOffset);
    virtual void Fill(int offset, int length, int type, const RValue* value, int stride, bool pad);
    virtual void GetSurface(int surfaceId);
    virtual int SetSurface(int surfaceId, int offset);
    virtual uint8_t* Compress(int offset, int length, int* outLength);
    virtual uint8_t* Decompress(int* outLength);

    // --- raw transfers at the position ---
    int ReadBytes(void* dest, int count, int elementSize);
    int WriteBytes(const void* src, int count, int elementSize);

    // Zero-terminated text through type 11; ReadString returns a memory-manager copy or null.
    int WriteString(const char* text);
    char* ReadString();

    // Typed access with plain numbers, for engine code that has no script value at hand.
    // Writes return the Write code; reads return 0 or -1 and store the value.
    int WriteNumber(int type, double value);
    int WriteInt64(int type, int64_t value);
    int ReadNumber(int type, double* out);
    int ReadInt64(int type, int64_t* out);
    int WriteS32(int32_t v) { return WriteInt64(eBuffer_S32, v); }
    int WriteU32(uint32_t v) { return WriteInt64(eBuffer_U32, v); }
    int WriteU64(uint64_t v) { return WriteInt64(eBuffer_U64, (int64_t)v); }
    int WriteF64(double v) { return WriteNumber(eBuffer_F64, v); }
    int ReadS32(int32_t* out);
    int ReadU64(uint64_t* out);
    int ReadF64(double* out) { return ReadNumber(eBuffer_F64, out); }

    // Used-range and capacity-range rules of the block operations (offset and length in/out).
    bool UsedRange(int* offset, int* length) const;
    bool CapacityRange(int* offset, int* length) const;

    // Position aligned on the buffer's grid (position + wrap phase); stored at once.
    int AlignPosition();
    // Used size = min(max(used, end), size).
    void RaiseUsed(int64_t end);

protected:
    // Typed write/read of already-encoded bytes (the common part of the typed paths).
    int WriteEncoded(int type, const uint8_t* bytes, int n);
    bool WritePosition(int64_t* position, int* result);
    int ReadEncoded(int type, uint8_t* bytes, int n, int* textStart, int* textLength);
    // Wraps p into 0..size-1 carrying the phase; false for a wrap buffer of size 0.
    bool WrapPosition(int64_t* p);
    void AllocStorage(int size);
};

// Kinds 0, 1, 2 and 4.
class Buffer_Standard : public IBuffer {
public:
    Buffer_Standard(int size, int kind, int alignment) : IBuffer(size, kind, alignment) {}
    Buffer_Standard() = default;
};

// Kind 3: byte streams without alignment, wrapping or type dispatch.
class Buffer_Fast : public IBuffer {
public:
    Buffer_Fast(int size, int kind, int alignment) : IBuffer(size, kind, alignment) {}
    Buffer_Fast() = default;
    int Write(int type, const RValue* value) override;
    int Read(int type, RValue* out) override;
    void Peek(int offset, int type, RValue* out) override;
    void Poke(int offset, int type, const RValue* value) override;
};

// Fixed size of a data type: 1, 2, 4 or 8; 0 for the texts and unknown codes.
int Buffer_SizeOfType(int type);
// binary64 -> binary16 bits (rounding as the buffer writes them).
uint16_t Half_FromFloat(double value);
// binary16 bits -> binary32 bits, exact.
uint32_t Half_ToFloat(uint16_t half);
// Reduces an alignment request to a power of two from 1 to 512.
int Buffer_NormaliseAlignment(int alignment);

// Copies bytes into a buffer (see the block-operation rules); the destination offset after it, or -1.
int Buffer_CopyMemory(IBuffer* dest, const uint8_t* src, int srcLength, int srcOffset, int count, int destOffset,
                      bool mayGrow, bool destWraps, bool srcWraps);
// The same into plain memory (no growth, no used size).
int Buffer_CopyToMemory(uint8_t* dest, int destLength, const uint8_t* src, int srcLength, int srcOffset, int count,
                        int destOffset, bool destWraps, bool srcWraps);
// Bytes per pixel of a surface format code.
int Surface_FormatPixelSize(int format);
