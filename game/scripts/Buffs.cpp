// The player's status effects by name (scripts buff_exist and buff_set). An effect is a struct
// as the server sends it ({id, duration, ...}); its name is the server's key `id` and these
// scripts keep their value in the member `value`. An effect buff_set adds has the same shape
// ({id, duration, value}), so it is found by buff_exist, and the server's own entries are
// updated in place. The server's next "statusEffects" update replaces the list.
#include "game/scripts/Rules.h"

using ksl::Value;

namespace {

// The local player's effects (an array), or undefined when there is no player or no list.
Value Effects()
{
    const Value player = rules::Player();
    if (!ksl::Call("instance_exists", player).Bool()) return Value();
    return ksl::GetOr(player.Instance(), "statusEffects", Value());
}

bool Named(const Value& entry, const Value& name) { return entry.IsStruct() && entry.Has("id") && entry.Get("id") == name; }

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
    const Value player = rules::Player();
    if (!ksl::Call("instance_exists", player).Bool()) return Value();
    if (ksl::CallScript(&ksl_Script_buff_exist, args[0]).Bool()) {
        const Value effects = Effects();
        for (int i = 0; i < effects.Length(); ++i) {
            const Value entry = effects.At(i);
            if (Named(entry, args[0])) entry.Set("value", args[2]);
        }
        return Value();
    }
    Value effects = Effects();
    if (!effects.IsArray()) {
        effects = ksl::Array();
        ksl::Set(player.Instance(), "statusEffects", effects);
    }
    effects.Push(ksl::Struct({{"id", args[0]}, {"duration", args[1]}, {"value", args[2]}}));
    return Value();
}
