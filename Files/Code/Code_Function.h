// Built-in function table: registration by name, the one id space of every callee
// (built-ins, scripts, extension functions) and the calls by id and by function value.
#pragma once

#include <cstdint>

struct RValue;
class CInstance;
class ZKObjectBase;
class CScriptRef;
class CScript;
class CCode;

// Function id ranges: built-ins below 100000, scripts from 100000, extension functions from 500000.
constexpr int32_t FUNCTION_ID_NONE = -1;
constexpr int32_t FUNCTION_ID_SCRIPT_BASE = 100000;
constexpr int32_t FUNCTION_ID_EXTENSION_BASE = 500000;

// The one signature of every built-in: result (written), self, other, argument count, arguments
// (a contiguous array of argc values, borrowed from the caller).
using BuiltinFunctionPtr = void (*)(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

// A compiled script function: returns the result cell; arguments are argc pointers to values.
using CompiledScriptPtr = RValue& (*)(CInstance* self, CInstance* other, RValue& result, int argc, RValue** args);

// A compiled object event (Create, Step, ...): self and other only.
using CompiledEventPtr = void (*)(CInstance* self, CInstance* other);

// One entry of the built-in table. The name is not copied: registrations pass string literals.
struct BuiltinFunction {
    const char* name;            // script-visible name
    BuiltinFunctionPtr function; // the built-in
    int32_t argc;                // registered argument count, -1 = any (informational)
};

// The entry of the built-in running through Builtin_CallByIndex (null when none); argument
// accessors read its name for their messages.
extern BuiltinFunction* CurrentBuiltinEntry;

// ---- table ----
// Appends an entry; duplicate names are allowed (lookups find the first). The fourth argument is
// accepted for the registration routines' sake and not used.
void Function_Add(const char* name, BuiltinFunctionPtr function, int argc, bool flag = true);
// Id of a name: script (100000 + index) over extension function (500000 + index) over built-in
// (its index). id is -1 and the result false when nothing matches or the name is null/empty.
bool Function_Find(const char* name, int* id);
// Copies the three fields of entry index; outside the table the outputs are left unchanged.
void Function_GetEntry(int index, const char** name, BuiltinFunctionPtr* function, int* argc);
// Replaces the function of the first entry named exactly name; unknown names change nothing.
void Function_Replace(const char* name, BuiltinFunctionPtr function);
// Frees the table (count and capacity 0).
void Function_Clear();
// Number of built-ins registered.
int Function_Count();
// The entry of a built-in id, or null when the id is outside the table.
BuiltinFunction* Function_Entry(int id);
// Registers the internal built-ins ("@@try_hook@@", "$PRINT", "exception_unhandled_handler", ...).
void Function_RegisterInternal();

// ---- calls made by compiled code ----
// Calls built-in id with a bitwise copy of the arguments (the built-in borrows them).
RValue& Builtin_CallByIndex(CInstance* self, CInstance* other, RValue& result, int argc, int id, RValue** args);
// Calls a function value (method, or a number naming a built-in or script).
RValue& Method_Call(CInstance* self, CInstance* other, RValue& result, int argc, const RValue& callee, RValue** args);
// Calls extension function id (500000 + index).
RValue& Extension_CallById(CInstance* self, CInstance* other, RValue& result, int argc, int id, RValue** args);
// The statics object of the script with this id (null for ids below 100000 or unknown scripts).
// One statics object per function, made on first need and shared by every path that reaches it:
// static_get, the interpreter's "static." (Code_GetStatics), method values and new.
ZKObjectBase* Script_GetStatics(int id);
// The statics object of a script record, shared with its code record.
ZKObjectBase* Script_StaticsOf(CScript* script);
// The statics object of a code record: its script's when it is a script's code, else its own.
ZKObjectBase* Code_GetStatics(CCode* code);
// Drops the cached statics lookups (restart).
void Script_ClearStaticsCache();
// out becomes an unbound method value for a built-in or script id (what the "method" built-in
// makes for (undefined, id); used when that built-in is not registered).
void Method_MakeUnbound(RValue& out, int32_t id);
// value becomes a new method value for a compiled function, bound to boundSelf when given.
void Method_New(RValue& value, CompiledScriptPtr function, ZKObjectBase* boundSelf);

// ---- calls through function objects ----
// Runs a function object; returns 2 when an exception is unwinding through bytecode, else 0.
int ScriptRef_Call(CInstance* self, CInstance* other, RValue& result, CScriptRef* function, int argc, RValue* args);
// Calls callee when it is a function object value (self is also other); 1 when it is not.
int JS_CallIfFunction(CInstance* self, RValue& result, const RValue& callee, int argc, RValue* args);

// Argument list record handed to Script_Execute: only the pointer is read, argc gives the count.
struct ScriptArgList {
    int32_t count;   // number of values
    RValue* values;  // first of count values
};
// Runs script index (or id 100000 + index) with an argument array; false for an unknown script.
bool Script_Execute(int index, CInstance* self, CInstance* other, int argc, RValue& result, ScriptArgList* args);

// ---- small object helpers used by compiled code ----
// value becomes an object value holding a new empty struct.
void RValue_NewStruct(RValue& value);
// value becomes an object value holding a new empty function object.
void RValue_NewMethodObject(RValue& value);
// A new object with that slot count, class name "Locals", no prototype.
ZKObjectBase* VM_NewLocalsObject(int slots);
// Sets the prototype pointer of an object (compiled struct constructors attach their statics).
void Object_SetPrototype(ZKObjectBase* object, ZKObjectBase* prototype);
// Sets the class name once (object flag 0x8); later calls change nothing; null does nothing.
void Object_SetClassNameOnce(ZKObjectBase* object, const char* name);

// ---- extension functions (least form of the extension table: name lookup and kind) ----
// Registers an extension function; returns its index (its id is 500000 + index).
int Extension_AddFunction(const char* name, int kind, BuiltinFunctionPtr function);
// Index of an extension function by exact name, or -1.
int Extension_FindFunction(const char* name);
// Removes every extension function.
void Extension_Clear();
