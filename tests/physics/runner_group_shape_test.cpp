// The shape of a particle group as a game builds it: points added to a box join it and the
// group fills their hull, and points that make no polygon fill the physics library's fallback
// box instead of making an empty group.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/physics/runner_game.h"

using namespace phygame;

namespace {

class RunnerGroupShape : public RunnerTestBase {
protected:
    RunnerGroupShape() : RunnerTestBase("zk_physics_group_shape_") {}

    // Runs a game whose one instance, of obj_main in a physics room, runs create in its Create
    // event; the lines that begin "group " are kept.
    RunResult RunGroupGame(const std::function<void(VMAssembler&)>& create)
    {
        Game g;
        g.header.major = 1;
        g.Object("obj_main", {{EV_CREATE, 0, create}});
        g.rooms = {PhysicsRoom({{.objectIndex = 0, .id = 100001}})};
        return RunGame(g, dir, "group ", {"-noerrors"});
    }
};

TEST_F(RunnerGroupShape, PointsJoinABoxAndBadPolygonsFillTheFallbackBox)
{
    auto group = [](VMAssembler& a, const char* name, const std::function<void(VMAssembler&)>& shape) {
        Do(a, "physics_particle_group_begin", {D(0), D(0), D(200), D(200), D(0), D(0), D(0), D(0), D(255), D(1), D(1), D(0)});
        shape(a);
        Set(a, -1, "grp", Result("physics_particle_group_end", {}));
        Print(a, std::string("group ") + name + " {0}", {Result("physics_particle_group_count", {V(-1, "grp")})});
    };
    RunResult run = RunGroupGame([&](VMAssembler& a) {
        Do(a, "physics_particle_set_radius", {D(4)});
        // A 100 x 100 pixel box; with (150, 0) added its hull grows by a triangle of half its area.
        group(a, "box", [](VMAssembler& b) { Do(b, "physics_particle_group_box", {D(50), D(50), D(0)}); });
        group(a, "box and point", [](VMAssembler& b) {
            Do(b, "physics_particle_group_box", {D(50), D(50), D(0)});
            Do(b, "physics_particle_group_add_point", {D(150), D(0), D(0)});
        });
        // Two points: the fallback box of half extents 1 metre (10 pixels).
        group(a, "two points", [](VMAssembler& b) {
            Do(b, "physics_particle_group_polygon", {D(0)});
            Do(b, "physics_particle_group_add_point", {D(0), D(0), D(0)});
            Do(b, "physics_particle_group_add_point", {D(50), D(0), D(0)});
        });
        group(a, "box of 10", [](VMAssembler& b) { Do(b, "physics_particle_group_box", {D(10), D(10), D(0)}); });
        Do(a, "game_end");
    });
    ASSERT_EQ(run.lines.size(), 4u) << run.all;
    auto count = [&](size_t k) { return LastNumber(run.lines[k]); };
    EXPECT_GT(count(0), 100) << run.all;
    EXPECT_NEAR(count(1), count(0) * 1.5, count(0) * 0.15) << run.all;
    EXPECT_GT(count(2), 0) << run.lines[2];
    EXPECT_EQ(count(2), count(3)) << run.all;
}

// A group's shape is filled with every particle the memory holds: a box of 1600 x 1600 metres
// spans more than a million points of the fill grid (1.5 metres apart at the default radius) and
// gets about that many particles, not none; only a shape with more particles than the buffers
// can hold is refused.
TEST_F(RunnerGroupShape, ALargeShapeIsFilledWhole)
{
    RunResult run = RunGroupGame([&](VMAssembler& a) {
        Do(a, "physics_particle_group_begin", {D(0), D(0), D(0), D(0), D(0), D(0), D(0), D(0), D(255), D(1), D(1), D(0)});
        Do(a, "physics_particle_group_box", {D(8000), D(8000), D(0)});
        Set(a, -1, "grp", Result("physics_particle_group_end", {}));
        Print(a, "group large {0}", {Result("physics_particle_group_count", {V(-1, "grp")})});
        // More particles than the buffers can index: refused, and the game goes on.
        Do(a, "physics_particle_group_box", {D(1e8), D(1e8), D(0)});
        Set(a, -1, "grp", Result("physics_particle_group_end", {}));
        Print(a, "group huge {0}", {Result("physics_particle_group_count", {V(-1, "grp")})});
        Do(a, "game_end");
    });
    ASSERT_EQ(run.lines.size(), 2u) << run.all;
    auto count = [&](size_t k) { return LastNumber(run.lines[k]); };
    // 1067 x 1067 grid points lie inside.
    EXPECT_GT(count(0), 1000000) << run.all;
    EXPECT_EQ(run.lines[1], "group huge 0") << run.all;
}

}  // namespace
