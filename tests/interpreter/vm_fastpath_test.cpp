// Fast paths of the interpreter: the superinstructions chosen over runs of pushes, operators,
// comparisons, branches and stores into locals, and the call path. A fused run must give what
// the same instructions give one by one, whatever its operands hold; the plain form of each
// program below keeps the runs apart with no-op instructions (break 0).
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>

#include "Files/Code/VM_Internal.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Platform/MemoryManager.h"
#include "tests/interpreter/vm_fixture.h"

using namespace vm_test;

namespace {

int BuiltinId(const char* name)
{
    int id = -1;
    Function_Find(name, &id);
    return id;
}

// s = 0; i = 0; while (i < n) { s = s + i * 0.5; i = i + 1 } return s
int NumericLoop()
{
    VMAssembler a("numeric loop");
    int top = a.Label(), end = a.Label();
    a.PushD(0).Pop(-7, "s", VMT_DOUBLE).PushD(0).Pop(-7, "i", VMT_DOUBLE);
    a.Bind(top).PushV(-7, "i").PushArg(0).Set(1, VMT_VAR, VMT_VAR).Bf(end);
    a.PushV(-7, "s").PushV(-7, "i").PushD(0.5).Op(VMOP_MUL, VMT_DOUBLE, VMT_VAR).Op(VMOP_ADD, VMT_VAR, VMT_VAR).Pop(-7, "s");
    a.PushV(-7, "i").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-7, "i").B(top);
    a.Bind(end).PushV(-7, "s").Ret();
    return a.LinkInProcess(0, 1);
}

RValue Value(uint32_t kind, double x, const char* text = nullptr)
{
    RValue v;
    v.v64 = 0;
    v.flags = 0;
    v.kind = kind;
    switch (kind) {
    case VALUE_REAL: case VALUE_BOOL: v.val = x; break;
    case VALUE_INT32: v.v32 = static_cast<int32_t>(x); break;
    case VALUE_INT64: v.v64 = static_cast<int64_t>(x); break;
    case VALUE_STRING: v.kind = VALUE_UNDEFINED; RValue_AssignString(&v, text); break;
    default: break;
    }
    return v;
}

// What a run gave: the value's kind and text, or the error it stopped with.
std::string Outcome(const std::function<RValue()>& run)
{
    Errors().clear();
    try {
        RValue r = run();
        char text[128];
        const char* s = RValue_Kind(&r) == VALUE_STRING ? RValue_GetStringText(&r) : nullptr;
        if (s) std::snprintf(text, sizeof text, "kind %u \"%s\"", RValue_Kind(&r), s);
        else if (RValue_Kind(&r) == VALUE_INT32) std::snprintf(text, sizeof text, "kind %u %d", RValue_Kind(&r), r.v32);
        else if (RValue_Kind(&r) == VALUE_INT64) std::snprintf(text, sizeof text, "kind %u %lld", RValue_Kind(&r), static_cast<long long>(r.v64));
        else std::snprintf(text, sizeof text, "kind %u %.17g", RValue_Kind(&r), r.val);
        RValue_Free(&r);
        return text;
    } catch (const ZKKSLException&) {
        return "error: " + (Errors().empty() ? std::string("?") : Errors().back());
    }
}

// Operand sources of a fused run (BUILTIN_0 and BUILTIN_1: the built-ins argument0 and argument1).
enum Source { LOCAL_X, ARG_0, LOCAL_Y, ARG_1, CONST, ARGUMENT_K0, BUILTIN_0, BUILTIN_1 };

void PushSource(VMAssembler& a, Source s)
{
    switch (s) {
    case LOCAL_X: a.PushV(-7, "x"); break;
    case LOCAL_Y: a.PushV(-7, "y"); break;
    case ARG_0: a.PushArg(0); break;
    case ARG_1: a.PushArg(1); break;
    case CONST: a.PushD(2.5); break;
    case ARGUMENT_K0: a.PushE(0).PushV(-6, "argument", VMREF_CODE_IN_WORD); break;  // argument[0]
    case BUILTIN_0: a.PushV(-6, "argument0"); break;
    case BUILTIN_1: a.PushV(-6, "argument1"); break;
    }
}

// The script an OP_CALL run calls with the operator's result: it returns its argument.
int s_returnerScript = -1;

// A program of one run: locals x and y take the two arguments, then the run's shape.
// ACC: r = first outer (third op second), third a local or argument other than first.
// OP_STORE_B: OP_STORE, then a branch over code that must not run.
// OP_CALL: the operator's result the one argument of a script call, whose result is returned.
enum Shape { OP_PUSH, OP_STORE, OP_STORE_B, CMP_BT, CMP_BF, ACC, OP_CALL };
// split: 0 fused, 1 a no-op after the two pushes (the operator and store still fuse), 2 a
// no-op between every instruction.
// intoFirst: a store goes into the first operand, the local x (x = x op b), instead of r.
// declared: the arguments the program declares (2, or 0: it reads them through argument0 and
// argument1, which give undefined past the count, as a script without a parameter list does).
int Program(Shape shape, Source first, Source second, uint8_t opcode, int kind, int split, uint8_t outer = VMOP_SUB,
            bool intoFirst = false, int declared = 2)
{
    const char* stored = intoFirst ? "x" : "r";
    VMAssembler a("run");
    auto gap = [&](int level) {
        if (split >= level) a.Break(0);
    };
    PushSource(a, declared ? ARG_0 : BUILTIN_0);
    a.Pop(-7, "x");
    PushSource(a, declared ? ARG_1 : BUILTIN_1);
    a.Pop(-7, "y").PushD(0).Pop(-7, "r", VMT_DOUBLE);
    PushSource(a, first);
    gap(2);
    if (shape == ACC) {
        PushSource(a, first == LOCAL_X ? (declared ? ARG_1 : BUILTIN_1) : LOCAL_Y);
        gap(2);
    }
    PushSource(a, second);
    gap(1);
    if (shape == OP_PUSH || shape == OP_STORE || shape == OP_STORE_B || shape == ACC || shape == OP_CALL) {
        a.Op(opcode, second == CONST ? VMT_DOUBLE : VMT_VAR, VMT_VAR);
        gap(2);
        if (shape == OP_CALL) return a.CallId(100000 + s_returnerScript, 1).Ret(), a.LinkInProcess(0, declared);
        if (shape == ACC) {
            a.Op(outer, VMT_VAR, VMT_VAR);
            gap(2);
        }
        if (shape == OP_PUSH) return a.Ret(), a.LinkInProcess(0, declared);
        a.Pop(-7, stored);
        gap(2);
        if (shape == OP_STORE_B) {
            int over = a.Label();
            a.B(over).PushS("not skipped").Conv(VMT_STRING, VMT_VAR).Ret();
            a.Bind(over);
        }
        a.PushV(-7, stored).Ret();
        return a.LinkInProcess(0, declared);
    }
    int yes = a.Label();
    a.Set(kind, second == CONST ? VMT_DOUBLE : VMT_VAR, VMT_VAR);
    gap(2);
    if (shape == CMP_BT) a.Bt(yes);
    else a.Bf(yes);
    a.PushS("fell through").Conv(VMT_STRING, VMT_VAR).Ret();
    a.Bind(yes).PushS("branched").Conv(VMT_STRING, VMT_VAR).Ret();
    return a.LinkInProcess(0, declared);
}

}  // namespace

TEST_F(VMTest, NumericLoopOverFusedRuns)
{
    int code = NumericLoop();
    for (double n : {0.0, 1.0, 10.0, 100000.0}) {
        RValue arg = RealValue(n), r;
        RValue_SetUndefined(&r);
        VM_Run(code, nullptr, nullptr, &r, 1, &arg);
        EXPECT_EQ(RValue_GetReal(&r), n > 0 ? (n - 1) * n / 4 : 0.0) << n;
    }
}

