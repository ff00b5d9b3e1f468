// The world-update side of the game protocol: the table of update events that the dispatcher of
// server messages walks for "Deltas", the cases of each group of events (defined in their own
// files), and what those cases share (entity lookup, the local player, guarded runs that log and
// skip a malformed message instead of ending the game).
#pragma once

#include <string>

#include "game/Support/Ksl.h"

namespace game {

// One update event's case: it receives the update element and runs with oClient as self.
using DeltaCase = void (*)(const ksl::Value& element);

struct DeltaEvent {
    const char* name;
    DeltaCase run;  // null: an event this client does not act on yet (chooses nothing)
};

// The update events in the server's order (91 entries); *count receives their number.
const DeltaEvent* DeltaEvents(int* count);
// The entry of an event name (compared exactly), or null when the table has none.
const DeltaEvent* FindDeltaEvent(const std::string& name);

// Creation, removal and movement (create, delete, updateFace, moveSelf, move, rejectMove, path).
void DeltaCreate(const ksl::Value& e);
void DeltaDelete(const ksl::Value& e);
void DeltaStep(const ksl::Value& e);  // updateFace and moveSelf
void DeltaMove(const ksl::Value& e);
void DeltaRejectMove(const ksl::Value& e);
void DeltaPath(const ksl::Value& e);
// Path-finding debug markers.
void DeltaPathEndpointAdd(const ksl::Value& e);
void DeltaPathEndpointDelete(const ksl::Value& e);
void DeltaLosCheck(const ksl::Value& e);
// Death and teleport.
void DeltaPlayerDied(const ksl::Value& e);
void DeltaTeleportEntity(const ksl::Value& e);

// "ResChar": the local player and the game's tables.
void EnterGame(CInstance* client, const ksl::Value& message);

// The instance that shows an entity id (ksl_Script_EntityFind), or noone.
ksl::Value EntityFind(const ksl::Value& entityId);
// True when the local player exists and has this entity id (ksl_Script_isPlayerId).
bool IsPlayerId(const ksl::Value& entityId);
// The local player's instance when it exists, else null.
CInstance* LocalPlayer();
// The room of a world index (ROOM_LIST[worldInd]); a bad index raises the runtime error.
ksl::Value WorldRoom(const ksl::Value& worldInd);
// Requests the room of the local player's world and remembers it on the connection object as
// the room whose "WorldEntities" messages are applied.
void GotoWorldRoom(const ksl::Value& worldInd);
// A sprite index by name (asset_get_index), -1 when the data file has none.
ksl::Value SpriteIndex(const ksl::Value& name);

// At most this many elements of one array of a server message are taken; a longer array is
// reported and its message (or update) skipped.
constexpr int kMaxServerArray = 100000;
// The length of an array of a server message, or -1 after reporting it when it is longer than
// the bound. A value that is not an array gives 0.
int BoundedLength(const ksl::Value& array, const char* what);

// Runs body; a runtime error it raises (a member the server left out, a value of the wrong kind,
// an index out of range) is written to the debug output as "Skipped <what>: <error>" and the
// game goes on. Returns false when it skipped.
template <typename F>
bool Guarded(const std::string& what, F&& body);

bool ReportSkipped(const std::string& what, const void* exception);

}  // namespace game

#include "Files/Code/Code_Error.h"

template <typename F>
bool game::Guarded(const std::string& what, F&& body)
{
    try {
        body();
        return true;
    } catch (const ZKKSLException& e) {
        return ReportSkipped(what, &e);
    }
}
