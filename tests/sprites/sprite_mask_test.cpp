// Bounding boxes, collision masks and the precise collision tests of sprites built from pixels.
#include <functional>
#include <memory>
#include <vector>

#include "Files/Sprite/Sprite_Class.h"
#include "sprite_fixture.h"

using namespace spritetest;

namespace {

class SpriteMasks : public SpriteGraphics {};

// RGBA pixels of w x h where alpha(x, y) gives each pixel's alpha.
std::vector<uint8_t> Pixels(int w, int h, const std::function<int(int, int)>& alpha)
{
    std::vector<uint8_t> p(static_cast<size_t>(w) * h * 4, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Rows run top to bottom with four bytes a pixel: in an 8-wide image, pixel (3, 3)
            // starts at byte (3 * 8 + 3) * 4 = 108.
            uint8_t* q = &p[(static_cast<size_t>(y) * w + x) * 4];
            q[0] = q[1] = q[2] = 200;
            q[3] = static_cast<uint8_t>(alpha(x, y));
        }
    return p;
}

// A precise sprite of one frame from the pixels, origin (0, 0).
std::unique_ptr<CSprite> FromPixels(int w, int h, const std::function<int(int, int)>& alpha, int frames = 1)
{
    auto s = std::make_unique<CSprite>();
    const auto px = Pixels(w, h, alpha);
    // EXPECT rather than ASSERT, since ASSERT can't be used in a function that returns a value.
    // The width given is that of the whole strip, so 96 with three frames makes 32-wide frames.
    EXPECT_TRUE(s->LoadFromImageData(px.data(), w, h, frames, 1, true, false, 0, 0, true));
    return s;
}

// A sprite without masks: w x h, every pixel solid, box (0, 0, w - 1, h - 1).
std::unique_ptr<CSprite> Solid(int w, int h)
{
    auto s = std::make_unique<CSprite>();
    s->frameCount = 1;
    s->width = w;
    s->height = h;
    // The box edges name the last pixel inside, so a width of 8 gives a right edge of 7.
    s->bboxRight = static_cast<float>(w - 1);
    s->bboxBottom = static_cast<float>(h - 1);
    return s;
}

TEST_F(SpriteMasks, StripsAreCutIntoFrames)
{
    auto three = FromPixels(96, 32, [](int, int) { return 255; }, 3);
    EXPECT_EQ(three->frameCount, 3);
    EXPECT_EQ(three->width, 32);
    EXPECT_EQ(three->height, 32);
    // A frame count of 0 is taken as 1, so the strip stays a single 96-wide frame.
    auto one = FromPixels(96, 32, [](int, int) { return 255; }, 0);
    EXPECT_EQ(one->frameCount, 1);
    EXPECT_EQ(one->width, 96);
    CSprite junk;
    // Starts with the BMP signature but ends before a full BMP header, so the load has to report
    // failure instead of trusting the first two bytes.
    const uint8_t bytes[] = {'B', 'M', 0, 0, 1, 2, 3, 4};
    EXPECT_FALSE(junk.LoadFromImageBytes(bytes, sizeof bytes, 1, 1, false, false, 0, 0, true));
}

TEST_F(SpriteMasks, AutomaticBoxAndToleranceAndManualClamp)
{
    auto s = FromPixels(32, 32, [](int x, int y) {
        if (x >= 4 && x <= 27 && y >= 2 && y <= 30) return 255;
        return x == 1 && y == 1 ? 100 : 0;  // a faint pixel outside
    });
    // At the tolerance used on loading, the faint pixel still counts and pulls the box out to (1,
    // 1).
    EXPECT_FLOAT_EQ(s->bboxLeft, 1);
    EXPECT_FLOAT_EQ(s->bboxTop, 1);
    const float none[4] = {0, 0, 0, 0};
    // The tolerance travels in the top byte of the last argument, here 128. The zero box passed
    // along has no effect in this automatic mode, as the edges checked below show.
    s->SetCollisionMask(true, 0, none, 0, 128u << 24);
    EXPECT_FLOAT_EQ(s->bboxLeft, 4) << "alpha 100 is at or below the tolerance";
    EXPECT_FLOAT_EQ(s->bboxTop, 2);
    EXPECT_FLOAT_EQ(s->bboxRight, 27);
    EXPECT_FLOAT_EQ(s->bboxBottom, 30);
    EXPECT_TRUE(s->MaskBitSet(1, 1, s->GetMask(0))) << "the mask keeps every pixel with alpha >= 1";

    // Reaches past both sides of the 32-wide sprite: -5 is clamped to 0 and 40 to 31, while the
    // bottom edge of 10 already fits.
    const float wide[4] = {-5, 0, 40, 10};
    s->SetCollisionMask(true, 2, wide, 1, 0);
    EXPECT_FLOAT_EQ(s->bboxLeft, 0);
    EXPECT_FLOAT_EQ(s->bboxRight, 31);
    EXPECT_FLOAT_EQ(s->bboxBottom, 10);
    s->SetBBox(-5, 0, 40, 10);
    EXPECT_FLOAT_EQ(s->bboxLeft, -5) << "SetBBox stores manual boxes as given";
    s->SetBBoxMode(3);
    EXPECT_EQ(s->bboxMode, 2);
}

TEST_F(SpriteMasks, EllipseAndDiamondMasksFillTheBox)
{
    // Every pixel is opaque, so a clear bit in the mask can come only from the shape. Pixel (0, 4)
    // separates the two kinds: the ellipse reaches it and the diamond doesn't.
    auto s = FromPixels(10, 10, [](int, int) { return 255; });
    const float box[4] = {0, 0, 9, 9};
    struct Case {
        int kind, x, y;
        bool set;
    } const cases[] = {
        {2, 0, 0, false}, {2, 0, 4, true}, {2, 4, 4, true}, {2, 9, 9, false},
        {3, 0, 4, false}, {3, 2, 4, true}, {3, 4, 0, false}, {3, 4, 4, true},
    };
    for (const Case& c : cases) {
        s->SetCollisionMask(true, 2, box, c.kind, 0);
        // The mask is fetched again after each SetCollisionMask, because that call makes the mask
        // for the kind being tested.
        EXPECT_EQ(s->MaskBitSet(c.x, c.y, s->GetMask(0)), c.set) << "kind " << c.kind << " pixel " << c.x << "," << c.y;
    }
}

TEST_F(SpriteMasks, BoundingBoxForScales)
{
    auto s = Solid(16, 16);
    s->xOrigin = s->yOrigin = 8;
    float out[4];
    // Around origin 8 the frame spans -8 to 8. A scale of -2 turns that into 16 to -16, and the
    // result comes back in ascending order.
    s->ComputeBoundingBox(out, -2, 1, false);
    EXPECT_FLOAT_EQ(out[0], -16);
    EXPECT_FLOAT_EQ(out[2], 16);
    s->ComputeBoundingBox(out, 1, 1, true);
    // The last pixel is 15, so the inclusive edge is 15 - 8 = 7; the non-legacy box would end at
    // 8.
    EXPECT_FLOAT_EQ(out[2], 7) << "legacy boxes are inclusive";
}

TEST_F(SpriteMasks, LegacyAndCurrentSpriteTests)
{
    auto a = Solid(8, 8), b = Solid(8, 8);
    struct Case {
        const char* what;
        bool legacy;
        float x2;
        bool hit;
    } const cases[] = {
        {"legacy, boxes 0..7 and 7..14 share column 7", true, 7, true},
        {"legacy, boxes 0..7 and 8..15 are apart", true, 8, false},
        {"current, boxes 0..8 and 8..16 only touch", false, 8, false},
        {"current, boxes 0..8 and 7..15 share the column centred 7.5", false, 7, true},
    };
    for (const Case& c : cases) {
        // Legacy boxes end on the last pixel and current ones just past it, so the same 8-wide
        // sprite is passed as 0..7 or 0..8.
        const float e = c.legacy ? 1.0f : 0.0f;
        const float b1[4] = {0, 0, 8 - e, 8 - e}, b2[4] = {c.x2, 0, c.x2 + 8 - e, 8 - e};
        const bool hit = c.legacy ? a->CollisionSprite(0, b1, 0, 0, 1, 1, 0, b.get(), 0, b2, c.x2, 0, 1, 1, 0)
                                  : a->CollisionSpriteClipped(0, b1, 0, 0, 1, 1, 0, b.get(), 0, b2, c.x2, 0, 1, 1, 0);
        EXPECT_EQ(hit, c.hit) << c.what;
    }
    // Both sprites get this same box, so the overlap is complete and only the zero scale can cause
    // the rejection. Each call zeroes a different sprite and axis.
    const float b1[4] = {0, 0, 8, 8};
    EXPECT_FALSE(a->CollisionSpriteClipped(0, b1, 0, 0, 0, 1, 0, b.get(), 0, b1, 0, 0, 1, 1, 0)) << "a scale of 0";
    EXPECT_FALSE(a->CollisionSprite(0, b1, 0, 0, 1, 1, 0, b.get(), 0, b1, 0, 0, 1, 0, 0)) << "a scale of 0";
}

TEST_F(SpriteMasks, MasksDecideOverlappingBoxes)
{
    // Left column solid versus right column solid: the boxes overlap, the pixels do not.
    auto left = FromPixels(8, 8, [](int x, int) { return x == 0 ? 255 : 0; });
    auto right = FromPixels(8, 8, [](int x, int) { return x == 7 ? 255 : 0; });
    // An automatic box would shrink to the one solid column, and the boxes passed in below are
    // meant to cover the whole frame.
    left->SetBBoxMode(1);
    right->SetBBoxMode(1);
    // With the right sprite at x 4 the boxes share 4 to 8, but the solid columns lie at 0 and 4 +
    // 7 = 11.
    const float bl[4] = {0, 0, 8, 8}, br[4] = {4, 0, 12, 8};
    EXPECT_FALSE(left->CollisionSpriteClipped(0, bl, 0, 0, 1, 1, 0, right.get(), 0, br, 4, 0, 1, 1, 0));
    EXPECT_FALSE(left->CollisionSprite(0, bl, 0, 0, 1, 1, 0, right.get(), 0, br, 4, 0, 1, 1, 0));
    // At x -7 the right sprite's solid column lands on -7 + 7 = 0, exactly over the left sprite's.
    const float bm[4] = {-7, 0, 1, 8};
    EXPECT_TRUE(left->CollisionSpriteClipped(0, bl, 0, 0, 1, 1, 0, right.get(), 0, bm, -7, 0, 1, 1, 0));
    EXPECT_TRUE(left->CollisionSprite(0, bl, 0, 0, 1, 1, 0, right.get(), 0, bm, -7, 0, 1, 1, 0));
}

TEST_F(SpriteMasks, PointRectangleEllipseAndLineTests)
{
    // With the sprite placed at (10, 10), its one solid pixel lies at (13, 13), and every
    // expectation below depends on whether that spot is touched.
    auto s = FromPixels(8, 8, [](int x, int y) { return x == 3 && y == 3 ? 255 : 0; });
    EXPECT_TRUE(s->CollisionPoint(0, 10, 10, 1, 1, 0, 13, 13));
    EXPECT_FALSE(s->CollisionPoint(0, 10, 10, 1, 1, 0, 14, 13));
    const float box[4] = {10, 10, 17, 17};
    // The first rectangle has its far corner on the pixel; the second overlaps the sprite's box
    // but starts one column to the right of it.
    const float hitRect[4] = {12, 12, 13, 13}, missRect[4] = {14, 10, 17, 17};
    EXPECT_TRUE(s->CollisionRectangle(0, box, 10, 10, 1, 1, 0, hitRect));
    EXPECT_FALSE(s->CollisionRectangle(0, box, 10, 10, 1, 1, 0, missRect));
    // The second ellipse also begins at column 14, so it meets the box without reaching the pixel.
    const float around[4] = {10, 10, 16, 16}, beside[4] = {14, 10, 17, 17};
    EXPECT_TRUE(s->CollisionEllipse(0, box, 10, 10, 1, 1, 0, around)) << "the ellipse centred (13, 13) covers the pixel";
    EXPECT_FALSE(s->CollisionEllipse(0, box, 10, 10, 1, 1, 0, beside));
    EXPECT_TRUE(s->CollisionLine(0, box, 10, 10, 1, 1, 0, 10, 13, 17, 13)) << "a horizontal line goes through the rectangle test";
    EXPECT_TRUE(s->CollisionLine(0, box, 10, 10, 1, 1, 0, 10, 10, 17, 17)) << "the diagonal passes (13, 13)";
    // This line follows y = x + 1, so at x 13 it is at y 14 and misses the pixel by one row,
    // although it crosses the box.
    EXPECT_FALSE(s->CollisionLine(0, box, 10, 10, 1, 1, 0, 10, 11, 16, 17));
}

}  // namespace
