// Entering the world against the stand-in game server on 127.0.0.1: the character's answer
// spawns the local player and stores the game's tables, "World" moves to the world's room and
// creates its entities, "WorldEntities" brings them up to date, and the world updates create,
// move, place, teleport, revive and remove entities by the server's ids. Malformed server
// messages are reported in the debug output and skipped; the game goes on.
#include <json-c/json.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Main.h"
#include "LoginFixture.h"
#include "ProtocolFixture.h"
#include "game/GameAssets.h"
#include "game/scripts/Dispatch.h"

using ksl::Value;

KSL_DECLARE_SCRIPT(scrSend);
KSL_DECLARE_SCRIPT(EntityFind);
KSL_DECLARE_SCRIPT(EntityAdd);
KSL_DECLARE_SCRIPT(applyVariables);
KSL_DECLARE_SCRIPT(anon__19848);

namespace {

constexpr int kOwnId = 1;  // the stand-in's id of the local player

double Tile(int t) { return t * 16 + 8; }

class WorldTest : public gametest::ProtocolTest {
protected:
    // Logs in, chooses the character as the character list does, and waits until the client
    // stands in the room of world 0.
    void EnterWorld(bool pings = true)
    {
        StartGame();
        LogIn(pings);
        ksl::CallScript(&ksl_Script_scrSend, ksl::Struct({{"Type", "ReqChar"}, {"character", "Tester"}, {"version", "4.1.5"}}),
                        Value());
        ASSERT_TRUE(RunUntil([] { return g_RoomIndex == game::rm::rmWorld00; })) << "the world's room was not entered";
    }

    // Pushes a "Deltas" message of these elements (JSON texts) and runs frames until probe holds.
    void PushDeltas(const std::vector<std::string>& elements)
    {
        std::string list;
        for (const std::string& e : elements) list += (list.empty() ? "" : ",") + e;
        ASSERT_TRUE(standin.Control("push", "{\"message\":{\"Type\":\"Deltas\",\"deltas\":[" + list + "]}}"));
    }
    // A marker update after the others: once its entity exists, every earlier element was applied.
    void PushAndSettle(const std::vector<std::string>& elements)
    {
        static int marker = 90000;
        ++marker;
        std::vector<std::string> all = elements;
        all.push_back(Monster(marker, 1, 1));
        PushDeltas(all);
        ASSERT_TRUE(RunUntil([&] { return Entity(marker) != nullptr; })) << "the updates were not applied";
    }

    static std::string Monster(int id, int x, int y, int world = 0)
    {
        return "{\"event\":\"create\",\"entity\":{\"type\":5,\"entityId\":" + std::to_string(id) + ",\"x\":" + std::to_string(x) +
               ",\"y\":" + std::to_string(y) + ",\"worldInd\":" + std::to_string(world) +
               ",\"visible\":true,\"name\":\"Rat\",\"hp\":30,\"maxHp\":30,\"moveSpeed\":1,\"face\":6}}";
    }

    static CInstance* Entity(double id)
    {
        const Value found = ksl::CallScript(&ksl_Script_EntityFind, id);
        return found == Value(ksl::kNoone) ? nullptr : found.Instance();
    }
    static double Num(CInstance* inst, const char* name) { return ksl::Get(inst, name).Real(); }
    static int Count(int object) { return static_cast<int>(ksl::Call("instance_number", object).Real()); }

