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

}  // namespace
