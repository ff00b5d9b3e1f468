// The particle system of a kit world: buffers, groups, the grid neighbour search and the
// solver's terms, one step at a time.
#include "Host/Physics/ParticleSystem.h"

#include <algorithm>
#include <cmath>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "Host/Physics/PhysicsKit.h"

namespace {
// Spacing of the particles that fill a group's shape, in particle diameters.
constexpr float PARTICLE_STRIDE = 0.75f;
// A particle feels pressure once its neighbours' weights add up past this.
constexpr float MIN_PARTICLE_WEIGHT = 1.0f;
// Largest pressure, as a share of the critical pressure.
constexpr float MAX_PARTICLE_PRESSURE = 0.25f;
// Largest velocity change of surface tension per step, as a share of the critical velocity.
constexpr float MAX_PARTICLE_FORCE = 0.5f;
// Bytes a particle takes in the buffers (its records and the values of a step).
constexpr double PARTICLE_BYTES = sizeof(uint32_t) + 3 * sizeof(b2Vec2) + sizeof(KitParticleColour) + sizeof(uint64_t) +
                                  sizeof(void*) + 2 * sizeof(float) + sizeof(b2Vec2);

// True when the buffers of as many more particles as a group's shape may hold can be had: a
// shape whose particles the memory cannot hold would end the program in the allocator.
bool FillFits(int32_t count, double points)
{
    // Written so that NaN fails too. The sum is taken in double, where it cannot overflow, and
    // must fit int32_t, the type of a particle index.
    if (!(points >= 0.0) || static_cast<double>(count) + points > static_cast<double>(INT32_MAX)) return false;
    const double bytes = points * PARTICLE_BYTES;
    if (bytes > static_cast<double>(SIZE_MAX)) return false;
    // The block is allocated only to learn whether it can be had and is released at once; the
    // fill's buffers grow on their own later.
    void* probe = std::malloc(static_cast<size_t>(bytes));
    if (!probe) return false;
    std::free(probe);
    return true;
}
// Cells stay within this limit on both sides of zero, which leaves room in the 32-bit halves of a
// key to step to a neighbouring cell without a carry.
constexpr int32_t CELL_LIMIT = 1000000000;
constexpr size_t MAX_CONTACTS_PER_PARTICLE = 32;

int32_t Cell(float v)
{
    const float c = std::floor(v);
    if (!(c > static_cast<float>(-CELL_LIMIT))) return -CELL_LIMIT;  // NaN lands here too
    if (c > static_cast<float>(CELL_LIMIT)) return CELL_LIMIT;
    return static_cast<int32_t>(c);
}

uint64_t Key(int32_t ix, int32_t iy)
{
    // Adding 2^31 keeps the signed order in unsigned halves, so sorting keys sorts by row and then
    // by column. Cell (0, 0) becomes 0x80000000 in both halves, and (-1, 0) is the key just before
    // it. FindContacts and ForEachInAABB depend on this order.
    const uint64_t ux = static_cast<uint32_t>(static_cast<int64_t>(ix) + 2147483648LL);
    const uint64_t uy = static_cast<uint32_t>(static_cast<int64_t>(iy) + 2147483648LL);
    return uy << 32 | ux;
}

// Distance from a point to a fixture's child shape (negative inside a polygon) and the unit
// normal pointing from the shape towards the point.
void ShapeDistance(const b2Shape* shape, int32_t child, const b2Transform& xf, const b2Vec2& p, float& distance,
                   b2Vec2& normal)
{
    switch (shape->GetType()) {
    case b2Shape::e_circle: {
        const auto* c = static_cast<const b2CircleShape*>(shape);
        const b2Vec2 d = p - b2Mul(xf, c->m_p);
        const float len = d.Length();
        normal = len > 0.0f ? (1.0f / len) * d : b2Vec2(0.0f, -1.0f);
        distance = len - c->m_radius;
        return;
    }
    case b2Shape::e_polygon: {
        const auto* poly = static_cast<const b2PolygonShape*>(shape);
        const b2Vec2 local = b2MulT(xf, p);
        // The greatest signed distance to an edge's plane decides. Inside it is zero or negative
        // and names the nearest edge: 0.1 and 0.4 inside two faces give -0.1 and the first face's
        // normal.
        float maxDistance = -std::numeric_limits<float>::max();
        b2Vec2 best(0.0f, -1.0f);
        for (int32_t i = 0; i < poly->m_count; ++i) {
            const float d = b2Dot(poly->m_normals[i], local - poly->m_vertices[i]);
            if (d > maxDistance) {
                maxDistance = d;
                best = poly->m_normals[i];
            }
        }
        if (maxDistance > 0.0f) {
            // Outside: the nearest feature may be a corner.
            b2Vec2 nearest = maxDistance * best;
            float nearest2 = maxDistance * maxDistance;
            for (int32_t i = 0; i < poly->m_count; ++i) {
                const b2Vec2 d = local - poly->m_vertices[i];
                if (d.LengthSquared() < nearest2) {
                    nearest = d;
                    nearest2 = d.LengthSquared();
                }
            }
            distance = std::sqrt(nearest2);
            normal = b2Mul(xf.q, nearest);
            normal.Normalize();
        } else {
            distance = maxDistance;
            normal = b2Mul(xf.q, best);
        }
        distance -= poly->m_radius;
        return;
    }
    case b2Shape::e_edge:
    case b2Shape::e_chain: {
        b2EdgeShape edge;
        if (shape->GetType() == b2Shape::e_chain) static_cast<const b2ChainShape*>(shape)->GetChildEdge(&edge, child);
        else edge = *static_cast<const b2EdgeShape*>(shape);
        const b2Vec2 v1 = b2Mul(xf, edge.m_vertex1), v2 = b2Mul(xf, edge.m_vertex2);
        const b2Vec2 e = v2 - v1;
        const float len2 = e.LengthSquared();
        // t is the place of the nearest point along the segment, and the clamp makes the ends act
        // as points. From (0, 0) to (2, 0), the point (3, 1) gives t = 1.5, clamped to 1, and a
        // length of sqrt(2).
        float t = len2 > 0.0f ? b2Dot(p - v1, e) / len2 : 0.0f;
        t = std::clamp(t, 0.0f, 1.0f);
        const b2Vec2 d = p - (v1 + t * e);
        const float len = d.Length();
        if (len > 0.0f) {
            normal = (1.0f / len) * d;
        } else {
            // A point exactly on the segment has no direction from it, so a perpendicular is used,
            // or a fixed normal when the segment has no length.
            normal = len2 > 0.0f ? b2Vec2(e.y, -e.x) : b2Vec2(0.0f, -1.0f);
            normal.Normalize();
        }
        distance = len - edge.m_radius;
        return;
    }
    default:
        distance = std::numeric_limits<float>::max();
        normal.SetZero();
        return;
    }
}

class FixtureCollector : public b2QueryCallback {
public:
    std::vector<b2Fixture*> found;
    bool ReportFixture(b2Fixture* fixture) override
    {
        // Sensors report overlap but do not push, so pressure and collision must not see them.
        // Returning true keeps the query going to the next fixture.
        if (!fixture->IsSensor()) found.push_back(fixture);
        return true;
    }
};

bool IsDynamic(const b2Body* body) { return body->GetType() == b2_dynamicBody; }

// Inverse mass and inverse inertia about the centre of a body that particles push.
void BodyInverseMass(const b2Body* body, float& invMass, float& invI)
{
    invMass = invI = 0.0f;
    if (!IsDynamic(body)) return;
    const float m = body->GetMass();
    if (m > 0.0f) invMass = 1.0f / m;
    const b2Vec2 c = body->GetLocalCenter();
    // Box2D gives the inertia about the body's origin; the subtraction moves it to the centre of
    // mass. Mass 2 with its centre 1 unit off and an inertia of 5 leaves 3.
    const float i = body->GetInertia() - m * b2Dot(c, c);
    if (i > 0.0f && !body->IsFixedRotation()) invI = 1.0f / i;
}
}  // namespace

