// Object semantics: object creation, property access through the hooks and the prototype
// chain, accessor properties, the arguments object, the internal built-ins behind new,
// instanceof, typeof, delete and struct literals, and the text and JSON forms of a struct.
#include "Files/Code/Code_Object.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include <json-c/json.h>

#include "Files/Code/Array.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/GC.h"
#include "Files/Code/RefString.h"
#include "Files/Function/Function_Method.h"
#include "Files/Script/Script_Main.h"
#include "Files/Variable/VariableNames.h"
#include "Platform/MemoryManager.h"

// The JSON form of a value, from the JSON layer when it is linked in.
json_object* Json_FromRValue(const RValue* value) __attribute__((weak));

ZKObjectBase* g_pGlobalScopeObject = nullptr;
// Called by Instance_FromTarget for targets other than -1 (self) and -2 (other), which are
// answered without it. It may stay null; such targets then give a null instance.
CInstance* (*g_pfnInstanceFirst)(CInstance* self, CInstance* other, int target) = nullptr;

namespace {

ZKObjectBase* g_ObjectPrototype = nullptr;  // Object.prototype, made on first use
ZKObjectBase* g_MethodPrototype = nullptr;  // prototype of function objects ("[[Method]]")
ZKObjectBase* g_DefaultObjectPrototype = nullptr;  // the shared "[[Object]]", made on first use
ZKObjectBase* g_ErrorPrototype = nullptr;  // prototype of the errors the runtime throws, made on first use

// Hidden variable holding the elements object of objects without flat slots.
const char kElementsName[] = "[[Elements]]";
// A prototype chain longer than this is treated as a cycle and not followed further.
const int kMaxChainDepth = 10000;

// Compare kinds through this mask rather than reading v->kind directly, since the field can carry
// bits outside RVALUE_KIND_MASK.
inline uint32_t KindOf(const RValue* v) { return v->kind & RVALUE_KIND_MASK; }
inline CInstance* AsInstance(ZKObjectBase* o) { return reinterpret_cast<CInstance*>(o); }
inline ZKObjectBase* AsObject(CInstance* i) { return reinterpret_cast<ZKObjectBase*>(i); }

// For storage that owns nothing yet. It releases nothing, so using it on a live value would lose a
// reference; SetUndefined and SetObjectValue release first and therefore need a value that is
// already initialised.
inline void InitValue(RValue* v) { v->v64 = 0; v->flags = 0; v->kind = VALUE_UNSET; }
inline void SetUndefined(RValue* v) { RValue_Free(v); v->v64 = 0; v->flags = 0; v->kind = VALUE_UNDEFINED; }
// A null object is allowed and gives a value of kind VALUE_OBJECT with a null pointer, so code
// that finds this kind must still test pObj before following it. No write barrier is raised here;
// cells inside objects are filled through StoreCell instead.
inline void SetObjectValue(RValue* v, ZKObjectBase* o)
{
    RValue_Free(v);
    v->pObj = o;
    v->flags = 0;
    v->kind = VALUE_OBJECT;
}
inline bool IsSet(const RValue* v) { return KindOf(v) != VALUE_UNSET; }
inline bool IsFunctionObject(const ZKObjectBase* o) { return o && o->m_objectKind == OBJECT_KIND_SCRIPTREF; }
// An accessor property is an ordinary cell whose value is a pair object, with the getter in slot 0
// and the setter in slot 1. The property functions use this test to tell it from plain data.
inline bool IsPropertyPair(const RValue* v)
{
    return KindOf(v) == VALUE_OBJECT && v->pObj && v->pObj->m_objectKind == OBJECT_KIND_PROPERTY_PAIR;
}
inline bool HasClass(const ZKObjectBase* o, const char* name)
{
    return o && o->m_className && strcmp(o->m_className, name) == 0;
}
inline bool IsUnsetOrUndefined(const RValue* v)
{
    return KindOf(v) == VALUE_UNSET || KindOf(v) == VALUE_UNDEFINED;
}

// Stores a copy of value into cell with the owner on the collector's root stack (so the
// write barrier of the copy names the owner), then the attributes.
void StoreCell(ZKObjectBase* owner, RValue* cell, const RValue* value, uint32_t attributes)
{
    GCRoots_Push(owner);
    RValue_SetCopy(cell, value);
    GCRoots_Pop(1);
    // Written after the copy so that the cell ends with these attributes, whatever flags the
    // copied value carried.
    cell->flags = attributes;
}

// Sets the named own variable (map cell) to a copy of value with the attributes.
void SetOwnVar(ZKObjectBase* object, const char* name, const RValue* value, uint32_t attributes)
{
    RValue* cell = object->GetOrCreateOwnVar(Variable_FindOrAddSlot(name));
    if (cell) StoreCell(object, cell, value, attributes);
}

void SetOwnString(ZKObjectBase* object, const char* name, const char* text, uint32_t attributes)
{
    RValue v;
    InitValue(&v);
    RValue_AssignString(&v, text ? text : "");
    SetOwnVar(object, name, &v, attributes);
    RValue_Free(&v);
}

void SetOwnReal(ZKObjectBase* object, const char* name, double d, uint32_t attributes)
{
    RValue v;
    RValue_FromReal(&v, d);
    v.flags = 0;
    SetOwnVar(object, name, &v, attributes);
}

// The local value borrows target and is not released at the end: it took no reference of its own,
// and what the variable keeps is the copy made by StoreCell.
void SetOwnObject(ZKObjectBase* object, const char* name, ZKObjectBase* target, uint32_t attributes)
{
    RValue v;
    v.pObj = target;
    v.flags = 0;
    v.kind = VALUE_OBJECT;
    SetOwnVar(object, name, &v, attributes);
}

// The own map cell of a name, or null (never creates).
RValue* OwnCell(ZKObjectBase* object, const char* name)
{
    // The name is looked up without being registered, so asking for an unknown name leaves no slot
    // behind. The cell found may still be unset, because JS_Delete empties a cell and leaves it in
    // the map; callers that care about presence must also test IsSet. Do not keep the pointer
    // across code that may change the map.
    if (object == nullptr || object->m_vars == nullptr) return nullptr;
    const int slot = Variable_FindSlot(name);
    if (slot < 0) return nullptr;
    return object->m_vars->FindValue(slot);
}

// A null prototype ends the chain. Otherwise the collector is told about the new link, which a
// bare assignment to m_prototype would hide from it.
void SetPrototype(ZKObjectBase* object, ZKObjectBase* prototype)
{
    object->m_prototype = prototype;
    if (prototype) GC_WriteBarrier(object, prototype);
}

// The extensible flag matters as much as the hooks: without it JS_DefineOwnProperty refuses every
// new name. SetOwnVar writes to the map directly and does not look at the flag.
void SetDefaultHooks(ZKObjectBase* object)
{
    object->m_getOwnProperty = JS_GetOwnDefault;
    object->m_deleteProperty = JS_Delete;
    object->m_defineOwnProperty = JS_DefineOwnProperty;
    object->m_flags |= OBJECT_FLAG_EXTENSIBLE;
}

// The class name is kept as a pointer, not copied, so it must outlive the object. HasClass
// compares the text, so equal names at different addresses still match.
ZKObjectBase* NewPlainObject(const char* className)
{
    ZKObjectBase* o = ZKObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    o->m_className = className;
    SetDefaultHooks(o);
    return o;
}

// A "Function" object running a built-in: method prototype, default hooks, instance test.
CScriptRef* NewFunctionObject(BuiltinFunctionPtr function, int length, uint32_t lengthAttributes)
{
    CScriptRef* f = new CScriptRef();
    f->m_className = "Function";
    // The method prototype can still be null early on; a function made then simply gets no
    // prototype here.
    if (JS_MethodPrototype()) SetPrototype(f, JS_MethodPrototype());
    SetDefaultHooks(f);
    f->m_builtin = function;
    // The three-way answer is reduced to yes or no, so "nothing to compare with" (2) becomes false
    // here. F_InstanceOf calls JS_HasInstance itself beforehand to tell that case apart.
    f->m_hasInstance = [](CScriptRef* fn, RValue* v) -> bool { return JS_HasInstance(fn, v) == 1; };
    SetOwnReal(f, "length", (double)length, lengthAttributes);
    return f;
}

// A prototype object: no prototype, class "Object", default hooks, "toString" = Struct_ToText.
ZKObjectBase* MakePrototypeObject()
{
    ZKObjectBase* proto = NewPlainObject("Object");
    CScriptRef* toString = NewFunctionObject(F_Struct_ToText, 0, 0);
    SetOwnObject(proto, "toString", toString, PROPERTY_CONFIGURABLE | PROPERTY_WRITABLE);
    return proto;
}

// The first get hook found on object or up its chain.
ZKGetOwnPropertyHook FirstGetter(ZKObjectBase* object)
{
    // An object without a hook borrows the nearest one above it, but callers still pass the object
    // itself to that hook. The depth count ends the walk when the prototypes form a cycle.
    int depth = 0;
    for (ZKObjectBase* o = object; o && depth < kMaxChainDepth; o = o->m_prototype, ++depth)
        if (o->m_getOwnProperty) return o->m_getOwnProperty;
    return nullptr;
}

ZKPutPropertyHook FirstPutter(ZKObjectBase* object)
{
    int depth = 0;
    for (ZKObjectBase* o = object; o && depth < kMaxChainDepth; o = o->m_prototype, ++depth)
        if (o->m_defineOwnProperty) return o->m_defineOwnProperty;
    return nullptr;
}

// Stores value with attributes through the first put hook up the chain, or the default.
void PutThroughHooks(ZKObjectBase* object, const char* name, const RValue* value, uint32_t attributes, bool strict)
{
    // The attributes travel in the flags of the value, which is where JS_DefineOwnProperty reads
    // them. Working on a copy leaves the flags of the caller's value alone. The hook's yes or no
    // is dropped, so a refused store is silent.
    RValue v;
    RValue_CopyConstruct(&v, value);
    v.flags = attributes;
    ZKPutPropertyHook put = FirstPutter(object);
    if (put) put(object, name, &v, strict);
    else JS_DefineOwnProperty(object, name, &v, strict);
    RValue_Free(&v);
}

// A name made of decimal digits only; its number (saturated) in *index.
bool IsIndexName(const char* name, int64_t* index)
{
    // Signs, points and the empty name are rejected, and leading zeros are accepted: "007" gives
    // 7, while "-1" and "1.5" are plain names. When the answer is false, *index is not written, so
    // read it only after a true.
    if (name == nullptr || name[0] == '\0') return false;
    int64_t n = 0;
    for (const char* p = name; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        // Digits stop being added once n reaches 2^40. The last step taken can at most bring it to
        // about ten times that, which fits in 64 bits and lies above every element bound used
        // here, so a name of thirty digits is still an index, but out of range.
        if (n < (int64_t)1 << 40) n = n * 10 + (*p - '0');
    }
    *index = n;
    return true;
}

// The function object's "first slot": the slot that holds its prototype for instanceof.
RValue* FirstSlot(ZKObjectBase* object)
{
    // A function object keeps this value in its own m_value field, other objects in slot 0. An
    // object without slots has no such place and gives null, which callers must handle.
    if (object == nullptr) return nullptr;
    if (object->m_objectKind == OBJECT_KIND_SCRIPTREF) return &static_cast<CScriptRef*>(object)->m_value;
    if (object->m_slots && object->m_slotCount > 0) return &object->m_slots[0];
    return nullptr;
}

// The text of a value for messages: a string's text, else its display text.
std::string ValueText(const RValue* v)
{
    if (KindOf(v) == VALUE_STRING) return (v->pRefString && v->pRefString->m_text) ? v->pRefString->m_text : "";
    if (KindOf(v) == VALUE_UNSET) return std::string();
    TextBuffer b = {nullptr, 0, 0};
    TextBuffer_AppendValue(&b, v);
    std::string s = b.m_text ? b.m_text : "";
    TextBuffer_Free(&b);
    return s;
}

// Calls a function object with self (also other) and the arguments.
void CallFunctionObject(ZKObjectBase* self, RValue* result, CScriptRef* f, int argc, RValue* args)
{
    // The order decides what runs when several are set: the built-in first, then the script or
    // compiled function, and last a native pointer. A function object with none of them does
    // nothing and leaves result as it was.
    if (f->m_builtin) {
        f->m_builtin(*result, AsInstance(self), AsInstance(self), argc, args);
        return;
    }
    if (f->m_script || f->m_compiled) {
        ScriptRef_Call(AsInstance(self), AsInstance(self), *result, f, argc, args);
        return;
    }
    // A native function stored as a pointer in "[[Call_Cpp_Builtin]]".
    RValue* native = OwnCell(f, "[[Call_Cpp_Builtin]]");
    if (native && KindOf(native) == VALUE_PTR && native->ptr) {
        typedef void (*NativeAccessor)(ZKObjectBase* self, int flags, RValue* value);
        // A native accessor has one value parameter for both directions: a setter call passes the
        // argument to be read, a getter call passes result to be filled.
        reinterpret_cast<NativeAccessor>(native->ptr)(self, 0, argc > 0 ? args : result);
    }
}

// Calls slot 0 (getter) or 1 (setter) of a property pair.
void CallAccessorSlot(ZKObjectBase* self, RValue* result, const RValue* accessor, int slot, const RValue* value)
{
    // Nothing is raised when there is no pair, no such slot or no function in it; result then
    // keeps what it held. Callers that need undefined in these cases must put it there first, as
    // JS_Get does.
    if (!IsPropertyPair(accessor)) return;
    ZKObjectBase* pair = accessor->pObj;
    if (pair->m_slots == nullptr || (int)pair->m_slotCount <= slot) return;
    const RValue* fn = &pair->m_slots[slot];
    const uint32_t k = KindOf(fn);
    if ((k != VALUE_ACCESSOR && k != VALUE_OBJECT) || fn->ptr == nullptr) return;
    ZKObjectBase* target = static_cast<ZKObjectBase*>(fn->ptr);
    if (!IsFunctionObject(target)) return;
    RValue arg;
    // The setter receives its own copy, so whatever it does to its argument cannot change the
    // caller's value. The copy is released on both the normal and the throwing way out.
    if (value) RValue_CopyConstruct(&arg, value);
    try {
        CallFunctionObject(self, result, static_cast<CScriptRef*>(target), value ? 1 : 0, value ? &arg : nullptr);
    } catch (...) {
        if (value) RValue_Free(&arg);
        throw;
    }
    if (value) RValue_Free(&arg);
}

// Objects whose text form is being written, outermost first (a struct met again prints a
// warning). A long path (a value nested deep) is also counted by object, so that the test stays
// cheap however deep the value is.
struct TextPath {
    // Up to 32 entries Holds scans the path. The 33rd Push fills counts from the whole path, the
    // new object included, and the Pop that brings the path back to 32 clears them. Counts are
    // therefore non-empty exactly while the path is longer than 32, and Holds relies on that to
    // choose its method. They are numbers rather than a set because one object can be on the path
    // twice.
    static constexpr size_t kCountFrom = 32;  // path length from which the counts are kept
    std::vector<ZKObjectBase*> path;
    std::unordered_map<const ZKObjectBase*, int> counts;

