// The time-line table: deleting a time line moves every later one down one id and empties the
// highest slot, the table keeping its length; lookups by name skip empty slots.
#include <gtest/gtest.h>

#include "Files/Code/Code_Error.h"
#include "Files/Run/GameData.h"
#include "Files/TimeLine/TimeLine.h"

namespace {

TEST(TimeLineTable, DeletingMovesLaterTimeLinesDownAndNewOnesAppend)
{
    TimeLine_Init();
    const int a = TimeLine_Add("tl_a"), b = TimeLine_Add("tl_b"), c = TimeLine_Add("tl_c");
    ASSERT_EQ(a, 0);
    CTimeLine* second = TimeLine_Get(b);
    CTimeLine* third = TimeLine_Get(c);
    EXPECT_TRUE(TimeLine_Delete(a));
    EXPECT_EQ(TimeLine_Get(0), second) << "the time line after the deleted one takes its id";
    EXPECT_STREQ(TimeLine_Name(0), "tl_b");
    EXPECT_EQ(TimeLine_Get(1), third);
    EXPECT_STREQ(TimeLine_Name(1), "tl_c");
    EXPECT_FALSE(TimeLine_Exists(2)) << "the highest id becomes an empty slot";
    EXPECT_STREQ(TimeLine_Name(2), "<undefined>") << "an id naming no time line";
    EXPECT_EQ(TimeLine_Number(), 3) << "the table keeps its length";
    EXPECT_FALSE(TimeLine_Delete(2)) << "deleting an empty slot changes nothing";
    EXPECT_FALSE(TimeLine_Delete(-1));
    EXPECT_FALSE(TimeLine_Delete(3));
    EXPECT_EQ(TimeLine_Number(), 3);
    EXPECT_EQ(TimeLine_Add("tl_d"), 3) << "ids are not reused";
    EXPECT_EQ(TimeLine_Find("tl_c"), 1);
    EXPECT_EQ(TimeLine_Find("TL_C"), -1);
    EXPECT_EQ(TimeLine_Find("tl_a"), -1);
    // Deleting the last time line empties its slot.
    EXPECT_TRUE(TimeLine_Delete(3));
    EXPECT_FALSE(TimeLine_Exists(3));
    EXPECT_EQ(TimeLine_Find("tl_d"), -1);
    EXPECT_EQ(TimeLine_Number(), 4);
    TimeLine_FreeAll();
}

// Preparing names each time line in turn as the current object of an error report, and leaves
// the last one prepared there (an empty slot is passed over).
TEST(TimeLineTable, PreparingSetsTheReportedTimeLine)
{
    TimeLine_Init();
    TimeLine_Add("tl_a");
    TimeLine_Add("tl_b");
    TimeLine_Add("tl_c");
    ASSERT_TRUE(TimeLine_Delete(0));
    g_ErrorContext.objectIndex = -7;
    EXPECT_TRUE(TimeLine_Prepare());
    EXPECT_EQ(g_ErrorContext.objectIndex, 1);
    TimeLine_FreeAll();
}

}  // namespace
