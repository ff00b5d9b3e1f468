// Debugger link: the server and its connections (greeting, secret check, packet framing), the
// link's state, the per-frame service, the paused wait, the debugger thread, the message
// queue, the console capture and the frame-rate samples.
#include "Files/Debug/Debugger.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Files/Debug/Debug_GameData.h"
#include "Files/Debug/Debugger_Internal.h"
#include "Files/Debug/Profiler.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_ErrorDialog.h"
#include "Files/Code/VM.h"
#include "Files/Code/VM_Internal.h"
#include "Files/Function/Function_Debug.h"
#include "Files/IO/IO_Main.h"
#include "Files/Object/Object_CollisionInstance.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/GameData.h"
#include "Files/Run/Run_Main.h"
#include "Files/Variable/Variable_Global.h"
#include "Host/Sockets/Host_Sockets.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager_Failure.h"
#include "Platform/Thread.h"
#include "Platform/Timing.h"
#include "Win32/Win32_Window.h"
#include "Win32/Win32_WindowServices.h"

bool g_DebugConnected = false;
bool g_DebugPaused = false;
bool g_DebugWaitForDebugger = false;
bool g_DebugBreakpointsReceived = false;
bool g_DebugBreakpointsSuspended = false;
bool g_DebugQuitRequested = false;
bool g_DebugConsoleCapture = false;
int32_t g_DebugPickedInstance = -1;
int32_t g_DebugStepMode = -1;
int32_t g_DebugStepLine = -1;
const char* g_DebugStepCode = nullptr;
int32_t g_DebugStepDepth = 0;

struct DebugConnection {
    HostSocket handle = HOSTSOCKET_INVALID;
    bool greeted = false;           // the secret was presented
    bool closed = false;            // to be dropped after this pass
    bool busy = false;              // a packet of this connection is being handled
    std::string address;
    std::vector<uint8_t> pending;   // bytes of an incomplete answer or packet
    uint32_t admitted = 0;          // a packet length the memory was found to hold
};