    int SkippedLines() const
    {
        int n = 0;
        for (const std::string& line : DebugLines()) n += line.rfind("Skipped ", 0) == 0;
        return n;
    }
};

TEST_F(WorldTest, TheCharacterAndTheWorldArriveAndTheWorldIsBroughtUpToDate)
{
    EnterWorld();
    // The local player: the character record, at its tile, kept across the room change.
    CInstance* player = ksl::Global("playerIns").Instance();
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(ksl::Get(player, "object_index").Real(), game::obj::objPlayer);
    EXPECT_EQ(Num(player, "x"), Tile(10));
    EXPECT_EQ(Num(player, "y"), Tile(10));
    EXPECT_EQ(ksl::Get(player, "name").Text(), "Tester");
    EXPECT_EQ(Num(player, "entityId"), kOwnId);
    EXPECT_EQ(Entity(kOwnId), player) << "the world's record of the player made no second instance";
    const Value premium = ksl::Get(player, "premium");
    EXPECT_EQ(premium.Get("expires").Kind(), static_cast<uint32_t>(VALUE_INT64));
    EXPECT_EQ(Num(player, "movePathSize"), 0) << "a record empties the path queue";

    // The tables, with the sprites of the positional lists.
    const Value items = ksl::Global("items"), spells = ksl::Global("spells");
    ASSERT_GE(items.Length(), 255);
    ASSERT_GE(spells.Length(), 38);
    EXPECT_EQ(items.At(0).Get("sprite").Real(), 936);
    EXPECT_EQ(items.At(131).Get("sprite").Real(), 1053);
    EXPECT_EQ(items.At(137).Get("sprite").Real(), 1053);
    EXPECT_EQ(items.At(254).Get("sprite").Real(), 1378);
    EXPECT_EQ(spells.At(37).Get("sprite").Real(), 1096);
    EXPECT_TRUE(ksl::Global("guild").IsUndefined());
    EXPECT_EQ(ksl::Global("timezone_server").Real(), 0);
    EXPECT_TRUE(DebugContains("Server timezone: 0"));
    EXPECT_EQ(ksl::Get(Client(), "GameRoom").Real(), game::rm::rmWorld00);

    // The world's entities, by the server's ids, with the records' values.
    struct Expect {
        int id, object, tileX, tileY;
    } expected[] = {
        {100, game::obj::objNpc, 14, 10},      {200, game::obj::objMonster, 12, 12}, {300, game::obj::objDrop, 8, 10},
        {400, game::obj::objDecor, 16, 14},    {401, game::obj::objDecor, 17, 14},   {500, game::obj::objOtherPlayer, 13, 9},
    };
    for (const Expect& e : expected) {
        SCOPED_TRACE(e.id);
        CInstance* inst = Entity(e.id);
        ASSERT_NE(inst, nullptr);
        EXPECT_EQ(ksl::Get(inst, "object_index").Real(), e.object);
        EXPECT_EQ(Num(inst, "x"), Tile(e.tileX));
        EXPECT_EQ(Num(inst, "y"), Tile(e.tileY));
        EXPECT_EQ(Num(inst, "worldInd"), 0);
    }
    CInstance* npc = Entity(100);
    EXPECT_EQ(Num(npc, "hp"), -1);
    EXPECT_EQ(Num(npc, "sprite_index"), game::spr::sprNpc);
    EXPECT_EQ(Num(Entity(300), "sprite_index"), 936) << "the sprite of item 0";
    EXPECT_EQ(ksl::Get(Entity(500), "name").Text(), "Other");
    EXPECT_TRUE(ksl::Get(Entity(500), "override_visible").Bool());
    // Decor: the rune wall keeps its created depth; other decor takes the depth of the instance
    // that ran the spawn (the connection object) + 50, whatever its own row.
    EXPECT_EQ(Num(Entity(400), "depth"), -Tile(16) - Tile(14));
    EXPECT_EQ(Num(Entity(401), "depth"), Num(Client(), "y") + 50);
    EXPECT_EQ(Count(game::obj::objOtherPlayer), 1);

    // The first Ping after "World": the monster is hurt and a new one stands in the world.
    ASSERT_TRUE(RunUntil([&] { return Entity(201) != nullptr; })) << "no WorldEntities applied";
    EXPECT_EQ(Num(Entity(200), "hp"), 20);
    EXPECT_EQ(Count(game::obj::objMonster), 2);
    EXPECT_EQ(Count(game::obj::objNpc), 1) << "known entities are updated, not created again";
    EXPECT_EQ(SkippedLines(), 0);
    EXPECT_TRUE(Notices().empty());

    // The requests of the exchange, in order (Pings aside; the world room's start drops the HUD's
    // attack target, which the server hears as "AttackUpdate" with no id).
    std::vector<std::string> kinds;
    for (const gametest::StandinRecord& r : Requests()) {
        if (r.via != "game" || r.type == "Ping") continue;
        if (r.type == "AttackUpdate") {
            EXPECT_PRED2(gametest::SameJson, r.body, R"({"Type":"AttackUpdate","id":null})");
            continue;
        }
        kinds.push_back(r.type);
    }
    EXPECT_EQ(kinds, (std::vector<std::string>{"ReqAccount", "ReqChar"}));
}

TEST_F(WorldTest, UpdatesCreateMoveRejectTeleportAndRemoveEntities)
{
    EnterWorld(false);
    // Created, then one step east queued in the same message.
    PushAndSettle({Monster(600, 11, 10), R"({"event":"move","entityId":600,"x":1,"face":0})"});
    CInstance* m = Entity(600);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(ksl::Get(m, "face").Text(), "E");
    // It glides: the logical position jumps to the next tile, the drawn one follows.
    ASSERT_TRUE(RunUntil([&] { return Num(m, "draw_x") > Tile(11) && Num(m, "draw_x") < Tile(12); }));
    EXPECT_EQ(Num(m, "x"), Tile(12));
    EXPECT_EQ(ksl::Get(m, "action").Text(), "Walk");
    ASSERT_TRUE(RunUntil([&] { return Num(m, "draw_x") == Tile(12) && Num(m, "movePathSize") == 0; }));
    EXPECT_EQ(Num(m, "y"), Tile(10));

    // Turning only, and steps without a face; the local player's own "move" changes nothing.
    PushAndSettle({R"({"event":"updateFace","entityId":600,"face":2})", R"({"event":"moveSelf","entityId":600,"y":1})",
                   R"({"event":"move","entityId":1,"x":5,"face":4})", R"({"event":"path","entityId":600,"path":[1,2]})"});
    EXPECT_EQ(Num(m, "movePathSize"), 1);
    EXPECT_EQ(ksl::Get(m, "path").Length(), 2);
    CInstance* player = ksl::Global("playerIns").Instance();
    EXPECT_EQ(Num(player, "movePathSize"), 0);
    EXPECT_EQ(ksl::Get(player, "face"), Value("S")) << "the record's face (6, as its letter), untouched by the move";
    // The server's own step of the local player ("moveSelf") is queued like any other.
    const double px = Num(player, "x"), py = Num(player, "y");
    PushAndSettle({R"({"event":"moveSelf","entityId":1,"x":-1,"face":4})"});
    EXPECT_EQ(ksl::Get(player, "face"), Value("W"));
    ASSERT_TRUE(RunUntil([&] { return Num(player, "movePathSize") == 0; }));
    EXPECT_EQ(Num(player, "x"), px - 16);
    EXPECT_EQ(Num(player, "y"), py);

    // Rejected: placed at once on the server's tile, standing.
    PushAndSettle({R"({"event":"rejectMove","entityId":600,"x":10,"y":4})"});
    EXPECT_EQ(Num(m, "x"), 168);
    EXPECT_EQ(Num(m, "y"), 72);
    EXPECT_EQ(Num(m, "draw_x"), 168);
    ASSERT_TRUE(RunUntil([&] { return Num(m, "movePathSize") == 0; }));
    EXPECT_EQ(Num(m, "x"), 168);

    // Teleported to another world: placed, its world set, standing; it is hidden there.
    PushAndSettle({R"({"event":"teleportEntity","entityId":600,"x":3,"y":4,"worldInd":2})"});
    EXPECT_EQ(Num(m, "x"), 56);
    EXPECT_EQ(Num(m, "y"), 72);
    EXPECT_EQ(Num(m, "worldInd"), 2);
    EXPECT_EQ(ksl::Get(m, "action").Text(), "Stand");
    EXPECT_EQ(g_RoomIndex, game::rm::rmWorld00) << "another entity's teleport changes no room";

    // Another player hidden by the server stays shown by the world but keeps the server's
    // visibility; the local player's own record creates nothing.
    const int others = Count(game::obj::objOtherPlayer), players = Count(game::obj::objPlayer);
    PushAndSettle({R"({"event":"create","entity":{"type":1,"entityId":501,"x":9,"y":9,"worldInd":0,"visible":false}})",
                   R"({"event":"create","entity":{"type":1,"entityId":1,"x":9,"y":9,"worldInd":0}})"});
    ASSERT_NE(Entity(501), nullptr);
    EXPECT_FALSE(ksl::Get(Entity(501), "override_visible").Bool());
    EXPECT_EQ(Count(game::obj::objOtherPlayer), others + 1);
    EXPECT_EQ(Count(game::obj::objPlayer), players + 1) << "objPlayer counts its child objOtherPlayer";
    EXPECT_EQ(Entity(1), ksl::Global("playerIns").Instance());

    // Removed: its instance goes, and later updates for its id do nothing.
    const int monsters = Count(game::obj::objMonster);
    PushAndSettle({R"({"event":"delete","entityId":600})", R"({"event":"move","entityId":600,"x":1})",
                   R"({"event":"delete","entityId":600})", R"({"event":"delete","entityId":424242})"});
    EXPECT_EQ(Entity(600), nullptr);
    EXPECT_EQ(Count(game::obj::objMonster), monsters) << "one gone, the settle marker made";
    EXPECT_FALSE(ksl::Call("ds_map_exists", ksl::Global("entityIdToInstanceIdMap"), 600).Bool());
    EXPECT_EQ(SkippedLines(), 0);
}

// A record without an entity id (or with one of another kind) makes its entity, registered
// under no id: two of them are two entities, and no update reaches them.
TEST_F(WorldTest, RecordsWithoutAnEntityIdAreMadeButNotRegistered)
{
    EnterWorld(false);
    const int monsters = Count(game::obj::objMonster), others = Count(game::obj::objOtherPlayer);
    const auto warnings = [&] {
        int n = 0;
        for (const std::string& line : DebugLines()) n += line.rfind("Warning! Entity ", 0) == 0;
        return n;
    };
    const int warned = warnings();
    PushAndSettle({R"({"event":"create","entity":{"type":5,"x":3,"y":5,"worldInd":0,"name":"Rat","hp":30}})",
                   R"({"event":"create","entity":{"type":5,"x":4,"y":5,"worldInd":0,"name":"Rat","hp":30}})",
                   R"({"event":"create","entity":{"type":5,"entityId":{"n":1},"x":5,"y":5,"worldInd":0,"name":"Rat","hp":30}})",
                   R"({"event":"create","entity":{"type":5,"entityId":null,"x":6,"y":5,"worldInd":0,"name":"Rat","hp":30}})",
                   // A player is told apart from the local one by its id: without one it is not made.
                   R"({"event":"create","entity":{"type":1,"x":7,"y":5,"worldInd":0,"name":"Nobody"}})",
                   R"({"event":"damageEntity","entityId":-1,"damage":10,"buff":false})"});
    EXPECT_EQ(Count(game::obj::objMonster), monsters + 4 + 1) << "four made, and the settle marker";
    EXPECT_EQ(Count(game::obj::objOtherPlayer), others);
    EXPECT_EQ(warnings(), warned) << "no entity replaced another";
    EXPECT_EQ(Entity(-1), nullptr);
    EXPECT_FALSE(ksl::Call("ds_map_exists", ksl::Global("entityIdToInstanceIdMap"), -1).Bool());
    int unhurt = 0;
    ksl::With(Value(game::obj::objMonster), [&](CInstance* m) {
        if (Num(m, "y") == Tile(5)) unhurt += Num(m, "hp") == 30;
    });
    EXPECT_EQ(unhurt, 4);
    EXPECT_TRUE(g_bRunning);
}

TEST_F(WorldTest, TheLocalPlayersTeleportAndDeathMoveItsRoom)
{
    EnterWorld(false);
    CInstance* player = ksl::Global("playerIns").Instance();
    // Teleported into world 1: the room of world 1, the player kept, "WorldEntities" follows.
    PushDeltas({R"({"event":"teleportEntity","entityId":1,"x":2,"y":3,"worldInd":1})"});
    ASSERT_TRUE(RunUntil([] { return g_RoomIndex == game::rm::rmWorld01; }));
    EXPECT_EQ(ksl::Global("playerIns").Instance(), player);
    EXPECT_EQ(Num(player, "x"), 40);
    EXPECT_EQ(Num(player, "worldInd"), 1);
    EXPECT_EQ(ksl::Get(Client(), "GameRoom").Real(), game::rm::rmWorld01);
    // Entities of world 0 are hidden now.
    ASSERT_TRUE(RunUntil([&] { return !ksl::Get(Entity(200), "visible").Bool(); }));

    // The same world again: the room change is still asked for (the room starts anew).
    ksl::Set(player, "testMark", 1);
    PushDeltas({R"({"event":"teleportEntity","entityId":1,"x":4,"y":3,"worldInd":1})"});
    ASSERT_TRUE(RunUntil([&] { return Num(player, "x") == 72; }));
    // Half a second without a direction poll (which, at no measured ping, waits one step).
    double poll = 0;
    ksl::With(Value(player), [&](CInstance*) { poll = ksl::Builtin("alarm", 1).Real(); });
    EXPECT_GT(poll, 25);
    EXPECT_LE(poll, 30);

    // Dying in the same world: no room change, the new state on the new tile.
    const int frame = framesRun;
    PushAndSettle({R"({"event":"playerDied","character":{"entityId":1,"worldInd":1,"x":6,"y":6,"hp":100,"level":7}})"});
    EXPECT_EQ(g_RoomIndex, game::rm::rmWorld01);
    EXPECT_EQ(Num(player, "x"), Tile(6));
    EXPECT_EQ(Num(player, "level"), 7);
    EXPECT_GT(framesRun, frame);

    // Dying into world 0: back to its room.
    PushDeltas({R"({"event":"playerDied","character":{"entityId":1,"worldInd":0,"x":10,"y":10,"hp":100}})"});
    ASSERT_TRUE(RunUntil([] { return g_RoomIndex == game::rm::rmWorld00; }));
    EXPECT_EQ(Num(player, "worldInd"), 0);
    EXPECT_EQ(Num(player, "x"), Tile(10));
}

// A death names the tile (and, for the local player, the world) the entity comes back on; one
// without them, or with one that is no number, is reported and skipped, not taken for tile or
// world 0.
TEST_F(WorldTest, ADeathWithoutItsPlaceIsSkipped)
{
    EnterWorld(false);
    CInstance* player = ksl::Global("playerIns").Instance();
    CInstance* other = Entity(500);
    ASSERT_NE(other, nullptr);
    const double otherX = Num(other, "x");
    PushDeltas({R"({"event":"teleportEntity","entityId":1,"x":2,"y":3,"worldInd":1})"});
    ASSERT_TRUE(RunUntil([] { return g_RoomIndex == game::rm::rmWorld01; }));
    ASSERT_TRUE(RunUntil([&] { return Num(player, "x") == Tile(2); }));
    const char* deaths[] = {
        R"({"event":"playerDied","character":{"entityId":1,"x":6,"y":6,"hp":100}})",
        R"({"event":"playerDied","character":{"entityId":1,"worldInd":"far","x":7,"y":7,"hp":100}})",
        R"({"event":"playerDied","character":{"entityId":1,"worldInd":null,"x":8,"y":8,"hp":100}})",
        R"({"event":"playerDied","character":{"entityId":1,"worldInd":99,"x":8,"y":8,"hp":100}})",
        R"({"event":"playerDied","character":{"entityId":1,"worldInd":0,"x":"far","y":8,"hp":100}})",
        R"({"event":"playerDied","character":{"entityId":1,"worldInd":0,"x":8,"hp":100}})",
        R"({"event":"playerDied","character":{"entityId":500,"worldInd":0,"x":9,"y":[9],"hp":100}})",
    };
    for (const char* death : deaths) PushAndSettle({death});
    for (int i = 0; i < 5; ++i) game.Frames(1);
    EXPECT_EQ(g_RoomIndex, game::rm::rmWorld01);
    EXPECT_EQ(ksl::Get(Client(), "GameRoom").Real(), game::rm::rmWorld01);
    EXPECT_EQ(Num(player, "worldInd"), 1);
    EXPECT_EQ(Num(player, "x"), Tile(2)) << "the skipped deaths place nobody";
    EXPECT_EQ(Num(player, "y"), Tile(3));
    EXPECT_EQ(Num(other, "x"), otherX);
    int reported = 0;
    for (const std::string& line : DebugLines()) reported += line.rfind("Skipped server update \"playerDied\"", 0) == 0;
    EXPECT_EQ(reported, static_cast<int>(std::size(deaths)));

    // Another player's death needs no world: it comes back on its tile in the world it had.
    PushAndSettle({R"({"event":"playerDied","character":{"entityId":500,"x":9,"y":9,"hp":100}})"});
    EXPECT_EQ(Num(other, "x"), Tile(9));
    EXPECT_EQ(Num(other, "worldInd"), 0);
    EXPECT_EQ(g_RoomIndex, game::rm::rmWorld01);
}

TEST_F(WorldTest, ADeathReleasesTheProjectilesAimedAtTheEntity)
{
    EnterWorld(false);
    CInstance* other = Entity(500);
    ASSERT_NE(other, nullptr);
    const Value aimed = ksl::Call("instance_create_layer", 0, 0, "Instances", game::obj::objProjectile);
    const Value elsewhere = ksl::Call("instance_create_layer", 0, 0, "Instances", game::obj::objProjectile);
    aimed.Set("target", Value(other));
    elsewhere.Set("target", Value(Entity(200)));
    CInstance* gui = Value(game::obj::objGUI).Instance();
    ASSERT_NE(gui, nullptr);
    ksl::Set(gui, "attackTarget", Value(other));
    Sent("AttackUpdate");
    PushAndSettle({R"({"event":"playerDied","character":{"entityId":500,"worldInd":0,"x":20,"y":20,"hp":100}})"});
    EXPECT_EQ(ksl::Get(gui, "attackTarget"), Value(ksl::kNoone)) << "the HUD lets go of its target";
    const std::vector<std::string> told = Sent("AttackUpdate");
    ASSERT_EQ(told.size(), 1u);
    EXPECT_PRED2(gametest::SameJson, told[0], R"({"Type":"AttackUpdate","id":null})");
    EXPECT_EQ(aimed.Get("target"), Value(ksl::kNoone));
    EXPECT_EQ(elsewhere.Get("target").Instance(), Entity(200));
    EXPECT_EQ(Num(other, "x"), Tile(20));
    EXPECT_EQ(g_RoomIndex, game::rm::rmWorld00) << "another player's death changes no room";
}

TEST_F(WorldTest, PathFindingMarkers)
{
    EnterWorld(false);
    auto markers = [](int flag) {
        int n = 0;
        ksl::With(Value(game::obj::objDebugBlock), [&](CInstance* m) { n += ksl::Get(m, "idFlag") == Value(flag); });
        return n;
    };
    PushAndSettle({R"({"event":"DEBUG_pathEndpointAdd","x":3,"y":4})", R"({"event":"DEBUG_pathEndpointAdd","x":3,"y":4})",
                   R"({"event":"DEBUG_pathEndpointAdd","x":5,"y":4})",
                   R"({"event":"DEBUG_losCheck","points":[{"x":1,"y":1},{"x":2,"y":1},{"x":3,"y":4}]})"});
    EXPECT_EQ(markers(1), 3);
    EXPECT_EQ(markers(2), 3);
    ksl::With(Value(game::obj::objDebugBlock), [&](CInstance* m) {
        if (ksl::Get(m, "idFlag") == Value(2)) {
            EXPECT_EQ(Num(m, "sprite_index"), 999);
        }
        EXPECT_EQ(ksl::Get(m, "idFlag").Kind(), static_cast<uint32_t>(VALUE_INT64));
    });
    // One tile's markers of both kinds go; a tile without markers is no error.
    PushAndSettle({R"({"event":"DEBUG_pathEndpointDelete","x":3,"y":4})", R"({"event":"DEBUG_pathEndpointDelete","x":30,"y":40})"});
    EXPECT_EQ(markers(1), 1);
    EXPECT_EQ(markers(2), 2);
    // A new check replaces the line of sight; end points stay.
    PushAndSettle({R"({"event":"DEBUG_losCheck","points":[]})"});
    EXPECT_EQ(markers(1), 1);
    EXPECT_EQ(markers(2), 0);
    // A tile that is no struct, or without a number for its place, stops the marking there: the
    // tiles before it are marked, none at a stand-in tile and none after it.
    for (const char* bad : {"3", R"({"x":"a","y":1})", R"({"y":1})"}) {
        SCOPED_TRACE(bad);
        PushAndSettle({std::string(R"({"event":"DEBUG_losCheck","points":[{"x":4,"y":4},)") + bad + R"(,{"x":6,"y":6}]})"});
        EXPECT_EQ(markers(2), 1);
        int atCorner = 0, atFirst = 0;
        ksl::With(Value(game::obj::objDebugBlock), [&](CInstance* m) {
            atCorner += Num(m, "x") == 0 && Num(m, "y") == 0;
            atFirst += Num(m, "x") == 64 && Num(m, "y") == 64;
        });
        EXPECT_EQ(atCorner, 0);
        EXPECT_EQ(atFirst, 1);
    }
    EXPECT_EQ(markers(1), 1);
}

TEST_F(WorldTest, MalformedServerMessagesAreReportedAndSkipped)
{
    EnterWorld(false);
    ASSERT_NE(Entity(200), nullptr);
    const int monsters = Count(game::obj::objMonster);
    std::string many;
    for (int i = 0; i < 100001; ++i) many += (i ? ",{}" : "{}");
    struct Case {
        const char* name;
        std::string push;  // a control body
        int skipped;       // the "Skipped" lines it gives
    } cases[] = {
        {"missing_entity_id", R"({"message":{"Type":"Deltas","deltas":[{"event":"move","x":1}]}})", 1},
        {"record_not_a_struct", R"({"message":{"Type":"Deltas","deltas":[{"event":"create","entity":5}]}})", 0},
        {"record_of_no_type",
         R"({"message":{"Type":"Deltas","deltas":[{"event":"create","entity":{"type":9,"entityId":702,"x":1,"y":1}}]}})", 0},
        {"update_of_an_npc",
         R"({"message":{"Type":"WorldEntities","entities":[{"type":2,"entityId":100,"x":14,"y":10,"worldInd":0}]}})", 0},
        {"record_without_position",
         R"({"message":{"Type":"Deltas","deltas":[{"event":"create","entity":{"type":5,"entityId":700}}]}})", 1},
        {"text_for_a_tile", R"({"message":{"Type":"Deltas","deltas":[{"event":"rejectMove","entityId":200,"x":"a","y":1}]}})", 1},
        {"one_coordinate_of_two", R"({"message":{"Type":"Deltas","deltas":[{"event":"rejectMove","entityId":200,"x":1}]}})", 1},
        {"face_out_of_range", R"({"message":{"Type":"Deltas","deltas":[{"event":"updateFace","entityId":200,"face":9}]}})", 1},
        {"world_without_a_room",
         R"({"message":{"Type":"Deltas","deltas":[{"event":"teleportEntity","entityId":1,"x":1,"y":1,"worldInd":99}]}})", 1},
        {"premium_not_a_struct",
         R"({"message":{"Type":"Deltas","deltas":[{"event":"playerDied","character":{"entityId":200,"worldInd":0,"x":1,"y":1,"premium":3}}]}})",
         1},
        {"deltas_not_an_array", R"({"message":{"Type":"Deltas","deltas":{"event":"delete"}}})", 1},
        {"no_deltas", R"({"message":{"Type":"Deltas"}})", 0},  // the same member: written once
        {"no_entities", R"({"message":{"Type":"World"}})", 1},
        {"internal_variable_name",
         R"({"message":{"Type":"WorldEntities","entities":[{"type":5,"entityId":200,"x":1,"y":1,"@@self":1}]}})", 1},
        // Every element of a long array is walked: each is one without "event".
        {"huge_array", "{\"message\":{\"Type\":\"Deltas\",\"deltas\":[" + many + "]}}", 0},
        {"points_not_structs", R"({"message":{"Type":"Deltas","deltas":[{"event":"DEBUG_losCheck","points":[3]}]}})", 1},
        {"element_without_event", R"({"message":{"Type":"Deltas","deltas":[7,{"entityId":1}]}})", 0},
        {"unknown_event_and_type", R"({"message":{"Type":"Deltas","deltas":[{"event":"noSuchEvent"},{"event":3}]}})", 0},
        {"unknown_message", R"({"message":{"Type":"NoSuchMessage"}})", 0},
        {"ping_without_time", R"({"message":{"Type":"Ping"}})", 1},
    };
    int marker = 95000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = SkippedLines();
        ASSERT_TRUE(standin.Control("push", c.push));
        // The game goes on: an update after the bad one is applied.
        ++marker;
        ASSERT_TRUE(standin.Control("push", "{\"message\":{\"Type\":\"Deltas\",\"deltas\":[" + Monster(marker, 2, 2) + "]}}"));
        ASSERT_TRUE(RunUntil([&] { return Entity(marker) != nullptr; }));
        EXPECT_EQ(SkippedLines() - before, c.skipped);
    }
    EXPECT_TRUE(DebugContains("Skipped server value of \"move\" entityId: missing, the update skipped"));
    // Records the creation or the update cannot take go to the error report; the game goes on.
    EXPECT_TRUE(DebugContains("ERROR!!! :: [create]: unkown type for entity: 5"));
    EXPECT_TRUE(DebugContains("ERROR!!! :: [create]: unkown type for entity: {"));
    EXPECT_TRUE(DebugContains("ERROR!!! :: [update]: unknown type for entity: {"));
    EXPECT_EQ(Entity(702), nullptr);
    EXPECT_TRUE(DebugContains("#########    ERROR!!! RECEIVED AN UNSPECIFIED EVENT    7"));
    EXPECT_TRUE(g_bRunning);
    EXPECT_EQ(g_RoomIndex, game::rm::rmWorld00);
    // Only the markers are new: the record without a position made no instance.
    EXPECT_EQ(Count(game::obj::objMonster), monsters + static_cast<int>(std::size(cases)));
    EXPECT_TRUE(Notices().empty());
}

