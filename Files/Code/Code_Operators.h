// Value operators of compiled scripts: compound and binary arithmetic, increments, the
// constant-operand forms, the three-way comparison RValue_Compare with its tolerance, the
// boolean tests built on it, and the typed operand reader of the interpreter.
#pragma once

#include <cstdint>

#include "Files/Code/RValue.h"

// Comparison tolerance of every comparison of reals (1e-05 at start; math_set_epsilon sets it).
extern double g_MathEpsilon;
// Stores a tolerance: values outside 0 <= x < 1 are ignored, 0 is stored as 1e-11.
void Math_SetEpsilon(double x);

// Results of RValue_Compare.
constexpr int COMPARE_EQUAL = 0;
constexpr int COMPARE_LESS = -1;
constexpr int COMPARE_GREATER = 1;
constexpr int COMPARE_INCOMPARABLE = -2;  // undefined against a number, an object or a reference

// Comparison modes: equality tests report nothing; ordering tests report failed string
// conversions and "Illegal array use".
constexpr int COMPARE_MODE_EQUALITY = 0;
constexpr int COMPARE_MODE_ORDER = 1;

// Compound forms: change left in place and return it.
RValue* RValue_AddAssign(RValue* left, const RValue* right);
RValue* RValue_SubAssign(RValue* left, const RValue* right);
RValue* RValue_MulAssign(RValue* left, const RValue* right);
RValue* RValue_DivAssign(RValue* left, const RValue* right);
RValue* RValue_ModAssign(RValue* left, const RValue* right);

// Prefix ++ and -- in place.
RValue* RValue_Increment(RValue* value);
RValue* RValue_Decrement(RValue* value);
// result receives a copy of the old value (its old value released), then ++ on variable.
void RValue_PostIncrement(RValue* variable, RValue* result);

// Binary forms: result (its old value released) := copy of left, then the compound form
// with right. On an exception nothing is left in result. result may alias either operand.
RValue* RValue_Add(RValue* result, const RValue* left, const RValue* right);
RValue* RValue_Sub(RValue* result, const RValue* left, const RValue* right);
RValue* RValue_Mul(RValue* result, const RValue* left, const RValue* right);
RValue* RValue_Div(RValue* result, const RValue* left, const RValue* right);

// Constant integer operand.
RValue* RValue_AddAssignInt(RValue* value, int n);
RValue RValue_AddInt(const RValue* value, int n);
RValue RValue_SubInt(const RValue* value, int n);
RValue RValue_MulInt(const RValue* value, int n);
// Constant double operand (on a copy of value).
RValue RValue_AddReal(const RValue* value, double x);
RValue RValue_MulReal(const RValue* value, double x);
RValue RValue_DivReal(const RValue* value, double x);
// Constant left operand: result (released first) := the number as a real, then the compound form.
RValue* RValue_IntAdd(RValue* result, int n, const RValue* value);
RValue* RValue_IntSub(RValue* result, int n, const RValue* value);
RValue* RValue_IntMul(RValue* result, int n, const RValue* value);
RValue* RValue_RealMul(RValue* result, double x, const RValue* value);

// Three-way comparison: 0 equal, -1 less, 1 greater, -2 incomparable.
int RValue_Compare(const RValue* left, const RValue* right, double epsilon, int mode);

// Boolean tests with the global tolerance.
bool RValue_Equals(const RValue* left, const RValue* right);
bool RValue_NotEquals(const RValue* left, const RValue* right);
bool RValue_Less(const RValue* left, const RValue* right);
bool RValue_LessEqual(const RValue* left, const RValue* right);
bool RValue_Greater(const RValue* left, const RValue* right);
bool RValue_GreaterEqual(const RValue* left, const RValue* right);
bool RValue_EqualsInt(const RValue* value, int n);
bool RValue_NotEqualsInt(const RValue* value, int n);
bool RValue_LessInt(const RValue* value, int n);
bool RValue_LessEqualInt(const RValue* value, int n);
bool RValue_GreaterInt(const RValue* value, int n);
bool RValue_GreaterEqualInt(const RValue* value, int n);
bool RValue_EqualsInt64(const RValue* value, int64_t n);

// Reports "invalid type for <op> lhs=... (type=..), rhs=... (type=..)".
void RValue_TypeError(const char* operatorText, const RValue* left, const RValue* right);
// number x string: left becomes the right's text repeated RValue_GetInt32(left) times.
void RValue_RepeatString(RValue* left, const RValue* right);

// Reads a typed interpreter operand at source into target (type 0 double, 1 float, 2 int32,
// 3 int64, 4 bool from int32, 5 a whole value, 6 a string record, 9 undefined; others leave
// target unchanged); returns the address after the operand.
const uint8_t* RValue_FromTypedSlot(RValue* target, int type, const uint8_t* source);
