// Game save and load: a room with instances and variables survives a save and a queued load;
// damaged images (truncated at every length, wrong marker, absurd counts) change nothing.
#include <cstdlib>
#include <cstring>

#include "commands_fixture.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Array.h"
#include "Files/Code/RefString.h"
#include "Files/Code/Code_With.h"
#include "Files/IO/IO_Main.h"
#include "Files/IO/LoadSave.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_CollisionInstance.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Main.h"
#include "Files/Run/Run_Room.h"
#include "Files/Run/Run_Save.h"
#include "Files/Variable/VariableNames.h"
#include "Files/Variable/Variable_BuiltIn_InstanceState.h"
#include "Files/Variable/Variable_Global.h"
#include "Files/Variable/ZKObjectBase.h"
#include "Host/Paths/Host_Paths.h"

namespace {

class SaveTest : public CommandsTest {
protected:
    static void SetUpTestSuite() {
        static bool once = false;
        if (!once) {
            once = true;
            Variable_InitTables(16, 1024, 0);
        }
    }
    void SetUp() override {
        CommandsTest::SetUp();
        Object_Init();
        Collision_ClearSprites();
        CollisionSpriteInfo box;
        box.right = 7;
        box.bottom = 7;
        Collision_SetSprite(0, box);
        Object_Add(0, "a")->spriteIndex = 0;
        Object_Add(1, "b")->spriteIndex = 0;
        Room_Put(0);
        g_RunRoom = new CRoom();
        g_RoomIndex = 0;
        g_NewRoom = -1;
        g_RunRoom->width = 320;
        g_RunRoom->caption = "level one";
        g_SaveGameState = SaveGameHeaderState();
        Variable_ResetGameGlobals();
        g_GameGlobals.score = 1234;
        CInstance* one = Command_InstanceCreateDepth(0, 10, 20, 5, nullptr, nullptr);
        one->AddReal("hp", 5);
        one->AddString("name", "bob");
        RValue arr;
        arr.kind = VALUE_UNDEFINED;
        RefDynamicArrayOfRValue* a = RValue_AssignNewArray(&arr, 2);
        RValue_FromReal(&a->m_items[0], 1);
        RValue_FromReal(&a->m_items[1], 2);
        one->AddRValue("list", &arr);
        RValue_Free(&arr);
        one->alarm[3] = 42;
        Instance_SetHSpeed(one, 2);
        Instance_SetImageXScale(one, 2.0f);
        CInstancePathData* path = Instance_PathData(one, true);
        path->path_index = 3;
        path->path_position = 0.25f;
        path->path_speed = 4;
        path->timeline_index = 1;
        path->timeline_position = 30;
        CInstance* two = Command_InstanceCreateDepth(1, 100, 50, 0, nullptr, nullptr);
        two->m_flags |= INSTANCE_DEACTIVATED;
        g_RunRoom->RebuildActiveList();
        buffer = Buffer_Create(64, eBufferKind_Grow, 1);
        ASSERT_TRUE(SaveGame_ToBuffer(buffer));
        IBuffer* b = Buffer_Get(buffer);
        image.assign(b->m_pData, b->m_pData + b->m_Position);
    }
    void TearDown() override {
        Buffer_Free(buffer);
        // The working room, and after a load the restored room table with it.
        Run_DropRoomTable();
        Collision_ResetTree();
        Room_FreeAll();
        Object_Free();
        g_NewRoom = -1;
        CommandsTest::TearDown();
    }
    // A summary of the room: ids, objects, positions, hp.
    std::string Snapshot() {
        std::string s = g_RunRoom->caption + "|" + std::to_string(g_RunRoom->width) + "|";
        for (auto* list : {&g_RunRoom->active, &g_RunRoom->inactive}) {
            for (CInstance* i : *list) {
                s += std::to_string(i->id) + ":" + std::to_string(i->object_index) + "@" + std::to_string(i->x) + "," +
                     std::to_string(i->y);
                if (RValue* hp = ZKObjectBase_FindVarByName(i, "hp")) s += " hp=" + std::to_string(RValue_GetReal(hp));
                s += ";";
            }
            s += "/";
        }
        return s;
    }
    int buffer = -1;
    std::vector<uint8_t> image;
};

TEST_F(SaveTest, RoundTripThroughTheLoadQueue) {
    std::string before = Snapshot();
    CInstance* one = g_RunRoom->active[0];
    int oneId = one->id;
    Instance_SetPosition(one, 300, 300);
    Command_DestroyInstance(g_RunRoom->active[0]);
    g_RunRoom->RemoveDestroyedInstances();
    g_RunRoom->caption = "changed";
    g_GameGlobals.score = 0;
    EXPECT_NE(Snapshot(), before);

    ASSERT_TRUE(LoadGame_FromBuffer(buffer));
    EXPECT_TRUE(SaveGame_ProcessQueued());
    EXPECT_EQ(Snapshot(), before);
    EXPECT_EQ(g_GameGlobals.score, 1234);  // the game state behind the header comes back
    ASSERT_EQ(g_RunRoom->active.size(), 1u);
    CInstance* back = g_RunRoom->active[0];
    EXPECT_EQ(back->id, oneId);
    EXPECT_EQ(back->alarm[3], 42);
    EXPECT_EQ(back->hspeed, 2);
    EXPECT_EQ(Instance_State(back).speed, 2);
    EXPECT_EQ(Instance_State(back).image_xscale, 2.0f);
    CInstancePathData* path = Instance_PathData(back, false);
    ASSERT_NE(path, nullptr) << "the path record comes back";
    EXPECT_EQ(path->path_index, 3);
    EXPECT_EQ(path->path_position, 0.25f);
    EXPECT_EQ(path->path_speed, 4);
    EXPECT_EQ(path->timeline_index, 1);
    EXPECT_EQ(path->timeline_position, 30);
    EXPECT_EQ(back->bbox_right, 26) << "box recomputed with the restored scale";
    RValue* name = ZKObjectBase_FindVarByName(back, "name");
    ASSERT_NE(name, nullptr);
    ASSERT_EQ(RValue_Kind(name), VALUE_STRING);
    EXPECT_STREQ(name->pRefString->m_text, "bob");
    RValue* list = ZKObjectBase_FindVarByName(back, "list");
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(RValue_Kind(list), VALUE_ARRAY);
    EXPECT_EQ(list->pArray->m_length, 2);
    EXPECT_EQ(g_RunRoom->inactive.size(), 1u);
    // The restored instances are in the object lists and answer queries.
    EXPECT_EQ(Command_InstanceNumber(0), 1);
    EXPECT_TRUE(Command_PositionOccupied(12, 22, 0));
    EXPECT_FALSE(SaveGame_ProcessQueued()) << "the queue is empty again";
}

// The header's draw-events flag and captions come back as saved, an empty caption as a text, and
// path positions outside [0, 1] in an image come back clamped.
TEST_F(SaveTest, DrawEventsCaptionsAndPathPositionsComeBack) {
    CInstancePathData* path = Instance_PathData(g_RunRoom->active[0], true);
    path->path_position = 5.0f;
    path->path_positionprevious = -2.0f;
    g_bRoomDrawingEnabled = true;
    g_GameGlobals.captionHealth.clear();
    g_GameGlobals.captionHealthSet = true;
    const int saved = Buffer_Create(64, eBufferKind_Grow, 1);
    ASSERT_TRUE(SaveGame_ToBuffer(saved));
    g_bRoomDrawingEnabled = false;
    g_GameGlobals.captionHealth = "Health: ";
    ASSERT_TRUE(LoadGame_FromBuffer(saved));
    EXPECT_TRUE(SaveGame_ProcessQueued());
    Buffer_Free(saved);
    EXPECT_TRUE(g_bRoomDrawingEnabled);
    EXPECT_EQ(g_GameGlobals.captionHealth, "");
    EXPECT_TRUE(g_GameGlobals.captionHealthSet);
    ASSERT_FALSE(g_RunRoom->active.empty());
    CInstancePathData* back = Instance_PathData(g_RunRoom->active[0], false);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->path_position, 1.0f);
    EXPECT_EQ(back->path_positionprevious, 0.0f);
}

