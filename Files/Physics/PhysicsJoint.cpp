// Joints: the joint table, the nine kinds of joint a world makes, their values and motors.
#include "Files/Physics/PhysicsJoint.h"

#include <unordered_map>
#include <vector>

#include "Files/Physics/PhysicsObject.h"
#include "Files/Physics/PhysicsWorld_Class.h"

namespace {
// At program exit the records still held are freed (their kit joints went with their worlds).
struct JointTable : std::unordered_map<int32_t, PhysicsJoint*> {
    ~JointTable()
    {
        for (auto& [id, j] : *this) delete j;
    }
};
JointTable g_joints;
int32_t g_lastJointId = 0;  // never reset: ids are not reused

// Reads back the record address that PhysicsJoint_Create stored in the joint's user data, so no
// search of the table is needed. It holds only while that record exists, which is why a record and
// its kit joint are removed together.
PhysicsJoint* RecordOf(const b2Joint* joint)
{
    return joint ? reinterpret_cast<PhysicsJoint*>(const_cast<b2Joint*>(joint)->GetUserData().pointer) : nullptr;
}

// A sleeping body is not simulated and would not respond to a joint newly attached to it. Both
// objects are dereferenced unchecked, so callers must pass two objects that exist.
void Wake(CPhysicsObject* a, CPhysicsObject* b)
{
    Kit_Wake(a->body);
    Kit_Wake(b->body);
}

// Creates a joint that needs nothing more after its definition and turns the result into an id, or
// -1 on failure. Wheel and weld joints call PhysicsJoint_Create directly instead, because they
// still have to store spring values in the record.
int32_t Make(CPhysicsWorld* world, const b2JointDef& def, int32_t kind)
{
    PhysicsJoint* j = PhysicsJoint_Create(world, def, kind);
    return j ? j->id : -1;
}

// Removes one record and its kit joint (gear joints built on it first).
void Remove(PhysicsJoint* record)
{
    // Leaves the table first, while the record can still be read for its id; from here on no
    // lookup by id finds it. Without a kit world the record is all there is to free.
    g_joints.erase(record->id);
    if (record->joint && record->world && record->world->kitWorld) {
        // A gear joint keeps pointers to its two joints: it cannot outlive either of them.
        std::vector<b2Joint*> gears;
        // The gears are collected before any is destroyed: destroying one during the walk would
        // free the list node whose GetNext is needed to go on.
        for (b2Joint* j = record->world->kitWorld->World()->GetJointList(); j; j = j->GetNext()) {
            if (j->GetType() != e_gearJoint) continue;
            auto* g = static_cast<b2GearJoint*>(j);
            if (g->GetJoint1() == record->joint || g->GetJoint2() == record->joint) gears.push_back(j);
        }
        for (b2Joint* g : gears) {
            // The gear's record goes along with it, so its id stops being found as well. Deleting
            // one joint can therefore end several ids.
            if (PhysicsJoint* gr = RecordOf(g)) {
                g_joints.erase(gr->id);
                delete gr;
            }
            record->world->kitWorld->DestroyJoint(g);
        }
        record->world->kitWorld->DestroyJoint(record->joint);
    }
    // Comes last because the steps above still read the world and the joint from the record.
    delete record;
}
}  // namespace

// ---- the table -------------------------------------------------------------------------------

PhysicsJoint* PhysicsJoint_Create(CPhysicsWorld* world, const b2JointDef& def, int32_t kind)
{
    if (!world || !world->kitWorld) return nullptr;
    // The kit joint is made before the record, so a failure returns null without using up an id or
    // leaving an entry in the table.
    b2Joint* joint = world->kitWorld->CreateJoint(def);
    if (!joint) return nullptr;
    auto* record = new PhysicsJoint();
    record->world = world;
    record->joint = joint;
    record->id = ++g_lastJointId;
    record->kind = kind;
    // Links the kit joint back to its record, for PhysicsJoint_FindByKitJoint and the walks over
    // the kit's joint list. The record is allocated on its own, so its address stays the same when
    // the table grows.
    joint->GetUserData().pointer = reinterpret_cast<uintptr_t>(record);
    g_joints[record->id] = record;
    return record;
}

