// The hooks and start-up steps the runner installs between subsystems: the options chunk's
// switches reach the array, file and collision layers, async events fire in their own update
// stage with async_load naming their map, values held only by instances survive a collection,
// debug_event reports the live data structures, and shutdown frees buffers and structures.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Code/Array.h"
#include "Files/Code/GC.h"
#include "Files/Function/Function_Debug.h"
#include "Files/Motion/MotionGrid.h"
#include "Files/IO/LoadSave.h"
#include "Files/Networking/AsyncEvent.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Lists.h"
#include "Files/Object/Object_Collision.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Option/Options.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/GameData.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/CommandLine.h"
#include "Files/Runner/Runner_Wiring.h"
#include "Files/Run/Run_Event.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/TimeLine/TimeLine.h"
#include "Files/Variable/Variable_BuiltIn_InstanceState.h"
#include "Files/Variable/Variable_Global.h"
#include "Files/Variable/ZKObjectBase.h"
#include "tests/startup/StartupFixtures.h"

namespace {

// Each case builds a small data image with its own option flags, loads it, calls
// Runner_ApplyLoadedOptions and reads back the three switches. The load alone is not what is under
// test: the switches are set by hand after the old data is freed and before the new data is
// loaded, so a step that wrote nothing would show.
TEST(LoadedOptions, OptionBitsReachTheArrayAndFileLayers)
{
    // One run: the flags written into the options chunk, then the value each of the three switches
    // must have afterwards.
    struct Case {
        const char* name;
        uint32_t flags;
        bool copyOnWrite;
        bool sandboxOff;
        bool legacyCollision;
    };
    // These two bits are set in every case, so the cases differ in bits 27 to 29 alone.
    const uint32_t base = (1u << 4) | (1u << 9);
    const Case cases[] = {
        {"none", base, false, false, false},
        {"copy_on_write_bit_29", base | (1u << 29), true, false, false},
        {"sandbox_off_bit_28", base | (1u << 28), false, true, false},
        {"legacy_collision_bit_27", base | (1u << 27), false, false, true},
        {"all", base | (1u << 27) | (1u << 28) | (1u << 29), true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        datafile::DataFileWriter w;
        startup_test::AddBaseGame(w);
        datafile::OptionsSpec o;
        o.flags = c.flags;
        w.Options(o);
        std::vector<uint8_t> image = w.Build();
        GameData_Free();
        GameData_ClearError();
        // Each switch starts at the opposite of what the case expects. For "none", copy on write
        // starts true and must come out false, which shows that a clear bit is written through as
        // well as a set one.
        g_ArrayCopyOnWrite = !c.copyOnWrite;
        LoadSave_SetSandboxOff(!c.sandboxOff);
        Collision_SetLegacy(!c.legacyCollision);
        // The && keeps the chunks from being processed when the preload has failed; the message
        // then comes from GameData_Error, cleared above so that it belongs to this load.
        ASSERT_TRUE(GameData_PreLoad(image.data(), image.size()) && GameData_ProcessChunks(image.data(), image.size()))
            << GameData_Error();
        Runner_ApplyLoadedOptions();
        EXPECT_EQ(g_ArrayCopyOnWrite, c.copyOnWrite);
        EXPECT_EQ(LoadSave_IsSandboxOff(), c.sandboxOff);
        EXPECT_EQ(Collision_GetLegacy(), c.legacyCollision);
        Room_FreeAll();
        Object_Free();
        GameData_Free();
    }
    // The switches are global to the process, so they are put back to fixed values for the tests
    // that run after this one.
    g_ArrayCopyOnWrite = true;
    LoadSave_SetSandboxOff(false);
    Collision_SetLegacy(false);
}

// ---- frames with one room -------------------------------------------------------------------

std::vector<std::string> g_stages;
// Filled by RecordFire. The stage is the last one traced before the event fired, which is how a
// test learns where in the frame it happened.
std::vector<std::pair<std::string, int>> g_fired;  // (stage during which it fired, event number)

void RecordStage(const char* stage) { g_stages.emplace_back(stage); }
// back() on an empty vector is undefined, so an event fired before any stage was traced is
// recorded with an empty stage name.
void RecordFire(int32_t eventNumber) { g_fired.emplace_back(g_stages.empty() ? "" : g_stages.back(), eventNumber); }

// Gives each test a 100 by 100 room, object 0 and a trace of the update stages, so that Run_Frame
// can be called without loading a game. Everything it touches is global, so TearDown undoes it for
// the next test.
class RoomFrameTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Runner_InstallEarlyHooks();
        Object_Init();
        Room_Init();
        Object_Add(0, "obj");
        g_RunRoom = new CRoom();
        g_RunRoom->width = 100;
        g_RunRoom->height = 100;
        // Set here and again in TearDown, so that a room number left by one test does not carry
        // into the next.
        g_NewRoom = -1;
        g_stages.clear();
        g_fired.clear();
        g_pfnStageTrace = RecordStage;
        g_GCStepEnabled = false;
    }
    void TearDown() override
    {
        // Takes RecordFire out and drops events a test posted but never let fire, so that neither
        // reaches the next test.
        AsyncEvent_SetFireHandler(nullptr);
        AsyncEvent_DropAll();
        // The fixture made the room in SetUp and deletes it; the global is cleared so that it does
        // not point at freed memory.
        delete g_RunRoom;
        g_RunRoom = nullptr;
        g_pfnStageTrace = nullptr;
        g_NewRoom = -1;
        Object_Free();
        Room_FreeAll();
    }
    // Places an instance of object 0 at (10, 10), the start position the motion cases count from.
    // The caller picks an id not yet in use.
    CInstance* Add(int id)
    {
        CInstance* i = new CInstance(10, 10, id, 0);
        g_RunRoom->AddInstance(i);
        return i;
    }
};

