// The main loop: Run_Tick (pacing, the frame, presenting, the room change), Run_Frame, the
// update stages of Run_Update, and the pending instance arrays worked off by UpdateActiveLists.
#include "Files/Run/Run_Main.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "Files/Layer/Layer_Effects.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Code/Code_Error.h"
#include "Files/Debug/DebugOverlay.h"
#include "Files/Code/GC.h"
#include "Files/Code/JobManager.h"
#include "Files/Code/RefString.h"
#include "Files/Debug/Debugger.h"
#include "Files/Debug/Profiler.h"
#include "Files/Function/Function_TimeSource.h"
#include "Files/Graphics/Graphics_TextureLoad.h"
#include "Files/Layer/Layer_Room.h"
#include "Files/Networking/AsyncEvent.h"
#include "Files/Networking/Network_Process.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_CollisionInstance.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Option/Options.h"
#include "Files/Particle/Particle_Main.h"
#include "Files/Path/Path_Instance.h"
#include "Files/Physics/Physics_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/GameData.h"
#include "Files/Run/Run_Event.h"
#include "Files/Run/Run_Graphics.h"
#include "Files/Sound/Audio_Main.h"
#include "Files/IO/IO_Events.h"
#include "Files/Run/Run_Input.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Room.h"
#include "Files/Run/Run_Save.h"
#include "Files/Sound/Audio_Main.h"
#include "Files/Variable/Variable_BuiltIn_InstanceState.h"
#include "Files/Variable/ZKObjectBase.h"
#include "Platform/Timing.h"
#include "Host/Window/Host_Window.h"
#include "Win32/Win32_Window.h"
#include "wallpaper/wallpaper_network.h"
#include "video/Video_Player.h"

bool g_bRunning = false;
bool g_bQuit = false;
int32_t g_NewRoom = -1;
int32_t g_TargetFrameRate = 60;
int32_t g_FPS = 0;
bool g_FrameRateWait = true;
int64_t g_DeltaTime = 0;
int32_t g_DrawnFrames = 0;
int32_t g_TickCount = 0;
int32_t g_DisplayResetCountdown = 0;
bool g_bRoomDrawingEnabled = true;
void (*g_pfnStageTrace)(const char* stage) = nullptr;
void (*g_pfnFrameHook)(void* context) = nullptr;
void (*g_pfnSequenceTick)(CRoom* room) = nullptr;
void (*g_pfnSequenceRoomEvent)(CRoom* room, int type, int number) = nullptr;
void (*g_pfnSequenceSpriteMessages)() = nullptr;
void* g_pFrameHookContext = nullptr;

// Game speed in frames per second for data of major version 2 (the game-speed time source).
float g_GameSpeedFPS = 60.0f;

namespace {
int64_t g_previousTick = 0;
int64_t g_frameStart = 0;
int64_t g_previousFrameTime = 0;
int64_t g_secondMark = 0;
int32_t g_frameCounter = 0;
SwapPacingMonitor g_swapPacing;

// A new clock origin (Timing_Init, as when a game starts again in the same process) starts the
// frame pacing, the frame-rate count and delta_time afresh.
void ResetPacing()
{
    g_previousTick = 0;
    g_frameStart = 0;
    g_previousFrameTime = 0;
    g_secondMark = 0;
    g_frameCounter = 0;
    g_swapPacing = SwapPacingMonitor();
}
[[maybe_unused]] const bool g_pacingResetAdded = (Timing_AddResetHook(ResetPacing), true);

std::vector<CInstance*> g_pendingActivations;
std::vector<CInstance*> g_pendingObjectMoves;
std::vector<CInstance*> g_pendingDepthChanges;

inline void Trace(const char* stage)
{
    if (g_pfnStageTrace) g_pfnStageTrace(stage);
}

// After a stage: the queued list changes; true when a room change is pending (stop the update).
bool AfterStage()
{
    UpdateActiveLists();
    return g_NewRoom != -1;
}

void RemoveFrom(std::vector<CInstance*>& list, CInstance* instance)
{
    list.erase(std::remove(list.begin(), list.end(), instance), list.end());
}
}  // namespace

