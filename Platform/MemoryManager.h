// Memory manager: size-class pools, guarded large blocks, aligned blocks, totals and the
// failure report. Every engine allocation, the global operator new/delete and the allocation
// hooks handed to linked libraries go through here.
//
// Requests of 1-512 bytes (and exactly 16,384) come from ten size-class pools whose pages are
// carved once and never returned; every other request is a large block from the system heap
// with a 32-byte guarded header recording its size. Callers pass their source file and line,
// which the manager accepts and does not keep.
//
// Build switch ZK_SYSTEM_ALLOCATOR (sanitizer and valgrind builds): the same API backed by
// malloc/free. Pools are bypassed, operator new/delete are not replaced, and the bytes between
// a block's requested size and its usable size are kept zero so that growing reallocations
// still hand back zero-filled tails.
#pragma once

#include <cstddef>
#include <cstdint>

class Mutex;

// ---------------------------------------------------------------------------------------------
// Size-class pools
// ---------------------------------------------------------------------------------------------

// A pool of equal blocks carved from large pages. Registered pools enter their pages into the
// manager's page table so that MemoryManager_Free finds them; private pools (value cells,
// interpreter stacks) only check their own pages.
class CBucketBase {
public:
    // Empty page and free lists, counts 0, a new "BucketMutex".
    virtual void Init();
    // Walks the free list under the pool's mutex; a free block outside the pool's pages stops
    // the program at once. Returns the number of free blocks (those threads keep included).
    virtual int Validate();
    virtual size_t GetElementSize() const;
    // Registered pools: always takes the block. Private pools: takes it only when it lies in
    // one of the pool's pages.
    virtual bool Free(void* block);

    // Pops a block (adding a page when the free list is empty); null when the page could not
    // be allocated.
    void* Alloc(bool zeroFill);
    // True when the address lies in one of this pool's pages (takes the pool's mutex).
    bool Contains(const void* p);
    // Blocks handed out and blocks free; the blocks of a registered pool that threads keep for
    // their next allocations count as free.
    int32_t InUseCount() const;
    int32_t FreeCount() const;
    // Element size × free count.
    int64_t FreeBytes();
    size_t PageDataSize() const { return m_pageDataSize; }
    bool IsRegistered() const { return m_registered; }
    // Blocks carved from each page: page data / element size − 1.
    size_t BlocksPerPage() const { return m_pageDataSize / m_elementSize - 1; }
    bool IsInitialised() const { return __atomic_load_n(&m_mutex, __ATOMIC_ACQUIRE) != nullptr; }

protected:
    constexpr CBucketBase(size_t elementSize, size_t pageDataSize, bool registered)
        : m_elementSize(elementSize), m_pageDataSize(pageDataSize), m_registered(registered) {}
    // Pools are static objects that live until the process ends; a trivial destructor keeps
    // them usable by frees that run during static destruction.
    ~CBucketBase() = default;

private:
    bool AddPage();
    void* TakeFresh(bool zeroFill);
    bool InPagesLocked(const void* p) const;

    struct PageHeader {
        PageHeader* next;        // next page of this pool
        CBucketBase* pool;       // owning pool
    };

    PageHeader* m_pages = nullptr;  // singly linked list of pages
    void* m_freeList = nullptr;     // free blocks, linked through their first 8 bytes
    // The newest page's blocks never handed out: m_freshFirst up to m_freshNext (the next one
    // handed out, the highest first), or none when m_freshNext is null. They count as free
    // (m_freeCount) and are taken after the free list, as if chained beneath it.
    unsigned char* m_freshFirst = nullptr;
    unsigned char* m_freshNext = nullptr;
    int32_t m_inUse = 0;            // blocks handed out
    int32_t m_freeCount = 0;        // blocks on the free list
    Mutex* m_mutex = nullptr;       // "BucketMutex"
    size_t m_elementSize;           // bytes per block
    size_t m_pageDataSize;          // data bytes per page
    bool m_registered;              // pages are entered in the page table

    friend CBucketBase* MemoryManager_FindPool(const void* p);
};

