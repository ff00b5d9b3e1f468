// Memory manager: pool size classes, guarded large blocks, aligned blocks, reallocation,
// totals, failure reports and concurrent use.
#include "Platform/MemoryManager.h"

#include <dlfcn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

#ifdef ZK_SYSTEM_ALLOCATOR
#define SKIP_WITHOUT_POOLS() GTEST_SKIP() << "pools are bypassed with the system allocator"
#else
#define SKIP_WITHOUT_POOLS() (void)0
#endif

class MemoryManagerTest : public ::testing::Test {
protected:
    void SetUp() override { MemoryManager_Init(); }
    void TearDown() override { MemoryManager_SetOutOfMemoryHandler(nullptr); }
};

bool AllBytes(const void* p, size_t n, unsigned char value) {
    const unsigned char* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; ++i)
        if (b[i] != value) return false;
    return true;
}

TEST_F(MemoryManagerTest, RequestsLandInTheirSizeClass) {
    SKIP_WITHOUT_POOLS();
    struct Case {
        size_t request;
        size_t pool;  // element size, 0 for a large block
    };
    const Case cases[] = {
        {1, 8},     {8, 8},       {9, 16},      {16, 16},   {17, 32},    {64, 64},
        {65, 128},  {200, 256},   {511, 512},   {512, 512}, {513, 0},    {4096, 0},
        {16383, 0}, {16384, 16384}, {16385, 0}, {1 << 20, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("request " + std::to_string(c.request));
        void* p = MemoryManager_Alloc(c.request, __FILE__, __LINE__, false);
        ASSERT_NE(p, nullptr);
        CBucketBase* pool = MemoryManager_FindPool(p);
        if (c.pool == 0) {
            EXPECT_EQ(pool, nullptr);
            EXPECT_TRUE(MemoryManager_IsGuardedBlock(p));
            EXPECT_EQ(MemoryManager_BlockSize(p), c.request);
        } else {
            ASSERT_NE(pool, nullptr);
            EXPECT_EQ(pool->GetElementSize(), c.pool);
            EXPECT_FALSE(MemoryManager_IsGuardedBlock(p));
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % c.pool, 0u) << "pool blocks sit on multiples of their size";
        }
        std::memset(p, 0xAB, c.request);
        MemoryManager_Free(p);
    }
}

TEST_F(MemoryManagerTest, PoolBlocksAreAlignedToTheirSizeAcrossPages) {
    SKIP_WITHOUT_POOLS();
    // More than one page of the 512-byte pool (4,095 blocks a page).
    std::vector<void*> blocks;
    for (int i = 0; i < 5000; ++i) {
        void* p = MemoryManager_Alloc(300, __FILE__, __LINE__, false);
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % 512, 0u);
        blocks.push_back(p);
    }
    CBucketBase* pool = MemoryManager_FindPool(blocks[0]);
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(pool->BlocksPerPage(), 4095u);
    EXPECT_EQ(pool->Validate(), pool->FreeCount());
    for (void* p : blocks) MemoryManager_Free(p);
    EXPECT_EQ(pool->Validate(), pool->FreeCount());
}

TEST_F(MemoryManagerTest, ZeroFillAndFreedBlocksAreReused) {
    SKIP_WITHOUT_POOLS();
    unsigned char* p = static_cast<unsigned char*>(MemoryManager_Alloc(48, __FILE__, __LINE__, false));
    std::memset(p, 0xEE, 48);
    MemoryManager_Free(p);
    // The pool hands out the block freed last.
    unsigned char* q = static_cast<unsigned char*>(MemoryManager_Alloc(40, __FILE__, __LINE__, true));
    EXPECT_EQ(q, p);
    EXPECT_TRUE(AllBytes(q, 64, 0));
    MemoryManager_Free(q);
}

