// The room table: templates read from the ROOM chunk, their names, the room order and the id
// counters of the room data.
#pragma once

#include <cstdint>
#include <vector>

class CRoom;

void Room_Init();
void Room_FreeAll();
bool ROOM_Load(const uint8_t* body, uint32_t size);
void Room_ReadOrder(const std::vector<int32_t>& order);
void Room_SetIdCounters(uint32_t lastInstanceId, uint32_t secondId);
int Room_Count();
CRoom* Room_Data(int index);       // template, or null
CRoom* Room_Add(int index);        // a new empty template at index (tests)
const std::vector<int32_t>& Room_Order();
// The first and last room of the room order, -1 when the order is empty.
int32_t Room_First();
int32_t Room_Last();
// The next instance id for a new instance.
int32_t Room_NextInstanceId();

// The current room (a working copy) and its index; null / -1 before the first room.
extern CRoom* g_RunRoom;
extern int32_t g_RoomIndex;
