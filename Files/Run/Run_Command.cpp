// Run commands: instances, queries, motion and room changes.
#include "Files/Run/Run_Command.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_set>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_With.h"
#include "Files/Code/RValue.h"
#include "Files/Code/VM.h"
#include "Files/Function/Function_Variable.h"
#include "Files/Layer/Layer_Room.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_CollisionInstance.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Physics/Physics_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Function/Function_Debug.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/GameData.h"
#include "Files/Run/Run_Event.h"
#include "Files/Run/Run_Main.h"
#include "Files/Sequence/Sequence.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Files/Variable/Variable_BuiltIn_InstanceState.h"
#include "Files/Variable/Variable_Global.h"
#include "Files/Variable/ZKObjectBase.h"
#include "Platform/Console.h"

namespace {

constexpr float PI_F = 3.1415927f;

bool IsInstanceObject(const CInstance* i) { return i && i->m_objectKind == OBJECT_KIND_INSTANCE; }

// Candidates of a target in list order (flags not filtered).
std::vector<CInstance*> Candidates(CInstance* self, CInstance* other, int32_t target) {
    std::vector<CInstance*> out;
    if (!g_RunRoom) {
        return out;
    }
    if (target == TARGET_SELF) {
        if (self) out.push_back(self);
    } else if (target == TARGET_OTHER) {
        if (other) out.push_back(other);
    } else if (target == TARGET_ALL) {
        out = g_RunRoom->active;
    } else if (target >= INSTANCE_ID_BASE) {
        // Through the id map: an instance of the active list, or one activated this frame that
        // still sits on the inactive list.
        CInstance* i = Instance_Find(target);
        if (i && (Instance_IsLive(i) || !(i->m_flags & INSTANCE_ON_INACTIVE_LIST))) out.push_back(i);
    } else if (target >= 0) {
        // The family's instances in the order they joined their objects' lists, oldest first, as
        // one list across the object and its descendants (the first of equals wins a search).
        if (CObject* o = Object_Find(target)) out = o->instances;
        bool merged = false;
        for (int k = 0; k < Object_MaxIndex(); ++k) {
            CObject* c = Object_Find(k);
            if (c && c->index != target && !c->instances.empty() && Object_IsA(c, target)) {
                out.insert(out.end(), c->instances.begin(), c->instances.end());
                merged = true;
            }
        }
        if (merged)
            std::stable_sort(out.begin(), out.end(), [](const CInstance* a, const CInstance* b) {
                return a->m_objectListStamp < b->m_objectListStamp;
            });
    }
    return out;
}

// Instances in the lists of the object and its descendants.
int ObjectInstanceCount(int32_t target) {
    int n = 0;
    for (int k = 0; k < Object_MaxIndex(); ++k) {
        CObject* c = Object_Find(k);
        if (c && Object_IsA(c, target)) n += (int)c->instances.size();
    }
    return n;
}

bool MatchesTarget(const CInstance* i, int32_t target) {
    if (target == TARGET_ALL) return true;
    if (target >= INSTANCE_ID_BASE) return i->id == target;
    return target >= 0 && Object_IsA(i->m_pObject, target);
}


// Brings the tree up to date: the queued instances, and (while instance setters do not queue)
// every instance whose box is dirty or that belongs in the tree but is not there.
void RefreshTree() {
    Collision_EnsureTree();
    Collision_FlushRefreshList();
    if (!g_RunRoom || g_CollisionSettersQueue) return;
    for (CInstance* i : g_RunRoom->active) {
        if (!Instance_IsLive(i) || !Collision_BelongsInTree(i)) continue;
        if (i->m_flags & INSTANCE_BBOX_DIRTY) {
            Collision_ComputeBox(i, true);
        } else if (!Collision_StateOf(i)->inTree) {
            Collision_PlaceInTree(i);
        }
    }
}

bool Gather(CInstance* i, void* ctx) {
    static_cast<std::vector<CInstance*>*>(ctx)->push_back(i);
    return true;
}

std::vector<CInstance*> TreeQuery(float x1, float y1, float x2, float y2) {
    std::vector<CInstance*> out;
    CollisionTree::Rect r{std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)};
    Collision_GetTree()->Search(r, Gather, &out);
    return out;
}

// Saves self's position and box, moves it to (x, y) with a fresh box (no tree update), and puts
// everything back when it goes out of scope.
struct TrialPosition {
    CInstance* self;
    float x, y, l, t, r, b;
    uint32_t flags;
    TrialPosition(CInstance* s, float nx, float ny) : self(s) {
        Collision_RefreshBox(s, true);
        x = s->x;
        y = s->y;
        l = s->bbox_left;
        t = s->bbox_top;
        r = s->bbox_right;
        b = s->bbox_bottom;
        flags = s->m_flags;
        s->x = nx;
        s->y = ny;
        Collision_ComputeBox(s, false);
    }
    ~TrialPosition() {
        self->x = x;
        self->y = y;
        self->bbox_left = l;
        self->bbox_top = t;
        self->bbox_right = r;
        self->bbox_bottom = b;
        self->m_flags = (self->m_flags & ~INSTANCE_BBOX_DIRTY) | (flags & INSTANCE_BBOX_DIRTY);
    }
};

