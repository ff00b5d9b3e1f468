// The matrix, light, camera and view built-ins as a game's code calls them, run by the runner on
// a writer-made data file; each line the game prints is checked.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/RunnerGame.h"

using namespace rungame;

namespace {

// Each test assembles event code, has RunGame run it in a child process, and compares the printed
// lines with exact text. Values are thus checked as the game's own string conversion shows them.
class BuiltinsRunner : public RunnerTestBase {
protected:
    BuiltinsRunner() : RunnerTestBase("zk_surfaces_builtins_") {}

    // Runs a game whose first room's Create event is body; returns the lines starting "T:".
    std::vector<std::string> RunCreate(const std::function<void(VMAssembler&)>& body, int32_t major = 2)
    {
        Game g;
        g.header.major = major;
        // The body is captured by reference, which is sound because RunGame returns before
        // RunCreate does. Adding game_end after it lets the child finish by itself, so a body must
        // not end the game before its last print.
        g.Object("probe", {{EV_CREATE, 0, [&](VMAssembler& a) {
                                body(a);
                                Do(a, "game_end");
                            }}});
        datafile::RoomSpec r;
        r.name = "rm";
        r.width = 320;
        r.height = 240;
        // Only the visibility and the port's x are set. The view's width keeps its default, which
        // CamerasAndViews reads back through the view's camera as 640 and not as the room's 320.
        datafile::RoomViewSpec v;
        v.visible = true;
        v.portX = 7;
        r.views = {v};
        datafile::RoomInstanceSpec i;
        i.objectIndex = 0;
        r.instances = {i};
        g.rooms = {r};
        RunResult res = RunGame(g, dir, "T:", {"-noerrors"});
        // An EXPECT, because a fatal assertion cannot be used in a function that returns a value.
        // The callers therefore assert the number of lines before they index them.
        EXPECT_EQ(res.child.exitCode, 0) << res.all;
        return res.lines;
    }
};

TEST_F(BuiltinsRunner, MatricesAndTheMatrixStack)
{
    auto lines = RunCreate([](VMAssembler& a) {
        // Translation then scale: the translation is scaled too.
        Set(a, -1, "m",
            Result("matrix_multiply", {Result("matrix_build", {D(10), D(0), D(0), D(0), D(0), D(0), D(1), D(1), D(1)}),
                                       Result("matrix_build", {D(0), D(0), D(0), D(0), D(0), D(0), D(2), D(2), D(2)})}));
        // (1,1,0) is moved by 10 to (11,1,0), then doubled to (22,2,0). Multiplied in the other
        // order, the matrices would give (12,2,0).
        Print(a, "T:vertex {0}", {Result("matrix_transform_vertex", {V(-1, "m"), D(1), D(1), D(0)})});
        // With a fifth argument the result has four entries, w being the last.
        Print(a, "T:vertex4 {0}", {Result("matrix_transform_vertex", {V(-1, "m"), D(1), D(1), D(0), D(0)})});
        // An empty stack still has a top, the identity.
        Print(a, "T:empty {0} {1}", {Result("matrix_stack_is_empty", {}), Result("matrix_stack_top", {})});
        Do(a, "matrix_stack_push", {V(-1, "m")});
        // The push without a matrix also adds a level, so two pops are needed to get back to the
        // base and the third goes past it.
        Do(a, "matrix_stack_push", {});
        Print(a, "T:pushed {0}", {Result("matrix_stack_is_empty", {})});
        Do(a, "matrix_stack_pop");
        Do(a, "matrix_stack_pop");
        Do(a, "matrix_stack_pop");  // below the base: stays at the identity
        Print(a, "T:popped {0} {1}", {Result("matrix_stack_is_empty", {}), Result("matrix_stack_top", {})});
    });
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "T:vertex [ 22,2,0 ]");
    EXPECT_EQ(lines[1], "T:vertex4 [ 2,2,0,0 ]") << "w = 0 drops the translation";
    EXPECT_EQ(lines[2], "T:empty 1 [ 1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1 ]");
    EXPECT_EQ(lines[3], "T:pushed 0");
    EXPECT_EQ(lines[4], "T:popped 1 [ 1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1 ]");
}