class RegistryTest : public WorldTest {
protected:
    void SetUp() override
    {
        WorldTest::SetUp();
        StartGame();
    }
    // A monster as a record would leave it: in world 0.
    static Value NewMonster(double x = 40, double y = 40)
    {
        const Value m = ksl::Call("instance_create_layer", x, y, "Instances", game::obj::objMonster);
        ksl::Set(m.Instance(), "worldInd", 0);
        return m;
    }
    static Value Find(double id) { return ksl::CallScript(&ksl_Script_EntityFind, id); }
    static bool Exists(const Value& v) { return ksl::Call("instance_exists", v).Bool(); }
    static bool Mapped(double id) { return ksl::Call("ds_map_exists", ksl::Global("entityIdToInstanceIdMap"), id).Bool(); }
    static Value MapValue(double id) { return ksl::Call("ds_map_find_value", ksl::Global("entityIdToInstanceIdMap"), id); }
    int Warnings() const
    {
        int n = 0;
        for (const std::string& line : DebugLines()) n += line.rfind("Warning! Entity ", 0) == 0;
        return n;
    }
};

TEST_F(RegistryTest, LookUpByStateOfTheRegisteredInstance)
{
    // Never registered: noone, not undefined.
    EXPECT_EQ(Find(12345), Value(ksl::kNoone));

    // Active, then deactivated: the same instance, left deactivated; a with over it runs nothing.
    const Value a = NewMonster();
    ksl::CallScript(&ksl_Script_applyVariables, a, ksl::Struct({{"entityId", 7}}));
    EXPECT_EQ(Find(7), a);
    ksl::Call("instance_deactivate_object", a);
    EXPECT_EQ(Find(7), a);
    EXPECT_FALSE(Exists(a)) << "still deactivated";
    EXPECT_EQ(ksl::With(Find(7), [](CInstance*) {}), 0);

    // Gone, while an active entity carries the id: that one is found, the map is left alone.
    const Value b = NewMonster();
    ksl::CallScript(&ksl_Script_EntityAdd, 8, b);  // registered without carrying its id
    ksl::With(b, [](CInstance*) { ksl::Call("instance_destroy"); });
    EXPECT_TRUE(Mapped(8)) << "its Clean Up had no id to remove";
    const Value twin = NewMonster();
    ksl::Set(twin.Instance(), "entityId", 8);
    EXPECT_EQ(Find(8).Instance(), twin.Instance());
    // The sweep keeps the entry while the twin shows the id, and drops it once nothing does.
    const int start = framesRun;
    ASSERT_TRUE(RunUntil([&] { return framesRun - start > 10; }));
    EXPECT_TRUE(Mapped(8));
    ksl::With(twin, [](CInstance*) { ksl::Call("instance_destroy"); });
    EXPECT_EQ(Find(8), Value(ksl::kNoone));
    ASSERT_TRUE(RunUntil([&] { return !Mapped(8); })) << "the sweep left a gone entry";

    // A stale entry (its instance destroyed without leaving the map) is no error for a new
    // registration under its id.
    const Value c = NewMonster(), d = NewMonster();
    ksl::CallScript(&ksl_Script_EntityAdd, 9, c);
    ksl::With(c, [](CInstance*) { ksl::Call("instance_destroy"); });
    ksl::CallScript(&ksl_Script_EntityAdd, 9, d);
    EXPECT_EQ(MapValue(9), d);
    EXPECT_EQ(Warnings(), 0);
}

