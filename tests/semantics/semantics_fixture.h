// Shared helpers of the semantics tests: capturing runtime errors without dialogs or
// exceptions, and small value constructors.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Code/Code_Error.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"

// Collects the messages of Runtime_Error while reports return instead of throwing: throw mode
// off, no dialogs, and the aborted flag set so that nothing is shown or ends the game.
class ErrorCapture {
public:
    // Saves the five globals before changing them, so the destructor can put them back. The
    // message list is shared by all instances, so creating a second capture also empties what the
    // first has collected.
    ErrorCapture()
    {
        s_messages.clear();
        m_savedHook = g_pRuntimeErrorHook;
        m_savedSuppressed = g_ErrorSuppressed;
        m_savedThrow = g_ErrorThrowMode;
        m_savedHeadless = g_ErrorHeadless;
        m_savedAborted = g_ErrorAborted;
        // The hook is a plain function pointer, so the lambda cannot capture the instance and has
        // to write to a static list. A null message is stored as an empty string, which keeps the
        // count right.
        g_pRuntimeErrorHook = [](const char* message) { s_messages.push_back(message ? message : ""); };
        g_ErrorSuppressed = false;
        g_ErrorThrowMode = false;
        g_ErrorHeadless = true;
        g_ErrorAborted = true;
    }
    ~ErrorCapture()
    {
        // Restores what was found at construction, so nested captures must end in reverse order of
        // creation.
        g_pRuntimeErrorHook = m_savedHook;
        g_ErrorSuppressed = m_savedSuppressed;
        g_ErrorThrowMode = m_savedThrow;
        g_ErrorHeadless = m_savedHeadless;
        g_ErrorAborted = m_savedAborted;
    }
    const std::vector<std::string>& Messages() const { return s_messages; }
    // An empty result means either that nothing was reported or that the last message was empty;
    // Messages() tells the two apart.
    std::string Last() const { return s_messages.empty() ? std::string() : s_messages.back(); }
    void Clear() { s_messages.clear(); }

private:
    static inline std::vector<std::string> s_messages;
    void (*m_savedHook)(const char*);
    bool m_savedSuppressed, m_savedThrow, m_savedHeadless, m_savedAborted;
};

inline RValue MakeReal(double d) { RValue v; v.val = d; v.flags = 0; v.kind = VALUE_REAL; return v; }
inline RValue MakeBool(bool b) { RValue v; v.val = b ? 1.0 : 0.0; v.flags = 0; v.kind = VALUE_BOOL; return v; }
// The whole 64-bit payload is cleared first, so the half that v32 does not cover holds no leftover
// bits.
inline RValue MakeInt32(int32_t n) { RValue v; v.v64 = 0; v.v32 = n; v.flags = 0; v.kind = VALUE_INT32; return v; }
inline RValue MakeInt64(int64_t n) { RValue v; v.v64 = n; v.flags = 0; v.kind = VALUE_INT64; return v; }
inline RValue MakeUndefined() { RValue v; v.v64 = 0; v.flags = 0; v.kind = VALUE_UNDEFINED; return v; }
inline RValue MakeUnset() { RValue v; v.v64 = 0; v.flags = 0; v.kind = VALUE_UNSET; return v; }
inline RValue MakeNull() { RValue v; v.v64 = 0; v.flags = 0; v.kind = VALUE_NULL; return v; }
inline RValue MakePtr(void* p) { RValue v; v.ptr = p; v.flags = 0; v.kind = VALUE_PTR; return v; }
inline RValue MakeString(const char* text)
{
    RValue v;
    v.v64 = 0;
    v.flags = 0;
    // The value gets a defined kind that holds no string before RValue_AssignString is handed it.
    v.kind = VALUE_UNDEFINED;
    RValue_AssignString(&v, text);
    return v;
}
// Compares the kind under the mask, so extra bits do not hide a string. Other kinds and missing
// text give an empty string, the same as a string that is really empty.
inline std::string TextOf(const RValue& v)
{
    if ((v.kind & RVALUE_KIND_MASK) != VALUE_STRING || !v.pRefString || !v.pRefString->m_text) return std::string();
    return v.pRefString->m_text;
}

// A value that releases itself.
struct OwnedValue {
    RValue v;
    // Takes over the duty to release the value, so the caller must not free it as well.
    explicit OwnedValue(const RValue& value) : v(value) {}
    ~OwnedValue() { RValue_Free(&v); }
    OwnedValue(const OwnedValue&) = delete;
    OwnedValue& operator=(const OwnedValue&) = delete;
    RValue* get() { return &v; }
};
