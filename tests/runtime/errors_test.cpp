// Runtime errors and exceptions: the report texts per running-code context, the stack trace, a
// compiled try block catching an error raised inside a built-in, showing errors (dialog,
// "-noerrors", headless), the dialog's buttons and text, the uncaught-exception paths and their
// exit codes, and the event-name tables.
#include "runtime_fixture.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <thread>

#include "Files/Code/Code_Args.h"
#include "Files/Code/RefString.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"

// Declared ahead of its definition because F_Handler, a free function outside the fixture, reads
// an exception's members through it.
std::string RuntimeTest_StringVar(ZKObjectBase* o, const char* name);

namespace {

// Carries the exit code to the test that catches it. As a type of its own it is not caught by the
// handlers for ZKKSLException.
struct ExitCalled {
    int code;
};
// Takes the place of the process exit. Code that asks for an exit does not expect to continue, so
// this throws instead of returning, and the test process lives on to check the code.
[[noreturn]] void ThrowingExit(int code)
{
    throw ExitCalled{code};
}

// A scripted dialog host: answers with the queued buttons and records what it saw.
struct DialogScript {
    // Answers are used from the front, one for each time the dialog is shown. The other lists grow
    // in call order, with shown and canIgnore in step.
    std::vector<int> answers;
    std::vector<std::string> shown;
    std::vector<bool> canIgnore;
    std::vector<std::string> copied;
};
// Points at the running test's m_dialog, since the host takes plain functions that cannot reach
// the fixture. The two functions below do not check for null, so the host must be unset before
// this is cleared.
DialogScript* g_dialog = nullptr;

// The text is recorded before the answer is looked up, so a dialog with no queued answer still
// counts as shown. The -1 returned then is none of the buttons and stands for a dialog that could
// not be answered.
int ScriptedShow(const char* text, bool canIgnore, void*)
{
    g_dialog->shown.push_back(text);
    g_dialog->canIgnore.push_back(canIgnore);
    if (g_dialog->answers.empty()) return -1;
    int answer = g_dialog->answers.front();
    g_dialog->answers.erase(g_dialog->answers.begin());
    return answer;
}

void ScriptedCopy(const char* text, void*)
{
    g_dialog->copied.push_back(text);
}

// Null between tests, in which case console text is dropped.
std::vector<std::string>* g_consoleLines = nullptr;
void CaptureConsole(const char* text)
{
    if (g_consoleLines) g_consoleLines->push_back(text);
}

// Builds its message from the first argument, so a test can see that the argument got through:
// "bad value" becomes "raise :: bad value".
void F_Raise(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    Runtime_Error("raise :: %s", Arg_GetString(argc, args, 0));
}

// Looked up again in each SetUp. The free functions below need it, and the id depends on how many
// built-ins were registered before "raise".
int g_raiseId = -1;

// A script that stores line 4 and calls the raising built-in.
RValue& ksl_Script_inner(CInstance* self, CInstance* other, RValue& result, int, RValue**)
{
    ScriptFrameGuard frame("ksl_Script_inner", reinterpret_cast<ZKObjectBase*>(self));
    frame.SetLine(4);
    ScopedValue text(RuntimeTest::Str("bad value"));
    RValue* args[] = {&text.v};
    // The error leaves from here, so the return below is not reached when errors are thrown. Both
    // frames, with the lines stored so far, are still on the trace when the exception is built.
    Builtin_CallByIndex(self, other, result, 1, g_raiseId, args);
    return result;
}

// An event (line 9) that calls the script.
void ksl_Object_objTest_Step_0(CInstance* self, CInstance* other)
{
    ScriptFrameGuard frame("ksl_Object_objTest_Step_0", reinterpret_cast<ZKObjectBase*>(self));
    frame.SetLine(9);
    ScopedValue result;
    ksl_Script_inner(self, other, result.v, 0, nullptr);
}

// A script with a try block around the call, as compiled code writes it: the catch restores the
// runtime state and keeps the caught struct.
RValue g_caught;
RValue& ksl_Script_catcher(CInstance* self, CInstance* other, RValue& result, int, RValue**)
{
    ScriptFrameGuard frame("ksl_Script_catcher", reinterpret_cast<ZKObjectBase*>(self));
    frame.SetLine(2);
    // Created after this script's own frame and before the try block. Restore therefore drops what
    // the callees left behind but keeps the catcher's frame, which its guard removes on return.
    RuntimeStateGuard state;
    try {
        ksl_Object_objTest_Step_0(self, other);
    } catch (const ZKKSLException& e) {
        state.Restore();
        // The exception object ends with the catch block, so the struct is copied into a global
        // that the test can examine after the call.
        RValue_SetCopy(&g_caught, &e.m_value);
        // Set nowhere else in this function, so a result of 1 shows that the catch block ran.
        RValue_AssignReal(&result, 1.0);
    }
    return result;
}

// Two different names, so the expected texts can show that the object index of the context is
// really used: 0 gives objTest and 1 gives objOther.
const char* ObjectName(int index)
{
    return index == 0 ? "objTest" : "objOther";
}
const char* RoomName()
{
    return "rmStart";
}
const char* TimeLineName(int)
{
    return "tlIntro";
}

// Each test starts with name functions for objects, rooms and time lines, an exit that throws, a
// scripted dialog and a captured console. Tests then switch between thrown, headless and dialog
// reporting through the error globals.
class ErrorsTest : public RuntimeTest {
protected:
    void SetUp() override
    {
        // The base goes first, since the rest registers a function and sets values in the runtime
        // it prepares.
        RuntimeTest::SetUp();
        Function_Add("raise", F_Raise, 1);
        ASSERT_TRUE(Function_Find("raise", &g_raiseId));
        g_pfnErrorObjectName = ObjectName;
        g_pfnErrorRoomName = RoomName;
        g_pfnErrorTimeLineName = TimeLineName;
        g_pfnProcessExit = ThrowingExit;
        // The global's earlier content was freed in the last TearDown; here it becomes a defined
        // empty value before a test copies into it.
        RValue_SetUndefined(&g_caught);
        g_dialog = &m_dialog;
        ErrorDialogHost host{ScriptedShow, ScriptedCopy, nullptr};
        Error_SetDialogHost(&host);
        g_consoleLines = &m_console;
        Console_SetOutputCallback(CaptureConsole);
    }
    void TearDown() override
    {
        // The callback and the dialog host are removed before the pointers they use are cleared,
        // so no late report can reach a fixture that is going away.
        Console_SetOutputCallback(nullptr);
        g_consoleLines = nullptr;
        Error_SetDialogHost(nullptr);
        g_dialog = nullptr;
        RValue_Free(&g_caught);
        // Freed and then set to undefined, so that a handler installed by one test is not run or
        // freed a second time by another.
        RValue_Free(&g_UnhandledHandler);
        RValue_SetUndefined(&g_UnhandledHandler);
        g_pfnErrorObjectName = nullptr;
        g_pfnErrorRoomName = nullptr;
        g_pfnErrorTimeLineName = nullptr;
        g_pfnErrorAbortGame = nullptr;
        g_ErrorDialogsEnabled = true;
        g_ErrorAbortOnAll = false;
        g_ErrorSuppressed = false;
        // Last, because the values above must be freed while the runtime is still there.
        RuntimeTest::TearDown();
    }

