// Game start, room changes and game end (least form).
#include "Files/Run/Run_Room.h"

#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Event.h"
#include "Files/Run/Run_Input.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner_Log.h"
#include "Files/Variable/ZKObjectBase.h"

namespace {
bool g_gameStarted = false;

int FirstRoom()
{
    for (int32_t r : Room_Order())
        if (Room_Data(r)) return r;
    for (int r = 0; r < Room_Count(); ++r)
        if (Room_Data(r)) return r;
    return -1;
}

void LeaveRoom()
{
    if (!g_RunRoom) return;
    Perform_Event_All(EVENT_OTHER, 5);  // Room End
    VirtualKey_ClearAll();
    delete g_RunRoom;
    g_RunRoom = nullptr;
    g_RoomIndex = -1;
}

void EnterRoom(int index, bool gameStart)
{
    CRoom* source = Room_Data(index);
    if (!source) return;
    IO_Clear();
    g_RunRoom = new CRoom();
    g_RoomIndex = index;
    g_RunRoom->CopyFrom(*source);
    // Creation events in creation order.
    for (int32_t id : g_RunRoom->createdIds) {
        for (CInstance* inst : g_RunRoom->active) {
            if (inst->id != id || inst->IsGone()) continue;
            Perform_Event(inst, inst, EVENT_PRECREATE, 0);
            Perform_Event(inst, inst, EVENT_CREATE, 0);
            inst->m_flags |= INSTANCE_CREATED;
            break;
        }
    }
    if (gameStart) Perform_Event_All(EVENT_OTHER, 2);  // Game Start
    Perform_Event_All(EVENT_OTHER, 4);                 // Room Start
}
}  // namespace

void Run_ResetGameState()
{
    g_NewRoom = -1;
    g_DrawnFrames = 0;
}

void Run_Start()
{
    g_bRunning = true;
    g_GameRunning = true;
    g_gameStarted = true;
    g_NewRoom = -1;
    int first = FirstRoom();
    if (first < 0) {
        Log_Debug("The game has no room to start in\n");
        return;
    }
    EnterRoom(first, true);
}

bool Run_HandleRoomChange()
{
    const int32_t code = g_NewRoom;
    if (code == -1) return false;
    g_NewRoom = -1;
    if (code == -100 || code == -400) {
        g_bRunning = false;
        return true;
    }
    if (code == -200) {
        LeaveRoom();
        int first = FirstRoom();
        if (first >= 0) EnterRoom(first, true);
        return false;
    }
    if (code >= 0 && Room_Data(code)) {
        LeaveRoom();
        EnterRoom(code, false);
    }
    return false;
}

void Run_GameEnd()
{
    if (!g_gameStarted) return;
    g_gameStarted = false;
    if (g_RunRoom) {
        // Game End events run with no room change pending.
        int32_t pending = g_NewRoom;
        g_NewRoom = -1;
        Perform_Event_All(EVENT_OTHER, 3);
        g_NewRoom = pending;
    }
    delete g_RunRoom;
    g_RunRoom = nullptr;
    g_RoomIndex = -1;
    g_GameRunning = false;
}

void Command_RoomGoto(int32_t room) { g_NewRoom = room; }
void Command_GameEnd() { g_NewRoom = -100; }
void Command_GameRestart() { g_NewRoom = -200; }
