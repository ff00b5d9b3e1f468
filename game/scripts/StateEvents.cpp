// World-update events that copy the server's values into player and entity state: one table of
// gates and assignments for the events that only copy, and the events of guilds, PvP, names,
// vocations, visibility, bans, parties, quests, shops and the player's status that do a little
// more (a notice, a message box, a member inside a struct, the HUD's copy).
#include <string>

#include "Files/Code/Code_Error.h"
#include "game/GameAssets.h"
#include "game/Support/Ksl.h"
#include "game/scripts/Dispatch.h"
#include "game/scripts/Rules.h"

using ksl::Value;

namespace {

// Decides when DeltaCopy applies a row. The gate does not fix whose variables change: an Entity
// row may still write to the local player, as updateBank does.
enum class Gate {
    Entity,         // the event's entity exists (its steps run with it as self)
    LocalPlayerId,  // the event's entityId is the local player's
};

// Chosen for each assignment rather than for each event, so one row can mix them: offertSuccess
// replaces the entity's `inv` and then changes one member inside its `bank`.
enum class Target {
    Entity,           // the entity's variable
    Player,           // the local player's variable
    EntityBankCoins,  // `coins` inside the entity's `bank`
    PlayerBankCoins,  // `coins` inside the local player's `bank`
};

// The variable and the member may have different names: {E, "moveSpeed", "spd"} reads `spd` from
// the update and stores it as `moveSpeed`.
struct Assign {
    Target target;
    const char* variable;
    const char* key;  // the element's member
};

// Slots a row does not fill are zero-initialised, so their variable is null and ends the list.
// updateAttributes fills all six and has no null, so there the array bound ends the loop; a longer
// row needs a larger array.
struct CopyRule {
    const char* event;
    Gate gate;
    Assign assigns[6];  // in order; a null variable ends the list
    bool hotkeys;       // the HUD's hotkeys follow the local player's inventory afterwards
};

// Short names that keep the table rows readable. EB and PB write inside the existing bank struct,
// while a plain E or P replaces the whole variable.
constexpr Target E = Target::Entity, P = Target::Player, EB = Target::EntityBankCoins, PB = Target::PlayerBankCoins;

// The events that only copy members of the element into variables.
const CopyRule kCopyRules[] = {
    {"updateDailyTasks", Gate::Entity, {{E, "dailyTasks", "dailyTasks"}}, false},
    {"colour", Gate::Entity,
     {{E, "feet_sprite_color", "feet_sprite_color"}, {E, "legs_sprite_color", "legs_sprite_color"},
      {E, "body_sprite_color", "body_sprite_color"}, {E, "head_sprite_color", "head_sprite_color"}},
     false},
    {"outfitSelect", Gate::Entity, {{E, "outfit", "outfit"}}, false},
    {"itemInvReject", Gate::LocalPlayerId, {{P, "inv", "inv"}}, false},
    {"itemInvPickup", Gate::LocalPlayerId, {{P, "inv", "inv"}, {PB, "coins", "bank"}}, false},
    {"updateBank", Gate::Entity, {{P, "bank", "bank"}}, false},
    {"updateTaskPoints", Gate::Entity, {{P, "taskPoints", "tPoints"}}, false},
    {"updateBonusExp", Gate::Entity, {{P, "experienceBonus", "expBonus"}}, false},
    {"updateAttributes", Gate::Entity,
     {{E, "currentAttributePoints", "currentAttributePoints"}, {E, "attributePoints", "attributePoints"},
      {E, "maxHp", "maxHp"}, {E, "maxMp", "maxMp"}, {E, "hp", "hp"}, {E, "mp", "mp"}},
     false},
    {"updateStats", Gate::Entity, {{E, "moveSpeed", "spd"}, {E, "currentAttributePoints", "currentAttributePoints"}}, false},
    {"updateBless", Gate::Entity, {{P, "bless", "bless"}, {P, "bank", "gold"}}, false},
    {"addOffert", Gate::Entity, {{E, "tradeShop", "offerts"}, {E, "inv", "inv"}}, false},
    {"offertSuccess", Gate::Entity, {{E, "inv", "invChar"}, {EB, "coins", "coinsChar"}}, false},
    {"updateTcoins", Gate::Entity, {{E, "coins", "coins"}}, false},
    {"updateSelling", Gate::Entity, {{E, "tradeShop", "offertsSeller"}, {EB, "coins", "coinsSeller"}}, false},
    {"updateSelling2", Gate::Entity, {{E, "tradeShop", "offertsSeller"}, {EB, "coins", "coinsSeller"}}, false},
    {"updateInv", Gate::Entity, {{E, "inv", "inv"}, {E, "equip", "equip"}}, true},
    {"updateDepot", Gate::Entity, {{E, "inv", "inv"}, {E, "depot", "depot"}}, true},
    {"updateTask", Gate::Entity, {{E, "currentTask", "currentTask"}, {E, "taskKills", "taskKills"}}, false},
    {"taskKill", Gate::Entity, {{E, "taskKills", "task"}}, false},
    {"cancelTask", Gate::Entity, {{E, "currentTask", "currentTask"}, {E, "taskKills", "taskKills"}}, false},
    {"charRecover", Gate::Entity, {{E, "hp", "hp"}, {E, "mp", "mp"}}, false},
    {"statusEffects", Gate::Entity, {{E, "statusEffects", "statusEffects"}}, false},
    {"antilogoutUpdate", Gate::Entity, {{E, "antilogout", "antilogoutTime"}}, false},
    {"canChangeName", Gate::Entity, {{E, "canChangeName", "canChangeName"}}, false},
    {"updateName", Gate::Entity, {{E, "canChangeName", "canChangeName"}, {P, "name", "name"}}, false},
    {"vocationSelected", Gate::Entity, {{E, "vocation", "vocation"}}, false},
    {"inviteGuild", Gate::Entity, {{E, "guildInv", "guildInv"}}, false},
    {"playerVisible", Gate::Entity, {{E, "visible", "visible"}, {E, "override_visible", "visible"}}, false},
    {"banEntity", Gate::Entity, {{E, "ban", "ban"}}, false},
    {"updateQuests", Gate::Entity, {{E, "quests", "quests"}}, false},
    {"updateVocationStarter", Gate::Entity, {{E, "vocation", "vocation"}}, false},
};

// Guards each step that writes into a nested struct. The error names the member and shows the
// value found, so a badly shaped record is reported before anything is set in it.
void RequireStruct(const Value& value, const char* what)
{
    if (!value.IsStruct()) Runtime_Error("%s must be a struct, not %s", what, value.Text().c_str());
}

// Sets `coins` inside an instance's `bank` record, keeping its other members.
void SetBankCoins(CInstance* holder, const Value& coins)
{
    // The struct is changed in place and not stored back, which works because a struct value
    // refers to the same struct the instance holds.
    Value bank = ksl::Get(holder, "bank");
    RequireStruct(bank, "bank");
    bank.Set("coins", coins);
}

// Works in two passes: every key of the row is checked before the first assignment, so an update
// refused by the check has changed no variable. The assignments then run in table order. `entity`
// is written without a null test, so a row with an Entity target needs a gate that supplies one.
void Apply(const CopyRule& rule, const Value& e, CInstance* entity)
{
    // This pass skips null slots instead of stopping at the first, which gives the same result
    // because the filled slots come first.
    for (const Assign& a : rule.assigns)
        if (a.variable) game::RequireVitalNumber(e, a.key);
    for (const Assign& a : rule.assigns) {
        if (!a.variable) break;
        // A member the update left out (or that was left out for its kind) keeps its variable.
        if (!game::HasMember(e, a.key)) continue;
        const Value value = e.Get(a.key);
        // The local player's variables are written only while there is a local player.
        CInstance* player = game::LocalPlayer();
        // Only the two player targets test for null, because the entity comes from the gate while
        // the local player is looked up separately and may be absent.
        switch (a.target) {
        case Target::Entity: ksl::Set(entity, a.variable, value); break;
        case Target::Player:
            if (player) ksl::Set(player, a.variable, value);
            break;
        case Target::EntityBankCoins: SetBankCoins(entity, value); break;
        case Target::PlayerBankCoins:
            if (player) SetBankCoins(player, value);
            break;
        }
    }
}

// Runs the body with the entity as the current instance. An id that matches no entity gives noone,
// so the body does not run and the update has no effect. Handlers that ignore the instance
// argument use this purely as an existence test.
template <typename F>
void WithEntity(const Value& entityId, F&& body)
{
    ksl::With(game::EntityFind(entityId), body);
}

// Every active instance of an object.
template <typename F>
void WithEach(int object, F&& body)
{
    ksl::With(Value(object), body);
}

// A member the handler reads after it has stored its lists: one the update lacks raises there.
Value ReadMember(const Value& e, const char* name)
{
    // Because it is called after the store, a missing message raises with the new inventory or
    // outfit list already in place.
    if (!game::HasMember(e, name)) Runtime_Error("the update has no member %s", name);
    return e.Get(name);
}

// Passes true as the last argument of AddText, where the chest and promotion notices pass false,
// so those two cannot simply be switched to this helper.
void GuiNotice(const Value& text) { game::AddText(game::obj::objText, "draw_textGUI", text, true); }

}  // namespace

