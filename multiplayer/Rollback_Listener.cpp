// The engine's session listener: saving, loading, logging and comparing game states for the
// back-ends, and turning session events into console lines, session changes and the rollback
// event of the scripts. Also the session record and its small helpers.
#include <algorithm>
#include <cstring>

#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/GC.h"
#include "Files/Function/Function_Random.h"
#include "Files/Function/Function_TimeSource.h"
#include "Files/Graphics/DrawServices.h"
#include "Files/Layer/Layer_Room.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_CollisionInstance.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Event.h"
#include "Files/Run/Run_Room.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Table.h"
#include "Files/Variable/ZKObjectBase.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Platform/Timing.h"
#include "multiplayer/Rollback_Session.h"
#include "multiplayer/Rollback_Stream.h"

// Connects the session back-end to the running game through one shared listener object. Saving
// writes the frame, room, instances, last inputs and random state in a fixed order, and loading
// checks all of it before reading it back in that same order. Session events update g_Rollback,
// and many are then passed to scripts as a struct stored in the record's eventParam. Buffers
// handed to the back-end come from AllocBuffer and go back through FreeBuffer, so the two must
// stay a matching pair.
Rollback_SessionState g_Rollback;
// May be null; GameInfo tests it before passing settings on.
std::unique_ptr<Rollback::RollbackSession> g_RollbackSession;
// A time in microseconds on the Timing_Microseconds clock, set by event 1005.
int64_t g_RollbackTimeSyncDeadline = 0;

// ---- the session record ---------------------------------------------------------------------
void Rollback_SetEventParam(const RValue* value)
{
    // The old object's root has to go before the value is freed, because afterwards the record no
    // longer tells which object was rooted. Each stored object therefore has one added root and
    // one removal.
    if (ZKObjectBase* old = RValue_GetObject(&g_Rollback.eventParam)) GC_RemovePermanentRoot(old);
    RValue_Free(&g_Rollback.eventParam);
    // Leaves a valid undefined value behind, which is also the final state when the caller passes
    // null.
    RValue_SetUndefined(&g_Rollback.eventParam);
    g_Rollback.eventParam.flags = 0;
    if (value) {
        RValue_CopyConstruct(&g_Rollback.eventParam, value);
        // The record is not something the collector is shown to scan, so the stored struct is
        // rooted for as long as it stays here.
        if (ZKObjectBase* now = RValue_GetObject(&g_Rollback.eventParam)) GC_AddPermanentRoot(now);
    }
}

// Starts from a default record and carries over only the settings listed below. Everything else,
// such as player infos, instances, preferences, frame and flags, returns to its default.
void Rollback_ResetSessionRecord()
{
    Rollback_SessionState kept;
    kept.playerObject = g_Rollback.playerObject;
    kept.playerLayerName = g_Rollback.playerLayerName;
    kept.inputFrameDelay = g_Rollback.inputFrameDelay;
    kept.extraNetworkLatency = g_Rollback.extraNetworkLatency;
    kept.displayEvents = g_Rollback.displayEvents;
    kept.useRandomInput = g_Rollback.useRandomInput;
    kept.manualStart = g_Rollback.manualStart;
    kept.lateJoinAllowed = g_Rollback.lateJoinAllowed;
    kept.apiHost = g_Rollback.apiHost;
    // Done before the record is overwritten, so the old parameter's root and value are released
    // while they can still be reached.
    Rollback_SetEventParam(nullptr);
    kept.eventParam = g_Rollback.eventParam;
    g_Rollback = kept;
    RValue_SetUndefined(&g_Rollback.eventParam);
    g_Rollback.eventParam.flags = 0;
}

// Gives the caller a fresh struct with its prototype set, ready for members to be added through
// pObj. It is not rooted here; OnEvent does that for its own struct.
void Rollback_NewEventStruct(RValue* out)
{
    RValue_SetUndefined(out);
    out->flags = 0;
    RValue_NewStruct(*out);
    Object_SetupPrototype(out);
    if (ZKObjectBase* o = RValue_GetObject(out)) o->m_className = "___struct___";
}

