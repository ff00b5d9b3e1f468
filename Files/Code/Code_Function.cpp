// Built-in function table and the calls by id: registration, lookup in the one id space of
// scripts, extension functions and built-ins, the call paths of compiled code (built-ins by id,
// function values, extension functions, scripts by id), statics, method creation and the
// internal built-ins.
#include "Files/Code/Code_Function.h"
#include "Files/Extension/Extension_Main.h"

#include <alloca.h>
#include <cstring>
#include <unordered_map>

#include "Files/Code/Array.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/GC.h"
#include "Files/Code/RValue.h"
#include "Files/Code/VM.h"
#include "Files/Script/Script_Main.h"
#include "Files/Variable/VariableNames.h"
#include "Files/Variable/ZKObjectBase.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"

// Keeps the tables of built-in and extension functions and carries calls from compiled code and
// function values to the native, compiled or bytecode function behind them. Function_Find turns a
// name into an id, whose offset tells which table it belongs to, and the call functions take that
// offset off again. Compiled code passes pointers to separate values while built-ins take one
// contiguous array, so each path borrows, copies or moves the arguments. The running arguments,
// the current entry and the collector's roots are changed through scope objects that put the
// earlier state back on exit.
BuiltinFunction* CurrentBuiltinEntry = nullptr;

namespace {

// Growing the table may move it, so a pointer into it, such as one from Function_Entry, holds only
// until the next Function_Add that grows it or until Function_Clear.
BuiltinFunction* s_functions = nullptr;
int32_t s_count = 0;
int32_t s_capacity = 0;

// Least form of the extension function table: name, kind (0 native) and the native entry.
struct ExtensionFunction {
    // The pointer is stored, not the text: the string must outlive the table.
    const char* name;
    int32_t kind;
    BuiltinFunctionPtr function;
};
ExtensionFunction* s_extensions = nullptr;
int32_t s_extensionCount = 0;
int32_t s_extensionCapacity = 0;

// Maps a script index, without its id base, to its statics. Null answers are kept too, so a script
// that appears later under a looked-up index is seen only after Script_ClearStaticsCache.
std::unordered_map<int32_t, ZKObjectBase*>* s_staticsCache = nullptr;

// Restores CurrentBuiltinEntry on every exit, exceptions included.
class BuiltinEntryGuard {
public:
    // Guards nest: when a built-in calls another, the inner guard brings the outer entry back, so
    // the first still finds its own entry after the call.
    explicit BuiltinEntryGuard(BuiltinFunction* entry) : m_saved(CurrentBuiltinEntry) { CurrentBuiltinEntry = entry; }
    ~BuiltinEntryGuard() { CurrentBuiltinEntry = m_saved; }

private:
    BuiltinFunction* m_saved;
};

// The running script's arguments (the one pair the built-in variables argument*, argument_count
// read) for the duration of a call; the caller's pair comes back on every exit.
class ScriptArgsScope {
public:
    // Stores the pointer only, so the array must outlive the scope. With no arguments the pair
    // becomes null and 0, which keeps the callee from seeing its caller's arguments.
    ScriptArgsScope(RValue* args, int count) : m_args(g_VMArgs), m_count(g_VMArgCount)
    {
        g_VMArgs = count > 0 ? args : nullptr;
        g_VMArgCount = count > 0 ? count : 0;
    }
    ~ScriptArgsScope()
    {
        g_VMArgs = m_args;
        g_VMArgCount = m_count;
    }

private:
    RValue* m_args;
    int m_count;
};

// Compiled code passes its arguments as pointers to separate values: while the callee runs they
// are moved into one contiguous block (which the argument globals name) and moved back after,
// so writes through argument[i] reach the caller's values.
class GatheredArgs {
public:
    // The moves are plain byte copies without reference counting. While this object lives, the
    // block holds the current values and the caller's own bytes are out of date, so the block has
    // to stay valid until the destructor has run.
    GatheredArgs(RValue* block, RValue** args, int count) : m_block(block), m_args(args), m_count(count)
    {
        for (int i = 0; i < m_count; ++i) std::memcpy(&m_block[i], m_args[i], sizeof(RValue));
    }
    ~GatheredArgs()
    {
        for (int i = 0; i < m_count; ++i) std::memcpy(m_args[i], &m_block[i], sizeof(RValue));
    }

private:
    RValue* m_block;
    RValue** m_args;
    int m_count;
};

// Pops what it pushed on the collector's root stack on every exit.
class RootGuard {
public:
    // Remembers the height of the stack before the push and returns to it, instead of popping one
    // entry. It therefore doesn't matter whether pushing null adds an entry, but guards must end
    // in the reverse order of their creation.
    explicit RootGuard(ZKObjectBase* object) : m_pushed(GCRoots_Count()) { GCRoots_Push(object); }
    ~RootGuard() { GCRoots_SetCount(m_pushed); }

private:
    int m_pushed;
};

inline ZKObjectBase* AsObject(CInstance* instance)
{
    // CInstance derives from ZKObjectBase alone: the base sits at the same address.
    return reinterpret_cast<ZKObjectBase*>(instance);
}

// Changes the type of the pointer, not the object: nothing here checks that it really is an
// instance, and a bound self comes through here whatever its object kind.
inline CInstance* AsInstance(ZKObjectBase* object)
{
    return reinterpret_cast<CInstance*>(object);
}

inline bool IsNumberKind(uint32_t kind)
{
    kind &= RVALUE_KIND_MASK;
    return kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64 || kind == VALUE_BOOL;
}

}  // namespace

