// The runner playing physics rooms from a data file: bodies bound by script fall onto a static
// floor and rest there, an object without collision events falls through it, collision events
// see their contact points, impulses, forces and torques move bodies over frames, damaged
// physics fields of the data file stop the load with a message, the world's debug view
// leaves the colour it drew with last as the draw colour, script arguments the physics
// library cannot take leave the game running, and a NaN friction keeps the world finite.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "tests/physics/runner_script.h"
#include "tests/support/BytecodeAssembler.h"
#include "tests/support/ChildProcess.h"

namespace {
using namespace datafile;
using namespace phyrun;

class RunnerPhysics : public PhysicsRunnerTest {
protected:
    RunnerPhysics() : PhysicsRunnerTest("zk_physics_runner_") {}
};

// Objects of these names, each a physics object.
std::vector<ObjectSpec> PhysicsObjects(const std::vector<const char*>& names)
{
    std::vector<ObjectSpec> objects(names.size());
    for (size_t k = 0; k < names.size(); ++k) {
        objects[k].name = names[k];
        objects[k].usesPhysics = true;
    }
    return objects;
}

// The object's Create event binds a box body of half extents (hw, hh) at the density (0: static).
void BoxOnCreate(DataFileWriter& w, ObjectSpec& o, double hw, double hh, double density)
{
    VMAssembler a("ksl_Object_" + o.name + "_Create_0");
    BoxBody(a, hw, hh, density);
    o.events.push_back({0, 0, Code(w, a)});
}

// Empty collision events of the two objects with each other, so that their bodies collide.
void Collide(DataFileWriter& w, std::vector<ObjectSpec>& objects, int first, int second)
{
    VMAssembler a("ksl_Object_" + objects[first].name + "_Collision_" + objects[second].name);
    objects[first].events.push_back({4, static_cast<uint32_t>(second), Code(w, a)});
    VMAssembler b("ksl_Object_" + objects[second].name + "_Collision_" + objects[first].name);
    objects[second].events.push_back({4, static_cast<uint32_t>(first), Code(w, b)});
}

// A variable of an instance printed as "v tag=value".
struct Shown {
    const char* tag;
    int instance;
    const char* variable;
};

// The object's alarm, set in its Create event to ring after the steps, prints the variables and
// then calls next (room_goto_next or game_end).
void ReportAfter(DataFileWriter& w, ObjectSpec& o, short steps, const std::vector<Shown>& shown, const char* next)
{
    VMAssembler a("ksl_Object_" + o.name + "_Create_0");
    a.PushShort(steps).Pop(-1, "alarm", VMT_INT);
    o.events.push_back({0, 0, Code(w, a)});
    VMAssembler b("ksl_Object_" + o.name + "_Alarm_0");
    for (const Shown& v : shown) Print(b, v.tag, v.instance, v.variable);
    CallFn(b, next, {});
    o.events.push_back({2, 0, Code(w, b)});
}

TEST_F(RunnerPhysics, BodiesFallRestCollideAndMove)
{
    DataFileWriter w;
    HeaderSpec h;
    h.major = 1;
    h.roomOrder = {0, 1};
    w.Header(h);
    enum { FLOOR, BOX, GHOST, CTRL, PUSHED, FORCED, SPUN, CTRL2 };
    std::vector<ObjectSpec> objects =
        PhysicsObjects({"obj_floor", "obj_box", "obj_ghost", "obj_ctrl", "obj_pushed", "obj_forced", "obj_spun", "obj_ctrl2"});
    BoxOnCreate(w, objects[FLOOR], 100, 10, 0);
    BoxOnCreate(w, objects[BOX], 10, 10, 1);
    BoxOnCreate(w, objects[GHOST], 10, 10, 1);
    {
        // The box's collision with the floor prints what it sees of the contact.
        VMAssembler a("ksl_Object_obj_box_Collision_obj_floor");
        Print(a, "v hit points=", -1, "phy_collision_points");
        Print(a, "v hit y=", -1, "phy_collision_y");
        Print(a, "v hit other=", -2, "object_index");
        objects[BOX].events.push_back({4, FLOOR, Code(w, a)});
        VMAssembler b("ksl_Object_obj_floor_Collision_obj_box");
        objects[FLOOR].events.push_back({4, BOX, Code(w, b)});
    }
    ReportAfter(w, objects[CTRL], 90,
                {{"v box y=", BOX, "y"}, {"v box angle=", BOX, "image_angle"}, {"v ghost y=", GHOST, "y"}, {"v floor y=", FLOOR, "y"}},
                "room_goto_next");
    {
        VMAssembler a("ksl_Object_obj_pushed_Create_0");
        BoxBody(a, 10, 10, 1);  // mass 4 at 0.1 metres per pixel
        CallFn(a, "physics_apply_impulse", {std::string("x"), std::string("y"), 10.0, 0.0});
        objects[PUSHED].events.push_back({0, 0, Code(w, a)});
    }
    BoxOnCreate(w, objects[FORCED], 10, 10, 1);
    BoxOnCreate(w, objects[SPUN], 10, 10, 1);
    {
        VMAssembler a("ksl_Object_obj_forced_Step_0");
        CallFn(a, "physics_apply_force", {std::string("x"), std::string("y"), 0.0, 20.0});
        objects[FORCED].events.push_back({3, 0, Code(w, a)});
        VMAssembler b("ksl_Object_obj_spun_Step_0");
        CallFn(b, "physics_apply_torque", {50.0});
        objects[SPUN].events.push_back({3, 0, Code(w, b)});
    }
    ReportAfter(w, objects[CTRL2], 30,
                {{"v pushed x=", PUSHED, "x"},
                 {"v forced y=", FORCED, "y"},
                 {"v spun rotation=", SPUN, "phy_rotation"},
                 {"v spun angle=", SPUN, "image_angle"}},
                "game_end");
    w.Objects(objects);
    w.Rooms({PhysicsRoom("rm_fall",
                         {{.x = 200, .y = 300, .objectIndex = FLOOR, .id = 100001},
                          {.x = 150, .y = 250, .objectIndex = BOX, .id = 100002},
                          {.x = 250, .y = 250, .objectIndex = GHOST, .id = 100003},
                          {.x = 0, .y = 0, .objectIndex = CTRL, .id = 100004}},
                         10),
             PhysicsRoom("rm_push", {{.x = 100, .y = 100, .objectIndex = PUSHED, .id = 100005},
                                     {.x = 200, .y = 100, .objectIndex = FORCED, .id = 100006},
                                     {.x = 300, .y = 100, .objectIndex = SPUN, .id = 100007},
                                     {.x = 0, .y = 0, .objectIndex = CTRL2, .id = 100008}})});

    ChildResult r;
    ASSERT_NO_FATAL_FAILURE(Run(w, r));
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::string all = r.out + r.err;
    auto v = Numbers(r.out);
    ASSERT_EQ(v.count("box y"), 1u) << all;
    // The box rests on the floor's top (290) with its centre 10 pixels above; level.
    EXPECT_NEAR(v["box y"], 280, 1) << all;
    EXPECT_NEAR(v["box angle"], 0, 1) << all;
    EXPECT_EQ(v["floor y"], 300) << all;
    // The ghost's object has no collision event with the floor: it fell through.
    EXPECT_GT(v["ghost y"], 320) << all;
    // Inside the collision event: two contact points on the floor's top, the floor as other.
    EXPECT_EQ(v["hit points"], 2) << all;
    EXPECT_NEAR(v["hit y"], 290, 1) << all;
    EXPECT_EQ(v["hit other"], FLOOR) << all;
    // Impulse 10 on mass 4: 2.5 metres per second, 25 pixels per second for half a second.
    EXPECT_NEAR(v["pushed x"], 100 + 12.5, 1.5) << all;
    // Force 20 on mass 4: 5 metres per second squared, 0.625 metres in half a second.
    EXPECT_NEAR(v["forced y"], 100 + 6.25, 1.5) << all;
    // The torque turns the body; the instance's image_angle is the negated body angle.
    EXPECT_GT(v["spun rotation"], 90) << all;
    EXPECT_LT(v["spun rotation"], 180) << all;
    EXPECT_NEAR(std::fmod(v["spun angle"] + v["spun rotation"] + 720.0, 360.0), 0.0, 1.0) << all;
}

TEST_F(RunnerPhysics, DamagedPhysicsFieldsStopTheLoad)
{
    struct Case {
        const char* name;
        float scale;
        int64_t vertexCount;
        const char* message;
    };
    const Case cases[] = {
        {"zero scale", 0.0f, 0, "room 0: physics scale 0 is not a positive number"},
        {"NaN scale", NAN, 0, "room 0: physics scale"},
        {"vertices beyond the file", 0.1f, 100000000, "object 0: 100000000 physics vertices lie outside the file"},
    };
    for (const Case& c : cases) {
        DataFileWriter w;
        HeaderSpec h;
        h.major = 1;
        w.Header(h);
        ObjectSpec o;
        o.usesPhysics = true;
        o.vertexCount = c.vertexCount;
        w.Objects({o});
        RoomSpec room;
        room.physics = true;
        room.pixelToMetre = c.scale;
        w.Rooms({room});
        ChildResult r;
        ASSERT_NO_FATAL_FAILURE(Run(w, r, true));
        ASSERT_FALSE(r.timedOut) << c.name;
        EXPECT_EQ(r.signal, 0) << c.name;
        // The load fails: no game starts, and the pass ends normally.
        EXPECT_NE((r.out + r.err).find("Failed to load the game\n"), std::string::npos) << c.name;
        EXPECT_EQ((r.out + r.err).find("Run_Start\n"), std::string::npos) << c.name;
        EXPECT_NE((r.out + r.err).find(c.message), std::string::npos) << c.name << "\n" << r.out << r.err;
    }
}

// The world's debug view draws through the engine's own shapes: the draw colour it sets last is
// the engine's draw colour afterwards, and the draw alpha is kept.
TEST_F(RunnerPhysics, DebugViewLeavesItsLastColourAsTheDrawColour)
{
    struct Case {
        double flags;
        double colour;  // draw_get_colour() after the view
        bool particle = false;  // a green physics particle in the world too
    };
    // Nothing drawn: white stays; shapes: an awake dynamic body's (0.9, 0.7, 0.7) as 230, 179,
    // 179, also with a particle in the world, which no flag draws; centres of mass: each body's
    // axes, red then blue.
    const Case cases[] = {{0, 16777215},
                          {1, 230 + 179 * 256 + 179 * 65536},
                          {1, 230 + 179 * 256 + 179 * 65536, true},
                          {0xFF, 16711680, true},
                          {4, 16711680}};
    for (const Case& c : cases) {
        DataFileWriter w;
        HeaderSpec h;
        h.roomOrder = {0};
        w.Header(h);
        std::vector<ObjectSpec> objects(1);
        objects[0].name = "obj_box";
        objects[0].usesPhysics = true;
        {
            VMAssembler a("ksl_Object_obj_box_Create_0");
            BoxBody(a, 10, 10, 1);
            if (c.particle) CallFn(a, "physics_particle_create", {0.0, 50.0, 50.0, 0.0, 0.0, 65280.0, 1.0, 0.0});
            a.PushShort(3).Pop(-1, "alarm", VMT_INT);
            objects[0].events.push_back({0, 0, Code(w, a)});
        }
        {
            VMAssembler a("ksl_Object_obj_box_Draw_0");
            CallFn(a, "draw_set_colour", {16777215.0});
            CallFn(a, "draw_set_alpha", {0.5});
            CallFn(a, "physics_world_draw_debug", {c.flags});
            CallFn(a, "draw_get_colour", {}, "col");
            CallFn(a, "draw_get_alpha", {}, "alpha");
            a.PushV(-1, "alpha").PushD(100).Conv(VMT_DOUBLE, VMT_VAR).Op(VMOP_MUL, VMT_VAR, VMT_VAR).Pop(-1, "alpha", VMT_VAR);
            Print(a, "v colour=", -1, "col");
            Print(a, "v alpha=", -1, "alpha");
            objects[0].events.push_back({8, 0, Code(w, a)});
        }
        {
            VMAssembler a("ksl_Object_obj_box_Alarm_0");
            CallFn(a, "game_end", {});
            objects[0].events.push_back({2, 0, Code(w, a)});
        }
        w.Objects(objects);
        w.Rooms({PhysicsRoom("rm_view", {{.x = 100, .y = 100, .objectIndex = 0, .id = 100001}})});

        ChildResult r;
        ASSERT_NO_FATAL_FAILURE(Run(w, r));
        ASSERT_FALSE(r.timedOut) << r.out << r.err;
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        auto v = Numbers(r.out);
        ASSERT_EQ(v.count("colour"), 1u) << c.flags << "\n" << r.out << r.err;
        EXPECT_EQ(v["colour"], c.colour) << "flags " << c.flags;
        EXPECT_EQ(v["alpha"], 50) << "flags " << c.flags;
    }
}

// Script arguments the physics library cannot take leave the game running: a circle bound a
// million pixels off its body, a chain whose shifted points round onto each other, a joint and
// a gravity that are not numbers. The game goes on and an ordinary box still falls and rests.
TEST_F(RunnerPhysics, WildArgumentsLeaveTheGameRunning)
{
    DataFileWriter w;
    HeaderSpec h;
    h.major = 1;
    w.Header(h);
    enum { FLOOR, BOX, WILD, CTRL };
    std::vector<ObjectSpec> objects = PhysicsObjects({"obj_floor", "obj_box", "obj_wild", "obj_ctrl"});
    BoxOnCreate(w, objects[FLOOR], 100, 10, 0);
    BoxOnCreate(w, objects[BOX], 10, 10, 1);
    Collide(w, objects, BOX, FLOOR);
    {
        VMAssembler a("ksl_Object_obj_wild_Create_0");
        CallFn(a, "physics_fixture_create", {}, "far");
        CallFn(a, "physics_fixture_set_circle_shape", {std::string("far"), 5.0});
        CallFn(a, "physics_fixture_set_density", {std::string("far"), 1.0});
        CallFn(a, "physics_fixture_bind_ext", {std::string("far"), -1.0, 1e6, 0.0});
        BoxBody(a, 5, 5, 1);
        CallFn(a, "physics_fixture_create", {}, "chain");
        CallFn(a, "physics_fixture_set_chain_shape", {std::string("chain"), 0.0});
        CallFn(a, "physics_fixture_add_point", {std::string("chain"), 0.0, 0.0});
        CallFn(a, "physics_fixture_add_point", {std::string("chain"), 1.0, 0.0});
        CallFn(a, "physics_fixture_bind_ext", {std::string("chain"), -1.0, 1e9, 0.0});
        CallFn(a, "physics_joint_revolute_create", {-1.0, static_cast<double>(BOX), NAN, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0});
        CallFn(a, "physics_world_gravity", {0.0, NAN});
        objects[WILD].events.push_back({0, 0, Code(w, a)});
    }
    ReportAfter(w, objects[CTRL], 60, {{"v box y=", BOX, "y"}, {"v wild x=", WILD, "x"}}, "game_end");
    w.Objects(objects);
    w.Rooms({PhysicsRoom("rm_wild",
                         {{.x = 200, .y = 300, .objectIndex = FLOOR, .id = 100001},
                          {.x = 150, .y = 250, .objectIndex = BOX, .id = 100002},
                          {.x = 300, .y = 100, .objectIndex = WILD, .id = 100003},
                          {.x = 0, .y = 0, .objectIndex = CTRL, .id = 100004}},
                         10)});

    ChildResult r;
    ASSERT_NO_FATAL_FAILURE(Run(w, r));
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.signal, 0) << r.out << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    auto v = Numbers(r.out);
    ASSERT_EQ(v.count("box y"), 1u) << r.out << r.err;
    EXPECT_NEAR(v["box y"], 280, 1) << r.out;
    EXPECT_EQ(v["wild x"], 300) << r.out;
}

