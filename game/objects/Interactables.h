// The clickable world objects (chests, levers, globes, statues, task boards, teleports): shared
// pieces of their one shape, and what they read of the HUD.
#pragma once

#include "game/Support/Ksl.h"

namespace game {

// Whether the HUD holds the pointer in this step: its `menu_clicked` is set, or the pointer of
// device 0 lies on the open window (on what it drew in the last GUI pass). False while the room has
// no HUD object or the HUD has neither variable.
bool HudHoldsPointer();

// The room position of mouse device 0, its GUI position mapped through the camera of view 0 (the
// GUI and the view may differ in size).
void MouseInRoom(double* x, double* y);

// The click test of a clickable world object: a new press of any button of device 0, not taken by
// the HUD, inside the box of sprite 216 at the object's position. The caller tests reach first.
bool ClickedOn(CInstance* self);

}  // namespace game
