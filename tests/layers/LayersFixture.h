// Shared set-up of the in-process layer tests: a current room with layers enabled, the layer
// built-ins registered and callable by name, runtime errors and console lines collected.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "Files/Code/Array.h"
#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Layer_Common.h"
#include "Files/Layer/Layer_Room.h"
#include "Platform/Console.h"
#include "objects/ObjectsFixture.h"

namespace layertest {

inline std::string& ConsoleText()
{
    static std::string text;
    return text;
}
inline void CaptureConsole(const char* text) { ConsoleText() += text ? text : ""; }

// A script value that releases itself.
struct Val {
    RValue v;
    Val() { RValue_SetUndefined(&v); v.flags = 0; }
    Val(double d) { v.flags = 0; RValue_FromReal(&v, d); }
    Val(const char* s) { v.v64 = 0; v.flags = 0; v.kind = VALUE_REAL; RValue_SetString(&v, s); }
    Val(const Val& o) { RValue_CopyConstruct(&v, &o.v); }
    Val& operator=(const Val& o) { RValue_Assign(&v, &o.v); return *this; }
    ~Val() { RValue_Free(&v); }
};

class LayersTest : public objtest::ObjectsTest {
protected:
    void SetUp() override
    {
        ObjectsTest::SetUp();
        Layer_ResetAll();
        Layer_SetEnabledOverride(1);
        static bool registered = false;
        if (!registered) {
            registered = true;
            Layer_RegisterFunctions();
            Function_Tag_Register();  // entered with the resource list in the runner
        }
        ConsoleText().clear();
        Console_SetOutputCallback(CaptureConsole);
    }
    void TearDown() override
    {
        Console_SetOutputCallback(nullptr);
        Room_LayersFree(g_RunRoom);
        Layer_ResetAll();
        Layer_SetEnabledOverride(-1);
        ObjectsTest::TearDown();
    }

    // Calls a built-in by name as compiled code does; a raised runtime error is swallowed (it is
    // in Errors()) and the result keeps what the built-in wrote before raising it.
    Val Call(const char* name, std::initializer_list<Val> argList = {})
    {
        int id = -1;
        EXPECT_TRUE(Function_Find(name, &id)) << name;
        Val result;
        if (id < 0) return result;
        std::vector<Val> args(argList);
        std::vector<RValue> raw;
        for (Val& a : args) raw.push_back(a.v);
        BuiltinFunction* f = Function_Entry(id);
        BuiltinFunction* saved = CurrentBuiltinEntry;
        CurrentBuiltinEntry = f;
        try {
            f->function(result.v, nullptr, nullptr, static_cast<int>(raw.size()), raw.data());
        } catch (const ZKKSLException&) {
        }
        CurrentBuiltinEntry = saved;
        return result;
    }
    static double Num(const Val& v) { return RValue_GetReal(&v.v); }
    static std::vector<double> Reals(const Val& v)
    {
        std::vector<double> out;
        if (RValue_Kind(&v.v) != VALUE_ARRAY || !v.v.pArray) return out;
        for (int i = 0; i < v.v.pArray->m_length; ++i) out.push_back(RValue_GetReal(&v.v.pArray->m_items[i]));
        return out;
    }
    std::string LastError() { return objtest::Errors().empty() ? std::string() : objtest::Errors().back(); }
};

}  // namespace layertest
