// Start-up and shutdown of one pass of the restart loop.
#include "Files/Runner/Runner.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <map>
#include <string>

#include "Files/Animation/SkeletonAnimation_Class.h"
#include "Files/Debug/Debugger.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/GC.h"
#include "Files/Code/JobManager.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/RefString.h"
#include "Files/Debug/Profiler.h"
#include "Files/Function/Function_Highscore.h"
#include "Files/Function/Function_TimeSource.h"
#include "Files/Graphics/DrawServices.h"
#include "Files/Object/Object_Class.h"
#include "Files/Sound/Audio_Main.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Files/Variable/Variable_Global.h"
#include "Files/Variable/ZKObjectBase.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/GameData.h"
#include "Files/Run/Run_Graphics.h"
#include "Files/Run/Run_Input.h"
#include "Files/Run/Run_Main.h"
#include "Files/Run/Run_Room.h"
#include "Files/Runner/CommandLine.h"
#include "Files/Runner/Runner_Log.h"
#include "Files/Runner/Runner_Paths.h"
#include "Files/Runner/Runner_Wiring.h"
#include "Files/Support/Support_ShapeTable.h"
#include "Host/Crash/Host_Crash.h"
#include "Host/Dialog/Host_Dialog.h"
#include "Platform/CRC32.h"
#include "Platform/Timing.h"
#include "Win32/Win32_Splash.h"
#include "Win32/Win32_Window.h"
#include "Win32/Win32_WindowServices.h"
#include "wallpaper/wallpaper_network.h"

int32_t g_ExitCode = 0;
bool g_bRestart = false;
std::string* g_pSavedCommandLine = nullptr;

namespace {
thread_local int t_mainThreadMark = 0;
int32_t g_schedulerPeriod = -1;
int32_t g_savedSleepMargin = 10;
std::map<std::string, void (*)()> g_groups;


// An exception escaping a start-up or shutdown step ends the program with a non-zero status.
template <typename Fn>
void Guarded(const char* step, Fn fn)
{
    try {
        fn();
    } catch (const ZKKSLException& e) {
        Exception_Unhandled(e.m_value);
    } catch (const std::exception& e) {
        Log_Error("Unhandled error during %s: %s\n", step, e.what());
        std::exit(1);
    } catch (...) {
        Log_Error("Unhandled error during %s\n", step);
        std::exit(1);
    }
}
// What the error layer asks of the game loop.
const char* ErrorRoomName() { return g_RunRoom ? g_RunRoom->name.c_str() : nullptr; }
const char* ErrorObjectName(int index)
{
    CObject* o = Object_Find(index);
    return o ? o->name.c_str() : nullptr;
}
void ErrorAbortGame()
{
    g_NewRoom = -100;
    Win32_PostQuit();
}
void ClearInput() { IO_Clear(); }

// A data file that cannot be loaded is reported as a runtime error the player sees (the error
// dialog, or the error console without one); the game then does not start, where an empty game
// would run and end as if it had succeeded.
void ReportLoadFailure()
{
    const std::string text = GameData_Error();
    if (!text.empty()) Error_Report(text.c_str(), true, true);
    g_ExitCode = 1;
}

void Runner_InstallErrorHooks()
{
    g_pfnErrorRoomName = ErrorRoomName;
    g_pfnErrorObjectName = ErrorObjectName;
    g_pfnErrorAbortGame = ErrorAbortGame;
    g_pfnClearInputState = ClearInput;
    g_ErrorHeadless = g_Options.headless;
    g_ErrorDialogsEnabled = g_Options.errorDialogs;
}
}  // namespace

bool Runner_IsMainThread() { return t_mainThreadMark == 1; }

void Runner_SetGroupRegistration(const char* group, void (*registration)())
{
    if (group) g_groups[group] = registration;
}

namespace {
// The start values of the classic game state behind the built-in variables (score, lives,
// health, their captions and show flags, transition_kind, view_current, cursor_sprite).
void ResetClassicGameState()
{
    GameGlobals& g = g_GameGlobals;
    g.transitionKind = 0;
    g.score = 0;
    g.lives = -1;
    g.health = 100.0;
    g.showScore = true;
    g.showLives = false;
    g.showHealth = false;
    g.scoreShownSet = false;
    g.captionHealth = "Health: ";
    g.captionHealthSet = true;
    g.captionScore.clear();
    g.captionScoreSet = false;
    g.captionLives.clear();
    g.captionLivesSet = false;
    g.viewCurrent = 0;
    g.cursorSprite = -1;
}
}  // namespace

void Runner_InitGameState()
{
    ResetClassicGameState();
    g_bRoomDrawingEnabled = true;
    g_bRunning = false;
    g_bQuit = false;
    // No room change of an earlier pass reaches this one.
    g_NewRoom = -1;
}

