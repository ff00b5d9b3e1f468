// Argument accessors of the built-ins with their acceptance rules and messages.
#include "Files/Code/Code_Args.h"

#include <cmath>
#include <cstring>

#include "Files/Code/Array.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Files/Variable/ZKObjectBase.h"

namespace {

// What an accessor reads for an index outside the arguments: an undefined value.
const RValue kMissing = {{0.0}, 0, VALUE_UNDEFINED};

// Stands in kMissing for an index outside the arguments, so callers get a readable value and need
// no null test. With argc 2, n = 2 or n = -1 gives the undefined value. That value is shared, so
// nothing may write through the returned pointer.
const RValue* ArgAt(int argc, RValue* args, int n)
{
    if (!args || n < 0 || n >= argc) return &kMissing;
    return &args[n];
}

// Both the entry and its name are tested, because the result goes straight into a %s of the error
// messages and must not be null.
const char* BuiltinName()
{
    // A function object reached outside any built-in call has no entry: the messages keep
    // their form with this text as the name.
    return CurrentBuiltinEntry && CurrentBuiltinEntry->name ? CurrentBuiltinEntry->name : "<unknown>";
}

// Names the kind for error messages. Unset is caught before RValue_KindName is asked, and a null
// name also becomes "unknown", so the %s in the messages gets real text.
const char* KindName(const RValue* v)
{
    if ((v->kind & RVALUE_KIND_MASK) == VALUE_UNSET) return "unknown";
    const char* name = RValue_KindName(v);
    return name ? name : "unknown";
}

// Strips the bits outside the kind mask, so the switches in the accessors compare plain kinds even
// when the kind word carries extra bits.
uint32_t Kind(const RValue* v)
{
    return v->kind & RVALUE_KIND_MASK;
}

// Decides whether a string argument may be converted at all. Only the first character counts: "5",
// "0x10" and "12abc" pass, while " 5", ".5", "-5", the empty text and a null pointer do not.
bool BeginsWithDigit(const char* text)
{
    return text && text[0] >= '0' && text[0] <= '9';
}

// As BeginsWithDigit, but also lets "-5" through; "-.5" and "+5" still fail. Reading text[1] stays
// inside the text because text[0] is then '-' and not the terminator.
bool BeginsWithSignedDigit(const char* text)
{
    return BeginsWithDigit(text) || (text && text[0] == '-' && text[1] >= '0' && text[1] <= '9');
}

// The number of a string or object through the script conversion: a real, or int64 kept when
// asked; false when the conversion gave no number.
bool ToNumber(const RValue* v, bool keepInt64, double* real, int64_t* integer, bool* isInt64)
{
    // The value starts as undefined so that a conversion which reports success without writing a
    // result can be told from a real number below.
    RValue out;
    RValue_SetUndefined(&out);
    int rc = JS_ToNumber(&out, v, keepInt64);
    bool ok = rc == CONVERT_OK;
    *isInt64 = false;
    // JS_ToNumber yields int64 for hexadecimal text that is outside the int32 range, or for any
    // hexadecimal text when keepInt64 is set. Other numbers arrive as reals, so both outputs are
    // filled and the caller picks by isInt64.
    if (ok && Kind(&out) == VALUE_INT64) {
        *isInt64 = true;
        *integer = out.v64;
        *real = (double)out.v64;
    } else if (ok && (Kind(&out) == VALUE_REAL || Kind(&out) == VALUE_BOOL)) {
        *real = out.val;
        *integer = Real_ToInt64(out.val);
    } else if (ok && Kind(&out) == VALUE_INT32) {
        *real = out.v32;
        *integer = out.v32;
    } else {
        // Reached when the conversion failed, or when it returned CONVERT_OK but left out
        // undefined, as JS_ToNumber does for kinds it does not handle.
        ok = false;
    }
    RValue_Free(&out);
    return ok;
}

// Takes the low 32 bits of a reference as a signed number and ignores the upper half: low bits
// 0xFFFFFFFF read as -1.
int32_t RefLow(const RValue* v)
{
    return (int32_t)(uint32_t)(v->v64 & 0xFFFFFFFFu);
}

}  // namespace

const char* Arg_BuiltinName() { return BuiltinName(); }

