// Pausing and resuming while a frame runs: a Step event spins in a loop that only the tool can
// end (by writing a list element), so the link is serviced from inside the script, and the
// pause holds the frames that follow until the tool resumes.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#include "tests/debugger/debugger_fixture.h"

using namespace dbgtest;
using namespace rungame;

namespace {

// counter += 1; when counter == 3: while (ds_list_find_value(global.g_list, 0) == 1) {}
void SpinningStep(VMAssembler& a)
{
    CountUp(a, "counter");
    const int done = a.Label();
    const int loop = a.Label();
    a.PushV(-1, "counter");
    D(3)(a);
    a.Set(3, VMT_VAR, VMT_VAR).Bf(done);
    a.Bind(loop);
    Call(a, "ds_list_find_value", {G("g_list"), D(0)});
    D(1)(a);
    a.Set(3, VMT_VAR, VMT_VAR).Bt(loop);
    a.Bind(done);
}

class DebuggerFrameTest : public DebuggerTest {
protected:
    // Waits until the instance's counter reaches at least value.
    bool WaitCounter(dbg::Client& tool, double value)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline)
            if (Counter(tool) >= value) return true;
        return false;
    }

    double Counter(dbg::Client& tool)
    {
        std::vector<uint8_t> reply = Ask(tool, 7, dbg::Bytes().U32(1).U32(kInstance).data);
        dbg::Reader r(reply, 12);
        r.Skip(8);
        EXPECT_EQ(r.U32(), 1u);
        r.Skip(79 * 4 + 4 + 4);
        const uint32_t vars = r.U32();
        double counter = -1;
        for (uint32_t i = 0; i < vars && !r.failed; ++i) {
            const int32_t slot = r.S32();
            const std::string name = slot == -1 ? r.Str() : std::string();
            const dbg::Value v = dbg::ReadValue(r);
            if (name == "counter") counter = v.real;
        }
        return counter;
    }
};

}  // namespace

TEST_F(DebuggerFrameTest, PauseAndResumeWhileAFrameRuns)
{
    layout = WriteGame(dir, [](VMAssembler& a) { SpinningStep(a); });
    ASSERT_NO_FATAL_FAILURE(StartAttached(false));

    // The spinning frame still answers: the third frame holds the game inside the loop.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (Counter(tool) < 3 && std::chrono::steady_clock::now() < deadline) {
    }
    ASSERT_EQ(Counter(tool), 3.0);

    // Pause while the frame runs, then let the loop end: the frame finishes, and no further
    // frame runs while paused.
    ASSERT_TRUE(tool.Send(3));
    std::vector<uint8_t> set = Ask(tool, 17, dbg::Bytes().U32(0).U32(0).U32(0).U32(0).U32(0).F64(0).data);
    dbg::Reader r(set, 12);
    EXPECT_EQ(r.U32(), 1u);
    ASSERT_TRUE(WaitPaused(tool, true));
    for (int i = 0; i < 10; ++i) EXPECT_EQ(Counter(tool), 3.0);

    // Resume: frames run again.
    ASSERT_TRUE(tool.Send(4));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    double counter = 3;
    while ((counter = Counter(tool)) <= 3 && std::chrono::steady_clock::now() < until) {
    }
    EXPECT_GT(counter, 3.0);
}

// Generation 1 answers the frame status in its older form: one s32 average of the frame rates
// (INT32_MIN when no frame took a sample), the memory figures, and no message queue before the
// console text.
TEST_F(DebuggerTest, GenerationOneFrameStatusHasTheAverageAndNoMessages)
{
    layout = WriteGame(dir, nullptr, 1);
    ASSERT_NO_FATAL_FAILURE(StartAttached(false));
    auto status = [&](uint32_t tag, int32_t* average, std::string* console) {
        std::vector<uint8_t> reply = Ask(tool, 1, dbg::Bytes().U32(tag).S32(0).data);
        dbg::Reader r(reply, 12);
        const uint32_t paused = r.U32();
        EXPECT_EQ(r.U32(), tag);
        *average = r.S32();
        r.U32();  // bytes in use
        r.U64();  // pool bytes
        *console = r.Str();
        EXPECT_EQ(r.S32(), 0);  // the profiler is off: no data
        EXPECT_FALSE(r.failed);
        EXPECT_EQ(r.Left(), 0u) << "bytes after the profiler data";
        return paused;
    };
    int32_t average = 0;
    std::string console;
    ASSERT_TRUE(tool.Send(3));
    ASSERT_TRUE(WaitPaused(tool, true));
    // Paused: no frame takes a sample; the first answer after the pause may still carry some.
    status(5, &average, &console);
    EXPECT_EQ(status(6, &average, &console), 1u);
    EXPECT_EQ(average, INT32_MIN);

    // Running: the frames since the last answer are averaged.
    ASSERT_TRUE(tool.Send(4));
    ASSERT_TRUE(WaitPaused(tool, false));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::string text;
    EXPECT_EQ(status(7, &average, &text), 0u);
    EXPECT_GT(average, 0);
}

