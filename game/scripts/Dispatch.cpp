// The table of world-update events and what their cases share.
#include "game/scripts/Dispatch.h"

#include <cstring>

#include "game/GameAssets.h"

using ksl::Value;

namespace game {

namespace {

// The update events in the server's order; the cases of the events not listed with a function
// here are left to their own groups and choose nothing until then.
const DeltaEvent kEvents[] = {
    {"create", DeltaCreate},
    {"delete", DeltaDelete},
    {"updateFace", DeltaStep},
    {"moveSelf", DeltaStep},
    {"move", DeltaMove},
    {"rejectMove", DeltaRejectMove},
    {"updateDailyTasks", nullptr},
    {"colour", nullptr},
    {"outfitSelect", nullptr},
    {"DEBUG_pathEndpointAdd", DeltaPathEndpointAdd},
    {"DEBUG_pathEndpointDelete", DeltaPathEndpointDelete},
    {"DEBUG_losCheck", DeltaLosCheck},
    {"path", DeltaPath},
    {"pvpSet", nullptr},
    {"itemInvReject", nullptr},
    {"guildUpdateList", nullptr},
    {"guildUpdate", nullptr},
    {"createGuild", nullptr},
    {"inviteGuild", nullptr},
    {"itemInvPickup", nullptr},
    {"updateBank", nullptr},
    {"updateTaskPoints", nullptr},
    {"updateBonusExp", nullptr},
    {"updateAttributes", nullptr},
    {"updateStats", nullptr},
    {"updateBless", nullptr},
    {"addOffert", nullptr},
    {"offertSuccess", nullptr},
    {"updateTcoins", nullptr},
    {"notifyClient", nullptr},
    {"updateSelling", nullptr},
    {"updateSelling2", nullptr},
    {"damageEntity", nullptr},
    {"updateName", nullptr},
    {"pvpUpdate", nullptr},
    {"canChangeName", nullptr},
    {"levelUp", nullptr},
    {"experienceGain", nullptr},
    {"levelDown", nullptr},
    {"expLoss", nullptr},
    {"skillUp", nullptr},
    {"skillUpdate", nullptr},
    {"skillGain", nullptr},
    {"vocationSelected", nullptr},
    {"playerDied", DeltaPlayerDied},
    {"updateInv", nullptr},
    {"updateDepot", nullptr},
    {"updateTask", nullptr},
    {"taskKill", nullptr},
    {"cancelTask", nullptr},
    {"actionRadius", nullptr},
    {"spawnProjectile", nullptr},
    {"spawnEffect", nullptr},
    {"charRecover", nullptr},
    {"statusEffects", nullptr},
    {"antilogoutUpdate", nullptr},
    {"healEntity", nullptr},
    {"manaEntity", nullptr},
    {"runeCreate", nullptr},
    {"playerExhaust", nullptr},
    {"teleportEntity", DeltaTeleportEntity},
    {"showMessages", nullptr},
    {"showMessagesSpells", nullptr},
    {"showBroadcast", nullptr},
    {"serverSave", nullptr},
    {"playerVisible", nullptr},
    {"banEntity", nullptr},
    {"partyInvite", nullptr},
    {"partyReply", nullptr},
    {"partyLeave", nullptr},
    {"partyDisband", nullptr},
    {"updateChest", nullptr},
    {"updateQuests", nullptr},
    {"storeProduct", nullptr},
    {"outfitBought", nullptr},
    {"errorOutfit", nullptr},
    {"errorShop", nullptr},
    {"updateVocationStarter", nullptr},
    {"updateVocation", nullptr},
    {"noEnoughtLevel", nullptr},
    {"notPremium", nullptr},
    {"noItem", nullptr},
    {"noAccess", nullptr},
    {"updateAccess", nullptr},
    {"ranking", nullptr},
    {"attackMode", nullptr},
    {"premium", nullptr},
    {"coins", nullptr},
    {"promotionUpdate", nullptr},
    {"fragsUpdate", nullptr},
    {"fireDirect", nullptr},
};

constexpr int kEventCount = static_cast<int>(sizeof kEvents / sizeof kEvents[0]);
static_assert(kEventCount == 91, "the server's update events");

}  // namespace

const DeltaEvent* DeltaEvents(int* count)
{
    if (count) *count = kEventCount;
    return kEvents;
}

const DeltaEvent* FindDeltaEvent(const std::string& name)
{
    for (const DeltaEvent& e : kEvents)
        if (name == e.name) return &e;
    return nullptr;
}

Value WorldRoom(const Value& worldInd) { return ksl::Global("ROOM_LIST").At(worldInd.Int()); }

void GotoWorldRoom(const Value& worldInd)
{
    const Value room = WorldRoom(worldInd);
    ksl::Call("room_goto", room);
    ksl::With(Value(obj::oClient), [&](CInstance* client) { ksl::Set(client, "GameRoom", room); });
}

int BoundedLength(const Value& array, const char* what)
{
    if (!array.IsArray()) return 0;
    const int n = array.Length();
    if (n <= kMaxServerArray) return n;
    ksl::Debug(std::string("Skipped ") + what + ": " + std::to_string(n) + " elements (at most " +
               std::to_string(kMaxServerArray) + ")");
    return -1;
}

bool ReportSkipped(const std::string& what, const void* exception)
{
    const ZKKSLException& e = *static_cast<const ZKKSLException*>(exception);
    const Value caught = Value::Copy(e.m_value);
    std::string text = caught.IsStruct() && caught.Has("message") ? caught.Get("message").Text() : caught.Text();
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    ksl::Debug("Skipped " + what + ": " + text);
    return false;
}

}  // namespace game
