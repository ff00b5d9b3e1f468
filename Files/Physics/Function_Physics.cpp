// The physics built-ins: the room's world, fixtures and their binding, forces and body
// properties, joints, debug drawing; their checks and messages, and their registration.
#include <algorithm>
#include <cmath>
#include <exception>
#include <vector>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_With.h"
#include "Files/Code/RValue.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Physics/PhysicsFixture_Class.h"
#include "Files/Physics/PhysicsJoint.h"
#include "Files/Physics/PhysicsObject.h"
#include "Files/Physics/PhysicsWorld_Class.h"
#include "Files/Physics/Physics_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Command.h"
#include "Files/Variable/ZKObjectBase.h"

namespace {
// Turns script calls into work on the current room's physics world, on fixtures found by id, on
// the caller's physics object and on joints. A script first creates the world, then builds a
// fixture step by step through its id and binds it to instances; force, property and joint calls
// need instances that already have a body. Small check helpers raise the message and hand back
// null, so a built-in leaves early with whatever result it set at the start. Nothing is stored
// here: the state shared between calls lives in g_RunRoom, its world, and the fixture and joint
// lookups. Function_Physics_Register must run before scripts can reach any of it.
#define ARGS RValue &result, CInstance *self, CInstance *other, int argc, RValue *args
// This and the next three macros pick up argc and args by name, so they work only where both are
// in scope: in a function declared with ARGS, or in a helper such as JointParts that takes
// parameters of the same names.
#define F(n) Arg_GetFloat(argc, args, n)
#define I(n) Arg_GetInt32(argc, args, n)
#define B(n) Arg_GetBool(argc, args, n)
#define U(n) Arg_GetUInt32(argc, args, n)

const char* const MSG_NO_ROOM = "No room is available to create a physics world for";
const char* const MSG_NO_WORLD = "The current room does not have a physics world representation";
const char* const MSG_NO_WORLD_PAUSE = "physics_pause_enable() The current room does not have a physics world representation";
const char* const MSG_NO_WORLD_BIND = "Cannot bind a fixture if no physics world exists for the current room";
const char* const MSG_NO_BODY = "The instance does not have an associated physics representation";
const char* const MSG_NO_FIXTURE = "The physics fixture does not exist";
const char* const MSG_NO_JOINT = "A joint does not exist";
constexpr int32_t TARGET_GLOBAL = -5;
// An instance with even one of these bits set is passed over when a target is expanded.
constexpr uint32_t NOT_LIVE = INSTANCE_DESTROYED | INSTANCE_DEACTIVATED | INSTANCE_ROLLBACK_DESTROYED;

// Reports the kit's assertions once the built-in is done with its work.
struct AfterBuiltin {
    // A destructor is noexcept by default, and an exception leaving it would end the program.
    // noexcept(false) lets an error raised by the report travel on to the script runner.
    ~AfterBuiltin() noexcept(false)
    {
        // When the built-in is already being left by an exception, a second one thrown here would
        // call std::terminate, so the report is skipped in that case.
        if (!std::uncaught_exceptions()) Physics_ReportAssertions();
    }
};

// self and other can be script objects of another kind than an instance. Those become null here,
// as null itself does, so callers have one test to make before using instance fields.
CInstance* AsInstance(CInstance* i) { return i && i->m_objectKind == OBJECT_KIND_INSTANCE ? i : nullptr; }

inline void Real(RValue& result, double d) { RValue_AssignReal(&result, d); }

// Check R.
bool CheckRoom()
{
    // Comes before the world check where both are used, so that a missing room gets its own
    // message instead of the one about the world.
    if (g_RunRoom) return true;
    Runtime_Error("%s", MSG_NO_ROOM);
    return false;
}

// Checks W, WP and WB: the world, or null after the message.
CPhysicsWorld* CheckWorld(const char* message = MSG_NO_WORLD)
{
    // The message can be replaced because pausing and fixture removal word the same failure
    // differently. Callers must stop on null: the message alone does not end the built-in.
    if (CPhysicsWorld* w = Physics_CurrentWorld()) return w;
    Runtime_Error("%s", message);
    return nullptr;
}

// Check I: the calling instance's physics object, or null after the message.
CPhysicsObject* CheckBody(CInstance* self)
{
    CInstance* s = AsInstance(self);
    // A physics object whose body is null counts as having none, so callers may use both the
    // object and its body without testing again. Success also proves that self is a real instance,
    // which physics_test_overlap relies on.
    if (s && s->m_pPhysicsObject && s->m_pPhysicsObject->body) return s->m_pPhysicsObject;
    Runtime_Error("%s", MSG_NO_BODY);
    return nullptr;
}

// Check F.
CPhysicsFixture* CheckFixture(int32_t id)
{
    // The id comes straight from the script and may name a fixture already deleted, so it is
    // looked up afresh on each call and no pointer is kept between calls.
    if (CPhysicsFixture* f = PhysicsFixture_Find(id)) return f;
    Runtime_Error("%s", MSG_NO_FIXTURE);
    return nullptr;
}

// Script angles are in degrees, the kit's in radians: 90 becomes half of PHYSICS_PI, and -180
// becomes -PHYSICS_PI.
float Radians(float degrees) { return degrees * PHYSICS_PI / 180.0f; }

// The live instances a target names (-1 self, -2 other, -3 all, an object and its descendants,
// an instance id); false after the message for the global struct (-5), which is no instance.
bool TargetInstances(CInstance* self, CInstance* other, int32_t target, std::vector<CInstance*>& out)
{
    // Emptied first, so the list never holds leftovers, even when the function returns false.
    out.clear();
    if (target == TARGET_GLOBAL) {
        Runtime_Error("Unable to find instance: %d", target);
        return false;
    }
    // Null is tested before the flags, so the results of AsInstance and Instance_Find can be
    // passed in directly.
    auto live = [](CInstance* i) { return i && !(i->m_flags & NOT_LIVE); };
    // Handled before the room test, because self and other need no lookup in the room. If the one
    // asked for is not a live instance the list stays empty, which still counts as success.
    if (target == TARGET_SELF || target == TARGET_OTHER) {
        CInstance* i = AsInstance(target == TARGET_SELF ? self : other);
        if (live(i)) out.push_back(i);
        return true;
    }
    // Objects, ids and "all" are looked up among the room's instances. Without a room they name
    // nobody, and the answer is an empty list with no message.
    if (!g_RunRoom) return true;
    // Numbers from 0 up to INSTANCE_ID_BASE are object indices, and from there on instance ids. A
    // negative number without a meaning of its own, such as -4, matches neither branch and gives
    // an empty list.
    if (target == TARGET_ALL || (target >= 0 && target < INSTANCE_ID_BASE)) {
        // An object's instances in the order of its lists (the room's list for all), then those
        // whose object change or activation is pending.
        for (CInstance* i : Instance_IterateTarget(self, other, target))
            if (live(i)) out.push_back(i);
        return true;
    }
    if (target >= INSTANCE_ID_BASE) {
        // An id names at most one instance, so the list gets one entry, or none when the instance
        // is gone or not live.
        CInstance* i = Instance_Find(target);
        if (live(i)) out.push_back(i);
    }
    return true;
}

}  // namespace

