// Argument accessors of the built-ins: accepted kinds, conversions, the message table, and
// indices at or past the argument count (never read).
#include "runtime_fixture.h"

#include <cmath>
#include <functional>

#include "Files/Code/Code_Args.h"

namespace {

// The accessors are called directly with hand-made argument arrays, not through a running script.
// The fixture supplies the one piece of context they need, a current built-in whose name opens
// each error message.
class ArgsTest : public RuntimeTest {
protected:
    void SetUp() override
    {
        RuntimeTest::SetUp();
        // Reported, not thrown, so the accessor's fallback result can be checked.
        g_ErrorSuppressed = false;
        // With throwing off, a rejected argument returns control to the test, which can then look
        // at both the result and the list from Errors().
        g_ErrorThrowMode = false;
        g_ErrorHeadless = true;
        // The new entry is the last in the function table, so its index is the count minus one.
        // The routine may be null because the tests only use the entry for its name and never call
        // it.
        Function_Add("test_builtin", nullptr, -1);
        m_entry = Function_Entry(Function_Count() - 1);
        CurrentBuiltinEntry = m_entry;
    }
    void TearDown() override
    {
        // Cleared before the base teardown, so the entry does not stay current after its test.
        CurrentBuiltinEntry = nullptr;
        RuntimeTest::TearDown();
    }
    BuiltinFunction* m_entry = nullptr;
};

struct MessageCase {
    const char* name;                                     // what breaks when it fails
    // Receives the argument count and the array. The accessor's result is dropped, since these
    // cases check only the report.
    std::function<void(int, RValue*)> read;               // reads argument 1 of two
    // Released by the loop once its case has been compared, so each case needs a value of its own.
    RValue argument;                                      // the argument at index 1
    const char* message;                                  // expected report
};

}  // namespace

TEST_F(ArgsTest, RejectedKindsReportTheTableMessages)
{
    // A plain object dressed as an instance for the struct test (given back its kind at the end
    // so that the collector pools it).
    ZKObjectBase* instanceLike = ZKObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    instanceLike->m_objectKind = OBJECT_KIND_INSTANCE;
    // Rooted because only local variables refer to the object while the cases run.
    GCRoots_Push(instanceLike);
    // Most messages count arguments from 1, so index 1 reads as "argument 2". The array and
    // callable messages count from 0 and say "argument 1" for the same index.
    std::vector<MessageCase> cases = {
        {"bool of a string", [](int c, RValue* a) { Arg_GetBool(c, a, 1); }, Str("1"),
         "test_builtin argument 2 incorrect type (string) expecting a Boolean (ZKGB)"},
        {"real of a negative string", [](int c, RValue* a) { Arg_GetReal(c, a, 1); }, Str("-3"),
         "test_builtin argument 2 incorrect type (string) expecting a Number (ZKGR)"},
        {"float of a word", [](int c, RValue* a) { Arg_GetFloat(c, a, 1); }, Str("abc"),
         "test_builtin argument 2 incorrect type (string) expecting a Number (ZKGF)"},
        {"int32 of null", [](int c, RValue* a) { Arg_GetInt32(c, a, 1); }, Kind(VALUE_NULL),
         "test_builtin argument 2 incorrect type (null) expecting a Number (ZKGI32)"},
        {"uint32 of undefined", [](int c, RValue* a) { Arg_GetUInt32(c, a, 1); }, Kind(VALUE_UNDEFINED),
         "test_builtin argument 2 incorrect type (undefined) expecting a Number (ZKGU32)"},
        {"number of undefined", [](int c, RValue* a) { Arg_GetNumber(c, a, 1); }, Kind(VALUE_UNDEFINED),
         "test_builtin argument 2 incorrect type (undefined) expecting a Number"},
        {"pointer of a real", [](int c, RValue* a) { Arg_GetPointer(c, a, 1); }, Real(3),
         "test_builtin argument 2 incorrect type (number) expecting a Pointer"},
        {"pointer-or-number of a bool", [](int c, RValue* a) { Arg_GetPointerOrNumber(c, a, 1); }, Kind(VALUE_BOOL),
         "test_builtin argument 2 incorrect type (bool) expecting a Number or Pointer"},
        {"string of null", [](int c, RValue* a) { Arg_GetString(c, a, 1); }, Kind(VALUE_NULL),
         "test_builtin argument 2 incorrect type (null) expecting a String (ZKGS)"},
        {"struct of an instance", [](int c, RValue* a) { Arg_GetStruct(c, a, 1); }, Obj(instanceLike),
         "test_builtin argument 2 incorrect type (struct) needs to be a struct"},
        {"array of a real (index from 0)", [](int c, RValue* a) { Arg_GetArray(c, a, 1, false); }, Real(1),
         "test_builtin :: argument 1 is not an array"},
        {"callable of a string (index from 0)", [](int c, RValue* a) { Arg_GetCallable(c, a, 1, nullptr, nullptr); },
         Str("f"), "test_builtin :: argument 1 is neither a method or a function"},
    };
    for (MessageCase& c : cases) {
        // Emptied for each case, so that the size check below counts this accessor's reports
        // alone.
        Errors().clear();
        // The count of 2 puts index 1 in range, so the report is about the value's kind and not
        // about a missing argument.
        RValue args[2] = {Real(0), c.argument};
        c.read(2, args);
        ASSERT_EQ(Errors().size(), 1u) << c.name;
        // The kind name comes from the value model; the rest of the text is fixed.
        std::string got = Errors()[0];
        std::string want = c.message;
        // The first parentheses in a table message enclose the kind name, as in "incorrect type
        // (string) expecting a Boolean (ZKGB)". The array and callable messages have none and are
        // compared whole.
        size_t open = want.find('('), close = want.find(')');
        if (open != std::string::npos && got.size() > open) {
            EXPECT_EQ(got.substr(0, open), want.substr(0, open)) << c.name;
            EXPECT_EQ(got.substr(got.find(')')), want.substr(close)) << c.name;
            // The kind is checked against RValue_KindName, so the word inside the table's
            // parentheses is not itself compared.
            EXPECT_EQ(got.substr(open + 1, got.find(')') - open - 1), RValue_KindName(&c.argument)) << c.name;
        } else {
            EXPECT_EQ(got, want) << c.name;
        }
        RValue_Free(&c.argument);
    }
    instanceLike->m_objectKind = OBJECT_KIND_STRUCT;
    GCRoots_Pop(1);
}

