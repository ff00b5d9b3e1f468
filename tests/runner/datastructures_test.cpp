// Data structures where a game meets them: a grid copied onto itself keeps its cells, a grid
// copied onto another takes the source's size and cells, a large map keeps its 256 buckets (and so
// its iteration order), a list read from a text holds only the text's values, a text that ends
// before the values it announces reads zeros for them, whatever the kind, and an array that holds itself or
// lies too deep is written so that the text ends and reads back; a chain of nested structures of
// any length is cleared, destroyed and freed at game end without running out of stack.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "Platform/CRC32.h"
#include "Platform/Sanitizers.h"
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

// A copy onto itself of each kind of structure keeps its values: releasing the destination's
// slots before copying the source's would leave nothing to copy.
TEST_F(RunnerDataStructures, EveryKindCopiedOntoItselfKeepsItsValues)
{
    struct Row {
        const char* kind;
        const char* fill;  // the built-in that stores "a", then 2
        std::vector<Push> show;
    } rows[] = {
        {"list", "ds_list_add", {Result("ds_list_find_value", {V(-1, "s"), D(0)}), Result("ds_list_find_value", {V(-1, "s"), D(1)})}},
        {"stack", "ds_stack_push", {Result("ds_stack_pop", {V(-1, "s")}), Result("ds_stack_pop", {V(-1, "s")})}},
        {"queue", "ds_queue_enqueue", {Result("ds_queue_dequeue", {V(-1, "s")}), Result("ds_queue_dequeue", {V(-1, "s")})}},
        {"priority", "ds_priority_add", {Result("ds_priority_find_max", {V(-1, "s")}), Result("ds_priority_find_min", {V(-1, "s")})}},
    };
    Game g;
    OneInstanceGame(g, [&](VMAssembler& a) {
        for (const Row& r : rows) {
            const std::string kind = r.kind;
            Set(a, -1, "s", Result("ds_" + kind + "_create", {}));
            if (kind == "priority") {
                Do(a, r.fill, {V(-1, "s"), S("a"), D(5)});
                Do(a, r.fill, {V(-1, "s"), D(2), D(1)});
            } else {
                Do(a, r.fill, {V(-1, "s"), S("a"), D(2)});
            }
            Do(a, "ds_" + kind + "_copy", {V(-1, "s"), V(-1, "s")});
            Set(a, -1, "count", Result("ds_" + kind + "_size", {V(-1, "s")}));
            Set(a, -1, "first", r.show[0]);  // one at a time: a pop or dequeue changes what follows
            Set(a, -1, "second", r.show[1]);
            Print(a, "dsc " + kind + " {0} {1} {2}", {V(-1, "count"), V(-1, "first"), V(-1, "second")});
        }
    });
    RunResult run = RunGame(g, dir, "dsc ", {"-headless"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"dsc list 2 a 2", "dsc stack 2 2 a", "dsc queue 2 a 2",
                                                   "dsc priority 2 a 2"}))
        << run.all;
}

