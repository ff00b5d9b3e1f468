// The party invitation, other-player, trade offers, inventory and outfit windows in the game
// running against the stand-in: opened as the player or the server opens them, driven through
// the window's mouse and touch pointers, prompts answered by the scripted dialog back end, the
// requests read back from the stand-in's record and what matters on screen read back as pixels.
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "EntityFixture.h"
#include "Files/IO/IO_Main.h"
#include "Files/Run/Run_Main.h"
#include "Host/Dialog/Host_Dialog.h"
#include "game/GameAssets.h"
#include "game/objects/objGUI.h"
#include "game/scripts/Dispatch.h"
#include "game/scripts/WinInventory.h"

using ksl::Value;

KSL_DECLARE_SCRIPT(scrSend);

namespace {

constexpr int kOtherId = 500;  // the stand-in's other player, "Other"
const Value kNoone(ksl::kNoone);

bool Green(const uint8_t* p) { return p[1] > 150 && p[0] < 90 && p[2] < 90; }
bool Red(const uint8_t* p) { return p[0] > 150 && p[1] < 90 && p[2] < 90; }
bool Bright(const uint8_t* p) { return p[0] > 200 && p[1] > 200 && p[2] > 200; }

// Item 3 is a chest armour, 4 a sword, 5 a potion; the player carries 3 and 5 (inventory slots 0
// and 1), and item 184, which cannot be sold (slot 2).
const char* kCharacter = R"({
  "character": {
    "inv": [{"id": 3, "amt": 1, "rarity": 4}, {"id": 5, "amt": 7, "rarity": 0}, {"id": 184, "amt": 2, "rarity": -1}]
  },
  "itemCount": 190,
  "items": {
    "3": {"name": "Plate", "sprite": 475, "tags": [{"id": "chest", "val": 5, "vocation": 2, "level": 12}]},
    "4": {"name": "Sword", "sprite": 475, "tags": [{"id": "melee", "val": 12, "bonusSkill": 3, "bonusType": "B", "vocation": 20}]},
    "5": {"name": "Mana Potion", "sprite": 475, "tags": [{"id": "potion", "mp": 40, "vocation": 16}]},
    "6": {"name": "Amulet", "sprite": 475, "tags": []},
    "7": {"name": "Amulet Of The Seven Seas Of The Far North And Of The Long Winter", "sprite": 475, "tags": []}
  }
})";

class PlayerWindowsTest : public gametest::WorldEntityTest {
protected:
    void Enter()
    {
        ASSERT_TRUE(standin.Control("character", kCharacter));
        EnterWorld();
        gui = Gui();
        ASSERT_NE(gui, nullptr);
        other = Entity(kOtherId);
        ASSERT_NE(other, nullptr);
        HostDialog_ScriptReset();
        Sent();
    }
    void ExpectSent(const std::vector<std::string>& expected)
    {
        const std::vector<std::string> sent = Sent();
        ASSERT_EQ(sent.size(), expected.size()) << (sent.empty() ? std::string("nothing sent") : sent[0]);
        for (size_t i = 0; i < sent.size(); ++i) EXPECT_PRED2(gametest::SameJson, sent[i], expected[i]);
    }
    void Install(const char* logic)
    {
        const std::string draw = std::string(logic) + "_draw";
        ksl::Set(gui, "menu_state", game::ScriptId(logic));
        ksl::Set(gui, "menu_state_draw", game::ScriptId(draw.c_str()));
    }
    bool IsOpen(const char* logic) const { return ksl::Get(gui, "menu_state") == game::ScriptId(logic); }
    bool Closed() const { return IsOpen("menu_closed") && ksl::Get(gui, "menu_state_draw") == game::ScriptId("menu_closed_draw"); }
    // A touch contact down (pointer records are taken in order: the first is device 0, the
    // second device 1) and up again.
    void Touch(int pointer, double x, double y) { IO_OnPointerDown(pointer, WindowX(x), WindowY(y)); }
    void Untouch(int pointer, double x, double y) { IO_OnPointerUp(pointer, WindowX(x), WindowY(y)); }
    // A prompt answer queued for the next dialog; polls > 0 keeps it open for that many polls.
    static void Answer(const char* text, int polls = 0)
    {
        HostDialogScriptStep step;
        step.ok = text != nullptr;
        step.text = text ? text : "";
        step.polls = polls;
        HostDialog_ScriptPush(step);
    }
    // Whether the open window's logic half takes the press of this step at (x, y) from the world
    // (menu_clicked lives for one device pass of the HUD, so the half is asked again here; only
    // for presses whose effects do not repeat).
    bool TakesPress(double x, double y)
    {
        ksl::Set(gui, "menu_clicked", false);
        ksl::With(Value(gui), [&](CInstance*) {
            Value args[] = {Value(x), Value(y), Value(0), Value()};
            game::hud::CallWindow(ksl::Get(gui, "menu_state"), 3, args);
        });
        return ksl::Get(gui, "menu_clicked").Bool();
    }
    static double Width(int sprite) { return ksl::Call("sprite_get_width", sprite).Real(); }
    static double Height(int sprite) { return ksl::Call("sprite_get_height", sprite).Real(); }

