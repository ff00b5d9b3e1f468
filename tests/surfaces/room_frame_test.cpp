// Room drawing through the runner's own start-up and frame loop in this process: a room of two
// views (the second one's camera following an instance), instances with and without a Draw
// event, a Draw GUI event and a cursor, read back from the frame the first present shows. A test
// built-in fills rectangles through the engine's vertex batch, so every rectangle passes the
// view, camera and GUI transforms the room drawing set up.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/RValue.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/WinMetro/Graphics_DisplayM.h"
#include "Files/Graphics_API/WinMetro/Graphics_FrameM.h"
#include "Files/Graphics_API/WinMetro/TexturesM.h"
#include "Files/Layer/Layer_Draw.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Run/Run_Graphics.h"
#include "Files/Runner/Runner.h"
#include "Files/Runner/Runner_Wiring.h"
#include "Host/Gpu/Gpu.h"
#include "Platform/Console.h"
#include "Win32/Win32_Window.h"
#include "tests/support/RunnerGame.h"

using namespace rungame;

namespace {

constexpr uint32_t RED = 0x0000FF, GREEN = 0x00FF00, BLUE = 0xFF0000, YELLOW = 0x00FFFF, WHITE = 0xFFFFFF;

std::vector<uint8_t> g_frame;
int g_frameW = 0, g_frameH = 0, g_frames = 0;
int g_cursorX = -1, g_cursorY = -1;
std::string g_console;

void FillRect(float x1, float y1, float x2, float y2, uint32_t colour)
{
    const uint32_t c = 0xFF000000u | colour;
    Texture_DrawQuad(GR_Texture_White(), x1, y1, x2, y1, x2, y2, x1, y2, 0, 0, 1, 1, c, c, c, c);
}

// test_fill(x1, y1, x2, y2, colour)
void F_TestFill(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    FillRect(Arg_GetFloat(argc, args, 0), Arg_GetFloat(argc, args, 1), Arg_GetFloat(argc, args, 2), Arg_GetFloat(argc, args, 3),
             Arg_GetUInt32(argc, args, 4));
    RValue_AssignReal(&result, 0);
}

// test_push_target(): binds a new surface and never pops it.
void F_TestPushTarget(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    RValue_AssignReal(&result, GR_Surface_SetTarget(0, GR_Surface_Create(8, 8, -1, SURFACE_RGBA8UNORM)) ? 1 : 0);
}

void RegisterTestBuiltins()
{
    Function_Add("test_fill", F_TestFill, 5);
    Function_Add("test_push_target", F_TestPushTarget, 0);
}

// Instances without a Draw event: a 4 x 4 green square at the instance.
void DrawInstanceSprite(CInstance* i, bool) { FillRect(i->x, i->y, i->x + 4, i->y + 4, GREEN); }

// The cursor: a 2 x 2 white square at the mouse, in window coordinates.
bool DrawCursorSprite(int32_t, float, float x, float y, float, float, float, uint32_t, float)
{
    g_cursorX = static_cast<int>(x);
    g_cursorY = static_cast<int>(y);
    FillRect(x, y, x + 2, y + 2, WHITE);
    return true;
}

void OnFrameReady()
{
    if (g_frames++ == 0) {
        g_GpuDevice->backBufferSize(&g_frameW, &g_frameH);
        g_GpuDevice->readRGBA8(nullptr, gpu::Rect{0, 0, g_frameW, g_frameH}, g_frame);
    }
    Win32_PostQuit();
}

uint32_t Pixel(int x, int y)
{
    const size_t at = (static_cast<size_t>(y) * g_frameW + x) * 4;
    return g_frame[at] | g_frame[at + 1] << 8 | g_frame[at + 2] << 16;
}

class RoomFrame : public RunnerTestBase {
protected:
    RoomFrame() : RunnerTestBase("zk_surfaces_frame_") {}

    void SetUp() override
    {
        RunnerTestBase::SetUp();
        g_frame.clear();
        g_frames = 0;
        g_cursorX = g_cursorY = -1;
        g_console.clear();
        Runner_SetGroupRegistration("Action", RegisterTestBuiltins);
        g_pfnDrawInstanceSprite = DrawInstanceSprite;
        g_pfnSpriteDraw = DrawCursorSprite;
        g_pfnFrameReady = OnFrameReady;
        Console_SetOutputCallback([](const char* t) { g_console += t; });
    }
    void TearDown() override
    {
        g_pfnFrameReady = nullptr;
        g_pfnDrawInstanceSprite = nullptr;
        g_pfnSpriteDraw = nullptr;
        Runner_SetGroupRegistration("Action", nullptr);
        Console_SetOutputCallback(nullptr);
        RunnerTestBase::TearDown();
    }

    int Run(Game& game)
    {
        const std::string path = dir + "/game.win";
        EXPECT_TRUE(WriteFileBytes(path, game.Build()));
        setenv("XDG_DATA_HOME", (dir + "/xdg").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir + "/cfg").c_str(), 1);
        std::vector<std::string> args = {"runner", "-game", path, "-noerrors"};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        return WinMain(static_cast<int>(argv.size()), argv.data());
    }

