// Console lines of the data structures and buffers: the debug and the error channel, with a
// listener that sees every line (tests and the debugger link observe the messages through it).
#pragma once

// A line on the debug console (printf rules).
void DS_DebugOutput(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A line on the error console (printf rules).
void DS_ErrorOutput(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Receives every formatted line with its channel (0 debug, 1 error); null removes it.
typedef void (*DS_LogHook)(int channel, const char* text);
void DS_SetLogHook(DS_LogHook hook);
