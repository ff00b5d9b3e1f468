// try / catch / finally of bytecode in a running game: an exception that passes through a finally
// block without a catch is thrown again after the block, up to the catch around it.
#include <gtest/gtest.h>

#include "tests/support/RunnerGame.h"

using namespace rungame;

namespace {

class RunnerExceptions : public RunnerTestBase {
protected:
    RunnerExceptions() : RunnerTestBase("zk_runner_exceptions_") {}
};

// "@@try_hook@@"(catch offset, finally offset); a label of -1 passes -1 (none).
void TryHook(VMAssembler& a, int catchLabel, int finallyLabel)
{
    if (finallyLabel < 0) a.PushI(-1);
    else a.PushOffset(finallyLabel);
    a.Conv(VMT_INT, VMT_VAR);
    if (catchLabel < 0) a.PushI(-1);
    else a.PushOffset(catchLabel);
    a.Conv(VMT_INT, VMT_VAR);
    a.Call("@@try_hook@@", 2).Popz();
}

// try { try { fail(a) } finally { print } } catch (e) { print e }
void TryFinallyInsideTryCatch(VMAssembler& a, const std::function<void(VMAssembler&)>& fail, bool printValue)
{
    int outerCatch = a.Label(), done = a.Label(), innerFinally = a.Label();
    TryHook(a, outerCatch, -1);
    TryHook(a, -1, innerFinally);
    Print(a, "try body");
    fail(a);
    Print(a, "try not reached");
    a.PushV(-6, "undefined");  // the normal way into the finally block carries a value too
    a.Bind(innerFinally).Popz();
    Do(a, "@@try_unhook@@");
    Print(a, "try finally ran");
    Do(a, "@@finish_finally@@");
    Print(a, "try after finally");
    Do(a, "@@try_unhook@@");
    a.B(done);
    a.Bind(outerCatch).Pop(-7, "e");
    Do(a, "@@try_unhook@@");
    Do(a, "@@finish_catch@@");
    if (printValue) Print(a, "try caught {0}", {V(-7, "e")});
    else Print(a, "try caught an error");
    a.Bind(done);
    Print(a, "try done");
}

TEST_F(RunnerExceptions, ExceptionPassesThroughFinallyToTheOuterCatch)
{
    Game g;
    g.Object("obj_main", {{EV_CREATE, 0, [](VMAssembler& a) {
                               // a thrown value
                               TryFinallyInsideTryCatch(a, [](VMAssembler& b) { Do(b, "@@throw@@", {S("boom")}); }, true);
                               // a runtime error raised by the interpreter (an unset variable read)
                               TryFinallyInsideTryCatch(a, [](VMAssembler& b) { b.PushV(-1, "never_set").Popz(); }, false);
                               // a catch that handles the value: the finally block does not throw again
                               int handled = a.Label(), fin = a.Label(), end = a.Label();
                               TryHook(a, handled, fin);
                               Do(a, "@@throw@@", {S("quiet")});
                               a.Bind(handled).Pop(-7, "e");
                               Do(a, "@@finish_catch@@");
                               Print(a, "try handled {0}", {V(-7, "e")});
                               a.PushV(-6, "undefined");
                               a.Bind(fin).Popz();
                               Do(a, "@@try_unhook@@");
                               Do(a, "@@finish_finally@@");
                               Print(a, "try nothing pending");
                               a.Bind(end);
                           }}});
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "try ", {"-headless"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    const std::vector<std::string> expected = {
        "try body", "try finally ran", "try caught boom",        "try done",
        "try body", "try finally ran", "try caught an error",    "try done",
        "try handled quiet",           "try nothing pending",
    };
    EXPECT_EQ(run.lines, expected) << run.all;
}

}  // namespace
