// The built-in table and the call paths by id: lookup precedence, replacement, calls of built-ins
// by index, of function values (numbers, structs, methods), of scripts through Script_Execute,
// statics and the consistency of the runtime after an exception passes through a call.
#include "runtime_fixture.h"

#include <cstring>

namespace {

// F_Record fills these three, and ksl_Script_sum writes g_seenSelf as well, so a test can check
// after a call which self, argument count and first argument arrived. They are plain globals
// because the called functions have no access to the fixture; SetUp resets them, with -1 as the
// count meaning that nothing was called.
ZKObjectBase* g_seenSelf = nullptr;
int g_seenArgc = -1;
double g_seenFirst = 0;

// The result 42 differs from F_Other's 7, F_ScribbleArgs' 1 and F_Extension's 500 plus argc, so
// the result alone tells a test which function ran. The first argument is read after checking
// argc, so a call with no arguments may pass a null array.
void F_Record(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    g_seenSelf = reinterpret_cast<ZKObjectBase*>(self);
    g_seenArgc = argc;
    g_seenFirst = argc > 0 ? RValue_GetReal(&args[0]) : 0;
    RValue_AssignReal(&result, 42.0);
}

void F_Other(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    RValue_AssignReal(&result, 7.0);
}

void F_ScribbleArgs(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    // A built-in may scribble over its borrowed copies; the caller's values stay intact.
    for (int i = 0; i < argc; ++i) RValue_SetUndefined(&args[i]);
    RValue_AssignReal(&result, 1.0);
}

void F_Raise(RValue&, CInstance*, CInstance*, int, RValue*)
{
    Runtime_Error("raise :: something went wrong");
}

// The argument count is added to the result, so one number proves both that the function ran and
// how many arguments reached it: one argument gives 501.
void F_Extension(RValue& result, CInstance*, CInstance*, int argc, RValue*)
{
    RValue_AssignReal(&result, 500.0 + argc);
}

// A compiled script receives an array of pointers to values, where a built-in gets a contiguous
// array of values, and it returns the result it was handed. With argc 0 the loop does not touch
// args, so null is accepted and the sum is 0.
RValue& ksl_Script_sum(CInstance* self, CInstance*, RValue& result, int argc, RValue** args)
{
    // The frame lives as long as this scope. Tests check that g_pScriptTraceHead is null after the
    // call, which holds only if the guard takes the frame off again on return.
    ScriptFrameGuard frame("ksl_Script_sum", reinterpret_cast<ZKObjectBase*>(self));
    double total = 0;
    for (int i = 0; i < argc; ++i) total += RValue_GetReal(args[i]);
    g_seenSelf = reinterpret_cast<ZKObjectBase*>(self);
    RValue_AssignReal(&result, total);
    return result;
}

RValue& ksl_Script_throws(CInstance* self, CInstance*, RValue& result, int, RValue**)
{
    ScriptFrameGuard frame("ksl_Script_throws", reinterpret_cast<ZKObjectBase*>(self));
    Runtime_Error("thrown from a script");
    // Runtime_Error can return, for instance while errors are suppressed, so the script still
    // needs a result to hand back.
    return result;
}

CompiledNameRecord g_sumRecord = {"ksl_Script_sum", 0};
// Tests register scripts by the part after the prefix: Script_Add("sum", 0) goes with the entry
// "ksl_Script_sum". A new script needs an entry here before Script_Prepare can tie its name to a
// function.
CompiledScriptEntry g_entries[] = {
    {"ksl_Script_sum", reinterpret_cast<CompiledCodePtr>(&ksl_Script_sum), &g_sumRecord},
    {"ksl_Script_throws", reinterpret_cast<CompiledCodePtr>(&ksl_Script_throws), nullptr},
};
// One link object serves each test that runs a compiled script. Those tests call
// CompiledCode_SetLink first, then Script_Add, then Script_Prepare, and assert that the last
// succeeds before they make a call.
CompiledCodeLink g_link = {nullptr, 0, 0, 0, 2, nullptr, nullptr, g_entries, nullptr};

class CallsTest : public RuntimeTest {
protected:
    void SetUp() override
    {
        RuntimeTest::SetUp();
        g_seenSelf = nullptr;
        g_seenArgc = -1;
        g_seenFirst = 0;
    }
};

}  // namespace

