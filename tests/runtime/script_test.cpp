// Compiled scripts and the script table: debug_get_callstack, name and id lookups, the SCPT chunk
// (also damaged), preparation with the compiled link and the global scripts, binding of name
// records, and the code table with its execution paths.
#include "runtime_fixture.h"

#include "Files/Debug/Profiler.h"
#include "Files/Function/Function_Method.h"

#include <cstring>

namespace {

// Runs small hand-written functions, shaped like compiled scripts, through the script table, the
// code table and the call stack built-in. g_entries lists them by position, and g_link hands that
// table, the name records and the cell for the trace head to the runtime once a test calls
// CompiledCode_SetLink. The functions leave what they saw in globals such as g_stack and
// g_globalRuns, because their fixed signatures have no room for test data. ScriptTest resets these
// globals before a test and frees the captured stack after it.
RValue g_stack;  // what debug_get_callstack returned inside the script
int g_callstackId = -1;
RValue g_maxArg;

// Opens a frame, then asks for the call stack while that frame is still open. An undefined
// g_maxArg stands for a call without arguments: argc is then 0, although the args array still has
// its one element.
RValue& ksl_Script_probe(CInstance* self, CInstance* other, RValue& result, int, RValue**)
{
    ScriptFrameGuard frame("ksl_Script_probe", reinterpret_cast<ZKObjectBase*>(self));
    frame.SetLine(4);
    RValue* args[] = {&g_maxArg};
    int argc = g_maxArg.kind == VALUE_UNDEFINED ? 0 : 1;
    Builtin_CallByIndex(self, other, g_stack, argc, g_callstackId, args);
    return result;
}

// Calls the probe directly while its own frame is open, which gives a stack two deep with the
// probe innermost. The line set here is 9 and the callstack text shows 10; the probe's 4 shows as
// 5 in the same way.
void ksl_Object_objProbe_Create_0(CInstance* self, CInstance* other)
{
    ScriptFrameGuard frame("ksl_Object_objProbe_Create_0", reinterpret_cast<ZKObjectBase*>(self));
    frame.SetLine(9);
    RValue result;
    RValue_SetUndefined(&result);
    ksl_Script_probe(self, other, result, 0, nullptr);
    RValue_Free(&result);
}

int g_globalRuns = 0;
ZKObjectBase* g_globalSelf = nullptr;
// Counts its runs and keeps the self it was given, so a test can tell that it ran once and on
// which object.
RValue& ksl_GlobalScript_init(CInstance* self, CInstance*, RValue& result, int, RValue**)
{
    ++g_globalRuns;
    g_globalSelf = reinterpret_cast<ZKObjectBase*>(self);
    return result;
}

RValue& ksl_Script_other(CInstance*, CInstance*, RValue& result, int, RValue**)
{
    RValue_AssignReal(&result, 11.0);
    return result;
}

CompiledNameRecord g_probeRecord = {"ksl_Script_probe", 0};
CompiledNameRecord g_otherRecord = {"other", 0};
// The position in this table is the code index that Script_Add and Code_AddEntry are given below,
// so reordering the rows breaks the tests. Rows 3 and 4 share one function under two names:
// \"other\" has a name record, while \"ksl_Script_eleven\" has none and carries the script prefix.
CompiledScriptEntry g_entries[] = {
    {"ksl_Script_probe", reinterpret_cast<CompiledCodePtr>(&ksl_Script_probe), &g_probeRecord},
    {"ksl_Object_objProbe_Create_0", reinterpret_cast<CompiledCodePtr>(&ksl_Object_objProbe_Create_0), nullptr},
    {"ksl_GlobalScript_init", reinterpret_cast<CompiledCodePtr>(&ksl_GlobalScript_init), nullptr},
    {"other", reinterpret_cast<CompiledCodePtr>(&ksl_Script_other), &g_otherRecord},
    {"ksl_Script_eleven", reinterpret_cast<CompiledCodePtr>(&ksl_Script_other), nullptr},
};
CompiledNameRecord g_varHp = {"hp", -1};
CompiledNameRecord g_varScore = {"score", -1};
CompiledNameRecord* g_vars[] = {&g_varScore, &g_varHp, nullptr};
CompiledNameRecord g_fnPrint = {"$PRINT", 0};
CompiledNameRecord g_fnOther = {"other", 0};
CompiledNameRecord g_fnMissing = {"no_such_fn", 0};
CompiledNameRecord* g_fns[] = {&g_fnPrint, &g_fnOther, &g_fnMissing, nullptr};
// Frames are linked here rather than in g_pScriptTraceHead while g_link is set.
ScriptTraceFrame* g_linkHead = nullptr;
CompiledCodeLink g_link = {nullptr, 0, 1, 16, 5, g_vars, g_fns, g_entries, &g_linkHead};

class ScriptTest : public RuntimeTest {
protected:
    // The base must run first, since it clears and refills the function table in which the id is
    // then looked up. The id is fetched again for each test for the same reason.
    void SetUp() override
    {
        RuntimeTest::SetUp();
        ASSERT_TRUE(Function_Find("debug_get_callstack", &g_callstackId));
        RValue_SetUndefined(&g_stack);
        RValue_SetUndefined(&g_maxArg);
        g_linkHead = nullptr;
        g_globalRuns = 0;
        g_globalSelf = nullptr;
    }
    void TearDown() override
    {
        RValue_Free(&g_stack);
        // Freed first and then marked undefined, so the global does not go on naming an array that
        // has been released.
        RValue_SetUndefined(&g_stack);
        // Drops the list of global scripts, as the array a test passes in is a local of that test.
        Script_SetGlobalScripts(nullptr, 0);
        RuntimeTest::TearDown();
    }
    // Turns the captured stack into comparable text: strings as they are, the number 0 as \"<0>\",
    // anything else as \"?\". A result that is not an array gives an empty list, just as an array
    // without elements does.
    std::vector<std::string> StackTexts()
    {
        std::vector<std::string> out;
        if (g_stack.kind != VALUE_ARRAY) return out;
        for (int i = 0; i < Array_Length(g_stack.pArray); ++i) {
            RValue* e = Array_ElementAt(g_stack.pArray, i);
            out.push_back(e->kind == VALUE_STRING ? Text(*e) : (e->kind == VALUE_REAL && e->val == 0 ? "<0>" : "?"));
        }
        return out;
    }
};

}  // namespace

