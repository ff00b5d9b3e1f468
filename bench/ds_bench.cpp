// Benchmarks of the data structures and buffers: ds_map insert and find beside
// std::unordered_map, buffer typed writes and reads in bytes per second, and buffer_decompress
// beside zlib's own uncompress on the same data.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "Files/Buffer/IBuffer.h"
#include "Files/Code/RValue.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/MemoryManager.h"

namespace {

// Times pairs of equal work, so that the rates of each pair can be set side by side. The map
// benchmarks build, fill, search and destroy a map inside the timed loop. The decompression
// benchmarks prepare their packed input before the loop and count plain bytes, not packed ones, so
// both rates mean output produced. Results pass through DoNotOptimize, which keeps the compiler
// from dropping the measured work.
constexpr int kMapKeys = 1000000;

RValue RealValue(double d) {
    RValue v;
    v.val = d;
    v.flags = 0;
    v.kind = VALUE_REAL;
    return v;
}

// ds_map with real keys: insert every key, then find every key.
void BM_DsMap_InsertFind(benchmark::State& state) {
    for (auto _ : state) {
        CDS_Map* map = new CDS_Map(256);
        for (int i = 0; i < kMapKeys; ++i) {
            RValue k = RealValue(i), v = RealValue(i * 2);
            map->Add(&k, &v);
        }
        double sum = 0;
        for (int i = 0; i < kMapKeys; ++i) {
            RValue k = RealValue(i);
            CHashEntry* e = map->Find(&k);
            // A key that is not found adds 0 instead of being dereferenced. With every key found
            // the sum is 2 * (0 + ... + 999,999) = 999,999,000,000, which a double holds exactly.
            sum += e ? e->value.val : 0;
        }
        benchmark::DoNotOptimize(sum);
        // Freed inside the loop, so teardown is part of the time, as it is for the
        // std::unordered_map that goes out of scope on each pass.
        delete map;
    }
    state.SetItemsProcessed(state.iterations() * kMapKeys * 2);
}
// One fixed iteration is already 2,000,000 operations, so the library does not search for an
// iteration count.
BENCHMARK(BM_DsMap_InsertFind)->Unit(benchmark::kMillisecond)->Iterations(1);

// The same work on std::unordered_map<double, double> in the same run.
void BM_UnorderedMap_InsertFind(benchmark::State& state) {
    for (auto _ : state) {
        std::unordered_map<double, double> map;
        for (int i = 0; i < kMapKeys; ++i) map.emplace((double)i, (double)i * 2);
        double sum = 0;
        for (int i = 0; i < kMapKeys; ++i) {
            auto it = map.find((double)i);
            sum += it != map.end() ? it->second : 0;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kMapKeys * 2);
}
BENCHMARK(BM_UnorderedMap_InsertFind)->Unit(benchmark::kMillisecond)->Iterations(1);

// Typed writes of one data type into a growing buffer, then reads of them back.
void BM_Buffer_TypedWriteRead(benchmark::State& state) {
    const int type = (int)state.range(0);
    const int count = 1 << 20;
    const int size = Buffer_SizeOfType(type);
    for (auto _ : state) {
        // A new buffer of size 0 on each pass, so the cost of growing is measured with the writes.
        Buffer_Standard buffer(0, eBufferKind_Grow, 1);
        // The mask keeps values within 0 to 127, which fit even an unsigned byte: i = 300 writes
        // 44.
        for (int i = 0; i < count; ++i) buffer.WriteNumber(type, (double)(i & 0x7F));
        // The writes leave the position at the end; the reads must start from the first value.
        buffer.Seek(0, 0);
        double value = 0, sum = 0;
        for (int i = 0; i < count; ++i) {
            buffer.ReadNumber(type, &value);
            sum += value;
        }
        benchmark::DoNotOptimize(sum);
    }
    // The cast makes the product 64-bit. The factor 2 counts the write and the read: an 8-byte
    // type gives 16,777,216 bytes an iteration.
    state.SetBytesProcessed(state.iterations() * (int64_t)count * size * 2);
}
BENCHMARK(BM_Buffer_TypedWriteRead)->Arg(eBuffer_U8)->Arg(eBuffer_S32)->Arg(eBuffer_F64)->Unit(benchmark::kMillisecond);

// A JSON-like payload compressed once; both decoders inflate the same bytes.
std::vector<uint8_t> Payload() {
    std::string text;
    for (int i = 0; i < 20000; ++i)
        text += "{\"Type\":\"Delta\",\"Id\":" + std::to_string(i) + ",\"X\":" + std::to_string(i * 7 % 1000) + "},";
    return std::vector<uint8_t>(text.begin(), text.end());
}

void BM_Buffer_Decompress(benchmark::State& state) {
    std::vector<uint8_t> plain = Payload();
    std::vector<uint8_t> packed(compressBound(plain.size()));
    // In: the capacity of packed; out: the length compress really used. Only that many bytes go
    // into the buffer below.
    uLongf packedLen = packed.size();
    compress(packed.data(), &packedLen, plain.data(), plain.size());
    Buffer_Standard buffer(0, eBufferKind_Grow, 1);
    buffer.WriteRaw(eBuffer_U8, packed.data(), (int)packedLen);
    for (auto _ : state) {
        int length = 0;
        uint8_t* out = buffer.Decompress(&length);
        benchmark::DoNotOptimize(out);
        // The caller owns the block Decompress returns; without this each iteration would leak
        // one.
        MemoryManager_Free(out);
    }
    state.SetBytesProcessed(state.iterations() * (int64_t)plain.size());
}
BENCHMARK(BM_Buffer_Decompress)->Unit(benchmark::kMicrosecond);

void BM_Zlib_Uncompress(benchmark::State& state) {
    std::vector<uint8_t> plain = Payload();
    std::vector<uint8_t> packed(compressBound(plain.size()));
    uLongf packedLen = packed.size();
    compress(packed.data(), &packedLen, plain.data(), plain.size());
    std::vector<uint8_t> out(plain.size());
    for (auto _ : state) {
        // uncompress takes the capacity here and overwrites it with the length produced, so it is
        // set anew on each pass.
        uLongf outLen = out.size();
        uncompress(out.data(), &outLen, packed.data(), packedLen);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * (int64_t)plain.size());
}
BENCHMARK(BM_Zlib_Uncompress)->Unit(benchmark::kMicrosecond);

}  // namespace
