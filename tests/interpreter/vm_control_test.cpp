// Interpreter loop and control flow: branches, dup, popz, constants, locals, globals, arrays
// and the array break operations, stack growth and the validation of damaged bodies.
#include <functional>

#include "Files/Code/VM_Internal.h"
#include "Files/Debug/Profiler.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "tests/interpreter/vm_fixture.h"

using namespace vm_test;

namespace {

TEST_F(VMTest, LoopWithBranchesSumsOneToTen)
{
    // i = 0; s = 0; while (i < 10) { i += 1; s += i } return s
    VMAssembler a("loop");
    int top = a.Label(), done = a.Label();
    a.PushD(0).Pop(-7, "i", VMT_DOUBLE).PushD(0).Pop(-7, "s", VMT_DOUBLE);
    a.Bind(top).PushV(-7, "i").PushD(10).Set(1, VMT_DOUBLE, VMT_VAR).Bf(done);
    a.PushV(-7, "i").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-7, "i");
    a.PushV(-7, "s").PushV(-7, "i").Op(VMOP_ADD, VMT_VAR, VMT_VAR).Pop(-7, "s").B(top);
    a.Bind(done).PushV(-7, "s").Ret();
    RValue r = Run(a);
    EXPECT_EQ(Real(r), 55.0);
}

TEST_F(VMTest, BranchTrueAndFalseConsumeTheirCondition)
{
    struct Case { bool cond; uint8_t op; double expect; } cases[] = {
        {true, VMOP_BT, 1}, {false, VMOP_BT, 2}, {true, VMOP_BF, 2}, {false, VMOP_BF, 1}};
    for (const Case& c : cases) {
        VMAssembler a("bt");
        int taken = a.Label();
        a.PushB(c.cond);
        if (c.op == VMOP_BT) a.Bt(taken); else a.Bf(taken);
        a.PushD(2).Conv(VMT_DOUBLE, VMT_VAR).Ret();
        a.Bind(taken).PushD(1).Conv(VMT_DOUBLE, VMT_VAR).Ret();
        RValue r = Run(a);
        EXPECT_EQ(Real(r), c.expect) << int(c.op) << " " << c.cond;
    }
}

TEST_F(VMTest, EndWithoutRetLeavesTopValueAndEmptyStackLeavesResult)
{
    VMAssembler a("noret");
    a.PushD(7).Conv(VMT_DOUBLE, VMT_VAR);
    EXPECT_EQ(Real(Run(a)), 7.0);
    VMAssembler b("empty");
    b.PushD(1).Popz(VMT_DOUBLE);
    int index = b.LinkInProcess();
    RValue result = RealValue(99);
    VM_Run(index, nullptr, nullptr, &result);
    EXPECT_EQ(Real(result), 99.0);
}

TEST_F(VMTest, DupCopiesEntriesAndStringsAreIndependent)
{
    // dup.s of 3 strings, then drop the originals' top three: the copies stay intact.
    VMAssembler a("dup");
    a.PushS("x").PushS("y").PushS("z").Dup(VMT_STRING, 2);
    a.Popz(VMT_STRING).Popz(VMT_STRING).Popz(VMT_STRING);  // the copies
    a.Op(VMOP_ADD, VMT_STRING, VMT_STRING).Op(VMOP_ADD, VMT_STRING, VMT_STRING).Conv(VMT_STRING, VMT_VAR).Ret();
    RValue r = Run(a);
    EXPECT_EQ(Text(r), "xyz");
    RValue_Free(&r);

    VMAssembler b("dupi");
    b.PushI(20).Dup(VMT_INT).Op(VMOP_MUL, VMT_INT, VMT_INT).Conv(VMT_INT, VMT_VAR).Ret();
    EXPECT_EQ(Real(Run(b)), 400.0);
}

TEST_F(VMTest, DupSwapMovesTopBeneathNext)
{
    // 1 2 3 (3 on top): swap size 1, distance 2 -> 3 1 2 (2 on top).
    VMAssembler a("swap");
    a.PushI(1).PushI(2).PushI(3).DupSwap(VMT_INT, 1, 2);
    a.Conv(VMT_INT, VMT_VAR).Ret();
    EXPECT_EQ(Real(Run(a)), 2.0);
    VMAssembler b("swapd");
    b.PushD(1).DupSwap(VMT_DOUBLE, 1, 1).Conv(VMT_DOUBLE, VMT_VAR).Ret();
    ExpectError(b, "Argument type 0 currently unhandled by DoDup swap mode");
}

TEST_F(VMTest, ConstantsOfEveryType)
{
    struct Case { const char* name; std::function<void(VMAssembler&)> push; uint32_t type; double expect; } cases[] = {
        {"d", [](VMAssembler& a) { a.PushD(2.5); }, VMT_DOUBLE, 2.5},
        {"f", [](VMAssembler& a) { a.PushF(1.5f); }, VMT_FLOAT, 1.5},
        {"i", [](VMAssembler& a) { a.PushI(-7); }, VMT_INT, -7},
        {"l", [](VMAssembler& a) { a.PushL(1LL << 40); }, VMT_LONG, double(1LL << 40)},
        {"b", [](VMAssembler& a) { a.PushB(true); }, VMT_BOOL, 1},
        {"push.i", [](VMAssembler& a) { a.PushShort(-3); }, VMT_INT, -3},
        {"push.e", [](VMAssembler& a) { a.PushE(12); }, VMT_INT, 12},
    };
    for (auto& c : cases) {
        VMAssembler a(c.name);
        c.push(a);
        a.Conv(c.type, VMT_VAR).Ret();
        RValue r = Run(a);
        EXPECT_EQ(RValue_GetReal(&r), c.expect) << c.name;
    }
}