// One instance from a joint argument: -1 self, -2 other, an object index (the first instance of
// the list of its own and its descendants' instances, whatever its flags), an instance id; null
// when none. That list holds the instances in the order they joined the family's lists, then
// those of its pending object changes and activations: an instance already moved to the
// inactive list is no longer one of them.
CInstance* Physics_ResolveInstance(int32_t target, CInstance* self, CInstance* other)
{
    if (target == TARGET_SELF) return AsInstance(self);
    if (target == TARGET_OTHER) return AsInstance(other);
    // Everything below the id base apart from -1 and -2 is treated as an object index, so -3 has
    // no "all" meaning here as it has in TargetInstances: it must pass Object_Find like any other
    // number.
    if (target < INSTANCE_ID_BASE) {
        if (!Object_Find(target) || !g_RunRoom) return nullptr;
        const std::vector<CInstance*> family = Instance_IterateTarget(self, other, target);
        // No liveness filter is applied. The caller gets the first of the family even if it is
        // flagged as destroyed or deactivated, and has to check for a body itself, as JointParts
        // does.
        return family.empty() ? nullptr : family.front();
    }
    return Instance_Find(target);
}

// Binds a fixture to every live instance of a target; the last bound-fixture id, or -1.
int32_t Physics_BindFixtureToTarget(CInstance* self, int32_t fixtureId, int32_t target, float xOffset, float yOffset)
{
    // The fixture is checked before the world, so when both are missing the script hears about the
    // fixture.
    CPhysicsFixture* f = PhysicsFixture_Find(fixtureId);
    if (!f) {
        Runtime_Error("%s", MSG_NO_FIXTURE);
        return -1;
    }
    CPhysicsWorld* w = Physics_CurrentWorld();
    if (!w) {
        Runtime_Error("%s", MSG_NO_WORLD_BIND);
        return -1;
    }
    std::vector<CInstance*> targets;
    // No other instance is passed in, so self fills both places and target -2 names the same
    // instance as -1.
    if (!TargetInstances(self, self, target, targets)) return -1;
    // What the bindings report is raised once every instance has been bound: one binding's
    // report does not keep the rest of the target from theirs.
    int32_t answer = -1;
    // Each binding overwrites the answer: with three live targets the third one's id is returned,
    // and with none the answer stays -1.
    for (CInstance* i : targets) answer = w->BindFixture(f, i, xOffset, yOffset, false);
    Physics_ReportAssertions();
    return answer;
}

