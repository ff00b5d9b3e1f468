// The game's compiled-script support: what every ksl_Script_*, ksl_GlobalScript_* and
// ksl_Object_* function of the game is written with. A value type that owns its script value,
// member and element access, globals, calls of built-ins and scripts by name (through name
// records the runner binds at load), with-loops, and the entry macros that push the trace frame
// and switch the current self as the runner expects of compiled code.
//
//   KSL_EVENT(objController, Step, 0) { ... self, other ... }
//   KSL_SCRIPT(addSprite_ksl_Object_objController_Create_0) { args[0] ... return ksl::Value(); }
//   KSL_GLOBAL_SCRIPT(Macros) { ksl::SetGlobal("room_speed", ksl::Builtin("room_speed")); }
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>

#include "Files/Code/Code_Function.h"
#include "Files/Code/RValue.h"
#include "Files/Script/Script_Main.h"

class CInstance;
class ZKObjectBase;

namespace ksl {

// Special targets of member reads and with-loops, as script code names them.
constexpr int32_t kSelf = -1;
constexpr int32_t kOther = -2;
constexpr int32_t kAll = -3;
constexpr int32_t kNoone = -4;

// A script value that owns its reference (strings and arrays are counted, objects collected).
class Value {
public:
    Value() { RValue_SetUndefined(&v_); }
    // The number constructors of the runtime set the payload and the kind; the flags start clear.
    Value(double d) { RValue_FromReal(&v_, d); v_.flags = 0; }
    Value(int n) { RValue_FromInt(&v_, n); v_.flags = 0; }
    Value(bool b) { RValue_FromBool(&v_, b); v_.flags = 0; }
    Value(const char* text);
    Value(const std::string& text) : Value(text.c_str()) {}
    Value(CInstance* instance);  // the instance as an object value; null gives noone
    Value(const Value& o) { RValue_CopyConstruct(&v_, &o.v_); }
    Value(Value&& o) noexcept : v_(o.v_) { RValue_SetUndefined(&o.v_); }
    Value& operator=(const Value& o) { RValue_SetCopy(&v_, &o.v_); return *this; }
    Value& operator=(Value&& o) noexcept;
    ~Value() { RValue_Free(&v_); }

    // A copy of a value the caller keeps; a value whose reference passes to the new Value.
    static Value Copy(const RValue& raw) { Value v; RValue_CopyConstruct(&v.v_, &raw); return v; }
    static Value Adopt(RValue& raw) { Value v; v.v_ = raw; RValue_SetUndefined(&raw); return v; }
    static Value Int64(int64_t n) { Value v; v.v_.v64 = n; v.v_.kind = VALUE_INT64; return v; }
    static Value Infinity();
    static Value NullPointer();  // what a JSON null becomes

    RValue& Raw() { return v_; }
    const RValue& Raw() const { return v_; }
    RValue* Ptr() { return &v_; }

    uint32_t Kind() const { return RValue_Kind(&v_); }
    bool IsUndefined() const { return Kind() == VALUE_UNDEFINED || Kind() == VALUE_UNSET; }
    bool IsNumber() const;
    bool IsString() const { return Kind() == VALUE_STRING; }
    bool IsArray() const { return Kind() == VALUE_ARRAY; }
    bool IsObject() const { return Kind() == VALUE_OBJECT; }
    bool IsStruct() const;    // a struct (not an instance, method or array)
    bool IsInstance() const;  // an instance object value

    // Conversions as built-ins make them; a value of the wrong kind raises the runtime error.
    double Real() const { return RValue_ToReal(&v_); }
    int32_t Int() const { return RValue_GetInt32(&v_); }
    int64_t Int64() const { return RValue_GetInt64(&v_); }
    bool Bool() const { return RValue_GetBool(&v_); }
    std::string Text() const;  // string() of the value
    // The instance this value names (object value, or an instance id); null when none.
    CInstance* Instance() const;

    // Members of a struct or instance, or of the instance an id or object index names. Reading a
    // missing member raises the runtime error script code would get.
    Value Get(const char* name) const;
    void Set(const char* name, const Value& value) const;
    bool Has(const char* name) const;  // variable_struct_exists / variable_instance_exists

    // Array elements (the index is checked as script code checks it).
    Value At(int index) const;
    void SetAt(int index, const Value& value);
    int Length() const;       // array_length; 0 for anything that is not an array
    void Push(const Value& value);

