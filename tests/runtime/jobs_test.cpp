// Job manager: worker count, ring growth, task tokens and their messages, dependencies that
// block a job while later jobs still run, main-thread jobs in the frame wait, jobs run on worker
// threads, and a worker thread that cannot be started.
#include "runtime_fixture.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include <pthread.h>

#include "Files/Code/JobManager.h"
#include "Platform/MemoryManager.h"

namespace {

struct Log {
    std::vector<int> order;
};

void Append(void* data)
{
    auto* pair = static_cast<std::pair<Log*, int>*>(data);
    pair->first->order.push_back(pair->second);
}

std::atomic<int> g_counter{0};
void Count(void*)
{
    g_counter.fetch_add(1);
}

class JobsTest : public RuntimeTest {
protected:
    void SetUp() override
    {
        RuntimeTest::SetUp();
        g_ErrorThrowMode = false;
        g_ErrorHeadless = true;
        g_counter = 0;
    }
};

}  // namespace

TEST_F(JobsTest, WorkerCountLeavesTwoProcessorsButKeepsOne)
{
    struct Case {
        int processors, workers;
    } cases[] = {{1, 1}, {2, 1}, {3, 1}, {4, 2}, {16, 14}};
    for (const Case& c : cases) EXPECT_EQ(JobManager::WorkerCountFor(c.processors), c.workers) << c.processors;
}

TEST_F(JobsTest, RingOfEightGrowsWhenTheEighthJobIsQueued)
{
    JobManager manager;
    manager.Init(0);
    JobWorker* main = manager.MainWorker();
    for (int i = 0; i < 7; ++i) manager.PushJob(Count, 0, nullptr, -1, nullptr, 0, true);
    EXPECT_EQ(main->Capacity(), 8);
    manager.PushJob(Count, 0, nullptr, -1, nullptr, 0, true);
    EXPECT_EQ(main->Capacity(), 16);
    EXPECT_EQ(main->HighWater(), 8);
    EXPECT_EQ(manager.PushJob(nullptr, 0, nullptr, -1, nullptr, 0, true), -1);
    manager.RunMainThreadJobs(1000000);
    EXPECT_EQ(g_counter.load(), 8);
}

TEST_F(JobsTest, RingKeepsOrderWhenItGrowsWrapped)
{
    JobManager manager;
    manager.Init(0);
    Log log;
    std::vector<std::pair<Log*, int>> data;
    data.reserve(40);
    for (int i = 0; i < 40; ++i) data.emplace_back(&log, i);
    // Fill, run some so the ring wraps, then push past the capacity.
    for (int i = 0; i < 6; ++i) manager.PushJob(Append, 0, &data[i], -1, nullptr, 0, true);
    for (int i = 0; i < 4; ++i) manager.MainWorker()->RunOneJob();
    for (int i = 6; i < 30; ++i) manager.PushJob(Append, 0, &data[i], -1, nullptr, 0, true);
    manager.RunMainThreadJobs(1000000);
    ASSERT_EQ(log.order.size(), 30u);
    for (int i = 0; i < 30; ++i) EXPECT_EQ(log.order[i], i);
}

TEST_F(JobsTest, TokensCountReferencesAndReportMisuse)
{
    JobManager manager;
    manager.Init(0);
    int32_t token = manager.CreateTaskToken();
    EXPECT_TRUE(manager.TokenAlive(token));
    manager.ReleaseTaskToken(token);
    EXPECT_FALSE(manager.TokenAlive(token));
    manager.ReleaseTaskToken(token);
    ASSERT_EQ(Errors().size(), 1u);
    char expected[128];
    std::snprintf(expected, sizeof expected, "JobManager::ReleaseTaskToken() - token %d doesn't exist\n", token);
    EXPECT_EQ(Errors()[0], expected);

    // A job carrying a missing token is reported and queued anyway.
    Errors().clear();
    EXPECT_GE(manager.PushJob(Count, 0, nullptr, 4242, nullptr, 0, true), 0);
    ASSERT_FALSE(Errors().empty());
    EXPECT_EQ(Errors()[0], "JobManager::AcquireTaskToken() - token 4242 doesn't exist\n");
    EXPECT_EQ(manager.MainWorker()->Queued(), 1);
}

