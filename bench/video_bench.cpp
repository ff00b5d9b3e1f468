// Video benchmarks: converting one delivered YUY2 picture into 32-bit pixels (the work the
// decoding thread does for every picture) at common sizes; "pictures_per_second" is how many one
// core converts.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "Platform/MemoryManager.h"
#include "video/Video_Frame.h"

namespace {

void BM_Video_ConvertPicture(benchmark::State& state)
{
    MemoryManager_Init();
    const uint32_t width = static_cast<uint32_t>(state.range(0));
    const uint32_t height = static_cast<uint32_t>(state.range(1));
    const int32_t stride = static_cast<int32_t>(width * 2);
    std::vector<uint8_t> sample(static_cast<size_t>(stride) * height);
    for (size_t i = 0; i < sample.size(); ++i) sample[i] = static_cast<uint8_t>(i * 7 + 16);
    SampleGrabberCallback grabber;
    for (auto _ : state) {
        grabber.OnProcessSample(sample.data(), static_cast<int32_t>(sample.size()), width, height, stride);
        benchmark::DoNotOptimize(grabber.frame);
    }
    state.counters["pictures_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Video_ConvertPicture)->Args({640, 360})->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMicrosecond);

}  // namespace
