// Joint values read through the runner: the reaction force, reaction torque and motor torque are
// asked with the world's step duration, 1 / update speed, as it is, also when a script has set
// the update speed to 0.
#include <gtest/gtest.h>

#include <string>

#include "tests/physics/runner_game.h"

using namespace phygame;

namespace {

class RunnerJointValues : public RunnerTestBase {
protected:
    RunnerJointValues() : RunnerTestBase("zk_physics_joint_values_") {}
};

// obj_box (a box body of half extents 10 at density 1) at (100, 100) and (200, 100), ids 100001
// and 100002, and obj_main with the events, in a physics room.
void TwoBoxes(Game& g, const std::vector<Game::Event>& main)
{
    g.Object("obj_box", {{EV_CREATE, 0, [](VMAssembler& a) { BindBox(a, 10, 1); }}});
    g.Object("obj_main", main);
    g.rooms = {PhysicsRoom({{.x = 100, .y = 100, .objectIndex = 0, .id = 100001},
                            {.x = 200, .y = 100, .objectIndex = 0, .id = 100002},
                            {.objectIndex = 1, .id = 100003}})};
}

TEST_F(RunnerJointValues, ReactionsAreAskedWithOneOverTheUpdateSpeedEvenAtSpeedZero)
{
    Game g;
    g.header.major = 1;
    TwoBoxes(g, {{EV_CREATE, 0, [](VMAssembler& a) {
                     Set(a, -1, "j", Result("physics_joint_revolute_create",
                                            {D(100001), D(100002), D(150), D(100), D(0), D(0), D(0),
                                             D(0), D(0), D(0), D(0)}));
                     // No step has run: every impulse is 0.
                     Print(a, "value speed60 {0} {1} {2}",
                           {Result("physics_joint_get_value", {V(-1, "j"), D(4)}),
                            Result("physics_joint_get_value", {V(-1, "j"), D(6)}),
                            Result("physics_joint_get_value", {V(-1, "j"), D(9)})});
                     Do(a, "physics_world_update_speed", {D(0)});
                     // 1 / 0 is infinite: a zero impulse times it is not a number.
                     Print(a, "value speed0 {0} {1} {2}",
                           {Result("physics_joint_get_value", {V(-1, "j"), D(4)}),
                            Result("physics_joint_get_value", {V(-1, "j"), D(6)}),
                            Result("physics_joint_get_value", {V(-1, "j"), D(9)})});
                     Do(a, "game_end");
                 }}});
    RunResult run = RunGame(g, dir, "value ", {"-noerrors"});
    ASSERT_EQ(run.lines.size(), 2u) << run.all;
    EXPECT_EQ(run.lines[0], "value speed60 0 0 0") << run.all;
    EXPECT_NE(run.lines[1], "value speed0 0 0 0") << run.all;
    EXPECT_EQ(run.lines[1].find(" 0"), std::string::npos) << run.lines[1];
}

// A pulley of ratio 0 is reported as the kit's assertion and made all the same: the script gets
// its id, and the world steps on with it, the bodies' positions numbers.
TEST_F(RunnerJointValues, APulleyOfRatioZeroIsMadeAndTheWorldStepsOn)
{
    Game g;
    TwoBoxes(g, {{EV_CREATE, 0,
                 [](VMAssembler& a) {
                     Set(a, -1, "j", Result("physics_joint_pulley_create",
                                            {D(100001), D(100002), D(100), D(0), D(200), D(0), D(0), D(0),
                                             D(0), D(0), D(0), D(0)}));
                     Print(a, "value made {0}", {V(-1, "j")});
                     Set(a, -1, "frames", D(0));
                 }},
                {EV_STEP, 0, [](VMAssembler& a) {
                     a.PushV(-1, "frames").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-1, "frames");
                     const int go = a.Label();
                     a.PushV(-1, "frames").PushD(30).Set(3, VMT_DOUBLE, VMT_VAR).Bf(go);
                     Print(a, "value moved {0}", {Result("is_nan", {Result("physics_joint_get_value", {V(-1, "j"), D(1)})})});
                     Do(a, "game_end");
                     a.Bind(go);
                 }}});
    RunResult run = RunGame(g, dir, "value ", {"-noerrors"});
    EXPECT_EQ(run.lines, (std::vector<std::string>{"value made 1", "value moved 0"})) << run.all;
}

// Reversed limits reach the joint as the script gave them (the kit reports them and goes on):
// a revolute joint's lower limit set above its upper one reads back as set, and a prismatic
// joint made with its lower translation above its upper one is made, its solver holding the
// body at the lower limit, 10 pixels along the axis, with the world stepping on.
TEST_F(RunnerJointValues, ReversedLimitsAreKeptAsGiven)
{
    Game g;
    TwoBoxes(g, {{EV_CREATE, 0,
                 [](VMAssembler& a) {
                     Do(a, "physics_world_gravity", {D(0), D(0)});
                     Set(a, -1, "r", Result("physics_joint_revolute_create",
                                            {D(100001), D(100002), D(150), D(100), D(0), D(45), D(1), D(0), D(0),
                                             D(0), D(0)}));
                     Do(a, "physics_joint_set_value", {V(-1, "r"), D(19), D(60)});
                     Print(a, "value revolute {0} {1}",
                           {Result("physics_joint_get_value", {V(-1, "r"), D(19)}),
                            Result("physics_joint_get_value", {V(-1, "r"), D(20)})});
                     Do(a, "physics_joint_delete", {V(-1, "r")});
                     Set(a, -1, "p", Result("physics_joint_prismatic_create",
                                            {D(100001), D(100002), D(150), D(100), D(1), D(0), D(10), D(-10), D(1),
                                             D(0), D(0), D(0), D(0)}));
                     Print(a, "value prismatic {0}", {V(-1, "p")});
                     Set(a, -1, "frames", D(0));
                 }},
                {EV_STEP, 0, [](VMAssembler& a) {
                     a.PushV(-1, "frames").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-1, "frames");
                     const int go = a.Label();
                     a.PushV(-1, "frames").PushD(30).Set(3, VMT_DOUBLE, VMT_VAR).Bf(go);
                     Print(a, "value translation {0}",
                           {Result("round", {Result("physics_joint_get_value", {V(-1, "p"), D(11)})})});
                     Do(a, "game_end");
                     a.Bind(go);
                 }}});
    RunResult run = RunGame(g, dir, "value ", {"-noerrors"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"value revolute 60 45", "value prismatic 2", "value translation 10"}))
        << run.all;
}

}  // namespace
