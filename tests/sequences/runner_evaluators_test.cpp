// The track evaluators where a game meets them, through the runner: a graphic track's sprite
// broadcasting its own messages, instance tracks animating, scaling and driving the instances
// they create, audio-track nodes, nested sequences met on the head's way, object overrides,
// particle keys, broadcast order, the life-cycle of sequence elements in the room's list and
// parameter rows whose curve is missing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/DataFileWriter_Assets.h"
#include "tests/support/DataFileWriter_Audio.h"
#include "tests/support/DataFileWriter_Sequences.h"
#include "tests/support/ImageEncode.h"
#include "tests/support/RunnerGame.h"
#include "tests/support/SequenceGame.h"

using namespace rungame;

namespace {

constexpr uint32_t EV_BEGIN_STEP = 1;

class RunnerEvaluators : public RunnerTestBase {
protected:
    RunnerEvaluators() : RunnerTestBase("zk_sequences_evaluators_") {}

    // global.frame counts the frames (Begin Step of the probe); global.el is the first element
    // of "Seqs".
    static Game::Event Counter()
    {
        return {EV_STEP, EV_BEGIN_STEP, [](VMAssembler& a) {
                    CountFrame(a);
                }};
    }
    static Game::Event Setup(const std::function<void(VMAssembler&)>& more = {})
    {
        return {EV_CREATE, 0, [more](VMAssembler& a) {
                    Set(a, -5, "frame", D(0));
                    Set(a, -5, "el", Result("array_get", {Result("layer_get_all_elements", {S("Seqs")}), D(0)}));
                    if (more) more(a);
                }};
    }
    // Property name of the first top-level evaluation node of the sequence instance of the
    // element in global.<element>.
    static Push Node(const std::string& element, const std::string& name)
    {
        return [element, name](VMAssembler& a) {
            Set(a, -1, "seqinst_", Result("layer_sequence_get_instance", {G(element)}));
            Set(a, -1, "nodes_", [](VMAssembler& b) { b.PushV(-1, "seqinst_").PushV(-9, "activeTracks"); });
            Set(a, -1, "node_", Result("array_get", {V(-1, "nodes_"), D(0)}));
            a.PushV(-1, "node_").PushV(-9, name);
        };
    }
    // a OP b (1 <, 2 <=, 3 ==, 4 !=, 5 >=, 6 >) as a value.
    static Push Compare(const Push& a, const Push& b, int op)
    {
        return [a, b, op](VMAssembler& s) {
            a(s);
            b(s);
            s.Set(op, VMT_VAR, VMT_VAR).Conv(VMT_BOOL, VMT_VAR);
        };
    }
};

// Sprite 0: two 4 x 4 frames whose own sequence runs one frame a second (speed type 0) over
// length, mode as given, frame 0 from 0 and frame 1 from half the length, with the message
// "tick" at 1.
void AddSprite(Game& g, int32_t mode, float length)
{
    g.extraChunks.push_back([mode, length](datafile::DataFileWriter& w) {
        auto pages = datafile::WritePageEntries(w, {{.srcW = 4, .srcH = 4, .dstW = 4, .dstH = 4, .boundW = 4, .boundH = 4},
                                                    {.srcX = 4, .srcW = 4, .srcH = 4, .dstW = 4, .dstH = 4, .boundW = 4, .boundH = 4}});
        datafile::TextureSpec t;
        t.blob = imagefix::EncodePNG_RGBA(8, 4, SolidImage(8, 4, 0xFFFFFF));
        datafile::ChunkWriter& txtr = w.Textures({t});
        txtr.Zeros((4 - txtr.Size() % 4) % 4);
        datafile::SpriteSpec s;
        s.name = "spr_own";
        s.width = s.height = 4;
        s.bboxRight = s.bboxBottom = 3;
        s.frames = pages;
        s.entryVersion = 2;
        s.playbackSpeed = 1;
        s.playbackSpeedType = 0;
        s.sequence = [mode, length](datafile::ChunkWriter& c) {
            datafile::SequenceSpec q;
            q.name = "spr_own";
            q.playbackMode = mode;
            q.playbackSpeed = 1;
            q.playbackSpeedType = 0;
            q.length = length;
            q.messages = {{1, 0, false, false, {datafile::MessageKey({"tick"})}}};
            datafile::TrackSpec frames;
            frames.model = "KSSpriteFramesTrack";
            frames.name = "frames";
            frames.keyframes = {{0, length / 2, false, false, {datafile::WordKey(0)}},
                                {length / 2, length / 2, false, false, {datafile::WordKey(1)}}};
            q.tracks = {frames};
            datafile::WriteSequenceRecord(c, q);
        };
        datafile::ChunkWriter& sprt = datafile::WriteSprites(w, {s});
        sprt.Zeros((4 - sprt.Size() % 4) % 4);
    });
}

datafile::TrackSpec Param(int32_t index, const std::string& name, std::vector<datafile::KeySpec> keys)
{
    datafile::TrackSpec p;
    p.model = "KSRealTrack";
    p.name = name;
    p.builtinParameter = index;
    p.keyframes = {{0, 1000, false, false, std::move(keys)}};
    return p;
}

datafile::SequenceSpec Played(const std::string& name, std::vector<datafile::TrackSpec> tracks, float length = 1000)
{
    datafile::SequenceSpec s;
    s.name = name;
    s.length = length;
    s.tracks = std::move(tracks);
    return s;
}

TEST_F(RunnerEvaluators, AGraphicTrackBroadcastsItsSpritesOwnMessages)
{
    Game g;
    AddSprite(g, 0, 10);
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        datafile::TrackSpec graphic;
        graphic.name = "shown";
        graphic.keyframes = {{0, 1000, false, false, {datafile::GraphicKey(0)}}};
        datafile::SequenceChunk(w, {Played("seq_graphic", {graphic})});
    });
    g.Object("probe", {Setup(), Counter(),
                       {EV_STEP, 0, [](VMAssembler& a) { AtFrame(a, 4, [](VMAssembler& b) { Do(b, "game_end"); }); }},
                       {EV_OTHER, 76, [](VMAssembler& a) {
                            Print(a, "T:msg {0} {1} frame {2} id {3}",
                                  {Result("ds_map_find_value", {V(-1, "event_data"), S("message")}),
                                   Result("ds_map_find_value", {V(-1, "event_data"), S("event_type")}), G("frame"),
                                   Result("ds_map_find_value", {V(-1, "event_data"), S("element_id")})});
                        }}});
    SequenceRoom(g, "rm_eval", {{.name = "e", .sequence = 0}});
    RunResult run = RunGame(g, dir, "T:");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.signal, 0) << run.all;
    // The time in the key (1 -> 2 at one sprite frame per played frame) passes the message at 1;
    // the id is the sequence instance's.
    EXPECT_EQ(run.lines, (std::vector<std::string>{"T:msg tick sprite event frame 2 id 0"})) << run.all;
}

