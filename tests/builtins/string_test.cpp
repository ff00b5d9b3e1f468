// String built-ins: access, search, slicing and editing, conversion and templates, formatting,
// joining, splitting, trimming, case, character classes and character walks.
#include <cstdio>
#include <string>
#include <vector>

#include "builtins_fixture.h"

namespace {

using Texts = std::vector<std::string>;

// Makes an array result comparable with a plain list of texts. Items that are not strings are put
// in angle brackets, so the number 1 becomes "<1>" and cannot pass for the string "1".
Texts TextsOf(const Value& v) {
    Texts out;
    RefDynamicArrayOfRValue* a = ArrayOf(v);
    // A value without an array gives an empty list, the same as an empty array does.
    if (!a) return out;
    for (int i = 0; i < a->m_length; ++i) {
        const char* t = RValue_GetStringText(&a->m_items[i]);
        out.push_back(t ? t : "<" + std::string(RValue_ToTempText(&a->m_items[i])) + ">");
    }
    return out;
}

// Filled by RecordChar during a walk; it must be cleared before each one, as entries are only ever
// added.
std::vector<std::string> g_walk;
// The callback given to string_foreach. Its first argument is the character and its second the
// position, so "b" at position 2 is logged as "b@2". A first argument that is not a string would
// show as "?".
RValue& RecordChar(CInstance*, CInstance*, RValue& result, int, RValue** args) {
    const char* t = RValue_GetStringText(args[0]);
    g_walk.push_back(std::string(t ? t : "?") + "@" + std::to_string(static_cast<int>(RValue_GetReal(args[1]))));
    return result;
}

}  // namespace

class StringTest : public BuiltinsTest {
protected:
    // S reads a result as text and N reads it as a number; both call the built-in by its
    // registered name.
    std::string S(const char* name, std::initializer_list<Value> args) { return StrOf(Call(name, args)); }
    double N(const char* name, std::initializer_list<Value> args) { return Num(Call(name, args)); }
};

