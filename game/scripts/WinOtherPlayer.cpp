// The other-player window: the card of the player held in viewTarget (name, vocation with its
// highest bought promotion, level, guild) with an invite button and a button that opens that
// player's trade offers.
#include "game/objects/objGUI.h"
#include "game/scripts/Dispatch.h"
#include "game/scripts/Rules.h"
#include "game/scripts/Window.h"
#include "game/scripts/WinLayout.h"

using ksl::Value;

// Shows another player's card and acts on its two buttons, with the halves meeting in the
// controller's variables. The draw half sets trade_text from the viewed player's tradeShop, and
// the logic half reads that text to decide whether a trade press counts. Both take the button
// rectangles from the same layout records, so the hit areas follow the drawing. Each half first
// checks that the viewed player still exists and installs the closed pair if not.
KSL_DECLARE_SCRIPT(menu_swap);
KSL_DECLARE_SCRIPT(can_send_invite);
KSL_DECLARE_SCRIPT(getVocation);

namespace {

using namespace game::win;

bool ViewedExists(CInstance* gui) { return ksl::Call("instance_exists", ksl::Get(gui, "viewTarget")).Bool(); }

// What the viewed player holds, read as script code reads an instance variable.
Value Viewed(CInstance* gui, const char* name)
{
    CInstance* target = ksl::Get(gui, "viewTarget").Instance();
    return target ? ksl::GetOr(target, name, Value()) : Value();
}

// Having no party is a null pointer in partyId, not a zero or an empty text.
bool InNoParty(CInstance* gui) { return Viewed(gui, "partyId") == Value::NullPointer(); }

// The question is put for the local player, not the viewed one; without a local player the answer
// is no.
bool MayInvite()
{
    const Value player = rules::Player();
    if (player.IsUndefined()) return false;
    return ksl::CallScript(&ksl_Script_can_send_invite, player).Bool();
}

// A missing promotions record or rank reads as undefined and so counts as not bought.
bool Bought(const Value& promotions, const char* rank) { return Field(Field(promotions, rank), "bought") == Value(true); }

// "Advanced", "Superior" or "Exalted" before the vocation's name, each counted only above the
// one before it.
std::string VocationLabel(CInstance* gui)
{
    const std::string name = ksl::CallScript(&ksl_Script_getVocation, Viewed(gui, "vocation")).Text();
    const Value promotions = Viewed(gui, "promotions");
    std::string label = name;
    // With Advanced and Exalted bought but not Superior, the label stays at "Advanced".
    if (Bought(promotions, "Advanced")) {
        label = "Advanced " + name;
        if (Bought(promotions, "Superior")) {
            label = "Superior " + name;
            if (Bought(promotions, "Exalted")) label = "Exalted " + name;
        }
    }
    return label;
}

void CloseQuietly(CInstance* gui) { Install(gui, "menu_closed", "menu_closed_draw"); }

}  // namespace

// menu_otherPlayer(mx, my, device): the invite and trade buttons.
KSL_SCRIPT(menu_otherPlayer)
{
    // While canDrag is set nothing below runs, not even the check that closes the window.
    if (ksl::Get(self, "canDrag").Bool()) return Value();
    ksl::Set(self, "npcSelected", ksl::kNoone);
    // Existence is tested first, so the name is read only from a live instance. This closing needs
    // no press.
    if (!ViewedExists(self) || Viewed(self, "name") == Value("Thessor")) {
        CloseQuietly(self);
        return Value();
    }
    const int device = args[2].IsNumber() ? args[2].Int() : 0;
    if (!DevicePressed(device)) return Value();
    const double mx = args[0].Real(), my = args[1].Real();
    if (Inside(mx, my, ReadBox(self, "party_btn_invite"))) {
        // The press is marked as taken even when the test below sends no invitation.
        ksl::Set(self, "menu_clicked", true);
        // The same two conditions choose the label in the draw half, so a greyed button sends
        // nothing.
        if (InNoParty(self) && MayInvite())
            Send(ksl::Struct({{"Type", "PartyInvite"}, {"entityId", Viewed(self, "entityId")}}));
    }
    // The literal must stay identical to the one the draw half stores, or a player without offers
    // could be opened.
    if (Inside(mx, my, ReadBox(self, "tradeOfferts")) && ksl::Get(self, "trade_text") != Value("Not Selling")) {
        ksl::Set(self, "menu_clicked", true);
        ksl::Set(self, "viewOfferts", true);
        ksl::CallScript(&ksl_Script_menu_swap, game::ScriptId("menu_closed"), game::ScriptId("menu_closed_draw"),
                        game::ScriptId("other_player_offert"), game::ScriptId("other_player_offert_draw"));
    }
    return Value();
}