namespace game {

// Runs the count inside each HUD instance, since the script works on its caller. With no HUD in
// the room it does nothing.
void RefreshHotkeys()
{
    WithEach(obj::objGUI, [](CInstance*) { ksl::CallScript(&ksl_Script_hotkey_count); });
}

// Finds the row by a linear search on the event name and applies the first match only, so a second
// row with the same name would never run. A name with no row changes nothing. For example,
// updateInv copies `inv` and `equip` to the entity, then recounts the hotkeys if that entity is
// the local player.
void DeltaCopy(const Value& e)
{
    const std::string name = e.Get("event").Text();
    for (const CopyRule& rule : kCopyRules) {
        if (name != rule.event) continue;
        const Value entityId = e.Get("entityId");
        if (rule.gate == Gate::Entity) {
            ksl::With(EntityFind(entityId), [&](CInstance* entity) { Apply(rule, e, entity); });
        } else if (IsPlayerId(entityId)) {
            // The local player stands in as the entity here. The rows with this gate use only
            // player targets, so the argument is not written through at present.
            Apply(rule, e, LocalPlayer());
        }
        // Must follow Apply, so that the recount sees the inventory just stored. Updates for other
        // entities skip it, as the HUD shows only the local player's items.
        if (rule.hotkeys && IsPlayerId(entityId)) RefreshHotkeys();
        return;
    }
}

// Searches the same table as DeltaCopy, so a name accepted here is sure to have a row there, and a
// new row needs no second registration.
bool IsCopyEvent(const std::string& name)
{
    for (const CopyRule& rule : kCopyRules)
        if (name == rule.event) return true;
    return false;
}

}  // namespace game

