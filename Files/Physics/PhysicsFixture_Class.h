// Physics fixtures: reusable descriptions of one collision shape with the material of the kit
// fixture and the settings of the body that binding creates, kept in a table by id for the
// whole run. All lengths are metres (callers convert from pixels).
#pragma once

#include <cstdint>

#include "Host/Physics/PhysicsKit.h"

class CInstance;

struct FixturePoint {
    float x;  // metres
    float y;
};

class CPhysicsFixture {
public:
    float linearDamping = 0.0f;     // of a body created by binding
    float angularDamping = 0.0f;    // of a body created by binding
    bool awake = true;              // a body created by binding starts awake
    int32_t pointCount = 0;         // points in use
    int32_t pointCapacity = 0;      // points allocated
    FixturePoint* points = nullptr; // polygon, chain or edge points (owned, memory manager)
    bool kinematic = false;         // a body created by binding is kinematic (unless density > 0)
    bool chainLoop = false;         // a chain shape closes into a loop
    int32_t id = 0;                 // the fixture's id and key in the table
    b2FixtureDef* definition;       // handed to the kit at binding; owns its shape

    CPhysicsFixture();
    ~CPhysicsFixture();
    CPhysicsFixture(const CPhysicsFixture&) = delete;
    CPhysicsFixture& operator=(const CPhysicsFixture&) = delete;

    // Shape setters: each starts the shape over.
    void SetCircleShape(float radius);
    void SetEdgeShape(float x1, float y1, float x2, float y2);
    void SetBoxShape(float halfWidth, float halfHeight);
    void SetPolygonShape();
    void SetChainShape(bool loop);
    // Appends a point to a polygon (at most 8, convex and clockwise on screen) or a chain;
    // false when refused (the point of a failed convexity test stays in the list).
    bool AddPoint(float x, float y);
    void ReservePoints(int32_t capacity);
    // Builds the kit polygon or chain from the point list (at the start of every bind).
    void FinishShape(CInstance* instance);
    // The kit shape type, -1 without a shape.
    int ShapeType() const { return definition->shape ? static_cast<int>(definition->shape->GetType()) : -1; }

private:
    void DestroyShape();
};

// The table of fixtures (ids count up from 1 for the whole run and are never reused).
CPhysicsFixture* PhysicsFixture_Create();
CPhysicsFixture* PhysicsFixture_Find(int32_t id);
bool PhysicsFixture_Delete(int32_t id);
// Program exit: every fixture is deleted.
void PhysicsFixture_FreeAll();
int PhysicsFixture_Count();