TEST_F(StringTest, AccessAndSearchTable) {
    // hasPos tells whether the position is passed at all. The value 0 cannot mark its absence,
    // because some cases pass 0 as a real position.
    struct Case { const char* name; const char* sub; const char* text; int pos; bool hasPos; double expect; };
    const Case cases[] = {
        {"string_pos", "lo", "hello", 0, false, 4},     {"string_pos", "", "abc", 0, false, 1},
        {"string_pos", "abcd", "abc", 0, false, 0},     {"string_pos_ext", "l", "hello", 4, true, 4},
        {"string_pos_ext", "l", "hello", 5, true, 0},   {"string_pos_ext", "", "abc", 10, true, 4},
        {"string_pos_ext", "l", "hello", -1, true, 0},  {"string_pos_ext", "h", "hello", 0, true, 1},
        {"string_pos_ext", "\xC3\xA9", "h\xC3\xA9h\xC3\xA9", 3, true, 4},
        {"string_last_pos", "l", "hello", 0, false, 4}, {"string_last_pos", "", "abc", 0, false, 3},
        {"string_last_pos", "x", "", 0, false, 0},      {"string_last_pos_ext", "l", "hello", 3, true, 3},
        {"string_last_pos_ext", "c", "abc", 10, true, 3}, {"string_last_pos_ext", "l", "hello", 2, true, 0},
        {"string_last_pos_ext", "a", "abc", 0, true, 0},
        {"string_count", "aa", "aaaa", 0, false, 3},    {"string_count", "", "abc", 0, false, 3},
    };
    // Positions count characters from 1, and 0 means not found. In "héhé" a search from 3 finds
    // "é" at 4, although it starts at byte 5. The start itself is included: "l" in "hello" is
    // found from 4 but not from 5. The last_pos forms search backwards from the position, so from
    // 2 there is no "l". Matches may overlap when counted: "aa" is in "aaaa" at 1, 2 and 3.
    for (const Case& c : cases) {
        Value r = c.hasPos ? Call(c.name, {Str(c.sub), Str(c.text), Real(c.pos)}) : Call(c.name, {Str(c.sub), Str(c.text)});
        EXPECT_EQ(Num(r), c.expect) << c.name << "('" << c.sub << "', '" << c.text << "', " << c.pos << ")";
    }
    // A character comes back with all its bytes. Position 0 is read as 1, and a position past the
    // end gives an empty text.
    EXPECT_EQ(S("string_char_at", {Str("h\xC3\xA9llo"), Real(2)}), "\xC3\xA9");
    EXPECT_EQ(S("string_char_at", {Str("abc"), Real(0)}), "a");
    EXPECT_EQ(S("string_char_at", {Str("abc"), Real(4)}), "");
    // One place past the end gives 0, and anything further gives -1.
    EXPECT_EQ(N("string_ord_at", {Str("abc"), Real(4)}), 0);
    EXPECT_EQ(N("string_ord_at", {Str("abc"), Real(5)}), -1);
    // The three bytes E2 82 AC are one character, U+20AC, which is 8364.
    EXPECT_EQ(N("string_ord_at", {Str("\xE2\x82\xAC"), Real(1)}), 8364);
    // A byte position past the end is brought back to the last byte, here "c" = 99; an empty text
    // has none and gives 0.
    EXPECT_EQ(N("string_byte_at", {Str("abc"), Real(10)}), 99);
    EXPECT_EQ(N("string_byte_at", {Str(""), Real(1)}), 0);
    // A number is turned into text first: 12.5 becomes "12.50", which has 5 characters.
    EXPECT_EQ(N("string_length", {Real(12.5)}), 5);
    EXPECT_EQ(N("string_byte_length", {Str("\xC3\xA9")}), 2);
    // The reads past the end above must all have been silent; only the write below reports an
    // error.
    EXPECT_TRUE(Errors().empty()) << LastError();
    // Byte 4 of a 3-byte text cannot be set, so the text comes back unchanged along with the
    // error.
    EXPECT_EQ(S("string_set_byte_at", {Str("abc"), Real(4), Real(65)}), "abc");
    EXPECT_EQ(OnlyError(), "string_set_byte_at : index beyond end of string");
    EXPECT_EQ(S("string_set_byte_at", {Str("abc"), Real(2), Real(65)}), "aAc");
}

TEST_F(StringTest, EditingTable) {
    struct Case { const char* name; std::vector<const char*> texts; std::vector<double> numbers; const char* expect; };
    const Case cases[] = {
        {"string_copy", {"hello"}, {2, 3}, "ell"},        {"string_copy", {"hello"}, {0, 2}, "he"},
        {"string_copy", {"hello"}, {7, 2}, ""},           {"string_copy", {"hello"}, {2, -1}, ""},
        {"string_delete", {"hello"}, {0, 2}, "hello"},    {"string_delete", {"hello"}, {2, 100}, "h"},
        {"string_delete", {"h\xC3\xA9llo"}, {2, 1}, "hllo"},
        {"string_insert", {"X", "abc"}, {10}, "abcX"},    {"string_insert", {"X", "abc"}, {-5}, "Xabc"},
        {"string_insert", {"X", "abc"}, {2}, "aXbc"},
        {"string_replace_all", {"aaa", "aa", "b"}, {}, "ba"},
        {"string_replace", {"abcabc", "bc", ""}, {}, "aabc"},
        {"string_replace_all", {"abc", "", "x"}, {}, "abc"},
        {"string_replace_all", {"a.b.c", ".", "::"}, {}, "a::b::c"},
        {"string_replace_all", {"\xC3\xA9\xC3\xA9", "\xC3\xA9", "e"}, {}, "ee"},
        {"string_repeat", {"ab"}, {3}, "ababab"},         {"string_repeat", {"ab"}, {0}, ""},
        {"string_hash_to_newline", {"a#b\\#c"}, {}, "a\r\nb#c"},
    };
    // Out-of-range positions differ by built-in: string_copy reads 0 as 1, string_delete does
    // nothing at 0, and string_insert moves the position to the nearer end. Replacing goes from
    // left to right without overlap, so "aaa" with "aa" to "b" gives "ba", and an empty search
    // text changes nothing. A "#" becomes CR LF unless a backslash stands before it.
    for (const Case& c : cases) {
        // Texts go before numbers, the order in which these built-ins take them: ("X", "abc", 2)
        // inserts "X" before the second character.
        std::vector<Value> args;
        for (const char* t : c.texts) args.push_back(Str(t));
        for (double d : c.numbers) args.push_back(Real(d));
        EXPECT_EQ(StrOf(CallV(c.name, args)), c.expect) << c.name << " " << c.texts[0];
    }
    // An empty ending matches any text, while a start longer than the text cannot match.
    EXPECT_EQ(N("string_ends_with", {Str("abc"), Str("")}), 1);
    EXPECT_EQ(N("string_starts_with", {Str("ab"), Str("abc")}), 0);
    // Only the low byte of 0x1E9 is used, and it is written as the single byte E9, not as the
    // two-byte UTF-8 form of that character.
    EXPECT_EQ(S("ansi_char", {Real(0x1E9)}), "\xE9");
    EXPECT_TRUE(Errors().empty()) << LastError();
}