// Wraps an id in a new function object without a bound self. Ids inside the built-in table become
// native functions; other ids are taken as script ids. m_script is set only when the script has
// bytecode, and that is what sends ScriptRef_Call down its VM path.
void Method_MakeUnbound(RValue& out, int32_t id)
{
    CScriptRef* ref = new CScriptRef();
    if (id >= 0 && id < s_count) {
        // Copies the function pointer, so a later Function_Replace does not reach function objects
        // that already exist.
        ref->m_builtin = s_functions[id].function;
    } else {
        CScript* script = Script_Get(id - FUNCTION_ID_SCRIPT_BASE);
        ref->m_compiled = Script_CompiledFunction(script);
        ref->m_script = script && script->GetCode() && script->GetCode()->m_bytecode ? script : nullptr;
    }
    RValue_Free(&out);
    out.pObj = ref;
    out.flags = 0;
    out.kind = VALUE_OBJECT;
}

namespace {

// Refuses negative ids and those between the end of the built-in table and the script base; from
// the base on, the script must exist.
bool ValidFunctionId(int32_t v)
{
    return (v >= 0 && v < s_count) || (v >= FUNCTION_ID_SCRIPT_BASE && Script_Get(v - FUNCTION_ID_SCRIPT_BASE));
}

}  // namespace

// ---- table -------------------------------------------------------------------------------------

void Function_Add(const char* name, BuiltinFunctionPtr function, int argc, bool)
{
    // The first call finds 0 >= 0 and allocates 500 entries; the 501st grows the table to 1000.
    if (s_count >= s_capacity) {
        int32_t capacity = s_capacity + 500;
        s_functions = static_cast<BuiltinFunction*>(
            MemoryManager_Realloc(s_functions, sizeof(BuiltinFunction) * (size_t)capacity, "Files/Code/Code_Function", 72));
        s_capacity = capacity;
    }
    // The position becomes the id, so the order of registration matters. A name added twice keeps
    // both entries, but a search by name stops at the first.
    s_functions[s_count].name = name;
    s_functions[s_count].function = function;
    s_functions[s_count].argc = argc;
    ++s_count;
}

// Searches scripts, then extension functions, then built-ins, so a script hides a built-in of the
// same name. On failure the id is FUNCTION_ID_NONE, also for a null or empty name.
bool Function_Find(const char* name, int* id)
{
    *id = FUNCTION_ID_NONE;
    if (!name || !*name) return false;
    int script = Script_FindByName(name);
    if (script >= 0) {
        *id = FUNCTION_ID_SCRIPT_BASE + script;
        return true;
    }
    int extension = Extension_FindFunction(name);
    if (extension >= 0) {
        *id = FUNCTION_ID_EXTENSION_BASE + extension;
        return true;
    }
    for (int32_t i = 0; i < s_count; ++i) {
        if (s_functions[i].name && std::strcmp(s_functions[i].name, name) == 0) {
            *id = i;
            return true;
        }
    }
    return false;
}