TEST_F(ArgsTest, ConversionsOfAcceptedKinds)
{
    RValue a[1];
    // Puts a value into the single slot, releasing the one before it. A string argument therefore
    // lives only until the next call.
    auto one = [&](RValue v) {
        RValue_Free(&a[0]);
        a[0] = v;
        return a;
    };
    // The helper frees the slot before filling it, so the slot must hold a valid value before the
    // first call.
    a[0] = Real(0);
    // 4294967301 is 2^32 + 5, and the conversion keeps the low 32 bits, which leaves 5.
    EXPECT_EQ(Arg_GetInt32(1, one(Real(4294967301.0)), 0), 5);
    EXPECT_EQ(Arg_GetUInt32(1, one(Real(-1.0)), 0), 4294967295u);
    // The fraction is cut towards zero: rounding down would give -3.
    EXPECT_EQ(Arg_GetInt32(1, one(Real(-2.9)), 0), -2);
    EXPECT_EQ(Arg_GetReal(1, one(Str("12")), 0), 12.0);
    // The float accessor takes "-3", the same text the real accessor rejects in the message table.
    EXPECT_FLOAT_EQ(Arg_GetFloat(1, one(Str("-3")), 0), -3.0f);
    // 2^40 does not fit in 32 bits, so a narrowing step on the way would lose it.
    EXPECT_EQ(Arg_GetNumber(1, one(Kind(VALUE_INT64, (int64_t)1 << 40)), 0), (int64_t)1 << 40);
    EXPECT_TRUE(Arg_GetBool(1, one(Real(0.6)), 0));
    // The threshold itself is false: a real has to be greater than 0.5 to count as true.
    EXPECT_FALSE(Arg_GetBool(1, one(Real(0.5)), 0));
    EXPECT_TRUE(Arg_GetBool(1, one(Kind(VALUE_BOOL, 0x7FF8000000000000ll)), 0));  // NaN counts as true
    // Undefined reads as false without a report, whereas the uint32 and number accessors reject
    // it.
    EXPECT_FALSE(Arg_GetBool(1, one(Kind(VALUE_UNDEFINED)), 0));
    EXPECT_EQ(Arg_GetPointerOrNumber(1, one(Real(7.9)), 0), 7);
    EXPECT_EQ(std::string(Arg_GetString(1, one(Real(2.5)), 0)), "2.50");
    EXPECT_EQ(std::string(Arg_GetString(1, one(Str("hello")), 0)), "hello");
    // The streamed text is evaluated only on failure, when the list has at least one entry to
    // index.
    EXPECT_TRUE(Errors().empty()) << Errors()[0];
    RValue_Free(&a[0]);
}

