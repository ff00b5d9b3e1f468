// The socket table: 1024 slots, each holding a socket, a server or a server's client
// connection, the lock that guards them ("SocketMutex"), the settings every connect reads and
// the socket kinds. Everything here runs on the main thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

class zkSocket;
class zkServer;

constexpr int NETWORK_MAX_SOCKETS = 1024;

// The longest packet (header included), WebSocket frame or message (fragments joined) a peer may
// send: what the 32-bit counts of the stashes, the joined length and a delivery hold. Without it
// a claimed length (up to 2^32 or 2^63 bytes) would be held in memory as the peer sends.
constexpr size_t NETWORK_MAX_MESSAGE = 0x7FFFFFFF;

// Socket kinds: the first argument of network_create_socket.
enum eSocketType : int32_t {
    eSocketType_tcp = 0,
    eSocketType_udp = 1,
    eSocketType_bluetooth = 2,
    eSocketType_tcp_unbound = 3,  // stream kind that network_create_socket_ext leaves unbound
    eSocketType_tcp_4 = 4,        // TCP handle, read as a datagram kind
    eSocketType_tcp_5 = 5,        // TCP handle, read as a datagram kind
    eSocketType_ws = 6,
    eSocketType_wss = 7,
};

inline bool Network_IsStreamKind(int kind) { return kind == 0 || kind == 3 || kind == 6 || kind == 7; }
inline bool Network_IsDatagramKind(int kind) { return kind == 1 || kind == 4 || kind == 5; }
inline bool Network_IsWebSocketKind(int kind) { return kind == 6 || kind == 7; }

struct SocketSlot {
    uint8_t inUse;         // 1 while the slot holds a socket or a server
    uint8_t heldByServer;  // 1 for a client connection a server accepted
    zkSocket* socket;      // owned; null for a server slot
    zkServer* server;      // owned; null for a socket slot
};

extern SocketSlot g_SocketSlots[NETWORK_MAX_SOCKETS];
extern bool g_NetworkStarted;            // the socket layer was started once
extern bool g_network_async_connect;     // connects do not wait (network_set_config code 1)
extern int32_t g_NetworkConnectTimeout;  // milliseconds (network_set_config code 0; 50,000)

// The SocketMutex (recursive; made on first use). It is taken on the main thread only; see
// the lock order in Network_Process.h.
void SocketMutex_Lock();
// Releasing the outermost hold runs the actions deferred meanwhile, in order, after the
// mutex is free. Only the main thread takes the SocketMutex, so posting under it could not
// deadlock; but the dispatch runs events (whose network built-ins take it) with HttpMutex and
// DsMutex held, and the thread sanitizer reports the two orders as a lock-order inversion.
void SocketMutex_Unlock();
// Defers an action (must be called with the SocketMutex held) until the outermost hold is
// released. Posting an event goes here, so that the event locks are never taken while the
// SocketMutex is held.
void SocketMutex_Defer(std::function<void()> action);
class SocketLock {
public:
    SocketLock() { SocketMutex_Lock(); }
    ~SocketLock() { SocketMutex_Unlock(); }
    SocketLock(const SocketLock&) = delete;
    SocketLock& operator=(const SocketLock&) = delete;
};

// Starts the socket layer (once per run; a second call changes nothing). Always 0.
int Network_StartWinsock();
// "Start the socket layer" as the built-ins say it: when not started yet, start it.
void Network_EnsureStarted();
// The first free slot marked in use (held-by-server 0, pointers cleared), or -1 when all are used.
int SocketTable_Alloc();
// WebSocket kinds are always available here.
bool Network_HasWebSocketSupport();
// zkServer::Process of every server slot (a synchronous connect runs it while it waits).
void Network_ProcessServers();
// Whether -networkdebug asked for the hex dumps of sent and received packets.
bool Network_DebugDumps();
// Back to the start state (tests): every slot must be free.
void Network_ResetSettings();