// First hit, or every hit into list (then null).
template <class Test>
CInstance* Pick(const std::vector<CInstance*>& candidates, InstanceList* list, Test test) {
    for (CInstance* c : candidates) {
        if (!test(c)) continue;
        if (!list) return c;
        list->push_back(c);
    }
    return nullptr;
}

bool Free(CInstance* self, float x, float y, bool againstAll) {
    return againstAll ? Command_IsEmpty(self, x, y, TARGET_ALL) : Command_IsFree(self, x, y);
}

float Speed(CInstance* i) { return Instance_State(i).speed; }

bool NotSelfInstance(CInstance* self) {
    if (!IsInstanceObject(self)) {
        Runtime_Error("current self is not an instance");
        return true;
    }
    return false;
}

void MarkQueried(CObject* o) {
    o->flags |= OBJECT_FLAG_QUERIED;
    for (int k = 0; k < Object_MaxIndex(); ++k) {
        CObject* c = Object_Find(k);
        if (c && c->parent == o && !(c->flags & (OBJECT_FLAG_COLLIDER | OBJECT_FLAG_QUERIED))) {
            MarkQueried(c);
        }
    }
}

// Puts the live instances with a collision image into the tree (an object just became queried).
void InsertInstances(const std::vector<CInstance*>& list) {
    Collision_EnsureTree();
    for (CInstance* i : list) {
        if (!Instance_IsLive(i) || Collision_StateOf(i)->inTree) continue;
        int32_t m = i->mask_index >= 0 ? i->mask_index : i->sprite_index;
        if (!Collision_GetSprite(m)) continue;
        Collision_ComputeBox(i, true);
    }
}

int TreeLevel() {
    CollisionTree* t = Collision_GetTree();
    return t ? t->Root()->level : 0;
}

}  // namespace

bool Object_IsA(const CObject* object, int32_t target) {
    for (int guard = 0; object && guard < 10000; ++guard, object = object->parent) {
        if (object->index == target) return true;
    }
    return false;
}

bool Instance_IsLive(const CInstance* i) {
    return i && (i->m_flags & (INSTANCE_DESTROYED | INSTANCE_DEACTIVATED | INSTANCE_ROLLBACK_DESTROYED)) == 0;
}

std::vector<CInstance*> Instance_IterateTarget(CInstance* self, CInstance* other, int32_t target) {
    std::vector<CInstance*> out = Candidates(self, other, target);
    if (!g_RunRoom || target < 0 || target >= INSTANCE_ID_BASE) return out;
    // After the object's lists: the instances changed into the family this frame (their lists
    // follow at the end of the stage), then those activated this frame, still on the inactive list.
    const std::vector<CInstance*>& moves = Run_PendingObjectMoves();
    const std::vector<CInstance*>& activations = Run_PendingActivations();
    if (moves.empty() && activations.empty()) return out;
    std::unordered_set<CInstance*> seen(out.begin(), out.end());
    auto take = [&](const std::vector<CInstance*>& pending, bool inactiveOnly) {
        for (CInstance* i : pending) {
            if (!i || !Object_IsA(i->m_pObject, target)) continue;
            if (inactiveOnly && !(i->m_flags & INSTANCE_ON_INACTIVE_LIST)) continue;
            // One met in its old object's list already is not yielded twice.
            if (seen.insert(i).second) out.push_back(i);
        }
    };
    take(moves, false);
    take(activations, true);
    return out;
}

CInstance* Instance_FindById(int32_t id) {
    if (!g_RunRoom) return nullptr;
    // The id map holds the current room's instances of both lists; an activation still pending
    // leaves a live instance on the inactive list.
    CInstance* i = Instance_Find(id);
    return Instance_IsLive(i) ? i : nullptr;
}

void Instance_SetPosition(CInstance* i, float x, float y) {
    i->SetPosition(x, y);
    Collision_MarkDirty(i);
}

float Instance_Direction(const CInstance* i) { return Instance_State(const_cast<CInstance*>(i)).direction; }

// ---- creation, destruction, change ----------------------------------------------------------

