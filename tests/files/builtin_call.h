// Calling the file family's built-ins through the built-in table, with owned argument values
// and the runtime errors they report captured.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Files/Function/Function_File.h"
#include "Files/Function/Function_Highscore.h"
#include "Files/Variable/VariableNames.h"
#include "files_fixture.h"

// A value that releases itself.
struct Val {
    RValue v;
    // Every field is set here because the string constructor delegates to this one, so
    // RValue_AssignString never meets uninitialised memory.
    Val() { v.v64 = 0; v.flags = 0; v.kind = VALUE_UNDEFINED; }
    Val(double d) { v.val = d; v.flags = 0; v.kind = VALUE_REAL; }
    Val(int d) : Val((double)d) {}
    Val(const char* text) : Val() { RValue_AssignString(&v, text); }
    Val(const std::string& text) : Val(text.c_str()) {}
    // At this point v is raw memory, so it is copy-constructed; operator= assigns instead, because
    // its target already holds a value. A plain member copy would let two destructors release one
    // string.
    Val(const Val& o) { RValue_CopyConstruct(&v, &o.v); }
    Val& operator=(const Val& o) {
        RValue_Assign(&v, &o.v);
        return *this;
    }
    ~Val() { RValue_Free(&v); }
    // Makes values the constructors cannot, such as Kind(VALUE_STRING, 0), a string with a null
    // payload. The destructor still frees the result, so the payload must suit the kind.
    static Val Kind(uint32_t kind, int64_t payload) {
        Val x;
        x.v.v64 = payload;
        x.v.kind = kind;
        return x;
    }
    uint32_t kind() const { return RValue_Kind(&v); }
    // Reads the payload without looking at the kind. An undefined result has an all-zero payload
    // and reads as 0 too, so compare kind() where the difference matters.
    double real() const { return v.val; }
    std::string str() const {
        const char* t = RValue_GetStringText(&v);
        return t ? t : "<not a string>";
    }
};

class BuiltinFiles : public FilesSandbox {
protected:
    // Static because the error hook is a plain function pointer: its lambda can capture nothing
    // and so cannot reach the fixture object.
    static std::vector<std::string>& Errors() {
        static std::vector<std::string> errors;
        return errors;
    }

    void SetUp() override {
        FilesSandbox::SetUp();
        static bool tables = false;
        if (!tables) {
            Variable_InitTables(0, 256, 0);
            tables = true;
        }
        Function_Clear();
        Function_File_Register();
        Function_Highscore_Register();
        Errors().clear();
        m_hook = g_pRuntimeErrorHook;
        g_pRuntimeErrorHook = [](const char* message) { Errors().push_back(message ? message : ""); };
        // Errors are raised as script exceptions, as inside a script's try block.
        g_ErrorThrowMode = true;
        g_ErrorSuppressed = false;
        g_ErrorAborted = false;
        g_ErrorHeadless = true;
    }

    void TearDown() override {
        // Must come before the sandbox is torn down, since closing writes out binary files that
        // are still open.
        File_CloseAll();
        g_pRuntimeErrorHook = m_hook;
        g_ErrorThrowMode = false;
        g_ErrorRaised = false;
        g_ErrorAborted = false;
        g_ErrorHeadless = false;
        TempString_Reset();
        FilesSandbox::TearDown();
    }

    // Calls a built-in by name.
    static Val Call(const char* name, std::initializer_list<Val> args = {}) {
        int id = -1;
        // An unknown name fails the test without stopping it; an id with no entry then yields an
        // undefined value.
        EXPECT_TRUE(Function_Find(name, &id)) << name;
        Val result;
        BuiltinFunction* entry = Function_Entry(id);
        if (!entry) return result;
        std::vector<RValue> raw;
        for (const Val& a : args) raw.push_back(a.v);  // borrowed, as the table's callers do
        BuiltinFunction* saved = CurrentBuiltinEntry;
        CurrentBuiltinEntry = entry;
        Invoke(entry->function, result, raw);
        // Reached after a script error as well, because Invoke catches the exception.
        CurrentBuiltinEntry = saved;
        return result;
    }

    // Runs a built-in; a runtime error thrown as a script exception ends the call.
    static void Invoke(BuiltinFunctionPtr function, Val& result, std::vector<RValue>& raw) {
        try {
            // The result is passed by reference, so whatever the built-in stored before throwing
            // stays visible to the test.
            function(result.v, nullptr, nullptr, (int)raw.size(), raw.empty() ? nullptr : raw.data());
        } catch (const ZKKSLException&) {
        }
    }

    // Matches part of any message since the last clear. A test expecting the same text twice has
    // to clear Errors() in between.
    static bool ErrorSeen(const std::string& part) {
        for (const std::string& e : Errors())
            if (e.find(part) != std::string::npos) return true;
        return false;
    }

private:
    void (*m_hook)(const char*) = nullptr;
};
