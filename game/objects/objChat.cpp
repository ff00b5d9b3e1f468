// objChat: keeps one party button (object 35) beside it and only one chat object per room; at the
// end of the GUI pass it leaves the text alignment centred while object 21 exists.
#include "game/GameAssets.h"
#include "game/Support/Ksl.h"

KSL_EVENT(objChat, Create, 0)
{
    ksl::Set(self, "draw_texts", false);
    ksl::Set(self, "npc_greeting", false);
    ksl::Set(self, "value", "");
    if (!ksl::Call("instance_exists", game::obj::btnParty).Bool())
        ksl::Call("instance_create_layer", ksl::Get(self, "x"), ksl::Get(self, "y"), "Instances", game::obj::btnParty);
    if (ksl::Call("instance_number", game::obj::objChat).Real() > 1) ksl::Call("instance_destroy");
}

KSL_EVENT(objChat, Draw, 75)
{
    if (!ksl::Call("instance_exists", 21).Bool()) return;
    ksl::Call("draw_set_halign", 0);
    ksl::Call("draw_set_halign", 1);
}
