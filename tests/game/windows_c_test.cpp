// The premium shop, the store, the guild window, the equipment window, window switching, the
// status-effect scripts and the window-script registry, in the game running against the stand-in:
// windows opened as the HUD opens them, driven with the window's mouse, their requests read back
// from the stand-in's record and their drawing from frames read back as pixels.
#include <map>
#include <string>
#include <vector>

#include "EntityFixture.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Variable/ZKObjectBase.h"
#include "Host/Dialog/Host_Dialog.h"
#include "game/GameAssets.h"
#include "game/objects/objGUI.h"
#include "game/scripts/Dispatch.h"

using ksl::Value;

KSL_DECLARE_SCRIPT(scrSend);
KSL_DECLARE_SCRIPT(menu_swap);
KSL_DECLARE_SCRIPT(menu_equipment);

namespace {

const Value kNoone(ksl::kNoone);

class WindowsTest : public gametest::WorldEntityTest {
protected:
    void Enter()
    {
        EnterWorld();
        gui = Gui();
        ASSERT_NE(gui, nullptr);
        for (const char* type : {"buyShop", "manageGuild", "createGuild"}) Sent(type);
        HostDialog_ScriptReset();
    }
    void ExpectSent(const std::string& type, const std::vector<std::string>& bodies)
    {
        const std::vector<std::string> sent = Sent(type);
        ASSERT_EQ(sent.size(), bodies.size()) << (sent.empty() ? std::string("nothing sent") : sent[0]);
        for (size_t i = 0; i < sent.size(); ++i) EXPECT_PRED2(gametest::SameJson, sent[i], bodies[i]);
    }
    // Opens a window as the HUD does (menu_swap from the no-window pair).
    void Open(const char* name)
    {
        ksl::Set(gui, "menu_state", game::ScriptId("menu_closed"));
        ksl::Set(gui, "menu_state_draw", game::ScriptId("menu_closed_draw"));
        ksl::With(Value(gui), [&](CInstance*) { game::hud::ToggleWindow(name); });
        ASSERT_TRUE(IsOpen(name));
    }
    bool IsOpen(const char* name) const
    {
        const std::string draw = std::string(name) + "_draw";
        return ksl::Get(gui, "menu_state") == game::ScriptId(name) && ksl::Get(gui, "menu_state_draw") == game::ScriptId(draw.c_str());
    }
    bool Closed() const { return IsOpen("menu_closed"); }
    static double W(int sprite) { return ksl::Call("sprite_get_width", sprite).Real(); }
    static double H(int sprite) { return ksl::Call("sprite_get_height", sprite).Real(); }
    // A click in the middle of a sprite drawn at (x, y).
    void ClickSprite(int sprite, double x, double y, int button = 1) { Click(x + W(sprite) / 2, y + H(sprite) / 2, button); }
    // Queues the answers of the next prompts (null: cancelled).
    static void Answers(std::initializer_list<const char*> texts)
    {
        for (const char* t : texts) {
            HostDialogScriptStep step;
            step.ok = t != nullptr;
            step.text = t ? t : "";
            HostDialog_ScriptPush(step);
        }
    }
    // The window's prompts (a press on the lowest action buttons also reaches the chat line under
    // them, whose prompt is left out).
    static std::vector<std::string> PromptTexts()
    {
        std::vector<std::string> out;
        for (const HostDialogRequest& r : HostDialog_ScriptShown())
            if (r.kind == HOSTDLG_INPUT && r.text != "Message to send:") out.push_back(r.text);
        return out;
    }

