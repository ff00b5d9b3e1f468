// Variable and struct access built-ins and the deep copy of values (see Function_Variable.h).
#include "Files/Function/Function_Variable.h"

#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "Files/Code/Array.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/GC.h"
#include "Files/Function/Function_Instance.h"
#include "Files/Function/Function_Internal.h"
#include "Files/Variable/VariableNames.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Files/Variable/ZKObjectBase.h"

namespace {

// Instances are script objects whose object part is their first base.
ZKObjectBase* InstanceObject(CInstance* instance) { return reinterpret_cast<ZKObjectBase*>(instance); }

bool IsInternalName(const char* name) { return name && name[0] == '@' && name[1] == '@'; }

// A cell of the object or of its prototype chain, or null.
RValue* FindCell(ZKObjectBase* object, int slot) {
    for (ZKObjectBase* o = object; o; o = o->m_prototype) {
        if (RValue* cell = o->FindOwnVar(slot)) return cell;
    }
    return nullptr;
}

bool IsInstanceBuiltin(ZKObjectBase* object, int slot) {
    return object->m_objectKind == OBJECT_KIND_INSTANCE && slot < VARIABLE_SLOT_BASE;
}

// Reads a slot (own cell, else the prototype chain); false when nothing holds it. A built-in
// variable of an instance is read through its getter; on any other object it is a plain member.
bool ReadSlot(ZKObjectBase* object, int slot, RValue* out) {
    if (!object || slot < 0) return false;
    if (IsInstanceBuiltin(object, slot)) {
        ScopedValue v;
        if (!Variable_GetValue(object, slot, BUILTIN_VAR_NO_INDEX, &v.v, false, false) || RValue_Kind(&v.v) == VALUE_UNSET)
            return false;
        RValue_SetCopy(out, &v.v);
        return true;
    }
    RValue* cell = FindCell(object, slot);
    if (!cell || RValue_Kind(cell) == VALUE_UNSET) return false;
    // A native property is read through its getter: the accessor object itself never reaches a script.
    if (RValue_IsProperty(cell)) {
        ScopedValue v;
        Property_Get(cell->pObj, object, &v.v, ARRAY_INDEX_NONE);
        if (RValue_Kind(&v.v) == VALUE_UNSET) return false;
        RValue_SetCopy(out, &v.v);
        return true;
    }
    RValue_SetCopy(out, cell);
    return true;
}

// Writes a slot through the variable model (read-only, managed-object and accessor rules, a
// stored array's owner), as a compiled assignment does.
void WriteSlot(ZKObjectBase* object, int slot, const RValue* value) {
    if (!object || slot < 0) return;
    // Released also when a built-in variable's setter refuses the value with a runtime error.
    ScopedValue copy;
    RValue_CopyConstruct(&copy.v, value);
    GCRoots_Push(object);
    struct Pop {
        ~Pop() { GCRoots_Pop(1); }
    } pop;
    Variable_SetValue(object, slot, BUILTIN_VAR_NO_INDEX, &copy.v);
    uint32_t k = RValue_Kind(value);
    if (k == VALUE_OBJECT && value->pObj) GC_WriteBarrier(object, value->pObj);
    if (k == VALUE_ARRAY && value->pArray) GC_WriteBarrier(object, value->pArray);
}

// A name's slot: the built-in variable's index (on structs a plain member of that id), else the
// slot of a user name. The empty text is a name like any other (a JSON key may be empty).
int SlotForRead(const char* name) {
    if (!name) return -1;
    int builtin = g_pfnBuiltinVariableFind ? g_pfnBuiltinVariableFind(name) : -1;
    return builtin >= 0 ? builtin : Variable_FindSlot(name);
}
int SlotForWrite(const char* name) {
    if (!name) return -1;
    int builtin = g_pfnBuiltinVariableFind ? g_pfnBuiltinVariableFind(name) : -1;
    return builtin >= 0 ? builtin : Variable_FindOrAddSlot(name);
}

std::string NameArg(int argc, RValue* args, int n) {
    const char* t = Arg_GetString(argc, args, n);
    return t ? std::string(t) : std::string();
}

const char* SlotName(int slot) {
    const char* n = Variable_SlotName(slot);
    return n ? n : "<unknown variable>";
}

}  // namespace

