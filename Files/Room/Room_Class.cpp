// Rooms: copying a template into a working room, and the instance lists.
#include "Files/Room/Room_Class.h"

#include <algorithm>
#include <unordered_set>

#include "Files/Animation/SkeletonAnimation_Class.h"
#include "Files/Code/RValue.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_CollisionInstance.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Layer/Layer_Room.h"
#include "Files/Physics/Physics_Main.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/GameData.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Event.h"
#include "Files/Run/Run_Main.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Table.h"
#include "Files/Variable/Variable_BuiltIn_InstanceState.h"

int64_t g_RoomTreeRebuilds = 0;

namespace {
// Clean Up on the instances a room still holds when it goes (data of major version 2 or more):
// active ones that are neither destroyed, deactivated nor persistent, inactive ones that are
// neither destroyed nor persistent; each is first marked as having had its destroy events.
void CleanUpHeldInstances(CRoom* room)
{
    if (!g_bMajorVersion2) return;
    struct CurrentRoom {
        CRoom* saved = g_RunRoom;
        explicit CurrentRoom(CRoom* room) { g_RunRoom = room; }
        ~CurrentRoom() { g_RunRoom = saved; }
    } current(room);
    const std::vector<CInstance*> activeNow = room->active, inactiveNow = room->inactive;
    for (CInstance* i : activeNow) {
        if (i->m_flags & (INSTANCE_DESTROYED | INSTANCE_DEACTIVATED | INSTANCE_PERSISTENT)) continue;
        i->m_flags |= INSTANCE_DESTROY_DONE;
        Perform_Event(i, i, EVENT_CLEANUP, 0);
    }
    for (CInstance* i : inactiveNow) {
        if (i->m_flags & (INSTANCE_DESTROYED | INSTANCE_PERSISTENT)) continue;
        i->m_flags |= INSTANCE_DESTROY_DONE;
        Perform_Event(i, i, EVENT_CLEANUP, 0);
    }
}
}  // namespace

CRoom::~CRoom()
{
    CleanUpHeldInstances(this);
    // The room's instances leave their object lists in one sweep per object, then are deleted.
    std::unordered_set<const CInstance*> mine(active.begin(), active.end());
    mine.insert(inactive.begin(), inactive.end());
    std::vector<CObject*> objects;
    for (const CInstance* i : mine)
        if (i->m_inObjectList && i->m_pObject &&
            std::find(objects.begin(), objects.end(), i->m_pObject) == objects.end())
            objects.push_back(i->m_pObject);
    for (CObject* o : objects) {
        auto& list = o->instances;
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [&](CInstance* i) {
                                      if (!mine.count(i) || i->m_pObject != o) return false;
                                      i->m_inObjectList = false;
                                      return true;
                                  }),
                   list.end());
    }
    for (CInstance* i : active) Instance_Release(i);
    for (CInstance* i : inactive) Instance_Release(i);
    // Freeing the layers looks instances up by id (this room's lists too): none of the deleted.
    active.clear();
    inactive.clear();
    Room_LayersFree(this);
    Physics_FreeRoomWorld(this);
}

void CRoom::DetachInstance(CInstance* instance)
{
    for (auto* list : {&active, &inactive}) {
        auto it = std::find(list->begin(), list->end(), instance);
        if (it != list->end()) list->erase(it);
    }
}

void CRoom::AddInstance(CInstance* instance)
{
    active.push_back(instance);
}

int32_t CRoom::AddInstanceRecord(float x, float y, int32_t objectIndex)
{
    RoomInstanceRecord r{};
    r.x = Real_ToInt32(x);
    r.y = Real_ToInt32(y);
    r.objectIndex = objectIndex;
    r.id = Room_NextInstanceId();
    r.creationCode = -1;  // no code: the code table has no entry at -1
    r.xscale = r.yscale = r.imageSpeed = 1.0f;
    r.imageIndex = 0;
    r.colour = 0xFFFFFFFFu;
    r.angle = 0.0f;
    r.preCreateCode = -1;
    instanceRecords.push_back(r);
    return r.id;
}

