// Memory manager: size-class pools, guarded large blocks, aligned blocks, totals, failure
// report, global operator new/delete and library hooks.
#include "Platform/MemoryManager.h"
#include "Platform/MemoryManager_Failure.h"

#include "Platform/Console.h"
#include "Platform/Mutex.h"

#include <malloc.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Large-block header (32 bytes before the caller's pointer):
//   [0]  u64 requested size (full width)
//   [8]  u64 0
//   [16] u64 0
//   [24] u32 0xDEADC0DE, [28] u32 0xBAADB00B  (the two words just before the pointer)
constexpr size_t kHeaderSize = 32;
constexpr uint32_t kGuardWord1 = 0xDEADC0DEu;
constexpr uint32_t kGuardWord2 = 0xBAADB00Bu;
// Aligned marker: the two words just before an aligned pointer that moved from its block.
constexpr uint32_t kAlignMarker = 0x1234ABCDu;
constexpr uint32_t kAlignOffsetBit = 0x80000000u;
// No object may be larger than PTRDIFF_MAX; larger requests fail at once, before any heap sees
// them.
constexpr size_t kMaxRequest = static_cast<size_t>(PTRDIFF_MAX);

struct LargeHeader {
    uint64_t size;
    uint64_t reserved0;
    uint64_t reserved1;
    uint32_t guard1;
    uint32_t guard2;
};
static_assert(sizeof(LargeHeader) == kHeaderSize, "large-block header is 32 bytes");

bool g_initialised = false;        // MemoryManager_Init has run
[[maybe_unused]] bool g_poolsMade = false;  // registered pools have their state
bool g_stripesMade = false;        // realloc stripes exist
Mutex* g_managerMutex = nullptr;   // "MemoryManagerMutex": totals, page table, pool making
Mutex* g_stringMutex = nullptr;    // "MemoryManagerMutex": string reference counts
Mutex* g_reallocStripes[32];       // "MemoryManagerReallocMutex"

// Large-block totals, changed atomically (no lock: every large allocation and free on any
// thread updates them).
int64_t g_bytesInUse = 0;
int64_t g_peakBytes = 0;
int64_t g_blockCount = 0;

MemoryManager_OutOfMemoryHandler g_oomHandler = nullptr;

// The general-purpose heap: the C library makes a heap of its own for each thread that
// allocates, up to eight per core, and each reserves 64 MiB of address space, 2 GiB for the
// threads of a windowed game on 15 cores (the driver's included). Two are kept: the main
// thread's, so the game loop never waits on another thread's allocation, and one that the other
// threads share. Set before main runs, ahead of any thread.
struct HeapArenaLimit {
    HeapArenaLimit() { mallopt(M_ARENA_MAX, 2); }
} g_heapArenaLimit;
MemoryManager_FreeBytesQuery g_valuePoolFreeBytes = nullptr;

Mutex* ManagerMutex() {
    if (__atomic_load_n(&g_managerMutex, __ATOMIC_ACQUIRE) == nullptr)
        Mutex::Init(&g_managerMutex, "MemoryManagerMutex");
    return g_managerMutex;
}

