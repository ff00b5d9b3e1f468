// Array built-ins: creation, element access (also by reference and in two dimensions), the
// range rule, searches and callbacks, reordering, set operations, sorting and editing.
#pragma once

#include <cstdint>

#include "Files/Code/RValue.h"

struct RefDynamicArrayOfRValue;

// Registers every array built-in (called by Function_Math_Register).
void Function_Array_Register();

// The range-tested element read compiled code uses for indexing (pointer form followed).
void Array_GetChecked(RValue* result, RValue* value, int index, bool forWrite);
// 0 when both arrays have the same length and equal elements (arrays compared by contents,
// other pairs with the math epsilon); non-zero otherwise.
int Array_CompareContents(RefDynamicArrayOfRValue* a, RefDynamicArrayOfRValue* b);

// Sorts n values in place with a three-way comparator; any comparator answer (inconsistent,
// random) leaves a permutation of the values and never reaches outside them. The comparator
// returns false to stop the sort early (the values are then still a permutation).
typedef bool (*ArraySortCompare)(void* context, const RValue* a, const RValue* b, int* order);
void Array_SortValues(RValue* items, int32_t n, ArraySortCompare compare, void* context);

#define ARRAY_BUILTIN(name) void name(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
ARRAY_BUILTIN(F_ArrayCreate);
ARRAY_BUILTIN(F_ArrayLength);
ARRAY_BUILTIN(F_ArrayLength2D);
ARRAY_BUILTIN(F_ArrayHeight2D);
ARRAY_BUILTIN(F_ArrayGet);
ARRAY_BUILTIN(F_ArraySet);
ARRAY_BUILTIN(F_ArraySetPre);
ARRAY_BUILTIN(F_ArraySetPost);
ARRAY_BUILTIN(F_ArrayGet2D);
ARRAY_BUILTIN(F_ArraySet2D);
ARRAY_BUILTIN(F_ArraySet2DPre);
ARRAY_BUILTIN(F_ArraySet2DPost);
ARRAY_BUILTIN(F_ArrayEquals);
ARRAY_BUILTIN(F_ArrayFirst);
ARRAY_BUILTIN(F_ArrayLast);
ARRAY_BUILTIN(F_ArraySetOwner);
ARRAY_BUILTIN(F_ArrayContains);
ARRAY_BUILTIN(F_ArrayContainsExt);
ARRAY_BUILTIN(F_ArrayGetIndex);
ARRAY_BUILTIN(F_ArrayFindIndex);
ARRAY_BUILTIN(F_ArrayAny);
ARRAY_BUILTIN(F_ArrayAll);
ARRAY_BUILTIN(F_ArrayForeach);
ARRAY_BUILTIN(F_ArrayFilter);
ARRAY_BUILTIN(F_ArrayFilterExt);
ARRAY_BUILTIN(F_ArrayMap);
ARRAY_BUILTIN(F_ArrayMapExt);
ARRAY_BUILTIN(F_ArrayReduce);
ARRAY_BUILTIN(F_ArrayCopyWhile);
ARRAY_BUILTIN(F_ArrayCreateExt);
ARRAY_BUILTIN(F_ArrayReverse);
ARRAY_BUILTIN(F_ArrayReverseExt);
ARRAY_BUILTIN(F_ArrayShuffle);
ARRAY_BUILTIN(F_ArrayShuffleExt);
ARRAY_BUILTIN(F_ArrayUnique);
ARRAY_BUILTIN(F_ArrayUniqueExt);
ARRAY_BUILTIN(F_ArrayConcat);
ARRAY_BUILTIN(F_ArrayUnion);
ARRAY_BUILTIN(F_ArrayIntersection);
ARRAY_BUILTIN(F_ArraySort);
ARRAY_BUILTIN(F_ArrayCopy);
ARRAY_BUILTIN(F_ArrayResize);
ARRAY_BUILTIN(F_ArrayPush);
ARRAY_BUILTIN(F_ArrayPop);
ARRAY_BUILTIN(F_ArrayShift);
ARRAY_BUILTIN(F_ArrayInsert);
ARRAY_BUILTIN(F_ArrayDelete);
#undef ARRAY_BUILTIN