TEST_F(RegistryTest, ReRegisteringReplacesAndDestroysTheOldInstance)
{
    const Value a = NewMonster(), b = NewMonster();
    ksl::CallScript(&ksl_Script_applyVariables, a, ksl::Struct({{"entityId", 21}}));
    // The same instance again: no line, no change.
    ksl::CallScript(&ksl_Script_EntityAdd, 21, a);
    EXPECT_EQ(Warnings(), 0);
    // Another instance: the old one is named and destroyed through its Clean Up.
    ksl::CallScript(&ksl_Script_applyVariables, b, ksl::Struct({{"entityId", 21}}));
    EXPECT_EQ(Warnings(), 1);
    EXPECT_TRUE(DebugContains("Warning! Entity 21 already exists as instance objMonster:"));
    EXPECT_FALSE(Exists(a));
    EXPECT_EQ(Find(21), b);

    // A deactivated old instance is not destroyed, only dropped; its later Clean Up leaves the
    // successor's entry alone.
    const Value c = NewMonster();
    ksl::Call("instance_deactivate_object", b);
    ksl::CallScript(&ksl_Script_applyVariables, c, ksl::Struct({{"entityId", 21}}));
    EXPECT_EQ(Warnings(), 2) << "the deactivated instance is named too";
    EXPECT_EQ(Find(21), c);
    ksl::Call("instance_activate_object", b);
    ASSERT_TRUE(Exists(b));
    ksl::With(b, [](CInstance*) { ksl::Call("instance_destroy"); });
    EXPECT_EQ(MapValue(21), c);
}

