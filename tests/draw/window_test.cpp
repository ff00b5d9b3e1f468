// The window built-ins on the runner's own (offscreen) window, in this process: what a game's
// events set reaches the SDL window, and the built-ins read back what SDL reports.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Files/Graphics_API/WinMetro/Graphics_DisplayM.h"
#include "Files/Graphics_API/WinMetro/Graphics_FrameM.h"
#include "Files/Runner/Runner.h"
#include "Host/Window/Host_Window.h"
#include "Platform/Console.h"
#include "Win32/Win32_Window.h"
#include "tests/support/RunnerGame.h"

using namespace rungame;

namespace {

// Runs complete games through WinMain inside the test process and looks at the window from a
// per-frame hook. A test writes a small game file, installs the hook and starts the runner; the
// hook counts frames, compares SDL's view with the built-ins', asks for changes and finally posts
// the quit that lets WinMain return. Samples go into the globals g_seen and g_left, because the
// window is looked at during the run and the expectations follow it. Requests and their checks are
// frames apart, since changes take effect later.
double CallReal(const char* name, std::vector<double> args = {})
{
    int id = -1;
    // An unknown name gives -12345, which differs from the -1 of a result that is not a real, so a
    // failed expectation shows which of the two happened.
    if (!Function_Find(name, &id) || id < 0) return -12345;
    std::vector<RValue> values(args.size());
    std::vector<RValue*> ptrs;
    for (size_t i = 0; i < args.size(); ++i) {
        RValue_SetUndefined(&values[i]);
        values[i].flags = 0;
        RValue_AssignReal(&values[i], args[i]);
        // values got its full size up front, so it never reallocates and these pointers stay good
        // for the call.
        ptrs.push_back(&values[i]);
    }
    RValue result;
    RValue_SetUndefined(&result);
    result.flags = 0;
    Builtin_CallByIndex(nullptr, nullptr, result, static_cast<int>(ptrs.size()), id, ptrs.data());
    // Only the real kind is read. A getter that began to return a boolean kind would give -1 here,
    // and the == 1 comparisons in the hooks would turn false.
    const double v = RValue_Kind(&result) == VALUE_REAL ? result.val : -1;  // setters leave undefined
    RValue_Free(&result);
    return v;
}

std::string CallText(const char* name)
{
    int id = -1;
    if (!Function_Find(name, &id) || id < 0) return "<missing>";
    RValue result;
    RValue_SetUndefined(&result);
    result.flags = 0;
    Builtin_CallByIndex(nullptr, nullptr, result, 0, id, nullptr);
    const char* t = RValue_GetStringText(&result);
    // The text is copied before the result that it came from is freed.
    std::string s = t ? t : "<not a string>";
    RValue_Free(&result);
    return s;
}

SDL_Window* Window() { return static_cast<SDL_Window*>(HostWindow_Handle()); }

// What the frame hook saw, checked after the run.
struct Seen {
    std::string sdlTitle, caption;
    int sizedW = 0, sizedH = 0, builtinW = 0, builtinH = 0;
    int sdlX = -1, sdlY = -1, builtinX = -1, builtinY = -1;
    bool fullscreenFlag = false, fullscreenBuiltin = false;
    // These start as the opposite of what the test expects, as do the full-screen flags above, so
    // a stage that never ran fails instead of passing by default.
    bool windowedFlag = true, windowedBuiltin = true;
    int mouseX = -1, mouseY = -1;
    int frames = 0;
} g_seen;

// Frames: the Create event set caption, size and position; a resize is applied some frames later.
void OnFrame()
{
    Seen& s = g_seen;
    const int f = ++s.frames;
    if (f == 1) {
        s.sdlTitle = SDL_GetWindowTitle(Window());
        s.caption = CallText("window_get_caption");
    } else if (f == 20) {
        // By frame 20 the size requested in the Create event has been applied. SDL and the
        // built-ins are read in the same frame, so they describe the same state.
        SDL_GetWindowSize(Window(), &s.sizedW, &s.sizedH);
        s.builtinW = static_cast<int>(CallReal("window_get_width"));
        s.builtinH = static_cast<int>(CallReal("window_get_height"));
        SDL_GetWindowPosition(Window(), &s.sdlX, &s.sdlY);
        s.builtinX = static_cast<int>(CallReal("window_get_x"));
        s.builtinY = static_cast<int>(CallReal("window_get_y"));
        CallReal("window_set_fullscreen", {1});
    } else if (f == 40) {
        // SDL's desktop full-screen flag contains this bit too, so the test holds for either
        // full-screen mode.
        s.fullscreenFlag = (SDL_GetWindowFlags(Window()) & SDL_WINDOW_FULLSCREEN) != 0;
        s.fullscreenBuiltin = CallReal("window_get_fullscreen") == 1;
        CallReal("window_set_fullscreen", {0});
    } else if (f == 60) {
        s.windowedFlag = (SDL_GetWindowFlags(Window()) & SDL_WINDOW_FULLSCREEN) != 0;
        s.windowedBuiltin = CallReal("window_get_fullscreen") == 1;
        // A made-up motion event takes the place of a real mouse. It carries this window's id, and
        // 25, 35 lies inside the 120 by 90 window. The built-ins are read three frames later, once
        // the event has been handled.
        SDL_Event e{};
        e.type = SDL_MOUSEMOTION;
        e.motion.windowID = SDL_GetWindowID(Window());
        e.motion.x = 25;
        e.motion.y = 35;
        HostWindow_PushSdlEvent(&e);
    } else if (f == 63) {
        s.mouseX = static_cast<int>(CallReal("window_mouse_get_x"));
        s.mouseY = static_cast<int>(CallReal("window_mouse_get_y"));
        // Without this WinMain would keep running frames and the test would not end.
        Win32_PostQuit();
    }
}

class RunnerWindow : public RunnerTestBase {
protected:
    RunnerWindow() : RunnerTestBase("zk_draw_window_") {}
};

TEST_F(RunnerWindow, CaptionSizePositionFullScreenAndMouseReachTheWindow)
{
    Game g;
    // The header's size differs from the 120 by 90 set in the Create event, so the size seen later
    // can only come from the built-in.
    g.header.windowWidth = 64;
    g.header.windowHeight = 48;
    g.Object("obj", {{EV_CREATE, 0, [](VMAssembler& a) {
                         Do(a, "window_set_caption", {S("Drawing test")});
                         Do(a, "window_set_size", {D(120), D(90)});
                         // The zero width voids the whole call: the valid height of 100 is dropped
                         // as well, and the window stays 90 high.
                         Do(a, "window_set_size", {D(0), D(100)});  // ignored
                         Do(a, "window_set_position", {D(30), D(40)});
                     }}});
    datafile::RoomSpec r;
    r.width = 64;
    r.height = 48;
    // The Create event runs because the room holds an instance of object 0.
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    const std::string game = dir + "/game.win";
    ASSERT_TRUE(WriteFileBytes(game, g.Build()));
    // Data and configuration paths point into the test's directory, which keeps the run away from
    // the user's own files. The variables stay set for the rest of the process.
    setenv("XDG_DATA_HOME", (dir + "/xdg").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir + "/cfg").c_str(), 1);
    g_seen = Seen();
    g_pfnFrameReady = OnFrame;
    std::vector<std::string> args = {"runner", "-game", game, "-noerrors"};
    std::vector<char*> argv;
    // argv points into the strings of args, so args must stay unchanged until WinMain returns.
    for (std::string& s : args) argv.push_back(s.data());
    const int code = WinMain(static_cast<int>(argv.size()), argv.data());
    g_pfnFrameReady = nullptr;
    EXPECT_EQ(code, 0);
    // Reaching frame 63 means that every stage of the hook has run; otherwise the fields below
    // would hold starting values.
    ASSERT_GE(g_seen.frames, 63);
    EXPECT_EQ(g_seen.sdlTitle, "Drawing test");
    EXPECT_EQ(g_seen.caption, "Drawing test");
    EXPECT_EQ(g_seen.sizedW, 120);
    EXPECT_EQ(g_seen.sizedH, 90);
    EXPECT_EQ(g_seen.builtinW, 120);
    EXPECT_EQ(g_seen.builtinH, 90);
    EXPECT_EQ(g_seen.sdlX, 30);
    EXPECT_EQ(g_seen.sdlY, 40);
    EXPECT_EQ(g_seen.builtinX, 30);
    EXPECT_EQ(g_seen.builtinY, 40);
    EXPECT_TRUE(g_seen.fullscreenFlag);
    EXPECT_TRUE(g_seen.fullscreenBuiltin);
    EXPECT_FALSE(g_seen.windowedFlag);
    EXPECT_FALSE(g_seen.windowedBuiltin);
    EXPECT_EQ(g_seen.mouseX, 25);
    EXPECT_EQ(g_seen.mouseY, 35);
}

