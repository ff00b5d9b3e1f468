// The window layer over SDL2: one main window (windowed, borderless, full screen), the event
// pump that turns SDL events into the window messages the engine's window procedure handles
// (with virtual-key codes), text input, cursors, displays, the clipboard and the mouse.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Platform/CheckerTimeScale.h"

// Window messages delivered by the pump.
enum HostMessageKind : int32_t {
    HOSTMSG_NONE = 0,
    HOSTMSG_CLOSE,          // the user asked to close the window
    HOSTMSG_DESTROY,
    HOSTMSG_QUIT,           // the pump's queue ends (after a posted quit)
    HOSTMSG_SIZE,           // wparam: 0 restored, 2 maximized, 1 minimized; lparam: width | height << 16
    HOSTMSG_ACTIVATEAPP,    // wparam: 1 activated, 0 deactivated
    HOSTMSG_SETFOCUS,
    HOSTMSG_KILLFOCUS,
    HOSTMSG_KEYDOWN,        // wparam: virtual-key code; lparam: bit 30 repeat, bit 24 extended key
    HOSTMSG_KEYUP,
    HOSTMSG_SYSKEYDOWN,     // key with Alt held (or F10)
    HOSTMSG_SYSKEYUP,
    HOSTMSG_CHAR,           // wparam: Unicode code point
    HOSTMSG_SYSCOMMAND,     // wparam: command (HOSTSC_KEYMENU), lparam: key (13 for Alt+Enter)
    HOSTMSG_MOUSEMOVE,      // lparam: x | y << 16 (client coordinates, 16 bits each)
    HOSTMSG_BUTTONDOWN,     // wparam: button 1 left, 2 right, 3 middle, 4 X1, 5 X2; lparam: position
    HOSTMSG_BUTTONUP,
    HOSTMSG_MOUSEWHEEL,     // wparam: delta (positive up) in the high 16 bits; lparam: position
    HOSTMSG_EXITSIZEMOVE,
    HOSTMSG_POINTERDOWN,    // touch contact: wparam pointer id; lparam: position
    HOSTMSG_POINTERUPDATE,
    HOSTMSG_POINTERUP,
    HOSTMSG_DEVICECHANGE,   // a game controller or joystick was attached or removed
};
constexpr int32_t HOSTSC_KEYMENU = 0xF100;

struct HostMessage {
    int32_t kind = HOSTMSG_NONE;
    uint64_t wparam = 0;
    int64_t lparam = 0;
    uint32_t modifiers = 0;  // key messages: Shift 1, Alt 2, Ctrl 4 held with the key
};

// Modifier mask carried by key events: Shift 1, Alt 2, Ctrl 4.
constexpr uint32_t HOST_MOD_SHIFT = 1, HOST_MOD_ALT = 2, HOST_MOD_CTRL = 4;

// Virtual-key codes used by the engine (the codes scripts see as vk_* constants).
namespace vk {
constexpr int BACK = 0x08, TAB = 0x09, RETURN = 0x0D, SHIFT = 0x10, CONTROL = 0x11, MENU = 0x12, PAUSE = 0x13,
              CAPITAL = 0x14, ESCAPE = 0x1B, SPACE = 0x20, PRIOR = 0x21, NEXT = 0x22, END = 0x23, HOME = 0x24,
              LEFT = 0x25, UP = 0x26, RIGHT = 0x27, DOWN = 0x28, SNAPSHOT = 0x2C, INSERT = 0x2D, DELETE_ = 0x2E,
              LWIN = 0x5B, RWIN = 0x5C, APPS = 0x5D, NUMPAD0 = 0x60, MULTIPLY = 0x6A, ADD = 0x6B, SUBTRACT = 0x6D,
              DECIMAL = 0x6E, DIVIDE = 0x6F, F1 = 0x70, F4 = 0x73, F10 = 0x79, F24 = 0x87, NUMLOCK = 0x90,
              SCROLL = 0x91, LSHIFT = 0xA0, RSHIFT = 0xA1, LCONTROL = 0xA2, RCONTROL = 0xA3, LMENU = 0xA4,
              RMENU = 0xA5, OEM_1 = 0xBA, OEM_PLUS = 0xBB, OEM_COMMA = 0xBC, OEM_MINUS = 0xBD, OEM_PERIOD = 0xBE,
              OEM_2 = 0xBF, OEM_3 = 0xC0, OEM_4 = 0xDB, OEM_5 = 0xDC, OEM_6 = 0xDD, OEM_7 = 0xDE, OEM_102 = 0xE2;
}

// The virtual-key code of an SDL key (SDL_Keycode), and whether it is an extended key (right
// Ctrl, right Alt, the navigation block, the keypad's Enter and '/'). 0 for unknown keys.
int HostWindow_VirtualKey(int32_t sdlKeycode, bool* extended = nullptr);

// Interrupt and termination signals (Host_QuitSignals.cpp). The first SIGINT or SIGTERM becomes
// a close request of the window (a quit message through the pump). When the main loop has not
// ended within kQuitHonourMs, when the program has not ended kQuitShutdownMs after that, or when
// a second signal arrives, the process ends at once with status 128 + the signal number, the
// terminal's settings restored. Installed by HostWindow_Init and the entry point; idempotent.
void HostWindow_InstallQuitSignals();
// True once when a quit signal waits for the pump (the pump then posts the close request).
bool HostWindow_TakeQuitSignal();
// The main loop has ended (or was skipped): a quit signal received before is being honoured.
void HostWindow_QuitSignalHonoured();
constexpr int kQuitHonourMs = 4000 * kCheckerTimeScale;
constexpr int kQuitShutdownMs = 20000 * kCheckerTimeScale;

