// The store window (scripts menu_thessor_store and menu_thessor_store_draw), opened by the HUD's
// "Get Coins" button: on this platform it sells nothing and only says where coins are bought.
#include "game/scripts/Window.h"

using ksl::Value;

// The logic half: the window does all its work in its draw half.
KSL_SCRIPT(menu_thessor_store) { return Value(); }

KSL_SCRIPT(menu_thessor_store_draw)
{
    using namespace game::win;
    Pass pass = Begin(self);
    ksl::Set(self, "npcSelected", ksl::kNoone);
    double x, y;
    PanelCorner(self, &x, &y);
    DrawSprite(kStoreBackground, x, y);
    if (Button(pass, kCloseSprite, 272, 58)) {
        Close(pass);
        return Value();
    }
    if (ksl::Builtin("os_type") == Value(0))
        Text("Store only available in android devices\nin order to purchase.\n\nThanks.", x + 4, y + 22, kWhite, 0, 1);
    ksl::Call("draw_set_halign", 1);
    ksl::Call("draw_set_valign", 1);
    return Value();
}
