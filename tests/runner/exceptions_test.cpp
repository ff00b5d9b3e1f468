// try / catch / finally of bytecode in a running game: an exception that passes through a finally
// block without a catch is thrown again after the block, up to the catch around it; a request
// for more memory than the process may have fails once, as an error the script catches.
#include <gtest/gtest.h>
#include "Platform/Sanitizers.h"

#include <cmath>
#include <cstdlib>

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

// array_copy and array_insert to position 2147483647 grow the array to 2^31 elements (32 GiB):
// the allocation fails as a catchable error, and the array is left as it was.
TEST_F(RunnerExceptions, ArrayEditsPastTheLargestLengthFailAsAnAllocation)
{
    Game g;
    OneInstanceGame(g, [](VMAssembler& a) {
        Set(a, -1, "d", Result("array_create", {D(2)}));
        TryCatch(a, [](VMAssembler& b) { Do(b, "array_copy", {V(-1, "d"), D(2147483647), V(-1, "d"), D(0), D(2)}); },
                 [](VMAssembler& b) { Print(b, "T:copy not raised"); },
                 [](VMAssembler& b) { Print(b, "T:copy caught {0}", {CaughtMessage()}); });
        TryCatch(a, [](VMAssembler& b) { Do(b, "array_insert", {V(-1, "d"), D(2147483647), D(9)}); },
                 [](VMAssembler& b) { Print(b, "T:insert not raised"); },
                 [](VMAssembler& b) { Print(b, "T:insert caught {0}", {CaughtMessage()}); });
        Print(a, "T:length {0}", {Result("array_length", {V(-1, "d")})});
    });
    RunResult run = RunGameMemoryLimited(g, dir, "T:", 4096);
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    const std::string failure = "Memory allocation failed: Attempting to allocate 34359738368 bytes";
    const std::vector<std::string> expected = {"T:copy caught " + failure, "T:insert caught " + failure, "T:length 2"};
    EXPECT_EQ(run.lines, expected) << run.all;
}

// array_create(2147483647, 2147483647) asks for 32 GiB. The runner runs with its address space
// held to 6 GiB (or, in the sanitizer build, the sanitizer's allocation limit held to 4 GiB), so
// the request fails on any machine: one runtime error, caught by the script, and the game goes on.
TEST_F(RunnerExceptions, AnAllocationThatCannotBeMetFailsOnceAsACatchableError)
{
    Game g;
    OneInstanceGame(g, [](VMAssembler& a) {
        int caught = a.Label(), done = a.Label();
        TryHook(a, caught, -1);
        Call(a, "array_create", {D(2147483647), D(2147483647)}).Pop(-7, "big");
        Print(a, "oom not raised");
        Do(a, "@@try_unhook@@");
        a.B(done);
        a.Bind(caught).Pop(-7, "e");
        Do(a, "@@try_unhook@@");
        Do(a, "@@finish_catch@@");
        Print(a, "oom caught {0}", {Result("variable_struct_get", {V(-7, "e"), S("message")})});
        a.Bind(done);
        // The game goes on: a small array afterwards is made as usual.
        Print(a, "oom after {0}", {Result("array_length", {Result("array_create", {D(3), D(1)})})});
    });
    const std::string path = dir + "/game.win";
    ASSERT_TRUE(WriteFileBytes(path, g.Build()));
    std::vector<std::string> env = {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy",
                                    "XDG_DATA_HOME=" + dir + "/xdg", "XDG_CONFIG_HOME=" + dir + "/config"};
#if defined(ZK_ADDRESS_SANITIZER)
    const char* asan = std::getenv("ASAN_OPTIONS");
    env.push_back(std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":allocator_may_return_null=1:max_allocation_size_mb=4096");
    ChildResult r = RunChild(runner, {"-game", path, "-headless"}, env, 60000);
#elif defined(ZK_THREAD_SANITIZER)
    // The thread sanitizer cannot start in a limited address space: its allocator refuses instead.
    const char* tsan = std::getenv("TSAN_OPTIONS");
    env.push_back(std::string("TSAN_OPTIONS=") + (tsan ? tsan : "") + ":allocator_may_return_null=1:max_allocation_size_mb=4096");
    ChildResult r = RunChild(runner, {"-game", path, "-headless"}, env, 60000);
#else
    ChildResult r = RunChild("/usr/bin/prlimit", {"--as=6442450944", runner, "-game", path, "-headless"}, env, 60000);
#endif
    ASSERT_FALSE(r.timedOut) << r.err.substr(0, 2000);
    EXPECT_EQ(r.exitCode, 0) << r.err.substr(0, 2000);
    const std::string failure = "Memory allocation failed: Attempting to allocate";
    EXPECT_NE(r.out.find("oom caught " + failure), std::string::npos) << r.out.substr(0, 2000);
    EXPECT_EQ(r.out.find("oom not raised"), std::string::npos);
    EXPECT_NE(r.out.find("oom after 3"), std::string::npos) << r.out.substr(0, 2000);
    // One failure, one report: the request is not retried.
    const std::string all = r.out + r.err;
    size_t reports = 0;
    for (size_t at = all.find(failure); at != std::string::npos; at = all.find(failure, at + 1)) ++reports;
    EXPECT_LE(reports, 3u) << all.substr(0, 2000);
}

}  // namespace