// menu_otherPlayer_draw(): the card, its labels and the close button.
KSL_SCRIPT(menu_otherPlayer_draw)
{
    Pass pass = Begin(self);
    ksl::Set(self, "npcSelected", ksl::kNoone);
    // The card also closes when the local player's pvp "enabled" is anything but 0, a test the
    // logic half does not make.
    if (!ViewedExists(self) || rules::Member(rules::Member(pass.player, "pvp"), "enabled") != Value(0)) {
        CloseQuietly(self);
        return Value();
    }
    if (Button(pass, kCloseSprite, 233, 58)) {
        ksl::Set(self, "npcSelected", ksl::kNoone);
        ksl::Set(self, "menu_clicked", true);
        CloseQuietly(self);
        return Value();
    }
    const Box bg = ReadBox(self, "party_bg_pos");
    const Box invite = ReadBox(self, "party_btn_invite");
    const Box trade = ReadBox(self, "tradeOfferts");
    DrawBox(bg);
    // The texts hang from the background's centre, so they move with its record: y 60 and height
    // 100 give cy 110, the name at 68 and the guild at 100.
    const double cx = bg.CentreX(), cy = bg.CentreY();
    auto shown = [](const Value& v) { return ksl::Call("string", v).Text(); };
    Text(shown(Viewed(self, "name")), cx, cy - 42, kWhite, 1, 1);
    Text("Vocation:\n" + VocationLabel(self), cx, cy - 30, kWhite, 1, 1);
    Text("Level: " + ksl::Call("string", Viewed(self, "level")).Text(), cx, cy - 18, kWhite, 1, 1);
    const Value guild = Viewed(self, "guild");
    // A guild of -1 means none; the test keeps the name lookup off a plain number.
    if (guild != Value(-1)) Text(shown(rules::Member(guild, "name")), cx, cy - 10, kWhite, 1, 1);

    DrawBox(invite);
    const char* inviteLabel = "Invite Party";
    int inviteColour = kWhite;
    // Party membership is tested first, so "In Party" shows even when the local player could not
    // invite anyway.
    if (!InNoParty(self)) {
        inviteLabel = "In Party";
        inviteColour = kGrey;
    } else if (!MayInvite()) {
        inviteLabel = "Not Leader";
        inviteColour = kGrey;
    }
    Text(inviteLabel, invite.CentreX(), invite.CentreY(), inviteColour, 1, 1);

    DrawBox(trade);
    int tradeColour = kWhite;
    // Evaluated anew in each pass, so the button follows the shop as it empties or fills; an empty
    // one also withdraws viewOfferts.
    if (Viewed(self, "tradeShop").Length() < 1) {
        ksl::Set(self, "trade_text", "Not Selling");
        ksl::Set(self, "viewOfferts", false);
        tradeColour = kGrey;
    } else {
        ksl::Set(self, "trade_text", "View Offerts");
    }
    Text(ksl::Get(self, "trade_text"), trade.CentreX(), trade.CentreY(), tradeColour, 1, 1);
    return Value();
}