// ---- groups ----------------------------------------------------------------------------------

void KitParticleGroup::ComputeStatistics() const
{
    const KitParticleSystem& s = *m_system;
    const float m = s.ParticleMass();
    m_mass = 0.0f;
    m_center.SetZero();
    m_linearVelocity.SetZero();
    for (int32_t i = m_first; i < m_last; ++i) {
        m_mass += m;
        m_center += m * s.m_position[i];
        m_linearVelocity += m * s.m_velocity[i];
    }
    if (m_mass > 0.0f) {
        m_center *= 1.0f / m_mass;
        m_linearVelocity *= 1.0f / m_mass;
    }
    m_inertia = 0.0f;
    m_angularVelocity = 0.0f;
    for (int32_t i = m_first; i < m_last; ++i) {
        const b2Vec2 p = s.m_position[i] - m_center;
        const b2Vec2 v = s.m_velocity[i] - m_linearVelocity;
        m_inertia += m * b2Dot(p, p);
        // This sums angular momentum about the centre; the division below turns it into angular
        // velocity. For a single particle the inertia is 0 and so is the spin.
        m_angularVelocity += m * b2Cross(p, v);
    }
    if (m_inertia > 0.0f) m_angularVelocity *= 1.0f / m_inertia;
    m_statisticsStamp = s.m_stamp;
}

void KitParticleGroup::UpdateStatistics() const
{
    // The system raises its stamp when particles, radius or density change, so several getters in
    // a row share one pass over the particles.
    if (m_statisticsStamp != m_system->m_stamp) ComputeStatistics();
}

float KitParticleGroup::GetMass() const { return UpdateStatistics(), m_mass; }
float KitParticleGroup::GetInertia() const { return UpdateStatistics(), m_inertia; }
b2Vec2 KitParticleGroup::GetCenter() const { return UpdateStatistics(), m_center; }
b2Vec2 KitParticleGroup::GetLinearVelocity() const { return UpdateStatistics(), m_linearVelocity; }
float KitParticleGroup::GetAngularVelocity() const { return UpdateStatistics(), m_angularVelocity; }

// ---- the system ------------------------------------------------------------------------------

KitParticleSystem::KitParticleSystem(b2World* world) : m_world(world) {}

KitParticleSystem::~KitParticleSystem()
{
    // The system owns its groups. They go here without a call of the destroyed hook, unlike in
    // DestroyGroup.
    for (KitParticleGroup* g : m_groups) delete g;
}

void KitParticleSystem::SetRadius(float radius)
{
    if (!Kit_Check(Kit_Finite(radius) && radius > 0.0f, "radius > 0.0f")) return;
    m_diameter = 2.0f * radius;
    m_invDiameter = 1.0f / m_diameter;
    ++m_stamp;
}

void KitParticleSystem::SetDensity(float density)
{
    if (!Kit_Check(Kit_Finite(density) && density > 0.0f, "density > 0.0f")) return;
    m_density = density;
    ++m_stamp;
}

void KitParticleSystem::SetGravityScale(float scale)
{
    if (Kit_Check(Kit_Finite(scale), "b2IsValid(gravityScale)")) m_gravityScale = scale;
}

void KitParticleSystem::SetDamping(float damping)
{
    if (Kit_Check(Kit_Finite(damping) && damping >= 0.0f, "damping >= 0.0f")) m_damping = damping;
}

void KitParticleSystem::SetMaxParticleCount(int32_t count)
{
    // Zero means no limit, as the creating methods test for a limit above zero. Lowering it
    // removes no particle.
    if (Kit_Check(count >= 0, "count >= 0")) m_maxCount = count;
}

float KitParticleSystem::ParticleMass() const
{
    // Each particle stands for one square of the fill grid, so a filled shape weighs about its
    // area times the density. Diameter 1 and density 1 give 0.75 * 0.75 = 0.5625.
    const float stride = PARTICLE_STRIDE * m_diameter;
    return m_density * stride * stride;
}

KitParticleGroup* KitParticleSystem::GetParticleGroup(int32_t index) const
{
    return index >= 0 && index < GetParticleCount() ? m_group[index] : nullptr;
}

void KitParticleSystem::SetGroupDestroyedHook(GroupDestroyedHook hook, void* context)
{
    m_hook = hook;
    m_hookContext = context;
}

int32_t KitParticleSystem::AppendParticle(const KitParticleDef& def, KitParticleGroup* group)
{
    // One index names the same particle in every buffer here, so they must grow together; a
    // further buffer has to be added both here and in Reorder.
    m_flags.push_back(def.flags);
    m_position.push_back(def.position);
    m_velocity.push_back(Kit_Finite(def.velocity) ? def.velocity : b2Vec2(0.0f, 0.0f));
    m_colour.push_back(def.colour);
    m_userData.push_back(def.userData);
    m_group.push_back(group);
    m_rest.emplace_back(0.0f, 0.0f);
    m_proxiesReusable = false;
    ++m_stamp;
    return GetParticleCount() - 1;
}

int32_t KitParticleSystem::CreateParticle(const KitParticleDef& def)
{
    if (!Kit_Check(!Locked(), "IsLocked() == false")) return 0;
    if (m_maxCount > 0 && GetParticleCount() >= m_maxCount) return -1;
    if (!Kit_Check(Kit_Finite(def.position), "b2IsValid(position)")) return -1;
    return AppendParticle(def, nullptr);
}