// A game that starts in full screen and leaves it: the window takes the size the game asked for
// (its header's window size), centred on the monitor, and the output follows it.
struct LeftFullScreen {
    bool startedFullscreen = false;
    int w = 0, h = 0, x = -1, y = -1, swapW = 0, swapH = 0, monitorW = 0, monitorH = 0;
    bool windowedBuiltin = true;
    int frames = 0;
    std::string console;
} g_left;

void OnLeaveFrame()
{
    LeftFullScreen& s = g_left;
    const int f = ++s.frames;
    // Full screen must show both in SDL's flag and in the built-in before it is left, or the rest
    // would prove nothing about leaving it.
    if (f == 3) {
        s.startedFullscreen = (SDL_GetWindowFlags(Window()) & SDL_WINDOW_FULLSCREEN) != 0 && CallReal("window_get_fullscreen") == 1;
        CallReal("window_set_fullscreen", {0});
    } else if (f == 25) {
        SDL_GetWindowSize(Window(), &s.w, &s.h);
        SDL_GetWindowPosition(Window(), &s.x, &s.y);
        s.swapW = g_SwapChainWidth;
        s.swapH = g_SwapChainHeight;
        // The monitor is measured during the run, beside the position that is compared with it
        // afterwards.
        Display_GetMonitorSize(&s.monitorW, &s.monitorH);
        s.windowedBuiltin = CallReal("window_get_fullscreen") == 1;
        Win32_PostQuit();
    }
}

