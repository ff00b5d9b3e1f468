// Collisions of instances: boxes, tests, the collision tree and the collision stage.
#include "Files/Object/Object_CollisionInstance.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Files/Debug/Profiler.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Object/Object_Lists.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Event.h"

// Turns changes to instances into collision events. Setters mark a box dirty and queue the
// instance; the stage flushes that queue into the tree, searches the tree around each queued
// collider, stores candidate pairs, and only then tests them exactly and runs events and the solid
// response. Queries take another path: they refresh one box, copy the instance into a
// CollisionShape and hand it to the shape tests. Both paths share the side table of states, whose
// flags must agree with the tree and the two lists. Instances with a skeleton branch off to an
// installed test table.
bool g_CollisionAllInTree = false;
bool g_CollisionRollbackActive = false;
bool g_CollisionSettersQueue = false;
void (*g_pfnCollisionTransform)(const CInstance* instance, CollisionTransform* out) = nullptr;
bool (*g_pfnCollisionNineSliceBox)(int32_t sprite, float xscale, float yscale, bool legacy, float out[4]) = nullptr;
void (*g_pfnCollisionStepPath)(CInstance* instance) = nullptr;
void (*g_pfnCollisionRestorePath)(CInstance* instance) = nullptr;

namespace {

// The side tables are node-based maps, so a reference to an entry stays valid while other entries
// are added. The functions below rely on this when they hold a state and call code that may create
// another.
std::unordered_map<int32_t, CollisionSpriteInfo> g_sprites;
std::unordered_map<const CInstance*, CollisionState> g_states;
CollisionTree* g_tree = nullptr;
std::list<CInstance*> g_refresh;   // head = front
std::list<CInstance*> g_colliders; // head = front
int32_t g_passCounter = 0;
// Candidate pairs of the current stage. They hold plain pointers, so Collision_RemoveInstance
// blanks both halves of a pair when either instance goes.
std::vector<std::pair<CInstance*, CInstance*>> g_pairs;
int g_testCount = 0;
int g_hitCount = 0;
int g_lastPairs = 0;
const CollisionSkeletonTests* g_skeletonTests = nullptr;

constexpr uint32_t TREE_EXCLUDE = INSTANCE_DESTROYED | INSTANCE_DEACTIVATED | INSTANCE_ROLLBACK_DESTROYED;

// An instance that has left the game (released, only a script value keeps its memory) stays out:
// a script write to it would otherwise queue it back into the next room's tree.
bool TakesPart(const CInstance* i) { return (i->m_flags & TREE_EXCLUDE) == 0 && !i->m_released; }

CollisionTransform TransformOf(const CInstance* i) {
    CollisionTransform t;
    if (g_pfnCollisionTransform) {
        g_pfnCollisionTransform(i, &t);
    }
    return t;
}

int32_t MaskSpriteOf(const CInstance* i) { return i->mask_index >= 0 ? i->mask_index : i->sprite_index; }

// What of the instance's collision comes from its skeleton (COLLISION_SKELETON_* bits).
uint32_t SkeletonMode(CInstance* i) {
    // An explicit mask sprite switches the skeleton off, and so does having no sprite. Because a
    // missing table yields 0 here, code that has seen any mode bit may use g_skeletonTests without
    // a null check.
    if (!g_skeletonTests || i->mask_index >= 0 || i->sprite_index < 0) {
        return 0;
    }
    return g_skeletonTests->mode(i);
}

// The skeleton's box as the instance's box; precise tests follow the polygons when there are any.
// False when there is no box (it collapses to the position).
bool ComputeSkeletonBox(CInstance* i, CollisionState& st) {
    float b[4];
    if (g_skeletonTests->box(i, b)) {
        i->bbox_left = b[0];
        i->bbox_top = b[1];
        i->bbox_right = b[2];
        i->bbox_bottom = b[3];
        st.preciseMask = true;
        return true;
    }
    i->bbox_left = i->bbox_right = i->x;
    i->bbox_top = i->bbox_bottom = i->y;
    st.preciseMask = false;
    return false;
}

// Sorts the edges, since a tree rectangle needs its minimum first and a box may be inverted. With
// the legacy option and xscale 0 at x = 10, left is 10 and right is 9; the rectangle then spans 9
// to 10.
CollisionTree::Rect BoxOf(const CInstance* i) {
    return CollisionTree::Rect{std::min(i->bbox_left, i->bbox_right), std::min(i->bbox_top, i->bbox_bottom),
                               std::max(i->bbox_left, i->bbox_right), std::max(i->bbox_top, i->bbox_bottom)};
}

// Erases through the stored iterator, without searching the list. The iterator means something
// only while the flag is true, so the two must change together.
void Unlink(std::list<CInstance*>& list, bool& on, std::list<CInstance*>::iterator& link) {
    if (on) {
        list.erase(link);
        on = false;
    }
}

// Unlinking first keeps an instance at most once on a list; marking it again just moves it to the
// front.
void PushHead(std::list<CInstance*>& list, bool& on, std::list<CInstance*>::iterator& link, CInstance* i) {
    Unlink(list, on, link);
    list.push_front(i);
    link = list.begin();
    on = true;
}

// The entry is looked up by the box it was inserted with, because bbox_* may have changed since.
// If that first Remove returns true, the removal is repeated with the tree's whole cover as the
// search box.
void RemoveTreeEntry(CInstance* i, CollisionState& st) {
    if (g_tree && st.inTree) {
        if (g_tree->Remove(st.treeBox, i)) {
            g_tree->Remove(g_tree->Cover(), i);
        }
    }
    st.inTree = false;
    i->m_flags &= ~INSTANCE_FLAG_IN_TREE;
}

// Moves an entry by removing and reinserting it. The removal has to come before treeBox is
// overwritten, since it needs the old rectangle. An instance that does not belong in the tree is
// left as it is, so nothing is removed here on that account.
void UpdateTreeEntry(CInstance* i) {
    CollisionState& st = g_states[i];
    if (!st.inTree && !TakesPart(i)) {
        return;
    }
    if (!Collision_BelongsInTree(i)) {
        return;
    }
    Collision_EnsureTree();
    if (st.inTree) {
        RemoveTreeEntry(i, st);
    }
    st.treeBox = BoxOf(i);
    g_tree->Insert(st.treeBox, i);
    st.inTree = true;
    i->m_flags |= INSTANCE_FLAG_IN_TREE;
}


// One side with an event for the other's object is enough, so a pair is kept even when only the
// instance found by the search defines the event.
bool HasCollisionEvent(CInstance* s, CInstance* o) {
    return (s->m_pObject && s->m_pObject->FindEvent(EVENT_COLLISION, o->object_index)) ||
           (o->m_pObject && o->m_pObject->FindEvent(EVENT_COLLISION, s->object_index));
}

struct QueryContext {
    CInstance* self;
};

bool CollectCandidate(CInstance* o, void* ctx) {
    auto* q = static_cast<QueryContext*>(ctx);
    CInstance* s = q->self;
    ++g_testCount;
    if (o == s) {
        return true;
    }
    // A stamped candidate has already run its own search in this pass and recorded the pair from
    // its side. If A is searched first and stores (A, B), B's later search skips A, and the pair
    // gets its events once.
    if (g_states[o].passStamp == g_passCounter) {
        return true;
    }
    if (!HasCollisionEvent(s, o)) {
        return true;
    }
    g_pairs.emplace_back(s, o);
    return true;
}

bool IsSolid(const CInstance* i) { return (i->m_flags & INSTANCE_SOLID) != 0; }

void BackOff(CInstance* i) {
    i->SetPosition(i->xprevious, i->yprevious);  // an unchanged position queues nothing
    if (g_pfnCollisionRestorePath) {
        g_pfnCollisionRestorePath(i);
    }
}

// Solid back-off, both events, solid step and re-test. The collision stage re-tests the boxes
// as they stand (the moves only mark them dirty); the rollback pass recomputes dirty boxes first.
void RespondToPair(CInstance* s, CInstance* o, bool refreshOnRetest) {
    // Solidity is read once, before the events, so an event that changes it does not alter whether
    // this pair gets the solid response.
    bool solid = IsSolid(s) || IsSolid(o);
    if (solid) {
        BackOff(s);
        BackOff(o);
    }
    // Both object indices are saved before the first event, so the second event is still addressed
    // by the object that s had when the pair met.
    int sObject = s->object_index, oObject = o->object_index;
    Perform_Event(s, o, EVENT_COLLISION, oObject);
    Perform_Event(o, s, EVENT_COLLISION, sObject);
    if (solid) {
        for (CInstance* i : {s, o}) {
            if (g_pfnCollisionStepPath) {
                g_pfnCollisionStepPath(i);
            }
            // Repeats the motion with the speeds the events left behind. An instance at x = 100
            // with xprevious 96 is first put back to 96; with hspeed still 4 it returns to 100,
            // while an event that set hspeed to 0 leaves it at 96. If the pair still meets, both
            // go back again.
            i->SetPosition(i->x + i->hspeed, i->y + i->vspeed);
        }
        if (Instance_CollisionInstance(s, o, refreshOnRetest)) {
            BackOff(s);
            BackOff(o);
        }
    }
}

}  // namespace

