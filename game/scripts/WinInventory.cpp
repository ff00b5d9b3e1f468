// The inventory window: the first cols x rows slots of the local player's inventory, a slot
// selected on a button's release, and the actions on the selected item (use or equip, drop, the
// amount to drop, a market offer) with the item's summary under the grid.
#include <cmath>
#include <cstdint>
#include <utility>

#include "Files/Code/RefString.h"
#include "game/objects/objGUI.h"
#include "game/scripts/Rules.h"
#include "game/scripts/Scribble.h"
#include "game/scripts/Window.h"
#include "game/scripts/WinInventory.h"
#include "game/scripts/WinLayout.h"

using ksl::Value;

KSL_DECLARE_SCRIPT(item_use);
KSL_DECLARE_SCRIPT(get_ms_now);

namespace {

using namespace game::win;

constexpr int kActionSprite = 610;
constexpr int kOfferSprite = 152;
constexpr int kSlotSprite = 667;
constexpr int kRaritySprite = 499;

std::string Str(const Value& v) { return ksl::Call("string", v).Text(); }

// playerIns.inv, as the script reads it.
Value Inventory() { return rules::Member(rules::Player(), "inv"); }

// inv[slot_selected], as the script reads it: a selection outside the inventory raises the
// runtime's error, which gives up the window's pass (the HUD reports it and the game goes on).
Value SelectedSlot(CInstance* gui) { return rules::At(Inventory(), ksl::Get(gui, "slot_selected")); }

// items[slot.id], read the same way.
Value SlotItem(const Value& slot) { return rules::At(rules::Items(), rules::Member(slot, "id")); }

bool InSprite(double mx, double my, int sprite, double x, double y)
{
    return ksl::Call("point_in_rectangle", mx, my, x, y, x + ksl::Call("sprite_get_width", sprite).Real(),
                     y + ksl::Call("sprite_get_height", sprite).Real())
        .Bool();
}

// A ban runs while its timer lies at or after now, compared as script code compares: a numeric
// text counts by its number. A timer that does not compare with a number (a text that is no
// number, undefined, an array, a struct) is no ban.
bool Banned()
{
    const Value player = rules::Player();
    CInstance* inst = player.IsUndefined() ? nullptr : player.Instance();
    const Value timer = Field(inst ? ksl::GetOr(inst, "ban", Value()) : Value(), "timer");
    double parsed = 0;
    const uint32_t kind = timer.Kind();
    const bool orders = kind == VALUE_REAL || kind == VALUE_BOOL || kind == VALUE_INT32 || kind == VALUE_INT64 ||
                        (kind == VALUE_STRING && String_ParseNumber(timer.Text().c_str(), &parsed));
    return orders && rules::GreaterEq(timer, ksl::CallScript(&ksl_Script_get_ms_now));
}

}  // namespace

// menu_inventory(mx, my, device): selection on a release in the grid, the actions on a press.
KSL_SCRIPT(menu_inventory)
{
    ksl::Set(self, "npcSelected", ksl::kNoone);
    const int device = args[2].IsNumber() ? args[2].Int() : 0;
    const double mx = args[0].Real(), my = args[1].Real();
    const double ix = ksl::Get(self, "inv_x").Real(), iy = ksl::Get(self, "inv_y").Real();
    const double size = ksl::Get(self, "slot_size").Real();
    const double cols = ksl::Get(self, "cols").Real(), rows = ksl::Get(self, "rows").Real();
    if (ksl::Call("device_mouse_check_button_released", device, -1).Bool() &&
        ksl::Call("point_in_rectangle", mx, my, ix, iy, ix + cols * size, iy + rows * size).Bool()) {
        ksl::Set(self, "menu_clicked", true);
        // (mx - inv_x) div slot_size: both operands truncated to integers first.
        const int64_t step = static_cast<int64_t>(std::trunc(size));
        if (step == 0) Runtime_Error("divide by zero");
        const int64_t column = static_cast<int64_t>(std::trunc(mx - ix)) / step;
        const int64_t row = static_cast<int64_t>(std::trunc(my - iy)) / step;
        const double page = ksl::Get(self, "inv_page").Real();
        ksl::Set(self, "slot_selected", static_cast<double>(row) * cols + static_cast<double>(column) + page * cols * rows);
    }
    if (ksl::Get(self, "slot_selected") == Value(ksl::kNoone)) return Value();
    if (!DevicePressed(device)) return Value();

    if (InSprite(mx, my, kActionSprite, 201, 212)) {
        ksl::CallScript(&ksl_Script_item_use, ksl::Get(self, "slot_selected"), Value());
        ksl::CallScript(&ksl_Script_hotkey_count);
    }
    if (InSprite(mx, my, kActionSprite, 201, 232)) {
        if (Banned() || ksl::Get(self, "slot_selected") == Value(ksl::kNoone)) return Value();
        Send(ksl::Struct({{"Type", "ItemInvDrop"}, {"slotInd", ksl::Get(self, "slot_selected")}, {"dropAmt", ksl::Get(self, "toDrop")}}));
        ksl::Set(self, "toDrop", 1);
    }
    if (InSprite(mx, my, kActionSprite, 265, 232))
        game::hud::OpenPrompt(self, "toDrop", true, "Ammount to drop:", rules::Member(SelectedSlot(self), "amt"));
    if (InSprite(mx, my, kOfferSprite, 244, 210) && !Unsellable(rules::Member(SelectedSlot(self), "id"))) {
        game::hud::OpenPrompt(self, "toOffert", true, "Set a price unit for this item:", 1);
        game::hud::OpenPrompt(self, "toOffertAmt", true, "Set the amount to sell:", 1);
    }
    // While a slot is selected every press of the device is the window's, on it or beside it.
    ksl::Set(self, "menu_clicked", true);
    return Value();
}