TEST_F(RunnerEvaluators, InstanceTracksAnimateScaleAndDriveTheirInstances)
{
    Game g;
    AddSprite(g, 1, 4);
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        datafile::TrackSpec puppet;
        puppet.model = "KSInstanceTrack";
        puppet.name = "puppet";
        puppet.keyframes = {{0, 1000, false, false, {datafile::WordKey(1)}}};
        puppet.children = {Param(17, "image_speed", {datafile::RealKey(1)}),
                           Param(15, "scale", {datafile::RealKey(2, -1, 0), datafile::RealKey(2, -1, 1)})};
        datafile::SequenceChunk(w, {Played("seq_puppet", {puppet})});
    });
    g.Object("probe", {Setup(), Counter(),
                       {EV_STEP, 2, [](VMAssembler& a) { AtFrame(a, 4, [](VMAssembler& b) { Do(b, "game_end"); }); }}});
    const int puppet = g.Object(
        "obj_puppet",
        {{EV_CREATE, 0,
          [](VMAssembler& a) {
              Print(a, "T:create in_sequence {0} driven {1}",
                    {V(-1, "in_sequence"), Result("is_struct", {V(-1, "sequence_instance")})});
          }},
         {EV_STEP, 0, [](VMAssembler& a) {
              AtFrame(a, 3, [](VMAssembler& b) {
                  // The head is at 3: 3 frames of image speed 1 into the sprite's own looping
                  // sequence of length 4, whose second frame starts at 2.
                  Print(b, "T:step image {0} speed {1} xscale {2} bbox {3} driven {4}",
                        {V(-1, "image_index"), V(-1, "image_speed"), V(-1, "image_xscale"), V(-1, "bbox_right"),
                         Result("is_struct", {V(-1, "sequence_instance")})});
              });
          }}});
    g.objects[static_cast<size_t>(puppet)].sprite = 0;
    SequenceRoom(g, "rm_eval", {{.name = "p", .sequence = 0}});
    RunResult run = RunGame(g, dir, "T:");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.signal, 0) << run.all;
    const std::vector<std::string> want = {"T:create in_sequence 1 driven 1",
                                           "T:step image 1 speed 1 xscale 2 bbox 8 driven 1"};
    EXPECT_EQ(run.lines, want) << run.all;
}

