// Physics particles in process: the solver (water settling in a container, groups keeping or
// losing their shape, region deletion, determinism), the group slot table with its joins and the
// groups the solver removes, the pending shape, the particle and group built-ins as tables of
// (state, arguments) -> result or message, the parameters, and the buffer export byte for byte.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/RefString.h"
#include "Files/Support/Support_Data_Structures.h"
#include "physics_fixture.h"

using namespace phytest;

namespace {
// NaN compares unequal even to itself, so the tables' users have to test for it with isnan.
const double U = NAN;  // undefined result

// A rectangle with y growing downwards, so top is the smaller number. Its edges count as inside,
// and a positive margin widens it on all four sides.
struct Area {
    float left, top, right, bottom;
    bool Holds(const b2Vec2& p, float margin = 0.0f) const
    {
        return p.x >= left - margin && p.x <= right + margin && p.y >= top - margin && p.y <= bottom + margin;
    }
};

class Particles : public PhysicsTest {
protected:
    // Object 0 is what Wall and the floating box are instances of. No world is made here: each
    // test calls MakeWorld itself, which lets one test run the built-ins without any.
    void SetUp() override
    {
        PhysicsTest::SetUp();
        AddObject(0, "obj_wall");
        Prepare();
    }
    void TearDown() override
    {
        // Freed here and not at the end of a test, because a failed ASSERT leaves the test body
        // early while TearDown still runs.
        for (int b : buffers) Buffer_Free(b);
        PhysicsTest::TearDown();
    }
    // A static box centred at (x, y) with half extents (hw, hh), in pixels.
    void Wall(float x, float y, float hw, float hh) { BoxBody(Make(0, x, y), hw, hh, 0); }
    // An open box whose inside spans x 100..300 and y up to 390.
    Area Container()
    {
        // The floor's top is 400 - 10 = 390, and the side walls' inner faces are 90 + 10 = 100 and
        // 310 - 10 = 300. The walls reach up to y 200, which is the returned top.
        Wall(200, 400, 120, 10);
        Wall(90, 300, 10, 100);
        Wall(310, 300, 10, 100);
        return {100, 200, 300, 390};
    }
    // Runs the whole begin, box, end sequence and returns the slot index that end gives. The half
    // extents are in pixels; the group starts unturned and at rest, white and opaque, with
    // strength 1.
    int Group(float x, float y, float hw, float hh, uint32_t flags = 0, uint32_t groupFlags = 0, double category = 0)
    {
        Call("physics_particle_group_begin",
             {static_cast<double>(flags), static_cast<double>(groupFlags), x, y, 0, 0, 0, 0, 0xFFFFFF, 1, 1, category});
        Call("physics_particle_group_box", {hw, hh, 0});
        return static_cast<int>(Call("physics_particle_group_end", {}).Num());
    }
    int Count() { return static_cast<int>(Call("physics_particle_count", {}).Num()); }
    // Particle positions in pixels.
    std::vector<b2Vec2> Positions()
    {
        KitParticleSystem* ps = World()->Particles();
        // Works on a copy, since the system's own buffer holds metres and must not be scaled. At
        // 0.1 metres per pixel a stored 10 becomes 100.
        std::vector<b2Vec2> out(ps->GetPositionBuffer(), ps->GetPositionBuffer() + ps->GetParticleCount());
        for (b2Vec2& p : out) p *= 1.0f / World()->pixelToMetre;
        return out;
    }
    static Area Bounds(const std::vector<b2Vec2>& points)
    {
        // Starts inside out so that the first point replaces all four sides. With no points it
        // stays inside out, giving a large negative width and height.
        Area b{1e9f, 1e9f, -1e9f, -1e9f};
        for (const b2Vec2& p : points)
            b = {std::min(b.left, p.x), std::min(b.top, p.y), std::max(b.right, p.x), std::max(b.bottom, p.y)};
        return b;
    }
    int NewBuffer(int size, int kind, int alignment)
    {
        const int b = Buffer_Create(size, kind, alignment);
        buffers.push_back(b);
        return b;
    }
    // A ds_list of the values; freed with the data structures of the process.
    static int List(const std::vector<Val>& items)
    {
        // The lock is held from taking the index to storing the list under it, so other users of
        // the mutex never see the index without its list.
        DsMutex_Lock();
        const int index = DsList_NewIndex();
        auto* list = new CDS_List();
        for (const Val& v : items) list->Add(&v.v);
        DsList_Store(index, list);
        DsMutex_Unlock();
        return index;
    }
    std::vector<int> buffers;
};

// ---- the solver ------------------------------------------------------------------------------

TEST_F(Particles, WaterFallsIntoAContainerAndSettlesInsideIt)
{
    MakeWorld(0.1f);
    Call("physics_particle_set_radius", {4});
    const Area inside = Container();
    Group(200, 250, 60, 30);
    const int n = Count();
    // With a radius of 4 pixels neighbours stand 6 pixels apart, so the 120 x 60 pixel block holds
    // about 200 particles. The bound guards against a test that passes on a nearly empty world.
    ASSERT_GT(n, 100);
    const float startBottom = Bounds(Positions()).bottom;
    // Checked after every frame, not just at the end, so that a particle which slips through a
    // wall for a moment is caught. The top at y 200 is checked too, so a splash over the walls
    // also fails.
    for (int frame = 0; frame < 600; ++frame) {
        Frames(1);
        for (const b2Vec2& p : Positions())
            ASSERT_TRUE(inside.Holds(p, 1.0f)) << "frame " << frame << " particle at " << p.x << ", " << p.y;
    }
    EXPECT_EQ(Count(), n);
    // The water reached the floor and came to rest on it.
    const Area settled = Bounds(Positions());
    EXPECT_GT(settled.bottom, startBottom + 50);
    // The floor's top is at 390 and a particle's radius is 4, so the lowest centres should rest
    // near 386; 380 leaves some room for overlap and unevenness.
    EXPECT_GT(settled.bottom, 380);
    float fastest = 0;
    for (int i = 0; i < n; ++i) fastest = std::max(fastest, World()->Particles()->GetVelocityBuffer()[i].Length());
    // The velocity buffer is in metres per second, so the division turns it into pixels: the limit
    // of 30 is 3 metres per second at this scale.
    EXPECT_LT(fastest / World()->pixelToMetre, 30.0f);  // pixels per second
}

TEST_F(Particles, SpringAndElasticGroupsKeepTheirShapeWhereWaterSpreads)
{
    struct Case {
        const char* name;
        uint32_t flags;
        bool keepsShape;
    };
    const Case cases[] = {{"water", 0, false}, {"spring", 8, true}, {"elastic", 16, true}};
    for (const Case& c : cases) {
        // Each case gets a new world, so no particle of the case before can touch its group. The
        // pointer is cleared so that the room does not keep the address of a deleted world.
        delete room->m_pPhysicsWorld;
        room->m_pPhysicsWorld = nullptr;
        MakeWorld(0.1f);
        Call("physics_particle_set_radius", {4});
        Wall(300, 400, 300, 10);  // a wide floor, top at 390
        // The block is 60 pixels square with its lower edge at y 370, a fall of only 20 pixels
        // onto the floor. The floor spans x 0 to 600, leaving room for the water to spread without
        // running off.
        Group(300, 340, 30, 30, c.flags);
        const Area before = Bounds(Positions());
        Frames(240);
        const Area after = Bounds(Positions());
        const float widthBefore = before.right - before.left, widthAfter = after.right - after.left;
        const float heightBefore = before.bottom - before.top, heightAfter = after.bottom - after.top;
        EXPECT_GT(after.bottom, 375) << c.name;  // landed
        // A group 56 pixels wide may widen up to 70 and still counts as keeping its shape, while
        // water of that width has to spread past 112.
        if (c.keepsShape) {
            EXPECT_LT(widthAfter, widthBefore * 1.25f) << c.name;
            EXPECT_GT(heightAfter, heightBefore * 0.75f) << c.name;
        } else {
            EXPECT_GT(widthAfter, widthBefore * 2.0f) << c.name;
        }
    }
}

TEST_F(Particles, RegionDeletesRemoveExactlyTheParticlesInside)
{
    // The remove function makes the call under test, and inside works out the same region by plain
    // arithmetic, so the expected count does not come from the kit's own shape test.
    struct Case {
        const char* name;
        std::function<void()> remove;
        std::function<bool(const b2Vec2&)> inside;
        bool deletes = true;  // false: the particles inside stay
    };
    const Case cases[] = {
        {"box", [this] { Call("physics_particle_delete_region_box", {200, 200, 20, 10}); },
         [](const b2Vec2& p) { return std::fabs(p.x - 200) <= 20 && std::fabs(p.y - 200) <= 10; }},
        {"circle", [this] { Call("physics_particle_delete_region_circle", {190, 210, 25}); },
         [](const b2Vec2& p) { return std::hypot(p.x - 190, p.y - 210) <= 25; }},
        {"polygon", [this] {
             Call("physics_particle_delete_region_poly", {List({170, 170, 230, 170, 230, 230, 170, 230})});
         },
         [](const b2Vec2& p) { return p.x >= 170 && p.x <= 230 && p.y >= 170 && p.y <= 230; }},
        // Items held as text or booleans are converted by the value rules.
        {"polygon of texts", [this] {
             // The triangle (150, 150), (250, 150), (150, 250). Its slanted side is the line where
             // the distances from 150 in x and y add up to 100, which is what the predicate tests.
             std::vector<Val> items(6);
             const char* text[] = {"150", "150", "250", "150", "150", "250"};
             for (int k = 0; k < 6; ++k) RValue_AssignString(&items[k].v, text[k]);
             Call("physics_particle_delete_region_poly", {List(items)});
         },
         [](const b2Vec2& p) { return p.x >= 150 && p.y >= 150 && (p.x - 150) + (p.y - 150) <= 100; }},
        // The circle's radius is not made positive: a negative one holds no particle, and
        // neither does a box of negative half extents.
        {"circle of negative radius", [this] { Call("physics_particle_delete_region_circle", {190, 210, -25}); },
         [](const b2Vec2& p) { return std::hypot(p.x - 190, p.y - 210) <= 25; }, false},
        {"box of negative half extents", [this] { Call("physics_particle_delete_region_box", {200, 200, -20, -10}); },
         [](const b2Vec2& p) { return std::fabs(p.x - 200) <= 20 && std::fabs(p.y - 200) <= 10; }, false},
    };
    for (const Case& c : cases) {
        delete room->m_pPhysicsWorld;
        room->m_pPhysicsWorld = nullptr;
        MakeWorld(0.1f);
        // Without gravity the particles stay about where they were measured until the step that
        // removes them.
        Call("physics_world_gravity", {0, 0});
        Call("physics_particle_set_radius", {4});
        Group(200, 200, 60, 60);
        const std::vector<b2Vec2> before = Positions();
        // Counted from the positions before the call. The check for more than 10 keeps a region
        // that misses the group from passing with nothing to remove.
        const int inside = static_cast<int>(std::count_if(before.begin(), before.end(), c.inside));
        ASSERT_GT(inside, 10) << c.name;
        c.remove();
        EXPECT_TRUE(Errors().empty()) << c.name << ErrorText();
        // The call itself leaves the count unchanged; the particles go during the next step. Code
        // that reads the count straight after a region delete still sees them.
        EXPECT_EQ(Count(), static_cast<int>(before.size())) << c.name << ": removal waits for the step";
        Frames(1);
        EXPECT_EQ(Count(), static_cast<int>(before.size()) - (c.deletes ? inside : 0)) << c.name;
    }
}

TEST_F(Particles, TheSameInputGivesTheSameParticles)
{
    // Builds everything again from an empty world and returns the raw bytes of the positions
    // followed by those of the colours, so two runs can be compared without any tolerance.
    auto run = [this] {
        delete room->m_pPhysicsWorld;
        room->m_pPhysicsWorld = nullptr;
        MakeWorld(0.1f);
        Call("physics_particle_set_radius", {4});
        Container();
        // The two groups meet at x 220, so particles with different flags touch each other, and a
        // single moving particle is added after them.
        Group(180, 250, 40, 30, 0);
        Group(240, 230, 20, 20, 32 | 256);  // viscous, colour mixing
        Call("physics_particle_create", {0, 150, 210, 30, 0, 255, 1, 0});
        Frames(90);
        KitParticleSystem* ps = World()->Particles();
        std::vector<uint8_t> bytes(reinterpret_cast<uint8_t*>(ps->GetPositionBuffer()),
                                   reinterpret_cast<uint8_t*>(ps->GetPositionBuffer() + ps->GetParticleCount()));
        bytes.insert(bytes.end(), reinterpret_cast<uint8_t*>(ps->GetColourBuffer()),
                     reinterpret_cast<uint8_t*>(ps->GetColourBuffer() + ps->GetParticleCount()));
        return bytes;
    };
    const std::vector<uint8_t> first = run();
    // Two empty results would be equal as well, so the first run must have produced something.
    ASSERT_FALSE(first.empty());
    // A difference in the last bit of one float fails here, which also catches a change in the
    // order in which the solver adds up its forces.
    EXPECT_EQ(run(), first);
}

TEST_F(Particles, ADynamicBodyIsPushedByTheWaterItSitsIn)
{
    MakeWorld(0.1f);
    Call("physics_particle_set_radius", {4});
    Container();
    CInstance* floater = Make(0, 200, 300);
    BoxBody(floater, 15, 15, 0.2f);  // light: it floats
    // The block spans y 295 to 385 and x 105 to 295, so it is created around the box, whose own
    // sides run from y 285 to 315.
    Group(200, 340, 95, 45);
    Frames(240);
    // Without the water the box would rest on the floor at y 375.
    EXPECT_LT(floater->y, 370.0f);
}

TEST_F(Particles, FlagsChangeWhatTheSolverDoesWithAParticle)
{
    MakeWorld(0.1f);
    Call("physics_particle_set_radius", {4});
    // flags, x, y, x speed, y speed, colour, alpha, category
    Call("physics_particle_create", {4, 100, 100, 50, 0, 0xFFFFFF, 1, 0});      // wall: never moves
    // Colours are given with red in the lowest byte, so 0x0000FF is red. This particle and the
    // next are 4 pixels apart, less than the 8 pixel diameter, so they are in contact from the
    // first step.
    Call("physics_particle_create", {256, 200, 100, 0, 0, 0x0000FF, 1, 0});     // red, mixing
    Call("physics_particle_create", {256, 204, 100, 0, 0, 0xFF0000, 1, 0});     // blue, mixing, touching it
    Call("physics_particle_create", {0, 300, 100, 0, 0, 0x0000FF, 1, 0});       // red, not mixing
    Call("physics_particle_create", {256, 304, 100, 0, 0, 0xFF0000, 1, 0});     // blue, mixing alone
    Frames(1);
    KitParticleSystem* ps = World()->Particles();
    // Indexes follow the order of creation: 0 is the wall particle, 1 and 2 the mixing pair, 3 the
    // red one that does not mix and 4 its blue neighbour.
    const KitParticleColour* c = ps->GetColourBuffer();
    EXPECT_GT(c[1].b, 0);  // each took some of the other's colour
    EXPECT_GT(c[2].r, 0);
    EXPECT_LT(c[1].r, 255);
    EXPECT_EQ(c[3].b, 0);  // mixing takes both particles
    EXPECT_EQ(c[4].r, 0);
    Frames(29);
    // Compared exactly: the particle was given a speed of 50 pixels per second and gravity acts
    // for all 30 frames, yet not even a rounding error of movement is allowed.
    EXPECT_EQ(Positions()[0].x, 100.0f);
    EXPECT_EQ(Positions()[0].y, 100.0f);
    EXPECT_GT(Positions()[1].y, 110.0f);  // the others fell
    // The removal flag set by hand takes the particle at the next step.
    Call("physics_particle_set_flags", {3, 2});
    // Flag 2 is the removal mark that the delete built-in sets as well, so setting it by hand goes
    // the same way: the particle stays in the buffers until this step.
    Frames(1);
    EXPECT_EQ(Count(), 4);
}

// ---- groups ----------------------------------------------------------------------------------

TEST_F(Particles, GroupSlotsAreReusedLowestFirstAndGrowByHalf)
{
    MakeWorld(0.1f);
    Call("physics_particle_set_radius", {4});
    // The sizes follow (size + 1) * 3 / 2 in whole numbers: 0 gives 1, 1 gives 3 and 3 gives 6.
    // The third group finds a free slot, so the size stays at 3.
    const size_t capacities[] = {1, 3, 3, 6};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(Group(100 + 100 * k, 100, 10, 10), k);
        EXPECT_EQ(World()->particleGroups.size(), capacities[k]);
    }
    Call("physics_particle_group_delete", {1});
    EXPECT_EQ(Call("physics_particle_group_count", {1}).Num(), 0);
    // Slots 4 and 5 are free too, since the table has six, but the freed slot 1 is lower and must
    // be taken first. A script's old index 1 therefore names the new group from here on.
    EXPECT_EQ(Group(500, 100, 10, 10), 1);
    // An unknown or out-of-range index is ignored.
    for (double bad : {-1.0, 6.0, 1e9}) {
        // The values cover both ends of the range: -1 lies just below it, and 6 equals the table
        // size, so it is the first index past the end.
        Call("physics_particle_group_delete", {bad});
        Call("physics_particle_group_join", {0, bad});
        EXPECT_EQ(Call("physics_particle_group_get_mass", {bad}).Num(), 0);
    }
    EXPECT_TRUE(Errors().empty()) << ErrorText();
}

