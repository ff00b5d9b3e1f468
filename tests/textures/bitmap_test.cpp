// Bitmaps: TBitmap pitches and blocks, BitmapLoader copies, and CBitmap32's conversions with
// background removal, colour bleed and smoothing, sub-images, bounds, alpha and resizing.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "Files/Graphics/Graphics_Bitmap32.h"
#include "Platform/MemoryManager.h"
#include "Platform/TBitmap.h"

namespace {

// A 32-bit TBitmap of words, row by row.
std::unique_ptr<TBitmap> Bitmap32(int w, int h, const std::vector<uint32_t>& words)
{
    // Format, width and height are set before Lock, because Lock builds the block from them. The
    // single memcpy relies on 32-bit rows having no padding (pitch is width * 4), so words must
    // hold exactly w * h entries.
    auto b = std::make_unique<TBitmap>();
    b->SetFormat(BITMAP_32BIT);
    b->SetWidth(w);
    b->SetHeight(h);
    uint8_t* rows = b->Lock(0, nullptr, nullptr);
    std::memcpy(rows, words.data(), words.size() * 4);
    b->Unlock(rows);
    return b;
}

std::vector<uint32_t> Words(const CBitmap32& b)
{
    // The copy lets a whole image be compared in one expectation. One factor is widened before
    // multiplying, so the product is formed in size_t.
    return std::vector<uint32_t>(b.Pixels(), b.Pixels() + static_cast<size_t>(b.GetWidth()) * b.GetHeight());
}

TEST(TBitmap, PitchFollowsFormatAndWidth)
{
    // Pitch is whole bytes per row with no alignment: ten 4-bit pixels take 5 bytes, and 15-bit
    // pixels take two bytes each, like 16-bit ones. Ten 1-bit pixels give 10 / 8 = 1, rounded
    // down. The unlisted format 99 is measured like 32-bit, 10 * 4 = 40.
    struct Case {
        int format, width, pitch;
    } cases[] = {{BITMAP_1BIT, 10, 1}, {BITMAP_4BIT, 10, 5}, {BITMAP_8BIT, 10, 10}, {BITMAP_15BIT, 10, 20},
                 {BITMAP_16BIT, 10, 20}, {BITMAP_24BIT, 10, 30}, {BITMAP_32BIT, 10, 40}, {99, 10, 40}};
    for (const Case& c : cases) {
        TBitmap b;
        b.SetFormat(c.format);
        b.SetWidth(c.width);
        EXPECT_EQ(b.GetPitch(), c.pitch) << "format " << c.format;
    }
}

TEST(TBitmap, LockMakesAZeroedBlockAndCountsChanges)
{
    TBitmap b;
    EXPECT_EQ(b.GetChangeCount(), -1);
    b.SetFormat(BITMAP_24BIT);
    b.SetWidth(3);
    b.SetHeight(2);
    // Each of the three setters counts one change, so the counter goes from -1 to 2.
    EXPECT_EQ(b.GetChangeCount(), 2);
    uint8_t* row1 = nullptr;
    int32_t pitch = 0;
    // Lock returns the first row whatever row is asked for; the requested row and the pitch come
    // back through the pointers, which other tests here pass as null.
    uint8_t* first = b.Lock(1, &row1, &pitch);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(pitch, 9);
    EXPECT_EQ(row1, first + 9);
    // Three 24-bit pixels make a 9-byte row, so two rows take 18 bytes and the block is 70 in all.
    // The word at byte 8 of the block repeats the 52 that precedes the pixel bytes.
    EXPECT_EQ(b.GetBlockSize(), 9 * 2 + 52);
    uint32_t offset = 0;
    std::memcpy(&offset, b.GetBlock() + 8, 4);
    EXPECT_EQ(offset, 52u);
    for (int i = 0; i < 18; ++i) EXPECT_EQ(first[i], 0);
    b.FreePixels();
    // Only FreePixels has added to the count since it was 2; Lock left it alone.
    EXPECT_EQ(b.GetChangeCount(), 3);
}

TEST(BitmapLoader, HandsOutIndependentCopiesOfItsOneImage)
{
    const uint32_t px[2] = {0x11223344, 0xAABBCCDD};
    BitmapLoader loader(reinterpret_cast<const uint8_t*>(px), 2, 1);
    EXPECT_EQ(loader.GetFrameCount(), 1);
    // Frame numbers start at 0, so 1 equals the count and is refused with null.
    EXPECT_EQ(loader.CreateBitmap(1), nullptr);
    // Any number below the count selects the one image, a negative one too.
    std::unique_ptr<IBitmap> negative(loader.CreateBitmap(-1));
    ASSERT_TRUE(negative);
    EXPECT_EQ(negative->GetWidth(), 2);
    std::unique_ptr<IBitmap> a(loader.CreateBitmap(0)), b(loader.CreateBitmap(0));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->GetWidth(), 2);
    EXPECT_EQ(a->GetFormat(), BITMAP_32BIT);
    uint8_t* ra = a->Lock(0, nullptr, nullptr);
    uint8_t* rb = b->Lock(0, nullptr, nullptr);
    EXPECT_NE(ra, rb);
    // Clears the lowest byte of the first word in one copy. Had the two shared a block, the other
    // would now read 0x11223300.
    ra[0] = 0;
    uint32_t first = 0;
    std::memcpy(&first, rb, 4);
    EXPECT_EQ(first, 0x11223344u) << "the copies share nothing";
}