// An instance track drives every instance of its keys that the instance table still holds, a
// deactivated one too: the element moved by script while the puppet is deactivated moves the
// puppet, which shows at its new place once activated again.
TEST_F(RunnerEvaluators, AnInstanceTrackDrivesItsDeactivatedInstance)
{
    Game g;
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        datafile::TrackSpec puppet;
        puppet.model = "KSInstanceTrack";
        puppet.name = "puppet";
        puppet.keyframes = {{0, 1000, false, false, {datafile::WordKey(1)}}};
        datafile::SequenceChunk(w, {Played("seq_puppet", {puppet})});
    });
    g.Object("probe", {Setup(), Counter(), {EV_STEP, 0, [](VMAssembler& a) {
                           AtFrame(a, 1, [](VMAssembler& b) {
                               Do(b, "instance_deactivate_object", {D(1)});
                               Do(b, "layer_sequence_x", {G("el"), D(100)});
                           });
                           AtFrame(a, 3, [](VMAssembler& b) { Do(b, "instance_activate_object", {D(1)}); });
                           AtFrame(a, 5, [](VMAssembler& b) { Do(b, "game_end"); });
                       }}});
    g.Object("obj_puppet", {{EV_STEP, 0, [](VMAssembler& a) {
                                 AtFrame(a, 4, [](VMAssembler& b) { Print(b, "T:x {0}", {V(-1, "x")}); });
                             }}});
    SequenceRoom(g, "rm_eval", {{.name = "p", .sequence = 0}});
    RunResult run = RunGame(g, dir, "T:");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.signal, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"T:x 100"})) << run.all;
}

// An instance track draws its instance's sprite as a room layer does: an instance of the plain
// transform (scale 1, angle 0, white, alpha 1) by the simple form, which takes the current draw
// alpha. The probe leaves the draw alpha at 0.5 after its GUI event; the next frame's white
// sprite is then drawn half over the room's colour.
TEST_F(RunnerEvaluators, AnInstanceTrackDrawsAPlainInstanceAsALayerDoes)
{
    Game g;
    AddSprite(g, 1, 4);
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        datafile::TrackSpec puppet;
        puppet.model = "KSInstanceTrack";
        puppet.name = "puppet";
        puppet.keyframes = {{0, 1000, false, false, {datafile::WordKey(1)}}};
        datafile::SequenceChunk(w, {Played("seq_puppet", {puppet})});
    });
    g.Object("probe", {Setup(), Counter(),
                       {8, 64, [](VMAssembler& a) {
                            AtFrame(a, 2, [](VMAssembler& b) { Do(b, "draw_set_alpha", {D(0.5)}); });
                            AtFrame(a, 3, [](VMAssembler& b) {
                                Print(b, "T:{0} {1}", {Result("draw_getpixel", {D(1), D(1)}), Result("draw_getpixel", {D(30), D(30)})});
                                Do(b, "game_end");
                            });
                        }}});
    const int puppet = g.Object("obj_puppet", {});
    g.objects[static_cast<size_t>(puppet)].sprite = 0;
    datafile::RoomSpec& r = SequenceRoom(g, "rm_eval", {{.name = "p", .sequence = 0}});
    r.backgroundColour = 0;
    RunResult run = RunGame(g, dir, "T:");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    ASSERT_EQ(run.lines.size(), 1u) << run.all;
    EXPECT_EQ(run.lines[0], "T:8355711 0") << "half of white over black; opaque white (16777215) would ignore the draw alpha";
}