// Two events are posted before one frame. They must fire in the order posted, 62 then 63, and both
// while "AsyncEvents" is the latest stage traced.
TEST_F(RoomFrameTest, PostedAsyncEventsFireInTheAsyncEventsStage)
{
    Add(100001);
    AsyncEvent_SetFireHandler(RecordFire);
    AsyncEvent_Post(DsMap_Create(8), 62);
    AsyncEvent_Post(DsMap_Create(8), 63);
    Run_Frame();
    ASSERT_EQ(g_fired.size(), 2u);
    for (const auto& [stage, number] : g_fired) EXPECT_EQ(stage, "AsyncEvents") << number;
    EXPECT_EQ(g_fired[0].second, 62);
    EXPECT_EQ(g_fired[1].second, 63);
    // Fired once: the next frame has nothing left.
    g_fired.clear();
    Run_Frame();
    EXPECT_TRUE(g_fired.empty());
}

TEST_F(RoomFrameTest, StructsHeldOnlyByInstancesSurviveACollection)
{
    CInstance* active = Add(100001);
    CInstance* inactive = new CInstance(0, 0, 100002, 0);
    // Pushed straight onto the inactive list instead of through Add, so a collection that looked
    // only at active instances would miss its struct.
    g_RunRoom->inactive.push_back(inactive);
    ZKObjectBase* held = ZKObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    ZKObjectBase* heldByInactive = ZKObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    active->AddObject("held", held);
    inactive->AddObject("held", heldByInactive);
    GC_Collect();
    EXPECT_TRUE(GC_IsMarked(held));
    EXPECT_TRUE(GC_IsMarked(heldByInactive));
    // Still usable: a second collection marks them again.
    GC_Collect();
    EXPECT_TRUE(GC_IsMarked(held));
}

// The motion stage applies friction and gravity to the speeds before it moves the instance.
TEST_F(RoomFrameTest, MotionStageAppliesFrictionAndGravityBeforeMoving)
{
    // The speeds and forces an instance is given, and where it must stand after one frame.
    struct Case {
        const char* name;
        float hspeed, friction, gravity, gravityDirection;
        float x, y;  // after one frame, from (10, 10)
    };
    // The changed speed already counts in the same frame. Friction: 3 - 1 = 2, so x goes from 10
    // to 12. Friction larger than the speed stops at 0 and does not turn 0.5 into -0.5. Gravity in
    // direction 270 adds 1.5 downwards, where y grows, giving 11.5; in direction 0 it adds to
    // hspeed, 1 + 2 = 3, giving 13.
    const Case cases[] = {
        {"plain", 2, 0, 0, 270, 12, 10},
        {"friction", 3, 1, 0, 270, 12, 10},
        {"friction_stops", 0.5f, 1, 0, 270, 10, 10},
        {"gravity_down", 0, 0, 1.5f, 270, 10, 11.5f},
        {"gravity_right_adds", 1, 0, 2, 0, 13, 10},
    };
    int id = 100001;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CInstance* i = Add(id++);
        Instance_SetHSpeed(i, c.hspeed);
        InstanceState& st = Instance_State(i);
        st.friction = c.friction;
        st.gravity = c.gravity;
        st.gravity_direction = c.gravityDirection;
        Run_Frame();
        EXPECT_NEAR(i->x, c.x, 1e-4);
        EXPECT_NEAR(i->y, c.y, 1e-4);
        // xprevious keeps the x from before the move, so it is 10 in every case, even where x ends
        // at 13.
        EXPECT_FLOAT_EQ(i->xprevious, 10);
        // The flag only marks the instance; the call below takes it out of the room, so the next
        // case starts with its own instance alone. The pointer i must not be used after that.
        i->m_flags |= INSTANCE_DESTROYED;
        g_RunRoom->RemoveDestroyedInstances();
    }
}

