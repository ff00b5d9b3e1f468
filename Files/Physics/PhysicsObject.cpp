// Operations on an instance's physics object.
#include "Files/Physics/PhysicsObject.h"

#include "Files/Physics/PhysicsJoint.h"
#include "Files/Physics/PhysicsWorld_Class.h"
#include "Files/Physics/Physics_Draw.h"

// Carries out script-level operations on one instance's body: finding, changing and removing
// fixtures by id, moving, pushing, and drawing outlines. Operations that need a body do nothing
// without one, and fixture operations go through the id map, where an unknown id or a null entry
// reads as no fixture. Teardown runs in order: recorded joints first, then the body through its
// world, then the map, whose pointers would otherwise dangle. Movement calls wake the body so that
// the next step takes the change up.
void CPhysicsObject::Destroy()
{
    if (body && world) {
        // Joints with records leave through the table (which also takes gear joints built on
        // them); the list is walked from its head again after each removal.
        for (bool removed = true; removed;) {
            // A refused deletion leaves this false and ends the loop, which would otherwise find
            // the same joint for ever. Joints without a record are passed over and go with the
            // body.
            removed = false;
            for (b2JointEdge* e = body->GetJointList(); e; e = e->next) {
                if (PhysicsJoint* j = PhysicsJoint_FindByKitJoint(e->joint)) {
                    removed = PhysicsJoint_Delete(j->id);
                    break;
                }
            }
        }
        world->DestroyBody(this);
    }
    body = nullptr;
    fixtures.clear();
}

int32_t CPhysicsObject::AddFixture(b2Fixture* fixture)
{
    // Ids are not reused: after binding 0 and 1 and removing 1, the next fixture gets 2, so an old
    // id cannot reach a new fixture.
    const int32_t id = nextFixtureId++;
    fixtures[id] = fixture;
    return id;
}

b2Fixture* CPhysicsObject::FindFixture(int32_t id) const
{
    auto it = fixtures.find(id);
    return it == fixtures.end() ? nullptr : it->second;
}

bool CPhysicsObject::RemoveFixture(int32_t id)
{
    auto it = fixtures.find(id);
    if (it == fixtures.end() || !it->second || !body) return false;
    b2Fixture* f = it->second;
    // Queued contacts must drop the pointer while the fixture still exists. The map entry goes
    // only once the kit has destroyed the fixture, so a refusal leaves the id valid.
    if (world) world->ForgetFixture(f);
    if (!Kit_DestroyFixture(body, f)) return false;
    fixtures.erase(it);
    return true;
}

float CPhysicsObject::GetDensity(int32_t id) const
{
    b2Fixture* f = FindFixture(id);
    return f ? f->GetDensity() : 0.0f;
}

float CPhysicsObject::GetFriction(int32_t id) const
{
    b2Fixture* f = FindFixture(id);
    return f ? f->GetFriction() : 0.0f;
}

float CPhysicsObject::GetRestitution(int32_t id) const
{
    b2Fixture* f = FindFixture(id);
    return f ? f->GetRestitution() : 0.0f;
}

void CPhysicsObject::SetDensity(int32_t id, float density)
{
    b2Fixture* f = FindFixture(id);
    if (!f || !body) return;
    Kit_SetDensity(f, density);
    // The library does not work the mass out again when a density changes. This also replaces
    // values given through SetMassProperties.
    body->ResetMassData();
}

void CPhysicsObject::SetFriction(int32_t id, float friction)
{
    if (b2Fixture* f = FindFixture(id)) f->SetFriction(friction);
}

void CPhysicsObject::SetRestitution(int32_t id, float restitution)
{
    if (b2Fixture* f = FindFixture(id)) f->SetRestitution(restitution);
}

void CPhysicsObject::SetPosition(float x, float y)
{
    if (!body) return;
    Kit_SetTransform(body, b2Vec2(x, y), body->GetAngle());
    Kit_Wake(body);
}

void CPhysicsObject::SetAngle(float degrees)
{
    if (!body) return;
    // The sign is kept here, while image_angle runs the other way: 90 gives a body angle of about
    // 1.571, which the world's update shows as image_angle -90.
    Kit_SetTransform(body, body->GetPosition(), degrees * PHYSICS_PI / 180.0f);
    Kit_Wake(body);
}

void CPhysicsObject::SetLinearVelocity(float x, float y)
{
    if (!body) return;
    const float s = x * x + y * y;
    // Giving a static body a speed makes it a moving kinematic one.
    if (s > 0.0f && body->GetType() == b2_staticBody) Kit_SetType(body, b2_kinematicBody);
    // Still static here means the speed was zero, so there is nothing to set.
    if (body->GetType() != b2_staticBody) {
        if (s > 0.0f) Kit_Wake(body);
        Kit_SetLinearVelocity(body, b2Vec2(x, y));
    }
    Kit_Wake(body);
}