TEST_F(CallsTest, FunctionFindPrefersScriptThenExtensionThenBuiltin)
{
    // Three names with three depths of competition: "shared" ends up as built-in, extension and
    // script, "both" as built-in and extension, "builtin_only" as built-in alone. The built-in id
    // of "shared" is read now, because the later registrations hide it from Function_Find.
    Function_Add("shared", F_Record, 1);
    Function_Add("both", F_Record, 1);
    Function_Add("builtin_only", F_Other, 0);
    int builtinShared = -1;
    ASSERT_TRUE(Function_Find("shared", &builtinShared));
    ASSERT_LT(builtinShared, FUNCTION_ID_SCRIPT_BASE);

    // The returned index is the base for the expected ids: "both" is added directly afterwards, so
    // its extension index is ext + 1.
    int ext = Extension_AddFunction("shared", 0, F_Extension);
    Extension_AddFunction("both", 0, F_Extension);
    int script = Script_Add("shared", 0);

    struct Case {
        const char* name;
        int expected;
    } cases[] = {
        {"shared", FUNCTION_ID_SCRIPT_BASE + script},      // script hides extension and built-in
        {"both", FUNCTION_ID_EXTENSION_BASE + ext + 1},    // extension hides built-in
        {"builtin_only", builtinShared + 2},               // registered two entries later
    };
    for (const Case& c : cases) {
        // A value that none of the cases expects, so an id left unwritten would show up as a
        // mismatch.
        int id = 123;
        EXPECT_TRUE(Function_Find(c.name, &id)) << c.name;
        EXPECT_EQ(id, c.expected) << c.name;
    }
}

TEST_F(CallsTest, FunctionFindRejectsNullEmptyAndUnknownNames)
{
    Function_Add("shared", F_Record, 1);
    // The cast gives the list one element type; a bare nullptr beside string literals would not
    // deduce. "SHARED" differs from the registered name in case alone, which shows that the lookup
    // is case-sensitive.
    for (const char* name : {static_cast<const char*>(nullptr), "", "no_such_function", "SHARED"}) {
        // Starting from 5 shows that a failed lookup writes -1 to the output instead of leaving it
        // alone.
        int id = 5;
        EXPECT_FALSE(Function_Find(name, &id)) << (name ? name : "(null)");
        EXPECT_EQ(id, -1);
    }
}

TEST_F(CallsTest, FunctionFindReturnsTheFirstOfDuplicateNames)
{
    Function_Add("dup", F_Record, 1);
    // A new entry is appended, so right after an add its id is the count less one. The second
    // "dup" gets the next id and stays hidden behind the first.
    int first = Function_Count() - 1;
    Function_Add("dup", F_Other, 0);
    int id = -1;
    ASSERT_TRUE(Function_Find("dup", &id));
    EXPECT_EQ(id, first);
}

TEST_F(CallsTest, FunctionReplaceKeepsTheIdAndIgnoresUnknownNames)
{
    Function_Add("swap_me", F_Record, 1);
    int id = -1;
    ASSERT_TRUE(Function_Find("swap_me", &id));
    int count = Function_Count();
    // Replacing a name that is not in the table must not add it, so the count has to stay the
    // same.
    Function_Replace("not_registered", F_Other);
    EXPECT_EQ(Function_Count(), count);

    // Only the function pointer changes. The entry keeps its id, its name and its declared
    // argument count of 1, which matters to code that has already stored the id.
    Function_Replace("swap_me", F_Other);
    const char* name = nullptr;
    BuiltinFunctionPtr fn = nullptr;
    int argc = -5;
    Function_GetEntry(id, &name, &fn, &argc);
    EXPECT_STREQ(name, "swap_me");
    EXPECT_EQ(fn, &F_Other);
    EXPECT_EQ(argc, 1);

    ScopedValue result;
    // F_Other's 7 instead of F_Record's 42 shows that a call by the old id reaches the
    // replacement. F_Other ignores its arguments, so a null array is fine.
    Builtin_CallByIndex(nullptr, nullptr, result.v, 0, id, nullptr);
    EXPECT_EQ(result.v.val, 7.0);

    // Outside the table the outputs are left as they were.
    name = "kept";
    Function_GetEntry(Function_Count(), &name, &fn, &argc);
    EXPECT_STREQ(name, "kept");
}

