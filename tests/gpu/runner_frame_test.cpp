// The runner's own start-up and frame loop in this process on a writer-made data file: the
// room's background colour reaches the picture the frame presents, read back from the device.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Files/Graphics_API/WinMetro/Graphics_DisplayM.h"
#include "Files/Graphics_API/WinMetro/Graphics_FrameM.h"
#include "Files/Runner/Runner.h"
#include "Host/Gpu/Gpu.h"
#include "Win32/Win32_Window.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/DataFileWriter.h"

namespace {

std::vector<uint8_t> g_frame;  // RGBA of the back buffer at the first presented frame
int g_frames = 0;

void OnFrameReady()
{
    if (g_frames++ == 0) {
        int w = 0, h = 0;
        g_GpuDevice->backBufferSize(&w, &h);
        g_GpuDevice->readRGBA8(nullptr, gpu::Rect{0, 0, w, h}, g_frame);
    }
    Win32_PostQuit();
}

class RunnerFrame : public RunnerTestBase {
protected:
    RunnerFrame() : RunnerTestBase("zk_gpu_runner_") {}
};

TEST_F(RunnerFrame, RoomBackgroundColourFillsThePresentedFrame)
{
    datafile::DataFileWriter w;
    datafile::HeaderSpec h;
    h.gameName = "Background";
    h.roomOrder = {0};
    h.windowWidth = 64;
    h.windowHeight = 48;
    w.Header(h);
    datafile::ObjectSpec o;
    o.name = "obj";
    w.Objects({o});
    datafile::RoomSpec r;
    r.name = "rm";
    r.width = 64;
    r.height = 48;
    r.backgroundColour = 0x30A0F0;  // blue 0x30, green 0xA0, red 0xF0
    w.Rooms({r});
    const std::string game = dir + "/game.win";
    ASSERT_TRUE(WriteFileBytes(game, w.Build()));
    setenv("XDG_DATA_HOME", (dir + "/xdg").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir + "/cfg").c_str(), 1);
    g_frame.clear();
    g_frames = 0;
    g_pfnFrameReady = OnFrameReady;
    std::vector<std::string> args = {"runner", "-game", game, "-noerrors"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    const int code = WinMain(static_cast<int>(argv.size()), argv.data());
    g_pfnFrameReady = nullptr;
    EXPECT_EQ(code, 0);
    ASSERT_GE(g_frames, 1);
    ASSERT_FALSE(g_frame.empty());
    const size_t centre = (g_frame.size() / 4 / 2) * 4;
    EXPECT_EQ(g_frame[centre + 0], 0xF0);
    EXPECT_EQ(g_frame[centre + 1], 0xA0);
    EXPECT_EQ(g_frame[centre + 2], 0x30);
    EXPECT_EQ(g_frame[0], 0xF0) << "the top-left pixel too";
    EXPECT_EQ(gpu::DebugErrorCount(), 0);
}

}  // namespace
