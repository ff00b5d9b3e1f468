// The debugger thread answers the tool while the main thread waits inside a frame (a modal
// dialog) holding the frame's buffer lock: pause and resume reach the game without waiting for
// that lock.
#include <gtest/gtest.h>

#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Debug/Debugger.h"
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

}  // namespace
