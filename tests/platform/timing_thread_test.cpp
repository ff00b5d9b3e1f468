// Microsecond clock, precise sleep, threads, thread-local slots, environment and mutexes.
#include "Platform/Env.h"
#include "Platform/Sanitizers.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"
#include "Platform/Thread.h"
#include "Platform/Timing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

// The checks are of behaviour (a sleep lasts at least its time, long ones are cut), never of
// speed: a loaded machine may wake a sleeper late.
TEST(Timing, ClockIsMonotonicMicroseconds) {
    Timing_Init();
    const int64_t a = Timing_Microseconds();
    Thread_Sleep(5);
    const int64_t b = Timing_Microseconds();
    EXPECT_GE(a, 0);
    // Thread_Sleep takes milliseconds and the clock counts microseconds, so a sleep of 5 must show
    // as at least 5000.
    EXPECT_GE(b - a, 5000);
    EXPECT_EQ(g_TimingStartCount, g_TimingOrigin);
}

TEST(Timing, TimerPartOfAPreciseSleep) {
    struct Case {
        int64_t us;
        int32_t margin;
        int64_t timerMs;
    };
    // The timer gets the whole milliseconds of the time less the margin, never below zero. For
    // 16667 us and a margin of 10 that is 16 - 10 = 6, which leaves 10667 us outside the timer
    // part.
    const Case cases[] = {
        {12000, 10, 2}, {9000, 10, 0}, {10000, 10, 0}, {10999, 10, 0},
        {11000, 10, 1}, {16667, 10, 6}, {16667, 0, 16}, {500, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Timing_PreciseTimerMilliseconds(c.us, c.margin), c.timerMs) << c.us << " us, margin " << c.margin;
}

std::atomic<int> g_pumpCalls{0};

// The message pump and the sleep margin are global, so TearDown resets both. It runs even after a
// failed assertion, which keeps a changed margin from reaching later tests.
class SleepTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_pumpCalls = 0;
        Timing_SetMessagePump([] { g_pumpCalls++; });
    }
    void TearDown() override {
        Timing_SetMessagePump(nullptr);
        g_SleepMargin = 10;
    }
    // The clock readings enclose the call, so its overhead can only lengthen the result. Lower
    // bounds are therefore exact, while an upper bound needs slack.
    static int64_t Measure(int64_t us, bool precise) {
        const int64_t start = Timing_Microseconds();
        Timing_Sleep(us, precise);
        return Timing_Microseconds() - start;
    }
};

TEST_F(SleepTest, PreciseSleepWaitsAtLeastTheTimeAndPumpsMessages) {
    // With a margin of 10, the 9000 us case has no timer part and the other two have 2 ms and 15
    // ms. The count restarts for each case, so each must pump by itself.
    const int64_t cases[] = {9000, 12000, 25000};
    for (int64_t us : cases) {
        g_pumpCalls = 0;
        const int64_t took = Measure(us, true);
        EXPECT_GE(took, us);
        EXPECT_GT(g_pumpCalls.load(), 0) << "the spin part pumps window messages";
    }
}

TEST_F(SleepTest, PlainSleepWaitsAtLeastTheTime) {
    const int64_t took = Measure(20000, false);
    EXPECT_GE(took, 20000);
    // A plain sleep must leave the pump alone, unlike a precise one.
    EXPECT_EQ(g_pumpCalls.load(), 0);
}

TEST_F(SleepTest, NothingForZeroOrNegative) {
    // A precise sleep of any positive time spins pumping messages; these return at once.
    Timing_Sleep(0, true);
    Timing_Sleep(-100000, true);
    EXPECT_EQ(g_pumpCalls.load(), 0);
}

TEST_F(SleepTest, LongSleepsStopAtThreeSeconds) {
    g_SleepMargin = 2;  // keep the spin short
    const int64_t took = Measure(5000000, true);
    EXPECT_GE(took, 3000000);
    // The two seconds between the cut and the requested time allow for a late wake-up.
    EXPECT_LT(took, 5000000) << "the sleep is cut at three seconds";
}

// The thread ends only after a stop request, so joining it without one would wait forever. The
// cast must name the exact type whose address was given to Thread_Start.
void CountUntilStopped(ThreadRecord* record) {
    auto* counter = static_cast<std::atomic<int>*>(record->userData);
    while (!Thread_ShouldStop(record)) {
        counter->fetch_add(1);
        Thread_Sleep(1);
    }
}

TEST(Thread, StartStopJoin) {
    ThreadRecord record;
    Thread_RecordInit(&record);
    std::atomic<int> counter{0};
    ASSERT_TRUE(Thread_Start(&record, CountUntilStopped, &counter, "Test Thread", 1));
    while (counter.load() < 3) Thread_Sleep(1);
    // The count has reached three and the function cannot return before a stop request, so the
    // thread is certain to be running here.
    EXPECT_TRUE(Thread_IsRunning(&record));
    // The order matters: the request lets the loop end, the join waits for it, and only then may
    // the record be freed, because the loop reads it until the end.
    Thread_RequestStop(&record);
    Thread_Join(&record);
    EXPECT_FALSE(Thread_IsRunning(&record));
    Thread_RecordFree(&record);
}

