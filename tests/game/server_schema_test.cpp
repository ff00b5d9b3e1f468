// Server values checked once where they enter: a record read fine at intake but missing a member
// (or holding one of another kind) that an event reads later gets the member's fallback, so the
// world room starts, draws and steps with no event abandoned. And the last guard: an error the
// game's own event code raises is written once and that event alone is skipped.
#include <algorithm>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "EntityFixture.h"
#include "Files/Room/Room_Main.h"
#include "Host/Dialog/Host_Dialog.h"
#include "Files/Run/Run_Main.h"
#include "game/GameAssets.h"
#include "game/Support/EventGuard.h"
#include "game/objects/objGUI.h"
#include "game/scripts/Dispatch.h"
#include "game/scripts/Schema.h"

using ksl::Value;

namespace {

constexpr int kOtherId = 500;  // the stand-in's other player
constexpr int kDropId = 300;   // a drop (its record has no name)
constexpr int kDecorId = 400;  // a decor (no name either)

class ServerSchemaTest : public gametest::WorldEntityTest {
protected:
    // Enters the world with the player's record changed as the stand-in's "character" control
    // body says, then draws and steps some frames.
    void EnterWith(const std::string& control)
    {
        ASSERT_TRUE(standin.Control("character", control));
        ASSERT_NO_FATAL_FAILURE(EnterWorld());
        Frames(30);
    }
    void Frames(int n)
    {
        for (int i = 0; i < n && g_bRunning; ++i) game.Frames(1);
        ASSERT_TRUE(g_bRunning);
    }
    int Skipped() const { return game::SkippedEvents() - skippedEventsAtStart; }
    static std::string Json(const Value& v) { return ksl::Call("json_stringify", v).Text(); }
};

// Item hotkeys (["inv", 3, 5]) with no inventory: the HUD's Create counts the hotkeys' items over
// the inventory, which is an empty list now.
TEST_F(ServerSchemaTest, ACharacterWithoutItsInventoryEntersTheWorld)
{
    ASSERT_NO_FATAL_FAILURE(EnterWith(R"({"without": ["inv"]})"));
    EXPECT_EQ(g_RoomIndex, game::rm::rmWorld00);
    EXPECT_TRUE(ksl::Get(player, "inv").IsArray());
    EXPECT_EQ(ksl::Get(player, "inv").Length(), 0);
    EXPECT_EQ(Skipped(), 0);
}

// The loot button's reach test reads the player's world every frame.
TEST_F(ServerSchemaTest, ACharacterWithoutItsWorldIsInWorldZero)
{
    ASSERT_NO_FATAL_FAILURE(EnterWith(R"({"without": ["worldInd"]})"));
    EXPECT_EQ(g_RoomIndex, game::rm::rmWorld00);
    EXPECT_EQ(ksl::Get(player, "worldInd"), Value(0));
    EXPECT_EQ(Skipped(), 0);
}

// override_visible of another kind, in the update of a player already in the world and in the
// record a death brings: the player keeps its own visibility and draws with it.
TEST_F(ServerSchemaTest, AVisibilityOfAnotherKindKeepsThePlayersOwn)
{
    ASSERT_NO_FATAL_FAILURE(EnterWith("{}"));
    CInstance* other = Entity(kOtherId);
    ASSERT_NE(other, nullptr);
    ksl::Set(other, "override_visible", false);
    ASSERT_TRUE(standin.Control(
        "push", R"({"message":{"Type":"WorldEntities","entities":[)"
                R"({"type":1,"entityId":500,"x":13,"y":9,"worldInd":0,"override_visible":[1,2],"level":9},)"
                R"({"type":1,"entityId":1,"x":10,"y":10,"worldInd":0,"override_visible":"seen"}]}})"));
    ASSERT_TRUE(RunUntil([] { return ksl::Get(Entity(kOtherId), "level") == Value(9); }));
    EXPECT_EQ(ksl::Get(Entity(kOtherId), "override_visible"), Value(false));
    EXPECT_EQ(ksl::Get(player, "override_visible"), Value(true));
    ASSERT_NO_FATAL_FAILURE(Frames(10));
    EXPECT_TRUE(DebugContains("Skipped server value of \"WorldEntities\" entities[].override_visible: an array, left out"));

    ksl::Set(other, "override_visible", true);
    PushAndSettle({R"({"event":"playerDied","character":{"entityId":500,"x":13,"y":9,"worldInd":0,"override_visible":{"a":1}}})"});
    EXPECT_EQ(ksl::Get(Entity(kOtherId), "override_visible"), Value(true));
    ASSERT_NO_FATAL_FAILURE(Frames(10));
    EXPECT_EQ(Skipped(), 0);
}

// A chat line of an entity whose record has no name (a drop, a decor): its bubble draws with the
// empty name.
TEST_F(ServerSchemaTest, AChatLineOfAnEntityWithoutANameIsDrawn)
{
    ASSERT_NO_FATAL_FAILURE(EnterWith("{}"));
    ASSERT_NE(Entity(kDropId), nullptr);
    ASSERT_NE(Entity(kDecorId), nullptr);
    PushAndSettle({R"({"event":"showMessages","entityId":300,"worldInd":0,"textual":"from the drop"})",
                   R"({"event":"showMessages","entityId":400,"worldInd":0,"textual":"from the decor"})"});
    EXPECT_EQ(ksl::Call("instance_number", game::obj::objTextChat).Real(), 2);
    EXPECT_EQ(ksl::Get(Entity(kDropId), "name"), Value(""));
    ASSERT_NO_FATAL_FAILURE(Frames(10));
    EXPECT_EQ(Skipped(), 0);
}

// A member of another kind is the fallback alone: the rest of the record is kept (a text hp
// leaves the valid mp of the same update applied).
TEST_F(ServerSchemaTest, OneMemberOfAnotherKindLeavesTheRestOfTheUpdate)
{
    ASSERT_NO_FATAL_FAILURE(EnterWith("{}"));
    PushAndSettle({R"({"event":"charRecover","entityId":1,"hp":"full","mp":42})"});
    EXPECT_EQ(ksl::Get(player, "mp"), Value(42));
    EXPECT_EQ(ksl::Get(player, "hp"), Value(100)) << "the last good value";
    EXPECT_TRUE(DebugContains("Skipped server value of \"charRecover\" hp: a text, left out"));
    // A member the update must have, of another kind: the update is skipped whole.
    PushAndSettle({R"({"event":"healEntity","entityId":1,"heal":"lots"})"});
    EXPECT_TRUE(DebugContains("Skipped server value of \"healEntity\" heal: a text, the update skipped"));
    EXPECT_EQ(ksl::Get(player, "hp"), Value(100));
}

// Texts the chat, the notices and the broadcasts only show, and values the HUD only shows,
// compares or sends back, are taken whatever their kind: a number is shown as its digits, and the
// frames go on drawing them.
TEST_F(ServerSchemaTest, ShownValuesOfAnyKindAreShown)
{
    ASSERT_NO_FATAL_FAILURE(EnterWith("{}"));
    CInstance* gui = Gui();
    ASSERT_NE(gui, nullptr);
    CInstance* list = ksl::Call("instance_find", game::obj::objText, 0).Instance();
    ASSERT_NE(list, nullptr);
    PushAndSettle({R"({"event":"showBroadcast","text":7})", R"({"event":"noAccess","entityId":1,"message":8})",
                   R"({"event":"updateChest","entityId":1,"inv":[],"msg":[9]})",
                   R"({"event":"showMessages","entityId":500,"worldInd":"0","textual":10})",
                   R"({"event":"showMessagesSpells","entityId":500,"worldInd":0,"textual":{"a":11}})",
                   R"({"event":"coins","coins":"many"})", R"({"event":"attackMode","entityId":1,"factor":"2"})",
                   R"({"event":"teleportEntity","entityId":500,"worldInd":"far","x":2,"y":3})"});
    ASSERT_NO_FATAL_FAILURE(Frames(10));
    const Value entries = ListEntries(list);
    auto listed = [&](const std::function<bool(const Value&)>& is) {
        for (int i = 0; i < entries.Length(); ++i)
            if (is(entries.At(i).Get("text"))) return true;
        return false;
    };
    EXPECT_TRUE(listed([](const Value& t) { return t == Value(7); }));
    EXPECT_TRUE(listed([](const Value& t) { return t == Value(8); }));
    EXPECT_TRUE(listed([](const Value& t) { return t.IsArray(); }));
    const Value log = ksl::Get(gui, "chatMessages");
    ASSERT_GE(log.Length(), 1);
    EXPECT_EQ(log.At(log.Length() - 1).Get("msgs"), Value(10));
    EXPECT_EQ(ksl::Call("instance_number", game::obj::objTextChat).Real(), 1);
    EXPECT_EQ(ksl::Call("instance_number", game::obj::objTextSpells).Real(), 1);
    EXPECT_EQ(ksl::Get(player, "coins"), Value("many"));
    EXPECT_EQ(ksl::Get(gui, "optFactor"), Value("2"));
    EXPECT_EQ(ksl::Get(player, "factor"), Value("2"));
    // Another player's world is stored as it came (the local player's names a room: see above).
    EXPECT_EQ(ksl::Get(Entity(kOtherId), "worldInd"), Value("far"));
    EXPECT_EQ(ksl::Get(Entity(kOtherId), "action"), Value("Stand"));
    EXPECT_EQ(Skipped(), 0);
    EXPECT_FALSE(DebugContains("Skipped server"));
}

// The lists these answers replace come first: a message box's text that is no text raises where
// it is joined to the box's heading, so only the box is skipped; an answer without its text still
// replaces its lists. An inventory of another kind is stored as it came.
TEST_F(ServerSchemaTest, AnAnswersListIsReplacedBeforeItsTextIsJoined)
{
    ASSERT_NO_FATAL_FAILURE(EnterWith("{}"));
    const size_t boxes = Notices().size();
    PushAndSettle({R"({"event":"storeProduct","entityId":1,"inv":[{"id":3,"amt":2}],"msg":12})"});
    EXPECT_EQ(Json(ksl::Get(player, "inv")), R"([{"id":3.0,"amt":2.0}])");
    EXPECT_EQ(Notices().size(), boxes) << "no box";
    EXPECT_TRUE(DebugContains("Skipped server update \"storeProduct\""));
    PushAndSettle({R"({"event":"outfitBought","entityId":1,"outfits":[4],"msg":false})"});
    EXPECT_EQ(Json(ksl::Get(player, "outfits")), "[4.0]");
    EXPECT_EQ(Notices().size(), boxes);

    PushAndSettle({R"({"event":"updateChest","entityId":1,"inv":"full","msg":"A chest"})",
                   R"({"event":"updateAccess","entityId":1,"accessTeleport":[{"id":2}],"inv":7,"msg":"Granted"})"});
    EXPECT_EQ(ksl::Get(player, "inv"), Value(7)) << "as it came";
    EXPECT_EQ(Json(ksl::Get(player, "accessTeleport")), R"([{"id":2.0}])");
    CInstance* list = ksl::Call("instance_find", game::obj::objText, 0).Instance();
    ASSERT_NE(list, nullptr);
    const Value entries = ListEntries(list);
    int shown = 0;
    for (int i = 0; i < entries.Length(); ++i) shown += entries.At(i).Get("text") == Value("A chest") || entries.At(i).Get("text") == Value("Granted");
    EXPECT_EQ(shown, 2);

    // Without its text the answer still replaces its list, and stops where it reads the text.
    const int before = ListEntries(list).Length();
    PushAndSettle({R"({"event":"updateAccess","entityId":1,"accessTeleport":[],"inv":[{"id":5,"amt":1}]})"});
    EXPECT_EQ(Json(ksl::Get(player, "accessTeleport")), "[]");
    EXPECT_EQ(Json(ksl::Get(player, "inv")), R"([{"id":5.0,"amt":1.0}])");
    EXPECT_EQ(ListEntries(list).Length(), before) << "no notice";
    EXPECT_TRUE(DebugContains("Skipped server update \"updateAccess\""));
    ASSERT_NO_FATAL_FAILURE(Frames(10));
}

// The inventory, equipment and depot of an update are stored as they came, whatever their kind:
// the hotkeys, the HUD and the inventory, equipment and depot windows take one that is no list
// for an empty one, and the frames go on with each window open.
TEST_F(ServerSchemaTest, AnInventoryOfAnotherKindIsStoredAsItCame)
{
    ASSERT_NO_FATAL_FAILURE(EnterWith("{}"));
    CInstance* gui = Gui();
    ASSERT_NE(gui, nullptr);
    PushAndSettle({R"({"event":"updateInv","entityId":1,"inv":"full","equip":7})",
                   R"({"event":"updateDepot","entityId":500,"inv":{"a":1},"depot":"none"})"});
    EXPECT_EQ(ksl::Get(player, "inv"), Value("full"));
    EXPECT_EQ(ksl::Get(player, "equip"), Value(7));
    EXPECT_EQ(ksl::Get(Entity(kOtherId), "depot"), Value("none"));
    PushAndSettle({R"({"event":"updateDepot","entityId":1,"inv":"full","depot":3})"});
    EXPECT_EQ(ksl::Get(player, "depot"), Value(3));
    for (const char* window : {"menu_inventory", "menu_equipment"}) {
        ksl::Set(gui, "menu_state", game::ScriptId(window));
        ksl::Set(gui, "menu_state_draw", game::ScriptId((std::string(window) + "_draw").c_str()));
        ASSERT_NO_FATAL_FAILURE(Frames(20));
    }
    EXPECT_EQ(Skipped(), 0);
    EXPECT_FALSE(DebugContains("Skipped"));
}

// An update without a member it must have, or with one of another kind, is skipped whole: no
// stand-in value moves the player to world 0, empties the balance or tells of premium time.
TEST_F(ServerSchemaTest, AnUpdateWithoutAMemberItMustHaveIsSkipped)
{
    ASSERT_NO_FATAL_FAILURE(EnterWith("{}"));
    CInstance* gui = Gui();
    ASSERT_NE(gui, nullptr);
    // A world the player is not in: a teleport that took a stand-in world would change room.
    ksl::Set(player, "worldInd", 1);
    ksl::Set(player, "coins", 75);
    const Value premium = ksl::Get(player, "premium");
    ASSERT_TRUE(premium.IsStruct());
    premium.Set("expires", 1234);
    const double x = Num(player, "x"), y = Num(player, "y");
    const Value hp = ksl::Get(player, "hp");
    const int room = g_RoomIndex;
    const size_t notices = Notices().size();
    struct Case {
        const char* element;
        const char* line;
    };
    const Case cases[] = {
        {R"({"event":"teleportEntity","entityId":1,"x":4,"y":4})",
         "Skipped server value of \"teleportEntity\" worldInd: missing, the update skipped"},
        {R"({"event":"coins"})", "Skipped server value of \"coins\" coins: missing, the update skipped"},
        {R"({"event":"premium","entityId":1})", "Skipped server value of \"premium\" premium: missing, the update skipped"},
        {R"({"event":"healEntity","entityId":1})", "Skipped server value of \"healEntity\" heal: missing, the update skipped"},
        // A member stored as it comes, missing: its update is not applied in part.
        {R"({"event":"charRecover","entityId":1,"hp":5})", "Skipped server value of \"charRecover\" mp: missing, the update skipped"},
        // The local player's world names its room by position; the premium time is converted.
        {R"({"event":"teleportEntity","entityId":1,"worldInd":"far","x":4,"y":4})", "Skipped server update \"teleportEntity\""},
        {R"({"event":"teleportEntity","entityId":1,"worldInd":99,"x":4,"y":4})", "index out of bounds request 99"},
        {R"({"event":"premium","premium":"soon"})", "Skipped server update \"premium\""},
    };
    for (const Case& c : cases) PushAndSettle({c.element});
    ASSERT_NO_FATAL_FAILURE(Frames(5));
    for (const Case& c : cases)
        if (c.line) {
            EXPECT_TRUE(DebugContains(c.line)) << c.line;
        }
    EXPECT_EQ(g_RoomIndex, room);
    EXPECT_EQ(ksl::Get(player, "worldInd"), Value(1));
    EXPECT_EQ(Num(player, "x"), x);
    EXPECT_EQ(Num(player, "y"), y);
    EXPECT_EQ(ksl::Get(player, "coins"), Value(75));
    EXPECT_EQ(ksl::Get(player, "hp"), hp);
    EXPECT_EQ(ksl::Get(player, "premium").Get("expires"), Value(1234));
    EXPECT_EQ(Notices().size(), notices) << "no \"Premium time added\"";
    EXPECT_EQ(ksl::Call("instance_number", game::obj::objTextHealing).Real(), 0) << "no heal number";

    // The same updates whole are applied.
    PushAndSettle({R"({"event":"coins","coins":9})", R"({"event":"premium","premium":5678})"});
    EXPECT_EQ(ksl::Get(player, "coins"), Value(9));
    EXPECT_EQ(ksl::Get(player, "premium").Get("expires").Real(), 5678);
    EXPECT_EQ(Skipped(), 0);
}

// A record that brings a known entity's new state (a death's, "WorldEntities") with a member of
// another kind leaves that member out: the entity keeps its last good value, where a stand-in
// would empty the inventory or set the level to 0. A new entity whose record has such a member
// gets the member's fallback, as when the record left it out.
TEST_F(ServerSchemaTest, AMemberOfAnotherKindKeepsTheKnownEntitysValue)
{
    ASSERT_NO_FATAL_FAILURE(EnterWith("{}"));
    CInstance* other = Entity(kOtherId);
    ASSERT_NE(other, nullptr);
    struct Case {
        const char* member;
        const char* sent;      // JSON of the value of another kind
        const char* fallback;  // JSON of what a new player gets for it
    };
    const Case cases[] = {
        {"level", R"("high")", "0"},
        {"experience", R"({"a":1})", "0"},
        {"coins", R"("many")", "0"},
        {"vocation", "[1]", "0"},
        {"inv", R"("full")", "[]"},
        {"hotkeys", "7", "[-4,-4,-4,-4,-4,-4,-4,-4,-4,-4,-4,-4]"},
        {"skills", "[]", "{}"},
        {"bank", "3", R"({"coins":0})"},
        {"name", "5", R"("")"},
        {"canChangeName", R"("yes")", "false"},
        {"hp", R"("x")", "0"},
        {"premium", R"("x")", R"({"expires":0})"},
        {"equip", "5", "[-4,-4,-4,-4,-4,-4,-4,-4,-4]"},
        {"statusEffects", R"({"a":1})", "[]"},
    };
    std::string damaged;
    for (const Case& c : cases) damaged += std::string(",\"") + c.member + "\":" + c.sent;
    for (CInstance* entity : {other, player}) {
        const double id = Num(entity, "entityId");
        SCOPED_TRACE(id);
        std::vector<std::string> before;
        for (const Case& c : cases) before.push_back(Json(ksl::Get(entity, c.member)));
        const std::string tile = entity == player ? R"("x":10,"y":10)" : R"("x":13,"y":9)";
        PushAndSettle({"{\"event\":\"playerDied\",\"character\":{\"entityId\":" + Value(id).Text() +
                       ",\"worldInd\":0," + tile + damaged + "}}"});
        for (size_t i = 0; i < std::size(cases); ++i)
            EXPECT_EQ(Json(ksl::Get(Entity(id), cases[i].member)), before[i]) << cases[i].member;
    }
    PushAndSettle({R"({"event":"create","entity":{"type":1,"entityId":650,"x":3,"y":3,"worldInd":0)" + damaged + "}}"});
    CInstance* created = Entity(650);
    ASSERT_NE(created, nullptr);
    for (const Case& c : cases)
        if (std::string(c.member) != "hp" && std::string(c.member) != "name")  // the objects' Create events give these
            EXPECT_EQ(Json(ksl::Get(created, c.member)), Json(ksl::Call("json_parse", c.fallback))) << c.member;
    EXPECT_TRUE(DebugContains("Skipped server value of \"playerDied\" character.level: a text, left out"));
    ASSERT_NO_FATAL_FAILURE(Frames(10));
    EXPECT_EQ(Skipped(), 0);
}

// Members the game only shows, compares or stores as they come take any kind: a death's lost
// experience as text, an elemental kind that names none, a PvP timer and the bonus skills of
// another kind, a PvP mode that is a text, guild and notice messages that are numbers. An inventory update without its equipment is skipped whole.
TEST_F(ServerSchemaTest, MembersShownComparedOrStoredAsTheyComeTakeAnyKind)
{
    ASSERT_NO_FATAL_FAILURE(EnterWith("{}"));
    CInstance* other = Entity(kOtherId);
    ASSERT_NE(other, nullptr);
    const int elementalBefore = static_cast<int>(ksl::Call("instance_number", game::obj::objTextDamageElemental).Real());
    const Value invBefore = ksl::Get(player, "inv");
    PushAndSettle({R"({"event":"expLoss","entityId":1,"experience":10,"currentAttributePoints":0,)"
                   R"("attributePoints":{"defense":0,"attack":0},"exploss":"much"})",
                   R"({"event":"damageEntity","entityId":200,"damage":3,"buff":false,"subType":"storm"})",
                   R"({"event":"pvpUpdate","entityId":500,"pvp":"on"})",
                   R"({"event":"skillUpdate","entityId":500,"skills":{},"bonusSkills":5})",
                   R"({"event":"updateInv","entityId":1,"inv":[]})",
                   R"({"event":"pvpSet","entityId":1,"enable":"1"})",
                   R"({"event":"createGuild","entityId":1,"guild":-1,"msg":5})",
                   R"({"event":"notifyClient","entityId":1,"msg":7})",
                   R"({"event":"statusEffects","entityId":500,"statusEffects":5})"});
    EXPECT_EQ(ksl::Get(other, "statusEffects"), Value(5)) << "the effects are stored as they come";
    // The PvP mode is stored as it comes, in the player's record and the HUD's copy.
    EXPECT_EQ(ksl::Get(player, "pvp").Get("enabled"), Value("1"));
    EXPECT_EQ(ksl::Get(Gui(), "optPvp"), Value("1"));
    EXPECT_EQ(ksl::Get(player, "guild"), Value(-1));
    // The notices of any kind are listed to be shown.
    const Value list = ksl::Get(Value(game::obj::objText).Instance(), "textList");
    std::vector<std::string> texts;
    for (int i = 0; i < ksl::Call("ds_list_size", list).Real(); ++i)
        texts.push_back(ksl::Call("string", ksl::Call("ds_list_find_value", list, i).Get("text")).Text());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "5"), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "7"), texts.end());
    ASSERT_NO_FATAL_FAILURE(Frames(10));
    bool told = false;
    for (const std::string& n : Notices()) told = told || n.find("You lost much experience points.") != std::string::npos;
    EXPECT_TRUE(told);
    EXPECT_EQ(ksl::Call("instance_number", game::obj::objTextDamageElemental).Real(), elementalBefore + 1);
    EXPECT_EQ(ksl::Get(other, "pvp").Get("timer").Get("pvp"), Value("on"));
    EXPECT_EQ(ksl::Get(other, "bonusSkills"), Value(5));
    EXPECT_EQ(ksl::Get(player, "inv"), invBefore) << "the update without its equipment is skipped";
    EXPECT_TRUE(DebugContains("Skipped server value of \"updateInv\" equip: missing, the update skipped"));
    EXPECT_EQ(Skipped(), 0);
}

