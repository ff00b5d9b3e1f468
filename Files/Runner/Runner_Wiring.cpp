// How the runner ties the subsystems together: built-in groups, early hooks, the save area and
// the shutdown services.
#include "Files/Runner/Runner_Wiring.h"

#include "Files/Extension/Extension_Main.h"
#include "Files/Run/Run_Command_Zip.h"
#include "Files/Run/Run_Room.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Code/Array.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_ErrorDialog.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/GC.h"
#include "Files/Code/VM.h"
#include "Files/Debug/DebugOverlay.h"
#include "Files/Debug/InputQuery.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Function/Function_Debug.h"
#include "Files/Function/Function_Event.h"
#include "Files/Function/Function_Font.h"
#include "Files/Function/Function_File.h"
#include "Files/Function/Function_Game.h"
#include "Files/Function/Function_Gamepad.h"
#include "Files/Function/Function_Highscore.h"
#include "Files/Function/Function_Interaction.h"
#include "Files/Function/Function_Instance.h"
#include "Files/Function/Function_Math.h"
#include "Files/Function/Function_Misc.h"
#include "Files/Function/Function_Particle.h"
#include "Files/Function/Function_Sequence.h"
#include "Files/Function/Function_Sound.h"
#include "Files/Function/Function_Sprite.h"
#include "Files/Function/Function_TimeLine.h"
#include "Files/Function/Function_System.h"
#include "Files/Function/Function_TimeSource.h"
#include "Files/Function/Function_Win8.h"
#include "Files/Function/Function_Zip.h"
#include "Files/Function/Function_Asset.h"
#include "Files/Function/Zelk_Functions.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Function/Function_Effects.h"
#include "Files/Function/Function_Shader.h"
#include "Files/Function/Function_Vertex.h"
#include "Files/Animation/SkeletonAnimation_Class.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics/DrawServices.h"
#include "Files/Graphics/Graphics_CameraBuiltins.h"
#include "Files/Graphics/Graphics_GPUBuiltins.h"
#include "Files/Graphics/Graphics_Gif.h"
#include "Files/Graphics/Graphics_Font.h"
#include "Files/Graphics/Graphics_LightBuiltins.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_TextureBuiltins.h"
#include "Files/Graphics_API/WinMetro/VertexFormatM.h"
#include "Files/IO/Http_Transfer.h"
#include "Files/IO/IO_Main.h"
#include "Files/IO/LoadSave.h"
#include "Files/Layer/Layer_Room.h"
#include "Files/Motion/MotionGrid.h"
#include "Files/Networking/AsyncEvent.h"
#include "Files/Networking/Function_Network.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Collision.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Option/Options.h"
#include "Files/Particle/Particle_Draw.h"
#include "Files/Particle/Particle_Main.h"
#include "Files/Sequence/Sequence_Wiring.h"
#include "Files/TimeLine/TimeLine.h"
#include "Files/Physics/Physics_Main.h"
#include "Files/Path/Path_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/GameData.h"
#include "Files/Run/Run_Graphics.h"
#include "Files/Run/Run_Command.h"
#include "Files/Runner/CommandLine.h"
#include "Files/Runner/Runner.h"
#include "Files/Runner/Runner_Log.h"
#include "Files/Runner/Runner_Paths.h"
#include "Files/Script/Script_Main.h"
#include "Files/Shader/Shader_Main.h"
#include "Files/Sprite/Sprite_Table.h"
#include "Files/Sound/Audio_Main.h"
#include "Files/Sound/Audio_Voice.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Variable/Variable_BuiltIn_System.h"
#include "Files/Variable/Variable_Global.h"
#include "Platform/MemoryManager.h"
#include "Platform/Thread.h"
#include "Platform/Timing.h"
#include "Win32/Win32_Window.h"
#include "multiplayer/Rollback_Register.h"
#include "wallpaper/wallpaper_config.h"
#include "wallpaper/wallpaper_network.h"
#include "video/Video_Player.h"

