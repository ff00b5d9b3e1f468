// A persistent physics room visited again: an instance that was deactivated when the room was
// left gets its body back with the room, so activating it later finds a physics instance.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/support/DataFileWriter_Assets.h"
#include "tests/support/RunnerGame.h"

using namespace rungame;

namespace {

class RunnerPhysicsRevisit : public RunnerTestBase {
protected:
    RunnerPhysicsRevisit() : RunnerTestBase("zk_physics_revisit_") {}
};

TEST_F(RunnerPhysicsRevisit, ADeactivatedInstanceGetsItsBodyBackWithTheRoom)
{
    Game g;
    g.header.major = 1;
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        auto pages = datafile::WritePageEntries(w, {{.srcW = 8, .srcH = 8, .dstW = 8, .dstH = 8, .boundW = 8, .boundH = 8}});
        datafile::SpriteSpec s;
        s.name = "spr_box";
        s.width = s.height = 8;
        s.bboxRight = s.bboxBottom = 7;
        s.frames = pages;
        datafile::WriteSprites(w, {s});
    });
    // The body is made from the object's physics fields: an 8 x 8 box.
    const int phys = g.Object("obj_phys", {});
    datafile::ObjectSpec& p = g.objects[static_cast<size_t>(phys)];
    p.sprite = 0;
    p.usesPhysics = true;
    p.shape = 1;
    p.density = 0.5f;
    p.vertices = {0, 0, 8, 0, 8, 8, 0, 8};
    // Room Start of room 0: the first time, the box is deactivated and the game goes to room 1;
    // the second time it is activated again, and the next step reads its mass.
    const int ctrl = g.Object("obj_ctrl", {
        {EV_OTHER, 4, [phys](VMAssembler& a) {
             a.PushV(-5, "visits").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-5, "visits");
             const int second = a.Label();
             a.PushV(-5, "visits").PushD(1).Set(3, VMT_DOUBLE, VMT_VAR).Bf(second);
             Do(a, "instance_deactivate_object", {D(phys)});
             Do(a, "room_goto", {D(1)});
             a.Exit();
             a.Bind(second);
             Do(a, "instance_activate_object", {D(phys)});
         }},
        {EV_STEP, 0, [phys](VMAssembler& a) {
             const int first = a.Label();
             a.PushV(-5, "visits").PushD(2).Set(3, VMT_DOUBLE, VMT_VAR).Bf(first);
             Print(a, "revisit mass {0}", {V(phys, "phy_mass")});
             Do(a, "game_end");
             a.Bind(first);
         }},
    });
    const int back = g.Object("obj_back", {{EV_CREATE, 0, [](VMAssembler& a) { Do(a, "room_goto", {D(0)}); }}});
    g.globalInit.push_back([&] {
        VMAssembler init("ksl_GlobalScript_init");
        Set(init, -5, "visits", D(0));
        init.Exit();
        return g.Code(init);
    }());
    datafile::RoomSpec box, other;
    box.name = "rm_box";
    box.persistent = true;
    box.physics = true;
    box.instances = {{.x = 100, .y = 100, .objectIndex = phys, .id = 100001},
                     {.x = 0, .y = 0, .objectIndex = ctrl, .id = 100002}};
    other.name = "rm_other";
    other.instances = {{.x = 0, .y = 0, .objectIndex = back, .id = 100003}};
    g.rooms = {box, other};
    g.header.roomOrder = {0, 1};
    RunResult run = RunGame(g, dir, "revisit ", {"-noerrors"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    ASSERT_EQ(run.lines.size(), 1u) << run.all;
    // 0.8 x 0.8 metres at density 0.5.
    EXPECT_NEAR(std::atof(run.lines[0].c_str() + 13), 0.32, 0.01) << run.all;
}

}  // namespace