    // Runs a raise under a context and returns the thrown struct's long message.
    std::string LongMessageFor(const ErrorContext& context, const char* text)
    {
        // The context stays set after the call; each caller passes a complete one, so nothing
        // carries over from case to case.
        g_ErrorContext = context;
        try {
            Runtime_Error("%s", text);
        } catch (const ZKKSLException& e) {
            return StringVar(e.m_value.pObj, "longMessage");
        }
        ADD_FAILURE() << "no exception";
        return "";
    }

    // Looks within one captured text at a time. A needle that spans two separate console writes is
    // not found, so matching a whole report also shows that it was written in one piece.
    bool ConsoleHas(const std::string& needle)
    {
        for (const std::string& line : m_console)
            if (line.find(needle) != std::string::npos) return true;
        return false;
    }

    DialogScript m_dialog;
    std::vector<std::string> m_console;
};

}  // namespace

TEST_F(ErrorsTest, LongMessagePerEventType)
{
    // The context starts with the event type, its number, the object index and a zero-based action
    // index: {0, 0, 1, 1} reads as Create, object 1 and action 2. The shader cases use the last
    // two fields, the name and a flag that is true for a fragment shader. Room and shader reports
    // end with a line feed; event reports end with the text itself.
    struct Case {
        const char* name;
        ErrorContext context;
        const char* expected;
    } cases[] = {
        {"step event", {3, 0, 0, 0, nullptr, false},
         "ERROR in\naction number 1\nof  Step Event0\nfor object objTest:\n\n\nboom"},
        {"create event, action 2", {0, 0, 1, 1, nullptr, false},
         "ERROR in\naction number 2\nof Create Event\nfor object objOther:\n\n\nboom"},
        {"alarm", {2, 3, 0, 0, nullptr, false},
         "ERROR in\naction number 1\nof Alarm Event for alarm 3\nfor object objTest:\n\n\nboom"},
        {"keyboard", {5, 65, 0, 0, nullptr, false},
         "ERROR in\naction number 1\nof Keyboard Event for A-key Key\nfor object objTest:\n\n\nboom"},
        {"async http", {7, 62, 0, 0, nullptr, false},
         "ERROR in\naction number 1\nof Async Event: HTTP\nfor object objTest:\n\n\nboom"},
        {"other room start", {7, 4, 0, 0, nullptr, false},
         "ERROR in\naction number 1\nof Other Event: Room Start\nfor object objTest:\n\n\nboom"},
        {"unknown event type", {11, 0, 0, 0, nullptr, false},
         "ERROR in\naction number 1\nof <Unknown Event>\nfor object objTest:\n\n\nboom"},
        {"room creation code", {-2, 0, 0, 0, nullptr, false},
         "FATAL ERROR in Room Creation Code for room rmStart\n\n\nboom\n"},
        {"fragment shader", {-1, 0, 0, 0, "shWave", true},
         "FATAL ERROR in Fragment Shader compilation\n\nShaderName: shWave\n\n\nboom\n"},
        {"vertex shader", {-1, 0, 0, 0, "shWave", false},
         "FATAL ERROR in Vertex Shader compilation\n\nShaderName: shWave\n\n\nboom\n"},
        {"time line", {100000, 30, 2, 0, nullptr, false},
         "ERROR in\naction number 1\nat time step30\nof time line tlIntro:\n\n\nboom"},
    };
    for (const Case& c : cases) EXPECT_EQ(LongMessageFor(c.context, "boom"), c.expected) << c.name;
}

