// Array result helpers (see Function_GraphicsArray.h).
#include "Files/Function/Function_GraphicsArray.h"

#include "Files/Code/Array.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"

// Builds script arrays from plain C data by making an array of n elements and filling each in
// place, and appends to or measures an array held in a value.
void RValue_MakeRealArray(RValue* result, int n, const double* values)
{
    if (n < 0) n = 0;
    RefDynamicArrayOfRValue* a = RValue_AssignNewArray(result, n);
    for (int i = 0; a && i < n; ++i) RValue_AssignReal(Array_ElementAt(a, i), values[i]);
}

void RValue_MakeArrayFromPairs(RValue* result, int n, const RealOrText* values)
{
    // A negative count is taken as 0, and the loop then reads no values.
    if (n < 0) n = 0;
    RefDynamicArrayOfRValue* a = RValue_AssignNewArray(result, n);
    for (int i = 0; a && i < n; ++i) {
        if (values[i].text) {
            RValue_AssignString(Array_ElementAt(a, i), values[i].text);
        } else {
            RValue_AssignReal(Array_ElementAt(a, i), values[i].real);
        }
    }
}

void RValue_ArrayAppend(RValue* array, const RValue* value)
{
    if (!array || !value || RValue_Kind(array) != VALUE_ARRAY || !array->pArray) return;
    Array_Push(array->pArray, value);
}

int32_t RValue_ArrayLength(const RValue* value)
{
    // -1 tells "no array" from an empty one, whose length is 0.
    if (!value || RValue_Kind(value) != VALUE_ARRAY || !value->pArray) return -1;
    return Array_Length(value->pArray);
}
