// Strings: display texts of values, text to number/bool/int conversions, temporary text and
// text buffers.
#include "tests/values/values_fixture.h"

#include "Files/Code/Code_Function.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Checks how script values turn into text and how text turns into numbers, booleans and integers,
// along with the helpers that own such text. A table of makers and expected texts drives one
// parameterized test: a row builds its value, prints it and must leave the error list empty. The
// fixture tests after it print arrays, structs and methods, whose text depends on heap objects
// built in the test. The parsing tests loop over local row tables, and the rest covers ownership,
// temporary text that lives until a reset, and growing buffers.
struct TextCase {
    const char* name;
    // Lambdas without captures convert to this plain function pointer, so a value is built when
    // its test runs and not while the table is initialized.
    RValue (*make)();
    const char* expected;
};

RValue MkReal(double d) { RValue v; v.val = d; v.flags = 0; v.kind = VALUE_REAL; return v; }
// Stores the raw 64-bit payload under any kind, so a heap kind may only get a payload that
// printing does not follow, such as 0.
RValue MkKind(uint32_t k, int64_t p) { RValue v; v.v64 = p; v.flags = 0; v.kind = k; return v; }

// A real without a fraction prints as an integer while it fits int64: 1e18 does, but 1e20 is above
// about 9.22e18 and gets two decimals. Other fractions are rounded, so -0.126 gives "-0.13". The
// int32 and ref rows use the low 32 bits of the payload: 0xFFFFFFFF reads as -1, and the ref keeps
// only its 5.
const TextCase kTexts[] = {
    {"integral real", [] { return MkReal(3); }, "3"},
    {"fraction two decimals", [] { return MkReal(3.5); }, "3.50"},
    {"negative fraction", [] { return MkReal(-0.126); }, "-0.13"},
    {"1e18 as integer", [] { return MkReal(1e18); }, "1000000000000000000"},
    {"1e20 beyond int64", [] { return MkReal(1e20); }, "100000000000000000000.00"},
    {"negative zero", [] { return MkReal(-0.0); }, "0"},
    {"NaN", [] { return MkReal(std::numeric_limits<double>::quiet_NaN()); }, "NaN"},
    {"minus infinity", [] { return MkReal(-std::numeric_limits<double>::infinity()); }, "-inf"},
    {"plus infinity", [] { return MkReal(std::numeric_limits<double>::infinity()); }, "inf"},
    {"bool true", [] { return MkReal(1.0); }, "1"},
    {"bool kind true", [] { RValue v = MkReal(1.0); v.kind = VALUE_BOOL; return v; }, "1"},
    {"bool kind NaN counts as not 0", [] { RValue v = MkReal(std::nan("")); v.kind = VALUE_BOOL; return v; }, "1"},
    {"bool kind false", [] { RValue v = MkReal(0.0); v.kind = VALUE_BOOL; return v; }, "0"},
    {"ref", [] { return MkKind(VALUE_REF, ((int64_t)0x7FF80000 << 32) | 5); }, "ref 5"},
    {"null pointer", [] { return MkKind(VALUE_PTR, 0); }, "null"},
    {"undefined", [] { return MkKind(VALUE_UNDEFINED, 0); }, "undefined"},
    {"int32", [] { return MkKind(VALUE_INT32, 0xFFFFFFFFLL); }, "-1"},
    {"int64", [] { return MkKind(VALUE_INT64, -9000000000LL); }, "-9000000000"},
    {"null object", [] { return MkKind(VALUE_OBJECT, 0); }, "null"},
    {"null array", [] { return MkKind(VALUE_ARRAY, 0); }, "\"Warning: recursive array found\""},
    {"vec3 prints nothing", [] { return MkKind(VALUE_VEC3, 1); }, ""},
    {"null kind prints nothing", [] { return MkKind(VALUE_NULL, 0); }, ""},
    {"null string record", [] { return MkKind(VALUE_STRING, 0); }, ""},
};

} // namespace

class DisplayTextTest : public ValuesTest, public ::testing::WithParamInterface<TextCase> {};

TEST_P(DisplayTextTest, PrintsTableText)
{
    RValue v = GetParam().make();
    EXPECT_EQ(Text(v), GetParam().expected);
    // Null records and kinds without a text must stay silent too; an empty result alone is no
    // error.
    EXPECT_TRUE(Errors().empty());
}