void CRoom::CopyFrom(const CRoom& s, const std::vector<int32_t>* skipIds, bool createInstances)
{
    name = s.name;
    caption = s.caption;
    speed = s.speed;
    width = s.width;
    height = s.height;
    persistent = s.persistent;
    backgroundColour = s.backgroundColour;
    showBackgroundColour = s.showBackgroundColour;
    viewsEnabled = s.viewsEnabled;
    clearWindowBeforeViews = s.clearWindowBeforeViews;
    clearDisplayBuffer = s.clearDisplayBuffer;
    entryVersion = s.entryVersion;
    physicsEnabled = s.physicsEnabled;
    gravityX = s.gravityX;
    gravityY = s.gravityY;
    pixelsToMetres = s.pixelsToMetres;
    for (int v = 0; v < 8; ++v) {
        const int32_t surface = views[v].surfaceId;
        views[v] = s.views[v];
        views[v].surfaceId = surface;  // the surface id is not copied
        views[v].cameraId = Camera_CopyForRoom(s.views[v].cameraId);  // each copy has its own camera
        backgrounds[v] = s.backgrounds[v];
    }
    Room_CopyLayers(this, const_cast<CRoom*>(&s));
    Physics_FreeRoomWorld(this);
    m_pPhysicsWorld = Physics_CloneWorld(s.m_pPhysicsWorld);
    creationCode = s.creationCode;
    hasCreationCodeText = s.hasCreationCodeText;
    instanceRecords = s.instanceRecords;
    tileRecords = s.tileRecords;
    createdIds.clear();
    if (!createInstances) {
        tiles = s.tiles;
        return;
    }
    tiles.clear();
    tiles.reserve(tileRecords.size());
    for (const RoomTileRecord& t : tileRecords) {
        RoomTile tile;
        tile.x = static_cast<float>(t.x);
        tile.y = static_cast<float>(t.y);
        tile.background = t.background;
        tile.sourceX = t.sourceX;
        tile.sourceY = t.sourceY;
        tile.width = t.width;
        tile.height = t.height;
        tile.depth = static_cast<float>(t.depth);
        tile.id = t.id;
        tile.xscale = t.xscale;
        tile.yscale = t.yscale;
        tile.blend = t.colour & 0xFFFFFFu;
        tile.alpha = static_cast<float>(t.colour >> 24) / 255.0f;
        tiles.push_back(tile);
    }
    for (const RoomInstanceRecord& r : instanceRecords) {
        if (r.objectIndex < 0) continue;
        if (skipIds && std::find(skipIds->begin(), skipIds->end(), r.id) != skipIds->end()) continue;
        CInstance* inst = new CInstance(static_cast<float>(r.x), static_cast<float>(r.y), r.id, r.objectIndex);
        Instance_SetImageXScale(inst, r.xscale);
        Instance_SetImageYScale(inst, r.yscale);
        Instance_SetImageAngle(inst, r.angle);
        inst->image_speed = r.imageSpeed;
        inst->image_index = static_cast<float>(r.imageIndex);
        // A sprite driven by its own sequence starts its head at the placed frame.
        inst->m_state.sequenceHead = inst->m_state.sequenceHeadPrevious = static_cast<float>(r.imageIndex);
        inst->m_state.image_blend = r.colour & 0xFFFFFFu;
        inst->m_state.image_alpha = static_cast<float>(r.colour >> 24) / 255.0f;
        Instance_UpdateSimpleTransform(inst);
        inst->m_creationCode = r.creationCode;
        inst->m_preCreateCode = r.preCreateCode;
        Physics_CreateInstanceBody(inst, this);
        AddInstance(inst);
        createdIds.push_back(r.id);
    }
}

void CRoom::AddEffectLayer(int32_t layerId)
{
    std::vector<int32_t>& ids = Room_Layers(this).effectLayers;
    if (std::find(ids.begin(), ids.end(), layerId) == ids.end()) ids.push_back(layerId);
}

void CRoom::RemoveEffectLayer(int32_t layerId)
{
    std::vector<int32_t>& ids = Room_Layers(this).effectLayers;
    auto it = std::find(ids.begin(), ids.end(), layerId);
    if (it == ids.end()) return;
    *it = ids.back();
    ids.pop_back();
}

void CRoom::ClearEffectLayers() { Room_Layers(this).effectLayers.clear(); }

void CRoom::ScrollBackgrounds()
{
    for (RoomBackground& b : backgrounds) {
        b.x += b.hspeed;
        b.y += b.vspeed;
    }
}

