// Sequence and curve data where a game meets it, through the runner: linked tracks whose link
// ends at a track of another kind, negative list counts in track and sequence records, the slot
// order of a keyframe's channel map (first key, indexed reads, object lists, moments), and curve
// channels with huge sample counts or a type number of no smooth kind.
#include <gtest/gtest.h>

#include <pthread.h>

#include <cstdio>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/DataFileWriter_Assets.h"
#include "tests/support/DataFileWriter_Sequences.h"
#include "tests/support/ImageEncode.h"
#include "tests/support/RunnerGame.h"
#include "tests/support/SequenceGame.h"

using namespace rungame;

namespace {

constexpr uint32_t EV_BEGIN_STEP = 1;

class RunnerSequenceData : public RunnerTestBase {
protected:
    RunnerSequenceData() : RunnerTestBase("zk_sequences_data_") {}

    // A 64 x 64 room holding the probe (object 0, id 100001) and the layer "Seqs" with the
    // given sequence elements.
    static void Room(Game& g, std::vector<datafile::LayerSequenceSpec> sequences)
    {
        g.header.windowWidth = 64;
        g.header.windowHeight = 64;
        datafile::RoomSpec r;
        r.name = "rm_data";
        r.width = 64;
        r.height = 64;
        r.entryVersion = 3;
        r.instances = {{.objectIndex = 0, .id = 100001}};
        datafile::RoomLayerSpec inst = datafile::InstanceLayer("Probe", 1, {100001}, -100);
        datafile::RoomLayerSpec assets = datafile::AssetLayer("Seqs", 2, 0);
        assets.assetSequences = std::move(sequences);
        r.layers = {inst, assets};
        g.rooms = {r};
    }
    // global.frame counts the frames (Begin Step of the probe).
    static Game::Event Counter()
    {
        return {EV_STEP, EV_BEGIN_STEP, [](VMAssembler& a) {
                    a.PushV(-5, "frame").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-5, "frame");
                }};
    }
    // Runs body in the Step event of the frame global.frame equals n.
    static Game::Event StepAt(int n, const std::function<void(VMAssembler&)>& body)
    {
        return {EV_STEP, 0, [n, body](VMAssembler& a) {
                    const int skip = a.Label();
                    a.PushV(-5, "frame").PushD(n).Set(3, VMT_DOUBLE, VMT_VAR).Bf(skip);
                    body(a);
                    a.Bind(skip);
                }};
    }
    // At frame 3: "T:levels <n> puppets <p> objects <o>" (see the definition), then the element
    // is destroyed; frame 6 prints "T:on" and ends the game.
    static void CountLevels(Game& g);
};

// object.member
Push M(const Push& object, const std::string& member)
{
    return [=](VMAssembler& a) {
        object(a);
        a.PushV(-9, member);
    };
}
// object.member[i]
Push MI(const Push& object, const std::string& member, int i)
{
    return [=](VMAssembler& a) {
        object(a);
        a.PushI(i).PushV(-9, member, VMREF_CODE_IN_WORD);
    };
}
// object.member = value
void SetM(VMAssembler& a, const Push& object, const std::string& member, const Push& value)
{
    value(a);
    object(a);
    a.Pop(-9, member);
}
Push TrackName(const Push& track) { return Result("sequence_track_get_name", {track}); }
Push At(const Push& array, int i) { return Result("array_get", {array, D(i)}); }
Push Len(const Push& array) { return Result("array_length", {array}); }

// Two sprites: 0 a 16 x 16 square, 1 an 8 x 8 one.
void AddSprites(Game& g)
{
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        auto labels = datafile::WritePageEntries(
            w, {{.srcW = 16, .srcH = 16, .dstW = 16, .dstH = 16, .boundW = 16, .boundH = 16, .texture = 0},
                {.srcW = 8, .srcH = 8, .dstW = 8, .dstH = 8, .boundW = 8, .boundH = 8, .texture = 1}});
        datafile::TextureSpec a, b;
        a.blob = imagefix::EncodePNG_RGBA(16, 16, std::vector<uint8_t>(16 * 16 * 4, 255));
        b.blob = imagefix::EncodePNG_RGBA(8, 8, std::vector<uint8_t>(8 * 8 * 4, 255));
        datafile::ChunkWriter& txtr = w.Textures({a, b});
        txtr.Zeros((4 - txtr.Size() % 4) % 4);
        datafile::SpriteSpec s0, s1;
        s0.name = "spr_big";
        s0.width = s0.height = 16;
        s0.bboxRight = s0.bboxBottom = 15;
        s0.frames = {labels[0]};
        s1.name = "spr_small";
        s1.width = s1.height = 8;
        s1.bboxRight = s1.bboxBottom = 7;
        s1.frames = {labels[1]};
        datafile::ChunkWriter& sprt = datafile::WriteSprites(w, {s0, s1});
        sprt.Zeros((4 - sprt.Size() % 4) % 4);
    });
}