namespace {

// ---- world ----------------------------------------------------------------------------------

void physics_world_create(ARGS)
{
    (void)result, (void)self, (void)other;
    // Only the room is checked, since this is the call that gives it a world.
    if (!CheckRoom()) return;
    const float scale = F(0);
    const int32_t rate = Physics_FrameRate(g_RunRoom);
    // A second call on the same room keeps the world with everything in it and changes just the
    // scale and the speed. Lengths converted earlier are not converted again, and a speed set
    // through physics_world_update_speed is replaced by the room's frame rate.
    if (CPhysicsWorld* w = g_RunRoom->m_pPhysicsWorld) {
        w->pixelToMetre = scale;
        w->updateSpeed = rate;
        return;
    }
    // The room holds the new world through a plain pointer; finding that pointer set is what sends
    // the next call into the branch above.
    g_RunRoom->m_pPhysicsWorld = new CPhysicsWorld(scale, rate);
}

void physics_world_gravity(ARGS)
{
    (void)result, (void)self, (void)other;
    // Declared before any other work so that it is destroyed last, on the early returns as well as
    // at the normal end.
    AfterBuiltin after;
    if (!CheckRoom()) return;
    // The two components go in as the script gave them, without the pixel scale that shape sizes
    // get.
    if (CPhysicsWorld* w = CheckWorld()) w->SetGravity(F(0), F(1));
}

void physics_world_update_speed(ARGS)
{
    (void)result, (void)self, (void)other;
    if (!CheckRoom()) return;
    // This lasts until the next physics_world_create, which puts the frame rate back.
    if (CPhysicsWorld* w = CheckWorld()) w->updateSpeed = I(0);
}

void physics_world_update_iterations(ARGS)
{
    (void)result, (void)self, (void)other;
    if (!CheckRoom()) return;
    if (CPhysicsWorld* w = CheckWorld()) w->updateIterations = I(0);
}

void physics_world_draw_debug(ARGS)
{
    (void)result, (void)self, (void)other;
    // There is no room check in front, so the script can only be told about the world here.
    if (CPhysicsWorld* w = CheckWorld()) w->DrawDebug(U(0));
}

void physics_pause_enable(ARGS)
{
    (void)result, (void)self, (void)other;
    if (CPhysicsWorld* w = CheckWorld(MSG_NO_WORLD_PAUSE)) w->paused = B(0);
}

// ---- fixtures -------------------------------------------------------------------------------

void physics_fixture_create(ARGS)
{
    (void)self, (void)other, (void)argc, (void)args;
    // The id is the script's handle: the setters below, the bind calls and the delete call take it
    // as their first argument.
    Real(result, PhysicsFixture_Create()->id);
}

// Expands to several statements and leaves f declared in the function, so it has to stand at the
// top level of a body and never as the single statement of an unbraced if. The final return has no
// semicolon because the place of use supplies it. Values for the setter start at argument 1.
#define FIXTURE_OR_RETURN()                                \
    (void)result, (void)self, (void)other;                 \
    CPhysicsFixture* f = CheckFixture(I(0));               \
    if (!f) return

// Takes no value beyond the fixture id: it can switch the flag on but not off.
void physics_fixture_set_kinematic(ARGS) { FIXTURE_OR_RETURN(); f->kinematic = true; }
void physics_fixture_set_awake(ARGS) { FIXTURE_OR_RETURN(); f->awake = B(1); }
// Density, restitution, friction and the sensor flag are written to the kit's fixture definition,
// while kinematic, awake and the two dampings are kept on the fixture object itself.
void physics_fixture_set_density(ARGS) { FIXTURE_OR_RETURN(); f->definition->density = F(1); }
void physics_fixture_set_restitution(ARGS) { FIXTURE_OR_RETURN(); f->definition->restitution = F(1); }
// fmax stores NaN as 0 too: a NaN friction in contact turns the world's positions into NaN.
void physics_fixture_set_friction(ARGS) { FIXTURE_OR_RETURN(); f->definition->friction = std::fmax(0.0f, F(1)); }
void physics_fixture_set_collision_group(ARGS)
{
    FIXTURE_OR_RETURN();
    // The whole filter is read, changed and written back, so its other fields keep their values.
    KitFilter filter = Kit_GetFilter(*f->definition);
    // Only the low 16 bits count, read as a signed number: 65537 gives 1, 65535 gives -1 and 40000
    // gives -25536. The casts go through unsigned types so that the mask works on plain bits for
    // negative input too.
    filter.groupIndex = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(I(1)) & 0xFFFFu));
    Kit_SetFilter(*f->definition, filter);
}
void physics_fixture_set_sensor(ARGS) { FIXTURE_OR_RETURN(); f->definition->isSensor = B(1); }
void physics_fixture_set_linear_damping(ARGS) { FIXTURE_OR_RETURN(); f->linearDamping = F(1); }
void physics_fixture_set_angular_damping(ARGS) { FIXTURE_OR_RETURN(); f->angularDamping = F(1); }
// The call carries no corner points; these follow one at a time through physics_fixture_add_point.
void physics_fixture_set_polygon_shape(ARGS) { FIXTURE_OR_RETURN(); f->SetPolygonShape(); }
void physics_fixture_set_chain_shape(ARGS) { FIXTURE_OR_RETURN(); f->SetChainShape(B(1)); }

