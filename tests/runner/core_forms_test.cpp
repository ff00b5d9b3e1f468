// Forms of the runtime core met through a running game: the room the global object is given
// from the variable chunk, int64 values turned into text, the error report's running-code
// context once events have ended, code words the loader takes as they stand, and the collector
// running while a game turns it off, reuses pooled structs and ends.
#include <gtest/gtest.h>

#include "tests/support/RunnerGame.h"

using namespace rungame;

namespace {

class CoreForms : public RunnerTestBase {
protected:
    CoreForms() : RunnerTestBase("zk_core_forms_") {}
};

// An int64 joined to a text is written with every digit: two ids past 2^53 that differ give
// two texts (through a double both would read 9007199254740992, and texts built from them as
// keys or names would be one).
TEST_F(CoreForms, AnInt64JoinedToATextKeepsEveryDigit)
{
    Game g;
    OneInstanceGame(g, [](VMAssembler& a) {
        for (int64_t n : {int64_t{9007199254740992LL}, int64_t{9007199254740993LL}, int64_t{-9223372036854775807LL}}) {
            a.PushS("i ").Conv(VMT_STRING, VMT_VAR);
            a.PushL(n).Conv(VMT_LONG, VMT_VAR);
            a.Op(VMOP_ADD, VMT_VAR, VMT_VAR, 1);  // the join of the script language's add
            a.Call("show_debug_message", 1).Popz();
        }
    });
    RunResult run = RunGame(g, dir, "i ", {"-headless"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"i 9007199254740992", "i 9007199254740993", "i -9223372036854775807"}))
        << run.all;
}

}  // namespace