void KitParticleSystem::DestroyParticle(int32_t index)
{
    if (index < 0 || index >= GetParticleCount()) return;
    // The particle is only marked: indexes stay valid and the count unchanged until SolveZombie
    // compacts the buffers in the next step.
    m_flags[index] |= KIT_PARTICLE_ZOMBIE;
}

int32_t KitParticleSystem::DestroyParticlesInShape(const b2Shape& shape, const b2Transform& transform)
{
    if (!Kit_Check(!Locked(), "IsLocked() == false")) return 0;
    // Only particles strictly inside the shape's bounding box are tested against the shape, so a
    // circle of negative radius (whose box is turned inside out) holds none.
    b2AABB box;
    shape.ComputeAABB(&box, transform, 0);
    int32_t count = 0;
    for (int32_t i = 0; i < GetParticleCount(); ++i) {
        if (m_flags[i] & KIT_PARTICLE_ZOMBIE) continue;
        const b2Vec2& p = m_position[i];
        if (!(box.lowerBound.x < p.x && p.x < box.upperBound.x && box.lowerBound.y < p.y && p.y < box.upperBound.y))
            continue;
        if (!shape.TestPoint(transform, p)) continue;
        m_flags[i] |= KIT_PARTICLE_ZOMBIE;
        ++count;
    }
    return count;
}

// ---- groups ----------------------------------------------------------------------------------

KitParticleGroup* KitParticleSystem::CreateParticleGroup(const KitParticleGroupDef& def)
{
    if (!Kit_Check(!Locked(), "IsLocked() == false")) return nullptr;
    auto* group = new KitParticleGroup(this);
    group->m_groupFlags = def.groupFlags;
    group->m_strength = def.strength;
    group->m_destroyAutomatically = def.destroyAutomatically;
    const b2Vec2 origin = Kit_Finite(def.position) ? def.position : b2Vec2(0.0f, 0.0f);
    group->m_transform.Set(origin, Kit_Finite(def.angle) ? def.angle : 0.0f);
    // Particles are appended from here on, which gives the group one unbroken index range, from
    // m_first up to but not including m_last. The solver walks groups by that range.
    group->m_first = group->m_last = GetParticleCount();
    m_groups.push_back(group);

    const b2Shape* shape = def.shape;
    const bool fillable = shape && (shape->GetType() == b2Shape::e_circle ||
                                    (shape->GetType() == b2Shape::e_polygon &&
                                     static_cast<const b2PolygonShape*>(shape)->m_count >= 3));
    if (fillable) {
        b2Transform identity;
        identity.SetIdentity();
        b2AABB box;
        shape->ComputeAABB(&box, identity, 0);
        const float stride = PARTICLE_STRIDE * m_diameter;
        // An upper bound on the grid points tried, in double so that a huge shape cannot overflow.
        // A circle of radius 1 at stride 0.75 gives floor(2 / 0.75) + 2 = 4 columns and 4 rows, 16
        // points.
        const double columns = std::floor(static_cast<double>(box.upperBound.x - box.lowerBound.x) / stride) + 2.0;
        const double rows = std::floor(static_cast<double>(box.upperBound.y - box.lowerBound.y) / stride) + 2.0;
        // Grid indexes of the shape's corners must fit an int32 too (a shape far from its origin).
        const bool near = std::fabs(box.lowerBound.x / stride) < 1.0e9f && std::fabs(box.lowerBound.y / stride) < 1.0e9f &&
                          std::fabs(box.upperBound.x / stride) < 1.0e9f && std::fabs(box.upperBound.y / stride) < 1.0e9f;
        if (Kit_Check(near && std::isfinite(columns) && std::isfinite(rows) && FillFits(GetParticleCount(), columns * rows),
                      "particle group shape small enough to fill")) {
            // Grid points are whole multiples of the stride from the shape's origin, not from the
            // box corner. In the circle of radius 1 only (0, 0), (0.75, 0), (-0.75, 0), (0, 0.75)
            // and (0, -0.75) pass TestPoint: 5 particles.
            const int32_t x0 = static_cast<int32_t>(std::floor(box.lowerBound.x / stride));
            const int32_t y0 = static_cast<int32_t>(std::floor(box.lowerBound.y / stride));
            KitParticleDef pd;
            pd.flags = def.flags;
            pd.colour = def.colour;
            pd.userData = def.userData;
            const b2Vec2 velocity = Kit_Finite(def.linearVelocity) ? def.linearVelocity : b2Vec2(0.0f, 0.0f);
            const float spin = Kit_Finite(def.angularVelocity) ? def.angularVelocity : 0.0f;
            bool full = false;
            for (int32_t j = y0; !full && static_cast<float>(j) * stride < box.upperBound.y; ++j) {
                for (int32_t i = x0; static_cast<float>(i) * stride < box.upperBound.x; ++i) {
                    const b2Vec2 local(static_cast<float>(i) * stride, static_cast<float>(j) * stride);
                    if (!shape->TestPoint(identity, local)) continue;
                    if (m_maxCount > 0 && GetParticleCount() >= m_maxCount) {
                        full = true;
                        break;
                    }
                    pd.position = b2Mul(group->m_transform, local);
                    // A point turning about the group's position moves at right angles to its
                    // offset, at spin times the distance, so the group starts out rotating as one
                    // body.
                    pd.velocity = velocity + b2Cross(spin, pd.position - origin);
                    AppendParticle(pd, group);
                }
            }
        }
    }
    group->m_last = GetParticleCount();
    SetRestShape(group);
    AddSprings(group, group->m_first);
    ++m_stamp;
    return group;
}

void KitParticleSystem::DestroyParticlesInGroup(KitParticleGroup* group)
{
    if (!group || !Kit_Check(!Locked(), "IsLocked() == false")) return;
    for (int32_t i = group->m_first; i < group->m_last; ++i) m_flags[i] |= KIT_PARTICLE_ZOMBIE;
}

