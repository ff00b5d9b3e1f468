// The market offers window: the local player's own offers (tradeShop), two a row, each with a
// Cancel button that asks the server to take it back ("cancelOffert" with the offer and its
// position). The list on screen is always the current tradeShop.
#include "game/Support/Ksl.h"
#include "game/scripts/Scribble.h"
#include "game/scripts/Window.h"
#include "game/scripts/WinGuard.h"

using ksl::Value;

using namespace game::win;

KSL_SCRIPT(menu_offerts) { return Value(); }

KSL_SCRIPT(menu_offerts_draw)
{
    CInstance* gui = self;
    Pass pass = Begin(gui);
    ksl::Set(gui, "npcSelected", ksl::kNoone);
    Background();
    const bool close = CloseButton(pass, 10);
    game::DrawText("My current offers list", 100, 10, 0.5, 0, 1);
    if (close) {
        Close(pass);
        return Value();
    }
    const Value shop = pass.player.Get("tradeShop");
    for (int k = 0; k < shop.Length(); ++k) {
        const Value offer = shop.At(k);
        const double x = 100 + 98 * (k % 2), y = 16 + 48 * (k / 2);
        ksl::Call("draw_sprite", 667, 0, x, y);
        const Value item = rules::At(rules::Items(), offer.Get("item"));
        ksl::Call("draw_sprite_ext", item.Get("sprite"), ksl::Get(gui, "sprite_index"), x + 4, y + 4, 1, 1, 0, kWhite, 1);
        const auto line = [&](const std::string& text, double lx, double ly) { game::DrawText(text, lx, ly, 0.5, 0, 1); };
        line(Str(item.Get("name")), x + 26, y + 4);
        line("Price: " + Str(offer.Get("price")), x + 26, y + 12);
        line("Amount: " + Str(offer.Get("amt")), x + 26, y + 20);
        ksl::Call("draw_sprite", 384, 0, x + 8, y + 26);
        line("Cancel", x + 18, y + 32);
        ksl::Set(gui, "image_speed", 0.1);
        if (Clicked(pass, x + 8, y + 26, x + 8 + ksl::Call("sprite_get_width", 384).Real(),
                    y + 26 + ksl::Call("sprite_get_height", 384).Real()))
            Send(ksl::Struct({{"Type", "cancelOffert"}, {"offertData", offer}, {"position", k}}));
    }
    return Value();
}
