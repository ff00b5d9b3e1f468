// Whole games through the runner for what start-up, the frame and shutdown hand between
// subsystems: game_end's code becomes the process exit status, -trace names the code that runs,
// instances following a time line perform its moments in the time-line stage, and the buffers and
// data structures a game leaves behind are freed at shutdown (checked by the sanitizer builds).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/BytecodeAssembler.h"
#include "tests/support/ChildProcess.h"

namespace {

class GameLifecycleTest : public ::testing::Test {
protected:
    std::string dir;
    std::string runner;
    void SetUp() override
    {
        runner = RunnerPath();
        if (runner.empty()) GTEST_SKIP() << "ZK_RUNNER is not set";
        dir = MakeTempDir("zk_int_life_");
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override
    {
        if (!dir.empty()) {
            std::string cmd = "rm -rf '" + dir + "'";
            (void)std::system(cmd.c_str());
        }
    }
    std::vector<std::string> Env() const
    {
        return {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", "XDG_DATA_HOME=" + dir + "/xdg",
                "XDG_CONFIG_HOME=" + dir + "/cfg"};
    }
    // Writes the game and runs it (with a quit request after a few seconds, in case it does not
    // end by itself).
    ChildResult Run(datafile::DataFileWriter& w, std::vector<std::string> extra = {})
    {
        std::string game = dir + "/game.win";
        EXPECT_TRUE(WriteFileBytes(game, w.Build()));
        std::vector<std::string> args = {"-game", game};
        args.insert(args.end(), extra.begin(), extra.end());
        return RunChild(runner, args, Env(), 30000, 5000);
    }
};

// One room with one instance of one object; the object's events are given.
void AddGame(datafile::DataFileWriter& w, const char* name, std::vector<datafile::EventSpec> events)
{
    datafile::HeaderSpec h;
    h.gameName = name;
    h.major = 1;
    h.roomOrder = {0};
    w.Header(h);
    datafile::ObjectSpec o;
    o.name = "obj_main";
    o.events = std::move(events);
    w.Objects({o});
    datafile::RoomSpec r;
    r.name = "rm_main";
    r.speed = 60;
    r.instances = {{.x = 0, .y = 0, .objectIndex = 0, .id = 100001}};
    w.Rooms({r});
}

VMAssembler& Real(VMAssembler& a, double v) { return a.PushD(v).Conv(VMT_DOUBLE, VMT_VAR); }
VMAssembler& Print(VMAssembler& a, const char* text)
{
    return a.PushS(text).Conv(VMT_STRING, VMT_VAR).Call("show_debug_message", 1).Popz();
}
VMAssembler& GameEnd(VMAssembler& a, double code) { return Real(a, code).Call("game_end", 1).Popz(); }

TEST_F(GameLifecycleTest, GameEndCodeBecomesTheExitStatus)
{
    struct Case {
        const char* name;
        double code;
        std::vector<std::string> options;
    };
    const Case cases[] = {{"main_loop", 3, {}}, {"headless", 4, {"-headless"}}, {"zero", 0, {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        datafile::DataFileWriter w;
        AddGame(w, "LifecycleExit", {{0, 0, 0}});
        VMAssembler create("ksl_Object_obj_main_Create_0");
        GameEnd(create, c.code).Exit();
        ASSERT_EQ(bytecode::AddCode(w, create), 0);
        ChildResult r = Run(w, c.options);
        ASSERT_FALSE(r.timedOut) << r.out << r.err;
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.exitCode, static_cast<int>(c.code)) << r.out << r.err;
    }
}

TEST_F(GameLifecycleTest, TraceOptionNamesTheCodeThatRuns)
{
    for (bool trace : {false, true}) {
        SCOPED_TRACE(trace ? "-trace" : "no -trace");
        datafile::DataFileWriter w;
        AddGame(w, "LifecycleTrace", {{0, 0, 0}});
        VMAssembler create("ksl_Object_obj_main_Create_0");
        Print(create, "created").Exit();
        ASSERT_EQ(bytecode::AddCode(w, create), 0);
        std::vector<std::string> options = {"-headless"};
        if (trace) options.push_back("-trace");
        ChildResult r = Run(w, options);
        ASSERT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        const std::string all = r.out + r.err;
        EXPECT_NE(all.find("created"), std::string::npos) << all;
        EXPECT_EQ(all.find("ksl_Object_obj_main_Create_0") != std::string::npos, trace) << all;
    }
}

// A TMLN chunk of one time line whose moments run the given code indices at the given steps.
void AddTimeLine(datafile::DataFileWriter& w, const char* name, const std::vector<std::pair<int32_t, int32_t>>& moments)
{
    datafile::ChunkWriter& c = w.Chunk("TMLN");
    const uint32_t n = static_cast<uint32_t>(moments.size());
    const uint32_t entry = 8, events = entry + 8 + 8 * n;
    const uint32_t eventSize = 12, actionSize = 64;
    c.U32(1).Ref(c.At(entry));
    c.Str(name).U32(n);
    for (uint32_t k = 0; k < n; ++k) c.I32(moments[k].first).Ref(c.At(events + k * (eventSize + actionSize)));
    for (uint32_t k = 0; k < n; ++k) {
        const uint32_t at = events + k * (eventSize + actionSize);
        c.U32(0).U32(1).Ref(c.At(at + eventSize));                // event entry: one action
        c.Zeros(32).I32(moments[k].second).Zeros(actionSize - 36);  // code index at +32
    }
}

TEST_F(GameLifecycleTest, TimeLineMomentsRunAsTheInstanceReachesThem)
{
    datafile::DataFileWriter w;
    AddGame(w, "LifecycleTimeLine", {{0, 0, 0}});
    // Create: timeline_index = 0; timeline_running = true (speed 1 from position 0).
    VMAssembler create("ksl_Object_obj_main_Create_0");
    create.PushShort(0).Pop(-1, "timeline_index", VMT_INT);
    create.PushShort(1).Pop(-1, "timeline_running", VMT_INT).Exit();
    ASSERT_EQ(bytecode::AddCode(w, create), 0);
    VMAssembler first("ksl_TimeLine_tl_main_0");
    Print(first, "moment 0").Exit();
    ASSERT_EQ(bytecode::AddCode(w, first), 1);
    VMAssembler last("ksl_TimeLine_tl_main_3");
    Print(last, "moment 3");
    GameEnd(last, 9).Exit();
    ASSERT_EQ(bytecode::AddCode(w, last), 2);
    AddTimeLine(w, "tl_main", {{0, 1}, {3, 2}});

    ChildResult r = Run(w);
    ASSERT_FALSE(r.timedOut) << r.out << r.err;
    EXPECT_EQ(r.signal, 0);
    // The last moment ended the game with its code, so the main loop ran the stage.
    EXPECT_EQ(r.exitCode, 9) << r.out << r.err;
    const std::string all = r.out + r.err;
    const size_t at0 = all.find("moment 0"), at3 = all.find("moment 3");
    ASSERT_NE(at0, std::string::npos) << all;
    ASSERT_NE(at3, std::string::npos) << all;
    EXPECT_LT(at0, at3);
    // Each moment runs once.
    EXPECT_EQ(all.find("moment 0", at0 + 1), std::string::npos) << all;
}

// A game that leaves buffers and nested data structures (holding arrays) behind ends cleanly,
// and a second pass (-exit naming the same game) makes them again in the emptied tables.
TEST_F(GameLifecycleTest, BuffersAndStructuresLeftByTheGameAreFreedAtShutdown)
{
    datafile::DataFileWriter w;
    AddGame(w, "LifecycleResources", {{0, 0, 0}});
    VMAssembler create("ksl_Object_obj_main_Create_0");
    // m = ds_map_create(); l = ds_list_create(); ds_list_add(l, 1); ds_map_add_list(m, "l", l);
    // ds_map_add(m, "arr", array_create(3)); buffer_create(64, 1, 1) twice.
    create.Call("ds_map_create", 0).Pop(-1, "m", VMT_VAR);
    create.Call("ds_list_create", 0).Pop(-1, "l", VMT_VAR);
    Real(create, 1).PushV(-1, "l").Call("ds_list_add", 2).Popz();
    create.PushV(-1, "l").PushS("l").Conv(VMT_STRING, VMT_VAR).PushV(-1, "m").Call("ds_map_add_list", 3).Popz();
    Real(create, 3).Call("array_create", 1);
    create.PushS("arr").Conv(VMT_STRING, VMT_VAR).PushV(-1, "m").Call("ds_map_add", 3).Popz();
    for (int k = 0; k < 2; ++k) {
        Real(create, 1);
        Real(create, 1);
        Real(create, 64).Call("buffer_create", 3).Popz();
    }
    Print(create, "resources made");
    GameEnd(create, 0).Exit();
    ASSERT_EQ(bytecode::AddCode(w, create), 0);
    ChildResult r = Run(w, {"-exit", dir + "/game.win"});
    ASSERT_FALSE(r.timedOut) << r.out << r.err;
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::string all = r.out + r.err;
    const size_t first = all.find("resources made");
    ASSERT_NE(first, std::string::npos) << all;
    EXPECT_NE(all.find("resources made", first + 1), std::string::npos) << all;
    EXPECT_EQ(all.find("Sanitizer"), std::string::npos) << all;
}

}  // namespace