TEST_F(CallsTest, TableGrowsPastFiveHundredEntriesKeepingIds)
{
    int firstId = Function_Count();
    // Static storage keeps the texts valid after the test returns, whether or not the table holds
    // on to the pointers. The longest, "grow_1199", takes 10 bytes with its terminator.
    static char names[1200][16];
    for (int i = 0; i < 1200; ++i) {
        std::snprintf(names[i], sizeof names[i], "grow_%d", i);
        // The loop index is stored as the argument count, so each entry carries a mark that can be
        // compared with its id later.
        Function_Add(names[i], (i % 2) ? F_Record : F_Other, i);
    }
    // The first and last entries and the two on either side of 500 are sampled. Each must still
    // have the id it got when it was added, firstId + i, with its own argument count.
    for (int i : {0, 499, 500, 1199}) {
        int id = -1;
        ASSERT_TRUE(Function_Find(names[i], &id));
        EXPECT_EQ(id, firstId + i);
        EXPECT_EQ(Function_Entry(id)->argc, i);
    }
}

TEST_F(CallsTest, BuiltinCallBorrowsArgumentsAndSetsTheCurrentEntry)
{
    Function_Add("scribble", F_ScribbleArgs, -1);
    int id = -1;
    ASSERT_TRUE(Function_Find("scribble", &id));

    ScopedValue text(Str("kept text"));
    ScopedValue number(Real(3.5));
    // The string's record and reference count are noted before the call, so the checks below
    // notice a replaced string as well as a reference gained or lost when the built-in sets its
    // copies to undefined.
    RefString* record = text.v.pRefString;
    int32_t refs = record->m_refCount;
    RValue* args[] = {&text.v, &number.v};
    // The result starts out holding a string, so the built-in's assignment has to replace a
    // reference-counted value and not just an empty one.
    ScopedValue result(Str("old result"));
    Builtin_CallByIndex(nullptr, nullptr, result.v, 2, id, args);

    EXPECT_EQ(result.v.val, 1.0);
    EXPECT_EQ(text.v.kind, (uint32_t)VALUE_STRING);
    EXPECT_EQ(text.v.pRefString, record);
    EXPECT_EQ(record->m_refCount, refs);
    EXPECT_EQ(number.v.val, 3.5);
    // The current entry is set for the duration of a call; with no outer call running it must be
    // null again afterwards.
    EXPECT_EQ(CurrentBuiltinEntry, nullptr);
}

TEST_F(CallsTest, BuiltinCallRejectsAnIdOutsideTheTable)
{
    ScopedValue result;
    // Function_Count() is the first id past the end, so ten more is clearly outside. The call
    // reports an error through an exception and does not index the table.
    EXPECT_THROW(Builtin_CallByIndex(nullptr, nullptr, result.v, 0, Function_Count() + 10, nullptr), ZKKSLException);
}

TEST_F(CallsTest, MethodCallOnNumbers)
{
    Function_Add("record", F_Record, 1);
    int id = -1;
    ASSERT_TRUE(Function_Find("record", &id));
    ScopedValue arg(Real(9.0));
    RValue* args[] = {&arg.v};

    // A number equal to a built-in index calls it as an unbound method.
    ScopedValue result;
    Method_Call(nullptr, nullptr, result.v, 1, Real((double)id), args);
    EXPECT_EQ(result.v.val, 42.0);
    EXPECT_EQ(g_seenArgc, 1);
    EXPECT_EQ(g_seenFirst, 9.0);

    // Numbers that name nothing report the invalid index and leave the result alone.
    for (double bad : {99999.0, -1.0, (double)FUNCTION_ID_SCRIPT_BASE + 50}) {
        // Cleared on each pass so that the size check counts the reports of this one call.
        Errors().clear();
        // A fresh -7 for each bad number: a failed call must not write to the result, not even to
        // reset it.
        ScopedValue kept(Real(-7));
        EXPECT_THROW(Method_Call(nullptr, nullptr, kept.v, 1, Real(bad), args), ZKKSLException);
        ASSERT_EQ(Errors().size(), 1u);
        char expected[128];
        // The message prints the number as an integer, so 99999.0 appears as 99999 and -1.0 as -1.
        std::snprintf(expected, sizeof expected, "attempting to call invalid function with script index %d", (int)bad);
        EXPECT_EQ(Errors()[0], expected);
        EXPECT_EQ(kept.v.val, -7.0);
    }
}

