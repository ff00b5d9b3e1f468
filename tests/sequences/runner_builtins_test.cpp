// The animation-curve and sequence built-ins where a game meets them: scripts build curves,
// channels and points and evaluate them, read and change sequences and tracks through their
// properties, and read keyframes of loaded tracks as maps.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/DataFileWriter_Sequences.h"
#include "tests/support/RunnerGame.h"
#include "tests/support/SequenceGame.h"

using namespace rungame;

namespace {

// Each test assembles a small game in memory, runs it through the runner and compares what its
// script printed. The script is the Create event of a single object, probe, placed once in the
// only room; where a test needs stored curves or sequences, a chunk writer adds them to the data
// file first. The script prints lines starting with "T:", which come back in run.lines, while
// run.all is streamed into the assertions so that a failure shows the output. Each script ends
// with game_end, and the timeout check comes before the lines are judged.
class RunnerSequenceBuiltins : public RunnerTestBase {
protected:
    RunnerSequenceBuiltins() : RunnerTestBase("zk_sequences_builtins_") {}
};

// One script covers the whole round: a curve built by hand, a curve and a sequence from the data
// file, then a sequence built by hand. The steps share the probe's variables and the numbers given
// to the loaded assets, so their order matters.
TEST_F(RunnerSequenceBuiltins, ScriptsBuildAndEvaluateCurvesAndReadSequences)
{
    Game g;
    // The curve and the sequence are each the only one of their chunk, so both are number 0, which
    // the script relies on when it passes D(0).
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        datafile::CurveSpec ramp;
        ramp.name = "ramp";
        // The channel's numbers are its type and iteration count, then its points: a straight rise
        // from 0 at position 0 to 100 at position 1.
        ramp.channels = {{"up", 0, 16, {{0, 0}, {1, 100}}}};
        datafile::CurveChunk(w, {ramp});
        datafile::SequenceSpec s;
        s.name = "seq_info";
        s.length = 42;
        s.playbackSpeed = 24;
        s.playbackMode = 2;
        datafile::TrackSpec t;
        t.model = "KSTextTrack";
        t.name = "caption";
        // The key starts at 5, lasts 3, is stretched and not disabled. The alignment word 0x0102
        // is read back as two entries: alignmentH 2 from the low byte and alignmentV 1 from the
        // byte above it.
        t.keyframes = {{5, 3, true, false, {datafile::TextKey("Hi", 1, 0x0102, 2)}}};
        datafile::TrackSpec real;
        real.model = "KSRealTrack";
        real.name = "gain";
        real.keyframes = {{0, 4, false, false, {datafile::RealKey(0.5f, 0)}}};
        // The script sees the tracks last to first, so the real track is index 0 and the caption
        // index 1.
        s.tracks = {t, real};
        datafile::SequenceChunk(w, {s});
    });
    g.Object("probe", {{EV_CREATE, 0, [](VMAssembler& a) {
                            Set(a, -1, "c", Result("animcurve_create", {}));
                            Set(a, -1, "ch", Result("animcurve_channel_new", {}));
                            Set(a, -1, "p0", Result("animcurve_point_new", {}));
                            Set(a, -1, "p1", Result("animcurve_point_new", {}));
                            // Only p1 is filled in; p0 keeps the position 0 and value 0 it was
                            // made with, which the evaluation below depends on.
                            SetM(a, "p1", "posx", D(1));
                            SetM(a, "p1", "value", D(10));
                            SetM(a, "ch", "points", Arr({V(-1, "p0"), V(-1, "p1")}));
                            SetM(a, "ch", "name", S("x"));
                            SetM(a, "c", "channels", Arr({V(-1, "ch")}));
                            // The line runs from (0, 0) to (1, 10), so position 0.25 gives 2.5,
                            // printed as 2.50. Position 2 lies past the last point and gives that
                            // point's value, 10, instead of carrying the slope on to 20.
                            Print(a, "T:curve {0} {1} {2} {3}",
                                  {Result("animcurve_channel_evaluate", {V(-1, "ch"), D(0.25)}),
                                   Result("animcurve_channel_evaluate", {V(-1, "ch"), D(2)}),
                                   Result("animcurve_get_channel_index", {V(-1, "c"), S("x")}),
                                   Result("animcurve_exists", {V(-1, "c")})});
                            // The variable c still holds the curve after this call, so the next
                            // print shows that a destroyed curve is told apart by animcurve_exists
                            // even when a script kept hold of it.
                            Do(a, "animcurve_destroy", {V(-1, "c")});
                            Print(a, "T:destroyed {0}", {Result("animcurve_exists", {V(-1, "c")})});
                            // Number 0 still names the loaded curve "ramp", although the script
                            // created and destroyed a curve of its own before.
                            Set(a, -1, "rc", Result("animcurve_get", {D(0)}));
                            Set(a, -1, "up", Result("animcurve_get_channel", {V(-1, "rc"), S("up")}));
                            Print(a, "T:data {0} {1}", {M("rc", "name"), Result("animcurve_channel_evaluate", {V(-1, "up"), D(0.5)})});

                            Set(a, -1, "s", Result("sequence_get", {S("seq_info")}));
                            // The same sequence is reached in three ways: by name, by number and
                            // through its struct's properties. The length, speed and mode expected
                            // are the 42, 24 and 2 written to the chunk.
                            Print(a, "T:seq {0} {1} {2} {3}",
                                  {M("s", "name"), Result("sequence_get_length", {S("seq_info")}),
                                   Result("sequence_get_fps", {D(0)}), M("s", "loopmode")});
                            Set(a, -1, "tr", Result("array_get", {M("s", "tracks"), D(1)}));
                            // The keyframe comes back as a ds_map, so its entries are read with
                            // ds_map_find_value and not as members.
                            Set(a, -1, "m", Result("sequence_track_get_keyframe", {V(-1, "tr"), D(0)}));
                            Print(a, "T:key {0} {1} {2} {3} {4} {5}",
                                  {Result("ds_map_find_value", {V(-1, "m"), S("text")}),
                                   Result("ds_map_find_value", {V(-1, "m"), S("key")}),
                                   Result("ds_map_find_value", {V(-1, "m"), S("stretch")}),
                                   Result("ds_map_find_value", {V(-1, "m"), S("alignmentH")}),
                                   Result("ds_map_find_value", {V(-1, "m"), S("alignmentV")}),
                                   Result("ds_map_find_value", {V(-1, "m"), S("font_index")})});
                            Print(a, "T:track {0} {1} {2}",
                                  {Result("sequence_track_get_name", {V(-1, "tr")}), Result("sequence_track_get_type", {V(-1, "tr")}),
                                   Result("sequence_track_get_numkeyframes", {V(-1, "tr")})});

                            // The sequence is put together from the inside out: key data into a
                            // keyframe's channels, the keyframe into a track, the track into the
                            // sequence. Track, keyframe and key data are all made with the same
                            // type number, 3.
                            Set(a, -1, "n", Result("sequence_create", {}));
                            Set(a, -1, "nt", Result("sequence_track_new", {D(3)}));
                            // The script never sets subType itself; the print below expects 14
                            // from the track once it has this name.
                            SetM(a, "nt", "name", S("Position"));
                            Set(a, -1, "kf", Result("sequence_keyframe_new", {D(3)}));
                            Set(a, -1, "kd", Result("sequence_keyframedata_new", {D(3)}));
                            SetM(a, "kd", "value", D(7));
                            SetM(a, "kf", "channels", Arr({V(-1, "kd")}));
                            SetM(a, "kf", "length", D(5));
                            SetM(a, "nt", "keyframes", Arr({V(-1, "kf")}));
                            SetM(a, "n", "tracks", Arr({V(-1, "nt")}));
                            Do(a, "sequence_name", {V(-1, "n"), S("made")});
                            // The length is kept as a whole number with the fraction cut off: 2.7
                            // reads back as 2, where rounding would give 3.
                            Do(a, "sequence_length", {V(-1, "n"), D(2.7)});
                            // The last value goes through the map form of a keyframe made by the
                            // script, and shows the 7 stored in kd arriving as the entry "value".
                            Print(a, "T:made {0} {1} {2} {3} {4}",
                                  {Result("sequence_get_name", {V(-1, "n")}), Result("sequence_get_length", {V(-1, "n")}),
                                   M("nt", "subType"), Result("sequence_track_get_numkeyframes", {V(-1, "nt")}),
                                   Result("ds_map_find_value", {Result("sequence_track_get_keyframe", {V(-1, "nt"), D(0)}), S("value")})});
                            Do(a, "sequence_destroy", {V(-1, "n")});
                            // Destroying the made sequence must leave the loaded one alone, so n
                            // gives 0 and number 0 still gives 1.
                            Print(a, "T:gone {0} {1}", {Result("sequence_exists", {V(-1, "n")}), Result("sequence_exists", {D(0)})});
                            // A registered count is not a limit: a call with more arguments still reaches the built-in.
                            Print(a, "T:extra {0}", {Result("sequence_exists", {Result("sequence_create", {D(5)})})});
                            Do(a, "game_end");
                        }}});
    datafile::RoomSpec r;
    // Object 0 is the probe, the only object of the game; without this instance its Create event
    // would not run and nothing would be printed.
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "T:");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    const std::vector<std::string> expected = {
        "T:curve 2.50 10 0 1",
        "T:destroyed 0",
        "T:data ramp 50",
        "T:seq seq_info 42 24 2",
        "T:key Hi 5 1 2 1 2",
        "T:track caption 17 1",
        "T:made made 2 14 1 7",
        "T:gone 0 1",
        "T:extra 1",
    };
    EXPECT_EQ(run.lines, expected) << run.all;
}