// Creates the player's entry or overwrites an existing one, and adds a new sprite on each call.
// Names use the raw index, so player 0 is called "player 0".
void Rollback_AddLocalPlayerInfo(int32_t player, bool guest)
{
    PlayerInfo& info = g_Rollback.playerInfos[player];
    info.name = "player " + std::to_string(player);
    info.avatarUrl.clear();
    info.status = "JOINED";
    info.guest = guest;
    info.userId.clear();
    // The sprite table's square placeholder: 64 x 64, filled in the current drawing colour.
    info.avatarSprite = Sprite_AddEmpty();
    // CheckReady refuses a 1 x 1 avatar, so the larger placeholder lets a local player count as
    // ready without any picture being loaded.
    Sprite_MakePlaceholder(info.avatarSprite);
}

// Looks the player up without creating an entry, so a status event for an unknown id has no effect
// on playerInfos.
void Rollback_SetPlayerStatus(int32_t player, const char* status)
{
    auto it = g_Rollback.playerInfos.find(player);
    if (it != g_Rollback.playerInfos.end()) it->second.status = status;
}

namespace {
// Members of a player's info on a struct or an instance (shared by rollback_get_info and the
// player objects); false when the player has no name to give.
void FillPlayerInfo(ZKObjectBase* target, int32_t player)
{
    auto it = g_Rollback.playerInfos.find(player);
    const PlayerInfo* info = it != g_Rollback.playerInfos.end() ? &it->second : nullptr;
    if (info) {
        target->AddString("player_name", info->name.c_str());
    } else if (g_Rollback.sessionType == ROLLBACK_SINGLE_PLAYER || g_Rollback.sessionType == ROLLBACK_SYNC_TEST) {
        target->AddString("player_name", ("local player " + std::to_string(player)).c_str());
    } else {
        Runtime_Error("Failed to get user info for player_id %d.", player);
    }
    // With no info the remaining members still get values: empty texts, sprite 0 and the type
    // "User".
    target->AddString("player_avatar_url", info ? info->avatarUrl.c_str() : "");
    target->AddReal("player_avatar_sprite", info ? info->avatarSprite : 0);
    target->AddString("player_type", info && info->guest ? "Guest" : "User");
    target->AddString("player_user_id", info ? info->userId.c_str() : "");
}
}  // namespace

void Rollback_GetPlayerInfo(int32_t player, RValue* out)
{
    // The struct is made before the range check, so a caller with a bad id still receives an empty
    // struct.
    Rollback_NewEventStruct(out);
    if (player < 0 || player >= g_Rollback.numPlayers) {
        Runtime_Error("Info player_id %d is out of range.", player);
        return;
    }
    FillPlayerInfo(out->pObj, player);
}

bool Rollback_EncodePrefs(const RValue* value, PlayerPrefsRecord* record)
{
    Buffer_Standard buffer(64, eBufferKind_Grow, 1);
    RollbackWriteContext context({});
    Rollback_WriteValue(context, &buffer, nullptr, value);
    const int32_t size = buffer.m_Position < 0 ? 0 : buffer.m_Position;
    // The record keeps the true size and the first bytes that fit: the back-ends refuse a size
    // above what they can send (code 14), and each caller reports that refusal.
    *record = PlayerPrefsRecord{};
    // Set for every encoded value, so a record with size 0 can still be told from one that was
    // never filled.
    record->present = 1;
    record->size = static_cast<uint32_t>(size);
    std::memcpy(record->data, buffer.m_pData, std::min<size_t>(static_cast<size_t>(size), Rollback::PREFS_MAX_BYTES));
    return true;
}

