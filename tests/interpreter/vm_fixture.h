// Shared fixture of the interpreter tests: a fresh built-in table with the internal built-ins
// and a few test built-ins, errors raised as exceptions (as after load) and captured, a global
// object, and helpers that assemble and run a body in process.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "Files/Code/Array.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/GC.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Files/Code/VM.h"
#include "Files/Code/VM_Assembler.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Script/Script_Main.h"
#include "Files/Variable/VariableNames.h"
#include "Files/Variable/ZKObjectBase.h"

namespace vm_test {

inline std::vector<std::string>& Errors()
{
    static std::vector<std::string> errors;
    return errors;
}

// Sum of the real arguments; remembers how it was called.
inline int g_lastArgc = -1;
inline void F_TestSum(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    g_lastArgc = argc;
    double sum = 0;
    for (int i = 0; i < argc; ++i) sum += RValue_GetReal(&args[i]);
    RValue_FromReal(&result, sum);
}
// No result written: the call gives undefined.
inline void F_TestNothing(RValue&, CInstance*, CInstance*, int argc, RValue*) { g_lastArgc = argc; }
inline void F_TestFail(RValue&, CInstance*, CInstance*, int, RValue*) { Runtime_Error("test_fail: %s", "boom"); }
// A request no allocator can meet, as a container asked for more than it can hold reports it
// (argument 1: as std::bad_alloc instead).
inline void F_TestAllocFail(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (argc > 0 && RValue_GetReal(&args[0]) != 0) throw std::bad_alloc();
    throw std::length_error("cannot create std::vector larger than max_size()");
}
// Runs script 0 (a bytecode script) from native code: a run inside the run.
inline void F_TestRunScript(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    ScriptArgList list{argc, args};
    Script_Execute(0, self, other, argc, result, &list);
}
// Returns its first argument's self: the calling self, for calls through methods.
inline void F_TestSelfTag(RValue& result, CInstance* self, CInstance*, int, RValue*)
{
    ZKObjectBase* s = reinterpret_cast<ZKObjectBase*>(self);
    RValue* v = s ? ZKObjectBase_FindVarByName(s, "tag") : nullptr;
    if (v) RValue_SetCopy(&result, v);
}

class VMTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        static bool once = false;
        if (!once) {
            Variable_InitTables(0, 256, 0);
            Code_Convert_Init();
            once = true;
        }
        if (!g_pGlobalObject) {
            g_pGlobalObject = ZKObjectBase_Alloc(256, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
            GC_AddPermanentRoot(g_pGlobalObject);
        }
        Errors().clear();
        m_savedHook = g_pRuntimeErrorHook;
        g_pRuntimeErrorHook = [](const char* message) {
            Errors().push_back(message ? message : "");
            if (std::getenv("VM_TEST_VERBOSE")) std::fprintf(stderr, "error: %s\n", message ? message : "");
        };
        Function_Clear();
        Function_RegisterInternal();
        Function_Add("test_sum", F_TestSum, -1);
        Function_Add("test_nothing", F_TestNothing, -1);
        Function_Add("test_fail", F_TestFail, 0);
        Function_Add("test_alloc_fail", F_TestAllocFail, -1);
        Function_Add("test_run_script", F_TestRunScript, -1);
        Function_Add("test_self_tag", F_TestSelfTag, 0);
        Extension_Clear();
        Script_Init();
        VM_Free();
        VM_Init();
        g_ErrorThrowMode = true;
        g_ErrorSuppressed = false;
        g_ErrorRaised = false;
        g_ErrorAborted = false;
        g_ErrorHeadless = true;
        g_pScriptTraceHead = nullptr;
        g_pCurrentSelf = nullptr;
        CurrentBuiltinEntry = nullptr;
        g_lastArgc = -1;
        m_self = NewStruct();
    }

    void TearDown() override
    {
        g_pRuntimeErrorHook = m_savedHook;
        g_ErrorThrowMode = false;
        g_ErrorHeadless = false;
        g_pScriptTraceHead = nullptr;
        Script_Init();
        VM_Free();
        delete g_RunRoom;
        g_RunRoom = nullptr;
        Object_Free();
        TempString_Reset();
    }

    static ZKObjectBase* NewStruct()
    {
        ZKObjectBase* o = ZKObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
        GC_AddPermanentRoot(o);
        return o;
    }

    // Assembles (in process) and runs a body with self m_self; the value left on top.
    RValue Run(VMAssembler& a, int locals = 0, int args = 0, int argc = 0, RValue* argv = nullptr, ZKObjectBase* self = nullptr)
    {
        int index = a.LinkInProcess(locals, args);
        EXPECT_GE(index, 0);
        RValue result;
        RValue_SetUndefined(&result);
        result.flags = 0;
        CInstance* s = reinterpret_cast<CInstance*>(self ? self : m_self);
        VM_Run(index, s, s, &result, argc, argv);
        return result;
    }

    // Runs and expects a script exception whose message contains text.
    void ExpectError(VMAssembler& a, const std::string& text)
    {
        bool thrown = false;
        try {
            RValue r = Run(a);
            RValue_Free(&r);
        } catch (const ZKKSLException&) {
            thrown = true;
        }
        EXPECT_TRUE(thrown) << "no exception for " << text;
        bool found = false;
        for (const auto& e : Errors()) found = found || e.find(text) != std::string::npos;
        EXPECT_TRUE(found) << "no error containing: " << text << (Errors().empty() ? "" : " (last: " + Errors().back() + ")");
    }

    static double Real(const RValue& v) { return RValue_GetReal(&v); }
    static std::string Text(const RValue& v)
    {
        const char* t = RValue_GetStringText(&v);
        return t ? t : std::string();
    }
    static RValue RealValue(double d) { RValue v; v.val = d; v.flags = 0; v.kind = VALUE_REAL; return v; }

    void (*m_savedHook)(const char*) = nullptr;
    ZKObjectBase* m_self = nullptr;
};

}  // namespace vm_test
