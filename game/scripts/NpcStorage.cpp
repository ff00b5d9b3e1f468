// The depot and the bank. Their amounts are asked in number prompts whose id is kept in the
// amount's variable until the answer comes: the dialog event stores the answer and sends the
// depot's requests; the bank sends its own on Withdraw and Deposit.
#include <string>

#include "game/objects/objGUI.h"
#include "game/scripts/NpcWindow.h"
#include "game/scripts/Rules.h"

using ksl::Value;

namespace game::npc {
namespace {

constexpr int kTabSprite = 466;
constexpr int kSlotSprite = 667;
constexpr int kRaritySprite = 499;
constexpr int kChoiceSprite = 1427;

std::string Str(const Value& v) { return ksl::Call("string", v).Text(); }

bool SpriteClicked(Pass& pass, int sprite, double x, double y)
{
    return Clicked(pass, x, y, x + ksl::Call("sprite_get_width", sprite).Real(),
                   y + ksl::Call("sprite_get_height", sprite).Real());
}

// One tab of the depot: its list, where its pick is kept, its button and its prompt.
struct DepotTab {
    const char* key;  // optDepotSelection
    const char* list;
    const char* selection;
    const char* button;
    const char* prompt;
    const char* variable;
};
constexpr DepotTab kDepotTabs[] = {
    {"inventory", "inv", "itemInvDepotSelected", "Add Item", "How many items do you want to add to depot?", "toAddDepot"},
    {"depot", "depot", "itemDepotInvSelected", "Get Item", "How many items do you want to get from depot?", "toGetDepot"},
};

void DepotSlots(Pass& pass, const DepotTab& tab)
{
    const Value list = ksl::GetOr(pass.player.Instance(), tab.list, Value());
    int column = 0, row = 0;
    for (int k = 0; k < list.Length(); ++k) {
        const double x = 98 + 24 * column, y = 26 + 24 * row;
        if (column + 1 == 8) {
            column = 0;
            row = row + 1 == 100 ? 0 : row + 1;
        } else {
            ++column;
        }
        ksl::Call("draw_sprite", kSlotSprite, 0, x, y);
        const Value slot = list.At(k);
        ksl::Set(pass.gui, "s", slot);
        const Value rarity = Field(slot, "rarity");
        for (int r = 1; r <= 4; ++r)
            if (rarity == Value(r))
                ksl::Call("draw_sprite_ext", kRaritySprite, r - 1, x + 4, y + 4, 1, 1, 0, kWhite, 1);
        const Value item = ItemOf(Field(slot, "id"));
        const Value sprite = Field(item, "sprite");
        if (game::win::DrawableSprite(sprite))
            ksl::Call("draw_sprite_ext", sprite, ksl::Get(pass.gui, "sprite_index"), x + 4, y + 4, 1, 1, 0, kWhite, 1);
        const Value amt = Field(slot, "amt");
        if (Orders(rules::Greater, amt, Value(1), "item amount")) Text(Str(amt), x + 21, y + 21, kWhite, 2, 1);
        ksl::Set(pass.gui, "image_speed", 0.1);
        // A slot whose item number names no item cannot be picked.
        if (SpriteClicked(pass, kSlotSprite, x, y) && !item.IsUndefined()) ksl::Set(pass.gui, tab.selection, item);
    }
}

void DepotTabPage(Pass& pass, const DepotTab& tab)
{
    DepotSlots(pass, tab);
    const Value picked = ksl::GetOr(pass.gui, tab.selection, Value(""));
    // "Selected: " + name joins two texts only: any other name (or none) leaves "Selected: " alone.
    const Value name = Field(picked, "name");
    Text(name.IsString() ? "Selected: " + name.Text() : std::string("Selected: "), 98, 239);
    // With nothing picked the button still asks for an amount: the server decides what moves.
    ksl::Call("draw_sprite", kTabSprite, 0, 254, 236);
    Text(tab.button, 260, 239);
    if (SpriteClicked(pass, kTabSprite, 254, 236)) game::hud::OpenPrompt(pass.gui, tab.variable, true, tab.prompt, 1);
}

// The bank's wealth note by the balance.
const char* WealthNote(const Value& deposited)
{
    if (Orders(rules::GreaterEq, deposited, Value(1000000), "bank balance")) return "WOW! You are millonaire! ";
    if (Orders(rules::Greater, deposited, Value(750000), "bank balance")) return "WOW! You are almost millonaire! ";
    return nullptr;
}

}  // namespace

bool Depot(Pass& pass)
{
    Background();
    ksl::Call("draw_sprite", kTabSprite, 0, 176, 4);
    ksl::Call("draw_sprite", kTabSprite, 0, 220, 4);
    Text("Inventory", 180, 7);
    Text("Depot", 230, 7);
    if (SpriteClicked(pass, kTabSprite, 176, 4)) ksl::Set(pass.gui, "optDepotSelection", "inventory");
    if (SpriteClicked(pass, kTabSprite, 220, 4)) ksl::Set(pass.gui, "optDepotSelection", "depot");
    const Value open = ksl::GetOr(pass.gui, "optDepotSelection", Value(""));
    if (open == Value("")) Text("Select an option first", 100, 7);
    else Text("My " + Str(open) + " items", 100, 7);
    for (const DepotTab& tab : kDepotTabs)
        if (open == Value(tab.key)) DepotTabPage(pass, tab);
    return false;
}

bool Bank(Pass& pass)
{
    Background();
    const Value bank = ksl::GetOr(pass.player.Instance(), "bank", Value());
    if (!bank.IsStruct() || !ksl::Call("variable_struct_exists", bank, "deposited").Bool()) {
        // Asked in every pass until the record holds the balance.
        Send(ksl::Struct({{"Type", "updateBank"}}));
        return false;
    }
    const Value deposited = bank.Get("deposited");
    const Value amount = ksl::GetOr(pass.gui, "toBank", Value(1));
    Text("Welcome dear player to my bank.\nWhat are we going to do today?", 98, 10);
    if (const char* note = WealthNote(deposited)) Text(note, 98, 34);
    Text("Your balance is: " + Str(deposited), 98, 50);
    Text("Hit 'Amount' to set the number of coins to add or retrieve.", 98, 105);
    const bool amountClicked = LabelButton(pass, kChoiceSprite, 98, 118, "Amount", 102, 120);
    Text("Amount selected: " + Str(amount), 139, 120);
    if (amountClicked)
        game::hud::OpenPrompt(pass.gui, "toBank", true, "What amount do you want to deposit/receive?", 0);
    struct Option {
        const char* label;
        const char* hint;
    } const options[] = {{"Withdraw", "Hit 'Withdraw' to retrieve the desired amount."},
                         {"Deposit", "Hit 'Deposit' to add the desired amount."}};
    for (int i = 0; i < 2; ++i) {
        const double y = 138 + 21 * i;
        const bool clicked = LabelButton(pass, kChoiceSprite, 98, y, options[i].label, 101, y + 2);
        Text(options[i].hint, 139, y + 2);
        if (clicked)
            Send(ksl::Struct({{"Type", "updateBank"},
                              {"optionBank", options[i].label},
                              {"quantity", ksl::GetOr(pass.gui, "toBank", Value(1))}}));
    }
    return false;
}

}  // namespace game::npc
