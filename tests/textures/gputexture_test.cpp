// GPU textures on the record backend: blob sources decoded at upload, mip chains and their
// counts, mip modes, oversized textures, CPU copies with their filtering border, the
// render-target stack and the stage checks, eviction and freeing.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Files/Graphics_API/Image_Decode.h"
#include "Files/Graphics_API/WinMetro/StateManagerM.h"
#include "Files/Graphics_API/WinMetro/TexturesM.h"
#include "Files/Graphics_API/WinMetro/VertexBuilderM.h"
#include "Platform/MemoryManager.h"
#include "tests/support/ImageEncode.h"
#include "texture_fixture.h"

using imagefix::Bytes;
using textest::RecordedGraphics;

namespace {

// Helpers for looking at what reached the recorded device, as opposed to the CPU copy a texture
// keeps in its pixels.
class GpuTexture : public RecordedGraphics {
protected:
    const std::vector<uint8_t>& Level(GPUTexture* t, int mip)
    {
        // The function returns a reference, so the fallback for a missing level has to outlive the
        // call.
        static const std::vector<uint8_t> none;
        const std::vector<uint8_t>* l = rec->levelBytes(t->device, mip);
        return l ? *l : none;
    }
    // A texture that has no device side counts as 0 levels, which tells it apart from one uploaded
    // without a chain, which has 1.
    int Levels(GPUTexture* t) { return t->device ? rec->describe(t->device).mips : 0; }
    // A blob the memory manager owns (textures free the blobs they take).
    static const uint8_t* Owned(const Bytes& b)
    {
        auto* p = static_cast<uint8_t*>(MemoryManager_Alloc(b.size(), __FILE__, __LINE__, false));
        std::memcpy(p, b.data(), b.size());
        return p;
    }
};

TEST_F(GpuTexture, MipChainLevelCounts)
{
    // Each level halves both sides, rounding down but not below 1, until both are 1: 256 x 1 gives
    // 256, 128 and so on to 1, nine levels, and 5 x 5 gives 5, 2, 1. A maximum of 0 sets no limit;
    // a maximum of 2 is the highest level index, so levels 0, 1 and 2 remain.
    struct Case {
        const char* name;
        int w, h, maxMip, levels;
    } cases[] = {
        {"256 x 1 halves eight times", 256, 1, 0, 9},
        {"5 x 5 drops its odd row and column", 5, 5, 0, 3},
        {"a maximum mip level of 2 keeps three levels", 1024, 1024, 2, 3},
        {"1 x 1 has one level", 1, 1, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(GR_Texture_MipLevelCount(c.w, c.h, c.maxMip), c.levels);
    }
}

// Both lookups work without a device, hence no fixture. An unknown code such as 99 is not reported
// as an error: it gives device format 0 and one byte per pixel, the same answer as code 7.
TEST(TextureFormats, CodesMapToDeviceFormatsAndPixelSizes)
{
    struct Case {
        int code, dxgi, bytes;
    } cases[] = {{1, 71, 1}, {4, 74, 1}, {5, 77, 1}, {6, 28, 4}, {7, 0, 1},  {9, 54, 2},  {10, 41, 4},
                 {11, 115, 2}, {12, 61, 1}, {13, 49, 2}, {14, 10, 8}, {15, 2, 16}, {99, 0, 1}};
    for (const Case& c : cases) {
        EXPECT_EQ(GR_Texture_FormatToDXGI(c.code), c.dxgi) << c.code;
        EXPECT_EQ(GR_Texture_BytesPerPixel(c.code), c.bytes) << c.code;
    }
}

TEST_F(GpuTexture, SoftwareChainAveragesAlongTheLongerSideAndInBlocks)
{
    // 256 x 1: pixel i has red i. Level 1 pixel j = (2j + 2j + 1) / 2 = 2j (rounded down).
    std::vector<uint8_t> row(256 * 4);
    for (int i = 0; i < 256; ++i) row[4 * i] = static_cast<uint8_t>(i), row[4 * i + 3] = 255;
    GPUTexture* t = GR_Texture_CreateFromPixels(row.data(), row.size(), 256, 1, 6);
    t->flags |= GPUTEX_MIPS_WANTED;
    ASSERT_TRUE(GR_Texture_Prepare(t, true, 1));
    EXPECT_EQ(Levels(t), 9);
    EXPECT_EQ(Level(t, 1).size(), 128u * 4);
    // Pixel 5 averages reds 10 and 11 to 10.5, cut to 10. The factor 4 steps over whole pixels to
    // their red byte.
    EXPECT_EQ(Level(t, 1)[4 * 5], 10);
    EXPECT_EQ(Level(t, 8).size(), 4u);
    // Rounding down at each level adds up: the first pixel goes 0, 0, 1, 3, 7, 15, 31, 63, 127
    // from level 0 to level 8, while the true mean of 0 to 255 is 127.5.
    EXPECT_EQ(Level(t, 8)[0], 127) << "the last level averages down to the mean, rounding down at each step";
    GR_Texture_Free(t);

    // 5 x 5 of red = x * 10 + y: level 1 (2 x 2) averages 2 x 2 blocks; row and column 4 are dropped.
    std::vector<uint8_t> sq(5 * 5 * 4);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x) sq[(y * 5 + x) * 4] = static_cast<uint8_t>(x * 10 + y);
    t = GR_Texture_CreateFromPixels(sq.data(), sq.size(), 5, 5, 6);
    // This texture is not marked as wanting mipmaps; mode 1 builds its chain all the same.
    ASSERT_TRUE(GR_Texture_Prepare(t, true, 1));
    ASSERT_EQ(Levels(t), 3);
    EXPECT_EQ(Level(t, 1)[0], (0 + 10 + 1 + 11) / 4);
    // Pixel 3 is the lower right of the 2 x 2 level and covers x and y 2 to 3: 110 / 4 gives 27.
    // Nothing from row or column 4 enters it.
    EXPECT_EQ(Level(t, 1)[4 * 3], (22 + 32 + 23 + 33) >> 2);
    GR_Texture_Free(t);
}

TEST_F(GpuTexture, MipModesDecideWhichTexturesCarryAChain)
{
    std::vector<uint8_t> px(8 * 8 * 4, 90);
    GPUTexture* plain = GR_Texture_CreateFromPixels(px.data(), px.size(), 8, 8, 6);
    GPUTexture* marked = GR_Texture_CreateFromPixels(px.data(), px.size(), 8, 8, 6);
    marked->flags |= GPUTEX_MIPS_WANTED;
    // Asks for mipmaps at creation, so the single level expected below shows that being a render
    // target outweighs the request.
    GPUTexture* target = GR_Texture_Create(8, 8, 0, TEXCREATE_RENDER_TARGET | TEXCREATE_MIPMAPS, 6);
    // The same three textures pass through the steps in order, so each step also tests the change
    // from the one before. A full 8 x 8 chain has four levels. Mode 0 gives no chain, mode 1 gives
    // one to both ordinary textures and mode 2 only to the marked one; -1 comes straight after
    // mode 1 and leaves both chains in place.
    struct Step {
        int mode;
        int plainLevels, markedLevels;
    } steps[] = {{2, 1, 4}, {0, 1, 1}, {1, 4, 4}, {-1, 4, 4}, {2, 1, 4}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.mode);
        ASSERT_TRUE(GR_Texture_Prepare(plain, true, s.mode));
        ASSERT_TRUE(GR_Texture_Prepare(marked, true, s.mode));
        ASSERT_TRUE(GR_Texture_Prepare(target, true, s.mode));
        EXPECT_EQ(Levels(plain), s.plainLevels);
        EXPECT_EQ(Levels(marked), s.markedLevels);
        EXPECT_EQ(Levels(target), 1) << "a render target never carries a chain";
    }
    GR_Texture_Free(plain);
    GR_Texture_Free(marked);
    GR_Texture_Free(target);
}

