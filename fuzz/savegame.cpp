// A game save image restored through the load queue (game_load_buffer, then the restore at the
// start of a frame) into a running room with two objects and two instances.
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Code/Array.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_CollisionInstance.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Main.h"
#include "Files/Run/Run_Room.h"
#include "Files/Run/Run_Save.h"
#include "Files/Variable/Variable_Global.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/FuzzTarget.h"

namespace {
void MakeRoom()
{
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
    g_SaveGameState = SaveGameHeaderState();
    Variable_ResetGameGlobals();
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
    CInstance* two = Command_InstanceCreateDepth(1, 100, 50, 0, nullptr, nullptr);
    two->m_flags |= INSTANCE_DEACTIVATED;
    g_RunRoom->RebuildActiveList();
}

void FreeRoom()
{
    // A restore installs its rooms, the current one included, in the run's room table: the whole
    // table goes (the working room too when it is not in it), or the next input's restore would
    // walk rooms already deleted.
    Run_DropRoomTable();
    Collision_ResetTree();
    Room_FreeAll();
    Object_Free();
    g_NewRoom = -1;
}
}  // namespace

// The image of the room above (the seed of the corpus).
std::vector<uint8_t> Fuzz_SaveGameSeed()
{
    Fuzz_Init();
    MakeRoom();
    std::vector<uint8_t> image;
    const int buffer = Buffer_Create(64, eBufferKind_Grow, 1);
    if (SaveGame_ToBuffer(buffer)) {
        IBuffer* b = Buffer_Get(buffer);
        image.assign(b->m_pData, b->m_pData + b->m_Position);
    }
    Buffer_Free(buffer);
    FreeRoom();
    Fuzz_EndInput();
    return image;
}

ZK_FUZZ_TARGET(savegame)
{
    Fuzz_Init();
    MakeRoom();
    const int buffer = Buffer_CreateFromData(const_cast<uint8_t*>(data), static_cast<int>(size), false, 3, 1);
    if (buffer >= 0 && LoadGame_FromBuffer(buffer)) SaveGame_ProcessQueued();
    FreeRoom();
    Fuzz_EndInput();
    return 0;
}
