// The script interface of sequences, tracks and keys where a game edits them and then plays
// them: track lists that would contain themselves and keys of another class are refused,
// tracks move between lists without tangling them, instance keys naming missing objects are
// skipped, and colours written as numbers read the way every integer property does.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/support/DataFileWriter_Sequences.h"
#include "tests/support/RunnerGame.h"
#include "tests/support/SequenceGame.h"

using namespace rungame;

namespace {

constexpr uint32_t EV_BEGIN_STEP = 1;
constexpr double kGroup = 11, kClipMask = 8, kMask = 9, kSubject = 10, kText = 17, kBool = 5, kColour = 4;

class RunnerScriptInterface : public RunnerTestBase {
protected:
    RunnerScriptInterface() : RunnerTestBase("zk_sequences_script_") {}

    // The probe: create runs in its Create event (after global.frame is set to 0), each frame is
    // counted in Begin Step, and at frame `last` step prints "T:end" and ends the game.
    static void Probe(Game& g, const std::function<void(VMAssembler&)>& create, int last = 3,
                      const std::function<void(VMAssembler&)>& step = {})
    {
        g.Object("probe", {{EV_CREATE, 0, [create](VMAssembler& a) {
                                Set(a, -5, "frame", D(0));
                                create(a);
                            }},
                           {EV_STEP, EV_BEGIN_STEP, [](VMAssembler& a) { CountFrame(a); }},
                           {EV_STEP, 0, [last, step](VMAssembler& a) {
                                if (step) step(a);
                                AtFrame(a, last, [](VMAssembler& b) {
                                    Print(b, "T:end");
                                    Do(b, "game_end");
                                });
                            }}});
    }
    static Push New(const char* builtin, double type) { return Result(builtin, {D(type)}); }
    static Push Len(const std::string& var, const std::string& member)
    {
        return Result("array_length", {M(var, member)});
    }
    // The name of element i of var.member (a track list).
    static Push NameAt(const std::string& var, const std::string& member, int i)
    {
        return [=](VMAssembler& a) {
            Set(a, -1, "item_", Result("array_get", {M(var, member), D(i)}));
            M("item_", "name")(a);
        };
    }
    static Push Part(const std::string& var, const std::string& member, int i)
    {
        return Result("array_get", {M(var, member), D(i)});
    }
};

// Sub-track lists, masks and subjects that would lead a track back to itself are refused with the
// index of the entry that closes the loop; the tracks that were accepted play, and the objects
// of the sequence can be listed.
TEST_F(RunnerScriptInterface, TrackListsThatWouldContainThemselvesAreRefused)
{
    Game g;
    Probe(g, [](VMAssembler& a) {
        for (const char* t : {"ta", "tb", "tc", "tx"}) {
            Set(a, -1, t, New("sequence_track_new", kGroup));
            SetM(a, t, "name", S(t));
        }
        SetM(a, "ta", "tracks", Arr({V(-1, "tb")}));
        SetM(a, "tb", "tracks", Arr({V(-1, "tc")}));
        Caught(a, "T:parent", [](VMAssembler& b) { SetM(b, "tb", "tracks", Arr({V(-1, "ta")})); });
        Caught(a, "T:grandparent", [](VMAssembler& b) { SetM(b, "tc", "tracks", Arr({V(-1, "tx"), V(-1, "ta")})); });
        Caught(a, "T:self", [](VMAssembler& b) { SetM(b, "ta", "tracks", Arr({V(-1, "tx"), V(-1, "ta")})); });
        Print(a, "T:kept {0} {1} {2} {3}", {Len("ta", "tracks"), Len("tb", "tracks"), Len("tc", "tracks"), Len("tx", "tracks")});

        // A clip mask whose mask or subject holds the clip mask itself.
        Set(a, -1, "clip", New("sequence_track_new", kClipMask));
        Set(a, -1, "mk", New("sequence_track_new", kMask));
        Set(a, -1, "sj", New("sequence_track_new", kSubject));
        SetM(a, "mk", "tracks", Arr({V(-1, "clip")}));
        Caught(a, "T:mask", [](VMAssembler& b) { SetM(b, "clip", "mask", V(-1, "mk")); });
        SetM(a, "clip", "subject", V(-1, "sj"));
        Caught(a, "T:subject", [](VMAssembler& b) { SetM(b, "sj", "tracks", Arr({V(-1, "ta"), V(-1, "clip")})); });

        Set(a, -1, "s", Result("sequence_create", {}));
        SetM(a, "s", "length", D(100));
        SetM(a, "s", "tracks", Arr({V(-1, "ta"), V(-1, "clip")}));
        Print(a, "T:objects {0}", {Result("array_length", {Result("sequence_get_objects", {V(-1, "s")})})});
        Set(a, -5, "el", Result("layer_sequence_create", {S("Seqs"), D(0), D(0), V(-1, "s")}));
    }, 3, [](VMAssembler& a) {
        AtFrame(a, 3, [](VMAssembler& b) {
            Print(b, "T:head {0}", {Result("layer_sequence_get_headpos", {G("el")})});
        });
    });
    SequenceRoom(g, "rm_script", {});
    RunResult run = RunGame(g, dir, "T:");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.signal, 0) << run.all;
    const std::string entry = " err Entry %d in array passed to tracks property is not a track";
    auto at = [&](const std::string& label, int i) {
        std::string e = entry;
        e.replace(e.find("%d"), 2, std::to_string(i));
        return label + e;
    };
    const std::vector<std::string> want = {
        at("T:parent", 0),
        at("T:grandparent", 1),
        at("T:self", 1),
        "T:kept 1 1 0 0",
        "T:mask err Attempting to set mask track to an invalid value",
        at("T:subject", 1),
        "T:objects 0",
        "T:head 1.50",  // 30 frames a second (the default) at 60
        "T:end",
    };
    EXPECT_EQ(run.lines, want) << run.all;
}

