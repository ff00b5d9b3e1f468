// Method values and weak references (see Function_Method.h).
#include "Files/Function/Function_Method.h"

#include <unordered_map>
#include <vector>

#include "Files/Code/Array.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/GC.h"
#include "Files/Function/Function_Internal.h"
#include "Files/Script/Script_Main.h"
#include "Files/Variable/ZKObjectBase.h"

namespace {

// Unbound methods made from a function index; kept alive in the global container.
std::unordered_map<int32_t, ZKObjectBase*>& MethodCache() {
    // The map is built on first use. It holds raw pointers and does not itself keep the objects
    // alive; F_Method pins each one as it stores it. The key is the function index exactly as the
    // script passed it.
    static std::unordered_map<int32_t, ZKObjectBase*> cache;
    return cache;
}

// The old value is released before the fields are overwritten. A null object is accepted and gives
// a value of object kind with a null pointer, which F_Method uses for an unknown script, so
// readers must test pObj as well as the kind.
void SetObjectResult(RValue& result, ZKObjectBase* object) {
    RValue_Free(&result);
    result.pObj = object;
    result.flags = 0;
    result.kind = VALUE_OBJECT;
}

// A null boundSelf leaves the method unbound, so callers can pass their context on without testing
// it.
void Bind(CScriptRef* ref, ZKObjectBase* boundSelf) {
    if (!boundSelf) return;
    ScriptRef_Bind(ref, boundSelf);
}

// A new method value for a script record.
void MakeScriptMethod(RValue& result, CScript* script, ZKObjectBase* boundSelf) {
    // A script record without m_code is tried as a compiled function first. If it has none either,
    // control falls through and the method is built around the record itself.
    if (!script->m_code) {
        if (CompiledScriptPtr fn = Script_CompiledFunction(script)) {
            Method_New(result, fn, boundSelf);
            if (ZKObjectBase* o = RValue_GetObject(&result)) o->m_className = "method";
            return;
        }
    }
    RValue_NewMethodObject(result);
    CScriptRef* ref = static_cast<CScriptRef*>(result.pObj);
    if (!ref) return;
    ref->m_className = "method";
    ref->m_script = script;
    // The top bit of m_codeIndex marks a constructor script, and the method object carries that on
    // as a flag.
    if (script->m_codeIndex & 0x80000000) ref->m_flags |= OBJECT_FLAG_CONSTRUCTOR;
    // The per-script prototype: the script's statics object, made now when it has none.
    ref->m_statics = Script_StaticsOf(script);
    // The collector must be told of the reference just stored in ref, so the barrier has to follow
    // the assignment to m_statics.
    GC_WriteBarrier(ref, ref->m_statics);
    Bind(ref, boundSelf);
}

}  // namespace

ZKObjectBase* ScriptRef_GetPrototype() { return Script_MethodPrototype(); }

// The map is walked before it is cleared because it is the record of which objects F_Method
// pinned. Afterwards the next unbound request for an index makes a new object.
void Method_ClearCache() {
    for (auto& entry : MethodCache()) {
        if (g_pGCObjectContainer) GCObjectContainer_Remove(entry.second);
        else GC_RemovePermanentRoot(entry.second);
    }
    MethodCache().clear();
}

