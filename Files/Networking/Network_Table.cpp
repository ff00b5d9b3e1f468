// The socket table, its lock and the network settings.
#include "Files/Networking/Network_Table.h"

#include <utility>
#include <vector>

#include "Files/Networking/zkServer.h"
#include "Files/Runner/CommandLine.h"
#include "Platform/Mutex.h"

SocketSlot g_SocketSlots[NETWORK_MAX_SOCKETS];
bool g_NetworkStarted = false;
bool g_network_async_connect = false;
int32_t g_NetworkConnectTimeout = 50000;

namespace {
// "SocketMutex", made once on first use by whichever thread comes first.
Mutex* SocketMutex()
{
    static Mutex* const mutex = Mutex::Create("SocketMutex");
    return mutex;
}
// Guarded by the SocketMutex: how deep the current holder holds it, and what waits for its
// outermost release.
int g_socketDepth = 0;
std::vector<std::function<void()>> g_socketDeferred;
}

void SocketMutex_Lock()
{
    SocketMutex()->Lock();
    ++g_socketDepth;
}

void SocketMutex_Unlock()
{
    std::vector<std::function<void()>> ready;
    if (--g_socketDepth == 0) ready.swap(g_socketDeferred);
    SocketMutex()->Unlock();
    for (std::function<void()>& action : ready) action();
}

void SocketMutex_Defer(std::function<void()> action)
{
    g_socketDeferred.push_back(std::move(action));
}

int Network_StartWinsock()
{
    // POSIX sockets need no start-up: sends pass MSG_NOSIGNAL and the WebSocket threads block
    // SIGPIPE, so the process keeps its own signal handling.
    return 0;
}

void Network_EnsureStarted()
{
    if (!g_NetworkStarted) {
        Network_StartWinsock();
        g_NetworkStarted = true;
    }
}

int SocketTable_Alloc()
{
    SocketLock lock;
    for (int i = 0; i < NETWORK_MAX_SOCKETS; ++i) {
        SocketSlot& s = g_SocketSlots[i];
        if (s.inUse) continue;
        s.inUse = 1;
        s.heldByServer = 0;
        s.socket = nullptr;
        s.server = nullptr;
        return i;
    }
    return -1;
}

bool Network_HasWebSocketSupport() { return true; }

void Network_ProcessServers()
{
    SocketLock lock;
    for (int i = 0; i < NETWORK_MAX_SOCKETS; ++i)
        if (g_SocketSlots[i].inUse && g_SocketSlots[i].server) g_SocketSlots[i].server->Process();
}

bool Network_DebugDumps() { return g_Options.networkDebug; }

void Network_ResetSettings()
{
    SocketLock lock;
    g_network_async_connect = false;
    g_NetworkConnectTimeout = 50000;
}
