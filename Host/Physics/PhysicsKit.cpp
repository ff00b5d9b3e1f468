// The physics kit over Box2D 2.4: the assertion hook, the 32-bit filter, the checked world,
// body, fixture, shape and joint operations.
#include "Host/Physics/PhysicsKit.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <vector>

#include "Host/Physics/ParticleSystem.h"

namespace {
KitAssertHook g_assertHook = nullptr;

// The 32-bit category and mask live in the fixture's user data (category low, mask high);
// Box2D's own 16-bit filter keeps only the group.
uintptr_t PackFilter(const KitFilter& f)
{
    return static_cast<uintptr_t>(static_cast<uint64_t>(f.maskBits) << 32 | f.categoryBits);
}

KitFilter UnpackFilter(uintptr_t packed, int16_t group)
{
    KitFilter f;
    f.categoryBits = static_cast<uint32_t>(static_cast<uint64_t>(packed) & 0xFFFFFFFFu);
    f.maskBits = static_cast<uint32_t>(static_cast<uint64_t>(packed) >> 32);
    f.groupIndex = group;
    return f;
}

// Signed area of a closed point list, triangles fanned from the first point as Box2D does.
float FanArea(const b2Vec2* v, int32_t count)
{
    float area = 0.0f;
    const b2Vec2 s = v[0];
    for (int32_t i = 0; i < count; ++i) {
        const b2Vec2 e1 = v[i] - s;
        const b2Vec2 e2 = (i + 1 < count ? v[i + 1] : v[0]) - s;
        area += 0.5f * b2Cross(e1, e2);
    }
    return area;
}

bool WorldLocked(const b2Body* body) { return body->GetWorld()->IsLocked(); }

// Fields Box2D keeps private (a body's flags and sleep time, a fixture's density, joint limits and
// their impulses): an explicit instantiation may name private members, and the friend it defines
// hands their member pointers out. KIT_FIELD(Tag, Class, Type, Member) makes FieldOf(Tag{}) give
// &Class::Member.
template <typename Tag, typename Tag::type Member>
struct BodyField {
    friend typename Tag::type FieldOf(Tag) { return Member; }
};
#define KIT_FIELD(TAG, CLASS, TYPE, MEMBER)      \
    struct TAG {                                 \
        using type = TYPE CLASS::*;              \
        friend type FieldOf(TAG);                \
    };                                           \
    template struct BodyField<TAG, &CLASS::MEMBER>
KIT_FIELD(BodyFlagsTag, b2Body, uint16, m_flags);
KIT_FIELD(BodySleepTimeTag, b2Body, float, m_sleepTime);
KIT_FIELD(FixtureDensityTag, b2Fixture, float, m_density);
KIT_FIELD(PulleyRatioTag, b2PulleyJoint, float, m_ratio);
KIT_FIELD(PulleyConstantTag, b2PulleyJoint, float, m_constant);
KIT_FIELD(PrismaticUpperTag, b2PrismaticJoint, float, m_upperTranslation);
KIT_FIELD(RevoluteLowerTag, b2RevoluteJoint, float, m_lowerAngle);
KIT_FIELD(RevoluteUpperTag, b2RevoluteJoint, float, m_upperAngle);
KIT_FIELD(RevoluteLowerImpulseTag, b2RevoluteJoint, float, m_lowerImpulse);
KIT_FIELD(RevoluteUpperImpulseTag, b2RevoluteJoint, float, m_upperImpulse);
KIT_FIELD(FrictionForceTag, b2FrictionJoint, float, m_maxForce);
KIT_FIELD(FrictionTorqueTag, b2FrictionJoint, float, m_maxTorque);
#undef KIT_FIELD
constexpr uint16 BODY_AWAKE_FLAG = 0x0002;

float& SleepTime(b2Body* body) { return body->*FieldOf(BodySleepTimeTag{}); }

// One fixture as the mass computation sees it: its shape and its density.
struct MassPart {
    const b2Shape* shape;
    float density;
};

// The parts of a body's fixtures, with one fixture left out or given another density.
std::vector<MassPart> MassPartsOf(const b2Body* body, const b2Fixture* changed = nullptr, bool leaveOut = false,
                                  float density = 0.0f)
{
    std::vector<MassPart> parts;
    for (const b2Fixture* f = body->GetFixtureList(); f; f = f->GetNext()) {
        if (f != changed) parts.push_back({f->GetShape(), f->GetDensity()});
        else if (!leaveOut) parts.push_back({f->GetShape(), density});
    }
    return parts;
}

// True when the library can work out the mass of a dynamic body made of these parts: it
// asserts (ending the program) when the rotational inertia about the centre of mass does not
// come out positive, which overflowing or far-off shapes bring about by rounding, and a mass,
// centre or inertia that is not finite turns the body's position into NaN.
bool MassComputable(const std::vector<MassPart>& parts, bool fixedRotation)
{
    float mass = 0.0f, inertia = 0.0f;
    b2Vec2 centre(0.0f, 0.0f);
    for (const MassPart& p : parts) {
        if (p.density == 0.0f) continue;
        b2MassData data;
        p.shape->ComputeMass(&data, p.density);
        mass += data.mass;
        centre += data.mass * data.center;
        inertia += data.I;
    }
    if (mass > 0.0f) centre *= 1.0f / mass;
    if (!Kit_Finite(mass) || !Kit_Finite(centre) || !Kit_Finite(inertia)) return false;
    if (inertia > 0.0f && !fixedRotation) return inertia - mass * b2Dot(centre, centre) > 0.0f;
    return true;
}

bool MassCheck(b2BodyType type, const std::vector<MassPart>& parts, bool fixedRotation)
{
    if (type != b2_dynamicBody) return true;
    return Kit_Check(MassComputable(parts, fixedRotation), "m_I > 0.0f");
}

// Every number a joint definition hands the solver is finite. The library takes a NaN or an
// infinity without complaint and spreads it through the positions of every body the joint
// touches, and from them into their instances.
bool JointDefFinite(const b2JointDef& def)
{
    auto all = [](std::initializer_list<float> values) {
        for (float v : values)
            if (!Kit_Finite(v)) return false;
        return true;
    };
    switch (def.type) {
    case e_distanceJoint: {
        const auto& d = static_cast<const b2DistanceJointDef&>(def);
        return Kit_Finite(d.localAnchorA) && Kit_Finite(d.localAnchorB) &&
               all({d.length, d.minLength, d.maxLength, d.stiffness, d.damping});
    }
    case e_revoluteJoint: {
        const auto& d = static_cast<const b2RevoluteJointDef&>(def);
        return Kit_Finite(d.localAnchorA) && Kit_Finite(d.localAnchorB) &&
               all({d.referenceAngle, d.lowerAngle, d.upperAngle, d.maxMotorTorque, d.motorSpeed});
    }
    case e_prismaticJoint: {
        const auto& d = static_cast<const b2PrismaticJointDef&>(def);
        return Kit_Finite(d.localAnchorA) && Kit_Finite(d.localAnchorB) && Kit_Finite(d.localAxisA) &&
               all({d.referenceAngle, d.lowerTranslation, d.upperTranslation, d.maxMotorForce, d.motorSpeed});
    }
    case e_pulleyJoint: {
        const auto& d = static_cast<const b2PulleyJointDef&>(def);
        return Kit_Finite(d.groundAnchorA) && Kit_Finite(d.groundAnchorB) && Kit_Finite(d.localAnchorA) &&
               Kit_Finite(d.localAnchorB) && all({d.lengthA, d.lengthB, d.ratio});
    }
    case e_gearJoint:
        return Kit_Finite(static_cast<const b2GearJointDef&>(def).ratio);
    case e_wheelJoint: {
        const auto& d = static_cast<const b2WheelJointDef&>(def);
        return Kit_Finite(d.localAnchorA) && Kit_Finite(d.localAnchorB) && Kit_Finite(d.localAxisA) &&
               all({d.lowerTranslation, d.upperTranslation, d.maxMotorTorque, d.motorSpeed, d.stiffness, d.damping});
    }
    case e_weldJoint: {
        const auto& d = static_cast<const b2WeldJointDef&>(def);
        return Kit_Finite(d.localAnchorA) && Kit_Finite(d.localAnchorB) &&
               all({d.referenceAngle, d.stiffness, d.damping});
    }
    case e_frictionJoint: {
        const auto& d = static_cast<const b2FrictionJointDef&>(def);
        return Kit_Finite(d.localAnchorA) && Kit_Finite(d.localAnchorB) && all({d.maxForce, d.maxTorque});
    }
    default:
        return true;
    }
}
}  // namespace

