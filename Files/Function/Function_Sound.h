// The Sound built-in group.
#pragma once

// Registers the 116 sound built-ins in their fixed order.
void Function_Sound_Register();
