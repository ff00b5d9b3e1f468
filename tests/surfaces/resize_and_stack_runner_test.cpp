// Surfaces across a window resize, and the view the surface stack puts back when the camera that
// was active at surface_set_target is gone by surface_reset_target; run by the runner on
// writer-made data files, with pixels read back by the game.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/RunnerGame.h"

using namespace rungame;

namespace {

constexpr double kRed = 0x0000FF;

class SurfaceLifetimeRunner : public RunnerTestBase {
protected:
    SurfaceLifetimeRunner() : RunnerTestBase("zk_surfaces_lifetime_") {}

    // A 64 x 64 window and room (black) with one instance of the given events.
    RunResult Run(const std::vector<Game::Event>& events)
    {
        Game g;
        g.header.windowWidth = 64;
        g.header.windowHeight = 64;
        g.Object("probe", events);
        datafile::RoomSpec r;
        r.width = 64;
        r.height = 64;
        r.backgroundColour = 0;
        r.instances = {{.objectIndex = 0, .id = 100001}};
        g.rooms = {r};
        return RunGame(g, dir, "T:", {"-noerrors"});
    }
};

// A resize frees every surface: a game that makes its surfaces again once surface_exists turns
// false gets them at the new size; the application surface is made again and the room still
// draws into it.
TEST_F(SurfaceLifetimeRunner, AWindowResizeFreesEverySurface)
{
    RunResult run = Run({{EV_CREATE, 0,
                          [](VMAssembler& a) {
                              Set(a, -1, "s", Result("surface_create", {D(16), D(16)}));
                              Print(a, "T:before {0}", {Result("surface_exists", {V(-1, "s")})});
                              Do(a, "window_set_size", {D(96), D(80)});
                              Do(a, "alarm_set", {D(0), D(20)});
                          }},
                         {8, 0,
                          [](VMAssembler& a) {
                              Do(a, "draw_set_colour", {D(kRed)});
                              Do(a, "draw_rectangle", {D(0), D(0), D(15), D(15), D(0)});
                          }},
                         {EV_ALARM, 0, [](VMAssembler& a) {
                              Print(a, "T:after {0} x {1} surface {2} app {3} pixel {4}",
                                    {Result("window_get_width", {}), Result("window_get_height", {}),
                                     Result("surface_exists", {V(-1, "s")}),
                                     Result("surface_exists", {V(-1, "application_surface")}),
                                     Result("surface_getpixel", {V(-1, "application_surface"), D(4), D(4)})});
                              Do(a, "game_end");
                          }}});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    ASSERT_EQ(run.lines.size(), 2u) << run.all;
    EXPECT_EQ(run.lines[0], "T:before 1");
    EXPECT_EQ(run.lines[1], "T:after 96 x 80 surface 0 app 1 pixel 255") << run.all;
}

// The camera active at surface_set_target is destroyed before surface_reset_target: the active
// camera takes the saved view and projection matrices, so drawing after the reset goes on through
// the view that was in effect. The room's view camera is given a projection that shows only the
// room's middle (16..48 on both axes) while its view rectangle names the whole room; a red square
// at 16..31 then fills the top-left quarter of the frame, not the square at 16..31.
TEST_F(SurfaceLifetimeRunner, ResetAfterTheSavedCameraWasDestroyedRestoresItsMatrices)
{
    Game g;
    g.header.windowWidth = 64;
    g.header.windowHeight = 64;
    g.Object("probe", {{8, 0, [](VMAssembler& a) {
                            Set(a, -1, "c", Result("view_get_camera", {D(0)}));
                            Do(a, "camera_set_proj_mat",
                               {V(-1, "c"), Result("matrix_build_projection_ortho", {D(32), D(32), D(0), D(32000)})});
                            Set(a, -1, "s", Result("surface_create", {D(8), D(8)}));
                            Do(a, "surface_set_target", {V(-1, "s")});
                            Do(a, "camera_destroy", {V(-1, "c")});
                            Do(a, "surface_reset_target");
                            Do(a, "surface_free", {V(-1, "s")});
                            Do(a, "draw_set_colour", {D(kRed)});
                            Do(a, "draw_rectangle", {D(16), D(16), D(31), D(31), D(0)});
                            Print(a, "T:pixels {0} {1} {2}",
                                  {Result("surface_getpixel", {V(-1, "application_surface"), D(4), D(4)}),
                                   Result("surface_getpixel", {V(-1, "application_surface"), D(28), D(28)}),
                                   Result("surface_getpixel", {V(-1, "application_surface"), D(40), D(40)})});
                            Do(a, "game_end");
                        }}});
    datafile::RoomSpec r;
    r.width = 64;
    r.height = 64;
    r.backgroundColour = 0;
    r.flags = 1;  // views enabled
    datafile::RoomViewSpec v;
    v.visible = true;
    v.viewW = v.viewH = v.portW = v.portH = 64;
    r.views = {v};
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "T:", {"-noerrors"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    ASSERT_EQ(run.lines.size(), 1u) << run.all;
    EXPECT_EQ(run.lines[0], "T:pixels 255 255 0") << run.all;
}

// No camera is active at surface_set_target (the view's camera was destroyed first): the reset
// hands the projection then in effect to the camera active afterwards, and drawing after it stays
// the right way up. A red square at the room's top-left stays at the frame's top-left.
TEST_F(SurfaceLifetimeRunner, ResetWithoutAnActiveCameraKeepsTheViewUpright)
{
    Game g;
    g.header.windowWidth = 64;
    g.header.windowHeight = 64;
    g.Object("probe", {{8, 0, [](VMAssembler& a) {
                            Do(a, "camera_destroy", {Result("view_get_camera", {D(0)})});
                            Set(a, -1, "s", Result("surface_create", {D(8), D(8)}));
                            Do(a, "surface_set_target", {V(-1, "s")});
                            Do(a, "surface_reset_target");
                            Do(a, "surface_free", {V(-1, "s")});
                            Do(a, "draw_set_colour", {D(kRed)});
                            Do(a, "draw_rectangle", {D(0), D(0), D(15), D(15), D(0)});
                            Print(a, "T:pixels {0} {1}",
                                  {Result("surface_getpixel", {V(-1, "application_surface"), D(4), D(4)}),
                                   Result("surface_getpixel", {V(-1, "application_surface"), D(4), D(59)})});
                            Do(a, "game_end");
                        }}});
    datafile::RoomSpec r;
    r.width = 64;
    r.height = 64;
    r.backgroundColour = 0;
    r.flags = 1;  // views enabled
    datafile::RoomViewSpec v;
    v.visible = true;
    v.viewW = v.viewH = v.portW = v.portH = 64;
    r.views = {v};
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "T:", {"-noerrors"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    ASSERT_EQ(run.lines.size(), 1u) << run.all;
    EXPECT_EQ(run.lines[0], "T:pixels 255 0") << run.all;
}

}  // namespace

namespace {

// surface_resize makes the surface again in rgba8 whatever format it was made in.
TEST_F(SurfaceLifetimeRunner, ResizeMakesTheSurfaceAgainInRgba8)
{
    RunResult run = Run({{EV_CREATE, 0, [](VMAssembler& a) {
                              Set(a, -1, "s", Result("surface_create", {D(8), D(8), D(10)}));
                              Print(a, "T:before {0}", {Result("surface_get_format", {V(-1, "s")})});
                              Do(a, "surface_resize", {V(-1, "s"), D(16), D(4)});
                              Print(a, "T:after {0} {1} x {2}",
                                    {Result("surface_get_format", {V(-1, "s")}), Result("surface_get_width", {V(-1, "s")}),
                                     Result("surface_get_height", {V(-1, "s")})});
                              Do(a, "game_end");
                          }}});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    ASSERT_EQ(run.lines.size(), 2u) << run.all;
    EXPECT_EQ(run.lines[0], "T:before 10");
    EXPECT_EQ(run.lines[1], "T:after 6 16 x 4") << run.all;
}

}  // namespace