RefDynamicArrayOfRValue* Arg_GetArray(int argc, RValue* args, int n, bool writable)
{
    const RValue* v = ArgAt(argc, args, n);
    if (Kind(v) != VALUE_ARRAY) {
        Runtime_Error("%s :: argument %d is not an array", BuiltinName(), n);
        return nullptr;
    }
    // A value of array kind with no array behind it gives null without any message, so callers
    // must test the result even when no error was reported.
    if (!v->pArray) return nullptr;
    // Only callers that mean to change the array ask for this test; readers get immutable arrays
    // too.
    if (writable && Array_IsImmutable(v->pArray)) {
        Runtime_Error("%s :: argument %d cannot be an immutable array", BuiltinName(), n);
        return nullptr;
    }
    return v->pArray;
}

bool Arg_GetBool(int argc, RValue* args, int n)
{
    const RValue* v = ArgAt(argc, args, n);
    switch (Kind(v)) {
    case VALUE_REAL: return v->val > 0.5;
    // NaN compares unequal to 0.0 already; the second test states outright that a NaN bool is
    // true, whereas a NaN real fails the > 0.5 test above and is false.
    case VALUE_BOOL: return v->val != 0.0 || std::isnan(v->val);
    case VALUE_PTR: return v->ptr != nullptr;
    case VALUE_OBJECT: return v->pObj != nullptr;
    case VALUE_INT32: return v->v32 > 0;
    case VALUE_REF: return RefLow(v) > 0;
    case VALUE_INT64: return v->v64 > 0;
    case VALUE_UNDEFINED: return false;
    // Strings, arrays and null values end here, so even the text "1" is rejected and not
    // converted.
    default:
        Runtime_Error("%s argument %d incorrect type (%s) expecting a Boolean (ZKGB)", BuiltinName(), n + 1, KindName(v));
        return false;
    }
}

float Arg_GetFloat(int argc, RValue* args, int n)
{
    const RValue* v = ArgAt(argc, args, n);
    switch (Kind(v)) {
    case VALUE_REAL:
    case VALUE_BOOL: return (float)v->val;
    case VALUE_INT32: return (float)v->v32;
    case VALUE_REF: return (float)RefLow(v);
    case VALUE_INT64: return (float)v->v64;
    case VALUE_STRING:
        // Leaving the switch leads to the error report at the end; text that passes the test falls
        // through and shares the conversion used for objects.
        if (!BeginsWithSignedDigit(RValue_GetStringText(v))) break;
        [[fallthrough]];
    case VALUE_OBJECT: {
        double real = 0;
        int64_t integer = 0;
        bool isInt64 = false;
        // The test looks only at the start of the text. For "12abc" JS_ToNumber returns a NaN real
        // with CONVERT_OK, so NaN is returned here and no message appears.
        if (ToNumber(v, false, &real, &integer, &isInt64)) return isInt64 ? (float)integer : (float)real;
        break;
    }
    default: break;
    }
    Runtime_Error("%s argument %d incorrect type (%s) expecting a Number (ZKGF)", BuiltinName(), n + 1, KindName(v));
    return 0.0f;
}

// Follows the pattern of Arg_GetFloat with a stricter text test: "5", "1e3" and "0x10" give 5,
// 1000 and 16, while "-5" is reported as an incorrect type. Int64 values beyond 2^53 are rounded
// by the conversion to double.
double Arg_GetReal(int argc, RValue* args, int n)
{
    const RValue* v = ArgAt(argc, args, n);
    switch (Kind(v)) {
    case VALUE_REAL:
    case VALUE_BOOL: return v->val;
    case VALUE_INT32: return (double)v->v32;
    case VALUE_REF: return (double)RefLow(v);
    case VALUE_INT64: return (double)v->v64;
    case VALUE_STRING:
        if (!BeginsWithDigit(RValue_GetStringText(v))) break;
        [[fallthrough]];
    case VALUE_OBJECT: {
        double real = 0;
        int64_t integer = 0;
        bool isInt64 = false;
        if (ToNumber(v, false, &real, &integer, &isInt64)) return isInt64 ? (double)integer : real;
        break;
    }
    default: break;
    }
    Runtime_Error("%s argument %d incorrect type (%s) expecting a Number (ZKGR)", BuiltinName(), n + 1, KindName(v));
    return 0.0;
}