ZKObjectBase* Variable_ResolveTarget(CInstance* self, CInstance* other, const RValue* target) {
    uint32_t k = RValue_Kind(target);
    if (k == VALUE_OBJECT) return target->pObj;
    if (k == VALUE_STRING || k == VALUE_ARRAY || k == VALUE_UNDEFINED || k == VALUE_UNSET) return nullptr;
    int32_t id = RValue_GetInt32(target);
    switch (id) {
        case -1: return InstanceObject(self);
        case -2: return InstanceObject(other);
        case -5: return g_pGlobalObject;
        case -3:
        case -4: return id == -3 ? InstanceObject(Instance_FromTarget(self, other, id)) : nullptr;
        default: return InstanceObject(Instance_FromTarget(self, other, id));
    }
}

bool Variable_HasByName(ZKObjectBase* object, const char* name) {
    int slot = SlotForRead(name);
    if (!object || slot < 0) return false;
    if (object->m_objectKind == OBJECT_KIND_INSTANCE) {
        ScopedValue v;
        return ReadSlot(object, slot, &v.v);
    }
    return FindCell(object, slot) != nullptr;
}

void Variable_SetByName(CInstance* self, CInstance* other, const RValue* target, const RValue* name, const RValue* value) {
    RValue nameCopy = *name;
    const char* n = Arg_GetString(1, &nameCopy, 0);
    if (IsInternalName(n)) {
        Runtime_Error("illegal to use internal names (names that start with @@)");
        return;
    }
    ZKObjectBase* object = Variable_ResolveTarget(self, other, target);
    if (!object) return;
    WriteSlot(object, SlotForWrite(n), value);
}

void Variable_RemoveByName(CInstance* self, CInstance* other, const RValue* target, const RValue* name) {
    RValue nameCopy = *name;
    const char* n = Arg_GetString(1, &nameCopy, 0);
    ZKObjectBase* object = Variable_ResolveTarget(self, other, target);
    int slot = SlotForRead(n);
    if (!object || slot < 0 || !object->m_vars) return;
    IntPtrMap* map = object->m_vars;
    IntPtrMap::Entry* e = map->Find(slot);
    if (!e) {
        // A built-in name whose variable is held under the user slot of that name.
        slot = n ? Variable_FindSlot(n) : -1;
        e = slot >= 0 ? map->Find(slot) : nullptr;
        if (!e) return;
    }
    RValue* cell = e->value;
    // The map's removal callback (when the object has one) is told before the entry goes;
    // the cell itself is released here and given back to the pool.
    e->value = nullptr;
    map->Remove(slot);
    if (cell) {
        RValue_Free(cell);
        RValue_SetUndefined(cell);
        RValuePool_Free(cell, nullptr);
    }
}

// ---------------------------------------------------------------------------------------------
// Deep copy
// ---------------------------------------------------------------------------------------------