namespace {

constexpr size_t kGreetingSize = 18;          // "KS:Vorsel-Connect" and its zero
constexpr int kMaxClients = 4;

struct DebugServer {
    HostSocket listening = HOSTSOCKET_INVALID;
    int port = 0;
    uint64_t secret = 0;
    std::vector<DebugConnection*> clients;
};

// The link's lock: held while the server is serviced, on the main thread or the debugger
// thread. Nothing else is taken under it but the socket calls.
std::recursive_mutex g_linkMutex;
DebugServer* g_DebugServer = nullptr;
int64_t g_lastServiceTime = 0;
// Packets being handled (on this or an outer frame of the main thread). Handling one can run
// script code long enough for the interpreter to service the link again: that inner pass leaves
// the busy connection alone (its input, its buffer and its life belong to the outer frame) and
// keeps the breakpoints out of the code.
int g_packetDepth = 0;

// The ping to the tool.
struct DebugPing {
    bool enabled = false;
    HostSocket socket = HOSTSOCKET_INVALID;
    std::string address;
    HostSockAddr to{};
    int64_t lastTime = 0;
};
DebugPing g_ping;

// Frame-rate samples.
float g_fpsSamples[128];
int32_t g_fpsSampleCount = 0;
float g_fpsTotal = 0.0f;

// Message queue and console text.
struct DebugMessage {
    int32_t kind;
    std::string text;
};
std::mutex g_messageMutex;
std::vector<DebugMessage> g_messages;
bool g_messagesOverflowed = false;
std::mutex g_consoleMutex;
std::string g_consoleText;
bool g_consoleTextMade = false;

// Debugger thread.
ThreadRecord g_thread;         // the "Debugger Thread"; its stop flag is read under its term mutex
bool g_threadRunning = false;  // the record is made (the thread may have failed to start)
// Set on the "Debugger Thread": the window is the main thread's, so a resume that thread handles
// leaves the raise to the main thread (once the modal dialog has closed).
thread_local bool t_onDebuggerThread = false;
std::atomic<bool> g_raisePending{false};

// A resume brings the game window to the front, unless it is in fullscreen mode.
void ShowWindowOnResume()
{
    if (t_onDebuggerThread) {
        g_raisePending = true;
        return;
    }
    g_raisePending = false;
    if (!Window_GetFullscreen()) Window_Show();
}

void (*g_previousProcessMessages)() = nullptr;

bool ConstantTimeEqual(uint64_t a, uint64_t b)
{
    uint64_t d = a ^ b;
    d |= d >> 32;
    d |= d >> 16;
    d |= d >> 8;
    return (d & 0xFF) == 0;
}

uint32_t Rd32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

void Drop(DebugConnection* c)
{
    if (c->handle != HOSTSOCKET_INVALID) HostSocket_Close(c->handle);
    c->handle = HOSTSOCKET_INVALID;
    c->closed = true;
}

void Accept(DebugServer* s)
{
    HostSockAddr peer;
    const HostSocket h = HostSocket_Accept(s->listening, &peer);
    if (h == HOSTSOCKET_INVALID) return;
    // The server listens on the loopback address only; a peer from anywhere else is refused.
    if (peer.ip != 0x7F000001u || static_cast<int>(s->clients.size()) >= kMaxClients) {
        HostSocket_Close(h);
        return;
    }
    HostSocket_SetNonBlocking(h, true);
    HostSocket_SetNoDelay(h, true);
    auto* c = new DebugConnection();
    c->handle = h;
    c->address = HostSocket_FormatIPv4(peer.ip);
    s->clients.push_back(c);
    DebugConsole_Printf("Client(%d) Connected: %s\n", static_cast<int>(s->clients.size()) - 1, c->address.c_str());
    static const char kGreeting[kGreetingSize] = "KS:Vorsel-Connect";
    DebugBuffer greeting;
    greeting.Bytes(kGreeting, kGreetingSize);
    if (!Debug_Send(c, greeting)) Drop(c);
}

bool IsPacketStart(const uint8_t* p) { return Rd32(p) == kDebugPacketMagic && Rd32(p + 4) == 44; }

// Whether what has arrived on a connection is to be handled before more is read: the answer to
// the greeting, a whole packet, or bytes that start no packet. A packet's declared length sizes
// the bytes kept for it (and the copy handed to its handler): past what the system can give they
// would end the program, so such a length drops the connection.
bool WholeOrRefused(DebugConnection* c)
{
    const size_t held = c->pending.size();
    if (!c->greeted) return held >= 16;
    if (held < 12) return false;
    const uint8_t* p = c->pending.data();
    const uint32_t length = Rd32(p + 8);
    if (!IsPacketStart(p) || held >= length) return true;
    if (length != c->admitted) {
        if (!MemoryManager_CanGive(2 * static_cast<uint64_t>(length))) {
            Drop(c);
            return true;
        }
        c->admitted = length;
    }
    return false;
}

// Handles what has arrived on a connection: first the 16-byte answer to the greeting, then
// whole packets one by one.
void HandleInput(DebugServer* s, DebugConnection* c)
{
    size_t used = 0;
    while (!c->closed) {
        const uint8_t* p = c->pending.data() + used;
        const size_t left = c->pending.size() - used;
        if (!c->greeted) {
            if (left < 16) break;
            const uint64_t presented = static_cast<uint64_t>(Rd32(p + 4)) | static_cast<uint64_t>(Rd32(p + 12)) << 32;
            const bool ok = Rd32(p) == kDebugToolWord && Rd32(p + 8) == 16 && ConstantTimeEqual(presented, s->secret);
            used += 16;
            if (!ok) {
                DebugConsole_Printf("ERROR: login failed\n");
                Drop(c);
                break;
            }
            DebugBuffer accept;
            accept.U32(kDebugRunnerWord1);
            accept.U32(kDebugRunnerWord2);
            accept.U32(12);
            if (!Debug_Send(c, accept)) {
                Drop(c);
                break;
            }
            c->greeted = true;
            Debug_DestroySocket();
            Debug_SetConnected(true);
            continue;
        }
        if (left < 12) break;
        const uint32_t length = Rd32(p + 8);
        // Not a debugger packet: the stream cannot be followed any further (bytes that are never
        // consumed would pile up; a length of 0 never moves on, one below 16 ends inside the
        // header its handler reads).
        if (!IsPacketStart(p) || length < 16) {
            Drop(c);
            break;
        }
        if (left < length) break;
        std::vector<uint8_t> packet(p, p + length);
        used += length;
        {
            // Also when an exception leaves the handling.
            struct Busy {
                explicit Busy(DebugConnection* connection) : c(connection)
                {
                    c->busy = true;
                    ++g_packetDepth;
                }
                ~Busy()
                {
                    --g_packetDepth;
                    c->busy = false;
                }
                DebugConnection* c;
            } busy(c);
            ProcessDebugPacket(c, packet.data(), packet.size());
        }
        if (g_DebugServer != s) return;
    }
    if (used >= c->pending.size()) c->pending.clear();
    else c->pending.erase(c->pending.begin(), c->pending.begin() + static_cast<std::ptrdiff_t>(used));
}

void Disconnect(DebugServer* s, size_t index)
{
    DebugConnection* c = s->clients[index];
    DebugConsole_Printf("Client(%d) Disconnected: %s\n", static_cast<int>(index), c->address.c_str());
    if (c->handle != HOSTSOCKET_INVALID) HostSocket_Close(c->handle);
    const bool wasGreeted = c->greeted;
    s->clients.erase(s->clients.begin() + static_cast<std::ptrdiff_t>(index));
    delete c;
    if (wasGreeted) {
        Debug_ClearBreakpoints();
        // A step the tool left running would stop the game with no one there to resume it.
        g_DebugStepMode = -1;
        Debug_SetPaused(false);
        Debug_SetConnected(false);
    }
}

// One service pass: accept, read, dispatch, drop closed connections. waitMs bounds the poll.
// A connection whose packet is being handled is skipped. From the debugger thread (tryLock) a
// pass that finds the link taken by the main thread does nothing.
void ProcessServer(int waitMs, bool tryLock = false)
{
    std::unique_lock<std::recursive_mutex> lock(g_linkMutex, std::defer_lock);
    if (!tryLock) lock.lock();
    else if (!lock.try_lock()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
        return;
    }
    DebugServer* s = g_DebugServer;
    if (!s) return;
    std::vector<HostSocket> handles;
    handles.push_back(s->listening);
    for (DebugConnection* c : s->clients) handles.push_back(c->busy ? HOSTSOCKET_INVALID : c->handle);
    bool ready[kMaxClients + 1] = {};
    const int r = HostSocket_PollReadable(handles.data(), static_cast<int>(handles.size()), ready, waitMs);
    if (r > 0) {
        const size_t count = s->clients.size();
        for (size_t k = 0; k < count && k < s->clients.size(); ++k) {
            DebugConnection* c = s->clients[k];
            if (!ready[k + 1] || c->closed || c->busy) continue;
            uint8_t chunk[65536];
            for (;;) {
                const int n = HostSocket_Recv(c->handle, chunk, sizeof chunk, true);
                if (n > 0) {
                    c->pending.insert(c->pending.end(), chunk, chunk + n);
                    if (WholeOrRefused(c)) break;
                    continue;
                }
                if (n == 0 || HostSocket_LastError() != HostSockError_WouldBlock) c->closed = true;
                break;
            }
            HandleInput(s, c);
            if (g_DebugServer != s) return;
        }
        if (ready[0]) Accept(s);
    }
    for (size_t k = s->clients.size(); k-- > 0;)
        if (s->clients[k]->closed && !s->clients[k]->busy) Disconnect(s, k);
}

// Keeps the link answered inside long scripts (the interpreter's message pump, every 4096th
// branch): at most every half second.
void PumpFromInterpreter()
{
    if (g_previousProcessMessages) g_previousProcessMessages();
    if (g_DebugServer && Timing_Microseconds() - g_lastServiceTime > 500000) Debug_Update();
}

bool DataFormatGen2() { return g_bMajorVersion2; }

// At most every half second: the datagram that tells the tool where the runner is.
void Ping()
{
    const int64_t now = Timing_Microseconds();
    if (now <= g_ping.lastTime + 500000) return;
    std::lock_guard<std::recursive_mutex> lock(g_linkMutex);
    g_ping.lastTime = now;
    ErrorConsole_Printf("PingIP %s Port:%d\n", g_ping.address.c_str(), static_cast<int>(g_ping.to.port));
    if (g_ping.socket == HOSTSOCKET_INVALID) return;
    DebugBuffer datagram;
    datagram.U32(0xDEADC0DEu);
    datagram.U32(12);
    datagram.U32(8);
    datagram.Bytes("KSS:Ping", 8);
    const int sent = HostSocket_SendTo(g_ping.socket, datagram.Data(), static_cast<int>(datagram.Size()), g_ping.to);
    DebugConsole_Printf("---sent= %d\n", sent >= 0 ? sent : -HostSocket_LastErrno());
}

// The left button as the previous pick saw it (picks happen on the press only).
bool g_pickLastLeftHeld = false;

// While paused: a press of the left button picks the first live instance of the room's active
// list whose shape holds the mouse's room position (precise test); a press over none picks -1.
// Reads the window's own input copy, as frames do not run to refresh theirs.
void PickInstanceUnderMouse()
{
    const bool held = g_InputIncoming.held[0] != 0;  // device 0, button 1
    if (held == g_pickLastLeftHeld) return;
    g_pickLastLeftHeld = held;
    if (!held) return;
    g_DebugPickedInstance = -1;
    if (!g_RunRoom) return;
    int32_t rx = 0, ry = 0;
    Window_ToRoomCoords(g_InputIncoming.mouseX[0], g_InputIncoming.mouseY[0], &rx, &ry);
    for (CInstance* i : g_RunRoom->active) {
        if (!i || (i->m_flags & INSTANCE_GONE_MASK)) continue;
        if (Instance_CollisionPoint(i, static_cast<float>(rx), static_cast<float>(ry), true)) {
            g_DebugPickedInstance = i->id;
            return;
        }
    }
}

}  // namespace