// A keyframe whose keys are of another class than the track's, or a key of another class than
// its keyframe's, is refused; the text track then plays the keys of its own class.
TEST_F(RunnerScriptInterface, KeyframesAndKeysOfAnotherClassAreRefused)
{
    Game g;
    Probe(g, [](VMAssembler& a) {
        Set(a, -1, "t", New("sequence_track_new", kText));
        Set(a, -1, "kb", New("sequence_keyframe_new", kBool));
        SetM(a, "kb", "channels", Arr({New("sequence_keyframedata_new", kBool)}));
        Caught(a, "T:track", [](VMAssembler& b) { SetM(b, "t", "keyframes", Arr({V(-1, "kb")})); });
        Set(a, -1, "s", Result("sequence_create", {}));
        Caught(a, "T:messages", [](VMAssembler& b) { SetM(b, "s", "messageEventKeyframes", Arr({V(-1, "kb")})); });
        Set(a, -1, "kt", New("sequence_keyframe_new", kText));
        Caught(a, "T:channels", [](VMAssembler& b) {
            SetM(b, "kt", "channels",
                 Arr({New("sequence_keyframedata_new", kText), New("sequence_keyframedata_new", kBool)}));
        });
        Print(a, "T:kept {0} {1} {2}", {Len("t", "keyframes"), Len("s", "messageEventKeyframes"), Len("kt", "channels")});

        Set(a, -1, "d", New("sequence_keyframedata_new", kText));
        SetM(a, "d", "text", S("hi"));
        SetM(a, "kt", "channels", Arr({V(-1, "d")}));
        SetM(a, "kt", "length", D(100));
        SetM(a, "t", "keyframes", Arr({V(-1, "kt")}));
        SetM(a, "s", "length", D(100));
        SetM(a, "s", "tracks", Arr({V(-1, "t")}));
        Set(a, -5, "el", Result("layer_sequence_create", {S("Seqs"), D(8), D(8), V(-1, "s")}));
    });
    SequenceRoom(g, "rm_script", {});
    RunResult run = RunGame(g, dir, "T:");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.signal, 0) << run.all;
    const std::vector<std::string> want = {
        "T:track err Invalid value found in keyframe array passed to keyframes property",
        "T:messages err Invalid value found in keyframe array passed to keyframes property",
        "T:channels err Entry 1 in array passed to channels property is not an keyframe channel",
        "T:kept 0 0 0",
        "T:end",
    };
    EXPECT_EQ(run.lines, want) << run.all;
}