TEST_F(ErrorsTest, RunningBytecodeLineFollowsTheHeaderAndAnEventNameGivesTheActionNumber)
{
    struct Case {
        const char* line;
        const char* expected;
    } cases[] = {
        {" at ksl_Object_objTest_Step_3 (line 7) - x = y;\n",
         "ERROR in\naction number 3\nof  Step Event0\nfor object objTest:\n\n\nboom\n at ksl_Object_objTest_Step_3 (line 7) - x = y;\n"},
        {" at ksl_Script_move (line 2) - go();\n",
         "ERROR in\naction number 1\nof  Step Event0\nfor object objTest:\n\n\nboom\n at ksl_Script_move (line 2) - go();\n"},
        {"at ksl_Object_objTest_Step_4\n",  // no debug information: the code's name only
         "ERROR in\naction number 1\nof  Step Event0\nfor object objTest:\n\n\nboom\nat ksl_Object_objTest_Step_4\n"},
    };
    // Static because the hook is a plain function pointer: a lambda that converts to one cannot
    // capture, but it can use a static variable.
    static const char* line = nullptr;
    g_pfnErrorCodeLine = [](char* text, size_t size) { std::snprintf(text, size, "%s", line); };
    for (const Case& c : cases) {
        line = c.line;
        EXPECT_EQ(LongMessageFor({3, 0, 0, 0, nullptr, false}, "boom"), c.expected) << c.line;
    }
    // The exception's line is the one the debug information gives, 0 without it.
    for (const auto& [text, expected] : {std::pair{" at ksl_Script_move (line 12) - go();\n", 12.0},
                                         std::pair{"at ksl_Object_objTest_Step_4\n", 0.0}}) {
        line = text;
        // Set by hand, because this loop needs the exception struct itself and LongMessageFor
        // returns just the text.
        g_ErrorContext = {3, 0, 0, 0, nullptr, false};
        try {
            Runtime_Error("boom");
            ADD_FAILURE() << "no exception";
        } catch (const ZKKSLException& e) {
            RValue* at = ZKObjectBase_FindVarByName(e.m_value.pObj, "line");
            ASSERT_NE(at, nullptr);
            EXPECT_DOUBLE_EQ(RValue_GetReal(at), expected) << text;
        }
    }
    // The fixture's TearDown does not clear this hook, so the test does, or later reports would
    // end with its last line.
    g_pfnErrorCodeLine = nullptr;
}

// A report that is shown rather than thrown is the same text: the header, its line feed and the
// running bytecode's line when there is one, with nothing after it.
TEST_F(ErrorsTest, ShownReportEndsWithTheBytecodeLine)
{
    struct Case {
        const char* line;
        const char* expected;
    } cases[] = {
        {"", "ERROR in\naction number 1\nof  Step Event0\nfor object objTest:\n\n\nshown\n"},
        {"at ksl_Object_objTest_Step_4\n",
         "ERROR in\naction number 1\nof  Step Event0\nfor object objTest:\n\n\nshown\nat ksl_Object_objTest_Step_4\n"},
        {" at ksl_Script_move (line 2) - go();\n",
         "ERROR in\naction number 1\nof  Step Event0\nfor object objTest:\n\n\nshown\n at ksl_Script_move (line 2) - go();\n"},
    };
    static const char* line = nullptr;
    g_pfnErrorCodeLine = [](char* text, size_t size) { std::snprintf(text, size, "%s", line); };
    // Keeps the report to the console and the stored last text, without asking the dialog host for
    // an answer.
    g_ErrorHeadless = true;
    for (const Case& c : cases) {
        line = c.line;
        g_ErrorContext = {3, 0, 0, 0, nullptr, false};
        // An aborted state makes later shows do nothing, so it is cleared for each case; otherwise
        // the text read below could be that of an earlier case.
        g_ErrorAborted = false;
        EXPECT_NO_THROW(Error_Report("shown", false, true));
        // The caller receives a reference of its own to the stored text and has to release it, as
        // is done at the end of the loop body.
        RefString* last = Error_GetLastText();
        ASSERT_NE(last, nullptr);
        EXPECT_EQ(std::string(last->m_text), c.expected) << c.line;
        RefString::Release(last);
    }
    g_pfnErrorCodeLine = nullptr;
}