template <size_t kElementSize, size_t kPageDataSize, bool kRegistered>
class CBucket final : public CBucketBase {
public:
    static_assert(kElementSize >= 8 && (kElementSize & (kElementSize - 1)) == 0,
                  "pool elements are powers of two of at least 8 bytes");
    static_assert(kPageDataSize / kElementSize >= 2, "a page holds at least one block");
    constexpr CBucket() : CBucketBase(kElementSize, kPageDataSize, kRegistered) {}
};

// The interpreter's stack blocks (32 KiB each), a private pool with 1 MiB pages.
extern CBucket<32768, 1024 * 1024, false> g_InterpreterStackPool;

// ---------------------------------------------------------------------------------------------
// Manager
// ---------------------------------------------------------------------------------------------

// Marks the manager initialised (pools are used from now on) and creates its mutex once.
void MemoryManager_Init();
bool MemoryManager_IsInitialised();

// The string mutex (a separate recursive mutex guarding string reference counts).
void MemoryManager_CreateMutex();
void MemoryManager_LockMutex();
void MemoryManager_UnlockMutex();

// size 0 gives null. On failure the statistics and "Memory allocation failed: ..." go to the
// out-of-memory handler (when installed), which may raise; when it returns, null is returned.
void* MemoryManager_Alloc(size_t size, const char* file, int line, bool zeroFill);
// Pool first, else a large block; no failure handling.
void* MemoryManager_AllocRaw(size_t size, const char* file, int line, bool zeroFill);
// Pool allocation for sizes 1-512 and exactly 16,384; null for any other size or before
// MemoryManager_Init.
void* MemoryManager_BucketAlloc(size_t size, bool zeroFill);
// alignment: a power of two. size 0 gives null.
void* MemoryManager_AllocAligned(size_t size, size_t alignment, const char* file, int line,
                                 bool zeroFill);
// Null is ignored. Pointers the manager did not make go to the system heap's free.
void MemoryManager_Free(void* p);
// p null: a zero-filled allocation. size 0: frees p, null. Same size: p. Otherwise a new block
// with the old contents and a zeroed tail; on failure null and p is kept.
void* MemoryManager_Realloc(void* p, size_t size, const char* file, int line);
void MemoryManager_ReallocPtr(void** pp, size_t size, const char* file, int line);
template <class T>
inline void MemoryManager_ReallocPtr(T*& p, size_t size, const char* file, int line) {
    p = static_cast<T*>(MemoryManager_Realloc(p, size, file, line));
}

// True for large blocks and aligned large blocks; false for pool blocks and null.
bool MemoryManager_IsGuardedBlock(const void* p);
// The registered pool whose page holds p, or null.
CBucketBase* MemoryManager_FindPool(const void* p);
// Sorted insertion of a page [start, end] into the page table.
void MemoryManager_RegisterPage(void* start, void* end);
// The usable size of a block made by the manager (pool element size, or the requested size
// of a large block); 0 for null or an unknown pointer.
size_t MemoryManager_BlockSize(const void* p);

// Statistics callback: (user data, "totalUsed" / "free" / "peakUsage", value).
typedef void (*MemoryManager_StatsCallback)(void* userData, const char* name, int64_t value);
// Calls the callback for each nonzero statistic; unless quiet prints the three lines to the
// error console.
void MemoryManager_ReportStats(MemoryManager_StatsCallback callback, void* userData, bool quiet);
// Element size × free count summed over the eight registered pools and the interpreter-stack pool.
int64_t MemoryManager_PoolFreeBytes();

// The realloc stripe of a pointer ("MemoryManagerReallocMutex", 32 of them).
void MemoryManager_LockPointer(const void* p);
void MemoryManager_UnlockPointer(const void* p);

// Allocations the calling thread has made so far (pool and large blocks, operator new
// included), for tests and benchmarks that prove a path allocates nothing; -1 in the
// system-allocator build, where operator new is not the manager's.
int64_t MemoryManager_ThreadAllocationCount();

