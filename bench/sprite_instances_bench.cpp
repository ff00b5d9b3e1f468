// The sprite scene drawn the way a game draws it: N instances of one object with a 32 x 32 sprite
// in a 1280 x 720 room, each moved every frame (bouncing inside the room) and drawn by the room
// drawer through its instance layer (culling, the instance's sprite draw, batching), vsync off,
// on the real device (llvmpipe without a display under scripts/bench). Reports frames per second
// as "fps" and the part of a frame spent moving and drawing the instances as "scene_ms".
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "Files/Object/Object_Instance.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Graphics.h"
#include "bench/SpriteScene.h"

namespace {

using spritescene::kHeight;
using spritescene::kWidth;

std::vector<float> g_speeds;  // dx, dy of each active instance, in list order

// The hook stands in for the whole frame: no step runs, so the instances are moved here.
void MoveAndDraw(void*)
{
    const auto start = std::chrono::steady_clock::now();
    if (g_RunRoom) {
        const std::vector<CInstance*>& list = g_RunRoom->active;
        if (g_speeds.size() != 2 * list.size()) {
            g_speeds.resize(2 * list.size());
            for (size_t k = 0; k < list.size(); ++k) {
                g_speeds[2 * k] = 1.0f + static_cast<float>(k % 5);
                g_speeds[2 * k + 1] = 1.0f + static_cast<float>(k % 3);
            }
        }
        for (size_t k = 0; k < list.size(); ++k) {
            CInstance* i = list[k];
            if (!i) continue;
            float& dx = g_speeds[2 * k];
            float& dy = g_speeds[2 * k + 1];
            const float x = i->x + dx, y = i->y + dy;
            if (x < 0 || x > kWidth - 32) dx = -dx;
            if (y < 0 || y > kHeight - 32) dy = -dy;
            i->SetPosition(x, y);
        }
    }
    DrawRoom();
    spritescene::CountSceneTime(start);
}

void BM_SpriteInstances(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    const std::string game = spritescene::WriteScene("sprite_instances", 40, 160, 240, count);
    double fps = 0;
    for (auto _ : state) {
        g_speeds.clear();
        fps = spritescene::Run(game, MoveAndDraw);
    }
    const double sceneMs = spritescene::SceneMs();
    state.counters["fps"] = fps;
    state.counters["scene_ms"] = sceneMs;
    std::printf("sprite instances: %d moving 32x32 instances in %dx%d: %.1f frames per second (%.2f ms a frame, %.2f ms of it moving and "
                "drawing them)\n",
                count, kWidth, kHeight, fps, fps > 0 ? 1000.0 / fps : 0, sceneMs);
    std::remove(game.c_str());
}

}  // namespace

BENCHMARK(BM_SpriteInstances)->Arg(1000)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond);