TEST_F(VMTest, LocalsGlobalsAndSelfVariables)
{
    VMAssembler a("scopes");
    a.PushD(3).Pop(-7, "loc", VMT_DOUBLE).PushD(4).Pop(-5, "glob", VMT_DOUBLE).PushD(5).Pop(-1, "mine", VMT_DOUBLE);
    a.PushLocal("loc").PushGlobal("glob").Op(VMOP_ADD, VMT_VAR, VMT_VAR);
    a.PushV(-1, "mine").Op(VMOP_MUL, VMT_VAR, VMT_VAR).Ret();
    EXPECT_EQ(Real(Run(a)), 35.0);
    RValue* g = ZKObjectBase_FindVarByName(g_pGlobalObject, "glob");
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(RValue_GetReal(g), 4.0);
    RValue* mine = ZKObjectBase_FindVarByName(m_self, "mine");
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(RValue_GetReal(mine), 5.0);
}

TEST_F(VMTest, AnUnsetGlobalNamedLikeABuiltinFunctionReadsAsThatFunction)
{
    // global.test_sum(4, 5) calls the built-in; once the global is set, it reads its value.
    VMAssembler a("global function");
    a.PushD(4).Conv(VMT_DOUBLE, VMT_VAR).PushD(5).Conv(VMT_DOUBLE, VMT_VAR);
    a.PushE(-1).Conv(VMT_INT, VMT_VAR).PushV(-5, "test_sum").CallV(2).Ret();
    EXPECT_EQ(Real(Run(a)), 9.0);
    VMAssembler b("global set");
    b.PushD(3).Pop(-5, "test_sum", VMT_DOUBLE).PushV(-5, "test_sum").Ret();
    EXPECT_EQ(Real(Run(b)), 3.0);
    VMAssembler c("global never set");
    c.PushV(-5, "zk_never_global").Ret();
    ExpectError(c, "not set before reading it.");
}

TEST_F(VMTest, UnsetReadsAreFatalWithTheirTexts)
{
    VMAssembler a("l");
    a.PushLocal("never").Ret();
    ExpectError(a, "local variable never(");
    VMAssembler b("g");
    b.PushGlobal("neverg").Ret();
    ExpectError(b, "global variable name 'neverg'");
    VMAssembler c("s");
    c.PushV(-1, "nevers").Ret();
    ExpectError(c, "not set before reading it.");
}

TEST_F(VMTest, ArraysByIndexAndWriteModeMakeArrays)
{
    // arr[2] = 9 (pop with index from the stack, code in word), then read arr[2] and arr length via test_sum.
    const uint32_t indexed = VMREF_CODE_IN_WORD;  // bit 31 clear: index on the stack
    VMAssembler a("arr");
    a.PushD(9).Conv(VMT_DOUBLE, VMT_VAR).PushI(2).Pop(-7, "arr", VMT_VAR, indexed);
    a.PushI(0).PushV(-7, "arr", indexed).Ret();
    EXPECT_EQ(Real(Run(a)), 0.0);  // grown with real 0
    VMAssembler b("arr2");
    b.PushD(9).Conv(VMT_DOUBLE, VMT_VAR).PushI(3).Pop(-7, "arr", VMT_VAR, indexed);
    b.PushI(3).PushV(-7, "arr", indexed).Ret();
    EXPECT_EQ(Real(Run(b)), 9.0);
    VMAssembler c("oob");
    c.PushD(1).Conv(VMT_DOUBLE, VMT_VAR).PushI(0).Pop(-7, "arr", VMT_VAR, indexed);
    c.PushI(5).PushV(-7, "arr", indexed).Ret();
    ExpectError(c, "out of range");
}

TEST_F(VMTest, ArrayBreakOperations)
{
    // chkindex bounds.
    struct Check { int32_t index; const char* error; } checks[] = {{31999, nullptr}, {32000, "Array index must be < 32000"}, {-1, "Array index must be positive"}};
    for (const Check& c : checks) {
        Errors().clear();
        VMAssembler a("chk");
        a.PushI(c.index).Break(-1).Conv(VMT_INT, VMT_VAR).Ret();
        if (c.error) ExpectError(a, c.error);
        else EXPECT_EQ(Real(Run(a)), 31999.0);
    }
    // pushac on an array of length 2 with index 5: grows to 6, element 5 a nested array,
    // a pointer to it in place; then popaf writes [5][1] = 7 and pushaf reads it back.
    VMAssembler a("nested");
    a.PushD(1).Conv(VMT_DOUBLE, VMT_VAR).PushI(1).Pop(-7, "m", VMT_VAR, VMREF_CODE_IN_WORD);
    a.PushD(7).Conv(VMT_DOUBLE, VMT_VAR);                       // value
    a.PushV(-7, "m");                                           // the array
    a.PushI(5).Break(-4);                                       // pointer to m[5]
    a.PushI(1).Break(-3);                                       // m[5][1] = 7
    a.PushV(-7, "m").PushI(5).Break(-2).PushI(1).Break(-2).Ret();
    EXPECT_EQ(Real(Run(a)), 7.0);
    // Nullish test leaves the value and pushes the bool above it.
    VMAssembler n("nullish");
    RValue undef;
    RValue_SetUndefined(&undef);
    n.PushArg(0).Break(-10).Conv(VMT_BOOL, VMT_VAR).Ret();
    int idx = n.LinkInProcess(0, 1);
    RValue res;
    RValue_SetUndefined(&res);
    undef.flags = 0;
    VM_Run(idx, nullptr, nullptr, &res, 1, &undef);
    EXPECT_EQ(RValue_Kind(&res), VALUE_BOOL);
    EXPECT_EQ(RValue_GetReal(&res), 1.0);
}

