// What the rest of the engine calls of the physics: start-up hooks and the assertion reporter,
// rooms' worlds (made from the room data, copied with a room, freed with it), the frame's
// world step, instances' bodies (made at creation from the object's own shape, rebuilt when
// the object changes, destroyed with the instance and at room end), the phy_* variables and
// the built-in registration. The physics kit's headers stay behind this one.
#pragma once

#include <cstdint>

#include "Files/Variable/Variable_BuiltIn.h"

class CInstance;
class CObject;
class CPhysicsWorld;
class CRoom;

// Hooks into the instance container; safe to call more than once.
void Physics_Init();
// Debug mode: the kit's failed assertions are reported as runtime errors.
void Physics_InstallAssertHandler();
void Physics_AssertHandler(bool conditionHolds, const char* conditionText);
// Reports the assertions the kit raised since the last call (after the operation that raised
// them has finished, so that an error thrown from the report leaves nothing half done).
void Physics_ReportAssertions();
// Queues a runtime error for the next Physics_ReportAssertions, behind the assertions already
// waiting: an operation that reports and goes on finishes before the report is raised.
void Physics_PostReport(const char* text);

// ---- data file ------------------------------------------------------------------------------

// The physics fields of a ROOM entry (format version 6 and up): the world is made when the
// entry enables it. False (the load fails) when the fields lie outside the file or hold no
// usable scale or gravity.
bool Physics_ReadRoomData(CRoom* room, uint32_t roomIndex, uint32_t entryOffset);
// The physics fields of an OBJT entry (format version 6 and up) and where its event block
// starts. False when they lie outside the file.
bool Physics_ReadObjectData(CObject* object, uint32_t objectIndex, uint32_t entryOffset, uint64_t& eventBlock);

// ---- rooms ----------------------------------------------------------------------------------

// A new world with the scale, update speed and gravity of a room's data.
CPhysicsWorld* Physics_CreateWorld(float pixelToMetre, int32_t updateSpeed, float gravityX, float gravityY);
// A world for a copied room (settings and current gravity of the source).
CPhysicsWorld* Physics_CloneWorld(const CPhysicsWorld* source);
// Frees the room's world (its bodies, joints and the instances' links to them).
void Physics_FreeRoomWorld(CRoom* room);
// The frame's physics step of a room with a world; false when the room has none (the ordinary
// motion and collision stages then run).
bool Physics_RoomUpdate(CRoom* room, int32_t framesPerSecond, bool pathsActive);
// Room end: every instance of the room loses its body (persistent ones included).
void Physics_RoomEnd(CRoom* room);
// The frames per second the physics uses: the game speed (major version 2) or the room speed.
int32_t Physics_FrameRate(const CRoom* room);

// ---- instances ------------------------------------------------------------------------------

// The body of an instance whose object uses physics, from the object's own shape (nothing
// without a world, a sprite or physics).
void Physics_CreateInstanceBody(CInstance* instance, CRoom* room);
// The instance's body and physics object go (its joints with them).
void Physics_DestroyInstanceBody(CInstance* instance);
// After an object change: the old body goes and the new object's is made.
void Physics_RebuildInstanceBody(CInstance* instance, CRoom* room);

// ---- script side ----------------------------------------------------------------------------

// The getter and setter of a phy_* built-in variable; false for another name.
bool PhysicsVar_Lookup(const char* name, BuiltinVarGetter* getter, BuiltinVarSetter* setter);
// Registers the physics built-ins.
void Function_Physics_Register();
// Registers the physics particle built-ins (called by Function_Physics_Register).
void Function_PhysicsParticles_Register();