namespace game {

// ---- guilds, PvP and notices ------------------------------------------------------------------

void DeltaPvpSet(const Value& e)
{
    // The HUD option follows only the local player's own setting, while `pvp.enabled` is updated
    // on whichever entity the event names.
    const Value enable = e.Get("enable");
    if (IsPlayerId(e.Get("entityId"))) WithEach(obj::objGUI, [&](CInstance* gui) { ksl::Set(gui, "optPvp", enable); });
    WithEntity(e.Get("entityId"), [&](CInstance* entity) {
        Value pvp = ksl::Get(entity, "pvp");
        RequireStruct(pvp, "pvp");
        pvp.Set("enabled", enable);
    });
}

void DeltaGuildUpdateList(const Value& e)
{
    // The entity serves only as a gate: the guild goes into a global that is shared by the whole
    // client, not into the entity's own `guild`.
    WithEntity(e.Get("entityId"), [&](CInstance*) { ksl::SetGlobal("guild", e.Get("guild")); });
}

void DeltaGuildUpdate(const Value& e)
{
    // One event carries either of two changes. When `guildInv` is present it wins, and a `guild`
    // in the same update is ignored.
    WithEntity(e.Get("entityId"), [&](CInstance* entity) {
        if (game::HasMember(e, "guildInv"))
            ksl::Set(entity, "guildInv", e.Get("guildInv"));
        else
            ksl::Set(entity, "guild", e.Get("guild"));
    });
}

void DeltaCreateGuild(const Value& e)
{
    WithEntity(e.Get("entityId"), [&](CInstance* entity) {
        ksl::Set(entity, "guild", e.Get("guild"));
        GuiNotice(e.Get("msg"));
    });
}

void DeltaNotifyClient(const Value& e)
{
    WithEntity(e.Get("entityId"), [&](CInstance*) { GuiNotice(e.Get("msg")); });
}

// ---- PvP timers -------------------------------------------------------------------------------

void DeltaPvpUpdate(const Value& e)
{
    // The skull and pvp parts are independent, so an update may carry either or both, and each
    // writes only its own member of the timer.
    WithEntity(e.Get("entityId"), [&](CInstance* entity) {
        // The entity's timer is read only by the steps that write into it: an element with
        // neither key touches nothing.
        auto timer = [&] {
            // Returns the struct held inside the entity, not a separate record, so a Set on the
            // result changes the entity's own timer.
            const Value pvp = ksl::Get(entity, "pvp");
            RequireStruct(pvp, "pvp");
            const Value t = pvp.Get("timer");
            RequireStruct(t, "timer");
            return t;
        };
        if (game::HasMember(e, "skull")) {
            const Value skull = e.Get("skull");
            RequireStruct(skull, "skull");
            // The member name is itself data, so it has to be listed at run time. Only the first
            // is taken: a skull of {"a": 50} sets `skullExpire.a` to 50 and leaves its other
            // members alone. The skull must have at least one member.
            const Value name = ksl::Call("variable_struct_get_names", skull).At(0);
            Value expire = timer().Get("skullExpire");
            RequireStruct(expire, "skullExpire");
            ksl::Call("variable_struct_set", expire, name, ksl::Call("variable_struct_get", skull, name));
        }
        if (game::HasMember(e, "pvp")) timer().Set("pvp", e.Get("pvp"));
    });
}

// ---- parties ----------------------------------------------------------------------------------

void DeltaPartyInvite(const Value& e)
{
    // Looks through the player instances instead of using EntityFind. GetOr yields undefined for a
    // player that has no `entityId`, so that instance is passed over without an error.
    WithEach(obj::objPlayer, [&](CInstance* player) {
        if (ksl::GetOr(player, "entityId", Value()) != e.Get("entityId")) return;
        ksl::Set(player, "inviteId", e.Get("partyId"));
        // The invitation is recorded on whichever player matches, but the reply menu opens only
        // when that player is the local one.
        if (IsPlayerId(ksl::Get(player, "entityId")))
            WithEach(obj::objGUI, [](CInstance* gui) {
                // The two ids belong together: changing one alone would pair one menu's logic with
                // another menu's drawing.
                ksl::Set(gui, "menu_state", ScriptId("menu_party_reply"));
                ksl::Set(gui, "menu_state_draw", ScriptId("menu_party_reply_draw"));
            });
    });
}

void DeltaPartyReply(const Value& e)
{
    WithEach(obj::objPlayer, [&](CInstance* player) {
        if (ksl::GetOr(player, "entityId", Value()) == e.Get("entityId")) ksl::Set(player, "partyId", e.Get("partyId"));
    });
}

void DeltaPartyLeave(const Value& e)
{
    // Leaving stores a null pointer instead of removing the variable, so later reads of `partyId`
    // still find it.
    WithEach(obj::objPlayer, [&](CInstance* player) {
        if (ksl::GetOr(player, "entityId", Value()) == e.Get("entityId")) ksl::Set(player, "partyId", Value::NullPointer());
    });
}

void DeltaPartyDisband(const Value& e)
{
    // Matches on the party instead of the entity, so one update clears all its members present
    // here. Disbanding party 7 resets each player whose `partyId` is 7 and leaves those in party 8
    // untouched.
    WithEach(obj::objPlayer, [&](CInstance* player) {
        if (ksl::GetOr(player, "partyId", Value()) == e.Get("partyId")) ksl::Set(player, "partyId", Value::NullPointer());
    });
}

// ---- chests, shops, outfits -------------------------------------------------------------------

void DeltaUpdateChest(const Value& e)
{
    // The inventory is stored before the message is read, so the items are kept even if the update
    // has no `msg`.
    WithEntity(e.Get("entityId"), [&](CInstance* entity) {
        ksl::Set(entity, "inv", e.Get("inv"));
        AddText(obj::objText, "draw_textGUI", ReadMember(e, "msg"), false);
    });
}

void DeltaStoreProduct(const Value& e)
{
    WithEntity(e.Get("entityId"), [&](CInstance* entity) {
        ksl::Set(entity, "inv", e.Get("inv"));
        SystemMessage(ReadMember(e, "msg"));
    });
}

void DeltaOutfitBought(const Value& e)
{
    WithEntity(e.Get("entityId"), [&](CInstance* entity) {
        ksl::Set(entity, "outfits", e.Get("outfits"));
        SystemMessage(ReadMember(e, "msg"));
    });
}

void DeltaErrorOutfit(const Value& e)
{
    WithEntity(e.Get("entityId"), [&](CInstance*) { SystemMessage(e.Get("msg")); });
}

void DeltaErrorShop(const Value& e)
{
    // The text is fixed, so nothing but `entityId` is read from the update. The asynchronous box
    // does not pause the game while it is open.
    WithEntity(e.Get("entityId"), [&](CInstance*) {
        ksl::Call("show_message_async", "[System Message]\nYou do not have enought coins to afford this service.");
    });
}

// ---- vocations and access ---------------------------------------------------------------------

void DeltaUpdateVocation(const Value& e)
{
    // The named entity must exist, yet the vocation is written to the local player. The return
    // leaves only the lambda, and without a local player neither the value nor a notice is
    // applied.
    WithEntity(e.Get("entityId"), [&](CInstance*) {
        CInstance* player = LocalPlayer();
        if (!player) return;
        ksl::Set(player, "vocation", e.Get("vocation"));
        // Each vocation is a single bit, which lets validateSpellUsage test it against a mask: an
        // allowed mask of 6 admits 2 and 4, but 6 & 8 is 0 and refuses a paladin. The comparison
        // here is for equality, so any other value, such as 6, is stored without a notice.
        const Value vocation = e.Get("vocation");
        const char* notice = vocation == Value(2)    ? "You are now a knight."
                             : vocation == Value(4)  ? "You are now a mage."
                             : vocation == Value(8)  ? "You are now a paladin."
                             : vocation == Value(16) ? "You are now a druid."
                                                     : nullptr;
        if (notice) GuiNotice(notice);
    });
}

// noEnoughtLevel, notPremium, noItem, noAccess: the server's refusal.
void DeltaRefusal(const Value& e)
{
    WithEntity(e.Get("entityId"), [&](CInstance*) { GuiNotice(e.Get("message")); });
}

void DeltaUpdateAccess(const Value& e)
{
    // Access and inventory are both stored before the notice is read, so a missing `msg` does not
    // hold back either of them.
    WithEntity(e.Get("entityId"), [&](CInstance* entity) {
        ksl::Set(entity, "accessTeleport", e.Get("accessTeleport"));
        ksl::Set(entity, "inv", e.Get("inv"));
        GuiNotice(ReadMember(e, "msg"));
    });
}

// ---- ranking and the player's status ----------------------------------------------------------

void DeltaRanking(const Value& e)
{
    // The list is kept on the HUD, which shows it. The entity is only checked for existence and is
    // not changed.
    WithEntity(e.Get("entityId"), [&](CInstance*) {
        WithEach(obj::objGUI, [&](CInstance* gui) { ksl::Set(gui, "rankList", e.Get("rankList")); });
    });
}

void DeltaAttackMode(const Value& e)
{
    // The HUD's copy changes only for the local player, while the entity's own `factor` is set for
    // anyone, the same split as in DeltaPvpSet.
    if (IsPlayerId(e.Get("entityId")))
        WithEach(obj::objGUI, [&](CInstance* gui) { ksl::Set(gui, "optFactor", e.Get("factor")); });
    WithEntity(e.Get("entityId"), [&](CInstance* entity) { ksl::Set(entity, "factor", e.Get("factor")); });
}

// premium and coins name no entity: they are the local player's, and wait for it.
void DeltaPremium(const Value& e)
{
    // Converted to a 64-bit integer before it is stored, so `expires` has one numeric type
    // whatever number the server sent.
    const Value expires = ksl::Call("int64", e.Get("premium"));
    CInstance* player = LocalPlayer();
    if (!player) return;
    Value premium = ksl::Get(player, "premium");
    RequireStruct(premium, "premium");
    premium.Set("expires", expires);
    ksl::Call("show_message_async", "[System Message]\nPremium time added");
}

void DeltaCoins(const Value& e)
{
    // This is the player's own `coins` variable, separate from the `coins` inside `bank` that
    // SetBankCoins changes.
    const Value coins = e.Get("coins");
    if (CInstance* player = LocalPlayer()) ksl::Set(player, "coins", coins);
}

void DeltaPromotionUpdate(const Value& e)
{
    // LocalPlayer() is used below without a null test, so this relies on IsPlayerId being true
    // only while a local player exists. DeltaFragsUpdate depends on the same rule.
    if (!IsPlayerId(e.Get("entityId"))) return;
    ksl::Set(LocalPlayer(), "promotions", e.Get("promotion"));
    AddText(obj::objText, "draw_textBroadcast", Value("\nYou have been promoted!"), false);
}

void DeltaFragsUpdate(const Value& e)
{
    if (!IsPlayerId(e.Get("entityId"))) return;
    // The count lies two structs deep, at `pvp.timer.frags`. Each level is checked before it is
    // entered, and only `frags` is replaced, so the skull and pvp timers beside it survive.
    const Value pvp = ksl::Get(LocalPlayer(), "pvp");
    RequireStruct(pvp, "pvp");
    Value timer = pvp.Get("timer");
    RequireStruct(timer, "timer");
    timer.Set("frags", e.Get("frags"));
}

}  // namespace game
