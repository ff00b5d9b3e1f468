// The runner playing whole games: a data file whose bytecode calls built-ins of many families
// (all reached through the registration groups and bound by name at load), the highscores it
// adds saved into the save area at shutdown, and the demo game the run script starts.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/BytecodeAssembler.h"
#include "tests/support/ChildProcess.h"

namespace {

class RunnerGameTest : public RunnerTestBase {
protected:
    RunnerGameTest() : RunnerTestBase("zk_int_game_") {}
    std::vector<std::string> Env() const
    {
        return {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", "XDG_DATA_HOME=" + dir + "/xdg",
                "XDG_CONFIG_HOME=" + dir + "/cfg"};
    }
};

// A game of one room holding one instance of one object whose create event is code 0 (no
// event with withCreate false), and whose step event is code stepCode when that is not -1.
void AddGame(datafile::DataFileWriter& w, const char* name, int32_t major = 1, bool withCreate = true, int roomSpeed = 60,
             int stepCode = -1, uint8_t diagnosticsOff = 1)
{
    datafile::HeaderSpec h;
    h.gameName = name;
    h.diagnosticsOff = diagnosticsOff;
    h.major = major;
    h.roomOrder = {0};
    w.Header(h);
    datafile::ObjectSpec o;
    o.name = "obj_main";
    if (withCreate) o.events.push_back(datafile::EventSpec{0, 0, 0});
    if (stepCode >= 0) o.events.push_back(datafile::EventSpec{3, 0, stepCode});
    w.Objects({o});
    datafile::RoomSpec r;
    r.name = "rm_main";
    r.speed = roomSpeed;
    r.instances = {{.x = 0, .y = 0, .objectIndex = 0, .id = 100001}};
    w.Rooms({r});
}

// show_debug_message(label + string(<the value the body left on the stack>)).
void Show(VMAssembler& a, const char* label, void (*body)(VMAssembler&))
{
    a.PushS(label).Conv(VMT_STRING, VMT_VAR);
    body(a);
    a.Call("string", 1).Op(VMOP_ADD, VMT_VAR, VMT_VAR).Call("show_debug_message", 1).Popz();
}

VMAssembler& Real(VMAssembler& a, double v) { return a.PushD(v).Conv(VMT_DOUBLE, VMT_VAR); }

TEST_F(RunnerGameTest, BytecodeCallsBuiltinsOfManyFamilies)
{
    datafile::DataFileWriter w;
    AddGame(w, "IntegrationFamilies");
    VMAssembler create("ksl_Object_obj_main_Create_0");
    // Arguments are pushed last first.
    Show(create, "math=", [](VMAssembler& a) { Real(a, 49).Call("sqrt", 1); });
    Show(create, "string=", [](VMAssembler& a) { a.PushS("ok").Conv(VMT_STRING, VMT_VAR).Call("string_upper", 1); });
    Show(create, "type=", [](VMAssembler& a) { Real(a, 3).Call("typeof", 1); });
    // ds_list: lst = ds_list_create(); ds_list_add(lst, 5); ds_list_find_value(lst, 0)
    create.Call("ds_list_create", 0).Pop(-1, "lst", VMT_VAR);
    Real(create, 5).PushV(-1, "lst").Call("ds_list_add", 2).Popz();
    Show(create, "ds=", [](VMAssembler& a) { Real(a, 0).PushV(-1, "lst").Call("ds_list_find_value", 2); });
    Show(create, "buffer=", [](VMAssembler& a) {
        Real(a, 1);
        Real(a, 1);
        Real(a, 16).Call("buffer_create", 3).Call("buffer_get_size", 1);
    });
    Show(create, "file=", [](VMAssembler& a) { a.PushS("saves/slot.txt").Conv(VMT_STRING, VMT_VAR).Call("filename_ext", 1); });
    Show(create, "date=", [](VMAssembler& a) {
        for (double v : {0.0, 0.0, 0.0, 1.0, 1.0, 2024.0}) Real(a, v);
        a.Call("date_create_datetime", 6).Call("date_days_in_year", 1);
    });
    Show(create, "game=", [](VMAssembler& a) { Real(a, 0).Call("instance_number", 1); });
    // highscore_add("ace", 77); highscore_value(1)
    Real(create, 77).PushS("ace").Conv(VMT_STRING, VMT_VAR).Call("highscore_add", 2).Popz();
    Show(create, "highscore=", [](VMAssembler& a) { Real(a, 1).Call("highscore_value", 1); });
    create.Exit();
    ASSERT_EQ(bytecode::AddCode(w, create), 0);
    std::string game = dir + "/game.win";
    ASSERT_TRUE(WriteFileBytes(game, w.Build()));

    ChildResult r = RunChild(runner, {"-game", game, "-headless"}, Env());
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::string all = r.out + r.err;
    const char* expected[] = {"math=7",     "string=OK", "type=number", "ds=5",         "buffer=16",
                              "file=.txt", "date=366",  "game=1",      "highscore=77"};
    for (const char* line : expected) EXPECT_NE(all.find(line), std::string::npos) << line << "\n" << all;

    // The highscore table was saved into the game's save area at shutdown.
    struct stat st;
    EXPECT_EQ(stat((dir + "/xdg/IntegrationFamilies/hiscore.dat").c_str(), &st), 0) << all;
}

TEST_F(RunnerGameTest, AnUnknownBuiltinEndsStartUpWithItsName)
{
    datafile::DataFileWriter w;
    AddGame(w, "IntegrationUnknown");
    VMAssembler create("ksl_Object_obj_main_Create_0");
    create.Call("no_such_builtin_anywhere", 0).Popz().Exit();
    ASSERT_EQ(bytecode::AddCode(w, create), 0);
    std::string game = dir + "/unknown.win";
    ASSERT_TRUE(WriteFileBytes(game, w.Build()));
    std::vector<std::string> env = Env();
    env.push_back(LeakCheckOff());  // the error ends the start-up at once
    ChildResult r = RunChild(runner, {"-game", game, "-headless"}, env);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exitCode, 1);
    const std::string all = r.out + r.err;
    const size_t report = all.find("ERROR!!! :: ");
    ASSERT_NE(report, std::string::npos) << all;
    EXPECT_NE(all.find("Error on load\nUnable to find function no_such_builtin_anywhere\n", report), std::string::npos)
        << all;
}

