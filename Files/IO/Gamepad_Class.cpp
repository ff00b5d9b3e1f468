// Gamepads: the device-independent pad model and the pad table.
#include "Files/IO/Gamepad_Class.h"

void Gamepad_Update() {}
void Gamepad_Shutdown() {}
void Gamepad_DeviceChange() {}