TEST_F(MemoryManagerTest, SizeZeroAndNull) {
    EXPECT_EQ(MemoryManager_Alloc(0, __FILE__, __LINE__, true), nullptr);
    EXPECT_EQ(MemoryManager_AllocAligned(0, 64, __FILE__, __LINE__, true), nullptr);
    MemoryManager_Free(nullptr);
    EXPECT_FALSE(MemoryManager_IsGuardedBlock(nullptr));
    EXPECT_EQ(MemoryManager_FindPool(nullptr), nullptr);
    // A zero-size reallocation frees the block.
    void* p = MM_Alloc(100);
    EXPECT_EQ(MM_Realloc(p, 0), nullptr);
    // Reallocating null allocates (zero-filled).
    void* q = MM_Realloc(nullptr, 700);
    ASSERT_NE(q, nullptr);
    EXPECT_TRUE(AllBytes(q, 700, 0));
    MM_Free(q);
}

TEST_F(MemoryManagerTest, ReallocToTheSamePoolSizeKeepsThePointer) {
    SKIP_WITHOUT_POOLS();
    void* p = MM_Alloc(12);
    EXPECT_EQ(MM_Realloc(p, 16), p);
    // A different size moves, keeping the contents and zeroing the new tail.
    std::memset(p, 0x5A, 16);
    unsigned char* q = static_cast<unsigned char*>(MM_Realloc(p, 100));
    ASSERT_NE(q, nullptr);
    EXPECT_NE(static_cast<void*>(q), p);
    EXPECT_TRUE(AllBytes(q, 16, 0x5A));
    EXPECT_TRUE(AllBytes(q + 16, 84, 0));
    MM_Free(q);
}

TEST_F(MemoryManagerTest, LargeReallocKeepsDataAndZeroesTheGrowth) {
    struct Step {
        size_t size;
    };
    const Step steps[] = {{600}, {100000}, {300000}, {70000}, {16384}, {200}, {5000}};
    size_t current = 0;
    unsigned char* p = nullptr;
    for (const Step& s : steps) {
        SCOPED_TRACE("to " + std::to_string(s.size));
        unsigned char* q = static_cast<unsigned char*>(MM_Realloc(p, s.size));
        ASSERT_NE(q, nullptr);
        const size_t kept = std::min(current, s.size);
        for (size_t i = 0; i < kept; ++i) ASSERT_EQ(q[i], static_cast<unsigned char>(i * 7 + 1)) << i;
        EXPECT_TRUE(AllBytes(q + kept, s.size - kept, 0));
        for (size_t i = 0; i < s.size; ++i) q[i] = static_cast<unsigned char>(i * 7 + 1);
        p = q;
        current = s.size;
    }
    MM_Free(p);
}

TEST_F(MemoryManagerTest, TotalsFollowLargeBlocks) {
    SKIP_WITHOUT_POOLS();
    const MemoryManagerTotals before = MemoryManager_GetTotals();
    void* a = MM_Alloc(100000);
    void* b = MM_Alloc(700);
    void* small = MM_Alloc(100);  // pool blocks do not count
    MemoryManagerTotals during = MemoryManager_GetTotals();
    EXPECT_EQ(during.bytesInUse - before.bytesInUse, 100700);
    EXPECT_EQ(during.blockCount - before.blockCount, 2);
    EXPECT_GE(during.peakBytes, during.bytesInUse);
    MM_Free(a);
    MM_Free(b);
    MM_Free(small);
    const MemoryManagerTotals after = MemoryManager_GetTotals();
    EXPECT_EQ(after.bytesInUse, before.bytesInUse);
    EXPECT_EQ(after.blockCount, before.blockCount);
    EXPECT_GE(after.peakBytes, during.bytesInUse);
}

