// Variable and struct access built-ins (by name and by slot id, on structs, instances and the
// global object) and the deep copy of values (variable_clone).
#pragma once

#include "Files/Code/RValue.h"

class ZKObjectBase;
class CScriptRef;

// The compiled-code entry: the same as variable_struct_set with its operands passed directly.
void Variable_SetByName(CInstance* self, CInstance* other, const RValue* target, const RValue* name, const RValue* value);
// Removes a variable by name from the target's own variables (also called by compiled code).
void Variable_RemoveByName(CInstance* self, CInstance* other, const RValue* target, const RValue* name);
// Whether one object has the variable (own, or along its prototype chain).
bool Variable_HasByName(ZKObjectBase* object, const char* name);
// Deep copy of source into result down to depth levels of arrays and structs.
void Variable_CloneValue(RValue* result, CInstance* self, CInstance* other, const RValue* source, double depth);

// Stores into cell a new method object like source (same function and settings) bound to newSelf.
void Method_CopyRebound(RValue* cell, CScriptRef* source, ZKObjectBase* newSelf);

// The target object of a target argument (object value, or -1 self, -2 other, -5 global, an
// instance id or object index); null when there is none.
ZKObjectBase* Variable_ResolveTarget(CInstance* self, CInstance* other, const RValue* target);

// The built-ins (registered by Function_Misc_Register in its order).
#define VARIABLE_BUILTIN(name) void name(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
VARIABLE_BUILTIN(F_VariableGlobalExists);
VARIABLE_BUILTIN(F_VariableGlobalGet);
VARIABLE_BUILTIN(F_VariableGlobalSet);
VARIABLE_BUILTIN(F_VariableInstanceExists);
VARIABLE_BUILTIN(F_VariableGet);
VARIABLE_BUILTIN(F_VariableSet);
VARIABLE_BUILTIN(F_VariableGetNames);
VARIABLE_BUILTIN(F_VariableNamesCount);
VARIABLE_BUILTIN(F_VariableStructSetPre);
VARIABLE_BUILTIN(F_VariableStructSetPost);
VARIABLE_BUILTIN(F_VariableStructRemove);
VARIABLE_BUILTIN(F_VariableClone);
VARIABLE_BUILTIN(F_VariableGetHash);
VARIABLE_BUILTIN(F_StructGetFromHash);
VARIABLE_BUILTIN(F_StructSetFromHash);
VARIABLE_BUILTIN(F_StructForeach);
VARIABLE_BUILTIN(F_StaticGet);
VARIABLE_BUILTIN(F_StaticSet);
#undef VARIABLE_BUILTIN
