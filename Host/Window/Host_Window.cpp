// The window layer over SDL2: main window, message pump with virtual-key codes, displays,
// cursors, text input and clipboard.
#include "Host/Window/Host_Window.h"

#include <SDL.h>

#include <cstring>
#include <deque>

#include "Host/Gpu/Gpu.h"
#include "Platform/Sanitizers.h"

#if defined(ZK_ADDRESS_SANITIZER)
// Sanitizer builds never unload a shared library: the leak check at exit names the library an
// allocation came from only while it is mapped, and its suppressions list the graphics and
// sound driver libraries (loaded and unloaded again by SDL and the GL dispatch) by name.
extern "C" int dlclose(void*) { return 0; }
#endif

namespace {
// The layer's one window, null when there is none. HostWindow_Create sets it and
// HostWindow_Destroy clears it, so the functions below test it before they pass it to SDL.
SDL_Window* g_window = nullptr;
SDL_Surface* g_fillSurface = nullptr;  // software target of HostWindow_FillAndPresent
// Set once this layer's own SDL start has succeeded, so that HostWindow_Quit gives back exactly
// one start.
bool g_videoStarted = false;
bool g_deviceWindow = true;  // the window was made for the graphics device (OpenGL)
// Messages waiting ahead of SDL's own events: those the owner posts, and the extra ones when a
// single SDL event turns into several. Nothing locks it, so posting and pumping belong on one
// thread.
std::deque<HostMessage> g_posted;
// A flag and not a queued message: several quit requests before the next delivery become one
// HOSTMSG_QUIT.
bool g_quitPosted = false;
// Indexed by cursor slot. Slots 1 and 15 stay null, which HostWindow_SetCursor takes as a hidden
// cursor.
SDL_Cursor* g_cursors[16] = {};
int g_cursorSlot = 0;
bool g_keymenuPending = false;
bool g_keysDown[256] = {};  // virtual keys held, from the key events delivered
bool (*g_eventFilter)(const void*) = nullptr;  // takes the events of another layer's windows
int64_t PackPosition(int x, int y);

// Left and right variants of the modifier keys.
int SideKey(SDL_Keycode k)
{
    switch (k) {
    case SDLK_LSHIFT: return 160;
    case SDLK_RSHIFT: return 161;
    case SDLK_LCTRL: return 162;
    case SDLK_RCTRL: return 163;
    case SDLK_LALT: return 164;
    case SDLK_RALT: return 165;
    default: return 0;
    }
}

// A touch contact's position in the window's client area.
int64_t FingerPosition(const SDL_TouchFingerEvent& f)
{
    // SDL gives touch positions as fractions of the window, so they are scaled by its size: 0.5
    // across a window 800 wide becomes 400. Without a window the position is 0, 0.
    int w = 0, h = 0;
    if (g_window) SDL_GetWindowSize(g_window, &w, &h);
    return PackPosition(static_cast<int>(f.x * static_cast<float>(w)), static_cast<int>(f.y * static_cast<float>(h)));
}
// Puts x in the low half and y in the high half: x 100 and y 50 give 50 * 65536 + 100 = 3276900. A
// negative coordinate keeps its low 16 bits (-1 becomes 0xFFFF), so a reader has to sign-extend
// each half.
int64_t PackPosition(int x, int y)
{
    // 16 bits each, as the window messages carry them.
    return static_cast<int64_t>((static_cast<uint32_t>(y) & 0xFFFF) << 16 | (static_cast<uint32_t>(x) & 0xFFFF));
}

// Runs on every HostWindow_Create but fills only empty slots, so cursors outlive a window and are
// freed in HostWindow_Quit. A slot whose creation failed stays null and is tried again with the
// next window.
void LoadCursors()
{
    // The entries for slots 1 and 15 only hold their places; the loop skips both.
    static const SDL_SystemCursor kSystem[16] = {
        SDL_SYSTEM_CURSOR_ARROW, SDL_SYSTEM_CURSOR_ARROW, SDL_SYSTEM_CURSOR_CROSSHAIR, SDL_SYSTEM_CURSOR_IBEAM,
        SDL_SYSTEM_CURSOR_SIZENESW, SDL_SYSTEM_CURSOR_SIZENS, SDL_SYSTEM_CURSOR_SIZENWSE, SDL_SYSTEM_CURSOR_SIZEWE,
        SDL_SYSTEM_CURSOR_ARROW, SDL_SYSTEM_CURSOR_WAIT, SDL_SYSTEM_CURSOR_HAND, SDL_SYSTEM_CURSOR_NO,
        SDL_SYSTEM_CURSOR_WAITARROW, SDL_SYSTEM_CURSOR_ARROW, SDL_SYSTEM_CURSOR_SIZEALL, SDL_SYSTEM_CURSOR_ARROW};
    for (int i = 0; i < 16; ++i) {
        if (i == 1 || i == 15 || g_cursors[i]) continue;
        g_cursors[i] = SDL_CreateSystemCursor(kSystem[i]);
    }
}

// Turns one SDL event into the message in *m. When an event stands for several messages, the first
// goes into *m and the others into g_posted, which HostWindow_PeekMessage empties before it polls
// SDL again, so they stay together and in order. False means the event yields no message and the
// pump goes on to the next.
bool Translate(const SDL_Event& e, HostMessage* m)
{
    *m = HostMessage();
    switch (e.type) {
    case SDL_QUIT:
        m->kind = HOSTMSG_CLOSE;
        return true;
    // The window id is not compared here: events of any other SDL window have to be taken by
    // g_eventFilter before they get this far.
    case SDL_WINDOWEVENT:
        switch (e.window.event) {
        // SDL also sends SDL_QUIT when its last window is closed, so one click can produce two
        // close messages.
        case SDL_WINDOWEVENT_CLOSE: m->kind = HOSTMSG_CLOSE; return true;
        case SDL_WINDOWEVENT_SIZE_CHANGED:
            m->kind = HOSTMSG_SIZE;
            // wparam tells the kind of size change: 2 maximized, 1 minimized (set below), 0
            // anything else. lparam packs the new width low and the height high.
            m->wparam = (SDL_GetWindowFlags(g_window) & SDL_WINDOW_MAXIMIZED) ? 2 : 0;
            m->lparam = PackPosition(e.window.data1, e.window.data2);
            return true;
        case SDL_WINDOWEVENT_MINIMIZED: m->kind = HOSTMSG_SIZE; m->wparam = 1; return true;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
            // Queued, so it is delivered after the activation message returned from this call.
            // Losing the focus keeps the same order: activation change first, then the focus
            // message.
            g_posted.push_back(HostMessage{HOSTMSG_SETFOCUS, 0, 0, 0});
            m->kind = HOSTMSG_ACTIVATEAPP;
            m->wparam = 1;
            return true;
        case SDL_WINDOWEVENT_FOCUS_LOST:
            g_posted.push_back(HostMessage{HOSTMSG_KILLFOCUS, 0, 0, 0});
            m->kind = HOSTMSG_ACTIVATEAPP;
            m->wparam = 0;
            return true;
        default: return false;
        }
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
        bool extended = false;
        int key = HostWindow_VirtualKey(e.key.keysym.sym, &extended);
        // Unmapped keys end here, before they can mark entry 0 of g_keysDown. Codes that pass are
        // used as an index, so HostWindow_VirtualKey must return values below 256.
        if (key == 0) return false;
        const bool down = e.type == SDL_KEYDOWN;
        g_keysDown[key] = down;
        if (int side = SideKey(e.key.keysym.sym)) g_keysDown[side] = down;
        // Alt's own code is tested as well because its modifier bit is already cleared when its
        // release arrives; without the test, Alt would go down as a system key and come up as an
        // ordinary one.
        const bool alt = (e.key.keysym.mod & KMOD_ALT) != 0 || key == vk::MENU;
        const bool sys = alt || key == vk::F10;
        // Keys pressed with Alt, and F10 even alone, use the system variants. Alt+F4 thus arrives
        // as HOSTMSG_SYSKEYDOWN, which HostWindow_DefaultProcessing relies on.
        m->kind = down ? (sys ? HOSTMSG_SYSKEYDOWN : HOSTMSG_KEYDOWN) : (sys ? HOSTMSG_SYSKEYUP : HOSTMSG_KEYUP);
        m->wparam = static_cast<uint64_t>(key);
        // Bit 30 marks an auto-repeat and bit 24 an extended key; the other bits stay 0.
        m->lparam = (e.key.repeat ? (1ll << 30) : 0) | (extended ? (1ll << 24) : 0);
        const Uint16 mod = e.key.keysym.mod;
        m->modifiers = ((mod & KMOD_SHIFT) ? HOST_MOD_SHIFT : 0) | ((mod & KMOD_ALT) ? HOST_MOD_ALT : 0) |
                       ((mod & KMOD_CTRL) ? HOST_MOD_CTRL : 0);
        // Alt+Enter: the key message, then the system command of the key menu.
        if (down && alt && key == vk::RETURN && !e.key.repeat)
            g_posted.push_back(HostMessage{HOSTMSG_SYSCOMMAND, HOSTSC_KEYMENU, 13, 0});
        return true;
    }
    case SDL_TEXTINPUT: {
        // Each code point of the UTF-8 text becomes a character message.
        const unsigned char* s = reinterpret_cast<const unsigned char*>(e.text.text);
        bool first = true;
        while (*s) {
            uint32_t cp = *s++;
            // The lead byte tells how many continuation bytes follow, and the mask strips its
            // length bits. For C3 A9, more is 1, C3 & 1F leaves 3, and 3 << 6 | 29 (hex) gives E9,
            // the code point of é.
            int more = cp >= 0xF0 ? 3 : cp >= 0xE0 ? 2 : cp >= 0xC0 ? 1 : 0;
            if (more) cp &= (0x3F >> more);
            // Stops at the first byte that is not a continuation byte. The terminating zero is one
            // of those, so a sequence cut short does not read past the end of the text.
            for (int k = 0; k < more && (*s & 0xC0) == 0x80; ++k) cp = cp << 6 | (*s++ & 0x3F);
            HostMessage c{HOSTMSG_CHAR, cp, 0, 0};
            if (first) { *m = c; first = false; }
            else g_posted.push_back(c);
        }
        // Empty text never filled *m, so there is no message to deliver.
        return !first;
    }
    case SDL_MOUSEMOTION:
        m->kind = HOSTMSG_MOUSEMOVE;
        m->lparam = PackPosition(e.motion.x, e.motion.y);
        return true;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        // The order differs from SDL's, where middle is 2 and right is 3: here right is 2 and
        // middle is 3. Other buttons give 0 and are dropped.
        int b = e.button.button == SDL_BUTTON_LEFT ? 1 : e.button.button == SDL_BUTTON_RIGHT ? 2
              : e.button.button == SDL_BUTTON_MIDDLE ? 3 : e.button.button == SDL_BUTTON_X1 ? 4
              : e.button.button == SDL_BUTTON_X2 ? 5 : 0;
        if (!b) return false;
        m->kind = e.type == SDL_MOUSEBUTTONDOWN ? HOSTMSG_BUTTONDOWN : HOSTMSG_BUTTONUP;
        m->wparam = static_cast<uint64_t>(b);
        m->lparam = PackPosition(e.button.x, e.button.y);
        return true;
    }
    case SDL_FINGERDOWN:
    case SDL_FINGERMOTION:
    case SDL_FINGERUP:
        m->kind = e.type == SDL_FINGERDOWN ? HOSTMSG_POINTERDOWN : e.type == SDL_FINGERUP ? HOSTMSG_POINTERUP
                                                                                           : HOSTMSG_POINTERUPDATE;
        // Pointer ids are positive; 0 stands for the mouse.
        m->wparam = static_cast<uint64_t>((static_cast<uint64_t>(e.tfinger.fingerId) & 0x7FFFFFFF) + 1);
        m->lparam = FingerPosition(e.tfinger);
        return true;
    case SDL_JOYDEVICEADDED:
    case SDL_JOYDEVICEREMOVED:
        m->kind = HOSTMSG_DEVICECHANGE;
        return true;
    case SDL_MOUSEWHEEL: {
        int x = 0, y = 0;
        // The position is read from the mouse state at the time of translation, since the wheel
        // fields used here hold only the scroll amount.
        SDL_GetMouseState(&x, &y);
        // One notch counts as 120. SDL marks a reversed scroll direction as flipped, and negating
        // the amount undoes that.
        int delta = e.wheel.y * 120;
        if (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) delta = -delta;
        // A purely horizontal scroll has no vertical part and gives no message.
        if (delta == 0) return false;
        m->kind = HOSTMSG_MOUSEWHEEL;
        // The amount sits in the upper 16 bits as a signed value: one notch down is -120, or
        // 0xFF88, and makes wparam 0xFF880000. The lower half, where a modifier mask could go, is
        // left 0.
        m->wparam = static_cast<uint64_t>(static_cast<uint32_t>(delta & 0xFFFF) << 16);
        m->lparam = PackPosition(x, y);
        return true;
    }
    default:
        return false;
    }
}
}  // namespace