// An image of no pixels is still one image: the loader hands out a bitmap of its size.
TEST(BitmapLoader, AnImageOfNoPixelsIsOneFrame)
{
    // A null source is acceptable here because 0 * 3 pixels leave nothing to copy.
    BitmapLoader loader(nullptr, 0, 3);
    EXPECT_EQ(loader.GetFrameCount(), 1);
    std::unique_ptr<IBitmap> b(loader.CreateBitmap(0));
    ASSERT_TRUE(b);
    EXPECT_EQ(b->GetWidth(), 0);
    EXPECT_EQ(b->GetHeight(), 3);
}

// Copying a bitmap that has no pixel block takes its size and nothing else: the copy's pitch
// stays that of its own width, so an opaque conversion through such a copy has no rows to read
// and gives an empty bitmap.
TEST(TBitmap, CopyingABitmapWithoutPixelsTakesOnlyItsSize)
{
    TBitmap grey;
    grey.SetFormat(BITMAP_8BIT);
    grey.SetWidth(3);
    grey.SetHeight(2);
    TBitmap copy;
    const int32_t before = copy.GetChangeCount();
    copy.CopyFrom(&grey);
    EXPECT_EQ(copy.GetWidth(), 3);
    EXPECT_EQ(copy.GetHeight(), 2);
    EXPECT_EQ(copy.GetFormat(), BITMAP_32BIT);
    // The setter would have given 3 * 4 = 12 for this width in 32-bit format. A pitch of 0 shows
    // that the copy takes over the width without recomputing the pitch.
    EXPECT_EQ(copy.GetPitch(), 0);
    EXPECT_EQ(copy.GetChangeCount(), before + 2) << "FreePixels and the copy count one change each";
    // A failed conversion still returns an object, one whose IsValid is false, so the result is
    // dereferenced without a null check and must still be deleted.
    EXPECT_FALSE(std::unique_ptr<CBitmap32>(CBitmap32::CreateOpaqueFromTBitmap(&grey, false, false))->IsValid());
}

TEST(CBitmap32, FilledBitmapsTakeAtLeastOnePixelAndSwapRedAndBlue)
{
    std::unique_ptr<CBitmap32> b(CBitmap32::CreateFilled(0, -3, 255));
    ASSERT_TRUE(b->IsValid());
    EXPECT_EQ(b->GetWidth(), 1);
    EXPECT_EQ(b->GetHeight(), 1);
    // The colour argument has red in its low byte, while stored pixels have blue there and alpha
    // on top. So 255, pure red, is stored as 0xFFFF0000.
    EXPECT_EQ(b->Pixels()[0], 0xFFFF0000u);
    std::unique_ptr<CBitmap32> c(CBitmap32::CreateFilled(2, 1, 0xAA123456));
    EXPECT_EQ(c->Pixels()[1], 0xFF563412u) << "the colour's top byte is ignored";
}