// Threads started without a stack size of their own, the engine's and the C++ library's alike,
// reserve 1 MiB of stack (4 MiB in the sanitizer builds), not the main thread's stack limit.
TEST(Thread, ThreadsGetOneMebibyteStacks) {
#if defined(ZK_ADDRESS_SANITIZER) || defined(ZK_THREAD_SANITIZER)
    const size_t expected = 4u << 20;
#else
    const size_t expected = 1u << 20;
#endif
    static std::atomic<size_t> engineStack{0};
    // Asks about the calling thread, so it must run inside the thread being measured. A failed
    // query returns 0, which the lower bound below rejects.
    auto ownStack = [] {
        pthread_attr_t attr;
        size_t size = 0;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            pthread_attr_getstacksize(&attr, &size);
            pthread_attr_destroy(&attr);
        }
        return size;
    };
    ThreadRecord record;
    Thread_RecordInit(&record);
    // The plus sign turns the lambda into a plain function pointer. It is static, like
    // engineStack, because the thread function captures nothing and so cannot use the test's
    // ordinary locals.
    static size_t (*probe)() = +ownStack;
    ASSERT_TRUE(Thread_Start(&record, [](ThreadRecord*) { engineStack = probe(); }, nullptr, "Probe", 1));
    Thread_Join(&record);
    Thread_RecordFree(&record);
    size_t libraryStack = 0;
    // The join completes before libraryStack is read, so a plain variable is enough.
    std::thread([&] { libraryStack = ownStack(); }).join();
    for (size_t size : {engineStack.load(), libraryStack}) {
        // The reported size may fall up to 64 KiB short of the reserve but not exceed it: for 1
        // MiB, 983040 to 1048576 bytes pass.
        EXPECT_LE(size, expected);
        EXPECT_GE(size, expected - 64 * 1024);
    }
}

TEST(Thread, MainThreadMark) {
    Thread_MarkMainThread();
    EXPECT_TRUE(Thread_IsMainThread());
    ThreadRecord record;
    Thread_RecordInit(&record);
    // The start value of -1 tells a probe that never ran from one that answered no.
    static std::atomic<int> seenMain{-1};
    ASSERT_TRUE(Thread_Start(
        &record, [](ThreadRecord*) { seenMain = Thread_IsMainThread() ? 1 : 0; }, nullptr, "Probe", 0));
    Thread_Join(&record);
    EXPECT_EQ(seenMain.load(), 0);
    Thread_RecordFree(&record);

    const int slot = Thread_TlsAlloc();
    ASSERT_GE(slot, 0);
    int value = 7;
    Thread_TlsSet(slot, &value);
    EXPECT_EQ(Thread_TlsGet(slot), &value);
    // Starts non-null, so the null found afterwards must come from the other thread's own, unset
    // copy of the slot.
    void* other = &value;
    std::thread([&] { other = Thread_TlsGet(slot); }).join();
    EXPECT_EQ(other, nullptr);
}

TEST(Mutex, RecursiveAndExclusive) {
    Mutex* m = nullptr;
    Mutex::Init(&m, "TestMutex");
    ASSERT_NE(m, nullptr);
    Mutex* first = m;
    Mutex::Init(&m, "TestMutex");
    EXPECT_EQ(m, first) << "a second Init keeps the existing mutex";

    m->Lock();
    m->Lock();  // recursive for the owner
    // Starts true, so a false must come from TryLock. The attempt needs another thread, since the
    // owner would succeed by recursion. Two locks need two unlocks before the later attempt can
    // succeed.
    bool otherGot = true;
    std::thread([&] { otherGot = m->TryLock(); }).join();
    EXPECT_FALSE(otherGot);
    m->Unlock();
    m->Unlock();
    std::thread([&] {
        otherGot = m->TryLock();
        // The thread that took the lock must release it before ending, or the counting threads
        // below would block.
        if (otherGot) m->Unlock();
    }).join();
    EXPECT_TRUE(otherGot);

    // Many threads counting under the lock.
    int count = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                // The guard holds the lock until the end of each pass. The count is a plain int,
                // so the exact total of 4 times 10000 depends on the mutex.
                MutexGuard guard(m);
                ++count;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(count, 40000);
    // Destroy takes the pointer's address so that it can clear it. All threads are joined by now,
    // so none still uses the mutex.
    Mutex::Destroy(&m);
    EXPECT_EQ(m, nullptr);
}

TEST(Env, ReadsSetAndUnsetVariables) {
    // The two escaped bytes are one accented letter in UTF-8 and must come back unchanged.
    setenv("ZK_PLATFORM_TEST_VAR", "caf\xC3\xA9 value", 1);
    char* v = Env_Get("ZK_PLATFORM_TEST_VAR");
    ASSERT_NE(v, nullptr);
    EXPECT_STREQ(v, "caf\xC3\xA9 value");
    // The caller owns the returned text and frees it through the memory manager.
    MemoryManager_Free(v);
    unsetenv("ZK_PLATFORM_TEST_VAR");
    // Unset, null and empty names all give null, so a caller needs a single check.
    EXPECT_EQ(Env_Get("ZK_PLATFORM_TEST_VAR"), nullptr);
    EXPECT_EQ(Env_Get(nullptr), nullptr);
    EXPECT_EQ(Env_Get(""), nullptr);
}

}  // namespace