void CPhysicsObject::SetAngularVelocity(float degreesPerSecond)
{
    if (!body) return;
    // Unlike a linear speed, a turning speed does not make a static body kinematic.
    if (body->GetType() != b2_staticBody) {
        const float w = degreesPerSecond * PHYSICS_PI / 180.0f;
        if (w * w > 0.0f) Kit_Wake(body);
        Kit_SetAngularVelocity(body, w);
    }
    Kit_Wake(body);
}

void CPhysicsObject::ApplyForce(float px, float py, float fx, float fy)
{
    // The kit takes the force first and the point second, the reverse of this method's order.
    if (body && body->GetType() == b2_dynamicBody) Kit_ApplyForce(body, b2Vec2(fx, fy), b2Vec2(px, py));
}

void CPhysicsObject::ApplyImpulse(float px, float py, float ix, float iy)
{
    if (body && body->GetType() == b2_dynamicBody) Kit_ApplyLinearImpulse(body, b2Vec2(ix, iy), b2Vec2(px, py));
}

void CPhysicsObject::ApplyLocalForce(float lx, float ly, float fx, float fy)
{
    // The force is only turned by the body's angle, while the point is turned and moved: on a body
    // at 90 degrees, local force (1, 0) acts as (0, 1).
    if (body && body->GetType() == b2_dynamicBody)
        Kit_ApplyForce(body, body->GetWorldVector(b2Vec2(fx, fy)), body->GetWorldPoint(b2Vec2(lx, ly)));
}

void CPhysicsObject::ApplyLocalImpulse(float lx, float ly, float ix, float iy)
{
    if (body && body->GetType() == b2_dynamicBody)
        Kit_ApplyLinearImpulse(body, body->GetWorldVector(b2Vec2(ix, iy)), body->GetWorldPoint(b2Vec2(lx, ly)));
}

void CPhysicsObject::ApplyAngularImpulse(float impulse)
{
    if (body && body->GetType() == b2_dynamicBody) Kit_ApplyAngularImpulse(body, impulse);
}

void CPhysicsObject::ApplyTorque(float torque)
{
    if (body && body->GetType() == b2_dynamicBody) Kit_ApplyTorque(body, torque);
}

void CPhysicsObject::SetMassProperties(float mass, float centreX, float centreY, float inertia)
{
    if (!body) return;
    b2MassData data;
    data.mass = mass;
    data.center.Set(centreX, centreY);
    data.I = inertia;
    Kit_SetMassData(body, data);
}

void CPhysicsObject::DrawDebug(float k)
{
    if (!body) return;
    auto line = [](const b2Vec2& a, const b2Vec2& b) {
        if (g_PhysicsDraw.line) g_PhysicsDraw.line(a.x, a.y, b.x, b.y);
    };
    for (b2Fixture* f = body->GetFixtureList(); f; f = f->GetNext()) {
        const b2Shape* shape = f->GetShape();
        if (shape->GetType() == b2Shape::e_circle) {
            const auto* c = static_cast<const b2CircleShape*>(shape);
            const b2Vec2 p = body->GetWorldPoint(c->m_p);
            const float r = c->m_radius;
            if (g_PhysicsDraw.ellipse) g_PhysicsDraw.ellipse((p.x - r) * k, (p.y - r) * k, (p.x + r) * k, (p.y + r) * k, true);
        } else if (shape->GetType() == b2Shape::e_polygon) {
            const auto* p = static_cast<const b2PolygonShape*>(shape);
            // The modulo closes the outline: with four vertices, the last edge runs from vertex 3
            // to vertex 0.
            for (int32_t i = 0; i < p->m_count; ++i)
                line(k * body->GetWorldPoint(p->m_vertices[i]), k * body->GetWorldPoint(p->m_vertices[(i + 1) % p->m_count]));
        }
    }
    for (b2JointEdge* e = body->GetJointList(); e; e = e->next) {
        b2Joint* j = e->joint;
        const b2Vec2 a = k * j->GetAnchorA();
        switch (j->GetType()) {
        case e_revoluteJoint:
            line(b2Vec2(a.x - 2.0f, a.y - 2.0f), b2Vec2(a.x + 2.0f, a.y + 2.0f));
            line(b2Vec2(a.x - 2.0f, a.y + 2.0f), b2Vec2(a.x + 2.0f, a.y - 2.0f));
            break;
        case e_prismaticJoint:
            line(a, k * body->GetPosition());
            break;
        case e_distanceJoint:
            // A rope is a distance joint to the library, so only its record tells it apart; it
            // gets no line.
            if (PhysicsJoint* r = PhysicsJoint_FindByKitJoint(j); r && r->kind == KIT_JOINT_ROPE) break;
            line(a, k * j->GetAnchorB());
            break;
        case e_pulleyJoint: {
            auto* p = static_cast<b2PulleyJoint*>(j);
            // Only this body's side of the pulley is drawn, then the link between the ground
            // anchors. The other side appears when the other body is drawn.
            if (p->GetBodyA() == body) line(a, k * p->GetGroundAnchorA());
            else line(k * p->GetAnchorB(), k * p->GetGroundAnchorB());
            line(k * p->GetGroundAnchorA(), k * p->GetGroundAnchorB());
            break;
        }
        default:
            break;
        }
    }
}
