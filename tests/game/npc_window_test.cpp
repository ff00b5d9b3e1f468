// The NPC window against the stand-in: the name table, the reach rule (16 for the depot and the
// books, 32 for the others), the close button's rectangle, and the quest pages' rules with the
// requests their buttons send (checked in the stand-in's record, in order).
#include <cstring>
#include <string>
#include <vector>

#include "EntityFixture.h"
#include "game/GameAssets.h"
#include "game/Support/GameLink.h"
#include "game/scripts/Dispatch.h"
#include "game/scripts/NpcWindow.h"

using ksl::Value;

KSL_DECLARE_SCRIPT(menu_shop_npc_draw);

namespace {

namespace obj = game::obj;
using gametest::Tile;

class NpcWindowTest : public gametest::WorldEntityTest {
protected:
    void SetUp() override
    {
        WorldEntityTest::SetUp();
        EnterWorld();
        gui = Gui();
        ASSERT_NE(gui, nullptr);
        if (!ksl::Call("variable_instance_exists", gui, "optionTaskBoss").Bool())
            ksl::Set(gui, "optionTaskBoss", ksl::Array({Value("Easy"), Value("Medium"), Value("Hardcore")}));
    }

    // An NPC of that name whose box is `gap` pixels east of the player's (the player stands on
    // tile 10, 10; its box ends at 175).
    CInstance* Npc(const std::string& name, double gap = 1)
    {
        const int id = nextNpc++;
        PushAndSettle({Create(id, 2, 20, 10, "\"name\":\"" + name + "\"")});
        CInstance* npc = Entity(id);
        EXPECT_NE(npc, nullptr);
        if (!npc) return nullptr;
        ksl::Set(npc, "x", 175 + gap + 8);
        ksl::Set(npc, "y", Tile(10));
        ksl::Set(npc, "draw_x", 175 + gap + 8);
        ksl::Set(npc, "draw_y", Tile(10));
        EXPECT_EQ(As(npc, "distance_to_object", {Value(player)}).Real(), gap);
        return npc;
    }
    void Open(CInstance* npc)
    {
        ksl::Set(gui, "npcSelected", ksl::Get(npc, "id"));
        ksl::Set(gui, "menu_clicked", false);
        ksl::Set(gui, "menu_state", game::ScriptId("menu_shop_npc"));
        ksl::Set(gui, "menu_state_draw", game::ScriptId("menu_shop_npc_draw"));
    }
    // Whether the HUD's GUI pass runs the open window's draw script (once the HUD has its
    // Draw GUI event); else the test runs it as that pass would.
    static bool HudRunsWindows()
    {
        for (int i = 0; i < g_GameScriptCount; ++i)
            if (g_GameScriptTable[i].name && std::strcmp(g_GameScriptTable[i].name, "ksl_Object_objGUI_Draw_64") == 0)
                return true;
        return false;
    }
    // One pass of the window with the controller as self.
    void Pass()
    {
        if (HudRunsWindows()) {
            game.Frames(1);
            return;
        }
        ksl::With(Value(gui), [](CInstance*) { ksl::CallScript(&ksl_Script_menu_shop_npc_draw); });
    }
    // A press at a GUI point and one pass in the step that saw it.
    void PressAndPass(double x, double y, int button = 1)
    {
        Press(x, y, button);
        if (!HudRunsWindows()) Pass();
        Release(x, y, button);
    }
    bool IsOpen() const { return ksl::Get(gui, "menu_state_draw") == game::ScriptId("menu_shop_npc_draw"); }
    // The four stores of a close. menu_clicked lives for one step of the HUD, whose next step
    // clears it: it is checked only where the test runs the pass itself.
    bool ClosedFully() const
    {
        return ksl::Get(gui, "npcSelected").Real() == ksl::kNoone &&
               (HudRunsWindows() || ksl::Get(gui, "menu_clicked").Bool()) &&
               ksl::Get(gui, "menu_state") == game::ScriptId("menu_closed") &&
               ksl::Get(gui, "menu_state_draw") == game::ScriptId("menu_closed_draw");
    }
    static double Width(int sprite) { return ksl::Call("sprite_get_width", sprite).Real(); }
    static double Height(int sprite) { return ksl::Call("sprite_get_height", sprite).Real(); }

