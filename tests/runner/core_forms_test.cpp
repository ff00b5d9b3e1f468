// Forms of the runtime core met through a running game: the room the global object is given
// from the variable chunk, int64 values turned into text, the error report's running-code
// context once events have ended, code words the loader takes as they stand, and the collector
// running while a game turns it off, reuses pooled structs and ends.
#include <gtest/gtest.h>

#include "tests/support/RunnerGame.h"

using namespace rungame;

namespace {

class CoreForms : public RunnerTestBase {
protected:
    CoreForms() : RunnerTestBase("zk_core_forms_") {}
};

// An int64 joined to a text is written with every digit: two ids past 2^53 that differ give
// two texts (through a double both would read 9007199254740992, and texts built from them as
// keys or names would be one).
TEST_F(CoreForms, AnInt64JoinedToATextKeepsEveryDigit)
{
    Game g;
    OneInstanceGame(g, [](VMAssembler& a) {
        for (int64_t n : {int64_t{9007199254740992LL}, int64_t{9007199254740993LL}, int64_t{-9223372036854775807LL}}) {
            a.PushS("i ").Conv(VMT_STRING, VMT_VAR);
            a.PushL(n).Conv(VMT_LONG, VMT_VAR);
            a.Op(VMOP_ADD, VMT_VAR, VMT_VAR, 1);  // the join of the script language's add
            a.Call("show_debug_message", 1).Popz();
        }
    });
    RunResult run = RunGame(g, dir, "i ", {"-headless"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"i 9007199254740992", "i 9007199254740993", "i -9223372036854775807"}))
        << run.all;
}

// An error reported after the events have ended names the report context as it was left: the
// event values of no event, and the object index that preparing the time lines left at the last
// time line's id (here 0, which is also obj_main's index).
TEST_F(CoreForms, AnErrorAfterTheEventsNamesTheObjectIndexTheTimeLinesLeft)
{
    Game g;
    g.header.major = 2;
    VMAssembler moment("ksl_Timeline_tl_a_0");
    Print(moment, "e moment");
    const int momentCode = g.Code(moment);
    g.extraChunks.push_back([momentCode](datafile::DataFileWriter& w) {
        datafile::ChunkWriter& c = w.Chunk("TMLN");
        constexpr uint32_t kEvents = 16 + 8;  // count, entry offset, name, moment count, one moment
        c.U32(1).Ref(c.At(8));
        c.Str("tl_a").U32(1);
        c.I32(0).Ref(c.At(kEvents));
        c.U32(0).U32(1).Ref(c.At(kEvents + 12));
        c.Zeros(32).I32(momentCode).Zeros(28);  // one action record, its code index at +32
    });
    VMAssembler later("ksl_Script_later");
    Print(later, "e later {0}", {V(-1, "zk_never_set")});
    later.PushD(0).Conv(VMT_DOUBLE, VMT_VAR).Ret();
    g.Script("later", later);
    g.Object("obj_main", {{EV_CREATE, 0, [](VMAssembler& a) {
                               Print(a, "e create type={0} object={1}", {V(-1, "event_type"), V(-1, "event_object")});
                               Set(a, -1, "later", Result("call_later", {D(1), D(1), Result("method", {D(-1), D(100000)})}));
                           }}});
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "e ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 1) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"e create type=0 object=0"})) << run.all;
    EXPECT_NE(run.all.find("ERROR in\naction number 1\nof Create Event\nfor object obj_main:\n"), std::string::npos)
        << run.all;
}

