// The shared fixture of the resource built-in tests (see resources_fixture.h).
#include "resources_fixture.h"

#include "Files/Background/Background_Main.h"
#include "Files/Code/Array.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/RefString.h"
#include "Files/Function/Function_Asset.h"
#include "Files/Object/Object_Class.h"
#include "Files/Path/Path_Main.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/GameData.h"
#include "Files/Script/Script_Main.h"
#include "Files/Variable/VariableNames.h"
#include "Files/Variable/ZKObjectBase.h"

namespace restest {

// Copy, assignment and destruction all go through the RValue functions, so a Value can be passed
// around in vectors and initializer lists while each copy is released by its own destructor.
Value::Value(const Value& o) { RValue_CopyConstruct(&v, &o.v); }
Value& Value::operator=(const Value& o)
{
    RValue_Assign(&v, &o.v);
    return *this;
}
Value::~Value() { RValue_Free(&v); }

Value Real(double d)
{
    Value x;
    RValue_FromReal(&x.v, d);
    return x;
}

Value Str(const char* text)
{
    Value x;
    RValue_AssignString(&x.v, text);
    return x;
}

Value Reals(std::initializer_list<double> items)
{
    Value x;
    RefDynamicArrayOfRValue* a = RValue_AssignNewArray(&x.v, static_cast<int>(items.size()));
    int i = 0;
    for (double d : items) RValue_AssignReal(&a->m_items[i++], d);
    return x;
}

double Num(const Value& v) { return RValue_GetReal(&v.v); }

std::string StrOf(const Value& v)
{
    // A value of another kind, or a string without text, gives the marker instead of a null
    // pointer, from which a std::string must not be built.
    const char* t = RValue_Kind(&v.v) == VALUE_STRING ? RValue_GetStringText(&v.v) : nullptr;
    return t ? t : std::string("<not a string>");
}

std::vector<double> RealsOf(const Value& v)
{
    std::vector<double> out;
    // A value that is no array gives an empty vector, the same as an empty array does.
    if (RValue_Kind(&v.v) != VALUE_ARRAY || !v.v.pArray) return out;
    for (int i = 0; i < v.v.pArray->m_length; ++i) out.push_back(RValue_GetReal(&v.v.pArray->m_items[i]));
    return out;
}

Recorded& LastRecord()
{
    static Recorded r;
    return r;
}

namespace {

std::vector<std::string>* g_errors = nullptr;
void Capture(const char* message)
{
    // The hook carries no context, so messages reach the running test through g_errors; after
    // TearDown it is null and they are dropped.
    if (g_errors) g_errors->push_back(message);
}

void F_TestRecord(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    Recorded& r = LastRecord();
    ++r.calls;
    r.argc = argc;
    r.args.clear();
    for (int i = 0; i < argc; ++i) r.args.push_back(RValue_GetReal(&args[i]));
    // The count is folded into the result: two arguments give 1002, which shows a caller that the
    // recorder's own result came back.
    RValue_AssignReal(&result, 1000 + argc);
}

}  // namespace

void ResourcesTest::SetUp()
{
    static bool tables = false;
    if (!tables) {
        Variable_InitTables(16, 1024, 0);
        tables = true;
    }
    // The vector is in place before the hook that writes to it; TearDown undoes the two in
    // reverse.
    g_errors = &errors;
    g_pRuntimeErrorHook = Capture;
    g_ErrorThrowMode = false;
    g_ErrorHeadless = true;
    LastRecord() = Recorded{};
    Object_Init();
    Room_FreeAll();
    Path_FreeAll();
    Script_Free();
    Script_Init();
    TimeLine_FreeAll();
    Background_FreeAll();
    recorderId = Register(true);
}

void ResourcesTest::TearDown()
{
    g_pRuntimeErrorHook = nullptr;
    g_errors = nullptr;
    Object_Free();
    Room_FreeAll();
    Path_FreeAll();
    Script_Free();
    TimeLine_FreeAll();
    Background_FreeAll();
    g_bMajorVersion2 = false;
    TempString_Reset();
}

int ResourcesTest::Register(bool majorVersion2)
{
    Function_Clear();
    g_bMajorVersion2 = majorVersion2;
    Function_Resource_Register();
    // Added last, so its id is the table's last index, and with count -1 (any), because the script
    // tests call it with varying numbers of arguments.
    Function_Add("test_record", F_TestRecord, -1);
    return Function_Count() - 1;
}

Value ResourcesTest::Call(const char* name, std::initializer_list<Value> args) { return CallV(name, std::vector<Value>(args)); }

Value ResourcesTest::CallV(const char* name, std::vector<Value> args)
{
    int id = -1;
    for (int i = 0; i < Function_Count() && id < 0; ++i) {
        BuiltinFunction* e = Function_Entry(i);
        if (e && e->name && std::string(e->name) == name) id = i;
    }
    Value result;
    // An ASSERT cannot be used in a function that returns a value, so a missing name is reported
    // here and an undefined value is returned.
    EXPECT_GE(id, 0) << "built-in not registered: " << name;
    if (id < 0) return result;
    std::vector<RValue*> pointers;
    // The pointers refer to this function's own args vector, which does not grow again and
    // outlives the call.
    for (Value& a : args) pointers.push_back(&a.v);
    Builtin_CallByIndex(nullptr, nullptr, result.v, static_cast<int>(pointers.size()), id, pointers.data());
    return result;
}

std::vector<std::string> ResourcesTest::TableNames()
{
    std::vector<std::string> names;
    for (int i = 0; i < Function_Count(); ++i)
        if (BuiltinFunction* e = Function_Entry(i)) names.push_back(e->name ? e->name : "");
    return names;
}

}  // namespace restest
