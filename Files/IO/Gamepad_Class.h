// Gamepads: the device-independent pad model, the pad table and the async pad events.
#pragma once

// Per-frame poll of the pads (part of the input update).
void Gamepad_Update();
// A game controller or joystick was attached or removed.
void Gamepad_DeviceChange();
// End of the run: every pad slot destroyed.
void Gamepad_Shutdown();