TEST_F(ScriptTest, DebugGetCallstackListsFramesInnermostFirst)
{
    CompiledCode_SetLink(&g_link);
    // The limit counts frames and not the closing 0: with two frames open, max 1 gives one name
    // and the 0, max 0 gives the 0 alone, and max 10 gives both names and the 0. A negative limit
    // leaves out even the 0.
    struct Case {
        const char* name;
        RValue max;
        std::vector<std::string> expected;
    } cases[] = {
        {"no argument", Kind(VALUE_UNDEFINED),
         {"ksl_Script_probe:5", "ksl_Object_objProbe_Create_0:10", "<0>"}},
        {"max 1", Real(1), {"ksl_Script_probe:5", "<0>"}},
        {"max 0", Real(0), {"<0>"}},
        {"max -1: no elements", Real(-1), {}},
        {"max -5: no elements", Real(-5), {}},
        {"max above depth", Real(10), {"ksl_Script_probe:5", "ksl_Object_objProbe_Create_0:10", "<0>"}},
    };
    for (const Case& c : cases) {
        g_maxArg = c.max;
        ksl_Object_objProbe_Create_0(nullptr, nullptr);
        EXPECT_EQ(StackTexts(), c.expected) << c.name;
        // The frame guards must have unlinked both frames on return, otherwise the next case would
        // start with a deeper stack.
        EXPECT_EQ(g_linkHead, nullptr) << c.name;
    }
    // The link's head cell carries the frames; the runtime's own cell stays empty.
    EXPECT_EQ(g_pScriptTraceHead, nullptr);
}

TEST_F(ScriptTest, NegativeLineShowsTheNameAlone)
{
    // No link is set here, so the frame goes into the runtime's own head cell. The frame lives on
    // the C++ stack and is popped before the assertions, since a failing ASSERT leaves the
    // function and would keep the head pointing at a dead local.
    ScriptTraceFrame outer;
    ScriptTraceFrame_Push(&outer, "ksl_Script_noline", -1);
    ScopedValue result;
    Builtin_CallByIndex(nullptr, nullptr, result.v, 0, g_callstackId, nullptr);
    ScriptTraceFrame_Pop(&outer);
    ASSERT_EQ(result.v.kind, (uint32_t)VALUE_ARRAY);
    // One frame and the closing 0 make two elements.
    ASSERT_EQ(Array_Length(result.v.pArray), 2);
    EXPECT_EQ(Text(*Array_ElementAt(result.v.pArray, 0)), "ksl_Script_noline");
}

