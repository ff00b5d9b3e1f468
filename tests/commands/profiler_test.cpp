// The frame profiler: the call tree with calls and times on a controlled clock, a marker under
// two parents merged in the dump, and the text dump parsed back into header and rows.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Files/Debug/Profiler.h"

namespace fs = std::filesystem;

namespace {

// Drives the profiler through hand-built frames and checks both its live node tree and the text
// file it writes. Time comes from g_now, in microseconds, which the tests move forward by hand, so
// the expected figures can be worked out exactly. The fixture installs that clock and an output
// path, Frame plays one fixed pattern of nested calls, and Parse reads the written file back into
// a Dump. g_now is shared between tests, so SetUp puts it back to 1000.
uint64_t g_now = 1000;
uint64_t FakeClock() { return g_now; }

struct Row {
    double msFrame, msCall, callsFrame;
};
struct Dump {
    std::string title;
    std::map<std::string, std::string> header;
    std::map<std::string, Row> rows;
    std::vector<std::string> order;
};

// The checks in here are EXPECT only, because gtest's ASSERT macros need a function that returns
// void.
Dump Parse(const fs::path& p) {
    Dump d;
    std::ifstream in(p);
    std::string line;
    std::getline(in, d.title);
    std::getline(in, line);
    EXPECT_EQ(line, "") << "an empty line follows the title";
    while (std::getline(in, line) && !line.empty()) {
        size_t colon = line.find(':');
        EXPECT_NE(colon, std::string::npos) << line;
        // Header values are padded to start at column 30 or later; the key in front keeps its
        // colon, so lookups must include it.
        std::string value = line.substr(30);
        d.header[line.substr(0, colon + 1)] = value.substr(value.find_first_not_of(' '));
    }
    std::getline(in, line);
    EXPECT_EQ(line.substr(0, 4), "CALL");
    EXPECT_NE(line.find("MS/FRAME"), std::string::npos);
    while (std::getline(in, line)) {
        // The name column is 50 characters wide and padded with blanks, which are trimmed so that
        // rows can be looked up by the bare name.
        std::string name = line.substr(0, 50);
        name.erase(name.find_last_not_of(' ') + 1);
        Row r{};
        EXPECT_EQ(std::sscanf(line.c_str() + 50, "%lf %lf %lf", &r.msFrame, &r.msCall, &r.callsFrame), 3) << line;
        d.rows[name] = r;
        d.order.push_back(name);
    }
    return d;
}

class ProfilerTest : public ::testing::Test {
protected:
    void SetUp() override {
        Profiler_SetClock(FakeClock);
        g_now = 1000;
        dir = fs::temp_directory_path() / ("zk_prof_" + std::to_string(getpid()));
        fs::create_directories(dir);
        file = dir / "profile.txt";
        // The directory name depends only on the process id, so tests in one process share it; a
        // leftover file would upset the checks that no dump exists yet.
        fs::remove(file);
        Profiler_SetDataFilePath("game/data.win");
    }
    void TearDown() override {
        // Shutdown runs while the fake clock is still installed and the directory still exists.
        Profiler::Shutdown();
        Profiler_SetClock(nullptr);
        fs::remove_all(dir);
    }
    // One frame: a step holding HandleStep (which holds HandleCollision) and a top-level
    // HandleCollision.
    void Frame() {
        Profiler::FrameBegin();
        Profiler::StepBegin();
        Profiler::Push(PROFILER_CATEGORY_ENGINE, PROFILER_HANDLE_STEP);
        g_now += 1000;
        Profiler::Push(PROFILER_CATEGORY_ENGINE, PROFILER_HANDLE_COLLISION);
        g_now += 500;
        Profiler::Pop();
        Profiler::Pop();
        Profiler::Push(PROFILER_CATEGORY_ENGINE, PROFILER_HANDLE_COLLISION);
        g_now += 1500;
        Profiler::Pop();
        Profiler::StepEnd();
        g_now += 1000;  // time outside the step
        Profiler::FrameEnd();
    }
    fs::path dir, file;
};

TEST_F(ProfilerTest, CallTreeAndMergedDump) {
    Profiler::Init(file.c_str(), 0);
    ASSERT_TRUE(Profiler::IsEnabled());
    Frame();
    Frame();
    EXPECT_TRUE(g_ProfilerRunning);
    EXPECT_EQ(Profiler::StackDepth(), 0);
    // root, DoAStep, HandleStep, HandleCollision under HandleStep, HandleCollision under DoAStep.
    EXPECT_EQ(Profiler::NodeCount(), 5);
    // Node 2 is HandleStep. Its total includes the nested collision call: 2 frames x (1000 + 500)
    // = 3000 microseconds.
    EXPECT_EQ(Profiler::Node(2)->calls, 2u);
    EXPECT_EQ(Profiler::Node(2)->total, 3000u);
    EXPECT_FALSE(fs::exists(file)) << "interval 0 dumps only at the end";
    Profiler::DumpAtEnd();
    Dump d = Parse(file);
    EXPECT_EQ(d.title, "game/data.win (Win32)");
    EXPECT_EQ(d.header["Frame Count:"], "2");
    EXPECT_EQ(d.header["Frame total ms:"], "8");
    EXPECT_EQ(d.header["Average frame time(ms):"], "4.00");
    EXPECT_EQ(d.header["Average step time(ms):"], "3.00");
    ASSERT_EQ(d.order.size(), 3u) << "the two HandleCollision nodes merge";
    EXPECT_EQ(d.order[0], "[DoAStep]");
    // Both parents count: 500 + 1500 = 2000 microseconds a frame over 2 calls, so 2 ms a frame and
    // 1 ms a call.
    Row c = d.rows["[HandleCollision]"];
    EXPECT_DOUBLE_EQ(c.msFrame, 2.0);
    EXPECT_DOUBLE_EQ(c.msCall, 1.0);
    EXPECT_DOUBLE_EQ(c.callsFrame, 2.0);
    EXPECT_DOUBLE_EQ(d.rows["[HandleStep]"].msFrame, 1.5);
}

TEST_F(ProfilerTest, IntervalDumpsAndIdleWithoutFile) {
    Profiler::Init(file.c_str(), 5);
    Frame();                 // first frame end only notes the time
    g_now += 4990000;        // 4.994 s later: not yet
    Frame();
    EXPECT_FALSE(fs::exists(file));
    // The third frame ends 5.998 s after the noted time, past the interval of 5.
    g_now += 1000000;
    Frame();
    EXPECT_TRUE(fs::exists(file));
    Profiler::Shutdown();

    // Cleared by hand, so the last check shows that FrameBegin does not set it while the profiler
    // is disabled.
    g_ProfilerRunning = false;
    Profiler::Init(nullptr, 0);
    EXPECT_FALSE(Profiler::IsEnabled());
    Profiler::FrameBegin();
    EXPECT_FALSE(g_ProfilerRunning);
}

TEST_F(ProfilerTest, DumpBeforeAnyFrameAndUnwritableFile) {
    Profiler::Init(file.c_str(), 0);
    ASSERT_TRUE(Profiler::WriteDump());
    Dump d = Parse(file);
    // No frame yet: the averages divide by a frame count of 0 and print as not-a-number.
    EXPECT_NE(d.header["Average frame time(ms):"].find("nan"), std::string::npos);
    EXPECT_NE(d.header["Average step time(ms):"].find("nan"), std::string::npos);
    Profiler::Shutdown();
    // The parent directories do not exist, so the file cannot be created.
    Profiler::Init((dir / "missing/dir/p.txt").c_str(), 0);
    EXPECT_FALSE(Profiler::WriteDump());
}

}  // namespace
