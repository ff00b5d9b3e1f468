// A fixed-size byte queue between one writer thread and one reader thread, guarded by one
// mutex ("ZKRingBufferMutex"). It never grows and never waits: a write that does not fit is cut
// short, a read that finds too little returns less. One byte always stays free, so it holds at
// most size - 1 bytes.
#pragma once

#include <cstdint>

class Mutex;

class RingBuffer {
public:
    explicit RingBuffer(uint64_t size);
    ~RingBuffer();
    RingBuffer(const RingBuffer&) = delete;
    RingBuffer& operator=(const RingBuffer&) = delete;

    // Bytes waiting to be read.
    uint64_t GetCount();
    // Bytes that a write can store now.
    uint64_t GetFree();
    // Copies up to n waiting bytes out; returns the count copied.
    int32_t Read(void* destination, uint64_t n);
    // Copies up to n bytes in while one byte stays free; returns the count copied.
    int32_t Write(const void* source, uint64_t n);

    // Test access to the indices.
    int32_t ReadIndex() const { return m_readIndex; }
    int32_t WriteIndex() const { return m_writeIndex; }
    void SetIndices(int32_t readIndex, int32_t writeIndex);

private:
    uint64_t WaitingLocked() const;
    uint64_t FreeLocked() const;

    Mutex* m_pMutex;        // "ZKRingBufferMutex"
    uint8_t* m_pData;       // m_size bytes
    uint64_t m_size;        // fixed at construction, below 2^31
    int32_t m_readIndex;    // next byte to read, in [0, m_size)
    int32_t m_writeIndex;   // next byte to write, in [0, m_size)
};
