// Room transitions and game end: the pending room code acted on after each frame, leaving a room
// (Room End, Game End, carrying persistent instances, keeping persistent rooms), entering a room
// (building or restoring it, bringing carried instances in, creation events in creation order),
// game start, restart and end.
#pragma once

#include <cstdint>
#include <vector>

#include "Files/Run/Run_Command.h"  // the commands that request room changes and the game end

class CRoom;
class CInstance;

// Starts the game in the first room of the room order; sets the running flag.
void Run_Start();
// Acts on the pending room code; true when the game ended.
bool Run_HandleRoomChange();
// Ends the game: Game End events, every room copy deleted.
void Run_GameEnd();
// Resets the game state at each game start: for games of major version 2 the draw colour and
// the game speed they started with, then score, lives, transition kind, cursor sprite, the
// drawn-frame counter, the window cursor and texture interpolation.
void Run_ResetGameState();
// The game speed (frames per second) that Run_ResetGameState gives back; set once the data file
// is loaded.
void Run_SetStartSpeed(double fps);
// Builds the object lists and starts the first room (or the pending one).
void Run_GameInit();
void SwitchRoom(int32_t index);
void Room_End(bool gameEnd);
void Room_Start(int32_t index, bool firstRoom);
// Deletes every room copy (the current room's among them) with its instances, no events run.
void Run_DeleteRoomCopies();
// Deletes the instances still waiting to be carried (shutdown).
void Run_FreeCarriedInstances();
// Calls fn for every instance held outside the current room: those of persistent room copies
// that are not current and those waiting to be carried (collector roots).
void Run_ForEachHeldInstance(void (*fn)(CInstance* instance, void* user), void* user);
// The live copy of a room (kept for persistent rooms after they are left), or null.
CRoom* Run_RoomCopy(int32_t index);
// The size of the room table (room copies by index, null where a room has none).
int32_t Run_RoomTableSize();
// Deletes every room copy with its instances (no events run) and empties the room table; no
// current room afterwards. Used by a game load, which then installs the restored rooms.
void Run_DropRoomTable();
// Installs a room table (owning its rooms) and makes the room at current the current room.
void Run_SetRoomTable(std::vector<CRoom*> rooms, int32_t current);
