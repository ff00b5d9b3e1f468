// The player's status effects by name (scripts buff_exist and buff_set). An effect is a struct
// as the server sends it ({id, duration, ...}); its name is the server's key `id` and these
// scripts keep their value in the member `value`. An effect buff_set adds has the same shape
// ({id, duration, value}), so it is found by buff_exist, and the server's own entries are
// updated in place. The server's next "statusEffects" update replaces the list.
#include "game/scripts/Rules.h"
#include "game/scripts/Window.h"

using ksl::Value;

namespace {

// The local player's effects, read as script code reads playerIns.statusEffects.
Value Effects() { return ksl::Get(game::win::LocalPlayer(), "statusEffects"); }

// An effect's name is its member `id` (undefined when the effect has none).
bool Named(const Value& entry, const Value& name) { return rules::Member(entry, "id") == name; }

}  // namespace

// buff_exist(name): 1 when some effect of the local player has that name, else 0.
KSL_SCRIPT(buff_exist)
{
    const Value effects = Effects();
    for (int i = 0; i < effects.Length(); ++i)
        if (Named(effects.At(i), args[0])) return Value(1);
    return Value(0);
}

// buff_set(name, duration, value): sets the value of every effect of that name, or adds the
// effect {id: name, duration, value} when the player has none of that name. The duration is kept
// only when the effect is added.
KSL_SCRIPT(buff_set)
{
    if (ksl::CallScript(&ksl_Script_buff_exist, args[0]).Bool()) {
        const Value effects = Effects();
        for (int i = 0; i < effects.Length(); ++i) {
            const Value entry = effects.At(i);
            if (Named(entry, args[0])) entry.Set("value", args[2]);
        }
        return Value();
    }
    Value effects = Effects();
    effects.Push(ksl::Struct({{"id", args[0]}, {"duration", args[1]}, {"value", args[2]}}));
    return Value();
}
