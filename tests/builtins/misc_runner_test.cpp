// The collector, debug and GIF built-ins as a game meets them: a data file run through the runner, each result
// printed with a mark and compared line by line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/RunnerGame.h"

using namespace rungame;

namespace {

class MiscRunner : public RunnerTestBase {
protected:
    MiscRunner() : RunnerTestBase("zk_builtins_misc_") {}
};

// The screen's size: any that its 16-bit words hold opens (an empty one too, whose frames are
// empty rasters), others give -1; a screen too large for a frame's raster opens, and adding a
// frame to it gives -1 while the game goes on (its raster would have ended the game).
TEST_F(MiscRunner, GifScreenSizes)
{
    Game g;
    OneInstanceGame(g, [](VMAssembler& a) {
        Set(a, -1, "s", Result("surface_create", {D(16), D(16)}));
        Set(a, -1, "g", Result("gif_open", {D(0), D(10)}));
        Print(a, "@@M empty {0}", {V(-1, "g")});
        Print(a, "@@M empty frame {0}", {Result("gif_add_surface", {V(-1, "g"), V(-1, "s"), D(4), D(0), D(0), D(0)})});
        Set(a, -1, "b", Result("gif_save_buffer", {V(-1, "g")}));
        Do(a, "buffer_seek", {V(-1, "b"), D(0), D(0)});
        Print(a, "@@M empty file {0}", {Result("buffer_read", {V(-1, "b"), D(11)})});
        Print(a, "@@M negative {0}", {Result("gif_open", {D(-3), D(10)})});
        Print(a, "@@M too wide {0}", {Result("gif_open", {D(65536), D(1)})});
        Set(a, -1, "g", Result("gif_open", {D(65535), D(65535)}));
        Print(a, "@@M largest {0}", {V(-1, "g")});
        Print(a, "@@M largest frame {0}", {Result("gif_add_surface", {V(-1, "g"), V(-1, "s"), D(4), D(0), D(0), D(0)})});
        Print(a, "@@M after");
    });
    RunResult r = RunGameMemoryLimited(g, dir, "@@M ", 2048);
    const std::vector<std::string> expect = {"@@M empty 0",        "@@M empty frame 0", "@@M empty file GIF89a",
                                             "@@M negative -1",    "@@M too wide -1",   "@@M largest 0",
                                             "@@M largest frame -1", "@@M after"};
    EXPECT_EQ(r.lines, expect) << r.all;
    EXPECT_EQ(r.child.exitCode, 0) << r.all;
}

// Before any collection every per-collection value of gc_get_stats is 0 (the collector thread's
// own time, "collection_time", runs from its start and is not checked); a negative target
// frame time is stored as 0; quiet resource counts print nothing.
TEST_F(MiscRunner, CollectorStatsBeforeAnyCollection)
{
    Game g;
    OneInstanceGame(g, [](VMAssembler& a) {
        Set(a, -1, "st", Result("gc_get_stats", {}));
        for (const char* key : {"objects_touched", "objects_collected", "traversal_time", "gc_frame",
                                "generation_collected", "num_generations"})
            Print(a, std::string("@@M ") + key + " {0}", {Result("struct_get", {V(-1, "st"), S(key)})});
        Do(a, "gc_target_frame_time", {D(-5)});
        Print(a, "@@M target {0} {1}", {Result("gc_get_target_frame_time", {}), Result("typeof", {Result("gc_get_target_frame_time", {})})});
        Set(a, -1, "rc", Result("debug_event", {S("ResourceCounts"), D(1)}));
        Print(a, "@@M counts {0} {1}", {Result("struct_get", {V(-1, "rc"), S("audioEmitterMaxIndex")}),
                                        Result("struct_get", {V(-1, "rc"), S("instanceCount")})});
    });
    RunResult r = RunGame(g, dir, "@@M ");
    const std::vector<std::string> expect = {"@@M objects_touched 0", "@@M objects_collected 0", "@@M traversal_time 0",
                                             "@@M gc_frame 0", "@@M generation_collected 0",
                                             "@@M num_generations 5", "@@M target 0 int64", "@@M counts -1 1"};
    EXPECT_EQ(r.lines, expect) << r.all;
    EXPECT_EQ(r.all.find("Resource Counts"), std::string::npos) << r.all;
}

// A method value's display text is its toString's: "function" and the function's name, bound
// or not.
TEST_F(MiscRunner, MethodDisplayText)
{
    Game g;
    VMAssembler fn("ksl_Script_probe_fn");
    fn.Exit();
    g.Script("probe_fn", fn);
    OneInstanceGame(g, [](VMAssembler& a) {
        Push undefined = Result("variable_global_get", {S("nothing_here")});
        Print(a, "@@M unbound {0}", {Result("string", {Result("method", {undefined, D(100000)})})});
        Print(a, "@@M bound {0}", {Result("string", {Result("method", {V(-1, "id"), D(100000)})})});
    });
    RunResult r = RunGame(g, dir, "@@M ");
    const std::vector<std::string> expect = {"@@M unbound function probe_fn", "@@M bound function probe_fn"};
    EXPECT_EQ(r.lines, expect) << r.all;
}

}  // namespace
