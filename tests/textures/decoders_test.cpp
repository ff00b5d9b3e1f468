// Image decoders: the packed op stream byte vectors, damaged packed blobs, PNG of every colour
// type (grey, low-bit grey, palette with transparency, 16-bit, interlaced), GIF (transparency
// with bleed, animation, a frame smaller than the screen, indices past the colour map), JPEG
// (grey, RGB, CMYK, truncated), raw blobs, the texture scale and the decode jobs.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Code/JobManager.h"
#include "Files/Graphics_API/Image_Decode.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "tests/support/ImageEncode.h"

using imagefix::Bytes;

namespace {

using Px = std::array<int, 4>;

// Decoded pixels as a vector of RGBA quadruples, freed after the copy.
struct Image {
    int w = -1, h = -1;
    std::vector<Px> px;
    bool ok = false;
    Px at(int x, int y) const { return px[static_cast<size_t>(y) * w + x]; }
};

Image Take(uint8_t* p, int32_t w, int32_t h)
{
    Image r;
    r.w = w;
    r.h = h;
    r.ok = p != nullptr;
    if (p)
        for (int i = 0; i < w * h; ++i) r.px.push_back({p[4 * i], p[4 * i + 1], p[4 * i + 2], p[4 * i + 3]});
    MemoryManager_Free(p);
    return r;
}

Image Decode(const Bytes& blob, bool scale = false)
{
    int32_t w = 0, h = 0;
    uint8_t* p = Image_Decode(blob.data(), blob.size(), &w, &h, scale);
    return Take(p, w, h);
}

// The decoder runs before its size is read.
template <class F>
Image DecodeWith(F decoder)
{
    int32_t w = 0, h = 0;
    uint8_t* p = decoder(&w, &h);
    return Take(p, w, h);
}

// Collects the debug console's lines while alive.
struct ConsoleLines {
    static std::string* text;
    std::string collected;
    ConsoleLines()
    {
        text = &collected;
        Console_SetOutputCallback([](const char* t) { *text += t; });
    }
    ~ConsoleLines() { Console_SetOutputCallback(nullptr); }
    bool Has(const std::string& s) const { return collected.find(s) != std::string::npos; }
};
std::string* ConsoleLines::text = nullptr;

// ---- packed images ------------------------------------------------------------------------------

struct PackedCase {
    const char* name;
    int w, h;
    Bytes ops;
    std::vector<std::pair<int, Px>> expect;  // pixel index -> value
};

TEST(PackedImage, OpStreamVectors)
{
    const PackedCase cases[] = {
        {"index op reads the initial table, not the start pixel", 1, 1, {0x00}, {{0, {0, 0, 0, 0}}}},
        {"a short run repeats the start pixel", 2, 1, {0x41}, {{0, {0, 0, 0, 255}}, {1, {0, 0, 0, 255}}}},
        {"small delta adds one to red", 1, 1, {0x90}, {{0, {1, 0, 0, 255}}}},
        {"small delta wraps below zero", 1, 1, {0xA0}, {{0, {254, 0, 0, 255}}}},
        {"the delta result is found again by its hash", 2, 1, {0xA0, 0x00 | ((254 ^ 255) & 63)}, {{1, {254, 0, 0, 255}}}},
        {"full op replaces only the flagged channel", 1, 1, {0xF8, 0x80}, {{0, {0x80, 0, 0, 255}}}},
        {"full op with all flags", 1, 1, {0xFF, 1, 2, 3, 4}, {{0, {1, 2, 3, 4}}}},
        {"medium delta: red five bits, green and blue four", 1, 1, {0xC0 | 0x1F, 0x7F}, {{0, {255, 7, 255, 255}}}},
        {"large delta changes alpha too", 1, 1, {0xE0, 0x00, 0x1F}, {{0, {0, 0, 0, 254}}}},
        {"a run past the last pixel is cut", 2, 1, {0x4F}, {{0, {0, 0, 0, 255}}, {1, {0, 0, 0, 255}}}},
        {"pixels after an exhausted stream stay zero", 3, 1, {0x90}, {{0, {1, 0, 0, 255}}, {1, {0, 0, 0, 0}}, {2, {0, 0, 0, 0}}}},
        {"an op whose extra bytes are missing ends the stream", 2, 1, {0x90, 0xFF, 1, 2}, {{0, {1, 0, 0, 255}}, {1, {0, 0, 0, 0}}}},
    };
    for (const PackedCase& c : cases) {
        SCOPED_TRACE(c.name);
        Image img = Decode(imagefix::PackedFromOps(c.w, c.h, c.ops));
        ASSERT_TRUE(img.ok);
        ASSERT_EQ(img.w, c.w);
        for (const auto& [i, v] : c.expect) EXPECT_EQ(img.px[static_cast<size_t>(i)], v) << "pixel " << i;
    }
}

TEST(PackedImage, LongRunsWriteTheirExactCounts)
{
    struct RunCase {
        const char* name;
        Bytes ops;
        int count;
    } cases[] = {
        {"shortest long run", {0x60, 0x00}, 33},
        {"longest long run", {0x7F, 0xFF}, 8224},
    };
    for (const RunCase& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes ops = c.ops;
        ops.push_back(0xFF);  // then a distinct pixel
        ops.insert(ops.end(), {9, 9, 9, 9});
        Image img = Decode(imagefix::PackedFromOps(c.count + 1, 1, ops));
        ASSERT_TRUE(img.ok);
        EXPECT_EQ(img.px[static_cast<size_t>(c.count - 1)], (Px{0, 0, 0, 255}));
        EXPECT_EQ(img.px[static_cast<size_t>(c.count)], (Px{9, 9, 9, 9}));
    }
}

Bytes Pattern(int w, int h)
{
    Bytes rgba;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // flat areas (runs), gentle ramps (deltas) and jumps (full ops)
            const uint8_t r = static_cast<uint8_t>(x < w / 2 ? 40 : x * 7);
            const uint8_t g = static_cast<uint8_t>(y * 3);
            const uint8_t b = static_cast<uint8_t>((x * y) & 0xF0);
            const uint8_t a = static_cast<uint8_t>(x % 5 == 0 ? 128 : 255);
            rgba.insert(rgba.end(), {r, g, b, a});
        }
    return rgba;
}