bool Debug_Send(DebugConnection* c, const DebugBuffer& b)
{
    if (!c || c->handle == HOSTSOCKET_INVALID) return false;
    size_t sent = 0;
    int64_t deadline = Timing_Microseconds() + 10000000;
    while (sent < b.Size()) {
        const int n = HostSocket_Send(c->handle, b.Data() + sent, static_cast<int>(b.Size() - sent));
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (HostSocket_LastError() != HostSockError_WouldBlock || Timing_Microseconds() > deadline) {
            c->closed = true;
            return false;
        }
        HostSocket_PollWritable(c->handle, 100);
    }
    return true;
}

void Debug_BeginReply(DebugBuffer& b, uint32_t command)
{
    b.Clear();
    b.U32(kDebugPacketMagic);
    b.U32(0);
    b.U32(command);
}

void Debug_FinishReply(DebugBuffer& b) { b.PatchU32(4, static_cast<uint32_t>(b.Size())); }

int Debug_StartServer(int port, uint64_t secret)
{
    std::lock_guard<std::recursive_mutex> lock(g_linkMutex);
    if (g_DebugServer) return g_DebugServer->port;
    const HostSocket h = HostSocket_OpenStream();
    if (h == HOSTSOCKET_INVALID) {
        DebugConsole_Printf("Error: Can't open main server socket\n");
        return -1;
    }
    if (HostSocket_Bind(h, HostSockAddr{0x7F000001u, static_cast<uint16_t>(port)}) != 0) {
        DebugConsole_Printf("cannot bind port ");
        HostSocket_Close(h);
        return -1;
    }
    if (HostSocket_Listen(h, 5) != 0) {
        DebugConsole_Printf("cannot listen on selected port");
        HostSocket_Close(h);
        return -1;
    }
    HostSocket_SetNonBlocking(h, true);
    HostSockAddr bound;
    auto* s = new DebugServer();
    s->listening = h;
    s->port = HostSocket_LocalAddress(h, &bound) ? bound.port : port;
    s->secret = secret;
    g_DebugServer = s;
    // A runtime error waits for the tool instead of a dialog while it is connected.
    g_pfnErrorToDebugger = [](const char* text) {
        // Inside a packet the tool waits for the reply: the error takes its ordinary course.
        if (!g_DebugConnected || g_packetDepth > 0) return false;
        Debug_SetPendingError(text);
        // The error ends a step in force: the wait holds until the tool answers.
        g_DebugStepMode = -1;
        Debug_EndStepping();
        Debug_WaitWhilePaused();
        return true;
    };
    // Messages for the tool are queued while a server exists.
    g_pfnDebugQueueMessage = [](int kind, const char* text) { Debug_QueueMessage(kind, "%s", text); };
    return s->port;
}

