// Set-up of the debugger link. By default a run creates no debugger server, so the link stays
// idle. When ZK_DEBUGGER_SESSION names a file, the server listens on 127.0.0.1 on a port the
// system picks, with a fresh random secret, and both are written to that file (created with
// owner-only access) as "<port> <secret in hex>\n" for the tool to read; the secret is never
// printed. With ZK_DEBUGGER_WAIT=1 start-up waits until a tool has connected and sent its
// breakpoints before any game code runs. With ZK_DEBUGGER_PING=<port> the runner also pings a
// tool on that loopback port until one connects. Test builds also take one command no tool
// sends (kTestWindowInput): window mouse messages posted to the game window's queue, so that a
// test can click into a runner that has no display.
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "Files/Debug/Debugger.h"
#include "Files/Debug/Debugger_Internal.h"
#include "Files/Runner/Runner.h"
#include "Host/Window/Host_Window.h"
#include "Platform/Console.h"

namespace {

#ifdef ZK_DEBUGGER_TEST_SETUP
// Request: s32 n, then n x {u32 kind (0 move, 1 button down, 2 button up), s32 button, s32 x,
// s32 y} in window coordinates. Reply: {magic, 16, command, u32 messages posted}. The window's
// queue belongs to the main thread: from another thread nothing is posted.
constexpr uint32_t kTestWindowInput = 0x7E57;

bool TestCommand(DebugConnection* c, uint32_t command, const uint8_t* packet, size_t length)
{
    if (command != kTestWindowInput) return false;
    DebugReader q(packet, length);
    q.Seek(16);
    const int32_t n = q.S32();
    uint32_t posted = 0;
    for (int32_t i = 0; i < n && i < 64 && !q.Failed(); ++i) {
        const uint32_t kind = q.U32();
        const int32_t button = q.S32();
        const int32_t x = q.S32();
        const int32_t y = q.S32();
        if (q.Failed() || kind > 2 || !Runner_IsMainThread()) continue;
        HostMessage m;
        m.kind = kind == 0 ? HOSTMSG_MOUSEMOVE : kind == 1 ? HOSTMSG_BUTTONDOWN : HOSTMSG_BUTTONUP;
        m.wparam = static_cast<uint64_t>(button);
        m.lparam = static_cast<int64_t>(static_cast<uint16_t>(x)) | static_cast<int64_t>(static_cast<uint16_t>(y)) << 16;
        HostWindow_PostMessage(m);
        ++posted;
    }
    DebugBuffer b;
    Debug_BeginReply(b, command);
    b.U32(posted);
    Debug_FinishReply(b);
    Debug_Send(c, b);
    return true;
}
#endif

bool WriteSession(const std::string& path, int port, uint64_t secret)
{
    const std::string temp = path + ".tmp";
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    char line[64];
    const int n = std::snprintf(line, sizeof line, "%d %016llx\n", port, static_cast<unsigned long long>(secret));
    const bool ok = write(fd, line, static_cast<size_t>(n)) == n;
    close(fd);
    return ok && rename(temp.c_str(), path.c_str()) == 0;
}

void Setup()
{
    const char* path = std::getenv("ZK_DEBUGGER_SESSION");
    if (!path || !*path) return;
    // A restart of the game keeps the link of the first start-up.
    if (Debug_ServerExists()) return;
    uint64_t secret = 0;
    if (getrandom(&secret, sizeof secret, 0) != static_cast<ssize_t>(sizeof secret)) {
        DebugConsole_Printf("Debugger: no random secret, the link stays down\n");
        return;
    }
    const int port = Debug_StartServer(0, secret);
    if (port <= 0) return;
    if (!WriteSession(path, port, secret)) {
        DebugConsole_Printf("Debugger: cannot write the session file, the link stays down\n");
        Debug_StopServer();
        return;
    }
#ifdef ZK_DEBUGGER_TEST_SETUP
    g_pfnDebugTestCommand = TestCommand;
#endif
    // ZK_DEBUGGER_PING=<port>: the runner announces itself to a tool on that loopback port.
    if (const char* ping = std::getenv("ZK_DEBUGGER_PING"); ping && *ping) Debug_StartPing("127.0.0.1", std::atoi(ping));
    DebugConsole_Printf("Debugger listening on 127.0.0.1:%d\n", port);
    // The tool reads what the consoles print.
    g_DebugConsoleCapture = true;
    Console_SetOutputCallback(Debug_AppendConsoleText);
    // ZK_DEBUGGER_WAIT=1: start-up waits for the tool and its breakpoint list.
    if (const char* wait = std::getenv("ZK_DEBUGGER_WAIT"); wait && std::atoi(wait) == 1) g_DebugWaitForDebugger = true;
}

}  // namespace

void Debug_InitRemoteInterfaceLink() { Setup(); }
