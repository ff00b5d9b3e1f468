// Script values: release and reference copies of strings, arrays and objects, the typed getters
// with their conversion rules, the binary form and argument arrays.
#include "Files/Code/RValue.h"

#include <cmath>
#include <cstdlib>
#include <pthread.h>
#include <unordered_set>

#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Array.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/GC.h"
#include "Files/Variable/ValuePeers.h"
#include "Platform/CRC32.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Platform/Thread.h"

// ---- release and reference copies ------------------------------------------------------------

void RValue_CopyRefSlow(RValue* target, const RValue* source)
{
    // Only the payload is written here. Kind and flags stay as the caller set them, and a kind
    // other than array or object leaves the target untouched.
    switch (RValue_Kind(source)) {
    case VALUE_ARRAY: {
        RefDynamicArrayOfRValue* a = source->pArray;
        target->pArray = a;
        // A null array is copied as a null pointer, with no count taken. Otherwise the new holder
        // is counted, and the collector is told of the reference with the top of its root stack as
        // the holder, since the target pointer does not say which container it lies in.
        if (a) {
            Array_AddRef(a);
            Array_SetOwnerIfNone(a);
            GC_WriteBarrier(GCRoots_Top(), a);
        }
        break;
    }
    case VALUE_OBJECT:
        target->pObj = source->pObj;
        // Objects take no count in this copy, so the barrier is the only notice the collector gets
        // from here.
        if (source->pObj) GC_WriteBarrier(GCRoots_Top(), source->pObj);
        break;
    default:
        break;
    }
}

// Lets go of what the value refers to but leaves kind and flags alone, and an array value even
// keeps its old pointer. The caller must overwrite the value or set it undefined before it is read
// again, as RValue_ArgArrayFree does. Objects fall to the default case because no count is kept
// for them here.
void RValue_FreeRef(RValue* value)
{
    switch (RValue_Kind(value)) {
    case VALUE_STRING:
        if (value->pRefString) RefString::Release(value->pRefString);
        value->v64 = 0;
        break;
    case VALUE_ARRAY:
        if (value->pArray) {
            Array_Release(value->pArray);
            Array_SetOwnerIfNone(value->pArray);
        }
        break;
    case VALUE_PTR:
        // Without the owned flag the pointer is merely borrowed and nothing is deleted. The field
        // is cleared before the delete, so a destructor that reaches this value again finds null
        // instead of deleting twice.
        if ((value->flags & RVALUE_FLAG_OWNED_PTR) && value->ptr) {
            ZKOwnedObject* owned = static_cast<ZKOwnedObject*>(value->ptr);
            value->ptr = nullptr;
            delete owned;
        }
        break;
    default:
        break;
    }
}

void RValue_AssignSlow(RValue* target, const RValue* source)
{
    RValue copy;
    // The raw bits are saved first because freeing the target may change or destroy the source,
    // for instance when the source is an element of the array the target holds. This copy takes no
    // reference of its own.
    std::memcpy(&copy, source, sizeof(RValue));
    bool sourceArray = RValue_Kind(&copy) == VALUE_ARRAY && copy.pArray;
    // The extra count keeps the source array from losing its last reference while the target's old
    // value is freed. If the target itself held the only count, it goes from 1 to 2 here and back
    // to 1 after the free.
    if (sourceArray) Array_AddRef(copy.pArray);
    RValue_Free(target);
    if (sourceArray) Array_Release(copy.pArray);
    target->kind = copy.kind;
    target->flags = copy.flags;
    target->v64 = copy.v64;
    // Plain numbers are complete once the three fields are set. Reference kinds still need their
    // count or barrier, which the copy can only choose once the target's kind is in place.
    if (RValue_IsRefKind(copy.kind)) RValue_CopyRef(target, &copy);
}

