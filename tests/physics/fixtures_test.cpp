// Physics fixtures and their built-ins: ids, shapes and points with the convexity test, chain
// growth, the property setters, binding to targets and removing bound fixtures, each with the
// messages of its checks.
#include <cmath>
#include <functional>

#include "Files/Physics/PhysicsFixture_Class.h"
#include "Files/Physics/Physics_Main.h"
#include "physics_fixture.h"

using namespace phytest;

namespace {
// Calls the fixture built-ins by name and checks what they leave in three places: the fixture
// found by its id, the list of messages, and the body of an instance it was bound to. A fixture is
// first a definition that setters shape and tune; binding then puts its values on an instance's
// body. Lengths and binding need a world in the room, so those tests make one first. Messages pile
// up within a test, so it clears them before checking an exact count or the first entry.
enum : int { THING = 0, OTHER = 1 };

class Fixtures : public PhysicsTest {
protected:
    void SetUp() override
    {
        PhysicsTest::SetUp();
        AddObject(THING, "obj_thing");
        AddObject(OTHER, "obj_other");
        Prepare();
    }
    // The fixture comes back without a shape, unlike one from Box(), so each test picks its own
    // shape setter or checks what happens without one.
    int Create() { return static_cast<int>(Call("physics_fixture_create", {}).Num()); }
    // The answer is null once the id has been deleted, so a pointer kept from here must not be
    // used after physics_fixture_delete.
    CPhysicsFixture* Find(int id) { return PhysicsFixture_Find(id); }
};

TEST_F(Fixtures, IdsCountUpAndAreNotReused)
{
    const int a = Create();
    const int b = Create();
    // Ids are compared with each other and not with fixed numbers, so the test holds wherever the
    // counter starts.
    EXPECT_EQ(b, a + 1);
    Call("physics_fixture_delete", {a});
    // With a deleted, the next id is still a + 2: a freed number must not come back, or a stale id
    // would reach someone else's fixture.
    EXPECT_EQ(Create(), b + 1);
    EXPECT_EQ(Find(a), nullptr);
    Call("physics_fixture_delete", {a});  // nothing, no message
    EXPECT_TRUE(Errors().empty());
}

TEST_F(Fixtures, NewFixtureDefaults)
{
    CPhysicsFixture* f = Find(Create());
    EXPECT_FLOAT_EQ(f->definition->friction, 0.2f);
    EXPECT_FLOAT_EQ(f->definition->density, 0.0f);
    EXPECT_FALSE(f->definition->isSensor);
    const KitFilter filter = Kit_GetFilter(*f->definition);
    EXPECT_EQ(filter.categoryBits, 1u);
    // By Box2D's filter rules, a mask of 0xFFFF accepts all 16 categories, and group 0 leaves the
    // decision to the category and mask bits.
    EXPECT_EQ(filter.maskBits, 0xFFFFu);
    EXPECT_EQ(filter.groupIndex, 0);
    EXPECT_TRUE(f->awake);
    EXPECT_FALSE(f->kinematic);
    // -1 stands for no shape chosen yet, the state in which adding a point or binding is refused.
    EXPECT_EQ(f->ShapeType(), -1);
}

TEST_F(Fixtures, AddPointConvexityTable)
{
    // At one metre per pixel the table's coordinates are stored unscaled.
    MakeWorld(1.0f);
    struct Case {
        const char* name;
        std::vector<std::pair<float, float>> points;
        int firstRefused;  // index of the first refused point, -1 none
    };
    // With y pointing down, a clockwise turn has a positive cross product: edges (10, 0) and (0,
    // 10) give 100, while (10, 10) and (0, -10) give -100. Collinear points give 0, which passes.
    // For the concave row the turn at (10, 10) is still 20; only the corner at (8, 2), closed by
    // the edge back to (0, 0), gives -60, so checking just the last three points would miss it.
    const Case cases[] = {
        {"clockwise triangle on screen", {{0, 0}, {10, 0}, {10, 10}}, -1},
        {"anticlockwise triangle", {{0, 0}, {10, 10}, {10, 0}}, 2},
        {"clockwise square", {{0, 0}, {10, 0}, {10, 10}, {0, 10}}, -1},
        {"collinear points pass", {{0, 0}, {1, 0}, {2, 0}, {3, 0}}, -1},
        {"concave fourth point", {{0, 0}, {10, 0}, {10, 10}, {8, 2}}, 3},
        {"the ninth point", {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}, {8, 0}}, 8},
    };
    for (const Case& c : cases) {
        const int id = Create();
        Call("physics_fixture_set_polygon_shape", {id});
        Errors().clear();
        int refused = -1;
        for (size_t k = 0; k < c.points.size(); ++k) {
            const size_t before = Errors().size();
            Call("physics_fixture_add_point", {id, c.points[k].first, c.points[k].second});
            // A refusal shows only as a longer message list. The first one is kept because a bad
            // point stays in the list and may get later points refused as well.
            if (Errors().size() > before && refused < 0) refused = static_cast<int>(k);
        }
        EXPECT_EQ(refused, c.firstRefused) << c.name;
        // A failed test keeps the point; the ninth is not stored.
        EXPECT_EQ(Find(id)->pointCount, std::min<int>(8, static_cast<int>(c.points.size()))) << c.name;
    }
}

