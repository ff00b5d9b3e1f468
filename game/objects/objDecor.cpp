// objDecor: decor of the world, with the collision block its record may ask for, which goes with
// it.
#include "game/Support/Ksl.h"

using ksl::Value;

KSL_DECLARE_SCRIPT(applySprites_ksl_Object_objDecor_Create_0);

KSL_SCRIPT(applySprites_ksl_Object_objDecor_Create_0) { return Value(); }

KSL_EVENT(objDecor, Create, 0)
{
    ksl::Call("event_inherited");
    ksl::Set(self, "applySprites", ksl::Method(&ksl_Script_applySprites_ksl_Object_objDecor_Create_0, self));
    ksl::Set(self, "collider", Value(ksl::kNoone));
}

KSL_EVENT(objDecor, CleanUp, 0)
{
    const Value collider = ksl::Get(self, "collider");
    if (ksl::Call("instance_exists", collider).Bool()) ksl::Call("instance_destroy", collider);
    ksl::Call("event_inherited");
}