TEST_F(MemoryManagerTest, BlocksOfFourGibibytesKeepTheirFullSize) {
    SKIP_WITHOUT_POOLS();
    // Reserved but never touched, so the system only maps it lazily.
    const size_t size = (size_t{1} << 32) + 48;
    const MemoryManagerTotals before = MemoryManager_GetTotals();
    void* p = MemoryManager_AllocRaw(size, __FILE__, __LINE__, false);
    if (p == nullptr) GTEST_SKIP() << "the system would not reserve 4 GiB";
    EXPECT_EQ(MemoryManager_BlockSize(p), size);
    EXPECT_EQ(MemoryManager_GetTotals().bytesInUse - before.bytesInUse, static_cast<int64_t>(size));
    // The same size is recognised as the same size: no copy, same pointer.
    EXPECT_EQ(MM_Realloc(p, size), p);
    MM_Free(p);
    EXPECT_EQ(MemoryManager_GetTotals().bytesInUse, before.bytesInUse);
}

TEST_F(MemoryManagerTest, AlignedBlocks) {
    struct Case {
        size_t size;
        size_t alignment;
        bool guarded;  // comes from a large block
    };
    const Case cases[] = {{100, 64, false}, {8, 16, false}, {4000, 256, true}, {50000, 4096, true}, {3, 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " aligned to " + std::to_string(c.alignment));
        unsigned char* p = static_cast<unsigned char*>(
            MemoryManager_AllocAligned(c.size, c.alignment, __FILE__, __LINE__, true));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % c.alignment, 0u);
        EXPECT_TRUE(AllBytes(p, c.size, 0));
#ifndef ZK_SYSTEM_ALLOCATOR
        EXPECT_EQ(MemoryManager_IsGuardedBlock(p), c.guarded);
#endif
        std::memset(p, 0x33, c.size);
        unsigned char* q = static_cast<unsigned char*>(MM_Realloc(p, c.size * 2));
        ASSERT_NE(q, nullptr);
        EXPECT_TRUE(AllBytes(q, c.size, 0x33));
        EXPECT_TRUE(AllBytes(q + c.size, c.size, 0));
        MM_Free(q);
    }
}

TEST_F(MemoryManagerTest, AnAlignedPoolBlockGoesBackWhole) {
    SKIP_WITHOUT_POOLS();
    // Pool blocks sit on multiples of their element size, so only an alignment that is not a
    // power of two moves the pointer inside its block. Freeing that pointer must return the
    // block itself, or the pool would later hand out overlapping blocks.
    for (int round = 0; round < 8; ++round) {
        unsigned char* a =
            static_cast<unsigned char*>(MemoryManager_AllocAligned(8, 24, __FILE__, __LINE__, true));
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 24, 0u);
        CBucketBase* pool = MemoryManager_FindPool(a);
        ASSERT_NE(pool, nullptr);
        EXPECT_EQ(pool->GetElementSize(), 32u);
        EXPECT_EQ(MemoryManager_BlockSize(a), 32 - reinterpret_cast<uintptr_t>(a) % 32);
        const int32_t freeBefore = pool->FreeCount();
        MM_Free(a);
        EXPECT_EQ(pool->FreeCount(), freeBefore + 1);
        void* again = MM_Alloc(32);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(again) % 32, 0u) << "a moved pointer went on the free list";
        MM_Free(again);
    }
}

TEST_F(MemoryManagerTest, ReallocOfAForeignPointerIsRefused) {
    SKIP_WITHOUT_POOLS();
    // A system-heap block whose header the manager did not write.
    void* foreign = std::malloc(4000);
    std::memset(foreign, 0, 4000);
    EXPECT_EQ(MM_Realloc(foreign, 8000), nullptr);
    std::free(foreign);
}

