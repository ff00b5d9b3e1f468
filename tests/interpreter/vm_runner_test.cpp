// The runner without compiled scripts plays bytecode: a data file whose object's create event
// (assembled here) calls a script and a built-in runs through the real runner. The disabled
// test at the end writes the benchmark games that bench/vm_compare.sh times in the runner.
#include <climits>
#include <limits>
#include <cstdlib>
#include <functional>
#include <fstream>
#include <sstream>
#include <tuple>

#include "tests/interpreter/vm_fixture.h"
#include "tests/support/BytecodeAssembler.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/RunnerGame.h"

using namespace vm_test;

namespace {

// A game of one room with one instance of one object whose create event is createCode.
void AddGame(datafile::DataFileWriter& w, int createCode, uint8_t version = 15)
{
    datafile::HeaderSpec h;
    h.version = version;
    w.SetFormatVersion(version);
    h.gameName = "VMRunner";
    h.roomOrder = {0};
    w.Header(h);
    datafile::ObjectSpec o;
    o.name = "obj_main";
    if (createCode >= 0) o.events.push_back(datafile::EventSpec{0, 0, createCode});
    w.Objects({o});
    datafile::RoomSpec r;
    r.name = "rm_main";
    r.instances = {{.x = 0, .y = 0, .objectIndex = 0, .id = 100001}};
    w.Rooms({r});
}

// Scripts reached by name through FUNC: the SCPT chunk names them by code index.
void AddScripts(datafile::DataFileWriter& w, const std::vector<std::pair<std::string, int>>& scripts)
{
    datafile::ChunkWriter& c = w.Chunk("SCPT");
    const uint32_t n = static_cast<uint32_t>(scripts.size());
    c.U32(n);
    for (uint32_t i = 0; i < n; ++i) c.Ref(c.At(4 + 4 * n + 8 * i));  // entry offsets
    for (const auto& s : scripts) c.Str(s.first).U32(static_cast<uint32_t>(s.second));
}

class VMRunnerTest : public RunnerTestBase {
protected:
    VMRunnerTest() : RunnerTestBase("zk_vm_runner_") {}
    std::vector<std::string> Env() const
    {
        return {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", "XDG_DATA_HOME=" + dir + "/xdg"};
    }
    // Writes the data file under name, runs it headless and gives all the runner printed; a run
    // that times out or is killed fails the test.
    std::string RunOutput(datafile::DataFileWriter& w, const std::string& name)
    {
        const std::string game = dir + "/" + name;
        if (!WriteFileBytes(game, w.Build())) {
            ADD_FAILURE() << "cannot write " << game;
            return {};
        }
        ChildResult r = RunChild(runner, {"-game", game, "-headless"}, Env());
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.signal, 0);
        return r.out + r.err;
    }
};

TEST_F(VMRunnerTest, TypedAddOfABoolEntryIsAnExecutionError)
{
    // A typed add of an int32 and a bool entry is no supported pair: the game's code meets the
    // interpreter's error, reported by the runner, instead of an int32 sum.
    datafile::DataFileWriter w;
    AddGame(w, 0);
    VMAssembler create("ksl_Object_obj_main_Create_0");
    create.PushI(1).PushB(true).Op(VMOP_ADD, VMT_BOOL, VMT_INT).Conv(VMT_INT, VMT_VAR).Popz();
    ASSERT_EQ(bytecode::AddCode(w, create), 0);
    std::string game = dir + "/game.win";
    ASSERT_TRUE(WriteFileBytes(game, w.Build()));
    ChildResult r = RunChild(runner, {"-game", game, "-headless"}, Env());
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.signal, 0);
    EXPECT_NE((r.out + r.err).find("DoAdd :: Execution Error"), std::string::npos) << r.out << r.err;
}

// The typed remainder of an int32 by a double truncates the divisor to int32: a divisor
// beyond the int32 range reads as the int32 minimum, so that minimum divided by it gives 1.
TEST_F(VMRunnerTest, TypedRemainderOfAnInt32TruncatesTheDoubleDivisorToInt32)
{
    struct Case { const char* label; int32_t left; double right; const char* expect; } cases[] = {
        {"rem int min by 3e9 = ", INT32_MIN, 3e9, "rem int min by 3e9 = 1"},
        {"rem int min by -3e9 = ", INT32_MIN, -3e9, "rem int min by -3e9 = 1"},
        {"rem 7 by 2.9 = ", 7, 2.9, "rem 7 by 2.9 = 3"},
        {"rem -7 by 2.5 = ", -7, 2.5, "rem -7 by 2.5 = -3"},
    };
    datafile::DataFileWriter w;
    AddGame(w, 0);
    VMAssembler create("ksl_Object_obj_main_Create_0");
    for (const Case& c : cases) {
        create.PushS(c.label).Conv(VMT_STRING, VMT_VAR);
        create.PushI(c.left).PushD(c.right).Op(VMOP_REM, VMT_DOUBLE, VMT_INT).Conv(VMT_DOUBLE, VMT_VAR);
        create.Op(VMOP_ADD, VMT_VAR, VMT_VAR, 1).Call("show_debug_message", 1).Popz();
    }
    ASSERT_EQ(bytecode::AddCode(w, create), 0);
    std::string game = dir + "/rem.win";
    ASSERT_TRUE(WriteFileBytes(game, w.Build()));
    ChildResult r = RunChild(runner, {"-game", game, "-headless"}, Env());
    ASSERT_FALSE(r.timedOut);
    const std::string all = r.out + r.err;
    EXPECT_EQ(r.exitCode, 0) << all;
    for (const Case& c : cases) EXPECT_NE(all.find(c.expect), std::string::npos) << c.label << "\n" << all;
}

// Typed comparisons of integers compare their 64-bit difference with the epsilon: within the
// range the order is kept, and a difference that does not fit in 64 bits wraps around, so the
// int64 extremes and an int32 beside one compare by the wrapped difference.
TEST_F(VMRunnerTest, TypedIntegerComparisonsCompareTheir64BitDifference)
{
    enum { kLess = 1, kLessEqual, kEqual, kNotEqual, kGreaterEqual, kGreater };
    constexpr int64_t kLow = -9000000000000000000LL, kHigh = 9000000000000000000LL;
    struct Case { const char* label; bool leftInt32; int64_t left; int64_t right; int kind; bool expect; } cases[] = {
        {"-3 < 1e18", false, -3, 1000000000000000000LL, kLess, true},
        {"1e18 >= -3", false, 1000000000000000000LL, -3, kGreaterEqual, true},
        {"low < high", false, kLow, kHigh, kLess, false},
        {"low > high", false, kLow, kHigh, kGreater, true},
        {"high <= low", false, kHigh, kLow, kLessEqual, true},
        {"high >= low", false, kHigh, kLow, kGreaterEqual, false},
        {"low == high", false, kLow, kHigh, kEqual, false},
        {"low != high", false, kLow, kHigh, kNotEqual, true},
        {"int32 -5 < int64 max", true, -5, INT64_MAX, kLess, false},
        {"int32 5 > int64 min", true, 5, INT64_MIN, kGreater, false},
        {"int64 max == int64 max", false, INT64_MAX, INT64_MAX, kEqual, true},
    };
    datafile::DataFileWriter w;
    AddGame(w, 0);
    VMAssembler create("ksl_Object_obj_main_Create_0");
    for (const Case& c : cases) {
        create.PushS(std::string(c.label) + ": ").Conv(VMT_STRING, VMT_VAR);
        if (c.leftInt32) create.PushI(static_cast<int32_t>(c.left));
        else create.PushL(c.left);
        create.PushL(c.right).Set(c.kind, VMT_LONG, c.leftInt32 ? VMT_INT : VMT_LONG).Conv(VMT_BOOL, VMT_VAR);
        create.Op(VMOP_ADD, VMT_VAR, VMT_VAR, 1).Call("show_debug_message", 1).Popz();
    }
    ASSERT_EQ(bytecode::AddCode(w, create), 0);
    std::string game = dir + "/compare.win";
    ASSERT_TRUE(WriteFileBytes(game, w.Build()));
    ChildResult r = RunChild(runner, {"-game", game, "-headless"}, Env());
    ASSERT_FALSE(r.timedOut);
    const std::string all = r.out + r.err;
    EXPECT_EQ(r.exitCode, 0) << all;
    for (const Case& c : cases)
        EXPECT_NE(all.find(std::string(c.label) + ": " + (c.expect ? "true" : "false")), std::string::npos) << c.label << "\n" << all;
}