// A graphic track linked to a real track keeps its graphic keys in its own store: the real
// track's store (which its parent's position row reads as curve keys) stays empty. Track ids are
// given in load order: P 0, its sub-track R 1, G 2.
TEST_F(RunnerSequenceData, ALinkToATrackOfAnotherKindKeepsTheKeysInTheTracksOwnStore)
{
    Game g;
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        datafile::TrackSpec r;
        r.model = "KSRealTrack";
        r.name = "position";
        r.builtinParameter = 14;
        datafile::TrackSpec p;
        p.name = "parent";
        p.children = {r};
        datafile::TrackSpec linked;
        linked.name = "linked";
        linked.tags = {{0, 1}};
        linked.keyframes = {{0, 10, false, false, {datafile::GraphicKey(1, 0)}}};
        datafile::SequenceSpec s;
        s.name = "seq_link";
        s.length = 100;
        s.tracks = {p, linked};
        datafile::SequenceChunk(w, {s});
    });
    const Push seq = Result("sequence_get", {S("seq_link")});
    g.Object("probe", {{EV_CREATE, 0, [](VMAssembler& a) { Set(a, -5, "frame", D(0)); }}, Counter(),
                       StepAt(3, [&](VMAssembler& a) {
                           // The track list runs last record first: G, then P.
                           const Push gTrack = At(M(seq, "tracks"), 0), pTrack = At(M(seq, "tracks"), 1);
                           const Push rTrack = At(M(pTrack, "tracks"), 0);
                           Print(a, "T:{0} keys {1}, {2} keys {3}, linked to {4}",
                                 {TrackName(rTrack), Len(M(rTrack, "keyframes")), TrackName(gTrack),
                                  Len(M(gTrack, "keyframes")), TrackName(M(gTrack, "linkedTrack"))});
                           Do(a, "game_end");
                       })});
    Room(g, {{.name = "e", .sequence = 0}});
    RunResult run = RunGame(g, dir, "T:");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.signal, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"T:position keys 0, linked keys 1, linked to position"})) << run.all;
}

// A negative tag, resource, sub-track, track or event-function count reads no entry; the rest of
// the record is read from where the list would have begun.
TEST_F(RunnerSequenceData, NegativeListCountsReadNothing)
{
    Game g;
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        datafile::TrackSpec t;
        t.name = "plain";
        t.tagCountOverride = -1;
        t.resourceCountOverride = -2;
        t.childCountOverride = -3;
        t.keyframes = {{0, 10, false, false, {datafile::GraphicKey(0)}}, {10, 10, false, false, {datafile::GraphicKey(1)}}};
        datafile::SequenceSpec a;
        a.name = "seq_negative";
        a.tracks = {t};
        a.functionCountOverride = -1;
        a.moments = {{5, 0, false, false, {datafile::MomentKey("")}}};
        datafile::SequenceSpec b;
        b.name = "seq_no_tracks";
        b.trackCountOverride = -1;
        datafile::SequenceChunk(w, {a, b});
    });
    OneInstanceGame(g, [](VMAssembler& c) {
        const Push a = Result("sequence_get", {S("seq_negative")});
        const Push b = Result("sequence_get", {S("seq_no_tracks")});
        const Push track = At(M(a, "tracks"), 0);
        Print(c, "T:tracks {0} {1} keys {2} visible {3} sub-tracks {4} moments {5}",
              {Len(M(a, "tracks")), TrackName(track), Len(M(track, "keyframes")), M(track, "visible"),
               Len(M(track, "tracks")), Len(M(a, "momentKeyframes"))});
        Print(c, "T:second {0} tracks {1}", {Result("sequence_get_name", {b}), Len(M(b, "tracks"))});
    });
    RunResult run = RunGame(g, dir, "T:");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    const std::vector<std::string> want = {
        "T:tracks 1 plain keys 2 visible 1 sub-tracks 0 moments 1",
        "T:second seq_no_tracks tracks 0",
    };
    EXPECT_EQ(run.lines, want) << run.all;
}