// Returns false for an id that is unknown or already deleted, including one that went as a gear
// together with another joint.
bool PhysicsJoint_Delete(int32_t id)
{
    PhysicsJoint* record = PhysicsJoint_Find(id);
    if (!record) return false;
    Remove(record);
    return true;
}

PhysicsJoint* PhysicsJoint_Find(int32_t id)
{
    auto it = g_joints.find(id);
    return it == g_joints.end() ? nullptr : it->second;
}

PhysicsJoint* PhysicsJoint_FindByKitJoint(const b2Joint* joint) { return RecordOf(joint); }

void PhysicsJoint_DeleteWorld(CPhysicsWorld* world)
{
    // Gear joints first, so that no gear is left pointing at a destroyed joint.
    for (int pass = 0; pass < 2; ++pass) {
        // Works from a copy of the pointers, because Remove erases from g_joints and would
        // invalidate the iterator of a loop over the table itself.
        std::vector<PhysicsJoint*> mine;
        for (auto& [id, j] : g_joints)
            if (j->world == world && (pass == 1 || j->kind == KIT_JOINT_GEAR)) mine.push_back(j);
        // Gears go in the first pass, so in the second Remove takes no record besides the one it
        // is given, and the pointers still waiting in the list stay valid.
        for (PhysicsJoint* j : mine)
            if (g_joints.count(j->id)) Remove(j);
    }
}

void PhysicsJoint_FreeAll()
{
    // Frees the records alone and leaves the kit joints untouched. A kit joint that still exists
    // afterwards keeps the address of a freed record in its user data, so RecordOf must not be
    // applied to it.
    for (auto& [id, j] : g_joints) delete j;
    g_joints.clear();
}

int PhysicsJoint_Count() { return static_cast<int>(g_joints.size()); }

void PhysicsJoint_UpdateSprings(CPhysicsWorld* world)
{
    if (!world || !world->kitWorld) return;
    // Springs given by frequency and damping ratio follow the bodies' masses of the moment, as
    // the joints work them out on every step.
    for (b2Joint* j = world->kitWorld->World()->GetJointList(); j; j = j->GetNext()) {
        const PhysicsJoint* r = RecordOf(j);
        // Written as a negated comparison so that NaN is skipped as well as zero and negative
        // frequencies. Joints without a record are passed over too.
        if (!r || !(r->frequency > 0.0f)) continue;
        if (r->kind == KIT_JOINT_WHEEL) Kit_WheelSetSpring(static_cast<b2WheelJoint*>(j), r->frequency, r->dampingRatio);
        else if (r->kind == KIT_JOINT_WELD) Kit_WeldSetSpring(static_cast<b2WeldJoint*>(j), r->frequency, r->dampingRatio);
        else if (r->kind == KIT_JOINT_DISTANCE) Kit_DistanceSetSpring(static_cast<b2DistanceJoint*>(j), r->frequency, r->dampingRatio);
    }
}

// ---- creation --------------------------------------------------------------------------------

int32_t CPhysicsWorld::CreateDistanceJoint(CPhysicsObject* a, CPhysicsObject* b, float ax, float ay, float bx,
                                           float by, bool collide)
{
    Wake(a, b);
    b2DistanceJointDef def;
    // Anchors arrive in pixels and the kit works in metres: with a pixelToMetre of 0.1, an anchor
    // at 200 pixels lies at 20 metres.
    const float s = pixelToMetre;
    // Initialize also takes the joint's length from the distance between the two anchors, so the
    // bodies are held as far apart as they are now. At 0.1, anchors 50 pixels apart give a rod of
    // 5 metres.
    def.Initialize(a->body, b->body, b2Vec2(ax * s, ay * s), b2Vec2(bx * s, by * s));
    def.stiffness = 0.0f;  // frequency 0: a rigid rod
    def.damping = 0.0f;
    def.collideConnected = collide;
    return Make(this, def, KIT_JOINT_DISTANCE);
}

