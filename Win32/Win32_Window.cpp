// The main window, its window procedure and the message drain.
#include "Win32/Win32_Window.h"

#include <algorithm>
#include <vector>


#include "Files/Option/Options.h"
#include "Files/Run/GameData.h"
#include "Files/IO/Gamepad_Class.h"
#include "Files/IO/IO_Events.h"
#include "Files/IO/IO_Main.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/CommandLine.h"
#include "Files/Runner/Runner_Log.h"
#include "Win32/Win32_WindowServices.h"

// Creates the main window and turns host messages into engine input and window state.
// Window_CreateMain settles size, position and style, creates the window, then seeds the window
// services and the controller tables. ProcessMessages takes messages off the queue and hands them
// to MainWindowProc, which updates input, focus and the pending client size. A size change is
// recorded with a countdown and does not touch the device here. Closing is indirect as well: it
// posts a quit message, and the run flags change when ProcessMessages meets it.
bool g_bWindowFocus = false;
int32_t g_WindowCaptureCount = 0;
uint32_t g_LastKeyModifiers = 0;
// A size message of zero width stores -1 in both, while the end of a size move raises anything
// below 1 to 1.
int32_t g_PendingClientWidth = 0, g_PendingClientHeight = 0;

namespace {
bool g_mainThreadSet = false;
bool g_fullscreenAtLastSize = false;

// The position packs two signed 16-bit halves. Going through int16_t keeps negatives: 0xFFFF
// becomes -1, a point just left of the client area, which a captured mouse can report.
int PosX(int64_t l) { return static_cast<int16_t>(l & 0xFFFF); }
int PosY(int64_t l) { return static_cast<int16_t>((l >> 16) & 0xFFFF); }
}  // namespace

// Width is limited first and height second, working on the already reduced size. With keep-aspect,
// 2560x1440 on a 1920x1080 screen with a frame of 30 first becomes 1920x1080, then 1866x1050.
void Window_FitToScreen(int& width, int& height, int screenWidth, int screenHeight, uint32_t infoFlags, int frameHeight)
{
    const bool keepAspect = (infoFlags & 0x10) != 0;
    // An unknown screen size of zero skips the limit. The height is scaled before the width is
    // overwritten because the ratio needs the old width, and the 64-bit product cannot overflow.
    if (screenWidth > 0 && width > screenWidth) {
        if (keepAspect) height = static_cast<int>(static_cast<int64_t>(height) * screenWidth / width);
        width = screenWidth;
    }
    const bool borderless = (infoFlags & 0x4000) != 0;
    int frame = borderless ? 0 : frameHeight;
    if (screenHeight > 0 && screenHeight - frame < height) {
        if (keepAspect) width = static_cast<int>(static_cast<int64_t>(width) * (screenHeight - frame) / height);
        height = screenHeight - frame;
    }
}

// When the host layer or the window cannot be created, this logs and returns before the services,
// focus and controllers are set up.
void Window_CreateMain(int width, int height)
{
    const uint32_t info = g_GameHeader.infoFlags;
    if (!HostWindow_Init()) {
        Log_Error("Failed to create mainwindow\n");
        return;
    }
    int screenW = 0, screenH = 0;
    HostWindow_ScreenSize(&screenW, &screenH);
    // Live-wallpaper mode covers a monitor area: all monitors (span), the chosen one, else the
    // primary; the window takes the area's size at its top-left, without a frame.
    bool wallpaperArea = false;
    int x = -1, y = -1;
    if (g_Options.wallpaper) {
        std::vector<HostRect> monitors;
        for (int k = 0; k < HostWindow_DisplayCount(); ++k) {
            HostRect r;
            if (HostWindow_DisplayBounds(k, &r)) monitors.push_back(r);
        }
        if (!monitors.empty()) {
            HostRect area = monitors[0];
            if (g_Options.monitorMode == 2) {
                // Takes the smallest rectangle around the monitors: 0..1920 beside 1920..3200
                // gives a width of 3200.
                for (const HostRect& r : monitors) {
                    area.left = std::min(area.left, r.left);
                    area.top = std::min(area.top, r.top);
                    area.right = std::max(area.right, r.right);
                    area.bottom = std::max(area.bottom, r.bottom);
                }
            } else if (g_Options.monitorMode == 1 && g_Options.monitorIndex >= 0 &&
                       g_Options.monitorIndex < static_cast<long>(monitors.size())) {
                area = monitors[static_cast<size_t>(g_Options.monitorIndex)];
            } else {
                // Also reached when a chosen index is out of range. Without a usable primary, the
                // first monitor stays selected.
                const int primary = HostWindow_PrimaryDisplay();
                if (primary >= 0 && primary < static_cast<int>(monitors.size())) area = monitors[static_cast<size_t>(primary)];
            }
            width = area.right - area.left;
            height = area.bottom - area.top;
            x = area.left + (screenW - width) / 2;
            y = area.top + (screenH - height) / 2;
            wallpaperArea = true;
        }
    }
    // A wallpaper area already has its monitor's size, so fitting applies to an ordinary window.
    if (!wallpaperArea) Window_FitToScreen(width, height, screenW, screenH, info, 30);
    uint32_t style = 0;
    if (info & 0x40) style |= HOSTWIN_RESIZABLE;
    if ((info & 0x4000) || wallpaperArea) style |= HOSTWIN_BORDERLESS;
    // The windowed option overrides the header's fullscreen flag.
    const bool fullscreen = (info & 0x1) != 0 && !g_Options.inAWindow;
    if (fullscreen) style |= HOSTWIN_FULLSCREEN;
    // A headless run draws no frame and makes no device (GR_D3D_Init).
    if (g_Options.headless) style |= HOSTWIN_NO_DEVICE;
    Log_Startup("AdjustWindowRectEx\n");
    Log_Startup("RegisterClassEx\n");
    Log_Startup("CreateWindowEx\n");
    if (!HostWindow_Create("", x, y, width, height, style)) {
        Log_Error("Failed to create mainwindow\n");
        return;
    }
    // Seeds the sizes and the fullscreen state that mouse mapping and the size messages read
    // later.
    WindowServices_OnCreate(width, height, (style & HOSTWIN_BORDERLESS) != 0, fullscreen);
    Window_SetCaption(g_GameHeader.displayName.c_str());
    const bool showCursor = (info & 0x20) != 0 && g_GameOptions.showCursor;
    Window_SetCursor(showCursor ? 0 : -1);
    // Focus is asked for once here; afterwards the focus and activation messages keep the flag
    // current.
    g_bWindowFocus = HostWindow_HasFocus();
    g_mainThreadSet = true;
    // The pad slots and the pad table, with the controllers already attached.
    Gamepad_CreateSlots();
    DirectInput_Init();
}

