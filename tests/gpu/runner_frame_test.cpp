// The runner's own start-up and frame loop in this process on a writer-made data file: the
// room's background colour reaches the picture the frame presents, read back from the device.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Files/Graphics_API/WinMetro/Graphics_DisplayM.h"
#include "Files/Graphics_API/WinMetro/Graphics_FrameM.h"
#include "Files/Runner/Runner.h"
#include "Host/Gpu/Gpu.h"
#include "Host/Gpu/record/Gpu_Record.h"
#include "Win32/Win32_Window.h"
#include "Win32/Win32_WindowServices.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/DataFileWriter.h"
#include "tests/support/RunnerGame.h"
#include "tests/support/SpriteSceneGame.h"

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

// One frame of the sprite scene on the record backend, taken at the third present (the first
// frames also make the application surface and grow the vertex batch).
struct RecordedFrame {
    std::vector<gpu::RecordedDraw> draws;
    std::vector<gpu::RecordedClear> clears;
    std::vector<std::vector<std::string>> uniforms;  // the uniform names of each draw's program
};
RecordedFrame g_recorded;
bool g_letterbox = false;  // keep the aspect ratio from the second frame on

void KeepThirdFrame()
{
    auto* rec = static_cast<gpu::RecordDevice*>(g_GpuDevice);
    if (++g_frames == 1 && g_letterbox) g_KeepAspectRatio = true;
    if (g_frames == 3) {
        g_recorded.draws = rec->draws;
        g_recorded.clears = rec->clears;
        for (const gpu::RecordedDraw& d : rec->draws) {
            std::vector<std::string> names;
            for (const gpu::Uniform& u : g_GpuDevice->reflect(d.program).uniforms) names.push_back(u.name);
            g_recorded.uniforms.push_back(names);
        }
    }
    rec->draws.clear();
    rec->clears.clear();
}

bool HasUniform(size_t draw, const char* name)
{
    const std::vector<std::string>& names = g_recorded.uniforms[draw];
    return std::find(names.begin(), names.end(), name) != names.end();
}

class SpriteSceneFrame : public RunnerFrame {
protected:
    // Runs the scene with 50 balls on the record backend and keeps its third frame.
    void Run(bool letterbox)
    {
        const std::string game = dir + "/sprites.win";
        ASSERT_TRUE(WriteFileBytes(game, scenegame::BuildSpriteSceneGame(50, 4)));
        g_letterbox = letterbox;
        setenv("XDG_DATA_HOME", (dir + "/xdg").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir + "/cfg").c_str(), 1);
        g_frames = 0;
        g_recorded = {};
        g_GpuUseRecording = true;
        g_pfnFrameReady = KeepThirdFrame;
        std::vector<std::string> args = {"runner", "-game", game, "-noerrors"};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        const int code = WinMain(static_cast<int>(argv.size()), argv.data());
        g_pfnFrameReady = nullptr;
        g_GpuUseRecording = false;
        g_KeepAspectRatio = false;
        EXPECT_EQ(code, 0);
        ASSERT_GE(g_frames, 3);
    }
};