// The typed operators at their edges, each printed by the runner: a number and a text, the
// text repeated, integer and real division, the remainder of the truncated operands, the
// epsilon and NaN rules of ==, conversions of a bool, an int64 and an undefined value, and an
// undefined variable beside a number.
TEST_F(VMRunnerTest, TypedOperatorsAtTheirEdges)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case { const char* label; std::function<void(VMAssembler&)> value; const char* expect; } cases[] = {
        {"10 + text 2.9", [](VMAssembler& a) { a.PushD(10).PushS("2.9").Op(VMOP_ADD, VMT_STRING, VMT_DOUBLE).Conv(VMT_DOUBLE, VMT_VAR); }, "12"},
        {"10 - text 2.9", [](VMAssembler& a) { a.PushD(10).PushS("2.9").Op(VMOP_SUB, VMT_STRING, VMT_DOUBLE).Conv(VMT_DOUBLE, VMT_VAR); }, "7.1"},
        {"3 * ab", [](VMAssembler& a) { a.PushD(3).PushS("ab").Op(VMOP_MUL, VMT_STRING, VMT_DOUBLE).Conv(VMT_STRING, VMT_VAR); }, "[ababab]"},
        {"-1 * ab", [](VMAssembler& a) { a.PushD(-1).PushS("ab").Op(VMOP_MUL, VMT_STRING, VMT_DOUBLE).Conv(VMT_STRING, VMT_VAR); }, "[]"},
        {"int 7 / 2", [](VMAssembler& a) { a.PushI(7).PushI(2).Op(VMOP_DIV, VMT_INT, VMT_INT).Conv(VMT_INT, VMT_VAR); }, "3"},
        {"7 / 2", [](VMAssembler& a) { a.PushD(7).PushD(2).Op(VMOP_DIV, VMT_DOUBLE, VMT_DOUBLE).Conv(VMT_DOUBLE, VMT_VAR); }, "3.5"},
        {"7.9 rem 2.5", [](VMAssembler& a) { a.PushD(7.9).PushD(2.5).Op(VMOP_REM, VMT_DOUBLE, VMT_DOUBLE).Conv(VMT_DOUBLE, VMT_VAR); }, "3"},
        {"0.1 + 0.2 == 0.3", [](VMAssembler& a) {
             a.PushD(0.1).PushD(0.2).Op(VMOP_ADD, VMT_DOUBLE, VMT_DOUBLE).PushD(0.3).Set(3, VMT_DOUBLE, VMT_DOUBLE).Conv(VMT_BOOL, VMT_VAR);
         }, "true"},
        {"nan == nan", [nan](VMAssembler& a) { a.PushD(nan).PushD(nan).Set(3, VMT_DOUBLE, VMT_DOUBLE).Conv(VMT_BOOL, VMT_VAR); }, "false"},
        {"nan > nan", [nan](VMAssembler& a) { a.PushD(nan).PushD(nan).Set(6, VMT_DOUBLE, VMT_DOUBLE).Conv(VMT_BOOL, VMT_VAR); }, "true"},
        {"true to text", [](VMAssembler& a) { a.PushB(true).Conv(VMT_BOOL, VMT_STRING).Conv(VMT_STRING, VMT_VAR); }, "[true]"},
        {"int64 5 to variable", [](VMAssembler& a) { a.PushL(5).Conv(VMT_LONG, VMT_VAR).Call("typeof", 1); }, "int64"},
        {"undefined to bool", [](VMAssembler& a) {
             a.PushV(-7, "u").Conv(VMT_VAR, VMT_BOOL).Conv(VMT_BOOL, VMT_VAR);
         }, "false"},
        {"undefined != 0", [](VMAssembler& a) { a.PushV(-7, "u").PushD(0).Set(4, VMT_DOUBLE, VMT_VAR).Conv(VMT_BOOL, VMT_VAR); }, "true"},
        {"undefined == 0", [](VMAssembler& a) { a.PushV(-7, "u").PushD(0).Set(3, VMT_DOUBLE, VMT_VAR).Conv(VMT_BOOL, VMT_VAR); }, "false"},
        {"undefined < 0", [](VMAssembler& a) { a.PushV(-7, "u").PushD(0).Set(1, VMT_DOUBLE, VMT_VAR).Conv(VMT_BOOL, VMT_VAR); }, "false"},
        // A text beside an integer parses as an int64: after "0b" nothing is consumed, so
        // == is false and != true, while "0b101" is 5.
        {"text 0b == 0", [](VMAssembler& a) { a.PushS("0b").PushI(0).Set(3, VMT_INT, VMT_STRING).Conv(VMT_BOOL, VMT_VAR); }, "false"},
        {"text 0b != 0", [](VMAssembler& a) { a.PushS("0b").PushI(0).Set(4, VMT_INT, VMT_STRING).Conv(VMT_BOOL, VMT_VAR); }, "true"},
        {"text 0b101 == 5", [](VMAssembler& a) { a.PushS("0b101").PushI(5).Set(3, VMT_INT, VMT_STRING).Conv(VMT_BOOL, VMT_VAR); }, "true"},
        // A bool entry takes part in a comparison as it is stored.
        {"bool entry 2 == int 2", [](VMAssembler& a) {
             a.Raw(VM_Word(VMOP_PUSH, VMT_BOOL, 0, 0)).Raw(2).PushI(2).Set(3, VMT_INT, VMT_BOOL).Conv(VMT_BOOL, VMT_VAR);
         }, "true"},
        // An immediate's entry is an int32; the undefined nibble has no entry and reads as
        // undefined, which is unequal to a number and equal to undefined.
        {"immediate 5 == int 5", [](VMAssembler& a) { a.PushE(5).PushI(5).Set(3, VMT_INT, VMT_IMM).Conv(VMT_BOOL, VMT_VAR); }, "true"},
        {"0 != undefined nibble", [](VMAssembler& a) { a.PushD(0).Set(4, VMT_UNDEF, VMT_DOUBLE).Conv(VMT_BOOL, VMT_VAR); }, "true"},
        {"undefined == undefined nibble", [](VMAssembler& a) { a.PushV(-7, "u").Set(3, VMT_UNDEF, VMT_VAR).Conv(VMT_BOOL, VMT_VAR); }, "true"},
        // A pointer variable converted to a variable becomes the int64 of its address.
        {"pointer to variable", [](VMAssembler& a) {
             a.PushD(5).Conv(VMT_DOUBLE, VMT_VAR).Call("ptr", 1).Conv(VMT_VAR, VMT_VAR).Call("typeof", 1);
         }, "int64"},
    };
    datafile::DataFileWriter w;
    AddGame(w, 0);
    VMAssembler create("ksl_Object_obj_main_Create_0");
    // u = variable_global_get("nothing"): undefined
    create.PushS("nothing").Conv(VMT_STRING, VMT_VAR).Call("variable_global_get", 1).Pop(-7, "u");
    for (const Case& c : cases) {
        const bool text = c.expect[0] == '[';
        create.PushS(std::string(c.label) + " = " + (text ? "[" : "")).Conv(VMT_STRING, VMT_VAR);
        c.value(create);
        create.Op(VMOP_ADD, VMT_VAR, VMT_VAR, 1);
        if (text) create.PushS("]").Conv(VMT_STRING, VMT_VAR).Op(VMOP_ADD, VMT_VAR, VMT_VAR, 1);
        create.Call("show_debug_message", 1).Popz();
    }
    ASSERT_EQ(bytecode::AddCode(w, create), 0);
    const std::string all = RunOutput(w, "operators.win");
    for (const Case& c : cases)
        EXPECT_NE(all.find(std::string(c.label) + " = " + c.expect + "\n"), std::string::npos) << c.label << "\n" << all;
}

// The typed operators' fatal errors end the game with their text.
TEST_F(VMRunnerTest, TypedOperatorErrorsAtTheirEdges)
{
    struct Case { const char* name; std::function<void(VMAssembler&)> code; const char* expect; } cases[] = {
        {"textleft", [](VMAssembler& a) { a.PushS("a").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_STRING).Conv(VMT_STRING, VMT_VAR); }, "DoAdd :: Execution Error"},
        {"remhalf", [](VMAssembler& a) { a.PushD(5).PushD(0.5).Op(VMOP_REM, VMT_DOUBLE, VMT_DOUBLE).Conv(VMT_DOUBLE, VMT_VAR); }, "DoRem :: Divide by zero"},
        {"modtiny", [](VMAssembler& a) { a.PushD(7.5).PushD(1e-11).Op(VMOP_MOD, VMT_DOUBLE, VMT_DOUBLE).Conv(VMT_DOUBLE, VMT_VAR); }, "DoMod :: Divide by zero"},
        {"undeftod", [](VMAssembler& a) {
             a.PushS("nothing").Conv(VMT_STRING, VMT_VAR).Call("variable_global_get", 1).Conv(VMT_VAR, VMT_DOUBLE).Conv(VMT_DOUBLE, VMT_VAR);
         }, "DoConv :1: illegal undefined/null use"},
        {"subimm", [](VMAssembler& a) { a.PushD(1).PushE(2).Op(VMOP_SUB, VMT_IMM, VMT_DOUBLE).Conv(VMT_DOUBLE, VMT_VAR); }, "DoSub:: Execution Error"},
    };
    for (const Case& c : cases) {
        datafile::DataFileWriter w;
        AddGame(w, 0);
        VMAssembler create("ksl_Object_obj_main_Create_0");
        c.code(create);
        create.PushS("went on").Conv(VMT_STRING, VMT_VAR).Call("show_debug_message", 1).Popz().Popz();
        ASSERT_EQ(bytecode::AddCode(w, create), 0);
        const std::string all = RunOutput(w, std::string(c.name) + ".win");
        EXPECT_NE(all.find(c.expect), std::string::npos) << c.name << "\n" << all;
        EXPECT_EQ(all.find("went on"), std::string::npos) << c.name << "\n" << all;
    }
}

TEST_F(VMRunnerTest, CreateEventAndScriptRunAsBytecodeInTheRunner)
{
    // The create event computes 6 * 7 through a script and reads a variable of the instance
    // whose id is that number: the runner's error report then names the computed 42.
    // Chunks go in creation order and scripts must precede the function names: the game and
    // its script table first, with the code indices the bodies get below (0 and 1).
    datafile::DataFileWriter w;
    AddGame(w, 1);
    AddScripts(w, {{"times", 0}});
    VMAssembler times("ksl_Script_times");
    times.PushArg(0).PushArg(1).Op(VMOP_MUL, VMT_VAR, VMT_VAR).Ret();
    ASSERT_EQ(bytecode::AddCode(w, times, 0, 2), 0);
    VMAssembler create("ksl_Object_obj_main_Create_0");
    create.PushD(7).Conv(VMT_DOUBLE, VMT_VAR).PushD(6).Conv(VMT_DOUBLE, VMT_VAR).Call("times", 2);
    create.Conv(VMT_VAR, VMT_INT).PushV(0, "missing", VMREF_NO_INDEX).Popz();
    ASSERT_EQ(bytecode::AddCode(w, create), 1);
    std::string game = dir + "/game.win";
    ASSERT_TRUE(WriteFileBytes(game, w.Build()));
    ChildResult r = RunChild(runner, {"-game", game, "-headless"}, Env());
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.signal, 0);
    EXPECT_NE((r.out + r.err).find("Unable to find any instance for object index '42'"), std::string::npos)
        << r.out << r.err;
}

TEST_F(VMRunnerTest, BuiltinCallFromBytecodeInTheRunner)
{
    datafile::DataFileWriter w;
    AddGame(w, 0);
    VMAssembler create("ksl_Object_obj_main_Create_0");
    create.PushS("bytecode says ").Conv(VMT_STRING, VMT_VAR);
    create.PushD(6).Conv(VMT_DOUBLE, VMT_VAR).PushD(7).Conv(VMT_DOUBLE, VMT_VAR).Op(VMOP_MUL, VMT_VAR, VMT_VAR);
    create.Op(VMOP_ADD, VMT_VAR, VMT_VAR, 1).Call("show_debug_message", 1).Popz();
    bytecode::AddCode(w, create);
    std::string game = dir + "/game.win";
    ASSERT_TRUE(WriteFileBytes(game, w.Build()));
    ChildResult r = RunChild(runner, {"-game", game, "-headless"}, Env());
    ASSERT_FALSE(r.timedOut);
    if ((r.out + r.err).find("Unable to find function show_debug_message") != std::string::npos)
        GTEST_SKIP() << "the runner does not register the built-in groups yet";
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE((r.out + r.err).find("bytecode says 42"), std::string::npos) << r.out << r.err;
}

