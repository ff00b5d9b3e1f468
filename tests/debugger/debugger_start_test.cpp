// The debugger link around the game's own code: start-up waiting for the tool and its
// breakpoints, a packet whose handling runs long enough for the interpreter to service the
// link again, and the messages the engine queues for the tool at notable moments.
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/debugger/debugger_fixture.h"

using namespace dbgtest;
using namespace rungame;

namespace {

// The frame status (sub-command 1): the queued messages, {kind, text}, in queue order.
std::vector<std::pair<uint16_t, std::string>> Messages(const std::vector<uint8_t>& status)
{
    std::vector<std::pair<uint16_t, std::string>> out;
    dbg::Reader r(status, 12);
    r.U32();
    r.U32();
    r.Skip(4 * r.U32() + 4);  // samples and fps
    r.Skip(12);               // memory figures
    const uint16_t n = r.U16();
    for (uint16_t i = 0; i < n && !r.failed; ++i) {
        const uint16_t kind = r.U16();
        out.emplace_back(kind, r.Str());
    }
    return out;
}

class DebuggerStartTest : public DebuggerTest {
protected:
    // Starts the runner with the link and the given extra environment without waiting for the
    // game; true once the link is announced and the session file read.
    bool Launch(const std::vector<std::string>& extraEnv)
    {
        const std::string session = dir + "/session";
        std::vector<std::string> env{"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", "XDG_DATA_HOME=" + dir + "/xdg",
                                     "XDG_CONFIG_HOME=" + dir + "/config", "ZK_DEBUGGER_SESSION=" + session};
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        if (!process.Start(runner, {"-game", dir + "/game.win"}, env)) return false;
        std::string rest;
        return process.WaitLine("Debugger listening on 127.0.0.1:", rest, 60000) && dbg::ReadSession(session, &port, &secret);
    }
};

TEST_F(DebuggerStartTest, StartUpWaitsForTheToolAndItsBreakpointsBeforeAnyGameCode)
{
    layout = WriteGame(dir);
    ASSERT_TRUE(Launch({"ZK_DEBUGGER_WAIT=1"}));
    std::string rest;
    // "created" (the first room's Create event) would be skipped by this wait if it came first,
    // and the later wait for it would fail.
    ASSERT_TRUE(process.WaitLine("Waiting for debugger to connect...", rest, 60000));
    ASSERT_TRUE(Attach(tool));
    // Connected but without breakpoints: still waiting.
    EXPECT_FALSE(process.WaitLine("created", rest, 1500));
    ASSERT_TRUE(tool.Send(9, dbg::Bytes().U32(0).data));
    EXPECT_TRUE(process.WaitLine("created", rest, 60000));
    // The game runs (it is not left paused) and answers the tool.
    EXPECT_TRUE(WaitPaused(tool, false));
}

TEST_F(DebuggerStartTest, WithoutTheWaitTheGameStartsAtOnce)
{
    layout = WriteGame(dir);
    ASSERT_TRUE(Launch({}));
    std::string rest;
    EXPECT_TRUE(process.WaitLine("created", rest, 60000));
}

TEST_F(DebuggerStartTest, APacketThatRunsLongIsHandledOnceAndThePacketsBehindItInOrder)
{
    // scr_spin runs for 0.7 s, long enough for the interpreter to service the link from
    // inside the watch that calls it.
    Game g;
    g.header.major = 2;
    g.header.diagnosticsOff = 0;
    VMAssembler spin("ksl_Script_scr_spin");
    Set(spin, -5, "spin_start", Result("get_timer", {}));
    Set(spin, -5, "spins", [](VMAssembler& a) {
        G("spins")(a);
        D(1)(a);
        a.Op(VMOP_ADD, VMT_VAR, VMT_VAR);
    });
    const int again = spin.Label();
    spin.Bind(again);
    Result("get_timer", {})(spin);
    G("spin_start")(spin);
    spin.Op(VMOP_SUB, VMT_VAR, VMT_VAR);
    D(700000)(spin);
    spin.Set(1, VMT_VAR, VMT_VAR).Bt(again);
    G("spins")(spin);
    spin.Ret();
    g.Script("scr_spin", spin);
    g.Object("obj_main", {{EV_CREATE, 0, [](VMAssembler& a) {
                               Set(a, -5, "spins", D(0));
                               Print(a, "created");
                           }}});
    ASSERT_NO_FATAL_FAILURE(WriteOneRoomGame(g));
    ASSERT_TRUE(StartRunner());
    ASSERT_TRUE(Attach(tool));

    // A watch calling scr_spin, and while it runs the picked-instance command: its bytes arrive
    // on the connection whose packet is being handled.
    VMAssembler a("watch");
    a.Call("scr_spin", 0);
    std::string error;
    ASSERT_TRUE(a.Finish(error)) << error;
    ASSERT_EQ(a.FunctionRefs().size(), 1u);
    const uint32_t operand = (a.FunctionRefs()[0].word + 1) * 4;  // the call's function id
    dbg::Bytes watch;
    watch.U32(1).U32(21).Counted("scr_spin()").U32(static_cast<uint32_t>(a.Words().size() * 4));
    watch.Put(a.Words().data(), a.Words().size() * 4);
    watch.U32(0);                                      // no variables
    watch.U32(1).Counted("scr_spin").U32(1).U32(operand);  // one function
    watch.U32(0).U32(0);                               // no strings
    ASSERT_TRUE(tool.Send(10, watch.data));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_TRUE(tool.Send(15));

    std::vector<uint8_t> reply;
    ASSERT_TRUE(tool.Reply(&reply, 30000));
    dbg::Reader r1(reply, 8);
    ASSERT_EQ(r1.U32(), 10u);
    EXPECT_EQ(r1.U32(), 1u);
    EXPECT_EQ(r1.U32(), 21u);
    const dbg::Value spins = dbg::ReadValue(r1);
    EXPECT_EQ(spins.kind, 0u);
    EXPECT_EQ(spins.real, 1.0) << "the watch ran more than once";
    ASSERT_TRUE(tool.Reply(&reply, 30000));
    ASSERT_EQ(reply.size(), 16u);
    dbg::Reader r2(reply, 8);
    EXPECT_EQ(r2.U32(), 15u);
    // The link goes on as before.
    EXPECT_TRUE(WaitPaused(tool, false));
}

TEST_F(DebuggerStartTest, TheEngineQueuesItsMessagesForTheTool)
{
    // Once: an error report that the game goes on after, a save and a load, a room change.
    layout = WriteGame(dir, [](VMAssembler& a) {
        const int skip = a.Label();
        Result("variable_global_exists", {S("once")})(a);
        a.Conv(VMT_VAR, VMT_BOOL).Bt(skip);
        Set(a, -5, "once", D(1));
        Do(a, "show_error", {S("not fatal"), D(0)});
        Do(a, "game_save", {S("slot.sav")});
        Do(a, "game_load", {S("slot.sav")});
        Do(a, "room_goto", {D(0)});
        a.Bind(skip);
    });
    gameWritten = true;
    ASSERT_TRUE(StartRunner());
    ASSERT_TRUE(Attach(tool));
    std::vector<std::pair<uint16_t, std::string>> messages;
    auto has = [&](uint16_t kind, const std::string& prefix) {
        for (const auto& m : messages)
            if (m.first == kind && m.second.rfind(prefix, 0) == 0) return true;
        return false;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!has(2, "Room switch from ") && std::chrono::steady_clock::now() < deadline) {
        for (auto& m : Messages(Ask(tool, 1, dbg::Bytes().U32(1).S32(0).data))) messages.push_back(m);
    }
    EXPECT_TRUE(has(1, "Show error"));
    EXPECT_TRUE(has(2, "Save game"));
    EXPECT_TRUE(has(2, "Load game"));
    EXPECT_TRUE(has(2, "Room switch from "));
    // The tool's restart is announced too.
    ASSERT_TRUE(tool.Send(14));
    messages.clear();
    const auto again = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!has(2, "Game restarted") && std::chrono::steady_clock::now() < again) {
        for (auto& m : Messages(Ask(tool, 1, dbg::Bytes().U32(1).S32(0).data))) messages.push_back(m);
    }
    EXPECT_TRUE(has(2, "Game restarted"));
}

