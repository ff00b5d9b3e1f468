// The hooks and start-up steps the runner installs between subsystems: the options chunk's
// switches reach the array and file layers, async events fire in their own update stage, and
// values held only by instances survive a collection.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Files/Code/Array.h"
#include "Files/Code/GC.h"
#include "Files/IO/LoadSave.h"
#include "Files/Networking/AsyncEvent.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Option/Options.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/GameData.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/CommandLine.h"
#include "Files/Runner/Runner_Wiring.h"
#include "Files/Support/Support_Data_Structures.h"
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
    };
    const uint32_t base = (1u << 4) | (1u << 9);
    const Case cases[] = {
        {"neither", base, false, false},
        {"copy_on_write_bit_29", base | (1u << 29), true, false},
        {"sandbox_off_bit_28", base | (1u << 28), false, true},
        {"both", base | (1u << 28) | (1u << 29), true, true},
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
        ASSERT_TRUE(GameData_PreLoad(image.data(), image.size()) && GameData_ProcessChunks(image.data(), image.size()))
            << GameData_Error();
        Runner_ApplyLoadedOptions();
        EXPECT_EQ(g_ArrayCopyOnWrite, c.copyOnWrite);
        EXPECT_EQ(LoadSave_IsSandboxOff(), c.sandboxOff);
        Room_FreeAll();
        Object_Free();
        GameData_Free();
    }
    g_ArrayCopyOnWrite = true;
    LoadSave_SetSandboxOff(false);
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

}  // namespace
