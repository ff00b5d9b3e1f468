// Throughput of JSON text to script values (json_parse) and back (json_stringify) on a 5 MB
// document shaped like the game's server messages. bench/json_compare.py times Python's json
// module on the same text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>
#include <json-c/json.h>

#include "Files/Code/GC.h"
#include "Files/Code/RValue.h"
#include "Files/Function/Function_Json.h"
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

}  // namespace