TEST_F(VMRunnerTest, FusedLoopsAndScriptCallsInTheRunner)
{
    // The create event sums i * 0.5 over i < 100 (comparison, accumulation and increment each
    // run fused), then adds fib(15) of a script that keeps its argument in a local, and prints
    // both; a second loop over a string local takes the plain instructions and appends.
    datafile::DataFileWriter w;
    AddGame(w, 1);
    AddScripts(w, {{"fib", 0}});
    VMAssembler fib("ksl_Script_fib");
    int small = fib.Label();
    fib.PushArg(0).Pop(-7, "n").PushV(-7, "n").PushD(2).Set(1, VMT_DOUBLE, VMT_VAR).Bt(small);
    fib.PushV(-7, "n").PushD(1).Op(VMOP_SUB, VMT_DOUBLE, VMT_VAR).Call("fib", 1);
    fib.PushV(-7, "n").PushD(2).Op(VMOP_SUB, VMT_DOUBLE, VMT_VAR).Call("fib", 1);
    fib.Op(VMOP_ADD, VMT_VAR, VMT_VAR).Ret();
    fib.Bind(small).PushV(-7, "n").Ret();
    ASSERT_EQ(bytecode::AddCode(w, fib, 1, 1), 0);
    VMAssembler create("ksl_Object_obj_main_Create_0");
    int top = create.Label(), end = create.Label(), top2 = create.Label(), end2 = create.Label();
    create.PushD(0).Pop(-7, "s", VMT_DOUBLE).PushD(0).Pop(-7, "i", VMT_DOUBLE);
    create.Bind(top).PushV(-7, "i").PushD(100).Set(1, VMT_DOUBLE, VMT_VAR).Bf(end);
    create.PushV(-7, "s").PushV(-7, "i").PushD(0.5).Op(VMOP_MUL, VMT_DOUBLE, VMT_VAR).Op(VMOP_ADD, VMT_VAR, VMT_VAR).Pop(-7, "s");
    create.PushV(-7, "i").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-7, "i").B(top);
    create.Bind(end).PushS("fused sum ").Conv(VMT_STRING, VMT_VAR);
    create.PushV(-7, "s").PushD(15).Conv(VMT_DOUBLE, VMT_VAR).Call("fib", 1).Op(VMOP_ADD, VMT_VAR, VMT_VAR);
    create.Op(VMOP_ADD, VMT_VAR, VMT_VAR, 1).Call("show_debug_message", 1).Popz();
    create.PushS("").Conv(VMT_STRING, VMT_VAR).Pop(-7, "t").PushD(0).Pop(-7, "i", VMT_DOUBLE);
    create.Bind(top2).PushV(-7, "i").PushD(3).Set(1, VMT_DOUBLE, VMT_VAR).Bf(end2);
    create.PushV(-7, "t").PushS("ab").Op(VMOP_ADD, VMT_STRING, VMT_VAR).Pop(-7, "t");
    create.PushV(-7, "i").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-7, "i").B(top2);
    create.Bind(end2).PushS("plain text ").Conv(VMT_STRING, VMT_VAR).PushV(-7, "t");
    create.Op(VMOP_ADD, VMT_VAR, VMT_VAR, 1).Call("show_debug_message", 1).Popz();
    ASSERT_EQ(bytecode::AddCode(w, create), 1);
    std::string game = dir + "/fused.win";
    ASSERT_TRUE(WriteFileBytes(game, w.Build()));
    ChildResult r = RunChild(runner, {"-game", game, "-headless"}, Env());
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // sum of i * 0.5 for i < 100 is 2475; fib(15) is 610
    EXPECT_NE((r.out + r.err).find("fused sum 3085"), std::string::npos) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find("plain text ababab"), std::string::npos) << r.out << r.err;
}

// pop.v.v whose word names instance code -7 stores into the local whatever its reference says:
// an instance code on the stack (here -5, global) is skipped and the instance-id offset bit is
// not applied. The sum stored so comes from a fused run of the two locals' add.
TEST_F(VMRunnerTest, AStoreNamingTheLocalCodeInTheWordWritesTheLocal)
{
    datafile::DataFileWriter w;
    AddGame(w, 0);
    VMAssembler create("ksl_Object_obj_main_Create_0");
    create.PushD(2).Pop(-7, "a", VMT_DOUBLE).PushD(3).Pop(-7, "b", VMT_DOUBLE);
    create.PushV(-7, "a").PushV(-7, "b").Op(VMOP_ADD, VMT_VAR, VMT_VAR).PushI(-5).Pop(-7, "x", VMT_VAR, VMREF_NO_INDEX);
    create.PushD(4).Conv(VMT_DOUBLE, VMT_VAR).Pop(-7, "y", VMT_VAR, VMREF_NO_INDEX | VMREF_CODE_IN_WORD | VMREF_ID_OFFSET);
    create.PushS("local x ").Conv(VMT_STRING, VMT_VAR).PushV(-7, "x").Op(VMOP_ADD, VMT_VAR, VMT_VAR, 1);
    create.Call("show_debug_message", 1).Popz();
    create.PushS("local y ").Conv(VMT_STRING, VMT_VAR).PushV(-7, "y").Op(VMOP_ADD, VMT_VAR, VMT_VAR, 1);
    create.Call("show_debug_message", 1).Popz();
    create.PushS("global x ").Conv(VMT_STRING, VMT_VAR).PushGlobal("x").Op(VMOP_ADD, VMT_VAR, VMT_VAR, 1);
    create.Call("show_debug_message", 1).Popz();
    ASSERT_EQ(bytecode::AddCode(w, create), 0);
    const std::string all = RunOutput(w, "localstore.win");
    EXPECT_NE(all.find("local x 5"), std::string::npos) << all;
    EXPECT_NE(all.find("local y 4"), std::string::npos) << all;
    EXPECT_EQ(all.find("global x 5"), std::string::npos) << all;
    EXPECT_NE(all.find("global variable name 'x'"), std::string::npos) << all;
}

// push.v of a local's element with code -7 and the write bit makes a local that was never
// assigned an array (with bit 31 set too, the index on the stack grows it to reach that
// element, itself made an array); reading a local with push.l before any assignment is fatal.
TEST_F(VMRunnerTest, AWriteModePushMakesAnUnassignedLocalAnArray)
{
    datafile::DataFileWriter w;
    AddGame(w, 0);
    VMAssembler create("ksl_Object_obj_main_Create_0");
    create.PushI(2).PushV(-7, "x", VMREF_NO_INDEX | VMREF_WRITE | VMREF_CODE_IN_WORD).Popz();
    create.PushS("is array ").Conv(VMT_STRING, VMT_VAR).PushV(-7, "x").Call("is_array", 1).Op(VMOP_ADD, VMT_VAR, VMT_VAR, 1);
    create.Call("show_debug_message", 1).Popz();
    create.PushS("length ").Conv(VMT_STRING, VMT_VAR).PushV(-7, "x").Call("array_length", 1).Op(VMOP_ADD, VMT_VAR, VMT_VAR, 1);
    create.Call("show_debug_message", 1).Popz();
    create.PushS("element 2 is array ").Conv(VMT_STRING, VMT_VAR).PushI(2).PushV(-7, "x", VMREF_CODE_IN_WORD);
    create.Call("is_array", 1).Op(VMOP_ADD, VMT_VAR, VMT_VAR, 1).Call("show_debug_message", 1).Popz();
    create.PushLocal("never").Popz();
    ASSERT_EQ(bytecode::AddCode(w, create), 0);
    const std::string all = RunOutput(w, "writepush.win");
    EXPECT_NE(all.find("is array true"), std::string::npos) << all;
    EXPECT_NE(all.find("length 3"), std::string::npos) << all;
    EXPECT_NE(all.find("element 2 is array true"), std::string::npos) << all;
    EXPECT_NE(all.find("local variable never("), std::string::npos) << all;
    EXPECT_NE(all.find(") not set before reading it."), std::string::npos) << all;
}

// pushac on a local array of length 2 with index 5 grows it to 6 elements, makes element 5 an
// empty nested array and leaves a pointer value to it (the index is gone: popz takes the
// pointer and the code goes on); chkindex lets 31999 through and stops at 32000.
TEST_F(VMRunnerTest, ArrayBreakOperationsGrowAndCheckThroughTheRunner)
{
    datafile::DataFileWriter w;
    AddGame(w, 0);
    VMAssembler create("ksl_Object_obj_main_Create_0");
    create.PushD(1).Conv(VMT_DOUBLE, VMT_VAR).PushI(1).Pop(-7, "m", VMT_VAR, VMREF_CODE_IN_WORD);
    create.PushV(-7, "m").PushI(5).Break(-4).Popz();
    create.PushS("length ").Conv(VMT_STRING, VMT_VAR).PushV(-7, "m").Call("array_length", 1).Op(VMOP_ADD, VMT_VAR, VMT_VAR, 1);
    create.Call("show_debug_message", 1).Popz();
    create.PushS("nested length ").Conv(VMT_STRING, VMT_VAR).PushI(5).PushV(-7, "m", VMREF_CODE_IN_WORD);
    create.Call("array_length", 1).Op(VMOP_ADD, VMT_VAR, VMT_VAR, 1).Call("show_debug_message", 1).Popz();
    create.PushS("checked ").Conv(VMT_STRING, VMT_VAR).PushI(31999).Break(-1).Conv(VMT_INT, VMT_VAR).Op(VMOP_ADD, VMT_VAR, VMT_VAR, 1);
    create.Call("show_debug_message", 1).Popz();
    create.PushI(32000).Break(-1).Popz(VMT_INT);
    create.PushS("went on").Conv(VMT_STRING, VMT_VAR).Call("show_debug_message", 1).Popz();
    ASSERT_EQ(bytecode::AddCode(w, create), 0);
    const std::string all = RunOutput(w, "arraybreaks.win");
    EXPECT_NE(all.find("length 6\n"), std::string::npos) << all;
    EXPECT_NE(all.find("nested length 0\n"), std::string::npos) << all;
    EXPECT_NE(all.find("checked 31999\n"), std::string::npos) << all;
    EXPECT_NE(all.find("Array index must be < 32000"), std::string::npos) << all;
    EXPECT_EQ(all.find("went on"), std::string::npos) << all;
}

