// Command line: the token scanner, the option table, the parameter list, and the unpacking of
// '@' files.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include "Files/Runner/CommandLine.h"
#include "Files/Runner/Runner_Paths.h"
#include "tests/support/ChildProcess.h"

namespace {

// Feeds literal command lines to Runner_ParseCommandLine and compares what it leaves in global
// state: the parameter list, g_Options, g_DataFilePath and g_SleepMargin. Since that state
// outlives a test, the fixture resets the options and the path before and after each one, and
// loops over several lines reset what their checks depend on. The '@' file tests at the end need
// none of this. They build a temporary directory, run the unpacking on it and look at which paths
// exist afterwards.
class CommandLineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_Options = RunnerOptions();
        g_DataFilePath.clear();
    }
    void TearDown() override
    {
        g_Options = RunnerOptions();
        g_DataFilePath.clear();
        // The sleep margin is a global of its own, so resetting g_Options does not restore it.
        // Without this line the 4 set by the Options test would reach later tests.
        g_SleepMargin = 10;
    }
    // Copies the list into strings so that a whole parse can be compared at once, including the
    // number of tokens.
    static std::vector<std::string> Params()
    {
        std::vector<std::string> out;
        for (int i = 0; i < Parameter_Count(); ++i) out.emplace_back(Parameter_Get(i));
        return out;
    }
};

TEST_F(CommandLineTest, Tokens)
{
    struct Case { const char* line; std::vector<std::string> tokens; };
    // Quotes may open and close in the middle of a token: a"b c"d stays one token, ab cd. An empty
    // pair of quotes yields an empty token, whereas an empty line yields no token at all.
    const Case cases[] = {
        {"runner -game data.win", {"runner", "-game", "data.win"}},
        {"  runner\t\t-game   x  ", {"runner", "-game", "x"}},
        {"runner \"C:/My Games/data.win\"", {"runner", "C:/My Games/data.win"}},
        {"runner a\"b c\"d", {"runner", "ab cd"}},
        {"runner \"\"", {"runner", ""}},
        {"", {}},
        // Bytes of multi-byte characters end a token outside quotes and are kept inside them.
        {"runner caf\xc3\xa9x", {"runner", "caf", "x"}},
        {"runner \"caf\xc3\xa9\"", {"runner", "caf\xc3\xa9"}},
    };
    // The cases run without a reset between them, so equality also requires that each parse
    // replaces the previous list.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Runner_ParseCommandLine(c.line);
        EXPECT_EQ(Params(), c.tokens);
    }
}

TEST_F(CommandLineTest, LongTokensAndManyTokensStayWithinTheirLimits)
{
    // The line holds 1 + 1 + 150 + 1 = 153 tokens. The test needs COMMANDLINE_MAX_PARAMS to be
    // below that, so that -trace falls past the end of the list. Raising the limit means raising
    // the loop count too.
    std::string line = "runner " + std::string(5000, 'a');
    for (int i = 0; i < 150; ++i) line += " t" + std::to_string(i);
    line += " -trace";
    Runner_ParseCommandLine(line.c_str());
    ASSERT_EQ(Parameter_Count(), COMMANDLINE_MAX_PARAMS);
    EXPECT_EQ(std::string(Parameter_Get(1)).size(), static_cast<size_t>(COMMANDLINE_MAX_TOKEN));
    // The index just past the last stored parameter must give null.
    EXPECT_EQ(Parameter_Get(COMMANDLINE_MAX_PARAMS), nullptr);
    EXPECT_TRUE(g_Options.trace);  // options past the list's end still take effect
}

