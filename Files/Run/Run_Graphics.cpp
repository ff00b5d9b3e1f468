// The frame loop's view of the graphics device (see Run_Graphics.h).
#include "Files/Run/Run_Graphics.h"

#include "Files/Graphics_API/WinMetro/Graphics_DisplayM.h"
#include "Files/Graphics_API/WinMetro/StateManagerM.h"
#include "Files/Graphics_API/WinMetro/VertexFormatM.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/GameData.h"
#include "Files/Runner/CommandLine.h"
#include "Files/Runner/Runner_Log.h"
#include "Host/Window/Host_Window.h"

bool g_VsyncEnabled = true;
int32_t g_TimingMethod = 0;
int32_t g_PacingSwitch = 0;
float g_DisplayRefreshRate = 60.0f;
int32_t g_SwapInterval = 1;
int32_t g_PresentCount = 0;

namespace {
bool MajorVersion1() { return !g_bMajorVersion2; }
}  // namespace

bool GR_D3D_Init(int width, int height, uint32_t infoFlags)
{
    g_pfnStatesMajorVersion1 = MajorVersion1;
    if (g_Options.headless) return true;  // no frame is drawn: no device
    if (!HostWindow_Exists() && !g_GpuUseRecording) {
        Log_Error("Failed to create the graphics device: there is no main window\n");
        return false;
    }
    if (!GR_D3D_Init(HostWindow_Handle(), width, height, infoFlags)) {
        Log_Error("Failed to create the graphics device\n");
        return false;
    }
    return true;
}

void GR_D3D_Finish()
{
    VertexFormat_FreeAll();
    GR_D3D_Shutdown();
}

void Window_UpdateSize() { GR_UpdateWindowRect(); }

void DrawRoom()
{
    if (!GR_D3D_DeviceExists() || !g_RunRoom) return;
    if (g_RunRoom->showBackgroundColour) {
        const uint32_t c = g_RunRoom->backgroundColour & 0xFFFFFF;
        GR_D3D_Clear(0xFF000000u | c, 1.0f, 3);
    } else {
        GR_D3D_Clear(0, 1.0f, 2);
    }
}
