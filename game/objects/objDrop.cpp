// objDrop: an item on the ground; it keeps the sprite of its item.
#include "game/Support/Ksl.h"

using ksl::Value;

KSL_DECLARE_SCRIPT(applySprites_ksl_Object_objDrop_Create_0);

KSL_SCRIPT(applySprites_ksl_Object_objDrop_Create_0) { return Value(); }

KSL_EVENT(objDrop, Create, 0)
{
    ksl::Call("event_inherited");
    ksl::Set(self, "applySprites", ksl::Method(&ksl_Script_applySprites_ksl_Object_objDrop_Create_0, self));
}