INSTANTIATE_TEST_SUITE_P(Kinds, DisplayTextTest, ::testing::ValuesIn(kTexts),
                         [](const ::testing::TestParamInfo<TextCase>& info) {
                             std::string n = info.param.name;
                             // GoogleTest takes only letters, digits and underscores in these
                             // names, and they must stay unique after the replacement. The cast
                             // keeps isalnum defined for negative char values.
                             for (char& ch : n) if (!isalnum((unsigned char)ch)) ch = '_';
                             return n;
                         });

TEST_F(ValuesTest, UnsetPrintsNothingAndReports)
{
    RValue v = Kind(VALUE_UNSET);
    EXPECT_EQ(Text(v), "");
    EXPECT_EQ(OnlyError(), "STRING argument is unset");
}

TEST_F(ValuesTest, TopLevelStringUnquotedNestedQuoted)
{
    RValue s = Str("a\"b");
    EXPECT_EQ(Text(s), "a\"b");
    RValue arr = Kind(VALUE_UNDEFINED);
    RefDynamicArrayOfRValue* a = RValue_AssignNewArray(&arr, 3);
    // The string needs a counted assignment because s is freed separately below; the real in the
    // next slot holds no reference, so a plain copy is enough.
    RValue_Assign(&a->m_items[0], &s);
    a->m_items[1] = Real(1);
    RValue_AssignNewArray(&a->m_items[2], 0);
    // Quotes are added around a nested string, but the quote inside it is not escaped. An empty
    // array keeps both inner spaces, which gives "[  ]".
    EXPECT_EQ(Text(arr), "[ \"a\"b\",1,[  ] ]");
    RValue_Free(&s);
}

TEST_F(ValuesTest, SelfContainingArrayPrintsWarning)
{
    RValue arr = Kind(VALUE_UNDEFINED);
    RefDynamicArrayOfRValue* a = RValue_AssignNewArray(&arr, 1);
    // The array becomes its own element, so printing must notice that it is already inside this
    // array or it would recurse without end.
    RValue_Assign(&a->m_items[0], &arr);
    EXPECT_EQ(Text(arr), "[ \"Warning: recursive array found\" ]");
}

TEST_F(ValuesTest, SameInnerArrayTwiceIsPrintedTwice)
{
    RValue inner = Kind(VALUE_UNDEFINED);
    RefDynamicArrayOfRValue* in = RValue_AssignNewArray(&inner, 1);
    in->m_items[0] = Real(7);
    RValue outer = Kind(VALUE_UNDEFINED);
    RefDynamicArrayOfRValue* out = RValue_AssignNewArray(&outer, 2);
    RValue_Assign(&out->m_items[0], &inner);
    // The recursion check may cover only arrays still being printed. The first print of inner has
    // ended by now, so its second appearance is no cycle.
    RValue_Assign(&out->m_items[1], &inner);
    EXPECT_EQ(Text(outer), "[ [ 7 ],[ 7 ] ]");
}

TEST_F(ValuesTest, TextGrowsPastInitialCapacity)
{
    RValue outer = Kind(VALUE_UNDEFINED);
    RefDynamicArrayOfRValue* out = RValue_AssignNewArray(&outer, 200);
    // 200 numbers of nine digits, 199 commas and four bracket characters make 2,003 characters.
    // The last number is 123456789 + 199 = 123456988.
    for (int i = 0; i < 200; ++i) out->m_items[i] = Real(123456789.0 + i);
    std::string t = Text(outer);
    EXPECT_EQ(t.substr(0, 12), "[ 123456789,");
    EXPECT_EQ(t.substr(t.size() - 11), "123456988 ]");
}

TEST_F(ValuesTest, StructPrintsThroughToString)
{
    static auto toString = [](RValue& result, CInstance*, CInstance*, int, RValue*) {
        RValue_AssignString(&result, "my struct");
    };
    ZKObjectBase* o = ZKObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    CScriptRef* f = new CScriptRef();
    f->m_builtin = toString;
    RValue fv = Kind(VALUE_OBJECT);
    fv.pObj = f;
    // The struct's text comes from the member stored under this name, so renaming it here would
    // make the struct print nothing.
    o->AddRValue("toString", &fv);
    RValue ov = Kind(VALUE_OBJECT);
    ov.pObj = o;
    EXPECT_EQ(Text(ov), "my struct");

    // A struct without a callable toString prints nothing.
    ZKObjectBase* plain = ZKObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    RValue pv = Kind(VALUE_OBJECT);
    pv.pObj = plain;
    EXPECT_EQ(Text(pv), "");  // no toString: nothing printed
    ZKObjectBase::Release(o, false);
    ZKObjectBase::Release(plain, false);
    ZKObjectBase::Release(f, false);
}

