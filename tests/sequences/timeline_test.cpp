// The time-line table: deleting a time line empties its slot in place, so every other id keeps
// naming the time line it named; lookups by name skip empty slots.
#include <gtest/gtest.h>

#include "Files/Run/GameData.h"
#include "Files/TimeLine/TimeLine.h"

namespace {

TEST(TimeLineTable, DeletingKeepsEveryOtherIdAndNewTimeLinesAppend)
{
    TimeLine_Init();
    const int a = TimeLine_Add("tl_a"), b = TimeLine_Add("tl_b"), c = TimeLine_Add("tl_c");
    ASSERT_EQ(a, 0);
    CTimeLine* second = TimeLine_Get(b);
    CTimeLine* third = TimeLine_Get(c);
    EXPECT_TRUE(TimeLine_Delete(a));
    EXPECT_FALSE(TimeLine_Exists(a));
    EXPECT_EQ(TimeLine_Name(a), nullptr);
    EXPECT_EQ(TimeLine_Get(b), second) << "a later id still names its own time line";
    EXPECT_EQ(TimeLine_Get(c), third);
    EXPECT_STREQ(TimeLine_Name(b), "tl_b");
    EXPECT_EQ(TimeLine_Count(), 3) << "the table keeps its length";
    EXPECT_FALSE(TimeLine_Delete(a)) << "deleting an empty slot changes nothing";
    EXPECT_FALSE(TimeLine_Delete(-1));
    EXPECT_FALSE(TimeLine_Delete(3));
    EXPECT_EQ(TimeLine_Add("tl_d"), 3) << "ids are not reused";
    EXPECT_EQ(TimeLine_Find("tl_c"), c);
    EXPECT_EQ(TimeLine_Find("TL_C"), -1);
    EXPECT_EQ(TimeLine_Find("tl_a"), -1);
    TimeLine_FreeAll();
}

}  // namespace