// Keys that playing would read as keys of another class crash the game: graphic keys among a
// sequence's message events, whether the keyframe is of the graphic class or a message keyframe
// holds a graphic key. Both are refused, and the sequence plays its events.
TEST_F(RunnerScriptInterface, KeysThatPlayingWouldMisreadAreRefused)
{
    Game g;
    Probe(g, [](VMAssembler& a) {
        constexpr double kGraphic = 1, kMessage = 15;
        Set(a, -1, "s", Result("sequence_create", {}));
        SetM(a, "s", "length", D(100));
        Set(a, -1, "kg", New("sequence_keyframe_new", kGraphic));
        SetM(a, "kg", "channels", Arr({New("sequence_keyframedata_new", kGraphic)}));
        SetM(a, "kg", "frame", D(1));
        Caught(a, "T:store", [](VMAssembler& b) { SetM(b, "s", "messageEventKeyframes", Arr({V(-1, "kg")})); });
        Set(a, -1, "km", New("sequence_keyframe_new", kMessage));
        SetM(a, "km", "frame", D(1));
        Caught(a, "T:channels", [](VMAssembler& b) {
            SetM(b, "km", "channels", Arr({New("sequence_keyframedata_new", kGraphic)}));
        });
        Set(a, -1, "s2", Result("sequence_create", {}));
        SetM(a, "s2", "length", D(100));
        SetM(a, "s2", "messageEventKeyframes", Arr({V(-1, "km")}));
        Print(a, "T:kept {0} {1}", {Len("s", "messageEventKeyframes"), Len("km", "channels")});
        Set(a, -5, "el", Result("layer_sequence_create", {S("Seqs"), D(8), D(8), V(-1, "s")}));
        Set(a, -5, "el2", Result("layer_sequence_create", {S("Seqs"), D(8), D(8), V(-1, "s2")}));
    }, 6);
    SequenceRoom(g, "rm_script", {});
    RunResult run = RunGame(g, dir, "T:");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.signal, 0) << run.all;
    const std::vector<std::string> want = {
        "T:store err Invalid value found in keyframe array passed to keyframes property",
        "T:channels err Entry 0 in array passed to channels property is not an keyframe channel",
        "T:kept 0 0",
        "T:end",
    };
    EXPECT_EQ(run.lines, want) << run.all;
}

