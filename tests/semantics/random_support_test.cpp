// WELL512a generator, CSV splitting, path directories, powers of two, text narrowing.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Random.h"
#include "Files/Code/Code_Support.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Platform/MemoryManager.h"

namespace {

// Pins the results of the engine's small support functions with fixed inputs. The random generator
// keeps one shared state, so each test that draws from it sets a seed first and does not depend on
// what ran earlier. Release mode is shared too, and the tests that switch it on leave it off at
// the end. Strings handed back by the path and narrowing functions belong to the caller and are
// released with MemoryManager_Free.
TEST(Random, SeedingFillsTheStateByTheLinearStep)
{
    Random_SetSeed(0);
    const RandomState* st = Random_State();
    EXPECT_EQ(st->words[0], 38u);  // 2531011 >> 16
    // The words chain through the shifted value, not the full product: (38 * 214013 + 2531011) >>
    // 16 = 10663505 >> 16 = 162. The same step on seed 12345 gives the 40352 expected below, which
    // also shows that the word is not cut to 15 bits.
    EXPECT_EQ(st->words[1], 162u);
    EXPECT_EQ(st->index, 0u);
    EXPECT_EQ(Random_SetSeed(12345), 12345u);
    EXPECT_EQ(Random_GetSeed(), 12345u);
    EXPECT_EQ(Random_State()->words[0], 40352u);
}

TEST(Random, SequenceMatchesTheReferenceGenerator)
{
    // Values from an independent implementation of the published WELL512a step.
    struct SeedCase {
        uint32_t seed;
        uint32_t first[5];
    };
    const SeedCase cases[] = {
        {0, {3473694700u, 3873705934u, 1301109006u, 3997463045u, 2359719656u}},
        {12345, {2670599112u, 3933051648u, 907064960u, 1467223935u, 2237601355u}},
    };
    for (const SeedCase& c : cases) {
        // Seeding inside the loop makes each row start from a fresh state, however many numbers
        // the row before has drawn.
        Random_SetSeed(c.seed);
        for (uint32_t expected : c.first) EXPECT_EQ(Random_Next(), expected) << "seed " << c.seed;
    }
}

TEST(Random, SameSeedSameSequenceAndSaveRestoreReplays)
{
    Random_SetSeed(777);
    std::vector<uint32_t> a;
    for (int i = 0; i < 100; ++i) a.push_back(Random_Next());
    Random_SetSeed(777);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(Random_Next(), a[i]);

    RandomState saved;
    Random_SaveState(&saved);
    std::vector<uint32_t> after;
    for (int i = 0; i < 50; ++i) after.push_back(Random_Next());
    // Moves the generator to a different seed and state, so the replay below can succeed only if
    // the restore really overwrites both.
    Random_SetSeed(1);
    Random_RestoreState(&saved);
    for (int i = 0; i < 50; ++i) ASSERT_EQ(Random_Next(), after[i]);
    // The seed travels with the saved state: it reads 777 again although 1 was set in between.
    EXPECT_EQ(Random_GetSeed(), 777u);
}

TEST(Random, RangesStayInsideTheirBounds)
{
    Random_SetSeed(99);
    for (int i = 0; i < 20000; ++i) {
        const double r = Random_Real(1.0);
        ASSERT_GE(r, 0.0);
        ASSERT_LT(r, 1.0);
        ASSERT_LT(Random_Int(10), 10u);
        // A negative range works by its size: -3 must give 0, 1 or 2, the same values as 3.
        ASSERT_LT(Random_Int(-3), 3u);
    }
    // A range of zero has no value below it, so 0 is the agreed answer and the call must not
    // divide by the range.
    EXPECT_EQ(Random_Int(0), 0u);
}

// Parses the text and hands back the rows, with the width as an optional extra. The parser's own
// verdict is not passed on, so refused text is tested by calling CSV_Parse directly.
std::vector<std::vector<std::string>> Rows(const std::string& text, int* columns = nullptr)
{
    CSVTable t;
    CSV_Parse(text.data(), text.size(), &t);
    if (columns) *columns = t.columns;
    return t.rows;
}

TEST(CSV, SplitsLinesAndFieldsByTheQuotingRules)
{
    struct CsvCase {
        const char* name;
        std::string text;
        // The width describes the first line and does not bound the others: "a\nb,c,d" gives 1
        // while its second row holds three fields. Code that walks a row must use that row's own
        // size.
        int columns;
        std::vector<std::vector<std::string>> rows;
    };
    // In "a,b\r\n\r\nc,d\r\n" each CR LF pair ends one line, the empty line between the pairs is
    // dropped and the last pair opens no new row, which leaves two rows.
    const CsvCase cases[] = {
        {"empty lines are skipped", "a,b\n\n1,\"x,y\"", 2, {{"a", "b"}, {"1", "x,y"}}},
        {"CR, LF and CRLF end lines", "a\rb\nc\r\nd", 1, {{"a"}, {"b"}, {"c"}, {"d"}}},
        {"CRLF is one line end", "a,b\r\n\r\nc,d\r\n", 2, {{"a", "b"}, {"c", "d"}}},
        {"doubled quotes give one quote", "\"say \"\"hi\"\"\",b", 2, {{"say \"hi\"", "b"}}},
        {"a quote inside an unquoted field is dropped", "ab\"c,d", 2, {{"abc", "d"}}},
        {"doubled quotes in an unquoted field", "a\"\"b", 1, {{"a\"b"}}},
        {"empty quoted field", "\"\",x", 2, {{"", "x"}}},
        {"trailing comma makes an empty field", "a,", 2, {{"a", ""}}},
        {"width comes from the first line", "a\nb,c,d", 1, {{"a"}, {"b", "c", "d"}}},
        {"commas in quotes do not count for the width", "\"a,b\",c", 2, {{"a,b", "c"}}},
    };
    for (const CsvCase& c : cases) {
        int columns = 0;
        EXPECT_EQ(Rows(c.text, &columns), c.rows) << c.name;
        EXPECT_EQ(columns, c.columns) << c.name;
    }
}

TEST(CSV, TextWithoutNonEmptyLinesIsRefused)
{
    CSVTable t;
    EXPECT_FALSE(CSV_Parse("\r\n\n\r", 4, &t));
    EXPECT_FALSE(CSV_Parse("", 0, &t));
    // The length is 5 on purpose: a null pointer has to be refused by itself, not because the
    // length happens to be zero.
    EXPECT_FALSE(CSV_Parse(nullptr, 5, &t));
}

TEST(Support, PathDirectoryNextPowerAndNarrowing)
{
    struct PathCase {
        const char* path;
        bool keep;
        const char* expected;
    };
    // The cut is made at the last separator of either kind, so "a/b\\c.txt" splits at the
    // backslash, and the flag decides whether that separator stays. No separator, or a null path,
    // still gives an allocated empty string rather than null.
    const PathCase paths[] = {
        {"a/b\\c.txt", true, "a/b\\"},
        {"a/b\\c.txt", false, "a/b"},
        {"file.txt", true, ""},
        {"/root", false, ""},
        {"d\xC3\xA9/x", false, "d\xC3\xA9"},
        {nullptr, true, ""},
    };
    for (const PathCase& c : paths) {
        char* d = Path_GetDirectory(c.path, c.keep);
        ASSERT_NE(d, nullptr);
        EXPECT_STREQ(d, c.expected) << (c.path ? c.path : "(null)");
        MemoryManager_Free(d);
    }
    // Powers of two map to themselves and 0 stays 0. 0x40000001 must reach 0x80000000, the highest
    // power that 32 bits can hold.
    const uint32_t pow[][2] = {{5, 8}, {8, 8}, {1, 1}, {0, 0}, {3, 4}, {0x40000001u, 0x80000000u}};
    for (const auto& p : pow) EXPECT_EQ(NextPowerOfTwo(p[0]), p[1]) << p[0];

    // Narrowing keeps the low byte of each unit: 0x0142 becomes 0x42, the letter B. In the
    // expected literal the escape stops at z because z is not a hex digit.
    const char16_t wide[] = {u'A', 0x0142, u'z', 0};
    char* narrow = String_WideToNarrow(wide);
    ASSERT_NE(narrow, nullptr);
    EXPECT_EQ(std::string(narrow), std::string("A\x42z"));
    MemoryManager_Free(narrow);
}

TEST(Support, ReleaseModeReachesTheListeners)
{
    // The listener captures nothing, so what it writes has to be static. That also keeps both
    // variables valid if it is called after this test has ended.
    static int calls = 0;
    static bool last = false;
    Builtins_AddCheckedListener([](bool release) { ++calls; last = release; });
    // Passing true turns release mode on, as the next check shows; read the argument as the
    // release flag.
    Builtins_SetChecked(true);
    EXPECT_TRUE(Builtins_GetReleaseMode());
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(last);
    Builtins_SetChecked(false);
    EXPECT_FALSE(last);
    EXPECT_EQ(calls, 2);
}

TEST(Support, ReleaseModeSwitchesTheGridAccessors)
{
    int id = -1;
    // Registers the grid functions only if the name is not found yet, so the test works alone and
    // after others.
    if (!Function_Find("ds_grid_set", &id)) Function_Data_Structures_Register();
    ASSERT_TRUE(Function_Find("ds_grid_set", &id));
    Builtins_SetChecked(false);
    // The pointer is read from the entry again after each switch, because switching replaces the
    // function stored there. A pointer kept from before stays on the old form.
    const BuiltinFunctionPtr checked = Function_Entry(id)->function;
    Builtins_SetChecked(true);
    const BuiltinFunctionPtr release = Function_Entry(id)->function;
    EXPECT_NE(checked, release) << "release mode registers the other form";
    Builtins_SetChecked(false);
    EXPECT_EQ(Function_Entry(id)->function, checked);
}

TEST(Support, MessageWithoutADisplayCountsAsAcknowledged)
{
    // Tests run under the offscreen video driver: no box can be shown.
    EXPECT_STREQ(Common_GetMessageCaption(), "Made with Kestrune");
    Common_SetMessageCaption("My Game");
    EXPECT_STREQ(Common_GetMessageCaption(), "My Game");
    EXPECT_EQ(Common_ShowMessage("hello"), 1);
    // Null is not stored as a caption; it brings the default back, which also undoes this test's
    // change.
    Common_SetMessageCaption(nullptr);
    EXPECT_STREQ(Common_GetMessageCaption(), "Made with Kestrune");
}

} // namespace