void Instance_ApplyStructVariables(CInstance* instance, ZKObjectBase* s) {
    if (!instance || !s || !s->m_vars) return;
    std::vector<int32_t> slots;
    s->m_vars->ForEach([&](const IntPtrMap::Entry& e) {
        if (e.value) slots.push_back(e.key);
    });
    std::sort(slots.begin(), slots.end());
    // In slot order, through the variable setter: a member named like a built-in instance
    // variable (x, sprite_index, depth, ...) sets that built-in.
    for (int32_t slot : slots) {
        RValue* cell = s->FindOwnVar(slot);
        if (!cell || RValue_Kind(cell) == VALUE_UNSET) continue;
        RValue value;
        RValue_CopyConstruct(&value, cell);
        struct Release {
            RValue* v;
            ~Release() { RValue_Free(v); }
        } release{&value};
        Variable_SetValue(instance, slot, BUILTIN_VAR_NO_INDEX, &value);
        // A method bound to the struct: the instance gets its own copy bound to the instance,
        // and the struct's method is rebound to the instance too.
        if (RValue_Kind(&value) != VALUE_OBJECT || !value.pObj || value.pObj->m_objectKind != OBJECT_KIND_SCRIPTREF)
            continue;
        auto* method = static_cast<CScriptRef*>(value.pObj);
        if (RValue_Kind(&method->m_boundSelf) != VALUE_OBJECT || method->m_boundSelf.pObj != s) continue;
        RValue* held = instance->FindOwnVar(slot);
        if (held && RValue_Kind(held) == VALUE_OBJECT && held->pObj == method)
            Method_CopyRebound(held, method, instance);
        ScriptRef_Bind(method, instance);
    }
}

namespace {
// An object that takes no part in collisions itself but descends from one that does (a child
// given its parent after the parent was queried) is queried too, so that its new instances enter
// the collision tree and the queries against the ancestor find them.
void InheritQueried(CObject* o) {
    if (!o || (o->flags & (OBJECT_FLAG_COLLIDER | OBJECT_FLAG_QUERIED))) return;
    int guard = Object_MaxIndex();
    for (const CObject* p = o->parent; p && p != o && guard-- > 0; p = p->parent) {
        if (p->flags & (OBJECT_FLAG_COLLIDER | OBJECT_FLAG_QUERIED)) {
            o->flags |= OBJECT_FLAG_QUERIED;
            return;
        }
    }
}

// Makes the instance, enters it in the room (and on the layer) and runs its creation events.
CInstance* CreateInstance(int32_t object, float x, float y, float depth, CLayer* layer, ZKObjectBase* owner,
                          ZKObjectBase* initialiser) {
    // A managed instance made while the rollback layer forbids it is reported (and still made
    // when the report returns). Its id is taken first; the instance is built after the check,
    // since one built before a report that unwinds stays in its object's lists and the id map
    // while no room holds it.
    const int32_t id = Room_NextInstanceId();
    Room_CheckManagedCreation(object);
    auto* inst = new CInstance(x, y, id, object);
    inst->depth = depth;
    Physics_CreateInstanceBody(inst, g_RunRoom);
    g_RunRoom->AddInstance(inst);
    // On the given layer, or on the layer for its depth.
    if (layer) Room_AddInstanceElement(g_RunRoom, layer, inst);
    else Room_AddInstanceToLayer(g_RunRoom, inst);
    inst->m_flags |= INSTANCE_BBOX_DIRTY;
    InheritQueried(inst->m_pObject);
    Collision_AddInstance(inst);
    // Made for a sequence instance: created by it, driven and bound by it.
    if (owner) {
        inst->m_flags |= 0x830000u;
        Sequence_SetDrivingInstance(inst, owner);
    }
    Perform_Event(inst, inst, EVENT_PRECREATE, 0);
    Instance_ApplyStructVariables(inst, initialiser);
    Perform_Event(inst, inst, EVENT_CREATE, 0);
    inst->m_flags |= INSTANCE_CREATED;
    return inst;
}
}  // namespace

CInstance* Command_InstanceCreateDepth(int32_t object, float x, float y, int32_t depth, ZKObjectBase* owner,
                                       ZKObjectBase* initialiser) {
    if (!g_RunRoom) return nullptr;
    if (!Object_Find(object)) {
        Runtime_Error("Creating instance for non-existing object: %d", object);
        return nullptr;
    }
    return CreateInstance(object, x, y, (float)depth, nullptr, owner, initialiser);
}

CInstance* Command_InstanceCreateLayer(int32_t object, float x, float y, int32_t layerId, ZKObjectBase* owner,
                                       ZKObjectBase* initialiser) {
    if (!g_RunRoom) return nullptr;
    if (!Object_Find(object)) {
        Runtime_Error("Creating instance for non-existing object: %d", object);
        return nullptr;
    }
    CLayer* layer = Room_GetLayerById(g_RunRoom, layerId);
    if (!layer) {
        DebugConsole_Printf("Specified layer does not exist\n");
        return nullptr;
    }
    return CreateInstance(object, x, y, (float)layer->m_depth, layer, owner, initialiser);
}