TEST_F(ArgsTest, IndicesAtOrPastTheCountAreNeverRead)
{
    // The slot after the arguments holds a value that must never be seen.
    RValue block[2] = {Real(1), Str("past the end")};
    // Each row compares a result with the accessor's fallback: 0, false, null, or -1 for
    // pointer-or-number. The string row only requires that the neighbouring text is not returned.
    // The last row passes a null array with a count of 0.
    struct Row {
        const char* name;
        std::function<bool()> readsDefault;
    } rows[] = {
        {"real", [&] { return Arg_GetReal(1, block, 1) == 0.0; }},
        {"int32", [&] { return Arg_GetInt32(1, block, 5) == 0; }},
        {"string", [&] { return std::string(Arg_GetString(1, block, 1)) != "past the end"; }},
        {"bool", [&] { return !Arg_GetBool(1, block, 1); }},
        {"pointer-or-number", [&] { return Arg_GetPointerOrNumber(1, block, 1) == -1; }},
        {"array", [&] { return Arg_GetArray(1, block, 1, false) == nullptr; }},
        {"struct", [&] { return Arg_GetStruct(1, block, 1) == nullptr; }},
        {"negative index", [&] { return Arg_GetReal(1, block, -1) == 0.0; }},
        {"no arguments", [&] { return Arg_GetNumber(0, nullptr, 0) == 0; }},
    };
    for (const Row& row : rows) EXPECT_TRUE(row.readsDefault()) << row.name;
    RValue_Free(&block[1]);
}

TEST_F(ArgsTest, ImmutableArrayRejectedOnlyWhenWritable)
{
    ScopedValue array;
    RefDynamicArrayOfRValue* a = RValue_AssignNewArray(&array.v, 2);
    GCRoots_Push(a);
    // Added with OR so that flags already set on the array stay.
    a->m_arrayFlags |= RefDynamicArrayOfRValue::FLAG_IMMUTABLE;
    RValue args[1] = {array.v};
    // The last argument asks for a writable array. Without it an immutable array is accepted, and
    // the very same array comes back.
    EXPECT_EQ(Arg_GetArray(1, args, 0, false), a);
    EXPECT_EQ(Arg_GetArray(1, args, 0, true), nullptr);
    // One report for the two calls together shows that the read-only request added none.
    ASSERT_EQ(Errors().size(), 1u);
    EXPECT_EQ(Errors()[0], "test_builtin :: argument 0 cannot be an immutable array");
    GCRoots_Pop(1);
}

TEST_F(ArgsTest, CallableNumberBecomesAnUnboundMethod)
{
    int id = -1;
    ASSERT_TRUE(Function_Find("@@This@@", &id));
    // A callable may be given as a plain function number; the id of a registered built-in serves
    // as the example.
    RValue args[1] = {Real((double)id)};
    RValue* method = Arg_GetCallable(1, args, 0, nullptr, nullptr);
    ASSERT_NE(method, nullptr);
    ASSERT_EQ(method->kind, (uint32_t)VALUE_OBJECT);
    // The number has been turned into a script reference object, the kind that a method value has.
    EXPECT_EQ(method->pObj->m_objectKind, OBJECT_KIND_SCRIPTREF);
    EXPECT_TRUE(Errors().empty());
}

TEST_F(ArgsTest, CodeMemoryFunctions)
{
    char* block = static_cast<char*>(Code_Alloc(16));
    ASSERT_NE(block, nullptr);
    // Fifteen characters and the terminating zero fill the 16 bytes exactly.
    std::memcpy(block, "0123456789abcde", 16);
    // Growing may move the block, so the returned pointer replaces the old one. The first 16 bytes
    // must survive, terminator included, for the string comparison to hold.
    block = static_cast<char*>(Code_Realloc(block, 4096));
    ASSERT_NE(block, nullptr);
    EXPECT_STREQ(block, "0123456789abcde");
    Code_Free(block);
}