TEST_F(Fixtures, RefusedPointMessages)
{
    MakeWorld(1.0f);
    const char* const refusal = "The fixture must be a polygon shape, convex, ordered clockwise and have no more than 8 points";
    const int id = Create();
    Call("physics_fixture_add_point", {id, 0, 0});
    // A refusal here is a pair of messages: the particular cause first, then the general rule.
    ASSERT_EQ(Errors().size(), 2u);
    EXPECT_EQ(Errors()[0], "physics_fixture_add_point called without shape having been set");
    EXPECT_EQ(Errors()[1], refusal);
    Errors().clear();
    Call("physics_fixture_set_polygon_shape", {id});
    // Edges (0, 10) and (10, 0) turn by -100, so the third point is refused; the first two must be
    // silent for the count of two below to hold.
    for (auto [x, y] : {std::pair{0, 0}, {0, 10}, {10, 10}}) Call("physics_fixture_add_point", {id, x, y});
    ASSERT_EQ(Errors().size(), 2u);
    EXPECT_EQ(Errors()[0], "ERROR: The polygon shape for fixture " + std::to_string(id) + " is concave or ordered anti-clockwise");
    EXPECT_EQ(Errors()[1], refusal);
    // Circles and edges take no points.
    for (const char* shape : {"circle", "edge"}) {
        Errors().clear();
        if (shape[0] == 'c') Call("physics_fixture_set_circle_shape", {id, 4});
        if (shape[0] == 'e') Call("physics_fixture_set_edge_shape", {id, 0, 0, 10, 0});
        Call("physics_fixture_add_point", {id, 1, 1});
        // Only the general rule is reported this time, as a shape has been set and no convexity
        // test was reached.
        ASSERT_EQ(Errors().size(), 1u) << shape;
        EXPECT_EQ(Errors()[0], refusal) << shape;
    }
    // A box is a polygon: its points are taken into a list of its own, which a binding builds.
    Errors().clear();
    Call("physics_fixture_set_box_shape", {id, 4, 4});
    for (auto [x, y] : {std::pair{0, 0}, {10, 0}, {10, 10}}) Call("physics_fixture_add_point", {id, x, y});
    EXPECT_TRUE(Errors().empty()) << ErrorText();
    EXPECT_EQ(Find(id)->pointCount, 3);
    EXPECT_EQ(Find(id)->pointCapacity, 8);
}