// ---- sprites --------------------------------------------------------------------------------

void Collision_SetSprite(int32_t index, const CollisionSpriteInfo& info) {
    if (index >= 0) {
        g_sprites[index] = info;
    }
}
void Collision_ClearSprites() { g_sprites.clear(); }
// The pointer leads into the sprite table itself: replacing the description changes what it shows,
// and Collision_ClearSprites ends its life.
const CollisionSpriteInfo* Collision_GetSprite(int32_t index) {
    auto it = g_sprites.find(index);
    return it == g_sprites.end() ? nullptr : &it->second;
}

// Creates a default state for an unknown instance, so the result is never null.
CollisionState* Collision_StateOf(const CInstance* instance) { return &g_states[instance]; }

// ---- boxes ----------------------------------------------------------------------------------

void Collision_ComputeBox(CInstance* i, bool refreshTree) {
    // The profiler flag is read once so that Push and Pop stay balanced even if profiling is
    // switched during the call. Each early return below needs its own Pop.
    bool profiled = g_ProfilerRunning;
    if (profiled) {
        Profiler::Push(PROFILER_CATEGORY_ENGINE, PROFILER_COMPUTE_BOUNDING_BOX);
    }
    CollisionState& st = g_states[i];
    if (SkeletonMode(i) & COLLISION_SKELETON_BOX) {
        const bool boxed = ComputeSkeletonBox(i, st);
        i->m_flags &= ~INSTANCE_BBOX_DIRTY;
        // A collapsed skeleton box skips the tree step, so an instance without polygons is not
        // inserted from here.
        if (boxed && refreshTree) {
            UpdateTreeEntry(i);
        }
        if (profiled) {
            Profiler::Pop();
        }
        return;
    }
    const CollisionSpriteInfo* sp = Collision_GetSprite(MaskSpriteOf(i));
    // Without a mask sprite the box shrinks to the position, and the function returns before the
    // tree step.
    if (!sp) {
        i->bbox_left = i->bbox_right = i->x;
        i->bbox_top = i->bbox_bottom = i->y;
        i->m_flags &= ~INSTANCE_BBOX_DIRTY;
        st.preciseMask = false;
        if (profiled) {
            Profiler::Pop();
        }
        return;
    }
    CollisionTransform t = TransformOf(i);
    bool legacy = Collision_GetLegacy();
    float L = (float)sp->left, T = (float)sp->top, R = (float)sp->right, B = (float)sp->bottom;
    float ox = (float)sp->originX, oy = (float)sp->originY;
    float left, right, top, bottom;
    // A nine-slice sprite keeps its borders when scaled: its box comes from the sprite.
    float nine[4];
    const bool nineSliced = g_pfnCollisionNineSliceBox &&
                            g_pfnCollisionNineSliceBox(MaskSpriteOf(i), t.xscale, t.yscale, legacy, nine);
    if (t.angle == 0.0f && nineSliced) {
        left = nine[0] + i->x;
        top = nine[1] + i->y;
        right = nine[2] + i->x;
        bottom = nine[3] + i->y;
    } else if (t.angle == 0.0f) {
        // The sprite's right and bottom are inclusive pixels, hence the + 1 for the far edge. With
        // L = 0, R = 15, origin 8, scale 2 and x = 100, left is (0 - 8) * 2 + 100 = 84 and right
        // is 2 * 16 + 84 = 116.
        left = (L - ox) * t.xscale + i->x;
        right = t.xscale * (R - L + 1) + left;
        top = (T - oy) * t.yscale + i->y;
        bottom = t.yscale * (B - T + 1) + top;
        if (legacy) {
            left = (float)Collision_Round(left);
            right = (float)Collision_Round(right);
            top = (float)Collision_Round(top);
            bottom = (float)Collision_Round(bottom);
        }
        // A negative scale inverts the edges: scale -2 in the example above gives left 116 and
        // right 84, swapped here.
        if (left > right) std::swap(left, right);
        if (top > bottom) std::swap(top, bottom);
        // The legacy box is inclusive, so its far edge loses one pixel, 116 becoming 115. This
        // must follow the swap, or a mirrored sprite would have the wrong edge moved.
        if (legacy) {
            right -= 1;
            bottom -= 1;
        }
    } else {
        // Offsets of the unrotated box from the origin, with exclusive far edges. With a negative
        // scale l exceeds r; the min and max below accept either order.
        float l = t.xscale * (std::min(L, R) - ox), r = (std::max(L, R) - ox + 1) * t.xscale;
        float tt = t.yscale * (std::min(T, B) - oy), b = (std::max(T, B) - oy + 1) * t.yscale;
        if (nineSliced) {
            // Under the legacy option the nine-slice far edges come inclusive. Adding 1 makes them
            // exclusive like the others before rotation, and the legacy branch below takes it off
            // again after rounding.
            const float e = legacy ? 1.0f : 0.0f;
            l = nine[0];
            tt = nine[1];
            r = nine[2] + e;
            b = nine[3] + e;
        }
        double a = (double)t.angle * M_PI / 180.0;
        float c = (float)std::cos(a), s = (float)std::sin(a);
        // A corner (u, v) turns to (c*u + s*v, c*v - s*u), and the extremes of each term are
        // summed separately to bound all four corners. For l = 0, r = 10, tt = 0, b = 4 at 90
        // degrees, the box runs from x to x + 4 and from y - 10 to y.
        left = i->x + std::min(c * l, c * r) + std::min(s * b, s * tt);
        right = i->x + std::max(c * l, c * r) + std::max(s * b, s * tt);
        top = i->y + std::min(c * tt, c * b) - std::max(s * r, s * l);
        bottom = i->y + std::max(c * tt, c * b) - std::min(s * r, s * l);
        if (legacy) {
            left = (float)Collision_Round(left);
            right = (float)Collision_Round(right) - 1;
            top = (float)Collision_Round(top);
            bottom = (float)Collision_Round(bottom) - 1;
        }
    }
    i->bbox_left = left;
    i->bbox_right = right;
    i->bbox_top = top;
    i->bbox_bottom = bottom;
    st.preciseMask = sp->kind == COLLISION_KIND_PRECISE;
    i->m_flags &= ~INSTANCE_BBOX_DIRTY;
    // The tree step reads bbox_*, so it has to come after the four assignments above.
    if (refreshTree) {
        UpdateTreeEntry(i);
    }
    if (profiled) {
        Profiler::Pop();
    }
}