// The frame's full-target work: the room colour clears the application surface, the balls go
// in one draw, the application surface is copied opaque over the whole frame target (so the
// frame is not cleared first), and the frame target is copied to the back buffer (as a quad on a
// device that has no copy of its own). Fog and the alpha test are off, so every draw takes the
// plain shader.
TEST_F(SpriteSceneFrame, PassesAndDrawsOfOneFrame)
{
    Run(false);
    ASSERT_EQ(g_recorded.clears.size(), 1u) << "only the application surface is cleared";
    const gpu::RecordedClear& clear = g_recorded.clears[0];
    EXPECT_TRUE(clear.colour);
    EXPECT_FLOAT_EQ(clear.rgba[0], 0x10 / 255.0f) << "the room colour 0x402010";
    ASSERT_EQ(g_recorded.draws.size(), 3u);
    const gpu::RecordedDraw& balls = g_recorded.draws[0];
    const gpu::RecordedDraw& copy = g_recorded.draws[1];
    const gpu::RecordedDraw& present = g_recorded.draws[2];
    EXPECT_EQ(balls.count, 50u * 6u) << "one draw for the run of one texture";
    EXPECT_EQ(balls.targets[0], clear.targets[0]) << "drawn into the application surface";
    EXPECT_TRUE(balls.blend.enable);
    EXPECT_EQ(copy.textures[0], clear.targets[0]) << "the application surface copied";
    EXPECT_FALSE(copy.blend.enable) << "copied opaque";
    EXPECT_NE(copy.targets[0], nullptr) << "into the frame target";
    EXPECT_EQ(present.textures[0], copy.targets[0]) << "the frame target copied to the back buffer";
    EXPECT_EQ(present.targets[0], nullptr);
    EXPECT_FALSE(present.blend.enable);
    for (size_t k = 0; k < g_recorded.draws.size(); ++k) {
        EXPECT_EQ(g_recorded.draws[k].programTag, "// builtin textured vertex shader");
        EXPECT_EQ(g_recorded.draws[k].pixelTag, "// builtin textured pixel shader, opaque white vertices")
            << "white balls and the copy multiply by no colour";
        EXPECT_FALSE(HasUniform(k, "fogenable")) << "the plain variant";
        EXPECT_TRUE(HasUniform(k, "worldviewprojmat"));
    }
}

// A letterboxed copy leaves margins that only the clear paints: the frame is cleared when the
// window is not of the room's 16:9 shape.
TEST_F(SpriteSceneFrame, ALetterboxedCopyKeepsTheFrameClear)
{
    Run(true);
    const int w = g_recorded.draws.empty() ? 0 : g_recorded.draws.back().viewport.w;
    const int h = g_recorded.draws.empty() ? 0 : g_recorded.draws.back().viewport.h;
    if (static_cast<int64_t>(w) * scenegame::kRoomHeight == static_cast<int64_t>(h) * scenegame::kRoomWidth)
        GTEST_SKIP() << "the window has the room's shape";
    ASSERT_EQ(g_recorded.clears.size(), 2u);
    EXPECT_NE(g_recorded.clears[1].targets[0], g_recorded.clears[0].targets[0]) << "the frame is cleared too";
}

// The two shapes of the scene's Step code move the balls alike: the twentieth presented frame
// shows the same pixels, balls included.
std::vector<uint8_t> g_shapeFrame;

void KeepTwentiethFrame()
{
    if (++g_frames == 20) {
        int w = 0, h = 0;
        g_GpuDevice->backBufferSize(&w, &h);
        g_GpuDevice->readRGBA8(nullptr, gpu::Rect{0, 0, w, h}, g_shapeFrame);
        Win32_PostQuit();
    }
}

TEST_F(RunnerFrame, SpriteSceneShapesShowTheSameFrames)
{
    std::vector<uint8_t> frames[2];
    const scenegame::StepShape shapes[2] = {scenegame::StepShape::kSpeedVariables, scenegame::StepShape::kLocalTemporary};
    for (int i = 0; i < 2; ++i) {
        const std::string game = dir + "/shape" + std::to_string(i) + ".win";
        ASSERT_TRUE(WriteFileBytes(game, scenegame::BuildSpriteSceneGame(60, 1000, shapes[i])));
        setenv("XDG_DATA_HOME", (dir + "/xdg").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir + "/cfg").c_str(), 1);
        g_frames = 0;
        g_shapeFrame.clear();
        g_pfnFrameReady = KeepTwentiethFrame;
        std::vector<std::string> args = {"runner", "-game", game, "-noerrors"};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        const int code = WinMain(static_cast<int>(argv.size()), argv.data());
        g_pfnFrameReady = nullptr;
        EXPECT_EQ(code, 0);
        ASSERT_GE(g_frames, 20);
        frames[i] = g_shapeFrame;
    }
    ASSERT_FALSE(frames[0].empty());
    size_t ballPixels = 0;
    for (size_t p = 0; p + 3 < frames[0].size(); p += 4)
        ballPixels += frames[0][p] == scenegame::kBallColour[0] && frames[0][p + 1] == scenegame::kBallColour[1];
    EXPECT_GT(ballPixels, 32u * 32u) << "balls are drawn";
    EXPECT_TRUE(frames[0] == frames[1]) << "the same pixels from both shapes";
}