    CInstance* gui = nullptr;
};

// ---- premium shop -------------------------------------------------------------------------

struct Tab {
    const char* label;
    double x, y;  // the tab's anchor
};
constexpr Tab kTabs[] = {{"Premium", 120, 20}, {"Costumes", 163, 20}, {"Utils", 206, 20}, {"Training", 249, 20},
                         {"Potions", 120, 33}, {"Runes", 163, 33},    {"Exchange", 206, 33}};

class ShopTest : public WindowsTest {
protected:
    void ClickTab(const char* label)
    {
        for (const Tab& t : kTabs)
            if (std::string(t.label) == label) Click(t.x + 1, t.y + 1);
    }
    std::vector<std::string> Titles() const
    {
        std::vector<std::string> out;
        const Value rows = ksl::Get(gui, "storeStruct");
        for (int i = 0; i < rows.Length(); ++i) out.push_back(rows.At(i).At(0).Text());
        return out;
    }
    // The buy button of row i (ordinary slot).
    void Buy(int i, int button = 1) { ClickSprite(954, 270, 48 + 24 * i, button); }
};

TEST_F(ShopTest, EachTabListsItsRowsForThePlayersVocation)
{
    ASSERT_NO_FATAL_FAILURE(Enter());
    Open("menu_thessor_shop");
    game.Frames(1);
    EXPECT_TRUE(Titles().empty()) << "no rows before the first tab click";
    const std::vector<std::string> potionsKnight = {"x500 Supreme Life Fluid", "x500 Ultimate Life Fluid", "x500 Great Life Fluid",
                                                    "x500 Strong Life Fluid",  "x500 Strong Mana Fluid",   "x500 Life Fluid",
                                                    "x500 Mana Fluid"};
    const std::vector<std::string> potionsMage = {"x500 Ultimate Mana Fluid", "x500 Great Mana Fluid", "x500 Strong Mana Fluid",
                                                  "x500 Life Fluid", "x500 Mana Fluid"};
    const std::vector<std::string> runes = {"x500 Fireball Runes", "x500 Avalanche Runes", "x300 Magic Wall Runes",
                                            "x500 Spirit Of Death Runes"};
    struct Case {
        const char* tab;
        int vocation;
        std::vector<std::string> titles;
    } cases[] = {
        {"Premium", 2, {"1 day premium", "7 days premium", "30 days premium", "x1 premium scroll (tradeable)"}},
        {"Costumes", 2, {"Oriental Outfit", "Warrior Outfit", "Mage Outfit", "Assassin Outfit", "Wizzard Outfit",
                         "Barbarian Outfit", "Protector Outfit", "Slayer Outfit"}},
        {"Utils", 1, {"Thessor's Boots", "Thessor's Ring", "Thessor's Amulet", "x1 regular bless", "x1 guild banner",
                      "x1 reset attribute points", "+50% Experience bonus", "Name Change"}},
        {"Training", 8, {"Trainning Wand", "Trainning Sword", "Trainning Spear"}},
        {"Potions", 1, {"x500 Life Fluid"}},
        {"Potions", 2, potionsKnight},
        {"Potions", 4, potionsMage},
        {"Potions", 16, potionsMage},
        {"Potions", 8, {"x500 Ultimate Spirit Fluid", "x500 Great Spirit Fluid", "x500 Great Mana Fluid", "x500 Strong Life Fluid",
                        "x500 Strong Mana Fluid", "x500 Life Fluid", "x500 Mana Fluid"}},
        {"Runes", 2, {runes[0], runes[1], runes[2]}},
        {"Runes", 4, runes},
        {"Runes", 8, runes},
        {"Runes", 16, runes},
        // No runes for a player without a vocation: the rows of the tab before stay.
        {"Runes", 1, runes},
        // Nor potions for a vocation the game does not know.
        {"Potions", 3, runes},
        {"Exchange", 1, {"x10 Transferable Thessor Coins", "x100 Transferable Thessor Coins"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tab) + " for vocation " + std::to_string(c.vocation));
        ksl::Set(player, "vocation", c.vocation);
        ClickTab(c.tab);
        EXPECT_EQ(Titles(), c.titles);
        EXPECT_EQ(ksl::Get(gui, "msgStore").Text(), std::string(c.tab) == "Premium" ? "Premium" : "");
        EXPECT_TRUE(IsOpen("menu_thessor_shop")) << "a tab keeps the window open";
    }
    // A row carries its description, price and picture.
    ClickTab("Utils");
    {
        // Read before the next frame: the row lives only while the controller holds it.
        const Value amulet = ksl::Get(gui, "storeStruct").At(2);
        EXPECT_EQ(amulet.At(1).Text(), "\nFaster regeneration. ");
        EXPECT_EQ(amulet.At(2).Text(), "65 TC");
        EXPECT_EQ(amulet.At(3).Real(), 1452);
    }

    // The rows stay when the window closes; a new vocation shows only after a new click.
    ksl::Set(player, "vocation", 2);
    ClickTab("Potions");
    ClickSprite(1551, 272, 16);
    EXPECT_TRUE(Closed());
    ksl::Set(player, "vocation", 4);
    Open("menu_thessor_shop");
    game.Frames(1);
    EXPECT_EQ(Titles(), potionsKnight);
    ClickTab("Potions");
    EXPECT_EQ(Titles(), potionsMage);
    EXPECT_TRUE(Sent("buyShop").empty()) << "tabs and the close box buy nothing";

    // The 44 by 14 tab sprite overlaps its neighbours by a pixel: a press there selects each tab
    // it hits, in label order, and the last one's rows and note flag remain.
    ClickTab("Premium");
    Click(120 + 22.5, 20);
    EXPECT_EQ(ksl::Get(gui, "optStoreSelected").Text(), "Slayer Outfit") << "the last row drawn";
    EXPECT_EQ(Titles().front(), "Oriental Outfit");
    EXPECT_EQ(ksl::Get(gui, "msgStore").Text(), "");
    Click(120, 20 + 7.5);  // Premium and Potions (vocation 4)
    EXPECT_EQ(Titles(), potionsMage);
    EXPECT_EQ(ksl::Get(gui, "msgStore").Text(), "");
    EXPECT_TRUE(Sent("buyShop").empty());
}

TEST_F(ShopTest, PremiumShowsTheNoteAndTheScrollBelowItAndABuyClosesTheWindow)
{
    ASSERT_NO_FATAL_FAILURE(Enter());
    Open("menu_thessor_shop");
    game.Frames(2);
    const gametest::Shot empty = gametest::Capture("shop-empty.png");
    ClickTab("Premium");
    game.Frames(1);
    const gametest::Shot premium = gametest::Capture("shop-premium.png");
    // Three ordinary rows, the note, the scroll's frame at (95, 167); nothing in the fourth slot.
    EXPECT_GT(premium.Differ(empty, false, 96, 42, 290, 112), 500) << "three rows";
    EXPECT_GT(premium.Differ(empty, false, 120, 155, 280, 165), 20) << "the note";
    EXPECT_GT(premium.Differ(empty, false, 96, 168, 284, 216), 500) << "the scroll row";
    // (Row frames are taller than the row pitch: the third row's reaches x 285.)
    EXPECT_EQ(premium.Differ(empty, false, 287, 121, 297, 131), 0) << "no fourth button";

    // Where a fourth ordinary button would be, nothing is bought.
    Buy(3);
    EXPECT_TRUE(IsOpen("menu_thessor_shop"));
    // The scroll's button, at (270, 174), with the right button.
    ClickSprite(954, 270, 174, 3);
    EXPECT_TRUE(Closed());
    EXPECT_TRUE(DebugContains("is premium scroll"));
    ExpectSent("buyShop", {R"j({"Type":"buyShop","optionProduct":"x1 premium scroll (tradeable)"})j"});

    // "Name Change", the last row of Utils: one request, the window closed.
    Open("menu_thessor_shop");
    ClickTab("Utils");
    Buy(7, 2);
    EXPECT_TRUE(Closed());
    EXPECT_EQ(ksl::Get(gui, "npcSelected"), kNoone);
    ExpectSent("buyShop", {R"({"Type":"buyShop","optionProduct":"Name Change"})"});
}

// ---- store --------------------------------------------------------------------------------

TEST_F(WindowsTest, TheStoreShowsItsNoticeAndItsCloseBoxClosesIt)
{
    ASSERT_NO_FATAL_FAILURE(Enter());
    game.Frames(2);
    const gametest::Shot closed = gametest::Capture("store-closed.png");
    Open("menu_thessor_store");
    game.Frames(1);
    const gametest::Shot open = gametest::Capture("store-open.png");
    EXPECT_GT(open.Differ(closed, false, 126, 59, 270, 196), 1000) << "the panel";
    // The notice: four lines (the third empty) from 4 pixels right of the panel's left edge, the
    // block centred on the line 22 pixels below its top.
    auto white = [](const uint8_t* p) { return p[0] > 200 && p[1] > 200 && p[2] > 200; };
    EXPECT_GT(open.Count(false, 129, 62, 200, 70, white), 40) << "the first line";
    EXPECT_GT(open.Count(false, 129, 86, 160, 94, white), 10) << "\"Thanks.\" on the fourth";
    EXPECT_EQ(open.Count(false, 129, 78, 200, 86, white), 0) << "the empty third line";
    EXPECT_EQ(open.Count(false, 126, 60, 129, 100, white), 0) << "nothing left of the text's start";
    EXPECT_EQ(open.Count(false, 129, 56, 200, 61, white) + open.Count(false, 129, 97, 200, 110, white), 0)
        << "nothing above or below the block";
    Click(200, 170);
    EXPECT_TRUE(IsOpen("menu_thessor_store")) << "a press elsewhere in the panel does nothing";
    ksl::With(Value(gui), [&](CInstance*) { game::hud::ToggleWindow("menu_thessor_store"); });
    EXPECT_TRUE(Closed()) << "a second toggle closes what the first opened";
    Open("menu_thessor_store");
    game.Frames(1);
    // The frame of the close box's press draws the panel and no notice.
    Press(272 + W(1551) / 2, 58 + H(1551) / 2, 2);
    EXPECT_TRUE(Closed());
    const gametest::Shot closing = gametest::Capture("store-closing.png");
    EXPECT_GT(closing.Differ(closed, false, 126, 59, 270, 196), 1000) << "the panel";
    EXPECT_EQ(closing.Count(false, 129, 56, 200, 110, white), 0) << "no notice";
    Release(272 + W(1551) / 2, 58 + H(1551) / 2, 2);
    EXPECT_EQ(ksl::Get(gui, "npcSelected"), kNoone);
}

// ---- guild --------------------------------------------------------------------------------

// A member-list entry: [name, level, vocation, last login, guild, rank].
Value MemberEntry(const std::string& name, const char* guild, int rank)
{
    return ksl::Array({name, 10, 2, "today", guild, rank});
}

TEST_F(WindowsTest, TheGuildListPagesSixMembersAtATime)
{
    ASSERT_NO_FATAL_FAILURE(Enter());
    ksl::Set(player, "guild", ksl::Struct({{"name", "Wolves"}, {"warmode", false}, {"rank", 3}}));
    Value list = ksl::Array();
    for (int i = 0; i < 7; ++i) list.Push(MemberEntry("M" + std::to_string(i), "Wolves", 3));
    list.Push(MemberEntry("Stranger", "Bears", 1));
    ksl::SetGlobal("guild", list);
    ksl::Set(gui, "start", 12);
    Open("menu_thessor_guild");
    game.Frames(2);
    const gametest::Shot none = gametest::Capture("guild-no-rows.png");
    ksl::Set(gui, "start", 0);
    game.Frames(1);
    const gametest::Shot first = gametest::Capture("guild-page-0.png");
    const double line0Top = 40, line0Bottom = 51, restBottom = 118;
    EXPECT_GT(first.Differ(none, false, 100, line0Top, 300, line0Bottom), 20);
    EXPECT_GT(first.Differ(none, false, 100, line0Bottom + 3, 300, restBottom), 100) << "six lines";

    const double nextX = 236, previousX = 118, pageY = 126;
    ClickSprite(384, nextX, pageY);
    EXPECT_EQ(ksl::Get(gui, "start").Real(), 6);
    game.Frames(1);
    const gametest::Shot second = gametest::Capture("guild-page-1.png");
    EXPECT_GT(second.Differ(none, false, 100, line0Top, 300, line0Bottom), 20) << "row 6 alone";
    EXPECT_EQ(second.Differ(none, false, 100, line0Bottom + 3, 300, restBottom), 0);

    const std::vector<std::pair<double, double>> presses = {{nextX, 12}, {nextX, 12}, {previousX, 6}, {previousX, 0}, {previousX, 0}};
    for (const auto& [x, start] : presses) {
        ClickSprite(384, x, pageY);
        EXPECT_EQ(ksl::Get(gui, "start").Real(), start) << "after a press at x " << x;
    }
    EXPECT_TRUE(IsOpen("menu_thessor_guild")) << "paging keeps the window open";

    // A member's one action: "Leave".
    EXPECT_EQ(ksl::Get(gui, "subActionMenu").Length(), 1);
    ClickSprite(954, 102, 236);
    EXPECT_TRUE(Closed());
    ExpectSent("manageGuild", {R"({"Type":"manageGuild","optionGuild":"Leave"})"});
}

// The war pair has no reset: a guild name cancelled or left empty leaves its prompt's id in
// toWar, which the frags answer sends as the guild.
TEST_F(WindowsTest, ALeadersWarInvitationGoesOutWithTheFragsAnswerAndInvitationsActOnce)
{
    ASSERT_NO_FATAL_FAILURE(Enter());
    ksl::SetGlobal("guild", ksl::Array({MemberEntry("Me", "Wolves", 1)}));
    ksl::Set(player, "guild", ksl::Struct({{"name", "Wolves"}, {"warmode", false}, {"rank", 1}, {"warInv", ksl::Array({ksl::Array({"Bears", 50})})}}));
    const double warX = 102 + 52 * 2, warY = 236;

    struct Case {
        const char* what;
        std::vector<const char*> answers;  // the guild, then the frags
        std::vector<std::string> sent;  // "<id>" stands for the guild prompt's id
    } cases[] = {
        {"both answered", {"Bears", "100"}, {R"({"Type":"manageGuild","optionGuild":"War Invite","guildWar":"Bears","frags":"100"})"}},
        {"guild cancelled", {nullptr, "100"}, {R"({"Type":"manageGuild","optionGuild":"War Invite","guildWar":<id>,"frags":"100"})"}},
        {"guild empty", {"", "100"}, {R"({"Type":"manageGuild","optionGuild":"War Invite","guildWar":<id>,"frags":"100"})"}},
        {"frags cancelled", {"Lions", nullptr}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HostDialog_ScriptReset();
        Answers({c.answers[0], c.answers[1]});
        Open("menu_thessor_guild");
        game.Frames(1);
        EXPECT_EQ(ksl::Get(gui, "subActionMenu").Length(), 4);
        ClickSprite(954, warX, warY);
        EXPECT_TRUE(Closed());
        const Value guildPrompt = ksl::Get(gui, "toWar");
        ASSERT_TRUE(RunUntil([] { return PromptTexts().size() >= 2; }, 5000));
        EXPECT_EQ(PromptTexts(), (std::vector<std::string>{"What guild do you want to declare war?", "How many frags to win?"}));
        game.Frames(5);
        std::vector<std::string> sent = c.sent;
        for (std::string& body : sent)
            if (const size_t at = body.find("<id>"); at != std::string::npos) body.replace(at, 4, guildPrompt.Text());
        ExpectSent("manageGuild", sent);
    }

    // The invitation: accepting with a release on its icon sends "War accept" and closes.
    Open("menu_thessor_guild");
    ClickSprite(892, 120 + 24, 168 - 8);
    EXPECT_TRUE(Closed());
    // Refusing another one.
    ksl::Set(player, "guild",
             ksl::Struct({{"name", "Wolves"}, {"warmode", false}, {"rank", 1}, {"warInv", ksl::Array({ksl::Array({"Bears", 50}), ksl::Array({"Orcs", 9})})}}));
    Open("menu_thessor_guild");
    ClickSprite(892, 214 + 48, 168 - 8);
    ExpectSent("manageGuild", {R"({"Type":"manageGuild","optionGuild":"War accept","guild":"Bears"})",
                               R"({"Type":"manageGuild","optionGuild":"War deny","guild":"Orcs"})"});

    // A vice leader is shown no war invitations and has no "War Invite".
    ksl::Set(player, "guild",
             ksl::Struct({{"name", "Wolves"}, {"warmode", false}, {"rank", 2}, {"warInv", ksl::Array({ksl::Array({"Bears", 50})})}}));
    Open("menu_thessor_guild");
    ClickSprite(892, 120 + 24, 168 - 8);
    EXPECT_TRUE(IsOpen("menu_thessor_guild"));
    EXPECT_EQ(ksl::Get(gui, "subActionMenu").Length(), 3);
    // A rank the game does not know keeps the buttons of the rank shown last.
    ksl::Set(player, "guild", ksl::Struct({{"name", "Wolves"}, {"warmode", false}, {"rank", 9}}));
    game.Frames(1);
    EXPECT_EQ(ksl::Get(gui, "subActionMenu").At(2), Value("Kick"));
    EXPECT_TRUE(Sent("manageGuild").empty());
}

TEST_F(WindowsTest, OutsideAGuildThePlayerCreatesOneOrAnswersInvitations)
{
    ASSERT_NO_FATAL_FAILURE(Enter());
    ksl::Set(player, "guild", -1);
    ksl::Set(player, "guildInv", ksl::Array({ksl::Array({"Wolves"}), ksl::Array({"Bears"}), Value(7)}));

    // Without premium time there is no "Create Guild".
    ksl::Set(player, "premium", ksl::Struct({{"expires", 0}}));
    Open("menu_thessor_guild");
    game.Frames(1);
    const gametest::Shot plain = gametest::Capture("guild-none.png");
    ClickSprite(294, 98, 126);
    EXPECT_TRUE(IsOpen("menu_thessor_guild"));
    EXPECT_TRUE(PromptTexts().empty());

    ksl::Set(player, "premium", ksl::Struct({{"expires", Value::Int64(86400)}}));
    game.Frames(1);
    const gametest::Shot premium = gametest::Capture("guild-none-premium.png");
    EXPECT_GT(premium.Differ(plain, false, 98, 126, 158, 138), 50) << "the button";
    Answers({"Lions"});
    ClickSprite(294, 98, 126);
    EXPECT_TRUE(Closed());
    EXPECT_TRUE(RunUntil([] { return PromptTexts().size() == 1; }, 5000));
    EXPECT_EQ(PromptTexts()[0], "How do you want to name your guild?");
    game.Frames(5);
    ExpectSent("createGuild", {R"({"Type":"createGuild","guild":"Lions"})"});

    // The second invitation accepted, the first refused.
    Open("menu_thessor_guild");
    ClickSprite(892, 214 + 24, 168 - 8);
    EXPECT_TRUE(Closed());
    Open("menu_thessor_guild");
    ClickSprite(892, 120 + 48, 168 - 8, 3);
    ExpectSent("manageGuild", {R"({"Type":"manageGuild","optionGuild":"Join","guild":"Bears"})",
                               R"({"Type":"manageGuild","optionGuild":"Deny","guild":"Wolves"})"});
}

// The accept and refuse icons of an invitation are tested each on its own. With icons wide enough
// to overlap (sprite 892 made a copy of the 60-pixel button 294), one release where both lie
// answers twice, accept first, for a guild invitation and for a leader's war invitation alike.
TEST_F(WindowsTest, AReleaseOverBothIconsOfAnInvitationSendsBothAnswers)
{
    ASSERT_NO_FATAL_FAILURE(Enter());
    struct WideIcons {
        Value saved = ksl::Call("sprite_duplicate", 892);
        WideIcons() { ksl::Call("sprite_assign", 892, 294); }
        ~WideIcons()
        {
            ksl::Call("sprite_assign", 892, saved);
            ksl::Call("sprite_delete", saved);
        }
    } wide;
    ASSERT_EQ(W(892), 60);
    const double bothX = 120 + 50, bothY = 168 - 8 + 4;

    ksl::Set(player, "guild", -1);
    ksl::Set(player, "premium", ksl::Struct({{"expires", 0}}));
    ksl::Set(player, "guildInv", ksl::Array({ksl::Array({"Wolves"})}));
    Open("menu_thessor_guild");
    Click(bothX, bothY);
    EXPECT_TRUE(Closed());
    ExpectSent("manageGuild", {R"({"Type":"manageGuild","optionGuild":"Join","guild":"Wolves"})",
                               R"({"Type":"manageGuild","optionGuild":"Deny","guild":"Wolves"})"});

    ksl::SetGlobal("guild", ksl::Array({MemberEntry("Me", "Wolves", 1)}));
    ksl::Set(player, "guild", ksl::Struct({{"name", "Wolves"}, {"rank", 1}, {"warInv", ksl::Array({ksl::Array({"Bears", 50})})}}));
    Open("menu_thessor_guild");
    Click(bothX, bothY);
    EXPECT_TRUE(Closed());
    ExpectSent("manageGuild", {R"({"Type":"manageGuild","optionGuild":"War accept","guild":"Bears"})",
                               R"({"Type":"manageGuild","optionGuild":"War deny","guild":"Bears"})"});
}

TEST_F(WindowsTest, AGuildWindowShowsOnlyItsFrameUntilTheMemberListArrivesAndSurvivesABadList)
{
    ASSERT_NO_FATAL_FAILURE(Enter());
    ksl::Set(player, "guild", ksl::Struct({{"name", "Wolves"}, {"warmode", false}, {"rank", 1}}));
    ksl::SetGlobal("guild", Value());
    Open("menu_thessor_guild");
    game.Frames(1);
    EXPECT_EQ(ksl::Get(gui, "subActionMenu").Length(), 0) << "no page without the list";
    const gametest::Shot empty = gametest::Capture("guild-empty-list.png");
    // Entries the rows cannot be made of are left out, once reported; the good one is drawn.
    PushAndSettle({R"({"event":"guildUpdateList","entityId":1,"guild":[5,"x",["Short",1],["Odd",10,"mask","today","Wolves",3],["Me",10,2,"today","Wolves",1]]})"});
    game.Frames(3);
    EXPECT_EQ(ksl::Get(gui, "subActionMenu").Length(), 4);
    const gametest::Shot kept = gametest::Capture("guild-good-entry.png");
    EXPECT_GT(kept.Differ(empty, false, 100, 40, 300, 51), 20) << "the good member's line";
    EXPECT_EQ(kept.Differ(empty, false, 100, 54, 300, 118), 0) << "the member whose vocation is no number is left out";
    int reports = 0;
    for (const std::string& line : DebugLines()) reports += line.rfind("Skipped guild member:", 0) == 0;
    EXPECT_EQ(reports, 1);
    EXPECT_TRUE(DebugContains("Skipped guild member: 5")) << "the first bad entry is the one reported";
    // A guild without a rank ends the frame's actions quietly.
    ksl::Set(player, "guild", ksl::Struct({{"name", "Wolves"}, {"warmode", false}}));
    ksl::SetGlobal("guild", ksl::Array());
    game.Frames(2);
    EXPECT_TRUE(IsOpen("menu_thessor_guild"));
    // With playerIns naming no instance the read of its guild raises: the pass is skipped after
    // the window and its close box, reported once, and the close box still closes.
    ksl::SetGlobal("playerIns", kNoone);
    game.Frames(2);
    EXPECT_TRUE(DebugContains("Skipped window menu_thessor_guild_draw: Unable to find any instance for object index '-4'"));
    ClickSprite(1551, 280, 6);
    EXPECT_TRUE(Closed());
    ksl::SetGlobal("playerIns", Value(player));
}

// A guild record the server sends without the player's rank ends the actions section: no button
// of the rank shown before is drawn or acts.
TEST_F(WindowsTest, AGuildRecordWithoutARankOffersNoActions)
{
    ASSERT_NO_FATAL_FAILURE(Enter());
    PushAndSettle({R"({"event":"guildUpdateList","entityId":1,"guild":[["Me",10,2,"today","Wolves",1]]})",
                   R"({"event":"guildUpdate","entityId":1,"guild":{"name":"Wolves","warmode":false,"rank":1}})"});
    Open("menu_thessor_guild");
    game.Frames(2);
    ASSERT_EQ(ksl::Get(gui, "subActionMenu").Length(), 4) << "the leader's actions";
    const gametest::Shot leader = gametest::Capture("guild-leader-actions.png");

    PushAndSettle({R"({"event":"guildUpdate","entityId":1,"guild":{"name":"Wolves","warmode":false}})"});
    game.Frames(2);
    const gametest::Shot rankless = gametest::Capture("guild-no-rank.png");
    EXPECT_GT(rankless.Differ(leader, false, 100, 234, 300, 250), 50) << "the action buttons are gone";
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE("action " + std::to_string(i));
        ClickSprite(954, 102 + 52 * i, 236);
        EXPECT_TRUE(IsOpen("menu_thessor_guild"));
    }
    EXPECT_TRUE(PromptTexts().empty());
    EXPECT_TRUE(Sent("manageGuild").empty());
}

// ---- equipment ----------------------------------------------------------------------------

TEST_F(WindowsTest, TheEquipmentSlotUnderThePointerIsTheHighestIndexThatHoldsIt)
{
    ASSERT_NO_FATAL_FAILURE(Enter());
    Value equip = ksl::Array();
    for (int i = 0; i < 9; ++i) equip.Push(kNoone);
    ksl::Set(player, "equip", equip);
    const double ix = ksl::Get(gui, "inv_x").Real(), iy = ksl::Get(gui, "inv_y").Real();
    EXPECT_EQ(ix, 218 - 5 * W(667));
    struct Case {
        double dx, dy;
        int over;  // -4: slot_over keeps its last value (-4 here)
        bool panel;
    } cases[] = {
        {22, 12, 1, true},   {5, 20, 0, true},  {12, 40, 2, true},  {33, 33, 3, true},  {55, 40, 4, true},
        {5, 70, 5, true},    {33, 55, 6, true}, {33, 80, 7, true},  {55, 60, 8, true},  {65, 5, -4, true},
        {72, 96, -4, true},  {73, 50, -4, false}, {30, -1, -4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.dx) + ", " + std::to_string(c.dy));
        ksl::Set(gui, "slot_over", kNoone);
        ksl::Set(gui, "menu_clicked", false);
        ksl::With(Value(gui), [&](CInstance*) { ksl::CallScript(&ksl_Script_menu_equipment, ix + c.dx, iy + c.dy, 0); });
        EXPECT_EQ(ksl::Get(gui, "slot_over").Real(), c.over);
        EXPECT_EQ(ksl::Get(gui, "menu_clicked").Bool(), c.panel);
    }
    // With no equipment no slot is ever under the pointer, though the panel takes it.
    ksl::Set(player, "equip", ksl::Array());
    ksl::With(Value(gui), [&](CInstance*) { ksl::CallScript(&ksl_Script_menu_equipment, ix + 33, iy + 12, 0); });
    EXPECT_EQ(ksl::Get(gui, "slot_over"), kNoone);
    EXPECT_TRUE(ksl::Get(gui, "menu_clicked").Bool());
    // A list longer than the panel's nine slots: the tenth has no offset, and reading it raises
    // after the nine were tested. In the game that skips the window's pass, reported once: the
    // press grabs nothing and the client goes on.
    for (int i = 0; i < 12; ++i) equip.Push(kNoone);
    ksl::Set(player, "equip", equip);
    EXPECT_THROW(ksl::With(Value(gui), [&](CInstance*) { ksl::CallScript(&ksl_Script_menu_equipment, ix + 55, iy + 60, 0); }),
                 ZKKSLException);
    EXPECT_EQ(ksl::Get(gui, "slot_over").Real(), 8);
    Open("menu_equipment");
    Press(ix + 55, iy + 60);
    Release(ix + 55, iy + 60);
    game.Frames(2);
    EXPECT_EQ(ksl::Get(gui, "slot_selected"), kNoone);
    EXPECT_TRUE(DebugContains("Skipped window menu_equipment"));
}