TEST_F(Particles, JoiningMovesTheSecondGroupIntoTheFirstAndRefusesAGroupWithItself)
{
    MakeWorld(0.1f);
    Call("physics_world_gravity", {0, 0});
    Call("physics_particle_set_radius", {4});
    const int a = Group(100, 100, 12, 12, 8);
    // Made between the two groups to be joined, so that it can lie between them in the particle
    // buffer. The join has to bring the particles of both into one range without changing this
    // group's count.
    const int other = Group(300, 300, 6, 6);
    // Centred 24 pixels from the first group with half extents of 12, so the two blocks meet at x
    // 112. Only this one has group flag 2, which shows below whether the join carries flags over.
    const int b = Group(124, 100, 12, 12, 8, 2);
    const double na = Call("physics_particle_group_count", {a}).Num();
    const double nb = Call("physics_particle_group_count", {b}).Num();
    const double nOther = Call("physics_particle_group_count", {other}).Num();

    // Joining a group with itself must change nothing; absorbing it would destroy the very group
    // that is being kept.
    Call("physics_particle_group_join", {a, a});
    EXPECT_EQ(Call("physics_particle_group_count", {a}).Num(), na);
    Call("physics_particle_group_join", {a, b});
    EXPECT_EQ(Call("physics_particle_group_count", {a}).Num(), na + nb);
    EXPECT_EQ(Call("physics_particle_get_group_flags", {a}).Num(), 2);  // the flags of both
    EXPECT_EQ(Call("physics_particle_group_count", {b}).Num(), 0);
    EXPECT_EQ(Call("physics_particle_group_get_x", {b}).Num(), 0);
    // The absorbed group no longer exists, so its slot must be cleared at once; a pointer left
    // there would be read by the next query on this index.
    EXPECT_EQ(World()->particleGroups[b], nullptr);
    EXPECT_EQ(Call("physics_particle_group_count", {other}).Num(), nOther);
    // The joined group is one body of particles: its range holds the particles of both.
    KitParticleGroup* g = World()->ParticleGroup(a);
    for (int i = g->GetBufferIndex(); i < g->GetBufferIndex() + g->GetParticleCount(); ++i)
        EXPECT_EQ(World()->Particles()->GetParticleGroup(i), g);
    // Steps the world after the join, so that the solver works on the joined range and its spring
    // particles, and a wrong range would have a chance to show.
    Frames(30);
    EXPECT_EQ(Call("physics_particle_group_count", {a}).Num(), na + nb);
    EXPECT_TRUE(Errors().empty()) << ErrorText();
}

