// The runner playing a video for a game's scripts: video_open in the Create event, event 70 with
// "video_start", video_draw giving a surface whose pixels are the bars' colours, and
// "video_end" after the clip's end; and a clip that is no video answering with no event.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/RunnerGame.h"
#include "video_fixture.h"

using namespace rungame;
using namespace videotest;

namespace {

class VideoRunner : public RunnerTestBase {
protected:
    VideoRunner() : RunnerTestBase("zk_video_runner_") {}

    RunResult Run(Game& g)
    {
        const std::string path = dir + "/game.win";
        EXPECT_TRUE(WriteFileBytes(path, g.Build()));
        RunResult result;
        result.child = RunChild(runner, {"-game", path},
                                {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", "ZK_AUDIO_OUTPUT=sink:800",
                                 "XDG_DATA_HOME=" + dir + "/xdg", "XDG_CONFIG_HOME=" + dir + "/config"},
                                60000);
        result.all = result.child.out + result.child.err;
        std::istringstream lines(result.child.out);
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("V:", 0) == 0) result.lines.push_back(line);
        return result;
    }
};

Push AsyncType() { return Result("ds_map_find_value", {V(-1, "async_load"), S("type")}); }
Push DrawnSurface() { return Result("array_get", {V(-1, "r"), D(1)}); }

// Other event 70: prints the type; the end of the video ends the game.
Game::Event OnVideoEvent()
{
    return {EV_OTHER, 70, [](VMAssembler& a) {
                Print(a, "V:event {0}", {AsyncType()});
                Set(a, -1, "started", D(1));
                const int skip = a.Label();
                S("video_end")(a);
                AsyncType()(a);
                a.Set(3, VMT_VAR, VMT_VAR).Bf(skip);
                Print(a, "V:status {0} draw {1}", {Result("video_get_status", {}),
                                                   Result("array_get", {Result("video_draw", {}), D(0)})});
                Do(a, "game_end");
                a.Bind(skip);
            }};
}

TEST_F(VideoRunner, ScriptsPlayAClipDrawItsBarsAndSeeItEnd)
{
    VIDEO_NEED_CLIPS();
    Game g;
    g.header.gameName = "VideoGame";
    const std::string clip = GetClips().barsTone;
    g.Object("obj_video",
             {{EV_CREATE, 0,
               [clip](VMAssembler& a) {
                   Set(a, -1, "done", D(0));
                   Set(a, -1, "started", D(0));
                   Do(a, "video_open", {S(clip)});
                   // The clip loops until a frame has seen its picture, however slowly the
                   // frames come; then the loop is turned off and the clip plays to its end.
                   Do(a, "video_enable_loop", {D(1)});
                   Print(a, "V:opened status {0}", {Result("video_get_status", {})});
               }},
              {EV_STEP, 0,
               [](VMAssembler& a) {
                   // Once the video has started and its first picture is drawn (the white bar
                   // is no longer empty), the drawn surface is read back.
                   Set(a, -1, "r", Result("video_draw", {}));
                   const int skip = a.Label();
                   a.PushV(-1, "done").PushD(0).Set(3, VMT_DOUBLE, VMT_VAR).Bf(skip);
                   a.PushV(-1, "started").PushD(1).Set(3, VMT_DOUBLE, VMT_VAR).Bf(skip);
                   DrawnSurface()(a);
                   a.PushD(0).Set(5, VMT_DOUBLE, VMT_VAR).Bf(skip);
                   Result("surface_getpixel", {DrawnSurface(), D(56), D(24)})(a);
                   a.PushD(0).Set(4, VMT_DOUBLE, VMT_VAR).Bf(skip);
                   Print(a, "V:size {0}x{1}",
                         {Result("surface_get_width", {DrawnSurface()}), Result("surface_get_height", {DrawnSurface()})});
                   Print(a, "V:pixels {0} {1} {2} {3}",
                         {Result("surface_getpixel", {DrawnSurface(), D(8), D(24)}),
                          Result("surface_getpixel", {DrawnSurface(), D(24), D(24)}),
                          Result("surface_getpixel", {DrawnSurface(), D(40), D(24)}),
                          Result("surface_getpixel", {DrawnSurface(), D(56), D(24)})});
                   Set(a, -1, "done", D(1));
                   Do(a, "video_enable_loop", {D(0)});
                   a.Bind(skip);
               }},
              OnVideoEvent()});
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = Run(g);
    ASSERT_FALSE(run.child.timedOut) << run.all;
    ASSERT_EQ(run.child.exitCode, 0) << run.all;
    // Each loop restart posts "video_start" again; how many come depends on how slowly the
    // frames come, so the later ones are passed over.
    std::vector<std::string> lines;
    for (size_t i = 0; i < run.lines.size(); ++i)
        if (i < 2 || run.lines[i] != "V:event video_start") lines.push_back(run.lines[i]);
    ASSERT_EQ(lines.size(), 6u) << run.all;
    // The start is reported by the decoding thread: a script that asks at once may already see it.
    EXPECT_TRUE(lines[0] == "V:opened status 1" || lines[0] == "V:opened status 2") << lines[0];
    EXPECT_EQ(lines[1], "V:event video_start");
    EXPECT_EQ(lines[2], "V:size 64x48");
    EXPECT_EQ(lines[4], "V:event video_end");
    EXPECT_EQ(lines[5], "V:status 0 draw -1") << "an ended video draws nothing";
    // surface_getpixel gives red in the low byte, then green, then blue.
    std::istringstream pixels(lines[3].substr(9));
    for (int bar = 0; bar < 4; ++bar) {
        SCOPED_TRACE("bar " + std::to_string(bar));
        double colour = -1;
        ASSERT_TRUE(pixels >> colour) << lines[3];
        const long c = static_cast<long>(colour);
        EXPECT_NEAR(c & 0xFF, kBars[bar].r, 12) << lines[3];
        EXPECT_NEAR((c >> 8) & 0xFF, kBars[bar].g, 12) << lines[3];
        EXPECT_NEAR((c >> 16) & 0xFF, kBars[bar].b, 12) << lines[3];
    }
}