// A step that the tool leaves behind when its connection closes stops nothing: the game runs on
// (the only code with source runs from frame 150 on, long after the connection has gone).
TEST_F(DebuggerTest, AStepLeftByAToolThatHasGoneStopsNothing)
{
    layout = WriteGame(dir, [](VMAssembler& a) {
        CountUp(a, "counter");
        const int skip = a.Label();
        a.PushV(-1, "counter");
        D(150)(a);
        a.Set(5, VMT_VAR, VMT_VAR).Bf(skip);  // counter >= 150
        Do(a, "scr_work");
        a.Bind(skip);
    });
    ASSERT_NO_FATAL_FAILURE(StartAttached(false));
    ASSERT_TRUE(tool.Send(6, dbg::Bytes().U32(0).data));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    tool.Close();
    dbg::Client next;
    ASSERT_TRUE(Attach(next));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    while (std::chrono::steady_clock::now() < until) {
        std::vector<uint8_t> status = Ask(next, 1, dbg::Bytes().U32(1).S32(0).data);
        dbg::Reader r(status, 12);
        ASSERT_EQ(r.U32(), 0u) << "the game stopped for a tool that has gone";
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

TEST_F(DebuggerTest, RuntimeErrorWaitsForTheToolWhileConnected)
{
    // The Step event reads a variable that was never set once the tool clears list element 0.
    layout = WriteGame(dir, [](VMAssembler& a) {
        const int skip = a.Label();
        Call(a, "ds_list_find_value", {G("g_list"), D(0)});
        D(0)(a);
        a.Set(3, VMT_VAR, VMT_VAR).Bf(skip);
        a.PushV(-1, "never_set").Popz();
        a.Bind(skip);
    });
    ASSERT_NO_FATAL_FAILURE(StartAttached(false));
    std::vector<uint8_t> set = Ask(tool, 17, dbg::Bytes().U32(0).U32(0).U32(0).U32(0).U32(0).F64(0).data);
    ASSERT_EQ(set.size(), 16u);
    // The error holds the game paused and is sent once with the next full game state.
    ASSERT_TRUE(WaitPaused(tool, true));
    auto pendingError = [&]() {
        std::vector<uint8_t> state = Ask(tool, 11, dbg::Bytes().U32(0).data);
        dbg::Reader r(state, 12);
        EXPECT_EQ(r.U32(), 1u);
        r.Skip(12);
        if (r.U64() != 0xFFFFFFFFFFFFFFFFull) return std::string("<inside code>");
        EXPECT_EQ(r.U32(), 0u);  // globals not asked for
        r.Str();                 // console text
        r.Skip(24);              // table counts
        EXPECT_EQ(r.U32(), 0u);  // instances not asked for
        EXPECT_EQ(r.U32(), 0u);  // no render states
        r.Skip(8);               // no textures or surfaces
        return r.Str();
    };
    EXPECT_NE(pendingError().find("never_set"), std::string::npos);
    EXPECT_EQ(pendingError(), "");
    // Resuming lets the error take its course: the game ends.
    ASSERT_TRUE(tool.Send(4));
    EXPECT_TRUE(tool.WaitClosed(60000));
}

TEST_F(DebuggerFrameTest, TheDebuggerThreadAnswersWhileAModalDialogIsOpen)
{
    // counter += 1; at 5 a modal question opens; the stand-in dialog program stays open until
    // the test creates the release file.
    layout = WriteGame(dir, [](VMAssembler& a) {
        CountUp(a, "counter");
        const int skip = a.Label();
        a.PushV(-1, "counter");
        D(5)(a);
        a.Set(3, VMT_VAR, VMT_VAR).Bf(skip);
        Do(a, "show_question", {S("modal?")});
        a.Bind(skip);
    });
    const std::string release = dir + "/release";
    {
        std::ofstream f(dir + "/zenity");
        f << "#!/bin/sh\nwhile [ ! -e '" << release << "' ]; do sleep 0.02; done\nexit 0\n";
    }
    chmod((dir + "/zenity").c_str(), 0755);
    const char* path = std::getenv("PATH");
    ASSERT_TRUE(StartRunner({"PATH=" + dir + ":" + (path ? path : "/usr/bin:/bin")}));
    ASSERT_TRUE(Attach(tool));
    ASSERT_TRUE(WaitCounter(tool, 5));
    // The main thread waits in the dialog inside the frame: pause and resume are answered.
    ASSERT_TRUE(tool.Send(3));
    EXPECT_TRUE(WaitPaused(tool, true));
    ASSERT_TRUE(tool.Send(4));
    EXPECT_TRUE(WaitPaused(tool, false));
    EXPECT_EQ(Counter(tool), 5.0);
    // Closing the dialog lets the frames go on.
    { std::ofstream(release.c_str()) << "x"; }
    EXPECT_TRUE(WaitCounter(tool, 6));
}

namespace {
// CPU seconds the thread tid of process pid has used (user and system).
double ThreadCpuSeconds(int pid, int tid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    // Fields after the name: state is the first; utime and stime are the 12th and 13th.
    unsigned long long utime = 0, stime = 0;
    for (int i = 1; i <= 13 && fields >> field; ++i) {
        if (i == 12) utime = std::stoull(field);
        if (i == 13) stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}
}  // namespace

// While the debugger holds the game, the main loop still waits its frame time on every pass: the
// main thread uses a small part of the time, not a whole processor. (The bound is loose: a
// loaded machine slows the runner, never speeds it up.)
TEST_F(DebuggerTest, APausedGameWaitsInsteadOfSpinning)
{
    layout = WriteGame(dir);
    ASSERT_NO_FATAL_FAILURE(StartAttached(false));
    ASSERT_TRUE(tool.Send(3));
    ASSERT_TRUE(WaitPaused(tool, true));
    const int pid = process.Pid();
    const double before = ThreadCpuSeconds(pid, pid);
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const double used = ThreadCpuSeconds(pid, pid) - before;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_GE(before, 0.0);
    EXPECT_LT(used, 0.3 * wall) << "main thread used " << used << " s of CPU in " << wall << " s while paused";
    ASSERT_TRUE(tool.Send(4));
    EXPECT_TRUE(WaitPaused(tool, false));
}
