// The joint table: one record per joint by id (ids count up from 1 for the whole run), the
// joints' values by value code and their motors.
#pragma once

#include <cstdint>

#include "Host/Physics/PhysicsKit.h"

class CPhysicsWorld;

struct PhysicsJoint {
    CPhysicsWorld* world = nullptr;  // the world that made it (its kit world holds the joint)
    b2Joint* joint = nullptr;        // the kit joint
    int32_t id = 0;
    int32_t kind = 0;                // the kit joint kind (KIT_JOINT_*; a rope is 10)
    float frequency = 0.0f;          // spring frequency (distance, wheel, weld), Hz
    float dampingRatio = 0.0f;       // spring damping ratio (distance, wheel, weld)
};

// Makes the kit joint and its record; null when the kit refused the joint.
PhysicsJoint* PhysicsJoint_Create(CPhysicsWorld* world, const b2JointDef& def, int32_t kind);
// Removes the record and destroys its kit joint (and the gear joints built on it).
bool PhysicsJoint_Delete(int32_t id);
PhysicsJoint* PhysicsJoint_Find(int32_t id);
PhysicsJoint* PhysicsJoint_FindByKitJoint(const b2Joint* joint);
// Deletes every joint of a world (its destruction).
void PhysicsJoint_DeleteWorld(CPhysicsWorld* world);
// Program exit: the records are freed (the kit joints went with their worlds).
void PhysicsJoint_FreeAll();
int PhysicsJoint_Count();
// Works out the springs of the world's joints again from the bodies' masses (before each step).
void PhysicsJoint_UpdateSprings(CPhysicsWorld* world);

void PhysicsJoint_EnableMotor(PhysicsJoint* joint, bool on);
float PhysicsJoint_GetValue(PhysicsJoint* joint, int32_t code);
void PhysicsJoint_SetValue(PhysicsJoint* joint, int32_t code, float value);
