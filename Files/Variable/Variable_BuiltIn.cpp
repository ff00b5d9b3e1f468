// The built-in variable table, its name index and variable access by slot id.
#include "Files/Variable/Variable_BuiltIn.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Array.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Support.h"
#include "Files/Code/Code_With.h"
#include "Files/Code/GC.h"
#include "Files/Code/RValue.h"
#include "Files/Code/VM.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Main.h"
#include "Files/Variable/VariableNames.h"
#include "Files/Variable/Variable_BuiltIn_InstanceState.h"
#include "Files/Variable/ZKObjectBase.h"

// A variable's id is its index here, given out in registration order, so the instance built-ins
// registered first hold the lowest ids. Slot ids from 100000 up belong to names outside this
// table.
BuiltinVariable BuiltinVar_Table[BUILTIN_VAR_CAPACITY];
int BuiltinVar_Count = 0;
// Ids below this mark are instance built-ins. Variable_GetValue and Variable_SetValue go through a
// getter or setter only for slots under it, and only when the object is an instance; other slots
// are ordinary cells.
int BuiltinVar_InstanceMark = 0;
// Tells ReportRule that a lookup failed for want of an instance rather than of the variable.
// Variable_GetFromId and Variable_GetFromIdQuiet clear it on entry, so it describes the latest of
// those lookups.
bool g_InstanceNotFound = false;
// One byte per global variable, indexed by slot id - 100000. The block is owned here and must
// change together with its count below.
uint8_t* g_GlobalVariableKinds = nullptr;
int32_t g_GlobalVariableKindCount = 0;