namespace {

// Source container -> its copy, for one variable_clone call.
struct CloneMap {
    std::unordered_map<const void*, RValue> copies;
    ~CloneMap() {
        for (auto& c : copies) RValue_Free(&c.second);
    }
};

// The collector's bookkeeping bits (on the mark stack, in a remembered set) describe one object
// only: a copy keeps its own.
constexpr uint32_t kCollectorBits = OBJECT_FLAG_GREY | OBJECT_FLAG_REMEMBERED;

// A method object like source, bound to newSelf.
void MakeReboundMethod(RValue* cell, CScriptRef* source, ZKObjectBase* newSelf) {
    if (source->m_compiled) {
        RValue v;
        RValue_SetUndefined(&v);
        v.flags = 0;
        Method_New(v, source->m_compiled, newSelf);
        if (ZKObjectBase* o = RValue_GetObject(&v)) {
            // The copy has the source's name, prototype and flags; only its self differs.
            o->m_className = source->m_className;
            o->m_prototype = source->m_prototype;
            if (o->m_prototype) GC_WriteBarrier(o, o->m_prototype);
            o->m_flags = (o->m_flags & kCollectorBits) | (source->m_flags & ~kCollectorBits);
        }
        RValue_Assign(cell, &v);
        RValue_Free(&v);
        return;
    }
    CScriptRef* ref = nullptr;
    if (source->m_builtin && !source->m_script) {
        ref = JS_NewNativeFunction(source->m_builtin, 0, false);
    } else {
        RValue v;
        RValue_SetUndefined(&v);
        v.flags = 0;
        RValue_NewMethodObject(v);
        ref = static_cast<CScriptRef*>(v.pObj);
    }
    if (!ref) return;
    ref->m_script = source->m_script;
    ref->m_builtin = source->m_builtin;
    ref->m_statics = source->m_statics;
    ref->m_className = source->m_className;
    ref->m_prototype = source->m_prototype;
    ref->m_flags = (ref->m_flags & kCollectorBits) | (source->m_flags & ~kCollectorBits);
    ScriptRef_Bind(ref, newSelf);
    RValue v;
    v.pObj = ref;
    v.flags = 0;
    v.kind = VALUE_OBJECT;
    RValue_Assign(cell, &v);
}

// One container being copied: the walk's place in its source and the copy it fills.
struct CloneFrame {
    RefDynamicArrayOfRValue* srcArray;  // the source array, or null for an object
    ZKObjectBase* srcObject;            // the source object, or null for an array
    RefDynamicArrayOfRValue* copyArray; // the copy being filled
    ZKObjectBase* copyObject;
    int32_t next;                       // array: the next index (downwards); object: the next entry
    double depth;                       // the depth this container was copied with
    int32_t pendingSlot;                // the element's index or slot while a nested copy fills it
    RValue element;                     // the copy of the element being stored
};

// The frames of one clone, released also when an error unwinds through it.
struct CloneStack {
    std::vector<CloneFrame> frames;
    ~CloneStack() {
        for (CloneFrame& f : frames) RValue_Free(&f.element);
    }
};

// Copies source into result, or starts the copy of a container: then its frame goes on the stack
// (its contents are copied by the walk in Clone) and true is returned.
bool CloneStart(RValue* result, const RValue* source, double depth, CloneMap* map, CloneStack* stack) {
    uint32_t k = RValue_Kind(source);
    const void* key = k == VALUE_ARRAY ? static_cast<const void*>(source->pArray)
                    : (k == VALUE_OBJECT ? static_cast<const void*>(source->pObj) : nullptr);
    if (key) {
        auto it = map->copies.find(key);
        if (it != map->copies.end()) {
            RValue_SetCopy(result, &it->second);
            return false;
        }
    }
    switch (k) {
        case VALUE_REAL: case VALUE_STRING: case VALUE_PTR: case VALUE_UNDEFINED: case VALUE_INT32:
        case VALUE_INT64: case VALUE_BOOL: case VALUE_REF:
            RValue_SetCopy(result, source);
            return false;
        case VALUE_UNSET:
            Runtime_Error("STRING argument is unset");
            return false;
        case VALUE_ARRAY:
        case VALUE_OBJECT:
            break;
        default:
            return false;  // vec3, vec4, vec44, accessor, null, iterator: left as the caller set it
    }
    if (depth <= 0 || !key) {
        RValue_SetCopy(result, source);
        return false;
    }
    CloneFrame f{};
    RValue_SetUndefined(&f.element);
    f.depth = depth;
    f.pendingSlot = -1;
    if (k == VALUE_ARRAY) {
        RefDynamicArrayOfRValue* src = source->pArray;
        RefDynamicArrayOfRValue* copy = Builtins_NewArray(*result, 0);
        if (!copy) return false;
        RValue held;
        RValue_CopyConstruct(&held, result);
        map->copies.emplace(key, held);
        f.srcArray = src;
        f.copyArray = copy;
        f.next = src->m_length - 1;
        stack->frames.push_back(f);
        return true;
    }
    ZKObjectBase* src = source->pObj;
    RValue_NewStruct(*result);
    Object_SetupPrototype(result);
    ZKObjectBase* copy = RValue_GetObject(result);
    if (!copy) return false;
    copy->m_className = src->m_className;
    copy->m_prototype = src->m_prototype;
    RValue held;
    RValue_CopyConstruct(&held, result);
    map->copies.emplace(key, held);
    if (!src->m_vars) return false;
    f.srcObject = src;
    f.copyObject = copy;
    f.next = 0;
    stack->frames.push_back(f);
    return true;
}

// The deep copy walks nested containers from a list of frames instead of calling itself, so a
// value nested to any depth is copied without running out of stack. Each container is copied in
// the order the one-level-at-a-time walk gives: its elements from the last index down, a struct's
// entries in map order, each element's own contents finished before the next element.
void Clone(RValue* result, CInstance*, CInstance*, const RValue* source, double depth, CloneMap* map) {
    CloneStack stack;
    if (!CloneStart(result, source, depth, map, &stack)) return;
    while (!stack.frames.empty()) {
        CloneFrame* f = &stack.frames.back();
        if (f->pendingSlot >= 0) {
            // A nested copy has finished: store it.
            if (f->srcArray) Builtins_ArraySet(f->copyArray, f->pendingSlot, &f->element);
            else WriteSlot(f->copyObject, f->pendingSlot, &f->element);
            f->pendingSlot = -1;
            RValue_Free(&f->element);
            RValue_SetUndefined(&f->element);
        }
        const RValue* value = nullptr;
        int32_t slot = -1;
        if (f->srcArray) {
            RefDynamicArrayOfRValue* src = f->srcArray;
            while (f->next >= 0 && f->next >= src->m_length) --f->next;
            if (f->next >= 0) {
                slot = f->next--;
                value = &src->m_items[slot];
            }
        } else {
            ZKObjectBase* src = f->srcObject;
            while (src->m_vars && f->next < src->m_vars->m_capacity) {
                IntPtrMap::Entry e = src->m_vars->m_entries[f->next++];
                if (e.hash <= 0 || !e.value) continue;
                RValue* v = e.value;
                if (RValue_Kind(v) == VALUE_OBJECT && v->pObj && v->pObj->m_objectKind == OBJECT_KIND_SCRIPTREF) {
                    WriteSlot(f->copyObject, e.key, v);
                    CScriptRef* method = static_cast<CScriptRef*>(v->pObj);
                    if (RValue_Kind(&method->m_boundSelf) == VALUE_OBJECT && method->m_boundSelf.pObj == src) {
                        RValue* cell = f->copyObject->FindOwnVar(e.key);
                        if (cell) MakeReboundMethod(cell, method, f->copyObject);
                    }
                    continue;
                }
                slot = e.key;
                value = v;
                break;
            }
        }
        if (!value) {
            stack.frames.pop_back();
            continue;
        }
        f->pendingSlot = slot;
        // The frame list may move as a nested copy is started: the element is reached by index.
        const size_t at = stack.frames.size() - 1;
        const double inner = f->depth - 1;
        RValue element;
        RValue_SetUndefined(&element);
        bool nested = false;
        try {
            nested = CloneStart(&element, value, inner, map, &stack);
        } catch (...) {
            RValue_Free(&element);
            throw;
        }
        stack.frames[at].element = element;
        (void)nested;  // a finished element is stored when its frame comes up again
    }
}

}  // namespace

