// Liquid and soft-matter particles stepped together with a kit world: one particle system per
// world, particles kept in parallel buffers (flags, position, velocity, colour, user data),
// particle groups over contiguous index ranges, neighbours found on a grid of cells one particle
// diameter wide, pressure, damping, viscosity, powder, surface tension, colour mixing, springs,
// elastic and rigid groups, and collision against the world's fixtures.
//
// Units are the kit's (metres, seconds, radians). Everything is single-threaded and visits
// particles in a fixed order, so a given sequence of calls gives the same result every time.
#pragma once

#include <box2d/box2d.h>

#include <cstdint>
#include <vector>

// Bits of a particle's flags word.
enum : uint32_t {
    KIT_PARTICLE_WATER = 0,
    KIT_PARTICLE_ZOMBIE = 1u << 1,          // removed at the next step
    KIT_PARTICLE_WALL = 1u << 2,            // never moves
    KIT_PARTICLE_SPRING = 1u << 3,          // held to its group neighbours by springs
    KIT_PARTICLE_ELASTIC = 1u << 4,         // pulled back to its place in the group's shape
    KIT_PARTICLE_VISCOUS = 1u << 5,         // shares velocity with its neighbours
    KIT_PARTICLE_POWDER = 1u << 6,          // pushed apart when crowded, no cohesion
    KIT_PARTICLE_TENSILE = 1u << 7,         // surface tension
    KIT_PARTICLE_COLOUR_MIXING = 1u << 8,   // colour blends with mixing neighbours
    KIT_PARTICLE_DESTRUCTION_LISTENER = 1u << 9,
    KIT_PARTICLE_BARRIER = 1u << 10,
    KIT_PARTICLE_STATIC_PRESSURE = 1u << 11,
    KIT_PARTICLE_REACTIVE = 1u << 12,
    KIT_PARTICLE_REPULSIVE = 1u << 13,
};
// Bits of a group's flags word.
enum : uint32_t {
    KIT_GROUP_SOLID = 1u << 0,
    KIT_GROUP_RIGID = 1u << 1,  // moves as one rigid body
};

struct KitParticleColour {
    uint8_t r = 0, g = 0, b = 0, a = 0;
};

struct KitParticleDef {
    uint32_t flags = 0;
    b2Vec2 position{0.0f, 0.0f};
    b2Vec2 velocity{0.0f, 0.0f};
    KitParticleColour colour;
    uint64_t userData = 0;
};

struct KitParticleGroupDef {
    uint32_t flags = 0;             // of every particle
    uint32_t groupFlags = 0;
    b2Vec2 position{0.0f, 0.0f};
    float angle = 0.0f;
    b2Vec2 linearVelocity{0.0f, 0.0f};
    float angularVelocity = 0.0f;
    KitParticleColour colour;
    float strength = 1.0f;          // of the group's springs and shape
    const b2Shape* shape = nullptr; // filled with particles; none: a group without particles
    bool destroyAutomatically = true;  // removed at a step once it has no particles
    uint64_t userData = 0;          // of every particle
};

class KitParticleSystem;

class KitParticleGroup {
public:
    int32_t GetBufferIndex() const { return m_first; }
    int32_t GetParticleCount() const { return m_last - m_first; }
    uint32_t GetGroupFlags() const { return m_groupFlags; }
    void SetGroupFlags(uint32_t flags) { m_groupFlags = flags; }
    float GetStrength() const { return m_strength; }
    // Statistics, recomputed when the particles changed since the last request.
    float GetMass() const;
    float GetInertia() const;  // about the centre of mass
    b2Vec2 GetCenter() const;
    b2Vec2 GetLinearVelocity() const;
    float GetAngularVelocity() const;
    // Where the group was made, moved along by the rigid motion of a rigid group.
    const b2Transform& GetTransform() const { return m_transform; }
    b2Vec2 GetPosition() const { return m_transform.p; }
    float GetAngle() const { return m_transform.q.GetAngle(); }

private:
    friend class KitParticleSystem;
    explicit KitParticleGroup(KitParticleSystem* system) : m_system(system) {}
    void UpdateStatistics() const;
    void ComputeStatistics() const;

