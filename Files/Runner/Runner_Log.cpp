// Log channels of start-up and the game loop, written through the platform's consoles.
#include "Files/Runner/Runner_Log.h"

#include <cstdarg>

#include "Platform/Console.h"

// Each channel gathers its printf-style arguments into a va_list and passes them to its console;
// the setters below choose extra outputs, and Log_Reset undoes them.
void Log_Startup(const char* format, ...)
{
    // The pointer may be null; returning before va_start leaves no va_list without its va_end.
    if (!g_VerboseConsole) return;
    va_list args;
    va_start(args, format);
    g_VerboseConsole->OutputV(format, args);
    va_end(args);
}

void Log_Debug(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    DebugConsole.OutputV(format, args);
    va_end(args);
}

void Log_Error(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    ErrorConsole.OutputV(format, args);
    va_end(args);
}

void Log_SetDebugOutput(const char* path)
{
    Console_SetVerbose(true);
    Console_SetDebugOutputFile(path);
}

void Log_SetErrorOutput(const char* path) { Console_SetErrorOutputFile(path); }

void Log_Reset()
{
    // Undoes both setters, whichever of them ran; a null path means no file.
    Console_SetVerbose(false);
    Console_SetDebugOutputFile(nullptr);
    Console_SetErrorOutputFile(nullptr);
}
