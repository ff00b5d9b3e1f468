// Sprites that carry their own sequence, through the runner: the sequence's sprite-frames track
// picks the frame an instance and a sprite layer element show (read back as pixels), the head
// wraps with Animation End, and the sequence's messages reach instances as "sprite event"s.
// A sequence element's graphic track shows the frame the sprite's own sequence picks. Also:
// start-up enters every built-in once.
#include <gtest/gtest.h>

#include <limits>
#include <set>
#include <string>
#include <vector>

#include "tests/support/DataFileWriter_Assets.h"
#include "tests/support/DataFileWriter_Sequences.h"
#include "tests/support/ImageEncode.h"
#include "tests/support/RunnerGame.h"

using namespace rungame;

namespace {

constexpr uint32_t EV_DRAW = 8, kDrawGui = 64;
constexpr uint32_t kRed = 0x0000FF, kGreen = 0x00FF00, kBlue = 0xFF0000;

class SpriteSequenceRunner : public RunnerTestBase {
protected:
    SpriteSequenceRunner() : RunnerTestBase("zk_sprites_sequence_") {}
};

std::vector<uint8_t> Strip(const std::vector<uint32_t>& colours)
{
    const int n = static_cast<int>(colours.size());
    std::vector<uint8_t> px(static_cast<size_t>(n * 8 * 8 * 4));
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < n * 8; ++x) {
            uint8_t* p = &px[(static_cast<size_t>(y) * n * 8 + x) * 4];
            const uint32_t c = colours[static_cast<size_t>(x / 8)];
            p[0] = c & 0xFF;
            p[1] = (c >> 8) & 0xFF;
            p[2] = (c >> 16) & 0xFF;
            p[3] = 255;
        }
    return px;
}

// Sprite 0: frames red, green, blue (8 x 8, entry origin 0, 0). Its own sequence (origin 4, 4,
// one frame a game frame, looping over 3) shows image 2 at 0, image 0 at 1 and image 1 at 2,
// and carries the message "tick" at 1.
void AddSequencedSprite(Game& g)
{
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        std::vector<datafile::PageEntrySpec> entries;
        for (int16_t i = 0; i < 3; ++i)
            entries.push_back({.srcX = static_cast<int16_t>(8 * i), .srcW = 8, .srcH = 8, .dstW = 8, .dstH = 8, .boundW = 8, .boundH = 8});
        auto pages = datafile::WritePageEntries(w, entries);
        datafile::TextureSpec t;
        t.blob = imagefix::EncodePNG_RGBA(24, 8, Strip({kRed, kGreen, kBlue}));
        datafile::ChunkWriter& txtr = w.Textures({t});
        txtr.Zeros((4 - txtr.Size() % 4) % 4);
        datafile::SpriteSpec s;
        s.name = "spr_seq";
        s.width = s.height = 8;
        s.bboxRight = s.bboxBottom = 7;
        s.frames = pages;
        s.entryVersion = 2;
        s.playbackSpeed = 1;
        s.playbackSpeedType = 1;
        s.sequence = [](datafile::ChunkWriter& c) {
            datafile::SequenceSpec q;
            q.name = "spr_seq";
            q.playbackMode = 1;
            q.playbackSpeed = 1;
            q.playbackSpeedType = 1;
            q.length = 3;
            q.xorigin = q.yorigin = 4;
            q.messages = {{1, 0, false, false, {datafile::MessageKey({"tick"})}}};
            datafile::TrackSpec frames;
            frames.model = "KSSpriteFramesTrack";
            frames.name = "frames";
            frames.keyframes = {{0, 1, false, false, {datafile::WordKey(2)}},
                                {1, 1, false, false, {datafile::WordKey(0)}},
                                {2, 1, false, false, {datafile::WordKey(1)}}};
            q.tracks = {frames};
            datafile::WriteSequenceRecord(c, q);
        };
        datafile::ChunkWriter& sprt = datafile::WriteSprites(w, {s});
        sprt.Zeros((4 - sprt.Size() % 4) % 4);
    });
}