void physics_fixture_set_circle_shape(ARGS)
{
    FIXTURE_OR_RETURN();
    // A world is needed only for its scale. With pixelToMetre at 0.1 a radius of 32 pixels is
    // stored as 3.2 metres, and it stays 3.2 if the scale is changed afterwards.
    if (CPhysicsWorld* w = CheckWorld()) f->SetCircleShape(F(1) * w->pixelToMetre);
}

void physics_fixture_set_box_shape(ARGS)
{
    FIXTURE_OR_RETURN();
    // Both sizes are scaled but not halved or doubled here, so SetBoxShape receives them with the
    // meaning the script gave them.
    if (CPhysicsWorld* w = CheckWorld()) f->SetBoxShape(F(1) * w->pixelToMetre, F(2) * w->pixelToMetre);
}

void physics_fixture_set_edge_shape(ARGS)
{
    FIXTURE_OR_RETURN();
    CPhysicsWorld* w = CheckWorld();
    if (!w) return;
    // One scale serves all four coordinates, so both ends of the edge are in the same units.
    const float s = w->pixelToMetre;
    f->SetEdgeShape(F(1) * s, F(2) * s, F(3) * s, F(4) * s);
}

void physics_fixture_add_point(ARGS)
{
    FIXTURE_OR_RETURN();
    CPhysicsWorld* w = CheckWorld();
    if (!w) return;
    // AddPoint does the checking of the shape and point count. Its false is the only sign of a
    // refused point, and it is turned into a message here.
    if (!f->AddPoint(F(1) * w->pixelToMetre, F(2) * w->pixelToMetre))
        Runtime_Error("The fixture must be a polygon shape, convex, ordered clockwise and have no more than 8 points");
}

void physics_fixture_bind(ARGS)
{
    (void)other;
    // Set before anything can fail: if reading an argument or binding leaves by an exception, the
    // script's result is already -1.
    RValue_AssignReal(&result, -1.0);
    Real(result, Physics_BindFixtureToTarget(AsInstance(self), I(0), I(1), 0.0f, 0.0f));
}

void physics_fixture_bind_ext(ARGS)
{
    (void)other;
    RValue_AssignReal(&result, -1.0);
    // Same path as physics_fixture_bind, which passes 0 for both offsets. The offsets are handed
    // over unscaled.
    Real(result, Physics_BindFixtureToTarget(AsInstance(self), I(0), I(1), F(2), F(3)));
}

void physics_fixture_delete(ARGS)
{
    (void)result, (void)self, (void)other;
    // No CheckFixture here, so this built-in itself raises no message for an unknown id.
    PhysicsFixture_Delete(I(0));
}

