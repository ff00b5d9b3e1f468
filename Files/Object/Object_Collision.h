// Instance collision tests: does a point, rectangle, ellipse, segment or another instance meet
// an instance's collision area. The area is the bounding box, narrowed by the mask sprite's
// collision kind to a rotated box (kind 2) or to the mask's pixels (kind 1). Tests run from cheap
// to dear: box, rotated box, then the pixel test, which belongs to the sprites and is reached
// through CollisionMaskTests.
//
// The tests work on a CollisionShape, the collision-relevant state of one instance; the instance
// layer fills it (Collision_ShapeOf in Object_CollisionInstance.h).
#pragma once

#include <cstdint>

// Collision kinds of a mask sprite.
constexpr int COLLISION_KIND_BOX = 0;
constexpr int COLLISION_KIND_PRECISE = 1;
constexpr int COLLISION_KIND_ROTATED = 2;
constexpr int COLLISION_KIND_SKELETON = 3;

// A rotated rectangle: corners in the order (left, top), (right, top), (right, bottom),
// (left, bottom) of the unrotated box. Touching intervals count as separated.
struct OrientedBox {
    struct Corner {
        float x, y;
    } corner[4];

    bool OverlapsBox(const OrientedBox& other) const;
    // The ellipse of centre (cx, cy) and radii rx, ry.
    bool OverlapsEllipse(float cx, float cy, float rx, float ry) const;
    bool OverlapsSegment(float x1, float y1, float x2, float y2) const;
    // Strictly inside on both of the box's axes.
    bool ContainsPoint(float px, float py) const;
    // The axis-aligned box with these corners.
    static OrientedBox FromRect(float xlo, float ylo, float xhi, float yhi);
};

// The collision-relevant state of one instance.
struct CollisionShape {
    bool gone = false;              // destroyed or marked for a rollback destroy
    float left = 0, top = 0, right = 0, bottom = 0;  // bounding box (bbox_*)
    float x = 0, y = 0;             // position
    float xscale = 1, yscale = 1;   // image scales
    float angle = 0;                // image_angle in degrees
    float imageIndex = 0;           // frame of the mask sprite
    int32_t maskSprite = -1;        // mask sprite index; -1 when there is none
    int32_t maskFrames = 0;         // frames of the mask sprite; 0 fails every test
    int32_t maskKind = COLLISION_KIND_BOX;  // collision kind of the mask sprite
    bool preciseMask = false;       // the sprite keeps per-pixel masks
    // Unrotated box offsets from (x, y) (scaled), for the rotated box.
    float offLeft = 0, offTop = 0, offRight = 0, offBottom = 0;
    const void* owner = nullptr;    // the instance (identity test of the instance test)
    // The precise stage's own tests (an instance colliding through its skeleton), given the point
    // or shape as that stage receives it; null: the sprite's pixel tests.
    const struct CollisionOwnTests* ownTests = nullptr;

    bool HasMask() const { return maskSprite >= 0 && maskFrames > 0; }
};

struct CollisionOwnTests {
    bool (*point)(const CollisionShape& self, float px, float py);
    bool (*rectangle)(const CollisionShape& self, float x1, float y1, float x2, float y2);
    bool (*ellipse)(const CollisionShape& self, float x1, float y1, float x2, float y2);
    bool (*line)(const CollisionShape& self, float x1, float y1, float x2, float y2);
};

// Per-pixel tests of the sprite layer. Each receives the shape and integer coordinates; a null
// table (the start) lets the box answer stand.
struct CollisionMaskTests {
    bool (*point)(const CollisionShape& self, int px, int py);
    // The rectangle as given (x1 <= x2, y1 <= y2); whole numbers only under the legacy option.
    bool (*rectangle)(const CollisionShape& self, float x1, float y1, float x2, float y2);
    bool (*ellipse)(const CollisionShape& self, int x1, int y1, int x2, int y2);
    bool (*line)(const CollisionShape& self, int x1, int y1, int x2, int y2);
    // clipped: the non-legacy form that clips to the boxes' overlap.
    bool (*sprite)(const CollisionShape& a, const CollisionShape& b, bool clipped);
};
void Collision_SetMaskTests(const CollisionMaskTests* tests);

// The legacy collision option (flag bit 27 of the options chunk): inclusive boxes.
void Collision_SetLegacy(bool legacy);
bool Collision_GetLegacy();

// Nearest integer, ties to even (the processor's default rounding).
int Collision_Round(double v);
// The snapped value of a bound: floor(v + 0.5).
double Collision_Snap(double v);

OrientedBox Collision_GetOrientedBox(const CollisionShape& s);

bool Collision_Point(const CollisionShape& s, float px, float py, bool precise);
bool Collision_Rectangle(const CollisionShape& s, float x1, float y1, float x2, float y2, bool precise);
bool Collision_Ellipse(const CollisionShape& s, float x1, float y1, float x2, float y2, bool precise);
bool Collision_Line(const CollisionShape& s, float x1, float y1, float x2, float y2, bool precise);
// Always precise; false when a and b are the same instance or either is gone.
bool Collision_Instance(const CollisionShape& a, const CollisionShape& b);