void Rollback_DecodePrefs(const PlayerPrefsRecord& record, RValue* out)
{
    RValue_SetUndefined(out);
    out->flags = 0;
    // The stored size can be larger than the data, because Rollback_EncodePrefs keeps the true
    // length. Clamping keeps both readers inside the array.
    const size_t size = std::min<size_t>(record.size, Rollback::PREFS_MAX_BYTES);
    StreamReader check(record.data, size);
    std::string error;
    std::vector<std::string> notices;
    // The check uses a reader of its own and the real read starts again at byte 0, so bad data is
    // reported and out stays undefined.
    if (!Rollback_CheckValue(check, &error, &notices)) {
        Runtime_Error("%s", error.c_str());
        return;
    }
    for (const std::string& notice : notices) Runtime_Error("%s", notice.c_str());
    StreamReader r(record.data, size);
    Rollback_ReadValueAlone(r, out);
}

// ---- the listener ---------------------------------------------------------------------------
namespace {

void DumpRollbackStateSummary(const uint8_t* bytes, int32_t size)
{
    // The smallest useful state is 12 bytes: 8 for the frame and 4 for the room.
    if (!bytes || size < 12) return;
    StreamReader r(bytes, static_cast<size_t>(size));
    const uint64_t frame = r.Get<uint64_t>();
    const int32_t room = r.Get<int32_t>();
    DebugConsole_Printf("** state summary **\n");
    DebugConsole_Printf("current frame: %d, current room: %d\n", static_cast<int>(frame), room);
    DebugConsole_Printf("size: %d bytes\n\n", size);
    // Works on a copy of the reader, so the check does not move r, which must still stand at the
    // instance section for the read below.
    StreamReader check = r;
    std::string error;
    std::vector<std::string> notices;
    if (!Rollback_CheckInstanceSection(check, -1, &error, false, &notices)) return;
    std::vector<CInstance*> copies;
    if (Rollback_ReadInstanceCopies(r, copies)) {
        DebugConsole_Printf("number of instances: %d\n", static_cast<int>(copies.size()));
        for (CInstance* c : copies)
            DebugConsole_Printf("- %s, x: %4f, y: %4f\n", Object_Name(c->object_index), static_cast<double>(c->x),
                                static_cast<double>(c->y));
        DebugConsole_Printf("\n");
    }
    // The copies exist only for this listing and are deleted whether or not the read succeeded.
    Rollback_DeleteCopies(copies);
    const size_t input = static_cast<size_t>(Rollback_InputSize()) * static_cast<size_t>(g_Rollback.numPlayers);
    DebugConsole_Printf("\ninput data:\n");
    // Stops early if needed so that the last 72 bytes, the random state, are never printed as
    // input.
    for (size_t k = 0; k < input && r.Remaining() > 72; ++k) DebugConsole_Printf("%02x ", r.Get<uint8_t>());
    DebugConsole_Printf("\n");
    if (r.Remaining() < 72) return;
    RandomState rs;
    // Taken from the end of the state and not from the reader's position, so it is found even if
    // the instance read stopped early.
    std::memcpy(&rs, bytes + (r.size - 72), 72);
    DebugConsole_Printf("random state:\n");
    DebugConsole_Printf("seed: %d\n", static_cast<int>(rs.seed));
    DebugConsole_Printf("index: %d\n", static_cast<int>(rs.index));
    DebugConsole_Printf("state: ");
    for (uint32_t w : rs.words) DebugConsole_Printf("%04x ", w);
    DebugConsole_Printf("\n");
}

// A text of the event record starting at a byte offset, bounded by the record.
std::string RecordText(const Rollback::SessionEvent& e, size_t offset)
{
    uint8_t flat[12 + Rollback::EVENT_PAYLOAD_BYTES];
    std::memcpy(flat, &e.code, 4);
    std::memcpy(flat + 4, &e.a, 4);
    std::memcpy(flat + 8, &e.b, 4);
    std::memcpy(flat + 12, e.payload, sizeof e.payload);
    const char* text = reinterpret_cast<const char*>(flat + offset);
    return std::string(text, strnlen(text, sizeof flat - offset));
}

// Only raises flags. The session is not torn down here, which matters because this runs inside a
// callback from that session.
void RequestReset()
{
    g_Rollback.resetRequested = true;
    g_Rollback.gameRunning = false;
}

class KSSessionListener final : public Rollback::SessionListener {
public:
    bool SaveGameState(uint8_t** bytes, int32_t* size, uint8_t** ids, int32_t* idsSize) override
    {
        *bytes = nullptr;
        *size = 0;
        *ids = nullptr;
        *idsSize = 0;
        // The layout is 8 bytes of frame, 4 of room, the instance data, the input block and 72
        // bytes of random state. LoadGameState and DumpRollbackStateSummary both depend on this
        // order, so a change here must be made there too.
        Buffer_Standard buffer(128, eBufferKind_Grow, 1);
        const uint64_t frame = static_cast<uint64_t>(g_Rollback.currentFrame);
        const int32_t room = g_RoomIndex;
        buffer.WriteInt64(eBuffer_U64, static_cast<int64_t>(frame));
        buffer.WriteInt64(eBuffer_S32, room);
        int32_t count = 0;
        if (!Rollback_SerializeState(&buffer, ids, idsSize, &count)) return false;
        const auto& block = Rollback_AllCurrentBlock();
        // Written without a length, so a loader needs the same input size and player count. The
        // bytes are the last applied inputs, which become the previous ones when the next frame is
        // run after a load.
        if (!block.empty()) buffer.WriteBytes(block.data(), static_cast<int>(block.size()), 1);
        RandomState rs;
        Random_SaveState(&rs);
        // The size is written as a literal here and in the loader, so a changed struct must stop
        // the build and not shift the format.
        static_assert(sizeof(RandomState) == 72, "the random state is 72 bytes");
        buffer.WriteBytes(&rs, 72, 1);
        const int32_t written = buffer.m_Position;
        *bytes = AllocBuffer(written);
        // The finished state is copied out, because the growing buffer ends with this function
        // while the back-end keeps the result until FreeBuffer.
        std::memcpy(*bytes, buffer.m_pData, static_cast<size_t>(written));
        *size = written;
        return true;
    }

