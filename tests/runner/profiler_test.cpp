// The frame profiler of a running game (-profiledump): the engine stages, the built-ins the
// bytecode calls (by name) and the code entries that run (by name) each get their line.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/support/DataFileWriter_Assets.h"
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
    g.header.diagnosticsOff = 0;  // the profiler starts only when diagnostics are on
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

// Reads the dump of a finished run.
std::string ReadDump(const std::string& path)
{
    std::ifstream f(path);
    std::stringstream text;
    text << f.rdbuf();
    return text.str();
}

TEST_F(RunnerProfiler, ScriptCallsAndPreciseMaskTestsHaveTheirMarkers)
{
    Game g;
    // Two 8 x 8 sprites with precise masks, solid everywhere: overlapping instances take the
    // mask test every step.
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        auto pages = datafile::WritePageEntries(w, {{.srcW = 8, .srcH = 8, .dstW = 8, .dstH = 8, .boundW = 8, .boundH = 8}});
        datafile::SpriteSpec s;
        s.name = "spr_solid";
        s.width = s.height = 8;
        s.bboxRight = s.bboxBottom = 7;
        s.collisionKind = 1;
        s.frames = pages;
        s.masks = {std::vector<uint8_t>(8, 0xFF)};
        datafile::WriteSprites(w, {s});
    });
    VMAssembler work("ksl_Script_scr_work");
    Set(work, -1, "bigger", Result("max", {V(-1, "frame"), D(3)}));
    Set(work, -1, "echoed", Result("scr_echo", {D(1)}));
    work.PushD(0).Conv(VMT_DOUBLE, VMT_VAR).Ret();
    g.Script("scr_work", work);
    // A script that returns its argument takes the quickest return there is: its marker is
    // closed there too.
    VMAssembler echo("ksl_Script_scr_echo");
    echo.PushArg(0).Ret();
    g.Script("scr_echo", echo);
    const int a = g.Object("obj_a", {
        {EV_CREATE, 0, [](VMAssembler& as) { Set(as, -1, "frame", D(0)); }},
        {EV_STEP, 0, [](VMAssembler& as) {
             as.PushV(-1, "frame").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-1, "frame");
             // Two calls from bytecode each step: each is one marker, closed at its return.
             Do(as, "scr_work");
             Do(as, "scr_work");
             int skip = as.Label();
             as.PushV(-1, "frame").PushD(5).Set(3, VMT_DOUBLE, VMT_VAR).Bf(skip);
             Do(as, "game_end");
             as.Bind(skip);
         }},
        {EV_COLLISION, 1, [](VMAssembler& as) { Print(as, "profiled hit"); }},
    });
    const int b = g.Object("obj_b", {});
    g.objects[static_cast<size_t>(a)].sprite = 0;
    g.objects[static_cast<size_t>(b)].sprite = 0;
    datafile::RoomSpec room;
    room.speed = 240;
    room.instances = {{.x = 10, .y = 10, .objectIndex = a, .id = 100001}, {.x = 12, .y = 10, .objectIndex = b, .id = 100002}};
    g.rooms = {room};
    g.header.diagnosticsOff = 0;  // the profiler starts only when diagnostics are on
    const std::string dump = dir + "/profile.txt";
    RunResult run = RunGame(g, dir, "profiled ", {"-profiledump", dump, "0"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    EXPECT_FALSE(run.lines.empty()) << "the masks meet: " << run.all;
    const std::string body = ReadDump(dump);
    EXPECT_NE(body.find("[PreciseCollision]"), std::string::npos) << body;
    // The script's calls are closed at their returns (a marker left open counts no call): as
    // many as the calls of max, which runs once inside each.
    auto callsPerFrame = [&](const std::string& name) {
        std::istringstream lines(body);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind(name + " ", 0) != 0) continue;
            std::istringstream fields(line.substr(name.size()));
            double msPerFrame = -1, msPerCall = -1, calls = -1;
            fields >> msPerFrame >> msPerCall >> calls;
            return calls;
        }
        return -1.0;
    };
    EXPECT_GT(callsPerFrame("max"), 0) << body;
    EXPECT_EQ(callsPerFrame("ksl_Script_scr_work"), callsPerFrame("max")) << body;
    EXPECT_EQ(callsPerFrame("ksl_Script_scr_echo"), callsPerFrame("max")) << body;
    EXPECT_EQ(body.find("<?>"), std::string::npos) << body;
}

}  // namespace
