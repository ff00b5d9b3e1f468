// The pacing game that bench/pacing_xvfb.sh runs on a virtual display: it sets its game speed,
// times its frames and reports the rate it held once.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/ChildProcess.h"
#include "Files/Code/VM.h"
#include "tests/support/PacingGame.h"
#include "tests/support/RunnerGame.h"

namespace {

class RunnerPacing : public RunnerTestBase {
protected:
    RunnerPacing() : RunnerTestBase("zk_pacing_runner_") {}
};

TEST_F(RunnerPacing, PacingGameReportsTheRateItHeld)
{
    const std::string game = dir + "/pacing.win";
    ASSERT_TRUE(WriteFileBytes(game, pacinggame::BuildPacingGame(60, 4)));
    ChildResult r = RunChild(runner, {"-game", game, "-noerrors"},
                             {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", "XDG_DATA_HOME=" + dir + "/xdg"});
    ASSERT_FALSE(r.timedOut) << r.out << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::string prefix = "pacing_bench 60 held ";
    const size_t at = r.out.find(prefix);
    ASSERT_NE(at, std::string::npos) << r.out << r.err;
    EXPECT_GT(std::atof(r.out.c_str() + at + prefix.size()), 0.0) << r.out;
    EXPECT_NE(r.out.find(" steady ", at), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" fps ", at), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" fps_real ", at), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("pacing_bench", at + 1), std::string::npos) << r.out;
}

TEST_F(RunnerPacing, AGameSpeedOfZeroRunsItsFramesWithoutAWait)
{
    // 20 frames at speed 60 (held to 60 Hz by the offscreen display's swap), then speed 0 with
    // vertical sync off: no frame target, the frames run unpaced. Taking the measured rate (60)
    // as the target instead would keep the swap at one frame per 60 Hz blank for good.
    using namespace rungame;
    constexpr int kEqual = 3;
    Game g;
    g.header.windowWidth = 320;
    g.header.windowHeight = 240;
    g.Object("obj_speed", {
        {EV_CREATE, 0, [](VMAssembler& a) {
             Do(a, "game_set_speed", {D(60), D(0)});
             Set(a, -1, "frames", D(0));
         }},
        {EV_STEP, 0, [](VMAssembler& a) {
             const int notSwitch = a.Label(), done = a.Label();
             a.PushV(-1, "frames").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-1, "frames");
             a.PushV(-1, "frames").PushD(20).Set(kEqual, VMT_DOUBLE, VMT_VAR).Bf(notSwitch);
             Do(a, "game_set_speed", {D(0), D(0)});
             Do(a, "display_reset", {D(0), D(0)});
             Set(a, -1, "started", Result("get_timer", {}));
             a.Bind(notSwitch).PushV(-1, "frames").PushD(80).Set(kEqual, VMT_DOUBLE, VMT_VAR).Bf(done);
             // rate = 60 frames * 1000000 / (get_timer() - started)
             a.PushD(60 * 1000000.0);
             Call(a, "get_timer").PushV(-1, "started").Op(VMOP_SUB, VMT_VAR, VMT_VAR);
             a.Op(VMOP_DIV, VMT_VAR, VMT_DOUBLE).Pop(-1, "rate");
             Print(a, "unpaced {0}", {V(-1, "rate")});
             Do(a, "game_end");
             a.Bind(done);
         }},
    });
    datafile::RoomSpec room;
    room.width = 320;
    room.height = 240;
    room.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {room};
    RunResult run = RunGame(g, dir, "unpaced ", {"-noerrors"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    ASSERT_FALSE(run.lines.empty()) << run.all;
    EXPECT_GT(std::atof(run.lines[0].c_str() + 8), 90.0) << run.all;
}

// delta_time of the first frame counts from the game's start, after the first room was made:
// a Create event that takes 600 ms (like the rest of the start-up) is not part of it.
// A speed of 0 reads back as 0 in both kinds, though the frames still run at a measured rate.
TEST_F(RunnerPacing, AGameSpeedOfZeroReadsBackAsZero)
{
    using namespace rungame;
    constexpr int kEqual = 3;
    Game g;
    g.header.major = 2;
    g.Object("obj_speed", {
        {EV_CREATE, 0, [](VMAssembler& a) {
             Do(a, "game_set_speed", {D(0), D(0)});
             Set(a, -1, "frames", D(0));
         }},
        {EV_STEP, 0, [](VMAssembler& a) {
             const int done = a.Label();
             a.PushV(-1, "frames").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-1, "frames");
             a.PushV(-1, "frames").PushD(5).Set(kEqual, VMT_DOUBLE, VMT_VAR).Bf(done);
             Print(a, "speed fps={0} us={1}", {Result("game_get_speed", {D(0)}), Result("game_get_speed", {D(1)})});
             Do(a, "game_set_speed", {D(30), D(0)});
             Print(a, "speed fps={0} us={1}", {Result("game_get_speed", {D(0)}), Result("game_get_speed", {D(1)})});
             Do(a, "game_end");
             a.Bind(done);
         }},
    });
    datafile::RoomSpec room;
    room.width = 320;
    room.height = 240;
    room.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {room};
    RunResult run = RunGame(g, dir, "speed ", {"-noerrors"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"speed fps=0 us=0", "speed fps=30 us=33333.33"})) << run.all;
}