// Adds bytes to the bytes in use and raises the peak to the new figure.
void AddBytesInUse(int64_t bytes) {
    const int64_t now = __atomic_add_fetch(&g_bytesInUse, bytes, __ATOMIC_RELAXED);
    int64_t peak = __atomic_load_n(&g_peakBytes, __ATOMIC_RELAXED);
    while (now > peak && !__atomic_compare_exchange_n(&g_peakBytes, &peak, now, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
    }
}

void NoteLargeAlloc(int64_t bytes) {
    AddBytesInUse(bytes);
    __atomic_add_fetch(&g_blockCount, 1, __ATOMIC_RELAXED);
}

void NoteLargeFree(int64_t bytes) {
    __atomic_sub_fetch(&g_bytesInUse, bytes, __ATOMIC_RELAXED);
    __atomic_sub_fetch(&g_blockCount, 1, __ATOMIC_RELAXED);
}

Mutex* StripeFor(const void* p) {
    if (!__atomic_load_n(&g_stripesMade, __ATOMIC_ACQUIRE)) {
        MutexGuard guard(ManagerMutex());
        if (!g_stripesMade) {
            for (Mutex*& m : g_reallocStripes) Mutex::Init(&m, "MemoryManagerReallocMutex");
            __atomic_store_n(&g_stripesMade, true, __ATOMIC_RELEASE);
        }
    }
    const uintptr_t a = reinterpret_cast<uintptr_t>(p);
    return g_reallocStripes[(((a >> 8) ^ a) * 7) & 31];
}

class StripeGuard {
public:
    explicit StripeGuard(const void* p) : m_mutex(StripeFor(p)) { m_mutex->Lock(); }
    ~StripeGuard() { m_mutex->Unlock(); }
    StripeGuard(const StripeGuard&) = delete;
    StripeGuard& operator=(const StripeGuard&) = delete;

private:
    Mutex* m_mutex;
};

// Reads the two 32-bit words just before p.
inline void WordsBefore(const void* p, uint32_t* first, uint32_t* second) {
    const unsigned char* b = static_cast<const unsigned char*>(p);
    std::memcpy(first, b - 8, 4);
    std::memcpy(second, b - 4, 4);
}

// The large-block header of p, directly or through the aligned marker (alignOffset then holds
// the marker's offset); null when p carries neither. Called under the manager's mutex or the
// realloc stripe of p.
[[maybe_unused]] LargeHeader* FindLargeHeader(const void* p, size_t* alignOffset) {
    *alignOffset = 0;
    if (p == nullptr) return nullptr;
    uint32_t w1, w2;
    WordsBefore(p, &w1, &w2);
    if (w1 == kGuardWord1 && w2 == kGuardWord2)
        return reinterpret_cast<LargeHeader*>(const_cast<unsigned char*>(
            static_cast<const unsigned char*>(p) - kHeaderSize));
    if (w1 == kAlignMarker && (w2 & kAlignOffsetBit) != 0) {
        const size_t offset = w2 & ~kAlignOffsetBit;
        const unsigned char* block = static_cast<const unsigned char*>(p) - offset;
        WordsBefore(block, &w1, &w2);
        if (w1 == kGuardWord1 && w2 == kGuardWord2) {
            *alignOffset = offset;
            return reinterpret_cast<LargeHeader*>(const_cast<unsigned char*>(block - kHeaderSize));
        }
    }
    return nullptr;
}

#ifndef ZK_SYSTEM_ALLOCATOR

// Page table: sorted {start, end} pairs on the system heap.
struct PageRange {
    uintptr_t start;
    uintptr_t end;
};
PageRange* g_pages = nullptr;   // written under the manager's mutex, read without it
size_t g_pageCount = 0;
size_t g_pageCapacity = 0;
uint64_t g_pageSeq = 0;         // odd while an insertion is under way

// The eight registered pools.
constinit CBucket<8, 128 * 1024, true> g_pool8;
constinit CBucket<16, 256 * 1024, true> g_pool16;
constinit CBucket<32, 256 * 1024, true> g_pool32;
constinit CBucket<64, 512 * 1024, true> g_pool64;
constinit CBucket<128, 512 * 1024, true> g_pool128;
constinit CBucket<256, 1024 * 1024, true> g_pool256;
constinit CBucket<512, 2 * 1024 * 1024, true> g_pool512;
constinit CBucket<16384, 256 * 1024, true> g_pool16384;

CBucketBase* const g_registeredPools[8] = {&g_pool8,   &g_pool16,  &g_pool32,  &g_pool64,
                                           &g_pool128, &g_pool256, &g_pool512, &g_pool16384};

void MakePoolsOnce() {
    if (__atomic_load_n(&g_poolsMade, __ATOMIC_ACQUIRE)) return;
    MutexGuard guard(ManagerMutex());
    if (g_poolsMade) return;
    if (g_pages == nullptr) {
        g_pages = static_cast<PageRange*>(std::malloc(16 * sizeof(PageRange)));
        if (g_pages == nullptr) return;
        g_pageCapacity = 16;
        g_pageCount = 0;
    }
    for (CBucketBase* pool : g_registeredPools) pool->Init();
    __atomic_store_n(&g_poolsMade, true, __ATOMIC_RELEASE);
}

CBucketBase* PoolForSize(size_t size) {
    if (size == 0) return nullptr;
    if (size <= 8) return &g_pool8;
    if (size <= 16) return &g_pool16;
    if (size <= 32) return &g_pool32;
    if (size <= 64) return &g_pool64;
    if (size <= 128) return &g_pool128;
    if (size <= 256) return &g_pool256;
    if (size <= 512) return &g_pool512;
    if (size == 16384) return &g_pool16384;
    return nullptr;
}

// Per-thread stacks of freed blocks of the registered pools, taken again by the same thread's
// next allocation of that size without the pool's mutex: a thread that allocates and frees in
// turn (the script loop building strings, any worker) never waits on a lock, and blocks still
// come back last freed first. A stack holds a few blocks; past that a free goes to the pool,
// and a thread's stacks go back to their pools when the thread ends. Blocks on the stacks
// count as free in their pool's figures (the stacks are listed for that, under the manager's
// mutex; each thread writes only its own counts).
constexpr int32_t kThreadCacheBlocks = 32;
constexpr int32_t kThreadCacheLargeBlocks = 4;  // of the 16,384-byte pool

int PoolIndex(const CBucketBase* pool) {
    const size_t size = pool->GetElementSize();
    return size <= 512 ? __builtin_ctzll(size) - 3 : 7;
}

struct ThreadPoolCache;
ThreadPoolCache* g_threadCaches = nullptr;  // the listed stacks (under the manager's mutex)

struct ThreadPoolCache {
    void* head[8] = {};
    int32_t count[8] = {};
    bool listed = false;
    bool ended = false;  // the thread is ending: frees from later destructors go to the pools
    ThreadPoolCache* next = nullptr;
    ThreadPoolCache* previous = nullptr;

    void List() {
        MutexGuard guard(ManagerMutex());
        next = g_threadCaches;
        if (next != nullptr) next->previous = this;
        g_threadCaches = this;
        listed = true;
    }
    ~ThreadPoolCache() {
        ended = true;
        if (listed) {
            MutexGuard guard(ManagerMutex());
            if (previous != nullptr) previous->next = next;
            else g_threadCaches = next;
            if (next != nullptr) next->previous = previous;
        }
        for (int i = 0; i < 8; ++i) {
            while (void* block = head[i]) {
                head[i] = *static_cast<void**>(block);
                g_registeredPools[i]->Free(block);
            }
            count[i] = 0;
        }
    }
};
thread_local ThreadPoolCache t_poolCache;

// The calling thread's stacks. Their first use registers their destructor with the C library,
// which takes the dynamic loader's lock; callers reach it before taking a stripe, since a
// library's finaliser frees under that lock and would wait for the stripe meanwhile.
ThreadPoolCache& ThreadCache() { return t_poolCache; }

void* CachedPoolAlloc(CBucketBase* pool, bool zeroFill) {
    ThreadPoolCache& cache = ThreadCache();
    const int i = PoolIndex(pool);
    void* block = cache.head[i];
    if (block == nullptr) return pool->Alloc(zeroFill);
    cache.head[i] = *static_cast<void**>(block);
    __atomic_store_n(&cache.count[i], cache.count[i] - 1, __ATOMIC_RELAXED);
    if (zeroFill) std::memset(block, 0, pool->GetElementSize());
    return block;
}

// Takes a block of a registered pool back (onto the calling thread's stack when it has room).
void CachedPoolFree(ThreadPoolCache& cache, CBucketBase* pool, void* block) {
    const int i = PoolIndex(pool);
    if (cache.ended || cache.count[i] >= (i == 7 ? kThreadCacheLargeBlocks : kThreadCacheBlocks)) {
        pool->Free(block);
        return;
    }
    if (!cache.listed) cache.List();
    *static_cast<void**>(block) = cache.head[i];
    cache.head[i] = block;
    __atomic_store_n(&cache.count[i], cache.count[i] + 1, __ATOMIC_RELAXED);
}

// Blocks of a pool that the threads' stacks hold.
int32_t CachedBlocks(const CBucketBase* pool) {
    if (!pool->IsRegistered()) return 0;
    const int i = PoolIndex(pool);
    MutexGuard guard(ManagerMutex());
    int32_t n = 0;
    for (const ThreadPoolCache* c = g_threadCaches; c != nullptr; c = c->next) n += __atomic_load_n(&c->count[i], __ATOMIC_RELAXED);
    return n;
}

// A large block: the requested size and guard words in the header.
void* LargeAlloc(size_t size, bool zeroFill) {
    if (size > SIZE_MAX - kHeaderSize) return nullptr;
    unsigned char* block = static_cast<unsigned char*>(
        zeroFill ? std::calloc(1, size + kHeaderSize) : std::malloc(size + kHeaderSize));
    if (block == nullptr) return nullptr;
    LargeHeader* h = reinterpret_cast<LargeHeader*>(block);
    h->size = size;
    h->reserved0 = 0;
    h->reserved1 = 0;
    h->guard1 = kGuardWord1;
    h->guard2 = kGuardWord2;
    NoteLargeAlloc(static_cast<int64_t>(size));
    return block + kHeaderSize;
}

// Frees the large block of header h (called under the pointer's realloc stripe, which every
// free of the same pointer takes). The guard words are cleared first so that a second free of
// the same pointer is not taken for a live block.
void LargeFree(LargeHeader* h) {
    NoteLargeFree(static_cast<int64_t>(h->size));
    h->guard1 = 0;
    h->guard2 = 0;
    std::free(h);
}

// Start of the pool block that holds p (blocks sit on multiples of the element size).
inline void* PoolBlockStart(const CBucketBase* pool, const void* p) {
    const uintptr_t elem = pool->GetElementSize();
    return reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(p) & ~(elem - 1));
}

