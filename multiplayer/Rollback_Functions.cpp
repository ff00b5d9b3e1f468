// The rollback built-ins and built-in variables: declarations before a session (inputs, player
// object, options, preferences), making a single-player or sync-test session, starting and
// leaving it, and reading inputs, player information and the session's numbers.
#include <algorithm>
#include <cstring>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/RefString.h"
#include "Files/Function/Function_Random.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Runner/CommandLine.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Files/Variable/ZKObjectBase.h"
#include "Platform/Console.h"
#include "multiplayer/Rollback_Register.h"
#include "multiplayer/Rollback_Session.h"

// Signature shared by the script handlers in this file, so that the table in Rollback_Register can
// take any of them by name.
#define ARGS RValue& result, CInstance* self, CInstance* other, int argc, RValue* args
// Marks the parameters as used, so a handler that needs just a few of them compiles without
// unused-parameter warnings. It does not stop the handler from reading them afterwards.
#define UNUSED_ARGS ((void)result, (void)self, (void)other, (void)argc, (void)args)

namespace {

// The default host of the online multiplayer service whose address rollback_api_server forms.
constexpr const char* kDefaultApiHost = "api.multiplayer.invalid";

// True (after the message) when the session exists and a declaration comes too late.
bool TooLate(const char* name)
{
    // BeginSession sets this flag, so creating and joining both close the declaration phase.
    // Callers return when the result is true, which leaves the stored setting as it was.
    if (!g_Rollback.sessionCreated) return false;
    Runtime_Error("%s must be called before rollback_create_game and rollback_join_game.", name);
    return true;
}

void Display(const char*) {}  // the on-screen event display shows nothing on this platform

// Looks through the command line for an entry that starts with the name and returns the text after
// its first '='. With the name "api_env", the entry "api_env=staging" gives "staging". An entry
// with a leading dash does not match, because the comparison starts at the first character.
std::string Parameter_GetNamedValue(const char* name)
{
    const size_t length = std::strlen(name);
    for (int i = 1; i < Parameter_Count(); ++i) {
        const char* p = Parameter_Get(i);
        if (!p || std::strncmp(p, name, length) != 0) continue;
        // A matching entry without '=' does not end the search; a later entry may still carry the
        // value.
        if (const char* eq = std::strchr(p, '=')) return eq + 1;
    }
    return "";
}

// Picks the host by precedence: the command line first, then the host stored in g_Rollback, then
// the built-in default. The command line is read again on each call, so it wins even before
// rollback_create_game has stored it.
std::string ApiHost()
{
    const std::string env = Parameter_GetNamedValue("api_env");
    if (!env.empty()) return env;
    if (!g_Rollback.apiHost.empty()) return g_Rollback.apiHost;
    return kDefaultApiHost;
}

// The player id of a call: the argument, else the calling instance's player_id.
bool PlayerArgument(CInstance* self, int argc, RValue* args, const char* missing, int32_t* player)
{
    *player = 0;
    // An explicit argument wins, and the calling instance is then not looked at.
    if (argc > 0) {
        *player = Arg_GetInt32(argc, args, 0);
        return true;
    }
    // Rollback_CreatePlayerObjects adds player_id to the instances it makes, which is why their
    // code can leave the argument out. No instance, no such variable and an unset variable all
    // lead to the same message.
    RValue* cell = self ? ZKObjectBase_FindVarByName(self, "player_id") : nullptr;
    if (!cell || RValue_Kind(cell) == VALUE_UNSET) {
        Runtime_Error("%s", missing);
        return true;
    }
    *player = Real_ToInt32(RValue_ToReal(cell));
    return true;
}

// Just records the wish. F_CreateGame hands the flag to the session when it makes it, so setting
// it later would not reach that session.
void F_UseManualStart(ARGS)
{
    UNUSED_ARGS;
    if (TooLate("rollback_use_manual_start")) return;
    g_Rollback.manualStart = true;
}

// Sets the permission for late joining. This is a separate field from lateJoin, which the frame
// hook reads to fill the start event and to decide on creating player objects.
void F_UseLateJoin(ARGS)
{
    UNUSED_ARGS;
    if (TooLate("rollback_use_late_join")) return;
    g_Rollback.lateJoinAllowed = true;
}

void F_Chat(ARGS)
{
    UNUSED_ARGS;
    // Only a multiplayer session has to wait for the game info; the other session types pass this
    // check at once.
    if (g_Rollback.sessionType == ROLLBACK_MULTIPLAYER && !g_Rollback.gameInfoReceived) {
        Runtime_Error("Could not call rollback_chat before fully connected to the game. Try waiting for the "
                      "rollback_game_info event.");
        return;
    }
    (void)Arg_GetString(argc, args, 0);
    if (argc > 1) (void)Arg_GetInt32(argc, args, 1);
}

// Turns preferences on, which the set and get functions below ask for. The optional argument
// becomes the default record that SetDefaultPrefsFor gives to the players added by F_CreateGame.
void F_UsePlayerPrefs(ARGS)
{
    UNUSED_ARGS;
    if (TooLate("rollback_use_player_prefs")) return;
    g_Rollback.usePlayerPrefs = true;
    if (argc > 0) Rollback_EncodePrefs(&args[0], &g_Rollback.defaultPrefs);
}

void F_SetPlayerPrefs(ARGS)
{
    UNUSED_ARGS;
    if (!g_Rollback.usePlayerPrefs)
        Runtime_Error("rollback_use_player_prefs must be called before rollback_set_player_prefs.");
    // Preferences are fixed once the game runs, so a change at this point is refused and nothing
    // is stored.
    if (g_Rollback.gameRunning) {
        Runtime_Error("rollback_set_player_prefs has to be called before rollback_start_game.");
        return;
    }
    if (argc < 1) return;
    PlayerPrefsRecord record;
    // Encoding goes into a local record first, so a value that cannot be encoded leaves the
    // earlier defaults untouched.
    if (!Rollback_EncodePrefs(&args[0], &record)) return;
    // Until a session can take the preferences they are kept as the defaults. That covers the time
    // before creation and, in multiplayer, the time before the game info arrives.
    if (!g_RollbackSession || (g_Rollback.sessionType == ROLLBACK_MULTIPLAYER && !g_Rollback.gameInfoReceived)) {
        g_Rollback.defaultPrefs = record;
        return;
    }
    if (g_RollbackSession->SetPlayerPrefs(record.data, record.size) != 0)
        Runtime_Error("rollback_set_player_prefs failed to set the preferences.");
}

void F_GetPlayerPrefs(ARGS)
{
    UNUSED_ARGS;
    // Undefined is the answer for a player without a stored record; the branches below replace it
    // when they find one.
    RValue_AssignUndefined(&result);
    if (!g_Rollback.usePlayerPrefs)
        Runtime_Error("rollback_use_player_prefs must be called before rollback_get_player_prefs.");
    const int32_t player = argc > 0 ? Arg_GetInt32(argc, args, 0) : g_Rollback.localPlayerId;
    // In this phase F_SetPlayerPrefs writes to defaultPrefs and not to the per-player map, so the
    // local player's own values have to be read back from there.
    if (g_Rollback.sessionType == ROLLBACK_MULTIPLAYER && !g_Rollback.gameInfoReceived &&
        player == g_Rollback.localPlayerId && g_Rollback.defaultPrefs.present) {
        Rollback_DecodePrefs(g_Rollback.defaultPrefs, &result);
        return;
    }
    auto it = g_Rollback.playerPrefs.find(player);
    if (it != g_Rollback.playerPrefs.end() && it->second.present) Rollback_DecodePrefs(it->second, &result);
}

void F_DefinePlayer(ARGS)
{
    UNUSED_ARGS;
    const int32_t object = Arg_GetInt32(argc, args, 0);
    // Repeating the current object is allowed even after the session exists. If object 5 is
    // defined, a later call with 5 passes and may still change the layer name, while a call with 6
    // is stopped by TooLate.
    if (object != g_Rollback.playerObject && TooLate("rollback_define_player")) return;
    g_Rollback.playerObject = object;
    // The layer name is optional; anything but a string keeps the previous name.
    // Rollback_CreateAllPlayerObjects uses it to find the layer.
    if (argc > 1 && RValue_Kind(&args[1]) == VALUE_STRING) g_Rollback.playerLayerName = Arg_GetString(argc, args, 1);
}

void F_DefineInput(ARGS)
{
    UNUSED_ARGS;
    if (TooLate("rollback_define_input")) return;
    // An argument that is not a struct is ignored without a message, and the definition stays as
    // it was.
    if (argc > 0 && RValue_Kind(&args[0]) == VALUE_OBJECT) Rollback_DefineInput(&args[0]);
}

void F_DefineMockInput(ARGS)
{
    UNUSED_ARGS;
    if (TooLate("rollback_define_mock_input")) return;
    // Both the player number and the input struct are needed; with fewer arguments the call does
    // nothing.
    if (argc < 2) return;
    const int32_t player = Arg_GetInt32(argc, args, 0);
    if (RValue_Kind(&args[1]) == VALUE_OBJECT) Rollback_DefineMockInput(player, &args[1]);
}

void F_DefineInputFrameDelay(ARGS)
{
    UNUSED_ARGS;
    // There is no TooLate check here: the delay may change during a session, and a live session is
    // told at once.
    g_Rollback.inputFrameDelay = Arg_GetInt32(argc, args, 0);
    if (g_RollbackSession) g_RollbackSession->SetFrameDelay(g_Rollback.inputFrameDelay);
}

void F_DefineExtraNetworkLatency(ARGS)
{
    UNUSED_ARGS;
    // Works like the frame delay above: the value is stored, then passed on if a session exists.
    g_Rollback.extraNetworkLatency = Arg_GetInt32(argc, args, 0);
    if (g_RollbackSession) g_RollbackSession->SetExtraLatency(g_Rollback.extraNetworkLatency);
}

// Gives the default preferences to one newly added player. The session must already exist, because
// the pointer is used without a test. A single-player session takes the record without a player
// id, while a sync test has several players and needs the id.
void SetDefaultPrefsFor(int32_t player, bool single)
{
    if (!g_Rollback.defaultPrefs.present) return;
    const int32_t code = single ? g_RollbackSession->SetPlayerPrefs(g_Rollback.defaultPrefs.data, g_Rollback.defaultPrefs.size)
                                : g_RollbackSession->SetPlayerPrefsFor(g_Rollback.defaultPrefs.data,
                                                                       g_Rollback.defaultPrefs.size, player);
    if (code != 0) Runtime_Error("rollback_create_game failed to set the default player preferences.");
}

// Steps common to creating and joining. Managed mode and the rollback collision setting last until
// rollback_leave_game undoes them, while the read-only seed is lifted by Rollback_ResetSession.
void BeginSession()
{
    Run_SetManagedMode(true);
    Run_SetRollbackCollision();
    g_Rollback.sessionCreated = true;
    Random_SetSeedReadOnly(true);
}

void F_CreateGame(ARGS)
{
    UNUSED_ARGS;
    BeginSession();
    // This is only a warning; the session is still created.
    if (self && !(self->m_flags & INSTANCE_MANAGED))
        DebugConsole_Printf("Warning: Function rollback_create_game is called from an unmanaged instance.\n");
    const std::string env = Parameter_GetNamedValue("api_env");
    if (!env.empty()) g_Rollback.apiHost = env;
    const int32_t players = Arg_GetInt32(argc, args, 0);
    g_Rollback.numPlayers = players;
    if (players < 1 || players > 4)
        Runtime_Error("rollback_create_game, number of players set to %d but must be in the range 1 to 4.", players);
    // Leaving out the second argument selects a sync test. So (2) gives a sync test with two
    // players, (1, false) a single-player session and (2, false) a multiplayer one.
    const bool syncTest = argc < 2 || Arg_GetBool(argc, args, 1);
    g_Rollback.sessionType = syncTest ? ROLLBACK_SYNC_TEST : (players == 1 ? ROLLBACK_SINGLE_PLAYER : ROLLBACK_MULTIPLAYER);
    // Has to come before the session is made, since CreateSyncTest is given the input size.
    Rollback_EnsureInputDefinition();
    if (g_Rollback.sessionType == ROLLBACK_SYNC_TEST) {
        DebugConsole_Printf("Starting in local synctest mode, all events will fire twice.\n");
        if (g_Rollback.displayEvents) Display("Starting in local synctest mode, all events will fire twice.");
        g_RollbackSession = std::make_unique<Rollback::RollbackSession>();
        g_RollbackSession->CreateSyncTest(Rollback_Listener(), g_Rollback.numPlayers, Rollback_InputSize(),
                                          g_Rollback.manualStart, g_Rollback.usePlayerPrefs);
        g_RollbackSession->SetUseRandomInput(g_Rollback.useRandomInput);
        // From here on frames go through Rollback_FrameHook, until Rollback_ResetSession takes the
        // hook out again.
        Run_SetFrameHook(Rollback_FrameHook);
        Run_SetRollbackActive(1);
        g_Rollback.localPlayerId = 0;
        for (int32_t i = 0; i < g_Rollback.numPlayers; ++i) {
            // Player 0 is the local one; the second argument is true for the others.
            Rollback_AddLocalPlayerInfo(i, i != 0);
            int32_t handle = 0;
            // Player ids count from 0 but the number given to the session counts from 1. With two
            // players the calls pass {0, 1} and then {1, 2}.
            g_RollbackSession->AddPlayer({i == 0 ? 0 : 1, i + 1}, &handle);
            SetDefaultPrefsFor(i, false);
        }
    } else if (g_Rollback.sessionType == ROLLBACK_SINGLE_PLAYER) {
        DebugConsole_Printf("Starting in single player mode.\n");
        if (g_Rollback.displayEvents) Display("Starting in single player mode.");
        g_RollbackSession = std::make_unique<Rollback::RollbackSession>();
        g_RollbackSession->CreateSinglePlayer(Rollback_Listener(), g_Rollback.manualStart, g_Rollback.usePlayerPrefs);
        Run_SetFrameHook(Rollback_FrameHook);
        g_Rollback.localPlayerId = 0;
        Rollback_AddLocalPlayerInfo(0, false);
        int32_t handle = 0;
        // The same values that player 0 gets in a sync test.
        g_RollbackSession->AddPlayer({0, 1}, &handle);
        SetDefaultPrefsFor(0, true);
    } else {
        Runtime_Error("Multiplayer rollback is only supported in the tamblix target.");
    }
}

void F_JoinGame(ARGS)
{
    UNUSED_ARGS;
    RValue_AssignBool(&result, false);
    // After this, declarations are refused just as they are after rollback_create_game.
    BeginSession();
    DebugConsole_Printf("Warning: You can only join multiplayer games in the tamblix target.\n");
}

void F_StartGame(ARGS)
{
    UNUSED_ARGS;
    // Without a session, or when the game is already running, the call does nothing, so repeated
    // calls do no harm.
    if (g_RollbackSession && !g_Rollback.gameRunning) g_RollbackSession->StartGame();
}

// Ends managed mode at once but only requests the end of the session. The call can come from game
// code inside a frame step, so the session object has to live until the frame hook performs the
// reset.
void F_LeaveGame(ARGS)
{
    UNUSED_ARGS;
    Run_SetManagedMode(false);
    Run_ClearRollbackCollision();
    Rollback_EndGame();
}

void F_GetInput(ARGS)
{
    UNUSED_ARGS;
    RValue_AssignUndefined(&result);
    // The result becomes an object with a null pointer before the checks, so the early return
    // below still leaves a defined kind and pointer.
    result.pObj = nullptr;
    result.kind = VALUE_OBJECT;
    if (!g_Rollback.gameRunning) {
        Runtime_Error("Do not read player input before the game has started. Call to rollback_get_input().");
        return;
    }
    int32_t player = 0;
    PlayerArgument(self, argc, args,
                   "Could not find player_id on this instance, you need to pass it in to rollback_get_input().", &player);
    // The flag tells the lookup whether this is a sync test.
    Rollback_GetInput(player, g_Rollback.sessionType == ROLLBACK_SYNC_TEST, &result);
}

void F_GetInfo(ARGS)
{
    UNUSED_ARGS;
    RValue_AssignUndefined(&result);
    result.pObj = nullptr;
    result.kind = VALUE_OBJECT;
    if (!g_Rollback.gameRunning) {
        Runtime_Error("Do not read player info before the game has started. Call to rollback_get_info().");
        return;
    }
    int32_t player = 0;
    PlayerArgument(self, argc, args,
                   "Could not find player_id on this instance, you need to pass it in to rollback_get_info().", &player);
    // Rollback_CreatePlayerObjects uses the same call, so new player instances and scripts see the
    // same information.
    Rollback_GetPlayerInfo(player, &result);
}

void F_UseRandomInput(ARGS)
{
    UNUSED_ARGS;
    // Kept in g_Rollback as well, because F_CreateGame passes it to a sync-test session made
    // later.
    g_Rollback.useRandomInput = Arg_GetBool(argc, args, 0);
    if (g_RollbackSession) g_RollbackSession->SetUseRandomInput(g_Rollback.useRandomInput);
}

void F_DisplayEvents(ARGS)
{
    UNUSED_ARGS;
    // Calling it without an argument switches the display on.
    g_Rollback.displayEvents = argc > 0 ? Arg_GetBool(argc, args, 0) : true;
}

void F_SyncOnFrame(ARGS)
{
    UNUSED_ARGS;
    // The session reports success as 0, which becomes true here; without a session the result is
    // false. Rollback_AdvanceGameFrame makes the same request with 1 before a room change.
    RValue_AssignBool(&result, g_RollbackSession && g_RollbackSession->SyncOnFrame(0) == 0);
}

// ---- variables ---------------------------------------------------------------------------------
bool GetCurrentFrame(CInstance*, int32_t, RValue* out)
{
    // This counter goes up by one for each frame that Rollback_AdvanceGameFrame completes as far
    // as its room-change check.
    RValue_AssignInt64(out, g_Rollback.currentFrame);
    return true;
}
bool GetConfirmedFrame(CInstance*, int32_t, RValue* out)
{
    // Without a session there is no confirmed frame, and the value is -1.
    RValue_AssignInt64(out, g_RollbackSession ? g_RollbackSession->GetConfirmedFrame() : -1);
    return true;
}
bool GetEventId(CInstance*, int32_t, RValue* out)
{
    RValue_AssignInt64(out, g_Rollback.eventId);
    return true;
}
bool GetEventParam(CInstance*, int32_t, RValue* out)
{
    // Gives scripts the struct that StartEvent and other senders store through
    // Rollback_SetEventParam.
    RValue_SetCopy(out, &g_Rollback.eventParam);
    return true;
}
bool GetGameRunning(CInstance*, int32_t, RValue* out)
{
    RValue_AssignBool(out, g_Rollback.gameRunning);
    return true;
}
bool Rollback_GetApiServer(CInstance*, int32_t, RValue* out)
{
    // The scheme is added here, so a host given through api_env must come without one.
    RValue_AssignString(out, ("https://" + ApiHost()).c_str());
    return true;
}

}  // namespace