void physics_remove_fixture(ARGS)
{
    AfterBuiltin after;
    Real(result, -1.0);
    // Only the presence of the world matters; the removal goes through each instance's own physics
    // object.
    if (!CheckWorld(MSG_NO_WORLD_BIND)) return;
    // The order is the reverse of the bind calls: the target is argument 0 and the fixture id
    // argument 1.
    const int32_t id = I(1);
    const int32_t target = I(0);
    std::vector<CInstance*> targets;
    if (!TargetInstances(self, other, target, targets)) return;
    for (CInstance* i : targets) {
        CPhysicsObject* o = i->m_pPhysicsObject;
        // An instance without physics is skipped and does not touch the result. If none of the
        // targets has a physics object, the script gets -1.
        if (!o) continue;
        // The last instance with a physics object decides the result: when the first removes the
        // fixture and the second has none with that id, the script sees 0.
        Real(result, o->RemoveFixture(id) ? 1.0 : 0.0);
    }
}

// ---- bodies ---------------------------------------------------------------------------------

// Checks I and W: the calling instance's object and the world, or nulls after a message.
#define BODY_AND_WORLD_OR_RETURN()                         \
    (void)result, (void)other;                             \
    AfterBuiltin after;                                    \
    CPhysicsObject* o = CheckBody(self);                   \
    if (!o) return;                                        \
    CPhysicsWorld* w = CheckWorld();                       \
    if (!w) return;                                        \
    const float s = w->pixelToMetre;                       \
    (void)s

// The first two arguments are scaled to metres and the last two pass through. With a scale of 0.1,
// the point (200, 50) becomes (20, 5). The three calls below follow the same pattern.
void physics_apply_force(ARGS) { BODY_AND_WORLD_OR_RETURN(); o->ApplyForce(F(0) * s, F(1) * s, F(2), F(3)); }
void physics_apply_impulse(ARGS) { BODY_AND_WORLD_OR_RETURN(); o->ApplyImpulse(F(0) * s, F(1) * s, F(2), F(3)); }
void physics_apply_local_force(ARGS) { BODY_AND_WORLD_OR_RETURN(); o->ApplyLocalForce(F(0) * s, F(1) * s, F(2), F(3)); }
void physics_apply_local_impulse(ARGS) { BODY_AND_WORLD_OR_RETURN(); o->ApplyLocalImpulse(F(0) * s, F(1) * s, F(2), F(3)); }
// No length is involved, so s goes unused; the cast to void in the macro is there to keep such
// uses free of warnings.
void physics_apply_angular_impulse(ARGS) { BODY_AND_WORLD_OR_RETURN(); o->ApplyAngularImpulse(F(0)); }
// Only the second and third arguments are lengths and get scaled; the first and last are passed as
// given.
void physics_mass_properties(ARGS) { BODY_AND_WORLD_OR_RETURN(); o->SetMassProperties(F(0), F(1) * s, F(2) * s, F(3)); }

void physics_apply_torque(ARGS)
{
    (void)result, (void)other;
    AfterBuiltin after;
    // Nothing is converted with the pixel scale, so the macro's world check is left out and a body
    // is enough.
    if (CPhysicsObject* o = CheckBody(self)) o->ApplyTorque(F(0));
}

void physics_draw_debug(ARGS)
{
    (void)result, (void)other, (void)argc, (void)args;
    CPhysicsWorld* w = CheckWorld();
    if (!w) return;
    CInstance* s = AsInstance(self);
    // The inverse scale takes the kit's metres back to pixels for drawing: 0.1 gives 10. An
    // instance without a physics object draws nothing and raises no message.
    if (s && s->m_pPhysicsObject) s->m_pPhysicsObject->DrawDebug(1.0f / w->pixelToMetre);
}

void physics_test_overlap(ARGS)
{
    // Stands for "no overlap", and is also what the script gets after any failed check.
    Real(result, 0.0);
    CPhysicsObject* o = CheckBody(self);
    if (!o) return;
    int32_t target = I(3);
    // The caller's -1 is replaced by its own id, so it is found by the id branch of
    // TargetInstances. Reading self->id is valid because CheckBody has already passed.
    if (target == TARGET_SELF) target = self->id;
    CPhysicsWorld* w = CheckWorld();
    if (!w) return;
    // The tested position and angle are converted once, ahead of the loop, and are the same for
    // every target.
    const float x = F(0) * w->pixelToMetre, y = F(1) * w->pixelToMetre, angle = Radians(F(2));
    std::vector<CInstance*> targets;
    if (!TargetInstances(self, other, target, targets)) return;
    for (CInstance* i : targets) {
        // The first hit settles the answer, so the remaining targets are not tested.
        if (w->TestOverlap(self, i, x, y, angle)) {
            Real(result, 1.0);
            return;
        }
    }
}