// Maps an SDL key code, which follows the keyboard layout and not the physical position, to a
// virtual-key code. Returns 0 for a key it doesn't know. extended may be null; it receives the
// mark that separates keys sharing one code.
int HostWindow_VirtualKey(int32_t k, bool* extended)
{
    bool ext = false;
    int v = 0;
    // Letters and digits are their ASCII values, with letters in upper case: 'a' (97) gives 65.
    // The ranges below rely on SDL numbering those keys consecutively. F13 to F24 form a second
    // run in SDL but continue the first here, so F14 becomes vk::F1 + 13. Keypad 0 comes after
    // keypad 9 in SDL, so it has a case of its own in the switch.
    if (k >= 'a' && k <= 'z') v = k - 'a' + 'A';
    else if (k >= '0' && k <= '9') v = k;
    else if (k >= SDLK_F1 && k <= SDLK_F12) v = vk::F1 + (k - SDLK_F1);
    else if (k >= SDLK_F13 && k <= SDLK_F24) v = vk::F1 + 12 + (k - SDLK_F13);
    else if (k >= SDLK_KP_1 && k <= SDLK_KP_9) v = vk::NUMPAD0 + 1 + (k - SDLK_KP_1);
    else {
        switch (k) {
        case SDLK_BACKSPACE: v = vk::BACK; break;
        case SDLK_TAB: v = vk::TAB; break;
        case SDLK_RETURN: v = vk::RETURN; break;
        // Shares its code with the main Return key; only the extended mark tells them apart.
        case SDLK_KP_ENTER: v = vk::RETURN; ext = true; break;
        case SDLK_ESCAPE: v = vk::ESCAPE; break;
        case SDLK_SPACE: v = vk::SPACE; break;
        case SDLK_PAUSE: v = vk::PAUSE; break;
        case SDLK_CAPSLOCK: v = vk::CAPITAL; break;
        case SDLK_PAGEUP: v = vk::PRIOR; ext = true; break;
        case SDLK_PAGEDOWN: v = vk::NEXT; ext = true; break;
        case SDLK_END: v = vk::END; ext = true; break;
        case SDLK_HOME: v = vk::HOME; ext = true; break;
        case SDLK_LEFT: v = vk::LEFT; ext = true; break;
        case SDLK_UP: v = vk::UP; ext = true; break;
        case SDLK_RIGHT: v = vk::RIGHT; ext = true; break;
        case SDLK_DOWN: v = vk::DOWN; ext = true; break;
        case SDLK_PRINTSCREEN: v = vk::SNAPSHOT; ext = true; break;
        case SDLK_INSERT: v = vk::INSERT; ext = true; break;
        case SDLK_DELETE: v = vk::DELETE_; ext = true; break;
        case SDLK_LGUI: v = vk::LWIN; ext = true; break;
        case SDLK_RGUI: v = vk::RWIN; ext = true; break;
        case SDLK_APPLICATION: v = vk::APPS; ext = true; break;
        case SDLK_KP_0: v = vk::NUMPAD0; break;
        case SDLK_KP_MULTIPLY: v = vk::MULTIPLY; break;
        case SDLK_KP_PLUS: v = vk::ADD; break;
        case SDLK_KP_MINUS: v = vk::SUBTRACT; break;
        case SDLK_KP_PERIOD: v = vk::DECIMAL; break;
        case SDLK_KP_DIVIDE: v = vk::DIVIDE; ext = true; break;
        case SDLK_NUMLOCKCLEAR: v = vk::NUMLOCK; ext = true; break;
        case SDLK_SCROLLLOCK: v = vk::SCROLL; break;
        // Modifier keys arrive as the generic key; the window procedure adds the left or
        // right one from the extended-key bit, as it does for Ctrl and Alt.
        case SDLK_LSHIFT: v = vk::SHIFT; break;
        // Not marked extended, unlike right Ctrl and right Alt, so both Shift keys give the same
        // message. Their sides are told apart only in g_keysDown, through SideKey.
        case SDLK_RSHIFT: v = vk::SHIFT; break;
        case SDLK_LCTRL: v = vk::CONTROL; break;
        case SDLK_RCTRL: v = vk::CONTROL; ext = true; break;
        case SDLK_LALT: v = vk::MENU; break;
        case SDLK_RALT: v = vk::MENU; ext = true; break;
        case SDLK_SEMICOLON: v = vk::OEM_1; break;
        case SDLK_EQUALS: v = vk::OEM_PLUS; break;
        case SDLK_COMMA: v = vk::OEM_COMMA; break;
        case SDLK_MINUS: v = vk::OEM_MINUS; break;
        case SDLK_PERIOD: v = vk::OEM_PERIOD; break;
        case SDLK_SLASH: v = vk::OEM_2; break;
        case SDLK_BACKQUOTE: v = vk::OEM_3; break;
        case SDLK_LEFTBRACKET: v = vk::OEM_4; break;
        case SDLK_BACKSLASH: v = vk::OEM_5; break;
        case SDLK_RIGHTBRACKET: v = vk::OEM_6; break;
        case SDLK_QUOTE: v = vk::OEM_7; break;
        case SDLK_LESS: v = vk::OEM_102; break;
        default: v = 0;
        }
    }
    if (extended) *extended = ext;
    return v;
}