namespace {

// ---- built-in groups (in the order Runner_RegisterFunctions calls them) ----------------------

void RegisterHighScoreGroup() { Function_Highscore_Register(); }

void RegisterGameGroup()
{
    // The runtime's internal built-ins ("@@NewKSLObject@@", "@@try_hook@@", "$PRINT", ...). They
    // already enter the object-semantics functions of Code_Object.h, so Code_Object_Register
    // (the same sixteen names with the same functions) is not called: it would only add copies.
    Function_RegisterInternal();
    // Game built-ins of the run commands (instances, collisions, motion, rooms).
    GameFunctions_Register();
    // The instance layer: its hooks into the event, alarm and object built-ins.
    Instance_RegisterFunctions();
    // Still to come here when their work lands: the instance and room built-ins of the object
    // layer and the built-in variables it adds beyond BuiltinVar_Init's lists.
}

void RegisterMathGroup()
{
    // Math, then arrays, strings, random numbers, type tests and method values.
    Function_Math_Register();
}

void RegisterFileGroup()
{
    // Files, then (inside) system, ini, HTTP, JSON, zip and load_csv.
    Function_File_Register();
}

void RegisterMiscGroup()
{
    // The general header is applied: its major version and info flags gate some names.
    Function_Misc_SetGates(g_GameHeader.major, g_GameHeader.infoFlags);
    Function_Misc_Register();
}

void RegisterInteractionGroup() { Function_Interaction_Register(); }

void RegisterGamepadGroup() { Gamepad_Register(); }

void RegisterTimeGroup() { Function_TimeSource_Register(); }

void RegisterDSGroup()
{
    // Every ds_* built-in, the secure map saves included.
    Function_Data_Structures_Register();
}

void RegisterBuffersGroup()
{
    // The buffers, then the vertex buffers.
    Buffer_Manager_Register();
    Vertex_RegisterBuiltins();
}

// The GPU states, with the matrix and light built-ins.
void Register3DGroup()
{
    GPU_RegisterBuiltins();
    Light_RegisterBuiltins();
}

void RegisterShadersGroup()
{
    // The shaders, then the vertex formats.
    Shader_RegisterBuiltins();
    VertexFormat_RegisterBuiltins();
}

void RegisterSoundGroup() { Function_Sound_Register(); }

void RegisterNetworkingGroup() { Network_Register(); }

void RegisterMultiplayerGroup()
{
    // The rollback built-ins, then the live-wallpaper configuration.
    Rollback_Register();
    Wallpaper_Register();
}

void RegisterZelkGroup()
{
    // device_mouse_*; the miscellaneous built-ins; then the layers.
    System_RegisterFunctions();
    Zelk_Functions_Register();
    Win8_Register();
    Layer_RegisterFunctions();
}

void RegisterGraphicGroup()
{
    // The graphics table (270 entries whose order fixes their ids) first. The cameras are
    // registered at early initialisation; the texture, sprite and font built-ins are the resource
    // list's (the Resource group).
    Function_Skeleton_Register();  // supplies the skeleton names of the graphics table
    Graphics_RegisterBuiltins();
    // The sprite table starts empty (with its hooks) before the data file's SPRT chunk is read.
    Sprite_Init();
    Function_TileSet_Register();
    Function_ResourceInfo_Register();
}

// The resource list in its order: sprites, textures, fonts, scripts, paths, time lines, objects,
// rooms, asset lookup, for major version 2 the sequences, curves and effects, and the tags.
void RegisterResourceGroup() { Function_Resource_Register(); }

// ---- hooks -----------------------------------------------------------------------------------

void OutOfMemory(const char* message)
{
    // The failed request is a runtime error: once the game's data is being processed it is
    // raised on the main thread as a script exception (a try block catches it, and the caller
    // never receives the null block). Another thread's caller gets null and goes on; the error
    // is raised on the main thread at its next tick.
    if (!Thread_IsMainThread()) {
        Error_PostFromThread(message ? message : "Memory allocation failed");
        return;
    }
    Runtime_Error("%s", message ? message : "Memory allocation failed");
    // Before that the error has been shown: the game quits rather than run on without memory.
    if (Runner_IsMainThread() && !g_ErrorThrowMode && !g_ErrorSuppressed) {
        if (g_pfnProcessExit) g_pfnProcessExit(1);
        std::exit(1);
    }
}

void PostAsyncEvent(int mapIndex, int eventNumber) { AsyncEvent_Post(mapIndex, eventNumber); }
void FreeEventBuffer(int32_t index) { Buffer_FreeWhenUnused(index); }
const char* TempDirectory() { return Directory_GetTemp().c_str(); }
const char* ShaderAssetName(int32_t index) { return Shader_Exists(index) ? Shader_GetName(index) : nullptr; }

int GameSpeedForCollector()
{
    if (g_bMajorVersion2) {
        double fps = GameSpeed_GetFPS();
        return fps > 0 ? static_cast<int>(fps) : 60;
    }
    if (g_RunRoom && g_RunRoom->speed > 0) return g_RunRoom->speed;
    return 60;
}

// A perspective projection shows the whole of the current room (1 x 1 without one).
void MatrixRoomSize(float* width, float* height)
{
    *width = g_RunRoom ? static_cast<float>(g_RunRoom->width) : 1.0f;
    *height = g_RunRoom ? static_cast<float>(g_RunRoom->height) : 1.0f;
}

const char* ObjectNameForError(int index)
{
    CObject* o = Object_Find(index);
    return o ? o->name.c_str() : nullptr;
}

// Instances are not in the collector's object table: every instance of the running room and of
// the room templates (persistent rooms keep their instances there) is a root, so structs held
// only by instance variables survive.
void PushRoomInstances(CRoom* room)
{
    if (!room) return;
    for (const std::vector<CInstance*>* list : {&room->active, &room->inactive})
        for (size_t k = 0; k < list->size(); ++k) {
            if (k + kInstancePrefetchAhead < list->size() && (*list)[k + kInstancePrefetchAhead])
                __builtin_prefetch(&(*list)[k + kInstancePrefetchAhead]->m_vars);
            if (CInstance* i = (*list)[k]) GC_PushToMarkStack(i, true);
        }
}

void MarkLiveInstances(void*)
{
    PushRoomInstances(g_RunRoom);
    for (int r = 0; r < Room_Count(); ++r) {
        CRoom* room = Room_Data(r);
        if (room != g_RunRoom) PushRoomInstances(room);
    }
}

// debug_event("ResourceCounts"): the live data structures and buffers of each kind, replacing
// the zero counts the debug layer starts from.
void AddResourceCounts(ZKObjectBase* result, bool quiet)
{
    (void)quiet;
    if (!result) return;
    struct Kind {
        const char* name;
        int (*counts)(int* lastIndex, int* used);
    };
    static const Kind kinds[] = {{"list", DsList_GetResourceCounts},         {"map", DsMap_GetResourceCounts},
                                 {"queue", DsQueue_GetResourceCounts},       {"grid", DsGrid_GetResourceCounts},
                                 {"priority", DsPriority_GetResourceCounts}, {"stack", DsStack_GetResourceCounts},
                                 {"mpGrid", MPGrid_CountUsed},               {"buffer", Buffer_CountUsed},
                                 {"audioEmitter", Audio_CountEmitters}};
    for (const Kind& k : kinds) {
        int last = -1, allocated = 0;
        const int live = k.counts(&last, &allocated);
        const std::string base(k.name);
        result->AddReal((base + "Count").c_str(), live);
        result->AddReal((base + "MaxIndex").c_str(), last);
        result->AddReal((base + "ArrayAllocatedSize").c_str(), allocated);
    }
    // The surfaces that exist, the assets of the tables and the game loop's own tables; the
    // instances only while a room exists.
    result->AddReal("surfaceCount", GR_Surface_Count());
    result->AddReal("timeSourceCount", TimeSource_CountUser());
    result->AddReal("spriteCount", Sprite_Count());
    result->AddReal("pathCount", Path_Count());
    result->AddReal("fontCount", Font_Count());
    result->AddReal("roomCount", Room_Count());
    result->AddReal("timelineCount", TimeLine_Count());
    int32_t high = -1, length = 0;
    result->AddReal("partSystemCount", ParticleSystem_CountUsed(&high, &length));
    result->AddReal("partSystemMaxIndex", high);
    result->AddReal("partSystemArrayAllocatedSize", length);
    result->AddReal("partTypeCount", ParticleType_CountUsed(&high, &length));
    result->AddReal("partTypeMaxIndex", high);
    result->AddReal("partTypeArrayAllocatedSize", length);
    result->AddReal("partEmitterCount", ParticleEmitter_LiveCount());
    if (g_RunRoom) result->AddReal("instanceCount", static_cast<double>(g_RunRoom->active.size() + g_RunRoom->inactive.size()));
}

}  // namespace

