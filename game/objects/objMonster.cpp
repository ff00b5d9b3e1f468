// objMonster: a monster. The entity base plus the sprite chosen from the monster sprite table by
// name, action and facing, the ready mark set by setup, the target marker under its sprite at the
// drawn position, and its name and health bar over it in the GUI pass.
#include <string>

#include "Files/Code/Code_Error.h"
#include "game/GameAssets.h"
#include "game/Support/Ksl.h"
#include "game/objects/Entity.h"

using ksl::Value;

KSL_DECLARE_SCRIPT(setup_ksl_Object_objMonster_Create_0);
KSL_DECLARE_SCRIPT(applySprites_ksl_Object_objMonster_Create_0);

namespace {
constexpr int kTargetSprite = 408;
double Num(CInstance* self, const char* name) { return game::NumberOf(self, name, 0); }
}  // namespace

KSL_SCRIPT(setup_ksl_Object_objMonster_Create_0)
{
    ksl::CallMethod(ksl::Get(self, "applySprites"));
    ksl::Set(self, "didSetup", true);
    return Value();
}

// applySprites(): the facing as a letter, the table's sprite for the name (kept for a name the
// table does not hold), and an animation speed that follows the walking speed and frame time.
KSL_SCRIPT(applySprites_ksl_Object_objMonster_Create_0)
{
    Value face = ksl::GetOr(self, "face", Value());
    if (!face.IsString()) {
        // A facing number outside 0 to 7 is left as it is and chooses no sprite.
        const Value letter = game::SafeFaceLetter(face);
        if (!letter.IsUndefined()) ksl::Set(self, "face", letter);
        face = letter;
    }
    const Value name = ksl::GetOr(self, "name", Value()), action = ksl::GetOr(self, "action", Value());
    if (name.IsString() && face.IsString()) {
        const int sprite = game::MonsterSprite(name.Text(), action.IsString() ? action.Text() : std::string(), face.Text());
        if (sprite >= 0) ksl::Set(self, "sprite_index", sprite);
    }
    const double frame = ksl::Global("room_speed").Real() * (ksl::Builtin("delta_time").Real() / 1000000.0);
    ksl::Set(self, "image_speed", game::NumberOf(self, "moveSpeed", 1) * 2.5 * frame);
    return Value();
}

KSL_EVENT(objMonster, Create, 0)
{
    ksl::Set(self, "face", "S");
    ksl::Set(self, "action", "Stand");
    ksl::Set(self, "didSetup", false);
    ksl::Set(self, "hp", 0);
    ksl::Set(self, "maxHp", 0);
    ksl::Call("event_inherited");
    ksl::Set(self, "applySprites", ksl::Method(&ksl_Script_applySprites_ksl_Object_objMonster_Create_0, self));
    ksl::Set(self, "setup", ksl::Method(&ksl_Script_setup_ksl_Object_objMonster_Create_0, self));
}

KSL_EVENT(objMonster, Step, 0)
{
    ksl::Call("event_inherited");
    ksl::Set(self, "depth", -Num(self, "y") - Num(self, "x"));
}

KSL_EVENT(objMonster, Step, 2) {}
KSL_EVENT(objMonster, Alarm, 0) {}

KSL_EVENT(objMonster, Draw, 0)
{
    if (!ksl::GetOr(self, "didSetup", false).Bool()) {
        ksl::Call("draw_text", ksl::Get(self, "draw_x"), ksl::Get(self, "draw_y"), "Loading...");
        return;
    }
    ksl::Call("event_inherited");
    try {
        const Value target = game::GuiInstance().Get("attackTarget");
        if (ksl::Call("instance_exists", target).Bool() && ksl::Get(self, "id") == target)
            ksl::Call("draw_sprite", kTargetSprite, ksl::Get(self, "image_index"), Num(self, "draw_x") - 8, Num(self, "draw_y") - 8);
    } catch (const ZKKSLException&) {
    }
    const Value sprite = ksl::Get(self, "sprite_index");
    if (ksl::Call("sprite_exists", sprite).Bool())
        ksl::Call("draw_sprite", sprite, ksl::Get(self, "image_index"), ksl::Get(self, "draw_x"), ksl::Get(self, "draw_y"));
}

KSL_EVENT(objMonster, Draw, 74)
{
    double sx, sy;
    game::GuiPoint(Num(self, "draw_x"), Num(self, "draw_y"), &sx, &sy);
    // A monster whose record had no name shows none.
    const Value name = ksl::GetOr(self, "name", Value());
    if (!name.IsUndefined()) game::DrawEntityName(name, sx, sy, 65280);
    game::DrawHealthBar(sx, sy, Num(self, "hp"), Num(self, "maxHp"));
}
