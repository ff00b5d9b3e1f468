// World entities and the HUD meeting server values of every wrong shape: each record is spawned,
// walked, drawn, clicked and targeted, and the game goes on with one report per kind of skip.
#include <string>
#include <vector>

#include "EntityFixture.h"
#include "Files/IO/IO_Main.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Main.h"
#include "game/GameAssets.h"
#include "game/objects/Entity.h"

using ksl::Value;

KSL_DECLARE_SCRIPT(scrSend);

namespace {

// Shared by the tests that push messages into a world already entered. Meet gives every entity the
// same treatment, so a test only chooses what the entity or the player holds.
class WorldValuesTest : public gametest::WorldEntityTest {
protected:
    // Walks, draws, targets and clicks the entity: what a player meets in the world.
    void Meet(int id)
    {
        // The move is its own message, pushed after the entity's record has settled, so it acts on
        // an entity that already holds the odd values.
        PushAndSettle({"{\"event\":\"move\",\"entityId\":" + std::to_string(id) + ",\"x\":1,\"y\":0}"});
        game.Frames(4);
        CInstance* inst = Entity(id);
        // A missing instance ends the visit quietly instead of failing. A caller that needs the
        // entity to exist must check that itself, as the update test does for entity 500.
        if (!inst) return;
        // Both targets stay on the entity for the next three frames, so HUD code that follows a
        // target reads its members while they are odd.
        ksl::Set(Gui(), "attackTarget", Value(inst));
        ksl::Set(Gui(), "viewTarget", Value(inst));
        game.Frames(3);
        // A click on the entity's drawn position on the screen.
        double sx = 0, sy = 0;
        // The position is read after the frames above, so the click lands where the entity is
        // drawn now and not where its record first placed it.
        game::GuiPoint(Num(inst, "draw_x"), Num(inst, "draw_y"), &sx, &sy);
        Press(sx, sy);
        Release(sx, sy);
        // These frames let the click take effect inside this call, so a failure it causes shows up
        // under the caller's current row.
        game.Frames(3);
        // Clearing the attack target keeps one entity's visit from running into the next. The view
        // target is left as it is, since the next visit to a live entity overwrites it.
        ksl::Set(Gui(), "attackTarget", Value(ksl::kNoone));
    }
};

// One record to spawn, used by both the general table and the table of rival players. The test
// supplies the id and position, so a row holds only what makes it special.
struct RecordCase {
    // Goes into the trace, so a failure inside the loop or a helper names the row that caused it.
    const char* what;
    // The kind of entity the server announces. The rows use 1 for players, 2 for NPCs, 3 for
    // decor, 4 for drops and 5 for monsters.
    int type;
    // JSON members without the surrounding braces, because Create puts them into a complete
    // record. A row for several members separates them with commas and has none at the end.
    const char* fields;
};

// Every row is well-formed JSON; only the kinds or the ranges of the values are wrong, so the rows
// get past parsing to the code that uses them. Monster rows often keep an ordinary name and
// vitals, such as "Rat" with 3 of 3, so that the other members are the odd ones. The row for no
// time has spawned and expires both at 5, a duration of 5 - 5 = 0.
const RecordCase kRecords[] = {
    {"player outfit, action and face of other kinds", 1, R"("outfit":[],"action":5,"face":"Q")"},
    {"player colours that are no numbers", 1, R"("feet_sprite_color":"red","legs_sprite_color":[],"body_sprite_color":{},"head_sprite_color":null)"},
    {"player PvP timer a number", 1, R"("pvp":{"timer":5})"},
    {"player skulls a number", 1, R"("pvp":{"timer":{"skullExpire":5}})"},
    {"player skull colours unknown and yellow a number", 1, R"("pvp":{"timer":{"skullExpire":{"purple":1,"yellow":7}}})"},
    {"player party of other kinds", 1, R"("partyId":{"a":1})"},
    {"player guild a text", 1, R"("guild":"Knights")"},
    {"player guild at war without names", 1, R"("guild":{"warmode":"yes","name":5})"},
    {"player name an array", 1, R"("name":[1,2])"},
    {"player vitals of other kinds", 1, R"("hp":"x","maxHp":[])"},
    {"player status effects of other kinds", 1, R"("statusEffects":[5,"x",{"moveSpeed":"x"},{"moveSpeed":[]}])"},
    {"player status effects a number", 1, R"("statusEffects":5)"},
    {"player equipment of other kinds", 1, R"("equip":[5,"x",{"id":"x"},{"id":[]},{},null])"},
    {"player speed a text", 1, R"("moveSpeed":"fast")"},
    {"player visibility a text", 1, R"("override_visible":"maybe","visible":"yes")"},
    {"monster path timers of other kinds", 5, R"("name":"Rat","hp":3,"maxHp":3,"hopTime":"x","hopTimer":[])"},
    {"monster drawn position of other kinds", 5, R"("name":"Rat","hp":3,"maxHp":3,"draw_x":"x","draw_y":{})"},
    {"monster path of other kinds", 5, R"("name":"Rat","hp":3,"maxHp":3,"movePath":"x","movePathSize":"y")"},
    {"monster methods named by the record", 5, R"("name":"Rat","hp":3,"maxHp":3,"moveStep":5,"getSpeed":"x","setup":[])"},
    {"player depth and sprites of other kinds", 1, R"("head_sprite":"x","hand_sprite":[],"didSetup":"yes")"},
    {"monster name a number", 5, R"("name":5,"hp":3,"maxHp":3)"},
    {"monster name unknown", 5, R"("name":"NoSuchMonster","hp":3,"maxHp":3)"},
    {"monster name an array, vitals texts", 5, R"("name":[],"hp":"x","maxHp":"y")"},
    {"monster status effects a struct", 5, R"("name":"Rat","statusEffects":{"moveSpeed":1})"},
    {"NPC name and sprite of other kinds", 2, R"("name":[],"sprite":5)"},
    {"NPC name a struct", 2, R"("name":{"a":1},"sprite":"sprNpc")"},
    {"drop item a text", 4, R"("itemId":"x","amount":1)"},
    {"drop item an array, amount a struct", 4, R"("itemId":[],"amount":{})"},
    {"drop item beyond the table", 4, R"("itemId":99999,"amount":2)"},
    {"decor animation and sprite of other kinds", 3, R"("properties":{"animation":5,"sprite":[]})"},
    {"decor stretched over no time", 3, R"("properties":{"animation":"stretched","sprite":"sprHit"},"spawned":5,"expires":5)"},
    {"decor stretched with times of other kinds", 3, R"("properties":{"animation":"stretched","sprite":"sprHit"},"spawned":[],"expires":"x")"},
    {"decor rune with a collision", 3, R"("properties":{"sprite":"sprMwallRune","collision":1},"spawned":0,"expires":0)"},
};

// The entities are never removed by the test, so later rows are met while the earlier ones are
// still being stepped and drawn beside them.
TEST_F(WorldValuesTest, RecordsOfEveryShapeAreWalkedDrawnAndClicked)
{
    EnterWorld();
    // Raised before use, so the first record gets 1501. This keeps clear of the ids 1, 200 and 500
    // that other messages here address.
    int id = 1500;
    for (const RecordCase& c : kRecords) {
        SCOPED_TRACE(c.what);
        ++id;
        // The remainders spread the records over x 12 to 16 and y 11 to 13. Id 1501 gives 12 + 1 =
        // 13 and 11 + 1 = 12.
        PushAndSettle({Create(id, c.type, 12 + id % 5, 11 + id % 3, c.fields)});
        Meet(id);
        // An assertion and not an expectation: once the game has stopped, the remaining rows could
        // tell nothing more.
        ASSERT_TRUE(g_bRunning);
    }
    // Looked up once after the loop, outside the row traces, so a failure here does not say which
    // row raised the error.
    EXPECT_FALSE(DebugContains("ERROR in")) << "no event raised an error";
    // Rows that name members such as setup or moveStep must leave this report. Without the check,
    // the test would also pass if nothing were ever reported.
    EXPECT_TRUE(DebugContains("Skipped entity record key: ")) << "the record members the client keeps itself are left out";
}

// Checks that the skip works slot by slot: bad slots at the front must not cost the good slot at
// the end its drawing.
TEST_F(WorldValuesTest, EquipmentSlotsTheTableCannotDrawLeaveTheOtherSlotsDrawn)
{
    EnterWorld();
    // A number, an item beyond the table and an id of another kind, before ordinary slots.
    PushAndSettle({R"({"event":"updateInv","entityId":1,"inv":[{"id":0,"amt":3}],
                      "equip":[5,{"id":99999},{"id":"x"},-4,-4,-4,-4,-4,{"id":0}]})"});
    game.Frames(2);
    ASSERT_TRUE(g_bRunning);
    // The array holds three bad entries, five of -4 and one ordinary item, 3 + 5 + 1 = 9 in all,
    // which is the number expected here.
    EXPECT_EQ(Num(Gui(), "e"), 9) << "the panel went on to the last slot";
    // Slot numbers count from 0, so the bare 5 at the front of the array is reported as slot 0.
    EXPECT_TRUE(DebugContains("Skipped equipment slot: slot 0 holds 5"));
    // The report must name the slot alone. A skipped section would mean that one bad slot took the
    // whole panel with it.
    EXPECT_FALSE(DebugContains("Skipped HUD section equipment"));
}

// Other players the local player (PvP on, in a guild and a party, level 20 with a vocation) clicks:
// the click decides on guild, party, level and vocation of every shape.
const RecordCase kRivals[] = {
    {"guild a text", 1, R"("guild":"Knights","level":20,"vocation":2)"},
    {"guild a number", 1, R"("guild":5,"level":20,"vocation":2)"},
    {"guild name an array", 1, R"("guild":{"name":[]},"level":20,"vocation":2)"},
    {"party a struct, level a text", 1, R"("partyId":{},"level":"x","vocation":2)"},
    {"level an array, vocation a struct", 1, R"("level":[],"vocation":{})"},
};

// Differs from the record test in that the local player is prepared as well, so the click has two
// sides to compare. The rivals' values are odd first, then the local player's own.
TEST_F(WorldValuesTest, ClicksOnPlayersOfEveryShapeWithPvpOn)
{
    EnterWorld();
    // Written straight onto the instance after the world is entered and before the first rival is
    // clicked, so every click below meets the same prepared player.
    ksl::Set(player, "pvp", ksl::Struct({{"enabled", 1}}));
    ksl::Set(player, "guild", ksl::Struct({{"name", "Own"}}));
    ksl::Set(player, "partyId", 7);
    ksl::Set(player, "level", 20);
    ksl::Set(player, "vocation", 2);
    int id = 1700;
    for (const RecordCase& c : kRivals) {
        SCOPED_TRACE(c.what);
        ++id;
        // The rivals get the ids 1701 to 1705, all at y 12. Id 1701 divides by 3 and stands at x
        // 12, id 1702 at x 13.
        PushAndSettle({Create(id, c.type, 12 + id % 3, 12, c.fields)});
        Meet(id);
        ASSERT_TRUE(g_bRunning);
    }
    // The local player's own record of other kinds.
    ksl::Set(player, "guild", "Own");
    ksl::Set(player, "level", "high");
    // Revisits the first rival, whose guild is a text too, so now neither side of the comparison
    // has a guild struct.
    Meet(1701);
    // The guild and level set above stay odd, so the second rival is clicked with three of the
    // player's members holding other kinds.
    ksl::Set(player, "pvp", 5);
    Meet(1702);
    ASSERT_TRUE(g_bRunning);
    EXPECT_FALSE(DebugContains("ERROR in")) << "no event raised an error";
}

// Unlike a record case, this carries a whole message, because the events differ in their members
// and in the entity they address.
struct UpdateCase {
    const char* what;
    // Complete JSON text, braces included, pushed exactly as it stands.
    const char* update;
};

// Updates that change what an other player (500) shows.
const UpdateCase kUpdates[] = {
    {"facing a text", R"({"event":"updateFace","entityId":500,"face":"x"})"},
    {"facing an array", R"({"event":"updateFace","entityId":500,"face":[]})"},
    {"facing far out of range", R"({"event":"updateFace","entityId":500,"face":1e300})"},
    {"step of other kinds", R"({"event":"move","entityId":500,"x":"a","y":[]})"},
    {"placing of other kinds", R"({"event":"rejectMove","entityId":500,"x":"a","y":{}})"},
    {"colours", R"({"event":"colour","entityId":500,"feet_sprite_color":"x","head_sprite_color":[]})"},
    {"outfit a number", R"({"event":"outfitSelect","entityId":500,"outfit":5})"},
    {"visibility a text", R"({"event":"playerVisible","entityId":500,"visible":"x","override_visible":"x"})"},
    {"own visibility a text", R"({"event":"playerVisible","entityId":1,"visible":"x"})"},
    {"visibility a numeric text", R"({"event":"playerVisible","entityId":500,"visible":"0"})"},
    {"own visibility a numeric text", R"({"event":"playerVisible","entityId":1,"visible":"1"})"},
    {"PvP record a number", R"({"event":"pvpUpdate","entityId":500,"pvp":5})"},
    {"status effects of other kinds", R"({"event":"statusEffects","entityId":500,"statusEffects":[null,{"moveSpeed":"x"}]})"},
    {"chat line and speaker of other kinds", R"({"event":"showMessages","entityId":500,"worldInd":0,"textual":{"a":1}})"},
    {"spell words an array", R"({"event":"showMessagesSpells","entityId":500,"worldInd":0,"textual":[1,2]})"},
    {"experience a text", R"({"event":"experienceGain","entityId":500,"experienceGain":"lots","worldInd":0})"},
    {"damage an array", R"({"event":"damageEntity","entityId":500,"damage":[],"buff":"x"})"},
    {"heal a struct", R"({"event":"healEntity","entityId":500,"heal":{},"amount":{}})"},
    {"projectile speed a text, target a number", R"({"event":"spawnProjectile","entityId":200,"target":5,"sprite":"sprArrow","worldInd":0,"speed":"x","hitSpr":[]})"},
    {"projectile to a point of other kinds", R"({"event":"spawnProjectile","entityId":200,"target":{"targetPos":{"worldInd":0,"x":"a","y":[]}},"sprite":[],"worldInd":0,"speed":2})"},
    {"notice a struct", R"({"event":"notifyClient","entityId":1,"msg":{"a":[1]}})"},
    {"save notice an array", R"({"event":"serverSave","entityId":1,"text":[1,{"b":2}]})"},
    {"broadcast a number", R"({"event":"showBroadcast","entityId":1,"msg":5,"text":5})"},
    {"level of the local player a text", R"({"event":"levelUp","entityId":1,"level":"x","hp":1,"maxHp":1,"mp":1,"maxMp":1,"experience":0})"},
    {"ban of the local player of other kinds", R"({"event":"banEntity","entityId":1,"ban":{"timer":[],"reason":{}}})"},
    {"projectile speed a text", R"({"event":"spawnProjectile","entityId":200,"target":{"id":1},"sprite":"sprArrow","worldInd":0,"speed":"fast"})"},
    {"projectile speed an array", R"({"event":"spawnProjectile","entityId":200,"target":{"targetPos":{"worldInd":0,"x":2,"y":3}},"sprite":"sprArrow","worldInd":0,"speed":[]})"},
    {"effect sprite a number", R"({"event":"spawnEffect","target":{"targetPos":{"x":10,"y":10,"worldInd":0}},"sprite":99999})"},
};

TEST_F(WorldValuesTest, UpdatesOfEveryShapeLeaveThePlayerDrawn)
{
    EnterWorld();
    // Needed because Meet returns quietly for a missing entity; without this check every row could
    // pass without anything being visited.
    ASSERT_NE(Entity(500), nullptr);
    for (const UpdateCase& c : kUpdates) {
        SCOPED_TRACE(c.what);
        // Nothing is reset between rows, so each update arrives on top of whatever the earlier
        // ones left. Moving a row can therefore change what it exercises.
        PushAndSettle({c.update});
        // Player 500 is visited even when the row addresses the local player or a projectile, so
        // side effects on an uninvolved player are covered too.
        Meet(500);
        ASSERT_TRUE(g_bRunning);
    }
    EXPECT_FALSE(DebugContains("ERROR in")) << "no event raised an error";
}


// The local player's own character message with values of other kinds: the world is entered,
// the player walks, attacks, presses a hotkey and clicks the HUD, and the game goes on.
struct CharacterCase {
    const char* what;
    const char* custom;
    // Left null, it makes the test demand that no section at all is skipped, so a row that costs a
    // section must name it here.
    const char* skipped = nullptr;  // the HUD section that cannot draw with these values
};

const CharacterCase kCharacters[] = {
    {"movement factor a text", R"({"message":{"movementFactor":"x"}})"},
    {"movement factor missing", R"({"message":{"movementFactor":null}})"},
    // The factor is left out of the answer and the bars have no curve: the vitals section is skipped.
    {"level formula factor a text", R"({"message":{"formulaVariation":"x"}})", "vitals"},
    {"attack mode and PvP state of other kinds", R"({"character":{"factor":[],"pvp":{"enabled":"x"}}})"},
    {"equipment a text", R"({"character":{"equip":"x"}})"},
    {"equipment slots of other kinds", R"({"character":{"equip":[5,"x",{"id":"x"},[],null,{},7,8,9]}})"},
    {"name an array", R"({"character":{"name":[1]}})"},
    {"ban a number", R"({"character":{"ban":5}})"},
    {"ban members of other kinds", R"({"character":{"ban":{"timer":"x","reason":5}}})"},
    {"inventory a number", R"({"character":{"inv":5}})"},
    {"PvP record a number", R"({"character":{"pvp":5}})"},
    {"guild at war while the player has a text for its guild", R"({"character":{"guild":{"warmode":true,"name":[]}}})"},
    {"party a text", R"({"character":{"partyId":"x"}})"},
    {"level and experience texts", R"({"character":{"level":"x","experience":[]}})"},
    {"status effects a number", R"({"character":{"statusEffects":5}})"},
    {"hotkeys a number", R"({"character":{"hotkeys":5}})"},
    // The search reads each record's id: a record that is no task skips the task lines.
    {"task table of other kinds",
     R"({"character":{"currentTask":3,"taskKills":2},"message":{"taskCollection":[5,"x",{"idTask":3,"monster":{"name":5}}]}})",
     "tasks"},
    {"task record without a monster name",
     R"({"character":{"currentTask":3,"taskKills":2},"message":{"taskCollection":[{"idTask":2},{"idTask":3,"monster":{"name":5}}]}})",
     "tasks"},
    {"task table missing", R"({"character":{"currentTask":3,"taskKills":2},"message":{"taskCollection":null}})"},
    {"analyzer session time a text", R"({"character":{"analyzer_state":1,"sessionTimer":"x"}})"},
    {"bonus end a text", R"({"character":{"currentTask":3,"taskKills":2,"experienceBonus":"soon"}})"},
};

// Each row runs as a test of its own, since its values must be in place before login and cannot be
// swapped in a running world.
class CharacterValuesTest : public gametest::WorldEntityTest, public ::testing::WithParamInterface<CharacterCase> {};

TEST_P(CharacterValuesTest, TheWorldIsEnteredAndPlayed)
{
    // Must come before the login and the character request, because the answer to that request
    // carries these values. If it failed, the rest would only test an ordinary character.
    ASSERT_TRUE(standin.Control("character", GetParam().custom));
    StartGame();
    LogIn();
    // Asks for the character through the game's own send script, so no character selection screen
    // has to be clicked through.
    ksl::CallScript(&ksl_Script_scrSend, ksl::Struct({{"Type", "ReqChar"}, {"character", "Tester"}, {"version", "4.1.5"}}), Value());
    // The answer arrives over some number of frames, so the test waits for the world room and the
    // HUD together rather than for a fixed time.
    ASSERT_TRUE(RunUntil([] { return g_RoomIndex == game::rm::rmWorld00 && Gui() != nullptr; }));
    game.Frames(5);
    ASSERT_TRUE(g_bRunning);
    CInstance* monster = Entity(gametest::kMonsterId);
    // The monster is optional and the test goes on without a target, whereas the player instance
    // below is required, since the walk is measured on it.
    if (monster) ksl::Set(Gui(), "attackTarget", Value(monster));
    CInstance* own = ksl::Global("playerIns").Instance();
    ASSERT_NE(own, nullptr);
    // Taken before any key is pressed, as the reference for the walking check after the loop.
    const double x0 = Num(own, "x"), y0 = Num(own, "y");
    // Each key is held for 10 frames and then released for 2, so one key is up before the next
    // goes down.
    for (int code : {39, 40, 112}) {  // right, down, F1
        IO_OnKeyDown(code, 0, false);
        game.Frames(10);
        IO_OnKeyUp(code, 0);
        game.Frames(2);
        ASSERT_TRUE(g_bRunning) << code;
    }
    // Either axis is enough: a player blocked to the right can still prove the walk by moving
    // down.
    EXPECT_TRUE(Num(own, "x") != x0 || Num(own, "y") != y0) << "the arrow keys walk the player";
    // A tap on the middle of the screen and on the panels at its right.
    for (const auto& [x, y] : {std::pair{300.0, 200.0}, std::pair{600.0, 100.0}, std::pair{600.0, 300.0}}) {
        Press(x, y);
        Release(x, y);
        game.Frames(3);
        ASSERT_TRUE(g_bRunning);
    }
    EXPECT_FALSE(DebugContains("ERROR in")) << "no event raised an error";
    // For a row that names "vitals", the report for vitals must be present and the reports for the
    // other five sections absent, so the damage is shown to stay within one section.
    if (GetParam().skipped) {
        EXPECT_TRUE(DebugContains(std::string("Skipped HUD section ") + GetParam().skipped));
        for (const char* other : {"rename", "antilogout", "vitals", "equipment", "tasks", "minimap"}) {
            // Compared as std::string because two C strings would be compared by address and not
            // by their text.
            if (std::string(other) != GetParam().skipped) {
                EXPECT_FALSE(DebugContains(std::string("Skipped HUD section ") + other)) << other;
            }
        }
    } else {
        // The text carries no section name, so a report for any section fails the row, including
        // one missing from the list above.
        EXPECT_FALSE(DebugContains("Skipped HUD section")) << "every section of the HUD is drawn";
    }
}

// Google Test numbers the rows from 0, so the level formula row, third in the table, runs as
// Shapes/CharacterValuesTest.TheWorldIsEnteredAndPlayed/2.
INSTANTIATE_TEST_SUITE_P(Shapes, CharacterValuesTest, ::testing::ValuesIn(kCharacters));

}  // namespace

