// Shared fixture of the built-in tests: registers the built-in families once, calls
// built-ins by name the way compiled code does (through the built-in table), builds argument
// values and collects the runtime errors reported while a test runs.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "Files/Code/Array.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Files/Variable/ZKObjectBase.h"

// A value that releases itself.
struct Value {
    RValue v;
    Value() { v.v64 = 0; v.flags = 0; v.kind = VALUE_UNDEFINED; }
    explicit Value(const RValue& r) { RValue_CopyConstruct(&v, &r); }
    Value(const Value& o) { RValue_CopyConstruct(&v, &o.v); }
    Value& operator=(const Value& o) {
        RValue_Assign(&v, &o.v);
        return *this;
    }
    ~Value() { RValue_Free(&v); }
    // Adopts a value that holds a reference already.
    static Value Adopt(RValue r) {
        Value x;
        x.v = r;
        return x;
    }
};

Value Real(double d);
Value Bool(bool b);
Value Int64(int64_t n);
Value Undef();
Value Str(const char* text);
Value Arr(std::initializer_list<Value> items);
Value Reals(std::initializer_list<double> items);
Value NewStruct();

// The element values of an array as display texts, e.g. "[ 1,2,3 ]".
std::string Text(const Value& v);
double Num(const Value& v);
inline uint32_t KindOf(const Value& v) { return RValue_Kind(&v.v); }
std::string StrOf(const Value& v);
// The array's elements as reals.
std::vector<double> RealsOf(const Value& v);
RefDynamicArrayOfRValue* ArrayOf(const Value& v);

// A method value whose call runs a native function (a compiled-script function).
Value MethodOf(CompiledScriptPtr function, ZKObjectBase* boundSelf = nullptr);

class BuiltinsTest : public ::testing::Test {
public:
    // Runtime errors reported since the test began.
    static std::vector<std::string>& Errors();

protected:
    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;

    // Calls a built-in by name; fails the test when the name is not registered.
    Value Call(const char* name, std::initializer_list<Value> args);
    Value CallV(const char* name, std::vector<Value> args);

    std::string OnlyError();
    std::string LastError() { return Errors().empty() ? std::string() : Errors().back(); }

private:
    void (*m_savedHook)(const char*) = nullptr;
};
