// Script arrays: the array object, element reads and writes with growth, owner-based
// copy-on-write, immutability, the pending index-error record and property accessors.
#include "Files/Code/Array.h"

#include <cstring>

#include "Files/Code/Code_Error.h"
#include "Files/Code/GC.h"
#include "Platform/MemoryManager.h"

// Reads and stores script array elements by index, letting several variables share one array until
// a writer needs its own copy. A store usually detaches a shared array through
// CloneForCurrentSelf, extends the block with Grow and ends in RValue_StoreThroughAccessor, which
// assigns the cell or calls a property setter. Ownership is judged against g_pCurrentSelf, so that
// global must name the running object before a write. Bad indexes surface in two ways: some paths
// raise Runtime_Error, others fill g_ArrayIndexError and carry on. Growth can move the element
// block, so a cell pointer obtained earlier must not be used after its array grows.
ArrayIndexError g_ArrayIndexError = {0, 0, 0, 0, -1};
// While this is false the ownership tests are skipped, and a write through one variable shows in
// the others that share the array.
bool g_ArrayCopyOnWrite = true;
// Array containing the cell that Array_GetElement last handed out for writing; reading an element
// there resets it to null. It is a plain pointer and adds no reference.
RefDynamicArrayOfRValue* g_pArrayLastWritten = nullptr;
// Object reported to the write barrier when Array_GetElement puts a new array or a clone into its
// source; null means the global object.
ZKObjectBase* g_pCurrentVariableOwner = nullptr;

void ArrayIndexError_Clear()
{
    g_ArrayIndexError = {0, 0, 0, 0, -1};
}

namespace {

// The record holds one error only, so a second bad index overwrites the first. The length is
// stored as it was at the time of failure.
void SetIndexError(int n, int length)
{
    g_ArrayIndexError.pending = 1;
    g_ArrayIndexError.index = n;
    g_ArrayIndexError.secondIndex = 0;
    g_ArrayIndexError.length = length;
    g_ArrayIndexError.last = -1;
}

// The owner of a store when no variable owner is known: the top of the root stack, else the
// global object.
ZKObjectBase* BarrierOwner()
{
    ZKObjectBase* top = GCRoots_Top();
    return top ? top : g_pGlobalObject;
}

// Unlike BarrierOwner, this ignores the root stack and relies on g_pCurrentVariableOwner being
// set.
ZKObjectBase* VariableOwner()
{
    return g_pCurrentVariableOwner ? g_pCurrentVariableOwner : g_pGlobalObject;
}

// Grows the element block to exactly n + 1 elements; new elements are the real 0.
bool Grow(RefDynamicArrayOfRValue* a, int n)
{
    // An index already inside the array needs no work. Negative indexes also return true here, so
    // callers have to reject them separately.
    if (n < a->m_length) return true;
    int64_t newLength = (int64_t)n + 1;
    // With length 3 and n = 5 the block becomes 6 elements and slots 3, 4 and 5 are zeroed. The
    // result goes into a local first, so on failure the array keeps its old pointer and length.
    RValue* items = (RValue*)MM_Realloc(a->m_items, (size_t)newLength * sizeof(RValue));
    if (!items) return false;
    memset((void*)(items + a->m_length), 0, (size_t)(newLength - a->m_length) * sizeof(RValue));
    a->m_items = items;
    a->m_length = (int32_t)newLength;
    return true;
}

// Takes over the reference that a arrives with and overwrites value without releasing it, so
// callers free the old content first.
void MakeValueArray(RValue* value, RefDynamicArrayOfRValue* a)
{
    value->pArray = a;
    value->flags = 0;
    value->kind = VALUE_ARRAY;
}

// Replaces the array in value by a clone owned by the current self (the value's count moves).
RefDynamicArrayOfRValue* CloneForCurrentSelf(RValue* value, ZKObjectBase* barrierOwner)
{
    // Array_CloneRange releases the source, which uses up the reference value held; that is why
    // value->pArray can simply be overwritten afterwards.
    RefDynamicArrayOfRValue* clone = Array_CloneRange(value->pArray, g_pCurrentSelf, 0, 0x7FFFFFFF);
    value->pArray = clone;
    GC_WriteBarrier(barrierOwner, clone);
    return clone;
}

} // namespace

// ---- the array object ------------------------------------------------------------------------

