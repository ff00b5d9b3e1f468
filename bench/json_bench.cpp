// Throughput of JSON text to script values (json_parse) and back (json_stringify) on a 5 MB
// document shaped like the game's server messages. bench/json_compare.py times Python's json
// module on the same text.
//
// One object of many keys ({"k0":0,"k1":1,...}) through json_parse (a struct: one new variable
// name per key) and json_decode (a ds_map: one map entry per key), each called once on names
// the game has never seen, beside json-c's own parse of the same text: both calls must grow
// linearly with the key count. bench/json_compare.py prints the three side by side.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>
#include <json-c/json.h>

#include "Files/Code/Code_Function.h"
#include "Files/Code/GC.h"
#include "Files/Code/RValue.h"
#include "Files/Function/Function_Json.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Variable/VariableNames.h"
#include "Platform/MemoryManager.h"

namespace {

constexpr size_t kDocumentBytes = 5u << 20;

// The document: the file named by ZK_JSON_BENCH_FILE when set (json_compare.py hands over the
// file it times Python on), else the same text built here: an array of entity records whose
// numbers come from a linear congruential sequence.
const std::string& Document()
{
    static std::string text = [] {
        if (const char* path = std::getenv("ZK_JSON_BENCH_FILE")) {
            std::string t;
            if (FILE* f = std::fopen(path, "rb")) {
                char block[65536];
                size_t n;
                while ((n = std::fread(block, 1, sizeof block, f)) > 0) t.append(block, n);
                std::fclose(f);
            }
            if (!t.empty()) return t;
        }
        std::string t = "[";
        uint32_t x = 12345;
        auto next = [&x] {
            x = x * 1103515245u + 12345u;
            return (x >> 8) & 0xFFFFFF;
        };
        char record[512];
        for (int i = 0; t.size() < kDocumentBytes; ++i) {
            uint32_t a = next(), b = next(), c = next(), d = next();
            std::snprintf(record, sizeof record,
                          "%s{\"Type\":\"Deltas\",\"id\":%d,\"x\":%.2f,\"y\":%.2f,\"name\":\"entity_%d\","
                          "\"alive\":%s,\"tags\":[\"a\",\"b\\u00e9\",%u],\"stats\":{\"hp\":%u,\"mp\":%.3f,"
                          "\"note\":null}}",
                          i ? "," : "", i, (double)(a % 100000) / 100.0, (double)(b % 100000) / 100.0, i,
                          (c & 1) ? "true" : "false", c % 7, d % 5000, (double)(d % 100000) / 1000.0);
            t += record;
        }
        t += "]";
        return t;
    }();
    return text;
}

void Setup()
{
    static bool done = false;
    if (!done) {
        MemoryManager_Init();
        Variable_InitTables(0, 256, 0);
        done = true;
    }
}

void BM_Json_Parse(benchmark::State& state)
{
    Setup();
    const std::string& text = Document();
    for (auto _ : state) {
        RValue value;
        value.v64 = 0;
        value.flags = 0;
        value.kind = VALUE_UNDEFINED;
        Json_ReadValue(&value, text.c_str(), text.size());  // what json_parse runs
        benchmark::DoNotOptimize(value.kind);
        RValue_Free(&value);
        state.PauseTiming();
        GC_Collect();
        state.ResumeTiming();
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
}
BENCHMARK(BM_Json_Parse)->Unit(benchmark::kMillisecond);

void BM_Json_Stringify(benchmark::State& state)
{
    Setup();
    const std::string& text = Document();
    RValue value;
    value.v64 = 0;
    value.flags = 0;
    value.kind = VALUE_UNDEFINED;
    json_object* parsed = Json_Parse(text.c_str(), text.size());
    Json_ToRValue(&value, parsed);
    json_object_put(parsed);
    size_t produced = 0;
    for (auto _ : state) {
        std::string out = Json_Stringify(&value, JSON_PRINT_PLAIN);  // what json_stringify runs
        produced = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)produced);
    RValue_Free(&value);
}
BENCHMARK(BM_Json_Stringify)->Unit(benchmark::kMillisecond);

// ---- one object of many keys -------------------------------------------------------------------

// {"k0":0,"k1":1,...,"k<n-1>":n-1}
std::string ManyKeysText(int64_t n)
{
    std::string t = "{";
    char pair[48];
    for (int64_t i = 0; i < n; ++i) {
        std::snprintf(pair, sizeof pair, "%s\"k%lld\":%lld", i ? "," : "", (long long)i, (long long)i);
        t += pair;
    }
    t += "}";
    return t;
}

int JsonBuiltin(const char* name)
{
    static bool registered = false;
    if (!registered) {
        registered = true;
        Function_Json_Register();
    }
    int id = -1;
    Function_Find(name, &id);
    return id;
}

// Fresh name tables as a loaded game leaves them: a few names of the data file's variable
// chunk, so the runtime's first new name does not sit at the start of the slot-name table.
void FreshNames()
{
    Variable_InitTables(16, 256, 0);
    char name[32];
    for (int i = 0; i < 16; ++i) {
        std::snprintf(name, sizeof name, "loaded_%d", i);
        Variable_FindOrAddGlobal(name);
    }
}

// One call of the built-in on the text per iteration; `after` frees what it made (untimed).
template <typename After>
void ManyKeysCall(benchmark::State& state, const char* builtin, After after)
{
    Setup();
    const int id = JsonBuiltin(builtin);
    const std::string text = ManyKeysText(state.range(0));
    RValue arg;
    arg.v64 = 0;
    arg.flags = 0;
    arg.kind = VALUE_UNDEFINED;
    RValue_AssignString(&arg, text.c_str());
    for (auto _ : state) {
        state.PauseTiming();
        FreshNames();
        state.ResumeTiming();
        RValue result;
        result.v64 = 0;
        result.flags = 0;
        result.kind = VALUE_UNDEFINED;
        RValue* args[1] = {&arg};
        Builtin_CallByIndex(nullptr, nullptr, result, 1, id, args);
        benchmark::DoNotOptimize(result.kind);
        state.PauseTiming();
        after(&result);
        RValue_Free(&result);
        GC_Collect();
        state.ResumeTiming();
    }
    RValue_Free(&arg);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_Json_ParseManyKeys(benchmark::State& state)
{
    ManyKeysCall(state, "json_parse", [](RValue*) {});
}
BENCHMARK(BM_Json_ParseManyKeys)->Arg(50000)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Json_DecodeManyKeys(benchmark::State& state)
{
    ManyKeysCall(state, "json_decode", [](RValue* result) { DsMap_Destroy((int)result->val); });
}
BENCHMARK(BM_Json_DecodeManyKeys)->Arg(50000)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond)->Iterations(3);

// json-c alone on the same text: the parse that both built-ins start from.
void BM_JsonC_ParseManyKeys(benchmark::State& state)
{
    const std::string text = ManyKeysText(state.range(0));
    for (auto _ : state) {
        json_object* parsed = json_tokener_parse(text.c_str());
        benchmark::DoNotOptimize(parsed);
        state.PauseTiming();
        json_object_put(parsed);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_JsonC_ParseManyKeys)->Arg(50000)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
