// Joints: what each creating built-in hands the kit (pixels to metres, the degree sign rules),
// ids, values by code, motors, gear joints, and joints leaving with their bodies and worlds.
#include <cmath>
#include <functional>

#include "Files/Physics/PhysicsJoint.h"
#include "Files/Physics/Physics_Main.h"
#include "physics_fixture.h"

using namespace phytest;

namespace {
enum : int { THING = 0 };

// Fixture for the joint tests: each starts with a world of 0.1 metres per pixel, no gravity, and
// two bodies, a at (0, 0) and b at (30, 40) pixels. Their centres are therefore 3 by 4 metres, or
// 5 metres, apart, and the expected numbers in the tests are worked out from that layout. Moving a
// body here changes those expectations.
class Joints : public PhysicsTest {
protected:
    void SetUp() override
    {
        PhysicsTest::SetUp();
        AddObject(THING, "obj_thing");
        Prepare();
        MakeWorld(0.1f);
        // With gravity off the bodies stay where they were made unless a joint or an impulse moves
        // them, so anchors and angles can be compared with the values given at creation.
        World()->SetGravity(0, 0);
        a = Make(THING, 0, 0);
        b = Make(THING, 30, 40);
        BoxBody(a, 5, 5, 1);
        BoxBody(b, 5, 5, 1);
    }
    // Puts the ids of a and b in front of the remaining arguments and makes the call as instance
    // a. The result is the new joint's id, or -1 when no joint was made. Tests that need another
    // pair of bodies have to use Call directly.
    int Joint(const char* builtin, std::vector<Val> rest)
    {
        std::vector<Val> args = {a->id, b->id};
        args.insert(args.end(), rest.begin(), rest.end());
        return static_cast<int>(Call(a, builtin, args).Num());
    }
    // Looks the id up in the joint table and gives the Box2D joint behind it, or null when the id
    // is not there. The pointer must not be kept past the deletion of the joint, one of its bodies
    // or the world.
    b2Joint* Kit(int id)
    {
        PhysicsJoint* j = PhysicsJoint_Find(id);
        return j ? j->joint : nullptr;
    }
    double Get(int id, int code) { return Call("physics_joint_get_value", {id, code}).Num(); }

