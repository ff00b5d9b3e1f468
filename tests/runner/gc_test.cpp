// The collector through the frame loop of a running game: instances are roots of every
// collection step, so an incremental collection spanning frames holds them on its mark stack
// while events deactivate, activate and destroy them.
#include <gtest/gtest.h>

#include "tests/support/RunnerGame.h"

using namespace rungame;

namespace {

class RunnerGC : public RunnerTestBase {
protected:
    RunnerGC() : RunnerTestBase("zk_runner_gc_") {}
};

// if (global.name == n) { body }
void IfGlobal(VMAssembler& a, const std::string& name, double n, const std::function<void(VMAssembler&)>& body)
{
    int skip = a.Label();
    a.PushV(-5, name).PushD(n).Set(3, VMT_DOUBLE, VMT_VAR).Bf(skip);
    body(a);
    a.Bind(skip);
}

void AddToGlobal(VMAssembler& a, const std::string& name, double n)
{
    a.PushV(-5, name).PushD(n).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-5, name);
}

TEST_F(RunnerGC, RoomChangesDestroyInstancesHeldByAnIncrementalCollection)
{
    // Two rooms of 150 items, each holding an array. The collector gets the smallest time
    // budget, so every collection spans several frames with room instances still waiting on
    // its mark stack. A controller deactivates the items, activates them again and changes
    // room, over and over: the old room's instances are destroyed mid-collection.
    constexpr int kItems = 150;
    constexpr int kChanges = 12;
    Game g;
    VMAssembler init("ksl_GlobalScript_init");
    Set(init, -5, "phase", D(0));
    Set(init, -5, "changes", D(0));
    Do(init, "gc_target_frame_time", {D(0)});
    init.Exit();
    g.globalInit.push_back(g.Code(init));

    const int item = g.Object("obj_item", {{EV_CREATE, 0, [](VMAssembler& a) {
                                                Set(a, -1, "data", Result("array_create", {D(16), D(1)}));
                                            }}});
    auto controller = [&](const std::string& name, double otherRoom) {
        return g.Object(name, {{EV_STEP, 0, [item, otherRoom, kChanges](VMAssembler& a) {
                                    AddToGlobal(a, "phase", 1);
                                    IfGlobal(a, "phase", 1, [item](VMAssembler& b) {
                                        Do(b, "instance_deactivate_object", {D(item)});
                                    });
                                    IfGlobal(a, "phase", 2, [item](VMAssembler& b) {
                                        Do(b, "instance_activate_object", {D(item)});
                                    });
                                    IfGlobal(a, "phase", 3, [otherRoom, kChanges](VMAssembler& b) {
                                        Set(b, -5, "phase", D(0));
                                        AddToGlobal(b, "changes", 1);
                                        Do(b, "room_goto", {D(otherRoom)});
                                        IfGlobal(b, "changes", kChanges, [](VMAssembler& c) {
                                            Print(c, "gc rooms changed {0} items {1}",
                                                  {G("changes"), Result("instance_number", {D(0)})});
                                            Do(c, "game_end");
                                        });
                                    });
                                }}});
    };
    const int toRoom1 = controller("obj_ctrl_a", 1);
    const int toRoom0 = controller("obj_ctrl_b", 0);
    int32_t id = 100001;
    for (int r = 0; r < 2; ++r) {
        datafile::RoomSpec room;
        room.name = r == 0 ? "room_a" : "room_b";
        room.instances.push_back({.objectIndex = r == 0 ? toRoom1 : toRoom0, .id = id++});
        for (int i = 0; i < kItems; ++i)
            room.instances.push_back({.x = i, .objectIndex = item, .id = id++});
        g.rooms.push_back(room);
    }
    RunResult run = RunGame(g, dir, "gc ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.signal, 0) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    EXPECT_EQ(run.lines, std::vector<std::string>{"gc rooms changed 12 items 150"}) << run.all;
}

}  // namespace
