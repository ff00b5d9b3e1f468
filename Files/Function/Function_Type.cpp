// Type tests and conversions (see Function_Type.h).
#include "Files/Function/Function_Type.h"

#include <cmath>
#include <cstring>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Internal.h"
#include "Files/Function/Function_UTF8.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Script/Script_Main.h"
#include "Files/Variable/ZKObjectBase.h"

namespace {

// These built-ins test the type of a script value, name it, or convert it, and
// Function_Type_Register at the end hands them out under their script names. Each handler reads
// args up to argc and answers through result. typeof names the kind of a value, while instanceof
// looks inside an object through Type_InstanceOfName. is_instanceof first turns its second
// argument into a name with Type_FunctionName and then compares that name with the object's
// classes. The prefixes declared here are what separate compiled class names from the names a
// script sees.
const char kScriptPrefix[] = "ksl_Script_";
const char kStructPrefix[] = "___struct___";

bool StartsWith(const char* s, const char* prefix) {
    // A null s counts as no match, so callers may pass a class name that was never set.
    return s && std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

// Runs a conversion with runtime errors suppressed (the error flags are restored afterwards).
double ReadRealQuietly(const RValue* v) {
    // Both flags are saved because the conversion may change g_ErrorRaised as well; restored, an
    // error swallowed here leaves no trace for later code.
    bool suppressed = g_ErrorSuppressed, raised = g_ErrorRaised;
    g_ErrorSuppressed = true;
    double d;
    try {
        d = RValue_GetReal(v);
    } catch (...) {
        // A conversion that throws becomes NaN, which makes is_nan answer true and is_infinity
        // answer false for such a value. The catch also ensures that the restoring lines below are
        // reached.
        d = std::nan("");
    }
    g_ErrorSuppressed = suppressed;
    g_ErrorRaised = raised;
    return d;
}

void SetBoolResult(RValue& result, bool b) { RValue_AssignBool(&result, b); }

uint32_t KindOfArg(int argc, RValue* args) {
    // A missing argument counts as undefined, so is_undefined answers true without one and the
    // other kind tests answer false.
    return argc > 0 ? args[0].kind : static_cast<uint32_t>(VALUE_UNDEFINED);
}

#define TYPE_BUILTIN(name) void name(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
#define KIND_TEST(fname, test)                                             \
    TYPE_BUILTIN(fname) {                                                  \
        (void)self; (void)other;                                           \
        uint32_t k = KindOfArg(argc, args);                                \
        SetBoolResult(result, (test));                                     \
    }

KIND_TEST(F_IsReal, k == VALUE_REAL)
KIND_TEST(F_IsString, k == VALUE_STRING)
KIND_TEST(F_IsArray, k == VALUE_ARRAY)
KIND_TEST(F_IsPtr, k == VALUE_PTR)
KIND_TEST(F_IsUndefined, k == VALUE_UNDEFINED)
KIND_TEST(F_IsInt32, k == VALUE_INT32)
KIND_TEST(F_IsInt64, k == VALUE_INT64)
KIND_TEST(F_IsBool, k == VALUE_BOOL)
KIND_TEST(F_IsNumeric, k == VALUE_REAL || k == VALUE_INT32 || k == VALUE_INT64 || k == VALUE_BOOL || k == VALUE_REF)
#undef KIND_TEST

TYPE_BUILTIN(F_IsStruct) {
    (void)self; (void)other;
    // Any object that is not an instance passes, so methods, weak references and accessors are
    // structs here too.
    bool b = argc > 0 && args[0].kind == VALUE_OBJECT && args[0].pObj &&
             args[0].pObj->m_objectKind != OBJECT_KIND_INSTANCE;
    SetBoolResult(result, b);
}

TYPE_BUILTIN(F_IsMethod) {
    (void)self; (void)other;
    bool b = argc > 0 && args[0].kind == VALUE_OBJECT && args[0].pObj &&
             args[0].pObj->m_objectKind == OBJECT_KIND_SCRIPTREF;
    SetBoolResult(result, b);
}

TYPE_BUILTIN(F_IsCallable) {
    (void)self; (void)other;
    SetBoolResult(result, argc > 0 && RValue_IsFunction(&args[0]));
}

TYPE_BUILTIN(F_IsNan) {
    (void)self; (void)other;
    // No argument answers true, as undefined does below: is_nan really asks whether the value
    // fails to be a number.
    if (argc < 1) {
        SetBoolResult(result, true);
        return;
    }
    const RValue* v = &args[0];
    switch (RValue_Kind(v)) {
        case VALUE_STRING: {
            const char* t = v->pRefString ? v->pRefString->m_text : nullptr;
            double d;
            // Text is judged by whether it parses as a number, so "12" gives false and "abc" gives
            // true. A string without text gives true and never reaches the parser.
            SetBoolResult(result, !t || !String_ParseNumber(t, &d));
            return;
        }
        case VALUE_ARRAY:
        case VALUE_UNDEFINED:
        case VALUE_OBJECT:
            SetBoolResult(result, true);
            return;
        default:
            SetBoolResult(result, std::isnan(ReadRealQuietly(v)));
    }
}

TYPE_BUILTIN(F_IsInfinity) {
    (void)self; (void)other;
    if (argc < 1) {
        SetBoolResult(result, false);
        return;
    }
    // No kinds are sorted out first, since a value that cannot be converted comes back as NaN, and
    // NaN is not infinite.
    SetBoolResult(result, std::isinf(ReadRealQuietly(&args[0])));
}

TYPE_BUILTIN(F_TypeOf) {
    (void)self; (void)other;
    if (argc < 1) {
        Builtins_SetText(result, "undefined");
        return;
    }
    if (RValue_Kind(&args[0]) == VALUE_UNSET) {
        Runtime_Error("typeof : argument is unset");
        return;
    }
    Builtins_SetText(result, RValue_KindName(&args[0]));
}

}  // namespace

bool Type_InstanceOfName(const RValue* value, std::string* name) {
    // For anything but a non-null object, false is returned and name is left untouched; callers
    // must not read it then.
    if (RValue_Kind(value) != VALUE_OBJECT || !value->pObj) return false;
    ZKObjectBase* o = value->pObj;
    switch (o->m_objectKind) {
        case OBJECT_KIND_INSTANCE: *name = "instance"; return true;
        case OBJECT_KIND_PROPERTY_PAIR: *name = "accessor"; return true;
        case OBJECT_KIND_SCRIPTREF: *name = "function"; return true;
        case OBJECT_KIND_WEAKREF: *name = "weakref"; return true;
        case OBJECT_KIND_STRUCT: break;
        default: return false;
    }
    // The prototype's class name wins over the object's own, which serves only when the prototype
    // is null or has no name.
    const char* cls = o->m_prototype && o->m_prototype->m_className ? o->m_prototype->m_className : o->m_className;
    if (!cls) {
        *name = o == g_pGlobalObject ? "global" : "<unknown>";
        return true;
    }
    // sizeof counts the terminator, hence the - 1: 11 characters are skipped and "ksl_Script_Foo"
    // becomes "Foo". This has to come before the struct test, so that a struct prefix standing
    // behind the script prefix is still found.
    if (StartsWith(cls, kScriptPrefix)) cls += sizeof(kScriptPrefix) - 1;
    *name = StartsWith(cls, kStructPrefix) ? "struct" : cls;
    return true;
}

bool Type_FunctionName(const RValue* function, std::string* name) {
    const CScript* script = nullptr;
    uint32_t k = RValue_Kind(function);
    if (k == VALUE_OBJECT) {
        ZKObjectBase* o = function->pObj;
        if (!o || o->m_objectKind != OBJECT_KIND_SCRIPTREF) return false;
        CScriptRef* ref = static_cast<CScriptRef*>(o);
        // The script is taken directly when the method holds one, else looked up from its compiled
        // function. A method object with neither, such as one that holds just a built-in, has no
        // name here.
        script = ref->m_script ? ref->m_script : (ref->m_compiled ? Script_FindByFunction(ref->m_compiled) : nullptr);
        if (!script) return false;
    } else if (k == VALUE_REAL || k == VALUE_INT32 || k == VALUE_INT64 || k == VALUE_BOOL) {
        int32_t n = RValue_GetInt32(function);
        // Small negative numbers are refused by the bit test as well, because their upper bits are
        // all set; so is 0x1000005, which has bit 24 set.
        if (n == -1 || (n & 0x1000000)) return false;
        // The number space is split by range: built-in functions come first, from 0 up to
        // Function_Count().
        if (n >= 0 && n < Function_Count()) {
            BuiltinFunction* e = Function_Entry(n);
            if (!e || !e->name) return false;
            *name = e->name;
            return true;
        }
        // Below FUNCTION_ID_SCRIPT_BASE the number is a code index; from the base on it is a
        // script index counted from there, so base + 3 asks for script 3.
        script = n < FUNCTION_ID_SCRIPT_BASE ? Script_FindByCodeIndex(n) : Script_Get(n - FUNCTION_ID_SCRIPT_BASE);
        if (!script) return false;
    } else {
        return false;
    }
    if (!script->m_name) return false;
    *name = script->m_name;
    return true;
}

namespace {

TYPE_BUILTIN(F_InstanceOf) {
    (void)self; (void)other;
    if (argc != 1) {
        Runtime_Error("too many arguments to instanceof");
        return;
    }
    std::string name;
    // Without a name the result is not written and stays as the caller set it.
    if (Type_InstanceOfName(&args[0], &name)) Builtins_SetString(result, name);
}

// A class name equal to the function's name, with or without the compiled-script prefix.
bool ClassMatches(const char* cls, const std::string& fn) {
    if (!cls) return false;
    if (fn == cls) return true;
    // A function named "Foo" matches the class "ksl_Script_Foo"; the test above covers names that
    // both carry the prefix or both lack it.
    if (StartsWith(cls, kScriptPrefix) && fn == cls + sizeof(kScriptPrefix) - 1) return true;
    return false;
}

TYPE_BUILTIN(F_IsInstanceOf) {
    (void)self; (void)other;
    // Answering false first lets each early return below stand as a plain "no", including a second
    // argument that names no function.
    RValue_AssignBool(&result, false);
    if (argc < 2) return;
    std::string fn;
    if (!Type_FunctionName(&args[1], &fn)) return;
    if (RValue_Kind(&args[0]) != VALUE_OBJECT || !args[0].pObj) return;
    ZKObjectBase* o = args[0].pObj;
    bool match = false;
    switch (o->m_objectKind) {
        case OBJECT_KIND_STRUCT:
            // The walk starts at the prototype, not at the object's own class name, and climbs
            // until a name matches, so parent constructors count too. It ends only at a null
            // prototype and so relies on a chain without loops, which is why static_set refuses to
            // close one.
            for (ZKObjectBase* p = o->m_prototype; p && !match; p = p->m_prototype) match = ClassMatches(p->m_className, fn);
            break;
        case OBJECT_KIND_INSTANCE: {
            // The name of the instance's object (its parents are not visited).
            const char* objectName = Object_Name(reinterpret_cast<CInstance*>(o)->object_index);
            match = objectName && fn == objectName;
            break;
        }
        // These words must stay the same as those Type_InstanceOfName gives for the same kinds, or
        // instanceof and is_instanceof would disagree.
        case OBJECT_KIND_PROPERTY_PAIR: match = fn == "accessor"; break;
        case OBJECT_KIND_SCRIPTREF: match = fn == "function"; break;
        case OBJECT_KIND_WEAKREF: match = fn == "weakref"; break;
        default: break;
    }
    RValue_AssignBool(&result, match);
}

TYPE_BUILTIN(F_Real) {
    (void)self; (void)other;
    if (argc < 1) return;
    // A real is copied straight from its field. Other kinds use the ordinary conversion, not
    // ReadRealQuietly, so its errors are not suppressed here.
    RValue_AssignReal(&result, RValue_Kind(&args[0]) == VALUE_REAL ? args[0].val : RValue_GetReal(&args[0]));
}

TYPE_BUILTIN(F_Bool) {
    (void)self; (void)other;
    if (argc < 1) return;
    RValue_AssignBool(&result, RValue_GetBool(&args[0]));
}

TYPE_BUILTIN(F_Int64) {
    (void)self; (void)other;
    if (argc < 1) return;
    RValue_AssignInt64(&result, RValue_GetInt64(&args[0]));
}

TYPE_BUILTIN(F_Ptr) {
    (void)self; (void)other;
    if (argc < 1) return;
    // The pointer is fetched before result is released, so a conversion that throws leaves result
    // as it was.
    void* p = RValue_GetPtr(&args[0]);
    RValue_Free(&result);
    result.ptr = p;
    result.flags = 0;
    result.kind = VALUE_PTR;
}

TYPE_BUILTIN(F_Chr) {
    (void)self; (void)other;
    uint32_t n = static_cast<uint32_t>(Arg_GetInt32(argc, args, 0));
    // Code point 0 would encode as the terminator itself, so it gives the empty text.
    if (n == 0) {
        Builtins_SetText(result, "");
        return;
    }
    // Four bytes for the longest encoding plus the terminator. For 233 the bytes are C3 A9 and the
    // length passed on is 2.
    char buf[5];
    char* w = buf;
    UTF8_PutChar(&w, n);
    *w = 0;
    RValue_AssignStringLength(&result, buf, static_cast<uint32_t>(w - buf));
}

TYPE_BUILTIN(F_Ord) {
    (void)self; (void)other;
    const char* s = Arg_GetString(argc, args, 0);
    // Only the first character is read: "é" gives 233 whatever follows it. Empty text gives 0, as
    // null does.
    RValue_AssignReal(&result, s ? UTF8_PeekChar(s) : 0);
}

#undef TYPE_BUILTIN

}  // namespace

// The handlers are local to this source, so a new one can be reached from scripts only after it
// gets its own line here.
void Function_Type_Register() {
    Function_Add("is_real", F_IsReal, 1, true);
    Function_Add("is_string", F_IsString, 1, true);
    Function_Add("is_array", F_IsArray, 1, true);
    Function_Add("is_ptr", F_IsPtr, 1, true);
    Function_Add("is_undefined", F_IsUndefined, 1, true);
    Function_Add("is_int32", F_IsInt32, 1, true);
    Function_Add("is_int64", F_IsInt64, 1, true);
    Function_Add("is_bool", F_IsBool, 1, true);
    Function_Add("is_numeric", F_IsNumeric, 1, true);
    Function_Add("is_struct", F_IsStruct, 1, true);
    Function_Add("is_method", F_IsMethod, 1, true);
    Function_Add("is_callable", F_IsCallable, 1, true);
    Function_Add("is_nan", F_IsNan, 1, true);
    Function_Add("is_infinity", F_IsInfinity, 1, true);
    Function_Add("typeof", F_TypeOf, 1, true);
    Function_Add("instanceof", F_InstanceOf, 1, true);
    Function_Add("is_instanceof", F_IsInstanceOf, 2, true);
    Function_Add("real", F_Real, 1, true);
    Function_Add("bool", F_Bool, 1, true);
    Function_Add("int64", F_Int64, 1, true);
    Function_Add("ptr", F_Ptr, 1, true);
    Function_Add("chr", F_Chr, 1, true);
    Function_Add("ord", F_Ord, 1, true);
}
