// objGUI's dialog event: the answers of the text prompts of the world (chat line, inventory,
// bank and depot amounts, market offers, password, name, guild) become stored values and
// requests. A prompt opened through OpenPrompt is remembered by its id with the variable it
// answers, so the variable keeps its value (never the id) while the prompt is open. Answers are
// matched only against these open prompts: the dialog event reaches every instance, so an answer
// to another object's prompt (or one whose id equals a variable's idle value) is not this
// controller's to act on. A request that needs two
// answers (an offer's price and amount, a war's guild and frags) is sent only when both were
// accepted; a cancelled or empty answer puts its variable back to its idle value.
#include <string>
#include <vector>

#include "game/Support/Ksl.h"
#include "game/objects/objGUI.h"
#include "game/scripts/Rules.h"

using ksl::Value;

namespace {

// The prompt variables in the order the answers are tested, with their idle values.
struct Prompt {
    const char* name;
    bool number;   // its idle value is a number
    double idle;   // the idle number (texts are idle as "")
    bool keepOnCancel = false;  // a cancelled or empty answer keeps the value it had (the bank's amount)
};
constexpr Prompt kPrompts[] = {
    {"textWrite", false, 0},     {"toDrop", true, 1},        {"toBank", true, 1, true},      {"toOffert", true, 1},
    {"toChangePwd", false, 0},   {"toChangeName", false, 0}, {"toOffertAmt", true, 0}, {"toAddDepot", true, 1},
    {"toGetDepot", true, 1},     {"toBuy", true, 0},         {"toCreateGuild", false, 0}, {"toKickGuild", false, 0},
    {"toInviteGuild", false, 0}, {"toWar", false, 0},        {"toFrags", true, 0},
};

const Prompt* FindPrompt(const std::string& name)
{
    for (const Prompt& p : kPrompts)
        if (name == p.name) return &p;
    return nullptr;
}

Value Idle(const Prompt& p) { return p.number ? Value(p.idle) : Value(""); }

Value Book(CInstance* gui, const char* name)
{
    Value book = ksl::GetOr(gui, name, Value());
    if (!book.IsStruct()) {
        book = ksl::Struct();
        ksl::Set(gui, name, book);
    }
    return book;
}

// Whether the variable holds an accepted answer not yet used by its request.
bool Accepted(CInstance* gui, const char* name)
{
    const Value v = rules::Member(Book(gui, "promptAccepted"), name);
    return !v.IsUndefined() && v.Bool();
}
void SetAccepted(CInstance* gui, const char* name, bool on) { Book(gui, "promptAccepted").Set(name, on); }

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
        // No answer from the server confirms the change: the notice says it was sent, not that it succeeded.
        ksl::Call("show_message_async", "Your new password has been sent to the server.");
    } else if (name == "toChangeName") {
        Send(ksl::Struct({{"Type", "changeName"}, {"opt", get("toChangeName")}}));
    } else if (name == "toOffertAmt") {
        const Value slot = get("slot_selected");
        const Value inv = ksl::GetOr(rules::Player().Instance(), "inv", Value());
        // Sent only with its price accepted and an inventory slot to offer.
        if (Accepted(gui, "toOffert") && slot != Value(ksl::kNoone) && slot.IsNumber() && slot.Int() >= 0 &&
            slot.Int() < inv.Length()) {
            Send(ksl::Struct({{"Type", "addOffert"},
                              {"itemId", inv.At(slot.Int())},
                              {"itemPrice", get("toOffert")},
                              {"itemAmt", get("toOffertAmt")}}));
        }
        SetAccepted(gui, "toOffert", false);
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
        if (Accepted(gui, "toWar"))
            Send(ksl::Struct({{"Type", "manageGuild"}, {"optionGuild", "War Invite"}, {"guildWar", get("toWar")}, {"frags", get("toFrags")}}));
        SetAccepted(gui, "toWar", false);
    }
}

}  // namespace

namespace game::hud {

Value OpenPrompt(CInstance* gui, const char* variable, bool number, const Value& text, const Value& fallback)
{
    const Value id = ksl::Call(number ? "get_integer_async" : "get_string_async", text, fallback);
    // A newer prompt for the same variable replaces the one still open: the older answer is ignored.
    const Value open = Book(gui, "promptOpen");
    const Value names = ksl::Call("variable_struct_get_names", open);
    for (int i = 0; i < names.Length(); ++i)
        if (rules::Member(open, names.At(i).Text().c_str()) == Value(variable)) ksl::Call("variable_struct_remove", open, names.At(i));
    open.Set(id.Text().c_str(), variable);
    SetAccepted(gui, variable, false);
    return id;
}

bool PromptOpen(CInstance* gui, const char* variable)
{
    const Value open = Book(gui, "promptOpen");
    const Value keys = ksl::Call("variable_struct_get_names", open);
    for (int i = 0; i < keys.Length(); ++i)
        if (rules::Member(open, keys.At(i).Text().c_str()) == Value(variable)) return true;
    return false;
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

    // The variable this answer is for: the one its prompt was opened for.
    std::vector<const Prompt*> matched;
    const Value open = Book(self, "promptOpen");
    const std::string key = id.Text();
    const Value purpose = rules::Member(open, key.c_str());
    if (purpose.IsString()) {
        if (const Prompt* p = FindPrompt(purpose.Text())) matched.push_back(p);
        ksl::Call("variable_struct_remove", open, key);
    }
    for (const Prompt* p : matched) {
        if (accepted) {
            ksl::Set(self, p->name, result);
            SetAccepted(self, p->name, true);
            Act(self, p->name);
        } else if (hasResult) {
            // Cancelled or empty: the variable goes back to idle (or keeps its value), never
            // keeping the prompt's id.
            if (!p->keepOnCancel || ksl::Get(self, p->name) == id) ksl::Set(self, p->name, Idle(*p));
            SetAccepted(self, p->name, false);
        }
    }
    // An empty answer puts the stored values back; a prompt still open keeps its own answer, so a
    // chat line or purchase typed into it is not lost to another prompt left empty.
    if (hasResult && result == Value("")) {
        ksl::Set(self, "textWrite", "");
        for (const char* name : {"toDrop", "toOffert", "toOffertAmt", "toBuy"}) {
            ksl::Set(self, name, 1);
            SetAccepted(self, name, false);
        }
    }
}