TEST_F(VMRunnerTest, ExceptionsCaughtInALoopInTheRunner)
{
    // The create event catches, five times, what the script "thrower" throws from the middle of
    // an expression ("tmp" + throw "boom"), itself called from the middle of one ("x" + ...),
    // with a string pushed before the loop. It prints that string, the count and the message:
    // the frames the exception left released what they held (the sanitizer build reports a
    // string left behind) and what was below the try is intact.
    datafile::DataFileWriter w;
    AddGame(w, 1);
    AddScripts(w, {{"thrower", 0}});
    VMAssembler thrower("ksl_Script_thrower");
    thrower.PushS("tmp").Conv(VMT_STRING, VMT_VAR).PushS("boom").Conv(VMT_STRING, VMT_VAR).Call("@@throw@@", 1);
    thrower.Op(VMOP_ADD, VMT_VAR, VMT_VAR, 1).Ret();
    ASSERT_EQ(bytecode::AddCode(w, thrower, 0, 0), 0);
    VMAssembler create("ksl_Object_obj_main_Create_0");
    int top = create.Label(), end = create.Label(), handler = create.Label(), next = create.Label();
    create.PushD(0).Pop(-7, "k", VMT_DOUBLE).PushD(0).Pop(-7, "n", VMT_DOUBLE);
    create.PushS("kept").Conv(VMT_STRING, VMT_VAR);
    create.Bind(top).PushV(-7, "k").PushD(5).Set(1, VMT_DOUBLE, VMT_VAR).Bf(end);
    create.PushI(-1).Conv(VMT_INT, VMT_VAR).PushOffset(handler).Conv(VMT_INT, VMT_VAR).Call("@@try_hook@@", 2).Popz();
    create.PushS("x").Conv(VMT_STRING, VMT_VAR).Call("thrower", 0).Op(VMOP_ADD, VMT_VAR, VMT_VAR, 1).Popz();
    create.Call("@@try_unhook@@", 0).Popz().B(next);
    create.Bind(handler).Pop(-7, "e").Call("@@try_unhook@@", 0).Popz().Call("@@finish_catch@@", 0).Popz();
    create.PushV(-7, "n").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-7, "n");
    create.Bind(next).PushV(-7, "k").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-7, "k").B(top);
    // "kept" + " caught " + n + " " + e
    create.Bind(end).PushS(" caught ").Conv(VMT_STRING, VMT_VAR).Op(VMOP_ADD, VMT_VAR, VMT_VAR, 1);
    create.PushV(-7, "n").Op(VMOP_ADD, VMT_VAR, VMT_VAR, 1).PushS(" ").Conv(VMT_STRING, VMT_VAR).Op(VMOP_ADD, VMT_VAR, VMT_VAR, 1);
    create.PushV(-7, "e").Op(VMOP_ADD, VMT_VAR, VMT_VAR, 1).Call("show_debug_message", 1).Popz();
    ASSERT_EQ(bytecode::AddCode(w, create), 1);
    std::string game = dir + "/caught.win";
    ASSERT_TRUE(WriteFileBytes(game, w.Build()));
    ChildResult r = RunChild(runner, {"-game", game, "-headless"}, Env());
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE((r.out + r.err).find("kept caught 5 boom"), std::string::npos) << r.out << r.err;
}

// Recursive Fibonacci whose argument is read through read(a): the argument slot, the built-in
// argument0 or the built-in argument[0].
void FibBody(VMAssembler& fib, const std::function<void(VMAssembler&)>& read)
{
    int small = fib.Label();
    read(fib);
    fib.PushD(2).Set(1, VMT_DOUBLE, VMT_VAR).Bt(small);
    read(fib);
    fib.PushD(1).Op(VMOP_SUB, VMT_DOUBLE, VMT_VAR).Call("fib", 1);
    read(fib);
    fib.PushD(2).Op(VMOP_SUB, VMT_DOUBLE, VMT_VAR).Call("fib", 1);
    fib.Op(VMOP_ADD, VMT_VAR, VMT_VAR).Ret();
    fib.Bind(small);
    read(fib);
    fib.Ret();
}

void ReadArgSlot(VMAssembler& a) { a.PushArg(0); }
void ReadArgument0(VMAssembler& a) { a.PushV(-6, "argument0"); }
void ReadArgumentIndexed(VMAssembler& a) { a.PushE(0).PushV(-6, "argument", VMREF_CODE_IN_WORD); }

TEST_F(VMRunnerTest, ArgumentBuiltinsReadTheRunningScriptsArguments)
{
    // Each way of reading an argument gives the same values: fib(15) through argument0 and
    // argument[0] (the fused compare and subtract take both), argument1 and argument[1] of a
    // string, argument2 past the count undefined, argument_count; and argument[2] past the count
    // (compared with a constant) is the built-in's error.
    struct Case {
        const char* name;
        void (*read)(VMAssembler&);
    };
    const Case cases[] = {{"slot", ReadArgSlot}, {"argument0", ReadArgument0}, {"argument[0]", ReadArgumentIndexed}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        datafile::DataFileWriter w;
        AddGame(w, 2);
        AddScripts(w, {{"fib", 0}, {"probe", 1}});
        VMAssembler fib("ksl_Script_fib");
        FibBody(fib, c.read);
        ASSERT_EQ(bytecode::AddCode(w, fib, 0, 1), 0);
        // probe(x, s): "<s><s> <argument_count> <is_undefined(argument2)>", then argument[2]
        VMAssembler probe("ksl_Script_probe");
        probe.PushV(-6, "argument1").PushE(1).PushV(-6, "argument", VMREF_CODE_IN_WORD).Op(VMOP_ADD, VMT_VAR, VMT_VAR, 1);
        probe.PushS(" ").Conv(VMT_STRING, VMT_VAR).Op(VMOP_ADD, VMT_VAR, VMT_VAR, 1);
        probe.PushV(-6, "argument_count").Call("string", 1).Op(VMOP_ADD, VMT_VAR, VMT_VAR, 1);
        probe.PushS(" ").Conv(VMT_STRING, VMT_VAR).Op(VMOP_ADD, VMT_VAR, VMT_VAR, 1);
        probe.PushV(-6, "argument2").Call("is_undefined", 1).Call("string", 1).Op(VMOP_ADD, VMT_VAR, VMT_VAR, 1);
        probe.Call("show_debug_message", 1).Popz();
        // if (argument[2] < 2): the compare with a constant runs fused only over an argument
        // that exists; this one does not, and the read reports the error.
        int after = probe.Label();
        probe.PushE(2).PushV(-6, "argument", VMREF_CODE_IN_WORD).PushD(2).Set(1, VMT_DOUBLE, VMT_VAR).Bt(after);
        probe.Bind(after).Exit();
        ASSERT_EQ(bytecode::AddCode(w, probe, 0, 2), 1);
        VMAssembler create("ksl_Object_obj_main_Create_0");
        create.PushS("fib ").Conv(VMT_STRING, VMT_VAR).PushD(15).Conv(VMT_DOUBLE, VMT_VAR).Call("fib", 1);
        create.Call("string", 1).Op(VMOP_ADD, VMT_VAR, VMT_VAR, 1).Call("show_debug_message", 1).Popz();
        create.PushS("ab").Conv(VMT_STRING, VMT_VAR).PushD(1).Conv(VMT_DOUBLE, VMT_VAR).Call("probe", 2).Popz();
        ASSERT_EQ(bytecode::AddCode(w, create), 2);
        std::string game = dir + "/args.win";
        ASSERT_TRUE(WriteFileBytes(game, w.Build()));
        ChildResult r = RunChild(runner, {"-game", game, "-headless"}, Env());
        ASSERT_FALSE(r.timedOut);
        EXPECT_EQ(r.signal, 0);
        const std::string out = r.out + r.err;
        EXPECT_NE(out.find("fib 610"), std::string::npos) << out;
        EXPECT_NE(out.find("abab 2 1"), std::string::npos) << out;
        EXPECT_NE(out.find("illegal access of argument, argument is not provided to script"), std::string::npos) << out;
    }
}

TEST_F(VMRunnerTest, ADeclaredArgumentACallLeavesOutIsUndefinedInTheGame)
{
    // two(a, b) declares two arguments and compares b with 7 in one fused run, which reads it
    // without testing the count; the create event calls it with one argument, a 7 pushed right
    // above it, in a loop (so its site is called more than once): b is undefined each time. The
    // same holds for a script that declares no arguments and reads argument1.
    for (const bool undeclared : {false, true}) {
        SCOPED_TRACE(undeclared ? "argument1, none declared" : "slot 1, two declared");
        datafile::DataFileWriter w;
        AddGame(w, 1);
        AddScripts(w, {{"two", 0}});
        VMAssembler two("ksl_Script_two");
        const int yes = two.Label();
        if (undeclared) two.PushV(-6, "argument1");
        else two.PushArg(1);
        two.PushD(7).Set(3, VMT_DOUBLE, VMT_VAR).Bt(yes);
        two.PushS("b undefined").Conv(VMT_STRING, VMT_VAR).Ret();
        two.Bind(yes).PushS("b is the caller's 7").Conv(VMT_STRING, VMT_VAR).Ret();
        ASSERT_EQ(bytecode::AddCode(w, two, 0, undeclared ? 0 : 2), 0);
        VMAssembler create("ksl_Object_obj_main_Create_0");
        create.PushD(0).Pop(-7, "i", VMT_DOUBLE);
        const int top = create.Label(), end = create.Label();
        create.Bind(top).PushV(-7, "i").PushD(3).Set(1, VMT_DOUBLE, VMT_VAR).Bf(end);
        create.PushD(7).Conv(VMT_DOUBLE, VMT_VAR).PushD(5).Conv(VMT_DOUBLE, VMT_VAR).Call("two", 1);
        create.Call("show_debug_message", 1).Popz().Popz();
        create.PushV(-7, "i").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-7, "i").B(top);
        create.Bind(end).Call("game_end", 0).Popz();
        ASSERT_EQ(bytecode::AddCode(w, create), 1);
        const std::string out = RunOutput(w, "left_out.win");
        size_t count = 0;
        for (size_t at = out.find("b undefined"); at != std::string::npos; at = out.find("b undefined", at + 1)) ++count;
        EXPECT_EQ(count, 3u) << out;
        EXPECT_EQ(out.find("the caller's 7"), std::string::npos) << out;
    }
}

