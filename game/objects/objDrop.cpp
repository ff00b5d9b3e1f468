// objDrop: a pile of items on the ground, drawn with its item's sprite from the tile's top-left
// corner and the pile's amount beside it, below the entities standing around it.
#include "game/Support/Ksl.h"
#include "game/scripts/Scribble.h"

using ksl::Value;

KSL_DECLARE_SCRIPT(applySprites_ksl_Object_objDrop_Create_0);

KSL_SCRIPT(applySprites_ksl_Object_objDrop_Create_0) { return Value(); }

KSL_EVENT(objDrop, Create, 0)
{
    ksl::Set(self, "itemId", -1);
    ksl::Set(self, "amount", 1);
    ksl::Call("event_inherited");
    ksl::Set(self, "applySprites", ksl::Method(&ksl_Script_applySprites_ksl_Object_objDrop_Create_0, self));
    ksl::Set(self, "draw_x", ksl::Get(self, "x"));
    ksl::Set(self, "draw_y", ksl::Get(self, "y"));
    ksl::Set(self, "depth", -ksl::Get(self, "y").Real() + 50);
}

KSL_EVENT(objDrop, Step, 0) { ksl::Call("event_inherited"); }
KSL_EVENT(objDrop, CleanUp, 0) { ksl::Call("event_inherited"); }

KSL_EVENT(objDrop, Draw, 0)
{
    const double x = ksl::Get(self, "x").Real(), y = ksl::Get(self, "y").Real();
    const Value sprite = ksl::Get(self, "sprite_index");
    if (ksl::Call("sprite_exists", sprite).Bool()) {
        ksl::Call("draw_sprite_ext", sprite, ksl::Get(self, "image_index"), x - 8, y - 8, 1, 1, 0, 16777215, 1);
        ksl::Set(self, "image_speed", 0.75);
    } else {
        ksl::Call("draw_text", x, y, "no sprite!");
    }
    game::DrawText(ksl::Get(self, "amount"), x + 8, y + 8, 0.5, 0, 1, 16777215);
}