// An index out of range leaves the outputs as they were, so callers should preset them. Each
// output pointer may be null.
void Function_GetEntry(int index, const char** name, BuiltinFunctionPtr* function, int* argc)
{
    if (index < 0 || index >= s_count) return;
    if (name) *name = s_functions[index].name;
    if (function) *function = s_functions[index].function;
    if (argc) *argc = s_functions[index].argc;
}

// Swaps the function of the first entry with this name and keeps its id and argc, so calls already
// bound to the id reach the new function. An unknown name changes nothing.
void Function_Replace(const char* name, BuiltinFunctionPtr function)
{
    if (!name) return;
    for (int32_t i = 0; i < s_count; ++i) {
        if (s_functions[i].name && std::strcmp(s_functions[i].name, name) == 0) {
            s_functions[i].function = function;
            return;
        }
    }
}

void Function_Clear()
{
    MM_Free(s_functions);
    s_functions = nullptr;
    s_count = 0;
    s_capacity = 0;
    // It may point into the block just freed.
    CurrentBuiltinEntry = nullptr;
}

int Function_Count()
{
    return s_count;
}

BuiltinFunction* Function_Entry(int id)
{
    return id >= 0 && id < s_count ? &s_functions[id] : nullptr;
}

// ---- extension functions ------------------------------------------------------------------------

int Extension_AddFunction(const char* name, int kind, BuiltinFunctionPtr function)
{
    // Doubles from 16, so the 17th function grows the table to 32.
    if (s_extensionCount >= s_extensionCapacity) {
        int32_t capacity = s_extensionCapacity ? s_extensionCapacity * 2 : 16;
        s_extensions = static_cast<ExtensionFunction*>(MM_Realloc(s_extensions, sizeof(ExtensionFunction) * (size_t)capacity));
        s_extensionCapacity = capacity;
    }
    s_extensions[s_extensionCount] = ExtensionFunction{name, kind, function};
    // This is the bare index; Function_Find adds FUNCTION_ID_EXTENSION_BASE and Extension_CallById
    // takes it off again.
    return s_extensionCount++;
}

int Extension_FindFunction(const char* name)
{
    if (!name) return -1;
    // Once a data file's extension chunk was read, its packages name the extension functions.
    if (Extension_HasTable()) return Extension_FindPackageFunction(name);
    for (int32_t i = 0; i < s_extensionCount; ++i)
        if (s_extensions[i].name && std::strcmp(s_extensions[i].name, name) == 0) return i;
    return -1;
}

void Extension_Clear()
{
    MM_Free(s_extensions);
    s_extensions = nullptr;
    s_extensionCount = 0;
    s_extensionCapacity = 0;
}

// Takes one of two paths, depending on whether a package table was read. On both, the native
// function works on copies with their own references, so what it does to an argument value does
// not replace the caller's.
RValue& Extension_CallById(CInstance* self, CInstance* other, RValue& result, int argc, int id, RValue** args)
{
    int index = id - FUNCTION_ID_EXTENSION_BASE;
    if (Extension_HasTable()) {
        // The package table: argument copies for the native call, freed afterwards.
        if (argc < 0) argc = 0;
        // The block lies on this function's stack and is gone when it returns, so the callee must
        // not keep a pointer into it.
        RValue* copies = argc > 0 ? static_cast<RValue*>(alloca(sizeof(RValue) * (size_t)argc)) : nullptr;
        for (int i = 0; i < argc; ++i) RValue_CopyConstruct(&copies[i], args[i]);
        RValue answer;
        // The answer is built apart from result, which keeps its old value when
        // Extension_CallByIndex returns false.
        answer.v64 = 0;
        answer.flags = 0;
        answer.kind = VALUE_UNDEFINED;
        if (Extension_CallByIndex(self, other, index, argc, copies, &answer)) {
            RValue_Free(&result);
            result = answer;
        }
        for (int i = 0; i < argc; ++i) RValue_Free(&copies[i]);
        return result;
    }
    // An id past the table names no function (its kind would be read outside the table):
    // nothing is called, as for a function of another kind.
    if (index < 0 || index >= s_extensionCount) return result;
    if (argc < 0) argc = 0;
    RValue* copies = argc > 0 ? static_cast<RValue*>(alloca(sizeof(RValue) * (size_t)argc)) : nullptr;
    for (int i = 0; i < argc; ++i) RValue_CopyConstruct(&copies[i], args[i]);
    // Releases the copies on leaving the function, also when the native call throws. It is
    // declared after the loop so that it only ever sees constructed values.
    struct Release {
        RValue* values;
        int count;
        ~Release() {
            for (int i = 0; i < count; ++i) RValue_Free(&values[i]);
        }
    } release{copies, argc};
    const ExtensionFunction& f = s_extensions[index];
    if (f.kind == 0 && f.function) f.function(result, self, other, argc, copies);
    return result;
}