TEST_F(CallsTest, MethodCallOnAStructThatIsNoFunctionReportsAndKeepsResult)
{
    ScopedValue structValue;
    RValue_NewStruct(structValue.v);
    // Rooted for the whole test, because each failing call creates an exception struct while this
    // one is still in use. The single pop at the end matches this push.
    GCRoots_Push(structValue.v.pObj);
    ScopedValue result(Real(5.0));
    EXPECT_THROW(Method_Call(nullptr, nullptr, result.v, 0, structValue.v, nullptr), ZKKSLException);
    ASSERT_FALSE(Errors().empty());
    EXPECT_EQ(Errors().back(), "argument is not a method, unable to call");
    EXPECT_EQ(result.v.kind, (uint32_t)VALUE_REAL);
    EXPECT_EQ(result.v.val, 5.0);
    for (RValue callee : {Str("text"), Kind(VALUE_UNDEFINED), Obj(nullptr)}) {
        // The loop runs through a string, undefined and an object value with a null pointer. The
        // null one must be turned away with the same message and not followed.
        Errors().clear();
        EXPECT_THROW(Method_Call(nullptr, nullptr, result.v, 0, callee, nullptr), ZKKSLException);
        EXPECT_EQ(Errors().back(), "argument is not a method, unable to call");
        // These values are not held by a ScopedValue, so the loop frees them itself.
        RValue_Free(&callee);
    }
    GCRoots_Pop(1);
}

TEST_F(CallsTest, BoundMethodRunsWithItsBoundSelf)
{
    CompiledCode_SetLink(&g_link);
    Script_Add("sum", 0);
    ASSERT_TRUE(Script_Prepare());

    // Two distinct objects, so that g_seenSelf can tell the method's own self from the one the
    // caller passes.
    ZKObjectBase* bound = ZKObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    ZKObjectBase* caller = ZKObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    GCRoots_Push(bound);
    GCRoots_Push(caller);
    ScopedValue method;
    Method_New(method.v, &ksl_Script_sum, bound);
    ScopedValue a(Real(2)), b(Real(3));
    RValue* args[] = {&a.v, &b.v};
    ScopedValue result;
    // The caller passes its own self, yet the bound object wins. The arguments are handed through
    // unchanged, giving 2 + 3 = 5.
    Method_Call(reinterpret_cast<CInstance*>(caller), nullptr, result.v, 2, method.v, args);
    EXPECT_EQ(result.v.val, 5.0);
    EXPECT_EQ(g_seenSelf, bound);

    // Unbound: the caller's self.
    ScopedValue unbound;
    Method_New(unbound.v, &ksl_Script_sum, nullptr);
    Method_Call(reinterpret_cast<CInstance*>(caller), nullptr, result.v, 2, unbound.v, args);
    EXPECT_EQ(g_seenSelf, caller);

    // A method of a script shares the script's statics object, named after the script.
    CScriptRef* ref = static_cast<CScriptRef*>(method.v.pObj);
    // Checked before the comparisons below, since two null statics would compare equal and prove
    // nothing. The script was the first one added, so its id is FUNCTION_ID_SCRIPT_BASE + 0; 5
    // names no script here and gives null.
    ASSERT_NE(ref->m_statics, nullptr);
    EXPECT_EQ(ref->m_statics, static_cast<CScriptRef*>(unbound.v.pObj)->m_statics);
    EXPECT_EQ(ref->m_statics, Script_GetStatics(FUNCTION_ID_SCRIPT_BASE + 0));
    EXPECT_STREQ(ref->m_statics->m_className, "sum");
    EXPECT_EQ(Script_GetStatics(5), nullptr);
    GCRoots_Pop(2);
}

TEST_F(CallsTest, MethodOfABuiltinThroughScriptRefCall)
{
    Function_Add("record", F_Record, 1);
    int id = -1;
    ASSERT_TRUE(Function_Find("record", &id));
    ScopedValue method;
    // The method is made from a built-in's id and carries no self, so F_Record must see the one
    // passed with the call.
    Method_MakeUnbound(method.v, id);
    ZKObjectBase* self = ZKObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    GCRoots_Push(self);
    ScopedValue arg(Real(4));
    ScopedValue result;
    // This path takes a contiguous array of values, unlike Method_Call's array of pointers, and
    // returns 0 when the value was called.
    EXPECT_EQ(JS_CallIfFunction(reinterpret_cast<CInstance*>(self), result.v, method.v, 1, &arg.v), 0);
    EXPECT_EQ(result.v.val, 42.0);
    EXPECT_EQ(g_seenSelf, self);
    // A return of 1 means that the value is not a function. Numbers are refused here although 1 is
    // a valid built-in index, which Method_Call would accept.
    EXPECT_EQ(JS_CallIfFunction(nullptr, result.v, Real(1), 0, nullptr), 1);
    GCRoots_Pop(1);
}