TEST_F(StringTest, ConversionAndTemplates) {
    // The whole number 2 prints without decimals, and fractions get two. The sign of a small
    // negative is kept, so -0.001 gives "-0.00", and 1e20 prints with ".00" although it is whole.
    EXPECT_EQ(S("string", {Real(2)}), "2");
    EXPECT_EQ(S("string", {Real(2.5)}), "2.50");
    EXPECT_EQ(S("string", {Real(1.0 / 3)}), "0.33");
    EXPECT_EQ(S("string", {Real(-0.001)}), "-0.00");
    EXPECT_EQ(S("string", {Real(1e20)}), "100000000000000000000.00");
    EXPECT_EQ(S("string", {Bool(true)}), "1");
    EXPECT_EQ(S("string", {Undef()}), "undefined");
    // Strings are quoted inside an array but not when they are converted on their own; inner
    // arrays are written the same way.
    EXPECT_EQ(S("string", {Arr({Real(1), Str("a"), Arr({Real(2)})})}), "[ 1,\"a\",[ 2 ] ]");
    EXPECT_EQ(S("string", {Str("{0} + {0} = {1}"), Real(2), Real(4)}), "2 + 2 = 4");
    EXPECT_EQ(S("string", {Str("{1}{0}"), Str("a"), Str("b")}), "ba");
    // A placeholder without a matching value stays as it is, and a value without a placeholder is
    // ignored.
    EXPECT_EQ(S("string", {Str("{2}"), Str("a")}), "{2}");
    EXPECT_EQ(S("string", {Str("abc"), Real(5)}), "abc");
    // Only a string can be a template; with a number first, the other arguments play no part.
    EXPECT_EQ(S("string", {Real(5), Str("x")}), "5");
    // Only a plain index counts as a placeholder: a leading zero, an empty pair of braces and a
    // negative number are left in the text.
    EXPECT_EQ(S("string", {Str("{01}{1}{}{-1}"), Str("a"), Str("b")}), "{01}b{}{-1}");
    EXPECT_EQ(S("string_ext", {Str("{0}-{1}"), Reals({1, 2})}), "1-2");
    EXPECT_TRUE(Errors().empty()) << LastError();
    // Unlike string, which accepts a number as its first argument, string_ext reports one as an
    // error.
    Call("string_ext", {Real(5), Reals({1})});
    EXPECT_EQ(OnlyError(), "string_ext :: argument 0 is not a string");
}