// Bits outside the kind mask are ignored. The names are string literals, so callers must not free
// them.
const char* RValue_KindNameOf(uint32_t kind)
{
    switch (kind & RVALUE_KIND_MASK) {
    case VALUE_REAL: return "number";
    case VALUE_STRING: return "string";
    case VALUE_ARRAY: return "array";
    case VALUE_PTR: return "ptr";
    case VALUE_VEC3: return "vec3";
    case VALUE_UNDEFINED: return "undefined";
    case VALUE_OBJECT: return "struct";
    case VALUE_INT32: return "int32";
    case VALUE_VEC4: return "vec4";
    case VALUE_VEC44: return "vec44";
    case VALUE_INT64: return "int64";
    case VALUE_ACCESSOR: return "accessor";
    case VALUE_NULL: return "null";
    case VALUE_BOOL: return "bool";
    case VALUE_ITERATOR: return "iterator";
    case VALUE_REF: return "ref";
    default: return "unknown";
    }
}

// Methods and structs share VALUE_OBJECT, so only the object's own kind field can tell them apart.
// Other values are named from the kind word alone.
const char* RValue_KindName(const RValue* value)
{
    if (RValue_Kind(value) == VALUE_OBJECT) {
        // A null object pointer is answered without reading it.
        if (value->pObj && value->pObj->m_objectKind == OBJECT_KIND_SCRIPTREF) return "method";
        return "struct";
    }
    return RValue_KindNameOf(value->kind);
}

RValue* RValue_MakeMethod(RValue* value, CompiledScriptPtr function, ZKObjectBase* boundSelf)
{
    if (ValuePeers_MethodNew(value, function, boundSelf)) return value;
    // Without the call layer: a bare function object running the compiled function.
    CScriptRef* ref = new CScriptRef();
    ref->m_compiled = function;
    if (boundSelf) ScriptRef_Bind(ref, boundSelf);
    // The old payload has to go before the fields are overwritten, or the count it holds could no
    // longer be given back.
    RValue_Free(value);
    value->kind = VALUE_OBJECT;
    value->flags = 0;
    value->pObj = ref;
    return value;
}

// ---- conversions ---------------------------------------------------------------------------

int32_t Real_ToInt32(double d)
{
    // The cast is undefined outside the int32 range, so it is guarded. The bounds are exclusive
    // and one below the minimum, because truncation still brings -2147483648.9 to INT32_MIN. NaN
    // fails both comparisons, and the negated test sends it to INT32_MIN as well.
    if (!(d > -2147483649.0 && d < 2147483648.0)) return INT32_MIN;
    return (int32_t)d;
}

int64_t Real_ToInt64(double d)
{
    // Unlike the 32-bit conversion, NaN gives 0 here.
    if (std::isnan(d)) return 0;
    if (std::isinf(d)) return d > 0 ? INT64_MAX : INT64_MIN;
    // The upper bound is 2^63 itself, which a double holds exactly while INT64_MAX it does not.
    // Finite values out of range give INT64_MIN whatever their sign: 1e19 does, although positive
    // infinity gave INT64_MAX above.
    if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return INT64_MIN;
    return (int64_t)d;
}

namespace {

const char* StringTextOf(const RValue* v)
{
    return v->pRefString ? v->pRefString->m_text : nullptr;
}

// The object's conversion to a number; false when there is none.
bool ObjectToNumber(const RValue* v, RValue* out)
{
    return ValuePeers_ObjectToNumber(v, out);
}

} // namespace

