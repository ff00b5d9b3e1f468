// The program's built-in particle shape images, pixel by pixel: each is 64 x 64, white, with the
// shape in the alpha channel at the extent and with the profile its shape promises (radii from
// (31.5, 31.5)); averages are taken over the pixels whose radius rounds to the ring's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Support/Support_ShapeTable.h"

namespace {

constexpr int kSide = 64;

// The alpha plane of table image i ("RAW " blob: tag, width, height, 4 more bytes, RGBA pixels).
struct Image {
    std::vector<uint8_t> alpha;
    bool white = true;
    int At(int x, int y) const { return alpha[static_cast<size_t>(y) * kSide + x]; }
};

class ShapeImages : public ::testing::Test {
protected:
    void SetUp() override { Particle_SetShapeTable(ParticleShapeTable_Data()); }

    static Image Shape(int shape)
    {
        Image img;
        const uint8_t* bytes = nullptr;
        int32_t size = 0;
        EXPECT_TRUE(Particle_GetShapeImage(shape + 1, &bytes, &size));
        if (!bytes || size != 16 + kSide * kSide * 4 || std::memcmp(bytes, "RAW ", 4) != 0) {
            ADD_FAILURE() << "shape " << shape << " is not a 64 x 64 raw image";
            img.alpha.assign(kSide * kSide, 0);
            return img;
        }
        uint32_t w = 0, h = 0;
        std::memcpy(&w, bytes + 4, 4);
        std::memcpy(&h, bytes + 8, 4);
        EXPECT_EQ(w, 64u);
        EXPECT_EQ(h, 64u);
        for (int i = 0; i < kSide * kSide; ++i) {
            const uint8_t* p = bytes + 16 + i * 4;
            img.white = img.white && p[0] == 255 && p[1] == 255 && p[2] == 255;
            img.alpha.push_back(p[3]);
        }
        return img;
    }
    static float Radius(int x, int y) { return std::hypot(x - 31.5f, y - 31.5f); }
    // Mean alpha over the pixels whose radius rounds to ring.
    static double RingMean(const Image& img, int ring)
    {
        double sum = 0;
        int n = 0;
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x)
                if (std::lround(Radius(x, y)) == ring) {
                    sum += img.At(x, y);
                    ++n;
                }
        return n ? sum / n : 0;
    }
    // The rectangle of pixels with any alpha: left, top, right, bottom.
    static std::vector<int> Extent(const Image& img)
    {
        std::vector<int> e = {kSide, kSide, -1, -1};
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x)
                if (img.At(x, y)) e = {std::min(e[0], x), std::min(e[1], y), std::max(e[2], x), std::max(e[3], y)};
        return e;
    }
    static int Max(const Image& img) { return *std::max_element(img.alpha.begin(), img.alpha.end()); }
    // The alpha on the ring through the row of the centre: the pixel right of the centre at that
    // whole radius (x = 31 + r rounds to radius r - 0.5; x = 32 + r to r + 0.5, so take the
    // horizontal pixel whose radius is nearest).
    static int OnRadius(const Image& img, int r) { return img.At(31 + r, 31); }
};

TEST_F(ShapeImages, EveryShapeIsWhiteAndSixtyFourSquare)
{
    for (int s = 0; s < 14; ++s) EXPECT_TRUE(Shape(s).white) << "shape " << s;
}

TEST_F(ShapeImages, PixelIsOneOpaquePixelWithItsNeighbours)
{
    const Image img = Shape(0);
    int others = 0;
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            const int ax = std::abs(x - 32), ay = std::abs(y - 32);
            const int want = ax + ay == 0 ? 255 : ax + ay == 1 ? 118 : (ax == 1 && ay == 1) ? 45 : (ax + ay == 2 && (ax == 0 || ay == 0)) ? 26 : 0;
            if (img.At(x, y) != want) ++others;
        }
    EXPECT_EQ(others, 0);
}

TEST_F(ShapeImages, SquareIsOpaqueInsideItsBorder)
{
    const Image img = Shape(2);
    for (int v = 0; v < kSide; ++v) {
        const int want = v >= 4 && v <= 59 ? 255 : (v == 3 || v == 60) ? 105 : 0;
        EXPECT_EQ(img.At(v, 32), want) << "column " << v;
        EXPECT_EQ(img.At(32, v), want) << "row " << v;
    }
    for (int v : {0, 1, 2, 61, 62, 63})
        for (int k = 0; k < kSide; ++k) {
            ASSERT_EQ(img.At(v, k), 0) << "column " << v << " row " << k;
            ASSERT_EQ(img.At(k, v), 0) << "row " << v << " column " << k;
        }
}

TEST_F(ShapeImages, LineIsAHorizontalBarWithItsFades)
{
    const Image img = Shape(3);
    const int along[] = {36, 80, 132, 191};  // x 4 .. 7, and mirrored at 59 .. 56
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(img.At(4 + i, 31), along[i]);
        EXPECT_EQ(img.At(59 - i, 31), along[i]);
    }
    const int across[] = {56, 160, 255, 255, 255, 255, 255, 255, 221, 105, 18};  // rows 27 .. 37
    for (int i = 0; i < 11; ++i) EXPECT_EQ(img.At(31, 27 + i), across[i]) << "row " << 27 + i;
    EXPECT_EQ(img.At(8, 29), 255);
    EXPECT_EQ(img.At(55, 34), 255);
    EXPECT_EQ(Extent(img), (std::vector<int>{4, 27, 59, 37}));
}

