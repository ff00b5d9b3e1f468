// An instance's sprite change: an image index past the new sprite's frames starts it again, and
// for a sprite carrying its own sequence the head goes back to the first key of its frames track.
#include <gtest/gtest.h>

#include "Files/Object/Object_Instance.h"
#include "Files/Variable/Variable_BuiltIn_InstanceState.h"
#include "sprite_fixture.h"
#include "tests/support/DataFileWriter_Sequences.h"

using namespace datafile;

namespace {

class SpriteInstance : public spritetest::SpriteGraphics {};

TEST_F(SpriteInstance, SpriteChangesRestartTheImageAndTheSequenceHead)
{
    DataFileWriter w;
    auto pages = spritetest::AddGameWithPage(w, 1, 4, 4);
    SpriteSpec plain;
    plain.name = "spr_plain";
    plain.width = plain.height = 4;
    // The same page entry twice makes two frames, so an image index of 2 or more is past the end.
    plain.frames = {pages[0], pages[0]};
    SpriteSpec sequenced = plain;
    sequenced.name = "spr_sequenced";
    sequenced.entryVersion = 2;
    sequenced.sequence = [](ChunkWriter& c) {
        SequenceSpec q;
        q.name = "spr_sequenced";
        q.length = 3;
        TrackSpec frames;
        frames.model = "KSSpriteFramesTrack";
        frames.name = "frames";
        // The first key starts at 1, not 0, so a head sent to the first key can be told from one
        // merely zeroed.
        frames.keyframes = {{1, 1, false, false, {WordKey(1)}}, {2, 1, false, false, {WordKey(0)}}};
        q.tracks = {frames};
        WriteSequenceRecord(c, q);
    };
    WriteSprites(w, {plain, sequenced});
    ASSERT_TRUE(LoadGame(w.Build()));

    struct Case {
        const char* what;
        int32_t from, to;
        float image, wantImage, wantHead;
    } const cases[] = {
        {"past the frames of a sequenced sprite: head at its first key", 0, 1, 5.5f, 0, 1},
        {"within the frames: image and head stay", 0, 1, 1.5f, 1.5f, 2.5f},
        {"a sprite without a sequence leaves the head", 1, 0, 7, 0, 2.5f},
        {"a missing sprite has no frames", 0, 9, 0.5f, 0, 2.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CInstance inst(0, 0, 100001, 0);
        Instance_SetSpriteIndex(&inst, c.from);
        // Set after the first sprite change, which could otherwise reset it before the change
        // under test. Index 5.5 is past two frames and becomes 0, while 1.5 is within them and
        // stays.
        inst.image_index = c.image;
        // 2.5 matches neither 0 nor the first key, so an untouched head shows. Only the first case
        // expects it to move.
        Instance_State(&inst).sequenceHead = 2.5f;
        Instance_SetSpriteIndex(&inst, c.to);
        // The new index is stored even for sprite 9, which the data file doesn't have.
        EXPECT_EQ(inst.sprite_index, c.to);
        EXPECT_FLOAT_EQ(inst.image_index, c.wantImage);
        EXPECT_FLOAT_EQ(Instance_State(&inst).sequenceHead, c.wantHead);
    }
}

}  // namespace