bool RValue_GetBool(const RValue* v)
{
    switch (RValue_Kind(v)) {
    case VALUE_REAL:
    case VALUE_BOOL:
        // Truth means above one half, not non-zero: 0.6 is true, while 0.5 and -1 are false. The
        // integer kinds below follow suit, with negative numbers counting as false.
        return v->val > 0.5;
    case VALUE_STRING: {
        const char* text = StringTextOf(v);
        if (!text) return false;
        bool b = false;
        if (String_ToBool(text, &b)) return b;
        // The report may unwind as a script exception. The return after it serves the case where
        // it comes back, and the other getters follow the same pattern.
        Runtime_Error("unable to convert string \"%s\" to bool", text);
        return false;
    }
    case VALUE_ARRAY:
        Runtime_Error("bool argument is array");
        return false;
    case VALUE_PTR:
    case VALUE_OBJECT:
        // The payload members share storage, so reading ptr also answers for an object pointer.
        return v->ptr != nullptr;
    case VALUE_UNDEFINED:
        return false;
    case VALUE_INT32:
    case VALUE_REF:
        return v->v32 > 0;
    case VALUE_INT64:
        return v->v64 > 0;
    case VALUE_UNSET:
        Runtime_Error("bool argument is unset");
        return false;
    default:
        Runtime_Error("bool argument incorrect type %d", (int)RValue_Kind(v));
        return false;
    }
}

int32_t RValue_GetInt32(const RValue* v)
{
    switch (RValue_Kind(v)) {
    case VALUE_REAL:
    case VALUE_BOOL:
        return Real_ToInt32(v->val);
    case VALUE_STRING: {
        const char* text = StringTextOf(v);
        if (!text) return 0;
        int n = 0;
        if (String_ToInt32(text, &n)) return n;
        Runtime_Error("unable to convert string \"%s\" to integer", text);
        return 0;
    }
    case VALUE_ARRAY:
        Runtime_Error("I32 argument is array");
        return 0;
    case VALUE_PTR:
    case VALUE_INT32:
    case VALUE_REF:
    case VALUE_INT64:
        // Keeps the low 32 bits with no range check, so an int64 of 4294967301 gives 5. A real of
        // that size would give INT32_MIN instead.
        return (int32_t)(uint32_t)(uint64_t)v->v64;
    case VALUE_UNDEFINED:
        Runtime_Error("I32 argument is undefined");
        return 0;
    case VALUE_OBJECT: {
        RValue n;
        // A conversion that yields another object is refused with 0, since following it could
        // recurse without end. Any other result goes through this getter again under the rules for
        // its own kind, and is then freed because the local value owns it.
        if (!ObjectToNumber(v, &n) || RValue_Kind(&n) == VALUE_OBJECT) return 0;
        int32_t r = RValue_GetInt32(&n);
        RValue_Free(&n);
        return r;
    }
    case VALUE_UNSET:
        Runtime_Error("I32 argument is unset");
        return 0;
    default:
        Runtime_Error("I32 argument incorrect type %d", (int)RValue_Kind(v));
        return 0;
    }
}

int64_t RValue_GetInt64(const RValue* v)
{
    switch (RValue_Kind(v)) {
    case VALUE_REAL:
    case VALUE_BOOL:
        return Real_ToInt64(v->val);
    case VALUE_STRING: {
        const char* text = StringTextOf(v);
        if (!text) return 0;
        int64_t n = 0;
        if (String_ToInt64(text, &n)) return n;
        Runtime_Error("unable to convert string \"%s\" to int64", text);
        return 0;
    }
    case VALUE_ARRAY:
        Runtime_Error("INT64 argument is array");
        return 0;
    case VALUE_PTR:
    case VALUE_INT64:
        return v->v64;
    case VALUE_INT32:
    case VALUE_REF:
        // Reads the 32-bit member and sign-extends it. ReadValue clears the whole payload before
        // it stores an int32, so -1 read through v64 would come out as 4294967295. A ref gives
        // only its low 32 bits here, though the binary form keeps all 64.
        return (int64_t)v->v32;
    case VALUE_UNDEFINED:
        Runtime_Error("I64 argument is undefined");
        return 0;
    case VALUE_OBJECT: {
        RValue n;
        if (!ObjectToNumber(v, &n) || RValue_Kind(&n) == VALUE_OBJECT) return 0;
        int64_t r = RValue_GetInt64(&n);
        RValue_Free(&n);
        return r;
    }
    case VALUE_UNSET:
        Runtime_Error("I64 argument is unset");
        return 0;
    default:
        Runtime_Error("I64 argument incorrect type %d", (int)RValue_Kind(v));
        return 0;
    }
}