    // A 64 x 48 window over a 128 x 48 room (blue): view 0 shows the room's left part in the
    // window's left half; view 1 follows the object "runner" (border 8) in the right half.
    static void TwoViews(Game& g, bool unbalanced)
    {
        g.header.gameName = "Views";
        g.header.windowWidth = 64;
        g.header.windowHeight = 48;
        const int follower = g.Object("runner", {});
        g.objects[static_cast<size_t>(follower)].sprite = 0;  // drawn with its "sprite" (the hook)
        g.Object("painter",
                 {{EV_CREATE, 0, [](VMAssembler& a) { Set(a, -1, "cursor_sprite", D(0)); }},
                  {8, 0,
                   [](VMAssembler& a) {
                       Do(a, "test_fill", {D(0), D(0), D(8), D(8), D(RED)});
                       Print(a, "draw view {0}", {V(-1, "view_current")});
                   }},
                  {8, 76, [](VMAssembler& a) { Print(a, "pre-draw"); }},
                  {8, 77,
                   [unbalanced](VMAssembler& a) {
                       Print(a, "post-draw");
                       if (unbalanced) Do(a, "test_push_target");
                   }},
                  {8, 64,
                   [](VMAssembler& a) {
                       Do(a, "test_fill", {D(0), D(0), D(64), D(4), D(YELLOW)});
                       Print(a, "gui");
                   }}});
        datafile::RoomSpec r;
        r.name = "rm";
        r.width = 128;
        r.height = 48;
        r.backgroundColour = BLUE;
        r.flags = 1;  // views enabled
        datafile::RoomViewSpec v0;
        v0.visible = true;
        v0.viewW = 32;
        v0.viewH = 48;
        v0.portW = 32;
        v0.portH = 48;
        datafile::RoomViewSpec v1 = v0;
        v1.portX = 32;
        v1.hborder = 8;
        v1.vborder = 0;
        v1.object = follower;
        r.views = {v0, v1};
        datafile::RoomInstanceSpec runner;
        runner.x = 100;
        runner.y = 20;
        runner.objectIndex = follower;
        runner.id = 100001;
        datafile::RoomInstanceSpec painter;
        painter.objectIndex = 1;
        painter.id = 100002;
        r.instances = {runner, painter};
        g.rooms = {r};
    }
};

TEST_F(RoomFrame, ViewsCameraFollowGuiPassAndCursorReachTheFrame)
{
    Game game;
    TwoViews(game, false);
    EXPECT_EQ(Run(game), 0);
    ASSERT_GE(g_frames, 1);
    ASSERT_EQ(g_frameW, 64);
    ASSERT_EQ(g_frameH, 48);
    // View 0: the room's corner, where the Draw event filled 0..8 red.
    EXPECT_EQ(Pixel(4, 6), RED) << "the Draw event through view 0's port";
    EXPECT_EQ(Pixel(20, 30), BLUE) << "the room's background colour";
    // View 1: its camera followed the runner at x = 100 with border 8 to x = 76, so the red
    // corner is out of sight and the runner sits at 32 + (100 - 76) = 56 in the window.
    EXPECT_EQ(Pixel(36, 10), BLUE) << "view 1 does not show the room's corner";
    EXPECT_EQ(Pixel(57, 21), GREEN) << "the followed instance, drawn by the sprite hook";
    EXPECT_EQ(Pixel(55, 21), BLUE);
    // The GUI pass draws on top of both views in window coordinates.
    EXPECT_EQ(Pixel(20, 2), YELLOW);
    EXPECT_EQ(Pixel(50, 2), YELLOW);
    // The cursor over everything at the mouse position.
    ASSERT_GE(g_cursorX, 0);
    if (g_cursorX >= 0 && g_cursorX < 63 && g_cursorY >= 0 && g_cursorY < 47) {
        EXPECT_EQ(Pixel(g_cursorX, g_cursorY), WHITE);
    }
    // The event order of one frame: pre-draw once, the Draw event once per view, then
    // post-draw and the GUI event.
    const size_t pre = g_console.find("pre-draw"), d0 = g_console.find("draw view 0"), d1 = g_console.find("draw view 1"),
                 post = g_console.find("post-draw"), gui = g_console.find("gui");
    ASSERT_NE(pre, std::string::npos) << g_console;
    ASSERT_NE(gui, std::string::npos) << g_console;
    EXPECT_LT(pre, d0);
    EXPECT_LT(d0, d1);
    EXPECT_LT(d1, post);
    EXPECT_LT(post, gui);
    EXPECT_EQ(gpu::DebugErrorCount(), 0);
}

// The unbalanced stack ends the game with its error, so the run goes in a child process that
// hands its console and the cursor hook's calls back through a pipe.
int g_pipe = -1;
void PipeWrite(const char* text) { (void)!write(g_pipe, text, std::strlen(text)); }

TEST_F(RoomFrame, UnbalancedSurfaceStackSkipsTheGuiPassAndCursor)
{
    Game game;
    TwoViews(game, true);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(fds[0]);
        g_pipe = fds[1];
        Console_SetOutputCallback(PipeWrite);
        g_pfnSpriteDraw = [](int32_t, float, float, float, float, float, float, uint32_t, float) {
            PipeWrite("CURSOR\n");
            return true;
        };
        g_pfnProcessExit = [](int code) { _exit(code); };
        Run(game);
        _exit(0);
    }
    close(fds[1]);
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_NE(out.find("post-draw"), std::string::npos) << out;
    EXPECT_NE(out.find("Unbalanced surface stack. You MUST use surface_reset_target() for each set."), std::string::npos) << out;
    EXPECT_EQ(out.find("gui"), std::string::npos) << "no GUI pass after an unbalanced stack";
    EXPECT_EQ(out.find("CURSOR"), std::string::npos) << "no cursor after an unbalanced stack";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << "the error ends the game";
}

}  // namespace
