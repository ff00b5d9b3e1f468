// The table of what the game reads of the server's values, and the checks against it (Schema.h).
#include "game/scripts/Schema.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "game/GameAssets.h"
#include "game/scripts/Dispatch.h"

using ksl::Value;

namespace game {

namespace {

constexpr SchemaScope Msg = SchemaScope::Message, Upd = SchemaScope::Update, Rec = SchemaScope::Record;
constexpr SchemaKind Num = SchemaKind::Number, Txt = SchemaKind::Text, Bol = SchemaKind::Bool, Obj = SchemaKind::Struct,
                     Arr = SchemaKind::Array, Id = SchemaKind::Id, Any = SchemaKind::Any;
constexpr SchemaMode Req = SchemaMode::Required, Opt = SchemaMode::Optional, Ins = SchemaMode::Instance,
                     Pre = SchemaMode::Present;

// The fallbacks that recur: no entity, an empty slot (noone), the empty text, the empty list.
constexpr const char* kNoEntity = "-1";
constexpr const char* kEmptySlot = "-4";
constexpr const char* kEmptyText = "\"\"";
constexpr const char* kEmptyList = "[]";
constexpr const char* kEmptyStruct = "{}";
constexpr const char* kNoEquipment = "[-4,-4,-4,-4,-4,-4,-4,-4,-4]";
constexpr const char* kNoHotkeys = "[-4,-4,-4,-4,-4,-4,-4,-4,-4,-4,-4,-4]";

const SchemaRow kRows[] = {
    // ---- message Types ------------------------------------------------------------------------
    // A Ping's echo without its time would show the whole clock as the ping: it is skipped.
    {Msg, "Ping", "Time", Num, Req, nullptr, nullptr},
    // A ban without its time or reason (or with a time that is no number) is skipped: reading the
    // missing member, or taking the time from a text, would end the game.
    {Msg, "CharacterBanned", "time", Num, Req, nullptr, nullptr},
    {Msg, "CharacterBanned", "reason", Any, Req, nullptr, nullptr},  // shown as text, whatever it is
    // A "Close" without its reason is skipped, the notice unbuilt and no restart (reading the
    // missing member would end the game).
    {Msg, "Close", "reason", Any, Req, nullptr, nullptr},
    {Msg, "ResChar", "character", Obj, Req, kEmptyStruct, "character"},
    {Msg, "ResChar", "items", Arr, Req, kEmptyList, "item"},
    {Msg, "ResChar", "spells", Arr, Req, kEmptyList, "spell"},
    {Msg, "ResChar", "taskCollection", Any, Opt, nullptr, nullptr},
    {Msg, "ResChar", "dailyTasks", Any, Opt, nullptr, nullptr},
    {Msg, "ResChar", "forgeItems", Any, Opt, nullptr, nullptr},
    // The game's constants: one of another kind is left out, and its uses keep their defaults.
    {Msg, "ResChar", "maxAtrDefense", Num, Opt, nullptr, nullptr},
    {Msg, "ResChar", "movementFactor", Num, Opt, nullptr, nullptr},
    {Msg, "ResChar", "formulaVariation", Num, Opt, nullptr, nullptr},
    {Msg, "ResChar", "timezone", Num, Opt, nullptr, nullptr},
    {Msg, "World", "entities", Arr, Req, kEmptyList, "entity"},
    {Msg, "WorldEntities", "entities", Arr, Req, kEmptyList, "entity"},
    {Msg, "Deltas", "deltas", Arr, Req, kEmptyList, nullptr},

    // ---- update events ------------------------------------------------------------------------
    // Req: missing or of another kind, the update is skipped. Pre (a member the event stores or
    // shows as it comes): missing, the update is skipped; of another kind, that member is left out.
    // Opt: a member the event looks for before it reads it.
    {Upd, "create", "entity", Any, Req, nullptr, "entity"},
    {Upd, "delete", "entityId", Id, Req, nullptr, nullptr},
    // A step's direction and tiles go to the entity's own conversions, which raise on one of
    // another kind: the update is then skipped there, with nothing queued.
    {Upd, "updateFace", "entityId", Id, Req, nullptr, nullptr},
    {Upd, "updateFace", "face", Any, Opt, nullptr, nullptr},
    {Upd, "updateFace", "x", Any, Opt, nullptr, nullptr},
    {Upd, "updateFace", "y", Any, Opt, nullptr, nullptr},
    {Upd, "moveSelf", "entityId", Id, Req, nullptr, nullptr},
    {Upd, "moveSelf", "face", Any, Opt, nullptr, nullptr},
    {Upd, "moveSelf", "x", Any, Opt, nullptr, nullptr},
    {Upd, "moveSelf", "y", Any, Opt, nullptr, nullptr},
    {Upd, "move", "entityId", Id, Req, nullptr, nullptr},
    {Upd, "move", "face", Any, Opt, nullptr, nullptr},
    {Upd, "move", "x", Any, Opt, nullptr, nullptr},
    {Upd, "move", "y", Any, Opt, nullptr, nullptr},
    {Upd, "rejectMove", "entityId", Id, Req, nullptr, nullptr},
    {Upd, "rejectMove", "x", Any, Opt, nullptr, nullptr},
    {Upd, "rejectMove", "y", Any, Opt, nullptr, nullptr},
    {Upd, "updateDailyTasks", "entityId", Id, Req, nullptr, nullptr},
    {Upd, "updateDailyTasks", "dailyTasks", Any, Pre, nullptr, nullptr},
    {Upd, "colour", "entityId", Id, Req, nullptr, nullptr},
    // Colours, coins, points, speeds and names are stored as they come: their readers draw, show
    // or compare them, or take a default for a speed that is no number.
    {Upd, "colour", "feet_sprite_color", Any, Pre, nullptr, nullptr},
    {Upd, "colour", "legs_sprite_color", Any, Pre, nullptr, nullptr},
    {Upd, "colour", "body_sprite_color", Any, Pre, nullptr, nullptr},
    {Upd, "colour", "head_sprite_color", Any, Pre, nullptr, nullptr},
    {Upd, "outfitSelect", "entityId", Id, Req, nullptr, nullptr},
    {Upd, "outfitSelect", "outfit", Any, Pre, nullptr, nullptr},
    {Upd, "DEBUG_pathEndpointAdd", "x", Num, Req, nullptr, nullptr},
    {Upd, "DEBUG_pathEndpointAdd", "y", Num, Req, nullptr, nullptr},
    // A tile of another kind is only compared with the markers' tiles: it matches none.
    {Upd, "DEBUG_pathEndpointDelete", "x", Any, Req, nullptr, nullptr},
    {Upd, "DEBUG_pathEndpointDelete", "y", Any, Req, nullptr, nullptr},
    {Upd, "DEBUG_losCheck", "points", Arr, Req, nullptr, "point"},
    {Upd, "path", "entityId", Id, Req, nullptr, nullptr},
    {Upd, "path", "path", Any, Pre, nullptr, nullptr},
    {Upd, "pvpSet", "entityId", Id, Req, nullptr, nullptr},
    {Upd, "pvpSet", "enable", Any, Req, nullptr, nullptr},  // stored as it comes
    {Upd, "itemInvReject", "entityId", Id, Req, nullptr, nullptr},
    {Upd, "itemInvReject", "inv", Arr, Pre, nullptr, "slot"},
    {Upd, "guildUpdateList", "entityId", Id, Req, nullptr, nullptr},
    {Upd, "guildUpdateList", "guild", Any, Req, nullptr, nullptr},
    {Upd, "guildUpdate", "entityId", Id, Req, nullptr, nullptr},
    {Upd, "guildUpdate", "guildInv", Any, Opt, nullptr, nullptr},
    {Upd, "guildUpdate", "guild", Any, Opt, nullptr, nullptr},
    {Upd, "createGuild", "entityId", Id, Req, nullptr, nullptr},
    {Upd, "createGuild", "guild", Any, Req, nullptr, nullptr},
    {Upd, "createGuild", "msg", Any, Req, nullptr, nullptr},  // shown as text, whatever it is
    {Upd, "inviteGuild", "entityId", Id, Req, nullptr, nullptr},
    {Upd, "inviteGuild", "guildInv", Any, Pre, nullptr, nullptr},
    {Upd, "itemInvPickup", "entityId", Id, Req, nullptr, nullptr},
    {Upd, "itemInvPickup", "inv", Arr, Pre, nullptr, "slot"},
    {Upd, "itemInvPickup", "bank", Any, Pre, nullptr, nullptr},
    {Upd, "updateBank", "entityId", Id, Req, nullptr, nullptr},
    // The bank record stays a struct: a later update of its coins (a pickup, a sale) sets a member
    // inside it and would raise on another kind, losing that update.
    {Upd, "updateBank", "bank", Obj, Pre, nullptr, "bank"},
    {Upd, "updateTaskPoints", "entityId", Id, Req, nullptr, nullptr},
    {Upd, "updateTaskPoints", "tPoints", Any, Pre, nullptr, nullptr},
    {Upd, "updateBonusExp", "entityId", Id, Req, nullptr, nullptr},
    // The HUD counts the bonus down as a time and raises on another kind.
    {Upd, "updateBonusExp", "expBonus", Num, Pre, nullptr, nullptr},
    {Upd, "updateAttributes", "entityId", Id, Req, nullptr, nullptr},
    // The attribute window converts the points to numbers and raises on another kind; health and
    // mana stay numbers for the later damage, heal and mana updates that add to them.
    {Upd, "updateAttributes", "currentAttributePoints", Num, Pre, nullptr, nullptr},
    {Upd, "updateAttributes", "attributePoints", Any, Pre, nullptr, "attributePoints"},
    {Upd, "updateAttributes", "maxHp", Num, Pre, nullptr, nullptr},
    {Upd, "updateAttributes", "maxMp", Num, Pre, nullptr, nullptr},
    {Upd, "updateAttributes", "hp", Num, Pre, nullptr, nullptr},
    {Upd, "updateAttributes", "mp", Num, Pre, nullptr, nullptr},
    {Upd, "updateStats", "entityId", Id, Req, nullptr, nullptr},
    {Upd, "updateStats", "spd", Any, Pre, nullptr, nullptr},
    {Upd, "updateStats", "currentAttributePoints", Num, Pre, nullptr, nullptr},
    {Upd, "updateBless", "entityId", Id, Req, nullptr, nullptr},
    {Upd, "updateBless", "bless", Any, Pre, nullptr, nullptr},
    {Upd, "updateBless", "gold", Obj, Pre, nullptr, "bank"},
    {Upd, "addOffert", "entityId", Id, Req, nullptr, nullptr},
    {Upd, "addOffert", "offerts", Any, Pre, nullptr, nullptr},
    {Upd, "addOffert", "inv", Arr, Pre, nullptr, "slot"},
    {Upd, "offertSuccess", "entityId", Id, Req, nullptr, nullptr},
    {Upd, "offertSuccess", "invChar", Arr, Pre, nullptr, "slot"},
    {Upd, "offertSuccess", "coinsChar", Any, Pre, nullptr, nullptr},
    {Upd, "updateTcoins", "entityId", Id, Req, nullptr, nullptr},
    {Upd, "updateTcoins", "coins", Any, Pre, nullptr, nullptr},
    {Upd, "notifyClient", "entityId", Id, Req, nullptr, nullptr},
    {Upd, "notifyClient", "msg", Any, Req, nullptr, nullptr},
    {Upd, "updateSelling", "entityId", Id, Req, nullptr, nullptr},
    {Upd, "updateSelling", "offertsSeller", Any, Pre, nullptr, nullptr},
    {Upd, "updateSelling", "coinsSeller", Any, Pre, nullptr, nullptr},
    {Upd, "updateSelling2", "entityId", Id, Req, nullptr, nullptr},
    {Upd, "updateSelling2", "offertsSeller", Any, Pre, nullptr, nullptr},
    {Upd, "updateSelling2", "coinsSeller", Any, Pre, nullptr, nullptr},
    {Upd, "damageEntity", "entityId", Id, Req, nullptr, nullptr},
    {Upd, "damageEntity", "damage", Num, Req, nullptr, nullptr},
    {Upd, "damageEntity", "buff", Bol, Req, nullptr, nullptr},
    {Upd, "damageEntity", "critical", Any, Opt, nullptr, nullptr},  // only compared with true
    {Upd, "damageEntity", "subType", Any, Opt, nullptr, nullptr},  // only compared with the elements' numbers
    {Upd, "updateName", "entityId", Id, Req, nullptr, nullptr},
    // The permission to rename is stored as it comes: the HUD only compares it with true.
    {Upd, "updateName", "canChangeName", Any, Pre, nullptr, nullptr},
    {Upd, "updateName", "name", Any, Pre, nullptr, nullptr},
    {Upd, "pvpUpdate", "entityId", Id, Req, nullptr, nullptr},
    // A skull of another kind raises on its names: the update is skipped there, its timer untouched.
    {Upd, "pvpUpdate", "skull", Any, Opt, nullptr, nullptr},
    {Upd, "pvpUpdate", "pvp", Any, Opt, nullptr, nullptr},
    {Upd, "canChangeName", "entityId", Id, Req, nullptr, nullptr},
    {Upd, "canChangeName", "canChangeName", Any, Pre, nullptr, nullptr},
    {Upd, "levelUp", "entityId", Id, Req, nullptr, nullptr},
    {Upd, "levelUp", "hp", Num, Pre, nullptr, nullptr},
    {Upd, "levelUp", "maxHp", Num, Pre, nullptr, nullptr},
    {Upd, "levelUp", "mp", Num, Pre, nullptr, nullptr},
    {Upd, "levelUp", "maxMp", Num, Pre, nullptr, nullptr},
    // The level an advance tells: one of another kind would tell the entity's own level as new.
    {Upd, "levelUp", "level", Num, Req, nullptr, nullptr},
    {Upd, "levelUp", "experience", Num, Pre, nullptr, nullptr},
    {Upd, "levelUp", "moveSpeed", Any, Pre, nullptr, nullptr},
    {Upd, "levelUp", "currentAttributePoints", Num, Pre, nullptr, nullptr},
    {Upd, "experienceGain", "entityId", Id, Req, nullptr, nullptr},
    {Upd, "experienceGain", "experienceGain", Num, Req, nullptr, nullptr},
    {Upd, "experienceGain", "worldInd", Any, Req, nullptr, nullptr},
    {Upd, "levelDown", "entityId", Id, Req, nullptr, nullptr},
    {Upd, "levelDown", "hp", Num, Pre, nullptr, nullptr},
    {Upd, "levelDown", "maxHp", Num, Pre, nullptr, nullptr},
    {Upd, "levelDown", "mp", Num, Pre, nullptr, nullptr},
    {Upd, "levelDown", "maxMp", Num, Pre, nullptr, nullptr},
    {Upd, "levelDown", "level", Num, Pre, nullptr, nullptr},
    {Upd, "levelDown", "experience", Num, Pre, nullptr, nullptr},
    {Upd, "levelDown", "moveSpeed", Any, Pre, nullptr, nullptr},
    {Upd, "levelDown", "currentAttributePoints", Num, Pre, nullptr, nullptr},
    {Upd, "levelDown", "attributePoints", Any, Pre, nullptr, "attributePoints"},
    {Upd, "levelDown", "exploss", Any, Req, nullptr, nullptr},  // shown as text, whatever it is
    {Upd, "expLoss", "entityId", Id, Req, nullptr, nullptr},
    {Upd, "expLoss", "experience", Num, Pre, nullptr, nullptr},
    {Upd, "expLoss", "currentAttributePoints", Num, Pre, nullptr, nullptr},
    {Upd, "expLoss", "attributePoints", Any, Pre, nullptr, "attributePoints"},
    {Upd, "expLoss", "exploss", Any, Req, nullptr, nullptr},
    {Upd, "skillUp", "entityId", Id, Req, nullptr, nullptr},
    {Upd, "skillUp", "skillName", Any, Req, nullptr, nullptr},
    {Upd, "skillUp", "skill", Obj, Req, nullptr, "skill"},
    {Upd, "skillUpdate", "entityId", Id, Req, nullptr, nullptr},
    // The skills stay a struct: a later advance or gain sets a member inside it.
    {Upd, "skillUpdate", "skills", Obj, Req, nullptr, nullptr},
    {Upd, "skillUpdate", "bonusSkills", Any, Req, nullptr, nullptr},
    {Upd, "skillGain", "entityId", Id, Req, nullptr, nullptr},
    {Upd, "skillGain", "skillName", Any, Req, nullptr, nullptr},
    {Upd, "skillGain", "tick", Num, Req, nullptr, nullptr},
    {Upd, "vocationSelected", "entityId", Id, Req, nullptr, nullptr},
    // The status window and the item and spell rules convert the vocation to an integer.
    {Upd, "vocationSelected", "vocation", Num, Pre, nullptr, nullptr},
    {Upd, "playerDied", "character", Obj, Req, nullptr, "revived"},
    {Upd, "updateInv", "entityId", Id, Req, nullptr, nullptr},
    // The inventory, equipment and depot are stored as they come: their readers (the hotkey
    // counts, the inventory, equipment and depot windows) take one that is no list for an empty
    // one. The anti-logout time keeps its kind: the HUD counts down from it and raises on another.
    // The effects are only walked: stored as they come.
    {Upd, "updateInv", "inv", Any, Pre, nullptr, "slot"},
    {Upd, "updateInv", "equip", Any, Pre, nullptr, "equipment"},
    {Upd, "updateDepot", "entityId", Id, Req, nullptr, nullptr},
    {Upd, "updateDepot", "inv", Any, Pre, nullptr, "slot"},
    {Upd, "updateDepot", "depot", Any, Pre, nullptr, "slot"},
    {Upd, "updateTask", "entityId", Id, Req, nullptr, nullptr},
    {Upd, "updateTask", "currentTask", Any, Pre, nullptr, nullptr},
    {Upd, "updateTask", "taskKills", Any, Pre, nullptr, nullptr},
    {Upd, "taskKill", "entityId", Id, Req, nullptr, nullptr},
    {Upd, "taskKill", "task", Any, Pre, nullptr, nullptr},
    {Upd, "cancelTask", "entityId", Id, Req, nullptr, nullptr},
    {Upd, "cancelTask", "currentTask", Any, Pre, nullptr, nullptr},
    {Upd, "cancelTask", "taskKills", Any, Pre, nullptr, nullptr},
    // Sprite names are looked up whatever they are: one that names no sprite gives -1.
    {Upd, "actionRadius", "spriteStr", Any, Req, nullptr, nullptr},
    {Upd, "actionRadius", "target", Obj, Req, nullptr, "target"},
    // Its tiles are checked one by one as they are marked: a tile without a place stops the marking.
    {Upd, "actionRadius", "points", Arr, Req, nullptr, nullptr},
    {Upd, "spawnProjectile", "entityId", Id, Req, nullptr, nullptr},
    {Upd, "spawnProjectile", "target", Obj, Req, nullptr, "target"},
    {Upd, "spawnProjectile", "sprite", Id, Req, nullptr, nullptr},
    {Upd, "spawnProjectile", "speed", Num, Req, nullptr, nullptr},
    {Upd, "spawnProjectile", "worldInd", Any, Req, nullptr, nullptr},
    {Upd, "spawnProjectile", "hitSpr", Any, Opt, nullptr, nullptr},  // looked up by name, whatever it is
    {Upd, "spawnEffect", "target", Obj, Req, nullptr, "target"},
    {Upd, "spawnEffect", "sprite", Any, Req, nullptr, nullptr},
    {Upd, "charRecover", "entityId", Id, Req, nullptr, nullptr},
    {Upd, "charRecover", "hp", Num, Pre, nullptr, nullptr},
    {Upd, "charRecover", "mp", Num, Pre, nullptr, nullptr},
    {Upd, "statusEffects", "entityId", Id, Req, nullptr, nullptr},
    {Upd, "statusEffects", "statusEffects", Any, Pre, nullptr, "statusEffect"},
    {Upd, "antilogoutUpdate", "entityId", Id, Req, nullptr, nullptr},
    {Upd, "antilogoutUpdate", "antilogoutTime", Num, Pre, nullptr, nullptr},
    {Upd, "healEntity", "entityId", Id, Req, nullptr, nullptr},
    {Upd, "healEntity", "heal", Num, Req, nullptr, nullptr},
    {Upd, "manaEntity", "entityId", Id, Req, nullptr, nullptr},
    {Upd, "manaEntity", "mpIncr", Num, Req, nullptr, nullptr},
    {Upd, "runeCreate", "entityId", Id, Req, nullptr, nullptr},
    {Upd, "playerExhaust", "entityId", Id, Req, nullptr, nullptr},
    {Upd, "teleportEntity", "entityId", Id, Req, nullptr, nullptr},
    // A world that is no number is stored as it comes (the entity objects only compare it); the
    // local player's takes it to the room of that world, which raises on one (the update skipped).
    {Upd, "teleportEntity", "worldInd", Any, Req, nullptr, nullptr},
    {Upd, "teleportEntity", "x", Num, Req, nullptr, nullptr},
    {Upd, "teleportEntity", "y", Num, Req, nullptr, nullptr},
    {Upd, "showMessages", "entityId", Id, Req, nullptr, nullptr},
    // Worlds are only compared; texts are shown as they come (joined with the name as texts, drawn
    // through the text element, compared by value).
    {Upd, "showMessages", "worldInd", Any, Req, nullptr, nullptr},
    {Upd, "showMessages", "textual", Any, Req, nullptr, nullptr},
    {Upd, "showMessagesSpells", "entityId", Id, Req, nullptr, nullptr},
    {Upd, "showMessagesSpells", "worldInd", Any, Req, nullptr, nullptr},
    {Upd, "showMessagesSpells", "textual", Any, Req, nullptr, nullptr},
    {Upd, "showBroadcast", "text", Any, Req, nullptr, nullptr},
    {Upd, "serverSave", "entityId", Id, Req, nullptr, nullptr},
    {Upd, "serverSave", "text", Any, Req, nullptr, nullptr},
    {Upd, "playerVisible", "entityId", Id, Req, nullptr, nullptr},
    // Stored as it comes: the built-in `visible` raises on a value it cannot take, skipping the update.
    {Upd, "playerVisible", "visible", Any, Pre, nullptr, nullptr},
    {Upd, "banEntity", "entityId", Id, Req, nullptr, nullptr},
    {Upd, "banEntity", "ban", Any, Pre, nullptr, nullptr},
    {Upd, "partyInvite", "entityId", Id, Req, nullptr, nullptr},
    {Upd, "partyInvite", "partyId", Any, Req, nullptr, nullptr},
    {Upd, "partyReply", "entityId", Id, Req, nullptr, nullptr},
    {Upd, "partyReply", "partyId", Any, Req, nullptr, nullptr},
    {Upd, "partyLeave", "entityId", Id, Req, nullptr, nullptr},
    {Upd, "partyDisband", "partyId", Any, Req, nullptr, nullptr},
    {Upd, "updateChest", "entityId", Id, Req, nullptr, nullptr},
    {Upd, "updateChest", "inv", Any, Req, nullptr, "slot"},
    {Upd, "updateChest", "msg", Any, Opt, nullptr, nullptr},
    {Upd, "updateQuests", "entityId", Id, Req, nullptr, nullptr},
    {Upd, "updateQuests", "quests", Any, Pre, nullptr, nullptr},
    {Upd, "storeProduct", "entityId", Id, Req, nullptr, nullptr},
    {Upd, "storeProduct", "inv", Any, Req, nullptr, "slot"},
    // The text these answers show is read after their lists are stored: one that is missing there,
    // or (in a message box) no text to join to the box's heading, raises and skips the rest.
    {Upd, "storeProduct", "msg", Any, Opt, nullptr, nullptr},
    {Upd, "outfitBought", "entityId", Id, Req, nullptr, nullptr},
    {Upd, "outfitBought", "outfits", Any, Req, nullptr, nullptr},
    {Upd, "outfitBought", "msg", Any, Opt, nullptr, nullptr},
    {Upd, "errorOutfit", "entityId", Id, Req, nullptr, nullptr},
    {Upd, "errorOutfit", "msg", Any, Req, nullptr, nullptr},
    {Upd, "errorShop", "entityId", Id, Req, nullptr, nullptr},
    {Upd, "updateVocationStarter", "entityId", Id, Req, nullptr, nullptr},
    {Upd, "updateVocationStarter", "vocation", Num, Pre, nullptr, nullptr},
    {Upd, "updateVocation", "entityId", Id, Req, nullptr, nullptr},
    {Upd, "updateVocation", "vocation", Num, Req, nullptr, nullptr},
    {Upd, "noEnoughtLevel", "entityId", Id, Req, nullptr, nullptr},
    {Upd, "noEnoughtLevel", "message", Any, Req, nullptr, nullptr},
    {Upd, "notPremium", "entityId", Id, Req, nullptr, nullptr},
    {Upd, "notPremium", "message", Any, Req, nullptr, nullptr},
    {Upd, "noItem", "entityId", Id, Req, nullptr, nullptr},
    {Upd, "noItem", "message", Any, Req, nullptr, nullptr},
    {Upd, "noAccess", "entityId", Id, Req, nullptr, nullptr},
    {Upd, "noAccess", "message", Any, Req, nullptr, nullptr},
    {Upd, "updateAccess", "entityId", Id, Req, nullptr, nullptr},
    {Upd, "updateAccess", "accessTeleport", Any, Req, nullptr, nullptr},
    {Upd, "updateAccess", "inv", Any, Req, nullptr, "slot"},
    {Upd, "updateAccess", "msg", Any, Opt, nullptr, nullptr},
    {Upd, "ranking", "entityId", Id, Req, nullptr, nullptr},
    {Upd, "ranking", "rankList", Any, Req, nullptr, nullptr},
    {Upd, "attackMode", "entityId", Id, Req, nullptr, nullptr},
    // The attack mode is stored, compared and sent back as it comes.
    {Upd, "attackMode", "factor", Any, Req, nullptr, nullptr},
    // The premium time goes through int64, which raises on a value it cannot convert (the update
    // skipped); the coins are only shown.
    {Upd, "premium", "premium", Any, Req, nullptr, nullptr},
    {Upd, "coins", "coins", Any, Req, nullptr, nullptr},
    {Upd, "promotionUpdate", "entityId", Id, Req, nullptr, nullptr},
    {Upd, "promotionUpdate", "promotion", Any, Req, nullptr, nullptr},
    {Upd, "fragsUpdate", "entityId", Id, Req, nullptr, nullptr},
    {Upd, "fragsUpdate", "frags", Any, Req, nullptr, nullptr},
    {Upd, "fireDirect", "entityId", Id, Req, nullptr, nullptr},
    {Upd, "fireDirect", "damage", Num, Req, nullptr, nullptr},

    // ---- records ------------------------------------------------------------------------------
    // Every entity's record (players, NPCs, drops, decor, monsters). An entity id that is missing
    // or of another kind is left out: the entity is made, registered under no id (a stand-in id
    // would let each such entity replace the one before).
    {Rec, "entity", "entityId", Id, Opt, nullptr, nullptr},
    {Rec, "entity", "type", Num, Req, "0", nullptr},
    {Rec, "entity", "x", Num, Ins, "0", nullptr},
    {Rec, "entity", "y", Num, Ins, "0", nullptr},
    {Rec, "entity", "worldInd", Num, Ins, "0", nullptr},
    {Rec, "entity", "name", Txt, Ins, kEmptyText, nullptr},
    {Rec, "entity", "visible", Bol, Ins, "true", nullptr},
    {Rec, "entity", "override_visible", Bol, Ins, "true", nullptr},
    // Health and mana of another kind are left out: the entity keeps its last good values.
    {Rec, "entity", "hp", Num, Opt, nullptr, nullptr},
    {Rec, "entity", "maxHp", Num, Opt, nullptr, nullptr},
    {Rec, "entity", "mp", Num, Opt, nullptr, nullptr},
    {Rec, "entity", "maxMp", Num, Opt, nullptr, nullptr},
    {Rec, "entity", "moveSpeed", Num, Opt, nullptr, nullptr},
    {Rec, "entity", "statusEffects", Arr, Opt, kEmptyList, "statusEffect"},
    {Rec, "entity", "equip", Arr, Opt, kNoEquipment, "equipment"},
    {Rec, "entity", "itemId", Num, Opt, kNoEntity, nullptr},
    {Rec, "entity", "sprite", Txt, Opt, kEmptyText, nullptr},
    {Rec, "entity", "properties", Obj, Opt, kEmptyStruct, "properties"},
    {Rec, "entity", "premium", Obj, Opt, "{\"expires\":0}", "premium"},
    // A player's record (the local player's "character" and other players' entities): it names
    // the player.
    {Rec, "character", "entityId", Id, Req, kNoEntity, nullptr},
    {Rec, "character", "hp", Num, Ins, "0", nullptr},
    {Rec, "character", "maxHp", Num, Ins, "0", nullptr},
    {Rec, "character", "mp", Num, Ins, "0", nullptr},
    {Rec, "character", "maxMp", Num, Ins, "0", nullptr},
    {Rec, "character", "level", Num, Ins, "0", nullptr},
    {Rec, "character", "experience", Num, Ins, "0", nullptr},
    {Rec, "character", "experienceBonus", Num, Ins, "0", nullptr},
    {Rec, "character", "vocation", Num, Ins, "0", nullptr},
    {Rec, "character", "coins", Num, Ins, "0", nullptr},
    {Rec, "character", "antilogout", Num, Ins, "0", nullptr},
    {Rec, "character", "currentTask", Any, Ins, "-1", nullptr},
    {Rec, "character", "canChangeName", Bol, Ins, "false", nullptr},
    {Rec, "character", "inv", Arr, Ins, kEmptyList, "slot"},
    {Rec, "character", "equip", Arr, Ins, kNoEquipment, "equipment"},
    {Rec, "character", "statusEffects", Arr, Ins, kEmptyList, "statusEffect"},
    {Rec, "character", "hotkeys", Arr, Ins, kNoHotkeys, "hotkey"},
    {Rec, "character", "attributePoints", Obj, Ins, "{\"defense\":0,\"attack\":0}", "attributePoints"},
    {Rec, "character", "pvp", Obj, Ins, "{\"enabled\":false,\"timer\":{\"pvp\":0,\"skullExpire\":{}}}", "pvp"},
    {Rec, "character", "bank", Obj, Ins, "{\"coins\":0}", "bank"},
    {Rec, "character", "skills", Obj, Ins, kEmptyStruct, nullptr},
    {Rec, "character", "premium", Obj, Ins, "{\"expires\":0}", "premium"},
    // The record a death brings: a character's, whose tile and world place the entity (and the
    // local player's room). Of another kind they are left out rather than taken for tile or world
    // 0: a death without its tile (or, for the local player, its world) is skipped.
    {Rec, "revived", "worldInd", Num, Opt, nullptr, nullptr},
    {Rec, "revived", "x", Num, Opt, nullptr, nullptr},
    {Rec, "revived", "y", Num, Opt, nullptr, nullptr},
    // An inventory slot: a slot that is no struct, or whose item id is no number, holds no item.
    {Rec, "slot", "*", Obj, Req, kEmptySlot, nullptr},
    {Rec, "slot", "id", Num, Opt, nullptr, nullptr},
    {Rec, "slot", "amt", Num, Opt, "0", nullptr},
    {Rec, "slot", "rarity", Num, Opt, nullptr, nullptr},
    // An equipment slot: an item record, or noone.
    {Rec, "equipment", "*", Any, Opt, nullptr, nullptr},
    {Rec, "equipment", "id", Num, Opt, nullptr, nullptr},
    // A hotkey: [kind, id, count], or any value that is no array for an empty slot.
    {Rec, "hotkey", "0", Txt, Req, kEmptyText, nullptr},
    {Rec, "hotkey", "1", Num, Opt, kNoEntity, nullptr},
    {Rec, "hotkey", "2", Num, Opt, "0", nullptr},
    // The item and spell tables: a definition that is no struct defines nothing.
    {Rec, "item", "*", Obj, Req, kEmptyStruct, nullptr},
    {Rec, "item", "name", Txt, Opt, kEmptyText, nullptr},
    {Rec, "item", "tags", Arr, Opt, kEmptyList, nullptr},
    {Rec, "item", "rarity", Num, Opt, nullptr, nullptr},
    {Rec, "spell", "*", Obj, Req, kEmptyStruct, nullptr},
    {Rec, "spell", "name", Txt, Opt, kEmptyText, nullptr},
    {Rec, "spell", "cost", Num, Opt, "0", nullptr},
    {Rec, "spell", "minLevel", Num, Opt, "0", nullptr},
    {Rec, "spell", "vocationAllow", Num, Opt, "0", nullptr},
    {Rec, "statusEffect", "*", Obj, Req, kEmptyStruct, nullptr},
    {Rec, "statusEffect", "id", Any, Req, "-1", nullptr},
    {Rec, "statusEffect", "duration", Num, Req, "0", nullptr},
    {Rec, "statusEffect", "moveSpeed", Num, Opt, nullptr, nullptr},
    {Rec, "attributePoints", "defense", Num, Opt, "0", nullptr},
    {Rec, "attributePoints", "attack", Num, Opt, "0", nullptr},
    {Rec, "pvp", "enabled", Bol, Req, "false", nullptr},
    {Rec, "pvp", "timer", Obj, Req, "{\"pvp\":0,\"skullExpire\":{}}", "pvpTimer"},
    {Rec, "pvpTimer", "pvp", Num, Opt, "0", nullptr},
    {Rec, "pvpTimer", "skullExpire", Obj, Req, kEmptyStruct, nullptr},
    {Rec, "bank", "coins", Num, Req, "0", nullptr},
    {Rec, "premium", "expires", Num, Req, "0", nullptr},
    {Rec, "properties", "sprite", Txt, Opt, kEmptyText, nullptr},
    // A skill's level is the one its advance tells the player: one that is missing or of another
    // kind is left out, and the advance skipped (no stand-in level is told or stored).
    {Rec, "skill", "level", Num, Opt, nullptr, nullptr},
    {Rec, "skill", "tick", Num, Opt, "0", nullptr},
    // A sight line's tile is marked at its place: one that is no struct, or without numbers for
    // its place, raises where it is read and the marking stops there (no marker at a stand-in tile).
    {Rec, "point", "*", Any, Opt, nullptr, nullptr},
    {Rec, "point", "x", Any, Opt, nullptr, nullptr},
    {Rec, "point", "y", Any, Opt, nullptr, nullptr},
    // A target names an entity whenever it has an id: one of another kind names no known entity.
    {Rec, "target", "id", Any, Opt, nullptr, nullptr},
    {Rec, "target", "targetPos", Obj, Opt, nullptr, "targetPos"},
    // A target tile takes no stand-in place or world: its readers skip the update without them.
    {Rec, "targetPos", "worldInd", Num, Opt, nullptr, nullptr},
    {Rec, "targetPos", "x", Num, Opt, nullptr, nullptr},
    {Rec, "targetPos", "y", Num, Opt, nullptr, nullptr},
};

constexpr int kRowCount = static_cast<int>(sizeof kRows / sizeof kRows[0]);

// The rows of each scope and owner, in table order.
const std::vector<const SchemaRow*>& RowsOf(SchemaScope scope, const std::string& owner)
{
    static std::map<std::pair<int, std::string>, std::vector<const SchemaRow*>> index;
    static const std::vector<const SchemaRow*> none;
    if (index.empty())
        for (const SchemaRow& row : kRows) index[{static_cast<int>(row.scope), row.owner}].push_back(&row);
    auto it = index.find({static_cast<int>(scope), owner});
    return it == index.end() ? none : it->second;
}

const SchemaRow* ElementRow(const char* record)
{
    for (const SchemaRow* row : RowsOf(Rec, record))
        if (std::strcmp(row->member, "*") == 0) return row;
    return nullptr;
}

bool OfKind(const Value& v, SchemaKind kind)
{
    switch (kind) {
    case SchemaKind::Number: return v.IsNumber();
    case SchemaKind::Text: return v.IsString();
    case SchemaKind::Bool: return v.IsNumber();
    case SchemaKind::Struct: return v.IsStruct();
    case SchemaKind::Array: return v.IsArray();
    case SchemaKind::Id: return v.IsNumber() || v.IsString();
    case SchemaKind::Any: return true;
    }
    return true;
}

// What a value is, for the report (never its whole text: a value may be large).
std::string Describe(const Value& v)
{
    if (v.IsUndefined()) return "missing";
    if (v.Kind() == VALUE_NULL) return "null";
    if (v.IsString()) return "a text";
    if (v.IsArray()) return "an array";
    if (v.IsStruct()) return "a struct";
    if (v.IsNumber()) return "a number";
    return "another kind of value";
}

Value Fallback(const SchemaRow& row)
{
    if (!row.fallback) return Value();
    if (std::strcmp(row.fallback, "null") == 0) return Value::NullPointer();  // what JSON's null becomes
    return ksl::Call("json_parse", row.fallback);
}

void Report(const std::string& where, const std::string& member, const Value& was, const SchemaRow& row, bool skipped = false)
{
    const char* whole = row.scope == SchemaScope::Message ? "the message skipped" : "the update skipped";
    SkipServerValue("server value of \"" + where + "\" " + member,
                    Describe(was) + ", " +
                        (skipped ? std::string(whole)
                                 : row.fallback ? std::string(row.fallback) + " used" : std::string("left out")));
}

bool ConformRows(const Value& record, SchemaScope scope, const std::string& owner, const std::string& where,
                 const std::string& path, bool partial = false, bool player = false);

// The rows of a record. A player's entity record is also a character's, and a character's record
// (the local player's, the one a death brings) an entity's, whose members it may leave out: the
// copy into the instance gives them. A death's record is a character's whose place is checked
// first.
void ConformRecordRows(const Value& record, const char* name, const std::string& where, const std::string& path)
{
    if (std::strcmp(name, "revived") == 0) {
        ConformRows(record, Rec, "revived", where, path);
        name = "character";
    }
    if (std::strcmp(name, "character") == 0) {
        ConformRows(record, Rec, "entity", where, path, true, true);
        ConformRows(record, Rec, "character", where, path);
        return;
    }
    const bool player =
        std::strcmp(name, "entity") == 0 && record.IsStruct() && HasMember(record, "type") && record.Get("type") == Value(1);
    ConformRows(record, Rec, name, where, path, false, player);
    // A player's entity record takes no stand-in id either.
    if (player) ConformRows(record, Rec, "character", where, path, true);
}

// The records inside a checked member: a struct's members, an array's elements.
void ConformInside(const Value& value, const SchemaRow& row, const std::string& where, const std::string& path)
{
    if (!row.record) return;
    if (value.IsStruct()) {
        ConformRecordRows(value, row.record, where, path + ".");
        return;
    }
    if (!value.IsArray()) return;
    const SchemaRow* element = ElementRow(row.record);
    const int n = value.Length();
    for (int i = 0; i < n; ++i) {
        Value item = value.At(i);
        if (element && !OfKind(item, element->kind) && element->fallback) {
            Report(where, path + "[]", item, *element);
            item = Fallback(*element);
            Value(value).SetAt(i, item);
        }
        if (item.IsStruct() || item.IsArray()) ConformRecordRows(item, row.record, where, path + "[].");
    }
}

Value MemberOf(const Value& record, const char* member, bool* present)
{
    if (record.IsArray()) {
        const int at = std::atoi(member);
        *present = at < record.Length();
        return *present ? record.At(at) : Value();
    }
    *present = HasMember(record, member);
    return *present ? ksl::Call("variable_struct_get", record, member) : Value();
}

// Whether an instance keeps a member of a record: the record's own row for it, or for a
// player's record the character row, says Instance.
bool InstanceKeeps(const SchemaRow& row, bool player)
{
    if (row.mode == SchemaMode::Instance) return true;
    if (!player || std::strcmp(row.owner, "entity") != 0) return false;
    for (const SchemaRow* other : RowsOf(Rec, "character"))
        if (other->mode == SchemaMode::Instance && std::strcmp(other->member, row.member) == 0) return true;
    return false;
}

// False when an update's Required member is missing or of another kind, or a Present member is
// missing, or when a message's Required member without a fallback is missing or of another kind
// (reported; the rows after it are not checked, the update or message being skipped whole).
bool ConformRows(const Value& record, SchemaScope scope, const std::string& owner, const std::string& where,
                 const std::string& path, bool partial, bool player)
{
    const bool positional = record.IsArray();
    for (const SchemaRow* row : RowsOf(scope, owner)) {
        const bool elementRow = std::strcmp(row->member, "*") == 0;
        if (elementRow) continue;
        const bool isPosition = row->member[0] >= '0' && row->member[0] <= '9';
        if (positional != isPosition) continue;
        bool present = false;
        Value value = MemberOf(record, row->member, &present);
        const std::string name = path + row->member;
        const bool wrong = !present || !OfKind(value, row->kind);
        if ((scope == SchemaScope::Update && ((row->mode == SchemaMode::Required && wrong) ||
                                              (row->mode == SchemaMode::Present && !present))) ||
            (scope == SchemaScope::Message && row->mode == SchemaMode::Required && !row->fallback && wrong)) {
            Report(where, name, value, *row, true);
            return false;
        }
        if (!present) {
            if (row->mode != SchemaMode::Required || positional || partial) continue;
            Report(where, name, value, *row);
            value = Fallback(*row);
            ksl::Call("variable_struct_set", record, row->member, value);
        } else if (!OfKind(value, row->kind)) {
            // A member the instance keeps is left out: a known entity keeps its last good value
            // (a stand-in would empty its inventory or level), a new one gets the fallback from
            // FillInstance, as when the record has no such member.
            SchemaRow used = *row;
            if (!positional && scope == SchemaScope::Record && InstanceKeeps(*row, player)) used.fallback = nullptr;
            Report(where, name, value, used);
            if (used.fallback) {
                value = Fallback(*row);
                if (positional)
                    Value(record).SetAt(std::atoi(row->member), value);
                else
                    ksl::Call("variable_struct_set", record, row->member, value);
            } else {
                if (!positional) ksl::Call("variable_struct_remove", record, row->member);
                continue;
            }
        }
        ConformInside(value, *row, where, name);
    }
    return true;
}

}  // namespace

const SchemaRow* SchemaRows(int* count)
{
    if (count) *count = kRowCount;
    return kRows;
}

void ConformRecord(const Value& record, const char* name, const std::string& where)
{
    if (!record.IsStruct() && !record.IsArray()) return;
    ConformRecordRows(record, name, where, std::string(name) + ".");
}

bool ConformMessage(const Value& message)
{
    if (!message.IsStruct() || !HasMember(message, "Type") || !message.Get("Type").IsString()) return true;
    const std::string type = message.Get("Type").Text();
    return ConformRows(message, Msg, type, type, "");
}

bool ConformUpdate(const Value& element)
{
    if (!element.IsStruct() || !HasMember(element, "event") || !element.Get("event").IsString()) return true;
    const std::string event = element.Get("event").Text();
    return ConformRows(element, Upd, event, event, "");
}

void FillInstance(CInstance* inst, bool player)
{
    if (!inst) return;
    for (const char* record : {"entity", "character"}) {
        if (!player && std::strcmp(record, "character") == 0) break;
        for (const SchemaRow* row : RowsOf(Rec, record)) {
            if (row->mode != SchemaMode::Instance || !row->fallback) continue;
            if (ksl::Call("variable_instance_exists", Value(inst), row->member).Bool()) continue;
            ksl::Set(inst, row->member, Fallback(*row));
        }
    }
}

}  // namespace game
