// Helpers shared by the built-in families of Files/Function: value setters for results, the
// array range rule, the value comparison and hashing the array built-ins use, and scoped
// values that release themselves when a runtime error unwinds through a built-in.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "Files/Code/Array.h"
#include "Files/Code/GC.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"

// The walk that the array range rule selects: start, number of steps, direction (+1 / -1).
struct ArrayRange {
    int32_t start;  // first position (may be the length itself for a backward walk)
    int32_t count;  // number of steps
    int32_t dir;    // +1 forward, -1 backward
};

// The array range rule over a length L with an optional offset F (default 0) and count K
// (default L). Positions outside 0 .. L-1 that a walk reaches are skipped by the walkers.
ArrayRange Array_RangeRule(int32_t length, bool hasOffset, double offset, bool hasCount, double count);
// The range rule with the offset at argument index offsetArg and the count after it, each
// read only when the call has it.
ArrayRange Array_RangeFromArgs(int32_t length, int argc, RValue* args, int offsetArg);

// Three-way comparison of two values with a tolerance for numbers: 0 equal, -1 / 1 ordered,
// -2 incomparable. Numbers (real, bool, int32, int64, reference) within eps are equal; strings
// by byte order; a real against a string parses the string; undefined equals undefined;
// arrays, objects and pointers equal only themselves.
int Builtins_Compare(const RValue* a, const RValue* b, double eps);
// Hash key used by the sameness sets of the array built-ins.
uint32_t Builtins_Hash(const RValue* v);

// Result setters (the old result is released first).
void Builtins_SetString(RValue& result, const std::string& text);
void Builtins_SetText(RValue& result, const char* text);
// Result becomes a new array of length n owned by the current self; returns the array.
RefDynamicArrayOfRValue* Builtins_NewArray(RValue& result, int n);

// A value slot that releases its reference when it leaves scope.
struct ScopedValue {
    RValue v;
    ScopedValue() { v.v64 = 0; v.flags = 0; v.kind = VALUE_UNDEFINED; }
    ~ScopedValue() { RValue_Free(&v); }
    ScopedValue(const ScopedValue&) = delete;
    ScopedValue& operator=(const ScopedValue&) = delete;
};

// Keeps an element that a callback receives (an array element, a struct member) alive until the
// call returns, also when the callback stores a new value into that element: a string by a
// reference, an array or struct as a collector root (a root takes no reference, so an array's
// copy-on-write is left as it was).
class CallbackArgHold {
public:
    explicit CallbackArgHold(const RValue* e) {
        std::memcpy(&m_value, e, sizeof(RValue));
        switch (RValue_Kind(e)) {
            case VALUE_STRING: RValue_CopyConstruct(&m_value, e); m_counted = true; break;
            case VALUE_ARRAY:
                if (e->pArray) { GCRoots_Push(e->pArray); m_rooted = true; }
                break;
            case VALUE_OBJECT:
                if (e->pObj) { GCRoots_Push(e->pObj); m_rooted = true; }
                break;
            default: break;
        }
    }
    ~CallbackArgHold() {
        if (m_counted) RValue_Free(&m_value);
        if (m_rooted) GCRoots_Pop(1);
    }
    CallbackArgHold(const CallbackArgHold&) = delete;
    CallbackArgHold& operator=(const CallbackArgHold&) = delete;
    const RValue& value() const { return m_value; }

private:
    RValue m_value{};
    bool m_counted = false;
    bool m_rooted = false;
};

// Calls a callable (a method object) with the calling built-in's self and other; returns
// what the call returns, or 1 without calling when the value is not a method object.
int Callback_Invoke(CInstance* self, CInstance* other, RValue& result, const RValue* callable, int argc, RValue* args);

// Stores a copy of value at element n of the array (growing it), the array's owner being the
// current self for the write so that it extends the array itself.
void Builtins_ArraySet(RefDynamicArrayOfRValue* array, int n, const RValue* value);
// A bitwise array value of an array object (no reference taken).
inline RValue Builtins_ArrayValue(RefDynamicArrayOfRValue* array) {
    RValue v;
    v.pArray = array;
    v.flags = 0;
    v.kind = VALUE_ARRAY;
    return v;
}
// The name of the built-in that runs (for messages), or "" when none.
const char* Builtins_CurrentName();
