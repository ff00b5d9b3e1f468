// Platform benchmarks: pool allocation against the system heap, CRC-32 and number-to-text.
#include "Files/Code/Code_NumberToText.h"
#include "Platform/CRC32.h"
#include "Platform/MemoryManager.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <vector>

namespace {

// Allocate and free one block of the given size.
void BM_MemoryManager_AllocFree(benchmark::State& state) {
    // Runs at every entry, and the library enters this function again for each size and for each
    // trial run while it settles the iteration count, so repeated Init calls must be harmless.
    MemoryManager_Init();
    const size_t size = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        void* p = MemoryManager_Alloc(size, __FILE__, __LINE__, false);
        benchmark::DoNotOptimize(p);
        MemoryManager_Free(p);
    }
}
BENCHMARK(BM_MemoryManager_AllocFree)->Arg(16)->Arg(64)->Arg(512)->Arg(4096)->Arg(16384);

void BM_Malloc_AllocFree(benchmark::State& state) {
    const size_t size = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        void* p = std::malloc(size);
        // The pointer has to escape here: a compiler may otherwise drop a malloc and free pair
        // whose block is never used, and the loop would time nothing.
        benchmark::DoNotOptimize(p);
        std::free(p);
    }
}
BENCHMARK(BM_Malloc_AllocFree)->Arg(16)->Arg(64)->Arg(512)->Arg(4096)->Arg(16384);

// A thousand live blocks of mixed small sizes, freed in shuffled order.
std::vector<size_t> MixedSizes() {
    // The fixed seed gives the pool and the system heap the same list of sizes. Each is in 1..512,
    // so a request for zero bytes never occurs.
    std::mt19937 rng(7);
    std::vector<size_t> sizes(1000);
    for (size_t& s : sizes) s = 1 + rng() % 512;
    return sizes;
}

void BM_MemoryManager_MixedBatch(benchmark::State& state) {
    MemoryManager_Init();
    const std::vector<size_t> sizes = MixedSizes();
    std::vector<void*> blocks(sizes.size());
    for (auto _ : state) {
        for (size_t i = 0; i < sizes.size(); ++i) blocks[i] = MemoryManager_Alloc(sizes[i], __FILE__, __LINE__, false);
        // 7919 shares no factor with 1000, so the index visits each block exactly once: 0, 919,
        // 838, 757 and so on. A batch size divisible by 7919 would free one block repeatedly and
        // leak the rest.
        for (size_t i = 0; i < sizes.size(); ++i) MemoryManager_Free(blocks[(i * 7919) % sizes.size()]);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(sizes.size()));
}
BENCHMARK(BM_MemoryManager_MixedBatch);

void BM_Malloc_MixedBatch(benchmark::State& state) {
    const std::vector<size_t> sizes = MixedSizes();
    std::vector<void*> blocks(sizes.size());
    for (auto _ : state) {
        for (size_t i = 0; i < sizes.size(); ++i) blocks[i] = std::malloc(sizes[i]);
        // Same freeing order as the pool's batch, so that the two results differ only by
        // allocator.
        for (size_t i = 0; i < sizes.size(); ++i) std::free(blocks[(i * 7919) % sizes.size()]);
    }
    // One item is an allocation together with its free, 1000 per pass.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(sizes.size()));
}
BENCHMARK(BM_Malloc_MixedBatch);

void BM_CRC32(benchmark::State& state) {
    std::vector<unsigned char> data(static_cast<size_t>(state.range(0)), 0x5A);
    for (auto _ : state) benchmark::DoNotOptimize(CRC32_Compute(data.data(), data.size()));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CRC32)->Arg(16)->Arg(4096);

void BM_DoubleToShortestText(benchmark::State& state) {
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<double> dist(-1e6, 1e6);
    std::vector<double> values(1024);
    for (double& v : values) v = dist(rng);
    char buf[256];
    size_t i = 0;
    for (auto _ : state) {
        // The mask wraps the index from 1023 back to 0. It works because the vector holds 1024
        // values, a power of two; another length needs another mask.
        benchmark::DoNotOptimize(Double_ToShortestText(buf, values[i++ & 1023], 0, sizeof buf));
    }
}
BENCHMARK(BM_DoubleToShortestText);

}  // namespace