TEST_F(BuiltinsRunner, LightsAndLighting)
{
    auto lines = RunCreate([](VMAssembler& a) {
        // The direction (0,0,2) reads back as (0,0,-1), scaled to length 1 and negated. The colour
        // 0x0000FF comes back as 4278190335, which is 0xFF0000FF: a full alpha byte has been
        // added.
        Do(a, "draw_light_define_direction", {D(0), D(0), D(0), D(2), D(0x0000FF)});
        Do(a, "draw_light_enable", {D(0), D(1)});
        Print(a, "T:direction {0}", {Result("draw_light_get", {D(0)})});
        // Light 3 is defined but not enabled, so its first entry reads 0 where light 0 has 1.
        // Unlike a direction, the position (1,2,3) comes back unchanged, followed by the range 50.
        Do(a, "draw_light_define_point", {D(3), D(1), D(2), D(3), D(50), D(0xFFFFFF)});
        Print(a, "T:point {0}", {Result("draw_light_get", {D(3)})});
        // The ambient colour gets no alpha byte: 0x102030 is printed as 1056816.
        Do(a, "draw_light_define_ambient", {D(0x102030)});
        Do(a, "draw_set_lighting", {D(1)});
        Print(a, "T:ambient {0} {1}", {Result("draw_light_get_ambient", {}), Result("draw_get_lighting", {})});
    });
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "T:direction [ 1,0,0,0,-1,1,4278190335 ]");
    EXPECT_EQ(lines[1], "T:point [ 0,1,1,2,3,50,4294967295 ]");
    EXPECT_EQ(lines[2], "T:ambient 1056816 1");
}

TEST_F(BuiltinsRunner, CamerasAndViews)
{
    auto lines = RunCreate([](VMAssembler& a) {
        Set(a, -1, "c", Result("camera_create_view", {D(10), D(20), D(30), D(40)}));
        // The speed and the target were not given to camera_create_view, and both read as -1.
        Print(a, "T:view {0} {1} {2} {3}", {Result("camera_get_view_x", {V(-1, "c")}), Result("camera_get_view_height", {V(-1, "c")}),
                                            Result("camera_get_view_speed_x", {V(-1, "c")}),
                                            Result("camera_get_view_target", {V(-1, "c")})});
        Do(a, "camera_set_view_pos", {V(-1, "c"), D(5), D(6)});
        // Setting the angle after the position shows that it leaves the position at 5, 6.
        Do(a, "camera_set_view_angle", {V(-1, "c"), D(0)});
        Print(a, "T:moved {0} {1}", {Result("camera_get_view_x", {V(-1, "c")}), Result("camera_get_view_y", {V(-1, "c")})});
        // No camera is active during the Create event, hence -1, while the default camera has id
        // 0.
        Print(a, "T:default {0} {1}", {Result("camera_get_default", {}), Result("camera_get_active", {})});
        Do(a, "camera_set_default", {D(999)});
        Print(a, "T:kept {0}", {Result("camera_get_default", {})});
        Do(a, "camera_destroy", {V(-1, "c")});
        // Reading a destroyed camera gives -1 and raises no error.
        Print(a, "T:gone {0}", {Result("camera_get_view_x", {V(-1, "c")})});
        // The port starts at 7, so reading 4 shows that the setter took effect; cutting off the
        // fraction would give 3.
        Do(a, "view_set_xport", {D(0), D(3.5)});
        Print(a, "T:port {0} {1} {2}", {Result("view_get_xport", {D(0)}), Result("view_get_xport", {D(9)}),
                                        Result("view_get_visible", {D(0)})});
        Print(a, "T:room camera {0}", {Result("camera_get_view_width", {Result("view_get_camera", {D(0)})})});
    });
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0], "T:view 10 40 -1 -1");
    EXPECT_EQ(lines[1], "T:moved 5 6");
    EXPECT_EQ(lines[2], "T:default 0 -1");
    EXPECT_EQ(lines[3], "T:kept 0") << "an id without a camera keeps the default";
    EXPECT_EQ(lines[4], "T:gone -1");
    EXPECT_EQ(lines[5], "T:port 4 4 1") << "3.5 rounds to 4; index 9 reads view 0";
    EXPECT_EQ(lines[6], "T:room camera 640") << "the room's view got its own camera";
}

