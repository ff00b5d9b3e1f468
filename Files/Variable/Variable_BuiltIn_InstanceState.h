// The motion, transform, path and layer state of an instance that its built-in variables read
// and write, and the setters that keep speed/direction and the transform flags consistent.
#pragma once

#include <cstdint>

class CInstance;

struct CInstancePathData {
    int32_t path_index = -1;
    float path_position = 0, path_positionprevious = 0, path_speed = 0, path_scale = 0, path_orientation = 0;
    int32_t path_endaction = 0;
    float path_xstart = 0, path_ystart = 0;
    int32_t timeline_index = -1;
    float timeline_previous = 0, timeline_position = 0, timeline_speed = 1.0f;
};

struct InstanceState {
    float direction = 0, speed = 0, friction = 0, gravity_direction = 270.0f, gravity = 0;
    float image_xscale = 1, image_yscale = 1, image_angle = 0, image_alpha = 1;
    uint32_t image_blend = 0xFFFFFF;
    int32_t layer = -1;
    float frameCountCache = -1;
    // The head of the sequence a sprite carries: position, its previous value, direction (+1/-1).
    float sequenceHead = 0, sequenceHeadPrevious = 0, sequenceDirection = 1;
    CInstancePathData* path = nullptr;
};

// Extra flag bits of the instance flags word used here.
constexpr uint32_t INSTANCE_ON_LAYER = 0x400;
constexpr uint32_t INSTANCE_TIMELINE_LOOP = 0x1000;
constexpr uint32_t INSTANCE_PLAIN_TRANSFORM = 0x4000;
constexpr uint32_t INSTANCE_IN_COLLISION_TREE = 0x8000;
constexpr uint32_t INSTANCE_IN_SEQUENCE = 0x20000;
constexpr uint32_t INSTANCE_MANAGED = 0x200000;

InstanceState& Instance_State(CInstance* instance);
// Frees the path record of an instance.
void Instance_StateFree(CInstance* instance);
CInstancePathData* Instance_PathData(CInstance* instance, bool create);

void Instance_SetHSpeed(CInstance* instance, float v);
void Instance_SetVSpeed(CInstance* instance, float v);
void Instance_SetSpeed(CInstance* instance, float v);
void Instance_SetDirection(CInstance* instance, float d);
void Instance_AddMotion(CInstance* instance, float direction, float speed);
void Instance_UpdateSpeedDirection(CInstance* instance);
void Instance_UpdateHVSpeed(CInstance* instance);
void Instance_ApplyFrictionGravity(CInstance* instance);
void Instance_UpdateSimpleTransform(CInstance* instance);
void Instance_SetImageXScale(CInstance* instance, float s);
void Instance_SetImageYScale(CInstance* instance, float s);
void Instance_SetImageAngle(CInstance* instance, float a);
void Instance_SetMaskIndex(CInstance* instance, int32_t m);
// Sets or clears the solid flag. Setting it refreshes the box and queues the collision refresh;
// clearing it takes the instance out of the collision tree unless its object keeps its instances
// there (collider or queried) or the tree holds every instance.
void Instance_SetSolid(CInstance* instance, bool solid);
void Instance_SetSpriteIndex(CInstance* instance, int32_t s);
void Instance_SetPathPosition(CInstance* instance, float p);
void Instance_SetPathPositionPrevious(CInstance* instance, float p);
int32_t Instance_GetAlarm(CInstance* instance, int n);
void Instance_SetAlarm(CInstance* instance, int n, int32_t v);
// Marks the box out of date and queues the collision refresh.
void Instance_Refresh(CInstance* instance);
// Recomputes the bounding box from the sprite (a point box without one).
void Instance_ComputeBoundingBox(CInstance* instance);

// Sprite facts the instance needs (the sprite layer installs them; null: no sprites).
struct SpriteInfo {
    int32_t frames, width, height, xorigin, yorigin;
    int32_t bboxLeft, bboxTop, bboxRight, bboxBottom;
};
extern bool (*g_pfnSpriteInfo)(int32_t sprite, SpriteInfo* out);
// The collision tree's refresh queue (the collision layer installs it; null: nothing queued).
extern void (*g_pfnMarkCollisionDirty)(CInstance* instance);
// The multisample counts the display device supports, as bits 2, 4, 8 and 16 (the display
// layer installs it when it makes the device; null: none).
extern uint32_t (*g_pfnDisplayAAMask)();