// A keyframe's channel map is walked in slot order. Keys filed under channels 0 and 1 (a map of
// two slots) stand as [1, 0]; channels 3, 0 and 7, filed in that order, as [3, 7, 0]. So the
// graphic track shows channel 1's sprite, the moment runs channel 1's function, the first indexed
// channel is channel 1, and the objects of an instance keyframe come in slot order. The whole
// "channels" array goes by each key's present channel.
TEST_F(RunnerSequenceData, AKeyframesChannelsGoByTheMapsSlotOrder)
{
    Game g;
    AddSprites(g);
    VMAssembler ma, mb;
    Print(ma, "T:moment of channel 0");
    Print(mb, "T:moment of channel 1");
    g.Script("scr_ch0", ma);
    g.Script("scr_ch1", mb);
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        datafile::TrackSpec graphic;
        graphic.name = "shown";
        graphic.keyframes = {{0, 1000, false, false, {datafile::GraphicKey(0, 0), datafile::GraphicKey(1, 1)}}};
        datafile::SequenceSpec slots;
        slots.name = "seq_slots";
        slots.length = 1000;
        slots.tracks = {graphic};
        slots.moments = {{1, 0, false, false, {datafile::MomentKey("scr_ch0", 0), datafile::MomentKey("scr_ch1", 1)}}};
        datafile::TrackSpec puppets;
        puppets.model = "KSInstanceTrack";
        puppets.keyframes = {{0, 10, false, false, {datafile::WordKey(10, 0), datafile::WordKey(11, 1)}},
                             {10, 10, false, false,
                              {datafile::WordKey(23, 3), datafile::WordKey(20, 0), datafile::WordKey(27, 7)}}};
        datafile::SequenceSpec objects;
        objects.name = "seq_objects";
        objects.tracks = {puppets};
        datafile::SequenceChunk(w, {slots, objects});
    });
    const Push kf = At(M(At(M(Result("sequence_get", {S("seq_slots")}), "tracks"), 0), "keyframes"), 0);
    g.Object("probe",
             {{EV_CREATE, 0, [](VMAssembler& a) { Set(a, -5, "frame", D(0)); }}, Counter(),
              StepAt(3, [&](VMAssembler& a) {
                  Set(a, -1, "el", At(Result("layer_get_all_elements", {S("Seqs")}), 0));
                  const Push node = At(M(Result("layer_sequence_get_instance", {V(-1, "el")}), "activeTracks"), 0);
                  Print(a, "T:shows sprite {0}", {M(node, "spriteIndex")});
                  Print(a, "T:indexed {0} {1}, whole {2} {3}",
                        {M(MI(kf, "channels", 0), "channel"), M(MI(kf, "channels", 1), "channel"),
                         M(At(M(kf, "channels"), 0), "channel"), M(At(M(kf, "channels"), 1), "channel")});
                  // A key renumbered in place keeps its slot; the whole array sorts it anew.
                  SetM(a, MI(kf, "channels", 1), "channel", D(5));
                  Print(a, "T:renumbered indexed {0} {1}, whole {2} {3}",
                        {M(MI(kf, "channels", 0), "channel"), M(MI(kf, "channels", 1), "channel"),
                         M(At(M(kf, "channels"), 0), "channel"), M(At(M(kf, "channels"), 1), "channel")});
                  Set(a, -1, "objs", Result("sequence_get_objects", {Result("sequence_get", {S("seq_objects")})}));
                  Print(a, "T:objects {0} {1} {2} {3} {4} of {5}",
                        {At(V(-1, "objs"), 0), At(V(-1, "objs"), 1), At(V(-1, "objs"), 2), At(V(-1, "objs"), 3),
                         At(V(-1, "objs"), 4), Len(V(-1, "objs"))});
                  Do(a, "game_end");
              })});
    Room(g, {{.name = "e", .sequence = 0}});
    RunResult run = RunGame(g, dir, "T:");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.signal, 0) << run.all;
    const std::vector<std::string> want = {
        "T:moment of channel 1",
        "T:shows sprite 1",
        "T:indexed 1 0, whole 0 1",
        "T:renumbered indexed 1 5, whole 1 5",
        "T:objects 11 10 23 27 20 of 5",
    };
    EXPECT_EQ(run.lines, want) << run.all;
}

