// The frame profiler of a running game (-profiledump): the engine stages, the built-ins the
// bytecode calls (by name) and the code entries that run (by name) each get their line.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/support/RunnerGame.h"

using namespace rungame;

namespace {

class RunnerProfiler : public RunnerTestBase {
protected:
    RunnerProfiler() : RunnerTestBase("zk_runner_profiler_") {}
};

TEST_F(RunnerProfiler, TheDumpNamesStagesBuiltinsAndCodeEntries)
{
    Game g;
    g.header.major = 1;
    g.Object("obj_main", {
        {EV_CREATE, 0, [](VMAssembler& a) {
             Set(a, -1, "frame", D(0));
             Set(a, -1, "hspeed", D(1));
         }},
        {EV_STEP, 0, [](VMAssembler& a) {
             a.PushV(-1, "frame").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-1, "frame");
             Set(a, -1, "bigger", Result("max", {V(-1, "frame"), D(3)}));
             int skip = a.Label();
             a.PushV(-1, "frame").PushD(5).Set(3, VMT_DOUBLE, VMT_VAR).Bf(skip);
             Do(a, "game_end");
             a.Bind(skip);
         }},
        {EV_ALARM, 0, [](VMAssembler& a) { Print(a, "profiled alarm"); }},
        {EV_OTHER, 0, [](VMAssembler& a) { Print(a, "profiled outside"); }},
    });
    datafile::RoomSpec room;
    room.speed = 240;
    room.instances = {{.x = 10, .y = 10, .objectIndex = 0, .id = 100001}};
    g.rooms = {room};
    const std::string dump = dir + "/profile.txt";
    RunResult run = RunGame(g, dir, "profiled ", {"-profiledump", dump, "0"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    std::ifstream f(dump);
    ASSERT_TRUE(f.good()) << run.all;
    std::stringstream text;
    text << f.rdbuf();
    const std::string body = text.str();
    for (const char* marker : {"[DoAStep]", "[HandleStep]", "[HandleAlarm]", "[HandleOther]", "[HandleInstanceMovement]",
                               "[UpdateActiveLists]", "[RoomSpeedSync]", "[HandleCollision]"})
        EXPECT_NE(body.find(marker), std::string::npos) << marker << "\n" << body;
    // Category 0: the built-in by its name; category 1: the Step event's code entry by its name.
    std::istringstream lines(body);
    bool builtin = false, code = false;
    for (std::string line; std::getline(lines, line);) {
        builtin = builtin || line.rfind("max ", 0) == 0;
        code = code || (line.find("obj_main") != std::string::npos && line.find("Step") != std::string::npos);
    }
    EXPECT_TRUE(builtin) << body;
    EXPECT_TRUE(code) << body;
    EXPECT_EQ(body.find("<?>"), std::string::npos) << body;
}

}  // namespace
