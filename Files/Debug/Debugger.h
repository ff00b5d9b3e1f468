// The runner's end of the remote debugger: the link's state, its server (loopback only, with a
// per-session secret in the greeting), the per-frame service, the wait that holds the game
// inside script code while it is paused, the debugger thread for modal dialogs, breakpoints
// and stepping, and the debug message queue. With no server the link stays idle and costs one
// null test per frame.
#pragma once

#include <cstdint>

// ---- link state ----
extern bool g_DebugConnected;            // a connection finished its greeting and is open
extern bool g_DebugPaused;               // the debugger holds the game paused
extern bool g_DebugWaitForDebugger;      // start-up waits for the debugger
extern bool g_DebugBreakpointsReceived;  // a breakpoint list has arrived
extern bool g_DebugBreakpointsSuspended; // break checks stay out of the code until the restart
extern bool g_DebugQuitRequested;        // the tool sent the quit command
extern bool g_DebugConsoleCapture;       // console output is copied for the tool
extern int32_t g_DebugPickedInstance;    // id picked under the mouse, -1 none
extern int32_t g_DebugStepMode;          // -1 not stepping; 0 into; 1 over; 2 out
extern int32_t g_DebugStepLine;          // source line where the step started
extern const char* g_DebugStepCode;      // source text of the code where the step started
extern int32_t g_DebugStepDepth;         // interpreter call depth where the step started

// The handshake words. The tool's answer to the greeting is 16 bytes {kDebugToolWord, low 32
// bits of the session secret, 16, high 32 bits of the secret}; the runner replies with
// {kDebugRunnerWord1, kDebugRunnerWord2, 12}.
constexpr uint32_t kDebugToolWord = 0xCAFEBABEu;
constexpr uint32_t kDebugRunnerWord1 = 0xDEAFBEADu;
constexpr uint32_t kDebugRunnerWord2 = 0xF00DBEEFu;
constexpr uint32_t kDebugPacketMagic = 0xBE11C0DEu;

// Creates the server on 127.0.0.1 (port 0: the system picks one) with the session secret the
// tool must present. Returns the bound port, or -1 (nothing changes) when it cannot listen.
int Debug_StartServer(int port, uint64_t secret);
// Closes the server and every connection; the link is idle again.
void Debug_StopServer();
// Announces the runner to the tool: every half second while no tool is connected, the UDP
// datagram {0xDEADC0DE, 12, 8, "KSS:Ping"} goes to the dotted IPv4 address and port. False
// (nothing changes) without a server, for an address that is not dotted IPv4, or when no socket
// opens. The greeting of a connection stops it (Debug_DestroySocket).
bool Debug_StartPing(const char* address, int port);
void Debug_DestroySocket();
bool Debug_ServerExists();

// Per-frame service (end of every pass of the main loop; inside long scripts).
void Debug_Update();
// Holds the game inside the running code until resumed; true when a step ended the wait.
bool Debug_WaitWhilePaused();
void Debug_SetPaused(bool paused);
void Debug_SetConnected(bool connected);
bool Debug_IsConnected();
// The debugger thread: services the link every 16 ms while the main thread waits in a modal
// dialog. It takes only the link's own lock, never the frame's buffer lock.
void Debug_StartThread();
void Debug_StopThread();
// Around a modal dialog built-in: while a debugger is connected its thread answers the tool
// until the dialog closes (announce: queue "Show modal dialog" first).
class Debug_ModalScope {
public:
    explicit Debug_ModalScope(bool announce);
    ~Debug_ModalScope();
    Debug_ModalScope(const Debug_ModalScope&) = delete;
    Debug_ModalScope& operator=(const Debug_ModalScope&) = delete;

private:
    bool m_on;
};
// The restart's hook: breakpoints come back once the new game initialises.
void Debug_OnGameRestart();
// Interpreter call depth: per active run 1 plus its call frames.
int32_t Debug_CallDepth();

// Debug message queue and console capture.
void Debug_QueueMessage(int kind, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Debug_AppendConsoleText(const char* text);

// Start-up step "Debug Init Remote Interface": brings the link up when the environment asks
// for it (Debugger_Setup.cpp), else nothing.
void Debug_InitRemoteInterface();
void Debug_InitRemoteInterfaceLink();
// Before the game's first code runs: when start-up is to wait for the debugger, services the
// link until a tool has connected and sent its breakpoint list.
void Debug_StartupWait();
// After "Entering main loop.": while start-up still waits for the debugger, the game starts
// paused.
void Debug_StartMainLoop();