// ---- calls -------------------------------------------------------------------------------------

RValue& Builtin_CallByIndex(CInstance* self, CInstance* other, RValue& result, int argc, int id, RValue** args)
{
    if (id < 0 || id >= s_count) {
        // A name the data file does not define binds to -1: reading the table outside its range
        // would crash, so the call is reported instead.
        Runtime_Error("attempting to call invalid function with script index %d", id);
        return result;
    }
    if (argc < 0) argc = 0;
    // The built-in borrows the caller's values: a bitwise copy, no reference counting.
    RValue* values = argc > 0 ? static_cast<RValue*>(alloca(sizeof(RValue) * (size_t)argc)) : nullptr;
    for (int i = 0; i < argc; ++i) std::memcpy(&values[i], args[i], sizeof(RValue));
    // Cleared to undefined before the call, so a built-in that writes no result returns undefined
    // and not what the caller's variable held.
    RValue_Free(&result);
    result.v64 = 0;
    result.flags = 0;
    result.kind = VALUE_UNDEFINED;
    BuiltinEntryGuard guard(&s_functions[id]);
    s_functions[id].function(result, self, other, argc, values);
    return result;
}

// Accepts a function object or a number used as a function id; a number is first turned into a
// function object. Compiled functions are then called directly with the caller's pointers, and the
// others go through ScriptRef_Call with copies.
RValue& Method_Call(CInstance* self, CInstance* other, RValue& result, int argc, const RValue& callee, RValue** args)
{
    // The copy holds a reference of its own, so the function object survives even if the callee
    // overwrites the variable it was called through.
    RValue method;
    RValue_CopyConstruct(&method, &callee);
    struct Release {
        RValue* value;
        ~Release() { RValue_Free(value); }
    } releaseMethod{&method};

    if (IsNumberKind(callee.kind)) {
        int32_t v = RValue_GetInt32(&callee);
        if (!ValidFunctionId(v)) {
            Runtime_Error("attempting to call invalid function with script index %d", v);
            return result;
        }
        int methodId = -1;
        RValue made;
        RValue_SetUndefined(&made);
        // A script named "method" would be found first, with an id too high to index s_functions.
        // The bound check catches that and leads to Method_MakeUnbound instead.
        if (Function_Find("method", &methodId) && methodId >= 0 && methodId < FUNCTION_ID_SCRIPT_BASE) {
            RValue methodArgs[2];
            RValue_SetUndefined(&methodArgs[0]);
            RValue_FromReal(&methodArgs[1], (double)v);
            s_functions[methodId].function(made, self, other, 2, methodArgs);
        } else {
            Method_MakeUnbound(made, v);
        }
        RValue_Free(&method);
        method = made;
    }

    ZKObjectBase* object = (method.kind & RVALUE_KIND_MASK) == VALUE_OBJECT ? method.pObj : nullptr;
    // The return matters if Runtime_Error comes back: the cast below is valid only for a script
    // reference.
    if (!object || object->m_objectKind != OBJECT_KIND_SCRIPTREF) {
        Runtime_Error("argument is not a method, unable to call");
        return result;
    }
    CScriptRef* function = static_cast<CScriptRef*>(object);
    RootGuard root(function);  // the method value may be the only holder of a new function object

    // Comes after callee was copied and checked, so result may be the very value that held the
    // function.
    RValue_Free(&result);
    RValue_SetUndefined(&result);

    // Compiled code goes first here even when m_script is set as well, whereas ScriptRef_Call
    // looks for bytecode first.
    if (function->m_compiled) {
        // A bound self wins over the caller's; only an unbound function runs on the self passed
        // in.
        CInstance* target = (function->m_boundSelf.kind & RVALUE_KIND_MASK) == VALUE_OBJECT && function->m_boundSelf.pObj
                                ? AsInstance(function->m_boundSelf.pObj)
                                : self;
        const int count = argc > 0 ? argc : 0;
        RValue* block = count > 0 ? static_cast<RValue*>(alloca(sizeof(RValue) * (size_t)count)) : nullptr;
        // The order counts: scope is destroyed before gathered, so the argument globals stop
        // naming the block before its values move back to the caller.
        GatheredArgs gathered(block, args, count);
        ScriptArgsScope scope(block, count);
        function->m_compiled(target, other, result, argc, args);
        return result;
    }

    if (argc < 0) argc = 0;
    RValue* copies = argc > 0 ? static_cast<RValue*>(alloca(sizeof(RValue) * (size_t)argc)) : nullptr;
    // Unlike on the compiled path, the callee's argument array consists of copies, so replacing an
    // element leaves the caller's value as it was.
    for (int i = 0; i < argc; ++i) RValue_CopyConstruct(&copies[i], args[i]);
    struct ReleaseCopies {
        RValue* values;
        int count;
        ~ReleaseCopies() {
            for (int i = 0; i < count; ++i) RValue_AssignUndefined(&values[i]);
        }
    } releaseCopies{copies, argc};
    ScriptRef_Call(self, other, result, function, argc, copies);
    return result;
}

