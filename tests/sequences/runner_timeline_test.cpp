// The time-line built-ins where a game meets them: a script builds a time line at run time,
// adds, replaces and clears moments, and an instance runs it; names, sizes and the answers for
// an id that names no time line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/DataFileWriter.h"
#include "tests/support/RunnerGame.h"

using namespace rungame;

namespace {

class RunnerTimeLines : public RunnerTestBase {
protected:
    RunnerTimeLines() : RunnerTestBase("zk_sequences_timelines_") {}
};

TEST_F(RunnerTimeLines, ScriptsBuildEditAndRunTimeLines)
{
    Game g;
    VMAssembler a, b;
    Print(a, "T:moment a at {0}", {G("frame")});
    Print(b, "T:moment b at {0}", {G("frame")});
    const int scrA = 0, scrB = 1;
    g.Script("scr_a", a);
    g.Script("scr_b", b);
    g.Object("runner_probe",
             {{EV_CREATE, 0,
               [](VMAssembler& c) {
                   Set(c, -5, "frame", D(0));
                   Set(c, -1, "tl", Result("timeline_add", {}));
                   Set(c, -1, "other", Result("timeline_add", {}));
                   Print(c, "T:new {0} {1} exists {2} size {3} max {4}",
                         {V(-1, "tl"), Result("timeline_get_name", {V(-1, "tl")}), Result("timeline_exists", {V(-1, "tl")}),
                          Result("timeline_size", {V(-1, "tl")}), Result("timeline_max_moment", {V(-1, "tl")})});
                   Print(c, "T:second {0}", {Result("timeline_get_name", {V(-1, "other")})});
                   // A second script at one step replaces the first; the deprecated adder
                   // changes nothing; clearing a step removes its moment.
                   Do(c, "timeline_moment_add_script", {V(-1, "tl"), D(2), D(scrA)});
                   Do(c, "timeline_moment_add_script", {V(-1, "tl"), D(2), D(scrB)});
                   Do(c, "timeline_moment_add_script", {V(-1, "tl"), D(7), D(scrA)});
                   Do(c, "timeline_moment_add_script", {V(-1, "tl"), D(4), D(scrA)});
                   Do(c, "timeline_moment_add", {V(-1, "tl"), D(9), D(scrA)});
                   Print(c, "T:edited size {0} max {1}",
                         {Result("timeline_size", {V(-1, "tl")}), Result("timeline_max_moment", {V(-1, "tl")})});
                   Do(c, "timeline_moment_clear", {V(-1, "tl"), D(7)});
                   Do(c, "timeline_moment_clear", {V(-1, "tl"), D(3)});
                   Print(c, "T:cleared size {0} max {1}",
                         {Result("timeline_size", {V(-1, "tl")}), Result("timeline_max_moment", {V(-1, "tl")})});
                   Print(c, "T:deleted {0}", {Result("timeline_delete", {V(-1, "other")})});
                   Print(c, "T:gone exists {0} size {1} max {2} name {3}",
                         {Result("timeline_exists", {V(-1, "other")}), Result("timeline_size", {V(-1, "other")}),
                          Result("timeline_max_moment", {V(-1, "other")}), Result("timeline_get_name", {V(-1, "other")})});
                   Print(c, "T:still {0}", {Result("timeline_get_name", {V(-1, "tl")})});
                   Set(c, -1, "timeline_index", V(-1, "tl"));
                   Set(c, -1, "timeline_running", D(1));
               }},
              {EV_STEP, 1, [](VMAssembler& c) { c.PushV(-5, "frame").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-5, "frame"); }},
              {EV_STEP, 2, [](VMAssembler& c) {
                   const int skip = c.Label();
                   c.PushV(-5, "frame").PushD(8).Set(3, VMT_DOUBLE, VMT_VAR).Bf(skip);
                   Do(c, "timeline_clear", {V(-1, "tl")});
                   Print(c, "T:end size {0}", {Result("timeline_size", {V(-1, "tl")})});
                   Do(c, "game_end");
                   c.Bind(skip);
               }}});
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "T:");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    const std::vector<std::string> want = {
        "T:new 0 __newtimeline0 exists 1 size 0 max 0",
        "T:second __newtimeline1",
        "T:edited size 3 max 7",
        "T:cleared size 2 max 4",
        "T:deleted 1",
        "T:gone exists 0 size -1 max -1 name <undefined>",
        "T:still __newtimeline0",
        // The position is 0 in the first frame: the moment at step 2 runs in the third.
        "T:moment b at 3",
        "T:moment a at 5",
        "T:end size 0",
    };
    EXPECT_EQ(run.lines, want) << run.all;
    EXPECT_NE(run.all.find("timeline_moment_add :: deprecated function"), std::string::npos) << run.all;
}

