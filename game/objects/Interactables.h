// The clickable world objects (chests, levers, globes, statues, task boards, teleports): shared
// pieces of their one shape.
#pragma once

#include "game/Support/Ksl.h"

namespace game {

// The room position of mouse device 0: its GUI position added to the position of the camera of
// view 0, unscaled.
void MouseInRoom(double* x, double* y);

// The click test of a clickable world object: a new press of any button of device 0 inside the
// box of sprite 216 at the object's position, whatever the HUD draws there. The caller tests
// reach first.
bool ClickedOn(CInstance* self);

}  // namespace game
