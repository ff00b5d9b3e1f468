// The frame of a rollback session: the hook that replaces the engine's own frame stages while a
// session exists (poll, local input, one numbered frame advance, drawing under the managed lock,
// the game's own random stream kept apart), the player objects and the reset at the end.
#include "Files/Code/Code_Error.h"
#include "Files/Function/Function_Random.h"
#include "Files/Layer/Layer_Room.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Event.h"
#include "Files/Run/Run_Main.h"
#include "Files/Run/Run_Room.h"
#include "Files/Variable/ZKObjectBase.h"
#include "Platform/Console.h"
#include "Platform/Timing.h"
#include "multiplayer/Rollback_Session.h"
#include "multiplayer/Rollback_Stream.h"

namespace {

// Raises the managed-object lock for a scope.
struct ManagedLock {
    explicit ManagedLock(const char* reason) { Room_RaiseManagedLock(reason); }
    // Lowering in the destructor keeps the lock count balanced however the scope is left.
    ~ManagedLock() { Room_LowerManagedLock(); }
};

// The game's random stream made active (and the engine's kept) for a scope.
struct GameRandom {
    RandomState local;
    bool active = false;
    void Enter()
    {
        // The engine's state must be saved before the game's is loaded, or it would be lost. The
        // seed is then read-only while the game's stream is active.
        Random_SaveState(&local);
        Random_RestoreState(&g_Rollback.gameRandom);
        Random_SetSeedReadOnly(true);
        active = true;
    }
    void Leave()
    {
        // Makes a second call harmless. Without this test, the destructor after an explicit Leave
        // would save the engine's stream over the game's.
        if (!active) return;
        Random_SetSeedReadOnly(false);
        Random_SaveState(&g_Rollback.gameRandom);
        Random_RestoreState(&local);
        active = false;
    }
    ~GameRandom() { Leave(); }
};

// Sends the start event to all instances, both at the first start and after a room change, where
// firstStart is false. The event id and parameter are stored before the event is performed,
// because handlers read them through the built-in variables.
void StartEvent(bool firstStart, bool lateJoin)
{
    RValue param;
    Rollback_NewEventStruct(&param);
    ZKObjectBase* s = param.pObj;
    s->AddReal("num_players", g_Rollback.numPlayers);
    s->AddReal("player_id", g_Rollback.localPlayerId);
    s->AddBool("first_start", firstStart);
    s->AddBool("late_join", lateJoin);
    g_Rollback.eventId = 0;
    Rollback_SetEventParam(&param);
    RValue_Free(&param);
    Perform_Event_All(EVENT_OTHER, 77);
}

}  // namespace

// Only marks the end. The session is destroyed at the start of the next Rollback_FrameHook call,
// when no frame step is using it.
void Rollback_EndGame()
{
    g_Rollback.resetRequested = true;
    g_Rollback.gameRunning = false;
}

// Drops the session, clears its record, removes the frame hook and makes the seed writable again.
// Rollback_FrameHook is where it is called.
void Rollback_ResetSession()
{
    DebugConsole_Printf("Resetting the game state\n");
    g_RollbackSession.reset();
    Rollback_ResetSessionRecord();
    // Zero means that no wait is pending.
    g_RollbackTimeSyncDeadline = 0;
    Run_SetFrameHook(nullptr);
    Run_SetRollbackActive(0);
    Rollback_ClearInputs();
    Random_SetSeedReadOnly(false);
}

