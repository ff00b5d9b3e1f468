// The tagged script value: layout, kinds, copy/assign/release, typed getters, binary form and
// argument arrays. The small operations are inline because compiled scripts use them everywhere.
#pragma once

#include <cstdint>
#include <cstring>

#include "Files/Code/RefString.h"

struct RefDynamicArrayOfRValue;
class ZKObjectBase;
class CInstance;
class IBuffer;
struct RValue;

// Value kinds (low 24 bits of the kind word).
enum RValueKind : uint32_t {
    VALUE_REAL      = 0,   // double
    VALUE_STRING    = 1,   // RefString*, may be null
    VALUE_ARRAY     = 2,   // RefDynamicArrayOfRValue*, may be null
    VALUE_PTR       = 3,   // raw pointer; owned when flags bit 3 is set
    VALUE_VEC3      = 4,   // carried only
    VALUE_UNDEFINED = 5,   // payload 0
    VALUE_OBJECT    = 6,   // ZKObjectBase*: struct, instance, method or engine object
    VALUE_INT32     = 7,   // 32-bit integer in the low 4 bytes
    VALUE_VEC4      = 8,   // carried only
    VALUE_VEC44     = 9,   // carried only
    VALUE_INT64     = 10,  // 64-bit integer
    VALUE_ACCESSOR  = 11,  // getter or setter object of a property; not counted
    VALUE_NULL      = 12,  // payload 0
    VALUE_BOOL      = 13,  // double 1.0 or 0.0
    VALUE_ITERATOR  = 14,  // carried only
    VALUE_REF       = 15,  // low 32 bits an instance id, high 32 bits a tag
    VALUE_UNSET     = 0x00FFFFFF,
};

constexpr uint32_t RVALUE_KIND_MASK = 0x00FFFFFFu;   // every kind test masks the kind word
constexpr uint32_t RVALUE_REF_KINDS = 0x46u;         // bits 1, 2 and 6: string, array, object
constexpr uint32_t RVALUE_FLAG_OWNED_PTR = 8u;       // kind 3: the value owns the pointed object
constexpr uint32_t RVALUE_REF_INSTANCE_TAG = 0x7FF80000u;  // high word of an instance reference

// One script value: 16 bytes.
struct RValue {
    union {
        double   val;                       // kinds 0 and 13
        int32_t  v32;                       // kind 7 (low 4 bytes)
        int64_t  v64;                       // kinds 10 and 15
        void*    ptr;                       // kind 3, 11
        RefString* pRefString;              // kind 1
        RefDynamicArrayOfRValue* pArray;    // kind 2
        ZKObjectBase* pObj;                 // kind 6
    };
    uint32_t flags;  // value attributes, copied with the value
    uint32_t kind;   // the kind in the low 24 bits; high 8 bits reserved (0)
};
static_assert(sizeof(RValue) == 16, "RValue is 16 bytes");

// An object that a pointer value owns (flags bit 3): deleted through its virtual destructor.
class ZKOwnedObject {
public:
    virtual ~ZKOwnedObject() {}
};

// Argument array for calls with a variable argument count: {count; pointers to values}.
struct RValueArgArray {
    int32_t  count;  // number of entries
    RValue** args;   // count pointers, followed in the same block by the count values
};