    CInstance* gui = nullptr;
    int nextNpc = 900;
};

TEST_F(NpcWindowTest, TheNameTablePicksThePageByTheExactName)
{
    struct Case {
        Value name;
        int page;
    } cases[] = {
        {"Vili", 0},   {"Ve", 0},          {"Adam", 1},          {"Omar", 2},  {"omar", -1},
        {"Omar ", -1}, {"Book5", 10},      {"Book1", 14},        {"Bookish", -1}, {"Protector Rodet", 16},
        {"Depot", 18}, {"King Thessor", 21}, {"Zaamaruh", 25},   {"Zamkra", 27}, {Value(27), -1},
        {Value(), -1},
    };
    for (const Case& c : cases) EXPECT_EQ(game::npc::PageOf(c.name), c.page) << c.name.Text();
}

TEST_F(NpcWindowTest, TheWindowClosesWhenThePlayerLeavesTheNpcsReach)
{
    struct Case {
        const char* name;
        double gap;
        bool open;
    } cases[] = {
        {"Depot", 16, true}, {"Depot", 17, false}, {"Omar", 17, true},     {"Omar", 32, true},
        {"Omar", 33, false}, {"Book3", 20, false}, {"Bookish", 20, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(c.gap));
        CInstance* npc = Npc(c.name, c.gap);
        ASSERT_NE(npc, nullptr);
        Open(npc);
        Pass();
        EXPECT_EQ(IsOpen(), c.open);
        if (!c.open) {
            EXPECT_TRUE(ClosedFully());
        }
    }
}

TEST_F(NpcWindowTest, TheCloseButtonTakesAnyButtonFromTenPixelsDown)
{
    CInstance* npc = Npc("Somebody");
    Open(npc);
    PressAndPass(279, 9);
    EXPECT_TRUE(IsOpen()) << "the rectangle starts at y 10, below the drawn sprite";
    for (int button : {1, 2, 3}) {
        SCOPED_TRACE(button);
        Open(npc);
        PressAndPass(279, 10, button);
        EXPECT_TRUE(ClosedFully());
    }
    // Pressed outside and moved onto it while held: no click.
    Open(npc);
    Press(200, 100);
    Pass();
    MoveMouse(279, 12);
    game.Frames(1);
    Pass();
    Release(279, 12);
    EXPECT_TRUE(IsOpen());
}

// Each row: an NPC, the player's records, a press on a point (or none); what is sent, in order.
TEST_F(NpcWindowTest, QuestPagesShowTheHighestStageAndTheirButtonsSendOnce)
{
    const double dw = Width(384) / 2, dh = Height(384) / 2;
    struct Case {
        const char* npc;
        const char* records;
        std::vector<int> ids;
        double x, y;         // the press
        const char* sent;    // the request Type, or null
        bool closes;
    } cases[] = {
        {"Vili", "accessTeleport", {26}, 102 + dw, 146 + dh, "OdinQuest3", true},
        {"Ve", "accessTeleport", {29, 26}, 102 + dw, 146 + dh, nullptr, false},
        {"Odin", "accessTeleport", {23, 29}, 102 + dw, 66 + dh, "OdinQuest3", true},
        {"Odin", "accessTeleport", {24, 26}, 102 + dw, 146 + dh, "OdinQuest3", true},
        {"Odin", "accessTeleport", {24}, 102 + dw, 146 + dh, "OdinQuest2", true},
        {"Odin", "accessTeleport", {23}, 102 + dw, 146 + dh, "OdinQuest1", true},
        {"Odin", "accessTeleport", {27}, 102 + dw, 146 + dh, nullptr, false},
        {"Herold", "accessTeleport", {21, 20}, 102 + dw, 126 + dh, "BarbarianTest3", true},
        {"Herold", "accessTeleport", {20}, 102 + dw, 126 + dh, "BarbarianTest2Start", true},
        {"Herold", "accessTeleport", {22, 23}, 102 + dw, 126 + dh, nullptr, false},
        {"A Pure Soul", "quests", {32}, 102 + dw, 126 + dh, "itemQuestCheckInferna4", true},
        {"A Pure Soul", "quests", {33, 32}, 102 + dw, 126 + dh, nullptr, false},
        {"A Lonely Soul", "quests", {28, 30}, 102 + dw, 126 + dh, "itemQuestCheckInferna3", true},
        {"A Lonely Soul", "quests", {28}, 102 + dw, 126 + dh, "itemQuestCheckInferna2", true},
        {"Death Archangel", "quests", {5, 6, 7}, 102 + dw, 126 + dh, "itemQuestCheckInferna1", true},
        {"Death Archangel", "quests", {28, 30}, 102 + dw, 126 + dh, nullptr, false},
        {"Nhir The Priest", "quests", {28}, 102 + dw, 126 + dh, "itemQuestCheckInferna2", true},
        {"Nhir The Priest", "quests", {28, 30}, 102 + dw, 126 + dh, nullptr, false},
        {"Vili", "accessTeleport", {26}, 250, 100, nullptr, false},  // beside the button
    };
    const std::vector<std::string> types = {"OdinQuest1", "OdinQuest2", "OdinQuest3", "BarbarianTest3",
                                            "BarbarianTest2Start", "itemQuestCheckInferna1", "itemQuestCheckInferna2",
                                            "itemQuestCheckInferna3", "itemQuestCheckInferna4"};
    auto sentSoFar = [&] {
        std::vector<std::string> out;
        for (const gametest::StandinRecord& r : Requests())
            for (const std::string& t : types)
                if (r.via == "game" && r.type == t) out.push_back(t);
        return out;
    };
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.npc) + (c.sent ? std::string(" ") + c.sent : std::string(" (nothing)")));
        Value records = ksl::Array();
        for (int id : c.ids) records.Push(ksl::Struct({{"id", id}}));
        ksl::Set(player, "accessTeleport", ksl::Array());
        ksl::Set(player, "quests", ksl::Array());
        ksl::Set(player, c.records, records);
        CInstance* npc = Npc(c.npc);
        Open(npc);
        Pass();
        EXPECT_TRUE(IsOpen()) << "a pass without a press changes nothing";
        PressAndPass(c.x, c.y);
        EXPECT_EQ(IsOpen(), !c.closes);
        if (c.closes) {
            EXPECT_TRUE(ClosedFully());
        }
        if (c.sent) expected.push_back(c.sent);
        ASSERT_TRUE(RunUntil([&] { return sentSoFar().size() >= expected.size(); }, 5000));
        EXPECT_EQ(sentSoFar(), expected);
    }
    for (const gametest::StandinRecord& r : Requests()) {
        if (r.via == "game" && r.type == "OdinQuest1") {
            EXPECT_PRED2(gametest::SameJson, r.body, R"({"Type":"OdinQuest1"})") << "a request carries only its Type";
        }
    }
}

