// Console channels: log files, callback, verbose switch, line endings and error-text consoles.
#include "Platform/Console.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include <unistd.h>

namespace {

// The tests set the consoles' process-wide switches, write through the console objects or the
// Printf functions, and compare exact text from the log files, the callback or captured stdout.
// The fixture gives each test fresh log paths and puts the switches back afterwards, so one test's
// settings do not leak into the next. The error-text console is a local object and needs no
// fixture.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Global because the callback lambda captures nothing; SetUp empties it for each test.
std::vector<std::string> g_seen;

class ConsoleTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes running side by side off each other's logs.
        const std::string base = ::testing::TempDir() + "zk_console_" + std::to_string(getpid());
        m_errorLog = base + "_error.log";
        m_debugLog = base + "_debug.log";
        // Logs are appended to, so a leftover file would break the exact comparisons.
        std::remove(m_errorLog.c_str());
        std::remove(m_debugLog.c_str());
        g_seen.clear();
    }
    void TearDown() override {
        // Detach the logs before their files are removed below.
        Console_SetErrorOutputFile(nullptr);
        Console_SetDebugOutputFile(nullptr);
        Console_SetOutputCallback(nullptr);
        Console_SetVerbose(false);
        Console_SetGameMajorVersion(0);
        std::remove(m_errorLog.c_str());
        std::remove(m_debugLog.c_str());
    }
    std::string m_errorLog;
    std::string m_debugLog;
};

TEST_F(ConsoleTest, EachConsoleAppendsToItsOwnLogFile) {
    Console_SetErrorOutputFile(m_errorLog.c_str());
    Console_SetDebugOutputFile(m_debugLog.c_str());
    ErrorConsole.Output("error %d\n", 1);
    DebugConsole.Output("debug %s\n", "one");
    ErrorConsole_Printf("error %d\n", 2);
    DebugConsole_Printf("debug %s\n", "two");
    // The exact match shows that both ways of writing share one log in call order, and that the
    // text is on disk while the log is still set.
    EXPECT_EQ(ReadFile(m_errorLog), "error 1\nerror 2\n");
    EXPECT_EQ(ReadFile(m_debugLog), "debug one\ndebug two\n");

    // Without a file the output only goes to the standard streams.
    Console_SetErrorOutputFile(nullptr);
    ErrorConsole.Output("not logged\n");
    EXPECT_EQ(ReadFile(m_errorLog), "error 1\nerror 2\n");
}

TEST_F(ConsoleTest, CallbackSeesFormattedTextAndVerboseIsSilentUntilSwitchedOn) {
    Console_SetOutputCallback([](const char* text) { g_seen.push_back(text); });
    VerboseConsole_Printf("hidden %d\n", 1);
    EXPECT_TRUE(g_seen.empty());
    Console_SetVerbose(true);
    Console_SetDebugOutputFile(m_debugLog.c_str());
    VerboseConsole_Printf("shown %d\n", 2);
    g_VerboseConsole->Output("shown %d\n", 3);
    // The line written before the switch was dropped, not held back: only "shown 2" and "shown 3"
    // arrive.
    ASSERT_EQ(g_seen.size(), 2u);
    EXPECT_EQ(g_seen[0], "shown 2\n");
    EXPECT_EQ(ReadFile(m_debugLog), "shown 2\nshown 3\n");
    ErrorConsole.Output(nullptr);  // a null format outputs nothing
    EXPECT_EQ(g_seen.size(), 2u);
}

TEST_F(ConsoleTest, LineEndingsFollowTheGameVersion) {
    Console_SetErrorOutputFile(m_errorLog.c_str());
    ::testing::internal::CaptureStdout();
    ErrorConsole.Output("a\r\nb\n\rc\n");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "a\r\nb\n\rc\n");
    // From here "\r\n" and "\n\r" each reach stdout as a single "\n".
    Console_SetGameMajorVersion(2);
    ::testing::internal::CaptureStdout();
    ErrorConsole.Output("a\r\nb\n\rc\n");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "a\nb\nc\n");
    // The log file gets the text unchanged either way.
    EXPECT_EQ(ReadFile(m_errorLog), "a\r\nb\n\rc\na\r\nb\n\rc\n");
}

TEST(ErrStreamConsole, CollectsAndGrows) {
    TErrStreamConsole console;
    EXPECT_EQ(console.Capacity(), 102400u);
    EXPECT_STREQ(console.Text(), "");
    console.Output("%s at line %d\n", "error", 12);
    EXPECT_STREQ(console.Text(), "error at line 12\n");

    // Each piece is cut at 16 KiB (16,383 characters); the collected text grows past its first
    // capacity.
    const std::string big(40000, 'x');
    std::string expected = "error at line 12\n";
    for (int i = 0; i < 8; ++i) {
        console.Output("%s|", big.c_str());
        // The bar falls past the cut, so each round adds 16,383 x's and no bar. With the 17
        // characters already there, the seventh round reaches 114,698 and passes the first
        // capacity of 102,400.
        expected += big.substr(0, 16383);
    }
    console.Output("%s|", "short");
    expected += "short|";
    EXPECT_EQ(console.Length(), expected.size());
    EXPECT_EQ(std::string(console.Text()), expected);
    // Strictly greater, which leaves room for the terminating null.
    EXPECT_GT(console.Capacity(), expected.size());
    console.Clear();
    EXPECT_EQ(console.Length(), 0u);
}

}  // namespace