    bool CompressState(const uint8_t* bytes, uint32_t size, uint8_t** out, uint32_t* outSize) override
    {
        Buffer_Standard buffer(static_cast<int>(size), eBufferKind_Fixed, 1);
        std::memcpy(buffer.m_pData, bytes, size);
        // The bytes were copied in behind the buffer's back, so its used size has to be set by
        // hand.
        buffer.m_UsedSize = static_cast<int>(size);
        int length = 0;
        uint8_t* packed = buffer.Compress(0, static_cast<int>(size), &length);
        if (!packed || length <= 0) return false;
        *out = AllocBuffer(length);
        // The packed block belongs to the memory manager, but FreeBuffer uses delete[]. The result
        // therefore moves to an AllocBuffer block and the original is returned to its own
        // allocator.
        std::memcpy(*out, packed, static_cast<size_t>(length));
        *outSize = static_cast<uint32_t>(length);
        MemoryManager_Free(packed);
        return true;
    }

    // Follows the same path as CompressState, including the copy between allocators. An empty
    // result counts as failure.
    bool DecompressState(const uint8_t* bytes, uint32_t size, uint8_t** out, uint32_t* outSize) override
    {
        Buffer_Standard buffer(static_cast<int>(size), eBufferKind_Fixed, 1);
        std::memcpy(buffer.m_pData, bytes, size);
        buffer.m_UsedSize = static_cast<int>(size);
        int length = 0;
        uint8_t* unpacked = buffer.Decompress(&length);
        if (!unpacked || length <= 0) return false;
        *out = AllocBuffer(length);
        std::memcpy(*out, unpacked, static_cast<size_t>(length));
        *outSize = static_cast<uint32_t>(length);
        MemoryManager_Free(unpacked);
        return true;
    }

