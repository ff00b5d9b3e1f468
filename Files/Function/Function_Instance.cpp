// Hooks of the instance layer.
#include "Files/Function/Function_Instance.h"

#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_With.h"
#include "Files/Code/GC.h"
#include "Files/Run/Run_Room.h"
#include "Files/Function/Function_Event.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Event.h"
#include "Files/Variable/Variable_BuiltIn_InstanceState.h"

namespace {
// Adapters between the instance layer and the code that must not depend on it directly:
// Instance_InstallHooks stores these functions in global pointers, through which events are
// performed and objects, alarms and ids are looked up. The target functions further down turn a
// script's target number into instances.
void PerformObject(CInstance* self, CInstance* other, int object, int type, int number)
{
    PerformEvent(self, other, object, type, number);
}

void PerformOwn(CInstance* self, CInstance* other, int type, int number)
{
    // Self can be a struct, which has no object_index to dispatch on; that case and a null self do
    // nothing.
    if (self && self->m_objectKind == OBJECT_KIND_INSTANCE) PerformEvent(self, other, self->object_index, type, number);
}

bool CurrentEvent(int* object, int* type, int* number)
{
    // Outside any event the three outputs are left untouched, so callers must test the return
    // value first.
    if (g_EventDepth <= 0) return false;
    *object = g_CurrentEventObject;
    *type = g_CurrentEventType;
    *number = g_CurrentEventNumber;
    return true;
}

bool ObjectExists(int object) { return Object_Find(object) != nullptr; }

int ObjectParent(int object)
{
    CObject* o = Object_Find(object);
    return o ? o->parentIndex : -1;
}

double GetAlarm(CInstance* instance, int n) { return Instance_GetAlarm(instance, n); }
// The cast drops the fraction: 2.9 steps becomes 2.
void SetAlarm(CInstance* instance, int n, double steps) { Instance_SetAlarm(instance, n, static_cast<int32_t>(steps)); }

// Instances are not in the collector's table: those kept in persistent rooms that are not
// current, and those being carried, are roots so that what their variables hold survives.
void PushHeld(CInstance* instance, void*) { if (instance) GC_PushToMarkStack(instance, true); }
void MarkHeldInstances(void*) { Run_ForEachHeldInstance(PushHeld, nullptr); }

int32_t IdOf(ZKObjectBase* object)
{
    // The kind test must come before the cast, because only an instance has an id; null and
    // structs give -4.
    return object && object->m_objectKind == OBJECT_KIND_INSTANCE ? static_cast<CInstance*>(object)->id : -4;
}
}  // namespace

CInstance* Instance_FirstOfTarget(CInstance* self, CInstance* other, int target)
{
    if (target == -1) return self;
    if (target == -2) return other;
    if (target == -3) {
        if (g_RunRoom)
            for (CInstance* inst : g_RunRoom->active)
                if (!inst->IsGone()) return inst;
        return nullptr;
    }
    // The number alone decides the lookup: 5 is an object index, 100005 an instance id.
    if (target >= 0 && target < 100000) return Object_FirstLiveInstance(target);
    if (target >= 100000) return Instance_Find(target);
    return nullptr;
}

std::vector<CInstance*> Instance_LiveOfTarget(CInstance* self, CInstance* other, int target)
{
    // A snapshot: instances created after the call are not in it.
    std::vector<CInstance*> out;
    if (target >= 0 && target < 100000) {
        Object_GatherInstances(target, out, true);
        return out;
    }
    if (target == -3) {
        if (g_RunRoom)
            for (CInstance* inst : g_RunRoom->active)
                if (!inst->IsGone()) out.push_back(inst);
        return out;
    }
    // Only self, other, an instance id or an unknown negative number gets here, so at most one
    // entry is added.
    CInstance* one = Instance_FirstOfTarget(self, other, target);
    // Self or other may be a struct (a method's self): it has no instance flags to test.
    if (one && (one->m_objectKind != OBJECT_KIND_INSTANCE || !one->IsGone())) out.push_back(one);
    return out;
}

void Instance_InstallHooks()
{
    g_pfnEventPerformObject = PerformObject;
    g_pfnEventPerformOwn = PerformOwn;
    g_pfnEventCurrent = CurrentEvent;
    g_pfnObjectExists = ObjectExists;
    g_pfnObjectParent = ObjectParent;
    g_pfnInstanceGetAlarm = GetAlarm;
    g_pfnInstanceSetAlarm = SetAlarm;
    g_pfnInstanceIdOf = IdOf;
    g_pfnInstanceFirst = Instance_FirstOfTarget;
    // Setting the pointers again changes nothing, but the root callback must be added only once,
    // hence the flag.
    static bool rootsAdded = false;
    if (!rootsAdded) {
        GC_AddRootCallback(MarkHeldInstances, nullptr);
        rootsAdded = true;
    }
}

void Instance_RegisterFunctions() { Instance_InstallHooks(); }
