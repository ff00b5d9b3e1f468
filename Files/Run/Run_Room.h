// Game start, room changes and game end (the least form the frame loop needs): entering a room
// creates its instances and runs their creation events; the pending room code is acted on at
// the end of the tick.
#pragma once

#include <cstdint>

// Starts the game in the first room of the room order; sets the running flag.
void Run_Start();
// Acts on the pending room code; true when the game ended.
bool Run_HandleRoomChange();
// Ends the game: Game End events, the room freed.
void Run_GameEnd();
// Resets the game state kept between rooms.
void Run_ResetGameState();

// Run commands.
void Command_RoomGoto(int32_t room);
void Command_GameEnd();
void Command_GameRestart();