// Sizes the memory cannot give (the runner held to 2 GiB) raise the memory manager's allocation
// failure, which a script can catch, and leave the structure as it was; a list position past
// what an int32 count reaches is refused the same way before any allocation.
TEST_F(RunnerDataStructures, ASizeTheMemoryCannotGiveRaisesTheAllocationFailure)
{
    struct Row {
        const char* tag;
        std::function<void(VMAssembler&)> body;
        std::string bytes;  // the size the failure names
        Push after;         // what the structure holds afterwards
    } rows[] = {
        {"listset", [](VMAssembler& b) { Do(b, "ds_list_set", {V(-1, "l"), D(200000000), D(1)}); },
         std::to_string(16LL * (200000000 + 1 + 16)), Result("ds_list_size", {V(-1, "l")})},
        {"listint32", [](VMAssembler& b) { Do(b, "ds_list_set_pre", {V(-1, "l"), D(2147483647), D(1)}); },
         std::to_string(16LL * (2147483648LL + 16)), Result("ds_list_size", {V(-1, "l")})},
        {"gridcreate", [](VMAssembler& b) { Set(b, -1, "h", Result("ds_grid_create", {D(20000), D(10000)})); },
         std::to_string(16LL * 20000 * 10000), Result("ds_grid_width", {V(-1, "g")})},
        {"gridresize", [](VMAssembler& b) { Do(b, "ds_grid_resize", {V(-1, "g"), D(65536), D(65536)}); },
         std::to_string(16LL * 65536 * 65536), Result("ds_grid_get", {V(-1, "g"), D(1), D(0)})},
        {"map", [](VMAssembler& b) { Set(b, -1, "h", Result("ds_map_create", {D(1 << 28)})); },
         std::to_string(16LL << 28), Result("ds_map_size", {V(-1, "m")})},
        {"maxmap", [](VMAssembler& b) { Set(b, -1, "h", Result("ds_map_create", {D(2147483647)})); },
         std::to_string(16LL * 2147483647), Result("ds_map_size", {V(-1, "m")})},
    };
    Game g;
    OneInstanceGame(g, [&](VMAssembler& a) {
        Set(a, -1, "l", Result("ds_list_create", {}));
        Set(a, -1, "g", Result("ds_grid_create", {D(3), D(2)}));
        Do(a, "ds_grid_set", {V(-1, "g"), D(1), D(0), S("kept")});
        Set(a, -1, "m", Result("ds_map_create", {}));
        for (const Row& r : rows) {
            const std::string tag = r.tag;
            TryCatch(
                a, r.body, [tag](VMAssembler& b) { Print(b, "dsf " + tag + " not raised"); },
                [tag](VMAssembler& b) { Print(b, "dsf " + tag + " caught {0}", {CaughtMessage()}); });
            Print(a, "dsf " + tag + " after {0}", {r.after});
        }
    });
    RunResult run = RunGameMemoryLimited(g, dir, "dsf ", 2048, {"-headless"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    std::vector<std::string> expected;
    for (const Row& r : rows) {
        expected.push_back("dsf " + std::string(r.tag) + " caught Memory allocation failed: Attempting to allocate " +
                           r.bytes + " bytes");
        const std::string tag = r.tag;
        expected.push_back("dsf " + tag + " after " + (tag == "gridcreate" ? "3" : tag == "gridresize" ? "kept" : "0"));
    }
    EXPECT_EQ(run.lines, expected) << run.all;
}

// In release mode ds_grid_get and ds_grid_set report nothing, and still neither read nor write
// outside the grid table or the cells: a bad index or a cell outside is left alone.
TEST_F(RunnerDataStructures, ReleaseModeGridAccessLeavesCellsOutsideAlone)
{
    Game g;
    OneInstanceGame(g, [&](VMAssembler& a) {
        Set(a, -1, "g", Result("ds_grid_create", {D(2), D(2)}));
        Do(a, "ksl_release_mode", {D(1)});
        Do(a, "ds_grid_set", {V(-1, "g"), D(1), D(1), S("in")});
        Do(a, "ds_grid_set", {V(-1, "g"), D(2), D(0), S("right")});
        Do(a, "ds_grid_set", {V(-1, "g"), D(-1), D(1), S("left")});
        Do(a, "ds_grid_set", {V(-1, "g"), D(0), D(1000000), S("far")});
        Do(a, "ds_grid_set", {D(77), D(0), D(0), S("nogrid")});
        Print(a, "dsu {0} {1} {2} {3} {4}",
              {Result("ds_grid_get", {V(-1, "g"), D(1), D(1)}), Result("typeof", {Result("ds_grid_get", {V(-1, "g"), D(2), D(0)})}),
               Result("typeof", {Result("ds_grid_get", {V(-1, "g"), D(0), D(-5)})}),
               Result("typeof", {Result("ds_grid_get", {D(77), D(0), D(0)})}), Result("ds_grid_get", {V(-1, "g"), D(0), D(1)})});
    });
    RunResult run = RunGame(g, dir, "dsu ", {"-headless"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    EXPECT_EQ(run.lines, std::vector<std::string>{"dsu in undefined undefined undefined 0"}) << run.all;
    EXPECT_EQ(run.all.find("index out of bounds"), std::string::npos) << run.all;
    EXPECT_EQ(run.all.find("Data structure with index does not exist."), std::string::npos) << run.all;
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

// 6000 real keys in a map of 256 buckets, every third one deleted and set again: a find sees
// each key the map holds and none it lost, and the keys set again come last in their buckets.
TEST_F(RunnerDataStructures, ALargeMapFindsWhatItHoldsAfterDeletesAndKeepsItsBucketOrder)
{
    constexpr int kKeys = 6000;
    Game g;
    auto loop = [](VMAssembler& a, double from, double step, double to, const std::function<void(VMAssembler&)>& body) {
        Set(a, -1, "i", D(from));
        const int more = a.Label();
        a.Bind(more);
        body(a);
        a.PushV(-1, "i").PushD(step).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-1, "i");
        a.PushV(-1, "i").PushD(to).Set(1, VMT_DOUBLE, VMT_VAR).Bt(more);
    };
    auto count = [](VMAssembler& a, const char* into, const Push& what) {
        a.PushV(-1, into);
        what(a);
        a.Op(VMOP_ADD, VMT_VAR, VMT_VAR).Pop(-1, into);
    };
    OneInstanceGame(g, [&](VMAssembler& a) {
        Set(a, -1, "m", Result("ds_map_create", {}));
        loop(a, 0, 1, kKeys, [](VMAssembler& b) { Do(b, "ds_map_add", {V(-1, "m"), V(-1, "i"), V(-1, "i")}); });
        loop(a, 0, 3, kKeys, [](VMAssembler& b) { Do(b, "ds_map_delete", {V(-1, "m"), V(-1, "i")}); });
        Set(a, -1, "held", D(0));
        loop(a, 0, 1, kKeys, [&](VMAssembler& b) { count(b, "held", Result("ds_map_exists", {V(-1, "m"), V(-1, "i")})); });
        Print(a, "dsd held {0} size {1} value {2}",
              {V(-1, "held"), Result("ds_map_size", {V(-1, "m")}), Result("ds_map_find_value", {V(-1, "m"), D(4001)})});
        loop(a, 0, 3, kKeys, [](VMAssembler& b) { Do(b, "ds_map_set", {V(-1, "m"), V(-1, "i"), S("again")}); });
        Set(a, -1, "held", D(0));
        loop(a, 0, 1, kKeys, [&](VMAssembler& b) { count(b, "held", Result("ds_map_exists", {V(-1, "m"), V(-1, "i")})); });
        Set(a, -1, "k", Result("ds_map_find_first", {V(-1, "m")}));
        Print(a, "dsd held {0} size {1} value {2} first {3} second {4} last {5}",
              {V(-1, "held"), Result("ds_map_size", {V(-1, "m")}), Result("ds_map_find_value", {V(-1, "m"), D(3000)}),
               V(-1, "k"), Result("ds_map_find_next", {V(-1, "m"), V(-1, "k")}), Result("ds_map_find_last", {V(-1, "m")})});
    });
    RunResult run = RunGame(g, dir, "dsd ", {"-headless"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    // Bucket order: in each bucket the kept keys in insertion order, then the keys set again.
    std::vector<std::vector<int>> kept(256), again(256);
    for (int k = 0; k < kKeys; ++k) {
        const double d = k;
        uint8_t bytes[8];
        std::memcpy(bytes, &d, 8);
        (k % 3 == 0 ? again : kept)[CRC32_Compute(bytes, 8) & 255].push_back(k);
    }
    std::vector<int> order;
    for (int b = 0; b < 256; ++b) {
        order.insert(order.end(), kept[b].begin(), kept[b].end());
        order.insert(order.end(), again[b].begin(), again[b].end());
    }
    const std::vector<std::string> expected = {
        "dsd held 4000 size 4000 value 4001",
        "dsd held 6000 size 6000 value again first " + std::to_string(order[0]) + " second " + std::to_string(order[1]) +
            " last " + std::to_string(order.back()),
    };
    EXPECT_EQ(run.lines, expected) << run.all;
}

// A list read from a text keeps storage for exactly the values read: setting a position past the
// end afterwards exposes fresh slots (the real 0), not the undefined the list's old elements left.
TEST_F(RunnerDataStructures, AListReadFromATextHoldsOnlyTheTextsValues)
{
    Game g;
    OneInstanceGame(g, [&](VMAssembler& a) {
        Set(a, -1, "l", Result("ds_list_create", {}));
        std::vector<Push> twelve{V(-1, "l")};
        for (int i = 0; i < 12; ++i) twelve.push_back(D(7));
        Do(a, "ds_list_add", twelve);
        // id 303, count 1, the real 1
        Do(a, "ds_list_read", {V(-1, "l"), S("2F0100000100000000000000000000000000F03F")});
        Do(a, "ds_list_set", {V(-1, "l"), D(5), S("x")});
        Print(a, "dsr {0} {1} {2} size {3}",
              {Result("ds_list_find_value", {V(-1, "l"), D(0)}), Result("typeof", {Result("ds_list_find_value", {V(-1, "l"), D(3)})}),
               Result("ds_list_find_value", {V(-1, "l"), D(3)}), Result("ds_list_size", {V(-1, "l")})});
    });
    RunResult run = RunGame(g, dir, "dsr ", {"-headless"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    EXPECT_EQ(run.lines, std::vector<std::string>{"dsr 1 number 0 size 6"}) << run.all;
}

// try { read(s, text) } catch (e) { print e.message }, then the structure's size and its text: a
// text cut short inside its values (or before its first count) reads zeros for what is missing,
// for every kind, and a count past the bytes that remain is capped at them, so a damaged count
// neither raises an error nor builds billions of zeros.
TEST_F(RunnerDataStructures, ATextThatEndsEarlyReadsZerosForWhatIsMissing)
{
    const std::string real1 = "00000000000000000000F03F";  // kind 0, the double 1
    const std::string real0 = "000000000000000000000000";  // kind 0, the double 0
    struct Row {
        std::string kind;    // ds_<kind>
        std::string text;    // cut short
        std::string create;  // how the structure is made
        std::vector<Push> createArgs;
        std::string fill;    // one value stored before the read (none for a grid)
        std::vector<Push> fillArgs;
        std::string size;
        std::string expected;  // size and text after the read
    } rows[] = {
        // count 3, one real, then the kind of the second value alone: 1, 0, 0
        {"list", "2F01000003000000" + real1 + "00000000", "ds_list_create", {}, "ds_list_add", {D(1)}, "ds_list_size",
         "3 2F01000003000000" + real1 + real0 + real0},
        // the id alone: no count
        {"list", "2F010000", "ds_list_create", {}, "ds_list_add", {D(1)}, "ds_list_size", "0 2F01000000000000"},
        // a count of 2^31 - 1 with 4 bytes after it: capped at those 4 bytes, each value a zero
        {"list", "2F010000FFFFFF7F00000000", "ds_list_create", {}, "ds_list_add", {D(1)}, "ds_list_size",
         "4 2F01000004000000" + real0 + real0 + real0 + real0},
        // an array announcing 2^31 - 1 elements with nothing after: an empty array
        {"list", "2F0100000100000002000000FFFFFF7F", "ds_list_create", {}, "ds_list_add", {D(1)}, "ds_list_size",
         "1 2F0100000100000002000000" "00000000"},
        {"stack", "6700000003000000" + real1 + "00000000", "ds_stack_create", {}, "ds_stack_push", {D(1)}, "ds_stack_size",
         "3 6700000003000000" + real1 + real0 + real0},
        // tail 2, head 0, two slots: one real, then the kind and half a double
        {"queue", "CB000000020000000000000002000000" + real1 + "0000000000000000", "ds_queue_create", {}, "ds_queue_enqueue",
         {D(1)}, "ds_queue_size", "2 CB000000020000000000000002000000" + real1 + real0},
        // one entry: the priority 1, then a string of 5 bytes of which 2 are there
        {"priority", "F701000001000000" + real1 + "01000000050000006162", "ds_priority_create", {}, "ds_priority_add",
         {D(1), D(1)}, "ds_priority_size", "1 F701000001000000" + real1 + "01000000020000006162"},
        // a count of 0x7FFF0000 pairs and nothing after it
        {"priority", "F70100000000FF7F", "ds_priority_create", {}, "ds_priority_add", {D(1), D(1)}, "ds_priority_size",
         "0 F701000000000000"},
        // one pair: the key "k", then a real value with half its double
        {"map", "9301000001000000" "01000000010000006B" "0000000000000000", "ds_map_create", {}, "ds_map_add", {S("k"), D(1)},
         "ds_map_size", "1 9301000001000000" "01000000010000006B" + real0},
        {"map", "930100000000FF7F", "ds_map_create", {}, "ds_map_add", {S("k"), D(1)}, "ds_map_size", "0 9301000000000000"},
        // 2 x 1 cells, one real
        {"grid", "5B0200000200000001000000" + real1, "ds_grid_create", {D(2), D(2)}, "", {}, "ds_grid_width",
         "2 5B0200000200000001000000" + real1 + real0},
    };
    Game g;
    OneInstanceGame(g, [&](VMAssembler& a) {
        int n = 0;
        for (const Row& r : rows) {
            const std::string tag = "dse " + std::to_string(n++) + " " + r.kind;
            Set(a, -1, "s", Result(r.create, r.createArgs));
            if (!r.fill.empty()) {
                std::vector<Push> args{V(-1, "s")};
                args.insert(args.end(), r.fillArgs.begin(), r.fillArgs.end());
                Do(a, r.fill, args);
            }
            const int caught = a.Label(), done = a.Label();
            a.PushI(-1).Conv(VMT_INT, VMT_VAR);
            a.PushOffset(caught).Conv(VMT_INT, VMT_VAR);
            a.Call("@@try_hook@@", 2).Popz();
            Do(a, "ds_" + r.kind + "_read", {V(-1, "s"), S(r.text)});
            Do(a, "@@try_unhook@@");
            a.B(done);
            a.Bind(caught).Pop(-7, "e");
            Do(a, "@@try_unhook@@");
            Do(a, "@@finish_catch@@");
            Print(a, tag + " error {0}", {Result("variable_struct_get", {V(-7, "e"), S("message")})});
            a.Bind(done);
            Print(a, tag + " {0} {1}", {Result(r.size, {V(-1, "s")}), Result("ds_" + r.kind + "_write", {V(-1, "s")})});
        }
    });
    RunResult run = RunGame(g, dir, "dse ", {"-headless"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    std::vector<std::string> expected;
    int n = 0;
    for (const Row& r : rows) expected.push_back("dse " + std::to_string(n++) + " " + r.kind + " " + r.expected);
    EXPECT_EQ(run.lines, expected) << run.all;
}

// A map read from a text holding the keys 1 and 1.000000001 (equal within the ds precision, with
// different hashes): a find_first / find_next walk visits each of its three keys once and ends.
TEST_F(RunnerDataStructures, AWalkOverKeysEqualWithinThePrecisionEnds)
{
    Game g;
    OneInstanceGame(g, [&](VMAssembler& a) {
        Set(a, -1, "src", Result("ds_map_create", {}));
        Do(a, "ds_map_add", {V(-1, "src"), D(1), D(1)});
        Do(a, "ds_map_add", {V(-1, "src"), D(1.000000001), D(2)});
        Do(a, "ds_map_add", {V(-1, "src"), D(7), D(3)});
        Set(a, -1, "m", Result("ds_map_create", {}));
        Do(a, "ds_map_read", {V(-1, "m"), Result("ds_map_write", {V(-1, "src")})});
        Set(a, -1, "k", Result("ds_map_find_first", {V(-1, "m")}));
        Set(a, -1, "n", D(0));
        const int more = a.Label(), done = a.Label();
        a.Bind(more);
        Print(a, "dsw key {0}", {Result("string_format", {V(-1, "k"), D(1), D(9)})});
        Set(a, -1, "k", Result("ds_map_find_next", {V(-1, "m"), V(-1, "k")}));
        a.PushV(-1, "n").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-1, "n");
        a.PushV(-1, "n").PushD(10).Set(1, VMT_DOUBLE, VMT_VAR).Bf(done);  // a walk that loops stops here
        Set(a, -1, "u", Result("is_undefined", {V(-1, "k")}));
        a.PushV(-1, "u").PushD(1).Set(3, VMT_DOUBLE, VMT_VAR).Bf(more);
        a.Bind(done);
        Print(a, "dsw steps {0}", {V(-1, "n")});
    });
    RunResult run = RunGame(g, dir, "dsw ", {"-headless"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    std::vector<std::string> keys(run.lines.begin(), run.lines.end() - (run.lines.empty() ? 0 : 1));
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::string>{"dsw key 1.000000000", "dsw key 1.000000001", "dsw key 7.000000000"}))
        << run.all;
    ASSERT_FALSE(run.lines.empty());
    EXPECT_EQ(run.lines.back(), "dsw steps 3") << run.all;
}

// A grid text read as its layout says even when it ends early: the grid takes the size the text
// gives (a missing number is 0) and every cell past the end is the real 0; a string longer than
// the rest takes what remains; an array count beyond the text is capped at the bytes that remain.
TEST_F(RunnerDataStructures, AGridReadFromACutTextReadsZerosPastTheEnd)
{
    const std::string real1 = "00000000000000000000F03F";  // kind 0, the double 1
    struct Row {
        std::string name;
        std::string text;
        std::string expected;  // width x height, then cells (0,0) and (1,0) where there are any
    } rows[] = {
        {"two cells, one there", "5B0200000200000001000000" + real1, "2x1 1 0"},
        {"half a double", "5B02000002000000010000000000000000000000F03F", "2x1 0 0"},
        {"width alone", "5B02000003000000", "3x0"},
        {"id alone", "5B020000", "0x0"},
        {"string cut", "5B020000010000000100000001000000050000006162", "1x1 ab"},
        // an array of 2147483647 elements of which one is there: capped at the 12 bytes that remain
        {"array count", "5B0200000100000001000000" "02000000FFFFFF7F" + real1, "1x1 array 12 1 0"},
        // version 1 and legacy texts cut the same way
        {"version 1", "5902000002000000010000000000000000000000F03F", "2x1 0 0"},
    };
    Game g;
    OneInstanceGame(g, [&](VMAssembler& a) {
        int n = 0;
        for (const Row& r : rows) {
            const std::string tag = "dgc " + std::to_string(n++);
            Set(a, -1, "g", Result("ds_grid_create", {D(2), D(2)}));
            Do(a, "ds_grid_set", {V(-1, "g"), D(1), D(0), S("old")});
            Do(a, "ds_grid_read", {V(-1, "g"), S(r.text)});
            Set(a, -1, "w", Result("ds_grid_width", {V(-1, "g")}));
            Set(a, -1, "h", Result("ds_grid_height", {V(-1, "g")}));
            Print(a, tag + " {0}x{1}", {V(-1, "w"), V(-1, "h")});
            if (r.name == "array count") {
                Set(a, -1, "c", Result("ds_grid_get", {V(-1, "g"), D(0), D(0)}));
                Print(a, tag + " array {0} {1} {2}",
                      {Result("array_length", {V(-1, "c")}), Result("array_get", {V(-1, "c"), D(0)}),
                       Result("array_get", {V(-1, "c"), D(2)})});
            } else if (r.expected.find(' ') != std::string::npos) {
                if (r.expected.rfind("1x1", 0) == 0)
                    Print(a, tag + " cells {0}", {Result("ds_grid_get", {V(-1, "g"), D(0), D(0)})});
                else
                    Print(a, tag + " cells {0} {1}",
                          {Result("ds_grid_get", {V(-1, "g"), D(0), D(0)}), Result("ds_grid_get", {V(-1, "g"), D(1), D(0)})});
            }
            Do(a, "ds_grid_destroy", {V(-1, "g")});
        }
    });
    RunResult run = RunGame(g, dir, "dgc ", {"-headless"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    std::vector<std::string> expected;
    int n = 0;
    for (const Row& r : rows) {
        const std::string tag = "dgc " + std::to_string(n++);
        const size_t space = r.expected.find(' ');
        expected.push_back(tag + " " + r.expected.substr(0, space));
        if (space == std::string::npos) continue;
        std::string rest = r.expected.substr(space + 1);
        expected.push_back(tag + (rest.rfind("array", 0) == 0 ? " " : " cells ") + rest);
    }
    EXPECT_EQ(run.lines, expected) << run.all;
    EXPECT_EQ(run.all.find("the text form is damaged"), std::string::npos) << run.all;
}

// Typed access on a wrap buffer of size 0 gives the results of any buffer without room: a write
// -2, a read the out-of-range error and 0, a peek undefined; a poke does nothing.
TEST_F(RunnerDataStructures, AnEmptyWrapBufferAnswersAsABufferWithoutRoom)
{
    Game g;
    OneInstanceGame(g, [&](VMAssembler& a) {
        Set(a, -1, "b", Result("buffer_create", {D(0), D(2), D(4)}));
        Print(a, "bw0 write {0}", {Result("buffer_write", {V(-1, "b"), D(5), D(7)})});
        Do(a, "buffer_poke", {V(-1, "b"), D(0), D(1), D(7)});
        Print(a, "bw0 peek {0}", {Result("buffer_peek", {V(-1, "b"), D(0), D(1)})});
        const int caught = a.Label(), done = a.Label();
        a.PushI(-1).Conv(VMT_INT, VMT_VAR);
        a.PushOffset(caught).Conv(VMT_INT, VMT_VAR);
        a.Call("@@try_hook@@", 2).Popz();
        Print(a, "bw0 read {0}", {Result("buffer_read", {V(-1, "b"), D(5)})});
        Do(a, "@@try_unhook@@");
        a.B(done);
        a.Bind(caught).Pop(-7, "e");
        Do(a, "@@try_unhook@@");
        Do(a, "@@finish_catch@@");
        Print(a, "bw0 error {0}", {Result("variable_struct_get", {V(-7, "e"), S("message")})});
        a.Bind(done);
        Print(a, "bw0 size {0} tell {1}", {Result("buffer_get_size", {V(-1, "b")}), Result("buffer_tell", {V(-1, "b")})});
    });
    RunResult run = RunGame(g, dir, "bw0 ", {"-headless"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"bw0 write -2", "bw0 peek undefined",
                                                   "bw0 error Attempting to read from outside the buffer, returning 0",
                                                   "bw0 size 0 tell 0"}))
        << run.all;
}

// A fill whose value is longer than the buffer's alignment puts a copy at every aligned offset
// where one fits, each over the one before, so only the last copy reads back whole; the tail too
// short for a copy is zeroed.
TEST_F(RunnerDataStructures, AFillWithAValueLongerThanTheAlignmentCopiesAtEveryAlignedOffset)
{
    Game g;
    OneInstanceGame(g, [&](VMAssembler& a) {
        Set(a, -1, "b", Result("buffer_create", {D(10), D(0), D(1)}));
        Do(a, "buffer_fill", {V(-1, "b"), D(0), D(1), D(238), D(10)});
        Do(a, "buffer_fill", {V(-1, "b"), D(0), D(5), D(0x01020304), D(10)});
        Print(a, "bfl u32 {0} {1} {2} {3}",
              {Result("buffer_peek", {V(-1, "b"), D(0), D(5)}), Result("buffer_peek", {V(-1, "b"), D(4), D(5)}),
               Result("buffer_peek", {V(-1, "b"), D(8), D(1)}), Result("buffer_peek", {V(-1, "b"), D(9), D(1)})});
        Set(a, -1, "c", Result("buffer_create", {D(20), D(0), D(4)}));
        Do(a, "buffer_fill", {V(-1, "c"), D(0), D(9), D(2.5), D(20)});
        Print(a, "bfl f64 {0} {1} {2}",
              {Result("buffer_peek", {V(-1, "c"), D(0), D(9)}), Result("buffer_peek", {V(-1, "c"), D(8), D(9)}),
               Result("buffer_peek", {V(-1, "c"), D(16), D(6)})});
    });
    RunResult run = RunGame(g, dir, "bfl ", {"-headless"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"bfl u32 67372036 50594820 2 1", "bfl f64 0 0 1074003968"})) << run.all;
}

// A Base64 text takes as many bytes as its length gives: the bytes past a character outside the
// alphabet are zeros; a text of which nothing decodes gives no buffer.
TEST_F(RunnerDataStructures, ABase64TextTakesTheLengthItsCharactersGive)
{
    Game g;
    OneInstanceGame(g, [&](VMAssembler& a) {
        Set(a, -1, "b", Result("buffer_base64_decode", {S("aGVs!!!!aGVs")}));
        Print(a, "b64 cut {0} {1} {2} {3}",
              {Result("buffer_get_size", {V(-1, "b")}), Result("buffer_peek", {V(-1, "b"), D(0), D(11)}),
               Result("buffer_peek", {V(-1, "b"), D(3), D(1)}), Result("buffer_peek", {V(-1, "b"), D(8), D(1)})});
        Print(a, "b64 none {0}", {Result("buffer_base64_decode", {S("!!!!aGVs")})});
        Set(a, -1, "c", Result("buffer_base64_decode", {S("aGVsbG8=")}));
        Print(a, "b64 whole {0} {1}", {Result("buffer_get_size", {V(-1, "c")}), Result("buffer_read", {V(-1, "c"), D(11)})});
    });
    RunResult run = RunGame(g, dir, "b64 ", {"-headless"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"b64 cut 9 hel 0 0", "b64 none -1", "b64 whole 5 hello"})) << run.all;
}

// A buffer copy takes only the source's used bytes: a start at or past the used size copies
// nothing, also with a negative count.
TEST_F(RunnerDataStructures, ABufferCopyStartsBelowTheSourcesUsedSize)
{
    Game g;
    OneInstanceGame(g, [&](VMAssembler& a) {
        Set(a, -1, "src", Result("buffer_create", {D(8), D(0), D(1)}));
        Set(a, -1, "dst", Result("buffer_create", {D(8), D(0), D(1)}));
        Do(a, "buffer_fill", {V(-1, "dst"), D(0), D(1), D(238), D(8)});
        Do(a, "buffer_copy", {V(-1, "src"), D(0), D(-1), V(-1, "dst"), D(0)});
        Print(a, "bcp empty {0} {1}", {Result("buffer_peek", {V(-1, "dst"), D(0), D(1)}),
                                       Result("buffer_peek", {V(-1, "dst"), D(7), D(1)})});
        Do(a, "buffer_write", {V(-1, "src"), D(1), D(17)});
        Do(a, "buffer_write", {V(-1, "src"), D(1), D(18)});
        Do(a, "buffer_copy", {V(-1, "src"), D(2), D(-1), V(-1, "dst"), D(0)});
        Print(a, "bcp past {0}", {Result("buffer_peek", {V(-1, "dst"), D(0), D(1)})});
        Do(a, "buffer_copy", {V(-1, "src"), D(1), D(-1), V(-1, "dst"), D(0)});
        Print(a, "bcp inside {0} {1}", {Result("buffer_peek", {V(-1, "dst"), D(0), D(1)}),
                                        Result("buffer_peek", {V(-1, "dst"), D(7), D(1)})});
    });
    RunResult run = RunGame(g, dir, "bcp ", {"-headless"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"bcp empty 238 238", "bcp past 238", "bcp inside 18 238"}))
        << run.all;
}

// An array that holds itself, stored in each kind of structure: the writer meets it again inside
// itself and writes it there as an empty array (with a console line) instead of recursing without end.
TEST_F(RunnerDataStructures, AnArrayHoldingItselfIsWrittenEmptyWhereItRecurs)
{
    const std::string real1 = "00000000000000000000F03F";
    const std::string self = "02000000" "01000000" "02000000" "00000000";  // [ [] ]
    std::string queueSpare;
    for (int i = 0; i < 15; ++i) queueSpare += "00000000" "0000000000000000";
    struct Row {
        std::string kind;
        std::string create;
        std::vector<Push> createArgs;
        std::string store;
        std::vector<Push> storeArgs;  // after the structure; the array is V(-1, "a")
        std::string text;
    } rows[] = {
        {"list", "ds_list_create", {}, "ds_list_add", {V(-1, "a")}, "2F010000" "01000000" + self},
        {"stack", "ds_stack_create", {}, "ds_stack_push", {V(-1, "a")}, "67000000" "01000000" + self},
        // tail 1, head 0, 16 slots
        {"queue", "ds_queue_create", {}, "ds_queue_enqueue", {V(-1, "a")},
         "CB000000" "01000000" "00000000" "10000000" + self + queueSpare},
        // the priority 1, then the value
        {"priority", "ds_priority_create", {}, "ds_priority_add", {V(-1, "a"), D(1)}, "F7010000" "01000000" + real1 + self},
        {"map", "ds_map_create", {}, "ds_map_add", {S("k"), V(-1, "a")}, "93010000" "01000000" "01000000" "01000000" "6B" + self},
        {"grid", "ds_grid_create", {D(1), D(1)}, "ds_grid_set", {D(0), D(0), V(-1, "a")},
         "5B020000" "01000000" "01000000" + self},
    };
    Game g;
    OneInstanceGame(g, [&](VMAssembler& a) {
        Set(a, -1, "a", Result("array_create", {D(1)}));
        Do(a, "array_set", {V(-1, "a"), D(0), V(-1, "a")});
        for (const Row& r : rows) {
            Set(a, -1, "s", Result(r.create, r.createArgs));
            std::vector<Push> args{V(-1, "s")};
            args.insert(args.end(), r.storeArgs.begin(), r.storeArgs.end());
            Do(a, r.store, args);
            Print(a, "dsc " + r.kind + " {0}", {Result("ds_" + r.kind + "_write", {V(-1, "s")})});
        }
    });
    RunResult run = RunGame(g, dir, "dsc ", {"-headless"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    std::vector<std::string> expected;
    for (const Row& r : rows) expected.push_back("dsc " + r.kind + " " + r.text);
    EXPECT_EQ(run.lines, expected) << run.all;
    EXPECT_NE(run.all.find("Attempting to WriteValue for an array that holds itself or is nested too deeply"),
              std::string::npos)
        << run.all;
}

// Arrays 71 deep are written whole, and what ds_list_write gives, ds_list_read takes back and
// writes the same again.
TEST_F(RunnerDataStructures, ADeepArrayIsWrittenWholeAndReadBack)
{
    std::string text = "2F010000" "01000000";
    for (int i = 0; i < 71; ++i) text += "02000000" "01000000";
    text += "00000000" "0000000000000000";
    Game g;
    OneInstanceGame(g, [&](VMAssembler& a) {
        Set(a, -1, "inner", Result("array_create", {D(1)}));
        Set(a, -1, "i", D(0));
        const int more = a.Label();
        a.Bind(more);
        Set(a, -1, "outer", Result("array_create", {D(1)}));
        Do(a, "array_set", {V(-1, "outer"), D(0), V(-1, "inner")});
        Set(a, -1, "inner", V(-1, "outer"));
        a.PushV(-1, "i").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-1, "i");
        a.PushV(-1, "i").PushD(70).Set(1, VMT_DOUBLE, VMT_VAR).Bt(more);
        Set(a, -1, "l", Result("ds_list_create", {}));
        Do(a, "ds_list_add", {V(-1, "l"), V(-1, "inner")});
        Set(a, -1, "t", Result("ds_list_write", {V(-1, "l")}));
        Print(a, "dsd {0}", {V(-1, "t")});
        Set(a, -1, "r", Result("ds_list_create", {}));
        Do(a, "ds_list_read", {V(-1, "r"), V(-1, "t")});
        Print(a, "dsd size {0} {1}", {Result("ds_list_size", {V(-1, "r")}), Result("ds_list_write", {V(-1, "r")})});
    });
    RunResult run = RunGame(g, dir, "dsd ", {"-headless"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"dsd " + text, "dsd size 1 " + text})) << run.all;
    EXPECT_EQ(run.all.find("Attempting to WriteValue"), std::string::npos) << run.all;
}

// A text of arrays nested 300,000 deep would use up the stack of a reader that recursed through
// it: the read stops while the stack has room, raises the damaged-text error and leaves the list
// empty, and the game goes on.
TEST_F(RunnerDataStructures, ATextNestedDeeperThanTheStackHoldsIsRefused)
{
#if defined(ZK_THREAD_SANITIZER)
    GTEST_SKIP() << "the thread sanitizer cannot record a call stack more than 65,535 frames deep";
#endif
    std::string text = "2F010000" "01000000";
    for (int i = 0; i < 300000; ++i) text += "02000000" "01000000";
    text += "02000000" "00000000";
    Game g;
    OneInstanceGame(g, [&](VMAssembler& a) {
        Set(a, -1, "l", Result("ds_list_create", {}));
        Do(a, "ds_list_add", {V(-1, "l"), D(1)});
        const int caught = a.Label(), done = a.Label();
        a.PushI(-1).Conv(VMT_INT, VMT_VAR);
        a.PushOffset(caught).Conv(VMT_INT, VMT_VAR);
        a.Call("@@try_hook@@", 2).Popz();
        Do(a, "ds_list_read", {V(-1, "l"), S(text)});
        Do(a, "@@try_unhook@@");
        a.B(done);
        a.Bind(caught).Pop(-7, "e");
        Do(a, "@@try_unhook@@");
        Do(a, "@@finish_catch@@");
        Print(a, "dsn error {0}", {Result("variable_struct_get", {V(-7, "e"), S("message")})});
        a.Bind(done);
        Print(a, "dsn size {0}", {Result("ds_list_size", {V(-1, "l")})});
    });
    RunResult run = RunGame(g, dir, "dsn ", {"-headless"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"dsn error ds_list read: the text form is damaged (bad count or size)",
                                                   "dsn size 0"}))
        << run.all.substr(0, 2000);
}

// 200,000 structures, each holding the next under a nested mark and the last holding the first:
// destroying or clearing the first frees every other one (the cleared first stays, empty), and a
// chain still alive when the game ends is freed with the rest. Each case runs a game of its own.
TEST_F(RunnerDataStructures, ALongChainOfNestedStructuresIsFreedWithoutRecursing)
{
    constexpr int kLinks = 200000;
    struct Row {
        std::string name;
        std::string create;  // of each structure of the chain
        double kind;         // for ds_exists
        std::string end;     // what is done with the first ("" leaves the chain to the game's end)
        std::string expected;
    } rows[] = {
        {"list destroy", "ds_list_create", 2, "ds_list_destroy", "first 0 last 0 size -1 new 0"},
        {"list clear", "ds_list_create", 2, "ds_list_clear", "first 1 last 0 size 0 new 1"},
        {"map destroy", "ds_map_create", 1, "ds_map_destroy", "first 0 last 0 size -1 new 0"},
        {"map clear", "ds_map_create", 1, "ds_map_clear", "first 1 last 0 size 0 new 1"},
        {"mixed destroy", "ds_list_create", 2, "ds_list_destroy", "first 0 last 0 size -1 new 0"},
        {"game end", "ds_list_create", 2, "", "first 1 last 1 size 1 new 200001"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const bool isMap = r.create == "ds_map_create";
        const bool mixed = r.name.rfind("mixed", 0) == 0;
        // prev holds cur: a list marks its only element, a map adds it under "next"; in the mixed
        // chain each list holds a map that holds the next list.
        auto link = [&](VMAssembler& a, const std::string& prev, const std::string& cur) {
            if (isMap) {
                Do(a, "ds_map_add_map", {V(-1, prev), S("next"), V(-1, cur)});
            } else if (mixed) {
                Set(a, -1, "m", Result("ds_map_create", {}));
                Do(a, "ds_list_add", {V(-1, prev), V(-1, "m")});
                Do(a, "ds_list_mark_as_map", {V(-1, prev), D(0)});
                Do(a, "ds_map_add_list", {V(-1, "m"), S("next"), V(-1, cur)});
            } else {
                Do(a, "ds_list_add", {V(-1, prev), V(-1, cur)});
                Do(a, "ds_list_mark_as_list", {V(-1, prev), D(0)});
            }
        };
        const std::string size = isMap ? "ds_map_size" : "ds_list_size";
        Game g;
        OneInstanceGame(g, [&](VMAssembler& a) {
            Set(a, -1, "first", Result(r.create, {}));
            Set(a, -1, "prev", V(-1, "first"));
            Set(a, -1, "i", D(0));
            const int more = a.Label();
            a.Bind(more);
            Set(a, -1, "cur", Result(r.create, {}));
            link(a, "prev", "cur");
            Set(a, -1, "prev", V(-1, "cur"));
            a.PushV(-1, "i").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-1, "i");
            a.PushV(-1, "i").PushD(kLinks).Set(1, VMT_DOUBLE, VMT_VAR).Bt(more);
            link(a, "prev", "first");
            if (!r.end.empty()) Do(a, r.end, {V(-1, "first")});
            Set(a, -1, "n", D(-1));
            Set(a, -1, "alive", Result("ds_exists", {V(-1, "first"), D(r.kind)}));
            const int gone = a.Label();
            a.PushV(-1, "alive").PushD(1).Set(3, VMT_DOUBLE, VMT_VAR).Bf(gone);
            Set(a, -1, "n", Result(size, {V(-1, "first")}));
            a.Bind(gone);
            Print(a, "dsn first {0} last {1} size {2} new {3}",
                  {V(-1, "alive"), Result("ds_exists", {V(-1, "prev"), D(r.kind)}), V(-1, "n"), Result(r.create, {})});
        });
        RunResult run = RunGame(g, dir, "dsn ", {"-headless"}, 120000);
        ASSERT_FALSE(run.child.timedOut) << run.all;
        EXPECT_EQ(run.child.exitCode, 0) << run.all.substr(0, 2000);
        EXPECT_EQ(run.lines, std::vector<std::string>{"dsn " + r.expected}) << run.all.substr(0, 2000);
    }
}

// buffer_fill puts its copies at the offsets that are multiples of the alignment. In a wrap buffer
// whose size is not a multiple of the alignment the fill runs on past the end, and there too the
// copies land on aligned offsets of the buffer (0, 4, 8 of ten bytes), the bytes between them zeroed.
// A value of no bytes leaves only gaps: the range is zeroed.
TEST_F(RunnerDataStructures, AFillRoundTheEndOfAWrapBufferKeepsToAlignedOffsets)
{
    struct Row {
        std::string name;
        double size, kind, alignment, offset, type;
        Push value;
        double length;
        std::string bytes;  // the buffer's bytes after the fill, from offset 0
    } rows[] = {
        // wrap, 10 bytes, alignment 4: from 8 round the end to 7
        {"wrap u8", 10, 2, 4, 8, 1, D(7), 10, "7 0 0 0 7 0 0 0 7 0"},
        // a 16-bit value: copies at 8, 0 and 4
        {"wrap u16", 10, 2, 4, 8, 3, D(0x0102), 10, "2 1 0 0 2 1 0 0 2 1"},
        // from 1: copies at 4 and 8, and at 0, the last byte of the range
        {"wrap from 1", 10, 2, 4, 1, 1, D(7), 10, "7 0 0 0 7 0 0 0 7 0"},
        // a fixed buffer of the same size: 0, 4, 8 as well
        {"fixed u8", 10, 0, 4, 0, 1, D(7), 10, "7 0 0 0 7 0 0 0 7 0"},
        // an empty text: copies of no bytes, so the whole range from 2 is gap and zeroed (the
        // first fill left 238 at 0, 4 and 8)
        {"empty text", 10, 0, 4, 2, 13, S(""), 10, "238 0 0 0 0 0 0 0 0 0"},
    };
    Game g;
    OneInstanceGame(g, [&](VMAssembler& a) {
        for (const Row& r : rows) {
            Set(a, -1, "b", Result("buffer_create", {D(r.size), D(r.kind), D(r.alignment)}));
            Do(a, "buffer_fill", {V(-1, "b"), D(0), D(1), D(238), D(r.size)});
            Do(a, "buffer_fill", {V(-1, "b"), D(r.offset), D(r.type), r.value, D(r.length)});
            std::string format = "bfw " + r.name;
            std::vector<Push> peeks;
            for (int i = 0; i < (int)r.size; ++i) {
                format += " {" + std::to_string(i) + "}";
                peeks.push_back(Result("buffer_peek", {V(-1, "b"), D(i), D(1)}));
            }
            Print(a, format, peeks);
        }
    });
    RunResult run = RunGame(g, dir, "bfw ", {"-headless"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    std::vector<std::string> expected;
    for (const Row& r : rows) expected.push_back("bfw " + r.name + " " + r.bytes);
    EXPECT_EQ(run.lines, expected) << run.all;
}

// A typed write aligns the position and tests the room before it converts the value: a fixed
// buffer without room answers -2 for a value that is no number, with no error; where there is
// room the conversion's error comes with the position already aligned.
TEST_F(RunnerDataStructures, ATypedWriteTestsTheRoomBeforeItConvertsTheValue)
{
    struct Row {
        std::string name;
        double size, kind, alignment;
        double first;     // bytes written as buffer_u8 before the write under test
        double type;      // of the write under test, whose value is the text "abc"
        std::string expected;
    } rows[] = {
        {"full fixed", 4, 0, 1, 4, 1, "result -2 tell 4"},
        {"aligned past the end", 1, 0, 4, 1, 1, "result -2 tell 4"},
        {"grow with room", 8, 1, 4, 1, 5, "error tell 4"},
    };
    Game g;
    OneInstanceGame(g, [&](VMAssembler& a) {
        int n = 0;
        for (const Row& r : rows) {
            const std::string tag = "bwr " + std::to_string(n++);
            Set(a, -1, "b", Result("buffer_create", {D(r.size), D(r.kind), D(r.alignment)}));
            for (int i = 0; i < (int)r.first; ++i) Do(a, "buffer_write", {V(-1, "b"), D(1), D(9)});
            const int caught = a.Label(), done = a.Label();
            a.PushI(-1).Conv(VMT_INT, VMT_VAR);
            a.PushOffset(caught).Conv(VMT_INT, VMT_VAR);
            a.Call("@@try_hook@@", 2).Popz();
            Set(a, -1, "r", Result("buffer_write", {V(-1, "b"), D(r.type), S("abc")}));
            Do(a, "@@try_unhook@@");
            Print(a, tag + " result {0} tell {1}", {V(-1, "r"), Result("buffer_tell", {V(-1, "b")})});
            a.B(done);
            a.Bind(caught).Pop(-7, "e");
            Do(a, "@@try_unhook@@");
            Do(a, "@@finish_catch@@");
            Print(a, tag + " error tell {0}", {Result("buffer_tell", {V(-1, "b")})});
            a.Bind(done);
            Do(a, "buffer_delete", {V(-1, "b")});
        }
    });
    RunResult run = RunGame(g, dir, "bwr ", {"-headless"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    std::vector<std::string> expected;
    int n = 0;
    for (const Row& r : rows) expected.push_back("bwr " + std::to_string(n++) + " " + r.expected);
    EXPECT_EQ(run.lines, expected) << run.all;
}

// ds_map_create(n) makes n buckets, however many: with 16777217 the mask is 0x1000000, so the
// keys fall in bucket 0 or bucket 16777216 by bit 24 of their hash and iterate in that order. (A
// count the memory cannot hold is a failed allocation: see ASizeTheMemoryCannotGiveRaises...)
TEST_F(RunnerDataStructures, AMapTakesTheBucketCountItIsGiven)
{
    constexpr int kKeys = 10;
    Game g;
    OneInstanceGame(g, [&](VMAssembler& a) {
        Set(a, -1, "m", Result("ds_map_create", {D(16777217)}));
        for (int k = 0; k < kKeys; ++k) Do(a, "ds_map_add", {V(-1, "m"), D(k), D(k)});
        Set(a, -1, "k", Result("ds_map_find_first", {V(-1, "m")}));
        for (int k = 0; k < kKeys; ++k) {
            Print(a, "dmb key {0}", {V(-1, "k")});
            Set(a, -1, "k", Result("ds_map_find_next", {V(-1, "m"), V(-1, "k")}));
        }
        Do(a, "ds_map_destroy", {V(-1, "m")});
    });
    RunResult run = RunGameMemoryLimited(g, dir, "dmb ", 2048, {"-headless"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    std::vector<int> low, high;
    for (int k = 0; k < kKeys; ++k) {
        const double d = k;
        uint8_t bytes[8];
        std::memcpy(bytes, &d, 8);
        (CRC32_Compute(bytes, 8) & 0x1000000u ? high : low).push_back(k);
    }
    std::vector<std::string> expected;
    for (int k : low) expected.push_back("dmb key " + std::to_string(k));
    for (int k : high) expected.push_back("dmb key " + std::to_string(k));
    EXPECT_EQ(run.lines, expected) << run.all;
}

// A grid text that announces more cells than its bytes can hold (12 bytes for 8192 x 8192) is
// refused as a text of another kind is: the grid keeps its size and cells, and nothing is
// reported. Read as announced it would allocate and zero 1 GiB, freezing the frame for seconds.
TEST_F(RunnerDataStructures, AGridTextAnnouncingMoreCellsThanItHoldsLeavesTheGridAsItWas)
{
    Game g;
    OneInstanceGame(g, [&](VMAssembler& a) {
        Set(a, -1, "g", Result("ds_grid_create", {D(2), D(2)}));
        Do(a, "ds_grid_set", {V(-1, "g"), D(1), D(0), S("old")});
        Do(a, "ds_grid_read", {V(-1, "g"), S("5B0200000020000000200000")});
        Print(a, "dga {0}x{1} {2}",
              {Result("ds_grid_width", {V(-1, "g")}), Result("ds_grid_height", {V(-1, "g")}),
               Result("ds_grid_get", {V(-1, "g"), D(1), D(0)})});
    });
    RunResult run = RunGame(g, dir, "dga ", {"-headless"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"dga 2x2 old"})) << run.all;
    EXPECT_EQ(run.all.find("the text form is damaged"), std::string::npos) << run.all;
}

// A shuffle of a grid without cells draws nothing: a text can give a grid the width and height
// -536870912, whose 8 x width x height rounds would never end. A 1 x 1 grid keeps its cell.
TEST_F(RunnerDataStructures, AShuffleOfAGridWithoutCellsEnds)
{
    Game g;
    OneInstanceGame(g, [&](VMAssembler& a) {
        Set(a, -1, "g", Result("ds_grid_create", {D(1), D(1)}));
        Do(a, "ds_grid_read", {V(-1, "g"), S("5B020000000000E0000000E0")});
        Do(a, "ds_grid_shuffle", {V(-1, "g")});
        Print(a, "dgs empty {0}x{1}", {Result("ds_grid_width", {V(-1, "g")}), Result("ds_grid_height", {V(-1, "g")})});
        Set(a, -1, "o", Result("ds_grid_create", {D(1), D(1)}));
        Do(a, "ds_grid_set", {V(-1, "o"), D(0), D(0), S("one")});
        Do(a, "ds_grid_shuffle", {V(-1, "o")});
        Print(a, "dgs one {0}", {Result("ds_grid_get", {V(-1, "o"), D(0), D(0)})});
    });
    RunResult run = RunGame(g, dir, "dgs ", {"-headless"}, 20000);
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"dgs empty -536870912x-536870912", "dgs one one"})) << run.all;
}

}  // namespace
