// Runtime errors and script exceptions: Runtime_Error, the report against the running code and
// the trace frames, the ZKKSLException value and native exception, showing errors, the bytecode
// throw path and the end of the program by an uncaught exception.
#include "Files/Code/Code_Error.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "Files/Code/Array.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_ErrorDialog.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/GC.h"
#include "Files/Code/RefString.h"
#include "Files/Code/VM.h"
#include "Files/Script/Script_Main.h"
#include "Files/Variable/ZKObjectBase.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"

// Main thread code reaches this hook through Runtime_Error, Runtime_ErrorNoUnwind and
// Error_RaisePosted, after the suppression check and before the report is built. A direct call of
// Error_Report does not pass through it.
void (*g_pRuntimeErrorHook)(const char* message) = nullptr;

bool g_ErrorSuppressed = false;
bool g_ErrorRaised = false;
bool g_ErrorOccurred = false;
bool g_ErrorAborted = false;
bool g_ErrorDialogsEnabled = true;
bool g_ErrorHeadless = false;
bool g_ErrorAbortOnAll = false;
// Starts as a proper undefined value, so F_ExceptionUnhandledHandler can hand it out as the
// previous handler on its first call.
RValue g_UnhandledHandler = {{0.0}, 0, VALUE_UNDEFINED};
RValue g_PendingException = {{0.0}, 0, VALUE_UNDEFINED};
bool g_PendingExceptionSet = false;
bool g_ExceptionUnwinding = false;
bool g_ErrorThrowMode = false;
// The start values select the default branch of Error_Report: event type 0, no object (-1) and
// action index 0, which is printed as action number 1.
ErrorContext g_ErrorContext = {0, 0, -1, 0, nullptr, false};
const char* (*g_pfnErrorRoomName)() = nullptr;
const char* (*g_pfnErrorObjectName)(int objectIndex) = nullptr;
const char* (*g_pfnErrorTimeLineName)(int index) = nullptr;
void (*g_pfnErrorAbortGame)() = nullptr;
void (*g_pfnClearInputState)() = nullptr;
void (*g_pfnErrorCodeLine)(char* text, size_t size) = nullptr;
int g_ProgramExitCode = 0;
bool (*g_pfnBytecodeUnwind)() = nullptr;

namespace {

// std::exit runs the atexit handlers and static destructors. The function pointer type does not
// carry noreturn, so Exception_Unhandled still needs its own ending after the call.
[[noreturn]] void DefaultProcessExit(int code)
{
    std::exit(code);
}

// The thread that ran the static initialisers: the main thread. Only it raises exceptions.
const std::thread::id g_mainThread = std::this_thread::get_id();

// Holds one reference of its own; Error_GetLastText adds another for its caller.
RefString* g_lastErrorText = nullptr;
// Built on first use by ExceptionPrototype and registered as a permanent root, so the plain
// pointer stays valid across collections.
ZKObjectBase* g_exceptionPrototype = nullptr;
// The error text another thread posted for the main thread (fixed storage: the poster may be
// out of memory).
std::mutex g_postedMutex;
char g_postedText[1024];
// True while g_postedText holds a text not yet raised. Both are read and written under
// g_postedMutex.
bool g_posted = false;
// Head of the doubly linked list that ForEachLive walks. Link adds exceptions made on the main
// thread and no others.
ZKKSLException* g_liveExceptions = nullptr;

const char* OrUndefined(const char* text)
{
    return text ? text : "<undefined>";
}

// toString of exception structs: the display text of the struct, its members listed (the text
// form of the value itself would call this toString again and find the struct being printed).
void ExceptionToString(RValue& result, CInstance* self, CInstance*, int, RValue*)
{
    if (!self) {
        RValue_AssignString(&result, "");
        return;
    }
    Struct_ToText(&result, reinterpret_cast<ZKObjectBase*>(self));
}

// The class name in double brackets differs from that of the instances, so IsExceptionStruct does
// not take the prototype itself for an exception.
ZKObjectBase* ExceptionPrototype()
{
    if (g_exceptionPrototype) return g_exceptionPrototype;
    ZKObjectBase* proto = ZKObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    // Rooted before the toString reference is created, because further allocations could otherwise
    // collect the new object.
    GC_AddPermanentRoot(proto);
    proto->m_className = "[[ZKKSLException]]";
    proto->m_flags |= OBJECT_FLAG_EXTENSIBLE;
    CScriptRef* toString = new CScriptRef();
    toString->m_builtin = ExceptionToString;
    proto->AddObject("toString", toString);
    g_exceptionPrototype = proto;
    return proto;
}

void AppendTraceTexts(std::string* script, char*** texts, int* count)
{
    *count = 0;
    *texts = nullptr;
    int depth = ScriptTraceFrame_Depth();
    if (depth <= 0) return;
    *texts = static_cast<char**>(MM_Alloc(sizeof(char*) * (size_t)depth));
    char line[1200];
    // The depth check keeps the writes inside the array, which was sized from the depth read
    // before.
    for (ScriptTraceFrame* f = ScriptTraceFrame_Top(); f && *count < depth; f = f->previous) {
        const char* name = f->name ? f->name : "";
        // A negative line number means the line is unknown, so the name stands alone.
        if (f->line < 0) std::snprintf(line, sizeof line, "%s", name);
        else std::snprintf(line, sizeof line, "%s (line %d)", name, f->line);
        (*texts)[(*count)++] = String_Dup(line);
        // Takes the full name rather than the formatted line, which is cut at 1,199 characters.
        if (*count == 1) *script = name;
    }
}

// Recognises the structs of Exception_Create by class name. The order of the tests matters: the
// object pointer and its class name may each be null and are checked before strcmp reads them.
bool IsExceptionStruct(const RValue& value)
{
    return (value.kind & RVALUE_KIND_MASK) == VALUE_OBJECT && value.pObj && value.pObj->m_className &&
           std::strcmp(value.pObj->m_className, "ZKKSLException") == 0;
}

// Returns the text of a struct member, or null when there is no such member. The text is borrowed:
// copy it before releasing the struct.
const char* StringVar(ZKObjectBase* object, const char* name)
{
    RValue* cell = ZKObjectBase_FindVarByName(object, name);
    if (!cell) return nullptr;
    return RValue_GetStringText(cell);
}

}  // namespace