void Rollback_FrameHook(void* context)
{
    // Handled before GameRandom is entered; otherwise its destructor would write the old game
    // stream into the record that was just reset.
    if (g_Rollback.resetRequested) {
        Rollback_ResetSession();
        return;
    }
    if (!g_RollbackSession) return;
    {
        // This block limits the game's random stream to polling and stepping. It closes before
        // drawing, so random numbers used there do not shift the game's sequence.
        GameRandom random;
        random.Enter();
        Run_FrameTimingStart();
        g_RollbackSession->Poll();
        if (g_RollbackTimeSyncDeadline) {
            // While the wait lasts, the frame only polls and collects garbage; input, step and
            // drawing are skipped. With a deadline of 5016000 and a clock of 5000000, frames are
            // held for another 16000 microseconds.
            if (Timing_Microseconds() < g_RollbackTimeSyncDeadline) {
                Run_CollectGarbage();
                return;
            }
            g_RollbackTimeSyncDeadline = 0;
        }
        context = Run_GetFrameContext();
        Run_ProcessIO();
        if (!g_Rollback.gameRunning) {
            // Before the start, frames run without synchronized input and are not counted, and the
            // lock guards managed objects.
            ManagedLock lock("Managed object can't be changed before the game has started");
            Run_StepFrame(context);
        } else {
            bool advance = true;
            if (!g_Rollback.startEventFired) {
                // Set before the event is sent, so it fires once per session.
                g_Rollback.startEventFired = true;
                StartEvent(true, g_Rollback.lateJoin);
                // If a start handler asks for another room, this frame is not advanced and the
                // player objects stay pending until a later call.
                if (g_NewRoom != -1) advance = false;
            }
            if (advance) {
                if (g_Rollback.playerObjectsPending) {
                    g_Rollback.playerObjectsPending = false;
                    Rollback_CheckManagedReferences();
                    if (!g_Rollback.lateJoin) Rollback_CreateAllPlayerObjects();
                }
                // An id of -1 means there is no local player, so no input is collected.
                if (g_Rollback.localPlayerId == -1) {
                    Rollback_AdvanceGameFrame();
                } else {
                    const auto& local = Rollback_CollectLocalInput();
                    // The game advances only if the session accepts the input. If it refuses, the
                    // frame is not stepped but is still drawn.
                    if (g_RollbackSession->AddLocalInput(g_Rollback.localPlayerId, local.data(),
                                                         static_cast<int32_t>(local.size())) == 0)
                        Rollback_AdvanceGameFrame();
                }
            }
        }
    }
    if (!g_RollbackSession) return;
    {
        ManagedLock lock("Managed object can't be changed during the draw event");
        Run_DrawAndScroll();
    }
    // Drawing ran on the engine's stream, so the game's stream is entered again for the
    // collection.
    GameRandom random;
    random.Enter();
    Run_CollectGarbage();
}

// Runs one numbered frame: synchronized inputs, step, room change, then the report to the session.
// True means that the whole sequence was done.
bool Rollback_AdvanceGameFrame()
{
    if (!g_RollbackSession) return false;
    void* context = Run_GetFrameContext();
    int32_t disconnect = 0;
    auto& synced = Rollback_SyncBlock();
    // The inputs must be synchronized before Rollback_UpdatePlayerInputs and the step; on failure
    // nothing has been run.
    if (g_RollbackSession->SyncInput(synced.data(), static_cast<int32_t>(synced.size()), &disconnect) != 0) return false;
    Rollback_UpdatePlayerInputs();
    Run_StepFrame(context);
    // Game code may have left the session during the step, in which case the frame is not counted.
    if (g_Rollback.resetRequested) return false;
    if (g_NewRoom != -1) {
        // A room change goes ahead only if the session can synchronize on this frame. If that
        // fails at frame 120, the request is dropped and the counter stays at 120, so the frame is
        // run again.
        if (g_RollbackSession->SyncOnFrame(1) != 0) {
            DebugConsole_Printf("Failed sync_on_frame: %ld, skip changing rooms to %d and rerun the frame.\n",
                                static_cast<long>(g_Rollback.currentFrame), g_NewRoom);
            g_NewRoom = -1;
            return false;
        }
        DebugConsole_Printf("Success sync_on_frame: %ld, change room to %d.\n", static_cast<long>(g_Rollback.currentFrame),
                            g_NewRoom);
    }
    ++g_Rollback.currentFrame;
    Run_SetRollbackFrame(g_Rollback.currentFrame);
    Run_SetRollbackFrameLimit(g_RollbackSession->GetConfirmedFrame());
    if (g_NewRoom != -1) {
        // Otherwise the new room needs its own player objects before the start event is sent to
        // it.
        if (Run_HandleRoomChange()) return false;
        Rollback_CheckManagedReferences();
        Rollback_CreateAllPlayerObjects();
        StartEvent(false, false);
    }
    // Comes last, so that the new room's objects and start event belong to the frame being closed.
    g_RollbackSession->AdvanceFrame();
    return true;
}