// Mode 2 keeps the device side only while the mipmaps-wanted flag equals the chain-built flag: a
// marked texture that cannot carry a chain (16-bit pixels) is made again at every preparation in
// that mode, an unmarked one is kept. A device that refuses the next texture shows the rebuild.
TEST_F(GpuTexture, ModeTwoRebuildsAMarkedTextureThatCannotCarryAChain)
{
    const Bytes raw16 = imagefix::RawBlob(4, 4, Bytes(32, 0x5A), 1);
    GPUTexture* marked = GR_Texture_CreateFromBlob(Owned(raw16), raw16.size(), nullptr, 6, false);
    GPUTexture* plain = GR_Texture_CreateFromBlob(Owned(raw16), raw16.size(), nullptr, 6, false);
    ASSERT_NE(marked, nullptr);
    ASSERT_NE(plain, nullptr);
    marked->flags |= GPUTEX_MIPS_WANTED;
    ASSERT_TRUE(GR_Texture_Prepare(marked, true, 2));
    ASSERT_TRUE(GR_Texture_Prepare(plain, true, 2));
    EXPECT_EQ(Levels(marked), 1);
    // The refusal hits only the next texture creation, so the order below matters. The unmarked
    // texture goes first and must not create anything, or it would use up the refusal; the marked
    // one then runs into it, and its following preparation succeeds again.
    rec->failNext(gpu::RecordOp::CreateTexture);
    EXPECT_TRUE(GR_Texture_Prepare(plain, true, 2)) << "flag and chain agree: kept";
    EXPECT_FALSE(GR_Texture_Prepare(marked, true, 2)) << "flag set, no chain: made again";
    ASSERT_TRUE(GR_Texture_Prepare(marked, true, 2));
    EXPECT_EQ(Levels(marked), 1);
    GR_Texture_Free(marked);
    GR_Texture_Free(plain);
}