void (*g_pfnProcessExit)(int code) = DefaultProcessExit;

// ---- ZKKSLException ---------------------------------------------------------------------------

ZKKSLException::ZKKSLException(const RValue& value)
{
    RValue_CopyConstruct(&m_value, &value);
    Link();
}

// Throwing a named exception object may copy it, so each copy holds its own reference and takes
// its own place in the live list.
ZKKSLException::ZKKSLException(const ZKKSLException& other)
{
    RValue_CopyConstruct(&m_value, &other.m_value);
    Link();
}

// Replaces the value and leaves the list links alone, since they belong to the object and not to
// what it carries.
ZKKSLException& ZKKSLException::operator=(const ZKKSLException& other)
{
    if (this != &other) RValue_Assign(&m_value, &other.m_value);
    return *this;
}

// Leaves the list before freeing the value, so ForEachLive cannot meet a value that has already
// been released.
ZKKSLException::~ZKKSLException()
{
    Unlink();
    RValue_Free(&m_value);
}

// Puts the object at the head of the list. On other threads the links stay null, because the list
// has no lock.
void ZKKSLException::Link()
{
    m_prevLive = nullptr;
    m_nextLive = nullptr;
    if (std::this_thread::get_id() != g_mainThread) return;
    m_nextLive = g_liveExceptions;
    if (g_liveExceptions) g_liveExceptions->m_prevLive = this;
    g_liveExceptions = this;
}

void ZKKSLException::Unlink()
{
    // An object with no predecessor that is not the head was never linked, or is already unlinked.
    // This lets the destructor call Unlink for exceptions of any thread.
    if (g_liveExceptions != this && !m_prevLive) return;
    if (m_prevLive) m_prevLive->m_nextLive = m_nextLive;
    else g_liveExceptions = m_nextLive;
    if (m_nextLive) m_nextLive->m_prevLive = m_prevLive;
    m_prevLive = m_nextLive = nullptr;
}

void ZKKSLException::ForEachLive(void (*visit)(RValue* value, void* user), void* user)
{
    // The next link is read after the visit, so the visitor must not destroy the exception it is
    // given.
    for (ZKKSLException* e = g_liveExceptions; e; e = e->m_nextLive) visit(&e->m_value, user);
}

// ---- last error text --------------------------------------------------------------------------

