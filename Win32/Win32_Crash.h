// Crash handling of the runner: installs the fatal-signal report with the script call stack
// and the running code's name, and the assertion hook.
#pragma once

#include <cstddef>

// Installs crash handling (-minidump, -fullminidump, -headless): the report goes into dir.
void Crash_Install(const char* dir, bool fullReport);
// Prints "Error type %d at %s line %d in %s" and ends the program with status 1.
[[noreturn]] void AssertionHandler(int type, const char* file, int line, const char* text);
// Writes the script call stack (innermost first) into buffer; reads memory only.
size_t Crash_ScriptStack(char* buffer, size_t size);