// The time-line stage: which moments an instance performs for its position, speed and previous
// position, and where its position goes afterwards (looping or not).
std::vector<std::pair<int32_t, int32_t>> g_moments;  // (moment index, event number = time)
// Set as the event executor, so no bytecode runs. Events of other types are ignored, which leaves
// only time-line moments in the list.
void RecordMoment(int32_t codeIndex, CInstance*, CInstance*, int type, int number)
{
    if (type == TIMELINE_EVENT_TYPE) g_moments.emplace_back(codeIndex, number);
}
// Moment k's event gets code index k (its event offset is 1000 + k in the test image).
bool LoadTestMoment(CEvent* event, const uint8_t*, size_t, size_t offset)
{
    // Offset 1002 gives code index 2, so the index recorded later says which moment ran. The data
    // itself is not read, which is why the offsets may lie beyond the image.
    event->codeIndex = static_cast<int32_t>(offset) - 1000;
    return true;
}

// Moving forward, a moment at the starting position runs and one at the end position does not:
// from 0 by 3 runs 0 and 2 and stops at 3. Backward is the mirror: from 5 by -5 runs 5 and 2, but
// not 0. At speed 0 the span goes from the previous position up to the current one, so 1 to 5 runs
// only 2. With looping, 5 + 1 passes the last moment and wraps to 0, and 0 - 1 wraps to 5.
TEST_F(RoomFrameTest, TimeLineStagePerformsTheMomentsPassed)
{
    struct Case {
        const char* name;
        float position, speed, previous;
        bool loop;
        std::vector<int32_t> times;  // moments performed, in order
        float after;                 // position afterwards
    };
    // Moments at times 0, 2 and 5.
    const Case cases[] = {
        {"forward_one", 0, 1, 0, false, {0}, 1},
        {"forward_span", 0, 3, 0, false, {0, 2}, 3},
        {"forward_between", 3, 1, 0, false, {}, 4},
        {"backward", 5, -3, 0, false, {5}, 2},
        {"backward_span", 5, -5, 0, false, {5, 2}, 0},
        {"stopped_runs_since_previous", 5, 0, 1, false, {2}, 5},
        {"past_the_end_without_loop", 5, 1, 0, false, {5}, 6},
        {"loop_forward_wraps_to_0", 5, 1, 0, true, {5}, 0},
        {"loop_backward_wraps_to_last", 0, -1, 0, true, {0}, 5},
    };
    const int32_t times[] = {0, 2, 5};
    // Eight bytes of header with the moment count at offset 4, then eight bytes per moment: its
    // time and its event offset. Moment 2 has its time at 24 and its offset at 28, which fills the
    // 32 bytes exactly.
    std::vector<uint8_t> image(8 + 8 * 3, 0);
    auto put = [&](size_t at, uint32_t v) { std::memcpy(image.data() + at, &v, 4); };
    put(4, 3);
    for (uint32_t k = 0; k < 3; ++k) {
        put(8 + 8 * k, static_cast<uint32_t>(times[k]));
        put(12 + 8 * k, 1000 + k);
    }
    TimeLine_Init();
    // Must be set before LoadFromData, which gets each moment's event through it.
    g_pfnTimeLineEventLoad = LoadTestMoment;
    const int index = TimeLine_Add("tl_test");
    ASSERT_TRUE(TimeLine_Get(index)->LoadFromData(image.data(), image.size(), 0));
    g_pfnEventExecute = RecordMoment;
    int id = 100001;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CInstance* i = Add(id++);
        i->m_flags |= INSTANCE_TIMELINE_RUNNING | (c.loop ? INSTANCE_TIMELINE_LOOP : 0);
        CInstancePathData* data = Instance_PathData(i, true);
        data->timeline_index = index;
        data->timeline_position = c.position;
        data->timeline_speed = c.speed;
        data->timeline_previous = c.previous;
        g_moments.clear();
        // Called directly instead of through Run_Frame, so no other stage can change the result.
        HandleTimeLines();
        std::vector<int32_t> performed;
        for (const auto& [moment, number] : g_moments) {
            // Ties the two recorded values together: code index 2 must come with event number
            // times[2], which is 5.
            EXPECT_EQ(number, times[moment]);
            performed.push_back(number);
        }
        EXPECT_EQ(performed, c.times);
        EXPECT_FLOAT_EQ(data->timeline_position, c.after);
        // The previous position becomes the one this step started from, not the one it ended at.
        EXPECT_FLOAT_EQ(data->timeline_previous, c.position);
        // A stopped time line performs nothing.
        i->m_flags &= ~INSTANCE_TIMELINE_RUNNING;
        g_moments.clear();
        HandleTimeLines();
        EXPECT_TRUE(g_moments.empty());
        i->m_flags |= INSTANCE_DESTROYED;
        g_RunRoom->RemoveDestroyedInstances();
    }
    g_pfnEventExecute = nullptr;
    TimeLine_FreeAll();
    TimeLine_Init();
}