// ---- assertions ------------------------------------------------------------------------------

void Kit_SetAssertHook(KitAssertHook hook) { g_assertHook = hook; }

bool Kit_Check(bool holds, const char* conditionText)
{
    if (!holds && g_assertHook) g_assertHook(false, conditionText);
    return holds;
}

// ---- filter ----------------------------------------------------------------------------------

KitFilter Kit_GetFilter(const b2FixtureDef& def) { return UnpackFilter(def.userData.pointer, def.filter.groupIndex); }

void Kit_SetFilter(b2FixtureDef& def, const KitFilter& filter)
{
    def.userData.pointer = PackFilter(filter);
    def.filter.categoryBits = 0xFFFF;
    def.filter.maskBits = 0xFFFF;
    def.filter.groupIndex = filter.groupIndex;
}

KitFilter Kit_GetFilter(const b2Fixture* fixture)
{
    return UnpackFilter(const_cast<b2Fixture*>(fixture)->GetUserData().pointer, fixture->GetFilterData().groupIndex);
}

void Kit_SetFilter(b2Fixture* fixture, const KitFilter& filter)
{
    fixture->GetUserData().pointer = PackFilter(filter);
    b2Filter f = fixture->GetFilterData();
    f.groupIndex = filter.groupIndex;
    fixture->SetFilterData(f);  // refilters the fixture's contacts
}

