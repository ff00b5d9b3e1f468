// Runtime errors and script exceptions: the one error report of the runtime and the built-ins,
// the report written against the running code and the script call stack, the native exception
// that carries a thrown script value, the showing of errors and the end of the program by an
// uncaught exception.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Files/Code/RValue.h"

// Formats a message of at most 1,023 characters and reports it. Once the variable-name tables
// exist this throws a ZKKSLException (on the main thread); before, or while errors are
// suppressed, it shows the error or only flags it and returns.
void Runtime_Error(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A runtime error met on another thread (a failed allocation of a job worker): kept, and raised
// on the main thread by Error_RaisePosted, which the frame loop calls at the start of each tick.
// The first text posted since the last raise is kept; later ones only go to the console.
void Error_PostFromThread(const char* text);
// A runtime error raised from deep inside a load whose callers cannot be unwound half-done: as
// Runtime_Error, but inside a script's try it is reported (and the game goes on) instead of
// thrown.
void Runtime_ErrorNoUnwind(const char* text);
void Error_RaisePosted();

// Called with every formatted message before it is reported (tests and the debugger link
// observe errors through it); null when nobody listens.
extern void (*g_pRuntimeErrorHook)(const char* message);
// Fills text with the " at <name> (line <n>) - <source line>\n" line of the running bytecode
// (empty when unknown); installed by the debug-information layer.
extern void (*g_pfnErrorCodeLine)(char* text, size_t size);

// The native exception: carries exactly one value, the thrown script value (a reference held).
// While an exception is in flight its value is a root of the collector.
class ZKKSLException {
public:
    explicit ZKKSLException(const RValue& value);
    ZKKSLException(const ZKKSLException& other);
    ZKKSLException& operator=(const ZKKSLException& other);
    ~ZKKSLException();

    RValue m_value;  // the thrown value

    // Visits the values of every live exception object (collector roots).
    static void ForEachLive(void (*visit)(RValue* value, void* user), void* user);

private:
    void Link();
    void Unlink();
    ZKKSLException* m_prevLive;  // live-exception list (main thread)
    ZKKSLException* m_nextLive;
};

// ---- global error state (main thread) ----------------------------------------------------
extern bool g_ErrorSuppressed;      // Runtime_Error only sets the raised flag
extern bool g_ErrorRaised;          // an error was reported while suppressed
extern bool g_ErrorOccurred;        // an error was shown (error_occurred)
extern bool g_ErrorAborted;         // an error ended the game; later Error_Show does nothing
extern bool g_ErrorDialogsEnabled;  // cleared by "-noerrors"
extern bool g_ErrorHeadless;        // "-headless": no dialogs at all
extern bool g_ErrorAbortOnAll;      // abort-on-every-error game option
extern RValue g_UnhandledHandler;   // uncaught-exception handler (undefined when none)
extern RValue g_PendingException;   // value being thrown through bytecode
extern bool g_PendingExceptionSet;  // pending flag
extern bool g_ExceptionUnwinding;   // an exception travels through bytecode frames

// The last shown error text (error_last): a new reference or null; and replacing it.
RefString* Error_GetLastText();
void Error_SetLastText(const char* text);

// Whether reports raise exceptions: true once the variable-name tables exist (the data-file
// load sets it); tests switch it.
extern bool g_ErrorThrowMode;

// The running-code context of the report (event dispatch and the room, time-line and shader
// runners set it): event type (-2 room creation code, -1 shader, 100000 time line), event
// number, object index, action index.
struct ErrorContext {
    int32_t eventType;      // event type of the running event (see above)
    int32_t eventNumber;    // event number (time step for a time line)
    int32_t objectIndex;    // object index (time line index for a time line)
    int32_t actionIndex;    // action index within the event
    const char* shaderName; // shader being compiled (event type -1)
    bool fragmentShader;    // that shader is a fragment shader
};
extern ErrorContext g_ErrorContext;

// Names used by the report header; the owning layers install them (null: "<undefined>").
extern const char* (*g_pfnErrorRoomName)();                 // the current room
extern const char* (*g_pfnErrorObjectName)(int objectIndex);
extern const char* (*g_pfnErrorTimeLineName)(int index);

// Reached when a shown error aborts: the game layer sets the pending room code and posts its
// quit message. Null: nothing beyond the aborted flag.
extern void (*g_pfnErrorAbortGame)();
// Ends the process with an exit code (default std::exit); tests install one that throws.
extern void (*g_pfnProcessExit)(int code);
// The exit code remembered by Exception_Unhandled.
extern int g_ProgramExitCode;
// Clears the keyboard and mouse state after a dialog (the input layer installs it).
extern void (*g_pfnClearInputState)();

// Builds the report of an error against the running code and the trace frames; throws it as a
// ZKKSLException (no_throw false and throw mode on) or shows it.
void Error_Report(const char* text, bool abort, bool noThrow);
// Shows a finished report (dialog unless headless or "-noerrors"; console; flags; abort).
void Error_Show(const char* text, bool abort);
// Unwinds to a bytecode try record, or throws / reports the pending exception.
void Exception_Throw();
// Pending exception = a copy of value, pending flag set, Exception_Throw.
void Exception_ThrowValue(const RValue& value);
// Ends the program for an uncaught exception value; never returns.
[[noreturn]] void Exception_Unhandled(const RValue& caught);
// Builds the ZKKSLException struct value into result.
void Exception_Create(RValue& result, const char* message, const char* longMessage, const char* script,
                      int line, const char* const* traces, int traceCount);
// Throws a "ReferenceError" exception with that message.
void JS_ThrowReferenceError(const char* message);
// Display text of a value as the uncaught report writes it (owned by the caller, MM_Free).
char* Error_ValueText(const RValue& value);

// The built-in exception_unhandled_handler and the internal try/throw built-ins.
void F_ExceptionUnhandledHandler(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_TryHook(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_TryUnhook(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Throw(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_FinishCatch(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_FinishFinally(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

// The bytecode interpreter's hook into the try records (null while no interpreter is linked):
// returns true when it found a try record and prepared the unwinding.
extern bool (*g_pfnBytecodeUnwind)();