RefString* Error_GetLastText()
{
    if (g_lastErrorText) ++g_lastErrorText->m_refCount;
    return g_lastErrorText;
}

void Error_SetLastText(const char* text)
{
    // The old string is released after the new one is made, since text may point into the old one.
    RefString* old = g_lastErrorText;
    g_lastErrorText = text ? RefString_New(text) : nullptr;
    if (old) RefString::Release(old);
}

// ---- errors from other threads ---------------------------------------------------------------

void Error_PostFromThread(const char* text)
{
    const char* message = text ? text : "";
    {
        std::lock_guard<std::mutex> lock(g_postedMutex);
        if (!g_posted) {
            std::snprintf(g_postedText, sizeof g_postedText, "%s", message);
            g_posted = true;
            return;
        }
    }
    // Reached when an earlier text is still waiting. The lock is already released here, so slow
    // console output does not hold up other threads.
    ErrorConsole_Printf("ERROR!!! :: %s\n", message);
}

void Error_RaisePosted()
{
    // The text is copied out under the lock and reported after it is released. The hook and the
    // dialog can then take their time while a worker posts the next error.
    char text[sizeof g_postedText];
    {
        std::lock_guard<std::mutex> lock(g_postedMutex);
        if (!g_posted) return;
        std::memcpy(text, g_postedText, sizeof text);
        g_posted = false;
    }
    // Shown as an error without unwinding the main thread: the worker's caller already got null
    // and copes with it, and the size asked for often comes from outside input (a download, an
    // archive), which must not end the game.
    if (g_ErrorSuppressed) {
        // The posted slot has been emptied by now, so a suppressed error leaves the raised flag
        // and its text is dropped.
        g_ErrorRaised = true;
        return;
    }
    if (g_pRuntimeErrorHook) g_pRuntimeErrorHook(text);
    Error_Report(text, false, true);
}

// ---- reporting -------------------------------------------------------------------------------

namespace {

// A runtime error whose text is made: on another thread to the console alone (other threads
// never raise script exceptions nor reach the main thread's observers), else to the hook and
// reported.
void RaiseText(const char* message, bool abort, bool noThrow)
{
    if (std::this_thread::get_id() != g_mainThread) {
        ErrorConsole_Printf("ERROR!!! :: %s\n", message);
        return;
    }
    if (g_pRuntimeErrorHook) g_pRuntimeErrorHook(message);
    // Both callers return early while errors are suppressed, so this second test matters when the
    // flag was switched on in between, for instance by the hook.
    if (!g_ErrorSuppressed) Error_Report(message, abort, noThrow);
}

}  // namespace

void Runtime_Error(const char* format, ...)
{
    // Checked before formatting: a suppressed error costs no text work and does not reach the
    // hook. The caller sees it through g_ErrorRaised.
    if (g_ErrorSuppressed) {
        g_ErrorRaised = true;
        return;
    }
    char buffer[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format ? format : "", args);
    va_end(args);
    RaiseText(buffer, true, false);
}

// In throw mode the abort argument is false, so the error is shown and the game may go on. With
// throw mode off it is true, as in Runtime_Error. Either way no exception leaves this function.
void Runtime_ErrorNoUnwind(const char* text)
{
    if (g_ErrorSuppressed) {
        g_ErrorRaised = true;
        return;
    }
    // Outside a try this is Runtime_Error itself; inside one, the error a catch would have taken.
    RaiseText(text ? text : "", !g_ErrorThrowMode, true);
}