// A curve given by number is read as the built-in's integer argument: a real wraps to 32 bits
// (4294967296 names curve 0), and a text that is no number is refused in the words of the
// argument reader, naming the built-in and the argument.
TEST_F(RunnerSequenceBuiltins, ACurveNumberIsReadAsTheBuiltinsIntegerArgument)
{
    Game g;
    g.Object("probe", {{EV_CREATE, 0, [](VMAssembler& a) {
                            // This game has no curve chunk, so the curve made here takes number 0,
                            // the one the wrapped argument must reach.
                            Set(a, -1, "c", Result("animcurve_create", {}));
                            // 4294967296 is 2 to the power 32, whose low 32 bits are 0. The curve
                            // is therefore found, and as it has no channels, the search for "x"
                            // gives -1.
                            Print(a, "T:wrap {0} {1}", {Result("animcurve_exists", {D(4294967296.0)}),
                                                        Result("animcurve_get_channel_index", {D(4294967296.0), S("x")})});
                            const std::vector<std::pair<const char*, std::vector<Push>>> calls = {
                                {"animcurve_exists", {S("ramp")}},
                                {"animcurve_get", {S("ramp")}},
                                {"animcurve_destroy", {S("ramp")}},
                                {"animcurve_get_channel", {S("ramp"), D(0)}},
                                {"animcurve_get_channel_index", {S("ramp"), S("x")}},
                            };
                            // The loop runs while the script is assembled and writes one try block
                            // per call. Each error is caught by itself, so a refusal does not keep
                            // the later calls from running, and a call that raises nothing leaves
                            // a "not raised" line that fails the comparison.
                            for (const auto& [name, args] : calls)
                                TryCatch(a, [&](VMAssembler& b) { Do(b, name, args); },
                                         [&](VMAssembler& b) { Print(b, std::string("T:") + name + " not raised"); },
                                         [&](VMAssembler& b) { Print(b, "T:{0}", {CaughtMessage()}); });
                            Do(a, "game_end");
                        }}});
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "T:");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    const std::vector<std::string> expected = {
        "T:wrap 1 -1",
        "T:animcurve_exists argument 1 incorrect type (string) expecting a Number (ZKGI32)",
        "T:animcurve_get argument 1 incorrect type (string) expecting a Number (ZKGI32)",
        "T:animcurve_destroy argument 1 incorrect type (string) expecting a Number (ZKGI32)",
        "T:animcurve_get_channel argument 1 incorrect type (string) expecting a Number (ZKGI32)",
        "T:animcurve_get_channel_index argument 1 incorrect type (string) expecting a Number (ZKGI32)",
    };
    EXPECT_EQ(run.lines, expected) << run.all;
}

