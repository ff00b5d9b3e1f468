// Shared fixture of the value-model tests: collects the runtime errors reported while a test
// runs and resets the global state that values depend on.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Files/Code/Array.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Files/Variable/ZKObjectBase.h"

class ValuesTest : public ::testing::Test {
protected:
    static std::vector<std::string>& Errors() {
        static std::vector<std::string> errors;
        return errors;
    }
    static void Capture(const char* message) { Errors().push_back(message); }

    void SetUp() override {
        Errors().clear();
        m_savedHook = g_pRuntimeErrorHook;
        g_pRuntimeErrorHook = Capture;
        g_pCurrentSelf = nullptr;
        g_ArrayCopyOnWrite = true;
        ArrayIndexError_Clear();
    }
    void TearDown() override {
        g_pRuntimeErrorHook = m_savedHook;
        g_pCurrentSelf = nullptr;
        TempString_Reset();
    }

    // The one error reported so far, or "" when none (fails when more than one).
    std::string OnlyError() {
        EXPECT_LE(Errors().size(), 1u);
        return Errors().empty() ? std::string() : Errors().back();
    }

    static RValue Real(double d) { RValue v; v.val = d; v.flags = 0; v.kind = VALUE_REAL; return v; }
    static RValue Kind(uint32_t kind, int64_t payload = 0) { RValue v; v.v64 = payload; v.flags = 0; v.kind = kind; return v; }
    static RValue Str(const char* text) { RValue v = Kind(VALUE_UNDEFINED); RValue_AssignString(&v, text); return v; }

    // Display text of a value.
    static std::string Text(const RValue& v) { return RValue_ToTempText(&v); }

private:
    void (*m_savedHook)(const char*) = nullptr;
};