TEST_F(RunnerEvaluators, AnAudioKeyWhoseSoundCannotStartStillNamesItsEmitter)
{
    Game g;
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        datafile::OptionsSpec o;
        o.flags |= 1u << 2;  // audio enabled
        w.Options(o);
        datafile::SoundSpec s;
        s.name = "snd_beep";
        s.fileName = "beep.wav";
        datafile::SoundChunk(w, {s});
        datafile::AudioChunk(w, {datafile::WavImage16(1, 48000, std::vector<int16_t>(48000, 8000))});
        datafile::TrackSpec missing, beep;
        missing.model = beep.model = "KSAudioTrack";
        missing.name = "missing";
        beep.name = "beep";
        missing.keyframes = {{0, 1000, false, false, {datafile::AudioKey(7)}}};
        beep.keyframes = {{0, 1000, false, false, {datafile::AudioKey(0)}}};
        datafile::SequenceChunk(w, {Played("seq_missing", {missing}), Played("seq_beep", {beep})});
    });
    g.Object("probe", {Setup([](VMAssembler& a) {
                           Set(a, -5, "beep", Result("array_get", {Result("layer_get_all_elements", {S("Seqs")}), D(1)}));
                       }),
                       Counter(),
                       {EV_STEP, 0, [](VMAssembler& a) {
                            AtFrame(a, 2, [](VMAssembler& b) {
                                Print(b, "T:missing emitter {0} sound {1}",
                                      {Compare(Node("el", "emitterIndex"), D(0), 5), Node("el", "soundIndex")});
                                Set(b, -5, "voice", Node("beep", "soundIndex"));
                                // The head stands still from now on.
                                Do(b, "layer_sequence_speedscale", {G("beep"), D(0)});
                            });
                            AtFrame(a, 4, [](VMAssembler& b) {
                                // A head standing still restarts the voice at every update.
                                Print(b, "T:beep playing {0} restarted {1}",
                                      {Compare(Node("beep", "soundIndex"), D(0), 5),
                                       Compare(Node("beep", "soundIndex"), G("voice"), 4)});
                                Do(b, "game_end");
                            });
                        }}});
    SequenceRoom(g, "rm_eval", {{.name = "m", .sequence = 0}, {.name = "b", .sequence = 1}});
    RunResult run = RunGame(g, dir, "T:");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.signal, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"T:missing emitter 1 sound -1", "T:beep playing 1 restarted 1"})) << run.all;
}

TEST_F(RunnerEvaluators, ANestedSequenceShowsTheKeyframeTheHeadMetOnItsWay)
{
    Game g;
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        datafile::TrackSpec nest;
        nest.model = "KSSequenceTrack";
        nest.name = "nest";
        nest.keyframes = {{0, 10, false, false, {datafile::WordKey(1)}}, {10, 10, false, false, {datafile::WordKey(2)}}};
        datafile::SequenceSpec outer = Played("seq_outer", {nest});
        outer.length = 20;
        outer.playbackMode = 1;
        datafile::SequenceChunk(w, {outer, Played("seq_a", {}, 10), Played("seq_b", {}, 10)});
    });
    g.Object("probe", {Setup(), Counter(), {EV_STEP, 0, [](VMAssembler& a) {
                           for (int f : {9, 10, 11, 19, 20, 21}) {
                               AtFrame(a, f, [f](VMAssembler& b) {
                                   Print(b, "T:" + std::to_string(f) + " {0}", {Node("el", "sequenceID")});
                                   if (f == 21) Do(b, "game_end");
                               });
                           }
                       }}});
    SequenceRoom(g, "rm_eval", {{.name = "n", .sequence = 0}});
    RunResult run = RunGame(g, dir, "T:");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.signal, 0) << run.all;
    // Head 10 is reached from 9: only the first keyframe was met, and it ends at 10; the second
    // shows from the next frame on. At 20 the loop wraps to 0 from 19: the first keyframe is
    // met after the wrap.
    const std::vector<std::string> want = {"T:9 1", "T:10 -1", "T:11 2", "T:19 2", "T:20 -1", "T:21 1"};
    EXPECT_EQ(run.lines, want) << run.all;
}

TEST_F(RunnerEvaluators, AnOverrideBelowTenThousandIsAnObjectAndAboveItAnInstance)
{
    Game g;
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        datafile::TrackSpec puppet;
        puppet.model = "KSInstanceTrack";
        puppet.name = "puppet";
        puppet.keyframes = {{0, 1000, false, false, {datafile::WordKey(1)}}};
        datafile::SequenceChunk(w, {Played("seq_puppet", {puppet})});
    });
    // Before the element's first update, the puppet's key is given the instance id 50000,
    // which names no instance: nothing is made and nothing is reported.
    g.Object("probe", {Setup([](VMAssembler& a) {
                           Do(a, "sequence_instance_override_object",
                              {Result("layer_sequence_get_instance", {G("el")}), D(1), D(50000)});
                       }),
                       Counter(),
                       {EV_STEP, 0, [](VMAssembler& a) {
                            AtFrame(a, 3, [](VMAssembler& b) {
                                Print(b, "T:puppets {0}", {Result("instance_number", {D(1)})});
                                Do(b, "game_end");
                            });
                        }}});
    g.Object("obj_puppet", {});
    SequenceRoom(g, "rm_eval", {{.name = "o", .sequence = 0}});
    RunResult run = RunGame(g, dir, "T:");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.signal, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"T:puppets 0"})) << run.all;
    EXPECT_EQ(run.all.find("non-existing object"), std::string::npos) << run.all;
}

