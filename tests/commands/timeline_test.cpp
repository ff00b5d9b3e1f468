// Time lines: script moments kept in time order, removal keeping both lists aligned, the
// forwards and backwards lookups of the stepping, loading from a chunk entry and clearing.
#include <gtest/gtest.h>

#include <vector>

#include "Files/Object/Object_Class.h"
#include "Files/TimeLine/TimeLine.h"

namespace {

std::vector<int> Times(const CTimeLine& t) {
    std::vector<int> out;
    for (int i = 0; i < t.Count(); ++i) out.push_back(t.GetMomentTime(i));
    return out;
}

TEST(TimeLine, ScriptMomentsStaySortedAndUnique) {
    CTimeLine t;
    EXPECT_EQ(t.AddMoment(10, 1), 0);
    EXPECT_EQ(t.AddMoment(5, 2), 0);
    EXPECT_EQ(t.AddMoment(20, 3), 2);
    EXPECT_EQ(t.AddMoment(10, 9), 1) << "an existing time is found, not added";
    EXPECT_EQ(Times(t), std::vector<int>({5, 10, 20}));
    EXPECT_EQ(CTimeLine::ScriptOf(t.GetMomentEvent(1)), 1);
    t.SetMomentScript(10, 7);
    EXPECT_EQ(CTimeLine::ScriptOf(t.GetMomentEvent(1)), 7);
    t.RemoveMoment(5);
    EXPECT_EQ(Times(t), std::vector<int>({10, 20}));
    EXPECT_EQ(CTimeLine::ScriptOf(t.GetMomentEvent(0)), 7);
    EXPECT_EQ(CTimeLine::ScriptOf(t.GetMomentEvent(1)), 3);
    t.RemoveMoment(15);  // no such moment
    t.RemoveMoment(99);
    EXPECT_EQ(t.Count(), 2);
    EXPECT_EQ(t.GetMomentEvent(5), 0u);
    EXPECT_EQ(t.GetMomentTime(-1), 0);
}

TEST(TimeLine, ForwardsAndBackwardsLookups) {
    CTimeLine t;
    EXPECT_EQ(t.FirstMomentAtOrAfter(3), 0);
    EXPECT_EQ(t.LastMomentAtOrBefore(3), -1);
    for (int time : {5, 10, 20}) t.AddMoment(time, time);
    struct Case {
        double x;
        int first, last;
    } cases[] = {{4, 0, -1}, {5, 0, 0}, {10.5, 2, 1}, {10, 1, 1}, {20, 2, 2}, {21, 3, 2}, {-1e9, 0, -1}};
    for (const Case& c : cases) {
        EXPECT_EQ(t.FirstMomentAtOrAfter(c.x), c.first) << c.x;
        EXPECT_EQ(t.LastMomentAtOrBefore(c.x), c.last) << c.x;
    }
}

void Put32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back((uint8_t)(v >> (8 * i)));
}

TEST(TimeLine, LoadsEntryAndRefusesTruncatedOne) {
    std::vector<uint8_t> file(16, 0);  // entry at offset 16
    Put32(file, 0);    // name
    Put32(file, 2);    // moments
    Put32(file, 3);
    Put32(file, 0);
    Put32(file, 8);
    Put32(file, 0);
    CTimeLine t;
    ASSERT_TRUE(t.LoadFromData(file.data(), file.size(), 16));
    EXPECT_EQ(Times(t), std::vector<int>({3, 8}));
    EXPECT_FALSE(CTimeLine::IsScriptEntry(t.GetMomentEvent(0)));
    EXPECT_NE(t.GetMomentEvent(0), 0u);
    t.AddMoment(5, 4);  // mixed: events and a script moment; Clear deletes only the events
    EXPECT_TRUE(t.Prepare());
    t.Clear();
    EXPECT_EQ(t.Count(), 0);

    file[20] = 200;  // moment count past the end of the image
    EXPECT_FALSE(t.LoadFromData(file.data(), file.size(), 16));
    EXPECT_EQ(t.Count(), 0);
    EXPECT_FALSE(t.LoadFromData(file.data(), file.size(), file.size() - 4));
}

}  // namespace
