// objPlayer: the local player (and, through objOtherPlayer, the other players). The entity base
// plus the two methods the server's records rely on: setup, run after a record's values are in
// place, and the sprite choice of a moving player. Both are least forms here: the player's
// paper doll and state belong to the world-entity objects.
#include "game/Support/Ksl.h"

using ksl::Value;

KSL_DECLARE_SCRIPT(setup_ksl_Object_objPlayer_Create_0);
KSL_DECLARE_SCRIPT(applySprites_ksl_Object_objPlayer_Create_0);

KSL_SCRIPT(setup_ksl_Object_objPlayer_Create_0) { return Value(); }

KSL_SCRIPT(applySprites_ksl_Object_objPlayer_Create_0) { return Value(); }

KSL_EVENT(objPlayer, Create, 0)
{
    ksl::Call("event_inherited");
    ksl::Set(self, "applySprites", ksl::Method(&ksl_Script_applySprites_ksl_Object_objPlayer_Create_0, self));
    ksl::Set(self, "setup", ksl::Method(&ksl_Script_setup_ksl_Object_objPlayer_Create_0, self));
}
