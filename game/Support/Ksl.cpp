// The game's compiled-script support: values, member access, globals, calls by name through
// runner-bound name records, with-loops and the entry frames of compiled functions.
#include "game/Support/Ksl.h"

#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Files/Code/Array.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Operators.h"
#include "Files/Code/Code_With.h"
#include "Files/Function/Function_Game.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Runner/Runner_Log.h"
#include "Files/Variable/VariableNames.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Files/Variable/ZKObjectBase.h"
#include "game/Support/GameLink.h"

namespace ksl {
namespace {

// The self and other that calls made by the running compiled function pass on.
CInstance* g_self = nullptr;
CInstance* g_other = nullptr;

// ---- name records ----------------------------------------------------------------------------
// Every function and variable name the game uses gets one record, kept in the null-terminated
// lists the link record hands to the runner, which rebinds them all at each load. A record made
// after the load is bound at once.
constexpr int kFunctionCapacity = 8192;
constexpr int kVariableCapacity = 16384;
CompiledNameRecord* g_functionList[kFunctionCapacity + 1];
CompiledNameRecord* g_variableList[kVariableCapacity + 1];
int g_functionCount = 0;
int g_variableCount = 0;

// A name and its record, kept at a stable address for the whole run.
struct NameEntry {
    std::string name;
    CompiledNameRecord record;
};
struct NameTable {
    std::deque<NameEntry> entries;
    std::unordered_map<std::string_view, CompiledNameRecord*> byName;
};
NameTable& Functions() { static NameTable t; return t; }
NameTable& Variables() { static NameTable t; return t; }

CompiledNameRecord* MakeRecord(NameTable& table, const char* name, int32_t id, CompiledNameRecord** list, int& count,
                               int capacity, bool& listed)
{
    NameEntry& e = table.entries.emplace_back();
    e.name = name;
    e.record = CompiledNameRecord{e.name.c_str(), id};
    table.byName.emplace(std::string_view(e.name), &e.record);
    listed = count < capacity;
    if (listed) list[count++] = &e.record;
    return &e.record;
}

// Records that did not fit the lists are looked up again at every use.
std::unordered_set<CompiledNameRecord*> g_unlisted;

// The names the game passes are mostly literals, used again every frame by thousands of
// instances: a small cache keyed by the text's address finds their records again without hashing
// the text (the text is still compared, so an address that now holds another name misses).
struct RecordCache {
    static constexpr size_t kSlots = 1024;
    struct Slot {
        const char* key = nullptr;
        CompiledNameRecord* record = nullptr;
    };
    Slot slots[kSlots];
    Slot& SlotOf(const char* name) { return slots[(reinterpret_cast<uintptr_t>(name) >> 2) % kSlots]; }
    CompiledNameRecord* Find(const char* name)
    {
        Slot& s = SlotOf(name);
        return s.key == name && std::strcmp(s.record->name, name) == 0 ? s.record : nullptr;
    }
    void Keep(const char* name, CompiledNameRecord* record)
    {
        Slot& s = SlotOf(name);
        s.key = name;
        s.record = record;
    }
};
RecordCache g_functionCache, g_variableCache;

bool Unlisted(CompiledNameRecord* r) { return !g_unlisted.empty() && g_unlisted.count(r) != 0; }

CompiledNameRecord* FunctionRecord(const char* name)
{
    if (CompiledNameRecord* cached = g_functionCache.Find(name)) return cached;
    NameTable& t = Functions();
    auto found = t.byName.find(std::string_view(name));
    if (found != t.byName.end()) {
        g_functionCache.Keep(name, found->second);
        return found->second;
    }
    int id = -1;
    Function_Find(name, &id);
    bool listed = true;
    CompiledNameRecord* r = MakeRecord(t, name, id, g_functionList, g_functionCount, kFunctionCapacity, listed);
    if (!listed) g_unlisted.insert(r);
    return r;
}

int32_t VariableSlot(const char* name)
{
    if (CompiledNameRecord* cached = g_variableCache.Find(name)) return cached->id;  // listed ones only
    NameTable& t = Variables();
    auto found = t.byName.find(std::string_view(name));
    if (found != t.byName.end()) {
        if (Unlisted(found->second)) found->second->id = Variable_FindOrAddSlot(name);
        else g_variableCache.Keep(name, found->second);
        return found->second->id;
    }
    bool listed = true;
    CompiledNameRecord* r =
        MakeRecord(t, name, Variable_FindOrAddSlot(name), g_variableList, g_variableCount, kVariableCapacity, listed);
    if (!listed) g_unlisted.insert(r);
    return r->id;
}

// The record of a name, looked up again while nothing has that name.
int32_t RecordId(CompiledNameRecord* r)
{
    if (r->id < 0 || Unlisted(r)) {
        int id = -1;
        Function_Find(r->name, &id);
        r->id = id;
    }
    return r->id;
}

// The game's own scripts carry their compiled names ("ksl_Script_<name>"): a short name that no
// built-in, script or extension has goes on to that record. The pair is remembered, so a call
// by a short name costs one record lookup once resolved.
std::unordered_map<CompiledNameRecord*, CompiledNameRecord*> g_scriptNames;

// Function id of a name; -1 when none.
int32_t FunctionId(const char* name)
{
    CompiledNameRecord* r = FunctionRecord(name);
    auto alias = g_scriptNames.find(r);
    if (alias != g_scriptNames.end()) {
        const int32_t id = RecordId(alias->second);
        if (id >= 0) return id;
    }
    const int32_t id = RecordId(r);
    if (id >= 0 || std::strncmp(name, "ksl_", 4) == 0) return id;
    CompiledNameRecord* full = FunctionRecord((std::string("ksl_Script_") + name).c_str());
    const int32_t fullId = RecordId(full);
    if (fullId >= 0) g_scriptNames[r] = full;
    return fullId;
}

void ReportMissingOnce(const char* name)
{
    static std::unordered_set<std::string> reported;
    if (reported.insert(name).second) Log_Debug("game: function %s is not available; the call does nothing\n", name);
}

ZKObjectBase* AsObject(CInstance* instance) { return reinterpret_cast<ZKObjectBase*>(instance); }

bool IsInstanceObject(ZKObjectBase* o) { return o && o->m_objectKind == OBJECT_KIND_INSTANCE; }

// The instance self as built-in variable getters expect it (null for the global object).
CInstance* InstanceSelf()
{
    return IsInstanceObject(AsObject(g_self)) ? g_self : nullptr;
}

RValue** ArgPointers(int argc, Value* args, std::vector<RValue*>& store)
{
    store.resize(static_cast<size_t>(argc > 0 ? argc : 1));
    for (int i = 0; i < argc; ++i) store[static_cast<size_t>(i)] = args[i].Ptr();
    return store.data();
}

Value CallById(int32_t id, const char* name, int argc, Value* args)
{
    Value result;
    std::vector<RValue*> pointers;
    RValue** argv = ArgPointers(argc, args, pointers);
    if (id < FUNCTION_ID_SCRIPT_BASE) {
        Builtin_CallByIndex(g_self, g_other, result.Raw(), argc, id, argv);
    } else if (id < FUNCTION_ID_EXTENSION_BASE) {
        CScript* script = Script_Get(id - FUNCTION_ID_SCRIPT_BASE);
        CompiledScriptPtr fn = Script_CompiledFunction(script);
        if (fn) {
            fn(g_self, g_other, result.Raw(), argc, argv);
        } else {
            std::vector<RValue> copies;
            for (int i = 0; i < argc; ++i) copies.push_back(args[i].Raw());
            ScriptArgList list{argc, copies.data()};
            Script_Execute(id - FUNCTION_ID_SCRIPT_BASE, g_self, g_other, argc, result.Raw(), &list);
        }
    } else {
        Extension_CallById(g_self, g_other, result.Raw(), argc, id, argv);
    }
    (void)name;
    return result;
}

}  // namespace

// ---- the link's name lists (GameLink) ----------------------------------------------------------

CompiledNameRecord** FunctionRecordList() { return g_functionList; }
CompiledNameRecord** VariableRecordList() { return g_variableList; }
int32_t VariableRecordCapacity() { return kVariableCapacity; }
void PrepareNameRecord(const char* functionName) { FunctionRecord(functionName); }

// ---- Value -----------------------------------------------------------------------------------

Value::Value(const char* text)
{
    RValue_SetUndefined(&v_);
    if (text) RValue_AssignString(&v_, text);
}

Value::Value(CInstance* instance)
{
    RValue_SetUndefined(&v_);
    if (!instance) {
        RValue_FromReal(&v_, kNoone);
    } else if (!IsInstanceObject(AsObject(instance))) {
        // A self that is no instance (the global object a global method is bound to): its object.
        v_.pObj = AsObject(instance);
        v_.flags = 0;
        v_.kind = VALUE_OBJECT;
    } else {
        RValue_SetInstanceRef(&v_, instance->id);
    }
}

Value& Value::operator=(Value&& o) noexcept
{
    if (this != &o) {
        RValue_Free(&v_);
        v_ = o.v_;
        RValue_SetUndefined(&o.v_);
    }
    return *this;
}

Value Value::Infinity() { return Value(std::numeric_limits<double>::infinity()); }

Value Value::NullPointer()
{
    Value v;
    v.v_.ptr = nullptr;
    v.v_.flags = 0;
    v.v_.kind = VALUE_PTR;
    return v;
}

bool Value::IsNumber() const
{
    const uint32_t k = Kind();
    return k == VALUE_REAL || k == VALUE_INT32 || k == VALUE_INT64 || k == VALUE_BOOL;
}

bool Value::IsStruct() const
{
    return Kind() == VALUE_OBJECT && v_.pObj && v_.pObj->m_objectKind == OBJECT_KIND_STRUCT;
}

bool Value::IsInstance() const
{
    if (Kind() == VALUE_REF) return true;
    return Kind() == VALUE_OBJECT && IsInstanceObject(v_.pObj);
}

std::string Value::Text() const
{
    Value s = Call("string", *this);
    const char* t = s.IsString() ? RValue_GetStringText(&s.Raw()) : nullptr;
    return t ? t : "";
}

CInstance* Value::Instance() const
{
    const uint32_t k = Kind();
    if (k == VALUE_OBJECT) return IsInstanceObject(v_.pObj) ? reinterpret_cast<CInstance*>(v_.pObj) : nullptr;
    if (k == VALUE_REF) {
        CInstance* inst = Instance_Find(static_cast<int32_t>(v_.v64 & 0xFFFFFFFF));
        return inst && !inst->IsGone() ? inst : nullptr;
    }
    if (!IsNumber()) return nullptr;
    const double d = Real();
    if (!std::isfinite(d)) return nullptr;
    const int32_t id = static_cast<int32_t>(d);
    if (id >= 100000) {
        CInstance* inst = Instance_Find(id);
        return inst && !inst->IsGone() ? inst : nullptr;
    }
    return id >= 0 ? Object_FirstLiveInstance(id) : nullptr;
}

Value Value::Get(const char* name) const
{
    Value out;
    RValue_SetUnset(&out.Raw());
    Variable_GetFromValue(const_cast<RValue*>(&v_), VariableSlot(name), ARRAY_INDEX_NONE, out.Ptr(), false, false);
    if (out.Kind() == VALUE_UNSET) RValue_SetUndefined(&out.Raw());
    return out;
}

void Value::Set(const char* name, const Value& value) const
{
    // One instance (a reference or an id): through its variables, built-ins by their setters.
    if (Kind() == VALUE_REF || (IsNumber() && Real() >= 100000)) {
        ksl::Set(Instance(), name, value);
        return;
    }
    Variable_SetOnValue(const_cast<RValue*>(&v_), VariableSlot(name), ARRAY_INDEX_NONE, const_cast<RValue*>(&value.Raw()));
}

bool Value::Has(const char* name) const
{
    if (IsStruct()) return Call("variable_struct_exists", *this, name).Bool();
    if (IsInstance() || IsNumber()) return Call("variable_instance_exists", *this, name).Bool();
    return false;
}

Value Value::At(int index) const
{
    Value out;
    RValue_SetUnset(&out.Raw());
    ArrayIndexError_Clear();
    const bool read = Array_GetElement(out.Ptr(), const_cast<RValue*>(&v_), AsObject(g_self), index, false, false);
    // An index outside the array is raised here, as script code raises it, not left pending for
    // some later variable access to report.
    if (!read || g_ArrayIndexError.pending) {
        const int length = g_ArrayIndexError.length;
        ArrayIndexError_Clear();
        Runtime_Error("index out of bounds request %d maximum size is %d", index, length);
        return Value();
    }
    if (out.Kind() == VALUE_UNSET) RValue_SetUndefined(&out.Raw());
    return out;
}

void Value::SetAt(int index, const Value& value)
{
    ArrayIndexError_Clear();
    Array_SetValue(&v_, &value.Raw(), AsObject(g_self), index);
    // A write the array refuses (a negative index) is raised here, as script code's element write
    // raises it, not left pending for a later read to report against some other variable.
    if (g_ArrayIndexError.pending) {
        const int length = g_ArrayIndexError.length;
        ArrayIndexError_Clear();
        Runtime_Error("Variable Index [%d] out of range [%d]", index, length);
    }
}

int Value::Length() const
{
    return IsArray() && v_.pArray ? Array_Length(v_.pArray) : 0;
}

void Value::Push(const Value& value)
{
    if (IsArray() && v_.pArray) Array_Push(v_.pArray, &value.Raw());
    else Runtime_Error("array_push :: argument 0 is not an array");
}

bool Value::operator==(const Value& o) const { return RValue_Equals(&v_, &o.v_); }

// ---- constructors ----------------------------------------------------------------------------

Value Struct()
{
    Value v;
    RValue_NewStruct(v.Raw());
    return v;
}

Value Struct(std::initializer_list<std::pair<const char*, Value>> fields)
{
    Value v = Struct();
    for (const auto& f : fields) v.Set(f.first, f.second);
    return v;
}

Value Array(std::initializer_list<Value> elements)
{
    Value v;
    RValue_AssignNewArray(v.Ptr(), 0);
    for (const Value& e : elements) v.Push(e);
    return v;
}

Value Method(CompiledScriptPtr function, CInstance* self)
{
    Value v;
    Method_New(v.Raw(), function, AsObject(self));
    return v;
}

// ---- instance variables ----------------------------------------------------------------------

Value Get(CInstance* instance, const char* name)
{
    Value target(instance);
    return target.Get(name);
}

Value GetOr(CInstance* instance, const char* name, const Value& fallback)
{
    Value out;
    RValue_SetUnset(&out.Raw());
    if (!instance || !Variable_GetValue(AsObject(instance), VariableSlot(name), ARRAY_INDEX_NONE, out.Ptr(), false, false) ||
        out.Kind() == VALUE_UNSET)
        return fallback;
    return out;
}

void Set(CInstance* instance, const char* name, const Value& value)
{
    if (!instance) {
        Runtime_Error("Unable to set variable %s on a missing instance", name);
        return;
    }
    Variable_SetValue(AsObject(instance), VariableSlot(name), ARRAY_INDEX_NONE, const_cast<RValue*>(&value.Raw()));
}

// ---- globals and built-in variables -----------------------------------------------------------

Value Global(const char* name)
{
    Value out;
    RValue_SetUnset(&out.Raw());
    Variable_GetGlobal(VariableSlot(name), ARRAY_INDEX_NONE, out.Ptr(), false, false);
    if (out.Kind() == VALUE_UNSET) RValue_SetUndefined(&out.Raw());
    return out;
}

void SetGlobal(const char* name, const Value& value)
{
    Variable_SetGlobal(VariableSlot(name), ARRAY_INDEX_NONE, const_cast<RValue*>(&value.Raw()));
}

bool GlobalExists(const char* name)
{
    Value out;
    RValue_SetUnset(&out.Raw());
    Variable_GetGlobal(VariableSlot(name), ARRAY_INDEX_NONE, out.Ptr(), false, false);
    return out.Kind() != VALUE_UNSET;
}

Value Builtin(const char* name, int index)
{
    Value out;
    const int id = BuiltinVar_Find(name);
    if (id < 0) {
        ReportMissingOnce(name);
        return out;
    }
    RValue_SetUnset(&out.Raw());
    BuiltinVar_Get(InstanceSelf(), id, index, out.Ptr());
    if (out.Kind() == VALUE_UNSET) RValue_SetUndefined(&out.Raw());
    return out;
}

void SetBuiltin(const char* name, const Value& value, int index)
{
    const int id = BuiltinVar_Find(name);
    if (id < 0) {
        ReportMissingOnce(name);
        return;
    }
    if (!BuiltinVar_Set(InstanceSelf(), id, index, const_cast<RValue*>(&value.Raw())))
        Runtime_Error("unable to set built in variable %s\n", name);
}

CInstance* CurrentSelf() { return g_self; }
CInstance* CurrentOther() { return g_other; }

// ---- calls -----------------------------------------------------------------------------------

Value CallArgs(const char* name, int argc, Value* args)
{
    const int32_t id = FunctionId(name);
    if (id < 0) {
        ReportMissingOnce(name);
        return Value();
    }
    return CallById(id, name, argc, args);
}

bool FunctionExists(const char* name) { return FunctionId(name) >= 0; }

Value CallScriptArgs(CompiledScriptPtr function, int argc, Value* args)
{
    Value result;
    std::vector<RValue*> pointers;
    function(g_self, g_other, result.Raw(), argc, ArgPointers(argc, args, pointers));
    return result;
}

Value NewArgs(CompiledScriptPtr constructor, int argc, Value* args)
{
    Value made = Struct();
    Value dropped;
    std::vector<RValue*> pointers;
    constructor(reinterpret_cast<CInstance*>(made.Raw().pObj), g_self, dropped.Raw(), argc, ArgPointers(argc, args, pointers));
    return made;
}

Value CallMethodArgs(const Value& method, int argc, Value* args)
{
    Value result;
    std::vector<RValue*> pointers;
    Method_Call(g_self, g_other, result.Raw(), argc, method.Raw(), ArgPointers(argc, args, pointers));
    return result;
}

void Debug(const std::string& text) { Call("show_debug_message", text); }

// ---- frames and with-loops ---------------------------------------------------------------------

Frame::Frame(const char* name, CInstance* self, CInstance* other)
    : guard_(name, AsObject(self)), savedSelf_(g_self), savedOther_(g_other)
{
    g_self = self;
    g_other = other;
}

Frame::~Frame()
{
    g_self = savedSelf_;
    g_other = savedOther_;
}

SelfScope::SelfScope(CInstance* self, CInstance* other) : savedSelf_(g_self), savedOther_(g_other)
{
    Script_GetCurrentSelf(&savedCurrent_);
    g_self = self;
    g_other = other;
    ZKObjectBase* current = AsObject(self);
    Script_SetCurrentSelf(&current);
}

SelfScope::~SelfScope()
{
    g_self = savedSelf_;
    g_other = savedOther_;
    Script_SetCurrentSelf(&savedCurrent_);
}

WithLoop::WithLoop(const Value& target) : self_(g_self), other_(g_other)
{
    passes_ = VM_WithBegin(&it_, &self_, &other_, const_cast<RValue*>(&target.Raw()));
}

WithLoop::~WithLoop()
{
    VM_WithEnd(&it_, &self_, &other_);
}

CInstance* WithLoop::Next()
{
    if (passes_ <= 0) return nullptr;
    if (first_) {
        first_ = false;
        return self_;
    }
    return VM_WithNext(&it_, &self_) ? self_ : nullptr;
}

}  // namespace ksl
