// objMonster: a monster. The entity base plus setup (run after a record's values are in place)
// and the sprite choice of a moving monster, both least forms until the monster's sprite table
// is drawn from.
#include "game/Support/Ksl.h"

using ksl::Value;

KSL_DECLARE_SCRIPT(setup_ksl_Object_objMonster_Create_0);
KSL_DECLARE_SCRIPT(applySprites_ksl_Object_objMonster_Create_0);

KSL_SCRIPT(setup_ksl_Object_objMonster_Create_0) { return Value(); }

KSL_SCRIPT(applySprites_ksl_Object_objMonster_Create_0) { return Value(); }

KSL_EVENT(objMonster, Create, 0)
{
    ksl::Call("event_inherited");
    ksl::Set(self, "applySprites", ksl::Method(&ksl_Script_applySprites_ksl_Object_objMonster_Create_0, self));
    ksl::Set(self, "setup", ksl::Method(&ksl_Script_setup_ksl_Object_objMonster_Create_0, self));
}
