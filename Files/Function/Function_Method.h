// Method values and weak references: making method values (bound or unbound), calling one
// with arguments from an array, reading back what a method holds, and weak references that
// point at an object without keeping it alive.
#pragma once

#include "Files/Code/RValue.h"

class ZKObjectBase;
class CScriptRef;

void Function_Method_Register();

// The shared prototype of method values.
ZKObjectBase* ScriptRef_GetPrototype();
// The function index a method names (100000 + script index, or a built-in index); -1 when none.
int ScriptRef_GetFunctionIndex(ZKObjectBase* method);
// The method built-in: result = a method value for (context, function).
void F_Method(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// Forgets the unbound-method cache (game end).
void Method_ClearCache();