TEST_F(VMTest, StaticsAreInitialisedOnceAndKeptBetweenRuns)
{
    VMAssembler a("statics");
    int ready = a.Label();
    a.Break(-6).Bt(ready);
    a.PushD(10).Pop(-16, "counter", VMT_DOUBLE).Break(-7);
    a.Bind(ready).PushV(-16, "counter").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-16, "counter");
    a.PushV(-16, "counter").Ret();
    int idx = a.LinkInProcess();
    for (double expect : {11.0, 12.0, 13.0}) {
        RValue r;
        RValue_SetUndefined(&r);
        VM_Run(idx, nullptr, nullptr, &r);
        EXPECT_EQ(RValue_GetReal(&r), expect);
    }
}

// Instance code -13 with a level byte names an argument of an enclosing function: up that many
// parents from the locals object, through the objects in variable slots 0 and 1, to the
// variable of the position. A missing step fails the read and the write.
TEST_F(VMTest, ArgumentOfAnEnclosingFunction)
{
    auto objectValue = [](ZKObjectBase* o) {
        RValue v;
        v.pObj = o;
        v.flags = 0;
        v.kind = VALUE_OBJECT;
        return v;
    };
    ZKObjectBase* locals = NewStruct();
    ZKObjectBase* parent = NewStruct();
    ZKObjectBase* link = NewStruct();
    ZKObjectBase* frame = NewStruct();
    locals->m_prototype = parent;
    RValue v = objectValue(link);
    RValue_Assign(parent->GetOrCreateOwnVar(0), &v);
    v = objectValue(frame);
    RValue_Assign(link->GetOrCreateOwnVar(1), &v);
    v = RealValue(42);
    RValue_Assign(frame->GetOrCreateOwnVar(2), &v);
    const uint32_t ref = VMREF_NO_INDEX | VMREF_CODE_IN_WORD;
    auto run = [&](VMAssembler& a, RValue* argv, int argc) {
        CCode code;
        code.m_codeIndex = a.LinkInProcess(0, argc);
        code.m_name = "enclosing";
        RValue result;
        RValue_SetUndefined(&result);
        result.flags = 0;
        VM_ExecuteCode(&code, nullptr, nullptr, &result, locals, argc, argv);
        return result;
    };
    RValue own[3] = {RealValue(1), RealValue(2), RealValue(3)};

    // Level 1, position 2: the enclosing argument, not the running function's own argument2.
    VMAssembler read("read");
    read.Raw(VM_Word(VMOP_PUSH, VMT_VAR, 0, static_cast<uint16_t>(-13))).Raw(ref | 0x102).Ret();
    EXPECT_EQ(Real(run(read, own, 3)), 42.0);

    // A write there reaches the enclosing function's variable and leaves the own arguments alone.
    VMAssembler write("write");
    write.PushD(7).Conv(VMT_DOUBLE, VMT_VAR).Raw(VM_Word(VMOP_POP, VMT_VAR, VMT_VAR, static_cast<uint16_t>(-13))).Raw(ref | 0x102);
    write.PushD(0).Conv(VMT_DOUBLE, VMT_VAR).Ret();
    run(write, own, 3);
    EXPECT_EQ(RValue_GetReal(frame->FindOwnVar(2)), 7.0);
    EXPECT_EQ(RValue_GetReal(&own[2]), 3.0);

    // Two levels up there is no scope.
    struct Case { const char* name; bool isWrite; const char* text; } cases[] = {
        {"read past the scopes", false, "Push :: Execution Error - Variable Get -13"},
        {"write past the scopes", true, "Unable to find any instance for argument scope"},
    };
    for (const Case& c : cases) {
        Errors().clear();
        VMAssembler a(c.name);
        if (c.isWrite) a.PushD(7).Conv(VMT_DOUBLE, VMT_VAR).Raw(VM_Word(VMOP_POP, VMT_VAR, VMT_VAR, static_cast<uint16_t>(-13))).Raw(ref | 0x202);
        else a.Raw(VM_Word(VMOP_PUSH, VMT_VAR, 0, static_cast<uint16_t>(-13))).Raw(ref | 0x202).Popz();
        a.PushD(0).Conv(VMT_DOUBLE, VMT_VAR).Ret();
        bool thrown = false;
        try {
            RValue r = run(a, own, 3);
            RValue_Free(&r);
        } catch (const ZKKSLException&) {
            thrown = true;
        }
        EXPECT_TRUE(thrown) << c.name;
        bool found = false;
        for (const auto& e : Errors()) found = found || e.find(c.text) != std::string::npos;
        EXPECT_TRUE(found) << c.name;
    }
    EXPECT_EQ(RValue_GetReal(&own[2]), 3.0);
}