void Runner_InstallBuiltinGroups()
{
    // The camera and view built-ins are entered at early initialisation, ahead of every group:
    // they hold the first ids.
    Camera_RegisterBuiltins();
    Runner_SetGroupRegistration("HighScore", RegisterHighScoreGroup);
    Runner_SetGroupRegistration("Game", RegisterGameGroup);
    Runner_SetGroupRegistration("Math", RegisterMathGroup);
    Runner_SetGroupRegistration("File", RegisterFileGroup);
    Runner_SetGroupRegistration("Interaction", RegisterInteractionGroup);
    Runner_SetGroupRegistration("Gamepad", RegisterGamepadGroup);
    Runner_SetGroupRegistration("Misc", RegisterMiscGroup);
    Runner_SetGroupRegistration("Time", RegisterTimeGroup);
    Runner_SetGroupRegistration("DS", RegisterDSGroup);
    Runner_SetGroupRegistration("Sound", RegisterSoundGroup);
    Runner_SetGroupRegistration("Buffers", RegisterBuffersGroup);
    Runner_SetGroupRegistration("Networking", RegisterNetworkingGroup);
    Runner_SetGroupRegistration("Zelk", RegisterZelkGroup);
    Runner_SetGroupRegistration("Graphic", RegisterGraphicGroup);
    Runner_SetGroupRegistration("Physics", Function_Physics_Register);
    Runner_SetGroupRegistration("Multiplayer", RegisterMultiplayerGroup);
    // Objects, rooms, scripts, paths, asset lookup, and the effect built-ins (entered there for
    // data files of major version 2 and later only).
    g_pfnResourceRegisterEffects = Effects_RegisterBuiltins;
    Runner_SetGroupRegistration("Resource", RegisterResourceGroup);
    Runner_SetGroupRegistration("Particle", Function_Particle_Register);
    Runner_SetGroupRegistration("3D", Register3DGroup);
    Runner_SetGroupRegistration("Shaders", RegisterShadersGroup);
    // "Action" registers nothing.
}