TEST_F(ErrorsTest, MessagesAreCutAt1023Bytes)
{
    // Far longer than the limit, so the text must be cut. The message keeps exactly 1023 bytes,
    // and the error is still raised as usual.
    std::string longText(3000, 'x');
    try {
        Runtime_Error("%s", longText.c_str());
        FAIL();
    } catch (const ZKKSLException& e) {
        EXPECT_EQ(StringVar(e.m_value.pObj, "message").size(), 1023u);
    }
}

TEST_F(ErrorsTest, TryBlockCatchesAnErrorRaisedInsideABuiltinCalledFromAScript)
{
    ZKObjectBase* self = ZKObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    // The object is used as self across a call that creates exceptions, arrays and strings, so it
    // is rooted until the checks are done.
    GCRoots_Push(self);
    g_pCurrentSelf = nullptr;
    ScopedValue result;
    ksl_Script_catcher(reinterpret_cast<CInstance*>(self), nullptr, result.v, 0, nullptr);
    EXPECT_EQ(result.v.val, 1.0);

    // The runtime is back as it was before the call.
    EXPECT_EQ(g_pScriptTraceHead, nullptr);
    EXPECT_EQ(g_pCurrentSelf, nullptr);
    EXPECT_EQ(CurrentBuiltinEntry, nullptr);

    ASSERT_EQ(g_caught.kind, (uint32_t)VALUE_OBJECT);
    ZKObjectBase* e = g_caught.pObj;
    EXPECT_STREQ(e->m_className, "ZKKSLException");
    EXPECT_EQ(StringVar(e, "message"), "raise :: bad value");
    EXPECT_EQ(StringVar(e, "script"), "ksl_Script_inner");
    EXPECT_EQ(StringVar(e, "longMessage"),
              "ERROR in\naction number 1\nof  Step Event0\nfor object objTest:\n\n\nraise :: bad value");
    // Innermost first.
    RValue* stack = ZKObjectBase_FindVarByName(e, "stacktrace");
    ASSERT_NE(stack, nullptr);
    ASSERT_EQ(stack->kind, (uint32_t)VALUE_ARRAY);
    // Three script frames and no entry for the built-in, which pushes no frame. That is also why
    // the "script" member names ksl_Script_inner and not the function that raised.
    ASSERT_EQ(Array_Length(stack->pArray), 3);
    EXPECT_EQ(Text(*Array_ElementAt(stack->pArray, 0)), "ksl_Script_inner (line 4)");
    EXPECT_EQ(Text(*Array_ElementAt(stack->pArray, 1)), "ksl_Object_objTest_Step_0 (line 9)");
    EXPECT_EQ(Text(*Array_ElementAt(stack->pArray, 2)), "ksl_Script_catcher (line 2)");
    // The exception's prototype carries toString.
    ASSERT_NE(e->m_prototype, nullptr);
    EXPECT_STREQ(e->m_prototype->m_className, "[[ZKKSLException]]");
    // Its text form (through that toString) lists its members.
    const RValue shownValue = Obj(e);
    const std::string shown = RValue_ToTempText(&shownValue);
    EXPECT_NE(shown.find("message : \"raise :: bad value\""), std::string::npos) << shown;
    EXPECT_NE(shown.find("stacktrace : "), std::string::npos) << shown;
    GCRoots_Pop(1);
}

TEST_F(ErrorsTest, CaughtExceptionSurvivesACollectionWhileInFlight)
{
    // Run before the raise, so that the collection in the catch block is the one the exception has
    // to survive.
    GC_CollectGenerations(4);
    try {
        Runtime_Error("kept alive");
    } catch (const ZKKSLException& e) {
        // The test has not rooted the struct; the exception in flight is all that holds it here.
        // The stack trace is checked as well, because a member array has to survive along with its
        // owner.
        GC_Collect();
        EXPECT_EQ(StringVar(e.m_value.pObj, "message"), "kept alive");
        RValue* stack = ZKObjectBase_FindVarByName(e.m_value.pObj, "stacktrace");
        ASSERT_NE(stack, nullptr);
        EXPECT_EQ(stack->kind, (uint32_t)VALUE_ARRAY);
    }
}

TEST_F(ErrorsTest, SuppressedErrorsOnlySetTheRaisedFlag)
{
    g_ErrorSuppressed = true;
    // Runtime_Error returns to its caller here, so code after a raise must cope with running on.
    // The flag is the trace that remains: no exception and no recorded text.
    EXPECT_NO_THROW(Runtime_Error("quiet"));
    EXPECT_TRUE(g_ErrorRaised);
    EXPECT_TRUE(Errors().empty());
}

