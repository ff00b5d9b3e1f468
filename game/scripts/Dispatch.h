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

// The events that only copy members of the element into entity and player variables, by their
// table of gates and assignments (StateEvents.cpp).
void DeltaCopy(const ksl::Value& e);
// Guilds, PvP and notices.
void DeltaPvpSet(const ksl::Value& e);
void DeltaGuildUpdateList(const ksl::Value& e);
void DeltaGuildUpdate(const ksl::Value& e);
void DeltaCreateGuild(const ksl::Value& e);
void DeltaNotifyClient(const ksl::Value& e);
void DeltaPvpUpdate(const ksl::Value& e);
// Parties.
void DeltaPartyInvite(const ksl::Value& e);
void DeltaPartyReply(const ksl::Value& e);
void DeltaPartyLeave(const ksl::Value& e);
void DeltaPartyDisband(const ksl::Value& e);
// Chests, shops, outfits, vocations, access.
void DeltaUpdateChest(const ksl::Value& e);
void DeltaStoreProduct(const ksl::Value& e);
void DeltaOutfitBought(const ksl::Value& e);
void DeltaErrorOutfit(const ksl::Value& e);
void DeltaErrorShop(const ksl::Value& e);
void DeltaUpdateVocation(const ksl::Value& e);
void DeltaRefusal(const ksl::Value& e);  // noEnoughtLevel, notPremium, noItem, noAccess
void DeltaUpdateAccess(const ksl::Value& e);
// Ranking and the player's status.
void DeltaRanking(const ksl::Value& e);
void DeltaAttackMode(const ksl::Value& e);
void DeltaPremium(const ksl::Value& e);
void DeltaCoins(const ksl::Value& e);
void DeltaPromotionUpdate(const ksl::Value& e);
void DeltaFragsUpdate(const ksl::Value& e);
// Damage, levels, experience, skills (CombatEvents.cpp).
void DeltaDamageEntity(const ksl::Value& e);
void DeltaLevelUp(const ksl::Value& e);
void DeltaLevelDown(const ksl::Value& e);
void DeltaExpLoss(const ksl::Value& e);
void DeltaSkillUp(const ksl::Value& e);
void DeltaSkillUpdate(const ksl::Value& e);
void DeltaSkillGain(const ksl::Value& e);
void DeltaExperienceGain(const ksl::Value& e);
// Projectiles, effects, heals.
void DeltaSpawnProjectile(const ksl::Value& e);
void DeltaSpawnEffect(const ksl::Value& e);
void DeltaActionRadius(const ksl::Value& e);
void DeltaHealEntity(const ksl::Value& e);
void DeltaManaEntity(const ksl::Value& e);
void DeltaRuneCreate(const ksl::Value& e);
void DeltaPlayerExhaust(const ksl::Value& e);
// Chat and broadcasts; direct damage.
void DeltaShowMessages(const ksl::Value& e);
void DeltaShowMessagesSpells(const ksl::Value& e);
void DeltaShowBroadcast(const ksl::Value& e);
void DeltaServerSave(const ksl::Value& e);
void DeltaFireDirect(const ksl::Value& e);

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
// Whether a server value (a struct) has a member (x, y, id and other built-in names included);
// false for any other value.
bool HasMember(const ksl::Value& value, const char* name);
// The vital values an update copies (hp, maxHp, mp, maxMp, level, experience) must be numbers:
// one of another kind raises the runtime's error; checked before anything is copied, so the whole
// update is skipped and the entity (and the HUD) keep their last good values. Other keys pass.
void RequireVitalNumber(const ksl::Value& element, const char* key);
// A sprite index by name (asset_get_index), -1 when the data file has none.
ksl::Value SpriteIndex(const ksl::Value& name);
// A decor whose record asks for collision has its collision block (objSolidBlock at the tile's
// top-left corner) in the current room: made when it has none there (a decor persists from room
// to room, its block does not).
void PlaceDecorCollider(CInstance* decor);
// The id of a game script by name (what a script reference holds), -1 when the game has none.
ksl::Value ScriptId(const char* name);
// An instance of an object on the layer "Instances"; vars, when a struct, are set before its
// Create event runs.
ksl::Value CreateAt(double x, double y, int object, const ksl::Value& vars = ksl::Value());
// An objEffect showing a sprite, which it has before its Create event runs.
ksl::Value CreateEffect(double x, double y, const ksl::Value& sprite);
// Whether an entity is in the local player's world (false while there is no local player).
bool SameWorldAsPlayer(CInstance* entity);
// Adds a text to the list of every instance of a text-list object (objText, objTextBroadcast)
// for five seconds, with the draw script named; with renew, a text already listed only gets
// its five seconds again.
void AddText(int listObject, const char* drawScript, const ksl::Value& text, bool renew);
// A message box "[System Message]\n" + msg; msg must be a text.
void SystemMessage(const ksl::Value& msg);
// The HUD's hotkeys follow the local player's inventory (hotkey_count on each objGUI).
void RefreshHotkeys();

// The length of an array of a server message; a value that is not an array gives 0.
int ArrayLength(const ksl::Value& array);

// Runs body; a runtime error it raises (a member the server left out, a value of the wrong kind,
// an index out of range) is written to the debug output as "Skipped <what>: <error>" and the
// game goes on. Returns false when it skipped.
template <typename F>
bool Guarded(const std::string& what, F&& body);

bool ReportSkipped(const std::string& what, const void* exception);

// A value the server sent that one use of it cannot take (a short hotkey entry, an id outside
// the item or spell table, an inventory slot that is no struct): that use is skipped. The first
// skip of each kind since the game started is written as "Skipped <kind>: <detail>", later ones
// silently.
void SkipServerValue(const std::string& kind, const std::string& detail);
// Runs one use of server values; a runtime error it raises skips that use, reported once per
// kind as above. Returns false when it skipped.
template <typename F>
bool SkipOnError(const std::string& kind, F&& body);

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

template <typename F>
bool game::SkipOnError(const std::string& kind, F&& body)
{
    try {
        body();
        return true;
    } catch (const ZKKSLException& e) {
        const ksl::Value caught = ksl::Value::Copy(e.m_value);
        std::string text = caught.IsStruct() && caught.Has("message") ? caught.Get("message").Text() : caught.Text();
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        SkipServerValue(kind, text);
        return false;
    }
}
