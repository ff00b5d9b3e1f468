// Paths and the motion grid: a straight path built point by point (as the planners build
// theirs), a smooth path rebuilt from scratch, positions along a long path, and breadth-first
// grid searches across open and walled grids.
#include <benchmark/benchmark.h>

#include "Files/Motion/MotionGrid.h"
#include "Files/Path/Path_Class.h"

namespace {

void BM_PathStraightBuiltPointByPoint(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        CPath p;
        p.SetClosed(false);
        for (int i = 0; i < n; ++i) p.AddPoint(static_cast<float>(i * 4), static_cast<float>((i * 7) % 13), 100);
        benchmark::DoNotOptimize(p.GetLength());
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_PathStraightBuiltPointByPoint)->Arg(1000)->Arg(10000);

void BM_PathSmoothRebuild(benchmark::State& state)
{
    CPath p;
    p.SetKind(1);
    p.SetPrecision(8);
    for (int i = 0; i < 64; ++i) p.AddPoint(static_cast<float>(i * 40), static_cast<float>((i % 2) * 300), 100);
    for (auto _ : state) {
        p.SetClosed(!p.IsClosed());  // every setter rebuilds the curve
        benchmark::DoNotOptimize(p.GetCurveCount());
    }
}
BENCHMARK(BM_PathSmoothRebuild);

void BM_PathPositions(benchmark::State& state)
{
    CPath p;
    for (int i = 0; i < 1000; ++i) p.AddPoint(static_cast<float>(i), static_cast<float>(i % 5), 100);
    float f = 0;
    for (auto _ : state) {
        float x, y, s;
        p.GetPosition(f, &x, &y, &s);
        benchmark::DoNotOptimize(x);
        f += 0.001f;
        if (f > 1) f = 0;
    }
}
BENCHMARK(BM_PathPositions);

// A grid of size x size cells; walled: every other column blocked except one gap at alternate ends.
void BM_GridSearch(benchmark::State& state)
{
    const int size = static_cast<int>(state.range(0));
    const bool walled = state.range(1) != 0;
    const int g = MPGrid_Create(0, 0, size, size, 16, 16);
    if (walled) {
        for (int x = 1; x < size - 1; x += 2) {
            for (int y = 0; y < size; ++y) MPGrid_AddCell(g, x, y);
            MPGrid_ClearCell(g, x, (x / 2) % 2 == 0 ? size - 1 : 0);
        }
    }
    CPath path;
    for (auto _ : state) {
        const bool found = MPGrid_Path(g, &path, 8, 8, size * 16 - 8, size * 16 - 8, true);
        benchmark::DoNotOptimize(found);
    }
    MPGrid_FreeAll();
}
BENCHMARK(BM_GridSearch)->Args({64, 0})->Args({256, 0})->Args({64, 1});

}  // namespace
