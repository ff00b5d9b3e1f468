// Instance motion, transform and path state with the setters that keep it consistent.
#include "Files/Variable/Variable_BuiltIn_InstanceState.h"

#include <algorithm>
#include <cmath>

#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_CollisionInstance.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Table.h"

namespace {
// Until the sprite layer installs its own, the collision layer's sprite descriptions answer.
bool CollisionSpriteFacts(int32_t sprite, SpriteInfo* out)
{
    // Width and height are derived from the inclusive right and bottom edges, hence the + 1: a
    // right edge of 31 gives a width of 32.
    const CollisionSpriteInfo* info = Collision_GetSprite(sprite);
    if (!info) return false;
    *out = SpriteInfo{info->frames, info->right + 1, info->bottom + 1, info->originX, info->originY,
                      info->left, info->top, info->right, info->bottom};
    return true;
}
}  // namespace
bool (*g_pfnSpriteInfo)(int32_t sprite, SpriteInfo* out) = CollisionSpriteFacts;
uint32_t (*g_pfnDisplayAAMask)() = nullptr;
void (*g_pfnMarkCollisionDirty)(CInstance* instance) = Collision_MarkDirty;

namespace {
// Kept as a float so that the angle formulas here stay in single precision.
constexpr float kPi = 3.1415927f;

// The collision layer reads scales and angle through this.
void CollisionTransformOf(const CInstance* instance, CollisionTransform* out)
{
    out->xscale = instance->m_state.image_xscale;
    out->yscale = instance->m_state.image_yscale;
    out->angle = instance->m_state.image_angle;
}
// The initialiser runs during static initialisation, which installs the hook without any setup
// call. The variable exists only to trigger it.
const bool g_transformInstalled = [] {
    g_pfnCollisionTransform = CollisionTransformOf;
    return true;
}();

// Removes float noise around whole numbers: 89.99999 becomes 90, while 0.5 stays. It matters for
// hspeed, because a cosine that is almost 0 must become exactly 0 for the vertical case in
// Instance_UpdateSpeedDirection to apply.
float Snap(float v)
{
    const float r = std::nearbyint(v);
    return std::fabs(v - r) < 0.0001f ? r : v;
}
}  // namespace

InstanceState& Instance_State(CInstance* instance) { return instance->m_state; }

// The path record is the only part of the state freed here. The pointer is cleared, so a second
// call does nothing.
void Instance_StateFree(CInstance* instance)
{
    delete instance->m_state.path;
    instance->m_state.path = nullptr;
}

// Gives null when there is no record and create is false, so read-only callers must test the
// result. The instance owns the record until Instance_StateFree.
CInstancePathData* Instance_PathData(CInstance* instance, bool create)
{
    InstanceState& s = Instance_State(instance);
    if (!s.path && create) s.path = new CInstancePathData();
    return s.path;
}

void Instance_Refresh(CInstance* instance)
{
    // The flag makes the next read of a bbox variable recompute the box; the call below tells the
    // collision layer. Both are needed after a change of shape.
    instance->m_flags |= INSTANCE_BBOX_DIRTY;
    if (g_pfnMarkCollisionDirty) g_pfnMarkCollisionDirty(instance);
}

// Derives speed and direction from hspeed and vspeed. y grows downwards and angles run
// counter-clockwise, so hspeed 3 and vspeed -4 give direction 53.13 and speed 5. The resulting
// speed is never negative, and standing still gives direction 0.
void Instance_UpdateSpeedDirection(CInstance* inst)
{
    InstanceState& s = Instance_State(inst);
    float dir;
    if (inst->hspeed == 0) {
        dir = inst->vspeed > 0 ? 270.0f : inst->vspeed < 0 ? 90.0f : 0.0f;
    } else {
        const float d = std::atan2(inst->vspeed, inst->hspeed) * 180.0f / kPi;
        // atan2 is negative for upward motion, so the sign is flipped there; downward angles count
        // back from a full turn. hspeed 3 and vspeed 3 give 45, hence 315.
        dir = d <= 0 ? -d : 360.0f - d;
    }
    // Snapping can turn 359.99999 into 360, which the fmod brings back to 0.
    s.direction = std::fmod(Snap(dir), 360.0f);
    s.speed = Snap(std::sqrt(inst->hspeed * inst->hspeed + inst->vspeed * inst->vspeed));
    Instance_Refresh(inst);
}