TEST_F(VMRunnerTest, LoopsOverLocalsCompareWithinTheEpsilon)
{
    // i = 0; while (i < 1) { s = s + i * 10; n = n + 1; i = i + 0.1 }: ten steps, as i reaches
    // 0.9999999999999999, within the epsilon of 1; j = 0; while (j <= 0.3) { m = m + 1; j = j + 0.1 }:
    // four steps, as 0.30000000000000004 is within the epsilon of 0.3. The loops are the runs the
    // interpreter fuses (the compare and branch, the accumulation, the steps and back edges).
    datafile::DataFileWriter w;
    AddGame(w, 0);
    VMAssembler create("ksl_Object_obj_main_Create_0");
    for (const char* name : {"s", "n", "i", "m", "j"}) create.PushD(0).Pop(-7, name, VMT_DOUBLE);
    int top = create.Label(), end = create.Label();
    create.Bind(top).PushV(-7, "i").PushD(1).Set(1, VMT_DOUBLE, VMT_VAR).Bf(end);
    create.PushV(-7, "s").PushV(-7, "i").PushD(10).Op(VMOP_MUL, VMT_DOUBLE, VMT_VAR).Op(VMOP_ADD, VMT_VAR, VMT_VAR).Pop(-7, "s");
    create.PushV(-7, "n").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-7, "n");
    create.PushV(-7, "i").PushD(0.1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-7, "i").B(top);
    create.Bind(end);
    int top2 = create.Label(), end2 = create.Label();
    create.Bind(top2).PushV(-7, "j").PushD(0.3).Set(2, VMT_DOUBLE, VMT_VAR).Bf(end2);
    create.PushV(-7, "m").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-7, "m");
    create.PushV(-7, "j").PushD(0.1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-7, "j").B(top2);
    create.Bind(end2);
    create.PushS("loops ").Conv(VMT_STRING, VMT_VAR).PushV(-7, "n").Call("string", 1).Op(VMOP_ADD, VMT_VAR, VMT_VAR, 1);
    create.PushS(" ").Conv(VMT_STRING, VMT_VAR).Op(VMOP_ADD, VMT_VAR, VMT_VAR, 1);
    create.PushV(-7, "m").Call("string", 1).Op(VMOP_ADD, VMT_VAR, VMT_VAR, 1);
    create.PushS(" ").Conv(VMT_STRING, VMT_VAR).Op(VMOP_ADD, VMT_VAR, VMT_VAR, 1);
    create.PushV(-7, "s").Call("string", 1).Op(VMOP_ADD, VMT_VAR, VMT_VAR, 1).Call("show_debug_message", 1).Popz();
    bytecode::AddCode(w, create);
    std::string game = dir + "/loops.win";
    ASSERT_TRUE(WriteFileBytes(game, w.Build()));
    ChildResult r = RunChild(runner, {"-game", game, "-headless"}, Env());
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::string out = r.out + r.err;
    EXPECT_NE(out.find("loops 10 4 45"), std::string::npos) << out;
}

// Fused comparisons of two locals, or of a local and a constant, followed by bt or bf give the
// typed comparison's result at the edges of the epsilon rule: 0.1 + 0.2 (summed by a fused
// store run) equals 0.3, two NaNs are unequal and each greater than the other, equal
// infinities are equal, a NaN beside a number makes every comparison false (!= too), and a
// wider epsilon set by math_set_epsilon takes effect at once.
TEST_F(VMRunnerTest, FusedComparisonsKeepTheEdgesOfTheEpsilonRule)
{
    enum { kLess = 1, kLessEqual, kEqual, kNotEqual, kGreaterEqual, kGreater };
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    struct Case { const char* label; double p, q; int kind; bool expect; } cases[] = {
        {"sum == 0.3", 0, 0.3, kEqual, true},   // p is 0.1 + 0.2 (see below)
        {"sum != 0.3", 0, 0.3, kNotEqual, false},
        {"sum < 0.3", 0, 0.3, kLess, false},
        {"sum >= 0.3", 0, 0.3, kGreaterEqual, true},
        {"nan == nan", nan, nan, kEqual, false},
        {"nan != nan", nan, nan, kNotEqual, true},
        {"nan > nan", nan, nan, kGreater, true},
        {"nan >= nan", nan, nan, kGreaterEqual, true},
        {"nan < nan", nan, nan, kLess, false},
        {"inf == inf", inf, inf, kEqual, true},
        {"-inf < inf", -inf, inf, kLess, true},
        {"nan < 1", nan, 1, kLess, false},
        {"nan > 1", nan, 1, kGreater, false},
        {"nan <= 1", nan, 1, kLessEqual, false},
        {"nan == 1", nan, 1, kEqual, false},
        {"nan != 1", nan, 1, kNotEqual, false},  // a NaN difference: every comparison false
        {"1 >= nan", 1, nan, kGreaterEqual, false},
        {"wide 1 == 1.3", 1, 1.3, kEqual, true},  // after math_set_epsilon(0.5)
        {"wide 1 < 1.3", 1, 1.3, kLess, false},
    };
    datafile::DataFileWriter w;
    AddGame(w, 0);
    VMAssembler create("ksl_Object_obj_main_Create_0");
    for (const Case& c : cases) {
        if (std::string(c.label).rfind("wide", 0) == 0 && &c == &cases[17])
            create.PushD(0.5).Conv(VMT_DOUBLE, VMT_VAR).Call("math_set_epsilon", 1).Popz();
        for (int form = 0; form < 4; ++form) {  // bt or bf; the second operand a local or a constant
            const bool bt = form & 1, constant = form & 2;
            if (std::string(c.label).rfind("sum", 0) == 0) {
                create.PushD(0.1).Pop(-7, "a", VMT_DOUBLE).PushD(0.2).Pop(-7, "b", VMT_DOUBLE);
                create.PushV(-7, "a").PushV(-7, "b").Op(VMOP_ADD, VMT_VAR, VMT_VAR).Pop(-7, "p");
            } else {
                create.PushD(c.p).Pop(-7, "p", VMT_DOUBLE);
            }
            create.PushD(c.q).Pop(-7, "q", VMT_DOUBLE);
            const int other = create.Label(), done = create.Label();
            create.PushV(-7, "p");
            if (constant) create.PushD(c.q).Set(c.kind, VMT_DOUBLE, VMT_VAR);
            else create.PushV(-7, "q").Set(c.kind, VMT_VAR, VMT_VAR);
            if (bt) create.Bt(other);
            else create.Bf(other);
            const std::string tag = std::string(c.label) + (constant ? " (constant)" : " (local)") + (bt ? " bt: " : " bf: ");
            create.PushS(tag + (bt ? "false" : "true")).Conv(VMT_STRING, VMT_VAR).Call("show_debug_message", 1).Popz().B(done);
            create.Bind(other).PushS(tag + (bt ? "true" : "false")).Conv(VMT_STRING, VMT_VAR).Call("show_debug_message", 1).Popz();
            create.Bind(done);
        }
    }
    ASSERT_EQ(bytecode::AddCode(w, create), 0);
    const std::string all = RunOutput(w, "fusedcompare.win");
    for (const Case& c : cases)
        for (const char* form : {" (local) bt: ", " (local) bf: ", " (constant) bt: ", " (constant) bf: "})
            EXPECT_NE(all.find(std::string(c.label) + form + (c.expect ? "true" : "false")), std::string::npos)
                << c.label << form << "\n" << all;
}

TEST_F(VMRunnerTest, MethodWithBoundArgumentsTakesThemFirst)
{
    // m = method({}, probe); m.[[BoundArgs]] = [1, 2]; m(3): probe sees 1, 2, 3 and a count of 3.
    // A function's "length" above the given count pads the arguments with undefined.
    datafile::DataFileWriter w;
    AddGame(w, 1);
    AddScripts(w, {{"probe", 0}});
    VMAssembler probe("ksl_Script_probe");
    probe.PushArg(0).PushD(100).Op(VMOP_MUL, VMT_DOUBLE, VMT_VAR);
    probe.PushArg(1).PushD(10).Op(VMOP_MUL, VMT_DOUBLE, VMT_VAR).Op(VMOP_ADD, VMT_VAR, VMT_VAR);
    probe.PushArg(2).Op(VMOP_ADD, VMT_VAR, VMT_VAR).Call("string", 1);
    probe.PushS("/").Conv(VMT_STRING, VMT_VAR).Op(VMOP_ADD, VMT_VAR, VMT_VAR);
    probe.PushV(-6, "argument_count").Call("string", 1).Op(VMOP_ADD, VMT_VAR, VMT_VAR).Ret();
    ASSERT_EQ(bytecode::AddCode(w, probe, 0, 0), 0);
    VMAssembler create("ksl_Object_obj_main_Create_0");
    create.PushD(100000).Conv(VMT_DOUBLE, VMT_VAR).Call("@@NewObject@@", 0).Call("method", 2).Pop(-1, "m");
    create.PushD(2).Conv(VMT_DOUBLE, VMT_VAR).PushD(1).Conv(VMT_DOUBLE, VMT_VAR).Call("@@NewKSLArray@@", 2);
    create.PushS("[[BoundArgs]]").Conv(VMT_STRING, VMT_VAR).PushV(-1, "m").Call("variable_struct_set", 3).Popz();
    create.PushS("bound ").Conv(VMT_STRING, VMT_VAR);
    create.PushD(3).Conv(VMT_DOUBLE, VMT_VAR).PushE(-1).Conv(VMT_INT, VMT_VAR).PushV(-1, "m").CallV(1);
    create.Op(VMOP_ADD, VMT_VAR, VMT_VAR).Call("show_debug_message", 1).Popz();
    // p = method(undefined, probe); p.length = 5; p(7, 8, 9): padded to five arguments.
    create.PushD(100000).Conv(VMT_DOUBLE, VMT_VAR).PushV(-6, "undefined").Call("method", 2).Pop(-1, "p");
    create.PushD(5).Conv(VMT_DOUBLE, VMT_VAR).PushS("length").Conv(VMT_STRING, VMT_VAR).PushV(-1, "p");
    create.Call("variable_struct_set", 3).Popz();
    create.PushS("padded ").Conv(VMT_STRING, VMT_VAR);
    create.PushD(9).Conv(VMT_DOUBLE, VMT_VAR).PushD(8).Conv(VMT_DOUBLE, VMT_VAR).PushD(7).Conv(VMT_DOUBLE, VMT_VAR);
    create.PushE(-1).Conv(VMT_INT, VMT_VAR).PushV(-1, "p").CallV(3);
    create.Op(VMOP_ADD, VMT_VAR, VMT_VAR).Call("show_debug_message", 1).Popz();
    ASSERT_EQ(bytecode::AddCode(w, create), 1);
    std::string game = dir + "/bound.win";
    ASSERT_TRUE(WriteFileBytes(game, w.Build()));
    ChildResult r = RunChild(runner, {"-game", game, "-headless"}, Env());
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.signal, 0);
    const std::string out = r.out + r.err;
    EXPECT_NE(out.find("bound 123/3"), std::string::npos) << out;
    EXPECT_NE(out.find("padded 789/5"), std::string::npos) << out;
}

