// Options: the OPTN chunk in both layouts with its "@@" constants, the LANG chunk, and the keys
// of options.ini (including which native libraries it may name).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "Files/Code/Code_Error.h"
#include "Files/Object/Object_Class.h"
#include "Files/Option/Options.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/GameData.h"
#include "Files/Runner/CommandLine.h"
#include "tests/startup/StartupFixtures.h"
#include "tests/support/ChildProcess.h"

using namespace startup_test;

namespace {

// Options, sleep margin and game data are process globals, so both ends of each test put them
// back. The image is a member because its bytes are handed to the loader by pointer: they must
// stay valid after Load returns, until TearDown has freed the game data.
class OptionsTest : public ::testing::Test {
protected:
    std::vector<uint8_t> image;
    void SetUp() override
    {
        g_GameOptions = GameOptions();
        g_Options = RunnerOptions();
        g_SleepMargin = 10;
    }
    void TearDown() override
    {
        Room_FreeAll();
        Object_Free();
        GameData_Free();
        GameData_ClearError();
        g_Options = RunnerOptions();
        g_SleepMargin = 10;
    }
    bool Load(datafile::DataFileWriter& w)
    {
        // Free first: a test may load twice, and the assignment to image below replaces the buffer
        // the earlier load was given.
        GameData_Free();
        GameData_ClearError();
        image = w.Build();
        // The chunks are processed only if the preload succeeds; a failure in either pass gives
        // false, and the callers then print GameData_Error().
        return GameData_PreLoad(image.data(), image.size()) && GameData_ProcessChunks(image.data(), image.size());
    }
};

TEST_F(OptionsTest, NewLayoutSetsFlagsColourAndConstants)
{
    datafile::DataFileWriter w;
    AddBaseGame(w);
    datafile::OptionsSpec o;
    // The four bits make the flags word 0x08208004; every other bit is clear, which the
    // EXPECT_FALSE checks below rely on.
    o.flags = (1u << 2) | (1u << 15) | (1u << 21) | (1u << 27);  // audio, freeze, errors abort, integer boxes
    o.windowColour = 0x123456;
    o.constants = {{"@@SleepMargin", "7"}, {"@@DrawColour", "0xFF00"}, {"@@VersionMajor", "3"},
                   {"@@VersionRevision", "12"}, {"@@Custom", "value"}};
    w.Options(o);
    g_Options.sleepMarginGiven = true;  // the chunk is read last and wins over -sleepmargin
    g_SleepMargin = 3;
    ASSERT_TRUE(Load(w)) << GameData_Error();
    const GameOptions& g = g_GameOptions;
    EXPECT_TRUE(g.audioEnabled);
    EXPECT_TRUE(g.freezeWhenInactive);
    EXPECT_TRUE(g.errorsAbort);
    EXPECT_TRUE(g.integerBoundingBoxes);
    EXPECT_FALSE(g.arraysCopyOnWrite);
    // The cursor and Alt+Enter options are true after a reset, as the next test shows, so false
    // here proves that the clear bits were read and not just skipped.
    EXPECT_FALSE(g.showCursor);
    EXPECT_FALSE(g.altEnterToggles);
    EXPECT_EQ(g.windowColour, 0x123456u);
    EXPECT_EQ(g_SleepMargin, 7);
    // The constant's value is text with a 0x prefix, so it has to be parsed as hexadecimal: 65280.
    EXPECT_EQ(g.drawColour, 0xFF00);
    EXPECT_EQ(g.versionMajor, 3);
    EXPECT_EQ(g.versionRevision, 12);
    // Constants that set an option are taken out of the list; only a name the loader does not know
    // is kept, with its "@@" prefix.
    EXPECT_EQ(g.constantNames, (std::vector<std::string>{"@@Custom"}));
    EXPECT_EQ(g.constantValues, (std::vector<std::string>{"value"}));
}

TEST_F(OptionsTest, NewLayoutOfAnotherVersionLeavesTheResetValues)
{
    datafile::DataFileWriter w;
    AddBaseGame(w);
    datafile::OptionsSpec o;
    // The flags and colour below differ from the reset values, so a loader that read this layout
    // anyway would turn errorsAbort on and give the colour 0x111111.
    o.layoutVersion = 3;
    o.flags = 1u << 21;
    o.windowColour = 0x111111;
    w.Options(o);
    ASSERT_TRUE(Load(w)) << GameData_Error();
    EXPECT_FALSE(g_GameOptions.errorsAbort);
    EXPECT_TRUE(g_GameOptions.showCursor);
    EXPECT_TRUE(g_GameOptions.altEnterToggles);
    EXPECT_EQ(g_GameOptions.windowColour, 0xFFFFFFu);
}

// -noerrors turns the error dialogs off until the data file's second pass resets the options:
// from there on runtime errors meet the dialogs on again.
TEST_F(OptionsTest, TheSecondPassTurnsTheErrorDialogsBackOn)
{
    Runner_ParseCommandLine("runner -noerrors");
    EXPECT_FALSE(g_Options.errorDialogs);
    g_ErrorDialogsEnabled = g_Options.errorDialogs;  // as start-up hands it to the error layer
    datafile::DataFileWriter w;
    AddBaseGame(w);
    ASSERT_TRUE(Load(w)) << GameData_Error();
    EXPECT_TRUE(g_ErrorDialogsEnabled);
    EXPECT_TRUE(g_GameOptions.errorDialogShown);
}

TEST_F(OptionsTest, OldLayoutReadsOneValuePerWord)
{
    datafile::DataFileWriter w;
    AddBaseGame(w);
    datafile::OptionsSpec o;
    o.oldLayout = true;
    // Each pair is a position in the chunk and the value put there. The 7 is neither 0 nor 1, to
    // tell a flag read as true or false from a copied number.
    o.oldValues = {{8, 1}, {16, 0}, {32, 0x00FF00}, {60, 0}, {88, 1}, {112, 7}, {128, 1}};
    o.constants = {{"@@SleepMargin", "2"}};
    w.Options(o);
    ASSERT_TRUE(Load(w)) << GameData_Error();
    EXPECT_TRUE(g_GameOptions.audioEnabled);
    EXPECT_FALSE(g_GameOptions.showCursor);
    EXPECT_EQ(g_GameOptions.windowColour, 0x00FF00u);
    EXPECT_FALSE(g_GameOptions.altEnterToggles);
    EXPECT_TRUE(g_GameOptions.freezeWhenInactive);
    EXPECT_TRUE(g_GameOptions.errorsAbort);
    EXPECT_TRUE(g_GameOptions.arraysCopyOnWrite);  // only the new layout carries it
    EXPECT_EQ(g_GameOptions.flag56, 1);            // a flag word: non-zero is true
    EXPECT_EQ(g_SleepMargin, 2);
}

TEST_F(OptionsTest, LanguageTables)
{
    {
        datafile::DataFileWriter w;
        AddBaseGame(w);
        datafile::LangSpec l;
        l.entryIds = {"hello", "bye"};
        l.languages = {{"English", "en", {"Hello", "Bye"}}, {"Deutsch", "de", {"Hallo", "Tschuess"}}};
        w.Language(l);
        ASSERT_TRUE(Load(w)) << GameData_Error();
        EXPECT_EQ(g_Languages.languageCount, 2);
        EXPECT_EQ(g_Languages.entryCount, 2);
        EXPECT_EQ(g_Languages.current, 0);
        EXPECT_STREQ(g_Languages.names[1], "Deutsch");
        EXPECT_STREQ(g_Languages.texts[1][0], "Hallo");
        EXPECT_STREQ(g_Languages.entryIds[1], "bye");
    }
    {
        // The second load runs over the tables of the first: an entry id is given but no language,
        // so both counts must drop to 0 and current to -1, with nothing left of English and
        // Deutsch.
        datafile::DataFileWriter w;
        AddBaseGame(w);
        datafile::LangSpec l;
        l.entryIds = {"hello"};
        l.languageCount = 0;
        w.Language(l);
        ASSERT_TRUE(Load(w)) << GameData_Error();
        EXPECT_EQ(g_Languages.languageCount, 0);
        EXPECT_EQ(g_Languages.entryCount, 0);
        EXPECT_EQ(g_Languages.current, -1);
    }
}

TEST_F(OptionsTest, IniOrientationValues)
{
    struct Case { const char* value; bool expected; };
    // "Truthful" shows that a word must match as a whole and not by its first letters; "12" shows
    // that a number need not be exactly 1.
    const Case cases[] = {{"1", true}, {"True", true}, {"False", false}, {"Truthful", false}, {"0", false}, {"12", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        IniFile ini(nullptr, false);
        Ini_Parse(std::string("[DEFAULT]\nOrientLandscape=") + c.value + "\n", ini);
        // Start from the opposite of the expected value, so that a key that is ignored fails the
        // case.
        g_GameOptions.orientLandscape = !c.expected;
        Options_ApplyIni(ini);
        EXPECT_EQ(g_GameOptions.orientLandscape, c.expected);
    }
}

TEST_F(OptionsTest, IniSleepMarginDebugAndTrace)
{
    IniFile ini(nullptr, false);
    Ini_Parse("[Windows]\nSleepMargin = -5\n[DEFAULT]\nDebug=1\nTrace=1\n", ini);
    Options_ApplyIni(ini);
    EXPECT_EQ(g_SleepMargin, 0);  // clamped at 0
    EXPECT_TRUE(g_Options.debugMode);
    // Debug=1 sets bits 30 and 1 of the overlay word, besides debugMode.
    EXPECT_EQ(g_Options.debugOverlayBits, 0x40000002u);
    EXPECT_TRUE(g_Options.trace);

    g_Options.sleepMarginGiven = true;
    g_SleepMargin = 4;
    // Neither the 9 nor the earlier -5, clamped to 0, may replace the 4. The OPTN chunk differs:
    // its @@SleepMargin wins even when sleepMarginGiven is set.
    Ini_Parse("[Windows]\nSleepMargin=9\n", ini);
    Options_ApplyIni(ini);
    EXPECT_EQ(g_SleepMargin, 4);  // -sleepmargin wins over options.ini
}

}  // namespace
