// Sequences and animation curves where a game meets them: the runner on writer-made data files
// whose ACRV and SEQN chunks the game's scripts look up, and damaged chunks that refuse the file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/DataFileWriter_Sequences.h"
#include "tests/support/RunnerGame.h"

using namespace rungame;

namespace {

// Each test assembles a Game in memory: a probe object with bytecode events, one small room, and a
// callback that adds a curve or sequence chunk to the data file. RunGame then runs it and hands
// back the lines that start with "T:", the full output and the child's exit state, which the test
// compares with what it put into the chunk. The probe does its work in its Create event and ends
// the game there, so a run needs no further input.
class RunnerSequences : public RunnerTestBase {
protected:
    RunnerSequences() : RunnerTestBase("zk_sequences_runner_") {}

    // Replaces the whole room list, so changes to g.rooms[0] must come after this call. The
    // instance refers to object index 0, which means the probe has to be the first object a test
    // adds.
    static void OneRoom(Game& g)
    {
        datafile::RoomSpec r;
        r.name = "rm_first";
        r.width = 64;
        r.height = 64;
        r.instances = {{.objectIndex = 0, .id = 100001}};
        g.rooms = {r};
        g.header.windowWidth = 64;
        g.header.windowHeight = 64;
    }
};

TEST_F(RunnerSequences, LoadedSequencesAndCurvesAreAssetsByName)
{
    Game g;
    g.Object("probe", {{EV_CREATE, 0, [](VMAssembler& a) {
                            Print(a, "T:seq {0} {1}", {Result("asset_get_index", {S("intro")}),
                                                       Result("asset_get_type", {S("intro")})});
                            Print(a, "T:curve {0} {1}", {Result("asset_get_index", {S("fade")}),
                                                         Result("asset_get_type", {S("fade")})});
                            // Differs from the stored name only in the case of its first letter;
                            // the expected -1 pins the lookup as case-sensitive.
                            Print(a, "T:none {0}", {Result("asset_get_index", {S("Intro")})});
                            Do(a, "game_end");
                        }}});
    OneRoom(g);
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        datafile::CurveSpec fade;
        fade.name = "fade";
        fade.channels = {{"", 0, 16, {{0, 0}, {1, 1}}}};
        // The wanted curve is written second, as is the wanted sequence below, so the right index
        // is 1. A lookup that answered with the first entry would print 0.
        datafile::CurveChunk(w, {datafile::CurveSpec{"other", {}}, fade});
        datafile::SequenceSpec a, b;
        a.name = "outro";
        b.name = "intro";
        datafile::TrackSpec t;
        t.keyframes = {{0, 10, false, false, {datafile::GraphicKey(0)}}};
        b.tracks = {t};
        datafile::SequenceChunk(w, {a, b});
    });
    RunResult run = RunGame(g, dir, "T:");
    EXPECT_EQ(run.lines, (std::vector<std::string>{"T:seq 1 11", "T:curve 1 12", "T:none -1"})) << run.all;
}

TEST_F(RunnerSequences, ADamagedSequenceChunkRefusesTheGameWithItsReason)
{
    Game g;
    g.Object("probe", {{EV_CREATE, 0, [](VMAssembler& a) {
                            Print(a, "T:started");
                            Do(a, "game_end");
                        }}});
    OneRoom(g);
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        datafile::SequenceSpec s;
        // Puts -7 where the message key keeps its count, a number no list can have, so the loader
        // has to reject the chunk.
        s.messages = {{0, 0, false, false, {datafile::KeySpec{0, {datafile::KeyField::I(-7)}, {}}}}};
        datafile::SequenceChunk(w, {s});
    });
    RunResult run = RunGame(g, dir, "T:");
    // The probe prints as soon as its Create event runs, so an empty list means the refusal came
    // before that event.
    EXPECT_TRUE(run.lines.empty()) << run.all;
    EXPECT_NE(run.all.find("chunk SEQN: a broadcast message count does not fit in the file"), std::string::npos)
        << run.all;
}

// A room entry of format 3 lists sequences: the room gets a static layer "Sequence" at depth 0
// with one sequence element for each index that names a sequence (in list order).
TEST_F(RunnerSequences, RoomSequenceListBuildsTheSequenceLayer)
{
    Game g;
    g.Object("probe", {{EV_CREATE, 0, [](VMAssembler& a) {
                            Set(a, -1, "layer", Result("layer_get_id", {S("Sequence")}));
                            Set(a, -1, "els", Result("layer_get_all_elements", {V(-1, "layer")}));
                            Print(a, "T:layer depth {0} elements {1}",
                                  {Result("layer_get_depth", {V(-1, "layer")}), Result("array_length", {V(-1, "els")})});
                            // The probe's instance element comes first: it joins the layer at its depth.
                            for (int k = 1; k < 3; ++k)
                                Print(a, "T:element type {0} length {1}",
                                      {Result("layer_get_element_type", {Result("array_get", {V(-1, "els"), D(k)})}),
                                       Result("layer_sequence_get_length", {Result("array_get", {V(-1, "els"), D(k)})})});
                            Do(a, "game_end");
                        }}});
    OneRoom(g);
    g.rooms[0].entryVersion = 3;
    // 5 and -1 name no sequence and are skipped.
    g.rooms[0].sequences = {1, 5, -1, 0};
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        datafile::SequenceSpec a, b;
        a.name = "outro";
        // The lengths differ so that the printed length tells which sequence an element refers to.
        a.length = 10;
        b.name = "intro";
        b.length = 20;
        datafile::SequenceChunk(w, {a, b});
    });
    RunResult run = RunGame(g, dir, "T:");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    // The list {1, 5, -1, 0} leaves 1 and 0, hence length 20 before length 10. Together with the
    // probe's own instance element that makes 3 elements.
    EXPECT_EQ(run.lines, (std::vector<std::string>{"T:layer depth 0 elements 3", "T:element type 8 length 20",
                                                    "T:element type 8 length 10"}))
        << run.all;
}

}  // namespace