    void Push(ZKObjectBase* object) {
        path.push_back(object);
        if (path.size() > kCountFrom) {
            if (counts.empty()) for (ZKObjectBase* o : path) ++counts[o];
            else ++counts[object];
        }
    }
    void Pop() {
        if (path.empty()) return;
        if (!counts.empty()) {
            if (path.size() <= kCountFrom + 1) {
                counts.clear();
            } else {
                auto it = counts.find(path.back());
                if (it != counts.end() && --it->second == 0) counts.erase(it);
            }
        }
        path.pop_back();
    }
    bool Holds(const ZKObjectBase* object) const {
        if (!counts.empty()) return counts.count(object) != 0;
        for (ZKObjectBase* o : path)
            if (o == object) return true;
        return false;
    }
};

// One path serves Struct_ToText, Struct_ToJsonObject and the StructText functions, so a struct
// reached again through a different one of them is still recognised. Each Push needs its Pop, or a
// later conversion would report a recursion that is not there.
TextPath& TextVisited()
{
    static TextPath visited;
    return visited;
}

} // namespace

// ---------------------------------------------------------------------------------------
// Object creation

ZKObjectBase* JS_ObjectPrototype() { return g_ObjectPrototype; }
// Made on the first call and added to the collector's object container, where it stays until
// GC_ReleaseRoots removes it. It is separate from Object.prototype, so a change to one does not
// show in the other.
ZKObjectBase* JS_ErrorPrototype()
{
    if (g_ErrorPrototype == nullptr) {
        g_ErrorPrototype = MakePrototypeObject();
        GCObjectContainer_Add(g_ErrorPrototype);
    }
    return g_ErrorPrototype;
}
void JS_SetObjectPrototype(ZKObjectBase* prototype)
{
    if (g_ObjectPrototype == nullptr && prototype) GCObjectContainer_Add(prototype);
    if (prototype) g_ObjectPrototype = prototype;
}
// Until a method prototype has been set, function objects share g_pFunctionPrototype, which may
// itself be null.
ZKObjectBase* JS_MethodPrototype() { return g_MethodPrototype ? g_MethodPrototype : g_pFunctionPrototype; }
void JS_SetMethodPrototype(ZKObjectBase* prototype) { g_MethodPrototype = prototype; }

