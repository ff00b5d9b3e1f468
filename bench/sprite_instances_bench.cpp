// The sprite scene drawn the way a game draws it: N instances of one object with a 32 x 32 sprite
// in a 1280 x 720 room, each moved every frame (bouncing inside the room) and drawn by the room
// drawer through its instance layer (culling, the instance's sprite draw, batching), vsync off,
// on the real device (llvmpipe without a display under scripts/bench). Reports frames per second
// as "fps" and the part of a frame spent moving and drawing the instances as "scene_ms".
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "Files/Graphics_API/WinMetro/Graphics_FrameM.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Graphics.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner.h"
#include "Win32/Win32_Window.h"
#include "tests/support/DataFileWriter.h"
#include "tests/support/DataFileWriter_Assets.h"
#include "tests/support/ImageEncode.h"

namespace {

constexpr int kWidth = 1280, kHeight = 720, kFrames = 120;

int g_frames = 0;
double g_sceneSeconds = 0;
std::chrono::steady_clock::time_point g_first, g_last;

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
    if (g_frames > 0) g_sceneSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void OnFrameReady()
{
    const auto now = std::chrono::steady_clock::now();
    if (g_frames == 0) g_first = now;
    g_last = now;
    if (++g_frames >= kFrames) Win32_PostQuit();
}

std::string WriteScene(int count)
{
    datafile::DataFileWriter w;
    datafile::HeaderSpec h;
    h.gameName = "SpriteInstances";
    h.roomOrder = {0};
    h.windowWidth = kWidth;
    h.windowHeight = kHeight;
    w.Header(h);
    datafile::ObjectSpec o;
    o.name = "obj_ball";
    o.sprite = 0;
    w.Objects({o});
    datafile::RoomSpec r;
    r.name = "rm";
    r.width = kWidth;
    r.height = kHeight;
    r.speed = 100000;
    for (int i = 0; i < count; ++i)
        r.instances.push_back({.x = (i * 37) % (kWidth - 32), .y = (i * 53) % (kHeight - 32), .objectIndex = 0, .id = 100001 + i});
    w.Rooms({r});
    auto pages = datafile::WritePageEntries(w, {{.srcW = 32, .srcH = 32, .dstW = 32, .dstH = 32, .boundW = 32, .boundH = 32}});
    datafile::SpriteSpec s;
    s.name = "spr_ball";
    s.width = s.height = 32;
    s.bboxRight = s.bboxBottom = 31;
    s.frames = pages;
    datafile::WriteSprites(w, {s});
    datafile::TextureSpec t;
    std::vector<uint8_t> rgba(32 * 32 * 4);
    for (size_t i = 0; i < rgba.size(); i += 4) {
        rgba[i] = 40;
        rgba[i + 1] = 160;
        rgba[i + 2] = 240;
        rgba[i + 3] = 255;
    }
    t.blob = imagefix::EncodePNG_RGBA(32, 32, rgba);
    w.Textures({t});
    const std::string path = "/tmp/zk_sprite_instances_" + std::to_string(getpid()) + ".win";
    const std::vector<uint8_t> bytes = w.Build();
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    return path;
}

void BM_SpriteInstances(benchmark::State& state)
{
    setenv("MESA_GL_VERSION_OVERRIDE", "3.3", 0);
    setenv("MESA_GLSL_VERSION_OVERRIDE", "330", 0);
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    const int count = static_cast<int>(state.range(0));
    const std::string game = WriteScene(count);
    double fps = 0;
    for (auto _ : state) {
        g_frames = 0;
        g_sceneSeconds = 0;
        g_speeds.clear();
        g_VsyncEnabled = false;
        g_pfnFrameHook = MoveAndDraw;
        g_pfnFrameReady = OnFrameReady;
        std::vector<std::string> args = {"runner", "-game", game, "-noerrors"};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        WinMain(static_cast<int>(argv.size()), argv.data());
        g_pfnFrameHook = nullptr;
        g_pfnFrameReady = nullptr;
        const double seconds = std::chrono::duration<double>(g_last - g_first).count();
        fps = seconds > 0 && g_frames > 1 ? (g_frames - 1) / seconds : 0;
    }
    const double sceneMs = g_frames > 1 ? 1000.0 * g_sceneSeconds / (g_frames - 1) : 0;
    state.counters["fps"] = fps;
    state.counters["scene_ms"] = sceneMs;
    std::printf("sprite instances: %d moving 32x32 instances in %dx%d: %.1f frames per second (%.2f ms a frame, %.2f ms of it moving and "
                "drawing them)\n",
                count, kWidth, kHeight, fps, fps > 0 ? 1000.0 / fps : 0, sceneMs);
    std::remove(game.c_str());
}

}  // namespace

BENCHMARK(BM_SpriteInstances)->Arg(1000)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond);