// The surface video_draw made is the one it draws into for the rest of the video: a script that
// frees it is not given a new one, and the pictures drawn after name the surface it freed.
TEST_F(VideoRunner, ASurfaceTheScriptFreedIsNotMadeAgain)
{
    VIDEO_NEED_CLIPS();
    Game g;
    const std::string clip = GetClips().barsTone;
    g.Object("obj_video",
             {{EV_CREATE, 0,
               [clip](VMAssembler& a) {
                   Set(a, -1, "freed", D(-1));
                   Do(a, "video_open", {S(clip)});
                   Do(a, "video_enable_loop", {D(1)});
               }},
              {EV_STEP, 0, [](VMAssembler& a) {
                   Set(a, -1, "r", Result("video_draw", {}));
                   const int notFreed = a.Label(), done = a.Label();
                   a.PushV(-1, "freed").PushD(0).Set(5, VMT_DOUBLE, VMT_VAR).Bf(notFreed);
                   // The next picture drawn after the free names its surface.
                   DrawnSurface()(a);
                   a.PushD(0).Set(5, VMT_DOUBLE, VMT_VAR).Bf(done);
                   Print(a, "V:after exists {0}", {Result("surface_exists", {DrawnSurface()})});
                   Do(a, "game_end");
                   a.B(done).Bind(notFreed);
                   DrawnSurface()(a);
                   a.PushD(0).Set(5, VMT_DOUBLE, VMT_VAR).Bf(done);
                   Set(a, -1, "freed", DrawnSurface());
                   Do(a, "surface_free", {V(-1, "freed")});
                   a.Bind(done);
               }}});
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = Run(g);
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"V:after exists 0"})) << run.all;
}

TEST_F(VideoRunner, AFileThatIsNoVideoGivesNoEventAndLeavesThePlayerFree)
{
    VIDEO_NEED_CLIPS();
    Game g;
    g.header.gameName = "VideoMissing";
    const std::string text = GetClips().text, clip = GetClips().bars;
    g.Object("obj_video", {{EV_CREATE, 0,
                            [text, clip](VMAssembler& a) {
                                Do(a, "video_open", {S(text)});
                                Print(a, "V:after failure status {0} draw {1}",
                                      {Result("video_get_status", {}),
                                       Result("array_get", {Result("video_draw", {}), D(0)})});
                                Do(a, "video_open", {S(clip)});
                            }},
                           OnVideoEvent()});
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = Run(g);
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"V:after failure status 0 draw -1", "V:event video_start",
                                                   "V:event video_end", "V:status 0 draw -1"}))
        << run.all;
    EXPECT_NE(run.all.find("Video player being freed"), std::string::npos) << run.all;
    EXPECT_EQ(run.all.find(text), std::string::npos) << "the refused file is not named: " << run.all;
}

}  // namespace
