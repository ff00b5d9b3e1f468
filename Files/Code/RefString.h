// Shared reference-counted strings, the per-frame temporary text area, display texts of values
// and the conversions from text to numbers and booleans.
#pragma once

#include <cstddef>
#include <cstdint>

struct RValue;

// The shared string record that string values (kind 1) point to.
struct RefString {
    char*   m_text;      // zero-terminated UTF-8 text, or null
    int32_t m_refCount;  // number of values naming the record
    uint32_t m_length;   // low 31 bits: byte length; bit 31: the text is a literal, never freed

    static constexpr uint32_t LITERAL_BIT = 0x80000000u;

    // Owned copy of text, count 1; a null text gives a null text and length 0.
    static void Init(RefString* record, const char* text);
    // Count - 1 (atomically); at 0 frees the text (unless literal) and the record.
    static void Release(RefString* record);

    const char* Text() const { return m_text; }
    uint32_t Length() const { return m_length & ~LITERAL_BIT; }
    bool IsLiteral() const { return (m_length & LITERAL_BIT) != 0; }
};
static_assert(sizeof(RefString) == 16, "RefString is 16 bytes");

// New record from an owned copy of text (count 1).
RefString* RefString_New(const char* text);
// New record of exactly len bytes copied from data (zero byte added); data may hold zero bytes.
RefString* RefString_NewLength(const char* data, uint32_t len);
// New record that takes ownership of a text block allocated by the memory manager.
RefString* RefString_Adopt(char* text, uint32_t len);

// Value setters of strings.
void RValue_SetConstString(RValue* value, const char* text);   // literal record, no copy; kind 1
void RValue_AssignString(RValue* value, const char* text);     // releases the old value; owned copy; flags 0
void RValue_SetString(RValue* value, const char* text);        // owned copy; old payload not released, flags kept
// Releases the old value; owned copy of len bytes (kind 1, flags 0).
void RValue_AssignStringLength(RValue* value, const char* data, uint32_t len);
// Text of a string value, or null for other kinds or a null record.
const char* RValue_GetStringText(const RValue* value);
// Text of a string value, or the empty text (never null) for any other value.
const char* RValue_GetStringPtr(const RValue* value);

// Text helpers (owned texts come from the memory manager and are freed with String_Free).
char* String_Dup(const char* text);
char* String_Concat(const char* a, const char* b);
void String_Free(const char* text);
const char* String_Empty();
char* Int_ToText(int64_t value, char* buffer, int radix);
size_t String_BoundedLength(const char* data, size_t n);

// Per-frame temporary text: valid until the next TempString_Reset (start of every tick).
void* TempString_Alloc(size_t n);
void TempString_Reset();
// Copies text into the temporary area.
char* TempString_Dup(const char* text);
// Frees the scratch block and all overflow blocks (shutdown).
void TempString_Shutdown();

// Display text of a value, appended to a growable text: cursor, base and capacity are updated.
// The buffer is memory-manager memory (or null with capacity 0).
void RValue_ToText(char** cursor, char** base, int* capacity, const RValue* value);
void ToText_Append(char** cursor, char** base, int* capacity, const char* text);
// Display text of a value as a temporary text (valid for this frame).
const char* RValue_ToTempText(const RValue* value);
// Stores "function" or "function <name>" into value as a new owned string.
void Method_ToText(RValue* value, const RValue* method);

// The growable text used by the operators' error texts and string repetition.
struct TextBuffer {
    char*   m_text;      // zero-terminated text or null
    int32_t m_capacity;  // allocated bytes
    int32_t m_length;    // used bytes, terminator excluded
};
void TextBuffer_Reserve(TextBuffer* buffer, int n);
void TextBuffer_Append(TextBuffer* buffer, const char* text);
void TextBuffer_AppendValue(TextBuffer* buffer, const RValue* value);
void TextBuffer_Free(TextBuffer* buffer);

// Text to values: true on success, the result written through the pointer.
bool String_ParseNumber(const char* text, double* out);
bool String_ToBool(const char* text, bool* out);
bool String_ToInt32(const char* text, int* out);
bool String_ToInt64(const char* text, int64_t* out);

// DebugConsole_Printf (format into 1,024 bytes, write to the debug console) is in Platform/Console.h.
// Reports text through Runtime_Error; the text is an argument, never a format.
void Runtime_ErrorText(const char* text);