TEST_F(NpcWindowTest, AdamSendsTheChallengeOfTheButtonPressed)
{
    ksl::Set(gui, "optionDailySelected", 2);
    ksl::Set(gui, "forgeItemSelected", "kept");
    CInstance* npc = Npc("Adam");
    Open(npc);
    // The buttons stand at x 98, 156 and 214 on y 156.
    PressAndPass(156 + Width(1427) / 2, 156 + Height(1427) / 2);
    EXPECT_TRUE(ClosedFully());
    ASSERT_TRUE(RunUntil([&] { return !GameRequests("taskBossChallenge").empty(); }, 5000));
    EXPECT_PRED2(gametest::SameJson, GameRequests("taskBossChallenge")[0].body,
                 R"({"Type":"taskBossChallenge","challenge":"Medium"})");
    EXPECT_EQ(ksl::Get(gui, "optionDailySelected").Real(), 2) << "a challenge keeps Omar's choices";
    // The page's close button resets them.
    Open(npc);
    PressAndPass(279, 12);
    EXPECT_TRUE(ClosedFully());
    EXPECT_EQ(ksl::Get(gui, "optionDailySelected").Real(), -1);
    EXPECT_EQ(ksl::Get(gui, "forgeItemSelected").Text(), "");
    EXPECT_EQ(GameRequests("taskBossChallenge").size(), 1u);
}

TEST_F(NpcWindowTest, AzzaelWantsLevel120AndHisOpenMissionAndBooksOnlyShowText)
{
    const double x = 102 + Width(384) / 2, y = 126 + Height(384) / 2;
    struct Case {
        const char* npc;
        double level;
        std::vector<std::pair<int, bool>> records;  // id, allow
        bool sends, open;
    } cases[] = {
        {"Azzael", 119, {{4, true}}, false, true},
        {"Azzael", 150, {{4, true}, {6, false}}, false, true},
        {"Azzael", 150, {{4, false}}, false, true},
        {"Azzael", 150, {{4, true}}, true, false},
        {"Book5", 150, {}, false, true},
        {"Book1", 150, {}, false, true},
    };
    size_t sent = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.npc) + " level " + std::to_string(c.level));
        // Script values live in the game's variables (the collector sees nothing held in C++).
        Value records = ksl::Array();
        for (const auto& [id, allow] : c.records) records.Push(ksl::Struct({{"id", id}, {"allow", allow}}));
        ksl::Set(player, "level", c.level);
        ksl::Set(player, "accessTeleport", records);
        CInstance* npc = Npc(c.npc);
        Open(npc);
        PressAndPass(x, y);
        EXPECT_EQ(IsOpen(), c.open);
        sent += c.sends;
        ASSERT_TRUE(RunUntil([&] { return GameRequests("itemQuestCheckJungla4").size() >= sent; }, 5000));
        game.Frames(2);
        EXPECT_EQ(GameRequests("itemQuestCheckJungla4").size(), sent);
    }
}

