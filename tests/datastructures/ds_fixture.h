// Fixture of the data-structure and buffer tests: the ds_* and buffer_* built-ins registered,
// calls by name with owned argument values, and the runtime errors and console lines captured.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Code/Array.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Support/Support_Log.h"
#include "Files/Variable/VariableNames.h"
#include "Files/Variable/ZKObjectBase.h"

// A value that releases itself.
struct Val {
    RValue v;
    // Call starts its result in this state, so a built-in that writes no result is seen as
    // undefined.
    Val() {
        v.v64 = 0;
        v.flags = 0;
        v.kind = VALUE_UNDEFINED;
    }
    Val(double d) {
        v.val = d;
        v.flags = 0;
        v.kind = VALUE_REAL;
    }
    // An int argument becomes a VALUE_REAL, so plain numbers in a Call list are reals; use Int32
    // or Int64 to pass those kinds. The overload also keeps a literal 0 from being ambiguous
    // between double and a null const char*.
    Val(int d) : Val((double)d) {}
    // Delegates to Val() first, so the assignment works on an initialised value.
    Val(const char* text) : Val() { RValue_AssignString(&v, text); }
    // Goes through c_str(), so text after an embedded zero byte is lost.
    Val(const std::string& text) : Val(text.c_str()) {}
    // v is still uninitialised here, hence the construct form. operator= uses the assign form
    // because its v already holds a value.
    Val(const Val& o) { RValue_CopyConstruct(&v, &o.v); }
    Val& operator=(const Val& o) {
        RValue_Assign(&v, &o.v);
        return *this;
    }
    ~Val() {
        // Drops the bits outside the kind mask, so that RValue_Free sees the bare kind.
        v.kind &= RVALUE_KIND_MASK;
        RValue_Free(&v);
    }
    // Stores the payload bits unconverted and takes no reference. The destructor still frees by
    // kind, so a pointer payload must be one that this Val may release.
    static Val Kind(uint32_t kind, int64_t payload) {
        Val x;
        x.v.v64 = payload;
        x.v.kind = kind;
        return x;
    }
    static Val Int32(int32_t n) {
        Val x;
        x.v.v64 = 0;
        x.v.v32 = n;
        x.v.kind = VALUE_INT32;
        return x;
    }
    static Val Int64(int64_t n) { return Kind(VALUE_INT64, n); }
    static Val Bool(bool b) {
        // The number stays in val as 1.0 or 0.0 and only the kind changes, which is why the
        // default branch of real() also reads bools.
        Val x(b ? 1.0 : 0.0);
        x.v.kind = VALUE_BOOL;
        return x;
    }
    uint32_t kind() const { return RValue_Kind(&v); }
    // Makes no check for non-numeric kinds, so test undefined() or kind() where that matters. An
    // int64 beyond 2^53 may be rounded.
    double real() const {
        switch (kind()) {
        case VALUE_INT32: return v.v32;
        case VALUE_INT64: return (double)v.v64;
        default: return v.val;
        }
    }
    bool undefined() const { return kind() == VALUE_UNDEFINED; }
    std::string str() const {
        const char* t = RValue_GetStringText(&v);
        // The placeholder makes a comparison fail with readable text, where building a std::string
        // from null would be undefined behaviour.
        return t ? t : "<not a string>";
    }
};

class DsTest : public ::testing::Test {
protected:
    // A static function, because the hooks are plain function pointers and their lambdas cannot
    // capture the fixture.
    static std::vector<std::string>& Errors() {
        static std::vector<std::string> errors;
        return errors;
    }
    static std::vector<std::string>& Lines() {
        static std::vector<std::string> lines;
        return lines;
    }

    void SetUp() override {
        // Shared by all tests in the process, so the variable tables are set up once, while the
        // function table is rebuilt for each test.
        static bool once = false;
        if (!once) {
            Variable_InitTables(0, 256, 0);
            once = true;
        }
        if (!g_pGCObjectContainer) g_pGCObjectContainer = new GCObjectContainer();
        Function_Clear();
        Function_Data_Structures_Register();
        Buffer_Manager_Register();
        // The lists outlive a test; without clearing, an old message could satisfy ErrorSeen or
        // LineSeen.
        Errors().clear();
        Lines().clear();
        // Must be saved before the next line replaces it; TearDown puts it back.
        m_hook = g_pRuntimeErrorHook;
        g_pRuntimeErrorHook = [](const char* message) { Errors().push_back(message ? message : ""); };
        DS_SetLogHook([](int, const char* text) { Lines().push_back(text ? text : ""); });
        g_ErrorThrowMode = false;
        g_ErrorSuppressed = false;
        g_ErrorHeadless = true;
        g_ErrorAborted = true;  // reports are recorded, nothing is shown
        // Tests change this through ds_set_precision, so each one starts from the same tolerance.
        g_DsPrecision = 1e-8;
    }

    void TearDown() override {
        // The containers and buffers go first, while the hooks are still in place, so anything
        // reported during the release is still captured.
        DsAll_Free();
        Buffer_FreeAll();
        Buffer_AsyncReset();
        DS_SetLogHook(nullptr);
        g_pRuntimeErrorHook = m_hook;
        g_ErrorSuppressed = false;
        g_ErrorRaised = false;
        g_ErrorHeadless = false;
        g_ErrorAborted = false;
        TempString_Reset();
    }

    // Calls a built-in by name with borrowed copies of the arguments.
    static Val Call(const char* name, std::initializer_list<Val> args = {}) {
        int id = -1;
        // EXPECT and not ASSERT, since ASSERT only works in functions returning void.
        EXPECT_TRUE(Function_Find(name, &id)) << name;
        Val result;
        BuiltinFunction* entry = Function_Entry(id);
        if (!entry) return result;
        // args keeps owning the values until the built-in has returned, so raw takes no
        // references.
        std::vector<RValue> raw;
        for (const Val& a : args) raw.push_back(a.v);
        // Saved and restored, so a call made while another built-in is running leaves the outer
        // entry current.
        BuiltinFunction* saved = CurrentBuiltinEntry;
        CurrentBuiltinEntry = entry;
        entry->function(result.v, nullptr, nullptr, (int)raw.size(), raw.empty() ? nullptr : raw.data());
        CurrentBuiltinEntry = saved;
        return result;
    }
    static double Num(const char* name, std::initializer_list<Val> args = {}) { return Call(name, args).real(); }

    // Matches a substring of any message since SetUp or the last Errors().clear(), so clear the
    // list between checks for the same text.
    static bool ErrorSeen(const std::string& part) {
        for (const std::string& e : Errors())
            if (e.find(part) != std::string::npos) return true;
        return false;
    }
    static bool LineSeen(const std::string& part) {
        for (const std::string& e : Lines())
            if (e.find(part) != std::string::npos) return true;
        return false;
    }

    // Output of a python3 command run with the source tree's test folder as argument base.
    static std::string Python(const std::string& script, const std::string& arg) {
        const char* src = getenv("ZK_SOURCE_DIR");
        // The fallback is relative and works only when the tests run from the source root.
        std::string dir = src ? std::string(src) + "/tests/datastructures/" : "tests/datastructures/";
        // The system interpreter starts fastest; any python3 on the path does the same work.
        std::string python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
        std::string cmd = python + " " + dir + script + " '" + arg + "'";
        FILE* p = popen(cmd.c_str(), "r");
        std::string out;
        // An empty result stands for a failed start as well as for a script that printed nothing.
        if (!p) return out;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
        pclose(p);
        return out;
    }

private:
    void (*m_hook)(const char*) = nullptr;
};