double RValue_GetReal(const RValue* v)
{
    switch (RValue_Kind(v)) {
    case VALUE_REAL:
    case VALUE_BOOL:
        return v->val;
    case VALUE_STRING: {
        const char* text = StringTextOf(v);
        if (!text) return 0.0;
        double d = 0;
        if (String_ParseNumber(text, &d)) return d;
        Runtime_Error("unable to convert string \"%s\" to number", text);
        return 0.0;
    }
    case VALUE_INT32:
    case VALUE_REF:
        return (double)v->v32;
    case VALUE_INT64:
        // Integers beyond 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
        return (double)v->v64;
    case VALUE_OBJECT: {
        RValue n;
        if (!ObjectToNumber(v, &n) || RValue_Kind(&n) == VALUE_OBJECT) return 0.0;
        double r = RValue_GetReal(&n);
        RValue_Free(&n);
        return r;
    }
    case VALUE_UNSET:
        Runtime_Error("REAL argument is unset");
        return 0.0;
    default:  // array, ptr, undefined and every other kind
        Runtime_Error("REAL argument incorrect type %s", RValue_KindName(v));
        return 0.0;
    }
}

void* RValue_GetPtr(const RValue* v)
{
    switch (RValue_Kind(v)) {
    case VALUE_REAL:
    case VALUE_BOOL:
        return (void*)(intptr_t)Real_ToInt64(v->val);
    case VALUE_STRING: {
        const char* text = StringTextOf(v);
        if (!text) return nullptr;
        // Text is read as hexadecimal with or without a 0x prefix, so "10" gives address 16. Text
        // without leading hex digits gives null, and no error is reported, unlike in the numeric
        // getters.
        return (void*)(uintptr_t)strtoull(text, nullptr, 16);
    }
    case VALUE_ARRAY:
    case VALUE_PTR:
    case VALUE_OBJECT:
    case VALUE_INT64:
        return v->ptr;
    case VALUE_INT32:
    case VALUE_REF:
        return (void*)(intptr_t)(int64_t)v->v32;
    case VALUE_UNDEFINED:
        Runtime_Error("PTR argument is undefined");
        return nullptr;
    case VALUE_UNSET:
        Runtime_Error("PTR argument is unset");
        return nullptr;
    default:
        Runtime_Error("PTR argument incorrect type %d", (int)RValue_Kind(v));
        return nullptr;
    }
}

uint32_t RValue_GetHash(const RValue* v)
{
    switch (RValue_Kind(v)) {
    case VALUE_REAL:
        // Only the whole part counts, so 1.25 and 1.75 both hash to 1, as undefined does. Equal
        // hashes therefore do not mean equal values.
        return (uint32_t)Real_ToInt32(v->val);
    case VALUE_STRING:
        if (!v->pRefString) return 0;
        return CRC32_ComputeString(v->pRefString->m_text);
    case VALUE_ARRAY:
        // An array is hashed by the address of its item storage, not by its contents. Two arrays
        // with equal elements normally differ, and the hash changes if the storage moves.
        return v->pArray ? (uint32_t)(uintptr_t)v->pArray->m_items : 0;
    case VALUE_UNDEFINED:
        return 1;
    case VALUE_UNSET:
        Runtime_Error("HASH argument is unset");
        return (uint32_t)(uint64_t)v->v64;
    default:
        return (uint32_t)(uint64_t)v->v64;
    }
}

// ---- binary form ---------------------------------------------------------------------------

