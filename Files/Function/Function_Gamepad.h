// The gamepad built-ins.
#pragma once

// Registers the gamepad built-ins, starts the game-controller layer and fills the mapping
// database.
void Gamepad_Register();