// result must be initialised, since its old content is released. The first call also makes
// Object.prototype; that object comes from MakePrototypeObject, which does not call back into this
// function and leaves the chain ending there.
void JS_NewObject(RValue* result)
{
    if (g_ObjectPrototype == nullptr) {
        g_ObjectPrototype = MakePrototypeObject();
        GCObjectContainer_Add(g_ObjectPrototype);
    }
    ZKObjectBase* o = NewPlainObject("Object");
    SetPrototype(o, g_ObjectPrototype);
    SetObjectValue(result, o);
}

// Turns a struct that already exists into a regular object; values that hold no object are
// ignored. The prototype it gives is the shared "[[Object]]", not the Object.prototype of
// JS_NewObject, so code that recognises shared prototypes has to compare with both, as
// F_CopyStatic does.
void Object_SetupPrototype(RValue* value)
{
    ZKObjectBase* object = value && KindOf(value) == VALUE_OBJECT ? value->pObj : nullptr;
    if (object == nullptr) return;
    if (g_DefaultObjectPrototype == nullptr) {
        RValue made;
        InitValue(&made);
        RValue_NewStruct(made);
        ZKObjectBase* proto = made.pObj;
        proto->m_flags |= OBJECT_FLAG_EXTENSIBLE;
        proto->m_className = "[[Object]]";
        proto->m_getOwnProperty = JS_GetOwnDefault;
        SetOwnObject(proto, "toString", JS_NewNativeFunction(F_Struct_ToText, 0, false),
                     PROPERTY_CONFIGURABLE | PROPERTY_WRITABLE);
        GCObjectContainer_Add(proto);
        g_DefaultObjectPrototype = proto;
    }
    object->m_className = "Object";
    SetDefaultHooks(object);
    SetPrototype(object, g_DefaultObjectPrototype);
}

CScriptRef* JS_NewNativeFunction(BuiltinFunctionPtr function, int length, bool isConstructor)
{
    CScriptRef* f = NewFunctionObject(function, length, 0);
    if (isConstructor) {
        f->m_flags |= OBJECT_FLAG_CONSTRUCTOR;
        // Constructing through this hook makes an empty plain object; neither the built-in nor the
        // arguments take part. F_New raises an error for a function object whose m_construct is
        // null.
        f->m_construct = [](RValue& result, CScriptRef*, CInstance*, int, RValue*) { JS_NewObject(&result); };
    }
    return f;
}

ZKObjectBase* JS_NewPrototypeObject()
{
    ZKObjectBase* proto = MakePrototypeObject();
    // Reported to the collector as if the global object held it. Unlike the prototypes made on
    // first use, this one is not added to the object container.
    if (g_pGlobalObject) GC_WriteBarrier(g_pGlobalObject, proto);
    return proto;
}

void JS_NewError(const char* name, ZKObjectBase* prototype, RValue* result, int argc, RValue* args)
{
    // Taken before JS_NewObject releases result, so the message survives even when result is the
    // same value as the first argument.
    const std::string message = argc > 0 && args ? ValueText(&args[0]) : std::string();
    JS_NewObject(result);
    ZKObjectBase* error = result->pObj;
    // Replaces the Object.prototype that JS_NewObject has just set. The class name "Error" is set
    // separately and does not depend on which prototype is passed.
    SetPrototype(error, prototype);
    error->m_className = "Error";
    SetOwnString(error, "message", message.c_str(), PROPERTY_ALL);
    SetOwnString(error, "name", name ? name : "Error", PROPERTY_ALL);
    SetOwnString(error, "callstack", "", PROPERTY_ALL);
    // A struct whose "constructor" is the error object, kept in the error's first slot.
    RValue holder;
    InitValue(&holder);
    JS_NewObject(&holder);
    SetOwnObject(holder.pObj, "constructor", error, PROPERTY_CONFIGURABLE | PROPERTY_WRITABLE);
    RValue* first = FirstSlot(error);
    if (first) StoreCell(error, first, &holder, PROPERTY_CONFIGURABLE | PROPERTY_WRITABLE);
    else SetOwnVar(error, "prototype", &holder, PROPERTY_CONFIGURABLE | PROPERTY_WRITABLE);
    RValue_Free(&holder);
}

// There are two layouts: objects with slots keep the elements object in slot 1, because slot 0 is
// the first slot used by instanceof, and others keep it in the hidden variable. The pointer is
// borrowed, and null means the object has no elements.
ZKObjectBase* JS_ElementsOf(ZKObjectBase* object)
{
    if (object == nullptr) return nullptr;
    if (object->m_slots && object->m_slotCount > 1 && KindOf(&object->m_slots[1]) == VALUE_OBJECT)
        return object->m_slots[1].pObj;
    RValue* cell = OwnCell(object, kElementsName);
    if (cell && KindOf(cell) == VALUE_OBJECT) return cell->pObj;
    return nullptr;
}

void JS_NewArgumentsObject(RValue* result, CScriptRef* function, int argc, RValue* args, bool strict)
{
    if (argc < 0) argc = 0;
    JS_NewObject(result);
    ZKObjectBase* a = result->pObj;
    a->m_className = "Arguments";
    // Just the get hook is replaced, so that index names reach the elements object. Defining and
    // deleting still use the default hooks set by JS_NewObject.
    a->m_getOwnProperty = JS_ArgumentsGetOwn;
    SetOwnReal(a, "length", (double)argc, PROPERTY_CONFIGURABLE | PROPERTY_WRITABLE);

    int slots = argc;
    if (function) {
        RValue* len = OwnCell(function, "length");
        if (len && IsSet(len)) {
            const int n = RValue_GetInt32(len);
            // The larger of the two counts wins. A function with "length" 3 called with one
            // argument gets three slots, of which slots 1 and 2 stay unset, while the "length" of
            // the arguments object is 1.
            if (n > slots) slots = n;
        }
    }
    // The elements span the declared parameters too: those not passed stay unset.
    ZKObjectBase* elements = ZKObjectBase_Alloc(slots, VALUE_UNSET, OBJECT_KIND_STRUCT, slots > 0);
    elements->m_slotCount = (uint32_t)slots;
    // StoreCell copies over an existing value, so each slot must hold a valid unset value before
    // the arguments are stored.
    for (int i = 0; i < slots; ++i) InitValue(&elements->m_slots[i]);
    // With no attributes the variable is not configurable, so JS_Delete refuses to remove it; the
    // "[[" at the start of its name keeps it out of the text and JSON forms.
    SetOwnObject(a, kElementsName, elements, 0);
    for (int i = 0; i < argc; ++i) StoreCell(elements, &elements->m_slots[i], &args[i], PROPERTY_ALL);
    if (!strict && function) {
        RValue callee;
        callee.pObj = function;
        callee.flags = 0;
        callee.kind = VALUE_OBJECT;
        PutThroughHooks(a, "callee", &callee, PROPERTY_CONFIGURABLE | PROPERTY_WRITABLE, false);
    }
}

void ZKObjectBase_SetPrototypeChain(ZKObjectBase* object, ZKObjectBase* middle, ZKObjectBase* outer)
{
    if (object) SetPrototype(object, middle);
    if (middle) SetPrototype(middle, outer);
}

CInstance* Instance_FromTarget(CInstance* self, CInstance* other, int target)
{
    if (target == -1) return self;
    if (target == -2) return other;
    return g_pfnInstanceFirst ? g_pfnInstanceFirst(self, other, target) : nullptr;
}

// ---------------------------------------------------------------------------------------
// Property access. Every "out" receives an owned value (a reference taken); callers pass an
// initialised value and release it after use.

void JS_GetOwnDefault(ZKObjectBase* object, RValue* out, const char* name)
{
    // out is overwritten, not released, so it must not own anything on entry. What it receives is
    // a view without a reference: the caller must copy it before the variable can change and must
    // not release it.
    InitValue(out);
    if (object == nullptr || object->m_vars == nullptr || name == nullptr) return;
    RValue* cell = object->m_vars->FindValue(Variable_FindOrAddSlot(name));
    if (cell) *out = *cell;  // a bitwise view: no reference taken
}