// Code words are taken as they stand: an event whose last instruction's operand runs on past
// its code reads the bytes after it and ends there, and the game goes on; a break operation the
// interpreter does not know ends the game with its runtime error, not at load.
TEST_F(CoreForms, CodeWordsTheTableDoesNotNameRunAsTheyStand)
{
    struct Case {
        const char* name;
        uint32_t lastWord;
        int exitCode;
        std::vector<std::string> lines;
        const char* error;
    };
    const Case cases[] = {
        {"an operand cut off by the code's end", VM_Word(VMOP_PUSH, VMT_DOUBLE, 0, 0), 0, {"ops before", "ops after"}, nullptr},
        {"an unknown break operation", VM_Word(VMOP_BREAK, VMT_IMM, 0, 5), 1, {"ops before"}, "Unhandled break instruction ff0f0005"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Game g;
        const uint32_t last = c.lastWord;
        g.Object("obj_first", {{EV_CREATE, 0, [last](VMAssembler& a) {
                                    Print(a, "ops before");
                                    a.Raw(last);
                                }}});
        g.Object("obj_second", {{EV_CREATE, 0, [](VMAssembler& a) {
                                     Print(a, "ops after");
                                     Do(a, "game_end");
                                 }}});
        datafile::RoomSpec r;
        r.instances = {{.objectIndex = 0, .id = 100001}, {.objectIndex = 1, .id = 100002}};
        g.rooms = {r};
        RunResult run = RunGame(g, dir, "ops ", {"-headless"});
        ASSERT_FALSE(run.child.timedOut) << run.all;
        EXPECT_EQ(run.child.signal, 0) << run.all;
        EXPECT_EQ(run.child.exitCode, c.exitCode) << run.all;
        EXPECT_EQ(run.lines, c.lines) << run.all;
        if (c.error) {
            EXPECT_NE(run.all.find(c.error), std::string::npos) << run.all;
        }
    }
}

// A game that ends through an uncaught error right after the collector handed its thread a
// large batch ends with the error's exit code and no signal: the process exit does not meet the
// thread freeing into the services that exit takes down.
TEST_F(CoreForms, AnErrorExitRightAfterALargeSweepEndsCleanly)
{
    Game g;
    g.Object("obj_main", {{EV_STEP, 0, [](VMAssembler& a) {
                               // In the fifth frame, as it starts: the uncaught error.
                               a.PushV(-1, "frames").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-1, "frames");
                               const int later = a.Label();
                               a.PushV(-1, "frames").PushD(4).Set(3, VMT_DOUBLE, VMT_VAR).Bf(later);
                               Print(a, "x {0}", {V(-1, "zk_never_set")});
                               a.Bind(later);
                               // 3000 dropped structs a frame, each holding a string and an array.
                               Set(a, -7, "i", D(0));
                               const int top = a.Label(), done = a.Label();
                               a.Bind(top);
                               a.PushV(-7, "i").PushD(3000).Set(1, VMT_DOUBLE, VMT_VAR).Bf(done);
                               Set(a, -7, "junk", Result("json_parse", {S("{\"tag\":\"junk\",\"list\":[1,2,3]}")}));
                               a.PushV(-7, "i").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-7, "i");
                               a.B(top);
                               a.Bind(done);
                               Do(a, "gc_collect");
                           }},
                          {EV_CREATE, 0, [](VMAssembler& a) { Set(a, -1, "frames", D(0)); }}});
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    for (int run = 0; run < 8; ++run) {
        RunResult res = RunGame(g, dir, "x ");
        ASSERT_FALSE(res.child.timedOut) << res.all;
        ASSERT_EQ(res.child.signal, 0) << res.all;
        ASSERT_EQ(res.child.exitCode, 1) << res.all;
        ASSERT_NE(res.all.find("zk_never_set"), std::string::npos) << res.all;
    }
}

// A dispose method that asks for a collection and ends the game, run by the collector's own
// step: it runs once, and the game ends through its pending room code.
TEST_F(CoreForms, ADisposeMethodThatCollectsAndEndsTheGameRunsOnce)
{
    Game g;
    VMAssembler dispose("ksl_Script_dispose");
    Print(dispose, "d disposed");
    Do(dispose, "gc_collect");
    Do(dispose, "game_end");
    dispose.PushD(0).Conv(VMT_DOUBLE, VMT_VAR).Ret();
    g.Script("dispose", dispose);
    g.Object("obj_main", {{EV_CREATE, 0, [](VMAssembler& a) {
                               Set(a, -7, "s", Result("json_parse", {S("{}")}));
                               // with (s) self.@@Dispose@@ = method(undefined, dispose)
                               const int body = a.Label(), done = a.Label();
                               a.PushV(-7, "s").PushEnv(done, true);
                               a.Bind(body);
                               Set(a, -1, "@@Dispose@@", Result("method", {V(-6, "undefined"), D(100000)}));
                               a.Bind(done).PopEnv(body);
                               Do(a, "gc_collect");
                           }}});
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "d ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.signal, 0) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"d disposed"})) << run.all;
}

// Without the collector's thread, swept objects are freed once the sweep is over: a struct and
// the array only it holds, both unreachable, are swept together, the array first (it is older);
// freeing it at once would leave the struct's release working on freed memory.
TEST_F(CoreForms, ObjectsSweptTogetherWithoutTheThreadAreFreedAfterTheSweep)
{
    Game g;
    g.Object("obj_main", {{EV_CREATE, 0, [](VMAssembler& a) {
                               Do(a, "debug_event", {S("MultithreadGCOff")});
                               Set(a, -1, "frames", D(0));
                           }},
                          {EV_STEP, 0, [](VMAssembler& a) {
                               Set(a, -7, "i", D(0));
                               const int top = a.Label(), done = a.Label();
                               a.Bind(top);
                               a.PushV(-7, "i").PushD(500).Set(1, VMT_DOUBLE, VMT_VAR).Bf(done);
                               Set(a, -7, "arr", Result("array_create", {D(8), S("element")}));
                               Set(a, -7, "s", Result("json_parse", {S("{}")}));
                               Do(a, "variable_struct_set", {V(-7, "s"), S("a"), V(-7, "arr")});
                               a.PushV(-7, "i").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-7, "i");
                               a.B(top);
                               a.Bind(done);
                               Do(a, "gc_collect");
                               a.PushV(-1, "frames").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-1, "frames");
                               const int later = a.Label();
                               a.PushV(-1, "frames").PushD(6).Set(3, VMT_DOUBLE, VMT_VAR).Bf(later);
                               Print(a, "sw done");
                               Do(a, "game_end");
                               a.Bind(later);
                           }}});
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "sw ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.signal, 0) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"sw done"})) << run.all;
}

}  // namespace