TEST_F(ErrorsTest, NoErrorsOptionBeforeLoadWritesTheConsoleAndAbortsWithoutDialog)
{
    // With throw mode off the error is shown instead of thrown, and Runtime_Error returns.
    // Headless is off too, so it is the disabled dialogs that keep the scripted host from being
    // asked.
    g_ErrorThrowMode = false;
    g_ErrorHeadless = false;
    g_ErrorDialogsEnabled = false;
    static int aborts = 0;
    // The initializer of a static runs once per process, so the count is reset here in case the
    // test runs more than once.
    aborts = 0;
    g_pfnErrorAbortGame = [] { ++aborts; };
    EXPECT_NO_THROW(Runtime_Error("before load %d", 7));
    EXPECT_TRUE(m_dialog.shown.empty());
    EXPECT_TRUE(ConsoleHas("ERROR!!! :: ERROR in\naction number 1\nof  Step Event0\nfor object objTest:\n\n\nbefore load 7\n"));
    EXPECT_TRUE(g_ErrorOccurred);
    EXPECT_TRUE(g_ErrorAborted);
    // Counted rather than just flagged, so that the second show below can be seen not to abort
    // again.
    EXPECT_EQ(aborts, 1);
    RefString* last = Error_GetLastText();
    ASSERT_NE(last, nullptr);
    EXPECT_NE(std::string(last->m_text).find("before load 7"), std::string::npos);
    RefString::Release(last);

    // A second show after the abort does nothing.
    m_console.clear();
    // Asks for an abort as well, but g_ErrorAborted is already set, so the call ends before it
    // writes to the console or calls the abort function.
    Error_Show("again", true);
    EXPECT_TRUE(m_console.empty());
    EXPECT_EQ(aborts, 1);
}

TEST_F(ErrorsTest, HeadlessShowsNoDialog)
{
    g_ErrorThrowMode = false;
    g_ErrorHeadless = true;
    // The false means that the error need not abort, so after writing to the console the program
    // may go on.
    Error_Show("headless text", false);
    EXPECT_TRUE(m_dialog.shown.empty());
    EXPECT_TRUE(ConsoleHas("ERROR!!! :: headless text"));
    EXPECT_FALSE(g_ErrorAborted);
}

TEST_F(ErrorsTest, DialogButtonsCopyClearIgnoreAbort)
{
    g_ErrorHeadless = false;
    // Copy and clear bring the dialog up again, while ignore and abort end it. Copy then ignore is
    // thus 2 shows and 1 copy; clear, copy and ignore is 3 shows with no copy, because clear
    // emptied the text. In the fifth case the queued abort is never asked for: ignore closes the
    // dialog after 1 show and the error aborts by itself.
    struct Case {
        const char* name;
        bool abort;
        std::vector<int> answers;
        int expectedShows;
        int expectedCopies;
        bool expectedAborted;
    } cases[] = {
        {"ignore when allowed", false, {ERROR_DIALOG_IGNORE}, 1, 0, false},
        {"copy then ignore", false, {ERROR_DIALOG_COPY, ERROR_DIALOG_IGNORE}, 2, 1, false},
        {"clear then copy copies nothing", false, {ERROR_DIALOG_CLEAR, ERROR_DIALOG_COPY, ERROR_DIALOG_IGNORE}, 3, 0, false},
        {"abort", false, {ERROR_DIALOG_ABORT}, 1, 0, true},
        {"ignore ends the dialog, the error still aborts", true, {ERROR_DIALOG_IGNORE, ERROR_DIALOG_ABORT}, 1, 0, true},
        {"no dialog possible and aborting", true, {}, 1, 0, true},
    };
    for (const Case& c : cases) {
        // A new script drops the records of the previous case as well as any answers it left
        // unused.
        m_dialog = DialogScript{};
        m_dialog.answers = c.answers;
        // Needed after the cases that abort, since a show in the aborted state would do nothing
        // and leave the counts at 0.
        g_ErrorAborted = false;
        Error_Show("line one\nline two", c.abort);
        EXPECT_EQ((int)m_dialog.shown.size(), c.expectedShows) << c.name;
        EXPECT_EQ((int)m_dialog.copied.size(), c.expectedCopies) << c.name;
        EXPECT_EQ(g_ErrorAborted, c.expectedAborted) << c.name;
        if (!m_dialog.canIgnore.empty()) {
            // The ignore button is offered exactly when the error does not abort.
            EXPECT_EQ(m_dialog.canIgnore[0], !c.abort) << c.name;
        }
    }
}

TEST_F(ErrorsTest, DialogTextReformatting)
{
    // Every formatted text starts with this rule, 43 underscores between line breaks, even when
    // the input is empty.
    const std::string rule = "\r\n" + std::string(43, '_') + "\r\n";
    // Two line characters in a row, in any of the tested orders, become one break, and a single
    // one becomes a break too. So "\n\n\n" is read as a pair and a single and gives two breaks,
    // not three.
    struct Case {
        const char* input;
        const char* body;
    } cases[] = {
        {"a\n\nb", "a\r\nb"},
        {"a\r\nb", "a\r\nb"},
        {"a\n\rb", "a\r\nb"},
        {"a\rb", "a\r\nb"},
        {"a\tb", "a       b"},
        {"a\n\n\nb", "a\r\n\r\nb"},
        {"", ""},
    };
    for (const Case& c : cases) {
        char* out = Error_FormatDialogText(c.input);
        EXPECT_EQ(std::string(out), rule + c.body) << c.input;
        // The formatted text is a new buffer that belongs to the caller and has to go back to the
        // memory manager.
        MemoryManager_Free(out);
    }
}

