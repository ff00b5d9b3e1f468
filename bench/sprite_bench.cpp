// The sprite scene: the runner started in this process on a data file with one 32 x 32 sprite,
// its frame loop drawing N copies that move every frame (each bouncing inside a 1280 x 720
// window, vsync off, the room's speed too high to pace), on the real device (llvmpipe without a
// display under scripts/bench). Reports frames per second as the "fps" counter and prints it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "Files/Graphics/Graphics_Sprite.h"
#include "Files/Graphics_API/WinMetro/Graphics_FrameM.h"
#include "Files/Graphics_API/WinMetro/Graphics_ViewM.h"
#include "Files/Run/Run_Graphics.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner.h"
#include "Win32/Win32_Window.h"
#include "tests/support/DataFileWriter.h"
#include "tests/support/DataFileWriter_Assets.h"
#include "tests/support/ImageEncode.h"

namespace {

constexpr int kWidth = 1280, kHeight = 720, kFrames = 120;

struct Mover {
    float x, y, dx, dy;
};
std::vector<Mover> g_movers;
int g_frames = 0;
double g_sceneSeconds = 0;  // spent in the scene's own drawing (moves, batching, batch flushes)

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
    if (g_frames > 0) g_sceneSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::chrono::steady_clock::time_point g_first, g_last;

// Frames are timed from the first presented frame, so start-up and shutdown stay out.
void OnFrameReady()
{
    const auto now = std::chrono::steady_clock::now();
    if (g_frames == 0) g_first = now;
    g_last = now;
    if (++g_frames >= kFrames) Win32_PostQuit();
}

std::string WriteScene()
{
    datafile::DataFileWriter w;
    datafile::HeaderSpec h;
    h.gameName = "SpriteScene";
    h.roomOrder = {0};
    h.windowWidth = kWidth;
    h.windowHeight = kHeight;
    w.Header(h);
    datafile::ObjectSpec o;
    o.name = "obj";
    w.Objects({o});
    datafile::RoomSpec r;
    r.name = "rm";
    r.width = kWidth;
    r.height = kHeight;
    r.speed = 100000;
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
        rgba[i] = 240;
        rgba[i + 1] = 120;
        rgba[i + 2] = 40;
        rgba[i + 3] = 255;
    }
    t.blob = imagefix::EncodePNG_RGBA(32, 32, rgba);
    w.Textures({t});
    const std::string path = "/tmp/zk_sprite_scene_" + std::to_string(getpid()) + ".win";
    const std::vector<uint8_t> bytes = w.Build();
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    return path;
}

void BM_SpriteScene(benchmark::State& state)
{
    setenv("MESA_GL_VERSION_OVERRIDE", "3.3", 0);
    setenv("MESA_GLSL_VERSION_OVERRIDE", "330", 0);
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    const std::string game = WriteScene();
    const int count = static_cast<int>(state.range(0));
    double fps = 0;
    for (auto _ : state) {
        g_movers.clear();
        for (int i = 0; i < count; ++i)
            g_movers.push_back({static_cast<float>((i * 37) % (kWidth - 32)), static_cast<float>((i * 53) % (kHeight - 32)),
                                1.0f + (i % 5), 1.0f + (i % 3)});
        g_frames = 0;
        g_sceneSeconds = 0;
        g_VsyncEnabled = false;
        g_pfnFrameHook = DrawScene;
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
    state.counters["fps"] = fps;
    // The rest of a frame is the runner's own loop, the final flush, the copy to the window and
    // the present (the rasterizer finishing the frame's triangles).
    const double frameMs = fps > 0 ? 1000.0 / fps : 0, sceneMs = g_frames > 1 ? 1000.0 * g_sceneSeconds / (g_frames - 1) : 0;
    state.counters["scene_ms"] = sceneMs;
    std::printf("sprite scene: %d moving 32x32 sprites in %dx%d: %.1f frames per second (%.2f ms a frame, %.2f ms of it drawing the sprites)\n",
                count, kWidth, kHeight, fps, frameMs, sceneMs);
    std::remove(game.c_str());
}

}  // namespace

BENCHMARK(BM_SpriteScene)->Arg(1000)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond);