// ---- the shop page ----------------------------------------------------------------------------

TEST_F(NpcWindowTest, AnItemIsTradedByTheWholeNamesOfItsTagsList)
{
    struct Case {
        Value npc, names;
        bool trades;
    } cases[] = {
        {"Trader", "Trader, Other", true},  {"Trader", "Big Trader", false},
        {"Rodet", "Protector Rodet", false}, {"Protector Rodet", "Enoi;Protector Rodet", true},
        {"Trader", " Trader ", true},         {"", "", false},
        {Value(5), "5", false},              {"Trader", Value(), false},
    };
    for (const Case& c : cases) EXPECT_EQ(game::npc::Trades(c.npc, c.names), c.trades) << c.npc.Text() << " in " << c.names.Text();
}

TEST_F(NpcWindowTest, TheShopSelectsAnItemAndSendsTheQuantityPressed)
{
    auto item = [](const char* name, const char* kind, const char* sellers, const char* buyers, int price) {
        return ksl::Struct({{"name", name},
                            {"sprite", 936},
                            {"tags", ksl::Array({ksl::Struct({{"id", kind}, {"npc", sellers}, {"val", 7},
                                                              {"bonusSkill", 2}, {"bonusType", "melee"},
                                                              {"level", 3}, {"vocation", 10}}),
                                                 ksl::Struct({{"id", "price"}, {"npc", buyers}, {"val", price}})})}});
    };
    ksl::SetGlobal("items", ksl::Array({item("Sword", "melee", "Trader, Other", "Trader", 10),
                                        item("Axe", "melee", "Big Trader", "", 8),
                                        item("Potion", "potion", "", "Trader", 9)}));
    ksl::Set(gui, "itemSelected", "");
    ksl::Set(gui, "actionDecided", "");
    ksl::Set(gui, "itemPrice", 0);
    CInstance* npc = Npc("Trader");
    Open(npc);
    // A quantity pressed with nothing selected sends nothing.
    PressAndPass(138 + 14, 186);
    // The buy area holds the sword alone (the axe's seller is another NPC), at (100, 26).
    PressAndPass(136, 38);
    EXPECT_EQ(ksl::Get(gui, "actionDecided").Text(), "") << "no second slot in the buy area";
    PressAndPass(112, 38);
    EXPECT_EQ(ksl::Get(gui, "actionDecided").Text(), "buy");
    EXPECT_EQ(ksl::Get(gui, "itemPrice").Text(), "10");
    EXPECT_EQ(ksl::Get(gui, "itemSelected").Get("name").Text(), "Sword");
    Pass();
    EXPECT_EQ(ksl::Get(gui, "itemVal").Text(), "Attack: 7(+2 melee)");
    EXPECT_EQ(ksl::Get(gui, "itemVoc").Text(), "Knights/Paladins");
    PressAndPass(138 + 14, 186);  // X10
    // The sell area: the sword at (200, 26), the potion at (224, 26); a quarter price rounded up.
    PressAndPass(236, 38);
    EXPECT_EQ(ksl::Get(gui, "actionDecided").Text(), "sell");
    EXPECT_EQ(ksl::Get(gui, "itemPrice").Text(), "3");
    PressAndPass(108 + 14, 186);  // X1
    EXPECT_TRUE(IsOpen()) << "the shop stays open";
    ASSERT_TRUE(RunUntil([&] { return GameRequests("ActionShopNPC").size() >= 2; }, 5000));
    game.Frames(3);
    const auto sent = GameRequests("ActionShopNPC");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_NE(sent[0].body.find(R"("amt":"X10")"), std::string::npos) << sent[0].body;
    EXPECT_NE(sent[0].body.find(R"("action":"buy")"), std::string::npos) << sent[0].body;
    EXPECT_NE(sent[0].body.find(R"("name":"Sword")"), std::string::npos) << "the whole record: " << sent[0].body;
    EXPECT_NE(sent[1].body.find(R"("amt":"X1")"), std::string::npos) << sent[1].body;
    EXPECT_NE(sent[1].body.find(R"("name":"Potion")"), std::string::npos) << sent[1].body;
    EXPECT_NE(sent[1].body.find(R"("action":"sell")"), std::string::npos) << sent[1].body;
}

}  // namespace