    CInstance* gui = nullptr;
    CInstance* other = nullptr;
};

// ---- party invitation -----------------------------------------------------------------------

// The accept button's rectangle is (152, 171)-(192, 185), the deny button's (208, 171)-(248, 185),
// inside the panel (140, 146)-(260, 186).
TEST_F(PlayerWindowsTest, ThePartyInvitationIsAnsweredFromTheDeviceThatPressedAButton)
{
    ASSERT_NO_FATAL_FAILURE(Enter());
    // The inviter's name goes through the text element's tag rules: its colour tag colours it.
    ksl::Set(other, "name", "[c_red]Mallory");
    const std::string invite = R"({"event":"partyInvite","entityId":1,"partyId":)" + std::to_string(kOtherId) + "}";
    PushDeltas({invite});
    ASSERT_TRUE(RunUntil([&] { return IsOpen("menu_party_reply"); }, 5000)) << "the server's update opens it";
    EXPECT_EQ(ksl::Get(player, "inviteId").Real(), kOtherId);
    game.Frames(1);
    const gametest::Shot shot = gametest::Capture("party-invite.png");
    EXPECT_GT(shot.Count(false, 152, 171, 192, 185, Green), 3) << "\"Accept\" in green";
    EXPECT_GT(shot.Count(false, 208, 171, 248, 185, Red), 3) << "\"Deny\" in red";
    // The name's colour tag is obeyed: the name and the message after it are red.
    EXPECT_GT(shot.Count(false, 140, 146, 260, 168, Red), 30) << "the inviter's message";
    EXPECT_EQ(shot.Count(false, 140, 146, 260, 168, Bright), 0);

    struct Case {
        const char* what;
        int device;
        double x, y;
        int button;
        const char* reply;  // null: nothing sent, the window stays
    } cases[] = {
        {"accept, left button", 0, 160, 178, 1, "accept"},
        {"deny, right button", 0, 220, 178, 3, "reject"},
        {"accept on the bottom-right edge", 0, 192, 185, 2, "accept"},
        {"on the panel beside the buttons", 0, 145, 150, 1, nullptr},
        {"deny by a second contact", 1, 230, 180, 0, "reject"},
        {"accept by a second contact", 1, 170, 175, 0, "accept"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Install("menu_party_reply");
        ksl::Set(gui, "menu_clicked", false);
        game.Frames(1);
        if (c.device == 0) {
            Press(c.x, c.y, c.button);
            if (!c.reply) {
                EXPECT_FALSE(TakesPress(c.x, c.y));
            }
            Release(c.x, c.y, c.button);
        } else {
            // The first contact rests on the panel since an earlier step; only the second one
            // goes down in the step that answers.
            Touch(1, 145, 150);
            game.Frames(1);
            Touch(2, c.x, c.y);
            game.Frames(1);
            Untouch(2, c.x, c.y);
            Untouch(1, 145, 150);
            game.Frames(1);
        }
        EXPECT_EQ(Closed(), c.reply != nullptr);
        if (c.reply)
            ExpectSent({std::string(R"({"Type":"PartyReply","partyReply":")") + c.reply + "\"}"});
        else
            ExpectSent({});
    }

    // Both contacts go down on "Accept" in one step: device 0 answers and closes, so device 1
    // already runs the closed pair.
    Install("menu_party_reply");
    game.Frames(1);
    Touch(1, 160, 178);
    Touch(2, 170, 178);
    game.Frames(1);
    Untouch(1, 160, 178);
    Untouch(2, 170, 178);
    game.Frames(1);
    EXPECT_TRUE(Closed());
    ExpectSent({R"({"Type":"PartyReply","partyReply":"accept"})"});
}

// ---- other player -----------------------------------------------------------------------------

// The card's invite button is (168, 117)-(232, 129), the trade button (168, 132)-(232, 144), the
// close button (233, 58) and 12 by 12.
TEST_F(PlayerWindowsTest, TheOtherPlayersCardInvitesOnlyWhenItMayAndOpensTheOffers)
{
    ASSERT_NO_FATAL_FAILURE(Enter());
    const Value none = Value::NullPointer();
    // Script arrays and structs are made where they are stored: the collector sees only what the
    // game holds.
    const char* offers = R"([{"item":4,"price":90,"amt":1}])";
    struct Case {
        const char* what;
        Value theirParty, myParty;
        const char* shop;
        double x, y;
        const char* sent;  // the request, or null
        const char* opens;  // the pair open afterwards
        bool clicked;
    } cases[] = {
        {"invite", none, none, "[]", 200, 123, R"({"Type":"PartyInvite","entityId":500})", "menu_otherPlayer", true},
        {"invite as the party's leader", none, Value(1), "[]", 200, 123, R"({"Type":"PartyInvite","entityId":500})",
         "menu_otherPlayer", true},
        {"they are in a party", Value(9), none, "[]", 200, 123, nullptr, "menu_otherPlayer", true},
        {"I am not the leader", none, Value(9), "[]", 200, 123, nullptr, "menu_otherPlayer", true},
        {"not selling", none, none, "[]", 200, 138, nullptr, "menu_otherPlayer", false},
        {"view the offers", none, none, offers, 200, 138, nullptr, "other_player_offert", true},
        {"close", none, none, offers, 236, 61, nullptr, "menu_closed", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ksl::Set(other, "partyId", c.theirParty);
        ksl::Set(player, "partyId", c.myParty);
        ksl::Set(other, "tradeShop", ksl::Call("json_parse", c.shop));
        ksl::Set(gui, "viewTarget", Value(other));
        ksl::Set(gui, "viewOfferts", false);
        Install("menu_otherPlayer");
        game.Frames(2);
        Press(c.x, c.y);
        if (!c.sent && IsOpen("menu_otherPlayer")) {
            EXPECT_EQ(TakesPress(c.x, c.y), c.clicked);
        }
        Release(c.x, c.y);
        EXPECT_TRUE(IsOpen(c.opens));
        ExpectSent(c.sent ? std::vector<std::string>{c.sent} : std::vector<std::string>{});
        if (std::string(c.opens) == "other_player_offert") {
            EXPECT_TRUE(ksl::Get(gui, "viewOfferts").Bool());
        }
    }
    ksl::Set(player, "partyId", none);
    ksl::Set(other, "partyId", none);

    // The card closes by itself for a player named "Thessor", for PvP mode on, and for a
    // viewed player that is gone.
    struct Closing {
        const char* what;
        std::function<void()> make, undo;
    } closing[] = {
        {"Thessor", [&] { ksl::Set(other, "name", "Thessor"); }, [&] { ksl::Set(other, "name", "Other"); }},
        {"PvP on", [&] { ksl::Get(player, "pvp").Set("enabled", 1); }, [&] { ksl::Get(player, "pvp").Set("enabled", 0); }},
        {"gone", [&] { ksl::Set(gui, "viewTarget", kNoone); }, [] {}},
    };
    for (const Closing& c : closing) {
        SCOPED_TRACE(c.what);
        ksl::Set(gui, "viewTarget", Value(other));
        Install("menu_otherPlayer");
        c.make();
        game.Frames(1);
        EXPECT_TRUE(Closed());
        c.undo();
    }
}

// The guild line (centred at y 98 under the level) is the guild's name whenever the guild is not
// -1; a guild the server sent as a text has no name to read, and the card's pass is given up there
// (reported, the game going on, the card still open), as for any value the card cannot read.
TEST_F(PlayerWindowsTest, TheOtherPlayersCardShowsTheGuildLineUnlessTheGuildIsMinusOne)
{
    ASSERT_NO_FATAL_FAILURE(Enter());
    struct Case {
        const char* guild;  // the guild the server sends for the other player
        bool line;
        bool givenUp;  // the pass stops at the guild's name
    } cases[] = {{R"({"name":"Wolves"})", true, false}, {"-1", false, false}, {R"("Wolves")", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.guild);
        PushAndSettle({std::string(R"({"event":"guildUpdate","entityId":500,"guild":)") + c.guild + "}"});
        ksl::Set(gui, "viewTarget", Value(other));
        Install("menu_otherPlayer");
        game.Frames(2);
        ASSERT_TRUE(g_bRunning);
        ASSERT_TRUE(IsOpen("menu_otherPlayer"));
        const gametest::Shot shot = gametest::Capture("other-player-guild.png");
        const int lit = shot.Count(false, 160, 96, 240, 101, Bright);
        if (c.line)
            EXPECT_GT(lit, 5);
        else
            EXPECT_EQ(lit, 0);
        EXPECT_EQ(DebugContains("Skipped window menu_otherPlayer_draw"), c.givenUp);
    }
}

// ---- the other player's offers ------------------------------------------------------------------

TEST_F(PlayerWindowsTest, BuyingFromAnotherPlayerAsksTheAmountAndSendsTheOfferPressedLast)
{
    ASSERT_NO_FATAL_FAILURE(Enter());
    const char* shop = R"([{"item":4,"price":90,"amt":1},{"item":3,"price":15,"amt":6},{"item":5,"price":2,"amt":40}])";
    ksl::Set(other, "tradeShop", ksl::Call("json_parse", shop));
    ksl::Set(gui, "viewTarget", Value(other));
    ksl::Set(gui, "viewOfferts", true);
    Install("other_player_offert");
    game.Frames(2);
    // Cells at (100, 16), (198, 16) and (100, 64); each "Buy" button at the cell's (8, 26).
    const gametest::Shot shot = gametest::Capture("trade-offers.png");
    const gametest::Shot empty = [&] {
        ksl::Set(other, "tradeShop", ksl::Array());
        game.Frames(1);
        return gametest::Capture("trade-offers-empty.png");
    }();
    ksl::Set(other, "tradeShop", ksl::Call("json_parse", shop));
    for (double cy : {16.0, 64.0}) EXPECT_GT(shot.Differ(empty, false, 100, cy, 124, cy + 24), 20) << cy;
    EXPECT_GT(shot.Differ(empty, false, 198, 16, 222, 40), 20);
    EXPECT_EQ(shot.Differ(empty, false, 198, 64, 222, 88), 0) << "no fourth offer";

    // The first "Buy" prompt is still open when another offer's is pressed: only the newest
    // prompt is answered, with the offer pressed last.
    Answer("9", 40);
    Click(198 + 8 + 2, 16 + 26 + 2);
    EXPECT_TRUE(IsOpen("other_player_offert"));
    Answer("4");
    Click(100 + 8 + 2, 64 + 26 + 2);
    for (int i = 0; i < 60; ++i) game.Frames(1);
    ExpectSent({R"({"Type":"buyOffert","entityId":500,"offert":{"item":5,"price":2,"amt":40},"itemAmt":"4"})"});
    EXPECT_EQ(ksl::Get(gui, "idSeller").Real(), kOtherId);

    // A press on a cell outside its button does nothing; the close button closes.
    Click(100 + 30, 16 + 10);
    EXPECT_TRUE(IsOpen("other_player_offert"));
    ExpectSent({});
    Click(280, 12);
    EXPECT_TRUE(Closed());
}

// ---- inventory ----------------------------------------------------------------------------------

// The click grid starts at (98, 163), slots 24 pixels; the button rectangles are fixed: use
// (201, 212), drop (201, 232), set drop (265, 232), each 40 by 12, and offer (244, 210).
class InventoryWindowTest : public PlayerWindowsTest {
protected:
    void Open()
    {
        ASSERT_NO_FATAL_FAILURE(Enter());
        ksl::With(Value(gui), [](CInstance*) { game::hud::ToggleWindow("menu_inventory"); });
        game.Frames(1);
        ASSERT_TRUE(IsOpen("menu_inventory"));
    }
    static double SlotX(int column) { return 98 + column * 24 + 5; }
    static constexpr double kRowY = 170;
    double Selected() const { return ksl::Get(gui, "slot_selected").Real(); }
};

TEST_F(InventoryWindowTest, ASlotIsSelectedOnReleaseAndAnEmptyOneSelectsTheLastItem)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    Press(SlotX(1), kRowY, 3);
    EXPECT_EQ(Selected(), ksl::kNoone) << "nothing on the press";
    Release(SlotX(1), kRowY, 3);
    EXPECT_EQ(Selected(), 1);
    Click(SlotX(6), kRowY + 24);
    game.Frames(1);
    EXPECT_EQ(Selected(), 2) << "slot 14 holds nothing: the last item is selected";

    // An emptied inventory clears the selection in the next pass.
    ksl::Set(player, "inv", ksl::Array());
    game.Frames(1);
    EXPECT_EQ(Selected(), ksl::kNoone);
    Click(SlotX(0), kRowY);
    game.Frames(1);
    EXPECT_EQ(Selected(), ksl::kNoone);
}

TEST_F(InventoryWindowTest, UseDropSetDropAndSetOffertActOnTheSelectedSlot)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    Click(SlotX(0), kRowY);
    ASSERT_EQ(Selected(), 0);
    Click(205, 215);
    ExpectSent({R"({"Type":"EquipItem","slot":0})"});
    Click(205, 235);
    ExpectSent({R"({"Type":"ItemInvDrop","slotInd":0,"dropAmt":1})"});

    // Set Drop: the prompt proposes the slot's amount; while it is open the amount is the prompt's
    // id, shown in the box; the answer becomes the amount of the next drop, then 1 again.
    Click(SlotX(1), kRowY);
    game.Frames(1);
    Answer("3", 12);
    Click(270, 235);
    const Value pending = ksl::Get(gui, "toDrop");
    ASSERT_TRUE(pending.IsNumber());
    ASSERT_TRUE(RunUntil([&] { return ksl::Get(gui, "toDrop") == Value("3"); }, 5000));
    Click(205, 235);
    ExpectSent({R"({"Type":"ItemInvDrop","slotInd":1,"dropAmt":"3"})"});
    EXPECT_EQ(ksl::Get(gui, "toDrop"), Value(1));
    // A drop while the prompt is open sends the prompt's id; the answer that follows finds the
    // amount back at 1 and is not taken.
    Answer("4", 12);
    Click(270, 235);
    const Value asking = ksl::Get(gui, "toDrop");
    ASSERT_TRUE(asking.IsNumber());
    Click(205, 235);
    ExpectSent({R"({"Type":"ItemInvDrop","slotInd":1,"dropAmt":)" + asking.Text() + "}"});
    for (int i = 0; i < 30; ++i) game.Frames(1);
    EXPECT_EQ(ksl::Get(gui, "toDrop"), Value(1));

    // Set Offert: price, then amount; the offer is the selected slot.
    Answer("20");
    Answer("5");
    Click(250, 213);
    for (int i = 0; i < 10; ++i) game.Frames(1);
    ExpectSent({R"({"Type":"addOffert","itemId":{"id":5,"amt":7,"rarity":0},"itemPrice":"20","itemAmt":"5"})"});

    // An unsellable item opens no prompt, yet the press is the window's.
    Click(SlotX(2), kRowY);
    Press(250, 213);
    EXPECT_TRUE(TakesPress(250, 213));
    Release(250, 213);
    EXPECT_EQ(ksl::Get(gui, "toOffert"), Value("20")) << "no price prompt";

    // During a ban the drop is refused and the press is not taken.
    ksl::Get(player, "ban").Set("timer", 4.0e12);
    Press(205, 235);
    EXPECT_FALSE(TakesPress(205, 235));
    Release(205, 235);
    ExpectSent({});
}

// The ban the server sends decides the Drop button: a timer still to come, as a number or as a
// numeric text, refuses the drop; one that is past, or that is no number at all, lets it go.
TEST_F(InventoryWindowTest, TheServersBanTimerRefusesTheDropWhileItRuns)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    Click(SlotX(0), kRowY);
    ASSERT_EQ(Selected(), 0);
    struct Case {
        const char* timer;  // JSON
        bool refused;
    } cases[] = {{"4000000000000", true}, {R"("4000000000000")", true},
                 {"1000", false},         {R"("1000")", false},         {R"("soon")", false},
                 {"[]", false},           {"{}", false},                {"null", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.timer);
        PushAndSettle({std::string(R"({"event":"banEntity","entityId":1,"ban":{"timer":)") + c.timer + R"(,"reason":""}})"});
        Sent();
        Click(205, 235);
        if (c.refused) ExpectSent({});
        else ExpectSent({R"({"Type":"ItemInvDrop","slotInd":0,"dropAmt":1})"});
    }
    EXPECT_TRUE(g_bRunning);
}

TEST_F(InventoryWindowTest, TheGridShowsAmountsAndTheSelectionItsButtonsAndSummary)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    game.Frames(1);
    const gametest::Shot none = gametest::Capture("inventory-none.png");
    // Slot 0 holds amount 1 (no text), slot 1 amount 7: its number stands in the slot's corner.
    EXPECT_GT(none.Count(false, 104 + 24 + 12, 163 + 14, 104 + 24 + 24, 163 + 24, Bright), 0);
    EXPECT_EQ(none.Count(false, 104 + 12, 163 + 14, 104 + 24, 163 + 24, Bright), 0);
    Click(SlotX(1), kRowY);
    game.Frames(1);
    const gametest::Shot selected = gametest::Capture("inventory-selected.png");
    EXPECT_GT(selected.Differ(none, false, 194, 212, 300, 250), 50) << "the button row";
    EXPECT_GT(selected.Differ(none, false, 98, 210, 194, 240), 20) << "the summary lines";
}

// Each row: an item's tags, and the summary's name line and lines.
TEST_F(InventoryWindowTest, TheSummaryListsWhatTheTagsGive)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    struct Case {
        const char* what;
        const char* tags;
        std::string name;
        std::vector<std::string> lines;
    } cases[] = {
        {"no group, no level", R"([{"id":"misc","val":3}])", "Thing", {}},
        {"attack with a bonus", R"([{"id":"melee","val":12,"bonusSkill":3,"bonusType":"B","vocation":20}])", "Thing",
         {"Attack: 12(+3 B)", "Vocation: mage"}},
        {"elemental", R"([{"id":"wand","elementDmg":7,"vocation":16,"manaLeech":2}])", "Thing",
         {"Elemental: 7", "Vocation: 16", "Mana Leech: 2%"}},
        {"armour", R"([{"id":"chest","val":5,"vocation":10}])", "Thing", {"Defense: 5", "Vocation: knight/paladin"}},
        {"armour with a bonus and points", R"([{"id":"shield","val":5,"bonusSkill":1,"bonusType":"B","points":4}])",
         "Thing Points: 4", {"Defense: 5(+1 B)"}},
        {"potion", R"([{"id":"potion","mp":40,"hp":25,"level":8,"vocation":1}])", "Thing Level: 8",
         {"Vocation: all", "Mp: 40", "Hp: 25"}},
        {"level over points", R"([{"id":"ring","points":3,"level":20,"lifeLeech":1,"protectionPercent":5}])",
         "Thing Level: 20", {"Life Leech: 1%", "Protection Percent: 5%"}},
    };
    Value items = ksl::Global("items");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        items.SetAt(6, ksl::Struct({{"name", "Thing"}, {"sprite", 475}, {"tags", ksl::Call("json_parse", c.tags)}}));
        const game::win::ItemSummaryText summary = game::win::ItemSummary(ksl::Struct({{"id", 6}, {"amt", 1}}));
        EXPECT_EQ(summary.nameLine, c.name);
        EXPECT_EQ(summary.lines, c.lines);
    }
    // Drawn: the attack of the damage tag and the hp of the potion tag, two lines (inv_y + 58 and
    // + 67); a damage tag's own hp is no summary member.
    ksl::Set(player, "inv", ksl::Array({ksl::Struct({{"id", 6}, {"amt", 1}})}));
    items.SetAt(6, ksl::Struct({{"name", "Thing"},
                                {"sprite", 475},
                                {"tags", ksl::Call("json_parse", R"([{"id":"melee","val":1,"hp":9},{"id":"potion","hp":5}])")}}));
    Click(SlotX(0), kRowY);
    game.Frames(1);
    EXPECT_EQ(ksl::Get(gui, "tagCount").Real(), 2);
}

// ---- outfit and colour ---------------------------------------------------------------------------

TEST_F(PlayerWindowsTest, APaletteClickColoursTheChosenPartAndSendsAllFourColours)
{
    ASSERT_NO_FATAL_FAILURE(Enter());
    const Value outfits = ksl::Call("json_parse", R"([{"name":"player","available":true},{"name":"Hidden","available":false},
        {"name":"Knight","available":true},{"name":"Mage","available":true}])");
    ksl::Set(player, "outfits", outfits);
    ksl::Set(player, "outfit", "player");
    for (const char* part : {"feet_sprite_color", "legs_sprite_color", "body_sprite_color", "head_sprite_color"})
        ksl::Set(player, part, 100);
    Install("menu_customize");
    game.Frames(2);
    // The swatch named sprRed (1491) is the eighth: column 1, row 1, at (175, 76), 8 by 8.
    ASSERT_EQ(ksl::Call("sprite_get_name", 1491), Value("sprRed"));
    const auto colours = [](int feet, int legs, int body, int head) {
        return R"({"Type":"ChangeColour","outfit":"player","feet_sprite_color":)" + std::to_string(feet) +
               R"(,"legs_sprite_color":)" + std::to_string(legs) + R"(,"body_sprite_color":)" + std::to_string(body) +
               R"(,"head_sprite_color":)" + std::to_string(head) + "}";
    };
    Click(177, 78);  // no part chosen yet: sent unchanged
    ExpectSent({colours(100, 100, 100, 100)});
    Click(132, 68 + 39 + 2);  // "Feet"
    Click(177, 78);
    EXPECT_EQ(ksl::Get(player, "feet_sprite_color").Real(), 255);
    ExpectSent({colours(255, 100, 100, 100)});
    Click(132, 68 + 2);  // "Hair"
    Click(175 + 9, 78);  // on the drawn swatch, past its unscaled width
    ExpectSent({});
    Click(175 + 8, 84);  // the rectangle's corner, edges included
    EXPECT_EQ(ksl::Get(player, "head_sprite_color").Real(), 255);
    ExpectSent({colours(255, 100, 100, 255)});

    // Tiles: the unavailable outfit keeps its empty cell; the fourth starts the second row.
    Click(130 + 45 + 2, 126 + 2);
    ExpectSent({});
    Click(130 + 90 + 2, 126 + 2);
    ExpectSent({R"({"Type":"ChangeOutfit","outfit":"Knight"})"});
    Click(130 + 2, 142 + 2);
    ExpectSent({R"({"Type":"ChangeOutfit","outfit":"Mage"})"});
    EXPECT_EQ(ksl::Get(player, "outfit"), Value("player")) << "the server's answer changes the outfit";

    // A colour given as its decimal text tints the preview as the number does; the hair layer is
    // drawn last, over the others (the preview's frame held still).
    ksl::Set(gui, "image_speed", 0);
    ksl::Set(gui, "image_index", 0);
    const auto preview = [&](const Value& colour, const char* name) {
        ksl::Set(player, "head_sprite_color", colour);
        game.Frames(1);
        return gametest::Capture(name);
    };
    const gametest::Shot asNumber = preview(Value(100), "outfit-number.png");
    const gametest::Shot asText = preview(Value("100"), "outfit-text.png");
    const gametest::Shot blue = preview(Value(16711680), "outfit-blue.png");
    EXPECT_EQ(asText.Differ(asNumber, false, 239, 82, 251, 94), 0);
    EXPECT_GT(blue.Differ(asNumber, false, 239, 82, 251, 94), 50) << "the preview stands there";
}

// Each swatch shows the colour a click on it gives: the colour of its name in COLOR_LIST.
TEST_F(PlayerWindowsTest, EachSwatchShowsTheColourItGives)
{
    ASSERT_NO_FATAL_FAILURE(Enter());
    Install("menu_customize");
    game.Frames(2);
    const gametest::Shot shot = gametest::Capture("outfit-palette.png");
    const int palette[18] = {1609, 826, 628, 23, 1236, 249, 188, 1491, 1422, 394, 37, 1464, 548, 1093, 608, 1548, 1151, 1076};
    const Value colours = ksl::Get(gui, "COLOR_LIST");
    for (int k = 0; k < 18; ++k) {
        const Value name = ksl::Call("sprite_get_name", palette[k]);
        SCOPED_TRACE(name.Text());
        const Value packed = ksl::Call("variable_struct_get", colours, name);
        ASSERT_TRUE(packed.IsNumber()) << "a key of COLOR_LIST";
        const int c = packed.Int();
        const int want[3] = {c & 255, (c >> 8) & 255, (c >> 16) & 255};
        const auto same = [&](const uint8_t* p) {
            for (int i = 0; i < 3; ++i)
                if (std::abs(p[i] - want[i]) > 3) return false;
            return true;
        };
        // The swatch is drawn 10 by 10 from (165 + 10 (k mod 6), 66 + 10 (k div 6)); its inside.
        const double x = 165 + 10 * (k % 6) + 2, y = 66 + 10 * (k / 6) + 2;
        const int inside = shot.Count(false, x, y, x + 5, y + 5, [](const uint8_t*) { return true; });
        ASSERT_GT(inside, 0);
        EXPECT_EQ(shot.Count(false, x, y, x + 5, y + 5, same), inside);
    }
}

// ---- texts drawn as given ---------------------------------------------------------------------------

// Names the server sends (a seller's, an item's, an outfit's) may be longer than their window is
// wide: they are drawn whole, running on past the window's panel.
TEST_F(PlayerWindowsTest, NamesTheServerSendsAreDrawnWholePastTheirWindowsEdges)
{
    ASSERT_NO_FATAL_FAILURE(Enter());
    const std::string longName = "Somebody With A Name Far Longer Than Any Window Is Wide";
    struct Case {
        const char* what;
        const char* window;
        int panel;        // the window's panel sprite and its corner
        double px, py;
        bool leftEdge;    // the strip is left of the panel (else right of it)
        double top, bottom;  // the strip's rows, GUI coordinates
        std::function<void(bool)> show;  // the long text when true, a short one otherwise
    } cases[] = {
        {"the seller's name in the offers' title", "other_player_offert", 1419, 95, 2, false, 5, 15,
         [&](bool isLong) {
             const int id = isLong ? 601 : 600;
             PushAndSettle({Create(id, 1, 13, 11, R"("name":")" + (isLong ? longName : std::string("Seller")) + R"(")")});
             ASSERT_NE(Entity(id), nullptr);
             ksl::Set(gui, "viewTarget", Value(Entity(id)));
             ksl::Set(gui, "viewOfferts", true);
         }},
        {"an item's name in the second offer cell", "other_player_offert", 1419, 95, 2, false, 17, 24,
         [&](bool isLong) {
             PushAndSettle({std::string(R"({"event":"addOffert","entityId":500,"offerts":[{"item":3,"price":1,"amt":1},{"item":)") +
                                (isLong ? "7" : "6") + R"(,"price":1,"amt":1}],"inv":[]})"});
             ksl::Set(gui, "viewTarget", Value(other));
             ksl::Set(gui, "viewOfferts", true);
         }},
        {"the selected item's name in the inventory", "menu_inventory", 117, 95, 154, false, 208, 218,
         [&](bool isLong) {
             PushAndSettle({std::string(R"({"event":"updateInv","entityId":1,"inv":[{"id":)") + (isLong ? "7" : "6") +
                            R"(,"amt":1,"rarity":0}],"equip":[]})"});
             ksl::Set(gui, "slot_selected", 0);
         }},
        {"an outfit's name on its tile", "menu_customize", 95, 120, 58, true, 128, 136,
         [&](bool isLong) {
             PushAndSettle({R"({"event":"outfitBought","entityId":1,"outfits":[{"name":")" + (isLong ? longName : std::string("Mage")) +
                            R"(","available":true}],"msg":""})"});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const double left = c.px - ksl::Call("sprite_get_xoffset", c.panel).Real();
        const double right = left + Width(c.panel);
        const double x1 = c.leftEdge ? left - 12 : right + 1, x2 = c.leftEdge ? left - 1 : right + 12;
        const auto brightBeside = [&](bool isLong) {
            c.show(isLong);
            Install(c.window);
            game.Frames(2);
            const gametest::Shot shot = gametest::Capture(std::string("window-text-") + (isLong ? "long" : "short") + ".png");
            return shot.Count(false, x1, c.top, x2, c.bottom, Bright);
        };
        const int beside = brightBeside(false);
        EXPECT_GT(brightBeside(true), beside) << "the long text shows past the panel's edge";
    }
}

// A record a window reads as its script reads it and cannot (an offer or a slot naming no item of
// the table, an outfit the data file has no tinted sprites for) gives up that window's pass where
// it is read: the game goes on, the window stays open, the HUD reports it, and what the pass drew
// and tested before that record still works.
TEST_F(PlayerWindowsTest, ARecordAWindowCannotReadGivesUpThatWindowsPassThere)
{
    ASSERT_NO_FATAL_FAILURE(Enter());
    PushAndSettle({R"({"event":"addOffert","entityId":500,"offerts":[{"item":5,"price":2,"amt":3},{"item":9999,"price":1,"amt":1}],"inv":[]})",
                   R"({"event":"updateInv","entityId":1,"inv":[{"id":3,"amt":2,"rarity":4},{"id":9999,"amt":1}],"equip":[]})",
                   R"({"event":"outfitSelect","entityId":1,"outfit":"NoSuchOutfit"})"});
    const struct {
        const char* window;
        std::function<void()> prepare;
    } cases[] = {
        {"other_player_offert", [&] { ksl::Set(gui, "viewTarget", Value(other)), ksl::Set(gui, "viewOfferts", true); }},
        {"menu_inventory", [&] { ksl::Set(gui, "slot_selected", 0); }},
        {"menu_customize", [] {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.window);
        c.prepare();
        Install(c.window);
        game.Frames(3);
        ASSERT_TRUE(g_bRunning);
        EXPECT_TRUE(IsOpen(c.window));
        EXPECT_TRUE(DebugContains(std::string("Skipped window ") + c.window + "_draw")) << "the pass stops at the record";
    }
    // The offers' first cell, drawn before the unknown item, still buys.
    Install("other_player_offert");
    game.Frames(1);
    Answer("2");
    Click(100 + 8 + 2, 16 + 26 + 2);
    for (int i = 0; i < 30; ++i) game.Frames(1);
    ExpectSent({R"({"Type":"buyOffert","entityId":500,"offert":{"item":5,"price":2,"amt":3},"itemAmt":"2"})"});
    // The inventory's logic half reads no item to drop: slot 0 still drops.
    Install("menu_inventory");
    ksl::Set(gui, "slot_selected", 0);
    Click(205, 235);
    ExpectSent({R"({"Type":"ItemInvDrop","slotInd":0,"dropAmt":1})"});
    // The outfit window's palette comes before its preview and still sends the colours.
    Install("menu_customize");
    game.Frames(1);
    Click(177, 78);
    EXPECT_EQ(Sent("ChangeColour").size(), 1u);
}

// A selection the inventory no longer holds when a press comes (the inventory shrank in that step)
// makes Set Drop read a slot that is not there: the logic half's call is given up there, reported,
// and the game goes on; the next drawing pass moves the selection to the last slot.
TEST_F(InventoryWindowTest, ASetDropOnASlotTheInventoryNoLongerHoldsGivesUpThatCall)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    Click(SlotX(2), kRowY);
    ASSERT_EQ(Selected(), 2);
    ksl::Set(player, "inv", ksl::Call("json_parse", R"([{"id":3,"amt":1,"rarity":0}])"));
    Press(270, 235);
    Release(270, 235);
    ASSERT_TRUE(g_bRunning);
    EXPECT_TRUE(DebugContains("Skipped window menu_inventory:"));
    EXPECT_EQ(ksl::Get(gui, "toDrop"), Value(1)) << "no prompt";
    EXPECT_EQ(Selected(), 0);
    EXPECT_TRUE(IsOpen("menu_inventory"));
}

// ---- prompt answers -------------------------------------------------------------------------------

// An answer is matched against every prompt variable: each that holds its id takes it, and each
// with a request sends it.
TEST_F(PlayerWindowsTest, AnAnswerIsTakenByEveryVariableHoldingItsId)
{
    ASSERT_NO_FATAL_FAILURE(Enter());
    ksl::Set(gui, "slot_selected", 0);
    ksl::Set(gui, "itemInvDepotSelected", 7);
    ksl::Set(gui, "itemDepotInvSelected", 8);
    Answer("77");
    const Value id = ksl::Call("get_integer_async", "?", 1);
    for (const char* name : {"toDrop", "toBank", "toAddDepot", "toGetDepot"}) ksl::Set(gui, name, id);
    for (int i = 0; i < 5; ++i) game.Frames(1);
    for (const char* name : {"toDrop", "toBank", "toAddDepot", "toGetDepot"}) EXPECT_EQ(ksl::Get(gui, name), Value("77")) << name;
    ExpectSent({R"({"Type":"addItemDepot","itemId":7,"itemAmt":"77"})", R"({"Type":"getItemDepot","itemId":8,"itemAmt":"77"})"});
}

}  // namespace