TEST_F(Fixtures, ChainGrowsByHalvesAndPolygonStartsOver)
{
    MakeWorld(1.0f);
    const int id = Create();
    Call("physics_fixture_set_chain_shape", {id, 0});
    std::vector<int> capacities;
    for (int k = 0; k < 100; ++k) {
        // The zigzag would fail a polygon's convexity test: (0, 0), (1, 3), (2, 0) turns by -6.
        // Chains must take it without a message, and more than 8 points too.
        Call("physics_fixture_add_point", {id, k, (k % 2) * 3});
        if (capacities.empty() || capacities.back() != Find(id)->pointCapacity) capacities.push_back(Find(id)->pointCapacity);
    }
    // Each step adds half the capacity, rounded down: 8 + 4 = 12, and 27 + 13 = 40. At 90 the list
    // is still too small for 100 points, so it ends at 135.
    EXPECT_EQ(capacities, (std::vector<int>{8, 12, 18, 27, 40, 60, 90, 135}));
    EXPECT_TRUE(Errors().empty()) << ErrorText();
    Call("physics_fixture_set_polygon_shape", {id});
    EXPECT_EQ(Find(id)->pointCount, 0);
    // The capacity drops from 135 back to 8, so nothing of the chain's list carries over to the
    // polygon.
    EXPECT_EQ(Find(id)->pointCapacity, 8);
}

TEST_F(Fixtures, ShapesInMetres)
{
    MakeWorld(0.5f);
    const int id = Create();
    // The arguments are half sizes in pixels: 2 and 4 at 0.5 metres per pixel give corners from
    // (-1, -2) to (1, 2).
    Call("physics_fixture_set_box_shape", {id, 2, 4});
    const auto* box = static_cast<const b2PolygonShape*>(Find(id)->definition->shape);
    ASSERT_EQ(box->m_count, 4);
    EXPECT_EQ(box->m_vertices[0], b2Vec2(-1, -2));
    EXPECT_EQ(box->m_vertices[2], b2Vec2(1, 2));
    // A box keeps its corners inside the Box2D shape; the separate point list is only for shapes
    // built point by point or from edge ends.
    EXPECT_EQ(Find(id)->points, nullptr);
    Call("physics_fixture_set_edge_shape", {id, 0, 2, 4, 6});
    EXPECT_EQ(Find(id)->pointCount, 2);
    EXPECT_EQ(Find(id)->pointCapacity, 2);
    // The second end's y of 6 pixels becomes 3 metres, so points are scaled when stored, not when
    // bound.
    EXPECT_FLOAT_EQ(Find(id)->points[1].y, 3.0f);
    Call("physics_fixture_set_circle_shape", {id, 10});
    EXPECT_FLOAT_EQ(Find(id)->definition->shape->m_radius, 5.0f);
}

TEST_F(Fixtures, PropertySetters)
{
    // No world is made here: these properties are not lengths, so their setters must work without
    // a scale.
    const int id = Create();
    CPhysicsFixture* f = Find(id);
    struct Case {
        const char* builtin;
        double value;
        std::function<double()> read;
        double expected;
    };
    // The rows run in order on one fixture and each is read straight after its call. The collision
    // group keeps the low 16 bits as a signed number: 65537 - 65536 = 1, and 40000 - 65536 =
    // -25536. A negative friction is raised to 0.
    const std::vector<Case> cases = {
        {"physics_fixture_set_density", 2.5, [&] { return f->definition->density; }, 2.5},
        {"physics_fixture_set_restitution", 0.75, [&] { return f->definition->restitution; }, 0.75},
        {"physics_fixture_set_friction", -1, [&] { return f->definition->friction; }, 0},
        {"physics_fixture_set_collision_group", 65537, [&] { return Kit_GetFilter(*f->definition).groupIndex; }, 1},
        {"physics_fixture_set_collision_group", 40000, [&] { return Kit_GetFilter(*f->definition).groupIndex; }, -25536},
        {"physics_fixture_set_sensor", 1, [&] { return f->definition->isSensor; }, 1},
        {"physics_fixture_set_linear_damping", 0.3, [&] { return f->linearDamping; }, 0.3},
        {"physics_fixture_set_angular_damping", 0.6, [&] { return f->angularDamping; }, 0.6},
        {"physics_fixture_set_awake", 0.5, [&] { return f->awake; }, 0},  // a real must exceed 0.5
    };
    for (const Case& c : cases) {
        Call(c.builtin, {id, c.value});
        EXPECT_NEAR(c.read(), c.expected, 1e-6) << c.builtin << " " << c.value;
    }
    Call("physics_fixture_set_kinematic", {id});
    EXPECT_TRUE(f->kinematic);
    EXPECT_TRUE(Errors().empty()) << ErrorText();
}