TEST(CBitmap32, BackgroundRemovalBleedAndSmoothing)
{
    // The key colour is not an argument of the conversions. In each input K fills the bottom-left
    // pixel.
    const uint32_t A = 0xFF102030, B = 0xFF405060, K = 0xFF00FF00;
    struct Case {
        const char* name;
        int w, h;
        std::vector<uint32_t> in;
        // Smoothing counts diagonal neighbours but nothing beyond the edge. In the 3 x 2 case A
        // has transparent pixels to its right, below and diagonally, so its alpha is 255 - 3 * 32
        // = 159, or 0x9F.
        bool opaque, smooth;
        // Bleed looks only at side neighbours and does not spread from pixel to pixel. In the 3 x
        // 2 case the lower middle pixel touches A and B only diagonally and keeps K's colour,
        // although the removed pixels beside it have taken new ones.
        std::vector<uint32_t> out;
    } cases[] = {
        {"key pixels turn transparent and take a neighbour's colour", 2, 2, {A, K, K, B}, false, false,
         {A, A & 0xFFFFFF, B & 0xFFFFFF, B}},
        {"the opaque form forces alpha first, so only the key is removed", 2, 2, {A & 0xFFFFFF, K, K, B & 0xFFFFFF}, true, false,
         {A, A & 0xFFFFFF, B & 0xFFFFFF, B}},
        {"smoothing takes 32 of alpha for each transparent neighbour", 3, 2, {A, K, B, K, K, K}, false, true,
         {0x9F102030, A & 0xFFFFFF, 0x9F405060, A & 0xFFFFFF, K & 0xFFFFFF, B & 0xFFFFFF}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto src = Bitmap32(c.w, c.h, c.in);
        std::unique_ptr<CBitmap32> b(c.opaque ? CBitmap32::CreateOpaque(src.get(), true, c.smooth)
                                              : CBitmap32::CreateFromTBitmap(src.get(), true, c.smooth));
        ASSERT_TRUE(b->IsValid());
        EXPECT_EQ(Words(*b), c.out);
    }
}

TEST(CBitmap32, ConversionsAcceptOnlyTheirSourceFormats)
{
    TBitmap grey;
    grey.SetFormat(BITMAP_8BIT);
    grey.SetWidth(2);
    grey.SetHeight(2);
    // Gives the bitmap a pixel block, so that the refusals below come from its format and not from
    // missing pixels.
    grey.Lock(0, nullptr, nullptr);
    EXPECT_FALSE(std::unique_ptr<CBitmap32>(CBitmap32::CreateFromTBitmap(&grey, false, false))->IsValid());
    EXPECT_FALSE(std::unique_ptr<CBitmap32>(CBitmap32::CreateOpaque(&grey, false, false))->IsValid());
    EXPECT_FALSE(std::unique_ptr<CBitmap32>(CBitmap32::CreateFromTBitmapChoice(nullptr, false, false, true))->IsValid());
    // 24-bit rows: bytes b0 b1 b2 become 0xFF b2 b1 b0.
    TBitmap rgb;
    rgb.SetFormat(BITMAP_24BIT);
    rgb.SetWidth(1);
    rgb.SetHeight(1);
    uint8_t* row = rgb.Lock(0, nullptr, nullptr);
    row[0] = 1, row[1] = 2, row[2] = 3;
    std::unique_ptr<CBitmap32> b(CBitmap32::CreateOpaqueFromTBitmap(&rgb, false, false));
    ASSERT_TRUE(b->IsValid());
    EXPECT_EQ(b->Pixels()[0], 0xFF030201u);
}

TEST(CBitmap32, SubImagesBoundsAlphaAndResize)
{
    std::vector<uint32_t> words(16);
    // Each pixel holds its own index, y * 4 + x, so the expected words below show which source
    // pixel was taken.
    for (int i = 0; i < 16; ++i) words[static_cast<size_t>(i)] = 0xFF000000u | static_cast<uint32_t>(i);
    auto src = Bitmap32(4, 4, words);
    std::unique_ptr<CBitmap32> b(CBitmap32::CreateFromTBitmap(src.get(), false, false));

    // The arguments are x, y, width and height. The first pixel is 2 * 4 + 1 = 9, and the next row
    // starts one source row later, at 13.
    std::unique_ptr<CBitmap32> sub(CBitmap32::CreateSubImage(b.get(), 1, 2, 3, 2));
    ASSERT_TRUE(sub->IsValid());
    EXPECT_EQ(Words(*sub), (std::vector<uint32_t>{0xFF000009, 0xFF00000A, 0xFF00000B, 0xFF00000D, 0xFF00000E, 0xFF00000F}));
    EXPECT_FALSE(std::unique_ptr<CBitmap32>(CBitmap32::CreateSubImage(b.get(), 2, 0, 3, 1))->IsValid()) << "one past the right edge";
    // A negative origin is refused rather than clipped to the part inside.
    EXPECT_FALSE(std::unique_ptr<CBitmap32>(CBitmap32::CreateSubImage(b.get(), -1, 0, 2, 2))->IsValid());

    std::unique_ptr<CBitmap32> clear(CBitmap32::CreateFilled(10, 5, 0));
    for (int i = 0; i < 50; ++i) clear->Pixels()[i] = 0x00FFFFFF;
    // The four floats are left, top, right and bottom. The caller owns the array and must return
    // it through MemoryManager_Free.
    float* bounds = clear->GetOpaqueBounds();
    // With no visible pixel the minimums stay at the last column and row and the maximums at 0.
    // Left greater than right therefore marks an empty result on a bitmap this size.
    EXPECT_EQ(std::vector<float>(bounds, bounds + 4), (std::vector<float>{9, 4, 0, 0}));
    MemoryManager_Free(bounds);
    // An alpha of 1 already counts as visible. The bounds are inclusive, so a single pixel at (3,
    // 2) gives equal minimum and maximum.
    clear->Pixels()[2 * 10 + 3] = 0x01000000;
    bounds = clear->GetOpaqueBounds();
    EXPECT_EQ(std::vector<float>(bounds, bounds + 4), (std::vector<float>{3, 2, 3, 2}));
    MemoryManager_Free(bounds);

    std::unique_ptr<CBitmap32> masked(CBitmap32::CreateFilled(2, 1, 0xFFFFFF));
    std::unique_ptr<CBitmap32> mask(CBitmap32::CreateFilled(1, 1, 0x303030));  // grey 48, smaller
    masked->SetAlphaFromBitmap(mask.get());
    // The mask's grey level, 0x30 = 48, replaces the alpha of 255; the mask's own alpha is not
    // what is used.
    EXPECT_EQ(masked->Pixels()[0] >> 24, 48u);
    EXPECT_EQ(masked->Pixels()[1] >> 24, 255u) << "outside the overlap nothing changes";
    CBitmap32 invalid;
    masked->SetAlphaFromBitmap(&invalid);

    b->Resize(2, 2);
    // Shrinking 4 x 4 to 2 x 2 picks every second pixel of every second row, indices 0, 2, 8 and
    // 10, without averaging.
    EXPECT_EQ(Words(*b), (std::vector<uint32_t>{0xFF000000, 0xFF000002, 0xFF000008, 0xFF00000A}));
    b->Resize(2, 2);
    EXPECT_EQ(b->GetWidth(), 2);
    b->Resize(0, 3);
    EXPECT_EQ(b->GetWidth(), 2) << "a zero side leaves the bitmap as it was";

    std::unique_ptr<TBitmap> back(b->ToTBitmap());
    ASSERT_TRUE(back);
    uint8_t* row = back->Lock(0, nullptr, nullptr);
    // Bytes 4 to 7 are the second pixel of the resized image, 0xFF000002, stored lowest byte
    // first: blue is 2 and alpha is 0xFF.
    EXPECT_EQ(row[4], 2);
    EXPECT_EQ(row[7], 0xFF);
}

}  // namespace
