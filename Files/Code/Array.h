// Script arrays: collected arrays of values with owner-based copy-on-write, growth on write,
// immutability, the pending index-error record and property accessors in array slots.
#pragma once

#include <cstdint>

#include "Files/Code/RValue.h"
#include "Files/Variable/ZKObjectBase.h"

// The array object that array values (kind 2) point to. Freed only by the collector.
struct RefDynamicArrayOfRValue : public ZKObjectBase {
    int32_t       m_refCount = 0;   // values holding the array (1 = unshared); decides copy-on-write
    uint32_t      m_arrayFlags = 0; // bit 0: immutable
    RValue*       m_items = nullptr;// element block: length x 16-byte values
    ZKObjectBase* m_owner = nullptr;// the self that made or last cloned the array
    int32_t       m_length = 0;     // number of elements

    static constexpr uint32_t FLAG_IMMUTABLE = 1;

    RefDynamicArrayOfRValue();
    ~RefDynamicArrayOfRValue() override;
    bool Mark(uint32_t* bitmap, int limit) override;
    void Free(bool keepMap) override;
    void FreeDeferred(bool keepMap, GCDecrefList* decrefList) override;
};

// Index argument meaning "the whole variable" rather than one element.
constexpr int32_t ARRAY_INDEX_NONE = (int32_t)0x80000000;

// The pending array-index error record (read and cleared by the callers).
struct ArrayIndexError {
    uint8_t pending;       // 1 when an index was bad
    int32_t index;         // the index used
    int32_t secondIndex;   // always 0 here
    int32_t length;        // length of the array (0 when the value held no array)
    int32_t last;          // always -1 here
};
extern ArrayIndexError g_ArrayIndexError;
void ArrayIndexError_Clear();

// Copy-on-write setting (on at start; the options chunk may turn it off).
extern bool g_ArrayCopyOnWrite;
// The array last addressed for writing through Array_GetElement (null after a read).
extern RefDynamicArrayOfRValue* g_pArrayLastWritten;
// The owner of the variable being accessed (the variable-access layer sets it; may be null).
extern ZKObjectBase* g_pCurrentVariableOwner;

// Primitive operations.
inline void Array_AddRef(RefDynamicArrayOfRValue* a) { ++a->m_refCount; }
inline void Array_Release(RefDynamicArrayOfRValue* a) { --a->m_refCount; }
inline int32_t Array_Length(const RefDynamicArrayOfRValue* a) { return a->m_length; }
inline RValue* Array_ElementAt(RefDynamicArrayOfRValue* a, int n) { return &a->m_items[n]; }
inline void Array_SetOwnerIfNone(RefDynamicArrayOfRValue* a) { if (!a->m_owner) a->m_owner = g_pCurrentSelf; }
inline bool Array_IsImmutable(const RefDynamicArrayOfRValue* a) { return (a->m_arrayFlags & RefDynamicArrayOfRValue::FLAG_IMMUTABLE) != 0; }

// New array: refcount 1, no owner, registered with the collector.
RefDynamicArrayOfRValue* Array_New();
// New array of length n (elements the real 0), refcount 1, no owner.
RefDynamicArrayOfRValue* Array_NewLength(int n);
// Makes value (released first) an array value holding a new array of length n; returns the array.
RefDynamicArrayOfRValue* RValue_AssignNewArray(RValue* value, int n);
// Sets the length (growing with real 0 or releasing the cut elements).
void Array_Resize(RefDynamicArrayOfRValue* a, int n);
// Appends a copy of value (reference taken); returns the new element.
RValue* Array_Push(RefDynamicArrayOfRValue* a, const RValue* value);

RefDynamicArrayOfRValue* Array_CloneRange(RefDynamicArrayOfRValue* source, ZKObjectBase* owner, int start, int count);
RValue* Array_GetElementForWrite(RValue* value, int n);
RValue* RValue_ArrayElementRoot(RValue* value, int n);
RValue* RValue_ArrayGet(RValue* value, int n);
bool Array_GetElement(RValue* result, RValue* source, ZKObjectBase* self, int n, bool forWrite, bool grow);
void Array_SetValue(RValue* variable, const RValue* value, ZKObjectBase* self, int n);
void Array_SetElement(RValue* arrayValue, const RValue* value, ZKObjectBase* self, int n);
void RValue_StoreThroughAccessor(RValue* cell, const RValue* value, ZKObjectBase* self, int n);
RValue* Array_GetArgElement(RValue* value, int n);

// Property calls: the getter with the index as int64, the setter with {value, index}; both are
// called with an argument count of 1.
void Property_Get(ZKObjectBase* property, ZKObjectBase* self, RValue* result, int64_t index);
void Property_Set(ZKObjectBase* property, ZKObjectBase* self, const RValue* value, int64_t index);
// The array index a property's getter or setter was called with (ARRAY_INDEX_NONE: the property
// as a whole): the getter's one argument, the second entry of the setter's argument list.
inline int32_t Property_GetterIndex(int argc, const RValue* args)
{
    return argc >= 1 && args ? static_cast<int32_t>(args[0].v64) : ARRAY_INDEX_NONE;
}
inline int32_t Property_SetterIndex(const RValue* args) { return static_cast<int32_t>(args[1].v64); }
// True when cell holds a native property accessor (kind word exactly 6, object kind 4).
inline bool RValue_IsProperty(const RValue* cell) {
    return cell->kind == VALUE_OBJECT && cell->pObj && cell->pObj->m_objectKind == OBJECT_KIND_ACCESSOR;
}