// Returns 1 without a function, 2 when an exception is unwinding after the call, and otherwise 0,
// even if the object has nothing to run. Bytecode is tried first, then a built-in, then compiled
// code; without an installed VM, a function with bytecode falls through to the other two.
int ScriptRef_Call(CInstance* self, CInstance* other, RValue& result, CScriptRef* function, int argc, RValue* args)
{
    if (!function) return 1;
    CInstance* target = (function->m_boundSelf.kind & RVALUE_KIND_MASK) == VALUE_OBJECT && function->m_boundSelf.pObj
                            ? AsInstance(function->m_boundSelf.pObj)
                            : self;
    if (argc < 0) argc = 0;

    if (function->m_script && function->m_script->GetCode() && g_pfnVMExecuteCode) {
        CCode* code = function->m_script->GetCode();
        uint32_t flags = code->m_flags;
        // Flags from the code and from its program are joined. Bit 0 asks for an arguments object,
        // and bit 0 or 1 makes the locals outlive the call.
        if (VMProgram* program = VM_Program(code->m_codeIndex)) flags |= program->flags;
        // The locals' parent is the function's captured scope, through which enclosing
        // functions' variables are reached.
        ZKObjectBase* locals = VM_NewLocalsObject(0);
        if ((function->m_value.kind & RVALUE_KIND_MASK) == VALUE_OBJECT && function->m_value.pObj) {
            locals->m_prototype = function->m_value.pObj;
            GC_WriteBarrier(locals, locals->m_prototype);
        }
        // Fewer arguments than the function's "length": the missing ones are undefined.
        int count = argc;
        RValue* values = args;
        // With a length of 3 and one argument passed, the block gets three values: the caller's,
        // then two undefined ones, and count becomes 3. Extra arguments are passed on uncut, and
        // without a "length" value nothing is padded.
        if (const int slot = Variable_FindSlot("length"); slot >= 0 && function->m_vars) {
            const RValue* length = function->m_vars->FindValue(slot);
            const int declared = length && (length->kind & RVALUE_KIND_MASK) != VALUE_UNSET ? RValue_GetInt32(length) : 0;
            // A failed request returns only while errors are suppressed: the call goes on unpadded.
            if (declared > argc)
                if (auto* block = static_cast<RValue*>(MM_Alloc(sizeof(RValue) * (size_t)declared))) {
                    values = block;
                    // Lent as bytes without counting references, so until GiveBack runs these
                    // values must not be released through args as well.
                    if (argc > 0) std::memcpy(values, args, sizeof(RValue) * (size_t)argc);
                    for (int i = argc; i < declared; ++i) RValue_SetUndefined(&values[i]);
                    count = declared;
                }
        }
        // The padded block lends the caller's values and gives them back (the run may have
        // replaced them); its own undefined ones are released, and the block is freed.
        struct GiveBack {
            RValue* block;
            RValue* args;
            int argc, count;
            ~GiveBack() {
                // The pointers are equal when nothing was padded, and then there is nothing to
                // copy back or free. With one argument padded to three, element 0 goes back to the
                // caller and elements 1 and 2 are released.
                if (block == args) return;
                if (argc > 0) std::memcpy(args, block, sizeof(RValue) * (size_t)argc);
                for (int i = argc; i < count; ++i) RValue_Free(&block[i]);
                MM_Free(block);
            }
        } giveBack{values, args, argc, count};
        {
            // Keeps the new locals reachable during the run. The inner block ends before the
            // locals may be released below, so the root stack never names a freed object.
            RootGuard root(locals);
            RValue arguments;
            RValue_SetUndefined(&arguments);
            // Gets argc and args, not the padded count and values, so it is built from the
            // arguments really passed.
            if (flags & 1u) JS_NewArgumentsObject(&arguments, function, argc, args, false);
            RootGuard argumentsRoot((arguments.kind & RVALUE_KIND_MASK) == VALUE_OBJECT ? arguments.pObj : nullptr);
            g_pfnVMExecuteCode(target, other, code, &result, locals, count, values);
            RValue_Free(&arguments);
        }
        // The locals go with the call unless the code keeps them (flag bits 0 and 1). Their
        // parent is unlinked first, so freeing them never reaches the captured scope's dispose.
        if (!(flags & 3u)) {
            locals->m_prototype = nullptr;
            ZKObjectBase::Release(locals, true);
        }
    } else if (function->m_builtin) {
        // Keeps the target alive for the whole call, since the built-in may drop the last other
        // reference to it.
        RootGuard root(AsObject(target));
        function->m_builtin(result, target, other, argc, args);
    } else if (function->m_compiled) {
        RootGuard root(AsObject(target));
        RValue** pointers = argc > 0 ? static_cast<RValue**>(alloca(sizeof(RValue*) * (size_t)argc)) : nullptr;
        // The values already lie in one block, so pointers into it are enough, and the argument
        // globals can name args directly without the gathering that Method_Call needs.
        for (int i = 0; i < argc; ++i) pointers[i] = &args[i];
        ScriptArgsScope scope(args, argc);
        function->m_compiled(target, other, result, argc, pointers);
    }
    // Callers have to look at this value: 2 means the exception is still on its way, so result
    // should not be taken as a normal answer.
    return g_ExceptionUnwinding ? 2 : 0;
}