bool KitParticleSystem::JoinParticleGroups(KitParticleGroup* a, KitParticleGroup* b)
{
    if (!Kit_Check(!Locked(), "IsLocked() == false")) return false;
    if (!Kit_Check(a && b && a != b, "groupA != groupB")) return false;
    if (std::find(m_groups.begin(), m_groups.end(), a) == m_groups.end() ||
        std::find(m_groups.begin(), m_groups.end(), b) == m_groups.end())
        return false;
    // The other particles keep their order; a's particles follow them, then b's.
    std::vector<int32_t> order;
    order.reserve(m_flags.size());
    for (int32_t i = 0; i < GetParticleCount(); ++i)
        if (m_group[i] != a && m_group[i] != b) order.push_back(i);
    for (int32_t i = a->m_first; i < a->m_last; ++i) order.push_back(i);
    const int32_t crossFrom = static_cast<int32_t>(order.size());
    for (int32_t i = b->m_first; i < b->m_last; ++i) order.push_back(i);
    Reorder(order);
    for (int32_t i = crossFrom; i < GetParticleCount(); ++i) m_group[i] = a;
    a->m_groupFlags |= b->m_groupFlags;
    // Reorder computed the ranges while b still owned its particles; this second pass stretches a
    // over both and leaves b empty.
    RefreshGroupRanges();
    AddSprings(a, crossFrom);
    SetRestShape(a);
    DestroyGroup(b, true);
    return true;
}

void KitParticleSystem::DestroyGroup(KitParticleGroup* group, bool tell)
{
    m_groups.erase(std::remove(m_groups.begin(), m_groups.end(), group), m_groups.end());
    for (KitParticleGroup*& g : m_group)
        if (g == group) g = nullptr;
    // The list and the particles have let go of the group by now, but the object still exists, so
    // the hook gets a valid pointer. The particles live on without a group.
    if (tell && m_hook) m_hook(m_hookContext, group);
    delete group;
}

void KitParticleSystem::SetRestShape(KitParticleGroup* group)
{
    const int32_t n = group->m_last - group->m_first;
    if (n <= 0) return;
    b2Vec2 centre(0.0f, 0.0f);
    for (int32_t i = group->m_first; i < group->m_last; ++i) centre += m_position[i];
    centre *= 1.0f / static_cast<float>(n);
    for (int32_t i = group->m_first; i < group->m_last; ++i) m_rest[i] = m_position[i] - centre;
}

void KitParticleSystem::AddSprings(KitParticleGroup* group, int32_t crossFrom)
{
    if (group->m_last - group->m_first < 2) return;
    // Only particles with the spring flag get springs: without one, no neighbour is looked for.
    bool springs = false;
    for (int32_t i = group->m_first; i < group->m_last && !springs; ++i) springs = (m_flags[i] & KIT_PARTICLE_SPRING) != 0;
    if (!springs) return;
    // Springs reach the diagonal neighbours of the fill grid too, so the lattice resists shear.
    std::vector<Contact> contacts;
    // The reach is 1.5 * 0.75 = 1.125 diameters. Diagonal neighbours, 0.75 * sqrt(2) = 1.06 away,
    // are found; the next but one along a row, 1.5 away, are not.
    FindContacts(group->m_first, group->m_last, contacts, false, 1.5f * PARTICLE_STRIDE * m_diameter);
    const bool crossOnly = crossFrom > group->m_first;
    for (const Contact& c : contacts) {
        if (!(c.flags & KIT_PARTICLE_SPRING)) continue;
        // After a join only pairs with one end on each side of crossFrom are new. With crossFrom
        // 10, (8, 12) gets a spring, while (7, 8) and (11, 12) are skipped, as they were handled
        // when their groups were made.
        if (crossOnly && (c.a < crossFrom) == (c.b < crossFrom)) continue;
        m_pairs.push_back({c.a, c.b, group->m_strength, b2Distance(m_position[c.a], m_position[c.b])});
    }
}

void KitParticleSystem::Reorder(const std::vector<int32_t>& order)
{
    const int32_t n = GetParticleCount();
    // Maps old index to new, with -1 for a particle left out of the order and so dropped. Order
    // {2, 0} of three particles gives {1, -1, 0}: the pair (0, 2) becomes (1, 0) and the pair (0,
    // 1) goes.
    std::vector<int32_t> newIndex(static_cast<size_t>(n), -1);
    for (size_t k = 0; k < order.size(); ++k) newIndex[order[k]] = static_cast<int32_t>(k);
    auto apply = [&order](auto& buffer) {
        std::remove_reference_t<decltype(buffer)> moved;
        moved.reserve(order.size());
        for (int32_t i : order) moved.push_back(buffer[i]);
        buffer.swap(moved);
    };
    // Buffers that last from step to step have to be moved here; weights, pressures and contacts
    // are built anew in Solve.
    apply(m_flags);
    apply(m_position);
    apply(m_velocity);
    apply(m_colour);
    apply(m_userData);
    apply(m_group);
    apply(m_rest);
    size_t kept = 0;
    for (const Pair& p : m_pairs) {
        const int32_t a = newIndex[p.a], b = newIndex[p.b];
        if (a < 0 || b < 0) continue;
        m_pairs[kept++] = {a, b, p.strength, p.distance};
    }
    m_pairs.resize(kept);
    RefreshGroupRanges();
    m_proxiesReusable = false;
    ++m_stamp;
}

void KitParticleSystem::RefreshGroupRanges()
{
    const int32_t n = GetParticleCount();
    for (KitParticleGroup* g : m_groups) {
        // A group that no particle names keeps this empty range, which SolveZombie takes as the
        // sign that it has run out.
        g->m_first = n;
        g->m_last = n;
    }
    // Going down, the last write is the lowest index; going up, it is one past the highest. Owners
    // {none, A, A, B} give A the range 1 to 3 and B 3 to 4, ends excluded.
    for (int32_t i = n - 1; i >= 0; --i)
        if (KitParticleGroup* g = m_group[i]) g->m_first = i;
    for (int32_t i = 0; i < n; ++i)
        if (KitParticleGroup* g = m_group[i]) g->m_last = i + 1;
}

// ---- neighbours ------------------------------------------------------------------------------

uint64_t KitParticleSystem::CellKey(const b2Vec2& p) const
{
    return Key(Cell(p.x * m_invDiameter), Cell(p.y * m_invDiameter));
}

