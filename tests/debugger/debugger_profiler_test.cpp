// The frame profiler's data for the debugger on a controlled clock: the tree in parent-first
// order with the calls and time since the previous answer, the switches that stop it, and the
// dump file's totals that the answers leave alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Files/Debug/Debugger_Buffer.h"
#include "Files/Debug/Profiler.h"
#include "tests/support/DebuggerClient.h"

namespace {

uint64_t g_now = 1000;
uint64_t FakeClock() { return g_now; }

struct Node {
    uint32_t key;
    int32_t parent;
    uint64_t calls, time;
    std::string name;
};
struct Data {
    int32_t count = 0;
    uint32_t frames = 0;
    uint64_t frameTime = 0, stepTime = 0;
    std::vector<Node> nodes;
};

Data Read()
{
    DebugBuffer b;
    Profiler::WriteToBuffer(b);
    std::vector<uint8_t> bytes(b.Data(), b.Data() + b.Size());
    dbg::Reader r(bytes);
    Data d;
    d.count = r.S32();
    if (d.count > 0) {
        d.frames = r.U32();
        d.frameTime = r.U64();
        d.stepTime = r.U64();
        for (int32_t i = 0; i < d.count; ++i) {
            Node n;
            n.key = r.U32();
            n.parent = r.S32();
            n.calls = r.U64();
            n.time = r.U64();
            n.name = r.Str();
            d.nodes.push_back(n);
        }
    }
    EXPECT_FALSE(r.failed);
    EXPECT_EQ(r.Left(), 0u);
    return d;
}

class DebuggerProfilerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Profiler_SetClock(FakeClock);
        g_now = 1000;
    }
    void TearDown() override
    {
        Profiler::Shutdown();
        Profiler_SetClock(nullptr);
    }
    // One frame of 100 microseconds: a 60-microsecond step holding HandleStep (20). Like the
    // engine, it measures only while the running flag is set.
    static void Frame()
    {
        Profiler::FrameBegin();
        const bool on = g_ProfilerRunning;
        if (on) Profiler::StepBegin();
        g_now += 40;
        if (on) Profiler::Push(PROFILER_CATEGORY_ENGINE, PROFILER_HANDLE_STEP);
        g_now += 20;
        if (on) Profiler::Pop();
        if (on) Profiler::StepEnd();
        g_now += 40;
        Profiler::FrameEnd();
    }
};

TEST_F(DebuggerProfilerTest, SendsTheTreeSinceThePreviousAnswer)
{
    // Never switched on: nothing, and frames do not count.
    EXPECT_EQ(Read().count, 0);
    Frame();
    EXPECT_EQ(Read().count, 0);

    Profiler::SetEnabled(true);
    EXPECT_TRUE(Profiler::IsEnabled());
    Frame();
    Frame();
    Data d = Read();
    ASSERT_EQ(d.count, 2);
    EXPECT_EQ(d.frames, 2u);
    EXPECT_EQ(d.frameTime, 200u);
    EXPECT_EQ(d.stepTime, 120u);
    EXPECT_EQ(d.nodes[0].name, "[DoAStep]");
    EXPECT_EQ(d.nodes[0].parent, -1);
    EXPECT_EQ(d.nodes[0].calls, 2u);
    EXPECT_EQ(d.nodes[0].time, 120u);
    EXPECT_EQ(d.nodes[1].name, "[HandleStep]");
    EXPECT_EQ(d.nodes[1].key, (6u << 28) | PROFILER_HANDLE_STEP);
    EXPECT_EQ(d.nodes[1].parent, 0);
    EXPECT_EQ(d.nodes[1].calls, 2u);
    EXPECT_EQ(d.nodes[1].time, 40u);

    // Nothing new: nothing sent. One more frame: only its share.
    EXPECT_EQ(Read().count, 0);
    Frame();
    d = Read();
    ASSERT_EQ(d.count, 2);
    EXPECT_EQ(d.frames, 1u);
    EXPECT_EQ(d.nodes[0].calls, 1u);
    EXPECT_EQ(d.nodes[1].time, 20u);
    // The running totals stay whole for the dump file.
    EXPECT_EQ(Profiler::FrameCount(), 3);
}

TEST_F(DebuggerProfilerTest, PausedOrSwitchedOffItCollectsAndSendsNothing)
{
    Profiler::SetEnabled(true);
    Frame();
    Profiler::SetPaused(true);
    EXPECT_FALSE(g_ProfilerRunning);
    EXPECT_EQ(Read().count, 0);  // paused: nothing, and what was collected waits
    Frame();
    Profiler::SetPaused(false);
    Data d = Read();
    ASSERT_EQ(d.count, 2);
    EXPECT_EQ(d.frames, 1u);  // the paused frame did not count

    Profiler::SetEnabled(false);
    EXPECT_FALSE(g_ProfilerRunning);
    Frame();
    EXPECT_EQ(Read().count, 0);
    EXPECT_EQ(Profiler::FrameCount(), 1);
}

}  // namespace
