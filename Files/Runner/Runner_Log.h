// Log channels of start-up and the game loop: the verbose start-up console (silent unless
// -debugoutput names a file), the debug console and the error console (Platform/Console).
#pragma once

void Log_Startup(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Log_Debug(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Log_Error(const char* format, ...) __attribute__((format(printf, 1, 2)));

// -debugoutput: the start-up console then writes as the debug console does, and the debug
// console's output also goes to the file. -output: the error console also appends to the file.
void Log_SetDebugOutput(const char* path);
void Log_SetErrorOutput(const char* path);
// Closes the files and turns the start-up console silent again.
void Log_Reset();
