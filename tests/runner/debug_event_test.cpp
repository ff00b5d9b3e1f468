// debug_event in a running game: the interpreter's switches (bad references tolerated or
// reported, the instruction trace) and the resource counts of sprites, fonts, surfaces and paths.
#include <gtest/gtest.h>

#include <sstream>

#include "tests/support/RunnerGame.h"

using namespace rungame;

namespace {

class RunnerDebugEvent : public RunnerTestBase {
protected:
    RunnerDebugEvent() : RunnerTestBase("zk_runner_debug_event_") {}
};

// "@@try_hook@@"(catch offset, no finally).
void TryHook(VMAssembler& a, int catchLabel)
{
    a.PushI(-1).Conv(VMT_INT, VMT_VAR);
    a.PushOffset(catchLabel).Conv(VMT_INT, VMT_VAR);
    a.Call("@@try_hook@@", 2).Popz();
}

// try { got = undefined.x; print "<tag> read {got}" } catch { print "<tag> raised" }
void ReadThroughUndefined(VMAssembler& a, const std::string& tag)
{
    int caught = a.Label(), done = a.Label();
    TryHook(a, caught);
    a.PushV(-6, "undefined").PushV(-9, "x").Pop(-1, "got");
    Print(a, tag + " read {0}", {V(-1, "got")});
    Do(a, "@@try_unhook@@");
    a.B(done);
    a.Bind(caught).Pop(-7, "e");
    Do(a, "@@try_unhook@@");
    Do(a, "@@finish_catch@@");
    Print(a, tag + " raised");
    a.Bind(done);
}

TEST_F(RunnerDebugEvent, BadReferencesAreToleratedOnlyBetweenIgnoreAndCrash)
{
    Game g;
    OneInstanceGame(g, [](VMAssembler& a) {
        ReadThroughUndefined(a, "badref default");
        Do(a, "debug_event", {S("VMBadRefsIgnore")});
        ReadThroughUndefined(a, "badref ignored");
        Do(a, "debug_event", {S("VMBadRefsCrash")});
        ReadThroughUndefined(a, "badref crash");
    });
    RunResult run = RunGame(g, dir, "badref ", {"-headless"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    const std::vector<std::string> expected = {"badref default raised", "badref ignored read undefined",
                                               "badref crash raised"};
    EXPECT_EQ(run.lines, expected) << run.all;
}

TEST_F(RunnerDebugEvent, TheTraceNamesEachScriptRunWhileItIsOn)
{
    // Three calls, the second with the trace on: from three call sites, and from one site in a
    // loop, whose first call lets it enter the script directly from then on.
    struct Case {
        const char* name;
        void (*calls)(VMAssembler&);
    };
    const Case cases[] = {
        {"three sites", [](VMAssembler& a) {
             Call(a, "scr_traced").Popz();
             Do(a, "debug_event", {S("VMTraceOn")});
             Call(a, "scr_traced").Popz();
             Do(a, "debug_event", {S("VMTraceOff")});
             Call(a, "scr_traced").Popz();
         }},
        {"one site", [](VMAssembler& a) {
             // k = 0; while (k < 3) { if (k == 1) trace on; if (k == 2) trace off; scr_traced(); k++ }
             int top = a.Label(), end = a.Label(), notOne = a.Label(), notTwo = a.Label();
             a.PushD(0).Pop(-7, "k", VMT_DOUBLE);
             a.Bind(top).PushV(-7, "k").PushD(3).Set(1, VMT_DOUBLE, VMT_VAR).Bf(end);
             a.PushV(-7, "k").PushD(1).Set(3, VMT_DOUBLE, VMT_VAR).Bf(notOne);
             Do(a, "debug_event", {S("VMTraceOn")});
             a.Bind(notOne).PushV(-7, "k").PushD(2).Set(3, VMT_DOUBLE, VMT_VAR).Bf(notTwo);
             Do(a, "debug_event", {S("VMTraceOff")});
             a.Bind(notTwo);
             Call(a, "scr_traced").Popz();
             a.PushV(-7, "k").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-7, "k").B(top);
             a.Bind(end);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Game g;
        VMAssembler body("ksl_Script_scr_traced");
        body.PushD(1).Conv(VMT_DOUBLE, VMT_VAR).Ret();
        g.Script("scr_traced", body);
        OneInstanceGame(g, [&c](VMAssembler& a) {
            c.calls(a);
            Print(a, "trace done");
        });
        RunResult run = RunGame(g, dir, "trace ", {"-headless"});
        ASSERT_FALSE(run.child.timedOut) << run.all;
        EXPECT_EQ(run.lines, std::vector<std::string>{"trace done"}) << run.all;
        // One trace line ("script call = ..." or "script = ...") for the one call made while it was on.
        size_t traced = 0;
        std::istringstream lines(run.all);
        for (std::string line; std::getline(lines, line);)
            traced += line.rfind("script", 0) == 0 && line.find("scr_traced") != std::string::npos;
        EXPECT_EQ(traced, 1u) << run.all;
    }
}

// Surfaces and paths are counted while they live: a freed surface or a deleted path (whose
// slot stays in the table) no longer counts.
TEST_F(RunnerDebugEvent, ResourceCountsCountSpritesFontsAndTheLiveSurfacesAndPaths)
{
    Game g;
    OneInstanceGame(g, [](VMAssembler& a) {
        auto counts = [&](const char* tag) {
            Set(a, -1, "counts", Result("debug_event", {S("ResourceCounts"), D(1)}));
            for (const char* key : {"spriteCount", "fontCount", "surfaceCount", "pathCount"})
                Print(a, std::string("counts ") + tag + " " + key + "={0}",
                      {Result("variable_struct_get", {V(-1, "counts"), S(key)})});
        };
        counts("before");
        Set(a, -1, "s1", Result("surface_create", {D(16), D(16)}));
        Set(a, -1, "s2", Result("surface_create", {D(8), D(8)}));
        Set(a, -1, "p1", Result("path_add", {}));
        Set(a, -1, "p2", Result("path_add", {}));
        counts("two");
        Do(a, "surface_free", {V(-1, "s1")});
        Do(a, "path_delete", {V(-1, "p1")});
        counts("one");
        // Printed unless quiet.
        Do(a, "debug_event", {S("ResourceCounts")});
    });
    RunResult run = RunGame(g, dir, "counts ", {"-headless"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    ASSERT_EQ(run.lines.size(), 12u) << run.all;
    EXPECT_EQ(run.lines[0], "counts before spriteCount=0");
    EXPECT_EQ(run.lines[1], "counts before fontCount=0");
    auto number = [](const std::string& line) { return std::stoi(line.substr(line.find('=') + 1)); };
    const int base = number(run.lines[2]);
    EXPECT_EQ(number(run.lines[6]), base + 2) << run.all;
    EXPECT_EQ(number(run.lines[10]), base + 1) << run.all;
    EXPECT_EQ(run.lines[3], "counts before pathCount=0");
    EXPECT_EQ(run.lines[7], "counts two pathCount=2");
    EXPECT_EQ(run.lines[11], "counts one pathCount=1");
    for (const char* line : {"Resource Counts", "Surfaces: ", "Sprites: 0", "Fonts: 0", "Rooms: 1", "Paths: 1"})
        EXPECT_NE(run.all.find(line), std::string::npos) << line << "\n" << run.all;
}

}  // namespace