// Drawing the frame onto the back buffer turns blending off for the copy and on again in the
// device states, whichever way the frame gets there (a multisampled frame target is drawn as a
// quad, a plain one copied by the device): the render state still reads off, so a script that
// turned blending off once sees its first frame unblended and the later ones blended. A
// half-transparent red rectangle over black shows full red (255) unblended, 127 blended.
TEST_F(RunnerFrame, BlendingTurnedOffOnceIsOnAgainAfterThePresent)
{
    using namespace rungame;
    for (double aa : {0.0, 4.0}) {
        SCOPED_TRACE(aa);
        Game g;
        g.header.windowWidth = 16;
        g.header.windowHeight = 16;
        g.Object("probe", {{EV_CREATE, 0,
                            [aa](VMAssembler& a) {
                                if (aa > 0) Do(a, "display_reset", {D(aa), D(0)});
                                Do(a, "gpu_set_blendenable", {D(0)});
                                Do(a, "alarm_set", {D(0), D(4)});
                            }},
                           {8, 0,
                            [](VMAssembler& a) {
                                Do(a, "draw_set_colour", {D(0x0000FF)});
                                Do(a, "draw_set_alpha", {D(0.5)});
                                Do(a, "draw_rectangle", {D(0), D(0), D(15), D(15), D(0)});
                                Do(a, "draw_set_alpha", {D(1)});
                                Print(a, "F:drawn {0}", {Result("surface_getpixel", {V(-1, "application_surface"), D(4), D(4)})});
                            }},
                           {EV_ALARM, 0, [](VMAssembler& a) { Do(a, "game_end"); }}});
        datafile::RoomSpec r;
        r.width = r.height = 16;
        r.backgroundColour = 0;
        r.instances = {{.objectIndex = 0, .id = 100001}};
        g.rooms = {r};
        RunResult run = RunGame(g, dir, "F:", {"-noerrors"});
        ASSERT_FALSE(run.child.timedOut) << run.all;
        ASSERT_GE(run.lines.size(), 3u) << run.all;
        EXPECT_EQ(run.lines[0], "F:drawn 255") << run.all;
        for (size_t i = 1; i < run.lines.size(); ++i) EXPECT_EQ(run.lines[i], "F:drawn 127") << run.all;
    }
}

TEST_F(RunnerFrame, FogStartAndEndAreReadAsNumberArguments)
{
    using namespace rungame;
    struct Row {
        const char* what;
        bool array;
        const char* report;
    } rows[] = {
        {"an argument", false, "gpu_set_fog argument 3 incorrect type (string) expecting a Number (ZKGF)"},
        {"an array element", true, "gpu_set_fog argument 1 incorrect type (string) expecting a Number (ZKGF)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Game g;
        g.Object("probe", {{EV_CREATE, 0, [&row](VMAssembler& a) {
                                Do(a, "gpu_set_fog", {D(1), D(255), D(10), D(20)});
                                Print(a, "F:fog {0}", {Result("string", {Result("gpu_get_fog", {})})});
                                if (row.array) {
                                    Set(a, -1, "arr", Result("array_create", {D(4), D(1)}));
                                    Do(a, "array_set", {V(-1, "arr"), D(2), S("far")});
                                    Do(a, "gpu_set_fog", {V(-1, "arr")});
                                } else {
                                    Do(a, "gpu_set_fog", {D(1), D(255), S("far"), D(30)});
                                }
                                Print(a, "F:not reached");
                            }},
                           {EV_STEP, 0, [](VMAssembler& a) { Do(a, "game_end"); }}});
        datafile::RoomSpec r;
        r.instances = {{.objectIndex = 0, .id = 100001}};
        g.rooms = {r};
        RunResult run = RunGame(g, dir, "F:", {"-noerrors"});
        ASSERT_FALSE(run.child.timedOut) << run.all;
        EXPECT_EQ(run.lines, (std::vector<std::string>{"F:fog [ 1,4278190335,10,20 ]"})) << run.all;
        EXPECT_NE(run.all.find(row.report), std::string::npos) << run.all;
    }
}

}  // namespace
