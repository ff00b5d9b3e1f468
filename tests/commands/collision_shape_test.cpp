// Instance collision tests on shapes: edge allowances in both modes, snapped overlaps, rotated
// boxes and the pixel-test hand-off.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>

#include "Files/Object/Object_Collision.h"

namespace {

// A 16 x 16 box at (0, 0), axis-aligned, with a mask sprite.
CollisionShape Box(float l, float t, float r, float b, int kind = COLLISION_KIND_BOX) {
    CollisionShape s;
    s.left = l;
    s.top = t;
    s.right = r;
    s.bottom = b;
    s.x = l;
    s.y = t;
    // Sprite 0 with one frame counts as having a mask. With no frames the shape would never
    // collide.
    s.maskSprite = 0;
    s.maskFrames = 1;
    s.maskKind = kind;
    s.offLeft = 0;
    s.offTop = 0;
    // The right and bottom edges name the last pixel, so the offsets add one: edges 0 and 15 give
    // a width of 16.
    s.offRight = r - l + 1;
    s.offBottom = b - t + 1;
    return s;
}

// The mode is global to the collision code. The destructor always sets it to false and does not
// bring back an earlier value, so guards must not be nested.
struct LegacyGuard {
    explicit LegacyGuard(bool on) { Collision_SetLegacy(on); }
    ~LegacyGuard() { Collision_SetLegacy(false); }
};

struct EdgeCase {
    const char* name;
    bool legacy;
    int test;  // 0 point, 1 rectangle, 2 instance
    // The meaning depends on the test: a point uses a and b only, a rectangle takes two corners,
    // and an instance takes left, top, right and bottom.
    float a, b, c, d;
    bool expect;
};

// Nearest integer, ties to even; no number, and a value that rounds past the int range, give the
// processor's integer indefinite (INT32_MIN) whichever way it is out.
TEST(CollisionShape, RoundingAsTheProcessorConverts) {
    // 2147483647.5 is a tie whose even neighbour is 2147483648, one past the int range, so it
    // gives INT32_MIN. -2147483648.4 rounds to INT32_MIN as a proper result.
    const struct {
        double in;
        int out;
    } cases[] = {{2.5, 2},          {3.5, 4},           {-2.5, -2},         {-0.4, 0},
                 {2147483647.4, 2147483647},          {-2147483648.4, INT32_MIN},
                 {2147483647.5, INT32_MIN},           {3e9, INT32_MIN}, {-3e9, INT32_MIN},
                 {NAN, INT32_MIN},  {INFINITY, INT32_MIN}};
    for (const auto& c : cases) EXPECT_EQ(Collision_Round(c.in), c.out) << c.in;
}

TEST(CollisionShape, EdgeAllowancesLegacyAndNew) {
    // For the box 0 to 15, legacy mode counts the whole last pixel, so 15 hits and 16 misses. The
    // new mode ends at 15, so 14.99 hits and 15 misses. There a rectangle starting at 14.8 snaps
    // to 15 and no longer overlaps.
    const EdgeCase cases[] = {
        {"point on right edge, legacy inclusive", true, 0, 15, 5, 0, 0, true},
        {"point on right edge, new exclusive", false, 0, 15, 5, 0, 0, false},
        {"point just inside right edge, new", false, 0, 14.99f, 5, 0, 0, true},
        {"point on left edge, both", false, 0, 0, 0, 0, 0, true},
        {"point left of box", true, 0, -0.01f, 5, 0, 0, false},
        {"point one past right edge, legacy", true, 0, 16, 5, 0, 0, false},
        {"0.3 px rectangle overlap, new: snaps away", false, 1, 14.8f, 0, 20, 10, false},
        {"0.3 px rectangle overlap, legacy: hit", true, 1, 14.8f, 0, 20, 10, true},
        {"rectangle corners reversed", false, 1, 10, 10, 2, 2, true},
        {"rectangle starting on right edge, new", false, 1, 15, 0, 20, 10, false},
        {"rectangle starting on right edge, legacy", true, 1, 15, 0, 20, 10, true},
        {"instances sharing an edge, new", false, 2, 15, 0, 30, 15, false},
        {"instances sharing an edge, legacy", true, 2, 16, 0, 31, 15, false},
        {"instances sharing a pixel column, legacy", true, 2, 15, 0, 30, 15, true},
        {"instances overlapping by 5", false, 2, 10, 0, 25, 15, true},
    };
    for (const EdgeCase& c : cases) {
        // Made anew for each case, so the mode is set before the shapes are tested and reset
        // before the next case.
        LegacyGuard g(c.legacy);
        CollisionShape s = Box(0, 0, 15, 15);
        bool got = false;
        switch (c.test) {
        case 0: got = Collision_Point(s, c.a, c.b, true); break;
        case 1: got = Collision_Rectangle(s, c.a, c.b, c.c, c.d, true); break;
        case 2: {
            CollisionShape o = Box(c.a, c.b, c.c, c.d);
            got = Collision_Instance(s, o);
            // Swapping the two shapes must not change the answer.
            EXPECT_EQ(Collision_Instance(o, s), got) << c.name << " (symmetry)";
            break;
        }
        }
        EXPECT_EQ(got, c.expect) << c.name;
    }
}

TEST(CollisionShape, GoneOrMasklessNeverCollides) {
    CollisionShape s = Box(0, 0, 15, 15);
    CollisionShape gone = s;
    gone.gone = true;
    CollisionShape noMask = s;
    noMask.maskFrames = 0;
    // The probes below all lie inside the box or cross it, so only the gone flag or the missing
    // frames can explain a miss.
    for (const CollisionShape* p : {&gone, &noMask}) {
        EXPECT_FALSE(Collision_Point(*p, 5, 5, false));
        EXPECT_FALSE(Collision_Rectangle(*p, 0, 0, 10, 10, false));
        EXPECT_FALSE(Collision_Ellipse(*p, 0, 0, 10, 10, false));
        EXPECT_FALSE(Collision_Line(*p, 0, 0, 10, 10, false));
    }
    // A shape does not collide with itself, although its box overlaps itself completely.
    EXPECT_FALSE(Collision_Instance(s, s));
    EXPECT_FALSE(Collision_Instance(s, gone));
}

TEST(CollisionShape, EllipseAndLine) {
    CollisionShape s = Box(0, 0, 15, 15);
    // Ellipse whose bounding rectangle overlaps only the box's top-right corner region diagonally.
    EXPECT_FALSE(Collision_Ellipse(s, 14, -10, 34, 2, false));  // corner (15, 0) lies outside
    // The centre is (20, 0) with radii of 10, and the corner is only 5 away. The ellipse before it
    // has centre (24, -4) and radii 10 and 6, which gives 0.81 + 0.44 for the same corner, more
    // than 1 and so outside.
    EXPECT_TRUE(Collision_Ellipse(s, 10, -10, 30, 10, false));   // corner (15, 0) inside
    // This ellipse lies wholly within the box and contains none of its corners, so testing corners
    // alone would miss it.
    EXPECT_TRUE(Collision_Ellipse(s, 5, 5, 6, 6, false));
    // Lines: crossing the box, passing above it, clipped at both ends.
    EXPECT_TRUE(Collision_Line(s, -10, -10, 30, 30, false));
    EXPECT_FALSE(Collision_Line(s, -10, -1, 30, -5, false));
    // Both ends are outside and the line runs from right to left, so neither an end-point test nor
    // a fixed direction is enough.
    EXPECT_TRUE(Collision_Line(s, 30, 8, -30, 8, false));
    EXPECT_FALSE(Collision_Line(s, -10, 20, 5, 40, false));
}

TEST(CollisionShape, OrientedBoxCases) {
    OrientedBox a = OrientedBox::FromRect(0, 0, 10, 10);
    // A diamond (square rotated 45 degrees) centred at (15, 5) with half-diagonal 4.
    OrientedBox diamond;
    // The corners go round the shape in order, so neighbouring entries form its sides.
    diamond.corner[0] = {15, 1};
    diamond.corner[1] = {19, 5};
    diamond.corner[2] = {15, 9};
    diamond.corner[3] = {11, 5};
    OrientedBox diamondNear = diamond;
    for (auto& c : diamondNear.corner) {
        // Moves the left tip from x = 11 to x = 9, across the right edge of a at 10.
        c.x -= 2;
    }
    // The results are computed while the table is built, and the loop only compares them. Touching
    // counts as apart: the segment from (8, 12) to (12, 8) has x + y = 20 and only meets corner
    // (10, 10), while the one with x + y = 19 cuts that corner off.
    struct Case {
        const char* name;
        bool got, expect;
    } cases[] = {
        {"disjoint boxes", a.OverlapsBox(OrientedBox::FromRect(20, 0, 30, 10)), false},
        {"touching boxes are separated", a.OverlapsBox(OrientedBox::FromRect(10, 0, 20, 10)), false},
        {"overlapping boxes", a.OverlapsBox(OrientedBox::FromRect(9, 9, 20, 20)), true},
        {"diamond apart (its axis separates)", a.OverlapsBox(diamond), false},
        {"diamond tip inside", a.OverlapsBox(diamondNear), true},
        {"point strictly inside", a.ContainsPoint(5, 5), true},
        {"point on edge is outside", a.ContainsPoint(10, 5), false},
        {"segment across", a.OverlapsSegment(-5, 5, 15, 5), true},
        {"segment beside diagonal", a.OverlapsSegment(11, 0, 20, 9), false},
        {"segment diagonal cutting corner", a.OverlapsSegment(7, 12, 12, 7), true},
        {"segment touching corner only", a.OverlapsSegment(8, 12, 12, 8), false},
        {"ellipse overlapping", a.OverlapsEllipse(12, 5, 4, 2), true},
        {"ellipse away", a.OverlapsEllipse(20, 5, 4, 2), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.got, c.expect) << c.name;
    }
}

TEST(CollisionShape, RotatedMaskRefusesPointOutsideRotatedBox) {
    // A 20 x 4 bar rotated 45 degrees: its bounding box is about 17 x 17, the bar a thin diagonal.
    CollisionShape s;
    s.x = 50;
    s.y = 50;
    s.angle = 45;
    s.offLeft = -10;
    s.offRight = 10;
    s.offTop = -2;
    s.offBottom = 2;
    s.maskSprite = 0;
    s.maskFrames = 1;
    s.maskKind = COLLISION_KIND_ROTATED;
    // The bounding box is given by hand and is not derived from the angle, so it must be kept in
    // step with the offsets above.
    s.left = 41;
    s.top = 41;
    s.right = 58;
    s.bottom = 58;
    OrientedBox ob = Collision_GetOrientedBox(s);
    // Angle 45 turns the bar counter-clockwise on screen: its ends are top-right / bottom-left.
    EXPECT_TRUE(ob.ContainsPoint(49.5f + 5, 49.5f - 5));
    EXPECT_TRUE(Collision_Point(s, 49.5f + 5, 49.5f - 5, false));
    // The point lies across the bar, about 9 from its middle, while the bar reaches only 2 to each
    // side.
    EXPECT_FALSE(Collision_Point(s, 43, 43, false));  // in the bounding box, off the bar
    // Only the kind changes, so the same point is now judged by the bounding box alone and hits.
    s.maskKind = COLLISION_KIND_BOX;
    EXPECT_TRUE(Collision_Point(s, 43, 43, false));
}

// Shared by both callbacks below and set to zero at the start of the test that uses it.
int g_pixelCalls = 0;
// It always refuses, so a hit can only have come from the box test.
bool RefusePoint(const CollisionShape&, int, int) {
    ++g_pixelCalls;
    return false;
}
bool RefuseSprite(const CollisionShape&, const CollisionShape&, bool) {
    ++g_pixelCalls;
    return false;
}

TEST(CollisionShape, PixelTestAskedOnlyForPreciseMasksAfterBoxes) {
    // Only the point and sprite slots are filled, since those are the only pixel tests this case
    // reaches.
    CollisionMaskTests tests{RefusePoint, nullptr, nullptr, nullptr, RefuseSprite};
    Collision_SetMaskTests(&tests);
    g_pixelCalls = 0;
    CollisionShape s = Box(0, 0, 15, 15, COLLISION_KIND_PRECISE);
    s.preciseMask = true;
    EXPECT_TRUE(Collision_Point(s, 5, 5, false));   // not precise: box answer
    EXPECT_EQ(g_pixelCalls, 0);
    // The box accepts the point and the callback then overrules it. The next point is outside the
    // box, so the count stays at 1.
    EXPECT_FALSE(Collision_Point(s, 5, 5, true));
    EXPECT_FALSE(Collision_Point(s, 50, 5, true));  // box refuses first
    EXPECT_EQ(g_pixelCalls, 1);
    CollisionShape o = Box(10, 10, 20, 20);
    // One precise mask in the pair is enough for the pixel test to be asked, even though o is a
    // plain box.
    EXPECT_FALSE(Collision_Instance(s, o));
    EXPECT_EQ(g_pixelCalls, 2);
    // Unhooked before the local table goes out of scope. With no pixel tests set, the overlap of
    // the boxes decides, and the same pair collides.
    Collision_SetMaskTests(nullptr);
    EXPECT_TRUE(Collision_Instance(s, o));
}

}  // namespace
