// Room transitions and game end.
#include "Files/Run/Run_Room.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "Files/Debug/Debugger.h"
#include "Files/Extension/Extension_Main.h"
#include "Files/Layer/Layer_Effects.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_With.h"
#include "Files/Code/GC.h"
#include "Files/Function/Function_TimeSource.h"
#include "Files/Graphics/DrawServices.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Graphics/Graphics_View.h"
#include "Files/Graphics_API/WinMetro/Graphics_DisplayM.h"
#include "Files/Graphics_API/WinMetro/StateManagerM.h"
#include "Files/Option/Options.h"
#include "Files/Run/GameData.h"
#include "Files/Layer/Layer_Room.h"
#include "Files/Particle/Particle_Effects.h"
#include "Files/Particle/Particle_Main.h"
#include "Platform/MemoryManager.h"
#include "Files/IO/Gamepad_Class.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_CollisionInstance.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Object/Object_Lists.h"
#include "Files/Physics/Physics_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Function/Function_Debug.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Event.h"
#include "Files/Run/Run_Input.h"
#include "Files/Run/Run_Main.h"
#include "Files/Run/Run_Save.h"
#include "Files/Runner/Runner_Log.h"
#include "Files/Sequence/Sequence_Instance.h"
#include "Files/Sound/Audio_Voice.h"
#include "Win32/Win32_Window.h"
#include "Files/Variable/Variable_Global.h"
#include "Files/Variable/ZKObjectBase.h"
#include "Win32/Win32_WindowServices.h"

namespace {
bool g_gameStarted = false;
double g_startSpeed = 0;  // frames per second of the game-speed record at start, 0 none
// Live room copies by room index: present while the room is current, and kept afterwards for
// persistent rooms. Plain pointers, deleted only by the game end: at program exit the instances
// they hold may already be gone with the collector and the memory manager.
std::vector<CRoom*> g_roomCopies;

void DeleteRoomCopies()
{
    for (CRoom*& r : g_roomCopies) {
        if (r == g_RunRoom) g_RunRoom = nullptr;
        delete r;
        r = nullptr;
    }
    g_roomCopies.clear();
}

struct CarriedInstance {
    CInstance* instance;
    std::string layerName;  // the name of its (non-dynamic) layer
    bool hasLayer;
};
std::vector<CarriedInstance> g_carried;

int32_t FirstRoom()
{
    for (int32_t r : Room_Order())
        if (Room_Data(r)) return r;
    for (int r = 0; r < Room_Count(); ++r)
        if (Room_Data(r)) return r;
    return -1;
}

void Settle()
{
    UpdateActiveLists();
    if (g_RunRoom) g_RunRoom->RemoveDestroyedInstances();
}

// Runs a code entry of the room data with self and other.
void RunCode(int32_t codeIndex, CInstance* self)
{
    if (codeIndex < 0) return;
    CCode* code = Code_Get(codeIndex);
    if (!code) return;
    try {
        Code_Execute(self, self, code, nullptr);
    } catch (const ZKKSLException& e) {
        Exception_Unhandled(e.m_value);
    }
}

CInstance* FindIn(const std::vector<CInstance*>& list, int32_t id, const CInstance* except)
{
    for (CInstance* i : list)
        if (i->id == id && i != except) return i;
    return nullptr;
}
}  // namespace

void Run_DeleteRoomCopies() { DeleteRoomCopies(); }

void Run_ForEachHeldInstance(void (*fn)(CInstance* instance, void* user), void* user)
{
    for (CRoom* room : g_roomCopies) {
        if (!room || room == g_RunRoom) continue;
        for (CInstance* i : room->active) fn(i, user);
        for (CInstance* i : room->inactive) fn(i, user);
    }
    for (const CarriedInstance& c : g_carried) fn(c.instance, user);
}

CRoom* Run_RoomCopy(int32_t index)
{
    if (index < 0 || index >= static_cast<int32_t>(g_roomCopies.size())) return nullptr;
    return g_roomCopies[static_cast<size_t>(index)];
}

int32_t Run_RoomTableSize() { return static_cast<int32_t>(g_roomCopies.size()); }