// The other half: a member whose use cannot take its kind (a facing or a tile that is no number,
// a skull that is no struct), or that is read without a test and missing (a guild update's guild
// without invitations), skips its update at that use, as far as it got, never the member
// alone with the rest applied. And members only compared or stored (a permission to rename, a
// critical mark, the tile of a marker to remove) take any kind, with no report.
TEST_F(ServerSchemaTest, AMemberItsUseCannotTakeSkipsTheUpdateThereAndComparedOnesTakeAnyKind)
{
    ASSERT_NO_FATAL_FAILURE(EnterWith("{}"));
    CInstance* other = Entity(kOtherId);
    ASSERT_NE(other, nullptr);
    auto queued = [&] { return ksl::Call("ds_queue_size", ksl::Get(other, "movePath")).Real(); };
    const double queueBefore = queued(), xBefore = ksl::Get(other, "x").Real();
    const Value pvpBefore = ksl::Get(other, "pvp").Get("timer").Get("pvp");
    ksl::Set(other, "face", "S");
    ksl::Set(other, "guild", ksl::Struct({{"name", "Wolves"}}));
    PushAndSettle({R"({"event":"guildUpdate","entityId":500})",
                   R"({"event":"moveSelf","entityId":500,"face":"north","x":1})",
                   R"({"event":"updateFace","entityId":500,"x":1,"y":"down"})",
                   R"({"event":"rejectMove","entityId":500,"x":"here","y":3})",
                   R"({"event":"pvpUpdate","entityId":500,"skull":5,"pvp":9})"});
    EXPECT_EQ(queued(), queueBefore) << "no step queued";
    EXPECT_EQ(ksl::Get(other, "face"), Value("S"));
    EXPECT_EQ(ksl::Get(other, "x").Real(), xBefore);
    EXPECT_EQ(ksl::Get(other, "pvp").Get("timer").Get("pvp"), pvpBefore) << "the timer after the skull is not set";
    EXPECT_EQ(Json(ksl::Get(other, "guild")), R"({"name":"Wolves"})") << "a guild update with neither member keeps the guild";
    for (const char* event : {"guildUpdate", "moveSelf", "updateFace", "rejectMove", "pvpUpdate"}) {
        EXPECT_TRUE(DebugContains(std::string("Skipped server update \"") + event + "\"")) << event;
    }
    // The facing is turned before the tile is read, as far as the update gets.
    PushAndSettle({R"({"event":"move","entityId":500,"face":2,"x":"far"})"});
    EXPECT_EQ(ksl::Get(other, "face"), Value("N"));
    EXPECT_EQ(queued(), queueBefore);

    const int effects = static_cast<int>(ksl::Call("instance_number", game::obj::objTextDamageCritical).Real());
    PushAndSettle({R"({"event":"updateName","entityId":500,"canChangeName":"yes","name":"Renamed"})",
                   R"({"event":"canChangeName","entityId":1,"canChangeName":"no"})",
                   R"({"event":"damageEntity","entityId":200,"damage":3,"buff":false,"critical":"yes"})",
                   R"({"event":"DEBUG_pathEndpointAdd","x":2,"y":2})",
                   R"({"event":"DEBUG_pathEndpointDelete","x":"2","y":[2]})"});
    EXPECT_EQ(ksl::Get(other, "canChangeName"), Value("yes"));
    EXPECT_EQ(ksl::Get(player, "canChangeName"), Value("no"));
    EXPECT_EQ(ksl::Get(player, "name"), Value("Renamed"));
    EXPECT_EQ(ksl::Call("instance_number", game::obj::objTextDamageCritical).Real(), effects) << "not critical";
    EXPECT_EQ(ksl::Call("instance_number", game::obj::objDebugBlock).Real(), 1) << "a tile of another kind matches no marker";
    for (const char* member : {"\"updateName\" canChangeName", "\"canChangeName\" canChangeName", "\"damageEntity\" critical",
                               "\"DEBUG_pathEndpointDelete\" x"}) {
        EXPECT_FALSE(DebugContains(std::string("Skipped server value of ") + member)) << member;
    }
    EXPECT_FALSE(DebugContains("Skipped server update \"DEBUG_pathEndpointDelete\""));
    // Colours, coins, names and speeds are stored as they come; their readers draw, show or
    // compare them (a speed that is no number walks at the default speed).
    const double experience = ksl::Get(other, "experience").Real();
    PushAndSettle({R"({"event":"colour","entityId":500,"feet_sprite_color":"red","legs_sprite_color":1,"body_sprite_color":2,"head_sprite_color":[3]})",
                   R"({"event":"itemInvPickup","entityId":1,"inv":[],"bank":"lots"})",
                   R"({"event":"updateTcoins","entityId":1,"coins":"some"})",
                   R"({"event":"updateName","entityId":1,"canChangeName":false,"name":5})",
                   R"({"event":"updateStats","entityId":500,"spd":"fast","currentAttributePoints":0})",
                   R"({"event":"experienceGain","entityId":500,"experienceGain":5,"worldInd":"here"})",
                   R"({"event":"move","entityId":500,"x":1})",
                   R"({"event":"spawnProjectile","entityId":500,"target":{"id":200},"sprite":"sprHit","worldInd":0,"speed":1,"hitSpr":5})"});
    EXPECT_EQ(ksl::Get(other, "feet_sprite_color"), Value("red"));
    const Value projectile = ksl::Call("instance_find", game::obj::objProjectile, 0);
    ASSERT_TRUE(ksl::Call("instance_exists", projectile).Bool()) << "a hit sprite of another kind names no sprite";
    EXPECT_TRUE(ksl::GetOr(projectile.Instance(), "hitSpr", Value()).IsUndefined());
    EXPECT_TRUE(ksl::Get(other, "head_sprite_color").IsArray());
    EXPECT_EQ(ksl::Get(player, "bank").Get("coins"), Value("lots"));
    EXPECT_EQ(ksl::Get(player, "coins"), Value("some"));
    EXPECT_EQ(ksl::Get(player, "name"), Value(5));
    EXPECT_EQ(ksl::Get(other, "moveSpeed"), Value("fast"));
    EXPECT_EQ(ksl::Get(other, "experience").Real(), experience) << "a gain of no world is not shown";
    EXPECT_EQ(queued(), queueBefore + 1) << "the step is queued";
    for (const char* member : {"\"colour\" feet_sprite_color", "\"itemInvPickup\" bank", "\"updateName\" name",
                               "\"updateStats\" spd", "\"experienceGain\" worldInd", "\"spawnProjectile\" hitSpr"}) {
        EXPECT_FALSE(DebugContains(std::string("Skipped server value of ") + member)) << member;
    }
    for (const char* w : {"menu_status", "menu_inventory"}) {
        ksl::With(Value(Gui()), [&](CInstance*) { game::hud::ToggleWindow(w); });
        ASSERT_NO_FATAL_FAILURE(Frames(5));
        ksl::With(Value(Gui()), [&](CInstance*) { game::hud::ToggleWindow(w); });
    }
    ASSERT_NO_FATAL_FAILURE(Frames(30));
    EXPECT_EQ(Skipped(), 0);
}

