// The options-menu family of windows in the game against the stand-in, driven through the
// window's mouse: the options window and the pairs it hands over to (status with its attribute
// panel, ranking, website, analyzer, password prompt), the market offers window, the name
// prompt and the pairs nothing opens. Requests are read from the stand-in's record, dialogs from
// the scripted back end, drawing from frames read back.
#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "EntityFixture.h"
#include "Files/Variable/Variable_BuiltIn_System.h"
#include "Host/Dialog/Host_Dialog.h"
#include "game/Support/GameConfig.h"
#include "game/objects/objGUI.h"
#include "game/scripts/Dispatch.h"
#include "game/scripts/WinAnalyzer.h"
#include "game/scripts/WinStatus.h"

using ksl::Value;

KSL_DECLARE_SCRIPT(scrSend);
KSL_DECLARE_SCRIPT(get_ms_now);
KSL_DECLARE_SCRIPT(change_name);
KSL_DECLARE_SCRIPT(menu_change_password_draw);

namespace {

using gametest::kOwnId;

bool White(const uint8_t* p) { return p[0] > 200 && p[1] > 200 && p[2] > 200; }
bool Lime(const uint8_t* p) { return p[0] < 80 && p[1] > 200 && p[2] < 80; }
bool Red(const uint8_t* p) { return p[0] > 200 && p[1] < 60 && p[2] < 60; }

class WindowsATest : public gametest::WorldEntityTest {
protected:
    void SetUp() override
    {
        WorldEntityTest::SetUp();
        EnterWorld();
        gui = Gui();
        ASSERT_NE(gui, nullptr);
    }

    void Open(const std::string& name)
    {
        ksl::Set(gui, "menu_clicked", false);
        ksl::Set(gui, "menu_state", game::ScriptId(name.c_str()));
        ksl::Set(gui, "menu_state_draw", game::ScriptId((name + "_draw").c_str()));
    }
    bool IsOpen(const std::string& name) const
    {
        return ksl::Get(gui, "menu_state") == game::ScriptId(name.c_str()) &&
               ksl::Get(gui, "menu_state_draw") == game::ScriptId((name + "_draw").c_str());
    }
    bool Closed() const { return IsOpen("menu_closed"); }
    // A press of one frame at a GUI point (the window's draw half sees it in that frame), then
    // the release in the next.
    void Tap(double x, double y, int button = 1)
    {
        Press(x, y, button);
        Release(x, y, button);
    }
    // The centre of a sprite drawn at (x, y).
    void TapSprite(int sprite, double x, double y, int button = 1) { Tap(x + Width(sprite) / 2, y + Height(sprite) / 2, button); }
    static double Width(int sprite) { return ksl::Call("sprite_get_width", sprite).Real(); }
    static double Height(int sprite) { return ksl::Call("sprite_get_height", sprite).Real(); }

    // The requests of one type since the last call, each the same JSON as expected, in order.
    void ExpectSent(const std::string& type, const std::vector<std::string>& expected)
    {
        const std::vector<std::string> sent = Sent(type);
        ASSERT_EQ(sent.size(), expected.size()) << type;
        for (size_t i = 0; i < sent.size(); ++i) EXPECT_PRED2(gametest::SameJson, sent[i], expected[i]);
    }
    size_t NoticesWith(const std::string& text) const
    {
        size_t n = 0;
        for (const std::string& s : Notices()) n += s.find(text) != std::string::npos;
        return n;
    }
    // A dialog the game shows next is dismissed (a message box needs one step of the back end).
    static void DismissNext() { HostDialog_ScriptPush(HostDialogScriptStep{}); }

