// What a player sees in the world, read back from the window: the world with its HUD (no stray
// button caption over the map), a shop NPC's page and the inventory window, whose panels hide the
// world under their text. Each frame is kept as a PNG under the build folder (test-artefacts/).
#include <cstdint>
#include <string>

#include "EntityFixture.h"
#include "Files/Run/Run_Main.h"
#include "game/GameAssets.h"
#include "game/scripts/Dispatch.h"

using ksl::Value;

namespace {

bool Bright(const uint8_t* p) { return p[0] > 220 && p[1] > 220 && p[2] > 220; }

class ScreensTest : public gametest::WorldEntityTest {
protected:
    void SetUp() override
    {
        WorldEntityTest::SetUp();
        ASSERT_TRUE(standin.Control("character", R"({
          "character": {"inv": [{"id": 0, "amt": 100, "rarity": 0}, {"id": 3, "amt": 5, "rarity": 3}]},
          "items": {"3": {"name": "Potion", "sprite": 475, "tags": [{"id": "potion", "npc": "Seller", "level": 1, "vocation": 31,
                                                                    "val": 50, "rarity": 3},
                                                                   {"id": "price", "npc": "Seller", "val": 10}]}}
        })"));
        EnterWorld();
        gui = Gui();
        ASSERT_NE(gui, nullptr);
    }
    // Pixels of a GUI rectangle that differ between two frames whose world differs.
    static int SeenThrough(const gametest::Shot& a, const gametest::Shot& b, double l, double t, double r, double bottom)
    {
        return a.Differ(b, false, l, t, r, bottom);
    }
    // The frame with the world behind the GUI shifted: the camera a tile to the side.
    gametest::Shot Shifted(const std::string& name)
    {
        const Value cam = ksl::Builtin("view_camera", 0);
        const double vx = ksl::Call("camera_get_view_x", cam).Real(), vy = ksl::Call("camera_get_view_y", cam).Real();
        ksl::Set(player, "draw_x", ksl::Get(player, "draw_x").Real() + 23);
        game.Frames(2);
        gametest::Shot shot = gametest::Capture(name);
        EXPECT_NE(shot.vx, vx) << "the camera follows the player";
        (void)vy;
        ksl::Set(player, "draw_x", ksl::Get(player, "draw_x").Real() - 23);
        game.Frames(2);
        return shot;
    }

    CInstance* gui = nullptr;
};

TEST_F(ScreensTest, TheWorldShowsNoButtonCaptionAtTheTopOfTheMap)
{
    game.Frames(5);
    const gametest::Shot world = gametest::Capture("world.png");
    // The party button stands at (273, 0) of the room; out of a party nothing of it is drawn,
    // in the room or on the GUI layer.
    CInstance* button = Value(game::obj::btnParty).Instance();
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(world.Count(true, 273 - 40, -10, 273 + 80, 20, Bright), 0) << "no caption over the map";
    EXPECT_EQ(ksl::Get(button, "text"), Value("button"));
    // The chat panel's band of message lines (from y 209 to the input bar at 237) hides the
    // world moving behind it; above the band the world shows.
    const gametest::Shot shifted = Shifted("world-shifted.png");
    EXPECT_EQ(SeenThrough(world, shifted, 97, 210, 303, 236), 0);
    EXPECT_GT(SeenThrough(world, shifted, 97, 140, 303, 200), 100);
}

TEST_F(ScreensTest, TheShopPageAndTheInventoryHideTheWorldUnderTheirPanels)
{
    PushAndSettle({Create(150, 2, 11, 10, "\"name\":\"Seller\"")});
    CInstance* seller = Entity(150);
    ASSERT_NE(seller, nullptr);
    // Its record names no sprite: an NPC without one, the update applied whole.
    EXPECT_FALSE(DebugContains("Skipped server update \"create\""));
    ksl::Set(gui, "npcSelected", ksl::Get(seller, "id"));
    ksl::Set(gui, "menu_state", game::ScriptId("menu_shop_npc"));
    ksl::Set(gui, "menu_state_draw", game::ScriptId("menu_shop_npc_draw"));
    game.Frames(3);
    const gametest::Shot page = gametest::Capture("npc-page.png");
    const gametest::Shot pageShifted = Shifted("npc-page-shifted.png");
    ASSERT_EQ(ksl::Get(gui, "menu_state_draw"), game::ScriptId("menu_shop_npc_draw"));
    // The window background (sprite 1419 at 95, 2): the world moved behind it, the panel did not.
    EXPECT_EQ(SeenThrough(page, pageShifted, 96, 3, 294, 176), 0);

    ksl::Set(gui, "menu_state", game::ScriptId("menu_inventory"));
    ksl::Set(gui, "menu_state_draw", game::ScriptId("menu_inventory_draw"));
    game.Frames(3);
    const gametest::Shot inventory = gametest::Capture("inventory.png");
    // The inventory lies over the chat panel and its bar: below its slots the panel is one
    // colour, with nothing of the chat bar's text showing through.
    const int x0 = static_cast<int>(100 * inventory.guiScale), y0 = static_cast<int>(240 * inventory.guiScale);
    const uint8_t* ref = &inventory.rgba[(static_cast<size_t>(y0) * inventory.width + x0) * 4];
    const uint8_t r = ref[0], g = ref[1], b = ref[2];
    EXPECT_EQ(inventory.Count(false, 98, 238, 302, 248, [&](const uint8_t* p) { return p[0] != r || p[1] != g || p[2] != b; }), 0);
    EXPECT_TRUE(g_bRunning);
}

}  // namespace