TEST_F(VMRunnerTest, VariableScopesOfTheInterpreterInTheRunner)
{
    // Three scopes a game meets through the loader: a constructor-style script (bit 31 of its
    // code index) whose self reads the static it set through the prototype it lends; the
    // numbered argument variable argument2 under the argument scope (-15); and a global named
    // like a built-in function, which reads as that function and is called.
    datafile::DataFileWriter w;
    AddGame(w, 2);
    AddScripts(w, {{"ctor", static_cast<int>(0x80000000u)}, {"third", 1}});
    VMAssembler ctor("ksl_Script_ctor");
    ctor.PushD(5).Pop(-16, "zk_static", VMT_DOUBLE).PushV(-1, "zk_static").Ret();
    ASSERT_EQ(bytecode::AddCode(w, ctor, 0, 0), 0);
    VMAssembler third("ksl_Script_third");
    third.PushV(-15, "argument2").Ret();
    ASSERT_EQ(bytecode::AddCode(w, third, 0, 3), 1);
    VMAssembler create("ksl_Object_obj_main_Create_0");
    // show_debug_message("ctor sees " + ctor())
    create.PushS("ctor sees ").Conv(VMT_STRING, VMT_VAR).Call("ctor", 0).Op(VMOP_ADD, VMT_VAR, VMT_VAR, 1);
    create.Call("show_debug_message", 1).Popz();
    // show_debug_message("third is " + third(1, 2, "c"))
    create.PushS("third is ").Conv(VMT_STRING, VMT_VAR);
    create.PushS("c").Conv(VMT_STRING, VMT_VAR).PushD(2).Conv(VMT_DOUBLE, VMT_VAR).PushD(1).Conv(VMT_DOUBLE, VMT_VAR);
    create.Call("third", 3).Op(VMOP_ADD, VMT_VAR, VMT_VAR, 1).Call("show_debug_message", 1).Popz();
    // global.show_debug_message("through the global")
    create.PushS("through the global").Conv(VMT_STRING, VMT_VAR).PushE(-1).Conv(VMT_INT, VMT_VAR);
    create.PushV(-5, "show_debug_message").CallV(1).Popz();
    ASSERT_EQ(bytecode::AddCode(w, create), 2);
    std::string game = dir + "/scopes.win";
    ASSERT_TRUE(WriteFileBytes(game, w.Build()));
    ChildResult r = RunChild(runner, {"-game", game, "-headless"}, Env());
    ASSERT_FALSE(r.timedOut);
    const std::string all = r.out + r.err;
    if (all.find("Unable to find function show_debug_message") != std::string::npos)
        GTEST_SKIP() << "the runner does not register the built-in groups yet";
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(all.find("ctor sees 5"), std::string::npos) << all;
    EXPECT_NE(all.find("third is c"), std::string::npos) << all;
    EXPECT_NE(all.find("through the global"), std::string::npos) << all;
}

// A script and the two functions nested in it share one block of code words: the nested
// entries begin at their own start offsets inside it, each called by name, the first twice.
TEST_F(VMRunnerTest, NestedFunctionsRunFromTheirStartInsideTheirScriptsWords)
{
    using rungame::D;
    using rungame::Result;
    using rungame::V;
    rungame::Game g;
    VMAssembler block("ksl_Script_scr_outer");
    rungame::Print(block, "vm outer");
    block.PushD(1).Conv(VMT_DOUBLE, VMT_VAR).Ret();
    const uint32_t innerStart = block.Here();
    rungame::Print(block, "vm inner {0}", {V(-6, "argument0")});
    block.PushArg(0).PushD(2).Conv(VMT_DOUBLE, VMT_VAR).Op(VMOP_ADD, VMT_VAR, VMT_VAR).Ret();
    const uint32_t secondStart = block.Here();
    rungame::Print(block, "vm second");
    block.PushD(3).Conv(VMT_DOUBLE, VMT_VAR).Ret();
    const int outer = g.Script("scr_outer", block);
    g.ScriptEntry("scr_inner", static_cast<uint32_t>(g.SharedCode(outer, "ksl_Script_scr_inner", innerStart, 0, 1)));
    g.ScriptEntry("scr_second", static_cast<uint32_t>(g.SharedCode(outer, "ksl_Script_scr_second", secondStart)));
    rungame::OneInstanceGame(g, [](VMAssembler& a) {
        rungame::Print(a, "vm results {0} {1} {2} {3}",
                       {Result("scr_outer", {}), Result("scr_inner", {D(7)}), Result("scr_second", {}), Result("scr_inner", {D(40)})});
    });
    rungame::RunResult run = rungame::RunGame(g, dir, "vm ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    // Arguments are pushed last first: the last call's body runs first.
    EXPECT_EQ(run.lines, (std::vector<std::string>{"vm inner 40", "vm second", "vm inner 7", "vm outer", "vm results 1 9 3 42"}))
        << run.all;
}

// A byte the opcode table does not name is no reason to refuse the file: it runs its slot's
// handler (0x03: push.b, whose operand is then the word after it), and what that handler meets
// is its runtime error, which ends the game like any other.
TEST_F(VMRunnerTest, AnOpcodeByteOutsideTheTableRunsItsSlotsHandler)
{
    datafile::DataFileWriter w;
    AddGame(w, 0);
    VMAssembler create("ksl_Object_obj_main_Create_0");
    create.Raw(0x03000000u);  // no such opcode
    bytecode::AddCode(w, create);
    std::string game = dir + "/bad.win";
    ASSERT_TRUE(WriteFileBytes(game, w.Build()));
    std::vector<std::string> env = Env();
    env.push_back(LeakCheckOff());  // the handler's error ends the start-up at once
    ChildResult r = RunChild(runner, {"-game", game, "-headless"}, env);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find("Run_Start\n"), std::string::npos) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find("DoPushBuiltin :: variable index is out of range"), std::string::npos) << r.out << r.err;
}

// Bits 29 and 31 of an opcode byte take no part in dispatch: a body whose push, mul and branch
// bytes differ from the table's only there runs as the table's instructions would. A byte whose
// operand form differs (push.l without its operand) runs too, reading the next word as its
// operand.
TEST_F(VMRunnerTest, OpcodeBytesDifferingInTheFreeBitsRunAsTheTablesInstructions)
{
    datafile::DataFileWriter w;
    AddGame(w, 0);
    VMAssembler create("ksl_Object_obj_main_Create_0");
    const size_t push = create.Words().size();
    create.PushD(6);
    const size_t push2 = create.Words().size();
    create.PushD(7);
    const size_t mul = create.Words().size();
    create.Op(VMOP_MUL, VMT_DOUBLE, VMT_DOUBLE);
    const int over = create.Label();
    const size_t branch = create.Words().size();
    create.B(over);
    create.Bind(over);
    create.Conv(VMT_DOUBLE, VMT_VAR).Call("string", 1);
    create.PushS("free bits ").Conv(VMT_STRING, VMT_VAR).Op(VMOP_ADD, VMT_VAR, VMT_VAR);
    create.Call("show_debug_message", 1).Popz().Exit();
    std::string error;
    ASSERT_TRUE(create.Finish(error)) << error;
    std::vector<uint32_t>& words = create.MutableWords();
    words[push] &= ~0x80000000u;   // push.d as 0x40
    words[push2] |= 0x20000000u;   // push.d as 0xE0
    words[mul] |= 0xA0000000u;     // mul as 0xA8
    words[branch] &= ~0xA0000000u; // b as 0x16
    ASSERT_EQ(bytecode::AddCode(w, create), 0);
    std::string game = dir + "/bits.win";
    ASSERT_TRUE(WriteFileBytes(game, w.Build()));
    ChildResult r = RunChild(runner, {"-game", game, "-headless"}, Env());
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find("42free bits"), std::string::npos) << r.out << r.err;

    datafile::DataFileWriter bad;
    AddGame(bad, 0);
    VMAssembler local("ksl_Object_obj_main_Create_0");
    local.Raw(0x81050000u).Popz().Exit();  // push.l.v without its operand bit
    bytecode::AddCode(bad, local);
    game = dir + "/bad.win";
    ASSERT_TRUE(WriteFileBytes(game, bad.Build()));
    std::vector<std::string> env = Env();
    env.push_back(LeakCheckOff());  // the error ends the start-up at once
    r = RunChild(runner, {"-game", game, "-headless"}, env);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find("Run_Start\n"), std::string::npos) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find("not set before reading it"), std::string::npos) << r.out << r.err;
}