TEST_F(GpuTexture, BlobTexturesTakeTheirSizeFromTheHeaderAndDecodeAtUpload)
{
    const Bytes rgba = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};  // 3 x 2
    // The format column is what the blob itself yields: the call passes 6 each time, yet the
    // 16-bit blob reports 11.
    struct Case {
        const char* name;
        Bytes blob;
        int format;
    } cases[] = {
        {"raw", imagefix::RawBlob(3, 2, rgba), 6},
        {"16-bit raw", imagefix::RawBlob(3, 2, Bytes(12, 0x5A), 1), 11},
        {"PNG", imagefix::EncodePNG_RGBA(3, 2, rgba), 6},
        {"fioq", imagefix::EncodePacked(3, 2, rgba), 6},
        {"2zoq", imagefix::WrapPackedBzip2(imagefix::EncodePacked(3, 2, rgba)), 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextureInfo info;
        // The blob goes in as memory-manager memory because the texture takes it over and keeps it
        // as its source until the upload.
        GPUTexture* t = GR_Texture_CreateFromBlob(Owned(c.blob), c.blob.size(), &info, 6, false);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(info.width, 3);
        EXPECT_EQ(info.height, 2);
        EXPECT_EQ(info.format, c.format);
        EXPECT_EQ(t->device, nullptr) << "nothing is decoded before the first use";
        ASSERT_TRUE(GR_Texture_PrepareDefault(t));
        EXPECT_TRUE(t->flags & GPUTEX_UPLOADED);
        // The four-byte sources must all decode to the same 24 bytes, whatever their packing. The
        // 16-bit pixels go up as they are, 3 x 2 x 2 = 12 bytes, without being widened.
        if (c.format == 6) EXPECT_EQ(Level(t, 0), rgba);
        else EXPECT_EQ(Level(t, 0), Bytes(12, 0x5A));
        GR_Texture_Free(t);
    }
}

