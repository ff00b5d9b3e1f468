// Data structures where a game meets them: a grid copied onto itself keeps its cells, a grid
// copied onto another takes the source's size and cells, and a large map keeps its 256 buckets
// (and so its iteration order).
#include <gtest/gtest.h>

#include <cstring>

#include "Platform/CRC32.h"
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

// 3000 real keys in a map of 256 buckets: iteration runs bucket by bucket (bucket = the key's
// CRC-32 & 255), in insertion order within one, however many keys each bucket holds.
TEST_F(RunnerDataStructures, ALargeMapIteratesInTheOrderOfItsOwnBuckets)
{
    constexpr int kKeys = 3000;
    Game g;
    OneInstanceGame(g, [&](VMAssembler& a) {
        Set(a, -1, "m", Result("ds_map_create", {}));
        Set(a, -1, "i", D(0));
        const int more = a.Label();
        a.Bind(more);
        Do(a, "ds_map_add", {V(-1, "m"), V(-1, "i"), V(-1, "i")});
        a.PushV(-1, "i").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-1, "i");
        a.PushV(-1, "i").PushD(kKeys).Set(1, VMT_DOUBLE, VMT_VAR).Bt(more);
        Set(a, -1, "k", Result("ds_map_find_first", {V(-1, "m")}));
        Print(a, "dsm first {0} second {1} last {2} size {3}",
              {V(-1, "k"), Result("ds_map_find_next", {V(-1, "m"), V(-1, "k")}),
               Result("ds_map_find_last", {V(-1, "m")}), Result("ds_map_size", {V(-1, "m")})});
    });
    RunResult run = RunGame(g, dir, "dsm ", {"-headless"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    // The order of the 256 buckets, each in insertion order.
    std::vector<std::vector<int>> buckets(256);
    for (int k = 0; k < kKeys; ++k) {
        const double d = k;
        uint8_t bytes[8];
        std::memcpy(bytes, &d, 8);
        buckets[CRC32_Compute(bytes, 8) & 255].push_back(k);
    }
    std::vector<int> order;
    for (const auto& b : buckets) order.insert(order.end(), b.begin(), b.end());
    const std::string expected = "dsm first " + std::to_string(order[0]) + " second " + std::to_string(order[1]) +
                                 " last " + std::to_string(order.back()) + " size " + std::to_string(kKeys);
    EXPECT_EQ(run.lines, std::vector<std::string>{expected}) << run.all;
}

}  // namespace
