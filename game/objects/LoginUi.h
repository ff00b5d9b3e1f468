// Pieces shared by the screens before the game world: the buttons, the text fields, the
// remembered log-in and the server status panel.
#pragma once

#include "game/Support/Ksl.h"

namespace game {

// True when (px, py) lies in the instance's bounding box, edges included.
bool InBoundingBox(CInstance* inst, const ksl::Value& px, const ksl::Value& py);

// The text of the first instance of a field object, "" when the room has none.
ksl::Value FieldText(int fieldObject);

// draw_self, then the instance's `text` centred one pixel above its origin at the given scale.
void DrawButton(CInstance* self, double labelScale);

// The tap of a text field: opens its prompt when the pointer is over the field.
void InputFieldTap(CInstance* self, const char* prompt);
// The label of a text field, above it.
void InputFieldLabel(CInstance* self, const char* label);

}  // namespace game
