// Value-model benchmarks: copy/assign/free of values of each reference kind, string
// concatenation into a value, and array append through the array store path.
#include "Files/Code/Array.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Platform/MemoryManager.h"

#include <benchmark/benchmark.h>

#include <cstring>

namespace {

RValue MakeValue(int kind)
{
    RValue v;
    v.v64 = 0;
    v.flags = 0;
    v.kind = VALUE_UNDEFINED;
    switch (kind) {
    case 0: RValue_FromReal(&v, 3.25); break;
    case 1: RValue_AssignString(&v, "a benchmark string"); break;
    default: RValue_AssignNewArray(&v, 4); break;
    }
    return v;
}

// Copy construction followed by release: the path every argument and variable copy takes.
void BM_Value_CopyFree(benchmark::State& state)
{
    MemoryManager_Init();
    RValue src = MakeValue((int)state.range(0));
    for (auto _ : state) {
        RValue copy;
        RValue_CopyConstruct(&copy, &src);
        benchmark::DoNotOptimize(copy);
        RValue_Free(&copy);
    }
    RValue_Free(&src);
}
BENCHMARK(BM_Value_CopyFree)->ArgName("kind")->Arg(0)->Arg(1)->Arg(2);

// Assignment over a cell that already holds a value of the same kind.
void BM_Value_Assign(benchmark::State& state)
{
    MemoryManager_Init();
    RValue a = MakeValue((int)state.range(0));
    RValue b = MakeValue((int)state.range(0));
    RValue target;
    RValue_CopyConstruct(&target, &a);
    for (auto _ : state) {
        RValue_Assign(&target, &b);
        RValue_Assign(&target, &a);
        benchmark::ClobberMemory();
    }
    RValue_Free(&target);
    RValue_Free(&a);
    RValue_Free(&b);
}
BENCHMARK(BM_Value_Assign)->ArgName("kind")->Arg(0)->Arg(1)->Arg(2);

// A new owned string record: make and release.
void BM_String_MakeFree(benchmark::State& state)
{
    MemoryManager_Init();
    RValue v;
    v.v64 = 0;
    v.flags = 0;
    v.kind = VALUE_UNDEFINED;
    for (auto _ : state) {
        RValue_AssignString(&v, "player_name_and_title");
        benchmark::DoNotOptimize(v.pRefString);
    }
    RValue_Free(&v);
}
BENCHMARK(BM_String_MakeFree);

// Concatenation of two string values into a third, as "a" + "b" builds its result.
void BM_String_Concat(benchmark::State& state)
{
    MemoryManager_Init();
    const int len = (int)state.range(0);
    char* left = (char*)MM_Alloc((size_t)len + 1);
    memset(left, 'x', (size_t)len);
    left[len] = 0;
    RValue a = MakeValue(1), b = MakeValue(1), out = MakeValue(0);
    RValue_AssignString(&a, left);
    MM_Free(left);
    for (auto _ : state) {
        const RefString* ra = a.pRefString;
        const RefString* rb = b.pRefString;
        uint32_t la = ra->Length(), lb = rb->Length();
        char* text = (char*)MM_Alloc((size_t)la + lb + 1);
        memcpy(text, ra->m_text, la);
        memcpy(text + la, rb->m_text, (size_t)lb + 1);
        RefString* joined = RefString_Adopt(text, la + lb);
        RValue_Free(&out);
        out.pRefString = joined;
        out.kind = VALUE_STRING;
        benchmark::DoNotOptimize(out.pRefString);
    }
    RValue_Free(&out);
    RValue_Free(&a);
    RValue_Free(&b);
}
BENCHMARK(BM_String_Concat)->ArgName("len")->Arg(8)->Arg(64)->Arg(1024);

// Appending to an array through the store path: each append grows the block by one element.
void BM_Array_Append(benchmark::State& state)
{
    MemoryManager_Init();
    const int count = (int)state.range(0);
    RValue var = MakeValue(2);
    RValue element;
    RValue_FromReal(&element, 1.0);
    element.flags = 0;
    for (auto _ : state) {
        RefDynamicArrayOfRValue* a = var.pArray;
        Array_Resize(a, 0);
        for (int i = 0; i < count; ++i) Array_SetValue(&var, &element, nullptr, i);
        benchmark::DoNotOptimize(var.pArray->m_items);
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_Array_Append)->ArgName("n")->Arg(16)->Arg(1024);

// Writing into a shared array as another self: the write clones the whole array.
void BM_Array_CopyOnWriteClone(benchmark::State& state)
{
    MemoryManager_Init();
    RValue var = MakeValue(2);
    Array_Resize(var.pArray, (int)state.range(0));
    ZKObjectBase* owner = ZKObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    var.pArray->m_owner = owner;
    ZKObjectBase* savedSelf = g_pCurrentSelf;
    g_pCurrentSelf = nullptr;  // the writer is not the owner
    RValue element;
    RValue_FromReal(&element, 2.0);
    element.flags = 0;
    for (auto _ : state) {
        RValue shared;
        RValue_CopyConstruct(&shared, &var);  // two holders: the foreign write clones
        Array_SetValue(&shared, &element, nullptr, 0);
        benchmark::DoNotOptimize(shared.pArray);
        RefDynamicArrayOfRValue* clone = shared.pArray;
        RValue_Free(&shared);
        if (clone != var.pArray) ZKObjectBase::Release(clone, false);  // no collector here
    }
    g_pCurrentSelf = savedSelf;
}
BENCHMARK(BM_Array_CopyOnWriteClone)->ArgName("n")->Arg(64);

} // namespace