TEST_F(SaveTest, DamagedImagesChangeNothing) {
    std::string before = Snapshot();
    for (size_t cut = 0; cut < image.size(); ++cut) {
        ASSERT_FALSE(SaveGame_Restore(image.data(), cut)) << "cut at " << cut;
        ASSERT_EQ(Snapshot(), before) << "cut at " << cut;
    }
    struct Case {
        const char* name;
        size_t offset;
        uint32_t value;
    } cases[] = {
        {"wrong marker", 0, 853},
        {"current room out of range", 8, 99},
        {"global slot count of another game", 89, 5},
        {"absurd global slot count", 89, 0x7FFFFFFF},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bad = image;
        if (c.offset + 4 > bad.size()) continue;
        std::memcpy(bad.data() + c.offset, &c.value, 4);
        EXPECT_FALSE(SaveGame_Restore(bad.data(), bad.size())) << c.name;
        EXPECT_EQ(Snapshot(), before) << c.name;
    }
    // Flipping every byte of the image one at a time never crashes, and a refused image leaves
    // the room as it was.
    for (size_t k = 0; k < image.size(); ++k) {
        std::vector<uint8_t> bad = image;
        bad[k] ^= 0xA5;
        if (!SaveGame_Restore(bad.data(), bad.size())) ASSERT_EQ(Snapshot(), before) << "byte " << k;
        else before = Snapshot();
    }
    // A refused image is refused without a message of its own.
    EXPECT_FALSE(ConsoleHas("nothing was changed"));
    EXPECT_FALSE(ConsoleHas("Save game image"));
}

