// Callbacks of the array and struct walks as a game meets them: a callback that stores a new
// value into the very element (or member) it was handed still reads its argument intact.
#include <gtest/gtest.h>

#include "tests/support/RunnerGame.h"

using namespace rungame;

namespace {

class RunnerCallbacks : public RunnerTestBase {
protected:
    RunnerCallbacks() : RunnerTestBase("zk_runner_callbacks_") {}
};

// Replaces what global.target holds at key (array index or struct member name) by a long string,
// makes another string of the replaced one's size (so freed storage is taken again), then prints
// the argument it was handed and returns global.ret.
void Clobber(VMAssembler& a, const std::string& setter, const Push& key, const Push& handed)
{
    Do(a, setter, {G("target"), key, Result("string_repeat", {S("R"), D(40)})});
    Set(a, -7, "junk", Result("string_repeat", {S("Q"), D(5)}));
    Print(a, "cb {0}", {handed});
    a.PushV(-5, "ret").Ret();
}

TEST_F(RunnerCallbacks, ACallbackThatOverwritesItsElementStillReadsIt)
{
    Game g;
    {
        VMAssembler cb("ksl_Script_cb");  // (element, index)
        Clobber(cb, "array_set", V(-6, "argument1"), V(-6, "argument0"));
        g.Script("cb", cb, 2);
        VMAssembler cbr("ksl_Script_cbr");  // (accumulator, element, index)
        Clobber(cbr, "array_set", V(-6, "argument2"), V(-6, "argument1"));
        g.Script("cbr", cbr, 3);
        VMAssembler cbs("ksl_Script_cbs");  // (name, value)
        Clobber(cbs, "variable_struct_set", V(-6, "argument0"), V(-6, "argument1"));
        g.Script("cbs", cbs, 2);
    }
    // Each walk with the answer its callback gives, so that it walks both elements.
    struct Case {
        const char* builtin;
        double ret;
        int script;  // 100000 + script index
    };
    const Case cases[] = {
        {"array_foreach", 0, 100000}, {"array_map", 0, 100000},       {"array_map_ext", 0, 100000},
        {"array_filter", 1, 100000},  {"array_filter_ext", 0, 100000}, {"array_find_index", 0, 100000},
        {"array_any", 0, 100000},     {"array_all", 1, 100000},        {"array_copy_while", 1, 100000},
        {"array_reduce", 0, 100001},  {"struct_foreach", 0, 100002},
    };
    OneInstanceGame(g, [&](VMAssembler& a) {
        for (const Case& c : cases) {
            const std::string name = c.builtin;
            Print(a, "cb " + name);
            if (name == "struct_foreach") {
                Set(a, -5, "target", Result("json_parse", {S("{}")}));
                Do(a, "variable_struct_set", {G("target"), S("a"), Result("string_upper", {S("alpha")})});
            } else {
                Set(a, -5, "target", Result("array_create", {D(2), Result("string_upper", {S("alpha")})}));
                Do(a, "array_set", {G("target"), D(1), Result("string_upper", {S("bravo")})});
            }
            Set(a, -5, "ret", D(c.ret));
            if (name == "array_reduce") Do(a, name, {G("target"), D(c.script), D(0)});
            else Do(a, name, {G("target"), D(c.script)});
        }
    });
    RunResult run = RunGame(g, dir, "cb ", {"-headless"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        expected.push_back(std::string("cb ") + c.builtin);
        expected.push_back("cb ALPHA");
        if (std::string(c.builtin) != "struct_foreach") expected.push_back("cb BRAVO");
    }
    EXPECT_EQ(run.lines, expected) << run.all;
}

// The in-place walks write back only inside the array: a backward walk that starts past the
// last element keeps what it walked, but the write position it starts at (the length) holds
// no element, so that write is skipped and the array keeps its length.
TEST_F(RunnerCallbacks, InPlaceWalksFromPastTheEndKeepTheLength)
{
    Game g;
    VMAssembler keep("ksl_Script_keep");  // (element, index): always true
    keep.PushD(1).Conv(VMT_DOUBLE, VMT_VAR).Ret();
    g.Script("keep", keep, 2);
    OneInstanceGame(g, [](VMAssembler& a) {
        Set(a, -5, "f", Result("json_parse", {S("[1,2,3,4]")}));
        Print(a, "ip filter {0} {1}", {Result("array_filter_ext", {G("f"), D(100000), D(10), D(-2)}), G("f")});
        Set(a, -5, "g", Result("json_parse", {S("[1,2,3,4]")}));
        Print(a, "ip filter {0} {1}", {Result("array_filter_ext", {G("g"), D(100000), D(10), D(-3)}), G("g")});
        Set(a, -5, "u", Result("json_parse", {S("[3,3,1,3]")}));
        Print(a, "ip unique {0} {1}", {Result("array_unique_ext", {G("u"), D(10), D(-3)}), G("u")});
    });
    RunResult run = RunGame(g, dir, "ip ", {"-headless"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    const std::vector<std::string> expected = {
        "ip filter 1 [ 1,2,3,4 ]",
        "ip filter 2 [ 1,2,3,3 ]",
        "ip unique 2 [ 3,3,1,1 ]",
    };
    EXPECT_EQ(run.lines, expected) << run.all;
}

// time_source_create checks the units, the period and the callback before the argument array:
// with several faults the first of that order is the one reported.
TEST_F(RunnerCallbacks, TimeSourceCreateReportsTheFirstFaultInTheConfigurationsOrder)
{
    Game g;
    g.header.major = 2;
    VMAssembler cb("ksl_Script_cb");
    cb.PushD(0).Ret();
    g.Script("cb", cb);
    struct Case {
        const char* label;
        double period, units;
        Push callback;
    };
    const std::vector<Case> cases = {
        {"units", 1, 5, Result("method", {D(-1), D(100000)})},
        {"callback", 1, 0, D(-77)},
        {"arguments", 1, 0, Result("method", {D(-1), D(100000)})},
        {"period", 0, 1, Result("method", {D(-1), D(100000)})},
    };
    OneInstanceGame(g, [&cases](VMAssembler& a) {
        for (const Case& c : cases) {
            const std::string label = c.label;
            TryCatch(
                a,
                [&c](VMAssembler& b) {
                    Do(b, "time_source_create", {D(0), D(c.period), D(c.units), c.callback, S("notarray")});
                },
                [label](VMAssembler& b) { Print(b, "ts " + label + " not raised"); },
                [label](VMAssembler& b) { Print(b, "ts " + label + " caught {0}", {CaughtMessage()}); });
        }
    });
    RunResult run = RunGame(g, dir, "ts ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    const std::vector<std::string> expected = {
        "ts units caught Illegal time source unit type: 5",
        "ts callback caught Time source callback must be a method or function",
        "ts arguments caught Time source callback arguments must be an array",
        "ts period caught Time source callback arguments must be an array",
    };
    EXPECT_EQ(run.lines, expected) << run.all;
    // The period's warning comes before the argument array's error.
    const size_t warning = run.all.find("Warning: Frame-based time source period was too low");
    ASSERT_NE(warning, std::string::npos) << run.all;
    EXPECT_LT(warning, run.all.find("ts period caught")) << run.all;
}

// Arguments past those time_source_reconfigure (seven) and call_later (four) read are ignored:
// the source is still reconfigured, the call still made, and both fire.
TEST_F(RunnerCallbacks, TimeSourceCallsIgnoreArgumentsPastTheLastTheyRead)
{
    Game g;
    g.header.major = 2;
    VMAssembler later("ksl_Script_later");
    Print(later, "ts later fired");
    later.PushD(0).Conv(VMT_DOUBLE, VMT_VAR).Ret();
    g.Script("later", later);
    VMAssembler reconf("ksl_Script_reconf");
    Print(reconf, "ts reconfigured fired");
    Do(reconf, "game_end");
    reconf.PushD(0).Conv(VMT_DOUBLE, VMT_VAR).Ret();
    g.Script("reconf", reconf);
    VMAssembler unused("ksl_Script_unused");
    Print(unused, "ts first callback fired");
    unused.PushD(0).Conv(VMT_DOUBLE, VMT_VAR).Ret();
    g.Script("unused", unused);
    g.Object("obj_main", {{EV_CREATE, 0, [](VMAssembler& a) {
                               Set(a, -1, "later", Result("call_later", {D(1), D(1), Result("method", {D(-1), D(100000)}),
                                                                         D(0), D(7)}));
                               Set(a, -1, "ts", Result("time_source_create", {D(0), D(5), D(1),
                                                                              Result("method", {D(-1), D(100002)})}));
                               Do(a, "time_source_reconfigure", {V(-1, "ts"), D(3), D(1), Result("method", {D(-1), D(100001)}),
                                                                 Result("@@NewKSLArray@@", {}), D(1), D(1), D(9)});
                               Do(a, "time_source_start", {V(-1, "ts")});
                           }}});
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "ts ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    const std::vector<std::string> expected = {"ts later fired", "ts reconfigured fired"};
    EXPECT_EQ(run.lines, expected) << run.all;
}

}  // namespace