TEST_F(GpuTexture, DamagedBlobsLeaveNoTextureOrNoDeviceSide)
{
    // A raw blob with fewer pixels than its header claims: a record of the header's size that
    // uploads nothing.
    const Bytes truncatedRaw = imagefix::RawBlob(4, 4, Bytes(30, 1));
    // 4 x 4 pixels of four bytes need 64 bytes and the blob has 30. Creation reads only the size,
    // so the shortage shows first when the texture is prepared.
    GPUTexture* raw = GR_Texture_CreateFromBlob(Owned(truncatedRaw), truncatedRaw.size(), nullptr, 6, false);
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(raw->width, 4);
    EXPECT_EQ(raw->height, 4);
    EXPECT_FALSE(GR_Texture_PrepareDefault(raw));
    EXPECT_EQ(raw->device, nullptr);
    GR_Texture_Free(raw);
    const Bytes headerOnly = {'R', 'A', 'W', ' ', 4, 0, 0, 0, 4, 0, 0};
    // Passed without Owned: no texture is expected, so nothing takes over the vector's memory.
    EXPECT_EQ(GR_Texture_CreateFromBlob(headerOnly.data(), headerOnly.size(), nullptr, 6, false), nullptr)
        << "shorter than its header";
    // A packed image whose header gives a zero side: a record of the header's size, without a
    // word, that uploads nothing.
    Bytes zeroWide = imagefix::PackedFromOps(1, 3, {0x00});
    // Byte 4 belongs to the width, so the width becomes 0 and the height stays 3.
    zeroWide[4] = 0;
    GPUTexture* flat = GR_Texture_CreateFromBlob(Owned(zeroWide), zeroWide.size(), nullptr, 6, false);
    ASSERT_NE(flat, nullptr);
    EXPECT_EQ(flat->width, 0);
    EXPECT_EQ(flat->height, 3);
    EXPECT_EQ(console.find("an error occured"), std::string::npos) << console;
    EXPECT_FALSE(GR_Texture_PrepareDefault(flat));
    EXPECT_EQ(flat->device, nullptr);
    GR_Texture_Free(flat);
    // A PNG whose header cannot be read: a 1 x 1 record, and the line as it stands (no line feed).
    const Bytes badHeader = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 1, 2, 3};
    GPUTexture* unread = GR_Texture_CreateFromBlob(Owned(badHeader), badHeader.size(), nullptr, 6, false);
    ASSERT_NE(unread, nullptr);
    EXPECT_EQ(unread->width, 1);
    const size_t at = console.find("an error occured");
    ASSERT_NE(at, std::string::npos) << console;
    // The text has 16 characters; comparing 17 includes the one after it, which must not be a line
    // feed. The spelling is that of the message and has to match it.
    EXPECT_NE(console.compare(at, 17, "an error occured\n"), 0) << console;
    GR_Texture_Free(unread);
    const Bytes unknown = {'B', 'M', 1, 2, 3, 4};
    // An unknown signature gives no record at all, unlike a known one with damaged contents.
    EXPECT_EQ(GR_Texture_CreateFromBlob(unknown.data(), unknown.size(), nullptr, 6, false), nullptr);
    Bytes png = imagefix::EncodePNG_RGBA(4, 4, Bytes(64, 9));
    // The closing chunk of a PNG takes 12 bytes, so cutting 30 also removes 18 bytes before it.
    png.resize(png.size() - 30);  // header intact, data cut
    GPUTexture* t = GR_Texture_CreateFromBlob(Owned(png), png.size(), nullptr, 6, false);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->width, 4);
    EXPECT_FALSE(GR_Texture_PrepareDefault(t)) << "a blob that does not decode gives no device texture";
    EXPECT_EQ(t->device, nullptr);
    GR_Texture_Free(t);
}