TEST_F(StringTest, TemplatesWithAThousandAndMoreArguments) {
    // Placeholders past {999} are found like any other (no fixed-size placeholder text).
    std::vector<Value> args{Str("{1000}|{1234}|{0}")};
    // Adds the values 0 to 1234, so each placeholder's text equals its own index and {1234} is the
    // last one that can be filled.
    for (int i = 0; i < 1235; ++i) args.push_back(Real(i));
    EXPECT_EQ(StrOf(CallV("string", args)), "1000|1234|0");
}

TEST_F(StringTest, FormatWidthsTable) {
    struct Case { Value x; double total, decimals; const char* expect; };
    const std::vector<Case> cases = {
        {Real(3.14159), 3, 2, "  3.14"}, {Real(-5), 2, 0, "-5"},     {Str("abc"), 5, 5, "abc"},
        {Real(7), 0, 0, "7"},            {Real(2.5), 4, 1, "   2.5"}, {Real(1.005), -3, -1, "1"},
        {Real(12345.678), 1, 1, "12345.7"},
    };
    // The total is the room for the whole part, not the full width, which is total + decimals + 1
    // for the point: 3 and 2 give 6 characters, "  3.14". Longer numbers are not cut, negative
    // widths count as 0, and a string is returned unchanged.
    for (const Case& c : cases) EXPECT_EQ(StrOf(Call("string_format", {c.x, Real(c.total), Real(c.decimals)})), c.expect);
    // The text is made in a 256-byte buffer: longer requests keep their first 255 characters,
    // exactly what the printf directive writes into such a buffer.
    struct Long { double x; int total, decimals; };
    const Long longCases[] = {{1, 400, 0},   {1e300, 1, 2},    {-1.5, 0, 300}, {5e-324, 0, 1100},
                              {1.5, 0, 1080}, {-2.25, 200, 60}, {3, 250, 4},    {1.0 / 3, 0, 253}};
    for (const Long& c : longCases) {
        char expect[256];
        // The same width rule, cut by snprintf to 255 characters and the closing zero. The case
        // 1/3 with 253 decimals sits right at the limit: "0." and 253 digits make 255.
        std::snprintf(expect, sizeof expect, "%*.*f", c.total + c.decimals + (c.decimals > 0 ? 1 : 0), c.decimals, c.x);
        EXPECT_EQ(S("string_format", {Real(c.x), Real(c.total), Real(c.decimals)}), expect)
            << c.x << " " << c.total << " " << c.decimals;
    }
    // Widths and precisions near the int32 limit give their first 255 characters at once
    // instead of having the C library build gigabytes of text first.
    EXPECT_EQ(S("string_format", {Real(1), Real(2147483647), Real(0)}), std::string(255, ' '));
    // Two characters for "1." and 253 zeros fill the 255 exactly.
    EXPECT_EQ(S("string_format", {Real(1), Real(0), Real(2147483647)}), "1." + std::string(253, '0'));
    // The full width is 4000000001, more than an int32 holds, so the sum must be made in a wider
    // type. The text of the infinity would stand at the far right, so only padding is left.
    EXPECT_EQ(S("string_format", {Real(-1.0 / 0.0), Real(2000000000), Real(2000000000)}), std::string(255, ' '));
}

TEST_F(StringTest, ConcatAndJoin) {
    EXPECT_EQ(S("string_concat", {Str("a"), Real(1), Bool(true)}), "a11");
    EXPECT_EQ(S("string_join", {Str(", "), Str("a"), Str("b"), Str("c")}), "a, b, c");
    // A separator with nothing to join gives an empty text and no error, whereas string_concat
    // below needs at least one argument.
    EXPECT_EQ(S("string_join", {Str(", ")}), "");
    // A negative offset counts from the end and a negative length walks backwards: start at the
    // last item, take three, and get 3, 2, 1.
    EXPECT_EQ(S("string_join_ext", {Str("-"), Reals({1, 2, 3}), Real(-1), Real(-3)}), "3-2-1");
    EXPECT_EQ(S("string_concat_ext", {Arr({Str("x"), Real(2)})}), "x2");
    EXPECT_TRUE(Errors().empty()) << LastError();
    Call("string_concat", {});
    EXPECT_EQ(OnlyError(), "string_concat :: needs at least 1 argument to operate on");
}