TEST_F(VMTest, ArgumentArrayAndNumberedArguments)
{
    // Instance code -15 names the built-in argument variables: they must be in the table.
    if (BuiltinVar_Count == 0) BuiltinVar_Init();
    // argument[1] through the argument-array slot (-15 with an index) and argument0 (-13).
    VMAssembler a("args");
    a.PushI(1).PushV(-15, "argument", VMREF_CODE_IN_WORD).PushArg(0).Op(VMOP_SUB, VMT_VAR, VMT_VAR).Ret();
    int idx = a.LinkInProcess(0, 2);
    RValue args[2] = {RealValue(3), RealValue(10)}, r;
    RValue_SetUndefined(&r);
    VM_Run(idx, nullptr, nullptr, &r, 2, args);
    EXPECT_EQ(RValue_GetReal(&r), 7.0);

    // The numbered variables name their own argument under -15, for reads and writes:
    // argument2 = argument1 * 2, then argument2 is the result; the write reaches the caller.
    VMAssembler n("numbered");
    n.PushV(-15, "argument1").PushD(2).Op(VMOP_MUL, VMT_DOUBLE, VMT_VAR).Pop(-15, "argument2");
    n.PushV(-15, "argument2").Ret();
    idx = n.LinkInProcess(0, 3);
    RValue three[3] = {RealValue(1), RealValue(21), RealValue(0)};
    RValue_SetUndefined(&r);
    VM_Run(idx, nullptr, nullptr, &r, 3, three);
    EXPECT_EQ(RValue_GetReal(&r), 42.0);
    EXPECT_EQ(RValue_GetReal(&three[2]), 42.0);

    // Any other variable under -15 is no argument: the read fails.
    VMAssembler other("not an argument");
    other.PushV(-15, "plain").Ret();
    ExpectError(other, "Push :: Execution Error - Variable Get -15.plain(");
}

// Script 0, "deep": f(n) = n <= 0 ? 0 : 1 + f(n - 1), its recursive call entered from a fused
// run once its site keeps the callee. Gives its code index.
int AddDeepScript()
{
    VMAssembler f("deep");
    int base = f.Label();
    f.PushArg(0).PushD(0).Set(2, VMT_DOUBLE, VMT_VAR).Bt(base);
    f.PushArg(0).PushD(1).Op(VMOP_SUB, VMT_DOUBLE, VMT_VAR).CallId(100000, 1);
    f.PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Ret();
    f.Bind(base).PushD(0).Conv(VMT_DOUBLE, VMT_VAR).Ret();
    int code = f.LinkInProcess(0, 1);
    Script_Add("deep", code);
    return code;
}

TEST_F(VMTest, DeepRecursionGrowsTheStackAndKeepsFramesValid)
{
    const int code = AddDeepScript();
    int64_t growths = g_VMStackGrowths;
    RValue arg = RealValue(3000), res;
    RValue_SetUndefined(&res);
    VM_Run(code, nullptr, nullptr, &res, 1, &arg);
    EXPECT_EQ(RValue_GetReal(&res), 3000.0);
    EXPECT_GT(g_VMStackGrowths, growths);
}

// Call sites that keep their callee (the recursive call here) before the profiler starts: once
// it runs, every call still opens its marker and closes it.
TEST_F(VMTest, CallsThroughSitesKeptBeforeTheProfilerStartsHaveTheirMarkers)
{
    const int code = AddDeepScript();
    auto run = [&] {
        RValue arg = RealValue(3), res;
        RValue_SetUndefined(&res);
        VM_Run(code, nullptr, nullptr, &res, 1, &arg);
        EXPECT_EQ(RValue_GetReal(&res), 3.0);
    };
    run();
    run();  // the site keeps its callee now
    Profiler::SetEnabled(true);
    Profiler::FrameBegin();
    ASSERT_TRUE(g_ProfilerRunning);
    run();
    EXPECT_EQ(Profiler::StackDepth(), 0) << "every marker closed";
    uint64_t calls = 0;
    for (int i = 0; i < Profiler::NodeCount(); ++i)
        if (Profiler::Node(i)->key != 0) calls += Profiler::Node(i)->calls;
    EXPECT_EQ(calls, 4u) << "the run of f(3), then f(2), f(1) and f(0) from the site";
    Profiler::Shutdown();
    g_ProfilerRunning = false;
}

int g_pumps = 0;

TEST_F(VMTest, EveryFourThousandNinetySixthBranchPumpsMessages)
{
    // A loop of 5000 taken and untaken branches across two runs: the count is global.
    g_pfnVMProcessMessages = [] { ++g_pumps; };
    g_pumps = 0;
    g_VMBranchCount = 0;
    VMAssembler a("spin");
    int top = a.Label(), done = a.Label();
    a.PushD(0).Pop(-7, "n", VMT_DOUBLE);
    a.Bind(top).PushV(-7, "n").PushD(2500).Set(1, VMT_DOUBLE, VMT_VAR).Bf(done);  // one bf per step
    a.PushV(-7, "n").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-7, "n").B(top);   // one b per step
    a.Bind(done).PushD(0).Conv(VMT_DOUBLE, VMT_VAR).Ret();
    int idx = a.LinkInProcess();
    RValue r;
    RValue_SetUndefined(&r);
    VM_Run(idx, nullptr, nullptr, &r);  // 2500 * 2 + 1 branches
    EXPECT_EQ(VM_BranchCount(), 5001u - 4096u);
    EXPECT_EQ(g_pumps, 1);
    VM_Run(idx, nullptr, nullptr, &r);
    EXPECT_EQ(g_pumps, 2);
    g_pfnVMProcessMessages = nullptr;
}

