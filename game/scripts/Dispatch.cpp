// The table of world-update events and what their cases share.
#include "game/scripts/Dispatch.h"

#include <cstring>

#include "Files/Script/Script_Main.h"
#include "game/GameAssets.h"

using ksl::Value;

namespace game {

namespace {

// The update events in the server's order, each with its case.
const DeltaEvent kEvents[] = {
    {"create", DeltaCreate},
    {"delete", DeltaDelete},
    {"updateFace", DeltaStep},
    {"moveSelf", DeltaStep},
    {"move", DeltaMove},
    {"rejectMove", DeltaRejectMove},
    {"updateDailyTasks", DeltaCopy},
    {"colour", DeltaCopy},
    {"outfitSelect", DeltaCopy},
    {"DEBUG_pathEndpointAdd", DeltaPathEndpointAdd},
    {"DEBUG_pathEndpointDelete", DeltaPathEndpointDelete},
    {"DEBUG_losCheck", DeltaLosCheck},
    {"path", DeltaPath},
    {"pvpSet", DeltaPvpSet},
    {"itemInvReject", DeltaCopy},
    {"guildUpdateList", DeltaGuildUpdateList},
    {"guildUpdate", DeltaGuildUpdate},
    {"createGuild", DeltaCreateGuild},
    {"inviteGuild", DeltaCopy},
    {"itemInvPickup", DeltaCopy},
    {"updateBank", DeltaCopy},
    {"updateTaskPoints", DeltaCopy},
    {"updateBonusExp", DeltaCopy},
    {"updateAttributes", DeltaCopy},
    {"updateStats", DeltaCopy},
    {"updateBless", DeltaCopy},
    {"addOffert", DeltaCopy},
    {"offertSuccess", DeltaCopy},
    {"updateTcoins", DeltaCopy},
    {"notifyClient", DeltaNotifyClient},
    {"updateSelling", DeltaCopy},
    {"updateSelling2", DeltaCopy},
    {"damageEntity", DeltaDamageEntity},
    {"updateName", DeltaCopy},
    {"pvpUpdate", DeltaPvpUpdate},
    {"canChangeName", DeltaCopy},
    {"levelUp", DeltaLevelUp},
    {"experienceGain", DeltaExperienceGain},
    {"levelDown", DeltaLevelDown},
    {"expLoss", DeltaExpLoss},
    {"skillUp", DeltaSkillUp},
    {"skillUpdate", DeltaSkillUpdate},
    {"skillGain", DeltaSkillGain},
    {"vocationSelected", DeltaCopy},
    {"playerDied", DeltaPlayerDied},
    {"updateInv", DeltaCopy},
    {"updateDepot", DeltaCopy},
    {"updateTask", DeltaCopy},
    {"taskKill", DeltaCopy},
    {"cancelTask", DeltaCopy},
    {"actionRadius", DeltaActionRadius},
    {"spawnProjectile", DeltaSpawnProjectile},
    {"spawnEffect", DeltaSpawnEffect},
    {"charRecover", DeltaCopy},
    {"statusEffects", DeltaCopy},
    {"antilogoutUpdate", DeltaCopy},
    {"healEntity", DeltaHealEntity},
    {"manaEntity", DeltaManaEntity},
    {"runeCreate", DeltaRuneCreate},
    {"playerExhaust", DeltaPlayerExhaust},
    {"teleportEntity", DeltaTeleportEntity},
    {"showMessages", DeltaShowMessages},
    {"showMessagesSpells", DeltaShowMessagesSpells},
    {"showBroadcast", DeltaShowBroadcast},
    {"serverSave", DeltaServerSave},
    {"playerVisible", DeltaCopy},
    {"banEntity", DeltaCopy},
    {"partyInvite", DeltaPartyInvite},
    {"partyReply", DeltaPartyReply},
    {"partyLeave", DeltaPartyLeave},
    {"partyDisband", DeltaPartyDisband},
    {"updateChest", DeltaUpdateChest},
    {"updateQuests", DeltaCopy},
    {"storeProduct", DeltaStoreProduct},
    {"outfitBought", DeltaOutfitBought},
    {"errorOutfit", DeltaErrorOutfit},
    {"errorShop", DeltaErrorShop},
    {"updateVocationStarter", DeltaCopy},
    {"updateVocation", DeltaUpdateVocation},
    {"noEnoughtLevel", DeltaRefusal},
    {"notPremium", DeltaRefusal},
    {"noItem", DeltaRefusal},
    {"noAccess", DeltaRefusal},
    {"updateAccess", DeltaUpdateAccess},
    {"ranking", DeltaRanking},
    {"attackMode", DeltaAttackMode},
    {"premium", DeltaPremium},
    {"coins", DeltaCoins},
    {"promotionUpdate", DeltaPromotionUpdate},
    {"fragsUpdate", DeltaFragsUpdate},
    {"fireDirect", DeltaFireDirect},
};

// Taken from the table itself, so it follows the rows; the assertion below stops the build when a
// row is added or dropped without its number being changed too.
constexpr int kEventCount = static_cast<int>(sizeof kEvents / sizeof kEvents[0]);
static_assert(kEventCount == 91, "the server's update events");

}  // namespace

// Hands out the table itself, not a copy: it lives as long as the program, and the caller must
// neither free nor change it. A caller that needs no length may pass null for count.
const DeltaEvent* DeltaEvents(int* count)
{
    if (count) *count = kEventCount;
    return kEvents;
}

// Compares whole names, case included, row by row, so "updateSelling" never matches
// "updateSelling2". The result points into the table and is null for a name without a row, which
// the caller has to check before using it.
const DeltaEvent* FindDeltaEvent(const std::string& name)
{
    for (const DeltaEvent& e : kEvents)
        if (name == e.name) return &e;
    return nullptr;
}

Value WorldRoom(const Value& worldInd)
{
    // The table is read by position: a world that is no number names no room.
    if (!worldInd.IsNumber()) Runtime_Error("unable to index ROOM_LIST with %s", worldInd.Text().c_str());
    return ksl::Global("ROOM_LIST").At(worldInd.Int());
}

// The room is looked up before anything changes, so a world that is no number raises its error
// with neither the room change requested nor GameRoom written.
void GotoWorldRoom(const Value& worldInd)
{
    const Value room = WorldRoom(worldInd);
    ksl::Call("room_goto", room);
    ksl::With(Value(obj::oClient), [&](CInstance* client) { ksl::Set(client, "GameRoom", room); });
}

// Any value that is no array counts as empty, so a loop bounded by this, as in DeltaActionRadius,
// runs zero times instead of failing on a missing list.
int ArrayLength(const Value& array) { return array.IsArray() ? array.Length() : 0; }

bool HasMember(const Value& value, const char* name)
{
    // The struct test comes first, so variable_struct_exists is never asked about another kind of
    // value. A member that is there but holds undefined still counts as present, which is why
    // callers test its type separately.
    return value.IsStruct() && ksl::Call("variable_struct_exists", value, name).Bool();
}

// Raises an error when one of the six listed keys is present with a value that is no number; an
// absent key or one outside the list passes. So hp "full" is refused, while moveSpeed is not
// looked at. Copy in CombatEvents.cpp runs this over all its keys before it writes the first, so a
// bad value leaves the entity wholly unchanged.
void RequireVitalNumber(const Value& element, const char* key)
{
    bool vital = false;
    for (const char* v : {"hp", "maxHp", "mp", "maxMp", "level", "experience"}) vital = vital || std::strcmp(v, key) == 0;
    if (!vital || !HasMember(element, key)) return;
    const Value v = element.Get(key);
    if (!v.IsNumber()) Runtime_Error("%s must be a number, not %s", key, v.Text().c_str());
}

Value ScriptId(const char* name)
{
    return Value(Script_FindId(name));
}

Value CreateAt(double x, double y, int object, const Value& vars)
{
    // AtEntity passes undefined when it has no variables to give, and the call is then made
    // without its last argument.
    if (vars.IsStruct()) return ksl::Call("instance_create_layer", x, y, "Instances", object, vars);
    return ksl::Call("instance_create_layer", x, y, "Instances", object);
}

Value CreateEffect(double x, double y, const Value& sprite)
{
    Value effect = CreateAt(x, y, obj::objEffect, ksl::Struct({{"sprite_index", sprite}}));
    // The creation struct reaches the instance's own variables; the built-in is set through its
    // setter here.
    effect.Set("sprite_index", sprite);
    return effect;
}

// False as well while there is no local player, so the damage and healing cases do nothing then. A
// missing worldInd reads as undefined instead of raising an error.
bool SameWorldAsPlayer(CInstance* entity)
{
    CInstance* player = LocalPlayer();
    return player && ksl::GetOr(entity, "worldInd", Value()) == ksl::GetOr(player, "worldInd", Value());
}

void AddText(int listObject, const char* drawScript, const Value& text, bool renew)
{
    // Five seconds counted in steps: at a room_speed of 60 this is 300.
    const double life = ksl::Global("room_speed").Real() * 5;
    ksl::With(Value(listObject), [&](CInstance* list) {
        // With renew, a text already listed only gets its full life back and no second line is
        // added; the return leaves just this list's turn. When textExists answers noone, control
        // falls through to the addText call below.
        if (renew) {
            Value listed = ksl::CallMethod(ksl::Get(list, "textExists"), text);
            if (listed != Value(ksl::kNoone)) {
                listed.Set("life", life);
                return;
            }
        }
        ksl::CallMethod(ksl::Get(list, "addText"), ScriptId(drawScript), text, life, Value(), Value());
    });
}

void SystemMessage(const Value& msg)
{
    // Text joined to the prefix must be a string; anything else raises an error before a dialog
    // opens.
    if (!msg.IsString()) Runtime_Error("unable to add a number to string");
    ksl::Call("show_message_async", "[System Message]\n" + msg.Text());
}

// The pointer must be to a ZKKSLException, since the cast below is unchecked. The logged text is
// the thrown struct's message member, or the thrown value's own text when it has none. The result
// is false on every path.
bool ReportSkipped(const std::string& what, const void* exception)
{
    const ZKKSLException& e = *static_cast<const ZKKSLException*>(exception);
    const Value caught = Value::Copy(e.m_value);
    std::string text = caught.IsStruct() && caught.Has("message") ? caught.Get("message").Text() : caught.Text();
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    ksl::Debug("Skipped " + what + ": " + text);
    return false;
}

// Logs a kind of skipped value once per game, so a server repeating the same bad value cannot
// flood the log. Only the kind is the key: a second call with the same kind and another detail
// stays silent.
void SkipServerValue(const std::string& kind, const std::string& detail)
{
    // The kinds already reported live in a global of the running game, so a new game (and a
    // restart) reports them afresh.
    Value seen = ksl::GlobalExists("__skippedKinds") ? ksl::Global("__skippedKinds") : Value();
    // Covers both the first skip of a game, when the global does not exist yet, and a global
    // holding something other than a struct.
    if (!seen.IsStruct()) {
        seen = ksl::Struct();
        ksl::SetGlobal("__skippedKinds", seen);
    }
    if (seen.Has(kind.c_str())) return;
    seen.Set(kind.c_str(), true);
    constexpr size_t kShown = 200;
    // A detail of 250 characters is logged as its first 200 and three dots; one of exactly 200 is
    // logged whole.
    ksl::Debug("Skipped " + kind + ": " + (detail.size() > kShown ? detail.substr(0, kShown) + "..." : detail));
}

}  // namespace game