// The handlers sit in an unnamed namespace, so other files reach them only through the pointers
// passed here. Handlers with optional arguments check argc themselves.
void Rollback_Register()
{
    Function_Add("rollback_use_manual_start", F_UseManualStart, 0, true);
    Function_Add("rollback_use_late_join", F_UseLateJoin, 0, true);
    Function_Add("rollback_chat", F_Chat, 2, true);
    Function_Add("rollback_use_player_prefs", F_UsePlayerPrefs, 1, true);
    Function_Add("rollback_set_player_prefs", F_SetPlayerPrefs, 1, true);
    Function_Add("rollback_get_player_prefs", F_GetPlayerPrefs, 1, true);
    Function_Add("rollback_define_player", F_DefinePlayer, 1, true);
    Function_Add("rollback_define_input", F_DefineInput, 1, true);
    Function_Add("rollback_define_mock_input", F_DefineMockInput, 1, true);
    Function_Add("rollback_define_input_frame_delay", F_DefineInputFrameDelay, 1, true);
    Function_Add("rollback_define_extra_network_latency", F_DefineExtraNetworkLatency, 1, true);
    Function_Add("rollback_create_game", F_CreateGame, 1, true);
    Function_Add("rollback_join_game", F_JoinGame, 1, true);
    Function_Add("rollback_start_game", F_StartGame, 1, true);
    Function_Add("rollback_leave_game", F_LeaveGame, 1, true);
    Function_Add("rollback_get_input", F_GetInput, 1, true);
    Function_Add("rollback_get_info", F_GetInfo, 1, true);
    Function_Add("rollback_use_random_input", F_UseRandomInput, 1, true);
    Function_Add("rollback_display_events", F_DisplayEvents, 1, true);
    Function_Add("rollback_sync_on_frame", F_SyncOnFrame, 1, true);
}

void Rollback_RegisterVariables()
{
    // These variables are registered with a getter and a null pointer in the next place; their
    // values change through the session code instead.
    BuiltinVar_Register("rollback_current_frame", GetCurrentFrame, nullptr, 0);
    BuiltinVar_Register("rollback_confirmed_frame", GetConfirmedFrame, nullptr, 0);
    BuiltinVar_Register("rollback_event_id", GetEventId, nullptr, 0);
    BuiltinVar_Register("rollback_event_param", GetEventParam, nullptr, 0);
    BuiltinVar_Register("rollback_game_running", GetGameRunning, nullptr, 0);
    BuiltinVar_Register("rollback_api_server", Rollback_GetApiServer, nullptr, 0);
}