// An inventory slot that names no item of the table (a text, which the reader keeps as noone, or a
// struct without an item id) is read as the window's scripts read it. The drawing pass stops where
// the grid reaches the slot (reported, the game going on): no name, summary or buttons are drawn,
// whichever slot is selected. Each button of the logic half reads only what it needs: Drop sends
// the index, Set Drop proposes the slot's amount (noone's reads as undefined) and Set Offert, whose
// item id is no unsellable one, opens its prompts and offers the slot as it stands.
TEST_F(ServerSchemaTest, AnInventorySlotNamingNoItemIsReadAsTheWindowsScriptsReadIt)
{
    ASSERT_NO_FATAL_FAILURE(EnterWith(R"({"character": {"inv": [{"id": 0, "amt": 1}, "a text", {"amt": 2}]}})"));
    CInstance* gui = Gui();
    ASSERT_NE(gui, nullptr);
    ksl::With(Value(gui), [](CInstance*) { game::hud::ToggleWindow("menu_inventory"); });
    ASSERT_NO_FATAL_FAILURE(Frames(2));
    EXPECT_TRUE(DebugContains("Skipped window menu_inventory_draw"));
    const gametest::Shot none = gametest::Capture("inventory-unreadable-none.png");
    Sent();
    const auto answer = [](const char* text) {
        HostDialogScriptStep step;
        step.ok = true;
        step.text = text;
        HostDialog_ScriptPush(step);
    };
    struct Case {
        int column;
        std::vector<std::string> sent;  // after Drop, Set Drop (answered 3) and Set Offert (20, 5)
    } cases[] = {
        {0, {R"({"Type":"ItemInvDrop","slotInd":0,"dropAmt":1})",
             R"({"Type":"addOffert","itemId":{"id":0,"amt":1},"itemPrice":"20","itemAmt":"5"})"}},
        {1, {R"({"Type":"ItemInvDrop","slotInd":1,"dropAmt":1})",
             R"({"Type":"addOffert","itemId":-4,"itemPrice":"20","itemAmt":"5"})"}},
        {2, {R"({"Type":"ItemInvDrop","slotInd":2,"dropAmt":1})",
             R"({"Type":"addOffert","itemId":{"amt":2},"itemPrice":"20","itemAmt":"5"})"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.column);
        HostDialog_ScriptReset();
        Click(98 + c.column * 24 + 5, 170);
        ASSERT_NO_FATAL_FAILURE(Frames(2));
        ASSERT_EQ(ksl::Get(gui, "slot_selected"), Value(c.column));
        const gametest::Shot selected = gametest::Capture("inventory-unreadable-selected.png");
        EXPECT_EQ(selected.Differ(none, false, 98, 200, 300, 250), 0) << "no name, summary or buttons";
        ksl::Set(gui, "toDrop", 1);
        Click(205, 235);  // Drop: it reads nothing of the slot
        answer("3");
        Click(270, 235);  // Set Drop: proposes the slot's amount
        ASSERT_NO_FATAL_FAILURE(Frames(5));
        EXPECT_EQ(ksl::Get(gui, "toDrop"), Value("3"));
        answer("20");
        answer("5");
        Click(250, 213);  // Set Offert: reads the slot's item id
        ASSERT_NO_FATAL_FAILURE(Frames(10));
        const std::vector<std::string> sent = Sent();
        ASSERT_EQ(sent.size(), c.sent.size());
        for (size_t i = 0; i < sent.size(); ++i) EXPECT_PRED2(gametest::SameJson, sent[i], c.sent[i]);
    }
    EXPECT_EQ(Skipped(), 0);
}

// Each row of the table names a kind its fallback has, and every update event the dispatcher
// acts on has its rows.
TEST(ServerSchemaTable, FallbacksAreOfTheirKindAndEveryEventHasRows)
{
    int count = 0;
    const game::SchemaRow* rows = game::SchemaRows(&count);
    ASSERT_GT(count, 0);
    for (int i = 0; i < count; ++i) {
        const game::SchemaRow& r = rows[i];
        SCOPED_TRACE(std::string(r.owner) + " " + r.member);
        // An update's Required member has no fallback: the update is skipped without it. A
        // message's may have none (the message is skipped); a record's always has one.
        if (r.mode == game::SchemaMode::Present) {
            EXPECT_EQ(r.scope, game::SchemaScope::Update);
            EXPECT_EQ(r.fallback, nullptr);
        }
        if (r.mode == game::SchemaMode::Required) {
            if (r.scope == game::SchemaScope::Update)
                EXPECT_EQ(r.fallback, nullptr);
            else if (r.scope == game::SchemaScope::Record)
                EXPECT_NE(r.fallback, nullptr);
        }
        if (r.record) {
            EXPECT_TRUE(r.kind == game::SchemaKind::Array || r.kind == game::SchemaKind::Struct || r.kind == game::SchemaKind::Any)
                << "a record of a plain member";
        }
    }
    int events = 0;
    const game::DeltaEvent* table = game::DeltaEvents(&events);
    for (int e = 0; e < events; ++e) {
        bool found = false;
        for (int i = 0; i < count && !found; ++i)
            found = rows[i].scope == game::SchemaScope::Update && std::string(rows[i].owner) == table[e].name;
        // updateFace and moveSelf share their case with move; every event reads some member.
        EXPECT_TRUE(found) << table[e].name;
    }
}

// The last guard: a Draw GUI event whose own code raises (a speech bubble whose owner has no name:
// an instance that is no entity, set here past the receive path) is written once and skipped each
// frame; the game goes on.
TEST_F(ServerSchemaTest, AnEventThatRaisesIsSkippedAndWrittenOnce)
{
    allowSkippedEvents = true;
    ASSERT_NO_FATAL_FAILURE(EnterWith("{}"));
    PushAndSettle({R"({"event":"showMessages","entityId":300,"worldInd":0,"textual":"hello"})"});
    const Value controller = ksl::Call("instance_find", game::obj::objController, 0);
    ASSERT_TRUE(ksl::Call("instance_exists", controller).Bool());
    ASSERT_FALSE(controller.Has("name"));
    ksl::Call("instance_find", game::obj::objTextChat, 0).Set("owner", ksl::Get(controller.Instance(), "id"));
    const int before = game::SkippedEvents();
    ASSERT_NO_FATAL_FAILURE(Frames(5));
    EXPECT_GE(game::SkippedEvents() - before, 4) << "skipped in each frame";
    int lines = 0;
    for (const std::string& line : DebugLines())
        if (line.rfind("Skipped objTextChat Draw GUI: ", 0) == 0) ++lines;
    EXPECT_EQ(lines, 1);
    // The frame went on: the step of the game and the pings are not held up.
    const double x = ksl::Get(Entity(kOtherId), "x").Real();
    PushAndSettle({R"({"event":"rejectMove","entityId":500,"x":3,"y":3})"});
    EXPECT_NE(ksl::Get(Entity(kOtherId), "x").Real(), x);
    EXPECT_EQ(game::EventTitle(8, 64), "Draw GUI");
    EXPECT_EQ(game::EventTitle(2, 3), "Alarm 3");
}

}  // namespace