bool Kit_FiltersCollide(const KitFilter& a, const KitFilter& b)
{
    if (a.groupIndex == b.groupIndex && a.groupIndex != 0) return a.groupIndex > 0;
    return (a.maskBits & b.categoryBits) != 0 && (a.categoryBits & b.maskBits) != 0;
}

// ---- world -----------------------------------------------------------------------------------

bool KitWorld::Filter::ShouldCollide(b2Fixture* a, b2Fixture* b)
{
    return Kit_FiltersCollide(Kit_GetFilter(a), Kit_GetFilter(b));
}

KitWorld::KitWorld(const b2Vec2& gravity) : m_world(gravity), m_particles(std::make_unique<KitParticleSystem>(&m_world))
{
    m_world.SetContactFilter(&m_filter);
}

KitWorld::~KitWorld() = default;

void KitWorld::Step(float dt, int32_t velocityIterations, int32_t positionIterations)
{
    if (!Kit_Check(!m_world.IsLocked(), "IsLocked() == false")) return;
    m_particles->Solve(dt);
    m_world.Step(dt, velocityIterations, positionIterations);
}

b2Body* KitWorld::CreateBody(const b2BodyDef& def)
{
    if (!Kit_Check(!m_world.IsLocked(), "IsLocked() == false")) return nullptr;
    if (!Kit_Check(Kit_Finite(def.position) && Kit_Finite(def.angle), "b2IsValid(position) && b2IsValid(angle)"))
        return nullptr;
    b2BodyDef d = def;
    if (!Kit_Finite(d.linearVelocity)) d.linearVelocity.SetZero();
    if (!Kit_Finite(d.angularVelocity)) d.angularVelocity = 0.0f;
    if (!Kit_Check(Kit_Finite(d.linearDamping) && d.linearDamping >= 0.0f, "b2IsValid(linearDamping) && linearDamping >= 0"))
        d.linearDamping = 0.0f;
    if (!Kit_Check(Kit_Finite(d.angularDamping) && d.angularDamping >= 0.0f, "b2IsValid(angularDamping) && angularDamping >= 0"))
        d.angularDamping = 0.0f;
    b2Body* body = m_world.CreateBody(&d);
    // A static body starts awake too when its definition says so.
    if (body && d.awake) Kit_Wake(body);
    return body;
}

bool KitWorld::SetGravity(const b2Vec2& gravity)
{
    // A gravity that is not finite would turn every dynamic body's position into NaN.
    if (!Kit_Check(Kit_Finite(gravity), "b2IsValid(gravity)")) return false;
    m_world.SetGravity(gravity);
    return true;
}

bool KitWorld::DestroyBody(b2Body* body)
{
    if (!body || !Kit_Check(!m_world.IsLocked(), "IsLocked() == false")) return false;
    m_world.DestroyBody(body);
    return true;
}

