// How the runner ties the subsystems together: the registration routines of each built-in group,
// the hooks the subsystems expose for the game loop, the save area and the start-up and shutdown
// steps that other layers asked for.
#pragma once

#include <string>
#include <vector>

// Sets the registration of every built-in group that exists (Runner_SetGroupRegistration).
void Runner_InstallBuiltinGroups();

// Rebuilds the built-in table keeping only the first entry of each name (lookups find the first
// entry anyway; later copies only waste ids). Runs before any id is bound. Returns the names
// dropped, in table order.
std::vector<std::string> Runner_DropDuplicateBuiltins();

// Hooks installed once per pass during the early initialisation (memory manager, message pump,
// value conversions, object semantics, instance services, async events, collector roots).
void Runner_InstallEarlyHooks();

// The save area from the general header and the data file's folder (the first pass, before the
// built-ins are registered, so that the highscores can be read afterwards).
void Runner_SetUpSaveArea();

// After the second pass: the options chunk's array copy-on-write switch and file sandbox switch,
// and the start speed of the game-speed record for games of major version 2.
void Runner_ApplyLoadedOptions();

// Shutdown steps other layers asked for, in order: highscores saved, open files closed (which
// also drops the async request list), motion-planning grids, time sources, the game-speed record and the game-end
// state of the run commands.
void Runner_ShutdownServices();

// Late shutdown steps (after the window is gone): every buffer, vertex buffers among them, and
// the async save/load group.
void Runner_FreeGameResources();
// Every data structure; runs after the collector's roots are released, before the final
// collection.
void Runner_FreeDataStructures();