namespace {

// Calls a get hook (which gives a bitwise view) and makes out an owned copy of its answer.
void CallGetHook(ZKGetOwnPropertyHook get, ZKObjectBase* object, RValue* out, const char* name)
{
    // The hook writes into a separate view because it would overwrite an owned value without
    // releasing it. The copy made below is what gives out a reference of its own, so callers can
    // release it whatever the hook did.
    RValue view;
    InitValue(&view);
    get(object, &view, name);
    RValue_Free(out);
    RValue_CopyConstruct(out, &view);
}

} // namespace

// Asks about object itself and no level above it, even when the hook was borrowed from a
// prototype. An unset result means the object has no such property of its own, or that no hook
// exists.
void JS_GetViaFirstGetter(ZKObjectBase* object, RValue* out, const char* name)
{
    ZKGetOwnPropertyHook get = FirstGetter(object);
    if (get) {
        CallGetHook(get, object, out, name);
    } else {
        RValue_Free(out);
        InitValue(out);
    }
}

// An accessor pair is returned as it is, without running its getter; JS_Put and JS_CanPut depend
// on this to find setters. JS_Get is the function that turns a pair into a value.
void JS_GetProperty(ZKObjectBase* object, RValue* out, const char* name)
{
    RValue_Free(out);
    InitValue(out);
    int depth = 0;
    for (ZKObjectBase* level = object; level && depth < kMaxChainDepth; level = level->m_prototype, ++depth) {
        ZKGetOwnPropertyHook get = FirstGetter(level);
        if (get == nullptr) break;  // no hook from here upwards
        CallGetHook(get, level, out, name);
        // Just an unset answer lets the search go on. A variable that holds undefined counts as
        // found and hides one of the same name further up, while a deleted variable is unset and
        // lets the prototype's show through again.
        if (IsSet(out)) return;
    }
}

void JS_Get(ZKObjectBase* object, RValue* out, const char* name)
{
    JS_GetProperty(object, out, name);
    if (!IsPropertyPair(out)) return;
    // The reference moves from out to accessor, which is why out is initialised afterwards and not
    // released. Holding the pair keeps it valid even if the getter deletes or replaces the
    // property.
    RValue accessor = *out;  // keep the pair while its getter runs
    InitValue(out);
    RValue_SetUndefined(out);
    ZKObjectBase* pair = accessor.pObj;
    const bool hasGetter = pair->m_slots && pair->m_slotCount > 0 && !IsUnsetOrUndefined(&pair->m_slots[0]);
    if (hasGetter) {
        try {
            // The getter runs with the object that was asked, not with the prototype that holds
            // the pair, so an inherited getter reads the variables of the struct in use.
            JS_CallGetter(object, out, &accessor);
        } catch (...) {
            RValue_Free(&accessor);
            throw;
        }
    }
    RValue_Free(&accessor);
}

// An unset getter slot gives undefined. A slot that is set but holds no function leaves result
// unchanged, so result must be initialised before the call.
void JS_CallGetter(ZKObjectBase* self, RValue* result, const RValue* accessor)
{
    if (IsPropertyPair(accessor)) {
        ZKObjectBase* pair = accessor->pObj;
        if (pair->m_slots == nullptr || pair->m_slotCount == 0 || !IsSet(&pair->m_slots[0])) {
            SetUndefined(result);
            return;
        }
    }
    CallAccessorSlot(self, result, accessor, 0, nullptr);
}

// The setter's return value goes into a scratch value and is dropped. A pair without a usable
// setter makes this a silent no-op; JS_Put avoids that case for an own pair by asking JS_CanPut
// first.
void JS_CallSetter(ZKObjectBase* self, const RValue* value, const RValue* accessor)
{
    RValue scratch;
    RValue_SetUndefined(&scratch);
    scratch.flags = 0;
    try {
        CallAccessorSlot(self, &scratch, accessor, 1, value);
    } catch (...) {
        RValue_Free(&scratch);
        throw;
    }
    RValue_Free(&scratch);
}

bool JS_CanPut(ZKObjectBase* object, const char* name)
{
    if (object == nullptr) return false;
    RValue own;
    InitValue(&own);
    JS_GetViaFirstGetter(object, &own, name);
    bool result;
    // An own variable holding undefined is treated like a missing one, so the prototype chain and
    // the extensible flag decide instead of its own attributes.
    if (IsUnsetOrUndefined(&own)) {
        if (object->m_prototype) {
            RValue inherited;
            InitValue(&inherited);
            JS_GetProperty(object->m_prototype, &inherited, name);
            // An inherited data property that is not writable also blocks assignment on the
            // objects below it. Inherited accessors and undefined values do not, and then it only
            // matters whether the object is extensible.
            if (IsSet(&inherited) && KindOf(&inherited) != VALUE_UNDEFINED && !IsPropertyPair(&inherited))
                result = (inherited.flags & PROPERTY_WRITABLE) != 0;
            else
                result = (object->m_flags & OBJECT_FLAG_EXTENSIBLE) != 0;
            RValue_Free(&inherited);
        } else {
            result = (object->m_flags & OBJECT_FLAG_EXTENSIBLE) != 0;
        }
    } else if (IsPropertyPair(&own)) {
        ZKObjectBase* pair = own.pObj;
        // For an accessor of its own the setter in slot 1 decides; a pair with just a getter is
        // read-only.
        result = pair->m_slots && pair->m_slotCount > 1 && !IsUnsetOrUndefined(&pair->m_slots[1]);
    } else {
        result = (own.flags & PROPERTY_WRITABLE) != 0;
    }
    RValue_Free(&own);
    return result;
}

void JS_Put(ZKObjectBase* object, const RValue* value, const char* name, bool strict)
{
    if (object == nullptr || name == nullptr) return;
    // A refused assignment is dropped silently in normal code and raises an error in strict code.
    // The test comes before any setter or hook is run.
    if (!JS_CanPut(object, name)) {
        if (strict) Runtime_Error("NoMessage");
        return;
    }
    RValue own;
    InitValue(&own);
    JS_GetViaFirstGetter(object, &own, name);
    if (!IsSet(&own) || IsPropertyPair(&own)) {
        RValue found;
        InitValue(&found);
        // With no data property of its own, the object may still inherit a setter, so the whole
        // chain is searched. A setter found there is called with this object as self. Otherwise a
        // new own variable with full attributes is made, which hides a prototype's variable of
        // that name and does not change it.
        JS_GetProperty(object, &found, name);
        if (IsPropertyPair(&found)) {
            try {
                JS_CallSetter(object, value, &found);
            } catch (...) {
                RValue_Free(&found);
                RValue_Free(&own);
                throw;
            }
        } else {
            PutThroughHooks(object, name, value, PROPERTY_ALL, strict);
        }
        RValue_Free(&found);
    } else if (HasClass(object, "Array")) {
        JS_ArrayPut(object, value, name);
    } else if (HasClass(object, "Arguments")) {
        JS_ArgumentsPut(object, value, name);
    } else {
        // An existing variable keeps its attributes: they are passed on with the new value, so an
        // assignment never makes a hidden or fixed property more open.
        PutThroughHooks(object, name, value, own.flags, strict);
    }
    RValue_Free(&own);
}

// Presence means set, so a variable that holds undefined still counts, and a deleted one does not.
// Getters are not run.
bool JS_HasProperty(ZKObjectBase* object, const char* name)
{
    RValue v;
    InitValue(&v);
    JS_GetViaFirstGetter(object, &v, name);
    if (!IsSet(&v) && object && object->m_prototype) JS_GetProperty(object->m_prototype, &v, name);
    const bool has = IsSet(&v);
    RValue_Free(&v);
    return has;
}