// May be called any number of times; display and clipboard functions call it to start video on
// demand. After a failure g_videoStarted stays false, so the next call tries again.
bool HostWindow_Init()
{
    if (g_videoStarted) return true;
    HostWindow_InstallQuitSignals();
    // Must come before the subsystems start, because that is when SDL decides whether to install
    // handlers for SIGINT and SIGTERM. With the hint set, those signals stay with the handlers
    // installed just above and reach the pump through HostWindow_TakeQuitSignal.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    gpu::LimitDriverThreads();
    if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) return false;
    g_videoStarted = true;
    return true;
}

// Takes everything down in dependency order: the window and the cursors go while video still runs,
// then the subsystems. The state is reset so that HostWindow_Init can start afresh; the event
// filter and the signal handlers stay in place.
void HostWindow_Quit()
{
    HostWindow_Destroy();
    // Taken by reference so that each slot is really cleared; LoadCursors would otherwise skip
    // slots that hold freed cursors.
    for (SDL_Cursor*& c : g_cursors) {
        if (c) SDL_FreeCursor(c);
        c = nullptr;
    }
    if (g_videoStarted) SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
    g_videoStarted = false;
    // Messages, a quit request and held keys left over here would otherwise show up after a
    // restart.
    g_posted.clear();
    g_quitPosted = false;
    std::memset(g_keysDown, 0, sizeof g_keysDown);
}

