// Set-up of the debugger link. A normal run creates no debugger server, so the link stays
// idle. Test builds (and only they) bring it up when ZK_DEBUGGER_SESSION names a file: the
// server listens on 127.0.0.1 on a port the system picks, with a fresh random secret, and both
// are written to that file (created with owner-only access) as "<port> <secret in hex>\n" for
// the tool to read. The secret is never printed.
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "Files/Debug/Debugger.h"
#include "Platform/Console.h"

namespace {

#ifdef ZK_DEBUGGER_TEST_SETUP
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

void TestSetup()
{
    const char* path = std::getenv("ZK_DEBUGGER_SESSION");
    if (!path || !*path) return;
    uint64_t secret = 0;
    if (getrandom(&secret, sizeof secret, 0) != static_cast<ssize_t>(sizeof secret)) return;
    const int port = Debug_StartServer(0, secret);
    if (port <= 0) return;
    if (!WriteSession(path, port, secret)) {
        Debug_StopServer();
        return;
    }
    DebugConsole_Printf("Debugger listening on 127.0.0.1:%d\n", port);
    // The tool reads what the consoles print.
    g_DebugConsoleCapture = true;
    Console_SetOutputCallback(Debug_AppendConsoleText);
}
#endif

}  // namespace

void Debug_InitRemoteInterfaceLink()
{
#ifdef ZK_DEBUGGER_TEST_SETUP
    TestSetup();
#endif
}
