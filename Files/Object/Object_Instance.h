// Instances: the least form that start-up and the frame loop need (identity, position, motion,
// image animation, alarms and the flags word); the instances subsystem grows it.
#pragma once

#include <cstdint>

#include "Files/Variable/Variable_BuiltIn_InstanceState.h"
#include "Files/Variable/ZKObjectBase.h"

class CObject;
class CPhysicsObject;

// Flags word bits.
constexpr uint32_t INSTANCE_DESTROYED = 0x1;
constexpr uint32_t INSTANCE_DEACTIVATED = 0x2;
constexpr uint32_t INSTANCE_CREATED = 0x4;
constexpr uint32_t INSTANCE_BBOX_DIRTY = 0x8;
constexpr uint32_t INSTANCE_VISIBLE = 0x10;
constexpr uint32_t INSTANCE_SOLID = 0x20;
constexpr uint32_t INSTANCE_PERSISTENT = 0x40;
constexpr uint32_t INSTANCE_TIMELINE_RUNNING = 0x800;
constexpr uint32_t INSTANCE_CARRIED_IN = 0x100;
constexpr uint32_t INSTANCE_OUTSIDE_ROOM = 0x2000;
constexpr uint32_t INSTANCE_OBJECT_CHANGE_PENDING = 0x40000;
constexpr uint32_t INSTANCE_ON_INACTIVE_LIST = 0x80000;
constexpr uint32_t INSTANCE_ROLLBACK_DESTROYED = 0x100000;
constexpr uint32_t INSTANCE_ROLLBACK_DESTROY_EVENT = 0x400000;  // the Destroy event is owed at removal
constexpr uint32_t INSTANCE_DRAWN_BY_SEQUENCE = 0x1000000;
// An instance with any of these bits takes no part in passes and tests.
constexpr uint32_t INSTANCE_GONE_MASK = INSTANCE_DESTROYED | INSTANCE_DEACTIVATED | INSTANCE_ROLLBACK_DESTROYED;

class CInstance : public ZKObjectBase {
public:
    int64_t m_creationStamp = 0;   // motion stamp when made; passes skip newer instances
    uint64_t m_objectListStamp = 0;  // when it last joined its object's lists (family-wide order)
    CObject* m_pObject = nullptr;  // the object record, null when the index names none
    uint32_t m_flags = INSTANCE_DRAWN_BY_SEQUENCE;  // flags word (above)
    int64_t m_rollbackDestroyFrame = -1;  // rollback frame of the rollback-destroy mark, -1 none
    int32_t id = 0;                // instance id (100000 and up)
    int32_t object_index = -1;
    int32_t sprite_index = -1;
    int32_t mask_index = -1;
    float image_index = 0.0f;
    float image_speed = 1.0f;
    int32_t image_number = 0;      // frames of the sprite; 0 without one
    float x = 0.0f, y = 0.0f;
    float xprevious = 0.0f, yprevious = 0.0f;
    float xstart = 0.0f, ystart = 0.0f;
    float hspeed = 0.0f, vspeed = 0.0f;
    float depth = 0.0f;
    int32_t alarm[12];             // -1 = not set
    float bbox_left = 0, bbox_top = 0, bbox_right = 0, bbox_bottom = 0;
    InstanceState m_state;         // motion, transform, path and layer state (built-in variables)
    int32_t m_creationCode = -1;   // code indices of the placed-instance record (-1 none)
    int32_t m_preCreateCode = -1;
    bool m_inObjectList = false;   // on its object's instance list
    CPhysicsObject* m_pPhysicsObject = nullptr;  // its physics body (owned), null without one
    CObject* m_previousObject = nullptr;  // object whose lists still hold it after a change (instance_change)
    bool m_objectChanged = false;  // m_previousObject is set
    uint16_t m_mouseOver = 2;      // bits 0-1: 1 under the mouse, 2 not (last step); bits 2-3: change
    // The sequence instance that drives it (sequence_instance): the object and its slot in the
    // sequence manager's table, looked up again before use; null / -1 when none.
    ZKObjectBase* m_sequenceInstance = nullptr;
    int32_t m_sequenceInstanceSlot = -1;