TEST_F(VMTest, FatalErrorWhileSuppressedEndsTheRunQuietly)
{
    g_ErrorSuppressed = true;
    VMAssembler a("suppressed");
    a.PushI(1).PushI(0).Op(VMOP_DIV, VMT_INT, VMT_INT).Conv(VMT_INT, VMT_VAR).Pop(-5, "after_error");
    a.PushD(1).Conv(VMT_DOUBLE, VMT_VAR).Ret();
    RValue r = Run(a);
    RValue* after = ZKObjectBase_FindVarByName(g_pGlobalObject, "after_error");
    EXPECT_TRUE(!after || RValue_Kind(after) == VALUE_UNSET);
    EXPECT_TRUE(g_ErrorOccurred);
    RValue_Free(&r);
    // The run stops with a value entry on top: the result is left alone all the same.
    VMAssembler b("stopped over a value");
    b.PushD(5).Conv(VMT_DOUBLE, VMT_VAR).PushI(1).PushI(0).Op(VMOP_DIV, VMT_INT, VMT_INT);
    b.Conv(VMT_INT, VMT_VAR).Ret();
    r = Run(b);
    g_ErrorSuppressed = false;
    EXPECT_EQ(RValue_Kind(&r), VALUE_UNDEFINED);
    RValue_Free(&r);
}