// Starts SDL's video (and events); true on success. Safe to call more than once.
bool HostWindow_Init();
void HostWindow_Quit();

enum HostWindowStyle : uint32_t {
    HOSTWIN_RESIZABLE = 0x1,
    HOSTWIN_BORDERLESS = 0x2,
    HOSTWIN_FULLSCREEN = 0x4,
    HOSTWIN_HIDDEN = 0x8,
    // No graphics device will draw into the window: it is made without OpenGL, so the GL
    // driver is not loaded for it.
    HOSTWIN_NO_DEVICE = 0x10,
};
// Creates the main window with the given client size; x, y < 0 centre it. The window is an
// OpenGL window (attributes from gpu::PrepareWindowAttributes) with no renderer of its own,
// unless HOSTWIN_NO_DEVICE says no device will use it.
bool HostWindow_Create(const char* title, int x, int y, int width, int height, uint32_t style);
void HostWindow_Destroy();
bool HostWindow_Exists();
// The SDL window (SDL_Window*) for the graphics layer; null without a window.
void* HostWindow_Handle();
void HostWindow_SetTitle(const char* utf8);
void HostWindow_GetClientSize(int* width, int* height);
void HostWindow_GetPosition(int* x, int* y);
void HostWindow_SetPosition(int x, int y);
void HostWindow_SetClientSize(int width, int height);
void HostWindow_SetBordered(bool bordered);
bool HostWindow_SetFullscreen(bool fullscreen);
void HostWindow_SetMinMax(int minW, int minH, int maxW, int maxH);
void HostWindow_Show();
// Shows the window and brings it above the others, with the input focus where the desktop allows.
void HostWindow_Raise();
void HostWindow_Minimize();
void HostWindow_Restore();
bool HostWindow_HasFocus();
// The window exists and is neither hidden nor minimised.
bool HostWindow_IsShown();
// Fills the client area with a colour (0xRRGGBB) and presents it; a window the graphics device
// draws into (OpenGL) is left alone.
void HostWindow_FillAndPresent(uint32_t rgb, const std::vector<int32_t>& rects, uint32_t rectRgb);
// Clears the client area to black, draws RGBA pixels scaled into the rectangle (client
// coordinates) and presents; nothing on a window the graphics device draws into.
void HostWindow_DrawImage(const uint8_t* rgba, int width, int height, int x, int y, int w, int h);
// Size of the window's frame around the client area (0 for borderless windows).
void HostWindow_GetFrameSize(int* left, int* top, int* right, int* bottom);

// Displays.
struct HostRect { int32_t left, top, right, bottom; };
int HostWindow_DisplayCount();
bool HostWindow_DisplayBounds(int index, HostRect* rect);
int HostWindow_PrimaryDisplay();
// The refresh rate of the window's display (0 when unknown).
float HostWindow_RefreshRate();
void HostWindow_ScreenSize(int* width, int* height);
// The size of the display that holds most of the window; false without a window or display.
bool HostWindow_WindowDisplaySize(int* width, int* height);

// Messages: fills the next one; false when the queue is empty. Posted messages come first.
bool HostWindow_PeekMessage(HostMessage* message);
void HostWindow_PostMessage(const HostMessage& message);
void HostWindow_PostQuit();
// Default processing of a message the window procedure passed on (Alt+F4 closes the window).
void HostWindow_DefaultProcessing(const HostMessage& message);
// The modifier mask now held (Shift 1, Alt 2, Ctrl 4).
uint32_t HostWindow_ModifierMask();

// Whether a key (virtual-key code; 160/161 left/right Shift, 162/163 Ctrl, 164/165 Alt) is
// held, as the key messages delivered so far tell.
bool HostWindow_KeyIsDown(int32_t key);
// The dots per inch of the window's display (of the first display without a window); false
// when the system does not tell.
bool HostWindow_DisplayDpi(float* x, float* y);
// The system cursor in screen coordinates.
void HostWindow_GetGlobalMouse(int32_t* x, int32_t* y);
// NumLock state, and switching it (the lock's state as the key messages would leave it).
bool HostWindow_NumLockOn();
void HostWindow_SetNumLock(bool on);

// A filter the pump offers every SDL event (an SDL_Event*) before translating it; an event it
// takes (true) is not delivered. Another layer's own windows use it (null: none).
void HostWindow_SetEventFilter(bool (*filter)(const void* sdlEvent));

// Feeds a synthetic SDL event (tests): the SDL_Event is copied into SDL's queue.
void HostWindow_PushSdlEvent(const void* sdlEvent);

// Cursors: slot 0 arrow, 1 none, 2 cross, 3 I-beam, 4 size NE-SW, 5 size N-S, 6 size NW-SE,
// 7 size W-E, 8 up arrow, 9 wait, 10 hand, 11 no, 12 app-starting, 13 help, 14 size-all, 15 none.
void HostWindow_SetCursor(int slot);
int HostWindow_CurrentCursor();
void HostWindow_WarpMouse(int x, int y);
void HostWindow_CaptureMouse(bool capture);

// Text input.
void HostWindow_StartTextInput();
void HostWindow_StopTextInput();

// Clipboard (UTF-8).
bool HostWindow_SetClipboard(const char* text);
std::string HostWindow_GetClipboard();
bool HostWindow_HasClipboard();