// The dialog layer's own text-entry window draws with the debug font of the image table (a
// "RAW " image: the tag, width and height, then RGBA pixels).
static void HandDialogFont()
{
    const uint8_t* bytes = nullptr;
    int32_t size = 0;
    if (!Particle_GetShapeImage(15, &bytes, &size) || size < 16 || std::memcmp(bytes, "RAW ", 4) != 0) return;
    auto word = [&](int at) { return static_cast<int>(bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | bytes[at + 3] << 24); };
    const int w = word(4), h = word(8);
    if (w <= 0 || h <= 0 || static_cast<int64_t>(w) * h * 4 + 16 > size) return;
    HostDialog_SetFont(bytes + 16, w, h);
}

bool Runner_EarlyInit()
{
    Guarded("early initialisation", [] {
        // The built-in image table first, before the timer and the CRC table.
        Particle_SetShapeTable(ParticleShapeTable_Data());
        HandDialogFont();
        Timing_Init();
        CRC32_BuildTable();
        Runner_InstallEarlyHooks();
        Runner_InstallBuiltinGroups();
        IO_Reset();
        // Every pass draws circles from the start precision, whatever an earlier game set.
        Draw_InitCircleTable();
        WindowServices_Reset();
        Runner_InitGameState();
        BuiltinVar_Init();
        VirtualKey_Init();
        Runner_InstallErrorHooks();
        Run_ClearPendingLists();
        ProcessMessages();
        // The quit that ended an earlier pass (or an earlier in-process game) is not this pass's:
        // only one taken from here on stops the game before its main loop.
        g_bQuit = false;
    });
    return true;
}

void Runner_RegisterFunctions()
{
    static const char* const kGroups[] = {"HighScore", "Game", "Math", "Graphic", "Action", "File", "Resource",
                                          "Interaction", "3D", "Particle", "Misc", "Time", "DS", "Sound", "Physics",
                                          "Gamepad", "Buffers", "Networking", "Shaders", "Zelk", "Multiplayer"};
    // The save area comes from the header just applied; the highscores are read from it after
    // the registration.
    Runner_SetUpSaveArea();
    // Crash reports without a -minidumpdir folder go to the save area, now that it is known.
    if (g_Options.crashHandling && g_Options.minidumpDir.empty()) HostCrash_SetReportFolder(GetSavePrePend().c_str(), true);
    for (const char* group : kGroups) {
        Log_Startup("%s..", group);
        auto it = g_groups.find(group);
        if (it != g_groups.end() && it->second) it->second();
    }
    Runner_DropDuplicateBuiltins();
    Log_Startup("Fini\n");
    Highscore_Load();
}

void Runner_Init()
{
    Guarded("start-up", [] {
        t_mainThreadMark = 1;
        SkeletonSprite_ResetLoadErrors();
        Log_Startup("Create Error Form\n");
        if (!g_pJobManager) {
            g_pJobManager = new JobManager();
            g_pJobManager->Init();
            g_pJobManager->StartWorkers();
        }
        Log_Startup("\n***************************************\n");
        Log_Startup("*     Zelk Games Runner v%d.%d(%d)[r%d]    *\n", 2023, 6, 0, 139);
        Log_Startup("***************************************\t \n");

        g_pfnRegisterFunctions = Runner_RegisterFunctions;
        if (!RunnerLoadGame()) {
            g_ExitCode = 1;
            return;
        }
        Log_Startup("Get Resolution\n");
        if (!GameData_PreLoad(g_pGameFileBuffer, g_GameFileLength)) {
            ReportLoadFailure();
            return;
        }
        Log_Startup("Create Window\n");
        int w = static_cast<int>(g_GameHeader.windowWidth), h = static_cast<int>(g_GameHeader.windowHeight);
        if (w <= 0 || h <= 0) {
            w = 800;
            h = 480;
        }
        Window_CreateMain(w, h);
        Log_Startup("Init Graphics\n");
        // Without a graphics device the start-up ends here; the running flag stays false.
        if (!Run_InitGraphics()) return;
        Log_Startup("IO Init\n");
        IO_Init();
        Log_Startup("Process Messages\n");
        ProcessMessages();
        Log_Startup("Splash!\n");
        if (!g_Options.noSplash) Splash_Show();
        Log_Startup("Start Frame\n");
        Start_Frame();
        Log_Startup("Part Create Textures\n");
        Log_Startup("Debug Init Remote Interface\n");
        Debug_InitRemoteInterface();
        Log_Startup("VM Init\n");
        if (g_Options.wallpaper) {
            Log_Startup("Wallpaper Network\n");
            NetworkManager_Create();
        }
        Log_Startup("Create Load Form\n");
        Log_Startup("Do The Work\n");
        std::srand(static_cast<unsigned>(std::time(nullptr)));
        CRC32_BuildTable();
        g_ErrorThrowMode = true;  // from here on runtime errors are script exceptions
        if (!TimeSource_GetRoot(0)) TimeSource_Init();
        // Everything the data file makes (the global object first) starts in the oldest
        // generation; the collector's thread runs from here on.
        GC_StartThread();
        GC_SetNewObjectGeneration(4);
        const bool loaded = LoadGameData();
        if (g_pGlobalObject) GCGeneration_Remember(4, g_pGlobalObject);
        GC_SetNewObjectGeneration(0);
        if (loaded) Runner_ApplyLoadedOptions();
        if (!loaded && GameData_ErrorIsRuntimeError()) {
            // A name that cannot be bound: its runtime error, then the end of the start-up.
            ReportLoadFailure();
            return;
        }
        if (!loaded) {
            Log_Debug("Failed to load the game\n");
        } else {
            g_GCStepEnabled = g_Options.gcEnabled;
            g_CodeExecutionEnabled = g_Options.codeExecution;
            Log_Error("Variable_Global_Init()\n");
            Log_Error("PrepareGame()\n");
            if (PrepareGame()) {
                Log_Error("Run_Start\n");
                Run_Start();
                // The frame profiler starts with the game unless the data file turns diagnostics
                // off; it measures (and dumps) only when -profiledump named its dump file.
                if (g_GameHeader.diagnosticsOff == 0) {
                    Profiler_SetDataFilePath(g_DataFilePath.c_str());
                    Profiler::Init(g_Options.profileDumpFile.empty() ? nullptr : g_Options.profileDumpFile.c_str(),
                                   static_cast<int>(g_Options.profileDumpInterval));
                }
                Audio_PostSystemStatus();
            }
        }
        // Raised once the game data is loaded: the handler of the start-up ends the program.
        if (SkeletonSprite_LoadErrorCount() > 0) {
            std::string text = "Spine Errors Detected: " + std::to_string(SkeletonSprite_LoadErrorCount()) +
                               " errors found - last error:\n" + SkeletonSprite_LastLoadError() +
                               "\n see console output for further errors";
            Runtime_Error("%s", text.c_str());
        }
    });
}

