// Sequences playing in rooms, run by the runner: a sequence element's life-cycle events, its
// broadcast messages and moments over a whole play-through, the element built-ins, and what its
// graphic and clip-mask tracks draw, read back as pixels.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/DataFileWriter_Assets.h"
#include "tests/support/DataFileWriter_Sequences.h"
#include "tests/support/ImageEncode.h"
#include "tests/support/RunnerGame.h"
#include "tests/support/SequenceGame.h"

using namespace rungame;

namespace {

// Each test describes a small game (sequence chunk, objects with assembled event code, a room from
// SequenceRoom), has RunGame play it in a child process, and compares the lines printed with the
// "T:" prefix. In each game a probe object zeroes the global "frame" in its create event and
// counts it in begin step, so later events can act or report on a chosen frame. The probe also has
// to call game_end, or the run goes on until it times out. Sequences, sprites and objects are
// referred to by index, so the order in which a test adds them matters.
constexpr uint32_t EV_BEGIN_STEP = 1, EV_DRAW = 8, kDrawGui = 64;

// The base class supplies dir, which each test hands to RunGame.
class RunnerPlay : public RunnerTestBase {
protected:
    RunnerPlay() : RunnerTestBase("zk_sequences_play_") {}
};

// The probe and the sequence's own scripts print into one stream, so the comparison at the end
// checks the order of events between them as well as their content.
TEST_F(RunnerPlay, AnElementPlaysThroughItsEventsMessagesAndMomentsToTheEnd)
{
    Game g;
    VMAssembler create, step, moment, cleanup, destroy, async;
    Print(create, "T:create");
    // The sequence's method raises "steps" and the probe's step event reads it, so it lives in
    // scope -5, which both reach, and not in an instance variable.
    step.PushV(-5, "steps").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-5, "steps");
    Print(moment, "T:moment frame {0}", {G("frame")});
    Print(cleanup, "T:clean up");
    Print(destroy, "T:destroy");
    // The script reads the event's map through async_load while the event is being delivered. The
    // one line expected from it is the audio status event at start-up.
    Print(async, "T:async {0}", {Result("ds_map_find_value", {V(-1, "async_load"), S("event_type")})});
    g.Script("scr_create", create);
    g.Script("scr_step", step);
    g.Script("scr_moment", moment);
    g.Script("scr_cleanup", cleanup);
    g.Script("scr_destroy", destroy);
    g.Script("scr_async", async);
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        datafile::SequenceSpec s;
        s.name = "seq_events";
        s.length = 100;
        // A key may hold several strings, and each becomes a message of its own, in order: the key
        // at 10 gives "hello" and then "world", both in frame 11. The second key sits at 100,
        // exactly the sequence's length, to check that a message on the very end is still sent.
        s.messages = {{10, 0, false, false, {datafile::MessageKey({"hello", "world"})}},
                      {100, 0, false, false, {datafile::MessageKey({"last"})}}};
        s.moments = {{20, 0, false, false, {datafile::MomentKey("scr_moment")}}};
        // Pairs of event number and script name. Number 12 reuses scr_create, but "T:create" is
        // expected just once, so a run of that entry during this play-through would show up as an
        // extra line and fail the test.
        s.eventFunctions = {{0, "scr_create"}, {3, "scr_step"}, {2, "scr_cleanup"}, {1, "scr_destroy"}, {6, "scr_async"}, {12, "scr_create"}};
        datafile::SequenceChunk(w, {s});
    });
    g.Object("probe",
             {{EV_CREATE, 0,
               [](VMAssembler& a) {
                   // These three must be set before the first step: the frame counter, the
                   // sequence's step script and the probe's step event all read them.
                   Set(a, -5, "frame", D(0));
                   Set(a, -5, "steps", D(0));
                   Set(a, -5, "done", D(0));
                   // The element comes from the layer and not from a sequence event. Its id stays
                   // in the instance (scope -1), as only the probe's own events use it.
                   Set(a, -1, "el", Result("array_get", {Result("layer_get_all_elements", {S("Seqs")}), D(0)}));
                   Print(a, "T:element {0}", {V(-1, "el")});
               }},
              {EV_STEP, 1, [](VMAssembler& a) { CountFrame(a); }},
              {EV_STEP, 0,
               [](VMAssembler& a) {
                   const int skip = a.Label();
                   // Compares "done" with 0 and jumps to the end when they differ. This keeps the
                   // report to a single one and stops later steps from asking about an element
                   // that has been destroyed.
                   a.PushV(-5, "done").PushD(0).Set(3, VMT_DOUBLE, VMT_VAR).Bf(skip);
                   const int skip2 = a.Label();
                   // The result stays on the stack as the left side of the comparison with 1, so
                   // nothing may be pushed or popped between this call and the next line.
                   Call(a, "layer_sequence_is_finished", {V(-1, "el")});
                   a.PushD(1).Set(3, VMT_DOUBLE, VMT_VAR).Bf(skip2);
                   // The head position has to be read here, while the element still exists; the
                   // destroy call comes a few lines below.
                   Print(a, "T:finished frame {0} steps {1} head {2}",
                         {G("frame"), G("steps"), Result("layer_sequence_get_headpos", {V(-1, "el")})});
                   Set(a, -5, "done", D(1));
                   // The destroy and clean-up scripts print before the "T:exists" line that
                   // follows, so both run inside this call or at least before the next statement,
                   // destroy first.
                   Do(a, "layer_sequence_destroy", {V(-1, "el")});
                   Print(a, "T:exists {0}", {Result("layer_sequence_exists", {S("Seqs"), V(-1, "el")})});
                   Do(a, "game_end");
                   // Both labels land on the same place: whether the report was already made or
                   // the sequence is still playing, the event simply ends.
                   a.Bind(skip2);
                   a.Bind(skip);
               }},
              {EV_OTHER, 76, [](VMAssembler& a) {
                   // Broadcast messages arrive with their details in the event_data map. The
                   // element id is printed too, so the test can tell that the message names the
                   // element that sent it.
                   Print(a, "T:msg {0} {1} frame {2} same {3}",
                         {Result("ds_map_find_value", {V(-1, "event_data"), S("message")}),
                          Result("ds_map_find_value", {V(-1, "event_data"), S("event_type")}), G("frame"),
                          Result("ds_map_find_value", {V(-1, "event_data"), S("element_id")})});
               }}});
    SequenceRoom(g, "rm_play", {{.name = "e", .sequence = 0}}).backgroundColour = 0;
    RunResult run = RunGame(g, dir, "T:");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    ASSERT_GE(run.lines.size(), 1u) << run.all;
    // The element id the probe found is the one the messages carry.
    ASSERT_GE(run.lines.size(), 2u) << run.all;
    // The id is given out at run time, so it is cut from the probe's own line: "T:element 7" would
    // give "7". The size check above must come first, since this reads the second line.
    const std::string el = run.lines[1].substr(std::string("T:element ").size());
    // The key at 10 is reported in frame 11 and the moment at 20 in frame 21, but the key at 100
    // arrives in frame 100, together with the finish. At that point the step script has run 99
    // times.
    const std::vector<std::string> expected = {
        "T:create",
        "T:element " + el,
        "T:async audio_system_status",  // the start-up status event reaches the sequence's method
        "T:msg hello sequence event frame 11 same " + el,
        "T:msg world sequence event frame 11 same " + el,
        "T:moment frame 21",
        "T:msg last sequence event frame 100 same " + el,
        "T:finished frame 100 steps 99 head 100",
        "T:destroy",
        "T:clean up",
        "T:exists 0",
    };
    EXPECT_EQ(run.lines, expected) << run.all;
}