TEST_F(ErrorsTest, UncaughtWithoutHandlerShowsTheReportAndExitsWithOne)
{
    g_ErrorHeadless = false;
    m_dialog.answers = {ERROR_DIALOG_ABORT};
    std::string longMessage;
    try {
        // Called directly, with no script around it, so the trace has two frames: the inner script
        // and the event.
        ksl_Object_objTest_Step_0(nullptr, nullptr);
        FAIL();
    } catch (const ZKKSLException& e) {
        longMessage = StringVar(e.m_value.pObj, "longMessage");
        // A second try block, because Exception_Unhandled ends in ThrowingExit, which leaves it by
        // throwing ExitCalled.
        try {
            Exception_Unhandled(e.m_value);
        } catch (const ExitCalled& exit) {
            EXPECT_EQ(exit.code, 1);
        }
    }
    ASSERT_EQ(m_dialog.shown.size(), 1u);
    // An uncaught exception always ends the program, so the dialog must not offer to ignore it.
    EXPECT_FALSE(m_dialog.canIgnore[0]);
    std::string hashes(92, '#');
    // The dialog text is reformatted, so the test compares the order of its parts: rule, message,
    // rule, inner frame, outer frame. The search for the second rule starts 92 characters after
    // the first, just past it, so that it cannot find the same one again.
    const std::string& shown = m_dialog.shown[0];
    size_t first = shown.find(hashes);
    ASSERT_NE(first, std::string::npos);
    size_t message = shown.find("raise :: bad value", first);
    size_t second = shown.find(hashes, first + 92);
    size_t innerFrame = shown.find("ksl_Script_inner (line 4)");
    size_t outerFrame = shown.find("ksl_Object_objTest_Step_0 (line 9)");
    EXPECT_LT(first, message);
    EXPECT_LT(message, second);
    EXPECT_LT(second, innerFrame);
    EXPECT_LT(innerFrame, outerFrame);
    EXPECT_EQ(g_ProgramExitCode, 1);
    // The rule follows the long message as it is: a compiled code's report ends without a line
    // feed, so nothing comes between its last character and the rule.
    ASSERT_FALSE(longMessage.empty());
    ASSERT_NE(longMessage.back(), '\n');
    // The console receives the text without the dialog's reformatting, so here it can be compared
    // exactly, line feeds included.
    EXPECT_TRUE(ConsoleHas("ERROR!!! :: " + hashes + "\n" + longMessage + hashes + "\nksl_Script_inner (line 4)\n" +
                           "ksl_Object_objTest_Step_0 (line 9)\n"));
}

namespace {
// Set by the test before each raise: what the handler returns, whether it returns anything, and
// the message it was given.
double g_handlerReturn = 0;
bool g_handlerReturnsNothing = false;
std::string g_handlerSaw;
// The uncaught exception's struct arrives as the first argument. The kind is checked before the
// pointer is used; any other value leaves g_handlerSaw empty, which the test then reports as a
// mismatch.
void F_Handler(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (argc > 0 && args[0].kind == VALUE_OBJECT) g_handlerSaw = RuntimeTest_StringVar(args[0].pObj, "message");
    if (!g_handlerReturnsNothing) RValue_AssignReal(&result, g_handlerReturn);
    else RValue_AssignUndefined(&result);
}
}  // namespace

// A missing member and one without text both give an empty string, so a comparison fails instead
// of reading through null.
std::string RuntimeTest_StringVar(ZKObjectBase* o, const char* name)
{
    RValue* cell = ZKObjectBase_FindVarByName(o, name);
    const char* t = cell ? RValue_GetStringText(cell) : nullptr;
    return t ? t : "";
}

TEST_F(ErrorsTest, UncaughtWithHandlerExitsWithItsResult)
{
    Function_Add("my_handler", F_Handler, 1);
    int handlerId = -1;
    ASSERT_TRUE(Function_Find("my_handler", &handlerId));
    int setter = -1;
    // The handler is installed through the built-in that scripts use, with the function's id
    // passed as a number.
    ASSERT_TRUE(Function_Find("exception_unhandled_handler", &setter));

    struct Case {
        const char* name;
        bool returnsNothing;
        double value;
        int expectedExit;
    } cases[] = {
        {"handler returns 3", false, 3, 3},
        {"handler returns nothing", true, 0, 0},
        {"handler returns 0", false, 0, 0},
    };
    for (const Case& c : cases) {
        // Handling an uncaught exception leaves errors suppressed, as the last check in the loop
        // shows. Without this reset the next Runtime_Error would return without throwing, and the
        // case would test nothing.
        g_ErrorSuppressed = false;
        g_handlerReturn = c.value;
        g_handlerReturnsNothing = c.returnsNothing;
        g_handlerSaw.clear();
        ScopedValue id(Real((double)handlerId));
        RValue* args[] = {&id.v};
        // From the second pass on this receives the handler installed by the pass before, and
        // releases it at the end of the loop body.
        ScopedValue old;
        Builtin_CallByIndex(nullptr, nullptr, old.v, 1, setter, args);
        m_dialog = DialogScript{};
        try {
            Runtime_Error("fatal %s", c.name);
        } catch (const ZKKSLException& e) {
            try {
                Exception_Unhandled(e.m_value);
            } catch (const ExitCalled& exit) {
                // The handler's number becomes the exit code, so 3 exits with 3. A handler that
                // returns nothing exits with 0, not with the 1 used when there is no handler.
                EXPECT_EQ(exit.code, c.expectedExit) << c.name;
            }
        }
        EXPECT_EQ(g_handlerSaw, std::string("fatal ") + c.name);
        // A handler replaces the standard report, so no dialog may appear.
        EXPECT_TRUE(m_dialog.shown.empty()) << c.name;
        EXPECT_TRUE(g_ErrorSuppressed);
    }
}

