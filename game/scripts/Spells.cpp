// Spell rules (script file misc): the spell that conjures an item, the magic-level, vocation,
// mana and material tests, casting, and the endpoint of a projectile or effect target. Failed
// tests send nothing; their reasons go to the debug output unless the caller asks for silence.
#include "game/scripts/Dispatch.h"
#include "game/scripts/Rules.h"

using ksl::Value;
using namespace rules;

namespace {

bool Flag(const Value& v) { return v.IsUndefined() ? false : v.Bool(); }

}  // namespace

// find_spell_by_conjured(itemId): the first spell whose action.conjuredItem.id is the item; -1.
KSL_SCRIPT(find_spell_by_conjured)
{
    const Value spells = Spells();
    // The server sends the table: an entry, action or conjured item that is no struct has no
    // member to match (reading one would name an instance and lose the whole use).
    for (Value i(0); Less(i, LengthOf(spells)); i = Add(i, Value(1))) {
        const Value spell = At(spells, i);
        if (!spell.IsStruct()) continue;
        const Value action = Member(spell, "action");
        if (!action.IsStruct()) continue;
        const Value conjured = Member(action, "conjuredItem");
        if (!conjured.IsStruct()) continue;
        if (Member(conjured, "id") == args[0]) return i;
    }
    return Value(-1);
}

// validateSpellLevel(player, spell, silent): the magic level reaches the spell's minimum and the
// player has a vocation. Both tests always run.
KSL_SCRIPT(validateSpellLevel)
{
    const Value player = args[0];
    const bool silent = Flag(args[2]);
    const Value spell = At(Spells(), args[1]);
    bool ok = true;
    const Value magic = Member(Member(player.Get("skills"), "magic"), "level");
    const Value minLevel = Member(spell, "minLevel");
    if (Less(magic, minLevel)) {
        if (!silent)
            ksl::Debug("You're not on a high enough magic level (req: " + minLevel.Text() + ", you: " + magic.Text() + ")");
        ok = false;
    }
    if (player.Get("vocation") == ksl::Global("Vocation").Get("none")) {
        if (!silent) ksl::Debug("You're not under a vocation, can't use any rune");
        ok = false;
    }
    return Value(ok);
}

// validateSpellUsage(player, spell, silent, skipCost): the level test, the vocation mask, and
// unless skipCost the mana cost and the conjuring material (whose line is written even when
// silent).
KSL_SCRIPT(validateSpellUsage)
{
    const Value player = args[0], index = args[1];
    const bool silent = Flag(args[2]), skipCost = Flag(args[3]);
    const Value spell = At(Spells(), index);
    bool ok = ksl::CallScript(&ksl_Script_validateSpellLevel, player, index, silent).Bool();
    const Value allow = Member(spell, "vocationAllow"), vocation = player.Get("vocation");
    if ((allow.Int64() & vocation.Int64()) == 0) {
        if (!silent) {
            ksl::Debug("Can't use this spell under this vocation");
            ksl::Debug("Your vocation: " + ksl::CallScript(&ksl_Script_getVocations, vocation).Text());
            ksl::Debug("Spell allowed vocations: " + ksl::CallScript(&ksl_Script_getVocations, allow).Text());
        }
        ok = false;
    }
    if (!skipCost) {
        const Value mp = player.Get("mp"), cost = Member(spell, "cost");
        if (Less(mp, cost)) {
            if (!silent) ksl::Debug("Can't afford spell (req: " + cost.Text() + ", you: " + mp.Text() + ")");
            ok = false;
        }
        const Value action = Member(spell, "action");
        // An action that is no struct (the server's table) names no material to test.
        if (action.IsStruct() && game::HasMember(action, "consumeId") &&
            LessEq(ksl::CallScript(&ksl_Script_item_count, Member(action, "consumeId")), Value(0))) {
            ksl::Debug("No available item for conjure spell");
            ok = false;
        }
    }
    return Value(ok);
}

// useSpell(spell, target): casts when every test passes (silently), then refreshes the running
// HUD's hotkey counts in any case.
KSL_SCRIPT(useSpell)
{
    const Value index = args[0];
    if (ksl::CallScript(&ksl_Script_validateSpellUsage, Player(), index, true, false).Bool())
        ksl::CallScript(&ksl_Script_scrSend, ksl::Struct({{"Type", "UseSpell"}, {"spell", index}, {"target", args[1]}}), Value());
    ksl::CallScript(&ksl_Script_hotkey_count);
    return Value();
}

// get_endpoint(target): the instance of the entity target.id names (noone when none), or the
// map point of target.targetPos as {worldInd, x, y} in room pixels (tiles times 16).
KSL_SCRIPT(get_endpoint)
{
    const Value target = args[0];
    if (game::HasMember(target, "id")) {
        Value result(ksl::kNoone);
        const Value found = game::EntityFind(target.Get("id"));
        if (found != Value(ksl::kNoone)) result = found;
        return result;
    }
    const Value pos = Member(target, "targetPos");
    return ksl::Struct({{"worldInd", Member(pos, "worldInd")},
                        {"x", Mul(Member(pos, "x"), Value(16))},
                        {"y", Mul(Member(pos, "y"), Value(16))}});
}