std::vector<std::string> Runner_DropDuplicateBuiltins()
{
    struct Entry {
        const char* name;
        BuiltinFunctionPtr function;
        int argc;
    };
    std::vector<Entry> kept;
    std::vector<std::string> dropped;
    // The names stay in the table while it is walked: views of them need no copies.
    std::unordered_set<std::string_view> seen;
    const int count = Function_Count();
    kept.reserve(static_cast<size_t>(count));
    seen.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        Entry e{nullptr, nullptr, 0};
        Function_GetEntry(i, &e.name, &e.function, &e.argc);
        if (!e.name) continue;
        // The stub list names this one twice; both entries stay, and lookups find the first.
        const bool twiceOnPurpose = std::strcmp(e.name, "psn_account_id_for_pad") == 0;
        if (!seen.insert(e.name).second && !twiceOnPurpose) {
            dropped.emplace_back(e.name);
            continue;
        }
        kept.push_back(e);
    }
    if (dropped.empty()) return dropped;
    Function_Clear();
    for (const Entry& e : kept) Function_Add(e.name, e.function, e.argc, false);
    for (const std::string& name : dropped) Log_Debug("Built-in %s registered twice; the first entry is kept\n", name.c_str());
    return dropped;
}

void Runner_InstallEarlyHooks()
{
    MemoryManager_Init();
    MemoryManager_CreateMutex();
    Thread_MarkMainThread();
    MemoryManager_SetOutOfMemoryHandler(OutOfMemory);
    Timing_SetMessagePump(ProcessMessages);
    Code_Convert_Init();
    Code_Object_Init();
    Instance_InstallHooks();
    // The room drawing's GUI, camera and display hooks.
    RoomDrawing_Install();
    Physics_Init();
    // Particle systems on layers, and empty particle tables before the data file is read.
    Particle_InstallHooks();
    Particle_Reset();
    // Sequences and animation curves: asset lookups and the sequence elements of layers.
    Sequence_InstallHooks();
    // Shaders are assets found by name (asset_get_index, asset_get_type, asset tags).
    Asset_SetFamilyLookup(ASSET_SHADER, Shader_FindByName, ShaderAssetName);
    // The shown virtual keys are drawn over each frame.
    g_pfnVirtualKeyDraw = Debug_DrawVirtualKeys;
    Error_SetObjectNameQuery(ObjectNameForError);
    g_pfnErrorTimeLineName = TimeLine_Name;
    g_pfnAsyncEventPost = PostAsyncEvent;
    AsyncEvent_SetBufferFree(FreeEventBuffer);
    g_pfnTempDirectory = TempDirectory;
    g_pfnGCGameSpeed = GameSpeedForCollector;
    // The time-source layer owns the game-speed record that game_set_speed and the frame
    // timing of major-version-2 games share.
    g_pfnGameSpeedGetFPS = GameSpeed_GetFPS;
    g_pfnGameSpeedSetFPS = GameSpeed_SetFPS;
    g_pfnGameSpeedRecordFPS = [] { return g_GameSpeed.fps; };
    g_pfnDebugResourceCounts = AddResourceCounts;
    g_pfnMatrixRoomSize = MatrixRoomSize;
    // -trace: the interpreter names every run and script call on the debug console.
    VM_SetTrace(g_Options.trace);
    static bool rootsAdded = false;
    if (!rootsAdded) {
        GC_AddRootCallback(MarkLiveInstances, nullptr);
        rootsAdded = true;
    }
    Highscore_Clear();
    Directory_InitTemp();
}

