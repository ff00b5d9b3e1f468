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

Value Inventory()
{
    const Value player = rules::Player();
    CInstance* inst = player.IsUndefined() ? nullptr : player.Instance();
    return inst ? ksl::GetOr(inst, "inv", Value()) : Value();
}

// The selected slot's record, or undefined when the selection names no slot of the inventory.
Value SelectedSlot(CInstance* gui)
{
    const Value selected = ksl::Get(gui, "slot_selected");
    const Value inv = Inventory();
    if (!selected.IsNumber() || selected.Real() < 0 || selected.Real() >= inv.Length()) return Value();
    return inv.At(selected.Int());
}

// Whether a slot holds an item: a struct with a numeric item id. Any other slot the server sent
// is an empty slot: nothing to summarise, use, drop or offer.
bool HoldsItem(const Value& slot) { return slot.IsStruct() && slot.Has("id") && slot.Get("id").IsNumber(); }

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
        ksl::Call("point_in_rectangle", mx, my, ix, iy, ix + cols * size, iy + rows * size).Bool() && size >= 1) {
        ksl::Set(self, "menu_clicked", true);
        const int64_t step = static_cast<int64_t>(size);
        const int64_t column = (static_cast<int64_t>(std::trunc(mx)) - static_cast<int64_t>(std::trunc(ix))) / step;
        const int64_t row = (static_cast<int64_t>(std::trunc(my)) - static_cast<int64_t>(std::trunc(iy))) / step;
        const double page = ksl::Get(self, "inv_page").Real();
        ksl::Set(self, "slot_selected", static_cast<double>(row) * cols + static_cast<double>(column) + page * cols * rows);
    }
    if (ksl::Get(self, "slot_selected") == Value(ksl::kNoone)) return Value();
    if (!DevicePressed(device)) return Value();

    const Value slot = SelectedSlot(self);
    // Use, Set Drop and the offer read the selected slot's item: on a slot holding none the read
    // would raise an error that ends the game, so they act only on a slot that holds one.
    const bool holds = HoldsItem(slot);
    if (InSprite(mx, my, kActionSprite, 201, 212) && holds) {
        ksl::CallScript(&ksl_Script_item_use, ksl::Get(self, "slot_selected"), Value());
        ksl::CallScript(&ksl_Script_hotkey_count);
    }
    if (InSprite(mx, my, kActionSprite, 201, 232)) {
        if (Banned() || ksl::Get(self, "slot_selected") == Value(ksl::kNoone)) return Value();
        Send(ksl::Struct({{"Type", "ItemInvDrop"}, {"slotInd", ksl::Get(self, "slot_selected")}, {"dropAmt", ksl::Get(self, "toDrop")}}));
        ksl::Set(self, "toDrop", 1);
    }
    if (InSprite(mx, my, kActionSprite, 265, 232) && holds)
        game::hud::OpenPrompt(self, "toDrop", true, "Ammount to drop:", Field(slot, "amt"));
    if (InSprite(mx, my, kOfferSprite, 244, 210) && holds && !Unsellable(Field(slot, "id"))) {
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
                try {
                    const Value rarity = Field(s, "rarity");
                    for (int k = 1; k <= 4; ++k)
                        if (rarity == Value(k))
                            ksl::Call("draw_sprite_ext", kRaritySprite, k - 1, x + 4, y + 4, 1, 1, 0, kWhite, 1);
                } catch (const ZKKSLException&) {
                    // A slot without a usable rarity is drawn without its frame.
                }
                const Value item = ItemRecord(Field(s, "id"));
                // A slot naming no item of the table shows no picture rather than ending the pass.
                if (item.IsStruct())
                    ksl::Call("draw_sprite_ext", Field(item, "sprite"), ksl::Get(self, "sprite_index"), x + 4, y + 4, 1, 1, 0,
                              kWhite, 1);
                const Value amount = Field(s, "amt");
                if (rules::Greater(amount, Value(1))) Text(Str(amount), x + 21, y + 21, kWhite, 2, 1);
                ksl::Set(self, "image_speed", 0.1);
            }
            ++i;
        }
    }

    if (ksl::Get(self, "slot_selected") == Value(ksl::kNoone)) return Value();
    const Value selected = ksl::Get(self, "slot_selected");
    if (!selected.IsNumber() || selected.Real() >= inv.Length()) ksl::Set(self, "slot_selected", inv.Length() - 1);
    if (ksl::Get(self, "slot_selected") == Value(-1) || ksl::Get(self, "slot_selected").Real() < 0) {
        ksl::Set(self, "slot_selected", ksl::kNoone);
        return Value();
    }
    const Value slot = SelectedSlot(self);
    if (!HoldsItem(slot)) return Value();
    DrawItemSummary(self, slot);

    const double bx = ix + 4 * size, by = iy + 2 * size + ksl::Get(self, "cOff").Real();
    const Value item = ItemRecord(Field(slot, "id"));
    DrawSprite(1518, ix + 98, iy + 200);
    const Value tags = Field(item, "tags");
    const Value firstTag = tags.Length() > 0 ? tags.At(0) : Value();
    const Value kind = Field(firstTag, "id");
    if (firstTag.IsStruct() && kind != Value("rune") && kind != Value("potion")) {
        ksl::Call("draw_sprite", kActionSprite, 0, bx + 8, by - 4);
        Text("Equip", bx + 18, by, kWhite, 1, 1);
    }
    const Value name = Field(item, "name");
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
    const bool unsellable = Unsellable(Field(slot, "id"));
    game::DrawText(unsellable ? "Unsellable" : "Set Offert", bx + 80, by, 0.45, 1, 1, unsellable ? kGrey : kWhite);
    return Value();
}