TEST(PackedImage, EncodedImagesRoundTripPlainAndInsideBzip2)
{
    const Bytes rgba = Pattern(37, 23);
    const Bytes fioq = imagefix::EncodePacked(37, 23, rgba);
    for (const Bytes& blob : {fioq, imagefix::WrapPackedBzip2(fioq)}) {
        int32_t w = 0, h = 0;
        uint8_t* p = PackedImage_Decode(blob.data(), blob.size(), &w, &h);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(w, 37);
        EXPECT_EQ(h, 23);
        EXPECT_EQ(std::memcmp(p, rgba.data(), rgba.size()), 0);
        MemoryManager_Free(p);
    }
}

// The decompressed size at offset 8 is the room given to bzip2: one far beyond the image still
// decodes the stream the blob holds.
TEST(PackedImage, AClaimedSizeFarBeyondTheImageStillDecodes)
{
    const Bytes fioq = imagefix::EncodePacked(16, 16, Pattern(16, 16));
    Bytes hugeClaim = imagefix::WrapPackedBzip2(fioq);
    hugeClaim[8] = 0xF0, hugeClaim[9] = 0xFF, hugeClaim[10] = 0xFF, hugeClaim[11] = 0xFF;
    int32_t w = 0, h = 0;
    uint8_t* p = PackedImage_Decode(hugeClaim.data(), hugeClaim.size(), &w, &h);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(w, 16);
    EXPECT_EQ(h, 16);
    EXPECT_EQ(Bytes(p, p + 16 * 16 * 4), Pattern(16, 16));
    MemoryManager_Free(p);
}

// Bytes after the last pixel's op are not read, however many there are: a blob whose inner
// image carries more of them than any op stream needs decodes like one without them.
TEST(PackedImage, TrailingBytesInsideBzip2AreIgnored)
{
    Bytes ops{0x41};  // a run of two start pixels
    ops.insert(ops.end(), 40, 0x00);
    const Bytes blob = imagefix::WrapPackedBzip2(imagefix::PackedFromOps(2, 1, ops));
    int32_t w = 0, h = 0;
    uint8_t* p = PackedImage_Decode(blob.data(), blob.size(), &w, &h);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(w, 2);
    EXPECT_EQ(h, 1);
    EXPECT_EQ(Bytes(p, p + 8), (Bytes{0, 0, 0, 255, 0, 0, 0, 255}));
    MemoryManager_Free(p);
}