int32_t Run_GameSpeedTarget()
{
    // A speed of 0 has no target: GameSpeed_GetFPS then reports the measured rate, which must
    // not become the next frame's target (the game would lock to whatever rate it last ran at).
    return g_GameSpeed.fps > 0 ? static_cast<int32_t>(GameSpeed_GetFPS()) : 0;
}

FramePacing Run_ComputePacing(int32_t targetFps, int64_t elapsed, bool vsync, int32_t timingMethod,
                              int32_t pacingSwitch, float refreshRate)
{
    FramePacing p{-1, 0};
    if (targetFps > 0) {
        float w = std::max(0.0f, 1000000.0f / static_cast<float>(targetFps) - static_cast<float>(elapsed));
        p.wait = std::min<int64_t>(1000000, static_cast<int64_t>(std::trunc(w)));
    }
    p.timedWait = p.wait;
    if (timingMethod == 0 && pacingSwitch == 0) {
        p.swapInterval = vsync ? 1 : 0;
        if (targetFps > 0) {
            float r = refreshRate / static_cast<float>(targetFps);
            float n = std::ceil(r - 0.5f);  // nearest; an exact half rounds down
            if (std::fabs(r - n) < 0.1f && n < 5.0f) {
                p.swapInterval = std::max(p.swapInterval, static_cast<int32_t>(n));
                p.wait = 0;
                p.swapPaces = p.swapInterval >= 1;
            }
        }
    }
    return p;
}

FramePacing Run_PaceFrame(SwapPacingMonitor& m, int64_t now, int32_t targetFps, int64_t elapsed, bool vsync,
                          int32_t timingMethod, int32_t pacingSwitch, float refreshRate)
{
    FramePacing p = Run_ComputePacing(targetFps, elapsed, vsync, timingMethod, pacingSwitch, refreshRate);
    const bool sameSettings =
        m.targetFps == targetFps && m.swapInterval == p.swapInterval && m.refreshRate == refreshRate;
    if (!p.swapPaces || !sameSettings) {
        // A new measurement under the new settings (none while the clock paces anyway).
        m = SwapPacingMonitor();
        m.targetFps = targetFps;
        m.swapInterval = p.swapInterval;
        m.refreshRate = refreshRate;
        if (!p.swapPaces) return p;
    }
    const int64_t period = 1000000 / targetFps;
    if (!m.timedWait) {
        // While it is measured a frame starts half a frame time after the one before at the
        // earliest: a frame start that has not moved since the last tick means that tick ran no
        // frame (the debugger holds the game), and swapped nothing: the measurement starts again.
        const int64_t frameStart = now - elapsed;
        if (m.frames > 0 && frameStart - m.lastFrameStart < period / 4) {
            m.frames = 0;
            m.fastWindows = 0;
        }
        m.lastFrameStart = frameStart;
        if (m.frames == 0 || now < m.windowStart) {
            m.frames = 1;
            m.windowStart = now;
        } else if (++m.frames > kPacingWindowFrames) {
            // kPacingWindowFrames whole frames since the window's first tick: held by the swap
            // chain they take at least that many target frame times (a tenth is jitter).
            const int64_t span = now - m.windowStart;
            const int64_t expected = static_cast<int64_t>(kPacingWindowFrames) * period;
            m.fastWindows = span * 10 < expected * 9 ? m.fastWindows + 1 : 0;
            if (m.fastWindows >= kPacingFastWindows) m.timedWait = true;
            m.frames = 1;
            m.windowStart = now;
        }
    }
    if (m.timedWait) {
        p.wait = p.timedWait;
        p.swapPaces = false;
        // The frame started when its wait ended; a sleep that ended late (the machine busy) is
        // taken from this wait, so the frames keep their rate. A longer delay is not caught up.
        const int64_t late = (now - elapsed) - m.due;
        if (m.due > 0 && late > 0 && late < period / 4) p.wait = std::max<int64_t>(0, p.wait - late);
        m.due = now + p.wait;
    } else {
        // Half a frame time by the clock at least: a swap chain that holds its frames keeps this
        // at 0 (a frame comes back a whole frame time later), one that does not runs the game
        // at no more than twice its speed until it is found out.
        p.wait = std::max<int64_t>(0, p.timedWait - period / 2);
    }
    return p;
}

