// Throughput of the byte-level encodings on a 1 MB payload: Base64 encode and decode, and
// inflate through ZDecompressStream. bench/encoding_compare.py runs the same work in Python.
#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <zlib.h>

#include "Files/Code/Code_Encoding.h"

namespace {

// Measures each encoding over one shared payload, built on the first call of Payload() and reused
// afterwards. Each benchmark prepares its input and any output vector before the timed loop. Rates
// count the raw payload bytes, even where the input is Base64 text or zlib data, so they are
// comparable with one another.
constexpr size_t kPayloadBytes = 1 << 20;

// The payload both this file and encoding_compare.py build: a linear congruential sequence
// mapped to 16 letters, so that it is text-like and compresses about 2:1.
const std::vector<unsigned char>& Payload()
{
    static std::vector<unsigned char> data = [] {
        std::vector<unsigned char> d(kPayloadBytes);
        uint32_t x = 12345;
        for (size_t i = 0; i < d.size(); ++i) {
            // Unsigned arithmetic wraps modulo 2^32, and the fixed seed gives the same bytes on
            // every run.
            x = x * 1103515245u + 12345u;
            // Bits 16 to 19 choose a letter from 'a' to 'p'. The first x is 3,554,416,254, whose
            // four bits are 12, giving 'm'.
            d[i] = (unsigned char)('a' + ((x >> 16) & 15));
        }
        return d;
    }();
    return data;
}

void BM_Encoding_Base64Encode(benchmark::State& state)
{
    const std::vector<unsigned char>& data = Payload();
    // Four characters for each group of three bytes, rounded up, plus one: 1,048,576 bytes need
    // 349,526 groups, so 1,398,105 characters.
    std::vector<char> out(4 * ((data.size() + 2) / 3) + 1);
    for (auto _ : state) {
        const int n = Base64_Encode(data.data(), (int)data.size(), out.data(), (int)out.size());
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)data.size());
}
BENCHMARK(BM_Encoding_Base64Encode)->Unit(benchmark::kMillisecond);

void BM_Encoding_Base64Decode(benchmark::State& state)
{
    const std::vector<unsigned char>& data = Payload();
    std::vector<char> text(4 * ((data.size() + 2) / 3) + 1);
    Base64_Encode(data.data(), (int)data.size(), text.data(), (int)text.size());
    std::vector<unsigned char> out(data.size() + 1);
    for (auto _ : state) {
        const int n = Base64_Decode(text.data(), (int)out.size(), out.data(), false);
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)data.size());
}
BENCHMARK(BM_Encoding_Base64Decode)->Unit(benchmark::kMillisecond);

void BM_Encoding_Inflate(benchmark::State& state)
{
    const std::vector<unsigned char>& data = Payload();
    uLongf zn = compressBound(data.size());
    std::vector<unsigned char> z(zn);
    compress(z.data(), &zn, data.data(), data.size());
    CStream source(0);
    // The stream holds the packed length as a 32-bit integer, then the zlib bytes; zn is by now
    // the length compress wrote, not the bound.
    source.WriteInt32((int32_t)zn);
    source.WriteBytes(z.data(), (int64_t)zn);
    for (auto _ : state) {
        // Puts the source back at the length prefix, so each pass inflates the same data.
        source.Seek(0, 0);
        CStream* out = ZDecompressStream(&source);
        if (out == nullptr) {
            state.SkipWithError("inflate failed");
            // SkipWithError does not leave the loop by itself.
            break;
        }
        benchmark::DoNotOptimize(out->m_data);
        delete out;
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)data.size());
}
BENCHMARK(BM_Encoding_Inflate)->Unit(benchmark::kMillisecond);

} // namespace
