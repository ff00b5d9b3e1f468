// The picture receiver: YUY2 groups to pixels with the fixed-point weights, the frame sized by the
// picture (not by the sample), odd widths, short samples and the copy out.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "video/Video_Frame.h"

namespace {

struct GroupCase {
    const char* what;
    uint8_t y, a, b;  // bytes 0 and 2, byte 1, byte 3
    int s, q, p;      // the pixel's bytes in memory
};

// The fixed-point weights with their bytes: byte 1 carries 409 (into P, the third byte) and -208,
// byte 3 carries 516 (into S, the first byte) and -100. The studio-range primaries show each
// weight: a swap of the two chroma bytes, or of P and S, changes the red, green and blue rows.
const GroupCase kGroups[] = {
    {"white", 235, 128, 128, 255, 255, 255},
    {"black", 16, 128, 128, 0, 0, 0},
    {"red", 81, 90, 240, 255, 63, 15},
    {"green", 145, 54, 34, 0, 247, 32},
    {"blue", 41, 240, 110, 0, 0, 208},
    {"mid grey", 126, 128, 128, 128, 128, 128},
    {"out of range clamps", 255, 255, 255, 255, 125, 255},
    // 41.84, 107.59 and 101.48 before the division's truncation.
    {"a mixed colour", 100, 130, 100, 41, 107, 101},
};

TEST(VideoConvert, GroupsBecomePixelsWithTheFixedPointWeights)
{
    for (const GroupCase& c : kGroups) {
        SCOPED_TRACE(c.what);
        const uint8_t group[4] = {c.y, c.a, c.y, c.b};
        uint8_t out[8] = {};
        Video_ConvertGroup(group, out);
        for (int k = 0; k < 2; ++k) {
            EXPECT_EQ(out[k * 4 + 0], c.s);
            EXPECT_EQ(out[k * 4 + 1], c.q);
            EXPECT_EQ(out[k * 4 + 2], c.p);
            EXPECT_EQ(out[k * 4 + 3], 255);
        }
    }
    // Each luma byte makes its own pixel of the pair.
    const uint8_t pair[4] = {16, 128, 235, 128};
    uint8_t out[8] = {};
    Video_ConvertGroup(pair, out);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[4], 255);
}

// A YUY2 picture of one grey level.
std::vector<uint8_t> Picture(uint8_t y, int stride, int rows)
{
    std::vector<uint8_t> p(static_cast<size_t>(stride) * rows);
    for (size_t i = 0; i < p.size(); i += 2) {
        p[i] = y;
        p[i + 1] = 128;
    }
    return p;
}

TEST(VideoConvert, FrameIsSizedByThePictureWhateverTheSampleLength)
{
    SampleGrabberCallback grabber;
    // A first sample far shorter than the picture: the frame still holds a whole picture.
    std::vector<uint8_t> shortSample = Picture(235, 16, 1);
    grabber.OnProcessSample(shortSample.data(), static_cast<int32_t>(shortSample.size()), 8, 6, 16);
    EXPECT_EQ(grabber.frameSize, 8 * 6 * 4);
    // A later, longer sample of the same size (padding after the picture) writes no further.
    std::vector<uint8_t> longSample = Picture(16, 16, 20);
    grabber.OnProcessSample(longSample.data(), static_cast<int32_t>(longSample.size()), 8, 6, 16);
    std::vector<uint8_t> out(8 * 6 * 4 + 16, 0xAB);
    grabber.CopyFrame(out.data(), 8, 6);
    for (int i = 0; i < 8 * 6; ++i) ASSERT_EQ(out[i * 4], 0) << "pixel " << i;
    for (size_t i = 8 * 6 * 4; i < out.size(); ++i) ASSERT_EQ(out[i], 0xAB);
    // A new picture size makes a new frame.
    std::vector<uint8_t> small = Picture(235, 8, 2);
    grabber.OnProcessSample(small.data(), static_cast<int32_t>(small.size()), 4, 2, 8);
    EXPECT_EQ(grabber.frameSize, 4 * 2 * 4);
}

TEST(VideoConvert, ShortSampleKeepsThePreviousPixelsBeyondIt)
{
    SampleGrabberCallback grabber;
    std::vector<uint8_t> white = Picture(235, 8, 3);
    grabber.OnProcessSample(white.data(), static_cast<int32_t>(white.size()), 4, 3, 8);
    // 14 bytes of black: the first row and one group of the second; the conversion stops at the
    // first group that does not fit whole.
    std::vector<uint8_t> black = Picture(16, 8, 3);
    grabber.OnProcessSample(black.data(), 8 + 6, 4, 3, 8);
    std::vector<uint8_t> out(4 * 3 * 4);
    grabber.CopyFrame(out.data(), 4, 3);
    const int expected[12] = {0, 0, 0, 0, 0, 0, 255, 255, 255, 255, 255, 255};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(out[i * 4], expected[i]) << "pixel " << i;
}

TEST(VideoConvert, OddWidthPacksRowsAndLeavesTheLastColumn)
{
    SampleGrabberCallback grabber;
    // Width 5: two groups a row from rows 12 bytes apart; rows land 16 bytes apart.
    std::vector<uint8_t> sample = Picture(235, 12, 2);
    grabber.OnProcessSample(sample.data(), static_cast<int32_t>(sample.size()), 5, 2, 12);
    ASSERT_EQ(grabber.frameSize, 5 * 2 * 4);
    std::vector<uint8_t> out(5 * 2 * 4, 0x11);
    grabber.CopyFrame(out.data(), 5, 2);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i * 4], 255) << "converted pixel " << i;
    for (int i = 8; i < 10; ++i) EXPECT_EQ(out[i * 4], 0) << "never written pixel " << i;
}

TEST(VideoConvert, CopyTakesTheSmallerOfDestinationAndFrame)
{
    SampleGrabberCallback grabber;
    std::vector<uint8_t> out(64, 0x5A);
    // Nothing converted yet: nothing copied.
    grabber.CopyFrame(out.data(), 4, 4);
    EXPECT_EQ(out[0], 0x5A);
    std::vector<uint8_t> sample = Picture(235, 8, 4);
    grabber.OnProcessSample(sample.data(), static_cast<int32_t>(sample.size()), 4, 4, 8);
    // A destination of 2 x 1 pixels takes 8 bytes only.
    grabber.CopyFrame(out.data(), 2, 1);
    EXPECT_EQ(out[7], 255);
    EXPECT_EQ(out[8], 0x5A);
    // A destination larger than the frame takes the frame.
    std::vector<uint8_t> big(4 * 4 * 4 + 8, 0x5A);
    grabber.CopyFrame(big.data(), 6, 4);
    EXPECT_EQ(big[4 * 4 * 4 - 1], 255);
    EXPECT_EQ(big[4 * 4 * 4], 0x5A);
}

TEST(VideoConvert, BadSamplesChangeNothing)
{
    SampleGrabberCallback grabber;
    grabber.OnProcessSample(nullptr, 100, 4, 4, 8);
    uint8_t tiny[3] = {235, 128, 235};
    grabber.OnProcessSample(tiny, 3, 4, 4, 8);  // shorter than one group
    std::vector<uint8_t> out(64, 0x5A);
    grabber.CopyFrame(out.data(), 4, 4);
    EXPECT_EQ(out[0], 0);  // the frame exists, zero-filled, nothing converted into it
}

}  // namespace