// A box resting on a floor and pushed sideways, its friction set to NaN before binding or on
// the bound fixture, stepped for a second: the game goes on and the world's bodies stay where
// finite numbers put them.
TEST_F(RunnerPhysics, NaNFrictionOnABodyInContactKeepsTheWorldFinite)
{
    for (bool bound : {false, true}) {
        SCOPED_TRACE(bound ? "physics_set_friction" : "physics_fixture_set_friction");
        DataFileWriter w;
        HeaderSpec h;
        h.major = 1;
        w.Header(h);
        enum { FLOOR, BOX, CTRL };
        std::vector<ObjectSpec> objects = PhysicsObjects({"obj_floor", "obj_box", "obj_ctrl"});
        BoxOnCreate(w, objects[FLOOR], 100, 10, 0);
        {
            VMAssembler b("ksl_Object_obj_box_Create_0");
            CallFn(b, "physics_fixture_create", {}, "fix");
            CallFn(b, "physics_fixture_set_box_shape", {std::string("fix"), 10.0, 10.0});
            CallFn(b, "physics_fixture_set_density", {std::string("fix"), 1.0});
            if (!bound) CallFn(b, "physics_fixture_set_friction", {std::string("fix"), NAN});
            CallFn(b, "physics_fixture_bind", {std::string("fix"), -1.0}, "bound");
            if (bound) CallFn(b, "physics_set_friction", {std::string("bound"), NAN});
            CallFn(b, "physics_fixture_delete", {std::string("fix")});
            objects[BOX].events.push_back({0, 0, Code(w, b)});
            VMAssembler c("ksl_Object_obj_box_Step_0");
            CallFn(c, "physics_apply_force", {std::string("x"), std::string("y"), 20.0, 0.0});
            objects[BOX].events.push_back({3, 0, Code(w, c)});
        }
        Collide(w, objects, BOX, FLOOR);
        ReportAfter(w, objects[CTRL], 60, {{"v box x=", BOX, "x"}, {"v box y=", BOX, "y"}}, "game_end");
        w.Objects(objects);
        w.Rooms({PhysicsRoom("rm_nan_friction",
                             {{.x = 200, .y = 300, .objectIndex = FLOOR, .id = 100001},
                              {.x = 150, .y = 280, .objectIndex = BOX, .id = 100002},
                              {.x = 0, .y = 0, .objectIndex = CTRL, .id = 100003}},
                             10)});

        ChildResult r;
        ASSERT_NO_FATAL_FAILURE(Run(w, r));
        ASSERT_FALSE(r.timedOut);
        EXPECT_EQ(r.signal, 0) << r.out << r.err;
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        auto v = Numbers(r.out);
        ASSERT_EQ(v.count("box x"), 1u) << r.out << r.err;
        EXPECT_TRUE(std::isfinite(v["box x"])) << r.out;
        EXPECT_TRUE(std::isfinite(v["box y"])) << r.out;
    }
}
}  // namespace