TEST_F(JobsTest, DependencyBlocksAJobWhileLaterJobsStillRun)
{
    JobManager manager;
    manager.Init(0);
    Log log;
    std::pair<Log*, int> a{&log, 1}, b{&log, 2}, c{&log, 3};
    int32_t gate = manager.CreateTaskToken();
    manager.PushJob(Append, 0, &a, -1, &gate, 1, true);  // waits for the gate
    manager.PushJob(Append, 0, &b, -1, nullptr, 0, true);
    manager.PushJob(Append, 0, &c, -1, nullptr, 0, true);
    // With only the blocked job left the wait goes on polling until its budget is spent.
    EXPECT_EQ(manager.RunMainThreadJobs(20000), 0);
    EXPECT_EQ(log.order, (std::vector<int>{2, 3}));
    EXPECT_EQ(manager.MainWorker()->Queued(), 1);
    EXPECT_FALSE(manager.MainWorker()->RunOneJob());  // only the blocked job is left

    manager.ReleaseTaskToken(gate);
    manager.RunMainThreadJobs(1000000);
    EXPECT_EQ(log.order, (std::vector<int>{2, 3, 1}));
}

TEST_F(JobsTest, AJobReleasesItsTokenWhenItHasRun)
{
    JobManager manager;
    manager.Init(0);
    Log log;
    std::pair<Log*, int> first{&log, 1}, second{&log, 2};
    int32_t token = manager.CreateTaskToken();
    // second depends on the token that first carries; first holds a reference, the creator's
    // reference is dropped at once.
    manager.PushJob(Append, 0, &second, -1, &token, 1, true);
    manager.PushJob(Append, 0, &first, token, nullptr, 0, true);
    manager.ReleaseTaskToken(token);
    EXPECT_TRUE(manager.TokenAlive(token));
    manager.RunMainThreadJobs(1000000);
    EXPECT_EQ(log.order, (std::vector<int>{1, 2}));
    EXPECT_FALSE(manager.TokenAlive(token));
    EXPECT_TRUE(Errors().empty());
}

TEST_F(JobsTest, MainThreadJobsUseTheBudget)
{
    JobManager manager;
    manager.Init(0);
    EXPECT_EQ(manager.RunMainThreadJobs(5000), 5000);  // nothing queued: the whole budget
    manager.PushJob(
        [](void*) { std::this_thread::sleep_for(std::chrono::milliseconds(3)); }, 0, nullptr, -1, nullptr, 0, true);
    manager.PushJob(Count, 0, nullptr, -1, nullptr, 0, true);
    int64_t left = manager.RunMainThreadJobs(1000);
    EXPECT_EQ(left, 0);  // the budget ran out after the slow job
    EXPECT_EQ(g_counter.load(), 0);
    EXPECT_EQ(manager.MainWorker()->Queued(), 1);
    manager.RunMainThreadJobs(1000000);
    EXPECT_EQ(g_counter.load(), 1);
}

TEST_F(JobsTest, WorkerThreadsRunJobsAndHonourDependencies)
{
    JobManager manager;
    manager.Init(3);
    manager.StartWorkers();
    int32_t gate = manager.CreateTaskToken();
    std::atomic<int> afterGate{0};
    for (int i = 0; i < 200; ++i) manager.PushJob(Count, i, nullptr, -1, nullptr, 0, false);
    manager.PushJob([](void* p) { static_cast<std::atomic<int>*>(p)->fetch_add(1); }, 0, &afterGate, -1, &gate, 1,
                    false);
    for (int spin = 0; spin < 5000 && g_counter.load() < 200; ++spin)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(g_counter.load(), 200);
    EXPECT_EQ(afterGate.load(), 0);
    manager.ReleaseTaskToken(gate);
    for (int spin = 0; spin < 5000 && afterGate.load() == 0; ++spin)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(afterGate.load(), 1);
    manager.StopWorkers();
    for (int i = 0; i < manager.WorkerCount(); ++i) EXPECT_EQ(manager.Worker(i)->RunningJobId(), -1);
}