void Method_CopyRebound(RValue* cell, CScriptRef* source, ZKObjectBase* newSelf) {
    if (cell && source && newSelf) MakeReboundMethod(cell, source, newSelf);
}

void Variable_CloneValue(RValue* result, CInstance* self, CInstance* other, const RValue* source, double depth) {
    CloneMap map;
    Clone(result, self, other, source, depth, &map);
}

void F_VariableClone(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    if (argc < 1) return;
    double depth = 128;
    if (argc >= 2) {
        depth = Arg_GetReal(argc, args, 1);
        if (!(depth > 0)) depth = 0;
    }
    Variable_CloneValue(&result, self, other, &args[0], depth);
}

// ---------------------------------------------------------------------------------------------
// Built-ins
// ---------------------------------------------------------------------------------------------

namespace {

// Built-in indexes from the instance-variable mark on are global built-in variables (score,
// room, ...): the global built-ins reach them through their getters and setters. Indexes below
// the mark are per-instance variables, which the global object does not have.
bool IsGlobalBuiltin(int slot) { return slot >= BuiltinVar_InstanceMark && slot < BuiltinVar_Count && slot < VARIABLE_SLOT_BASE; }
bool IsInstanceBuiltinName(int slot) { return slot >= 0 && slot < BuiltinVar_InstanceMark; }

bool ReadGlobalBuiltin(CInstance* self, int slot, RValue* out) {
    ScopedValue v;
    if (!BuiltinVar_Get(self, slot, BUILTIN_VAR_NO_INDEX, &v.v) || RValue_Kind(&v.v) == VALUE_UNSET) return false;
    RValue_SetCopy(out, &v.v);
    return true;
}

}  // namespace