int32_t CPhysicsWorld::CreateRopeJoint(CPhysicsObject* a, CPhysicsObject* b, float ax, float ay, float bx, float by,
                                       float maxLength, bool collide)
{
    Wake(a, b);
    // The world anchors are scaled first and then converted into each body's own frame, since the
    // definition is filled with local points here. The maximum length is scaled as well, being a
    // distance.
    const float s = pixelToMetre;
    b2DistanceJointDef def;
    Kit_RopeJointDef(def, a->body, b->body, a->body->GetLocalPoint(b2Vec2(ax * s, ay * s)),
                     b->body->GetLocalPoint(b2Vec2(bx * s, by * s)), maxLength * s);
    def.collideConnected = collide;
    // Ropes and distance joints are both b2DistanceJoint in the kit; the stored kind is what tells
    // them apart, so that value 22 applies to the one and 15, 17 and 18 to the other.
    return Make(this, def, KIT_JOINT_ROPE);
}

int32_t CPhysicsWorld::CreateRevoluteJoint(CPhysicsObject* a, CPhysicsObject* b, float x, float y, float lower,
                                           float upper, bool limit, float maxMotorTorque, float motorSpeed, bool motor,
                                           bool collide)
{
    Wake(a, b);
    b2RevoluteJointDef def;
    // Initialize records the bodies' present relative angle as the joint's zero, so the limits
    // count from the pose at creation.
    def.Initialize(a->body, b->body, b2Vec2(x * pixelToMetre, y * pixelToMetre));
    // The limits go to the kit unconverted and must be radians here, whereas values 19 and 20
    // exchange them in degrees.
    def.lowerAngle = lower;
    def.upperAngle = upper;
    def.enableLimit = limit;
    def.maxMotorTorque = maxMotorTorque;
    def.motorSpeed = motorSpeed;
    def.enableMotor = motor;
    def.collideConnected = collide;
    return Make(this, def, KIT_JOINT_REVOLUTE);
}

int32_t CPhysicsWorld::CreatePrismaticJoint(CPhysicsObject* a, CPhysicsObject* b, float x, float y, float axisX,
                                            float axisY, float lower, float upper, bool limit, float maxMotorForce,
                                            float motorSpeed, bool motor, bool collide)
{
    Wake(a, b);
    b2PrismaticJointDef def;
    // The axis is a direction, so it is not scaled by pixelToMetre as the anchor is.
    def.Initialize(a->body, b->body, b2Vec2(x * pixelToMetre, y * pixelToMetre), b2Vec2(axisX, axisY));
    // Limits of a sliding joint are distances and are scaled: at 0.1, a lower limit of -50 pixels
    // becomes -5 metres. Motor force and speed are passed on unscaled.
    def.lowerTranslation = lower * pixelToMetre;
    def.upperTranslation = upper * pixelToMetre;
    def.enableLimit = limit;
    def.maxMotorForce = maxMotorForce;
    def.motorSpeed = motorSpeed;
    def.enableMotor = motor;
    def.collideConnected = collide;
    return Make(this, def, KIT_JOINT_PRISMATIC);
}

int32_t CPhysicsWorld::CreatePulleyJoint(CPhysicsObject* a, CPhysicsObject* b, float groundAX, float groundAY,
                                         float groundBX, float groundBY, float localAX, float localAY, float localBX,
                                         float localBY, float ratio, bool collide)
{
    Wake(a, b);
    const float s = pixelToMetre;
    // Two units meet in this call. The ground anchors are pixels and are scaled by s; the local
    // anchors are only carried from their body's frame into world coordinates, and scaling them
    // too would shrink them a second time.
    b2PulleyJointDef def;
    // The local anchors are metres in the bodies' frames already.
    Kit_PulleyJointDef(def, a->body, b->body, b2Vec2(groundAX * s, groundAY * s), b2Vec2(groundBX * s, groundBY * s),
                       a->body->GetWorldPoint(b2Vec2(localAX, localAY)),
                       b->body->GetWorldPoint(b2Vec2(localBX, localBY)), ratio);
    def.collideConnected = collide;
    return Make(this, def, KIT_JOINT_PULLEY);
}