// The inverse of Instance_UpdateSpeedDirection: speed 4 in direction 90 gives hspeed 0 and vspeed
// -4. Speed and direction are left alone, so a negative speed survives and a speed of 0 does not
// lose the direction.
void Instance_UpdateHVSpeed(CInstance* inst)
{
    InstanceState& s = Instance_State(inst);
    const float r = s.direction * kPi / 180.0f;
    inst->hspeed = Snap(s.speed * std::cos(r));
    inst->vspeed = Snap(-s.speed * std::sin(r));
    Instance_Refresh(inst);
}

void Instance_SetHSpeed(CInstance* inst, float v)
{
    if (inst->hspeed == v) return;
    inst->hspeed = v;
    Instance_UpdateSpeedDirection(inst);
}

void Instance_SetVSpeed(CInstance* inst, float v)
{
    if (inst->vspeed == v) return;
    inst->vspeed = v;
    Instance_UpdateSpeedDirection(inst);
}

void Instance_SetSpeed(CInstance* inst, float v)
{
    InstanceState& s = Instance_State(inst);
    if (s.speed == v) return;
    s.speed = v;
    Instance_UpdateHVSpeed(inst);
}

void Instance_SetDirection(CInstance* inst, float d)
{
    // fmod keeps the sign of its input, so a turn is added to negative results: -90 becomes 270,
    // and 450 becomes 90.
    float v = std::fmod(d, 360.0f);
    if (v < 0) v += 360.0f;
    Instance_State(inst).direction = v;
    Instance_UpdateHVSpeed(inst);
}

void Instance_AddMotion(CInstance* inst, float direction, float speed)
{
    const float r = direction * kPi / 180.0f;
    // Adds the motion as a vector to the present velocity; vspeed is reduced because upwards is
    // negative y.
    inst->hspeed += std::cos(r) * speed;
    inst->vspeed -= std::sin(r) * speed;
    Instance_UpdateSpeedDirection(inst);
}

void Instance_ApplyFrictionGravity(CInstance* inst)
{
    InstanceState& st = Instance_State(inst);
    if (st.friction != 0) {
        const float s = st.speed;
        // Friction pulls the speed towards 0 from either side and stops there: with friction 0.2,
        // a speed of 0.5 goes to 0.3, 0.1 and then 0. The sign test below catches the step that
        // would cross 0.
        const float t = s > 0 ? s - st.friction : s + st.friction;
        if ((s > 0 && t < 0) || (s < 0 && t > 0)) st.speed = 0;
        else if (s != 0 && t != s) st.speed = t;
        Instance_UpdateHVSpeed(inst);
    }
    // Applied after friction, so it acts on the slowed velocity. The default gravity_direction of
    // 270 has a sine of -1, which increases vspeed and pulls downwards.
    if (st.gravity != 0) {
        const float r = st.gravity_direction * kPi / 180.0f;
        inst->hspeed += std::cos(r) * st.gravity;
        inst->vspeed -= std::sin(r) * st.gravity;
        Instance_UpdateSpeedDirection(inst);
    }
}

void Instance_UpdateSimpleTransform(CInstance* inst)
{
    const InstanceState& s = Instance_State(inst);
    // The flag holds only while all five values are at their defaults, so code that writes one of
    // them must call this afterwards.
    if (s.image_xscale == 1 && s.image_yscale == 1 && s.image_angle == 0 && s.image_blend == 0xFFFFFF &&
        s.image_alpha == 1)
        inst->m_flags |= INSTANCE_PLAIN_TRANSFORM;
    else
        inst->m_flags &= ~INSTANCE_PLAIN_TRANSFORM;
}

