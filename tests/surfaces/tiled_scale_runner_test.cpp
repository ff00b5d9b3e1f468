// A surface drawn tiled with a scale whose tile size has no 32-bit form (and the largest tile
// that has one): the game goes on and nothing hangs; a tile size that comes out negative draws
// nothing, a large positive one draws one tile over the whole target.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/RunnerGame.h"

using namespace rungame;

namespace {

class TiledScale : public RunnerTestBase {
protected:
    TiledScale() : RunnerTestBase("zk_surfaces_tiled_") {}
};

TEST_F(TiledScale, HugeScalesEndNothingAndDrawAtMostOneTile)
{
    struct Case {
        const char* name;
        double xs;
        std::string pixel;  // dst's pixel (5, 5) afterwards; empty: any
    };
    const Case cases[] = {
        {"1e30", 1e30, "0"},
        {"-1e30", -1e30, "0"},
        {"2^28 (tile 2^31)", 268435456.0, "0"},
        {"2^28 - 1 (tile 2^31 - 8, past what the rasteriser places exactly)", 268435455.0, ""},
        {"1000 (tile 8000)", 1000.0, "255"},
        {"1", 1.0, "255"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Game g;
        OneInstanceGame(g, [&c](VMAssembler& a) {
            Set(a, -1, "src", Result("surface_create", {D(8), D(8)}));
            Set(a, -1, "dst", Result("surface_create", {D(64), D(64)}));
            Do(a, "surface_set_target", {V(-1, "src")});
            Do(a, "draw_clear", {D(255)});
            Do(a, "surface_reset_target");
            Do(a, "surface_set_target", {V(-1, "dst")});
            Do(a, "draw_clear_alpha", {D(0), D(1)});
            Do(a, "draw_surface_tiled_ext", {V(-1, "src"), D(0), D(0), D(c.xs), D(1), D(16777215), D(1)});
            Do(a, "surface_reset_target");
            Print(a, "ts {0}", {Result("surface_getpixel", {V(-1, "dst"), D(5), D(5)})});
        });
        RunResult run = RunGame(g, dir, "ts ", {}, 30000);
        ASSERT_FALSE(run.child.timedOut) << run.all;
        EXPECT_EQ(run.child.exitCode, 0) << run.all;
        ASSERT_EQ(run.lines.size(), 1u) << run.all;
        if (!c.pixel.empty()) {
            EXPECT_EQ(run.lines[0], "ts " + c.pixel) << run.all;
        }
    }
}

}  // namespace