TEST_F(VMTest, FusedRunsGiveWhatThePlainInstructionsGive)
{
    // Reals take the fused path; every other kind must fall back to the plain instructions
    // and give their result or their error.
    struct Pair {
        const char* name;
        RValue left, right;
    };
    const Pair pairs[] = {
        {"reals", Value(VALUE_REAL, 7), Value(VALUE_REAL, 2)},
        {"smaller real", Value(VALUE_REAL, 2), Value(VALUE_REAL, 7)},
        {"equal reals", Value(VALUE_REAL, 3), Value(VALUE_REAL, 3)},
        // The comparisons take a difference within the epsilon (1e-5) as equal, on either side.
        {"within epsilon above", Value(VALUE_REAL, 3.000005), Value(VALUE_REAL, 3)},
        {"within epsilon below", Value(VALUE_REAL, 3), Value(VALUE_REAL, 3.000005)},
        {"past epsilon above", Value(VALUE_REAL, 3.00002), Value(VALUE_REAL, 3)},
        {"past epsilon below", Value(VALUE_REAL, 3), Value(VALUE_REAL, 3.00002)},
        {"nan", Value(VALUE_REAL, std::nan("")), Value(VALUE_REAL, 1)},
        {"nan on the right", Value(VALUE_REAL, 1), Value(VALUE_REAL, std::nan(""))},
        {"two nans", Value(VALUE_REAL, std::nan("")), Value(VALUE_REAL, std::nan(""))},
        {"infinities", Value(VALUE_REAL, INFINITY), Value(VALUE_REAL, INFINITY)},
        {"infinities of both signs", Value(VALUE_REAL, -INFINITY), Value(VALUE_REAL, INFINITY)},
        {"int32 overflow", Value(VALUE_INT32, INT32_MAX), Value(VALUE_INT32, 2)},
        {"int32 and real", Value(VALUE_INT32, 5), Value(VALUE_REAL, 0.5)},
        {"int64", Value(VALUE_INT64, 1e12), Value(VALUE_INT32, 3)},
        {"bool", Value(VALUE_BOOL, 1), Value(VALUE_REAL, 2)},
        {"strings", Value(VALUE_STRING, 0, "ab"), Value(VALUE_STRING, 0, "cd")},
        {"string and real", Value(VALUE_STRING, 0, "12"), Value(VALUE_REAL, 2)},
        {"undefined", Value(VALUE_UNDEFINED, 0), Value(VALUE_REAL, 2)},
    };
    if (BuiltinVar_Count == 0) BuiltinVar_Init();  // the built-in argument of argument[0]
    const uint8_t ops[] = {VMOP_ADD, VMOP_SUB, VMOP_MUL, VMOP_DIV};
    int compared = 0;
    std::set<int> kinds;  // handler kinds of the fused programs
    VMAssembler returner("returner");
    returner.PushArg(0).Ret();
    s_returnerScript = Script_Add("returner", returner.LinkInProcess(0, 1));
    // declared 0: the program declares no arguments and is given `given` of the two (a run reads
    // the ones left out as undefined slots, which fall back to the plain reads).
    int declared = 2, given = 2;
    auto check = [&](const char* what, Shape shape, Source f, Source s, uint8_t op, int kind, const Pair& p,
                     uint8_t outer = VMOP_SUB, bool intoFirst = false) {
        std::string results[3];
        for (int split = 0; split < 3; ++split) {
            int code = Program(shape, f, s, op, kind, split, outer, intoFirst, declared);
            if (split == 0) {
                const VMPrepared* prep = VM_Prepared(VM_Program(code));
                for (int w = 0; w < prep->size / 4; ++w) kinds.insert(prep->wordInfo[w] & 0xFF);
                // The run (after the 13 words that set x, y and r) is fused over undeclared
                // arguments too.
                EXPECT_NE(prep->wordInfo[13] & 0xFF, VM_PlainHandler(prep->words, 52)) << what << " declared " << declared;
            }
            // A call site enters its callee directly from its second call on: each program runs
            // twice and gives both outcomes.
            for (int run = 0; run < (shape == OP_CALL ? 2 : 1); ++run) results[split] += Outcome([&] {
                RValue args[2];
                RValue_CopyConstruct(&args[0], &p.left);
                RValue_CopyConstruct(&args[1], &p.right);
                RValue r;
                RValue_SetUndefined(&r);
                struct Free { RValue* a; ~Free() { RValue_Free(&a[0]); RValue_Free(&a[1]); } } free{args};
                VM_Run(code, nullptr, nullptr, &r, given, args);
                return r;
            });
        }
        EXPECT_EQ(results[0], results[2]) << what << " " << p.name << " sources " << f << "," << s << " op " << int(op)
                                          << " kind " << kind << " declared " << declared << " given " << given;
        EXPECT_EQ(results[1], results[2]) << what << " " << p.name << " sources " << f << "," << s << " op " << int(op)
                                          << " kind " << kind << " declared " << declared << " given " << given;
        ++compared;
    };
    struct Form {
        int declared, given;
        std::vector<Source> firsts, seconds;
    };
    const Form forms[] = {{2, 2, {LOCAL_X, ARG_0, ARGUMENT_K0}, {LOCAL_Y, ARG_1, CONST}},
                          {0, 2, {LOCAL_X, BUILTIN_0, ARGUMENT_K0}, {LOCAL_Y, BUILTIN_1, CONST}},
                          {0, 1, {LOCAL_X, BUILTIN_0, ARGUMENT_K0}, {BUILTIN_1}},
                          {0, 0, {BUILTIN_0, ARGUMENT_K0}, {CONST}}};
    for (const Form& form : forms) {
        for (const Pair& p : pairs)
            for (Source f : form.firsts)
                for (Source s : form.seconds) {
                    declared = form.declared;
                    given = form.given;
                    // argument[k] fuses with a constant only, and not into stores.
                    if (f == ARGUMENT_K0 && s != CONST) continue;
                    for (uint8_t op : ops) {
                        check("op", OP_PUSH, f, s, op, 0, p);
                        check("op and call", OP_CALL, f, s, op, 0, p);
                        if (f == ARGUMENT_K0) continue;
                        check("op store", OP_STORE, f, s, op, 0, p);
                        check("op store and branch", OP_STORE_B, f, s, op, 0, p);
                        // An error thrown by the inner operator leaves the first operand on the
                        // stack, which the exception releases (the sanitizer build checks it).
                        check("accumulate", ACC, f, s, op, 0, p);
                        check("accumulate with add", ACC, f, s, op, 0, p, VMOP_ADD);
                        if (f != LOCAL_X) continue;
                        // x = x op b: the cell the run reads is the one it writes
                        check("op store into the first", OP_STORE, f, s, op, 0, p, VMOP_SUB, true);
                        check("op store into the first and branch", OP_STORE_B, f, s, op, 0, p, VMOP_SUB, true);
                        check("accumulate into the first", ACC, f, s, op, 0, p, VMOP_SUB, true);
                        check("accumulate with add into the first", ACC, f, s, op, 0, p, VMOP_ADD, true);
                    }
                    for (int kind = 1; kind <= 6; ++kind) {
                        check("compare bt", CMP_BT, f, s, 0, kind, p);
                        check("compare bf", CMP_BF, f, s, 0, kind, p);
                    }
                }
    }
    EXPECT_GT(compared, 0);
    // Every run whose operator or comparison side its handler kind fixes was among them (the
    // accumulations here read a local and an argument, or an argument and a local, first; the
    // returned sum is the returns' test's).
    for (int k = VMH_FUSE_OP_ADD; k <= VMH_FUSE_CMP_IK_ABOVE; ++k) {
        const int acc = k - VMH_FUSE_ACC_ADD_MUL;
        if (acc >= 0 && acc < 12 && (acc / 3 == 0 || acc / 3 == 3)) continue;
        EXPECT_TRUE(kinds.count(k)) << "handler kind " << k;
    }
    for (int k = VMH_FUSE_OP_CALL; k <= VMH_FUSE_OP_IK_CALL_SUB; ++k) EXPECT_TRUE(kinds.count(k)) << "handler kind " << k;
    // The stores into the first operand (the accumulations of x read an argument second).
    for (int k = VMH_FUSE_OP_STORE_SAME; k < VMH_FUSE_LOOP; ++k) {
        const int acc = k >= VMH_FUSE_ACC_ADD_MUL_SAME ? k - VMH_FUSE_ACC_ADD_MUL_SAME : k - VMH_FUSE_ACC_SAME;
        if (k >= VMH_FUSE_ACC_SAME && acc < 3) continue;
        EXPECT_TRUE(kinds.count(k)) << "handler kind " << k;
    }
    for (const Pair& p : pairs) {
        RValue l = p.left, r = p.right;
        RValue_Free(&l);
        RValue_Free(&r);
    }
}

