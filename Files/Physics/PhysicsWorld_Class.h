// The physics world of a room: the kit world with what the kit does not know (the scale
// between room pixels and kit metres, the kit steps per second, the collision categories of
// object types, the contacts of a step until their collision events run), the binding of
// fixtures to instances, the step that moves instances with their bodies, the contact queries,
// the joints and the debug drawing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Files/Physics/PhysicsContactStack.h"
#include "Host/Physics/ParticleSystem.h"
#include "Host/Physics/PhysicsKit.h"

class CInstance;
class CPhysicsFixture;
class CPhysicsObject;
class CPhysicsWorld;
class CSprite;
class IBuffer;
struct PhysicsJoint;

constexpr int32_t PHYSICS_CATEGORY_COUNT = 32;
constexpr float PHYSICS_PI = 3.1415927f;

struct CollisionCategory {
    int32_t objectIndex = -1;    // the object type (or sharing ancestor) it belongs to; -1 free
    uint32_t categoryBit = 0;    // 1 << entry index
    uint32_t categoryMask = 0;   // the categoryBits of the categories it collides with
};

// Draws what the kit's debug view hands it, in room pixels.
class CPhysicsDebugRender : public b2Draw {
public:
    explicit CPhysicsDebugRender(CPhysicsWorld* world) : m_world(world) {}
    void DrawPolygon(const b2Vec2* vertices, int32 count, const b2Color& colour) override;
    void DrawSolidPolygon(const b2Vec2* vertices, int32 count, const b2Color& colour) override;
    void DrawCircle(const b2Vec2& centre, float radius, const b2Color& colour) override;
    void DrawSolidCircle(const b2Vec2& centre, float radius, const b2Vec2& axis, const b2Color& colour) override;
    void DrawSegment(const b2Vec2& p1, const b2Vec2& p2, const b2Color& colour) override;
    void DrawTransform(const b2Transform& xf) override;
    void DrawPoint(const b2Vec2& p, float size, const b2Color& colour) override;
    // Particles: each in its own colour (or the current colour without colours).
    void DrawParticles(const b2Vec2* centres, float radius, const uint8_t (*colours)[4], int32_t count);

private:
    CPhysicsWorld* m_world;
};

class CPhysicsWorld {
public:
    PhysicsContactStack contactStack;         // contacts recorded during the step
    PhysicsContact* currentContact = nullptr; // the entry whose collision events run, else null
    KitWorld* kitWorld = nullptr;             // the simulation (owned)
    CPhysicsDebugRender* debugRender = nullptr;        // the kit's debug-draw interface (owned)
    CRunnerContactListener* contactListener = nullptr; // the kit's contact listener (owned)
    int32_t updateSpeed = 60;                 // kit steps per second of game time
    int32_t updateIterations = 10;            // velocity and position iterations per kit step
    float pixelToMetre = 0.1f;                // metres per room pixel
    bool paused = false;                      // not stepped, no contacts dispatched
    CollisionCategory categories[PHYSICS_CATEGORY_COUNT];
    // Particles (PhysicsWorld_Particles.cpp): the group being defined with its pending shape
    // (kept after a group ends, replaced by the next shape call), and the group slot table
    // (a group's index is its slot; an empty slot is null; reused lowest first, never shrunk).
    KitParticleGroupDef particleGroupDef;
    std::unique_ptr<b2Shape> particleGroupShape;
    std::vector<KitParticleGroup*> particleGroups;

    CPhysicsWorld(float pixelToMetre, int32_t updateSpeed);
    ~CPhysicsWorld();
    CPhysicsWorld(const CPhysicsWorld&) = delete;
    CPhysicsWorld& operator=(const CPhysicsWorld&) = delete;
    // A new world with the source's settings and current gravity (no bodies, joints,
    // categories or pause).
    static CPhysicsWorld* Clone(const CPhysicsWorld& source);

    void SetGravity(float x, float y);
    void DrawDebug(uint32_t flags);
    // One frame: paths, kit steps, instances from their bodies, collision events.
    void Update(int32_t framesPerSecond, bool pathsActive);

    // Collision categories and binding.
    int32_t GetCollisionCategory(int32_t objectIndex);
    int32_t BindFixture(CPhysicsFixture* fixture, CInstance* instance, float xOffset, float yOffset, bool ownShape);

    // Contacts.
    int32_t GetContactCount(CInstance* instance);
    bool GetContactPoint(CInstance* instance, int32_t index, float& x, float& y);
    bool GetContactNormal(CInstance* instance, int32_t index, float& x, float& y);
    void OnContact(b2Contact* contact) { contactStack.Push(contact); }
    // Pending contacts (the one being dispatched included) stop naming the fixture.
    void ForgetFixture(b2Fixture* fixture);
    // Destroys the object's kit body with its fixtures, joints and contacts.
    void DestroyBody(CPhysicsObject* object);
    bool TestOverlap(CInstance* self, CInstance* other, float x, float y, float angle);

