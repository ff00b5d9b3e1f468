// SPRT entries of every version and kind, the sprite table's holes and names, and damaged entries
// refused with a clear load error.
#include <cmath>
#include <cstring>
#include <string>

#include "Files/Background/Background_Main.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Run/GameData.h"
#include "Files/Sequence/Sequence_Sprite.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_NineSlice.h"
#include "Files/Sprite/Sprite_Table.h"
#include "sprite_fixture.h"
#include "tests/support/DataFileWriter_Vector.h"
#include "tests/support/DataFileWriter_Sequences.h"

using namespace spritetest;
using datafile::SpriteSpec;

namespace {

// Builds data files in memory with the writer, loads them with LoadGame and checks the sprite and
// background tables that result, or the error text when a load must fail. A test first adds the
// game and its texture page, because the page labels it gets back go into the sprite or tile-set
// specs written next. The tables are global, so a test that loops over cases relies on the next
// load replacing what the last one left.
class SpriteData : public SpriteGraphics {};

// Gives the specs a common 16 by 16 shape with a centred origin, which the radius checks rely on:
// the corner lies sqrt(8 * 8 + 8 * 8) = 11.31 away, rounded up to 12. Tests with another size
// override width and height afterwards, and the kinds without bitmap frames pass an empty list.
SpriteSpec Bitmap(const std::string& name, const std::vector<datafile::Label>& frames)
{
    SpriteSpec s;
    s.name = name;
    s.width = s.height = 16;
    s.originX = s.originY = 8;
    s.frames = frames;
    return s;
}

struct EntryCase {
    const char* what;
    int32_t major;
    bool extended;
    uint32_t version;
    // Selects the plain layout in which a zero word comes before the frame count, so the reader
    // must take the zero as a marker and not as a sprite without frames.
    bool zeroThenCount;
    int32_t wantFrames;
    // The loop sets no playback speed, so 15 is what the writer puts in an extended entry by
    // default, and 30 is what a sprite holds when no speed is read from its entry.
    float wantSpeed;
};

TEST_F(SpriteData, EntriesOfEveryVersionGiveTheirFrames)
{
    const EntryCase cases[] = {
        {"plain entry, count at +56", 2, false, 0, false, 3, 30.0f},
        {"plain entry, 0 then the count (major 2)", 2, false, 0, true, 3, 30.0f},
        {"extended version 1", 2, true, 1, false, 3, 15.0f},
        {"extended version 2 (sequence word)", 2, true, 2, false, 3, 15.0f},
        {"extended version 3: frame count at +84", 2, true, 3, false, 3, 15.0f},
        {"extended entry of a major-1 file: no frames, no speed", 1, true, 3, false, 0, 30.0f},
    };
    for (const EntryCase& c : cases) {
        SCOPED_TRACE(c.what);
        datafile::DataFileWriter w;
        // The major version goes to the game header here and to WriteSprites below. The two must
        // agree, or the entry would be laid out for one version and read as another.
        auto pages = AddGameWithPage(w, 3, 16, 16, c.major);
        SpriteSpec s = Bitmap("spr", pages);
        s.extended = c.extended;
        s.entryVersion = c.version;
        s.plainCountAfterZero = c.zeroThenCount;
        datafile::WriteSprites(w, {s}, c.major);
        ASSERT_TRUE(LoadGame(w.Build())) << GameData_Error();
        const CSprite* sp = Sprite_Get(0);
        ASSERT_NE(sp, nullptr);
        EXPECT_EQ(sp->frameCount, c.wantFrames);
        EXPECT_FLOAT_EQ(sp->playbackSpeed, c.wantSpeed);
        EXPECT_EQ(sp->maxRadius, 12) << "ceil of the distance 11.31 from (8, 8) to a corner";
        EXPECT_STREQ(Sprite_GetName(0), "spr");
        // The three pages lie side by side, 16 pixels wide, so x tells which frame came back: 0,
        // 16 or 32. Out-of-range indexes wrap, -1 to frame 2 and 4 to 4 - 3 = 1. The major-1 case
        // has no frames to wrap over.
        if (c.wantFrames > 0) {
            ASSERT_NE(sp->GetFrameTPE(-1), nullptr);
            EXPECT_EQ(sp->GetFrameTPE(-1)->x, 32) << "frame -1 is the last frame";
            EXPECT_EQ(sp->GetFrameTPE(4)->x, 16) << "frame 4 of 3 is frame 1";
        }
    }
}

TEST_F(SpriteData, TableKeepsHolesAndFindsNamesByExactCase)
{
    datafile::DataFileWriter w;
    auto pages = AddGameWithPage(w, 1, 8, 8);
    SpriteSpec hole;
    hole.empty = true;
    datafile::WriteSprites(w, {Bitmap("spr_a", pages), hole, Bitmap("spr_c", pages)});
    ASSERT_TRUE(LoadGame(w.Build())) << GameData_Error();
    // The size counts slots with the hole included, the count leaves it out. Keeping the slot is
    // what lets spr_c stay at index 2, the number the game's code would use for it.
    EXPECT_EQ(Sprite_TableSize(), 3);
    EXPECT_EQ(Sprite_Count(), 2);
    EXPECT_EQ(Sprite_Get(1), nullptr);
    EXPECT_STREQ(Sprite_GetName(1), "<undefined>");
    EXPECT_STREQ(Sprite_GetName(-1), "<undefined>");
    EXPECT_EQ(Sprite_FindByName("spr_c"), 2);
    EXPECT_EQ(Sprite_FindByName("SPR_C"), -1);

    // Run-time slots take the next index and their own number; a deleted slot stays a hole.
    const int32_t added = Sprite_AddEmpty();
    EXPECT_EQ(added, 3);
    EXPECT_STREQ(Sprite_GetName(added), "__newsprite3");
    EXPECT_EQ(Sprite_FindByName("__newsprite3"), 3);
    // Deleting reports whether there was a sprite to remove, so the second call on the same slot
    // gives false.
    EXPECT_TRUE(Sprite_Delete(0));
    EXPECT_FALSE(Sprite_Delete(0));
    EXPECT_EQ(Sprite_FindByName("spr_a"), -1);
    // The freed slot 0 is not reused: the new sprite goes to the end at index 4, so an old index
    // cannot come to mean another sprite.
    EXPECT_EQ(Sprite_AddEmpty(), 4);
    EXPECT_EQ(Sprite_TableSize(), 5);
}

TEST_F(SpriteData, MaskCountDecidesSeparateOrSharedMasks)
{
    datafile::DataFileWriter w;
    auto pages = AddGameWithPage(w, 2, 8, 8);
    SpriteSpec perFrame = Bitmap("per_frame", pages);
    // The size drops from 16 to 8 to match the 8 by 8 masks below.
    perFrame.width = perFrame.height = 8;
    // Frame 0 is solid in its left column and frame 1 in its right one, so testing a single pixel
    // shows which mask was returned.
    perFrame.masks = {Mask(8, 8, [](int x, int) { return x == 0; }), Mask(8, 8, [](int x, int) { return x == 7; })};
    SpriteSpec shared = perFrame;
    shared.name = "shared";
    // One mask for two frames is what makes the loader treat it as shared.
    shared.masks = {perFrame.masks[1]};
    datafile::WriteSprites(w, {perFrame, shared});
    ASSERT_TRUE(LoadGame(w.Build())) << GameData_Error();
    const CSprite* a = Sprite_Get(0);
    const CSprite* b = Sprite_Get(1);
    EXPECT_TRUE(a->separateMasks);
    EXPECT_TRUE(a->MaskBitSet(0, 3, a->GetMask(0)));
    EXPECT_FALSE(a->MaskBitSet(0, 3, a->GetMask(1)));
    // Mask indexes wrap as frame indexes do: -1 gives the last mask, whose column 7 is set.
    EXPECT_TRUE(a->MaskBitSet(7, 3, a->GetMask(-1)));
    EXPECT_FALSE(b->separateMasks);
    EXPECT_EQ(b->GetMask(0), b->GetMask(1));
}

TEST_F(SpriteData, NineSliceBlockOfVersionThreeIsRead)
{
    datafile::DataFileWriter w;
    auto pages = AddGameWithPage(w, 1, 32, 32);
    SpriteSpec s = Bitmap("panel", pages);
    s.width = s.height = 32;
    s.entryVersion = 3;
    // The order is left, top, right, bottom, the enabled flag, then five tile modes. The four
    // edges differ from one another, so a swapped pair would fail the checks, and tileMode[4] is
    // the last value, which shows that the block was read to its end.
    s.nineSlice = {8, 6, 4, 2, 1, 0, 1, 2, 3, 4};
    datafile::WriteSprites(w, {s});
    ASSERT_TRUE(LoadGame(w.Build())) << GameData_Error();
    const CSprite* sp = Sprite_Get(0);
    ASSERT_NE(sp->nineSlice, nullptr);
    EXPECT_EQ(sp->nineSlice->left, 8);
    EXPECT_EQ(sp->nineSlice->top, 6);
    EXPECT_EQ(sp->nineSlice->right, 4);
    EXPECT_EQ(sp->nineSlice->bottom, 2);
    EXPECT_TRUE(sp->nineSlice->enabled);
    EXPECT_EQ(sp->nineSlice->tileMode[4], 4);
}

// A version-2 entry with its own sequence: origin (5, 3), a sprite-frames track of keys at 0
// (image 2), 1 (image 0) and 2 (image 1), each one frame long, over a length of 3.
TEST_F(SpriteData, OwnSequenceGivesTheOriginAndTheFrameAtEachHead)
{
    datafile::DataFileWriter w;
    auto pages = AddGameWithPage(w, 3, 16, 16);
    SpriteSpec s = Bitmap("spr", pages);
    s.entryVersion = 2;
    s.sequence = [](datafile::ChunkWriter& c) {
        datafile::SequenceSpec q;
        q.length = 3;
        q.xorigin = 5;
        q.yorigin = 3;
        datafile::TrackSpec frames;
        frames.model = "KSSpriteFramesTrack";
        // A key gives its start, its length, two flags and the image it shows. The image order 2,
        // 0, 1 differs from the key order, so a lookup that returned the key's position would be
        // noticed.
        frames.keyframes = {{0, 1, false, false, {datafile::WordKey(2)}},
                            {1, 1, false, false, {datafile::WordKey(0)}},
                            {2, 1, false, false, {datafile::WordKey(1)}}};
        q.tracks = {frames};
        datafile::WriteSequenceRecord(c, q);
    };
    // The same entry version without a sequence must leave the pointer null, and the track lookup
    // below must accept that null and give null back.
    SpriteSpec plain = Bitmap("plain", pages);
    plain.entryVersion = 2;
    datafile::WriteSprites(w, {s, plain});
    ASSERT_TRUE(LoadGame(w.Build())) << GameData_Error();
    const CSprite* sp = Sprite_Get(0);
    ASSERT_NE(sp->sequence, nullptr);
    EXPECT_EQ(sp->xOrigin, 5);
    EXPECT_EQ(sp->yOrigin, 3);
    EXPECT_EQ(sp->maxRadius, 12) << "the radius stays the entry's: ceil of |(16, 16) - (8, 8)| = 11.31, not 17.03 from (5, 3)";
    EXPECT_EQ(sp->frameCount, 3);
    EXPECT_EQ(Sprite_Get(1)->sequence, nullptr);
    EXPECT_EQ(Sequence_SpriteFramesTrack(Sprite_Get(1)->sequence), nullptr);
    CSequenceBaseTrack* track = Sequence_SpriteFramesTrack(sp->sequence);
    ASSERT_NE(track, nullptr);
    // frame is the blended value between keys and key is the image of the key in force, without
    // blending.
    struct At {
        float head, frame;
        int32_t key;
    };
    // At head 0.5 the blend is 2 + (0 - 2) * 0.5 = 1 while the key in force is still image 2. At
    // 2.5 there is no next key, so the last one runs on from its own image: 1 + 0.5 = 1.5. Before
    // the first key both lookups give -1.
    const At cases[] = {
        {0, 2, 2},       // the first key's image
        {0.5f, 1, 2},    // half way from image 2 towards the next key's image 0
        {1, 0, 0},
        {2, 1, 1},
        {2.5f, 1.5f, 1}, // the last key advances by one over its own length
        {3, -1, 1},      // past the last key's end: no frame; the key lookup keeps the last key at the end
        {-1, -1, -1},
    };
    for (const At& c : cases) {
        SCOPED_TRACE(c.head);
        EXPECT_FLOAT_EQ(Sequence_SpriteFrameAt(track, c.head), c.frame);
        EXPECT_EQ(Sequence_SpriteKeyFrameAt(track, c.head, 3), c.key);
    }
}

TEST_F(SpriteData, OtherKindsKeepTheirPagesWithoutFrames)
{
    datafile::DataFileWriter w;
    auto pages = AddGameWithPage(w, 1, 8, 8);
    SpriteSpec vec = Bitmap("vec", {});
    vec.kind = 1;
    datafile::VectorSpriteSpec block;  // no items, one empty frame
    // The frame count of 1 checked below comes from this block, as the sprite has no page entries
    // to count.
    block.frames = {{}};
    vec.kindWriter = datafile::VectorSpriteData(7, {}, block);  // vector format 7: no page table
    SpriteSpec skel = Bitmap("skel", {});
    skel.kind = 2;
    // No atlas pages, then an empty skeleton block: format 3, J = A = 0, no page records.
    skel.kindData = {0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    datafile::WriteSprites(w, {vec, skel});
    ASSERT_TRUE(LoadGame(w.Build())) << GameData_Error();
    EXPECT_EQ(Sprite_Get(0)->kind, SPRITE_KIND_VECTOR);
    EXPECT_EQ(Sprite_Get(0)->GetFrameTPE(0), nullptr);
    EXPECT_EQ(Sprite_Get(0)->frameCount, 1);
    EXPECT_EQ(Sprite_Get(1)->kind, SPRITE_KIND_SKELETON);
    // The count is a fixed constant for this kind, so it says nothing about how many pages exist;
    // indexing pages by it would run past the empty list.
    EXPECT_EQ(Sprite_Get(1)->frameCount, SPRITE_SKELETON_FRAMES);
    EXPECT_EQ(Sprite_Get(1)->GetFrameTPE(5), nullptr) << "a skeleton's frame count is not its page count";
    EXPECT_EQ(Sprite_Get(1)->maxRadius, 0) << "a skeletal sprite is never culled: its radius stays the default";
}

TEST_F(SpriteData, DamagedEntriesAreRefusedWithAClearError)
{
    struct Damage {
        const char* what;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        // Each one changes an otherwise sound one-frame sprite, so the refusal can be put down to
        // that change.
        void (*apply)(SpriteSpec&);
        const char* text;
    };
    const Damage cases[] = {
        {"mask count far beyond the file", [](SpriteSpec& s) { s.maskCountOverride = 1000000; }, "collision masks do not fit"},
        {"vector page count beyond the file",
         [](SpriteSpec& s) {
             s.kind = 1;
             // The words are little-endian: format 8, which has a page table, then a page count of
             // 0x0FFFFFFF, about 268 million.
             s.kindData = {8, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x0F};
         },
         "page table does not fit"},
        {"own sequence beyond the file",
         [](SpriteSpec& s) {
             s.entryVersion = 2;
             s.sequenceOffsetOverride = 0x7FFFFFF0;
         },
         "sequence lies outside the file"},
        // (A negative track count reads no track; one past the file refuses it.)
        {"own sequence whose track count runs past the file",
         [](SpriteSpec& s) {
             s.entryVersion = 2;
             s.sequence = [](datafile::ChunkWriter& c) {
                 datafile::SequenceSpec q;
                 q.trackCountOverride = 0x7FFFFFFF;
                 datafile::WriteSequenceRecord(c, q);
             };
         },
         "track count does not fit"},
    };
    for (const Damage& d : cases) {
        SCOPED_TRACE(d.what);
        datafile::DataFileWriter w;
        auto pages = AddGameWithPage(w, 1, 8, 8);
        SpriteSpec s = Bitmap("bad", pages);
        d.apply(s);
        datafile::WriteSprites(w, {s});
        EXPECT_FALSE(LoadGame(w.Build()));
        // The error must name the chunk as well as the reason, so that a load stopped by some
        // other part of the file does not pass for the expected refusal.
        EXPECT_NE(GameData_Error().find("SPRT"), std::string::npos) << GameData_Error();
        EXPECT_NE(GameData_Error().find(d.text), std::string::npos) << GameData_Error();
    }
}

TEST_F(SpriteData, BackgroundsCarryTheirTileSets)
{
    struct Case {
        const char* what;
        int32_t major;
        bool withPage;
        int32_t wantWidth, wantTiles;
    } const cases[] = {
        {"tile-set block read", 2, true, 32, 4},
        {"major 1 never reads the block", 1, true, 32, 0},
        {"no page entry: size 0, texture -1", 2, false, 0, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        datafile::DataFileWriter w;
        auto pages = AddGameWithPage(w, 1, 32, 16, c.major);
        datafile::TileSetSpec t;
        t.name = "ts_ground";
        if (c.withPage) t.page = pages[0];
        t.tileCount = 4;
        t.framesPerTile = 2;
        // Four tiles of two frames make eight entries, stored tile by tile: (0, 0), (1, 2), (2,
        // 1), (3, 0). Entry 3 is therefore the second frame of tile 1, which is 2, the value
        // checked below.
        t.tileFrames = {0, 0, 1, 2, 2, 1, 3, 0};
        datafile::TileSetSpec hole;
        hole.empty = true;
        // The hole comes first to show that an empty entry keeps its index, which puts ts_ground
        // at 1.
        datafile::WriteTileSets(w, {hole, t});
        ASSERT_TRUE(LoadGame(w.Build())) << GameData_Error();
        EXPECT_STREQ(Background_GetName(0), "<undefined>");
        EXPECT_EQ(Background_FindByName("ts_ground"), 1);
        EXPECT_EQ(Background_FindByName("TS_GROUND"), -1);
        const CBackground* b = Background_Get(1);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->GetWidth(), c.wantWidth);
        EXPECT_EQ(b->m_tileCount, c.wantTiles);
        if (!c.withPage) {
            EXPECT_EQ(b->GetTPE(), nullptr);
        }
        // The major-1 case reads no tiles, so there is no frame table to look into.
        if (c.wantTiles) {
            EXPECT_EQ(b->m_pTileFrames[3], 2);
        }
    }
}

TEST_F(SpriteData, DamagedTileSetIsRefused)
{
    datafile::DataFileWriter w;
    auto pages = AddGameWithPage(w, 1, 8, 8);
    datafile::TileSetSpec t;
    t.name = "ts_bad";
    t.page = pages[0];
    t.tileCount = 1;
    t.framesPerTile = 1;
    t.tileFrames = {0};
    datafile::WriteTileSets(w, {t});
    std::vector<uint8_t> bytes = w.Build();
    // The entry (block version 2, one frame, one tile) claims 2^30 tiles: the frame table cannot
    // fit the file.
    bool patched = false;
    // The entry's position in the built file is not known here, so the scan tries every byte
    // offset and recognises the block by three of its words together. The copies go through memcpy
    // because such an offset need not be aligned, and the 64-byte margin keeps the furthest read,
    // at 48 to 51, inside the buffer. The scan stops at the first match.
    for (size_t i = 0; i + 64 < bytes.size() && !patched; ++i) {
        uint32_t tiles = 0, frames = 0;
        std::memcpy(&frames, &bytes[i + 44], 4);
        std::memcpy(&tiles, &bytes[i + 48], 4);
        uint32_t version = 0;
        std::memcpy(&version, &bytes[i + 20], 4);
        if (version == 2 && frames == 1 && tiles == 1) {
            const uint32_t huge = 1u << 30;
            std::memcpy(&bytes[i + 48], &huge, 4);
            patched = true;
        }
    }
    // Without this check a scan that found nothing would hand over an intact file, and the failure
    // would point at the loader instead of the search.
    ASSERT_TRUE(patched);
    EXPECT_FALSE(LoadGame(bytes));
    EXPECT_NE(GameData_Error().find("BGND"), std::string::npos) << GameData_Error();
}

}  // namespace
