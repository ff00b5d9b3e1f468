// The frame timers on a clock the test moves: nesting, the record limit, stray pops, frames
// opened by a push, and the frame rate the end of the frame computes from "Total".
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Files/Debug/DebugOverlay.h"
#include "Files/Debug/DebugOverlayWindows.h"

namespace {

int64_t g_now = 0;
int64_t FakeClock() { return g_now; }

class Timers : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_flags = DebugOverlay_Flags();
        DebugOverlay_Flags() = 0;
        DebugTimer_SetClock(FakeClock);
        DebugTimer_ResetFrame();
        g_now = 1000;
    }
    void TearDown() override
    {
        DebugTimer_SetClock(nullptr);
        DebugTimer_ResetFrame();
        DebugOverlay_Flags() = m_flags;
    }
    struct Rec {
        std::string name;
        int64_t start, end;
        bool operator==(const Rec&) const = default;
    };
    static std::vector<Rec> Records()
    {
        std::vector<Rec> out;
        for (int i = 0; i < DebugTimer_RecordCount(); ++i) {
            const DebugTimerRecord* r = DebugTimer_Record(i);
            out.push_back({r->name, r->startTime, r->endTime});
        }
        return out;
    }
    uint32_t m_flags = 0;
};

void At(int64_t t) { g_now = t; }

TEST_F(Timers, NestedMarkersCloseInnermostFirstAndTotalClosesAtTheFrameEnd)
{
    At(0);
    DebugTimer_BeginFrame();
    At(10);
    DebugTimer_Push(0xFF0000FFu, "Update");
    At(20);
    DebugTimer_Push(0x00FFFF00u, "Text");
    EXPECT_EQ(DebugTimer_StackTop(), 3);
    At(30);
    DebugTimer_Pop();
    At(45);
    DebugTimer_Pop();
    At(50);
    DebugTimer_Push(0xFF00FFFFu, "Draw");
    At(70);
    DebugTimer_Pop();
    At(100);
    DebugOverlay_Draw();
    EXPECT_EQ(Records(), (std::vector<Rec>{{"Total", 0, 100}, {"Update", 10, 45}, {"Text", 20, 30}, {"Draw", 50, 70}}));
    EXPECT_EQ(DebugTimer_Record(0)->colour, 0xFF000080u);
    EXPECT_EQ(DebugTimer_Record(1)->colour, 0xFF0000FFu);
    EXPECT_EQ(DebugTimer_StackTop(), 0);
    EXPECT_FALSE(DebugTimer_FrameOpen());
    EXPECT_FLOAT_EQ(g_FpsReal, 10000.0f);
    EXPECT_DOUBLE_EQ(DebugTimer_Seconds(*DebugTimer_Record(1)), 35e-6);
}

TEST_F(Timers, TheRecordLimitDropsPushesAndTheirPopsCloseTheEnclosingRecords)
{
    At(0);
    DebugTimer_BeginFrame();
    DebugTimer_Push(0xFF00FFFFu, "Draw");
    // Records 2 to 1023, each closed at once: the frame is full.
    for (int i = 2; i < DEBUG_TIMER_RECORDS; ++i) {
        DebugTimer_Push(0x00FFFF00u, "Text");
        DebugTimer_Pop();
    }
    ASSERT_EQ(DebugTimer_RecordCount(), DEBUG_TIMER_RECORDS);
    ASSERT_EQ(DebugTimer_StackTop(), 2);

    struct Step {
        int64_t at;
        const char* closes;  // the record whose end the pop writes
        int topAfter;
    } steps[] = {{500, "Draw", 1}, {600, "Total", 0}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.closes);
        At(s.at);
        DebugTimer_Push(0x00FFFF00u, "Text");  // dropped: no record, no stack entry
        EXPECT_EQ(DebugTimer_RecordCount(), DEBUG_TIMER_RECORDS);
        DebugTimer_Pop();
        EXPECT_EQ(DebugTimer_StackTop(), s.topAfter);
        const DebugTimerRecord* closed = std::string(s.closes) == "Total" ? DebugTimer_Record(0) : DebugTimer_Record(1);
        EXPECT_EQ(closed->endTime, s.at);
    }
    // A pop with nothing open is ignored; the end of the frame keeps Total's end.
    At(700);
    DebugTimer_Pop();
    EXPECT_EQ(DebugTimer_StackTop(), 0);
    DebugOverlay_Draw();
    EXPECT_EQ(DebugTimer_Record(0)->endTime, 600);
    EXPECT_FLOAT_EQ(g_FpsReal, 1000000.0f / 600.0f);
}

TEST_F(Timers, APushAfterTheFrameEndOpensANewFrameThatTheSceneBeginDiscards)
{
    At(0);
    DebugTimer_BeginFrame();
    At(16000);
    DebugOverlay_Draw();
    // After the end of the frame a pop does nothing.
    DebugTimer_Pop();
    EXPECT_EQ(Records(), (std::vector<Rec>{{"Total", 0, 16000}}));

    // The main loop's wait opens the next timing frame itself ...
    At(16100);
    DebugTimer_Push(0xFF804040u, "TimingWait");
    EXPECT_TRUE(DebugTimer_FrameOpen());
    ASSERT_EQ(DebugTimer_RecordCount(), 2);
    EXPECT_STREQ(DebugTimer_Record(0)->name, "Total");
    EXPECT_STREQ(DebugTimer_Record(1)->name, "TimingWait");
    At(16500);
    DebugTimer_Pop();
    // ... and the scene's begin starts it over, so the wait is never among the records.
    At(16600);
    DebugTimer_BeginFrame();
    EXPECT_EQ(DebugTimer_RecordCount(), 1);
    EXPECT_EQ(DebugTimer_Record(0)->startTime, 16600);
}

TEST_F(Timers, FrameRateAndDrawnFrameCount)
{
    struct Case {
        int64_t micros;
        float fps;
    } cases[] = {{16667, 1000000.0f / 16667.0f}, {1000000, 1.0f}, {250, 4000.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.micros);
        const int32_t before = g_DrawnFrameCount;
        At(0);
        DebugTimer_BeginFrame();
        At(c.micros);
        DebugOverlay_Draw();
        EXPECT_FLOAT_EQ(g_FpsReal, c.fps);
        EXPECT_EQ(g_DrawnFrameCount, before + 1);
    }
    // A frame of no measurable time has an infinite rate.
    At(5);
    DebugTimer_BeginFrame();
    DebugOverlay_Draw();
    EXPECT_TRUE(std::isinf(g_FpsReal));
}

TEST(TimingHistory, TheRingKeepsTheNewest2000PointsOldestFirst)
{
    TimingHistory h;
    EXPECT_GE(h.points.capacity(), 4000u);
    const float* storage = h.points.data();
    for (int i = 0; i < 2001; ++i) h.AddPoint(static_cast<float>(i), static_cast<float>(-i));
    EXPECT_EQ(h.points.data(), storage) << "appending reallocated";
    EXPECT_EQ(h.Count(), 2000);
    EXPECT_EQ(h.nextSlot, 1);
    // The 2001st point overwrote the first; the oldest is now the second point given.
    EXPECT_EQ(h.points[0], 2000.0f);
    EXPECT_EQ(h.points[2 * h.nextSlot], 1.0f);
}

}  // namespace