namespace {
// ---- name index: Robin Hood map from name to table index ----------------------------------
struct NameSlot {
    int32_t value;
    // Borrowed: the pointer given to BuiltinVar_Register is kept, not the copy the table makes, so
    // that text has to outlive the index.
    const char* key;
    int32_t hash;  // 0: empty
};
NameSlot* g_slots = nullptr;
// g_size must stay a power of two, because slots are found with hash & (g_size - 1). g_threshold
// is 60% of it, rounded down.
int32_t g_size = 0, g_used = 0, g_threshold = 0;

// Masking off the top bit keeps the hash non-negative, which the hash > 0 test during growth
// relies on.
int32_t NameHash(const char* name)
{
    return static_cast<int32_t>(VariableNames_Hash(name, static_cast<int>(std::strlen(name))) & 0x7FFFFFFFu);
}

// Drops the old slots without rehashing them, so it is for starting afresh. calloc matters: a zero
// hash is what marks a slot empty. A size of 128 gives a threshold of 76.
void IndexCreate(int32_t size)
{
    std::free(g_slots);
    g_slots = static_cast<NameSlot*>(std::calloc(static_cast<size_t>(size), sizeof(NameSlot)));
    g_size = size;
    g_used = 0;
    g_threshold = static_cast<int32_t>(size * 0.6);
}

// Robin Hood placement: whichever entry is further from its home slot keeps the place, and the
// other is carried on to the next one. This keeps probe distances even and lets IndexFind stop
// early. The loop ends at an empty slot, so the map must never be full; the growth step in
// IndexInsert sees to that.
void IndexPlace(NameSlot entry)
{
    const int32_t mask = g_size - 1;
    int32_t slot = entry.hash & mask;
    int32_t d = 0;
    for (;;) {
        NameSlot& s = g_slots[slot];
        if (s.hash == 0) {
            s = entry;
            return;
        }
        // Distance of the resident from its home slot, with wrap-around. With 128 slots, a home of
        // 126 and the entry now in slot 1: (1 + 128 - 126) & 127 = 3.
        const int32_t e = (slot + g_size - (s.hash & mask)) & mask;
        if (e < d) {
            std::swap(s, entry);
            // The carried entry is now the evicted one, so the count goes on from its own
            // distance, not from the newcomer's.
            d = e;
        } else if (e == d && s.hash == entry.hash && std::strcmp(s.key, entry.key) == 0) {
            // The same name registered again replaces the old value. IndexInsert has already
            // counted the entry, so the count is taken back.
            s.key = entry.key;
            s.value = entry.value;
            --g_used;
            return;
        }
        slot = (slot + 1) & mask;
        ++d;
    }
}

void IndexInsert(const char* key, int32_t value)
{
    // Checked before the new entry goes in: with 128 slots the 78th insertion finds 77 in use,
    // over the threshold of 76, and doubles the map to 256 slots with a threshold of 153.
    if (g_used > g_threshold) {
        NameSlot* old = g_slots;
        const int32_t oldSize = g_size;
        g_slots = static_cast<NameSlot*>(std::calloc(static_cast<size_t>(oldSize) * 2, sizeof(NameSlot)));
        g_size = oldSize * 2;
        g_threshold = static_cast<int32_t>(g_size * 0.6);
        // Home slots depend on the mask, so the old entries are placed anew instead of copied.
        // Their names are distinct already, so g_used does not change here.
        for (int32_t i = 0; i < oldSize; ++i)
            if (old[i].hash > 0) IndexPlace(old[i]);
        std::free(old);
    }
    // Must come before IndexPlace, which takes the count back when the name was already present.
    ++g_used;
    IndexPlace(NameSlot{value, key, NameHash(key)});
}

// Gives the table index for a name, or -1 when it is absent, null or the index has not been made.
int32_t IndexFind(const char* key)
{
    if (!g_slots || !key) return -1;
    const int32_t h = NameHash(key);
    const int32_t mask = g_size - 1;
    int32_t slot = h & mask;
    for (int32_t i = 0; i <= g_size; ++i) {
        const NameSlot& s = g_slots[slot];
        if (s.hash == 0) return -1;
        // Equal hashes alone do not make a match: a script name whose hash collides with a
        // built-in's must not be bound to the built-in.
        if (s.hash == h && std::strcmp(s.key, key) == 0) return s.value;
        const int32_t e = (slot + g_size - (s.hash & mask)) & mask;
        // A resident closer to its home than the probe has travelled would have been evicted by
        // the key at insertion, so the key cannot lie further on.
        if (e < i) return -1;
        slot = (slot + 1) & mask;
    }
    return -1;
}

// BuiltinVar_Clear compares the lookup hooks with the addresses of these two functions, so that it
// removes them only while they are still the ones installed.
int FindForNames(const char* name) { return BuiltinVar_Find(name); }
const char* NameForNames(int index) { return BuiltinVar_GetName(index); }

bool IsInstance(const ZKObjectBase* o) { return o && o->m_objectKind == OBJECT_KIND_INSTANCE; }

const char* SlotName(int32_t slot)
{
    if (slot >= 0 && slot < BuiltinVar_Count) return BuiltinVar_Table[slot].name;
    const char* n = Variable_SlotName(slot);
    // A slot id from a data file's code may have no name: a null text through %s is undefined.
    return n ? n : "<unknown>";
}

const char* ObjectNameOrNull(int32_t index)
{
    CObject* o = Object_Find(index);
    return o ? o->name.c_str() : "(null)";
}

// Rule R.
void ReportRule(int32_t target, int32_t slot, int32_t arrayIndex, bool fromValue, const void* address)
{
    // The causes are tried in order: a pending array index error, then a missing instance, then
    // the general message. The index error is copied and cleared before it is raised, so that it
    // is not reported again for a later, unrelated failure.
    if (g_ArrayIndexError.pending) {
        const int32_t index = g_ArrayIndexError.index, length = g_ArrayIndexError.length;
        ArrayIndexError_Clear();
        Runtime_Error("Variable Index [%d] out of range [%d] - %d.%d(%d,%d)", index, length, target, slot, slot,
                      arrayIndex);
    } else if (g_InstanceNotFound) {
        Runtime_Error("Unable to find any instance for object index '%d' name '%s'", target, ObjectNameOrNull(target));
    } else if (fromValue) {
        Runtime_Error("Unable to get variable %s from object %p\n", SlotName(slot), address);
    } else {
        Runtime_Error("Variable Get %d (%d, %d)", target, slot, arrayIndex);
    }
}

bool IsNumberKind(uint32_t kind)
{
    return kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64 || kind == VALUE_BOOL || kind == VALUE_REF;
}

// Saves the current variable owner when made and puts it back on leaving the scope, so each return
// path of Variable_GetValue restores it, also when reads nest.
struct OwnerScope {
    ZKObjectBase* saved = g_pCurrentVariableOwner;
    ~OwnerScope() { g_pCurrentVariableOwner = saved; }
};
}  // namespace

// ---- table --------------------------------------------------------------------------------------
void BuiltinVar_Init()
{
    // The order matters: clearing resets the ids to 0, and the instance variables must be
    // registered before the mark is taken and the globals after it. If 100 instance variables were
    // registered, they would have ids 0 to 99, the mark would be 100 and the first global would
    // get id 100.
    BuiltinVar_Clear();
    IndexCreate(128);
    BuiltinVar_RegisterInstance();
    BuiltinVar_InstanceMark = BuiltinVar_Count;
    BuiltinVar_RegisterGlobals();
    g_pfnBuiltinVariableFind = FindForNames;
    g_pfnBuiltinVariableName = NameForNames;
}

