// The sprite scene: the runner started in this process on a data file with one 32 x 32 sprite,
// its frame loop drawing N copies that move every frame (each bouncing inside a 1280 x 720
// window, vsync off, the room's speed too high to pace), on the real device (llvmpipe without a
// display under scripts/bench). Reports frames per second as the "fps" counter and prints it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "Files/Graphics/Graphics_Sprite.h"
#include "Files/Graphics_API/WinMetro/Graphics_ViewM.h"
#include "Files/Run/Run_Graphics.h"
#include "bench/SpriteScene.h"

namespace {

using spritescene::kHeight;
using spritescene::kWidth;

struct Mover {
    float x, y, dx, dy;
};
std::vector<Mover> g_movers;

void DrawScene(void*)
{
    const auto start = std::chrono::steady_clock::now();
    DrawRoom();
    GR_SetView(0, 0, kWidth, kHeight, 0);
    for (Mover& m : g_movers) {
        m.x += m.dx;
        m.y += m.dy;
        if (m.x < 0 || m.x > kWidth - 32) m.dx = -m.dx;
        if (m.y < 0 || m.y > kHeight - 32) m.dy = -m.dy;
        Graphics_DrawSpriteExt(0, 0, m.x, m.y, 1, 1, 0, 0xFFFFFF, 1);
    }
    spritescene::CountSceneTime(start);  // moves, batching, batch flushes
}

void BM_SpriteScene(benchmark::State& state)
{
    const std::string game = spritescene::WriteScene("sprite_scene", 240, 120, 40, 0);
    const int count = static_cast<int>(state.range(0));
    double fps = 0;
    for (auto _ : state) {
        g_movers.clear();
        for (int i = 0; i < count; ++i)
            g_movers.push_back({static_cast<float>((i * 37) % (kWidth - 32)), static_cast<float>((i * 53) % (kHeight - 32)),
                                1.0f + (i % 5), 1.0f + (i % 3)});
        fps = spritescene::Run(game, DrawScene);
    }
    state.counters["fps"] = fps;
    // The rest of a frame is the runner's own loop, the final flush, the copy to the window and
    // the present (the rasterizer finishing the frame's triangles).
    const double frameMs = fps > 0 ? 1000.0 / fps : 0, sceneMs = spritescene::SceneMs();
    state.counters["scene_ms"] = sceneMs;
    std::printf("sprite scene: %d moving 32x32 sprites in %dx%d: %.1f frames per second (%.2f ms a frame, %.2f ms of it drawing the sprites)\n",
                count, kWidth, kHeight, fps, frameMs, sceneMs);
    std::remove(game.c_str());
}

}  // namespace

BENCHMARK(BM_SpriteScene)->Arg(1000)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond);