// A mask whose tracks lead back to it, or a clip mask under its own mask, sends the walks of a
// playing sequence round for ever (the stack overflows): the sub-track list and the mask that
// would close the loop are refused while the clip masks sit in a playing sequence.
TEST_F(RunnerScriptInterface, LoopsThroughMasksOfAPlayingSequenceAreRefused)
{
    Game g;
    Probe(g, [](VMAssembler& a) {
        for (const char* t : {"clip", "clip2", "inner"}) Set(a, -1, t, New("sequence_track_new", kClipMask));
        for (const char* t : {"mk", "mk2"}) Set(a, -1, t, New("sequence_track_new", kMask));
        Set(a, -1, "grp", New("sequence_track_new", kGroup));
        Set(a, -1, "s", Result("sequence_create", {}));
        SetM(a, "s", "length", D(100));
        SetM(a, "s", "tracks", Arr({V(-1, "clip"), V(-1, "clip2")}));
        SetM(a, "clip", "mask", V(-1, "mk"));
        SetM(a, "mk", "tracks", Arr({V(-1, "grp")}));
        Caught(a, "T:tracks", [](VMAssembler& b) { SetM(b, "grp", "tracks", Arr({V(-1, "mk")})); });
        SetM(a, "clip2", "mask", V(-1, "mk2"));
        SetM(a, "mk2", "tracks", Arr({V(-1, "inner")}));
        Caught(a, "T:mask", [](VMAssembler& b) { SetM(b, "inner", "mask", V(-1, "mk2")); });
        Set(a, -5, "el", Result("layer_sequence_create", {S("Seqs"), D(0), D(0), V(-1, "s")}));
        Print(a, "T:objects {0}", {Result("array_length", {Result("sequence_get_objects", {V(-1, "s")})})});
    });
    SequenceRoom(g, "rm_script", {});
    RunResult run = RunGame(g, dir, "T:");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.signal, 0) << run.all;
    const std::vector<std::string> want = {
        "T:tracks err Entry 0 in array passed to tracks property is not a track",
        "T:mask err Attempting to set mask track to an invalid value",
        "T:objects 0",
        "T:end",
    };
    EXPECT_EQ(run.lines, want) << run.all;
}

// An instance's properties as a game meets them: the head clamped to the sequence, the direction
// kept for 0, the sequence kept (with a console line) for a missing index or another struct and
// changed (with its console line) for a sequence; the element found and, once it is freed, not;
// a destroyed sequence read back as its index.
TEST_F(RunnerScriptInterface, SequenceInstancePropertiesClampKeepAndReport)
{
    Game g;
    Probe(g, [](VMAssembler& a) {
        Set(a, -1, "s", Result("sequence_create", {}));
        SetM(a, "s", "length", D(60));
        Set(a, -1, "el", Result("layer_sequence_create", {S("Seqs"), D(0), D(0), V(-1, "s")}));
        Set(a, -1, "inst", Result("layer_sequence_get_instance", {V(-1, "el")}));
        Print(a, "T:element {0} {1}", {M("inst", "elementID"), V(-1, "el")});
        SetM(a, "inst", "headPosition", D(1e9));
        Print(a, "T:head {0}", {M("inst", "headPosition")});
        SetM(a, "inst", "headPosition", D(-5));
        Print(a, "T:head {0}", {M("inst", "headPosition")});
        SetM(a, "inst", "headDirection", D(0));
        Print(a, "T:direction {0}", {M("inst", "headDirection")});
        SetM(a, "inst", "headDirection", D(-0.5));
        Print(a, "T:direction {0}", {M("inst", "headDirection")});
        SetM(a, "inst", "sequence", D(99999));
        SetM(a, "inst", "sequence", New("sequence_track_new", kGroup));
        Set(a, -1, "cur", M("inst", "sequence"));
        Print(a, "T:kept {0}", {M("cur", "length")});
        Set(a, -1, "s2", Result("sequence_create", {}));
        SetM(a, "s2", "length", D(7));
        SetM(a, "inst", "sequence", V(-1, "s2"));
        Set(a, -1, "cur", M("inst", "sequence"));
        Print(a, "T:changed {0} {1}", {M("cur", "length"), M("inst", "headPosition")});
        Do(a, "sequence_destroy", {V(-1, "s2")});
        Print(a, "T:destroyed {0}", {Result("is_struct", {M("inst", "sequence")})});
        Do(a, "layer_sequence_destroy", {V(-1, "el")});
        Print(a, "T:freed {0}", {M("inst", "elementID")});
        // Backwards at twice the speed (one frame a step at 30 frames a second in a 60-step room),
        // the direction still forwards.
        Set(a, -5, "el3", Result("layer_sequence_create", {S("Seqs"), D(0), D(0), V(-1, "s")}));
        Set(a, -1, "inst3", Result("layer_sequence_get_instance", {G("el3")}));
        SetM(a, "inst3", "headPosition", D(30));
        SetM(a, "inst3", "speedScale", D(-2));
    }, 3, [](VMAssembler& a) {
        AtFrame(a, 3, [](VMAssembler& b) {
            Print(b, "T:backwards {0} {1} {2}",
                  {Result("layer_sequence_get_headpos", {G("el3")}), M("inst3", "headDirection"), M("inst3", "speedScale")});
        });
    });
    SequenceRoom(g, "rm_script", {});
    RunResult run = RunGame(g, dir, "T:");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.signal, 0) << run.all;
    const std::vector<std::string> want = {
        "T:element 1 1", "T:head 60", "T:head 0", "T:direction 1", "T:direction -1", "T:kept 60",
        "T:changed 7 0", "T:destroyed 0", "T:freed -1", "T:backwards 27 1 -2", "T:end",
    };
    EXPECT_EQ(run.lines, want) << run.all;
    for (const char* line : {"sequence property - specified sequence does not exist",
                             "sequence property - specified object is not a sequence", "setting sequence ID 1!!!"})
        EXPECT_NE(run.all.find(line), std::string::npos) << line << "\n" << run.all;
}

