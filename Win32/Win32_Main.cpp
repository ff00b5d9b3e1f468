// The program's entry and its restart loop.
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "Files/Code/Code_Error.h"
#include "Files/Function/Function_Game.h"
#include "Files/Run/GameData.h"
#include "Files/Run/Run_Input.h"
#include "Files/Run/Run_Main.h"
#include "Files/Run/Run_Room.h"
#include "Files/Runner/CommandLine.h"
#include "Files/Runner/Runner.h"
#include "Files/Runner/Runner_Log.h"
#include "Files/Runner/Runner_Paths.h"
#include "Host/Crash/Host_Crash.h"
#include "Host/Paths/Host_Paths.h"
#include "Host/Window/Host_Window.h"
#include "Platform/Timing.h"
#include "Win32/Win32_Crash.h"
#include "Win32/Win32_Window.h"

namespace {
std::string AbsolutePath(const std::string& path)
{
    if (path.empty() || path[0] == '/') return path;
    char buf[PATH_MAX];
    if (realpath(path.c_str(), buf)) return buf;
    std::string cwd = HostPaths_CurrentFolder();
    return cwd.empty() ? path : cwd + "/" + path;
}

void InstallCrashHandling()
{
    // The -minidumpdir folder, else the save area, known once the header is read (start-up sets
    // it then; a crash before it writes no report file).
    Crash_Install(g_Options.minidumpDir.c_str(), g_Options.fullDump);
}

}  // namespace

int WinMain(int argc, char** argv)
{
    g_ExitCode = 0;
    HostWindow_InstallQuitSignals();
    std::string saved = CommandLine_FromArgs(argc, argv);
    g_pSavedCommandLine = &saved;
    // '@' files are unpacked in the current directory.
    Runner_UnpackAtFiles(HostPaths_CurrentFolder());

    do {
        g_bRestart = false;
        // Each pass records its own game_end code.
        Game_ResetExitCode();
        g_DataFilePath.clear();
        std::string beside = Runner_GetProgramDirectory() + "/data.win";
        struct stat st;
        if (stat(beside.c_str(), &st) == 0 && S_ISREG(st.st_mode)) g_DataFilePath = beside;
        Runner_ParseCommandLine(saved.c_str());
        if (g_Options.crashHandling) InstallCrashHandling();
        if (!g_DataFilePath.empty()) g_DataFilePath = AbsolutePath(g_DataFilePath);
        Runner_EarlyInit();
        Timer_SetSchedulerResolution(1);
        Runner_Init();

        if (!g_Options.skipMainLoop) {
            while (g_bRunning) {
                // The frame takes the input that arrived since the last one (Run_Frame).
                Run_Tick();
                if (Runner_IsMainThread()) ProcessMessages();
                if (g_Options.skipMainLoop) break;
            }
        }
        // A quit signal is being honoured: the game end and shutdown follow.
        HostWindow_QuitSignalHonoured();
        // An error raised by a Room End or Game End event is reported as any uncaught error is.
        if (!g_bRunning) {
            try {
                Run_GameEnd();
            } catch (const ZKKSLException& e) {
                Exception_Unhandled(e.m_value);
            }
        }
        // game_end(code) in this pass gives the process its exit status unless start-up failed.
        if (g_ExitCode == 0 && Game_GetExitCode() != 0) g_ExitCode = Game_GetExitCode();
        Runner_End();
        Win32_PostQuit();
        Runner_Shutdown();
        Runner_Relaunch();
        Runner_ClearGameState();
    } while (g_bRestart);

    Timer_SetSchedulerResolution(0);
    g_pSavedCommandLine = nullptr;
    Log_Reset();
    return g_ExitCode;
}