int64_t Run_DoIdleWork(int64_t budget)
{
    const int64_t start = Timing_Microseconds();
    // Pooled objects are deleted eight at a time, the clock read between batches.
    while (Timing_Microseconds() - start < budget) {
        if (ZKObjectBase_TrimPools(8) == 0) break;
    }
    return std::max<int64_t>(0, budget - (Timing_Microseconds() - start));
}

bool Run_WallpaperOcclusionDue(int32_t frame, bool occluded) { return frame % (occluded ? 10 : 60) == 0; }

namespace {
void TickBody();

int32_t g_wallpaperFrames = 0;     // frames counted in live-wallpaper mode
bool g_wallpaperOccluded = false;  // the last occlusion test found nothing visible

// The wallpaper window can be seen: it is shown and some part of it lies on a display. (The
// desktop's other windows covering it are not known to the window layer.)
bool WallpaperVisible()
{
    if (!HostWindow_IsShown()) return false;
    int x = 0, y = 0, w = 0, h = 0;
    HostWindow_GetPosition(&x, &y);
    HostWindow_GetClientSize(&w, &h);
    for (int d = 0; d < HostWindow_DisplayCount(); ++d) {
        HostRect r;
        if (!HostWindow_DisplayBounds(d, &r)) continue;
        if (std::max(x, r.left) < std::min(x + w, r.right) && std::max(y, r.top) < std::min(y + h, r.bottom)) return true;
    }
    return false;
}
}  // namespace

void Run_Tick()
{
    try {
        TickBody();
        // The debugger link's service after the frame (one null test while it is idle).
        Debug_Update();
    } catch (const ZKKSLException& e) {
        Exception_Unhandled(e.m_value);
    }
}

namespace {
void TickBody()
{
    // Temporary texts of the previous tick are released.
    TempString_Reset();
    // A runtime error another thread met (a failed allocation) is raised here.
    Error_RaisePosted();
    Profiler::FrameBegin();
    int64_t now = Timing_Microseconds();
    // The plain and call_later root time sources follow the clock.
    if (g_previousTick > 0 && now > g_previousTick) TimeSource_AddClockTime(now - g_previousTick);
    g_previousTick = now;
    g_frameStart = std::min(g_frameStart, now);

    int32_t F;
    if (g_bMajorVersion2) {
        GameSpeed_Advance();
        g_GameSpeedFPS = static_cast<float>(GameSpeed_GetFPS());
        F = Run_GameSpeedTarget();
    } else if (g_RunRoom) {
        if (g_RunRoom->speed <= 0) g_RunRoom->speed = 1;
        F = g_RunRoom->speed;
    } else {
        F = 60;
    }
    g_TargetFrameRate = F > 0 ? F : 60;

    int64_t elapsed = now - g_frameStart;
    if (g_ProfilerRunning) elapsed -= static_cast<int64_t>(g_ProfilerPreviousOverhead);
    FramePacing pacing =
        Run_PaceFrame(g_swapPacing, now, F, elapsed, g_VsyncEnabled, g_TimingMethod, g_PacingSwitch, g_DisplayRefreshRate);
    if (pacing.swapInterval >= 0) g_SwapInterval = pacing.swapInterval;
    int64_t wait = g_FrameRateWait ? pacing.wait : 0;
    // Held by the debugger, no frame is presented (no swap chain paces the loop) and nothing needs
    // a precise wake-up: the rest of the frame time is slept, without the spinning finish.
    const bool held = g_bRunning && g_DebugPaused;
    if (held) wait = std::max<int64_t>(wait, 1000000 / std::max(1, g_TargetFrameRate) - std::max<int64_t>(0, elapsed));
    DebugTimer_Push(0xFF804040u, "TimingWait");
    {
        ProfilerMarkerScope marker(PROFILER_ROOM_SPEED_SYNC);
        if (g_pJobManager) wait = g_pJobManager->RunMainThreadJobs(wait);
        if (wait > 0) wait = Run_DoIdleWork(wait);
        Timing_Sleep(wait, !held);
    }
    DebugTimer_Pop();

    if (!g_bRunning || g_DebugPaused) {
        // Held by the debugger between frames: the frame body waits, and the frame start moves on
        // as for a frame, so each pass while paused waits its frame time (no spinning).
        if (g_bRunning) g_frameStart = Timing_Microseconds();
        Profiler::FrameEnd();
        return;
    }

    now = Timing_Microseconds();
    g_frameStart = now;
    g_secondMark = std::min(g_secondMark, now);
    if (now / 1000000 != g_secondMark / 1000000) {
        g_FPS = g_frameCounter;
        g_frameCounter = 0;
        g_secondMark = now;
    }
    ++g_frameCounter;
    ++g_TickCount;

    // Live-wallpaper mode: a wallpaper that nobody can see runs no frames.
    if (Wallpaper_GetNetwork()) {
        ++g_wallpaperFrames;
        if (Run_WallpaperOcclusionDue(g_wallpaperFrames, g_wallpaperOccluded)) g_wallpaperOccluded = !WallpaperVisible();
        if (g_wallpaperOccluded) return;
    }

    // Other threads (HTTP, sockets, audio) touch buffers only between frames.
    BufferMutex_Lock();
    struct Unlock {
        ~Unlock() { BufferMutex_Unlock(); }
    } unlock;
    Audio_Tick();

    if (g_DisplayResetCountdown > 1) {
        Window_UpdateSize();
        --g_DisplayResetCountdown;
    } else if (g_DisplayResetCountdown == 1) {
        GR_ApplyPendingResize();
        g_DisplayResetCountdown = 0;
    }
    Start_Frame();
    const bool profiling = g_ProfilerRunning;
    if (profiling) Profiler::StepBegin();
    Run_Frame();
    if (profiling) Profiler::StepEnd();
    // The shown on-screen virtual keys over the drawn frame.
    VirtualKey_Draw();
    End_Frame(g_NewRoom < 0 && g_bRoomDrawingEnabled);
    if (Run_HandleRoomChange()) return;
    Profiler::FrameEnd();
}
}  // namespace

