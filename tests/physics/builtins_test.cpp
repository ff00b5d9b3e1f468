// The world and body built-ins as tables of (state, arguments) -> result or message, the
// effects of forces, impulses and torques, overlap tests and mass data, and the phy_* variables.
#include <cmath>
#include <functional>

#include "Files/Function/Function_TimeSource.h"
#include "Files/Physics/Physics_Main.h"
#include "Files/Run/GameData.h"
#include "Files/Room/Room_Main.h"
#include "physics_fixture.h"

using namespace phytest;

namespace {
enum : int { THING = 0, OTHER = 1 };
const double U = NAN;  // undefined result
constexpr float PI_HALF = 3.1415927f / 2;

class Builtins : public PhysicsTest {
protected:
    void SetUp() override
    {
        PhysicsTest::SetUp();
        AddObject(THING, "obj_thing");
        AddObject(OTHER, "obj_other");
        Prepare();
    }
    // Runs a built-in and checks its one message (or none) and its result.
    void Expect(CInstance* self, const char* builtin, std::vector<Val> args, const char* message, double result)
    {
        Errors().clear();
        Val r = Call(self, builtin, std::move(args));
        if (message) {
            ASSERT_EQ(Errors().size(), 1u) << builtin << "\n" << ErrorText();
            EXPECT_EQ(Errors()[0], message) << builtin;
        } else {
            EXPECT_TRUE(Errors().empty()) << builtin << "\n" << ErrorText();
        }
        if (std::isnan(result)) EXPECT_TRUE(r.IsUndefined()) << builtin;
        else EXPECT_DOUBLE_EQ(r.Num(), result) << builtin;
    }
};

const char* const NO_ROOM = "No room is available to create a physics world for";
const char* const NO_WORLD = "The current room does not have a physics world representation";
const char* const NO_BODY = "The instance does not have an associated physics representation";

TEST_F(Builtins, WorldFamilyChecks)
{
    g_RunRoom = nullptr;  // no room at all
    Expect(nullptr, "physics_world_create", {0.1}, NO_ROOM, U);
    Expect(nullptr, "physics_world_gravity", {0, 1}, NO_ROOM, U);
    Expect(nullptr, "physics_world_update_speed", {30}, NO_ROOM, U);
    Expect(nullptr, "physics_world_update_iterations", {3}, NO_ROOM, U);
    Expect(nullptr, "physics_world_draw_debug", {1}, NO_WORLD, U);
    Expect(nullptr, "physics_pause_enable", {1},
           "physics_pause_enable() The current room does not have a physics world representation", U);
    g_RunRoom = room;  // a room without a world
    Expect(nullptr, "physics_world_gravity", {0, 1}, NO_WORLD, U);
    Expect(nullptr, "physics_world_update_speed", {30}, NO_WORLD, U);
    Expect(nullptr, "physics_draw_debug", {}, NO_WORLD, U);
    EXPECT_EQ(room->m_pPhysicsWorld, nullptr);
    // Any scale makes the world, 0 too.
    Expect(nullptr, "physics_world_create", {0}, nullptr, U);
    ASSERT_NE(room->m_pPhysicsWorld, nullptr);
    EXPECT_EQ(room->m_pPhysicsWorld->pixelToMetre, 0.0f);
}

TEST_F(Builtins, WorldCreateMakesOrResetsTheWorld)
{
    room->speed = 45;
    Expect(nullptr, "physics_world_create", {0.05}, nullptr, U);
    CPhysicsWorld* w = room->m_pPhysicsWorld;
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->updateSpeed, 45);
    EXPECT_FLOAT_EQ(w->pixelToMetre, 0.05f);
    Call("physics_world_gravity", {1, 2});
    Call("physics_world_update_iterations", {-3});
    room->speed = 20;
    Expect(nullptr, "physics_world_create", {0.1}, nullptr, U);
    EXPECT_EQ(room->m_pPhysicsWorld, w);  // the same world: scale and speed only
    EXPECT_FLOAT_EQ(w->pixelToMetre, 0.1f);
    EXPECT_EQ(w->updateSpeed, 20);
    EXPECT_EQ(w->updateIterations, -3);
    EXPECT_EQ(w->kitWorld->World()->GetGravity(), b2Vec2(1, 2));
    Call("physics_pause_enable", {0.5});
    EXPECT_FALSE(w->paused);
    Call("physics_pause_enable", {0.51});
    EXPECT_TRUE(w->paused);
    Call("physics_world_update_speed", {0});
    EXPECT_EQ(w->updateSpeed, 0);
}