// Works in two steps: args[0] is resolved to boundSelf, where null means unbound, then args[1] is
// taken as a function object or as a function index. Several early returns leave result as the
// caller set it.
void F_Method(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    if (argc < 2) return;
    // 1. The context.
    ZKObjectBase* boundSelf = nullptr;
    const RValue* context = &args[0];
    uint32_t ck = RValue_Kind(context);
    if (ck == VALUE_OBJECT) {
        boundSelf = context->pObj;
    } else if (ck != VALUE_UNDEFINED) {
        int32_t id = RValue_GetInt32(context);
        CInstance* inst = Instance_FromTarget(self, other, id);
        // An id that finds no instance is an error, except -16, which goes on with a null
        // boundSelf and so gives an unbound method.
        if (!inst && id != -16) {
            Runtime_Error("Unable to find instance for id %d", id);
            return;
        }
        // Instances are script objects: their object part is their first base.
        boundSelf = reinterpret_cast<ZKObjectBase*>(inst);
    }
    const RValue* function = &args[1];
    uint32_t fk = RValue_Kind(function);
    // 2. A function object.
    if (fk == VALUE_OBJECT) {
        ZKObjectBase* o = function->pObj;
        if (!o || o->m_objectKind != OBJECT_KIND_SCRIPTREF) return;
        CScriptRef* ref = static_cast<CScriptRef*>(o);
        // The script record is used when the method has one; otherwise the record is looked up
        // from the compiled function.
        CScript* script = ref->m_script ? ref->m_script : (ref->m_compiled ? Script_FindByFunction(ref->m_compiled) : nullptr);
        if (!script) {
            RValue_SetCopy(&result, function);  // a built-in function object stays as it is
            return;
        }
        // A new object is made and the source method is not changed. The binding comes from
        // args[0] alone, so an undefined context turns a bound method into an unbound one.
        MakeScriptMethod(result, script, boundSelf);
        return;
    }
    // 3. A function index.
    int32_t n = RValue_GetInt32(function);
    // Only unbound methods can be shared by index, since a bound one also depends on its context.
    // Repeated unbound requests for one script index therefore return the same object.
    if (!boundSelf) {
        auto it = MethodCache().find(n);
        if (it != MethodCache().end()) {
            SetObjectResult(result, it->second);
            return;
        }
    }
    if (n == -1) return;
    if (n >= 0 && n < Function_Count()) {
        BuiltinFunction* e = Function_Entry(n);
        CScriptRef* ref = JS_NewNativeFunction(e->function, e->argc, false);
        if (!ref) return;
        Bind(ref, boundSelf);
        SetObjectResult(result, ref);
        return;  // a built-in's function object is new each time: only script methods are cached
    } else if (n & 0x1000000) {
        return;
    } else {
        // With the script base of 100000, index 100007 becomes Script_Get(7), while a smaller
        // number that is no built-in index is looked up as a code index.
        CScript* script = n < FUNCTION_ID_SCRIPT_BASE ? Script_FindByCodeIndex(n) : Script_Get(n - FUNCTION_ID_SCRIPT_BASE);
        if (!script) {
            SetObjectResult(result, nullptr);
            return;
        }
        MakeScriptMethod(result, script, boundSelf);
    }
    // 5. Unbound methods made from an index are cached and kept alive.
    if (!boundSelf && RValue_Kind(&result) == VALUE_OBJECT && result.pObj) {
        MethodCache()[n] = result.pObj;
        // Kept alive by the engine's container; before the data file has made it, by a
        // permanent root of the collector.
        if (g_pGCObjectContainer) GCObjectContainer_Add(result.pObj);
        else GC_AddPermanentRoot(result.pObj);
    }
}

// The reverse of the index branch in F_Method. Both scans run from the top down, so when several
// entries match, the highest index is returned.
int ScriptRef_GetFunctionIndex(ZKObjectBase* method) {
    if (!method || method->m_objectKind != OBJECT_KIND_SCRIPTREF) return -1;
    CScriptRef* ref = static_cast<CScriptRef*>(method);
    if (ref->m_script || ref->m_compiled) {
        for (int i = Script_Count() - 1; i >= 0; --i) {
            CScript* s = Script_Get(i);
            if (!s) continue;
            // With a script record the records are compared by address, otherwise the compiled
            // functions are. A match at slot 3 gives 100003, which F_Method maps back to slot 3.
            if (ref->m_script ? s == ref->m_script : Script_CompiledFunction(s) == ref->m_compiled)
                return FUNCTION_ID_SCRIPT_BASE + i;
        }
        return -1;
    }
    if (ref->m_builtin) {
        for (int i = Function_Count() - 1; i >= 0; --i) {
            BuiltinFunction* e = Function_Entry(i);
            // Built-ins are matched by function pointer, and several names may share one, as
            // struct_get and variable_struct_get do. The index returned can then belong to another
            // name than the one the method was made from.
            if (e && e->function == ref->m_builtin) return i;
        }
    }
    return -1;
}

namespace {

void F_MethodCall(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    if (argc < 2) return;
    if (RValue_Kind(&args[1]) != VALUE_ARRAY) {
        Runtime_Error("method_call : argument 1 must be an array");
        return;
    }
    RefDynamicArrayOfRValue* a = args[1].pArray;
    int32_t length = a ? a->m_length : 0;
    double offset = argc > 2 ? Arg_GetInt32(argc, args, 2) : 0;
    // Without an explicit count the whole length is asked for, and the range rule fits it to the
    // offset.
    double count = argc > 3 ? Arg_GetInt32(argc, args, 3) : length;
    ArrayRange r = Array_RangeRule(length, true, offset, true, count);
    std::vector<RValue*> ptrs;
    for (int32_t k = 0; k < r.count; ++k) {
        int32_t p = r.start + r.dir * k;
        // The callee gets pointers to the array's own elements, not copies. Positions outside the
        // array are dropped, so the argument count can be smaller than r.count.
        if (a && p >= 0 && p < a->m_length) ptrs.push_back(&a->m_items[p]);
    }
    RValue callee;
    // The copy holds the callee for the length of the call, and the guard below frees it on every
    // way out, an exception included.
    RValue_CopyConstruct(&callee, &args[0]);
    struct Release {
        RValue* v;
        ~Release() { RValue_Free(v); }
    } release{&callee};
    Method_Call(self, other, result, static_cast<int>(ptrs.size()), callee, ptrs.data());
}

void F_MethodGetIndex(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 1 || RValue_Kind(&args[0]) != VALUE_OBJECT || !args[0].pObj ||
        args[0].pObj->m_objectKind != OBJECT_KIND_SCRIPTREF)
        return;
    RValue_AssignReal(&result, ScriptRef_GetFunctionIndex(args[0].pObj));
}