TEST_F(StringTest, SplitTable) {
    // After the text and the delimiter come two optional arguments: whether to drop empty pieces,
    // and the largest number of splits. With 1 split, "a,b,c" gives "a" and "b,c".
    struct Case { std::vector<Value> args; Texts expect; };
    const std::vector<Case> cases = {
        {{Str("a,b,,c"), Str(",")}, {"a", "b", "", "c"}},
        {{Str("a,b,,c"), Str(","), Bool(true)}, {"a", "b", "c"}},
        {{Str("a,b,c"), Str(","), Bool(false), Real(1)}, {"a", "b,c"}},
        {{Str(",a,"), Str(",")}, {"", "a", ""}},
        {{Str(""), Str(",")}, {""}},
        {{Str(""), Str(","), Bool(true)}, {}},
        {{Str("abc"), Str("")}, {"abc"}},
        {{Str("a--b"), Str("--")}, {"a", "b"}},
        {{Str("\xC3\xA9,\xC3\xA9"), Str(",")}, {"\xC3\xA9", "\xC3\xA9"}},
    };
    // An empty text still gives one empty piece, unless empty pieces are dropped, and an empty
    // delimiter never splits.
    for (const Case& c : cases) EXPECT_EQ(TextsOf(CallV("string_split", c.args)), c.expect) << StrOf(c.args[0]);
    // With no split allowed, the number is put in the array as it is and stays a real; it is not
    // turned into text.
    Value number = Call("string_split", {Real(123), Str(","), Bool(false), Real(0)});
    EXPECT_EQ(KindOf(Value(ArrayOf(number)->m_items[0])), VALUE_REAL);
    EXPECT_EQ(TextsOf(Call("string_split_ext", {Str("a-b_c"), Arr({Str("-"), Str("_")})})), (Texts{"a", "b", "c"}));
    // Where two delimiters fit at the same place, the one listed first wins: "-" is taken twice in
    // "a--b", leaving an empty piece between.
    EXPECT_EQ(TextsOf(Call("string_split_ext", {Str("a--b"), Arr({Str("-"), Str("--")})})), (Texts{"a", "", "b"}));
    EXPECT_EQ(TextsOf(Call("string_split_ext", {Str("a-b"), Arr({})})), (Texts{"a-b"}));
    EXPECT_TRUE(Errors().empty()) << LastError();
    // The delimiters must be in an array; a bare string is refused even though string_split takes
    // one.
    Call("string_split_ext", {Str("a"), Str("-")});
    EXPECT_EQ(OnlyError(), "string_split_ext :: argument 1 is not an array");
}