// A track put in a new list leaves the list that held it: both lists stay whole, for the lists
// of a loaded sequence as for those of a script's.
TEST_F(RunnerScriptInterface, ATrackPutInAnotherListLeavesItsOldOne)
{
    Game g;
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        datafile::TrackSpec a, b, c1, c2;
        a.model = "KSGroupTrack";
        a.hasKeyframeList = false;
        a.name = "a";
        c1.name = "c1";
        c2.name = "c2";
        a.children = {c1, c2};
        b.name = "b";
        datafile::SequenceSpec s;
        s.name = "seq_two";
        s.length = 100;
        s.tracks = {a, b};
        datafile::SequenceChunk(w, {s});
    });
    Probe(g, [](VMAssembler& a) {
        // The loaded sequence gives up "b" to a new one, and its group gives up one child.
        Set(a, -1, "s1", Result("sequence_get", {S("seq_two")}));
        Set(a, -1, "s2", Result("sequence_create", {}));
        Set(a, -1, "b", [](VMAssembler& c) {
            // The track named "b", wherever the list holds it.
            const int second = c.Label(), done = c.Label();
            NameAt("s1", "tracks", 0)(c);
            S("b")(c);
            c.Set(3, VMT_VAR, VMT_VAR).Bf(second);
            Result("array_get", {M("s1", "tracks"), D(0)})(c);
            c.B(done);
            c.Bind(second);
            Result("array_get", {M("s1", "tracks"), D(1)})(c);
            c.Bind(done);
        });
        SetM(a, "s2", "tracks", Arr({V(-1, "b")}));
        Print(a, "T:loaded {0} {1} new {2} {3}",
              {Len("s1", "tracks"), NameAt("s1", "tracks", 0), Len("s2", "tracks"), NameAt("s2", "tracks", 0)});
        Set(a, -1, "grp", Result("array_get", {M("s1", "tracks"), D(0)}));
        Set(a, -1, "child", Result("array_get", {M("grp", "tracks"), D(0)}));
        SetM(a, "b", "tracks", Arr({V(-1, "child")}));
        Print(a, "T:children {0} moved {1}", {Len("grp", "tracks"), Len("b", "tracks")});

        // Tracks of a script's sequences: one sequence to the other, then into a track.
        Set(a, -1, "p", New("sequence_track_new", kGroup));
        Set(a, -1, "q", New("sequence_track_new", kGroup));
        SetM(a, "p", "name", S("p"));
        SetM(a, "q", "name", S("q"));
        Set(a, -1, "s3", Result("sequence_create", {}));
        Set(a, -1, "s4", Result("sequence_create", {}));
        SetM(a, "s3", "tracks", Arr({V(-1, "p"), V(-1, "q")}));
        SetM(a, "s4", "tracks", Arr({V(-1, "q")}));
        Print(a, "T:script {0} {1} new {2} {3}",
              {Len("s3", "tracks"), NameAt("s3", "tracks", 0), Len("s4", "tracks"), NameAt("s4", "tracks", 0)});
        SetM(a, "q", "tracks", Arr({V(-1, "p")}));
        // The same list given again keeps its tracks.
        SetM(a, "s4", "tracks", M("s4", "tracks"));
        Print(a, "T:nested {0} {1} {2}", {Len("s3", "tracks"), Len("s4", "tracks"), Len("q", "tracks")});
        SetM(a, "s4", "length", D(100));
        Set(a, -5, "el", Result("layer_sequence_create", {S("Seqs"), D(0), D(0), V(-1, "s4")}));
    });
    SequenceRoom(g, "rm_script", {{.name = "loaded", .sequence = 0}});
    RunResult run = RunGame(g, dir, "T:");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.signal, 0) << run.all;
    const std::vector<std::string> want = {
        "T:loaded 1 a new 1 b",
        "T:children 1 moved 1",
        "T:script 1 p new 1 q",
        "T:nested 0 1 1",
        "T:end",
    };
    EXPECT_EQ(run.lines, want) << run.all;
}