// Collects the trace and the source line, builds the header for the running event, then takes one
// of two ways out: a thrown exception struct, or the text shown by Error_Show. In the first case
// the function does not return, so callers must be ready to be unwound.
void Error_Report(const char* text, bool abort, bool noThrow)
{
    const char* message = text ? text : "";
    // Action indexes count from 0 and the report counts from 1. The number found in a code name
    // below replaces this one.
    int action = g_ErrorContext.actionIndex + 1;

    std::string script;
    char** traces = nullptr;
    int traceCount = 0;
    AppendTraceTexts(&script, &traces, &traceCount);

    // The source line of the running bytecode, when the debug-information file maps it; an
    // object's event code, named "ksl_Object..._<n>" there, gives its action number n.
    char codeLine[1024];
    codeLine[0] = 0;
    if (g_pfnErrorCodeLine) g_pfnErrorCodeLine(codeLine, sizeof codeLine);
    int line = 0;
    if (const char* at = std::strstr(codeLine, " (line ")) line = std::atoi(at + 7);
    if (std::strncmp(codeLine, " at ksl_Object", 14) == 0) {
        const char* nameEnd = std::strstr(codeLine + 4, " (line ");
        const char* digits = nameEnd;
        while (digits && digits > codeLine + 4 && digits[-1] >= '0' && digits[-1] <= '9') --digits;
        // Needs at least one digit and at most nine, so the number fits an int. Otherwise the
        // action index of the context stands.
        if (digits && digits < nameEnd && nameEnd - digits < 10) action = std::atoi(digits);
    }

    // A heap block keeps 32 KB off the stack of the failing code. The snprintf calls below cut
    // longer reports at this size.
    char* header = static_cast<char*>(MM_Alloc(32768));
    switch (g_ErrorContext.eventType) {
    case -2:
        std::snprintf(header, 32768, "%sFATAL ERROR in Room Creation Code for room %s\n\n\n%s\n", "",
                      OrUndefined(g_pfnErrorRoomName ? g_pfnErrorRoomName() : nullptr), message);
        break;
    case -1:
        std::snprintf(header, 32768, "%s%s\n\n\n%s\n",
                      g_ErrorContext.fragmentShader ? "FATAL ERROR in Fragment Shader compilation\n\nShaderName: "
                                                    : "FATAL ERROR in Vertex Shader compilation\n\nShaderName: ",
                      OrUndefined(g_ErrorContext.shaderName), message);
        break;
    case 100000:
        std::snprintf(header, 32768, "%sERROR in\naction number %d\nat time step%d\nof time line %s:\n\n\n%s", "",
                      action, g_ErrorContext.eventNumber,
                      OrUndefined(g_pfnErrorTimeLineName ? g_pfnErrorTimeLineName(g_ErrorContext.objectIndex) : nullptr),
                      message);
        break;
    default:
        std::snprintf(header, 32768, "%sERROR in\naction number %d\nof %s\nfor object %s:\n\n\n%s", "", action,
                      Event_Name(g_ErrorContext.eventType, g_ErrorContext.eventNumber),
                      OrUndefined(g_pfnErrorObjectName ? g_pfnErrorObjectName(g_ErrorContext.objectIndex) : nullptr),
                      message);
        break;
    }

    // Appended to the header before the two ways out part, so the thrown longMessage and the shown
    // text both contain the source line.
    if (codeLine[0]) {
        const size_t used = std::strlen(header);
        std::snprintf(header + used, 32768 - used, "\n%s", codeLine);
    }

    if (!noThrow && g_ErrorThrowMode) {
        RValue value;
        RValue_SetUndefined(&value);
        // The innermost trace frame names the script; without one, the bytecode being run.
        const char* running = VM_RunningCodeName();
        const char* scriptName = !script.empty() ? script.c_str() : running ? running : "unknown";
        Exception_Create(value, message, header, scriptName, line, traces, traceCount);
        // Everything allocated here is freed before the throw, since nothing after it runs.
        // Exception_Create has made its own copies of the texts by then.
        for (int i = 0; i < traceCount; ++i) String_Free(traces[i]);
        MM_Free(traces);
        MM_Free(header);
        // The exception takes its own reference to the struct, so the local one is dropped before
        // throwing.
        ZKKSLException exception(value);
        RValue_Free(&value);
        throw exception;
    }

    for (int i = 0; i < traceCount; ++i) String_Free(traces[i]);
    MM_Free(traces);
    // The header with its line feed; the bytecode line (already part of the header) brings its own.
    TErrStreamConsole console;
    console.Output(codeLine[0] ? "%s" : "%s\n", header);
    MM_Free(header);
    Error_Show(console.Text(), abort);
}