TEST_F(Builtins, BodyFamilyChecksAndStartingResults)
{
    MakeWorld();
    CInstance* none = Make(THING, 0, 0);  // no physics object
    struct Case {
        const char* builtin;
        std::vector<Val> args;
        double result;
    };
    const std::vector<Case> cases = {
        {"physics_apply_force", {0, 0, 1, 1}, U},       {"physics_apply_impulse", {0, 0, 1, 1}, U},
        {"physics_apply_local_force", {0, 0, 1, 1}, U}, {"physics_apply_local_impulse", {0, 0, 1, 1}, U},
        {"physics_apply_angular_impulse", {1}, U},      {"physics_apply_torque", {1}, U},
        {"physics_mass_properties", {1, 0, 0, 1}, U},   {"physics_test_overlap", {0, 0, 0, -3}, 0},
        {"physics_get_density", {0}, -1},               {"physics_get_friction", {0}, -1},
        {"physics_get_restitution", {0}, -1},           {"physics_set_density", {0, 1}, 0},
        {"physics_set_friction", {0, 1}, 0},            {"physics_set_restitution", {0, 1}, 0},
    };
    for (const Case& c : cases) Expect(none, c.builtin, c.args, NO_BODY, c.result);
    // With a body but no world: the forces need it, the torque and fixture properties do not.
    BoxBody(none, 2, 2, 1);
    Physics_FreeRoomWorld(room);
    CInstance* i = Make(THING, 0, 0);
    MakeWorld();
    BoxBody(i, 2, 2, 1);
    CPhysicsWorld* w = room->m_pPhysicsWorld;
    room->m_pPhysicsWorld = nullptr;
    Expect(i, "physics_apply_force", {0, 0, 1, 1}, NO_WORLD, U);
    Expect(i, "physics_test_overlap", {0, 0, 0, -1}, NO_WORLD, 0);
    Expect(i, "physics_apply_torque", {1}, nullptr, U);
    Expect(i, "physics_get_density", {0}, nullptr, 1);
    Expect(i, "physics_get_density", {7}, nullptr, 0);
    Expect(i, "physics_set_friction", {0, -3}, nullptr, 0);
    room->m_pPhysicsWorld = w;
    EXPECT_FLOAT_EQ(Call(i, "physics_get_friction", {0}).Num(), 0.0f);
}

TEST_F(Builtins, WrongTypedArgumentsAreReportedLastFirst)
{
    MakeWorld();
    CInstance* i = Make(THING, 0, 0);
    CInstance* j = Make(OTHER, 40, 0);
    BoxBody(i, 2, 2, 1);
    BoxBody(j, 2, 2, 1);
    const int f = Box(2, 2, 1);
    // The leading arguments given; the rest are undefined, which no number getter takes. The
    // first message is the one a player sees, so it names the last argument (the overlap test
    // reads its target before its place).
    struct Case {
        const char* builtin;
        std::vector<Val> given;
        int count;
        int firstReported;
    };
    const std::vector<Case> cases = {
        {"physics_world_gravity", {}, 2, 2},
        {"physics_apply_force", {}, 4, 4},
        {"physics_apply_local_impulse", {}, 4, 4},
        {"physics_mass_properties", {}, 4, 4},
        {"physics_set_density", {}, 2, 2},
        {"physics_remove_fixture", {}, 2, 2},
        {"physics_fixture_set_box_shape", {f}, 3, 3},
        {"physics_fixture_set_edge_shape", {f}, 5, 5},
        {"physics_fixture_bind_ext", {f}, 4, 4},
        {"physics_joint_distance_create", {-1, static_cast<int>(j->id)}, 7, 6},
        {"physics_test_overlap", {}, 4, 4},
    };
    for (const Case& c : cases) {
        std::vector<Val> args = c.given;
        args.resize(static_cast<size_t>(c.count));
        Errors().clear();
        Call(i, c.builtin, args);
        ASSERT_FALSE(Errors().empty()) << c.builtin;
        const std::string expected = "argument " + std::to_string(c.firstReported) + " incorrect type";
        EXPECT_NE(Errors()[0].find(expected), std::string::npos) << c.builtin << "\n" << ErrorText();
    }
}

