// The floating numbers: short-lived texts over a point of the world (damage, heal, mana, spell
// words, lever hints) and the critical-hit sprite. Eight objects of one shape, each with its own
// constants: the Create defaults, a climb and fade in each step, an end after one second (alarm 0)
// or when faded out, and a draw in the GUI pass at the screen position of the world point. The
// experience-gain number (objExpGainNew, a child of objTextDamage) keeps its parent's life and
// draws itself in white.
#include "game/GameAssets.h"
#include "game/Support/Ksl.h"
#include "game/objects/Entity.h"
#include "game/scripts/Scribble.h"

using ksl::Value;

namespace {

constexpr int kCriticalSprite = 1201;

struct Floating {
    int object;
    double colourAtCreate;  // -1: Create sets no textColor
    bool highDepth;         // depth −y − 2000 (else −y + 100)
    double fade;            // image_alpha lost per step at full speed
    double climb;           // pixels per step
    int colour;             // -1: textColor
    double scale;           // -1: size
    int hAlign, vAlign;
    double dx, dy;
};

// The objects' constants, in one table.
const Floating kFloating[] = {
    {game::obj::objTextDamage, 255, false, 0.015, 0.1, -1, -1, 1, 1, 0, -6},
    {game::obj::objTextDamageElemental, 255, false, 0.015, 0.1, -1, -1, 1, 1, 0, -6},
    {game::obj::objTextDamageMp, 16711680, true, 0.015, 0.1, 16711680, -1, 1, 1, 0, -6},
    {game::obj::objTextHealing, 255, true, 0.015, 0.1, 8164351, -1, 1, 1, -6, -6},
    {game::obj::objTextHealMana, -1, true, 0.015, 0.1, 16766127, -1, 1, 1, 6, -6},
    {game::obj::objTextVisual, 255, true, 0.015, 0.1, 4235519, 0.5, 1, 1, 0, -20},
    {game::obj::objTextSpells, -1, false, 0.015, 0.05, 4235519, 0.4, 1, 0, 1, -28},
    {game::obj::objTextDamageCritical, 9437315, false, 0.00000015, 0, -1, -1, 1, 1, 0, 0},
};

const Floating& Of(int object)
{
    for (const Floating& f : kFloating)
        if (f.object == object) return f;
    return kFloating[0];
}

double FrameFactor() { return ksl::Global("room_speed").Real() * (ksl::Builtin("delta_time").Real() / 1000000.0); }

void Create(CInstance* self, const Floating& f)
{
    ksl::Set(self, "text", "");
    if (f.colourAtCreate >= 0) ksl::Set(self, "textColor", f.colourAtCreate);
    ksl::SetBuiltin("alarm", ksl::Global("room_speed"), 0);
    ksl::Set(self, "size", 0.45);
}

void Step(CInstance* self, const Floating& f)
{
    const double y = ksl::Get(self, "y").Real();
    ksl::Set(self, "depth", f.highDepth ? -y - 2000 : -y + 100);
    const double alpha = ksl::Get(self, "image_alpha").Real() - f.fade * FrameFactor();
    ksl::Set(self, "image_alpha", alpha);
    if (f.climb != 0) ksl::Set(self, "y", y - f.climb);
    // The runtime's comparison: within its epsilon of 0 counts as 0, not below.
    if (alpha < 0 && Value(alpha) != Value(0)) ksl::Call("instance_destroy");
}

void DrawGui(CInstance* self, const Floating& f)
{
    double sx, sy;
    game::GuiPoint(ksl::Get(self, "x").Real(), ksl::Get(self, "y").Real(), &sx, &sy);
    if (f.object == game::obj::objTextSpells && !ksl::Call("instance_exists", ksl::Get(self, "owner")).Bool()) {
        ksl::Call("instance_destroy");
        return;
    }
    const int colour = f.colour >= 0 ? f.colour : ksl::Get(self, "textColor").Int();
    const double scale = f.scale >= 0 ? f.scale : ksl::Get(self, "size").Real();
    game::DrawText(Value(ksl::Call("string", ksl::Get(self, "text"))), sx + f.dx, sy + f.dy, scale, f.hAlign, f.vAlign, colour);
}

}  // namespace

