// The shared fixture of the built-in tests (see builtins_fixture.h).
#include "builtins_fixture.h"

#include "Files/Code/Code_Operators.h"
#include "Files/Function/Function_Math.h"
#include "Files/Function/Function_Misc.h"
#include "Files/Variable/VariableNames.h"

// Builds argument values, runs built-ins by name and collects the runtime errors they report.
// SetUpTestSuite must have filled the function table before Call or CallV searches it. Around each
// test, SetUp puts Capture in place of the global error hook and TearDown puts the saved hook
// back, so messages land in the one list behind Errors(). CallV passes pointers to its own
// argument copies and returns a Value that frees itself.
Value Real(double d) {
    Value x;
    RValue_FromReal(&x.v, d);
    return x;
}

Value Bool(bool b) {
    Value x;
    RValue_FromBool(&x.v, b);
    return x;
}

Value Int64(int64_t n) {
    Value x;
    x.v.v64 = n;
    x.v.kind = VALUE_INT64;
    return x;
}

Value Undef() { return Value(); }

Value Str(const char* text) {
    Value x;
    RValue_AssignString(&x.v, text);
    return x;
}

Value Arr(std::initializer_list<Value> items) {
    Value x;
    RefDynamicArrayOfRValue* a = RValue_AssignNewArray(&x.v, 0);
    int i = 0;
    // Elements go in by index from 0, so the array starts empty and grows in list order.
    for (const Value& item : items) {
        Array_SetElement(&x.v, &item.v, g_pCurrentSelf, i++);
    }
    (void)a;
    return x;
}

Value Reals(std::initializer_list<double> items) {
    Value x;
    RValue_AssignNewArray(&x.v, 0);
    int i = 0;
    for (double d : items) {
        RValue r;
        RValue_FromReal(&r, d);
        r.flags = 0;
        Array_SetElement(&x.v, &r, g_pCurrentSelf, i++);
    }
    return x;
}

Value NewStruct() {
    Value x;
    RValue_NewStruct(x.v);
    return x;
}

std::string Text(const Value& v) { return RValue_ToTempText(&v.v); }

double Num(const Value& v) { return RValue_GetReal(&v.v); }

std::string StrOf(const Value& v) {
    const char* t = RValue_GetStringText(&v.v);
    // Building a std::string from a null pointer is undefined, so a value without text gives a
    // marker that shows up in the failure message.
    return t ? t : std::string("<not a string>");
}

RefDynamicArrayOfRValue* ArrayOf(const Value& v) {
    // The pointer is borrowed: it holds good only while the array itself lives.
    return RValue_Kind(&v.v) == VALUE_ARRAY ? v.v.pArray : nullptr;
}

std::vector<double> RealsOf(const Value& v) {
    std::vector<double> out;
    RefDynamicArrayOfRValue* a = ArrayOf(v);
    if (!a) return out;
    for (int i = 0; i < a->m_length; ++i) out.push_back(RValue_GetReal(&a->m_items[i]));
    return out;
}

Value MethodOf(CompiledScriptPtr function, ZKObjectBase* boundSelf) {
    Value x;
    Method_New(x.v, function, boundSelf);
    return x;
}

std::vector<std::string>& BuiltinsTest::Errors() {
    static std::vector<std::string> errors;
    return errors;
}

namespace {
void Capture(const char* message) { BuiltinsTest::Errors().push_back(message); }
}  // namespace

void BuiltinsTest::SetUpTestSuite() {
    // GoogleTest runs this once for each derived suite, so the flag keeps the tables from being
    // filled again.
    static bool registered = false;
    if (registered) return;
    registered = true;
    Variable_InitTables(16, 1024, 0);
    Function_Math_Register();
    Function_Misc_Register();
}

void BuiltinsTest::SetUp() {
    Errors().clear();
    m_savedHook = g_pRuntimeErrorHook;
    g_pRuntimeErrorHook = Capture;
    g_ErrorThrowMode = false;
    g_ErrorHeadless = true;
    g_pCurrentSelf = nullptr;
    g_MathEpsilon = 1e-05;
    ArrayIndexError_Clear();
}

void BuiltinsTest::TearDown() {
    g_pRuntimeErrorHook = m_savedHook;
    g_pCurrentSelf = nullptr;
    TempString_Reset();
}

std::string BuiltinsTest::OnlyError() {
    // The check does not stop the test: with two errors it fails, yet the newer text is still
    // returned.
    EXPECT_LE(Errors().size(), 1u);
    return Errors().empty() ? std::string() : Errors().back();
}

Value BuiltinsTest::Call(const char* name, std::initializer_list<Value> args) {
    return CallV(name, std::vector<Value>(args));
}

Value BuiltinsTest::CallV(const char* name, std::vector<Value> args) {
    int id = -1;
    // The built-in table alone: scripts of other tests must not hide a built-in.
    for (int i = 0; i < Function_Count(); ++i) {
        BuiltinFunction* e = Function_Entry(i);
        if (e && e->name && std::string(e->name) == name) {
            id = i;
            break;
        }
    }
    // This does not stop the test either, so the next check keeps index -1 away from the call.
    EXPECT_GE(id, 0) << "built-in not registered: " << name;
    Value result;
    if (id < 0) return result;
    std::vector<RValue*> ptrs;
    // The loop takes references because the pointers must lead to the elements of args, which
    // outlive the call.
    for (Value& a : args) ptrs.push_back(&a.v);
    Builtin_CallByIndex(nullptr, nullptr, result.v, static_cast<int>(ptrs.size()), id, ptrs.data());
    return result;
}