TEST_F(Particles, AGroupTheSolverRemovesLeavesItsSlotEmpty)
{
    MakeWorld(0.1f);
    Call("physics_world_gravity", {0, 0});
    Call("physics_particle_set_radius", {4});
    const int kept = Group(100, 100, 10, 10);
    const int emptied = Group(300, 300, 10, 10);
    // A group ended before any shape has no particles and still takes a slot.
    World()->particleGroupShape.reset();
    // The reset drops the box that the last Group call left pending, while the definition from its
    // begin stays in force. Slots 0 and 1 are taken, so this group gets 2 although it holds
    // nothing.
    const int shapeless = static_cast<int>(Call("physics_particle_group_end", {}).Num());
    EXPECT_EQ(shapeless, 2);
    EXPECT_EQ(Call("physics_particle_group_count", {shapeless}).Num(), 0);
    // The circle's radius of 40 pixels covers the whole 20 x 20 pixel group, so the step leaves it
    // without particles.
    Call("physics_particle_delete_region_circle", {300, 300, 40});
    Frames(1);
    // Both are gone from the kit; their slots no longer name them and are reused.
    for (int gone : {emptied, shapeless}) {
        EXPECT_EQ(World()->particleGroups[gone], nullptr);
        EXPECT_EQ(Call("physics_particle_group_count", {gone}).Num(), 0);
        EXPECT_EQ(Call("physics_particle_group_get_centre_x", {gone}).Num(), 0);
        // Joining or deleting through an empty slot must do nothing. The kept group is the target
        // of the join, and its count is checked afterwards.
        Call("physics_particle_group_join", {kept, gone});
        Call("physics_particle_group_delete", {gone});
    }
    EXPECT_GT(Call("physics_particle_group_count", {kept}).Num(), 0);
    // The two freed slots are handed out lowest first, so the new groups get them back in the same
    // order, 1 and then 2.
    EXPECT_EQ(Group(500, 100, 10, 10), emptied);
    EXPECT_EQ(Group(500, 300, 10, 10), shapeless);
}