CInstance* Command_InstanceCreateLayerByName(int32_t object, float x, float y, const char* layerName, ZKObjectBase* owner,
                                             ZKObjectBase* initialiser) {
    if (!g_RunRoom) return nullptr;
    if (!Object_Find(object)) {
        Runtime_Error("Creating instance for non-existing object: %d", object);
        return nullptr;
    }
    CLayer* layer = Room_GetLayerByName(g_RunRoom, layerName ? layerName : "");
    if (!layer) {
        Runtime_Error("instance_create_layer :: specified layer \"%s\" does not exist", layerName ? layerName : "");
        return nullptr;
    }
    return CreateInstance(object, x, y, (float)layer->m_depth, layer, owner, initialiser);
}

void Command_DestroyInstance(CInstance* instance) {
    if (!instance) return;
    if (!IsInstanceObject(instance)) {
        Runtime_Error("not an instance");
        return;
    }
    if (instance->m_flags & INSTANCE_DESTROY_DONE) return;
    instance->m_flags |= INSTANCE_DESTROY_DONE;
    Perform_Event(instance, instance, EVENT_DESTROY, 0);
    Perform_Event(instance, instance, EVENT_CLEANUP, 0);
    instance->m_flags |= INSTANCE_DESTROYED;
    Collision_RemoveInstance(instance);
}

void Instance_Destroy(CInstance* self, CInstance* other, int32_t target, bool runDestroyEvent, bool ignoreRollback) {
    for (CInstance* i : Instance_IterateTarget(self, other, target)) {
        // Destroying a managed instance under the managed-object lock is reported; it goes on.
        if (i->m_pObject && (i->m_pObject->flags & OBJECT_MANAGED) && Room_ManagedLockRaised())
            Runtime_Error("Unable to destroy managed object during draw or destroy event and before the rollback start event.");
        if (i->m_flags & (INSTANCE_DESTROYED | INSTANCE_DEACTIVATED)) continue;
        if (!ignoreRollback && (i->m_flags & INSTANCE_MANAGED) && Run_IsRollbackActive()) {
            if (!(i->m_flags & INSTANCE_ROLLBACK_DESTROYED)) {
                i->m_flags |= INSTANCE_ROLLBACK_DESTROYED;
                i->m_rollbackDestroyFrame = Run_GetRollbackFrame();
                if (runDestroyEvent) i->m_flags |= INSTANCE_ROLLBACK_DESTROY_EVENT;
                else i->m_flags &= ~INSTANCE_ROLLBACK_DESTROY_EVENT;
            }
            continue;
        }
        if (runDestroyEvent) {
            Command_DestroyInstance(i);
        } else {
            Perform_Event(i, i, EVENT_CLEANUP, 0);
            i->m_flags |= INSTANCE_DESTROYED;
            Collision_RemoveInstance(i);
        }
    }
}

void Command_InstanceChange(CInstance* instance, int32_t object, bool performEvents) {
    CObject* target = Object_Find(object);
    if (!target) {
        Runtime_Error("Asking to change into non-existing object: %d", object);
        return;
    }
    if (!instance || instance->object_index == object) return;
    if (!IsInstanceObject(instance)) {
        Runtime_Error("not an instance");
        return;
    }
    // The instance takes the new object's settings now; its object lists follow when the
    // frame applies its pending lists. Its physics body is rebuilt for the new object.
    auto change = [&] {
        instance->ChangeObject(object);
        Physics_RebuildInstanceBody(instance, g_RunRoom);
    };
    if (!performEvents) {
        change();
        return;
    }
    if (!(instance->m_flags & INSTANCE_DESTROY_DONE)) {
        Perform_Event(instance, instance, EVENT_DESTROY, 0);
        Perform_Event(instance, instance, EVENT_CLEANUP, 0);
    }
    change();
    Perform_Event(instance, instance, EVENT_PRECREATE, 0);
    Perform_Event(instance, instance, EVENT_CREATE, 0);
}

void Command_PositionChange(float x, float y, int32_t object, bool performEvents) {
    if (!Object_Find(object)) {
        Runtime_Error("Asking to change into non-existing object: %d", object);
        return;
    }
    if (!g_RunRoom) return;
    std::vector<CInstance*> list = g_RunRoom->active;
    for (CInstance* i : list) {
        if (Instance_CollisionPoint(i, x, y, true)) Command_InstanceChange(i, object, performEvents);
    }
}

void Command_PositionDestroy(float x, float y) {
    if (!g_RunRoom) return;
    // The active list as it stands, a deactivation still pending included; one whose destroy
    // events have run is left as it is.
    std::vector<CInstance*> list = g_RunRoom->active;
    for (CInstance* i : list) {
        if (Instance_CollisionPoint(i, x, y, true)) Command_DestroyInstance(i);
    }
}

