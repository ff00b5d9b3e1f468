// surface_copy_part in a running game: the rectangle lands where it is asked, whatever view the
// game had set.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/RunnerGame.h"

using namespace rungame;

namespace {

// Builds a small game whose create event paints two surfaces, copies part of one onto the other
// while a shifted view is set, and prints pixels of the target. The test runs that game as a child
// process and compares its "T:" lines, in order, with the expected ones.
class SurfaceCopyRunner : public RunnerTestBase {
protected:
    SurfaceCopyRunner() : RunnerTestBase("zk_surfaces_copy_") {}
};

TEST_F(SurfaceCopyRunner, CopiesLandAtTheirPlaceUnderAnyView)
{
    Game g;
    g.header.major = 2;
    g.Object("probe", {{EV_CREATE, 0, [](VMAssembler& a) {
                            // A 16 x 16 red source and a 32 x 32 black target.
                            Set(a, -1, "src", Result("surface_create", {D(16), D(16)}));
                            Do(a, "surface_set_target", {V(-1, "src")});
                            // Colours hold red in the low byte, so this is red and reads back as
                            // 255.
                            Do(a, "draw_clear", {D(0x0000FF)});
                            Do(a, "surface_reset_target");
                            Set(a, -1, "dst", Result("surface_create", {D(32), D(32)}));
                            Do(a, "surface_set_target", {V(-1, "dst")});
                            Do(a, "draw_clear", {D(0)});
                            Do(a, "surface_reset_target");
                            // A view far from the surfaces' own: the copy must not draw through it.
                            Do(a, "matrix_set", {D(0), Result("matrix_build", {D(500), D(300), D(0), D(0), D(0), D(0),
                                                                               D(1), D(1), D(1)})});
                            // Copies 8 x 8 pixels to (8, 4), covering x 8..15 and y 4..11.
                            Do(a, "surface_copy_part", {V(-1, "dst"), D(8), D(4), V(-1, "src"), D(0), D(0), D(8), D(8)});
                            // The loop runs while the event is assembled and emits one print per
                            // point. Two points lie inside the rectangle, (15, 11) being its last
                            // pixel; the others lie just left, right and below it, so a copy
                            // shifted or sized wrongly by one pixel there shows up.
                            for (auto [x, y] : {std::pair{9, 5}, std::pair{15, 11}, std::pair{7, 5}, std::pair{16, 5},
                                                std::pair{9, 12}})
                                Print(a, "T:pixel " + std::to_string(x) + "," + std::to_string(y) + " {0}",
                                      {Result("surface_getpixel", {V(-1, "dst"), D(x), D(y)})});
                            Do(a, "game_end");
                        }}});
    datafile::RoomSpec r;
    r.name = "rm";
    r.width = 64;
    r.height = 64;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "T:", {"-noerrors"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    const std::string red = std::to_string(0x0000FF);
    const std::vector<std::string> want = {
        "T:pixel 9,5 " + red, "T:pixel 15,11 " + red, "T:pixel 7,5 0", "T:pixel 16,5 0", "T:pixel 9,12 0",
    };
    EXPECT_EQ(run.lines, want) << run.all;
}

}  // namespace