// Shows the text, stores it as the last error and decides whether the game ends. An abort asked
// for by the caller or by g_ErrorAbortOnAll is final. Otherwise the dialog's answer decides, and
// without a dialog the game goes on.
void Error_Show(const char* text, bool abort)
{
    // Once an error has ended the game, later ones are ignored, so the first fatal text stays the
    // last error and the abort hook runs once.
    if (g_ErrorAborted) return;
    bool abortNow = g_ErrorAbortOnAll || abort;
    if (!g_ErrorHeadless && g_ErrorDialogsEnabled) {
        if (abortNow) Error_ShowDialog(text, false);
        else abortNow = Error_ShowDialog(text, true);
    }
    if (g_pfnClearInputState) g_pfnClearInputState();
    Error_SetLastText(text ? text : "");
    if (!g_ErrorSuppressed) ErrorConsole_Printf("ERROR!!! :: %s\n", text ? text : "");
    g_ErrorOccurred = true;
    if (abortNow) {
        // Set before the hook is called, so an error raised inside the hook does not start a
        // second abort.
        g_ErrorAborted = true;
        if (g_pfnErrorAbortGame) g_pfnErrorAbortGame();
    }
}

// ---- exception values -------------------------------------------------------------------------

void Exception_Create(RValue& result, const char* message, const char* longMessage, const char* script, int line,
                      const char* const* traces, int traceCount)
{
    // Fetched before the new object exists: the first call allocates, and the object is not yet
    // rooted at that point.
    ZKObjectBase* proto = ExceptionPrototype();
    ZKObjectBase* object = ZKObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    // Rooted while the fields are made: each of them may allocate.
    GCRoots_Push(object);
    object->m_className = "ZKKSLException";
    object->m_prototype = proto;
    // The prototype is stored directly into the field, so the collector has to be told about the
    // new link.
    GC_WriteBarrier(object, proto);
    object->AddString("message", message ? message : "");
    object->AddString("longMessage", longMessage ? longMessage : "");
    object->AddString("script", script ? script : "unknown");
    object->AddReal("line", (double)line);
    RValue stack;
    RValue_SetUndefined(&stack);
    // A negative count is treated as 0, which gives an empty stacktrace array rather than a
    // missing member.
    RefDynamicArrayOfRValue* array = RValue_AssignNewArray(&stack, traceCount > 0 ? traceCount : 0);
    for (int i = 0; i < traceCount && array; ++i) {
        RValue* element = Array_ElementAt(array, i);
        RValue_SetUndefined(element);
        RValue_AssignString(element, traces[i] ? traces[i] : "");
    }
    object->AddRValue("stacktrace", &stack);
    RValue_Free(&stack);
    // Unrooted after the last allocation. What follows only moves the pointer into result, which
    // must hold a valid value on entry because it is freed first.
    GCRoots_Pop(1);

    RValue_Free(&result);
    result.pObj = object;
    result.flags = 0;
    result.kind = VALUE_OBJECT;
}

namespace {
// The text of a thrown value as the script language writes it ("1.5", "Infinity"); a value that
// does not convert keeps the runtime's own text: without one the uncaught throw would vanish and
// the game go on as if nothing had been thrown.
std::string ThrownValueText(const RValue& value)
{
    RValue text;
    RValue_SetUndefined(&text);
    // The conversion works on a copy, so the thrown value stays as it was.
    RValue copy;
    RValue_CopyConstruct(&copy, &value);
    std::string out;
    if (JS_ToString(&text, &copy) == CONVERT_OK && (text.kind & RVALUE_KIND_MASK) == VALUE_STRING) {
        const char* t = RValue_GetStringText(&text);
        out = t ? t : "";
    } else {
        char* own = Error_ValueText(value);
        out = own;
        String_Free(own);
    }
    RValue_Free(&text);
    RValue_Free(&copy);
    return out;
}
}  // namespace

// Strings are duplicated directly; other kinds go through RValue_ToText, whose buffer is copied
// and freed. If no buffer was made, the result is an empty text.
char* Error_ValueText(const RValue& value)
{
    if ((value.kind & RVALUE_KIND_MASK) == VALUE_STRING) return String_Dup(RValue_GetStringPtr(&value));
    char* base = nullptr;
    char* cursor = nullptr;
    int capacity = 0;
    RValue_ToText(&cursor, &base, &capacity, &value);
    if (!base) return String_Dup("");
    char* copy = String_Dup(base);
    MM_Free(base);
    return copy;
}

