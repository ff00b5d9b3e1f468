// What the sprite scene benchmarks share: a data file with one 32 x 32 sprite in a 1280 x 720 room
// (optionally holding N instances of an object showing it), and one runner run in this process on
// the real device with vsync off, timed from the first presented frame so start-up and shutdown
// stay out.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "Files/Graphics_API/WinMetro/Graphics_FrameM.h"
#include "Files/Run/Run_Graphics.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner.h"
#include "Win32/Win32_Window.h"
#include "tests/support/DataFileWriter.h"
#include "tests/support/DataFileWriter_Assets.h"
#include "tests/support/ImageEncode.h"

namespace spritescene {

constexpr int kWidth = 1280, kHeight = 720, kFrames = 120;

struct Timing {
    int frames = 0;
    double sceneSeconds = 0;  // spent in the scene's own hook after the first frame
    std::chrono::steady_clock::time_point first, last;
};
inline Timing g_timing;

// Writes the scene's data file (a sprite of one colour; instances of "obj_ball" when count > 0)
// and returns its path.
inline std::string WriteScene(const char* gameName, uint8_t r, uint8_t g, uint8_t b, int instances)
{
    datafile::DataFileWriter w;
    datafile::HeaderSpec h;
    h.gameName = gameName;
    h.roomOrder = {0};
    h.windowWidth = kWidth;
    h.windowHeight = kHeight;
    w.Header(h);
    datafile::ObjectSpec o;
    o.name = "obj_ball";
    if (instances > 0) o.sprite = 0;
    w.Objects({o});
    datafile::RoomSpec room;
    room.name = "rm";
    room.width = kWidth;
    room.height = kHeight;
    room.speed = 100000;
    for (int i = 0; i < instances; ++i)
        room.instances.push_back({.x = (i * 37) % (kWidth - 32), .y = (i * 53) % (kHeight - 32), .objectIndex = 0, .id = 100001 + i});
    w.Rooms({room});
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
        rgba[i] = r;
        rgba[i + 1] = g;
        rgba[i + 2] = b;
        rgba[i + 3] = 255;
    }
    t.blob = imagefix::EncodePNG_RGBA(32, 32, rgba);
    w.Textures({t});
    const std::string path = "/tmp/zk_" + std::string(gameName) + "_" + std::to_string(getpid()) + ".win";
    const std::vector<uint8_t> bytes = w.Build();
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    return path;
}

inline void OnFrameReady()
{
    const auto now = std::chrono::steady_clock::now();
    if (g_timing.frames == 0) g_timing.first = now;
    g_timing.last = now;
    if (++g_timing.frames >= kFrames) Win32_PostQuit();
}

// Adds the time since start to the scene's share once the first frame has been presented.
inline void CountSceneTime(std::chrono::steady_clock::time_point start)
{
    if (g_timing.frames > 0) g_timing.sceneSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs the runner on the game with the hook standing in for each frame; the frames per second.
inline double Run(const std::string& game, void (*hook)(void*))
{
    setenv("MESA_GL_VERSION_OVERRIDE", "3.3", 0);
    setenv("MESA_GLSL_VERSION_OVERRIDE", "330", 0);
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    g_timing = Timing{};
    g_VsyncEnabled = false;
    g_pfnFrameHook = hook;
    g_pfnFrameReady = OnFrameReady;
    std::vector<std::string> args = {"runner", "-game", game, "-noerrors"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    WinMain(static_cast<int>(argv.size()), argv.data());
    g_pfnFrameHook = nullptr;
    g_pfnFrameReady = nullptr;
    const double seconds = std::chrono::duration<double>(g_timing.last - g_timing.first).count();
    return seconds > 0 && g_timing.frames > 1 ? (g_timing.frames - 1) / seconds : 0;
}

// Milliseconds a frame spent in the scene's hook.
inline double SceneMs() { return g_timing.frames > 1 ? 1000.0 * g_timing.sceneSeconds / (g_timing.frames - 1) : 0; }

}  // namespace spritescene
