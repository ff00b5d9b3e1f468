// Text drawing and measuring on the record backend: line splitting at breaks and at a wrap width,
// alignment of the block, and the text-block layout with spacing and justification.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Files/Debug/DebugOverlay.h"
#include "Files/Graphics/DrawServices.h"
#include "Files/Graphics/Graphics_Font.h"
#include "Files/Graphics/Graphics_Text.h"
#include "Files/Run/GameData.h"
#include "font_fixture.h"

using namespace fonttest;

namespace {

// Copies the linked list into whole strings so a case can be compared with one EXPECT_EQ. It reads
// each text as 32-bit characters up to a terminating zero. A list without a head gives an empty
// vector.
std::vector<std::u32string> Lines(const TStringList& list)
{
    std::vector<std::u32string> out;
    for (TStringLine* l = list.head; l; l = l->next) out.emplace_back(reinterpret_cast<const char32_t*>(l->text));
    return out;
}

// Each glyph of the test font advances the pen by 10 and a line is 16 high, so the expected
// numbers below can be worked out by counting characters: "abcd" is 40 wide.
class Text : public RecordedText {
protected:
    void SetUp() override
    {
        RecordedText::SetUp();
        datafile::FontSpec f = GridFont("fnt_grid", U" abcdefghijklmnopqrstuvwxyzW", {});
        f.lineHeight = 16;
        // A failure here ends SetUp before the font is selected, and gtest then skips the test
        // body.
        ASSERT_TRUE(LoadFonts({f})) << GameData_Error();
        Text_SetFont(0);
    }
};

TEST_F(Text, LinesSplitAtBreaksAndAtTheWrapWidth)
{
    struct Case {
        const char* what;
        const char* text;
        int32_t width;
        std::vector<std::u32string> lines;
    };
    // Width -1 means no wrapping. For "aaa   bbb" at width 45, four characters take 40 and a fifth
    // would take 50, so the break falls inside the run of spaces and the third space opens the
    // next line. At width 65 the word and its three spaces take 60, so the spaces all lie before
    // the break and are dropped. "cdefghijklm" takes 110 against a width of 100 and is still kept
    // in one piece.
    const Case cases[] = {
        {"a trailing break adds no line", "ab\n", -1, {U"ab"}},
        {"a lone LF is one empty line", "\n", -1, {U""}},
        {"CR LF is one break", "a\r\nb", -1, {U"a", U"b"}},
        {"LF CR is one break", "a\n\rb", -1, {U"a", U"b"}},
        {"a break after a pair is a break of its own", "a\r\n\nb", -1, {U"a", U"", U"b"}},
        {"an empty text has no lines", "", -1, {}},
        {"wrapping breaks on the second of three spaces", "aaa   bbb", 45, {U"aaa", U" bbb"}},
        {"a wider width drops the spaces before the break", "aaa   bbb", 65, {U"aaa", U"bbb"}},
        {"a word wider than the width stands alone", "ab cdefghijklm no", 100, {U"ab", U"cdefghijklm", U"no"}},
        {"a break inside the width ends the line there", "ab \ncd", 100, {U"ab ", U"cd"}},
        {"width 10,000,000 does not wrap", "aaa bbb", 10000000, {U"aaa bbb"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TStringList list;
        Text_SplitLines(c.text, c.width, list);
        EXPECT_EQ(Lines(list), c.lines);
        // Lines() follows the links and never reads count, so the two checks together show that
        // the stored count agrees with the chain.
        EXPECT_EQ(list.count, static_cast<int32_t>(c.lines.size()));
    }
}

TEST_F(Text, ATextThatCannotFitOneCharacterStopsWithAMessage)
{
    TStringList list;
    Text_SplitLines("ab", 0, list);
    EXPECT_EQ(list.count, 0);
    EXPECT_TRUE(ConsoleHas("string \"ab\" with width 0 - unable to fit"));
    // Without this the second check for the message could be met by the text left over from the
    // first call.
    console.clear();
    // The lines before the character that cannot fit stay; the rest is dropped.
    Text_SplitLines("ab\ncd", 5, list);
    // A character takes 10, so "a" already fails at width 5. No finished line comes before it, and
    // the count is 0.
    EXPECT_EQ(list.count, 0);
    EXPECT_TRUE(ConsoleHas("unable to fit"));
}

TEST_F(Text, MeasuringTakesTheWidestLineAndTheLineStep)
{
    EXPECT_EQ(Text_GetWidth("", -1, -1), 0);
    EXPECT_EQ(Text_GetHeight("", -1, -1), 0);
    // The widest line counts, not the sum: "abcd" gives 4 * 10 = 40.
    EXPECT_EQ(Text_GetWidth("ab\nabcd", -1, -1), 40);
    EXPECT_EQ(Text_GetHeight("ab\nabcd\nx", -1, -1), 48);
    // A given separation replaces the line height between lines but not for the last one: 20 + 20
    // + 16 = 56. With -1 the step is the line height, which gives the 48 above.
    EXPECT_EQ(Text_GetHeight("ab\nabcd\nx", 20, -1), 56);
    // "aaa bbb" takes 70 and fits in 75, while adding " ccc" would take 110, so the wrapped block
    // is 70 wide.
    EXPECT_EQ(Text_GetWidth("aaa bbb ccc", -1, 75), 70);
    Text_SetFont(7);
    EXPECT_EQ(Text_GetFont(), -1) << "a missing font selects the default font";
    // The default font's metrics are not set by this fixture, so the check asks just for some
    // width.
    EXPECT_GT(Text_GetWidth("abc", -1, -1), 0);
}

TEST_F(Text, VerticalAlignmentOfTheBlockDiffersBetweenPlainAndColouredText)
{
    // Three lines, separation 20, line height 16: middle moves the plain block up by 8 + 20 and
    // the coloured block by 30.
    Text_SetVAlign(1);
    Text_Draw(0, 100, "a\nb\nc", 20, -1);
    auto q = Drawn();
    ASSERT_EQ(q.size(), 3u);
    // The plain form centres the measured height, (20 + 20 + 16) / 2 = 28. The further -1 is there
    // because a glyph's quad begins one unit before the pen position, which the other edge checks
    // in these tests allow for too.
    EXPECT_FLOAT_EQ(q[0].Top(), 100 - 28 - 1);
    EXPECT_FLOAT_EQ(q[1].Top(), 100 - 28 + 20 - 1);
    Text_DrawColour(0, 100, "a\nb\nc", 20, -1, 0xFF, 0xFF, 0xFF, 0xFF, 1.0f);
    q = Drawn();
    ASSERT_EQ(q.size(), 3u);
    // The coloured form counts a full separation for each of the three lines, 3 * 20 / 2 = 30, so
    // its block starts 2 higher than the plain one.
    EXPECT_FLOAT_EQ(q[0].Top(), 100 - 30 - 1);
    // Separation 0: the plain form uses the line height, the coloured form draws every line at one y.
    Text_SetVAlign(0);
    Text_Draw(0, 0, "a\nb", 0, -1);
    q = Drawn();
    ASSERT_EQ(q.size(), 2u);
    EXPECT_FLOAT_EQ(q[1].Top() - q[0].Top(), 16);
    Text_DrawColour(0, 0, "a\nb", 0, -1, 0xFF, 0xFF, 0xFF, 0xFF, 1.0f);
    q = Drawn();
    ASSERT_EQ(q.size(), 2u);
    EXPECT_FLOAT_EQ(q[1].Top(), q[0].Top());
}

TEST_F(Text, HorizontalAlignmentAndGradients)
{
    Text_SetHAlign(1);
    Text_Draw(100, 0, "abc", -1, -1);
    auto q = Drawn();
    ASSERT_EQ(q.size(), 3u);
    // "abc" is 30 wide, so centring moves its start back by 15.
    EXPECT_FLOAT_EQ(q[0].Left(), 100 - 15 - 1);
    Text_SetHAlign(2);
    Text_Draw(100, 0, "abc\nab", -1, -1);
    q = Drawn();
    ASSERT_EQ(q.size(), 5u);
    EXPECT_FLOAT_EQ(q[0].Left(), 100 - 30 - 1);
    // Each line is aligned by its own width. Quads 0 to 2 belong to "abc", so quad 3 is the "a" of
    // the second line, which is 20 wide.
    EXPECT_FLOAT_EQ(q[3].Left(), 100 - 20 - 1);
    Text_SetHAlign(0);
    // A left-to-right gradient over two glyphs: the seam takes the middle colour.
    Text_DrawColour(0, 0, "ab", -1, -1, 0x000000, 0x0000FE, 0x0000FE, 0x000000, 1.0f);
    q = Drawn();
    ASSERT_EQ(q.size(), 2u);
    EXPECT_EQ(q[0].colour[0] & 0xFFFFFF, 0u);
    // Corner 1 of the first glyph lies on the seam, halfway between 0 and 0xFE, which is 0x7F. The
    // mask leaves the alpha byte out of the comparison.
    EXPECT_EQ(q[0].colour[1] & 0xFFFFFF, 0x7Fu);
    EXPECT_EQ(q[1].colour[1] & 0xFFFFFF, 0xFEu);
}

TEST_F(Text, OnlyThePlainAndTransformedFormsTimeThemselves)
{
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*draw)();
        int records;
    };
    const Case cases[] = {
        {"plain", [] { Text_Draw(0, 0, "ab", -1, -1); }, 1},
        {"coloured", [] { Text_DrawColour(0, 0, "ab", -1, -1, 0xFF, 0xFF, 0xFF, 0xFF, 1.0f); }, 0},
        {"transformed", [] { Text_DrawTransformed(0, 0, "ab", -1, -1, 1, 1, 0); }, 1},
        {"transformed and coloured", [] { Text_DrawTransformedColour(0, 0, "ab", -1, -1, 1, 1, 0, 0xFF, 0xFF, 0xFF, 0xFF, 1.0f); }, 0},
    };
    // Counts the records named "Text", so the frame's own record does not disturb the result.
    auto textRecords = [] {
        int n = 0;
        for (int i = 0; i < DebugTimer_RecordCount(); ++i) n += std::string(DebugTimer_Record(i)->name) == "Text";
        return n;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new frame for each case keeps the records of the case before out of the count.
        DebugTimer_BeginFrame();
        c.draw();
        EXPECT_EQ(textRecords(), c.records);
        EXPECT_EQ(DebugTimer_StackTop(), 1) << "only the frame's own record stays open";
    }
    Drawn();
}

TEST_F(Text, BlockLayoutSpacingAndJustification)
{
    struct Case {
        const char* what;
        const char* text;
        // The low part of alignment picks the horizontal mode: 0 left, 1 centre, 2 right, 3
        // justified. The vertical mode sits eight bits higher, as in the 2 << 8 further down.
        int32_t frameWidth, alignment;
        bool wrap;
        std::vector<std::u32string> lines;
        // Both hold one entry per expected line, since the loop below indexes them by line number.
        std::vector<float> gaps, xOffsets;
    };
    // A justified gap is the space left over, shared among the spaces of the line: "ab cd" is 50
    // wide, so a frame of 60 gives 10. In the frame of 70, "ab cd" plus the word "ef" makes
    // exactly 70 and is accepted, but with its space the line is 80 wide, so two spaces share -10
    // and get -5 each. A right-aligned offset is frame minus line width: 45 - 50 = -5, and 60 - 80
    // = -20 for the overlong word. Without wrapping the widest paragraph, 80, takes the place of
    // the frame: 80 - 50 = 30.
    const Case cases[] = {
        {"blank lines make no paragraphs", "a\n\n\nb", 1000, 0, false, {U"a", U"b"}, {0, 0}, {0, 0}},
        {"justified wrapped text fills the frame, the last line keeps its spacing", "ab cd ef gh", 60, 3, true,
         {U"ab cd", U"ef gh"}, {10, 0}, {0, 0}},
        {"only the word is held against the frame, not the space before it", "ab cd ef gh", 45, 2, true,
         {U"ab cd", U"ef gh"}, {0, 0}, {-5, -5}},
        {"a justified line that overruns by its gap is drawn back to the frame", "ab cd ef gh", 70, 3, true,
         {U"ab cd ef", U"gh"}, {-5, 0}, {0, 0}},
        {"unwrapped justification widens to the widest paragraph", "ab cd\nabcdefgh\nx y", 1000, 3, false,
         {U"ab cd", U"abcdefgh", U"x y"}, {30, 0, 0}, {0, 0, 0}},
        {"three spaces shrink to one before the next word", "ab   cd", 1000, 0, true, {U"ab cd"}, {0}, {0}},
        {"a word wider than the frame keeps its full width", "ab cdefghij kl", 60, 2, true,
         {U"ab", U"cdefghij", U"kl"}, {0, 0, 0}, {40, -20, 40}},
        {"centre against the frame", "ab", 60, 1, true, {U"ab"}, {0}, {20}},
        {"a paragraph ending in a word wider than the frame ends with an empty line", "cdefghij\nkl", 60, 2, true,
         {U"cdefghij", U"", U"kl"}, {0, 0, 0}, {-20, 60, 40}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TStringList list;
        float widest = 0, total = 0;
        Text_LayoutBlock(c.text, list, c.frameWidth, 100, c.alignment, c.wrap, 0, 0, 0, &widest, &total);
        // This has to be fatal: with a different number of lines, the loop below could index past
        // the end of gaps and xOffsets.
        ASSERT_EQ(Lines(list), c.lines);
        int i = 0;
        for (TStringLine* l = list.head; l; l = l->next, ++i) {
            EXPECT_FLOAT_EQ(l->wordGap, c.gaps[static_cast<size_t>(i)]) << "line " << i;
            EXPECT_FLOAT_EQ(l->xOffset, c.xOffsets[static_cast<size_t>(i)]) << "line " << i;
            // Lines lie one line height apart with both spacings 0. In the first case "b"
            // therefore sits at 16, as the blank lines take no height.
            EXPECT_FLOAT_EQ(l->yOffset, 16.0f * i) << "line " << i;
        }
    }
    // One line with line spacing 4 and paragraph spacing 10 is one line height tall.
    TStringList list;
    float total = 0;
    Text_LayoutBlock("ab", list, 100, 100, 0, true, 0, 4, 10, nullptr, &total);
    EXPECT_FLOAT_EQ(total, 16);
    // Bottom alignment inside the frame.
    Text_LayoutBlock("ab\ncd", list, 100, 100, 2 << 8, true, 0, 4, 10, nullptr, &total);
    ASSERT_EQ(list.count, 2);
    // The step to a new paragraph takes both spacings on top of the line height, so the total is
    // 46 and the first line starts at 100 - 46 = 54.
    EXPECT_FLOAT_EQ(total, 16 + 4 + 10 + 16);
    EXPECT_FLOAT_EQ(list.head->yOffset, 100 - total);
    // Justified lines draw their word gap after each space.
    Text_LayoutBlock("ab cd ef gh", list, 60, 100, 3, true, 0, 0, 0, nullptr, nullptr);
    Text_DrawLineList(0, 0, list, 0);
    auto q = Drawn();
    // Spaces produce no quads, which leaves the eight letters.
    ASSERT_EQ(q.size(), 8u);
    // The pen is at 20 after "ab", 30 after the space and 40 after the gap of 10. So "c" starts at
    // 40 and "d" at 50, ending at 60.
    EXPECT_FLOAT_EQ(q[3].Left(), 50 - 1) << "d of the first line ends at the frame's right edge";
}

}  // namespace