// Writes a whole built-in around one statement, which can use o and the argument macros. init is
// the result left when there is no body: -1 for the getters, 0 for the setters. No world is
// fetched, since these values need no pixel scale.
#define FIXTURE_PROPERTY(name, init, body)                 \
    void name(ARGS)                                        \
    {                                                      \
        (void)other;                                       \
        AfterBuiltin after;                                \
        Real(result, init);                                \
        CPhysicsObject* o = CheckBody(self);               \
        if (!o) return;                                    \
        body;                                              \
    }
FIXTURE_PROPERTY(physics_get_density, -1.0, Real(result, o->GetDensity(I(0))))
FIXTURE_PROPERTY(physics_get_friction, -1.0, Real(result, o->GetFriction(I(0))))
FIXTURE_PROPERTY(physics_get_restitution, -1.0, Real(result, o->GetRestitution(I(0))))
FIXTURE_PROPERTY(physics_set_density, 0.0, o->SetDensity(I(0), F(1)))
// As physics_fixture_set_friction: NaN stored as 0, else the bodies in contact go to NaN.
FIXTURE_PROPERTY(physics_set_friction, 0.0, o->SetFriction(I(0), std::fmax(0.0f, F(1))))
FIXTURE_PROPERTY(physics_set_restitution, 0.0, o->SetRestitution(I(0), F(1)))

// ---- joints ---------------------------------------------------------------------------------

// The two instances' objects and the world of a joint built-in, or false after its message.
bool JointParts(const char* builtin, CInstance* self, CInstance* other, int argc, RValue* args, CPhysicsObject** a,
                CPhysicsObject** b)
{
    // The instances are resolved in argument order, so when both are missing only the first is
    // reported.
    CInstance* i1 = Physics_ResolveInstance(I(0), self, other);
    if (!i1) {
        Runtime_Error("Unable to find instance: %d", I(0));
        return false;
    }
    CInstance* i2 = Physics_ResolveInstance(I(1), self, other);
    if (!i2) {
        Runtime_Error("Unable to find instance: %d", I(1));
        return false;
    }
    CPhysicsObject* o1 = i1->m_pPhysicsObject;
    CPhysicsObject* o2 = i2->m_pPhysicsObject;
    // Both instances need a body, because a joint connects two bodies. The outputs a and b are
    // written only past this test and must not be read after false.
    if (!o1 || !o1->body || !o2 || !o2->body) {
        // Without a world no instance can be expected to have a body, so that cause is named
        // first; otherwise the message carries the name of the built-in that was called.
        if (!Physics_CurrentWorld()) Runtime_Error("%s", MSG_NO_WORLD);
        else Runtime_Error("%s: An instance does not have an associated physics representation", builtin);
        return false;
    }
    *a = o1;
    *b = o2;
    return true;
}

// Leaves a, b and w ready for the create call. Each early return keeps the result at -1, and the
// last one, for instances of different worlds, does so without a message.
#define JOINT_OR_RETURN(builtin)                                           \
    (void)other;                                                           \
    AfterBuiltin after;                                                    \
    Real(result, -1.0);                                                    \
    CPhysicsObject *a, *b;                                                 \
    if (!JointParts(builtin, self, other, argc, args, &a, &b)) return;     \
    CPhysicsWorld* w = CheckWorld();                                       \
    if (!w) return;                                                        \
    /* A joint across two worlds would outlive the body of the first to go. */ \
    if (a->world != w || b->world != w) return

void physics_joint_distance_create(ARGS)
{
    JOINT_OR_RETURN("physics_joint_distance_create");
    // The coordinates are handed over as the script gave them, with no scaling on this side; the
    // other joint calls do the same.
    Real(result, w->CreateDistanceJoint(a, b, F(2), F(3), F(4), F(5), B(6)));
}

void physics_joint_rope_create(ARGS)
{
    JOINT_OR_RETURN("physics_joint_rope_create");
    Real(result, w->CreateRopeJoint(a, b, F(2), F(3), F(4), F(5), F(6), B(7)));
}

void physics_joint_revolute_create(ARGS)
{
    JOINT_OR_RETURN("physics_joint_revolute_create");
    // Arguments 4 and 5 are angles and the only ones converted: -45 and 45 become minus and plus a
    // quarter of PHYSICS_PI.
    Real(result, w->CreateRevoluteJoint(a, b, F(2), F(3), Radians(F(4)), Radians(F(5)), B(6), F(7), F(8), B(9), B(10)));
}