int32_t CPhysicsWorld::CreateWheelJoint(CPhysicsObject* a, CPhysicsObject* b, float x, float y, float axisX,
                                        float axisY, bool motor, float maxMotorTorque, float motorSpeed,
                                        float frequency, float dampingRatio, bool collide)
{
    Wake(a, b);
    b2WheelJointDef def;
    def.Initialize(a->body, b->body, b2Vec2(x * pixelToMetre, y * pixelToMetre), b2Vec2(axisX, axisY));
    def.enableMotor = motor;
    def.maxMotorTorque = maxMotorTorque;
    def.motorSpeed = motorSpeed;
    def.collideConnected = collide;
    // The record is needed here and not just the id, because the spring values have to be stored
    // in it.
    PhysicsJoint* j = PhysicsJoint_Create(this, def, KIT_JOINT_WHEEL);
    if (!j) return -1;
    // PhysicsJoint_UpdateSprings reads these two again to renew the spring, and values 17 and 18
    // report them, so they must match what is given to the kit below.
    j->frequency = frequency;
    j->dampingRatio = dampingRatio;
    Kit_WheelSetSpring(static_cast<b2WheelJoint*>(j->joint), frequency, dampingRatio);
    return j->id;
}

int32_t CPhysicsWorld::CreateWeldJoint(CPhysicsObject* a, CPhysicsObject* b, float x, float y, float referenceAngle,
                                       float frequency, float dampingRatio, bool collide)
{
    Wake(a, b);
    b2WeldJointDef def;
    def.Initialize(a->body, b->body, b2Vec2(x * pixelToMetre, y * pixelToMetre));
    // Replaces the angle that Initialize took from the bodies, so it must follow that call.
    // Degrees become radians with the sign turned round: 90 gives about -1.571.
    def.referenceAngle = -referenceAngle * PHYSICS_PI / 180.0f;
    def.collideConnected = collide;
    // As with the wheel, the spring belongs to the finished joint and its record, so both are set
    // after creation has succeeded.
    PhysicsJoint* j = PhysicsJoint_Create(this, def, KIT_JOINT_WELD);
    if (!j) return -1;
    j->frequency = frequency;
    j->dampingRatio = dampingRatio;
    Kit_WeldSetSpring(static_cast<b2WeldJoint*>(j->joint), frequency, dampingRatio);
    return j->id;
}

int32_t CPhysicsWorld::CreateFrictionJoint(CPhysicsObject* a, CPhysicsObject* b, float x, float y, float maxForce,
                                           float maxTorque, bool collide)
{
    Wake(a, b);
    b2FrictionJointDef def;
    def.Initialize(a->body, b->body, b2Vec2(x * pixelToMetre, y * pixelToMetre));
    // The greatest force and torque are handed over as given; the anchor is the one length here
    // and the one value that is scaled.
    def.maxForce = maxForce;
    def.maxTorque = maxTorque;
    def.collideConnected = collide;
    return Make(this, def, KIT_JOINT_FRICTION);
}

int32_t CPhysicsWorld::CreateGearJoint(CPhysicsObject* a, CPhysicsObject* b, PhysicsJoint* joint1,
                                       PhysicsJoint* joint2, float ratio)
{
    // Accepts sliding joints as well as turning ones, the two kinds a kit gear can be built on. A
    // null record or one without a kit joint is refused.
    auto turning = [](const PhysicsJoint* j) {
        return j && j->joint && (j->kind == KIT_JOINT_REVOLUTE || j->kind == KIT_JOINT_PRISMATIC);
    };
    // The checks come before the bodies are woken, so a refused gear changes nothing and returns
    // -1.
    if (!turning(joint1) || !turning(joint2)) return -1;
    // Both joints must live in this world's kit world: a gear on another world's joint (a
    // persistent room's) would solve, and outlive, bodies of a world it is not in.
    if (joint1->world != this || joint2->world != this) return -1;
    Wake(a, b);
    b2GearJointDef def;
    def.bodyA = a->body;
    def.bodyB = b->body;
    def.collideConnected = false;
    def.joint1 = joint1->joint;
    def.joint2 = joint2->joint;
    // The gear keeps the first joint's coordinate plus ratio times the second's constant. With a
    // ratio of 2, the second joint turning by 0.5 radians drives the first by -1.
    def.ratio = ratio;
    return Make(this, def, KIT_JOINT_GEAR);
}

