// The game started in this process on the generated data file: start-up ends in the log-in room
// with the global enumerations, the world room list and the camera globals set; the start-up
// controller keeps its lock file and culls entities by the widened view and the player's world;
// the camera sizes the view per room and follows the player's drawn position.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "Files/Code/Array.h"
#include "Files/Code/Code_Function.h"
#include "Files/IO/LoadSave.h"
#include "Files/Object/Object_Collision.h"
#include "Files/Run/Run_Room.h"
#include "Files/Room/Room_Main.h"
#include "Files/Variable/Variable_Global.h"
#include "GameTestSupport.h"
#include "game/GameAssets.h"
#include "game/Support/Ksl.h"
#include "game/objects/WorldView.h"
#include "game/scripts/Dispatch.h"
#include "tests/support/ChildProcess.h"

using ksl::Value;

namespace {

bool FileExists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Camera and display built-ins the graphics layer provides, replaced by recording doubles so
// the camera arithmetic of the game's events can be checked without a device.
struct FakeCamera {
    double x = 0, y = 0, w = 400, h = 252;
    std::vector<std::vector<double>> sizeCalls, posCalls, guiCalls;
};
FakeCamera g_camera;

double Num(const RValue& v) { return RValue_ToReal(&v); }

void CamX(RValue& r, CInstance*, CInstance*, int, RValue*) { RValue_AssignReal(&r, g_camera.x); }
void CamY(RValue& r, CInstance*, CInstance*, int, RValue*) { RValue_AssignReal(&r, g_camera.y); }
void CamW(RValue& r, CInstance*, CInstance*, int, RValue*) { RValue_AssignReal(&r, g_camera.w); }
void CamH(RValue& r, CInstance*, CInstance*, int, RValue*) { RValue_AssignReal(&r, g_camera.h); }
void CamSize(RValue&, CInstance*, CInstance*, int argc, RValue* a)
{
    if (argc < 3) return;
    g_camera.w = Num(a[1]);
    g_camera.h = Num(a[2]);
    g_camera.sizeCalls.push_back({Num(a[0]), Num(a[1]), Num(a[2])});
}
void CamPos(RValue&, CInstance*, CInstance*, int argc, RValue* a)
{
    if (argc < 3) return;
    g_camera.x = Num(a[1]);
    g_camera.y = Num(a[2]);
    g_camera.posCalls.push_back({Num(a[0]), Num(a[1]), Num(a[2])});
}
void GuiSize(RValue&, CInstance*, CInstance*, int argc, RValue* a)
{
    if (argc >= 2) g_camera.guiCalls.push_back({Num(a[0]), Num(a[1])});
}

void InstallCameraDoubles()
{
    g_camera = FakeCamera();
    const std::pair<const char*, BuiltinFunctionPtr> doubles[] = {
        {"camera_get_view_x", CamX},        {"camera_get_view_y", CamY},   {"camera_get_view_width", CamW},
        {"camera_get_view_height", CamH},   {"camera_set_view_size", CamSize}, {"camera_set_view_pos", CamPos},
        {"display_set_gui_size", GuiSize},
    };
    for (const auto& [name, fn] : doubles) {
        int id = -1;
        if (Function_Find(name, &id) && id < FUNCTION_ID_SCRIPT_BASE) Function_Replace(name, fn);
        else Function_Add(name, fn, -1);
    }
}

class GameStartTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (gametest::BuildDir().empty()) GTEST_SKIP() << "ZK_RUNNER is not set";
        dir = MakeTempDir("zk_game_start_");
        ASSERT_FALSE(dir.empty());
        std::string error;
        ASSERT_TRUE(game.Start(gametest::GameDataPath(), dir, error)) << error;
    }
    void TearDown() override
    {
        game.Stop();
        if (!dir.empty()) RemoveTree(dir);
    }
    // Where the game's name for its lock file lands by the writing rule while the game runs: the
    // save area, below the folders between the current folder and the game's when the test is
    // started from above the game's folder.
    std::string LockPath() const
    {
        std::string out;
        LoadSave_ResolveSavePath(out, (std::string(WorkingDirectory_Get()) + "game_lock.txt").c_str());
        return out;
    }
    void GoToRoom(int room)
    {
        ksl::Call("room_goto", room);
        game.Frames(1);
        ASSERT_EQ(g_RoomIndex, room);
    }
    CInstance* Create(int object, double x, double y)
    {
        return ksl::Call("instance_create_layer", x, y, "Instances", object).Instance();
    }

    std::string dir;
    gametest::InProcessGame game;
};