namespace {

// Stack kept free below the deepest array level the binary form is read or written through:
// room for the allocations and reports made at that depth.
constexpr size_t kStackReserve = 128 * 1024;

// Nested arrays are read and written by recursion, one frame per level: values nested deep enough
// to use up the thread's stack would crash the program, so a level starts only while
// kStackReserve bytes of the stack remain.
bool StackHasRoom() { return Thread_StackHasRoom(kStackReserve); }

// Writes the full kind word, then a payload chosen by the masked kind; flags are not stored.
// ReadValue picks its reads by the same kinds, so a payload's width or order must change in both.
// The path set holds the arrays still open above this value.
void WriteValue(const RValue* value, IBuffer* buffer, std::unordered_set<const RefDynamicArrayOfRValue*>* path)
{
    buffer->WriteU32(value->kind);
    switch (RValue_Kind(value)) {
    case VALUE_REAL:
    case VALUE_BOOL:
        buffer->WriteF64(value->val);
        break;
    case VALUE_STRING:
        buffer->WriteString(value->pRefString ? value->pRefString->m_text : nullptr);
        break;
    case VALUE_ARRAY:
        if (value->pArray) {
            RefDynamicArrayOfRValue* a = value->pArray;
            int n = a->m_length;
            // An array that holds itself has no end, and one nested past the stack's room would
            // crash the writer: either is written as an empty array, with a line.
            if (n > 0 && (path->count(a) || !StackHasRoom())) {
                DebugConsole_Printf("RValue_WriteToBuffer: an array that holds itself or is nested deeper than the "
                                    "stack holds is written as an empty array\n");
                n = 0;
            }
            buffer->WriteS32(n);
            // Leaving before the insert matters for an array already on the path: the erase below
            // would remove the entry that belongs to the outer level still writing it.
            if (n == 0) break;
            path->insert(a);
            for (int i = 0; i < n; ++i) WriteValue(&a->m_items[i], buffer, path);
            // The path holds open arrays, not all arrays seen. An array that appears twice side by
            // side is therefore written in full both times, and only a true cycle is cut.
            path->erase(a);
        }
        break;
    case VALUE_PTR:
    case VALUE_INT64:
    case VALUE_REF:
        buffer->WriteU64((uint64_t)value->v64);
        break;
    case VALUE_INT32:
        buffer->WriteS32(value->v32);
        break;
    // Remaining kinds, objects among them, store nothing but their kind word. ReadValue gives such
    // a value a zero payload, so a struct comes back as a null object.
    default:
        break;
    }
}

} // namespace

void RValue_WriteToBuffer(const RValue* value, IBuffer* buffer)
{
    std::unordered_set<const RefDynamicArrayOfRValue*> path;
    WriteValue(value, buffer, &path);
}