RefDynamicArrayOfRValue::RefDynamicArrayOfRValue() : ZKObjectBase(0, VALUE_UNSET)
{
    m_objectKind = OBJECT_KIND_ARRAY;
    ZKObjectBase_Register(this);
}

RefDynamicArrayOfRValue::~RefDynamicArrayOfRValue()
{
    if (m_items) {
        // Elements must be released while the block still exists. After FreeDeferred the length is
        // 0, so this loop does nothing and only the block is freed.
        for (int i = 0; i < m_length; ++i) RValue_Free(&m_items[i]);
        MM_Free(m_items);
    }
    m_items = nullptr;
    m_length = 0;
}

bool RefDynamicArrayOfRValue::Mark(uint32_t* bitmap, int limit)
{
    if (!ZKObjectBase::Mark(bitmap, limit)) return false;
    for (int i = 0; i < m_length; ++i) GC_MarkValue(&m_items[i], this);
    return true;
}

void RefDynamicArrayOfRValue::Free(bool keepMap)
{
    FreeAndDelete(keepMap);
}

void RefDynamicArrayOfRValue::FreeDeferred(bool keepMap, GCDecrefList* decrefList)
{
    (void)keepMap;
    FreeVariables(false, decrefList);
    for (int i = 0; i < m_length; ++i) {
        RValue* cell = &m_items[i];
        uint32_t k = RValue_Kind(cell);
        // With a decref list, strings and arrays are queued by cell address instead of being
        // released here; other kinds are freed at once and set to undefined.
        if (decrefList && (k == VALUE_STRING || k == VALUE_ARRAY)) {
            // The main thread releases it; the element block lives until the array is deleted.
            GCDecrefList_AddCell(decrefList, cell, 0);
        } else {
            RValue_Free(cell);
            RValue_SetUndefined(cell);
        }
    }
    // Setting the length to 0 keeps the destructor from releasing cells that are already freed or
    // queued. m_items stays set so that the destructor still frees the block.
    m_length = 0;
    if (decrefList) GCDecrefList_AddArray(decrefList, this);
    else delete this;
}

RefDynamicArrayOfRValue* Array_New()
{
    RefDynamicArrayOfRValue* a = new RefDynamicArrayOfRValue();
    // The constructor does not set the count, so each creator does; the caller receives one
    // reference.
    a->m_refCount = 1;
    return a;
}

RefDynamicArrayOfRValue* Array_NewLength(int n)
{
    RefDynamicArrayOfRValue* a = Array_New();
    // Grow takes the highest index rather than a length, hence n - 1. A zero or negative n gives
    // an empty array with no block.
    if (n > 0 && !Grow(a, n - 1)) Runtime_Error("Array_NewLength: unable to allocate %d elements", n);
    return a;
}

RefDynamicArrayOfRValue* RValue_AssignNewArray(RValue* value, int n)
{
    // The new array is built before the old value is released; its single reference then belongs
    // to value.
    RefDynamicArrayOfRValue* a = Array_NewLength(n);
    RValue_Free(value);
    MakeValueArray(value, a);
    return a;
}

void Array_Resize(RefDynamicArrayOfRValue* a, int n)
{
    if (n < 0) n = 0;
    if (n > a->m_length) {
        Grow(a, n - 1);
        return;
    }
    // Shrinking from 5 to 2 releases elements 2, 3 and 4 but leaves their old bytes in the block.
    // This is sound because nothing reads past m_length and Grow zeroes from m_length onwards
    // before those slots are used again.
    for (int i = n; i < a->m_length; ++i) RValue_Free(&a->m_items[i]);
    // A shrink keeps its block: reallocating on every shrink copies the whole array each time,
    // which froze a run (freeing a chain of 200,000 nested lists went from 10 s to minutes).
    a->m_length = n;
    if (n == 0 && a->m_items) {
        MM_Free(a->m_items);
        a->m_items = nullptr;
    }
}

RValue* Array_Push(RefDynamicArrayOfRValue* a, const RValue* value)
{
    int n = a->m_length;
    // The value may be an element of this same array: copy it before the block moves.
    RValue copy;
    RValue_CopyConstruct(&copy, value);
    if (!Grow(a, n)) {
        RValue_Free(&copy);
        return nullptr;
    }
    // The plain struct assignment hands the copy's reference to the new slot, so copy is not freed
    // on this path, unlike on the failure path above.
    a->m_items[n] = copy;
    return &a->m_items[n];
}