void Collision_PlaceInTree(CInstance* i) {
    if (!(i->m_flags & INSTANCE_BBOX_DIRTY) && (SkeletonMode(i) & COLLISION_SKELETON_BOX)) {
        Collision_RefreshBox(i, true);
    } else {
        // Computed even when the box is clean: a plain refresh would return without reaching the
        // tree, and the instance would stay missing from it.
        Collision_ComputeBox(i, true);
    }
}

void Collision_RefreshBox(CInstance* i, bool refreshTree) {
    if (i->m_flags & INSTANCE_BBOX_DIRTY) {
        Collision_ComputeBox(i, refreshTree);
        return;
    }
    // An animated skeleton changes its box without moving: posed here, the box is recomputed
    // when the pose changed.
    if ((SkeletonMode(i) & COLLISION_SKELETON_OWN) && g_skeletonTests->pose(i)) {
        Collision_ComputeBox(i, refreshTree);
    }
}

// Only the pointer is kept, so the table must outlive its use.
void Collision_SetSkeletonTests(const CollisionSkeletonTests* tests) { g_skeletonTests = tests; }

// Copies the box as it stands and does not refresh it; callers that need a current box refresh
// first. A deactivated instance does not count as gone here.
CollisionShape Collision_ShapeOf(CInstance* i) {
    CollisionShape s;
    s.owner = i;
    s.gone = (i->m_flags & (INSTANCE_DESTROYED | INSTANCE_ROLLBACK_DESTROYED)) != 0;
    s.left = i->bbox_left;
    s.top = i->bbox_top;
    s.right = i->bbox_right;
    s.bottom = i->bbox_bottom;
    s.x = i->x;
    s.y = i->y;
    s.imageIndex = i->image_index;
    CollisionTransform t = TransformOf(i);
    s.xscale = t.xscale;
    s.yscale = t.yscale;
    s.angle = t.angle;
    s.maskSprite = MaskSpriteOf(i);
    if (const CollisionSpriteInfo* sp = Collision_GetSprite(s.maskSprite)) {
        s.maskFrames = sp->frames;
        s.maskKind = sp->kind;
        float L = (float)sp->left, T = (float)sp->top, R = (float)sp->right, B = (float)sp->bottom;
        // Offsets keep the sign of the scale and are not sorted. With L = 0, R = 15, origin 8 and
        // xscale -1, offLeft is 8 and offRight is -8.
        s.offLeft = t.xscale * (std::min(L, R) - sp->originX);
        s.offRight = (std::max(L, R) - sp->originX + 1) * t.xscale;
        s.offTop = t.yscale * (std::min(T, B) - sp->originY);
        s.offBottom = (std::max(T, B) - sp->originY + 1) * t.yscale;
        // A nine-slice sprite's rotated box is its scaled box, the one its bounding box is made from.
        float nine[4];
        if (g_pfnCollisionNineSliceBox &&
            g_pfnCollisionNineSliceBox(s.maskSprite, t.xscale, t.yscale, Collision_GetLegacy(), nine)) {
            const float e = Collision_GetLegacy() ? 1.0f : 0.0f;
            s.offLeft = nine[0];
            s.offTop = nine[1];
            s.offRight = nine[2] + e;
            s.offBottom = nine[3] + e;
        }
    } else {
        // An index without a registered sprite is turned into "no mask", so HasMask() is false.
        s.maskSprite = -1;
        s.maskFrames = 0;
    }
    s.preciseMask = g_states[i].preciseMask;
    return s;
}