// async_load names the map of the async event while its event runs, and reads -1 around it.
std::vector<int32_t> g_asyncLoadSeen;
// Samples async_load each time an event would run its code, since the value is back to -1 once the
// frame is over.
void RecordAsyncLoad(int32_t, CInstance*, CInstance*, int, int) { g_asyncLoadSeen.push_back(g_GameGlobals.asyncLoad); }

TEST_F(RoomFrameTest, AsyncLoadNamesTheEventMapWhileTheEventRuns)
{
    CObject* object = Object_Find(0);
    ASSERT_NE(object, nullptr);
    CEvent event;
    // The index only has to be present: RecordAsyncLoad takes the place of running the code.
    event.codeIndex = 0;
    event.owner = 0;
    object->events[MakeEventKey(EVENT_OTHER, 62)] = event;
    ObjectLists_Init();
    Add(100001);
    Add(100002);
    g_asyncLoadSeen.clear();
    g_pfnEventExecute = RecordAsyncLoad;
    const int32_t map = DsMap_Create(8);
    // -1 is also what async_load reads outside an event, so a failed create has to end the test
    // here or the later comparison would prove nothing.
    ASSERT_GE(map, 0);
    AsyncEvent_Post(map, 62);
    // Posting only queues the event; async_load changes when the event is dispatched in the frame.
    EXPECT_EQ(g_GameGlobals.asyncLoad, -1);
    Run_Frame();
    // Taken out before the ASSERT below, which returns from the test on failure and would leave
    // the hook set.
    g_pfnEventExecute = nullptr;
    // One posted event runs once for each of the two instances, and both runs must see the same
    // map.
    ASSERT_EQ(g_asyncLoadSeen.size(), 2u);
    for (int32_t seen : g_asyncLoadSeen) EXPECT_EQ(seen, map);
    EXPECT_EQ(g_GameGlobals.asyncLoad, -1);
    // The map belongs to the event and is gone after it.
    EXPECT_FALSE(DsExists(map, eDS_Map));
}

// ---- resources at the end of a game -----------------------------------------------------------

class GameResourcesTest : public ::testing::Test {
protected:
    // The tests compare exact totals such as one map and no queues, and the tables are shared by
    // the whole process, so whatever earlier tests left is freed first.
    void SetUp() override
    {
        Runner_InstallEarlyHooks();
        Runner_FreeGameResources();
        Runner_FreeDataStructures();
    }
    void TearDown() override
    {
        Runner_FreeGameResources();
        Runner_FreeDataStructures();
    }
    // A missing name gives -99 and not -1, because -1 is a real answer here (the highest index of
    // a kind with nothing in it).
    static double Count(ZKObjectBase* counts, const char* name)
    {
        RValue* cell = ZKObjectBase_FindVarByName(counts, name);
        return cell ? RValue_GetReal(cell) : -99;
    }
};