// ---- queries --------------------------------------------------------------------------------

int Command_InstanceNumber(int32_t target) {
    if (!g_RunRoom) return 0;
    if (target == TARGET_ALL) {
        int n = 0;
        for (CInstance* i : g_RunRoom->active) n += Instance_IsLive(i) ? 1 : 0;
        return n;
    }
    if (target >= INSTANCE_ID_BASE) return Instance_FindById(target) ? 1 : 0;
    if (target < 0 || !Object_Find(target)) return 0;
    // The object's lists (an instance whose object change is pending still sits in its old
    // object's lists and is counted below), then the instances changed into it and those whose
    // activation is pending, still in the inactive list.
    int n = 0;
    for (CInstance* i : Candidates(nullptr, nullptr, target))
        n += (i->m_flags & (INSTANCE_GONE_MASK | INSTANCE_OBJECT_CHANGE_PENDING)) == 0 ? 1 : 0;
    for (CInstance* i : Run_PendingObjectMoves())
        n += Instance_IsLive(i) && Object_IsA(i->m_pObject, target) ? 1 : 0;
    // (One whose object changed as well was counted with the changes already.)
    for (CInstance* i : Run_PendingActivations())
        n += Instance_IsLive(i) && (i->m_flags & INSTANCE_ON_INACTIVE_LIST) &&
                     !(i->m_flags & INSTANCE_OBJECT_CHANGE_PENDING) && Object_IsA(i->m_pObject, target)
                 ? 1
                 : 0;
    return n;
}

bool Instance_Exists(CInstance* self, CInstance* other, int32_t target) {
    if (target == TARGET_OTHER) return Instance_IsLive(other);
    if (target == TARGET_SELF) return Instance_IsLive(self);
    return Command_InstanceNumber(target) > 0;
}

namespace {
CInstance* NearOrFar(float x, float y, int32_t target, bool nearest) {
    if (!g_RunRoom || target >= INSTANCE_ID_BASE) return nullptr;
    CInstance* best = nullptr;
    float bestD = nearest ? 3.4028235e38f : -1.0f;
    for (CInstance* i : Candidates(nullptr, nullptr, target)) {
        if (!Instance_IsLive(i)) continue;
        float dx = i->x - x, dy = i->y - y;
        float d = dx * dx + dy * dy;
        if (nearest ? d < bestD : d > bestD) {
            bestD = d;
            best = i;
        }
    }
    return best;
}
}  // namespace

CInstance* Command_InstanceNearest(float x, float y, int32_t target) { return NearOrFar(x, y, target, true); }
CInstance* Command_InstanceFurthest(float x, float y, int32_t target) { return NearOrFar(x, y, target, false); }

int Collision_PrepareTarget(int32_t target) {
    CObject* object = target >= 0 && target < INSTANCE_ID_BASE ? Object_Find(target) : nullptr;
    if (target >= INSTANCE_ID_BASE) return 2;
    if (object && g_CollisionRollbackActive && (object->flags & OBJECT_MANAGED)) return 2;
    if (target == TARGET_ALL) {
        if (!g_CollisionAllInTree) {
            g_CollisionAllInTree = true;
            for (int k = 0; k < Object_MaxIndex(); ++k) {
                CObject* o = Object_Find(k);
                if (!o || (o->flags & (OBJECT_FLAG_COLLIDER | OBJECT_FLAG_QUERIED))) continue;
                o->flags |= OBJECT_FLAG_QUERIED;
                InsertInstances(o->instances);
            }
        }
        RefreshTree();
        return 1;
    }
    if (!object) return -1;
    int count = ObjectInstanceCount(target);
    if (count == 0) return -1;
    if (count < TreeLevel()) return 2;
    if (!(object->flags & (OBJECT_FLAG_COLLIDER | OBJECT_FLAG_QUERIED)) && !g_CollisionAllInTree) {
        MarkQueried(object);
        InsertInstances(Candidates(nullptr, nullptr, target));
    }
    RefreshTree();
    return 1;
}

CInstance* Command_InstancePlace(CInstance* self, float x, float y, int32_t target, InstanceList* list) {
    if (!g_RunRoom) return nullptr;
    if (NotSelfInstance(self)) return nullptr;
    int prep = Collision_PrepareTarget(target);
    if (prep < 0) return nullptr;
    TrialPosition trial(self, x, y);
    std::vector<CInstance*> candidates = prep == 1 ? TreeQuery(self->bbox_left, self->bbox_top, self->bbox_right,
                                                               self->bbox_bottom)
                                                   : Candidates(self, nullptr, target);
    return Pick(candidates, list, [&](CInstance* c) {
        return c != self && Instance_IsLive(c) && MatchesTarget(c, target) && Instance_CollisionInstance(c, self, true);
    });
}

