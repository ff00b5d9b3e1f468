// Values as a game meets them: a copy within one array moves its elements as they were, and the
// 64-bit integer reading of a real past either end gives that end.
#include <gtest/gtest.h>

#include "tests/support/RunnerGame.h"

using namespace rungame;

namespace {

class RunnerValues : public RunnerTestBase {
protected:
    RunnerValues() : RunnerTestBase("zk_runner_values_") {}
};

TEST_F(RunnerValues, ACopyWithinOneArrayMovesTheRangeAsItWas)
{
    Game g;
    OneInstanceGame(g, [&](VMAssembler& a) {
        // Down by one over an overlapping range, then up by two (which grows the array).
        Set(a, -5, "down", Result("string_split", {S("a,b,c,d,e"), S(",")}));
        Do(a, "array_copy", {G("down"), D(0), G("down"), D(1), D(4)});
        Print(a, "ae {0}", {G("down")});
        Set(a, -5, "up", Result("string_split", {S("a,b,c"), S(",")}));
        Do(a, "array_copy", {G("up"), D(2), G("up"), D(0), D(3)});
        Print(a, "ae {0}", {G("up")});
        // A backward source walk onto itself reverses the range.
        Set(a, -5, "rev", Result("string_split", {S("a,b,c"), S(",")}));
        Do(a, "array_copy", {G("rev"), D(0), G("rev"), D(2), D(-3)});
        Print(a, "ae {0}", {G("rev")});
    });
    RunResult run = RunGame(g, dir, "ae ", {"-headless"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    const std::vector<std::string> expected = {
        "ae [ \"b\",\"c\",\"d\",\"e\",\"e\" ]",
        "ae [ \"a\",\"b\",\"a\",\"b\",\"c\" ]",
        "ae [ \"c\",\"b\",\"a\" ]",
    };
    EXPECT_EQ(run.lines, expected) << run.all;
}

TEST_F(RunnerValues, AnInt64OfARealPastEitherEndGivesThatEnd)
{
    Game g;
    OneInstanceGame(g, [&](VMAssembler& a) {
        Print(a, "iv {0}", {Result("int64", {D(1e300)})});
        Print(a, "iv {0}", {Result("int64", {D(-1e300)})});
        Print(a, "iv {0}", {Result("int64", {D(-2.7)})});
    });
    RunResult run = RunGame(g, dir, "iv ", {"-headless"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    const std::vector<std::string> expected = {"iv 9223372036854775807", "iv -9223372036854775808", "iv -2"};
    EXPECT_EQ(run.lines, expected) << run.all;
}

}  // namespace
