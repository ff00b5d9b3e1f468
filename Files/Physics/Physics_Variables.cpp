// The phy_* built-in variables: an instance's body seen in room units (pixels, degrees, steps).
#include <cmath>
#include <cstring>

#include "Files/Code/Code_Error.h"
#include "Files/Code/RValue.h"
#include "Files/Function/Function_TimeSource.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Physics/PhysicsObject.h"
#include "Files/Physics/PhysicsWorld_Class.h"
#include "Files/Physics/Physics_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/GameData.h"
#include "Files/Variable/ZKObjectBase.h"

namespace {
// Answers reads and writes of the phy_* names through a static table that pairs each name with a
// getter and, where writing is allowed, a setter. Getters convert Box2D's radians, metres and
// seconds into degrees, pixels and steps, and give undefined when the body or world they need is
// absent. Setters first pass through SetterBody, which finds the body or reports why there is
// none. All share one result rule: false follows a reported error, while true means the access was
// dealt with, even if the value is undefined or nothing was written.
#define GETTER(name) bool name(CInstance* self, int32_t index, RValue* out)
#define SETTER(name) bool name(CInstance* self, int32_t index, RValue* value)

// Only getters multiply by this, so a body angle of PHYSICS_PI / 2 reads as 90. Setters hand their
// number to CPhysicsObject without dividing by it.
constexpr float DEG = 180.0f / PHYSICS_PI;

inline bool Real(RValue* out, double d)
{
    RValue_FromReal(out, d);
    return true;
}
inline bool Undefined(RValue* out)
{
    RValue_SetUndefined(out);
    return true;
}
// Narrows to float, so whole numbers above 16777216 may be rounded.
inline float Num(const RValue* v) { return static_cast<float>(BuiltinVar_Number(v)); }

// The instance's body, or null.
b2Body* BodyOf(CInstance* self)
{
    // The kind is tested before m_pPhysicsObject is read, so that field is only looked at on a
    // real instance.
    if (!self || self->m_objectKind != OBJECT_KIND_INSTANCE || !self->m_pPhysicsObject) return nullptr;
    return self->m_pPhysicsObject->body;
}

// Rows that need the room's world: the world, or null (then no body is read either).
CPhysicsWorld* WorldFor(CInstance* self) { return BodyOf(self) ? Physics_CurrentWorld() : nullptr; }

// The game speed as it is (a fractional one included), or the room's speed for older data files.
float FramesPerSecond()
{
    // Read afresh on each call, so the per-step variables follow a change of game speed at once.
    return static_cast<float>(g_bMajorVersion2 ? GameSpeed_GetFPS() : (g_RunRoom ? g_RunRoom->speed : 0));
}

const char* ObjectName(CInstance* self)
{
    // self may be null here, because BodyOf also gives null for a null instance.
    return self && self->m_pObject ? self->m_pObject->name.c_str() : "<undefined>";
}

// The body of a setter, or null after reporting; world setters first need a room with a world.
// *done is set when the setter ends without an error (no room).
b2Body* SetterBody(CInstance* self, bool needsWorld, bool* done)
{
    *done = false;
    if (needsWorld) {
        // Without a room the write is dropped silently: done becomes true, and SETTER_BODY returns
        // it as the setter's result.
        if (!g_RunRoom) {
            *done = true;
            return nullptr;
        }
        // The world setters dereference this pointer with no test of their own, so they rely on
        // this check running first.
        if (!g_RunRoom->m_pPhysicsWorld) {
            Runtime_Error("Can not set any physics properties as physics has not been in this room.");
            return nullptr;
        }
    }
    b2Body* body = BodyOf(self);
    if (!body)
        Runtime_Error("Can not set the physics property for object \"%s\", as physics have not been enabled for this "
                      "object.",
                      ObjectName(self));
    return body;
}

// Returns from the enclosing setter when there is no body, so it must come before any other work.
// After it, self, body and obj are all non-null. It expects parameters named self and index.
#define SETTER_BODY(needsWorld)                            \
    (void)index;                                           \
    bool done;                                             \
    b2Body* body = SetterBody(self, needsWorld, &done);    \
    if (!body) return done;                                \
    CPhysicsObject* obj = self->m_pPhysicsObject;          \
    (void)obj

// ---- body state -------------------------------------------------------------------------------

GETTER(Get_rotation) { (void)index; b2Body* b = BodyOf(self); return b ? Real(out, b->GetAngle() * DEG) : Undefined(out); }
// Goes through the CPhysicsObject rather than the b2Body, passing the number on exactly as the
// script gave it.
SETTER(Set_rotation) { SETTER_BODY(false); obj->SetAngle(Num(value)); Physics_ReportAssertions(); return true; }
GETTER(Get_angular_velocity) { (void)index; b2Body* b = BodyOf(self); return b ? Real(out, b->GetAngularVelocity() * DEG) : Undefined(out); }
SETTER(Set_angular_velocity) { SETTER_BODY(false); obj->SetAngularVelocity(Num(value)); Physics_ReportAssertions(); return true; }
GETTER(Get_angular_damping) { (void)index; b2Body* b = BodyOf(self); return b ? Real(out, b->GetAngularDamping()) : Undefined(out); }
// Damping holds no length or angle, so it needs no conversion either way.
SETTER(Set_angular_damping) { SETTER_BODY(false); body->SetAngularDamping(Num(value)); return true; }
GETTER(Get_linear_damping) { (void)index; b2Body* b = BodyOf(self); return b ? Real(out, b->GetLinearDamping()) : Undefined(out); }
SETTER(Set_linear_damping) { SETTER_BODY(false); body->SetLinearDamping(Num(value)); return true; }
GETTER(Get_bullet) { (void)index; b2Body* b = BodyOf(self); return b ? Real(out, b->IsBullet() ? 1 : 0) : Undefined(out); }
// Only numbers above 0.5 count as true: 1 sets it, while 0.5 and -1 clear it.
SETTER(Set_bullet) { SETTER_BODY(false); body->SetBullet(BuiltinVar_Number(value) > 0.5); return true; }
GETTER(Get_fixed_rotation) { (void)index; b2Body* b = BodyOf(self); return b ? Real(out, b->IsFixedRotation() ? 1 : 0) : Undefined(out); }
SETTER(Set_fixed_rotation)
{
    SETTER_BODY(false);
    Kit_SetFixedRotation(body, BuiltinVar_Number(value) > 0.5);
    Physics_ReportAssertions();
    return true;
}
GETTER(Get_active) { (void)index; b2Body* b = BodyOf(self); return b ? Real(out, b->IsEnabled() ? 1 : 0) : Undefined(out); }
SETTER(Set_active)
{
    SETTER_BODY(false);
    Kit_SetEnabled(body, BuiltinVar_Number(value) > 0.5);
    Physics_ReportAssertions();
    return true;
}
GETTER(Get_mass) { (void)index; b2Body* b = BodyOf(self); return b ? Real(out, b->GetMass()) : Undefined(out); }
GETTER(Get_inertia) { (void)index; b2Body* b = BodyOf(self); return b ? Real(out, b->GetInertia()) : Undefined(out); }
// The comparison becomes 1 or 0. A static body reads 0 both here and in phy_kinematic.
GETTER(Get_dynamic) { (void)index; b2Body* b = BodyOf(self); return b ? Real(out, b->GetType() == b2_dynamicBody) : Undefined(out); }
GETTER(Get_kinematic) { (void)index; b2Body* b = BodyOf(self); return b ? Real(out, b->GetType() == b2_kinematicBody) : Undefined(out); }
GETTER(Get_sleeping) { (void)index; b2Body* b = BodyOf(self); return b ? Real(out, !b->IsAwake()) : Undefined(out); }

// ---- in room units (need the room's world) ----------------------------------------------------

template <int Axis>
GETTER(Get_position)
{
    (void)index;
    // A non-null world also proves the body exists, which is why BodyOf(self) is used below
    // without a test.
    CPhysicsWorld* w = WorldFor(self);
    if (!w) return Undefined(out);
    const b2Vec2& p = BodyOf(self)->GetPosition();
    // pixelToMetre is metres per pixel, so reading divides: 12.8 metres at 0.1 gives 128 pixels.
    return Real(out, (Axis == 0 ? p.x : p.y) / w->pixelToMetre);
}
template <int Axis>
SETTER(Set_position)
{
    SETTER_BODY(true);
    const float s = g_RunRoom->m_pPhysicsWorld->pixelToMetre;
    const b2Vec2 p = body->GetPosition();
    // Both coordinates are set together, so the other axis is passed back as read, already in
    // metres. Only the new value is scaled: 50 pixels at 0.1 becomes 5 metres.
    if (Axis == 0) obj->SetPosition(Num(value) * s, p.y);
    else obj->SetPosition(p.x, Num(value) * s);
    Physics_ReportAssertions();
    return true;
}
template <int Axis>
GETTER(Get_previous)
{
    (void)index;
    CPhysicsWorld* w = WorldFor(self);
    if (!w) return Undefined(out);
    // The previous position comes from the CPhysicsObject, not the body, and is in metres too.
    return Real(out, (Axis == 0 ? self->m_pPhysicsObject->previousX : self->m_pPhysicsObject->previousY) / w->pixelToMetre);
}
template <int Axis>
GETTER(Get_com)
{
    (void)index;
    CPhysicsWorld* w = WorldFor(self);
    if (!w) return Undefined(out);
    const b2Vec2& c = BodyOf(self)->GetWorldCenter();
    return Real(out, (Axis == 0 ? c.x : c.y) / w->pixelToMetre);
}
template <int Axis>
GETTER(Get_linear_velocity)
{
    (void)index;
    CPhysicsWorld* w = WorldFor(self);
    if (!w) return Undefined(out);
    const b2Vec2& v = BodyOf(self)->GetLinearVelocity();
    return Real(out, (Axis == 0 ? v.x : v.y) / w->pixelToMetre);
}
// Velocity setters: factor 1 for pixels per second, the frame rate for pixels per step.
template <int Axis, bool PerStep>
SETTER(Set_velocity)
{
    SETTER_BODY(true);
    // With a scale of 0.1 at 60 frames per second, writing 2 gives 12 metres per second when
    // PerStep is set, and 0.2 when it is not.
    const float s = g_RunRoom->m_pPhysicsWorld->pixelToMetre * (PerStep ? FramesPerSecond() : 1.0f);
    const b2Vec2 v = body->GetLinearVelocity();
    if (Axis == 0) obj->SetLinearVelocity(Num(value) * s, v.y);
    else obj->SetLinearVelocity(v.x, Num(value) * s);
    Physics_ReportAssertions();
    return true;
}
template <int Axis>
GETTER(Get_speed_axis)
{
    (void)index;
    CPhysicsWorld* w = WorldFor(self);
    if (!w) return Undefined(out);
    const b2Vec2& v = BodyOf(self)->GetLinearVelocity();
    // The reverse of the per-step setter: 12 metres per second / 0.1 / 60 reads as 2 pixels per
    // step.
    return Real(out, (Axis == 0 ? v.x : v.y) / w->pixelToMetre / FramesPerSecond());
}
GETTER(Get_speed)
{
    (void)index;
    CPhysicsWorld* w = WorldFor(self);
    if (!w) return Undefined(out);
    const b2Vec2& v = BodyOf(self)->GetLinearVelocity();
    const float f = w->pixelToMetre * FramesPerSecond();
    // Length of the velocity in pixels per step. With f = 6, a velocity of (18, 24) scales to (3,
    // 4) and reads as 5.
    return Real(out, std::sqrt((v.x / f) * (v.x / f) + (v.y / f) * (v.y / f)));
}

// ---- the collision being handled --------------------------------------------------------------

GETTER(Get_collision_points)
{
    (void)index;
    // Asks for the world directly instead of through WorldFor, so the instance needs no body of
    // its own.
    CPhysicsWorld* w = Physics_CurrentWorld();
    if (!w) return Undefined(out);
    return Real(out, w->GetContactCount(self));
}

// Point (or normal) i of the collision being handled; the no-index read is element 0.
template <bool Normal, int Axis>
GETTER(Get_contact)
{
    // Used only for the error text; the row is chosen by Normal and the column by Axis.
    static const char* const names[2][2] = {{"phy_collision_x", "phy_collision_y"}, {"phy_col_normal_x", "phy_col_normal_y"}};
    // Must come before the range test, so that the no-index marker is never judged or looked up as
    // an index.
    if (index == BUILTIN_VAR_NO_INDEX) index = 0;
    // Without a world the read is undefined whatever the index; only a world's read checks it.
    CPhysicsWorld* w = Physics_CurrentWorld();
    if (!w) return Undefined(out);
    // Only negative indexes are errors; one that is too high is left to the world's lookup to turn
    // down.
    if (index < 0) {
        Runtime_Error("Invalid index passed to %s %d", names[Normal][Axis], index);
        return false;
    }
    float x = 0.0f, y = 0.0f;
    const bool found = Normal ? w->GetContactNormal(self, index, x, y) : w->GetContactPoint(self, index, x, y);
    // When nothing is found, out keeps what the caller put in it and the read still returns true.
    if (found) RValue_FromReal(out, Axis == 0 ? x : y);
    return true;
}

// A null setter marks a variable that can only be read.
struct Entry {
    const char* name;
    BuiltinVarGetter getter;
    BuiltinVarSetter setter;
};
// Template argument 0 selects x and 1 selects y. The phy_linear_velocity_* and phy_speed_* rows
// write the same body velocity through Set_velocity and differ only in PerStep.
const Entry g_entries[] = {
    {"phy_rotation", Get_rotation, Set_rotation},
    {"phy_position_x", Get_position<0>, Set_position<0>},
    {"phy_position_y", Get_position<1>, Set_position<1>},
    {"phy_angular_velocity", Get_angular_velocity, Set_angular_velocity},
    {"phy_linear_velocity_x", Get_linear_velocity<0>, Set_velocity<0, false>},
    {"phy_linear_velocity_y", Get_linear_velocity<1>, Set_velocity<1, false>},
    {"phy_speed_x", Get_speed_axis<0>, Set_velocity<0, true>},
    {"phy_speed_y", Get_speed_axis<1>, Set_velocity<1, true>},
    {"phy_angular_damping", Get_angular_damping, Set_angular_damping},
    {"phy_linear_damping", Get_linear_damping, Set_linear_damping},
    {"phy_bullet", Get_bullet, Set_bullet},
    {"phy_fixed_rotation", Get_fixed_rotation, Set_fixed_rotation},
    {"phy_active", Get_active, Set_active},
    {"phy_mass", Get_mass, nullptr},
    {"phy_inertia", Get_inertia, nullptr},
    {"phy_com_x", Get_com<0>, nullptr},
    {"phy_com_y", Get_com<1>, nullptr},
    {"phy_speed", Get_speed, nullptr},
    {"phy_dynamic", Get_dynamic, nullptr},
    {"phy_kinematic", Get_kinematic, nullptr},
    {"phy_sleeping", Get_sleeping, nullptr},
    {"phy_position_xprevious", Get_previous<0>, nullptr},
    {"phy_position_yprevious", Get_previous<1>, nullptr},
    {"phy_collision_points", Get_collision_points, nullptr},
    {"phy_collision_x", Get_contact<false, 0>, nullptr},
    {"phy_collision_y", Get_contact<false, 1>, nullptr},
    {"phy_col_normal_x", Get_contact<true, 0>, nullptr},
    {"phy_col_normal_y", Get_contact<true, 1>, nullptr},
};
}  // namespace

// On success *setter may be null, so callers must test it before writing. On failure neither
// output is touched.
bool PhysicsVar_Lookup(const char* name, BuiltinVarGetter* getter, BuiltinVarSetter* setter)
{
    for (const Entry& e : g_entries) {
        // Names must match exactly, including case.
        if (std::strcmp(e.name, name) != 0) continue;
        *getter = e.getter;
        *setter = e.setter;
        return true;
    }
    return false;
}
