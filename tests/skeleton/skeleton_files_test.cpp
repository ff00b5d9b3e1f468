// Skeletal sprites from files where a game meets them: sprite_add of a ".json" beside its ".atlas"
// and page image (in a subfolder), sprite_add_ext loading the same through the texture load
// manager with the image-loaded event, missing files, and script skin objects.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "skeleton_fixture.h"
#include "tests/support/ImageEncode.h"
#include "tests/support/RunnerGame.h"

using namespace rungame;

namespace {

class SkeletonFiles : public RunnerTestBase {
protected:
    SkeletonFiles() : RunnerTestBase("zk_skeleton_files_") {}

    void WriteSkeletonFiles()
    {
        ASSERT_EQ(mkdir((dir + "/sprites").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((dir + "/sprites/hero").c_str(), 0755), 0);
        const std::string json = skeltest::kJson, atlas = skeltest::kAtlas;
        ASSERT_TRUE(WriteFileBytes(dir + "/sprites/hero/hero.json", std::vector<uint8_t>(json.begin(), json.end())));
        ASSERT_TRUE(WriteFileBytes(dir + "/sprites/hero/hero.atlas", std::vector<uint8_t>(atlas.begin(), atlas.end())));
        ASSERT_TRUE(WriteFileBytes(dir + "/sprites/hero/page.png", imagefix::EncodePNG_RGBA(16, 8, skeltest::PagePixels())));
        ASSERT_TRUE(WriteFileBytes(dir + "/lonely.json", std::vector<uint8_t>(json.begin(), json.end())));
    }
};

Push Pixel(int x, int y) { return Result("draw_getpixel", {D(x), D(y)}); }

void DrawAndPrint(VMAssembler& a, const std::string& label, const Push& sprite)
{
    Do(a, "draw_clear", {D(0)});
    Do(a, "draw_skeleton", {sprite, S("walk"), S(""), D(0), D(32), D(32), D(1), D(1), D(0), D(16777215), D(1)});
    Print(a, "fl " + label + " body={0} arm={1}", {Pixel(30, 30), Pixel(48, 32)});
}

TEST_F(SkeletonFiles, JsonFilesLoadAtOnceAndThroughTheLoader)
{
    WriteSkeletonFiles();
    Game g;
    g.header.windowWidth = 64;
    g.header.windowHeight = 64;
    auto status = Result("ds_map_find_value", {V(-1, "async_load"), S("status")});
    g.Object("obj", {{EV_CREATE, 0, [](VMAssembler& a) {
                          Set(a, -1, "s", Result("sprite_add", {S("sprites/hero/hero.json"), D(0), D(0), D(0), D(0), D(0)}));
                          Print(a, "fl missing atlas={0}", {Result("sprite_add", {S("lonely.json"), D(0), D(0), D(0), D(0), D(0)})});
                          Print(a, "fl lists={0}", {Result("sprite_get_number", {V(-1, "s")})});
                          Set(a, -1, "t", Result("sprite_add_ext", {S("sprites/hero/hero.json"), D(0), D(0), D(0), D(0)}));
                      }},
                      {EV_STEP, 0, [](VMAssembler& a) { DrawAndPrint(a, "sync", V(-1, "s")); }},
                      {EV_OTHER, 60, [&](VMAssembler& a) {
                           Print(a, "fl async status={0}", {status});
                           DrawAndPrint(a, "async", V(-1, "t"));
                           Do(a, "game_end");
                       }}});
    datafile::RoomSpec r;
    r.width = 64;
    r.height = 64;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "fl ", {"-noerrors"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    ASSERT_GE(run.lines.size(), 5u) << run.all;
    EXPECT_EQ(run.lines[0], "fl missing atlas=-1") << run.all;
    EXPECT_EQ(run.lines[1], "fl lists=2147483647") << run.all;
    EXPECT_EQ(run.lines[2], "fl sync body=255 arm=65280") << run.all;
    EXPECT_NE(std::find(run.lines.begin(), run.lines.end(), "fl async status=0"), run.lines.end()) << run.all;
    EXPECT_EQ(run.lines.back(), "fl async body=255 arm=65280") << run.all;
    EXPECT_NE(run.all.find("First page name: page.png, size: 16, 8"), std::string::npos) << run.all;
    EXPECT_NE(run.all.find("Default skin name: default"), std::string::npos) << run.all;
}

}  // namespace