void Run_StartFrameClock()
{
    const int64_t now = Timing_Microseconds();
    g_frameStart = now;
    g_FPS = 0;
    g_frameCounter = 0;
    g_secondMark = now;
}

void Run_StartDeltaTime() { g_previousFrameTime = Timing_Microseconds(); }

void Run_FrameTimingStart()
{
    // One clock for delta_time, whoever runs the frame (the engine or a rollback session): the
    // first frame after a session starts or ends measures from the frame before it.
    const int64_t now = Timing_Microseconds();
    g_DeltaTime = now - g_previousFrameTime;
    g_previousFrameTime = now;
    // The frame timers: a marker for the collector at the frame's start, closed at once.
    DebugTimer_Push(0xFFFF0000u, "Garbage Collector");
    DebugTimer_Pop();
}

void Run_Frame()
{
    if (g_pfnFrameHook) {
        g_pfnFrameHook(g_pFrameHookContext);
        return;
    }
    Run_FrameTimingStart();
    DebugTimer_Push(0xFF00FF00u, "IO&Zelk");
    // Queued game loads are restored before the step sees the room.
    SaveGame_ProcessQueued();

    IO_StartStep();
    DebugTimer_Pop();
    if (g_GameOptions.freezeWhenInactive && !Window_IsActive()) return;

    DebugTimer_Push(0xFF0000FFu, "Update");
    Run_Update();
    DebugTimer_Pop();
    if (g_NewRoom == -1) {
        Run_DrawAndScroll();
        DebugTimer_Push(0xFFFF0000u, "Garbage Collector");
        if (g_NewRoom == -1) GC_CollectGenerations(-1);
        DebugTimer_Pop();
    }
}