// A data file before format version 15 writes popz in the old slot 31 (a word below
// 0xFF000000): each one pops its entry, so the value printed is the one pushed first.
TEST_F(VMRunnerTest, PopzOfAnOldFilePopsItsEntry)
{
    datafile::DataFileWriter w;
    AddGame(w, 0, 14);
    VMAssembler create("ksl_Object_obj_main_Create_0");
    create.PushS("old popz ").Conv(VMT_STRING, VMT_VAR);
    create.PushD(1).Conv(VMT_DOUBLE, VMT_VAR).PushD(2).Conv(VMT_DOUBLE, VMT_VAR).Popz();
    create.Call("string", 1).Op(VMOP_ADD, VMT_VAR, VMT_VAR);
    create.Call("show_debug_message", 1).Popz().Exit();
    datafile::CodeSpec spec = bytecode::ToCodeSpec(w, create);
    bytecode::Downgrade(spec.words);
    w.AddCode(spec);
    std::string game = dir + "/old_popz.win";
    ASSERT_TRUE(WriteFileBytes(game, w.Build()));
    ChildResult r = RunChild(runner, {"-game", game, "-headless"}, Env());
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find("old popz 1"), std::string::npos) << r.out << r.err;
}

// Runs body runs times in a create event; after each run it prints "vm_bench <name> <us>",
// the run's time by get_timer, and then (printResult) "vm_result <name> <value>" of the global
// "result".
void TimedRuns(VMAssembler& a, const std::string& name, int runs, const std::function<void(VMAssembler&)>& body,
               bool printResult = true)
{
    int top = a.Label(), end = a.Label();
    a.PushD(0).Pop(-7, "bench_k", VMT_DOUBLE);
    a.Bind(top).PushV(-7, "bench_k").PushD(runs).Set(1, VMT_DOUBLE, VMT_VAR).Bf(end);
    a.Call("get_timer", 0).Pop(-7, "bench_t");
    body(a);
    a.PushS("vm_bench " + name + " ").Conv(VMT_STRING, VMT_VAR);
    a.Call("get_timer", 0).PushV(-7, "bench_t").Op(VMOP_SUB, VMT_VAR, VMT_VAR);
    a.Op(VMOP_ADD, VMT_VAR, VMT_VAR, 1).Call("show_debug_message", 1).Popz();
    a.PushV(-7, "bench_k").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-7, "bench_k").B(top);
    a.Bind(end);
    if (!printResult) return;
    a.PushS("vm_result " + name + " ").Conv(VMT_STRING, VMT_VAR).PushV(-5, "result");
    a.Op(VMOP_ADD, VMT_VAR, VMT_VAR, 1).Call("show_debug_message", 1).Popz();
}

// Writes the benchmark games (fib*.win, loop*.win and strings*.win: the programs of
// bench/vm/*.lua, timed run by run inside the runner, empty.win and empty_end.win) into the folder named by
// ZK_VM_BENCH_DIR; run by bench/vm_compare.sh.
TEST(VMRunnerBench, DISABLED_WriteBenchmarkGames)
{
    const char* out = std::getenv("ZK_VM_BENCH_DIR");
    ASSERT_NE(out, nullptr);
    auto save = [&](const std::string& name, datafile::DataFileWriter& w) {
        ASSERT_TRUE(WriteFileBytes(std::string(out) + "/" + name, w.Build()));
    };
    // fib(25) through the script "fib", 10 runs, the argument read through the argument slot
    // (fib.win), the built-in argument0 (fib_argument0.win) and argument[0] (fib_argument_i.win);
    // fib32*.win: one fib(32) each, for whole-process timings. The script declares its argument,
    // but for the *_undeclared games, whose code entry declares none (the script reads the
    // built-ins as a script without a parameter list does).
    struct FibGame {
        const char* file;
        const char* name;
        void (*read)(VMAssembler&);
        int n, runs;
        uint16_t declared = 1;
    };
    const FibGame fibs[] = {{"fib.win", "fib", ReadArgSlot, 25, 10},
                            {"fib_argument0.win", "fib_argument0", ReadArgument0, 25, 10},
                            {"fib_argument_i.win", "fib_argument_i", ReadArgumentIndexed, 25, 10},
                            {"fib32.win", "fib32", ReadArgSlot, 32, 1},
                            {"fib32_argument0.win", "fib32_argument0", ReadArgument0, 32, 1},
                            {"fib32_argument_i.win", "fib32_argument_i", ReadArgumentIndexed, 32, 1},
                            {"fib32_argument0_undeclared.win", "fib32_argument0_undeclared", ReadArgument0, 32, 1, 0},
                            {"fib32_argument_i_undeclared.win", "fib32_argument_i_undeclared", ReadArgumentIndexed, 32, 1, 0}};
    for (const FibGame& g : fibs) {
        datafile::DataFileWriter w;
        AddGame(w, 1);
        AddScripts(w, {{"fib", 0}});
        VMAssembler fib("ksl_Script_fib");
        FibBody(fib, g.read);
        ASSERT_EQ(bytecode::AddCode(w, fib, 0, g.declared), 0);
        VMAssembler create("ksl_Object_obj_main_Create_0");
        const double n = g.n;
        TimedRuns(create, g.name, g.runs, [n](VMAssembler& a) {
            a.PushD(n).Conv(VMT_DOUBLE, VMT_VAR).Call("fib", 1).Pop(-5, "result");
        });
        ASSERT_EQ(bytecode::AddCode(w, create), 1);
        save(g.file, w);
    }
    {
        // a room with one instance of an object without events: start-up and shut-down only
        datafile::DataFileWriter w;
        AddGame(w, -1);
        save("empty.win", w);
    }
    {
        // the same game ending from its instance's create event: start-up, the first frame in a
        // window and shut-down
        datafile::DataFileWriter w;
        AddGame(w, 0);
        VMAssembler create("ksl_Object_obj_main_Create_0");
        create.Call("game_end", 0).Popz();
        ASSERT_EQ(bytecode::AddCode(w, create), 0);
        save("empty_end.win", w);
    }
    // s = 0; i = 0; while (i < n) { s = s + i * 0.5; i = i + 1 }: a million steps 5 runs
    // (loop.win), ten million once (loop10m.win, for whole-process timings). A for loop over a
    // local compiles to the same code: loop10m_for.win is it under the name of the Lua program
    // it is timed against (bench/vm/loop10m_for.lua, Lua's numeric for).
    const std::tuple<const char*, const char*, double, int> loops[] = {{"loop.win", "loop", 1000000, 5},
                                                                       {"loop10m.win", "loop10m", 10000000, 1},
                                                                       {"loop10m_for.win", "loop10m_for", 10000000, 1}};
    for (const auto& [file, name, n, runs] : loops) {
        datafile::DataFileWriter w;
        AddGame(w, 0);
        VMAssembler create("ksl_Object_obj_main_Create_0");
        const double steps = n;
        TimedRuns(create, name, runs, [steps](VMAssembler& loop) {
            int top = loop.Label(), end = loop.Label();
            loop.PushD(0).Pop(-7, "s", VMT_DOUBLE).PushD(0).Pop(-7, "i", VMT_DOUBLE);
            loop.Bind(top).PushV(-7, "i").PushD(steps).Set(1, VMT_DOUBLE, VMT_VAR).Bf(end);
            loop.PushV(-7, "s").PushV(-7, "i").PushD(0.5).Op(VMOP_MUL, VMT_DOUBLE, VMT_VAR).Op(VMOP_ADD, VMT_VAR, VMT_VAR).Pop(-7, "s");
            loop.PushV(-7, "i").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-7, "i").B(top);
            loop.Bind(end).PushV(-7, "s").Pop(-5, "result");
        });
        bytecode::AddCode(w, create);
        save(file, w);
    }
    // s = ""; i = 0; while (i < n) { s = s + "x"; i = i + 1 }: 20,000 appends 10 runs
    // (strings.win), 100,000 once (strings100k.win, for whole-process timings)
    const std::tuple<const char*, const char*, double, int> strings[] = {{"strings.win", "strings", 20000, 10},
                                                                         {"strings100k.win", "strings100k", 100000, 1}};
    for (const auto& [file, name, n, runs] : strings) {
        datafile::DataFileWriter w;
        AddGame(w, 0);
        VMAssembler create("ksl_Object_obj_main_Create_0");
        const double appends = n;
        TimedRuns(create, name, runs, [appends](VMAssembler& str) {
            int top = str.Label(), end = str.Label();
            str.PushS("").Conv(VMT_STRING, VMT_VAR).Pop(-7, "s").PushD(0).Pop(-7, "i", VMT_DOUBLE);
            str.Bind(top).PushV(-7, "i").PushD(appends).Set(1, VMT_DOUBLE, VMT_VAR).Bf(end);
            str.PushV(-7, "s").PushS("x").Op(VMOP_ADD, VMT_STRING, VMT_VAR).Pop(-7, "s");
            str.PushV(-7, "i").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-7, "i").B(top);
            str.Bind(end).PushV(-7, "s").Pop(-5, "result");
        }, false);
        bytecode::AddCode(w, create);
        save(file, w);
    }
}

}  // namespace

namespace {

// A game of one room: obj_main (index 0) runs createCode in its create event; obj_other
// (index 1) has the room's instance 100002 when withOther, placed before obj_main's 100001;
// with readerCode, obj_reader (index 2) runs it in the create event of instance 100003, made
// after obj_main's; roomCode is the room's creation code.
void AddTwoObjectGame(datafile::DataFileWriter& w, int createCode, bool withOther, int readerCode = -1, int roomCode = -1)
{
    datafile::HeaderSpec h;
    h.gameName = "VMTargets";
    h.roomOrder = {0};
    w.Header(h);
    datafile::ObjectSpec main;
    main.name = "obj_main";
    main.events.push_back(datafile::EventSpec{0, 0, createCode});
    datafile::ObjectSpec other;
    other.name = "obj_other";
    datafile::ObjectSpec reader;
    reader.name = "obj_reader";
    if (readerCode >= 0) reader.events.push_back(datafile::EventSpec{0, 0, readerCode});
    w.Objects({main, other, reader});
    datafile::RoomSpec r;
    r.name = "rm_main";
    if (withOther) r.instances.push_back({.x = 0, .y = 0, .objectIndex = 1, .id = 100002});
    r.instances.push_back({.x = 0, .y = 0, .objectIndex = 0, .id = 100001});
    if (readerCode >= 0) r.instances.push_back({.x = 0, .y = 0, .objectIndex = 2, .id = 100003});
    r.creationCode = roomCode;
    w.Rooms({r});
}

constexpr uint32_t kIdInWord = VMREF_NO_INDEX | VMREF_CODE_IN_WORD | VMREF_ID_OFFSET;

}  // namespace