// A channel samples a smooth curve at most a bounded number of times in all, whatever its
// iteration count (the count itself is kept as given), and keeps a type number of no smooth kind
// as read, sampling it as a straight line.
TEST_F(RunnerSequenceData, CurveChannelsKeepTheirNumbersAndSampleABoundedNumberOfTimes)
{
    Game g;
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        const std::vector<datafile::CurvePointSpec> line = {{0, 0}, {1, 10}};
        datafile::CurveSpec c;
        c.name = "curve_data";
        c.channels = {{"odd", 7, 16, line}, {"bezier", 2, 500000000, line}, {"wrapping", 2, 1200000000, line},
                      {"catmull", 1, 500000000, line}};
        datafile::CurveChunk(w, {c});
    });
    OneInstanceGame(g, [](VMAssembler& c) {
        const Push curve = Result("animcurve_get", {D(0)});
        for (const char* name : {"odd", "bezier", "wrapping", "catmull"}) {
            const Push ch = Result("animcurve_get_channel", {curve, S(name)});
            Print(c, std::string("T:") + name + " type {0} iterations {1} at half {2}",
                  {M(ch, "type"), M(ch, "iterations"),
                   Result("round", {[ch](VMAssembler& a) {
                              Call(a, "animcurve_channel_evaluate", {ch, D(0.5)});
                              a.PushD(100).Op(VMOP_MUL, VMT_DOUBLE, VMT_VAR);
                          }})});
        }
        // A channel made by a script, its count set past the bound.
        Set(c, -1, "ch", Result("animcurve_channel_new", {}));
        Set(c, -1, "p0", Result("animcurve_point_new", {}));
        Set(c, -1, "p1", Result("animcurve_point_new", {}));
        SetM(c, V(-1, "p1"), "posx", D(1));
        SetM(c, V(-1, "p1"), "value", D(10));
        SetM(c, V(-1, "ch"), "points", Result("@@NewKSLArray@@", {V(-1, "p0"), V(-1, "p1")}));
        for (int type : {1, 2}) {
            SetM(c, V(-1, "ch"), "type", D(type));
            SetM(c, V(-1, "ch"), "iterations", D(500000000));
            Print(c, "T:script type {0} iterations {1} at half {2}",
                  {M(V(-1, "ch"), "type"), M(V(-1, "ch"), "iterations"),
                   Result("round", {[](VMAssembler& a) {
                              Call(a, "animcurve_channel_evaluate", {V(-1, "ch"), D(0.5)});
                              a.PushD(100).Op(VMOP_MUL, VMT_DOUBLE, VMT_VAR);
                          }})});
        }
    });
    // Sampling the counts as given would reach for gigabytes.
    RunResult run = RunGameMemoryLimited(g, dir, "T:", 1024);
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    const std::vector<std::string> want = {
        "T:odd type 7 iterations 16 at half 500",
        "T:bezier type 2 iterations 500000000 at half 500",
        "T:wrapping type 2 iterations 1200000000 at half 500",
        "T:catmull type 1 iterations 500000000 at half 500",
        "T:script type 1 iterations 500000000 at half 500",
        "T:script type 2 iterations 500000000 at half 500",
    };
    EXPECT_EQ(run.lines, want) << run.all;
}

// A curve of the curve chunk takes its position in the chunk as its index, also when a track
// read before the chunk took the first slot: the lookup by its name then gives index 0, which
// names the track's (unnamed) curve, while the chunk's curve sits in slot 1.
TEST_F(RunnerSequenceData, AChunkCurveIsIndexedByItsPositionInTheChunk)
{
    Game g;
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        datafile::TrackSpec track;
        track.model = "KSRealTrack";
        track.name = "owner";
        track.ownedCurves = {datafile::CurveSpec{"", {{"x", 0, 16, {{0, 0}, {1, 1}}}}}};
        datafile::SequenceSpec s;
        s.name = "seq_owner";
        s.tracks = {track};
        datafile::SequenceChunk(w, {s});
        datafile::CurveSpec c;
        c.name = "curve_data";
        c.channels = {{"x", 0, 16, {{0, 0}, {1, 1}}}};
        datafile::CurveChunk(w, {c});
    });
    OneInstanceGame(g, [](VMAssembler& c) {
        const Push index = Result("asset_get_index", {S("curve_data")});
        Print(c, "T:index {0} name [{1}] slot 1 [{2}]",
              {index, M(Result("animcurve_get", {index}), "name"), M(Result("animcurve_get", {D(1)}), "name")});
    });
    RunResult run = RunGame(g, dir, "T:");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"T:index 0 name [] slot 1 [curve_data]"})) << run.all;
}