// A keyframe read as a map: its own entries ("key", "length", "stretch", "disabled") go in
// first and its kind's after them, so a walk of the map meets "disabled" before "object_index"
// (the two share a slot of the map); a text key gives nine entries, a track without keyframes -1.
TEST_F(RunnerSequenceBuiltins, AKeyframeMapHoldsItsOwnEntriesBeforeItsKinds)
{
    Game g;
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        datafile::TrackSpec puppet;
        puppet.model = "KSInstanceTrack";
        // Here the disabled flag is set and the one key names object 0 on channel 0, so the map
        // should hold the four common entries and object_index, five in all.
        puppet.keyframes = {{2, 3, false, true, {datafile::WordKey(0, 0)}}};
        datafile::TrackSpec text;
        text.model = "KSTextTrack";
        text.keyframes = {{0, 1, false, false, {datafile::TextKey("Hi", 0, 0, -1)}}};
        datafile::TrackSpec empty;
        empty.model = "KSGraphicTrack";
        datafile::SequenceSpec s;
        s.name = "seq_map";
        s.length = 10;
        s.tracks = {puppet, text, empty};  // listed last to first: empty 0, text 1, puppet 2
        datafile::SequenceChunk(w, {s});
    });
    g.Object("probe", {{EV_CREATE, 0, [](VMAssembler& a) {
                            Set(a, -1, "s", Result("sequence_get", {S("seq_map")}));
                            // Index 2 is the instance track, because the script's list runs
                            // opposite to the order written.
                            Set(a, -1, "m", Result("sequence_track_get_keyframe", {Result("array_get", {M("s", "tracks"), D(2)}), D(0)}));
                            Set(a, -1, "k0", Result("ds_map_find_first", {V(-1, "m")}));
                            Set(a, -1, "k1", Result("ds_map_find_next", {V(-1, "m"), V(-1, "k0")}));
                            Print(a, "T:walk {0} {1} size {2}", {V(-1, "k0"), V(-1, "k1"), Result("ds_map_size", {V(-1, "m")})});
                            // The text keyframe adds five entries to the four common ones, which
                            // makes 9. For the track without keyframes the returned value is
                            // printed itself, since -1 stands in place of a map.
                            Print(a, "T:text {0} empty {1}",
                                  {Result("ds_map_size", {Result("sequence_track_get_keyframe", {Result("array_get", {M("s", "tracks"), D(1)}), D(0)})}),
                                   Result("sequence_track_get_keyframe", {Result("array_get", {M("s", "tracks"), D(0)}), D(0)})});
                            Do(a, "game_end");
                        }}});
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "T:");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"T:walk disabled object_index size 5", "T:text 9 empty -1"})) << run.all;
}

