// The local player's record as a server may send it, with its members of other kinds than the
// game expects: the world is entered, every frame draws the HUD, the F keys use their slots and
// every window opens and draws, and the client keeps running. A bad value skips the use that meets
// it; the HUD and the windows stay.
#include <string>
#include <vector>

#include "EntityFixture.h"
#include "Files/IO/IO_Main.h"
#include "Files/Run/Run_Main.h"
#include "game/GameAssets.h"
#include "game/scripts/Dispatch.h"

using ksl::Value;

namespace {

// The shape put into every member at once: a text, a number, an array of texts, a struct of
// numbers and texts.
class ServerRecordsTest : public gametest::WorldEntityTest, public ::testing::WithParamInterface<const char*> {};

// Members of the character record the HUD, the hotkeys and the windows read ("premium" is checked
// when the record arrives: a record whose premium is no struct is not taken).
const char* const kMembers[] = {"inv",    "equip",         "hotkeys", "statusEffects", "skills",     "bank",
                                "quests",       "depot",   "tradeShop",     "dailyTasks", "bonusSkills",
                                "attributePoints", "outfits", "bless", "promotions", "guildInv", "pvp"};

const char* const kWindows[] = {"menu_inventory", "menu_options",  "menu_offerts",  "menu_thessor_store", "menu_analyzer",
                                "menu_ranking",   "menu_status",   "menu_customize", "menu_equipment",    "menu_thessor_guild",
                                "menu_thessor_shop", "menu_depot", "menu_party_reply"};

TEST_P(ServerRecordsTest, MembersOfOtherKindsLeaveTheHudKeysAndWindowsWorking)
{
    const char* shape = GetParam();
    {
        std::string character = "{\"character\": {";
        for (const char* m : kMembers) character += std::string(m == kMembers[0] ? "" : ", ") + "\"" + m + "\": " + shape;
        character += "}}";
        ASSERT_TRUE(standin.Control("character", character));
        EnterWorld();
        ASSERT_TRUE(g_bRunning);
        CInstance* gui = Gui();
        ASSERT_NE(gui, nullptr) << "the HUD of the world starts";
        game.Frames(3);
        for (int key = 112; key <= 123; ++key) {
            IO_OnKeyDown(key, 0, false);
            game.Frames(1);
            IO_OnKeyUp(key, 0);
            game.Frames(1);
            ASSERT_TRUE(g_bRunning) << "F" << key - 111;
        }
        for (const std::string window : kWindows) {
            ksl::Set(gui, "menu_state", game::ScriptId(window.c_str()));
            ksl::Set(gui, "menu_state_draw", game::ScriptId((window + "_draw").c_str()));
            game.Frames(3);
            ASSERT_TRUE(g_bRunning) << window;
        }
        // The ordinary frame after it all: the HUD still draws its vitals.
        game.Frames(2);
        ASSERT_TRUE(g_bRunning);
        EXPECT_NE(Gui(), nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, ServerRecordsTest,
                         ::testing::Values(R"("x")", "7", R"(["a", 5, [1]])", R"({"id": "q", "amt": "many", "level": [], "x": {}})"));

}  // namespace