// At frame 3: "T:levels <n> puppets <p> objects <o>", n the depth of the evaluation nodes under
// the element's instance (following each node's first sub-node), p the puppets the set-up made,
// o the length of sequence_get_objects of the played sequence; the element is then destroyed,
// the collector run, and frame 6 prints "T:on" and ends the game.
void RunnerSequenceData::CountLevels(Game& g)
{
    // The element is taken before the set-up places puppets on its layer.
    g.Object("probe", {{EV_CREATE, 0, [](VMAssembler& a) {
                            Set(a, -5, "frame", D(0));
                            Set(a, -1, "el", At(Result("layer_get_all_elements", {S("Seqs")}), 0));
                        }},
                       Counter(),
                       {EV_STEP, 0, [](VMAssembler& step) {
                            AtFrame(step, 3, [](VMAssembler& a) {
                                Set(a, -1, "n", M(Result("layer_sequence_get_instance", {V(-1, "el")}), "activeTracks"));
                                Set(a, -1, "levels", D(0));
                                const int top = a.Label(), done = a.Label();
                                a.Bind(top);
                                a.PushD(0);
                                Call(a, "array_length", {V(-1, "n")}).Set(1, VMT_DOUBLE, VMT_VAR).Bf(done);
                                Set(a, -1, "n", M(At(V(-1, "n"), 0), "activeTracks"));
                                a.PushV(-1, "levels").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-1, "levels");
                                a.B(top);
                                a.Bind(done);
                                Print(a, "T:levels {0} puppets {1} objects {2}",
                                      {V(-1, "levels"), Result("instance_number", {D(1)}),
                                       Len(Result("sequence_get_objects", {D(0)}))});
                                Do(a, "layer_sequence_destroy", {V(-1, "el")});
                                Do(a, "gc_collect");
                            });
                            AtFrame(step, 6, [](VMAssembler& a) {
                                Print(a, "T:on");
                                Do(a, "game_end");
                            });
                        }}});
    g.Object("obj_puppet", {});
    Room(g, {{.name = "deep", .sequence = 0}});
}

// Sequences 0 to count - 1, each a chain of depth tracks one under the other: the deepest track of
// sequence i is a sequence track placing sequence i + 1 at key 0, that of the last sequence an
// instance track placing obj_puppet (object 1). Played from the first, the track tree nests
// count x depth levels while no record nests deeper than depth.
void NestedChain(Game& g, int count, int depth)
{
    g.extraChunks.push_back([count, depth](datafile::DataFileWriter& w) {
        std::vector<datafile::SequenceSpec> all;
        for (int i = 0; i < count; ++i) {
            datafile::TrackSpec t;
            t.model = i + 1 < count ? "KSSequenceTrack" : "KSInstanceTrack";
            t.name = "deepest";
            t.keyframes = {{0, 1000, false, false, {datafile::WordKey(i + 1 < count ? i + 1 : 1)}}};
            for (int d = 1; d < depth; ++d) {
                datafile::TrackSpec p;
                p.name = "g";
                p.keyframes = {{0, 1000, false, false, {datafile::GraphicKey(-1)}}};
                p.children.push_back(std::move(t));
                t = std::move(p);
            }
            datafile::SequenceSpec s;
            s.name = "seq_" + std::to_string(i);
            s.length = 1000;
            s.tracks = {std::move(t)};
            all.push_back(std::move(s));
        }
        datafile::SequenceChunk(w, all);
    });
}

}  // namespace