namespace {

// The skeleton's tests as the precise stage of the shape tests.
CInstance* OwnerOf(const CollisionShape& s) { return const_cast<CInstance*>(static_cast<const CInstance*>(s.owner)); }
bool SkeletonPoint(const CollisionShape& s, float px, float py) { return g_skeletonTests->point(OwnerOf(s), px, py); }
bool SkeletonRectangle(const CollisionShape& s, float x1, float y1, float x2, float y2) {
    return g_skeletonTests->rectangle(OwnerOf(s), x1, y1, x2, y2);
}
bool SkeletonEllipse(const CollisionShape& s, float x1, float y1, float x2, float y2) {
    return g_skeletonTests->ellipse(OwnerOf(s), x1, y1, x2, y2);
}
bool SkeletonLine(const CollisionShape& s, float x1, float y1, float x2, float y2) {
    return g_skeletonTests->line(OwnerOf(s), x1, y1, x2, y2);
}
const CollisionOwnTests kSkeletonOwnTests = {SkeletonPoint, SkeletonRectangle, SkeletonEllipse, SkeletonLine};

// The shape of self, whose precise stage asks the skeleton when it has the mode bit: a precise
// point test asks any skeleton, the shape tests only one that uses its own bounds.
CollisionShape ShapeFor(CInstance* self, uint32_t bit) {
    CollisionShape s = Collision_ShapeOf(self);
    if (SkeletonMode(self) & bit) {
        s.ownTests = &kSkeletonOwnTests;
    }
    return s;
}

}  // namespace

