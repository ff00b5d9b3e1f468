// Which instances a physics built-in's target names, where a game meets it: an object index
// names the instances of the object's lists and those whose activation is still pending, so an
// instance already moved to the inactive list is not found through its object (only through its
// id), while one activated in the same step is bound, tested and stripped like the others; and
// which argument a wrongly typed call reports first.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/physics/runner_game.h"

using namespace phygame;

namespace {

class RunnerPhysicsTargets : public RunnerTestBase {
protected:
    RunnerPhysicsTargets() : RunnerTestBase("zk_physics_targets_") {}
};

// A box body of half extents 5 pixels bound to self: dynamic at density 1, static at 0.
void Body(VMAssembler& a, double density = 1) { BindBox(a, 5, density); }

enum { CTRL, BODY_A, BODY_B };

// obj_ctrl (with the given events), obj_a at (10, 10) and obj_b at (40, 10), each with a body.
void Room(Game& g, const std::vector<Game::Event>& ctrl)
{
    g.Object("obj_ctrl", ctrl);
    g.Object("obj_a", {{EV_CREATE, 0, [](VMAssembler& a) { Body(a); }}});
    g.Object("obj_b", {{EV_CREATE, 0, [](VMAssembler& a) { Body(a); }}});
    datafile::RoomSpec r;
    r.name = "rm_targets";
    r.width = 64;
    r.height = 64;
    r.physics = true;
    r.instances = {{.x = 10, .y = 10, .objectIndex = BODY_A, .id = 100002},
                   {.x = 40, .y = 10, .objectIndex = BODY_B, .id = 100003},
                   {.objectIndex = CTRL, .id = 100001}};
    g.rooms = {r};
}

// The room of the two tests of an object's list order: obj_b at (40, 10), which changes into
// obj_a in its Create event, then obj_a at (10, 10), then obj_ctrl at (20, 40).
void ChangedRoom(Game& g)
{
    datafile::RoomSpec r;
    r.width = 64;
    r.height = 64;
    r.physics = true;
    r.instances = {{.x = 40, .y = 10, .objectIndex = BODY_B, .id = 100002},
                   {.x = 10, .y = 10, .objectIndex = BODY_A, .id = 100003},
                   {.x = 20, .y = 40, .objectIndex = CTRL, .id = 100001}};
    g.rooms = {r};
}

// physics_joint_distance_create (a, b, anchors at 0, 0, not colliding), printed after the label.
void Joint(VMAssembler& a, const std::string& label, double first, double second)
{
    Caught(a, label, [&](VMAssembler& b) {
        Set(b, -1, "j", Result("physics_joint_distance_create", {D(first), D(second), D(0), D(0), D(0), D(0), D(0)}));
        Print(b, label + " joint {0}", {V(-1, "j")});
    });
}

TEST_F(RunnerPhysicsTargets, AnObjectIndexNamesNoInstanceOfTheInactiveList)
{
    Game g;
    Room(g, {{EV_CREATE, 0, [](VMAssembler& a) {
                  Do(a, "instance_deactivate_object", {D(BODY_B)});
                  a.PushShort(2).Pop(-1, "alarm", VMT_INT);
              }},
             {EV_ALARM, 0, [](VMAssembler& a) {
                  // Deactivated in an earlier step: out of the object's lists.
                  Joint(a, "T:object", BODY_A, BODY_B);
                  Joint(a, "T:id", BODY_A, 100003);
                  // Activated but not yet back in the active list: still found.
                  Do(a, "instance_activate_object", {D(BODY_B)});
                  Joint(a, "T:pending", BODY_A, BODY_B);
                  Do(a, "game_end");
              }}});
    RunResult run = RunGame(g, dir, "T:");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    ASSERT_EQ(run.lines.size(), 3u) << run.all;
    // Joint ids count from 1.
    EXPECT_EQ(run.lines[0].rfind("T:object caught ", 0), 0u) << run.all;
    EXPECT_NE(run.lines[0].find("Unable to find instance: 2"), std::string::npos) << run.all;
    EXPECT_EQ(run.lines[1], "T:id joint 1") << run.all;
    EXPECT_EQ(run.lines[2], "T:pending joint 2") << run.all;
}

TEST_F(RunnerPhysicsTargets, AnInstanceWhoseActivationIsPendingIsBoundTestedAndStripped)
{
    Game g;
    Room(g, {{EV_CREATE, 0, [](VMAssembler& a) {
                  Body(a, 0);  // a static box at (0, 0) for the overlap test
                  Do(a, "instance_deactivate_object", {D(BODY_B)});
                  a.PushShort(2).Pop(-1, "alarm", VMT_INT);
              }},
             {EV_ALARM, 0, [](VMAssembler& a) {
                  Do(a, "instance_activate_object", {D(BODY_B)});
                  Set(a, -1, "more", Result("physics_fixture_create", {}));
                  Do(a, "physics_fixture_set_circle_shape", {V(-1, "more"), D(2)});
                  // obj_b holds bound fixture 0 from its Create event: this one is 1.
                  Print(a, "T:bind {0}", {Result("physics_fixture_bind", {V(-1, "more"), D(BODY_B)})});
                  Print(a, "T:overlap there {0}", {Result("physics_test_overlap", {D(40), D(10), D(0), D(BODY_B)})});
                  Print(a, "T:overlap away {0}", {Result("physics_test_overlap", {D(10), D(50), D(0), D(BODY_B)})});
                  Print(a, "T:remove {0}", {Result("physics_remove_fixture", {D(BODY_B), D(1)})});
                  Print(a, "T:remove again {0}", {Result("physics_remove_fixture", {D(BODY_B), D(1)})});
                  Do(a, "game_end");
              }}});
    RunResult run = RunGame(g, dir, "T:");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"T:bind 1", "T:overlap there 1", "T:overlap away 0", "T:remove 1",
                                                   "T:remove again 0"}))
        << run.all;
}

