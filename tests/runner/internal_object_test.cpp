// The runtime's internal object as a game meets it: registered at load right after the game's
// objects, so object_add gives the index after it; camera and layer scripts run as instances of it.
#include <gtest/gtest.h>

#include <set>

#include "tests/support/RunnerGame.h"

using namespace rungame;

namespace {

class RunnerInternalObject : public RunnerTestBase {
protected:
    RunnerInternalObject() : RunnerTestBase("zk_runner_internal_") {}
};

// Prints what the running script's self is an instance of.
void Who(VMAssembler& a, const std::string& tag)
{
    Print(a, "internal " + tag + " object={0} exists={1} name={2} listed={3}",
          {V(-1, "object_index"), Result("object_exists", {V(-1, "object_index")}),
           Result("object_get_name", {V(-1, "object_index")}), Result("instance_number", {V(-1, "object_index")})});
    a.Exit();
}

TEST_F(RunnerInternalObject, RegisteredAfterTheGamesObjectsAndSelfOfCameraAndLayerScripts)
{
    Game g;
    {
        VMAssembler cam("ksl_Script_scr_cam");
        Who(cam, "camera");
        g.Script("scr_cam", cam);
        VMAssembler layer("ksl_Script_scr_layer");
        Who(layer, "layer");
        g.Script("scr_layer", layer);
    }
    g.Object("obj_main", {{EV_CREATE, 0, [](VMAssembler& a) {
                               Set(a, -1, "added", Result("object_add", {}));
                               Print(a, "internal objects internal={0} exists={1} added={2} added name={3}",
                                     {Result("object_get_name", {D(2)}), Result("object_exists", {D(2)}),
                                      V(-1, "added"), Result("object_get_name", {V(-1, "added")})});
                               Do(a, "camera_set_update_script", {Result("view_get_camera", {D(0)}), D(100000)});
                               Do(a, "layer_script_begin", {Result("layer_create", {D(-100)}), D(100001)});
                               Set(a, -1, "frames", D(0));
                           }},
                          {EV_STEP, 0, [](VMAssembler& a) {
                               const int go = a.Label();
                               a.PushV(-1, "frames").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-1, "frames");
                               a.PushV(-1, "frames").PushD(3).Set(1, VMT_DOUBLE, VMT_VAR).Bt(go);
                               Do(a, "game_end");
                               a.Bind(go);
                           }}});
    g.Object("obj_other", {});
    datafile::RoomSpec r;
    r.flags = 1;  // views enabled
    r.views = {datafile::RoomViewSpec{.visible = true}};
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "internal ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    ASSERT_FALSE(run.lines.empty()) << run.all;
    // The two game objects take 0 and 1, the internal object 2; object_add gives 3.
    EXPECT_EQ(run.lines[0], "internal objects internal=__ZKInternalObject__2 exists=1 added=3 "
                            "added name=__ZKInternalObject__3")
        << run.all;
    // Each script runs once a frame; its self is an instance of the internal object that no
    // object list holds.
    const std::set<std::string> scripts(run.lines.begin() + 1, run.lines.end());
    EXPECT_EQ(scripts, (std::set<std::string>{
                           "internal camera object=2 exists=1 name=__ZKInternalObject__2 listed=0",
                           "internal layer object=2 exists=1 name=__ZKInternalObject__2 listed=0",
                       }))
        << run.all;
}

}  // namespace
