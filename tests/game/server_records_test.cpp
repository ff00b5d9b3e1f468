// Server values of other kinds than the game expects, wherever the game meets them: the local
// player's record, the answer's tables and constants, every world update, projectiles and effects,
// and entity records whose keys name the objects' own and built-in variables. The world is
// entered, every frame draws the HUD, the keys walk and use their slots, every window opens and
// draws, and the client keeps running. A bad value skips the use that meets it.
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


// The answer to the character choice with its tables and constants of other kinds: the world is
// entered all the same, and a constant that is no number is not taken (its uses fall back to their
// defaults); the client keeps drawing, walking and opening windows.
class ResCharConstantsTest : public ServerRecordsTest {};

TEST_P(ResCharConstantsTest, TablesAndConstantsOfOtherKindsLeaveTheGameRunning)
{
    const char* shape = GetParam();
    std::string message = "{\"message\": {";
    const char* const kKeys[] = {"maxAtrDefense", "movementFactor", "formulaVariation", "timezone",
                                 "taskCollection", "dailyTasks", "forgeItems"};
    for (const char* k : kKeys) message += std::string(k == kKeys[0] ? "" : ", ") + "\"" + k + "\": " + shape;
    message += "}}";
    ASSERT_TRUE(standin.Control("character", message));
    EnterWorld();
    ASSERT_TRUE(g_bRunning);
    ASSERT_NE(Gui(), nullptr);
    if (std::string(shape) == "7") {
        EXPECT_EQ(ksl::Global("timezone_server"), Value(7 * 60 * 1000));
    } else {
        EXPECT_FALSE(ksl::Global("movementFactor").IsString() || ksl::Global("movementFactor").IsArray());
        EXPECT_TRUE(DebugContains("Skipped server value of \"ResChar\""));
    }
    // Every item still has its sprite: a bad constant skips only itself.
    EXPECT_EQ(ksl::Global("items").At(0).Get("sprite"), Value(936));
    for (int key : {37, 38, 39, 40}) {
        IO_OnKeyDown(key, 0, false);
        game.Frames(4);
        IO_OnKeyUp(key, 0);
        game.Frames(1);
        ASSERT_TRUE(g_bRunning) << "arrow " << key;
    }
    CInstance* gui = Gui();
    for (const std::string window : kWindows) {
        ksl::Set(gui, "menu_state", game::ScriptId(window.c_str()));
        ksl::Set(gui, "menu_state_draw", game::ScriptId((window + "_draw").c_str()));
        game.Frames(3);
        ASSERT_TRUE(g_bRunning) << window;
    }
}

// The item and spell tables of another kind, or with entries of another kind: the world is
// entered, and the HUD, the F keys and every window go on.
class ResCharTablesTest : public ServerRecordsTest {
protected:
    void EnterAndUseEverything(const std::string& message)
    {
        ASSERT_TRUE(standin.Control("character", "{\"message\": " + message + "}"));
        EnterWorld();
        ASSERT_TRUE(g_bRunning);
        CInstance* gui = Gui();
        ASSERT_NE(gui, nullptr);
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
        EXPECT_FALSE(DebugContains("ERROR in")) << "no event raised an error";
    }
};

TEST_P(ResCharTablesTest, TablesOfOtherKindsLeaveTheGameRunning)
{
    const std::string shape = GetParam();
    EnterAndUseEverything("{\"items\": " + shape + ", \"spells\": " + shape + "}");
}

TEST_P(ResCharTablesTest, TableEntriesOfOtherKindsLeaveTheGameRunning)
{
    const std::string shape = GetParam();
    const std::string table = "[" + shape + ", " + shape + ", " + shape + "]";
    EnterAndUseEverything("{\"items\": " + table + ", \"spells\": " + table + "}");
}

INSTANTIATE_TEST_SUITE_P(Shapes, ResCharTablesTest,
                         ::testing::Values(R"("x")", "7", R"(["a", 5, [1]])", R"({"id": "q", "amt": "many"})"));

INSTANTIATE_TEST_SUITE_P(Shapes, ResCharConstantsTest,
                         ::testing::Values(R"("x")", "7", R"(["a", 5, [1]])", R"({"id": "q", "amt": "many"})"));


// Every world update, for each kind of entity and for the local player, with every member an update
// reads of one other kind: each update that cannot take it is skipped, and afterwards the client
// keeps drawing, walking, using its F keys and opening its windows.
class DeltaShapesTest : public ServerRecordsTest {};