#endif  // !ZK_SYSTEM_ALLOCATOR

// Allocations on this thread whose failure must not reach the handler (the library hooks and
// the nothrow operator new: their callers are C code or expect null), and whether the handler
// runs now (a failure while it reports is not reported again).
thread_local int t_noRaiseDepth = 0;
thread_local bool t_reporting = false;

class NoRaiseScope {
public:
    NoRaiseScope() { ++t_noRaiseDepth; }
    ~NoRaiseScope() { --t_noRaiseDepth; }
    NoRaiseScope(const NoRaiseScope&) = delete;
    NoRaiseScope& operator=(const NoRaiseScope&) = delete;
};

// Reports a failed allocation of size bytes: statistics to the error console and the failure
// text to the handler, when one is installed. The handler may raise (a script exception leaves
// through here); a request made inside a no-raise scope is only logged.
void ReportFailure(size_t size) {
    MemoryManager_OutOfMemoryHandler handler = __atomic_load_n(&g_oomHandler, __ATOMIC_ACQUIRE);
    if (handler == nullptr || t_reporting) return;
    struct Reporting {
        Reporting() { t_reporting = true; }
        ~Reporting() { t_reporting = false; }
    } reporting;
    MemoryManager_ReportStats(nullptr, nullptr, false);
    char text[1024];
    std::snprintf(text, sizeof text, "Memory allocation failed: Attempting to allocate %llu bytes\n",
                  static_cast<unsigned long long>(size));
    if (t_noRaiseDepth > 0) {
        ErrorConsole.Output("%s", text);
        return;
    }
    handler(text);
}

#ifdef ZK_SYSTEM_ALLOCATOR
// System-heap blocks keep the bytes past their requested size zero, so a growing
// reallocation hands back a zero-filled tail as the pooled manager does.
void ZeroSlack(void* p, size_t size) {
    const size_t usable = malloc_usable_size(p);
    if (usable > size) std::memset(static_cast<unsigned char*>(p) + size, 0, usable - size);
}
#endif

}  // namespace

// ---------------------------------------------------------------------------------------------
// Pools
// ---------------------------------------------------------------------------------------------

constinit CBucket<32768, 1024 * 1024, false> g_InterpreterStackPool;

void CBucketBase::Init() {
    m_pages = nullptr;
    m_freeList = nullptr;
    m_freshFirst = nullptr;
    m_freshNext = nullptr;
    m_inUse = 0;
    m_freeCount = 0;
    Mutex::Init(&m_mutex, "BucketMutex");
}

size_t CBucketBase::GetElementSize() const { return m_elementSize; }

bool CBucketBase::InPagesLocked(const void* p) const {
    const uintptr_t a = reinterpret_cast<uintptr_t>(p);
    const size_t pageBytes = sizeof(PageHeader) + m_pageDataSize + m_elementSize;
    for (const PageHeader* page = m_pages; page != nullptr; page = page->next) {
        const uintptr_t start = reinterpret_cast<uintptr_t>(page);
        if (a > start && a < start + pageBytes) return true;
    }
    return false;
}

bool CBucketBase::Contains(const void* p) {
    if (__atomic_load_n(&m_mutex, __ATOMIC_ACQUIRE) == nullptr || p == nullptr) return false;
    MutexGuard guard(m_mutex);
    return InPagesLocked(p);
}