void Run_DropRoomTable()
{
    // A working room made outside the table goes too.
    if (g_RunRoom && std::find(g_roomCopies.begin(), g_roomCopies.end(), g_RunRoom) == g_roomCopies.end())
        g_roomCopies.push_back(g_RunRoom);
    for (CRoom*& room : g_roomCopies) {
        if (!room) continue;
        // The instances go without events: the game they belonged to is being replaced.
        Room_ClearLayers(room);
        for (auto* list : {&room->active, &room->inactive}) {
            for (CInstance* i : *list) Instance_Release(i);
            list->clear();
        }
        // The cameras were restored at their saved ids: a room going now must not take them.
        if (g_bMajorVersion2)
            for (RoomView& v : room->views) v.cameraId = -1;
        if (room == g_RunRoom) g_RunRoom = nullptr;
        delete room;
        room = nullptr;
    }
    g_roomCopies.clear();
    g_RunRoom = nullptr;
    g_RoomIndex = -1;
}

void Run_SetRoomTable(std::vector<CRoom*> rooms, int32_t current)
{
    g_roomCopies = std::move(rooms);
    const bool valid = current >= 0 && current < static_cast<int32_t>(g_roomCopies.size());
    g_RunRoom = valid ? g_roomCopies[static_cast<size_t>(current)] : nullptr;
    g_RoomIndex = g_RunRoom ? current : -1;
}

void Run_SetStartSpeed(double fps) { g_startSpeed = fps; }

void Run_ResetGameState()
{
    if (g_bMajorVersion2) {
        // The draw colour the options give, and the game speed the game started with.
        g_DrawState.colour = g_DrawState.defaultColour;
        if (g_startSpeed > 0) GameSpeed_SetFPS(g_startSpeed);
    }
    g_GameGlobals.lives = -1;
    g_GameGlobals.score = 0;
    g_DrawnFrames = 0;
    g_GameGlobals.transitionKind = 0;
    g_GameGlobals.cursorSprite = -1;
    Window_SetCursor(g_GameOptions.showCursor ? 0 : -1);
    if (GR_D3D_DeviceExists()) GR_SetTextureInterpolation(g_TextureInterpolation);
}

void Room_End(bool gameEnd)
{
    CRoom* room = g_RunRoom;
    if (!room) return;
    // The view cameras of a persistent room stay (also at game end); the others go.
    Camera_RoomEnd(room->views, 8, room->persistent);
    Settle();
    const int32_t pending = g_NewRoom;
    g_NewRoom = -1;  // so that every event type runs
    Effects_BroadcastLayerEvent("room_end", nullptr, false);
    Perform_Event_All(EVENT_OTHER, 5);  // Room End
    Settle();
    if (gameEnd) {
        Perform_Event_All(EVENT_OTHER, 3);  // Game End
        std::vector<CInstance*> list = room->active;
        for (CInstance* i : list)
            if ((i->m_flags & INSTANCE_PERSISTENT) && !i->IsGone()) Perform_Event(i, i, EVENT_CLEANUP, 0);
        Settle();
    }
    g_NewRoom = pending;
    VirtualKey_ClearAll();
    Run_ApplyPendingActivations();
    // No physics body outlives the room whose world holds it (persistent instances included).
    Physics_RoomEnd(room);
    // Particle systems leave the room's layers: the persistent ones are carried, the rest end.
    CSequenceManager::DropParticleSystems();
    ParticleSystem_RoomEnd();

    // Carry the persistent instances, at game end too: a restart's Run_GameInit drops them, the
    // shutdown frees what the last game end carried.
    g_carried.clear();
    for (CInstance* i : room->active) {
        if (!(i->m_flags & INSTANCE_PERSISTENT) || (i->m_flags & INSTANCE_GONE_MASK)) continue;
        CLayer* layer = (i->m_flags & INSTANCE_ON_LAYER) ? Room_GetLayerById(room, i->m_state.layer) : nullptr;
        const bool named = layer && !layer->m_dynamic;
        g_carried.push_back({i, named ? layer->m_name : std::string(), named});
    }
    for (const CarriedInstance& c : g_carried) {
        Room_RemoveInstanceFromLayer(room, c.instance);
        room->DetachInstance(c.instance);
        Collision_RemoveInstance(c.instance);
    }
    Settle();

    const bool keep = room->persistent && !gameEnd && g_RoomIndex >= 0;
    if (keep) {
        // The active instances stay in the room copy for a later visit, out of the object lists,
        // the layers and the id map; the deactivated ones stay as they are (on the inactive list,
        // found by id).
        for (CInstance* i : room->active) {
            if (i->m_flags & (INSTANCE_DESTROYED | INSTANCE_DEACTIVATED | INSTANCE_PERSISTENT | INSTANCE_ROLLBACK_DESTROYED))
                continue;
            i->RemoveFromObjectList();
            const int32_t layerId = i->m_state.layer;
            Room_RemoveInstanceFromLayer(room, i);
            i->m_state.layer = layerId;
            Instance_IdMapRemove(i);
            Collision_RemoveInstance(i);
        }
        Room_FreeLayerElements(room);
    } else {
        Room_FreeLayerElements(room);
        if (g_RoomIndex >= 0 && g_RoomIndex < static_cast<int32_t>(g_roomCopies.size()) &&
            g_roomCopies[static_cast<size_t>(g_RoomIndex)] == room) {
            g_RunRoom = nullptr;
            g_roomCopies[static_cast<size_t>(g_RoomIndex)] = nullptr;
            delete room;
        } else {
            g_RunRoom = nullptr;
            delete room;
        }
    }
    Run_ClearPendingLists();
    Collision_ResetTree();
    g_RunRoom = nullptr;
    g_RoomIndex = -1;
}