TEST_F(Particles, GroupQueriesReportTheDefinitionInRoomUnits)
{
    MakeWorld(0.1f);
    Call("physics_world_gravity", {0, 0});
    Call("physics_particle_set_radius", {4});
    // Begun at (100, 50), turned 30 degrees, moving at (20, -10) pixels per second and
    // spinning at 90 degrees per second.
    Call("physics_particle_group_begin", {0, 5, 100, 50, 30, 20, -10, 90, 0xFF, 1, 1, 7});
    Call("physics_particle_group_box", {24, 24, 0});
    const int g = static_cast<int>(Call("physics_particle_group_end", {}).Num());
    const double n = Call("physics_particle_group_count", {g}).Num();
    ASSERT_GT(n, 20);
    struct Case {
        const char* builtin;
        double value, tolerance;
    };
    // A radius of 4 pixels is a diameter of 0.8 metres, and neighbours stand at three quarters of
    // that, 0.6 metres. Each particle then stands for 0.6 x 0.6 = 0.36 of the group's mass.
    const float stride = 0.75f * 0.8f;  // metres between neighbours
    // The position and the angle come from the group's transform and must match closely. The
    // centre and the velocities depend on where the fill places the particles, so they get wider
    // tolerances. The angle comes back negated but the spin does not.
    const Case cases[] = {
        {"physics_particle_group_get_x", 100, 1e-3},
        {"physics_particle_group_get_y", 50, 1e-3},
        {"physics_particle_group_get_angle", -30, 1e-3},  // the begin's angle, sign reversed
        {"physics_particle_get_group_flags", 5, 0},
        {"physics_particle_group_get_centre_x", 100, 2},
        {"physics_particle_group_get_centre_y", 50, 2},
        {"physics_particle_group_get_vel_x", 20, 0.5},
        {"physics_particle_group_get_vel_y", -10, 0.5},
        {"physics_particle_group_get_ang_vel", 90, 1},
        {"physics_particle_group_get_mass", n * stride * stride, 1e-3},
    };
    for (const Case& c : cases) EXPECT_NEAR(Call(c.builtin, {g}).Num(), c.value, c.tolerance) << c.builtin;
    EXPECT_GT(Call("physics_particle_group_get_inertia", {g}).Num(), 0);
    Call("physics_particle_set_group_flags", {g, 3});
    EXPECT_EQ(Call("physics_particle_get_group_flags", {g}).Num(), 3);
    // Every particle of the group carries its category and colour.
    const int buffer = NewBuffer(8, 1, 1);
    // The mask asks for colour (8) and category (16), 4 bytes each, so a particle takes 8 bytes.
    // The buffer starts with room for one particle only and has to grow.
    Call("physics_particle_group_get_data", {g, buffer, 8 | 16});
    IBuffer* b = Buffer_Get(buffer);
    ASSERT_EQ(b->m_UsedSize, 8 * n);
    for (int i = 0; i < n; ++i) {
        uint32_t colour;
        int32_t category;
        std::memcpy(&colour, b->m_pData + 8 * i, 4);
        std::memcpy(&category, b->m_pData + 8 * i + 4, 4);
        // The colour went in as 0xFF, red in the lowest byte, and comes out with alpha on top and
        // red below it: the export swaps red and blue.
        EXPECT_EQ(colour, 0xFFFF0000u);
        EXPECT_EQ(category, 7);
    }
}

TEST_F(Particles, ARigidGroupTurnsAsOneBody)
{
    MakeWorld(0.1f);
    Call("physics_world_gravity", {0, 0});
    Call("physics_particle_set_radius", {4});
    // Group flag 2 makes the group rigid, and the spin is 90 degrees per second. Without gravity
    // the turn is its only movement.
    Call("physics_particle_group_begin", {0, 2, 200, 200, 0, 0, 0, 90, 0, 1, 1, 0});
    Call("physics_particle_group_box", {40, 10, 0});
    const int g = static_cast<int>(Call("physics_particle_group_end", {}).Num());
    const Area before = Bounds(Positions());
    Frames(60);  // a quarter turn
    const Area after = Bounds(Positions());
    // The long side now stands upright, and the group's transform turned with it.
    EXPECT_NEAR(after.bottom - after.top, before.right - before.left, 3);
    EXPECT_NEAR(after.right - after.left, before.bottom - before.top, 3);
    // The absolute value leaves the direction of the turn open; this test is about its size.
    EXPECT_NEAR(std::fabs(Call("physics_particle_group_get_angle", {g}).Num()), 90, 3);
}