namespace {
int32_t ThreadHeldBlocks(const CBucketBase* pool) {
#ifdef ZK_SYSTEM_ALLOCATOR
    (void)pool;
    return 0;
#else
    return CachedBlocks(pool);
#endif
}
}  // namespace

int32_t CBucketBase::FreeCount() const { return m_freeCount + ThreadHeldBlocks(this); }

int32_t CBucketBase::InUseCount() const { return m_inUse - ThreadHeldBlocks(this); }

int64_t CBucketBase::FreeBytes() {
    if (__atomic_load_n(&m_mutex, __ATOMIC_ACQUIRE) == nullptr) return 0;
    const int64_t held = ThreadHeldBlocks(this);
    MutexGuard guard(m_mutex);
    return static_cast<int64_t>(m_elementSize) * (m_freeCount + held);
}

int CBucketBase::Validate() {
    if (__atomic_load_n(&m_mutex, __ATOMIC_ACQUIRE) == nullptr) return 0;
    int count = ThreadHeldBlocks(this);
    MutexGuard guard(m_mutex);
    for (void* block = m_freeList; block != nullptr; block = *static_cast<void**>(block)) {
        if (!InPagesLocked(block)) {
            ErrorConsole.Output("Memory pool free list corrupted: block %p lies outside its pages\n",
                                block);
            std::abort();
        }
        ++count;
    }
    if (m_freshNext != nullptr) count += static_cast<int>((m_freshNext - m_freshFirst) / m_elementSize) + 1;
    return count;
}

bool CBucketBase::AddPage() {
    const size_t bytes = sizeof(PageHeader) + m_pageDataSize + m_elementSize;
    unsigned char* page = static_cast<unsigned char*>(
        MemoryManager_AllocRaw(bytes, __FILE__, __LINE__, false));
    if (page == nullptr) return false;
    PageHeader* header = reinterpret_cast<PageHeader*>(page);
    header->pool = this;

    // The first block starts at the lowest multiple of the element size above the header.
    const uintptr_t headerEnd = reinterpret_cast<uintptr_t>(page) + sizeof(PageHeader);
    const uintptr_t first = (headerEnd / m_elementSize + 1) * m_elementSize;
    const size_t blocks = BlocksPerPage();
    // The blocks are handed out the highest first. The page is neither filled with the fill byte
    // nor chained here, which would touch every byte of it: TakeFresh gives each block the bytes
    // the fill and the chain would have left in it when it is first handed out.
    m_freshFirst = reinterpret_cast<unsigned char*>(first);
    m_freshNext = m_freshFirst + (blocks - 1) * m_elementSize;
    m_freeCount += static_cast<int32_t>(blocks);
    header->next = m_pages;
    m_pages = header;
    if (m_registered) {
        MemoryManager_RegisterPage(page, page + bytes - 1);
    }
    return true;
}

void* CBucketBase::Alloc(bool zeroFill) {
#ifdef ZK_SYSTEM_ALLOCATOR
    if (__atomic_load_n(&m_mutex, __ATOMIC_ACQUIRE) == nullptr) {
        MutexGuard guard(ManagerMutex());
        if (m_mutex == nullptr) Init();
    }
    void* block = zeroFill ? std::calloc(1, m_elementSize) : std::malloc(m_elementSize);
    if (block != nullptr) {
        MutexGuard guard(m_mutex);
        ++m_inUse;
    }
    return block;
#else
    if (__atomic_load_n(&m_mutex, __ATOMIC_ACQUIRE) == nullptr) {
        MutexGuard guard(ManagerMutex());
        if (m_mutex == nullptr) Init();
    }
    MutexGuard guard(m_mutex);
    if (m_freeList == nullptr && m_freshNext == nullptr && !AddPage()) return nullptr;
    void* block;
    if (m_freeList != nullptr) {
        block = m_freeList;
        m_freeList = *static_cast<void**>(block);
        if (zeroFill) std::memset(block, 0, m_elementSize);
    } else {
        block = TakeFresh(zeroFill);
    }
    --m_freeCount;
    ++m_inUse;
    return block;
#endif
}

void* CBucketBase::TakeFresh(bool zeroFill) {
    unsigned char* block = m_freshNext;
    unsigned char* below = block == m_freshFirst ? nullptr : block - m_elementSize;
    m_freshNext = below;
    if (zeroFill) {
        std::memset(block, 0, m_elementSize);
    } else {
        // The link to the block below it (none under the lowest), then the fill byte.
        std::memcpy(block, &below, sizeof below);
        std::memset(block + sizeof below, 0x78, m_elementSize - sizeof below);
    }
    return block;
}

bool CBucketBase::Free(void* block) {
    if (block == nullptr || m_mutex == nullptr) return false;
#ifdef ZK_SYSTEM_ALLOCATOR
    {
        MutexGuard guard(m_mutex);
        --m_inUse;
    }
    std::free(block);
    return true;
#else
    MutexGuard guard(m_mutex);
    if (!m_registered && !InPagesLocked(block)) return false;
    *static_cast<void**>(block) = m_freeList;
    m_freeList = block;
    ++m_freeCount;
    --m_inUse;
    return true;
#endif
}

// ---------------------------------------------------------------------------------------------
// Manager
// ---------------------------------------------------------------------------------------------

void MemoryManager_Init() {
    ManagerMutex();
    __atomic_store_n(&g_initialised, true, __ATOMIC_RELEASE);
}

bool MemoryManager_IsInitialised() { return __atomic_load_n(&g_initialised, __ATOMIC_ACQUIRE); }

void MemoryManager_CreateMutex() { Mutex::Init(&g_stringMutex, "MemoryManagerMutex"); }