TEST_F(CommandLineTest, Options)
{
    // Options that take values consume the tokens after them: one for -game, -sleepmargin and
    // -exit, two for -profiledump (file, then interval). The values stay in the parameter list and
    // are part of the 17 counted below.
    Runner_ParseCommandLine("runner -game \"/g/my game.win\" -noerrors -oldexec -noaudio -inawindow -sleepmargin 4 "
                            "-exit next.win -profiledump prof.txt 30 -nodirectinput -Trace -bogus");
    EXPECT_EQ(g_DataFilePath, "/g/my game.win");
    EXPECT_FALSE(g_Options.errorDialogs);
    EXPECT_FALSE(g_Options.codeExecution);
    EXPECT_TRUE(g_Options.noAudio);
    EXPECT_TRUE(g_Options.inAWindow);
    EXPECT_EQ(g_SleepMargin, 4);
    EXPECT_TRUE(g_Options.sleepMarginGiven);
    EXPECT_EQ(g_Options.exitGame, "next.win");
    EXPECT_EQ(g_Options.profileDumpFile, "prof.txt");
    EXPECT_EQ(g_Options.profileDumpInterval, 30);
    EXPECT_TRUE(g_Options.noDirectInput);
    EXPECT_FALSE(g_Options.trace);  // options are case-sensitive
    EXPECT_EQ(Parameter_Count(), 17);  // every token is counted, misspelt ones too
}