KSL_SCRIPT(menu_inventory_draw)
{
    ksl::Set(self, "npcSelected", ksl::kNoone);
    ksl::Call("draw_set_halign", 2);
    ksl::Call("draw_set_valign", 2);
    DrawSprite(kInventoryBackground, 95, 154);
    Text("My Inventory", 199, 158, kWhite, 1, 1);

    const Value inv = Inventory();
    const double ix = ksl::Get(self, "inv_x").Real(), iy = ksl::Get(self, "inv_y").Real();
    const int cols = ksl::Get(self, "cols").Int(), rows = ksl::Get(self, "rows").Int();
    const double size = ksl::Get(self, "slot_size").Real();
    int i = ksl::Get(self, "inv_page").Int() * cols * rows;
    for (int r = 0; r < rows; ++r) {
        ksl::Set(self, "r", r);
        for (int c = 0; c < cols; ++c) {
            ksl::Set(self, "c", c);
            const double x = ix + 6 + c * 24, y = iy + r * 24;
            ksl::Call("draw_sprite", kSlotSprite, 0, x, y);
            if (i >= 0 && i < inv.Length()) {
                const Value s = inv.At(i);
                ksl::Set(self, "s", s);
                const Value picture = rules::Member(SlotItem(s), "sprite");
                const Value amount = rules::Member(s, "amt");
                try {
                    const Value rarity = Field(s, "rarity");
                    for (int k = 1; k <= 4; ++k)
                        if (rarity == Value(k))
                            ksl::Call("draw_sprite_ext", kRaritySprite, k - 1, x + 4, y + 4, 1, 1, 0, kWhite, 1);
                } catch (const ZKKSLException&) {
                    // A slot without a usable rarity is drawn without its frame.
                }
                ksl::Call("draw_sprite_ext", picture, ksl::Get(self, "sprite_index"), x + 4, y + 4, 1, 1, 0, kWhite, 1);
                if (rules::Greater(amount, Value(1))) Text(Str(amount), x + 21, y + 21, kWhite, 2, 1);
                ksl::Set(self, "image_speed", 0.1);
            }
            ++i;
        }
    }

    if (ksl::Get(self, "slot_selected") == Value(ksl::kNoone)) return Value();
    if (rules::GreaterEq(ksl::Get(self, "slot_selected"), Value(inv.Length())))
        ksl::Set(self, "slot_selected", inv.Length() - 1);
    if (ksl::Get(self, "slot_selected") == Value(-1)) {
        ksl::Set(self, "slot_selected", ksl::kNoone);
        return Value();
    }
    const Value slot = SelectedSlot(self);
    DrawItemSummary(self, slot);

    const double bx = ix + 4 * size, by = iy + 2 * size + ksl::Get(self, "cOff").Real();
    const Value item = SlotItem(slot);
    DrawSprite(1518, ix + 98, iy + 200);
    // The use button follows the item's first tag; an item without tags gets none.
    const Value tags = rules::Member(item, "tags");
    const Value kind = tags.Length() > 0 ? rules::Member(rules::At(tags, Value(0)), "id") : Value();
    if (tags.Length() > 0 && kind != Value("rune") && kind != Value("potion")) {
        ksl::Call("draw_sprite", kActionSprite, 0, bx + 8, by - 4);
        Text("Equip", bx + 18, by, kWhite, 1, 1);
    }
    const Value name = rules::Member(item, "name");
    if (name == Value("Premium Scroll") || name == Value("Crhistmas Candy") || name == Value("Thessor Coin")) {
        ksl::Call("draw_sprite", kActionSprite, 0, bx + 8, by - 4);
        Text("Use", bx + 18, by, kWhite, 1, 1);
    }
    ksl::Call("draw_sprite", kActionSprite, 0, bx + 8, by + 16);
    ksl::Call("draw_sprite", kActionSprite, 0, bx + 40, by + 16);
    ksl::Call("draw_sprite", kActionSprite, 0, bx + 71, by + 16);
    ksl::Call("draw_sprite", kOfferSprite, 0, bx + 60, by - 7);
    Text("Drop", bx + 18, by + 20, kWhite, 1, 1);
    Text(Str(ksl::Get(self, "toDrop")), bx + 50, by + 20, kWhite, 1, 1);
    game::DrawText("Set Drop", bx + 82, by + 20, 0.45, 1, 1, kWhite);
    const bool unsellable = Unsellable(rules::Member(slot, "id"));
    game::DrawText(unsellable ? "Unsellable" : "Set Offert", bx + 80, by, 0.45, 1, 1, unsellable ? kGrey : kWhite);
    return Value();
}