TEST_F(GameStartTest, AMethodMadeFromAScriptIdWorksAgainAfterTheGameRestartsInTheProcess)
{
    // method(undefined, id) keeps one method per script id; the game's end frees it with every
    // other object, so the next game in this process must make a fresh one.
    const ksl::Value id = game::ScriptId("timeToString");
    for (int run = 0; run < 3; ++run) {
        if (run > 0) {
            game.Stop();
            std::string error;
            ASSERT_TRUE(game.Start(gametest::GameDataPath(), dir, error)) << error;
        }
        const ksl::Value m = ksl::Call("method", ksl::Value(), id);
        ASSERT_TRUE(ksl::Call("is_method", m).Bool()) << "run " << run;
        EXPECT_EQ(ksl::Call("script_execute", m, 61).Text(), ksl::Call("timeToString", 61).Text()) << "run " << run;
    }
}

TEST_F(GameStartTest, StartUpEndsInTheLogInRoomWithTheGlobalsOfTheStartUpScripts)
{
    EXPECT_EQ(g_RoomIndex, game::rm::rmLogin);
    struct Case {
        const char* global;
        const char* field;  // null: the global itself
        double value;
    } cases[] = {
        {"Vocation", "none", 1},        {"Vocation", "knight", 2},       {"Vocation", "mage", 4},
        {"Vocation", "paladin", 8},     {"Vocation", "druid", 16},       {"Skull_ind", "white", 0},
        {"Skull_ind", "red", 1},        {"Skull_ind", "yellow", 2},      {"EQUIP_SLOT", "amulet", 0},
        {"EQUIP_SLOT", "helmet", 1},    {"EQUIP_SLOT", "melee", 2},      {"EQUIP_SLOT", "ranged", 2},
        {"EQUIP_SLOT", "wand", 2},      {"EQUIP_SLOT", "spear", 2},      {"EQUIP_SLOT", "trainWeaponSword", 2},
        {"EQUIP_SLOT", "trainWeaponSpear", 2}, {"EQUIP_SLOT", "trainWeaponWand", 2}, {"EQUIP_SLOT", "chest", 3},
        {"EQUIP_SLOT", "shield", 4},    {"EQUIP_SLOT", "ring", 5},       {"EQUIP_SLOT", "legs", 6},
        {"EQUIP_SLOT", "boots", 7},     {"EQUIP_SLOT", "ammo", 8},
        // The culling rectangle keeps its start values until the first begin step.
        {"cameraLeftExtended", nullptr, 0}, {"cameraTopExtended", nullptr, 0},
        {"cameraRightExtended", nullptr, 1366}, {"cameraBottomExtended", nullptr, 768},
        // The game speed the data file gives, copied by the Macros script.
        {"room_speed", nullptr, 60},
    };
    for (const Case& c : cases) {
        Value v = ksl::Global(c.global);
        if (c.field) v = v.Get(c.field);
        ASSERT_TRUE(v.IsNumber()) << c.global << "." << (c.field ? c.field : "");
        EXPECT_EQ(v.Real(), c.value) << c.global << "." << (c.field ? c.field : "");
    }
    // The camera fits the 400 x 252 view to the display the display built-ins report.
    const double displayW = ksl::Call("display_get_width").Real(), displayH = ksl::Call("display_get_height").Real();
    const game::ViewFit fit = game::FitViewToDisplay(displayW, displayH, 400, 252);
    EXPECT_EQ(ksl::Global("__cam_w").Real(), fit.width) << displayW << " x " << displayH;
    EXPECT_EQ(ksl::Global("__cam_h").Real(), fit.height) << displayW << " x " << displayH;

    struct ListCase {
        const char* field;
        std::vector<std::string> texts;
    } lists[] = {
        {"damage", {"melee", "ranged", "ammo", "wand", "spear", "trainWeaponSword", "trainWeaponSpear", "trainWeaponWand"}},
        {"armour", {"chest", "shield", "boots", "helmet", "amulet", "ring", "legs"}},
        {"unstackable", {}},
        {"potion", {"potion"}},
        {"action", {"potion", "rune"}},
    };
    Value groups = ksl::Global("tagGroups");
    for (const ListCase& c : lists) {
        Value list = groups.Get(c.field);
        ASSERT_TRUE(list.IsArray()) << c.field;
        std::vector<std::string> got;
        for (int i = 0; i < list.Length(); ++i) got.push_back(list.At(i).Text());
        EXPECT_EQ(got, c.texts) << c.field;
    }

    Value rooms = ksl::Global("ROOM_LIST");
    const std::vector<int> expected = {5, 6, 7, 8, 9, 10, 11, 22, 12, 13, 14, 15, 16, 17,
                                       18, 19, 20, 21, 23, 24, 25, 27, 28, 29, 30, 31, 32};
    ASSERT_EQ(rooms.Length(), static_cast<int>(expected.size()));
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(rooms.At(static_cast<int>(i)).Int(), expected[i]) << "world " << i;
        EXPECT_NE(Room_Data(expected[i]), nullptr) << "world " << i;
    }

    // The data file's options reached the engine: arrays are written in place, bounding boxes
    // are the inclusive integer ones.
    EXPECT_FALSE(g_ArrayCopyOnWrite);
    EXPECT_TRUE(Collision_GetLegacy());

    // The controller and the camera came along from room 0; the client object too.
    for (int object : {game::obj::objController, game::obj::objCamera, game::obj::oClient})
        EXPECT_EQ(ksl::Call("instance_number", object).Int(), 1) << object;
}