TEST_F(CallsTest, ScriptExecuteRunsACompiledScriptById)
{
    CompiledCode_SetLink(&g_link);
    int index = Script_Add("sum", 0);
    ASSERT_TRUE(Script_Prepare());
    RValue values[3] = {Real(1), Real(2), Real(3.5)};
    // The list points at the local array, so the values must outlive the call. The script adds
    // them up to 1 + 2 + 3.5 = 6.5.
    ScriptArgList list{3, values};
    ScopedValue result;
    EXPECT_TRUE(Script_Execute(FUNCTION_ID_SCRIPT_BASE + index, nullptr, nullptr, 3, result.v, &list));
    EXPECT_EQ(result.v.val, 6.5);
    // The plain index works as well as the id with the script base added. No list with a count of
    // 0 is valid, and the sum 0 overwrites the earlier 6.5.
    EXPECT_TRUE(Script_Execute(index, nullptr, nullptr, 0, result.v, nullptr));
    EXPECT_EQ(result.v.val, 0.0);
    // One past the last script and a negative id both return false instead of raising an error.
    EXPECT_FALSE(Script_Execute(index + 1, nullptr, nullptr, 0, result.v, nullptr));
    EXPECT_FALSE(Script_Execute(-3, nullptr, nullptr, 0, result.v, nullptr));
    // The frame the script pushed is gone again.
    EXPECT_EQ(g_pScriptTraceHead, nullptr);
}

TEST_F(CallsTest, ScriptExecuteRestoresTheInterpreterArgumentsWhenAScriptThrows)
{
    CompiledCode_SetLink(&g_link);
    int index = Script_Add("throws", 1);
    ASSERT_TRUE(Script_Prepare());
    RValue savedValue = Real(1);
    // Stands in for the arguments of interpreted code that is already running. The call may point
    // these globals at its own list, and must put them back even when it leaves by an exception.
    g_VMArgs = &savedValue;
    g_VMArgCount = 1;
    RValue values[1] = {Real(4)};
    ScriptArgList list{1, values};
    ScopedValue result;
    EXPECT_THROW(Script_Execute(index, nullptr, nullptr, 1, result.v, &list), ZKKSLException);
    EXPECT_EQ(g_VMArgs, &savedValue);
    EXPECT_EQ(g_VMArgCount, 1);
    EXPECT_EQ(g_pScriptTraceHead, nullptr);
    // The saved value is a local, so the global pointer has to be cleared before the test ends.
    g_VMArgs = nullptr;
    g_VMArgCount = 0;
}

TEST_F(CallsTest, ExtensionCallByIdCallsNativeKindOnly)
{
    int native = Extension_AddFunction("ext_native", 0, F_Extension);
    // Same function, different kind. With kind 2 the call does nothing, so the result tells
    // whether F_Extension ran.
    int other = Extension_AddFunction("ext_other", 2, F_Extension);
    ScopedValue a(Str("s"));
    RValue* args[] = {&a.v};
    ScopedValue result(Real(-1));
    Extension_CallById(nullptr, nullptr, result.v, 1, FUNCTION_ID_EXTENSION_BASE + native, args);
    EXPECT_EQ(result.v.val, 501.0);
    // Back to -1, so that a call which does nothing can be told from one that leaves the earlier
    // 501.
    RValue_AssignReal(&result.v, -1);
    Extension_CallById(nullptr, nullptr, result.v, 1, FUNCTION_ID_EXTENSION_BASE + other, args);
    EXPECT_EQ(result.v.val, -1.0);
    // An id past the table calls nothing and reports nothing.
    Errors().clear();
    Extension_CallById(nullptr, nullptr, result.v, 1, FUNCTION_ID_EXTENSION_BASE + other + 1, args);
    EXPECT_EQ(result.v.val, -1.0);
    EXPECT_TRUE(Errors().empty());
    // After all three calls, run or ignored, the string has just the one reference held by the
    // ScopedValue.
    EXPECT_EQ(a.v.pRefString->m_refCount, 1);
}

