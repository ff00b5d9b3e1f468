// With-loops: the gathered list is a memory-manager block of instance pointers with a leading
// null entry; the passes walk it from the end, so the first pass's instance is held in self and
// the block holds the others.
#include "Files/Code/Code_With.h"

#include <algorithm>
#include <unordered_map>

#include "Files/Code/Code_Error.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Room/Room_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Main.h"
#include "Files/Variable/ZKObjectBase.h"
#include "Platform/MemoryManager.h"

namespace {
std::unordered_map<int32_t, CInstance*> g_instanceIds;

CInstance** NewList(size_t entries)
{
    auto** list = static_cast<CInstance**>(
        MemoryManager_Alloc(entries * sizeof(CInstance*), "Files/Code/VM_Exec", __LINE__, true));
    list[0] = nullptr;
    return list;
}

// Stores gathered instances: the last becomes self, the others follow the leading null entry.
int StoreGathered(WithIterator* it, CInstance** self, CInstance** other, const std::vector<CInstance*>& found)
{
    if (found.empty()) return 0;
    it->list = NewList(found.size());
    for (size_t i = 0; i + 1 < found.size(); ++i) it->list[i + 1] = found[i];
    it->cursor = static_cast<int32_t>(found.size());  // one past the last stored entry
    *self = found.back();
    *other = it->self;
    return static_cast<int>(found.size());
}

int OnePass(WithIterator* it, CInstance** self, CInstance** other, CInstance* newSelf)
{
    it->list = NewList(1);
    it->cursor = 1;
    *other = it->self;
    *self = newSelf;
    return 1;
}
}  // namespace

CInstance* Instance_Find(int32_t id)
{
    if (id < 0) return nullptr;
    auto found = g_instanceIds.find(id);
    return found != g_instanceIds.end() ? found->second : nullptr;
}

void Instance_IdMapAdd(CInstance* instance) { if (instance) g_instanceIds[instance->id] = instance; }

void Instance_IdMapRemove(CInstance* instance)
{
    if (!instance) return;
    auto found = g_instanceIds.find(instance->id);
    if (found != g_instanceIds.end() && found->second == instance) g_instanceIds.erase(found);
}

void Instance_IdMapClear() { g_instanceIds.clear(); }

bool Object_HasAncestor(const CObject* object, int32_t index)
{
    // The chain is bounded: a damaged parent loop stops after as many steps as there are objects.
    int guard = Object_Count() + 1;
    for (; object && guard-- > 0; object = object->parent)
        if (object->index == index) return true;
    return false;
}

void Object_GatherInstances(int32_t objectIndex, std::vector<CInstance*>& out, bool liveOnly)
{
    if (!Object_Find(objectIndex)) return;
    const int count = Object_Count();
    for (int i = 0, seen = 0; seen < count && i < 100000; ++i) {
        CObject* o = Object_Find(i);
        if (!o) continue;
        ++seen;
        if (!Object_HasAncestor(o, objectIndex)) continue;
        for (CInstance* inst : o->instances)
            if (!liveOnly || !inst->IsGone()) out.push_back(inst);
    }
}

void Object_GatherPending(int32_t objectIndex, std::vector<CInstance*>& out, bool liveOnly, bool withActivations)
{
    auto take = [&](const std::vector<CInstance*>& pending) {
        for (CInstance* inst : pending)
            if (inst && (!liveOnly || !inst->IsGone()) && Object_HasAncestor(inst->m_pObject, objectIndex))
                out.push_back(inst);
    };
    take(Run_PendingObjectMoves());
    if (withActivations) take(Run_PendingActivations());
}

CInstance* Object_FirstLiveInstance(int32_t objectIndex)
{
    CObject* own = Object_Find(objectIndex);
    if (!own) return nullptr;
    for (CInstance* inst : own->instances)
        if (!inst->IsGone()) return inst;
    std::vector<CInstance*> all;
    Object_GatherInstances(objectIndex, all, true);
    // An instance whose object was just changed (or that was just activated) waits on a pending
    // list until the update stage ends, and is reached through its new object meanwhile.
    if (all.empty()) Object_GatherPending(objectIndex, all, true, true);
    return all.empty() ? nullptr : all.front();
}

void VM_WithGatherObject(int32_t objectIndex, std::vector<CInstance*>& found)
{
    // The family's instances newest first, as the object's list holds them (the passes walk the
    // gathered list from its end, so they come in the order the instances joined the list: an
    // activation or an object change rejoins at the newest end), then the pending object changes
    // and activations; an instance met twice moves to the end.
    found.clear();
    if (!Object_Find(objectIndex)) return;
    std::vector<CInstance*> lists;
    Object_GatherInstances(objectIndex, lists, true);
    std::stable_sort(lists.begin(), lists.end(), [](const CInstance* a, const CInstance* b) {
        return a->m_objectListStamp > b->m_objectListStamp;
    });
    Object_GatherPending(objectIndex, lists, true, true);
    found.reserve(lists.size());
    for (CInstance* inst : lists) {
        auto seen = std::find(found.begin(), found.end(), inst);
        if (seen != found.end()) found.erase(seen);
        found.push_back(inst);
    }
}

int VM_WithCollectObject(WithIterator* it, CInstance** self, CInstance** other, int32_t objectIndex)
{
    std::vector<CInstance*> found;
    VM_WithGatherObject(objectIndex, found);
    return StoreGathered(it, self, other, found);
}

int VM_WithBegin(WithIterator* it, CInstance** self, CInstance** other, RValue* target)
{
    it->self = *self;
    it->other = *other;
    it->list = nullptr;
    it->cursor = 0;
    const uint32_t kind = RValue_Kind(target);
    switch (kind) {
    case VALUE_OBJECT:
        return target->pObj ? OnePass(it, self, other, reinterpret_cast<CInstance*>(target->pObj)) : 0;
    case VALUE_UNDEFINED:
    case VALUE_UNSET:
        return 0;
    case VALUE_REAL: case VALUE_STRING: case VALUE_INT32: case VALUE_INT64: case VALUE_BOOL: case VALUE_REF:
        break;
    default:
        Runtime_Error("invalid with reference");
        // The report returned (errors suppressed): the payload (an array, a pointer) taken as the
        // pass's self would hand the block memory that is no object, so there is no pass.
        return 0;
    }
    const int32_t n = RValue_GetInt32(target);
    if (n == -1 || n == -6) return OnePass(it, self, other, *self);
    if (n == -2) return OnePass(it, self, other, it->other);
    if (n == -3) {
        std::vector<CInstance*> found;
        if (g_RunRoom)
            for (CInstance* inst : g_RunRoom->active)
                if (!inst->IsGone()) found.push_back(inst);
        return StoreGathered(it, self, other, found);
    }
    if (n < 0) return 0;  // noone, global, -7, -8, -9 and below
    if (n < 100000) return VM_WithCollectObject(it, self, other, n);
    CInstance* inst = Instance_Find(n);
    if (!inst || inst->IsGone()) return 0;
    return OnePass(it, self, other, inst);
}

bool VM_WithNext(WithIterator* it, CInstance** self)
{
    if (!it->list || it->cursor <= 0) return false;
    --it->cursor;
    CInstance* next = it->list[it->cursor];
    if (!next) return false;
    *self = next;
    return true;
}

void VM_WithEnd(WithIterator* it, CInstance** self, CInstance** other)
{
    WithIterator_FreeList(it);
    *self = it->self;
    *other = it->other;
}
