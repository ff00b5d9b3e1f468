// The room table: templates read from the ROOM chunk, their names and the room order, rooms made
// at run time (room_add, room_duplicate, room_assign), the id counters of the room data and the
// managed-object lock of instance creation.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CRoom;
class CInstance;

void Room_Init();
void Room_FreeAll();
// Builds the room table from the ROOM chunk: every entry's creation code and the creation and
// pre-create code of every placed instance get their entries in the code table.
bool ROOM_Load(const uint8_t* body, uint32_t size);
// Once every chunk is loaded (the sequences may come after the rooms): each room entry of
// format 3 or more hands its sequence list to the sequence manager. False, with the reason
// given, when a list does not fit the file.
bool Room_AddDataSequences();
void Room_ReadOrder(const std::vector<int32_t>& order);
void Room_SetIdCounters(uint32_t lastInstanceId, uint32_t secondId);
// The last instance id handed out and the tile id counter (the two values a saved game keeps).
int32_t Room_LastInstanceId();
uint32_t Room_TileIdCounter();
int Room_Count();
// Number of slots of the table (empty ones included).
inline int Room_Number() { return Room_Count(); }
CRoom* Room_Data(int index);       // template, or null
// Index in range with a room in its slot.
bool Room_Exists(int index);
// First non-empty index whose name is exactly name, or -1.
int Room_Find(const char* name);
// The room's name, "<undefined>" for an index out of range or an empty slot.
const char* Room_Name(int index);
// A new empty room at the end of the table, named "__newroom<index>" (room_add); its index.
int Room_Add();
// Appends a copy of a room that owns its placed-instance records (room_duplicate); the new index,
// or -1 when the source index is out of range or empty.
int Room_Duplicate(int source);
// Replaces the target room by a copy of the source (room_assign); false (nothing changed) when
// either index is out of range or empty.
bool Room_Assign(int target, int source);
// A new empty template at a given index (data made in code and tests).
CRoom* Room_Put(int index);
const std::vector<int32_t>& Room_Order();
// The first and last room of the room order, -1 when the order is empty.
int32_t Room_First();
int32_t Room_Last();
// The room after / before a room in the order; -1 when there is none or the room is not in it.
int32_t Room_Next(int32_t room);
int32_t Room_Previous(int32_t room);
// The next instance id for a new instance.
int32_t Room_NextInstanceId();

// Managed-object lock: raised (nested) by the rollback layer around phases in which managed
// instances must not be made, destroyed or written. Creating one while it is raised reports the
// error and goes on.
void Room_RaiseManagedLock(const char* reason);
void Room_LowerManagedLock();
bool Room_ManagedLockRaised();
const char* Room_ManagedLockReason();
// Reports the creation of an instance of a managed object while the lock is raised (before the
// instance is made, so that a report raised as an exception leaves nothing half made).
void Room_CheckManagedCreation(int32_t objectIndex);

// The current room (a working copy) and its index; null / -1 before the first room.
extern CRoom* g_RunRoom;
extern int32_t g_RoomIndex;