// Every fixture built-in given a missing fixture: its message and the result it leaves.
TEST_F(Fixtures, MissingFixtureAndWorldChecks)
{
    struct Case {
        const char* builtin;
        std::vector<Val> args;
        bool withWorld;
        const char* message;
        double result;  // NaN: undefined
    };
    const double U = NAN;
    const int missing = 999999;
    // The polygon and circle rows run without a world yet expect the fixture message, which fixes
    // the order of the checks: fixture first, then world.
    const std::vector<Case> cases = {
        {"physics_fixture_set_kinematic", {missing}, true, "The physics fixture does not exist", U},
        {"physics_fixture_set_awake", {missing, 1}, true, "The physics fixture does not exist", U},
        {"physics_fixture_set_density", {missing, 1}, true, "The physics fixture does not exist", U},
        {"physics_fixture_set_polygon_shape", {missing}, false, "The physics fixture does not exist", U},
        {"physics_fixture_set_circle_shape", {missing, 1}, false, "The physics fixture does not exist", U},
        {"physics_fixture_bind", {missing, -1}, true, "The physics fixture does not exist", -1},
        {"physics_fixture_bind_ext", {missing, -1, 1, 1}, true, "The physics fixture does not exist", -1},
        {"physics_remove_fixture", {-1, 0}, false, "Cannot bind a fixture if no physics world exists for the current room", -1},
    };
    for (const Case& c : cases) {
        if (c.withWorld && !World()) MakeWorld();
        // Each row sets up its own world state, since the row before may have left the opposite
        // one.
        if (!c.withWorld && World()) Physics_FreeRoomWorld(room);
        Errors().clear();
        Val r = Call(c.builtin, c.args);
        ASSERT_EQ(Errors().size(), 1u) << c.builtin << ErrorText();
        EXPECT_EQ(Errors()[0], c.message) << c.builtin;
        // NaN never equals itself, so an undefined result needs its own branch instead of a
        // comparison.
        if (std::isnan(c.result)) EXPECT_TRUE(r.IsUndefined()) << c.builtin;
        else EXPECT_EQ(r.Num(), c.result) << c.builtin;
    }
    // A fixture that exists, but no world to scale its lengths.
    const int id = Create();
    // The last table row freed the world, so none exists here. All four calls get the five
    // arguments that the edge shape, the longest, needs.
    for (const char* b : {"physics_fixture_set_circle_shape", "physics_fixture_set_box_shape",
                          "physics_fixture_set_edge_shape", "physics_fixture_add_point"}) {
        Errors().clear();
        Call(b, {id, 1, 1, 1, 1});
        ASSERT_EQ(Errors().size(), 1u) << b;
        EXPECT_EQ(Errors()[0], "The current room does not have a physics world representation") << b;
    }
    Errors().clear();
    EXPECT_EQ(Call("physics_fixture_bind", {id, -1}).Num(), -1.0);
    EXPECT_EQ(Errors()[0], "Cannot bind a fixture if no physics world exists for the current room");
}