    // Script comparison (Part of the value semantics: epsilon for reals, text for strings).
    bool operator==(const Value& o) const;
    bool operator!=(const Value& o) const { return !(*this == o); }

private:
    RValue v_;
};

// Constructors of script objects.
Value Struct();
Value Struct(std::initializer_list<std::pair<const char*, Value>> fields);  // fields in order
Value Array(std::initializer_list<Value> elements = {});
// A method value of a compiled script function, bound to self (unbound when self is null).
Value Method(CompiledScriptPtr function, CInstance* self);

// Variables of one instance (its own, or its built-in ones such as x, visible, depth). Get raises
// the runtime error for a variable the instance does not have; GetOr gives the fallback instead.
Value Get(CInstance* instance, const char* name);
Value GetOr(CInstance* instance, const char* name, const Value& fallback);
void Set(CInstance* instance, const char* name, const Value& value);

// Globals of the global object (global.<name>).
Value Global(const char* name);
void SetGlobal(const char* name, const Value& value);
bool GlobalExists(const char* name);

// Built-in variables (room, room_width, os_type, working_directory, view_camera, x, ...): read and
// written through the built-in variable table on the current self; index picks an element of the
// array ones (view_camera[0]).
constexpr int kWhole = static_cast<int>(0x80000000);
Value Builtin(const char* name, int index = kWhole);
void SetBuiltin(const char* name, const Value& value, int index = kWhole);

// The self and other of the running compiled function.
CInstance* CurrentSelf();
CInstance* CurrentOther();

// Calls a built-in, script or extension function by its script name with the current self and
// other. A name nothing has yet (a built-in still to come) logs once and gives undefined, so the
// game keeps running while engine families are completed.
Value CallArgs(const char* name, int argc, Value* args);
template <typename... A>
Value Call(const char* name, A&&... args)
{
    Value list[] = {Value(std::forward<A>(args))..., Value()};
    return CallArgs(name, static_cast<int>(sizeof...(A)), list);
}
// True when a function of that name exists (the built-in table, scripts, extensions).
bool FunctionExists(const char* name);
// Calls a compiled script function directly with the current self and other.
Value CallScriptArgs(CompiledScriptPtr function, int argc, Value* args);
template <typename... A>
Value CallScript(CompiledScriptPtr function, A&&... args)
{
    Value list[] = {Value(std::forward<A>(args))..., Value()};
    return CallScriptArgs(function, static_cast<int>(sizeof...(A)), list);
}
// A struct literal: a new struct, filled by its compiled constructor run with the struct as self
// and the current self as other; the constructor's own result is dropped.
Value NewArgs(CompiledScriptPtr constructor, int argc, Value* args);
template <typename... A>
Value New(CompiledScriptPtr constructor, A&&... args)
{
    Value list[] = {Value(std::forward<A>(args))..., Value()};
    return NewArgs(constructor, static_cast<int>(sizeof...(A)), list);
}
// Calls a method value (or a function id) with the current self and other.
Value CallMethodArgs(const Value& method, int argc, Value* args);
template <typename... A>
Value CallMethod(const Value& method, A&&... args)
{
    Value list[] = {Value(std::forward<A>(args))..., Value()};
    return CallMethodArgs(method, static_cast<int>(sizeof...(A)), list);
}

// with (target) { body }: the body runs once per instance the target names (an instance, an id,
// an object index with its children, all), with self switched to it and other to the caller's
// self. Returns the number of passes.
template <typename F>
int With(const Value& target, F&& body);

// show_debug_message(text).
void Debug(const std::string& text);

// The arguments of a compiled script function; a missing argument reads as undefined.
class Args {
public:
    Args(int argc, RValue** argv) : argc_(argc), argv_(argv) {}
    int Count() const { return argc_; }
    Value operator[](int i) const { return i >= 0 && i < argc_ && argv_[i] ? Value::Copy(*argv_[i]) : Value(); }

private:
    int argc_;
    RValue** argv_;
};

// ---- entry of compiled functions (used by the macros below) ---------------------------------

// Pushes the function's trace frame, makes self current and records self and other for the
// calls made in the body; undone on every exit, also by an error unwinding through it.
class Frame {
public:
    Frame(const char* name, CInstance* self, CInstance* other);
    ~Frame();
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;
    void Line(int line) { guard_.SetLine(line); }

private:
    ScriptFrameGuard guard_;
    CInstance* savedSelf_;
    CInstance* savedOther_;
};

// Switches the recorded self and other for a with-loop pass.
class SelfScope {
public:
    SelfScope(CInstance* self, CInstance* other);
    ~SelfScope();
    SelfScope(const SelfScope&) = delete;
    SelfScope& operator=(const SelfScope&) = delete;

private:
    CInstance* savedSelf_;
    CInstance* savedOther_;
    ZKObjectBase* savedCurrent_;
};

// The with-loop driver behind With().
class WithLoop {
public:
    explicit WithLoop(const Value& target);
    ~WithLoop();
    WithLoop(const WithLoop&) = delete;
    WithLoop& operator=(const WithLoop&) = delete;
    // The next instance to visit, null at the end.
    CInstance* Next();
    CInstance* Other() const { return other_; }

private:
    WithIterator it_;
    CInstance* self_;
    CInstance* other_;
    int passes_;
    bool first_ = true;
};

template <typename F>
int With(const Value& target, F&& body)
{
    WithLoop loop(target);
    int passes = 0;
    for (CInstance* inst = loop.Next(); inst; inst = loop.Next()) {
        SelfScope scope(inst, loop.Other());
        body(inst);
        ++passes;
    }
    return passes;
}

}  // namespace ksl

