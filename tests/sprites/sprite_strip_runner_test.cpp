// Strips cut into more frames than the image is wide: every frame is 0 pixels wide and the load
// succeeds; a count whose frame records the system cannot give fails the load (-1).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/ImageEncode.h"
#include "tests/support/RunnerGame.h"

using namespace rungame;

namespace {

class SpriteStrip : public RunnerTestBase {
protected:
    SpriteStrip() : RunnerTestBase("zk_sprites_strip_") {}

    static void StripGame(Game& g, double count, bool use = true)
    {
        OneInstanceGame(g, [count, use](VMAssembler& a) {
            Set(a, -1, "s", Result("sprite_add", {S("strip.png"), D(count), D(0), D(0), D(0), D(0)}));
            Print(a, "st id={0} n={1} w={2} h={3}",
                  {V(-1, "s"), Result("sprite_get_number", {V(-1, "s")}), Result("sprite_get_width", {V(-1, "s")}),
                   Result("sprite_get_height", {V(-1, "s")})});
            if (!use) return;
            // Drawing and reading back a 0-wide frame does nothing harmful.
            Do(a, "draw_sprite", {V(-1, "s"), D(1), D(10), D(10)});
            Set(a, -1, "d", Result("sprite_duplicate", {V(-1, "s")}));
            Print(a, "st dup n={0} w={1}", {Result("sprite_get_number", {V(-1, "d")}), Result("sprite_get_width", {V(-1, "d")})});
        });
    }
};

TEST_F(SpriteStrip, ACountAboveTheWidthGivesZeroWideFrames)
{
    ASSERT_TRUE(WriteFileBytes(dir + "/strip.png", imagefix::EncodePNG_RGBA(4, 2, imagefix::Bytes(4 * 2 * 4, 255))));
    struct Case {
        double count;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {2, {"st id=0 n=2 w=2 h=2", "st dup n=2 w=2"}},
        {5, {"st id=0 n=5 w=0 h=2", "st dup n=5 w=0"}},
        {100000, {"st id=0 n=100000 w=0 h=2", "st dup n=100000 w=0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        Game g;
        StripGame(g, c.count);
        RunResult run = RunGame(g, dir, "st ");
        ASSERT_FALSE(run.child.timedOut) << run.all;
        EXPECT_EQ(run.child.exitCode, 0) << run.all;
        EXPECT_EQ(run.lines, c.lines) << run.all;
    }
}

// 2^31 - 1 frames want hundreds of gigabytes of records; 50 million want gigabytes, more than
// the 1 GiB the runner is told it has.
TEST_F(SpriteStrip, ACountWhoseFramesCannotBeHadFailsTheLoad)
{
    ASSERT_TRUE(WriteFileBytes(dir + "/strip.png", imagefix::EncodePNG_RGBA(4, 2, imagefix::Bytes(4 * 2 * 4, 255))));
    {
        Game g;
        StripGame(g, 2147483647.0, false);
        RunResult run = RunGameMemoryLimited(g, dir, "st ", 2048);
        ASSERT_FALSE(run.child.timedOut) << run.all;
        EXPECT_EQ(run.child.exitCode, 0) << run.all;
        EXPECT_EQ(run.lines, (std::vector<std::string>{"st id=-1 n=-1 w=-1 h=-1"})) << run.all;
    }
    if (!AvailableMemoryCanBeSet()) GTEST_SKIP() << "the runner's available memory cannot be set here";
    Game g;
    StripGame(g, 50000000.0, false);
    RunResult run = RunGameWithAvailableMemory(g, dir, "st ", int64_t{1} << 30);
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"st id=-1 n=-1 w=-1 h=-1"})) << run.all;
}

// The same count through sprite_add_ext: the frame entries of the request cannot be had, and the
// load ends with "status" -6 instead of ending the program.
TEST_F(SpriteStrip, AnAsyncCountWhoseFramesCannotBeHadFailsTheLoad)
{
    ASSERT_TRUE(WriteFileBytes(dir + "/strip.png", imagefix::EncodePNG_RGBA(4, 2, imagefix::Bytes(4 * 2 * 4, 255))));
    Game g;
    g.Object("ctl", {{EV_CREATE, 0, [](VMAssembler& a) { Do(a, "sprite_add_ext", {S("strip.png"), D(2147483647.0), D(0), D(0), D(0)}); }},
                     {EV_OTHER, 60, [](VMAssembler& a) {
                          Print(a, "st status={0}", {Result("ds_map_find_value", {V(-1, "async_load"), S("status")})});
                          Do(a, "game_end");
                      }}});
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGameMemoryLimited(g, dir, "st ", 2048);
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"st status=-6"})) << run.all;
}

}  // namespace