TEST_F(ScriptTest, NameAndIdLookups)
{
    // The returned ids depend on this order. \"alpha\" matches index 0 through the prefix and
    // index 2 directly; the search starts at index 3 and so stops at 2.
    Script_Add("ksl_Script_alpha", 0);   // 0
    Script_Add("beta", 1);               // 1
    Script_Add("alpha", 2);              // 2
    Script_Add("beta", 3);               // 3: the higher index wins

    EXPECT_EQ(Script_FindByName("beta"), 3);
    EXPECT_EQ(Script_FindByName("gamma"), -1);
    EXPECT_EQ(Script_FindByName(nullptr), -1);
    // From the last index down, the prefixed form first at each index.
    EXPECT_EQ(Script_FindId("alpha"), FUNCTION_ID_SCRIPT_BASE + 2);
    EXPECT_EQ(Script_FindId("beta"), FUNCTION_ID_SCRIPT_BASE + 3);
    EXPECT_EQ(Script_FindId("gamma"), -1);

    // The script prefix is dropped from the name shown. Names can be asked for by id, as here, or
    // by bare index, as with 1 below.
    EXPECT_STREQ(Script_GetName(FUNCTION_ID_SCRIPT_BASE + 0), "alpha");
    EXPECT_STREQ(Script_GetName(1), "beta");
    EXPECT_STREQ(Script_GetName(FUNCTION_ID_SCRIPT_BASE + 40), "<undefined>");
    EXPECT_TRUE(Script_Exists(FUNCTION_ID_SCRIPT_BASE + 3));
    // Four scripts were added, so 4 is the first index past the end.
    EXPECT_FALSE(Script_Exists(4));
    EXPECT_EQ(Script_Get(-1), nullptr);
}

TEST_F(ScriptTest, LoadsTheScptChunkAndRejectsDamagedData)
{
    // A little file image: [0..3] junk, names at 16 and 24, records at 32 and 40, chunk body at 48.
    std::vector<uint8_t> file(80, 0);
    std::memcpy(&file[16], "scrA", 5);
    std::memcpy(&file[24], "scrB", 5);
    auto put = [&](size_t at, uint32_t v) { std::memcpy(&file[at], &v, 4); };
    // A record is two words: the offset of the name in the file, then the code index. This one
    // reads as \"scrA\" with code index 7.
    put(32, 16);
    put(36, 7);
    put(40, 24);
    // The top bit is set, so the value reads back as the negative number -2147483639; the load
    // must keep the bits as they are.
    put(44, 0x80000009u);
    put(48, 3);   // count
    put(52, 32);  // record of index 0
    put(56, 0);   // index 1 empty
    put(60, 40);  // record of index 2
    // The body is 16 bytes: the count and three record offsets of four bytes each. The offsets in
    // it are relative to the start of the file, which is why the whole file is passed too.
    ASSERT_TRUE(Script_Load(&file[48], 16, file.data(), file.size()));
    EXPECT_EQ(Script_Count(), 3);
    ASSERT_NE(Script_Get(0), nullptr);
    EXPECT_STREQ(Script_Get(0)->GetName(), "scrA");
    EXPECT_EQ(Script_Get(0)->m_codeIndex, 7);
    // An offset of 0 still uses up an index, so \"scrB\" stays at 2 and does not move down to 1.
    EXPECT_EQ(Script_Get(1), nullptr);
    EXPECT_EQ(Script_Get(2)->m_codeIndex, (int32_t)0x80000009u);
    EXPECT_EQ(Script_FindByName("scrB"), 2);

    // A second, shorter table (a file with two script chunks) replaces the first whole: the
    // scripts past its end go with it (the address checker sees them leak otherwise), and a
    // script added afterwards takes the next free index.
    std::vector<uint8_t> shorter = file;
    // The count becomes 1 and the body is cut to 8 bytes, the count and one offset. The old words
    // for indexes 1 and 2 still follow in the file but lie outside the table.
    std::memcpy(&shorter[48], "\1\0\0\0", 4);
    ASSERT_TRUE(Script_Load(&shorter[48], 8, shorter.data(), shorter.size()));
    EXPECT_EQ(Script_Count(), 1);
    EXPECT_EQ(Script_FindByName("scrB"), -1);
    EXPECT_EQ(Script_Add("added", 5), 1);
    EXPECT_STREQ(Script_Get(1)->GetName(), "added");

    // Each row overwrites one word of the good image and sets the body size given to the load. A
    // count of 1000 would need 4004 bytes where 16 are given, and a body of 3 bytes cannot hold
    // even the count.
    struct Damage {
        const char* name;
        size_t at;
        uint32_t value;
        size_t bodySize;
    } damage[] = {
        {"count larger than the body", 48, 1000, 16},
        {"record offset past the file", 52, 5000, 16},
        {"name offset past the file", 32, 9999, 16},
        {"name without terminator", 32, 79, 16},
        {"body too short", 48, 3, 3},
    };
    for (const Damage& d : damage) {
        std::vector<uint8_t> bad = file;
        std::memcpy(&bad[d.at], &d.value, 4);
        // Offset 79 is the last byte of the file. With a non-zero byte there, the name runs into
        // the end of the file without a terminator. The std::string makes this a comparison of
        // text and not of pointers.
        if (d.name == std::string("name without terminator")) bad[79] = 'x';
        Script_Init();
        EXPECT_FALSE(Script_Load(&bad[48], d.bodySize, bad.data(), bad.size())) << d.name;
    }
}