// The id is looked up in the table shared by all worlds, so this world plays no part in the
// choice.
bool CPhysicsWorld::DeleteJoint(int32_t id) { return PhysicsJoint_Delete(id); }

// ---- values ----------------------------------------------------------------------------------

void PhysicsJoint_EnableMotor(PhysicsJoint* record, bool on)
{
    b2Joint* j = record ? record->joint : nullptr;
    if (!j) return;
    // The kind decides which kit class the cast may use. Waking happens inside the cases, so a
    // joint of a kind without a motor here leaves its bodies as they were.
    switch (record->kind) {
    case KIT_JOINT_REVOLUTE:
        Kit_Wake(j->GetBodyA());
        Kit_Wake(j->GetBodyB());
        static_cast<b2RevoluteJoint*>(j)->EnableMotor(on);
        break;
    case KIT_JOINT_PRISMATIC:
        Kit_Wake(j->GetBodyA());
        Kit_Wake(j->GetBodyB());
        static_cast<b2PrismaticJoint*>(j)->EnableMotor(on);
        break;
    case KIT_JOINT_WHEEL:
        Kit_Wake(j->GetBodyA());
        Kit_Wake(j->GetBodyB());
        static_cast<b2WheelJoint*>(j)->EnableMotor(on);
        break;
    default:
        break;
    }
}

