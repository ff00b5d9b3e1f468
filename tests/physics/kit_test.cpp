// The physics kit over Box2D 2.4: the 32-bit filter, the checked operations that report and
// refuse what Box2D would abort on, polygon and chain validation, and the joints the kit adds
// (rope, springs given as frequency and damping ratio).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "Host/Physics/PhysicsKit.h"

namespace {
// Texts of the checks that failed, in the order they were reported. It sits outside the fixture
// because the hook is a lambda without captures and can reach only names of this kind.
std::vector<std::string> g_asserts;

// Fixture that records failed kit checks while a test runs and gives each test its own world.
// Tests do something the kit should object to, then look at both the returned or stored value and
// the recorded text.
class Kit : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_asserts.clear();
        // The hook receives the outcome of a check along with its text, so checks that hold have
        // to be filtered out here.
        Kit_SetAssertHook([](bool holds, const char* text) {
            if (!holds) g_asserts.emplace_back(text);
        });
    }
    // Removes the hook so that checks made after the test no longer add to the list.
    void TearDown() override { Kit_SetAssertHook(nullptr); }

    b2Body* Body(b2BodyType type, b2Vec2 p = b2Vec2(0, 0))
    {
        b2BodyDef d;
        d.type = type;
        d.position = p;
        return world.CreateBody(d);
    }
    // The sizes are half widths: 1 by 1 makes a box of 2 by 2, with area 4 and, at density 1, mass
    // 4. Box2D copies the shape, so the local box may go out of scope on return. The result is
    // null when the kit refuses the fixture.
    b2Fixture* BoxFixture(b2Body* b, float hw, float hh, float density, KitFilter filter = KitFilter())
    {
        b2PolygonShape box;
        box.SetAsBox(hw, hh);
        b2FixtureDef def;
        def.shape = &box;
        def.density = density;
        Kit_SetFilter(def, filter);
        return Kit_CreateFixture(b, def);
    }
    // Compares the whole text, so an expected string must match the condition exactly as the kit
    // reports it, spaces included.
    bool Asserted(const std::string& text) const
    {
        for (const std::string& a : g_asserts)
            if (a == text) return true;
        return false;
    }

    // Gravity points towards positive y, so falling bodies gain y.
    KitWorld world{b2Vec2(0, 10)};
};

TEST_F(Kit, FilterKeepsAll32BitsOfCategoryAndMask)
{
    b2Body* b = Body(b2_staticBody);
    // Box2D's own filter fields are 16 bits wide by default. The category has only its top bit set
    // and the mask has bits in both halves, so a cut to 16 bits would turn them into 0 and 0x0001
    // and fail the checks below.
    b2Fixture* f = BoxFixture(b, 1, 1, 0, KitFilter{0x80000000u, 0xFFFF0001u, -3});
    ASSERT_NE(f, nullptr);
    const KitFilter got = Kit_GetFilter(f);
    EXPECT_EQ(got.categoryBits, 0x80000000u);
    EXPECT_EQ(got.maskBits, 0xFFFF0001u);
    EXPECT_EQ(got.groupIndex, -3);
    // Changes the filter of a fixture that already exists, where the line above set it through the
    // definition.
    Kit_SetFilter(f, KitFilter{0x40000u, 0x1u, 5});
    EXPECT_EQ(Kit_GetFilter(f).categoryBits, 0x40000u);
    EXPECT_EQ(Kit_GetFilter(f).groupIndex, 5);
}

TEST_F(Kit, CollisionRuleOfGroupsAndMasks)
{
    struct Case {
        const char* name;
        KitFilter a, b;
        bool collide;
    };
    // Masks must agree both ways: in the second row b's category fits a's mask, but b's mask 0x1
    // has no bit in common with 0x10000, so the pair is refused. An equal group other than 0
    // decides alone, as in the fourth row, where all the masks are 0. Groups 2 and 3 differ, so
    // that row goes back to the masks.
    const Case cases[] = {
        {"high categories meet", {0x10000u, 0x20000u, 0}, {0x20000u, 0x10000u, 0}, true},
        {"one side's mask refuses", {0x10000u, 0x20000u, 0}, {0x20000u, 0x1u, 0}, false},
        {"no category collides with nothing", {0, 0, 0}, {0x1u, 0xFFFFFFFFu, 0}, false},
        {"same positive group always collides", {0, 0, 2}, {0, 0, 2}, true},
        {"same negative group never collides", {1, 1, -2}, {1, 1, -2}, false},
        {"different groups fall back to masks", {1, 1, 2}, {1, 1, 3}, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Kit_FiltersCollide(c.a, c.b), c.collide) << c.name;
        // The rule has to be symmetric, because the order of two fixtures in a contact is not
        // something a caller chooses.
        EXPECT_EQ(Kit_FiltersCollide(c.b, c.a), c.collide) << c.name;
    }
}