// A joint's object argument names the first instance of the object's list, in the order the
// instances joined it: one changed into the object after the others were made comes after them,
// although it stands earlier in the room's list.
TEST_F(RunnerPhysicsTargets, AJointTakesTheFirstInstanceOfTheObjectsList)
{
    Game g;
    g.Object("obj_ctrl", {{EV_CREATE, 0, [](VMAssembler& a) {
                               Body(a);
                               a.PushShort(2).Pop(-1, "alarm", VMT_INT);
                           }},
                          {EV_ALARM, 0, [](VMAssembler& a) {
                               Joint(a, "T:object", BODY_A, CTRL);
                               Do(a, "game_end");
                           }}});
    // obj_a's instances: the one made as obj_a has a body; the one changed into it has none.
    g.Object("obj_a", {{EV_CREATE, 0, [](VMAssembler& a) { Body(a); }}});
    g.Object("obj_b", {{EV_CREATE, 0, [](VMAssembler& a) { Do(a, "instance_change", {D(BODY_A), D(0)}); }}});
    ChangedRoom(g);
    RunResult run = RunGame(g, dir, "T:");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"T:object joint 1"})) << run.all;
}

TEST_F(RunnerPhysicsTargets, AWronglyTypedCallNamesItsLastArgumentFirst)
{
    Game g;
    Room(g, {{EV_CREATE, 0, [](VMAssembler& a) {
        Body(a);
        Caught(a, "T:remove", [](VMAssembler& b) { Do(b, "physics_remove_fixture", {S("all"), S("first")}); });
        Caught(a, "T:force", [](VMAssembler& b) {
            Do(b, "physics_apply_force", {S("x"), S("y"), S("fx"), S("fy")});
        });
        Do(a, "game_end");
    }}});
    RunResult run = RunGame(g, dir, "T:");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    ASSERT_EQ(run.lines.size(), 2u) << run.all;
    EXPECT_NE(run.lines[0].find("physics_remove_fixture argument 2 incorrect type"), std::string::npos) << run.all;
    EXPECT_NE(run.lines[1].find("physics_apply_force argument 4 incorrect type"), std::string::npos) << run.all;
}

// Binding and removal walk an object's instances in the order they joined its list: the one
// changed into obj_a after the other was made comes last, although it stands first in the
// room's list, so its answer is the one that counts.
TEST_F(RunnerPhysicsTargets, BindAndRemoveAnswerForTheLastInstanceOfTheObjectsList)
{
    Game g;
    g.Object("obj_ctrl", {{EV_CREATE, 0, [](VMAssembler& a) { a.PushShort(2).Pop(-1, "alarm", VMT_INT); }},
                          {EV_ALARM, 0, [](VMAssembler& a) {
                               Set(a, -1, "more", Result("physics_fixture_create", {}));
                               Do(a, "physics_fixture_set_circle_shape", {V(-1, "more"), D(2)});
                               // The change rebuilt the changed one's body bare: it gets 0, the other 2.
                               Print(a, "T:bind {0}", {Result("physics_fixture_bind", {V(-1, "more"), D(BODY_A)})});
                               // Only the one made as obj_a holds fixture 2.
                               Print(a, "T:remove {0}", {Result("physics_remove_fixture", {D(BODY_A), D(2)})});
                               Do(a, "game_end");
                           }}});
    g.Object("obj_a", {{EV_CREATE, 0, [](VMAssembler& a) {
                            Body(a);
                            Body(a);
                        }}});
    g.Object("obj_b", {{EV_CREATE, 0, [](VMAssembler& a) {
                            Do(a, "instance_change", {D(BODY_A), D(0)});
                        }}});
    ChangedRoom(g);
    RunResult run = RunGame(g, dir, "T:");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"T:bind 0", "T:remove 0"})) << run.all;
}

}  // namespace