namespace {

int s_loopPumps = 0;

// A counted loop over the local x, from the first argument, against the bound: the local y (the
// second argument) or a constant. x = a0; y = a1; s = 0.5; t = 3
//   top: push x; push y | bound; set kind; bt | bf end
//        body (one store run, or none)
//        x = x op step; b top
//   end: return s, x or y (ret)
// split: a no-op between every instruction, so that nothing fuses.
struct LoopShape {
    const char* name;
    int kind;               // the comparison
    bool bt;                // the branch that leaves: bt (else bf)
    uint8_t stepOp;         // add or sub
    double step;
    int body;               // index into the bodies below
};

int LoopProgram(const LoopShape& shape, bool localBound, double bound, int ret, bool split)
{
    VMAssembler a("counted loop");
    auto gap = [&] {
        if (split) a.Break(0);
    };
    a.PushV(-6, "argument0").Pop(-7, "x").PushV(-6, "argument1").Pop(-7, "y");
    a.PushD(0.5).Pop(-7, "s", VMT_DOUBLE).PushD(3).Pop(-7, "t", VMT_DOUBLE).PushD(0).Pop(-7, "r", VMT_DOUBLE);
    const int top = a.Label(), end = a.Label();
    a.Bind(top).PushV(-7, "x");
    gap();
    if (localBound) a.PushV(-7, "y");
    else a.PushD(bound);
    gap();
    a.Set(shape.kind, localBound ? VMT_VAR : VMT_DOUBLE, VMT_VAR);
    gap();
    if (shape.bt) a.Bt(end);
    else a.Bf(end);
    gap();
    auto push = [&](const char* v) {
        if (v[0] >= 'a') a.PushV(-7, v);
        else a.PushD(std::atof(v));
        gap();
    };
    auto op = [&](uint8_t o, bool constant) {
        a.Op(o, constant ? VMT_DOUBLE : VMT_VAR, VMT_VAR);
        gap();
    };
    auto store = [&](const char* v) {
        a.Pop(-7, v);
        gap();
    };
    switch (shape.body) {
    case 0: break;                                                                   // nothing
    case 1: push("s"); push("x"); op(VMOP_ADD, false); store("s"); break;            // s = s + x
    case 2: push("s"); push("x"); push("0.5"); op(VMOP_MUL, true); op(VMOP_ADD, false); store("s"); break;  // s = s + x * 0.5
    case 3: push("s"); push("t"); push("x"); op(VMOP_DIV, false); op(VMOP_SUB, false); store("s"); break;  // s = s - t / x
    case 4: push("s"); push("1.5"); op(VMOP_MUL, true); store("s"); break;           // s = s * 1.5
    case 5: push("x"); push("s"); op(VMOP_SUB, false); store("r"); break;            // r = x - s
    case 6: push("x"); push("0.5"); op(VMOP_ADD, true); store("x"); break;           // x = x + 0.5
    case 7: push("y"); push("1"); op(VMOP_SUB, true); store("y"); break;             // y = y - 1
    case 8: push("s"); push("y"); op(VMOP_ADD, false); store("s"); break;            // s = s + y
    case 9: push("s"); push("s"); push("x"); op(VMOP_MUL, false); op(VMOP_ADD, false); store("s"); break;  // s = s + s * x
    case 10:  // s = s + x; r = r + 1
        push("s"); push("x"); op(VMOP_ADD, false); store("s");
        push("r"); push("1"); op(VMOP_ADD, true); store("r");
        break;
    }
    a.PushV(-7, "x");
    gap();
    a.PushD(shape.step);
    gap();
    op(shape.stepOp, true);
    store("x");
    a.B(top);
    a.Bind(end);
    a.PushV(-7, ret == 0 ? "s" : ret == 1 ? "x" : ret == 2 ? "y" : "r").Ret();
    return a.LinkInProcess(0, 0);
}

}  // namespace

TEST_F(VMTest, CountedLoopsGiveWhatThePlainInstructionsGive)
{
    // The step, the comparison and the body's store run of a loop run as one (and pass after
    // pass): what the plain instructions give, the branches they count and the window messages
    // they pump, whatever the locals hold.
    struct Start {
        const char* name;
        RValue x, y;
    };
    const Start starts[] = {
        {"two to seven", Value(VALUE_REAL, 2), Value(VALUE_REAL, 7)},
        {"seven to two", Value(VALUE_REAL, 7), Value(VALUE_REAL, 2)},
        {"equal", Value(VALUE_REAL, 3), Value(VALUE_REAL, 3)},
        {"within epsilon", Value(VALUE_REAL, 3), Value(VALUE_REAL, 3.000005)},
        {"a long way", Value(VALUE_REAL, 0), Value(VALUE_REAL, 9000)},
        {"a long way down", Value(VALUE_REAL, 9000), Value(VALUE_REAL, 0)},
        {"nan", Value(VALUE_REAL, std::nan("")), Value(VALUE_REAL, 5)},
        {"nan bound", Value(VALUE_REAL, 2), Value(VALUE_REAL, std::nan(""))},
        {"int32 start", Value(VALUE_INT32, 2), Value(VALUE_REAL, 7)},
        {"int32 bound", Value(VALUE_REAL, 2), Value(VALUE_INT32, 7)},
        {"string", Value(VALUE_STRING, 0, "2"), Value(VALUE_REAL, 7)},
        {"undefined bound", Value(VALUE_REAL, 2), Value(VALUE_UNDEFINED, 0)},
    };
    // Loops that end from every start above (x moves towards the bound, or leaves at once).
    const LoopShape shapes[] = {
        {"while x < y, x + 1", 1, false, VMOP_ADD, 1, 0},
        {"while x <= y, x + 0.1", 2, false, VMOP_ADD, 0.1, 2},
        {"until x >= y, x + 1", 5, true, VMOP_ADD, 1, 1},
        {"until x > y, x + 0.5", 6, true, VMOP_ADD, 0.5, 3},
        {"while x > y, x - 1", 6, false, VMOP_SUB, 1, 2},
        {"while x >= y, x - 1", 5, false, VMOP_SUB, 1, 4},
        {"until x < y, x - 0.25", 1, true, VMOP_SUB, 0.25, 9},
        {"until x == y, x + 1 (any side)", 3, true, VMOP_ADD, 1, 5},
        {"while x != y, x + 1 (any side)", 4, false, VMOP_ADD, 1, 8},
        {"while x < y, x + 1, x stepped by the body too", 1, false, VMOP_ADD, 1, 6},
        {"while x < y, x + 1, the bound moved by the body", 1, false, VMOP_ADD, 1, 7},
        {"while x != y, x + 1, no body (any side)", 4, false, VMOP_ADD, 1, 0},
        {"while x > y, x - 1, no body", 6, false, VMOP_SUB, 1, 0},
        // a body of two runs: the step and the comparison run as one, the body as it is
        {"while x != y, x + 1, two stores (any side)", 4, false, VMOP_ADD, 1, 10},
        {"while x < y, x + 1, two stores", 1, false, VMOP_ADD, 1, 10},
        {"while x > y, x - 1, two stores", 6, false, VMOP_SUB, 1, 10},
    };
    if (BuiltinVar_Count == 0) BuiltinVar_Init();  // argument0 and argument1
    // A loop that runs on (the plain comparison of what a local holds may never leave) ends with
    // an error at its 60th pump, at the same branch in both forms.
    g_pfnVMProcessMessages = [] {
        if (++s_loopPumps == 60) Runtime_Error("the loop runs on");
    };
    std::set<int> kinds;
    int compared = 0;
    for (const LoopShape& shape : shapes)
        for (const Start& start : starts)
            for (int bound = 0; bound < 2; ++bound) {

                const bool localBound = bound == 0;
                const double constant = start.y.kind == VALUE_REAL ? start.y.val : start.y.kind == VALUE_INT32 ? start.y.v32 : 7;
                std::string results[2];
                uint32_t branches[2], pumps[2];
                for (int split = 0; split < 2; ++split) {
                    g_VMBranchCount = 4000u * kVMBranchStep;  // the pump comes within the first passes
                    pumps[split] = 0;
                    for (int ret = 0; ret < 4; ++ret) {
                        s_loopPumps = 0;
                        const int code = LoopProgram(shape, localBound, constant, ret, split == 1);
                        if (split == 0 && ret == 0) {
                            const VMPrepared* prep = VM_Prepared(VM_Program(code));
                            for (int w = 0; w < prep->size / 4; ++w) kinds.insert(prep->wordInfo[w] & 0xFF);
                        }
                        results[split] += Outcome([&] {
                            RValue args[2];
                            RValue_CopyConstruct(&args[0], &start.x);
                            RValue_CopyConstruct(&args[1], &start.y);
                            RValue r;
                            RValue_SetUndefined(&r);
                            struct Free { RValue* a; ~Free() { RValue_Free(&a[0]); RValue_Free(&a[1]); } } free{args};
                            VM_Run(code, nullptr, nullptr, &r, 2, args);
                            return r;
                        }) + "; ";
                        pumps[split] += s_loopPumps;
                    }
                    branches[split] = g_VMBranchCount;
                }
                const std::string what = std::string(shape.name) + " from " + start.name + (localBound ? " to y" : " to a constant");
                if (&shape == &shapes[0] && &start == &starts[0]) {  // s, x, y and r of the first loop
                    EXPECT_EQ(results[0], "kind 0 0.5; kind 0 7; kind 0 7; kind 0 0; ") << what;
                }
                EXPECT_EQ(results[0], results[1]) << what;
                EXPECT_EQ(branches[0], branches[1]) << what;
                EXPECT_EQ(pumps[0], pumps[1]) << what;
                ++compared;
            }
    g_pfnVMProcessMessages = nullptr;
    EXPECT_GT(compared, 0);
    for (int k = VMH_FUSE_LOOP; k < VMH_COUNT; ++k) EXPECT_TRUE(kinds.count(k)) << "handler kind " << k;
    for (const Start& start : starts) {
        RValue x = start.x, y = start.y;
        RValue_Free(&x);
        RValue_Free(&y);
    }
}