TEST_F(GpuTexture, OversizedTexturesAreReportedOnceAndStayWithoutADeviceSide)
{
    // The limit is inclusive: 16384 passes and 16385 is refused, and either side alone is enough
    // for a refusal.
    GPUTexture* ok = GR_Texture_Create(16384, 1, 0, TEXCREATE_RENDER_TARGET, 6);
    EXPECT_TRUE(GR_Texture_Prepare(ok, false, -1));
    // Two oversized textures bound in turn: each is reported once, in the box alone (the box
    // itself writes to the error console when there is no display).
    GPUTexture* big = GR_Texture_Create(16385, 1, 0, TEXCREATE_RENDER_TARGET, 6);
    GPUTexture* tall = GR_Texture_Create(1, 20000, 0, TEXCREATE_RENDER_TARGET, 6);
    // Taking turns matters: if only the last reported texture were remembered, each round would
    // report both again and give six messages instead of two.
    for (int round = 0; round < 3; ++round) {
        EXPECT_FALSE(GR_Texture_Prepare(big, false, -1));
        EXPECT_FALSE(GR_Texture_Prepare(tall, false, -1));
    }
    const std::vector<std::string> expected = {
        "Attempting to create a texture of size 16385 x 1 in SetupD3DTexture, this is bigger than the maximum allowable dimension (16384)\n",
        "Attempting to create a texture of size 1 x 20000 in SetupD3DTexture, this is bigger than the maximum allowable dimension (16384)\n"};
    // Comparing the whole list pins the number and order of the messages as well as their text.
    EXPECT_EQ(messages, expected);
    for (const std::string& text : expected) EXPECT_EQ(console.find(text), std::string::npos) << "no second report: " << console;
    GR_Texture_Free(ok);
    GR_Texture_Free(big);
    GR_Texture_Free(tall);
}

TEST_F(GpuTexture, CopySurfaceAddsAOnePixelBorder)
{
    GPUTexture* t = GR_Texture_Create(4, 4, 0, 0, 6);
    std::vector<uint32_t> src = {1, 2, 3, 4, 5, 6};  // 3 x 2
    ASSERT_TRUE(Graphics::CopySurface(t, 3, 2, src.data(), src.size() * 4, 6));
    const auto* px = reinterpret_cast<const uint32_t*>(t->pixels);
    // A copy of the pixels, while px keeps pointing at the live ones; the last check compares the
    // two.
    const std::vector<uint32_t> got(px, px + 16);
    // The last column is repeated to the right and the last row, border pixel included, below. The
    // fourth row lies outside the 3 x 2 image and its border and stays 0.
    EXPECT_EQ(got, (std::vector<uint32_t>{1, 2, 3, 3, 4, 5, 6, 6, 4, 5, 6, 6, 0, 0, 0, 0}));
    // Format 12 differs from the texture's 6, and that alone is enough for a refusal.
    EXPECT_FALSE(Graphics::CopySurface(t, 3, 2, src.data(), src.size() * 4, 12));
    EXPECT_TRUE(ConsoleHas("Graphics::CopySurface - source buffer does not match format of destination texture\n"));
    // 3 x 2 pixels of four bytes need 24 bytes, and 20 are offered.
    EXPECT_FALSE(Graphics::CopySurface(t, 3, 2, src.data(), 20, 6));
    EXPECT_TRUE(ConsoleHas("Graphics::CopySurface - source buffer does not have enough data for specified width/height\n"));
    EXPECT_EQ(std::vector<uint32_t>(px, px + 16), got) << "a refused copy changes nothing";
    GR_Texture_Free(t);
}