TEST_P(DeltaShapesTest, UpdatesWithMembersOfOtherKindsLeaveTheGameRunning)
{
    const char* shape = GetParam();
    const char* const kKeys[] = {
        "accessTeleport", "antilogoutTime", "attributePoints", "ban", "bank", "bless", "body_sprite_color", "buff",
        "canChangeName", "character", "coins", "coinsChar", "coinsSeller", "critical", "currentAttributePoints",
        "currentTask", "dailyTasks", "damage", "depot", "enable", "entity", "equip", "expBonus", "experience",
        "experienceGain", "exploss", "face", "factor", "feet_sprite_color", "frags", "gold", "guild", "guildInv",
        "head_sprite_color", "heal", "hitSpr", "hp", "inv", "invChar", "legs_sprite_color", "level", "maxHp", "maxMp",
        "message", "moveSpeed", "mp", "mpIncr", "msg", "name", "offerts", "offertsSeller", "outfit", "outfits",
        "partyId", "path", "points", "premium", "promotion", "pvp", "quests", "rankList", "reason", "skill",
        "skillName", "skills", "skull", "spd", "speed", "sprite", "spriteStr", "statusEffects", "subStr", "subType",
        "tPoints", "target", "targetPos", "task", "taskKills", "text", "textual", "tick", "time", "visible", "vocation",
        "worldInd", "x", "y"};
    std::string members;
    for (const char* k : kKeys) members += std::string(",\"") + k + "\":" + shape;
    int count = 0;
    const game::DeltaEvent* events = game::DeltaEvents(&count);
    ASSERT_EQ(count, 91);
    EnterWorld();
    // The NPC, the drop, the blocking decor, the other player, the monster, then the local player.
    for (int id : {100, 300, 401, 500, gametest::kMonsterId, gametest::kOwnId}) {
        std::vector<std::string> elements;
        for (int i = 0; i < count; ++i)
            if (std::string(events[i].name) != "delete")
                elements.push_back(std::string("{\"event\":\"") + events[i].name + "\",\"entityId\":" + std::to_string(id) + members + "}");
        PushAndSettle(elements);
        ASSERT_TRUE(g_bRunning);
        game.Frames(3);
        ASSERT_TRUE(g_bRunning);
    }
    CInstance* gui = Gui();
    ASSERT_NE(gui, nullptr);
    for (int key : {37, 38, 39, 40, 112, 113, 114, 115, 116, 117, 118, 119, 120, 121, 122, 123}) {
        IO_OnKeyDown(key, 0, false);
        game.Frames(2);
        IO_OnKeyUp(key, 0);
        game.Frames(1);
        ASSERT_TRUE(g_bRunning) << "key " << key;
    }
    for (const std::string window : kWindows) {
        ksl::Set(gui, "menu_state", game::ScriptId(window.c_str()));
        ksl::Set(gui, "menu_state_draw", game::ScriptId((window + "_draw").c_str()));
        game.Frames(3);
        ASSERT_TRUE(g_bRunning) << window;
    }
    game.Frames(2);
    ASSERT_TRUE(g_bRunning);
    EXPECT_FALSE(DebugContains("ERROR in")) << "no event raised an error";
}

INSTANTIATE_TEST_SUITE_P(Shapes, DeltaShapesTest,
                         ::testing::Values(R"("x")", "7", "-1", R"(["a", 5, [1]])", R"({"id": "q", "amt": "many", "name": 3})", "null"));


// Projectiles, effects and area actions with one member of another kind each, beside well-formed
// ones: the projectiles fly and end, the effects play, and the client keeps running.
class EffectValuesTest : public gametest::WorldEntityTest {};

