// Whole games through the runner for what start-up, the frame and shutdown hand between
// subsystems: game_end's code becomes the process exit status, -trace names the code that runs,
// instances following a time line perform its moments in the time-line stage, and the buffers and
// data structures a game leaves behind are freed at shutdown (checked by the sanitizer builds).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/BytecodeAssembler.h"
#include "tests/support/ChildProcess.h"

namespace {

class GameLifecycleTest : public RunnerTestBase {
protected:
    GameLifecycleTest() : RunnerTestBase("zk_int_life_") {}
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
        // Every game here ends itself (game_end or -headless): no quit request on a timer.
        return RunChild(runner, args, Env(), 120000);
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

// The game-end code list (KSEN) runs as bytecode when the game ends, with the global object as
// self; a game_end inside it only records the exit code, which then becomes the exit status.
TEST_F(GameLifecycleTest, GameEndCodeListRunsAsBytecodeWhenTheGameEnds)
{
    for (bool headless : {false, true}) {
        SCOPED_TRACE(headless ? "-headless" : "main loop");
        datafile::DataFileWriter w;
        AddGame(w, "LifecycleGameEndCode", {{0, 0, 0}});
        VMAssembler create("ksl_Object_obj_main_Create_0");
        GameEnd(create, 2).Exit();
        ASSERT_EQ(bytecode::AddCode(w, create), 0);
        // self.note = "self is global"; show_debug_message(global.note);
        // show_debug_message("game end code ran"); game_end(6)
        VMAssembler ending("ksl_GameEnd_0");
        ending.PushS("self is global").Conv(VMT_STRING, VMT_VAR).Pop(-1, "note");
        ending.PushV(-5, "note").Call("show_debug_message", 1).Popz();
        Print(ending, "game end code ran");
        GameEnd(ending, 6).Exit();
        ASSERT_EQ(bytecode::AddCode(w, ending), 1);
        w.IndexList("KSEN", {1});
        ChildResult r = Run(w, headless ? std::vector<std::string>{"-headless"} : std::vector<std::string>{});
        ASSERT_FALSE(r.timedOut) << r.out << r.err;
        EXPECT_EQ(r.signal, 0);
        const std::string all = r.out + r.err;
        const size_t at = all.find("game end code ran");
        ASSERT_NE(at, std::string::npos) << all;
        // Written through self, read back as a global: self is the global object.
        EXPECT_NE(all.find("self is global"), std::string::npos) << all;
        EXPECT_EQ(all.find("game end code ran", at + 1), std::string::npos) << all;
        EXPECT_EQ(r.exitCode, 6) << all;
        EXPECT_EQ(all.find("runtime error"), std::string::npos) << all;
        EXPECT_EQ(all.find("Sanitizer"), std::string::npos) << all;
    }
}

// A buffer save requested in the step that ends the game is written before the buffers are
// freed at shutdown (the frame that would have dispatched it never comes).
TEST_F(GameLifecycleTest, AsyncBufferSaveRequestedAtTheEndIsWrittenAtShutdown)
{
    datafile::DataFileWriter w;
    AddGame(w, "LifecycleAsyncSave", {{0, 0, 0}});
    VMAssembler create("ksl_Object_obj_main_Create_0");
    // b = buffer_create(16, buffer_fixed, 1); buffer_write(b, buffer_u8, 42);
    // buffer_save_async(b, "late.bin", 0, 1); game_end(0)
    Real(create, 1);
    Real(create, 0);
    Real(create, 16).Call("buffer_create", 3).Pop(-1, "b", VMT_VAR);
    Real(create, 42);
    Real(create, 1);
    create.PushV(-1, "b").Call("buffer_write", 3).Popz();
    Real(create, 1);
    Real(create, 0);
    create.PushS("late.bin").Conv(VMT_STRING, VMT_VAR);
    create.PushV(-1, "b").Call("buffer_save_async", 4).Popz();
    GameEnd(create, 0).Exit();
    ASSERT_EQ(bytecode::AddCode(w, create), 0);
    ChildResult r = Run(w);
    ASSERT_FALSE(r.timedOut) << r.out << r.err;
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::string all = r.out + r.err;
    EXPECT_EQ(all.find("Sanitizer"), std::string::npos) << all;
    // The file lands in the save area, in the request's folder ("default").
    std::string found;
    const std::string cmd = "find '" + dir + "' -name late.bin -type f";
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char line[4096];
        if (fgets(line, sizeof line, p)) found = line;
        pclose(p);
    }
    ASSERT_FALSE(found.empty()) << all;
    while (!found.empty() && (found.back() == '\n' || found.back() == '\r')) found.pop_back();
    EXPECT_NE(found.find("/default/late.bin"), std::string::npos) << found;
    std::vector<uint8_t> bytes;
    if (FILE* f = std::fopen(found.c_str(), "rb")) {
        int c;
        while ((c = std::fgetc(f)) != EOF) bytes.push_back(static_cast<uint8_t>(c));
        std::fclose(f);
    }
    EXPECT_EQ(bytes, std::vector<uint8_t>{42});
}

}  // namespace