bool JS_DefineOwnProperty(ZKObjectBase* object, const char* name, RValue* value, bool strict)
{
    (void)strict;
    if (object == nullptr || name == nullptr || value == nullptr) return false;
    // The wanted attributes arrive in the value's flags, not as a parameter; a caller that leaves
    // stray flags there would set them on the property.
    const uint32_t want = value->flags;
    RValue* current = OwnCell(object, name);
    // 1. No current property: added only to an extensible object.
    if (current == nullptr || !IsSet(current)) {
        // An unset cell left by JS_Delete is treated like a missing one, so re-adding a deleted
        // name also needs the extensible flag. None of the later rules apply to a new property.
        if ((object->m_flags & OBJECT_FLAG_EXTENSIBLE) == 0) return false;
        SetOwnVar(object, name, value, want);
        return true;
    }
    const uint32_t have = current->flags;
    const bool configurable = (have & PROPERTY_CONFIGURABLE) != 0;
    // 2. A non-configurable property keeps its configurable and enumerable bits.
    if (!configurable) {
        if (want & PROPERTY_CONFIGURABLE) return false;
        if ((want & PROPERTY_ENUMERABLE) != (have & PROPERTY_ENUMERABLE)) return false;
    }
    uint32_t attributes = want;
    const bool currentAccessor = IsPropertyPair(current);
    const bool newAccessor = IsPropertyPair(value);
    if (currentAccessor != newAccessor) {
        // 3. Between accessor and data: only when configurable; old bits kept.
        if (!configurable) return false;
        // Writability comes from the new value and the other two bits from the old property. For
        // example, replacing an enumerable and configurable variable with a value whose flags are
        // just writable leaves it with all three.
        attributes = (want & PROPERTY_WRITABLE) | (have & (PROPERTY_CONFIGURABLE | PROPERTY_ENUMERABLE));
    } else if (currentAccessor && newAccessor) {
        Runtime_Error("these are both accessors i guess??");
    } else if (!configurable && (have & PROPERTY_WRITABLE) == 0) {
        // 4. A frozen data property takes neither writability nor a different value.
        if (want & PROPERTY_WRITABLE) return false;
        // Setting the value it already has is accepted, so repeating the same definition succeeds.
        // A property that is non-configurable but still writable does not come here and may change
        // its value.
        if (!JS_SameValue(current, value)) return false;
    }
    // 5. Store a copy and the attributes (the cell is looked up again: the copy may run code).
    current = OwnCell(object, name);
    if (current == nullptr) current = object->GetOrCreateOwnVar(Variable_FindOrAddSlot(name));
    // When the value passed in is the cell itself there is nothing to copy.
    if (current && current != value) StoreCell(object, current, value, attributes);
    return true;
}

bool JS_Delete(ZKObjectBase* object, RValue* out, const char* name, bool strict)
{
    bool deleted = true;
    int64_t index;
    if (object && (HasClass(object, "Array") || HasClass(object, "Arguments")) && IsIndexName(name, &index)) {
        ZKObjectBase* elements = JS_ElementsOf(object);
        if (elements && elements->m_slots && index < (int64_t)elements->m_slotCount) {
            // The element becomes undefined but its slot and the slot count stay, so the other
            // elements keep their indexes. An index past the end gives false instead.
            SetUndefined(&elements->m_slots[index]);
            deleted = true;
        } else {
            deleted = false;
        }
    } else {
        RValue* cell = OwnCell(object, name);
        if (cell == nullptr || !IsSet(cell)) {
            // Deleting a name that does not exist counts as success.
            deleted = true;
        } else if ((cell->flags & PROPERTY_CONFIGURABLE) == 0) {
            deleted = false;
            if (strict) Runtime_Error("Trying to delete a non-configurable variable in a strict mode script.");
        } else {
            RValue_Free(cell);
            // The cell stays in the map as an unset value and is reused if the name is defined
            // again. This is why lookups in this layer test IsSet and not just for a null cell.
            RValue_SetUnset(cell);
            cell->flags = 0;
            deleted = true;
        }
    }
    if (out) {
        RValue_Free(out);
        RValue_FromBool(out, deleted);
        out->flags = 0;
    }
    return deleted;
}

void JS_ArgumentsGetOwn(ZKObjectBase* object, RValue* out, const char* name)
{
    int64_t index;
    if (IsIndexName(name, &index)) {
        ZKObjectBase* elements = JS_ElementsOf(object);
        // An index within the slots is answered here even when the slot is unset, as for a
        // declared parameter that was not passed. Names that are no index, and indexes past the
        // end, are looked up among the ordinary variables.
        if (elements && elements->m_slots && index < (int64_t)elements->m_slotCount) {
            *out = elements->m_slots[index];  // a bitwise view, as every get hook gives
            return;
        }
    }
    JS_GetOwnDefault(object, out, name);
}

void JS_ArgumentsPut(ZKObjectBase* object, const RValue* value, const char* name)
{
    int64_t index;
    ZKObjectBase* elements = JS_ElementsOf(object);
    // The bound of 2^24 keeps one assignment from growing the elements without limit and keeps the
    // cast to int in range: index 16777215 is still an element, 16777216 becomes an ordinary
    // variable with that name.
    if (IsIndexName(name, &index) && elements && index < (1 << 24)) {
        JS_ArraySetElement(elements, (int)index, value);
        return;
    }
    PutThroughHooks(object, name, value, PROPERTY_ALL, false);
}

void JS_ArrayPut(ZKObjectBase* object, const RValue* value, const char* name)
{
    int64_t index;
    ZKObjectBase* elements = JS_ElementsOf(object);
    if (HasClass(object, "Array") && IsIndexName(name, &index) && elements && index < (1 << 24)) {
        JS_ArraySetElement(elements, (int)index, value);
        return;
    }
    PutThroughHooks(object, name, value, PROPERTY_ALL, false);
}

// The return value says whether the key was answered. An "Array" object always answers, with
// undefined for an undefined key or an index out of range. Other objects are searched among their
// own variables only, without prototypes or getters; if the name is not there, the result is false
// and out is not touched.
bool JS_ArrayGet(const RValue* objectValue, const RValue* key, RValue* out)
{
    ZKObjectBase* object = RValue_GetObject(objectValue);
    if (object == nullptr) return false;
    if (HasClass(object, "Array")) {
        RValue_Free(out);
        RValue_SetUndefined(out);
        out->flags = 0;
        if (KindOf(key) != VALUE_UNDEFINED) {
            // A real key is cut towards zero, so 2.9 reads element 2 and -0.5 reads element 0.
            const int64_t index = KindOf(key) == VALUE_REAL ? (int64_t)key->val : (int64_t)RValue_GetInt32(key);
            ZKObjectBase* elements = JS_ElementsOf(object);
            if (elements && elements->m_slots && index >= 0 && index < (int64_t)elements->m_slotCount)
                RValue_CopyConstruct(out, &elements->m_slots[index]);
        }
        return true;
    }
    const std::string name = ValueText(key);
    RValue* cell = OwnCell(object, name.c_str());
    if (cell == nullptr) return false;
    RValue_Free(out);
    RValue_CopyConstruct(out, cell);
    return true;
}

void JS_ArraySetElement(ZKObjectBase* elements, int index, const RValue* value)
{
    if (elements == nullptr || index < 0) return;
    if ((uint32_t)index >= elements->m_slotCapacity) {
        // Growing by half keeps repeated appends cheap, and the index sets the minimum. With
        // capacity 8, index 8 gives 12 and index 100 gives 101; with capacity 0, index 0 gives 1.
        uint32_t grown = elements->m_slotCapacity + elements->m_slotCapacity / 2;
        if (grown < (uint32_t)index + 1) grown = (uint32_t)index + 1;
        RValue* slots = static_cast<RValue*>(MM_Realloc(elements->m_slots, (size_t)grown * sizeof(RValue)));
        // If the memory cannot be had, the old block and both counters are still unchanged and the
        // value is not stored.
        if (slots == nullptr) return;
        // The added memory has no defined content, and the cells must be valid values before
        // anything is copied over them.
        for (uint32_t i = elements->m_slotCapacity; i < grown; ++i) InitValue(&slots[i]);
        elements->m_slots = slots;
        elements->m_slotCapacity = grown;
    }
    if ((uint32_t)index >= elements->m_slotCount) {
        // Skipped positions become undefined: with a count of 2, storing at index 5 fills 2, 3 and
        // 4 and makes the count 6.
        for (uint32_t i = elements->m_slotCount; i < (uint32_t)index; ++i)
            if (!IsSet(&elements->m_slots[i])) RValue_SetUndefined(&elements->m_slots[i]);
        elements->m_slotCount = (uint32_t)index + 1;
    }
    StoreCell(elements, &elements->m_slots[index], value, PROPERTY_CONFIGURABLE | PROPERTY_WRITABLE);
}

// The statics object of a function object (the prototype new gives the structs it makes): its
// own, else its script's, made on first need; null for a built-in function.
ZKObjectBase* FunctionStatics(CScriptRef* function)
{
    if (function == nullptr) return nullptr;
    // The result is kept in the function object, so a function answers with the same object every
    // time. F_NewKSLObject uses it as a prototype and JS_HasInstance compares by address, so both
    // must see the same one.
    if (function->m_statics) return function->m_statics;
    CScript* script = function->m_script;
    if (script == nullptr && function->m_compiled) script = Script_FindByFunction(function->m_compiled);
    if (script == nullptr) return nullptr;
    function->m_statics = Script_StaticsOf(script);
    GC_WriteBarrier(function, function->m_statics);
    return function->m_statics;
}

