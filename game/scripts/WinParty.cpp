// The party invitation window: the inviter's name (found among the players by the local player's
// inviteId) with "Accept" and "Deny". The server's "partyInvite" update installs the pair; a
// press on a button of any device sends "PartyReply" and closes the window.
#include "game/GameAssets.h"
#include "game/objects/objGUI.h"
#include "game/scripts/Rules.h"
#include "game/scripts/Window.h"
#include "game/scripts/WinLayout.h"

using ksl::Value;

namespace {

using namespace game::win;

// The reply of one button: sent, the press taken, the window closed.
void Answer(CInstance* gui, const char* reply)
{
    Send(ksl::Struct({{"Type", "PartyReply"}, {"partyReply", reply}}));
    ksl::Set(gui, "menu_clicked", true);
    Install(gui, "menu_closed", "menu_closed_draw");
}

}  // namespace

// menu_party_reply(mx, my, device): the buttons, for the pointer of each device.
KSL_SCRIPT(menu_party_reply)
{
    ksl::Set(self, "npcSelected", ksl::kNoone);
    const int device = args[2].IsNumber() ? args[2].Int() : 0;
    if (!DevicePressed(device)) return Value();
    const double mx = args[0].Real(), my = args[1].Real();
    if (Inside(mx, my, ReadBox(self, "party_btn_rply_acpt"))) Answer(self, "accept");
    if (Inside(mx, my, ReadBox(self, "party_btn_rply_deny"))) Answer(self, "reject");
    return Value();
}

KSL_SCRIPT(menu_party_reply_draw)
{
    ksl::Set(self, "npcSelected", ksl::kNoone);
    ksl::Call("draw_set_halign", 1);
    ksl::Call("draw_set_valign", 1);

    Value name("unkown");
    const Value player = rules::Player();
    const Value invite = player.IsUndefined() ? Value() : ksl::GetOr(player.Instance(), "inviteId", Value());
    ksl::With(Value(game::obj::objPlayer), [&](CInstance* inst) {
        if (ksl::GetOr(inst, "entityId", Value()) == invite) name = ksl::Get(inst, "name");
    });

    const Box bg = ReadBox(self, "party_spr_rply_bg");
    const Box accept = ReadBox(self, "party_btn_rply_acpt");
    const Box deny = ReadBox(self, "party_btn_rply_deny");
    DrawBox(bg);
    Text(ksl::Call("string", name).Text() + "\nHas invited you \nto a party", bg.CentreX(), bg.CentreY() - 21, kWhite, 1, 0);
    DrawBox(accept);
    Text("Accept", accept.CentreX(), accept.CentreY() - 3, kGreen, 1, 0);
    DrawBox(deny);
    Text("Deny", deny.CentreX(), deny.CentreY() - 3, kRed, 1, 0);
    return Value();
}