TEST_F(CommandLineTest, HeadlessAndCrashOptions)
{
    Runner_ParseCommandLine("runner -headless");
    EXPECT_TRUE(g_Options.skipMainLoop);
    EXPECT_TRUE(g_Options.headless);
    EXPECT_FALSE(g_Options.errorDialogs);
    EXPECT_TRUE(g_Options.noSplash);
    EXPECT_TRUE(g_Options.crashHandling);
    EXPECT_FALSE(g_Options.gcEnabled);
    // crashHandling is already true from -headless. Starting from defaults makes the next checks
    // depend on -fullminidump alone.
    g_Options = RunnerOptions();
    Runner_ParseCommandLine("runner -fullminidump -minidumpdir /tmp/dumps");
    EXPECT_TRUE(g_Options.crashHandling);
    EXPECT_TRUE(g_Options.fullDump);
    EXPECT_EQ(g_Options.minidumpDir, "/tmp/dumps");
    // The last of the crash options decides the kind of report: -minidump and -headless ask for
    // the small one.
    struct Case { const char* line; bool full; };
    const Case cases[] = {{"runner -minidump -fullminidump", true},
                          {"runner -fullminidump -minidump", false},
                          {"runner -fullminidump -headless", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // Keeps a full-dump choice of one case from showing up in the next.
        g_Options = RunnerOptions();
        Runner_ParseCommandLine(c.line);
        EXPECT_TRUE(g_Options.crashHandling);
        EXPECT_EQ(g_Options.fullDump, c.full);
    }
}

TEST_F(CommandLineTest, MonitorChoices)
{
    // A number selects mode 1 with that monitor index, while span and main are modes of their own
    // and leave the index at -1. Any other word, such as x, is still treated as an index and comes
    // out as 0.
    struct Case { const char* value; int mode; long index; };
    const Case cases[] = {{"2", 1, 2}, {"span", 2, -1}, {"main", 0, -1}, {"x", 1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        g_Options = RunnerOptions();
        Runner_ParseCommandLine((std::string("runner -monitor ") + c.value).c_str());
        EXPECT_EQ(g_Options.monitorMode, c.mode);
        EXPECT_EQ(g_Options.monitorIndex, c.index);
    }
}

TEST_F(CommandLineTest, DebugOnlyBeforeAnyDataFileIsKnown)
{
    // -debug is honoured while g_DataFilePath is still empty, so its place relative to -game
    // decides the outcome.
    Runner_ParseCommandLine("runner -debug -game a.win");
    EXPECT_TRUE(g_Options.debugMode);
    EXPECT_EQ(g_Options.debugOverlayBits, 0x40000002u);
    // The first parse stored a.win. If it stayed, the next line would start with a known data file
    // and the order of its options would not be tested.
    g_DataFilePath.clear();
    Runner_ParseCommandLine("runner -game a.win -debug");
    // g_Options was not reset, so this also shows that the refused -debug leaves debugMode off
    // although the first parse had turned it on.
    EXPECT_FALSE(g_Options.debugMode);
    g_DataFilePath = "/prog/data.win";  // data.win beside the program
    Runner_ParseCommandLine("runner -debug");
    EXPECT_FALSE(g_Options.debugMode);
}

TEST_F(CommandLineTest, ArgumentsBecomeACommandLineThatParsesBack)
{
    const char* argv[] = {"/bin/runner", "-game", "/data/my game.win", "", "plain", "caf\xc3\xa9"};
    std::string line = CommandLine_FromArgs(6, const_cast<char**>(argv));
    Runner_ParseCommandLine(line.c_str());
    // The round trip works only if the joined line quotes what the scanner would split or lose:
    // the path with a space, the empty argument and the one with multi-byte characters.
    EXPECT_EQ(Params(), (std::vector<std::string>{"/bin/runner", "-game", "/data/my game.win", "", "plain", "caf\xc3\xa9"}));
}

// True for directories as well as files, which the checks on trail and up rely on.
bool Exists(const std::string& p)
{
    struct stat st;
    return stat(p.c_str(), &st) == 0;
}

TEST(AtFileUnpacking, MovesOnlyInsideTheDirectoryAndRefusesNamesThatReachOutside)
{
    std::string dir = MakeTempDir("zk_unpack_");
    ASSERT_FALSE(dir.empty());
    const char* names[] = {"gfx@ui@button.png", "a@b.txt",  "plain.txt",        "..@escape.txt",  "x@@y.txt",
                           "@lead.txt",         "trail@",   "ok@.@z.txt",       "in@..@back.txt", "up@..@..@out.txt"};
    for (const char* n : names) ASSERT_TRUE(WriteFileBytes(dir + "/" + n, {1, 2, 3}));
    EXPECT_EQ(Runner_UnpackAtFiles(dir), 5);
    // Empty and "." segments in the middle, and a ".." that stays inside, name paths inside.
    for (const char* p : {"gfx/ui/button.png", "a/b.txt", "x/y.txt", "ok/z.txt", "back.txt", "plain.txt"})
        EXPECT_TRUE(Exists(dir + "/" + p)) << p;
    EXPECT_FALSE(Exists(dir + "/a@b.txt"));
    // A trailing '@' makes its directory; the move onto it fails and the file stays.
    EXPECT_TRUE(Exists(dir + "/trail@"));
    EXPECT_TRUE(Exists(dir + "/trail"));
    // An absolute path (leading '@') and a climb above the directory are refused: nothing moves.
    for (const char* n : {"..@escape.txt", "@lead.txt", "up@..@..@out.txt"}) EXPECT_TRUE(Exists(dir + "/" + n)) << n;
    std::string parent = dir.substr(0, dir.find_last_of('/'));
    EXPECT_FALSE(Exists(parent + "/escape.txt"));
    EXPECT_FALSE(Exists(parent + "/out.txt"));
    // The refusal comes before any directory is made, so even the harmless first segment leaves no
    // trace.
    EXPECT_FALSE(Exists(dir + "/up"));
    EXPECT_TRUE(RemoveTree(dir));
}

TEST(AtFileUnpacking, AFileAlreadyAtTheTargetIsKept)
{
    std::string dir = MakeTempDir("zk_unpack_");
    ASSERT_FALSE(dir.empty());
    ASSERT_EQ(mkdir((dir + "/a").c_str(), 0755), 0);
    ASSERT_TRUE(WriteFileBytes(dir + "/a/b.txt", {7, 7}));
    ASSERT_TRUE(WriteFileBytes(dir + "/a@b.txt", {1, 2, 3}));
    ASSERT_TRUE(WriteFileBytes(dir + "/a@c.txt", {4}));
    // The move onto the existing file fails and both files stay; the other name still moves.
    EXPECT_EQ(Runner_UnpackAtFiles(dir), 1);
    struct stat st;
    ASSERT_EQ(stat((dir + "/a/b.txt").c_str(), &st), 0);
    // The old file had two bytes and the one to be moved has three, so the size tells which of
    // them is there.
    EXPECT_EQ(st.st_size, 2);
    EXPECT_TRUE(Exists(dir + "/a@b.txt"));
    EXPECT_TRUE(Exists(dir + "/a/c.txt"));
    EXPECT_TRUE(RemoveTree(dir));
}

}  // namespace