// Answers 1 for yes, 0 for no and 2 when the function has no prototype object to compare with. A
// value that is not an object is answered with 0 before the function is looked at, so 2 can only
// come up for objects.
int JS_HasInstance(CScriptRef* function, const RValue* value)
{
    if (KindOf(value) != VALUE_OBJECT || value->pObj == nullptr) return 0;
    // The prototype slot; a constructor whose slot was never filled answers with its statics
    // object, which is the prototype that new gives the structs it makes.
    RValue* first = FirstSlot(function);
    ZKObjectBase* target = (first && KindOf(first) == VALUE_OBJECT) ? first->pObj : nullptr;
    if (target == nullptr) target = FunctionStatics(function);
    if (target == nullptr) return 2;
    int depth = 0;
    // The walk starts at the value's prototype, not at the value, so a prototype object is not an
    // instance of its own constructor.
    for (ZKObjectBase* o = value->pObj->m_prototype; o && depth < kMaxChainDepth; o = o->m_prototype, ++depth)
        if (o == target) return 1;
    return 0;
}

// ---------------------------------------------------------------------------------------
// Text forms

void Struct_ToText(RValue* result, ZKObjectBase* object)
{
    std::string text = "{ ";
    TextPath& visited = TextVisited();
    // Entered before the variables are printed, so that a member pointing back at this very struct
    // is already recognised. Both ways out leave it again.
    visited.Push(object);
    try {
        bool first = true;
        if (object && object->m_vars) {
            // Copy the entries first: printing a value may run code that changes the map.
            std::vector<std::pair<int32_t, RValue>> entries;
            object->m_vars->ForEach([&](const auto& e) {
                if (e.value && IsSet(e.value)) {
                    RValue v;
                    // Each copy holds its own reference, so a value stays alive even if printing
                    // another one removes it from the struct. The references are released after
                    // the loop, and also when printing throws.
                    RValue_CopyConstruct(&v, e.value);
                    entries.emplace_back(e.key, v);
                }
            });
            try {
                for (auto& entry : entries) {
                    const char* name = Variable_SlotName(entry.first);
                    if (name && strncmp(name, "[[", 2) == 0) continue;  // hidden engine variables
                    if (!first) text += ", ";
                    first = false;
                    text += name ? name : "";
                    text += " : ";
                    const RValue* v = &entry.second;
                    const bool recursive = KindOf(v) == VALUE_OBJECT && v->pObj && visited.Holds(v->pObj);
                    if (KindOf(v) == VALUE_UNDEFINED) text += "undefined";
                    else if (recursive) text += "\"Warning: recursive struct found\"";
                    else {
                        // Nested containers are printed with their strings quoted.
                        char* base = nullptr;
                        char* cursor = nullptr;
                        int capacity = 0;
                        if (KindOf(v) == VALUE_STRING) {
                            const RValue* s = v;
                            // Strings are put between quotes as they are, without escaping. A
                            // struct holding s = "hi" gives { s : "hi" }.
                            text += "\"";
                            text += (s->pRefString && s->pRefString->m_text) ? s->pRefString->m_text : "";
                            text += "\"";
                        } else {
                            RValue_ToText(&cursor, &base, &capacity, v);
                            if (base) {
                                text.append(base, (size_t)(cursor - base));
                                // RValue_ToText starts from a null buffer and makes one as needed;
                                // that buffer belongs to this function once the text has been
                                // appended.
                                MemoryManager_Free(base);
                            }
                        }
                    }
                }
            } catch (...) {
                for (auto& entry : entries) RValue_Free(&entry.second);
                throw;
            }
            for (auto& entry : entries) RValue_Free(&entry.second);
        }
    } catch (...) {
        visited.Pop();
        throw;
    }
    visited.Pop();
    // An empty struct gives the two braces with two spaces between them, as the opening and
    // closing parts each bring one.
    text += " }";
    // result is written last, so it keeps its old value if printing throws.
    RValue_AssignString(result, text.c_str());
}

void F_Struct_ToText(RValue& result, CInstance* self, CInstance*, int, RValue*)
{
    Struct_ToText(&result, AsObject(self));
}

// For code that prints containers outside Struct_ToText. Each Enter needs one Leave, also when an
// exception passes through, because Leave removes the last entry without checking which object it
// was.
void StructText_Enter(ZKObjectBase* object) { TextVisited().Push(object); }
void StructText_Leave() { TextVisited().Pop(); }
bool StructText_Visiting(const ZKObjectBase* object) { return TextVisited().Holds(object); }

// True when calling the method on object would do just what Struct_ToText does: it is the built-in
// text function, no script or compiled function is attached, and it is unbound or bound to this
// same object.
bool StructText_IsDefault(const RValue* method, const ZKObjectBase* object)
{
    if (KindOf(method) != VALUE_OBJECT || !method->pObj || method->pObj->m_objectKind != OBJECT_KIND_SCRIPTREF)
        return false;
    const CScriptRef* f = static_cast<const CScriptRef*>(method->pObj);
    if (f->m_builtin != F_Struct_ToText || f->m_script || f->m_compiled) return false;
    // Bound to another object it would print that one.
    return KindOf(&f->m_boundSelf) != VALUE_OBJECT || f->m_boundSelf.pObj == object;
}

namespace {

// The JSON form of one value when the JSON layer is absent: numbers, strings, bools, null,
// arrays and structs.
json_object* ValueToJson(const RValue* v, int depth)
{
    // The weak symbol has a null address when the JSON layer is not linked in. When it is there it
    // converts every value, and the code below is not used.
    if (Json_FromRValue) return Json_FromRValue(v);
    // Limits arrays nested in arrays. Structs do not carry the count down; they are guarded by the
    // path of visited objects in Struct_ToJsonObject.
    if (depth > 64) return nullptr;
    switch (KindOf(v)) {
        case VALUE_REAL: {
            const double d = v->val;
            // Whole numbers are written as integers, so 3.0 becomes 3 and 2.5 stays a double. The
            // limit lies below 2^53, where doubles still hold each whole number exactly. NaN and
            // the infinities fail the test and go out as doubles.
            if (d == std::trunc(d) && std::fabs(d) < 9.0e15) return json_object_new_int64((int64_t)d);
            return json_object_new_double(d);
        }
        case VALUE_INT32:
        case VALUE_REF: return json_object_new_int64(v->v32);
        case VALUE_INT64: return json_object_new_int64(v->v64);
        case VALUE_BOOL: return json_object_new_boolean(v->val != 0.0);
        case VALUE_STRING:
            return json_object_new_string((v->pRefString && v->pRefString->m_text) ? v->pRefString->m_text : "");
        case VALUE_ARRAY: {
            // Adding an element hands its reference to the array, so nothing is released here. An
            // element with no JSON form is a null pointer, which json-c writes as null and which
            // keeps the later elements at their indexes.
            json_object* a = json_object_new_array();
            if (v->pArray)
                for (int i = 0; i < v->pArray->m_length; ++i)
                    json_object_array_add(a, ValueToJson(&v->pArray->m_items[i], depth + 1));
            return a;
        }
        case VALUE_OBJECT:
            // A function or a null object as an array element gives null; as a struct member,
            // functions are left out altogether.
            if (v->pObj && v->pObj->m_objectKind != OBJECT_KIND_SCRIPTREF) return Struct_ToJsonObject(v->pObj);
            return nullptr;
        default: return nullptr;
    }
}

} // namespace

json_object* Struct_ToJsonObject(ZKObjectBase* object)
{
    json_object* json = json_object_new_object();
    TextPath& visited = TextVisited();
    if (visited.Holds(object)) return json;  // a struct inside itself: an empty object, not a loop
    visited.Push(object);
    int depth = 0;
    // Own variables first; a prototype's variable of the same name does not replace them.
    for (ZKObjectBase* level = object; level && depth < 64; level = level->m_prototype, ++depth) {
        if (level->m_vars == nullptr) continue;
        // The keys are collected first because JS_Get may run a getter that changes the map being
        // walked.
        std::vector<int32_t> keys;
        level->m_vars->ForEach([&](const auto& e) {
            if (e.value && IsSet(e.value)) keys.push_back(e.key);
        });
        for (int32_t key : keys) {
            const char* name = Variable_SlotName(key);
            if (name == nullptr || strncmp(name, "[[", 2) == 0) continue;
            // Called with a null output this just tests for the name. It makes the level nearest
            // to the struct win.
            if (json_object_object_get_ex(json, name, nullptr)) continue;
            RValue v;
            InitValue(&v);
            // Read through object and not through level, so that getters found on a prototype run
            // with the struct itself as self.
            JS_Get(object, &v, name);
            const bool method = KindOf(&v) == VALUE_OBJECT && IsFunctionObject(v.pObj);
            // The JSON object takes over the converted value, so it is not released here.
            if (IsSet(&v) && !method) json_object_object_add(json, name, ValueToJson(&v, depth + 1));
            RValue_Free(&v);
        }
    }
    visited.Pop();
    return json;
}