// Replaces any existing window. A negative x or y centres the window on that axis alone. If
// creation fails, the former window is already gone and HostWindow_Exists reports false.
bool HostWindow_Create(const char* title, int x, int y, int width, int height, uint32_t style)
{
    if (!HostWindow_Init()) return false;
    HostWindow_Destroy();
    Uint32 flags = 0;
    if (style & HOSTWIN_RESIZABLE) flags |= SDL_WINDOW_RESIZABLE;
    if (style & HOSTWIN_BORDERLESS) flags |= SDL_WINDOW_BORDERLESS;
    // Desktop full screen covers the display without changing its mode, so no mode has to be
    // restored even when a signal ends the process.
    if (style & HOSTWIN_FULLSCREEN) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    if (style & HOSTWIN_HIDDEN) flags |= SDL_WINDOW_HIDDEN;
    // The graphics device draws into the window with OpenGL: its attributes come first.
    g_deviceWindow = (style & HOSTWIN_NO_DEVICE) == 0;
    if (g_deviceWindow) {
        gpu::PrepareWindowAttributes();
        flags |= SDL_WINDOW_OPENGL;
    }
    g_window = SDL_CreateWindow(title ? title : "", x < 0 ? SDL_WINDOWPOS_CENTERED : x,
                                y < 0 ? SDL_WINDOWPOS_CENTERED : y, width, height, flags);
    if (!g_window) return false;
    // A quit meant for the former window must not end the new one. Messages in g_posted are kept.
    g_quitPosted = false;
    LoadCursors();
    return true;
}