b2Joint* KitWorld::CreateJoint(const b2JointDef& def)
{
    if (!Kit_Check(!m_world.IsLocked(), "IsLocked() == false")) return nullptr;
    if (!def.bodyA || !def.bodyB) return nullptr;
    // The library asserts (ending the program) on a joint between a body and itself: refused.
    if (!Kit_Check(def.bodyA != def.bodyB, "def->bodyA != def->bodyB")) return nullptr;
    // A number that is not finite is refused rather than let loose in the world's positions.
    if (!Kit_Check(JointDefFinite(def), "b2IsValid(def)")) return nullptr;
    switch (def.type) {
    case e_prismaticJoint: {
        // The library's prismatic joint ends the program on reversed translation limits, which
        // its solver takes: the joint is made with the lower limit for both, then given the upper.
        b2PrismaticJointDef d = static_cast<const b2PrismaticJointDef&>(def);
        const bool reversed =
            !Kit_Check(d.lowerTranslation <= d.upperTranslation, "m_lowerTranslation <= m_upperTranslation");
        const float upper = d.upperTranslation;
        if (reversed) d.upperTranslation = d.lowerTranslation;
        b2Joint* joint = m_world.CreateJoint(&d);
        if (joint && reversed) static_cast<b2PrismaticJoint*>(joint)->*FieldOf(PrismaticUpperTag{}) = upper;
        return joint;
    }
    case e_pulleyJoint: {
        // A ratio that is not a number spoils the world's positions until its tree asserts: refused.
        b2PulleyJointDef d = static_cast<const b2PulleyJointDef&>(def);
        if (!Kit_Check(Kit_Finite(d.ratio), "def->ratio != 0.0f")) return nullptr;
        // The library's pulley joint ends the program on a ratio of 0, which its solver takes
        // (it never divides by it): the joint is made with a stand-in ratio, then given 0.
        const bool zero = !Kit_Check(d.ratio != 0.0f, "def->ratio != 0.0f");
        if (zero) d.ratio = 1.0f;
        b2Joint* joint = m_world.CreateJoint(&d);
        if (joint && zero) {
            auto* pulley = static_cast<b2PulleyJoint*>(joint);
            pulley->*FieldOf(PulleyRatioTag{}) = 0.0f;
            pulley->*FieldOf(PulleyConstantTag{}) = d.lengthA;
        }
        return joint;
    }
    case e_gearJoint: {
        const auto& d = static_cast<const b2GearJointDef&>(def);
        auto jointOk = [](const b2Joint* j) {
            return j && (j->GetType() == e_revoluteJoint || j->GetType() == e_prismaticJoint);
        };
        if (!Kit_Check(jointOk(d.joint1) && jointOk(d.joint2),
                       "m_typeA == e_revoluteJoint || m_typeA == e_prismaticJoint"))
            return nullptr;
        return m_world.CreateJoint(&d);
    }
    default:
        return m_world.CreateJoint(&def);
    }
}

bool KitWorld::DestroyJoint(b2Joint* joint)
{
    if (!joint || !Kit_Check(!m_world.IsLocked(), "IsLocked() == false")) return false;
    m_world.DestroyJoint(joint);
    return true;
}

void KitWorld::DebugDraw()
{
    if (m_world.IsLocked()) return;
    m_world.DebugDraw();
}

// ---- bodies and fixtures ---------------------------------------------------------------------

