// The engine side of a rollback session: the session record the built-ins fill, the inputs, the
// listener, the frame hook, and the engine operations they need from the frame loop.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Files/Code/Code_Random.h"
#include "Files/Code/RValue.h"
#include "multiplayer/lib/rollback_lib.h"

class CInstance;
class ZKObjectBase;
class CLayer;

enum RollbackSessionType : int32_t {
    ROLLBACK_SINGLE_PLAYER = 0,
    ROLLBACK_SYNC_TEST = 1,
    ROLLBACK_MULTIPLAYER = 2,
    ROLLBACK_NONE = 3,
};

struct PlayerInfo {
    std::string name;
    std::string avatarUrl;
    int32_t avatarSprite = -1;
    std::string status;
    bool guest = false;
    std::string userId;
};

struct PlayerPrefsRecord {
    uint32_t size = 0;
    uint8_t present = 0;
    uint8_t data[Rollback::PREFS_MAX_BYTES] = {};
};

struct Rollback_SessionState {
    bool playerObjectsPending = true;
    bool startEventFired = false;
    bool sessionCreated = false;
    bool resetRequested = false;
    bool gameInfoReceived = false;
    bool gameRunning = false;
    bool lateJoin = false;
    int32_t numPlayers = 0;
    std::map<int32_t, int32_t> playerInstances;
    std::map<int32_t, PlayerInfo> playerInfos;
    int32_t localPlayerId = -1;
    int32_t inputFrameDelay = -1;
    int32_t extraNetworkLatency = 0;
    int32_t sessionSeed = 0;
    int32_t playerObject = -1;
    std::string playerLayerName;
    int32_t sessionType = ROLLBACK_NONE;
    bool displayEvents = true;
    bool useRandomInput = true;
    bool manualStart = false;
    bool lateJoinAllowed = false;
    bool usePlayerPrefs = false;
    PlayerPrefsRecord defaultPrefs;
    std::map<int32_t, PlayerPrefsRecord> playerPrefs;
    int64_t currentFrame = 0;
    int64_t eventId = 0;
    RValue eventParam{{0}, 0, VALUE_UNDEFINED};  // a struct value, or undefined
    RandomState gameRandom{};
    std::string apiHost;  // kept across resets
};

extern Rollback_SessionState g_Rollback;
extern std::unique_ptr<Rollback::RollbackSession> g_RollbackSession;
extern int64_t g_RollbackTimeSyncDeadline;

// The engine's listener (one static object).
Rollback::SessionListener* Rollback_Listener();

// ---- the session record -------------------------------------------------------------------
// Back to the defaults, keeping the declarations a reset keeps.
void Rollback_ResetSessionRecord();
void Rollback_SetEventParam(const RValue* value);
// A new empty script struct (event parameters, player info, inputs).
void Rollback_NewEventStruct(RValue* out);
void Rollback_AddLocalPlayerInfo(int32_t player, bool guest);
void Rollback_SetPlayerStatus(int32_t player, const char* status);
// Fills out with the player's info struct members (Rollback_GetPlayerInfo).
void Rollback_GetPlayerInfo(int32_t player, RValue* out);
// Player preferences: one value written with the stream's value codec.
bool Rollback_EncodePrefs(const RValue* value, PlayerPrefsRecord* record);
void Rollback_DecodePrefs(const PlayerPrefsRecord& record, RValue* out);

// ---- inputs ---------------------------------------------------------------------------------
void Rollback_DefineInput(const RValue* definition);
void Rollback_DefineMockInput(int32_t player, const RValue* definition);
void Rollback_EnsureInputDefinition();
void Rollback_SetPlayerCount(int32_t players);
const std::vector<uint8_t>& Rollback_CollectLocalInput();
void Rollback_UpdatePlayerInputs();
void Rollback_GetInput(int32_t player, bool syncTest, RValue* out);
void Rollback_ClearInputs();
// Forgets the definition too (tests that start over in one process).
void Rollback_ResetInputDefinition();
int32_t Rollback_InputSize();
std::vector<uint8_t>& Rollback_AllCurrentBlock();
std::vector<uint8_t>& Rollback_SyncBlock();
std::vector<uint8_t>& Rollback_LocalBlock();
// Reads a field of width bits, most significant bit first, at *cursor (advanced).
uint32_t Rollback_ReadInputField(const uint8_t* block, size_t size, int32_t* cursor, int width);
void Rollback_WriteInputField(uint8_t* block, size_t size, int32_t* cursor, int width, uint32_t value);
int Rollback_InputFieldWidth(int32_t constant);

// ---- the frame hook ---------------------------------------------------------------------------
void Rollback_FrameHook(void* context);
bool Rollback_AdvanceGameFrame();
void Rollback_CreateAllPlayerObjects();
void Rollback_CreatePlayerObjects(CLayer* layer, int32_t player);
void Rollback_CheckManagedReferences();
void Rollback_EndGame();
// The reset of step A of the hook (also used at game end).
void Rollback_ResetSession();

// ---- the engine operations of the frame loop (least forms of the run layer) --------------------
void Run_SetFrameHook(void (*hook)(void*));
void Run_SetManagedMode(bool on);
bool Run_IsManagedMode();
void Run_SetRollbackCollision();
void Run_ClearRollbackCollision();
void Run_SetRollbackActive(int on);
bool Run_IsRollbackActive();
void Run_SetRollbackFrame(int64_t frame);
int64_t Run_GetRollbackFrame();
void Run_SetRollbackFrameLimit(int64_t frame);
int64_t Run_GetRollbackFrameLimit();
void Run_FrameTimingStart();
void Run_ProcessIO();
void Run_StepFrame(void* context);
void Run_DrawAndScroll();
void Run_CollectGarbage();
void* Run_GetFrameContext();
// Removes every managed instance of the current room without events.
void Room_RemoveManagedInstances();
// An instance of the object on the layer without running events.
CInstance* Room_CreateInstanceOnLayer(float x, float y, CLayer* layer, int32_t object);