TEST_F(EffectValuesTest, ProjectilesAndEffectsWithMembersOfOtherKindsLeaveTheGameRunning)
{
    EnterWorld();
    const std::string atPlayer = R"("target":{"id":1})";
    const std::string at = R"({"event":"spawnProjectile","entityId":200,"worldInd":0,)";
    const std::vector<std::string> kElements = {
        at + atPlayer + R"(,"sprite":"sprHit","speed":"fast"})",
        at + atPlayer + R"(,"sprite":"sprHit","speed":[4]})",
        at + atPlayer + R"(,"sprite":"sprHit","speed":{"v":4}})",
        at + atPlayer + R"(,"sprite":"sprHit","speed":0})",
        at + atPlayer + R"(,"sprite":"sprHit","speed":-3})",
        at + atPlayer + R"(,"sprite":99999,"speed":4})",
        at + atPlayer + R"(,"sprite":-7,"speed":4})",
        at + atPlayer + R"(,"sprite":[1],"speed":4})",
        at + atPlayer + R"(,"sprite":"sprHit","speed":4,"hitSpr":5})",
        at + atPlayer + R"(,"sprite":"sprHit","speed":4,"hitSpr":["sprHit"]})",
        at + R"("target":{"targetPos":{"x":"a","y":1,"worldInd":0}},"sprite":"sprHit","speed":4})",
        at + R"("target":{"targetPos":{"x":1e300,"y":-1e300,"worldInd":0}},"sprite":"sprHit","speed":4})",
        R"({"event":"spawnEffect","target":{"targetPos":{"x":"a","y":1,"worldInd":0}},"sprite":"sprHit"})",
        R"({"event":"spawnEffect","target":{"id":1},"sprite":7})",
        R"({"event":"actionRadius","target":{"id":1},"spriteStr":"sprHit","points":[{"x":"a","y":1},{"x":1e300,"y":1e300}]})",
        at + atPlayer + R"(,"sprite":"sprHit","speed":4})",
    };
    PushAndSettle(kElements);
    game.Frames(90);
    ASSERT_TRUE(g_bRunning);
    EXPECT_FALSE(DebugContains("ERROR in")) << "no event raised an error";
    // The well-formed projectiles flew to the player and ended.
    int atPlayerLeft = 0;
    ksl::With(Value(game::obj::objProjectile), [&](CInstance* p) { atPlayerLeft += ksl::Get(p, "target").Instance() == player; });
    EXPECT_EQ(atPlayerLeft, 0);
}


// Entity records whose keys name the entity objects' own variables and the engine's built-in ones,
// each of one other kind: for the local player, another player, a monster, an NPC, a drop and a
// decor. The world draws and steps, the player walks, and the client keeps running.
class EntityKeyShapesTest : public ServerRecordsTest {};

TEST_P(EntityKeyShapesTest, RecordKeysOfOtherKindsLeaveTheWorldRunning)
{
    const char* shape = GetParam();
    const char* const kKeys[] = {"owner", "mask_index", "depth", "analyzer_state", "sessionTimer", "underRoof", "action",
                                 "didSetup", "inviteId", "itemId", "amount", "sprite_index", "image_index",
                                 "image_speed", "image_xscale", "image_yscale", "image_angle", "image_alpha",
                                 "image_blend", "solid", "persistent", "layer", "direction", "speed", "friction",
                                 "gravity", "hspeed", "vspeed", "path_index", "path_speed", "alarm", "object_index", "id", "sameWorld",
                                 "override_visible", "premiumExpire", "name", "level", "sprite", "properties"};
    std::string members;
    for (const char* k : kKeys) members += std::string(",\"") + k + "\":" + shape;
    ASSERT_TRUE(standin.Control("character", "{\"character\": {" + members.substr(1) + "}}"));
    EnterWorld();
    ASSERT_TRUE(g_bRunning);
    PushAndSettle({Create(960, 1, 11, 9, R"("name":"Other","hp":5,"maxHp":5)" + members),
                   Create(961, 5, 12, 9, R"("name":"Rat","hp":5,"maxHp":5)" + members),
                   Create(962, 2, 9, 9, R"("name":"Xenia")" + members), Create(963, 4, 8, 9, R"("itemId":0)" + members),
                   Create(964, 3, 9, 11, R"("properties":{"sprite":"sprHit","animation":"none"},"spawned":0,"expires":0)" + members)});
    game.Frames(10);
    ASSERT_TRUE(g_bRunning);
    EXPECT_NE(Entity(960), nullptr) << "the other player";
    EXPECT_NE(Entity(961), nullptr) << "the monster";
    const double y0 = Num(player, "y");
    ksl::Call("keyboard_key_press", 40);  // down arrow
    EXPECT_TRUE(RunUntil([&] { return Num(player, "y") >= y0 + 16; }, 30000)) << "the player walks";
    ksl::Call("keyboard_key_release", 40);
    game.Frames(10);
    ASSERT_TRUE(g_bRunning);
    EXPECT_FALSE(DebugContains("ERROR in")) << "no event raised an error";
}

INSTANTIATE_TEST_SUITE_P(Shapes, EntityKeyShapesTest,
                         ::testing::Values(R"("x")", "-7", "1e12", R"(["a", 5, [1]])", R"({"id": "q", "x": {}})", "null", "false"));

}  // namespace