void Runner_SetUpSaveArea()
{
    LoadSave_SetGameName(g_GameHeader.gameName.c_str(), (g_GameHeader.infoFlags & 0x2000) != 0);
    const std::string& folder = GameData_GetDirectory();
    LoadSave_SetProgramFolder(folder.c_str());
    LoadSave_SetWorkingDirectory(folder.c_str());
}

void Runner_ApplyLoadedOptions()
{
    g_ArrayCopyOnWrite = g_GameOptions.arraysCopyOnWrite;
    LoadSave_SetSandboxOff(g_GameOptions.filePathsUnrestricted);
    // Options bit 27: the legacy (inclusive) collision boxes.
    Collision_SetLegacy(g_GameOptions.integerBoundingBoxes);
    // The draw colour: "@@DrawColour" sets it and the reset colour; games of major version 2
    // start from the reset colour (white unless the option says otherwise).
    if (g_GameOptions.drawColourSet) g_DrawState.colour = g_DrawState.defaultColour = static_cast<uint32_t>(g_GameOptions.drawColour);
    if (g_bMajorVersion2) g_DrawState.colour = g_DrawState.defaultColour;
    // Games of major version 2 pace their frames by the game-speed record: it starts at the
    // speed of the first room (60 without one) unless something set it already.
    if (g_bMajorVersion2 && !(g_GameSpeed.fps > 0)) {
        double fps = 60.0;
        const std::vector<int32_t>& order = Room_Order();
        CRoom* first = order.empty() ? Room_Data(0) : Room_Data(order[0]);
        if (first && first->speed > 0) fps = first->speed;
        GameSpeed_SetFPS(fps);
    }
    Run_SetStartSpeed(g_GameSpeed.fps);
}

void Runner_ShutdownServices()
{
    Highscore_Save();
    // The extension packages of this pass (the next pass reads its data file's chunk again).
    Extension_ClearPackages();
    // The video's decoding thread and its audio source, before the audio device goes.
    Video_Shutdown();
    // Every voice, the output device and the sound tables (which point into the data file).
    Audio_ReleaseSources();
    // Asynchronous file reads (texture groups, skeleton pages) complete before their receivers go.
    LoadSave_FinishAsyncReads();
    // Zip archives still being built are finished and their writes queued as buffer saves.
    Zip_FinishPending(10 * 1000000);
    // Buffer saves and loads still pending are finished (saves written, loads abandoned) and
    // deleted while the game's save area and its buffers still exist; File_CloseAll below would
    // otherwise only unlink them from the dispatch list.
    Buffer_AsyncFinishPending();
    Unzip_FinishPending(10 * 1000000);
    // HTTP transfers still running are stopped and their requests freed unfired.
    HTTP_FinishPending();
    // The live-wallpaper link and configuration.
    Wallpaper_Shutdown();
    File_CloseAll();
    // Dialogs still open are closed and their requests freed (the list no longer holds them).
    Dialog_Shutdown();
    // Every socket and server; WebSocket clients end their I/O threads here.
    Network_FreeAll();
    // Input last: gamepads, the raw input file, the recorder's buffers, gestures.
    IO_Shutdown();
    MPGrid_FreeAll();
    // Particle systems, types and assets, then the built-in shape textures.
    Particle_FreeAll();
    Particle_FreeShapeTextures();
    TimeSource_Shutdown();
    // GIFs still being recorded, and the draw state's colour, font and alignment.
    Gif_FreeAll();
    Draw_ResetState();
    // A following pass (-exit) starts its game speed afresh.
    g_GameSpeed = GameSpeed();
    // The game-end code of a following pass runs again.
    Command_ResetGameEnd();
}

void Runner_FreeGameResources()
{
    // Buffers first (nothing of the game writes them any more), then the open async group and
    // its pending file entries. Vertex buffers the game left open go too, not only the device
    // parts of frozen ones (the graphics shutdown released those).
    Buffer_FreeAll();
    Buffer_AsyncReset();
    VertexBuffer_FreeAll();
}

void Runner_FreeDataStructures()
{
    // Every ds_* structure (nested ones included); async_load reads -1 again.
    DsAll_Free();
}