// ---------------------------------------------------------------------------------------
// Internal built-ins

void F_NewKSLObject(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    // The struct exists before the constructor is looked up, so if one of the checks below raises
    // an error, result already holds an empty object.
    JS_NewObject(&result);
    ZKObjectBase* object = result.pObj;

    RValue constructor;
    InitValue(&constructor);
    // The first argument names the constructor in one of two ways, as a method value or as a
    // script id. A missing or unset one is an error of its own. The remaining arguments are meant
    // for the constructor.
    if (argc > 0 && KindOf(&args[0]) == VALUE_OBJECT) {
        RValue_CopyConstruct(&constructor, &args[0]);
    } else if (argc <= 0 || KindOf(&args[0]) == VALUE_UNSET) {
        JS_ThrowReferenceError("Trying to find a constructor which does not exist");
        return;
    } else {
        // A script id: the global variable named after the script (without "ksl_Script_"),
        // made from a method value for the script when it does not exist yet.
        // An existing global is used whatever it holds (a game's own variable is never
        // replaced); an id that names no script leaves nothing to construct.
        const int id = RValue_GetInt32(&args[0]);
        const char* scriptName = id >= FUNCTION_ID_SCRIPT_BASE && Script_Exists(id) ? Script_GetName(id) : nullptr;
        if (scriptName) {
            // The prefix has 11 characters, so "ksl_Script_Foo" is looked up as the global
            // variable "Foo"; a name without the prefix is used whole.
            const char* name = strncmp(scriptName, "ksl_Script_", 11) == 0 ? scriptName + 11 : scriptName;
            RValue* global = g_pGlobalObject ? ZKObjectBase_FindVarByName(g_pGlobalObject, name) : nullptr;
            if (global && IsSet(global)) {
                RValue_CopyConstruct(&constructor, global);
            } else {
                int methodId = -1;
                if (Function_Find("method", &methodId)) {
                    RValue margs[2];
                    // Calls the built-in "method" with undefined as its first argument and the
                    // script id as its second.
                    RValue_SetUndefined(&margs[0]);
                    margs[0].flags = 0;
                    RValue_FromReal(&margs[1], (double)id);
                    margs[1].flags = 0;
                    RValue* pargs[2] = {&margs[0], &margs[1]};
                    Builtin_CallByIndex(self, self, constructor, 2, methodId, pargs);
                    if (g_pGlobalObject && KindOf(&constructor) == VALUE_OBJECT) {
                        RValue* cell = ZKObjectBase_GetVarByName(g_pGlobalObject, name);
                        // Kept in the global variable so that the next construction finds it
                        // there. The cell's current attributes are passed back in and so do not
                        // change.
                        if (cell) StoreCell(g_pGlobalObject, cell, &constructor, cell->flags);
                    }
                }
            }
        }
    }
    // Also catches an id that names no script and a failed "method" call, since both leave
    // constructor unset.
    if (KindOf(&constructor) != VALUE_OBJECT || !IsFunctionObject(constructor.pObj)) {
        RValue_Free(&constructor);
        Runtime_Error("Trying to construct something that isn't a function");
        return;
    }
    CScriptRef* function = static_cast<CScriptRef*>(constructor.pObj);
    // The statics object (made now when the constructor never needed it before): the new struct's
    // prototype, so that static members and instanceof reach it.
    ZKObjectBase* statics = FunctionStatics(function);
    // Must be done before the constructor runs: its body may use static members, and F_CopyStatic
    // reaches the statics object through this prototype.
    if (statics) SetPrototype(object, statics);
    if (function->m_script && function->m_script->GetCode() && function->m_script->GetName()) {
        // A bytecode constructor names the struct and its prototype after its script.
        object->m_className = function->m_script->GetName();
        if (statics) statics->m_className = function->m_script->GetName();
    }
    // Keeps the struct known to the collector while the constructor runs. The guard below removes
    // it again on every way out, exceptions included.
    GCRoots_Push(object);
    struct RootGuard {
        ~RootGuard() { GCRoots_Pop(1); }
    } guard;
    // The function's bound self becomes the new struct, kept after the call (with the collector's
    // barrier: an older function must not hold a struct that a young collection frees).
    ScriptRef_Bind(function, object);
    if ((function->m_flags & OBJECT_FLAG_CONSTRUCTOR) == 0) {
        try {
            Runtime_Error("target function for 'new' must be a constructor");
        } catch (...) {
            RValue_Free(&constructor);
            throw;
        }
    }
    // Pointers to the caller's values are passed, not copies. The constructor itself is left out,
    // so three arguments here mean two for the constructor.
    std::vector<RValue*> pointers;
    for (int i = 1; i < argc; ++i) pointers.push_back(&args[i]);
    RValue scratch;
    RValue_SetUndefined(&scratch);
    scratch.flags = 0;
    try {
        // The new struct is self inside the constructor, and the instance that executed new
        // becomes other.
        Method_Call(AsInstance(object), self, scratch, argc - 1, constructor, pointers.empty() ? nullptr : pointers.data());
    } catch (...) {
        RValue_Free(&scratch);
        RValue_Free(&constructor);
        throw;
    }
    RValue_Free(&scratch);  // the constructor's own result is dropped
    RValue_Free(&constructor);
}

void F_NewKSLArray(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    ZKObjectBase* savedSelf = g_pCurrentSelf;
    g_pCurrentSelf = nullptr;  // the new array gets no owner
    RefDynamicArrayOfRValue* array = RValue_AssignNewArray(&result, argc > 0 ? argc : 0);
    for (int i = argc - 1; i >= 0 && array; --i) {
        RValue* element = &array->m_items[i];
        // As in StoreCell, the array is on the root stack so that the write barrier of the copy
        // names it as the owner.
        GCRoots_Push(array);
        RValue_SetCopy(element, &args[i]);
        GCRoots_Pop(1);
    }
    g_pCurrentSelf = savedSelf;
}

void F_This(RValue& result, CInstance* self, CInstance*, int, RValue*) { SetObjectValue(&result, AsObject(self)); }
void F_Other(RValue& result, CInstance*, CInstance* other, int, RValue*) { SetObjectValue(&result, AsObject(other)); }
void F_Global(RValue& result, CInstance*, CInstance*, int, RValue*) { SetObjectValue(&result, g_pGlobalObject); }
void F_GlobalScope(RValue& result, CInstance*, CInstance*, int, RValue*) { SetObjectValue(&result, g_pGlobalScopeObject); }
// An object value with a null pointer, unlike F_Null, which gives the separate kind VALUE_NULL.
// F_TypeOf answers "object" for both.
void F_NullObject(RValue& result, CInstance*, CInstance*, int, RValue*) { SetObjectValue(&result, nullptr); }

void F_Null(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    RValue_Free(&result);
    result.v64 = 0;
    result.flags = 0;
    result.kind = VALUE_NULL;
}

void F_GetInstance(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    const int target = argc > 0 ? RValue_GetInt32(&args[0]) : -4;
    SetObjectValue(&result, AsObject(Instance_FromTarget(self, other, target)));
}

// Functions are told from other objects by their object kind. No argument at all gives
// "undefined", the same as an unset value.
void F_TypeOf(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    const char* name = "undefined";
    if (argc > 0) {
        const RValue* v = &args[0];
        switch (KindOf(v)) {
            case VALUE_REAL:
            case VALUE_INT32:
            case VALUE_INT64:
            case VALUE_REF: name = "number"; break;
            case VALUE_STRING: name = "string"; break;
            case VALUE_UNDEFINED:
            case VALUE_UNSET: name = "undefined"; break;
            case VALUE_OBJECT: name = IsFunctionObject(v->pObj) ? "function" : "object"; break;
            case VALUE_NULL: name = "object"; break;
            case VALUE_BOOL: name = "boolean"; break;
            default: name = "[[unknown]]"; break;
        }
    }
    RValue_AssignString(&result, name);
}

void F_New(RValue& result, CInstance*, CInstance* other, int argc, RValue* args)
{
    if (argc >= 1 && KindOf(&args[0]) == VALUE_OBJECT) {
        ZKObjectBase* o = args[0].pObj;
        if (!IsFunctionObject(o)) {
            Runtime_Error("Trying to construct something that isn't a function");
            return;
        }
        CScriptRef* function = static_cast<CScriptRef*>(o);
        if (function->m_construct == nullptr) {
            Runtime_Error("Trying to construct something that does not have a constructor");
            return;
        }
        // Constructing may run code that drops the last reference to the function, so it is rooted
        // for the length of the call. The hook sees the arguments after the first one.
        GCRoots_Push(function);
        struct RootGuard {
            ~RootGuard() { GCRoots_Pop(1); }
        } guard;
        function->m_construct(result, function, other, argc - 1, args + 1);
        return;
    }
    if (argc < 1 || KindOf(&args[0]) == VALUE_UNSET) {
        JS_ThrowReferenceError("Trying to find a constructor which does not exist");
        return;
    }
    Runtime_Error("Trying to construct something which isn't an object");
}