TEST_F(GpuTexture, UpdateRectSendsTheClippedRectangle)
{
    GPUTexture* t = GR_Texture_Create(4, 4, 0, 0, 6);
    // Prepared before the pixels are filled, so the device starts with zeros and any other value
    // there must have come from the rectangle update.
    ASSERT_TRUE(GR_Texture_Prepare(t, false, 0));
    for (int i = 0; i < 64; ++i) t->pixels[i] = static_cast<uint8_t>(i);
    // From x -1 with width 3 only columns 0 and 1 remain, and from y 2 with height 5 only rows 2
    // and 3. The cut shortens the rectangle instead of shifting it, so column 2 stays 0.
    EXPECT_TRUE(GR_Texture_UpdateRect(t, -1, 2, 3, 5));
    const auto& l0 = Level(t, 0);
    EXPECT_EQ(l0[(2 * 4 + 0) * 4], (2 * 4 + 0) * 4) << "the part inside the texture arrived";
    EXPECT_EQ(l0[(2 * 4 + 2) * 4], 0) << "the part left of 0 was cut";
    EXPECT_EQ(l0[0], 0) << "rows above were not sent";
    GPUTexture* target = GR_Texture_Create(4, 4, 0, TEXCREATE_RENDER_TARGET, 6);
    EXPECT_FALSE(GR_Texture_UpdateRect(target, 0, 0, 1, 1)) << "no CPU copy";
    GR_Texture_Free(t);
    GR_Texture_Free(target);
}

TEST_F(GpuTexture, RenderTargetStackHoldsEightLevels)
{
    GPUTexture* a = GR_Texture_Create(8, 8, 0, TEXCREATE_RENDER_TARGET, 6);
    const int start = GR_RenderTarget_Level();
    ASSERT_EQ(start, 0);
    int pushed = 0;
    while (GR_RenderTarget_Push()) ++pushed;
    EXPECT_EQ(pushed, 8) << "eight pushes from level 0 succeed and the ninth fails";
    EXPECT_EQ(GR_RenderTarget_Level(), 8);
    // Set at the deepest level; the pops below leave that level again before the texture is freed.
    ASSERT_TRUE(GR_SetRenderTarget(0, a));
    // The texture being drawn into cannot be sampled.
    GR_Texture_BindStage(0, a, false);
    EXPECT_TRUE(ConsoleHas("Trying to set texture that is also bound as surface - bailing...\n"));
    // The refused bind must not leave the texture on the stage, so the message alone is not
    // enough.
    EXPECT_NE(GR_Texture_GetStage(0), a);
    while (GR_RenderTarget_Level() > start) GR_RenderTarget_Pop();
    EXPECT_EQ(GR_RenderTarget_Level(), 0);
    GR_Texture_Free(a);
}

TEST_F(GpuTexture, EvictionReleasesTheDeviceSideAndTheNextUseRebuildsIt)
{
    std::vector<uint8_t> px(4 * 4 * 4, 33);
    GPUTexture* t = GR_Texture_CreateFromPixels(px.data(), px.size(), 4, 4, 6);
    GPUTexture* kept = GR_Texture_Create(4, 4, 0, TEXCREATE_KEEP, 6);
    ASSERT_TRUE(GR_Texture_PrepareDefault(t));
    ASSERT_TRUE(GR_Texture_PrepareDefault(kept));
    // Other textures may be alive on the device, so the checks below compare against this count
    // and not against fixed numbers.
    const int live = rec->liveTextures();
    GR_Texture_EvictAll(false);
    EXPECT_EQ(t->device, nullptr);
    // The uploaded flag has to go together with the device side, so that the next preparation
    // sends the pixels again.
    EXPECT_FALSE(t->flags & GPUTEX_UPLOADED);
    EXPECT_NE(kept->device, nullptr) << "textures marked keep survive a flush";
    EXPECT_EQ(rec->liveTextures(), live - 1);
    ASSERT_TRUE(GR_Texture_PrepareDefault(t));
    // The rebuilt level equals the original pixels because the CPU copy survives the eviction.
    EXPECT_EQ(Level(t, 0), px);
    GR_Texture_Free(t);
    GR_Texture_Free(kept);
    // The rebuild brought the count back to its starting value, so freeing both textures lowers it
    // by two.
    EXPECT_EQ(rec->liveTextures(), live - 2);
}

}  // namespace