void F_MethodGetSelf(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 1 || RValue_Kind(&args[0]) != VALUE_OBJECT || !args[0].pObj ||
        args[0].pObj->m_objectKind != OBJECT_KIND_SCRIPTREF)
        return;
    CScriptRef* ref = static_cast<CScriptRef*>(args[0].pObj);
    if (RValue_Kind(&ref->m_boundSelf) != VALUE_OBJECT || !ref->m_boundSelf.pObj) return;
    ZKObjectBase* bound = ref->m_boundSelf.pObj;
    // A bound instance is reported as its numeric id when the id hook is set; any other bound
    // object is returned as the object itself. An unbound method leaves result untouched.
    if (bound->m_objectKind == OBJECT_KIND_INSTANCE && g_pfnInstanceIdOf) {
        RValue_AssignReal(&result, g_pfnInstanceIdOf(bound));
        return;
    }
    RValue_Free(&result);
    RValue_CopyConstruct(&result, &ref->m_boundSelf);
}

void F_WeakRefCreate(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc != 1) {
        Runtime_Error("incorrect number of arguments to weak_ref_create");
        return;
    }
    if (RValue_Kind(&args[0]) != VALUE_OBJECT || !args[0].pObj) {
        Runtime_Error("invalid argument passed to weak_ref_create");
        return;
    }
    CWeakRef* ref = CWeakRef_Create(args[0].pObj);
    SetObjectResult(result, ref);
}

bool IsWeakRef(const RValue* v) {
    return RValue_Kind(v) == VALUE_OBJECT && v->pObj && v->pObj->m_objectKind == OBJECT_KIND_WEAKREF;
}

void F_WeakRefAlive(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc != 1) {
        Runtime_Error("incorrect number of arguments to weak_ref_alive");
        return;
    }
    if (!IsWeakRef(&args[0])) return;
    // Only m_target decides: non-null counts as alive. The weak reference object itself exists
    // either way.
    RValue_AssignBool(&result, static_cast<CWeakRef*>(args[0].pObj)->m_target != nullptr);
}

void F_WeakRefAnyAlive(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 1 || argc > 3) {
        Runtime_Error("incorrect number of arguments to weak_ref_any_alive");
        return;
    }
    if (RValue_Kind(&args[0]) != VALUE_ARRAY) {
        Runtime_Error("first argument to weak_ref_any_alive is not an array");
        return;
    }
    RefDynamicArrayOfRValue* a = args[0].pArray;
    if (!a || !a->m_items) {  // an empty array has no element storage either
        Runtime_Error("array passed to weak_ref_any_alive is invalid");
        return;
    }
    int32_t L = a->m_length;
    int64_t o = argc > 1 ? Arg_GetInt32(argc, args, 1) : 0;
    int64_t c = argc > 2 ? Arg_GetInt32(argc, args, 2) : L;
    int64_t start = o > 0 ? o : 0;
    if (start >= L) return;
    // Fits the window to the array, in 64 bits so that c + o cannot overflow. With L = 5, o = -2
    // and c = 4, start is 0 and n is 4 - 2 = 2. With o = 3 and c = 4 the sum 7 passes the end, so
    // n is 5 - 3 = 2.
    int64_t n = (c + o < L) ? c + (o < 0 ? o : 0) : L - start;
    if (n <= 0) return;
    // Sets the kind to bool first, because the loop writes only result.val.
    RValue_AssignBool(&result, false);
    bool undefinedSeen = false;
    for (int64_t i = start; i < start + n; ++i) {
        RValue* e = &a->m_items[i];
        if (!IsWeakRef(e)) {
            undefinedSeen = true;
        } else if (static_cast<CWeakRef*>(e->pObj)->m_target) {
            result.val = 1.0;
        }
    }
    // One element that is not a weak reference makes the answer undefined even if a live one was
    // found, which is why the loop does not stop at the first live target.
    if (undefinedSeen) RValue_AssignUndefined(&result);
}

void F_ZkAsm(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    // Inline assembly has no meaning here: the text is read and dropped.
    (void)Arg_GetString(argc, args, 0);
}

}  // namespace

void Function_Method_Register() {
    Function_Add("method", F_Method, 2, true);
    // The two entries registered with -1 take optional arguments and check argc themselves.
    Function_Add("method_call", F_MethodCall, -1, true);
    Function_Add("method_get_index", F_MethodGetIndex, 1, true);
    Function_Add("method_get_self", F_MethodGetSelf, 1, true);
    Function_Add("weak_ref_create", F_WeakRefCreate, 1, true);
    Function_Add("weak_ref_alive", F_WeakRefAlive, 1, true);
    Function_Add("weak_ref_any_alive", F_WeakRefAnyAlive, -1, true);
    Function_Add("zkAsm", F_ZkAsm, 1, true);
}