TEST_F(MemoryManagerTest, FailedAllocationReportsToTheHandler) {
    static std::string message;
    message.clear();
    MemoryManager_SetOutOfMemoryHandler([](const char* text) { message = text; });
    const size_t huge = SIZE_MAX - 10;
    EXPECT_EQ(MemoryManager_Alloc(huge, __FILE__, __LINE__, false), nullptr);
    EXPECT_EQ(message, "Memory allocation failed: Attempting to allocate " + std::to_string(huge) + " bytes\n");

    message.clear();
    EXPECT_EQ(MM_AllocArray(uint64_t, SIZE_MAX / 4), nullptr) << "count x size overflow";
    EXPECT_FALSE(message.empty());

    // A failed reallocation keeps the old block.
    void* p = MM_Alloc(1000);
    std::memset(p, 0x11, 1000);
    EXPECT_EQ(MM_Realloc(p, huge), nullptr);
    EXPECT_TRUE(AllBytes(p, 1000, 0x11));
    MM_Free(p);
}

// The handler the runtime installs raises the runtime error: the failed request leaves as an
// exception, so its caller never holds the null block. The library hooks and the nothrow
// operator new are only logged (a C library must not be unwound), and a failure while the
// handler itself runs is not reported again.
TEST_F(MemoryManagerTest, ARaisingHandlerLeavesThroughTheRequestButNotThroughTheHooks) {
    struct Raised {};
    static int reports;
    reports = 0;
    MemoryManager_SetOutOfMemoryHandler([](const char*) {
        ++reports;
        // A failure inside the report is not reported again (nor raised).
        EXPECT_EQ(MM_Alloc(SIZE_MAX - 10), nullptr);
        throw Raised();
    });
    volatile size_t huge = SIZE_MAX - 10;
    EXPECT_THROW((void)MM_Alloc(huge), Raised);
    EXPECT_EQ(reports, 1);
    void* p = MM_Alloc(100);
    EXPECT_THROW((void)MM_Realloc(p, huge), Raised);
    MM_Free(p);
    EXPECT_EQ(reports, 2);
    struct HookCase {
        const char* name;
        void* (*call)(size_t);
    };
    const HookCase hooks[] = {
        {"malloc", [](size_t n) { return MemoryManager_Malloc(n); }},
        {"calloc", [](size_t n) { return MemoryManager_Calloc(n, 1); }},
        {"realloc", [](size_t n) { return MemoryManager_ReallocHook(nullptr, n); }},
#ifndef ZK_SYSTEM_ALLOCATOR
        // (With the system allocator this is the system's own operator.)
        {"nothrow new", [](size_t n) { return ::operator new(n, std::nothrow); }},
#endif
    };
    for (const HookCase& h : hooks) {
        SCOPED_TRACE(h.name);
        void* q = nullptr;
        EXPECT_NO_THROW(q = h.call(huge));
        EXPECT_EQ(q, nullptr);
    }
    EXPECT_EQ(reports, 2);
}

TEST_F(MemoryManagerTest, TheEventLogKeepsTaggedRecordsWhileOpen) {
    const std::string path = ::testing::TempDir() + "zk_memory_events.bin";
    MemoryManager_LogEvent("before the log opens");
    ASSERT_TRUE(MemoryManager_OpenEventLog(path.c_str()));
    MemoryManager_LogEvent("ResourceCounts");
    MemoryManager_LogEvent(std::string(600, 'x').c_str());  // kept to 511 bytes
    MemoryManager_CloseEventLog();
    MemoryManager_LogEvent("after it closed");
    FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::string bytes;
    for (int c; (c = std::fgetc(f)) != EOF;) bytes.push_back(static_cast<char>(c));
    std::fclose(f);
    std::remove(path.c_str());
    const std::string expected = std::string("EVNT\x0e\0\0\0", 8) + "ResourceCounts" +
                                 std::string("EVNT\xff\x01\0\0", 8) + std::string(511, 'x');
    EXPECT_EQ(bytes, expected);
}

