// Collisions of instances: the collision-relevant view of a CInstance (mask sprite, box,
// transform), the bounding-box computation, the global collision tree with its refresh and
// collider lists, the collision stage with the solid response, and the instance tests that the
// run commands build on.
//
// Until the instance record carries its own collision links, this file keeps them in a side
// table keyed by the instance. The room must call Collision_RemoveInstance before it deletes an
// instance, and Collision_ResetTree when a room ends.
#pragma once

#include <cstdint>
#include <list>

#include "Files/Object/Object_Collision.h"
#include "Files/Object/Object_CollisionTree.h"

class CInstance;
class CObject;

// Object flag bits used by the collision bookkeeping.
constexpr uint32_t OBJECT_FLAG_COLLIDER = 0x8;   // the object takes part in collision events
constexpr uint32_t OBJECT_FLAG_QUERIED = 0x20;   // scripts query the object: its instances stay in the tree

// Instance flag bits used here besides those of the instance record.
constexpr uint32_t INSTANCE_FLAG_IN_TREE = 0x8000;
constexpr uint32_t INSTANCE_FLAG_MANAGED = 0x200000;

using CollisionTree = RTree<CInstance*, float, float, 6, 2>;

// What the sprite layer tells about a sprite (least form until the sprites exist).
struct CollisionSpriteInfo {
    int32_t frames = 1;               // 0: no collision image
    int32_t left = 0, top = 0, right = 0, bottom = 0;  // inclusive pixel box of the mask
    int32_t originX = 0, originY = 0;
    int32_t kind = COLLISION_KIND_BOX;
};
// Registers or replaces a sprite's collision description (index >= 0).
void Collision_SetSprite(int32_t index, const CollisionSpriteInfo& info);
void Collision_ClearSprites();
// The description of a sprite, or null when it does not exist.
const CollisionSpriteInfo* Collision_GetSprite(int32_t index);

// Transform of an instance beyond the least record (scales, angle); installed by the instance
// layer. Without it every instance has scale 1 and angle 0.
struct CollisionTransform {
    float xscale = 1.0f, yscale = 1.0f, angle = 0.0f;
};
extern void (*g_pfnCollisionTransform)(const CInstance* instance, CollisionTransform* out);
// The box of a sprite with enabled nine-slice settings at the given scales, relative to the
// instance position (left, top, right, bottom; right and bottom inclusive under the legacy
// option); false when the sprite has no enabled nine-slice settings. Installed by the sprite
// table; null: no sprite is nine-sliced.
extern bool (*g_pfnCollisionNineSliceBox)(int32_t sprite, float xscale, float yscale, bool legacy, float out[4]);

// Instances that collide through their skeleton (a skeletal sprite with skeleton data and no mask
// sprite): the skeletal sprites install these. Each test poses the skeleton from the instance's
// values first. Null (the start): such instances collide by their sprite's box.
struct CollisionSkeletonTests {
    // Bits of COLLISION_SKELETON_*: what of the instance's collision comes from its skeleton.
    uint32_t (*mode)(CInstance* instance);
    // Poses the instance's skeleton from its own values; true when it was re-posed.
    bool (*pose)(CInstance* instance);
    // The box of the posed skeleton's bounding polygons (left, top, right, bottom); false when the
    // previous pose held none.
    bool (*box)(CInstance* instance, float out[4]);
    bool (*point)(CInstance* instance, float px, float py);
    bool (*rectangle)(CInstance* instance, float x1, float y1, float x2, float y2);
    bool (*ellipse)(CInstance* instance, float x1, float y1, float x2, float y2);
    bool (*line)(CInstance* instance, float x1, float y1, float x2, float y2);
    // self's polygons against other's polygons (when other uses its skeleton's own bounds too) or
    // against other's mask pixels inside other's box.
    bool (*instance)(CInstance* self, CInstance* other);
};
constexpr uint32_t COLLISION_SKELETON_STATE = 0x1;  // a skeleton and no mask sprite: precise point and instance tests ask it
constexpr uint32_t COLLISION_SKELETON_BOX = 0x2;    // the box is the polygons' box
constexpr uint32_t COLLISION_SKELETON_OWN = 0x4;    // collision kind 3: precise shape tests use the polygons
void Collision_SetSkeletonTests(const CollisionSkeletonTests* tests);