// Expects the value in g_PendingException. When a try record is found this returns normally with
// the value still pending, so code after a call does run. Otherwise the value leaves as a native
// exception or becomes a runtime error.
void Exception_Throw()
{
    if (g_pfnBytecodeUnwind && g_pfnBytecodeUnwind()) return;
    g_ExceptionUnwinding = false;

    // No try record anywhere: the value leaves as a native exception or a runtime error.
    RValue value = g_PendingException;
    // Overwritten without freeing, because the local value has taken over the reference.
    RValue_SetUndefined(&g_PendingException);
    g_PendingExceptionSet = false;
    // Exception structs travel on unchanged. Any other value is turned into an error message: an
    // uncaught throw of 1.5 reports "Unable to find a handler for exception 1.5".
    if (IsExceptionStruct(value)) {
        ZKKSLException exception(value);
        RValue_Free(&value);
        throw exception;
    }
    const char* callstack = nullptr;
    if ((value.kind & RVALUE_KIND_MASK) == VALUE_OBJECT && value.pObj) callstack = StringVar(value.pObj, "callstack");
    std::string message = ThrownValueText(value);
    // Copied while the struct is still held. After RValue_Free the callstack pointer is tested for
    // null but no longer read.
    std::string stack = callstack ? callstack : "";
    RValue_Free(&value);
    if (callstack) Runtime_Error("Unable to find a handler for exception %s\n%s\n", message.c_str(), stack.c_str());
    else Runtime_Error("Unable to find a handler for exception %s\n", message.c_str());
}

void Exception_ThrowValue(const RValue& value)
{
    RValue copy;
    // Copied before the pending value is freed, since value may refer to g_PendingException
    // itself.
    RValue_CopyConstruct(&copy, &value);
    RValue_Free(&g_PendingException);
    g_PendingException = copy;
    g_PendingExceptionSet = true;
    Exception_Throw();
}

void JS_ThrowReferenceError(const char* message)
{
    RValue text;
    RValue_SetUndefined(&text);
    // The message is passed as the single argument of the error constructor, and the finished
    // object then goes through the same pending slot as a script throw.
    RValue_AssignString(&text, message ? message : "");
    RValue value;
    RValue_SetUndefined(&value);
    JS_NewError("ReferenceError", JS_ErrorPrototype(), &value, 1, &text);
    RValue_Free(&text);
    RValue_Free(&g_PendingException);
    g_PendingException = value;  // taken over
    g_PendingExceptionSet = true;
    Exception_Throw();
}

// ---- uncaught exceptions ----------------------------------------------------------------------

void Exception_Unhandled(const RValue& caught)
{
    int code = 1;
    if (RValue_IsFunction(&g_UnhandledHandler)) {
        RValue result;
        // A handler that leaves its result untouched therefore ends the program with exit code 1.
        RValue_FromReal(&result, 1.0);
        RValue argument;
        RValue_CopyConstruct(&argument, &caught);
        RValue* args[1] = {&argument};
        RValue handler;
        // The handler is called through a copy, so it stays valid even if it installs another
        // handler while running.
        RValue_CopyConstruct(&handler, &g_UnhandledHandler);
        CInstance* global = reinterpret_cast<CInstance*>(g_pGlobalObject);
        bool handled = true;
        try {
            Method_Call(global, global, result, 1, handler, args);
        } catch (const ZKKSLException&) {
            handled = false;
        }
        // Stays on for the rest of the program's end, so a result that does not convert to a
        // number cannot throw out of this function.
        g_ErrorSuppressed = true;
        // The handler's result is the exit code (a conversion error is only flagged now). Caught
        // here, an error the handler raises ends the program with 1 instead of a crash.
        code = handled ? RValue_GetInt32(&result) : 1;
        RValue_Free(&result);
        RValue_Free(&argument);
        RValue_Free(&handler);
    } else {
        TErrStreamConsole console;
        if (IsExceptionStruct(caught)) {
            char rule[93];
            std::memset(rule, '#', 92);
            rule[92] = '\0';
            const char* longMessage = StringVar(caught.pObj, "longMessage");
            console.Output("%s\n", rule);
            console.Output("%s", longMessage ? longMessage : "");
            console.Output("%s\n", rule);
            RValue* stack = ZKObjectBase_FindVarByName(caught.pObj, "stacktrace");
            if (stack && (stack->kind & RVALUE_KIND_MASK) == VALUE_ARRAY && stack->pArray) {
                for (int i = 0; i < Array_Length(stack->pArray); ++i) {
                    char* text = Error_ValueText(*Array_ElementAt(stack->pArray, i));
                    console.Output("%s\n", text);
                    String_Free(text);
                }
            }
        } else {
            console.Output("%s\n", ThrownValueText(caught).c_str());
        }
        // With abort true this also sets the aborted flag and runs the abort hook. If an earlier
        // error already aborted, nothing more is shown, but the program still ends with 1.
        Error_Show(console.Text(), true);
        code = 1;
    }
    g_ProgramExitCode = code;
    g_pfnProcessExit(code);
    std::abort();  // the exit handler never returns
}

