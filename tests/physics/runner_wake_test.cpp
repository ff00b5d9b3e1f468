// Waking bodies from scripts: a sleeping static body is woken by the setters that wake (its
// speed, spin and position), stays static, and a static body bound awake starts awake.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/RunnerGame.h"

using namespace rungame;

namespace {

class RunnerPhysicsWake : public RunnerTestBase {
protected:
    RunnerPhysicsWake() : RunnerTestBase("zk_physics_wake_") {}
};

struct WakeCase {
    const char* name;
    bool boundAwake;       // the fixture's awake flag when the body is made
    const char* variable;  // the variable written, or null
    double value;
    const char* expected;  // "<sleeping before> <sleeping after> <dynamic> <kinematic>"
};

TEST_F(RunnerPhysicsWake, StaticBodiesAreWokenBySettersThatWake)
{
    const std::vector<WakeCase> cases = {
        {"spin", false, "phy_angular_velocity", 45, "1 0 0 0"},
        {"no spin", false, "phy_angular_velocity", 0, "1 0 0 0"},
        {"no speed", false, "phy_linear_velocity_x", 0, "1 0 0 0"},
        {"speed", false, "phy_linear_velocity_x", 5, "1 0 0 1"},
        {"position", false, "phy_position_x", 50, "1 0 0 0"},
        {"rotation", false, "phy_rotation", 30, "1 0 0 0"},
        {"bound awake", true, nullptr, 0, "0 0 0 0"},
    };
    for (const WakeCase& c : cases) {
        SCOPED_TRACE(c.name);
        Game g;
        g.header.major = 1;
        g.Object("obj_main", {{EV_CREATE, 0, [&](VMAssembler& a) {
                                   Set(a, -1, "fix", Result("physics_fixture_create", {}));
                                   Do(a, "physics_fixture_set_box_shape", {V(-1, "fix"), D(10), D(10)});
                                   Do(a, "physics_fixture_set_awake", {V(-1, "fix"), D(c.boundAwake ? 1 : 0)});
                                   Do(a, "physics_fixture_bind", {V(-1, "fix"), D(-1)});
                                   Set(a, -1, "before", V(-1, "phy_sleeping"));
                                   if (c.variable) Set(a, -1, c.variable, D(c.value));
                                   Print(a, "wake {0} {1} {2} {3}",
                                         {V(-1, "before"), V(-1, "phy_sleeping"), V(-1, "phy_dynamic"),
                                          V(-1, "phy_kinematic")});
                                   Do(a, "game_end");
                               }}});
        datafile::RoomSpec r;
        r.physics = true;
        r.instances = {{.x = 100, .y = 100, .objectIndex = 0, .id = 100001}};
        g.rooms = {r};
        RunResult run = RunGame(g, dir, "wake ", {"-noerrors"});
        ASSERT_EQ(run.lines.size(), 1u) << run.all;
        EXPECT_EQ(run.lines[0], std::string("wake ") + c.expected) << run.all;
    }
}

}  // namespace
