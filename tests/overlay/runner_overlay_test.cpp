// The overlay where a player meets it: the runner started with "-debug" draws the menu bar with
// the version line and, once its warm-up is over, the frame-rate window's timing bars over the
// game's frame; the frame is read back with screen_save. fps_real reaches scripts.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Files/Code/VM.h"
#include "Host/Image/Host_Image.h"
#include "tests/support/RunnerGame.h"

using namespace rungame;

namespace {

bool ReadFileBytes(const std::string& path, std::vector<uint8_t>& out)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    int ch;
    while ((ch = std::fgetc(f)) != EOF) out.push_back(static_cast<uint8_t>(ch));
    std::fclose(f);
    return true;
}

class RunnerOverlay : public RunnerTestBase {
protected:
    RunnerOverlay() : RunnerTestBase("zk_overlay_runner_") {}

    // A game of one room whose one instance, of obj, has the events; wide and black, the room
    // is 640 x 480 in a window of that size with a black background.
    static void OverlayGame(Game& g, const std::vector<Game::Event>& events, bool wideAndBlack = false)
    {
        if (wideAndBlack) {
            g.header.windowWidth = 640;
            g.header.windowHeight = 480;
        }
        OneObjectGame(g, "obj", events);
        if (wideAndBlack) {
            g.rooms[0].width = 640;
            g.rooms[0].height = 480;
            g.rooms[0].backgroundColour = 0;
        }
    }
    // Writes the game into the test's folder and runs the runner on it with "-debug" (which
    // counts only before the data file is named) and without error dialogs.
    void RunUnderDebug(Game& g, ChildResult& run)
    {
        const std::string path = dir + "/game.win";
        ASSERT_TRUE(WriteFileBytes(path, g.Build()));
        run = RunChild(RunnerPath(), {"-debug", "-noerrors", "-game", path},
                       {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", "XDG_DATA_HOME=" + dir + "/xdg",
                        "XDG_CONFIG_HOME=" + dir + "/config", "HOME=" + dir},
                       60000);
    }
    // The image a screen_save of the game wrote to name in its save area, as RGBA.
    void ReadSavedFrame(const Game& g, const std::string& name, const std::string& all, std::vector<uint8_t>& rgba, int& w,
                        int& h)
    {
        std::vector<uint8_t> png;
        ASSERT_TRUE(ReadFileBytes(dir + "/xdg/" + g.header.gameName + "/" + name, png)) << all;
        ASSERT_TRUE(HostImage_DecodePng(png.data(), png.size(), rgba, w, h));
    }
};

// frame += 1
void CountFrame(VMAssembler& a) { a.PushV(-1, "frame").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-1, "frame"); }

// if (frame == n) { body }
void OnFrame(VMAssembler& a, double n, const std::function<void(VMAssembler&)>& body)
{
    const int skip = a.Label();
    a.PushV(-1, "frame").PushD(n).Set(3, VMT_DOUBLE, VMT_VAR).Bf(skip);
    body(a);
    a.Bind(skip);
}

TEST_F(RunnerOverlay, DebugOptionShowsTheMenuBarVersionLineAndTimingBars)
{
    Game g;
    OverlayGame(g,
                {{EV_CREATE, 0, [](VMAssembler& a) { Set(a, -1, "frame", D(0)); }},
                 {EV_STEP, 0, [](VMAssembler& a) {
                      CountFrame(a);
                      // Each step takes 8 ms, so the "Update" bar is a quarter of the bar graph.
                      Set(a, -1, "t0", Result("get_timer", {}));
                      const int busy = a.Label();
                      a.Bind(busy);
                      Call(a, "get_timer");
                      a.PushV(-1, "t0").Op(VMOP_SUB, VMT_VAR, VMT_VAR).PushD(8000).Set(1, VMT_DOUBLE, VMT_VAR).Bt(busy);
                      OnFrame(a, 4, [](VMAssembler& b) { Print(b, "overlay fps_real={0}", {V(-1, "fps_real")}); });
                      // The frame target still holds the previous frame, overlay included.
                      OnFrame(a, 12, [](VMAssembler& b) { Do(b, "screen_save", {S("overlay.png")}); });
                      OnFrame(a, 13, [](VMAssembler& b) { Do(b, "game_end"); });
                  }}},
                true);
    ChildResult run;
    ASSERT_NO_FATAL_FAILURE(RunUnderDebug(g, run));
    const std::string all = run.out + run.err;
    ASSERT_FALSE(run.timedOut) << all;
    EXPECT_EQ(run.exitCode, 0) << all;
    const size_t at = run.out.find("overlay fps_real=");
    ASSERT_NE(at, std::string::npos) << all;
    const double fps = std::atof(run.out.c_str() + at + 17);
    // A measured rate, however slow the machine is.
    EXPECT_GT(fps, 0.0) << all;
    EXPECT_LT(fps, 1000.0) << "each frame takes at least 8 ms";

    std::vector<uint8_t> rgba;
    int w = 0, h = 0;
    ASSERT_NO_FATAL_FAILURE(ReadSavedFrame(g, "overlay.png", all, rgba, w, h));
    ASSERT_EQ(w, 640);
    ASSERT_EQ(h, 480);
    auto px = [&](int x, int y) { return &rgba[(static_cast<size_t>(y) * w + x) * 4]; };
    auto count = [&](int x0, int y0, int x1, int y1, auto test) {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) n += test(px(x, y));
        return n;
    };
    auto bright = [](const uint8_t* p) { return p[0] > 180 && p[1] > 180 && p[2] > 180; };

    // The menu bar: a grey band over the black room, "Debug" at its left.
    const uint8_t* bar = px(630, 10);
    EXPECT_NEAR(bar[0], 36, 8);
    EXPECT_EQ(bar[0], bar[2]);
    EXPECT_EQ(px(630, 40)[0], 0) << "the room's black below the bar";
    EXPECT_GT(count(0, 2, 60, 17, bright), 20) << "the Debug menu's label";
    // The version line begins 400 pixels before the bar's right end; nothing lies between it and the menu.
    EXPECT_EQ(count(100, 2, 236, 17, bright), 0);
    EXPECT_GT(count(240, 2, 380, 17, bright), 40) << "the version line";

    // The frame-rate window's bar graph: the 8 ms "Update" record as a long blue segment.
    const int blue = count(0, 30, 640, 480, [](const uint8_t* p) { return p[2] > 200 && p[0] < 60 && p[1] < 60; });
    EXPECT_GT(blue, 1000) << "no timing bar";
}

