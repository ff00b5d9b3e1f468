// Decode throughput of one 2048 x 2048 texture page: the engine's PNG decoder and its packed
// ("fioq") decoder beside libpng's own simplified read of the same PNG into RGBA. Each reports
// MB/s of decoded pixels; the engine's benchmarks also report vs_libpng, libpng's time over
// theirs (above 1: faster than libpng's own read).
#include <benchmark/benchmark.h>

#include <png.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include "Files/Graphics_API/Image_Decode.h"
#include "Platform/MemoryManager.h"
#include "tests/support/ImageEncode.h"

namespace {

constexpr int kSide = 2048;

// A texture page as packers make them: sprites with flat areas, gradients, soft edges and
// transparent gaps, deterministic.
const std::vector<uint8_t>& Page()
{
    static std::vector<uint8_t> rgba = [] {
        std::vector<uint8_t> p(static_cast<size_t>(kSide) * kSide * 4);
        uint32_t seed = 12345;
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x) {
                uint8_t* o = &p[(static_cast<size_t>(y) * kSide + x) * 4];
                const int cell = ((x / 128) + (y / 128) * 16) % 4;
                seed = seed * 1664525u + 1013904223u;
                const uint8_t noise = static_cast<uint8_t>(seed >> 29);
                switch (cell) {
                case 0: o[0] = 0, o[1] = 0, o[2] = 0, o[3] = 0; break;  // gap
                case 1: o[0] = 200, o[1] = 120, o[2] = 40, o[3] = 255; break;  // flat
                case 2: o[0] = static_cast<uint8_t>(x), o[1] = static_cast<uint8_t>(y), o[2] = 90, o[3] = 255; break;  // ramp
                default: o[0] = static_cast<uint8_t>(x * 3 + noise), o[1] = static_cast<uint8_t>(y * 5 + noise), o[2] = noise * 30,
                         o[3] = static_cast<uint8_t>(128 + noise * 16);  // detail
                }
            }
        return p;
    }();
    return rgba;
}

const std::vector<uint8_t>& Png()
{
    static std::vector<uint8_t> png = imagefix::EncodePNG_RGBA(kSide, kSide, Page());
    return png;
}

const std::vector<uint8_t>& Packed()
{
    static std::vector<uint8_t> fioq = imagefix::EncodePacked(kSide, kSide, Page());
    return fioq;
}

bool LibpngRead(std::vector<uint8_t>& out)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, Png().data(), Png().size())) return false;
    image.format = PNG_FORMAT_RGBA;
    out.resize(PNG_IMAGE_SIZE(image));
    return png_image_finish_read(&image, nullptr, out.data(), 0, nullptr) != 0;
}

// libpng's own read time (best of three), for the ratio.
double LibpngSeconds()
{
    static double best = [] {
        std::vector<uint8_t> out;
        double t = 1e9;
        for (int i = 0; i < 3; ++i) {
            const auto a = std::chrono::steady_clock::now();
            LibpngRead(out);
            t = std::min(t, std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count());
        }
        return t;
    }();
    return best;
}

void Report(benchmark::State& state, bool ratio)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSide * kSide * 4);
    if (ratio) state.counters["vs_libpng"] = benchmark::Counter(LibpngSeconds() * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Decode_LibpngOwnRead(benchmark::State& state)
{
    std::vector<uint8_t> out;
    for (auto _ : state) {
        if (!LibpngRead(out)) state.SkipWithError("libpng refused the page");
        benchmark::DoNotOptimize(out.data());
    }
    Report(state, false);
}

void BM_Decode_EnginePNG(benchmark::State& state)
{
    LibpngSeconds();
    for (auto _ : state) {
        int32_t w = 0, h = 0;
        uint8_t* p = ReadPNG(Png().data(), Png().size(), &w, &h);
        if (!p) state.SkipWithError("the engine refused the page");
        benchmark::DoNotOptimize(p);
        MemoryManager_Free(p);
    }
    Report(state, true);
}

void BM_Decode_EnginePacked(benchmark::State& state)
{
    LibpngSeconds();
    for (auto _ : state) {
        int32_t w = 0, h = 0;
        uint8_t* p = PackedImage_Decode(Packed().data(), Packed().size(), &w, &h);
        if (!p) state.SkipWithError("the engine refused the page");
        benchmark::DoNotOptimize(p);
        MemoryManager_Free(p);
    }
    Report(state, true);
    state.counters["blob_MB"] = static_cast<double>(Packed().size()) / 1e6;
}

}  // namespace

BENCHMARK(BM_Decode_LibpngOwnRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode_EnginePNG)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode_EnginePacked)->Unit(benchmark::kMillisecond);