namespace {

// Every member a record of a player, monster, NPC, drop or decor is read by, in turn holding each
// value of another kind: all of them spawned, walked and drawn, the HUD targeting some.
TEST_F(WorldValuesTest, EachMemberHoldingEachKindOfValue)
{
    EnterWorld();
    // Every type gets every member, fitting or not, so a drop is also given a vocation and an NPC
    // an item id. A member newly read from records belongs in this list.
    const char* const members[] = {"outfit", "action", "face", "feet_sprite_color", "pvp", "partyId", "guild", "name",
                                   "hp", "maxHp", "statusEffects", "equip", "moveSpeed", "level", "vocation", "inv",
                                   "ban", "sprite", "properties", "itemId", "amount", "spawned", "expires", "solid",
                                   "premium", "antilogout", "owner", "text", "depth", "image_blend"};
    // These are pieces of JSON text, so the quoted x is a JSON string while null and true are bare
    // words.
    const char* const odd[] = {"null", "\"x\"", "[]", "{}", "-1", "1e300", "true", "[[1]]", "{\"a\":{}}"};
    const int types[] = {1, 5, 2, 4, 3};
    // The sweep makes 5 types x 30 members x 9 values = 1350 entities, with the ids 2001 to 3350.
    int id = 2000;
    for (int type : types) {
        for (const char* member : members) {
            std::vector<std::string> batch;
            for (const char* value : odd) {
                std::string fields = std::string("\"") + member + "\":" + value;
                // Decor gets ordinary stretched properties, so that an odd spawned or expires
                // meets the stretched case. When properties is itself the member under test this
                // is left out, or the record would hold that key twice.
                if (type == 3 && std::string(member) != "properties") fields += R"(,"properties":{"sprite":"sprHit","animation":"stretched"})";
                ++id;
                batch.push_back(Create(id, type, 10 + id % 7, 10 + id % 5, fields));
                // Queued directly behind its own record, so the move finds the entity already
                // announced within the same batch.
                batch.push_back("{\"event\":\"move\",\"entityId\":" + std::to_string(id) + ",\"x\":1,\"y\":1}");
            }
            // One batch holds all nine values of a member, 18 messages in all, which needs far
            // fewer frames than settling each entity alone.
            PushAndSettle(batch);
            // After the inner loop the id is that of the batch's last entity, the one holding
            // {"a":{}}, so that is the one targeted.
            if (CInstance* last = Entity(id)) ksl::Set(Gui(), "attackTarget", Value(last));
            game.Frames(3);
            // The message gives type and member but not the value; to find that, the nine values
            // have to be tried one by one.
            ASSERT_TRUE(g_bRunning) << type << " " << member;
        }
    }
    EXPECT_FALSE(DebugContains("ERROR in")) << "no event raised an error";
}

}  // namespace

