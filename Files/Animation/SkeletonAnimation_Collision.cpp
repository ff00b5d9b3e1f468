// Collisions of instances through their skeleton: an instance whose skeletal sprite has
// skeleton data and that has no mask sprite answers precise point tests (kind 1) and instance
// tests against a precise mask from the bounding polygons of its posed skeleton; with kind 3, the
// skeleton's own bounds, the precise shape tests follow the polygons too and (with an automatic
// box) the polygons' box is its bounding box. The instance collision layer reaches these tests
// through the table installed here; the instance record's skeleton goes with the instance.
#include "Files/Animation/SkeletonAnimation_Class.h"
#include "Files/Function/Function_Graphics_Internal.h"
#include "Files/Object/Object_CollisionInstance.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Table.h"
#include "Files/Variable/Variable_BuiltIn_InstanceState.h"

namespace {

constexpr int32_t kCollisionSkeleton = 3;

uint32_t Mode(CInstance* i)
{
    const CSprite* s = Sprite_Get(i->sprite_index);
    if (!s || !Skeleton_OfSprite(i->sprite_index)) return 0;
    uint32_t mode = COLLISION_SKELETON_STATE;
    if (s->collisionKind == kCollisionSkeleton) mode |= COLLISION_SKELETON_OWN;
    if (s->collisionKind == kCollisionSkeleton && s->bboxMode == 0) mode |= COLLISION_SKELETON_BOX;
    return mode;
}

// Poses the instance's skeleton from its own values (the frame wrapped into the animation as the
// drawing does, so both see one pose) and runs test on it. Animation events of the pose go to the
// instance; when their scripts take the skeleton away, the answer is false.
template <typename Test>
bool WithPose(CInstance* i, Test&& test, bool* posed = nullptr)
{
    SkeletonPoseGuard guard;  // records dropped by event scripts stay allocated until it ends
    CSkeletonInstance* si = Skeleton_ForInstance(i);
    if (!si || !si->Valid()) return false;
    const CSprite* sprite = Sprite_Get(i->sprite_index);
    const InstanceState& st = Instance_State(i);
    CInstance* previous = Draw_CurrentInstance;
    Draw_CurrentInstance = i;
    const float length = si->GetAnimationFrames(sprite, 0);
    const bool changed = si->SetPose(Math_FWrap(i->image_index, length), i->x, i->y, st.image_xscale, st.image_yscale, st.image_angle, nullptr, sprite);
    if (posed) *posed = changed;
    Draw_CurrentInstance = previous;
    if (Skeleton_ForInstance(i) != si) return false;
    return test(*si);
}

// The instance's pose from its own values; true when the skeleton was re-posed.
bool Pose(CInstance* i)
{
    bool posed = false;
    WithPose(i, [&](CSkeletonInstance&) { return true; }, &posed);
    return posed;
}

// No box while the previous pose held no polygon; otherwise the box of the pose made now.
bool Box(CInstance* i, float out[4])
{
    SkeletonPoseGuard guard;
    CSkeletonInstance* si = Skeleton_ForInstance(i);
    if (!si || !si->Valid()) return false;
    const CSprite* sprite = Sprite_Get(i->sprite_index);
    const InstanceState& st = Instance_State(i);
    CInstance* previous = Draw_CurrentInstance;
    Draw_CurrentInstance = i;
    const float length = si->GetAnimationFrames(sprite, 0);
    const bool has = si->GetBoundingBox(out, Math_FWrap(i->image_index, length), i->x, i->y, st.image_xscale, st.image_yscale, st.image_angle);
    Draw_CurrentInstance = previous;
    return has && Skeleton_ForInstance(i) == si;
}

bool Point(CInstance* i, float px, float py)
{
    return WithPose(i, [&](CSkeletonInstance& si) { return si.CollisionPoint(px, py); });
}

bool Rectangle(CInstance* i, float x1, float y1, float x2, float y2)
{
    return WithPose(i, [&](CSkeletonInstance& si) { return si.CollisionRectangle(x1, y1, x2, y2); });
}

bool Ellipse(CInstance* i, float x1, float y1, float x2, float y2)
{
    const float rect[4] = {x1, y1, x2, y2};
    return WithPose(i, [&](CSkeletonInstance& si) { return si.CollisionEllipse(rect); });
}

bool Line(CInstance* i, float x1, float y1, float x2, float y2)
{
    return WithPose(i, [&](CSkeletonInstance& si) { return si.CollisionLine(x1, y1, x2, y2); });
}

bool AgainstInstance(CInstance* self, CInstance* other)
{
    return WithPose(self, [&](CSkeletonInstance& si) {
        if (other->mask_index < 0 && (Mode(other) & COLLISION_SKELETON_OWN))
            return WithPose(other, [&](CSkeletonInstance& so) { return si.CollisionSkeleton(so); });
        const CSprite* mask = Sprite_Get(other->mask_index >= 0 ? other->mask_index : other->sprite_index);
        const InstanceState& st = Instance_State(other);
        const float box[4] = {other->bbox_left, other->bbox_top, other->bbox_right, other->bbox_bottom};
        return si.CollisionSprite(mask, box, static_cast<int32_t>(other->image_index), other->x, other->y, st.image_xscale,
                                  st.image_yscale, st.image_angle);
    });
}

const CollisionSkeletonTests kTests = {Mode, Pose, Box, Point, Rectangle, Ellipse, Line, AgainstInstance};

}  // namespace

void SkeletonCollision_Install() { Collision_SetSkeletonTests(&kTests); }