TEST_F(MemoryManagerTest, OperatorNewNeverReturnsNull) {
    MemoryManager_SetOutOfMemoryHandler([](const char*) {});
#ifndef ZK_SYSTEM_ALLOCATOR
    // (With the system allocator these are the system's own operators.)
    volatile size_t huge = SIZE_MAX - 100;  // volatile: only known at run time
    EXPECT_THROW((void)::operator new(huge), std::bad_alloc);
    EXPECT_EQ(::operator new(huge, std::nothrow), nullptr);
#endif
    // Zero bytes still give distinct blocks.
    void* a = ::operator new(0);
    void* b = ::operator new(0);
    EXPECT_NE(a, nullptr);
    EXPECT_NE(a, b);
    ::operator delete(a);
    ::operator delete(b);
    struct alignas(128) Wide {
        char bytes[200];
    };
    Wide* w = new Wide();
    EXPECT_EQ(reinterpret_cast<uintptr_t>(w) % 128, 0u);
    delete w;
    int* arr = new int[1000]();
    EXPECT_EQ(arr[999], 0);
    delete[] arr;
}

TEST_F(MemoryManagerTest, LibraryHooks) {
    char* s = MemoryManager_StrDup("hello, pools");
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, "hello, pools");
    EXPECT_EQ(MemoryManager_StrDup(nullptr), nullptr);
    int* c = static_cast<int*>(MemoryManager_Calloc(50, sizeof(int)));
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(AllBytes(c, 50 * sizeof(int), 0));
    c = static_cast<int*>(MemoryManager_ReallocHook(c, 5000 * sizeof(int)));
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(AllBytes(c, 5000 * sizeof(int), 0));
    MemoryManager_Free(c);
    MemoryManager_Free(s);
    void* m = MemoryManager_Malloc(33);
    EXPECT_NE(m, nullptr);
    MemoryManager_Free(m);
}

TEST_F(MemoryManagerTest, ReportStatsNamesEachNonzeroValue) {
    void* held = MM_Alloc(100000);  // something in use
    std::vector<std::string> keys;
    MemoryManager_ReportStats(
        [](void* user, const char* name, int64_t value) {
            EXPECT_NE(value, 0);
            static_cast<std::vector<std::string>*>(user)->push_back(name);
        },
        &keys, true);
    for (const std::string& k : keys) EXPECT_TRUE(k == "totalUsed" || k == "free" || k == "peakUsage") << k;
    EXPECT_FALSE(keys.empty());
    int64_t used = 0, freeBytes = 0, peak = 0;
    MemoryManager_GetMemoryUsage(&used, &freeBytes, &peak);
    EXPECT_GT(used, 0);
    EXPECT_GE(freeBytes, 0);
    EXPECT_GE(peak, 100000);
    MM_Free(held);
}

TEST_F(MemoryManagerTest, PrivatePoolOnlyTakesItsOwnBlocks) {
    SKIP_WITHOUT_POOLS();
    static CBucket<64, 64 * 32, false> pool;
    std::vector<void*> blocks;
    for (int i = 0; i < 100; ++i) {  // several pages of 31 blocks
        void* p = pool.Alloc(true);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 64, 0u);
        EXPECT_TRUE(pool.Contains(p));
        blocks.push_back(p);
    }
    EXPECT_EQ(pool.InUseCount(), 100);
    void* stranger = MM_Alloc(64);
    EXPECT_FALSE(pool.Free(stranger));
    MM_Free(stranger);
    for (void* p : blocks) EXPECT_TRUE(pool.Free(p));
    EXPECT_EQ(pool.InUseCount(), 0);
    EXPECT_EQ(pool.Validate(), pool.FreeCount());
    // The interpreter-stack pool counts in the pools' free bytes.
    const int64_t before = MemoryManager_PoolFreeBytes();
    void* stack = g_InterpreterStackPool.Alloc(false);
    ASSERT_NE(stack, nullptr);
    g_InterpreterStackPool.Free(stack);
    EXPECT_GE(MemoryManager_PoolFreeBytes(), before);
}