void MemoryManager_LockMutex() {
    MemoryManager_CreateMutex();
    g_stringMutex->Lock();
}

void MemoryManager_UnlockMutex() {
    if (g_stringMutex != nullptr) g_stringMutex->Unlock();
}

void MemoryManager_LockPointer(const void* p) { StripeFor(p)->Lock(); }

void MemoryManager_UnlockPointer(const void* p) { StripeFor(p)->Unlock(); }

void MemoryManager_RegisterPage(void* start, void* end) {
#ifdef ZK_SYSTEM_ALLOCATOR
    (void)start;
    (void)end;
#else
    MutexGuard guard(ManagerMutex());
    if (g_pages == nullptr) {
        g_pages = static_cast<PageRange*>(std::malloc(16 * sizeof(PageRange)));
        if (g_pages == nullptr) std::abort();
        g_pageCapacity = 16;
    }
    if (g_pageCount + 1 >= g_pageCapacity) {
        // A new array: readers may still be searching the old one, which is therefore kept
        // (the arrays grow geometrically, so the kept ones stay small).
        const size_t capacity = g_pageCapacity * 3 / 2;
        PageRange* grown = static_cast<PageRange*>(std::malloc(capacity * sizeof(PageRange)));
        if (grown == nullptr) {
            ErrorConsole.Output("Memory manager: page table could not grow\n");
            std::abort();
        }
        std::memcpy(grown, g_pages, g_pageCount * sizeof(PageRange));
        __atomic_store_n(&g_pages, grown, __ATOMIC_RELEASE);
        g_pageCapacity = capacity;
    }
    // Sorted insertion inside an odd sequence number: a lookup that overlaps it retries.
    const uint64_t seq = __atomic_load_n(&g_pageSeq, __ATOMIC_RELAXED);
    __atomic_store_n(&g_pageSeq, seq + 1, __ATOMIC_RELAXED);
    __atomic_thread_fence(__ATOMIC_RELEASE);
    uintptr_t* flat = reinterpret_cast<uintptr_t*>(g_pages);
    size_t at = g_pageCount;
    const uintptr_t s0 = reinterpret_cast<uintptr_t>(start);
    while (at > 0 && __atomic_load_n(&flat[2 * (at - 1)], __ATOMIC_RELAXED) > s0) {
        __atomic_store_n(&flat[2 * at], flat[2 * (at - 1)], __ATOMIC_RELAXED);
        __atomic_store_n(&flat[2 * at + 1], flat[2 * (at - 1) + 1], __ATOMIC_RELAXED);
        --at;
    }
    __atomic_store_n(&flat[2 * at], s0, __ATOMIC_RELAXED);
    __atomic_store_n(&flat[2 * at + 1], reinterpret_cast<uintptr_t>(end), __ATOMIC_RELAXED);
    __atomic_store_n(&g_pageCount, g_pageCount + 1, __ATOMIC_RELAXED);
    __atomic_store_n(&g_pageSeq, seq + 2, __ATOMIC_RELEASE);
#endif
}

CBucketBase* MemoryManager_FindPool(const void* p) {
#ifdef ZK_SYSTEM_ALLOCATOR
    (void)p;
    return nullptr;
#else
    if (p == nullptr || !__atomic_load_n(&g_poolsMade, __ATOMIC_ACQUIRE)) return nullptr;
    // The table as a flat sorted array start0, end0, start1, end1...: the first element >= p
    // at an odd position means p lies in (start, end] of that page. Pages are only ever added,
    // so the search runs without the manager's mutex and retries when an insertion overlapped
    // it (sequence number odd or changed).
    const uintptr_t a = reinterpret_cast<uintptr_t>(p);
    for (;;) {
        const uint64_t seq = __atomic_load_n(&g_pageSeq, __ATOMIC_ACQUIRE);
        if (seq & 1) continue;
        const uintptr_t* flat = reinterpret_cast<const uintptr_t*>(__atomic_load_n(&g_pages, __ATOMIC_ACQUIRE));
        const size_t n = __atomic_load_n(&g_pageCount, __ATOMIC_RELAXED) * 2;
        size_t lo = 0, hi = n;  // first index with flat[index] >= a
        while (lo < hi) {
            const size_t mid = lo + (hi - lo) / 2;
            if (__atomic_load_n(&flat[mid], __ATOMIC_RELAXED) < a)
                lo = mid + 1;
            else
                hi = mid;
        }
        uintptr_t pageStart = 0;
        if (lo < n && (lo & 1) != 0) pageStart = __atomic_load_n(&flat[lo - 1], __ATOMIC_RELAXED);
        __atomic_thread_fence(__ATOMIC_ACQUIRE);
        if (__atomic_load_n(&g_pageSeq, __ATOMIC_RELAXED) != seq) continue;
        if (pageStart == 0) return nullptr;
        // Page headers never change once the page is registered.
        return reinterpret_cast<const CBucketBase::PageHeader*>(pageStart)->pool;
    }
#endif
}

void* MemoryManager_BucketAlloc(size_t size, bool zeroFill) {
#ifdef ZK_SYSTEM_ALLOCATOR
    (void)size;
    (void)zeroFill;
    return nullptr;
#else
    if (!__atomic_load_n(&g_initialised, __ATOMIC_ACQUIRE)) return nullptr;
    CBucketBase* pool = PoolForSize(size);
    if (pool == nullptr) return nullptr;
    MakePoolsOnce();
    if (!__atomic_load_n(&g_poolsMade, __ATOMIC_ACQUIRE)) return nullptr;
    return CachedPoolAlloc(pool, zeroFill);
#endif
}

namespace {
thread_local int64_t t_allocationCount = 0;
}  // namespace

int64_t MemoryManager_ThreadAllocationCount() {
#ifdef ZK_SYSTEM_ALLOCATOR
    return -1;
#else
    return t_allocationCount;
#endif
}

