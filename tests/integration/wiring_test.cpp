// The hooks and start-up steps the runner installs between subsystems: the options chunk's
// switches reach the array, file and collision layers, async events fire in their own update
// stage with async_load naming their map, values held only by instances survive a collection,
// debug_event reports the live data structures, and shutdown frees buffers and structures.
#include <gtest/gtest.h>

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
#include "Files/Object/Object_Collision.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Option/Options.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/GameData.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/CommandLine.h"
#include "Files/Runner/Runner_Wiring.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Variable/Variable_BuiltIn_InstanceState.h"
#include "Files/Variable/Variable_Global.h"
#include "Files/Variable/ZKObjectBase.h"
#include "tests/startup/StartupFixtures.h"

namespace {

TEST(LoadedOptions, OptionBitsReachTheArrayAndFileLayers)
{
    struct Case {
        const char* name;
        uint32_t flags;
        bool copyOnWrite;
        bool sandboxOff;
        bool legacyCollision;
    };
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
        g_ArrayCopyOnWrite = !c.copyOnWrite;
        LoadSave_SetSandboxOff(!c.sandboxOff);
        Collision_SetLegacy(!c.legacyCollision);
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
    g_ArrayCopyOnWrite = true;
    LoadSave_SetSandboxOff(false);
    Collision_SetLegacy(false);
}

// ---- frames with one room -------------------------------------------------------------------

std::vector<std::string> g_stages;
std::vector<std::pair<std::string, int>> g_fired;  // (stage during which it fired, event number)

void RecordStage(const char* stage) { g_stages.emplace_back(stage); }
void RecordFire(int32_t eventNumber) { g_fired.emplace_back(g_stages.empty() ? "" : g_stages.back(), eventNumber); }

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
        g_NewRoom = -1;
        g_stages.clear();
        g_fired.clear();
        g_pfnStageTrace = RecordStage;
        g_GCStepEnabled = false;
    }
    void TearDown() override
    {
        AsyncEvent_SetFireHandler(nullptr);
        AsyncEvent_DropAll();
        delete g_RunRoom;
        g_RunRoom = nullptr;
        g_pfnStageTrace = nullptr;
        g_NewRoom = -1;
        Object_Free();
        Room_FreeAll();
    }
    CInstance* Add(int id)
    {
        CInstance* i = new CInstance(10, 10, id, 0);
        g_RunRoom->AddInstance(i);
        return i;
    }
};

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
    struct Case {
        const char* name;
        float hspeed, friction, gravity, gravityDirection;
        float x, y;  // after one frame, from (10, 10)
    };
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
        EXPECT_FLOAT_EQ(i->xprevious, 10);
        i->m_flags |= INSTANCE_DESTROYED;
        g_RunRoom->RemoveDestroyedInstances();
    }
}

// async_load names the map of the async event while its event runs, and reads -1 around it.
std::vector<int32_t> g_asyncLoadSeen;
void RecordAsyncLoad(int32_t, CInstance*, CInstance*, int, int) { g_asyncLoadSeen.push_back(g_GameGlobals.asyncLoad); }

TEST_F(RoomFrameTest, AsyncLoadNamesTheEventMapWhileTheEventRuns)
{
    CObject* object = Object_Find(0);
    ASSERT_NE(object, nullptr);
    CEvent event;
    event.codeIndex = 0;
    event.owner = 0;
    object->events[MakeEventKey(EVENT_OTHER, 62)] = event;
    Add(100001);
    Add(100002);
    g_asyncLoadSeen.clear();
    g_pfnEventExecute = RecordAsyncLoad;
    const int32_t map = DsMap_Create(8);
    ASSERT_GE(map, 0);
    AsyncEvent_Post(map, 62);
    EXPECT_EQ(g_GameGlobals.asyncLoad, -1);
    Run_Frame();
    g_pfnEventExecute = nullptr;
    ASSERT_EQ(g_asyncLoadSeen.size(), 2u);
    for (int32_t seen : g_asyncLoadSeen) EXPECT_EQ(seen, map);
    EXPECT_EQ(g_GameGlobals.asyncLoad, -1);
    // The map belongs to the event and is gone after it.
    EXPECT_FALSE(DsExists(map, eDS_Map));
}

// ---- resources at the end of a game -----------------------------------------------------------

class GameResourcesTest : public ::testing::Test {
protected:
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
    DsList_DestroyIndex(list);
    const int buffer = Buffer_Create(16, 1, 1);
    ASSERT_GE(buffer, 0);
    const int grid = MPGrid_Create(0, 0, 4, 4, 8, 8);
    ASSERT_GE(grid, 0);

    RValue args[2];
    RValue_SetString(&args[0], "ResourceCounts");
    RValue_FromReal(&args[1], 1);  // quiet
    RValue result;
    RValue_SetUndefined(&result);
    F_DebugEvent(result, nullptr, nullptr, 2, args);
    ZKObjectBase* counts = RValue_GetObject(&result);
    ASSERT_NE(counts, nullptr);
    EXPECT_EQ(Count(counts, "mapCount"), 1);
    EXPECT_EQ(Count(counts, "listCount"), 1);
    EXPECT_EQ(Count(counts, "listMaxIndex"), list + 1);
    EXPECT_EQ(Count(counts, "bufferCount"), 1);
    EXPECT_EQ(Count(counts, "bufferMaxIndex"), buffer);
    EXPECT_EQ(Count(counts, "mpGridCount"), 1);
    EXPECT_EQ(Count(counts, "mpGridMaxIndex"), grid);
    EXPECT_EQ(Count(counts, "queueCount"), 0);
    EXPECT_EQ(Count(counts, "queueMaxIndex"), -1);
    RValue_Free(&result);
    RValue_Free(&args[0]);
    MPGrid_FreeAll();
}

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

}  // namespace
