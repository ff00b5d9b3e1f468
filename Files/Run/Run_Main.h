// The main loop: one tick (frame pacing, the frame, presenting, the room change), the frame's
// update stages and the pending instance lists.
#pragma once

#include <cstdint>
#include <vector>

class CInstance;

extern bool g_bRunning;         // the main loop runs while set
extern bool g_bQuit;            // a quit message was seen
extern int32_t g_NewRoom;       // pending room code: -1 none, room index, -100 end, -200 restart, -400 loop end
extern int32_t g_TargetFrameRate;  // current target frames per second (60 when none)
extern int32_t g_FPS;           // frames counted in the last whole second
extern bool g_FrameRateWait;    // the tick waits for the frame's time (the debugger can turn it off)
extern int64_t g_DeltaTime;     // microseconds between the last two frames
extern int32_t g_DrawnFrames;   // frames drawn since the game state was reset
extern int32_t g_TickCount;     // ticks that ran a frame (diagnostics)
extern int32_t g_DisplayResetCountdown;
extern bool g_bRoomDrawingEnabled;

// Display pacing: the swap interval and the wait of one tick.
struct FramePacing {
    int32_t swapInterval;      // 0 none, n: the swap chain waits n vertical blanks
    int64_t wait;              // microseconds to wait before the frame
    bool swapPaces = false;    // the swap chain paces the frame (the wait was dropped for it)
    int64_t timedWait = 0;     // the wait by the clock alone (before the swap chain took over)
};
// targetFps <= 0 means no target (no wait). elapsed: microseconds since the frame started.
FramePacing Run_ComputePacing(int32_t targetFps, int64_t elapsed, bool vsync, int32_t timingMethod,
                              int32_t pacingSwitch, float refreshRate);

// Whether the swap chain really holds the frames it was handed. A swap that returns at once (a
// virtual display, a driver or compositor with sync off) would let the game run as fast as it
// can. The ticks are measured in windows of kPacingWindowFrames frames; when kPacingFastWindows
// windows in a row come back faster than the target (by more than a tenth), the tick falls back
// to the timed wait for as long as the pacing settings stay the same. A real swap chain lets a
// few frames through at once when it has run dry (after a slow frame, at the start): those
// touch at most two windows and do not switch. While it is measured, a frame still takes at least
// half its time by the clock; once the clock paces, a wait that ended late shortens the next one.
struct SwapPacingMonitor {
    int32_t frames = 0;          // ticks measured in the current window (0: none yet)
    int64_t windowStart = 0;     // clock at the window's first tick
    int32_t fastWindows = 0;     // windows in a row that came back too fast
    int64_t lastFrameStart = 0;  // the frame start that the last measured tick saw
    bool timedWait = false;      // the swap chain let frames through too fast: wait by the clock
    int64_t due = 0;             // then: when the last wait was to end (0: none yet)
    int32_t targetFps = 0;       // the settings the window was measured under
    int32_t swapInterval = -1;
    float refreshRate = 0.0f;
};
constexpr int32_t kPacingWindowFrames = 8;
constexpr int32_t kPacingFastWindows = 3;
// The pacing of the tick that starts at now (microseconds; the fake clock of a test or the
// real one): Run_ComputePacing, with the timed wait in place of the swap chain's once the
// monitor found the swaps returning early.
FramePacing Run_PaceFrame(SwapPacingMonitor& monitor, int64_t now, int32_t targetFps, int64_t elapsed, bool vsync,
                          int32_t timingMethod, int32_t pacingSwitch, float refreshRate);

// The target frame rate of a major-version-2 game's tick from the game-speed record: its
// frames per second, or 0 (no target, no waiting) while the speed is 0.
int32_t Run_GameSpeedTarget();

void Run_Tick();
// The game's start (Run_Start): the frame start and the frame-rate count start at the clock's
// present time, and the previous frame time (delta_time's origin) is set to it, so the first
// frame does not count the start-up.
void Run_StartFrameClock();
void Run_StartDeltaTime();
void Run_Frame();
void Run_Update();
void UpdateActiveLists();
int64_t Run_DoIdleWork(int64_t budget);

// Pending instance arrays.
void Run_QueueActivation(CInstance* instance);
void Run_QueueObjectListMove(CInstance* instance);
void Run_QueueDepthChange(CInstance* instance);
void Run_ApplyPendingActivations();
void Run_ClearPendingLists();
void Run_RemoveInstanceFromLists(CInstance* instance);
// The activation and object-list-move arrays as they stand (instance_number counts them).
const std::vector<CInstance*>& Run_PendingActivations();
const std::vector<CInstance*>& Run_PendingObjectMoves();

// Observes the update stages by name, in order (diagnostics and tests); null by default.
extern void (*g_pfnStageTrace)(const char* stage);
// The sequences' stage and frame events of the room's sequence instances (installed by the
// sequence subsystem): the tick runs just before the Step event, the room event with 3 and 0, 1
// or 2 just before the Step, Begin Step and End Step events of the instances.
extern void (*g_pfnSequenceTick)(class CRoom* room);
extern void (*g_pfnSequenceRoomEvent)(class CRoom* room, int type, int number);
// Broadcasts (then forgets) the messages gathered for sprites that carry a sequence.
extern void (*g_pfnSequenceSpriteMessages)();
// The start of a frame: delta_time measured from the previous frame's start (Run_Frame and the
// rollback layer's frame share the clock).
void Run_FrameTimingStart();
// The drawing and scrolling part of a frame, when no room change is pending: the destroyed
// instances leave the room, the room is drawn (when drawing is on), its legacy backgrounds
// scroll, videos advance, and the drawn frame is counted. Run_Frame and the rollback layer's
// frame both run it.
void Run_DrawAndScroll();
// The frame hook of the rollback layer: when set, Run_Frame only calls it.
extern void (*g_pfnFrameHook)(void* context);
extern void* g_pFrameHookContext;
// Rollback state the rollback layer sets: whether a session re-simulates frames (destroying a
// managed instance then only marks it), its current frame and the last confirmed frame.
bool Run_IsRollbackActive();
int64_t Run_GetRollbackFrame();
int64_t Run_GetRollbackFrameLimit();