void* MemoryManager_AllocRaw(size_t size, const char* /*file*/, int /*line*/, bool zeroFill) {
    if (size == 0 || size > kMaxRequest) return nullptr;
    ++t_allocationCount;
#ifdef ZK_SYSTEM_ALLOCATOR
    void* p = zeroFill ? std::calloc(1, size) : std::malloc(size);
    if (p == nullptr) return nullptr;
    ZeroSlack(p, size);
    NoteLargeAlloc(static_cast<int64_t>(malloc_usable_size(p)));
    return p;
#else
    void* p = MemoryManager_BucketAlloc(size, zeroFill);
    if (p != nullptr) return p;
    return LargeAlloc(size, zeroFill);
#endif
}

void* MemoryManager_Alloc(size_t size, const char* file, int line, bool zeroFill) {
    if (size == 0) return nullptr;
    void* p = MemoryManager_AllocRaw(size, file, line, zeroFill);
    if (p == nullptr) ReportFailure(size);
    return p;
}

void* MemoryManager_AllocArrayBytes(size_t count, size_t elementSize, const char* file, int line,
                                   bool zeroFill) {
    if (elementSize != 0 && count > SIZE_MAX / elementSize) {
        ReportFailure(SIZE_MAX);
        return nullptr;
    }
    return MemoryManager_Alloc(count * elementSize, file, line, zeroFill);
}

void* MemoryManager_AllocAligned(size_t size, size_t alignment, const char* file, int line,
                                 bool zeroFill) {
    if (size == 0) return nullptr;
    if (alignment == 0) alignment = 1;
    if (alignment >= kAlignOffsetBit || size > kMaxRequest - alignment) {
        ReportFailure(size);
        return nullptr;
    }
#ifdef ZK_SYSTEM_ALLOCATOR
    (void)file;
    (void)line;
    size_t a = sizeof(void*);
    while (a < alignment) a <<= 1;
    void* p = nullptr;
    if (posix_memalign(&p, a, size) != 0 || p == nullptr) {
        ReportFailure(size);
        return nullptr;
    }
    if (zeroFill) std::memset(p, 0, size);
    ZeroSlack(p, size);
    NoteLargeAlloc(static_cast<int64_t>(malloc_usable_size(p)));
    return p;
#else
    // Zero-filled whole when asked, so that the slack around the aligned part is zero too and
    // a later growing reallocation hands back zeros past the caller's bytes.
    unsigned char* block = static_cast<unsigned char*>(
        MemoryManager_AllocRaw(size + alignment - 1, file, line, zeroFill));
    if (block == nullptr) {
        ReportFailure(size);
        return nullptr;
    }
    const uintptr_t b = reinterpret_cast<uintptr_t>(block);
    const uintptr_t q = (b + alignment - 1) / alignment * alignment;
    unsigned char* aligned = reinterpret_cast<unsigned char*>(q);
    if (q != b) {
        // Blocks are at least 8-aligned, so a moved pointer is at least 8 bytes past its block
        // and the marker stays inside the block.
        const uint32_t offset = static_cast<uint32_t>(q - b) | kAlignOffsetBit;
        std::memcpy(aligned - 8, &kAlignMarker, 4);
        std::memcpy(aligned - 4, &offset, 4);
    }
    return aligned;
#endif
}

void MemoryManager_Free(void* p) {
    if (p == nullptr) return;
#ifdef ZK_SYSTEM_ALLOCATOR
    NoteLargeFree(static_cast<int64_t>(malloc_usable_size(p)));
    std::free(p);
#else
    ThreadPoolCache& cache = ThreadCache();
    StripeGuard stripe(p);
    if (CBucketBase* pool = MemoryManager_FindPool(p)) {
        // An aligned pointer inside a pool block goes back as the block itself.
        CachedPoolFree(cache, pool, PoolBlockStart(pool, p));
        return;
    }
    // The stripe held above is the one every free of p takes, so the guard words are read and
    // cleared by one free at a time; the totals change atomically.
    size_t offset;
    if (LargeHeader* h = FindLargeHeader(p, &offset)) {
        LargeFree(h);
        return;
    }
    std::free(p);
#endif
}

void* MemoryManager_Realloc(void* p, size_t size, const char* file, int line) {
    if (p == nullptr) return MemoryManager_Alloc(size, file, line, true);
#ifdef ZK_SYSTEM_ALLOCATOR
    if (size == 0) {
        MemoryManager_Free(p);
        return nullptr;
    }
    if (size > kMaxRequest) {
        ReportFailure(size);
        return nullptr;
    }
    StripeGuard stripe(p);
    const size_t oldUsable = malloc_usable_size(p);
    void* q = std::realloc(p, size);
    if (q == nullptr) {
        ReportFailure(size);
        return nullptr;
    }
    if (size > oldUsable) std::memset(static_cast<unsigned char*>(q) + oldUsable, 0, size - oldUsable);
    ZeroSlack(q, size);
    const size_t newUsable = malloc_usable_size(q);
    AddBytesInUse(static_cast<int64_t>(newUsable) - static_cast<int64_t>(oldUsable));
    return q;
#else
    ThreadCache();  // the stripe below is held across an allocation and a free
    StripeGuard stripe(p);
    size_t oldSize;
    if (CBucketBase* pool = MemoryManager_FindPool(p)) {
        const uintptr_t start = reinterpret_cast<uintptr_t>(PoolBlockStart(pool, p));
        oldSize = pool->GetElementSize() - (reinterpret_cast<uintptr_t>(p) - start);
    } else {
        MutexGuard guard(ManagerMutex());
        size_t offset;
        LargeHeader* h = FindLargeHeader(p, &offset);
        if (h == nullptr) {
            DebugConsole.Output("Why are we reallocing a block that we didn't alloc?!\n");
            return nullptr;
        }
        oldSize = static_cast<size_t>(h->size) - offset;
    }
    if (size == oldSize) return p;
    if (size == 0) {
        MemoryManager_Free(p);
        return nullptr;
    }
    void* q = MemoryManager_Alloc(size, file, line, true);
    if (q == nullptr) return nullptr;
    std::memcpy(q, p, std::min(size, oldSize));
    MemoryManager_Free(p);
    return q;
#endif
}