// Values beyond 32 bits wrap and are not clamped: the real 4294967298 keeps its low 32 bits and
// gives 2, and 4294967295 gives -1. The masking is done on unsigned types so that the wrap does
// not depend on signed overflow.
int32_t Arg_GetInt32(int argc, RValue* args, int n)
{
    const RValue* v = ArgAt(argc, args, n);
    switch (Kind(v)) {
    case VALUE_REAL:
    case VALUE_BOOL: return (int32_t)(uint32_t)((uint64_t)Real_ToInt64(v->val) & 0xFFFFFFFFu);
    case VALUE_INT32: return v->v32;
    case VALUE_REF:
    case VALUE_INT64: return (int32_t)(uint32_t)((uint64_t)v->v64 & 0xFFFFFFFFu);
    case VALUE_STRING:
        if (!BeginsWithDigit(RValue_GetStringText(v))) break;
        [[fallthrough]];
    case VALUE_OBJECT: {
        double real = 0;
        int64_t integer = 0;
        bool isInt64 = false;
        if (ToNumber(v, false, &real, &integer, &isInt64))
            return (int32_t)(uint32_t)((uint64_t)(isInt64 ? integer : Real_ToInt64(real)) & 0xFFFFFFFFu);
        break;
    }
    default: break;
    }
    Runtime_Error("%s argument %d incorrect type (%s) expecting a Number (ZKGI32)", BuiltinName(), n + 1, KindName(v));
    return 0;
}

uint32_t Arg_GetUInt32(int argc, RValue* args, int n)
{
    const RValue* v = ArgAt(argc, args, n);
    switch (Kind(v)) {
    case VALUE_REAL:
    case VALUE_BOOL:
        // Negative reals are narrowed as signed first and then read as unsigned, so -1.0 gives
        // 4294967295. Other reals take the 64-bit path, which keeps values above 2147483647 such
        // as 3000000000 intact.
        if (v->val < 0) return (uint32_t)Real_ToInt32(v->val);
        return (uint32_t)((uint64_t)Real_ToInt64(v->val) & 0xFFFFFFFFu);
    case VALUE_INT32: return (uint32_t)v->v32;
    case VALUE_REF:
    case VALUE_INT64: return (uint32_t)((uint64_t)v->v64 & 0xFFFFFFFFu);
    case VALUE_STRING:
        if (!BeginsWithDigit(RValue_GetStringText(v))) break;
        [[fallthrough]];
    case VALUE_OBJECT: {
        double real = 0;
        int64_t integer = 0;
        bool isInt64 = false;
        if (ToNumber(v, false, &real, &integer, &isInt64))
            return (uint32_t)((uint64_t)(isInt64 ? integer : Real_ToInt64(real)) & 0xFFFFFFFFu);
        break;
    }
    default: break;
    }
    Runtime_Error("%s argument %d incorrect type (%s) expecting a Number (ZKGU32)", BuiltinName(), n + 1, KindName(v));
    return 0;
}

// Int64 values pass through unchanged. Decimal text is first converted to a double, so integers
// past 2^53 lose digits: "9007199254740993" gives 9007199254740992.
int64_t Arg_GetNumber(int argc, RValue* args, int n)
{
    const RValue* v = ArgAt(argc, args, n);
    switch (Kind(v)) {
    case VALUE_REAL:
    case VALUE_BOOL: return Real_ToInt64(v->val);
    case VALUE_INT32: return (int64_t)v->v32;
    case VALUE_REF: return (int64_t)RefLow(v);
    case VALUE_INT64: return v->v64;
    case VALUE_STRING:
        if (!BeginsWithDigit(RValue_GetStringText(v))) break;
        [[fallthrough]];
    case VALUE_OBJECT: {
        double real = 0;
        int64_t integer = 0;
        bool isInt64 = false;
        // Passing true makes hexadecimal text of any size come back as int64, so it never goes
        // through a double here.
        if (ToNumber(v, true, &real, &integer, &isInt64)) return isInt64 ? integer : Real_ToInt64(real);
        break;
    }
    default: break;
    }
    Runtime_Error("%s argument %d incorrect type (%s) expecting a Number", BuiltinName(), n + 1, KindName(v));
    return 0;
}

