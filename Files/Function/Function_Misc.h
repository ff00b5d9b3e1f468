// Registration of the miscellaneous built-ins (events, alarms, variables and structs, dates,
// debug output, collector control, GIF recording, game speed, extension options and native
// libraries, and a few built-ins of the runtime core), and the release of the loaded
// game-data records at shutdown.
#pragma once

#include <cstdint>

#include "Files/Code/RValue.h"

// Enters the 110 miscellaneous built-ins in their order; gated groups are skipped when their
// gate is closed (see Function_Misc_SetGates).
void Function_Misc_Register();

// The two facts of the data file's general header that gate registrations: the major version
// (2 or more opens the gif and gc built-ins) and the information flags (bit 0x1000 closes the
// external_* built-ins). Until the loader sets them, every group is open.
void Function_Misc_SetGates(int majorVersion, uint32_t infoFlags);

// The GIF-recording built-ins come with the graphics work; registration enters them in their
// place when they have been handed over, and skips them otherwise.
void Function_Misc_SetGifBuiltins(BuiltinFunctionPtr addSurface, BuiltinFunctionPtr save, BuiltinFunctionPtr saveBuffer,
                                  BuiltinFunctionPtr open);

// Shutdown: runs the release steps of the loaded game data (paths, time lines, load options,
// the debug-information image) that their owners have added, in the order added.
void Game_FreeLoadData();
void Game_AddLoadDataRelease(void (*release)());
