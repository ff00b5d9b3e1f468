// Console channels through which all logging goes: DebugConsole (diagnostics, "-debugoutput"
// log file), ErrorConsole (warnings, errors, memory reports, "-output" log file), the verbose
// start-up console (silent unless switched on), and the error-text consoles that collect the
// text of one error report.
#pragma once

#include <cstdarg>
#include <cstdint>

class tagIConsole {
public:
    constexpr tagIConsole() = default;
    virtual ~tagIConsole() = default;
    virtual bool IsEnabled() { return true; }
    virtual void Output(const char* format, ...) __attribute__((format(printf, 2, 3)));
    virtual void OutputV(const char* format, va_list args) = 0;
};

// A logging console: standard output, the output callback, debug-string output and its log
// file. The flag chooses the log file: set for the "-debugoutput" file, clear for "-output".
class TConsole : public tagIConsole {
public:
    constexpr explicit TConsole(bool debugLog) : m_word(0), m_debugLog(debugLog) {}
    void OutputV(const char* format, va_list args) override;

private:
    int32_t m_word;   // unused
    bool m_debugLog;  // chooses the "-debugoutput" log file
};

// Discards its output.
class DummyConsole : public tagIConsole {
public:
    constexpr DummyConsole() = default;
    void OutputV(const char*, va_list) override {}
};

// Collects the text of one error report in a growable memory-manager text.
class TErrStreamConsole : public tagIConsole {
public:
    TErrStreamConsole();
    ~TErrStreamConsole() override;
    TErrStreamConsole(const TErrStreamConsole&) = delete;
    TErrStreamConsole& operator=(const TErrStreamConsole&) = delete;
    void OutputV(const char* format, va_list args) override;

    const char* Text() const { return m_text != nullptr ? m_text : ""; }
    uint32_t Length() const { return m_length; }
    uint32_t Capacity() const { return m_capacity; }
    void Clear();

private:
    uint32_t m_capacity;  // bytes of m_text
    char* m_text;         // zero-terminated collected text
    uint32_t m_length;    // bytes used, without the terminator
};

extern TConsole& DebugConsole;
extern TConsole& ErrorConsole;
// The verbose start-up console: discards its output until Console_SetVerbose(true) (the
// "-debugoutput" option) makes it behave as DebugConsole.
extern tagIConsole* g_VerboseConsole;

void Console_SetVerbose(bool on);
// Log files appended to by DebugConsole ("-debugoutput") and ErrorConsole ("-output"); null or
// "" for none.
void Console_SetDebugOutputFile(const char* path);
void Console_SetErrorOutputFile(const char* path);
// Debug-string output ("-outputdebugstring", debug_event "OutputDebugOn"/"OutputDebugOff"):
// every console text also goes to standard error.
void Console_SetOutputDebugString(bool on);
bool Console_GetOutputDebugString();
// The debug overlay's log window receives every formatted console text.
typedef void (*Console_OutputCallback)(const char* text);
void Console_SetOutputCallback(Console_OutputCallback callback);
Console_OutputCallback Console_GetOutputCallback();
// The game's major version (general header of the data file): below 2 the text goes to
// standard output unchanged; from 2 on with "\r\n" and "\n\r" turned into "\n".
void Console_SetGameMajorVersion(int major);

// printf-style shortcuts.
void DebugConsole_Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void ErrorConsole_Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void VerboseConsole_Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