    bool LoadGameState(const uint8_t* bytes, int32_t size, const uint8_t* ids, int32_t idsSize) override
    {
        // The whole state is checked first: a damaged one is refused before anything changes.
        std::string error;
        std::vector<std::string> notices;
        // Stays -1 when no id list is given; otherwise Rollback_CheckIdList sets it for the state
        // check that follows.
        int32_t mapping = -1;
        // The expected input size comes from the current block, so Rollback_SetPlayerCount must
        // have run for this session before a state can be loaded.
        const int32_t inputBytes = static_cast<int32_t>(Rollback_AllCurrentBlock().size());
        if ((ids && !Rollback_CheckIdList(ids, idsSize, &mapping, &error)) || !bytes || size < 0 ||
            !Rollback_CheckState(bytes, static_cast<size_t>(size), mapping, inputBytes, &error, &notices)) {
            Runtime_Error("%s", error.c_str());
            return false;
        }
        // Each is reported before anything changes; a game that catches them gets the rest of
        // the state.
        for (const std::string& notice : notices) Runtime_Error("%s", notice.c_str());
        StreamReader r(bytes, static_cast<size_t>(size));
        const uint64_t frame = r.Get<uint64_t>();
        const int32_t room = r.Get<int32_t>();
        // The room has to exist only if a switch will really happen. The test comes before the
        // frame counter changes, so a refusal leaves the game as it was.
        if (!ids && room != g_RoomIndex && !Room_Exists(room)) {
            Runtime_Error("The rollback state names room %d, which does not exist.", room);
            return false;
        }
        g_Rollback.currentFrame = static_cast<int64_t>(frame);
        Run_SetRollbackFrame(g_Rollback.currentFrame);
        // Without an id list the state brings its own room and all managed instances, so the
        // existing managed ones are cleared first; otherwise they would remain beside the restored
        // ones. With a list the current room stays and the clearing is skipped.
        if (!ids) {
            if (room != g_RoomIndex) SwitchRoom(room);
            Room_RemoveManagedInstances();
        }
        if (!Rollback_DeserializeState(r, ids, idsSize)) return false;
        auto& block = Rollback_AllCurrentBlock();
        // Overwrites the block in place at its current size, the mirror of the raw write in
        // SaveGameState. The next Rollback_UpdatePlayerInputs takes these bytes as the previous
        // inputs.
        for (uint8_t& b : block) b = r.Get<uint8_t>();
        RandomState rs;
        // The reader now stands just past the inputs, where the random state begins. Restoring it
        // makes repeated frames draw the same random numbers.
        std::memcpy(&rs, bytes + r.pos, 72);
        Random_RestoreState(&rs);
        return true;
    }

    bool LogGameState(const char*, const uint8_t* bytes, int32_t size) override
    {
        DebugConsole_Printf("--------------------------\n");
        DumpRollbackStateSummary(bytes, size);
        DebugConsole_Printf("\n");
        for (int32_t k = 0; bytes && k < size; ++k) {
            DebugConsole_Printf("%02x ", bytes[k]);
            // Breaks the dump into rows of 32 bytes, the first ending after index 31.
            if ((k + 1) % 32 == 0) DebugConsole_Printf("\n");
        }
        DebugConsole_Printf("\n--------------------------\n");
        return false;
    }

    // The result is true whether or not the states differ; differences are left to
    // Rollback_DiffStates.
    bool CompareStates(const uint8_t* a, int32_t sizeA, const uint8_t* b, int32_t sizeB) override
    {
        Rollback_DiffStates(a, sizeA, b, sizeB);
        return true;
    }

    // Asks for at least one byte, so a size of zero or less still yields a real pointer that
    // FreeBuffer can delete.
    uint8_t* AllocBuffer(int32_t size) override { return new uint8_t[static_cast<size_t>(size > 0 ? size : 1)]; }
    void FreeBuffer(uint8_t* bytes) override { delete[] bytes; }
    bool AdvanceFrame() override { return Rollback_AdvanceGameFrame(); }