TEST_F(ErrorsTest, HandlerBuiltinReturnsThePreviousHandlerAndValidates)
{
    int setter = -1;
    ASSERT_TRUE(Function_Find("exception_unhandled_handler", &setter));
    // Any registered function will do as a handler here, since the test installs it but does not
    // let an exception reach it.
    int thisId = -1;
    ASSERT_TRUE(Function_Find("@@This@@", &thisId));

    ScopedValue first(Real((double)thisId));
    RValue* args[] = {&first.v};
    ScopedValue previous;
    Builtin_CallByIndex(nullptr, nullptr, previous.v, 1, setter, args);
    // Nothing was installed before, which the built-in reports as undefined.
    EXPECT_EQ(previous.v.kind, (uint32_t)VALUE_UNDEFINED);
    // The number passed in is stored as a method object, so what is kept and later handed back is
    // an object and not the id.
    ASSERT_EQ(g_UnhandledHandler.kind, (uint32_t)VALUE_OBJECT);
    ZKObjectBase* installed = g_UnhandledHandler.pObj;

    // The installed handler outlives collections.
    GC_Collect();
    // Apart from g_UnhandledHandler the test has just a raw pointer, which does not keep the
    // object alive, so the global itself must count as a root.
    EXPECT_EQ(installed->m_objectKind, OBJECT_KIND_SCRIPTREF);

    ScopedValue undefinedValue;
    RValue* clearArgs[] = {&undefinedValue.v};
    ScopedValue returned;
    // Passing undefined removes the handler and returns the very object that was installed.
    Builtin_CallByIndex(nullptr, nullptr, returned.v, 1, setter, clearArgs);
    ASSERT_EQ(returned.v.kind, (uint32_t)VALUE_OBJECT);
    EXPECT_EQ(returned.v.pObj, installed);
    EXPECT_EQ(g_UnhandledHandler.kind, (uint32_t)VALUE_UNDEFINED);

    // Two kinds of refusal: a number that is not a function id gets the message naming that
    // number, and a value of a type that cannot be called gets the general one.
    struct Bad {
        RValue value;
        const char* message;
    } bad[] = {
        {Real(99999), "attempting to call invalid function with script index 99999"},
        {Str("not callable"), "argument needs to be callable"},
    };
    for (Bad& b : bad) {
        Errors().clear();
        RValue* badArgs[] = {&b.value};
        ScopedValue r;
        EXPECT_THROW(Builtin_CallByIndex(nullptr, nullptr, r.v, 1, setter, badArgs), ZKKSLException);
        ASSERT_EQ(Errors().size(), 1u);
        EXPECT_EQ(Errors()[0], b.message);
        RValue_Free(&b.value);
    }
}

TEST_F(ErrorsTest, ThrowOfANonExceptionValueBecomesAHandlerError)
{
    int throwId = -1;
    ASSERT_TRUE(Function_Find("@@throw@@", &throwId));
    ScopedValue value(Str("oops"));
    RValue* args[] = {&value.v};
    ScopedValue result;
    try {
        Builtin_CallByIndex(nullptr, nullptr, result.v, 1, throwId, args);
        FAIL();
    } catch (const ZKKSLException& e) {
        // The thrown value appears at the end of the new message, followed by a line feed that is
        // part of the text.
        EXPECT_EQ(StringVar(e.m_value.pObj, "message"), "Unable to find a handler for exception oops\n");
    }
    // The pending state used while a value is being thrown must be clear again once the exception
    // has arrived, or it would affect the next one.
    EXPECT_FALSE(g_PendingExceptionSet);

    // A thrown exception struct passes through unchanged.
    ScopedValue made;
    // Creates an exception struct without throwing it, so that the test has one to pass to the
    // throw built-in.
    Exception_Create(made.v, "inner", "long", "scr", 0, nullptr, 0);
    RValue* again[] = {&made.v};
    try {
        Builtin_CallByIndex(nullptr, nullptr, result.v, 1, throwId, again);
        FAIL();
    } catch (const ZKKSLException& e) {
        // The pointers are compared, not the texts: the same struct must come out, neither copied
        // nor wrapped in a new error.
        EXPECT_EQ(e.m_value.pObj, made.v.pObj);
    }
}

