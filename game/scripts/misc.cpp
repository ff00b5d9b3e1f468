// Script file misc: the game's clock and duration texts, and the global body that binds the
// file's rules (reach and facing, vocations and guilds, spells, time) as global functions.
#include <cmath>
#include <iterator>
#include <string>

#include "game/scripts/Rules.h"

using ksl::Value;
using namespace rules;

Value rules::Member(const Value& s, const char* name)
{
    if (!s.IsStruct()) return s.Get(name);
    return ksl::Call("variable_struct_get", s, name);
}

// get_ms_now(): milliseconds since 1970-01-01 00:00:00, moving in whole seconds.
KSL_SCRIPT(get_ms_now)
{
    Value epoch = ksl::Call("date_create_datetime", 1970, 1, 1, 0, 0, 0);
    Value now = ksl::Call("date_current_datetime");
    return Mul(ksl::Call("date_second_span", epoch, now), Value(1000));
}

// timeToString(ms, most): "1d 3h" style text of a duration, at most `most` units (2 when
// undefined), largest first; zero units are skipped and do not count; "" below a second.
KSL_SCRIPT(timeToString)
{
    const Value t = args[0];
    const Value most = args[1].IsUndefined() ? Value(2) : args[1];
    const double shown[4] = {std::floor(Div(t, Value(86400000)).Real()),
                             std::fmod(std::floor(Div(t, Value(3600000)).Real()), 24.0),
                             std::fmod(std::floor(Div(t, Value(60000)).Real()), 60.0),
                             std::floor(std::fmod(std::floor(Div(t, Value(1000)).Real()), 60.0))};
    const char* units[4] = {"d ", "h ", "m ", "s "};
    std::string text;
    int count = 0;
    for (int i = 0; i < 4; ++i) {
        if (!(shown[i] > 0) || !Less(Value(count), most)) continue;
        text += Value(shown[i]).Text() + units[i];
        ++count;
    }
    if (!text.empty()) text.pop_back();
    return Value(text);
}

// getTimeUnit(ms): {time, name}: the duration in its largest unit that it exceeds (a value equal
// to a unit's size stays in the smaller unit).
KSL_SCRIPT(getTimeUnit)
{
    // Built on the first call and kept; names[k] is the unit after k divisions.
    static const int divisors[] = {1000, 60, 60, 24, 7};
    static const char* const names[] = {"ms", "second(s)", "minute(s)", "hour(s)", "day(s)", "week(s)"};
    Value value = args[0];
    int k = 0;
    while (k < static_cast<int>(std::size(divisors)) && Greater(value, Value(divisors[k]))) {
        value = Div(value, Value(divisors[k]));
        ++k;
    }
    return ksl::Struct({{"time", value}, {"name", Value(names[k])}});
}

KSL_DECLARE_SCRIPT(getActiveDailyTask);
KSL_DECLARE_SCRIPT(findDropsInRange);
KSL_DECLARE_SCRIPT(get_item_info);
KSL_DECLARE_SCRIPT(clamp1);
KSL_DECLARE_SCRIPT(hasItem);
KSL_DECLARE_SCRIPT(getPlayerGuildRank);
KSL_DECLARE_SCRIPT(object_property);
KSL_DECLARE_SCRIPT(instance_position_visible);
KSL_DECLARE_SCRIPT(can_send_invite);
KSL_DECLARE_SCRIPT(inRange);
KSL_DECLARE_SCRIPT(inRangeDepot);
KSL_DECLARE_SCRIPT(inRangeElement);
KSL_DECLARE_SCRIPT(inRangeShop);
KSL_DECLARE_SCRIPT(in);
KSL_DECLARE_SCRIPT(getGuildMembers);
KSL_DECLARE_SCRIPT(getVocation);
KSL_DECLARE_SCRIPT(adjacentTo);
KSL_DECLARE_SCRIPT(getLastItemSlotInd);
KSL_DECLARE_SCRIPT(useSpell);
KSL_DECLARE_SCRIPT(instance_position_sprite);
KSL_DECLARE_SCRIPT(validType);

KSL_GLOBAL_SCRIPT(misc)
{
    struct Binding {
        const char* name;
        CompiledScriptPtr function;
    };
    static const Binding kBindings[] = {
        {"getActiveDailyTask", &ksl_Script_getActiveDailyTask},
        {"findDropsInRange", &ksl_Script_findDropsInRange},
        {"get_item_info", &ksl_Script_get_item_info},
        {"clamp1", &ksl_Script_clamp1},
        {"hasItem", &ksl_Script_hasItem},
        {"getPlayerGuildRank", &ksl_Script_getPlayerGuildRank},
        {"object_property", &ksl_Script_object_property},
        {"instance_position_visible", &ksl_Script_instance_position_visible},
        {"get_ms_now", &ksl_Script_get_ms_now},
        {"scrFaceToCompassStr", &ksl_Script_scrFaceToCompassStr},
        {"can_send_invite", &ksl_Script_can_send_invite},
        {"timeToString", &ksl_Script_timeToString},
        {"getTimeUnit", &ksl_Script_getTimeUnit},
        {"faceDir", &ksl_Script_faceDir},
        {"inRange", &ksl_Script_inRange},
        {"inRangeDepot", &ksl_Script_inRangeDepot},
        {"inRangeElement", &ksl_Script_inRangeElement},
        {"inRangeShop", &ksl_Script_inRangeShop},
        {"inRangeLoot", &ksl_Script_inRangeLoot},
        {"in", &ksl_Script_in},
        {"getGuildMembers", &ksl_Script_getGuildMembers},
        {"getVocations", &ksl_Script_getVocations},
        {"getVocation", &ksl_Script_getVocation},
        {"adjacentTo", &ksl_Script_adjacentTo},
        {"find_spell_by_conjured", &ksl_Script_find_spell_by_conjured},
        {"get_endpoint", &ksl_Script_get_endpoint},
        {"validateSpellLevel", &ksl_Script_validateSpellLevel},
        {"validateSpellUsage", &ksl_Script_validateSpellUsage},
        {"getLastItemSlotInd", &ksl_Script_getLastItemSlotInd},
        {"useSpell", &ksl_Script_useSpell},
        {"instance_position_sprite", &ksl_Script_instance_position_sprite},
        {"validType", &ksl_Script_validType},
    };
    for (const Binding& b : kBindings) ksl::SetGlobal(b.name, ksl::Method(b.function, nullptr));
}