TEST_F(RunnerPacing, TheFirstDeltaTimeCountsFromTheGamesStart)
{
    using namespace rungame;
    Game g;
    g.Object("obj_slow", {
        {EV_CREATE, 0, [](VMAssembler& a) {
             Set(a, -1, "t0", Result("get_timer", {}));
             const int busy = a.Label();
             a.Bind(busy);
             Call(a, "get_timer");
             a.PushV(-1, "t0").Op(VMOP_SUB, VMT_VAR, VMT_VAR).PushD(600000).Set(1, VMT_DOUBLE, VMT_VAR).Bt(busy);
         }},
        {EV_STEP, 0, [](VMAssembler& a) {
             Print(a, "first delta {0}", {V(-1, "delta_time")});
             Do(a, "game_end");
         }},
    });
    datafile::RoomSpec room;
    room.speed = 30;
    room.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {room};
    RunResult run = RunGame(g, dir, "first delta ", {"-noerrors"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    ASSERT_EQ(run.lines.size(), 1u) << run.all;
    const double delta = std::atof(run.lines[0].c_str() + 12);
    EXPECT_GT(delta, 0.0) << run.all;
    EXPECT_LT(delta, 400000.0) << run.all;
}

// Writes the benchmark's pacing games (pacing_<S>.win for the game speeds S of ZK_PACING_SPEEDS,
// default "60 30", timed over ZK_PACING_FRAMES frames, default 300) into the folder named by
// ZK_PACING_BENCH_DIR; run by bench/pacing_xvfb.sh.
TEST(PacingBench, DISABLED_WritePacingGames)
{
    const char* out = std::getenv("ZK_PACING_BENCH_DIR");
    ASSERT_NE(out, nullptr);
    const char* framesText = std::getenv("ZK_PACING_FRAMES");
    const int frames = framesText && *framesText ? std::atoi(framesText) : 300;
    ASSERT_GT(frames, 0);
    const char* speedsText = std::getenv("ZK_PACING_SPEEDS");
    std::string speeds = speedsText && *speedsText ? speedsText : "60 30";
    char* end = nullptr;
    for (const char* p = speeds.c_str(); *p; p = end) {
        const long speed = std::strtol(p, &end, 10);
        if (end == p) break;
        ASSERT_GT(speed, 0);
        ASSERT_TRUE(WriteFileBytes(std::string(out) + "/pacing_" + std::to_string(speed) + ".win",
                                   pacinggame::BuildPacingGame(static_cast<int>(speed), frames)));
    }
}

}  // namespace
