// The array helpers the graphics built-ins build their results with.
#include <gtest/gtest.h>

#include "Files/Code/Array.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Files/Function/Function_GraphicsArray.h"

namespace {

// Owns one RValue for the length of a scope: it starts undefined, so the helpers always get an
// initialised value to overwrite, and it is freed on exit, also when a failed ASSERT leaves the
// test early.
struct Holder {
    RValue v;
    Holder() { RValue_SetUndefined(&v), v.flags = 0; }
    ~Holder() { RValue_Free(&v); }
};

TEST(GraphicsArrays, BuildAppendAndMeasure)
{
    Holder a;
    const double reals[3] = {1.5, -2, 3};
    RValue_MakeRealArray(&a.v, 3, reals);
    ASSERT_EQ(RValue_ArrayLength(&a.v), 3);
    EXPECT_EQ(RValue_GetReal(Array_ElementAt(a.v.pArray, 1)), -2);

    Holder text;
    // The same text value is appended twice, here and to a plain number further down.
    RValue_AssignString(&text.v, "tail");
    RValue_ArrayAppend(&a.v, &text.v);
    ASSERT_EQ(RValue_ArrayLength(&a.v), 4);
    EXPECT_STREQ(RValue_GetStringText(Array_ElementAt(a.v.pArray, 3)), "tail");

    Holder pairs;
    // A null text selects the real, so the first item becomes 7; with a text set, the second
    // becomes "seven" and its 0 is ignored.
    const RealOrText items[2] = {{7, nullptr}, {0, "seven"}};
    RValue_MakeArrayFromPairs(&pairs.v, 2, items);
    ASSERT_EQ(RValue_ArrayLength(&pairs.v), 2);
    EXPECT_EQ(RValue_GetReal(Array_ElementAt(pairs.v.pArray, 0)), 7);
    EXPECT_STREQ(RValue_GetStringText(Array_ElementAt(pairs.v.pArray, 1)), "seven");

    // A value without an array: appending changes nothing and its length is -1.
    Holder number;
    RValue_AssignReal(&number.v, 5);
    RValue_ArrayAppend(&number.v, &text.v);
    EXPECT_EQ(RValue_Kind(&number.v), VALUE_REAL);
    EXPECT_EQ(number.v.val, 5);
    EXPECT_EQ(RValue_ArrayLength(&number.v), -1);
}

}  // namespace
