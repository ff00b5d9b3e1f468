// Object built-ins over the object registry. An edited object affects instances created later.
#include "Files/Function/Function_Object.h"

#include <algorithm>
#include <string>
#include <vector>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_With.h"
#include "Files/Code/RValue.h"
#include "Files/Function/Function_Internal.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Lists.h"
#include "Platform/Console.h"

#define ARGS [[maybe_unused]] RValue &result, [[maybe_unused]] CInstance *self, [[maybe_unused]] CInstance *other, [[maybe_unused]] int argc, [[maybe_unused]] RValue *args

namespace {

CObject* ObjectArg(int argc, RValue* args) { return Object_Find(Arg_GetInt32(argc, args, 0)); }

void F_ObjectExists(ARGS) { RValue_AssignReal(&result, ObjectArg(argc, args) ? 1 : 0); }

void F_ObjectGetName(ARGS)
{
    CObject* o = ObjectArg(argc, args);
    Builtins_SetText(result, o ? o->name.c_str() : "<undefined>");
}

template <int32_t CObject::*Field>
void F_ObjectGetIndex(ARGS)
{
    CObject* o = ObjectArg(argc, args);
    RValue_AssignReal(&result, o ? o->*Field : -1);
}

template <uint32_t Flag>
void F_ObjectGetFlag(ARGS)
{
    CObject* o = ObjectArg(argc, args);
    RValue_AssignReal(&result, o && (o->flags & Flag) ? 1 : 0);
}

void F_ObjectGetPhysics(ARGS)
{
    CObject* o = ObjectArg(argc, args);
    RValue_AssignReal(&result, o && o->usesPhysics ? 1 : 0);
}

// Whether index is on the object's parent chain (the object itself does not count). A data
// file can give a looping chain: the walk ends after as many steps as there are objects, else it
// would never end.
bool IsAncestor(const CObject* o, int32_t index)
{
    int guard = Object_Count() + 1;
    for (int32_t p = o->parentIndex; p >= 0 && guard-- > 0;) {
        if (p == index) return true;
        CObject* parent = Object_Find(p);
        if (!parent) return false;
        p = parent->parentIndex;
    }
    return false;
}

void F_ObjectIsAncestor(ARGS)
{
    CObject* o = ObjectArg(argc, args);
    const int32_t ancestor = Arg_GetInt32(argc, args, 1);
    RValue_AssignReal(&result, o && IsAncestor(o, ancestor) ? 1 : 0);
}

template <int32_t CObject::*Field>
void F_ObjectSetIndex(ARGS)
{
    CObject* o = ObjectArg(argc, args);
    const int32_t value = Arg_GetInt32(argc, args, 1);
    if (o) o->*Field = value;
}

template <uint32_t Flag>
void F_ObjectSetFlag(ARGS)
{
    CObject* o = ObjectArg(argc, args);
    const bool on = Arg_GetBool(argc, args, 1);
    if (!o) return;
    if (on)
        o->flags |= Flag;
    else
        o->flags &= ~Flag;
}

// Copies in every event of the parent chain that the object does not hold (nearest ancestor
// first, so it wins). A looping chain from the data file ends the walk after as many steps as
// there are objects, else it would never end.
void InheritEvents(CObject* o)
{
    int guard = Object_Count() + 1;
    for (int32_t p = o->parentIndex; p >= 0 && p != o->index && guard-- > 0;) {
        CObject* parent = Object_Find(p);
        if (!parent) break;
        for (const auto& [key, event] : parent->events) o->events.emplace(key, event);
        p = parent->parentIndex;
    }
}

void RemoveInheritedEvents(CObject* o)
{
    for (auto it = o->events.begin(); it != o->events.end();)
        it = it->second.owner != o->index ? o->events.erase(it) : std::next(it);
}

// Moves the object from its old parent's child list to the new parent's (kept ascending).
void SetParent(CObject* o, int32_t parentIndex, CObject* parent)
{
    if (CObject* old = Object_Find(o->parentIndex)) std::erase(old->children, o->index);
    o->parentIndex = parentIndex;
    o->parent = parent;
    if (parent) parent->children.insert(std::upper_bound(parent->children.begin(), parent->children.end(), o->index), o->index);
}

void F_ObjectSetParent(ARGS)
{
    const int32_t index = Arg_GetInt32(argc, args, 0);
    const int32_t parentIndex = Arg_GetInt32(argc, args, 1);
    if (index == parentIndex) return;
    CObject* o = Object_Find(index);
    if (!o) return;
    RemoveInheritedEvents(o);
    if (parentIndex < 0) {
        SetParent(o, -1, nullptr);
    } else if (CObject* parent = Object_Find(parentIndex); !parent) {
        Runtime_Error("Setting a non-existing parent.");
    } else if (Object_HasAncestor(parent, index)) {
        Runtime_Error("Creating a cycle in the parent relation.");
    } else {
        SetParent(o, parentIndex, parentIndex < 1000000 ? parent : nullptr);
        // The per-event lists are rebuilt from the event maps as they stand before the new
        // parent's events are copied in: the object joins those lists at the next rebuild.
        ObjectLists_Init();
    }
    InheritEvents(o);
}

void F_ObjectAdd(ARGS)
{
    const int index = Object_MaxIndex();
    Object_Add(index, "__ZKInternalObject__" + std::to_string(index));
    RValue_AssignReal(&result, index);
}

void F_ObjectDelete(ARGS)
{
    const int32_t index = Arg_GetInt32(argc, args, 0);
    RValue_AssignReal(&result, 0);
    if (!Object_Find(index)) {
        Runtime_Error("Trying to delete non-existing object.");
        return;
    }
    RValue_AssignReal(&result, Object_Remove(index) ? 1 : 0);
}

void F_ObjectEventClear(ARGS)
{
    CObject* o = ObjectArg(argc, args);
    const int type = Arg_GetInt32(argc, args, 1);
    const int number = Arg_GetInt32(argc, args, 2);
    // Clearing leaves the event in the table; only the per-event lists are rebuilt.
    if (o && o->FindOwnEvent(type, number)) ObjectLists_Init();
}

void F_ObjectEventAdd(ARGS) { DebugConsole_Printf("object_event_add :: deprecated function\n"); }

}  // namespace