// Returns a new array with a count of 1 and gives up the caller's reference to source. A caller
// that still needs source must hold another reference. A null source gives null.
RefDynamicArrayOfRValue* Array_CloneRange(RefDynamicArrayOfRValue* source, ZKObjectBase* owner, int start, int count)
{
    if (!source) return nullptr;
    // 0x7FFFFFFF stands for the whole length; with a non-zero start it is then cut down to what
    // remains.
    if (count == 0x7FFFFFFF) count = source->m_length;
    // A range outside the source copies only the part that exists.
    if (start < 0) start = 0;
    if (start > source->m_length) start = source->m_length;
    if (count < 0) count = 0;
    // For a source of length 5, start 3 and count 10 leave a count of 2, so elements 3 and 4 are
    // copied.
    if (count > source->m_length - start) count = source->m_length - start;

    RefDynamicArrayOfRValue* a = new RefDynamicArrayOfRValue();
    a->m_refCount = 1;
    a->m_owner = owner;
    if (count > 0) {
        // The length covers all slots before they are filled, so the block has to start zeroed:
        // Mark walks up to m_length and may meet slots not yet copied.
        a->m_items = (RValue*)MM_AllocZero((size_t)count * sizeof(RValue));
        a->m_length = count;
        // Until it is returned, the clone is held only by this local, so it is rooted while its
        // elements are copied.
        GCRoots_Push(a);
        for (int i = 0; i < count; ++i) RValue_CopyConstruct(&a->m_items[i], &source->m_items[start + i]);
        GCRoots_Pop(1);
    }
    // The release comes last because it may drop the final reference to the elements just read.
    Array_Release(source);
    return a;
}

// ---- element access -------------------------------------------------------------------------

RValue* Array_GetElementForWrite(RValue* value, int n)
{
    // An array value with a null pointer is treated like a non-array and gets a fresh array.
    RefDynamicArrayOfRValue* a = RValue_Kind(value) == VALUE_ARRAY ? value->pArray : nullptr;
    if (!a) {
        RValue_Free(value);
        a = Array_New();
        a->m_owner = g_pCurrentSelf;
        MakeValueArray(value, a);
        GC_WriteBarrier(BarrierOwner(), a);
    } else if (g_ArrayCopyOnWrite && a->m_owner != g_pCurrentSelf && a->m_refCount != 1) {
        a = CloneForCurrentSelf(value, BarrierOwner());
    }
    if (Array_IsImmutable(a)) {
        Runtime_Error("Unable to write to immutable array");
        return nullptr;
    }
    // By now value may already have been turned into an array or a clone, even though no cell is
    // returned.
    if (n < 0) return nullptr;
    if (n >= a->m_length && !Grow(a, n)) return nullptr;
    return &a->m_items[n];
}

RValue* RValue_ArrayElementRoot(RValue* value, int n)
{
    RValue* cell = Array_GetElementForWrite(value, n);
    // The root is pushed even when cell is null, so the caller has one entry to pop after every
    // call. It is pushed after the write access because that call may have replaced the array.
    GCRoots_Push(RValue_Kind(value) == VALUE_ARRAY ? value->pArray : nullptr);
    return cell;
}

// The result points into the live array, not to a copy. For a non-array the value itself comes
// back if Runtime_Error returns.
RValue* RValue_ArrayGet(RValue* value, int n)
{
    if (RValue_Kind(value) != VALUE_ARRAY) {
        Runtime_Error("trying to index variable that is not an array");
        return value;
    }
    RefDynamicArrayOfRValue* a = value->pArray;
    int length = a ? a->m_length : 0;
    if (a) Array_SetOwnerIfNone(a);
    if (n >= 0 && n < length) return &a->m_items[n];
    Runtime_Error("index out of bounds request %d maximum size is %d", n, length);
    return nullptr;
}