TEST_F(ErrorsTest, EventAndKeyNames)
{
    // Type 7 covers two groups that its number tells apart: 4 is the Other event Room Start, 62 is
    // the Async event HTTP, and the unassigned 99 is reported as an unknown Async event. User
    // events start at 10, so 25 is User Defined 15. An unused or negative type gives a fixed text.
    struct Case {
        int type, number;
        const char* expected;
    } events[] = {
        {0, 0, "Create Event"}, {1, 0, "Destroy Event"}, {2, 11, "Alarm Event for alarm 11"},
        {3, 0, " Step Event0"}, {3, 2, " Step Event2"}, {5, 65, "Keyboard Event for A-key Key"},
        {6, 4, "Mouse Event for Left Pressed"}, {6, 61, "Mouse Event for Mouse Wheel Down"},
        {7, 62, "Async Event: HTTP"}, {7, 4, "Other Event: Room Start"}, {7, 25, "Other Event: User Defined 15"},
        {7, 99, "Async Event: <unknown>"}, {8, 0, "Draw Event"}, {9, 112, "Key Press Event for F1 Key"},
        {10, 96, "Key Release Event for Keypad-0 Key"}, {14, 0, "PreCreate Event"}, {11, 0, "<Unknown Event>"},
        {12, 0, "<Unknown Event>"}, {-5, 0, "<Unknown Event>"},
    };
    for (const Case& c : events) EXPECT_STREQ(Event_Name(c.type, c.number), c.expected) << c.type << "/" << c.number;

    // Names in a range are counted from its start: 112 is F1, so 123 is F12, and 96 is Keypad-0,
    // so 105 is Keypad-9. 108 and 124 test a gap between keypad keys and the first code after F12.
    struct KeyCase {
        int key;
        const char* expected;
    } keys[] = {{112, "F1"}, {123, "F12"}, {96, "Keypad-0"}, {105, "Keypad-9"}, {108, "<unknown>"},
                {48, "0-key"}, {90, "Z-key"}, {0, "<no key>"}, {1, "<any key>"}, {13, "<Enter>"},
                {106, "Keypad *"}, {111, "Keypad /"}, {124, "<unknown>"}};
    for (const KeyCase& k : keys) EXPECT_STREQ(Key_Name(k.key), k.expected) << k.key;

    EXPECT_STREQ(MouseEvent_Name(21), "Joystick 1 Button 1");
    EXPECT_STREQ(MouseEvent_Name(43), "Joystick 2 Button 8");
    // The number just before the first joystick button belongs to no event.
    EXPECT_STREQ(MouseEvent_Name(20), "<unknown>");
    EXPECT_STREQ(OtherEvent_Name(47), "Outside View 7");
    EXPECT_STREQ(OtherEvent_Name(50), "Boundary View 0");
    // One past the last user event, 25.
    EXPECT_STREQ(OtherEvent_Name(26), "<unknown>");
    EXPECT_STREQ(AsyncEvent_Name(80), "Audio Playback Ended");
    EXPECT_STREQ(AsyncEvent_Name(64), "<unknown>");
}

TEST_F(ErrorsTest, RuntimeErrorOffTheMainThreadNeverThrows)
{
    bool threw = false;
    std::thread worker([&] {
        // Caught inside the thread, because an exception that leaves a thread's function ends the
        // whole process and the test could not report it.
        try {
            Runtime_Error("from a worker");
        } catch (...) {
            threw = true;
        }
    });
    // The join also makes the worker's write to the flag visible here, so it has to come before
    // the check.
    worker.join();
    EXPECT_FALSE(threw);
}

TEST_F(ErrorsTest, AllocationFailureOnAWorkerIsReportedOnTheMainThreadOnce)
{
    // The worker's caller gets null; the failure is reported on the main thread at its next
    // raise, once, without unwinding it, and a second failure before that raise does not replace
    // the first.
    MemoryManager_SetOutOfMemoryHandler([](const char* text) { Error_PostFromThread(text); });
    // Beyond what the manager accepts, so no heap (nor a sanitizer's) is asked.
    const size_t huge = SIZE_MAX - 10;
    // Both pointers start as non-null marks, so finding null afterwards proves that the allocator
    // returned it.
    void* first = reinterpret_cast<void*>(1);
    void* second = reinterpret_cast<void*>(1);
    std::thread worker([&] {
        first = MM_Alloc(huge);
        // A different size from the first, so the number in the reported text shows which of the
        // two failures was kept.
        second = MM_Alloc(huge - 16);
    });
    worker.join();
    MemoryManager_SetOutOfMemoryHandler(nullptr);
    EXPECT_EQ(first, nullptr);
    EXPECT_EQ(second, nullptr);
    // The worker has posted its failure, but nothing is reported until the main thread asks for
    // it.
    EXPECT_TRUE(Errors().empty());
    bool thrown = false;
    try {
        Error_RaisePosted();
    } catch (const ZKKSLException&) {
        thrown = true;
    }
    EXPECT_FALSE(thrown);
    // The first call used up the posted failure, so this one must add nothing: the count below is
    // still 1.
    Error_RaisePosted();
    ASSERT_EQ(Errors().size(), 1u);
    EXPECT_EQ(Errors()[0], "Memory allocation failed: Attempting to allocate " + std::to_string(huge) + " bytes\n");
}