TEST_F(VMRunnerTest, WritesToATargetWithoutInstancesAreReported)
{
    // A write through an object index or an instance id that reaches no instance is an error
    // that names the target, not a write that silently goes nowhere; a destroyed instance takes
    // no write either, which fails as a write the variable refused.
    struct Case {
        const char* what;
        int code;
        uint32_t refBits;
        const char* report;
        bool destroyOther;  // instance 100002 of obj_other exists and is destroyed first
    } cases[] = {
        {"object without instances", 1, VMREF_NO_INDEX | VMREF_CODE_IN_WORD,
         "Unable to find any instance for object index '1' name 'obj_other'", false},
        {"index naming no object", 7, VMREF_NO_INDEX | VMREF_CODE_IN_WORD,
         "Unable to find any instance for object index '7' name '(null)'", false},
        {"instance id of no instance", 99, kIdInWord, "Unable to find any instance for object index '100099'", false},
        {"destroyed instance", 2, kIdInWord, "Pop :: Execution Error - Variable set failed zk_target_x", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        datafile::DataFileWriter w;
        AddTwoObjectGame(w, 0, c.destroyOther);
        VMAssembler create("ksl_Object_obj_main_Create_0");
        if (c.destroyOther) create.PushI(100002).Conv(VMT_INT, VMT_VAR).Call("instance_destroy", 1).Popz();
        create.PushD(5).Pop(c.code, "zk_target_x", VMT_DOUBLE, c.refBits);
        create.PushS("write went on").Conv(VMT_STRING, VMT_VAR).Call("show_debug_message", 1).Popz();
        ASSERT_EQ(bytecode::AddCode(w, create), 0);
        const std::string all = RunOutput(w, "targets.win");
        EXPECT_NE(all.find(c.report), std::string::npos) << all;
        EXPECT_EQ(all.find("write went on"), std::string::npos) << all;
    }
}

TEST_F(VMRunnerTest, AnInstanceIdReachesADeactivatedInstance)
{
    // By its id a deactivated instance is still read and written (only a destroyed one is
    // gone), also once it has left the active list; through its object it is not found.
    datafile::DataFileWriter w;
    AddTwoObjectGame(w, 0, true, 1, 2);
    VMAssembler create("ksl_Object_obj_main_Create_0");
    create.PushD(7).Pop(2, "zk_kept", VMT_DOUBLE, kIdInWord);
    create.PushE(1).Conv(VMT_INT, VMT_VAR).Call("instance_deactivate_object", 1).Popz();
    create.PushD(8).Pop(2, "zk_kept", VMT_DOUBLE, kIdInWord);
    create.PushS("deactivated reads ").Conv(VMT_STRING, VMT_VAR).PushV(2, "zk_kept", kIdInWord);
    create.Op(VMOP_ADD, VMT_VAR, VMT_VAR, 1).Call("show_debug_message", 1).Popz();
    ASSERT_EQ(bytecode::AddCode(w, create), 0);
    VMAssembler reader("ksl_Object_obj_reader_Create_0");
    reader.PushS("later reads ").Conv(VMT_STRING, VMT_VAR).PushV(2, "zk_kept", kIdInWord);
    reader.Op(VMOP_ADD, VMT_VAR, VMT_VAR, 1).Call("show_debug_message", 1).Popz();
    ASSERT_EQ(bytecode::AddCode(w, reader), 1);
    VMAssembler room("ksl_RoomCC_rm_main_Create");
    room.PushS("room code reads ").Conv(VMT_STRING, VMT_VAR).PushV(2, "zk_kept", kIdInWord);
    room.Op(VMOP_ADD, VMT_VAR, VMT_VAR, 1).Call("show_debug_message", 1).Popz();
    room.PushV(1, "zk_kept").Popz();
    ASSERT_EQ(bytecode::AddCode(w, room), 2);
    const std::string all = RunOutput(w, "deactivated.win");
    EXPECT_NE(all.find("deactivated reads 8"), std::string::npos) << all;
    EXPECT_NE(all.find("later reads 8"), std::string::npos) << all;
    EXPECT_NE(all.find("room code reads 8"), std::string::npos) << all;
    EXPECT_NE(all.find("Unable to find any instance for object index '1' name 'obj_other'"), std::string::npos) << all;
}

TEST_F(VMRunnerTest, PopTakesTheValueTypesItKnowsAndRefusesAFloat)
{
    // A pop stores doubles, int32s and int64s as reals, bools as bools, strings as strings;
    // a float entry is no value it stores: the interpreter's error, and nothing is written.
    struct Case {
        const char* what;
        std::function<void(VMAssembler&)> push;
        uint32_t type;
        const char* printed;  // null: the pop is refused
    } cases[] = {
        {"double", [](VMAssembler& a) { a.PushD(2.5); }, VMT_DOUBLE, "stored 2.50 number"},
        {"int32", [](VMAssembler& a) { a.PushI(3); }, VMT_INT, "stored 3 number"},
        {"int64", [](VMAssembler& a) { a.PushL(4); }, VMT_LONG, "stored 4 number"},
        {"bool", [](VMAssembler& a) { a.PushB(true); }, VMT_BOOL, "stored 1 bool"},
        {"string", [](VMAssembler& a) { a.PushS("t"); }, VMT_STRING, "stored t string"},
        {"float", [](VMAssembler& a) { a.PushF(1.5f); }, VMT_FLOAT, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        datafile::DataFileWriter w;
        AddGame(w, 0);
        VMAssembler create("ksl_Object_obj_main_Create_0");
        c.push(create);
        create.Pop(-1, "zk_popped", c.type, VMREF_NO_INDEX | VMREF_CODE_IN_WORD, true);
        // show_debug_message("stored " + string(zk_popped) + " " + typeof(zk_popped))
        create.PushS("stored ").Conv(VMT_STRING, VMT_VAR).PushV(-1, "zk_popped").Call("string", 1);
        create.Op(VMOP_ADD, VMT_VAR, VMT_VAR).PushS(" ").Conv(VMT_STRING, VMT_VAR).Op(VMOP_ADD, VMT_VAR, VMT_VAR);
        create.PushV(-1, "zk_popped").Call("typeof", 1).Op(VMOP_ADD, VMT_VAR, VMT_VAR);
        create.Call("show_debug_message", 1).Popz();
        ASSERT_EQ(bytecode::AddCode(w, create), 0);
        const std::string all = RunOutput(w, "pop_types.win");
        if (c.printed) {
            EXPECT_NE(all.find(c.printed), std::string::npos) << all;
        } else {
            EXPECT_NE(all.find("Pop :: Execution Engine"), std::string::npos) << all;
            EXPECT_EQ(all.find("stored"), std::string::npos) << all;
        }
    }
}

TEST_F(VMRunnerTest, ReadsThroughTargetsThatFindNoInstanceNameTheTarget)
{
    // A read through an object index, an instance id or an instance code that names no scope
    // of its own looks for an instance and reports the one it could not find.
    struct Case {
        const char* what;
        int code;
        uint32_t refBits;
        const char* report;
    } cases[] = {
        {"object without instances", 1, VMREF_NO_INDEX | VMREF_CODE_IN_WORD,
         "Unable to find any instance for object index '1' name 'obj_other'"},
        {"instance id of no instance", 99, kIdInWord, "Unable to find any instance for object index '100099'"},
        {"noone", -4, VMREF_NO_INDEX | VMREF_CODE_IN_WORD, "Unable to find any instance for object index '-4'"},
        {"code of no scope", -11, VMREF_NO_INDEX | VMREF_CODE_IN_WORD,
         "Unable to find any instance for object index '-11'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        datafile::DataFileWriter w;
        AddTwoObjectGame(w, 0, false);
        VMAssembler create("ksl_Object_obj_main_Create_0");
        create.PushV(c.code, "zk_target_x", c.refBits).Popz();
        create.PushS("read went on").Conv(VMT_STRING, VMT_VAR).Call("show_debug_message", 1).Popz();
        ASSERT_EQ(bytecode::AddCode(w, create), 0);
        const std::string all = RunOutput(w, "read_targets.win");
        EXPECT_NE(all.find(c.report), std::string::npos) << all;
        EXPECT_EQ(all.find("read went on"), std::string::npos) << all;
    }
}

TEST_F(VMRunnerTest, BitFifteenOfAShiftClearsTheSignOfARightShiftOnly)
{
    // Bit 15 of a shr word clears the top bit of the shifted pattern, at the result's own
    // width; a shl word ignores the bit.
    struct Case {
        const char* what;
        uint8_t op;
        uint32_t leftType;
        int64_t left;
        bool bit15;
        const char* printed;
    } cases[] = {
        {"shr int32", VMOP_SHR, VMT_INT, -8, true, "shifted 2147483644"},
        {"shr int64", VMOP_SHR, VMT_LONG, -8, true, "shifted 9223372036854775804"},
        {"shr int32 without the bit", VMOP_SHR, VMT_INT, -8, false, "shifted -4"},
        {"shl int32", VMOP_SHL, VMT_INT, 0x40000000, true, "shifted -2147483648"},
        {"shl int64", VMOP_SHL, VMT_LONG, 0x4000000000000000LL, true, "shifted -9223372036854775808"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        datafile::DataFileWriter w;
        AddGame(w, 0);
        VMAssembler create("ksl_Object_obj_main_Create_0");
        create.PushS("shifted ").Conv(VMT_STRING, VMT_VAR);
        if (c.leftType == VMT_LONG) create.PushL(c.left);
        else create.PushI(static_cast<int32_t>(c.left));
        create.PushI(1).Raw(VM_Word(c.op, VMT_INT, c.leftType, c.bit15 ? 0x8000u : 0u));
        create.Conv(c.leftType, VMT_VAR).Call("string", 1).Op(VMOP_ADD, VMT_VAR, VMT_VAR);
        create.Call("show_debug_message", 1).Popz();
        ASSERT_EQ(bytecode::AddCode(w, create), 0);
        std::string game = dir + "/shifts.win";
        ASSERT_TRUE(WriteFileBytes(game, w.Build()));
        ChildResult r = RunChild(runner, {"-game", game, "-headless"}, Env());
        ASSERT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode, 0);
        const std::string all = r.out + r.err;
        EXPECT_NE(all.find(std::string(c.printed) + "\n"), std::string::npos) << all;
    }
}
