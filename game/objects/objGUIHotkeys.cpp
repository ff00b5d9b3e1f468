// objGUI's hotkey bar: twelve 32-pixel slots in three columns and four rows from hotkeys_start.
// A pointer over a slot belongs to the HUD (menu_clicked), so a press there never reaches the
// world; the bar's frames are drawn every frame.
#include "game/Support/Ksl.h"
#include "game/objects/objGUI.h"

using ksl::Value;

namespace {

void SlotPlace(CInstance* gui, int k, double* x, double* y)
{
    const Value start = ksl::Get(gui, "hotkeys_start");
    *x = start.Get("x").Real() + 32 * (k % 3);
    *y = start.Get("y").Real() + 32 * (k / 3);
}

}  // namespace

namespace game::hud {

HotkeyStep HotkeyTargetPress(CInstance*, int) { return HotkeyStep::Next; }

void HotkeyBarPass(CInstance* gui, int, double mx, double my)
{
    for (int k = 0; k < 12; ++k) {
        double x, y;
        SlotPlace(gui, k, &x, &y);
        if (ksl::Call("point_in_rectangle", mx, my, x, y, x + 32, y + 32).Bool()) ksl::Set(gui, "menu_clicked", true);
    }
}

void HotkeyBarRelease(CInstance* gui)
{
    ksl::Set(gui, "hotkey_press", Value(ksl::kNoone));
    ksl::Set(gui, "hotkey_menu", false);
    ksl::With(Value(gui), [](CInstance*) { ksl::SetBuiltin("alarm", -1, 3); });
}

void DrawHotkeys(CInstance* gui)
{
    for (int k = 0; k < 12; ++k) {
        double x, y;
        SlotPlace(gui, k, &x, &y);
        ksl::Call("draw_sprite", 1562, 0, x, y);
        if (ksl::Get(gui, "hotkeyTarget") == Value(k)) ksl::Call("draw_sprite", 1165, 0, x, y);
    }
    ksl::Set(gui, "image_speed", 0.15);
}

}  // namespace game::hud
