// Waking bodies from scripts: a sleeping static body is woken by the setters that wake (its
// speed, spin and position), stays static, and a static body bound awake starts awake.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/physics/runner_game.h"

using namespace phygame;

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
        g.rooms = {PhysicsRoom({{.x = 100, .y = 100, .objectIndex = 0, .id = 100001}})};
        RunResult run = RunGame(g, dir, "wake ", {"-noerrors"});
        ASSERT_EQ(run.lines.size(), 1u) << run.all;
        EXPECT_EQ(run.lines[0], std::string("wake ") + c.expected) << run.all;
    }
}

// A force wakes only a sleeping body: an awake body at rest, pushed by a force of nothing, keeps
// its time towards sleep and falls asleep in the same step as one left alone; once asleep, the
// same push wakes it.
TEST_F(RunnerPhysicsWake, AForceKeepsTheSleepTimeOfAnAwakeBody)
{
    // The printed phy_sleeping of each step; a force of nothing is applied at step pushAt (0: never).
    auto sleepingByStep = [&](int pushAt) {
        Game g;
        g.Object("obj_main", {{EV_CREATE, 0, [&](VMAssembler& a) {
                                   BindBox(a, 10, 1);
                                   if (pushAt > 0) Do(a, "alarm_set", {D(0), D(pushAt)});
                                   Do(a, "alarm_set", {D(1), D(90)});
                               }},
                              {EV_ALARM, 0, [](VMAssembler& a) { Do(a, "physics_apply_force", {D(100), D(100), D(0), D(0)}); }},
                              {EV_ALARM, 1, [](VMAssembler& a) { Do(a, "game_end"); }},
                              {EV_STEP, 0, [](VMAssembler& a) { Print(a, "sleeping {0}", {V(-1, "phy_sleeping")}); }}});
        g.rooms = {PhysicsRoom({{.x = 100, .y = 100, .objectIndex = 0, .id = 100001}})};
        RunResult run = RunGame(g, dir, "sleeping ");
        EXPECT_FALSE(run.child.timedOut) << run.all;
        return run.lines;
    };
    auto firstSleeping = [](const std::vector<std::string>& lines, size_t from) {
        for (size_t k = from; k < lines.size(); ++k)
            if (lines[k] == "sleeping 1") return static_cast<int>(k);
        return -1;
    };
    const std::vector<std::string> alone = sleepingByStep(0);
    const int asleep = firstSleeping(alone, 0);
    ASSERT_GT(asleep, 20);
    EXPECT_EQ(firstSleeping(sleepingByStep(20), 0), asleep);

    // Pushed while asleep, the body wakes (left alone, it sleeps on).
    auto awakeAfter = [](const std::vector<std::string>& lines, int from) {
        int n = 0;
        for (size_t k = static_cast<size_t>(from); k < lines.size(); ++k) n += lines[k] == "sleeping 0";
        return n;
    };
    const std::vector<std::string> late = sleepingByStep(asleep + 10);
    EXPECT_EQ(awakeAfter(alone, asleep), 0);
    EXPECT_GT(awakeAfter(late, asleep), 0);
}

}  // namespace