// A page's blocks come out the highest first, each holding the link to the block beneath it
// (none under the lowest) and the fill byte 0x78 after it; a freed block comes back before the
// page's untouched ones, and the counts add up while a page is partly handed out.
TEST_F(MemoryManagerTest, APagesBlocksComeOutHighestFirstWithTheFill) {
    SKIP_WITHOUT_POOLS();
    static CBucket<64, 64 * 8, false> pool;  // 7 blocks a page
    std::vector<unsigned char*> first;
    for (int i = 0; i < 3; ++i) first.push_back(static_cast<unsigned char*>(pool.Alloc(false)));
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE("block " + std::to_string(i));
        void* link = nullptr;
        std::memcpy(&link, first[i], sizeof link);
        EXPECT_EQ(link, first[i] - 64) << "the link to the block beneath";
        EXPECT_TRUE(AllBytes(first[i] + sizeof link, 64 - sizeof link, 0x78));
        if (i > 0) {
            EXPECT_EQ(first[i], first[i - 1] - 64);
        }
    }
    EXPECT_EQ(pool.FreeCount(), 4);
    EXPECT_EQ(pool.Validate(), 4);
    // A freed block is taken again first, then the page goes on where it stopped.
    pool.Free(first[1]);
    EXPECT_EQ(pool.Validate(), 5);
    EXPECT_EQ(pool.Alloc(false), first[1]);
    unsigned char* z = static_cast<unsigned char*>(pool.Alloc(true));
    EXPECT_EQ(z, first[2] - 64);
    EXPECT_TRUE(AllBytes(z, 64, 0));
    std::vector<unsigned char*> rest;
    for (int i = 0; i < 3; ++i) rest.push_back(static_cast<unsigned char*>(pool.Alloc(false)));
    void* link = &link;
    std::memcpy(&link, rest.back(), sizeof link);
    EXPECT_EQ(link, nullptr) << "nothing beneath the page's lowest block";
    EXPECT_EQ(pool.Validate(), 0);
    // The next request makes a second page.
    unsigned char* next = static_cast<unsigned char*>(pool.Alloc(false));
    ASSERT_NE(next, nullptr);
    EXPECT_TRUE(AllBytes(next + sizeof link, 64 - sizeof link, 0x78));
    EXPECT_EQ(pool.Validate(), 6);
    EXPECT_EQ(pool.Validate(), pool.FreeCount());
    EXPECT_EQ(pool.InUseCount(), 8);
    for (unsigned char* p : first) pool.Free(p);
    for (unsigned char* p : rest) pool.Free(p);
    pool.Free(z);
    pool.Free(next);
    EXPECT_EQ(pool.InUseCount(), 0);
    EXPECT_EQ(pool.Validate(), 14);
    EXPECT_EQ(pool.Validate(), pool.FreeCount());
}