void F_VariableGlobalExists(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    std::string name = NameArg(argc, args, 0);
    int slot = SlotForRead(name.c_str());
    ScopedValue v;
    bool found = IsGlobalBuiltin(slot) ? ReadGlobalBuiltin(self, slot, &v.v) : ReadSlot(g_pGlobalObject, slot, &v.v);
    RValue_AssignBool(&result, found);
}

void F_VariableGlobalGet(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    std::string name = NameArg(argc, args, 0);
    int slot = SlotForRead(name.c_str());
    if (IsInstanceBuiltinName(slot)) return;
    if (IsGlobalBuiltin(slot)) {
        if (!ReadGlobalBuiltin(self, slot, &result)) RValue_AssignUndefined(&result);
        return;
    }
    ReadSlot(g_pGlobalObject, slot, &result);
}

void F_VariableGlobalSet(RValue&, CInstance* self, CInstance*, int argc, RValue* args) {
    std::string name = NameArg(argc, args, 0);
    if (argc < 2) return;
    int slot = SlotForWrite(name.c_str());
    if (IsInstanceBuiltinName(slot)) return;
    if (IsGlobalBuiltin(slot)) {
        const BuiltinVariable& e = BuiltinVar_Table[slot];
        if (!e.setter) {
            Runtime_Error("unable to set built in variable %s\n", e.name);
            return;
        }
        // Released also when the setter refuses the value with a runtime error.
        ScopedValue copy;
        RValue_CopyConstruct(&copy.v, &args[1]);
        e.setter(self, BUILTIN_VAR_NO_INDEX, &copy.v);
        return;
    }
    WriteSlot(g_pGlobalObject, slot, &args[1]);
}

void F_VariableInstanceExists(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    RValue_AssignBool(&result, false);
    if (argc < 2) return;
    std::string name = NameArg(argc, args, 1);
    uint32_t k = RValue_Kind(&args[0]);
    bool number = k == VALUE_REAL || k == VALUE_INT32 || k == VALUE_INT64 || k == VALUE_BOOL || k == VALUE_REF;
    int32_t id = number ? RValue_GetInt32(&args[0]) : 0;
    if (!number || id == -5) {
        RValue_AssignBool(&result, Variable_HasByName(Variable_ResolveTarget(self, other, &args[0]), name.c_str()));
        return;
    }
    // A number names instances: the variable exists when any live one of them has it.
    for (CInstance* inst : Instance_LiveOfTarget(self, other, id)) {
        if (Variable_HasByName(InstanceObject(inst), name.c_str())) {
            RValue_AssignBool(&result, true);
            return;
        }
    }
}

void F_VariableGet(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    if (argc < 2) return;
    std::string name = NameArg(argc, args, 1);
    ZKObjectBase* object = Variable_ResolveTarget(self, other, &args[0]);
    if (!ReadSlot(object, SlotForRead(name.c_str()), &result)) RValue_AssignUndefined(&result);
}