TEST_F(VMTest, VariablesOfSelfNamedInTheWordBehaveAsWhenTheCodeComesFromTheStack)
{
    // Reads and writes of self's variables with instance code -1 in the word run in place when
    // they can; the same program with the code pushed on the stack takes the general handlers.
    // Each case runs on a fresh struct in both forms and must give the same value or error.
    struct Access {
        bool inWord;
        void Push(VMAssembler& a, const std::string& name) const
        {
            if (inWord) a.PushV(-1, name);
            else a.PushI(-1).PushV(-1, name, VMREF_NO_INDEX);
        }
        void Store(VMAssembler& a, const std::string& name) const
        {
            if (inWord) a.Pop(-1, name);
            else a.PushI(-1).Pop(-1, name, VMT_VAR, VMREF_NO_INDEX);
        }
    };
    auto real = [](VMAssembler& a, double v) { a.PushD(v).Conv(VMT_DOUBLE, VMT_VAR); };
    auto text = [](VMAssembler& a, const char* t) { a.PushS(t).Conv(VMT_STRING, VMT_VAR); };
    if (BuiltinVar_Count == 0) BuiltinVar_Init();  // "fps" and "x" name built-ins
    struct Case {
        const char* name;
        std::function<void(VMAssembler&, const Access&)> body;  // leaves the result on top
    };
    const Case cases[] = {
        // 100 pushed first and added last: a store that left its value behind would show.
        {"a real over a real", [&](VMAssembler& a, const Access& v) {
             real(a, 100);
             real(a, 2); v.Store(a, "v");
             v.Push(a, "v"); real(a, 3); a.Op(VMOP_ADD, VMT_VAR, VMT_VAR); v.Store(a, "v");
             v.Push(a, "v"); a.Op(VMOP_ADD, VMT_VAR, VMT_VAR);
         }},
        {"a string over a real", [&](VMAssembler& a, const Access& v) {
             real(a, 1); v.Store(a, "v");
             text(a, "ab"); v.Store(a, "v");
             v.Push(a, "v"); text(a, "c"); a.Op(VMOP_ADD, VMT_VAR, VMT_VAR);
         }},
        {"a real over a string", [&](VMAssembler& a, const Access& v) {
             text(a, "ab"); v.Store(a, "v");
             real(a, 4); v.Store(a, "v");
             v.Push(a, "v");
         }},
        {"a 64-bit integer and undefined", [&](VMAssembler& a, const Access& v) {
             a.PushL(5).Conv(VMT_LONG, VMT_VAR); v.Store(a, "v");
             a.Call("test_nothing", 0); v.Store(a, "u");
             v.Push(a, "u"); a.Popz();
             v.Push(a, "v");
         }},
        {"a read before any write", [&](VMAssembler& a, const Access& v) { v.Push(a, "never_set"); }},
        {"the first write makes the variable", [&](VMAssembler& a, const Access& v) {
             real(a, 7); v.Store(a, "fresh");
             v.Push(a, "fresh");
         }},
        {"a built-in with a setter", [&](VMAssembler& a, const Access& v) {
             real(a, 100);
             real(a, 12); v.Store(a, "score");
             v.Push(a, "score"); a.Op(VMOP_ADD, VMT_VAR, VMT_VAR);
         }},
        {"a read-only built-in", [&](VMAssembler& a, const Access& v) {
             real(a, 7); v.Store(a, "fps");
             real(a, 1);
         }},
        {"an instance built-in of a struct", [&](VMAssembler& a, const Access& v) {
             v.Push(a, "x");
         }},
    };
    for (const Case& c : cases) {
        std::string results[2];
        for (int form = 0; form < 2; ++form) {
            ZKObjectBase* self = NewStruct();
            VMAssembler a(c.name);
            c.body(a, Access{form == 0});
            a.Ret();
            results[form] = Outcome([&] { return Run(a, 0, 0, 0, nullptr, self); });
            GC_RemovePermanentRoot(self);
        }
        EXPECT_EQ(results[0], results[1]) << c.name;
        EXPECT_NE(results[0], "") << c.name;
    }
}

TEST_F(VMTest, Int32OperandsOfAFusedRunWrapAsTheTypedOperatorsDo)
{
    struct Case {
        uint8_t op;
        int32_t a, b;
        int32_t expect;
    };
    const Case cases[] = {
        {VMOP_ADD, INT32_MAX, 1, INT32_MIN},
        {VMOP_SUB, INT32_MIN, 1, INT32_MAX},
        {VMOP_MUL, 65536, 65536, 0},
        {VMOP_DIV, INT32_MIN, -1, INT32_MIN},
    };
    for (const Case& c : cases) {
        for (Shape shape : {OP_PUSH, OP_STORE}) {
            int code = Program(shape, ARG_0, ARG_1, c.op, 0, 0);
            RValue args[2] = {Value(VALUE_INT32, c.a), Value(VALUE_INT32, c.b)};
            RValue r;
            RValue_SetUndefined(&r);
            VM_Run(code, nullptr, nullptr, &r, 2, args);
            EXPECT_EQ(RValue_Kind(&r), static_cast<uint32_t>(VALUE_INT32)) << int(c.op);
            EXPECT_EQ(r.v32, c.expect) << int(c.op);
        }
    }
}

TEST_F(VMTest, ABuiltinSeesAndChangesLocalsAFusedRunKeeps)
{
    // i = 0; while (i < 10) { i = i + 1; if (i == 3) test_local("i", 40) } return test_local("i")
    // A fused comparison that kept reading a stale 3 would count on to 10.
    Function_Add("test_local", [](RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
        ZKObjectBase* locals = g_pVMCurrent ? g_pVMCurrent->st->locals : nullptr;
        RValue* cell = locals ? ZKObjectBase_FindVarByName(locals, RValue_GetStringText(&args[0])) : nullptr;
        if (!cell) return;
        if (argc > 1) RValue_Assign(cell, &args[1]);
        else RValue_SetCopy(&result, cell);
    }, -1);
    VMAssembler a("locals by name");
    int top = a.Label(), end = a.Label(), skip = a.Label();
    a.PushD(0).Pop(-7, "i", VMT_DOUBLE);
    a.Bind(top).PushV(-7, "i").PushD(10).Set(1, VMT_DOUBLE, VMT_VAR).Bf(end);
    a.PushV(-7, "i").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-7, "i");
    a.PushV(-7, "i").PushD(3).Set(3, VMT_DOUBLE, VMT_VAR).Bf(skip);
    a.PushD(40).Conv(VMT_DOUBLE, VMT_VAR).PushS("i").Conv(VMT_STRING, VMT_VAR).Call("test_local", 2).Popz();
    a.Bind(skip).B(top);
    a.Bind(end).PushS("i").Conv(VMT_STRING, VMT_VAR).Call("test_local", 1).Ret();
    EXPECT_EQ(Real(Run(a)), 40.0);
}

TEST_F(VMTest, DamagedCodeInAFusedRunStopsAtTheSameOffset)
{
    // add.v.v then pop.v.v into a local fuse; with one entry on the stack the run must stop at
    // the add, as the plain handler does, before it reads the call frame as an operand.
    VMAssembler f("fused underflow");
    f.PushD(1).Conv(VMT_DOUBLE, VMT_VAR).Op(VMOP_ADD, VMT_VAR, VMT_VAR).Pop(-7, "x").PushV(-7, "x").Ret();
    int id = Script_Add("fused underflow", f.LinkInProcess(0, 0));
    VMAssembler a("caller");
    a.PushD(7).Conv(VMT_DOUBLE, VMT_VAR).CallId(100000 + id, 0).Op(VMOP_ADD, VMT_VAR, VMT_VAR).Ret();
    ExpectError(a, "Stack underflow in fused underflow at offset 16");
}

TEST_F(VMTest, AnErrorInAFusedRunKeepsItsText)
{
    // An undefined local (from a missing argument) reaching the add of a fused "x = x + 1"
    // gives the add's own error.
    VMAssembler a("undefined operand");
    a.PushArg(0).Pop(-7, "x");
    a.PushV(-7, "x").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-7, "x").PushV(-7, "x").Ret();
    bool thrown = false;
    try {
        RValue r = Run(a, 0, 1);
        RValue_Free(&r);
    } catch (const ZKKSLException&) {
        thrown = true;
    }
    EXPECT_TRUE(thrown);
    ASSERT_FALSE(Errors().empty());
    EXPECT_EQ(Errors().back(), "DoAdd :2: undefined value");
}

