// btnParty: the party button at the top of the GUI layer, shown while the local player is in a
// party: "Disband" for the party's leader, "Leave" for a member; a click asks the server to take
// the player out of the party. A child of btnButton whose click test works in GUI coordinates.
#include "game/Support/Ksl.h"
#include "game/scripts/Rules.h"
#include "game/scripts/Scribble.h"

using ksl::Value;

KSL_DECLARE_SCRIPT(onClick_ksl_Object_btnParty_Create_0);
KSL_DECLARE_SCRIPT(on_mouse_ksl_Object_btnParty_Create_0);

namespace {

// The local player's party id, or null while there is no player (or it is in no party).
Value PartyId()
{
    const Value player = rules::Player();
    if (!ksl::Call("instance_exists", player).Bool()) return Value::NullPointer();
    return ksl::GetOr(player.Instance(), "partyId", Value::NullPointer());
}

}  // namespace

// onClick(): in a party, "PartyLeave" (the same for the leader and a member).
KSL_SCRIPT(onClick_ksl_Object_btnParty_Create_0)
{
    if (PartyId() == Value::NullPointer()) return Value();
    ksl::Debug("Asked to leave party");
    ksl::CallScript(&ksl_Script_scrSend, ksl::Struct({{"Type", "PartyLeave"}}));
    return Value();
}

// on_mouse(): device 0's pointer in GUI coordinates inside the bounding box, edges included.
KSL_SCRIPT(on_mouse_ksl_Object_btnParty_Create_0)
{
    return ksl::Call("point_in_rectangle", ksl::Call("device_mouse_x_to_gui", 0), ksl::Call("device_mouse_y_to_gui", 0),
                     ksl::Get(self, "bbox_left"), ksl::Get(self, "bbox_top"), ksl::Get(self, "bbox_right"),
                     ksl::Get(self, "bbox_bottom"));
}

KSL_EVENT(btnParty, Create, 0)
{
    ksl::Set(self, "depth", -ksl::Get(self, "y").Real() - 50);
    ksl::Call("event_inherited");
    ksl::Set(self, "onClick", ksl::Method(&ksl_Script_onClick_ksl_Object_btnParty_Create_0, self));
    ksl::Set(self, "on_mouse", ksl::Method(&ksl_Script_on_mouse_ksl_Object_btnParty_Create_0, self));
}

KSL_EVENT(btnParty, Other, 4)
{
    ksl::Set(self, "x", 273);
    ksl::Set(self, "y", 0);
}

KSL_EVENT(btnParty, Draw, 64)
{
    const Value party = PartyId();
    if (party == Value::NullPointer()) return;
    ksl::Call("draw_self");
    ksl::Call("draw_set_halign", 1);
    ksl::Call("draw_set_valign", 1);
    const bool leader = party == ksl::GetOr(rules::Player().Instance(), "entityId", Value());
    ksl::Set(self, "text", leader ? "Disband" : "Leave");
    game::DrawText(ksl::Get(self, "text"), ksl::Get(self, "x").Real() + ksl::Get(self, "sprite_width").Real() / 2,
                   ksl::Get(self, "y").Real() + ksl::Get(self, "sprite_height").Real() / 2, 0.5, 1, 1);
}