// The refresh has to precede ShapeFor, which copies the box. As it also passes refreshTree, a
// query on a dirty instance can move that instance's tree entry. The three shape queries below
// follow the same order.
bool Instance_CollisionPoint(CInstance* self, float px, float py, bool precise) {
    Collision_RefreshBox(self, true);
    return Collision_Point(ShapeFor(self, COLLISION_SKELETON_STATE), px, py, precise);
}

bool Instance_CollisionRectangle(CInstance* self, float x1, float y1, float x2, float y2, bool precise) {
    Collision_RefreshBox(self, true);
    return Collision_Rectangle(ShapeFor(self, COLLISION_SKELETON_OWN), x1, y1, x2, y2, precise);
}

bool Instance_CollisionEllipse(CInstance* self, float x1, float y1, float x2, float y2, bool precise) {
    Collision_RefreshBox(self, true);
    return Collision_Ellipse(ShapeFor(self, COLLISION_SKELETON_OWN), x1, y1, x2, y2, precise);
}

bool Instance_CollisionLine(CInstance* self, float x1, float y1, float x2, float y2, bool precise) {
    Collision_RefreshBox(self, true);
    return Collision_Line(ShapeFor(self, COLLISION_SKELETON_OWN), x1, y1, x2, y2, precise);
}

