// Values nested far deeper than any stack allows, where a game meets them: arrays in arrays,
// structs in structs, the two mixed and ds_maps in ds_maps, 200,000 levels deep, are printed,
// cloned, written as JSON and saved without the runner running out of stack. The JSON writer
// goes on far past the depth its reader takes (such a text does not read back) and stops only
// where the stack would run out; the save writer stops at the depth its reader takes, so every
// save written loads; a saved array that holds itself is written once.
#include <gtest/gtest.h>

#include <cstdlib>

#include "Platform/Sanitizers.h"
#include "tests/support/RunnerGame.h"

using namespace rungame;

namespace {

class RunnerDeepValues : public RunnerTestBase {
protected:
    RunnerDeepValues() : RunnerTestBase("zk_runner_deep_") {}
};

constexpr int kLevels = 200000;

// self.first = a chain kLevels containers deep with the real 0 at its bottom: each array holds
// the level below as its one element, each struct as its member n, each ds_map under "next".
void BuildChain(VMAssembler& a, const std::string& shape)
{
    Set(a, -1, "first", shape == "map" ? Result("ds_map_create", {}) : D(0));
    Set(a, -1, "i", D(shape == "map" ? 1 : 0));  // the chain's count of containers so far
    const int more = a.Label();
    a.Bind(more);
    auto wrapArray = [&] { Set(a, -1, "first", Result("array_create", {D(1), V(-1, "first")})); };
    auto wrapStruct = [&] {
        Set(a, -1, "s", Result("json_parse", {S("{}")}));
        Do(a, "variable_struct_set", {V(-1, "s"), S("n"), V(-1, "first")});
        Set(a, -1, "first", V(-1, "s"));
    };
    if (shape == "array") {
        wrapArray();
    } else if (shape == "struct") {
        wrapStruct();
    } else if (shape == "mixed") {  // two levels a round: a struct, then an array holding it
        wrapStruct();
        wrapArray();
        a.PushV(-1, "i").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-1, "i");
    } else {
        Set(a, -1, "s", Result("ds_map_create", {}));
        Do(a, "ds_map_add_map", {V(-1, "s"), S("next"), V(-1, "first")});
        Set(a, -1, "first", V(-1, "s"));
    }
    a.PushV(-1, "i").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-1, "i");
    a.PushV(-1, "i").PushD(kLevels).Set(1, VMT_DOUBLE, VMT_VAR).Bt(more);
}

TEST_F(RunnerDeepValues, AChainOfAnyDepthIsPrintedClonedWrittenAsJsonAndSaved)
{
    const std::string L = std::to_string(kLevels);
    struct Row {
        std::string shape;
        std::vector<std::string> expected;  // after "deep <shape> "
    } rows[] = {
        // "[ " and " ]" a level around the 0.
        {"array",
         {"text " + std::to_string(4 * kLevels + 1), "clone " + std::to_string(4 * kLevels + 1) + " own 1", "json",
          "saved"}},
        // "{ n : " and " }" a level.
        {"struct",
         {"text " + std::to_string(8 * kLevels + 1), "clone " + std::to_string(8 * kLevels + 1) + " own 1", "json",
          "saved"}},
        // an array and a struct a round.
        {"mixed",
         {"text " + std::to_string(6 * kLevels + 1), "clone " + std::to_string(6 * kLevels + 1) + " own 1", "json",
          "saved"}},
        {"map", {"json"}},
    };
    // The JSON text holds far more levels than the reader's 128 (each level at least two bytes),
    // and json_decode of it makes no map.
#if defined(ZK_ADDRESS_SANITIZER)
    const size_t kJsonAtLeast = 2 * 1000;  // the address sanitizer's frames are larger: fewer levels fit
#else
    const size_t kJsonAtLeast = 2 * 2000;
#endif
    for (const Row& r : rows) {
        SCOPED_TRACE(r.shape);
        const std::string p = "deep " + r.shape + " ";
        const bool map = r.shape == "map";
        Game g;
        OneInstanceGame(g, [&](VMAssembler& a) {
            BuildChain(a, r.shape);
            if (map) {
                Set(a, -1, "t", Result("json_encode", {V(-1, "first")}));
                Print(a, p + "json {0} reads back {1}",
                      {Result("string_length", {V(-1, "t")}), Result("json_decode", {V(-1, "t")})});
                return;
            }
            const std::string kindTest = r.shape == "struct" ? "is_struct" : "is_array";
            Print(a, p + "text {0}", {Result("string_length", {Result("string", {V(-1, "first")})})});
            Set(a, -1, "c", Result("variable_clone", {V(-1, "first"), D(1e9)}));
            // A copy, not the source: changing the copy's top leaves the source's alone.
            if (r.shape == "struct") Do(a, "variable_struct_set", {V(-1, "c"), S("n"), D(5)});
            else Do(a, "array_set", {V(-1, "c"), D(0), D(5)});
            Print(a, p + "clone {0} own {1}",
                  {Result("string_length", {Result("string", {V(-1, "first")})}), Result(kindTest, {V(-1, "first")})});
            Set(a, -1, "t", Result("json_stringify", {V(-1, "first")}));
            Print(a, p + "json {0} reads back -1", {Result("string_length", {V(-1, "t")})});
            Do(a, "game_save", {S("deep.sav")});
            Print(a, p + "saved");
        });
        RunResult run = RunGame(g, dir, p, {"-headless"}, 120000);
        ASSERT_FALSE(run.child.timedOut) << run.all.substr(0, 2000);
        EXPECT_EQ(run.child.exitCode, 0) << run.all.substr(run.all.size() > 2000 ? run.all.size() - 2000 : 0);
        std::vector<std::string> expected, lines = run.lines;
        for (const std::string& e : r.expected) expected.push_back(p + e);
        for (std::string& line : lines) {
            const std::string json = p + "json ";
            if (line.rfind(json, 0) != 0) continue;
            const size_t length = std::strtoul(line.c_str() + json.size(), nullptr, 10);
            EXPECT_GE(length, kJsonAtLeast) << line;
            EXPECT_NE(line.find(" reads back -1"), std::string::npos) << line;
            line = p + "json";
        }
        EXPECT_EQ(lines, expected) << run.all.substr(run.all.size() > 2000 ? run.all.size() - 2000 : 0);
    }
}

// An array that holds itself goes into a save as an array holding an empty array, with a line,
// instead of without end; the save then loads.
TEST_F(RunnerDeepValues, ASavedArrayThatHoldsItselfIsWrittenOnce)
{
    Game g;
    OneInstanceGame(g, [&](VMAssembler& a) {
        Set(a, -1, "a", Result("array_create", {D(1), D(7)}));
        Do(a, "array_push", {V(-1, "a"), V(-1, "a")});
        Do(a, "game_save", {S("self.sav")});
        Print(a, "deep self saved {0}", {Result("file_exists", {S("self.sav")})});
    });
    RunResult run = RunGame(g, dir, "deep ", {"-headless"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all.substr(run.all.size() > 2000 ? run.all.size() - 2000 : 0);
    EXPECT_EQ(run.lines, std::vector<std::string>{"deep self saved 1"}) << run.all;
    EXPECT_NE(run.all.find("an array that holds itself or is nested deeper than the stack holds is written as an empty array"),
              std::string::npos)
        << run.all;
}

}  // namespace
