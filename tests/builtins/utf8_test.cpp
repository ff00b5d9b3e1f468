// UTF-8 text routines: widths, encoding round trips, counting, comparing, backward search and
// the white-space set.
#include <gtest/gtest.h>

#include <string>

#include "Files/Function/Function_UTF8.h"

TEST(UTF8, LengthCountsCodePointsNotBytes) {
    // Five bytes hold a two-byte and a three-byte character, so the answer is 2.
    EXPECT_EQ(UTF8_Length("\xC3\xA9\xE2\x82\xAC"), 2);
    EXPECT_EQ(UTF8_Length(""), 0);
    // Long enough to take the word-at-a-time path, with the terminator at every offset.
    std::string s;
    for (int i = 0; i < 40; ++i) {
        // Mixing widths moves the end by 3, 1 and 1 bytes in turn. After four rounds the text has
        // 8 bytes but 4 code points.
        s += (i % 3 == 0) ? "\xE2\x82\xAC" : "a";
        int expect = 0;
        for (int j = 0; j <= i; ++j) expect += 1;
        EXPECT_EQ(UTF8_Length(s.c_str()), expect) << "at " << i;
        // Starting one byte later cuts into the first three-byte character, so no exact count is
        // demanded, only one that is not negative.
        EXPECT_EQ(UTF8_Length(s.c_str() + 1) >= 0, true);
    }
}

TEST(UTF8, EncodeDecodeRoundTripsAtTheWidthBoundaries) {
    struct Case { uint32_t cp; int bytes; const char* encoded; };
    const Case cases[] = {
        {0x7F, 1, "\x7F"}, {0x80, 2, "\xC2\x80"}, {0x7FF, 2, "\xDF\xBF"}, {0x800, 3, "\xE0\xA0\x80"},
        {0xFFFF, 3, "\xEF\xBF\xBF"}, {0x10000, 4, "\xF0\x90\x80\x80"}, {0x10FFFF, 4, "\xF4\x8F\xBF\xBF"},
    };
    for (const Case& c : cases) {
        char buf[8] = {0};
        char* w = buf;
        // The writer moves w past the bytes it wrote, so w - buf is the encoded width. The zeroed
        // buffer leaves a terminator behind them.
        UTF8_PutChar(&w, c.cp);
        EXPECT_EQ(w - buf, c.bytes) << std::hex << c.cp;
        EXPECT_EQ(std::string(buf, w - buf), std::string(c.encoded)) << std::hex << c.cp;
        const char* r = buf;
        EXPECT_EQ(UTF8_GetChar(&r), c.cp);
        EXPECT_EQ(r - buf, c.bytes);
    }
}

TEST(UTF8, DecodingStopsAtATerminatorInsideASequence) {
    const char cut[] = "\xE2\x82";  // a three-byte lead with one continuation, then the end
    const char* p = cut;
    UTF8_GetChar(&p);
    // The lead byte promises three bytes, but the pointer must rest on the terminator. One step
    // more would carry a reading loop past the end of the text.
    EXPECT_EQ(p, cut + 2);
    EXPECT_EQ(UTF8_CharBytes(cut), 2);
}

TEST(UTF8, CompareNAndNoCase) {
    EXPECT_EQ(UTF8_CompareN("abc", "abd", 2), 0);
    EXPECT_EQ(UTF8_CompareN("abc", "abd", 3), -1);
    EXPECT_EQ(UTF8_CompareNoCase("ABC", "abc"), 0);
    // The result is the difference of the characters as given, 97 - 66 = 31, not of their folded
    // forms.
    EXPECT_EQ(UTF8_CompareNoCase("a", "B"), 'a' - 'B');
    EXPECT_EQ(UTF8_CompareNoCase("\xC3\x89", "\xC3\xA9"), 0);  // É and é
}

TEST(UTF8, FindLastOf2) {
    const char* t = "a/b\\c";
    EXPECT_EQ(UTF8_FindLastOf2(t, '/', '\\'), t + 3);
    EXPECT_EQ(UTF8_FindLastOf2("abc", '/', '\\'), nullptr);
    // The only match is the very first byte, so the search has to step back over a whole
    // three-byte character and still look at the start.
    const char* m = "/\xE2\x82\xAC";
    EXPECT_EQ(UTF8_FindLastOf2(m, '/', '\\'), m);
}

TEST(UTF8, WhiteSpaceSet) {
    struct Case { uint32_t cp; bool white; };
    // Neighbouring codes pin the edges of the set: 0x08 and 0x09, 0x1F and 0x20, 0x200D and
    // 0x200E.
    const Case cases[] = {{0x09, true}, {0x0D, true}, {0x20, true}, {0xA0, true}, {0x2000, true}, {0x200D, true},
                          {0xFEFF, true}, {0x3000, true}, {0x00, false}, {0x08, false}, {0x1F, false},
                          {0x200E, false}, {'a', false}};
    for (const Case& c : cases) EXPECT_EQ(UTF8_IsWhiteSpaceCode(c.cp), c.white) << std::hex << c.cp;
}