void Debug_StopServer()
{
    std::lock_guard<std::recursive_mutex> lock(g_linkMutex);
    DebugServer* s = g_DebugServer;
    if (!s) return;
    if (g_ping.socket != HOSTSOCKET_INVALID) HostSocket_Close(g_ping.socket);
    g_ping = DebugPing();
    while (!s->clients.empty()) Disconnect(s, s->clients.size() - 1);
    HostSocket_Close(s->listening);
    delete s;
    g_DebugServer = nullptr;
    if (g_pfnVMProcessMessages == PumpFromInterpreter) g_pfnVMProcessMessages = g_previousProcessMessages;
}

bool Debug_ServerExists() { return g_DebugServer != nullptr; }

bool Debug_StartPing(const char* address, int port)
{
    std::lock_guard<std::recursive_mutex> lock(g_linkMutex);
    uint32_t ip = 0;
    if (!g_DebugServer || !address || port <= 0 || port > 65535) return false;
    // Only a dotted address: the ping never looks a name up.
    unsigned a = 0, b = 0, c = 0, d = 0;
    char end = 0;
    if (std::sscanf(address, "%u.%u.%u.%u%c", &a, &b, &c, &d, &end) != 4 || a > 255 || b > 255 || c > 255 || d > 255)
        return false;
    ip = a << 24 | b << 16 | c << 8 | d;
    const HostSocket h = HostSocket_OpenDatagram();
    if (h == HOSTSOCKET_INVALID) return false;
    HostSocket_SetNonBlocking(h, true);
    if (g_ping.socket != HOSTSOCKET_INVALID) HostSocket_Close(g_ping.socket);
    g_ping.socket = h;
    g_ping.address = address;
    g_ping.to = HostSockAddr{ip, static_cast<uint16_t>(port)};
    g_ping.lastTime = 0;
    g_ping.enabled = true;
    return true;
}