// The view setters round as the view variables do: a port past the int32 range is held at its
// end, not wrapped to the most negative value.
TEST_F(BuiltinsRunner, ViewSettersRoundAsTheViewVariables)
{
    auto lines = RunCreate([](VMAssembler& a) {
        Do(a, "view_set_xport", {D(0), D(3e9)});
        // 2.5 tells rounding to even from rounding halves up, which would give 3. The 3.5 in
        // CamerasAndViews becomes 4 either way.
        Do(a, "view_set_wport", {D(0), D(2.5)});
        Do(a, "view_set_visible", {D(0), D(0.5)});
        Print(a, "T:ports {0} {1} {2}", {Result("view_get_xport", {D(0)}), Result("view_get_wport", {D(0)}), Result("view_get_visible", {D(0)})});
    });
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "T:ports 2147483647 2 0") << "halves round to even; 0.5 rounds to 0, not above 0.5";
}

// A perspective camera rebuilt with a view width of 0 keeps a perspective projection (height
// -h / 0), so it is still rebuilt as a perspective camera once its width is back.
TEST_F(BuiltinsRunner, APerspectiveCameraOfNoWidthStaysPerspective)
{
    auto lines = RunCreate([](VMAssembler& a) {
        Set(a, -1, "c", Result("camera_create_view", {D(0), D(0), D(100), D(100)}));
        // Entry 11 is 1 in a perspective matrix and 0 in an orthographic one, which is why the
        // prints below include it.
        Do(a, "camera_set_proj_mat", {V(-1, "c"), Result("matrix_build_projection_perspective", {D(100), D(100), D(1), D(32000)})});
        // With width 0 the height becomes -50 / 0, minus infinity, and 2 divided by that is a
        // zero, not an error. Entry 0 depends on the width of 1 alone and stays 2.
        Do(a, "camera_set_view_size", {V(-1, "c"), D(0), D(50)});
        Set(a, -1, "p", Result("camera_get_proj_mat", {V(-1, "c")}));
        Print(a, "T:none {0} {1}", {Result("array_get", {V(-1, "p"), D(0)}), Result("array_get", {V(-1, "p"), D(11)})});
        // The height is now -(50 / 100) = -0.5, so entry 5 is 2 / -0.5 = -4, and the flip makes it
        // 4.
        Do(a, "camera_set_view_size", {V(-1, "c"), D(100), D(50)});
        Set(a, -1, "p", Result("camera_get_proj_mat", {V(-1, "c")}));
        Print(a, "T:back {0} {1} {2}", {Result("array_get", {V(-1, "p"), D(0)}), Result("array_get", {V(-1, "p"), D(5)}),
                                        Result("array_get", {V(-1, "p"), D(11)})});
    });
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "T:none 2 1") << "width 1 at near 1, and still a perspective projection";
    EXPECT_EQ(lines[1], "T:back 2 4 1") << "2 / -(50 / 100), then the y-flip";
}

// A GUI scale of 0 is used as it is: the GUI inverse divides by it, so a window point maps to
// no number, where a scale of 1 put in its place would map it as if unscaled.
TEST_F(BuiltinsRunner, AGuiScaleOfZeroIsNotReplaced)
{
    auto lines = RunCreate([](VMAssembler& a) {
        Do(a, "display_set_gui_maximise", {D(0), D(0)});
        Print(a, "T:zero {0}", {Result("is_nan", {Result("device_mouse_x_to_gui", {D(0)})})});
        // The control: with a usable scale the same call gives a number, so the 1 above comes from
        // the zero scale.
        Do(a, "display_set_gui_maximise", {D(2), D(2)});
        Print(a, "T:two {0}", {Result("is_nan", {Result("device_mouse_x_to_gui", {D(0)})})});
    });
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "T:zero 1");
    EXPECT_EQ(lines[1], "T:two 0");
}