void physics_joint_prismatic_create(ARGS)
{
    JOINT_OR_RETURN("physics_joint_prismatic_create");
    Real(result, w->CreatePrismaticJoint(a, b, F(2), F(3), F(4), F(5), F(6), F(7), B(8), F(9), F(10), B(11), B(12)));
}

void physics_joint_pulley_create(ARGS)
{
    JOINT_OR_RETURN("physics_joint_pulley_create");
    Real(result, w->CreatePulleyJoint(a, b, F(2), F(3), F(4), F(5), F(6), F(7), F(8), F(9), F(10), B(11)));
}

void physics_joint_wheel_create(ARGS)
{
    JOINT_OR_RETURN("physics_joint_wheel_create");
    Real(result, w->CreateWheelJoint(a, b, F(2), F(3), F(4), F(5), B(6), F(7), F(8), F(9), F(10), B(11)));
}

void physics_joint_weld_create(ARGS)
{
    JOINT_OR_RETURN("physics_joint_weld_create");
    Real(result, w->CreateWeldJoint(a, b, F(2), F(3), F(4), F(5), F(6), B(7)));
}

void physics_joint_friction_create(ARGS)
{
    JOINT_OR_RETURN("physics_joint_friction_create");
    Real(result, w->CreateFrictionJoint(a, b, F(2), F(3), F(4), F(5), B(6)));
}

void physics_joint_gear_create(ARGS)
{
    (void)other;
    // Written out instead of using JOINT_OR_RETURN, because the two joints are looked up between
    // the instances and the world; a missing joint is therefore reported ahead of a missing world.
    AfterBuiltin after;
    Real(result, -1.0);
    CPhysicsObject *a, *b;
    if (!JointParts("physics_joint_gear_create", self, other, argc, args, &a, &b)) return;
    PhysicsJoint* j1 = PhysicsJoint_Find(I(2));
    PhysicsJoint* j2 = PhysicsJoint_Find(I(3));
    // One message covers both joints and does not tell which id was wrong.
    if (!j1 || !j2) {
        Runtime_Error("%s", MSG_NO_JOINT);
        return;
    }
    CPhysicsWorld* w = CheckWorld();
    // The same rule as in the macro: both objects must belong to the current world, or the result
    // stays -1.
    if (!w || a->world != w || b->world != w) return;
    Real(result, w->CreateGearJoint(a, b, j1, j2, F(4)));
}

void physics_joint_enable_motor(ARGS)
{
    (void)result, (void)self, (void)other;
    // Joints are found by id alone, so no world or calling instance is needed here or in the two
    // value calls below.
    PhysicsJoint* j = PhysicsJoint_Find(I(0));
    if (!j) {
        Runtime_Error("%s", MSG_NO_JOINT);
        return;
    }
    PhysicsJoint_EnableMotor(j, B(1));
}

void physics_joint_get_value(ARGS)
{
    (void)self, (void)other;
    // 0 is also a possible value of a joint, so the result alone does not tell a missing joint
    // from a real 0; the message does.
    Real(result, 0.0);
    PhysicsJoint* j = PhysicsJoint_Find(I(0));
    if (!j) {
        Runtime_Error("%s", MSG_NO_JOINT);
        return;
    }
    Real(result, static_cast<double>(PhysicsJoint_GetValue(j, I(1))));
}

void physics_joint_set_value(ARGS)
{
    (void)result, (void)self, (void)other;
    AfterBuiltin after;
    PhysicsJoint* j = PhysicsJoint_Find(I(0));
    if (!j) {
        Runtime_Error("%s", MSG_NO_JOINT);
        return;
    }
    // The value is converted before the selector in argument 1, so a bad value is met first.
    const float value = F(2);
    PhysicsJoint_SetValue(j, I(1), value);
}

void physics_joint_delete(ARGS)
{
    (void)result, (void)self, (void)other;
    AfterBuiltin after;
    // Deletion goes through the current world, and the id is passed on without a lookup here.
    if (CPhysicsWorld* w = CheckWorld()) w->DeleteJoint(I(0));
}
}  // namespace