TEST_F(GameResourcesTest, DebugEventReportsTheLiveStructuresAndBuffers)
{
    ASSERT_GE(DsMap_Create(8), 0);
    const int list = DsList_Create();
    ASSERT_GE(list, 0);
    ASSERT_GE(DsList_Create(), 0);
    // The first of the two lists goes and the second stays, so count and highest index differ: one
    // list is live, and it sits at list + 1.
    DsList_DestroyIndex(list);
    const int buffer = Buffer_Create(16, 1, 1);
    ASSERT_GE(buffer, 0);
    const int grid = MPGrid_Create(0, 0, 4, 4, 8, 8);
    ASSERT_GE(grid, 0);

    RValue args[2];
    RValue_SetString(&args[0], "ResourceCounts");
    RValue_FromReal(&args[1], 1);  // quiet
    RValue result;
    // The result gets a defined value before the built-in writes to it.
    RValue_SetUndefined(&result);
    F_DebugEvent(result, nullptr, nullptr, 2, args);
    ZKObjectBase* counts = RValue_GetObject(&result);
    ASSERT_NE(counts, nullptr);
    EXPECT_EQ(Count(counts, "mapCount"), 1);
    EXPECT_EQ(Count(counts, "listCount"), 1);
    EXPECT_EQ(Count(counts, "listMaxIndex"), list + 1);
    EXPECT_EQ(Count(counts, "bufferCount"), 1);
    // The highest index is that of the last slot in use, not a count, so it equals the handle of
    // the single buffer.
    EXPECT_EQ(Count(counts, "bufferMaxIndex"), buffer);
    EXPECT_EQ(Count(counts, "mpGridCount"), 1);
    EXPECT_EQ(Count(counts, "mpGridMaxIndex"), grid);
    EXPECT_EQ(Count(counts, "queueCount"), 0);
    EXPECT_EQ(Count(counts, "queueMaxIndex"), -1);
    // counts points into the object held by result, so this comes after the last read of it.
    RValue_Free(&result);
    RValue_Free(&args[0]);
    MPGrid_FreeAll();
}

// Fills several tables, runs the two shutdown steps, then checks that each count is 0 and that the
// old map handle no longer names a map.
TEST_F(GameResourcesTest, ShutdownFreesEveryBufferAndStructure)
{
    ASSERT_GE(Buffer_Create(64, 1, 1), 0);
    ASSERT_GE(Buffer_Create(8, 0, 1), 0);
    const int outer = DsMap_Create(8);
    ASSERT_GE(outer, 0);
    ASSERT_GE(DsList_Create(), 0);
    ASSERT_GE(DsGrid_Create(4, 4), 0);
    Runner_FreeGameResources();
    Runner_FreeDataStructures();
    EXPECT_EQ(Buffer_CountUsed(nullptr, nullptr), 0);
    EXPECT_EQ(DsMap_GetResourceCounts(nullptr, nullptr), 0);
    EXPECT_EQ(DsList_GetResourceCounts(nullptr, nullptr), 0);
    EXPECT_EQ(DsGrid_GetResourceCounts(nullptr, nullptr), 0);
    EXPECT_FALSE(DsExists(outer, eDS_Map));
    // The tables work again afterwards (a following pass of the restart loop).
    EXPECT_GE(Buffer_Create(8, 1, 1), 0);
    EXPECT_GE(DsMap_Create(8), 0);
}

// Shutdown finishes the buffer loads the dispatch never reached: each request is taken off the
// list and deleted, and its buffer's in-use count is lowered while the buffer still exists.
TEST_F(GameResourcesTest, PendingBufferLoadsAreAbandonedBeforeTheBuffersGo)
{
    const int buffer = Buffer_Create(8, 1, 1);
    ASSERT_GE(buffer, 0);
    // Taken first so that the rise by one below can be checked whatever was already queued.
    const int pendingBefore = AsyncEvent_PendingCount();
    // No frame runs in this test, so the request stays queued. Queuing it marks the buffer as in
    // use and adds one live request and one pending event.
    ASSERT_NE(Buffer_QueueAsyncFileJob(buffer, "never_read.bin", 0, -1, nullptr, nullptr, nullptr, false, nullptr), -1);
    EXPECT_EQ(Buffer_Get(buffer)->m_InUse, 1);
    EXPECT_EQ(Buffer_AsyncLiveRequests(), 1);
    EXPECT_EQ(AsyncEvent_PendingCount(), pendingBefore + 1);
    Buffer_AsyncFinishPending();
    EXPECT_EQ(Buffer_AsyncLiveRequests(), 0);
    EXPECT_EQ(AsyncEvent_PendingCount(), 0);
    // This reads the buffer itself, so it has to come before Runner_FreeGameResources; the same
    // order lets the abandoned request lower the count on a buffer that still exists.
    EXPECT_EQ(Buffer_Get(buffer)->m_InUse, 0);
    // A second call (nothing left) is harmless.
    Buffer_AsyncFinishPending();
    Runner_FreeGameResources();
    EXPECT_EQ(Buffer_CountUsed(nullptr, nullptr), 0);
}

}  // namespace
