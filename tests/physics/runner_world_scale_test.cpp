// physics_world_create takes any scale, where a game meets it: a world made with a scale of 0 or
// a negative one binds and steps like any other; with one that is not a finite number the world
// is made too, the kit refuses the shapes sized by it, and the game runs on to its end.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/RunnerGame.h"

using namespace rungame;

namespace {

class RunnerWorldScale : public RunnerTestBase {
protected:
    RunnerWorldScale() : RunnerTestBase("zk_physics_world_scale_") {}
};

TEST_F(RunnerWorldScale, AnyScaleMakesAWorldThatSteps)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double scale;
        const char* bound;
    };
    for (const auto& [scale, bound] : {Case{0.0, "W:bound 0"}, Case{-0.05, "W:bound 0"}, Case{nan, "W:bound -1"},
                                       Case{inf, "W:bound -1"}}) {
        Game g;
        g.Object("obj_box", {{EV_CREATE, 0, [scale = scale](VMAssembler& a) {
                                  Do(a, "physics_world_create", {D(scale)});
                                  Set(a, -1, "fix", Result("physics_fixture_create", {}));
                                  Do(a, "physics_fixture_set_box_shape", {V(-1, "fix"), D(5), D(5)});
                                  Do(a, "physics_fixture_set_density", {V(-1, "fix"), D(1)});
                                  Print(a, "W:bound {0}", {Result("physics_fixture_bind", {V(-1, "fix"), D(-1)})});
                                  a.PushShort(3).Pop(-1, "alarm", VMT_INT);
                              }},
                             {EV_ALARM, 0, [](VMAssembler& a) {
                                  Print(a, "D:at {0} {1} {2}", {V(-1, "x"), V(-1, "y"), V(-1, "phy_speed")});
                                  Print(a, "W:stepped");
                                  Do(a, "game_end");
                              }}});
        datafile::RoomSpec r;
        r.width = 64;
        r.height = 64;
        r.instances = {{.x = 20, .y = 20, .objectIndex = 0, .id = 100001}};
        g.rooms = {r};
        RunResult run = RunGame(g, dir, "W:");
        ASSERT_FALSE(run.child.timedOut) << scale << "\n" << run.all;
        EXPECT_EQ(run.child.signal, 0) << scale << "\n" << run.all;
        EXPECT_EQ(run.lines, (std::vector<std::string>{bound, "W:stepped"})) << scale << "\n" << run.all;
        EXPECT_EQ(run.all.find("is not a positive number"), std::string::npos) << scale << "\n" << run.all;
    }
}

}  // namespace