// Does nothing when there is no window, so HostWindow_Create and HostWindow_Quit call it
// unconditionally. SDL itself, the cursors and the posted messages are left alone.
void HostWindow_Destroy()
{
    if (g_fillSurface) SDL_FreeSurface(g_fillSurface);
    g_fillSurface = nullptr;
    if (g_window) SDL_DestroyWindow(g_window);
    g_window = nullptr;
}

bool HostWindow_Exists() { return g_window != nullptr; }
// An SDL_Window pointer that the layer still owns; it is dead once the window is destroyed or
// replaced.
void* HostWindow_Handle() { return g_window; }

void HostWindow_SetTitle(const char* utf8)
{
    if (!g_window) return;
    const char* title = utf8 ? utf8 : "";
    // A game may set the same title every frame: the window system is told only of a change.
    const char* current = SDL_GetWindowTitle(g_window);
    if (current && std::strcmp(current, title) == 0) return;
    SDL_SetWindowTitle(g_window, title);
}

// Reports 0 by 0 without a window. Either pointer may be null.
void HostWindow_GetClientSize(int* width, int* height)
{
    int w = 0, h = 0;
    if (g_window) SDL_GetWindowSize(g_window, &w, &h);
    if (width) *width = w;
    if (height) *height = h;
}

void HostWindow_GetPosition(int* x, int* y)
{
    int px = 0, py = 0;
    if (g_window) SDL_GetWindowPosition(g_window, &px, &py);
    if (x) *x = px;
    if (y) *y = py;
}