TEST_F(RegistryTest, RecordsApplyTheirKeysAndLeaveOutThoseThatCannotBeSet)
{
    // A record for an existing instance: the position stays, the queue empties, premium keeps
    // only its end as a 64-bit integer, every other key is copied.
    const Value a = NewMonster(40, 56);
    // Made, the entity's path holds its own point; its depth comes from its position.
    ASSERT_EQ(ksl::Get(a.Instance(), "movePathSize").Real(), 1);
    ASSERT_EQ(ksl::Call("ds_queue_size", ksl::Get(a.Instance(), "movePath")).Real(), 1);
    const Value start = ksl::Call("ds_queue_head", ksl::Get(a.Instance(), "movePath"));
    EXPECT_EQ(start.Get("x").Real(), 40);
    EXPECT_EQ(start.Get("y").Real(), 56);
    EXPECT_EQ(ksl::Get(a.Instance(), "depth").Real(), -96);
    const Value premium = ksl::Struct({{"expires", 1.7e12}, {"plan", "gold"}});
    ksl::CallScript(&ksl_Script_applyVariables, a,
                    ksl::Struct({{"x", 99}, {"y", 99}, {"hp", 5}, {"premium", premium}, {"visible", false}}));
    CInstance* inst = a.Instance();
    EXPECT_EQ(ksl::Get(inst, "x").Real(), 40);
    EXPECT_EQ(ksl::Get(inst, "y").Real(), 56);
    EXPECT_EQ(ksl::Get(inst, "movePathSize").Real(), 0);
    EXPECT_EQ(ksl::Call("ds_queue_size", ksl::Get(inst, "movePath")).Real(), 0);
    EXPECT_EQ(ksl::Get(inst, "hp").Real(), 5);
    EXPECT_FALSE(ksl::Get(inst, "visible").Bool());
    const Value kept = ksl::Get(inst, "premium");
    EXPECT_EQ(kept.Get("expires").Kind(), static_cast<uint32_t>(VALUE_INT64));
    EXPECT_EQ(kept.Get("expires").Int64(), 1700000000000LL);
    EXPECT_FALSE(kept.Has("plan"));
    EXPECT_EQ(ksl::Call("variable_struct_names_count", kept).Real(), 1);
    // The struct is made by the copy's own constructor, a script of the data file.
    EXPECT_GE(ksl::Call("asset_get_index", "___struct___18_applyVariables_ksl_GlobalScript_scrClient").Real(), 0);

    // A key that cannot be set is left out alone, wherever it stands among the record's names:
    // the entity is registered and the record's other keys are taken.
    const char* bad[] = {"@@a", "@@b", "@@c", "@@d", "@@e", "@@f", "@@g", "@@h"};
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(bad[i]);
        const Value m = NewMonster();
        Value record = ksl::Struct({{"entityId", 40 + i}, {"hp", 1}, {"level", 3}});
        record.Set(bad[i], 1);
        bool failed = false;
        try {
            ksl::CallScript(&ksl_Script_applyVariables, m, record);
        } catch (const ZKKSLException&) {
            failed = true;
        }
        EXPECT_FALSE(failed);
        EXPECT_TRUE(Find(40 + i) == m);
        EXPECT_EQ(ksl::Get(m.Instance(), "hp").Real(), 1);
        EXPECT_EQ(ksl::Get(m.Instance(), "level").Real(), 3);
    }
}