// Returns 1 and leaves result alone when callee is not a function object, so callers can try an
// optional callback without testing it first. The callee sees self as other too.
int JS_CallIfFunction(CInstance* self, RValue& result, const RValue& callee, int argc, RValue* args)
{
    if ((callee.kind & RVALUE_KIND_MASK) != VALUE_OBJECT || !callee.pObj ||
        callee.pObj->m_objectKind != OBJECT_KIND_SCRIPTREF)
        return 1;
    return ScriptRef_Call(self, self, result, static_cast<CScriptRef*>(callee.pObj), argc, args);
}

// Takes a script id or a bare index: FUNCTION_ID_SCRIPT_BASE + 5 and 5 run the same script. False
// means there is no such script; true does not prove that code ran, as a script without bytecode
// or compiled function also gives true.
bool Script_Execute(int index, CInstance* self, CInstance* other, int argc, RValue& result, ScriptArgList* args)
{
    if (index >= FUNCTION_ID_SCRIPT_BASE) index -= FUNCTION_ID_SCRIPT_BASE;
    CScript* script = Script_Get(index);
    if (!script) return false;
    CCode* code = script->GetCode();
    if (code && code->m_bytecode && code->m_bytecode->size <= 0) return true;
    if (argc < 0) argc = 0;
    RValue* values = args ? args->values : nullptr;
    // Without a value array the count is forced to 0, so the loops below never read through null.
    if (!values) argc = 0;

    // The script's arguments are the running ones until it returns.
    ScriptArgsScope scope(values, argc);

    if (code && code->m_bytecode) {
        Code_ExecuteOrError(self, other, code, &result);
        for (int i = 0; i < argc; ++i) RValue_AssignUndefined(&values[i]);
        return true;
    }
    CompiledScriptPtr function = Script_CompiledFunction(script);
    if (!function) return true;
    RValue** pointers = argc > 0 ? static_cast<RValue**>(alloca(sizeof(RValue*) * (size_t)argc)) : nullptr;
    for (int i = 0; i < argc; ++i) pointers[i] = &values[i];
    function(self, other, result, argc, pointers);
    return true;
}

