// The physics kit: Box2D 2.4 with what the engine's physics expects of its kit on top of it.
//
// Box2D 2.4 differs from the kit the engine was written against, and this layer absorbs each
// difference in one place:
// - collision filters carry 32-bit category and mask bits (Box2D has 16): kept beside the
//   fixture and applied by the world's own contact filter (Kit_SetFilter, KitWorld);
// - a failed kit assertion calls a hook and the caller goes on (Box2D aborts): the checked
//   operations below test what Box2D would assert on, report it through the hook and refuse;
// - there is no rope joint: a distance joint with a free lower and a maximum upper length;
// - springs are given as frequency and damping ratio: converted to stiffness and damping;
// - waking a body sets its awake flag and clears its sleep time only when the flag is clear, and
//   wakes a static body too (Box2D never wakes a static body and clears the time of an awake
//   one): Kit_Wake, which body creation, the velocity setters, forces, impulses and torques follow.
#pragma once

#include <box2d/box2d.h>

#include <cstdint>
#include <memory>

class KitParticleSystem;

// ---- assertions ------------------------------------------------------------------------------

// Called with the truth of a checked condition and its text; null: failures are silent.
using KitAssertHook = void (*)(bool conditionHolds, const char* conditionText);
void Kit_SetAssertHook(KitAssertHook hook);
// Reports a failed condition through the hook; returns the condition.
bool Kit_Check(bool holds, const char* conditionText);
inline bool Kit_Finite(float v) { return v - v == 0.0f; }
inline bool Kit_Finite(const b2Vec2& v) { return Kit_Finite(v.x) && Kit_Finite(v.y); }

// ---- 32-bit collision filter -----------------------------------------------------------------

struct KitFilter {
    uint32_t categoryBits = 1;     // the categories the fixture belongs to
    uint32_t maskBits = 0xFFFF;    // the categories it collides with
    int16_t groupIndex = 0;        // same positive group: always collide; same negative: never
};
KitFilter Kit_GetFilter(const b2FixtureDef& def);
void Kit_SetFilter(b2FixtureDef& def, const KitFilter& filter);
KitFilter Kit_GetFilter(const b2Fixture* fixture);
// Sets the filter and lets the world filter the fixture's contacts again.
void Kit_SetFilter(b2Fixture* fixture, const KitFilter& filter);
// The kit's rule: a shared non-zero group decides by its sign; else both masks must admit.
bool Kit_FiltersCollide(const KitFilter& a, const KitFilter& b);

// ---- the world -------------------------------------------------------------------------------

class KitWorld {
public:
    explicit KitWorld(const b2Vec2& gravity);
    ~KitWorld();
    KitWorld(const KitWorld&) = delete;
    KitWorld& operator=(const KitWorld&) = delete;

    b2World* World() { return &m_world; }
    const b2World* World() const { return &m_world; }
    bool IsLocked() const { return m_world.IsLocked(); }
    // The world's particles (Host/Physics/ParticleSystem.h), stepped before the bodies.
    KitParticleSystem* Particles() { return m_particles.get(); }

    // One kit step (forces are cleared after it).
    void Step(float dt, int32_t velocityIterations, int32_t positionIterations);
    // Null (reported) while locked or with a position or angle that is not finite.
    b2Body* CreateBody(const b2BodyDef& def);
    // False (reported) for a gravity that is not finite; the world keeps the one it has.
    bool SetGravity(const b2Vec2& gravity);
    // False (reported) while locked; the body's fixtures and joints go with it.
    bool DestroyBody(b2Body* body);
    // Null (reported) while locked, for two equal bodies, for a number in the definition that
    // is not finite, or for values the joint cannot take.
    b2Joint* CreateJoint(const b2JointDef& def);
    bool DestroyJoint(b2Joint* joint);
    // The world's debug view through its debug-draw interface.
    void DebugDraw();

private:
    class Filter : public b2ContactFilter {
    public:
        bool ShouldCollide(b2Fixture* a, b2Fixture* b) override;
    };
    Filter m_filter;
    b2World m_world;
    std::unique_ptr<KitParticleSystem> m_particles;
};

// ---- bodies and fixtures (checked) ------------------------------------------------------------