TEST_F(MemoryManagerTest, ConcurrentAllocationKeepsBlocksApart) {
    constexpr int kThreads = 6;
    std::atomic<int> failures{0};
    auto work = [&failures](int seed) {
        std::mt19937 rng(seed);
        std::vector<std::pair<unsigned char*, size_t>> live;
        for (int i = 0; i < 20000; ++i) {
            if (live.size() < 200 && (rng() % 3 != 0 || live.empty())) {
                static const size_t sizes[] = {1, 8, 24, 60, 100, 250, 512, 700, 16384, 3000};
                const size_t n = sizes[rng() % 10];
                unsigned char* p = static_cast<unsigned char*>(MM_Alloc(n));
                std::memset(p, seed & 0xFF, n);
                live.emplace_back(p, n);
            } else {
                const size_t k = rng() % live.size();
                auto [p, n] = live[k];
                if (!AllBytes(p, n, static_cast<unsigned char>(seed & 0xFF))) failures++;
                if (rng() % 2) {
                    const size_t m = n * 2 + 1;
                    p = static_cast<unsigned char*>(MM_Realloc(p, m));
                    std::memset(p, seed & 0xFF, m);
                    live[k] = {p, m};
                } else {
                    MM_Free(p);
                    live[k] = live.back();
                    live.pop_back();
                }
            }
        }
        for (auto [p, n] : live) {
            if (!AllBytes(p, n, static_cast<unsigned char>(seed & 0xFF))) failures++;
            MM_Free(p);
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back(work, t + 1);
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST_F(MemoryManagerTest, BlocksAThreadKeepsCountAsFreeAndGoBackWhenItEnds) {
    SKIP_WITHOUT_POOLS();
    // A thread's freed blocks wait for its next allocations without going back to the pool's
    // list; the pool's figures still count them free, and they return when the thread ends.
    void* probe = MM_Alloc(300);
    CBucketBase* pool = MemoryManager_FindPool(probe);
    ASSERT_NE(pool, nullptr);
    MM_Free(probe);
    const int32_t inUse = pool->InUseCount();
    const int32_t freeCount = pool->FreeCount();
    std::vector<void*> firstRound, secondRound;
    firstRound.reserve(20);
    secondRound.reserve(20);
    std::thread worker([&] {
        for (int i = 0; i < 20; ++i) firstRound.push_back(MM_Alloc(300));
        for (void* p : firstRound) MM_Free(p);
        // Last freed, first taken again.
        for (int i = 0; i < 20; ++i) secondRound.push_back(MM_Alloc(300));
        for (void* p : secondRound) MM_Free(p);
    });
    worker.join();
    EXPECT_EQ(secondRound.front(), firstRound.back());
    EXPECT_EQ(pool->InUseCount(), inUse);
    EXPECT_EQ(pool->FreeCount(), freeCount);
    EXPECT_EQ(pool->Validate(), pool->FreeCount());
    // A block freed by another thread than the one that took it is a free block like any other.
    void* crossing = nullptr;
    std::thread([&] { crossing = MM_Alloc(300); }).join();
    MM_Free(crossing);
    EXPECT_EQ(pool->InUseCount(), inUse);
    EXPECT_EQ(pool->Validate(), pool->FreeCount());
}

#ifdef ZK_LOADER_LOCK_LIB
// Blocks freed while the dynamic loader holds its lock (by a library's constructor or
// finaliser), the moment another thread makes its first free.
std::vector<void*> g_loaderLockBlocks;
std::thread* g_loaderLockWorker = nullptr;

void FreeUnderTheLoadersLock() {
    // The worker's first free is its thread's first use of its block stacks.
    g_loaderLockWorker = new std::thread([] { MM_Free(g_loaderLockBlocks[0]); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (size_t i = 1; i < g_loaderLockBlocks.size(); ++i) MM_Free(g_loaderLockBlocks[i]);
}

TEST_F(MemoryManagerTest, AThreadsFirstFreeDoesNotWaitOnAFreeUnderTheLoadersLock) {
    SKIP_WITHOUT_POOLS();
    // Blocks of every stripe, so that the frees under the loader's lock meet the worker's.
    for (int i = 0; i < 256; ++i) g_loaderLockBlocks.push_back(MM_Alloc(300));
    char hook[32];
    std::snprintf(hook, sizeof hook, "%llx",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(&FreeUnderTheLoadersLock)));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setenv("ZK_LOADER_LOCK_HOOK", hook, 1);
        void* lib = dlopen(ZK_LOADER_LOCK_LIB, RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr) _exit(2);
        g_loaderLockWorker->join();
        _exit(0);
    }
    int status = 0;
    pid_t done = 0;
    for (int waited = 0; waited < 30000 && done == 0; waited += 20) {
        done = waitpid(child, &status, WNOHANG);
        if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (done == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    EXPECT_NE(done, 0) << "the two frees waited on each other";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    for (void* p : g_loaderLockBlocks) MM_Free(p);
    g_loaderLockBlocks.clear();
}
#endif

}  // namespace