TEST_F(VMTest, ScriptCallsAllocateNothingOnceWarm)
{
    if (MemoryManager_ThreadAllocationCount() < 0) GTEST_SKIP() << "the system allocator counts nothing";
    // Scripts without locals, with locals, and built-ins, each called n times by a loop.
    VMAssembler plain("plain");
    plain.PushArg(0).PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Ret();
    Script_Add("plain", plain.LinkInProcess(0, 1));
    VMAssembler withLocals("with locals");
    withLocals.PushArg(0).PushD(2).Op(VMOP_MUL, VMT_DOUBLE, VMT_VAR).Pop(-7, "t").PushV(-7, "t").Ret();
    Script_Add("with_locals", withLocals.LinkInProcess(1, 1));
    struct Callee {
        const char* name;
        int32_t id;
    };
    const Callee callees[] = {{"plain", 100000}, {"with locals", 100001}, {"built-in", BuiltinId("test_sum")}};
    for (const Callee& c : callees) {
        SCOPED_TRACE(c.name);
        // i = 0; while (i < n) { s = f(i); i = i + 1 } return s
        VMAssembler a("calls");
        int top = a.Label(), end = a.Label();
        a.PushD(0).Pop(-7, "i", VMT_DOUBLE).PushD(0).Pop(-7, "s", VMT_DOUBLE);
        a.Bind(top).PushV(-7, "i").PushArg(0).Set(1, VMT_VAR, VMT_VAR).Bf(end);
        a.PushV(-7, "i").CallId(c.id, 1).Pop(-7, "s");
        a.PushV(-7, "i").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-7, "i").B(top);
        a.Bind(end).PushV(-7, "s").Ret();
        int code = a.LinkInProcess(0, 1);
        auto allocationsFor = [&](double n) {
            RValue arg = RealValue(n), r;
            RValue_SetUndefined(&r);
            int64_t before = MemoryManager_ThreadAllocationCount();
            VM_Run(code, nullptr, nullptr, &r, 1, &arg);
            int64_t made = MemoryManager_ThreadAllocationCount() - before;
            EXPECT_GT(Real(r), 0.0);
            RValue_Free(&r);
            return made;
        };
        allocationsFor(100);  // warm: pools, caches, prepared code
        EXPECT_EQ(allocationsFor(2000), allocationsFor(10));
    }
}

TEST_F(VMTest, LocalReferencesThatTargetSomethingElseKeepTheGeneralHandlers)
{
    // A push naming instance code -7 in the word reads the local only when the code is taken as
    // is: with the instance-id offset bit the code is object index 99993. A pop.v.v whose word
    // names -7 is the direct store into the local whatever its reference says: the offset bit is
    // not applied, and an instance code on the stack is skipped.
    constexpr uint32_t kOffset = VMREF_NO_INDEX | VMREF_CODE_IN_WORD | VMREF_ID_OFFSET;
    {
        VMAssembler a("push with the offset bit");
        a.PushD(5).Pop(-7, "x", VMT_DOUBLE).PushV(-7, "x", kOffset).Ret();
        ExpectError(a, "Unable to find any instance for object index '99993'");
    }
    {
        VMAssembler a("pop with the offset bit");
        a.PushD(5).Pop(-7, "x", VMT_DOUBLE).PushD(6).Conv(VMT_DOUBLE, VMT_VAR).Pop(-7, "x", VMT_VAR, kOffset);
        a.PushV(-7, "x").Ret();
        EXPECT_EQ(Real(Run(a)), 6.0);
    }
    {
        // x = 9 with instance code -5 (global) on the stack: the local x takes it, the global
        // x is never made.
        VMAssembler a("pop with the code on the stack");
        a.PushD(9).Conv(VMT_DOUBLE, VMT_VAR).PushI(-5).Pop(-7, "x", VMT_VAR, VMREF_NO_INDEX);
        a.PushV(-7, "x").Ret();
        EXPECT_EQ(Real(Run(a)), 9.0);
        VMAssembler g("the global stays unset");
        g.PushD(9).Conv(VMT_DOUBLE, VMT_VAR).PushI(-5).Pop(-7, "x", VMT_VAR, VMREF_NO_INDEX);
        g.PushGlobal("x").Ret();
        ExpectError(g, "global variable name 'x'");
    }
    {
        // x[2] = 7: the index on top, then the skipped code, then the value.
        VMAssembler a("indexed pop with the code on the stack");
        a.PushD(7).Conv(VMT_DOUBLE, VMT_VAR).PushI(-5).PushI(2).Pop(-7, "x", VMT_VAR, 0);
        a.PushI(2).PushV(-7, "x", VMREF_CODE_IN_WORD).Ret();
        EXPECT_EQ(Real(Run(a)), 7.0);
    }
}

namespace {

// What a callee sees, one line per probe: its arguments as the running function's, self, other.
std::vector<std::string>& ProbeLog()
{
    static std::vector<std::string> log;
    return log;
}

std::string TagOf(CInstance* who)
{
    ZKObjectBase* o = reinterpret_cast<ZKObjectBase*>(who);
    RValue* tag = o ? ZKObjectBase_FindVarByName(o, "tag") : nullptr;
    return tag ? std::to_string(static_cast<int>(RValue_GetReal(tag))) : "-";
}

void F_TestProbe(RValue&, CInstance* self, CInstance* other, int argc, RValue* args)
{
    std::string line = "running args " + std::to_string(g_VMArgCount) + " [";
    for (int i = 0; i < g_VMArgCount; ++i)
        line += RValue_Kind(&g_VMArgs[i]) == VALUE_REAL ? std::to_string(static_cast<int>(g_VMArgs[i].val)) + " " : "u ";
    line += "] self " + TagOf(self) + " other " + TagOf(other);
    if (argc > 0) line += " value " + std::to_string(static_cast<int>(RValue_GetReal(&args[0])));
    ProbeLog().push_back(line);
}

}  // namespace

TEST_F(VMTest, EveryCallOfASiteSeesWhatTheFirstSaw)
{
    // The first call of a site prepares the callee and goes the general way; later ones take
    // the inline call and return. Each case runs its call three times from one site and logs,
    // through a probe in the callee and one after the return, the arguments, self and other.
    Function_Add("test_probe", F_TestProbe, -1);
    m_self->AddReal("tag", 1);
    ZKObjectBase* s = NewStruct();
    s->AddReal("tag", 2);
    RValue sv;
    sv.pObj = s;
    sv.flags = 0;
    sv.kind = VALUE_OBJECT;
    m_self->AddRValue("target", &sv);

    VMAssembler oneArg("one argument");  // probe; return argument0 * 10
    oneArg.Call("test_probe", 0).Popz().PushArg(0).PushD(10).Op(VMOP_MUL, VMT_DOUBLE, VMT_VAR).Ret();
    Script_Add("one_argument", oneArg.LinkInProcess(0, 1));
    VMAssembler threeArgs("three arguments");  // probe; return 5
    threeArgs.Call("test_probe", 0).Popz().PushD(5).Conv(VMT_DOUBLE, VMT_VAR).Ret();
    Script_Add("three_arguments", threeArgs.LinkInProcess(0, 3));
    VMAssembler withLocal("with a local");  // t = argument0 + 1; probe(t); return t
    withLocal.PushArg(0).PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-7, "t");
    withLocal.PushV(-7, "t").Call("test_probe", 1).Popz().PushV(-7, "t").Ret();
    Script_Add("with_local", withLocal.LinkInProcess(1, 1));
    VMAssembler leavesWith("returns inside a with");  // with (target) { probe; return 7 }
    int body = leavesWith.Label(), done = leavesWith.Label();
    leavesWith.PushV(-1, "target").PushEnv(done, true);
    leavesWith.Bind(body).Call("test_probe", 0).Popz().PushD(7).Conv(VMT_DOUBLE, VMT_VAR).Ret();
    leavesWith.Bind(done).PopEnv(body).PushD(0).Conv(VMT_DOUBLE, VMT_VAR).Ret();
    Script_Add("leaves_with", leavesWith.LinkInProcess(0, 0));

    auto args = [](VMAssembler& a, std::initializer_list<double> values) {
        for (auto it = std::rbegin(values); it != std::rend(values); ++it) a.PushD(*it).Conv(VMT_DOUBLE, VMT_VAR);
    };
    struct Case {
        const char* name;
        std::function<void(VMAssembler&)> call;  // leaves the result on the stack
        std::vector<std::string> expected;
    } cases[] = {
        {"more arguments than declared", [&](VMAssembler& a) { args(a, {3, 4, 5}); a.CallId(100000, 3); },
         {"running args 3 [3 4 5 ] self 1 other 1", "running args 1 [9 ] self 1 other 1 value 30"}},
        {"fewer arguments than declared", [&](VMAssembler& a) { args(a, {3}); a.CallId(100001, 1); },
         {"running args 3 [3 u u ] self 1 other 1", "running args 1 [9 ] self 1 other 1 value 5"}},
        {"a callee with locals", [&](VMAssembler& a) { args(a, {3}); a.CallId(100002, 1); },
         {"running args 1 [3 ] self 1 other 1 value 4", "running args 1 [9 ] self 1 other 1 value 4"}},
        {"a call inside a with", [&](VMAssembler& a) {
             int b = a.Label(), d = a.Label();
             a.PushV(-1, "target").PushEnv(d, true);
             a.Bind(b);
             args(a, {3});
             a.CallId(100000, 1).Call("test_probe", 1).Popz();
             a.Bind(d).PopEnv(b).PushD(0).Conv(VMT_DOUBLE, VMT_VAR);
         },
         {"running args 1 [3 ] self 2 other 1", "running args 1 [9 ] self 2 other 1 value 30",
          "running args 1 [9 ] self 1 other 1 value 0"}},
        {"a return from inside the callee's with", [&](VMAssembler& a) { a.CallId(100003, 0); },
         {"running args 0 [] self 2 other 1", "running args 1 [9 ] self 1 other 1 value 7"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // k = 0; while (k < 3) { test_probe(call); k = k + 1 } with the caller's own local and
        // argument alongside.
        VMAssembler a("caller");
        int top = a.Label(), end = a.Label();
        a.PushD(0).Pop(-7, "k", VMT_DOUBLE);
        a.Bind(top).PushV(-7, "k").PushD(3).Set(1, VMT_DOUBLE, VMT_VAR).Bf(end);
        c.call(a);
        a.Call("test_probe", 1).Popz();
        a.PushV(-7, "k").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-7, "k").B(top);
        a.Bind(end).PushV(-7, "k").Ret();
        ProbeLog().clear();
        RValue arg = RealValue(9);
        EXPECT_EQ(Real(Run(a, 1, 1, 1, &arg)), 3.0);
        std::vector<std::string> expected;
        for (int k = 0; k < 3; ++k) expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(ProbeLog(), expected);
        EXPECT_EQ(g_pVMCurrent, nullptr);
    }
}

