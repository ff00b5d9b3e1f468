// Object semantics of the script language: object creation (structs, native functions,
// prototypes, errors, the arguments object), property access through the three property
// hooks and the prototype chain, accessor properties, the internal built-ins behind new,
// instanceof, typeof, delete and struct literals, and the text and JSON forms of a struct.
#pragma once

#include <cstdint>

#include "Files/Code/RValue.h"
#include "Files/Variable/ZKObjectBase.h"

struct json_object;

// Attributes held in the flags word of a stored property value.
constexpr uint32_t PROPERTY_ENUMERABLE = 0x1;
constexpr uint32_t PROPERTY_CONFIGURABLE = 0x2;
constexpr uint32_t PROPERTY_WRITABLE = 0x4;
constexpr uint32_t PROPERTY_ALL = 0x7;

// ---- object creation ------------------------------------------------------------------------
// result (released first) = object value of a new struct: prototype Object.prototype (made on
// first use), class "Object", default hooks, extensible.
void JS_NewObject(RValue* result);
// The engine's plain struct: the object in value gets flag bit 0, class "Object", the default hooks
// and, as prototype, the one shared "[[Object]]" object (made on first use: no prototype, a
// "toString" function, kept alive by the object container). Callers may set their own class after.
void Object_SetupPrototype(RValue* value);
// New native function object: class "Function", the method prototype, built-in function,
// instance test JS_HasInstance, construct hook JS_NewObject when isConstructor, "length".
CScriptRef* JS_NewNativeFunction(BuiltinFunctionPtr function, int length, bool isConstructor);
// New prototype object: no prototype, class "Object", default hooks, a "toString" function.
ZKObjectBase* JS_NewPrototypeObject();
// result = a new error object of class "Error" with "message", "name" and "callstack".
void JS_NewError(const char* name, ZKObjectBase* prototype, RValue* result, int argc, RValue* args);
// result = a new arguments object for a call of function with argc values.
void JS_NewArgumentsObject(RValue* result, CScriptRef* function, int argc, RValue* args, bool strict);
// object's prototype = middle, middle's prototype = outer.
void ZKObjectBase_SetPrototypeChain(ZKObjectBase* object, ZKObjectBase* middle, ZKObjectBase* outer);
// The first instance for a target (-1 self, -2 other, an id or object index); null when none.
CInstance* Instance_FromTarget(CInstance* self, CInstance* other, int target);
// Object.prototype (null until first made) and the method prototype.
ZKObjectBase* JS_ObjectPrototype();
// The prototype of the error objects the runtime throws (JS_ThrowReferenceError), made on first use.
ZKObjectBase* JS_ErrorPrototype();
// Adopts an Object.prototype made elsewhere (the code table makes one with JS_NewPrototypeObject).
void JS_SetObjectPrototype(ZKObjectBase* prototype);
ZKObjectBase* JS_MethodPrototype();
void JS_SetMethodPrototype(ZKObjectBase* prototype);

// ---- property access ---------------------------------------------------------------------------
// Get hooks (JS_GetOwnDefault, JS_ArgumentsGetOwn) give a bitwise view of the cell (no reference
// taken, the caller does not release it). JS_GetViaFirstGetter, JS_GetProperty and JS_Get give
// an owned value: the caller passes an initialised value and releases the answer.
void JS_GetOwnDefault(ZKObjectBase* object, RValue* out, const char* name);
void JS_GetViaFirstGetter(ZKObjectBase* object, RValue* out, const char* name);
void JS_GetProperty(ZKObjectBase* object, RValue* out, const char* name);
// As JS_GetProperty, then an accessor property is read through its getter.
void JS_Get(ZKObjectBase* object, RValue* out, const char* name);
void JS_CallGetter(ZKObjectBase* self, RValue* result, const RValue* accessor);
void JS_CallSetter(ZKObjectBase* self, const RValue* value, const RValue* accessor);
void JS_Put(ZKObjectBase* object, const RValue* value, const char* name, bool strict);
bool JS_CanPut(ZKObjectBase* object, const char* name);
bool JS_HasProperty(ZKObjectBase* object, const char* name);
// The value's flags word carries the attributes. True when accepted.
bool JS_DefineOwnProperty(ZKObjectBase* object, const char* name, RValue* value, bool strict);
// out becomes a bool; true when deleted or absent.
bool JS_Delete(ZKObjectBase* object, RValue* out, const char* name, bool strict);
void JS_ArgumentsGetOwn(ZKObjectBase* object, RValue* out, const char* name);
void JS_ArgumentsPut(ZKObjectBase* object, const RValue* value, const char* name);
void JS_ArrayPut(ZKObjectBase* object, const RValue* value, const char* name);
bool JS_ArrayGet(const RValue* object, const RValue* key, RValue* out);
void JS_ArraySetElement(ZKObjectBase* elements, int index, const RValue* value);
// 0 not an instance, 1 an instance, 2 the function's prototype is not an object.
int JS_HasInstance(CScriptRef* function, const RValue* value);
// The elements object (flat slot 1) of an "Array" or "Arguments" object, or null.
ZKObjectBase* JS_ElementsOf(ZKObjectBase* object);

// ---- text forms ----------------------------------------------------------------------------------
// result (released first) = a new string "{ name : value, ... }".
void Struct_ToText(RValue* result, ZKObjectBase* object);
// The built-in form (self is the struct), the "toString" of prototypes.
void F_Struct_ToText(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// The objects whose struct text is being written (Struct_ToText and the display-text walk, which
// writes the struct text itself for structs whose toString is F_Struct_ToText).
void StructText_Enter(ZKObjectBase* object);
void StructText_Leave();
bool StructText_Visiting(const ZKObjectBase* object);
// True when method is F_Struct_ToText, unbound or bound to object: object's text is Struct_ToText's.
bool StructText_IsDefault(const RValue* method, const ZKObjectBase* object);
// New JSON object of the struct's set variables and those of its prototypes (not methods).
json_object* Struct_ToJsonObject(ZKObjectBase* object);

// ---- internal built-ins -------------------------------------------------------------------------
void F_NewKSLObject(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_NewKSLArray(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_This(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Other(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Global(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GlobalScope(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Null(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_NullObject(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GetInstance(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_TypeOf(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_New(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Delete(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_InstanceOf(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_NewObject(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_NewProperty(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_CopyStatic(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

// The global scope object (null until set by the loader).
extern ZKObjectBase* g_pGlobalScopeObject;
// The instance iterator's first instance for a target (installed by the instance layer).
extern CInstance* (*g_pfnInstanceFirst)(CInstance* self, CInstance* other, int target);

// Installs the default property hooks for the accessor prototypes of the value model.
void Code_Object_Init();
// Registers the internal built-ins of this file ("@@NewKSLObject@@", "@@typeof@@", ...).
void Code_Object_Register();
// Game end: forgets Object.prototype, the method prototype, the global scope object and the
// cached "length" slot.
void GC_ReleaseRoots();