// The load's own stops: a wrong image marker stops it silently with nothing changed; a wrong
// input-state marker stops it after the rooms, which stay restored. A room without a caption is
// saved with the caption 0x04 and comes back with it.
TEST_F(SaveTest, TheLoadsOwnStopsAndTheMissingCaptionMark) {
    g_RunRoom->caption = "changed";
    const std::string changed = Snapshot();
    std::vector<uint8_t> bad = image;
    const uint32_t wrong = 853;
    std::memcpy(bad.data(), &wrong, 4);
    Console().clear();
    EXPECT_FALSE(SaveGame_Restore(bad.data(), bad.size()));
    EXPECT_EQ(Snapshot(), changed);
    EXPECT_TRUE(Console().empty()) << Console();

    // A global slot count of another game stops the load after the header: its game state (the
    // score here, and the pending room code) is back, the rooms are not.
    bad = image;
    const uint32_t otherCount = 5;
    // The header: eight s32, the score caption, two s32, the lives caption, an f64, an s32, the
    // health caption and three s32; the global slot count follows.
    size_t at = 32;
    auto text = [&] { at += std::strlen(reinterpret_cast<const char*>(image.data() + at)) + 1; };
    text();
    at += 8;
    text();
    at += 12;
    text();
    at += 12;
    std::memcpy(bad.data() + at, &otherCount, 4);
    const int32_t pendingRoom = 0;
    std::memcpy(bad.data() + 12, &pendingRoom, 4);
    g_GameGlobals.score = 7;
    g_NewRoom = -1;
    EXPECT_FALSE(SaveGame_Restore(bad.data(), bad.size()));
    EXPECT_EQ(g_GameGlobals.score, 1234);
    EXPECT_EQ(g_NewRoom, 0);
    g_NewRoom = -1;
    EXPECT_EQ(Snapshot(), changed);

    // The input state is the image's last part: its marker lies 4 + 4 + 2 x (2 x 2 + 10 x 4) bytes
    // from the end when two key slots are saved, or is found by its value from the end.
    size_t input = std::string::npos;
    for (size_t k = bad.size() - 8; k > 0; --k) {
        int32_t v;
        std::memcpy(&v, image.data() + k, 4);
        int32_t n;
        std::memcpy(&n, image.data() + k + 4, 4);
        if (v == 852 && n >= 0 && k + 8 + (size_t)n * 44 == image.size()) {
            input = k;
            break;
        }
    }
    ASSERT_NE(input, std::string::npos);
    bad = image;
    std::memcpy(bad.data() + input, &wrong, 4);
    EXPECT_TRUE(SaveGame_Restore(bad.data(), bad.size()));
    EXPECT_EQ(g_RunRoom->caption, "level one") << "the rooms came back";

    g_RunRoom->caption.clear();
    ASSERT_TRUE(SaveGame_ToBuffer(buffer));
    IBuffer* b = Buffer_Get(buffer);
    std::vector<uint8_t> uncaptioned(b->m_pData + image.size(), b->m_pData + b->m_Position);
    ASSERT_TRUE(SaveGame_Restore(uncaptioned.data(), uncaptioned.size()));
    EXPECT_EQ(g_RunRoom->caption, "\x04");
}