bool Command_PlaceMeeting(CInstance* self, int32_t target, float x, float y) {
    if (NotSelfInstance(self)) return false;
    return Command_InstancePlace(self, x, y, target, nullptr) != nullptr;
}

bool Command_IsEmpty(CInstance* self, float x, float y, int32_t target) {
    if (!g_RunRoom) return true;
    if (NotSelfInstance(self)) return true;
    int prep = Collision_PrepareTarget(target);
    if (prep < 0) return true;
    TrialPosition trial(self, x, y);
    std::vector<CInstance*> candidates = prep == 1 ? TreeQuery(self->bbox_left, self->bbox_top, self->bbox_right,
                                                               self->bbox_bottom)
                                                   : Candidates(self, nullptr, target);
    return !Pick(candidates, nullptr, [&](CInstance* c) {
        return c->id != self->id && Instance_IsLive(c) && MatchesTarget(c, target) &&
               Instance_CollisionInstance(c, self, true);
    });
}

bool Command_IsFree(CInstance* self, float x, float y) {
    if (!g_RunRoom) return true;
    if (NotSelfInstance(self)) return true;
    RefreshTree();
    TrialPosition trial(self, x, y);
    std::vector<CInstance*> candidates =
        g_CollisionRollbackActive ? g_RunRoom->active
                                  : TreeQuery(self->bbox_left, self->bbox_top, self->bbox_right, self->bbox_bottom);
    return !Pick(candidates, nullptr, [&](CInstance* c) {
        return c->id != self->id && Instance_IsLive(c) && (c->m_flags & INSTANCE_SOLID) &&
               Instance_CollisionInstance(c, self, true);
    });
}

CInstance* Command_InstancePosition(float x, float y, int32_t target, InstanceList* list) {
    if (!g_RunRoom) return nullptr;
    return Pick(Candidates(nullptr, nullptr, target), list,
                [&](CInstance* c) { return Instance_IsLive(c) && Instance_CollisionPoint(c, x, y, true); });
}

bool Command_PositionOccupied(float x, float y, int32_t target) {
    return Command_InstancePosition(x, y, target, nullptr) != nullptr;
}

bool Command_PositionMeeting(float x, float y, int32_t target) {
    if (!g_RunRoom) return false;
    const int prep = Collision_PrepareTarget(target);
    if (prep < 0) return false;
    if (prep == 2) return Command_PositionOccupied(x, y, target);
    // The tree is asked at the point made whole under the legacy rule; the area test takes (x, y).
    float qx = x, qy = y;
    if (Collision_GetLegacy()) {
        qx = (float)Collision_Round(x);
        qy = (float)Collision_Round(y);
    }
    return Pick(TreeQuery(qx, qy, qx, qy), nullptr, [&](CInstance* c) {
               return Instance_IsLive(c) && MatchesTarget(c, target) && Instance_CollisionPoint(c, x, y, true);
           }) != nullptr;
}

namespace {
template <class Test>
CInstance* ShapeQuery(CInstance* self, int32_t target, bool notMe, InstanceList* list, bool useTree, float x1,
                      float y1, float x2, float y2, Test test) {
    if (!g_RunRoom) return nullptr;
    if (notMe && self && target == self->id) return nullptr;
    std::vector<CInstance*> candidates;
    if (useTree) {
        int prep = Collision_PrepareTarget(target);
        if (prep < 0) return nullptr;
        candidates = prep == 1 ? TreeQuery(std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2))
                               : Candidates(self, nullptr, target);
    } else {
        candidates = Candidates(self, nullptr, target);
    }
    return Pick(candidates, list, [&](CInstance* c) {
        return Instance_IsLive(c) && MatchesTarget(c, target == TARGET_SELF && self ? self->id : target) &&
               !(notMe && c == self) && test(c);
    });
}
}  // namespace

CInstance* Command_CollisionPoint(CInstance* self, float x, float y, int32_t target, bool precise, bool notMe,
                                  InstanceList* list) {
    return ShapeQuery(self, target, notMe, list, false, x, y, x, y,
                      [&](CInstance* c) { return Instance_CollisionPoint(c, x, y, precise); });
}

CInstance* Command_CollisionRectangle(CInstance* self, float x1, float y1, float x2, float y2, int32_t target,
                                      bool precise, bool notMe, InstanceList* list) {
    return ShapeQuery(self, target, notMe, list, true, x1, y1, x2, y2,
                      [&](CInstance* c) { return Instance_CollisionRectangle(c, x1, y1, x2, y2, precise); });
}