void MemoryManager_ReallocPtr(void** pp, size_t size, const char* file, int line) {
    if (pp == nullptr) return;
    *pp = MemoryManager_Realloc(*pp, size, file, line);
}

bool MemoryManager_IsGuardedBlock(const void* p) {
    if (p == nullptr) return false;
#ifdef ZK_SYSTEM_ALLOCATOR
    // Every block is a system-heap block.
    return true;
#else
    if (MemoryManager_FindPool(p) != nullptr) return false;
    MutexGuard guard(ManagerMutex());
    size_t offset;
    return FindLargeHeader(p, &offset) != nullptr;
#endif
}

size_t MemoryManager_BlockSize(const void* p) {
    if (p == nullptr) return 0;
#ifdef ZK_SYSTEM_ALLOCATOR
    return malloc_usable_size(const_cast<void*>(p));
#else
    if (CBucketBase* pool = MemoryManager_FindPool(p)) {
        const uintptr_t start = reinterpret_cast<uintptr_t>(PoolBlockStart(pool, p));
        return pool->GetElementSize() - (reinterpret_cast<uintptr_t>(p) - start);
    }
    MutexGuard guard(ManagerMutex());
    size_t offset;
    LargeHeader* h = FindLargeHeader(p, &offset);
    return h != nullptr ? static_cast<size_t>(h->size) - offset : 0;
#endif
}

MemoryManagerTotals MemoryManager_GetTotals() {
    return MemoryManagerTotals{__atomic_load_n(&g_bytesInUse, __ATOMIC_RELAXED), __atomic_load_n(&g_peakBytes, __ATOMIC_RELAXED),
                               __atomic_load_n(&g_blockCount, __ATOMIC_RELAXED)};
}

int64_t MemoryManager_PoolFreeBytes() {
    int64_t total = 0;
#ifndef ZK_SYSTEM_ALLOCATOR
    // Each pool's count under its own mutex, without the manager's mutex (a pool takes the
    // manager's mutex while it holds its own).
    for (CBucketBase* pool : g_registeredPools) total += pool->FreeBytes();
#endif
    total += g_InterpreterStackPool.FreeBytes();
    return total;
}

void MemoryManager_SetValuePoolFreeBytesQuery(MemoryManager_FreeBytesQuery query) {
    __atomic_store_n(&g_valuePoolFreeBytes, query, __ATOMIC_RELEASE);
}

void MemoryManager_GetMemoryUsage(int64_t* used, int64_t* freeBytes, int64_t* peak) {
    int64_t poolFree = MemoryManager_PoolFreeBytes();
    MemoryManager_FreeBytesQuery query = __atomic_load_n(&g_valuePoolFreeBytes, __ATOMIC_ACQUIRE);
    if (query != nullptr) poolFree += query();
    const struct mallinfo2 info = mallinfo2();
    int64_t heapInUse = static_cast<int64_t>(info.uordblks) + static_cast<int64_t>(info.hblkhd);
    if (heapInUse == 0) {
        // A heap that does not report its use (a sanitizer's): the manager's own totals.
        heapInUse = __atomic_load_n(&g_bytesInUse, __ATOMIC_RELAXED);
    }
    int64_t u = heapInUse - poolFree;
    if (u < 0) u = 0;
    if (used) *used = u;
    if (freeBytes) *freeBytes = poolFree;
    if (peak) *peak = __atomic_load_n(&g_peakBytes, __ATOMIC_RELAXED);
}

void MemoryManager_ReportStats(MemoryManager_StatsCallback callback, void* userData, bool quiet) {
    int64_t used = 0, freeBytes = 0, peak = 0;
    MemoryManager_GetMemoryUsage(&used, &freeBytes, &peak);
    const struct {
        const char* key;
        const char* line;
        int64_t value;
    } stats[3] = {
        {"totalUsed", "Total memory used = %lld (0x%08llx) bytes %.2fMB\n", used},
        {"free", "Free memory = %lld (0x%08llx) bytes %.2fMB\n", freeBytes},
        {"peakUsage", "Peak memory used = %lld (0x%08llx) bytes %.2fMB\n", peak},
    };
    for (const auto& s : stats) {
        if (s.value == 0) continue;
        if (callback != nullptr) callback(userData, s.key, s.value);
        if (!quiet)
            ErrorConsole.Output(s.line, static_cast<long long>(s.value),
                                static_cast<unsigned long long>(s.value),
                                static_cast<double>(s.value) / 1024.0 / 1024.0);
    }
}

void MemoryManager_SetOutOfMemoryHandler(MemoryManager_OutOfMemoryHandler handler) {
    __atomic_store_n(&g_oomHandler, handler, __ATOMIC_RELEASE);
}

MemoryManager_OutOfMemoryHandler MemoryManager_GetOutOfMemoryHandler() {
    return __atomic_load_n(&g_oomHandler, __ATOMIC_ACQUIRE);
}

// ---------------------------------------------------------------------------------------------
// Event log
// ---------------------------------------------------------------------------------------------

namespace {
FILE* g_eventLog = nullptr;  // the memory event log, null while closed (under the manager's mutex)
}  // namespace