// Pixels are sampled inside and outside the expected squares, so both a missing drawing and one
// that spills over its edge are caught.
TEST_F(RunnerPlay, GraphicAndClipMaskTracksDrawWhereTheirNodesPutThem)
{
    // Colours keep red in the lowest byte, so pure red is 255 when draw_getpixel's result is
    // printed as a decimal.
    constexpr uint32_t kRed = 0x0000FF, kBlue = 0xFF0000;
    Game g;
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        // Page 0: a red 16 x 16 square; page 1: a blue 8 x 8 square.
        auto labels = datafile::WritePageEntries(
            w, {{.srcW = 16, .srcH = 16, .dstW = 16, .dstH = 16, .boundW = 16, .boundH = 16, .texture = 0},
                {.srcW = 8, .srcH = 8, .dstW = 8, .dstH = 8, .boundW = 8, .boundH = 8, .texture = 1}});
        datafile::TextureSpec red, blue;
        red.blob = imagefix::EncodePNG_RGBA(16, 16, SolidImage(16, 16, 0x0000FF));
        blue.blob = imagefix::EncodePNG_RGBA(8, 8, SolidImage(8, 8, 0xFF0000));
        datafile::ChunkWriter& txtr = w.Textures({red, blue});
        // PNG data can have any length, so the chunk is padded to a multiple of four. A size of 10
        // gets 2 bytes; a size of 12 gets none, because the outer remainder turns 4 into 0.
        txtr.Zeros((4 - txtr.Size() % 4) % 4);
        datafile::SpriteSpec sr, sb;
        sr.name = "spr_red";
        sr.width = sr.height = 16;
        // The box edges are inclusive, hence 15 for a sprite 16 wide.
        sr.bboxRight = sr.bboxBottom = 15;
        sr.frames = {labels[0]};
        sb.name = "spr_blue";
        sb.width = sb.height = 8;
        sb.bboxRight = sb.bboxBottom = 7;
        sb.frames = {labels[1]};
        // The order here sets the sprite indices that the graphic keys use: 0 is the red sprite, 1
        // the blue one.
        datafile::ChunkWriter& sprt = datafile::WriteSprites(w, {sr, sb});
        sprt.Zeros((4 - sprt.Size() % 4) % 4);

        // Makes a position track that holds one point for the whole sequence. The last argument of
        // each RealKey picks the channel, 0 for x and 1 for y. As a child of a graphic track it
        // moves that graphic relative to the element.
        auto position = [](float x, float y) {
            datafile::TrackSpec p;
            p.model = "KSRealTrack";
            p.name = "position";
            p.builtinParameter = 14;
            p.keyframes = {{0, 1000, false, false, {datafile::RealKey(x, -1, 0), datafile::RealKey(y, -1, 1)}}};
            return p;
        };
        datafile::TrackSpec graphic;
        graphic.name = "red";
        graphic.keyframes = {{0, 1000, false, false, {datafile::GraphicKey(0)}}};
        graphic.children = {position(4, 4)};

        // A clip mask: the blue square (at 40, 40) masks the red one (at 36, 36).
        datafile::TrackSpec maskGraphic;
        // With the element at (10, 10) the mask covers 50 to 57 on both axes and the red subject
        // 46 to 61. So 53 lies in both and reads red, while 48 and 60 lie in the subject only and
        // must read 0.
        maskGraphic.keyframes = {{0, 1000, false, false, {datafile::GraphicKey(1)}}};
        maskGraphic.children = {position(40, 40)};
        datafile::TrackSpec subjectGraphic;
        subjectGraphic.keyframes = {{0, 1000, false, false, {datafile::GraphicKey(0)}}};
        subjectGraphic.children = {position(36, 36)};
        datafile::TrackSpec mask, subject, clip;
        mask.model = "KSClipMask_Mask";
        mask.hasKeyframeList = false;
        mask.children = {maskGraphic};
        subject.model = "KSClipMask_Subject";
        subject.hasKeyframeList = false;
        subject.children = {subjectGraphic};
        clip.model = "KSClipMaskTrack";
        clip.hasKeyframeList = false;
        clip.children = {subject, mask};
        datafile::SequenceSpec s;
        s.name = "seq_draw";
        s.length = 1000;
        // The plain square covers 14 to 29 and the clipped one lies within 46 to 61, so they never
        // overlap and neither can hide a fault in the other.
        s.tracks = {clip, graphic};
        datafile::SequenceChunk(w, {s});
    });
    g.Object("probe", {{EV_CREATE, 0, [](VMAssembler& a) { Set(a, -5, "frame", D(0)); }},
                       {EV_STEP, 1, [](VMAssembler& a) { CountFrame(a); }},
                       {EV_DRAW, kDrawGui, [](VMAssembler& a) {
                            // Draw GUI comes after the room's own drawing, so the sequence's
                            // pixels are there to be read. The square spans 14 to 29: 15 and 29
                            // test its inside up to the last pixel, and x = 31 lies just past it.
                            AtFrame(a, 3, [](VMAssembler& b) {
                                // The red square sits at the element's (10, 10) plus (4, 4).
                                Print(b, "T:graphic {0} {1} {2}",
                                      {Result("draw_getpixel", {D(15), D(15)}), Result("draw_getpixel", {D(29), D(29)}),
                                       Result("draw_getpixel", {D(31), D(15)})});
                                // Only the part of the red square under the blue mask shows.
                                Print(b, "T:clip {0} {1} {2}",
                                      {Result("draw_getpixel", {D(53), D(53)}), Result("draw_getpixel", {D(48), D(48)}),
                                       Result("draw_getpixel", {D(60), D(60)})});
                                Do(b, "game_end");
                            });
                        }}});
    // The black background makes any pixel that nothing has drawn on read as 0.
    SequenceRoom(g, "rm_play", {{.name = "d", .sequence = 0, .x = 10, .y = 10}}).backgroundColour = 0;
    RunResult run = RunGame(g, dir, "T:");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    const std::string red = std::to_string(kRed), blue = std::to_string(kBlue);
    (void)blue;
    const std::vector<std::string> expected = {
        "T:graphic " + red + " " + red + " 0",
        "T:clip " + red + " 0 0",
    };
    EXPECT_EQ(run.lines, expected) << run.all;
}