// sprite_get_info describes the sprite's own sequence: its speed and speed type, each message
// with its key's place, and each key of the frames track with its place, length and image.
TEST_F(SpriteSequenceRunner, SpriteInfoDescribesTheSequencesMessagesAndFrames)
{
    Game g;
    AddSequencedSprite(g);
    g.Object("probe", {{EV_CREATE, 0, [](VMAssembler& a) {
                           auto field = [](const Push& of, const std::string& key) { return Result("variable_struct_get", {of, S(key)}); };
                           auto at = [](const Push& of, double i) { return Result("array_get", {of, D(i)}); };
                           Set(a, -5, "info", Result("sprite_get_info", {D(0)}));
                           const Push info = G("info");
                           const Push messages = field(info, "messages"), frames = field(info, "frame_info");
                           Print(a, "I speed {0} type {1} messages {2} frames {3}",
                                 {field(info, "frame_speed"), field(info, "frame_type"), Result("array_length", {messages}),
                                  Result("array_length", {frames})});
                           Print(a, "I message {0} at {1}", {field(at(messages, 0), "message"), field(at(messages, 0), "frame")});
                           for (double k = 0; k < 3; ++k)
                               Print(a, "I key {0} lasts {1} shows {2}",
                                     {field(at(frames, k), "frame"), field(at(frames, k), "duration"), field(at(frames, k), "image_index")});
                           Do(a, "game_end");
                       }}});
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "I ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"I speed 1 type 1 messages 1 frames 3", "I message tick at 1", "I key 0 lasts 1 shows 2",
                                                   "I key 1 lasts 1 shows 0", "I key 2 lasts 1 shows 1"}))
        << run.all;
}

TEST_F(SpriteSequenceRunner, TheSpritesSequencePicksFramesWrapsAndBroadcasts)
{
    Game g;
    AddSequencedSprite(g);
    g.header.windowWidth = 64;
    g.header.windowHeight = 32;
    const int probe = g.Object(
        "probe",
        {{EV_CREATE, 0,
          [](VMAssembler& a) {
              Set(a, -5, "frame", D(0));
              Print(a, "T:ids {0} {1}",
                    {Result("array_get", {Result("layer_get_all_elements", {S("Inst")}), D(0)}),
                     Result("array_get", {Result("layer_get_all_elements", {S("Assets")}), D(0)})});
          }},
         {EV_STEP, 1, [](VMAssembler& a) { a.PushV(-5, "frame").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-5, "frame"); }},
         {EV_STEP, 0, [](VMAssembler& a) { Print(a, "T:step {0} image {1}", {G("frame"), V(-1, "image_index")}); }},
         {EV_OTHER, 7, [](VMAssembler& a) { Print(a, "T:animation end after {0}", {G("frame")}); }},
         {EV_OTHER, 76,
          [](VMAssembler& a) {
              Print(a, "T:msg {0} {1} {2}",
                    {Result("ds_map_find_value", {V(-1, "event_data"), S("event_type")}),
                     Result("ds_map_find_value", {V(-1, "event_data"), S("message")}),
                     Result("ds_map_find_value", {V(-1, "event_data"), S("element_id")})});
          }},
         {EV_DRAW, kDrawGui, [](VMAssembler& a) {
              // The instance at (16, 16) and the element at (40, 8), both with the sequence's
              // origin (4, 4).
              Print(a, "T:pixels {0} {1} {2} {3}",
                    {G("frame"), Result("draw_getpixel", {D(13), D(13)}), Result("draw_getpixel", {D(39), D(7)}),
                     Result("draw_getpixel", {D(21), D(13)})});
              const int skip = a.Label();
              a.PushV(-5, "frame").PushD(3).Set(3, VMT_DOUBLE, VMT_VAR).Bf(skip);
              Do(a, "game_end");
              a.Bind(skip);
          }}});
    g.objects[static_cast<size_t>(probe)].sprite = 0;
    datafile::RoomSpec r;
    r.name = "rm";
    r.width = 64;
    r.height = 32;
    r.backgroundColour = 0;
    r.entryVersion = 3;
    r.instances = {{.x = 16, .y = 16, .objectIndex = probe, .id = 100001}};
    datafile::RoomLayerSpec inst = datafile::InstanceLayer("Inst", 1, {100001});
    datafile::RoomLayerSpec assets = datafile::AssetLayer("Assets", 2, 10);
    assets.assetSprites = {{.name = "el", .sprite = 0, .x = 40, .y = 8}};
    r.layers = {inst, assets};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "T:");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    ASSERT_GE(run.lines.size(), 1u) << run.all;
    std::string ids = run.lines[0].substr(std::string("T:ids ").size());
    const std::string instEl = ids.substr(0, ids.find(' ')), spriteEl = ids.substr(ids.find(' ') + 1);
    ASSERT_NE(instEl, spriteEl) << run.all;
    const std::string red = std::to_string(kRed), green = std::to_string(kGreen), blue = std::to_string(kBlue);
    // The instance's head moves by one each frame before its Step: 1 shows image 0, 2 image 1,
    // 3 wraps to 0 (image 2) with Animation End. The element's head moves in the same first
    // update stage (the room's layer elements animate with the instances), so it shows the same
    // image in every frame. A message keyframe at 1 is passed by the move from 1 to 2; it is
    // broadcast after the Step event, once for the instance and once for the element, each with
    // its own element id. Nothing lies right of the instance's 8 pixels.
    const std::vector<std::string> want = {
        "T:ids " + instEl + " " + spriteEl,
        "T:step 1 image 0",
        "T:pixels 1 " + red + " " + red + " 0",
        "T:step 2 image 1",
        "T:msg sprite event tick " + instEl,
        "T:msg sprite event tick " + spriteEl,
        "T:pixels 2 " + green + " " + green + " 0",
        "T:animation end after 2",
        "T:step 3 image 2",
        "T:pixels 3 " + blue + " " + blue + " 0",
    };
    EXPECT_EQ(run.lines, want) << run.all;
}