TEST_F(RunnerEvaluators, ANewParticleKeyRestartsTheSystemEvenForTheSameAsset)
{
    Game g;
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        ParticleTrackAssets(w);
        datafile::TrackSpec track =
            SparksTrack({{0, 5, false, false, {datafile::WordKey(0)}}, {5, 995, false, false, {datafile::WordKey(0)}}});
        datafile::SequenceChunk(w, {Played("seq_sparks", {track})});
    });
    g.Object("probe", {Setup(), Counter(), {EV_STEP, 0, [](VMAssembler& a) {
                           for (int f : {4, 8}) {
                               AtFrame(a, f, [f](VMAssembler& b) {
                                   Print(b, "T:" + std::to_string(f) + " count {0}", {Result("part_particles_count", {D(0)})});
                                   if (f == 8) Do(b, "game_end");
                               });
                           }
                       }}});
    SequenceRoom(g, "rm_eval", {{.name = "s", .sequence = 0, .x = 16, .y = 16}});
    RunResult run = RunGame(g, dir, "T:");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.signal, 0) << run.all;
    // The second keyframe (from 5) starts a system of its own: at 8 it is as young as the first
    // one was at 4.
    EXPECT_EQ(run.lines, (std::vector<std::string>{"T:4 count 3", "T:8 count 3"})) << run.all;
}

TEST_F(RunnerEvaluators, BroadcastsGoThroughTheObjectsInListOrder)
{
    Game g;
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        datafile::SequenceSpec s = Played("seq_msg", {});
        s.messages = {{2, 1, false, false, {datafile::MessageKey({"hi"})}}};
        datafile::SequenceChunk(w, {s});
    });
    auto hear = [](const std::string& who) {
        return Game::Event{EV_OTHER, 76, [who](VMAssembler& a) {
                               Print(a, "T:" + who + " {0}", {Result("ds_map_find_value", {V(-1, "event_data"), S("message")})});
                           }};
    };
    g.Object("probe", {Setup(), Counter(), hear("probe"),
                       {EV_STEP, 0, [](VMAssembler& a) { AtFrame(a, 4, [](VMAssembler& b) { Do(b, "game_end"); }); }}});
    g.Object("listener", {hear("listener")});
    // The listener (object 1) is made before the probe (object 0).
    SequenceRoom(g, "rm_eval", {{.name = "m", .sequence = 0}},
         {{.objectIndex = 1, .id = 100001}, {.objectIndex = 0, .id = 100002}, {.objectIndex = 1, .id = 100003}});
    RunResult run = RunGame(g, dir, "T:");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.signal, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"T:probe hi", "T:listener hi", "T:listener hi"})) << run.all;
}

// Each listener is tested when its turn comes, not when the message starts: one that the first
// text's broadcast deactivated and the second text's activates before its turn hears the second.
TEST_F(RunnerEvaluators, ABroadcastTestsEachListenerWhenItsTurnComes)
{
    Game g;
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        datafile::SequenceSpec s = Played("seq_msg", {});
        s.messages = {{2, 1, false, false, {datafile::MessageKey({"a", "b"})}}};
        datafile::SequenceChunk(w, {s});
    });
    auto message = [](VMAssembler& a) { Result("ds_map_find_value", {V(-1, "event_data"), S("message")})(a); };
    g.Object("probe", {Setup([](VMAssembler& a) { Set(a, -5, "n", D(0)); }), Counter(),
                       {EV_OTHER, 76, [message](VMAssembler& a) {
                            Print(a, "T:probe {0}", {message});
                            const int second = a.Label();
                            IfGlobalIs(a, "n", 1, second);
                            Do(a, "instance_activate_object", {D(1)});
                            a.Bind(second);
                            const int first = a.Label();
                            IfGlobalIs(a, "n", 0, first);
                            Do(a, "instance_deactivate_object", {D(1)});
                            Set(a, -5, "n", D(1));
                            a.Bind(first);
                        }},
                       {EV_STEP, 0, [](VMAssembler& a) { AtFrame(a, 4, [](VMAssembler& b) { Do(b, "game_end"); }); }}});
    g.Object("listener", {{EV_OTHER, 76, [message](VMAssembler& a) { Print(a, "T:listener {0}", {message}); }}});
    SequenceRoom(g, "rm_eval", {{.name = "m", .sequence = 0}}, {{.objectIndex = 0, .id = 100001}, {.objectIndex = 1, .id = 100002}});
    RunResult run = RunGame(g, dir, "T:");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.signal, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"T:probe a", "T:probe b", "T:listener b"})) << run.all;
}

