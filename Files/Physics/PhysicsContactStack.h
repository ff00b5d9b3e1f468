// The contacts of one physics update, one entry per pair of touching fixtures, gathered while
// the kit steps and turned into collision events afterwards; and the contact listener that
// feeds them.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "Host/Physics/PhysicsKit.h"

class CPhysicsWorld;

constexpr int32_t PHYSICS_CONTACT_MANIFOLDS = 8;

struct PhysicsContact {
    int32_t manifoldCount;                                       // 1 to 8
    b2Fixture* fixtureA;                                         // null once the fixture is gone
    b2Fixture* fixtureB;                                         // null once the fixture is gone
    b2Manifold manifolds[PHYSICS_CONTACT_MANIFOLDS];             // each with 0 to 2 points
    b2WorldManifold worldManifolds[PHYSICS_CONTACT_MANIFOLDS];   // normal and points, metres
};

struct PhysicsContactStack {
    PhysicsContact* contacts = nullptr;  // owned (memory manager)
    int32_t contactCount = 0;            // entries in use
    int32_t contactCapacity = 0;         // entries allocated
    // The entry of each fixture pair recorded since the stack was last empty (the lower fixture
    // address first), so that a push finds its pair without walking every entry: the walk made
    // each frame of 4,900 packed boxes take 0.8 seconds.
    struct PairHash {
        size_t operator()(const std::pair<const void*, const void*>& p) const
        {
            return std::hash<const void*>()(p.first) * 31u ^ std::hash<const void*>()(p.second);
        }
    };
    std::unordered_map<std::pair<const void*, const void*>, int32_t, PairHash> pairs;

    // An empty stack with room for 10 entries.
    void Init();
    void Free();
    // Records a kit contact: a new manifold of its fixture pair's entry (in either order), or a
    // new entry; the 9th manifold of a pair is dropped with a warning.
    void Push(b2Contact* contact);
    // The last entry, or null when empty; it stays readable until the next push.
    PhysicsContact* Pop();
};

class CRunnerContactListener : public b2ContactListener {
public:
    explicit CRunnerContactListener(CPhysicsWorld* world) : m_world(world) {}
    // Sensors are recorded when their contact begins (they are never solved).
    void BeginContact(b2Contact* contact) override;
    // Every contact the solver handled.
    void PostSolve(b2Contact* contact, const b2ContactImpulse* impulse) override;

private:
    CPhysicsWorld* m_world;
};