TEST_F(ScriptTest, PrepareBindsTheCompiledTableAndRunsGlobalScripts)
{
    ZKObjectBase* global = ZKObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    ZKObjectBase* savedGlobal = g_pGlobalObject;
    g_pGlobalObject = global;
    CompiledCode_SetLink(&g_link);
    Script_Add("probe", 0);
    Script_Add("other", 3);
    // 2 is the row of ksl_GlobalScript_init in g_entries, not a script index.
    int32_t globals[] = {2};
    Script_SetGlobalScripts(globals, 1);
    ASSERT_TRUE(Script_Prepare());
    EXPECT_EQ(g_globalRuns, 1);
    // Global scripts run with the global object as self, so g_pGlobalObject has to be set before
    // Script_Prepare.
    EXPECT_EQ(g_globalSelf, global);

    // Binding writes ids into the records: variables get slots from VARIABLE_SLOT_BASE up, a
    // built-in gets its table index, a script gets its index plus FUNCTION_ID_SCRIPT_BASE, and an
    // unknown name gets -1.
    CompiledCode_Bind();
    EXPECT_GE(g_varScore.id, VARIABLE_SLOT_BASE);
    EXPECT_GE(g_varHp.id, VARIABLE_SLOT_BASE);
    EXPECT_NE(g_varScore.id, g_varHp.id);
    int printId = -1;
    Function_Find("$PRINT", &printId);
    EXPECT_EQ(g_fnPrint.id, printId);
    EXPECT_EQ(g_fnOther.id, FUNCTION_ID_SCRIPT_BASE + 1);
    EXPECT_EQ(g_fnMissing.id, -1);
    EXPECT_EQ(g_otherRecord.id, FUNCTION_ID_SCRIPT_BASE + 1);

    // The script at index 1 was added with code index 3, the row holding this function. The global
    // script's function was run but never added to the script table, so the lookup below gives
    // null.
    EXPECT_EQ(Script_FindByFunction(&ksl_Script_other), Script_Get(1));
    EXPECT_EQ(Script_FindByFunction(&ksl_GlobalScript_init), nullptr);
    // Compiled records have no code record, so no code index finds them: a method made from a
    // number past the built-ins that is a record's code index is null, one made from the
    // script's id is a method.
    EXPECT_EQ(Script_FindByCodeIndex(3), nullptr);
    // Counting from Function_Count() keeps the number clear of the built-in ids however many are
    // registered.
    const int late = Function_Count() + 7;
    Script_Add("late", late);
    EXPECT_EQ(Script_FindByCodeIndex(late), nullptr);
    for (const int n : {late, FUNCTION_ID_SCRIPT_BASE + 1}) {
        RValue args[2], made;
        RValue_SetUndefined(&args[0]);
        RValue_SetUndefined(&made);
        args[1].flags = 0;
        RValue_FromReal(&args[1], n);
        F_Method(made, nullptr, nullptr, 2, args);
        ASSERT_EQ(RValue_Kind(&made), VALUE_OBJECT) << n;
        // Both results have the object kind; only the pointer tells a method from the null given
        // for the bare code index.
        EXPECT_EQ(made.pObj != nullptr, n != late) << n;
        RValue_Free(&made);
    }
    g_pGlobalObject = savedGlobal;
}