TEST_F(VMTest, StringConstantsAreSharedAndOutliveTheirTable)
{
    // s = "ab"; i = 0; while (i < 3) { s = s + "ab"; i = i + 1 } return s, run twice: every push
    // of "ab" gives the same text however often the record was shared, joined or released.
    VMAssembler a("string constants");
    int top = a.Label(), end = a.Label();
    a.PushS("ab").Conv(VMT_STRING, VMT_VAR).Pop(-7, "s").PushD(0).Pop(-7, "i", VMT_DOUBLE);
    a.Bind(top).PushV(-7, "i").PushD(3).Set(1, VMT_DOUBLE, VMT_VAR).Bf(end);
    a.PushV(-7, "s").PushS("ab").Op(VMOP_ADD, VMT_STRING, VMT_VAR).Pop(-7, "s");
    a.PushV(-7, "i").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-7, "i").B(top);
    a.Bind(end).PushV(-7, "s").Ret();
    int code = a.LinkInProcess(0, 0);
    VMAssembler b("a constant alone");
    b.PushS("ab").Conv(VMT_STRING, VMT_VAR).Ret();
    int alone = b.LinkInProcess(0, 0);
    RValue results[3];
    for (RValue& r : results) RValue_SetUndefined(&r);
    VM_Run(code, nullptr, nullptr, &results[0]);
    VM_Run(code, nullptr, nullptr, &results[1]);
    VM_Run(alone, nullptr, nullptr, &results[2]);
    EXPECT_EQ(Text(results[0]), "abababab");
    EXPECT_EQ(Text(results[1]), "abababab");
    EXPECT_EQ(Text(results[2]), "ab");
    // The values keep their texts after the string table and its records are gone.
    VM_Free();
    EXPECT_EQ(Text(results[2]), "ab");
    EXPECT_EQ(Text(results[0]), "abababab");
    for (RValue& r : results) RValue_Free(&r);
}

TEST_F(VMTest, StringConstantsAllocateNothingOnceWarm)
{
    if (MemoryManager_ThreadAllocationCount() < 0) GTEST_SKIP() << "the system allocator counts nothing";
    // i = 0; while (i < n) { s = "x"; t = s == "x"; i = i + 1 } return t
    VMAssembler a("string pushes");
    int top = a.Label(), end = a.Label();
    a.PushD(0).Pop(-7, "i", VMT_DOUBLE);
    a.Bind(top).PushV(-7, "i").PushArg(0).Set(1, VMT_VAR, VMT_VAR).Bf(end);
    a.PushS("x").Conv(VMT_STRING, VMT_VAR).Pop(-7, "s");
    a.PushV(-7, "s").PushS("x").Set(3, VMT_STRING, VMT_VAR).Conv(VMT_BOOL, VMT_VAR).Pop(-7, "t");
    a.PushV(-7, "i").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-7, "i").B(top);
    a.Bind(end).PushV(-7, "t").Ret();
    int code = a.LinkInProcess(0, 1);
    auto allocationsFor = [&](double n) {
        RValue arg = RealValue(n), r;
        RValue_SetUndefined(&r);
        int64_t before = MemoryManager_ThreadAllocationCount();
        VM_Run(code, nullptr, nullptr, &r, 1, &arg);
        int64_t made = MemoryManager_ThreadAllocationCount() - before;
        EXPECT_EQ(Real(r), 1.0);
        RValue_Free(&r);
        return made;
    };
    allocationsFor(10);  // warm
    EXPECT_EQ(allocationsFor(2000), allocationsFor(10));
}

TEST_F(VMTest, LocalsThatShareACellEntryKeepTheirOwnCells)
{
    // Twenty locals (more than the record's sixteen cell entries, so some share one) counted up
    // by fused runs, with a call in every step to a script whose own local of the same name
    // must not reach the caller's cell:
    //   v0..v19 = k; i = 0
    //   while (i < n) { v_k = v_k + (k + 1) for each k; clobber(); i = i + 1 }
    //   total = 0; total = total + v_k * (k + 1) for each k; return total
    constexpr int kLocals = 20;
    VMAssembler clobber("clobber");  // v3 = 1000; return v3 + 1
    clobber.PushD(1000).Pop(-7, "v3", VMT_DOUBLE).PushV(-7, "v3").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Ret();
    const int clobberId = 100000 + Script_Add("clobber", clobber.LinkInProcess(1, 0));
    auto name = [](int k) { return "v" + std::to_string(k); };
    VMAssembler a("many locals");
    int top = a.Label(), end = a.Label();
    for (int k = 0; k < kLocals; ++k) a.PushD(k).Pop(-7, name(k).c_str(), VMT_DOUBLE);
    a.PushD(0).Pop(-7, "i", VMT_DOUBLE);
    a.Bind(top).PushV(-7, "i").PushArg(0).Set(1, VMT_VAR, VMT_VAR).Bf(end);
    for (int k = 0; k < kLocals; ++k)
        a.PushV(-7, name(k).c_str()).PushD(k + 1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-7, name(k).c_str());
    a.CallId(clobberId, 0).Popz();
    a.PushV(-7, "i").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-7, "i").B(top);
    a.Bind(end).PushD(0).Pop(-7, "total", VMT_DOUBLE);
    for (int k = 0; k < kLocals; ++k)
        a.PushV(-7, "total").PushV(-7, name(k).c_str()).PushD(k + 1).Op(VMOP_MUL, VMT_DOUBLE, VMT_VAR).Op(VMOP_ADD, VMT_VAR, VMT_VAR).Pop(-7, "total");
    a.PushV(-7, "total").Ret();
    const int code = a.LinkInProcess(kLocals + 2, 1);
    for (double n : {0.0, 1.0, 7.0}) {
        double expected = 0;
        for (int k = 0; k < kLocals; ++k) expected += (k + n * (k + 1)) * (k + 1);
        RValue arg = RealValue(n), r;
        RValue_SetUndefined(&r);
        VM_Run(code, nullptr, nullptr, &r, 1, &arg);
        EXPECT_EQ(Real(r), expected) << n;
    }
}