void HostWindow_SetPosition(int x, int y)
{
    if (g_window) SDL_SetWindowPosition(g_window, x, y);
}

void HostWindow_SetClientSize(int width, int height)
{
    if (g_window && width > 0 && height > 0) SDL_SetWindowSize(g_window, width, height);
}

void HostWindow_SetBordered(bool bordered)
{
    if (g_window) SDL_SetWindowBordered(g_window, bordered ? SDL_TRUE : SDL_FALSE);
}

// False without a window or when SDL refuses. Leaving full screen passes 0, which returns to an
// ordinary window.
bool HostWindow_SetFullscreen(bool fullscreen)
{
    if (!g_window) return false;
    return SDL_SetWindowFullscreen(g_window, fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) == 0;
}

// A pair with neither value above 0 leaves that limit as it was, so an earlier limit cannot be
// lifted here. When only one value is given, the other is filled in with 1 for the minimum or
// 16384 for the maximum: 640, 0, 0, 0 sets a minimum of 640 by 1 and leaves the maximum alone.
void HostWindow_SetMinMax(int minW, int minH, int maxW, int maxH)
{
    if (!g_window) return;
    if (minW > 0 || minH > 0) SDL_SetWindowMinimumSize(g_window, minW > 0 ? minW : 1, minH > 0 ? minH : 1);
    if (maxW > 0 || maxH > 0) SDL_SetWindowMaximumSize(g_window, maxW > 0 ? maxW : 16384, maxH > 0 ? maxH : 16384);
}

void HostWindow_Show()
{
    if (g_window) SDL_ShowWindow(g_window);
}

void HostWindow_Raise()
{
    if (!g_window) return;
    // SDL does not raise a hidden window, so it is shown first.
    SDL_ShowWindow(g_window);
    SDL_RaiseWindow(g_window);
}

void HostWindow_Minimize()
{
    if (g_window) SDL_MinimizeWindow(g_window);
}

void HostWindow_Restore()
{
    if (g_window) SDL_RestoreWindow(g_window);
}

bool HostWindow_HasFocus()
{
    return g_window && (SDL_GetWindowFlags(g_window) & SDL_WINDOW_INPUT_FOCUS) != 0;
}

// Tells only whether the window is neither hidden nor minimized; one covered by other windows
// still counts as shown.
bool HostWindow_IsShown()
{
    return g_window && (SDL_GetWindowFlags(g_window) & (SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED)) == 0;
}

void HostWindow_FillAndPresent(uint32_t rgb, const std::vector<int32_t>& rects, uint32_t rectRgb)
{
    // An OpenGL window has no software surface: the graphics device presents there. A window
    // made without a device shows nothing either.
    if (!g_window || !g_deviceWindow || (SDL_GetWindowFlags(g_window) & SDL_WINDOW_OPENGL)) return;
    SDL_Surface* s = SDL_GetWindowSurface(g_window);
    if (!s) return;
    SDL_FillRect(s, nullptr, SDL_MapRGB(s->format, rgb >> 16 & 0xFF, rgb >> 8 & 0xFF, rgb & 0xFF));
    Uint32 rc = SDL_MapRGB(s->format, rectRgb >> 16 & 0xFF, rectRgb >> 8 & 0xFF, rectRgb & 0xFF);
    for (size_t i = 0; i + 3 < rects.size(); i += 4) {
        SDL_Rect r{rects[i], rects[i + 1], rects[i + 2], rects[i + 3]};
        SDL_FillRect(s, &r, rc);
    }
    SDL_UpdateWindowSurface(g_window);
}

void HostWindow_DrawImage(const uint8_t* rgba, int width, int height, int x, int y, int w, int h)
{
    if (!g_window || !g_deviceWindow || !rgba || width <= 0 || height <= 0 ||
        (SDL_GetWindowFlags(g_window) & SDL_WINDOW_OPENGL))
        return;
    SDL_Surface* s = SDL_GetWindowSurface(g_window);
    if (!s) return;
    SDL_FillRect(s, nullptr, SDL_MapRGB(s->format, 0, 0, 0));
    SDL_Surface* img = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint8_t*>(rgba), width, height, 32, width * 4,
                                                          SDL_PIXELFORMAT_ABGR8888);
    if (img) {
        SDL_Rect dst{x, y, w, h};
        SDL_BlitScaled(img, nullptr, s, &dst);
        SDL_FreeSurface(img);
    }
    SDL_UpdateWindowSurface(g_window);
}

void HostWindow_GetFrameSize(int* left, int* top, int* right, int* bottom)
{
    int t = 0, l = 0, b = 0, r = 0;
    // SDL's order is top, left, bottom, right, unlike this function's parameters.
    if (g_window) SDL_GetWindowBordersSize(g_window, &t, &l, &b, &r);
    if (left) *left = l;
    if (top) *top = t;
    if (right) *right = r;
    if (bottom) *bottom = b;
}