// The pending room code -300 loads the game of the last game_load file again, at the next frame.
TEST_F(SaveTest, PendingLoadCodeReloadsTheLastLoadedFile) {
    char pattern[] = "/tmp/zk_reloadXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string root = pattern;
    const char* oldData = std::getenv("XDG_DATA_HOME");
    const std::string oldValue = oldData ? oldData : "";
    setenv("XDG_DATA_HOME", root.c_str(), 1);
    LoadSave_Reset();
    LoadSave_SetGameName("ReloadGame", false);
    struct Cleanup {
        std::string root, oldValue;
        bool hadOld;
        ~Cleanup() {
            if (hadOld) setenv("XDG_DATA_HOME", oldValue.c_str(), 1);
            else unsetenv("XDG_DATA_HOME");
            LoadSave_Reset();
            HostPaths_RemoveTree(root.c_str());
        }
    } cleanup{root, oldValue, oldData != nullptr};
    const std::string before = Snapshot();
    ASSERT_TRUE(SaveGameImage("reload_slot.sav"));
    LoadGame_FromFile("reload_slot.sav");
    ASSERT_TRUE(SaveGame_ProcessQueued());
    EXPECT_EQ(LoadGame_LastFileName(), "reload_slot.sav");
    g_RunRoom->caption = "changed";
    g_GameGlobals.score = 0;
    g_NewRoom = -300;
    EXPECT_FALSE(Run_HandleRoomChange());
    EXPECT_EQ(g_NewRoom, -1);
    EXPECT_EQ(g_RunRoom->caption, "changed") << "the load waits for the next frame";
    EXPECT_TRUE(SaveGame_ProcessQueued());
    EXPECT_EQ(Snapshot(), before);
    EXPECT_EQ(g_GameGlobals.score, 1234);
}

TEST_F(SaveTest, QueueRules) {
    EXPECT_FALSE(LoadGame_FromBuffer(9999));
    EXPECT_TRUE(ConsoleHas("WARNING: No buffer available for 9999\n"));
    LoadGame_FromFile(nullptr);
    EXPECT_TRUE(ConsoleHas("WARNING: Game load failed, null filename passed\n"));
    LoadGame_FromFile("no_such_save.dat");
    EXPECT_TRUE(ConsoleHas("WARNING: Game load failed,  not found\n")) << "a name found nowhere has an empty path";
}