// An object event: ksl_Object_<object>_<event>_<number>(self, other). The body sees `self` and
// `other` (CInstance*, other may be null).
#define KSL_EVENT(object, event, number)                                                           \
    static void ksl_body_##object##_##event##_##number(CInstance* self, CInstance* other);        \
    void ksl_Object_##object##_##event##_##number(CInstance* self, CInstance* other)               \
    {                                                                                              \
        ksl::Frame frame("ksl_Object_" #object "_" #event "_" #number, self, other);               \
        ksl_body_##object##_##event##_##number(self, other);                                       \
    }                                                                                              \
    static void ksl_body_##object##_##event##_##number([[maybe_unused]] CInstance* self,          \
                                                       [[maybe_unused]] CInstance* other)

// A script function: ksl_Script_<name>(self, other, result, argc, argv). The body sees `self`,
// `other` and `args` and returns a ksl::Value (the script's result).
#define KSL_SCRIPT(name)                                                                           \
    static ksl::Value ksl_body_Script_##name(CInstance* self, CInstance* other, const ksl::Args& args); \
    RValue& ksl_Script_##name(CInstance* self, CInstance* other, RValue& result, int argc, RValue** argv) \
    {                                                                                              \
        ksl::Frame frame("ksl_Script_" #name, self, other);                                        \
        ksl::Value out = ksl_body_Script_##name(self, other, ksl::Args(argc, argv));               \
        RValue_Free(&result);                                                                      \
        result = out.Raw();                                                                        \
        RValue_SetUndefined(&out.Raw());                                                           \
        return result;                                                                             \
    }                                                                                              \
    static ksl::Value ksl_body_Script_##name([[maybe_unused]] CInstance* self,                     \
                                             [[maybe_unused]] CInstance* other,                    \
                                             [[maybe_unused]] const ksl::Args& args)

// The top-level code of a script asset: ksl_GlobalScript_<name>, run once at start-up with the
// global object as self and other.
#define KSL_GLOBAL_SCRIPT(name)                                                                    \
    static void ksl_body_GlobalScript_##name(CInstance* self, CInstance* other);                   \
    RValue& ksl_GlobalScript_##name(CInstance* self, CInstance* other, RValue& result, int, RValue**) \
    {                                                                                              \
        ksl::Frame frame("ksl_GlobalScript_" #name, self, other);                                  \
        ksl_body_GlobalScript_##name(self, other);                                                 \
        return result;                                                                             \
    }                                                                                              \
    static void ksl_body_GlobalScript_##name([[maybe_unused]] CInstance* self,                     \
                                             [[maybe_unused]] CInstance* other)

// Declarations of compiled functions defined in another file of the game.
#define KSL_DECLARE_SCRIPT(name) \
    RValue& ksl_Script_##name(CInstance* self, CInstance* other, RValue& result, int argc, RValue** argv)
#define KSL_DECLARE_EVENT(object, event, number) \
    void ksl_Object_##object##_##event##_##number(CInstance* self, CInstance* other)
