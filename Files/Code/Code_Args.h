// Argument accessors of the built-ins: each reads argument n of a built-in's argument array,
// converts it to the native type it needs and reports a runtime error naming the running built-in
// and the argument when the kind does not fit. An index outside 0..argc-1 is never read: the
// accessor then behaves as for an undefined argument, so no built-in can read past its arguments.
// Also the memory functions handed to built-ins and native extensions.
#pragma once

#include <cstddef>
#include <cstdint>

struct RValue;
class CInstance;
class ZKObjectBase;
struct RefDynamicArrayOfRValue;

// Array argument; null for a null array or a rejected argument. With writable set an immutable
// array is rejected. Messages print n as given (from 0).
RefDynamicArrayOfRValue* Arg_GetArray(int argc, RValue* args, int n, bool writable);
// The name with which the argument accessors' messages begin: the running built-in's, or
// "<unknown>" outside any built-in call.
const char* Arg_BuiltinName();
// real > 0.5, bool != 0, non-null pointer or object, int32/int64/ref > 0; undefined gives false.
bool Arg_GetBool(int argc, RValue* args, int n);
// Single-precision number; also accepts a string that begins with a digit or '-' and a digit.
float Arg_GetFloat(int argc, RValue* args, int n);
// Double; a string is accepted only when it begins with a digit.
double Arg_GetReal(int argc, RValue* args, int n);
// 32-bit integer (reals truncated toward zero to 64 bits, low 32 bits kept).
int32_t Arg_GetInt32(int argc, RValue* args, int n);
// Unsigned 32-bit integer (a negative real is truncated to int32 and read as unsigned).
uint32_t Arg_GetUInt32(int argc, RValue* args, int n);
// 64-bit integer.
int64_t Arg_GetNumber(int argc, RValue* args, int n);
// Pointer kind only; 0 when rejected.
void* Arg_GetPointer(int argc, RValue* args, int n);
// Real (truncated), pointer, int64, int32, ref; bool is rejected; -1 when rejected.
int64_t Arg_GetPointerOrNumber(int argc, RValue* args, int n);
// Text of the argument: a string's own text, or the display text of any other kind in temporary
// text (valid until the next tick); the empty text when rejected.
const char* Arg_GetString(int argc, RValue* args, int n);
// A struct (object kind other than instance); null when rejected.
ZKObjectBase* Arg_GetStruct(int argc, RValue* args, int n);
// A callable value; a number naming a built-in or script becomes an unbound method value (in
// temporary memory); null when rejected. Messages print n as given (from 0).
RValue* Arg_GetCallable(int argc, RValue* args, int n, CInstance* self, CInstance* other);

// Memory for built-ins and extensions (memory manager; not zeroed).
void* Code_Alloc(size_t size);
void* Code_Realloc(void* block, size_t size);
void Code_Free(void* block);