void F_Delete(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (argc > 0) {
        RValue_Free(&args[0]);  // the caller handed its reference over
        // Overwritten right after the release so that a later release of the same argument finds
        // nothing to give back.
        RValue_SetUndefined(&args[0]);
        args[0].flags = 0;
    }
    SetUndefined(&result);
}

// The constructor is the first argument and the tested value the second, the reverse of the order
// in the script expression.
void F_InstanceOf(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (argc < 2 || KindOf(&args[1]) == VALUE_UNSET) {
        JS_ThrowReferenceError("lhs of instanceof does not exist");
        return;
    }
    if (KindOf(&args[0]) == VALUE_UNSET) {
        JS_ThrowReferenceError("rhs of instanceof does not exist");
        return;
    }
    RValue_Free(&result);
    // Set before the checks, so a null constructor can simply return with false.
    RValue_FromBool(&result, false);
    result.flags = 0;
    const RValue* constructor = &args[0];
    if (KindOf(constructor) != VALUE_OBJECT) {
        Runtime_Error("Trying to look for instances of something which isn't an object");
        return;
    }
    if (constructor->pObj == nullptr) return;
    if (!IsFunctionObject(constructor->pObj)) {
        Runtime_Error("Trying to find instances of something which isn't a function (2)");
        return;
    }
    CScriptRef* function = static_cast<CScriptRef*>(constructor->pObj);
    if (function->m_hasInstance == nullptr) {
        Runtime_Error("Trying to find instances of something which isn't a function (1)");
        return;
    }
    // The hook of this layer answers the three-way test; other hooks answer yes or no.
    const int answer = JS_HasInstance(function, &args[1]);
    if (answer == 2) {
        Runtime_Error("Left-hand side of instanceof is not an object");
        return;
    }
    // The hook has the final say; the call above serves just to find a function that has no
    // prototype to compare with.
    const bool yes = function->m_hasInstance(function, &args[1]);
    RValue_FromBool(&result, yes);
    result.flags = 0;
}

void F_NewObject(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    RValue made;
    InitValue(&made);
    JS_NewObject(&made);
    ZKObjectBase* object = made.pObj;
    GCRoots_Push(object);
    struct RootGuard {
        ~RootGuard() { GCRoots_Pop(1); }
    } guard;
    // Arguments come as name and value in turn. A name repeated later replaces the earlier value,
    // and a last name without a value is ignored.
    for (int i = 0; i + 1 < argc; i += 2) {
        const std::string name = ValueText(&args[i]);
        SetOwnVar(object, name.c_str(), &args[i + 1], PROPERTY_ALL);
    }
    RValue_Free(&result);
    // The reference moves to result, so made is not released. Releasing result only now means the
    // arguments were read while its old content was still alive.
    result = made;
}

void F_NewProperty(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    ZKObjectBase* pair = ZKObjectBase_Alloc(2, VALUE_UNSET, OBJECT_KIND_PROPERTY_PAIR, true);
    InitValue(&pair->m_slots[0]);
    InitValue(&pair->m_slots[1]);
    // Slot 0 the getter (second argument), slot 1 the setter (first argument).
    for (int slot = 0; slot < 2; ++slot) {
        const int arg = slot == 0 ? 1 : 0;
        RValue* cell = &pair->m_slots[slot];
        if (arg < argc && KindOf(&args[arg]) == VALUE_OBJECT && args[arg].pObj) {
            // Stored as a bare pointer of kind VALUE_ACCESSOR, not through RValue_SetCopy, so the
            // write barrier has to be raised by hand.
            cell->ptr = args[arg].pObj;
            cell->flags = 0;
            cell->kind = VALUE_ACCESSOR;
            GC_WriteBarrier(pair, args[arg].pObj);
        } else if (arg < argc && KindOf(&args[arg]) != VALUE_UNSET) {
            // Anything that is not an object becomes undefined, and a missing argument leaves the
            // slot unset. The property functions treat both as absent: reading such a property
            // through JS_Get gives undefined, and without a setter JS_CanPut answers false.
            RValue_SetUndefined(cell);
            cell->flags = 0;
        }
    }
    SetObjectValue(&result, pair);
}

void F_CopyStatic(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    SetUndefined(&result);
    if (argc < 1 || self == nullptr) return;
    int id = RValue_GetInt32(&args[0]);
    // Accepts a plain script number as well as a full function id; numbers below the base are
    // shifted up to it.
    if (id < FUNCTION_ID_SCRIPT_BASE) id += FUNCTION_ID_SCRIPT_BASE;
    ZKObjectBase* statics = Script_GetStatics(id);
    ZKObjectBase* selfObject = AsObject(self);
    // While a constructor runs on a struct made by F_NewKSLObject, this is the statics object of
    // that constructor.
    ZKObjectBase* own = selfObject->m_prototype;
    // Only a constructor's own statics object is re-parented: a prototype that every struct or
    // every function shares must never take one constructor's statics.
    if (!statics || !own || own == statics || own == g_ObjectPrototype || own == g_DefaultObjectPrototype ||
        own == Script_MethodPrototype() ||
        own == Code_FunctionPrototype())
        return;
    // The chain becomes struct, own statics, given statics. Static members of the given script are
    // then found through the struct, and JS_HasInstance meets its statics object on the way up, so
    // instanceof accepts it too.
    SetPrototype(own, statics);
}

void Code_Object_Init()
{
    // Code that goes through these two pointers reaches the default property rules of this layer,
    // so this must run before the first access made that way.
    g_pfnPropertyGetHook = JS_GetOwnDefault;
    g_pfnPropertyPutHook = JS_DefineOwnProperty;
}

void Code_Object_Register()
{
    // The last parameter is the argument count, with -1 for the functions that accept a varying
    // number.
    Function_Add("@@NewKSLObject@@", F_NewKSLObject, -1);
    Function_Add("@@NewKSLArray@@", F_NewKSLArray, -1);
    Function_Add("@@This@@", F_This, 0);
    Function_Add("@@Other@@", F_Other, 0);
    Function_Add("@@Global@@", F_Global, 0);
    Function_Add("@@GlobalScope@@", F_GlobalScope, 0);
    Function_Add("@@Null@@", F_Null, 0);
    Function_Add("@@NullObject@@", F_NullObject, 0);
    Function_Add("@@GetInstance@@", F_GetInstance, 1);
    Function_Add("@@typeof@@", F_TypeOf, 1);
    Function_Add("@@new@@", F_New, -1);
    Function_Add("@@delete@@", F_Delete, 1);
    Function_Add("@@instanceof@@", F_InstanceOf, 2);
    Function_Add("@@NewObject@@", F_NewObject, -1);
    Function_Add("@@NewProperty@@", F_NewProperty, 2);
    Function_Add("@@CopyStatic@@", F_CopyStatic, 1);
}

void GC_ReleaseRoots()
{
    // Let the collector thread finish what it was handed, and run the main-thread releases.
    if (GC_ThreadRunning()) GC_WaitForThread();
    GC_ProcessDecrefList();
    // Methods cached by script id die with the game's objects: the next game makes its own.
    Method_ClearCache();
    if (g_pGlobalObject)
        for (int generation = 0; generation <= g_pGlobalObject->m_generation && generation < 5; ++generation)
            GCGeneration_Forget(generation, g_pGlobalObject);
    // Undoes the GCObjectContainer_Add made when these were created. The container pointer is
    // cleared further down, after the last removal.
    if (g_ObjectPrototype) GCObjectContainer_Remove(g_ObjectPrototype);
    if (g_DefaultObjectPrototype) GCObjectContainer_Remove(g_DefaultObjectPrototype);
    if (g_ErrorPrototype) GCObjectContainer_Remove(g_ErrorPrototype);
    g_ErrorPrototype = nullptr;
    g_pGlobalObject = nullptr;
    g_pGCObjectContainer = nullptr;
    // A null pointer makes the functions that create these on first use build new ones. A pointer
    // left here would hand an object of the ended game to the next one.
    g_ObjectPrototype = nullptr;
    g_DefaultObjectPrototype = nullptr;
    g_MethodPrototype = nullptr;
    g_pGlobalScopeObject = nullptr;
}