TEST_F(BuiltinsRunner, OutsideViewEventsTestTheCamerasRectangle)
{
    Game g;
    g.Object("probe", {{EV_OTHER, 40, [](VMAssembler& a) { Print(a, "T:outside {0}", {V(-1, "x")}); }},
                       {EV_STEP, 2, [](VMAssembler& a) { Do(a, "game_end"); }}});
    datafile::RoomSpec r;
    r.name = "rm";
    r.width = 320;
    r.height = 240;
    r.flags = 1;  // views enabled
    datafile::RoomViewSpec v;
    v.visible = true;
    v.viewX = 100;
    v.viewW = 200;
    v.viewH = 200;
    r.views = {v};
    // Both are instances of the one object and share y 50, which the view covers. They differ in x
    // alone: 150 lies within 100 to 300 and must print nothing, 50 lies left of it.
    datafile::RoomInstanceSpec inside, left;
    inside.x = 150;
    inside.y = 50;
    inside.id = 100001;
    left.x = 50;
    left.y = 50;
    left.id = 100002;
    r.instances = {inside, left};
    g.rooms = {r};
    RunResult res = RunGame(g, dir, "T:", {"-noerrors"});
    EXPECT_EQ(res.child.exitCode, 0) << res.all;
    EXPECT_EQ(res.lines, std::vector<std::string>{"T:outside 50"}) << "view 0's camera shows x 100 to 300";
}

TEST_F(BuiltinsRunner, OutsideViewEventsFollowTheCamerasMatrices)
{
    // A view matrix set by the game moves what the camera shows (x 200 to 400) away from the
    // camera's own rectangle (x 0 to 200): the view events test what is shown.
    Game g;
    // The matrix is set in Begin Step, so it is in place before the outside-view events of that
    // frame are tested.
    g.Object("probe", {{EV_STEP, 1,
                        [](VMAssembler& a) {
                            // The camera looks straight along z at (300, 100). Its projection is
                            // still 200 by 200, so it shows 100 to each side: x 200 to 400 and y 0
                            // to 200.
                            Do(a, "camera_set_view_mat",
                               {Result("view_get_camera", {D(0)}),
                                Result("matrix_build_lookat", {D(300), D(100), D(-16000), D(300), D(100), D(0), D(0), D(1), D(0)})});
                        }},
                       {EV_OTHER, 40, [](VMAssembler& a) { Print(a, "T:outside {0}", {V(-1, "x")}); }},
                       {EV_STEP, 2, [](VMAssembler& a) { Do(a, "game_end"); }}});
    datafile::RoomSpec r;
    r.name = "rm";
    r.width = 640;
    r.height = 240;
    r.flags = 1;  // views enabled
    datafile::RoomViewSpec v;
    v.visible = true;
    v.viewW = 200;
    v.viewH = 200;
    r.views = {v};
    r.instances.resize(3);
    // The positions tell the two rules apart. The shown area leaves out 50 and 150 and holds 250;
    // a test against the camera's own rectangle would do the reverse and print 250 alone.
    const int32_t xs[3] = {50, 150, 250};
    for (int k = 0; k < 3; ++k) {
        r.instances[k].x = xs[k];
        r.instances[k].y = 50;
        r.instances[k].id = 100001 + k;
    }
    g.rooms = {r};
    RunResult res = RunGame(g, dir, "T:", {"-noerrors"});
    EXPECT_EQ(res.child.exitCode, 0) << res.all;
    std::vector<std::string> lines = res.lines;
    // Sorted, so the test does not depend on the order in which the instances get the event. The
    // lines sort as text, which puts 150 before 50.
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"T:outside 150", "T:outside 50"})) << res.all;
}

}  // namespace
