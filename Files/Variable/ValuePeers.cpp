// Calls from the value model into neighbouring runtime layers, with defaults while a layer is
// absent (weak references: a layer that is linked in is called, otherwise the default applies).
#include "Files/Variable/ValuePeers.h"

#include "Files/Code/Code_Function.h"
#include "Files/Script/Script_Main.h"
#include "Files/Variable/ZKObjectBase.h"

// Forwards calls from the value model to whichever neighbouring layer can serve them. Conversion,
// callability, script tests and method names try an installed hook first; the remaining paths test
// a weak function's address, which is null when nothing in the link defines it, so each weak
// function must be tested before it is called.
void Method_New(RValue& value, CompiledScriptPtr function, ZKObjectBase* boundSelf) __attribute__((weak));
int JS_CallIfFunction(CInstance* self, RValue& result, const RValue& callee, int argc, RValue* args)
    __attribute__((weak));
int Function_Count() __attribute__((weak));
bool Script_Exists(int id) __attribute__((weak));
CScript* Script_FindByFunction(CompiledScriptPtr function) __attribute__((weak));
void Function_GetEntry(int index, const char** name, BuiltinFunctionPtr* function, int* argc) __attribute__((weak));

bool (*g_pfnObjectToNumber)(const RValue* object, RValue* out) = nullptr;
bool (*g_pfnValueIsCallable)(const RValue* value) = nullptr;
bool (*g_pfnScriptExists)(int index) = nullptr;
const char* (*g_pfnMethodName)(const ZKObjectBase* method) = nullptr;

// Without a hook the result is false and out is left unwritten.
bool ValuePeers_ObjectToNumber(const RValue* object, RValue* out)
{
    if (g_pfnObjectToNumber) return g_pfnObjectToNumber(object, out);
    return false;
}

bool ValuePeers_IsCallable(const RValue* value)
{
    if (g_pfnValueIsCallable) return g_pfnValueIsCallable(value);
    // The kind is tested first, so pObj is read only for object values; an object value with a
    // null pointer is not callable.
    return RValue_Kind(value) == VALUE_OBJECT && value->pObj &&
           value->pObj->m_objectKind == OBJECT_KIND_SCRIPTREF;
}

bool ValuePeers_CallIfFunction(ZKObjectBase* self, RValue* result, const RValue* callee)
{
    if (!ValuePeers_IsCallable(callee)) return false;
    if (JS_CallIfFunction) {
        // The call's own int result is dropped: true means only that callee passed the callable
        // test.
        JS_CallIfFunction(reinterpret_cast<CInstance*>(self), *result, *callee, 0, nullptr);
        return true;
    }
    // Without the call layer: a function object with a built-in is called directly.
    CScriptRef* f = static_cast<CScriptRef*>(callee->pObj);
    if (f->m_builtin) {
        f->m_builtin(*result, reinterpret_cast<CInstance*>(self), reinterpret_cast<CInstance*>(self), 0, nullptr);
        return true;
    }
    if (f->m_compiled) {
        f->m_compiled(reinterpret_cast<CInstance*>(self), reinterpret_cast<CInstance*>(self), *result, 0, nullptr);
        return true;
    }
    // A function object with neither pointer set ends here, with result untouched.
    return false;
}

bool ValuePeers_MethodNew(RValue* value, CompiledScriptPtr function, ZKObjectBase* boundSelf)
{
    if (!Method_New) return false;
    Method_New(*value, function, boundSelf);
    return true;
}

int ValuePeers_BuiltinCount() { return Function_Count ? Function_Count() : 0; }

bool ValuePeers_ScriptExists(int index)
{
    // An installed hook's answer is final: its false does not fall back to the script table.
    if (g_pfnScriptExists) return g_pfnScriptExists(index);
    return Script_Exists ? Script_Exists(index) : false;
}

const char* ValuePeers_MethodName(const ZKObjectBase* method)
{
    if (g_pfnMethodName) return g_pfnMethodName(method);
    if (!method || method->m_objectKind != OBJECT_KIND_SCRIPTREF) return nullptr;
    const CScriptRef* f = static_cast<const CScriptRef*>(method);
    if (f->m_script) return f->m_script->GetName();
    // A compiled function that no script claims falls through to the built-in search.
    if (f->m_compiled && Script_FindByFunction) {
        CScript* script = Script_FindByFunction(f->m_compiled);
        if (script) return script->GetName();
    }
    if (f->m_builtin && Function_GetEntry) {
        int count = ValuePeers_BuiltinCount();
        for (int i = 0; i < count; ++i) {
            const char* name = nullptr;
            // Reset on each pass: m_builtin is non-null here, so an entry that leaves fn null
            // cannot match.
            BuiltinFunctionPtr fn = nullptr;
            int argc = 0;
            Function_GetEntry(i, &name, &fn, &argc);
            if (fn == f->m_builtin) return name;
        }
    }
    return nullptr;
}