namespace {

// Reads one value over the target (its old payload is not released, its flags not touched); a read
// past the end gives what the buffer's typed read gives there. False only when the arrays lie
// deeper than the stack holds.
bool ReadValue(RValue* value, IBuffer* buffer)
{
    // Clearing the whole payload gives kinds without stored data a null one, and leaves the upper
    // half zero where only 32 bits are read.
    value->v64 = 0;
    int32_t kind = 0;
    buffer->ReadS32(&kind);
    value->kind = (uint32_t)kind;
    switch ((uint32_t)kind & RVALUE_KIND_MASK) {
    case VALUE_REAL:
    case VALUE_BOOL: {
        double d = 0;
        buffer->ReadF64(&d);
        value->val = d;
        break;
    }
    case VALUE_STRING: {
        char* text = buffer->ReadString();
        value->pRefString = RefString_New(text);
        // The buffer from ReadString belongs to this function, so it is freed once the RefString
        // has been made from it.
        MM_Free(text);
        break;
    }
    case VALUE_ARRAY: {
        int32_t count = 0;
        buffer->ReadS32(&count);
        // A damaged count would take memory for elements that the data cannot hold (or give a
        // negative length): it is capped at what the bytes left hold, four kind bytes an element.
        int64_t left = (int64_t)buffer->m_Size - buffer->m_Position;
        if (left < 0) left = 0;
        if (count < 0) count = 0;
        // With 10 bytes left, a stored count of 1000000 is cut to 10 / 4 = 2 elements.
        if ((int64_t)count > left / 4) count = (int32_t)(left / 4);
        RefDynamicArrayOfRValue* a = Array_NewLength(count);
        // The array is attached before its elements are read, so a read that stops midway still
        // leaves it reachable through the value.
        value->pArray = a;
        for (int i = 0; i < count; ++i) {
            bool read = StackHasRoom();
            if (!read) {
                Runtime_Error("RValue_ReadFromBuffer: arrays nested deeper than the stack holds");
                RValue_SetUndefined(&a->m_items[i]);
            } else {
                read = ReadValue(&a->m_items[i], buffer);
            }
            // After a failure the buffer no longer stands at the start of the next element, so
            // reading on would give nonsense. The rest of this array becomes undefined, and false
            // makes each enclosing level do the same with its own remaining elements.
            if (!read) {
                for (int j = i + 1; j < count; ++j) RValue_SetUndefined(&a->m_items[j]);
                return false;
            }
        }
        break;
    }
    case VALUE_PTR:
    case VALUE_INT64:
    case VALUE_REF: {
        uint64_t u = 0;
        buffer->ReadU64(&u);
        value->v64 = (int64_t)u;
        break;
    }
    case VALUE_INT32: {
        int32_t n = 0;
        buffer->ReadS32(&n);
        value->v32 = n;
        break;
    }
    default:
        break;
    }
    return true;
}

} // namespace

void RValue_ReadFromBuffer(RValue* value, IBuffer* buffer)
{
    // The result is dropped because the depth error has already been reported. The value then
    // holds the part that was read, and the buffer position is left inside the data.
    ReadValue(value, buffer);
}

// ---- argument arrays --------------------------------------------------------------------------

void RValue_ArgArrayBuild(RValueArgArray* record, int count, int minimum, RValue** values)
{
    if (count < 0) count = 0;
    // The record is padded up to the minimum: count 1 with minimum 3 makes three cells, the first
    // copied and the other two undefined.
    int n = count > minimum ? count : minimum;
    record->count = n;
    record->args = nullptr;
    if (n <= 0) return;
    // One block holds n pointers followed by the n values they point to, so a single free releases
    // both. The cells are raw memory and must be constructed, because an assignment would first
    // try to free whatever bytes lie there.
    RValue** block = (RValue**)MM_Alloc((size_t)n * (sizeof(RValue*) + sizeof(RValue)));
    RValue* cells = (RValue*)(block + n);
    for (int i = 0; i < n; ++i) {
        if (i < count && values && values[i]) RValue_CopyConstruct(&cells[i], values[i]);
        else { cells[i].v64 = 0; cells[i].flags = 0; cells[i].kind = VALUE_UNDEFINED; }
        block[i] = &cells[i];
    }
    record->args = block;
}

// Releases the argument values and then the block, relying on the count set by the build. Clearing
// args makes a second call harmless, and a record built with no arguments is skipped the same way.
void RValue_ArgArrayFree(RValueArgArray* record)
{
    if (!record->args) return;
    for (int i = 0; i < record->count; ++i) {
        RValue* v = record->args[i];
        RValue_Free(v);
        RValue_SetUndefined(v);
    }
    MM_Free(record->args);
    record->args = nullptr;
    record->count = 0;
}

// ---- helpers compiled beside the scripts -----------------------------------------------------

RValue* ZKObjectBase_GetOwnVarSlot(ZKObjectBase* object, int slotId) { return object->GetOrCreateOwnVar(slotId); }

// Frees the list block only and does nothing to what its entries refer to. The pointer is cleared,
// so calling it again has no effect.
void WithIterator_FreeList(WithIterator* iterator)
{
    if (iterator->list) MM_Free(iterator->list);
    iterator->list = nullptr;
}