void Room_Start(int32_t index, bool firstRoom)
{
    g_NewRoom = -1;
    // No particle of a legacy effect survives a room change.
    Effect_Clear();
    if (firstRoom) IO_Clear();
    CRoom* data = Room_Data(index);
    if (!data) {
        Log_Debug("Room %d does not exist\n", index);
        return;
    }
    if (index >= static_cast<int32_t>(g_roomCopies.size())) g_roomCopies.resize(static_cast<size_t>(index) + 1, nullptr);
    CRoom* room = g_roomCopies[static_cast<size_t>(index)];
    const bool fresh = room == nullptr;
    std::vector<int32_t> carriedIds;
    for (const CarriedInstance& c : g_carried) carriedIds.push_back(c.instance->id);
    if (!fresh) {
        for (CInstance* i : room->active) {
            i->AddToObjectList();
            Physics_CreateInstanceBody(i, room);
            Instance_IdMapAdd(i);
            i->m_flags &= ~INSTANCE_IN_COLLISION_TREE;
            i->m_flags |= INSTANCE_BBOX_DIRTY;
        }
        // Deactivated instances lost their bodies with the room's end too: they get them back
        // now, so that activating one later finds it a physics instance again.
        for (CInstance* i : room->inactive) {
            Instance_IdMapAdd(i);
            Physics_CreateInstanceBody(i, room);
            i->m_flags &= ~INSTANCE_IN_COLLISION_TREE;
        }
    } else {
        room = new CRoom();
        g_roomCopies[static_cast<size_t>(index)] = room;
        room->CopyFrom(*data, &carriedIds);
    }
    g_RunRoom = room;
    g_RoomIndex = index;
    Camera_RoomStart();
    Room_StartLayers(room);
    // The drawing area takes the room's size (or its view ports').
    Room_ApplyWindowSize();
    for (CInstance* i : room->active) Collision_AddInstance(i);

    // Carried instances.
    for (const CarriedInstance& c : g_carried) {
        CLayer* layer = c.hasLayer ? Room_GetLayerByName(room, c.layerName.c_str()) : nullptr;
        CInstance* held = FindIn(room->active, c.instance->id, c.instance);
        CInstance* placed = c.instance;
        if (held) {
            // A persistent room visited before holds an instance of the same id: it takes the
            // carried state and the carried object is dropped.
            Room_RemoveInstanceFromLayer(room, held);
            held->CopyFrom(*c.instance);
            held->m_flags &= ~INSTANCE_ON_LAYER;
            // The carried object leaves the game; the collector frees it once no value names
            // it (a method the held instance took over may still be bound to it).
            Instance_Release(c.instance);
            Instance_IdMapAdd(held);
            placed = held;
        } else {
            c.instance->AddToObjectList();
            // An element the room lists for its id (linked to it by the layers' start) goes: the
            // instance takes an element of its own below.
            if (auto* e = static_cast<CLayerElement*>(Room_Layers(room).instanceElementMap.Find(c.instance->id)))
                Room_RemoveElement(room, e->m_id);
            room->active.push_back(c.instance);
            Instance_IdMapAdd(c.instance);
            c.instance->m_flags &= ~INSTANCE_ON_LAYER;
        }
        placed->m_flags |= INSTANCE_CARRIED_IN | INSTANCE_BBOX_DIRTY;
        Physics_CreateInstanceBody(placed, room);
        if (layer) {
            Room_AddInstanceElement(room, layer, placed);
        } else {
            placed->m_state.layer = -1;
            Room_AddInstanceToLayer(room, placed);
        }
        Collision_AddInstance(placed);
    }
    g_carried.clear();
    // Carried particle systems take elements on the new room's layers.
    ParticleSystem_RoomStart();

    if (fresh) {
        const std::vector<int32_t> order = room->createdIds;
        for (int32_t id : order) {
            CInstance* i = FindIn(room->active, id, nullptr);
            if (!i) continue;
            if (i->m_flags & INSTANCE_CARRIED_IN) {
                i->m_flags &= ~INSTANCE_CARRIED_IN;
                continue;
            }
            if (i->m_flags & (INSTANCE_DESTROYED | INSTANCE_ROLLBACK_DESTROYED)) continue;
            Perform_Event(i, i, EVENT_PRECREATE, 0);
            RunCode(i->m_preCreateCode, i);
            Perform_Event(i, i, EVENT_CREATE, 0);
            RunCode(i->m_creationCode, i);
            i->m_flags |= INSTANCE_CREATED;
        }
        room->createdIds.clear();
    }
    for (CInstance* i : room->active) i->m_flags &= ~INSTANCE_CARRIED_IN;
    Settle();
    if (firstRoom) {
        Perform_Event_All(EVENT_OTHER, 2);  // Game Start
        Settle();
    }
    if (fresh && room->creationCode >= 0) {
        // The report of an error names the room creation code (event type -2).
        const int32_t o = g_CurrentEventObject, t = g_CurrentEventType, n = g_CurrentEventNumber;
        const ErrorContext context = g_ErrorContext;
        g_CurrentEventObject = -1;
        g_CurrentEventType = -2;
        g_CurrentEventNumber = -1;
        g_ErrorContext.eventType = -2;
        g_ErrorContext.eventNumber = -1;
        g_ErrorContext.objectIndex = -1;
        ZKObjectBase* scope = ZKObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
        GCRoots_Push(scope);
        RunCode(room->creationCode, reinterpret_cast<CInstance*>(scope));
        GCRoots_Pop(1);
        g_CurrentEventObject = o;
        g_CurrentEventType = t;
        g_CurrentEventNumber = n;
        g_ErrorContext = context;
    }
    Perform_Event_All(EVENT_OTHER, 4);  // Room Start
    Settle();
    Effects_BroadcastLayerEvent("room_start", nullptr, false);
}