namespace {

// self has a skeleton: the boxes, other's mask sprite; the skeleton is asked only when self's
// sprite or other's mask sprite is precise.
bool SkeletonAgainstInstance(CInstance* self, CInstance* other) {
    Collision_RefreshBox(self, true);
    Collision_RefreshBox(other, true);
    // Decides whether touching edges count. With self's right edge and other's left edge both at
    // 10, the legacy limit is 11 and the boxes meet; otherwise it is just under 10 and they are
    // separated.
    const float e = Collision_GetLegacy() ? 1.0f : -0.00001f;
    if (other->bbox_left >= self->bbox_right + e || self->bbox_left >= other->bbox_right + 1 ||
        other->bbox_top >= self->bbox_bottom + e || self->bbox_top >= other->bbox_bottom + 1) {
        return false;
    }
    const CollisionSpriteInfo* sp = Collision_GetSprite(MaskSpriteOf(other));
    if (!sp || sp->frames <= 0) {
        return false;
    }
    const CollisionSpriteInfo* own = Collision_GetSprite(self->sprite_index);
    // When neither sprite is precise, the overlap of the boxes is the answer and the skeleton is
    // not asked.
    if ((!own || own->kind != COLLISION_KIND_PRECISE) && sp->kind != COLLISION_KIND_PRECISE) {
        return true;
    }
    return g_skeletonTests->instance(self, other);
}

}  // namespace

bool Instance_CollisionInstance(CInstance* self, CInstance* other, bool refreshBoxes) {
    if (!self || !other || self == other) {
        return false;
    }
    bool profiled = g_ProfilerRunning;
    if (profiled) {
        Profiler::Push(PROFILER_CATEGORY_ENGINE, PROFILER_COLLISION_INSTANCE);
    }
    bool hit;
    // A destroyed instance takes the other branch, so its skeleton is not posed; the shape test
    // then rejects it as gone.
    if (!((self->m_flags | other->m_flags) & (INSTANCE_DESTROYED | INSTANCE_ROLLBACK_DESTROYED)) &&
        ((SkeletonMode(self) | SkeletonMode(other)) & COLLISION_SKELETON_STATE)) {
        // The instance with the skeleton must come first, so the arguments are swapped when only
        // other has one. This route refreshes both boxes itself, whatever refreshBoxes says.
        hit = (SkeletonMode(self) & COLLISION_SKELETON_STATE) ? SkeletonAgainstInstance(self, other) : SkeletonAgainstInstance(other, self);
    } else {
        if (refreshBoxes) {
            Collision_RefreshBox(self, true);
            Collision_RefreshBox(other, true);
        }
        hit = Collision_Instance(Collision_ShapeOf(self), Collision_ShapeOf(other));
    }
    if (profiled) {
        Profiler::Pop();
    }
    return hit;
}

// ---- tree and lists -------------------------------------------------------------------------

CollisionTree* Collision_GetTree() { return g_tree; }

CollisionTree* Collision_EnsureTree() {
    if (!g_tree) {
        g_tree = new CollisionTree(1024);
    }
    return g_tree;
}

bool Collision_BelongsInTree(const CInstance* i) {
    const CObject* o = i->m_pObject;
    if (!o) {
        return false;
    }
    if (g_CollisionRollbackActive && (i->m_flags & INSTANCE_FLAG_MANAGED)) {
        return false;
    }
    // Solid instances belong even when their object has no collision events and is not queried.
    return g_CollisionAllInTree || (o->flags & (OBJECT_FLAG_COLLIDER | OBJECT_FLAG_QUERIED)) || IsSolid(i);
}

// Instances of objects without the collider flag are not queued, so they can appear in a pair only
// as the instance found by another's search.
void Collision_MarkForCollisionPairs(CInstance* i) {
    if (i->m_pObject && (i->m_pObject->flags & OBJECT_FLAG_COLLIDER)) {
        CollisionState& st = g_states[i];
        PushHead(g_colliders, st.onCollider, st.colliderLink, i);
    }
}

