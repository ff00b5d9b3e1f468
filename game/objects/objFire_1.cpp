// objFire_1: a fire field of the map. While the local player stands on it, it tells the server
// so ("fireDamage" with its position) once a second; the damage comes back as world updates.
// objBloodFloor: a blood splash under an entity that took damage, for ten seconds.
#include "game/GameAssets.h"
#include "game/Support/Ksl.h"

using ksl::Value;

KSL_DECLARE_SCRIPT(scrSend);
KSL_DECLARE_SCRIPT(___struct___145_ksl_Object_objFire_1_Step_0);

namespace {
constexpr int kBloodSprite = 1321;
}

// The request's constructor: {Type: "fireDamage", posX, posY, onField: true}.
KSL_SCRIPT(___struct___145_ksl_Object_objFire_1_Step_0)
{
    return ksl::Struct({{"Type", "fireDamage"}, {"posX", args[0]}, {"posY", args[1]}, {"onField", true}});
}

KSL_EVENT(objFire_1, Create, 0) { ksl::Set(self, "stepIn", false); }

// The field sends while the local player's mask touches this field, and at most once per
// room_speed steps: alarm 0 is the pause between two requests. (Sending in every step from the
// first touch on, and on after the player had left, flooded the server with about sixty
// requests a second.)
KSL_EVENT(objFire_1, Step, 0)
{
    const Value field(self);
    bool touching = false;
    ksl::With(Value(game::obj::objPlayer), [&](CInstance* player) {
        if (ksl::Get(player, "object_index").Real() != game::obj::objPlayer) return;  // the local player only
        touching = touching || ksl::Call("distance_to_object", field).Real() <= 0;
    });
    ksl::Set(self, "stepIn", touching);
    if (!touching || ksl::Builtin("alarm", 0).Real() >= 0) return;
    const Value request = ksl::CallScript(&ksl_Script____struct___145_ksl_Object_objFire_1_Step_0,
                                          ksl::Get(self, "x").Real() / 16, ksl::Get(self, "y").Real() / 16);
    ksl::CallScript(&ksl_Script_scrSend, request, Value());
    ksl::SetBuiltin("alarm", ksl::Global("room_speed").Real() * 1, 0);
}

KSL_EVENT(objFire_1, Draw, 0) { ksl::Call("draw_self"); }
KSL_EVENT(objFire_1, Alarm, 0) {}

KSL_EVENT(objBloodFloor, Create, 0) { ksl::SetBuiltin("alarm", ksl::Global("room_speed").Real() * 10, 0); }
KSL_EVENT(objBloodFloor, Draw, 0)
{
    ksl::Call("draw_sprite_ext", kBloodSprite, 1, ksl::Get(self, "x"), ksl::Get(self, "y"), 0.5, 0.5, 0, 16777215, 1);
}
KSL_EVENT(objBloodFloor, Alarm, 0) { ksl::Call("instance_destroy"); }