// The splash screen's frames are drawn before the main loop measures any frame time: with the
// overlay on they are Dear ImGui frames of time 0, which the library refuses after its first.
TEST_F(RunnerOverlay, TheSplashScreenUnderTheDebugOptionRunsOn)
{
    Game g;
    OverlayGame(g, {{EV_CREATE, 0, [](VMAssembler& a) {
                         Print(a, "T:created", {});
                         Do(a, "game_end");
                     }}});
    const std::vector<uint8_t> grey(8 * 8 * 4, 128);
    ASSERT_TRUE(HostImage_WritePng((dir + "/splash.png").c_str(), grey.data(), 8, 8));
    ChildResult run;
    ASSERT_NO_FATAL_FAILURE(RunUnderDebug(g, run));
    const std::string all = run.out + run.err;
    ASSERT_FALSE(run.timedOut) << all;
    EXPECT_EQ(run.exitCode, 0) << all;
    EXPECT_NE(run.out.find("T:created"), std::string::npos) << all;
}

// The audio window open under "-debug" for many frames: it plots every slot of the mixer's block
// list that has samples (blocks of earlier passes in the device's output block included) while
// the mixer thread goes on, and the game ends cleanly.
TEST_F(RunnerOverlay, TheAudioWindowPlotsTheMixersBlocksWhileTheGameRuns)
{
    Game g;
    OverlayGame(g, {{EV_CREATE, 0, [](VMAssembler& a) {
                         Set(a, -1, "frame", D(0));
                         Do(a, "audio_debug", {D(1)});
                     }},
                    {EV_STEP, 0, [](VMAssembler& a) {
                         CountFrame(a);
                         OnFrame(a, 40, [](VMAssembler& b) {
                             Print(b, "T:frames", {});
                             Do(b, "game_end");
                         });
                     }}});
    ChildResult run;
    ASSERT_NO_FATAL_FAILURE(RunUnderDebug(g, run));
    const std::string all = run.out + run.err;
    ASSERT_FALSE(run.timedOut) << all;
    EXPECT_EQ(run.exitCode, 0) << all;
    EXPECT_NE(run.out.find("T:frames"), std::string::npos) << all;
}

// The end of every drawn frame sets the world matrix back to the identity, overlay or not: a
// translation a Step event sets is gone by the next step.
TEST_F(RunnerOverlay, TheEndOfEveryFrameResetsTheWorldMatrix)
{
    Game g;
    OverlayGame(g, {{EV_CREATE, 0, [](VMAssembler& a) { Set(a, -1, "frame", D(0)); }},
                    {EV_STEP, 0, [](VMAssembler& a) {
                         CountFrame(a);
                         Print(a, "T:world x={0}", {Result("array_get", {Result("matrix_get", {D(2)}), D(12)})});
                         Do(a, "matrix_set", {D(2), Result("matrix_build", {D(10), D(0), D(0), D(0), D(0), D(0), D(1), D(1), D(1)})});
                         OnFrame(a, 3, [](VMAssembler& b) { Do(b, "game_end"); });
                     }}});
    RunResult run = RunGame(g, dir, "T:", {"-noerrors"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"T:world x=0", "T:world x=0", "T:world x=0"})) << run.all;
}

// texturegroup_set_mode's debug switch turns the overlay on with the texture-group view; switched
// off again it clears the view alone, so the overlay's menu bar stays over the room.
TEST_F(RunnerOverlay, TheTextureGroupDebugSwitchLeavesTheOverlayOn)
{
    Game g;
    OverlayGame(g,
                {{EV_CREATE, 0, [](VMAssembler& a) { Set(a, -1, "frame", D(0)); }},
                 {EV_STEP, 0, [](VMAssembler& a) {
                      CountFrame(a);
                      OnFrame(a, 2, [](VMAssembler& b) { Do(b, "texturegroup_set_mode", {D(0), D(1), D(-1)}); });
                      OnFrame(a, 4, [](VMAssembler& b) { Do(b, "texturegroup_set_mode", {D(0), D(0), D(-1)}); });
                      OnFrame(a, 8, [](VMAssembler& b) { Do(b, "screen_save", {S("off.png")}); });
                      OnFrame(a, 9, [](VMAssembler& b) { Do(b, "game_end"); });
                  }}},
                true);
    RunResult run = RunGame(g, dir, "T:", {"-noerrors"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    std::vector<uint8_t> rgba;
    int w = 0, h = 0;
    ASSERT_NO_FATAL_FAILURE(ReadSavedFrame(g, "off.png", run.all, rgba, w, h));
    ASSERT_EQ(w, 640);
    int lit = 0;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < w; ++x) lit += rgba[(static_cast<size_t>(y) * w + x) * 4] != 0;
    EXPECT_GT(lit, 0) << "no menu bar over the room's black";
}

}  // namespace
