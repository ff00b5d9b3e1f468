// objNpc: a non-player character. The entity base (it keeps the base's sprite choice) plus its
// sprite at its tile and, but for the depot and the books, its name and a health bar over it.
#include "game/Support/Ksl.h"
#include "game/objects/Entity.h"

using ksl::Value;

namespace {
const char* const kUnnamed[] = {"Depot", "Book1", "Book2", "Book3", "Book4", "Book5"};
// A value the server sent that is no number counts as 0, so the bar of a record sent wrong still draws.
double Num(CInstance* self, const char* name) { return game::NumberOf(self, name, 0); }
}  // namespace

KSL_EVENT(objNpc, Draw, 0)
{
    // A sprite name the data file does not have draws nothing (drawing -1 would be an error).
    if (!ksl::Call("sprite_exists", ksl::Get(self, "sprite_index")).Bool()) return;
    ksl::Call("draw_sprite", ksl::Get(self, "sprite_index"), ksl::Get(self, "image_index"), ksl::Call("round", ksl::Get(self, "x")),
              ksl::Call("round", ksl::Get(self, "y")));
}

KSL_EVENT(objNpc, Draw, 74)
{
    double sx, sy;
    game::GuiPoint(Num(self, "draw_x"), Num(self, "draw_y"), &sx, &sy);
    const Value name = ksl::GetOr(self, "name", Value());
    // An NPC whose record brought no name shows neither name nor bar, where reading it would raise
    // in every frame.
    if (name.IsUndefined()) return;
    for (const char* n : kUnnamed)
        if (name == Value(n)) return;
    game::DrawEntityName(name, sx, sy, 65280);
    game::DrawHealthBar(sx, sy, Num(self, "hp"), Num(self, "maxHp"));
}
