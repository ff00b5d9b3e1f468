// Crash handling of the runner.
#include "Win32/Win32_Crash.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Files/Script/Script_Main.h"
#include "Host/Crash/Host_Crash.h"

namespace {
// Appends text to the buffer without the C library's formatting (used in the signal handler).
void Append(char* buffer, size_t size, size_t& at, const char* text)
{
    while (text && *text && at + 1 < size) buffer[at++] = *text++;
}

void AppendNumber(char* buffer, size_t size, size_t& at, long v)
{
    char digits[24];
    int n = 0;
    bool negative = v < 0;
    unsigned long u = negative ? 0ul - static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
    do {
        digits[n++] = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u && n < 22);
    if (negative) digits[n++] = '-';
    while (n > 0 && at + 1 < size) buffer[at++] = digits[--n];
}

// The frames of the trace-frame head cell in use (the compiled game's own when it names one), as
// debug_get_callstack reads them.
const char* RunningName()
{
    ScriptTraceFrame* top = ScriptTraceFrame_Top();
    return top ? top->name : nullptr;
}
}  // namespace

size_t Crash_ScriptStack(char* buffer, size_t size)
{
    size_t at = 0;
    int guard = 0;
    // The entries of debug_get_callstack (at most 100): the name, then ":" and the 1-based line
    // when the frame has one.
    for (ScriptTraceFrame* f = ScriptTraceFrame_Top(); f && guard < 100; f = f->previous, ++guard) {
        Append(buffer, size, at, f->name ? f->name : "");
        if (f->line >= 0) {
            Append(buffer, size, at, ":");
            AppendNumber(buffer, size, at, static_cast<long>(f->line) + 1);
        }
        Append(buffer, size, at, "\n");
    }
    if (size) buffer[at < size ? at : size - 1] = 0;
    return at;
}

void Crash_Install(const char* dir, bool fullReport)
{
    HostCrash_SetStackProvider(Crash_ScriptStack);
    HostCrash_SetNameProvider(RunningName);
    HostCrash_Install(dir, fullReport);
}

void AssertionHandler(int type, const char* file, int line, const char* text)
{
    std::printf("Error type %d at %s line %d in %s", type, file ? file : "", line, text ? text : "");
    std::fflush(stdout);
    std::_Exit(1);
}