    // Joints: the new joint's id, -1 when none was made.
    int32_t CreateDistanceJoint(CPhysicsObject* a, CPhysicsObject* b, float ax, float ay, float bx, float by,
                                bool collide);
    int32_t CreateRopeJoint(CPhysicsObject* a, CPhysicsObject* b, float ax, float ay, float bx, float by,
                            float maxLength, bool collide);
    int32_t CreateRevoluteJoint(CPhysicsObject* a, CPhysicsObject* b, float x, float y, float lower, float upper,
                                bool limit, float maxMotorTorque, float motorSpeed, bool motor, bool collide);
    int32_t CreatePrismaticJoint(CPhysicsObject* a, CPhysicsObject* b, float x, float y, float axisX, float axisY,
                                 float lower, float upper, bool limit, float maxMotorForce, float motorSpeed,
                                 bool motor, bool collide);
    int32_t CreatePulleyJoint(CPhysicsObject* a, CPhysicsObject* b, float groundAX, float groundAY, float groundBX,
                              float groundBY, float localAX, float localAY, float localBX, float localBY, float ratio,
                              bool collide);
    int32_t CreateWheelJoint(CPhysicsObject* a, CPhysicsObject* b, float x, float y, float axisX, float axisY,
                             bool motor, float maxMotorTorque, float motorSpeed, float frequency, float dampingRatio,
                             bool collide);
    int32_t CreateWeldJoint(CPhysicsObject* a, CPhysicsObject* b, float x, float y, float referenceAngle,
                            float frequency, float dampingRatio, bool collide);
    int32_t CreateFrictionJoint(CPhysicsObject* a, CPhysicsObject* b, float x, float y, float maxForce,
                                float maxTorque, bool collide);
    int32_t CreateGearJoint(CPhysicsObject* a, CPhysicsObject* b, PhysicsJoint* joint1, PhysicsJoint* joint2,
                            float ratio);
    bool DeleteJoint(int32_t id);

    // Particles and particle groups (pixels, degrees and room colours in; the kit's units kept).
    KitParticleSystem* Particles() { return kitWorld->Particles(); }
    int32_t CreateParticle(uint32_t flags, float x, float y, float xSpeed, float ySpeed, int32_t colour, float alpha,
                           int32_t category);
    void DeleteParticle(int32_t index);
    int32_t DeleteParticlesInBox(float x, float y, float halfWidth, float halfHeight);
    int32_t DeleteParticlesInCircle(float x, float y, float radius);
    int32_t DeleteParticlesInPolygon(const float* points, int32_t count);
    void SetParticleFlags(int32_t index, uint32_t flags);
    void SetParticleCategoryFlags(int32_t category, uint32_t flags);
    void BeginParticleGroup(uint32_t flags, uint32_t groupFlags, float x, float y, float angle, float xSpeed,
                            float ySpeed, float angularSpeed, int32_t colour, float alpha, float strength,
                            int32_t category);
    void SetParticleGroupBox(float halfWidth, float halfHeight);
    void SetParticleGroupCircle(float radius);
    void SetParticleGroupPolygon();
    void AddParticleGroupPoint(float x, float y);
    int32_t EndParticleGroup();
    void DeleteParticleGroup(int32_t index);
    void JoinParticleGroups(int32_t indexA, int32_t indexB);
    void SetParticleGroupFlags(int32_t index, uint32_t flags);
    // The group of a slot, or null (out of range or empty).
    KitParticleGroup* ParticleGroup(int32_t index) const;
    int32_t GetParticleGroupCount(int32_t index) const;
    uint32_t GetParticleGroupFlags(int32_t index) const;
    float GetParticleGroupMass(int32_t index) const;
    float GetParticleGroupInertia(int32_t index) const;
    float GetParticleGroupCentreX(int32_t index) const;
    float GetParticleGroupCentreY(int32_t index) const;
    float GetParticleGroupVelocityX(int32_t index) const;
    float GetParticleGroupVelocityY(int32_t index) const;
    float GetParticleGroupX(int32_t index) const;
    float GetParticleGroupY(int32_t index) const;
    float GetParticleGroupAngle(int32_t index) const;
    float GetParticleGroupAngularVelocity(int32_t index) const;
    // Particle data into a buffer (ParticleDataField bits), written from the buffer's position,
    // which is restored afterwards.
    void CopyParticleData(IBuffer* buffer, uint32_t mask, int32_t first, int32_t end);
    void GetParticleData(IBuffer* buffer, uint32_t mask);
    void GetParticleGroupData(int32_t index, IBuffer* buffer, uint32_t mask);
    void GetParticleDataParticle(int32_t index, IBuffer* buffer, uint32_t mask);
    // A sprite frame at each selected particle (PhysicsWorld_ParticleDraw.cpp); angle in radians.
    void DrawParticles(uint32_t typeMask, int32_t category, CSprite* sprite, int32_t subimage);
    void DrawParticlesExt(uint32_t typeMask, int32_t category, CSprite* sprite, int32_t subimage, float xScale,
                          float yScale, float angle, int32_t colour, float alpha);

private:
    CPhysicsWorld(float pixelToMetre, int32_t updateSpeed, const b2Vec2& gravity);
    void Init();
    // GetCollisionCategory with its report handed back instead of raised.
    int32_t FindCollisionCategory(int32_t objectIndex, std::string& report);
    void RefreshFilters();
    void UpdatePaths();
    void DispatchContacts();
};

// The current room's world, or null.
CPhysicsWorld* Physics_CurrentWorld();
// The instance a kit body belongs to (its user data), or null.
inline CInstance* Physics_BodyInstance(const b2Body* body)
{
    return body ? reinterpret_cast<CInstance*>(const_cast<b2Body*>(body)->GetUserData().pointer) : nullptr;
}