TEST_F(WindowsTest, AnEquipmentSlotIsSelectedByAPressAndAReleaseOverIt)
{
    ASSERT_NO_FATAL_FAILURE(Enter());
    Value equip = ksl::Array();
    for (int i = 0; i < 9; ++i) equip.Push(kNoone);
    ksl::Set(player, "equip", equip);
    const double ix = ksl::Get(gui, "inv_x").Real(), iy = ksl::Get(gui, "inv_y").Real();
    struct Case {
        const char* what;
        double px, py, rx, ry;  // press and release, GUI points
        int selected;
    } cases[] = {
        {"on the helmet", ix + 33, iy + 12, ix + 33, iy + 12, 1},
        {"amulet and helmet overlap", ix + 22, iy + 12, ix + 22, iy + 12, 1},
        {"released on another slot", ix + 33, iy + 12, ix + 33, iy + 36, -4},
        {"released off the panel", ix + 55, iy + 40, 300, 60, 4},
        {"pressed beside every slot", ix + 65, iy + 5, ix + 65, iy + 5, -4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Open("menu_equipment");
        ksl::Set(gui, "slot_over", kNoone);
        Press(c.px, c.py, 3);
        Release(c.rx, c.ry, 3);
        EXPECT_EQ(ksl::Get(gui, "slot_selected").Real(), c.selected);
        EXPECT_EQ(ksl::Get(gui, "slot_grab"), kNoone);
    }
}

// ---- switching ----------------------------------------------------------------------------

TEST_F(WindowsTest, MenuSwapOpensTogglesAndSwitchesAndClearsTheLeftWindowsState)
{
    ASSERT_NO_FATAL_FAILURE(Enter());
    const Value closed = game::ScriptId("menu_closed"), closedDraw = game::ScriptId("menu_closed_draw");
    auto swap = [&](const char* logic, const char* draw) {
        ksl::With(Value(gui), [&](CInstance*) {
            ksl::CallScript(&ksl_Script_menu_swap, closed, closedDraw, game::ScriptId(logic), game::ScriptId(draw));
        });
    };
    EXPECT_EQ(ksl::Get(gui, "change_pwd_ins_old"), kNoone);
    EXPECT_EQ(ksl::Get(gui, "slot_drop_input_ins"), kNoone);
    struct Case {
        const char* logic;
        const char* draw;
        const char* open;  // the pair installed afterwards
    } cases[] = {
        {"menu_thessor_guild", "menu_thessor_guild_draw", "menu_thessor_guild"},
        {"menu_thessor_guild", "menu_thessor_guild_draw", "menu_closed"},
        {"menu_thessor_guild", "menu_thessor_guild_draw", "menu_thessor_guild"},
        {"menu_thessor_shop", "menu_thessor_shop_draw", "menu_thessor_shop"},  // switched without closing
        {"menu_closed", "menu_closed_draw", "menu_closed"},
        {"menu_closed", "menu_closed_draw", "menu_closed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.logic) + " over " + ksl::Call("script_get_name", ksl::Get(gui, "menu_state")).Text());
        ksl::Set(gui, "slot_selected", 3);
        swap(c.logic, c.draw);
        EXPECT_TRUE(IsOpen(c.open));
        EXPECT_EQ(ksl::Get(gui, "slot_selected"), kNoone);
        EXPECT_EQ(ksl::Get(gui, "change_pwd_ins_old"), kNoone);
    }

    // The text fields of the window left are removed; the drop field's variable keeps its id.
    const int object = game::obj::objDebugBlock;
    const Value a = game::CreateAt(0, 0, object), b = game::CreateAt(0, 0, object), c = game::CreateAt(0, 0, object);
    const Value drop = game::CreateAt(0, 0, object);
    ksl::Set(gui, "change_pwd_ins_old", a);
    ksl::Set(gui, "change_pwd_ins_new1", b);
    ksl::Set(gui, "change_pwd_ins_new2", c);
    ksl::Set(gui, "slot_drop_input_ins", drop);
    swap("menu_thessor_shop", "menu_thessor_shop_draw");
    for (const Value& gone : {a, b, c, drop}) EXPECT_FALSE(ksl::Call("instance_exists", gone).Bool());
    for (const char* name : {"change_pwd_ins_old", "change_pwd_ins_new1", "change_pwd_ins_new2"}) EXPECT_EQ(ksl::Get(gui, name), kNoone);
    EXPECT_EQ(ksl::Get(gui, "slot_drop_input_ins"), drop);
    // Only the old-password field is tested: without it the others stay.
    const Value lone = game::CreateAt(0, 0, object);
    ksl::Set(gui, "change_pwd_ins_new1", lone);
    swap("menu_thessor_shop", "menu_thessor_shop_draw");
    EXPECT_TRUE(ksl::Call("instance_exists", lone).Bool());
    EXPECT_EQ(ksl::Get(gui, "change_pwd_ins_new1"), lone);
}

// ---- status effects and the registry ------------------------------------------------------

TEST_F(WindowsTest, StatusEffectsAreFoundAndSetByTheServersKey)
{
    ASSERT_NO_FATAL_FAILURE(Enter());
    auto exist = [](const Value& name) { return ksl::CallMethod(ksl::Global("buff_exist"), name).Real(); };
    auto set = [](const Value& name, const Value& duration, const Value& value) {
        ksl::CallMethod(ksl::Global("buff_set"), name, duration, value);
    };
    ksl::Set(player, "statusEffects", ksl::Array());
    EXPECT_EQ(exist("haste"), 0);
    set("haste", 30, 2);
    Value effects = ksl::Get(player, "statusEffects");
    ASSERT_EQ(effects.Length(), 1);
    EXPECT_EQ(exist("haste"), 1) << "an added effect is found";
    EXPECT_EQ(effects.At(0).Get("id").Text(), "haste") << "added in the server's shape";
    EXPECT_EQ(effects.At(0).Get("duration").Real(), 30);
    set("haste", 99, 5);
    EXPECT_EQ(effects.Length(), 1);
    EXPECT_EQ(effects.At(0).Get("value").Real(), 5);
    EXPECT_EQ(effects.At(0).Get("duration").Real(), 30) << "the second value is kept on an update";

    // The server's entries, as its "statusEffects" update sends them: found by their id and
    // updated in place, never duplicated; two of one id both change; a name member is no key.
    PushAndSettle({R"({"event":"statusEffects","entityId":1,"statusEffects":[{"id":1,"duration":500,"moveSpeed":0.2},
                      {"id":2,"name":"slow","duration":100},{"duration":50},{"id":2,"duration":200}]})"});
    EXPECT_EQ(exist(2), 1);
    EXPECT_EQ(exist(1), 1);
    EXPECT_EQ(exist("slow"), 0);
    set(2, 0, 9);
    effects = ksl::Get(player, "statusEffects");
    ASSERT_EQ(effects.Length(), 4);
    EXPECT_EQ(effects.At(1).Get("value").Real(), 9);
    EXPECT_EQ(effects.At(3).Get("value").Real(), 9);
    EXPECT_EQ(effects.At(1).Get("duration").Real(), 100);
    EXPECT_FALSE(effects.At(0).Has("value"));
    // No list: the scripts read and push as script code does, and array_push raises.
    ksl::Call("variable_instance_set", Value(player), "statusEffects", Value());
    EXPECT_EQ(exist("shield"), 0);
    EXPECT_THROW(set("shield", 10, 1), ZKKSLException);
}

TEST_F(WindowsTest, TheRegistryBindsAllFortySevenWindowScriptsToTheGlobalObject)
{
    ASSERT_NO_FATAL_FAILURE(Enter());
    const char* names[] = {
        "menu_closed", "menu_closed_draw", "menu_shop_npc", "menu_analyzer", "menu_analyzer_draw", "menu_status",
        "menu_status_draw", "menu_ranking", "menu_minimap", "menu_website", "menu_website_draw", "menu_offerts",
        "menu_offerts_draw", "menu_minimap_draw", "menu_ranking_draw", "menu_shop_npc_draw", "menu_otherPlayer_closed",
        "menu_party_reply", "menu_party_reply_draw", "menu_otherPlayer", "other_player_offert", "other_player_offert_draw",
        "menu_otherPlayer_draw", "menu_customize_draw", "menu_customize", "menu_chat_draw", "menu_chat", "menu_depot",
        "menu_depot_draw", "menu_inventory", "change_name", "menu_inventory_draw", "menu_options", "menu_options_draw",
        "menu_change_password", "menu_change_password_draw", "menu_thessor_shop", "menu_thessor_shop_draw",
        "menu_thessor_store", "menu_thessor_guild", "menu_thessor_guild_draw", "menu_thessor_store_draw", "menu_swap",
        "menu_equipment", "menu_equipment_draw", "buff_exist", "buff_set",
    };
    int bound = 0;
    for (const char* name : names) {
        SCOPED_TRACE(name);
        const Value id = game::ScriptId(name);
        ASSERT_GE(id.Real(), 0) << "the game has the script";
        ++bound;
        const Value method = ksl::Global(name);
        ASSERT_TRUE(ksl::Call("is_method", method).Bool());
        EXPECT_EQ(ksl::Call("method_get_index", method), id);
        const Value self = ksl::Call("method_get_self", method);
        EXPECT_TRUE(self.IsObject() && self.Raw().pObj == g_pGlobalObject) << "bound to the global object";
    }
    EXPECT_EQ(bound, 47) << "every name holds its script";

    // Called from the controller, a bound window script works on the global object.
    const Value state = ksl::Get(gui, "menu_state");
    ksl::SetGlobal("menu_state", game::ScriptId("menu_closed"));
    ksl::With(Value(gui), [&](CInstance*) {
        ksl::CallMethod(ksl::Global("menu_swap"), game::ScriptId("menu_closed"), game::ScriptId("menu_closed_draw"),
                        game::ScriptId("menu_thessor_guild"), game::ScriptId("menu_thessor_guild_draw"));
    });
    EXPECT_EQ(ksl::Global("menu_state"), game::ScriptId("menu_thessor_guild"));
    EXPECT_EQ(ksl::Global("slot_selected"), kNoone);
    EXPECT_EQ(ksl::Get(gui, "menu_state"), state) << "the controller's window is untouched";
}

}  // namespace