// An instance key naming no object, or an override naming none, leaves that key without an
// instance and says so on the console; the other keys get theirs and the game goes on.
TEST_F(RunnerScriptInterface, InstanceKeysNamingMissingObjectsAreSkipped)
{
    Game g;
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        datafile::TrackSpec missing, present;
        missing.model = present.model = "KSInstanceTrack";
        missing.name = "missing";
        present.name = "present";
        missing.keyframes = {{0, 1000, false, false, {datafile::WordKey(7, 0), datafile::WordKey(1, 1)}}};
        present.keyframes = {{0, 1000, false, false, {datafile::WordKey(1)}}};
        datafile::SequenceSpec keys, overridden;
        keys.name = "seq_keys";
        keys.length = overridden.length = 1000;
        keys.tracks = {missing};
        overridden.name = "seq_overridden";
        overridden.tracks = {present};
        datafile::SequenceChunk(w, {keys, overridden});
    });
    Probe(g, [](VMAssembler& a) {
        // Before its first update every key of the second element is given object 5000.
        Set(a, -1, "els", Result("layer_get_all_elements", {S("Seqs")}));
        Do(a, "sequence_instance_override_object",
           {Result("layer_sequence_get_instance", {Result("array_get", {V(-1, "els"), D(1)})}), D(-3), D(5000)});
    }, 3, [](VMAssembler& a) {
        AtFrame(a, 3, [](VMAssembler& b) { Print(b, "T:puppets {0}", {Result("instance_number", {D(1)})}); });
    });
    g.Object("obj_puppet", {});
    SequenceRoom(g, "rm_script", {{.name = "k", .sequence = 0}, {.name = "o", .sequence = 1}});
    RunResult run = RunGame(g, dir, "T:");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.signal, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"T:puppets 1", "T:end"})) << run.all;
    EXPECT_NE(run.all.find("Creating instance for non-existing object: 7"), std::string::npos) << run.all;
    EXPECT_NE(run.all.find("Creating instance for non-existing object: 5000"), std::string::npos) << run.all;
}