    // Each case may print, update the record and fill the struct. Cases that leave fire set then
    // raise the script event; 1003, 1005 and unknown codes are handled without one.
    bool OnEvent(const Rollback::SessionEvent& e) override
    {
        RValue param;
        Rollback_NewEventStruct(&param);
        ZKObjectBase* s = param.pObj;
        // The struct is held only by a local variable while members are added and scripts run, so
        // it is rooted until the function ends.
        GCRootGuard guard(s);
        bool fire = true;
        switch (e.code) {
        case 1000:
            DebugConsole_Printf("Connected to player %d.\n", e.a);
            s->AddReal("player_id", e.a);
            // The value -1 marks a player who is connected but has no instance yet.
            g_Rollback.playerInstances[e.a] = -1;
            break;
        case 1001: {
            int32_t total = 0;
            // The number of steps is carried in the first four payload bytes. Only step 1 is
            // printed, so its share is 100 / total: 5 steps show 20%, and a total of 0 shows 0
            // without dividing.
            std::memcpy(&total, e.payload, 4);
            if (e.b == 1)
                DebugConsole_Printf("Synchronizing with player %d, progress: %d%%\n", e.a, total ? 100 / total : 0);
            s->AddReal("player_id", e.a);
            s->AddReal("count", e.b);
            s->AddReal("total", total);
            break;
        }
        case 1002:
            DebugConsole_Printf("Synchronized with player %d.\n", e.a);
            s->AddReal("player_id", e.a);
            break;
        case 1003: Running(); fire = false; break;
        case 1004: {
            DebugConsole_Printf("Disconnected from player %u.\n", static_cast<unsigned>(e.a));
            s->AddReal("player_id", e.a);
            auto it = g_Rollback.playerInstances.find(e.a);
            if (it != g_Rollback.playerInstances.end()) {
                // A player may leave before an object was made, so -1 is skipped, and an id that
                // no longer finds an instance is tolerated. The entry is removed in each case.
                if (it->second != -1) {
                    if (CInstance* i = Instance_FindById(it->second)) Instance_Destroy(i, i, TARGET_SELF, true);
                }
                g_Rollback.playerInstances.erase(it);
            }
            Rollback_SetPlayerStatus(e.a, "DISCONNECTED");
            break;
        }
        case 1005: {
            // The value a is a number of frames, turned into a moment in time: 3 frames at 60 per
            // second give now + 50000 microseconds. A speed of 0 or less sets the deadline to now
            // and avoids the division.
            const double fps = GameSpeed_GetFPS();
            g_RollbackTimeSyncDeadline =
                Timing_Microseconds() + (fps > 0 ? static_cast<int64_t>(e.a * 1000000.0 / fps) : 0);
            fire = false;
            break;
        }
        case 1006:
            DebugConsole_Printf("Connection to player %u interrupted, timeout: %d\n", static_cast<unsigned>(e.a), e.b);
            s->AddReal("player_id", e.a);
            s->AddReal("timeout", e.b);
            Rollback_SetPlayerStatus(e.a, "INTERRUPTED");
            break;
        case 1007:
            DebugConsole_Printf("Connection to player %u resumed.\n", static_cast<unsigned>(e.a));
            s->AddReal("player_id", e.a);
            Rollback_SetPlayerStatus(e.a, "RESUMED");
            break;
        // The reset is only requested, so the script event still fires afterwards, here with an
        // empty struct.
        case 1008: DebugConsole_Printf("Game is full!\n"); RequestReset(); break;
        case 1009: GameInfo(e, s); break;
        case 1010: DebugConsole_Printf("Client version unsupported\n"); RequestReset(); break;
        case 1011:
            DebugConsole_Printf("Unsupported protocol version. Error: %s\n", RecordText(e, 5).c_str());
            RequestReset();
            break;
        case 1012:
            // The text starts at byte 4, directly after the code, so it covers the a and b fields
            // too. Those two must not be read as numbers for this event.
            DebugConsole_Printf("The game has ended. Error: %s\n", RecordText(e, 4).c_str());
            // Managed mode and the rollback collision data are switched off at once, in addition
            // to the requested reset.
            Run_SetManagedMode(false);
            Run_ClearRollbackCollision();
            RequestReset();
            break;
        case 1013: {
            // Here a and b really are numbers, the sender and the recipient, so the text begins at
            // the payload. A recipient of -1 means everyone.
            const std::string text = RecordText(e, 12);
            if (e.b == -1) DebugConsole_Printf("Received chat message from player %d to everyone: \"%s\".\n", e.a, text.c_str());
            else DebugConsole_Printf("Received chat message from player %d to %d: \"%s\".\n", e.a, e.b, text.c_str());
            s->AddString("message", text.c_str());
            s->AddReal("from", e.a);
            s->AddReal("to", e.b);
            break;
        }
        case 1014: {
            DebugConsole_Printf("Preferences set for player %d.\n", e.a);
            PlayerPrefsRecord& record = g_Rollback.playerPrefs[e.a];
            // Clears the whole record first, so shorter preferences do not leave bytes of longer
            // ones behind.
            record = PlayerPrefsRecord{};
            // Limits the copy to what the event can hold, and turns a negative size into 0.
            record.size = static_cast<uint32_t>(std::clamp<int32_t>(e.b, 0, Rollback::EVENT_PAYLOAD_BYTES));
            record.present = 1;
            std::memcpy(record.data, e.payload, record.size);
            RValue prefs;
            Rollback_DecodePrefs(record, &prefs);
            s->AddRValue("preferences", &prefs);
            RValue_Free(&prefs);
            s->AddReal("player_id", e.a);
            break;
        }
        case 1015: DebugConsole_Printf("Latency too high, not allowed to join game.\n"); RequestReset(); break;
        case 1016: {
            DebugConsole_Printf("Player %d joined the game.\n", e.a);
            // Falls back to the layer named "Instances" when no layer name was defined. No player
            // objects are made if the room or the layer is missing.
            const std::string name = g_Rollback.playerLayerName.empty() ? "Instances" : g_Rollback.playerLayerName;
            CLayer* layer = g_RunRoom ? Room_GetLayerByName(g_RunRoom, name.c_str()) : nullptr;
            if (layer) Rollback_CreatePlayerObjects(layer, e.a);
            else
                Runtime_Error("Could not get the layer to create players. You should pass layer name to the "
                              "rollback_define_player function or create Instances layer.");
            break;
        }
        default: fire = false; break;
        }
        if (fire) {
            // The id and the parameter must be in the record before the event runs, since that is
            // where they are kept for it. The parameter gets its own root and stays stored after
            // this function, until the next event or a reset replaces it.
            g_Rollback.eventId = e.code;
            Rollback_SetEventParam(&param);
            Perform_Event_All(EVENT_OTHER, 78);
        }
        RValue_Free(&param);
        return true;
    }

