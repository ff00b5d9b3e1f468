// Helpers shared by the built-in families (see Function_Internal.h).
#include "Files/Function/Function_Internal.h"

#include <cmath>
#include <cstring>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Operators.h"
#include "Files/Variable/ZKObjectBase.h"

// Holds small helpers that built-ins share: working out which part of an array a call covers,
// comparing and hashing values, storing results, and calling script references.
// Array_RangeFromArgs reads optional arguments and leaves the rules to Array_RangeRule. Array
// creation and array writes are tied together by the owner: Builtins_NewArray records the current
// self in the array, and Builtins_ArraySet makes that owner current again while it stores.
ArrayRange Array_RangeRule(int32_t length, bool hasOffset, double offset, bool hasCount, double count) {
    double L = length;
    double F = hasOffset ? offset : 0.0;
    double K = hasCount ? count : L;
    if (std::isnan(F)) F = 0.0;
    if (std::isnan(K)) K = 0.0;
    // A negative offset counts from the end and stops at 0: with length 5, -2 gives start 3 and -9
    // gives 0.
    double S = F >= 0 ? (F < L ? F : L) : (F + L > 0 ? F + L : 0.0);
    S = std::trunc(S);
    ArrayRange r;
    r.start = static_cast<int32_t>(S);
    double N;
    // The sign of the count sets the direction. With length 5, start 3 and count 10 cover 2
    // elements forwards; start 4 and count -3 cover 4, 3 and 2.
    if (K >= 0) {
        N = K < L - S ? K : L - S;
        r.dir = 1;
    } else {
        N = -K < S + 1 ? -K : S + 1;
        r.dir = -1;
    }
    N = std::trunc(N);
    r.count = N > 0 ? static_cast<int32_t>(N) : 0;
    return r;
}

ArrayRange Array_RangeFromArgs(int32_t length, int argc, RValue* args, int offsetArg) {
    bool hasOffset = argc > offsetArg, hasCount = argc > offsetArg + 1;
    double offset = hasOffset ? RValue_GetReal(&args[offsetArg]) : 0.0;
    double count = hasCount ? RValue_GetReal(&args[offsetArg + 1]) : 0.0;
    return Array_RangeRule(length, hasOffset, offset, hasCount, count);
}

namespace {
const char* TextOf(const RValue* v) {
    const char* t = v->pRefString ? v->pRefString->m_text : nullptr;
    return t ? t : "";
}
}  // namespace

int Builtins_Compare(const RValue* a, const RValue* b, double eps) {
    return RValue_Compare(a, b, eps, COMPARE_MODE_EQUALITY);
}

uint32_t Builtins_Hash(const RValue* v) {
    switch (RValue_Kind(v)) {
        case VALUE_REAL:
        case VALUE_BOOL: {
            double d = v->val;
            // Written as a negated range test so that NaN is caught too; converting such values to
            // int32 would be undefined. Fractions are cut off, so 3.7 and 3 share a hash.
            if (!(d > -2147483649.0 && d < 2147483648.0)) return 0x80000000u;
            return static_cast<uint32_t>(static_cast<int32_t>(d));
        }
        case VALUE_UNDEFINED:
            return 1;
        case VALUE_STRING: {
            // FNV-1a of the text.
            uint32_t h = 2166136261u;
            for (const char* p = TextOf(v); *p; ++p) h = (h ^ static_cast<uint8_t>(*p)) * 16777619u;
            return h;
        }
        case VALUE_ARRAY:
            // Hashes the address of the items, not their contents, so two equal but separate
            // arrays normally differ.
            return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(v->pArray ? v->pArray->m_items : nullptr));
        case VALUE_INT32:
            return static_cast<uint32_t>(v->v32);
        default:
            return static_cast<uint32_t>(v->v64);
    }
}

void Builtins_SetString(RValue& result, const std::string& text) {
    RValue_AssignStringLength(&result, text.data(), static_cast<uint32_t>(text.size()));
}

void Builtins_SetText(RValue& result, const char* text) {
    RValue_AssignString(&result, text ? text : "");
}

RefDynamicArrayOfRValue* Builtins_NewArray(RValue& result, int n) {
    RefDynamicArrayOfRValue* a = RValue_AssignNewArray(&result, n < 0 ? 0 : n);
    if (a) a->m_owner = g_pCurrentSelf;
    return a;
}

int Callback_Invoke(CInstance* self, CInstance* other, RValue& result, const RValue* callable, int argc, RValue* args) {
    // Anything but a script reference returns 1 with result untouched.
    if (!callable || RValue_Kind(callable) != VALUE_OBJECT || !callable->pObj ||
        callable->pObj->m_objectKind != OBJECT_KIND_SCRIPTREF)
        return 1;
    return ScriptRef_Call(self, other, result, static_cast<CScriptRef*>(callable->pObj), argc, args);
}

namespace {
// Restores the current self when a write is done (also when an error unwinds).
struct CurrentSelfScope {
    ZKObjectBase* saved;
    explicit CurrentSelfScope(ZKObjectBase* self) : saved(g_pCurrentSelf) { g_pCurrentSelf = self; }
    ~CurrentSelfScope() { g_pCurrentSelf = saved; }
};
}  // namespace

void Builtins_ArraySet(RefDynamicArrayOfRValue* array, int n, const RValue* value) {
    // Must come before the write, which takes g_pCurrentSelf as the owner.
    CurrentSelfScope scope(array->m_owner);
    RValue av = Builtins_ArrayValue(array);
    Array_SetElement(&av, value, g_pCurrentSelf, n);
}

const char* Builtins_CurrentName() {
    return CurrentBuiltinEntry && CurrentBuiltinEntry->name ? CurrentBuiltinEntry->name : "";
}