b2Fixture* Kit_CreateFixture(b2Body* body, const b2FixtureDef& def)
{
    if (!body || !def.shape) return nullptr;
    if (!Kit_Check(!WorldLocked(body), "IsLocked() == false")) return nullptr;
    b2FixtureDef d = def;
    // A negative density is reported and kept, as the kit does; one that is not a number would
    // turn the body's mass, and from it its position, into NaN.
    if (!Kit_Check(Kit_Finite(d.density) && d.density >= 0.0f, "b2IsValid(density) && density >= 0.0f") &&
        !Kit_Finite(d.density))
        d.density = 0.0f;
    switch (d.shape->GetType()) {
    case b2Shape::e_polygon: {
        const auto* p = static_cast<const b2PolygonShape*>(d.shape);
        if (!Kit_Check(p->m_count >= 3, "m_count >= 3")) return nullptr;
        for (int32_t i = 0; i < p->m_count; ++i)
            if (!Kit_Check(Kit_Finite(p->m_vertices[i]), "b2IsValid(vertex)")) return nullptr;
        if (d.density > 0.0f && !Kit_Check(Kit_PolygonArea(*p) > b2_epsilon, "area > b2_epsilon")) return nullptr;
        break;
    }
    case b2Shape::e_chain: {
        const auto* c = static_cast<const b2ChainShape*>(d.shape);
        if (!Kit_Check(c->m_count >= 2, "count >= 2")) return nullptr;
        // The body takes a copy made as a new chain, which the library asserts on (ending the
        // program) when neighbours lie within its slop; a shifted chain can get there by rounding.
        bool ok = Kit_Finite(c->m_prevVertex) && Kit_Finite(c->m_nextVertex);
        for (int32_t i = 0; ok && i < c->m_count; ++i) ok = Kit_Finite(c->m_vertices[i]);
        for (int32_t i = 1; ok && i < c->m_count; ++i)
            ok = b2DistanceSquared(c->m_vertices[i - 1], c->m_vertices[i]) > b2_linearSlop * b2_linearSlop;
        if (!Kit_Check(ok, "b2DistanceSquared(v1, v2) > b2_linearSlop * b2_linearSlop")) return nullptr;
        break;
    }
    case b2Shape::e_circle: {
        const auto* c = static_cast<const b2CircleShape*>(d.shape);
        if (!Kit_Check(Kit_Finite(c->m_p) && Kit_Finite(c->m_radius), "b2IsValid(radius)")) return nullptr;
        break;
    }
    case b2Shape::e_edge: {
        const auto* e = static_cast<const b2EdgeShape*>(d.shape);
        if (!Kit_Check(Kit_Finite(e->m_vertex1) && Kit_Finite(e->m_vertex2), "b2IsValid(vertex)")) return nullptr;
        break;
    }
    default:
        return nullptr;
    }
    if (d.density > 0.0f) {
        std::vector<MassPart> parts = MassPartsOf(body);
        parts.push_back({d.shape, d.density});
        if (!MassCheck(body->GetType(), parts, body->IsFixedRotation())) return nullptr;
    }
    return body->CreateFixture(&d);
}

bool Kit_DestroyFixture(b2Body* body, b2Fixture* fixture)
{
    if (!body || !fixture || fixture->GetBody() != body) return false;
    if (!Kit_Check(!WorldLocked(body), "IsLocked() == false")) return false;
    if (!MassCheck(body->GetType(), MassPartsOf(body, fixture, true), body->IsFixedRotation())) return false;
    body->DestroyFixture(fixture);
    return true;
}

void Kit_SetDensity(b2Fixture* fixture, float density)
{
    // A negative density is reported and written, as the kit does; one that is not a number is
    // refused (it would turn the body's mass, and from it its position, into NaN).
    if (!Kit_Check(Kit_Finite(density) && density >= 0.0f, "b2IsValid(density) && density >= 0.0f") &&
        !Kit_Finite(density))
        return;
    if (density > 0.0f && fixture->GetType() == b2Shape::e_polygon &&
        !Kit_Check(Kit_PolygonArea(*static_cast<const b2PolygonShape*>(fixture->GetShape())) > b2_epsilon,
                   "area > b2_epsilon"))
        return;
    const b2Body* body = fixture->GetBody();
    if (!MassCheck(body->GetType(), MassPartsOf(body, fixture, false, density), body->IsFixedRotation())) return;
    // Written past the library's own setter, which ends the program on a negative density.
    fixture->*FieldOf(FixtureDensityTag{}) = density;
}

void Kit_Wake(b2Body* body)
{
    uint16& flags = body->*FieldOf(BodyFlagsTag{});
    if (flags & BODY_AWAKE_FLAG) return;
    flags |= BODY_AWAKE_FLAG;
    SleepTime(body) = 0.0f;
}

void Kit_SetTransform(b2Body* body, const b2Vec2& position, float angle)
{
    if (!Kit_Check(!WorldLocked(body), "IsLocked() == false")) return;
    if (!Kit_Check(Kit_Finite(position) && Kit_Finite(angle), "b2IsValid(position) && b2IsValid(angle)")) return;
    body->SetTransform(position, angle);
}

void Kit_SetType(b2Body* body, b2BodyType type)
{
    if (!Kit_Check(!WorldLocked(body), "IsLocked() == false")) return;
    if (!MassCheck(type, MassPartsOf(body), body->IsFixedRotation())) return;
    body->SetType(type);
}

void Kit_SetEnabled(b2Body* body, bool enabled)
{
    if (!Kit_Check(!WorldLocked(body), "IsLocked() == false")) return;
    body->SetEnabled(enabled);
}

void Kit_SetFixedRotation(b2Body* body, bool fixed)
{
    if (!Kit_Check(!WorldLocked(body), "IsLocked() == false")) return;
    if (!MassCheck(body->GetType(), MassPartsOf(body), fixed)) return;
    body->SetFixedRotation(fixed);
}