// A sequence that places itself 2 frames later, 8 pixels to the right, is drawn at every level it
// nests to: held at head 7, the levels at local heads 7, 5, 3 and 1 each draw their red square.
TEST_F(RunnerPlay, ASequenceThatNestsItselfIsDrawnAtEveryLevel)
{
    constexpr uint32_t kRed = 0x0000FF;
    Game g;
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        auto labels = datafile::WritePageEntries(
            w, {{.srcW = 4, .srcH = 4, .dstW = 4, .dstH = 4, .boundW = 4, .boundH = 4, .texture = 0}});
        datafile::TextureSpec red;
        red.blob = imagefix::EncodePNG_RGBA(4, 4, SolidImage(4, 4, 0x0000FF));
        datafile::ChunkWriter& txtr = w.Textures({red});
        txtr.Zeros((4 - txtr.Size() % 4) % 4);
        datafile::SpriteSpec sr;
        sr.name = "spr_red";
        sr.width = sr.height = 4;
        sr.bboxRight = sr.bboxBottom = 3;
        sr.frames = {labels[0]};
        datafile::ChunkWriter& sprt = datafile::WriteSprites(w, {sr});
        sprt.Zeros((4 - sprt.Size() % 4) % 4);
        datafile::TrackSpec graphic;
        graphic.name = "red";
        graphic.keyframes = {{0, 1000, false, false, {datafile::GraphicKey(0)}}};
        datafile::TrackSpec position;
        position.model = "KSRealTrack";
        position.name = "position";
        position.builtinParameter = 14;
        // The offset adds up with depth: the squares start at x = 10, 18, 26 and 34, each 4 pixels
        // wide.
        position.keyframes = {{0, 1000, false, false, {datafile::RealKey(8, -1, 0), datafile::RealKey(0, -1, 1)}}};
        datafile::TrackSpec self;
        self.model = "KSSequenceTrack";
        self.name = "self";
        // Word 0 is the index of this very sequence. As the key starts at 2, each level's head is
        // 2 behind its parent's, and the nesting ends at local head 1, where the key has not
        // begun.
        self.keyframes = {{2, 1000, false, false, {datafile::WordKey(0)}}};
        self.children = {position};
        datafile::SequenceSpec s;
        s.name = "seq_self";
        s.length = 100;
        s.tracks = {graphic, self};
        datafile::SequenceChunk(w, {s});
    });
    g.Object("probe", {{EV_CREATE, 0, [](VMAssembler& a) {
                            Set(a, -5, "frame", D(0));
                            Set(a, -5, "el", Result("array_get", {Result("layer_get_all_elements", {S("Seqs")}), D(0)}));
                        }},
                       {EV_STEP, 1, [](VMAssembler& a) {
                            CountFrame(a);
                            AtFrame(a, 1, [](VMAssembler& b) {
                                // Speed 0 keeps the head at 7 until the pixels are read in frame
                                // 4. If it played on to 9, the heads would be 9, 7, 5, 3 and 1,
                                // and a fifth square would cover the pixel expected to be empty.
                                Do(b, "layer_sequence_speedscale", {G("el"), D(0)});
                                Do(b, "layer_sequence_headpos", {G("el"), D(7)});
                            });
                        }},
                       {EV_DRAW, kDrawGui, [](VMAssembler& a) {
                            AtFrame(a, 4, [](VMAssembler& b) {
                                // The samples are 8 apart, one in each level's square; the last,
                                // at x = 43, is where a fifth level would draw and must be 0.
                                Print(b, "T:{0} {1} {2} {3} {4}",
                                      {Result("draw_getpixel", {D(11), D(11)}), Result("draw_getpixel", {D(19), D(11)}),
                                       Result("draw_getpixel", {D(27), D(11)}), Result("draw_getpixel", {D(35), D(11)}),
                                       Result("draw_getpixel", {D(43), D(11)})});
                                Do(b, "game_end");
                            });
                        }}});
    SequenceRoom(g, "rm_play", {{.name = "d", .sequence = 0, .x = 10, .y = 10}}).backgroundColour = 0;
    RunResult run = RunGame(g, dir, "T:");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    const std::string red = std::to_string(kRed);
    EXPECT_EQ(run.lines, (std::vector<std::string>{"T:" + red + " " + red + " " + red + " " + red + " 0"})) << run.all;
}