// The sweep takes one entry a call, its cursor the function's static _key: with nothing gone it
// is back at the first key after as many calls as the map has entries; a gone entry is deleted,
// and the next call starts again at the first key. A key of any kind (a struct too) stays the
// cursor's, also once its entry is deleted and the collector has run.
TEST_F(RegistryTest, TheSweepWalksEveryKeyOnceAPassAndStartsOverAfterADeletion)
{
    const Value map = ksl::Global("entityIdToInstanceIdMap");
    auto sweep = [] {
        ksl::CallScript(&ksl_Script_anon__19848);
        return ksl::Call("static_get", game::ScriptId("anon__19848")).Get("_key");
    };
    for (int id : {31, 32, 33}) ksl::CallScript(&ksl_Script_applyVariables, NewMonster(), ksl::Struct({{"entityId", id}}));
    const int n = ksl::Call("ds_map_size", map).Int();
    ASSERT_GE(n, 3);
    // Start the walk at the first key.
    while (sweep() != ksl::Call("ds_map_find_first", map)) {}
    const Value first = ksl::Call("ds_map_find_first", map);
    for (int i = 1; i < n; ++i) EXPECT_NE(sweep(), first) << "call " << i;
    EXPECT_EQ(sweep(), first) << "back at the first key after " << n << " calls";
    EXPECT_EQ(ksl::Call("ds_map_size", map).Int(), n) << "nothing gone, nothing deleted";

    // Registered under a struct, without carrying it: its Clean Up removes nothing, the sweep does.
    const Value key = ksl::Struct({{"zone", 4}});
    const Value gone = NewMonster();
    ksl::CallScript(&ksl_Script_EntityAdd, key, gone);
    ksl::With(gone, [](CInstance*) { ksl::Call("instance_destroy"); });
    bool reached = false;
    for (int i = 0; i <= n + 1 && !reached; ++i) reached = sweep().IsStruct();
    ASSERT_TRUE(reached) << "the sweep came to the struct's key";
    EXPECT_EQ(ksl::Call("ds_map_size", map).Int(), n) << "its entry is deleted";
    ksl::Call("gc_collect");
    EXPECT_TRUE(ksl::Call("static_get", game::ScriptId("anon__19848")).Get("_key").Get("zone") == Value(4));
    EXPECT_EQ(sweep(), ksl::Call("ds_map_find_first", map)) << "starts over";
}

