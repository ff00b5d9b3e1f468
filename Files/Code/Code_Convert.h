// Abstract conversions and comparisons of the script language's object semantics: values to
// primitives, numbers, 32-bit integers, strings and truth values; callability; loose and
// strict equality, the same-value test and the relational comparison.
#pragma once

#include <cstdint>

#include "Files/Code/RValue.h"

// Result codes of the conversions that may run script code.
constexpr int CONVERT_OK = 0;       // success
constexpr int CONVERT_FAILED = 1;   // failure (reported)
constexpr int CONVERT_PENDING = 2;  // an exception is pending (passed on without a report)

// Hints of F_JS_ToPrimitive: 1 string; 0, 7 and 10 number; any other value the default hint.
constexpr int HINT_STRING = 1;
constexpr int HINT_NUMBER = 0;
constexpr int HINT_DEFAULT = -1;

// out (its old value released) becomes the primitive form of value.
int F_JS_ToPrimitive(RValue* out, const RValue* value, int hint);
// Calls the object's "toString"/"valueOf" by the hint; the first primitive result wins.
int JS_DefaultValue(ZKObjectBase* object, RValue* out, int hint);
// out becomes a number (real, or int64 for a hexadecimal text outside the int32 range or when
// int64Hex is set). Kinds without a number leave out unwritten.
int JS_ToNumber(RValue* out, const RValue* value, bool int64Hex);
// out becomes the real of the ToInt32 / ToUint32 conversion of value's number.
int JS_ToInt32(RValue* out, const RValue* value);
int JS_ToUint32(RValue* out, const RValue* value);
// out becomes a new string value: the text form of value.
int JS_ToString(RValue* out, const RValue* value);
bool JS_ToBoolean(const RValue* value);
bool JS_IsCallable(const RValue* value);

// Loose equality (out the real 1 or 0); 0 success, 1 failure, 2 exception pending.
int JS_AbstractEquals(RValue* out, const RValue* left, const RValue* right);
// Relational less-than (out the real 1 or 0, or undefined when a side is NaN).
int JS_RelationalCompare(RValue* out, const RValue* left, const RValue* right, bool leftFirst);
bool JS_StrictEquals(const RValue* left, const RValue* right);
bool JS_SameValue(const RValue* a, const RValue* b);

// Character helpers.
bool Double_IsNonFinite(double x);
// White space: 9-13, 32, 160, U+2028 and the Unicode categories Zs, Zl, Zp.
bool Char_IsWhiteSpace(uint32_t codePoint);
// c is one of the first base characters of "0123456789abcdef" or "0123456789ABCDEF".
bool Char_IsDigitOfBase(int c, int base);
// Reads one code point (1 to 4 bytes by the lead byte) and advances text; never reads past
// a zero byte.
uint32_t Utf8_DecodeNext(const char** text);

// The instance id of an instance object (installed by the instance layer; null: no id, the
// instance converts to NaN).
extern int32_t (*g_pfnInstanceIdOf)(ZKObjectBase* instance);

// Installs the object-to-number and callability conversions into the value model, so that
// the value getters convert objects through JS_ToNumber. Called once at start-up.
void Code_Convert_Init();