KSL_EVENT(objTextDamage, Create, 0) { Create(self, Of(game::obj::objTextDamage)); }
KSL_EVENT(objTextDamage, Step, 0) { Step(self, Of(game::obj::objTextDamage)); }
KSL_EVENT(objTextDamage, Alarm, 0) { ksl::Call("instance_destroy"); }
KSL_EVENT(objTextDamageElemental, Create, 0) { Create(self, Of(game::obj::objTextDamageElemental)); }
KSL_EVENT(objTextDamageElemental, Step, 0) { Step(self, Of(game::obj::objTextDamageElemental)); }
KSL_EVENT(objTextDamageElemental, Alarm, 0) { ksl::Call("instance_destroy"); }
KSL_EVENT(objTextDamageMp, Create, 0) { Create(self, Of(game::obj::objTextDamageMp)); }
KSL_EVENT(objTextDamageMp, Step, 0) { Step(self, Of(game::obj::objTextDamageMp)); }
KSL_EVENT(objTextDamageMp, Alarm, 0) { ksl::Call("instance_destroy"); }
KSL_EVENT(objTextHealing, Create, 0) { Create(self, Of(game::obj::objTextHealing)); }
KSL_EVENT(objTextHealing, Step, 0) { Step(self, Of(game::obj::objTextHealing)); }
KSL_EVENT(objTextHealing, Alarm, 0) { ksl::Call("instance_destroy"); }
KSL_EVENT(objTextHealMana, Create, 0) { Create(self, Of(game::obj::objTextHealMana)); }
KSL_EVENT(objTextHealMana, Step, 0) { Step(self, Of(game::obj::objTextHealMana)); }
KSL_EVENT(objTextHealMana, Alarm, 0) { ksl::Call("instance_destroy"); }
KSL_EVENT(objTextVisual, Create, 0) { Create(self, Of(game::obj::objTextVisual)); }
KSL_EVENT(objTextVisual, Step, 0) { Step(self, Of(game::obj::objTextVisual)); }
KSL_EVENT(objTextVisual, Alarm, 0) { ksl::Call("instance_destroy"); }
KSL_EVENT(objTextSpells, Create, 0) { Create(self, Of(game::obj::objTextSpells)); }
KSL_EVENT(objTextSpells, Step, 0) { Step(self, Of(game::obj::objTextSpells)); }
KSL_EVENT(objTextSpells, Alarm, 0) { ksl::Call("instance_destroy"); }
KSL_EVENT(objTextDamageCritical, Create, 0) { Create(self, Of(game::obj::objTextDamageCritical)); }
KSL_EVENT(objTextDamageCritical, Step, 0) { Step(self, Of(game::obj::objTextDamageCritical)); }
KSL_EVENT(objTextDamageCritical, Alarm, 0) { ksl::Call("instance_destroy"); }

KSL_EVENT(objTextDamage, Draw, 64) { DrawGui(self, Of(game::obj::objTextDamage)); }
KSL_EVENT(objTextDamageElemental, Draw, 64) { DrawGui(self, Of(game::obj::objTextDamageElemental)); }
KSL_EVENT(objTextDamageMp, Draw, 64) { DrawGui(self, Of(game::obj::objTextDamageMp)); }
KSL_EVENT(objTextHealing, Draw, 64) { DrawGui(self, Of(game::obj::objTextHealing)); }
KSL_EVENT(objTextHealMana, Draw, 64) { DrawGui(self, Of(game::obj::objTextHealMana)); }
KSL_EVENT(objTextVisual, Draw, 64) { DrawGui(self, Of(game::obj::objTextVisual)); }
KSL_EVENT(objTextSpells, Draw, 64) { DrawGui(self, Of(game::obj::objTextSpells)); }

// The marker is drawn in the GUI pass only: its own Draw event keeps the default drawing of its
// sprite out of the world.
KSL_EVENT(objTextDamageCritical, Draw, 0) {}

KSL_EVENT(objTextDamageCritical, Draw, 64)
{
    double sx, sy;
    game::GuiPoint(ksl::Get(self, "x").Real(), ksl::Get(self, "y").Real(), &sx, &sy);
    ksl::Call("draw_sprite_ext", kCriticalSprite, ksl::Get(self, "image_index"), sx, sy, 0.5, 0.5, 0, 16777215, 1);
    ksl::Set(self, "image_speed", 0.15);
}

// The experience gained, white, centred 13 pixels over the point.
KSL_EVENT(objExpGainNew, Draw, 64)
{
    double sx, sy;
    game::GuiPoint(ksl::Get(self, "x").Real(), ksl::Get(self, "y").Real(), &sx, &sy);
    game::DrawText(ksl::Get(self, "text"), sx, sy - 13, 0.5, 1, 1, 16777215);
}