// Returns 0 except for a wheel message without movement, which returns 1. ProcessMessages ignores
// the result.
int64_t MainWindowProc(const HostMessage& m)
{
    switch (m.kind) {
    case HOSTMSG_DESTROY:
        Win32_PostQuit();
        return 0;
    case HOSTMSG_CLOSE:
        Log_Error("###game_end###254\n");
        Win32_PostQuit();
        return 0;
    case HOSTMSG_SIZE: {
        // Sizes reported while fullscreen are not recorded as a pending window size.
        if (Window_GetFullscreen()) return 0;
        if (m.wparam == 0 || m.wparam == 2) {
            if (g_fullscreenAtLastSize != Window_GetFullscreen()) {
                g_fullscreenAtLastSize = Window_GetFullscreen();
                return 0;
            }
            // The desktop reports no start or end of a frame drag, only its sizes: each one is
            // kept and restarts the countdown, so the device is resized once, to the last size.
            int w = PosX(m.lparam), h = PosY(m.lparam);
            g_PendingClientWidth = w == 0 ? -1 : w;
            g_PendingClientHeight = w == 0 ? -1 : h;
            g_DisplayResetCountdown = 10;
        }
        return 0;
    }
    case HOSTMSG_ACTIVATEAPP:
        // A key let go while another program is active sends its release there, so key states are
        // dropped on both gaining and losing activation.
        IO_ClearKeyStates();
        IO_ClearDevice(0);
        g_bWindowFocus = m.wparam != 0;
        // Losing activation to another program is the game's pause pulse.
        if (m.wparam == 0) PauseEvent_Register();
        return 0;
    case HOSTMSG_SETFOCUS:
        g_bWindowFocus = true;
        return 0;
    case HOSTMSG_KILLFOCUS:
        g_bWindowFocus = false;
        return 0;
    case HOSTMSG_KEYDOWN:
    case HOSTMSG_SYSKEYDOWN: {
        const int key = static_cast<int>(m.wparam);
        // Alt+F4 goes to the default processing and never reaches the engine as a key press.
        if (m.kind == HOSTMSG_SYSKEYDOWN && key == vk::F4) {
            HostWindow_DefaultProcessing(m);
            return 0;
        }
        // Bit 30 tells that the key was already down, bit 24 that it is an extended key such as
        // the right Ctrl.
        const bool repeat = (m.lparam >> 30 & 1) != 0;
        const bool extended = (m.lparam >> 24 & 1) != 0;
        g_LastKeyModifiers = m.modifiers;
        IO_OnKeyDown(key, m.modifiers, repeat);
        // Ctrl and Alt are reported twice, as the general key and as its side: right Ctrl sends
        // CONTROL, then RCONTROL.
        if (key == vk::CONTROL) IO_OnKeyDown(extended ? vk::RCONTROL : vk::LCONTROL, m.modifiers, repeat);
        if (key == vk::MENU) IO_OnKeyDown(extended ? vk::RMENU : vk::LMENU, m.modifiers, repeat);
        return 0;
    }
    case HOSTMSG_KEYUP:
    case HOSTMSG_SYSKEYUP: {
        const int key = static_cast<int>(m.wparam);
        const bool extended = (m.lparam >> 24 & 1) != 0;
        g_LastKeyModifiers = m.modifiers;
        IO_OnKeyUp(key, m.modifiers);
        // Mirrors the key-down case; without it the left or right code would stay pressed.
        if (key == vk::CONTROL) IO_OnKeyUp(extended ? vk::RCONTROL : vk::LCONTROL, m.modifiers);
        if (key == vk::MENU) IO_OnKeyUp(extended ? vk::RMENU : vk::LMENU, m.modifiers);
        return 0;
    }
    case HOSTMSG_CHAR:
        IO_OnChar(static_cast<uint32_t>(m.wparam));
        return 0;
    case HOSTMSG_SYSCOMMAND:
        // Alt+Enter arrives as the menu command with 13, the carriage return.
        if (m.wparam == static_cast<uint64_t>(HOSTSC_KEYMENU) && m.lparam == 13) {
            if (g_GameOptions.altEnterToggles) Window_SetFullscreen(!Window_GetFullscreen());
            return 0;
        }
        return 0;
    case HOSTMSG_MOUSEMOVE:
        IO_OnMouseMove(PosX(m.lparam), PosY(m.lparam));
        return 0;
    case HOSTMSG_BUTTONDOWN:
        // The first button takes the capture and the last one released gives it back: left then
        // right counts 1, 2, and the releases count 1, 0. Wallpaper mode neither counts nor
        // captures.
        if (!g_Options.wallpaper && g_WindowCaptureCount++ == 0) HostWindow_CaptureMouse(true);
        // The move goes first, so the engine has the new position before it handles the press.
        IO_OnMouseMove(PosX(m.lparam), PosY(m.lparam));
        IO_OnMouseDown(static_cast<int>(m.wparam), PosX(m.lparam), PosY(m.lparam));
        return 0;
    case HOSTMSG_BUTTONUP:
        // The check above zero keeps a release without a counted press from driving the count
        // negative.
        if (!g_Options.wallpaper && g_WindowCaptureCount > 0 && --g_WindowCaptureCount == 0) HostWindow_CaptureMouse(false);
        IO_OnMouseMove(PosX(m.lparam), PosY(m.lparam));
        IO_OnMouseUp(static_cast<int>(m.wparam), PosX(m.lparam), PosY(m.lparam));
        return 0;
    case HOSTMSG_MOUSEWHEEL: {
        // The high word is signed: 0xFF88 is -120. Just the sign is used, so one message is one
        // wheel step however large the delta.
        int delta = static_cast<int16_t>((m.wparam >> 16) & 0xFFFF);
        if (delta == 0) return 1;
        if (delta > 0) IO_OnMouseWheelUp();
        else IO_OnMouseWheelDown();
        return 0;
    }
    case HOSTMSG_POINTERDOWN:
        IO_OnPointerDown(static_cast<int32_t>(m.wparam), PosX(m.lparam), PosY(m.lparam));
        return 0;
    case HOSTMSG_POINTERUPDATE:
        IO_OnPointerUpdate(static_cast<int32_t>(m.wparam), PosX(m.lparam), PosY(m.lparam));
        return 0;
    case HOSTMSG_POINTERUP:
        IO_OnPointerUp(static_cast<int32_t>(m.wparam), PosX(m.lparam), PosY(m.lparam));
        return 0;
    case HOSTMSG_DEVICECHANGE:
        Joystick_Poll();
        Gamepad_DeviceChange();
        return 0;
    case HOSTMSG_EXITSIZEMOVE: {
        int w = 0, h = 0;
        HostWindow_GetClientSize(&w, &h);
        g_PendingClientWidth = w < 1 ? 1 : w;
        g_PendingClientHeight = h < 1 ? 1 : h;
        g_DisplayResetCountdown = 10;
        return 0;
    }
    default:
        HostWindow_DefaultProcessing(m);
        return 0;
    }
}

void ProcessMessages()
{
    HostMessage m;
    while (HostWindow_PeekMessage(&m)) {
        if (m.kind == HOSTMSG_QUIT) {
            // Returns at once and leaves whatever is still queued unhandled.
            g_bRunning = false;
            g_bQuit = true;
            return;
        }
        MainWindowProc(m);
    }
}

void Win32_PostQuit() { HostWindow_PostQuit(); }

// The destroyed window can send no focus loss or button release, so both states are reset by hand.
void Window_Destroy()
{
    HostWindow_Destroy();
    g_bWindowFocus = false;
    g_WindowCaptureCount = 0;
}

float Display_GetRefreshRate() { return HostWindow_RefreshRate(); }

bool Window_IsActive() { return g_bWindowFocus; }
