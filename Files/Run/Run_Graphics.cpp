// The least graphics device: presents the room's background colour and a mark per visible
// instance through the window layer, and paces presenting by the swap interval as a swap chain
// with vertical sync would (one refresh period per interval step).
#include "Files/Run/Run_Graphics.h"

#include <algorithm>
#include <vector>

#include "Files/Object/Object_Instance.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Runner/CommandLine.h"
#include "Files/Runner/Runner_Log.h"
#include "Host/Window/Host_Window.h"
#include "Platform/Timing.h"
#include "Win32/Win32_WindowServices.h"

bool g_VsyncEnabled = true;
int32_t g_TimingMethod = 0;
int32_t g_PacingSwitch = 0;
float g_DisplayRefreshRate = 60.0f;
int32_t g_SwapInterval = 1;
int32_t g_PresentCount = 0;

namespace {
int64_t g_lastPresent = 0;
bool g_deviceReady = false;
}  // namespace

bool GR_D3D_Init(int width, int height, uint32_t infoFlags)
{
    (void)width;
    (void)height;
    (void)infoFlags;
    if (!HostWindow_Exists() && !g_Options.headless) {
        Log_Error("Failed to create the graphics device: there is no main window\n");
        return false;
    }
    float rate = HostWindow_RefreshRate();
    if (rate > 0) g_DisplayRefreshRate = rate;
    g_deviceReady = true;
    g_lastPresent = Timing_Microseconds();
    return true;
}

void GR_D3D_Finish()
{
    g_deviceReady = false;
}

void Start_Frame() {}

void End_Frame(bool present)
{
    if (!present || !g_deviceReady) return;
    if (HostWindow_Exists() && g_RunRoom) {
        uint32_t background = 0;
        std::vector<int32_t> marks;
        if (g_RunRoom) {
            uint32_t c = g_RunRoom->backgroundColour;  // Colour: red in the low byte
            background = (c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF);
            const float sx = static_cast<float>(g_TrackedClientWidth) / std::max(1, g_RunRoom->width);
            const float sy = static_cast<float>(g_TrackedClientHeight) / std::max(1, g_RunRoom->height);
            for (CInstance* i : g_RunRoom->active) {
                if (i->IsGone() || !(i->m_flags & INSTANCE_VISIBLE)) continue;
                marks.insert(marks.end(), {static_cast<int32_t>(i->x * sx) - 4, static_cast<int32_t>(i->y * sy) - 4, 8, 8});
            }
        }
        HostWindow_FillAndPresent(background, marks, 0xFFFFFF);
    }
    ++g_PresentCount;
    // Vertical sync: the present returns at the next refresh after interval periods.
    if (g_SwapInterval > 0 && g_DisplayRefreshRate > 0) {
        const int64_t period = static_cast<int64_t>(1000000.0 * g_SwapInterval / g_DisplayRefreshRate);
        const int64_t due = g_lastPresent + period;
        const int64_t now = Timing_Microseconds();
        if (due > now) Timing_Sleep(due - now, true);
        g_lastPresent = std::max(due, now - period);
        if (g_lastPresent < now - period) g_lastPresent = now;
    } else {
        g_lastPresent = Timing_Microseconds();
    }
}

void GR_ApplyPendingResize() { WindowServices_ApplyPending(); }

void Window_UpdateSize() {}
