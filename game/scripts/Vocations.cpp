// Vocation, guild, party and daily-task rules (script file misc): vocation names of a flag mask,
// guild rank titles and member rows, who may invite to a party, and the running daily task.
#include "game/scripts/Dispatch.h"
#include "game/scripts/Rules.h"

using ksl::Value;
using namespace rules;

namespace {

struct VocationText {
    const char* member;  // member of the global Vocation
    const char* name;    // getVocation
    const char* piece;   // getVocations
};
// In test order: a later set flag outranks an earlier one in getVocation.
constexpr VocationText kVocations[] = {{"none", "none", "None "},
                                       {"knight", "knight", "Knight "},
                                       {"mage", "sorcerer", "Sorcerer "},
                                       {"paladin", "paladin", "Paladin "},
                                       {"druid", "druid", "Druid "}};

bool HasFlag(int64_t flags, const char* member) { return (flags & ksl::Global("Vocation").Get(member).Int64()) > 0; }

}  // namespace

// getVocation(flags): the name of the highest-ranking vocation in the mask; "" when none.
KSL_SCRIPT(getVocation)
{
    const int64_t flags = args[0].Int64();
    std::string text;
    for (const VocationText& v : kVocations)
        if (HasFlag(flags, v.member)) text = v.name;
    return Value(text);
}

// getVocations(flags): the pieces ("Knight ", ...) of every vocation in the mask, in order.
KSL_SCRIPT(getVocations)
{
    const int64_t flags = args[0].Int64();
    std::string text;
    for (const VocationText& v : kVocations)
        if (HasFlag(flags, v.member)) text += v.piece;
    return Value(text);
}

// getPlayerGuildRank(rank): "Leader", "Vice Leader" or "Member" for 1, 2, 3; -1 otherwise.
KSL_SCRIPT(getPlayerGuildRank)
{
    static const char* const kTitles[] = {"Leader", "Vice Leader", "Member"};
    for (int r = 1; r <= 3; ++r)
        if (args[0] == Value(r)) return Value(kTitles[r - 1]);
    return Value(-1);
}

// getGuildMembers(list): rows [rank title, name, level, vocations, last login] of the entries
// of the player's own guild, in the list's order.
KSL_SCRIPT(getGuildMembers)
{
    const Value list = args[0];
    Value rows = ksl::Array();
    for (Value i(0); Less(i, LengthOf(list)); i = Add(i, Value(1))) {
        const Value entry = At(list, i);
        // The server sends the list: an entry short of its six values is left out alone, where
        // reading it would lose the whole page.
        if (!entry.IsArray() || entry.Length() < 6) {
            game::SkipServerValue("guild member", ksl::Call("json_stringify", entry).Text() + " is no member entry");
            continue;
        }
        if (Member(Player().Get("guild"), "name") != At(entry, Value(4))) continue;
        // A vocation mask that is no number leaves that member out alone.
        game::SkipOnError("guild member", [&] {
            rows.Push(ksl::Array({ksl::CallScript(&ksl_Script_getPlayerGuildRank, At(entry, Value(5))), At(entry, Value(0)),
                                  At(entry, Value(1)), ksl::CallScript(&ksl_Script_getVocations, At(entry, Value(2))),
                                  At(entry, Value(3))}));
        });
    }
    return rows;
}

// can_send_invite(player): in no party, or leading (the party's id is the player's entity id).
KSL_SCRIPT(can_send_invite)
{
    const Value player = args[0];
    const Value party = player.Get("partyId");
    return Value(party == Value::NullPointer() || party == player.Get("entityId"));
}

// getActiveDailyTask(player): the first of the daily task slots "0", "1", "2" whose toKill is not
// -1; 0 when none runs.
KSL_SCRIPT(getActiveDailyTask)
{
    const Value tasks = args[0].Get("dailyTasks");
    for (int i = 0; i < 3; ++i) {
        const Value task = ksl::Call("variable_struct_get", tasks, ksl::Call("string_concat", i));
        if (task.Get("toKill") != Value(-1)) return task;
    }
    return Value(0);
}