void KitParticleSystem::BuildProxies()
{
    const int32_t n = GetParticleCount();
    // Breaking ties by index makes the order total, so the insertion sort and std::sort give the
    // same list, and contacts come out in the same order either way.
    auto less = [](const Proxy& a, const Proxy& b) { return a.key != b.key ? a.key < b.key : a.index < b.index; };
    if (m_proxiesReusable && m_proxies.size() == static_cast<size_t>(n)) {
        // Particles move little in a step: last step's order is nearly sorted already.
        for (Proxy& p : m_proxies) {
            p.position = m_position[p.index];
            p.key = CellKey(p.position);
        }
        // Insertion sort while that holds; a step that stirred the order much is sorted afresh.
        size_t shifts = 0;
        // With 1000 particles the insertion sort gives up after 16064 shifts, which keeps its
        // quadratic worst case out of a step. Each pass puts its moving entry back, so the list is
        // complete when the loop breaks off.
        const size_t budget = 16 * m_proxies.size() + 64;
        for (size_t i = 1; i < m_proxies.size() && shifts <= budget; ++i) {
            const Proxy moving = m_proxies[i];
            size_t j = i;
            for (; j > 0 && less(moving, m_proxies[j - 1]); --j) m_proxies[j] = m_proxies[j - 1];
            m_proxies[j] = moving;
            shifts += i - j;
        }
        if (shifts > budget) std::sort(m_proxies.begin(), m_proxies.end(), less);
    } else {
        m_proxies.resize(static_cast<size_t>(n));
        for (int32_t i = 0; i < n; ++i) m_proxies[i] = {CellKey(m_position[i]), i, m_position[i]};
        std::sort(m_proxies.begin(), m_proxies.end(), less);
    }
    m_proxiesReusable = true;
}

void KitParticleSystem::FindContacts(int32_t first, int32_t last, std::vector<Contact>& out, bool stepProxies,
                                     float reach) const
{
    std::vector<Proxy> proxies;
    const std::vector<Proxy>* list = &m_proxies;
    // A cell is as wide as the reach, so two particles within reach lie in the same or touching
    // cells, the ones the sweep visits. The step's proxies are keyed by the diameter, which fixes
    // the reach for them.
    if (!stepProxies) reach = std::max(reach, m_diameter);
    else reach = m_diameter;
    const float invReach = 1.0f / reach;
    if (!stepProxies) {
        proxies.reserve(static_cast<size_t>(last - first));
        for (int32_t i = first; i < last; ++i)
            proxies.push_back({Key(Cell(m_position[i].x * invReach), Cell(m_position[i].y * invReach)), i, m_position[i]});
        std::sort(proxies.begin(), proxies.end(),
                  [](const Proxy& a, const Proxy& b) { return a.key != b.key ? a.key < b.key : a.index < b.index; });
        list = &proxies;
    }
    const std::vector<Proxy>& px = *list;
    const float d2 = reach * reach;
    // Particles heaped on one spot would meet each other pairwise without end: the contacts of
    // a step are capped (a packed liquid has about 6 per particle).
    const size_t limit = MAX_CONTACTS_PER_PARTICLE * px.size() + 1024;
    auto test = [&](const Proxy& pa, const Proxy& pb) {
        const b2Vec2 d = pb.position - pa.position;
        const float dist2 = b2Dot(d, d);
        if (!(dist2 < d2)) return;
        const int32_t a = pa.index, b = pb.index;
        const uint32_t fa = m_flags[a], fb = m_flags[b];
        // SolveWall holds both particles still, so they get no contact and add nothing to each
        // other's weight.
        if ((fa & fb & KIT_PARTICLE_WALL) != 0) return;
        const float dist = std::sqrt(dist2);
        // Particles on one spot get a fixed direction, so that pressure can still part them.
        const b2Vec2 normal = dist > 0.0f ? (1.0f / dist) * d : b2Vec2(1.0f, 0.0f);
        // The weight falls from 1 at distance 0 to 0 at one diameter; at the fill spacing of 0.75
        // it is 0.25. The floor at 0 is for the longer reach of AddSprings.
        out.push_back({a, b, std::max(0.0f, 1.0f - dist * m_invDiameter), normal, fa | fb});
    };
    out.clear();
    // One sweep over the sorted cells: each particle meets the later ones of its own cell and
    // the cell to its right, then the three cells of the row below (found by a cursor that only
    // moves forward, as the keys grow).
    const size_t n = px.size();
    size_t below = 0;
    for (size_t i = 0; i < n && out.size() < limit; ++i) {
        const uint64_t key = px[i].key;
        for (size_t j = i + 1; j < n && px[j].key <= key + 1 && out.size() < limit; ++j) test(px[i], px[j]);
        // Adding 2^32 moves on one row, and 1 less or more covers the columns beside it. The left
        // cell and the row before need no visit: those pairs were met from the other particle's
        // side.
        const uint64_t from = key + (1ull << 32) - 1, to = key + (1ull << 32) + 1;
        while (below < n && px[below].key < from) ++below;
        for (size_t k = below; k < n && px[k].key <= to && out.size() < limit; ++k) test(px[i], px[k]);
    }
}

// Needs BuildProxies to have run, as it goes by the positions stored there. During a step they
// match m_position, which Solve changes only at its end. Cells are one diameter wide, as in
// CellKey.
template <typename F>
void KitParticleSystem::ForEachInAABB(const b2AABB& box, F&& visit) const
{
    const int32_t x0 = Cell(box.lowerBound.x * m_invDiameter), x1 = Cell(box.upperBound.x * m_invDiameter);
    const int32_t y0 = Cell(box.lowerBound.y * m_invDiameter), y1 = Cell(box.upperBound.y * m_invDiameter);
    auto inside = [&box](const b2Vec2& p) {
        return p.x >= box.lowerBound.x && p.x <= box.upperBound.x && p.y >= box.lowerBound.y && p.y <= box.upperBound.y;
    };
    const int64_t rows = static_cast<int64_t>(y1) - y0 + 1;
    if (rows <= 0 || x1 < x0) return;
    if (rows > 64) {
        for (const Proxy& p : m_proxies)
            if (inside(p.position)) visit(p.index);
        return;
    }
    for (int32_t iy = y0; iy <= y1; ++iy) {
        // Cells of one row are neighbours in key order, so a row of the box is a single run from
        // its first column to its last.
        const uint64_t from = Key(x0, iy), to = Key(x1, iy);
        auto it = std::lower_bound(m_proxies.begin(), m_proxies.end(), from,
                                   [](const Proxy& p, uint64_t k) { return p.key < k; });
        for (; it != m_proxies.end() && it->key <= to; ++it)
            if (inside(it->position)) visit(it->index);
    }
}

// ---- the step --------------------------------------------------------------------------------

