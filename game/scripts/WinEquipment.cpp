// The equipment window (scripts menu_equipment and menu_equipment_draw): the pointer logic of the
// player's equipment panel, which the controller's own GUI pass draws. It finds the slot under
// the pointer (where slots overlap the higher index wins), grabs it on a press and selects it when
// the press is released over the same slot. It sends nothing.
#include "game/scripts/Window.h"

using ksl::Value;

namespace {

bool Inside(const Value& px, const Value& py, double x1, double y1, double x2, double y2)
{
    return ksl::Call("point_in_rectangle", px, py, x1, y1, x2, y2).Bool();
}

}  // namespace

// menu_equipment(gui x, gui y, device), with the controller as self.
KSL_SCRIPT(menu_equipment)
{
    const Value mx = args[0], my = args[1], device = args[2];
    const double ix = ksl::Get(self, "inv_x").Real(), iy = ksl::Get(self, "inv_y").Real();
    const double size = ksl::Get(self, "slot_size").Real();
    if (Inside(mx, my, ix, iy, ix + 3 * size, iy + 4 * size)) {
        ksl::Set(self, "menu_clicked", true);
        ksl::Set(self, "slot_over", ksl::kNoone);
        const Value equip = ksl::Get(game::win::LocalPlayer(), "equip");
        const Value offsets = ksl::Get(self, "equip_pos");
        for (int i = 0; i < equip.Length(); ++i) {
            const Value offset = offsets.At(i);
            const double sx = ix + offset.At(0).Real(), sy = iy + offset.At(1).Real();
            if (Inside(mx, my, sx, sy, sx + size, sy + size)) ksl::Set(self, "slot_over", i);
        }
        if (ksl::Call("device_mouse_check_button_pressed", device, -1).Bool() &&
            ksl::Get(self, "slot_over") != Value(ksl::kNoone))
            ksl::Set(self, "slot_grab", ksl::Get(self, "slot_over"));
    }
    if (ksl::Call("device_mouse_check_button_released", device, -1).Bool() &&
        ksl::Get(self, "slot_grab") != Value(ksl::kNoone)) {
        if (ksl::Get(self, "slot_grab") == ksl::Get(self, "slot_over")) ksl::Set(self, "slot_selected", ksl::Get(self, "slot_over"));
        ksl::Set(self, "slot_grab", ksl::kNoone);
    }
    return Value();
}

// The panel is drawn by the controller's GUI pass.
KSL_SCRIPT(menu_equipment_draw) { return Value(); }