CInstance* Command_CollisionEllipse(CInstance* self, float x1, float y1, float x2, float y2, int32_t target,
                                    bool precise, bool notMe, InstanceList* list) {
    return ShapeQuery(self, target, notMe, list, false, x1, y1, x2, y2,
                      [&](CInstance* c) { return Instance_CollisionEllipse(c, x1, y1, x2, y2, precise); });
}

bool Collision_LineMeetsRect(float sx, float sy, float w, float h, float l, float t, float r, float b) {
    if (sx >= r + 1 || sx + w < l || std::min(sy, sy + h) >= b + 1 || t > std::max(sy, sy + h)) return false;
    if (w == 0.0f) return true;  // vertical: the y range test above decided
    float ya = sy, yb = sy + h;
    if (sx < l) ya = sy + (l - sx) * h / w;
    if (sx + w > r) yb = sy + h - (sx + w - r) * h / w;
    if (ya < t && yb < t) return false;
    if (ya >= b + 1 && yb >= b + 1) return false;
    return true;
}

CInstance* Command_CollisionLine(CInstance* self, float x1, float y1, float x2, float y2, int32_t target,
                                 bool precise, bool notMe, InstanceList* list) {
    float sx = x1, sy = y1, ex = x2, ey = y2;
    if (sx > ex) {
        std::swap(sx, ex);
        std::swap(sy, ey);
    }
    const float w = ex - sx, h = ey - sy;
    auto test = [&](CInstance* c) { return Instance_CollisionLine(c, x1, y1, x2, y2, precise); };
    if (!g_RunRoom || (notMe && self && target == self->id)) return nullptr;
    const int prep = Collision_PrepareTarget(target);
    if (prep < 0) return nullptr;
    if (prep != 1) return ShapeQuery(self, target, notMe, list, false, x1, y1, x2, y2, test);
    // The tree is walked along the segment itself: an entry is entered when the segment meets its
    // box widened by the pixel that inclusive (legacy) boxes end on, so that a line through the
    // last column or row of an instance finds it here as the direct walk does.
    std::vector<CInstance*> candidates;
    Collision_GetTree()->SearchAccepted(
        [&](const CollisionTree::Rect& r) { return Collision_LineMeetsRect(sx, sy, w, h, r.minX, r.minY, r.maxX, r.maxY); },
        Gather, &candidates);
    const int32_t match = target == TARGET_SELF && self ? self->id : target;
    return Pick(candidates, list, [&](CInstance* c) {
        return Instance_IsLive(c) && MatchesTarget(c, match) && !(notMe && c == self) && test(c);
    });
}

// ---- motion ---------------------------------------------------------------------------------

void Command_MoveBounce(CInstance* self, bool advanced, bool againstAll) {
    if (NotSelfInstance(self)) return;
    bool stuck = false;
    if (!Free(self, self->x, self->y, againstAll)) {
        Instance_SetPosition(self, self->xprevious, self->yprevious);
        stuck = true;
    }
    float x0 = self->x, y0 = self->y;
    if (advanced) {
        float speed = Speed(self);
        float a = 10.0f * (float)std::nearbyint(Instance_Direction(self) / 10.0f);
        auto point = [&](float angle) {
            float r = angle * PI_F / 180.0f;
            return Free(self, x0 + std::cos(r) * speed, y0 - std::sin(r) * speed, againstAll);
        };
        float a1 = a, a2 = a;
        for (int i = 1; i <= 35; ++i) {
            a1 = a - 10.0f * i;
            if (point(a1)) break;
            stuck = true;
        }
        bool found = false;
        for (int j = 1; j <= 35; ++j) {
            a2 = a + 10.0f * j;
            if (point(a2)) {
                found = true;
                break;
            }
            stuck = true;
        }
        if (found && !stuck) return;
        Instance_SetDirection(self, a2 + a1 + 180.0f - a);
        return;
    }
    bool g = Free(self, x0 + self->hspeed, y0, againstAll);
    bool f = Free(self, x0, y0 + self->vspeed, againstAll);
    bool h = Free(self, x0 + self->hspeed, y0 + self->vspeed, againstAll);
    if (!g) {
        Instance_SetHSpeed(self, -self->hspeed);
        if (!f) Instance_SetVSpeed(self, -self->vspeed);
    } else if (f) {
        if (!h) {
            Instance_SetHSpeed(self, -self->hspeed);
            Instance_SetVSpeed(self, -self->vspeed);
        }
    } else {
        Instance_SetVSpeed(self, -self->vspeed);
    }
}

