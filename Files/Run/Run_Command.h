// Run commands: the engine operations behind the instance, collision, motion, room and game
// built-ins. They create, destroy and change instances, answer which instances are where in the
// current room (through the collision tree when the target is worth it, else by walking lists),
// move instances by contact, bounce and snapping, and request room changes. Main thread only.
//
// Targets: -1 self, -2 other, -3 all, -4 noone, 0..99999 an object (and its descendants),
// 100000 and up an instance id.
#pragma once

#include <cstdint>
#include <vector>

class CInstance;
class CObject;
class ZKObjectBase;

constexpr int32_t TARGET_SELF = -1;
constexpr int32_t TARGET_OTHER = -2;
constexpr int32_t TARGET_ALL = -3;
constexpr int32_t TARGET_NOONE = -4;
constexpr int32_t INSTANCE_ID_BASE = 100000;
constexpr uint32_t INSTANCE_DESTROY_DONE = 0x80;

// Pending room codes written here.
constexpr int32_t ROOM_CODE_END = -100;
constexpr int32_t ROOM_CODE_RESTART = -200;
constexpr int32_t ROOM_CODE_LOOP_END = -400;

// A query's hit list (the built-ins turn it into instance references).
using InstanceList = std::vector<CInstance*>;

// True when the object is target or descends from it.
bool Object_IsA(const CObject* object, int32_t target);
// Live: none of destroyed, deactivated, rollback destroyed.
bool Instance_IsLive(const CInstance* instance);
// The instances a target names, in the order the instance iterator yields them: self, other,
// the room's active list, an instance id, or an object's all-instances list (oldest first)
// followed by its pending object changes and pending activations. Flags are not filtered.
std::vector<CInstance*> Instance_IterateTarget(CInstance* self, CInstance* other, int32_t target);
// The live instance with that id in the current room, or null.
CInstance* Instance_FindById(int32_t id);

// ---- creation, destruction, change ----------------------------------------------------------
// owner: the sequence instance that creates it (instance tracks), or null.
CInstance* Command_InstanceCreateDepth(int32_t object, float x, float y, int32_t depth, ZKObjectBase* owner,
                                       ZKObjectBase* initialiser);
CInstance* Command_InstanceCreateLayer(int32_t object, float x, float y, int32_t layerId, ZKObjectBase* owner,
                                       ZKObjectBase* initialiser);
CInstance* Command_InstanceCreateLayerByName(int32_t object, float x, float y, const char* layerName,
                                             ZKObjectBase* owner, ZKObjectBase* initialiser);
void Instance_ApplyStructVariables(CInstance* instance, ZKObjectBase* initialiser);
// Destroy and Clean Up events, then the destroyed flag; a second call does nothing.
void Command_DestroyInstance(CInstance* instance);
// In a rollback session a managed instance is only marked (INSTANCE_ROLLBACK_DESTROYED, with the
// current rollback frame) unless ignoreRollback is set; the room removes it once that frame is
// confirmed, and a restore to an earlier frame brings it back in place.
void Instance_Destroy(CInstance* self, CInstance* other, int32_t target, bool runDestroyEvent, bool ignoreRollback = false);
void Command_InstanceChange(CInstance* instance, int32_t object, bool performEvents);

// Changes (or with the events, re-creates) every active instance whose area holds the point.
void Command_PositionChange(float x, float y, int32_t object, bool performEvents);
// Destroys (Destroy and Clean Up events) every instance of the active list whose collision area
// holds the point.
void Command_PositionDestroy(float x, float y);

// ---- queries --------------------------------------------------------------------------------
int Command_InstanceNumber(int32_t target);
bool Instance_Exists(CInstance* self, CInstance* other, int32_t target);
CInstance* Command_InstanceNearest(float x, float y, int32_t target);
CInstance* Command_InstanceFurthest(float x, float y, int32_t target);
// 1 use the tree, 2 test the candidates directly, -1 nothing to test.
int Collision_PrepareTarget(int32_t target);
CInstance* Command_InstancePlace(CInstance* self, float x, float y, int32_t target, InstanceList* list);
bool Command_PlaceMeeting(CInstance* self, int32_t target, float x, float y);
bool Command_IsEmpty(CInstance* self, float x, float y, int32_t target);
bool Command_IsFree(CInstance* self, float x, float y);
CInstance* Command_InstancePosition(float x, float y, int32_t target, InstanceList* list);
bool Command_PositionOccupied(float x, float y, int32_t target);
// position_meeting: through the collision tree when the target is prepared for it.
bool Command_PositionMeeting(float x, float y, int32_t target);
CInstance* Command_CollisionPoint(CInstance* self, float x, float y, int32_t target, bool precise, bool notMe,
                                  InstanceList* list);
CInstance* Command_CollisionRectangle(CInstance* self, float x1, float y1, float x2, float y2, int32_t target,
                                      bool precise, bool notMe, InstanceList* list);
CInstance* Command_CollisionEllipse(CInstance* self, float x1, float y1, float x2, float y2, int32_t target,
                                    bool precise, bool notMe, InstanceList* list);
CInstance* Command_CollisionLine(CInstance* self, float x1, float y1, float x2, float y2, int32_t target,
                                 bool precise, bool notMe, InstanceList* list);
// The segment from its left end (sx, sy) with width w >= 0 and signed height h against a box.
bool Collision_LineMeetsRect(float sx, float sy, float w, float h, float l, float t, float r, float b);

// ---- motion ---------------------------------------------------------------------------------
void Command_MoveBounce(CInstance* self, bool advanced, bool againstAll);
void Command_MoveContact(CInstance* self, float direction, float maximum, bool againstAll);
void Command_MoveOutside(CInstance* self, float direction, float maximum, bool againstAll);
void Command_MoveTowardsPoint(CInstance* self, float x, float y, float speed);
void Command_MoveSnap(CInstance* self, float hsnap, float vsnap);
// Position change through the instance's setter with the collision bookkeeping.
void Instance_SetPosition(CInstance* instance, float x, float y);
// Motion direction of an instance from its speeds, in degrees [0, 360).
float Instance_Direction(const CInstance* instance);

// ---- rooms and game -------------------------------------------------------------------------
void Command_RoomGoto(int32_t room);
void Command_RoomGotoNext();
void Command_RoomGotoPrevious();
void Command_GameRestart();
// Runs the game-end code list (once per game) and requests the end.
void Command_GameEnd();
// True while the game-end code runs (game_end from inside it only records the exit code).
bool Command_GameEndRunning();
// Lets the game-end code list run again (restart).
void Command_ResetGameEnd();
// Index of the current room in the room order, or -1.
int Room_OrderPosition(int32_t room);