int HostWindow_DisplayCount()
{
    if (!HostWindow_Init()) return 0;
    int n = SDL_GetNumVideoDisplays();
    return n < 0 ? 0 : n;
}

// Converts position and size to edges, with right and bottom just outside: a display 1920 wide
// that starts at 1920 gives left 1920 and right 3840. Unlike HostWindow_DisplayCount it does not
// start video, and on failure rect is left untouched.
bool HostWindow_DisplayBounds(int index, HostRect* rect)
{
    SDL_Rect r;
    if (!rect || SDL_GetDisplayBounds(index, &r) != 0) return false;
    *rect = HostRect{r.x, r.y, r.x + r.w, r.y + r.h};
    return true;
}

int HostWindow_PrimaryDisplay() { return 0; }

// 0 means the rate is unknown, either because the query failed or because SDL reports none, so
// check it before dividing by it.
float HostWindow_RefreshRate()
{
    SDL_DisplayMode mode;
    int display = g_window ? SDL_GetWindowDisplayIndex(g_window) : 0;
    if (display < 0 || SDL_GetCurrentDisplayMode(display, &mode) != 0) return 0.0f;
    return static_cast<float>(mode.refresh_rate);
}

// Uses the desktop mode of display 0, the one HostWindow_PrimaryDisplay names, wherever the window
// is. Both sizes are 0 on failure.
void HostWindow_ScreenSize(int* width, int* height)
{
    SDL_DisplayMode mode;
    int w = 0, h = 0;
    if (HostWindow_Init() && SDL_GetDesktopDisplayMode(0, &mode) == 0) {
        w = mode.w;
        h = mode.h;
    }
    if (width) *width = w;
    if (height) *height = h;
}

// Measures the display the window is on, unlike HostWindow_ScreenSize. It does not start video,
// and when it returns false the outputs are unchanged.
bool HostWindow_WindowDisplaySize(int* width, int* height)
{
    if (!g_videoStarted || !g_window) return false;
    const int display = SDL_GetWindowDisplayIndex(g_window);
    SDL_Rect r;
    if (display < 0 || SDL_GetDisplayBounds(display, &r) != 0 || r.w <= 0 || r.h <= 0) return false;
    if (width) *width = r.w;
    if (height) *height = r.h;
    return true;
}

// Delivers at most one message, from the first source that has one: posted messages, a quit
// signal, a posted quit, then SDL's events. False means all four are empty, so a caller can drain
// everything by looping until then.
bool HostWindow_PeekMessage(HostMessage* message)
{
    if (!g_posted.empty()) {
        *message = g_posted.front();
        g_posted.pop_front();
        return true;
    }
    // The signal handler only records the signal; here it becomes an ordinary close message.
    // Taking it clears the record, so it is delivered once.
    if (HostWindow_TakeQuitSignal()) {
        *message = HostMessage{HOSTMSG_CLOSE, 0, 0, 0};
        return true;
    }
    // Comes after g_posted is empty, so messages posted before the quit still arrive, but ahead of
    // SDL events not yet polled.
    if (g_quitPosted) {
        g_quitPosted = false;
        *message = HostMessage{HOSTMSG_QUIT, 0, 0, 0};
        return true;
    }
    if (!g_videoStarted) return false;
    SDL_Event e;
    // Events taken by the filter or yielding no message are passed over within the same call;
    // returning false for them would make the queue look empty while events still wait.
    while (SDL_PollEvent(&e)) {
        if (g_eventFilter && g_eventFilter(&e)) continue;
        if (Translate(e, message)) return true;
    }
    return false;
}

void HostWindow_PostMessage(const HostMessage& message) { g_posted.push_back(message); }
void HostWindow_PostQuit() { g_quitPosted = true; }

// For messages the owner did not handle itself. F4 arrives as a system key only while Alt is held,
// so this is Alt+F4, and it takes the same close path as the window's close button.
void HostWindow_DefaultProcessing(const HostMessage& message)
{
    if (message.kind == HOSTMSG_SYSKEYDOWN && message.wparam == static_cast<uint64_t>(vk::F4))
        g_posted.push_back(HostMessage{HOSTMSG_CLOSE, 0, 0, 0});
    (void)g_keymenuPending;
}