// The radial shapes: the alpha at given radii (on the ring of that whole radius) and nothing
// outside their reach.
TEST_F(ShapeImages, RadialProfiles)
{
    struct Case {
        int shape;
        const char* name;
        std::vector<std::pair<int, int>> ringMeans;  // radius, mean alpha
        int tolerance;
        int zeroFrom;  // no alpha at radii from here (0: none such)
    };
    const Case cases[] = {
        {1, "disk", {{10, 255}, {24, 255}, {25, 244}, {26, 197}, {27, 114}, {28, 30}}, 12, 30},
        {5, "circle", {{20, 0}, {22, 16}, {23, 81}, {24, 177}, {25, 181}, {26, 88}, {27, 18}}, 12, 29},
        {6, "ring", {{4, 0}, {16, 53}, {20, 117}, {24, 228}, {25, 188}, {26, 89}, {27, 15}}, 12, 29},
        {7, "sphere", {{12, 128}, {20, 64}}, 10, 31},
        {8, "flare", {{3, 255}, {4, 235}, {8, 129}, {12, 70}, {16, 38}, {24, 18}, {31, 10}}, 12, 0},
        {9, "spark", {{5, 142}, {12, 38}, {20, 7}}, 20, 27},
        {10, "explosion", {{3, 199}, {20, 154}, {30, 22}}, 20, 0},
        {11, "cloud", {{5, 35}, {15, 33}, {24, 20}, {32, 5}}, 6, 0},
        {12, "smoke", {{14, 152}, {22, 99}, {28, 38}}, 12, 33},
    };
    for (const Case& c : cases) {
        const Image img = Shape(c.shape);
        for (auto [r, want] : c.ringMeans) EXPECT_NEAR(RingMean(img, r), want, c.tolerance) << c.name << " at radius " << r;
        if (c.zeroFrom > 0)
            for (int y = 0; y < kSide; ++y)
                for (int x = 0; x < kSide; ++x)
                    if (Radius(x, y) >= c.zeroFrom) {
                        ASSERT_EQ(img.At(x, y), 0) << c.name << " at " << x << "," << y;
                    }
    }
    // The centres that are single pixels rather than rings.
    EXPECT_EQ(Shape(9).At(31, 31), 255) << "spark's bright centre";
    EXPECT_NEAR(Shape(7).At(31, 31), 238, 10) << "sphere's centre";
    EXPECT_EQ(Shape(8).At(31, 31), 255) << "flare's opaque core";
    EXPECT_NEAR(Shape(12).At(31, 31), 205, 20) << "smoke's centre";
    EXPECT_NEAR(Shape(10).At(31, 31), 164, 60) << "explosion's centre";
    EXPECT_EQ(OnRadius(Shape(1), 20), 255);
}

TEST_F(ShapeImages, NoisyShapesStayWithinTheirLimits)
{
    EXPECT_LE(Max(Shape(11)), 92) << "the cloud is faint everywhere";
    for (int r = 1; r <= 20; ++r) {
        EXPECT_GE(RingMean(Shape(11), r), 28) << r;
        EXPECT_LE(RingMean(Shape(11), r), 41) << r;
    }
    EXPECT_GT(Shape(11).At(0, 0), 0) << "the cloud reaches the corners";
    EXPECT_EQ(Max(Shape(10)), 255) << "the explosion reaches full alpha";
    const std::vector<int> e = Extent(Shape(10));
    EXPECT_LE(e[0], 2);
    EXPECT_GE(e[2], 61) << "nearly the whole image";
}

TEST_F(ShapeImages, StarAndSnowStayInsideTheirBoxes)
{
    const Image star = Shape(4), snow = Shape(13);
    const std::vector<int> se = Extent(star), ne = Extent(snow);
    EXPECT_GE(se[0], 8);
    EXPECT_GE(se[1], 5);
    EXPECT_LE(se[2], 58);
    EXPECT_LE(se[3], 56);
    EXPECT_EQ(Max(star), 222);
    EXPECT_GT(star.At(33, 8), 0) << "one point upward";
    EXPECT_EQ(star.At(33, 54), 0) << "no point downward";
    EXPECT_GE(ne[0], 6);
    EXPECT_GE(ne[1], 3);
    EXPECT_LE(ne[2], 57);
    EXPECT_LE(ne[3], 60);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
            if (Radius(x, y) <= 12) {
                ASSERT_EQ(snow.At(x, y), 255) << "snow's core at " << x << "," << y;
            }
    EXPECT_LE(ne[1], 5) << "an arm reaches about radius 28";
    EXPECT_GT(RingMean(snow, 20), 0);
    EXPECT_LT(RingMean(snow, 20), 128) << "arms, not a disc";
}

}  // namespace