TEST_F(Builtins, ForcesImpulsesAndTorquesMoveDynamicBodiesOnly)
{
    MakeWorld(0.1f);
    World()->SetGravity(0, 0);
    CInstance* dyn = Make(THING, 0, 0);
    CInstance* stat = Make(THING, 100, 0);
    BoxBody(dyn, 5, 5, 1);  // 1 x 1 metre, mass 1
    BoxBody(stat, 5, 5, 0);
    b2Body* d = dyn->m_pPhysicsObject->body;
    b2Body* s = stat->m_pPhysicsObject->body;
    d->SetAwake(false);
    Call(dyn, "physics_apply_impulse", {0, 0, 2, 0});  // at the centre: no spin
    EXPECT_TRUE(d->IsAwake());
    EXPECT_NEAR(d->GetLinearVelocity().x, 2.0f, 1e-5f);
    EXPECT_NEAR(d->GetAngularVelocity(), 0.0f, 1e-6f);
    Call(dyn, "physics_apply_impulse", {0, 10, 1, 0});  // 1 metre below the centre
    EXPECT_LT(d->GetAngularVelocity(), 0.0f);
    Call(dyn, "physics_apply_angular_impulse", {1});
    Call(stat, "physics_apply_force", {100, 0, 5, 5});
    Call(stat, "physics_apply_torque", {5});
    Frames(1);
    EXPECT_EQ(s->GetLinearVelocity(), b2Vec2(0, 0));
    EXPECT_EQ(s->GetAngularVelocity(), 0.0f);
    // A local force along the body's x on a body turned a quarter pushes along the world's y.
    d->SetTransform(d->GetPosition(), PI_HALF);
    d->SetLinearVelocity(b2Vec2(0, 0));
    d->SetAngularVelocity(0);
    Call(dyn, "physics_apply_local_force", {0, 0, 60, 0});
    Frames(1);
    EXPECT_NEAR(d->GetLinearVelocity().x, 0.0f, 1e-4f);
    EXPECT_NEAR(d->GetLinearVelocity().y, 1.0f, 1e-4f);
    Call(dyn, "physics_apply_torque", {60});
    Frames(1);
    EXPECT_GT(d->GetAngularVelocity(), 0.0f);
    EXPECT_TRUE(Errors().empty()) << ErrorText();
}

TEST_F(Builtins, ImpulsePointIsScaled)
{
    MakeWorld(0.1f);
    CInstance* i = Make(THING, 0, 0);
    BoxBody(i, 5, 5, 1);
    b2Body* b = i->m_pPhysicsObject->body;
    // (100, 50) pixels = (10, 5) metres: the impulse (0, -5) there spins the body by
    // (10 * -5 - 5 * 0) / I.
    Call(i, "physics_apply_impulse", {100, 50, 0, -5});
    EXPECT_NEAR(b->GetAngularVelocity(), -50.0f / b->GetInertia(), 1e-3f);
}

TEST_F(Builtins, MassPropertiesAndDensity)
{
    MakeWorld(0.1f);
    CInstance* i = Make(THING, 0, 0);
    BoxBody(i, 5, 5, 1);
    Call(i, "physics_mass_properties", {3, 10, 0, 10});
    b2Body* b = i->m_pPhysicsObject->body;
    EXPECT_FLOAT_EQ(b->GetMass(), 3.0f);
    EXPECT_NEAR(b->GetLocalCenter().x, 1.0f, 1e-6f);
    Call(i, "physics_set_density", {0, 2});
    EXPECT_FLOAT_EQ(b->GetMass(), 2.0f);  // recomputed from the fixtures at once
    EXPECT_FLOAT_EQ(Call(i, "physics_get_density", {0}).Num(), 2.0f);
    Call(i, "physics_set_restitution", {0, 0.5});
    EXPECT_FLOAT_EQ(Call(i, "physics_get_restitution", {0}).Num(), 0.5f);
    // A negative density is written straight into the fixture too, as is a further fixture's;
    // the body's mass follows the kit's rules and the body goes on stepping.
    Call(i, "physics_set_density", {0, -1});
    EXPECT_FLOAT_EQ(Call(i, "physics_get_density", {0}).Num(), -1.0f);
    const int f = Box(2, 2, 1);
    Call("physics_fixture_set_density", {f, -3});
    ASSERT_EQ(Bind(f, i), 1);
    EXPECT_FLOAT_EQ(Call(i, "physics_get_density", {1}).Num(), -3.0f);
    Frames(5);
    EXPECT_TRUE(std::isfinite(b->GetPosition().x) && std::isfinite(b->GetPosition().y));
}