// Running totals of large blocks (bytes in use, peak, count).
struct MemoryManagerTotals {
    int64_t bytesInUse;   // bytes of live large blocks (requested sizes)
    int64_t peakBytes;    // highest bytesInUse so far
    int64_t blockCount;   // live large blocks
};
MemoryManagerTotals MemoryManager_GetTotals();

// The memory query: used = heap bytes in use less free pool bytes (manager pools and value
// cells); free = those free pool bytes; peak = peak of large-block bytes.
void MemoryManager_GetMemoryUsage(int64_t* used, int64_t* freeBytes, int64_t* peak);
// The value-cell pool lives with the script objects; it reports its free bytes through this.
typedef int64_t (*MemoryManager_FreeBytesQuery)();
void MemoryManager_SetValuePoolFreeBytesQuery(MemoryManager_FreeBytesQuery query);

// Called with the formatted "Memory allocation failed: ..." text when an allocation fails; the
// runtime-error layer installs one that raises the runtime error (a script exception on the
// main thread), so the caller never sees the failed block. Returns when the error is only
// recorded; the allocation then yields null. Not called for the library hooks and the nothrow
// operator new (their failures are only logged), nor for a failure inside the handler itself.
typedef void (*MemoryManager_OutOfMemoryHandler)(const char* message);
void MemoryManager_SetOutOfMemoryHandler(MemoryManager_OutOfMemoryHandler handler);
MemoryManager_OutOfMemoryHandler MemoryManager_GetOutOfMemoryHandler();

// The memory event log: a file of records, each a four-letter tag, a u32 length (little-endian)
// and that many bytes. Closed unless opened; opening replaces the file (false when it cannot be
// made). Any thread may log.
bool MemoryManager_OpenEventLog(const char* path);
void MemoryManager_CloseEventLog();
// When the log is open: the record "EVNT" with the text (at most 511 bytes), written as text.
void MemoryManager_LogEvent(const char* text);

// Library hooks (no file and line).
void* MemoryManager_Malloc(size_t size);
void* MemoryManager_Calloc(size_t count, size_t size);   // null when count × size overflows
void* MemoryManager_ReallocHook(void* p, size_t size);
char* MemoryManager_StrDup(const char* text);

// ---------------------------------------------------------------------------------------------
// Convenience: allocations tagged with the caller's file and line
// ---------------------------------------------------------------------------------------------

#define MM_Alloc(size) MemoryManager_Alloc((size), __FILE__, __LINE__, false)
#define MM_AllocZero(size) MemoryManager_Alloc((size), __FILE__, __LINE__, true)
#define MM_AllocAligned(size, alignment) \
    MemoryManager_AllocAligned((size), (alignment), __FILE__, __LINE__, false)
#define MM_Realloc(p, size) MemoryManager_Realloc((p), (size), __FILE__, __LINE__)
#define MM_ReallocPtr(p, size) MemoryManager_ReallocPtr((p), (size), __FILE__, __LINE__)
#define MM_Free(p) MemoryManager_Free(p)
// Typed arrays: MM_AllocArray(T, n) / MM_AllocArrayZero(T, n) / MM_ReallocArray(p, n).
#define MM_AllocArray(T, count) \
    static_cast<T*>(MemoryManager_AllocArrayBytes((count), sizeof(T), __FILE__, __LINE__, false))
#define MM_AllocArrayZero(T, count) \
    static_cast<T*>(MemoryManager_AllocArrayBytes((count), sizeof(T), __FILE__, __LINE__, true))
#define MM_ReallocArray(p, count) MemoryManager_ReallocArray((p), (count), __FILE__, __LINE__)

// count × elementSize with an overflow check (an overflowing request fails as an allocation
// failure of SIZE_MAX bytes).
void* MemoryManager_AllocArrayBytes(size_t count, size_t elementSize, const char* file, int line,
                                    bool zeroFill);
template <class T>
inline T* MemoryManager_ReallocArray(T* p, size_t count, const char* file, int line) {
    if (count != 0 && count > SIZE_MAX / sizeof(T)) count = SIZE_MAX / sizeof(T);
    return static_cast<T*>(MemoryManager_Realloc(p, count * sizeof(T), file, line));
}
