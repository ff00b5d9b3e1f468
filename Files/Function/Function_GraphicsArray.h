// Small helpers that build array results: arrays of reals, arrays of reals and texts, appending
// to an array value and its length.
#pragma once

#include <cstdint>

struct RValue;
struct RefDynamicArrayOfRValue;

// One element of RValue_MakeArrayFromPairs: the text when it is given, else the real.
struct RealOrText {
    double real;
    const char* text;
};

// The result becomes a new array of n reals (released first).
void RValue_MakeRealArray(RValue* result, int n, const double* values);
// The result becomes a new array of n elements, each a new string of its text or its real.
void RValue_MakeArrayFromPairs(RValue* result, int n, const RealOrText* values);
// Appends a copy of value (taking a reference) when array holds an array; otherwise nothing.
void RValue_ArrayAppend(RValue* array, const RValue* value);
// The length of the array the value holds, -1 when it holds none.
int32_t RValue_ArrayLength(const RValue* value);
