// Pausing and resuming while a frame runs: a Step event spins in a loop that only the tool can
// end (by writing a list element), so the link is serviced from inside the script, and the
// pause holds the frames that follow until the tool resumes.
#include <chrono>

#include "tests/debugger/debugger_fixture.h"

using namespace dbgtest;
using namespace rungame;

namespace {

// counter += 1; when counter == 3: while (ds_list_find_value(global.g_list, 0) == 1) {}
void SpinningStep(VMAssembler& a)
{
    Set(a, -1, "counter", [](VMAssembler& b) {
        b.PushV(-1, "counter");
        D(1)(b);
        b.Op(VMOP_ADD, VMT_VAR, VMT_VAR);
    });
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
    ASSERT_TRUE(StartRunner());
    dbg::Client tool;
    ASSERT_TRUE(Attach(tool));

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

TEST_F(DebuggerTest, GenerationOneFrameRateWithoutSamplesIsZero)
{
    layout = WriteGame(dir, nullptr, 1);
    ASSERT_TRUE(StartRunner());
    dbg::Client tool;
    ASSERT_TRUE(Attach(tool));
    ASSERT_TRUE(tool.Send(3));
    ASSERT_TRUE(WaitPaused(tool, true));
    // Paused: no frame takes a sample, so the average of nothing is sent as 0.
    std::vector<uint8_t> status = Ask(tool, 1, dbg::Bytes().U32(5).S32(0).data);
    dbg::Reader r(status, 12);
    EXPECT_EQ(r.U32(), 1u);
    EXPECT_EQ(r.U32(), 5u);
    EXPECT_EQ(r.S32(), 0);
    ASSERT_TRUE(tool.Send(4));
    EXPECT_TRUE(WaitPaused(tool, false));
}
