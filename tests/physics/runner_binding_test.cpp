// Binding fixtures where a game meets it: when every collision category of the world is taken,
// the objects that need one more are reported once the bind has walked its whole target, and
// their instances are still given their bodies, which collide with nothing.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/physics/runner_game.h"

using namespace phygame;

namespace {

class RunnerPhysicsBinding : public RunnerTestBase {
protected:
    RunnerPhysicsBinding() : RunnerTestBase("zk_physics_binding_") {}
};

TEST_F(RunnerPhysicsBinding, ObjectsBeyondTheLastCategoryAreReportedAfterTheWalkAndStillGetTheirBodies)
{
    // 34 object types that each collide with their own kind: one category each, two too many.
    constexpr int kinds = 34, ctrl = kinds;
    Game g;
    for (int k = 0; k < kinds; ++k)
        g.Object("obj_" + std::to_string(k), {{EV_COLLISION, static_cast<uint32_t>(k), [](VMAssembler&) {}}});
    g.Object("obj_ctrl", {{EV_CREATE, 0, [](VMAssembler& a) {
                               Set(a, -1, "fix", Result("physics_fixture_create", {}));
                               Do(a, "physics_fixture_set_box_shape", {V(-1, "fix"), D(4), D(4)});
                               // Every instance of the room, in room order: obj_32 and obj_33 find
                               // no category left.
                               Caught(a, "T:bind", [](VMAssembler& b) {
                                   Do(b, "physics_fixture_bind", {V(-1, "fix"), D(-3)});
                               });
                               // Bound fixture 0 comes off a body that exists; -1 without one.
                               for (int k : {31, 32, 33})
                                   Print(a, "T:" + std::to_string(k) + " {0}",
                                         {Result("physics_remove_fixture", {D(k), D(0)})});
                               Do(a, "game_end");
                           }}});
    // A physics object in the game makes the collision pairs (it has no sprite, so no body).
    g.objects[ctrl].usesPhysics = true;
    datafile::RoomSpec r;
    r.name = "rm_binding";
    r.width = 640;
    r.height = 64;
    r.physics = true;
    for (int k = 0; k < kinds; ++k)
        r.instances.push_back({.x = 10 + 12 * k, .y = 10, .objectIndex = k, .id = 100001 + k});
    r.instances.push_back({.objectIndex = ctrl, .id = 100001 + kinds});
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "T:");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    ASSERT_EQ(run.lines.size(), 4u) << run.all;
    EXPECT_EQ(run.lines[0].rfind("T:bind caught ", 0), 0u) << run.all;
    EXPECT_NE(run.lines[0].find("Unable to assign a collision category for object obj_32."), std::string::npos)
        << run.all;
    EXPECT_EQ(run.lines[1], "T:31 1") << run.all;
    EXPECT_EQ(run.lines[2], "T:32 1") << run.all;
    EXPECT_EQ(run.lines[3], "T:33 1") << run.all;
}

}  // namespace