void Kit_SetMassData(b2Body* body, const b2MassData& data)
{
    if (!Kit_Check(!WorldLocked(body), "IsLocked() == false")) return;
    if (!Kit_Check(Kit_Finite(data.mass) && Kit_Finite(data.center) && Kit_Finite(data.I), "b2IsValid(massData)")) return;
    if (body->GetType() == b2_dynamicBody && data.I > 0.0f && !body->IsFixedRotation()) {
        const float mass = data.mass > 0.0f ? data.mass : 1.0f;
        if (!Kit_Check(data.I - mass * b2Dot(data.center, data.center) > 0.0f, "m_I > 0.0f")) return;
    }
    body->SetMassData(&data);
}

void Kit_SetLinearVelocity(b2Body* body, const b2Vec2& velocity)
{
    if (!Kit_Check(Kit_Finite(velocity), "b2IsValid(velocity)")) return;
    if (body->GetType() == b2_staticBody) return;
    if (b2Dot(velocity, velocity) > 0.0f) Kit_Wake(body);
    const float sleepTime = SleepTime(body);
    body->SetLinearVelocity(velocity);
    SleepTime(body) = sleepTime;
}

void Kit_SetAngularVelocity(b2Body* body, float omega)
{
    if (!Kit_Check(Kit_Finite(omega), "b2IsValid(omega)")) return;
    if (body->GetType() == b2_staticBody) return;
    if (omega * omega > 0.0f) Kit_Wake(body);
    const float sleepTime = SleepTime(body);
    body->SetAngularVelocity(omega);
    SleepTime(body) = sleepTime;
}

void Kit_ApplyForce(b2Body* body, const b2Vec2& force, const b2Vec2& point)
{
    if (!Kit_Check(Kit_Finite(force) && Kit_Finite(point), "b2IsValid(force)")) return;
    Kit_Wake(body);
    body->ApplyForce(force, point, true);
}

void Kit_ApplyLinearImpulse(b2Body* body, const b2Vec2& impulse, const b2Vec2& point)
{
    if (!Kit_Check(Kit_Finite(impulse) && Kit_Finite(point), "b2IsValid(impulse)")) return;
    Kit_Wake(body);
    body->ApplyLinearImpulse(impulse, point, true);
}

void Kit_ApplyTorque(b2Body* body, float torque)
{
    if (!Kit_Check(Kit_Finite(torque), "b2IsValid(torque)")) return;
    Kit_Wake(body);
    body->ApplyTorque(torque, true);
}

void Kit_ApplyAngularImpulse(b2Body* body, float impulse)
{
    if (!Kit_Check(Kit_Finite(impulse), "b2IsValid(impulse)")) return;
    Kit_Wake(body);
    body->ApplyAngularImpulse(impulse, true);
}

// ---- shapes ----------------------------------------------------------------------------------

bool Kit_PolygonPointsValid(const b2Vec2* points, int32_t count)
{
    if (count < 3 || count > b2_maxPolygonVertices) return false;
    // Welding and the gift-wrapped hull, as Box2D builds them.
    b2Vec2 ps[b2_maxPolygonVertices];
    int32_t n = 0;
    const float weld = (0.5f * b2_linearSlop) * (0.5f * b2_linearSlop);
    for (int32_t i = 0; i < count; ++i) {
        if (!Kit_Finite(points[i])) return false;
        bool unique = true;
        for (int32_t j = 0; j < n && unique; ++j) unique = b2DistanceSquared(points[i], ps[j]) >= weld;
        if (unique) ps[n++] = points[i];
    }
    if (n < 3) return false;
    int32_t i0 = 0;
    float x0 = ps[0].x;
    for (int32_t i = 1; i < n; ++i) {
        if (ps[i].x > x0 || (ps[i].x == x0 && ps[i].y < ps[i0].y)) {
            i0 = i;
            x0 = ps[i].x;
        }
    }
    int32_t hull[b2_maxPolygonVertices];
    int32_t m = 0, ih = i0;
    for (;;) {
        if (m >= b2_maxPolygonVertices) return false;
        hull[m] = ih;
        int32_t ie = 0;
        for (int32_t j = 1; j < n; ++j) {
            if (ie == ih) {
                ie = j;
                continue;
            }
            const b2Vec2 r = ps[ie] - ps[hull[m]];
            const b2Vec2 v = ps[j] - ps[hull[m]];
            const float c = b2Cross(r, v);
            if (c < 0.0f) ie = j;
            if (c == 0.0f && v.LengthSquared() > r.LengthSquared()) ie = j;
        }
        ++m;
        ih = ie;
        if (ie == i0) break;
    }
    if (m < 3) return false;
    b2Vec2 corners[b2_maxPolygonVertices];
    for (int32_t i = 0; i < m; ++i) corners[i] = ps[hull[i]];
    return FanArea(corners, m) > b2_epsilon;
}

