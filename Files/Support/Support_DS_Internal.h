// Helpers shared by the data-structure sources: the storing rule, the proxy, value release and
// comparison with the ds precision, nested destruction and memory for slot arrays.
#pragma once

#include <cstdint>

#include "Files/Code/RValue.h"
#include "Files/Support/Support_Data_Structures.h"

// True for the kinds the collector must see through the proxy: array, object, accessor.
inline bool DS_IsCollectable(const RValue* v) {
    uint32_t k = v->kind & RVALUE_KIND_MASK;
    return k == VALUE_ARRAY || k == VALUE_OBJECT || k == VALUE_ACCESSOR;
}

// Creates the structure's proxy when it has none (registered and held by the engine set).
void DS_EnsureProxy(DS_GCProxy** proxy, int kind, void* structure);
// Proxy needed for this value: made now when the value is collectable.
inline void DS_ProxyFor(DS_GCProxy** proxy, int kind, void* structure, const RValue* v) {
    if (!*proxy && DS_IsCollectable(v)) DS_EnsureProxy(proxy, kind, structure);
}
// Releases the proxy (kind -1, out of the engine set); the collector frees it later.
void DS_ReleaseProxy(DS_GCProxy** proxy);

// Pins the proxy on the collector's root stack for the duration of a store.
class DS_ProxyPin {
public:
    explicit DS_ProxyPin(DS_GCProxy* proxy);
    ~DS_ProxyPin();
private:
    bool m_pushed;
};

// Copies a value into an empty slot (kind word copied whole, references taken).
inline void DS_CopyInto(RValue* slot, const RValue* value) { RValue_CopyConstruct(slot, value); }
// Releases a stored value (marks stripped first) and leaves undefined.
inline void DS_Release(RValue* slot) {
    slot->kind &= RVALUE_KIND_MASK;
    RValue_Free(slot);
    slot->v64 = 0;
    slot->flags = 0;
    slot->kind = VALUE_UNDEFINED;
}
// Stores a copy of value into a slot that holds a value (the old one released).
inline void DS_Replace(RValue* slot, const RValue* value) {
    RValue tmp;
    RValue_CopyConstruct(&tmp, value);  // copy first: value may alias slot
    DS_Release(slot);
    *slot = tmp;
}
// A copy for a result with the marks cleared.
inline void DS_CopyOut(RValue* result, const RValue* stored, bool keepMarks) {
    RValue tmp;
    RValue_CopyConstruct(&tmp, stored);
    if (!keepMarks) tmp.kind &= RVALUE_KIND_MASK;
    RValue_Free(result);
    *result = tmp;
}
inline void DS_SetReal(RValue* slot, double d) {
    slot->v64 = 0;
    slot->val = d;
    slot->flags = 0;
    slot->kind = VALUE_REAL;
}

// RValue_Compare of two stored values (marks masked off) with the ds precision.
int DS_Compare(const RValue* a, const RValue* b);

// Holds DsMutex for a scope (also when a runtime error unwinds it).
struct DsMutexGuard {
    DsMutexGuard() { DsMutex_Lock(); }
    ~DsMutexGuard() { DsMutex_Unlock(); }
    DsMutexGuard(const DsMutexGuard&) = delete;
    DsMutexGuard& operator=(const DsMutexGuard&) = delete;
};

// Nested destruction of one value of a list or map being cleared (holding DsMutex).
void DS_NestedDestroy(RValue* value);
// Opens and closes a destroy chain around a clear or destroy; returns the chain's stamp.
uint32_t DS_ChainBegin();
void DS_ChainEnd();

// Slot arrays from the memory manager: realloc with the new tail zero-filled; null on failure.
RValue* DS_ReallocSlots(RValue* slots, int64_t oldCount, int64_t newCount);
// False (after the memory manager's failure report) when bytes, of which growth are new, exceed
// what the system can still give.
bool DS_CanAllocate(size_t bytes, size_t growth);
void DS_FreeSlots(RValue* slots);

// Reports a text that could not be read (damaged counts or sizes) as a runtime error.
void DS_ReportDamagedText(const char* kindName);
// Counts, positions and capacities are int32: a storage past INT32_MAX slots could not be
// addressed (the count would overflow), so it is reported as an allocation the memory cannot
// meet and refused; true when count fits.
bool DS_FitsInt32(int64_t count);