// A sequence element whose graphic track shows the sprite: the sprite's own sequence picks the
// frame at the track's local time (one sprite frame a game frame against a sequence of 60 a
// second), so the head positions 0, 1 and 2 show images 2, 0 and 1.
TEST_F(SpriteSequenceRunner, AGraphicTrackShowsTheFrameOfTheSpritesOwnSequence)
{
    Game g;
    AddSequencedSprite(g);
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        datafile::SequenceSpec s;
        s.name = "seq_show";
        s.length = 100;
        s.playbackSpeed = 60;
        s.playbackSpeedType = 0;
        datafile::TrackSpec graphic;
        graphic.name = "shown";
        graphic.keyframes = {{0, 100, false, false, {datafile::GraphicKey(0)}}};
        s.tracks = {graphic};
        datafile::SequenceChunk(w, {s});
    });
    g.header.windowWidth = 64;
    g.header.windowHeight = 32;
    const int probe = g.Object("probe", {{EV_CREATE, 0,
                                          [](VMAssembler& a) {
                                              Set(a, -5, "frame", D(0));
                                              Set(a, -1, "el", Result("array_get", {Result("layer_get_all_elements", {S("Seqs")}), D(0)}));
                                          }},
                                         {EV_DRAW, kDrawGui, [](VMAssembler& a) {
                                              a.PushV(-5, "frame").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-5, "frame");
                                              Print(a, "T:head {0} {1}",
                                                    {Result("layer_sequence_get_headpos", {V(-1, "el")}), Result("draw_getpixel", {D(35), D(19)})});
                                              const int skip = a.Label();
                                              a.PushV(-5, "frame").PushD(4).Set(3, VMT_DOUBLE, VMT_VAR).Bf(skip);
                                              Do(a, "game_end");
                                              a.Bind(skip);
                                          }}});
    datafile::RoomSpec r;
    r.name = "rm";
    r.width = 64;
    r.height = 32;
    r.backgroundColour = 0;
    r.entryVersion = 3;
    r.instances = {{.objectIndex = probe, .id = 100001}};
    datafile::RoomLayerSpec inst = datafile::InstanceLayer("Inst", 1, {100001});
    datafile::RoomLayerSpec seqs = datafile::AssetLayer("Seqs", 2, 10);
    seqs.assetSequences = {{.name = "e", .sequence = 0, .x = 32, .y = 16}};
    r.layers = {inst, seqs};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "T:");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    ASSERT_EQ(run.lines.size(), 4u) << run.all;
    const std::string images[3] = {std::to_string(kBlue), std::to_string(kRed), std::to_string(kGreen)};
    std::set<int> heads;
    for (const std::string& line : run.lines) {
        SCOPED_TRACE(line);
        const int head = std::stoi(line.substr(std::string("T:head ").size()));
        heads.insert(head);
        EXPECT_EQ(line, "T:head " + std::to_string(head) + " " + images[head % 3]);
    }
    EXPECT_GE(heads.size(), 3u) << run.all;
}

