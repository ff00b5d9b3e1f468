// Shortest number-to-text conversion: the layout table and a round-trip property over random
// doubles.
#include "Files/Code/Code_NumberToText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace {

// Runs the conversion and checks that the returned pointer is the terminator's address, so a
// caller can take the length as end minus buf. A digit count of zero asks for the shortest text, a
// positive one for that many significant digits. A null result becomes "<null>", which no table
// entry expects, so a refusal shows up as a readable mismatch.
std::string Shortest(double v, int digits = 0) {
    char buf[256];
    char* end = Double_ToShortestText(buf, v, digits, sizeof buf);
    if (end == nullptr) return "<null>";
    EXPECT_EQ(*end, '\0');
    EXPECT_EQ(static_cast<size_t>(end - buf), std::strlen(buf));
    return buf;
}

TEST(NumberToText, LayoutTable) {
    struct Case {
        double value;
        const char* text;
    };
    // The exponent here reads the value as 0.DIGITS times ten to that power, so 123.456 has
    // exponent 3. Fixed form lasts while the exponent is at most the digit count plus 20: 1e21 has
    // one digit and exponent 22, over 21, but 1.5e21 has two digits and 22 is still allowed.
    const Case cases[] = {
        {0.1, "0.1"},
        {123.456, "123.456"},
        {1e-6, "0.000001"},  // exponent -5: fixed
        {1e-7, "1e-7"},      // exponent -6: exponential
        {1.5e-7, "1.5e-7"},
        {1e20, "100000000000000000000"},
        {1e21, "1e+21"},
        {1.5e21, "1500000000000000000000"},  // two digits, exponent 22: fixed
        {1.25e22, "12500000000000000000000"},
        {1.25e24, "1.25e+24"},
        {std::ldexp(1.0, -1074), "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {1.0, "1"},
        {-2.5, "-2.5"},
        {100.0, "100"},
        {1.0 / 3.0, "0.3333333333333333"},
        {0.3, "0.3"},
        {-0.000123, "-0.000123"},
        {123e-20, "1.23e-18"},
        {4294967296.0, "4294967296"},
        {0.0, "0"},
        {-0.0, "-0"},
        {std::numeric_limits<double>::infinity(), "Infinity"},
        {-std::numeric_limits<double>::infinity(), "-Infinity"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
    };
    for (const Case& c : cases) EXPECT_EQ(Shortest(c.value), c.text) << "value " << c.value;
}

TEST(NumberToText, FixedDigitCount) {
    struct Case {
        double value;
        int digits;
        const char* text;
    };
    // The count is of significant digits, not decimals: 1234.5 with 2 keeps "12" and pads to 1200.
    // Rounding 9.99 to 2 digits carries into a new leading digit and gives 10.
    const Case cases[] = {
        {1.0 / 3.0, 3, "0.333"},
        {2.5, 1, "2"},           // an exact tie rounds to even
        {3.5, 1, "4"},
        {1234.5, 2, "1200"},
        {0.1, 20, "0.10000000000000000555"},
        {100.0, 5, "100"},        // trailing zeros dropped
        {9.99, 2, "10"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Shortest(c.value, c.digits), c.text) << c.value << " with " << c.digits << " digits";
}

TEST(NumberToText, BufferLimits) {
    char buf[64];
    // Null here does not mean that this text would overflow, since "1" needs two bytes. The
    // smallest accepted size depends on the digits asked for, and in shortest mode it is 10.
    EXPECT_EQ(Double_ToShortestText(buf, 1.0, 0, 9), nullptr);
    EXPECT_EQ(Double_ToShortestText(buf, 1.0, 20, 29), nullptr);
    EXPECT_NE(Double_ToShortestText(buf, 1.0, 0, 10), nullptr);
    EXPECT_STREQ(buf, "1");

    // Layouts longer than the buffer give null instead of running past it.
    const char one[] = "1";
    // The array is larger than the sizes passed below, so a write past the stated limit lands on a
    // '#' that can be checked instead of on other memory.
    char guard[40];
    std::memset(guard, '#', sizeof guard);
    EXPECT_EQ(Double_FormatDigits(guard, one, one + 1, 21, false, 10), nullptr);  // 21 characters
    EXPECT_EQ(guard[10], '#');
    // The text has nine characters and the terminator takes a tenth byte, so 9 must fail and 10
    // must succeed.
    EXPECT_EQ(Double_FormatDigits(guard, one, one + 1, -5, true, 9), nullptr);  // "-0.000001"
    EXPECT_NE(Double_FormatDigits(guard, one, one + 1, -5, true, 10), nullptr);
    EXPECT_STREQ(guard, "-0.000001");
    const char two[] = "15";
    // The printed power is one less than the exponent argument, because one digit moves in front
    // of the point: -300 becomes e-301.
    EXPECT_EQ(Double_FormatDigits(guard, two, two + 2, -300, true, 9), nullptr);  // "-1.5e-301"
    EXPECT_NE(Double_FormatDigits(guard, two, two + 2, -300, true, 10), nullptr);
    EXPECT_STREQ(guard, "-1.5e-301");
    // An empty digit range is refused even with ample room.
    EXPECT_EQ(Double_FormatDigits(guard, one, one, 1, false, 40), nullptr) << "no digits";
}

TEST(NumberToText, FormatDigitsLayouts) {
    struct Case {
        const char* digits;
        int exponent;
        bool negative;
        const char* text;
    };
    // Ready-made digits test the layout apart from the digit generation. "12" switches form
    // between exponents 22 and 23, as its limit is 2 + 20.
    const Case cases[] = {
        {"1", 0, false, "0.1"},     {"123456", 3, false, "123.456"}, {"1", -5, false, "0.000001"},
        {"1", -6, false, "1e-7"},  {"12", 23, true, "-1.2e+22"},    {"12", 22, false, "1200000000000000000000"},
        {"5", 1, false, "5"},      {"5", -323, false, "5e-324"},    {"987", 1, false, "9.87"},
    };
    for (const Case& c : cases) {
        char buf[64];
        const size_t n = std::strlen(c.digits);
        // The assertion ends the test on null, before the uninitialised buf could be read as a
        // string.
        ASSERT_NE(Double_FormatDigits(buf, c.digits, c.digits + n, c.exponent, c.negative, sizeof buf), nullptr);
        EXPECT_EQ(std::string(buf), c.text);
    }
}

// Every finite double reads back exactly from its text, the text uses the fewest digits that
// do, and the layout follows the exponent rule.
TEST(NumberToText, RoundTripOverRandomDoubles) {
    // The fixed seed repeats the same values on each run, so a failure can be reproduced.
    std::mt19937_64 rng(20240611);
    for (int i = 0; i < 200000; ++i) {
        uint64_t bits = rng();
        // Raw bit patterns mostly give huge or tiny numbers. One in four keeps its sign and
        // fraction but gets a biased exponent from 993 to 1052, a magnitude from 2^-30 to just
        // under 2^30, so that fixed layouts are tried too.
        if (i % 4 == 1) bits = (bits & 0x800FFFFFFFFFFFFFull) | (static_cast<uint64_t>(1023 + static_cast<int>(rng() % 60) - 30) << 52);
        double v;
        std::memcpy(&v, &bits, sizeof v);
        // Zero has no significant digit to count and no finite logarithm, so it is left to the
        // layout table with infinity and NaN.
        if (!std::isfinite(v) || v == 0.0) continue;
        const std::string text = Shortest(v);
        const double back = std::strtod(text.c_str(), nullptr);
        uint64_t backBits;
        std::memcpy(&backBits, &back, sizeof back);
        ASSERT_EQ(backBits, bits) << text;

        // Significant digits in the text.
        std::string mantissa = text.substr(0, text.find('e'));
        std::string digits;
        for (char ch : mantissa)
            if (ch >= '0' && ch <= '9') digits += ch;
        // Zeros before the first significant digit only place the point: "-0.000123" gives
        // 0000123, then 123.
        digits.erase(0, digits.find_first_not_of('0'));
        digits.erase(digits.find_last_not_of('0') + 1);  // padding zeros of the fixed form
        const size_t n = digits.size();
        ASSERT_GE(n, 1u) << text;
        if (n > 1) {
            char shorter[64];
            // The precision counts digits after the point, so n - 2 prints n - 1 significant
            // digits. For 123.456, n is 6 and the trial text is 1.2346e+02, which must not read
            // back as v.
            std::snprintf(shorter, sizeof shorter, "%.*e", static_cast<int>(n) - 2, v);
            ASSERT_NE(std::strtod(shorter, nullptr), v) << text << " is not the shortest";
        }
        // Exponential form exactly when exponent <= -6 or > digits + 20.
        const int p = static_cast<int>(std::floor(std::log10(std::fabs(back)))) + 1;
        const bool exponential = text.find('e') != std::string::npos;
        // A logarithm rounded near a power of ten can put p off by one, so the exponents next to
        // each switch are left unchecked here; the tables cover those edges exactly.
        if (p > -5 && p < static_cast<int>(n) + 20) {
            ASSERT_FALSE(exponential) << text;
        }
        if (p < -6 || p > static_cast<int>(n) + 21) {
            ASSERT_TRUE(exponential) << text;
        }
    }
}

}  // namespace
