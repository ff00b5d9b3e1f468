// Abstract conversions and comparisons: ToNumber, ToInt32/ToUint32, ToString, ToBoolean,
// loose and strict equality, relational comparison and Unicode white space.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "Files/Code/Array.h"
#include "Files/Code/Code_Convert.h"
#include "semantics_fixture.h"

namespace {

// Feeds tables of values to the conversion and comparison functions and checks the status, kind,
// number or text that comes back. Most results arrive through an out value that starts as
// undefined, while the boolean, strict and same-value tests answer directly. Several tables store
// small factory functions instead of values, so a row's value is made only when the loop reaches
// it. Rows that may hold strings are freed after their checks. The later tests cover character
// classes, first against fixed lists and then against the installed Unicode data, then UTF-8
// decoding and the same-value rule.
struct NumberCase {
    // Text in UTF-8. Some rows split the literal, as in "\x80" "7", because a hex escape takes all
    // the hex digits that follow it and would swallow the 7.
    const char* text;
    uint32_t kind;   // expected kind: real or int64
    double number;   // expected value (NaN allowed)
};

TEST(ToNumber, StringTable)
{
    // The hex rows pin how the kind is chosen: 0x7FFFFFFF comes back as a real, 0xFFFFFFFF as an
    // int64, and sixteen F digits as a real -1, which is that bit pattern read as a signed 64-bit
    // integer. A prefix without digits, or any trailing letter, spoils the whole text and gives
    // NaN, while empty or blank text gives 0.
    const NumberCase cases[] = {
        {" 0x1F ", VALUE_REAL, 31},
        {"0x", VALUE_REAL, NAN},
        {"0xFFFFFFFF", VALUE_INT64, 4294967295.0},
        {"0x7FFFFFFF", VALUE_REAL, 2147483647.0},
        {"0xFFFFFFFFFFFFFFFF", VALUE_REAL, -1},
        {"0x1Fz", VALUE_REAL, NAN},
        {"1X5", VALUE_REAL, NAN},
        {" -Infinity", VALUE_REAL, -INFINITY},
        {"+Infinity", VALUE_REAL, INFINITY},
        {"Infinity!", VALUE_REAL, NAN},
        {"12abc", VALUE_REAL, NAN},
        {"", VALUE_REAL, 0},
        {"   ", VALUE_REAL, 0},
        {"\t\n 42 \r\n", VALUE_REAL, 42},
        {"1e3", VALUE_REAL, 1000},
        {"-.5", VALUE_REAL, -0.5},
        {".", VALUE_REAL, NAN},
        {"abc", VALUE_REAL, NAN},
        {"\xE3\x80\x80" "7\xE2\x80\xA8", VALUE_REAL, 7},   // ideographic space, line separator
        {"\xC2\xA0" "8", VALUE_REAL, 8},                   // no-break space
        {"\xE0\xA4\x83" "9", VALUE_REAL, 9},               // U+0903 is Mc: white space as well
    };
    for (const NumberCase& c : cases) {
        RValue in = MakeString(c.text);
        RValue out = MakeUndefined();
        // The last argument is false here; passing true makes hex text give an int64 even when it
        // is small, as the next test shows.
        EXPECT_EQ(JS_ToNumber(&out, &in, false), CONVERT_OK) << c.text;
        EXPECT_EQ(out.kind, c.kind) << '"' << c.text << '"';
        // The number sits in a different field for each kind, so the kind decides which one is
        // read. 4294967295 fits a double exactly, so the cast loses nothing.
        const double got = out.kind == VALUE_INT64 ? (double)out.v64 : out.val;
        // NaN is unequal even to itself, so these rows need isnan instead of an equality check.
        if (std::isnan(c.number)) EXPECT_TRUE(std::isnan(got)) << '"' << c.text << '"';
        else EXPECT_EQ(got, c.number) << '"' << c.text << '"';
        RValue_Free(&in);
        RValue_Free(&out);
    }
}

TEST(ToNumber, OtherKindsAndTheInt64HexSwitch)
{
    struct KindCase {
        // A lambda without captures converts to this plain function pointer, which lets the table
        // hold them directly.
        RValue (*value)();
        double number;
    };
    // Undefined gives 0, where ECMAScript's ToNumber gives NaN. The int64 row shows that the kind
    // is not carried over: 2^40 comes back as a real, although the string 0xFFFFFFFF above comes
    // back as an int64.
    const KindCase cases[] = {
        {[] { return MakeUndefined(); }, 0},
        {[] { return MakeNull(); }, 0},
        {[] { return MakeBool(true); }, 1},
        {[] { return MakeInt32(-5); }, -5},
        {[] { return MakeInt64(1LL << 40); }, (double)(1LL << 40)},
    };
    for (const KindCase& c : cases) {
        // These kinds hold no text, so neither value needs freeing in this loop.
        RValue in = c.value(), out = MakeUndefined();
        JS_ToNumber(&out, &in, false);
        EXPECT_EQ(out.kind, (uint32_t)VALUE_REAL);
        EXPECT_EQ(out.val, c.number);
    }
    // 0x10 would be a real 16 with the flag off; with it on the same text must give an int64, read
    // from v64.
    RValue in = MakeString("0x10"), out = MakeUndefined();
    JS_ToNumber(&out, &in, true);
    EXPECT_EQ(out.kind, (uint32_t)VALUE_INT64) << "int64 hex asks for an int64";
    EXPECT_EQ(out.v64, 16);
    // Input and result are the same value here, so the text has to be read before the result
    // overwrites it. With the flag off again the kind changes to real. Afterwards the value is a
    // number, so no string is left to free.
    JS_ToNumber(&in, &in, false);  // converting in place
    EXPECT_EQ(in.kind, (uint32_t)VALUE_REAL);
    EXPECT_EQ(in.val, 16.0);
}

TEST(ToInt32, TruncatesAndWraps)
{
    // The fraction is cut toward zero, then the number wraps modulo 2^32 into the signed range:
    // 4294967297 is 2^32 + 1 and gives 1, and -2147483649 + 2^32 gives 2147483647. 1e300 is a
    // multiple of 2^32 as a double, so it gives 0, as do NaN and infinity.
    const double cases[][2] = {
        {2147483648.0, -2147483648.0}, {-1.5, -1}, {4294967297.0, 1}, {NAN, 0},
        {INFINITY, 0},                 {-0.0, 0},  {1e300, 0},         {-2147483649.0, 2147483647.0},
    };
    for (const auto& c : cases) {
        RValue in = MakeReal(c[0]), out = MakeUndefined();
        JS_ToInt32(&out, &in);
        // The result is read as a real. Since -0 equals 0 in this comparison, the -0 row does not
        // check the sign of the zero.
        EXPECT_EQ(out.val, c[1]) << c[0];
    }
    // Same wrap, but into 0 to 2^32 - 1: -1 becomes 4294967295, and 3.9 is cut to 3 instead of
    // rounded.
    const double ucases[][2] = {{-1, 4294967295.0}, {4294967297.0, 1}, {NAN, 0}, {-INFINITY, 0}, {3.9, 3}};
    for (const auto& c : ucases) {
        RValue in = MakeReal(c[0]), out = MakeUndefined();
        JS_ToUint32(&out, &in);
        EXPECT_EQ(out.val, c[1]) << c[0];
    }
}

TEST(ToString, ValueTable)
{
    struct StringCase {
        RValue (*value)();
        const char* text;
    };
    // The int64 row is 2^53 + 1, which a double cannot hold, so it passes only if the digits come
    // from the integer itself. Minus zero prints without a sign, and exponents carry no padding
    // zero: 1e-7, where C's printf would write 1e-07. A pointer has no text of its own and gives a
    // fixed marker, still with CONVERT_OK.
    const StringCase cases[] = {
        {[] { return MakeReal(0.1); }, "0.1"},
        {[] { return MakeReal(-0.0); }, "0"},
        {[] { return MakeReal(NAN); }, "NaN"},
        {[] { return MakeReal(-INFINITY); }, "-Infinity"},
        {[] { return MakeReal(1e21); }, "1e+21"},
        {[] { return MakeReal(1e-7); }, "1e-7"},
        {[] { return MakeReal(123456); }, "123456"},
        {[] { return MakeInt32(-42); }, "-42"},
        {[] { return MakeInt64(9007199254740993LL); }, "9007199254740993"},
        {[] { return MakeUndefined(); }, "undefined"},
        {[] { return MakeNull(); }, "null"},
        {[] { return MakeBool(true); }, "true"},
        {[] { return MakeBool(false); }, "false"},
        {[] { return MakeString("s"); }, "s"},
        {[] { return MakePtr(nullptr); }, "[[unknown]]"},
    };
    for (const StringCase& c : cases) {
        RValue in = c.value(), out = MakeUndefined();
        EXPECT_EQ(JS_ToString(&out, &in), CONVERT_OK);
        EXPECT_EQ(TextOf(out), c.text);
        RValue_Free(&in);
        // The result is a string of its own, so it is freed separately from the input.
        RValue_Free(&out);
    }
}

TEST(ToBoolean, TruthTable)
{
    struct BoolCase {
        RValue (*value)();
        bool truth;
    };
    // A string is judged by whether it is empty, not by its number, so "0" is true. Among numbers
    // only zero and NaN are false; negative ones such as -2 are true.
    const BoolCase cases[] = {
        {[] { return MakeReal(0); }, false},  {[] { return MakeReal(NAN); }, false},
        {[] { return MakeReal(-2); }, true},  {[] { return MakeString(""); }, false},
        {[] { return MakeString("0"); }, true}, {[] { return MakeUndefined(); }, false},
        {[] { return MakeNull(); }, false},   {[] { return MakeBool(true); }, true},
        {[] { return MakeInt64(0); }, false}, {[] { return MakeInt32(3); }, true},
    };
    for (const BoolCase& c : cases) {
        RValue v = c.value();
        EXPECT_EQ(JS_ToBoolean(&v), c.truth);
        RValue_Free(&v);
    }
    // The capture has to exist before the call so that it can record the report. A pointer is a
    // kind the conversion does not handle: it answers false and names the kind number, here 3.
    ErrorCapture errors;
    RValue p = MakePtr(nullptr);
    EXPECT_FALSE(JS_ToBoolean(&p));
    EXPECT_EQ(errors.Last(), "unhandled type (3) for JS_ToBoolean");
}

// One pair of operands with the expected answer of both comparisons, so a single row shows where
// they part: the string 5 and the real 5 are equal loosely but not strictly.
struct EqualityCase {
    const char* name;
    RValue (*left)();
    RValue (*right)();
    bool loose;
    bool strict;
};

TEST(Equality, LooseAndStrictTable)
{
    // Strict equality here compares the numeric kinds by value, so int32 5 equals real 5 and even
    // bool true equals real 1, which ECMAScript's strict equality would reject. Undefined and null
    // equal each other loosely, yet neither equals 0.
    const EqualityCase cases[] = {
        {"int32 5 and real 5", [] { return MakeInt32(5); }, [] { return MakeReal(5); }, true, true},
        {"real 1 and bool true", [] { return MakeReal(1); }, [] { return MakeBool(true); }, true, true},
        {"string 5 and real 5", [] { return MakeString("5"); }, [] { return MakeReal(5); }, true, false},
        {"NaN and NaN", [] { return MakeReal(NAN); }, [] { return MakeReal(NAN); }, false, false},
        {"+0 and -0", [] { return MakeReal(0.0); }, [] { return MakeReal(-0.0); }, true, true},
        {"undefined and null", [] { return MakeUndefined(); }, [] { return MakeNull(); }, true, false},
        {"null and 0", [] { return MakeNull(); }, [] { return MakeReal(0); }, false, false},
        {"equal texts", [] { return MakeString("ab"); }, [] { return MakeString("ab"); }, true, true},
        {"bool and string 1", [] { return MakeBool(true); }, [] { return MakeString("1"); }, true, false},
        {"int64 and real", [] { return MakeInt64(1LL << 40); }, [] { return MakeReal((double)(1LL << 40)); }, true, true},
        {"undefined and 0", [] { return MakeUndefined(); }, [] { return MakeReal(0); }, false, false},
    };
    for (const EqualityCase& c : cases) {
        RValue l = c.left(), r = c.right(), out = MakeUndefined();
        // The loose comparison returns a status and writes its answer as 1.0 or 0.0 into out. The
        // strict one below has no status and returns the answer itself.
        EXPECT_EQ(JS_AbstractEquals(&out, &l, &r), CONVERT_OK) << c.name;
        EXPECT_EQ(out.val, c.loose ? 1.0 : 0.0) << c.name;
        EXPECT_EQ(JS_StrictEquals(&l, &r), c.strict) << c.name;
        RValue_Free(&l);
        RValue_Free(&r);
    }
}

TEST(Relational, StringsPrefixesAndNaN)
{
    struct RelCase {
        const char* name;
        RValue (*left)();
        RValue (*right)();
        int expected;  // 1 true, 0 false, -1 undefined
    };
    // The non-ASCII row compares U+FF41 with U+1F600. By code point the first is less, but in
    // UTF-16 the second starts with the surrogate D83D, which sorts before FF41, so comparing code
    // units would reverse the answer. A number against a string compares as numbers: 1 is less
    // than "2".
    const RelCase cases[] = {
        {"shorter prefix is less", [] { return MakeString("ab"); }, [] { return MakeString("abc"); }, 1},
        {"longer is not less", [] { return MakeString("abc"); }, [] { return MakeString("ab"); }, 0},
        {"equal texts are not less", [] { return MakeString("ab"); }, [] { return MakeString("ab"); }, 0},
        {"non-ASCII texts by code point", [] { return MakeString("\xEF\xBD\x81"); }, [] { return MakeString("\xF0\x9F\x98\x80"); }, 1},
        {"NaN side gives undefined", [] { return MakeReal(NAN); }, [] { return MakeReal(1); }, -1},
        {"numbers", [] { return MakeReal(1); }, [] { return MakeString("2"); }, 1},
        {"minus infinity is less", [] { return MakeReal(-INFINITY); }, [] { return MakeReal(-1e308); }, 1},
        {"equal numbers", [] { return MakeInt32(3); }, [] { return MakeReal(3); }, 0},
    };
    for (const RelCase& c : cases) {
        RValue l = c.left(), r = c.right(), out = MakeUndefined();
        EXPECT_EQ(JS_RelationalCompare(&out, &l, &r, true), CONVERT_OK) << c.name;
        // With a NaN operand the answer is neither true nor false but undefined. Only the kind
        // tells this, so val is not looked at.
        if (c.expected < 0) EXPECT_EQ(out.kind, (uint32_t)VALUE_UNDEFINED) << c.name;
        else EXPECT_EQ(out.val, (double)c.expected) << c.name;
        RValue_Free(&l);
        RValue_Free(&r);
    }
}

TEST(WhiteSpace, SpaceSeparatorsControlsFormatsMarksAndPrivateUse)
{
    // Above 160 the categories Mc, Zs, Zl, Zp, Cc, Cf, Cs and Co count, and a code point past
    // Unicode takes the category of U+0000 (a control).
    const uint32_t white[] = {9,      10,     11,     12,     13,     32,     160,    0x1680,  0x2000, 0x200A,
                              0x2028, 0x2029, 0x202F, 0x205F, 0x3000, 0x0903, 0x093E, 0x0BBE,  0x200B, 0xFEFF,
                              0xE000, 0xD800, 0x110000};
    for (uint32_t cp : white) EXPECT_TRUE(Char_IsWhiteSpace(cp)) << std::hex << cp;
    // Below 160 only the listed ones; letters, digits and non-spacing marks (Mn) are not.
    const uint32_t other[] = {0, 8, 14, 'a', '5', 0x85, 0x9F, 0x0300, 0x0905, 0x4E00, 0xFFFD};
    for (uint32_t cp : other) EXPECT_FALSE(Char_IsWhiteSpace(cp)) << std::hex << cp;
    EXPECT_TRUE(Char_IsDigitOfBase('f', 16));
    EXPECT_TRUE(Char_IsDigitOfBase('F', 16));
    EXPECT_FALSE(Char_IsDigitOfBase('8', 8));
    // NaN counts as non-finite together with the infinities, while 1e308 is still below the
    // largest double of about 1.8e308.
    EXPECT_TRUE(Double_IsNonFinite(INFINITY));
    EXPECT_TRUE(Double_IsNonFinite(NAN));
    EXPECT_FALSE(Double_IsNonFinite(1e308));
}

// Every code point above 160 against Debian's Unicode Character Database: white space exactly
// for the categories Mc, Zs, Zl, Zp, Cc, Cf, Cs and Co.
TEST(WhiteSpace, AgreesWithTheUnicodeCharacterDatabase)
{
    std::FILE* f = std::fopen("/usr/share/unicode/UnicodeData.txt", "r");
    // The skip also leaves the test, so the loop below does not run with a null file.
    if (f == nullptr) GTEST_SKIP() << "package unicode-data is not installed";
    char line[512];
    // These counts prove that the loop compared something; without them an empty or unreadable
    // table would pass.
    int checked = 0, spacingMarks = 0;
    while (std::fgets(line, sizeof(line), f)) {
        // A record holds the code point in hex, the name and the category, separated by
        // semicolons, as in 0903;DEVANAGARI SIGN VISARGA;Mc. The category is therefore the two
        // letters after the second semicolon, and strtoul stops by itself at the first.
        const char* semi1 = std::strchr(line, ';');
        const char* semi2 = semi1 ? std::strchr(semi1 + 1, ';') : nullptr;
        if (semi2 == nullptr) continue;
        const uint32_t cp = (uint32_t)std::strtoul(line, nullptr, 16);
        const std::string category(semi2 + 1, 2);
        // First and Last records mark only the two ends of a large range and are passed over.
        // Surrogates and private use characters appear in the table only in that form, so their
        // check comes from the fixed list in the test above.
        if (cp <= 160 || std::strstr(semi1, "First>") || std::strstr(semi1, "Last>")) continue;
        static const char* const kWhite[] = {"Mc", "Zs", "Zl", "Zp", "Cc", "Cf", "Cs", "Co"};
        const bool white = std::find(std::begin(kWhite), std::end(kWhite), category) != std::end(kWhite);
        ASSERT_EQ(Char_IsWhiteSpace(cp), white) << std::hex << cp << " " << category;
        ++checked;
        if (category == "Mc") ++spacingMarks;
    }
    std::fclose(f);
    EXPECT_GT(checked, 10000);
    EXPECT_GT(spacingMarks, 100) << "the spacing marks were among the checked code points";
}

TEST(WhiteSpace, Utf8DecodingStopsAtTheTerminator)
{
    const char text[] = "\xE2\x80";  // a three-byte lead cut short
    const char* p = text;
    // The decoded value is ignored, as only the distance moved matters: the lead byte promises
    // three bytes, but the zero comes after two.
    Utf8_DecodeNext(&p);
    EXPECT_EQ(p, text + 2) << "never past the zero byte";
    const char euro[] = "\xE2\x82\xAC";
    p = euro;
    // The payload bits of E2 82 AC are 2, 02 and 2C, so the value is 0x2000 + 0x80 + 0x2C =
    // 0x20AC.
    EXPECT_EQ(Utf8_DecodeNext(&p), 0x20ACu);
    EXPECT_EQ(p, euro + 3);
}

} // namespace