// Reads one value by its code, the same numbering that PhysicsJoint_SetValue uses. A code that
// does not apply to the kind of joint gives 0, as does a missing joint, so a result of 0 can also
// mean that there is no such value.
float PhysicsJoint_GetValue(PhysicsJoint* record, int32_t code)
{
    b2Joint* j = record ? record->joint : nullptr;
    if (!j || !record->world) return 0.0f;
    // Lengths and positions are divided by this to get back to pixels: at 0.1, an anchor at 20
    // metres reads as 200.
    const float s = record->world->pixelToMetre;
    // The step's duration as it is: an update speed of 0 gives an infinite one.
    const float step = 1.0f / static_cast<float>(record->world->updateSpeed);
    const int32_t k = record->kind;
    switch (code) {
    case 0: return j->GetAnchorA().x / s;
    case 1: return j->GetAnchorA().y / s;
    case 2: return j->GetAnchorB().x / s;
    case 3: return j->GetAnchorB().y / s;
    case 4: return j->GetReactionForce(step).x;  // asked with the step's duration, as the kit's callers do
    case 5: return j->GetReactionForce(step).y;
    case 6: return j->GetReactionTorque(step);
    case 7:
        if (k == KIT_JOINT_REVOLUTE) return static_cast<b2RevoluteJoint*>(j)->GetMotorSpeed();
        if (k == KIT_JOINT_PRISMATIC) return static_cast<b2PrismaticJoint*>(j)->GetMotorSpeed();
        if (k == KIT_JOINT_WHEEL) return static_cast<b2WheelJoint*>(j)->GetMotorSpeed();
        return 0.0f;
    case 8:
        // Both angles are radians, unlike the limits of values 19 and 20. A weld returns the angle
        // with the sign it was stored with, so one created with 90 reads about -1.571.
        if (k == KIT_JOINT_REVOLUTE) return static_cast<b2RevoluteJoint*>(j)->GetJointAngle();
        if (k == KIT_JOINT_WELD) return static_cast<b2WeldJoint*>(j)->GetReferenceAngle();
        return 0.0f;
    case 9:
        if (k == KIT_JOINT_REVOLUTE) return static_cast<b2RevoluteJoint*>(j)->GetMotorTorque(step);
        if (k == KIT_JOINT_WHEEL) return static_cast<b2WheelJoint*>(j)->GetMotorTorque(step);
        return 0.0f;
    case 10:
        if (k == KIT_JOINT_REVOLUTE) return static_cast<b2RevoluteJoint*>(j)->GetMaxMotorTorque();
        if (k == KIT_JOINT_WHEEL) return static_cast<b2WheelJoint*>(j)->GetMaxMotorTorque();
        return 0.0f;
    case 11:
        if (k == KIT_JOINT_PRISMATIC) return static_cast<b2PrismaticJoint*>(j)->GetJointTranslation() / s;
        if (k == KIT_JOINT_WHEEL) return static_cast<b2WheelJoint*>(j)->GetJointTranslation() / s;
        return 0.0f;
    case 12:
        // Speeds are not converted to pixels: the slider's is in metres per second, the wheel's in
        // radians per second.
        if (k == KIT_JOINT_PRISMATIC) return static_cast<b2PrismaticJoint*>(j)->GetJointSpeed();
        if (k == KIT_JOINT_WHEEL) return static_cast<b2WheelJoint*>(j)->GetJointAngularSpeed();
        return 0.0f;
    case 13: return k == KIT_JOINT_PRISMATIC ? static_cast<b2PrismaticJoint*>(j)->GetMotorForce(step) : 0.0f;
    case 14: return k == KIT_JOINT_PRISMATIC ? static_cast<b2PrismaticJoint*>(j)->GetMaxMotorForce() : 0.0f;
    case 15:
        // A pulley has two lengths; the first shares this code with the distance joint and the
        // second has code 16. Setting code 15 affects distance joints alone.
        if (k == KIT_JOINT_DISTANCE) return static_cast<b2DistanceJoint*>(j)->GetLength() / s;
        if (k == KIT_JOINT_PULLEY) return static_cast<b2PulleyJoint*>(j)->GetLengthA() / s;
        return 0.0f;
    case 16: return k == KIT_JOINT_PULLEY ? static_cast<b2PulleyJoint*>(j)->GetLengthB() / s : 0.0f;
    case 17:
        // Taken from the record, because the kit joint works with stiffness and damping and does
        // not keep the ratio or the frequency.
        return (k == KIT_JOINT_DISTANCE || k == KIT_JOINT_WHEEL || k == KIT_JOINT_WELD) ? record->dampingRatio : 0.0f;
    case 18:
        return (k == KIT_JOINT_DISTANCE || k == KIT_JOINT_WHEEL || k == KIT_JOINT_WELD) ? record->frequency : 0.0f;
    case 19:
        // Converted from the kit's radians: a limit of about 1.571 reads as 90.
        return k == KIT_JOINT_REVOLUTE ? static_cast<b2RevoluteJoint*>(j)->GetLowerLimit() * 180.0f / PHYSICS_PI : 0.0f;
    case 20:
        return k == KIT_JOINT_REVOLUTE ? static_cast<b2RevoluteJoint*>(j)->GetUpperLimit() * 180.0f / PHYSICS_PI : 0.0f;
    case 21:
        return k == KIT_JOINT_REVOLUTE ? (static_cast<b2RevoluteJoint*>(j)->IsLimitEnabled() ? 1.0f : 0.0f) : 0.0f;
    case 22: return k == KIT_JOINT_ROPE ? Kit_RopeMaxLength(static_cast<b2DistanceJoint*>(j)) / s : 0.0f;
    case 23: return k == KIT_JOINT_FRICTION ? static_cast<b2FrictionJoint*>(j)->GetMaxTorque() : 0.0f;
    case 24: return k == KIT_JOINT_FRICTION ? static_cast<b2FrictionJoint*>(j)->GetMaxForce() : 0.0f;
    default: return 0.0f;
    }
}