void Runner_End()
{
    Guarded("the end of the game", [] {
        Profiler::DumpAtEnd();
    });
}

void Runner_Shutdown()
{
    Guarded("shutdown", [] {
        // The collector's thread frees what it was handed into the services that go below.
        GC_WaitForThread();
        Runner_ShutdownServices();
        // A start-up that stopped at an error in its first room never ended the game: its room
        // table still holds the current room.
        Run_DeleteRoomCopies();
        delete g_RunRoom;
        g_RunRoom = nullptr;
        g_RoomIndex = -1;
        Room_FreeAll();
        Run_FreeCarriedInstances();
        Object_Free();
        GameData_Free();
        Profiler::Shutdown();
        // The table is filled again by the next pass's registration.
        Function_Clear();
        GR_D3D_Finish();
        g_ErrorThrowMode = false;
        if (HostWindow_Exists()) Window_Destroy();
        Runner_FreeGameResources();
        // Last: nothing uses the global object or the object container after this. The data
        // structures go, and a final collection frees what the game made; the collector then
        // starts afresh.
        GC_ReleaseRoots();
        Runner_FreeDataStructures();
        GC_Collect();
        GC_Reset();
    });
}

void Runner_Relaunch()
{
    if (g_Options.exitGame.empty()) return;
    g_ErrorAborted = false;
    std::string line = "-game \"" + g_Options.exitGame + "\"";
    if (line.size() > 4095) line.resize(4095);
    if (g_pSavedCommandLine) *g_pSavedCommandLine = line;
    g_bRestart = true;
    g_Options.exitGame.clear();
    Runner_ResetPaths();
}

void Runner_ClearGameState()
{
    // A following pass (-exit) starts from the start values, not from what this game left.
    ResetClassicGameState();
    g_DataFilePath.clear();
    Runner_ResetPaths();
    Window_ResetViewSlots();
    g_TickCount = 0;
    // The next collection frees everything the game made.
    g_pGlobalObject = nullptr;
    g_pGCObjectContainer = nullptr;
}

void Timer_SetSchedulerResolution(int32_t period)
{
    if (g_schedulerPeriod > 0) {
        Log_Debug("Unsetting previous scheduler resolution of %d\n", g_schedulerPeriod);
        g_SleepMargin = g_savedSleepMargin;
        g_schedulerPeriod = -1;
    }
    if (period <= 0) return;
    // Linux timers have no settable period: the finest (1 ms) is always in force.
    if (period < 1) period = 1;
    g_schedulerPeriod = period;
    Log_Debug("Setting scheduler resolution to %d\n", period);
    g_savedSleepMargin = g_SleepMargin;
    if (period < g_SleepMargin) g_SleepMargin = period;
}

int32_t Timer_GetSchedulerResolution() { return g_schedulerPeriod; }