void KitParticleSystem::Solve(float dt)
{
    // Velocities are settled first, term by term, and positions move once at the end. Removal
    // comes before the rest because it renumbers the particles, and contacts need the sorted
    // proxies.
    if (!(dt > 0.0f) || !Kit_Finite(dt)) return;
    ++m_stamp;
    SolveZombie();
    const int32_t n = GetParticleCount();
    // This comes after SolveZombie so that emptied groups are still destroyed, and before
    // UpdateBodyContacts, which reads the first particle unasked.
    if (n == 0) return;
    m_allFlags = 0;
    for (uint32_t f : m_flags) m_allFlags |= f;
    bool rigid = false;
    for (const KitParticleGroup* g : m_groups) rigid = rigid || (g->m_groupFlags & KIT_GROUP_RIGID);

    BuildProxies();
    FindContacts(0, n, m_contacts, true, m_diameter);
    UpdateBodyContacts();
    // The speed that covers one diameter in a step: a diameter of 0.1 at 1/60 s gives 6. Pressure,
    // surface tension and the velocity limit are scaled by it.
    const float criticalVelocity = m_diameter / dt;
    ComputeWeight();
    SolveGravity(dt);
    if (m_allFlags & KIT_PARTICLE_VISCOUS) SolveViscous();
    if (m_allFlags & KIT_PARTICLE_POWDER) SolvePowder(criticalVelocity);
    if (m_allFlags & KIT_PARTICLE_TENSILE) SolveTensile(criticalVelocity);
    if (m_allFlags & KIT_PARTICLE_ELASTIC) SolveElastic(dt);
    if (m_allFlags & KIT_PARTICLE_SPRING) SolveSpring(dt);
    SolvePressure(dt, criticalVelocity);
    SolveDamping(criticalVelocity);
    if (m_allFlags & KIT_PARTICLE_COLOUR_MIXING) SolveColourMixing();
    // The limit comes after the terms that add velocity and before the collision test, which looks
    // only at fixtures near enough for a move of one diameter.
    LimitVelocity(criticalVelocity);
    SolveCollision(dt);
    if (rigid) SolveRigid(dt);
    // Walls come last, so that whatever the earlier terms gave them is wiped before positions
    // move.
    if (m_allFlags & KIT_PARTICLE_WALL) SolveWall();
    for (int32_t i = 0; i < n; ++i) m_position[i] += dt * m_velocity[i];
    ++m_stamp;
}

void KitParticleSystem::SolveZombie()
{
    bool any = false;
    for (uint32_t f : m_flags) any = any || (f & KIT_PARTICLE_ZOMBIE);
    if (any) {
        std::vector<int32_t> order;
        order.reserve(m_flags.size());
        for (int32_t i = 0; i < GetParticleCount(); ++i)
            if (!(m_flags[i] & KIT_PARTICLE_ZOMBIE)) order.push_back(i);
        Reorder(order);
    }
    // Groups left without particles go when their definition asked for it.
    const std::vector<KitParticleGroup*> groups = m_groups;
    for (KitParticleGroup* g : groups)
        if (g->m_destroyAutomatically && g->m_first == g->m_last) DestroyGroup(g, true);
}

void KitParticleSystem::UpdateBodyContacts()
{
    m_bodyContacts.clear();
    m_nearFixtures.clear();
    const int32_t n = GetParticleCount();
    b2AABB all;
    all.lowerBound = all.upperBound = m_position[0];
    for (int32_t i = 1; i < n; ++i) {
        all.lowerBound = b2Min(all.lowerBound, m_position[i]);
        all.upperBound = b2Max(all.upperBound, m_position[i]);
    }
    // Fixtures within reach of a particle this step (the velocity limit keeps moves below a
    // diameter).
    const b2Vec2 reach(2.0f * m_diameter, 2.0f * m_diameter);
    all.lowerBound -= reach;
    all.upperBound += reach;
    if (!Kit_Finite(all.lowerBound) || !Kit_Finite(all.upperBound)) return;
    FixtureCollector collector;
    m_world->QueryAABB(&collector, all);
    const float invMass = ParticleInvMass();
    for (b2Fixture* fixture : collector.found) {
        b2Body* body = fixture->GetBody();
        const b2Transform& xf = body->GetTransform();
        const b2Shape* shape = fixture->GetShape();
        float bodyInvMass, bodyInvI;
        BodyInverseMass(body, bodyInvMass, bodyInvI);
        for (int32_t child = 0; child < shape->GetChildCount(); ++child) {
            // Noted for SolveCollision even if no particle touches it now, since one may reach it
            // within this step.
            m_nearFixtures.push_back({fixture, child});
            b2AABB box = fixture->GetAABB(child);
            box.lowerBound -= reach;
            box.upperBound += reach;
            ForEachInAABB(box, [&](int32_t i) {
                float d;
                b2Vec2 normal;
                ShapeDistance(shape, child, xf, m_position[i], d, normal);
                if (!(d < m_diameter)) return;
                const float particleInv = (m_flags[i] & KIT_PARTICLE_WALL) ? 0.0f : invMass;
                const b2Vec2 rp = m_position[i] - body->GetWorldCenter();
                // The effective mass along the normal grows as the body gets harder to move or
                // turn at that spot. Against a static body the body's terms are 0 and it equals
                // the particle's mass; if the particle is a wall too, the sum is 0 and so is the
                // mass.
                const float rpn = b2Cross(rp, -normal);
                const float invM = particleInv + bodyInvMass + bodyInvI * rpn * rpn;
                // The normal is turned to point from the particle to the body, as a contact's
                // points from a to b. At a quarter diameter's distance the weight is 0.75; below
                // the surface it stays at 1.
                m_bodyContacts.push_back({i, body, std::min(1.0f, 1.0f - d * m_invDiameter), -normal,
                                          invM > 0.0f ? 1.0f / invM : 0.0f});
            });
        }
    }
}

void KitParticleSystem::ComputeWeight()
{
    // The weight sum measures crowding for SolvePressure and SolveTensile. Bodies count too, so
    // particles lying against a floor come under pressure sooner.
    m_weight.assign(m_flags.size(), 0.0f);
    for (const BodyContact& c : m_bodyContacts) m_weight[c.index] += c.weight;
    for (const Contact& c : m_contacts) {
        m_weight[c.a] += c.weight;
        m_weight[c.b] += c.weight;
    }
}

void KitParticleSystem::SolveGravity(float dt)
{
    const b2Vec2 g = dt * m_gravityScale * m_world->GetGravity();
    for (b2Vec2& v : m_velocity) v += g;
}

void KitParticleSystem::SolveViscous()
{
    const float strength = tuning.viscous;
    for (const Contact& c : m_contacts) {
        if (!(c.flags & KIT_PARTICLE_VISCOUS)) continue;
        const b2Vec2 f = strength * c.weight * (m_velocity[c.b] - m_velocity[c.a]);
        m_velocity[c.a] += f;
        m_velocity[c.b] -= f;
    }
}

