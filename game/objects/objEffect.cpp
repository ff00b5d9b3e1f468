// objEffect: one animation of a sprite at a point of the world (hits, heals, runes, fields, a
// projectile's impact), ended at the animation's end unless its creator runs alarm 0; and the two
// smaller objects of the same kind that only the rooms place: objNoDamage, a one-shot animation of
// its own sprite, and objSkull, an owner's marker that draws nothing and ends with its owner's
// PvP mode or after fifty seconds.
#include "game/GameAssets.h"
#include "game/Support/Ksl.h"

using ksl::Value;

namespace {

double FrameFactor() { return ksl::Global("room_speed").Real() * (ksl::Builtin("delta_time").Real() / 1000000.0); }
double Num(CInstance* self, const char* name) { return ksl::Get(self, name).Real(); }
bool AlarmRunning() { return ksl::Builtin("alarm", 0).Real() >= 0; }

}  // namespace

KSL_EVENT(objEffect, Create, 0)
{
    ksl::Set(self, "target", Value(ksl::kNoone));
    ksl::Set(self, "depth", -Num(self, "y") - 50);
    ksl::Set(self, "sprite_spell", ksl::Array({1246, 38, 193}));
    ksl::Set(self, "image_speed", 1 * FrameFactor());
}

KSL_EVENT(objEffect, Draw, 0)
{
    // A sprite the server names ("spawnEffect", "actionRadius") that the data file lacks would
    // raise here, a runtime error that ends the game: such an effect draws nothing.
    if (ksl::Call("sprite_exists", ksl::Get(self, "sprite_index")).Bool())
        ksl::Call("draw_sprite", ksl::Get(self, "sprite_index"), ksl::Get(self, "image_index"), ksl::Get(self, "x"), ksl::Get(self, "y"));
    ksl::Set(self, "depth", -Num(self, "y") - Num(self, "x") - 1);
}

KSL_EVENT(objEffect, Other, 7)
{
    if (!AlarmRunning()) ksl::Call("instance_destroy");
}

KSL_EVENT(objEffect, Alarm, 0) { ksl::Call("instance_destroy"); }

KSL_EVENT(objNoDamage, Create, 0)
{
    ksl::Set(self, "target", Value(ksl::kNoone));
    ksl::Set(self, "image_speed", 1 * FrameFactor());
}

KSL_EVENT(objNoDamage, Step, 0) { ksl::Set(self, "depth", -Num(self, "y") - 50); }

KSL_EVENT(objNoDamage, Draw, 0)
{
    ksl::Call("draw_sprite", ksl::Get(self, "sprite_index"), ksl::Get(self, "image_index"), ksl::Get(self, "x"), ksl::Get(self, "y"));
}

KSL_EVENT(objNoDamage, Other, 7)
{
    if (!AlarmRunning()) ksl::Call("instance_destroy");
}

KSL_EVENT(objNoDamage, Alarm, 0) { ksl::Call("instance_destroy"); }

KSL_EVENT(objSkull, Create, 0)
{
    ksl::SetBuiltin("alarm", ksl::Global("room_speed").Real() * 50, 0);
    ksl::Set(self, "owner", Value(ksl::kNoone));
}

KSL_EVENT(objSkull, Step, 0)
{
    ksl::Set(self, "depth", -Num(self, "y") - 2000);
    const Value owner = ksl::Get(self, "owner");
    if (!ksl::Call("instance_exists", owner).Bool() || !owner.Get("pvp").Get("enabled").Bool())
        ksl::Call("instance_destroy");
}

// Draws nothing (and so keeps the default drawing of a sprite away).
KSL_EVENT(objSkull, Draw, 0) {}

KSL_EVENT(objSkull, Alarm, 0) { ksl::Call("instance_destroy"); }