TEST_F(Particles, ThePendingShapeFollowsTheShapeCalls)
{
    MakeWorld(0.1f);
    CPhysicsWorld* w = World();
    // Fetches the pointer anew on every use, because a shape call can replace the pending shape.
    // The cast is right only while that shape is a polygon.
    auto polygon = [w]() { return static_cast<b2PolygonShape*>(w->particleGroupShape.get()); };

    Call("physics_particle_group_box", {0, 5, 0});
    ASSERT_EQ(w->particleGroupShape->GetType(), b2Shape::e_polygon);
    // A half width of 0 is raised to 1 pixel, 0.1 metres, so the box never becomes a line. Vertex
    // 2 is the corner where both coordinates are positive, so it shows the half extents directly.
    EXPECT_NEAR(polygon()->m_vertices[2].x, 0.1f, 1e-6f);  // half width 1 pixel
    EXPECT_NEAR(polygon()->m_vertices[2].y, 0.5f, 1e-6f);
    // A box is a polygon of four points: a fifth is added to it.
    Call("physics_particle_group_add_point", {50, 50, 0});
    EXPECT_EQ(polygon()->m_count, 5);

    Call("physics_particle_group_circle", {-10, 0});
    ASSERT_EQ(w->particleGroupShape->GetType(), b2Shape::e_circle);
    // The sign of the radius is dropped here: -10 pixels gives 1 metre. The region delete for
    // circles differs, as it keeps a negative radius and then finds no particle.
    EXPECT_NEAR(w->particleGroupShape->m_radius, 1.0f, 1e-6f);

    Call("physics_particle_group_polygon", {0});
    for (int k = 0; k < 9; ++k) Call("physics_particle_group_add_point", {k * 10, k % 2 ? 100 : 0, 0});
    // Eight is the most vertices a Box2D polygon can hold, so a further point must not be written
    // into its array.
    EXPECT_EQ(polygon()->m_count, 8);  // the ninth point is ignored

    // The square's corners given in a crossing order become its hull at the group's end.
    Call("physics_particle_group_polygon", {0});
    // Adding a point only appends it, so the outline crosses itself until the end call builds the
    // hull.
    for (auto [x, y] : {std::pair{0, 0}, {100, 0}, {0, 100}, {100, 100}}) Call("physics_particle_group_add_point", {x, y, 0});
    // Begin comes after the shape calls here, which shows that it sets the definition without
    // dropping the pending shape.
    Call("physics_particle_group_begin", {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0});
    const int g1 = static_cast<int>(Call("physics_particle_group_end", {}).Num());
    // The end call works on the pending polygon itself, so the hull can be read from it
    // afterwards.
    EXPECT_EQ(polygon()->m_count, 4);
    EXPECT_NEAR(Kit_PolygonArea(*polygon()), 100.0f, 1e-3f);  // 10 x 10 metres
    // The shape stays: a second end makes a group of the same shape.
    const int g2 = static_cast<int>(Call("physics_particle_group_end", {}).Num());
    EXPECT_GT(Call("physics_particle_group_count", {g1}).Num(), 0);
    EXPECT_EQ(Call("physics_particle_group_count", {g2}).Num(), Call("physics_particle_group_count", {g1}).Num());

    // Two points make no polygon: the kit's set-up gives its fallback, the 2 x 2 metre box.
    Call("physics_particle_group_polygon", {0});
    Call("physics_particle_group_add_point", {0, 0, 0});
    Call("physics_particle_group_add_point", {10, 0, 0});
    EXPECT_GT(Call("physics_particle_group_count", {Call("physics_particle_group_end", {}).Num()}).Num(), 0);
    // The fallback box has half extents of 1 metre, so its area is 2 x 2 = 4. The two points that
    // were added no longer have any part in the shape.
    EXPECT_NEAR(Kit_PolygonArea(*polygon()), 4.0f, 1e-4f);
    // A huge box cannot be filled and a triangle far from its origin lies beyond the fill grid:
    // each group gets no particles.
    Call("physics_particle_group_box", {1e7, 1e7, 0});
    EXPECT_EQ(Call("physics_particle_group_count", {Call("physics_particle_group_end", {}).Num()}).Num(), 0);
    Call("physics_particle_group_polygon", {0});
    // In metres the legs are 1e6 long at 1e12 from the origin, where neighbouring floats are 65536
    // apart. The three corners therefore stay distinct, and the distance is what leaves the group
    // empty.
    for (auto [x, y] : {std::pair{1e13, 1e13}, {1e13 + 1e7, 1e13}, {1e13, 1e13 + 1e7}})
        Call("physics_particle_group_add_point", {x, y, 0});
    EXPECT_EQ(Call("physics_particle_group_count", {Call("physics_particle_group_end", {}).Num()}).Num(), 0);
}

TEST_F(Particles, BeginStoresTheDefinitionInKitUnits)
{
    MakeWorld(0.1f);
    // In order: flags, group flags, position, angle, velocity, spin, colour, alpha, strength and
    // category. Lengths are in pixels and angles in degrees.
    Call("physics_particle_group_begin", {3, 4, 10, 20, 30, 40, 50, 30, 0xFFFFFF, 0.5, 2, -5});
    const KitParticleGroupDef& d = World()->particleGroupDef;
    EXPECT_EQ(d.flags, 3u);
    EXPECT_EQ(d.groupFlags, 4u);
    EXPECT_FLOAT_EQ(d.position.x, 1.0f);
    EXPECT_FLOAT_EQ(d.position.y, 2.0f);
    // 30 degrees is 0.5235988 radians. The angle is stored negated and the spin is not, so the two
    // expected values differ only in their sign.
    EXPECT_FLOAT_EQ(d.angle, -0.5235988f);
    EXPECT_FLOAT_EQ(d.angularVelocity, 0.5235988f);
    EXPECT_FLOAT_EQ(d.linearVelocity.x, 4.0f);
    EXPECT_FLOAT_EQ(d.linearVelocity.y, 5.0f);
    EXPECT_EQ(d.colour.r, 255);
    EXPECT_EQ(d.colour.g, 255);
    EXPECT_EQ(d.colour.b, 255);
    // 0.5 x 255 is 127.5, and the fraction is cut off, not rounded up to 128.
    EXPECT_EQ(d.colour.a, 127);
    EXPECT_FLOAT_EQ(d.strength, 2.0f);
    // A negative category is widened with its sign before it is stored unsigned, so its low 32
    // bits still read as -5 when the export writes a 4 byte category.
    EXPECT_EQ(d.userData, static_cast<uint64_t>(int64_t{-5}));
    // This is what makes the system drop a group once it has no particles left; a slot in the
    // group table can therefore become empty without a delete call.
    EXPECT_TRUE(d.destroyAutomatically);
}

// ---- single particles and the built-ins ------------------------------------------------------