    KitParticleSystem* m_system;
    int32_t m_first = 0, m_last = 0;  // the range [first, last) of the system's buffers
    uint32_t m_groupFlags = 0;
    float m_strength = 1.0f;
    bool m_destroyAutomatically = true;
    b2Transform m_transform;
    mutable uint64_t m_statisticsStamp = ~0ull;
    mutable float m_mass = 0.0f, m_inertia = 0.0f, m_angularVelocity = 0.0f;
    mutable b2Vec2 m_center{0.0f, 0.0f}, m_linearVelocity{0.0f, 0.0f};
};

// Tuning of the solver: the strengths of its terms (the defaults suit most liquids).
struct KitParticleTuning {
    float pressure = 0.05f;
    float viscous = 0.25f;
    float spring = 0.25f;
    float elastic = 0.25f;
    float powder = 0.5f;
    float surfaceTensionPressure = 0.2f;
    float surfaceTensionNormal = 0.2f;
    float colourMixing = 0.5f;
};

class KitParticleSystem {
public:
    explicit KitParticleSystem(b2World* world);
    ~KitParticleSystem();
    KitParticleSystem(const KitParticleSystem&) = delete;
    KitParticleSystem& operator=(const KitParticleSystem&) = delete;

    // ---- parameters (a value the solver cannot take is reported and refused) -----------------
    void SetRadius(float radius);  // above 0
    float GetRadius() const { return 0.5f * m_diameter; }
    void SetDensity(float density);  // above 0
    float GetDensity() const { return m_density; }
    void SetGravityScale(float scale);
    float GetGravityScale() const { return m_gravityScale; }
    void SetDamping(float damping);  // 0 or more
    float GetDamping() const { return m_damping; }
    // 0: no limit; creation past the limit makes no particle.
    void SetMaxParticleCount(int32_t count);
    int32_t GetMaxParticleCount() const { return m_maxCount; }
    KitParticleTuning tuning;

    // ---- particles ------------------------------------------------------------------------
    int32_t GetParticleCount() const { return static_cast<int32_t>(m_flags.size()); }
    uint32_t* GetFlagsBuffer() { return m_flags.data(); }
    b2Vec2* GetPositionBuffer() { return m_position.data(); }
    b2Vec2* GetVelocityBuffer() { return m_velocity.data(); }
    KitParticleColour* GetColourBuffer() { return m_colour.data(); }
    uint64_t* GetUserDataBuffer() { return m_userData.data(); }
    KitParticleGroup* GetParticleGroup(int32_t index) const;
    // The new particle's index: 0 while the world is locked, -1 at the maximum count.
    int32_t CreateParticle(const KitParticleDef& def);
    // Marks the particle for removal at the next step; an index outside the buffers is ignored.
    void DestroyParticle(int32_t index);
    // Marks every particle whose centre lies in the shape; the number marked (0 while locked).
    int32_t DestroyParticlesInShape(const b2Shape& shape, const b2Transform& transform);

    // ---- groups ---------------------------------------------------------------------------
    // Null while the world is locked. A shape too large to fill is reported and gives a group
    // without particles.
    KitParticleGroup* CreateParticleGroup(const KitParticleGroupDef& def);
    // Marks the group's particles for removal (nothing while locked).
    void DestroyParticlesInGroup(KitParticleGroup* group);
    // Moves b's particles into a and destroys b; false (reported) for a group joined with
    // itself, an unknown group or a locked world.
    bool JoinParticleGroups(KitParticleGroup* a, KitParticleGroup* b);
    int32_t GetGroupCount() const { return static_cast<int32_t>(m_groups.size()); }
    // Called for every group the system destroys (an emptied group, the second of a join);
    // not for the groups destroyed with the system.
    using GroupDestroyedHook = void (*)(void* context, KitParticleGroup* group);
    void SetGroupDestroyedHook(GroupDestroyedHook hook, void* context);