// Returns false only when the index cannot be served; result is then the real 0 and the error is
// in g_ArrayIndexError. For reads, result receives the element's value; for writes, a pointer to a
// cell that holds an array, ready for the next index. For a[2][5], the write step on index 2
// yields the address of slot 2.
bool Array_GetElement(RValue* result, RValue* source, ZKObjectBase* self, int n, bool forWrite, bool grow)
{
    bool sourceIsArray = RValue_Kind(source) == VALUE_ARRAY;
    // ARRAY_INDEX_NONE means no index was given, so the array itself is assigned.
    if (sourceIsArray && n == ARRAY_INDEX_NONE) {
        if (source->pArray) Array_SetOwnerIfNone(source->pArray);
        RValue_Assign(result, source);
        return true;
    }
    if (!sourceIsArray && n != ARRAY_INDEX_NONE) {
        // Writing with an index discards the old non-array content. The new array is empty, so
        // without grow the call still ends in the index error below.
        if (forWrite) {
            RefDynamicArrayOfRValue* a = Array_New();
            RValue_Free(source);
            MakeValueArray(source, a);
            GC_WriteBarrier(VariableOwner(), a);
            sourceIsArray = true;
        } else if (RValue_IsProperty(source)) {
            // got starts as undefined because Property_Get leaves its result untouched when it
            // raises an error; result is replaced only after the getter has finished.
            RValue got;
            got.v64 = 0;
            got.flags = 0;
            got.kind = VALUE_UNDEFINED;
            Property_Get(source->pObj, self, &got, n);
            RValue_Free(result);
            *result = got;
            return true;
        } else {
            Runtime_Error("trying to index a variable which is not an array");
            RValue_Assign(result, source);
            return true;
        }
    }
    if (sourceIsArray) {
        RefDynamicArrayOfRValue* a = source->pArray;
        if (a) Array_SetOwnerIfNone(a);
        if (a && n >= 0) {
            if (forWrite && grow) {
                if (n >= a->m_length) Grow(a, n);
                if (g_ArrayCopyOnWrite && a->m_owner != g_pCurrentSelf) {
                    RefDynamicArrayOfRValue* clone = Array_CloneRange(a, g_pCurrentSelf, 0, 0x7FFFFFFF);
                    source->pArray = clone;
                    GC_WriteBarrier(VariableOwner(), clone);
                    a = clone;
                }
            }
            if (n < a->m_length) {
                RValue* cell = &a->m_items[n];
                if (!forWrite) {
                    g_pArrayLastWritten = nullptr;
                    if (RValue_IsProperty(cell)) {
                        RValue got;
                        got.v64 = 0;
                        got.flags = 0;
                        got.kind = VALUE_UNDEFINED;
                        Property_Get(cell->pObj, self, &got, n);
                        RValue_Free(result);
                        *result = got;
                    } else {
                        RValue_Assign(result, cell);
                    }
                    return true;
                }
                // A nested write needs an array in this cell, so a number or string found here is
                // released and replaced by an empty array.
                if (RValue_Kind(cell) != VALUE_ARRAY) {
                    RValue_Free(cell);
                    RefDynamicArrayOfRValue* inner = Array_New();
                    MakeValueArray(cell, inner);
                    // The inner array is stored inside a, so a is the owner reported to the
                    // barrier, not the variable's owner.
                    GC_WriteBarrier(a, inner);
                }
                RValue_Free(result);
                // This is a bare address into a's block and becomes stale if a grows before it is
                // used.
                result->ptr = cell;
                result->flags = 0;
                result->kind = VALUE_PTR;
                g_pArrayLastWritten = a;
                return true;
            }
        }
        SetIndexError(n, a ? a->m_length : 0);
        RValue_Free(result);
        RValue_FromReal(result, 0.0);
        result->flags = 0;
        return false;
    }
    // Reached only for a non-array source with ARRAY_INDEX_NONE, which is passed on to the getter
    // as its index.
    if (RValue_IsProperty(source)) {
        RValue got;
        got.v64 = 0;
        got.flags = 0;
        got.kind = VALUE_UNDEFINED;
        Property_Get(source->pObj, self, &got, n);
        RValue_Free(result);
        *result = got;
        return true;
    }
    RValue_Assign(result, source);
    return true;
}