void SwitchRoom(int32_t index)
{
    const char* from = Room_Name(g_RoomIndex);
    const char* to = Room_Name(index);
    Debug_PostMessage(2, "Room switch from %s to %s", from ? from : "<null>", to ? to : "<null>");
    Room_End(false);
    Room_Start(index, false);
}

void Run_FreeCarriedInstances()
{
    // They leave the game; the collector frees them once no value names them (a method kept
    // across a restart is still bound to its instance).
    for (const CarriedInstance& c : g_carried) Instance_Release(c.instance);
    g_carried.clear();
}

void Run_GameInit()
{
    Effects_Init();
    Log_Error("Done g_EffectsManager.Init()\n");
    // The render states already hold their start values and the data file's options (texture
    // filtering among them): resetting them here would drop those options.
    Log_Error("Done RenderStateManager\n");
    ObjectLists_Init();
    Log_Error("Done ObjectLists\n");
    if (!Extension_Initialise()) return;
    Log_Error("Done Extension_Initialize\n");
    DeleteRoomCopies();
    g_roomCopies.resize(static_cast<size_t>(std::max(0, Room_Count())), nullptr);
    if (!g_carried.empty()) {
        Log_Error("Doing Persistent Instances\n");
        Run_FreeCarriedInstances();
        Log_Error("Done Persistent Instances\n");
    }
    int32_t code = g_NewRoom;
    if (code == -100 || code == -400) {
        Log_Debug("Game ended before loading first room\n");
        g_bRunning = false;
        return;
    }
    // A pending room that does not exist starts the game in its first room instead of in none.
    if (code == -200 || code == -1 || !Room_Data(code)) code = FirstRoom();
    if (code < 0) {
        Log_Debug("The game has no room to start in\n");
        return;
    }
    Log_Error("About to startroom\n");
    Room_Start(code, true);
    if (g_NewRoom >= 0 && Room_Data(g_NewRoom)) {
        const int32_t next = g_NewRoom;
        g_NewRoom = -1;
        SwitchRoom(next);
    }
    MemoryManager_ReportStats(nullptr, nullptr, false);
}