    bool CheckReady() override
    {
        // Once the game runs, later arrivals without info or a finished avatar can no longer turn
        // the answer to false.
        if (g_Rollback.gameRunning) return true;
        // Goes through the connected players, not the infos, so a player whose info has not
        // arrived yet holds the start back. With no players listed the answer is true.
        for (const auto& [player, instance] : g_Rollback.playerInstances) {
            auto it = g_Rollback.playerInfos.find(player);
            if (it == g_Rollback.playerInfos.end()) return false;
            CSprite* sprite = Sprite_Get(it->second.avatarSprite);
            if (!sprite || (sprite->width == 1 && sprite->height == 1)) return false;
        }
        return true;
    }

private:
    // Ties a permanent root to a scope, so every way out of that scope removes it again. A null
    // object is accepted and ignored.
    struct GCRootGuard {
        ZKObjectBase* o;
        explicit GCRootGuard(ZKObjectBase* object) : o(object) { if (o) GC_AddPermanentRoot(o); }
        ~GCRootGuard() { if (o) GC_RemovePermanentRoot(o); }
    };

    static void Running()
    {
        DebugConsole_Printf("Game is running! You are player %u.\n", static_cast<unsigned>(g_Rollback.localPlayerId));
        // A late joiner skips the -1 entries made here. Otherwise the local player gets one, and
        // in a sync test every player does, since all of them run on this machine.
        if (!g_Rollback.lateJoin) {
            g_Rollback.playerInstances[g_Rollback.localPlayerId] = -1;
            if (g_Rollback.sessionType == ROLLBACK_SYNC_TEST)
                for (int32_t p = 0; p < g_Rollback.numPlayers; ++p) g_Rollback.playerInstances[p] = -1;
        }
        // These two session types size their input blocks here from the configured player count;
        // GameInfo does it with the count in its event.
        if (g_Rollback.sessionType == ROLLBACK_SINGLE_PLAYER || g_Rollback.sessionType == ROLLBACK_SYNC_TEST)
            Rollback_SetPlayerCount(g_Rollback.numPlayers);
        g_Rollback.gameRunning = true;
        Run_SetRollbackFrame(g_Rollback.currentFrame);
        if (!g_Rollback.lateJoin) {
            // Every participant starts from the session seed, so random draws agree from the first
            // frame. Managed instances that are not destroyed also go back to image 0, so
            // animation already played before the start does not differ between machines. A late
            // joiner skips both.
            Random_SetSeed(static_cast<uint32_t>(g_Rollback.sessionSeed));
            if (g_RunRoom)
                for (CInstance* i : g_RunRoom->active)
                    if ((i->m_flags & INSTANCE_MANAGED) && !(i->m_flags & (INSTANCE_DESTROYED | INSTANCE_ROLLBACK_DESTROYED)))
                        i->image_index = 0;
        }
    }

