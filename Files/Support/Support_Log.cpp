// Console lines of the data structures and buffers: formatted once, handed to the listener (if
// any) and written to the debug or the error console.
#include "Files/Support/Support_Log.h"

#include <cstdarg>
#include <cstdio>

#include "Platform/Console.h"

static DS_LogHook s_logHook = nullptr;

void DS_SetLogHook(DS_LogHook hook) { s_logHook = hook; }

static void DS_Output(int channel, const char* format, va_list args) {
    char text[4096];
    vsnprintf(text, sizeof(text), format, args);
    if (s_logHook) s_logHook(channel, text);
    (channel == 0 ? DebugConsole : ErrorConsole).Output("%s", text);
}

void DS_DebugOutput(const char* format, ...) {
    va_list args;
    va_start(args, format);
    DS_Output(0, format, args);
    va_end(args);
}

void DS_ErrorOutput(const char* format, ...) {
    va_list args;
    va_start(args, format);
    DS_Output(1, format, args);
    va_end(args);
}