// Writes one value by code. Codes 0 to 6, 8, 9, 11 to 13 and 16 can be read but not set; they fall
// through to the default and are ignored, as is a code that does not fit the kind of joint.
void PhysicsJoint_SetValue(PhysicsJoint* record, int32_t code, float value)
{
    b2Joint* j = record ? record->joint : nullptr;
    if (!j || !record->world) return;
    const float s = record->world->pixelToMetre;
    const int32_t k = record->kind;
    switch (code) {
    case 7:
        // Leaves before the bodies are woken when the joint has no motor speed to set.
        if (k != KIT_JOINT_REVOLUTE && k != KIT_JOINT_PRISMATIC && k != KIT_JOINT_WHEEL) return;
        Kit_Wake(j->GetBodyA());
        Kit_Wake(j->GetBodyB());
        if (k == KIT_JOINT_REVOLUTE) static_cast<b2RevoluteJoint*>(j)->SetMotorSpeed(value);
        else if (k == KIT_JOINT_PRISMATIC) static_cast<b2PrismaticJoint*>(j)->SetMotorSpeed(value);
        else static_cast<b2WheelJoint*>(j)->SetMotorSpeed(value);
        return;
    case 10:
        if (k == KIT_JOINT_REVOLUTE) static_cast<b2RevoluteJoint*>(j)->SetMaxMotorTorque(value);
        else if (k == KIT_JOINT_WHEEL) static_cast<b2WheelJoint*>(j)->SetMaxMotorTorque(value);
        return;
    case 14:
        if (k == KIT_JOINT_PRISMATIC) static_cast<b2PrismaticJoint*>(j)->SetMaxMotorForce(value);
        return;
    case 15:
        // The new length arrives in pixels and is scaled like the anchors: at 0.1, 80 becomes 8
        // metres.
        if (k == KIT_JOINT_DISTANCE) Kit_DistanceSetLength(static_cast<b2DistanceJoint*>(j), value * s);
        return;
    case 17:
    case 18:
        // Codes 17 and 18 share one path because a spring is set from both numbers at once. The
        // new one is stored, then the pair is sent: with frequency 4 and ratio 0.5, setting code
        // 17 to 0.7 passes 4 and 0.7. Storing it also keeps the next PhysicsJoint_UpdateSprings
        // from bringing back the old value.
        if (k != KIT_JOINT_DISTANCE && k != KIT_JOINT_WHEEL && k != KIT_JOINT_WELD) return;
        (code == 17 ? record->dampingRatio : record->frequency) = value;
        if (k == KIT_JOINT_DISTANCE)
            Kit_DistanceSetSpring(static_cast<b2DistanceJoint*>(j), record->frequency, record->dampingRatio);
        else if (k == KIT_JOINT_WHEEL)
            Kit_WheelSetSpring(static_cast<b2WheelJoint*>(j), record->frequency, record->dampingRatio);
        else
            Kit_WeldSetSpring(static_cast<b2WeldJoint*>(j), record->frequency, record->dampingRatio);
        return;
    case 19:
        if (k == KIT_JOINT_REVOLUTE) {
            auto* r = static_cast<b2RevoluteJoint*>(j);
            // The kit takes both limits together, so the upper one is read back and passed
            // unchanged. The new one comes in degrees: 45 becomes about 0.785 radians.
            Kit_RevoluteSetLimits(r, value * PHYSICS_PI / 180.0f, r->GetUpperLimit());
        }
        return;
    case 20:
        if (k == KIT_JOINT_REVOLUTE) {
            auto* r = static_cast<b2RevoluteJoint*>(j);
            // The counterpart of value 19: the lower limit stays in radians as read from the
            // joint, and only the new one is converted.
            Kit_RevoluteSetLimits(r, r->GetLowerLimit(), value * PHYSICS_PI / 180.0f);
        }
        return;
    case 21:
        // A switch carried as a float: 1 turns the limit on and 0 turns it off, matching what
        // reading code 21 returns.
        if (k == KIT_JOINT_REVOLUTE) static_cast<b2RevoluteJoint*>(j)->EnableLimit(value > 0.5f);
        return;
    case 22:
        // Checks the stored kind, not the kit class, since a plain distance joint would pass the
        // same cast.
        if (k == KIT_JOINT_ROPE) Kit_RopeSetMaxLength(static_cast<b2DistanceJoint*>(j), value * s);
        return;
    case 23:
        if (k == KIT_JOINT_FRICTION) Kit_FrictionSetMaxTorque(static_cast<b2FrictionJoint*>(j), value);
        return;
    case 24:
        if (k == KIT_JOINT_FRICTION) Kit_FrictionSetMaxForce(static_cast<b2FrictionJoint*>(j), value);
        return;
    default:
        return;
    }
}
