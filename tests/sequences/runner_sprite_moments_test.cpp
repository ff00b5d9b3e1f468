// The moments of a sprite's own sequence, through the runner: an instance and a sprite layer
// element that animate by the sprite's sequence run the moment's function when their head passes
// it (the instance as self; the global object for the element), after the frame's sprite messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/DataFileWriter_Assets.h"
#include "tests/support/DataFileWriter_Sequences.h"
#include "tests/support/ImageEncode.h"
#include "tests/support/RunnerGame.h"

using namespace rungame;

namespace {

class RunnerSpriteMoments : public RunnerTestBase {
protected:
    RunnerSpriteMoments() : RunnerTestBase("zk_sequences_sprite_moments_") {}
};

// Sprite 0: two 4 x 4 frames whose own sequence (one frame a game frame, looping over 3) carries
// the message "tick" and a moment running scr_moment, both at 1.
void AddSprite(Game& g)
{
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        auto pages = datafile::WritePageEntries(w, {{.srcW = 4, .srcH = 4, .dstW = 4, .dstH = 4, .boundW = 4, .boundH = 4},
                                                    {.srcX = 4, .srcW = 4, .srcH = 4, .dstW = 4, .dstH = 4, .boundW = 4, .boundH = 4}});
        datafile::TextureSpec t;
        t.blob = imagefix::EncodePNG_RGBA(8, 4, std::vector<uint8_t>(8 * 4 * 4, 255));
        datafile::ChunkWriter& txtr = w.Textures({t});
        txtr.Zeros((4 - txtr.Size() % 4) % 4);
        datafile::SpriteSpec s;
        s.name = "spr_moment";
        s.width = s.height = 4;
        s.bboxRight = s.bboxBottom = 3;
        s.frames = pages;
        s.entryVersion = 2;
        s.playbackSpeed = 1;
        s.playbackSpeedType = 1;
        s.sequence = [](datafile::ChunkWriter& c) {
            datafile::SequenceSpec q;
            q.name = "spr_moment";
            q.playbackMode = 1;
            q.playbackSpeed = 1;
            q.playbackSpeedType = 1;
            q.length = 3;
            q.messages = {{1, 0, false, false, {datafile::MessageKey({"tick"})}}};
            q.moments = {{1, 0, false, false, {datafile::MomentKey("scr_moment")}}};
            datafile::TrackSpec frames;
            frames.model = "KSSpriteFramesTrack";
            frames.name = "frames";
            frames.keyframes = {{0, 2, false, false, {datafile::WordKey(0)}}, {2, 1, false, false, {datafile::WordKey(1)}}};
            q.tracks = {frames};
            datafile::WriteSequenceRecord(c, q);
        };
        datafile::ChunkWriter& sprt = datafile::WriteSprites(w, {s});
        sprt.Zeros((4 - sprt.Size() % 4) % 4);
    });
}

TEST_F(RunnerSpriteMoments, InstancesAndSpriteElementsRunTheMomentsTheyPass)
{
    Game g;
    AddSprite(g);
    VMAssembler moment;
    Print(moment, "T:moment {0} step {1}", {V(-1, "tag"), G("frame")});
    g.Script("scr_moment", moment);
    g.header.windowWidth = 32;
    g.header.windowHeight = 32;
    const int probe = g.Object(
        "probe",
        {{EV_CREATE, 0,
          [](VMAssembler& a) {
              Set(a, -5, "frame", D(0));
              Set(a, -5, "tag", S("global"));
              Set(a, -1, "tag", S("instance"));
          }},
         {EV_STEP, 1, [](VMAssembler& a) { a.PushV(-5, "frame").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-5, "frame"); }},
         {EV_STEP, 0,
          [](VMAssembler& a) {
              Print(a, "T:step {0}", {G("frame")});
              const int skip = a.Label();
              a.PushV(-5, "frame").PushD(7).Set(3, VMT_DOUBLE, VMT_VAR).Bf(skip);
              Do(a, "game_end");
              a.Bind(skip);
          }},
         {EV_OTHER, 76, [](VMAssembler& a) {
              Print(a, "T:message {0} step {1}", {Result("ds_map_find_value", {V(-1, "event_data"), S("message")}), G("frame")});
          }}});
    g.objects[static_cast<size_t>(probe)].sprite = 0;
    // A second instance of the sprite passes the moment in step 2 too, but is destroyed in that
    // step's Step event: its message is still broadcast, its moment does not run.
    const int gone = g.Object("gone", {{EV_CREATE, 0, [](VMAssembler& a) { Set(a, -1, "tag", S("destroyed")); }},
                                       {EV_STEP, 0, [](VMAssembler& a) {
                                            const int skip = a.Label();
                                            a.PushV(-5, "frame").PushD(2).Set(3, VMT_DOUBLE, VMT_VAR).Bf(skip);
                                            Do(a, "instance_destroy");
                                            a.Bind(skip);
                                        }}});
    g.objects[static_cast<size_t>(gone)].sprite = 0;
    datafile::RoomSpec r;
    r.name = "rm";
    r.width = 32;
    r.height = 32;
    r.entryVersion = 3;
    r.instances = {{.x = 8, .y = 8, .objectIndex = probe, .id = 100001}, {.x = 16, .y = 8, .objectIndex = gone, .id = 100002}};
    datafile::RoomLayerSpec inst = datafile::InstanceLayer("Inst", 1, {100001, 100002});
    datafile::RoomLayerSpec assets = datafile::AssetLayer("Assets", 2, 10);
    assets.assetSprites = {{.name = "el", .sprite = 0, .x = 20, .y = 20}};
    r.layers = {inst, assets};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "T:");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    // The instance's head and the element's (the room's layer elements animate in the same
    // first update stage) pass 1 on their move from 1 to 2 (step 2), and again after each loop
    // of 3; each moment runs after that frame's messages.
    const std::vector<std::string> want = {
        "T:step 1",
        "T:step 2",
        "T:message tick step 2",
        "T:message tick step 2",
        "T:message tick step 2",
        "T:moment instance step 2",
        "T:moment global step 2",
        "T:step 3",
        "T:step 4",
        "T:step 5",
        "T:message tick step 5",
        "T:message tick step 5",
        "T:moment instance step 5",
        "T:moment global step 5",
        "T:step 6",
        "T:step 7",
    };
    EXPECT_EQ(run.lines, want) << run.all;
}

}  // namespace