TEST_F(Kit, WorldFiltersContactsBy32BitCategories)
{
    // Two boxes that overlap from the start: a contact exists only when the filter admits it.
    for (bool admit : {true, false}) {
        // A new world for each pass, so the contact count starts from zero.
        KitWorld w(b2Vec2(0, 0));
        b2BodyDef d;
        d.type = b2_dynamicBody;
        b2PolygonShape box;
        box.SetAsBox(1, 1);
        b2FixtureDef def;
        def.shape = &box;
        def.density = 1;
        // Only the first box's mask changes between passes. The second box accepts the first both
        // times, so in the refused pass a single side's mask is enough to prevent the contact. All
        // the bits used lie above the lowest 16.
        Kit_SetFilter(def, KitFilter{0x10000u, admit ? 0x20000u : 0x40000u, 0});
        Kit_CreateFixture(w.CreateBody(d), def);
        Kit_SetFilter(def, KitFilter{0x20000u, 0x10000u, 0});
        // The centres are 0.5 apart and each box reaches 1 to either side, so they overlap by 1.5
        // metres.
        d.position.Set(0.5f, 0);
        Kit_CreateFixture(w.CreateBody(d), def);
        // Contacts are created during a step, so the count means nothing before it.
        w.Step(1.0f / 60, 8, 3);
        EXPECT_EQ(w.World()->GetContactCount(), admit ? 1 : 0) << admit;
    }
}

// Operations Box2D 2.4 aborts on: each is reported through the hook and refused (or made safe).
TEST_F(Kit, RefusesWhatBox2DWouldAbortOn)
{
    b2Body* a = Body(b2_dynamicBody);
    b2Body* b = Body(b2_dynamicBody, b2Vec2(3, 0));
    BoxFixture(a, 1, 1, 1);
    BoxFixture(b, 1, 1, 1);
    struct Case {
        const char* name;
        std::function<bool()> run;  // true when the kit refused
        const char* text;
    };
    // The cases share a and b and run in this order, so each one leaves the bodies as later cases
    // expect them: joints that do get made are destroyed again, and the mass of 4 and density of 1
    // checked further down are those of the first box.
    const std::vector<Case> cases = {
        {"joint between one body", [&] {
             b2WeldJointDef d;
             d.Initialize(a, a, b2Vec2(0, 0));
             return world.CreateJoint(d) == nullptr;
         }, "def->bodyA != def->bodyB"},
        {"pulley of ratio 0 (made with that ratio)", [&] {
             // The exception among the cases: the joint is reported but still made. True here
             // means that it kept the ratio of 0 and the length from the definition.
             b2PulleyJointDef d;
             Kit_PulleyJointDef(d, a, b, b2Vec2(0, -5), b2Vec2(3, -5), b2Vec2(0, 0), b2Vec2(3, 0), 0.0f);
             b2Joint* j = world.CreateJoint(d);
             const bool made = j && static_cast<b2PulleyJoint*>(j)->GetRatio() == 0.0f &&
                               static_cast<b2PulleyJoint*>(j)->GetLengthA() == d.lengthA;
             // Destroyed so that a pulley of ratio 0 does not take part in the steps of later
             // cases.
             if (j) world.DestroyJoint(j);
             return made;
         }, "def->ratio != 0.0f"},
        {"gear of a weld joint", [&] {
             b2WeldJointDef w;
             w.Initialize(a, b, b2Vec2(1, 0));
             b2Joint* weld = world.CreateJoint(w);
             b2GearJointDef g;
             g.bodyA = a;
             g.bodyB = b;
             // The weld is a valid joint of the wrong kind, so it is the joint's type that fails
             // the check and not a missing joint.
             g.joint1 = weld;
             g.joint2 = weld;
             const bool refused = world.CreateJoint(g) == nullptr;
             world.DestroyJoint(weld);
             return refused;
         }, "m_typeA == e_revoluteJoint || m_typeA == e_prismaticJoint"},
        {"empty chain", [&] {
             b2ChainShape chain;
             b2FixtureDef d;
             d.shape = &chain;
             return Kit_CreateFixture(a, d) == nullptr;
         }, "count >= 2"},
        {"empty polygon", [&] {
             b2PolygonShape p;
             b2FixtureDef d;
             d.shape = &p;
             return Kit_CreateFixture(a, d) == nullptr;
         }, "m_count >= 3"},
        {"flat box with a density", [&] { return BoxFixture(a, 0, 1, 1) == nullptr; }, "area > b2_epsilon"},
        {"tiny box with a density", [&] { return BoxFixture(a, 1e-4f, 1e-4f, 1) == nullptr; }, "area > b2_epsilon"},
        {"body at infinity", [&] {
             b2BodyDef d;
             d.position.Set(INFINITY, 0);
             return world.CreateBody(d) == nullptr;
         }, "b2IsValid(position) && b2IsValid(angle)"},
        {"transform to NaN", [&] {
             Kit_SetTransform(a, b2Vec2(NAN, 0), 0);
             return a->GetPosition().x == 0.0f;
         }, "b2IsValid(position) && b2IsValid(angle)"},
        {"mass whose inertia about its centre is negative", [&] {
             // The inertia is given about the body's origin and Box2D shifts it to the centre of
             // mass by taking off mass times distance squared: 1 - 1 * 25 = -24. A negative
             // inertia cannot be used, so the body goes back to the mass of its fixtures.
             b2MassData m;
             m.mass = 1;
             m.center.Set(5, 0);
             m.I = 1;
             Kit_SetMassData(a, m);
             return a->GetMass() == 4.0f && a->GetLocalCenter().x == 0.0f;  // the box's own mass data
         }, "m_I > 0.0f"},
        {"density that is not a number", [&] {
             // The fixtures tried on this body in earlier cases were refused, so the first in its
             // list is still the original box.
             b2Fixture* f = a->GetFixtureList();
             Kit_SetDensity(f, NAN);
             return f->GetDensity() == 1.0f;
         }, "b2IsValid(density) && density >= 0.0f"},
        {"NaN force", [&] {
             const b2Vec2 v = a->GetLinearVelocity();
             Kit_ApplyForce(a, b2Vec2(NAN, 0), a->GetPosition());
             world.Step(1.0f / 60, 8, 3);
             // Gravity acts only along y, so x must be exactly what it was before the force.
             return std::isfinite(a->GetLinearVelocity().x) && a->GetLinearVelocity().x == v.x;
         }, "b2IsValid(force)"},
    };
    for (const Case& c : cases) {
        // Cleared before each case so that a text reported by an earlier one cannot satisfy this
        // one.
        g_asserts.clear();
        EXPECT_TRUE(c.run()) << c.name;
        EXPECT_TRUE(Asserted(c.text)) << c.name << ": " << (g_asserts.empty() ? "nothing" : g_asserts[0]);
    }
    // The world still steps.
    world.Step(1.0f / 60, 8, 3);
    EXPECT_TRUE(std::isfinite(a->GetPosition().y));
}