// The new variable's id is the count before the call. Past the table's capacity a message is shown
// and the variable is left out. The last argument is ignored: whether a variable can be set
// follows from its having a setter.
void BuiltinVar_Register(const char* name, BuiltinVarGetter getter, BuiltinVarSetter setter, int /*settable*/)
{
    if (BuiltinVar_Count >= BUILTIN_VAR_CAPACITY) {
        Common_ShowMessage("INTERNAL ERROR: Adding too many variables");
        return;
    }
    if (!g_slots) IndexCreate(128);
    BuiltinVariable& e = BuiltinVar_Table[BuiltinVar_Count];
    // After BuiltinVar_Clear the name is null and this does nothing; otherwise it releases the
    // copy held by the entry being reused.
    std::free(e.name);
    e.name = strdup(name);
    e.getter = getter;
    e.setter = setter;
    e.settable = setter != nullptr;
    IndexInsert(name, BuiltinVar_Count);
    ++BuiltinVar_Count;
}

int BuiltinVar_Find(const char* name) { return IndexFind(name); }

const char* BuiltinVar_GetName(int index)
{
    if (index < 0 || index >= BuiltinVar_Count) return "<unknown built-in variable>";
    return BuiltinVar_Table[index].name;
}

// A false result leaves out unset. The getter is called without a null test, so each variable has
// to be registered with one.
bool BuiltinVar_Get(CInstance* self, int32_t id, int32_t arrayIndex, RValue* out)
{
    RValue_SetUnset(out);
    if (id < 0 || id > 9999 || id >= BuiltinVar_Count) return false;
    return BuiltinVar_Table[id].getter(self, arrayIndex, out);
}

bool BuiltinVar_Set(CInstance* self, int32_t id, int32_t arrayIndex, RValue* value)
{
    if (id < 0 || id > 9999 || id >= BuiltinVar_Count) return false;
    const BuiltinVariable& e = BuiltinVar_Table[id];
    // A read-only variable gives false without a message here; Variable_SetValue raises an error
    // for the same case.
    if (!e.setter) return false;
    return e.setter(self, arrayIndex, value);
}

// Releases all that BuiltinVar_Init and the global kinds own. It walks the whole table rather than
// the entries in use, which also leaves it harmless to call before the first registration. The
// names in the index are borrowed and are not freed through it.
void BuiltinVar_Clear()
{
    for (BuiltinVariable& e : BuiltinVar_Table) {
        std::free(e.name);
        e = BuiltinVariable{};
    }
    BuiltinVar_Count = 0;
    BuiltinVar_InstanceMark = 0;
    std::free(g_slots);
    g_slots = nullptr;
    g_size = g_used = g_threshold = 0;
    std::free(g_GlobalVariableKinds);
    g_GlobalVariableKinds = nullptr;
    g_GlobalVariableKindCount = 0;
    if (g_pfnBuiltinVariableFind == FindForNames) g_pfnBuiltinVariableFind = nullptr;
    if (g_pfnBuiltinVariableName == NameForNames) g_pfnBuiltinVariableName = nullptr;
}

