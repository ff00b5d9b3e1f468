// A whole game in process: a writer-made data file with bytecode events, loaded through both
// passes, started in its first room and run for a few frames.
#include <gtest/gtest.h>

#include "Files/Code/VM_Assembler.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/GameData.h"
#include "Files/Run/Run_Main.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Room.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "tests/support/DataFileWriter.h"

namespace {

// Plays a small game from bytecode to shutdown in one process. The helper turns finished assembler
// output into a code entry for the data-file writer, carrying over the words and the variable and
// function references that the loader binds later. The test then loads the file in two passes,
// prepares and starts the game, runs two frames and ends it. These steps depend on each other and
// on the engine's global state, so their order matters.
datafile::CodeSpec FromAssembler(VMAssembler& a)
{
    std::string error;
    EXPECT_TRUE(a.Finish(error)) << error;
    datafile::CodeSpec code;
    code.name = a.Name();
    code.words = a.Words();
    for (const auto& r : a.VariableRefs()) code.varRefs.push_back({r.word, r.name, r.topBits});
    for (const auto& r : a.FunctionRefs()) code.funcRefs.push_back({r.word, r.name});
    return code;
}

TEST(BytecodeGame, CreateEventSetsTheSpeedAndTheFramesMoveTheInstance)
{
    BuiltinVar_Init();
    datafile::DataFileWriter w;
    datafile::HeaderSpec h;
    h.version = 15;
    h.major = 1;
    h.roomOrder = {1};  // the room order, not the room index, picks the first room
    w.Header(h);
    VMAssembler create("ksl_Object_objBall_Create_0");
    create.PushShort(4).Pop(-1, "hspeed", VMT_INT).Exit();
    VMAssembler step("ksl_Object_objBall_Step_0");
    step.PushShort(7).Pop(-1, "counter", VMT_INT).Exit();
    // Code entries are numbered in the order they are added: Create is 0 and Step is 1, the
    // indices the object's events use below.
    w.AddCode(FromAssembler(create));
    w.AddCode(FromAssembler(step));
    w.AddVariable({"zk_pad", -1, 2});
    datafile::ObjectSpec ball;
    ball.name = "objBall";
    ball.events = {{0, 0, 0}, {3, 0, 1}};
    w.Objects({ball});
    datafile::RoomSpec unused, first;
    unused.name = "rmUnused";
    first.name = "rmFirst";
    first.speed = 30;
    first.instances = {{.x = 10, .y = 20, .objectIndex = 0, .id = 100001}};
    w.Rooms({unused, first});
    std::vector<uint8_t> image = w.Build();

    GameData_Free();
    GameData_ClearError();
    ASSERT_TRUE(GameData_PreLoad(image.data(), image.size())) << GameData_Error();
    // LoadGameData takes no arguments and works on the image set here, so the vector must stay
    // alive and unmoved.
    GameData_SetImage(image.data(), image.size());
    ASSERT_TRUE(LoadGameData()) << GameData_Error();
    ASSERT_TRUE(PrepareGame());
    Run_Start();
    ASSERT_NE(g_RunRoom, nullptr);
    EXPECT_EQ(g_RoomIndex, 1);
    EXPECT_EQ(g_RunRoom->name, "rmFirst");
    ASSERT_EQ(g_RunRoom->active.size(), 1u);
    CInstance* inst = g_RunRoom->active[0];
    // No frame has run yet, so Run_Start itself must have run the Create event.
    EXPECT_FLOAT_EQ(inst->hspeed, 4);
    Run_Frame();
    Run_Frame();
    // Two frames at speed 4 move the instance from 10 to 14 and then to 18, which leaves 14 as the
    // previous position.
    EXPECT_FLOAT_EQ(inst->x, 18);
    EXPECT_FLOAT_EQ(inst->xprevious, 14);

    Command_GameEnd();
    // Command_GameEnd only leaves a request. Handling the room change acts on it and clears
    // g_bRunning.
    EXPECT_TRUE(Run_HandleRoomChange());
    EXPECT_FALSE(g_bRunning);
    Run_GameEnd();
    EXPECT_EQ(g_RunRoom, nullptr);
    Room_FreeAll();
    Object_Free();
    GameData_Free();
}

}  // namespace