// ---- text to values -------------------------------------------------------------------------

TEST_F(ValuesTest, ParseNumberTable)
{
    struct Row { const char* text; bool ok; double value; };
    // Leading blanks are skipped and trailing characters ignored, so "  12.5xyz" gives 12.5. A
    // bare "0b" has no digits and fails, while "0x1A" gives 16 + 10 = 26.
    const Row rows[] = {
        {"0b101", true, 5}, {"ref 7", true, 7}, {"abc", false, 0}, {"  12.5xyz", true, 12.5},
        {"0x1A", true, 26}, {"-1e3", true, -1000}, {"0b", false, 0}, {"", false, 0},
        {"inf", true, INFINITY},
    };
    for (const Row& r : rows) {
        // No successful row expects -1, so a parser that reports success without writing the
        // result is caught.
        double d = -1;
        EXPECT_EQ(String_ParseNumber(r.text, &d), r.ok) << r.text;
        if (r.ok) {
            EXPECT_EQ(d, r.value) << r.text;
        }
    }
    double d;
    EXPECT_TRUE(String_ParseNumber("nan", &d));
    // NaN is unequal to itself, so it cannot be a row in the table above, which compares with
    // EXPECT_EQ.
    EXPECT_TRUE(std::isnan(d));
}

TEST_F(ValuesTest, ToBoolAndIntTable)
{
    struct BoolRow { const char* text; bool ok; bool value; };
    // Words match in any case, and a number is true only above 0.5, so "0.5" itself is valid but
    // false.
    const BoolRow bools[] = {{"FALSE", true, false}, {"True", true, true}, {"0.51", true, true},
                             {"0.5", true, false}, {"yes", false, false}};
    for (const BoolRow& r : bools) {
        // Starts from the opposite of the expected value, so a result that was never written
        // fails.
        bool b = !r.value;
        EXPECT_EQ(String_ToBool(r.text, &b), r.ok) << r.text;
        if (r.ok) {
            EXPECT_EQ(b, r.value) << r.text;
        }
    }
    struct IntRow { const char* text; bool ok; int64_t v32; int64_t v64; };
    // Values out of range are clamped for each width separately: 5000000000 becomes INT32_MAX but
    // fits int64 unchanged. Fractions are cut, so "3.9" gives 3.
    const IntRow ints[] = {{"42", true, 42, 42},
                           {" -7", true, -7, -7},
                           {"0b1111", true, 15, 15},
                           {"3.9", true, 3, 3},
                           {"5000000000", true, INT32_MAX, 5000000000LL},
                           {"-99999999999999999999", true, INT32_MIN, INT64_MIN},
                           {"x1", false, 0, 0}};
    for (const IntRow& r : ints) {
        int n = 0;
        int64_t l = 0;
        EXPECT_EQ(String_ToInt32(r.text, &n), r.ok) << r.text;
        EXPECT_EQ(String_ToInt64(r.text, &l), r.ok) << r.text;
        if (r.ok) {
            EXPECT_EQ(n, r.v32) << r.text;
            EXPECT_EQ(l, r.v64) << r.text;
        }
    }
}

TEST_F(ValuesTest, ErrorTextIsNotAFormat)
{
    // Used as a printf format, %s and %n would access arguments that were never passed, so the
    // text must arrive unchanged.
    Runtime_ErrorText("100% done %s %n");
    EXPECT_EQ(OnlyError(), "100% done %s %n");
}

// ---- owned and temporary texts ------------------------------------------------------------