// While errors are suppressed a fatal error ends the run it happens in: a script called from
// that run ends with it, but a run that a built-in started inside it gives control back to the
// built-in, and the code around the built-in goes on.
TEST_F(VMTest, FatalErrorWhileSuppressedEndsOnlyTheRunItHappensIn)
{
    VMAssembler inner("fails");
    inner.PushI(1).PushI(0).Op(VMOP_DIV, VMT_INT, VMT_INT).Conv(VMT_INT, VMT_VAR).Pop(-5, "inner_went_on");
    inner.PushD(1).Conv(VMT_DOUBLE, VMT_VAR).Ret();
    const int code = inner.LinkInProcess(0, 0);
    Script_Add("fails", code);
    Script_Get(0)->m_code = VM_NewCode(code);  // runnable from native code too
    struct Case {
        const char* name;
        const char* after;  // the global the calling code sets once the call is back
        std::function<void(VMAssembler&)> call;
        bool callerGoesOn;
    } cases[] = {
        {"a script called by the run", "after_script", [](VMAssembler& a) { a.CallId(100000, 0).Popz(); }, false},
        {"a run started by a built-in", "after_builtin", [](VMAssembler& a) { a.Call("test_run_script", 0).Popz(); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_ErrorSuppressed = true;
        g_ErrorOccurred = false;
        VMAssembler outer(c.name);
        c.call(outer);
        outer.PushD(1).Pop(-5, c.after, VMT_DOUBLE);
        outer.PushD(2).Conv(VMT_DOUBLE, VMT_VAR).Ret();
        RValue r = Run(outer);
        g_ErrorSuppressed = false;
        EXPECT_TRUE(g_ErrorOccurred);
        const RValue* went = ZKObjectBase_FindVarByName(g_pGlobalObject, "inner_went_on");
        EXPECT_TRUE(!went || RValue_Kind(went) == VALUE_UNSET) << "the failing run went on";
        const RValue* after = ZKObjectBase_FindVarByName(g_pGlobalObject, c.after);
        EXPECT_EQ(after && RValue_Kind(after) == VALUE_REAL, c.callerGoesOn);
        if (c.callerGoesOn) {
            EXPECT_EQ(Real(r), 2.0);
        }
        RValue_Free(&r);
    }
}

TEST_F(VMTest, DamagedBodiesAreRejectedWithClearErrors)
{
    struct Case { const char* name; std::vector<uint32_t> words; const char* text; } cases[] = {
        {"branch out of range", {uint32_t(VMOP_B) << 24 | 5u}, "outside the code"},
        {"branch backwards out", {uint32_t(VMOP_B) << 24 | 0x7FFFFFu}, "outside the code"},
        {"branch into operand", {VM_Word(VMOP_PUSH, VMT_DOUBLE, 0, 0), 0, 0, uint32_t(VMOP_B) << 24 | 0x7FFFFEu}, "into an operand"},
        {"operand past the words given", {VM_Word(VMOP_PUSH, VMT_DOUBLE, 0, 0), 0}, "runs past the end"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(VM_Validate(c.words.data(), static_cast<int>(c.words.size() * 4), 0, error)) << c.name;
        EXPECT_NE(error.find(c.text), std::string::npos) << c.name << ": " << error;
    }
    // Opcode bytes and break operations are taken as they stand: each byte runs its slot's
    // handler, and a break operation the interpreter does not know is a runtime error.
    struct Good { const char* name; std::vector<uint32_t> words; } good[] = {
        {"branch to itself", {uint32_t(VMOP_B) << 24}},
        {"a byte the table does not name", {0x01000000u}},
        {"an unknown break operation", {VM_Word(VMOP_BREAK, VMT_IMM, 0, static_cast<uint16_t>(-20))}},
        {"a break operation above 0", {VM_Word(VMOP_BREAK, VMT_IMM, 0, 5)}},
    };
    for (const Good& c : good) {
        std::string error;
        EXPECT_TRUE(VM_Validate(c.words.data(), static_cast<int>(c.words.size() * 4), 0, error)) << c.name << ": " << error;
    }
}

// A break operation outside 0 to -10 stops the run with the interpreter's error; a word of slot
// 31 below 0xFF000000 is no break but the popz that shares the slot.
TEST_F(VMTest, BreakOperationsOutsideTheTableAreRuntimeErrors)
{
    for (int16_t sub : {int16_t{-11}, int16_t{-20}, int16_t{1}, int16_t{5}}) {
        VMAssembler a("unknown break");
        a.Break(sub).PushD(1).Conv(VMT_DOUBLE, VMT_VAR).Ret();
        ExpectError(a, "Unhandled break instruction");
    }
    VMAssembler b("slot 31 popz");
    b.PushD(7).Conv(VMT_DOUBLE, VMT_VAR).PushD(1).Conv(VMT_DOUBLE, VMT_VAR);
    b.Raw(0x1F000000u | (uint32_t(VMT_VAR) << 16)).Ret();  // popz.v through slot 31
    RValue r = Run(b);
    EXPECT_EQ(RValue_Kind(&r), uint32_t(VALUE_REAL));
    EXPECT_EQ(r.val, 7.0);
    RValue_Free(&r);
}

TEST_F(VMTest, CodeThatPopsMoreThanItPushedStopsWithAnError)
{
    VMAssembler a("underflow ints");
    a.Popz(VMT_INT).Popz(VMT_INT).PushD(1).Conv(VMT_DOUBLE, VMT_VAR).Ret();
    ExpectError(a, "Stack underflow in underflow ints at offset 0");
    VMAssembler b("underflow variable");
    b.Popz(VMT_VAR).Popz(VMT_VAR).Ret();
    ExpectError(b, "Stack underflow in underflow variable at offset 0");  // stopped before reading the frame
}

TEST_F(VMTest, DamagedCodeInACalledScriptStopsBeforeItWritesIntoTheCallFrame)
{
    // Each body pops one entry more than the stack holds, through the inline real operators, the
    // inline comparison and the store into a local. It runs as a called script, so the call frame
    // lies right above its stack: the run must stop with the underflow error and unwind that
    // frame intact (a damaged frame would end the process).
    struct Case {
        const char* name;
        void (*body)(VMAssembler&);
        const char* error;
    };
    const Case cases[] = {
        {"add", [](VMAssembler& f) { f.PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_DOUBLE).Ret(); },
         "Stack underflow in add at offset 12"},
        {"sub var", [](VMAssembler& f) { f.PushD(1).Conv(VMT_DOUBLE, VMT_VAR).Op(VMOP_SUB, VMT_VAR, VMT_VAR).Ret(); },
         "Stack underflow in sub var at offset 16"},
        {"compare", [](VMAssembler& f) { f.PushD(1).Set(1, VMT_DOUBLE, VMT_DOUBLE).Popz(VMT_BOOL).PushD(0).Conv(VMT_DOUBLE, VMT_VAR).Ret(); },
         "Stack underflow in compare at offset 12"},
        {"pop local", [](VMAssembler& f) { f.Pop(-7, "x").PushD(0).Conv(VMT_DOUBLE, VMT_VAR).Ret(); },
         "Stack underflow in pop local at offset 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Errors().clear();
        VMAssembler f(c.name);
        c.body(f);
        int id = Script_Add(c.name, f.LinkInProcess(0, 0));
        ASSERT_GE(id, 0);
        VMAssembler a("caller");
        a.PushD(7).Conv(VMT_DOUBLE, VMT_VAR).CallId(100000 + id, 0).Op(VMOP_ADD, VMT_VAR, VMT_VAR).Ret();
        ExpectError(a, c.error);
    }
}

TEST_F(VMTest, DamagedCodeThroughTheGeneralHandlersStopsBeforeItTouchesTheCallFrame)
{
    // Each body of a called script pops more than it pushed, through a general handler (typed
    // operators on ints and longs, comparison, negation, conversions, stores, calls, with-block
    // ends, break operations, ret and popz of a string). Without a check before the handler runs,
    // it would read the call frame as an entry or write its result into it; unwinding a damaged
    // frame ends the process. Every case must stop with the underflow error instead.
    struct Case {
        const char* name;
        void (*body)(VMAssembler&);
        int offset;  // of the instruction that pops too much
    };
    const Case cases[] = {
        {"add int", [](VMAssembler& f) { f.PushI(1).Op(VMOP_ADD, VMT_INT, VMT_INT).Ret(); }, 8},
        {"mul int", [](VMAssembler& f) { f.PushI(3).Op(VMOP_MUL, VMT_INT, VMT_INT).Ret(); }, 8},
        {"sub long", [](VMAssembler& f) { f.PushL(1).Op(VMOP_SUB, VMT_LONG, VMT_LONG).Ret(); }, 12},
        {"rem int", [](VMAssembler& f) { f.PushI(1).Op(VMOP_REM, VMT_INT, VMT_INT).Ret(); }, 8},
        {"xor long", [](VMAssembler& f) { f.PushI(1).Op(VMOP_XOR, VMT_INT, VMT_LONG).Ret(); }, 8},
        {"compare int", [](VMAssembler& f) { f.PushI(1).Set(3, VMT_INT, VMT_INT).Ret(VMT_BOOL); }, 8},
        {"neg int", [](VMAssembler& f) { f.Unary(VMOP_NEG, VMT_INT).Ret(VMT_INT); }, 0},
        {"conv int to double", [](VMAssembler& f) { f.Conv(VMT_INT, VMT_DOUBLE).Ret(VMT_DOUBLE); }, 0},
        {"conv int to var", [](VMAssembler& f) { f.Conv(VMT_INT, VMT_VAR).Ret(); }, 0},
        {"conv long to var", [](VMAssembler& f) { f.Conv(VMT_LONG, VMT_VAR).Ret(); }, 0},
        {"pop string", [](VMAssembler& f) { f.Pop(-1, "x", VMT_STRING).PushD(0).Conv(VMT_DOUBLE, VMT_VAR).Ret(); }, 0},
        {"popz string", [](VMAssembler& f) { f.Popz(VMT_STRING).PushD(0).Conv(VMT_DOUBLE, VMT_VAR).Ret(); }, 0},
        {"ret string", [](VMAssembler& f) { f.Ret(VMT_STRING); }, 0},
        {"ret variable", [](VMAssembler& f) { f.Ret(); }, 0},
        {"ret variable over an int", [](VMAssembler& f) { f.PushI(1).Ret(); }, 8},
        {"call builtin", [](VMAssembler& f) { f.Call("test_sum", 2).Ret(); }, 0},
        {"callv", [](VMAssembler& f) { f.CallV(0).Ret(); }, 0},
        {"popenv", [](VMAssembler& f) { int body = f.Label(); f.Bind(body).PopEnv(body).PushD(0).Conv(VMT_DOUBLE, VMT_VAR).Ret(); }, 0},
        {"pushaf", [](VMAssembler& f) { f.PushI(0).Break(-2).Ret(); }, 8},
        {"push from the stack", [](VMAssembler& f) { f.PushV(-9, "x", VMREF_NO_INDEX | VMREF_CODE_IN_WORD).Ret(); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Errors().clear();
        VMAssembler f(c.name);
        c.body(f);
        int id = Script_Add(c.name, f.LinkInProcess(0, 0));
        ASSERT_GE(id, 0);
        VMAssembler a("caller");
        a.PushD(7).Conv(VMT_DOUBLE, VMT_VAR).CallId(100000 + id, 0).Op(VMOP_ADD, VMT_VAR, VMT_VAR).Ret();
        ExpectError(a, "Stack underflow in " + std::string(c.name) + " at offset " + std::to_string(c.offset));
    }
}

TEST_F(VMTest, DuplicatingMoreThanTheReserveGrowsTheStackFirst)
{
    // 1500 values fill 24000 bytes of the first 32768-byte block without growing it; dup.v of all
    // of them copies 24000 more bytes below the stack pointer, past the block's start: the block
    // must grow before the copy, not after it.
    VMAssembler a("dup");
    for (int i = 0; i < 1500; ++i) a.PushD(i + 1).Conv(VMT_DOUBLE, VMT_VAR);
    a.Dup(VMT_VAR, 1499);
    for (int i = 0; i < 1500; ++i) a.Popz(VMT_VAR);
    a.Ret();
    RValue r = Run(a);
    EXPECT_EQ(Real(r), 1500.0);  // the top of the originals
    RValue_Free(&r);
}

TEST_F(VMTest, ACallFillingInManyMissingArgumentsGrowsTheStackFirst)
{
    // 1900 values leave about 2000 bytes below the stack pointer, above the reserve, so the block
    // has not grown; the call then fills in 200 missing arguments (3200 bytes) and the frame
    // below them: the block must grow before they are written.
    VMAssembler f("many args");
    f.PushArg(199).Ret();
    int id = Script_Add("many args", f.LinkInProcess(0, 200));
    ASSERT_GE(id, 0);
    VMAssembler a("caller");
    for (int i = 0; i < 1900; ++i) a.PushD(i + 1).Conv(VMT_DOUBLE, VMT_VAR);
    a.CallId(100000 + id, 0).Popz(VMT_VAR);  // undefined: the last argument was never given
    for (int i = 0; i < 1899; ++i) a.Popz(VMT_VAR);
    a.Ret();
    const int64_t growths = g_VMStackGrowths;
    RValue r = Run(a);
    EXPECT_EQ(Real(r), 1.0);
    EXPECT_GT(g_VMStackGrowths, growths);
    RValue_Free(&r);
}

TEST_F(VMTest, PopenvOverValuesThatAreNoWithRecordStops)
{
    // Damaged code ends a with-block that never began: the entries under popenv are numbers, not a
    // with record, and must not be taken for the saved self and other or a pending instance.
    struct Case { const char* name; void (*body)(VMAssembler&); } cases[] = {
        {"doubles", [](VMAssembler& a) { int body = a.Label(); a.PushD(1).PushD(2).PushD(3).PushD(4).Bind(body).PopEnv(body); }},
        {"minus ones", [](VMAssembler& a) { int body = a.Label(); for (int i = 0; i < 10; ++i) a.PushI(-1); a.Bind(body).PopEnv(body); }},
        {"zeros, leaving", [](VMAssembler& a) { for (int i = 0; i < 4; ++i) a.PushD(0); a.PopEnvExit(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Errors().clear();
        VMAssembler a(c.name);
        c.body(a);
        a.PushD(0).Conv(VMT_DOUBLE, VMT_VAR).Ret();
        ExpectError(a, "popenv :: no with-block record on the stack in " + std::string(c.name));
    }
}

TEST_F(VMTest, ABranchIntoAnOperandStopsTheRun)
{
    // Validation refuses such a branch; should one reach the loop anyway (code changed after
    // validation), the operand word it lands on ends the run with an error, not a endless loop.
    VMAssembler a("into operand");
    int end = a.Label();
    a.PushD(1).Popz(VMT_DOUBLE).B(end).Bind(end).PushD(2).Conv(VMT_DOUBLE, VMT_VAR).Ret();
    std::string error;
    ASSERT_TRUE(a.Finish(error)) << error;
    std::vector<uint32_t> words = a.Words();
    int index = VM_AddProgram("into operand", words.data(), static_cast<int>(words.size() * 4), 0, 0);
    ASSERT_GE(index, 0);
    uint32_t* code = const_cast<uint32_t*>(VM_Program(index)->words);
    code[4] = (code[4] & 0xFF800000u) | (static_cast<uint32_t>(-3) & 0x7FFFFFu);  // b at 16 to 4, an operand word
    bool thrown = false;
    try {
        RValue r;
        RValue_SetUndefined(&r);
        VM_Run(index, reinterpret_cast<CInstance*>(m_self), nullptr, &r);
        RValue_Free(&r);
    } catch (const ZKKSLException&) {
        thrown = true;
    }
    EXPECT_TRUE(thrown);
    bool found = false;
    for (const auto& e : Errors()) found = found || e.find("offset 4 is inside an instruction") != std::string::npos;
    EXPECT_TRUE(found) << (Errors().empty() ? "no error" : Errors().back());
}

TEST_F(VMTest, BodiesOverOneBlockShareTheirPreparationAndStartWhereTheySay)
{
    VMAssembler a("block");
    a.PushD(1).Conv(VMT_DOUBLE, VMT_VAR).Ret();
    const uint32_t nested = a.Here();
    a.PushD(2).Conv(VMT_DOUBLE, VMT_VAR).Ret();
    std::string error;
    ASSERT_TRUE(a.Finish(error));
    const std::vector<uint32_t>& words = a.Words();
    VMProgram outer{"outer", words.data(), static_cast<int32_t>(words.size() * 4), 0, 0, 0, 0, false, nullptr, nullptr, nullptr, 0};
    VMProgram inner{"inner", words.data(), static_cast<int32_t>(words.size() * 4), static_cast<int32_t>(nested), 0, 0, 0, false, nullptr, nullptr, nullptr, 0};
    EXPECT_EQ(VM_Prepare(&outer), VM_Prepare(&inner));
    int second = VM_AddProgram("inner", words.data(), static_cast<int>(words.size() * 4), 0, 0, 0, static_cast<int>(nested));
    RValue r;
    RValue_SetUndefined(&r);
    VM_Run(second, nullptr, nullptr, &r);
    EXPECT_EQ(RValue_GetReal(&r), 2.0);
}

TEST_F(VMTest, InstructionLengthRule)
{
    EXPECT_EQ(VM_InstrLength(VM_Word(VMOP_PUSH, VMT_DOUBLE, 0, 0)), 12u);
    EXPECT_EQ(VM_InstrLength(VM_Word(VMOP_PUSH, VMT_VAR, 0, 0)), 8u);
    EXPECT_EQ(VM_InstrLength(VM_Word(VMOP_PUSH, VMT_IMM, 0, 0)), 4u);
    EXPECT_EQ(VM_InstrLength(VM_Word(VMOP_PUSHI, VMT_DOUBLE, 0, 0)), 4u);  // no bit 30
}

TEST_F(VMTest, OldOpcodesAreUpgraded)
{
    // Old comparison opcodes 0x11..0x16 become set with kinds 1..6; old 0x17 (b) becomes slot 22.
    for (int old = 0x11; old <= 0x16; ++old) {
        uint32_t w = VM_UpgradeWord(uint32_t(old) << 24 | 0x00520000u);
        EXPECT_EQ((w >> 24) & 0x1F, 21u);
        EXPECT_EQ((w >> 8) & 0xFF, uint32_t(old - 16));
    }
    EXPECT_EQ((VM_UpgradeWord(0xB7000000u) >> 24) & 0x1F, 22u);
    EXPECT_EQ(VM_UpgradeWord(0xC0000000u) >> 24, 0xC0u);
}

}  // namespace

// A local is a variable of the running function's own locals object: the scope the locals
// object links to as its parent (a captured scope) lends it no variables, with or without a
// fast path for the read.
TEST_F(VMTest, ALocalIsReadFromTheLocalsObjectOnly)
{
    ZKObjectBase* locals = NewStruct();
    ZKObjectBase* parent = NewStruct();
    locals->m_prototype = parent;
    const int slot = Variable_FindOrAddSlot("captured_only");
    RValue v = RealValue(5);
    RValue_Assign(parent->GetOrCreateOwnVar(slot), &v);
    struct Case { const char* name; uint32_t refBits; } cases[] = {
        {"plain read", VMREF_NO_INDEX | VMREF_CODE_IN_WORD},
        {"instance code from the stack", VMREF_NO_INDEX},
    };
    for (const Case& c : cases) {
        Errors().clear();
        VMAssembler a(c.name);
        if (!(c.refBits & VMREF_CODE_IN_WORD)) a.PushE(-7);
        a.PushV(-7, "captured_only", c.refBits).Ret();
        CCode code;
        code.m_codeIndex = a.LinkInProcess();
        code.m_name = "captured";
        RValue result;
        RValue_SetUndefined(&result);
        result.flags = 0;
        EXPECT_THROW(VM_ExecuteCode(&code, nullptr, nullptr, &result, locals, 0, nullptr), ZKKSLException) << c.name;
        bool found = false;
        for (const auto& e : Errors()) found = found || (e.find("captured_only") != std::string::npos && e.find("not set before reading it.") != std::string::npos);
        EXPECT_TRUE(found) << c.name;
        RValue_Free(&result);
    }
    // Its own variable of that name is the one read.
    v = RealValue(9);
    RValue_Assign(locals->GetOrCreateOwnVar(slot), &v);
    VMAssembler own("own local");
    own.PushV(-7, "captured_only").Ret();
    CCode code;
    code.m_codeIndex = own.LinkInProcess();
    code.m_name = "own";
    RValue result;
    RValue_SetUndefined(&result);
    result.flags = 0;
    VM_ExecuteCode(&code, nullptr, nullptr, &result, locals, 0, nullptr);
    EXPECT_EQ(Real(result), 9.0);
    EXPECT_EQ(RValue_GetReal(parent->FindOwnVar(slot)), 5.0);
}