TEST_F(RunnerTimeLines, DeletingMovesLaterTimeLinesDownAndNewIdsComeAfterTheTableLength)
{
    Game g;
    OneInstanceGame(g, [](VMAssembler& c) {
        for (const char* v : {"t0", "t1", "t2"}) Set(c, -1, v, Result("timeline_add", {}));
        Do(c, "timeline_moment_add_script", {V(-1, "t2"), D(5), D(0)});
        // A delete in the middle: the time line after it takes its id, moments and name.
        Print(c, "T:middle {0}", {Result("timeline_delete", {D(1)})});
        for (int id = 0; id < 3; ++id)
            Print(c, "T:id " + std::to_string(id) + " exists {0} name {1} size {2}",
                  {Result("timeline_exists", {D(id)}), Result("timeline_get_name", {D(id)}),
                   Result("timeline_size", {D(id)})});
        // A delete of the last time line leaves its id empty.
        Set(c, -1, "last", Result("timeline_delete", {D(1)}));
        Print(c, "T:last {0} exists {1} name {2}",
              {V(-1, "last"), Result("timeline_exists", {D(1)}), Result("timeline_get_name", {D(1)})});
        Set(c, -1, "counts", Result("debug_event", {S("ResourceCounts"), D(1)}));
        Print(c, "T:count {0}", {Result("variable_struct_get", {V(-1, "counts"), S("timelineCount")})});
        Print(c, "T:added {0}", {Result("timeline_add", {})});
    });
    VMAssembler s;
    s.Exit();
    g.Script("scr_none", s);
    RunResult run = RunGame(g, dir, "T:");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    const std::vector<std::string> want = {
        "T:middle 1",
        "T:id 0 exists 1 name __newtimeline0 size 0",
        "T:id 1 exists 1 name __newtimeline2 size 1",
        "T:id 2 exists 0 name <undefined> size -1",
        "T:last 1 exists 0 name <undefined>",
        "T:count 1",  // the time lines that exist; the empty slots keep their ids
        "T:added 3",
    };
    EXPECT_EQ(run.lines, want) << run.all;
}

// Time lines of the data file: one with a name, one whose name offset is 0 (it exists and has no
// name: "<undefined>", and no name finds it, not even the empty one) and an id left empty.
TEST_F(RunnerTimeLines, ATimeLineReadWithoutANameHasNone)
{
    Game g;
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        datafile::ChunkWriter& c = w.Chunk("TMLN");
        // count, three entry offsets, then two entries without moments (name, moment count).
        c.U32(3).Ref(c.At(16)).Ref(c.At(24)).U32(0);
        c.Str("tl_named").U32(0);
        c.U32(0).U32(0);
    });
    OneInstanceGame(g, [](VMAssembler& c) {
        for (int id = 0; id < 3; ++id)
            Print(c, "T:id " + std::to_string(id) + " exists {0} name {1}",
                  {Result("timeline_exists", {D(id)}), Result("timeline_get_name", {D(id)})});
        Print(c, "T:find {0} {1} {2}",
              {Result("asset_get_index", {S("tl_named")}), Result("asset_get_index", {S("")}),
               Result("asset_get_type", {S("tl_named")})});
    });
    RunResult run = RunGame(g, dir, "T:");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    const std::vector<std::string> want = {
        "T:id 0 exists 1 name tl_named",
        "T:id 1 exists 1 name <undefined>",
        "T:id 2 exists 0 name <undefined>",
        "T:find 0 -1 8",
    };
    EXPECT_EQ(run.lines, want) << run.all;
}