void* Arg_GetPointer(int argc, RValue* args, int n)
{
    const RValue* v = ArgAt(argc, args, n);
    if (Kind(v) == VALUE_PTR) return v->ptr;
    Runtime_Error("%s argument %d incorrect type (%s) expecting a Pointer", BuiltinName(), n + 1, KindName(v));
    return nullptr;
}

// Accepts only the kinds listed, without any conversion: strings and objects are reported even
// when they could be turned into a number.
int64_t Arg_GetPointerOrNumber(int argc, RValue* args, int n)
{
    const RValue* v = ArgAt(argc, args, n);
    switch (Kind(v)) {
    case VALUE_REAL: return Real_ToInt64(v->val);
    case VALUE_PTR: return (int64_t)(intptr_t)v->ptr;
    case VALUE_INT64: return v->v64;
    case VALUE_INT32: return (int64_t)v->v32;
    case VALUE_REF: return (int64_t)RefLow(v);
    default: break;
    }
    Runtime_Error("%s argument %d incorrect type (%s) expecting a Number or Pointer", BuiltinName(), n + 1, KindName(v));
    return -1;
}

// The returned text is borrowed, so the caller must not free it and must copy what it needs to
// keep. It is never null, because both a missing text and a rejected argument give "".
const char* Arg_GetString(int argc, RValue* args, int n)
{
    const RValue* v = ArgAt(argc, args, n);
    switch (Kind(v)) {
    case VALUE_STRING: {
        const char* text = RValue_GetStringText(v);
        return text ? text : "";
    }
    case VALUE_REAL:
    case VALUE_ARRAY:
    case VALUE_PTR:
    case VALUE_UNDEFINED:
    case VALUE_OBJECT:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL:
    case VALUE_REF: {
        const char* text = RValue_ToTempText(v);
        return text ? text : "";
    }
    // Null and unset values are not in the list above and are therefore rejected, while undefined,
    // and so a missing argument, yields its display text.
    default: break;
    }
    Runtime_Error("%s argument %d incorrect type (%s) expecting a String (ZKGS)", BuiltinName(), n + 1, KindName(v));
    return "";
}

ZKObjectBase* Arg_GetStruct(int argc, RValue* args, int n)
{
    const RValue* v = ArgAt(argc, args, n);
    // The whole kind word is compared here, not the masked kind, so an object value with extra
    // bits set is rejected. The pointer is tested before the object kind is read from it.
    if (v->kind == VALUE_OBJECT && v->pObj && v->pObj->m_objectKind != OBJECT_KIND_INSTANCE) return v->pObj;
    Runtime_Error("%s argument %d incorrect type (%s) needs to be a struct", BuiltinName(), n + 1, KindName(v));
    return nullptr;
}

RValue* Arg_GetCallable(int argc, RValue* args, int n, CInstance* self, CInstance* other)
{
    const RValue* v = ArgAt(argc, args, n);
    if (!RValue_IsFunction(v)) {
        Runtime_Error("%s :: argument %d is neither a method or a function", BuiltinName(), n);
        return nullptr;
    }
    if (v->kind == VALUE_REAL || v->kind == VALUE_INT32 || v->kind == VALUE_INT64 || v->kind == VALUE_BOOL) {
        // A number naming a function becomes an unbound method value in temporary memory.
        RValue* made = static_cast<RValue*>(TempString_Alloc(sizeof(RValue)));
        // The temporary block is given a proper value before it is handed on as the result to be
        // filled in.
        RValue_SetUndefined(made);
        int32_t id = RValue_GetInt32(v);
        int methodId = -1;
        // The built-in named "method" is used when it is found with an id below
        // FUNCTION_ID_SCRIPT_BASE, called with undefined as the self and the function id as the
        // second argument. Otherwise Method_MakeUnbound builds the value directly.
        if (Function_Find("method", &methodId) && methodId >= 0 && methodId < FUNCTION_ID_SCRIPT_BASE) {
            RValue methodArgs[2];
            RValue_SetUndefined(&methodArgs[0]);
            RValue_FromReal(&methodArgs[1], (double)id);
            Function_Entry(methodId)->function(*made, self, other, 2, methodArgs);
        } else {
            Method_MakeUnbound(*made, id);
        }
        return made;
    }
    // Any other callable is returned in place, so the pointer leads into the caller's argument
    // array and lives no longer than that array.
    return const_cast<RValue*>(v);
}