TEST_F(StringTest, TrimTable) {
    struct Case { const char* name; std::vector<Value> args; const char* expect; };
    const std::vector<Case> cases = {
        {"string_trim", {Str("  x y  ")}, "x y"},
        {"string_trim", {Str(" \t\r\n ")}, ""},
        {"string_trim", {Str("\xC2\xA0x\xE3\x80\x80")}, "x"},
        {"string_trim_start", {Str("  x ")}, "x "},
        {"string_trim_end", {Str("  x ")}, "  x"},
        {"string_trim", {Str("--x--"), Arr({Str("-")})}, "x"},
        {"string_trim", {Str("abx"), Arr({Str("a"), Str("ab")})}, "bx"},
        {"string_trim", {Str("x"), Arr({Str("")})}, "x"},
        {"string_trim_end", {Str("x.;.;"), Arr({Str(".;")})}, "x"},
        {"string_trim", {Str("aaa"), Arr({Str("a")})}, ""},
    };
    // Without a list, Unicode spaces are trimmed too, here the no-break and the ideographic one.
    // Listed texts are removed again and again, so "x.;.;" loses ".;" twice. The first that fits
    // is taken: "abx" loses "a" before "ab" is tried, and "bx" remains. An empty entry removes
    // nothing and must not keep the loop running.
    for (const Case& c : cases) EXPECT_EQ(StrOf(CallV(c.name, c.args)), c.expect) << c.name << " " << StrOf(c.args[0]);
    EXPECT_TRUE(Errors().empty()) << LastError();
    // The result is kept because a bad list must give undefined as well as the error, not the
    // untrimmed text.
    Value r = Call("string_trim", {Str("x"), Arr({Real(1)})});
    EXPECT_EQ(OnlyError(), "string_trim :: argument1 should be an array of strings");
    EXPECT_EQ(KindOf(r), VALUE_UNDEFINED);
    // The error just checked would otherwise still be in the list when the next one is looked at.
    Errors().clear();
    Call("string_trim_start", {Str("x"), Arr({}), Real(1)});
    EXPECT_EQ(OnlyError(), "string_trim_start:: function expects either 1 or 2 arguments");
}

TEST_F(StringTest, CaseAndClasses) {
    EXPECT_EQ(S("string_lower", {Str("AbC")}), "abc");
    EXPECT_EQ(S("string_upper", {Str("abc1")}), "ABC1");
    // Case is changed by character, not by byte, and beyond ASCII. A character without case, such
    // as the emoji below, must keep its bytes.
    EXPECT_EQ(S("string_upper", {Str("\xC3\xA9\xCE\xB1\xD0\xB6")}), "\xC3\x89\xCE\x91\xD0\x96");  // éαж
    EXPECT_EQ(S("string_lower", {Str("\xC3\x84")}), "\xC3\xA4");                              // Ä
    EXPECT_EQ(S("string_upper", {Str("\xF0\x9F\x98\x80")}), "\xF0\x9F\x98\x80");              // an emoji
    // The literal is broken before "3" because a hex escape takes every hex digit that follows,
    // and "\xA93" would be one escape. The "é" is dropped here and by the two calls below: only
    // ASCII letters and digits are kept.
    EXPECT_EQ(S("string_digits", {Str("a1b2\xC3\xA9" "3")}), "123");
    EXPECT_EQ(S("string_letters", {Str("a1b2\xC3\xA9" "3")}), "ab");
    EXPECT_EQ(S("string_lettersdigits", {Str("a-1 \xC3\xA9")}), "a1");
}

TEST_F(StringTest, ForeachWalksTable) {
    struct Case { std::vector<double> range; std::vector<std::string> calls; };
    const std::vector<Case> cases = {
        {{}, {"a@1", "b@2", "c@3"}},
        {{-1, -3}, {"c@3", "b@2", "a@1"}},
        {{2, 1}, {"b@2"}},
        {{10, -2}, {"@4", "c@3"}},
        {{0}, {"a@1", "b@2", "c@3"}},
    };
    // The range is a start and a length, both optional. A start of -1 is the last character, and a
    // negative length walks backwards. A start of 10 in "abc" is brought to 4, one past the end,
    // so the first call gets an empty character before "c" at 3.
    for (const Case& c : cases) {
        g_walk.clear();
        std::vector<Value> args{Str("abc"), MethodOf(RecordChar)};
        // Only the numbers given are passed on, so {} and {0} also cover the calls with two and
        // three arguments.
        for (double d : c.range) args.push_back(Real(d));
        CallV("string_foreach", args);
        EXPECT_EQ(g_walk, c.calls);
    }
    g_walk.clear();
    // The position passed to the callback counts characters, so "é" is at 2 and both its bytes
    // arrive in one call.
    Call("string_foreach", {Str("h\xC3\xA9"), MethodOf(RecordChar)});
    EXPECT_EQ(g_walk, (std::vector<std::string>{"h@1", "\xC3\xA9@2"}));
}