// A colour written as a number is read as an integer: the conversion's own errors for values
// with no number, a struct through its number (none: the integer reading's -2147483648, alpha
// 128), a number past the int32 range as the integer reading's -2147483648 too; array elements
// too large or not numbers give zero bytes.
TEST_F(RunnerScriptInterface, ColoursWrittenAsNumbersReadAsIntegers)
{
    Game g;
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        datafile::TrackSpec graphic;
        graphic.name = "g";
        graphic.keyframes = {{0, 1000, false, false, {datafile::GraphicKey(-1)}}};
        datafile::SequenceSpec s;
        s.name = "seq_node";
        s.length = 1000;
        s.tracks = {graphic};
        datafile::SequenceChunk(w, {s});
    });
    auto parts = [](const std::string& var, const std::string& member) {
        return std::vector<Push>{Part(var, member, 0), Part(var, member, 1), Part(var, member, 2), Part(var, member, 3)};
    };
    // Reads as undefined after a built-in ran.
    const Push undefined = Result("matrix_stack_clear", {});
    Probe(g, [&](VMAssembler& a) {
        Set(a, -1, "ck", New("sequence_keyframedata_new", kColour));
        Caught(a, "T:key undefined", [&](VMAssembler& b) { SetM(b, "ck", "colour", undefined); });
        Caught(a, "T:key text", [](VMAssembler& b) { SetM(b, "ck", "colour", S("abc")); });
        SetM(a, "ck", "colour", D(4278190335.0));  // past the int32 range
        Print(a, "T:key big {0} {1} {2} {3}", parts("ck", "colour"));
        SetM(a, "ck", "colour", Result("sequence_track_new", {D(kGroup)}));
        Print(a, "T:key struct {0} {1} {2} {3}", parts("ck", "colour"));
        SetM(a, "ck", "colour", Arr({D(INFINITY), D(NAN), D(1e300), D(0.5)}));
        Print(a, "T:key extremes {0} {1} {2} {3}", parts("ck", "colour"));
    }, 3, [&](VMAssembler& a) {
        AtFrame(a, 2, [&](VMAssembler& b) {
            Set(b, -1, "inst", Result("layer_sequence_get_instance",
                                      {Result("array_get", {Result("layer_get_all_elements", {S("Seqs")}), D(0)})}));
            Set(b, -1, "node", Part("inst", "activeTracks", 0));
            Caught(b, "T:node undefined", [&](VMAssembler& c) { SetM(c, "node", "coloradd", undefined); });
            SetM(b, "node", "colormultiply", D(4278190335.0));  // past the int32 range
            Print(b, "T:node big {0} {1} {2} {3}", parts("node", "colormultiply"));
        });
    });
    SequenceRoom(g, "rm_script", {{.name = "n", .sequence = 0}});
    RunResult run = RunGame(g, dir, "T:");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.signal, 0) << run.all;
    const std::vector<std::string> want = {
        "T:key undefined err I32 argument is undefined",
        "T:key text err unable to convert string \"abc\" to integer",
        "T:key big 0.50 0 0 0",
        "T:key struct 0.50 0 0 0",
        "T:key extremes 0 0 0 0.50",
        "T:node undefined err I32 argument is undefined",
        "T:node big 0.50 0 0 0",
        "T:end",
    };
    EXPECT_EQ(run.lines, want) << run.all;
}

}  // namespace

namespace {

// A curve that has left the table keeps its index: written to a key's curve it is stored as
// that index, so the key reads the curve that took its slot since.
TEST_F(RunnerScriptInterface, ADestroyedCurveWrittenToAKeyIsStoredAsItsIndex)
{
    constexpr double kReal = 3;
    Game g;
    OneInstanceGame(g, [](VMAssembler& a) {
        Set(a, -1, "gone", Result("animcurve_create", {}));
        SetM(a, "gone", "name", S("gone"));
        Do(a, "animcurve_destroy", {V(-1, "gone")});
        Set(a, -1, "next", Result("animcurve_create", {}));
        SetM(a, "next", "name", S("next"));
        Set(a, -1, "key", Result("sequence_keyframedata_new", {D(kReal)}));
        SetM(a, "key", "curve", V(-1, "gone"));
        Set(a, -1, "read", M("key", "curve"));
        Print(a, "T:key curve {0}", {M("read", "name")});
    });
    RunResult run = RunGame(g, dir, "T:");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.lines, std::vector<std::string>{"T:key curve next"}) << run.all;
}

}  // namespace
