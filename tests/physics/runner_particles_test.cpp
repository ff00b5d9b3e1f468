// The runner playing a physics room with particles from a data file: a box of water made by
// script falls into a static container built from bodies and settles there; a region delete of
// the container's inside then leaves no particle anywhere, and the emptied group is gone.
#include <gtest/gtest.h>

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

class RunnerParticles : public PhysicsRunnerTest {
protected:
    RunnerParticles() : PhysicsRunnerTest("zk_particles_runner_") {}
};

TEST_F(RunnerParticles, WaterSettlesInAContainerAndARegionDeleteEmptiesIt)
{
    DataFileWriter w;
    HeaderSpec h;
    h.major = 1;
    w.Header(h);
    enum { FLOOR, SIDE, CTRL, CHECK };
    std::vector<ObjectSpec> objects(4);
    const char* names[] = {"obj_floor", "obj_side", "obj_ctrl", "obj_check"};
    for (int k = 0; k < 4; ++k) {
        objects[k].name = names[k];
        objects[k].usesPhysics = k == FLOOR || k == SIDE;
    }
    auto wall = [&](int object, double hw, double hh) {
        VMAssembler a(std::string("ksl_Object_") + names[object] + "_Create_0");
        BoxBody(a, hw, hh, 0.0);
        objects[object].events.push_back({0, 0, Code(w, a)});
    };
    wall(FLOOR, 120, 10);  // top at 390
    wall(SIDE, 10, 100);   // inner faces at 100 and 300
    {
        VMAssembler a("ksl_Object_obj_ctrl_Create_0");
        CallFn(a, "physics_particle_set_radius", {4.0});
        CallFn(a, "physics_particle_group_begin", {0.0, 0.0, 200.0, 250.0, 0.0, 0.0, 0.0, 0.0, 255.0, 1.0, 1.0, 0.0});
        CallFn(a, "physics_particle_group_box", {60.0, 30.0, 0.0});
        CallFn(a, "physics_particle_group_end", {}, "grp");
        CallFn(a, "physics_particle_count", {}, "n");
        Print(a, "v start=", -1, "n");
        CallFn(a, "physics_particle_group_count", {std::string("grp")}, "n");
        Print(a, "v group start=", -1, "n");
        a.PushShort(240).Pop(-1, "alarm", VMT_INT);
        objects[CTRL].events.push_back({0, 0, Code(w, a)});
    }
    {
        // After four seconds: how many remain, then everything inside the container goes.
        VMAssembler a("ksl_Object_obj_ctrl_Alarm_0");
        CallFn(a, "physics_particle_count", {}, "n");
        Print(a, "v settled=", -1, "n");
        CallFn(a, "physics_particle_delete_region_box", {200.0, 295.0, 101.0, 96.0});
        CallFn(a, "physics_particle_count", {}, "n");
        Print(a, "v marked=", -1, "n");
        objects[CTRL].events.push_back({2, 0, Code(w, a)});
    }
    {
        // Two frames later (the first group has index 0).
        VMAssembler a("ksl_Object_obj_check_Create_0");
        a.PushShort(242).Pop(-1, "alarm", VMT_INT);
        objects[CHECK].events.push_back({0, 0, Code(w, a)});
        VMAssembler b("ksl_Object_obj_check_Alarm_0");
        CallFn(b, "physics_particle_count", {}, "n");
        Print(b, "v left=", -1, "n");
        CallFn(b, "physics_particle_group_count", {0.0}, "n");
        Print(b, "v group left=", -1, "n");
        CallFn(b, "game_end", {});
        objects[CHECK].events.push_back({2, 0, Code(w, b)});
    }
    {
        // Drawing with a sprite that does not exist draws nothing and says nothing.
        VMAssembler a("ksl_Object_obj_ctrl_Draw_0");
        CallFn(a, "physics_particle_draw", {0.0, 0.0, 0.0, 0.0});
        objects[CTRL].events.push_back({8, 0, Code(w, a)});
    }
    w.Objects(objects);
    w.Rooms({PhysicsRoom("rm_water",
                         {{.x = 200, .y = 400, .objectIndex = FLOOR, .id = 100001},
                          {.x = 90, .y = 300, .objectIndex = SIDE, .id = 100002},
                          {.x = 310, .y = 300, .objectIndex = SIDE, .id = 100003},
                          {.x = 0, .y = 0, .objectIndex = CTRL, .id = 100004},
                          {.x = 0, .y = 0, .objectIndex = CHECK, .id = 100005}},
                         10)});

    ChildResult r;
    ASSERT_NO_FATAL_FAILURE(Run(w, r));
    ASSERT_FALSE(r.timedOut) << r.out << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::string all = r.out + r.err;
    auto v = Numbers(r.out);
    ASSERT_EQ(v.count("left"), 1u) << all;
    EXPECT_GT(v["start"], 100) << all;
    EXPECT_EQ(v["group start"], v["start"]) << all;
    // Nothing left the container while it settled; the delete only marks until the next step.
    EXPECT_EQ(v["settled"], v["start"]) << all;
    EXPECT_EQ(v["marked"], v["start"]) << all;
    // Every particle was inside the container: none is left, and the emptied group is gone.
    EXPECT_EQ(v["left"], 0) << all;
    EXPECT_EQ(v["group left"], 0) << all;
    EXPECT_EQ(all.find("ERROR"), std::string::npos) << all;
}

// The group flags word is unsigned: a script that sets the top bit reads back the word it set.
TEST_F(RunnerParticles, GroupFlagsReadBackAsTheUnsignedWordThatWasSet)
{
    DataFileWriter w;
    HeaderSpec h;
    h.major = 1;
    w.Header(h);
    std::vector<ObjectSpec> objects(1);
    objects[0].name = "obj_ctrl";
    {
        VMAssembler a("ksl_Object_obj_ctrl_Create_0");
        CallFn(a, "physics_particle_group_begin",
               {0.0, 2147483648.0, 200.0, 250.0, 0.0, 0.0, 0.0, 0.0, 255.0, 1.0, 1.0, 0.0});
        CallFn(a, "physics_particle_group_box", {20.0, 20.0, 0.0});
        CallFn(a, "physics_particle_group_end", {}, "grp");
        CallFn(a, "physics_particle_get_group_flags", {std::string("grp")}, "n");
        Print(a, "v begun=", -1, "n");
        CallFn(a, "physics_particle_set_group_flags", {std::string("grp"), 4294967040.0});
        CallFn(a, "physics_particle_get_group_flags", {std::string("grp")}, "n");
        Print(a, "v set=", -1, "n");
        CallFn(a, "game_end", {});
        objects[0].events.push_back({0, 0, Code(w, a)});
    }
    w.Objects(objects);
    w.Rooms({PhysicsRoom("rm_flags", {{.x = 0, .y = 0, .objectIndex = 0, .id = 100001}})});

    ChildResult r;
    ASSERT_NO_FATAL_FAILURE(Run(w, r));
    ASSERT_FALSE(r.timedOut) << r.out << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::string all = r.out + r.err;
    auto v = Numbers(r.out);
    ASSERT_EQ(v.count("set"), 1u) << all;
    EXPECT_EQ(v["begun"], 2147483648.0) << all;
    EXPECT_EQ(v["set"], 4294967040.0) << all;
}
}  // namespace