// A moment of a data-file time line that deletes or clears its own time line runs on to its end:
// the time line and the moment's code record are freed once the moment returns. The moment keeps
// a static variable across the drop and allocates enough to reuse freed blocks, so a code record
// freed at once loses the static.
TEST_F(RunnerTimeLines, AMomentThatDropsItsOwnTimeLineRunsToItsEnd)
{
    struct Case {
        const char* drop;
        std::vector<std::string> want;
    } cases[] = {
        {"timeline_delete",
         {"T:moment drops", "T:static 1", "T:after exists 0 name <undefined>", "T:end exists 0 count -1"}},
        {"timeline_clear", {"T:moment drops", "T:static 1", "T:after exists 1 name tl_self", "T:end exists 1 count 0"}},
    };
    for (const Case& k : cases) {
        Game g;
        VMAssembler moment;
        Set(moment, -16, "sv", D(1));
        Do(moment, k.drop, {V(-1, "timeline_index")});
        Print(moment, "T:moment drops");
        for (int n = 1; n < 300; ++n)
            Set(moment, -1, "a" + std::to_string(n), Result("array_create", {D(4 + n % 6), D(12345.678)}));
        for (int n = 1; n < 300; ++n) Set(moment, -1, "s" + std::to_string(n), Result("string_repeat", {S("x"), D(n % 200)}));
        Print(moment, "T:static {0}", {V(-16, "sv")});
        Print(moment, "T:after exists {0} name {1}", {Result("timeline_exists", {D(0)}), Result("timeline_get_name", {D(0)})});
        const int code = g.Code(moment);
        g.extraChunks.push_back([code](datafile::DataFileWriter& w) {
            datafile::ChunkWriter& c = w.Chunk("TMLN");
            // count, the entry offset; the entry (name, one moment at step 1 and its event data);
            // the event data (number, one action); the action, its code index at byte 32.
            c.U32(1).Ref(c.At(8));
            c.Str("tl_self").U32(1).U32(1).Ref(c.At(24));
            c.U32(0).U32(1).Ref(c.At(36));
            c.Zeros(32).I32(code).Zeros(28);
        });
        g.Object("runner_probe",
                 {{EV_CREATE, 0,
                   [](VMAssembler& c) {
                       Set(c, -5, "frame", D(0));
                       Set(c, -1, "timeline_index", D(0));
                       Set(c, -1, "timeline_running", D(1));
                   }},
                  {EV_STEP, 1, [](VMAssembler& c) { c.PushV(-5, "frame").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-5, "frame"); }},
                  {EV_STEP, 2, [](VMAssembler& c) {
                       const int skip = c.Label();
                       c.PushV(-5, "frame").PushD(5).Set(3, VMT_DOUBLE, VMT_VAR).Bf(skip);
                       Print(c, "T:end exists {0} count {1}", {Result("timeline_exists", {D(0)}), Result("timeline_size", {D(0)})});
                       Do(c, "game_end");
                       c.Bind(skip);
                   }}});
        datafile::RoomSpec r;
        r.instances = {{.objectIndex = 0, .id = 100001}};
        g.rooms = {r};
        RunResult run = RunGame(g, dir, "T:");
        ASSERT_FALSE(run.child.timedOut) << k.drop << run.all;
        EXPECT_EQ(run.child.exitCode, 0) << k.drop << run.all;
        EXPECT_EQ(run.lines, k.want) << k.drop << run.all;
    }
}

}  // namespace