// Makes sure the script and its code name one statics object. If the code already has one, the
// script takes it over; otherwise a new one is made and named after the script. Creation waits for
// the first request.
ZKObjectBase* Script_StaticsOf(CScript* script)
{
    if (!script) return nullptr;
    CCode* code = script->GetCode();
    if (!script->m_statics) {
        if (code && code->m_statics) {
            script->m_statics = code->m_statics;
        } else {
            script->m_statics = ZKObjectBase_NewMethodPrototype();
            script->m_statics->m_className = script->GetName();
        }
    }
    // Links the other direction, so a later Code_GetStatics on this code finds the same object
    // instead of making a second.
    if (code && !code->m_statics) code->m_statics = script->m_statics;
    return script->m_statics;
}

ZKObjectBase* Code_GetStatics(CCode* code)
{
    if (!code) return nullptr;
    if (code->m_statics) return code->m_statics;
    // The code of a script shares the script's statics; other code (events, room code) has its own.
    if (CScript* script = Script_FindByCodeIndex(code->m_codeIndex)) {
        code->m_statics = Script_StaticsOf(script);
        return code->m_statics;
    }
    code->m_statics = ZKObjectBase_NewMethodPrototype();
    return code->m_statics;
}

// Resolves the index as a script first and then as a code index. Ids below the script base,
// built-ins among them, give null and are not cached.
ZKObjectBase* Script_GetStatics(int id)
{
    if (id < FUNCTION_ID_SCRIPT_BASE) return nullptr;
    int index = id - FUNCTION_ID_SCRIPT_BASE;
    if (!s_staticsCache) s_staticsCache = new std::unordered_map<int32_t, ZKObjectBase*>(8);
    auto found = s_staticsCache->find(index);
    if (found != s_staticsCache->end()) return found->second;
    ZKObjectBase* statics = nullptr;
    if (CScript* script = Script_Get(index)) {
        statics = Script_StaticsOf(script);
    } else if (CCode* code = CCode_FindByIndex(index)) {
        statics = Code_GetStatics(code);
    }
    (*s_staticsCache)[index] = statics;
    return statics;
}

// Deletes the map only; the statics objects stay with their scripts and codes, and the next lookup
// starts a new map.
void Script_ClearStaticsCache()
{
    delete s_staticsCache;
    s_staticsCache = nullptr;
}

// Fills value with a function object around a compiled function. When no script owns the function,
// the object is left without statics and constructor mark, but it can still be called.
void Method_New(RValue& value, CompiledScriptPtr function, ZKObjectBase* boundSelf)
{
    CScriptRef* ref = new CScriptRef();
    RValue_Free(&value);
    value.pObj = ref;
    value.flags = 0;
    value.kind = VALUE_OBJECT;
    if (boundSelf) ScriptRef_Bind(ref, boundSelf);
    ref->m_compiled = function;
    CScript* script = Script_FindByFunction(function);
    if (!script) return;
    // The top bit of the code index marks a constructor, so these indexes are negative when read
    // as signed numbers.
    if (script->m_codeIndex & (int32_t)0x80000000) ref->m_flags |= OBJECT_FLAG_CONSTRUCTOR;
    ref->m_statics = Script_StaticsOf(script);
    // Tells the collector about the reference just stored in ref; each store of this kind in these
    // functions is followed by such a call.
    GC_WriteBarrier(ref, ref->m_statics);
}

// ---- small object helpers ---------------------------------------------------------------------