void F_VariableSet(RValue&, CInstance* self, CInstance* other, int argc, RValue* args) {
    if (argc < 3) return;
    Variable_SetByName(self, other, &args[0], &args[1], &args[2]);
}

void F_VariableGetNames(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    RefDynamicArrayOfRValue* out = Builtins_NewArray(result, 0);
    if (argc < 1 || !out) return;
    ZKObjectBase* object = Variable_ResolveTarget(self, other, &args[0]);
    if (!object || !object->m_vars) return;
    int32_t n = 0;
    IntPtrMap* map = object->m_vars;
    for (int32_t i = 0; i < map->m_capacity; ++i) {
        const IntPtrMap::Entry& e = map->m_entries[i];
        if (e.hash <= 0) continue;
        const char* name = SlotName(e.key);
        if (name[0] == '<' && name[1] == 'u') continue;
        ScopedValue s;
        RValue_AssignString(&s.v, name);
        Builtins_ArraySet(out, n++, &s.v);
    }
}

void F_VariableNamesCount(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    ZKObjectBase* object = argc > 0 ? Variable_ResolveTarget(self, other, &args[0]) : nullptr;
    if (!object) {
        RValue_AssignReal(&result, -1);
        return;
    }
    RValue_AssignReal(&result, object->m_vars ? object->m_vars->m_count : 0);
}

void F_VariableStructRemove(RValue&, CInstance* self, CInstance* other, int argc, RValue* args) {
    if (argc < 2) return;
    Variable_RemoveByName(self, other, &args[0], &args[1]);
}

namespace {
void SetWithResult(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args, bool post) {
    if (argc < 3) return;
    std::string name = NameArg(argc, args, 1);
    if (IsInternalName(name.c_str())) {
        Runtime_Error("illegal to use internal names (names that start with @@)");
        return;
    }
    int slot = SlotForWrite(name.c_str());
    ZKObjectBase* object = Variable_ResolveTarget(self, other, &args[0]);
    if (!object) return;
    // A member of a struct or instance (not the global object, not a built-in variable) is
    // stored into the object's own cell by the array-assignment rule; anything else goes through
    // the variable model.
    const bool ownCell = object != g_pGlobalObject && slot > BuiltinVar_InstanceMark;
    if (post) {
        // The previous value as the write finds it: on a member the object's own cell (a cell
        // made now is unset; the static chain's value is not the member's own), else the slot as
        // read; nothing read leaves it unset.
        RValue* own = ownCell ? object->FindOwnVar(slot) : nullptr;
        bool found = own ? (RValue_SetCopy(&result, own), true) : !ownCell && ReadSlot(object, slot, &result);
        if (!found) {
            RValue_Free(&result);
            result.v64 = 0;
            result.flags = 0;
            result.kind = VALUE_UNSET;
        }
    }
    if (ownCell) {
        // The managed-object rules of a rollback game still hold: stored unchecked, a reference to
        // an unmanaged instance reads back undefined after the next rollback (lost), and a write
        // while drawing makes the re-run of a frame differ from its first run.
        if (Variable_ManagedGuard(object, slot, &args[2])) return;
        GCRoots_Push(object);
        RValue* cell = object->m_slots && static_cast<uint32_t>(slot) < object->m_slotCount ? &object->m_slots[slot]
                                                                                           : object->GetOrCreateOwnVar(slot);
        if (cell) Array_SetValue(cell, &args[2], object, ARRAY_INDEX_NONE);
        GCRoots_Pop(1);
        uint32_t k = RValue_Kind(&args[2]);
        if (k == VALUE_OBJECT && args[2].pObj) GC_WriteBarrier(object, args[2].pObj);
        if (k == VALUE_ARRAY && args[2].pArray) GC_WriteBarrier(object, args[2].pArray);
    } else {
        WriteSlot(object, slot, &args[2]);
    }
    if (!post) RValue_SetCopy(&result, &args[2]);
}
}  // namespace