// Idle workers look at their queues again after each short sleep: each job pushed to a worker
// that has gone idle must still run, and a job blocked by a token that another worker's job carries must run
// once that job has released it.
TEST_F(JobsTest, IdleWorkersWakeForEachPushAndForATokenReleasedOnAWorker)
{
    JobManager manager;
    manager.Init(2);
    manager.StartWorkers();
    auto waitFor = [](auto&& done) {
        for (int spin = 0; spin < 5000 && !done(); ++spin) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    for (int i = 1; i <= 20; ++i) {
        waitFor([&] { return manager.Worker(0)->State() == 2 && manager.Worker(1)->State() == 2; });
        manager.PushJob(Count, i, nullptr, -1, nullptr, 0, false);
        waitFor([&] { return g_counter.load() == i; });
        ASSERT_EQ(g_counter.load(), i) << "job " << i << " pushed to an idle worker";
    }

    int32_t gate = manager.CreateTaskToken();
    std::atomic<int> afterGate{0};
    manager.PushJob([](void* p) { static_cast<std::atomic<int>*>(p)->fetch_add(1); }, 0, &afterGate, -1, &gate, 1,
                    false);
    waitFor([&] { return manager.Worker(0)->State() == 2 || manager.Worker(1)->State() == 2; });
    EXPECT_EQ(afterGate.load(), 0);
    // The gate's last reference goes with a job run on a worker.
    manager.PushJob(Count, 0, nullptr, gate, nullptr, 0, false);
    manager.ReleaseTaskToken(gate);
    waitFor([&] { return afterGate.load() == 1; });
    EXPECT_EQ(afterGate.load(), 1);
    EXPECT_FALSE(manager.TokenAlive(gate));
    manager.StopWorkers();
}

namespace {
std::string g_failure;
void NoteFailure(const char* text) { g_failure += text; }

// Sets the stack size of threads started without one of their own; returns the previous one.
size_t SetDefaultStack(size_t bytes)
{
    pthread_attr_t attr;
    size_t previous = 0;
    if (pthread_getattr_default_np(&attr) != 0) return 0;
    pthread_attr_getstacksize(&attr, &previous);
    pthread_attr_setstacksize(&attr, bytes);
    pthread_setattr_default_np(&attr);
    pthread_attr_destroy(&attr);
    return previous;
}
}  // namespace

// A worker whose thread cannot be made (no room for its stack: here a stack of 64 TiB, which no
// address space holds) reports the failed allocation; a job pushed to it then starts the thread,
// which runs it.
TEST_F(JobsTest, AWorkerThatCannotStartReportsAFailedAllocationAndStartsWithTheNextPush)
{
    JobManager manager;
    manager.Init(1);
    MemoryManager_OutOfMemoryHandler saved = MemoryManager_GetOutOfMemoryHandler();
    MemoryManager_SetOutOfMemoryHandler(NoteFailure);
    g_failure.clear();
    const size_t huge = size_t{1} << 46;
    const size_t previous = SetDefaultStack(huge);
    manager.StartWorkers();
    SetDefaultStack(previous);
    MemoryManager_SetOutOfMemoryHandler(saved);
    EXPECT_NE(g_failure.find("Memory allocation failed: Attempting to allocate " + std::to_string(huge) + " bytes\n"),
              std::string::npos)
        << g_failure;
    manager.PushJob(Count, 1, nullptr, -1, nullptr, 0, false);
    for (int spin = 0; spin < 5000 && g_counter.load() < 1; ++spin)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(g_counter.load(), 1);
    manager.StopWorkers();
}

namespace {
int ThreadsOfProcess()
{
    int n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        (void)entry;
        ++n;
    }
    return n;
}
}  // namespace

// Starting the workers starts the thread of every worker at once, before any job is pushed.
TEST_F(JobsTest, StartingTheWorkersStartsEveryWorkerThread)
{
    JobManager manager;
    manager.Init(3);
    const int before = ThreadsOfProcess();
    manager.StartWorkers();
    EXPECT_GE(ThreadsOfProcess(), before + 3);
    manager.StopWorkers();
}