TEST_F(Particles, EveryBuiltinWithoutAWorldReportsItsOwnName)
{
    struct Case {
        const char* builtin;
        const char* message;
        double result;
    };
    // The name in the message is not always the built-in's own: drawing reports
    // physics_particles_draw, and several getters leave out the word get. Both columns are kept so
    // that these spellings stay as they are.
    const Case cases[] = {
        {"physics_particle_create", "physics_particle_create", -1},
        {"physics_particle_delete", "physics_particle_delete", U},
        {"physics_particle_delete_region_box", "physics_particle_delete_region_box", U},
        {"physics_particle_delete_region_circle", "physics_particle_delete_region_circle", U},
        {"physics_particle_delete_region_poly", "physics_particle_delete_region_poly", U},
        {"physics_particle_set_flags", "physics_particle_set_flags", U},
        {"physics_particle_set_category_flags", "physics_particle_set_category_flags", U},
        {"physics_particle_draw", "physics_particles_draw", U},
        {"physics_particle_draw_ext", "physics_particle_draw_ext", U},
        {"physics_particle_count", "physics_particle_count", -1},
        {"physics_particle_get_data", "physics_particle_data", -1},
        {"physics_particle_get_data_particle", "physics_particle_get_data_particle", -1},
        {"physics_particle_get_max_count", "physics_particle_max_count", -1},
        {"physics_particle_get_radius", "physics_particle_radius", -1},
        {"physics_particle_get_density", "physics_particle_density", -1},
        {"physics_particle_get_damping", "physics_particle_damping", -1},
        {"physics_particle_get_gravity_scale", "physics_particle_gravity_scale", -1},
        {"physics_particle_set_max_count", "physics_particle_set_max_count", U},
        {"physics_particle_set_radius", "physics_particle_set_radius", U},
        {"physics_particle_set_density", "physics_particle_set_density", U},
        {"physics_particle_set_damping", "physics_particle_set_damping", U},
        {"physics_particle_set_gravity_scale", "physics_particle_set_gravity_scale", U},
        {"physics_particle_group_begin", "physics_particle_group_begin", U},
        {"physics_particle_group_circle", "physics_particle_group_circle", U},
        {"physics_particle_group_box", "physics_particle_group_box", U},
        {"physics_particle_group_polygon", "physics_particle_group_polygon", U},
        {"physics_particle_group_add_point", "physics_particle_group_add_point", U},
        {"physics_particle_group_end", "physics_particle_group_end", -1},
        {"physics_particle_group_join", "physics_particle_group_join", U},
        {"physics_particle_group_delete", "physics_particle_group_delete", U},
        {"physics_particle_group_count", "physics_particle_group_count", -1},
        {"physics_particle_group_get_data", "physics_particle_group_get_data", -1},
        {"physics_particle_group_get_mass", "physics_particle_group_get_mass", -1},
        {"physics_particle_group_get_inertia", "physics_particle_group_get_inertia", -1},
        {"physics_particle_group_get_centre_x", "physics_particle_group_get_centre_x", -1},
        {"physics_particle_group_get_centre_y", "physics_particle_group_get_centre_y", -1},
        {"physics_particle_group_get_vel_x", "physics_particle_group_get_vel_x", -1},
        {"physics_particle_group_get_vel_y", "physics_particle_group_get_vel_y", -1},
        {"physics_particle_group_get_ang_vel", "physics_particle_group_get_ang_vel", -1},
        {"physics_particle_group_get_x", "physics_particle_group_get_x", -1},
        {"physics_particle_group_get_y", "physics_particle_group_get_y", -1},
        {"physics_particle_group_get_angle", "physics_particle_group_get_angle", -1},
        {"physics_particle_set_group_flags", "physics_particle_set_group_flags", U},
        {"physics_particle_get_group_flags", "physics_particle_get_group_flags", -1},
    };
    for (const Case& c : cases) {
        // Errors collect across calls, so the list is emptied before each one; otherwise the count
        // of exactly one would fail from the second case on.
        Errors().clear();
        // No arguments at all: none is read, so no argument message either.
        Val r = Call(c.builtin, {});
        ASSERT_EQ(Errors().size(), 1u) << c.builtin << "\n" << ErrorText();
        EXPECT_EQ(Errors()[0], std::string(c.message) + "() The current room does not have a physics world representation");
        if (std::isnan(c.result)) EXPECT_TRUE(r.IsUndefined()) << c.builtin;
        else EXPECT_EQ(r.Num(), c.result) << c.builtin;
    }
}

// Arguments are read from the last to the first, so a call whose arguments are all of the wrong
// kind names its last one first; the data exports read their buffer before the rest, and the
// group shapes never read their trailing argument.
TEST_F(Particles, WrongTypedArgumentsAreReportedLastFirst)
{
    MakeWorld(0.1f);
    // The count is how many arguments are passed. Where the first one reported is lower than that,
    // the built-in reads another argument before its last or never reads the last at all.
    struct Case {
        const char* builtin;
        int count;
        int firstReported;  // counted from 1, as the messages count
    };
    const std::vector<Case> cases = {
        {"physics_particle_create", 8, 8},
        {"physics_particle_delete", 1, 1},
        {"physics_particle_delete_region_box", 4, 4},
        {"physics_particle_delete_region_circle", 3, 3},
        {"physics_particle_set_flags", 2, 2},
        {"physics_particle_set_category_flags", 2, 2},
        {"physics_particle_draw", 4, 4},
        {"physics_particle_draw_ext", 9, 9},
        {"physics_particle_get_data", 2, 1},
        {"physics_particle_get_data_particle", 3, 2},
        {"physics_particle_set_radius", 1, 1},
        {"physics_particle_group_begin", 12, 12},
        {"physics_particle_group_circle", 2, 1},
        {"physics_particle_group_box", 3, 2},
        {"physics_particle_group_add_point", 3, 2},
        {"physics_particle_group_join", 2, 2},
        {"physics_particle_group_get_data", 3, 2},
        {"physics_particle_set_group_flags", 2, 2},
    };
    for (const Case& c : cases) {
        // Default values hold no number, so each argument has the wrong type and the first message
        // shows which one was read first. Later messages may follow and are not checked.
        std::vector<Val> args(static_cast<size_t>(c.count));
        Errors().clear();
        Call(c.builtin, args);
        ASSERT_FALSE(Errors().empty()) << c.builtin;
        const std::string expected = "argument " + std::to_string(c.firstReported) + " incorrect type";
        EXPECT_NE(Errors()[0].find(expected), std::string::npos) << c.builtin << "\n" << ErrorText();
    }
}