TEST_F(RunnerEvaluators, ElementsJoinAndLeaveTheRoomsListWhereTheFrameSeesThem)
{
    Game g;
    VMAssembler create;
    // The create event runs once the element is on the room's list.
    Print(create, "T:create exists {0}", {Result("sequence_instance_exists", {D(0)})});
    g.Script("scr_create", create);
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        std::vector<datafile::SequenceSpec> seqs;
        for (const char* m : {"a", "b", "c"}) {
            datafile::SequenceSpec s = Played(std::string("seq_") + m, {});
            s.messages = {{5, 1, false, false, {datafile::MessageKey({m})}}};
            seqs.push_back(s);
        }
        seqs[0].eventFunctions = {{0, "scr_create"}};
        // seq_spawn's instance track makes a spawner, whose Create event adds an element of
        // seq_b in the middle of the tick.
        datafile::TrackSpec spawner;
        spawner.model = "KSInstanceTrack";
        spawner.name = "spawner";
        spawner.keyframes = {{0, 1000, false, false, {datafile::WordKey(1)}}};
        seqs.push_back(Played("seq_spawn", {spawner}));
        datafile::SequenceChunk(w, seqs);
    });
    g.Object("probe", {Setup([](VMAssembler& a) {
                           Set(a, -5, "els", Result("layer_get_all_elements", {S("Seqs")}));
                       }),
                       Counter(),
                       {EV_STEP, 0,
                        [](VMAssembler& a) {
                            AtFrame(a, 1, [](VMAssembler& b) {
                                // Updated in the tick that made it.
                                Print(b, "T:spawned head {0}", {Result("layer_sequence_get_headpos", {G("made")})});
                                // The last element takes the first one's place.
                                Do(b, "layer_sequence_destroy", {G("el")});
                            });
                            AtFrame(a, 7, [](VMAssembler& b) { Do(b, "game_end"); });
                        }},
                       {EV_OTHER, 76, [](VMAssembler& a) {
                            Print(a, "T:msg {0}", {Result("ds_map_find_value", {V(-1, "event_data"), S("message")})});
                        }}});
    g.Object("obj_spawner", {{EV_CREATE, 0, [](VMAssembler& a) {
                                  Set(a, -5, "made", Result("layer_sequence_create", {S("Seqs"), D(0), D(0), D(2)}));
                              }}});
    SequenceRoom(g, "rm_eval", {{.name = "a", .sequence = 0}, {.name = "s", .sequence = 3}, {.name = "b", .sequence = 1}});
    RunResult run = RunGame(g, dir, "T:");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.signal, 0) << run.all;
    // List after the first tick: a, spawn, b, c (made in the tick); removing a moves c into its
    // place: c, spawn, b.
    const std::vector<std::string> want = {"T:create exists 1", "T:spawned head 1", "T:msg c", "T:msg b"};
    EXPECT_EQ(run.lines, want) << run.all;
}

TEST_F(RunnerEvaluators, AMissingCurveIsReportedAtEveryEvaluation)
{
    Game g;
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        datafile::CurveSpec curve;
        curve.name = "curve_only";
        curve.channels = {{"x", 0, 16, {{0, 0}, {1, 10}}}};
        datafile::CurveChunk(w, {curve});
        datafile::TrackSpec graphic;
        graphic.name = "g";
        graphic.keyframes = {{0, 1000, false, false, {datafile::GraphicKey(-1)}}};
        // The position names curve 5, which the file does not hold.
        graphic.children = {Param(14, "position", {datafile::RealKey(0, 5, 0), datafile::RealKey(0, 0, 1)})};
        datafile::SequenceChunk(w, {Played("seq_curve", {graphic})});
    });
    g.Object("probe", {Setup(), Counter(),
                       {EV_STEP, 0, [](VMAssembler& a) { AtFrame(a, 4, [](VMAssembler& b) { Do(b, "game_end"); }); }}});
    SequenceRoom(g, "rm_eval", {{.name = "c", .sequence = 0}});
    RunResult run = RunGame(g, dir, "T:");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.signal, 0) << run.all;
    size_t reports = 0;
    for (size_t p = run.all.find("Could not find anim curve."); p != std::string::npos;
         p = run.all.find("Could not find anim curve.", p + 1))
        ++reports;
    // Channel 0 is rebuilt (and reported) at each of the four updates.
    EXPECT_GE(reports, 4u) << run.all;
}