namespace {

// Steps shared by Array_SetValue and Array_SetElement once the array is the writer's.
void StoreIntoArray(RefDynamicArrayOfRValue* a, const RValue* value, ZKObjectBase* self, int n)
{
    if (Array_IsImmutable(a)) {
        Runtime_Error("Unable to write to immutable array");
        return;
    }
    // A value stored from this same array must survive the block moving: copy it first.
    RValue copy;
    // If value is element 1 of a length 4 array and n is 10, Grow may move the block and leave
    // value pointing at freed memory.
    bool inside = a->m_items && value >= a->m_items && value < a->m_items + a->m_length;
    if (inside) {
        RValue_CopyConstruct(&copy, value);
        value = &copy;
    }
    if (n >= a->m_length && n >= 0 && !Grow(a, n)) {
        if (inside) RValue_Free(&copy);
        return;
    }
    if (n < 0) {
        SetIndexError(n, a->m_length);
        if (inside) RValue_Free(&copy);
        return;
    }
    // The cell may be a property whose setter runs other code, so the array is rooted for the
    // duration of the store.
    GCRoots_Push(a);
    RValue_StoreThroughAccessor(&a->m_items[n], value, self, n);
    GCRoots_Pop(1);
    if (inside) RValue_Free(&copy);
}

} // namespace

void Array_SetValue(RValue* variable, const RValue* value, ZKObjectBase* self, int n)
{
    bool holdsArray = RValue_Kind(variable) == VALUE_ARRAY && variable->pArray;
    // A property takes the store even when an index is given; its setter receives that index.
    if ((!holdsArray && n == ARRAY_INDEX_NONE) || RValue_IsProperty(variable)) {
        RValue_StoreThroughAccessor(variable, value, self, n);
        return;
    }
    // Storing at index 2 into a variable holding 5 drops the 5 and yields three elements: 0, 0 and
    // the stored value.
    if (!holdsArray) {
        RefDynamicArrayOfRValue* a = Array_New();
        RValue_Free(variable);
        MakeValueArray(variable, a);
        GC_WriteBarrier(BarrierOwner(), a);
    }
    if (n == ARRAY_INDEX_NONE) {
        if (RValue_Kind(value) == VALUE_ARRAY && value->pArray) Array_SetOwnerIfNone(value->pArray);
        RValue_Assign(variable, value);
        return;
    }
    RefDynamicArrayOfRValue* a = variable->pArray;
    if (g_ArrayCopyOnWrite && a->m_owner != g_pCurrentSelf && a->m_refCount != 1) {
        // The stored value may live in the array being cloned: keep it alive across the clone.
        RValue copy;
        RValue_CopyConstruct(&copy, value);
        a = CloneForCurrentSelf(variable, BarrierOwner());
        if (!a->m_owner) a->m_owner = g_pCurrentSelf;
        StoreIntoArray(a, &copy, self, n);
        RValue_Free(&copy);
        return;
    }
    // The first writer of an unowned array becomes its owner, so its later writes stay in place
    // even once the array is shared.
    if (!a->m_owner) a->m_owner = g_pCurrentSelf;
    StoreIntoArray(a, value, self, n);
}

// Writes in place with no ownership test and creates no array, so the caller must already have
// made the array its own.
void Array_SetElement(RValue* arrayValue, const RValue* value, ZKObjectBase* self, int n)
{
    if (RValue_Kind(arrayValue) != VALUE_ARRAY || !arrayValue->pArray) {
        SetIndexError(n, 0);
        return;
    }
    StoreIntoArray(arrayValue->pArray, value, self, n);
}

void RValue_StoreThroughAccessor(RValue* cell, const RValue* value, ZKObjectBase* self, int n)
{
    if (RValue_IsProperty(cell)) {
        Property_Set(cell->pObj, self, value, n);
        return;
    }
    // Stopping here means a store of a cell onto itself does not depend on whether RValue_Assign
    // releases the old content before reading the new.
    if (cell == value) return;
    RValue_Assign(cell, value);
}

// Never grows the array or records an index error: a wrong kind or an index out of range just
// gives null, and only an unset argument raises an error.
RValue* Array_GetArgElement(RValue* value, int n)
{
    if (RValue_Kind(value) == VALUE_UNSET) {
        Runtime_Error("ARRAY argument is unset");
        return nullptr;
    }
    if (RValue_Kind(value) != VALUE_ARRAY || !value->pArray) return nullptr;
    RefDynamicArrayOfRValue* a = value->pArray;
    if (n < 0 || n >= a->m_length) return nullptr;
    return &a->m_items[n];
}

// ---- property accessors ----------------------------------------------------------------------

