// Benchmarks of the data built-ins: string concatenation in a loop, string_replace_all over a
// megabyte of text, and array_sort of a million reals beside std::sort of the same doubles.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "Files/Code/Array.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Files/Function/Function_Math.h"

namespace {

// The static flag makes Function_Math_Register run once per process, on the first lookup, however
// many benchmarks ask for an id.
int BuiltinId(const char* name) {
    static bool registered = false;
    if (!registered) {
        registered = true;
        Function_Math_Register();
    }
    int id = -1;
    Function_Find(name, &id);
    return id;
}

// Payload, flags and kind are all set by hand, so the assignments and built-in calls below start
// from a value with a defined kind.
RValue Undefined() {
    RValue v;
    v.v64 = 0;
    v.flags = 0;
    v.kind = VALUE_UNDEFINED;
    return v;
}

// string_concat(s, "x") repeated: the text grows by one character per call.
void BM_StringConcatLoop(benchmark::State& state) {
    // Looked up before the timed loop, so finding the name is not part of the measurement.
    int concat = BuiltinId("string_concat");
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        // Both strings are rebuilt in every iteration: if s kept its text, later iterations would
        // work on ever longer strings.
        RValue s = Undefined(), piece = Undefined();
        RValue_AssignString(&s, "");
        RValue_AssignString(&piece, "x");
        // s enters the calls with lengths 0 to n - 1, so for n = 1000 the calls receive 499,500
        // characters of s in total.
        for (int i = 0; i < n; ++i) {
            RValue out = Undefined();
            RValue* args[2] = {&s, &piece};
            Builtin_CallByIndex(nullptr, nullptr, out, 2, concat, args);
            // s takes the result while out still holds it; freeing out first would leave nothing
            // to assign.
            RValue_Assign(&s, &out);
            RValue_Free(&out);
        }
        benchmark::DoNotOptimize(s.pRefString);
        RValue_Free(&s);
        RValue_Free(&piece);
    }
    // Counts calls, not iterations, so the rates for 1000 and 10000 can be compared per appended
    // character.
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_StringConcatLoop)->Arg(1000)->Arg(10000);

// string_replace_all over 1 MB of text with a replacement every 16 bytes.
void BM_StringReplaceAll1MB(benchmark::State& state) {
    int replace = BuiltinId("string_replace_all");
    std::string text;
    // The piece is 15 characters long, so the loop stops after 69,906 appends with 1,048,590
    // bytes, just past the reserved size.
    text.reserve(1 << 20);
    while (text.size() < (1u << 20)) text += "lorem ipsum ab ";
    // Built once and shared by all iterations; only the result is freed inside the loop. Each "ab"
    // becomes one character longer, so the output outgrows the input.
    RValue s = Undefined(), sub = Undefined(), rep = Undefined();
    RValue_AssignString(&s, text.c_str());
    RValue_AssignString(&sub, "ab");
    RValue_AssignString(&rep, "xyz");
    for (auto _ : state) {
        RValue out = Undefined();
        RValue* args[3] = {&s, &sub, &rep};
        Builtin_CallByIndex(nullptr, nullptr, out, 3, replace, args);
        benchmark::DoNotOptimize(out.pRefString);
        RValue_Free(&out);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
    RValue_Free(&s);
    RValue_Free(&sub);
    RValue_Free(&rep);
}
BENCHMARK(BM_StringReplaceAll1MB)->Unit(benchmark::kMillisecond);

// The fixed seed gives the same sequence for the same n, so both sort benchmarks work on identical
// doubles.
std::vector<double> RandomDoubles(size_t n) {
    std::mt19937_64 gen(12345);
    std::uniform_real_distribution<double> dist(-1e6, 1e6);
    std::vector<double> v(n);
    for (double& d : v) d = dist(gen);
    return v;
}

// array_sort(a, true) of 1,000,000 reals.
void BM_ArraySortReals(benchmark::State& state) {
    int sort = BuiltinId("array_sort");
    const std::vector<double> source = RandomDoubles(static_cast<size_t>(state.range(0)));
    RValue order = Undefined();
    RValue_FromBool(&order, true);
    order.flags = 0;
    for (auto _ : state) {
        // The sort works in place, so each iteration needs a fresh unsorted array; filling it is
        // kept off the clock.
        state.PauseTiming();
        RValue array = Undefined();
        RefDynamicArrayOfRValue* a = RValue_AssignNewArray(&array, static_cast<int>(source.size()));
        for (size_t i = 0; i < source.size(); ++i) RValue_FromReal(&a->m_items[i], source[i]);
        state.ResumeTiming();
        RValue out = Undefined();
        RValue* args[2] = {&array, &order};
        Builtin_CallByIndex(nullptr, nullptr, out, 2, sort, args);
        // a points into the array held by the RValue, so it is read before that value is freed.
        benchmark::DoNotOptimize(a->m_items);
        state.PauseTiming();
        RValue_Free(&array);
        state.ResumeTiming();
    }
    // Counts elements, as BM_StdSortDoubles does, so the two rates compare directly.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ArraySortReals)->Arg(1000000)->Unit(benchmark::kMillisecond);

// The same doubles with std::sort, for comparison in the same run.
void BM_StdSortDoubles(benchmark::State& state) {
    const std::vector<double> source = RandomDoubles(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        // Copying restores the unsorted order; without it, later iterations would sort data
        // already in order.
        std::vector<double> v = source;
        state.ResumeTiming();
        std::sort(v.begin(), v.end());
        benchmark::DoNotOptimize(v.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_StdSortDoubles)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace
