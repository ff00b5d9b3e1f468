// The NPC window against the stand-in: the name table, the reach rule (16 for the depot and the
// books, 32 for the others), the close button's rectangle, and the quest pages' rules with the
// requests their buttons send (checked in the stand-in's record, in order).
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "EntityFixture.h"
#include "Files/Run/Run_Main.h"
#include "Host/Dialog/Host_Dialog.h"
#include "game/GameAssets.h"
#include "game/Support/GameLink.h"
#include "game/objects/objGUI.h"
#include "game/scripts/Dispatch.h"
#include "game/scripts/NpcWindow.h"

using ksl::Value;

KSL_DECLARE_SCRIPT(menu_shop_npc_draw);
KSL_DECLARE_SCRIPT(get_ms_now);

namespace {

namespace obj = game::obj;
using gametest::Tile;

class NpcWindowTest : public gametest::WorldEntityTest {
protected:
    // The stand-in's "character" control for the entry into the world (null: its own record).
    virtual const char* Character() const { return nullptr; }
    void SetUp() override
    {
        WorldEntityTest::SetUp();
        if (const char* character = Character()) {
            ASSERT_TRUE(standin.Control("character", character));
        }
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
    // A press in the middle of a sprite drawn at (x, y).
    void PressSprite(int sprite, double x, double y) { PressAndPass(x + Width(sprite) / 2, y + Height(sprite) / 2); }
    // Closed by a send that keeps the NPC for the next click on it.
    bool ClosedKeepingNpc(CInstance* npc) const
    {
        return ksl::Get(gui, "npcSelected") == ksl::Get(npc, "id") &&
               ksl::Get(gui, "menu_state_draw") == game::ScriptId("menu_closed_draw");
    }
    // The bodies of the game requests of these types, in order.
    std::vector<std::string> Sent(const std::vector<std::string>& types)
    {
        std::vector<std::string> out;
        for (const gametest::StandinRecord& r : Requests())
            for (const std::string& t : types)
                if (r.via == "game" && r.type == t) out.push_back(r.body);
        return out;
    }
    // Waits until `count` requests of the types arrived, runs a few frames more and returns them.
    std::vector<std::string> SentSettled(const std::vector<std::string>& types, size_t count)
    {
        EXPECT_TRUE(RunUntil([&] { return Sent(types).size() >= count; }, 5000));
        game.Frames(3);
        return Sent(types);
    }
    // The item table: these names first, padded to 16 items (the player's own equipment names
    // some), each with a picture and no tags.
    static void SetItems(std::initializer_list<const char*> names)
    {
        Value items = ksl::Array();
        for (const char* n : names) items.Push(ksl::Struct({{"name", n}, {"sprite", 936}, {"tags", ksl::Array()}}));
        while (items.Length() < 16) items.Push(ksl::Struct({{"name", "Other"}, {"sprite", 936}, {"tags", ksl::Array()}}));
        ksl::SetGlobal("items", items);
    }
    static Value Records(const std::vector<std::pair<int, Value>>& records, const char* flag)
    {
        Value out = ksl::Array();
        for (const auto& [id, v] : records) {
            Value r = ksl::Struct({{"id", id}});
            if (!v.IsUndefined()) r.Set(flag, v);
            out.Push(r);
        }
        return out;
    }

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

bool RedPixel(const uint8_t* p) { return p[0] > 200 && p[1] < 60 && p[2] < 60; }
bool WhitePixel(const uint8_t* p) { return p[0] > 200 && p[1] > 200 && p[2] > 200; }

// The reach is measured from the instance that the object objPlayer names (its first live
// instance, the local player's), whatever the global playerIns holds; an NPC that the server
// deletes while its window is open is out of reach, and the next pass closes the window.
TEST_F(NpcWindowTest, ReachIsMeasuredFromObjPlayersInstanceToTheNpcStillThere)
{
    CInstance* npc = Npc("Somebody", 20);
    ASSERT_NE(npc, nullptr);
    Open(npc);
    ksl::SetGlobal("playerIns", Value(ksl::kNoone));
    Pass();
    Pass();
    ksl::SetGlobal("playerIns", Value(player));
    EXPECT_TRUE(IsOpen()) << "objPlayer's instance stands 20 pixels from the NPC";

    CInstance* depot = Npc("Depot", 10);
    ASSERT_NE(depot, nullptr);
    const std::string id = std::to_string(static_cast<long long>(Num(depot, "entityId")));
    Open(depot);
    Pass();
    ASSERT_TRUE(IsOpen());
    PushAndSettle({R"({"event":"delete","entityId":)" + id + "}"});
    Pass();
    EXPECT_TRUE(ClosedFully());
}

// A pass that closes the window ends at once: closed for reach it draws nothing at all, not even
// the background; closed by a page's own close button at its top, the page's text that would
// follow is not drawn in that frame.
TEST_F(NpcWindowTest, APassThatClosesTheWindowDrawsNothingAfterTheClose)
{
    const double panelW = Width(1419), panelH = Height(1419);
    CInstance* npc = Npc("Somebody", 20);
    ASSERT_NE(npc, nullptr);
    game.Frames(2);
    const gametest::Shot none = gametest::Capture("npc-close-none.png");
    Open(npc);
    game.Frames(2);
    const gametest::Shot open = gametest::Capture("npc-close-open.png");
    EXPECT_GT(open.Differ(none, false, 95, 2, 95 + panelW, 2 + panelH), 1000) << "the page shows";
    PressAndPass(279, 12);
    ASSERT_FALSE(IsOpen());
    game.Frames(2);
    const gametest::Shot closed = gametest::Capture("npc-close-closed.png");

    // The NPC 33 pixels away: the pass that finds it so draws nothing.
    ksl::Set(npc, "x", 175 + 33 + 8);
    ksl::Set(npc, "draw_x", 175 + 33 + 8);
    game.Frames(2);
    const gametest::Shot away = gametest::Capture("npc-close-away.png");
    Open(npc);
    game.Frames(1);
    EXPECT_TRUE(ClosedFully());
    const gametest::Shot reachPass = gametest::Capture("npc-close-reach.png");
    // The world under the panel changes a few pixels from frame to frame; the panel thousands.
    EXPECT_LT(reachPass.Differ(away, false, 95, 2, 95 + panelW, 2 + panelH), 50) << "no panel";
    EXPECT_LT(closed.Differ(none, false, 95, 2, 95 + panelW, 2 + panelH), 50);

    // Herold with his first stage's record: text under the frame, until his close button is pressed.
    ksl::Set(player, "accessTeleport", ksl::Array({ksl::Struct({{"id", 5}})}));
    Open(Npc("Herold"));
    game.Frames(2);
    EXPECT_GT(gametest::Capture("npc-close-herold.png").Count(false, 98, 10, 270, 40, WhitePixel), 20);
    Press(279, 12);
    EXPECT_TRUE(ClosedFully());
    EXPECT_EQ(gametest::Capture("npc-close-herold-pressed.png").Count(false, 98, 10, 270, 40, WhitePixel), 0);
    Release(279, 12);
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
        // The highest stage wins whatever the records' order; earlier stages alone give Pure Soul no rule.
        {"A Lonely Soul", "quests", {33, 31, 30, 28}, 102 + dw, 126 + dh, nullptr, false},
        {"Nhir The Priest", "quests", {31, 33, 28, 30}, 102 + dw, 126 + dh, nullptr, false},
        {"Death Archangel", "quests", {30, 28, 33, 31}, 102 + dw, 126 + dh, nullptr, false},
        {"A Pure Soul", "quests", {28, 30, 31}, 102 + dw, 126 + dh, nullptr, false},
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

// The sender leaves the result of each send, the bytes that went out, in the controller's res:
// a page that stays open and one that closes, two messages of different lengths.
TEST_F(NpcWindowTest, EachSendLeavesItsByteCountInTheControllersRes)
{
    ksl::Set(gui, "optionDailySelected", "Task");
    ksl::Set(player, "dailyTasks", ksl::Struct({{"0", ksl::Struct({{"toKill", -1}})},
                                                {"1", ksl::Struct({{"toKill", -1}})},
                                                {"2", ksl::Struct({{"toKill", -1}})}}));
    struct Case {
        const char* npc;
        double x, y;  // the button pressed (sprite 1427)
        const char* type;
    } const cases[] = {
        {"Omar", 214, 66, "getDailyTask"},        // "Difficult", the window stays open
        {"Adam", 214, 156, "taskBossChallenge"},  // "Hardcore", the window closes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.npc);
        ksl::Set(gui, "res", -99);
        Open(Npc(c.npc));
        PressSprite(1427, c.x, c.y);
        ASSERT_TRUE(RunUntil([&] { return !GameRequests(c.type).empty(); }, 5000));
        const Value res = ksl::GetOr(gui, "res", Value());
        ASSERT_TRUE(res.IsNumber()) << ksl::Call("string", res).Text();
        EXPECT_EQ(res.Real(), static_cast<double>(GameRequests(c.type).back().raw.size()));
    }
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

TEST_F(NpcWindowTest, AnItemIsTradedByTheNpcsNameAnywhereInItsTagsText)
{
    struct Case {
        Value npc, names;
        bool trades;
    } cases[] = {
        {"Trader", "Trader, Other", true},   {"Trader", "Big Trader", true},
        {"Rodet", "Protector Rodet", true},  {"Protector Rodet", "Enoi;Protector Rodet", true},
        {"Trader", " Trader ", true},          {"Trader", "trader", false},
        {"Trader", "Other", false},
        // string_pos reads both as display texts: an empty name stands at the start of every
        // text, a number by its digits.
        {"", "", true},                        {"", "Trader", true},
        {Value(5), "5", true},                 {Value(5), "Seller 15", true},
        {"1", Value(12), true},                {Value(5), "Seller 4", false},
        {"Trader", Value(), false},            {Value(), "undefined", false},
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
                                        item("Axe", "melee", "Smith", "", 8),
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

// The details of a buy selection: the value line by the item's kind (a weapon's attack, else its
// elemental damage; an armour piece's value itself, or its text with the bonus; nothing for other
// kinds) and the allowed vocations by name, a number without one as its digits, and the old text
// kept when the item has no vocation.
TEST_F(NpcWindowTest, TheDetailsBuildTheValueLineByKindAndNameTheVocations)
{
    struct Case {
        const char* what;
        Value tag;
        Value itemVal, itemVoc;
    } cases[] = {
        {"weapon with attack and elemental damage", ksl::Struct({{"id", "wand"}, {"val", 5}, {"elementDmg", 9}}), "Attack: 5", "old"},
        {"weapon without attack", ksl::Struct({{"id", "spear"}, {"elementDmg", 9}, {"vocation", 4}}), "Elemental: 9", "4"},
        {"weapon with a bonus", ksl::Struct({{"id", "ranged"}, {"elementDmg", 3}, {"bonusSkill", 2}, {"bonusType", "dist"}}),
         "Elemental: 3(+2 dist)", "old"},
        {"armour", ksl::Struct({{"id", "ring"}, {"val", 4}, {"vocation", 20}}), Value(4), "Mages"},
        {"armour with a bonus", ksl::Struct({{"id", "boots"}, {"val", 4}, {"bonusSkill", 1}, {"bonusType", "speed"}, {"vocation", 10}}),
         "4(+1 speed)", "Knights/Paladins"},
        {"potion", ksl::Struct({{"id", "potion"}, {"val", 4}, {"vocation", 1}}), "before", "Everyone"},
    };
    CInstance* npc = Npc("Nobody");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Value item = ksl::Struct({{"name", "Thing"}, {"sprite", 936}, {"tags", ksl::Array({c.tag})}});
        ksl::Set(gui, "itemSelected", item);
        ksl::Set(gui, "itemPrice", "12");
        ksl::Set(gui, "actionDecided", "buy");
        ksl::Set(gui, "itemVal", "before");
        ksl::Set(gui, "itemVoc", "old");
        Open(npc);
        Pass();
        EXPECT_EQ(ksl::Get(gui, "itemVal"), c.itemVal) << ksl::Get(gui, "itemVal").Text();
        EXPECT_EQ(ksl::Get(gui, "itemVoc"), c.itemVoc) << ksl::Get(gui, "itemVoc").Text();
    }
}

// The item table is the server's: a picture that is missing or names no sprite, and a price that is
// no number, leave the item listed in both areas and selectable whole, and the page usable.
TEST_F(NpcWindowTest, TheShopListsAndSelectsItemsWhosePictureOrPriceItCannotUse)
{
    struct Case {
        Value sprite, price;  // undefined: the field is left out
        const char* buyPrice;
        const char* sellPrice;
    } cases[] = {
        {Value(), 4, "4", "1"},
        {99999, 10, "10", "3"},
        {"x", Value(), "undefined", "undefined"},
        {936, "abc", "abc", "abc"},
    };
    Value items = ksl::Array();
    for (const Case& c : cases) {
        Value price = ksl::Struct({{"id", "price"}, {"npc", "Trader"}});
        if (!c.price.IsUndefined()) price.Set("val", c.price);
        Value item = ksl::Struct({{"name", "Odd " + std::to_string(items.Length())},
                                  {"tags", ksl::Array({ksl::Struct({{"id", "potion"}, {"npc", "Trader"}}), price})}});
        if (!c.sprite.IsUndefined()) item.Set("sprite", c.sprite);
        items.Push(item);
    }
    ksl::SetGlobal("items", items);
    ksl::Set(gui, "itemSelected", "");
    ksl::Set(gui, "actionDecided", "");
    Open(Npc("Trader"));
    game.Frames(2);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE("item " + std::to_string(i));
        PressAndPass(100 + 24 * i + 12, 38);
        EXPECT_EQ(game::npc::Field(ksl::Get(gui, "itemSelected"), "name").Text(), "Odd " + std::to_string(i));
        EXPECT_EQ(ksl::Get(gui, "actionDecided").Text(), "buy");
        EXPECT_EQ(ksl::Get(gui, "itemPrice").Text(), cases[i].buyPrice);
        PressAndPass(200 + 24 * i + 12, 38);
        EXPECT_EQ(game::npc::Field(ksl::Get(gui, "itemSelected"), "name").Text(), "Odd " + std::to_string(i));
        EXPECT_EQ(ksl::Get(gui, "actionDecided").Text(), "sell");
        EXPECT_EQ(ksl::Get(gui, "itemPrice").Text(), cases[i].sellPrice);
    }
    PressAndPass(108 + 14, 186);  // X1
    const std::vector<std::string> sent = SentSettled({"ActionShopNPC"}, 1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find(R"("name":"Odd 3")"), std::string::npos) << sent[0];
    EXPECT_NE(sent[0].find(R"("action":"sell")"), std::string::npos) << sent[0];
    EXPECT_FALSE(DebugContains("Skipped window")) << "no pass was lost";
    PressAndPass(279, 12);
    EXPECT_TRUE(ClosedFully());
}

// ---- pages with a quest-log request ----------------------------------------------------------

// A page left open sends its quest-log (or bank) request in every pass: once per record, once
// for an empty list (the bank: while its record holds no balance).
TEST_F(NpcWindowTest, QuestLogAndBankRequestsGoOutInEveryPass)
{
    struct Case {
        const char* npc;
        const char* records;
        int count;          // records given
        double level;
        const char* sent;   // the request
        int perPass;        // requests per pass
    } cases[] = {
        {"Moraks", "quests", 3, 100, "questLogBosses", 3},
        {"Dallas", "accessTeleport", 0, 100, "questLogStartRaamuzah", 1},
        {"Dallas", "accessTeleport", 2, 100, "questLogStartRaamuzah", 2},
        {"Kazzal", "accessTeleport", 3, 50, "questLogStartJungla", 3},
        {"Zamuel", "bank", 0, 100, "updateBank", 1},
    };
    constexpr int kPasses = 12;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.npc) + " with " + std::to_string(c.count));
        ksl::Set(player, "level", c.level);
        ksl::Set(player, "quests", ksl::Array());
        ksl::Set(player, "accessTeleport", ksl::Array());
        ksl::Set(player, "bank", ksl::Struct({{"gold", 1}}));
        // Fresh arrays each time: the records are built whole and stored at once.
        Value records = ksl::Array();
        for (int i = 0; i < c.count; ++i) records.Push(ksl::Struct({{"id", 40 + i}, {"allow", true}}));
        if (std::string(c.records) != "bank") ksl::Set(player, c.records, records);
        CInstance* npc = Npc(c.npc);
        AllSent();
        const size_t base = GameRequests(c.sent).size();
        Open(npc);
        for (int n = 0; n < kPasses; ++n) Pass();
        EXPECT_TRUE(IsOpen());
        // Closed without another pass.
        ksl::Set(gui, "menu_state", game::ScriptId("menu_closed"));
        ksl::Set(gui, "menu_state_draw", game::ScriptId("menu_closed_draw"));
        const size_t expected = base + static_cast<size_t>(kPasses * c.perPass);
        AllSent();
        EXPECT_EQ(GameRequests(c.sent).size(), expected) << kPasses << " passes";
    }
    // The bank stops asking once its record holds the balance.
    ksl::Set(player, "bank", ksl::Struct({{"deposited", 5}}));
    AllSent();
    const size_t banked = GameRequests("updateBank").size();
    Open(Npc("Zamuel"));
    for (int n = 0; n < kPasses; ++n) Pass();
    EXPECT_TRUE(IsOpen());
    AllSent();
    EXPECT_EQ(GameRequests("updateBank").size(), banked);
    PressAndPass(279, 12);
    // A list of 1,001 records asks once for each record in its pass.
    Value many = ksl::Array();
    for (int i = 0; i < 1001; ++i) many.Push(ksl::Struct({{"id", 40}}));
    ksl::Set(player, "quests", many);
    AllSent();
    const size_t before = GameRequests("questLogBosses").size();
    Open(Npc("Moraks"));
    Pass();
    ksl::Set(gui, "menu_state", game::ScriptId("menu_closed"));
    ksl::Set(gui, "menu_state_draw", game::ScriptId("menu_closed_draw"));
    ASSERT_TRUE(RunUntil([&] { return GameRequests("questLogBosses").size() >= before + 1001; }, 180000));  // a loaded machine takes over a minute
    AllSent();
    EXPECT_EQ(GameRequests("questLogBosses").size(), before + 1001);
    // Moraks without any quest record asks once and closes.
    ksl::Set(player, "quests", ksl::Array());
    AllSent();
    // The count the server holds can still be short of the requests above while they arrive.
    const size_t base = before + 1001;
    Open(Npc("Moraks"));
    game.Frames(5);
    EXPECT_TRUE(ClosedFully());
    EXPECT_EQ(SentSettled({"questLogBosses"}, base + 1).size(), base + 1);
}

// Records that the server sent as no list at all are not an empty list: such a page asks for no
// quest log, Moraks stays open with the close button, and the page reads on once a list comes.
TEST_F(NpcWindowTest, QuestLogPagesOverRecordsThatAreNoListAskNothing)
{
    struct Case {
        const char* npc;
        const char* records;
        const char* odd;  // the JSON the server sends in place of the list
        const char* sent;
    } cases[] = {
        {"Moraks", "quests", "5", "questLogBosses"},
        {"Moraks", "quests", R"({"id":26})", "questLogBosses"},
        {"Dallas", "accessTeleport", "7", "questLogStartRaamuzah"},
        {"Kazzal", "accessTeleport", R"("none")", "questLogStartJungla"},
    };
    ksl::Set(player, "level", 100);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.npc) + " over " + c.odd);
        const bool quests = std::string(c.records) == "quests";
        auto push = [&](const std::string& list) {
            PushAndSettle({quests ? R"({"event":"updateQuests","entityId":1,"quests":)" + list + "}"
                                  : R"({"event":"updateAccess","entityId":1,"msg":"","inv":[],"accessTeleport":)" + list +
                                        "}"});
        };
        push(c.odd);
        ASSERT_FALSE(ksl::Get(player, c.records).IsArray()) << "the update was stored as sent";
        AllSent();
        const size_t base = GameRequests(c.sent).size();
        CInstance* npc = Npc(c.npc);
        Open(npc);
        game.Frames(10);
        EXPECT_TRUE(IsOpen()) << "no list is not an empty list";
        AllSent();
        EXPECT_EQ(GameRequests(c.sent).size(), base) << "nothing had gone out";
        // The list arrives: now it asks once per record in every pass.
        push(R"([{"id":40},{"id":41}])");
        game.Frames(5);
        EXPECT_GE(SentSettled({c.sent}, base + 4).size(), base + 4);
        PressAndPass(279, 12);
        EXPECT_TRUE(ClosedFully()) << "the common end's close button";
    }
}

// Each row: an NPC, the level, its records (id and flag), a press; what is sent and whether the
// window closes.
TEST_F(NpcWindowTest, MissionPagesDeliverTheFirstOpenRecordsRequest)
{
    const double dw = Width(384) / 2, dh = Height(384) / 2;
    struct Case {
        const char* npc;
        double level;
        std::vector<std::pair<int, Value>> records;
        double x, y;
        const char* sent;  // the JSON body, or null
        bool closes;
    } cases[] = {
        {"Moraks", 1, {{5, false}, {26, false}}, 102 + dw, 146 + dh, R"({"Type":"RaamuzahQuest","idQuest":2})", true},
        {"Moraks", 1, {{26, true}}, 102 + dw, 146 + dh, nullptr, false},
        {"Moraks", 1, {{26, 5}}, 102 + dw, 146 + dh, nullptr, false},
        // A flag sent as the text of a number compares as that number.
        {"Moraks", 1, {{26, Value("0")}}, 102 + dw, 146 + dh, R"({"Type":"RaamuzahQuest","idQuest":2})", true},
        {"Moraks", 1, {{26, Value("1")}}, 102 + dw, 146 + dh, nullptr, false},
        {"Dallas", 1, {{7, false}}, 102 + dw, 146 + dh, R"({"Type":"RaamuzahQuest","idQuest":1})", true},
        {"Dallas", 1, {{7, false}, {8, false}}, 102 + dw, 146 + dh, nullptr, false},
        {"Dallas", 1, {{8, false}}, 279, 12, nullptr, false},  // its text ends the pass: no close button
        {"Dallas", 1, {{8, true}}, 279, 12, nullptr, true},
        {"Kazzal", 80, {{2, false}, {4, false}}, 102 + dw, 126 + dh, R"({"Type":"itemQuestCheckJungla1"})", true},
        {"Kazzal", 80, {{4, true}, {4, false}}, 102 + dw, 126 + dh, R"({"Type":"itemQuestCheckJungla3"})", true},
        {"Kazzal", 99, {{3, false}}, 102 + dw, 126 + dh, R"({"Type":"itemQuestCheckJungla2"})", true},
        {"Kazzal", 79, {{2, false}}, 102 + dw, 126 + dh, nullptr, false},
        {"Kazzal", 90, {{3, true}}, 102 + dw, 126 + dh, nullptr, false},
        {"Kazzal", 90, {{2, false}}, 102 + dw, 100, nullptr, false},  // above the button
        {"Kazzal", 90, {{2, Value("0")}}, 102 + dw, 126 + dh, R"({"Type":"itemQuestCheckJungla1"})", true},
    };
    const std::vector<std::string> types = {"RaamuzahQuest", "itemQuestCheckJungla1", "itemQuestCheckJungla2",
                                            "itemQuestCheckJungla3"};
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.npc) + (c.sent ? std::string(" ") + c.sent : std::string(" (nothing)")));
        const bool moraks = std::string(c.npc) == "Moraks";
        ksl::Set(player, "level", c.level);
        ksl::Set(player, moraks ? "quests" : "accessTeleport", Records(c.records, moraks ? "opened" : "allow"));
        CInstance* npc = Npc(c.npc);
        Open(npc);
        Pass();
        PressAndPass(c.x, c.y);
        EXPECT_EQ(IsOpen(), !c.closes);
        if (c.closes) {
            EXPECT_TRUE(ClosedFully());
        }
        if (c.sent) expected.push_back(c.sent);
        const std::vector<std::string> sent = SentSettled(types, expected.size());
        ASSERT_EQ(sent.size(), expected.size());
        if (c.sent) {
            EXPECT_PRED2(gametest::SameJson, sent.back(), c.sent);
        }
    }
}

// ---- travel, promotion, vocation, blessing and exchange ----------------------------------------

enum class After { Open, Closed, ClosedKeepingNpc };

TEST_F(NpcWindowTest, OfferPagesSendTheirChoiceAndCloseAsTheirRowsSay)
{
    const double now = ksl::CallScript(&ksl_Script_get_ms_now).Real();
    struct Case {
        const char* npc;
        double level;
        std::vector<int> quests, access;
        Value premium, bought;
        int sprite;
        double x, y;       // the sprite pressed (its middle)
        const char* sent;  // JSON body or null
        After after;
    } cases[] = {
        {"Caronte", 1, {28, 32}, {}, 0, false, 1427, 156, 66, R"({"Type":"CitySelectionInferna2","city":"Tartarus"})", After::ClosedKeepingNpc},
        {"Caronte", 1, {30, 31}, {}, 0, false, 1427, 214, 66, R"({"Type":"CitySelectionInferna","city":"Elysian"})", After::ClosedKeepingNpc},
        {"Caronte", 1, {31}, {}, 0, false, 1427, 98, 66, R"({"Type":"CitySelectionInferna2","city":"Asphodels"})", After::ClosedKeepingNpc},
        {"Caronte", 1, {30}, {}, 0, false, 1427, 156, 66, R"({"Type":"CitySelectionInferna","city":"Tartarus"})", After::ClosedKeepingNpc},
        {"Caronte", 1, {28}, {}, 0, false, 1427, 98, 66, R"({"Type":"CitySelectionInferna","city":"Asphodels"})", After::ClosedKeepingNpc},
        {"Caronte", 1, {28}, {}, 0, false, 1427, 156, 66, nullptr, After::Open},
        {"Caronte", 1, {29, 33}, {}, 0, false, 1427, 98, 66, nullptr, After::Open},
        {"Caronte", 1, {32}, {}, 0, false, 1551, 278, 10, nullptr, After::Closed},
        {"Death Servant", 149, {}, {10}, 0, false, 384, 102, 126, nullptr, After::Open},
        {"Death Servant", 200, {}, {4, 9}, 0, false, 384, 102, 126, nullptr, After::Open},
        {"Death Servant", 150, {}, {3, 10}, 0, false, 384, 102, 126, R"({"Type":"passageInferna"})", After::Closed},
        {"Oraculum", 8, {}, {}, 0, false, 1427, 206, 166, R"({"Type":"VocationSelection","vocation":"Sorcerer"})", After::ClosedKeepingNpc},
        {"Oraculum", 8, {}, {}, 0, false, 1427, 114, 166, R"({"Type":"VocationSelection","vocation":"Knight"})", After::ClosedKeepingNpc},
        {"Oraculum", 7, {}, {}, 0, false, 1427, 114, 166, nullptr, After::Open},
        {"Oraculum", 9, {}, {}, 0, false, 1427, 114, 166, nullptr, After::Open},
        {"King Thessor", 20, {}, {}, now + 3600000, false, 288, 108, 126, R"({"Type":"promotionAdvanced"})", After::ClosedKeepingNpc},
        {"King Thessor", 19, {}, {}, now + 3600000, false, 288, 108, 126, nullptr, After::Open},
        {"King Thessor", 30, {}, {}, 0, false, 288, 108, 126, nullptr, After::Open},
        {"King Thessor", 30, {}, {}, now - 86400000, false, 288, 108, 126, nullptr, After::Open},
        {"King Thessor", 30, {}, {}, now + 3600000, true, 288, 108, 126, nullptr, After::Open},
        {"King Thessor", 30, {}, {}, now + 3600000, Value(), 288, 108, 126, nullptr, After::Open},
        {"Exchanger", 1, {}, {}, 0, false, 1427, 156, 106, R"({"Type":"exchangeItem","optionExchanger":"Energy"})", After::Open},
        {"Exchanger", 1, {}, {}, 0, false, 1427, 214, 106, R"({"Type":"exchangeItem","optionExchanger":"Defense"})", After::Open},
        {"Exchanger", 1, {}, {}, 0, false, 1427, 150, 140, nullptr, After::Open},
    };
    const std::vector<std::string> types = {"CitySelectionInferna", "CitySelectionInferna2", "passageInferna",
                                            "VocationSelection", "promotionAdvanced", "exchangeItem"};
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.npc) + " level " + std::to_string(c.level) + (c.sent ? std::string(" ") + c.sent : ""));
        auto ids = [](const std::vector<int>& list) {
            Value out = ksl::Array();
            for (int id : list) out.Push(ksl::Struct({{"id", id}}));
            return out;
        };
        ksl::Set(player, "level", c.level);
        ksl::Set(player, "quests", ids(c.quests));
        ksl::Set(player, "accessTeleport", ids(c.access));
        ksl::Set(player, "premium", ksl::Struct({{"expires", c.premium}}));
        Value advanced = ksl::Struct();
        if (!c.bought.IsUndefined()) advanced.Set("bought", c.bought);
        ksl::Set(player, "promotions", ksl::Struct({{"Advanced", advanced}}));
        CInstance* npc = Npc(c.npc);
        Open(npc);
        Pass();
        PressSprite(c.sprite, c.x, c.y);
        switch (c.after) {
        case After::Open: EXPECT_TRUE(IsOpen()); break;
        case After::Closed: EXPECT_TRUE(ClosedFully()); break;
        case After::ClosedKeepingNpc: EXPECT_TRUE(ClosedKeepingNpc(npc)); break;
        }
        if (c.sent) expected.push_back(c.sent);
        const std::vector<std::string> sent = SentSettled(types, expected.size());
        ASSERT_EQ(sent.size(), expected.size()) << "one request per press";
        if (c.sent) {
            EXPECT_PRED2(gametest::SameJson, sent.back(), c.sent);
        }
    }
}

// A vocation or a destination pressed closes the window from the next frame: the frame of the
// press still shows the page's other buttons (and, for the Oraculum, the common close button),
// while the press sends one request only.
TEST_F(NpcWindowTest, APressThatClosesKeepingTheNpcStillDrawsTheRestOfThatFrame)
{
    ASSERT_TRUE(HudRunsWindows());
    struct Case {
        const char* npc;
        double level;
        std::vector<int> quests;
        double pressX, pressY;  // the button pressed (sprite 1427)
        int keptSprite;         // a sprite of the page drawn after the pressed one
        double keptX, keptY;
        const char* sent;
    } cases[] = {
        {"Oraculum", 8, {}, 114, 166, 1551, 278, 6, R"({"Type":"VocationSelection","vocation":"Knight"})"},
        {"Oraculum", 8, {}, 114, 166, 1427, 252, 166, R"({"Type":"VocationSelection","vocation":"Knight"})"},
        {"Caronte", 1, {32}, 98, 66, 1427, 214, 66, R"({"Type":"CitySelectionInferna2","city":"Asphodels"})"},
    };
    const std::vector<std::string> types = {"VocationSelection", "CitySelectionInferna", "CitySelectionInferna2"};
    size_t count = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.npc);
        Value quests = ksl::Array();
        for (int id : c.quests) quests.Push(ksl::Struct({{"id", id}}));
        ksl::Set(player, "level", c.level);
        ksl::Set(player, "quests", quests);
        CInstance* npc = Npc(c.npc);
        Open(npc);
        game.Frames(2);
        const double r = c.keptX + Width(c.keptSprite), b = c.keptY + Height(c.keptSprite);
        const gametest::Shot open = gametest::Capture("npc-press-open.png");
        Press(c.pressX + Width(1427) / 2, c.pressY + Height(1427) / 2);
        const gametest::Shot pressed = gametest::Capture("npc-press-frame.png");
        Release(c.pressX + Width(1427) / 2, c.pressY + Height(1427) / 2);
        EXPECT_TRUE(ClosedKeepingNpc(npc));
        game.Frames(1);
        const gametest::Shot closed = gametest::Capture("npc-press-closed.png");
        EXPECT_LT(pressed.Differ(open, false, c.keptX, c.keptY, r, b), 5) << "still drawn in the frame of the press";
        EXPECT_GT(closed.Differ(open, false, c.keptX, c.keptY, r, b), 20) << "gone in the next frame";
        const std::vector<std::string> sent = SentSettled(types, ++count);
        ASSERT_EQ(sent.size(), count) << "one request per press";
        EXPECT_PRED2(gametest::SameJson, sent.back(), c.sent);
        ksl::Set(gui, "npcSelected", ksl::kNoone);
    }
}

TEST_F(NpcWindowTest, AProtectorSellsOnlyItsOwnBlessingOverTheWiderRectangle)
{
    // Script values live in the game's variables (the collector sees nothing held in C++).
    struct Case {
        const char* npc;
        std::vector<bool> bought;
        double x;  // pressed at y 82
        bool sends;
    } cases[] = {
        {"Protector Rodet", {false, false, false, false, false}, 110, true},
        {"Protector Daniel", {true, false, true, true, true}, 110, true},
        {"Protector Daniel", {false, true, false, false, false}, 110, false},
        // Sprite 288 is wider than the drawn button: its rectangle decides.
        {"Protector Melchor", {false, true, true, true, true}, 104 + 56, true},
        {"Protector Melchor", {false, true, true, true, true}, 104 + 62, false},
        {"Protector Munir", {false, false}, 110, false},  // a short list: the missing record counts as held
    };
    size_t expected = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.npc) + " at " + std::to_string(c.x));
        Value bless = ksl::Array();
        for (bool b : c.bought) bless.Push(ksl::Struct({{"bought", b}}));
        ksl::Set(player, "bless", bless);
        ksl::Set(player, "level", 20);
        CInstance* npc = Npc(c.npc);
        Open(npc);
        PressAndPass(c.x, 82);
        EXPECT_TRUE(IsOpen()) << "the window stays open";
        expected += c.sends;
        const std::vector<std::string> sent = SentSettled({"buyBless"}, expected);
        ASSERT_EQ(sent.size(), expected);
        if (c.sends) {
            EXPECT_PRED2(gametest::SameJson, sent.back(), std::string(R"({"Type":"buyBless","npcName":")") + c.npc + "\"}");
        }
    }
}

// A record's flag is tested against false as script code compares them: a number or a text that
// reads as 0 (or as "false") counts as false, anything else (a missing flag included) does not.
// The protector's offer and Dallas's open mission both show only for a flag equal to false.
TEST_F(NpcWindowTest, AFlagComparedWithFalseFollowsTheScriptsEquality)
{
    struct Case {
        Value flag;  // undefined: the record lacks it
        bool offered;
    } cases[] = {
        {Value(false), true}, {Value(0), true},      {Value("0"), true},     {Value("false"), true},
        {Value(true), false}, {Value(1), false},     {Value("no"), false},   {Value("1"), false},
        {Value(), false},     {ksl::Array(), false}, {ksl::Struct(), false},
    };
    const double bw = Width(466) / 2, bh = Height(466) / 2;
    const double dw = Width(384) / 2, dh = Height(384) / 2;
    size_t blessings = 0, missions = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE("flag " + ksl::Call("json_stringify", ksl::Array({c.flag})).Text());
        Value record = ksl::Struct();
        if (!c.flag.IsUndefined()) record.Set("bought", c.flag);
        ksl::Set(player, "bless", ksl::Array({record, ksl::Struct({{"bought", true}}), ksl::Struct({{"bought", true}}),
                                             ksl::Struct({{"bought", true}}), ksl::Struct({{"bought", true}})}));
        ksl::Set(player, "level", 20);
        Open(Npc("Protector Melchor"));
        PressAndPass(104 + bw, 76 + bh);
        EXPECT_TRUE(IsOpen());
        blessings += c.offered;
        EXPECT_EQ(SentSettled({"buyBless"}, blessings).size(), blessings) << "the protector's offer";
        PressAndPass(279, 12);

        Value access = ksl::Struct({{"id", 7}});
        if (!c.flag.IsUndefined()) access.Set("allow", c.flag);
        ksl::Set(player, "accessTeleport", ksl::Array({access}));
        Open(Npc("Dallas"));
        Pass();
        PressAndPass(102 + dw, 146 + dh);
        EXPECT_EQ(IsOpen(), !c.offered) << "Deliver closes the window";
        missions += c.offered;
        EXPECT_EQ(SentSettled({"RaamuzahQuest"}, missions).size(), missions) << "Dallas's mission";
        if (IsOpen()) PressAndPass(279, 12);
    }
}

TEST_F(NpcWindowTest, TheBoatOffersFiveWorldsByRoomNameAndConfirmsThePickKeptAcrossOpenings)
{
    ksl::Set(gui, "citySelected", -1);
    ksl::Set(player, "level", 12);
    CInstance* npc = Npc("Oddy");
    Open(npc);
    Pass();
    EXPECT_EQ(ksl::Get(gui, "citySelected"), Value("")) << "no pick yet";
    // The fourth button (second row) picks ROOM_LIST[16]; nothing is sent.
    PressSprite(1427, 98, 87);
    EXPECT_EQ(ksl::Get(gui, "citySelected"), Value("rmWorld16"));
    EXPECT_TRUE(IsOpen());
    // The second, then Confirm.
    PressSprite(1427, 156, 66);
    EXPECT_EQ(ksl::Get(gui, "citySelected"), Value("rmWorld10"));
    PressAndPass(279, 12);
    EXPECT_TRUE(ClosedFully());
    Open(Npc("Zorak"));
    PressSprite(384, 102, 126);
    EXPECT_EQ(ksl::Get(gui, "menu_state_draw"), game::ScriptId("menu_closed_draw"));
    EXPECT_NE(ksl::Get(gui, "npcSelected").Real(), ksl::kNoone) << "the boatman stays selected";
    const std::vector<std::string> sent = SentSettled({"CitySelection"}, 1);
    ASSERT_EQ(sent.size(), 1u) << "a pick sends nothing; Confirm sends once";
    EXPECT_PRED2(gametest::SameJson, sent[0], R"({"Type":"CitySelection","city":"rmWorld10"})");
}

// ---- Omar -------------------------------------------------------------------------------------

TEST_F(NpcWindowTest, OmarsMenuLeadsToTheTaskPageWhichTakesAndReportsTasks)
{
    ksl::Set(gui, "optionDailySelected", -1);
    auto tasks = [](Value one) {
        return ksl::Struct({{"0", ksl::Struct({{"toKill", -1}})}, {"1", one}, {"2", ksl::Struct({{"toKill", -1}})}});
    };
    ksl::Set(player, "dailyTasks", tasks(ksl::Struct({{"toKill", -1}})));
    ksl::SetGlobal("dailyTasks", ksl::Array({ksl::Struct({{"type", "Easy"}, {"taskList", ksl::Struct({{"5", "Rat"}})}}),
                                             ksl::Struct({{"type", "Medium"}, {"taskList", ksl::Struct({{"5", "Wolf"}})}})}));
    CInstance* npc = Npc("Omar");
    Open(npc);
    PressSprite(1427, 170, 126);  // "Forge"
    EXPECT_EQ(ksl::Get(gui, "optionDailySelected"), Value("Forge"));
    ksl::Set(gui, "optionDailySelected", "Task");
    PressSprite(1427, 214, 66);  // "Difficult"
    PressSprite(1427, 214, 66);
    EXPECT_TRUE(IsOpen()) << "a task level keeps the window open";
    std::vector<std::string> sent = SentSettled({"getDailyTask"}, 2);
    ASSERT_EQ(sent.size(), 2u) << "each press asks once";
    EXPECT_PRED2(gametest::SameJson, sent[0], R"({"Type":"getDailyTask","taskType":"Difficult"})");
    // A task taken: "Deliver" reports its level and closes, the page kept.
    ksl::Set(player, "dailyTasks", tasks(ksl::Struct({{"toKill", 5}, {"type", "Medium"}, {"killed", 0}})));
    PressSprite(384, 102, 66);
    EXPECT_TRUE(ClosedFully());
    EXPECT_EQ(ksl::Get(gui, "optionDailySelected"), Value("Task"));
    sent = SentSettled({"reportDailyTask"}, 1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_PRED2(gametest::SameJson, sent[0], R"({"Type":"reportDailyTask","taskType":"Medium"})");
    // A level the table lacks shows no button; Omar's own close button resets the page.
    ksl::Set(player, "dailyTasks", tasks(ksl::Struct({{"toKill", 5}, {"type", "Hard"}, {"killed", 0}})));
    Open(npc);
    PressSprite(384, 102, 66);
    EXPECT_TRUE(IsOpen());
    PressAndPass(279, 12);
    EXPECT_TRUE(ClosedFully());
    EXPECT_EQ(ksl::Get(gui, "optionDailySelected").Real(), -1);
    EXPECT_EQ(SentSettled({"reportDailyTask"}, 1).size(), 1u);
}

TEST_F(NpcWindowTest, OmarsForgeSendsThePickedRecordAndImproveShowsItsMaterials)
{
    SetItems({"Sword", "Axe", "Bow"});
    ksl::Set(player, "inv", ksl::Array({ksl::Struct({{"id", 0}, {"rarity", 0}, {"rarityLevel", 1}}),
                                        ksl::Struct({{"id", 1}, {"rarity", -1}, {"rarityLevel", 0}}),
                                        ksl::Struct({{"id", 2}, {"rarity", 4}, {"rarityLevel", 3}}), ksl::Struct()}));
    ksl::SetGlobal("forgeItems", ksl::Array());
    ksl::Set(gui, "optionDailySelected", "Forge");
    ksl::Set(gui, "forgeItemSelected", "");
    CInstance* npc = Npc("Omar");
    Open(npc);
    // Nothing picked: the pass ends before the button.
    PressSprite(384, 98, 150);
    EXPECT_TRUE(IsOpen());
    // The rarity -1 record leaves no gap: the bow takes the second slot, its rectangle 4 in.
    PressAndPass(122 + 10, 56 + 10);
    ASSERT_TRUE(ksl::Get(gui, "forgeItemSelected").IsStruct());
    EXPECT_EQ(ksl::Get(gui, "forgeItemSelected").Get("id").Real(), 2);
    PressSprite(384, 98, 150);
    EXPECT_TRUE(ClosedFully());
    EXPECT_EQ(ksl::Get(gui, "optionDailySelected"), Value("Forge"));
    const std::vector<std::string> sent = SentSettled({"forgeRarity"}, 1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_PRED2(gametest::SameJson, sent[0], R"({"Type":"forgeRarity","toForgeItemRarity":{"id":2,"rarity":4,"rarityLevel":3}})");

    // Improve lists rarity above 0 only (the bow first) and draws the materials from (98, 126).
    ksl::Set(gui, "optionDailySelected", "Improve");
    ksl::Set(gui, "forgeItemSelected", "");
    Open(npc);
    PressAndPass(98 + 10, 66 + 10);
    EXPECT_EQ(ksl::Get(gui, "forgeItemSelected").Get("id").Real(), 2);
    game.Frames(2);
    const gametest::Shot bare = gametest::Capture("npc-improve-bare.png");
    Value materials = ksl::Array();
    for (int i = 0; i < 9; ++i) materials.Push(ksl::Struct({{"id", i % 3}}));
    ksl::SetGlobal("forgeItems", ksl::Array({ksl::Struct({{"id", 1}, {"reqItems", ksl::Array({ksl::Struct({{"id", 0}})})}}),
                                             ksl::Struct({{"id", 2}, {"reqItems", materials}})}));
    game.Frames(2);
    const gametest::Shot shown = gametest::Capture("npc-improve-materials.png");
    EXPECT_GT(shown.Differ(bare, false, 98, 130, 290, 148), 100) << "the first row of eight";
    EXPECT_GT(shown.Differ(bare, false, 98, 155, 120, 173), 50) << "the ninth starts the second row";
    EXPECT_EQ(shown.Differ(bare, false, 124, 155, 290, 173), 0) << "nothing after the ninth";
    EXPECT_EQ(SentSettled({"forgeRarity"}, 1).size(), 1u) << "improve sends nothing";
}

// The forge compares a rarity by value, within the comparison tolerance: a rarity a hair above a
// whole number draws that number's frame and requirement line, as the whole number does.
TEST_F(NpcWindowTest, TheForgeTakesARarityWithinTheToleranceAsItsWholeNumber)
{
    // Items without a picture, so the slot shows only its frame.
    ksl::SetGlobal("items", ksl::Array({ksl::Struct({{"name", "Sword"}, {"sprite", -1}, {"tags", ksl::Array()}})}));
    ksl::Set(gui, "optionDailySelected", "Forge");
    CInstance* npc = Npc("Omar");
    auto shoot = [&](double rarity) {
        const Value record = ksl::Struct({{"id", 0}, {"rarity", rarity}, {"rarityLevel", 1}});
        ksl::Set(player, "inv", ksl::Array({record}));
        ksl::Set(gui, "forgeItemSelected", record);
        Open(npc);
        game.Frames(2);
        return gametest::Capture("npc-forge-rarity.png");
    };
    const gametest::Shot none = shoot(-0.5);
    for (int n = 0; n <= 4; ++n) {
        SCOPED_TRACE("rarity " + std::to_string(n));
        const gametest::Shot whole = shoot(n), near = shoot(n + 1e-7);
        EXPECT_EQ(near.Differ(whole, false, 100, 58, 124, 84), 0) << "the slot and its frame";
        EXPECT_EQ(near.Differ(whole, false, 98, 131, 290, 145), 0) << "the requirement line";
        EXPECT_GT(whole.Differ(none, false, 98, 131, 290, 145), 20) << "a line is drawn";
        if (n >= 1) {
            EXPECT_GT(whole.Differ(shoot(0), false, 102, 60, 124, 84), 10) << "a frame is drawn";
        }
    }
    PressAndPass(279, 12);
}

// ---- Arny -------------------------------------------------------------------------------------

TEST_F(NpcWindowTest, ArnyStartsThePickedTaskAndPaysOnRelease)
{
    auto task = [](int type, int levelReq, const char* monster, int id) {
        return ksl::Struct({{"type", type},
                            {"levelReq", levelReq},
                            {"monster", ksl::Struct({{"name", ksl::Array({Value(monster)})}})},
                            {"idTask", id},
                            {"reward", ksl::Struct({{"exp", 5}, {"gold", 2}})}});
    };
    ksl::SetGlobal("tasksLists", ksl::Array({task(1, 1, "Rat", 3), task(2, 500, "Dragon", 4), task(3, 1, "Wolf", 7)}));
    ksl::Set(player, "level", 10);
    ksl::Set(player, "currentTask", -1);
    ksl::Set(gui, "taskSelected", -1);
    CInstance* npc = Npc("Arny");
    Open(npc);
    // The dragon is above the level: the wolf takes the second cell.
    PressSprite(466, 141, 36);
    ASSERT_TRUE(ksl::Get(gui, "taskSelected").IsStruct());
    EXPECT_EQ(ksl::Get(gui, "taskSelected").Get("idTask").Real(), 7);
    PressSprite(466, 98, 226);  // Confirm
    EXPECT_TRUE(IsOpen());
    std::vector<std::string> sent = SentSettled({"taskStart"}, 1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_PRED2(gametest::SameJson, sent[0], R"({"Type":"taskStart","taskSelected":7})");

    // A running task: nothing on the press, the reward on the release.
    ksl::Set(player, "currentTask", 3);
    ksl::Set(player, "taskKills", 1000);
    const double x = 150 + Width(466) / 2, y = 106 + Height(466) / 2;
    Press(x, y);
    EXPECT_TRUE(IsOpen());
    Release(x, y);
    EXPECT_TRUE(ClosedFully());
    sent = SentSettled({"completeTaskExperience", "completeTaskGold"}, 1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_PRED2(gametest::SameJson, sent[0], R"({"Type":"completeTaskGold"})");
    // Pressed beside and released on "Experience": a click.
    Open(npc);
    Press(60, 60);
    Release(98 + 5, 106 + 5);
    EXPECT_TRUE(ClosedFully());
    sent = SentSettled({"completeTaskExperience", "completeTaskGold"}, 2);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_PRED2(gametest::SameJson, sent[1], R"({"Type":"completeTaskExperience"})");
    EXPECT_TRUE(DebugContains("3")) << "the running task is logged";
}

// One grid for the whole list, four to a row: a new difficulty starts no new row, and a task above
// the player's level takes no cell.
TEST_F(NpcWindowTest, ArnysGridFillsFourCellsARowAcrossTheDifficulties)
{
    Value list = ksl::Array();
    const int types[] = {1, 1, 2, 3, 3, 4};
    const int levels[] = {1, 1, 1, 99, 1, 1};
    for (int i = 0; i < 6; ++i)
        list.Push(ksl::Struct({{"type", types[i]},
                               {"levelReq", levels[i]},
                               {"monster", ksl::Struct({{"name", ksl::Array({Value("Rat")})}})},
                               {"idTask", 10 + i}}));
    ksl::SetGlobal("tasksLists", list);
    ksl::Set(player, "level", 10);
    ksl::Set(player, "currentTask", -1);
    ksl::Set(gui, "taskSelected", -1);
    Open(Npc("Arny"));
    struct Case {
        double x, y;
        double idTask;
    } cases[] = {{98, 36, 10}, {141, 36, 11}, {184, 36, 12}, {227, 36, 14}, {98, 57, 15}};
    for (const Case& c : cases) {
        SCOPED_TRACE("cell at " + std::to_string(c.x) + ", " + std::to_string(c.y));
        PressSprite(466, c.x, c.y);
        ASSERT_TRUE(ksl::Get(gui, "taskSelected").IsStruct());
        EXPECT_EQ(ksl::Get(gui, "taskSelected").Get("idTask").Real(), c.idTask);
    }
    EXPECT_TRUE(IsOpen());
}

// The reward page shows the per-kill values as the server sent them (a text "5" reads as the number
// 5 does) and multiplies them by the kills; a per-kill text is not repeated kill by kill (a text of
// 100,000,000 copies laid out in every frame froze it): its total counts 0.
TEST_F(NpcWindowTest, ArnysRewardShowsThePerKillValuesAsSentAndRepeatsNoText)
{
    auto running = [&](const Value& kills, const Value& exp, const Value& gold) {
        ksl::SetGlobal("tasksLists",
                       ksl::Array({ksl::Struct({{"type", 1},
                                                {"levelReq", 1},
                                                {"monster", ksl::Struct({{"name", ksl::Array({Value("Rat")})}})},
                                                {"idTask", 3},
                                                {"reward", ksl::Struct({{"exp", exp}, {"gold", gold}})}})}));
        ksl::Set(player, "currentTask", 3);
        ksl::Set(player, "taskKills", kills);
    };
    CInstance* npc = Npc("Arny");
    running(0, 5, 2);
    Open(npc);
    game.Frames(2);
    const gametest::Shot numbers = gametest::Capture("npc-arny-reward-numbers.png");
    running(0, "5", "2");
    game.Frames(2);
    const gametest::Shot texts = gametest::Capture("npc-arny-reward-texts.png");
    EXPECT_EQ(texts.Differ(numbers, false, 95, 2, 300, 106), 0) << "per-kill texts drawn as the numbers they read as";
    running(0, 7, 2);
    game.Frames(2);
    EXPECT_GT(gametest::Capture("npc-arny-reward-seven.png").Differ(numbers, false, 95, 2, 300, 106), 0)
        << "the region shows the per-kill value";

    running(100000000, "x", "y");
    game.Frames(2);
    ASSERT_TRUE(g_bRunning);
    EXPECT_TRUE(IsOpen());
    Press(98 + 5, 106 + 5);
    Release(98 + 5, 106 + 5);
    EXPECT_TRUE(ClosedFully());
    const std::vector<std::string> sent = SentSettled({"completeTaskExperience"}, 1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_FALSE(DebugContains("Skipped window")) << "no pass lost";
}

// ---- depot and bank ---------------------------------------------------------------------------

TEST_F(NpcWindowTest, TheDepotAsksForAnAmountAndSendsThePickedItem)
{
    SetItems({"Sword", "Axe"});
    ksl::Set(player, "inv", ksl::Array({ksl::Struct({{"id", 0}, {"amt", 25}, {"rarity", 3}})}));
    ksl::Set(player, "depot", ksl::Array({ksl::Struct({{"id", 99}, {"amt", 1}}), ksl::Struct({{"id", 1}, {"amt", 2}})}));
    ksl::Set(gui, "optDepotSelection", "");
    ksl::Set(gui, "itemInvDepotSelected", "");
    ksl::Set(gui, "itemDepotInvSelected", "");
    HostDialog_ScriptReset();
    CInstance* npc = Npc("Depot");
    Open(npc);
    PressSprite(466, 254, 236);
    EXPECT_TRUE(HostDialog_ScriptShown().empty()) << "no button before a tab is open";
    PressSprite(466, 176, 4);  // the inventory tab
    EXPECT_EQ(ksl::Get(gui, "optDepotSelection"), Value("inventory"));
    // Nothing picked: the button still asks, and the request carries the empty pick.
    HostDialogScriptStep three;
    three.text = "3";
    HostDialog_ScriptPush(three);
    PressSprite(466, 254, 236);
    std::vector<std::string> sent = SentSettled({"addItemDepot", "getItemDepot"}, 1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_PRED2(gametest::SameJson, sent[0], R"({"Type":"addItemDepot","itemId":"","itemAmt":"3"})");

    PressSprite(667, 98, 26);
    EXPECT_EQ(ksl::Get(gui, "itemInvDepotSelected").Get("name"), Value("Sword"));
    HostDialogScriptStep five;
    five.text = "5";
    HostDialog_ScriptPush(five);
    PressSprite(466, 254, 236);
    sent = SentSettled({"addItemDepot", "getItemDepot"}, 2);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_PRED2(gametest::SameJson, sent[1], R"({"Type":"addItemDepot","itemId":{"name":"Sword","sprite":936,"tags":[]},"itemAmt":"5"})");
    ASSERT_EQ(HostDialog_ScriptShown().size(), 2u);
    EXPECT_EQ(HostDialog_ScriptShown()[1].text, "How many items do you want to add to depot?");
    // A cancelled prompt sends nothing.
    HostDialogScriptStep cancel;
    cancel.ok = false;
    HostDialog_ScriptPush(cancel);
    PressSprite(466, 254, 236);
    game.Frames(10);
    EXPECT_EQ(SentSettled({"addItemDepot", "getItemDepot"}, 2).size(), 2u);

    // The depot tab keeps its own pick; an item number that names no item cannot be picked.
    PressSprite(466, 220, 4);
    EXPECT_EQ(ksl::Get(gui, "optDepotSelection"), Value("depot"));
    PressSprite(667, 98, 26);
    EXPECT_EQ(ksl::Get(gui, "itemDepotInvSelected"), Value(""));
    PressSprite(667, 122, 26);
    EXPECT_EQ(ksl::Get(gui, "itemDepotInvSelected").Get("name"), Value("Axe"));
    HostDialogScriptStep two;
    two.text = "2";
    HostDialog_ScriptPush(two);
    PressSprite(466, 254, 236);
    sent = SentSettled({"addItemDepot", "getItemDepot"}, 3);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_PRED2(gametest::SameJson, sent[2], R"({"Type":"getItemDepot","itemId":{"name":"Axe","sprite":936,"tags":[]},"itemAmt":"2"})");
    EXPECT_EQ(ksl::Get(gui, "itemInvDepotSelected").Get("name"), Value("Sword"));
    EXPECT_TRUE(IsOpen());
}

// A slot's rarity frame follows the script's equality with 1 to 4 (a bool true is 1, a text that
// reads as 3 is 3); the selection line joins only a text name, any other leaves "Selected: ".
TEST_F(NpcWindowTest, TheDepotFramesRaritiesByEqualityAndJoinsOnlyATextName)
{
    SetItems({"Sword"});
    ksl::Set(gui, "optDepotSelection", "inventory");
    ksl::Set(gui, "itemInvDepotSelected", "");
    CInstance* npc = Npc("Depot");
    // Item 99 names no item, so no picture covers the frame.
    auto slotShot = [&](const Value& rarity, const std::string& file) {
        Value slot = ksl::Struct({{"id", 99}, {"amt", 1}});
        if (!rarity.IsUndefined()) slot.Set("rarity", rarity);
        ksl::Set(player, "inv", ksl::Array({slot}));
        Open(npc);
        game.Frames(2);
        return gametest::Capture(file);
    };
    const double l = 98, t = 26, r = 98 + Width(667), b = 26 + Height(667);
    const gametest::Shot bare = slotShot(Value(), "npc-depot-rarity-none.png");
    const gametest::Shot one = slotShot(Value(1), "npc-depot-rarity-1.png");
    const gametest::Shot three = slotShot(Value(3), "npc-depot-rarity-3.png");
    ASSERT_GT(one.Differ(bare, false, l, t, r, b), 0) << "rarity 1 draws a frame";
    ASSERT_GT(three.Differ(one, false, l, t, r, b), 0) << "rarity 3 draws another grade";
    struct Case {
        const char* what;
        Value rarity;
        const gametest::Shot* looksLike;
    } cases[] = {
        {"0", Value(0), &bare},           {"5", Value(5), &bare},        {"a text", Value("high"), &bare},
        {"true", Value(true), &one},      {"false", Value(false), &bare}, {"the text 3", Value("3"), &three},
        {"3 within tolerance", Value(3.0000000001), &three},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const gametest::Shot shot = slotShot(c.rarity, "npc-depot-rarity-case.png");
        EXPECT_EQ(shot.Differ(*c.looksLike, false, l, t, r, b), 0);
        ASSERT_TRUE(g_bRunning);
    }

    // The grid: eight slots a row, and the row after the hundredth is the first again. One framed
    // slot among 801 bare ones shows where it stands.
    auto gridShot = [&](int framed) {
        Value list = ksl::Array();
        for (int k = 0; k < 801; ++k) {
            Value slot = ksl::Struct({{"id", 99}, {"amt", 1}});
            if (k == framed) slot.Set("rarity", 1);
            list.Push(slot);
        }
        ksl::Set(player, "inv", list);
        Open(npc);
        game.Frames(2);
        return gametest::Capture("npc-depot-grid.png");
    };
    const gametest::Shot grid = gridShot(-1);
    struct Place {
        int index;
        double x, y;
    } places[] = {{7, 266, 26}, {8, 98, 50}, {800, 98, 26}};
    for (const Place& p : places) {
        SCOPED_TRACE("element " + std::to_string(p.index + 1));
        const gametest::Shot shot = gridShot(p.index);
        EXPECT_GT(shot.Differ(grid, false, p.x, p.y, p.x + Width(667), p.y + Height(667)), 0);
        EXPECT_EQ(shot.Differ(grid, false, 98, 26, 98 + 8 * 24, 26 + 8 * 24), shot.Differ(grid, false, p.x, p.y, p.x + Width(667), p.y + Height(667)))
            << "nowhere else in the grid";
    }

    // The selection line: a text name is joined; a number, a bool or no name draws "Selected: " alone.
    ksl::Set(player, "inv", ksl::Array());
    const double ll = 98, lt = 236, lr = 250, lb = 250;
    Open(npc);
    game.Frames(2);
    const gametest::Shot nothing = gametest::Capture("npc-depot-selected-none.png");
    ksl::Set(gui, "itemInvDepotSelected", ksl::Struct({{"name", "Sword"}}));
    game.Frames(2);
    EXPECT_GT(gametest::Capture("npc-depot-selected-text.png").Differ(nothing, false, ll, lt, lr, lb), 0);
    for (const Value& name : {Value(5), Value(true), Value()}) {
        SCOPED_TRACE(name.Text());
        Value picked = ksl::Struct({{"sprite", 936}});
        if (!name.IsUndefined()) picked.Set("name", name);
        ksl::Set(gui, "itemInvDepotSelected", picked);
        game.Frames(2);
        EXPECT_EQ(gametest::Capture("npc-depot-selected-odd.png").Differ(nothing, false, ll, lt, lr, lb), 0);
    }
    PressAndPass(279, 12);
    EXPECT_TRUE(ClosedFully());
}

// A cancelled amount prompt leaves its id in the amount, which the next option sends.
TEST_F(NpcWindowTest, TheBankSendsTheChosenAmountAndThePromptsIdWhenItIsCancelled)
{
    ksl::Set(gui, "toBank", 1);
    ksl::Set(player, "bank", ksl::Struct({{"deposited", 1000}}));
    HostDialog_ScriptReset();
    CInstance* npc = Npc("Enoi");
    Open(npc);
    PressSprite(1427, 98, 138);  // Withdraw
    HostDialogScriptStep seventy;
    seventy.text = "70";
    HostDialog_ScriptPush(seventy);
    PressSprite(1427, 98, 118);  // Amount
    ASSERT_TRUE(RunUntil([&] { return ksl::Get(gui, "toBank") == Value("70"); }, 5000));
    PressSprite(1427, 98, 159);  // Deposit
    HostDialogScriptStep cancel;
    cancel.ok = false;
    HostDialog_ScriptPush(cancel);
    PressSprite(1427, 98, 118);
    const Value pending = ksl::Get(gui, "toBank");
    ASSERT_TRUE(pending.IsNumber()) << "the prompt's id while it is open";
    game.Frames(10);
    EXPECT_EQ(ksl::Get(gui, "toBank"), pending) << "a cancelled prompt leaves its id";
    PressSprite(1427, 98, 159);
    EXPECT_TRUE(IsOpen());
    const std::vector<std::string> sent = SentSettled({"updateBank"}, 3);
    ASSERT_EQ(sent.size(), 3u) << "a bank record with a balance asks for nothing";
    EXPECT_PRED2(gametest::SameJson, sent[0], R"({"Type":"updateBank","optionBank":"Withdraw","quantity":1})");
    EXPECT_PRED2(gametest::SameJson, sent[1], R"({"Type":"updateBank","optionBank":"Deposit","quantity":"70"})");
    EXPECT_PRED2(gametest::SameJson, sent[2],
                 R"({"Type":"updateBank","optionBank":"Deposit","quantity":)" + pending.Text() + "}");
    ASSERT_EQ(HostDialog_ScriptShown().size(), 2u);
    EXPECT_EQ(HostDialog_ScriptShown()[0].text, "What amount do you want to deposit/receive?");
}


// The bank screen needs only a `deposited` member, whatever it holds: a member holding undefined
// shows the screen with its buttons and asks for no record.
TEST_F(NpcWindowTest, ABankRecordWithADepositedMemberOfNoValueShowsTheBankScreen)
{
    ksl::Set(gui, "toBank", 1);
    ksl::Set(player, "bank", ksl::Struct({{"deposited", Value()}}));
    ASSERT_TRUE(ksl::Call("variable_struct_exists", ksl::Get(player, "bank"), "deposited").Bool());
    AllSent();
    const size_t before = GameRequests("updateBank").size();
    Open(Npc("Zamkra"));
    for (int n = 0; n < 6; ++n) Pass();
    PressSprite(1427, 98, 138);  // Withdraw
    EXPECT_TRUE(IsOpen());
    const std::vector<std::string> sent = SentSettled({"updateBank"}, before + 1);
    ASSERT_EQ(sent.size(), before + 1) << "no bare request, one Withdraw";
    EXPECT_PRED2(gametest::SameJson, sent.back(), R"({"Type":"updateBank","optionBank":"Withdraw","quantity":1})");
}

// ---- what the pages draw ----------------------------------------------------------------------

TEST_F(NpcWindowTest, PagesDrawTheirTextsColoursNotesAndButtons)
{
    const double now = ksl::CallScript(&ksl_Script_get_ms_now).Real();
    // The King's answers: red refusals, the white offer.
    struct KingCase {
        double level, expires;
        bool bought, red;
    } kings[] = {{19, now + 3600000, false, true}, {20, now + 3600000, false, false}, {30, now + 3600000, true, true},
                 {30, 0, false, true}};
    CInstance* king = Npc("King Thessor");
    for (const KingCase& c : kings) {
        SCOPED_TRACE("level " + std::to_string(c.level));
        ksl::Set(player, "level", c.level);
        ksl::Set(player, "premium", ksl::Struct({{"expires", c.expires}}));
        ksl::Set(player, "promotions", ksl::Struct({{"Advanced", ksl::Struct({{"bought", c.bought}})}}));
        Open(king);
        game.Frames(2);
        const gametest::Shot shot = gametest::Capture("npc-king.png");
        const int red = shot.Count(false, 98, 10, 270, 40, RedPixel);
        if (c.red) {
            EXPECT_GT(red, 20);
        } else {
            EXPECT_EQ(red, 0);
            EXPECT_GT(shot.Count(false, 98, 10, 270, 40, WhitePixel), 20);
        }
    }
    PressAndPass(279, 12);

    // The bank's wealth note: 1000000 and more, or above 750000.
    struct BankCase {
        double deposited;
        int note;  // 0 none, 1 millionaire, 2 almost
    } banks[] = {{1000000, 1}, {999999, 2}, {750001, 2}, {750000, 0}, {0, 0}};
    CInstance* banker = Npc("Zuhaah");
    int noteWidth[3] = {-1, -1, -1};
    for (const BankCase& c : banks) {
        SCOPED_TRACE("deposited " + std::to_string(c.deposited));
        ksl::Set(player, "bank", ksl::Struct({{"deposited", c.deposited}}));
        Open(banker);
        game.Frames(2);
        const gametest::Shot shot = gametest::Capture("npc-bank.png");
        // The rightmost white column of the note's line.
        int right = 0;
        for (int x = 98; x < 290; ++x)
            if (shot.Count(false, x, 35, x + 1, 44, WhitePixel) > 0) right = x;
        if (noteWidth[c.note] < 0) noteWidth[c.note] = right;
        EXPECT_EQ(right, noteWidth[c.note]) << "the same note draws the same line";
    }
    EXPECT_EQ(noteWidth[0], 0) << "no note";
    EXPECT_GT(noteWidth[1], 98);
    EXPECT_GT(noteWidth[2], noteWidth[1]) << "the longer note";
    PressAndPass(279, 12);

    // The depot's button looks the same whether an item is picked or not.
    SetItems({"Sword"});
    ksl::Set(player, "inv", ksl::Array({ksl::Struct({{"id", 0}, {"amt", 1}})}));
    ksl::Set(gui, "optDepotSelection", "inventory");
    ksl::Set(gui, "itemInvDepotSelected", "");
    Open(Npc("Depot"));
    game.Frames(2);
    const gametest::Shot none = gametest::Capture("npc-depot-none.png");
    PressSprite(667, 98, 26);
    game.Frames(2);
    const gametest::Shot picked = gametest::Capture("npc-depot-picked.png");
    EXPECT_EQ(picked.Differ(none, false, 254, 236, 254 + Width(466), 236 + Height(466)), 0);
}


// A quest page draws its text only for a record one of its rules takes: with none, only the frame
// (the last rules of Herold and the souls count every other record, so one unknown record shows).
TEST_F(NpcWindowTest, QuestPagesWithoutARecordTheirRulesTakeDrawOnlyTheFrame)
{
    struct Case {
        const char* npc;
        const char* records;
        std::vector<int> ids;
        bool text;
    } cases[] = {
        {"Herold", "accessTeleport", {}, false},          {"Herold", "accessTeleport", {5}, true},
        {"Herold", "accessTeleport", {24, 1, 19}, true},  {"A Pure Soul", "quests", {28, 30, 31}, false},
        {"A Pure Soul", "quests", {32}, true},            {"A Lonely Soul", "quests", {}, false},
        {"A Lonely Soul", "quests", {5}, true},           {"Death Archangel", "quests", {}, false},
        {"Nhir The Priest", "quests", {}, false},         {"Nhir The Priest", "quests", {30, 28}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.npc) + " with " + std::to_string(c.ids.size()) + " records");
        Value records = ksl::Array();
        for (int id : c.ids) records.Push(ksl::Struct({{"id", id}}));
        ksl::Set(player, "accessTeleport", ksl::Array());
        ksl::Set(player, "quests", ksl::Array());
        ksl::Set(player, c.records, records);
        Open(Npc(c.npc));
        game.Frames(2);
        const gametest::Shot shot = gametest::Capture("npc-quest-frame.png");
        const int white = shot.Count(false, 98, 10, 270, 40, WhitePixel);
        if (c.text) {
            EXPECT_GT(white, 20);
        } else {
            EXPECT_EQ(white, 0);
        }
        EXPECT_TRUE(IsOpen());
        PressAndPass(279, 12);
        EXPECT_FALSE(IsOpen());
    }
}

// The quest-log request answers an empty list of records; records that are no list at all (a
// number, a text, a struct) have no length, so the page asks nothing, draws no text and stays
// open with only its frame.
TEST_F(NpcWindowTest, QuestLogPagesAskNothingForRecordsThatAreNoList)
{
    // The records are made in the loop and stored at once (the collector sees nothing held in C++).
    struct Case {
        const char* npc;
        const char* records;
        const char* json;
        const char* request;
        size_t sent;  // per pass
        bool open;
    } cases[] = {
        {"Dallas", "accessTeleport", "5", "questLogStartRaamuzah", 0, true},
        {"Dallas", "accessTeleport", "\"x\"", "questLogStartRaamuzah", 0, true},
        {"Dallas", "accessTeleport", "[]", "questLogStartRaamuzah", 1, true},
        {"Kazzal", "accessTeleport", R"({"id": 2})", "questLogStartJungla", 0, true},
        {"Moraks", "quests", "3", "questLogBosses", 0, true},
        {"Moraks", "quests", "[]", "questLogBosses", 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.npc) + " " + c.json);
        const size_t base = GameRequests(c.request).size();
        ksl::Set(player, "level", 90);
        ksl::Set(player, c.records, ksl::Call("json_parse", c.json));
        Open(Npc(c.npc));
        game.Frames(5);
        EXPECT_EQ(IsOpen(), c.open);
        if (c.sent && c.open) {
            // An empty list asks in every pass the page stays open.
            EXPECT_GE(SentSettled({c.request}, base + 5 * c.sent).size(), base + 5 * c.sent);
        } else {
            EXPECT_EQ(SentSettled({c.request}, base + c.sent).size(), base + c.sent);
        }
        if (c.open) {
            const gametest::Shot shot = gametest::Capture("npc-quest-log.png");
            EXPECT_EQ(shot.Count(false, 98, 10, 270, 40, WhitePixel), 0) << "no text";
            PressAndPass(279, 12);
            EXPECT_FALSE(IsOpen()) << "the close button of the common end";
        }
    }
}

// Records the server sent as something other than a list have no length: there is no empty list
// to start a quest log for, so nothing is asked and the window stays open with what the level
// shows (Kazzal's drunk text below level 80).
TEST_F(NpcWindowTest, ServerUpdatesWhoseRecordsAreNoListAskNothingAndShowTheLevelText)
{
    struct Case {
        const char* npc;
        const char* records;
        const char* value;  // JSON of the update's records
        double level;
        const char* request;
        bool lowText;  // the drunk text at (93, 51)
    } cases[] = {
        {"Kazzal", "accessTeleport", "5", 50, "questLogStartJungla", true},
        {"Kazzal", "accessTeleport", R"({"id":4,"allow":true})", 90, "questLogStartJungla", false},
        {"Dallas", "accessTeleport", R"("none")", 90, "questLogStartRaamuzah", false},
        {"Moraks", "quests", "5", 90, "questLogBosses", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.npc) + " with " + c.value);
        ksl::Set(player, "level", c.level);
        const bool access = std::string(c.records) == "accessTeleport";
        PushAndSettle({access ? std::string(R"({"event":"updateAccess","entityId":1,"accessTeleport":)") + c.value +
                                    R"(,"inv":[],"msg":""})"
                              : std::string(R"({"event":"updateQuests","entityId":1,"quests":)") + c.value + "}"});
        ASSERT_FALSE(ksl::Get(player, c.records).IsArray()) << "the update stored what it carried";
        const size_t base = GameRequests(c.request).size();
        Open(Npc(c.npc));
        game.Frames(10);
        EXPECT_TRUE(IsOpen());
        const gametest::Shot shot = gametest::Capture("npc-records-no-list.png");
        EXPECT_EQ(shot.Count(false, 93, 51, 270, 70, WhitePixel) > 20, c.lowText);
        EXPECT_EQ(shot.Count(false, 98, 10, 270, 40, WhitePixel), 0) << "no mission text";
        EXPECT_FALSE(RunUntil([&] { return GameRequests(c.request).size() > base; }, 500)) << "nothing asked";
        PressAndPass(279, 12);
        EXPECT_TRUE(ClosedFully());
    }
}

// ---- records of shapes no page expects ----------------------------------------------------------

// What the pages read, as a server might send it wrong: texts where numbers belong, numbers where
// records belong, short lists, records without their fields.
const char* kOddRecords = R"({
  "character": {
    "level": 90,
    "inv": ["a text", 7, {"id": 2, "rarity": "high", "amt": "lots", "rarityLevel": [1]}, {"id": 9999, "rarity": 2, "amt": 3},
            {"rarity": 1}],
    "depot": [null, {"id": 2, "amt": "lots", "rarity": "high"}, {"id": 0.5, "amt": 2}],
    "accessTeleport": [5, "x", {"id": [26]}, {"id": 7, "allow": "no"}, {"id": 4, "allow": {}}],
    "quests": [{"id": 26, "opened": "yes"}, 3, {"id": {"n": 32}}],
    "bless": [1, "x"],
    "promotions": {"Advanced": 5},
    "taskPoints": {"n": 1},
    "taskKills": "many",
    "dailyTasks": {"0": 5, "1": {"toKill": [1], "type": {"t": 1}, "killed": "x"}},
    "bank": {"deposited": "lots"}
  },
  "message": {
    "taskCollection": [5, {"type": 1, "levelReq": "x", "monster": 3, "idTask": 1},
                       {"type": "2", "levelReq": 1, "monster": {"name": "Rat"}, "idTask": 2, "reward": 7}],
    "dailyTasks": "x",
    "forgeItems": [3, {"id": 2, "reqItems": 5}, {"id": 2, "reqItems": [7, {"id": "x"}]}]
  }
})";

class NpcWindowOddRecordsTest : public NpcWindowTest {
protected:
    const char* Character() const override { return kOddRecords; }
};

// Every page over those records: each draws on, skipping only the use of a value it cannot order
// (one line per kind), and its close button closes it; the game goes on.
TEST_F(NpcWindowOddRecordsTest, EveryPageDrawsOnAndClosesWhateverTheRecordsHold)
{
    ASSERT_TRUE(ksl::Get(player, "inv").IsArray()) << "the character was entered";
    struct Case {
        const char* npc;
        const char* guiVariable;  // set on the controller before the page opens (or null)
        Value guiValue;
        Value currentTask;
    } cases[] = {
        {"Vili", nullptr, Value(), -1},
        {"Adam", nullptr, Value(), -1},
        {"Omar", "optionDailySelected", -1, -1},
        {"Omar", "optionDailySelected", "Task", -1},
        {"Omar", "optionDailySelected", "Forge", -1},
        {"Omar", "optionDailySelected", "Improve", -1},
        {"Odin", nullptr, Value(), -1},
        {"Herold", nullptr, Value(), -1},
        {"A Pure Soul", nullptr, Value(), -1},
        {"A Lonely Soul", nullptr, Value(), -1},
        {"Death Archangel", nullptr, Value(), -1},
        {"Nhir The Priest", nullptr, Value(), -1},
        {"Exchanger", nullptr, Value(), -1},
        {"Book2", nullptr, Value(), -1},
        {"Moraks", nullptr, Value(), -1},
        {"Protector Munir", nullptr, Value(), -1},
        {"Arny", "taskSelected", -1, -1},
        {"Arny", nullptr, Value(), 2},
        {"Arny", nullptr, Value(), "x"},
        {"Depot", "optDepotSelection", "inventory", -1},
        {"Depot", "optDepotSelection", "depot", -1},
        {"Dallas", nullptr, Value(), -1},
        {"Azzael", nullptr, Value(), -1},
        {"King Thessor", nullptr, Value(), -1},
        {"Oraculum", nullptr, Value(), -1},
        {"Caronte", nullptr, Value(), -1},
        {"Death Servant", nullptr, Value(), -1},
        {"Zorak", nullptr, Value(), -1},
        {"Kazzal", nullptr, Value(), -1},
        {"Zamuel", nullptr, Value(), -1},
        {"Seller", nullptr, Value(), -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.npc) + " " + c.guiValue.Text() + " task " + c.currentTask.Text());
        if (c.guiVariable) ksl::Set(gui, c.guiVariable, c.guiValue);
        // The selection the forge and improve pages show: the record with the unordered rarity.
        ksl::Set(gui, "forgeItemSelected", ksl::Get(player, "inv").At(2));
        ksl::Set(player, "currentTask", c.currentTask);
        Open(Npc(c.npc));
        game.Frames(3);
        ASSERT_TRUE(g_bRunning);
        EXPECT_TRUE(IsOpen());
        PressAndPass(279, 12);
        EXPECT_TRUE(ClosedFully());
    }
    EXPECT_FALSE(DebugContains("Skipped window")) << "no page lost a whole pass";
    // The inventory's slots were made readable as they entered (a rarity that is no number left
    // out); the other records are read as they came.
    EXPECT_TRUE(DebugContains("Skipped server value of \"ResChar\" character.inv[].rarity: a text, left out"));
    for (const char* kind : {"item amount", "task entry", "bank balance"}) {
        const std::string prefix = std::string("Skipped ") + kind + ": ";
        int lines = 0;
        for (const std::string& line : DebugLines()) lines += line.rfind(prefix, 0) == 0;
        EXPECT_EQ(lines, 1) << prefix << "written once for the kind";
    }
}

// A level that is no number is left out, and the new player has level 0 (written once): every page that
// reads it shows what it shows a new player and stays usable.
class NpcWindowTextLevelTest : public NpcWindowTest {
protected:
    const char* Character() const override
    {
        return R"({"character": {"level": "high", "accessTeleport": [{"id": 29}, {"id": 10}, {"id": 4, "allow": false}]},
                   "message": {"taskCollection": [{"type": 1, "levelReq": 1, "monster": {"name": ["Rat"]}, "idTask": 1}]}})";
    }
};

// A level the pages cannot multiply or order (a text) raises the script error of their reads: it
// skips the window's pass, written once, and the game goes on; the close button of the next pass
// still closes.
TEST_F(NpcWindowTest, ALevelThatIsNoNumberSkipsThePagesPassThatReadsIt)
{
    ksl::Set(player, "accessTeleport", ksl::Array({ksl::Struct({{"id", 29}})}));
    ksl::Set(player, "level", "high");
    for (const char* name : {"Odin", "Azzael"}) {
        SCOPED_TRACE(name);
        Open(Npc(name));
        game.Frames(3);
        ASSERT_TRUE(g_bRunning);
        EXPECT_TRUE(IsOpen());
    }
    EXPECT_TRUE(DebugContains("Skipped window menu_shop_npc_draw")) << "the pass that read the level";
    ksl::Set(player, "level", 12);
    Open(Npc("Odin"));
    game.Frames(2);
    PressAndPass(279, 12);
    EXPECT_TRUE(ClosedFully());
}

TEST_F(NpcWindowTextLevelTest, PagesReadingTheLevelTreatItAsZero)
{
    ASSERT_EQ(ksl::Get(player, "level"), Value(0)) << "the character was entered";
    for (const char* name : {"Odin", "Arny", "Azzael", "Kazzal", "King Thessor", "Oraculum", "Death Servant", "Frello",
                             "Protector Melchor"}) {
        SCOPED_TRACE(name);
        Open(Npc(name));
        game.Frames(3);
        ASSERT_TRUE(g_bRunning);
        EXPECT_TRUE(IsOpen());
        PressAndPass(279, 12);
        EXPECT_TRUE(ClosedFully());
    }
    EXPECT_FALSE(DebugContains("Skipped window")) << "no page lost a whole pass";
    int lines = 0;
    for (const std::string& line : DebugLines())
        lines += line.rfind("Skipped server value of \"ResChar\" character.level: a text, left out", 0) == 0;
    EXPECT_EQ(lines, 1);
}

}  // namespace

namespace {

bool Bright(const uint8_t* p) { return p[0] > 220 && p[1] > 220 && p[2] > 220; }

// The page texts are drawn as given: the longest lines of the quest and Omar pages run past the
// window's right edge (sprite 1419 from x 95) at their full width.
TEST_F(NpcWindowTest, LongPageLinesAreDrawnAtTheirFullWidth)
{
    SetItems({"Sword", "Axe", "Bow"});
    ksl::Set(player, "inv", ksl::Array({ksl::Struct({{"id", 2}, {"rarity", 2}, {"rarityLevel", 3}})}));
    ksl::SetGlobal("forgeItems", ksl::Array());
    struct Case {
        const char* npc;
        std::vector<int> access;
        Value omarPage;  // optionDailySelected for Omar
        double y;        // the text block's anchor
        bool middle;     // anchored at its vertical middle (else at its top)
        int line;        // the long line's index in the block
        const char* what;
    } cases[] = {
        {"Vili", {26}, Value(), 10, false, 13, "Soul spheres, ... big gems"},
        {"Odin", {23}, Value(), 10, false, 4, "Nordic mythology ... most complex"},
        {"Adam", {}, Value(), 10, false, 3, "If you do not have any, ... Arny"},
        {"Omar", {}, "Forge", 138, true, 0, "the astral gem requirement"},
        {"Omar", {}, "Improve", 10, false, 4, "Each rarity has different levels ..."},
    };
    const double right = 95 + Width(1419);
    ksl::Call("draw_set_font", ksl::Global("GUI_outline"));
    const double lineHeight = ksl::Call("string_height", "M").Real() * 0.5;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.npc) + ": " + c.what);
        Value records = ksl::Array();
        for (int id : c.access) records.Push(ksl::Struct({{"id", id}}));
        ksl::Set(player, "accessTeleport", records);
        ksl::Set(gui, "optionDailySelected", c.omarPage.IsUndefined() ? Value(-1) : c.omarPage);
        ksl::Set(gui, "forgeItemSelected", ksl::Get(player, "inv").At(0));
        Open(Npc(c.npc));
        game.Frames(3);
        const gametest::Shot shot = gametest::Capture(std::string("npc-long-line-") + c.npc + ".png");
        ASSERT_TRUE(IsOpen());
        const double top = (c.middle ? c.y - lineHeight / 2 : c.y) + c.line * lineHeight, bottom = top + lineHeight;
        EXPECT_GT(shot.Count(false, right - 40, top, right - 2, bottom, Bright), 10) << "the line is drawn";
        EXPECT_GT(shot.Count(false, right - 2, top, right + 9, bottom, Bright), 0) << "its end runs past the edge";
        PressAndPass(279, 12);
        ASSERT_FALSE(IsOpen());
    }
}

}  // namespace

// Four slots to a row in both areas, the fifth starting the next row 24 pixels down; the sell area
// greys the pictures of the items that the player holds none of, and follows the inventory.
TEST_F(NpcWindowTest, TheShopLaysOutFourSlotsARowAndGreysWhatThePlayerLacks)
{
    Value items = ksl::Array();
    for (int i = 0; i < 16; ++i) {
        Value tags = ksl::Array();
        if (i < 6)
            tags = ksl::Array({ksl::Struct({{"id", "potion"}, {"npc", "Trader"}}),
                               ksl::Struct({{"id", "price"}, {"npc", "Trader"}, {"val", 4 * (i + 1)}})});
        items.Push(ksl::Struct({{"name", "Ware " + std::to_string(i)}, {"sprite", 936}, {"tags", tags}}));
    }
    ksl::SetGlobal("items", items);
    ksl::Set(gui, "itemSelected", "");
    ksl::Set(gui, "actionDecided", "");
    ksl::Set(player, "inv", ksl::Array({ksl::Struct({{"id", 5}, {"amt", 1}})}));
    Open(Npc("Trader"));
    game.Frames(2);
    struct Case {
        double x, y;
        const char* name;
        const char* action;
        const char* price;
    } cases[] = {
        {100 + 24 * 3, 26, "Ware 3", "buy", "16"},   {100, 26 + 24, "Ware 4", "buy", "20"},
        {100 + 24, 26 + 24, "Ware 5", "buy", "24"},  {200, 26 + 24, "Ware 4", "sell", "5"},
        {200 + 24, 26 + 24, "Ware 5", "sell", "6"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.action);
        ksl::Set(gui, "actionDecided", "");
        PressAndPass(c.x + 12, c.y + 12);
        EXPECT_EQ(game::npc::Field(ksl::Get(gui, "itemSelected"), "name").Text(), c.name);
        EXPECT_EQ(ksl::Get(gui, "actionDecided").Text(), c.action);
        EXPECT_EQ(ksl::Get(gui, "itemPrice").Text(), c.price);
    }
    // No slot past the sixth: the third place of the second row stays empty.
    ksl::Set(gui, "actionDecided", "");
    PressAndPass(100 + 48 + 12, 50 + 12);
    EXPECT_EQ(ksl::Get(gui, "actionDecided").Text(), "");

    // Ware 4 (sell slot at 200, 50) is lacking, Ware 5 (224, 50) is held; then Ware 4 comes.
    game.Frames(2);
    const gametest::Shot lacking = gametest::Capture("npc-shop-lacking.png");
    ksl::Set(player, "inv", ksl::Array({ksl::Struct({{"id", 5}, {"amt", 1}}), ksl::Struct({{"id", 4}, {"amt", 1}})}));
    game.Frames(2);
    const gametest::Shot held = gametest::Capture("npc-shop-held.png");
    EXPECT_GT(held.Differ(lacking, false, 204, 54, 220, 70), 20) << "the picture brightens once held";
    EXPECT_EQ(held.Differ(lacking, false, 228, 54, 244, 70), 0) << "a held item's picture stays";
    EXPECT_EQ(held.Differ(lacking, false, 104, 54, 120, 70), 0) << "the buy area is never greyed";
    PressAndPass(279, 12);
}

// Below level 80 Kazzal draws only his drunk words, lower than the page texts (from (93, 51));
// from 80 on his records' texts stand at the top; without any record nothing but the frame.
TEST_F(NpcWindowTest, KazzalBelowLevel80SaysOnlyHisDrunkWordsLowerDown)
{
    struct Case {
        double level;
        std::vector<std::pair<int, Value>> records;
        bool top;  // white text in the top band
        int low;   // white text in the band under it (-1: not looked at)
    } cases[] = {
        {50, {{2, false}, {3, false}, {4, true}}, false, 1},
        {79, {{9, true}}, false, 1},
        {79, {}, false, 0},
        {80, {{4, true}}, true, -1},
        {90, {{3, true}}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("level " + std::to_string(c.level) + " with " + std::to_string(c.records.size()) + " records");
        ksl::Set(player, "level", c.level);
        ksl::Set(player, "accessTeleport", Records(c.records, "allow"));
        Open(Npc("Kazzal"));
        game.Frames(2);
        const gametest::Shot shot = gametest::Capture("npc-kazzal.png");
        EXPECT_EQ(shot.Count(false, 98, 10, 270, 40, WhitePixel) > 20, c.top);
        if (c.low >= 0) {
            EXPECT_EQ(shot.Count(false, 93, 51, 270, 62, WhitePixel) > 20, c.low == 1);
        }
        EXPECT_TRUE(IsOpen());
        PressAndPass(279, 12);
        EXPECT_FALSE(IsOpen());
    }
}