    CInstance* a = nullptr;
    CInstance* b = nullptr;
};

constexpr float PI = 3.1415927f;

TEST_F(Joints, CreationConvertsUnitsForEveryKind)
{
    // One row per creating built-in. The args follow the two instance ids that Joint adds, kind is
    // what the table entry must record, and check receives the base joint pointer, which it casts
    // to the Box2D class that belongs to that kind.
    struct Case {
        const char* builtin;
        std::vector<Val> args;
        int kind;
        std::function<void(b2Joint*)> check;
    };
    const std::vector<Case> cases = {
        {"physics_joint_distance_create", {0, 0, 30, 40, 0}, KIT_JOINT_DISTANCE, [](b2Joint* j) {
             EXPECT_NEAR(static_cast<b2DistanceJoint*>(j)->GetLength(), 5.0f, 1e-5f);  // 50 pixels
         }},
        {"physics_joint_rope_create", {0, 0, 30, 40, 100, 0}, KIT_JOINT_ROPE, [](b2Joint* j) {
             // 100 pixels become 10 metres. That is longer than the 5 metres between the bodies,
             // so the rope starts slack. The rope is held as a b2DistanceJoint, which is why the
             // cast is to that class.
             EXPECT_NEAR(Kit_RopeMaxLength(static_cast<b2DistanceJoint*>(j)), 10.0f, 1e-5f);
             // The second anchor is given as the room position (30, 40), which is the origin of b,
             // so in b's own coordinates it comes out as (0, 0).
             EXPECT_EQ(static_cast<b2DistanceJoint*>(j)->GetLocalAnchorB(), b2Vec2(0, 0));
         }},
        {"physics_joint_revolute_create", {10, 0, -45, 45, 1, 5, 2, 1, 0}, KIT_JOINT_REVOLUTE, [](b2Joint* j) {
             auto* r = static_cast<b2RevoluteJoint*>(j);
             EXPECT_NEAR(r->GetLowerLimit(), -PI / 4, 1e-6f);  // no sign change
             EXPECT_NEAR(r->GetUpperLimit(), PI / 4, 1e-6f);
             EXPECT_TRUE(r->IsLimitEnabled());
             EXPECT_TRUE(r->IsMotorEnabled());
             // Torque and speed pass through unscaled: 5 stays 5 and 2 stays 2. Only the anchor
             // (10 pixels to 1 metre) and the limits (45 degrees to a quarter of PI) are
             // converted.
             EXPECT_FLOAT_EQ(r->GetMaxMotorTorque(), 5);
             EXPECT_FLOAT_EQ(r->GetMotorSpeed(), 2);
             EXPECT_NEAR(r->GetAnchorA().x, 1.0f, 1e-6f);
         }},
        {"physics_joint_prismatic_create", {0, 0, 0, 1, -20, 30, 1, 7, 3, 0, 0}, KIT_JOINT_PRISMATIC, [](b2Joint* j) {
             auto* p = static_cast<b2PrismaticJoint*>(j);
             EXPECT_EQ(p->GetLocalAxisA(), b2Vec2(0, 1));  // the axis is not scaled
             // Prismatic limits are distances, so they scale like positions: -20 and 30 pixels
             // become -2 and 3 metres. Revolute limits in the row above are angles and go from
             // degrees to radians instead.
             EXPECT_NEAR(p->GetLowerLimit(), -2.0f, 1e-6f);
             EXPECT_NEAR(p->GetUpperLimit(), 3.0f, 1e-6f);
             EXPECT_FLOAT_EQ(p->GetMaxMotorForce(), 7);
         }},
        {"physics_joint_pulley_create", {0, -100, 30, -100, 0, 0, 10, 0, 2, 1}, KIT_JOINT_PULLEY, [](b2Joint* j) {
             auto* p = static_cast<b2PulleyJoint*>(j);
             // The ground anchors are room positions in pixels, so -100 becomes -10 metres, while
             // the two body anchors of the same call are taken unscaled. With b at x = 3 metres, a
             // local anchor of 10 lands at 13.
             EXPECT_NEAR(p->GetGroundAnchorA().y, -10.0f, 1e-5f);
             EXPECT_EQ(p->GetAnchorA(), b2Vec2(0, 0));  // local anchor (0, 0): the body origin
             EXPECT_NEAR(p->GetAnchorB().x, 3.0f + 10.0f, 1e-5f);  // local anchors are metres
             EXPECT_FLOAT_EQ(p->GetRatio(), 2);
             EXPECT_TRUE(p->GetCollideConnected());
         }},
        {"physics_joint_wheel_create", {0, 0, 1, 0, 1, 4, 6, 3, 0.5, 0}, KIT_JOINT_WHEEL, [](b2Joint* j) {
             auto* w = static_cast<b2WheelJoint*>(j);
             EXPECT_TRUE(w->IsMotorEnabled());
             EXPECT_FLOAT_EQ(w->GetMaxMotorTorque(), 4);
             EXPECT_GT(w->GetStiffness(), 0.0f);  // 3 Hz
         }},
        {"physics_joint_weld_create", {0, 0, 90, 0, 0, 0}, KIT_JOINT_WELD, [](b2Joint* j) {
             EXPECT_NEAR(static_cast<b2WeldJoint*>(j)->GetReferenceAngle(), -PI / 2, 1e-6f);  // sign changed
             // A frequency of 0 asks for a rigid weld, which Box2D expresses as a stiffness of 0.
             EXPECT_EQ(static_cast<b2WeldJoint*>(j)->GetStiffness(), 0.0f);
         }},
        {"physics_joint_friction_create", {0, 0, 8, 9, 0}, KIT_JOINT_FRICTION, [](b2Joint* j) {
             EXPECT_FLOAT_EQ(static_cast<b2FrictionJoint*>(j)->GetMaxForce(), 8);
             EXPECT_FLOAT_EQ(static_cast<b2FrictionJoint*>(j)->GetMaxTorque(), 9);
         }},
    };
    int last = 0;
    for (const Case& c : cases) {
        const int id = Joint(c.builtin, c.args);
        // Ids start above 0 and grow with each creation. This has to be an ASSERT: on a result of
        // -1 the next lines would look up a missing entry and dereference null.
        ASSERT_GT(id, last) << c.builtin << ErrorText();
        last = id;
        EXPECT_EQ(PhysicsJoint_Find(id)->kind, c.kind) << c.builtin;
        c.check(Kit(id));
    }
    EXPECT_TRUE(Errors().empty()) << ErrorText();
}

TEST_F(Joints, ValuesReadBackInScriptUnits)
{
    const int distance = Joint("physics_joint_distance_create", {0, 0, 30, 40, 0});
    // 15 is the code for the set length, in pixels: 5 metres read back as 50. Writing 80 below
    // stores 8 metres in the joint.
    EXPECT_NEAR(Get(distance, 15), 50.0, 1e-3);
    Call("physics_joint_set_value", {distance, 15, 80});
    EXPECT_NEAR(Get(distance, 15), 80.0, 1e-3);
    // Codes 2 and 3 read the second anchor's place in the room. It is still (30, 40) although the
    // length is now 80, because no step has run yet and only a step moves the bodies.
    EXPECT_NEAR(Get(distance, 2), 30.0, 1e-3);
    EXPECT_NEAR(Get(distance, 3), 40.0, 1e-3);
    // The two halves of the spring are set one after the other. Reading both back afterwards shows
    // that writing 17 does not lose the value written to 18, and the stiffness shows that they
    // reached the Box2D joint.
    Call("physics_joint_set_value", {distance, 18, 2});
    Call("physics_joint_set_value", {distance, 17, 0.25});
    EXPECT_NEAR(Get(distance, 18), 2.0, 1e-6);
    EXPECT_NEAR(Get(distance, 17), 0.25, 1e-6);
    EXPECT_GT(static_cast<b2DistanceJoint*>(Kit(distance))->GetStiffness(), 0.0f);

    const int rope = Joint("physics_joint_rope_create", {0, 0, 30, 40, 100, 0});
    Call("physics_joint_set_value", {rope, 22, 70});
    EXPECT_NEAR(Get(rope, 22), 70.0, 1e-3);
    EXPECT_EQ(Get(rope, 15), 0.0);  // length is a distance joint's code

    const int revolute = Joint("physics_joint_revolute_create", {0, 0, -10, 10, 0, 0, 0, 0, 0});
    // The limits are widened one at a time, in degrees. Each write leaves lower below upper: first
    // -30 to 10, then -30 to 30.
    Call("physics_joint_set_value", {revolute, 19, -30});
    Call("physics_joint_set_value", {revolute, 20, 30});
    EXPECT_NEAR(Get(revolute, 19), -30.0, 1e-4);
    EXPECT_NEAR(Get(revolute, 20), 30.0, 1e-4);
    EXPECT_NEAR(Get(revolute, 8), 0.0, 1e-6);  // the joint angle, radians
    Call("physics_joint_set_value", {revolute, 21, 1});
    EXPECT_EQ(Get(revolute, 21), 1.0);
    Call("physics_joint_set_value", {revolute, 7, 3});
    EXPECT_FLOAT_EQ(Get(revolute, 7), 3.0);

    // Codes that do not apply, or do not exist, read 0 and write nothing.
    for (int code : {25, -1, 16, 22, 23}) EXPECT_EQ(Get(distance, code), 0.0) << code;
    Call("physics_joint_set_value", {distance, 25, 5});
    Call("physics_joint_set_value", {distance, 0, 5});  // read-only
    // The length still reads 80, so neither the unknown code nor the read-only one was written
    // through to it.
    EXPECT_NEAR(Get(distance, 15), 80.0, 1e-3);
    EXPECT_TRUE(Errors().empty()) << ErrorText();
}

// Limits the kit's checks refuse are reported in debug mode and kept as set: a revolute lower
// limit above the upper one, a negative friction force or torque; the world steps on with them.
TEST_F(Joints, LimitsTheKitRefusesAreReportedInDebugModeAndKept)
{
    // The handler passes the kit's failed checks on to the error list, where the HasError calls
    // below look for the text of the failed condition.
    Physics_InstallAssertHandler();
    const int revolute = Joint("physics_joint_revolute_create", {0, 0, -10, 10, 1, 0, 0, 0, 0});
    Call("physics_joint_set_value", {revolute, 19, 40});  // above the upper limit
    EXPECT_TRUE(HasError("lower <= upper")) << ErrorText();
    EXPECT_NEAR(Get(revolute, 19), 40.0, 1e-4);
    EXPECT_NEAR(Get(revolute, 20), 10.0, 1e-4);
    // Emptied so that the friction checks below cannot be satisfied by the report about the
    // revolute limits.
    Errors().clear();
    const int friction = Joint("physics_joint_friction_create", {0, 0, 5, 3, 0});
    Call("physics_joint_set_value", {friction, 24, -2});
    EXPECT_TRUE(HasError("force >= 0.0f")) << ErrorText();
    Call("physics_joint_set_value", {friction, 23, -1});
    EXPECT_TRUE(HasError("torque >= 0.0f")) << ErrorText();
    EXPECT_FLOAT_EQ(Get(friction, 24), -2.0);
    EXPECT_FLOAT_EQ(Get(friction, 23), -1.0);
    // The refused values are still in both joints here, so these steps run the solver with a lower
    // limit of 40 over an upper one of 10 and with negative friction limits.
    Frames(5);
    EXPECT_TRUE(std::isfinite(a->m_pPhysicsObject->body->GetPosition().x));
}

// Values the library takes at creation reach it as the script gave them: reversed revolute
// limits stay reversed, negative friction limits stay negative, and the world still steps. A
// joint between a body and itself is refused; a pulley of ratio 0 is reported and made, and
// the world steps on with it.
TEST_F(Joints, ValuesTheLibraryTakesReachItUnchanged)
{
    Physics_InstallAssertHandler();
    const int revolute = Joint("physics_joint_revolute_create", {0, 0, 45, -45, 1, 0, 0, 0, 0});
    EXPECT_NEAR(Get(revolute, 19), 45.0, 1e-4);
    EXPECT_NEAR(Get(revolute, 20), -45.0, 1e-4);
    const int friction = Joint("physics_joint_friction_create", {0, 0, -5, -3, 0});
    EXPECT_FLOAT_EQ(Get(friction, 24), -5.0);
    EXPECT_FLOAT_EQ(Get(friction, 23), -3.0);
    // Creation differs from the setter: the same kind of reversed limits that
    // physics_joint_set_value reports go in here without any message, even with the handler
    // installed.
    EXPECT_TRUE(Errors().empty()) << ErrorText();
    Frames(5);
    EXPECT_TRUE(std::isfinite(a->m_pPhysicsObject->body->GetPosition().x));
    // Called directly because Joint would pass a and b, and the case needs a as both bodies.
    EXPECT_EQ(static_cast<int>(Call(a, "physics_joint_weld_create", {a->id, a->id, 0, 0, 0, 0, 0, 0}).Num()), -1);
    Errors().clear();
    const int pulley = Joint("physics_joint_pulley_create", {0, -100, 30, -100, 0, 0, 0, 0, 0, 0});
    EXPECT_GT(pulley, 0);
    EXPECT_TRUE(HasError("def->ratio != 0.0f")) << ErrorText();
    // Stops the test before the next line dereferences the entry.
    ASSERT_NE(PhysicsJoint_Find(pulley), nullptr);
    EXPECT_EQ(static_cast<b2PulleyJoint*>(PhysicsJoint_Find(pulley)->joint)->GetRatio(), 0.0f);
    Frames(30);
    // The instances are checked rather than the bodies, since a bad position in a body would be
    // carried into x and y after a step.
    for (CInstance* i : {a, b}) EXPECT_TRUE(std::isfinite(i->x) && std::isfinite(i->y)) << i->x << ", " << i->y;
}

// A joint argument that is not a finite number (a script's division by zero) makes no joint:
// the kit would carry it into the positions of both bodies and from them into their instances.
TEST_F(Joints, NumbersThatAreNotFiniteMakeNoJoint)
{
    const double nan = std::nan(""), inf = HUGE_VAL;
    struct Case {
        const char* builtin;
        std::vector<Val> args;
    };
    // Each row holds exactly one value that is not finite, placed in a different kind of argument:
    // an anchor, a length, an axis, a motor speed, an angle, or a force or torque limit. The other
    // values of the row are valid, so the refusal can only come from that one.
    const std::vector<Case> cases = {
        {"physics_joint_distance_create", {nan, 0, 30, 40, 0}},
        {"physics_joint_rope_create", {0, 0, 30, 40, inf, 0}},
        {"physics_joint_revolute_create", {0, nan, 0, 0, 0, 0, 0, 0, 0}},
        {"physics_joint_revolute_create", {0, 0, 0, 0, 0, 10, inf, 1, 0}},
        {"physics_joint_prismatic_create", {0, 0, nan, 1, 0, 0, 0, 0, 0, 0, 0}},
        {"physics_joint_pulley_create", {0, -100, 30, -100, nan, 0, 0, 0, 1, 0}},
        {"physics_joint_wheel_create", {0, 0, 0, 1, 1, 10, nan, 0, 0, 0}},
        {"physics_joint_weld_create", {0, 0, nan, 0, 0, 0}},
        {"physics_joint_friction_create", {inf, 0, 1, 1, 0}},
        {"physics_joint_friction_create", {0, 0, 1, nan, 0}},
    };
    Physics_InstallAssertHandler();
    const int joints = PhysicsJoint_Count();
    for (const Case& c : cases) {
        Errors().clear();
        EXPECT_EQ(Joint(c.builtin, c.args), -1) << c.builtin;
        EXPECT_TRUE(HasError("b2IsValid(def)")) << c.builtin << ": " << ErrorText();
    }
    // The count is unchanged, so a refused creation leaves no entry behind in the joint table.
    EXPECT_EQ(PhysicsJoint_Count(), joints);
    const int revolute1 = Joint("physics_joint_revolute_create", {0, 0, 0, 0, 0, 0, 0, 0, 0});
    const int revolute2 = Joint("physics_joint_revolute_create", {30, 40, 0, 0, 0, 0, 0, 0, 0});
    // The gear is given two existing revolute joints, which leaves its ratio as the only value to
    // refuse.
    EXPECT_EQ(static_cast<int>(Call(a, "physics_joint_gear_create", {a->id, b->id, revolute1, revolute2, nan}).Num()), -1);
    // The push sets a moving, so the steps below solve the remaining joints with real motion
    // instead of leaving two resting bodies untouched.
    Call(a, "physics_apply_impulse", {0, 0, 1, 1});
    Frames(30);
    for (CInstance* i : {a, b}) {
        EXPECT_TRUE(std::isfinite(i->x) && std::isfinite(i->y)) << i->x << ", " << i->y;
    }
}

// A weld or wheel spring given by frequency and damping ratio follows the bodies' masses: after
// a body's mass changes, the next step works the spring out again from the new mass.
TEST_F(Joints, SpringsFollowTheBodiesMassesOfTheStep)
{
    const int weld = Joint("physics_joint_weld_create", {0, 0, 0, 2, 0.5, 0});
    const int wheel = Joint("physics_joint_wheel_create", {0, 0, 0, 1, 0, 0, 0, 3, 0.25, 0});
    auto* w = static_cast<b2WeldJoint*>(Kit(weld));
    auto* h = static_cast<b2WheelJoint*>(Kit(wheel));
    // Stiffness as worked out at creation, from the masses the boxes gave the bodies.
    const float weldBefore = w->GetStiffness(), wheelBefore = h->GetStiffness();
    // Only b's mass data changes. No joint setter is called, so a new stiffness can only come from
    // the step that follows.
    Call(b, "physics_mass_properties", {40, 0, 0, 400});
    Frames(1);
    float stiffness = 0, damping = 0;
    // The expected values come from Box2D's own helpers, fed with the bodies as they are after the
    // step. The weld's spring resists turning and uses the bodies' inertia; the wheel's spring
    // acts along a line and uses their mass.
    b2AngularStiffness(stiffness, damping, 2, 0.5f, w->GetBodyA(), w->GetBodyB());
    EXPECT_FLOAT_EQ(w->GetStiffness(), stiffness);
    // Without this comparison the test would also pass if the new mass happened to give the same
    // stiffness as before.
    EXPECT_NE(w->GetStiffness(), weldBefore);
    b2LinearStiffness(stiffness, damping, 3, 0.25f, h->GetBodyA(), h->GetBodyB());
    EXPECT_FLOAT_EQ(h->GetStiffness(), stiffness);
    EXPECT_NE(h->GetStiffness(), wheelBefore);
}

TEST_F(Joints, MotorSwitchesOnlyMotorKinds)
{
    const int wheel = Joint("physics_joint_wheel_create", {0, 0, 1, 0, 0, 4, 6, 0, 0, 0});
    const int weld = Joint("physics_joint_weld_create", {0, 0, 0, 0, 0, 0});
    // Put to sleep on purpose, so that the check after the call can tell whether switching the
    // motor on woke the body. A sleeping body would not be driven by the motor.
    a->m_pPhysicsObject->body->SetAwake(false);
    Call("physics_joint_enable_motor", {wheel, 1});
    EXPECT_TRUE(static_cast<b2WheelJoint*>(Kit(wheel))->IsMotorEnabled());
    EXPECT_TRUE(a->m_pPhysicsObject->body->IsAwake());
    // A weld has no motor. The call is ignored without a message instead of being treated as an
    // error.
    Call("physics_joint_enable_motor", {weld, 1});
    EXPECT_TRUE(Errors().empty());
}

TEST_F(Joints, GearNeedsTwoTurningJoints)
{
    CInstance* ground = Make(THING, 100, 100);
    BoxBody(ground, 5, 5, 0);
    // The ground has to be the first body. Box2D's gear takes the second body of each joint as the
    // one that turns and the first as its support, so a and b are given second.
    const int r1 = static_cast<int>(Call(a, "physics_joint_revolute_create", {ground->id, a->id, 0, 0, 0, 0, 0, 0, 0, 0, 0}).Num());
    const int r2 = static_cast<int>(Call(a, "physics_joint_revolute_create", {ground->id, b->id, 30, 40, 0, 0, 0, 0, 0, 0, 0}).Num());
    const int d = static_cast<int>(Call(a, "physics_joint_distance_create", {ground->id, b->id, 100, 100, 30, 40, 0}).Num());
    // The distance joint exists but is neither revolute nor prismatic, so the gear is refused with
    // -1 and no message. An id that is not in the table, as 9999 below, also gives -1 but is
    // reported.
    EXPECT_EQ(Joint("physics_joint_gear_create", {r1, d, 1}), -1);
    EXPECT_TRUE(Errors().empty());
    const int gear = Joint("physics_joint_gear_create", {r1, r2, 2});
    EXPECT_GT(gear, r2);
    EXPECT_EQ(Joint("physics_joint_gear_create", {r1, 9999, 1}), -1);
    EXPECT_TRUE(HasError("A joint does not exist"));
    // Deleting a joint that a gear is built on takes the gear with it (it cannot outlive it).
    EXPECT_TRUE(Call("physics_joint_delete", {r1}).IsUndefined());
    EXPECT_EQ(PhysicsJoint_Find(gear), nullptr);
    // Steps the world after the deletion, which would touch the gear again if the world still held
    // it.
    Frames(5);
}

TEST_F(Joints, IdsDeleteOnceAndGoWithTheirBodies)
{
    const int first = Joint("physics_joint_distance_create", {0, 0, 30, 40, 0});
    const int second = Joint("physics_joint_weld_create", {0, 0, 0, 0, 0, 0});
    EXPECT_EQ(second, first + 1);
    Call("physics_joint_delete", {first});
    EXPECT_EQ(PhysicsJoint_Find(first), nullptr);
    Call("physics_joint_delete", {first});  // twice: silent
    Call("physics_joint_delete", {123456});
    EXPECT_TRUE(Errors().empty()) << ErrorText();
    // The freed id is not handed out again: the new joint gets second + 1, so a script holding the
    // old id cannot reach a different joint by mistake.
    EXPECT_EQ(Joint("physics_joint_distance_create", {0, 0, 30, 40, 0}), second + 1);
    // Destroying one instance's body removes its joints from the table.
    Physics_DestroyInstanceBody(b);
    EXPECT_EQ(PhysicsJoint_Find(second), nullptr);
    // Reading from a missing joint is reported, unlike deleting one, which is silent.
    Call("physics_joint_get_value", {second, 0});
    EXPECT_TRUE(HasError("A joint does not exist"));
    // Both joints still alive, the weld and the second distance joint, were attached to b. The
    // count comes from Box2D itself, so it shows that they left the world as well as the table.
    EXPECT_EQ(World()->kitWorld->World()->GetJointCount(), 0);
}

TEST_F(Joints, WorldDestructionDeletesItsJoints)
{
    const int id = Joint("physics_joint_distance_create", {0, 0, 30, 40, 0});
    Physics_FreeRoomWorld(room);
    EXPECT_EQ(PhysicsJoint_Find(id), nullptr);
    // The instance outlives the world, so its link to the physics object has to be cleared along
    // with it.
    EXPECT_EQ(a->m_pPhysicsObject, nullptr);
}

TEST_F(Joints, CreationMessages)
{
    // An instance that exists but was given no body, for the row that expects the missing
    // representation message.
    CInstance* plain = Make(THING, 0, 0);
    struct Case {
        std::vector<Val> args;
        const char* message;
    };
    const std::vector<Case> cases = {
        {{99, b->id, 0, 0, 0, 0, 0}, "Unable to find instance: 99"},
        {{a->id, 777777, 0, 0, 0, 0, 0}, "Unable to find instance: 777777"},
        {{a->id, -5, 0, 0, 0, 0, 0}, "Unable to find instance: -5"},
        {{a->id, plain->id, 0, 0, 0, 0, 0},
         "physics_joint_distance_create: An instance does not have an associated physics representation"},
        {{a->id, a->id, 0, 0, 0, 0, 0}, nullptr},  // one body twice: refused by the kit, -1
    };
    for (const Case& c : cases) {
        Errors().clear();
        EXPECT_EQ(Call(a, "physics_joint_distance_create", c.args).Num(), -1.0);
        if (c.message) {
            // Exactly one message is expected, so a failed lookup must end the call. The ASSERT
            // also guards the index on the next line. Rows with a null message check only the
            // result of -1.
            ASSERT_EQ(Errors().size(), 1u) << c.message;
            EXPECT_EQ(Errors()[0], c.message);
        }
    }
    Physics_FreeRoomWorld(room);
    Errors().clear();
    // Both ids name existing instances that lost their bodies with the world. The message is about
    // the room, so the world is checked before the bodies.
    EXPECT_EQ(Call(a, "physics_joint_distance_create", {a->id, b->id, 0, 0, 0, 0, 0}).Num(), -1.0);
    EXPECT_EQ(Errors()[0], "The current room does not have a physics world representation");
    Errors().clear();
    // With a world present an unknown id is ignored silently; without one even a delete reports,
    // because the world is looked for first.
    Call("physics_joint_delete", {1});
    EXPECT_EQ(Errors()[0], "The current room does not have a physics world representation");
}

TEST_F(Joints, DistanceJointDrawsBetweenItsAnchors)
{
    Joint("physics_joint_distance_create", {0, 0, 30, 40, 0});
    Draws().clear();
    Call(a, "physics_draw_debug", {});
    // The box's four sides, then the joint from (0, 0) to (30, 40).
    ASSERT_EQ(Draws().size(), 5u);
    EXPECT_EQ(Draws()[4].kind, "line");
    // The end point is back in pixels: 3 and 4 metres are drawn as 30 and 40.
    EXPECT_NEAR(Draws()[4].v[2], 30.0f, 1e-3f);
    EXPECT_NEAR(Draws()[4].v[3], 40.0f, 1e-3f);
}
}  // namespace
