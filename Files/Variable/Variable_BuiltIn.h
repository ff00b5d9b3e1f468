// The built-in variable table (getter/setter entries computed from engine state), its name index,
// and the routines through which compiled code and the interpreter read and write any variable by
// slot id on a target: a struct or instance, self, other, all, an object index, an instance id or
// the global object.
#pragma once

#include <cstdint>

struct RValue;
class CInstance;
class ZKObjectBase;
class IBuffer;

typedef bool (*BuiltinVarGetter)(CInstance* self, int32_t arrayIndex, RValue* out);
typedef bool (*BuiltinVarSetter)(CInstance* self, int32_t arrayIndex, RValue* value);

struct BuiltinVariable {
    char* name;                // owned copy
    BuiltinVarGetter getter;   // never null for a registered entry
    BuiltinVarSetter setter;   // null: read-only
    bool settable;             // setter present
};

constexpr int BUILTIN_VAR_CAPACITY = 500;
constexpr int32_t BUILTIN_VAR_NO_INDEX = static_cast<int32_t>(0x80000000);

// Count at the moment the last instance variable was registered: ids below it exist on every
// instance, ids from it on are global built-ins.
extern int BuiltinVar_InstanceMark;
extern int BuiltinVar_Count;
extern BuiltinVariable BuiltinVar_Table[BUILTIN_VAR_CAPACITY];

// Creates the name index, registers the instance variables then the global variables, and
// installs the name lookup used by the variable-name tables.
void BuiltinVar_Init();
void BuiltinVar_Register(const char* name, BuiltinVarGetter getter, BuiltinVarSetter setter, int settable);
// Table index of a registered name (texts compared, not only hashes), -1 when none.
int BuiltinVar_Find(const char* name);
const char* BuiltinVar_GetName(int index);
bool BuiltinVar_Get(CInstance* self, int32_t id, int32_t arrayIndex, RValue* out);
bool BuiltinVar_Set(CInstance* self, int32_t id, int32_t arrayIndex, RValue* value);
void BuiltinVar_Clear();

// The registration lists (instance variables first; then the global variables).
void BuiltinVar_RegisterInstance();
void BuiltinVar_RegisterGlobals();

// Set by the id lookups when no instance was found for a target.
extern bool g_InstanceNotFound;

// ---- one object ----------------------------------------------------------------------------
bool Variable_GetValue(ZKObjectBase* object, int32_t slot, int32_t arrayIndex, RValue* out, bool forWrite, bool grow);
// Managed-object guard of a rollback game (set by the rollback layer while a game is set up):
// a write to a variable of a managed instance is refused, and reported, while the managed lock
// is raised, and so is storing a reference to an unmanaged instance in one. True: refused.
extern bool g_ManagedMode;
bool Variable_ManagedWriteRefused(ZKObjectBase* object, int32_t slot, const RValue* value);
inline bool Variable_ManagedGuard(ZKObjectBase* object, int32_t slot, const RValue* value)
{
    return g_ManagedMode && Variable_ManagedWriteRefused(object, slot, value);
}
bool Variable_SetValue(ZKObjectBase* object, int32_t slot, int32_t arrayIndex, RValue* value);

// ---- targets -------------------------------------------------------------------------------
bool Variable_GetFromValue(RValue* target, int32_t slot, int32_t arrayIndex, RValue* out, bool forWrite, bool grow);
bool Variable_GetFromId(int32_t id, int32_t slot, int32_t arrayIndex, RValue* out, bool forWrite, bool grow);
bool Variable_GetFromObjectIndex(int32_t objectIndex, int32_t slot, int32_t arrayIndex, RValue* out, bool forWrite, bool grow);
bool Variable_GetFromObjectIndexQuiet(int32_t objectIndex, int32_t slot, int32_t arrayIndex, RValue* out, bool forWrite, bool grow);
void Variable_GetFromTarget(RValue* target, int32_t slot, int32_t arrayIndex, RValue* out, CInstance* self, CInstance* other);
bool Variable_GetFromIdReporting(int32_t id, int32_t slot, int32_t arrayIndex, RValue* out);
bool Variable_GetFromIdQuiet(int32_t id, int32_t slot, int32_t arrayIndex, RValue* out, bool forWrite, bool grow);
bool Variable_SetOnTarget(RValue* target, int32_t slot, int32_t arrayIndex, RValue* value);
bool Variable_SetOnId(int32_t id, int32_t slot, int32_t arrayIndex, RValue* value);
bool Variable_SetOnValue(RValue* target, int32_t slot, int32_t arrayIndex, RValue* value);
bool Variable_SetOnIdDirect(int32_t id, int32_t slot, int32_t arrayIndex, RValue* value);
// First instance of an object index (own list, then the pending arrays) or an instance id;
// reports and gives null when none.
CInstance* Instance_FindFirst(int32_t objectIndexOrId);
// Name of what a target designates, for messages; "<unknown_object>" when nothing.
const char* Object_KindName(CInstance* self, CInstance* other, int32_t target);

// ---- global variables ----------------------------------------------------------------------
bool Variable_GetGlobal(int32_t slot, int32_t arrayIndex, RValue* out, bool forWrite, bool grow);
void Variable_SetGlobal(int32_t slot, int32_t arrayIndex, RValue* value);
uint8_t Variable_GetGlobalKind(int32_t slot);
void Variable_InitGlobalKinds();
extern uint8_t* g_GlobalVariableKinds;
extern int32_t g_GlobalVariableKindCount;
void Variable_SerialiseGlobals(IBuffer* buffer);
bool Variable_DeserialiseGlobals(IBuffer* buffer);

// ---- shared helpers of the getter/setter files ----------------------------------------------
// Nearest integer, ties to even.
int32_t BuiltinVar_Round(double d);
// The value taken as a number (a real unchanged, any other kind through the real conversion).
double BuiltinVar_Number(const RValue* value);
// The element index used by an indexed variable of count elements (element 0 when out of range).
inline int32_t BuiltinVar_Index(int32_t arrayIndex, int32_t count)
{
    return (arrayIndex < 0 || arrayIndex >= count) ? 0 : arrayIndex;
}
