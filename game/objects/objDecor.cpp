// objDecor: decor of the world (fields, runes), drawn at its tile with the animation its record
// asks for (frames spread over its lifetime, frozen, or the sprite's own), and the collision
// block its record may ask for, which goes with it.
#include "game/Support/Ksl.h"
#include "game/objects/Entity.h"
#include "game/scripts/Dispatch.h"

using ksl::Value;

KSL_DECLARE_SCRIPT(applySprites_ksl_Object_objDecor_Create_0);
KSL_DECLARE_SCRIPT(get_ms_now);

namespace {
constexpr int kRuneWallSprite = 343;

Value MsNow()
{
    return ksl::CallScript(&ksl_Script_get_ms_now);
}
}  // namespace

namespace game {

// The frame of a "stretched" decor: its frames spread evenly over [spawned, expires], the last
// held at the end. The quotient is the script's real division and the bounds the script's clamp:
// an empty lifetime gives an infinite quotient (the first or the last frame), and 0 / 0 no number.
double StretchedFrame(double now, double spawned, double expires, double frames)
{
    const double at = (now - spawned) / (expires - spawned) * frames;
    const double lo = 0, hi = frames - 1;
    const double m = lo > at ? lo : at;
    return hi < m ? hi : m;
}

}  // namespace game

KSL_SCRIPT(applySprites_ksl_Object_objDecor_Create_0) { return Value(); }

KSL_EVENT(objDecor, Create, 0)
{
    ksl::Call("event_inherited");
    ksl::Set(self, "applySprites", ksl::Method(&ksl_Script_applySprites_ksl_Object_objDecor_Create_0, self));
    ksl::Set(self, "collider", Value(ksl::kNoone));
}

KSL_EVENT(objDecor, Draw, 0)
{
    const Value properties = ksl::GetOr(self, "properties", Value());
    const Value animation = game::Field(properties, "animation");
    if (animation == Value("stretched")) {
        const double frames = ksl::Get(self, "image_number").Real();
        // A start or end time of another kind counts as 0, where the arithmetic on it would raise
        // and end the game.
        ksl::Set(self, "image_index", game::StretchedFrame(MsNow().Real(), game::NumberOf(self, "spawned", 0),
                                                           game::NumberOf(self, "expires", 0), frames));
    } else if (animation == Value("none")) {
        ksl::Set(self, "image_speed", 0);
    }
    if (game::Field(properties, "sprite") != Value("sprMwallRune")) {
        // A sprite name the data file does not have leaves the decor undrawn, where drawing a
        // sprite that does not exist would raise and end the game.
        if (ksl::Call("sprite_exists", ksl::Get(self, "sprite_index")).Bool()) ksl::Call("draw_self");
    } else {
        ksl::Call("draw_sprite_ext", kRuneWallSprite, ksl::Get(self, "image_index"), ksl::Get(self, "x").Real() + 2,
                  ksl::Get(self, "y"), 0.25, 0.35, 0, 16777215, 1);
    }
}

// Room start: a decor that arrived while another room was current (the first "World" comes in the
// character list's room) gets its collision block again in the room it now stands in. The decor
// persists but its block ends with the room it was made in: without this the decor would block
// nothing from then on.
KSL_EVENT(objDecor, Other, 4) { game::PlaceDecorCollider(self); }

KSL_EVENT(objDecor, CleanUp, 0)
{
    ksl::Call("event_inherited");
    const Value collider = ksl::Get(self, "collider");
    if (ksl::Call("instance_exists", collider).Bool()) ksl::Call("instance_destroy", collider);
}
