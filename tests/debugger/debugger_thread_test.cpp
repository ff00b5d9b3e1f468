// The debugger thread answers the tool while the main thread waits inside a frame (a modal
// dialog) holding the frame's buffer lock: pause and resume reach the game without waiting for
// that lock.
#include <SDL2/SDL.h>
#include "Platform/Sanitizers.h"
#include <gtest/gtest.h>

#include <chrono>

#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Debug/Debugger.h"
#include "Host/Window/Host_Window.h"
#include "tests/support/DebuggerClient.h"

namespace {

uint32_t PausedFlag(dbg::Client& tool)
{
    std::vector<uint8_t> reply;
    EXPECT_TRUE(tool.Send(1, dbg::Bytes().U32(9).S32(0).data));
    EXPECT_TRUE(tool.Reply(&reply));
    dbg::Reader r(reply, 12);
    return r.U32();
}

TEST(DebuggerThread, PauseAndResumeWhileTheFrameLockIsHeld)
{
    const uint64_t secret = 0x0123456789ABCDEFull;
    const int port = Debug_StartServer(0, secret);
    ASSERT_GT(port, 0);
    BufferMutex_Lock();
    Debug_StartThread();
    Debug_StartThread();  // a second start while it runs starts nothing

    dbg::Client tool;
    ASSERT_TRUE(tool.Connect(port));
    ASSERT_TRUE(tool.ReadGreeting(nullptr));
    ASSERT_TRUE(tool.Login(secret));
    ASSERT_TRUE(tool.Send(3));
    EXPECT_EQ(PausedFlag(tool), 1u);
    EXPECT_TRUE(g_DebugPaused);
    ASSERT_TRUE(tool.Send(4));
    EXPECT_EQ(PausedFlag(tool), 0u);
    EXPECT_FALSE(g_DebugPaused);

    Debug_StopThread();
    Debug_StopThread();  // without a thread: nothing
    BufferMutex_Unlock();
    tool.Close();
    Debug_StopServer();
    EXPECT_FALSE(Debug_ServerExists());
    EXPECT_FALSE(g_DebugConnected);
}

// Resume (command 4) and restart while paused (command 14) bring the game window to the front:
// a hidden window is shown again. Handled on the main thread the window shows at once; handled
// on the debugger thread (a modal dialog open) it shows once the main thread has it back.
TEST(DebuggerThread, ResumeAndRestartBringTheWindowToTheFront)
{
    ASSERT_TRUE(HostWindow_Create("resume", -1, -1, 64, 48, HOSTWIN_HIDDEN)) << SDL_GetError();
    SDL_Window* window = static_cast<SDL_Window*>(HostWindow_Handle());
    const uint64_t secret = 0x0123456789ABCDEFull;
    const int port = Debug_StartServer(0, secret);
    ASSERT_GT(port, 0);
    dbg::Client tool;
    Debug_StartThread();
    ASSERT_TRUE(tool.Connect(port));
    ASSERT_TRUE(tool.ReadGreeting(nullptr));
    ASSERT_TRUE(tool.Login(secret));
    Debug_StopThread();
    // The main thread services the link until the paused flag reads as wanted.
    auto pump = [](bool paused) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (g_DebugPaused != paused && std::chrono::steady_clock::now() < deadline) Debug_Update();
        return g_DebugPaused == paused;
    };
    for (uint32_t resume : {4u, 14u}) {
        SDL_HideWindow(window);
        ASSERT_FALSE(HostWindow_IsShown());
        ASSERT_TRUE(tool.Send(3));
        ASSERT_TRUE(pump(true));
        EXPECT_FALSE(HostWindow_IsShown()) << "a pause leaves the window as it is";
        ASSERT_TRUE(tool.Send(resume));
        ASSERT_TRUE(pump(false));
        EXPECT_TRUE(HostWindow_IsShown()) << "main thread, command " << resume;

        SDL_HideWindow(window);
        Debug_StartThread();
        ASSERT_TRUE(tool.Send(3));
        EXPECT_EQ(PausedFlag(tool), 1u);
        ASSERT_TRUE(tool.Send(resume));
        EXPECT_EQ(PausedFlag(tool), 0u);
        EXPECT_FALSE(HostWindow_IsShown()) << "the debugger thread leaves the window to the main thread";
        Debug_StopThread();
        EXPECT_TRUE(HostWindow_IsShown()) << "debugger thread, command " << resume;
    }
    // A restart while running does not touch the window.
    SDL_HideWindow(window);
    Debug_StartThread();
    ASSERT_TRUE(tool.Send(14));
    EXPECT_EQ(PausedFlag(tool), 0u);
    Debug_StopThread();
    EXPECT_FALSE(HostWindow_IsShown());

    tool.Close();
    Debug_StopServer();
    HostWindow_Destroy();
    HostWindow_Quit();
}

}  // namespace

#if !defined(ZK_ADDRESS_SANITIZER) && !defined(ZK_THREAD_SANITIZER)
#include <sys/resource.h>

#include <cstdlib>
#include <fstream>

#include "Platform/Thread.h"

namespace {

// A debugger thread that cannot be started leaves the dialog to run without it: no exception
// leaves the start, and the stop after the dialog frees the record as usual. Run in a fresh
// process, whose thread stacks are not yet cached for reuse: 0 when it holds, 2 when the limit
// still left room for a thread, 3 when the start threw.
int StartWithoutRoomForAThread()
{
    if (Debug_StartServer(0, 1) <= 0) return 1;
    rlimit old{};
    if (getrlimit(RLIMIT_AS, &old) != 0) return 1;
    // Address space for what the process holds and a little more, but not for a thread's stack.
    size_t pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    rlimit tight = old;
    tight.rlim_cur = pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (1u << 20);
    if (pages == 0 || setrlimit(RLIMIT_AS, &tight) != 0) return 1;
    ThreadRecord probe;
    Thread_RecordInit(&probe);
    const bool probeStarted = Thread_Start(&probe, [](ThreadRecord*) {}, nullptr, "probe", 1);
    bool threw = false;
    try {
        Debug_StartThread();
    } catch (...) {
        threw = true;
    }
    setrlimit(RLIMIT_AS, &old);
    if (probeStarted) return 2;
    Debug_StopThread();
    Debug_StopServer();
    return threw ? 3 : 0;
}

TEST(DebuggerThread, AThreadThatCannotStartLeavesTheDialogToRun)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(StartWithoutRoomForAThread()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
#endif