void F_VariableStructSetPre(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    SetWithResult(result, self, other, argc, args, false);
}

void F_VariableStructSetPost(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    SetWithResult(result, self, other, argc, args, true);
}

void F_VariableGetHash(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    std::string name = NameArg(argc, args, 0);
    // A built-in name gives its built-in index: the slot its variable really lives in.
    RValue_AssignReal(&result, SlotForWrite(name.c_str()));
}

void F_StructGetFromHash(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    if (argc < 2) return;
    ZKObjectBase* object = Variable_ResolveTarget(self, other, &args[0]);
    if (!ReadSlot(object, Arg_GetInt32(argc, args, 1), &result)) RValue_AssignUndefined(&result);
}

void F_StructSetFromHash(RValue&, CInstance* self, CInstance* other, int argc, RValue* args) {
    if (argc < 3) return;
    ZKObjectBase* object = Variable_ResolveTarget(self, other, &args[0]);
    // Any slot id is written, built-in ones too, so that the id variable_get_hash gives for a
    // built-in name reaches the same variable as struct_get_from_hash reads.
    WriteSlot(object, Arg_GetInt32(argc, args, 1), &args[2]);
}

void F_StructForeach(RValue&, CInstance* self, CInstance* other, int argc, RValue* args) {
    if (argc < 1 || RValue_Kind(&args[0]) != VALUE_OBJECT) {
        Runtime_Error("struct_foreach :: argument 0 should be of type struct");
        return;
    }
    RValue* f = Arg_GetCallable(argc, args, 1, self, other);
    if (!f) return;
    ScopedValue callable;
    RValue_CopyConstruct(&callable.v, f);
    ZKObjectBase* object = args[0].pObj;
    if (!object) return;
    GCRoots_Push(object);
    struct Pop {
        ~Pop() { GCRoots_Pop(1); }
    } pop;
    // The map is read again at every step: a callback may add variables (and grow it).
    for (int32_t i = 0; object->m_vars && i < object->m_vars->m_capacity; ++i) {
        IntPtrMap::Entry e = object->m_vars->m_entries[i];
        if (e.hash <= 0 || !e.value) continue;
        RValue argv[2];
        RValue_SetUndefined(&argv[0]);
        argv[0].flags = 0;
        RValue_AssignString(&argv[0], SlotName(e.key));
        RValue* member = e.value;  // the cell as it is: a native property is handed over as its accessor
        CallbackArgHold held(member);  // a callback that stores into the member keeps this one alive
        std::memcpy(&argv[1], &held.value(), sizeof(RValue));
        ScopedValue nameHold;
        std::memcpy(&nameHold.v, &argv[0], sizeof(RValue));
        ScopedValue r;
        Callback_Invoke(self, other, r.v, &callable.v, 2, argv);
    }
}

void F_StaticGet(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 1) return;
    ZKObjectBase* found = nullptr;
    if (RValue_Kind(&args[0]) == VALUE_OBJECT && args[0].pObj && args[0].pObj->m_objectKind != OBJECT_KIND_INSTANCE) {
        found = args[0].pObj->m_prototype;
    } else if (RValue_Kind(&args[0]) != VALUE_OBJECT || args[0].pObj) {
        // Any other value, an instance too, is read as a function index.
        found = Script_GetStatics(RValue_GetInt32(&args[0]));
    }
    if (!found) return;
    RValue_Free(&result);
    result.pObj = found;
    result.flags = 0;
    result.kind = VALUE_OBJECT;
}

void F_StaticSet(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    ZKObjectBase* a = Arg_GetStruct(argc, args, 0);
    if (!a) return;
    ZKObjectBase* b = Arg_GetStruct(argc, args, 1);
    if (!b) return;
    // Refused: a looping static chain makes every lookup of a name it lacks walk it for ever (the game hangs).
    for (ZKObjectBase* p = b; p; p = p->m_prototype)
        if (p == a) {
            Runtime_Error("static_set :: the static struct would contain the struct itself");
            return;
        }
    a->m_prototype = b;
    GC_WriteBarrier(a, b);
}
