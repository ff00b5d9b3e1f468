// Vector sprites in this process: the vector block read from SPRT entries (both block layouts),
// the box, origin and masks it gives the sprite, run-length masks, gradient colours, bitmap
// decoding, and damaged data refused with its reason whatever part of the block is broken.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "Files/Graphics_API/WinMetro/VertexBuilderM.h"
#include "Files/Run/GameData.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Table.h"
#include "Files/Sprite/Sprite_Vector.h"
#include "sprite_fixture.h"
#include "tests/support/DataFileWriter_Vector.h"
#include "tests/support/ImageEncode.h"

using namespace datafile;

namespace {

// Builds small sprite descriptions in memory, spoils or varies them, and compares what the loader,
// decoders and drawing code make of them with values worked out by hand. Two builder functions
// supply the baseline sprites, and the fixture's loader wraps one in a whole data file so that the
// tests see it through the sprite table. The mask, gradient and bitmap tests skip the file and
// call the decoding functions directly. The drawing tests load a sprite, clear the recorded draws,
// draw, flush the vertex builder and only then read the recorder. Colours are packed with alpha in
// the top byte and red in the lowest, so 0xFF0000FF is opaque red.
constexpr uint32_t kRed = 0xFF0000FF, kBlue = 0xFFFF0000;

// One frame of two items: a red 0..16 x 0..8 pixel rectangle and a bitmap placeholder, the
// frame's timeline 0..16 x 0..8 pixels.
VectorSpriteSpec TwoItemSprite(int32_t version)
{
    // Block coordinates are twentieths of a pixel, so 320 by 160 gives the 16 by 8 pixels that the
    // tests expect. The damage cases index into this layout (item 0, group 0, mesh 0, frame 1,
    // object 0), so a change of shape here moves what they break.
    VectorSpriteSpec s;
    s.version = version;
    VectorItemSpec shape;
    shape.id = 1;
    VectorGroupSpec g;
    // With one fill and one line colour, index 0 is the only valid style of either kind; the
    // damage cases rely on 1 and 3 being out of range.
    g.fills = {VectorSolid(kRed)};
    g.lineColours = {0xFF00FF00};
    VectorMeshSpec m = VectorRectangle(0, 0, 320, 160, 0);
    m.lineStyle = 0;
    m.lineVerts = {0, 0, 20, 0, 20, 20};
    m.lineTris = {0, 1, 2};
    g.meshes = {m};
    shape.groups = {g};
    VectorItemSpec placeholder;
    placeholder.type = 9;
    placeholder.id = 2;
    s.items = {shape, placeholder};
    // Elements 1 and 3 are the right and bottom edges; the left and top stay at their defaults.
    s.bounds[1] = 320;
    s.bounds[3] = 160;
    VectorFrameSpec f;
    f.bounds[1] = 320;
    f.bounds[3] = 160;
    f.objects = {{.item = 0, .depth = 1}, {.kind = 0, .item = 1, .depth = 2}};
    // The same frame twice gives a frame count of 2, which lets the mask test tell one frame's
    // mask from the next and check the wrap at frame 2.
    s.frames = {f, f};
    return s;
}

class SpriteVector : public spritetest::SpriteGraphics {
protected:
    // A data file whose sprite 0 is a vector entry with the block and entry settings.
    bool LoadVector(const VectorSpriteSpec& spec, int32_t collisionKind = 0, int32_t originX = 0, int32_t originY = 0)
    {
        DataFileWriter w;
        spritetest::AddGameWithPage(w, 1, 4, 4);
        SpriteSpec s;
        s.name = "spr_vec";
        // The entry's 99 by 99 size and 50-pixel box edges differ on purpose from the 16 by 8
        // timeline, so a check can tell which source a loaded value came from.
        s.width = s.height = 99;
        s.bboxRight = s.bboxBottom = 50;
        s.kind = 1;
        s.collisionKind = collisionKind;
        s.originX = originX;
        s.originY = originY;
        s.kindWriter = VectorSpriteData(6, {}, spec);
        WriteSprites(w, {s});
        return LoadGame(w.Build());
    }
};

TEST_F(SpriteVector, BlocksOfBothLayoutsGiveFramesBoxAndOrigin)
{
    for (int32_t version : {4, 6}) {
        SCOPED_TRACE(version);
        ASSERT_TRUE(LoadVector(TwoItemSprite(version), 0, 3, 2)) << GameData_Error();
        const CSprite* s = Sprite_Get(0);
        ASSERT_NE(s, nullptr);
        ASSERT_NE(s->vectorData, nullptr);
        EXPECT_EQ(s->kind, SPRITE_KIND_VECTOR);
        EXPECT_EQ(s->frameCount, 2);
        EXPECT_EQ(s->vectorData->version, version);
        ASSERT_EQ(s->vectorData->items.size(), 2u);
        const VectorMesh& m = s->vectorData->items[0].groups[0].meshes[0];
        // Four corners with an x and a y each make eight numbers.
        EXPECT_EQ(m.fillVerts.size(), 8u);
        EXPECT_EQ(m.lineTris.size(), 3u);
        // Version 4 blocks carry no fringe arrays.
        EXPECT_EQ(m.fillAAOffsets.size(), version >= 5 ? 8u : 0u);
        EXPECT_EQ(s->vectorData->items[1].type, 9);
        // Without masks the size is the timeline's; a box sprite keeps the entry's box and origin.
        EXPECT_EQ(s->width, 16);
        EXPECT_EQ(s->height, 8);
        EXPECT_EQ(s->bboxRight, 50);
        EXPECT_EQ(s->xOrigin, 3);
        EXPECT_EQ(s->yOrigin, 2);
    }
}

TEST_F(SpriteVector, PreciseSpritesTakeTheTimelineBoxAndDecodeTheirMasks)
{
    // The 9 by 2 mask size differs from the 16 by 8 timeline, which shows that the sprite's size
    // follows the masks while its box follows the timeline. Nine pixels also need two bytes a row.
    VectorSpriteSpec spec = TwoItemSprite(6);
    spec.maskWidth = 9;
    spec.maskHeight = 2;
    // The runs of each mask add up to 9 x 2 = 18 pixels: 6 + 3 + 9 for the first, and 0x91 alone
    // for the second, whose low bits 0x11 mean 17 + 1.
    spec.masks = {{0x85, 0x02, 0x88}, {0x91}};
    ASSERT_TRUE(LoadVector(spec, 1, 4, 4)) << GameData_Error();
    const CSprite* s = Sprite_Get(0);
    EXPECT_EQ(s->width, 9);
    EXPECT_EQ(s->height, 2);
    EXPECT_EQ(s->bboxLeft, 0);
    EXPECT_EQ(s->bboxRight, 16);
    EXPECT_EQ(s->bboxBottom, 8);
    // The offsets are 12 and 4, so the distance is the root of 160, about 12.65, cut down to 12.
    EXPECT_EQ(s->maxRadius, 12);  // (16, 8) from (4, 4)
    ASSERT_TRUE(s->masksBuilt);
    // Frame 0: 6 solid, 3 empty, then the whole second row; frame 1 solid throughout.
    const uint8_t* m0 = s->GetMask(0);
    EXPECT_EQ(m0[0], 0xFC);
    EXPECT_EQ(m0[1], 0x00);
    EXPECT_EQ(m0[2], 0xFF);
    EXPECT_EQ(m0[3], 0x80);
    EXPECT_EQ(s->GetMask(1)[0], 0xFF);
    EXPECT_EQ(s->GetMask(2), m0) << "frames wrap over the masks";
}

// The top bit of a run byte says solid or empty and the low seven bits hold the length less one,
// so 0x85 is 5 + 1 = 6 solid pixels. Pixels fill each mask byte from its high bit, and a new row
// starts on a new byte: in the 4 by 2 case six solid pixels become 0xF0 for the first row and 0xC0
// for two in the second.
TEST(SpriteVectorMask, RunsFillPixelsRowByRowWithinTheWidth)
{
    struct Case {
        const char* what;
        int32_t w, h;
        std::vector<uint8_t> block, want;
    } const cases[] = {
        {"0x85 0x02: six solid then three empty", 9, 1, {0x85, 0x02}, {0xFC, 0x00}},
        {"a run crosses into the next row", 4, 2, {0x85, 0x01}, {0xF0, 0xC0}},
        {"runs past the last pixel stop there", 3, 1, {0xFF, 0xFF}, {0xE0}},
        {"a short block leaves the rest empty", 8, 2, {0x81}, {0xC0, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Rows are rounded up to whole bytes, so 9 pixels take 2. The buffer starts at zero, which
        // is what pixels not reached by a short block are expected to keep.
        std::vector<uint8_t> mask(static_cast<size_t>((c.w + 7) / 8 * c.h), 0);
        Vector_DecodeMask(c.block.data(), c.block.size(), c.w, c.h, mask.data());
        EXPECT_EQ(mask, c.want);
    }
}

TEST(SpriteVectorGradient, ColoursBlendBetweenTheStopsAroundTheRatio)
{
    // At ratio 128 each stop contributes 0x7F to its own channel. Alpha is opaque in both stops,
    // yet it sums to 0x7F + 0x7F = 0xFE, not 0xFF, because each part loses its fraction before the
    // addition.
    VectorFillStyle two;
    two.stopRatios = {0, 255};
    two.stopColours = {kRed, kBlue};
    VectorFillStyle late = two;
    late.stopRatios = {50, 255};
    VectorFillStyle same = two;
    // Equal ratios leave a span of zero between the stops, so there is nothing to divide by; the
    // first colour is expected at the shared ratio and the last one beyond it.
    same.stopRatios = {100, 100};
    struct Case {
        const char* what;
        const VectorFillStyle& style;
        int32_t ratio;
        uint32_t want;
    } const cases[] = {
        {"halfway: each product truncated apart", two, 128, 0xFE7F007F},
        {"the first stop's colour at its ratio", two, 0, kRed},
        {"the last stop's colour at 255", two, 255, kBlue},
        {"ratios clamp to 0..255", two, 400, kBlue},
        {"below the first stop", late, 10, kRed},
        {"two stops at one ratio", same, 100, kRed},
        {"past the last stop", same, 200, kBlue},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Vector_GradientColour(c.style, c.ratio), c.want);
    }
    EXPECT_EQ(Vector_GradientColour(VectorFillStyle{}, 10), 0u) << "no stops";
}

TEST(SpriteVectorBitmap, FormatsDecodeToRgbaOrNothing)
{
    // Palette: one index byte a pixel, rows padded to 4 bytes; entries (B, G, R, A).
    const std::vector<uint8_t> indices = {0, 1, 1, 0, 1, 0, 0, 0};
    // Entry 0 is opaque red and entry 1 is blue with alpha 0x80. The 3-pixel rows read 0, 1, 1 and
    // 1, 0, 0; the fourth byte of each row is padding and gives no pixel.
    const std::vector<uint8_t> palette = {0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x80};
    // Bytes 10 20 30 40 are blue, green, red, alpha and come out as 0x40102030. These eight bytes
    // hold two pixels, so a width of 3, needing twelve, must yield an empty result.
    const std::vector<uint8_t> bgra = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80};
    const std::vector<uint8_t> png = imagefix::EncodePNG_RGBA(1, 1, {1, 2, 3, 4});
    struct Case {
        const char* what;
        int32_t format, w, h;
        const std::vector<uint8_t>& data;
        std::vector<uint32_t> want;
    } const cases[] = {
        {"palette", 5, 3, 2, indices, {0xFF0000FF, 0x80FF0000, 0x80FF0000, 0x80FF0000, 0xFF0000FF, 0xFF0000FF}},
        {"32-bit pixels", 6, 2, 1, bgra, {0x40102030, 0x80506070}},
        {"PNG", 3, 0, 0, png, {0x04030201}},
        {"32-bit pixels short of the size", 6, 3, 1, bgra, {}},
        {"palette rows short of the size", 8, 3, 3, indices, {}},
        {"an unknown format", 12, 1, 1, bgra, {}},
        {"PNG bytes that are not a PNG", 3, 0, 0, bgra, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int32_t w = -1, h = -1;
        const std::vector<uint32_t> px = Vector_DecodeBitmap(c.format, c.w, c.h, c.data.data(), c.data.size(), nullptr, 0,
                                                             palette.data(), palette.size(), nullptr, 0, &w, &h);
        EXPECT_EQ(px, c.want);
    }
}

TEST_F(SpriteVector, DamagedBlocksAreRefusedWithTheirReason)
{
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing; each one edits
        // the specification it is handed.
        void (*damage)(VectorSpriteSpec&);
        const char* reason;
    } const cases[] = {
        {"item count beyond the data", [](VectorSpriteSpec& s) { s.itemCountOverride = 100000000; }, "the item count exceeds the vector data"},
        {"a mesh count beyond the data",
         [](VectorSpriteSpec& s) { s.items[0].groups[0].meshes[0].countOverride[0] = 0x20000000; }, "a mesh's counts exceed the vector data"},
        {"a triangle past the vertices", [](VectorSpriteSpec& s) { s.items[0].groups[0].meshes[0].fillTris[4] = 4; },
         "a mesh triangle names a vertex that does not exist"},
        {"a fringe edge past the offsets", [](VectorSpriteSpec& s) { s.items[0].groups[0].meshes[0].fillAAEdges[1] = 7; },
         "a mesh fringe edge names a vertex that does not exist"},
        {"a fill style that does not exist", [](VectorSpriteSpec& s) { s.items[0].groups[0].meshes[0].fillStyle = 1; },
         "a mesh names a fill style that does not exist"},
        {"a line style that does not exist", [](VectorSpriteSpec& s) { s.items[0].groups[0].meshes[0].lineStyle = 3; },
         "a mesh names a line style that does not exist"},
        {"a placed item that does not exist", [](VectorSpriteSpec& s) { s.frames[1].objects[0].item = 2; },
         "a frame places an item that does not exist"},
        {"masks without a size", [](VectorSpriteSpec& s) { s.masks = {{0x85}}; }, "the vector sprite's mask size is not valid"},
        {"masks past what the memory can give",
         [](VectorSpriteSpec& s) {
             // At one bit a pixel a mask of this size needs about 2^28 bytes a row times 2^31
             // rows, so the size must be refused by arithmetic that does not wrap round to a small
             // number.
             s.masks = {{0x85}};
             s.maskWidth = s.maskHeight = 0x7FFFFFFF;
         },
         "the vector sprite's masks do not fit in memory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a fresh valid sprite, so the reason reported belongs to that one
        // change.
        VectorSpriteSpec spec = TwoItemSprite(6);
        c.damage(spec);
        EXPECT_FALSE(LoadVector(spec, 1)) << "precise collision: the masks are built";
        // The reason is looked for inside the error text, so other words may surround it.
        EXPECT_NE(GameData_Error().find(c.reason), std::string::npos) << GameData_Error();
    }
}

TEST_F(SpriteVector, EveryCutOfABlockIsRefused)
{
    // The block is given a gradient, a bitmap fill, a bitmap item and a mask so that the cuts fall
    // inside many kinds of field.
    VectorSpriteSpec spec = TwoItemSprite(8);
    spec.maskWidth = 4;
    spec.maskHeight = 1;
    spec.masks = {{0x83, 0x00, 0x00, 0x00}};  // four bytes: no padding a cut could remove alone
    VectorItemSpec bitmap;
    bitmap.type = 2;
    bitmap.id = 3;
    bitmap.pageIndex = 0;
    // Appended after item 0, whose third fill names id 3, so the bitmap comes too late for that
    // fill to find it and the index stays -1.
    spec.items.push_back(bitmap);
    const float identity[6] = {1, 0, 0, 0, 1, 0};
    spec.items[0].groups[0].fills.push_back(VectorGradient(1, identity, {{0, kRed}, {255, kBlue}}));
    spec.items[0].groups[0].fills.push_back(VectorBitmapFill(0, 3, identity));
    const std::vector<uint8_t> block = EncodeVectorBlock(spec);
    CSprite s;
    const char* why = nullptr;
    ASSERT_TRUE(s.LoadVectorData(block.data(), block.size(), 0, 0, &why)) << why;
    EXPECT_EQ(s.vectorData->items[0].groups[0].fills[2].bitmapItem, -1) << "a bitmap fill looks only at earlier items";
    // The uncut block has loaded first, which proves that a refusal comes from the cut. The same
    // sprite is reused throughout, so the null check also shows that a failed load drops the data
    // held from the earlier success.
    for (size_t n = 0; n < block.size(); ++n) {
        why = nullptr;
        EXPECT_FALSE(s.LoadVectorData(block.data(), n, 0, 0, &why)) << n;
        EXPECT_NE(why, nullptr) << n;
        EXPECT_EQ(s.vectorData, nullptr) << n;
    }
    EXPECT_FALSE(s.LoadVectorData(nullptr, 0, 0, 0, &why));
}

// A frame of four 10 x 10 pixel squares: a clip layer at depth 1 clipping up to depth 5, then
// squares at depths 5 and 6 (the clip is removed before the second).
VectorSpriteSpec ClipDepthSprite()
{
    // One square item is placed three times, with 200 units making 10 pixels. Only the first
    // placement sets a clip depth.
    VectorSpriteSpec s;
    VectorItemSpec square;
    square.id = 1;
    VectorGroupSpec g;
    g.fills = {VectorSolid(kRed)};
    g.meshes = {VectorRectangle(0, 0, 200, 200, 0)};
    square.groups = {g};
    s.items = {square};
    s.bounds[1] = s.bounds[3] = 200;
    VectorFrameSpec f;
    f.bounds[1] = f.bounds[3] = 200;
    f.objects = {{.item = 0, .depth = 1, .clipDepth = 5}, {.item = 0, .depth = 5}, {.item = 0, .depth = 6}};
    s.frames = {f};
    return s;
}

TEST_F(SpriteVector, AClipLayerCoversObjectsUpToItsDepthThroughTheStencil)
{
    ASSERT_TRUE(LoadVector(ClipDepthSprite())) << GameData_Error();
    // Draws recorded before this point would shift the positions that the expected list is matched
    // against.
    rec->draws.clear();
    Sprite_Get(0)->DrawVector(0, 0, 0, 8, 8, 1, 1, 0, 0xFFFFFF, 1);
    // Batched vertices reach the recorder on a flush, so the draws must not be read before it.
    VertexBuilder_Flush();
    struct Want {
        const char* what;
        bool stencil;
        gpu::Compare func;
        gpu::StencilOp pass;
        uint8_t ref, colourWrites;
    } const want[] = {
        {"the clip layer counts itself into the stencil", true, gpu::Compare::Always, gpu::StencilOp::IncrWrap, 0, 0},
        {"depth 5 draws inside the clip", true, gpu::Compare::Equal, gpu::StencilOp::Keep, 1, 15},
        {"the clip layer counts itself out again", true, gpu::Compare::Always, gpu::StencilOp::DecrWrap, 1, 0},
        {"depth 6 draws without the stencil", false, gpu::Compare::Always, gpu::StencilOp::Keep, 0, 15},
    };
    // This has to stop the test on a mismatch, since the loop below indexes the recorded draws by
    // position.
    ASSERT_EQ(rec->draws.size(), std::size(want));
    for (size_t k = 0; k < std::size(want); ++k) {
        SCOPED_TRACE(want[k].what);
        const gpu::RecordedDraw& d = rec->draws[k];
        // A square is two triangles of three vertices.
        EXPECT_EQ(d.count, 6u);
        EXPECT_EQ(d.depth.stencil, want[k].stencil);
        EXPECT_EQ(d.blend.writeMask, want[k].colourWrites);
        // With the stencil off, its function, operation and reference have no effect, so they are
        // not compared.
        if (!want[k].stencil) continue;
        EXPECT_EQ(d.depth.stencilFunc, want[k].func);
        EXPECT_EQ(d.depth.pass, want[k].pass);
        EXPECT_EQ(d.depth.ref, want[k].ref);
    }
}

TEST_F(SpriteVector, TilingCoversTheRegionWithWholeCopies)
{
    VectorSpriteSpec spec = ClipDepthSprite();
    // A single unclipped square per copy keeps the recorded corners down to those of the tiles.
    spec.frames[0].objects = {{.item = 0, .depth = 1}};
    ASSERT_TRUE(LoadVector(spec)) << GameData_Error();
    rec->draws.clear();
    // A 10-pixel frame across a 25-pixel region: four columns, one row.
    Sprite_Get(0)->DrawTiled(0, 3, 5, 1, 1, true, false, 0, 0, 25, 40, 0xFFFFFF, 1);
    VertexBuilder_Flush();
    // Neighbouring copies share an edge, so four columns leave five distinct x values. They start
    // at 3 - 10 = -7, then 3, 13 and 23; the next would begin at 33, beyond the 25-pixel region,
    // and 33 is just the last right edge.
    std::set<float> xs, ys;
    for (const gpu::RecordedDraw& d : rec->draws)
        for (size_t i = 0; i < d.count; ++i) {
            float p[2];
            // The position is the first two floats of each vertex, and the stride steps over
            // whatever follows them.
            std::memcpy(p, d.vertices.data() + i * d.stride, sizeof p);
            xs.insert(p[0]);
            ys.insert(p[1]);
        }
    EXPECT_EQ(xs, (std::set<float>{-7, 3, 13, 23, 33})) << "starting one copy left of the region";
    // Down is not tiled: its region start is 0 and its one row starts at the wrapped position,
    // 5 wrapped into [0, 10) less one copy.
    EXPECT_EQ(ys, (std::set<float>{-5, 5})) << "an axis not tiled wraps its one copy's start";
}

}  // namespace