void Run_DrawAndScroll()
{
    if (g_NewRoom != -1) return;
    if (g_RunRoom) g_RunRoom->RemoveDestroyedInstances();
    DebugTimer_Push(0xFF00FFFFu, "Draw");
    // Streamed textures finish and start before the room is drawn.
    TextureLoadManager_Get()->Update();
    if (g_bRoomDrawingEnabled) {
        Trace("Draw");
        DrawRoom();
        UpdateActiveLists();
    }
    DebugTimer_Pop();
    DebugTimer_Push(0xFF008080u, "Scroll");
    Trace("Scroll");
    if (g_RunRoom) g_RunRoom->ScrollBackgrounds();
    Video_Update();
    UpdateActiveLists();
    DebugTimer_Pop();
    ++g_DrawnFrames;
}

namespace {
// The motion stage without a physics world: friction and gravity, the path step (End Of Path
// for instances older than the pass), then the move by the speeds through the position setter.
void MoveInstances()
{
    int64_t stamp = g_MotionStamp++;
    std::vector<CInstance*> list = g_RunRoom->active;
    for (size_t k = 0; k < list.size(); ++k) {
        CInstance* i = list[k];
        if (k + kInstancePrefetchAhead < list.size()) Instance_Prefetch(list[k + kInstancePrefetchAhead]);
        if (i->IsGone()) continue;
        if (i->m_state.friction != 0 || i->m_state.gravity != 0) Instance_ApplyFrictionGravity(i);
        if (i->m_state.path && Instance_StepPath(i) && i->m_creationStamp <= stamp) {
            Perform_Event(i, i, EVENT_OTHER, 8);
            if (i->IsGone()) continue;
        }
        if (i->hspeed != 0.0f || i->vspeed != 0.0f) i->SetPosition(i->x + i->hspeed, i->y + i->vspeed);
    }
}
}  // namespace

void Run_Update()
{
    if (!g_RunRoom) return;
    // 1. Previous positions, image animation, Begin Step.
    Trace("BeginStep");
    bool timeLinesRun = false;
    bool pathsActive = false;  // some instance follows a path (the physics step moves them)
    {
        // The list as it stands: an instance an Animation End event makes joins its end and is
        // reached by this walk.
        const std::vector<CInstance*>& list = g_RunRoom->active;
        for (size_t k = 0; k < list.size(); ++k) {
            CInstance* i = list[k];
            if (k + kInstancePrefetchAhead < list.size()) Instance_Prefetch(list[k + kInstancePrefetchAhead]);
            if (i->IsGone()) continue;
            i->xprevious = i->x;
            i->yprevious = i->y;
            if (CInstancePathData* path = i->m_state.path) {
                path->path_positionprevious = path->path_position;
                pathsActive = pathsActive || path->path_index >= 0;
            }
            i->AnimateImage();
            if (i->m_flags & INSTANCE_TIMELINE_RUNNING) timeLinesRun = true;
        }
    }
    // The animated elements of the room's layers advance with the instances.
    Room_UpdateLayerAnimation(g_RunRoom);
    if (g_pfnSequenceRoomEvent) g_pfnSequenceRoomEvent(g_RunRoom, 3, 1);
    HandleStep(1);
    if (AfterStage()) return;
    Trace("AsyncNetworking");                     // 2.
    ProcessSockets();
    if (AfterStage()) return;
    Trace("TimeLines");                           // 3.
    if (timeLinesRun) HandleTimeLines();
    if (AfterStage()) return;
    Trace("TimeSources");                         // 4.
    UpdateRootTimeSources(g_DeltaTime);
    if (AfterStage()) return;
    Trace("Alarm");                               // 5.
    HandleAlarm();
    if (AfterStage()) return;
    Trace("Keyboard");                            // 6.
    IO_HandleKeyboard();
    if (AfterStage()) return;
    Trace("Joystick");
    HandleJoystick();
    if (AfterStage()) return;
    Trace("Mouse");
    HandleMouse();
    if (AfterStage()) return;
    Trace("Step");                                // 7.
    // The layer effects step, then the sequences' stage (element updates, messages, moments).
    Effects_StepLayerEffects(nullptr);
    if (g_pfnSequenceTick) g_pfnSequenceTick(g_RunRoom);
    if (g_pfnSequenceRoomEvent) g_pfnSequenceRoomEvent(g_RunRoom, 3, 0);
    HandleStep(0);
    if (AfterStage()) return;
    Trace("Broadcast");                           // 8.
    // The broadcast messages that sprites carrying a sequence passed since the last Step.
    if (g_pfnSequenceSpriteMessages) g_pfnSequenceSpriteMessages();
    Trace("Motion");                              // 9.
    bool physics;
    {
        ProfilerMarkerScope marker(PROFILER_HANDLE_INSTANCE_MOVEMENT);
        // A room with a physics world steps it in place of the ordinary motion and collisions.
        physics = Physics_RoomUpdate(g_RunRoom, Physics_FrameRate(g_RunRoom), pathsActive);
        if (!physics) MoveInstances();
    }
    if (AfterStage()) return;
    Trace("Other");                               // 10.
    HandleOther();
    if (AfterStage()) return;
    Trace("AsyncEvents");
    ProcessHttpRequests();
    if (AfterStage()) return;
    Trace("Collision");                           // 11.
    if (!physics) HandleCollision();
    if (AfterStage()) return;
    Trace("EndStep");                             // 12.
    if (g_pfnSequenceRoomEvent) g_pfnSequenceRoomEvent(g_RunRoom, 3, 2);
    HandleStep(2);
    if (AfterStage()) return;
    Trace("Particles");                           // 13.
    ParticleSystem_UpdateAll();
    // The live-wallpaper host link (wallpaper mode only).
    WallpaperMessage();
}