TEST_F(ScriptTest, PrepareFailsForAScriptWithoutCode)
{
    CompiledCode_SetLink(&g_link);
    // g_entries has five rows, so code index 40 leads to no function.
    Script_Add("broken", 40);
    EXPECT_THROW(Script_Prepare(), ZKKSLException);
    ASSERT_FALSE(Errors().empty());
    EXPECT_EQ(Errors().back(), "COMPILATION ERROR in Script: broken\n");
    // The same failure is tried again without throwing, to see it reported through the return
    // value.
    g_ErrorThrowMode = false;
    g_ErrorSuppressed = true;
    EXPECT_FALSE(Script_Prepare());
    g_ErrorSuppressed = false;
}

TEST_F(ScriptTest, CodeTableAndExecution)
{
    CompiledCode_SetLink(&g_link);
    int before = Code_Count();
    // A code index of -1 still takes a place in the table, but Code_Get gives null for it.
    int nullEntry = Code_AddEntry(-1, 1);
    EXPECT_EQ(nullEntry, before);
    EXPECT_EQ(Code_Get(nullEntry), nullptr);
    EXPECT_EQ(Code_Get(Code_Count()), nullptr);

    // Row 4 carries the script prefix and is flagged as a script function; row 1, an object event,
    // is not.
    int scriptEntry = Code_AddEntry(4, 1);
    CCode* code = Code_Get(scriptEntry);
    ASSERT_NE(code, nullptr);
    EXPECT_TRUE(code->m_isScriptFunction);
    ScopedValue result;
    // Set beforehand so that the check after the run shows Code_Execute clearing it.
    g_ErrorRaised = true;
    EXPECT_TRUE(Code_Execute(nullptr, nullptr, code, &result.v));
    EXPECT_FALSE(g_ErrorRaised);
    EXPECT_EQ(result.v.val, 11.0);

    // A constant record replaces the result by its value.
    CCode* constant = new CCode();
    constant->m_kind = 3;
    RValue_AssignString(&constant->m_constant, "constant");
    int constantEntry = Code_AddRecord(constant);
    ScopedValue out(Str("old"));
    EXPECT_TRUE(Code_Execute(nullptr, nullptr, Code_Get(constantEntry), &out.v));
    EXPECT_EQ(Text(out.v), "constant");
    // One reference belongs to the record and one to out: the text is shared, not duplicated.
    EXPECT_EQ(constant->m_constant.pRefString->m_refCount, 2);

    // "-oldexec": nothing runs, nothing is touched.
    g_CodeExecutionEnabled = false;
    g_ErrorRaised = true;
    ScopedValue untouched(Real(-1));
    // The call still reports success, so the return value does not tell a skipped run from a real
    // one. The result stays at -1 and the raised flag stays set.
    EXPECT_TRUE(Code_Execute(nullptr, nullptr, code, &untouched.v));
    EXPECT_EQ(untouched.v.val, -1.0);
    EXPECT_TRUE(g_ErrorRaised);
    g_CodeExecutionEnabled = true;
    g_ErrorRaised = false;

    // The method prototype of a code record is made once.
    ZKObjectBase* proto = Script_GetPrototype(code);
    EXPECT_EQ(Script_GetPrototype(code), proto);
    EXPECT_STREQ(proto->m_className, "[[Method]]");
    // Frees the records, so code and constant must not be used after this.
    Code_FreeTable();
}

// Only the interpreter's runs of a code record are profiler markers: compiled events and
// compiled script functions run through Code_Execute add no node to the call tree.
TEST_F(ScriptTest, CompiledCodeRunsAreNoProfilerMarkers)
{
    CompiledCode_SetLink(&g_link);
    CCode* event = Code_Get(Code_AddEntry(1, 1));
    CCode* script = Code_Get(Code_AddEntry(4, 1));
    ASSERT_NE(event, nullptr);
    ASSERT_NE(script, nullptr);
    ASSERT_FALSE(event->m_isScriptFunction);
    ASSERT_TRUE(script->m_isScriptFunction);
    Profiler::SetEnabled(true);
    Profiler::FrameBegin();
    // Without a running profiler the node count below would prove nothing.
    ASSERT_TRUE(g_ProfilerRunning);
    ScopedValue result;
    // An event has no result to give back, so the result pointer is null.
    EXPECT_TRUE(Code_Execute(nullptr, nullptr, event, nullptr));
    EXPECT_TRUE(Code_Execute(nullptr, nullptr, script, &result.v));
    EXPECT_EQ(result.v.val, 11.0);
    EXPECT_EQ(Profiler::StackDepth(), 0);
    EXPECT_EQ(Profiler::NodeCount(), 1) << "only the root node";
    Profiler::Shutdown();
    // Stops later tests in this process from running as profiled.
    g_ProfilerRunning = false;
    Code_FreeTable();
}