void Kit_PolygonSet(b2PolygonShape& shape, const b2Vec2* points, int32_t count)
{
    if (!Kit_Check(Kit_PolygonPointsValid(points, count), "3 <= count && count <= b2_maxPolygonVertices")) {
        shape.SetAsBox(1.0f, 1.0f);  // the kit's fallback for a degenerate polygon
        return;
    }
    shape.Set(points, count);
}

float Kit_PolygonArea(const b2PolygonShape& shape)
{
    return shape.m_count >= 3 ? FanArea(shape.m_vertices, shape.m_count) : 0.0f;
}

void Kit_ChainSet(b2ChainShape& shape, const b2Vec2* points, int32_t count, bool loop)
{
    shape.Clear();
    bool ok = count >= (loop ? 3 : 2);
    const float slop2 = b2_linearSlop * b2_linearSlop;
    for (int32_t i = 0; ok && i < count; ++i) ok = Kit_Finite(points[i]);
    for (int32_t i = 1; ok && i < count; ++i) ok = b2DistanceSquared(points[i - 1], points[i]) > slop2;
    // A loop is copied as a chain that repeats its first point: the closing edge counts too.
    if (ok && loop) ok = b2DistanceSquared(points[count - 1], points[0]) > slop2;
    if (!Kit_Check(ok, loop ? "count >= 3" : "count >= 2")) return;
    if (loop) {
        shape.CreateLoop(points, count);
    } else {
        // Ghost vertices continue the end segments, so the ends collide like open ends.
        const b2Vec2 prev = 2.0f * points[0] - points[1];
        const b2Vec2 next = 2.0f * points[count - 1] - points[count - 2];
        shape.CreateChain(points, count, prev, next);
    }
}

// ---- joints ----------------------------------------------------------------------------------

void Kit_RopeJointDef(b2DistanceJointDef& def, b2Body* bodyA, b2Body* bodyB, const b2Vec2& localAnchorA,
                      const b2Vec2& localAnchorB, float maxLength)
{
    // No rope joint in Box2D 2.4: a distance joint free from (almost) 0 up to the maximum length.
    def.bodyA = bodyA;
    def.bodyB = bodyB;
    def.localAnchorA = localAnchorA;
    def.localAnchorB = localAnchorB;
    def.minLength = 0.0f;
    def.maxLength = maxLength;
    def.length = maxLength;
    def.stiffness = 0.0f;
    def.damping = 0.0f;
}

void Kit_PulleyJointDef(b2PulleyJointDef& def, b2Body* bodyA, b2Body* bodyB, const b2Vec2& groundA,
                        const b2Vec2& groundB, const b2Vec2& anchorA, const b2Vec2& anchorB, float ratio)
{
    // Box2D's Initialize asserts on the ratio; the same set-up with the check reported here.
    Kit_Check(ratio > b2_epsilon, "ratio > b2_epsilon");
    def.bodyA = bodyA;
    def.bodyB = bodyB;
    def.groundAnchorA = groundA;
    def.groundAnchorB = groundB;
    def.localAnchorA = bodyA->GetLocalPoint(anchorA);
    def.localAnchorB = bodyB->GetLocalPoint(anchorB);
    def.lengthA = (anchorA - groundA).Length();
    def.lengthB = (anchorB - groundB).Length();
    def.ratio = ratio;
}

float Kit_RopeMaxLength(const b2DistanceJoint* joint) { return joint->GetMaxLength(); }

void Kit_RopeSetMaxLength(b2DistanceJoint* joint, float maxLength)
{
    if (!Kit_Check(Kit_Finite(maxLength), "b2IsValid(maxLength)")) return;
    joint->SetMaxLength(maxLength);
    joint->SetLength(joint->GetMaxLength());
}