void Debug_DestroySocket()
{
    std::lock_guard<std::recursive_mutex> lock(g_linkMutex);
    if (g_ping.socket != HOSTSOCKET_INVALID) {
        ErrorConsole_Printf("DebuggerDestroyIPSocket %d\n", static_cast<int>(g_ping.socket));
        HostSocket_Close(g_ping.socket);
        g_ping.socket = HOSTSOCKET_INVALID;
    }
    g_ping.enabled = false;
}

void Debug_Update()
{
    if (!g_DebugServer) return;
    g_lastServiceTime = Timing_Microseconds();
    // Long scripts answer the tool through the interpreter's message pump.
    if (g_pfnVMProcessMessages != PumpFromInterpreter) {
        g_previousProcessMessages = g_pfnVMProcessMessages;
        g_pfnVMProcessMessages = PumpFromInterpreter;
    }
    // Inside a packet the breakpoints stay as the packet's handling has them (out of the code).
    const bool inPacket = g_packetDepth > 0;
    if (!inPacket) VM_RemoveBreakpoints();
    ProcessServer(0);
    if (!inPacket) VM_InsertBreakpoints();
    if (!g_DebugServer) return;
    if (g_DebugWaitForDebugger && !g_DebugPaused) g_DebugWaitForDebugger = false;
    if (g_ping.enabled) Ping();
    if (g_DebugPaused) PickInstanceUnderMouse();
    if (!g_DebugPaused) {
        double fps = g_pfnFpsReal ? g_pfnFpsReal() : g_FPS;
        if (DataFormatGen2()) {
            if (g_fpsSampleCount < 128) g_fpsSamples[g_fpsSampleCount++] = static_cast<float>(fps);
        } else {
            g_fpsTotal += static_cast<float>(fps);
            ++g_fpsSampleCount;
        }
    }
    if (!g_DebugConnected && g_DebugQuitRequested && !inPacket) {
        ErrorConsole_Printf("Killing debug server\n");
        g_DebugQuitRequested = false;
        Debug_StopServer();
    }
}

