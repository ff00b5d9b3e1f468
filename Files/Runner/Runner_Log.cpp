// Log channels of start-up and the game loop.
#include "Files/Runner/Runner_Log.h"

#include <cstdarg>
#include <cstdio>

namespace {
FILE* g_debugFile = nullptr;   // -debugoutput file
FILE* g_errorFile = nullptr;   // -output file
bool g_startupVerbose = false;

void Write(FILE* stream, FILE* copy, const char* format, va_list args)
{
    va_list again;
    va_copy(again, args);
    std::vfprintf(stream, format, args);
    std::fflush(stream);
    if (copy) {
        std::vfprintf(copy, format, again);
        std::fflush(copy);
    }
    va_end(again);
}
}  // namespace

void Log_Startup(const char* format, ...)
{
    if (!g_startupVerbose) return;
    va_list args;
    va_start(args, format);
    Write(stdout, g_debugFile, format, args);
    va_end(args);
}

void Log_Debug(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    Write(stdout, g_debugFile, format, args);
    va_end(args);
}

void Log_Error(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    Write(stderr, g_errorFile, format, args);
    va_end(args);
}

void Log_SetDebugOutput(const char* path)
{
    g_startupVerbose = true;
    if (g_debugFile) std::fclose(g_debugFile);
    g_debugFile = path && *path ? std::fopen(path, "w") : nullptr;
}

void Log_SetErrorOutput(const char* path)
{
    if (g_errorFile) std::fclose(g_errorFile);
    g_errorFile = path && *path ? std::fopen(path, "a") : nullptr;
}

void Log_Reset()
{
    if (g_debugFile) std::fclose(g_debugFile);
    if (g_errorFile) std::fclose(g_errorFile);
    g_debugFile = g_errorFile = nullptr;
    g_startupVerbose = false;
}
