// objProjectile: a missile seen flying from its shooter to its target. It homes in on a target
// instance's drawn position, flies on to the fixed point of the shot when the target is gone, turns
// its sprite along its flight, and ends on arrival, leaving its hit effect when it has one.
#include "game/GameAssets.h"
#include "game/Support/Ksl.h"

using ksl::Value;

namespace {
double FrameFactor() { return ksl::Global("room_speed").Real() * (ksl::Builtin("delta_time").Real() / 1000000.0); }
}  // namespace

KSL_EVENT(objProjectile, Create, 0)
{
    ksl::Set(self, "target", Value(ksl::kNoone));
    ksl::Set(self, "targetPos", Value());
    ksl::Set(self, "tarX", Value());
    ksl::Set(self, "tarY", Value());
    ksl::Set(self, "spd", 0);
    ksl::Set(self, "hitSpr", Value());
    ksl::Set(self, "image_speed", 1 * FrameFactor());
}

KSL_EVENT(objProjectile, Step, 0)
{
    const double y = ksl::Get(self, "y").Real();
    ksl::Set(self, "depth", -y - 9999);
    const Value target = ksl::Get(self, "target");
    const Value targetPos = ksl::Get(self, "targetPos");
    if (target.IsStruct()) {
        ksl::Set(self, "tarX", target.Get("x").Real() + 8);
        ksl::Set(self, "tarY", target.Get("y").Real() + 8);
    } else if (ksl::Call("instance_exists", target).Bool()) {
        ksl::Set(self, "tarX", target.Get("draw_x"));
        ksl::Set(self, "tarY", target.Get("draw_y"));
    } else if (!targetPos.IsUndefined()) {
        ksl::Set(self, "tarX", targetPos.Get("x"));
        ksl::Set(self, "tarY", targetPos.Get("y"));
    }
    const Value tarX = ksl::Get(self, "tarX"), tarY = ksl::Get(self, "tarY");
    if (tarX.IsUndefined()) {
        ksl::Call("instance_destroy");
        return;
    }
    const double spd = ksl::Get(self, "spd").Real();
    ksl::Call("move_towards_point", tarX, tarY, spd * FrameFactor());
    ksl::Set(self, "image_angle", ksl::Get(self, "direction"));
    // The distance before this step's motion, against the speed at full frame rate.
    if (ksl::Call("point_distance", ksl::Get(self, "x"), ksl::Get(self, "y"), tarX, tarY).Real() < spd) ksl::Call("instance_destroy");
}

KSL_EVENT(objProjectile, Destroy, 0)
{
    const Value hit = ksl::Get(self, "hitSpr");
    if (hit.IsUndefined()) return;
    Value effect = ksl::Call("instance_create_layer", ksl::Get(self, "x"), ksl::Get(self, "y"), "Instances", game::obj::objEffect);
    effect.Set("sprite_index", hit);
}
