// Runtime-core benchmarks: a built-in call by index, a compiled-script call through
// Script_Execute, and full collections over a million live objects (time per collection and the
// longest pause of an incremental step).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

#include "Files/Code/Array.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/GC.h"
#include "Files/Code/RValue.h"
#include "Files/Script/Script_Main.h"
#include "Files/Variable/ZKObjectBase.h"

namespace {

// Sums the raw val fields without looking at their kinds, so the arguments must be reals. The
// result's fields are overwritten directly, so it must not come in holding a counted value, which
// would not be released. No arguments give a real 0.
void F_Add(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    double total = 0;
    for (int i = 0; i < argc; ++i) total += args[i].val;
    result.val = total;
    result.kind = VALUE_REAL;
}

// Does the same sum as F_Add in the form of a compiled script: the arguments come as an array of
// pointers instead of a contiguous array of values. The sum is built in a local, so a result that
// is also an argument is still read correctly.
RValue& ksl_Script_bench_add(CInstance* self, CInstance*, RValue& result, int argc, RValue** args)
{
    ScriptFrameGuard frame("ksl_Script_bench_add", reinterpret_cast<ZKObjectBase*>(self));
    frame.SetLine(1);
    double total = 0;
    for (int i = 0; i < argc; ++i) total += args[i]->val;
    RValue_AssignReal(&result, total);
    return result;
}

// The cast erases the function's signature. A call is valid only after casting back to exactly the
// type of ksl_Script_bench_add, so the two must change together.
CompiledScriptEntry g_entries[] = {
    {"ksl_Script_bench_add", reinterpret_cast<CompiledCodePtr>(&ksl_Script_bench_add), nullptr},
};
// Handed over by address once per process, so it needs static storage that outlives each benchmark
// run.
CompiledCodeLink g_link = {nullptr, 0, 0, 0, 1, nullptr, nullptr, g_entries, nullptr};

// Registers the function on the first call and keeps its index, so that repeated benchmark entries
// do not add it again. The declared count of 2 matches the two arguments passed below.
int RegisterAdd()
{
    static int id = -1;
    if (id < 0) {
        Function_Add("bench_add", F_Add, 2);
        Function_Find("bench_add", &id);
    }
    return id;
}

void BM_BuiltinCallByIndex(benchmark::State& state)
{
    int id = RegisterAdd();
    RValue a, b, result;
    RValue_FromReal(&a, 1.5);
    RValue_FromReal(&b, 2.5);
    RValue_SetUndefined(&result);
    // An array of pointers, while F_Add reads contiguous values. Bridging the two is part of the
    // call being measured.
    RValue* args[] = {&a, &b};
    for (auto _ : state) {
        Builtin_CallByIndex(nullptr, nullptr, result, 2, id, args);
        benchmark::DoNotOptimize(result.val);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BuiltinCallByIndex);

void BM_ScriptExecuteCompiled(benchmark::State& state)
{
    // The index outlives the run, so the link and the script are set up once however often the
    // library enters this function.
    static int index = -1;
    if (index < 0) {
        CompiledCode_SetLink(&g_link);
        index = Script_Add("bench_add", 0);
        Script_Prepare();
    }
    RValue values[2];
    RValue_FromReal(&values[0], 1.5);
    RValue_FromReal(&values[1], 2.5);
    ScriptArgList list{2, values};
    RValue result;
    RValue_SetUndefined(&result);
    for (auto _ : state) {
        // Scripts share one id range with other functions, and the base offset turns a script
        // index into such an id. The count 2 is given both here and in the list and must agree.
        Script_Execute(FUNCTION_ID_SCRIPT_BASE + index, nullptr, nullptr, 2, result, &list);
        benchmark::DoNotOptimize(result.val);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ScriptExecuteCompiled);

// A million structs held by a thousand arrays under one rooted array.
struct MillionObjects {
    RefDynamicArrayOfRValue* root = nullptr;
    MillionObjects()
    {
        RValue rootValue;
        RValue_SetUndefined(&rootValue);
        root = RValue_AssignNewArray(&rootValue, 1000);
        // Rooted before it is filled: this is what keeps the whole graph alive, as the collector
        // would otherwise find no path to it from the benchmarks.
        GCRoots_Push(root);
        for (int i = 0; i < 1000; ++i) {
            RValue inner;
            RValue_SetUndefined(&inner);
            RefDynamicArrayOfRValue* array = RValue_AssignNewArray(&inner, 1000);
            for (int k = 0; k < 1000; ++k) {
                ZKObjectBase* o = ZKObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
                RValue* cell = Array_ElementAt(array, k);
                cell->pObj = o;
                cell->flags = 0;
                cell->kind = VALUE_OBJECT;
                // The cell was written directly, so the collector has to be told that the array
                // now refers to this object. Without it, a partial collection could miss a young
                // object held by an older array.
                GC_WriteBarrier(array, o);
            }
            *Array_ElementAt(root, i) = inner;  // the root takes the inner array's reference
            GC_WriteBarrier(root, array);
        }
    }
};

// Builds the heap on the first call and keeps it for the rest of the process. Both collection
// benchmarks use the same one: 1,000,000 structs and 1,001 arrays.
MillionObjects& Million()
{
    static MillionObjects objects;
    return objects;
}

void BM_FullCollectionMillionObjects(benchmark::State& state)
{
    // Called ahead of the loop so that building the heap is not timed.
    Million();
    g_GCMultithread = state.range(0) != 0;
    if (g_GCMultithread) GC_StartThread();
    else GC_StopThread();
    // An untimed collection first, so that the timed ones do not include the first pass over newly
    // built objects.
    GC_Collect();
    double longest = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        GC_Collect();
        // Timed by hand as well, because the library reports an average and would hide the longest
        // pause.
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        longest = std::max(longest, ms);
    }
    state.counters["live_objects"] = GCObjectTable_LiveCount();
    state.counters["pause_ms_max"] = longest;
}
BENCHMARK(BM_FullCollectionMillionObjects)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

// Per-frame steps over the same heap with the default 100-microsecond budget: the longest single
// step is the pause a frame sees.
void BM_IncrementalStepsMillionObjects(benchmark::State& state)
{
    Million();
    // With the collector thread stopped and the flag off, the steps run on this thread, so the
    // clock readings are the pauses a frame would feel.
    GC_StopThread();
    g_GCMultithread = false;
    g_GCTargetMicros = 100;
    double longest = 0;
    int64_t steps = 0;
    for (auto _ : state) {
        // A collection of generations 0..3 started as an unforced step, then resumed frame by
        // frame until it completes.
        auto start = std::chrono::steady_clock::now();
        GC_MarkAndSweep(3, g_GCCollectionCounter, false);
        longest = std::max(longest, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        ++steps;
        // If the first step already completes the collection, this loop does not run and the pass
        // counts one step. Otherwise each resumed step gets its own start time, so the maximum is
        // that of a single step and not of the whole collection.
        while (GC_InProgress()) {
            start = std::chrono::steady_clock::now();
            GC_CollectGenerations(-1);
            double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            longest = std::max(longest, ms);
            ++steps;
        }
    }
    state.counters["step_pause_ms_max"] = longest;
    // The total over all three iterations, not the steps of one collection.
    state.counters["steps"] = (double)steps;
}
BENCHMARK(BM_IncrementalStepsMillionObjects)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
