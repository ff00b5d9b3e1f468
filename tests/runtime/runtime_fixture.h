// Shared fixture of the runtime-core tests: a fresh built-in table with the internal built-ins,
// an empty script table, errors raised as exceptions (as after load) and captured, no dialogs.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Files/Code/Array.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_ErrorDialog.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/GC.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Files/Script/Script_Main.h"
#include "Files/Variable/VariableNames.h"
#include "Files/Variable/ZKObjectBase.h"

// Puts the runtime's global state into a known form around a test: SetUp rebuilds the function
// table, empties the script table, resets the error flags and installs a hook that gathers error
// messages in Errors(). TearDown puts the saved hook back and turns throwing and headless mode off
// again. A derived fixture that adds its own steps runs them after the base SetUp and before the
// base TearDown. The static helpers build and read values, and ScopedValue frees the one it holds
// at the end of its scope.
class RuntimeTest : public ::testing::Test {
protected:
    static std::vector<std::string>& Errors()
    {
        static std::vector<std::string> errors;
        return errors;
    }

    void SetUp() override
    {
        // The variable tables are made once per process, so slots given to names in one test are
        // still taken in the next.
        static bool tablesMade = false;
        if (!tablesMade) {
            Variable_InitTables(0, 256, 0);
            tablesMade = true;
        }
        Errors().clear();
        m_savedHook = g_pRuntimeErrorHook;
        // The hook is a plain function pointer, so the lambda can capture nothing and reaches the
        // list through the static Errors(). A null message is recorded as an empty string.
        g_pRuntimeErrorHook = [](const char* message) { Errors().push_back(message ? message : ""); };
        Function_Clear();
        Function_RegisterInternal();
        Script_Register();
        Extension_Clear();
        Script_Init();
        CompiledCode_SetLink(nullptr);
        g_ErrorThrowMode = true;
        g_ErrorSuppressed = false;
        g_ErrorRaised = false;
        g_ErrorAborted = false;
        g_ErrorOccurred = false;
        g_ErrorHeadless = true;
        g_ErrorDialogsEnabled = true;
        g_ErrorContext = ErrorContext{3, 0, 0, 0, nullptr, false};
        g_pScriptTraceHead = nullptr;
        g_pCurrentSelf = nullptr;
        CurrentBuiltinEntry = nullptr;
    }

    void TearDown() override
    {
        g_pRuntimeErrorHook = m_savedHook;
        g_ErrorThrowMode = false;
        g_ErrorHeadless = false;
        g_ErrorAborted = false;
        g_pScriptTraceHead = nullptr;
        CompiledCode_SetLink(nullptr);
        Script_Init();
        TempString_Reset();
    }

public:
    static RValue Real(double d) { RValue v; v.val = d; v.flags = 0; v.kind = VALUE_REAL; return v; }
    static RValue Kind(uint32_t kind, int64_t payload = 0) { RValue v; v.v64 = payload; v.flags = 0; v.kind = kind; return v; }
    // The value is made undefined first, so the assignment finds a definite kind in it.
    static RValue Str(const char* text) { RValue v = Kind(VALUE_UNDEFINED); RValue_AssignString(&v, text); return v; }
    static RValue Obj(ZKObjectBase* o) { RValue v; v.pObj = o; v.flags = 0; v.kind = VALUE_OBJECT; return v; }
    static std::string Text(const RValue& v)
    {
        const char* t = RValue_GetStringText(&v);
        return t ? t : std::string();
    }
    // A string variable of an object ("" when absent or not a string).
    static std::string StringVar(ZKObjectBase* o, const char* name)
    {
        RValue* cell = ZKObjectBase_FindVarByName(o, name);
        return cell ? Text(*cell) : std::string();
    }

private:
    void (*m_savedHook)(const char*) = nullptr;
};

// A value that releases itself.
struct ScopedValue {
    RValue v;
    ScopedValue() { v.v64 = 0; v.flags = 0; v.kind = VALUE_UNDEFINED; }
    explicit ScopedValue(const RValue& value) : v(value) {}
    ~ScopedValue() { RValue_Free(&v); }
    // Copying is barred so that a single destructor answers for v.
    ScopedValue(const ScopedValue&) = delete;
    ScopedValue& operator=(const ScopedValue&) = delete;
};