// The modifiers as SDL knows them at this moment; the mask in a key message is the one from the
// time of its event.
uint32_t HostWindow_ModifierMask()
{
    SDL_Keymod m = SDL_GetModState();
    uint32_t mask = 0;
    if (m & KMOD_SHIFT) mask |= HOST_MOD_SHIFT;
    if (m & KMOD_ALT) mask |= HOST_MOD_ALT;
    if (m & KMOD_CTRL) mask |= HOST_MOD_CTRL;
    return mask;
}

bool HostWindow_DisplayDpi(float* x, float* y)
{
    if (!g_videoStarted) return false;
    const int display = g_window ? SDL_GetWindowDisplayIndex(g_window) : 0;
    float h = 0, v = 0;
    // The first result, the diagonal DPI, is not wanted. A window whose display cannot be
    // determined falls back to display 0.
    if (SDL_GetDisplayDPI(display < 0 ? 0 : display, nullptr, &h, &v) != 0) return false;
    if (x) *x = h;
    if (y) *y = v;
    return true;
}

// Follows the messages, not the hardware: a key changes here only when the pump translates its
// event, and events the filter takes never count. Codes outside the table read as not held.
bool HostWindow_KeyIsDown(int32_t key) { return key >= 0 && key < 256 && g_keysDown[key]; }

// Desktop coordinates, not relative to the window; 0, 0 before video has started.
void HostWindow_GetGlobalMouse(int32_t* x, int32_t* y)
{
    int gx = 0, gy = 0;
    if (g_videoStarted) SDL_GetGlobalMouseState(&gx, &gy);
    if (x) *x = gx;
    if (y) *y = gy;
}

bool HostWindow_NumLockOn() { return (SDL_GetModState() & KMOD_NUM) != 0; }

void HostWindow_SetNumLock(bool on)
{
    const SDL_Keymod m = SDL_GetModState();
    // Changes only the modifier state SDL reports; the keyboard's own Num Lock is not switched.
    SDL_SetModState(static_cast<SDL_Keymod>(on ? (m | KMOD_NUM) : (m & ~KMOD_NUM)));
}

// The filter sees each SDL event before Translate and returns true to keep it, in which case
// neither a message nor a change of g_keysDown follows. Null removes it.
void HostWindow_SetEventFilter(bool (*filter)(const void* sdlEvent)) { g_eventFilter = filter; }

// Copies a whole SDL_Event, so the pointer must be non-null and refer to a full-sized one, not
// just the member for its type. The event comes back through HostWindow_PeekMessage and passes the
// filter like any other.
void HostWindow_PushSdlEvent(const void* sdlEvent)
{
    SDL_Event e;
    std::memcpy(&e, sdlEvent, sizeof e);
    SDL_PushEvent(&e);
}

// Slots outside 0 to 15 are ignored and the current cursor stays. A valid slot is remembered even
// if it hides the cursor, and a slot without a loaded cursor hides it too, as all do before the
// first window is created.
void HostWindow_SetCursor(int slot)
{
    if (slot < 0 || slot > 15) return;
    g_cursorSlot = slot;
    if (slot == 1 || slot == 15 || !g_cursors[slot]) {
        SDL_ShowCursor(SDL_DISABLE);
        return;
    }
    SDL_SetCursor(g_cursors[slot]);
    SDL_ShowCursor(SDL_ENABLE);
}

int HostWindow_CurrentCursor() { return g_cursorSlot; }

void HostWindow_WarpMouse(int x, int y)
{
    if (g_window) SDL_WarpMouseInWindow(g_window, x, y);
}

// While captured, the mouse also reports positions outside the window. These can be negative and
// reach the messages in the 16-bit form of PackPosition.
void HostWindow_CaptureMouse(bool capture) { SDL_CaptureMouse(capture ? SDL_TRUE : SDL_FALSE); }

void HostWindow_StartTextInput() { SDL_StartTextInput(); }
// Once stopped, SDL sends no text events, so Translate makes no character messages; key messages
// go on as before.
void HostWindow_StopTextInput() { SDL_StopTextInput(); }

// Null puts empty text on the clipboard, whereas Host_Clipboard_SetText refuses it.
bool HostWindow_SetClipboard(const char* text)
{
    return HostWindow_Init() && SDL_SetClipboardText(text ? text : "") == 0;
}

std::string HostWindow_GetClipboard()
{
    if (!HostWindow_Init()) return std::string();
    char* t = SDL_GetClipboardText();
    // SDL hands over a buffer of its own that must go back through SDL_free, so the text is copied
    // first. The null test matters because a std::string cannot be built from a null pointer.
    std::string s = t ? t : "";
    SDL_free(t);
    return s;
}

bool HostWindow_HasClipboard() { return HostWindow_Init() && SDL_HasClipboardText() == SDL_TRUE; }
