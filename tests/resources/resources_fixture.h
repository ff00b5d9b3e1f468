// Shared fixture of the resource built-in tests: a built-in table holding the resource
// built-ins (and a recorder built-in), empty asset tables, calls by name, argument values and the
// runtime errors reported while a test runs.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Code/RValue.h"

namespace restest {

// A value that releases itself.
struct Value {
    RValue v;
    Value() { v.v64 = 0; v.flags = 0; v.kind = VALUE_UNDEFINED; }
    Value(const Value& o);
    Value& operator=(const Value& o);
    ~Value();
};

Value Real(double d);
Value Str(const char* text);
Value Reals(std::initializer_list<double> items);
double Num(const Value& v);
std::string StrOf(const Value& v);
std::vector<double> RealsOf(const Value& v);

// What the recorder built-in ("test_record") saw on its last call.
struct Recorded {
    int calls = 0;
    int argc = -1;
    std::vector<double> args;
};
Recorded& LastRecord();

class ResourcesTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Registers the resource built-ins for a data file of the given major version, then the
    // recorder; returns the recorder's id.
    int Register(bool majorVersion2);
    Value Call(const char* name, std::initializer_list<Value> args);
    Value CallV(const char* name, std::vector<Value> args);
    // The names of the built-in table in order.
    std::vector<std::string> TableNames();

    std::vector<std::string> errors;
    int recorderId = -1;
};

}  // namespace restest