// Track trees are walked by recursion, one stack frame per level, by the load, the set-up, the
// evaluation, the drawing and sequence_get_objects. A tree that fits plays whole. One nested past
// the stack (chained through nested sequences, so that every record loads; the runner's stack is
// held to 2 MiB so that the tree stays small) plays, is drawn and is destroyed as deep as the
// stack holds, and the game plays on.
TEST_F(RunnerSequenceData, TrackTreesNestedPastTheStackPlayAsDeepAsItHolds)
{
    struct Case {
        int count, depth, stackKiB;
        bool whole;
    };
    for (const Case& c : {Case{10, 100, 0, true}, Case{2000, 10, 2048, false}}) {
        SCOPED_TRACE(c.count * c.depth);
        Game g;
        NestedChain(g, c.count, c.depth);
        CountLevels(g);
        RunResult run = c.stackKiB ? RunGameWithStack(g, dir, "T:", c.stackKiB) : RunGame(g, dir, "T:");
        ASSERT_FALSE(run.child.timedOut) << run.all;
        EXPECT_EQ(run.child.signal, 0);
        EXPECT_EQ(run.child.exitCode, 0);
        ASSERT_EQ(run.lines.size(), 2u) << run.all;
        EXPECT_EQ(run.lines[1], "T:on");
        int levels = -1, puppets = -1, objects = -1;
        ASSERT_EQ(std::sscanf(run.lines[0].c_str(), "T:levels %d puppets %d objects %d", &levels, &puppets, &objects), 3)
            << run.lines[0];
        if (c.whole) {
            EXPECT_EQ(levels, c.count * c.depth);
            EXPECT_EQ(puppets, 1);
            EXPECT_EQ(objects, 1);
        } else {
            EXPECT_GT(levels, c.depth);
            EXPECT_LT(levels, c.count * c.depth);
            EXPECT_EQ(puppets, 0);
            EXPECT_EQ(objects, 0);
        }
    }
}

// Runs work on a thread with a 64 MiB stack: the data-file writer and the test's own copy of a
// deeply nested record recurse once per level too.
void OnLargeStack(const std::function<void()>& work)
{
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, size_t(64) << 20);
    pthread_t thread;
    auto run = [](void* w) -> void* {
        (*static_cast<const std::function<void()>*>(w))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&work)), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

// A single record nested past what the stack holds for reading it refuses the data file with the
// reason, where reading on would overflow the stack (the runner's stack is held to 1 MiB).
TEST_F(RunnerSequenceData, ARecordNestedPastTheStackIsRefused)
{
    RunResult run;
    OnLargeStack([&] {
        Game g;
        NestedChain(g, 1, 20000);
        CountLevels(g);
        run = RunGameWithStack(g, dir, "T:", 1024);
    });
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.signal, 0);
    EXPECT_TRUE(run.lines.empty()) << run.all;
    EXPECT_NE(run.all.find("tracks are nested too deeply"), std::string::npos) << run.all;
}

namespace {

// The script-visible objects of the asset system whose members are native accessors: a
// curve of the curve chunk, its channel and point, a sequence of the sequence chunk and its
// track. Each pusher leaves the object on the stack.
struct AccessorObject {
    const char* kind;
    Push object;
};
std::vector<AccessorObject> AccessorObjects()
{
    const Push curve = Result("animcurve_get", {Result("asset_get_index", {S("curve_data")})});
    const Push sequence = Result("sequence_get", {Result("asset_get_index", {S("seq_owner")})});
    return {{"curve", curve},
            {"channel", MI(curve, "channels", 0)},
            {"point", MI(MI(curve, "channels", 0), "points", 0)},
            {"sequence", sequence},
            {"track", MI(sequence, "tracks", 0)}};
}

void AccessorChunks(Game& g)
{
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        datafile::TrackSpec track;
        track.model = "KSRealTrack";
        track.name = "owner";
        track.ownedCurves = {datafile::CurveSpec{"", {{"x", 0, 16, {{0, 0}, {1, 1}}}}}};
        datafile::SequenceSpec s;
        s.name = "seq_owner";
        s.tracks = {track};
        datafile::SequenceChunk(w, {s});
        datafile::CurveSpec c;
        c.name = "curve_data";
        c.channels = {{"x", 0, 16, {{0, 0}, {1, 1}}}};
        datafile::CurveChunk(w, {c});
    });
}

