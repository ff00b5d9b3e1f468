// Instance motion, transform and path state with the setters that keep it consistent.
#include "Files/Variable/Variable_BuiltIn_InstanceState.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "Files/Object/Object_Instance.h"

bool (*g_pfnSpriteInfo)(int32_t sprite, SpriteInfo* out) = nullptr;
void (*g_pfnMarkCollisionDirty)(CInstance* instance) = nullptr;

namespace {
constexpr float kPi = 3.1415927f;
std::unordered_map<const CInstance*, InstanceState> g_states;

float Snap(float v)
{
    const float r = std::nearbyint(v);
    return std::fabs(v - r) < 0.0001f ? r : v;
}
}  // namespace

InstanceState& Instance_State(CInstance* instance) { return g_states[instance]; }

void Instance_StateFree(CInstance* instance)
{
    auto found = g_states.find(instance);
    if (found == g_states.end()) return;
    delete found->second.path;
    g_states.erase(found);
}

void Instance_StateClearAll()
{
    for (auto& [inst, state] : g_states) delete state.path;
    g_states.clear();
}

CInstancePathData* Instance_PathData(CInstance* instance, bool create)
{
    InstanceState& s = Instance_State(instance);
    if (!s.path && create) s.path = new CInstancePathData();
    return s.path;
}

void Instance_Refresh(CInstance* instance)
{
    instance->m_flags |= INSTANCE_BBOX_DIRTY;
    if (g_pfnMarkCollisionDirty) g_pfnMarkCollisionDirty(instance);
}

void Instance_UpdateSpeedDirection(CInstance* inst)
{
    InstanceState& s = Instance_State(inst);
    float dir;
    if (inst->hspeed == 0) {
        dir = inst->vspeed > 0 ? 270.0f : inst->vspeed < 0 ? 90.0f : 0.0f;
    } else {
        const float d = std::atan2(inst->vspeed, inst->hspeed) * 180.0f / kPi;
        dir = d <= 0 ? -d : 360.0f - d;
    }
    s.direction = std::fmod(Snap(dir), 360.0f);
    s.speed = Snap(std::sqrt(inst->hspeed * inst->hspeed + inst->vspeed * inst->vspeed));
    Instance_Refresh(inst);
}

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
    float v = std::fmod(d, 360.0f);
    if (v < 0) v += 360.0f;
    Instance_State(inst).direction = v;
    Instance_UpdateHVSpeed(inst);
}

void Instance_AddMotion(CInstance* inst, float direction, float speed)
{
    const float r = direction * kPi / 180.0f;
    inst->hspeed += std::cos(r) * speed;
    inst->vspeed -= std::sin(r) * speed;
    Instance_UpdateSpeedDirection(inst);
}

void Instance_ApplyFrictionGravity(CInstance* inst)
{
    InstanceState& st = Instance_State(inst);
    if (st.friction != 0) {
        const float s = st.speed;
        const float t = s > 0 ? s - st.friction : s + st.friction;
        if ((s > 0 && t < 0) || (s < 0 && t > 0)) st.speed = 0;
        else if (s != 0 && t != s) st.speed = t;
        Instance_UpdateHVSpeed(inst);
    }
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
    if (s.image_xscale == 1 && s.image_yscale == 1 && s.image_angle == 0 && s.image_blend == 0xFFFFFF &&
        s.image_alpha == 1)
        inst->m_flags |= INSTANCE_PLAIN_TRANSFORM;
    else
        inst->m_flags &= ~INSTANCE_PLAIN_TRANSFORM;
}

namespace {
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

void Instance_SetSpriteIndex(CInstance* inst, int32_t sprite)
{
    if (inst->sprite_index == sprite) return;
    Instance_State(inst).frameCountCache = -1;
    inst->sprite_index = sprite;
    SpriteInfo info{};
    const bool exists = g_pfnSpriteInfo && g_pfnSpriteInfo(sprite, &info);
    inst->image_number = exists ? info.frames : 0;
    if (static_cast<int32_t>(inst->image_index) >= inst->image_number) inst->image_index = 0;
    Instance_Refresh(inst);
}

void Instance_SetPathPosition(CInstance* inst, float p)
{
    Instance_PathData(inst, true)->path_position = std::clamp(p, 0.0f, 1.0f);
}

void Instance_SetPathPositionPrevious(CInstance* inst, float p)
{
    Instance_PathData(inst, true)->path_positionprevious = std::clamp(p, 0.0f, 1.0f);
}

int32_t Instance_GetAlarm(CInstance* inst, int n)
{
    return static_cast<unsigned>(n) < 12u ? inst->alarm[n] : -1;
}

void Instance_SetAlarm(CInstance* inst, int n, int32_t v)
{
    if (static_cast<unsigned>(n) < 12u) inst->alarm[n] = v;
}

void Instance_ComputeBoundingBox(CInstance* inst)
{
    const int32_t maskSprite = inst->mask_index >= 0 ? inst->mask_index : inst->sprite_index;
    SpriteInfo sp{};
    if (!g_pfnSpriteInfo || !g_pfnSpriteInfo(maskSprite, &sp)) {
        inst->bbox_left = inst->bbox_right = inst->x;
        inst->bbox_top = inst->bbox_bottom = inst->y;
        inst->m_flags &= ~INSTANCE_BBOX_DIRTY;
        return;
    }
    const InstanceState& s = Instance_State(inst);
    const float L = static_cast<float>(sp.bboxLeft), T = static_cast<float>(sp.bboxTop);
    const float R = static_cast<float>(sp.bboxRight), B = static_cast<float>(sp.bboxBottom);
    const float ox = static_cast<float>(sp.xorigin), oy = static_cast<float>(sp.yorigin);
    if (s.image_angle == 0) {
        float left = (L - ox) * s.image_xscale + inst->x;
        float right = s.image_xscale * (R - L + 1) + left;
        float top = (T - oy) * s.image_yscale + inst->y;
        float bottom = s.image_yscale * (B - T + 1) + top;
        if (left > right) std::swap(left, right);
        if (top > bottom) std::swap(top, bottom);
        inst->bbox_left = left;
        inst->bbox_right = right;
        inst->bbox_top = top;
        inst->bbox_bottom = bottom;
    } else {
        const float l = s.image_xscale * (std::min(L, R) - ox), r = (std::max(L, R) - ox + 1) * s.image_xscale;
        const float t = s.image_yscale * (std::min(T, B) - oy), b = (std::max(T, B) - oy + 1) * s.image_yscale;
        const float a = s.image_angle * kPi / 180.0f, c = std::cos(a), sn = std::sin(a);
        inst->bbox_left = inst->x + std::min(c * l, c * r) + std::min(sn * b, sn * t);
        inst->bbox_right = inst->x + std::max(c * l, c * r) + std::max(sn * b, sn * t);
        inst->bbox_top = inst->y + std::min(c * t, c * b) - std::max(sn * r, sn * l);
        inst->bbox_bottom = inst->y + std::max(c * t, c * b) - std::min(sn * r, sn * l);
    }
    inst->m_flags &= ~INSTANCE_BBOX_DIRTY;
}