void Rollback_CreateAllPlayerObjects()
{
    DebugConsole_Printf("Creating %d player objects in room.\n", static_cast<int>(g_Rollback.playerInstances.size()));
    const std::string name = g_Rollback.playerLayerName.empty() ? "Instances" : g_Rollback.playerLayerName;
    CLayer* layer = g_RunRoom ? Room_GetLayerByName(g_RunRoom, name.c_str()) : nullptr;
    if (!layer) {
        Runtime_Error("Could not get the layer to create players. You should pass layer name to the "
                      "rollback_define_player function or create Instances layer.");
        return;
    }
    std::vector<int32_t> players;
    // The ids are copied first because Rollback_CreatePlayerObjects writes to this map and runs
    // game events during the loop.
    for (const auto& [player, instance] : g_Rollback.playerInstances) players.push_back(player);
    for (int32_t player : players) Rollback_CreatePlayerObjects(layer, player);
}

void Rollback_CreatePlayerObjects(CLayer* layer, int32_t player)
{
    DebugConsole_Printf("Creating player object for player %d.\n", player);
    const int32_t object = g_Rollback.playerObject;
    // No player object was defined, so the game is expected to create its own.
    if (object == -1) {
        DebugConsole_Printf(
            "If player objects are created manually, make sure they are managed or multiplayer may not work correctly.\n");
        return;
    }
    if (!Object_Find(object)) {
        DebugConsole_Printf("Could not find the provided player object: %d.\n", object);
        return;
    }
    CInstance* inst = Room_CreateInstanceOnLayer(0.0f, 0.0f, layer, object);
    if (!inst) return;
    if (!(inst->m_flags & INSTANCE_MANAGED)) Runtime_Error("Player objects must be managed when running multiplayer games.");
    // Recorded before the creation events run.
    g_Rollback.playerInstances[player] = inst->id;
    RValue info;
    Rollback_GetPlayerInfo(player, &info);  // the same names and fallbacks as rollback_get_info
    if (ZKObjectBase* s = RValue_GetObject(&info)) {
        for (const char* name : {"player_name", "player_avatar_url", "player_avatar_sprite", "player_type", "player_user_id"})
            if (RValue* cell = ZKObjectBase_FindVarByName(s, name)) inst->AddRValue(name, cell);
    }
    RValue_Free(&info);
    // The player variables are set before the pre-create and create events, so code in those
    // events can already read them.
    inst->AddReal("player_id", player);
    inst->AddBool("player_local", player == g_Rollback.localPlayerId);
    RValue prefs;
    // Undefined stays when the player has no stored preferences, so player_prefs exists on the
    // instance either way.
    RValue_SetUndefined(&prefs);
    prefs.flags = 0;
    auto it = g_Rollback.playerPrefs.find(player);
    if (it != g_Rollback.playerPrefs.end() && it->second.present) Rollback_DecodePrefs(it->second, &prefs);
    inst->AddRValue("player_prefs", &prefs);
    RValue_Free(&prefs);
    Perform_Event(inst, inst, EVENT_PRECREATE, 0);
    Perform_Event(inst, inst, EVENT_CREATE, 0);
    inst->m_flags |= INSTANCE_CREATED;
}

// Called just before player objects are due to be created, at the game's start and after a room
// change.
void Rollback_CheckManagedReferences() { Rollback_CheckReferences(Rollback_SavedInstances()); }