// Every operation that makes the library work out a dynamic body's mass again (adding or
// removing a fixture, a density, a type, fixed rotation) is refused (reported) when that mass
// would come out without a positive, finite rotational inertia.
// Null (reported) while locked, for a shape Box2D cannot take (a polygon of fewer than 3
// points, or of no area with a density; a chain of fewer than 2 points) or a negative density.
b2Fixture* Kit_CreateFixture(b2Body* body, const b2FixtureDef& def);
bool Kit_DestroyFixture(b2Body* body, b2Fixture* fixture);
// Density (a negative one reported, one that is not finite refused; a polygon of no area takes
// none); the caller resets the mass.
void Kit_SetDensity(b2Fixture* fixture, float density);
// When the awake flag is clear: sets it and the sleep time to 0, whatever the body's type.
void Kit_Wake(b2Body* body);
void Kit_SetTransform(b2Body* body, const b2Vec2& position, float angle);
void Kit_SetType(b2Body* body, b2BodyType type);
void Kit_SetEnabled(b2Body* body, bool enabled);
void Kit_SetFixedRotation(b2Body* body, bool fixed);
// Refused (reported) when the inertia about the centre of mass would not be positive.
void Kit_SetMassData(b2Body* body, const b2MassData& data);
// The velocity setters wake only through Kit_Wake: an awake body keeps its sleep time.
void Kit_SetLinearVelocity(b2Body* body, const b2Vec2& velocity);
void Kit_SetAngularVelocity(b2Body* body, float omega);
// The four below wake the body through Kit_Wake: an awake body keeps its sleep time (callers
// pass dynamic bodies only).
void Kit_ApplyForce(b2Body* body, const b2Vec2& force, const b2Vec2& point);
void Kit_ApplyLinearImpulse(b2Body* body, const b2Vec2& impulse, const b2Vec2& point);
void Kit_ApplyTorque(b2Body* body, float torque);
void Kit_ApplyAngularImpulse(b2Body* body, float impulse);

// ---- shapes ----------------------------------------------------------------------------------

// True when Box2D can make a polygon of the points (3 to 8 finite points whose convex hull
// has 3 corners and an area).
bool Kit_PolygonPointsValid(const b2Vec2* points, int32_t count);
// The convex hull of the points; an invalid set is reported and gives the 2 x 2 box.
void Kit_PolygonSet(b2PolygonShape& shape, const b2Vec2* points, int32_t count);
float Kit_PolygonArea(const b2PolygonShape& shape);
// Rebuilds a chain from the points (a loop closes it); a set Box2D cannot take (fewer than 2
// points, 3 for a loop, or neighbours closer than the kit's slop) is reported and leaves it empty.
void Kit_ChainSet(b2ChainShape& shape, const b2Vec2* points, int32_t count, bool loop);

// ---- joints ----------------------------------------------------------------------------------

// The kit's joint kinds as the engine numbers them (a rope is a distance joint underneath).
constexpr int KIT_JOINT_REVOLUTE = 1, KIT_JOINT_PRISMATIC = 2, KIT_JOINT_DISTANCE = 3, KIT_JOINT_PULLEY = 4,
              KIT_JOINT_GEAR = 6, KIT_JOINT_WHEEL = 7, KIT_JOINT_WELD = 8, KIT_JOINT_FRICTION = 9,
              KIT_JOINT_ROPE = 10;

// A rope: local anchors on each body and a maximum length, free below it.
void Kit_RopeJointDef(b2DistanceJointDef& def, b2Body* bodyA, b2Body* bodyB, const b2Vec2& localAnchorA,
                      const b2Vec2& localAnchorB, float maxLength);
// The pulley's set-up from world anchors (a ratio not above the kit's epsilon is reported).
void Kit_PulleyJointDef(b2PulleyJointDef& def, b2Body* bodyA, b2Body* bodyB, const b2Vec2& groundA,
                        const b2Vec2& groundB, const b2Vec2& anchorA, const b2Vec2& anchorB, float ratio);
float Kit_RopeMaxLength(const b2DistanceJoint* joint);
void Kit_RopeSetMaxLength(b2DistanceJoint* joint, float maxLength);
// A distance joint held at a length (rigid) or, with a frequency above 0, sprung toward it.
void Kit_DistanceSetLength(b2DistanceJoint* joint, float length);
void Kit_DistanceSetSpring(b2DistanceJoint* joint, float frequencyHz, float dampingRatio);
void Kit_WheelSetSpring(b2WheelJoint* joint, float frequencyHz, float dampingRatio);
void Kit_WeldSetSpring(b2WeldJoint* joint, float frequencyHz, float dampingRatio);
// Limits as given; reversed ones are reported, as are values that are not finite (which leave
// the limits unchanged).
void Kit_RevoluteSetLimits(b2RevoluteJoint* joint, float lower, float upper);
void Kit_FrictionSetMaxForce(b2FrictionJoint* joint, float force);
void Kit_FrictionSetMaxTorque(b2FrictionJoint* joint, float torque);