TEST_F(Builtins, TestOverlapPlacesTheCallerAndSkipsDeadTargets)
{
    MakeWorld(0.1f);
    CInstance* self = Make(THING, 0, 0);
    CInstance* other = Make(OTHER, 100, 0);
    CInstance* plain = Make(OTHER, 100, 0);
    BoxBody(self, 5, 5, 1);
    BoxBody(other, 5, 5, 0);
    EXPECT_EQ(Call(self, "physics_test_overlap", {0, 0, 0, -1}).Num(), 1.0);  // meets itself
    EXPECT_EQ(Call(self, "physics_test_overlap", {0, 0, 0, other->id}).Num(), 0.0);
    EXPECT_EQ(Call(self, "physics_test_overlap", {95, 0, 45, other->id}).Num(), 1.0);
    EXPECT_EQ(Call(self, "physics_test_overlap", {95, 0, 0, plain->id}).Num(), 0.0);  // no body
    // A place or angle that is not a finite number goes to the library as it is, which answers
    // without harm.
    for (double bad : {std::nan(""), HUGE_VAL})
        for (const std::vector<Val>& args : {std::vector<Val>{bad, 0, 0, other->id}, std::vector<Val>{95, 0, bad, other->id}}) {
            const double answer = Call(self, "physics_test_overlap", args).Num();
            EXPECT_TRUE(answer == 0.0 || answer == 1.0) << bad;
        }
    EXPECT_TRUE(Errors().empty()) << ErrorText();
    other->m_flags |= INSTANCE_DEACTIVATED;
    EXPECT_EQ(Call(self, "physics_test_overlap", {95, 0, 0, OTHER}).Num(), 0.0);
    EXPECT_EQ(Call(self, "physics_test_overlap", {95, 0, 0, -5}).Num(), 0.0);
    EXPECT_TRUE(HasError("Unable to find instance: -5"));
}

TEST_F(Builtins, DrawDebugOfOneBody)
{
    MakeWorld(0.1f);
    CInstance* i = Make(THING, 20, 30);
    const int f = Circle(10, 1);
    Bind(f, i);
    Draws().clear();
    Call(i, "physics_draw_debug", {});
    ASSERT_EQ(Draws().size(), 1u);
    EXPECT_EQ(Draws()[0].kind, "ellipse");
    EXPECT_NEAR(Draws()[0].v[0], 10.0f, 1e-4f);
    EXPECT_NEAR(Draws()[0].v[3], 40.0f, 1e-4f);
    // An instance without a body draws nothing and says nothing.
    Draws().clear();
    Call(Make(THING, 0, 0), "physics_draw_debug", {});
    EXPECT_TRUE(Draws().empty());
    EXPECT_TRUE(Errors().empty());
}

// ---- phy_* variables ------------------------------------------------------------------------

TEST_F(Builtins, PhyVariablesReadTheBodyInRoomUnits)
{
    MakeWorld(0.1f);
    CInstance* i = Make(THING, 100, 50);
    BoxBody(i, 5, 5, 1);
    b2Body* b = i->m_pPhysicsObject->body;
    b->SetLinearVelocity(b2Vec2(6, -3));
    b->SetAngularVelocity(PI_HALF);
    b->SetTransform(b->GetPosition(), PI_HALF);
    struct Case {
        const char* name;
        double value;
    };
    const Case cases[] = {
        {"phy_position_x", 100}, {"phy_position_y", 50}, {"phy_linear_velocity_x", 60}, {"phy_linear_velocity_y", -30},
        {"phy_speed_x", 1},      {"phy_speed_y", -0.5},  {"phy_rotation", 90},          {"phy_angular_velocity", 90},
        {"phy_mass", 1},         {"phy_dynamic", 1},     {"phy_kinematic", 0},          {"phy_sleeping", 0},
        {"phy_com_x", 100},      {"phy_bullet", 0},      {"phy_active", 1},             {"phy_speed", std::sqrt(1.25)},
    };
    for (const Case& c : cases) EXPECT_NEAR(PhyGet(i, c.name).Num(), c.value, 1e-4) << c.name;
    // Without a body every read is undefined.
    CInstance* none = Make(THING, 0, 0);
    for (const Case& c : cases) EXPECT_TRUE(PhyGet(none, c.name).IsUndefined()) << c.name;
}

