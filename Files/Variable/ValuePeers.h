// The operations of neighbouring runtime layers that values, strings and objects call: the
// object-to-number conversion, callability, calls of function values, method creation and the
// built-in/script id tests. Each is reached through here so that the value model links and
// behaves sensibly on its own while a layer is absent.
#pragma once

#include <cstdint>

#include "Files/Code/RValue.h"

// Converts an object value to a number value; false when the object has no number.
bool ValuePeers_ObjectToNumber(const RValue* object, RValue* out);
// True when value is a callable function value.
bool ValuePeers_IsCallable(const RValue* value);
// Calls callee with self as self and other, no arguments; false when it is not a function.
bool ValuePeers_CallIfFunction(ZKObjectBase* self, RValue* result, const RValue* callee);
// Makes value a method through the call layer; false when that layer is absent.
bool ValuePeers_MethodNew(RValue* value, CompiledScriptPtr function, ZKObjectBase* boundSelf);
// Number of built-in functions (0 without the built-in table).
int ValuePeers_BuiltinCount();
// True when script index exists (false without the script table).
bool ValuePeers_ScriptExists(int index);

// Name of the function a method runs (script or built-in name), or null when unknown.
const char* ValuePeers_MethodName(const ZKObjectBase* method);

// Hooks a layer may install in place of the defaults above (null: default).
extern bool (*g_pfnObjectToNumber)(const RValue* object, RValue* out);
extern bool (*g_pfnValueIsCallable)(const RValue* value);
extern bool (*g_pfnScriptExists)(int index);
extern const char* (*g_pfnMethodName)(const ZKObjectBase* method);