// Clip masks after and inside one another. Two sibling clips: the first (blue mask at 8..15,
// red subject) leaves the stencil as it found it, so the second (mask at 40..47) draws its green
// subject only under its own mask, none of it over the first's. A clip inside a mask track (with
// a mask graphic under it, so its subject passes the stencil) draws into the stencil only: its
// red subject shows nowhere, the outer subject being empty.
TEST_F(RunnerPlay, ClipMasksLeaveTheStencilAsTheyFoundItAndMasksDrawNoColour)
{
    Game g;
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        // Page 0: red 16 x 16; page 1: blue 8 x 8; page 2: green 16 x 16.
        auto labels = datafile::WritePageEntries(
            w, {{.srcW = 16, .srcH = 16, .dstW = 16, .dstH = 16, .boundW = 16, .boundH = 16, .texture = 0},
                {.srcW = 8, .srcH = 8, .dstW = 8, .dstH = 8, .boundW = 8, .boundH = 8, .texture = 1},
                {.srcW = 16, .srcH = 16, .dstW = 16, .dstH = 16, .boundW = 16, .boundH = 16, .texture = 2}});
        datafile::TextureSpec red, blue, green;
        red.blob = imagefix::EncodePNG_RGBA(16, 16, SolidImage(16, 16, 0x0000FF));
        blue.blob = imagefix::EncodePNG_RGBA(8, 8, SolidImage(8, 8, 0xFF0000));
        green.blob = imagefix::EncodePNG_RGBA(16, 16, SolidImage(16, 16, 0x00FF00));
        datafile::ChunkWriter& txtr = w.Textures({red, blue, green});
        txtr.Zeros((4 - txtr.Size() % 4) % 4);
        datafile::SpriteSpec sr, sb, sg;
        sr.name = "spr_red";
        sr.width = sr.height = 16;
        sr.bboxRight = sr.bboxBottom = 15;
        sr.frames = {labels[0]};
        sb.name = "spr_blue";
        sb.width = sb.height = 8;
        sb.bboxRight = sb.bboxBottom = 7;
        sb.frames = {labels[1]};
        sg.name = "spr_green";
        sg.width = sg.height = 16;
        sg.bboxRight = sg.bboxBottom = 15;
        sg.frames = {labels[2]};
        datafile::ChunkWriter& sprt = datafile::WriteSprites(w, {sr, sb, sg});
        sprt.Zeros((4 - sprt.Size() % 4) % 4);

        // Builds a graphic track for a sprite index with a fixed position as its child, so each
        // clip below can be written as plain sprite numbers and coordinates.
        auto graphic = [](int sprite, float x, float y) {
            datafile::TrackSpec p;
            p.model = "KSRealTrack";
            p.name = "position";
            p.builtinParameter = 14;
            p.keyframes = {{0, 1000, false, false, {datafile::RealKey(x, -1, 0), datafile::RealKey(y, -1, 1)}}};
            datafile::TrackSpec t;
            t.keyframes = {{0, 1000, false, false, {datafile::GraphicKey(sprite)}}};
            t.children = {p};
            return t;
        };
        // Takes the mask's children first and the subject's second. The mask and subject tracks
        // have no keyframes of their own; they only group the graphics below them. An empty
        // subject list is allowed, as the nested case needs one.
        auto clip = [](std::vector<datafile::TrackSpec> maskChildren, std::vector<datafile::TrackSpec> subjectChildren) {
            datafile::TrackSpec mask, subject, c;
            mask.model = "KSClipMask_Mask";
            mask.hasKeyframeList = false;
            mask.children = std::move(maskChildren);
            subject.model = "KSClipMask_Subject";
            subject.hasKeyframeList = false;
            subject.children = std::move(subjectChildren);
            c.model = "KSClipMaskTrack";
            c.hasKeyframeList = false;
            c.children = {subject, mask};
            return c;
        };
        datafile::SequenceSpec s;
        s.name = "seq_clips";
        s.length = 1000;
        // Tracks draw last first: the first clip, then the second, then the nested one.
        s.tracks = {clip({clip({graphic(1, 40, 8)}, {graphic(0, 36, 4)}), graphic(1, 40, 8)}, {}),
                    clip({graphic(1, 40, 40)}, {graphic(2, 2, 2)}),
                    clip({graphic(1, 8, 8)}, {graphic(0, 4, 4)})};
        datafile::SequenceChunk(w, {s});
    });
    g.Object("probe", {{EV_CREATE, 0, [](VMAssembler& a) { Set(a, -5, "frame", D(0)); }},
                       {EV_STEP, 1, [](VMAssembler& a) { CountFrame(a); }},
                       {EV_DRAW, kDrawGui, [](VMAssembler& a) {
                            AtFrame(a, 3, [](VMAssembler& b) {
                                // At (12, 12) the second clip's green subject (2 to 17) also
                                // covers the first's red one and is drawn later, so a mask left in
                                // the stencil would turn 255 into green. At (44, 44) there is a
                                // mask but no subject, so 0 shows that the mask's blue is not
                                // drawn.
                                Print(b, "T:first {0} second {1} nested {2}",
                                      {Result("draw_getpixel", {D(12), D(12)}), Result("draw_getpixel", {D(44), D(44)}),
                                       Result("draw_getpixel", {D(44), D(12)})});
                                Do(b, "game_end");
                            });
                        }}});
    SequenceRoom(g, "rm_clips", {{.name = "c", .sequence = 0}}).backgroundColour = 0;
    RunResult run = RunGame(g, dir, "T:");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"T:first 255 second 0 nested 0"})) << run.all;
}

