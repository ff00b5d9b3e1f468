// objGUI's dialog event: the answers of the text prompts of the world (chat line, inventory,
// bank and depot amounts, market offers, password, name, guild) become stored values and
// requests. A prompt's id is kept in the variable it answers until its answer comes, so whatever
// shows or sends that variable meanwhile shows or sends the id; an answer is matched by its id
// against each variable in turn. An empty answer puts five of them back to 1 (the chat line to "").
#include <string>

#include "game/Support/Ksl.h"
#include "game/objects/objGUI.h"
#include "game/scripts/Rules.h"

using ksl::Value;

namespace {

// The prompt variables in the order the answers are tested.
constexpr const char* kPrompts[] = {
    "textWrite", "toDrop",        "toBank",      "toOffert",      "toChangePwd",
    "toChangeName", "toOffertAmt", "toAddDepot", "toGetDepot",    "toBuy",
    "toCreateGuild", "toKickGuild", "toInviteGuild", "toWar",     "toFrags",
};

void Send(const Value& request) { ksl::CallScript(&ksl_Script_scrSend, request); }

// The request of an accepted answer (the variable already holds it).
void Act(CInstance* gui, const std::string& name)
{
    auto get = [&](const char* n) { return ksl::Get(gui, n); };
    if (name == "textWrite") {
        const Value text = get("textWrite");
        if (ksl::Call("string_length", text).Real() >= 38) ksl::Set(gui, "textWrite", ksl::Call("string_copy", text, 1, 38));
        Send(ksl::Struct({{"Type", "Chat"}, {"textual", get("textWrite")}}));
    } else if (name == "toChangePwd") {
        Send(ksl::Struct({{"Type", "changePwd"}, {"pwd", get("toChangePwd")}}));
        ksl::Call("show_message_async", "Your password has been updated succesfully!");
    } else if (name == "toChangeName") {
        Send(ksl::Struct({{"Type", "changeName"}, {"opt", get("toChangeName")}}));
    } else if (name == "toOffertAmt") {
        const Value slot = get("slot_selected");
        const Value inv = ksl::GetOr(rules::Player().Instance(), "inv", Value());
        // Sent only with an inventory slot to offer: reading a slot that is not there would end the game.
        if (slot.IsNumber() && slot.Real() >= 0 && inv.IsArray() && slot.Int() < inv.Length()) {
            Send(ksl::Struct({{"Type", "addOffert"},
                              {"itemId", inv.At(slot.Int())},
                              {"itemPrice", get("toOffert")},
                              {"itemAmt", get("toOffertAmt")}}));
        }
    } else if (name == "toAddDepot") {
        Send(ksl::Struct({{"Type", "addItemDepot"}, {"itemId", get("itemInvDepotSelected")}, {"itemAmt", get("toAddDepot")}}));
    } else if (name == "toGetDepot") {
        Send(ksl::Struct({{"Type", "getItemDepot"}, {"itemId", get("itemDepotInvSelected")}, {"itemAmt", get("toGetDepot")}}));
    } else if (name == "toBuy") {
        Send(ksl::Struct({{"Type", "buyOffert"}, {"entityId", get("idSeller")}, {"offert", get("buyOffert")}, {"itemAmt", get("toBuy")}}));
    } else if (name == "toCreateGuild") {
        Send(ksl::Struct({{"Type", "createGuild"}, {"guild", get("toCreateGuild")}}));
    } else if (name == "toKickGuild") {
        Send(ksl::Struct({{"Type", "manageGuild"}, {"optionGuild", "Kick"}, {"kick", get("toKickGuild")}}));
    } else if (name == "toInviteGuild") {
        Send(ksl::Struct({{"Type", "manageGuild"}, {"optionGuild", "Invite"}, {"invite", get("toInviteGuild")}}));
    } else if (name == "toFrags") {
        Send(ksl::Struct({{"Type", "manageGuild"}, {"optionGuild", "War Invite"}, {"guildWar", get("toWar")}, {"frags", get("toFrags")}}));
    }
}

}  // namespace

namespace game::hud {

Value OpenPrompt(CInstance* gui, const char* variable, bool number, const Value& text, const Value& fallback)
{
    const Value id = ksl::Call(number ? "get_integer_async" : "get_string_async", text, fallback);
    ksl::Set(gui, variable, id);
    return id;
}

}  // namespace game::hud

KSL_EVENT(objGUI, Other, 63)
{
    const Value load = ksl::Builtin("async_load");
    const Value id = ksl::Call("ds_map_find_value", load, "id");
    const Value status = ksl::Call("ds_map_find_value", load, "status");
    const bool hasResult = ksl::Call("ds_map_exists", load, "result").Bool();
    const Value result = hasResult ? ksl::Call("ds_map_find_value", load, "result") : Value();
    const bool accepted = !status.IsUndefined() && status.Bool() && hasResult && result != Value("");
    // Every variable is tested; a match does not stop the later ones. A variable holding an
    // answer's text never matches an id, though the text reads as that number.
    for (const char* name : kPrompts) {
        const Value held = ksl::GetOr(self, name, Value());
        if (!accepted || held.IsString() != id.IsString() || held != id) continue;
        ksl::Set(self, name, result);
        Act(self, name);
    }
    if (hasResult && result == Value("")) {
        ksl::Set(self, "textWrite", "");
        for (const char* name : {"toDrop", "toOffert", "toOffertAmt", "toBuy"}) ksl::Set(self, name, 1);
    }
}
