// Pieces of the start screens that need no running game: the developer launcher's plan and the
// text element's tag rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/objects/DualInstance.h"
#include "game/scripts/Scribble.h"

namespace {

TEST(DualInstance, OnlyOutsideProdAndWithTwoParametersIsASecondClientStarted)
{
    using V = std::vector<std::string>;
    struct Case {
        const char* name;
        const char* configuration;
        V commandLine;
        bool act, start;
        V second;
        int side;
    } cases[] = {
        {"prod", "Prod", {"/opt/game/client", "-game", "data.win"}, false, false, {}, 0},
        {"one_parameter", "Development", {"/opt/game/client", "-headless"}, true, false, {}, 0},
        {"two_parameters", "Development", {"/opt/game/client", "-game", "data.win"}, true, true,
         {"/opt/game/client", "-game", "data.win", "-secondary"}, -1},
        {"a_parameter_with_a_space_arrives_split", "Development", {"/opt/game/client", "-game", "my data.win"}, true, true,
         {"/opt/game/client", "-game", "my", "data.win", "-secondary"}, -1},
        {"an_empty_parameter_adds_no_token", "Development", {"/opt/game/client", "", "data.win"}, true, true,
         {"/opt/game/client", "data.win", "-secondary"}, -1},
        {"the_second_client", "Development", {"/opt/game/client", "-game", "data.win", "-secondary"}, true, false, {}, 1},
        {"four_parameters", "Development", {"c", "a", "b", "c", "d"}, true, false, {}, 0},
    };
    for (const Case& c : cases) {
        const game::DualInstancePlan plan = game::PlanDualInstance(c.configuration, c.commandLine);
        EXPECT_EQ(plan.act, c.act) << c.name;
        EXPECT_EQ(plan.startSecond, c.start) << c.name;
        EXPECT_EQ(plan.secondArgs, c.second) << c.name << ": the argument text cut at its spaces";
        EXPECT_EQ(plan.side, c.side) << c.name;
    }
}

// The second client is started as the first was named on its command line: by a path, or by a
// bare name found on the PATH (a client started from the PATH reports its name alone).
TEST(DualInstance, TheSecondClientStartsByPathOrByANameOnThePath)
{
    using V = std::vector<std::string>;
    struct Case {
        const char* name;
        V args;
        bool started;
    } cases[] = {
        {"a_name_on_the_path", {"true", "-game", "data.win", "-secondary"}, true},
        {"a_path", {"/bin/sh", "-c", "exit 0"}, true},
        {"a_name_found_nowhere", {"no-such-program-of-this-game", "-secondary"}, false},
        {"a_missing_path", {"/nonexistent/client", "-secondary"}, false},
        {"nothing", {}, false},
        {"an_empty_name", {"", "-secondary"}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(game::StartProgramDetached(c.args), c.started) << c.name;
}

TEST(TextElementTags, ColourTagsSwitchTheColourAndOtherTagsAreDropped)
{
    constexpr int W = 16777215, RED = 255, LIME = 65280;
    using Line = std::vector<std::pair<std::string, int>>;
    struct Case {
        const char* text;
        std::vector<Line> lines;
    } cases[] = {
        {"plain", {{{"plain", W}}}},
        {"Server Status: \n[c_red]Offline[/c]", {{{"Server Status: ", W}}, {{"Offline", RED}}}},
        {"a [c_lime]b[/colour] c", {{{"a ", W}, {"b", LIME}, {" c", W}}}},
        {"Name [12]: hi", {{{"Name ", W}, {": hi", W}}}},
        {"cut [here and on", {{{"cut ", W}}}},
        // Each "[" opens a part of its own: a doubled one escapes nothing, and a part without
        // "]" is left out up to the next "[".
        {"a[[c_red]b", {{{"a", W}, {"b", RED}}}},
        {"a[b[c_lime]c]d", {{{"a", W}, {"c]d", LIME}}}},
        {"x [[y", {{{"x ", W}}}},
        {"[c_red]x\ny[/color]z", {{{"x", RED}}, {{"y", RED}, {"z", W}}}},
        {"", {{}}},
    };
    for (const Case& c : cases) {
        const auto got = game::ParseTaggedText(c.text, W);
        ASSERT_EQ(got.size(), c.lines.size()) << c.text;
        for (size_t i = 0; i < got.size(); ++i) {
            ASSERT_EQ(got[i].size(), c.lines[i].size()) << c.text << " line " << i;
            for (size_t j = 0; j < got[i].size(); ++j) {
                EXPECT_EQ(got[i][j].text, c.lines[i][j].first) << c.text;
                EXPECT_EQ(got[i][j].colour, c.lines[i][j].second) << c.text;
            }
        }
    }
}

}  // namespace