    CInstance* gui = nullptr;
};

// ---- the options window ---------------------------------------------------------------------

TEST_F(WindowsATest, TheOptionsButtonsHandOverToTheirWindowsAndEachWritesItsText)
{
    // The HUD's Options button opens the window; its close button closes it.
    game.Frames(1);
    const gametest::Shot none = gametest::Capture("options-none.png");
    TapSprite(741, 12, 6);
    ASSERT_TRUE(IsOpen("menu_options"));
    game.Frames(1);
    const gametest::Shot open = gametest::Capture("options-open.png");
    EXPECT_GT(open.Count(false, 130, 62, 270, 72, White), 20) << "the title";
    EXPECT_GT(open.Count(false, 130, 74, 270, 160, White), 200) << "the labels";
    // The frame of the close button's press draws the background and neither title nor buttons.
    Press(272 + Width(1551) / 2, 58 + Height(1551) / 2);
    EXPECT_TRUE(Closed());
    const gametest::Shot closing = gametest::Capture("options-closing.png");
    EXPECT_EQ(closing.Count(false, 130, 62, 270, 160, White), 0);
    EXPECT_GT(closing.Differ(none, false, 126, 59, 270, 160), 1000) << "the background";
    Release(272 + Width(1551) / 2, 58 + Height(1551) / 2);

    struct Case {
        const char* text;
        double x, y;        // the button's corner
        const char* opens;  // the pair installed after the click's frame
    } cases[] = {
        {"Store Shop", 130, 74, "menu_thessor_shop"},   {"Character's Status", 200, 74, "menu_status"},
        {"Global Ranking", 130, 91, "menu_ranking"},    {"Customization", 200, 91, "menu_customize"},
        {"Hunting Analyzer", 200, 108, "menu_analyzer"}, {"Guild Management", 200, 125, "menu_thessor_guild"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Open("menu_options");
        Press(c.x + 32, c.y + 6);
        EXPECT_TRUE(IsOpen(c.opens));
        EXPECT_TRUE(DebugContains(c.text));
        Release(c.x + 32, c.y + 6);
    }
    // A press beside the buttons (between two rows) opens nothing.
    Open("menu_options");
    Tap(162, 87.5);
    EXPECT_TRUE(IsOpen("menu_options"));
}

TEST_F(WindowsATest, TheWebsiteWindowOpensTheSiteOnceAndClosesItselfInItsFirstFrame)
{
    const std::string opened = dir + "/opened.txt", opener = dir + "/opener";
    {
        std::ofstream f(opener);
        f << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened << "'\n";
    }
    chmod(opener.c_str(), 0755);
    const char* saved = g_OpenURLProgram;
    g_OpenURLProgram = opener.c_str();
    auto lines = [&] {
        std::ifstream in(opened);
        std::vector<std::string> out;
        for (std::string l; std::getline(in, l);) out.push_back(l);
        return out;
    };

    Open("menu_options");
    Tap(130 + 32, 108 + 6);  // "Thessor's Website"
    EXPECT_TRUE(Closed()) << "opened and closed by the end of the next frame";
    EXPECT_TRUE(RunUntil([&] { return !lines().empty(); }, 10000));
    game.Frames(5);
    EXPECT_EQ(lines(), std::vector<std::string>{game::ConfigText("websiteUrl")});

    // Opened directly it keeps the selected NPC.
    Open("menu_website");
    ksl::Set(gui, "npcSelected", 100);
    game.Frames(1);
    EXPECT_TRUE(Closed());
    EXPECT_EQ(ksl::Get(gui, "npcSelected"), Value(100));
    EXPECT_TRUE(RunUntil([&] { return lines().size() == 2; }, 10000));
    g_OpenURLProgram = saved;
}

TEST_F(WindowsATest, DisconnectRestartsTheGameWithoutARequest)
{
    Sent("Marker");
    const size_t before = Requests().size();
    MarkClient();
    Open("menu_options");
    Press(130 + 32, 142 + 6);
    ASSERT_TRUE(RunUntil([&] { return ClientIsNew(); }));
    const std::vector<gametest::StandinRecord> all = Requests();
    for (size_t i = before; i < all.size(); ++i)
        EXPECT_TRUE(all[i].via != "game" || all[i].type == "AttackUpdate") << all[i].type;
    EXPECT_TRUE(DebugContains("Disconnect"));
}

// ---- the password and name prompts -----------------------------------------------------------

TEST_F(WindowsATest, ThePasswordPromptOpensOnceClosesItselfAndOnlyTheLatestAnswerCounts)
{
    // From the options window: the dialog, no window left behind, the request on the answer.
    HostDialogScriptStep answer;
    answer.text = "s3cret";
    HostDialog_ScriptPush(answer);
    DismissNext();  // the notice that the request went out
    Open("menu_options");
    Tap(130 + 32, 125 + 6);  // "Change Password"
    EXPECT_TRUE(Closed());
    EXPECT_EQ(NoticesWith("Set your new password:"), 1u);
    EXPECT_TRUE(RunUntil([&] { return NoticesWith("Your password has been updated succesfully!") == 1; }, 10000));
    ExpectSent("changePwd", {R"({"Type":"changePwd","pwd":"s3cret"})"});

    // A second prompt opened before the first is answered replaces it: the first answer is ignored.
    for (const char* text : {"first", "second"}) {
        HostDialogScriptStep s;
        s.text = text;
        s.polls = 3;
        HostDialog_ScriptPush(s);
    }
    DismissNext();
    ksl::With(Value(gui), [](CInstance*) {
        ksl::CallScript(&ksl_Script_menu_change_password_draw);
        ksl::CallScript(&ksl_Script_menu_change_password_draw);
    });
    EXPECT_TRUE(RunUntil([&] { return NoticesWith("Your password has been updated succesfully!") == 2; }, 10000));
    game.Frames(5);
    ExpectSent("changePwd", {R"({"Type":"changePwd","pwd":"second"})"});

    // An empty or cancelled answer sends nothing and tells nothing.
    HostDialogScriptStep empty;
    HostDialog_ScriptPush(empty);
    HostDialogScriptStep cancelled;
    cancelled.ok = false;
    cancelled.text = "x";
    HostDialog_ScriptPush(cancelled);
    Open("menu_change_password");
    game.Frames(1);
    Open("menu_change_password");
    game.Frames(10);
    EXPECT_EQ(NoticesWith("Set your new password:"), 5u);
    EXPECT_TRUE(Sent("changePwd").empty());
    EXPECT_EQ(NoticesWith("Your password has been updated succesfully!"), 2u);
}

TEST_F(WindowsATest, TheNamePromptSendsTheNameAndLeavesTheWindowAlone)
{
    HostDialogScriptStep answer;
    answer.text = "Bob";
    HostDialog_ScriptPush(answer);
    Open("menu_ranking");
    ksl::With(Value(gui), [](CInstance*) { ksl::CallScript(&ksl_Script_change_name); });
    EXPECT_TRUE(IsOpen("menu_ranking"));
    EXPECT_EQ(NoticesWith("New character name:"), 1u);
    game.Frames(5);
    ExpectSent("changeName", {R"({"Type":"changeName","opt":"Bob"})"});
    EXPECT_TRUE(IsOpen("menu_ranking"));
}

// ---- ranking ---------------------------------------------------------------------------------

TEST_F(WindowsATest, RankingAsksForTheCategoryPressedAndShowsTheListThatArrives)
{
    Open("menu_ranking");
    game.Frames(2);
    const gametest::Shot empty = gametest::Capture("ranking-empty.png");
    // "Magic" is the third button, at (180, 6).
    TapSprite(112, 180, 6);
    EXPECT_EQ(ksl::Get(gui, "optionRank"), Value("Magic"));
    ExpectSent("ranking", {R"({"Type":"ranking","option":"Magic"})"});
    game.Frames(1);
    const gametest::Shot asked = gametest::Capture("ranking-asked.png");
    // The background lets the world show through: the window's texts are told by their white.
    EXPECT_EQ(asked.Count(false, 110, 24, 300, 80, White), 0) << "no heading and no rows before a list";

    auto push = [&](const std::string& list) {
        PushAndSettle({R"({"event":"ranking","entityId":1,"rankList":)" + list + "}"});
        game.Frames(1);
    };
    push(R"([[57,2,"Ann"],[40,3,"Bob"]])");
    const gametest::Shot two = gametest::Capture("ranking-two.png");
    EXPECT_GT(two.Count(false, 115, 26, 200, 32, White), 10) << "the heading";
    EXPECT_GT(two.Count(false, 115, 48, 300, 54, White), 10) << "the first row";
    EXPECT_GT(two.Count(false, 115, 60, 300, 66, White), 10) << "the second row";
    EXPECT_EQ(two.Count(false, 115, 72, 300, 78, White), 0) << "no third row";

    // The vocation suffix: a knight's name is longer than the same name without a known code.
    push(R"([[57,3,"Ann"]])");
    const gametest::Shot unknown = gametest::Capture("ranking-unknown.png");
    push(R"([[57,99,"Ann"]])");
    const gametest::Shot other = gametest::Capture("ranking-other.png");
    const auto name = [](const gametest::Shot& s) { return s.Count(false, 155, 47, 244, 55, White); };
    EXPECT_EQ(name(unknown), name(other));
    EXPECT_GT(name(two), name(unknown) + 10) << "\" (Knight)\" after the name";
    EXPECT_EQ(two.Count(false, 115, 47, 150, 55, White), unknown.Count(false, 115, 47, 150, 55, White)) << "Top 1 unchanged";

    // A name goes through the text element's tag rules: a colour tag in it colours the name.
    push(R"([[57,3,"[c_lime]Ann"]])");
    const gametest::Shot tagged = gametest::Capture("ranking-tagged.png");
    EXPECT_GT(tagged.Count(false, 155, 47, 244, 55, Lime), 10);

    // The code is compared as script code compares it: the text "2" is a knight too.
    push(R"([[57,"2","Ann"]])");
    EXPECT_EQ(name(gametest::Capture("ranking-text-code.png")), name(two));

    // An entry that is no array raises where its name is read: its "Top 1" is drawn, the pass
    // ends there and the entries after it are not drawn; the buttons drawn before still work.
    push(R"([7,[40,2,"Bob"]])");
    EXPECT_EQ(ksl::Get(gui, "rankList").Length(), 2);
    const gametest::Shot broken = gametest::Capture("ranking-broken.png");
    EXPECT_GT(broken.Count(false, 115, 47, 150, 55, White), 5) << "Top 1";
    EXPECT_EQ(broken.Count(false, 155, 47, 300, 55, White), 0) << "no name and no value";
    EXPECT_EQ(broken.Count(false, 115, 59, 300, 67, White), 0) << "no second row";
    EXPECT_TRUE(DebugContains("Skipped window menu_ranking_draw"));
    // The same button again asks again.
    TapSprite(112, 180, 6);
    TapSprite(112, 100, 6);
    ExpectSent("ranking", {R"({"Type":"ranking","option":"Magic"})",
                                                          R"({"Type":"ranking","option":"Level"})"});
    EXPECT_TRUE(IsOpen("menu_ranking")) << "the ranking window has no close of its own";
}

// ---- market offers ---------------------------------------------------------------------------

TEST_F(WindowsATest, MarketOffersCancelByPositionAndABadOfferEndsThePassThere)
{
    Open("menu_offerts");
    game.Frames(2);
    const gametest::Shot none = gametest::Capture("offers-none.png");
    // Five offers: the third is the first of the second row (100, 64); the fourth is no record,
    // the fifth names an item the table lacks.
    PushAndSettle({R"({"event":"addOffert","entityId":1,"inv":[],"offerts":[
        {"item":0,"amt":5,"price":9},{"item":3,"amt":1,"price":2},{"item":0,"amt":2,"price":100},7,
        {"item":999,"amt":1,"price":1}]})"});
    game.Frames(1);
    const gametest::Shot five = gametest::Capture("offers-five.png");
    EXPECT_GT(none.Differ(five, false, 100, 16, 190, 60), 20) << "the first offer";
    EXPECT_GT(none.Differ(five, false, 100, 64, 190, 108), 20) << "the third offer";
    EXPECT_GT(five.Count(false, 126, 64, 190, 94, White), 20) << "the texts of the third";
    // The fourth raises where its item is read, after its frame: its texts, its Cancel button and
    // the offers after it are not drawn in that pass.
    EXPECT_EQ(five.Count(false, 224, 64, 290, 94, White), 0) << "the offer that is no record";
    EXPECT_EQ(five.Count(false, 126, 112, 190, 142, White), 0) << "the offer after it";
    EXPECT_TRUE(DebugContains("Skipped window menu_offerts_draw"));

    const double cw = Width(384) / 2, ch = Height(384) / 2;
    Tap(100 + 8 + cw, 64 + 26 + ch);
    Tap(100 + 8 + cw, 64 + 26 + ch);   // again before the server answered
    Tap(198 + 8 + cw, 64 + 26 + ch);   // the cell of no record
    Tap(100 + 8 + cw, 112 + 26 + ch);  // the unknown item
    const std::vector<std::string> sent = Sent("cancelOffert");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_PRED2(gametest::SameJson, sent[0], R"({"Type":"cancelOffert","offertData":{"item":0,"amt":2,"price":100},"position":2})");
    EXPECT_EQ(sent[1], sent[0]);
    EXPECT_TRUE(IsOpen("menu_offerts"));

    // The close button is tested from y 10 however it is drawn.
    Tap(284, 16);
    EXPECT_TRUE(Closed());
    EXPECT_EQ(ksl::Get(gui, "npcSelected").Real(), ksl::kNoone);
}

// ---- character status and attribute points --------------------------------------------------

TEST_F(WindowsATest, MissingExperienceIsShownInThousandsAndMillions)
{
    struct Case {
        double missing;
        const char* shown;
    } cases[] = {{1000000, "1KK"}, {2345678, "2KK"}, {999999, "999K"}, {100000, "100K"}, {99999, "99999"}, {12.5, "12"}, {0, "0"}};
    for (const Case& c : cases) EXPECT_EQ(game::win::MissingExperienceText(c.missing), c.shown) << c.missing;
}

// The vocation is compared as script code compares it; a vocation without an icon of its own
// leaves the icon of the cell before (the Mana icon, 972).
TEST_F(WindowsATest, TheAttackIconFollowsTheVocationAndOtherwiseRepeatsTheCellBefore)
{
    struct Case {
        Value vocation;
        int icon;
    } cases[] = {{0, 485}, {2, 485}, {4, 1177}, {8, 1482}, {16, 1272}, {1, 972}, {32, 972}, {Value(), 972}, {"2", 485}};
    for (const Case& c : cases) EXPECT_EQ(game::win::AttackIcon(c.vocation, 972), Value(c.icon)) << c.vocation.Text();
}

// The texts of the status window for one player record: each case sets members and checks rows.
TEST_F(WindowsATest, TheStatusColumnShowsThePlayersRecord)
{
    ksl::Set(player, "attributePoints", ksl::Struct({{"life", 0}, {"mana", 0}, {"attack", 0}, {"fatal", 0}, {"defense", 0}}));
    auto find = [&](double y, double x = 98) -> game::win::StatusLine {
        for (const game::win::StatusLine& l : game::win::StatusLines(Value(player), gui))
            if (l.y == y && l.x == x) return l;
        ADD_FAILURE() << "no line at " << x << ", " << y;
        return {};
    };
    auto promotions = [](bool a, bool s, bool e) {
        return ksl::Struct({{"Advanced", ksl::Struct({{"bought", a}})},
                            {"Superior", ksl::Struct({{"bought", s}})},
                            {"Exalted", ksl::Struct({{"bought", e}})}});
    };
    auto skill = [](double level, double tick) { return ksl::Struct({{"level", level}, {"tick", tick}}); };

    ksl::Set(player, "vocation", 2);
    ksl::Set(player, "promotions", promotions(true, true, false));
    EXPECT_EQ(find(23).text, "Vocation: Superior knight");
    ksl::Set(player, "promotions", promotions(false, true, true));
    EXPECT_EQ(find(23).text, "Vocation: knight") << "later promotions count only after Advanced";

    ksl::SetGlobal("formulaVariation", 50);
    ksl::Set(player, "level", 100);
    ksl::Set(player, "experience", 0);
    EXPECT_EQ(find(17).text, "Level: 100");
    EXPECT_EQ(find(29).text, "Next Level: 485K");  // 16180000 - 15694800

    Value bless = ksl::Array();
    for (bool b : {true, false, true, true, false, false}) bless.Push(ksl::Struct({{"bought", b}}));
    ksl::Set(player, "bless", bless);
    EXPECT_EQ(find(35).text, "Bless: 3/5");

    ksl::Set(player, "skills", ksl::Struct({{"melee", skill(10, 25)}, {"ranged", skill(10, 0)}, {"magic", skill(0, 800)},
                                            {"shield", skill(10, 0)}}));
    ksl::Set(player, "bonusSkills", ksl::Struct({{"melee", 0}, {"distance", 0}, {"magic", 0}, {"shielding", 0}}));
    EXPECT_EQ(find(59).text, "Melee Skill: 10 (50%)");
    EXPECT_EQ(find(71).text, "Magic Skill: 0 (50%)");
    EXPECT_EQ(ksl::Global("FormulaSkillMagic").Real(), 1600);
    ksl::Set(player, "skills", ksl::Struct({{"melee", skill(40, 0)}, {"ranged", skill(10, 0)}, {"magic", skill(0, 0)},
                                            {"shield", skill(10, 0)}}));
    ksl::Set(player, "bonusSkills", ksl::Struct({{"melee", 3}, {"distance", 0}, {"magic", 0}, {"shielding", 0}}));
    EXPECT_EQ(find(59).text, "Melee Skill: [c_lime]43[/c] (40+3) (0%)");
    EXPECT_NEAR(ksl::Global("FormulaSkillMelee").Real(), 50 * std::pow(1.1, 30), 1e-6);
    // A vocation the table does not know trains as none.
    ksl::Set(player, "vocation", 64);
    find(59);
    EXPECT_NEAR(ksl::Global("FormulaSkillMelee").Real(), 50 * std::pow(2.0, 30), 1e-3);

    Value pvp = ksl::Get(player, "pvp");
    EXPECT_EQ(find(83).colour, 16777215);
    EXPECT_EQ(find(83).text, "Frags: 0");
    pvp.Get("timer").Set("frags", ksl::Array({Value(1)}));
    EXPECT_EQ(find(83).text, "Frags: 1");
    EXPECT_EQ(find(83).colour, 255);

    ksl::SetGlobal("maxAtrDefense", 50);
    ksl::Set(player, "attributePoints", ksl::Struct({{"life", 1}, {"mana", 2}, {"attack", 40}, {"fatal", 100}, {"defense", 50}}));
    ksl::Set(player, "currentAttributePoints", 3);
    EXPECT_EQ(find(89).text, "Extra Damage: 2%");
    EXPECT_EQ(find(95).text, "Extra Defense: 5% (Max)");
    EXPECT_EQ(find(101).text, "Fatal Chance: 2%");
    EXPECT_EQ(find(121).text, "You have 3 attribute points.");
    EXPECT_EQ(find(137, 122).text, " Life points: 1");
    EXPECT_EQ(find(197, 122).text, " Fatal points: 100");
    EXPECT_EQ(find(217, 122).text, " Defense points: 50 (Max)");
    ksl::SetGlobal("maxAtrDefense", 100);
    EXPECT_EQ(find(95).text, "Extra Defense: 5%");
    EXPECT_EQ(find(217, 122).text, " Defense points: 50");
}

TEST_F(WindowsATest, UpgradeSpendsAPointBelowTwoHundredDefenseAndResetClosesTheWindow)
{
    // The stand-in's cap is 100 points of defense; the Defense button goes by the fixed 200 alone.
    PushAndSettle({R"({"event":"updateAttributes","entityId":1,"currentAttributePoints":2,"maxHp":100,"maxMp":50,"hp":100,
        "mp":50,"attributePoints":{"life":0,"mana":0,"attack":40,"fatal":0,"defense":200}})"});
    ASSERT_EQ(ksl::Global("maxAtrDefense"), Value(100));
    Open("menu_status");
    game.Frames(1);
    const double bx = 104 + 150 + Width(384) / 2, by = 132 + 2 + Height(384) / 2;
    Tap(bx, by + 60);  // Fatal
    Tap(bx, by + 80);  // Defense at 200: no button
    ksl::Get(player, "attributePoints").Set("defense", 199);
    Tap(bx, by + 80);  // Defense at 199, above the server's cap: the button stays
    ExpectSent("addAttributePoint", {R"({"Type":"addAttributePoint","attribute":"Fatal"})",
                                                                    R"({"Type":"addAttributePoint","attribute":"Defense"})"});
    EXPECT_TRUE(IsOpen("menu_status"));
    // No points left: no buttons.
    ksl::Set(player, "currentAttributePoints", 0);
    Tap(bx, by);
    EXPECT_TRUE(Sent("addAttributePoint").empty());

    // The close button reacts from y 10 down only, to any mouse button.
    Tap(284, 8);
    EXPECT_TRUE(IsOpen("menu_status"));
    Tap(284, 20, 3);
    EXPECT_TRUE(Closed());

    Open("menu_status");
    TapSprite(384, 260, 236);
    EXPECT_TRUE(Closed());
    ExpectSent("resetPassivePoints", {R"({"Type":"resetPassivePoints"})"});
}

TEST_F(WindowsATest, TheStatusWindowDrawsTheVocationsAttackIconAndAShortRecordEndsItsPass)
{
    // The stand-in's character record has only the defense and attack points; the server's
    // attribute update brings all five.
    PushAndSettle({R"({"event":"updateAttributes","entityId":1,"currentAttributePoints":2,"maxHp":100,"maxMp":50,"hp":100,
        "mp":50,"attributePoints":{"life":0,"mana":0,"attack":0,"fatal":0,"defense":0}})"});
    Open("menu_status");
    const double l = 104, t = 172, r = 116, b = 184;  // the Attack cell's icon
    ksl::Set(player, "vocation", 2);
    game.Frames(2);
    const gametest::Shot knight = gametest::Capture("status-knight.png");
    ksl::Set(player, "vocation", 16);
    game.Frames(2);
    const gametest::Shot druid = gametest::Capture("status-druid.png");
    ksl::Set(player, "vocation", 1);
    game.Frames(2);
    const gametest::Shot none = gametest::Capture("status-none.png");
    EXPECT_GT(knight.Differ(druid, false, l, t, r, b), 5);
    EXPECT_GT(none.Differ(druid, false, l, t, r, b), 5);
    EXPECT_GT(none.Differ(knight, false, l, t, r, b), 5);
    EXPECT_EQ(none.Differ(druid, false, l, 152, r, 164), 0) << "the Mana cell above stays as it is";
    // Without an icon of its own the Attack cell repeats the icon of the cell before: given the
    // knight's icon, the Mana cell hands it on.
    Value mana = ksl::Get(gui, "attributeSkills").At(1);
    const Value manaIcon = mana.At(1);
    mana.SetAt(1, 485);
    game.Frames(2);
    const gametest::Shot handedOn = gametest::Capture("status-none-handed-on.png");
    mana.SetAt(1, manaIcon);
    EXPECT_EQ(handedOn.Differ(knight, false, l, t, r, b), 0);

    // A skill with a bonus shows its total in lime; frags turn their row red.
    ksl::Get(player, "bonusSkills").Set("melee", 3);
    ksl::Get(player, "pvp").Get("timer").Set("frags", ksl::Array({Value(1)}));
    game.Frames(2);
    const gametest::Shot marked = gametest::Capture("status-bonus-frags.png");
    EXPECT_EQ(none.Count(false, 98, 59, 160, 65, Lime), 0);
    EXPECT_GT(marked.Count(false, 98, 59, 160, 65, Lime), 3) << "the melee total";
    EXPECT_EQ(marked.Count(false, 98, 65, 160, 71, Lime), 0) << "the ranged row has no bonus";
    EXPECT_EQ(none.Count(false, 98, 83, 140, 89, Red), 0);
    EXPECT_GT(marked.Count(false, 98, 83, 140, 89, Red), 3) << "Frags: 1";

    // A record without skills raises where the window first reads them: the rest of that pass
    // is left (reported once), the game goes on and the close button still closes the window.
    ksl::Call("variable_instance_set", Value(player), "skills", 0);
    game.Frames(3);
    EXPECT_TRUE(DebugContains("Skipped window menu_status_draw"));
    EXPECT_TRUE(IsOpen("menu_status"));
    const gametest::Shot noSkills = gametest::Capture("status-no-skills.png");
    EXPECT_EQ(noSkills.Count(false, 98, 17, 160, 29, White), 0) << "no column";
    EXPECT_EQ(noSkills.Count(false, 98, 111, 180, 127, White), 0) << "no panel rows";
    EXPECT_EQ(noSkills.Count(false, 122, 137, 200, 143, White), 0) << "no cell labels";
    TapSprite(384, 260, 236);
    EXPECT_TRUE(IsOpen("menu_status"));
    EXPECT_TRUE(Sent("resetPassivePoints").empty());

    // Points without the fatal member: the rows before Fatal Chance are drawn, the pass ends there.
    ksl::Call("variable_instance_set", Value(player), "skills", ksl::Struct({{"melee", ksl::Struct({{"level", 10}, {"tick", 0}})},
        {"ranged", ksl::Struct({{"level", 10}, {"tick", 0}})}, {"magic", ksl::Struct({{"level", 0}, {"tick", 0}})},
        {"shield", ksl::Struct({{"level", 10}, {"tick", 0}})}}));
    ksl::Set(player, "attributePoints", ksl::Struct({{"defense", 0}, {"attack", 0}}));
    game.Frames(2);
    const gametest::Shot noFatal = gametest::Capture("status-no-fatal.png");
    EXPECT_GT(noFatal.Count(false, 98, 17, 160, 29, White), 20) << "the column";
    EXPECT_GT(noFatal.Count(false, 98, 89, 160, 100, White), 20) << "Extra Damage and Extra Defense";
    EXPECT_EQ(noFatal.Count(false, 98, 101, 180, 127, White), 0) << "no Fatal Chance and nothing after it";
    Tap(284, 20);
    EXPECT_TRUE(Closed());
}

// ---- hunting analyzer ------------------------------------------------------------------------

TEST_F(WindowsATest, AnalyzerLootAndSuppliesRules)
{
    struct Amount {
        Value amount;
        const char* shown;
    } amounts[] = {{2500, "x2k"}, {1500, "x1k"}, {1000, "x1000"}, {3, "x3"}};
    for (const Amount& a : amounts) EXPECT_EQ(game::win::LootAmountText(a.amount), a.shown);
    EXPECT_EQ(game::win::LootWorth(936, 2500, 1), 2500);
    EXPECT_EQ(game::win::LootWorth(50, 3, 10), 7);

    ksl::SetGlobal("items", ksl::Array({ksl::Struct({{"name", "Store Rune"}, {"sprite", 70}}),
                                        ksl::Struct({{"name", "Store Potion"}, {"sprite", 71}}),
                                        ksl::Struct({{"name", "Mana Potion"}, {"sprite", 72}})}));
    struct Supply {
        Value key;
        bool store;
    } supplies[] = {{70, false}, {71, false}, {72, false}, {"Store Rune", true}, {"Store Potion", true}, {"Mana Potion", false}, {5, false}};
    for (const Supply& s : supplies) EXPECT_EQ(game::win::StoreSupply(s.key), s.store) << s.key.Text();
}

TEST_F(WindowsATest, AnalyzerSessionsArePremiumAndRunWhileTheWindowIsClosed)
{
    Open("menu_analyzer");
    ksl::SetGlobal("experienceGained", 500);
    game.Frames(1);
    EXPECT_EQ(ksl::Global("experienceGained"), Value(0)) << "the idle page clears the session";

    // The stand-in's player has no premium time.
    DismissNext();
    TapSprite(384, 260, 236);
    EXPECT_EQ(ksl::Get(player, "analyzer_state"), Value(2));
    EXPECT_EQ(NoticesWith("Only premium players can use this service."), 1u);

    const double now = ksl::CallScript(&ksl_Script_get_ms_now).Real();
    DismissNext();
    PushAndSettle({R"({"event":"premium","premium":)" + std::to_string(static_cast<long long>(now + 3600000)) + "}"});
    Press(280, 242);
    EXPECT_EQ(ksl::Get(player, "analyzer_state"), Value(0));
    Release(280, 242);
    EXPECT_EQ(ksl::Get(player, "analyzer_state"), Value(1));
    const Value start = ksl::Get(player, "initItemCounter");
    ASSERT_TRUE(start.IsArray());
    ASSERT_GE(start.Length(), 1);

    // Supplies used up and loot picked up show in the lists the running page keeps.
    Value inv = ksl::Get(player, "inv");
    for (int i = 0; i < inv.Length(); ++i) {
        const Value slot = inv.At(i);
        if (slot.Get("amt").Real() >= 2 && slot.Get("id") == Value(3)) slot.Set("amt", slot.Get("amt").Real() - 2);
    }
    ksl::Set(player, "resultListLoot", ksl::Array({ksl::Array({936, 1000, 1}), ksl::Array({50, 3, 10}), ksl::Array({936, 1500, 1})}));
    game.Frames(1);
    const Value loot = ksl::Get(player, "resultListLoot");
    ASSERT_EQ(loot.Length(), 2);
    EXPECT_EQ(loot.At(0).At(1), Value(2500));
    const Value waste = ksl::Get(player, "resultListWaste");
    ASSERT_EQ(waste.Length(), 1);
    EXPECT_EQ(waste.At(0).At(1), Value(2));
    const gametest::Shot running = gametest::Capture("analyzer-running.png");
    EXPECT_GT(running.Count(false, 98, 46, 140, 52, Lime), 3) << "the loot total";
    EXPECT_GT(running.Count(false, 98, 146, 150, 152, Red), 3) << "the supplies total";

    // A loot entry that is no array raises in the running page: the rest of that pass (the
    // totals and the Stop button) is left, the session runs on and the close button still works.
    ksl::Set(player, "resultListLoot", ksl::Array({Value(7)}));
    game.Frames(1);
    EXPECT_TRUE(DebugContains("Skipped window menu_analyzer_draw"));
    TapSprite(384, 260, 236);
    EXPECT_EQ(ksl::Get(player, "analyzer_state"), Value(1));
    ksl::Set(player, "resultListLoot", ksl::Array());

    // The session goes on with the window closed: its timer counts whole seconds.
    Tap(284, 16);
    ASSERT_TRUE(Closed());
    EXPECT_TRUE(RunUntil([&] { return ksl::Get(player, "sessionTimer").Real() >= 1000; }, 10000));
    EXPECT_EQ(ksl::Get(player, "analyzer_state"), Value(1));

    // Stop: idle again, and the next idle frame empties the lists.
    Open("menu_analyzer");
    TapSprite(384, 260, 236);
    EXPECT_EQ(ksl::Get(player, "analyzer_state"), Value(2));
    game.Frames(1);
    EXPECT_EQ(ksl::Get(player, "resultListLoot").Length(), 0);
    EXPECT_EQ(ksl::Get(player, "resultListWaste").Length(), 0);
}

// ---- pairs that draw nothing -----------------------------------------------------------------

TEST_F(WindowsATest, PairsThatNothingOpensStayInertWhenInstalled)
{
    for (const char* name : {"menu_minimap", "menu_chat", "menu_depot"}) {
        SCOPED_TRACE(name);
        EXPECT_GE(game::ScriptId(name).Real(), 0);
        Open(name);
        ksl::Set(gui, "npcSelected", 100);
        Tap(200, 30);
        EXPECT_TRUE(IsOpen(name));
        EXPECT_EQ(ksl::Get(gui, "npcSelected"), Value(100));
    }
    EXPECT_GE(game::ScriptId("menu_otherPlayer_closed").Real(), 0);
}

}  // namespace