void Collision_MarkDirty(CInstance* i) {
    // The flag is set even for an instance that is not queued below, so its next refresh still
    // recomputes the box.
    i->m_flags |= INSTANCE_BBOX_DIRTY;
    if (!i->m_pObject) {
        return;
    }
    if ((i->m_pObject->flags & (OBJECT_FLAG_COLLIDER | OBJECT_FLAG_QUERIED)) || IsSolid(i)) {
        CollisionState& st = g_states[i];
        PushHead(g_refresh, st.onRefresh, st.refreshLink, i);
    }
    Collision_MarkForCollisionPairs(i);
}

void Collision_AddInstance(CInstance* i) {
    // The tree is created even if this instance does not enter it, because HandleCollision skips
    // its search pass while there is no tree.
    Collision_EnsureTree();
    Collision_ComputeBox(i, true);
    Collision_MarkForCollisionPairs(i);
}

void Collision_InsertIfMissing(CInstance* i) {
    CollisionState& st = g_states[i];
    if (st.inTree || !TakesPart(i)) {
        return;
    }
    Collision_EnsureTree();
    // Passing false matters: with a tree refresh the box computation could insert the instance
    // itself, and the Insert below would then add a second entry.
    Collision_RefreshBox(i, false);
    st.treeBox = BoxOf(i);
    g_tree->Insert(st.treeBox, i);
    st.inTree = true;
    i->m_flags |= INSTANCE_FLAG_IN_TREE;
}

void Collision_RemoveInstance(CInstance* i) {
    auto it = g_states.find(i);
    if (it == g_states.end()) {
        return;
    }
    Collision_RemoveFromCollision(i);
    // Pairs are blanked, not erased, because this can run from an event while HandleCollision
    // walks the vector by index; it skips blanked pairs.
    for (auto& p : g_pairs) {
        if (p.first == i || p.second == i) {
            p.first = p.second = nullptr;
        }
    }
    // The state goes last, as the unlinking above needs its iterators and treeBox. Left behind, it
    // would be taken over by a later instance at the same address.
    g_states.erase(it);
}

void Collision_RemoveFromCollision(CInstance* i) {
    auto it = g_states.find(i);
    if (it == g_states.end()) {
        return;
    }
    CollisionState& st = it->second;
    RemoveTreeEntry(i, st);
    Unlink(g_refresh, st.onRefresh, st.refreshLink);
    Unlink(g_colliders, st.onCollider, st.colliderLink);
}

void Collision_FlushRefreshList() {
    while (!g_refresh.empty()) {
        CInstance* i = g_refresh.front();
        CollisionState& st = g_states[i];
        // Unlinked before the check, so the list gets shorter on each round even when the instance
        // takes no part.
        Unlink(g_refresh, st.onRefresh, st.refreshLink);
        if (TakesPart(i)) {
            Collision_ComputeBox(i, true);
        }
    }
}

void Collision_ResetTree() {
    delete g_tree;
    g_tree = new CollisionTree(1024);
    // Clearing the lists invalidates the stored iterators, so the flags that vouch for them must
    // drop too. The loop also writes to every instance in the table, which is why an instance must
    // be removed from it before it is deleted.
    for (auto& [inst, st] : g_states) {
        st.inTree = false;
        st.onRefresh = false;
        st.onCollider = false;
        const_cast<CInstance*>(inst)->m_flags &= ~INSTANCE_FLAG_IN_TREE;
    }
    g_refresh.clear();
    g_colliders.clear();
}

void Collision_RebuildTree(bool clearQueried) {
    Collision_ResetTree();
    if (!g_RunRoom) {
        return;
    }
    // Without the queried flag, an object's instances stay out of the rebuilt tree unless another
    // condition of Collision_BelongsInTree holds.
    if (clearQueried) {
        for (int k = 0; k < Object_MaxIndex(); ++k) {
            if (CObject* o = Object_Find(k)) {
                o->flags &= ~OBJECT_FLAG_QUERIED;
            }
        }
    }
    for (CInstance* i : g_RunRoom->active) {
        CollisionState& st = g_states[i];
        st.inTree = false;
        i->m_flags &= ~INSTANCE_FLAG_IN_TREE;
        i->m_flags |= INSTANCE_BBOX_DIRTY;
        if (i->m_pObject && ((i->m_pObject->flags & (OBJECT_FLAG_COLLIDER | OBJECT_FLAG_QUERIED)) || IsSolid(i))) {
            PushHead(g_refresh, st.onRefresh, st.refreshLink, i);
            Collision_MarkForCollisionPairs(i);
        }
        // The box is computed at once, so the tree is filled when this returns, without waiting
        // for the next flush.
        if (TakesPart(i) && i->m_pObject) {
            Collision_ComputeBox(i, true);
        }
    }
    for (CInstance* i : g_RunRoom->inactive) {
        g_states[i].inTree = false;
        i->m_flags &= ~INSTANCE_FLAG_IN_TREE;
    }
}