namespace {

// Every update that changes the local player's state, each member holding each kind of value in
// turn, then the HUD drawn, an arrow and an F-key pressed and the panels tapped.
TEST_F(WorldValuesTest, OwnUpdatesOfEveryShapeLeaveTheHudDrawn)
{
    EnterWorld();
    // An event that changes the local player's state is covered only if it is listed here, and the
    // members it reads must be in the next list.
    const char* const events[] = {"updateDailyTasks", "colour", "outfitSelect", "pvpSet", "itemInvReject", "inviteGuild",
                                  "itemInvPickup", "updateBank", "updateTaskPoints", "updateBonusExp", "updateAttributes",
                                  "updateStats", "updateBless", "addOffert", "offertSuccess", "updateTcoins", "updateSelling",
                                  "updateName", "canChangeName", "vocationSelected", "updateInv", "updateDepot", "updateTask",
                                  "taskKill", "cancelTask", "charRecover", "statusEffects", "antilogoutUpdate",
                                  "playerVisible", "banEntity", "updateQuests", "updateVocationStarter", "attackMode",
                                  "guildUpdate", "coins", "premium", "fragsUpdate", "updateAccess"};
    const char* const members[] = {"antilogout", "antilogoutTime", "attributePoints", "ban", "bank", "bless", "canChangeName",
                                   "coins", "currentAttributePoints", "currentTask", "dailyTasks", "depot", "equip", "expBonus",
                                   "experienceBonus", "gold", "hp", "inv", "maxHp", "maxMp", "mp", "name", "offerts", "quests",
                                   "statusEffects", "task", "taskKills", "taskPoints", "tradeShop", "vocation", "enable",
                                   "factor", "guild", "frags", "outfit", "tPoints", "expires", "access", "spd", "offertsSeller",
                                   "coinsChar", "coinsSeller", "invChar", "guildInv", "accessTeleport", "moveSpeed",
                                   "feet_sprite_color", "legs_sprite_color", "body_sprite_color", "head_sprite_color"};
    const char* const odd[] = {"null", "\"x\"", "[]", "{}", "-1", "1e300", "[[1]]", "{\"a\":{}}"};
    for (const char* event : events) {
        std::vector<std::string> batch;
        for (const char* value : odd) {
            // Entity id 1 is the local player, so the updates reach the state that the HUD draws.
            std::string update = std::string("{\"event\":\"") + event + "\",\"entityId\":1";
            // One message carries all the members with the same value, so no table of which event
            // reads which member is needed. For the event coins and the value null, it begins with
            // antilogout null, then antilogoutTime null, and so on.
            for (const char* member : members) update += std::string(",\"") + member + "\":" + value;
            batch.push_back(update + "}");
        }
        // The eight messages of an event settle together, so the frames that follow draw the state
        // after the last of them, where every member was sent as {"a":{}}.
        PushAndSettle(batch);
        game.Frames(2);
        ASSERT_TRUE(g_bRunning) << event;
    }
    // Keys and taps come only after all the events, so input is handled with everything the
    // updates have left behind.
    for (int code : {39, 112, 113}) {  // right, F1, F2
        IO_OnKeyDown(code, 0, false);
        game.Frames(3);
        IO_OnKeyUp(code, 0);
        game.Frames(2);
        ASSERT_TRUE(g_bRunning) << code;
    }
    // The points are spread over the screen to reach different panels, and the message on the
    // check below gives the coordinates of the tap that stopped the game.
    for (const auto& [x, y] : {std::pair{300.0, 200.0}, std::pair{380.0, 80.0}, std::pair{120.0, 240.0}, std::pair{390.0, 50.0}}) {
        Press(x, y);
        Release(x, y);
        game.Frames(3);
        ASSERT_TRUE(g_bRunning) << x << "," << y;
    }
    EXPECT_FALSE(DebugContains("ERROR in")) << "no event raised an error";
}

}  // namespace
