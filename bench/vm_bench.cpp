// Interpreter benchmarks: three programs assembled in process (a recursive Fibonacci, a numeric
// loop and a string-building loop) run by the bytecode interpreter. bench/vm_compare.sh runs
// the same programs in Lua 5.4 and prints the ratio.
#include <benchmark/benchmark.h>

#include <cstring>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/GC.h"
#include "Files/Code/RValue.h"
#include "Files/Code/VM.h"
#include "Files/Code/VM_Assembler.h"
#include "Files/Script/Script_Main.h"
#include "Files/Variable/VariableNames.h"
#include "Files/Variable/ZKObjectBase.h"

namespace {

// Each field is the index that LinkInProcess returned and RunOnce hands to VM_Run; it is -1 until
// Setup has linked the program.
struct Programs {
    int fib = -1;
    int loop = -1;
    int strings = -1;
};

// fib(n) = n < 2 ? n : fib(n - 1) + fib(n - 2)   (script 0)
// loop(n): s = 0; for (i = 0; i < n; i += 1) s += i * 0.5; return s
// strings(n): s = ""; for (i = 0; i < n; i += 1) s += "x"; return string_length(s)
const Programs& Setup()
{
    // The tables and the script registration made below are process-wide, so the body runs once.
    // Each benchmark calls Setup before its timed loop, and later calls return the same p.
    static Programs p;
    static bool done = false;
    if (done) return p;
    done = true;
    Variable_InitTables(0, 256, 0);
    if (!g_pGlobalObject) {
        g_pGlobalObject = ZKObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
        GC_AddPermanentRoot(g_pGlobalObject);
    }
    Function_RegisterInternal();
    Script_Init();
    VM_Init();
    g_ErrorThrowMode = true;

    VMAssembler fib("fib");
    int small = fib.Label();
    // For n = 1 the test 1 < 2 holds, so Bt jumps to small and n is returned. For n = 2 it fails
    // and the code falls through to fib(1) + fib(0).
    fib.PushArg(0).PushD(2).Set(1, VMT_DOUBLE, VMT_VAR).Bt(small);
    // The first call's result stays on the stack while the second call runs, so that the ADD finds
    // both.
    fib.PushArg(0).PushD(1).Op(VMOP_SUB, VMT_DOUBLE, VMT_VAR).CallId(100000, 1);
    fib.PushArg(0).PushD(2).Op(VMOP_SUB, VMT_DOUBLE, VMT_VAR).CallId(100000, 1);
    fib.Op(VMOP_ADD, VMT_VAR, VMT_VAR).Ret();
    fib.Bind(small).PushArg(0).Ret();
    p.fib = fib.LinkInProcess(0, 1);
    // fib calls itself by id, so it has to be a registered script before it runs; the two loops
    // are only linked.
    Script_Add("fib", p.fib);

    VMAssembler loop("loop");
    int top = loop.Label(), end = loop.Label();
    loop.PushD(0).Pop(-7, "s", VMT_DOUBLE).PushD(0).Pop(-7, "i", VMT_DOUBLE);
    // The test stands at the top, so n = 0 skips the body. For n = 3 the passes add 0, 0.5 and 1,
    // which gives 1.5.
    loop.Bind(top).PushV(-7, "i").PushArg(0).Set(1, VMT_VAR, VMT_VAR).Bf(end);
    loop.PushV(-7, "s").PushV(-7, "i").PushD(0.5).Op(VMOP_MUL, VMT_DOUBLE, VMT_VAR).Op(VMOP_ADD, VMT_VAR, VMT_VAR).Pop(-7, "s");
    loop.PushV(-7, "i").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-7, "i").B(top);
    loop.Bind(end).PushV(-7, "s").Ret();
    p.loop = loop.LinkInProcess(0, 1);

    VMAssembler str("strings");
    int stop = str.Label(), out = str.Label();
    str.PushS("").Conv(VMT_STRING, VMT_VAR).Pop(-7, "s").PushD(0).Pop(-7, "i", VMT_DOUBLE);
    // Here stop marks the loop test at the top, where B(stop) returns after each pass, and out
    // marks the exit.
    str.Bind(stop).PushV(-7, "i").PushArg(0).Set(1, VMT_VAR, VMT_VAR).Bf(out);
    str.PushV(-7, "s").PushS("x").Op(VMOP_ADD, VMT_STRING, VMT_VAR).Pop(-7, "s");
    str.PushV(-7, "i").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-7, "i").B(stop);
    str.Bind(out).PushV(-7, "s").Ret();
    p.strings = str.LinkInProcess(0, 1);
    return p;
}

double RunOnce(int code, double n)
{
    RValue arg;
    arg.val = n;
    arg.flags = 0;
    arg.kind = VALUE_REAL;
    RValue result;
    RValue_SetUndefined(&result);
    VM_Run(code, nullptr, nullptr, &result, 1, &arg);
    // The strings program returns the text itself, so its length is taken here, before RValue_Free
    // releases the text.
    double v = RValue_Kind(&result) == VALUE_STRING ? static_cast<double>(std::strlen(RValue_GetStringText(&result)))
                                                     : RValue_GetReal(&result);
    RValue_Free(&result);
    return v;
}

// The sizes are those of bench/vm_compare.sh's Lua programs.
void BM_VM_Fib25(benchmark::State& state)
{
    const Programs& p = Setup();
    for (auto _ : state) benchmark::DoNotOptimize(RunOnce(p.fib, 25));
}
BENCHMARK(BM_VM_Fib25)->Unit(benchmark::kMillisecond);

void BM_VM_NumericLoop1M(benchmark::State& state)
{
    const Programs& p = Setup();
    for (auto _ : state) benchmark::DoNotOptimize(RunOnce(p.loop, 1000000));
}
BENCHMARK(BM_VM_NumericLoop1M)->Unit(benchmark::kMillisecond);

void BM_VM_StringBuild20K(benchmark::State& state)
{
    const Programs& p = Setup();
    for (auto _ : state) benchmark::DoNotOptimize(RunOnce(p.strings, 20000));
}
BENCHMARK(BM_VM_StringBuild20K)->Unit(benchmark::kMillisecond);

}  // namespace
