// Pieces shared by the screens before the game world.
#include "game/objects/LoginUi.h"

#include "game/scripts/Scribble.h"

using ksl::Value;

namespace game {

bool InBoundingBox(CInstance* inst, const Value& px, const Value& py)
{
    return ksl::Call("point_in_rectangle", px, py, ksl::Get(inst, "bbox_left"), ksl::Get(inst, "bbox_top"),
                     ksl::Get(inst, "bbox_right"), ksl::Get(inst, "bbox_bottom"))
        .Bool();
}

Value FieldText(int fieldObject)
{
    Value text("");
    bool found = false;
    ksl::With(Value(fieldObject), [&](CInstance* field) {
        // A return leaves the callback for this one instance, not the loop, so the flag makes
        // later fields pass without overwriting the first one's text.
        if (found) return;
        found = true;
        text = ksl::Get(field, "value");
    });
    return text;
}

void DrawButton(CInstance* self, double labelScale)
{
    ksl::Call("draw_self");
    // Drawn after draw_self, so the label lies over the button; at y = 50 it is placed at 49.
    DrawText(ksl::Get(self, "text"), ksl::Get(self, "x").Real(), ksl::Get(self, "y").Real() - 1, labelScale, 1, 1);
}

}  // namespace game