// Ties go to the even neighbour: 2.5 gives 2 and 3.5 gives 4. NaN gives 0, and values beyond the
// int32 range are held at its ends before the cast, since casting a double that does not fit is
// undefined.
int32_t BuiltinVar_Round(double d)
{
    if (std::isnan(d)) return 0;
    const double r = std::nearbyint(d);  // default rounding mode: nearest, ties to even
    if (r >= 2147483647.0) return 2147483647;
    if (r <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(r);
}

double BuiltinVar_Number(const RValue* value)
{
    return RValue_Kind(value) == VALUE_REAL ? value->val : RValue_GetReal(value);
}

// ---- one object ---------------------------------------------------------------------------------
bool Variable_GetValue(ZKObjectBase* object, int32_t slot, int32_t arrayIndex, RValue* out, bool forWrite, bool grow)
{
    RValue_SetUnset(out);
    if (!object) return false;
    if (slot >= 0 && slot <= 9999 && IsInstance(object) && slot < BuiltinVar_InstanceMark)
        return BuiltinVar_Table[slot].getter(static_cast<CInstance*>(object), arrayIndex, out);
    OwnerScope scope;
    g_pCurrentVariableOwner = object;
    // Slots within m_slotCount are reached directly by index, others through FindOwnVar.
    RValue* cell = object->m_slots && slot >= 0 && static_cast<uint32_t>(slot) < object->m_slotCount
                       ? &object->m_slots[slot]
                       : object->FindOwnVar(slot);
    if (!cell) {
        // An object without a prototype starts the walk at the running function's statics.
        ZKObjectBase* chain = object->m_prototype ? object->m_prototype : VM_RunningStatics();
        // A chain that loops (a constructor run with its own prototype as self) would be walked
        // for ever: a second walker at half speed meets the first once the walk is in the loop.
        ZKObjectBase* slow = chain;
        // Makes slow move on every second pass. For a chain A -> B -> A: the first pass leaves
        // slow at A, the second moves it to B, and on the third p is A, whose prototype is B, so
        // the walk ends.
        bool step = false;
        for (ZKObjectBase* p = chain; p; p = p->m_prototype) {
            RValue* found = p->FindOwnVar(slot);
            if (found) {
                // The owner becomes the prototype that holds the cell, while Array_GetElement is
                // still given the object the read began with.
                g_pCurrentVariableOwner = p;
                return Array_GetElement(out, found, object, arrayIndex, forWrite, grow);
            }
            if (step) slow = slow->m_prototype;
            step = !step;
            if (p->m_prototype && p->m_prototype == slow) break;
        }
        if (!forWrite) return false;
        // The element about to be written needs an array to live in. It goes on the object, not on
        // a prototype, so that objects sharing the prototype do not see it.
        cell = object->GetOrCreateOwnVar(slot);
        RValue_AssignNewArray(cell, 0);
        // The object now refers to a new array, which the garbage collector has to be told of.
        GC_WriteBarrier(object, reinterpret_cast<ZKObjectBase*>(cell->pArray));
    }
    return Array_GetElement(out, cell, object, arrayIndex, forWrite, grow);
}

bool g_ManagedMode = false;

// True means the write must not happen and an error has been raised. Only instances whose object
// carries OBJECT_MANAGED are concerned: they refuse all writes while the room's lock is raised,
// and otherwise refuse references to instances that are not managed.
bool Variable_ManagedWriteRefused(ZKObjectBase* object, int32_t slot, const RValue* value)
{
    if (!IsInstance(object)) return false;
    auto* inst = static_cast<CInstance*>(object);
    if (!inst->m_pObject || !(inst->m_pObject->flags & OBJECT_MANAGED)) return false;
    const char* objectName = inst->m_pObject->name.c_str();
    if (Room_ManagedLockRaised()) {
        Runtime_Error("Writing to variable '%s' in managed object '%s' which is read-only. %s", Variable_SlotName(slot),
                      objectName, Room_ManagedLockReason());
        return true;
    }
    // A reference keeps its type tag in the upper 32 bits and the instance id in the lower 32. If
    // the id finds no instance, the write is not refused.
    if (value && RValue_Kind(value) == VALUE_REF && static_cast<uint32_t>(value->v64 >> 32) == RVALUE_REF_INSTANCE_TAG) {
        CInstance* target = Instance_Find(static_cast<int32_t>(value->v64));
        if (target && !(target->m_flags & INSTANCE_MANAGED)) {
            Runtime_Error("Writing reference to unmanaged object '%s' to variable '%s' in managed object '%s'.",
                          target->m_pObject ? target->m_pObject->name.c_str() : "<undefined>", Variable_SlotName(slot),
                          objectName);
            return true;
        }
    }
    return false;
}

bool Variable_SetValue(ZKObjectBase* object, int32_t slot, int32_t arrayIndex, RValue* value)
{
    if (!object) return false;
    // A write stopped by the guard returns true, so callers do not treat it as a failed set.
    if (Variable_ManagedGuard(object, slot, value)) return true;
    if (slot >= 0 && slot <= 9999 && IsInstance(object) && slot < BuiltinVar_InstanceMark) {
        const BuiltinVariable& e = BuiltinVar_Table[slot];
        if (e.setter) return e.setter(static_cast<CInstance*>(object), arrayIndex, value);
        Runtime_Error("unable to set built in variable %s\n", e.name);
        return false;
    }
    // Keeps the object rooted while a cell may be created and the value assigned. The push must be
    // matched by the pop below, so a return added between them would need its own pop.
    GCRoots_Push(object);
    RValue* cell = object->m_slots && slot >= 0 && static_cast<uint32_t>(slot) < object->m_slotCount
                       ? &object->m_slots[slot]
                       : object->FindOwnVar(slot);
    // With no own cell, an accessor on the direct prototype takes the write. An ordinary value
    // there does not: the object gets its own variable, which then hides the prototype's.
    if (!cell && object->m_prototype) {
        RValue* up = object->m_prototype->FindOwnVar(slot);
        if (up && RValue_Kind(up) == VALUE_OBJECT && up->pObj && up->pObj->m_objectKind == OBJECT_KIND_ACCESSOR)
            cell = up;
    }
    if (!cell) cell = object->GetOrCreateOwnVar(slot);
    Array_SetValue(cell, value, object, arrayIndex);
    GCRoots_Pop(1);
    return true;
}

// ---- by id ------------------------------------------------------------------------------------
bool Variable_GetFromObjectIndex(int32_t objectIndex, int32_t slot, int32_t arrayIndex, RValue* out, bool forWrite,
                                 bool grow)
{
    // Reads from the first live instance only. Having none counts as success and leaves out
    // untouched, where the quiet form below returns false and sets g_InstanceNotFound.
    CInstance* inst = Object_FirstLiveInstance(objectIndex);
    if (!inst) return true;
    return Variable_GetValue(inst, slot, arrayIndex, out, forWrite, grow);
}

bool Variable_GetFromObjectIndexQuiet(int32_t objectIndex, int32_t slot, int32_t arrayIndex, RValue* out,
                                      bool forWrite, bool grow)
{
    CInstance* inst = Object_FirstLiveInstance(objectIndex);
    if (!inst) {
        g_InstanceNotFound = true;
        return false;
    }
    return Variable_GetValue(inst, slot, arrayIndex, out, forWrite, grow);
}

// Chooses by id: -3 is the first instance in the room that is not gone, -5 the global object, -4
// gives undefined, 0 to 99999 is an object index and 100000 up an instance id. Other negative ids
// count as not found; -1 and -2 are resolved by Variable_GetFromTarget beforehand.
bool Variable_GetFromId(int32_t id, int32_t slot, int32_t arrayIndex, RValue* out, bool forWrite, bool grow)
{
    g_InstanceNotFound = false;
    bool ok;
    if (id == -3) {
        // Without a running room this fails with no message, as it leaves before ReportRule.
        if (!g_RunRoom) return false;
        CInstance* first = nullptr;
        for (CInstance* inst : g_RunRoom->active)
            if (!inst->IsGone()) { first = inst; break; }
        if (!first) {
            g_InstanceNotFound = true;
            ok = false;
        } else {
            ok = Variable_GetValue(first, slot, arrayIndex, out, forWrite, grow);
        }
    } else if (id == -5) {
        ok = Variable_GetValue(g_pGlobalObject, slot, arrayIndex, out, forWrite, grow);
    } else if (id == -4) {
        RValue_SetUndefined(out);
        return true;
    } else if (id >= 0 && id < 100000) {
        ok = Variable_GetFromObjectIndex(id, slot, arrayIndex, out, forWrite, grow);
    } else if (id >= 100000) {
        CInstance* inst = Instance_Find(id);
        // A missing or destroyed instance is no error here: the call returns true and out keeps
        // what the caller put there.
        if (!inst || (inst->m_flags & (INSTANCE_DESTROYED | INSTANCE_ROLLBACK_DESTROYED))) return true;
        ok = Variable_GetValue(inst, slot, arrayIndex, out, forWrite, grow);
    } else {
        g_InstanceNotFound = true;
        ok = false;
    }
    if (!ok) ReportRule(id, slot, arrayIndex, false, nullptr);
    return ok;
}

bool Variable_GetFromValue(RValue* target, int32_t slot, int32_t arrayIndex, RValue* out, bool forWrite, bool grow)
{
    if (RValue_Kind(target) == VALUE_OBJECT) {
        ZKObjectBase* o = target->pObj;
        if (Variable_GetValue(o, slot, arrayIndex, out, forWrite, grow)) return true;
        // The message names the object index for an instance and -1 for other kinds of object.
        const int32_t number = IsInstance(o) ? static_cast<CInstance*>(o)->object_index : -1;
        ReportRule(number, slot, arrayIndex, true, o);
        return false;
    }
    const int32_t id = RValue_GetInt32(target);
    if (Variable_GetFromId(id, slot, arrayIndex, out, forWrite, grow)) return true;
    ReportRule(id, slot, arrayIndex, true, g_pCurrentSelf);
    return false;
}

// Raises no message itself; a failure is left to the caller, with g_InstanceNotFound telling why.
// Unlike Variable_GetFromId, it takes -4 and -5 as not found, and a destroyed instance is a
// failure.
bool Variable_GetFromIdQuiet(int32_t id, int32_t slot, int32_t arrayIndex, RValue* out, bool forWrite, bool grow)
{
    g_InstanceNotFound = false;
    if (id == -3) {
        if (g_RunRoom)
            for (CInstance* inst : g_RunRoom->active)
                if (!inst->IsGone()) return Variable_GetValue(inst, slot, arrayIndex, out, forWrite, grow);
        g_InstanceNotFound = true;
        return false;
    }
    if (id < 0) {
        g_InstanceNotFound = true;
        return false;
    }
    if (id < 100000) return Variable_GetFromObjectIndexQuiet(id, slot, arrayIndex, out, forWrite, grow);
    CInstance* inst = Instance_Find(id);
    if (!inst || (inst->m_flags & (INSTANCE_DESTROYED | INSTANCE_ROLLBACK_DESTROYED))) {
        g_InstanceNotFound = true;
        return false;
    }
    return Variable_GetValue(inst, slot, arrayIndex, out, forWrite, grow);
}

bool Variable_GetFromIdReporting(int32_t id, int32_t slot, int32_t arrayIndex, RValue* out)
{
    if (Variable_GetFromIdQuiet(id, slot, arrayIndex, out, false, false)) return true;
    ReportRule(id, slot, arrayIndex, false, nullptr);
    return false;
}

void Variable_GetFromTarget(RValue* target, int32_t slot, int32_t arrayIndex, RValue* out, CInstance* self,
                            CInstance* other)
{
    // An object is read directly and a failure passes silently, leaving out unset. Ids go through
    // the reporting path.
    if (RValue_Kind(target) == VALUE_OBJECT) {
        Variable_GetValue(target->pObj, slot, arrayIndex, out, false, false);
        return;
    }
    int32_t id = RValue_GetInt32(target);
    // The lookup by id does not know -1 and -2, so they become the ids of self and other. When
    // that instance is null, -4 is passed on, which the quiet lookup rejects, so the
    // missing-instance error is raised.
    if (id == -1) id = self ? self->id : -4;
    else if (id == -2) id = other ? other->id : -4;
    Variable_GetFromIdReporting(id, slot, arrayIndex, out);
}

// Writes to each instance the id designates, so several may change in one call. The result is that
// of the last write made, not a summary of them. Negative ids other than -3 return false without a
// message.
bool Variable_SetOnId(int32_t id, int32_t slot, int32_t arrayIndex, RValue* value)
{
    bool result = false;
    if (id == -3) {
        if (!g_RunRoom) return false;
        bool found = false;
        // A copy: a setter may run events that change the list.
        std::vector<CInstance*> list = g_RunRoom->active;
        for (CInstance* inst : list) {
            // A setter run for an earlier instance may have removed this one since the copy was
            // taken.
            if (inst->IsGone()) continue;
            found = true;
            result = Variable_SetValue(inst, slot, arrayIndex, value);
        }
        if (!found) Runtime_Error("Unable to find any instance for object index '%d'", -3);
        return result;
    }
    if (id >= 100000) {
        CInstance* inst = Instance_Find(id);
        if (!inst) {
            Runtime_Error("Unable to find any instance for object index '%d'", id);
            return false;
        }
        if (inst->m_flags & (INSTANCE_DESTROYED | INSTANCE_ROLLBACK_DESTROYED)) return false;
        return Variable_SetValue(inst, slot, arrayIndex, value);
    }
    if (id >= 0) {
        std::vector<CInstance*> list;
        Object_GatherInstances(id, list, true);
        // Marks where the pending instances begin, as they are tested with IsGone and the first
        // group is not. With 3 gathered and 2 pending, entries 0 to 2 are written and 3 and 4 only
        // if not gone.
        const size_t listed = list.size();
        Object_GatherPending(id, list, false, true);
        for (size_t i = 0; i < list.size(); ++i)
            if (i < listed || !list[i]->IsGone()) result = Variable_SetValue(list[i], slot, arrayIndex, value);
        // A match waiting on a pending list counts as found even when it is not live.
        if (list.empty())
            Runtime_Error("Unable to find any instance for object index '%d' name '%s'", id, ObjectNameOrNull(id));
        return result;
    }
    return false;
}

bool Variable_SetOnTarget(RValue* target, int32_t slot, int32_t arrayIndex, RValue* value)
{
    const uint32_t kind = RValue_Kind(target);
    if (kind == VALUE_OBJECT) return Variable_SetValue(target->pObj, slot, arrayIndex, value);
    // Strings, arrays and other kinds that are not numbers or references are turned down, not
    // converted to an id.
    if (IsNumberKind(kind)) return Variable_SetOnId(RValue_GetInt32(target), slot, arrayIndex, value);
    return false;
}

bool Variable_SetOnIdDirect(int32_t id, int32_t slot, int32_t arrayIndex, RValue* value)
{
    // Writes straight into the instance's own cell: no built-in setter, managed guard or prototype
    // accessor is consulted, unlike Variable_SetValue.
    auto direct = [&](CInstance* inst) {
        GCRoots_Push(inst);
        Array_SetValue(inst->GetOrCreateOwnVar(slot), value, inst, arrayIndex);
        GCRoots_Pop(1);
    };
    if (id == -3) {
        if (g_RunRoom) {
            std::vector<CInstance*> list = g_RunRoom->active;
            for (CInstance* inst : list)
                if (!inst->IsGone()) direct(inst);
        }
        // Finding no instance to write to is not an error on this path; false is returned only for
        // negative ids other than -3.
        return true;
    }
    if (id < 0) return false;
    if (id >= 100000) {
        CInstance* inst = Instance_Find(id);
        if (inst && !(inst->m_flags & (INSTANCE_DESTROYED | INSTANCE_ROLLBACK_DESTROYED))) direct(inst);
        return true;
    }
    std::vector<CInstance*> list;
    Object_GatherInstances(id, list, true);
    Object_GatherPending(id, list, true, false);
    for (CInstance* inst : list) direct(inst);
    return true;
}

bool Variable_SetOnValue(RValue* target, int32_t slot, int32_t arrayIndex, RValue* value)
{
    // An object target gets the full path with setters and guard, an id target the direct one.
    if (RValue_Kind(target) == VALUE_OBJECT) return Variable_SetValue(target->pObj, slot, arrayIndex, value);
    return Variable_SetOnIdDirect(RValue_GetInt32(target), slot, arrayIndex, value);
}

CInstance* Instance_FindFirst(int32_t index)
{
    if (index >= 0 && index < 100000 && Object_Find(index)) {
        // A live instance of the object's list; one on a pending list (object change, then
        // activation) is taken in its place.
        CInstance* candidate = nullptr;
        std::vector<CInstance*> list;
        Object_GatherInstances(index, list, true);
        if (!list.empty()) {
            candidate = list.front();
            // Activations are looked at last, so a match there wins over one pending from an
            // object change, which in turn wins over the listed instance.
            for (bool activations : {false, true}) {
                std::vector<CInstance*> pending;
                if (activations) {
                    for (CInstance* inst : Run_PendingActivations())
                        if (inst && !inst->IsGone() && Object_HasAncestor(inst->m_pObject, index)) pending.push_back(inst);
                } else {
                    Object_GatherPending(index, pending, true, false);
                }
                if (!pending.empty()) candidate = pending.front();
            }
        } else {
            candidate = Object_FirstLiveInstance(index);
        }
        if (candidate) return candidate;
    }
    // Also reached for an index below 100000 when no object or no instance of it was found; the
    // number is then tried as an instance id.
    if (index >= 0) {
        if (CInstance* inst = Instance_Find(index)) return inst;
    }
    Runtime_Error("Unable to find any instance for object index '%d' name '%s'", index, ObjectNameOrNull(index));
    return nullptr;
}

// Gives a name for use in messages. The text belongs to the object or its class, so it must not be
// freed nor kept beyond them. When nothing can be named, g_InstanceNotFound is set as well.
const char* Object_KindName(CInstance* self, CInstance* other, int32_t target)
{
    ZKObjectBase* found = nullptr;
    // The first thing the target designates, as the instance iterator meets it (flags are not
    // looked at: a message may name a destroyed instance).
    if (target == -1) found = self;
    else if (target == -2) found = other;
    else if (target == -5) found = g_pGlobalObject;
    else if (target == -3) {
        if (g_RunRoom && !g_RunRoom->active.empty()) found = g_RunRoom->active.front();
    } else if (target >= 0 && target < 100000) {
        std::vector<CInstance*> list;
        Object_GatherInstances(target, list, false);
        // The family's instances in the order they joined their objects' lists, oldest first.
        for (CInstance* inst : list)
            if (!found || inst->m_objectListStamp < static_cast<CInstance*>(found)->m_objectListStamp) found = inst;
        if (!found) {
            // Pending instances are considered only when the objects' lists held none.
            Object_GatherPending(target, list, false, true);
            if (!list.empty()) found = list.front();
        }
    } else if (target >= 100000) found = Instance_Find(target);
    if (found && IsInstance(found)) {
        CInstance* inst = static_cast<CInstance*>(found);
        if (inst->m_pObject) return inst->m_pObject->name.c_str();
    } else if (found) {
        if (found->m_objectKind == OBJECT_KIND_PROPERTY_PAIR) return "accessor";
        if (found->m_objectKind == 3) return "function";
        if (found->m_className) {
            const char* n = found->m_className;
            // The compared lengths are those of the prefixes, 12 and 11. The second is also the
            // offset skipped, so "ksl_Script_Point" gives "Point".
            if (std::strncmp(n, "___struct___", 12) == 0) return "struct";
            if (std::strncmp(n, "ksl_Script_", 11) == 0) return n + 11;
            return n;
        }
    }
    g_InstanceNotFound = true;
    return "<unknown_object>";
}

// ---- globals ------------------------------------------------------------------------------
bool Variable_GetGlobal(int32_t slot, int32_t arrayIndex, RValue* out, bool forWrite, bool grow)
{
    ZKObjectBase* g = g_pGlobalObject;
    if (!g || g->m_slotCount == 0) return false;
    RValue* cell = g->GetVarCell(slot);
    // Unlike Variable_GetValue, which makes an array only for a missing variable, this replaces
    // any value that is not an array, and the old value is lost.
    if (forWrite && RValue_Kind(cell) != VALUE_ARRAY) {
        RValue_AssignNewArray(cell, 0);
        GC_WriteBarrier(g, reinterpret_cast<ZKObjectBase*>(cell->pArray));
    }
    g_pCurrentVariableOwner = g;
    bool ok = Array_GetElement(out, cell, g, arrayIndex, forWrite, grow);
    g_pCurrentVariableOwner = nullptr;
    // An unset global that has the name of a built-in function reads as a method object for that
    // function. Ids from FUNCTION_ID_SCRIPT_BASE up do not qualify. The object goes to out only,
    // so the global's cell stays unset.
    if (out->kind == VALUE_UNSET) {
        int id = -1;
        const char* name = Variable_SlotName(slot);
        if (name && Function_Find(name, &id) && id >= 0 && id < FUNCTION_ID_SCRIPT_BASE) {
            RValue_NewMethodObject(*out);
            if (RValue_Kind(out) == VALUE_OBJECT && out->pObj) {
                auto* ref = static_cast<CScriptRef*>(out->pObj);
                BuiltinFunction* entry = Function_Entry(id);
                if (entry) ref->m_builtin = entry->function;
            }
            return true;
        }
    }
    return ok;
}

void Variable_SetGlobal(int32_t slot, int32_t arrayIndex, RValue* value)
{
    ZKObjectBase* g = g_pGlobalObject;
    if (!g) return;
    GCRoots_Push(g);
    if (g->m_slotCount > 0) {
        RValue* cell = g->GetVarCell(slot);
        // Taken before the assignment so the cell's flags survive it: a cell that already had a
        // value gets its old flags back, and one set for the first time gets 7.
        const uint32_t flags = cell->flags;
        const bool wasUnset = cell->kind == VALUE_UNSET;
        Array_SetValue(cell, value, g, arrayIndex);
        cell->flags = wasUnset ? 7u : flags;
    }
    GCRoots_Pop(1);
}

uint8_t Variable_GetGlobalKind(int32_t slot)
{
    // Slot 100003 reads entry 3. Slots outside the table, or any slot when there is no table, give
    // 0.
    const int32_t i = slot - VARIABLE_SLOT_BASE;
    if (i < 0 || i >= g_GlobalVariableKindCount || !g_GlobalVariableKinds) return 0;
    return g_GlobalVariableKinds[i];
}

void Variable_InitGlobalKinds()
{
    std::free(g_GlobalVariableKinds);
    // All entries start at 0 and cover slots 100000 to 109999.
    g_GlobalVariableKinds = static_cast<uint8_t*>(std::calloc(10000, 1));
    g_GlobalVariableKindCount = 10000;
}

namespace {
int GlobalCount() { return Variable_GlobalSlotCount(); }
void WriteS32(IBuffer* buffer, int n)
{
    RValue v;
    RValue_FromInt(&v, n);
    buffer->Write(eBuffer_S32, &v);
}
}  // namespace

// Writes the number of globals, their values in slot order, the number of kinds and then each kind
// as a 32-bit integer. Variable_DeserialiseGlobals reads in the same order, so the two must change
// together.
void Variable_SerialiseGlobals(IBuffer* buffer)
{
    const int n = GlobalCount();
    WriteS32(buffer, n);
    for (int i = 0; i < n; ++i) {
        RValue* cell = g_pGlobalObject ? g_pGlobalObject->GetVarCell(VARIABLE_SLOT_BASE + i) : nullptr;
        // Stands in when there is no global object, so that the stream still holds as many values
        // as the count before them says.
        RValue undef;
        RValue_SetUndefined(&undef);
        RValue_WriteToBuffer(cell ? cell : &undef, buffer);
    }
    WriteS32(buffer, g_GlobalVariableKindCount);
    for (int i = 0; i < g_GlobalVariableKindCount; ++i)
        WriteS32(buffer, g_GlobalVariableKinds[i]);
}

bool Variable_DeserialiseGlobals(IBuffer* buffer)
{
    RValue v;
    RValue_SetUnset(&v);
    buffer->Read(eBuffer_S32, &v);
    const int n = RValue_GetInt32(&v);
    // The values carry no names and are matched by position alone, so another count means they
    // would land in the wrong variables. The check comes before any global is changed.
    if (n != GlobalCount()) {
        Runtime_Error("Save game format has changed");
        return false;
    }
    for (int i = 0; i < n; ++i) {
        if (!g_pGlobalObject) break;
        RValue* cell = g_pGlobalObject->GetVarCell(VARIABLE_SLOT_BASE + i);
        RValue_ReadFromBuffer(cell, buffer);
    }
    buffer->Read(eBuffer_S32, &v);
    const int count = RValue_GetInt32(&v);
    // The present table goes even if the save holds no kinds; the count is then 0 and
    // Variable_GetGlobalKind gives 0 for each slot.
    std::free(g_GlobalVariableKinds);
    g_GlobalVariableKinds = nullptr;
    g_GlobalVariableKindCount = 0;
    // A damaged save's length past the entries its bytes hold (4 each) would allocate and read
    // up to 2^31 entries: the table takes only those the save holds.
    const int held = buffer->m_Position < buffer->m_Size ? (buffer->m_Size - buffer->m_Position) / 4 : 0;
    // With 40 bytes left, 10 entries fit, so a stated count of 25 is cut to 10. A zero or negative
    // count makes no table.
    const int length = count < held ? count : held;
    if (length > 0) {
        g_GlobalVariableKinds = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(length), 1));
        g_GlobalVariableKindCount = length;
        for (int i = 0; i < length; ++i) {
            buffer->Read(eBuffer_S32, &v);
            // Kinds come back as 0 or 1 only, whatever number was stored.
            g_GlobalVariableKinds[i] = RValue_GetReal(&v) > 0.5 ? 1 : 0;
        }
    }
    return true;
}
