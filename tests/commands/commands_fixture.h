// Shared helpers of the command tests: calling built-ins by name, building values, capturing
// runtime errors and debug-console lines.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/RValue.h"

// A value that releases itself.
struct Val {
    RValue v;
    Val() { v.v64 = 0; v.flags = 0; v.kind = VALUE_UNDEFINED; }
    Val(double d) { v.val = d; v.flags = 0; v.kind = VALUE_REAL; }
    Val(const Val& o) { RValue_CopyConstruct(&v, &o.v); }
    Val& operator=(const Val& o) { RValue_Assign(&v, &o.v); return *this; }
    ~Val() { RValue_Free(&v); }
    bool IsUndefined() const { return RValue_Kind(&v) == VALUE_UNDEFINED; }
    double Num() const { return RValue_GetReal(&v); }
};
Val BoolVal(bool b);
Val ArrayOfReals(std::initializer_list<double> items);

// Captures runtime errors and debug-console text for the fixture's lifetime.
class CommandsTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    Val Call(const char* name, std::vector<Val> args);
    static std::vector<std::string>& Errors();
    static std::string& Console();
    bool ConsoleHas(const char* text) const { return Console().find(text) != std::string::npos; }

private:
    void (*m_savedHook)(const char*) = nullptr;
};