TEST_F(Kit, JointLimitsOutOfOrderAreReportedAndKept)
{
    b2Body* a = Body(b2_dynamicBody);
    b2Body* b = Body(b2_dynamicBody, b2Vec2(1, 0));
    b2PrismaticJointDef p;
    p.Initialize(a, b, b2Vec2(0, 0), b2Vec2(1, 0));
    // The definition itself holds the reversed range, which the kit reports at creation but passes
    // on. The revolute joint below covers the same thing through a setter.
    p.lowerTranslation = 1;
    p.upperTranslation = -1;
    auto* prismatic = static_cast<b2PrismaticJoint*>(world.CreateJoint(p));
    ASSERT_NE(prismatic, nullptr);
    EXPECT_EQ(prismatic->GetLowerLimit(), 1.0f);
    EXPECT_EQ(prismatic->GetUpperLimit(), -1.0f);
    EXPECT_TRUE(Asserted("m_lowerTranslation <= m_upperTranslation"));
    b2RevoluteJointDef r;
    r.Initialize(a, b, b2Vec2(0, 0));
    auto* revolute = static_cast<b2RevoluteJoint*>(world.CreateJoint(r));
    g_asserts.clear();
    Kit_RevoluteSetLimits(revolute, 1, -1);
    EXPECT_TRUE(Asserted("lower <= upper"));
    EXPECT_EQ(revolute->GetLowerLimit(), 1.0f);
    EXPECT_EQ(revolute->GetUpperLimit(), -1.0f);
    // A limit that is not a number leaves them as they are.
    g_asserts.clear();
    // Any comparison with NaN is false, so the same check fails as for reversed limits. The
    // outcome differs, though: reversed numbers are stored, while here the lower limit stays at 1.
    Kit_RevoluteSetLimits(revolute, std::nanf(""), 2);
    EXPECT_TRUE(Asserted("lower <= upper"));
    EXPECT_EQ(revolute->GetLowerLimit(), 1.0f);
    // The limits were only stored until now. Enabling them makes the solver work with both
    // reversed ranges during the steps that follow.
    revolute->EnableLimit(true);
    prismatic->EnableLimit(true);
    for (int k = 0; k < 30; ++k) world.Step(1.0f / 60, 8, 3);
    EXPECT_TRUE(std::isfinite(a->GetPosition().x) && std::isfinite(b->GetPosition().x));
}

