// Room transitions and game end: the pending room code acted on after each frame, leaving a room
// (Room End, Game End, carrying persistent instances, keeping persistent rooms), entering a room
// (building or restoring it, bringing carried instances in, creation events in creation order),
// game start, restart and end.
#pragma once

#include <cstdint>

#include "Files/Run/Run_Command.h"  // the commands that request room changes and the game end

class CRoom;
class CInstance;

// Starts the game in the first room of the room order; sets the running flag.
void Run_Start();
// Acts on the pending room code; true when the game ended.
bool Run_HandleRoomChange();
// Ends the game: Game End events, every room copy deleted.
void Run_GameEnd();
// Resets the game state kept between rooms (score, lives, transition kind, cursor sprite, the
// drawn-frame counter).
void Run_ResetGameState();
// Builds the object lists and starts the first room (or the pending one).
void Run_GameInit();
void SwitchRoom(int32_t index);
void Room_End(bool gameEnd);
void Room_Start(int32_t index, bool firstRoom);
// Deletes the instances still waiting to be carried (shutdown).
void Run_FreeCarriedInstances();
// Calls fn for every instance held outside the current room: those of persistent room copies
// that are not current and those waiting to be carried (collector roots).
void Run_ForEachHeldInstance(void (*fn)(CInstance* instance, void* user), void* user);
// The live copy of a room (kept for persistent rooms after they are left), or null.
CRoom* Run_RoomCopy(int32_t index);