TEST_F(CallsTest, ExceptionThroughABuiltinCallRestoresRuntimeState)
{
    Function_Add("outer_record", F_Record, 1);
    Function_Add("raise", F_Raise, 0);
    int raise = -1;
    ASSERT_TRUE(Function_Find("raise", &raise));
    ZKObjectBase* self = ZKObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    // Counted before the push inside the try block, which has no matching pop; restoring the state
    // must bring the count back to this number.
    int rootsBefore = GCRoots_Count();
    ScopedValue result;
    {
        // The guard is created outside the try block so that it records the state before the frame
        // and the root are pushed, and is still alive in the catch, where Restore puts that state
        // back.
        RuntimeStateGuard state;
        try {
            ScriptFrameGuard frame("ksl_Script_caller", self);
            GCRoots_Push(self);
            Builtin_CallByIndex(nullptr, nullptr, result.v, 0, raise, nullptr);
            FAIL() << "the error did not unwind";
        } catch (const ZKKSLException& e) {
            state.Restore();
            EXPECT_EQ(StringVar(e.m_value.pObj, "message"), "raise :: something went wrong");
        }
    }
    EXPECT_EQ(CurrentBuiltinEntry, nullptr);
    EXPECT_EQ(g_pScriptTraceHead, nullptr);
    EXPECT_EQ(g_pCurrentSelf, nullptr);
    EXPECT_EQ(GCRoots_Count(), rootsBefore);
}

TEST_F(CallsTest, InternalBuiltinsAreRegisteredInOrder)
{
    // A built-in's id is its position in the table, so inserting or moving a name here shifts the
    // ids after it. The table starts with these names; functions added by tests come later.
    const char* expected[] = {"@@NewKSLObject@@", "@@NewKSLArray@@", "@@This@@", "@@Global@@", "@@try_hook@@",
                              "@@try_unhook@@", "@@throw@@", "@@finish_catch@@", "@@finish_finally@@", "$PRINT",
                              "$FAIL", "$ERROR", "ERROR", "testFailed", "@@typeof@@", "@@new@@", "@@delete@@",
                              "exception_unhandled_handler", "@@instanceof@@", "@@Null@@", "@@NullObject@@",
                              "@@Other@@", "@@GetInstance@@", "@@GlobalScope@@", "@@NewObject@@",
                              "@@NewProperty@@", "@@CopyStatic@@"};
    for (int i = 0; i < (int)(sizeof expected / sizeof expected[0]); ++i) {
        const char* name = nullptr;
        Function_GetEntry(i, &name, nullptr, nullptr);
        EXPECT_STREQ(name, expected[i]) << i;
    }
}

TEST_F(CallsTest, FailBuiltinsReportTheirTextVerbatim)
{
    for (const char* name : {"$FAIL", "$ERROR", "ERROR", "testFailed"}) {
        int id = -1;
        ASSERT_TRUE(Function_Find(name, &id));
        Errors().clear();
        // The percent signs check that the text is passed on as data. Used as a format, "%s" and
        // "%d" would look for arguments that do not exist.
        ScopedValue text(Str("100% broken %s %d"));
        RValue* args[] = {&text.v};
        ScopedValue result;
        EXPECT_THROW(Builtin_CallByIndex(nullptr, nullptr, result.v, 1, id, args), ZKKSLException) << name;
        ASSERT_EQ(Errors().size(), 1u);
        EXPECT_EQ(Errors()[0], "100% broken %s %d");
    }
}

TEST_F(CallsTest, StructLiteralAndArrayInternals)
{
    int newObject = -1, newArray = -1;
    ASSERT_TRUE(Function_Find("@@NewObject@@", &newObject));
    ASSERT_TRUE(Function_Find("@@NewKSLArray@@", &newArray));
    ScopedValue k1(Str("hp")), v1(Real(10)), k2(Str("name")), v2(Str("orc"));
    // One argument list serves both built-ins. The struct reads it as name and value in turn,
    // giving hp = 10 and name = "orc"; the array takes the same four values as elements in order,
    // so "orc" is at index 3.
    RValue* pairs[] = {&k1.v, &v1.v, &k2.v, &v2.v};
    ScopedValue object;
    Builtin_CallByIndex(nullptr, nullptr, object.v, 4, newObject, pairs);
    ASSERT_EQ(object.v.kind, (uint32_t)VALUE_OBJECT);
    EXPECT_EQ(StringVar(object.v.pObj, "name"), "orc");
    EXPECT_EQ(ZKObjectBase_FindVarByName(object.v.pObj, "hp")->val, 10.0);

    ScopedValue array;
    Builtin_CallByIndex(nullptr, nullptr, array.v, 4, newArray, pairs);
    ASSERT_EQ(array.v.kind, (uint32_t)VALUE_ARRAY);
    ASSERT_EQ(Array_Length(array.v.pArray), 4);
    EXPECT_EQ(Text(*Array_ElementAt(array.v.pArray, 3)), "orc");
}