TEST_F(Fixtures, BindWalksTargetsAndAnswersTheLastId)
{
    MakeWorld();
    CInstance* self = Make(THING, 0, 0);
    CInstance* a = Make(OTHER, 10, 0);
    CInstance* b = Make(OTHER, 20, 0);
    CInstance* c = Make(OTHER, 30, 0);
    c->m_flags |= INSTANCE_DEACTIVATED;
    const int f = Box(2, 2, 1);
    Call(self, "physics_fixture_bind", {f, -2});  // -2 is the caller too
    ASSERT_NE(self->m_pPhysicsObject, nullptr);
    // Ids count per body: a and b each get their first fixture, so the last answer is 0. Binding
    // the same definition to b again below gives 1.
    EXPECT_EQ(Call(self, "physics_fixture_bind", {f, OTHER}).Num(), 0.0);
    EXPECT_NE(a->m_pPhysicsObject, nullptr);
    EXPECT_NE(b->m_pPhysicsObject, nullptr);
    EXPECT_EQ(c->m_pPhysicsObject, nullptr);  // not live
    EXPECT_EQ(Call(self, "physics_fixture_bind", {f, b->id}).Num(), 1.0);
    EXPECT_EQ(Call(self, "physics_fixture_bind", {f, 77}).Num(), -1.0);  // no such object: silent
    EXPECT_TRUE(Errors().empty()) << ErrorText();
    // The global struct is no instance.
    EXPECT_EQ(Call(self, "physics_fixture_bind", {f, -5}).Num(), -1.0);
    EXPECT_TRUE(HasError("Unable to find instance: -5"));
}

TEST_F(Fixtures, BindingWithoutShapeAndWithTooFewPoints)
{
    MakeWorld();
    CInstance* i = Make(THING, 0, 0);
    const int f = Create();
    // Binding fails with -1 and a message when no shape was chosen; the expected text ends in a
    // line break, which is part of the message.
    EXPECT_EQ(Call(i, "physics_fixture_bind", {f, -1}).Num(), -1.0);
    EXPECT_TRUE(HasError("No fixture shape data present for obj_thing\n"));
    Call("physics_fixture_set_polygon_shape", {f});
    Call("physics_fixture_add_point", {f, 0, 0});
    // Two points raise no message while being added; the minimum of three is only checked at
    // binding.
    Call("physics_fixture_add_point", {f, 10, 0});
    Errors().clear();
    Call(i, "physics_fixture_bind", {f, -1});
    EXPECT_TRUE(HasError("Too few vertices in polygon shape fixture for obj_thing"));
}

TEST_F(Fixtures, RemoveFixtureAnswersPerInstance)
{
    MakeWorld();
    CInstance* i = Make(THING, 0, 0);
    CInstance* plain = Make(OTHER, 0, 0);
    // The three answers differ: -1 for a target without a physics object, 0 for a fixture id the
    // body does not have, and 1 for a removal.
    EXPECT_EQ(Call(i, "physics_remove_fixture", {plain->id, 0}).Num(), -1.0);  // no physics object
    BoxBody(i, 2, 2, 1);
    EXPECT_EQ(Call(i, "physics_remove_fixture", {-1, 5}).Num(), 0.0);
    EXPECT_EQ(Call(i, "physics_remove_fixture", {-1, 0}).Num(), 1.0);
    // Removing the same id twice answers 0 the second time, so a removed id is simply unknown.
    EXPECT_EQ(Call(i, "physics_remove_fixture", {-1, 0}).Num(), 0.0);
    // The body outlives its last fixture and stays on the instance with an empty fixture list.
    EXPECT_EQ(i->m_pPhysicsObject->body->GetFixtureList(), nullptr);
    EXPECT_TRUE(Errors().empty()) << ErrorText();
}

TEST_F(Fixtures, DeletedDefinitionLeavesBoundFixturesAlone)
{
    MakeWorld();
    CInstance* i = Make(THING, 0, 0);
    const int f = Box(2, 2, 1);
    Bind(f, i);
    Call("physics_fixture_set_density", {f, 9});
    Call("physics_fixture_delete", {f});
    // The density of 1 was copied at binding, so neither the later 9 nor the deletion of the
    // definition reaches the bound fixture.
    EXPECT_FLOAT_EQ(Call(i, "physics_get_density", {0}).Num(), 1.0f);
}
}  // namespace