TEST_F(VMTest, AReturnedArgumentOrResultIsWhatThePlainInstructionsReturn)
{
    // A read of an argument, or an operator, followed by ret.v runs as one handler; the same
    // script with a no-op before its ret.v runs them one by one. Both must return the same
    // value or stop with the same error, called from a script (the caller's frame comes back)
    // and run on their own, for arguments that exist, that are missing and of every kind.
    if (BuiltinVar_Count == 0) BuiltinVar_Init();  // argument0 and argument name built-ins
    struct Reader {
        const char* name;
        std::function<void(VMAssembler&)> read;
        bool fuses;
    };
    // fuses: the fused handler is chosen whatever the name tables hold (the built-ins' ids
    // depend on what earlier programs bound).
    const Reader readers[] = {
        {"slot 0", [](VMAssembler& a) { a.PushArg(0); }, true},
        {"slot 1 (past the arguments)", [](VMAssembler& a) { a.PushArg(1); }, true},
        {"argument0", [](VMAssembler& a) { a.PushV(-6, "argument0"); }, false},
        {"argument1 (past the arguments)", [](VMAssembler& a) { a.PushV(-6, "argument1"); }, false},
        {"argument[0]", [](VMAssembler& a) { a.PushE(0).PushV(-6, "argument", VMREF_CODE_IN_WORD); }, false},
        {"argument[1] (past the arguments)", [](VMAssembler& a) { a.PushE(1).PushV(-6, "argument", VMREF_CODE_IN_WORD); }, false},
        // The operator is dispatched on its own (its pushes do not fuse with it).
        {"argument0 + argument0", [](VMAssembler& a) { a.PushArg(0).Break(0).PushArg(0).Op(VMOP_ADD, VMT_VAR, VMT_VAR); }, true},
        {"argument0 * 3", [](VMAssembler& a) { a.PushArg(0).Break(0).PushD(3).Conv(VMT_DOUBLE, VMT_VAR).Op(VMOP_MUL, VMT_VAR, VMT_VAR); }, true},
        {"argument0 - 0.5", [](VMAssembler& a) { a.PushArg(0).Break(0).PushD(0.5).Op(VMOP_SUB, VMT_DOUBLE, VMT_VAR); }, true},
    };
    const RValue values[] = {Value(VALUE_REAL, 2.5), Value(VALUE_STRING, 0, "text"), Value(VALUE_INT64, 1e12),
                             Value(VALUE_UNDEFINED, 0), Value(VALUE_UNSET, 0)};
    for (const Reader& reader : readers) {
        for (const RValue& value : values) {
            std::string results[2][2];  // [fused, plain][called, on its own]
            for (int plain = 0; plain < 2; ++plain) {
                VMAssembler callee(plain ? "plain" : "fused");
                reader.read(callee);
                if (plain) callee.Break(0);
                callee.Ret();
                const int code = callee.LinkInProcess(0, 1);
                if (!plain && reader.fuses) {
                    // The fused form is the one taken when the value allows it.
                    const VMPrepared* prep = VM_Prepared(VM_Program(code));
                    bool fused = false;
                    for (int w = 0; w < prep->size / 4; ++w) {
                        const uint8_t h = static_cast<uint8_t>(prep->wordInfo[w]);
                        fused = fused || h == VMH_RET_ARG || h == VMH_RET_ARGK || h == VMH_ARITH_RET || h == VMH_ARITH_RET_ADD;
                    }
                    EXPECT_TRUE(fused) << reader.name;
                }
                const int script = Script_Add(plain ? "plain_returner" : "fused_returner", code);
                // "<" + returner(value) + ">" keeps the caller's entries around the call.
                VMAssembler caller("caller");
                caller.PushS("<").Conv(VMT_STRING, VMT_VAR).PushArg(0).CallId(100000 + script, 1);
                caller.Op(VMOP_ADD, VMT_VAR, VMT_VAR, 1).PushS(">").Conv(VMT_STRING, VMT_VAR);
                caller.Op(VMOP_ADD, VMT_VAR, VMT_VAR, 1).Ret();
                const int callerCode = caller.LinkInProcess(0, 1);
                for (int alone = 0; alone < 2; ++alone) {
                    results[plain][alone] = Outcome([&] {
                        RValue arg;
                        RValue_CopyConstruct(&arg, &value);
                        struct Free { RValue* a; ~Free() { RValue_Free(a); } } free{&arg};
                        RValue r;
                        RValue_SetUndefined(&r);
                        VM_Run(alone ? code : callerCode, nullptr, nullptr, &r, 1, &arg);
                        return r;
                    });
                }
            }
            SCOPED_TRACE(std::string(reader.name) + " of kind " + std::to_string(RValue_Kind(&value)));
            EXPECT_EQ(results[0][0], results[1][0]);
            EXPECT_EQ(results[0][1], results[1][1]);
            EXPECT_NE(results[0][0], "");
        }
    }
    for (const RValue& value : values) {
        RValue v = value;
        RValue_Free(&v);
    }
}

namespace {

// Offsets at which the break hook was reached, and the handler entries it hands back.
std::vector<int32_t> s_breaks;
std::vector<uint16_t> s_breakEntries;

uint16_t RecordBreak(VMExecRecord*, int32_t offset)
{
    s_breaks.push_back(offset);
    return s_breakEntries[offset / 4];
}

}  // namespace

TEST_F(VMTest, AComparisonWhoseBranchReturnsItsArgumentGivesWhatThePlainInstructionsGive)
{
    // small(x): if (x < 2) return x; return "big", x read through the argument slot, argument0 or
    // argument[0], called from a script so that the return goes back to a caller. The plain form
    // keeps the comparison's pushes apart.
    if (BuiltinVar_Count == 0) BuiltinVar_Init();  // the built-ins argument0 and argument
    struct Reader {
        const char* name;
        void (*read)(VMAssembler&);
        int fusedFrom, fusedTo;  // the handler kinds the comparison takes (argument0's id depends on the tables)
    };
    const Reader readers[] = {
        {"slot", [](VMAssembler& a) { a.PushArg(0); }, VMH_FUSE_CMP_RET, VMH_FUSE_CMP_RET_ABOVE + 2},
        {"argument0", [](VMAssembler& a) { a.PushV(-6, "argument0"); }, 0, 255},
        {"argument[0]", [](VMAssembler& a) { a.PushE(0).PushV(-6, "argument", VMREF_CODE_IN_WORD); }, VMH_FUSE_CMP_IK_RET,
         VMH_FUSE_CMP_IK_RET_ABOVE},
    };
    const RValue values[] = {Value(VALUE_REAL, 1), Value(VALUE_REAL, 5), Value(VALUE_REAL, 1.999995),
                             Value(VALUE_REAL, -INFINITY), Value(VALUE_REAL, std::nan("")), Value(VALUE_INT32, 1),
                             Value(VALUE_STRING, 0, "a"), Value(VALUE_UNDEFINED, 0)};
    // extra: a second argument, a string the return releases.
    auto call = [](int script, const RValue& value, bool extra = false) {
        VMAssembler caller("caller");
        if (extra) caller.PushS("extra").Conv(VMT_STRING, VMT_VAR);
        caller.PushArg(0).CallId(100000 + script, extra ? 2 : 1).Ret();
        const int code = caller.LinkInProcess(0, 1);
        return Outcome([&] {
            RValue arg, r;
            RValue_CopyConstruct(&arg, &value);
            struct Free { RValue* a; ~Free() { RValue_Free(a); } } free{&arg};
            RValue_SetUndefined(&r);
            VM_Run(code, nullptr, nullptr, &r, 1, &arg);
            return r;
        });
    };
    for (const Reader& reader : readers) {
        SCOPED_TRACE(reader.name);
        int scripts[2];
        int32_t target = -1;
        for (int plain = 0; plain < 2; ++plain) {
            VMAssembler a(plain ? "plain small" : "small");
            int yes = a.Label();
            reader.read(a);
            if (plain) a.Break(0);
            a.PushD(2).Set(1, VMT_DOUBLE, VMT_VAR).Bt(yes);
            a.PushS("big").Conv(VMT_STRING, VMT_VAR).Ret();
            a.Bind(yes);
            if (!plain) target = static_cast<int32_t>(a.Here());
            reader.read(a);
            a.Ret();
            const int code = a.LinkInProcess(0, 1);
            if (!plain) {
                const uint8_t h = static_cast<uint8_t>(VM_Prepared(VM_Program(code))->wordInfo[0]);
                EXPECT_TRUE(h >= reader.fusedFrom && h <= reader.fusedTo) << "handler kind " << int(h);
            }
            scripts[plain] = Script_Add(plain ? "plain_small" : "small", code);
        }
        for (const RValue& value : values) {
            SCOPED_TRACE(RValue_Kind(&value));
            EXPECT_EQ(call(scripts[0], value), call(scripts[1], value));
            EXPECT_EQ(call(scripts[0], value, true), call(scripts[1], value, true));
        }
        EXPECT_EQ(call(scripts[0], values[0]), "kind 0 1");

        // The debugger's patch of the return the branch goes to stops there (the hook hands the
        // entry back), and the argument is still returned.
        VMPrepared* p = VM_Prepared(VM_Program(Script_Get(scripts[0])->m_codeIndex & 0x7FFFFFFF));
        ASSERT_GE(target, 0);
        s_breakEntries.assign(p->wordInfo, p->wordInfo + p->size / 4 + 1);
        s_breaks.clear();
        auto* savedHook = g_pfnVMBreak;
        g_pfnVMBreak = RecordBreak;
        VM_SetHandlerEntry(p, target / 4, static_cast<uint16_t>((s_breakEntries[target / 4] & 0xFF00u) | VMH_BREAK));
        EXPECT_EQ(call(scripts[0], values[0]), "kind 0 1");
        EXPECT_EQ(s_breaks, std::vector<int32_t>{target});
        VM_SetHandlerEntry(p, target / 4, s_breakEntries[target / 4]);
        g_pfnVMBreak = savedHook;
    }
    for (const RValue& value : values) {
        RValue v = value;
        RValue_Free(&v);
    }
}

