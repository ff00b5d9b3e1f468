// The physics object of an instance: its kit body, the fixtures bound to it by id, and the
// operations that move, turn, push, weigh and draw it. Operations take kit units (metres,
// radians, kit forces) unless stated; the callers convert.
#pragma once

#include <cstdint>
#include <map>

#include "Host/Physics/PhysicsKit.h"

class CInstance;
class CPhysicsWorld;

class CPhysicsObject {
public:
    CPhysicsWorld* world = nullptr;  // the world whose kit world holds the body
    CInstance* instance = nullptr;   // the instance it belongs to (the body's user data)
    b2Body* body = nullptr;          // the instance's body
    float offsetX = 0.0f;            // instance position relative to the body origin, pixels,
    float offsetY = 0.0f;            //   in the body's unrotated frame
    float previousX = 0.0f;          // body position before the latest frame's kit steps, metres
    float previousY = 0.0f;
    int32_t category = -1;           // the object type's collision category, -1 none
    int32_t nextFixtureId = 0;       // id of the next fixture bound; only grows
    std::map<int32_t, b2Fixture*> fixtures;  // the body's fixtures by id (not owned)

    // Deletes the body's joints, then the body with its fixtures; empties the fixture map.
    void Destroy();
    // Enters a fixture (null: refused by the kit) under the next id, which is returned.
    int32_t AddFixture(b2Fixture* fixture);
    b2Fixture* FindFixture(int32_t id) const;
    bool RemoveFixture(int32_t id);
    float GetDensity(int32_t id) const;
    float GetFriction(int32_t id) const;
    float GetRestitution(int32_t id) const;
    void SetDensity(int32_t id, float density);
    void SetFriction(int32_t id, float friction);
    void SetRestitution(int32_t id, float restitution);
    void SetPosition(float x, float y);
    void SetAngle(float degrees);
    void SetLinearVelocity(float x, float y);
    void SetAngularVelocity(float degreesPerSecond);
    void ApplyForce(float px, float py, float fx, float fy);
    void ApplyImpulse(float px, float py, float ix, float iy);
    void ApplyLocalForce(float lx, float ly, float fx, float fy);
    void ApplyLocalImpulse(float lx, float ly, float ix, float iy);
    void ApplyAngularImpulse(float impulse);
    void ApplyTorque(float torque);
    void SetMassProperties(float mass, float centreX, float centreY, float inertia);
    // Outlines of the circles and polygons and the body's joints, scaled by k (metres to pixels).
    void DrawDebug(float k);
};