TEST_F(Kit, LockedWorldRefusesChanges)
{
    // Box2D calls BeginContact from inside a step, while the world is locked. That makes the
    // callback a place to try changes that must be refused.
    struct Listener : b2ContactListener {
        KitWorld* world;
        b2Body* body;
        int tries = 0;
        void BeginContact(b2Contact*) override
        {
            ++tries;
            b2BodyDef d;
            EXPECT_EQ(world->CreateBody(d), nullptr);
            EXPECT_FALSE(world->DestroyBody(body));
            // This call returns nothing, so whether it was refused is checked after the step, from
            // the body's position.
            Kit_SetTransform(body, b2Vec2(5, 5), 0);
        }
    } listener;
    b2Body* a = Body(b2_dynamicBody);
    b2Body* b = Body(b2_dynamicBody, b2Vec2(0.5f, 0));
    BoxFixture(a, 1, 1, 1);
    BoxFixture(b, 1, 1, 1);
    listener.world = &world;
    listener.body = a;
    world.World()->SetContactListener(&listener);
    world.Step(1.0f / 60, 8, 3);
    // The listener is a local of this test while the world belongs to the fixture and is destroyed
    // later, so the pointer must not stay behind.
    world.World()->SetContactListener(nullptr);
    // Shows that the callback ran. With no contact, the expectations inside it would not be
    // evaluated at all.
    EXPECT_EQ(listener.tries, 1);
    EXPECT_TRUE(Asserted("IsLocked() == false"));
    EXPECT_NE(a->GetPosition(), b2Vec2(5, 5));
}