TEST_F(GameStartTest, AddSpriteSetsTheRecordsSpriteAndReturnsUndefined)
{
    CInstance* controller = Value(game::obj::objController).Instance();
    ASSERT_NE(controller, nullptr);
    Value record = ksl::Struct({{"name", "Gold Coin"}});
    Value result = ksl::CallMethod(ksl::Get(controller, "addSprite"), record, 755);
    EXPECT_TRUE(result.IsUndefined());
    EXPECT_EQ(record.Get("sprite").Real(), 755);
    EXPECT_EQ(record.Get("name").Text(), "Gold Coin");
}

TEST_F(GameStartTest, LockFileIsKeptWhileRunningAndRemovedAtGameEnd)
{
    const std::string lock = LockPath();
    ASSERT_EQ(lock.rfind(dir + "/" + game::kGameName + "/", 0), 0u) << lock;  // inside the save area
    game.Frames(1);
    ASSERT_TRUE(FileExists(lock));
    EXPECT_EQ(gametest::ReadFileText(lock), "lock");
    // Deleted while the game runs: there again one step later.
    std::remove(lock.c_str());
    game.Frames(1);
    EXPECT_EQ(gametest::ReadFileText(lock), "lock");
    game.Stop();
    EXPECT_FALSE(FileExists(lock));
}

TEST_F(GameStartTest, WorldRoomsShowA400By252ViewAndTheLogInRoomsTheirWholeRoom)
{
    InstallCameraDoubles();
    CInstance* camera = Value(game::obj::objCamera).Instance();
    ASSERT_NE(camera, nullptr);
    // A narrower world view shows which size the room start took.
    ksl::Set(camera, "size_width", 300);
    struct Case {
        int room;
        double width, height;
    } cases[] = {
        {game::rm::rmRecover, 400, 252},   // shown whole: the room's size
        {game::rm::rmWorld00, 300, 252},   // the camera's world view
        {game::rm::rmCharacters, 300, 252},
        {game::rm::rmRegister, 400, 252},
    };
    for (const Case& c : cases) {
        g_camera.sizeCalls.clear();
        g_camera.guiCalls.clear();
        GoToRoom(c.room);
        ASSERT_EQ(g_camera.sizeCalls.size(), 1u) << c.room;
        EXPECT_EQ(g_camera.sizeCalls[0][1], c.width) << c.room;
        EXPECT_EQ(g_camera.sizeCalls[0][2], c.height) << c.room;
        ASSERT_EQ(g_camera.guiCalls.size(), 1u) << c.room;
        EXPECT_EQ(g_camera.guiCalls[0], (std::vector<double>{c.width, c.height})) << c.room;
    }
}