// Makes the built-ins callable from scripts by name. The number is the argument count, one more
// than the highest index the function reads: physics_joint_prismatic_create reads up to B(12) and
// is listed with 13. Change both together when a built-in gains an argument.
void Function_Physics_Register()
{
    Function_Add("physics_world_create", physics_world_create, 1);
    Function_Add("physics_world_gravity", physics_world_gravity, 2);
    Function_Add("physics_world_update_speed", physics_world_update_speed, 1);
    Function_Add("physics_world_update_iterations", physics_world_update_iterations, 1);
    Function_Add("physics_world_draw_debug", physics_world_draw_debug, 1);
    Function_Add("physics_pause_enable", physics_pause_enable, 1);
    Function_Add("physics_fixture_create", physics_fixture_create, 0);
    Function_Add("physics_fixture_set_kinematic", physics_fixture_set_kinematic, 1);
    Function_Add("physics_fixture_set_awake", physics_fixture_set_awake, 2);
    Function_Add("physics_fixture_set_density", physics_fixture_set_density, 2);
    Function_Add("physics_fixture_set_restitution", physics_fixture_set_restitution, 2);
    Function_Add("physics_fixture_set_friction", physics_fixture_set_friction, 2);
    Function_Add("physics_fixture_set_collision_group", physics_fixture_set_collision_group, 2);
    Function_Add("physics_fixture_set_sensor", physics_fixture_set_sensor, 2);
    Function_Add("physics_fixture_set_linear_damping", physics_fixture_set_linear_damping, 2);
    Function_Add("physics_fixture_set_angular_damping", physics_fixture_set_angular_damping, 2);
    Function_Add("physics_fixture_set_circle_shape", physics_fixture_set_circle_shape, 2);
    Function_Add("physics_fixture_set_box_shape", physics_fixture_set_box_shape, 3);
    Function_Add("physics_fixture_set_edge_shape", physics_fixture_set_edge_shape, 5);
    Function_Add("physics_fixture_set_polygon_shape", physics_fixture_set_polygon_shape, 1);
    Function_Add("physics_fixture_set_chain_shape", physics_fixture_set_chain_shape, 2);
    Function_Add("physics_fixture_add_point", physics_fixture_add_point, 3);
    Function_Add("physics_fixture_bind", physics_fixture_bind, 2);
    Function_Add("physics_fixture_bind_ext", physics_fixture_bind_ext, 4);
    Function_Add("physics_fixture_delete", physics_fixture_delete, 1);
    Function_Add("physics_apply_force", physics_apply_force, 4);
    Function_Add("physics_apply_impulse", physics_apply_impulse, 4);
    Function_Add("physics_apply_angular_impulse", physics_apply_angular_impulse, 1);
    Function_Add("physics_apply_local_force", physics_apply_local_force, 4);
    Function_Add("physics_apply_local_impulse", physics_apply_local_impulse, 4);
    Function_Add("physics_apply_torque", physics_apply_torque, 1);
    Function_Add("physics_mass_properties", physics_mass_properties, 4);
    Function_Add("physics_draw_debug", physics_draw_debug, 0);
    Function_Add("physics_test_overlap", physics_test_overlap, 4);
    Function_Add("physics_remove_fixture", physics_remove_fixture, 2);
    Function_Add("physics_get_friction", physics_get_friction, 1);
    Function_Add("physics_get_density", physics_get_density, 1);
    Function_Add("physics_get_restitution", physics_get_restitution, 1);
    Function_Add("physics_set_friction", physics_set_friction, 2);
    Function_Add("physics_set_density", physics_set_density, 2);
    Function_Add("physics_set_restitution", physics_set_restitution, 2);
    Function_Add("physics_joint_distance_create", physics_joint_distance_create, 7);
    Function_Add("physics_joint_rope_create", physics_joint_rope_create, 8);
    Function_Add("physics_joint_revolute_create", physics_joint_revolute_create, 11);
    Function_Add("physics_joint_prismatic_create", physics_joint_prismatic_create, 13);
    Function_Add("physics_joint_pulley_create", physics_joint_pulley_create, 12);
    Function_Add("physics_joint_wheel_create", physics_joint_wheel_create, 12);
    Function_Add("physics_joint_gear_create", physics_joint_gear_create, 5);
    Function_Add("physics_joint_weld_create", physics_joint_weld_create, 8);
    Function_Add("physics_joint_friction_create", physics_joint_friction_create, 7);
    Function_Add("physics_joint_enable_motor", physics_joint_enable_motor, 2);
    Function_Add("physics_joint_get_value", physics_joint_get_value, 2);
    Function_Add("physics_joint_set_value", physics_joint_set_value, 3);
    Function_Add("physics_joint_delete", physics_joint_delete, 1);
    // The particle built-ins are added from here, so a single call sets up both groups.
    Function_PhysicsParticles_Register();
}