    // Set once the instance has left the game (Instance_Release): the engine no longer holds it,
    // and the collector frees it once no script value refers to it.
    bool m_released = false;

    // Registers the instance with the collector, held by the engine until it is released.
    CInstance(float x, float y, int32_t id, int32_t objectIndex);
    ~CInstance() override;
    // The collector's pre-free hook (main thread): leaves the game and every engine list again,
    // then the base detach.
    void DetachWeakRefs() override;
    // Freed by the collector: the variables, then the instance itself.
    void Free(bool keepMap) override;
    void FreeDeferred(bool keepMap, GCDecrefList* decrefList) override;
    // Leaves every engine list that names the instance (pending lists, collision, object lists,
    // id map, physics body, skeleton state) and the engine's hold.
    void LeaveGame();

    bool IsGone() const { return (m_flags & INSTANCE_GONE_MASK) != 0; }
    // Stores the position; when it changed, marks the box out of date and queues the collision
    // refresh.
    void SetPosition(float nx, float ny);
    void SetHSpeed(float v) { Instance_SetHSpeed(this, v); }
    void SetVSpeed(float v) { Instance_SetVSpeed(this, v); }
    void SetSpeed(float v) { Instance_SetSpeed(this, v); }
    void SetDirection(float d) { Instance_SetDirection(this, d); }
    int32_t GetAlarm(int n) { return Instance_GetAlarm(this, n); }
    void SetAlarm(int n, int32_t v) { Instance_SetAlarm(this, n, v); }
    // Enters or leaves the object's instance list (no-ops when already so).
    void AddToObjectList();
    void RemoveFromObjectList();
    // Takes its object's settings: the object lists (when addToObjectLists), mask, depth,
    // solid, visible, persistent, sprite and managed (constructor, game load).
    void SetObjectIndex(int32_t objectIndex, bool addToObjectLists);
    // instance_change: takes the new object's mask, solid, visible, persistent and sprite (and
    // its depth for data of major version below 2) at once; the object lists follow when the
    // frame next applies its pending lists (RelinkObjectLists).
    void ChangeObject(int32_t objectIndex);
    // Leaves the lists of the object it had before a change and joins its current object's.
    void RelinkObjectLists();
    // Takes over the whole state of source (instance copies of persistent rooms and carried
    // instances), id included, except the object-list membership.
    void CopyFrom(const CInstance& source);
    // Advances image_index by image_speed and wraps it, performing Other event 7 (animation end).
    void AnimateImage();
    // image_index as scripts read it: with a skeleton whose animation changed length since the
    // last read, the index (and the animation's frame) is first rescaled to the new length.
    float GetImageIndex();
    // The frame count: the skeleton animation's for a skeletal sprite, else the sprite's.
    double GetImageNumber();
};

// Starts loading the parts of an instance that the frame's passes read (its header with the
// variables and the collector's marks, the flags and image, the position and speeds, the motion
// state), for a pass over many instances to ask a few instances ahead of the one it is at.
inline void Instance_Prefetch(const CInstance* i)
{
    __builtin_prefetch(&i->m_vars);
    __builtin_prefetch(&i->m_flags);
    __builtin_prefetch(&i->x);
    __builtin_prefetch(&i->m_state.friction);
    __builtin_prefetch(&i->m_state.path);
}
// How many instances ahead a pass asks for.
constexpr size_t kInstancePrefetchAhead = 8;
// For a pass that runs code on each instance, the next steps towards its variables, each for an
// instance whose previous step was asked for earlier: the variable map, then the map's table.
inline void Instance_PrefetchVariableMap(const CInstance* i)
{
    if (i->m_vars) __builtin_prefetch(i->m_vars);
}
inline void Instance_PrefetchVariableTable(const CInstance* i)
{
    if (i->m_vars && i->m_vars->m_entries) __builtin_prefetch(i->m_vars->m_entries);
}

// A room drops an instance (destroyed, or its room ended): it leaves the game at once; its memory
// goes to the collector, so a script value still naming it reads a gone instance instead of
// freed memory. Without the collector it is deleted at once.
void Instance_Release(CInstance* instance);

// Motion stamp: incremented by every instance pass; instances record it when made.
extern int64_t g_MotionStamp;