TEST_F(ValuesTest, OwnedTextHelpers)
{
    char* c = String_Concat("ab", "cd");
    EXPECT_STREQ(c, "abcd");
    String_Free(c);
    // A null part counts as absent; the result is null only when both parts are null.
    char* only = String_Concat(nullptr, "x");
    EXPECT_STREQ(only, "x");
    String_Free(only);
    EXPECT_EQ(String_Concat(nullptr, nullptr), nullptr);
    EXPECT_EQ(String_Dup(nullptr), nullptr);
    EXPECT_STREQ(String_Empty(), "");
    char buf[80];
    EXPECT_STREQ(Int_ToText(-255, buf, 10), "-255");
    EXPECT_STREQ(Int_ToText(255, buf, 16), "ff");
    EXPECT_STREQ(Int_ToText(5, buf, 2), "101");
    // The first literal has a terminator after two characters, which ends the count; the second
    // has none within the limit, so the limit 3 is returned.
    EXPECT_EQ(String_BoundedLength("ab\0cd", 5), 2u);
    EXPECT_EQ(String_BoundedLength("abcde", 3), 3u);
}

TEST_F(ValuesTest, TemporaryTextLivesUntilReset)
{
    TempString_Reset();
    char* a = TempString_Dup("first");
    std::vector<char*> many;
    // Each text takes 38 bytes with its terminator, at least 7,600 for all 200. Storage may be
    // added for them, but texts already handed out must not move.
    for (int i = 0; i < 200; ++i) many.push_back(TempString_Dup("a longer temporary text of this frame"));
    EXPECT_STREQ(a, "first");  // earlier texts survive overflow blocks
    for (char* p : many) EXPECT_STREQ(p, "a longer temporary text of this frame");
    // From here on, a and the pointers in many are stale and must not be read.
    TempString_Reset();
    // After the reset the scratch block holds the largest need in one block.
    char* b = TempString_Dup("second");
    char* c = TempString_Dup("third");
    EXPECT_STREQ(b, "second");
    EXPECT_STREQ(c, "third");
    // Alignment must hold after the 7 and 6 bytes of the two texts above, whatever size is asked
    // for.
    EXPECT_EQ(((uintptr_t)TempString_Alloc(3)) % 8, 0u);
}

TEST_F(ValuesTest, TextBufferReserveAlwaysLeavesTerminatorRoom)
{
    TextBuffer tb = {nullptr, 0, 0};
    TextBuffer_Append(&tb, "x");
    EXPECT_STREQ(tb.m_text, "x");
    // One character plus its terminator needs two bytes.
    EXPECT_GE(tb.m_capacity, 2);
    for (int i = 0; i < 100; ++i) TextBuffer_Append(&tb, "yz");
    EXPECT_EQ(tb.m_length, 201);
    // One "x" and 100 times "yz" make 201 characters; strlen agrees only if the terminator sits
    // right behind the last one.
    EXPECT_EQ(strlen(tb.m_text), 201u);
    RValue v = Real(2.5);
    TextBuffer_AppendValue(&tb, &v);
    EXPECT_STREQ(tb.m_text + 201, "2.50");
    TextBuffer_Free(&tb);
    EXPECT_EQ(tb.m_text, nullptr);
}

TEST_F(ValuesTest, MethodTextWithoutNameIsFunction)
{
    CScriptRef* f = new CScriptRef();
    RValue m = Kind(VALUE_OBJECT);
    m.pObj = f;
    RValue out = Kind(VALUE_UNDEFINED);
    Method_ToText(&out, &m);
    // Without a builtin there is no name to add, so the bare word remains.
    EXPECT_STREQ(RValue_GetStringText(&out), "function");
    RValue_Free(&out);
    ZKObjectBase::Release(f, false);
}

namespace {
// Never called here; only its address matters, as the key that leads back to the registered name.
void NamedBuiltin(RValue&, CInstance*, CInstance*, int, RValue*) {}
} // namespace

TEST_F(ValuesTest, MethodTextNamesItsBuiltin)
{
    // The printed name is this registered string, not the C++ identifier, so the registration must
    // come before Method_ToText.
    Function_Add("values_named_builtin", NamedBuiltin, 0);
    CScriptRef* f = new CScriptRef();
    f->m_builtin = NamedBuiltin;
    RValue m = Kind(VALUE_OBJECT);
    m.pObj = f;
    RValue out = Kind(VALUE_UNDEFINED);
    Method_ToText(&out, &m);
    EXPECT_STREQ(RValue_GetStringText(&out), "function values_named_builtin");
    RValue_Free(&out);
    ZKObjectBase::Release(f, false);
}