TEST_F(SpriteSequenceRunner, StartUpEntersEveryBuiltinOnce)
{
    Game g;
    OneInstanceGame(g, [](VMAssembler& a) { Print(a, "T:started"); });
    RunResult run = RunGame(g, dir, "T:");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    ASSERT_EQ(run.lines, std::vector<std::string>{"T:started"}) << run.all;
    EXPECT_EQ(run.all.find("registered twice"), std::string::npos) << run.all;
}

// layer_sprite_index on a sprite whose own sequence drives its frames wraps the frame into the
// frames track's keys and moves the element's place on the track there: 7.5 over three keys is
// 1.5, halfway through key 1, so the element (whose own speed is 0) stays on key 1 and draws
// that key's frame 0 (red) instead of the first key's frame 2 (blue). A sprite without a
// sequence keeps the frame as given.
TEST_F(SpriteSequenceRunner, LayerSpriteIndexWrapsIntoTheSequencesKeys)
{
    Game g;
    AddSequencedSprite(g);
    g.header.windowWidth = 64;
    g.header.windowHeight = 32;
    g.Object("probe", {{EV_CREATE, 0,
                        [](VMAssembler& a) {
                            Set(a, -1, "el", Result("layer_sprite_create", {S("Assets"), D(40), D(8), D(0)}));
                            Do(a, "layer_sprite_speed", {V(-1, "el"), D(0)});
                            Do(a, "layer_sprite_index", {V(-1, "el"), D(7.5)});
                            Set(a, -1, "plain", Result("layer_sprite_create", {S("Assets"), D(0), D(0), D(-1)}));
                            Do(a, "layer_sprite_index", {V(-1, "plain"), D(7.5)});
                            Print(a, "T:index {0} plain {1}",
                                  {Result("layer_sprite_get_index", {V(-1, "el")}), Result("layer_sprite_get_index", {V(-1, "plain")})});
                        }},
                       {EV_DRAW, kDrawGui, [](VMAssembler& a) {
                            Print(a, "T:pixel {0}", {Result("draw_getpixel", {D(39), D(7)})});
                            Do(a, "game_end");
                        }}});
    datafile::RoomSpec r;
    r.width = 64;
    r.height = 32;
    r.backgroundColour = 0;
    r.entryVersion = 3;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    datafile::RoomLayerSpec inst = datafile::InstanceLayer("Inst", 1, {100001});
    datafile::RoomLayerSpec assets = datafile::AssetLayer("Assets", 2, 10);
    r.layers = {inst, assets};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "T:");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"T:index 1.50 plain 7.50", "T:pixel " + std::to_string(kRed)})) << run.all;
}

// A frame that is no finite number on such a sprite wraps to no number and names no key: the
// element stores the wrapped frame (an infinite one too becomes no number) and the game goes on.
TEST_F(SpriteSequenceRunner, LayerSpriteIndexOfAFrameThatIsNoNumberNamesNoKey)
{
    Game g;
    AddSequencedSprite(g);
    g.Object("probe", {{EV_CREATE, 0, [](VMAssembler& a) {
                            Set(a, -1, "el", Result("layer_sprite_create", {S("Assets"), D(40), D(8), D(0)}));
                            Do(a, "layer_sprite_index", {V(-1, "el"), D(std::numeric_limits<double>::infinity())});
                            Print(a, "T:inf {0}", {Result("is_nan", {Result("layer_sprite_get_index", {V(-1, "el")})})});
                            Do(a, "layer_sprite_index", {V(-1, "el"), D(std::numeric_limits<double>::quiet_NaN())});
                            Do(a, "layer_sprite_index", {V(-1, "el"), D(-std::numeric_limits<double>::infinity())});
                            Print(a, "T:-inf {0}", {Result("is_nan", {Result("layer_sprite_get_index", {V(-1, "el")})})});
                            Print(a, "T:went on");
                            Do(a, "game_end");
                        }}});
    datafile::RoomSpec r;
    r.entryVersion = 3;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    r.layers = {datafile::InstanceLayer("Inst", 1, {100001}), datafile::AssetLayer("Assets", 2, 10)};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "T:");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"T:inf 1", "T:-inf 1", "T:went on"})) << run.all;
}

}  // namespace