void KitParticleSystem::SolvePowder(float criticalVelocity)
{
    const float strength = tuning.powder * criticalVelocity;
    // At the fill spacing the weight is 0.25, so only particles pressed closer than that push each
    // other apart, and none are pulled together.
    const float minWeight = 1.0f - PARTICLE_STRIDE;
    for (const Contact& c : m_contacts) {
        if (!(c.flags & KIT_PARTICLE_POWDER) || c.weight <= minWeight) continue;
        const b2Vec2 f = strength * (c.weight - minWeight) * c.normal;
        m_velocity[c.a] -= f;
        m_velocity[c.b] += f;
    }
}

void KitParticleSystem::SolveTensile(float criticalVelocity)
{
    // The first pass sums the weighted contact directions of each particle. Among neighbours on
    // all sides they nearly cancel; at a surface a remainder is left, which the second pass uses.
    // The factor (1 - w) * w is largest at w = 0.5 and zero at 0 and 1.
    m_accumulation.assign(m_flags.size(), b2Vec2(0.0f, 0.0f));
    for (const Contact& c : m_contacts) {
        if (!(c.flags & KIT_PARTICLE_TENSILE)) continue;
        const b2Vec2 wn = (1.0f - c.weight) * c.weight * c.normal;
        m_accumulation[c.a] -= wn;
        m_accumulation[c.b] += wn;
    }
    const float pressure = tuning.surfaceTensionPressure * criticalVelocity;
    const float normal = tuning.surfaceTensionNormal * criticalVelocity;
    const float maxVariation = MAX_PARTICLE_FORCE * criticalVelocity;
    for (const Contact& c : m_contacts) {
        if (!(c.flags & KIT_PARTICLE_TENSILE)) continue;
        const float h = m_weight[c.a] + m_weight[c.b];
        const b2Vec2 s = m_accumulation[c.b] - m_accumulation[c.a];
        // With positive tuning, a combined weight below 2 makes the first part negative, which
        // draws the pair together; above 2 it pushes them apart.
        const float fn = std::min(pressure * (h - 2.0f) + normal * b2Dot(s, c.normal), maxVariation) * c.weight;
        const b2Vec2 f = fn * c.normal;
        m_velocity[c.a] -= f;
        m_velocity[c.b] += f;
    }
}

void KitParticleSystem::SolveElastic(float dt)
{
    // Shape matching: each group's elastic particles are pulled towards their rest places,
    // turned and moved with the group.
    const float invDt = 1.0f / dt;
    for (KitParticleGroup* g : m_groups) {
        bool elastic = false;
        for (int32_t i = g->m_first; i < g->m_last && !elastic; ++i) elastic = m_flags[i] & KIT_PARTICLE_ELASTIC;
        if (!elastic || g->m_last - g->m_first < 2) continue;
        b2Vec2 centre(0.0f, 0.0f);
        // Places are predicted with the velocities so far, so the correction takes in what the
        // earlier terms have done in this step.
        for (int32_t i = g->m_first; i < g->m_last; ++i) centre += m_position[i] + dt * m_velocity[i];
        centre *= 1.0f / static_cast<float>(g->m_last - g->m_first);
        // The sums give the sine and cosine of the best-fitting turn up to a common length. A
        // particle with rest offset (1, 0) that is now at (0, 1) adds 1 to sine and 0 to cosine: a
        // quarter turn.
        float sine = 0.0f, cosine = 0.0f;
        for (int32_t i = g->m_first; i < g->m_last; ++i) {
            const b2Vec2 q = m_position[i] + dt * m_velocity[i] - centre;
            sine += b2Cross(m_rest[i], q);
            cosine += b2Dot(m_rest[i], q);
        }
        const float len = std::sqrt(sine * sine + cosine * cosine);
        b2Rot rot;
        rot.SetIdentity();
        if (len > 0.0f) rot.s = sine / len, rot.c = cosine / len;
        // When tuning times group strength is 1, the added velocity closes the whole gap in one
        // step; 0.25 closes a quarter of it.
        const float strength = tuning.elastic * g->m_strength * invDt;
        for (int32_t i = g->m_first; i < g->m_last; ++i) {
            if (!(m_flags[i] & KIT_PARTICLE_ELASTIC)) continue;
            const b2Vec2 q = m_position[i] + dt * m_velocity[i];
            m_velocity[i] += strength * (centre + b2Mul(rot, m_rest[i]) - q);
        }
    }
}

void KitParticleSystem::SolveSpring(float dt)
{
    const float strength = tuning.spring / dt;
    for (const Pair& p : m_pairs) {
        if (!((m_flags[p.a] | m_flags[p.b]) & KIT_PARTICLE_SPRING)) continue;
        const b2Vec2 d = (m_position[p.b] + dt * m_velocity[p.b]) - (m_position[p.a] + dt * m_velocity[p.a]);
        const float r1 = d.Length();
        if (!(r1 > 0.0f)) continue;
        // A stretched spring gives a negative factor and pulls; a squeezed one pushes. With rest
        // length 1 and present length 2, each end gains strength * p.strength * 1 towards the
        // other.
        const b2Vec2 f = (strength * p.strength * (p.distance - r1) / r1) * d;
        m_velocity[p.a] -= f;
        m_velocity[p.b] += f;
    }
}

void KitParticleSystem::SolvePressure(float dt, float criticalVelocity)
{
    const float criticalPressure = m_density * criticalVelocity * criticalVelocity;
    const float perWeight = tuning.pressure * criticalPressure;
    const float maxPressure = MAX_PARTICLE_PRESSURE * criticalPressure;
    const float velocityPerPressure = dt / (m_density * m_diameter);
    const float invMass = ParticleInvMass();
    const size_t n = m_flags.size();
    m_pressure.resize(n);
    // A weight of 1.5 gives perWeight * 0.5; a weight of 1 or less gives none, so loosely spaced
    // particles do not repel each other through this term.
    for (size_t i = 0; i < n; ++i)
        m_pressure[i] = std::clamp(perWeight * std::max(0.0f, m_weight[i] - MIN_PARTICLE_WEIGHT), 0.0f, maxPressure);
    for (const BodyContact& c : m_bodyContacts) {
        // The contact's own weight is added on top, so a body holds off even a lone particle whose
        // pressure is 0.
        const float h = m_pressure[c.index] + perWeight * c.weight;
        const b2Vec2 f = velocityPerPressure * c.weight * c.mass * h * c.normal;
        // Particle and dynamic body take the same impulse in opposite directions. The body's acts
        // at the particle's place, so it can turn the body as well.
        m_velocity[c.index] -= invMass * f;
        if (IsDynamic(c.body)) c.body->ApplyLinearImpulse(f, m_position[c.index], true);
    }
    for (const Contact& c : m_contacts) {
        const float h = m_pressure[c.a] + m_pressure[c.b];
        const b2Vec2 f = velocityPerPressure * c.weight * h * c.normal;
        m_velocity[c.a] -= f;
        m_velocity[c.b] += f;
    }
}