// The demo game (written next to the runner by the build) runs frames and ends cleanly on a
// quit request, as the run script starts it.
TEST_F(RunnerGameTest, DemoGameRunsFramesAndQuits)
{
    std::string demo = runner.substr(0, runner.find_last_of('/') + 1) + "demo/data.win";
    struct stat st;
    if (stat(demo.c_str(), &st) != 0) GTEST_SKIP() << "no demo data beside the runner";
    // The quit request goes once the demo says (from its first frame) that it runs.
    ChildResult r = RunChildUntilOutput(runner, {"-game", demo}, Env(), "Demo running\n", 120000);
    ASSERT_FALSE(r.timedOut) << r.out << r.err;
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Entering main loop.\n"), std::string::npos) << r.out << r.err;
}

// A game of major version 2 paces its frames by the game-speed record, which starts at the first
// room's speed: 30 steps at 30 frames per second take about a second of the game's own clock
// (current_time), not the few milliseconds of an unpaced loop. Only the lower bound is checked,
// so a slow machine cannot fail it.
TEST_F(RunnerGameTest, MajorVersionTwoGamesArePacedByTheGameSpeed)
{
    datafile::DataFileWriter w;
    AddGame(w, "IntegrationPaced", 2, false, 30, 0);
    VMAssembler step("ksl_Object_obj_main_Step_0");
    Show(step, "step at ", [](VMAssembler& a) { a.PushV(-6, "current_time"); });
    step.Exit();
    ASSERT_EQ(bytecode::AddCode(w, step), 0);
    std::string game = dir + "/paced.win";
    ASSERT_TRUE(WriteFileBytes(game, w.Build()));
    auto steps = [](const std::string& out) {
        std::vector<long> times;
        for (size_t at = out.find("step at "); at != std::string::npos; at = out.find("step at ", at + 1))
            times.push_back(std::atol(out.c_str() + at + 8));
        return times;
    };
    ChildResult r = RunChildUntil(runner, {"-game", game}, Env(),
                                  [&](const std::string& out) { return steps(out).size() > 31; }, 120000);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::vector<long> times = steps(r.out);
    ASSERT_GT(times.size(), 31u) << r.out << r.err;
    EXPECT_GE(times[31] - times[1], 900) << r.out;
}

// -profiledump: the frame profiler runs and its dump is written when the game ends, unless the
// data file turns diagnostics off (then the profiler does not start).
TEST_F(RunnerGameTest, ProfileDumpIsWrittenAtTheEndWhenDiagnosticsAreOn)
{
    for (const uint8_t diagnosticsOff : {0, 1}) {
        SCOPED_TRACE(diagnosticsOff);
        datafile::DataFileWriter w;
        AddGame(w, "IntegrationProfiled", 1, false, 60, -1, diagnosticsOff);
        std::string game = dir + "/profiled.win";
        ASSERT_TRUE(WriteFileBytes(game, w.Build()));
        std::string dump = dir + "/profile" + std::to_string(diagnosticsOff) + ".txt";
        // The quit request goes once the main loop is entered.
        ChildResult r = RunChildUntilOutput(runner, {"-game", game, "-profiledump", dump, "0"}, Env(),
                                            "Entering main loop.\n", 120000);
        ASSERT_FALSE(r.timedOut);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        FILE* f = std::fopen(dump.c_str(), "r");
        if (diagnosticsOff) {
            EXPECT_EQ(f, nullptr) << r.out << r.err;
            if (f) std::fclose(f);
            continue;
        }
        ASSERT_NE(f, nullptr) << r.out << r.err;
        char text[4096] = {};
        size_t n = std::fread(text, 1, sizeof text - 1, f);
        std::fclose(f);
        std::string body(text, n);
        // The title names the data file; an empty line parts it from the frame figures.
        EXPECT_EQ(body.rfind(game + " (Win32)\n\nFrame Count:", 0), 0u) << body;
    }
}

}  // namespace