void Function_Object_Register()
{
    Function_Add("object_exists", F_ObjectExists, 1);
    Function_Add("object_get_name", F_ObjectGetName, 1);
    Function_Add("object_get_sprite", F_ObjectGetIndex<&CObject::spriteIndex>, 1);
    Function_Add("object_get_solid", F_ObjectGetFlag<OBJECT_SOLID>, 1);
    Function_Add("object_get_visible", F_ObjectGetFlag<OBJECT_VISIBLE>, 1);
    Function_Add("object_get_persistent", F_ObjectGetFlag<OBJECT_PERSISTENT>, 1);
    Function_Add("object_get_mask", F_ObjectGetIndex<&CObject::maskIndex>, 1);
    Function_Add("object_get_parent", F_ObjectGetIndex<&CObject::parentIndex>, 1);
    Function_Add("object_get_physics", F_ObjectGetPhysics, 1);
    Function_Add("object_is_ancestor", F_ObjectIsAncestor, 2);
    Function_Add("object_set_sprite", F_ObjectSetIndex<&CObject::spriteIndex>, 2);
    Function_Add("object_set_solid", F_ObjectSetFlag<OBJECT_SOLID>, 2);
    Function_Add("object_set_visible", F_ObjectSetFlag<OBJECT_VISIBLE>, 2);
    Function_Add("object_set_persistent", F_ObjectSetFlag<OBJECT_PERSISTENT>, 2);
    Function_Add("object_set_mask", F_ObjectSetIndex<&CObject::maskIndex>, 2);
    Function_Add("object_set_parent", F_ObjectSetParent, 2);
    Function_Add("object_add", F_ObjectAdd, 0);
    Function_Add("object_delete", F_ObjectDelete, 1);
    Function_Add("object_event_clear", F_ObjectEventClear, 3);
    Function_Add("object_event_add", F_ObjectEventAdd, 4);
}
