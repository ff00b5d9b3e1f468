// Shared set-up of the in-process object tests: the built-in variable table, an object registry,
// a current room and a capture of runtime errors (raised as exceptions).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Files/Variable/Variable_BuiltIn_InstanceState.h"
#include "Files/Variable/Variable_Global.h"

namespace objtest {

inline std::vector<std::string>& Errors()
{
    static std::vector<std::string> errors;
    return errors;
}
inline void CaptureError(const char* message) { Errors().push_back(message ? message : ""); }

class ObjectsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Errors().clear();
        g_pRuntimeErrorHook = CaptureError;
        m_throwMode = g_ErrorThrowMode;
        g_ErrorThrowMode = true;
        BuiltinVar_Init();
        Variable_ResetGameGlobals();
        Object_Init();
        g_RunRoom = new CRoom();
        g_RoomIndex = 0;
        m_nextId = 100000;
    }
    void TearDown() override
    {
        delete g_RunRoom;
        g_RunRoom = nullptr;
        g_RoomIndex = -1;
        Object_Free();
        BuiltinVar_Clear();
        g_pRuntimeErrorHook = nullptr;
        g_ErrorThrowMode = m_throwMode;
    }

    CInstance* Make(int objectIndex, float x = 0, float y = 0)
    {
        auto* inst = new CInstance(x, y, m_nextId++, objectIndex);
        g_RunRoom->AddInstance(inst);
        return inst;
    }

    // Runs f; true when it raised a runtime error (an exception in throw mode).
    template <typename F>
    bool Raises(F f)
    {
        try {
            f();
        } catch (const ZKKSLException&) {
            return true;
        }
        return false;
    }

    static double Real(const RValue& v) { return RValue_GetReal(&v); }
    static std::string Text(const RValue& v)
    {
        const char* t = RValue_GetStringText(&v);
        return t ? t : "";
    }

    bool m_throwMode = false;
    int32_t m_nextId = 100000;
};

}  // namespace objtest
