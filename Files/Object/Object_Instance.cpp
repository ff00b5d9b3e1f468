// Instances: construction, position and image animation (least form).
#include "Files/Object/Object_Instance.h"

#include <algorithm>

#include "Files/Animation/SkeletonAnimation_Class.h"
#include "Files/Animation/SkeletonAnimation_Instance.h"
#include "Files/Code/Code_With.h"
#include "Files/Code/GC.h"
#include "Files/Function/Function_TimeSource.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_CollisionInstance.h"
#include "Files/Physics/Physics_Main.h"
#include "Files/Run/GameData.h"
#include "Files/Run/Run_Event.h"
#include "Files/Run/Run_Main.h"
#include "Files/Sequence/Sequence_Sprite.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Table.h"
#include "Files/Variable/Variable_BuiltIn_InstanceState.h"

// Ties an instance to its object, the id map, the collision and pending lists and the collector,
// and unties it again. Construction copies the object's settings and registers the instance;
// LeaveGame undoes the engine's links once, guarded by m_released, and the memory goes later, by
// the collector or by delete. SetObjectIndex switches object lists at once, whereas ChangeObject
// leaves the old membership standing until RelinkObjectLists runs. Membership is tracked by
// m_inObjectList, so it has to change together with the list itself.
int64_t g_MotionStamp = 0;

CInstance::CInstance(float nx, float ny, int32_t nid, int32_t objectIndex)
    : ZKObjectBase(0, VALUE_UNSET), id(nid), object_index(objectIndex), x(nx), y(ny), xprevious(nx), yprevious(ny),
      xstart(nx), ystart(ny)
{
    m_objectKind = OBJECT_KIND_INSTANCE;
    m_creationStamp = g_MotionStamp;
    for (int32_t& a : alarm) a = -1;
    // An index that names no object leaves the default sprite, mask and depth and joins no object
    // list, yet the instance still enters the id map and the collector below.
    m_pObject = Object_Find(objectIndex);
    if (m_pObject) {
        depth = static_cast<float>(m_pObject->depth);
        sprite_index = m_pObject->spriteIndex;
        // The frame count goes with the sprite (a later change to the same sprite is no change).
        if (const CSprite* sprite = Sprite_Get(sprite_index)) image_number = sprite->frameCount;
        mask_index = m_pObject->maskIndex;
        if (m_pObject->flags & OBJECT_VISIBLE) m_flags |= INSTANCE_VISIBLE;
        if (m_pObject->flags & OBJECT_SOLID) m_flags |= INSTANCE_SOLID;
        if (m_pObject->flags & OBJECT_PERSISTENT) m_flags |= INSTANCE_PERSISTENT;
        if (m_pObject->flags & OBJECT_MANAGED) m_flags |= INSTANCE_MANAGED;
        AddToObjectList();
    }
    m_state.image_blend = 0xFFFFFF;
    m_flags |= INSTANCE_PLAIN_TRANSFORM;
    Instance_IdMapAdd(this);
    ZKObjectBase_Register(this);
    // The qualifier matters: CInstance has its own m_flags that hides the base's word, so a plain
    // m_flags here would set an instance bit instead.
    ZKObjectBase::m_flags |= OBJECT_FLAG_ENGINE_HELD;
}

CInstance::~CInstance()
{
    // Released instances left the game on the main thread; the collector's thread may be the one
    // deleting them, so only their own memory goes here.
    if (!m_released) LeaveGame();
    delete m_state.path;
    m_state.path = nullptr;
}

void CInstance::LeaveGame()
{
    if (m_released) return;
    // Set before the teardown, so that a later call, such as the destructor's, returns at once.
    m_released = true;
    ZKObjectBase::m_flags &= ~OBJECT_FLAG_ENGINE_HELD;
    Physics_DestroyInstanceBody(this);
    Skeleton_ForgetInstance(this);
    // No pending list of the frame may keep a pointer to an instance that has left the game.
    Run_RemoveInstanceFromLists(this);
    Collision_RemoveInstance(this);
    RemoveFromObjectList();
    Instance_IdMapRemove(this);
}

void CInstance::DetachWeakRefs()
{
    LeaveGame();
    // Also what scripts gave a gone instance since (a position write queues it for the collision
    // refresh, a skeleton read makes a skeleton state): nothing may keep it past its freeing.
    Physics_DestroyInstanceBody(this);
    Skeleton_ForgetInstance(this);
    Run_RemoveInstanceFromLists(this);
    Collision_RemoveInstance(this);
    RemoveFromObjectList();
    ZKObjectBase::DetachWeakRefs();
}

void CInstance::Free(bool keepMap)
{
    DetachWeakRefs();
    FreeAndDelete(keepMap);
}

// Unlike Free, this does no detaching, so DetachWeakRefs has to come first; otherwise the
// destructor would run LeaveGame on whichever thread deletes the instance.
void CInstance::FreeDeferred(bool keepMap, GCDecrefList* decrefList) { FreeDeferredAndDelete(keepMap, decrefList); }