void RValue_NewStruct(RValue& value)
{
    ZKObjectBase* object = ZKObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    RValue_Free(&value);
    value.pObj = object;
    value.flags = 0;
    value.kind = VALUE_OBJECT;
}

void RValue_NewMethodObject(RValue& value)
{
    CScriptRef* ref = new CScriptRef();
    RValue_Free(&value);
    value.pObj = ref;
    value.flags = 0;
    value.kind = VALUE_OBJECT;
}

ZKObjectBase* VM_NewLocalsObject(int slots)
{
    ZKObjectBase* object = ZKObjectBase_Alloc(slots, VALUE_UNSET, OBJECT_KIND_STRUCT, slots > 0);
    object->m_className = "Locals";
    // Cleared so that a fresh locals object has no parent; ScriptRef_Call then puts the captured
    // scope here if the function has one.
    object->m_prototype = nullptr;
    return object;
}

void Object_SetPrototype(ZKObjectBase* object, ZKObjectBase* prototype)
{
    if (!object) return;
    object->m_prototype = prototype;
    GC_WriteBarrier(object, prototype);
}

// The first name wins: the flag is set with it, and later calls change nothing.
void Object_SetClassNameOnce(ZKObjectBase* object, const char* name)
{
    if (!object || (object->m_flags & OBJECT_FLAG_CLASSNAME_SET)) return;
    object->m_className = name;
    object->m_flags |= OBJECT_FLAG_CLASSNAME_SET;
}

// ---- internal built-ins -----------------------------------------------------------------------

namespace {

void F_Print(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    // The text is passed as an argument and not as the format, so a percent sign in it is printed
    // as it stands.
    DebugConsole_Printf("%s", Arg_GetString(argc, args, 0));
}

void F_Fail(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    Runtime_Error("%s", Arg_GetString(argc, args, 0));
}

}  // namespace

// Ids count from the current end of the table: if it is empty, "@@NewKSLObject@@" gets 0 and
// "@@This@@" gets 2. Inserting an entry in the middle shifts the id of each one after it, so add
// new ones at the end.
void Function_RegisterInternal()
{
    // The object-semantics built-ins live with the object semantics; the order fixes their ids.
    Function_Add("@@NewKSLObject@@", F_NewKSLObject, 0, false);
    Function_Add("@@NewKSLArray@@", F_NewKSLArray, 0, false);
    Function_Add("@@This@@", F_This, 0, false);
    Function_Add("@@Global@@", F_Global, 0, false);
    Function_Add("@@try_hook@@", F_TryHook, 2, false);
    Function_Add("@@try_unhook@@", F_TryUnhook, 0, false);
    Function_Add("@@throw@@", F_Throw, 1, false);
    Function_Add("@@finish_catch@@", F_FinishCatch, 0, false);
    Function_Add("@@finish_finally@@", F_FinishFinally, 0, false);
    Function_Add("$PRINT", F_Print, 1, false);
    // Four names lead to F_Fail, each with its own id and entry, so CurrentBuiltinEntry still
    // tells which name was called.
    Function_Add("$FAIL", F_Fail, 1, false);
    Function_Add("$ERROR", F_Fail, 1, false);
    Function_Add("ERROR", F_Fail, 1, false);
    Function_Add("testFailed", F_Fail, 1, false);
    Function_Add("@@typeof@@", F_TypeOf, 1, false);
    Function_Add("@@new@@", F_New, 1, false);
    Function_Add("@@delete@@", F_Delete, 1, false);
    Function_Add("exception_unhandled_handler", F_ExceptionUnhandledHandler, 1, false);
    Function_Add("@@instanceof@@", F_InstanceOf, 2, false);
    Function_Add("@@Null@@", F_Null, 0, false);
    Function_Add("@@NullObject@@", F_NullObject, 0, false);
    Function_Add("@@Other@@", F_Other, 0, false);
    Function_Add("@@GetInstance@@", F_GetInstance, 1, false);
    Function_Add("@@GlobalScope@@", F_GlobalScope, 0, false);
    Function_Add("@@NewObject@@", F_NewObject, 0, false);
    Function_Add("@@NewProperty@@", F_NewProperty, 0, false);
    Function_Add("@@CopyStatic@@", F_CopyStatic, 1, false);
}
