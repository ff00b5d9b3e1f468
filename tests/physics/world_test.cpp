// The physics world in-process: its defaults and copies, gravity, collision categories and
// binding, the frame's step (sub-steps, forces, pause, paths, instances following their bodies,
// destroyed instances) and the contacts dispatched as collision events with their queries.
#include <cmath>
#include <functional>

#include "Files/Object/Object_Lists.h"
#include "Files/Physics/PhysicsFixture_Class.h"
#include "Files/Physics/PhysicsJoint.h"
#include "Files/Physics/Physics_Main.h"
#include "Files/Variable/Variable_BuiltIn_InstanceState.h"
#include "Platform/Console.h"
#include "physics_fixture.h"

using namespace phytest;

namespace {
enum : int { FLOOR = 0, BALL = 1, PLAIN = 2, CHILD = 3 };

class WorldTest : public PhysicsTest {
protected:
    void SetUp() override
    {
        PhysicsTest::SetUp();
        AddObject(FLOOR, "obj_floor");
        AddObject(BALL, "obj_ball");
        AddObject(PLAIN, "obj_plain");
        AddCollision(BALL, FLOOR);
        AddCollision(FLOOR, BALL);
    }
    // A static floor 200 x 20 pixels centred at (100, 200) and a 20 x 20 box above it.
    void FloorAndBox(CInstance*& floor, CInstance*& box, float boxY = 100.0f)
    {
        floor = Make(FLOOR, 100, 200);
        box = Make(BALL, 100, boxY);
        BoxBody(floor, 100, 10, 0);
        BoxBody(box, 10, 10, 1);
    }
};

TEST_F(WorldTest, NewWorldHasTheDocumentedDefaults)
{
    CPhysicsWorld w(0.05f, 30);
    EXPECT_EQ(w.kitWorld->World()->GetGravity(), b2Vec2(0, 10));
    EXPECT_EQ(w.updateIterations, 10);
    EXPECT_EQ(w.updateSpeed, 30);
    EXPECT_FLOAT_EQ(w.pixelToMetre, 0.05f);
    EXPECT_FALSE(w.paused);
    EXPECT_EQ(w.contactStack.contactCount, 0);
    EXPECT_EQ(w.contactStack.contactCapacity, 10);
    for (const CollisionCategory& c : w.categories) EXPECT_EQ(c.objectIndex, -1);
}

TEST_F(WorldTest, CloneKeepsSettingsAndCurrentGravityButNotPauseOrCategories)
{
    CPhysicsWorld w(0.05f, 30);
    w.SetGravity(1, -2);
    w.updateIterations = 4;
    w.paused = true;
    w.categories[0].objectIndex = 3;
    CPhysicsWorld* c = CPhysicsWorld::Clone(w);
    EXPECT_EQ(c->kitWorld->World()->GetGravity(), b2Vec2(1, -2));
    EXPECT_EQ(c->updateIterations, 4);
    EXPECT_EQ(c->updateSpeed, 30);
    EXPECT_FLOAT_EQ(c->pixelToMetre, 0.05f);
    EXPECT_FALSE(c->paused);
    EXPECT_EQ(c->categories[0].objectIndex, -1);
    delete c;
}

TEST_F(WorldTest, GravityWakesSleepingDynamicBodiesUnlessZero)
{
    Prepare();
    MakeWorld();
    CInstance* dyn = Make(PLAIN, 0, 0);
    CInstance* stat = Make(PLAIN, 100, 0);
    CInstance* kin = Make(PLAIN, 200, 0);
    BoxBody(dyn, 5, 5, 1);
    // The library cannot put a static body to sleep: it is made asleep.
    const int asleep = Box(5, 5, 0);
    Call("physics_fixture_set_awake", {asleep, 0});
    Bind(asleep, stat);
    ASSERT_FALSE(stat->m_pPhysicsObject->body->IsAwake());
    const int f = Box(5, 5, 0);
    Call("physics_fixture_set_kinematic", {f});
    Bind(f, kin);
    for (CInstance* i : {dyn, kin}) i->m_pPhysicsObject->body->SetAwake(false);
    World()->SetGravity(0, 0);
    EXPECT_FALSE(dyn->m_pPhysicsObject->body->IsAwake());
    World()->SetGravity(0, 0.5f);
    EXPECT_TRUE(dyn->m_pPhysicsObject->body->IsAwake());
    EXPECT_FALSE(stat->m_pPhysicsObject->body->IsAwake());
    EXPECT_FALSE(kin->m_pPhysicsObject->body->IsAwake());
}

// A gravity that is not a finite number is refused: the world keeps its gravity and its bodies
// keep falling, instead of every dynamic body ending at NaN.
TEST_F(WorldTest, GravityThatIsNotFiniteIsRefused)
{
    Prepare();
    MakeWorld();
    CInstance* ball = Make(BALL, 100, 100);
    BoxBody(ball, 5, 5, 1);
    Physics_InstallAssertHandler();
    for (double g : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
        Errors().clear();
        Call("physics_world_gravity", {0, g});
        EXPECT_TRUE(HasError("b2IsValid(gravity)")) << g << ": " << ErrorText();
        Call("physics_world_gravity", {g, 0});
        EXPECT_EQ(World()->kitWorld->World()->GetGravity(), b2Vec2(0, 10)) << g;
    }
    Frames(10);
    EXPECT_TRUE(std::isfinite(ball->x));
    EXPECT_GT(ball->y, 100.0f);
}

TEST_F(WorldTest, BoxFallsOntoFloorAndRests)
{
    Prepare();
    MakeWorld();
    CInstance *floor, *box;
    FloorAndBox(floor, box);
    Frames(180);
    // The floor's top is at 190: the box's centre rests 10 pixels above it.
    EXPECT_NEAR(box->y, 180.0f, 0.5f);
    EXPECT_NEAR(box->x, 100.0f, 0.01f);
    EXPECT_NEAR(box->m_state.image_angle, 0.0f, 0.01f);
    EXPECT_FLOAT_EQ(floor->y, 200.0f);
    const float restY = box->y;
    Frames(30);
    EXPECT_NEAR(box->y, restY, 0.05f);
}

TEST_F(WorldTest, ForceActsOnTheFirstSubStepOfTheFrameOnly)
{
    struct Case {
        int updateSpeed;
        float expectedDv;  // velocity change of the frame for a = 1
    };
    const Case cases[] = {{60, 1.0f / 60}, {120, 1.0f / 120}, {90, 1.0f / 90}, {30, 1.0f / 60}};
    Prepare();
    for (const Case& c : cases) {
        MakeWorld(1.0f, c.updateSpeed);
        World()->SetGravity(0, 0);
        CInstance* i = Make(PLAIN, 0, 0);
        BoxBody(i, 0.5f, 0.5f, 1);  // 1 x 1 metre, mass 1
        ASSERT_NEAR(i->m_pPhysicsObject->body->GetMass(), 1.0f, 1e-5f);
        Call(i, "physics_apply_force", {0, 0, 1, 0});
        Frames(1);
        EXPECT_NEAR(i->m_pPhysicsObject->body->GetLinearVelocity().x, c.expectedDv, 1e-6f) << c.updateSpeed;
        Frames(1);  // nothing carries over to the next frame
        EXPECT_NEAR(i->m_pPhysicsObject->body->GetLinearVelocity().x, c.expectedDv, 1e-6f) << c.updateSpeed;
        Physics_FreeRoomWorld(room);
    }
}

TEST_F(WorldTest, NoStepWithoutUpdateSpeedButPreviousPositionsAndCopyBack)
{
    Prepare();
    MakeWorld(0.1f, 0);
    CInstance* i = Make(PLAIN, 50, 50);
    BoxBody(i, 5, 5, 1);
    i->x = 0;  // moved by script: the copy back puts it at its body again
    Frames(3);
    EXPECT_FLOAT_EQ(i->x, 50.0f);
    EXPECT_FLOAT_EQ(i->y, 50.0f);
    EXPECT_FLOAT_EQ(i->m_pPhysicsObject->previousY, 5.0f);
}

TEST_F(WorldTest, PausedWorldKeepsBodiesAndSendsNoEvents)
{
    Prepare();
    MakeWorld();
    CInstance *floor, *box;
    FloorAndBox(floor, box, 180);  // already touching
    Call("physics_pause_enable", {1});
    Frames(10);
    EXPECT_FLOAT_EQ(box->y, 180.0f);
    EXPECT_TRUE(Events().empty());
    Call("physics_pause_enable", {0});
    Frames(2);
    EXPECT_FALSE(Events().empty());
}

TEST_F(WorldTest, BodyAtQuarterTurnGivesImageAngleMinus90AndOffsetRotates)
{
    Prepare();
    MakeWorld(0.1f);
    CInstance* i = Make(PLAIN, 0, 0);
    BoxBody(i, 5, 5, 0);
    i->m_pPhysicsObject->body->SetTransform(b2Vec2(1, 2), PHYSICS_PI / 2);
    i->m_pPhysicsObject->offsetX = 10;  // as bound from an object's own shape
    Frames(1);
    EXPECT_NEAR(i->m_state.image_angle, -90.0f, 1e-3f);
    // Body at (10, 20) pixels plus the offset (10, 0) turned by a quarter: (0, 10).
    EXPECT_NEAR(i->x, 10.0f, 1e-3f);
    EXPECT_NEAR(i->y, 30.0f, 1e-3f);
}

TEST_F(WorldTest, DestroyedInstanceLosesBodyAndJointsAtTheNextUpdate)
{
    Prepare();
    MakeWorld();
    CInstance* a = Make(PLAIN, 0, 0);
    CInstance* b = Make(PLAIN, 50, 0);
    BoxBody(a, 5, 5, 1);
    BoxBody(b, 5, 5, 1);
    const int joint = static_cast<int>(Call(a, "physics_joint_distance_create", {a->id, b->id, 0, 0, 50, 0, 0}).Num());
    ASSERT_GT(joint, 0);
    a->m_flags |= INSTANCE_DESTROYED;
    a->x = -500;
    Frames(1);
    EXPECT_EQ(a->m_pPhysicsObject, nullptr);
    EXPECT_FLOAT_EQ(a->x, -500.0f);  // not copied back
    EXPECT_EQ(PhysicsJoint_Find(joint), nullptr);
    EXPECT_EQ(World()->kitWorld->World()->GetBodyCount(), 1);
    EXPECT_EQ(World()->kitWorld->World()->GetJointCount(), 0);
}

TEST_F(WorldTest, PathsMoveStaticBodiesEvenWhilePaused)
{
    Prepare();
    MakeWorld();
    CInstance* i = Make(PLAIN, 10, 10);
    BoxBody(i, 5, 5, 0);
    Call("physics_pause_enable", {1});
    // No path resource: the path step does nothing, but the static body follows its instance.
    Instance_PathData(i, true)->path_index = -1;
    i->x = 40;
    World()->Update(60, true);
    EXPECT_NEAR(i->m_pPhysicsObject->body->GetPosition().x, 4.0f, 1e-5f);
}

// ---- categories -----------------------------------------------------------------------------

TEST_F(WorldTest, CategoriesGiveMutualMasksAndRefreshEarlierFixtures)
{
    Prepare();
    MakeWorld();
    CInstance* floor = Make(FLOOR, 0, 0);
    BoxBody(floor, 5, 5, 0);
    const CollisionCategory* c = World()->categories;
    EXPECT_EQ(c[0].objectIndex, FLOOR);
    EXPECT_EQ(c[0].categoryBit, 0x1u);
    EXPECT_EQ(c[0].categoryMask, 0u);
    CInstance* ball = Make(BALL, 0, 0);
    BoxBody(ball, 5, 5, 1);
    EXPECT_EQ(c[1].objectIndex, BALL);
    EXPECT_EQ(c[1].categoryBit, 0x2u);
    EXPECT_EQ(c[0].categoryMask, 0x2u);
    EXPECT_EQ(c[1].categoryMask, 0x1u);
    // The floor's fixture, made before the ball's category existed, now collides with it.
    const KitFilter f = Kit_GetFilter(floor->m_pPhysicsObject->body->GetFixtureList());
    EXPECT_EQ(f.categoryBits, 0x1u);
    EXPECT_EQ(f.maskBits, 0x2u);
}

TEST_F(WorldTest, ObjectWithoutCollisionEventsCollidesWithNothing)
{
    Prepare();
    MakeWorld();
    CInstance* plain = Make(PLAIN, 100, 100);
    CInstance* floor = Make(FLOOR, 100, 200);
    BoxBody(plain, 10, 10, 1);
    BoxBody(floor, 100, 10, 0);
    EXPECT_EQ(World()->GetCollisionCategory(PLAIN), -1);
    const KitFilter f = Kit_GetFilter(plain->m_pPhysicsObject->body->GetFixtureList());
    EXPECT_EQ(f.categoryBits, 0u);
    EXPECT_EQ(f.maskBits, 0u);
    Frames(120);
    EXPECT_GT(plain->y, 260.0f);  // fell through the floor
}

TEST_F(WorldTest, PositiveCollisionGroupForcesContact)
{
    Prepare();
    MakeWorld();
    CInstance* plain = Make(PLAIN, 100, 100);
    CInstance* floor = Make(PLAIN, 100, 200);
    for (auto [inst, hh, density] : {std::tuple{plain, 10.0f, 1.0f}, std::tuple{floor, 10.0f, 0.0f}}) {
        const int f = Box(inst == plain ? 10 : 100, hh, density);
        Call("physics_fixture_set_collision_group", {f, 3});
        Bind(f, inst);
    }
    Frames(120);
    EXPECT_NEAR(plain->y, 180.0f, 0.5f);
}

TEST_F(WorldTest, ChildSharesParentCategoryOnlyWithEqualPartnerCount)
{
    AddObject(CHILD, "obj_child", BALL);
    Prepare();
    MakeWorld();
    // The child inherits the ball's collision event with the floor: same partner count.
    EXPECT_EQ(World()->GetCollisionCategory(CHILD), World()->GetCollisionCategory(BALL));
    EXPECT_EQ(World()->categories[World()->GetCollisionCategory(CHILD)].objectIndex, BALL);
}

TEST_F(WorldTest, ChildWithOneMorePartnerGetsItsOwnCategory)
{
    AddObject(CHILD, "obj_child", BALL);
    AddCollision(CHILD, PLAIN);
    Prepare();
    MakeWorld();
    const int ball = World()->GetCollisionCategory(BALL);
    const int child = World()->GetCollisionCategory(CHILD);
    EXPECT_NE(ball, child);
    EXPECT_EQ(World()->categories[child].objectIndex, CHILD);
}

TEST_F(WorldTest, ThirtyThirdCategoryIsReportedAndCollidesWithNothing)
{
    for (int k = 3; k < 40; ++k) {
        AddObject(k, ("obj_" + std::to_string(k)).c_str());
        AddCollision(k, k);  // each collides with itself
    }
    Prepare();
    MakeWorld();
    for (int k = 3; k < 35; ++k) EXPECT_GE(World()->GetCollisionCategory(k), 0) << k;
    EXPECT_TRUE(Errors().empty()) << ErrorText();
    EXPECT_EQ(World()->GetCollisionCategory(35), -1);
    EXPECT_TRUE(HasError("Unable to assign a collision category for object obj_35.\nConsider using parenting"));
}

// ---- binding ----------------------------------------------------------------------------------

TEST_F(WorldTest, BodyTypeFollowsDensityAndKinematicFlag)
{
    struct Case {
        float density;
        bool kinematic;
        b2BodyType type;
    };
    const Case cases[] = {{0, true, b2_kinematicBody}, {0.5f, true, b2_dynamicBody}, {0, false, b2_staticBody}};
    Prepare();
    MakeWorld();
    for (const Case& c : cases) {
        const int f = Box(5, 5, c.density);
        if (c.kinematic) Call("physics_fixture_set_kinematic", {f});
        CInstance* i = Make(PLAIN, 0, 0);
        Bind(f, i);
        EXPECT_EQ(i->m_pPhysicsObject->body->GetType(), c.type) << c.density << " " << c.kinematic;
    }
}

TEST_F(WorldTest, FurtherFixtureKeepsBodyTypeAndIdsAreNotReused)
{
    Prepare();
    MakeWorld();
    CInstance* i = Make(PLAIN, 0, 0);
    EXPECT_EQ(BoxBody(i, 5, 5, 1), 0);
    const int kin = Box(5, 5, 0);
    Call("physics_fixture_set_kinematic", {kin});
    EXPECT_EQ(Bind(kin, i), 1);
    EXPECT_EQ(i->m_pPhysicsObject->body->GetType(), b2_dynamicBody);
    EXPECT_EQ(Call(i, "physics_remove_fixture", {-1, 1}).Num(), 1.0);
    EXPECT_EQ(Bind(kin, i), 2);
    EXPECT_EQ(Call(i, "physics_get_density", {1}).Num(), 0.0);
}

TEST_F(WorldTest, BindOffsetShiftsTheShapeNotTheBodyAndLeavesTheDefinition)
{
    Prepare();
    MakeWorld(0.1f);
    CInstance* i = Make(PLAIN, 100, 50);
    const int f = Box(5, 5, 1);
    EXPECT_EQ(Call(i, "physics_fixture_bind_ext", {f, -1, 10, 0}).Num(), 0.0);
    b2Body* body = i->m_pPhysicsObject->body;
    EXPECT_EQ(body->GetPosition(), b2Vec2(10, 5));
    const auto* shape = static_cast<const b2PolygonShape*>(body->GetFixtureList()->GetShape());
    EXPECT_NEAR(shape->m_vertices[0].x, 0.5f, 1e-5f);  // 10 pixels to the right
    EXPECT_NEAR(shape->m_vertices[1].x, 1.5f, 1e-5f);
    const auto* def = static_cast<const b2PolygonShape*>(PhysicsFixture_Find(f)->definition->shape);
    EXPECT_NEAR(def->m_centroid.x, 0.0f, 1e-6f);
    EXPECT_NEAR(def->m_vertices[0].x, -0.5f, 1e-6f);
}

// A bind offset that is not finite, or one so large that the shifted shape rounds away, makes the
// body with a shape the kit refuses (reported in debug mode), and touches not the fixture's own
// shape, which binds unshifted afterwards. A chain whose shifted points collapse onto each other
// is refused rather than handed to the library, which would end the program.
TEST_F(WorldTest, WildBindOffsetsLeaveTheFixtureWhole)
{
    Prepare();
    MakeWorld(0.1f);
    Physics_InstallAssertHandler();
    const int box = Box(5, 5, 1);
    const int chain = static_cast<int>(Call("physics_fixture_create", {}).Num());
    Call("physics_fixture_set_chain_shape", {chain, 0});
    Call("physics_fixture_add_point", {chain, 0, 0});
    Call("physics_fixture_add_point", {chain, 10, 0});
    struct Case {
        int fixture;
        double dx;
        bool bound;          // a body is made
        const char* report;  // the kit's report in debug mode
    };
    const Case cases[] = {
        {box, std::nan(""), true, "b2IsValid(vertex)"},
        {box, HUGE_VAL, true, "b2IsValid(vertex)"},
        {chain, -HUGE_VAL, true, "b2DistanceSquared(v1, v2) > b2_linearSlop * b2_linearSlop"},
        {box, 1e9, true, "area > b2_epsilon"},
        {chain, 1e9, true, "b2DistanceSquared(v1, v2) > b2_linearSlop * b2_linearSlop"},
    };
    for (const Case& c : cases) {
        Errors().clear();
        CInstance* i = Make(PLAIN, 100, 100);
        const double id = Call(i, "physics_fixture_bind_ext", {c.fixture, -1, c.dx, 0}).Num();
        EXPECT_EQ(id, c.bound ? 0.0 : -1.0) << c.dx;
        EXPECT_EQ(i->m_pPhysicsObject != nullptr, c.bound) << c.dx;
        EXPECT_TRUE(HasError(c.report)) << c.dx << ": " << ErrorText();
    }
    const auto* def = static_cast<const b2PolygonShape*>(PhysicsFixture_Find(box)->definition->shape);
    EXPECT_EQ(def->m_vertices[0], b2Vec2(-0.5f, -0.5f));
    EXPECT_EQ(def->m_centroid, b2Vec2(0, 0));
    CInstance* plain = Make(PLAIN, 100, 100);
    ASSERT_EQ(Bind(box, plain), 0);
    EXPECT_FLOAT_EQ(plain->m_pPhysicsObject->body->GetMass(), 1.0f);
    CInstance* edge = Make(PLAIN, 100, 100);
    ASSERT_EQ(Bind(chain, edge), 0);
    const auto* kit = static_cast<const b2ChainShape*>(edge->m_pPhysicsObject->body->GetFixtureList()->GetShape());
    EXPECT_EQ(kit->m_vertices[1], b2Vec2(1, 0));
}

// The library ends the program when a dynamic body's inertia about its centre of mass does not
// come out positive, which an overflowing shape or a shape far from the body's origin brings
// about by rounding. Whatever would make it so is refused and the body stays as it was.
TEST_F(WorldTest, MassesTheLibraryCannotWorkOutAreRefused)
{
    Prepare();
    MakeWorld(0.1f);
    Physics_InstallAssertHandler();
    struct Case {
        const char* name;
        std::function<int(CInstance*)> bind;  // the id the bind answers
    };
    const Case cases[] = {
        {"a circle of overflowing mass", [this](CInstance* i) { return Bind(Circle(1e30f, 1), i); }},
        {"a box of overflowing mass", [this](CInstance* i) { return Bind(Box(1e30f, 1e30f, 1), i); }},
        {"a circle far from the body origin",
         [this](CInstance* i) { return static_cast<int>(Call(i, "physics_fixture_bind_ext", {Circle(5, 1), -1, 1e6, 0}).Num()); }},
    };
    for (const Case& c : cases) {
        Errors().clear();
        CInstance* i = Make(BALL, 100, 100);
        EXPECT_EQ(c.bind(i), 0) << c.name;
        EXPECT_TRUE(HasError("m_I > 0.0f")) << c.name << ": " << ErrorText();
        ASSERT_NE(i->m_pPhysicsObject, nullptr) << c.name;
        EXPECT_EQ(i->m_pPhysicsObject->body->GetFixtureList(), nullptr) << c.name;
    }
    // Together with a fixture at its origin the far circle can be worked out; left alone it
    // cannot, so neither removing nor emptying the near one is taken.
    CInstance* pair = Make(BALL, 100, 100);
    ASSERT_EQ(Bind(Circle(5, 1), pair), 0);
    ASSERT_EQ(Call(pair, "physics_fixture_bind_ext", {Circle(5, 1), -1, 1e6, 0}).Num(), 1.0);
    Errors().clear();
    EXPECT_EQ(Call(pair, "physics_remove_fixture", {-1, 0}).Num(), 0.0);
    Call(pair, "physics_set_density", {0, 0});
    EXPECT_EQ(Call(pair, "physics_get_density", {0}).Num(), 1.0);
    EXPECT_TRUE(HasError("m_I > 0.0f")) << ErrorText();
    Frames(10);
    EXPECT_TRUE(std::isfinite(pair->x) && std::isfinite(pair->y));
}

// A bind offset moves a shape's points and nothing else of a polygon: its stored centroid (and
// normals) stay where the fixture had them, and so do a loop's ghost vertices. An open chain's
// ghost vertices, which the library needs at its ends, keep continuing the end segments. The floor
// is a chain bound 20 pixels below its points.
TEST_F(WorldTest, BindOffsetMovesPointsButNotAPolygonsCentroid)
{
    Prepare();
    MakeWorld(0.1f);
    CInstance* floor = Make(FLOOR, 0, 0);
    const int chain = static_cast<int>(Call("physics_fixture_create", {}).Num());
    Call("physics_fixture_set_chain_shape", {chain, 0});
    for (float x : {0.0f, 100.0f, 200.0f}) Call("physics_fixture_add_point", {chain, x, 80});
    ASSERT_EQ(Call(floor, "physics_fixture_bind_ext", {chain, -1, 0, 20}).Num(), 0.0);
    const auto* kit = static_cast<const b2ChainShape*>(floor->m_pPhysicsObject->body->GetFixtureList()->GetShape());
    ASSERT_EQ(kit->m_count, 3);
    EXPECT_NEAR(kit->m_vertices[0].y, 10.0f, 1e-5f);
    EXPECT_NEAR(kit->m_prevVertex.x, -10.0f, 1e-5f);
    EXPECT_NEAR(kit->m_prevVertex.y, 10.0f, 1e-5f);
    EXPECT_NEAR(kit->m_nextVertex.x, 30.0f, 1e-5f);
    EXPECT_NEAR(kit->m_nextVertex.y, 10.0f, 1e-5f);
    CInstance* box = Make(BALL, 100, 130);
    const int f = Box(10, 10, 1);
    ASSERT_EQ(Call(box, "physics_fixture_bind_ext", {f, -1, 30, -50}).Num(), 0.0);
    const auto* poly = static_cast<const b2PolygonShape*>(box->m_pPhysicsObject->body->GetFixtureList()->GetShape());
    ASSERT_EQ(poly->m_count, 4);
    EXPECT_NEAR(poly->m_vertices[0].x, 2.0f, 1e-5f);   // -1 + 3 metres
    EXPECT_NEAR(poly->m_vertices[0].y, -6.0f, 1e-5f);  // -1 - 5 metres
    EXPECT_EQ(poly->m_centroid, b2Vec2(0, 0));
    EXPECT_EQ(poly->m_normals[0], static_cast<const b2PolygonShape*>(PhysicsFixture_Find(f)->definition->shape)->m_normals[0]);
    // A loop's ghost vertices are the kit's own and stay where the fixture had them.
    const int loop = static_cast<int>(Call("physics_fixture_create", {}).Num());
    Call("physics_fixture_set_chain_shape", {loop, 1});
    for (const auto& [x, y] : {std::pair{0, 0}, std::pair{100, 0}, std::pair{100, 100}, std::pair{0, 100}})
        Call("physics_fixture_add_point", {loop, x, y});
    CInstance* ring = Make(FLOOR, 0, 0);
    ASSERT_EQ(Call(ring, "physics_fixture_bind_ext", {loop, -1, 50, 0}).Num(), 0.0);
    const auto* def = static_cast<const b2ChainShape*>(PhysicsFixture_Find(loop)->definition->shape);
    const auto* bound = static_cast<const b2ChainShape*>(ring->m_pPhysicsObject->body->GetFixtureList()->GetShape());
    ASSERT_EQ(bound->m_count, def->m_count);
    EXPECT_NEAR(bound->m_vertices[0].x, def->m_vertices[0].x + 5.0f, 1e-5f);
    EXPECT_EQ(bound->m_prevVertex, def->m_prevVertex);
    EXPECT_EQ(bound->m_nextVertex, def->m_nextVertex);
}

TEST_F(WorldTest, ObjectShapeBodyFollowsInstanceThroughItsOffset)
{
    CObject* o = Object_Find(PLAIN);
    o->physicsShape = 0;  // circle: centre (8, 8), a point on the rim at x = 8
    o->physicsVertices = {8, 8, 8, 0};
    o->physicsDensity = 1;
    Prepare();
    MakeWorld(0.1f);
    CInstance* i = Make(PLAIN, 100, 100);
    const int fixtures = PhysicsFixture_Count();
    Physics_CreateInstanceBody(i, room);
    EXPECT_EQ(PhysicsFixture_Count(), fixtures);  // the temporary fixture is gone
    ASSERT_NE(i->m_pPhysicsObject, nullptr);
    EXPECT_EQ(i->m_pPhysicsObject->body->GetPosition(), b2Vec2(10.8f, 10.8f));
    const auto* c = static_cast<const b2CircleShape*>(i->m_pPhysicsObject->body->GetFixtureList()->GetShape());
    EXPECT_NEAR(c->m_radius, 0.8f, 1e-6f);
    World()->SetGravity(0, 0);
    Frames(1);
    EXPECT_NEAR(i->x, 100.0f, 1e-4f);
    EXPECT_NEAR(i->y, 100.0f, 1e-4f);
}

TEST_F(WorldTest, ObjectShapeMessages)
{
    struct Case {
        int shape;
        std::vector<float> vertices;
        float xscale, yscale;
        const char* message;  // error text, or console text when prefixed with '>'
    };
    const Case cases[] = {
        {0, {}, 1, 1, ">Physics data with no vertices found, ignoring"},
        {0, {4, 4}, 1, 1, "Corrupt shape data for obj_plain"},
        {0, {4, 4, 4, 0}, 1, 2, "Image scale for physics object using circle collision should not vary across axes: obj_plain"},
        {2, {0, 0, 10, 0}, 1, 1, "Too few vertices in polygon shape fixture for obj_plain"},
    };
    Prepare();
    MakeWorld();
    for (const Case& c : cases) {
        CObject* o = Object_Find(PLAIN);
        o->physicsShape = c.shape;
        o->physicsVertices = c.vertices;
        CInstance* i = Make(PLAIN, 0, 0);
        i->m_state.image_xscale = c.xscale;
        i->m_state.image_yscale = c.yscale;
        Errors().clear();
        Physics_CreateInstanceBody(i, room);
        if (c.message[0] == '>') {
            EXPECT_TRUE(Errors().empty()) << ErrorText();
        } else {
            EXPECT_TRUE(HasError(c.message)) << ErrorText();
        }
        if (c.shape == 0) {
            EXPECT_EQ(i->m_pPhysicsObject, nullptr) << c.message;
        }
    }
}

TEST_F(WorldTest, MirroredPolygonInstanceStaysClockwise)
{
    CObject* o = Object_Find(PLAIN);
    o->physicsShape = 1;
    o->physicsVertices = {0, 0, 16, 0, 16, 16, 0, 16};
    o->physicsDensity = 1;
    Prepare();
    MakeWorld();
    CInstance* i = Make(PLAIN, 0, 0);
    i->m_state.image_xscale = -1;
    Physics_CreateInstanceBody(i, room);
    EXPECT_TRUE(Errors().empty()) << ErrorText();
    ASSERT_NE(i->m_pPhysicsObject, nullptr);
    EXPECT_NEAR(i->m_pPhysicsObject->body->GetMass(), 1.6f * 1.6f, 1e-4f);
}

// ---- contacts -------------------------------------------------------------------------------

TEST_F(WorldTest, TouchingPairGetsBothCollisionEventsEveryFrame)
{
    Prepare();
    MakeWorld();
    CInstance *floor, *box;
    FloorAndBox(floor, box, 181);
    Frames(1);
    ASSERT_EQ(Events().size(), 2u);
    EXPECT_EQ(Events()[0].type, EVENT_COLLISION);
    // Whichever fixture the kit lists first: each side gets the other's object as number.
    for (const EventRecord& e : Events()) EXPECT_EQ(e.number, e.other->object_index);
    EXPECT_NE(Events()[0].self, Events()[1].self);
    Frames(1);
    EXPECT_EQ(Events().size(), 4u);
}

TEST_F(WorldTest, ContactQueriesAnswerInsideTheEventOnlyForItsInstances)
{
    Prepare();
    MakeWorld();
    CInstance *floor, *box;
    FloorAndBox(floor, box, 181);
    CInstance* plain = Make(PLAIN, 0, 0);
    struct Seen {
        double points = -1, x0 = 0, y0 = 0, nx = 0, ny = 0, plainPoints = -1;
        bool plainX = true, beyond = true;
    } seen;
    OnEvent() = [&](const EventRecord& e) {
        if (e.self != box) return;
        seen.points = PhyGet(box, "phy_collision_points").Num();
        seen.x0 = PhyGet(box, "phy_collision_x", 0).Num();
        seen.y0 = PhyGet(box, "phy_collision_y", 0).Num();
        seen.nx = PhyGet(box, "phy_col_normal_x", 0).Num();
        seen.ny = PhyGet(box, "phy_col_normal_y", 0).Num();
        seen.plainPoints = PhyGet(plain, "phy_collision_points").Num();
        float x, y;
        seen.plainX = World()->GetContactPoint(plain, 0, x, y);
        seen.beyond = World()->GetContactPoint(box, static_cast<int32_t>(seen.points), x, y);
    };
    Frames(1);
    EXPECT_EQ(seen.points, 2.0);
    EXPECT_NEAR(seen.y0, 190.0, 1.0);  // on the floor's top
    EXPECT_NEAR(seen.x0, 100.0, 11.0);
    EXPECT_NEAR(std::fabs(seen.ny), 1.0, 1e-4);
    EXPECT_NEAR(seen.nx, 0.0, 1e-4);
    EXPECT_EQ(seen.plainPoints, 0.0);
    EXPECT_FALSE(seen.plainX);
    EXPECT_FALSE(seen.beyond);
    // Outside events nothing is current.
    EXPECT_EQ(PhyGet(box, "phy_collision_points").Num(), 0.0);
    EXPECT_TRUE(PhyGet(box, "phy_collision_x", -1).IsUndefined());
    EXPECT_TRUE(HasError("Invalid index passed to phy_collision_x -1"));
}

// Points are numbered across the manifolds of one contact in order, in pixels; each answers
// its own manifold's normal. A side whose fixture was forgotten no longer takes part.
TEST_F(WorldTest, ContactPointsAreNumberedAcrossManifoldsAndScaledToPixels)
{
    Prepare();
    MakeWorld(0.1f);
    CInstance *floor, *box;
    FloorAndBox(floor, box, 181);
    CInstance* plain = Make(PLAIN, 0, 0);
    PhysicsContact c{};
    c.manifoldCount = 2;
    c.fixtureA = floor->m_pPhysicsObject->body->GetFixtureList();
    c.fixtureB = box->m_pPhysicsObject->body->GetFixtureList();
    c.manifolds[0].pointCount = 2;
    c.worldManifolds[0].normal.Set(0, 1);
    c.worldManifolds[0].points[0].Set(1.5f, 2.0f);
    c.worldManifolds[0].points[1].Set(3.0f, 2.5f);
    c.manifolds[1].pointCount = 1;
    c.worldManifolds[1].normal.Set(0.6f, -0.8f);
    c.worldManifolds[1].points[0].Set(-0.5f, 4.0f);
    World()->currentContact = &c;
    struct Case {
        int32_t index;
        bool found;
        float x, y, nx, ny;
    };
    const Case cases[] = {
        {0, true, 15, 20, 0, 1},
        {1, true, 30, 25, 0, 1},
        {2, true, -5, 40, 0.6f, -0.8f},
        {3, false, 0, 0, 0, 0},
    };
    for (CInstance* who : {floor, box}) {
        EXPECT_EQ(World()->GetContactCount(who), 3);
        EXPECT_EQ(PhyGet(who, "phy_collision_points").Num(), 3.0);
        for (const Case& k : cases) {
            float x = 99, y = 99, nx = 99, ny = 99;
            EXPECT_EQ(World()->GetContactPoint(who, k.index, x, y), k.found) << k.index;
            EXPECT_EQ(World()->GetContactNormal(who, k.index, nx, ny), k.found) << k.index;
            if (!k.found) {
                EXPECT_EQ(x, 99.0f) << "a missing point leaves the out-values alone";
                EXPECT_EQ(nx, 99.0f);
                continue;
            }
            EXPECT_NEAR(x, k.x, 1e-4) << k.index;
            EXPECT_NEAR(y, k.y, 1e-4) << k.index;
            EXPECT_EQ(nx, k.nx) << k.index;
            EXPECT_EQ(ny, k.ny) << k.index;
            EXPECT_NEAR(PhyGet(who, "phy_collision_x", k.index).Num(), k.x, 1e-4) << k.index;
            EXPECT_NEAR(PhyGet(who, "phy_col_normal_y", k.index).Num(), k.ny, 1e-6) << k.index;
        }
    }
    float x, y;
    EXPECT_EQ(World()->GetContactCount(plain), 0);
    EXPECT_FALSE(World()->GetContactPoint(plain, 0, x, y));
    EXPECT_FALSE(World()->GetContactNormal(plain, 0, x, y));

    // The floor's fixture is forgotten: the box still answers, the floor no longer does.
    World()->ForgetFixture(c.fixtureA);
    EXPECT_EQ(c.fixtureA, nullptr);
    EXPECT_EQ(World()->GetContactCount(box), 3);
    EXPECT_EQ(World()->GetContactCount(floor), 0);
    EXPECT_FALSE(World()->GetContactPoint(floor, 0, x, y));
    World()->ForgetFixture(c.fixtureB);
    EXPECT_EQ(World()->GetContactCount(box), 0);
    World()->currentContact = nullptr;
}

TEST_F(WorldTest, ContactReadsWithoutAWorldAreUndefinedWhateverTheIndex)
{
    Prepare();
    CInstance* plain = Make(PLAIN, 0, 0);
    for (const char* name : {"phy_collision_x", "phy_collision_y", "phy_col_normal_x", "phy_col_normal_y"}) {
        EXPECT_TRUE(PhyGet(plain, name, -1).IsUndefined()) << name;
        EXPECT_TRUE(PhyGet(plain, name, 0).IsUndefined()) << name;
    }
    EXPECT_TRUE(Errors().empty()) << Errors().front();
}

TEST_F(WorldTest, ContactsAreDispatchedLastRecordedFirst)
{
    Prepare();
    MakeWorld();
    CInstance* floor = Make(FLOOR, 100, 200);
    BoxBody(floor, 100, 10, 0);
    CInstance* a = Make(BALL, 50, 181);
    CInstance* b = Make(BALL, 150, 181);
    BoxBody(a, 10, 10, 1);
    BoxBody(b, 10, 10, 1);
    // Where the entry being dispatched sits in the stack, and how many wait below it.
    std::vector<std::pair<long, int>> seen;
    OnEvent() = [&](const EventRecord&) {
        PhysicsContactStack& s = World()->contactStack;
        seen.emplace_back(World()->currentContact - s.contacts, s.contactCount);
    };
    Frames(1);
    const std::vector<std::pair<long, int>> expected = {{1, 1}, {1, 1}, {0, 0}, {0, 0}};
    EXPECT_EQ(seen, expected);
    ASSERT_EQ(Events().size(), 4u);
    EXPECT_EQ(Events()[0].self, Events()[1].other);
    EXPECT_EQ(World()->contactStack.contactCount, 0);
    EXPECT_EQ(World()->currentContact, nullptr);
}

TEST_F(WorldTest, RemovingAFixtureInsideAnEventDropsItsPendingContacts)
{
    Prepare();
    MakeWorld();
    CInstance* floor = Make(FLOOR, 100, 200);
    BoxBody(floor, 100, 10, 0);
    CInstance* a = Make(BALL, 50, 181);
    CInstance* b = Make(BALL, 150, 181);
    BoxBody(a, 10, 10, 1);
    BoxBody(b, 10, 10, 1);
    int firstPoints = -1, secondPoints = -1;
    OnEvent() = [&](const EventRecord& e) {
        if (Events().size() == 1) {
            // The floor's fixture goes: the other pending pair names it and is dropped, and the
            // second event of this pair sees only its own side.
            Call(floor, "physics_remove_fixture", {floor->id, 0});
            firstPoints = static_cast<int>(PhyGet(e.self, "phy_collision_points").Num());
        } else if (Events().size() == 2) {
            secondPoints = static_cast<int>(PhyGet(e.self, "phy_collision_points").Num());
        }
    };
    Frames(1);
    EXPECT_EQ(Events().size(), 2u);
    EXPECT_EQ(floor->m_pPhysicsObject->body->GetFixtureList(), nullptr);
    EXPECT_GE(firstPoints, 0);
    // Whichever side the ball is, it still takes part through its own fixture.
    EXPECT_EQ(secondPoints, Events()[1].self == floor ? 0 : 2);
}

TEST_F(WorldTest, RebuildingABodyInsideAnEventLeavesNoStaleContact)
{
    Prepare();
    MakeWorld();
    CInstance* floor = Make(FLOOR, 100, 200);
    BoxBody(floor, 100, 10, 0);
    CInstance* a = Make(BALL, 50, 181);
    CInstance* b = Make(BALL, 150, 181);
    BoxBody(a, 10, 10, 1);
    BoxBody(b, 10, 10, 1);
    OnEvent() = [&](const EventRecord&) {
        if (Events().size() == 1) Physics_DestroyInstanceBody(floor);
    };
    Frames(1);
    // The first pair's second event still runs; the other pair named the floor and is dropped.
    EXPECT_EQ(Events().size(), 2u);
    EXPECT_EQ(floor->m_pPhysicsObject, nullptr);
}

namespace {
std::string g_console;
void KeepConsole(const char* text) { g_console += text ? text : ""; }
}  // namespace

TEST_F(WorldTest, ElevenReportsOfOnePairKeepEightManifoldsAndWarnForEachExtraOne)
{
    Prepare();
    // Eleven sub-steps in the frame: the resting pair is solved, and reported, in each.
    MakeWorld(0.1f, 660);
    CInstance *floor, *box;
    FloorAndBox(floor, box, 181);
    int manifolds = -1;
    double points = -1;
    OnEvent() = [&](const EventRecord& e) {
        if (e.self != box) return;
        manifolds = World()->currentContact->manifoldCount;
        points = PhyGet(box, "phy_collision_points").Num();
    };
    g_console.clear();
    Console_SetOutputCallback(KeepConsole);
    Frames(1);
    Console_SetOutputCallback(nullptr);
    EXPECT_EQ(Events().size(), 2u);
    EXPECT_EQ(manifolds, PHYSICS_CONTACT_MANIFOLDS);
    EXPECT_EQ(points, 16.0);
    EXPECT_EQ(g_console, "WARNING: Too many manifolds in collision\n"
                         "WARNING: Too many manifolds in collision\n"
                         "WARNING: Too many manifolds in collision\n");
}

TEST_F(WorldTest, SensorReportsOnlyWhenItsContactBegins)
{
    Prepare();
    MakeWorld();
    World()->SetGravity(0, 0);
    CInstance* floor = Make(FLOOR, 100, 200);
    const int f = Box(100, 10, 0);
    Call("physics_fixture_set_sensor", {f, 1});
    Bind(f, floor);
    CInstance* box = Make(BALL, 100, 195);
    BoxBody(box, 10, 10, 1);
    Frames(5);
    EXPECT_EQ(Events().size(), 2u);
}

TEST_F(WorldTest, DebugViewMapsFlagsAndScalesToPixels)
{
    Prepare();
    MakeWorld(0.1f);
    CInstance* i = Make(PLAIN, 10, 20);
    BoxBody(i, 5, 5, 1);
    struct Case {
        uint32_t flags;
        const char* expect;  // kinds drawn, in order of first appearance
    };
    const Case cases[] = {{0x10, ""}, {0x20, ""}, {0x40, ""}, {0x1, "colour triangle"}, {0x4, "colour line"}};
    for (const Case& c : cases) {
        Draws().clear();
        Call("physics_world_draw_debug", {static_cast<double>(c.flags)});
        std::string kinds;
        for (const DrawCall& d : Draws())
            if (kinds.find(d.kind) == std::string::npos) kinds += (kinds.empty() ? "" : " ") + d.kind;
        EXPECT_EQ(kinds, c.expect) << c.flags;
        EXPECT_EQ(World()->debugRender->GetFlags(), 0u);
    }
    // Centre of mass at (1, 2) metres: a red line 4 pixels to the right, a blue one 4 down.
    Draws().clear();
    Call("physics_world_draw_debug", {4});
    ASSERT_EQ(Draws().size(), 4u);
    EXPECT_EQ(Draws()[0].v[0], 255.0f);
    EXPECT_NEAR(Draws()[1].v[0], 10.0f, 1e-4f);
    EXPECT_NEAR(Draws()[1].v[2], 14.0f, 1e-4f);
    EXPECT_NEAR(Draws()[1].v[3], 20.0f, 1e-4f);
    EXPECT_EQ(Draws()[2].v[0], 16711680.0f);
    EXPECT_NEAR(Draws()[3].v[3], 24.0f, 1e-4f);
}

// The debug view never draws the world's particles: no script flag maps to the kit's particle bit.
// The renderer itself draws what the kit hands it as outlines in the particles' colours.
TEST_F(WorldTest, DebugViewDrawsNoParticlesAndTheRendererOutlinesThemInTheirColours)
{
    Prepare();
    MakeWorld(0.1f);
    Call("physics_particle_create", {0, 150, 210, 0, 0, 0x0000FF, 1, 0});  // red
    Call("physics_particle_create", {0, 40, 60, 0, 0, 0xFF0000, 1, 0});    // blue
    for (uint32_t flags : {0x1u, 0x2u, 0x20u, 0xFFu}) {
        Draws().clear();
        Call("physics_world_draw_debug", {static_cast<double>(flags)});
        for (const DrawCall& d : Draws()) EXPECT_NE(d.kind, "ellipse") << "flags " << flags;
    }
    Draws().clear();
    const b2Vec2 centres[2] = {b2Vec2(15.0f, 21.0f), b2Vec2(4.0f, 6.0f)};
    const uint8_t colours[2][4] = {{255, 0, 0, 255}, {0, 0, 255, 255}};
    World()->debugRender->DrawParticles(centres, 0.5f, colours, 2);
    std::vector<DrawCall> ellipses;
    std::vector<uint32_t> drawn;
    for (const DrawCall& d : Draws()) {
        if (d.kind == "ellipse") ellipses.push_back(d);
        if (d.kind == "colour") drawn.push_back(static_cast<uint32_t>(d.v[0]));
    }
    ASSERT_EQ(ellipses.size(), 2u);
    EXPECT_EQ(drawn, (std::vector<uint32_t>{0x0000FFu, 0xFF0000u}));
    // Outlines centred on the particles, in room pixels.
    EXPECT_NEAR((ellipses[0].v[0] + ellipses[0].v[2]) / 2, 150.0f, 1e-3f);
    EXPECT_NEAR((ellipses[0].v[1] + ellipses[0].v[3]) / 2, 210.0f, 1e-3f);
    EXPECT_NEAR((ellipses[1].v[0] + ellipses[1].v[2]) / 2, 40.0f, 1e-3f);
    EXPECT_NEAR(ellipses[1].v[2] - ellipses[1].v[0], 10.0f, 1e-3f);
    EXPECT_EQ(ellipses[0].v[4], 1.0f);  // outline
}

TEST_F(WorldTest, KitColourChannelsAreTimes256)
{
    MakeWorld();
    Draws().clear();
    World()->debugRender->DrawSegment(b2Vec2(0, 0), b2Vec2(1, 1), b2Color(0.9f, 0.7f, 0.7f));
    ASSERT_FALSE(Draws().empty());
    EXPECT_EQ(static_cast<uint32_t>(Draws()[0].v[0]), 230u | 179u << 8 | 179u << 16);
}

TEST_F(WorldTest, WorldDestructionClearsLinksOfInstancesItHeld)
{
    Prepare();
    MakeWorld();
    CInstance* i = Make(PLAIN, 0, 0);
    BoxBody(i, 5, 5, 1);
    room->DetachInstance(i);  // held elsewhere (a carried instance)
    Physics_FreeRoomWorld(room);
    EXPECT_EQ(i->m_pPhysicsObject, nullptr);
    delete i;
}
}  // namespace

// A circle object placed mirrored on both axes (scales -1, -1) gets a body whose circle takes the
// scale as it stands: radius vertex x scale x x scale, here -8 pixels.
TEST_F(WorldTest, MirroredCircleInstanceTakesItsScaledRadius)
{
    CObject* o = Object_Find(BALL);
    o->physicsShape = 0;
    o->physicsVertices = {0, 0, 8, 0};  // centre at the origin, radius 8
    o->physicsDensity = 1;
    Prepare();
    MakeWorld(0.1f);
    CInstance* ball = Make(BALL, 100, 150);
    ball->m_state.image_xscale = ball->m_state.image_yscale = -1;
    Physics_CreateInstanceBody(ball, room);
    ASSERT_NE(ball->m_pPhysicsObject, nullptr) << ErrorText();
    const b2Fixture* f = ball->m_pPhysicsObject->body->GetFixtureList();
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->GetType(), b2Shape::e_circle);
    EXPECT_FLOAT_EQ(f->GetShape()->m_radius, -0.8f);
}