bool MemoryManager_OpenEventLog(const char* path) {
    MutexGuard guard(ManagerMutex());
    if (g_eventLog) std::fclose(g_eventLog);
    g_eventLog = path ? std::fopen(path, "wb") : nullptr;
    return g_eventLog != nullptr;
}

void MemoryManager_CloseEventLog() {
    MutexGuard guard(ManagerMutex());
    if (g_eventLog) std::fclose(g_eventLog);
    g_eventLog = nullptr;
}

void MemoryManager_LogEvent(const char* text) {
    MutexGuard guard(ManagerMutex());
    if (!g_eventLog || !text) return;
    const size_t length = std::min<size_t>(std::strlen(text), 511);
    const uint32_t n = static_cast<uint32_t>(length);
    const unsigned char header[8] = {'E', 'V', 'N', 'T', static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8),
                                     static_cast<unsigned char>(n >> 16), static_cast<unsigned char>(n >> 24)};
    std::fwrite(header, 1, sizeof header, g_eventLog);
    std::fwrite(text, 1, length, g_eventLog);
    std::fflush(g_eventLog);
}

void MemoryManager_ReportFailure(size_t size) { ReportFailure(size); }

// ---------------------------------------------------------------------------------------------
// Library hooks
// ---------------------------------------------------------------------------------------------

// The libraries check for null themselves, and a script exception must never unwind through
// their C frames: their failures are only logged.
void* MemoryManager_Malloc(size_t size) {
    NoRaiseScope noRaise;
    return MemoryManager_Alloc(size, __FILE__, __LINE__, false);
}

void* MemoryManager_Calloc(size_t count, size_t size) {
    NoRaiseScope noRaise;
    return MemoryManager_AllocArrayBytes(count, size, __FILE__, __LINE__, true);
}

void* MemoryManager_ReallocHook(void* p, size_t size) {
    NoRaiseScope noRaise;
    return MemoryManager_Realloc(p, size, __FILE__, __LINE__);
}

char* MemoryManager_StrDup(const char* text) {
    if (text == nullptr) return nullptr;
    NoRaiseScope noRaise;
    const size_t n = std::strlen(text) + 1;
    char* copy = static_cast<char*>(MemoryManager_Alloc(n, __FILE__, __LINE__, false));
    if (copy != nullptr) std::memcpy(copy, text, n);
    return copy;
}

// ---------------------------------------------------------------------------------------------
// Global operator new and delete
// ---------------------------------------------------------------------------------------------

#ifndef ZK_SYSTEM_ALLOCATOR

namespace {

// Zero-filled, never null: a zero-byte request still gets a distinct block, and a failure
// that the out-of-memory handler returns from becomes std::bad_alloc.
void* NewBlock(size_t size) {
    void* p = MemoryManager_Alloc(size != 0 ? size : 1, __FILE__, __LINE__, true);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

void* NewAlignedBlock(size_t size, std::align_val_t alignment) {
    void* p = MemoryManager_AllocAligned(size != 0 ? size : 1, static_cast<size_t>(alignment),
                                         __FILE__, __LINE__, true);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

}  // namespace

void* operator new(size_t size) { return NewBlock(size); }
void* operator new[](size_t size) { return NewBlock(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    NoRaiseScope noRaise;
    return MemoryManager_Alloc(size != 0 ? size : 1, __FILE__, __LINE__, true);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    NoRaiseScope noRaise;
    return MemoryManager_Alloc(size != 0 ? size : 1, __FILE__, __LINE__, true);
}
void* operator new(size_t size, std::align_val_t alignment) { return NewAlignedBlock(size, alignment); }
void* operator new[](size_t size, std::align_val_t alignment) { return NewAlignedBlock(size, alignment); }
void* operator new(size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    NoRaiseScope noRaise;
    return MemoryManager_AllocAligned(size != 0 ? size : 1, static_cast<size_t>(alignment), __FILE__,
                                      __LINE__, true);
}
void* operator new[](size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    NoRaiseScope noRaise;
    return MemoryManager_AllocAligned(size != 0 ? size : 1, static_cast<size_t>(alignment), __FILE__,
                                      __LINE__, true);
}

void operator delete(void* p) noexcept { MemoryManager_Free(p); }
void operator delete[](void* p) noexcept { MemoryManager_Free(p); }
void operator delete(void* p, size_t) noexcept { MemoryManager_Free(p); }
void operator delete[](void* p, size_t) noexcept { MemoryManager_Free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { MemoryManager_Free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { MemoryManager_Free(p); }
void operator delete(void* p, std::align_val_t) noexcept { MemoryManager_Free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { MemoryManager_Free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { MemoryManager_Free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { MemoryManager_Free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { MemoryManager_Free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { MemoryManager_Free(p); }

#endif  // !ZK_SYSTEM_ALLOCATOR

int64_t MemoryManager_AvailableBytes() {
    std::FILE* f = std::fopen("/proc/meminfo", "r");
    if (!f) return -1;
    long long kb = 0, available = -1, swapFree = 0;
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
        if (std::sscanf(line, "MemAvailable: %lld kB", &kb) == 1) available = kb;
        else if (std::sscanf(line, "SwapFree: %lld kB", &kb) == 1) swapFree = kb;
    }
    std::fclose(f);
    return available < 0 ? -1 : (int64_t)(available + swapFree) * 1024;
}

bool MemoryManager_CanGive(uint64_t bytes) {
    const int64_t available = MemoryManager_AvailableBytes();  // -1 when unknown: nothing is refused
    return available < 0 || bytes <= static_cast<uint64_t>(available);
}

bool MemoryManager_CanGive(uint64_t count, uint64_t each) {
    if (each != 0 && count > SIZE_MAX / each) return false;
    const uint64_t bytes = count * each;
    if (bytes <= (1u << 20)) return true;  // a megabyte always fits: no look-up
    return MemoryManager_CanGive(bytes);
}
