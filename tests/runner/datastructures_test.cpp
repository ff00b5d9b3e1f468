// Data structures where a game meets them: a grid copied onto itself keeps its cells, and a grid
// copied onto another takes the source's size and cells.
#include <gtest/gtest.h>

#include "tests/support/RunnerGame.h"

using namespace rungame;

namespace {

class RunnerDataStructures : public RunnerTestBase {
protected:
    RunnerDataStructures() : RunnerTestBase("zk_runner_ds_") {}
};

TEST_F(RunnerDataStructures, AGridCopiedOntoItselfKeepsItsCells)
{
    Game g;
    OneInstanceGame(g, [&](VMAssembler& a) {
        Set(a, -1, "g", Result("ds_grid_create", {D(2), D(2)}));
        Do(a, "ds_grid_set", {V(-1, "g"), D(1), D(1), S("kept")});
        Do(a, "ds_grid_set", {V(-1, "g"), D(0), D(1), D(7)});
        Do(a, "ds_grid_copy", {V(-1, "g"), V(-1, "g")});
        Print(a, "dsg self {0} {1} {2}x{3}",
              {Result("ds_grid_get", {V(-1, "g"), D(1), D(1)}), Result("ds_grid_get", {V(-1, "g"), D(0), D(1)}),
               Result("ds_grid_width", {V(-1, "g")}), Result("ds_grid_height", {V(-1, "g")})});
        Set(a, -1, "h", Result("ds_grid_create", {D(5), D(1)}));
        Do(a, "ds_grid_copy", {V(-1, "h"), V(-1, "g")});
        Print(a, "dsg other {0} {1} {2}x{3}",
              {Result("ds_grid_get", {V(-1, "h"), D(1), D(1)}), Result("ds_grid_get", {V(-1, "h"), D(0), D(1)}),
               Result("ds_grid_width", {V(-1, "h")}), Result("ds_grid_height", {V(-1, "h")})});
    });
    RunResult run = RunGame(g, dir, "dsg ", {"-headless"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"dsg self kept 7 2x2", "dsg other kept 7 2x2"})) << run.all;
}

}  // namespace
