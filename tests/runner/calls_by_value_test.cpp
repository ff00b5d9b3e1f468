// Calls of function values as the engine makes them (array walks, callbacks): a function value
// whose "length" asks for more arguments than the call gives runs with the missing ones
// undefined, however large that length is (more than an interpreter stack block holds, too).
#include <gtest/gtest.h>

#include "tests/support/RunnerGame.h"

using namespace rungame;

namespace {

class RunnerCallsByValue : public RunnerTestBase {
protected:
    RunnerCallsByValue() : RunnerTestBase("zk_runner_calls_by_value_") {}
};

TEST_F(RunnerCallsByValue, AFunctionsLengthPadsTheArgumentsOfACallByValue)
{
    Game g;
    VMAssembler probe("ksl_Script_probe");
    Print(probe, "len count={0} first={1}", {V(-6, "argument_count"), V(-6, "argument0")});
    g.Script("probe", probe, 2);
    OneInstanceGame(g, [](VMAssembler& a) {
        for (double length : {0.0, 5.0, 3000.0, 70000.0}) {
            Set(a, -7, "f", Result("method", {D(-1), D(100000)}));
            Do(a, "variable_struct_set", {V(-7, "f"), S("length"), D(length)});
            Print(a, "len set {0}", {Result("variable_struct_get", {V(-7, "f"), S("length")})});
            Do(a, "array_foreach", {Result("array_create", {D(1), D(7)}), V(-7, "f")});
        }
        Do(a, "game_end");
    });
    RunResult run = RunGame(g, dir, "len ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    const std::vector<std::string> expected = {"len set 0",     "len count=2 first=7", "len set 5",
                                               "len count=5 first=7", "len set 3000", "len count=3000 first=7", "len set 70000", "len count=70000 first=7"};
    EXPECT_EQ(run.lines, expected) << run.all;
}

// The interpreter's call by value (call.v) pads a script function's arguments up to its "length"
// whatever that length is, and gives the callee a new self without touching other: inside a
// with over a struct, a function called with another struct as self still sees the with's
// other (the instance).
TEST_F(RunnerCallsByValue, TheInterpretersCallByValuePadsToTheLengthAndKeepsOther)
{
    Game g;
    VMAssembler probe("ksl_Script_probe");
    Print(probe, "callv count={0} first={1} self={2} other={3}",
          {V(-6, "argument_count"), V(-6, "argument0"), V(-1, "tag"), V(-2, "tag")});
    g.Script("probe", probe, 1);
    OneInstanceGame(g, [](VMAssembler& a) {
        Set(a, -1, "tag", S("inst"));
        Set(a, -7, "outer", Result("json_parse", {S("{\"tag\":\"outer\"}")}));
        Set(a, -7, "callee", Result("json_parse", {S("{\"tag\":\"callee\"}")}));
        for (double length : {0.0, 70000.0}) {
            Set(a, -7, "f", Result("method", {V(-6, "undefined"), D(100000)}));
            Do(a, "variable_struct_set", {V(-7, "f"), S("length"), D(length)});
            // with (outer) f.call-by-value(self = callee, 7)
            int body = a.Label(), done = a.Label();
            a.PushV(-7, "outer").PushEnv(done, true);
            a.Bind(body);
            a.PushD(7).Conv(VMT_DOUBLE, VMT_VAR);
            a.PushV(-7, "callee").PushV(-7, "f").CallV(1).Popz();
            a.Bind(done).PopEnv(body);
        }
        Do(a, "game_end");
    });
    RunResult run = RunGame(g, dir, "callv ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    const std::vector<std::string> expected = {"callv count=1 first=7 self=callee other=inst",
                                               "callv count=70000 first=7 self=callee other=inst"};
    EXPECT_EQ(run.lines, expected) << run.all;
}

}  // namespace