// A fused run reads a declared argument without testing the count: one the call leaves out
// reads undefined (the call passes it so), not the caller's value below the given ones. So does
// argument1 in a body that declares no arguments (the call gives it an undefined slot).
TEST_F(VMTest, ADeclaredArgumentACallLeavesOutReadsUndefinedInAFusedRun)
{
    if (BuiltinVar_Count == 0) BuiltinVar_Init();  // the built-in argument
    struct Reader {
        const char* name;
        void (*read)(VMAssembler&);
        int declared;
    };
    const Reader readers[] = {
        {"slot", [](VMAssembler& a) { a.PushArg(1); }, 2},
        {"argument[1]", [](VMAssembler& a) { a.PushE(1).PushV(-6, "argument", VMREF_CODE_IN_WORD); }, 2},
        {"argument1 undeclared", [](VMAssembler& a) { a.PushV(-6, "argument1"); }, 0},
    };
    for (const Reader& reader : readers) {
        SCOPED_TRACE(reader.name);
        // two(a, b): b == 7 ? 1 : 0, the comparison one fused run
        VMAssembler two("two");
        int yes = two.Label();
        reader.read(two);
        two.PushD(7).Set(3, VMT_DOUBLE, VMT_VAR).Bt(yes);
        two.PushD(0).Conv(VMT_DOUBLE, VMT_VAR).Ret();
        two.Bind(yes).PushD(1).Conv(VMT_DOUBLE, VMT_VAR).Ret();
        const int code = two.LinkInProcess(0, reader.declared);
        VMPrepared* p = VM_Prepared(VM_Program(code));
        ASSERT_NE(p->wordInfo[0] & 0xFF, VM_PlainHandler(p->words, 0)) << "the comparison is fused";
        const int script = Script_Add(reader.name, code);
        // From bytecode, a 7 pushed first lies right above the one argument given.
        VMAssembler caller("caller");
        caller.PushD(7).Conv(VMT_DOUBLE, VMT_VAR).PushD(5).Conv(VMT_DOUBLE, VMT_VAR).CallId(100000 + script, 1).Ret();
        const int callerCode = caller.LinkInProcess();
        for (int run = 0; run < 2; ++run)
            EXPECT_EQ(Outcome([&] {
                          RValue r;
                          RValue_SetUndefined(&r);
                          VM_Run(callerCode, nullptr, nullptr, &r);
                          return r;
                      }),
                      "kind 0 0")
                << "call " << run;
        // A run of the script itself with one argument.
        EXPECT_EQ(Outcome([&] {
                      RValue arg = RealValue(7), r;
                      RValue_SetUndefined(&r);
                      VM_Run(code, nullptr, nullptr, &r, 1, &arg);
                      return r;
                  }),
                  "kind 0 0");
    }
}

namespace {
int s_callPumps = 0;
}  // namespace

// small(x): if (x <kind> 2) return x; return x * 10, x read through the argument slot, argument0
// or argument[0] (declared, or in a body that declares no arguments), called as the one
// argument of a run (return small(x - 1)). The call site runs the callee's first comparison
// itself: taken, the argument is the result and no frame is made; not taken, the callee goes on
// past the comparison. Each form gives what the plain instructions give, counts the same
// branches, leaves the pump to the same branch, and stops at a breakpoint on the callee's
// comparison or on its return.
TEST_F(VMTest, ACallWhoseCalleeReturnsItsArgumentAtOnceGivesWhatThePlainInstructionsGive)
{
    if (BuiltinVar_Count == 0) BuiltinVar_Init();  // the built-ins argument0 and argument
    struct Reader {
        const char* name;
        void (*read)(VMAssembler&);
        int declared;
    };
    const Reader readers[] = {
        {"slot", [](VMAssembler& a) { a.PushArg(0); }, 1},
        {"argument0", [](VMAssembler& a) { a.PushV(-6, "argument0"); }, 1},
        {"argument[0]", [](VMAssembler& a) { a.PushE(0).PushV(-6, "argument", VMREF_CODE_IN_WORD); }, 1},
        {"argument0 undeclared", [](VMAssembler& a) { a.PushV(-6, "argument0"); }, 0},
        {"argument[0] undeclared", [](VMAssembler& a) { a.PushE(0).PushV(-6, "argument", VMREF_CODE_IN_WORD); }, 0},
    };
    // The caller's x; the callee compares x - 1 with 2.
    const double values[] = {3, 2, 4, 3.000005, 2.999995, 3.00002, 2.99998, 10, -5, std::nan(""), INFINITY, -INFINITY};
    g_pfnVMProcessMessages = [] { ++s_callPumps; };
    std::set<int> kinds;
    for (const Reader& reader : readers) {
        for (int kind = 1; kind <= 6; ++kind) {
            for (int bt = 0; bt < 2; ++bt) {
                SCOPED_TRACE(std::string(reader.name) + " kind " + std::to_string(kind) + (bt ? " bt" : " bf"));
                int callers[2], callees[2];
                int32_t target = -1;
                for (int plain = 0; plain < 2; ++plain) {
                    VMAssembler small(plain ? "plain small" : "small");
                    const int yes = small.Label();
                    reader.read(small);
                    if (plain) small.Break(0);
                    small.PushD(2).Set(kind, VMT_DOUBLE, VMT_VAR);
                    if (bt) small.Bt(yes);
                    else small.Bf(yes);
                    reader.read(small);
                    small.PushD(10).Op(VMOP_MUL, VMT_DOUBLE, VMT_VAR).Ret();
                    small.Bind(yes);
                    if (!plain) target = static_cast<int32_t>(small.Here());
                    reader.read(small);
                    small.Ret();
                    callees[plain] = small.LinkInProcess(0, reader.declared);
                    const int script = Script_Add(plain ? "plain_small" : "small", callees[plain]);
                    VMAssembler caller(plain ? "plain caller" : "caller");
                    reader.read(caller);
                    if (plain) caller.Break(0);
                    caller.PushD(1).Op(VMOP_SUB, VMT_DOUBLE, VMT_VAR).CallId(100000 + script, 1).Ret();
                    callers[plain] = caller.LinkInProcess(0, reader.declared);
                    if (!plain) {
                        kinds.insert(VM_Prepared(VM_Program(callees[0]))->wordInfo[0] & 0xFF);
                        const uint8_t h = VM_Prepared(VM_Program(callers[0]))->wordInfo[0] & 0xFF;
                        EXPECT_TRUE(h >= VMH_FUSE_OP_CALL && h <= VMH_FUSE_OP_IK_CALL_SUB) << "caller's handler kind " << int(h);
                    }
                }
                // The first call of a site goes the general way and keeps the callee; the next
                // ones enter it directly. The third begins with the branch that pumps.
                auto run = [&](int code, double x, int call) {
                    g_VMBranchCount = call == 2 ? 0u - kVMBranchStep : 0u;
                    s_callPumps = 0;
                    std::string outcome = Outcome([&] {
                        RValue arg = RealValue(x), r;
                        RValue_SetUndefined(&r);
                        VM_Run(code, nullptr, nullptr, &r, 1, &arg);
                        return r;
                    });
                    return outcome + " branches " + std::to_string(VM_BranchCount()) + " pumps " + std::to_string(s_callPumps);
                };
                for (double x : values)
                    for (int call = 0; call < 3; ++call)
                        EXPECT_EQ(run(callers[0], x, call), run(callers[1], x, call)) << "x " << x << " call " << call;

                // A breakpoint on the callee's comparison, or on the return its taken branch goes
                // to, stops there (the hook hands the entry back).
                VMPrepared* p = VM_Prepared(VM_Program(callees[0]));
                ASSERT_GE(target, 0);
                s_breakEntries.assign(p->wordInfo, p->wordInfo + p->size / 4 + 1);
                auto* savedHook = g_pfnVMBreak;
                g_pfnVMBreak = RecordBreak;
                for (int32_t at : {0, target}) {
                    // x - 1 = 1: the branch is taken for < and <= and != under bt
                    const bool taken = (kind == 1 || kind == 2 || kind == 4) == (bt == 1);
                    VM_SetHandlerEntry(p, at / 4, static_cast<uint16_t>((s_breakEntries[at / 4] & 0xFF00u) | VMH_BREAK));
                    s_breaks.clear();
                    EXPECT_EQ(run(callers[0], 2, 1), run(callers[1], 2, 1)) << "breakpoint at " << at;
                    std::vector<int32_t> expected{0};
                    if (at == target) expected = taken ? std::vector<int32_t>{target} : std::vector<int32_t>{};
                    EXPECT_EQ(s_breaks, expected) << "breakpoint at " << at;
                    VM_SetHandlerEntry(p, at / 4, s_breakEntries[at / 4]);
                    // Back to the fused form: the comparison's entry again.
                    for (int32_t w = 0; w < p->size / 4; ++w) VM_SetHandlerEntry(p, w, s_breakEntries[w]);
                }
                g_pfnVMBreak = savedHook;
            }
        }
    }
    g_pfnVMProcessMessages = nullptr;
    // The comparisons of every side, of the argument and of argument[0], were among the callees.
    for (int k = VMH_FUSE_CMP_RET; k <= VMH_FUSE_CMP_RET_ABOVE + 2; k += 3) EXPECT_TRUE(kinds.count(k + VMF_CONST)) << k;
    for (int k = VMH_FUSE_CMP_IK_RET; k <= VMH_FUSE_CMP_IK_RET_ABOVE; ++k) EXPECT_TRUE(kinds.count(k)) << k;
}