// The one signature of every built-in function.
typedef void (*BuiltinFunctionPtr)(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// The signature of a compiled script function.
typedef RValue& (*CompiledScriptPtr)(CInstance* self, CInstance* other, RValue& result, int argc, RValue** args);

inline uint32_t RValue_Kind(const RValue* v) { return v->kind & RVALUE_KIND_MASK; }
inline bool RValue_IsRefKind(uint32_t kind) { return ((1u << (kind & 31)) & RVALUE_REF_KINDS) != 0; }

// Out-of-line parts of the value operations.
void RValue_CopyRefSlow(RValue* target, const RValue* source);  // array and object copies
void RValue_FreeRef(RValue* value);
const char* RValue_KindName(const RValue* value);
const char* RValue_KindNameOf(uint32_t kind);

// ---- construction -----------------------------------------------------------------------
inline void RValue_SetUnset(RValue* v) { v->v64 = 0; v->kind = VALUE_UNSET; }
inline void RValue_SetUndefined(RValue* v) { v->v64 = 0; v->kind = VALUE_UNDEFINED; }
inline void RValue_FromInt(RValue* v, int n) { v->val = (double)n; v->kind = VALUE_REAL; }
inline void RValue_FromReal(RValue* v, double d) { v->val = d; v->kind = VALUE_REAL; }
inline void RValue_FromBool(RValue* v, bool b) { v->val = b ? 1.0 : 0.0; v->kind = VALUE_BOOL; }

// Releases a value whose kind is string, array or object (the inline form compiled code uses).
inline void RValue_Free(RValue* v) {
    if (RValue_IsRefKind(v->kind)) RValue_FreeRef(v);
}

inline void RValue_AssignInt(RValue* v, int n) { RValue_Free(v); v->val = (double)n; v->kind = VALUE_REAL; }
inline void RValue_AssignReal(RValue* v, double d) { RValue_Free(v); v->val = d; v->kind = VALUE_REAL; }
inline void RValue_AssignFloat(RValue* v, float f) { RValue_Free(v); v->val = (double)f; v->kind = VALUE_REAL; }
inline void RValue_AssignBool(RValue* v, bool b) { RValue_Free(v); v->val = b ? 1.0 : 0.0; v->kind = VALUE_BOOL; }
inline void RValue_AssignInt64(RValue* v, int64_t n) { RValue_Free(v); v->v64 = n; v->kind = VALUE_INT64; }
inline void RValue_AssignUndefined(RValue* v) { RValue_Free(v); v->v64 = 0; v->kind = VALUE_UNDEFINED; }

// Copies the source payload into target taking a reference; kind and flags are untouched.
inline void RValue_CopyRef(RValue* target, const RValue* source) {
    switch (source->kind & RVALUE_KIND_MASK) {
    case VALUE_STRING:
        target->pRefString = source->pRefString;
        if (source->pRefString) ++source->pRefString->m_refCount;  // increments take no lock
        break;
    case VALUE_ARRAY:
    case VALUE_OBJECT:
        RValue_CopyRefSlow(target, source);
        break;
    default:
        break;
    }
}

// Copies kind, flags and payload (a reference taken); the target is not released first.
inline void RValue_CopyConstruct(RValue* target, const RValue* source) {
    target->kind = source->kind;
    target->flags = source->flags;
    target->v64 = source->v64;
    if (RValue_IsRefKind(source->kind)) RValue_CopyRef(target, source);
}

void RValue_AssignSlow(RValue* target, const RValue* source);

// Assignment with release of the old target; safe when source aliases the target.
inline void RValue_Assign(RValue* target, const RValue* source) {
    if (target == source) return;
    if (!RValue_IsRefKind(target->kind) && !RValue_IsRefKind(source->kind)) {
        std::memcpy(target, source, sizeof(RValue));
        return;
    }
    RValue_AssignSlow(target, source);
}

// Releases the target, then copies as RValue_CopyConstruct (a self-copy changes nothing).
inline void RValue_SetCopy(RValue* target, const RValue* source) {
    if (target == source) return;
    RValue_Free(target);
    RValue_CopyConstruct(target, source);
}

inline ZKObjectBase* RValue_GetObject(const RValue* v) {
    return RValue_Kind(v) == VALUE_OBJECT ? v->pObj : nullptr;
}

// Makes value a method for a compiled function with an optional bound self; returns value.
RValue* RValue_MakeMethod(RValue* value, CompiledScriptPtr function, ZKObjectBase* boundSelf);

// ---- conversions (errors through Runtime_Error; see the table of each getter) -------------
bool    RValue_GetBool(const RValue* v);
int32_t RValue_GetInt32(const RValue* v);
int64_t RValue_GetInt64(const RValue* v);
double  RValue_GetReal(const RValue* v);
void*   RValue_GetPtr(const RValue* v);
uint32_t RValue_GetHash(const RValue* v);

inline double RValue_ToReal(const RValue* v) { return RValue_Kind(v) == VALUE_REAL ? v->val : RValue_GetReal(v); }
inline int32_t RValue_ToInt32(const RValue* v) { return RValue_GetInt32(v); }
inline int64_t RValue_ToInt64(const RValue* v) { return RValue_GetInt64(v); }
inline bool RValue_ToBool(const RValue* v) { return RValue_GetBool(v); }

// Real to int32 truncation: out of range or NaN gives INT32_MIN.
int32_t Real_ToInt32(double d);
// Real to int64 truncation: NaN 0, +inf INT64_MAX, -inf and finite out of range INT64_MIN.
int64_t Real_ToInt64(double d);

// ---- binary form -----------------------------------------------------------------------------
void RValue_WriteToBuffer(const RValue* value, IBuffer* buffer);
void RValue_ReadFromBuffer(RValue* value, IBuffer* buffer);

// ---- argument arrays --------------------------------------------------------------------------
void RValue_ArgArrayBuild(RValueArgArray* record, int count, int minimum, RValue** values);
void RValue_ArgArrayFree(RValueArgArray* record);

// ---- small helpers compiled beside the scripts ---------------------------------------------
RValue* ZKObjectBase_GetOwnVarSlot(ZKObjectBase* object, int slotId);

// With-loop iterator record {self, other, instance list, cursor}.
struct WithIterator {
    CInstance*  self;     // saved self
    CInstance*  other;    // saved other
    CInstance** list;     // instance list (memory manager block) or null
    int32_t     cursor;   // next position in the list
};
void WithIterator_FreeList(WithIterator* iterator);