void CRoom::RebuildActiveList()
{
    // Reactivated instances move to the end of the active list and rejoin their object lists;
    // then deactivated ones move to the end of the inactive list and leave them.
    std::vector<CInstance*> stillInactive;
    for (CInstance* i : inactive) {
        if (i->m_flags & INSTANCE_DEACTIVATED) {
            stillInactive.push_back(i);
            continue;
        }
        i->m_flags &= ~INSTANCE_ON_INACTIVE_LIST;
        i->AddToObjectList();
        active.push_back(i);
        Layer_UpdateInstanceActive(this, i);  // back to the head of its layer
    }
    inactive.swap(stillInactive);
    std::vector<CInstance*> stillActive;
    stillActive.reserve(active.size());
    for (CInstance* i : active) {
        if (!(i->m_flags & INSTANCE_DEACTIVATED)) {
            stillActive.push_back(i);
            continue;
        }
        i->RemoveFromObjectList();
        i->m_flags |= INSTANCE_ON_INACTIVE_LIST;
        inactive.push_back(i);
        Layer_UpdateInstanceActive(this, i);  // to the tail of its layer
    }
    active.swap(stillActive);
}

void CRoom::RemoveDestroyedInstances(bool includeCurrentFrame)
{
    // One look at the active instances' flags tells whether any is destroyed or marked.
    uint32_t seen = 0;
    for (size_t k = 0; k < active.size(); ++k) {
        if (k + kInstancePrefetchAhead < active.size()) __builtin_prefetch(&active[k + kInstancePrefetchAhead]->m_flags);
        seen |= active[k]->m_flags;
    }
    // Managed instances a rollback session destroyed stay (marked) until their frame can no
    // longer be restored.
    if (seen & INSTANCE_ROLLBACK_DESTROYED) {
        seen |= INSTANCE_DESTROYED;  // their events may destroy any instance
        const int64_t limit = includeCurrentFrame ? Run_GetRollbackFrame() + 1 : Run_GetRollbackFrameLimit();
        const std::vector<CInstance*> marked = active;  // events may add instances
        for (CInstance* i : marked) {
            if ((i->m_flags & (INSTANCE_ROLLBACK_DESTROYED | INSTANCE_DESTROYED)) != INSTANCE_ROLLBACK_DESTROYED ||
                i->m_rollbackDestroyFrame >= limit)
                continue;
            if (i->m_flags & INSTANCE_ROLLBACK_DESTROY_EVENT) {
                Command_DestroyInstance(i);
            } else {
                Perform_Event(i, i, EVENT_CLEANUP, 0);
                i->m_flags |= INSTANCE_DESTROYED;
                Collision_RemoveInstance(i);
            }
        }
    }
    // One pass per list: destroyed instances leave their object lists in one sweep per object
    // (instead of one search per instance), then are deleted.
    std::vector<CInstance*> dead;
    auto sweep = [&dead](std::vector<CInstance*>& list) {
        auto keep = std::stable_partition(list.begin(), list.end(),
                                          [](CInstance* i) { return !(i->m_flags & INSTANCE_DESTROYED); });
        dead.insert(dead.end(), keep, list.end());
        list.erase(keep, list.end());
    };
    if (seen & INSTANCE_DESTROYED) sweep(active);
    sweep(inactive);
    if (dead.empty()) return;
    // Many at once: the tree is dropped and built again afterwards instead of being updated
    // instance by instance.
    const bool rebuild = dead.size() > 250;
    if (rebuild) Collision_ResetTree();
    std::vector<CObject*> objects;
    for (CInstance* i : dead)
        if (i->m_inObjectList && i->m_pObject) {
            if (std::find(objects.begin(), objects.end(), i->m_pObject) == objects.end()) objects.push_back(i->m_pObject);
        }
    for (CObject* o : objects) {
        auto& list = o->instances;
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [o](CInstance* i) {
                                      if (!(i->m_flags & INSTANCE_DESTROYED) || i->m_pObject != o) return false;
                                      i->m_inObjectList = false;
                                      return true;
                                  }),
                   list.end());
    }
    for (CInstance* i : dead) {
        Room_RemoveInstanceFromLayer(this, i);
        Run_RemoveInstanceFromLists(i);
        Instance_Release(i);
    }
    if (rebuild && g_RunRoom == this) {
        Collision_RebuildTree(false);
        ++g_RoomTreeRebuilds;
    }
}

int32_t Sprite_GetAnimationFrameCount(int32_t sprite)
{
    CSprite* s = Sprite_Get(sprite);
    if (s && s->kind == SPRITE_KIND_SKELETON) {
        if (!s->skeleton || !s->skeleton->data) return 1;
        // A skeleton of the sprite's own, in its default animation, tells the animation's length.
        const CSkeletonInstance skeleton(s);
        return static_cast<int32_t>(skeleton.GetAnimationFrames(s, 0));
    }
    SpriteInfo info{};
    return g_pfnSpriteInfo && g_pfnSpriteInfo(sprite, &info) ? info.frames : 0;
}