void Run_Start()
{
    // A game left running by an earlier pass of the restart loop (shut down without the game
    // end) is forgotten, not deleted: its instances went with that pass's shutdown.
    g_roomCopies.clear();
    g_carried.clear();
    Instance_IdMapClear();
    g_RunRoom = nullptr;
    g_RoomIndex = -1;
    // A quit request taken by the message pump during start-up still ends the game: the main
    // loop is not entered.
    g_bRunning = !g_bQuit;
    g_GameRunning = true;
    g_gameStarted = true;
    g_DebugPaused = false;
    // The game state was reset by PrepareGame, before the global-init code set its own values;
    // the pending room code is that code's too (a game_end there ends the game before its first
    // room).
    Run_GameInit();
    Run_StartFrameClock();
    ProcessMessages();
    Log_Error("**********************************.\n");
    Log_Error("Entering main loop.\n");
    Log_Error("**********************************.\n");
    Run_StartDeltaTime();
    Debug_StartMainLoop();
}

bool Run_HandleRoomChange()
{
    const int32_t code = g_NewRoom;
    if (code == -1) return false;
    if (code == -100 || code == -400) {
        g_bRunning = false;
        return true;
    }
    if (code == -200) {
        Run_GameEnd();
        // The restarted game hears again of the pads already connected.
        Gamepad_PostDiscovered();
        // Score, lives, the transition kind and cursor_sprite start over; health, the captions
        // and the show flags keep their values (their defaults are those of the start-up).
        Run_ResetGameState();
        g_gameStarted = true;
        g_GameRunning = true;
        g_NewRoom = -200;
        // Breakpoints held out of the old game's end come back for the new one.
        Debug_OnGameRestart();
        Run_GameInit();
        return false;
    }
    g_NewRoom = -1;
    if (code == -300) {
        // Load a saved game: the file of the last game_load, queued for the next frame's start.
        IO_Clear();
        if (!LoadGame_LastFileName().empty()) LoadGame_FromFile(LoadGame_LastFileName().c_str());
        return false;
    }
    // A code naming no room (a bad index, or a negative code with no meaning, as a damaged save
    // image gives) changes nothing: switching to it would leave the game running frames with no
    // room and no instance, which nothing can end.
    if (code >= 0 && Room_Data(code)) SwitchRoom(code);
    return false;
}

void Run_GameEnd()
{
    if (!g_gameStarted) return;
    g_gameStarted = false;
    Room_End(true);
    // The extensions' end functions; when one is missing or fails the resets below are left out.
    const bool finalised = Extension_Finalise();
    if (finalised) Effects_ReleaseAll();
    DeleteRoomCopies();
    g_RunRoom = nullptr;
    g_RoomIndex = -1;
    g_GameRunning = false;
    if (!finalised) return;
    // A restarted game starts from the default cursor, drawing state and render states.
    Window_SetCursor(0);
    // Every voice stops at once when the game ends.
    Audio_StopAll(true);
    Draw_ResetState();
    g_RenderStateManager.SetDefaults();
    GR_ResetDefaultStates();
    Collision_ResetTree();
    GC_CollectGenerations(4);
}