bool Debug_WaitWhilePaused()
{
    g_DebugPaused = true;
    for (;;) {
        PickInstanceUnderMouse();
        g_lastServiceTime = Timing_Microseconds();
        ProcessMessages();
        // A spin here would hold a core for as long as the game is paused: the poll waits briefly.
        ProcessServer(5);
        if (!g_DebugServer) {
            g_DebugPaused = false;
            return false;
        }
        if (g_DebugStepMode >= 0) return true;
        if (!g_DebugPaused) return false;
        if (g_bQuit) return false;
    }
}

void Debug_StartupWait()
{
    if (!g_DebugWaitForDebugger || !g_DebugServer) return;
    ErrorConsole_Printf("Waiting for debugger to connect...\n");
    // Until the tool has connected and sent its breakpoints; the loop polls briefly rather than
    // spinning. The link going down (or a quit) ends the wait: the game then runs without it.
    while (g_DebugServer && (g_DebugWaitForDebugger || !g_DebugBreakpointsReceived) && !g_bQuit) {
        Debug_Update();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void Debug_StartMainLoop()
{
    if (!g_DebugWaitForDebugger || !g_DebugServer) return;
    g_DebugPaused = true;
    ErrorConsole_Printf("...Waiting for debugger to connect...\n");
}

void Debug_SetPaused(bool paused)
{
    Profiler::SetPaused(paused);
    g_DebugPaused = paused;
    g_DebugStepLine = -1;
    g_DebugStepCode = nullptr;
    if (!paused) {
        // A resume leaves a requested step in force: it still stops at its next line.
        if (g_DebugStepMode < 0) Debug_EndStepping();
        ShowWindowOnResume();
    }
}

void Debug_SetConnected(bool connected)
{
    g_DebugConnected = connected;
    ErrorConsole_Printf(connected ? "Debugger connected\n" : "Debugger disconnected\n");
    if (!connected) {
        // What the tool switched goes back: frames wait for their time, the profiler stops.
        g_FrameRateWait = true;
        Profiler::SetEnabled(false);
    }
}

bool Debug_IsConnected() { return g_DebugConnected; }

void Debug_StartThread()
{
    Profiler::SetPaused(true);
    if (g_threadRunning) return;
    g_threadRunning = true;
    Thread_RecordInit(&g_thread);
    // A thread that cannot be started keeps its error in the record; the dialog still runs.
    Thread_Start(&g_thread, [](ThreadRecord* record) {
        pthread_setname_np(pthread_self(), "Debugger Thread");
        t_onDebuggerThread = true;
        // Service the link, then read the stop flag; 16 ms between services.
        for (;;) {
            ProcessServer(0, true);
            if (Thread_ShouldStop(record)) return;
            Thread_Sleep(16);
        }
    }, nullptr, "Debugger Thread", 1);
}

void Debug_StopThread()
{
    if (!g_threadRunning) {
        Profiler::SetPaused(false);
        return;
    }
    Thread_RequestStop(&g_thread);
    Thread_Join(&g_thread);
    Thread_RecordFree(&g_thread);
    g_threadRunning = false;
    // The profiler resumes only once the thread that reads it has ended.
    Profiler::SetPaused(false);
    if (g_raisePending) ShowWindowOnResume();
}

Debug_ModalScope::Debug_ModalScope(bool announce) : m_on(Debug_IsConnected())
{
    if (!m_on) return;
    if (announce) Debug_PostMessage(1, "Show modal dialog");
    Debug_StartThread();
}

Debug_ModalScope::~Debug_ModalScope()
{
    if (m_on) Debug_StopThread();
}

int32_t Debug_CallDepth()
{
    int32_t depth = 0;
    for (VMExecRecord* r = g_pVMCurrent; r; r = r->outer) depth += VM_FrameCount(r);
    return depth;
}

// ---- message queue and console capture ----

void Debug_QueueMessage(int kind, const char* format, ...)
{
    std::lock_guard<std::mutex> lock(g_messageMutex);
    if (g_messages.size() >= 4096) {
        g_messagesOverflowed = true;
        return;
    }
    char text[512];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    text[511] = 0;
    g_messages.push_back({kind, text});
}

void Debug_AppendConsoleText(const char* text)
{
    if (!text) return;
    std::lock_guard<std::mutex> lock(g_consoleMutex);
    if (!g_consoleTextMade) g_consoleText.reserve(32768);
    g_consoleTextMade = true;
    const size_t n = std::strlen(text);
    if (g_consoleText.size() + n >= 32767) return;
    g_consoleText.append(text, n);
}

void Debug_WriteMessages(DebugBuffer& b)
{
    std::lock_guard<std::mutex> lock(g_messageMutex);
    b.U16(static_cast<uint16_t>(g_messages.size()));
    for (const DebugMessage& m : g_messages) {
        b.U16(static_cast<uint16_t>(m.kind));
        b.U32(static_cast<uint32_t>(m.text.size() + 1));
        b.Bytes(m.text.c_str(), m.text.size() + 1);
    }
    g_messages.clear();
    g_messagesOverflowed = false;
}

void DebugDump_ConsoleText(DebugBuffer& b)
{
    std::lock_guard<std::mutex> lock(g_consoleMutex);
    b.U32(static_cast<uint32_t>(g_consoleText.size() + 1));
    b.Bytes(g_consoleText.c_str(), g_consoleText.size() + 1);
    g_consoleText.clear();
}

int64_t Debug_LinkOwnBytes()
{
    int64_t bytes = 0;
    {
        std::lock_guard<std::mutex> lock(g_consoleMutex);
        if (g_consoleTextMade) bytes += 32768;
    }
    std::lock_guard<std::recursive_mutex> lock(g_linkMutex);
    if (g_DebugServer)
        for (const DebugConnection* c : g_DebugServer->clients) bytes += static_cast<int64_t>(c->pending.capacity());
    return bytes;
}

void Debug_WriteFrameRate(DebugBuffer& b)
{
    if (DataFormatGen2()) {
        b.U32(static_cast<uint32_t>(g_fpsSampleCount));
        for (int32_t i = 0; i < g_fpsSampleCount; ++i) b.F32(g_fpsSamples[i]);
        b.S32(g_FPS);
    } else {
        // With no samples the average is sent as INT32_MIN, the tool's value for 0/0; written as
        // a constant so that no NaN is converted.
        b.S32(g_fpsSampleCount > 0 ? static_cast<int32_t>(g_fpsTotal / static_cast<float>(g_fpsSampleCount)) : INT32_MIN);
        g_fpsTotal = 0.0f;
    }
    g_fpsSampleCount = 0;
}

void Debug_InitRemoteInterface()
{
    g_pfnErrorCodeLine = [](char* text, size_t size) { std::snprintf(text, size, "%s", Debug_ErrorLineText().c_str()); };
    Debug_InitRemoteInterfaceLink();
}