// The animation-curve and sequence built-ins belong to data files of major version 2 and later:
// an older data file that calls one is refused the name, while the built-ins every version has
// stay.
TEST_F(RunnerSequenceBuiltins, CurveAndSequenceBuiltinsAreNamedOnlyForMajorVersionTwo)
{
    struct Case {
        const char* name;
        std::vector<Push> args;
        const char* result;  // printed by a major-version-2 data file
    };
    // A null result means the value is not checked, only that the name was found. The evaluate
    // call gets -1 where a channel belongs, so its outcome is left open.
    const std::vector<Case> cases = {
        {"sequence_create", {}, nullptr},
        {"animcurve_channel_evaluate", {D(-1), D(0)}, nullptr},
        {"sequence_exists", {D(0)}, "T:call 0"},
    };
    for (int32_t major : {1, 2}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(major) + " " + c.name);
            Game g;
            g.header.major = major;
            g.Object("probe", {{EV_CREATE, 0, [&](VMAssembler& a) {
                                    // This print stands before the tested call on purpose: under
                                    // major version 1 not even this line may appear, which shows
                                    // that the unknown name is refused before the event's first
                                    // statement runs.
                                    Print(a, "T:index {0}", {Result("asset_get_index", {S("probe")})});
                                    Print(a, "T:call {0}", {Result(c.name, c.args)});
                                    Do(a, "game_end");
                                }}});
            datafile::RoomSpec r;
            r.instances = {{.objectIndex = 0, .id = 100001}};
            g.rooms = {r};
            RunResult run = RunGame(g, dir, "T:", {"-noerrors"});
            // A failed ASSERT leaves the whole test, so the remaining versions and cases are not
            // run; the trace above names the pair that stopped it.
            ASSERT_FALSE(run.child.timedOut) << run.all;
            const std::string missing = std::string("Unable to find function ") + c.name;
            if (major == 1) {
                EXPECT_TRUE(run.lines.empty()) << run.all;
                EXPECT_NE(run.all.find(missing), std::string::npos) << run.all;
            } else {
                EXPECT_EQ(run.all.find(missing), std::string::npos) << run.all;
                // The first line is read by index next, so an empty list has to end the test here.
                ASSERT_FALSE(run.lines.empty()) << run.all;
                // The probe is the first object, hence index 0; the line also proves that the
                // event ran up to the tested call.
                EXPECT_EQ(run.lines[0], "T:index 0");
                // With no sequence in this data file, sequence_exists on number 0 prints 0, which
                // shows that the built-in was really called and not merely named.
                if (c.result) {
                    EXPECT_NE(run.all.find(c.result), std::string::npos) << run.all;
                }
            }
        }
    }
}

}  // namespace
