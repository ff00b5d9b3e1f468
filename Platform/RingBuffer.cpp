// The single-reader, single-writer byte ring.
#include "Platform/RingBuffer.h"

#include <cstring>

#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"

// Passes bytes from one writer to one reader through a fixed block, each index advancing modulo
// the size. Equal indices mean empty, so one byte stays unused and a ring of 8 holds at most 7.
// Read and Write move what they can and return that count, possibly 0, instead of waiting for
// more.
RingBuffer::RingBuffer(uint64_t size)
    : m_pMutex(new Mutex("ZKRingBufferMutex")),
      m_pData(static_cast<uint8_t*>(MemoryManager_Alloc(size, __FILE__, __LINE__, true))),
      m_size(size),
      m_readIndex(0),
      m_writeIndex(0)
{
}

RingBuffer::~RingBuffer()
{
    MemoryManager_Free(m_pData);
    m_pData = nullptr;
    delete m_pMutex;
    m_pMutex = nullptr;
}

uint64_t RingBuffer::WaitingLocked() const
{
    // Negative once the writer has wrapped; adding the size corrects it. With size 8, read 6 and
    // write 2, -4 becomes 4 waiting, and FreeLocked gives 3.
    const int64_t difference = static_cast<int64_t>(m_writeIndex - m_readIndex);
    return (m_size + static_cast<uint64_t>(difference)) % m_size;
}

uint64_t RingBuffer::FreeLocked() const
{
    const int64_t difference = static_cast<int64_t>(m_readIndex - m_writeIndex - 1);
    return (m_size + static_cast<uint64_t>(difference)) % m_size;
}

uint64_t RingBuffer::GetCount()
{
    MutexGuard guard(m_pMutex);
    return WaitingLocked();
}

uint64_t RingBuffer::GetFree()
{
    MutexGuard guard(m_pMutex);
    return FreeLocked();
}

int32_t RingBuffer::Read(void* destination, uint64_t n)
{
    uint64_t waiting;
    {
        // The lock is released between count and copy. With a single reader, a Write in between
        // only adds bytes, so this figure can be low but not too high.
        MutexGuard guard(m_pMutex);
        waiting = WaitingLocked();
    }
    MutexGuard guard(m_pMutex);
    const uint64_t count = waiting < n ? waiting : n;
    if (count == 0) return 0;
    uint8_t* out = static_cast<uint8_t*>(destination);
    const uint64_t tail = m_size - static_cast<uint64_t>(m_readIndex);
    if (tail < count) {
        std::memcpy(out, m_pData + m_readIndex, tail);
        std::memcpy(out + tail, m_pData, count - tail);
    } else {
        std::memcpy(out, m_pData + m_readIndex, count);
    }
    m_readIndex = static_cast<int32_t>((static_cast<uint64_t>(m_readIndex) + count) % m_size);
    return static_cast<int32_t>(count);
}

int32_t RingBuffer::Write(const void* source, uint64_t n)
{
    uint64_t space;
    {
        MutexGuard guard(m_pMutex);
        space = FreeLocked();
    }
    MutexGuard guard(m_pMutex);
    const uint64_t count = space < n ? space : n;
    if (count == 0) return 0;
    const uint8_t* in = static_cast<const uint8_t*>(source);
    const uint64_t tail = m_size - static_cast<uint64_t>(m_writeIndex);
    // Splits the copy at the end of the block: size 8, index 6 and count 3 put two bytes at 6 and
    // one at 0, leaving the index at 1.
    if (tail < count) {
        std::memcpy(m_pData + m_writeIndex, in, tail);
        std::memcpy(m_pData, in + tail, count - tail);
    } else {
        std::memcpy(m_pData + m_writeIndex, in, count);
    }
    m_writeIndex = static_cast<int32_t>((static_cast<uint64_t>(m_writeIndex) + count) % m_size);
    return static_cast<int32_t>(count);
}

// Stores both unchecked; each must lie in 0 to size - 1, since the copies use them as offsets.
void RingBuffer::SetIndices(int32_t readIndex, int32_t writeIndex)
{
    MutexGuard guard(m_pMutex);
    m_readIndex = readIndex;
    m_writeIndex = writeIndex;
}