namespace {
void StepLoop(CInstance* self, float direction, float maximum, bool againstAll, bool contact) {
    if (NotSelfInstance(self)) return;
    float d = direction * PI_F / 180.0f;
    float sx = std::cos(d), sy = -std::sin(d);
    int n = 0;  // a maximum that is no number takes no step
    if (maximum <= 0) n = 1000;
    // A maximum beyond the int range is the largest count (its conversion would be undefined).
    else if (maximum >= 2147483647.0f) n = INT32_MAX;
    else if (maximum > 0) n = (int)std::nearbyint(maximum);
    bool freeHere = Free(self, self->x, self->y, againstAll);
    if (contact ? !freeHere : freeHere) return;
    for (int k = 0; k < n; ++k) {
        if (contact) {
            if (!Free(self, self->x + sx, self->y + sy, againstAll)) break;
            Instance_SetPosition(self, self->x + sx, self->y + sy);
        } else {
            Instance_SetPosition(self, self->x + sx, self->y + sy);
            if (Free(self, self->x, self->y, againstAll)) break;
        }
    }
}
}  // namespace

void Command_MoveContact(CInstance* self, float direction, float maximum, bool againstAll) {
    StepLoop(self, direction, maximum, againstAll, true);
}

void Command_MoveOutside(CInstance* self, float direction, float maximum, bool againstAll) {
    StepLoop(self, direction, maximum, againstAll, false);
}

void Command_MoveTowardsPoint(CInstance* self, float x, float y, float speed) {
    if (!self) return;
    Instance_SetHSpeed(self, x - self->x);
    Instance_SetVSpeed(self, y - self->y);
    Instance_SetSpeed(self, speed);
}

void Command_MoveSnap(CInstance* self, float hsnap, float vsnap) {
    if (NotSelfInstance(self)) return;
    float x = self->x, y = self->y;
    if (hsnap > 0) x = (float)std::nearbyint(x / hsnap) * hsnap;
    if (vsnap > 0) y = (float)std::nearbyint(y / vsnap) * vsnap;
    Instance_SetPosition(self, x, y);
}

// ---- rooms and game -------------------------------------------------------------------------

int Room_OrderPosition(int32_t room) {
    const std::vector<int32_t>& order = Room_Order();
    for (size_t k = 0; k < order.size(); ++k) {
        if (order[k] == room) return (int)k;
    }
    return -1;
}

void Command_RoomGoto(int32_t room) {
    if (g_NewRoom == ROOM_CODE_LOOP_END || g_NewRoom == ROOM_CODE_END) {
        DebugConsole_Printf("Unable to change room when exiting the game\n");
        return;
    }
    g_GameGlobals.transitionKind = 0;
    g_NewRoom = room;
    if (room < 0 || !Room_Data(room)) {
        g_NewRoom = ROOM_CODE_LOOP_END;
        Runtime_Error("Unexisting room number: %d", room);
    }
}

void Command_RoomGotoNext() {
    if (g_RoomIndex == Room_Last()) {
        g_NewRoom = ROOM_CODE_LOOP_END;
        Runtime_Error("Moving to next room after the last room.");
        return;
    }
    Command_RoomGoto(Room_Next(g_RoomIndex));
}

void Command_RoomGotoPrevious() {
    if (g_RoomIndex == Room_First()) {
        g_NewRoom = ROOM_CODE_LOOP_END;
        Runtime_Error("Moving to previous room before the first room.");
        return;
    }
    Command_RoomGoto(Room_Previous(g_RoomIndex));
}

void Command_GameRestart()
{
    Debug_PostMessage(2, "Game restarted");
    g_NewRoom = ROOM_CODE_RESTART;
}

namespace {
bool g_gameEndRunning = false;  // the game-end code is running
bool g_gameEndCodeDone = false; // the game-end code list has run (at most once per game)
}  // namespace

bool Command_GameEndRunning() { return g_gameEndRunning; }
void Command_ResetGameEnd() { g_gameEndCodeDone = false; }

void Command_GameEnd() {
    if (g_gameEndRunning) return;
    if (!g_gameEndCodeDone) {
        g_gameEndCodeDone = true;
        g_gameEndRunning = true;
        struct Clear {
            ~Clear() { g_gameEndRunning = false; }
        } clear;
        // The game-end code runs with the global object as self and other. Code runners take
        // self as an opaque object pointer (the interpreter reads it back as the object), so the
        // global object is passed through as it is, never downcast to an instance.
        CInstance* global = reinterpret_cast<CInstance*>(g_pGlobalObject);
        for (int32_t index : GameData_GameEndList()) {
            CCode* code = CCode_Create(index, 0);
            if (!code) continue;
            // A temporary record carries no bytecode of its own: give it its program's (compiled
            // games keep their function and need none).
            if (!code->m_compiled) VM_AttachCode(code);
            RValue result;
            RValue_SetUndefined(&result);
            Code_Execute(global, global, code, &result);
            RValue_Free(&result);
            delete code;
        }
    }
    g_NewRoom = ROOM_CODE_END;
}