namespace {

// Slot 0 holds a fixed target. When it is null the property is bound at each call to the self
// passed in.
ZKObjectBase* PropertyTarget(ZKObjectBase* property, ZKObjectBase* self)
{
    ZKObjectBase* target = property->m_slots ? (ZKObjectBase*)property->m_slots[0].ptr : nullptr;
    return target ? target : self;
}

BuiltinFunctionPtr PropertySlot(ZKObjectBase* property, int slot)
{
    if (!property->m_slots || property->m_slotCount <= (uint32_t)slot) return nullptr;
    return (BuiltinFunctionPtr)property->m_slots[slot].ptr;
}

// Getters and setters of a native class read their self as that class: an accessor that names
// the class (slot 3: class name text, object kind in the slot's flags) refuses any other self,
// such as an instance, a clone or a prototype holding the accessor, rather than reading it as one.
bool PropertyServes(ZKObjectBase* property, ZKObjectBase* target)
{
    // Without a class name in slot 3 every target is accepted, which is how
    // ZKObjectBase_NewProperty leaves a new property.
    if (!property->m_slots || property->m_slotCount <= 3 || !property->m_slots[3].ptr) return true;
    const RValue& owner = property->m_slots[3];
    return target->m_objectKind == (int32_t)owner.flags && target->m_className == (const char*)owner.ptr;
}

} // namespace

// On an error result is not written, so callers initialise it first.
void Property_Get(ZKObjectBase* property, ZKObjectBase* self, RValue* result, int64_t index)
{
    ZKObjectBase* target = PropertyTarget(property, self);
    if (!target) {
        Runtime_Error("Dynamically bound property called with NULL self");
        return;
    }
    BuiltinFunctionPtr getter = PropertySlot(property, 1);
    if (!getter || !PropertyServes(property, target)) {
        Runtime_Error("Unable to get property");
        return;
    }
    RValue arg;
    arg.v64 = index;
    arg.flags = 0;
    arg.kind = VALUE_INT64;
    CInstance* t = reinterpret_cast<CInstance*>(target);
    getter(*result, t, t, 1, &arg);
    // A getter may return a reference to an array or object, which is reported to the collector
    // here.
    uint32_t k = RValue_Kind(result);
    if ((k == VALUE_ARRAY || k == VALUE_OBJECT || k == VALUE_ACCESSOR) && result->ptr)
        GC_WriteBarrier(GCRoots_Top(), (ZKObjectBase*)result->ptr);
}

void Property_Set(ZKObjectBase* property, ZKObjectBase* self, const RValue* value, int64_t index)
{
    ZKObjectBase* target = PropertyTarget(property, self);
    if (!target) {
        Runtime_Error("Dynamically bound property called with NULL self");
        return;
    }
    BuiltinFunctionPtr setter = PropertySlot(property, 2);
    if (!setter || !PropertyServes(property, target)) {
        Runtime_Error("Unable to set property");
        return;
    }
    // Receives whatever the setter returns, which is then dropped.
    RValue scratch;
    scratch.v64 = 0;
    scratch.flags = 0;
    scratch.kind = VALUE_UNDEFINED;
    RValue args[2];
    // The setter works on its own copy of the value, released after the call.
    RValue_CopyConstruct(&args[0], value);
    args[1].v64 = index;
    args[1].flags = 0;
    args[1].kind = VALUE_INT64;
    CInstance* t = reinterpret_cast<CInstance*>(target);
    setter(scratch, t, t, 1, args);
    RValue_Free(&args[0]);
    RValue_Free(&scratch);
}

ZKObjectBase* ZKObjectBase_NewProperty(ZKObjectBase* target, BuiltinFunctionPtr getter, BuiltinFunctionPtr setter)
{
    ZKObjectBase* p = ZKObjectBase_Alloc(4, VALUE_PTR, OBJECT_KIND_ACCESSOR, true);
    p->m_flags |= OBJECT_FLAG_EXTENSIBLE;
    p->m_className = "Property";
    p->m_prototype = nullptr;
    p->m_getOwnProperty = g_pfnPropertyGetHook;
    p->m_defineOwnProperty = g_pfnPropertyPutHook;
    // The order is fixed by the accessors above: 0 target, 1 getter, 2 setter, 3 class name. A
    // null getter or setter makes that direction raise an error when used.
    void* ptrs[4] = {target, (void*)getter, (void*)setter, nullptr};
    for (int i = 0; i < 4; ++i) {
        p->m_slots[i].ptr = ptrs[i];
        p->m_slots[i].flags = 0;
        p->m_slots[i].kind = VALUE_PTR;
    }
    return p;
}