    static void GameInfo(const Rollback::SessionEvent& e, ZKObjectBase* s)
    {
        // The first four payload bytes hold the frame to join at. A negative value means a fresh
        // game from frame 0; 0 or more marks a late join, so Running will leave the seed and the
        // animations alone.
        int32_t c = -1;
        std::memcpy(&c, e.payload, 4);
        DebugConsole_Printf("Server says you are player %d of total %d players.\n", e.a, e.b);
        s->AddReal("player_id", e.a);
        s->AddReal("num_players", e.b);
        Random_SetSeed(static_cast<uint32_t>(g_Rollback.sessionSeed));
        g_Rollback.currentFrame = 0;
        if (c >= 0) {
            g_Rollback.lateJoin = true;
            g_Rollback.currentFrame = c;
        }
        g_Rollback.localPlayerId = e.a;
        g_Rollback.numPlayers = e.b;
        g_Rollback.gameInfoReceived = true;
        // The delay, latency and preferences were stored in the record earlier and are handed to
        // the session now. Preferences are sent only if they are in use and were really encoded.
        if (g_RollbackSession) {
            g_RollbackSession->SetFrameDelay(g_Rollback.inputFrameDelay);
            g_RollbackSession->SetExtraLatency(g_Rollback.extraNetworkLatency);
            if (g_Rollback.usePlayerPrefs && g_Rollback.defaultPrefs.present)
                g_RollbackSession->SetPlayerPrefs(g_Rollback.defaultPrefs.data, g_Rollback.defaultPrefs.size);
        }
        // Sizes the blocks from the definition in force now, so the input definition must be
        // settled before this event arrives.
        Rollback_SetPlayerCount(e.b);
    }
};

}  // namespace

// Creates the object on the first call and returns the same one afterwards. It has no fields of
// its own, so one instance can serve session after session; what changes lives in g_Rollback and
// the input tables.
Rollback::SessionListener* Rollback_Listener()
{
    // Never destroyed: a session's back-end may still hand its buffers back at program end.
    static KSSessionListener* listener = new KSSessionListener();
    return listener;
}
