// The in-process set-up shared by the rollback tests: variable tables, the built-in variables,
// an object registry, a current room, captured runtime errors and console text, and small value
// makers.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/RValue.h"
#include "Files/Object/Object_Class.h"
#include "Files/Room/Room_Class.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Room/Room_Main.h"
#include "Files/Sprite/Sprite_Table.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Files/Variable/Variable_Global.h"
#include "Files/Variable/VariableNames.h"
#include "Files/Variable/ZKObjectBase.h"
#include "Platform/Console.h"
#include "multiplayer/Rollback_Session.h"

namespace rollbacktest {

inline std::vector<std::string>& Errors()
{
    static std::vector<std::string> errors;
    return errors;
}
inline std::string& ConsoleText()
{
    static std::string text;
    return text;
}

inline RValue Real(double d)
{
    RValue v;
    v.val = d;
    v.flags = 0;
    v.kind = VALUE_REAL;
    return v;
}
inline RValue Obj(ZKObjectBase* o)
{
    RValue v;
    v.pObj = o;
    v.flags = 0;
    v.kind = VALUE_OBJECT;
    return v;
}
inline RValue Ref(int32_t id)
{
    RValue v;
    v.v64 = static_cast<int64_t>(0x7FF8000000000000ull | static_cast<uint32_t>(id));
    v.flags = 0;
    v.kind = VALUE_REF;
    return v;
}
inline RValue Bool(bool b)
{
    RValue v;
    RValue_FromBool(&v, b);
    v.flags = 0;
    return v;
}
inline ZKObjectBase* NewStruct()
{
    RValue v;
    RValue_SetUndefined(&v);
    v.flags = 0;
    JS_NewObject(&v);
    return v.pObj;
}

// throwErrors: runtime errors raise exceptions (as in a running game); otherwise they are
// reported and return, as when a game catches them, so that a built-in goes on after its message.
class RollbackEngineTest : public testing::Test {
protected:
    explicit RollbackEngineTest(bool throwErrors) : m_throwErrors(throwErrors) {}

    void SetUp() override
    {
        static bool tables = false;
        if (!tables) {
            Variable_InitTables(0, 256, 0);
            tables = true;
        }
        Errors().clear();
        ConsoleText().clear();
        g_pRuntimeErrorHook = [](const char* m) { Errors().push_back(m ? m : ""); };
        Console_SetOutputCallback([](const char* t) { ConsoleText() += t ? t : ""; });
        m_savedThrowMode = g_ErrorThrowMode;
        m_savedHeadless = g_ErrorHeadless;
        g_ErrorThrowMode = m_throwErrors;
        g_ErrorSuppressed = false;
        g_ErrorHeadless = true;
        BuiltinVar_Init();
        Variable_ResetGameGlobals();
        Object_Init();
        g_RunRoom = new CRoom();
        g_RoomIndex = 0;
        Rollback_ResetInputDefinition();
    }
    void TearDown() override
    {
        Rollback_ResetInputDefinition();
        // The placeholder avatars the sessions made belong to the sprite table, as in a game.
        Sprite_FreeAll();
        Texture_FreeAll();
        delete g_RunRoom;
        g_RunRoom = nullptr;
        g_RoomIndex = -1;
        Object_Free();
        BuiltinVar_Clear();
        Console_SetOutputCallback(nullptr);
        g_pRuntimeErrorHook = nullptr;
        g_ErrorAborted = false;
        g_ErrorHeadless = m_savedHeadless;
        g_ErrorThrowMode = m_savedThrowMode;
    }
    static bool Raised(const std::string& text)
    {
        for (const std::string& e : Errors())
            if (e.find(text) != std::string::npos) return true;
        return false;
    }
    static std::string LastError() { return Errors().empty() ? std::string() : Errors().back(); }

    bool m_throwErrors;
    bool m_savedThrowMode = false;
    bool m_savedHeadless = false;
};

}  // namespace rollbacktest