// The puppet reports its own state in frame 3, and the probe counts the instances and ends the
// game in frame 4, which fixes the order of the two lines.
TEST_F(RunnerPlay, InstanceTracksCreateAndDriveTheirInstances)
{
    Game g;
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        datafile::TrackSpec position;
        position.model = "KSRealTrack";
        position.name = "position";
        position.builtinParameter = 14;
        position.keyframes = {{0, 1000, false, false, {datafile::RealKey(20, -1, 0), datafile::RealKey(30, -1, 1)}}};
        datafile::TrackSpec puppet;
        puppet.model = "KSInstanceTrack";
        puppet.name = "puppet";
        // Word 1 is an object index, so obj_puppet has to be the second object added to the game,
        // after the probe.
        puppet.keyframes = {{0, 1000, false, false, {datafile::WordKey(1)}}};
        puppet.children = {position};
        datafile::SequenceSpec s;
        s.name = "seq_puppet";
        s.length = 1000;
        s.tracks = {puppet};
        datafile::SequenceChunk(w, {s});
    });
    g.Object("probe", {{EV_CREATE, 0, [](VMAssembler& a) { Set(a, -5, "frame", D(0)); }},
                       {EV_STEP, 1, [](VMAssembler& a) { CountFrame(a); }},
                       {EV_STEP, 2, [](VMAssembler& a) {
                            AtFrame(a, 4, [](VMAssembler& b) {
                                // A count of 1 after several frames means the track keeps driving
                                // the instance it made and does not create a new one each frame.
                                Print(b, "T:count {0}", {Result("instance_number", {D(1)})});
                                Do(b, "game_end");
                            });
                        }}});
    g.Object("obj_puppet", {{EV_STEP, 2, [](VMAssembler& a) {
                                AtFrame(a, 3, [](VMAssembler& b) {
                                    // The position is the element's (5, 5) plus the track's (20,
                                    // 30), which gives 25 and 35. The blend is the element's
                                    // colour 0xFF0000FF without its top byte, that is 255.
                                    Print(b, "T:puppet {0} {1} {2} {3}",
                                          {V(-1, "x"), V(-1, "y"), V(-1, "image_blend"), V(-1, "in_sequence")});
                                });
                            }}});
    SequenceRoom(g, "rm_play", {{.name = "p", .sequence = 0, .x = 5, .y = 5, .colour = 0xFF0000FF}}).backgroundColour = 0;
    RunResult run = RunGame(g, dir, "T:");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    const std::vector<std::string> expected = {"T:puppet 25 35 255 1", "T:count 1"};
    EXPECT_EQ(run.lines, expected) << run.all;
}