// A record for an entity in the middle of its glide leaves the drawn position where it is; the
// glide's own counters take numbers from the record, and a value of another kind is left out.
TEST_F(RegistryTest, RecordsLeaveTheGlideWhereItIsAndGiveItsCountersOnlyNumbers)
{
    const Value a = NewMonster(40, 56);
    CInstance* inst = a.Instance();
    ksl::Set(inst, "draw_x", 30);
    ksl::Set(inst, "draw_y", 50);
    ksl::CallScript(&ksl_Script_applyVariables, a, ksl::Struct({{"hp", 4}}));
    EXPECT_EQ(ksl::Get(inst, "draw_x").Real(), 30) << "the drawn position is the glide's";
    EXPECT_EQ(ksl::Get(inst, "draw_y").Real(), 50);
    EXPECT_EQ(ksl::Get(inst, "movePathSize").Real(), 0);

    ksl::CallScript(&ksl_Script_applyVariables, a,
                    ksl::Struct({{"draw_x", 44}, {"hopTime", 9}, {"temp_x", 2}, {"draw_y", "x"}, {"hopTimer", ksl::Array()}}));
    EXPECT_EQ(ksl::Get(inst, "draw_x").Real(), 44);
    EXPECT_EQ(ksl::Get(inst, "hopTime").Real(), 9);
    EXPECT_EQ(ksl::Get(inst, "temp_x").Real(), 2);
    EXPECT_EQ(ksl::Get(inst, "draw_y").Real(), 50) << "a text would stop every step";
    EXPECT_TRUE(ksl::Get(inst, "hopTimer").IsNumber());
    for (int i = 0; i < 5; ++i) game.Frames(1);
    EXPECT_TRUE(g_bRunning);
}