void Instance_Release(CInstance* instance)
{
    if (!instance) return;
    instance->LeaveGame();
    // When the delete happens here, the destructor finds m_released set and frees only the path.
    if (!g_GCPresent || instance->m_gcIndex < 0) delete instance;
}

void CInstance::AddToObjectList()
{
    if (m_inObjectList || !m_pObject) return;
    static uint64_t s_joined = 0;
    // One counter serves all objects, so stamps order instances across different objects' lists.
    // Rejoining gives a new, higher stamp; 0 means it never joined.
    m_objectListStamp = ++s_joined;
    m_pObject->instances.push_back(this);
    m_inObjectList = true;
}

void CInstance::RemoveFromObjectList()
{
    if (!m_inObjectList) return;
    m_inObjectList = false;
    // Also when the object pointer changed meanwhile (instance_change): every object is searched
    // only when the current one does not hold it.
    auto take = [this](CObject* o) {
        if (!o) return false;
        auto& list = o->instances;
        // Recent instances are the likeliest to go: search from the back.
        for (size_t i = list.size(); i-- > 0;)
            if (list[i] == this) {
                // Erasing shifts the later entries down instead of swapping in the last one, which
                // keeps the list in joining order.
                list.erase(list.begin() + static_cast<long>(i));
                return true;
            }
        return false;
    };
    if (take(m_pObject)) return;
    // Indices may have gaps, so the walk ends once as many objects were met as exist: with two
    // objects at 0 and 5 it stops after index 5. The 100000 bound ends it if the count is never
    // reached.
    const int count = Object_Count();
    for (int i = 0, seen = 0; seen < count && i < 100000; ++i)
        if (CObject* o = Object_Find(i)) {
            ++seen;
            if (take(o)) return;
        }
}

void CInstance::CopyFrom(const CInstance& s)
{
    id = s.id;
    sprite_index = s.sprite_index;
    image_index = s.image_index;
    image_speed = s.image_speed;
    image_number = s.image_number;
    mask_index = s.mask_index;
    depth = s.depth;
    x = s.x;
    y = s.y;
    xprevious = s.xprevious;
    yprevious = s.yprevious;
    xstart = s.xstart;
    ystart = s.ystart;
    hspeed = s.hspeed;
    vspeed = s.vspeed;
    bbox_left = s.bbox_left;
    bbox_top = s.bbox_top;
    bbox_right = s.bbox_right;
    bbox_bottom = s.bbox_bottom;
    for (int i = 0; i < 12; ++i) alarm[i] = s.alarm[i];
    // Each instance owns its path data. The struct assignment would overwrite this pointer with
    // the source's, leaking ours and leaving two destructors to delete one block, so the pointer
    // is put back and the contents are copied.
    CInstancePathData* path = m_state.path;
    m_state = s.m_state;
    m_state.path = path;
    if (s.m_state.path) {
        if (!m_state.path) m_state.path = new CInstancePathData();
        *m_state.path = *s.m_state.path;
    } else {
        delete m_state.path;
        m_state.path = nullptr;
    }
    m_flags = s.m_flags;
    Skeleton_CopyInstance(this, s);
    m_creationCode = s.m_creationCode;
    m_preCreateCode = s.m_preCreateCode;
    if (object_index != s.object_index || m_pObject != s.m_pObject) {
        // Read before the removal, which clears the flag. The removal in turn comes before
        // m_pObject changes, so the search starts with the object that should hold the instance.
        const bool listed = m_inObjectList;
        RemoveFromObjectList();
        object_index = s.object_index;
        m_pObject = s.m_pObject;
        if (listed) AddToObjectList();
    }
    // Variables: a copy of every variable of the source.
    if (s.m_vars) {
        // Entries are merged in: variables that only this instance has are kept, and source
        // entries without a value are skipped.
        s.m_vars->ForEach([this](const IntPtrMap::Entry& e) {
            if (!e.value) return;
            RValue* cell = GetOrCreateOwnVar(e.key);
            if (cell) RValue_Assign(cell, e.value);
        });
    }
    // Has to follow the copy of the flags word, which would overwrite the bit.
    m_flags |= INSTANCE_BBOX_DIRTY;
}

namespace {
// The settings an instance takes from its object (both SetObjectIndex and ChangeObject).
void TakeObjectSettings(CInstance* i, CObject* o, bool withDepth)
{
    Instance_SetMaskIndex(i, o->maskIndex);
    if (withDepth) i->depth = static_cast<float>(o->depth);
    Instance_SetSolid(i, (o->flags & OBJECT_SOLID) != 0);
    if (o->flags & OBJECT_VISIBLE) i->m_flags |= INSTANCE_VISIBLE;
    else i->m_flags &= ~INSTANCE_VISIBLE;
    if (o->flags & OBJECT_PERSISTENT) i->m_flags |= INSTANCE_PERSISTENT;
    else i->m_flags &= ~INSTANCE_PERSISTENT;
    Instance_SetSpriteIndex(i, o->spriteIndex);
    i->m_flags |= INSTANCE_BBOX_DIRTY;
    Collision_MarkDirty(i);
}
}  // namespace

