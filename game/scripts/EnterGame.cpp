// "ResChar", entering the game: the local player's instance, the game's definition tables and
// constants in their globals, and the sprite of every item and spell definition.
#include "Files/Code/Code_Error.h"
#include "game/GameAssets.h"
#include "game/Support/Ksl.h"
#include "game/scripts/Dispatch.h"

using ksl::Value;

KSL_DECLARE_SCRIPT(spawnPlayer);

namespace {

// The sprite of a definition beyond the lists.
constexpr int kDefaultSprite = 755;

constexpr int kItemSpriteCount = static_cast<int>(sizeof game::kItemSprites / sizeof game::kItemSprites[0]);
constexpr int kSpellSpriteCount = static_cast<int>(sizeof game::kSpellSprites / sizeof game::kSpellSprites[0]);

}  // namespace

namespace game {

void EnterGame(CInstance*, const Value& message)
{
    const Value character = message.Get("character");
    // The local player is made whatever its record holds: one without a position stands at tile 0
    // (the position the copy into an instance gives), where an entity of the world without one is
    // not made. A character not made would leave items undefined and every later message dropped.
    for (const char* member : {"x", "y"})
        if (!HasMember(character, member)) ksl::Call("variable_struct_set", character, member, 0);
    ksl::SetGlobal("playerIns", ksl::CallScript(&ksl_Script_spawnPlayer, character, obj::objPlayer));
    // The task and forge tables may be left out (the schema keeps them optional): undefined then,
    // where reading them would cut the entering short and every later message would be dropped.
    auto optional = [&](const char* key) { return HasMember(message, key) ? message.Get(key) : Value(); };
    ksl::SetGlobal("tasksLists", optional("taskCollection"));
    ksl::SetGlobal("dailyTasks", optional("dailyTasks"));
    ksl::SetGlobal("forgeItems", optional("forgeItems"));
    ksl::SetGlobal("spells", message.Get("spells"));
    ksl::SetGlobal("items", message.Get("items"));
    // The game's constants are numbers: one of another kind was left out where the answer came in
    // (and reported there), and its uses keep their defaults; a missing one no longer cuts the
    // entering short (the item table would stay unset and every later message dropped).
    auto number = [&](const char* key, const char* global) {
        if (!HasMember(message, key)) return false;
        ksl::SetGlobal(global, message.Get(key));
        return true;
    };
    number("maxAtrDefense", "maxAtrDefense");
    number("movementFactor", "movementFactor");
    ksl::SetGlobal("guild", Value());
    number("formulaVariation", "formulaVariation");
    if (number("timezone", "timezone_server"))
        ksl::SetGlobal("timezone_server", ksl::Global("timezone_server").Real() * 60 * 1000 * 1);
    else
        ksl::SetGlobal("timezone_server", 0);
    ksl::Debug("Server timezone: " + ksl::Global("timezone_server").Text());

    // Every definition first gets the default sprite, then its listed one. The listed runs go over
    // every position of their list, whatever the server's arrays hold: a shorter table stops them
    // at its first missing position with the runtime's index error (reported by the message's
    // guard, the game going on), the spells' run after it not made.
    ksl::With(Value(obj::objController), [&](CInstance* controller) {
        const Value addSprite = ksl::Get(controller, "addSprite");
        const Value items = ksl::Global("items"), spells = ksl::Global("spells");
        // A definition that is not a struct gets nothing (a number would name an instance).
        auto give = [&](const Value& list, int n, int sprite) {
            const Value entry = list.At(n);
            if (entry.IsStruct()) ksl::CallMethod(addSprite, entry, sprite);
        };
        for (int n = 0; n < items.Length(); ++n) give(items, n, kDefaultSprite);
        for (int n = 0; n < spells.Length(); ++n) give(spells, n, kDefaultSprite);
        auto listed = [&](const Value& list, int n, int sprite) {
            if (n >= list.Length()) Runtime_Error("index out of bounds request %d maximum size is %d", n, list.Length());
            give(list, n, sprite);
        };
        for (int n = 0; n < kItemSpriteCount; ++n) listed(items, n, kItemSprites[n]);
        for (int n = 0; n < kSpellSpriteCount; ++n) listed(spells, n, kSpellSprites[n]);
    });
}

}  // namespace game