void UpdateActiveLists()
{
    ProfilerMarkerScope marker(PROFILER_UPDATE_ACTIVE_LISTS);
    // 1. Activations and deactivations move instances between the room's two lists.
    if (!g_pendingActivations.empty()) {
        if (g_RunRoom) g_RunRoom->RebuildActiveList();
        g_pendingActivations.clear();
    }
    // 2. Instances whose object changed leave their old object's lists for the new one's.
    for (size_t k = 0; k < g_pendingObjectMoves.size(); ++k) {
        CInstance* i = g_pendingObjectMoves[k];
        i->RelinkObjectLists();
        i->m_flags &= ~INSTANCE_OBJECT_CHANGE_PENDING;
    }
    g_pendingObjectMoves.clear();
    // 3. Depth changes take effect: an instance on a layer made for its old depth moves.
    for (size_t k = 0; k < g_pendingDepthChanges.size(); ++k)
        if (g_RunRoom) Room_UpdateInstanceDepth(g_RunRoom, g_pendingDepthChanges[k]);
    g_pendingDepthChanges.clear();
    // Particle systems whose depth was set move to a layer of that depth.
    ParticleSystem_ApplyQueuedDepths();
    // 4. Stream passes run here too while a stream thread could not start.
    Audio_PollStreamsMainThread();
}

namespace {
void QueueOnce(std::vector<CInstance*>& list, CInstance* instance)
{
    if (instance && std::find(list.begin(), list.end(), instance) == list.end()) list.push_back(instance);
}
}  // namespace

void Run_QueueActivation(CInstance* instance) { QueueOnce(g_pendingActivations, instance); }
void Run_QueueObjectListMove(CInstance* instance) { QueueOnce(g_pendingObjectMoves, instance); }
void Run_QueueDepthChange(CInstance* instance) { QueueOnce(g_pendingDepthChanges, instance); }
const std::vector<CInstance*>& Run_PendingActivations() { return g_pendingActivations; }
const std::vector<CInstance*>& Run_PendingObjectMoves() { return g_pendingObjectMoves; }

void Run_ApplyPendingActivations()
{
    if (!g_pendingActivations.empty() && g_RunRoom) g_RunRoom->RebuildActiveList();
    g_pendingActivations.clear();
}

void Run_ClearPendingLists()
{
    g_pendingObjectMoves.clear();
    g_pendingDepthChanges.clear();
}

void Run_RemoveInstanceFromLists(CInstance* instance)
{
    RemoveFrom(g_pendingActivations, instance);
    RemoveFrom(g_pendingDepthChanges, instance);
    RemoveFrom(g_pendingObjectMoves, instance);
}