namespace {

// An error thrown by a Game End event after game_end() is reported as an uncaught error: the
// program ends with status 1 and the error's text, not by an abort.
TEST_F(RunnerExceptions, AnErrorInTheGameEndEventIsReportedAndEndsWithStatusOne)
{
    Game g;
    g.Object("obj_main", {{EV_CREATE, 0, [](VMAssembler& a) {
                               Print(a, "game created");
                               Do(a, "game_end");
                           }},
                          {EV_OTHER, 3, [](VMAssembler& a) {
                               Print(a, "game end ran");
                               Do(a, "@@throw@@", {S("thrown at game end")});
                           }}});
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "game ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.signal, 0) << run.all;
    EXPECT_EQ(run.child.exitCode, 1) << run.all;
    const std::vector<std::string> expected = {"game created", "game end ran"};
    EXPECT_EQ(run.lines, expected) << run.all;
    EXPECT_NE(run.all.find("thrown at game end"), std::string::npos) << run.all;
}

// A thrown number that no try block catches is named as the script language writes it: the
// shortest text that reads back as the number, "Infinity" for an infinite one, an int64 exactly.
TEST_F(RunnerExceptions, AnUncaughtThrownNumberIsNamedAsTheScriptWritesIt)
{
    // An int64 keeps every digit (a double would write 9007199254740992).
    const Push int64 = [](VMAssembler& a) { a.PushL(9007199254740993LL).Conv(VMT_LONG, VMT_VAR); };
    struct Case { Push value; const char* text; } cases[] = {
        {D(1.5), "1.5"}, {D(INFINITY), "Infinity"}, {D(0.1), "0.1"}, {int64, "9007199254740993"}};
    for (const Case& c : cases) {
        Game g;
        g.Object("obj_main", {{EV_CREATE, 0, [&c](VMAssembler& a) { Do(a, "@@throw@@", {c.value}); }}});
        datafile::RoomSpec r;
        r.instances = {{.objectIndex = 0, .id = 100001}};
        g.rooms = {r};
        RunResult run = RunGameEndingAtOnce(g, dir, "", {"-headless"});
        ASSERT_FALSE(run.child.timedOut) << run.all;
        EXPECT_EQ(run.child.exitCode, 1) << run.all;
        const std::string expected = std::string("Unable to find a handler for exception ") + c.text + "\n";
        EXPECT_NE(run.all.find(expected), std::string::npos) << c.text << "\n" << run.all;
    }
}

// A thrown struct that converts to no text (its toString gives a struct) still ends the game as
// an uncaught exception: without a text the throw would vanish and the game go on.
TEST_F(RunnerExceptions, AnUncaughtStructWithoutATextFormStillEndsTheGame)
{
    Game g;
    VMAssembler give("ksl_Script_give_struct");
    Call(give, "json_parse", {S("{}")}).Ret();
    g.Script("give_struct", give, 0);
    g.Object("obj_main", {{EV_CREATE, 0, [](VMAssembler& a) {
                               Set(a, -7, "s", Result("json_parse", {S("{\"a\":1}")}));
                               Do(a, "variable_struct_set", {V(-7, "s"), S("toString"), Result("method", {D(-1), D(100000)})});
                               Do(a, "@@throw@@", {V(-7, "s")});
                               Print(a, "after the throw");
                           }}});
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGameEndingAtOnce(g, dir, "after ", {"-headless"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 1) << run.all;
    EXPECT_TRUE(run.lines.empty()) << run.all;
    EXPECT_NE(run.all.find("Unable to find a handler for exception "), std::string::npos) << run.all;
}

}  // namespace

namespace {

// The exception's "script" names the innermost trace frame (a built-in the bytecode called), and
// the bytecode being run when the interpreter itself raises the error; "line" is 0 without debug
// information.
TEST_F(RunnerExceptions, CaughtErrorNamesTheBuiltinOrTheRunningCodeAsItsScript)
{
    struct Case {
        const char* name;
        std::function<void(VMAssembler&)> fail;
        const char* script;
    } cases[] = {
        {"interpreter", [](VMAssembler& a) { a.PushV(-1, "never_set").Popz(); }, "ksl_Object_obj_main_Create_0"},
        {"builtin", [](VMAssembler& a) { Call(a, "real", {S("not a number")}).Popz(); }, "real"},
    };
    for (const Case& c : cases) {
        Game g;
        g.Object("obj_main", {{EV_CREATE, 0, [&c](VMAssembler& a) {
                                   int caught = a.Label(), done = a.Label();
                                   TryHook(a, caught, -1);
                                   c.fail(a);
                                   Print(a, "err not raised");
                                   Do(a, "@@try_unhook@@");
                                   a.B(done);
                                   a.Bind(caught).Pop(-7, "e");
                                   Do(a, "@@try_unhook@@");
                                   Do(a, "@@finish_catch@@");
                                   Print(a, "err script {0} line {1}",
                                         {Result("variable_struct_get", {V(-7, "e"), S("script")}),
                                          Result("variable_struct_get", {V(-7, "e"), S("line")})});
                                   a.Bind(done);
                               }}});
        datafile::RoomSpec r;
        r.instances = {{.objectIndex = 0, .id = 100001}};
        g.rooms = {r};
        RunResult run = RunGame(g, dir, "err ", {"-headless"});
        ASSERT_FALSE(run.child.timedOut) << run.all;
        const std::vector<std::string> expected = {std::string("err script ") + c.script + " line 0"};
        EXPECT_EQ(run.lines, expected) << c.name << "\n" << run.all;
    }
}

// An uncaught error with the game's handler installed: the handler's result is the exit status,
// 0 and nothing included, and no report is shown.
TEST_F(RunnerExceptions, TheUnhandledExceptionHandlersResultIsTheExitStatus)
{
    struct Case {
        const char* name;
        bool returnsNothing;
        double value;
        int exitCode;
        bool raises;
    };
    // A handler that raises an error of its own ends the program with 1 (escaping the handler,
    // the error would leave the engine's entry point and abort the process).
    const Case cases[] = {{"returns 3", false, 3, 3, false}, {"returns 0", false, 0, 0, false},
                          {"returns nothing", true, 0, 0, false}, {"raises", false, 3, 1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Game g;
        g.header.major = 2;
        VMAssembler h("ksl_Script_on_error");
        Print(h, "handler ran");
        if (c.raises) Do(h, "@@throw@@", {S("again")});
        if (c.returnsNothing) h.Exit();
        else h.PushD(c.value).Conv(VMT_DOUBLE, VMT_VAR).Ret();
        g.Script("on_error", h, 1);
        OneInstanceGame(g, [](VMAssembler& a) {
            Do(a, "exception_unhandled_handler", {Result("method", {D(-1), D(100000)})});
            Do(a, "@@throw@@", {S("boom")});
        });
        // The process ends from the error path without the shutdown, so the leak checker of a
        // sanitizer build (whose report would replace the exit status) is off for it.
        const std::string path = dir + "/game.win";
        ASSERT_TRUE(WriteFileBytes(path, g.Build()));
        const char* asan = std::getenv("ASAN_OPTIONS");
        ChildResult child = RunChild(RunnerPath(), {"-game", path},
                                     {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", "XDG_DATA_HOME=" + dir + "/xdg",
                                      std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":detect_leaks=0"},
                                     60000);
        const std::string all = child.out + child.err;
        ASSERT_FALSE(child.timedOut) << all;
        EXPECT_EQ(child.signal, 0) << all;
        EXPECT_EQ(child.exitCode, c.exitCode) << all;
        EXPECT_NE(child.out.find("handler ran\n"), std::string::npos) << all;
        EXPECT_EQ(all.find("ERROR!!! :: "), std::string::npos) << all;
    }
}

}  // namespace

namespace {

// A caught exception struct lists its members in the order of its variable map, which the slot
// ids of the member names decide: the same error gives the same text in every run.
TEST_F(RunnerExceptions, ACaughtExceptionPrintsItsMembersInTheSameOrderInEveryRun)
{
    std::vector<std::string> seen;
    for (int run = 0; run < 4; ++run) {
        Game g;
        g.Object("obj_main", {{EV_CREATE, 0, [](VMAssembler& a) {
                                   for (int k = 0; k < 50; ++k) Call(a, "json_parse", {S("{\"message\":1,\"a\":2,\"b\":{\"c\":[1,{\"line\":2}]}}")}).Popz();
                                   Do(a, "gc_collect");
                                   int caught = a.Label(), done = a.Label();
                                   TryHook(a, caught, -1);
                                   Call(a, "real", {S("not a number")}).Popz();
                                   Do(a, "@@try_unhook@@");
                                   a.B(done);
                                   a.Bind(caught).Pop(-7, "e");
                                   Do(a, "@@try_unhook@@");
                                   Do(a, "@@finish_catch@@");
                                   Print(a, "order {0}", {Result("variable_struct_get_names", {V(-7, "e")})});
                                   Print(a, "order {0}", {Result("string", {V(-7, "e")})});
                                   a.Bind(done);
                                   Do(a, "game_end");
                               }}});
        datafile::RoomSpec r;
        r.instances = {{.objectIndex = 0, .id = 100001}};
        g.rooms = {r};
        RunResult result = RunGame(g, dir, "order ", {});
        ASSERT_FALSE(result.child.timedOut) << result.all;
        ASSERT_EQ(result.lines.size(), 2u) << result.all;
        std::string all;
        for (const std::string& line : result.lines) all += line + "\n";
        seen.push_back(all);
    }
    for (size_t i = 1; i < seen.size(); ++i) EXPECT_EQ(seen[i], seen[0]) << "run " << i;
}

}  // namespace