namespace {
// The member pointer lets both scales and the angle share one routine. An unchanged value returns
// early and queues no collision work.
void SetTransform(CInstance* inst, float InstanceState::*field, float v)
{
    InstanceState& s = Instance_State(inst);
    if (s.*field == v) return;
    s.*field = v;
    Instance_UpdateSimpleTransform(inst);
    Instance_Refresh(inst);
}
}  // namespace

void Instance_SetImageXScale(CInstance* inst, float v) { SetTransform(inst, &InstanceState::image_xscale, v); }
void Instance_SetImageYScale(CInstance* inst, float v) { SetTransform(inst, &InstanceState::image_yscale, v); }
void Instance_SetImageAngle(CInstance* inst, float v) { SetTransform(inst, &InstanceState::image_angle, v); }

void Instance_SetMaskIndex(CInstance* inst, int32_t m)
{
    if (inst->mask_index == m) return;
    inst->mask_index = m;
    Instance_Refresh(inst);
}

void Instance_SetSolid(CInstance* inst, bool solid)
{
    if (solid) {
        // The flag is set before the refresh, so the collision layer already sees a solid instance
        // when it is notified.
        inst->m_flags |= INSTANCE_SOLID | INSTANCE_BBOX_DIRTY;
        Instance_Refresh(inst);
        return;
    }
    inst->m_flags &= ~INSTANCE_SOLID;
    const CObject* o = inst->m_pObject;
    // An instance without an object has nothing to keep it in the tree, so it is removed unless
    // the tree holds every instance.
    if (g_CollisionAllInTree || (o && (o->flags & (OBJECT_FLAG_COLLIDER | OBJECT_FLAG_QUERIED)))) return;
    Collision_RemoveFromCollision(inst);
}

void Instance_SetSpriteIndex(CInstance* inst, int32_t sprite)
{
    if (inst->sprite_index == sprite) return;
    // The cached count belongs to the old sprite, so it goes back to its initial -1.
    Instance_State(inst).frameCountCache = -1;
    inst->sprite_index = sprite;
    SpriteInfo info{};
    const bool exists = g_pfnSpriteInfo && g_pfnSpriteInfo(sprite, &info);
    inst->image_number = exists ? info.frames : 0;
    // An index of 5 is reset when the new sprite has 4 frames, while an index of 2 is kept. A
    // missing sprite has 0 frames, so index 0 is reset as well.
    if (Real_ToInt32(inst->image_index) >= inst->image_number) {
        // A sprite with its own sequence starts its head at the first key of its frames track.
        float start = 0;
        if (Sprite_SequenceFirstKey(Sprite_Get(sprite), &start)) Instance_State(inst).sequenceHead = start;
        inst->image_index = 0;
    }
    Instance_Refresh(inst);
}

void Instance_SetPathPosition(CInstance* inst, float p)
{
    // A position of 1.2 is stored as 1 and -0.1 as 0. The record is created if needed.
    Instance_PathData(inst, true)->path_position = std::clamp(p, 0.0f, 1.0f);
}

void Instance_SetPathPositionPrevious(CInstance* inst, float p)
{
    Instance_PathData(inst, true)->path_positionprevious = std::clamp(p, 0.0f, 1.0f);
}

int32_t Instance_GetAlarm(CInstance* inst, int n)
{
    // The unsigned cast turns a negative n into a huge number, so one comparison rejects both ends
    // of the range.
    return static_cast<unsigned>(n) < 12u ? inst->alarm[n] : -1;
}

void Instance_SetAlarm(CInstance* inst, int n, int32_t v)
{
    // An index out of range is ignored without a report.
    if (static_cast<unsigned>(n) < 12u) inst->alarm[n] = v;
}

// Recomputes without testing INSTANCE_BBOX_DIRTY; Get_bbox makes that test before it calls.
void Instance_ComputeBoundingBox(CInstance* inst)
{
    (void)g_transformInstalled;
    Collision_ComputeBox(inst, true);
}