TEST(PackedImage, DamagedBlobsYieldNoImage)
{
    const Bytes fioq = imagefix::EncodePacked(16, 16, Pattern(16, 16));
    Bytes damagedStream = imagefix::WrapPackedBzip2(fioq);
    for (size_t i = 20; i < damagedStream.size(); i += 3) damagedStream[i] ^= 0x5A;
    Bytes innerNotPacked = imagefix::WrapPackedBzip2(Bytes{'n', 'o', 'p', 'e', 16, 0, 16, 0, 0, 0, 0, 0});
    Bytes otherInnerSize = imagefix::WrapPackedBzip2(imagefix::EncodePacked(4, 4, Pattern(4, 4)));
    otherInnerSize[4] = 16;  // outer header says 16 x 4
    Bytes zeroWidth = imagefix::PackedFromOps(1, 1, {0x00});
    zeroWidth[4] = 0;
    struct Case {
        const char* name;
        Bytes blob;
    } cases[] = {
        {"damaged bzip2 stream", damagedStream},
        {"inner blob is not fioq", innerNotPacked},
        {"inner size differs from the outer header", otherInnerSize},
        {"zero width", zeroWidth},
        {"shorter than its header", Bytes{'f', 'i', 'o', 'q', 1, 0}},
        {"not a packed blob", Bytes{'q', 'o', 'i', 'f', 1, 0, 1, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int32_t w = 0, h = 0;
        uint8_t* p = PackedImage_Decode(c.blob.data(), c.blob.size(), &w, &h);
        EXPECT_EQ(p, nullptr);
        EXPECT_EQ(w, -1);
        MemoryManager_Free(p);
    }
}

TEST(PackedImage, SizeQueryRefusesBlobsTooShortForTheSize)
{
    int32_t w = 0, h = 0;
    const Bytes six{'f', 'i', 'o', 'q', 5, 0};
    EXPECT_FALSE(PackedImage_GetSize(six.data(), six.size(), &w, &h));
    const Bytes eight{'2', 'z', 'o', 'q', 5, 0, 7, 0};
    ASSERT_TRUE(PackedImage_GetSize(eight.data(), eight.size(), &w, &h));
    EXPECT_EQ(w, 5);
    EXPECT_EQ(h, 7);
}

// ---- raw blobs ----------------------------------------------------------------------------------

TEST(RawImage, SizesAreCheckedAgainstTheBytesPresent)
{
    const Bytes px(2 * 2 * 4, 0x7F);
    struct Case {
        const char* name;
        Bytes blob;
        bool ok;
        int format;
    } cases[] = {
        {"32-bit pixels all present", imagefix::RawBlob(2, 2, px), true, 6},
        {"16-bit pixels all present", imagefix::RawBlob(2, 2, Bytes(8, 1), 1), true, 11},
        {"one byte missing", imagefix::RawBlob(2, 2, Bytes(15, 0)), false, 0},
        {"header alone", imagefix::RawBlob(2, 2, {}), false, 0},
        {"size overflowing 32 bits", imagefix::RawBlob(0x10000, 0x10000, px), false, 0},
        {"header cut short", Bytes{'R', 'A', 'W', ' ', 2, 0, 0, 0}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int32_t w = 0, h = 0, format = 0;
        const uint8_t* pixels = nullptr;
        EXPECT_EQ(RawImage_GetInfo(c.blob.data(), c.blob.size(), &w, &h, &format, &pixels), c.ok);
        if (c.ok) {
            EXPECT_EQ(format, c.format);
        }
    }
}

// ---- PNG ----------------------------------------------------------------------------------------

struct PngCase {
    const char* name;
    imagefix::PngSpec spec;
    std::vector<std::pair<std::pair<int, int>, Px>> expect;
};

imagefix::PngSpec Png(int w, int h, int type, int depth, Bytes rows, bool interlaced = false, Bytes palette = {}, Bytes trns = {})
{
    imagefix::PngSpec s;
    s.width = w;
    s.height = h;
    s.colourType = type;
    s.bitDepth = depth;
    s.rows = std::move(rows);
    s.interlaced = interlaced;
    s.palette = std::move(palette);
    s.transparency = std::move(trns);
    return s;
}

TEST(PngDecode, EveryColourTypeComesOutAsEightBitRGBA)
{
    // 9 x 9 interlaced RGB: each pixel's red is its x, green its y.
    Bytes rgbRows;
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 9; ++x) rgbRows.insert(rgbRows.end(), {static_cast<uint8_t>(x * 20), static_cast<uint8_t>(y * 20), 7});
    const PngCase cases[] = {
        {"grey", Png(2, 1, 0, 8, {10, 200}), {{{0, 0}, {10, 10, 10, 255}}, {{1, 0}, {200, 200, 200, 255}}}},
        {"grey with alpha", Png(1, 1, 4, 8, {90, 33}), {{{0, 0}, {90, 90, 90, 33}}}},
        {"one-bit grey is expanded", Png(8, 1, 0, 1, {0xA0}), {{{0, 0}, {255, 255, 255, 255}}, {{1, 0}, {0, 0, 0, 255}}, {{2, 0}, {255, 255, 255, 255}}}},
        {"four-bit grey is expanded", Png(2, 1, 0, 4, {0xF1}), {{{0, 0}, {255, 255, 255, 255}}, {{1, 0}, {17, 17, 17, 255}}}},
        {"sixteen-bit RGBA keeps the high bytes", Png(1, 1, 6, 16, {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0}), {{{0, 0}, {0x12, 0x56, 0x9A, 0xDE}}}},
        {"sixteen-bit grey", Png(1, 1, 0, 16, {0xAB, 0xCD}), {{{0, 0}, {0xAB, 0xAB, 0xAB, 255}}}},
        {"palette with transparency", Png(2, 1, 3, 8, {0, 1}, false, {255, 0, 0, 0, 0, 255}, {0, 255}),
         {{{0, 0}, {255, 0, 0, 0}}, {{1, 0}, {0, 0, 255, 255}}}},
        {"palette without transparency is opaque", Png(1, 1, 3, 8, {1}, false, {1, 2, 3, 4, 5, 6}), {{{0, 0}, {4, 5, 6, 255}}}},
        {"two-bit palette", Png(4, 1, 3, 2, {0x1B}, false, {0, 0, 0, 10, 10, 10, 20, 20, 20, 30, 30, 30}),
         {{{0, 0}, {0, 0, 0, 255}}, {{3, 0}, {30, 30, 30, 255}}}},
        {"interlaced RGB", Png(9, 9, 2, 8, rgbRows, true), {{{0, 0}, {0, 0, 7, 255}}, {{5, 3}, {100, 60, 7, 255}}, {{8, 8}, {160, 160, 7, 255}}}},
    };
    for (const PngCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes png = imagefix::EncodePNG(c.spec);
        ASSERT_FALSE(png.empty());
        int32_t qw = 0, qh = 0;
        ASSERT_TRUE(Image_GetPNGSize(png.data(), png.size(), &qw, &qh));
        EXPECT_EQ(qw, c.spec.width);
        Image img = Decode(png);
        ASSERT_TRUE(img.ok);
        ASSERT_EQ(img.w, c.spec.width);
        ASSERT_EQ(img.h, c.spec.height);
        for (const auto& [xy, v] : c.expect) EXPECT_EQ(img.at(xy.first, xy.second), v) << xy.first << "," << xy.second;
    }
}

TEST(PngDecode, DamagedFilesAreRefusedWithTheirConsoleLines)
{
    const Bytes good = imagefix::EncodePNG_RGBA(4, 4, Bytes(64, 200));
    Bytes truncated(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
    Bytes notPng = good;
    notPng[1] = 'Q';
    {
        ConsoleLines lines;
        EXPECT_FALSE(Decode(notPng).ok);
        int32_t w = 0, h = 0;
        EXPECT_EQ(ReadPNG(notPng.data(), notPng.size(), &w, &h), nullptr);
        EXPECT_TRUE(lines.Has("Not a PNG\n"));
        EXPECT_TRUE(lines.Has("ReadPNG :: a PNG error occured\n"));
    }
    {
        ConsoleLines lines;
        int32_t w = 0, h = 0;
        EXPECT_EQ(ReadPNG(truncated.data(), truncated.size(), &w, &h), nullptr);
        EXPECT_EQ(w, -1);
        EXPECT_TRUE(lines.Has("ReadPNG :: a PNG error occured\n"));
        EXPECT_FALSE(lines.Has("Not a PNG"));
    }
}

TEST(PngDecode, TextureScaleHalvesUntilTheScaleOrASideRunsOut)
{
    struct Case {
        const char* name;
        int w, h, scale, outW, outH;
    } cases[] = {
        {"scale 1 keeps the size", 5, 3, 1, 5, 3},
        {"scale 2 halves rounding down", 5, 3, 2, 2, 1},
        {"scale 4 stops when a side reaches 1", 3, 3, 4, 1, 1},
        {"scale 4 halves twice", 8, 8, 4, 2, 2},
    };
    const int saved = g_TextureGlobalScale;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_TextureGlobalScale = c.scale;
        Bytes rgba(static_cast<size_t>(c.w) * c.h * 4, 100);
        const Bytes png = imagefix::EncodePNG_RGBA(c.w, c.h, rgba);
        int32_t w = 0, h = 0;
        EXPECT_NE(Image_DecodePNG(png.data(), png.size(), &w, &h, true), nullptr);
        EXPECT_EQ(w, c.outW);
        EXPECT_EQ(h, c.outH);
        PNG_ReleaseReader();
        // Without the scale flag, and for other kinds, the size stays.
        Image plain = Decode(imagefix::EncodePacked(c.w, c.h, rgba), true);
        EXPECT_EQ(plain.w, c.w);
    }
    g_TextureGlobalScale = saved;
}

TEST(PngDecode, ShrinkBoxAveragesEachTwoByTwoBlock)
{
    // 4 x 2: blocks {0, 4, 8, 12} and {100, 100, 200, 200} per channel.
    uint8_t px[4 * 2 * 4] = {};
    const int values[8] = {0, 4, 100, 100, 8, 12, 200, 200};
    for (int i = 0; i < 8; ++i) std::memset(px + 4 * i, values[i], 4);
    Image_ShrinkBox(2, 1, px, 4, 2, px);
    EXPECT_EQ(px[0], 6);
    EXPECT_EQ(px[4], 150);
}

TEST(PngDecode, ShrinkBoxSamplesAtTheFixedPointStep)
{
    // One channel value per source pixel; the four channels of a pixel hold the same byte.
    struct Case {
        const char* what;
        int sw, sh, tw, th;
        std::vector<int> source;    // sw x sh, row by row
        std::vector<int> expected;  // tw x th; empty: the target is left as it was
    };
    const Case cases[] = {
        // Step 3: columns 0 and 3 start the blocks, columns 2 and 5 are skipped.
        {"three to one", 6, 2, 2, 1, {0, 4, 40, 100, 108, 200, 8, 12, 40, 100, 108, 200}, {6, 104}},
        // Step 1.5 both ways: blocks start at 0 and 1 and overlap.
        {"three to two", 3, 3, 2, 2, {0, 40, 80, 4, 44, 84, 8, 48, 88}, {22, 62, 26, 66}},
        // An odd width halves with the last column dropped.
        {"odd halving", 5, 2, 2, 1, {0, 4, 100, 108, 250, 8, 12, 100, 108, 250}, {6, 104}},
        // The same size, or larger, would sample past the last column: nothing is written.
        {"same size", 2, 2, 2, 2, {1, 2, 3, 4}, {}},
        {"no height", 4, 2, 2, 0, {1, 2, 3, 4, 5, 6, 7, 8}, {}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> src(static_cast<size_t>(c.sw) * c.sh * 4);
        for (size_t i = 0; i < c.source.size(); ++i) std::memset(&src[4 * i], c.source[i], 4);
        const size_t targetPixels = static_cast<size_t>(c.tw) * (c.th > 0 ? c.th : 1);
        std::vector<uint8_t> dst(targetPixels * 4, 0xEE);
        Image_ShrinkBox(c.tw, c.th, dst.data(), c.sw, c.sh, src.data());
        for (size_t i = 0; i < targetPixels; ++i)
            for (int ch = 0; ch < 4; ++ch)
                EXPECT_EQ(dst[4 * i + ch], c.expected.empty() ? 0xEE : c.expected[i]) << c.what << " pixel " << i;
        // In place the result is the same.
        if (!c.expected.empty()) {
            std::vector<uint8_t> inPlace = src;
            Image_ShrinkBox(c.tw, c.th, inPlace.data(), c.sw, c.sh, inPlace.data());
            EXPECT_TRUE(std::equal(dst.begin(), dst.end(), inPlace.begin())) << c.what << " in place";
        }
    }
}

// ---- GIF ----------------------------------------------------------------------------------------

imagefix::GifSpec Gif(int w, int h, Bytes palette, std::vector<imagefix::GifFrame> frames)
{
    imagefix::GifSpec s;
    s.width = w;
    s.height = h;
    s.palette = std::move(palette);
    s.frames = std::move(frames);
    return s;
}

imagefix::GifFrame Frame(int l, int t, int w, int h, Bytes indices, int transparent = -1)
{
    imagefix::GifFrame f;
    f.left = l, f.top = t, f.width = w, f.height = h;
    f.indices = std::move(indices);
    f.transparent = transparent;
    return f;
}

const Bytes kPalette = {0, 0, 0, 255, 0, 0, 0, 0, 255, 0, 255, 0};  // black, red, blue, green

imagefix::GifFrame WideFrame(int w, int h, Bytes indices)
{
    imagefix::GifFrame f = Frame(0, 0, w, h, std::move(indices));
    f.localPalette.assign(256 * 3, 50);
    return f;
}

TEST(GifDecode, FirstImageOverTheScreen)
{
    struct Case {
        const char* name;
        imagefix::GifSpec gif;
        bool bleed;
        std::vector<std::pair<std::pair<int, int>, Px>> expect;
    } cases[] = {
        {"transparent index gives alpha 0 exactly there", Gif(2, 1, kPalette, {Frame(0, 0, 2, 1, {1, 3}, 3)}), false,
         {{{0, 0}, {255, 0, 0, 255}}, {{1, 0}, {0, 255, 0, 0}}}},
        {"no control block is fully opaque", Gif(2, 1, kPalette, {Frame(0, 0, 2, 1, {1, 3})}), false,
         {{{1, 0}, {0, 255, 0, 255}}}},
        {"bleed averages the visible neighbours", Gif(3, 1, kPalette, {Frame(0, 0, 3, 1, {1, 3, 2}, 3)}), true,
         {{{1, 0}, {127, 0, 127, 0}}}},
        {"bleed leaves a pixel with no visible neighbour its own colour", Gif(3, 1, kPalette, {Frame(0, 0, 3, 1, {3, 3, 3}, 3)}), true,
         {{{0, 0}, {0, 255, 0, 0}}}},
        {"animated file decodes its first image only",
         Gif(1, 1, kPalette, {Frame(0, 0, 1, 1, {1}), Frame(0, 0, 1, 1, {2})}), false, {{{0, 0}, {255, 0, 0, 255}}}},
        // The raster is read as if it covered the screen: its position plays no part, and the
        // screen pixels past its end stay transparent black.
        {"a frame smaller than the screen fills it from the first pixel on", Gif(3, 2, kPalette, {Frame(1, 1, 2, 1, {2, 1})}), false,
         {{{0, 0}, {0, 0, 255, 255}}, {{1, 0}, {255, 0, 0, 255}}, {{2, 0}, {0, 0, 0, 0}}, {{1, 1}, {0, 0, 0, 0}}}},
        {"a narrower frame's rows run on across the screen's rows", Gif(3, 2, kPalette, {Frame(0, 0, 2, 3, {1, 2, 3, 1, 2, 3})}), false,
         {{{0, 0}, {255, 0, 0, 255}}, {{2, 0}, {0, 255, 0, 255}}, {{0, 1}, {255, 0, 0, 255}}, {{2, 1}, {0, 255, 0, 255}}}},
        // The raster is coded against an 8-bit local map while the decoder reads the two-entry
        // global one.
        {"an index past the colour map stays transparent", Gif(2, 1, Bytes{255, 255, 255, 1, 1, 1}, {WideFrame(2, 1, {0, 200})}), false,
         {{{0, 0}, {255, 255, 255, 255}}, {{1, 0}, {0, 0, 0, 0}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes gif = imagefix::EncodeGIF(c.gif);
        ASSERT_FALSE(gif.empty());
        Image img = DecodeWith([&](int32_t* w, int32_t* h) { return ReadGIF(gif.data(), gif.size(), w, h, false, c.bleed); });
        ASSERT_TRUE(img.ok);
        ASSERT_EQ(img.w, c.gif.width);
        ASSERT_EQ(img.h, c.gif.height);
        for (const auto& [xy, v] : c.expect) EXPECT_EQ(img.at(xy.first, xy.second), v) << xy.first << "," << xy.second;
    }
}

TEST(GifDecode, WithoutAnyColourMapTheImageIsTransparentBlack)
{
    // No encoder writes this: screen and image without colour maps, one pixel of index 0
    // (LZW minimum code size 2: clear, 0, end).
    const Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x00, 0, 0,           // screen 1 x 1, no map
                       0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0x00,                          // image 1 x 1, no map
                       2, 2, 0x44, 0x01, 0, 0x3B};
    Image img = DecodeWith([&](int32_t* w, int32_t* h) { return ReadGIF(gif.data(), gif.size(), w, h, false, true); });
    ASSERT_TRUE(img.ok);
    ASSERT_EQ(img.w, 1);
    EXPECT_EQ(img.at(0, 0), (Px{0, 0, 0, 0}));
}

TEST(GifDecode, TruncatedFileKeepsItsSizeButDecodesToNothing)
{
    Bytes gif = imagefix::EncodeGIF(Gif(16, 16, kPalette, {Frame(0, 0, 16, 16, Bytes(256, 1))}));
    gif.resize(gif.size() - 20);
    int32_t w = 0, h = 0;
    ASSERT_TRUE(Image_GetGIFSize(gif.data(), gif.size(), &w, &h));
    EXPECT_EQ(w, 16);
    ConsoleLines lines;
    EXPECT_EQ(ReadGIF(gif.data(), gif.size(), &w, &h, false, true), nullptr);
    EXPECT_TRUE(lines.Has("ReadGIF :: a GIF error occured\n"));
    const Bytes junk{'G', 'I', 'F', '8', '9'};
    EXPECT_EQ(ReadGIF(junk.data(), junk.size(), &w, &h, false, true), nullptr);
}

// A complete image of w x h pixels of index 0 (descriptor without a colour map, then LZW data
// of minimum code size 8): after each clear every code names the next string of the decoder's
// table, one pixel longer than the one before, so a few hundred kilobytes hold a quarter of a
// billion pixels that the decoder accepts in full.
Bytes UniformImage(int w, int h)
{
    Bytes data;
    uint32_t acc = 0;
    int pending = 0, running = 258, bits = 9, limit = 512;
    // Codes as the decoder reads them: its code width grows once its next code passes the limit.
    auto put = [&](int code) {
        acc |= static_cast<uint32_t>(code) << pending;
        pending += bits;
        for (; pending >= 8; pending -= 8, acc >>= 8) data.push_back(static_cast<uint8_t>(acc));
        if (running < 4097 && ++running > limit && bits < 12) {
            limit <<= 1;
            ++bits;
        }
        if (code == 256) running = 258, bits = 9, limit = 512;
    };
    uint64_t left = static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
    while (left > 0) {
        put(256);
        uint64_t longest = 0;
        for (uint64_t k = 1; k <= 3839 && k <= left; ++k, longest = k - 1) {
            put(k == 1 ? 0 : static_cast<int>(256 + k));
            left -= k;
        }
        if (left > 0 && left <= longest) {
            put(left == 1 ? 0 : static_cast<int>(256 + left));
            left = 0;
        }
    }
    put(257);
    if (pending > 0) data.push_back(static_cast<uint8_t>(acc));
    Bytes out = {0x2C, 0, 0, 0, 0, static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(h), static_cast<uint8_t>(h >> 8),
                 0x00, 8};
    for (size_t at = 0; at < data.size(); at += 255) {
        const size_t n = std::min<size_t>(255, data.size() - at);
        out.push_back(static_cast<uint8_t>(n));
        out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(at), data.begin() + static_cast<std::ptrdiff_t>(at + n));
    }
    out.push_back(0);
    return out;
}

// Frames that declare more pixels than their data holds fail when the data ends, with the
// console line; frames that together declare more than the memory the system can give are
// refused before any is read; a large frame whose data is complete decodes.
TEST(GifDecode, LargeFramesDecodeWhileTheMemoryLastsAndTruncatedOnesFail)
{
    // Screen 1 x 1 without a map; a 1 x 1 image (clear, 0, end) as giflib needs it.
    const Bytes head = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x00, 0, 0};
    auto image = [](int w, int h) {
        return Bytes{0x2C, 0, 0, 0, 0, static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(h),
                     static_cast<uint8_t>(h >> 8), 0x00, 2, 2, 0x44, 0x01, 0};
    };
    auto file = [&](std::vector<Bytes> frames) {
        Bytes b = head;
        for (const Bytes& f : frames) b.insert(b.end(), f.begin(), f.end());
        b.push_back(0x3B);
        return b;
    };
    struct Case {
        const char* name;
        Bytes gif;
    } cases[] = {
        // Saved fuzzing inputs: a small screen whose first frame declares 35330 x 11600,
        // 28265 x 14964 (the file ends inside the frame) and 65535 x 32767.
        {"first frame of 35330 x 11600",
         {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x03, 0x00, 0x12, 0x00, 0xf0, 0x00, 0x00, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff,
          0x21, 0xf9, 0x04, 0x01, 0x00, 0x00, 0x3f, 0x01, 0x01, 0x00, 0x2c, 0x01, 0x00, 0x00, 0x08, 0x02, 0x8a, 0x50, 0x2d,
          0x00, 0x00, 0x03, 0x00, 0x00, 0x02, 0x03, 0x44, 0x02, 0x02, 0x03, 0x44, 0x02, 0x05, 0x00, 0x3b}},
        {"first frame of 28265 x 14964",
         {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x83, 0x08, 0x08, 0x00, 0xf0, 0x00, 0x00, 0x00, 0x00, 0x00, 0xff, 0xff, 0x00,
          0x2c, 0x01, 0x00, 0x28, 0x68, 0x69, 0x6e, 0x74, 0x3a, 0x3a, 0x00, 0x02, 0x03, 0x44, 0x02, 0x05, 0x00, 0x3b}},
        {"first frame of 65535 x 32767",
         {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x03, 0x00, 0x12, 0x00, 0xf0, 0x00, 0x00, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff,
          0x21, 0xf9, 0x04, 0x01, 0x00, 0x00, 0x3f, 0x01, 0x01, 0x00, 0x2c, 0x01, 0x00, 0x00, 0x08, 0xff, 0xff, 0xff, 0x7f,
          0x00, 0x00, 0x03, 0x00, 0x00, 0x02, 0x03, 0x44, 0x02, 0x02, 0x03, 0x44, 0x02, 0x05, 0x00, 0x3b}},
        {"a later frame of 20000 x 20000", file({image(1, 1), image(20000, 20000)})},
        {"frames each within the cap but not together", file({image(1, 1), image(8192, 8192), image(8192, 8192), image(8192, 8192),
                                                               image(8192, 8192), image(8192, 8192)})},
        {"a frame of no pixels", file({image(0, 5)})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConsoleLines lines;
        int32_t w = 0, h = 0;
        EXPECT_EQ(ReadGIF(c.gif.data(), c.gif.size(), &w, &h, false, true), nullptr);
        EXPECT_TRUE(lines.Has("ReadGIF :: a GIF error occured\n"));
        EXPECT_EQ(Image_Decode(c.gif.data(), c.gif.size(), &w, &h, false), nullptr);
    }
    // Declared frames that no memory holds: 400 frames of 65535 x 65535 (1.7 TB of rasters)
    // are refused before giflib allocates any of them.
    {
        std::vector<Bytes> frames(400, image(65535, 65535));
        const Bytes huge = file(frames);
        ConsoleLines lines;
        int32_t w = 0, h = 0;
        EXPECT_EQ(ReadGIF(huge.data(), huge.size(), &w, &h, false, true), nullptr);
        EXPECT_FALSE(lines.Has("ReadGIF :: a GIF error occured\n")) << "refused before giflib read the frames";
    }
    // Complete data of a later frame one row past 2^28 pixels (a quarter of a gigabyte of
    // raster) decodes: no bound of pixels stands in its way, only the memory left. Every pixel
    // is index 0 (transparent black over the 1 x 1 screen).
    {
        const Bytes big = file({image(1, 1), UniformImage(16384, 16385)});
        int32_t w = 0, h = 0;
        uint8_t* px = ReadGIF(big.data(), big.size(), &w, &h, false, true);
        ASSERT_NE(px, nullptr);
        EXPECT_EQ(w, 1);
        MemoryManager_Free(px);
    }
    // Several frames of a sane size decode.
    const Bytes fine = imagefix::EncodeGIF(Gif(64, 64, kPalette, {Frame(0, 0, 1, 1, {1}), Frame(0, 0, 64, 64, Bytes(4096, 2))}));
    int32_t w = 0, h = 0;
    uint8_t* px = ReadGIF(fine.data(), fine.size(), &w, &h, false, true);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(w, 64);
    MemoryManager_Free(px);
}

// ---- JPEG ---------------------------------------------------------------------------------------

TEST(JpegDecode, ComponentsMapToRGBA)
{
    struct Case {
        const char* name;
        int components;
        Bytes sample;  // one pixel, repeated over 8 x 8
        Px expect;
        int tolerance;
    } cases[] = {
        {"grey gives equal red, green and blue", 1, {120}, {120, 120, 120, 255}, 1},
        {"RGB", 3, {200, 40, 90}, {200, 40, 90, 255}, 4},
        {"CMYK keeps its four samples", 4, {10, 60, 120, 200}, {10, 60, 120, 200}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes samples;
        for (int i = 0; i < 64; ++i) samples.insert(samples.end(), c.sample.begin(), c.sample.end());
        const Bytes jpg = imagefix::EncodeJPEG(8, 8, c.components, samples);
        int32_t w = 0, h = 0;
        ASSERT_TRUE(Image_GetJPEGSize(jpg.data(), jpg.size(), &w, &h));
        EXPECT_EQ(w, 8);
        Image img = DecodeWith([&](int32_t* pw, int32_t* ph) { return ReadJPEG(jpg.data(), jpg.size(), pw, ph); });
        ASSERT_TRUE(img.ok);
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(img.at(3, 4)[static_cast<size_t>(k)], c.expect[static_cast<size_t>(k)], c.tolerance) << k;
    }
}

// A damaged JPEG raises the library's message as a runtime error, once the decoder is torn
// down, and gives no image.
TEST(JpegDecode, DamagedFilesRaiseTheLibrarysMessageAndGiveNoImage)
{
    static std::vector<std::string> errors;
    errors.clear();
    // Put back on every way out (a failed assertion returns early), so later tests run as before.
    struct Restore {
        void (*hook)(const char*) = g_pRuntimeErrorHook;
        bool headless = g_ErrorHeadless, throwMode = g_ErrorThrowMode;
        ~Restore()
        {
            g_pRuntimeErrorHook = hook;
            g_ErrorHeadless = headless;
            g_ErrorThrowMode = throwMode;
            g_ErrorAborted = false;
        }
    } restore;
    g_pRuntimeErrorHook = [](const char* m) { errors.push_back(m ? m : ""); };
    g_ErrorHeadless = true;
    g_ErrorThrowMode = false;
    Bytes samples(32 * 32 * 3);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<uint8_t>(i * 13);
    const Bytes jpg = imagefix::EncodeJPEG(32, 32, 3, samples, 90);
    ConsoleLines lines;
    const Bytes headerCut(jpg.begin(), jpg.begin() + 40);
    int32_t w = 7, h = 7;
    EXPECT_EQ(ReadJPEG(headerCut.data(), headerCut.size(), &w, &h), nullptr);
    EXPECT_EQ(w, 7) << "the size is written once decompression starts";
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_FALSE(errors[0].empty());
    EXPECT_FALSE(lines.Has("ReadJPEG :: ")) << "no line of its own on the debug console";
    EXPECT_FALSE(Image_GetJPEGSize(headerCut.data(), headerCut.size(), &w, &h));
    EXPECT_EQ(errors.size(), 2u);
    const Bytes empty;
    EXPECT_EQ(ReadJPEG(empty.data(), 0, &w, &h), nullptr);
    EXPECT_EQ(errors.size(), 3u) << "no data is an image the library refuses";
    // Cut inside the image data: the decoder sees an end marker, never the bytes after the data.
    const Bytes dataCut(jpg.begin(), jpg.begin() + static_cast<long>(jpg.size() * 2 / 3));
    Image img = DecodeWith([&](int32_t* pw, int32_t* ph) { return ReadJPEG(dataCut.data(), dataCut.size(), pw, ph); });
    if (img.ok) {
        EXPECT_EQ(img.w, 32);
    }
    Bytes corrupt = jpg;
    for (size_t i = 2; i < 200 && i < corrupt.size(); i += 7) corrupt[i] = 0xFF;
    DecodeWith([&](int32_t* pw, int32_t* ph) { return ReadJPEG(corrupt.data(), corrupt.size(), pw, ph); });
}

// ---- blob kinds and jobs ------------------------------------------------------------------------

TEST(ImageKinds, FirstBytesNameTheKind)
{
    struct Case {
        Bytes head;
        ImageKind kind;
    } cases[] = {
        {{'R', 'A', 'W', ' '}, IMAGE_RAW},      {{0x89, 'P', 'N', 'G'}, IMAGE_PNG}, {{'G', 'I', 'F', '8'}, IMAGE_GIF},
        {{0xFF, 0xD8, 0xFF}, IMAGE_JPEG},       {{0xFF, 0xD8, 0xFF, 0x00}, IMAGE_JPEG},
        {{'f', 'i', 'o', 'q'}, IMAGE_PACKED},   {{'2', 'z', 'o', 'q'}, IMAGE_PACKED_BZ2},
        {{'B', 'M', 0, 0}, IMAGE_UNKNOWN},      {{0x89, 'P'}, IMAGE_UNKNOWN},
    };
    for (const Case& c : cases) EXPECT_EQ(Image_GetKind(c.head.data(), c.head.size()), c.kind);
}

class DecodeJobs : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved = g_pJobManager;
        manager = new JobManager();
        manager->Init(2);
        manager->StartWorkers();
        g_pJobManager = manager;
    }
    void TearDown() override
    {
        manager->StopWorkers();
        delete manager;
        g_pJobManager = saved;
    }
    JobManager* manager = nullptr;
    JobManager* saved = nullptr;
};

struct JobResult {
    std::atomic<int> calls{0};
    std::atomic<int> w{0}, h{0};
    std::atomic<bool> pixels{false};
};

void OnDone(uint8_t* p, int32_t w, int32_t h, void* value)
{
    auto* r = static_cast<JobResult*>(value);
    r->pixels = p != nullptr;
    r->w = w;
    r->h = h;
    MemoryManager_Free(p);
    r->calls.fetch_add(1);
}

bool WaitFor(const std::atomic<int>& calls)
{
    for (int i = 0; i < 10000 && calls.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return calls.load() > 0;
}

TEST_F(DecodeJobs, EachKindDecodesOnAWorkerAndReportsThroughItsCompletion)
{
    const Bytes rgba(6 * 4 * 4, 77);
    struct Case {
        const char* name;
        Bytes blob;
        bool ok;
    } cases[] = {
        {"PNG", imagefix::EncodePNG_RGBA(6, 4, rgba), true},
        {"packed", imagefix::EncodePacked(6, 4, rgba), true},
        {"GIF", imagefix::EncodeGIF(Gif(6, 4, kPalette, {Frame(0, 0, 6, 4, Bytes(24, 1))})), true},
        {"JPEG", imagefix::EncodeJPEG(6, 4, 1, Bytes(24, 9)), true},
        {"damaged PNG", Bytes{0x89, 'P', 'N', 'G', 1, 2, 3}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JobResult r;
        ASSERT_TRUE(Image_DecodeAsync(c.blob.data(), c.blob.size(), OnDone, &r, -1, false));
        ASSERT_TRUE(WaitFor(r.calls));
        EXPECT_EQ(r.pixels.load(), c.ok);
        EXPECT_EQ(r.w.load(), c.ok ? 6 : -1);
        EXPECT_EQ(r.h.load(), c.ok ? 4 : -1);
    }
    JobResult none;
    const Bytes gif = cases[2].blob;
    EXPECT_FALSE(ReadGIFAsync(gif.data(), 0, OnDone, &none, -1, false)) << "size 0 is refused";
    EXPECT_FALSE(ReadGIFAsync(nullptr, 10, OnDone, &none, -1, false));
    EXPECT_FALSE(ReadGIFAsync(gif.data(), gif.size(), nullptr, &none, -1, false));
    const Bytes raw = imagefix::RawBlob(1, 1, Bytes(4));
    EXPECT_FALSE(Image_DecodeAsync(raw.data(), raw.size(), OnDone, &none, -1, false)) << "raw blobs are not decoded";
    EXPECT_EQ(none.calls.load(), 0) << "a refused request never calls its completion";
}

}  // namespace
