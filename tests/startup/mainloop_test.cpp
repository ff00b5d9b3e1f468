// Main loop: the swap-interval pacing rule, the update stages in order over a few frames, event
// dispatch with its filters, and the per-frame passes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/GC.h"
#include "Files/Function/Function_TimeSource.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_CollisionInstance.h"
#include "Files/Object/Object_Lists.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/GameData.h"
#include "Files/Run/Run_Event.h"
#include "Files/Run/Run_Graphics.h"
#include "Files/Run/Run_Main.h"
#include "Files/Run/Run_Room.h"
#include "Files/Sprite/Sprite_Table.h"
#include "Platform/Timing.h"

namespace {

TEST(Pacing, SwapIntervalRule)
{
    struct Case {
        const char* name;
        int fps;
        float refresh;
        bool vsync;
        int method;
        int64_t elapsed;
        int32_t swap;      // -1: left as it was
        int64_t wait;
    };
    const Case cases[] = {
        {"speed30_on_60Hz_swaps_every_second_blank", 30, 60, true, 0, 0, 2, 0},
        {"speed60_on_144Hz_sleeps", 60, 144, true, 0, 0, 1, 16666},
        {"speed60_on_144Hz_sleeps_the_rest", 60, 144, true, 0, 6666, 1, 10000},
        {"speed1000_on_60Hz_no_wait", 1000, 60, true, 0, 0, 1, 0},
        {"speed1000_without_vsync", 1000, 60, false, 0, 0, 0, 0},
        {"speed40_on_60Hz_half_rounds_down_and_sleeps", 40, 60, true, 0, 0, 1, 25000},
        {"speed24_on_120Hz_interval_5_too_long", 24, 120, true, 0, 0, 1, 41666},
        {"speed45_on_90Hz", 45, 90, true, 0, 0, 2, 0},
        {"no_target_no_wait", 0, 60, true, 0, 0, 1, 0},
        {"timing_method_skips_the_rule", 60, 60, true, 1, 0, -1, 16666},
        {"late_frame_waits_nothing", 30, 144, true, 0, 50000, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FramePacing p = Run_ComputePacing(c.fps, c.elapsed, c.vsync, c.method, 0, c.refresh);
        EXPECT_EQ(p.swapInterval, c.swap);
        EXPECT_EQ(p.wait, c.wait);
    }
}

// Frames driven by a fake clock: each tick starts at now, waits what the pacing says (and
// oversleepUs(frame) more, as a busy machine wakes a sleeper late), runs the frame's work (workUs, or
// the hitch's length on the frames of hitchUs) and presents; the swap returns when swapReturn
// says (a swap chain's model). Keeps each tick's pacing and the frames run
// in the last simulated second.
struct PacedRun {
    std::vector<int64_t> waits;
    std::vector<bool> swapPaces;
    std::vector<int64_t> intervals;  // from each frame's start to the next
    int framesInLastSecond = 0;
    bool fellBack = false;
};
using SwapReturn = std::function<int64_t(int64_t now)>;
PacedRun RunPacedFrames(int frames, int fps, float refresh, int64_t workUs, const SwapReturn& swapReturn,
                        const std::vector<std::pair<int, int64_t>>& hitchUs = {},
                        const std::function<int64_t(int)>& oversleepUs = nullptr)
{
    SwapPacingMonitor monitor;
    PacedRun run;
    int64_t now = 1000000, frameStart = now;
    std::vector<int64_t> starts;
    for (int k = 0; k < frames; ++k) {
        FramePacing p = Run_PaceFrame(monitor, now, fps, now - frameStart, true, 0, 0, refresh);
        run.waits.push_back(p.wait);
        run.swapPaces.push_back(p.swapPaces);
        now += p.wait;           // the timed wait
        if (p.wait > 0 && oversleepUs) now += oversleepUs(k);
        frameStart = now;        // the frame starts when the wait ends
        starts.push_back(now);
        int64_t work = workUs;
        for (const auto& [frame, length] : hitchUs)
            if (frame == k) work = length;
        now = swapReturn(now + work);
    }
    run.fellBack = monitor.timedWait;
    for (size_t k = 1; k < starts.size(); ++k) run.intervals.push_back(starts[k] - starts[k - 1]);
    for (int64_t t : starts)
        if (t > starts.back() - 1000000) ++run.framesInLastSecond;
    return run;
}

// A swap that returns at once (a virtual display, sync off).
int64_t ReturnsAtOnce(int64_t now) { return now; }

// A swap chain on a display that refreshes every vblankUs and shows one queued frame per blank
// when one is queued, each frame for interval blanks: a swap returns at once while fewer than
// depth frames wait to be shown, otherwise at the blank that frees a place (drivers keep one to
// three frames in flight).
struct FifoSwapChain {
    int64_t vblankUs;
    int interval;
    int depth;
    int64_t nextBlank = 0;
    int queued = 0;       // frames waiting to be shown
    int showing = 0;      // blanks left of the frame on screen
    void Blank()
    {
        if (showing > 0) --showing;
        if (showing == 0 && queued > 0) {
            --queued;
            showing = interval;
        }
        nextBlank += vblankUs;
    }
    int64_t operator()(int64_t now)
    {
        if (nextBlank == 0) nextBlank = now - now % vblankUs + vblankUs;
        while (nextBlank <= now) Blank();
        while (queued >= depth) {
            now = nextBlank;
            Blank();
        }
        ++queued;
        return now;
    }
};

TEST(Pacing, SwapsThatReturnAtOnceFallBackToTheTimedWait)
{
    struct Case {
        const char* name;
        int fps;
        int64_t work;
        int64_t oddFramesWork;  // 0: as the others
        SwapReturn swap;        // null: returns at once
    };
    const Case cases[] = {
        {"speed60_light_frames", 60, 1000, 0, nullptr},
        {"speed60_heavy_frames", 60, 13000, 0, nullptr},
        {"speed60_light_and_full_frames_in_turn", 60, 2000, 16000, nullptr},
        {"speed30_on_60Hz_interval_2", 30, 2000, 0, nullptr},
        // A driver that swaps on every blank, though asked for every second one.
        {"speed30_on_60Hz_interval_2_not_honoured", 30, 2000, 0, FifoSwapChain{16667, 1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int64_t period = 1000000 / c.fps;
        std::vector<std::pair<int, int64_t>> odd;
        for (int k = 1; c.oddFramesWork && k < 300; k += 2) odd.push_back({k, c.oddFramesWork});
        PacedRun run = RunPacedFrames(300, c.fps, 60.0f, c.work, c.swap ? c.swap : SwapReturn(ReturnsAtOnce), odd);
        // The rule gives the frame to the swap chain; a swap that returns at once must not let the
        // game run as fast as it can.
        EXPECT_TRUE(run.swapPaces[0]);
        int firstTimed = -1;
        for (size_t k = 0; k < run.swapPaces.size() && firstTimed < 0; ++k)
            if (!run.swapPaces[k]) firstTimed = static_cast<int>(k);
        ASSERT_GE(firstTimed, 0) << "never fell back to the timed wait";
        EXPECT_LE(firstTimed, 3 * kPacingWindowFrames + 1);
        if (!c.oddFramesWork && !c.swap) { EXPECT_EQ(run.waits[firstTimed], period - c.work); }
        // While the swap chain is measured a frame still takes at least half its time.
        for (int k = 0; k < firstTimed; ++k) EXPECT_GE(run.intervals[k], period / 2) << "frame " << k;
        EXPECT_LE(run.framesInLastSecond, c.fps + 1);
        EXPECT_GE(run.framesInLastSecond, c.fps - 1);
    }
}

TEST(Pacing, TheTimedWaitKeepsItsRateWhenSleepsEndLate)
{
    struct Case {
        const char* name;
        std::function<int64_t(int)> oversleep;
        std::vector<std::pair<int, int64_t>> stalls;
    };
    const Case cases[] = {
        {"sleeps_end_600us_late", [](int) { return 600; }, {}},
        {"sleeps_end_3ms_late", [](int) { return 3000; }, {}},
        {"long_frames_are_not_caught_up", [](int) { return 300; }, {{100, 100000}, {150, 30000}, {151, 30000}}},
        {"a_sleep_10ms_late_is_not_caught_up", [](int k) { return k == 100 ? 10000 : 300; }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PacedRun run = RunPacedFrames(300, 60, 60.0f, 2000, ReturnsAtOnce, c.stalls, c.oversleep);
        ASSERT_TRUE(run.fellBack);
        EXPECT_GE(run.framesInLastSecond, 59);
        EXPECT_LE(run.framesInLastSecond, 61);
        // Once the clock paces, no frame is hurried to make up for a late one.
        for (size_t k = 3 * kPacingWindowFrames + 1; k < run.intervals.size(); ++k)
            EXPECT_GE(run.intervals[k], 16666 * 3 / 4) << "frame " << k;
    }
}

TEST(Pacing, SwapsThatHoldTheFrameKeepTheSwapChainPacing)
{
    struct Case {
        const char* name;
        int fps;
        float refresh;
        int64_t vblank;
        int interval;
        int depth;
        int64_t work;
    };
    const Case cases[] = {
        {"speed60_on_60Hz_one_in_flight", 60, 60.0f, 16667, 1, 1, 3000},
        {"speed60_on_60Hz_two_in_flight", 60, 60.0f, 16667, 1, 2, 3000},
        {"speed60_on_60Hz_three_in_flight", 60, 60.0f, 16667, 1, 3, 3000},
        {"speed60_on_60Hz_heavy_frames", 60, 60.0f, 16667, 1, 2, 15000},
        {"speed60_on_a_59.94Hz_display", 60, 59.94f, 16683, 1, 2, 3000},
        {"speed60_on_a_60.05Hz_display", 60, 60.05f, 16653, 1, 2, 3000},
        {"speed30_on_60Hz_two_blanks", 30, 60.0f, 16667, 2, 2, 3000},
        {"speed60_on_120Hz_two_blanks", 60, 120.0f, 8333, 2, 3, 3000},
    };
    // Frames that miss their blank now and then (a room start, a burst of messages) let the
    // swap chain run dry; the frames after them return at once until it is full again.
    // Some end a measuring window (frames 8j + 7), so that the next window starts dry.
    const std::vector<std::pair<int, int64_t>> hitches = {{0, 40000}, {7, 30000}, {23, 50000}, {40, 20000}, {63, 90000},
                                                          {100, 25000}, {127, 60000}, {170, 45000}, {171, 45000}};
    for (const Case& c : cases) {
        for (bool withHitches : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (withHitches ? " with hitches" : ""));
            PacedRun run = RunPacedFrames(240, c.fps, c.refresh, c.work, FifoSwapChain{c.vblank, c.interval, c.depth},
                                          withHitches ? hitches : std::vector<std::pair<int, int64_t>>{});
            EXPECT_FALSE(run.fellBack);
            const auto timed = std::find(run.swapPaces.begin(), run.swapPaces.end(), false);
            EXPECT_EQ(timed, run.swapPaces.end()) << "the timed wait took over at frame " << (timed - run.swapPaces.begin());
            // Once the swap chain is full, the frames follow the blanks without a wait.
            for (size_t k = 200; k < run.waits.size(); ++k) EXPECT_LE(run.waits[k], 100) << "frame " << k;
            const double shown = c.refresh / c.interval;
            EXPECT_NEAR(run.framesInLastSecond, shown, 1.5);
        }
    }
}

TEST(Pacing, TicksThatRunNoFrameAreNoSwaps)
{
    // Frames held by the swap chain, then the debugger holds the game: the ticks come back at
    // once and run no frame (the frame start stays), then the frames go on.
    SwapPacingMonitor monitor;
    FifoSwapChain chain{16667, 1, 2};
    int64_t now = 1000000, frameStart = now;
    auto frame = [&] {
        FramePacing p = Run_PaceFrame(monitor, now, 60, now - frameStart, true, 0, 0, 60.0f);
        EXPECT_TRUE(p.swapPaces);
        now += p.wait;
        frameStart = now;
        now = chain(now + 3000);
    };
    for (int k = 0; k < 40; ++k) frame();
    for (int k = 0; k < 2000; ++k, now += 50) {
        FramePacing p = Run_PaceFrame(monitor, now, 60, now - frameStart, true, 0, 0, 60.0f);
        ASSERT_TRUE(p.swapPaces) << "held tick " << k;
        now += p.wait;
    }
    for (int k = 0; k < 40; ++k) frame();
    EXPECT_FALSE(monitor.timedWait);
}

TEST(Pacing, ChangedSettingsMeasureTheSwapChainAgain)
{
    SwapPacingMonitor monitor;
    int64_t now = 1000000, frameStart = now;
    for (int k = 0; k < 4 * kPacingWindowFrames; ++k) {
        FramePacing p = Run_PaceFrame(monitor, now, 60, now - frameStart, true, 0, 0, 60.0f);
        now += p.wait;
        frameStart = now;
        now += 1000;  // the frame, and a swap that returns at once
    }
    ASSERT_TRUE(monitor.timedWait);
    // A new game speed on a display whose swap chain may hold it: the swap chain paces again.
    FramePacing p = Run_PaceFrame(monitor, now, 30, now - frameStart, true, 0, 0, 60.0f);
    EXPECT_FALSE(monitor.timedWait);
    EXPECT_TRUE(p.swapPaces);
    EXPECT_EQ(p.swapInterval, 2);
}

TEST(Pacing, ASpeedOfZeroHasNoTargetHoweverFastTheFramesRan)
{
    // game_set_speed(0): the record follows the clock, so GameSpeed_GetFPS reports the rate the
    // frames ran at; that rate is no target (the game would stay at whatever it ran at).
    GameSpeed_SetFPS(0);
    GameSpeed_Advance();
    Timing_Sleep(2000, true);
    GameSpeed_Advance();
    ASSERT_GT(GameSpeed_GetFPS(), 0.0);
    EXPECT_EQ(Run_GameSpeedTarget(), 0);
    FramePacing p = Run_ComputePacing(Run_GameSpeedTarget(), 0, false, 0, 0, 60.0f);
    EXPECT_EQ(p.wait, 0);
    EXPECT_EQ(p.swapInterval, 0);

    GameSpeed_SetFPS(60);
    GameSpeed_Advance();
    EXPECT_EQ(Run_GameSpeedTarget(), 60);
    GameSpeed_SetFPS(0);
}

// A recorded event run.
struct EventRun {
    int code;
    int id;
    int type;
    int number;
    int eventObject;
};
std::vector<EventRun> g_runs;
std::vector<std::string> g_stages;
std::function<void(int code, CInstance* self)> g_onEvent;

void RecordEvent(int32_t code, CInstance* self, CInstance*, int type, int number)
{
    g_runs.push_back({code, self->id, type, number, g_CurrentEventObject});
    if (g_onEvent) g_onEvent(code, self);
}

void RecordStage(const char* stage) { g_stages.emplace_back(stage); }

class LoopTest : public ::testing::Test {
protected:
    CObject* obj = nullptr;
    void SetUp() override
    {
        Object_Init();
        Room_Init();
        obj = Object_Add(0, "obj");
        auto ev = [&](CObject* o, int type, int number, int code) {
            CEvent e;
            e.codeIndex = code;
            e.owner = o->index;
            o->events[MakeEventKey(type, number)] = e;
        };
        ev(obj, EVENT_STEP, 1, 1);   // Begin Step
        ev(obj, EVENT_STEP, 0, 2);   // Step
        ev(obj, EVENT_STEP, 2, 3);   // End Step
        ev(obj, EVENT_ALARM, 0, 4);
        ev(obj, EVENT_OTHER, 0, 5);  // Outside room
        ev(obj, EVENT_OTHER, 1, 6);  // Intersect boundary
        ObjectLists_Init();          // the passes go by the per-event object lists
        g_RunRoom = new CRoom();
        g_RunRoom->width = 100;
        g_RunRoom->height = 100;
        // Sprite 0 exists (an empty one): an instance given it has a shape for the Other events.
        Sprite_FreeAll();
        Sprite_AddEmpty();
        g_NewRoom = -1;
        g_runs.clear();
        g_stages.clear();
        g_onEvent = nullptr;
        g_pfnEventExecute = RecordEvent;
        g_pfnStageTrace = RecordStage;
        g_GCStepEnabled = false;
    }
    void TearDown() override
    {
        delete g_RunRoom;
        g_RunRoom = nullptr;
        g_pfnEventExecute = nullptr;
        g_pfnStageTrace = nullptr;
        g_onEvent = nullptr;
        g_NewRoom = -1;
        Object_Free();
        Room_FreeAll();
        Sprite_FreeAll();
        Collision_ClearSprites();
    }
    CInstance* Add(float x, float y, int id)
    {
        CInstance* i = new CInstance(x, y, id, 0);
        g_RunRoom->AddInstance(i);
        return i;
    }
    std::vector<int> Codes() const
    {
        std::vector<int> c;
        for (const EventRun& r : g_runs) c.push_back(r.code);
        return c;
    }
};

TEST_F(LoopTest, StagesRunInOrderEveryFrame)
{
    Add(50, 50, 100001);
    const std::vector<std::string> frame = {"BeginStep", "AsyncNetworking", "TimeLines", "TimeSources", "Alarm",
                                            "Keyboard", "Joystick", "Mouse", "Step", "Broadcast", "Motion", "Other",
                                            "AsyncEvents", "Collision", "EndStep", "Particles", "Draw", "Scroll"};
    for (int f = 0; f < 3; ++f) Run_Frame();
    std::vector<std::string> expected;
    for (int f = 0; f < 3; ++f) expected.insert(expected.end(), frame.begin(), frame.end());
    EXPECT_EQ(g_stages, expected);
    EXPECT_EQ(Codes(), (std::vector<int>{1, 2, 3, 1, 2, 3, 1, 2, 3}));
}

TEST_F(LoopTest, TickTakesTheRoomSpeedAndLetsTheSwapChainPace)
{
    Add(50, 50, 100001);
    g_RunRoom->speed = 30;
    g_VsyncEnabled = true;
    g_DisplayRefreshRate = 60;
    g_bRunning = true;
    Run_Tick();
    EXPECT_EQ(g_TargetFrameRate, 30);
    EXPECT_EQ(g_SwapInterval, 2);  // 60 Hz / 30: every second vertical blank, no sleep
    EXPECT_EQ(Codes(), (std::vector<int>{1, 2, 3}));
    g_bRunning = false;
}

TEST_F(LoopTest, AlarmFiresAfterItsCountBetweenBeginStepAndStep)
{
    CInstance* i = Add(50, 50, 100001);
    i->alarm[0] = 2;
    Run_Frame();
    Run_Frame();
    EXPECT_EQ(Codes(), (std::vector<int>{1, 2, 3, 1, 4, 2, 3}));
    EXPECT_EQ(i->alarm[0], 0);
    Run_Frame();
    EXPECT_EQ(i->alarm[0], -1);  // 0 goes to -1 without firing
    EXPECT_EQ(Codes().size(), 10u);
}

TEST_F(LoopTest, ANewClockOriginStartsThePacingAfresh)
{
    // A second game in the same process takes a new clock origin: delta_time must not measure
    // the first frame against a frame of the clock before.
    Add(50, 50, 100001);
    Run_Frame();
    const int64_t before = Timing_Microseconds();
    while (Timing_Microseconds() < before + 2000) {
    }
    Run_Frame();
    Timing_Init();
    Run_Frame();
    EXPECT_GE(g_DeltaTime, 0);
    EXPECT_LE(g_DeltaTime, Timing_Microseconds());
}

TEST_F(LoopTest, RoomChangeInBeginStepStopsTheFrame)
{
    Add(50, 50, 100001);
    g_onEvent = [](int code, CInstance*) {
        if (code == 1) g_NewRoom = 3;  // a room change requested by the event
    };
    Run_Frame();
    EXPECT_EQ(g_stages, (std::vector<std::string>{"BeginStep"}));
    EXPECT_EQ(Codes(), (std::vector<int>{1}));
    EXPECT_EQ(g_NewRoom, 3);
}

TEST_F(LoopTest, PendingRoomChangeLetsOnlyCreationLikeEventsOfPersistentInstancesRun)
{
    CInstance* plain = Add(50, 50, 100001);
    CInstance* keep = Add(50, 50, 100002);
    keep->m_flags |= INSTANCE_PERSISTENT;
    g_NewRoom = 2;
    Perform_Event(plain, plain, EVENT_ALARM, 0);
    Perform_Event(keep, keep, EVENT_ALARM, 0);
    Perform_Event(keep, keep, EVENT_STEP, 0);
    ASSERT_EQ(g_runs.size(), 1u);
    EXPECT_EQ(g_runs[0].id, 100002);
    EXPECT_EQ(g_runs[0].code, 4);
}

TEST_F(LoopTest, InstanceMadeDuringAPassWaitsForTheNextOne)
{
    Add(50, 50, 100001);
    bool made = false;
    g_onEvent = [&](int code, CInstance*) {
        if (code == 2 && !made) {
            made = true;
            Add(60, 60, 100002);
        }
    };
    Run_Frame();
    int stepsOfNew = 0;
    for (const EventRun& r : g_runs) stepsOfNew += r.id == 100002 && r.code == 2;
    EXPECT_EQ(stepsOfNew, 0);
    Run_Frame();
    stepsOfNew = 0;
    for (const EventRun& r : g_runs) stepsOfNew += r.id == 100002 && r.code == 2;
    EXPECT_EQ(stepsOfNew, 1);
}

TEST_F(LoopTest, InheritedEventReportsTheDefiningObject)
{
    CObject* child = Object_Add(1, "child");
    child->parentIndex = 0;
    Object_Prepare();
    ObjectLists_Init();
    CInstance* i = new CInstance(10, 10, 100005, 1);
    g_RunRoom->AddInstance(i);
    HandleStep(0);
    ASSERT_EQ(g_runs.size(), 1u);
    EXPECT_EQ(g_runs[0].eventObject, 0);
    EXPECT_EQ(g_CurrentEventObject, -1);  // restored after the dispatch
}

TEST_F(LoopTest, MotionAndOutsideRoomEvents)
{
    CInstance* i = Add(95, 50, 100001);
    i->hspeed = 4;
    g_onEvent = nullptr;
    Run_Frame();  // x 99: inside
    Run_Frame();  // x 103: leaves the room: Other 0 once, Other 1
    Run_Frame();  // x 107: still outside: Other 1 only
    EXPECT_FLOAT_EQ(i->x, 107);
    int outside = 0, boundary = 0;
    for (const EventRun& r : g_runs) {
        outside += r.code == 5;
        boundary += r.code == 6;
    }
    EXPECT_EQ(outside, 1);
    EXPECT_EQ(boundary, 2);
    EXPECT_FLOAT_EQ(i->xprevious, 103);
}

TEST_F(LoopTest, NestingDeeperThan32IsStopped)
{
    CInstance* i = Add(50, 50, 100001);
    int depth = 0, deepest = 0;
    g_onEvent = [&](int code, CInstance* self) {
        if (code != 2) return;
        ++depth;
        deepest = std::max(deepest, depth);
        Perform_Event(self, self, EVENT_STEP, 0);
        --depth;
    };
    bool suppressed = g_ErrorSuppressed;
    g_ErrorSuppressed = true;  // the depth error is only flagged
    Perform_Event(i, i, EVENT_STEP, 0);
    g_ErrorSuppressed = suppressed;
    EXPECT_EQ(deepest, EVENT_MAX_DEPTH);
    EXPECT_EQ(g_EventDepth, 0);
}

// The hook for errors of compiled events takes only what leaves the outermost event: an error of
// an event that another event's code started goes on up to that code, which may catch it.
TEST_F(LoopTest, TheCompiledEventErrorHookTakesOnlyWhatLeavesTheOutermostEvent)
{
    auto compiled = std::make_shared<CCode>();
    compiled->m_compiled = [] {};
    obj->FindEvent(EVENT_ALARM, 0)->code = compiled;
    obj->FindEvent(EVENT_STEP, 0)->code = compiled;
    static int hooked;
    hooked = 0;
    g_pfnCompiledEventError = [](CInstance*, int, int, const RValue&) { ++hooked; };
    CInstance* i = Add(50, 50, 100001);
    bool caught = false;
    g_onEvent = [&](int code, CInstance* self) {
        if (code == 4) {
            RValue v{};
            RValue_FromInt(&v, 1);
            throw ZKKSLException(v);
        }
        if (code == 2) {
            try {
                PerformEvent(self, self, self->object_index, EVENT_ALARM, 0);
            } catch (const ZKKSLException&) {
                caught = true;
            }
        }
    };
    Perform_Event(i, i, EVENT_STEP, 0);
    EXPECT_TRUE(caught);
    EXPECT_EQ(hooked, 0);
    Perform_Event(i, i, EVENT_ALARM, 0);  // on its own the alarm is the outermost event
    EXPECT_EQ(hooked, 1);
    EXPECT_EQ(g_EventDepth, 0);
    g_pfnCompiledEventError = nullptr;
}

TEST_F(LoopTest, AnimationEndWithoutASpriteFiresEveryStep)
{
    CEvent e;
    e.codeIndex = 7;
    e.owner = 0;
    obj->events[MakeEventKey(EVENT_OTHER, 7)] = e;
    ObjectLists_Init();
    CInstance* i = Add(50, 50, 100001);
    i->image_speed = 1;
    Run_Frame();
    Run_Frame();
    int ends = 0;
    for (const EventRun& r : g_runs) ends += r.code == 7;
    EXPECT_EQ(ends, 2);
}

TEST_F(LoopTest, AsyncNumbersOutsideTheSetFireNothing)
{
    CEvent e;
    e.codeIndex = 9;
    e.owner = 0;
    obj->events[MakeEventKey(EVENT_OTHER, 65)] = e;
    obj->events[MakeEventKey(EVENT_OTHER, 62)] = e;
    ObjectLists_Init();
    Add(50, 50, 100001);
    FireAsyncEvent(65);
    EXPECT_TRUE(g_runs.empty());
    FireAsyncEvent(62);
    EXPECT_EQ(g_runs.size(), 1u);
}


// The sequences' async System methods run before the instances are chosen: an instance one of
// them creates gets the event in the same dispatch.
CRoom* g_sequenceRoom = nullptr;
void CreateFromSequenceMethod(CRoom* room, int, int)
{
    CInstance* made = new CInstance(10, 10, 100002, 0);
    room->AddInstance(made);
    g_sequenceRoom = room;
}

TEST_F(LoopTest, AnInstanceASequenceMethodCreatesGetsTheAsyncSystemEvent)
{
    CEvent e;
    e.codeIndex = 9;
    e.owner = 0;
    obj->events[MakeEventKey(EVENT_OTHER, 75)] = e;
    ObjectLists_Init();
    Add(50, 50, 100001);
    void (*saved)(CRoom*, int, int) = g_pfnSequenceRoomEvent;
    g_pfnSequenceRoomEvent = CreateFromSequenceMethod;
    FireAsyncEvent(75);
    g_pfnSequenceRoomEvent = saved;
    EXPECT_EQ(g_sequenceRoom, g_RunRoom);
    std::vector<int> ids;
    for (const EventRun& r : g_runs) ids.push_back(r.id);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<int>{100001, 100002}));
}
}  // namespace

namespace {

TEST_F(LoopTest, OtherEventsTestTheBoxWhereTheMotionStageLeftTheInstance)
{
    // A 10 x 10 box with its origin at the top left: the instance at x 88 moving 4 a step has
    // its box reach past the room's right edge (100) in the second step's motion stage, and
    // leave it wholly in the fourth. The events fire in those steps, not a step late.
    CollisionSpriteInfo box;
    box.right = 9;
    box.bottom = 9;
    Collision_SetSprite(0, box);
    CInstance* i = Add(88, 50, 100001);
    i->sprite_index = 0;
    i->m_flags |= INSTANCE_BBOX_DIRTY;
    i->hspeed = 4;
    std::vector<std::vector<int>> perStep;
    for (int step = 0; step < 4; ++step) {
        g_runs.clear();
        Run_Frame();
        std::vector<int> other;
        for (const EventRun& r : g_runs)
            if (r.code == 5 || r.code == 6) other.push_back(r.code);
        perStep.push_back(other);
    }
    Collision_ClearSprites();
    // x 92 (box 92-101): crosses; x 96: crosses; x 100 (box 100-109): crosses; x 104: outside.
    const std::vector<std::vector<int>> expected = {{6}, {6}, {6}, {5, 6}};
    EXPECT_EQ(perStep, expected);
}

TEST_F(LoopTest, ACamerasViewRectangleIsItsInverseViewProjectionOfTheClipCorners)
{
    // The clip-space corners go through the matrix as points with w = 1 and the result's w is
    // not divided through: a matrix whose w column gives 2 still yields the rectangle 0..200.
    CEvent e;
    e.codeIndex = 40;
    e.owner = 0;
    obj->events[MakeEventKey(EVENT_OTHER, 40)] = e;
    ObjectLists_Init();
    g_RunRoom->width = g_RunRoom->height = 1000;
    g_RunRoom->viewsEnabled = true;
    CCamera* camera = g_CameraManager.CreateCamera();
    float m[16] = {};
    m[0] = 100;
    m[5] = -100;
    m[12] = 100;
    m[13] = 100;
    m[15] = 2;
    std::memcpy(camera->m_invViewProj, m, sizeof m);
    camera->m_dirty = false;
    RoomView& v = g_RunRoom->views[0];
    v.visible = true;
    v.cameraId = camera->m_id;
    Add(150, 150, 100001);  // inside 0..200, outside 0..100
    Add(250, 50, 100002);   // outside either
    const bool major = g_bMajorVersion2;
    g_bMajorVersion2 = true;
    HandleViewEvents();
    g_bMajorVersion2 = major;
    v.cameraId = -1;
    g_CameraManager.DestroyCamera(camera->m_id);
    std::vector<int> ids;
    for (const EventRun& r : g_runs) ids.push_back(r.id);
    EXPECT_EQ(ids, (std::vector<int>{100002}));
}

TEST_F(LoopTest, ViewEventsOfARotatedView)
{
    for (int n : {40, 50}) {
        CEvent e;
        e.codeIndex = n;
        e.owner = 0;
        obj->events[MakeEventKey(EVENT_OTHER, n)] = e;
        ObjectLists_Init();
    }
    g_RunRoom->width = g_RunRoom->height = 1000;
    g_RunRoom->viewsEnabled = true;
    RoomView& v = g_RunRoom->views[0];
    v.visible = true;
    v.viewX = 0;
    v.viewY = 0;
    v.viewW = 100;
    v.viewH = 100;
    auto shaped = [&](int id, float l, float t, float r, float b) {
        CInstance* i = Add((l + r) / 2, (t + b) / 2, id);
        i->sprite_index = 0;
        i->bbox_left = l;
        i->bbox_top = t;
        i->bbox_right = r;
        i->bbox_bottom = b;
        i->m_flags &= ~INSTANCE_BBOX_DIRTY;  // the box is the one given here
        return i;
    };
    Add(50, 50, 100001);                      // shapeless, in the middle
    Add(-10, -10, 100002);                    // shapeless, in the bounding box but past a rotated edge
    shaped(100003, 45, 45, 55, 55);           // wholly inside
    shaped(100004, 40, 40, 160, 160);         // crosses an edge
    auto fired = [&](int id, int code) {
        int n = 0;
        for (const EventRun& r : g_runs) n += r.id == id && r.code == code;
        return n;
    };
    for (float angle : {30.0f, -30.0f}) {
        SCOPED_TRACE(angle);
        g_runs.clear();
        v.angle = angle;
        HandleViewEvents();
        EXPECT_EQ(fired(100001, 40), 0);
        EXPECT_EQ(fired(100002, 40), 1);
        EXPECT_EQ(fired(100003, 40) + fired(100003, 50), 0);
        EXPECT_EQ(fired(100004, 50), 1);
        EXPECT_EQ(fired(100004, 40), 0);
    }
    // Unrotated: the shapeless point at (-10, -10) is outside, the inner box fires nothing.
    g_runs.clear();
    v.angle = 0;
    HandleViewEvents();
    EXPECT_EQ(fired(100002, 40), 1);
    EXPECT_EQ(fired(100003, 50), 0);
    EXPECT_EQ(fired(100004, 50), 1);
    // An angle of 0.0001 still takes the unrotated test: the view at x 0.6 has the rounded left
    // edge 1, so a point at x 0.8 is outside (the rotated test's truncated edge 0 keeps it in).
    v.viewX = 0.6f;
    CInstance* nearEdge = Add(0.8f, 50, 100005);
    for (float angle : {0.0001f, -0.0001f}) {
        SCOPED_TRACE(angle);
        g_runs.clear();
        v.angle = angle;
        HandleViewEvents();
        EXPECT_EQ(fired(100005, 40), 1);
    }
    (void)nearEdge;
}

}  // namespace
