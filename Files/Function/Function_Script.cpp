// Script built-ins: existence and names of scripts and built-ins, and calls of a function held in
// a variable (a built-in id, a script id 100000 + index, or a function value).
#include "Files/Function/Function_Script.h"

#include <cstdint>
#include <vector>

#include "Files/Code/Array.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/RValue.h"
#include "Files/Function/Function_Internal.h"
#include "Files/Script/Script_Main.h"
#include "Files/Variable/ZKObjectBase.h"

#define ARGS [[maybe_unused]] RValue &result, [[maybe_unused]] CInstance *self, [[maybe_unused]] CInstance *other, [[maybe_unused]] int argc, [[maybe_unused]] RValue *args

namespace {

// Copies of the arguments handed to the callee, released on every exit (a script may raise an
// error that unwinds through here). The callee may change or release its copies; the caller's
// values stay as they were.
class ArgumentBlock {
public:
    ArgumentBlock(const RValue* values, int count)
    {
        m_values.resize(static_cast<size_t>(count > 0 ? count : 0));
        for (size_t i = 0; i < m_values.size(); ++i) RValue_CopyConstruct(&m_values[i], &values[i]);
    }
    ~ArgumentBlock()
    {
        for (RValue& v : m_values) RValue_Free(&v);
    }
    ArgumentBlock(const ArgumentBlock&) = delete;
    ArgumentBlock& operator=(const ArgumentBlock&) = delete;
    int Count() const { return static_cast<int>(m_values.size()); }
    RValue* Data() { return m_values.empty() ? nullptr : m_values.data(); }

private:
    std::vector<RValue> m_values;
};

bool IsBuiltinId(int32_t id) { return static_cast<uint32_t>(id) <= 99999 && id < Function_Count(); }

// Runs a function value (method) with the block, bound self included; false when the value is
// not one. Read as an id a function value is 0 (its text is no number): built-in 0,
// highscore_clear, would run in its place and the call would report nothing.
bool CallValue(RValue& result, CInstance* self, CInstance* other, const RValue& callee, ArgumentBlock& block)
{
    if (RValue_Kind(&callee) != VALUE_OBJECT || !JS_IsCallable(&callee)) return false;
    ScopedValue out;
    if (Callback_Invoke(self, other, out.v, &callee, block.Count(), block.Data()) == 1) return false;
    RValue_Free(&result);
    result = out.v;
    RValue_SetUndefined(&out.v);
    return true;
}

// Runs built-in or script id with the block; false when id names neither.
bool CallById(RValue& result, CInstance* self, CInstance* other, int32_t id, ArgumentBlock& block)
{
    if (id < 0) return false;
    if (IsBuiltinId(id)) {
        std::vector<RValue*> pointers(static_cast<size_t>(block.Count()));
        for (int i = 0; i < block.Count(); ++i) pointers[static_cast<size_t>(i)] = &block.Data()[i];
        Builtin_CallByIndex(self, other, result, block.Count(), id, pointers.data());
        return true;
    }
    if (id < FUNCTION_ID_SCRIPT_BASE || !Script_Exists(id - FUNCTION_ID_SCRIPT_BASE)) return false;
    ScopedValue out;
    ScriptArgList list{block.Count(), block.Data()};
    Script_Execute(id - FUNCTION_ID_SCRIPT_BASE, self, other, block.Count(), out.v, &list);
    RValue_Free(&result);
    result = out.v;
    RValue_SetUndefined(&out.v);
    return true;
}

void F_ScriptExists(ARGS)
{
    const int32_t id = Real_ToInt32(Arg_GetReal(argc, args, 0));
    RValue_AssignReal(&result, Script_Exists(id) ? 1 : 0);
}

void F_ScriptGetName(ARGS)
{
    if (argc >= 1 && JS_IsCallable(&args[0])) {
        CScriptRef* ref = static_cast<CScriptRef*>(args[0].pObj);
        // A script's method names its script; a built-in's function object has no name (the
        // result stays undefined).
        CScript* script = ref->m_script ? ref->m_script : (ref->m_compiled ? Script_FindByFunction(ref->m_compiled) : nullptr);
        if (script) {
            for (int i = 0; i < Script_Count(); ++i)
                if (Script_Get(i) == script) {
                    Builtins_SetText(result, Script_GetName(i));
                    return;
                }
        }
        return;
    }
    const int32_t id = Arg_GetInt32(argc, args, 0);
    if (id < 0) {
        Builtins_SetText(result, "<undefined>");
    } else if (id >= FUNCTION_ID_SCRIPT_BASE) {
        Builtins_SetText(result, Script_GetName(id));
    } else if (BuiltinFunction* e = id < Function_Count() ? Function_Entry(id) : nullptr) {
        Builtins_SetText(result, e->name);
    } else {
        Builtins_SetText(result, "<unknown>");
    }
}

void F_ScriptExecute(ARGS)
{
    // Without an id there is nothing to run.
    if (argc < 1) {
        Runtime_Error("Trying to execute non-existing script.");
        return;
    }
    ArgumentBlock block(args + 1, argc - 1);
    if (CallValue(result, self, other, args[0], block)) return;
    const int32_t id = Arg_GetInt32(argc, args, 0);
    if (!CallById(result, self, other, id, block)) Runtime_Error("Trying to execute non-existing script.");
}

void F_ScriptExecuteExt(ARGS)
{
    RefDynamicArrayOfRValue* array = argc >= 2 && RValue_Kind(&args[1]) == VALUE_ARRAY ? args[1].pArray : nullptr;
    const bool usable = argc >= 2 && RValue_Kind(&args[1]) == VALUE_ARRAY;
    const int32_t length = array && array->m_items ? array->m_length : 0;
    int32_t start = 0, count = length;
    if (argc >= 3) {
        const int32_t offset = Arg_GetInt32(argc, args, 2);
        if (offset < 0 || offset > length) {
            Runtime_Error("array base offset %d is out of range 0..%d", offset, length);
            return;
        }
        start = offset;
        count -= offset;
    }
    if (argc >= 4) {
        // A negative wanted count is a call with no arguments.
        int32_t wanted = Arg_GetInt32(argc, args, 3);
        if (wanted < 0) wanted = 0;
        if (wanted < count) count = wanted;
    }
    if (!usable) {
        Runtime_Error("script_execute_ext : argument 2 is not an array");
        return;
    }
    ArgumentBlock block(count > 0 ? array->m_items + start : nullptr, count);
    if (CallValue(result, self, other, args[0], block)) return;
    const int32_t id = Arg_GetInt32(argc, args, 0);
    if (!CallById(result, self, other, id, block)) Runtime_Error("Trying to execute non-existing script.");
}

}  // namespace

void Function_Script_Register()
{
    Function_Add("script_exists", F_ScriptExists, 1);
    Function_Add("script_get_name", F_ScriptGetName, 1);
    Function_Add("script_execute", F_ScriptExecute, -1);
    Function_Add("script_execute_ext", F_ScriptExecuteExt, -1);
}
