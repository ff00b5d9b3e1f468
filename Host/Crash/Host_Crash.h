// Crash handling: fatal signals (segmentation fault, bus error, arithmetic fault, illegal
// instruction, abort) are caught on an alternate stack; the handler prints what the script
// engine was doing, writes a crash report (signal, address, script call stack, native backtrace,
// and with the full option the memory map) with async-signal-safe calls, and ends the process
// with _exit(1).
#pragma once

#include <cstddef>

// Installs the handlers. reportDir is the folder for the report (created when a report is
// written; empty: no report file). fullReport adds the process's memory map to the report.
bool HostCrash_Install(const char* reportDir, bool fullReport);
// Changes the folder of the report of an installed handler (empty: no report file).
// makeParents: the save area, whose per-user root may not exist yet on this platform, is made
// with its parents; a folder given on the command line is made alone (its parent must exist).
void HostCrash_SetReportFolder(const char* reportDir, bool makeParents = false);
void HostCrash_Uninstall();
// The report file the handler will write ("" when none).
const char* HostCrash_ReportPath();

// Fills buffer with the script call stack as lines of text; must only read memory (it runs in
// the signal handler). Returns the number of bytes written.
using HostCrash_StackProvider = size_t (*)(char* buffer, size_t size);
void HostCrash_SetStackProvider(HostCrash_StackProvider provider);
// Name of the code running now (or null); read by the handler.
using HostCrash_NameProvider = const char* (*)();
void HostCrash_SetNameProvider(HostCrash_NameProvider provider);

// Writes the report for a signal and ends the process (also used by the assertion hook).
[[noreturn]] void HostCrash_Report(int signal, const void* address);