// The frame events walk the room's list of sequence elements as it stands: an element that a
// sequence's "event_step" adds is reached in the same walk.
TEST_F(RunnerPlay, AnElementAddedByAStepMethodGetsItsStepInTheSameWalk)
{
    Game g;
    VMAssembler stepA, stepB;
    Print(stepA, "T:a frame {0}", {G("frame")});
    {
        const int skip = stepA.Label();
        // The script runs every frame, so without this guard it would add another seq_b element
        // each time, and extra "T:b" lines would follow from frame 2 on.
        stepA.PushV(-5, "made").PushD(0).Set(3, VMT_DOUBLE, VMT_VAR).Bf(skip);
        // The flag is set before the create call, so the element is already counted as made
        // whatever that call sets off.
        Set(stepA, -5, "made", D(1));
        // The last argument is the sequence index: 1 is seq_b, the second in the chunk. The
        // element goes on the same layer as the running one, so the list grows while it is being
        // walked.
        Do(stepA, "layer_sequence_create", {S("Seqs"), D(0), D(0), D(1)});
        stepA.Bind(skip);
    }
    Print(stepB, "T:b frame {0}", {G("frame")});
    g.Script("scr_step_a", stepA);
    g.Script("scr_step_b", stepB);
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        datafile::SequenceSpec a, b;
        a.name = "seq_a";
        a.length = 100;
        a.eventFunctions = {{3, "scr_step_a"}};
        b.name = "seq_b";
        b.length = 100;
        b.eventFunctions = {{3, "scr_step_b"}};
        datafile::SequenceChunk(w, {a, b});
    });
    g.Object("probe", {{EV_CREATE, 0, [](VMAssembler& a) {
                            Set(a, -5, "frame", D(0));
                            // Has to be set before seq_a's first step, whose script reads it.
                            Set(a, -5, "made", D(0));
                        }},
                       {EV_STEP, 1, [](VMAssembler& a) { CountFrame(a); }},
                       {EV_STEP, 0, [](VMAssembler& a) {
                            // The step scripts still print for frame 2, so the expected lines rely
                            // on that frame being carried through after game_end is called.
                            AtFrame(a, 2, [](VMAssembler& b) { Do(b, "game_end"); });
                        }}});
    SequenceRoom(g, "rm_play", {{.name = "e", .sequence = 0}});
    RunResult run = RunGame(g, dir, "T:");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    // A list that grows during its own walk could crash the runner, so the test also checks that
    // no signal ended the child.
    EXPECT_EQ(run.child.signal, 0) << run.all;
    // "T:b frame 1" is the line that matters: if the walk used a copy of the list taken at its
    // start, seq_b would first print in frame 2.
    const std::vector<std::string> want = {"T:a frame 1", "T:b frame 1", "T:a frame 2", "T:b frame 2"};
    EXPECT_EQ(run.lines, want) << run.all;
}

}  // namespace