TEST_F(GameStartTest, CullingKeepsEntitiesInTheWidenedViewAndThePlayersWorld)
{
    InstallCameraDoubles();
    GoToRoom(game::rm::rmWorld00);
    ksl::SetBuiltin("view_camera", 7, 0);

    // The player drawn at (1000, 500): the end step puts the view's corner at (800, 394).
    CInstance* player = Create(game::obj::objPlayer, 1000, 500);
    ASSERT_NE(player, nullptr);
    ksl::Set(player, "worldInd", 0);
    ksl::Set(player, "draw_x", 1000);
    ksl::Set(player, "draw_y", 500);
    ksl::SetGlobal("playerIns", Value(player));

    struct Entity {
        const char* name;
        double x, y;
        Value world;
        bool visible;
        CInstance* inst = nullptr;
    } entities[] = {
        {"100 px left of the view", 700, 500, 0, true},
        {"129 px left of the view", 671, 500, 0, false},
        {"on the far right edge", 1328, 774, 0, true},
        {"one past the bottom edge", 1000, 775, 0, false},
        {"inside, another world", 1000, 500, 1, false},
        {"inside, no world", 1000, 500, Value(), false},
    };
    for (Entity& e : entities) {
        e.inst = Create(game::obj::objMonster, e.x, e.y);
        ASSERT_NE(e.inst, nullptr) << e.name;
        ksl::Set(e.inst, "worldInd", e.world);
    }
    game.Frames(2);
    ASSERT_FALSE(g_camera.posCalls.empty());
    EXPECT_EQ(g_camera.posCalls.back(), (std::vector<double>{7, 800, 394}));
    EXPECT_EQ(ksl::Get(Value(game::obj::objCamera).Instance(), "y").Real(), 374);
    const std::pair<const char*, double> rect[] = {{"cameraLeftExtended", 672}, {"cameraTopExtended", 266},
                                                  {"cameraRightExtended", 1328}, {"cameraBottomExtended", 774}};
    for (const auto& [name, value] : rect) EXPECT_EQ(ksl::Global(name).Real(), value) << name;
    for (const Entity& e : entities) EXPECT_EQ(ksl::Get(e.inst, "visible").Bool(), e.visible) << e.name;
    EXPECT_TRUE(ksl::Get(player, "visible").Bool());

    // No local player: an entity with a world number is hidden, even inside the view.
    ksl::SetGlobal("playerIns", ksl::kNoone);
    game.Frames(1);
    EXPECT_FALSE(ksl::Get(entities[0].inst, "visible").Bool());
    EXPECT_TRUE(ksl::Get(entities[5].inst, "visible").Bool());  // no world equals no world

    // No camera on view 0: the rectangle is unbounded and only the world decides.
    ksl::SetGlobal("playerIns", Value(player));
    ksl::SetBuiltin("view_camera", -1, 0);
    ksl::Set(entities[1].inst, "x", 100000);
    game.Frames(1);
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(ksl::Global("cameraLeftExtended").Real(), -inf);
    EXPECT_EQ(ksl::Global("cameraBottomExtended").Real(), inf);
    EXPECT_TRUE(ksl::Get(entities[1].inst, "visible").Bool());
    EXPECT_FALSE(ksl::Get(entities[4].inst, "visible").Bool());
}

TEST_F(GameStartTest, LightListFunctionsRegisterTheCallingInstance)
{
    ksl::SetGlobal("FoW_List", ksl::Call("ds_list_create"));
    CInstance* torch = Create(game::obj::objMonster, 10, 10);
    CInstance* other = Create(game::obj::objMonster, 20, 10);
    ASSERT_NE(torch, nullptr);
    {
        ksl::SelfScope scope(torch, torch);
        ksl::CallMethod(ksl::Global("AddToFoW"), 3, 0.5);
    }
    EXPECT_EQ(ksl::Get(torch, "light_size").Real(), 3);
    EXPECT_EQ(ksl::Get(torch, "light_strength").Real(), 0.5);
    Value list = ksl::Global("FoW_List");
    ASSERT_EQ(ksl::Call("ds_list_size", list).Int(), 1);
    EXPECT_EQ(ksl::Call("ds_list_find_value", list, 0).Int(), ksl::Get(torch, "id").Int());
    {
        // Never registered: position -1 deletes nothing.
        ksl::SelfScope scope(other, other);
        ksl::CallMethod(ksl::Global("RemoveFromFoW"));
    }
    EXPECT_EQ(ksl::Call("ds_list_size", list).Int(), 1);
    {
        ksl::SelfScope scope(torch, torch);
        ksl::CallMethod(ksl::Global("RemoveFromFoW"));
    }
    EXPECT_EQ(ksl::Call("ds_list_size", list).Int(), 0);
}

}  // namespace
