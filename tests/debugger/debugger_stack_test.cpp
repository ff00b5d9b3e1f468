// The game state's call stack as the tool reads it while the game is stopped: a run of the
// interpreter that a built-in started inside another run is followed by the run that called the
// built-in, standing at the call.
#include "tests/debugger/debugger_fixture.h"

using namespace dbgtest;

namespace {

uint64_t EventAddress(const CodeList& list, uint32_t codeIndex)
{
    for (const auto& [index, address] : list.events)
        if (index == codeIndex) return address;
    return 0;
}

void SkipLocals(dbg::Reader& r)
{
    const uint32_t n = r.U32();
    for (uint32_t i = 0; i < n && !r.failed; ++i) {
        r.U32();
        dbg::ReadValue(r);
    }
}

}  // namespace

// The Step event runs scr_work through script_execute, which starts a run of its own; a
// breakpoint on scr_work's second line stops the game there. The outer run's record names the
// Step event's code at the offset of the call instruction it is executing, not the one after.
TEST_F(DebuggerTest, AnOuterRunStandsAtTheCallItIsExecuting)
{
    uint32_t callAt = 0;
    layout = WriteGame(dir, [&callAt](VMAssembler& a) {
        rungame::D(100001)(a);   // scr_work's script id
        callAt = a.Here();
        a.Call("script_execute", 1).Popz();
    });
    gameWritten = true;
    ASSERT_NO_FATAL_FAILURE(StartAttached());
    const uint64_t work = [&] {
        for (const auto& [n, address] : list.scripts)
            if (n == "scr_work") return address;
        return uint64_t{0};
    }();
    const uint64_t step = EventAddress(list, kStep);
    ASSERT_NE(work, 0u);
    ASSERT_NE(step, 0u);

    ASSERT_TRUE(tool.Send(9, dbg::Bytes().U32(1).U64(work + layout.workLines[1]).U32(1).U32(0).data));
    ASSERT_TRUE(WaitPaused(tool, true));

    std::vector<uint8_t> state = Ask(tool, 11, dbg::Bytes().U32(0x40).data);
    dbg::Reader r(state, 12);
    ASSERT_EQ(r.U32(), 1u);
    r.Skip(12);
    EXPECT_EQ(r.U64(), work);
    EXPECT_EQ(r.U32(), layout.workLines[1]);
    EXPECT_EQ(r.U32(), static_cast<uint32_t>(kInstance));
    EXPECT_EQ(r.U32(), static_cast<uint32_t>(kInstance));
    EXPECT_EQ(r.U32(), 0u);   // locals not asked for
    EXPECT_EQ(r.U32(), 0u);   // no self record
    EXPECT_EQ(r.U32(), 0u);   // scr_work's arguments
    ASSERT_EQ(r.U32(), 1u);   // one record: the Step event's run
    EXPECT_EQ(r.U64(), step);
    EXPECT_EQ(r.U32(), callAt);
    EXPECT_EQ(r.U32(), static_cast<uint32_t>(kInstance));
    EXPECT_EQ(r.U32(), static_cast<uint32_t>(kInstance));
    EXPECT_EQ(r.U32(), 0u);   // the event's arguments
    SkipLocals(r);
    EXPECT_FALSE(r.failed);

    ASSERT_TRUE(tool.Send(9, dbg::Bytes().U32(1).U64(work + layout.workLines[1]).U32(0).U32(0).data));
    ASSERT_TRUE(tool.Send(4));
    EXPECT_TRUE(WaitPaused(tool, false));
}