void KitParticleSystem::SolveDamping(float criticalVelocity)
{
    const float linear = m_damping;
    const float quadratic = 1.0f / criticalVelocity;
    const float invMass = ParticleInvMass();
    for (const BodyContact& c : m_bodyContacts) {
        const b2Vec2 p = m_position[c.index];
        const b2Vec2 v = c.body->GetLinearVelocityFromWorldPoint(p) - m_velocity[c.index];
        const float vn = b2Dot(v, c.normal);
        // The normal points at the body, so a negative value means the two are closing. Parting
        // pairs are left alone, as damping them would make particles stick.
        if (vn >= 0.0f) continue;
        // The stronger of two rates counts: one goes by weight, the other grows with speed up to a
        // half. Closing at 0.3 of the critical velocity with linear * weight at 0.2 gives 0.3.
        const float damping = std::max(linear * c.weight, std::min(-quadratic * vn, 0.5f));
        const b2Vec2 f = damping * c.mass * vn * c.normal;
        m_velocity[c.index] += invMass * f;
        if (IsDynamic(c.body)) c.body->ApplyLinearImpulse(-f, p, true);
    }
    for (const Contact& c : m_contacts) {
        const float vn = b2Dot(m_velocity[c.b] - m_velocity[c.a], c.normal);
        if (vn >= 0.0f) continue;
        // The cap at 1 keeps damping from turning an approach into a parting. At 1, a closing
        // speed of 2 is removed by changing each velocity by 1.
        const float damping = std::min(1.0f, std::max(linear * c.weight, std::min(-quadratic * vn, 0.5f)));
        // Equal masses: each takes half of the relative velocity change.
        const b2Vec2 f = 0.5f * damping * vn * c.normal;
        m_velocity[c.a] += f;
        m_velocity[c.b] -= f;
    }
}

void KitParticleSystem::SolveColourMixing()
{
    const int32_t strength = static_cast<int32_t>(tuning.colourMixing * 256.0f);
    auto mix = [strength](uint8_t& a, uint8_t& b) {
        // The share is counted in 256ths. With strength 128, values 10 and 20 give d = 5 and both
        // become 15; 10 and 11 give 0, as the division drops the fraction. What one gains the
        // other loses.
        const int32_t d = (strength * (static_cast<int32_t>(b) - static_cast<int32_t>(a))) / 256;
        a = static_cast<uint8_t>(a + d);
        b = static_cast<uint8_t>(b - d);
    };
    for (const Contact& c : m_contacts) {
        // Both particles must have the flag here, unlike the terms above that act when either has
        // it.
        if (!(m_flags[c.a] & m_flags[c.b] & KIT_PARTICLE_COLOUR_MIXING)) continue;
        KitParticleColour& a = m_colour[c.a];
        KitParticleColour& b = m_colour[c.b];
        mix(a.r, b.r);
        mix(a.g, b.g);
        mix(a.b, b.b);
        mix(a.a, b.a);
    }
}

void KitParticleSystem::LimitVelocity(float criticalVelocity)
{
    const float max2 = criticalVelocity * criticalVelocity;
    for (b2Vec2& v : m_velocity) {
        // NaN fails the comparison with the limit, so the second branch finds it by its being
        // unequal to itself; such a particle starts again from rest.
        const float v2 = b2Dot(v, v);
        if (v2 > max2) v *= std::sqrt(max2 / v2);
        else if (!(v2 == v2)) v.SetZero();  // NaN
    }
}

void KitParticleSystem::SolveCollision(float dt)
{
    // A particle whose move this step would cross a fixture's surface stops just outside it;
    // a dynamic body takes the impulse.
    const float invDt = 1.0f / dt;
    const float mass = ParticleMass();
    const b2Vec2 reach(m_diameter, m_diameter);
    for (const FixtureChild& fc : m_nearFixtures) {
        b2Fixture* fixture = fc.fixture;
        b2Body* body = fixture->GetBody();
        b2AABB box = fixture->GetAABB(fc.child);
        box.lowerBound -= reach;
        box.upperBound += reach;
        ForEachInAABB(box, [&](int32_t i) {
            if (m_flags[i] & KIT_PARTICLE_WALL) return;
            // The ray covers exactly the move Solve would make. Fixtures later in the list work
            // with the velocity already shortened by earlier ones.
            b2RayCastInput in;
            in.p1 = m_position[i];
            in.p2 = m_position[i] + dt * m_velocity[i];
            in.maxFraction = 1.0f;
            b2RayCastOutput out;
            if (!fixture->RayCast(&out, in, fc.child)) return;
            // The slop leaves the particle a little off the surface. The velocity below is the one
            // that reaches this place in one step, so a hit at fraction 0.4 leaves about 0.4 of a
            // head-on speed.
            const b2Vec2 hit = (1.0f - out.fraction) * in.p1 + out.fraction * in.p2 + b2_linearSlop * out.normal;
            const b2Vec2 v = invDt * (hit - in.p1);
            if (IsDynamic(body)) body->ApplyLinearImpulse(mass * (m_velocity[i] - v), hit, true);
            m_velocity[i] = v;
        });
    }
}

void KitParticleSystem::SolveRigid(float dt)
{
    const float invDt = 1.0f / dt;
    for (KitParticleGroup* g : m_groups) {
        if (!(g->m_groupFlags & KIT_GROUP_RIGID) || g->m_first == g->m_last) continue;
        // Called directly because velocities have changed since Solve raised the stamp, so
        // UpdateStatistics could keep old figures.
        g->ComputeStatistics();
        const b2Rot rotation(dt * g->m_angularVelocity);
        const b2Vec2 centre = g->m_center;
        // Turns about the centre, then shifts by the linear motion. Subtracting the turned centre
        // makes it the pivot: without linear velocity the centre maps to itself.
        const b2Transform motion(centre + dt * g->m_linearVelocity - b2Mul(rotation, centre), rotation);
        g->m_transform = b2Mul(motion, g->m_transform);
        for (int32_t i = g->m_first; i < g->m_last; ++i)
            m_velocity[i] = invDt * (b2Mul(motion, m_position[i]) - m_position[i]);
    }
}

void KitParticleSystem::SolveWall()
{
    // Only the velocity is cleared; the position update in Solve then adds nothing, and the wall
    // particle stays where it is.
    for (size_t i = 0; i < m_flags.size(); ++i)
        if (m_flags[i] & KIT_PARTICLE_WALL) m_velocity[i].SetZero();
}