TEST_F(Particles, SingleParticlesAreCreatedFlaggedAndDeletedByIndex)
{
    MakeWorld(0.1f);
    Call("physics_world_gravity", {0, 0});
    // Create returns the new particle's index. The particles stand at x 100, 150, 200 and 250,
    // with categories 0, 3, 0 and 3.
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(Call("physics_particle_create", {0, 100 + 50 * k, 100, 0, 0, 0, 1, k % 2 ? 3 : 0}).Num(), k);
    KitParticleSystem* ps = World()->Particles();
    struct Case {
        const char* builtin;
        std::vector<Val> args;
        std::vector<uint32_t> flags;  // of the four particles afterwards
    };
    // The cases run in order on the same four particles, so each expected row includes the effects
    // of the earlier ones. Both setters replace the flags and do not add to them.
    const Case cases[] = {
        {"physics_particle_set_flags", {0, 32}, {32, 0, 0, 0}},
        {"physics_particle_set_flags", {4, 64}, {32, 0, 0, 0}},   // index equal to the count
        {"physics_particle_set_flags", {-1, 64}, {32, 0, 0, 0}},
        {"physics_particle_set_category_flags", {3, 4}, {32, 4, 0, 4}},
        {"physics_particle_set_category_flags", {0, 8}, {8, 8, 8, 8}},
        {"physics_particle_set_category_flags", {5, 16}, {8, 8, 8, 8}},
    };
    for (const Case& c : cases) {
        Call(c.builtin, c.args);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(ps->GetFlagsBuffer()[i], c.flags[i]) << c.builtin << " particle " << i;
    }
    // Indexes outside the buffers are ignored; a good one is removed at the next step.
    for (double bad : {-1.0, 4.0, 1e9, -1e9}) Call("physics_particle_delete", {bad});
    Call("physics_particle_delete", {1});
    EXPECT_EQ(Count(), 4);
    // Deletion adds the removal flag 2 to the flags already there, so 8 becomes 10, and the
    // particle is still counted until the step.
    EXPECT_EQ(ps->GetFlagsBuffer()[1], 8u | 2u);
    Frames(1);
    EXPECT_EQ(Count(), 3);
    // Index 1 held the particle at x 150; now it holds the one from x 200. A script that keeps
    // particle indexes across a step may find them naming other particles.
    EXPECT_NEAR(Positions()[1].x, 200, 1e-3);  // the later particles moved down one index
    EXPECT_TRUE(Errors().empty()) << ErrorText();
}

TEST_F(Particles, ParametersRoundTripAndRefuseValuesTheSolverCannotTake)
{
    MakeWorld(0.1f);
    struct Case {
        const char* setter;
        const char* getter;
        double value, expected;
    };
    // The order matters: a refused value must leave the one set by an earlier row. The gravity
    // scale alone accepts a negative value, and the maximum count of 2 stays in force for the
    // creations below.
    const Case cases[] = {
        {"physics_particle_set_radius", "physics_particle_get_radius", 4, 4},
        {"physics_particle_set_radius", "physics_particle_get_radius", 0, 4},
        {"physics_particle_set_radius", "physics_particle_get_radius", -3, 4},
        {"physics_particle_set_radius", "physics_particle_get_radius", NAN, 4},
        {"physics_particle_set_density", "physics_particle_get_density", 2.5, 2.5},
        {"physics_particle_set_density", "physics_particle_get_density", 0, 2.5},
        {"physics_particle_set_damping", "physics_particle_get_damping", 0.5, 0.5},
        {"physics_particle_set_damping", "physics_particle_get_damping", -1, 0.5},
        {"physics_particle_set_gravity_scale", "physics_particle_get_gravity_scale", -2, -2},
        {"physics_particle_set_max_count", "physics_particle_get_max_count", 2, 2},
        {"physics_particle_set_max_count", "physics_particle_get_max_count", -5, 2},
    };
    for (const Case& c : cases) {
        Call(c.setter, {c.value});
        EXPECT_NEAR(Call(c.getter, {}).Num(), c.expected, 1e-5) << c.setter << "(" << c.value << ")";
    }
    // At the maximum count no particle is made.
    EXPECT_EQ(Call("physics_particle_create", {0, 0, 0, 0, 0, 0, 1, 0}).Num(), 0);
    EXPECT_EQ(Call("physics_particle_create", {0, 10, 0, 0, 0, 0, 1, 0}).Num(), 1);
    // The first two creations use up the maximum of 2. The third returns -1, which is no valid
    // index, and raises the count no further.
    EXPECT_EQ(Call("physics_particle_create", {0, 20, 0, 0, 0, 0, 1, 0}).Num(), -1);
    EXPECT_EQ(Count(), 2);
}

TEST_F(Particles, PolygonRegionsTakeTheListInPairs)
{
    MakeWorld(0.1f);
    Call("physics_world_gravity", {0, 0});
    // Ten particles in a row at y 10, with x from 10 to 190 in steps of 20.
    for (int x = 0; x < 10; ++x) Call("physics_particle_create", {0, 10 + 20 * x, 10, 0, 0, 0, 1, 0});
    struct Case {
        const char* name;
        std::vector<Val> items;
        int removed;
    };
    // Ten points: only the first eight make the polygon (x 0..100: the particles at 50, 70 and
    // 90 that the triangle left); the last two are never read (texts that are no numbers).
    std::vector<Val> tenPoints = {0, 0, 100, 0, 100, 5, 100, 15, 100, 20, 0, 20, 0, 15, 0, 5, 0, 0, 0, 0};
    // Items 16 to 19 are the ninth and tenth points. Reading one as a number would raise an error,
    // so the check for no errors after the loop shows that they are left alone.
    for (int k = 16; k < 20; ++k) RValue_AssignString(&tenPoints[k].v, "far");
    const Case cases[] = {
        {"empty list", {}, 0},
        // Two points make no polygon: the kit's fallback box of half extents 1 metre at the
        // origin takes the particle at (10, 10) on its corner.
        {"two points", {0, 0, 100, 0}, 1},
        // Seven items: three points, the seventh ignored (the particle at (30, 10) is left in
        // the triangle).
        {"odd count", {0, 0, 45, 0, 0, 45, 999}, 1},
        {"ten points", tenPoints, 3},
    };
    // Runs down through the cases, because each works on what the ones before it left: 10, 9, 8
    // and finally 5 particles.
    int expected = 10;
    for (const Case& c : cases) {
        // Regions remove particles at the step, so each case is followed by one frame before the
        // count is read.
        Call("physics_particle_delete_region_poly", {List(c.items)});
        Frames(1);
        expected -= c.removed;
        EXPECT_EQ(Count(), expected) << c.name;
    }
    EXPECT_TRUE(Errors().empty()) << ErrorText();
    Errors().clear();
    // An index with no list behind it is an error, unlike the empty list above, which is accepted
    // and removes nothing.
    Call("physics_particle_delete_region_poly", {12345});
    ASSERT_EQ(Errors().size(), 1u);
    EXPECT_EQ(Errors()[0], "Data structure with index does not exist.");
}

// ---- the buffer export -----------------------------------------------------------------------

