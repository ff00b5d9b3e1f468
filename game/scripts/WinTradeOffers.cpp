// The other player's trade offers: the seller's (viewTarget's) tradeShop in cells two columns
// wide, each with a "Buy" button whose number prompt asks how many to buy; the HUD's dialog
// event sends the purchase when the prompt is answered.
#include "game/objects/objGUI.h"
#include "game/scripts/Rules.h"
#include "game/scripts/Window.h"
#include "game/scripts/WinLayout.h"

using ksl::Value;

namespace {

using namespace game::win;

constexpr int kCellSprite = 667;
constexpr int kBuySprite = 384;

std::string Str(const Value& v) { return ksl::Call("string", v).Text(); }

// One offer cell at (x, y); true when its "Buy" button was pressed.
bool Cell(Pass& pass, const Value& offer, const Value& item, double x, double y)
{
    ksl::Call("draw_sprite", kCellSprite, 0, x, y);
    ksl::Call("draw_sprite_ext", rules::Member(item, "sprite"), ksl::Get(pass.gui, "sprite_index"), x + 4, y + 4, 1, 1, 0,
              kWhite, 1);
    Text(Str(rules::Member(item, "name")), x + 26, y + 4, kWhite, 0, 1);
    Text("Price: " + Str(rules::Member(offer, "price")), x + 26, y + 12, kWhite, 0, 1);
    Text("Amount: " + Str(rules::Member(offer, "amt")), x + 26, y + 20, kWhite, 0, 1);
    ksl::Call("draw_sprite", kBuySprite, 0, x + 8, y + 26);
    Text("Buy", x + 18, y + 32, kWhite, 0, 1);
    ksl::Set(pass.gui, "image_speed", 0.1);
    return Clicked(pass, x + 8, y + 26, x + 8 + ksl::Call("sprite_get_width", kBuySprite).Real(),
                   y + 26 + ksl::Call("sprite_get_height", kBuySprite).Real());
}

}  // namespace

// other_player_offert(mx, my, device): while the list is open no press of any device passes
// through to the world.
KSL_SCRIPT(other_player_offert)
{
    ksl::Set(self, "menu_clicked", true);
    return Value();
}

KSL_SCRIPT(other_player_offert_draw)
{
    Pass pass = Begin(self);
    ksl::Set(self, "npcSelected", ksl::kNoone);
    ksl::Set(self, "menu_clicked", true);
    const Value seller = ksl::Get(self, "viewTarget");
    if (!ksl::Call("instance_exists", seller).Bool()) {
        ksl::Set(self, "menu_clicked", true);
        Install(self, "menu_closed", "menu_closed_draw");
        return Value();
    }
    if (ksl::Get(self, "viewOfferts") != Value(true)) return Value();
    CInstance* sellerInst = seller.Instance();
    Background();
    ksl::Call("draw_sprite", kCloseSprite, 0, 278, 10);
    Text(Str(ksl::GetOr(sellerInst, "name", Value())) + " offers list", 100, 10, kWhite, 0, 1);
    if (Clicked(pass, 278, 10, 278 + ksl::Call("sprite_get_width", kCloseSprite).Real(),
                10 + ksl::Call("sprite_get_height", kCloseSprite).Real())) {
        Close(pass);
        return Value();
    }
    int column = 0, row = 0;
    for (int i = 0; i < ksl::GetOr(sellerInst, "tradeShop", Value()).Length(); ++i) {
        const double x = 100 + 98 * column, y = 16 + 48 * row;
        if (column + 1 == 2) {
            column = 0;
            ++row;
        } else {
            ++column;
        }
        const Value offer = ksl::Get(sellerInst, "tradeShop").At(i);
        // items[offer.item] as the script reads it: an offer naming no item of the table raises, and
        // the window's pass is given up there (the HUD reports it and the game goes on).
        const Value item = rules::At(rules::Items(), rules::Member(offer, "item"));
        if (!Cell(pass, offer, item, x, y)) continue;
        ksl::Set(self, "buyOffert", offer);
        ksl::Set(self, "idSeller", ksl::GetOr(sellerInst, "entityId", Value()));
        // toBuy holds the prompt's id until the HUD's dialog event takes its answer.
        game::hud::OpenPrompt(self, "toBuy", true,
                              "How many " + Str(rules::Member(item, "name")) + "s you want buy for " +
                                  Str(rules::Member(offer, "price")) + " gold coins?",
                              1);
    }
    return Value();
}