TEST_F(RunnerWindow, LeavingAStartingFullScreenRestoresTheGamesWindowSizeCentred)
{
    Game g;
    g.header.windowWidth = 64;
    g.header.windowHeight = 48;
    g.header.infoFlags = 0x1;  // full screen
    g.Object("obj", {});
    datafile::RoomSpec r;
    r.width = 64;
    r.height = 48;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    const std::string game = dir + "/game.win";
    ASSERT_TRUE(WriteFileBytes(game, g.Build()));
    setenv("XDG_DATA_HOME", (dir + "/xdg").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir + "/cfg").c_str(), 1);
    g_left = LeftFullScreen();
    // The lambda captures nothing and writes to the global record, so g_left has to be reset
    // before this and not after it. The callback is removed once WinMain returns.
    Console_SetOutputCallback([](const char* text) { g_left.console += text; });
    g_pfnFrameReady = OnLeaveFrame;
    std::vector<std::string> args = {"runner", "-game", game, "-noerrors"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    const int code = WinMain(static_cast<int>(argv.size()), argv.data());
    g_pfnFrameReady = nullptr;
    Console_SetOutputCallback(nullptr);
    EXPECT_EQ(code, 0);
    ASSERT_GE(g_left.frames, 25);
    EXPECT_TRUE(g_left.startedFullscreen);
    EXPECT_FALSE(g_left.windowedBuiltin);
    EXPECT_EQ(g_left.w, 64);
    EXPECT_EQ(g_left.h, 48);
    EXPECT_EQ(g_left.swapW, 64);
    EXPECT_EQ(g_left.swapH, 48);
    // Centring leaves half of the spare space on each side, in whole pixels: a monitor 1920 wide
    // would put the window at (1920 - 64) / 2 = 928.
    EXPECT_EQ(g_left.x, (g_left.monitorW - 64) / 2);
    EXPECT_EQ(g_left.y, (g_left.monitorH - 48) / 2);
    EXPECT_NE(g_left.console.find("Resizing window...\n"), std::string::npos) << g_left.console;
}

}  // namespace