TEST_F(Particles, ExportWritesTheFieldsInOrderAndRestoresThePosition)
{
    MakeWorld(0.1f);
    Call("physics_world_gravity", {0, 0});
    Call("physics_particle_create", {5, 100, 50, 10, -20, 255, 1, -5});
    Call("physics_particle_create", {0, 30, 40, 0, 0, 0x00FF00, 0.5, 3});
    // Only 4 bytes to begin with, so the export has to grow the buffer for the 57 that are needed
    // in the end.
    const int buffer = NewBuffer(4, 1, 1);
    IBuffer* b = Buffer_Get(buffer);
    b->WriteNumber(eBuffer_U8, 0xAB);  // the export starts where the position is
    ASSERT_EQ(b->m_Position, 1);

    // The built-in returns -1 even when it has written the data, so a caller cannot tell success
    // from the result; the test has to look at the buffer.
    EXPECT_EQ(Call("physics_particle_get_data", {buffer, 31}).Num(), -1);
    // The write position is put back to where the export began, so a script can read the data at
    // once without seeking.
    EXPECT_EQ(b->m_Position, 1);
    // One particle takes 28 bytes with all fields: flags 4, position 8, velocity 8, colour 4 and
    // category 4. Two of them after the leading byte make 57.
    ASSERT_EQ(b->m_UsedSize, 1 + 2 * 28);
    std::vector<uint8_t> expected;
    // Appends the raw bytes of its argument, so the argument's type decides the width. The calls
    // below spell out the types for that reason: a plain 100 would be written as an integer.
    auto put = [&expected](const auto& v) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(&v);
        expected.insert(expected.end(), bytes, bytes + sizeof(v));
    };
    put(uint8_t{0xAB});
    put(uint32_t{5}), put(100.0f), put(50.0f), put(10.0f), put(-20.0f), put(uint32_t{0xFFFF0000}), put(int32_t{-5});
    put(uint32_t{0}), put(30.0f), put(40.0f), put(0.0f), put(0.0f), put(uint32_t{0x7F00FF00}), put(int32_t{3});
    EXPECT_EQ(std::vector<uint8_t>(b->m_pData, b->m_pData + b->m_UsedSize), expected);

    // Positions only, of the second particle.
    b->Seek(0, 0);
    // The index comes before the buffer here, and mask 2 selects the position alone. The seek to
    // the start makes the export overwrite the old bytes there.
    EXPECT_EQ(Call("physics_particle_get_data_particle", {1, buffer, 2}).Num(), -1);
    float xy[2];
    std::memcpy(xy, b->m_pData, 8);
    EXPECT_EQ(xy[0], 30.0f);
    EXPECT_EQ(xy[1], 40.0f);
    // The position is restored to 0, the place set by the seek, and not moved past the 8 bytes
    // written.
    EXPECT_EQ(b->m_Position, 0);
}

TEST_F(Particles, ExportsThatSelectNothingLeaveTheBufferAlone)
{
    MakeWorld(0.1f);
    const int buffer = NewBuffer(16, 1, 1);
    IBuffer* b = Buffer_Get(buffer);
    struct Case {
        const char* builtin;
        std::vector<Val> args;
    };
    // Each call names a valid buffer and asks for all fields, so the lack of a particle or group
    // is the one reason for writing nothing.
    const Case cases[] = {
        {"physics_particle_get_data", {buffer, 31}},            // no particles yet
        {"physics_particle_get_data_particle", {0, buffer, 31}},
        {"physics_particle_group_get_data", {0, buffer, 31}},   // no group
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Call(c.builtin, c.args).Num(), -1) << c.builtin;
        EXPECT_EQ(b->m_UsedSize, 0) << c.builtin;
    }
    // With one particle present the remaining cases fail for other reasons: a mask that selects no
    // field, or an index on either side of the single valid one.
    Call("physics_particle_create", {0, 1, 2, 0, 0, 0, 1, 0});
    const Case afterOne[] = {
        {"physics_particle_get_data", {buffer, 0}},             // no fields
        {"physics_particle_get_data_particle", {1, buffer, 31}},  // index equal to the count
        {"physics_particle_get_data_particle", {-1, buffer, 31}},
    };
    for (const Case& c : afterOne) {
        EXPECT_EQ(Call(c.builtin, c.args).Num(), -1) << c.builtin;
        EXPECT_EQ(b->m_UsedSize, 0) << c.builtin;
        EXPECT_EQ(b->m_Position, 0) << c.builtin;
    }
    EXPECT_TRUE(Errors().empty()) << ErrorText();
    // An unknown buffer is reported before anything else is read.
    for (const char* builtin : {"physics_particle_get_data", "physics_particle_get_data_particle", "physics_particle_group_get_data"}) {
        Errors().clear();
        // The particle or group index is as invalid as the buffer, so exactly one error shows that
        // the call stops at the buffer. The export of all particles takes no index and gets a
        // shorter list.
        std::vector<Val> args = {-1, -1, 31};
        if (std::string(builtin) == "physics_particle_get_data") args = {-1, 31};
        EXPECT_EQ(Call(builtin, args).Num(), -1) << builtin;
        ASSERT_EQ(Errors().size(), 1u) << builtin;
        EXPECT_EQ(Errors()[0], "Illegal Buffer Index") << builtin;
    }
}
}  // namespace

// The particle built-ins follow the world, fixture, body and joint built-ins in this order: the
// particles, the groups, then the particle parameters (a built-in's id is its place in the table).
TEST_F(Particles, TheParticleBuiltInsAreRegisteredInTheirOrder)
{
    static const char* const kNames[] = {
        "physics_particle_create", "physics_particle_delete", "physics_particle_delete_region_circle",
        "physics_particle_delete_region_box", "physics_particle_delete_region_poly", "physics_particle_set_flags",
        "physics_particle_set_category_flags", "physics_particle_draw", "physics_particle_draw_ext",
        "physics_particle_count", "physics_particle_get_data", "physics_particle_get_data_particle",
        "physics_particle_group_begin", "physics_particle_group_circle", "physics_particle_group_box",
        "physics_particle_group_polygon", "physics_particle_group_add_point", "physics_particle_group_end",
        "physics_particle_group_join", "physics_particle_group_delete", "physics_particle_group_count",
        "physics_particle_group_get_data", "physics_particle_group_get_mass", "physics_particle_group_get_inertia",
        "physics_particle_group_get_centre_x", "physics_particle_group_get_centre_y",
        "physics_particle_group_get_vel_x", "physics_particle_group_get_vel_y", "physics_particle_group_get_ang_vel",
        "physics_particle_group_get_x", "physics_particle_group_get_y", "physics_particle_group_get_angle",
        "physics_particle_set_group_flags", "physics_particle_get_group_flags", "physics_particle_get_max_count",
        "physics_particle_get_radius", "physics_particle_get_density", "physics_particle_get_damping",
        "physics_particle_get_gravity_scale", "physics_particle_set_max_count", "physics_particle_set_radius",
        "physics_particle_set_density", "physics_particle_set_damping", "physics_particle_set_gravity_scale"};
    // Stays -1 until the first name is found, so the first id is not compared: the block may move
    // as a whole when other built-ins are added before it, but nothing may come in between.
    int previous = -1;
    for (const char* name : kNames) {
        int id = -1;
        // Stops the test when a name is missing, since the id would stay -1 and the comparison for
        // the following name would be skipped.
        ASSERT_TRUE(Function_Find(name, &id)) << name;
        if (previous >= 0) {
            EXPECT_EQ(id, previous + 1) << name;
        }
        previous = id;
    }
}