// The image holds the legacy background slots, the views' borders, speeds and followed object,
// the tiles with their ids and the tile id counter, the virtual keys, and every kept copy of a
// persistent room besides the current one.
TEST_F(SaveTest, BackgroundsViewsTilesInputAndKeptRoomsComeBack) {
    RoomBackground& bg = g_RunRoom->backgrounds[2];
    bg.visible = true;
    bg.foreground = true;
    bg.index = 4;
    bg.x = 12.5f;
    bg.hspeed = 3;
    bg.vspeed = -1.5f;
    bg.xscale = 2;
    bg.alpha = 0.5f;
    bg.blend = 0x123456;
    RoomView& view = g_RunRoom->views[1];
    view.hborder = 12;
    view.vborder = 34;
    view.hspeed = 5;
    view.vspeed = 6;
    view.object = 1;
    RoomTile tile;
    tile.x = 8;
    tile.y = 16;
    tile.background = 2;
    tile.sourceX = 4;
    tile.width = 32;
    tile.height = 16;
    tile.depth = 100;
    tile.id = 10000007;
    tile.blend = 0xABCDEF;
    tile.alpha = 0.25f;
    tile.visible = false;
    g_RunRoom->tiles = {tile};
    Room_SetIdCounters((uint32_t)Room_LastInstanceId(), 10000007);
    const VirtualKey savedKey = g_VirtualKeys[5];
    g_VirtualKeys[5] = VirtualKey{1, 5, 10, 20, 30, 40, 20, 20, {0, 0}, 65, 0};
    // A persistent room left earlier: its copy is kept with its instance out of the object lists
    // and the id map.
    Room_Put(1);
    auto* kept = new CRoom();
    kept->persistent = true;
    kept->caption = "kept";
    auto* held = new CInstance(40, 60, 200001, 0);
    held->RemoveFromObjectList();
    Instance_IdMapRemove(held);
    held->AddReal("hp", 9);
    kept->active.push_back(held);
    Run_SetRoomTable({g_RunRoom, kept}, 0);

    const int saved = Buffer_Create(64, eBufferKind_Grow, 1);
    ASSERT_TRUE(SaveGame_ToBuffer(saved));
    bg = RoomBackground();
    view = RoomView();
    g_RunRoom->tiles.clear();
    Room_SetIdCounters((uint32_t)Room_LastInstanceId(), 0);
    g_VirtualKeys[5] = savedKey;
    kept->caption = "changed";
    ASSERT_TRUE(LoadGame_FromBuffer(saved));
    ASSERT_TRUE(SaveGame_ProcessQueued());
    Buffer_Free(saved);

    const RoomBackground& b = g_RunRoom->backgrounds[2];
    EXPECT_TRUE(b.visible && b.foreground);
    EXPECT_EQ(b.index, 4);
    EXPECT_EQ(b.x, 12.5f);
    EXPECT_EQ(b.hspeed, 3);
    EXPECT_EQ(b.vspeed, -1.5f);
    EXPECT_EQ(b.xscale, 2);
    EXPECT_EQ(b.alpha, 0.5f);
    EXPECT_EQ(b.blend, 0x123456);
    const RoomView& v = g_RunRoom->views[1];
    EXPECT_EQ(v.hborder, 12);
    EXPECT_EQ(v.vborder, 34);
    EXPECT_EQ(v.hspeed, 5);
    EXPECT_EQ(v.vspeed, 6);
    EXPECT_EQ(v.object, 1);
    ASSERT_EQ(g_RunRoom->tiles.size(), 1u);
    const RoomTile& t = g_RunRoom->tiles[0];
    EXPECT_EQ(t.x, 8);
    EXPECT_EQ(t.sourceX, 4);
    EXPECT_EQ(t.width, 32);
    EXPECT_EQ(t.depth, 100);
    EXPECT_EQ(t.id, 10000007) << "a tile keeps its id";
    EXPECT_EQ(t.blend, 0xABCDEFu);
    EXPECT_EQ(t.alpha, 0.25f);
    EXPECT_FALSE(t.visible);
    EXPECT_EQ(Room_TileIdCounter(), 10000007u);
    EXPECT_EQ(g_VirtualKeys[5].keyCode, 65);
    EXPECT_EQ(g_VirtualKeys[5].right, 30);
    g_VirtualKeys[5] = savedKey;

    EXPECT_EQ(g_RunRoom, Run_RoomCopy(0)) << "the current room is the restored room of the table";
    CRoom* back = Run_RoomCopy(1);
    ASSERT_NE(back, nullptr) << "the kept room copy comes back";
    EXPECT_EQ(back->caption, "kept");
    EXPECT_TRUE(back->persistent);
    ASSERT_EQ(back->active.size(), 1u);
    CInstance* i = back->active[0];
    EXPECT_EQ(i->id, 200001);
    EXPECT_EQ(i->x, 40);
    RValue* hp = ZKObjectBase_FindVarByName(i, "hp");
    ASSERT_NE(hp, nullptr);
    EXPECT_EQ(RValue_GetReal(hp), 9);
    EXPECT_EQ(Instance_Find(200001), nullptr) << "an instance of a room that is not current is not found by id";
    EXPECT_EQ(Command_InstanceNumber(0), 1) << "nor counted with its object";
}

}  // namespace