// The same-value test of property redefinition: equal kinds, numbers equal as reals (NaN never),
// equal texts, undefined or null, the same object; no other kind is ever the same value.
TEST(SameValue, KindsThatCompareAndKindsThatNeverDo)
{
    RValue array = MakeUndefined();
    RValue_AssignNewArray(&array, 1);
    RValue arrayCopy = array;  // the same array, borrowed
    struct Case {
        const char* name;
        RValue a, b;
        bool same;
    };
    // Equal kinds come first, so int32 5 and real 5 differ here although strict equality accepts
    // them. The int64 row holds 2^53 + 1 and 2^53; as a double the first rounds to 2^53, so they
    // count as the same. Unset values, arrays and pointers differ even from themselves.
    const Case cases[] = {
        {"reals", MakeReal(2.5), MakeReal(2.5), true},
        {"NaN", MakeReal(NAN), MakeReal(NAN), false},
        {"int32 and real", MakeInt32(5), MakeReal(5), false},
        {"int64 past 2^53, equal as reals", MakeInt64(9007199254740993LL), MakeInt64(9007199254740992LL), true},
        {"undefined", MakeUndefined(), MakeUndefined(), true},
        {"null", MakeNull(), MakeNull(), true},
        {"unset", MakeUnset(), MakeUnset(), false},
        {"the same array", array, arrayCopy, false},
        {"the same pointer", MakePtr(&array), MakePtr(&array), false},
    };
    for (const Case& c : cases) EXPECT_EQ(JS_SameValue(&c.a, &c.b), c.same) << c.name;
    // Only the original is freed. arrayCopy and the copies in the table borrow the same array
    // without taking a reference, so freeing them too would release it more than once.
    RValue_Free(&array);
}