// A sequence instance's properties read and written by name go through their getters and setters:
// the stored value is the property's value (an instance variable holding it reads back safely), a
// write reaches the playing instance, json_stringify shows the values, and a copy that only shares
// the instance's prototype gets a runtime error from the getter instead of being read as one.
TEST_F(RunnerEvaluators, SequenceInstancePropertiesByNameGoThroughTheirAccessors)
{
    Game g;
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        datafile::TrackSpec graphic;
        graphic.name = "g";
        graphic.keyframes = {{0, 1000, false, false, {datafile::GraphicKey(-1)}}};
        datafile::SequenceChunk(w, {Played("seq_props", {graphic})});
    });
    g.Object("probe",
             {Setup(), Counter(),
              {EV_STEP, 0, [](VMAssembler& a) {
                   AtFrame(a, 1, [](VMAssembler& b) {
                       Set(b, -1, "seqi", Result("layer_sequence_get_instance", {G("el")}));
                       Set(b, -1, "held", Result("variable_struct_get", {V(-1, "seqi"), S("activeTracks")}));
                       Print(b, "T:held {0} {1}",
                             {Result("is_array", {V(-1, "held")}), Result("array_length", {V(-1, "held")})});
                       Do(b, "variable_struct_set", {V(-1, "seqi"), S("speedScale"), D(3)});
                       Print(b, "T:speed {0} {1}",
                             {Result("layer_sequence_get_speedscale", {G("el")}),
                              Result("variable_instance_names_count", {V(-1, "seqi")})});
                       Print(b, "T:json {0}",
                             {Compare(Result("string_pos", {S("\"speedScale\":3"),
                                                            Result("json_stringify", {V(-1, "seqi")})}),
                                      D(0), 6)});
                   });
                   AtFrame(a, 2, [](VMAssembler& b) {
                       Set(b, -1, "copy", Result("variable_clone", {V(-1, "seqi")}));
                       Print(b, "T:copy {0}", {[](VMAssembler& c) { c.PushV(-1, "copy").PushV(-9, "headPosition"); }});
                   });
                   AtFrame(a, 4, [](VMAssembler& b) { Do(b, "game_end"); });
               }}});
    SequenceRoom(g, "rm_eval", {{.name = "p", .sequence = 0}});
    RunResult run = RunGame(g, dir, "T:");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.signal, 0) << run.all;
    const std::vector<std::string> want = {"T:held 1 1", "T:speed 3 0", "T:json 1"};
    EXPECT_EQ(run.lines, want) << run.all;
    EXPECT_NE(run.all.find("Unable to get property"), std::string::npos) << run.all;
}

}  // namespace

namespace {

// A sequence whose sequence track places the sequence itself at key 0: the first update prepares
// the instance track's key once, at the top level, and goes no deeper (the nested placement would
// start where the sequence already plays, and so would every level below it).
TEST_F(RunnerEvaluators, ASequenceThatNestsItselfPreparesItsKeysOnce)
{
    Game g;
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        datafile::TrackSpec puppet;
        puppet.model = "KSInstanceTrack";
        puppet.name = "puppet";
        puppet.keyframes = {{0, 1000, false, false, {datafile::WordKey(1)}}};
        datafile::TrackSpec self;
        self.model = "KSSequenceTrack";
        self.name = "self";
        self.keyframes = {{0, 1000, false, false, {datafile::WordKey(0)}}};
        datafile::SequenceChunk(w, {Played("seq_self", {puppet, self})});
    });
    g.Object("probe", {Setup(), Counter(), {EV_STEP, 0, [](VMAssembler& a) {
                           AtFrame(a, 3, [](VMAssembler& b) {
                               Print(b, "T:puppets {0}", {Result("instance_number", {D(1)})});
                               Do(b, "game_end");
                           });
                       }}});
    g.Object("obj_puppet", {});
    SequenceRoom(g, "rm_eval", {{.name = "s", .sequence = 0}});
    RunResult run = RunGame(g, dir, "T:");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.signal, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"T:puppets 1"})) << run.all;
}