// ---- built-ins --------------------------------------------------------------------------------

void F_ExceptionUnhandledHandler(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    RValue candidate;
    RValue_SetUndefined(&candidate);
    if (argc >= 1) {
        const RValue& value = args[0];
        uint32_t kind = value.kind & RVALUE_KIND_MASK;
        if (kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64 || kind == VALUE_BOOL) {
            int32_t v = RValue_GetInt32(&value);
            // An index is valid in two ranges: built-ins from 0 up to Function_Count, and existing
            // scripts from FUNCTION_ID_SCRIPT_BASE upwards.
            bool valid = (v >= 0 && v < Function_Count()) || (v >= FUNCTION_ID_SCRIPT_BASE && Script_Exists(v));
            if (!valid) {
                Runtime_Error("attempting to call invalid function with script index %d", v);
                return;
            }
            // A bare index is wrapped into a method value, so the stored handler passes the
            // RValue_IsFunction test in Exception_Unhandled. The built-in "method" does this when
            // it is registered, Method_MakeUnbound otherwise.
            RValue methodArgs[2];
            RValue_SetUndefined(&methodArgs[0]);
            RValue_FromReal(&methodArgs[1], (double)v);
            int methodId = -1;
            if (Function_Find("method", &methodId) && methodId >= 0 && methodId < FUNCTION_ID_SCRIPT_BASE)
                Function_Entry(methodId)->function(candidate, self, other, 2, methodArgs);
            else
                Method_MakeUnbound(candidate, v);
        } else if (kind != VALUE_UNDEFINED && !RValue_IsFunction(&value)) {
            Runtime_Error("argument needs to be callable");
            return;
        } else {
            RValue_CopyConstruct(&candidate, &value);
        }
    }
    if ((g_UnhandledHandler.kind & RVALUE_KIND_MASK) == VALUE_OBJECT && g_UnhandledHandler.pObj)
        GC_RemovePermanentRoot(g_UnhandledHandler.pObj);
    // The handler lives in a global the collector has to be told about. Adding after removing
    // keeps the object registered when the same handler is installed again.
    if ((candidate.kind & RVALUE_KIND_MASK) == VALUE_OBJECT && candidate.pObj) GC_AddPermanentRoot(candidate.pObj);
    // The old handler becomes the result; the handler takes the new value's reference.
    RValue_Free(&result);
    result = g_UnhandledHandler;
    g_UnhandledHandler = candidate;
}

void F_TryHook(RValue&, CInstance*, CInstance*, int, RValue*)
{
    // Try records belong to bytecode frames; compiled code uses native try blocks.
}

void F_TryUnhook(RValue&, CInstance*, CInstance*, int, RValue*) {}

// A throw without an argument throws undefined. The argument is copied before the old pending
// value is released, as the two may share data.
void F_Throw(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    RValue value;
    if (argc >= 1) RValue_CopyConstruct(&value, &args[0]);
    else RValue_SetUndefined(&value);
    RValue_Free(&g_PendingException);
    g_PendingException = value;
    g_PendingExceptionSet = true;
    Exception_Throw();
}

// Ends a catch by dropping the pending value. The flag must be cleared, or the next
// F_FinishFinally would throw the handled exception again.
void F_FinishCatch(RValue&, CInstance*, CInstance*, int, RValue*)
{
    g_PendingExceptionSet = false;
    RValue_Free(&g_PendingException);
    RValue_SetUndefined(&g_PendingException);
}

// With nothing pending the finally block ends normally. Otherwise the exception continues its way
// outwards.
void F_FinishFinally(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    if (!g_PendingExceptionSet) return;
    RValue pending;
    // Copied first because Exception_Throw may empty the pending slot. The copy becomes the result
    // when that call returns, which happens after a try record was found.
    RValue_CopyConstruct(&pending, &g_PendingException);
    Exception_Throw();
    RValue_Free(&result);
    result = pending;
}
