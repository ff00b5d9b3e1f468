// Byte-level encodings shared across the engine: standard Base64, the growable
// little-endian byte stream CStream (with hex-text and zlib-decompression helpers)
// and the MurmurHash3 x86 32-bit hash.
#pragma once

#include <cstddef>
#include <cstdint>

// Writes the Base64 encoding of n bytes plus a zero terminator into out, which holds
// size bytes. Returns the encoded length (terminator not counted), or -1 when out is
// too small; then a runtime error is reported and nothing is written.
int Base64_Encode(const void* data, int n, char* out, int size);

// Decodes text into at most size bytes of out (size - 1 with terminate, followed by a
// zero byte). Decoding stops at "=", the end, or any character outside the alphabet.
// Returns the number of data bytes written.
int Base64_Decode(const char* text, int size, unsigned char* out, bool terminate);

// Number of bytes the text decodes to; -3 for an empty text (callers decode only when
// the length is above 0).
int Base64_DecodedLength(const char* text);

// Growable little-endian byte stream. Strings are a u32 byte length then the bytes.
class CStream {
public:
    bool m_notOwned = false;   // set when the stream looks at bytes it does not own
    int64_t m_size = 0;        // bytes in the data block (the stream's end)
    int64_t m_position = 0;    // read and write position
    unsigned char* m_data = nullptr;  // the data block (memory manager)

    explicit CStream(int64_t n = 0);
    ~CStream();
    CStream(const CStream&) = delete;
    CStream& operator=(const CStream&) = delete;

    void WriteInt32(int32_t v);
    void WriteInt64(int64_t v);
    void WriteDouble(double v);
    void WriteString(const char* text);
    int64_t WriteBytes(const void* data, int64_t n);

    int32_t ReadInt32();
    int64_t ReadInt64();
    double ReadDouble();
    // New zero-terminated text (memory manager; free with MemoryManager_Free), or null
    // for a zero length.
    char* ReadString();
    int64_t ReadBytes(void* out, int64_t n);

    int64_t Seek(int64_t offset, int origin);

    // New text (memory manager) of two upper-case hex digits per byte before the
    // position; null when the position is 0 or less.
    char* ToHex() const;
    // Replaces the content with the bytes of a hex text; position 0.
    void FromHex(const char* text);

    // Looks at bytes owned by someone else (not freed by the destructor).
    void SetView(const unsigned char* data, int64_t n);

private:
    friend CStream* ZDecompressStream(CStream* stream);
    bool Reserve(int64_t w);
    void WriteRaw(uint64_t v, int bytes);
    bool ReadRaw(uint64_t& v, int bytes);
};

// Decompresses the compressed form at the stream's position (a u32 length L, then L
// bytes of zlib data; L = 0: the whole stream from its start is zlib data). Returns a
// new stream (owned by the caller, position 0) or null on any failure.
CStream* ZDecompressStream(CStream* stream);

// MurmurHash3 x86 32-bit.
uint32_t MurmurHash3_32(const void* data, int n, uint32_t seed);