void CInstance::SetObjectIndex(int32_t objectIndex, bool addToObjectLists)
{
    RemoveFromObjectList();
    // An index of -1 selects object 0. If no object is found, the instance stays off the lists and
    // keeps its earlier settings.
    object_index = objectIndex == -1 ? 0 : objectIndex;
    m_pObject = Object_Find(object_index);
    if (!m_pObject) return;
    if (addToObjectLists) AddToObjectList();
    TakeObjectSettings(this, m_pObject, true);
    if (m_pObject->flags & OBJECT_MANAGED) m_flags |= INSTANCE_MANAGED;
    else m_flags &= ~INSTANCE_MANAGED;
}

void CInstance::ChangeObject(int32_t objectIndex)
{
    // The pending bit keeps a second change in the same frame from queueing the instance twice.
    if (!(m_flags & INSTANCE_OBJECT_CHANGE_PENDING)) Run_QueueObjectListMove(this);
    m_flags |= INSTANCE_OBJECT_CHANGE_PENDING;
    // Only the first change records the old object. Going from A to B to C before the relink keeps
    // A, whose list still holds the instance; null means there is no list to leave.
    if (!m_objectChanged) {
        m_previousObject = m_inObjectList ? m_pObject : nullptr;
        m_objectChanged = true;
    }
    object_index = objectIndex;
    m_pObject = Object_Find(objectIndex);
    if (!m_pObject) return;
    TakeObjectSettings(this, m_pObject, !g_bMajorVersion2);
    if (!g_bMajorVersion2) Run_QueueDepthChange(this);
}

void CInstance::RelinkObjectLists()
{
    if (m_objectChanged) {
        if (m_previousObject && m_inObjectList) {
            auto& list = m_previousObject->instances;
            list.erase(std::remove(list.begin(), list.end(), this), list.end());
            // Without this reset AddToObjectList would return early and the instance would be on
            // no list.
            m_inObjectList = false;
        }
        m_previousObject = nullptr;
        m_objectChanged = false;
    }
    if (!(m_flags & INSTANCE_ON_INACTIVE_LIST)) AddToObjectList();
}

void CInstance::SetPosition(float nx, float ny)
{
    if (nx == x && ny == y) return;
    x = nx;
    y = ny;
    Instance_Refresh(this);
}

float CInstance::GetImageIndex()
{
    const CSprite* sprite = Sprite_Get(sprite_index);
    if (!sprite || sprite->kind != SPRITE_KIND_SKELETON) return image_index;
    CSkeletonInstance* skeleton = Skeleton_ForInstance(this);
    if (!skeleton) return image_index;
    const float frames = skeleton->GetAnimationFrames(sprite, 0);
    if (frames > 0) {
        // Reading can change state: with a cached length of 10 and a new one of 20, the scale is
        // 2, so index 5 becomes 10 and the skeleton's frame doubles too. The first read, with no
        // cached length, only stores it.
        float& cache = Instance_State(this).frameCountCache;
        if (cache > 0 && cache != frames) {
            const float scale = frames / cache;
            image_index *= scale;
            skeleton->SetAnimationFrame(0, skeleton->GetAnimationFrame(0) * scale);
        }
        cache = frames;
    }
    return image_index;
}

double CInstance::GetImageNumber()
{
    const CSprite* sprite = Sprite_Get(sprite_index);
    if (!sprite) return 0;
    if (sprite->kind == SPRITE_KIND_SKELETON)
        if (CSkeletonInstance* skeleton = Skeleton_ForInstance(this)) return skeleton->GetAnimationFrames(sprite, 0);
    return image_number;
}

void CInstance::AnimateImage()
{
    // A sprite carrying a sequence is animated by its sprite-frames track.
    const CSprite* sprite = g_bMajorVersion2 ? Sprite_Get(sprite_index) : nullptr;
    if (sprite && sprite->sequence && Sequence_AnimateInstanceImage(this)) return;
    if (!sprite) {
        // Also the path for data of major version below 2, where sprite is left null on purpose:
        // image_speed is then plain frames per step.
        image_index += image_speed;
    } else if (sprite->playbackSpeedType == 1) {
        image_index += image_speed * sprite->playbackSpeed;  // frames per game frame
    } else {
        // Frames per second: a game speed of 0 leaves the image where it is.
        const double fps = GameSpeed_GetFPS();
        // For example, 15 frames per second at a game speed of 60 with image_speed 1 adds 0.25 per
        // step.
        if (fps != 0) image_index += static_cast<float>(sprite->playbackSpeed / fps) * image_speed;
    }
    // One length is taken off or added per step: with 6 frames, 6.5 becomes 0.5 and -0.5 becomes
    // 5.5. An index equal to the count wraps to 0.
    const float n = static_cast<float>(image_number);
    if (image_index >= n) image_index -= n;
    else if (image_index < 0) image_index += n;
    else return;
    // Performed after the wrap, so the event's code sees the new index.
    Perform_Event(this, this, EVENT_OTHER, 7);
}