// Reading a member whose accessor's getter returns a string, over and over, holds the memory in
// use level: the getter's result goes straight into the reader's value. The members read are
// those the objects list themselves (a first run prints each object's member names and which of
// them read as strings), so every string accessor the asset objects register is read.
TEST_F(RunnerSequenceData, StringAccessorsReadManyTimesHoldMemoryLevel)
{
    Game listing;
    AccessorChunks(listing);
    OneInstanceGame(listing, [](VMAssembler& c) {
        for (const AccessorObject& o : AccessorObjects()) {
            Set(c, -1, "o", o.object);
            // The members are the accessors of the object's prototype.
            Set(c, -1, "names", Result("variable_struct_get_names", {Result("static_get", {V(-1, "o")})}));
            Set(c, -1, "i", D(0));
            const int top = c.Label(), done = c.Label();
            c.Bind(top);
            c.PushV(-1, "i");
            Call(c, "array_length", {V(-1, "names")}).Set(1, VMT_VAR, VMT_VAR).Bf(done);
            Set(c, -1, "n", Result("array_get", {V(-1, "names"), V(-1, "i")}));
            Print(c, std::string("L:") + o.kind + " {0} {1}",
                  {V(-1, "n"), Result("is_string", {Result("variable_struct_get", {V(-1, "o"), V(-1, "n")})})});
            c.PushV(-1, "i").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-1, "i");
            c.B(top);
            c.Bind(done);
        }
    });
    RunResult list = RunGame(listing, dir, "L:");
    ASSERT_EQ(list.child.exitCode, 0) << list.all;
    struct Row {
        std::string kind, member;
    };
    std::vector<Row> rows;
    for (const std::string& line : list.lines) {
        std::istringstream in(line.substr(2));
        std::string kind, member, isString;
        in >> kind >> member >> isString;
        if (isString == "1") rows.push_back({kind, member});
    }
    std::set<std::string> kinds;
    for (const Row& r : rows) kinds.insert(r.kind);
    ASSERT_EQ(kinds, (std::set<std::string>{"curve", "channel", "sequence", "track"})) << list.all;

    constexpr int kReads = 20000;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.kind + "." + row.member);
        Game g;
        AccessorChunks(g);
        Push object;
        for (const AccessorObject& o : AccessorObjects())
            if (row.kind == o.kind) object = o.object;
        // Frame 1 reads kReads times (so every pool and area reaches its size); frames 2 and 3
        // note the memory in use, frame 2 reading as many times again in between.
        auto reads = [object, member = row.member](VMAssembler& a) {
            Set(a, -1, "o", object);
            Set(a, -1, "i", D(0));
            const int top = a.Label(), done = a.Label();
            a.Bind(top);
            a.PushV(-1, "i").PushD(kReads).Set(1, VMT_DOUBLE, VMT_VAR).Bf(done);
            Set(a, -1, "v", M(V(-1, "o"), member));
            a.PushV(-1, "i").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-1, "i");
            a.B(top);
            a.Bind(done);
        };
        const Push used = M(Result("debug_event", {S("DumpMemory"), D(1)}), "totalUsed");
        g.Object("obj_probe", {{EV_CREATE, 0, [](VMAssembler& a) { Set(a, -5, "frame", D(0)); }},
                               Counter(),
                               {EV_STEP, 0, [&](VMAssembler& a) {
                                    AtFrame(a, 1, reads);
                                    AtFrame(a, 2, [&](VMAssembler& b) {
                                        Set(b, -5, "before", used);
                                        reads(b);
                                    });
                                    AtFrame(a, 3, [&](VMAssembler& b) {
                                        Print(b, "T:grew {0}", {[&](VMAssembler& c) {
                                                  used(c);
                                                  c.PushV(-5, "before").Op(VMOP_SUB, VMT_VAR, VMT_VAR);
                                              }});
                                        Do(b, "game_end");
                                    });
                                }}});
        datafile::RoomSpec r;
        r.instances = {{.objectIndex = 0, .id = 100001}};
        g.rooms = {r};
        RunResult run = RunGame(g, dir, "T:");
        ASSERT_EQ(run.child.exitCode, 0) << run.all;
        ASSERT_EQ(run.lines.size(), 1u) << run.all;
        // A reference lost per read keeps a string record and its text: 16 bytes and more each.
        EXPECT_LT(std::stod(run.lines[0].substr(7)), 8.0 * kReads) << run.all;
    }
}

}  // namespace