void Kit_DistanceSetLength(b2DistanceJoint* joint, float length)
{
    if (!Kit_Check(Kit_Finite(length), "b2IsValid(length)")) return;
    const float l = joint->SetLength(length);
    // A rigid joint holds its limits at the length (widening first so the clamps let it through).
    if (joint->GetStiffness() <= 0.0f) {
        if (l > joint->GetMaxLength()) {
            joint->SetMaxLength(l);
            joint->SetMinLength(l);
        } else {
            joint->SetMinLength(l);
            joint->SetMaxLength(l);
        }
    }
}

void Kit_DistanceSetSpring(b2DistanceJoint* joint, float frequencyHz, float dampingRatio)
{
    // Frequency and damping ratio become stiffness and damping from the bodies' masses.
    float stiffness = 0.0f, damping = 0.0f;
    if (Kit_Finite(frequencyHz) && frequencyHz > 0.0f)
        b2LinearStiffness(stiffness, damping, frequencyHz, Kit_Finite(dampingRatio) ? dampingRatio : 0.0f,
                          joint->GetBodyA(), joint->GetBodyB());
    joint->SetStiffness(stiffness);
    joint->SetDamping(damping);
    const float l = joint->GetLength();
    if (stiffness > 0.0f) {
        joint->SetMinLength(0.0f);  // a spring is free to stretch and compress around its length
        joint->SetMaxLength(100000.0f * b2_lengthUnitsPerMeter);  // Box2D's largest length
    } else {
        Kit_DistanceSetLength(joint, l);
    }
}

void Kit_WheelSetSpring(b2WheelJoint* joint, float frequencyHz, float dampingRatio)
{
    float stiffness = 0.0f, damping = 0.0f;
    if (Kit_Finite(frequencyHz) && frequencyHz > 0.0f)
        b2LinearStiffness(stiffness, damping, frequencyHz, Kit_Finite(dampingRatio) ? dampingRatio : 0.0f,
                          joint->GetBodyA(), joint->GetBodyB());
    joint->SetStiffness(stiffness);
    joint->SetDamping(damping);
}

void Kit_WeldSetSpring(b2WeldJoint* joint, float frequencyHz, float dampingRatio)
{
    float stiffness = 0.0f, damping = 0.0f;
    if (Kit_Finite(frequencyHz) && frequencyHz > 0.0f)
        b2AngularStiffness(stiffness, damping, frequencyHz, Kit_Finite(dampingRatio) ? dampingRatio : 0.0f,
                           joint->GetBodyA(), joint->GetBodyB());
    joint->SetStiffness(stiffness);
    joint->SetDamping(damping);
}

void Kit_RevoluteSetLimits(b2RevoluteJoint* joint, float lower, float upper)
{
    if (!Kit_Check(Kit_Finite(lower) && Kit_Finite(upper), "lower <= upper")) return;
    if (Kit_Check(lower <= upper, "lower <= upper")) {
        joint->SetLimits(lower, upper);
        return;
    }
    // The library's SetLimits ends the program on reversed limits, which its solver takes: they
    // are written as it writes them.
    if (lower == joint->GetLowerLimit() && upper == joint->GetUpperLimit()) return;
    joint->GetBodyA()->SetAwake(true);
    joint->GetBodyB()->SetAwake(true);
    joint->*FieldOf(RevoluteLowerImpulseTag{}) = 0.0f;
    joint->*FieldOf(RevoluteUpperImpulseTag{}) = 0.0f;
    joint->*FieldOf(RevoluteLowerTag{}) = lower;
    joint->*FieldOf(RevoluteUpperTag{}) = upper;
}

// The library's setters end the program on a negative limit, which its solver takes as it takes
// one given at creation: a negative one is reported and written; one that is not a number only
// reported.
void Kit_FrictionSetMaxForce(b2FrictionJoint* joint, float force)
{
    if (Kit_Check(Kit_Finite(force) && force >= 0.0f, "b2IsValid(force) && force >= 0.0f")) joint->SetMaxForce(force);
    else if (Kit_Finite(force)) joint->*FieldOf(FrictionForceTag{}) = force;
}

void Kit_FrictionSetMaxTorque(b2FrictionJoint* joint, float torque)
{
    if (Kit_Check(Kit_Finite(torque) && torque >= 0.0f, "b2IsValid(torque) && torque >= 0.0f"))
        joint->SetMaxTorque(torque);
    else if (Kit_Finite(torque)) joint->*FieldOf(FrictionTorqueTag{}) = torque;
}