// 200 items: the listed item sprites stop at the first missing position with the index error,
// reported and not the end of the game; every definition has the default sprite, items 0 to 199
// their listed ones, and the spells keep the default. The world's messages are handled after it.
TEST_F(WorldTest, AShortItemTableStopsTheListedSpritesAtItsEnd)
{
    StartGame();
    LogIn(false);
    // The character with 200 items and 10 spells, fewer than the sprite lists name.
    ASSERT_TRUE(standin.Control("push", R"({"message":{"Type":"ResChar","character":{"type":1,"entityId":1,"x":10,"y":10,"worldInd":0},)"
                                        R"("taskCollection":[],"dailyTasks":[],"forgeItems":[],"spells":[)" +
                                            [] {
                                                std::string s;
                                                for (int i = 0; i < 10; ++i) s += (i ? ",{}" : "{}");
                                                return s;
                                            }() +
                                            R"(],"items":[)" +
                                            [] {
                                                std::string s;
                                                for (int i = 0; i < 200; ++i) s += (i ? ",{}" : "{}");
                                                return s;
                                            }() +
                                            R"(],"maxAtrDefense":1,"movementFactor":1,"formulaVariation":1,"timezone":-180}})"));
    ASSERT_TRUE(RunUntil([] { return !ksl::Global("items").IsUndefined(); }));
    EXPECT_EQ(ksl::Global("items").At(0).Get("sprite").Real(), 936);
    EXPECT_EQ(ksl::Global("items").At(153).Get("sprite").Real(), 33);
    EXPECT_EQ(ksl::Global("items").At(199).Get("sprite").Real(), game::kItemSprites[199]);
    for (int n : {0, 2, 9}) EXPECT_EQ(ksl::Global("spells").At(n).Get("sprite").Real(), 755) << "spell " << n;
    EXPECT_EQ(ksl::Global("timezone_server").Real(), -10800000);
    EXPECT_TRUE(DebugContains("index out of bounds request 200 maximum size is 200"));
    EXPECT_TRUE(g_bRunning);
    // The game is open: a Ping echo after it is handled.
    ASSERT_TRUE(standin.Control("push", R"({"message":{"Type":"Ping","Time":-1000000}})"));
    ASSERT_TRUE(RunUntil([] { return ksl::Global("Ping").Real() >= 1000000; }));
}

}  // namespace