// ---- the collision stage --------------------------------------------------------------------

void HandleCollision() {
    bool profiled = g_ProfilerRunning;
    if (profiled) {
        Profiler::Push(PROFILER_CATEGORY_ENGINE, PROFILER_HANDLE_COLLISION);
    }
    g_pairs.clear();
    if (g_tree) {
        // Boxes and tree entries must be current before the searches, and the pair tests further
        // down rely on the same refresh.
        Collision_FlushRefreshList();
        std::vector<CInstance*> carried;
        while (!g_colliders.empty()) {
            CInstance* s = g_colliders.front();
            CollisionState& st = g_states[s];
            Unlink(g_colliders, st.onCollider, st.colliderLink);
            if (!TakesPart(s)) {
                continue;
            }
            QueryContext q{s};
            g_tree->Search(BoxOf(s), CollectCandidate, &q);
            const CollisionSpriteInfo* sp = Collision_GetSprite(MaskSpriteOf(s));
            if (st.preciseMask && sp && sp->frames > 1) {
                carried.push_back(s);  // an animated precise mask can change without moving
            }
            // Stamped only after its own search; from here on, later searches of this pass leave
            // this instance out.
            st.passStamp = g_passCounter;
        }
        // Raising the counter makes all stamps stale at once, without visiting the states.
        ++g_passCounter;
        g_testCount = 0;
        g_hitCount = 0;
        // Requeued only after the loop has emptied the list; pushing them back inside it would
        // keep it from ending.
        for (CInstance* s : carried) {
            CollisionState& st = g_states[s];
            PushHead(g_colliders, st.onCollider, st.colliderLink, s);
        }
    }
    g_lastPairs = (int)g_pairs.size();
    for (size_t k = 0; k < g_pairs.size(); ++k) {
        CInstance* s = g_pairs[k].first;
        CInstance* o = g_pairs[k].second;
        if (!s || !o) {
            continue;  // removed by an earlier event of this stage
        }
        // Only deactivation needs a check here, since the instance test itself rejects destroyed
        // instances.
        if ((s->m_flags | o->m_flags) & INSTANCE_DEACTIVATED) {
            continue;
        }
        if (!Instance_CollisionInstance(s, o, false)) {  // the boxes are current from the refresh above
            continue;
        }
        ++g_hitCount;
        // Queues the other instance for the next stage, so a pair that keeps overlapping is found
        // again even if neither moves. This works only if its object is a collider.
        Collision_MarkForCollisionPairs(o);
        RespondToPair(s, o, false);
    }
    // Rollback games keep managed instances out of the tree: their pairs are tested here from
    // the object pairs that have collision events.
    if (g_CollisionRollbackActive && !ObjectLists_ColPairs().empty()) {
        // Copied first because events may change the set during the walk.
        std::vector<uint64_t> keys(ObjectLists_ColPairs().begin(), ObjectLists_ColPairs().end());
        for (uint64_t key : keys) {
            // The low 32 bits hold one object index and the high 32 bits the other: key
            // 0x0000000500000002 gives a = 2 and b = 5.
            CObject* a = Object_Find((int)(key & 0xFFFFFFFFu));
            CObject* b = Object_Find((int)(key >> 32));
            if (!a || !b || !((a->flags | b->flags) & OBJECT_MANAGED)) continue;
            std::vector<CInstance*> as = a->instances, bs = b->instances;  // events may change the lists
            for (CInstance* c : as) {
                for (CInstance* d : bs) {
                    // Checked for every pair, not once per instance, because an earlier event in
                    // these loops may have destroyed or deactivated either one.
                    if (c == d || !TakesPart(c) || !TakesPart(d)) continue;
                    if (Instance_CollisionInstance(c, d, true)) RespondToPair(c, d, true);
                }
            }
        }
    }
    if (profiled) {
        Profiler::Pop();
    }
}

// Counts the candidates from the tree search before the exact test. The hit count covers those
// that passed it; pairs of the rollback pass are in neither.
int Collision_LastPairCount() { return g_lastPairs; }
int Collision_LastHitCount() { return g_hitCount; }