    // ---- stepping -------------------------------------------------------------------------
    // One step of dt seconds: marked particles go, then the particles move.
    void Solve(float dt);

private:
    friend class KitParticleGroup;
    struct Contact {
        int32_t a, b;
        float weight;
        b2Vec2 normal;  // from a to b
        uint32_t flags; // of both particles
    };
    struct BodyContact {
        int32_t index;
        b2Body* body;
        float weight;
        b2Vec2 normal;  // from the fixture to the particle
        float mass;
    };
    struct Pair {
        int32_t a, b;
        float strength, distance;
    };
    struct Proxy {
        uint64_t key;
        int32_t index;
        b2Vec2 position;  // a copy, so the neighbour search reads the grid in order
    };

    bool Locked() const { return m_world->IsLocked(); }
    float ParticleMass() const;
    float ParticleInvMass() const { return 1.0f / ParticleMass(); }
    int32_t AppendParticle(const KitParticleDef& def, KitParticleGroup* group);
    uint64_t CellKey(const b2Vec2& p) const;
    void BuildProxies();
    template <typename F> void ForEachInAABB(const b2AABB& box, F&& visit) const;
    // Pairs of particles of [first, last) closer than reach; with stepProxies the grid built at
    // the start of this step (the whole system, reach one diameter), else a grid made for the
    // range (reach at least a diameter).
    void FindContacts(int32_t first, int32_t last, std::vector<Contact>& out, bool stepProxies, float reach) const;
    void Reorder(const std::vector<int32_t>& order);
    void RefreshGroupRanges();
    void SetRestShape(KitParticleGroup* group);
    void DestroyGroup(KitParticleGroup* group, bool tell);
    void AddSprings(KitParticleGroup* group, int32_t crossFrom);

    void SolveZombie();
    void UpdateBodyContacts();
    void SolveGravity(float dt);
    void ComputeWeight();
    void SolveViscous();
    void SolvePowder(float criticalVelocity);
    void SolveTensile(float criticalVelocity);
    void SolveElastic(float dt);
    void SolveSpring(float dt);
    void SolvePressure(float dt, float criticalVelocity);
    void SolveDamping(float criticalVelocity);
    void SolveColourMixing();
    void SolveRigid(float dt);
    void SolveWall();
    void LimitVelocity(float criticalVelocity);
    void SolveCollision(float dt);

    b2World* m_world;
    float m_diameter = 2.0f, m_invDiameter = 0.5f;
    float m_density = 1.0f, m_gravityScale = 1.0f, m_damping = 1.0f;
    int32_t m_maxCount = 0;
    uint64_t m_stamp = 0;  // changes whenever particles may have moved or changed group

    std::vector<uint32_t> m_flags;
    std::vector<b2Vec2> m_position, m_velocity;
    std::vector<KitParticleColour> m_colour;
    std::vector<uint64_t> m_userData;
    std::vector<KitParticleGroup*> m_group;
    std::vector<b2Vec2> m_rest;  // place in the group's shape, relative to its centre
    std::vector<float> m_weight, m_pressure;
    std::vector<b2Vec2> m_accumulation;
    struct FixtureChild {
        b2Fixture* fixture;
        int32_t child;
    };
    std::vector<FixtureChild> m_nearFixtures;  // of this step, in the world's query order

    std::vector<KitParticleGroup*> m_groups;  // in creation order
    std::vector<Pair> m_pairs;
    std::vector<Proxy> m_proxies;
    bool m_proxiesReusable = false;  // m_proxies holds every particle (in last step's order)
    std::vector<Contact> m_contacts;
    std::vector<BodyContact> m_bodyContacts;
    uint32_t m_allFlags = 0;

    GroupDestroyedHook m_hook = nullptr;
    void* m_hookContext = nullptr;
};