// The queue holds 4096 messages, each cut to 511 characters and kept as written ("%" too); what
// comes while it is full is dropped, and once the tool has read it the queue fills again.
TEST_F(DebuggerStartTest, TheMessageQueueKeeps4096MessagesOf511Characters)
{
    static const std::string text = "%s%d " + std::string(600, 'y');
    layout = WriteGame(dir, [](VMAssembler& a) {
        const int skip = a.Label();
        Result("variable_global_exists", {S("once")})(a);
        a.Conv(VMT_VAR, VMT_BOOL).Bt(skip);
        Set(a, -5, "once", D(1));
        Set(a, -5, "i", D(0));
        const int loop = a.Label();
        a.Bind(loop);
        Do(a, "debug_event", {S(text)});
        Set(a, -5, "i", [](VMAssembler& b) {
            b.PushV(-5, "i");
            D(1)(b);
            b.Op(VMOP_ADD, VMT_VAR, VMT_VAR);
        });
        a.PushV(-5, "i");
        D(5000)(a);
        a.Set(1, VMT_VAR, VMT_VAR).Bt(loop);  // i < 5000
        Print(a, "burst done");
        a.Bind(skip);
        Do(a, "debug_event", {S("tick")});
    });
    gameWritten = true;
    ASSERT_TRUE(StartRunner());
    ASSERT_TRUE(Attach(tool));
    // The burst and a few frames after it, all before the first answer that carries messages.
    std::string rest;
    ASSERT_TRUE(process.WaitLine("burst done", rest, 30000));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::vector<std::pair<uint16_t, std::string>> first;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (first.empty() && std::chrono::steady_clock::now() < deadline) first = Messages(Ask(tool, 1, dbg::Bytes().U32(1).S32(0).data));
    // The game's "created" line comes first.
    ASSERT_EQ(first.size(), 4096u);
    EXPECT_EQ(first[0].second, "created");
    size_t cut = 0, ticks = 0;
    for (const auto& m : first) {
        EXPECT_EQ(m.first, 1u);
        if (m.second == text.substr(0, 511)) ++cut;
        if (m.second == "tick") ++ticks;
    }
    EXPECT_EQ(cut, 4095u);
    EXPECT_EQ(ticks, 0u);
    // Read and emptied: the frames' messages are queued again.
    std::vector<std::pair<uint16_t, std::string>> next;
    const auto again = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (next.empty() && std::chrono::steady_clock::now() < again) next = Messages(Ask(tool, 1, dbg::Bytes().U32(1).S32(0).data));
    ASSERT_FALSE(next.empty());
    EXPECT_EQ(next.back().second, "tick");
}

}  // namespace