// The per-instance collision state (side table).
struct CollisionState {
    bool inTree = false;
    CollisionTree::Rect treeBox{0, 0, 0, 0};  // box the tree entry was inserted with
    bool preciseMask = false;
    int32_t passStamp = -1;                   // last collision pass that processed it as collider
    bool onRefresh = false;                   // on the refresh list (at refreshLink)
    bool onCollider = false;                  // on the collider list (at colliderLink)
    std::list<CInstance*>::iterator refreshLink;
    std::list<CInstance*>::iterator colliderLink;
};
CollisionState* Collision_StateOf(const CInstance* instance);

// ---- boxes and tests ------------------------------------------------------------------------

// Recomputes the instance's box (bbox_*) and, with refreshTree, its tree entry.
void Collision_ComputeBox(CInstance* instance, bool refreshTree);
// Recomputes the box when it is dirty.
void Collision_RefreshBox(CInstance* instance, bool refreshTree);
// Boxes an instance that belongs in the tree but is not there: a skeleton whose box collapsed
// (its pose held no polygon) is posed first, as a refresh does, and boxed when the pose changed.
void Collision_PlaceInTree(CInstance* instance);
CollisionShape Collision_ShapeOf(CInstance* instance);

bool Instance_CollisionPoint(CInstance* self, float px, float py, bool precise);
bool Instance_CollisionRectangle(CInstance* self, float x1, float y1, float x2, float y2, bool precise);
bool Instance_CollisionEllipse(CInstance* self, float x1, float y1, float x2, float y2, bool precise);
bool Instance_CollisionLine(CInstance* self, float x1, float y1, float x2, float y2, bool precise);
// Always precise; false for self = other or a gone instance.
bool Instance_CollisionInstance(CInstance* self, CInstance* other, bool refreshBoxes);

// ---- the tree and its lists -----------------------------------------------------------------

CollisionTree* Collision_GetTree();          // null until first needed
CollisionTree* Collision_EnsureTree();
// Marks the box dirty and queues the instance for the tree (setters call this).
void Collision_MarkDirty(CInstance* instance);
void Collision_MarkForCollisionPairs(CInstance* instance);
// Inserts a new or restored instance (room creation paths).
void Collision_AddInstance(CInstance* instance);
// Takes the instance out of the tree and both lists and forgets its state.
void Collision_RemoveInstance(CInstance* instance);
// Takes the instance's entry out of the tree and unlinks it from both lists, keeping its
// state and this stage's pairs (an instance that stops being solid).
void Collision_RemoveFromCollision(CInstance* instance);
// Inserts the instance when it is not in the tree yet (queries fill the tree lazily).
void Collision_InsertIfMissing(CInstance* instance);
void Collision_FlushRefreshList();
void Collision_ResetTree();
void Collision_RebuildTree(bool clearQueried);
// Whether an instance belongs in the tree.
bool Collision_BelongsInTree(const CInstance* instance);
// The all-in-tree flag (set by queries against every instance; cleared with the room).
extern bool g_CollisionAllInTree;
// Set when every position, sprite and transform change of an instance goes through
// Collision_MarkDirty (the instance setters do it): queries then only flush the refresh list.
// Clear (the start), queries also pick up every dirty or missing instance of the room.
extern bool g_CollisionSettersQueue;
// Rollback: managed instances stay out of the tree while a rollback game is active.
extern bool g_CollisionRollbackActive;

// ---- the collision stage --------------------------------------------------------------------

// The collision stage of the frame (main loop stage "collision events").
void HandleCollision();
// Counters of the last stage (tests and diagnostics).
int Collision_LastPairCount();
int Collision_LastHitCount();
// Steps an instance along its path during the solid response (installed by the path layer).
extern void (*g_pfnCollisionStepPath)(CInstance* instance);
// Restores an instance's previous path position (installed by the path layer).
extern void (*g_pfnCollisionRestorePath)(CInstance* instance);