// A sequence of length 8 that places itself at key 2: each nested placement starts 2 later, so the
// nesting ends within the length (placements at 0, 2, 4 and 6 each prepare their own puppet), and
// the game plays on through the whole length and its loop.
TEST_F(RunnerEvaluators, ASequenceThatNestsItselfLaterEndsWithinItsLength)
{
    Game g;
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        datafile::TrackSpec puppet;
        puppet.model = "KSInstanceTrack";
        puppet.name = "puppet";
        puppet.keyframes = {{0, 1000, false, false, {datafile::WordKey(1)}}};
        datafile::TrackSpec self;
        self.model = "KSSequenceTrack";
        self.name = "self";
        self.keyframes = {{2, 1000, false, false, {datafile::WordKey(0)}}};
        datafile::SequenceChunk(w, {Played("seq_later", {puppet, self}, 8)});
    });
    g.Object("probe", {Setup(), Counter(), {EV_STEP, 0, [](VMAssembler& a) {
                           AtFrame(a, 3, [](VMAssembler& b) {
                               Print(b, "T:puppets {0}", {Result("instance_number", {D(1)})});
                           });
                           AtFrame(a, 20, [](VMAssembler& b) {
                               Print(b, "T:still {0}", {Result("instance_number", {D(1)})});
                               Do(b, "game_end");
                           });
                       }}});
    g.Object("obj_puppet", {});
    SequenceRoom(g, "rm_eval", {{.name = "s", .sequence = 0}});
    RunResult run = RunGame(g, dir, "T:");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.signal, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"T:puppets 4", "T:still 4"})) << run.all;
}

// The same at key 1 in a sequence of a million frames played from frame 900,000: the nesting
// would end, but only some 900,000 levels down, far past what the stack holds. The set-up and the
// evaluation stop where the stack runs short, and the game plays on.
TEST_F(RunnerEvaluators, ASequenceNestedDeeperThanTheStackHoldsPlaysOn)
{
    Game g;
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        datafile::TrackSpec self;
        self.model = "KSSequenceTrack";
        self.name = "self";
        self.keyframes = {{1, 2000000, false, false, {datafile::WordKey(0)}}};
        datafile::SequenceChunk(w, {Played("seq_deep", {self}, 1000000)});
    });
    g.Object("probe", {Setup(), Counter(), {EV_STEP, 0, [](VMAssembler& a) {
                           AtFrame(a, 1, [](VMAssembler& b) { Do(b, "layer_sequence_headpos", {G("el"), D(900000)}); });
                           AtFrame(a, 4, [](VMAssembler& b) {
                               Print(b, "T:head {0}", {Compare(Result("layer_sequence_get_headpos", {G("el")}), D(900000), 5)});
                               Do(b, "game_end");
                           });
                       }}});
    SequenceRoom(g, "rm_eval", {{.name = "el", .sequence = 0}});
    RunResult run = RunGame(g, dir, "T:");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.signal, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"T:head 1"})) << run.all;
}

}  // namespace

namespace {

// A parameter row fed by the other kind of parameter track takes that track's result as it is:
// a colour track in the rotation row writes its packed colour's four bytes (0xFF000000, opaque
// black, reads as about -1.7e38), and a real track in the colour-multiply row gives the packed
// colour of its number's bytes (0.5 is 0x3F000000: alpha 63 / 255, red, green and blue 0; the
// node's colour reads [alpha, red, green, blue]).
TEST_F(RunnerEvaluators, AParameterRowTakesTheOtherTrackKindsResultByItsBytes)
{
    Game g;
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        datafile::TrackSpec graphic;
        graphic.name = "g";
        graphic.keyframes = {{0, 1000, false, false, {datafile::GraphicKey(-1)}}};
        datafile::TrackSpec rotation = Param(8, "rotation", {datafile::ColourKey(0xFF000000u)});
        rotation.model = "KSColourTrack";
        graphic.children = {rotation, Param(10, "blend_multiply", {datafile::RealKey(0.5f)})};
        datafile::SequenceChunk(w, {Played("seq_kinds", {graphic})});
    });
    g.Object("probe", {Setup(), Counter(), {EV_STEP, 0, [](VMAssembler& a) {
                           AtFrame(a, 3, [](VMAssembler& b) {
                               Print(b, "T:rotation bytes {0} multiply {1} {2} {3} {4}",
                                     {Compare(Node("el", "rotation"), D(-1e38), 1),
                                      Result("array_get", {Node("el", "colormultiply"), D(0)}),
                                      Result("array_get", {Node("el", "colormultiply"), D(1)}),
                                      Result("array_get", {Node("el", "colormultiply"), D(2)}),
                                      Result("array_get", {Node("el", "colormultiply"), D(3)})});
                               Do(b, "game_end");
                           });
                       }}});
    SequenceRoom(g, "rm_eval", {{.name = "k", .sequence = 0}});
    RunResult run = RunGame(g, dir, "T:");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.signal, 0) << run.all;
    const std::vector<std::string> want = {"T:rotation bytes 1 multiply 0.25 0 0 0"};
    EXPECT_EQ(run.lines, want) << run.all;
}

}  // namespace