// Speeds per step follow the game speed as it is, a fractional one included; the number of
// contact points is a real like every other physics read.
TEST_F(Builtins, PhySpeedsFollowAFractionalGameSpeed)
{
    MakeWorld(0.1f);
    CInstance* i = Make(THING, 100, 50);
    BoxBody(i, 5, 5, 1);
    i->m_pPhysicsObject->body->SetLinearVelocity(b2Vec2(6.1f, 0));
    const bool major2 = g_bMajorVersion2;
    const double fps = GameSpeed_GetFPS();
    g_bMajorVersion2 = true;
    GameSpeed_SetFPS(30.5);
    EXPECT_NEAR(PhyGet(i, "phy_speed_x").Num(), 2.0, 1e-4);  // 61 pixels a second
    EXPECT_TRUE(PhySet(i, "phy_speed_x", 1));
    EXPECT_NEAR(i->m_pPhysicsObject->body->GetLinearVelocity().x, 3.05f, 1e-5f);
    GameSpeed_SetFPS(fps);
    // An older data file divides by the room's speed as it is: a room of speed 0 reads an
    // infinite speed per step and a speed per step written there stops the body.
    g_bMajorVersion2 = false;
    g_RunRoom->speed = 0;
    EXPECT_TRUE(std::isinf(PhyGet(i, "phy_speed_x").Num()));
    EXPECT_TRUE(PhySet(i, "phy_speed_x", 1));
    EXPECT_EQ(i->m_pPhysicsObject->body->GetLinearVelocity().x, 0.0f);
    g_RunRoom->speed = 60;
    g_bMajorVersion2 = major2;
    const Val points = PhyGet(i, "phy_collision_points");
    EXPECT_EQ(RValue_Kind(&points.v), (uint32_t)VALUE_REAL);
}

TEST_F(Builtins, PhyVariableWrites)
{
    MakeWorld(0.1f);
    CInstance* i = Make(THING, 0, 0);
    BoxBody(i, 5, 5, 0);  // static
    b2Body* b = i->m_pPhysicsObject->body;
    EXPECT_TRUE(PhySet(i, "phy_linear_velocity_x", 0));
    EXPECT_EQ(b->GetType(), b2_staticBody);  // a zero speed leaves it static
    EXPECT_TRUE(PhySet(i, "phy_angular_velocity", 90));
    EXPECT_EQ(b->GetAngularVelocity(), 0.0f);
    EXPECT_TRUE(PhySet(i, "phy_linear_velocity_x", 20));
    EXPECT_EQ(b->GetType(), b2_kinematicBody);  // a speed makes it a moving kinematic body
    EXPECT_NEAR(b->GetLinearVelocity().x, 2.0f, 1e-6f);
    EXPECT_TRUE(PhySet(i, "phy_speed_y", 1));    // pixels per step at 60 frames per second
    EXPECT_NEAR(b->GetLinearVelocity().y, 6.0f, 1e-5f);
    EXPECT_TRUE(PhySet(i, "phy_position_x", 30));
    EXPECT_NEAR(b->GetPosition().x, 3.0f, 1e-6f);
    EXPECT_TRUE(PhySet(i, "phy_rotation", 180));
    EXPECT_NEAR(b->GetAngle(), 3.1415927f, 1e-6f);
    EXPECT_TRUE(PhySet(i, "phy_bullet", 0.6));
    EXPECT_TRUE(b->IsBullet());
    EXPECT_TRUE(PhySet(i, "phy_fixed_rotation", 1));
    EXPECT_TRUE(b->IsFixedRotation());
    EXPECT_TRUE(PhySet(i, "phy_linear_damping", 0.25));
    EXPECT_FLOAT_EQ(b->GetLinearDamping(), 0.25f);
    EXPECT_TRUE(Errors().empty()) << ErrorText();
}

TEST_F(Builtins, PhyVariableWriteMessages)
{
    CInstance* none = Make(THING, 0, 0);
    // No world in the room: the world rows report the room, the others the object.
    EXPECT_FALSE(PhySet(none, "phy_position_x", 1));
    EXPECT_TRUE(HasError("Can not set any physics properties as physics has not been in this room."));
    Errors().clear();
    EXPECT_FALSE(PhySet(none, "phy_rotation", 1));
    EXPECT_TRUE(HasError("Can not set the physics property for object \"obj_thing\", as physics have not been enabled for this object."));
    // No room: the world rows do nothing and succeed.
    Errors().clear();
    g_RunRoom = nullptr;
    EXPECT_TRUE(PhySet(none, "phy_position_x", 1));
    EXPECT_TRUE(Errors().empty());
    g_RunRoom = room;
}
}  // namespace