TEST_F(Kit, PolygonPointsValidity)
{
    struct Case {
        const char* name;
        std::vector<b2Vec2> points;
        bool valid;
    };
    // Refused sets fail for different reasons: fewer than three distinct points, more than the
    // eight vertices Box2D allows, no area, or a coordinate that is not a number. In the welded
    // row the points lie 0.001 apart, which is close enough for them to count as one.
    const Case cases[] = {
        {"triangle", {{0, 0}, {1, 0}, {1, 1}}, true},
        {"square in any order", {{0, 0}, {1, 1}, {1, 0}, {0, 1}}, true},
        {"collinear", {{0, 0}, {1, 0}, {2, 0}}, false},
        {"two points", {{0, 0}, {1, 0}}, false},
        {"welded duplicates", {{0, 0}, {0, 0.001f}, {0.001f, 0}}, false},
        {"nine points", {{0, 0}, {1, 0}, {2, 0.1f}, {3, 0.3f}, {4, 1}, {3, 2}, {2, 2.5f}, {1, 2.5f}, {0, 2}}, false},
        {"NaN point", {{0, 0}, {1, 0}, {NAN, 1}}, false},
        {"sliver of no area", {{0, 0}, {1, 0}, {0.5f, 1e-7f}}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Kit_PolygonPointsValid(c.points.data(), static_cast<int32_t>(c.points.size())), c.valid) << c.name;
    b2PolygonShape p;
    const b2Vec2 line[3] = {{0, 0}, {1, 0}, {2, 0}};
    // Three points are enough by number, but they lie on one line and leave no polygon. The report
    // still carries the text of the count check.
    Kit_PolygonSet(p, line, 3);
    EXPECT_TRUE(Asserted("3 <= count && count <= b2_maxPolygonVertices"));
    EXPECT_EQ(p.m_count, 4);  // the kit's fallback box
    const b2Vec2 square[4] = {{0, 0}, {1, 1}, {1, 0}, {0, 1}};
    // Taken in the order given these corners would cross over themselves. An area of 1 shows that
    // they were sorted into a proper outline and that the fallback box was replaced.
    Kit_PolygonSet(p, square, 4);
    EXPECT_NEAR(Kit_PolygonArea(p), 1.0f, 1e-6f);
}

TEST_F(Kit, ChainValidity)
{
    struct Case {
        const char* name;
        std::vector<b2Vec2> points;
        bool loop;
        int count;  // vertices kept (a loop repeats its first)
    };
    // A refused chain keeps 0 vertices. A loop of three keeps 4, since the first is stored again
    // at the end. The last row fails only because of its closing edge: the fourth point lies 0.001
    // from the first, although all the neighbours before it are far enough apart.
    const Case cases[] = {
        {"open chain", {{0, 0}, {1, 0}, {2, 1}}, false, 3},
        {"loop", {{0, 0}, {1, 0}, {1, 1}}, true, 4},
        {"loop of two", {{0, 0}, {1, 0}}, true, 0},
        {"one point", {{0, 0}}, false, 0},
        {"neighbours too close", {{0, 0}, {0.001f, 0}, {1, 0}}, false, 0},
        {"loop closing onto itself", {{0, 0}, {1, 0}, {1, 1}, {0.001f, 0}}, true, 0},
    };
    for (const Case& c : cases) {
        b2ChainShape chain;
        Kit_ChainSet(chain, c.points.data(), static_cast<int32_t>(c.points.size()), c.loop);
        EXPECT_EQ(chain.m_count, c.count) << c.name;
        // Rebuilding the same shape is allowed (the kit asks for an empty chain).
        Kit_ChainSet(chain, c.points.data(), static_cast<int32_t>(c.points.size()), c.loop);
        EXPECT_EQ(chain.m_count, c.count) << c.name;
    }
}

TEST_F(Kit, RopeHoldsAtMostItsMaximumLength)
{
    b2Body* anchor = Body(b2_staticBody);
    b2Body* ball = Body(b2_dynamicBody, b2Vec2(1, 0));
    BoxFixture(ball, 0.1f, 0.1f, 1);
    b2DistanceJointDef d;
    // Both anchors are the bodies' own origins, so the distance between the bodies is the rope's
    // length. The ball starts 1 metre away with 3 allowed.
    Kit_RopeJointDef(d, anchor, ball, b2Vec2(0, 0), b2Vec2(0, 0), 3);
    auto* rope = static_cast<b2DistanceJoint*>(world.CreateJoint(d));
    ASSERT_NE(rope, nullptr);
    EXPECT_FLOAT_EQ(Kit_RopeMaxLength(rope), 3.0f);
    // 240 steps of a sixtieth are 4 seconds, enough for the ball to fall until the rope is taut.
    // The check uses the distance and not the position, so a remaining swing does not matter.
    for (int k = 0; k < 240; ++k) world.Step(1.0f / 60, 8, 3);
    // Slack at first (it fell freely), then held at 3 metres below the anchor.
    EXPECT_NEAR(ball->GetPosition().Length(), 3.0f, 0.05f);
    Kit_RopeSetMaxLength(rope, 2);
    EXPECT_FLOAT_EQ(Kit_RopeMaxLength(rope), 2.0f);
}

TEST_F(Kit, DistanceLengthAndSpring)
{
    b2Body* a = Body(b2_staticBody);
    b2Body* b = Body(b2_dynamicBody, b2Vec2(2, 0));
    BoxFixture(b, 0.5f, 0.5f, 1);  // mass 1
    b2DistanceJointDef d;
    d.Initialize(a, b, b2Vec2(0, 0), b2Vec2(2, 0));
    auto* j = static_cast<b2DistanceJoint*>(world.CreateJoint(d));
    // A rigid distance joint has equal minimum and maximum, and both must follow the length. Box2D
    // keeps the minimum from passing the maximum, so growing to 4 and shrinking to 1 each depend
    // on the order in which they are set; both directions are tried for that reason.
    Kit_DistanceSetLength(j, 4);
    EXPECT_FLOAT_EQ(j->GetLength(), 4.0f);
    EXPECT_FLOAT_EQ(j->GetMinLength(), 4.0f);
    EXPECT_FLOAT_EQ(j->GetMaxLength(), 4.0f);
    Kit_DistanceSetLength(j, 1);
    EXPECT_FLOAT_EQ(j->GetMaxLength(), 1.0f);
    // 1 Hz at ratio 0.5 on a mass of 1 (the static side has none): k = (2 pi)^2, c = 2 pi.
    Kit_DistanceSetSpring(j, 1, 0.5f);
    EXPECT_NEAR(j->GetStiffness(), 4 * b2_pi * b2_pi, 1e-3f);
    EXPECT_NEAR(j->GetDamping(), 2 * b2_pi, 1e-4f);
    // A spring can only give when the joint has room to move, so the minimum has to drop below the
    // length. Going back to rigid below must close that range again at 1.
    EXPECT_LT(j->GetMinLength(), j->GetLength());
    Kit_DistanceSetSpring(j, 0, 0.5f);  // rigid again, held at its length
    EXPECT_EQ(j->GetStiffness(), 0.0f);
    EXPECT_FLOAT_EQ(j->GetMinLength(), 1.0f);
    EXPECT_FLOAT_EQ(j->GetMaxLength(), 1.0f);
}
}  // namespace
