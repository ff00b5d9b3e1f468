// Keyboard, mouse and touch input state: the window-procedure hooks, the per-frame update, the
// state operations, the virtual keys and the pause pulse.
#include "Files/IO/IO_Main.h"

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <string>

#include "Files/Buffer/IBuffer.h"
#include "Files/Debug/DebugOverlayWindows.h"
#include "Files/IO/Gamepad_Class.h"
#include "Files/IO/Gamepad_Mapping.h"
#include "Files/IO/Gesture.h"
#include "Files/IO/IO_Gui.h"
#include "Files/IO/InputRecorder.h"
#include "Host/Window/Host_Window.h"
#include "Platform/Console.h"

// Gathers window input in g_InputIncoming as messages arrive and merges it once a frame into
// g_InputStep, which the query functions read. InputPlayback_Frame drives this: it snapshots the
// contacts, clears the last frame's edge flags, then either takes a replayed record or runs the
// merge, the gamepads, the virtual keys and the recorder, in that order. Held states carry over
// from frame to frame, while pressed, released and wheel flags are handed on once. Touch positions
// bypass the raw copy and go straight into g_InputStep. IO_Init or IO_Reset must run first, since
// both fill the key map that the key hooks use.
InputState g_InputStep;
InputState g_InputIncoming;
int32_t g_KeyboardStringCount = 0;
// Record 0 doubles as the mouse: button 1 occupies and frees it, and the frame update moves it
// with the cursor. The records below IO_MOUSE_DEVICES also feed the mouse device of the same
// number.
PointerRecord g_PointerTable[IO_POINTER_RECORDS];
PointerRecord g_PointerPrevious[IO_POINTER_RECORDS];
VirtualKey g_VirtualKeys[IO_VIRTUAL_KEY_SLOTS];
void (*g_pfnVirtualKeyDraw)(const float* rects, int count) = nullptr;
bool (*g_pfnSystemKeyDown)(int32_t key) = HostWindow_KeyIsDown;

namespace {

// Holds zeros until IO_ResetKeyMap runs, so before that each valid code would map to key 0.
int32_t g_keyMap[IO_KEYS];
bool g_firstUpdate = false;       // set by IO_Init; the first update drops earlier input
bool g_pausePending = false;
bool g_pauseRegistered = false;
uint32_t g_previousHitMask = 0;   // virtual-key slots 0-31 hit in the previous frame
// Both active states have bit 31 set and are therefore negative as int32_t, which is why the code
// tests for an active contact with state < 0.
constexpr int32_t kPointerNew = static_cast<int32_t>(0x80000003u);
constexpr int32_t kPointerMoved = static_cast<int32_t>(0x80000002u);

bool ValidButton(int button, int device)
{
    return button >= 1 && button <= IO_MOUSE_BUTTONS && device >= 0 && device < IO_MOUSE_DEVICES;
}
// Buttons count from 1 and devices from 0: button 2 of device 3 is 3 * 5 + 2 - 1 = 16. There is no
// range check here, so callers run ValidButton first.
int Slot(int button, int device) { return device * IO_MOUSE_BUTTONS + button - 1; }
// The unsigned cast turns a negative key into a huge number (-1 becomes 4294967295), so one
// comparison rejects both ends of the range.
bool ValidKey(int32_t key) { return static_cast<uint32_t>(key) < static_cast<uint32_t>(IO_KEYS); }

// Positions and touch flags stay as they are, so a finger still down on devices 1-9 shows as held
// again after the next update.
void ClearDeviceIn(InputState& s, int device)
{
    s.currentButton[device] = 0;
    s.lastButton[device] = 0;
    for (int b = 1; b <= IO_MOUSE_BUTTONS; ++b) s.held[Slot(b, device)] = s.pressed[Slot(b, device)] = s.released[Slot(b, device)] = 0;
    s.wheelUp[device] = s.wheelDown[device] = 0;
}

// Leaves the keyboard string and previousKey alone; callers that want those cleared do it
// themselves.
void ClearKeysIn(InputState& s)
{
    s.currentKey = s.lastKey = s.lastChar = 0;
    std::memset(s.anyKey, 0, sizeof s.anyKey);
    std::memset(s.keyHeld, 0, sizeof s.keyHeld);
    std::memset(s.keyPressed, 0, sizeof s.keyPressed);
    std::memset(s.keyReleased, 0, sizeof s.keyReleased);
}

// Picks the shortest form by range and spreads the bits six at a time over the trailing bytes:
// 0xE9 becomes C3 A9 and 0x20AC becomes E2 82 AC.
void AppendUtf8(std::string& s, uint32_t c)
{
    if (c < 0x80) {
        s += static_cast<char>(c);
    } else if (c < 0x800) {
        s += static_cast<char>(0xC0 | (c >> 6));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        s += static_cast<char>(0xE0 | (c >> 12));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | ((c >> 18) & 0x07));
        s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Next code point of UTF-8 text (a broken sequence gives its lead byte as it stands).
uint32_t NextCodePoint(const unsigned char*& p)
{
    // The caller must have checked that *p is not the terminator, because this byte is consumed
    // unconditionally.
    uint32_t c = *p++;
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    if (!extra) return c;
    // Masks the length marker off the lead byte, leaving 5, 4 or 3 payload bits. For E2 82 AC this
    // starts with 2, then gives 0x82 and finally 0x20AC.
    uint32_t v = c & (0x3F >> extra);
    for (int k = 0; k < extra; ++k) {
        // A terminating 0 is not a continuation byte either, so text cut inside a sequence stops
        // here and is not read past its end. Continuation bytes already taken are dropped.
        if ((*p & 0xC0) != 0x80) return c;
        v = v << 6 | (*p++ & 0x3F);
    }
    return v;
}

// Adds a virtual key to the frame copy. The first frame of a touch sets only keyPressed, the
// following ones keyHeld, and the frame after it ends keyReleased. keyHeld is overwritten from the
// raw copy at each merge, so a hold has to be injected again every frame, after that merge.
void PressVirtualKey(int32_t key, bool hit, bool changed)
{
    if (!ValidKey(key)) return;
    if (hit && changed) g_InputStep.keyPressed[key] = 1;
    else if (hit) g_InputStep.keyHeld[key] = 1;
    else if (changed) g_InputStep.keyReleased[key] = 1;
}

void PressVirtualButton(int32_t button, bool hit, bool changed)
{
    if (!ValidButton(button, 0)) return;
    const int s = Slot(button, 0);
    if (hit && changed) g_InputStep.pressed[s] = 1;
    else if (hit) g_InputStep.held[s] = 1;
    else if (changed) g_InputStep.released[s] = 1;
}

// The pointer record of a system pointer id, or -1.
int FindPointer(int32_t pointerId)
{
    // Free records hold pointerId 0, so the id is compared only on active ones.
    for (int i = 0; i < IO_POINTER_RECORDS; ++i)
        if (g_PointerTable[i].state < 0 && g_PointerTable[i].pointerId == pointerId) return i;
    return -1;
}

}  // namespace

// ---- lifecycle ----

void IO_ResetKeyMap()
{
    for (int i = 0; i < IO_KEYS; ++i) g_keyMap[i] = i;
}

// Unlike IO_Init this opens no recording file and leaves the virtual-key table alone. It also
// clears g_firstUpdate, so the next update merges waiting input instead of dropping it.
void IO_Reset()
{
    std::memset(&g_InputStep, 0, sizeof g_InputStep);
    std::memset(&g_InputIncoming, 0, sizeof g_InputIncoming);
    g_KeyboardStringCount = 0;
    std::memset(g_PointerTable, 0, sizeof g_PointerTable);
    std::memset(g_PointerPrevious, 0, sizeof g_PointerPrevious);
    g_previousHitMask = 0;
    g_pausePending = g_pauseRegistered = false;
    g_firstUpdate = false;
    IO_ResetKeyMap();
}

void IO_Init()
{
    std::memset(g_PointerPrevious, 0, sizeof g_PointerPrevious);
    g_KeyboardStringCount = 0;
    // The string is emptied in both copies together with the shared count. The count is the index
    // where IO_OnChar writes next, so the three must agree.
    std::memset(g_InputStep.keyboardString, 0, sizeof g_InputStep.keyboardString);
    std::memcpy(g_InputIncoming.keyboardString, g_InputStep.keyboardString, sizeof g_InputStep.keyboardString);
    ClearKeysIn(g_InputStep);
    ClearKeysIn(g_InputIncoming);
    // ClearKeysIn does not touch this field. A stale value could become the current key again in
    // IO_OnKeyUp.
    g_InputIncoming.previousKey = 0;
    ClearDeviceIn(g_InputStep, 0);
    ClearDeviceIn(g_InputIncoming, 0);
    IO_ResetKeyMap();
    InputRaw_Open();
    VirtualKey_Init();
    g_previousHitMask = 0;
    g_firstUpdate = true;
}

void IO_Shutdown()
{
    Gamepad_Shutdown();
    // The next pass's registration fills the mapping database again.
    GamepadMapping_FreeAll();
    InputRaw_Close();
    InputRecorder_Reset();
    Gesture_FreeAll();
    VirtualKey_ClearAll();
}

// The pause pulse moves on after the input, so a pause registered during a step becomes visible at
// the next call and goes away at the one after that.
void IO_StartStep()
{
    InputPlayback_Frame();
    PauseEvent_Update();
}

void InputPlayback_Frame()
{
    // The contacts as the frame begins, for the virtual keys.
    std::memcpy(g_PointerPrevious, g_PointerTable, sizeof g_PointerTable);
    // Edge and wheel flags last one frame. The merge below only ever sets pressed and released to
    // 1, so without this clearing they would stay on. Held flags need no clearing, because the
    // merge overwrites them.
    InputState& f = g_InputStep;
    std::memset(f.keyPressed, 0, sizeof f.keyPressed);
    std::memset(f.keyReleased, 0, sizeof f.keyReleased);
    std::memset(f.pressed, 0, sizeof f.pressed);
    std::memset(f.released, 0, sizeof f.released);
    std::memset(f.wheelUp, 0, sizeof f.wheelUp);
    std::memset(f.wheelDown, 0, sizeof f.wheelDown);
    if (InputRaw_IsPlaying()) {
        // Replayed input only: window, gamepads, virtual keys and the recorder stay out.
        InputRaw_ReadFrame();
    } else {
        // The merge comes first because it overwrites the held arrays; run later, it would wipe
        // what the virtual keys inject. The recorder comes last, so it stores the finished frame
        // or, in playback, has the final word over live input.
        IO_UpdateFrameState();
        Gamepad_Update();
        VirtualKey_Update();
        InputRecorder_Frame();
    }
    InputRaw_WriteFrame();
}

void IO_UpdateFrameState()
{
    // Copies the raw state into the frame copy and then empties the raw edges. The Shift and touch
    // steps compare with the previous frame, so the order of the blocks matters.
    InputState& f = g_InputStep;
    InputState& r = g_InputIncoming;
    if (g_firstUpdate) {
        // Input that arrived before the first frame is dropped.
        r.lastChar = f.lastChar;
        std::memcpy(r.keyboardString, f.keyboardString, sizeof f.keyboardString);
        r.lastKey = f.lastKey;
        r.currentKey = f.currentKey;
        std::memcpy(r.keyHeld, f.keyHeld, sizeof f.keyHeld);
        std::memcpy(r.keyPressed, f.keyPressed, sizeof f.keyPressed);
        std::memcpy(r.keyReleased, f.keyReleased, sizeof f.keyReleased);
        r.lastButton[0] = f.lastButton[0];
        r.currentButton[0] = f.currentButton[0];
        for (int b = 1; b <= IO_MOUSE_BUTTONS; ++b) {
            r.held[Slot(b, 0)] = f.held[Slot(b, 0)];
            r.pressed[Slot(b, 0)] = f.pressed[Slot(b, 0)];
            r.released[Slot(b, 0)] = f.released[Slot(b, 0)];
        }
        // The raw mouse position and touch flags are not part of this reset, so a cursor position
        // received before the first frame still counts.
        r.wheelUp[0] = f.wheelUp[0];
        r.wheelDown[0] = f.wheelDown[0];
        g_firstUpdate = false;
    }
    HostWindow_GetGlobalMouse(&f.cursorX, &f.cursorY);
    // Mouse record 0 follows the cursor without changing its state, so dragging with button 1 held
    // can slide onto a virtual key.
    f.mouseX[0] = f.windowX = g_PointerTable[0].x = r.mouseX[0];
    f.mouseY[0] = f.windowY = g_PointerTable[0].y = r.mouseY[0];

    // Left and right Shift come from the system's state while the generic Shift is down.
    for (int32_t key : {160, 161}) {
        // Without a key-state function both Shifts count as up.
        const bool physical = g_pfnSystemKeyDown && g_pfnSystemKeyDown(key);
        if (physical && r.keyHeld[16]) {
            r.keyHeld[key] = 1;
            r.keyReleased[key] = 0;
            // f.keyHeld still holds the previous frame's value here, because the copy comes
            // further down. That makes this a press only on the first frame.
            r.keyPressed[key] = f.keyHeld[key] == 0 ? 1 : 0;
        } else {
            r.keyHeld[key] = 0;
            r.keyPressed[key] = 0;
            // On letting go, physical 0 differs from the previous 1 and gives one release; a frame
            // later 0 equals 0 and there is none.
            r.keyReleased[key] = (physical ? 1 : 0) != f.keyHeld[key] ? 1 : 0;
        }
    }

    f.lastChar = r.lastChar;
    std::memcpy(f.keyboardString, r.keyboardString, sizeof r.keyboardString);
    f.lastKey = r.lastKey;
    f.currentKey = r.currentKey;
    std::memcpy(f.keyHeld, r.keyHeld, sizeof r.keyHeld);
    for (int k = 0; k < IO_KEYS; ++k) {
        // Set rather than copied, and independent of keyHeld: a key tapped and let go between two
        // frames arrives as pressed and released with keyHeld 0, so a short tap is not lost.
        if (r.keyPressed[k]) f.keyPressed[k] = 1;
        if (r.keyReleased[k]) f.keyReleased[k] = 1;
    }

    f.lastButton[0] = r.lastButton[0];
    f.currentButton[0] = r.currentButton[0];
    for (int b = 1; b <= IO_MOUSE_BUTTONS; ++b) {
        const int s = Slot(b, 0);
        f.held[s] = r.held[s];
        if (r.pressed[s]) f.pressed[s] = 1;
        if (r.released[s]) f.released[s] = 1;
    }
    f.wheelUp[0] = r.wheelUp[0];
    f.wheelDown[0] = r.wheelDown[0];

    // Touch devices 1-9: buttons 1 and 2 from the contact flags.
    for (int d = 1; d < IO_MOUSE_DEVICES; ++d) {
        // Edges come from comparing the flags with those of the previous update: 0 then 1 gives
        // pressed and held, 1 then 1 only held, 1 then 0 released. A contact that begins and ends
        // between two updates leaves the flags equal and gives no edge.
        for (int bit = 0; bit < 2; ++bit) {
            const int s = Slot(bit + 1, d);
            const int now = (r.touchFlags[d] >> bit) & 1;
            const int before = (r.prevTouchFlags[d] >> bit) & 1;
            f.held[s] = static_cast<uint8_t>(now);
            if (now != before) {
                if (now) f.pressed[s] = 1;
                else f.released[s] = 1;
            }
        }
        r.prevTouchFlags[d] = r.touchFlags[d];
    }

    // Each raw edge has now been delivered, and leaving it set would report it again next frame.
    // The held flags stay, since they change only when a hook reports it.
    std::memset(r.keyPressed, 0, sizeof r.keyPressed);
    std::memset(r.keyReleased, 0, sizeof r.keyReleased);
    for (int b = 1; b <= IO_MOUSE_BUTTONS; ++b) r.pressed[Slot(b, 0)] = r.released[Slot(b, 0)] = 0;
    r.wheelUp[0] = r.wheelDown[0] = 0;
}

void VirtualKey_Update()
{
    // One bit for each of the first 32 slots. Slots 32 and up are never tested against contacts,
    // though VirtualKey_Draw does draw them.
    uint32_t hit = 0;
    for (PointerRecord& p : g_PointerPrevious) {
        if (p.state >= 0) continue;
        float gx = 0, gy = 0;
        // Contacts are in window coordinates and key rectangles in GUI coordinates, so the point
        // is converted before the test.
        GUI_WindowToGui(static_cast<float>(p.x), static_cast<float>(p.y), &gx, &gy);
        const int32_t x = static_cast<int32_t>(gx), y = static_cast<int32_t>(gy);
        for (int i = 0; i < 32; ++i) {
            const VirtualKey& k = g_VirtualKeys[i];
            // The right and bottom edges are exclusive: a key from 10 to 20 takes x 10 to 19, so
            // keys that share an edge do not both fire.
            if ((k.flags & 1) && x >= k.left && x < k.right && y >= k.top && y < k.bottom) hit |= 1u << i;
        }
        p.state = 0;
    }
    // With 0011 before and 0110 now, changed is 0101: slot 0 was released, slot 1 is held and slot
    // 2 is newly pressed.
    const uint32_t changed = hit ^ g_previousHitMask;
    for (int i = 0; i < 32; ++i) {
        const VirtualKey& k = g_VirtualKeys[i];
        // A slot cleared while a finger rests on it is skipped here, so it injects no release.
        if (!(k.flags & 1)) continue;
        const bool h = (hit >> i) & 1, c = (changed >> i) & 1;
        // A key code takes precedence, and the mouse button counts only when the code is 0.
        if (k.keyCode != 0) PressVirtualKey(k.keyCode, h, c);
        else if (k.mouseButton != 0) PressVirtualButton(k.mouseButton, h, c);
    }
    g_previousHitMask = hit;
}

void VirtualKey_Draw()
{
    if (!g_pfnVirtualKeyDraw) return;
    // Room for four floats for each slot, so the loop cannot overrun it even with every key shown.
    float rects[IO_VIRTUAL_KEY_SLOTS * 4];
    int n = 0;
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    GUI_AppSurfacePlacement(&left, &top, &right, &bottom);
    float sw = 0, sh = 0;
    GUI_VirtualKeySpace(&sw, &sh);
    // Guards the divisions below against an empty virtual-key space.
    if (sw <= 0 || sh <= 0) return;
    // Scales from the virtual-key space to the surface's place in the window. With a surface 1280
    // wide, a space 640 wide and left at 10, a key at 100 lands at 10 + 100 * 2 = 210.
    const float sx = static_cast<float>(right - left) / sw, sy = static_cast<float>(bottom - top) / sh;
    for (const VirtualKey& k : g_VirtualKeys) {
        if (!(k.flags & 2)) continue;
        rects[n * 4 + 0] = left + k.left * sx;
        rects[n * 4 + 1] = top + k.top * sy;
        rects[n * 4 + 2] = left + k.right * sx;
        rects[n * 4 + 3] = top + k.bottom * sy;
        ++n;
    }
    if (n) g_pfnVirtualKeyDraw(rects, n);
}

void PauseEvent_Register() { g_pausePending = true; }

void PauseEvent_Update()
{
    // The pending test comes first, so a pause registered again while one is showing extends it by
    // a frame instead of ending it.
    if (g_pausePending) {
        DebugConsole_Printf("Pause event has been registered for this frame\n");
        g_pauseRegistered = true;
        g_pausePending = false;
    } else if (g_pauseRegistered) {
        DebugConsole_Printf("Pause event has been unregistered\n");
        g_pauseRegistered = false;
    }
}

bool PauseEvent_IsRegistered() { return g_pauseRegistered; }

// ---- hooks ----

void IO_OnKeyDown(int32_t key, uint32_t, bool repeat)
{
    // Mapping comes before the range check because IO_SetKeyMap accepts any target value, so the
    // mapped result is what has to be checked.
    key = IO_MapKey(key);
    if (!ValidKey(key)) return;
    InputState& r = g_InputIncoming;
    // Remembered so that IO_OnKeyUp can fall back to it: hold Left, press Right, release Right,
    // and Left is the current key again.
    r.previousKey = r.currentKey;
    r.currentKey = key;
    r.lastKey = key;
    // Neither auto-repeat nor a second key-down without a key-up in between counts as a new press.
    if (!r.keyHeld[key] && !repeat) r.keyPressed[key] = 1;
    r.keyHeld[key] = 1;
}

void IO_OnKeyUp(int32_t key, uint32_t)
{
    key = IO_MapKey(key);
    if (!ValidKey(key)) return;
    InputState& r = g_InputIncoming;
    if (r.currentKey == key) {
        const int32_t p = r.previousKey;
        // keyHeld[key] is still 1 at this point, so p != key is needed: after an auto-repeat
        // previousKey is the released key itself, which would otherwise remain current.
        r.currentKey = (p != key && ValidKey(p) && r.keyHeld[p]) ? p : 0;
    }
    r.keyHeld[key] = 0;
    r.keyReleased[key] = 1;
}

void IO_OnChar(uint32_t c)
{
    DebugOverlay_OnChar(c);
    InputState& r = g_InputIncoming;
    r.lastChar = static_cast<int32_t>(c);
    // Restarts one short of the limit. At count 1023 the code point at index 1022 moves to index 0
    // and the new character goes to index 1.
    if (g_KeyboardStringCount >= IO_KEYBOARD_STRING_MAX - 1) {
        // The buffer restarts with its last code point.
        r.keyboardString[0] = g_KeyboardStringCount > 0 ? r.keyboardString[g_KeyboardStringCount - 1] : 0;
        g_KeyboardStringCount = 1;
    }
    // Backspace only lowers the count; the terminator written at the end then cuts off the last
    // code point. Other codes below 32 reach lastChar but not the string.
    if (c == 8) {
        if (r.keyboardString[0] != 0 && g_KeyboardStringCount > 0) --g_KeyboardStringCount;
    } else if (c >= 32) {
        r.keyboardString[g_KeyboardStringCount++] = c;
    }
    r.keyboardString[g_KeyboardStringCount] = 0;
}

void IO_OnMouseDown(int32_t button, int32_t x, int32_t y)
{
    if (!ValidButton(button, 0)) return;
    InputState& r = g_InputIncoming;
    const int s = Slot(button, 0);
    r.lastButton[0] = button;
    r.currentButton[0] = button;
    if (!r.held[s]) r.pressed[s] = 1;
    r.held[s] = 1;
    // Lets the left button act as a contact, so virtual keys work with a mouse too.
    if (button == 1) g_PointerTable[0] = PointerRecord{kPointerNew, x, y, 0, 0};
}

void IO_OnMouseUp(int32_t button, int32_t x, int32_t y)
{
    if (!ValidButton(button, 0)) return;
    InputState& r = g_InputIncoming;
    const int s = Slot(button, 0);
    // Becomes 0 even if another button is still down; that button's held flag is unaffected.
    r.currentButton[0] = 0;
    r.held[s] = 0;
    // Drops a press the frame update has not yet taken, so a click that starts and ends between
    // two updates arrives as a release only.
    r.pressed[s] = 0;
    r.released[s] = 1;
    if (button == 1) g_PointerTable[0] = PointerRecord{0, x, y, 0, 0};
}

void IO_OnMouseMove(int32_t x, int32_t y)
{
    g_InputIncoming.mouseX[0] = x;
    g_InputIncoming.mouseY[0] = y;
}

// A flag and not a count: several wheel steps within one frame read as one.
void IO_OnMouseWheelUp() { g_InputIncoming.wheelUp[0] = 1; }
void IO_OnMouseWheelDown() { g_InputIncoming.wheelDown[0] = 1; }

// Takes the lowest free record, whose index becomes the device number. If the table is full the
// contact is ignored, and its later updates and release find no record.
void IO_OnPointerDown(int32_t pointerId, int32_t x, int32_t y)
{
    for (int i = 0; i < IO_POINTER_RECORDS; ++i) {
        if (g_PointerTable[i].state < 0) continue;
        g_PointerTable[i] = PointerRecord{kPointerNew, x, y, 0, pointerId};
        // Contacts in records 10 and up have no mouse device but can still press virtual keys. The
        // position goes into the frame copy at once, because the merge carries positions for
        // device 0 only.
        if (i < IO_MOUSE_DEVICES) {
            g_InputStep.mouseX[i] = x;
            g_InputStep.mouseY[i] = y;
            g_InputIncoming.touchFlags[i] |= 1;
        }
        return;
    }
}

void IO_OnPointerUpdate(int32_t pointerId, int32_t x, int32_t y)
{
    const int i = FindPointer(pointerId);
    // Moves of a pointer that is not in contact end here.
    if (i < 0) return;
    g_PointerTable[i].state = kPointerMoved;
    g_PointerTable[i].x = x;
    g_PointerTable[i].y = y;
    if (i < IO_MOUSE_DEVICES) {
        g_InputStep.mouseX[i] = x;
        g_InputStep.mouseY[i] = y;
        g_InputIncoming.touchFlags[i] |= 1;
    }
}

void IO_OnPointerUp(int32_t pointerId, int32_t x, int32_t y)
{
    const int i = FindPointer(pointerId);
    if (i < 0) return;
    // Freeing the record also zeroes its id, while the device's position stays where the finger
    // lifted.
    g_PointerTable[i] = PointerRecord{0, x, y, 0, 0};
    if (i < IO_MOUSE_DEVICES) {
        g_InputStep.mouseX[i] = x;
        g_InputStep.mouseY[i] = y;
        g_InputIncoming.touchFlags[i] &= ~1;
    }
}

// Held keys vanish without a release edge. The typed text is kept.
void IO_ClearKeyStates()
{
    ClearKeysIn(g_InputStep);
    ClearKeysIn(g_InputIncoming);
}

// ---- state operations ----

int32_t IO_GetKeyboardKey() { return g_InputStep.currentKey; }

// Lasts until the next merge, which puts the raw current key back.
void IO_SetKeyboardKey(int32_t key)
{
    if (ValidKey(key)) g_InputStep.currentKey = key;
}

int32_t IO_GetLastKey() { return g_InputStep.lastKey; }

// Writes the raw copy as well, or the next merge would undo it. Zeroing the raw currentKey makes
// the current key read 0 from that merge until another key-down.
void IO_SetLastKey(int32_t key)
{
    g_InputStep.lastKey = key;
    g_InputIncoming.lastKey = key;
    g_InputIncoming.currentKey = 0;
}

bool IO_KeyDown(int32_t key) { return ValidKey(key) && g_InputStep.keyHeld[key]; }
bool IO_KeyPressed(int32_t key) { return ValidKey(key) && g_InputStep.keyPressed[key]; }
bool IO_KeyReleased(int32_t key) { return ValidKey(key) && g_InputStep.keyReleased[key]; }

const char* IO_GetKeyboardString()
{
    static std::string text;
    text.clear();
    for (int i = 0; i < IO_KEYBOARD_STRING_MAX + 1 && g_InputStep.keyboardString[i]; ++i)
        AppendUtf8(text, g_InputStep.keyboardString[i]);
    return text.c_str();
}

void IO_SetKeyboardString(const char* utf8)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(utf8 ? utf8 : "");
    int n = 0;
    while (*p && n < IO_KEYBOARD_STRING_MAX) g_InputStep.keyboardString[n++] = NextCodePoint(p);
    // n is at most 1024 and the array has 1025 elements, so the terminator fits.
    g_InputStep.keyboardString[n] = 0;
    g_KeyboardStringCount = n;
    // The next merge copies the raw string over the frame copy, so the new text must be in both.
    std::memcpy(g_InputIncoming.keyboardString, g_InputStep.keyboardString, sizeof g_InputStep.keyboardString);
}

bool IO_MouseWheelUp(int32_t device)
{
    return device >= 0 && device < IO_MOUSE_DEVICES && g_InputStep.wheelUp[device];
}

bool IO_MouseWheelDown(int32_t device)
{
    return device >= 0 && device < IO_MOUSE_DEVICES && g_InputStep.wheelDown[device];
}

// Both copies are cleared, since a held flag left in the raw copy would return at the next merge.
// currentKey and lastKey are not changed.
void IO_ClearKey(int32_t key)
{
    if (!ValidKey(key)) return;
    for (InputState* s : {&g_InputStep, &g_InputIncoming}) s->keyHeld[key] = s->keyPressed[key] = s->keyReleased[key] = 0;
}

int32_t IO_MapKey(int32_t code)
{
    return ValidKey(code) ? g_keyMap[code] : code;
}

void IO_SetKeyMap(int32_t code, int32_t key)
{
    if (ValidKey(code)) g_keyMap[code] = key;
}

int32_t IO_GetMouseButton(int device)
{
    return device >= 0 && device < IO_MOUSE_DEVICES ? g_InputStep.currentButton[device] : 0;
}

void IO_SetMouseButton(int button, int device)
{
    if (ValidButton(button, device)) g_InputStep.currentButton[device] = button;
}

int32_t IO_GetMouseLastButton(int device)
{
    return device >= 0 && device < IO_MOUSE_DEVICES ? g_InputStep.lastButton[device] : 0;
}

void IO_SetMouseLastButton(int button, int device)
{
    if (ValidButton(button, device)) g_InputStep.lastButton[device] = button;
}

bool IO_MouseButtonDown(int button, int device)
{
    return ValidButton(button, device) && g_InputStep.held[Slot(button, device)] != 0;
}

bool IO_MouseButtonPressed(int button, int device)
{
    return ValidButton(button, device) && g_InputStep.pressed[Slot(button, device)] != 0;
}

bool IO_MouseButtonReleased(int button, int device)
{
    return ValidButton(button, device) && g_InputStep.released[Slot(button, device)] != 0;
}

void IO_ClearMouseButton(int button, int device)
{
    if (!ValidButton(button, device)) return;
    const int s = Slot(button, device);
    g_InputStep.held[s] = g_InputStep.pressed[s] = g_InputStep.released[s] = 0;
    // Devices 1-9 take their held state from the touch flags, so only device 0 has raw button
    // flags to clear.
    if (device == 0) g_InputIncoming.held[s] = g_InputIncoming.pressed[s] = g_InputIncoming.released[s] = 0;
}

void IO_ClearDevice(int device)
{
    if (device < 0 || device >= IO_MOUSE_DEVICES) return;
    ClearDeviceIn(g_InputStep, device);
    if (device == 0) ClearDeviceIn(g_InputIncoming, device);
}

int32_t IO_GetLastChar() { return g_InputStep.lastChar; }

void IO_SetLastChar(int32_t c)
{
    g_InputStep.lastChar = c;
    g_InputIncoming.lastChar = c;
}

// Also empties the keyboard string and its count, but keeps the pointer table, the touch flags,
// the positions and previousKey.
void IO_Clear()
{
    InputState& s = g_InputStep;
    InputState& in = g_InputIncoming;
    g_KeyboardStringCount = 0;
    std::memset(s.keyboardString, 0, sizeof s.keyboardString);
    std::memcpy(in.keyboardString, s.keyboardString, sizeof s.keyboardString);
    ClearKeysIn(s);
    ClearKeysIn(in);
    ClearDeviceIn(s, 0);
    ClearDeviceIn(in, 0);
}

int32_t Device_GetRawMouseX(int32_t device)
{
    return device >= 0 && device < IO_MOUSE_DEVICES ? g_InputStep.mouseX[device] : 0;
}

int32_t Device_GetRawMouseY(int32_t device)
{
    return device >= 0 && device < IO_MOUSE_DEVICES ? g_InputStep.mouseY[device] : 0;
}

// ---- virtual-key slots ----

void VirtualKey_Init()
{
    for (int i = 0; i < IO_VIRTUAL_KEY_SLOTS; ++i) {
        g_VirtualKeys[i] = VirtualKey{};
        g_VirtualKeys[i].slotIndex = static_cast<int16_t>(i);
    }
}

VirtualKey* VirtualKey_FindFree()
{
    // Free is flags 0: a deleted slot shown again stays taken until it is deleted or the room ends.
    for (VirtualKey& k : g_VirtualKeys)
        if (k.flags == 0) return &k;
    return nullptr;
}

void VirtualKey_ClearAll()
{
    // Clearing the flags is enough to free a slot; the other fields keep their old values.
    for (VirtualKey& k : g_VirtualKeys) k.flags = 0;
}

void VirtualKey_Clear(int index)
{
    if (index >= 0 && index < IO_VIRTUAL_KEY_SLOTS) g_VirtualKeys[index].flags = 0;
}

void InputPlayback_WriteState(IBuffer* buffer)
{
    if (!buffer) return;
    // Marker, slot count, then the slots field by field. InputPlayback_ReadState relies on exactly
    // this order and these widths.
    buffer->WriteS32(852);
    buffer->WriteS32(IO_VIRTUAL_KEY_SLOTS);
    for (const VirtualKey& k : g_VirtualKeys) {
        // The cast may turn the value negative, but the 16 bits survive and the reader's cast to
        // uint16_t restores them.
        buffer->WriteInt64(eBuffer_S16, static_cast<int16_t>(k.flags));
        buffer->WriteInt64(eBuffer_S16, k.slotIndex);
        for (int32_t v : {k.left, k.top, k.right, k.bottom, k.width, k.height, k.reserved[0], k.reserved[1], k.keyCode,
                          k.mouseButton})
            buffer->WriteS32(v);
    }
}

bool InputPlayback_ReadState(IBuffer* buffer)
{
    if (!buffer) return false;
    int32_t marker = 0, count = 0;
    if (buffer->ReadS32(&marker) != 0 || marker != 852) return false;
    // A count beyond the table (a damaged or foreign image) is refused before any slot is read.
    if (buffer->ReadS32(&count) != 0 || count < 0 || count > IO_VIRTUAL_KEY_SLOTS) return false;
    // Slots beyond a smaller count keep their present contents.
    for (int i = 0; i < count; ++i) {
        int64_t flags = 0, index = 0;
        int32_t v[10] = {};
        if (buffer->ReadInt64(eBuffer_S16, &flags) != 0 || buffer->ReadInt64(eBuffer_S16, &index) != 0) return false;
        for (int32_t& x : v)
            if (buffer->ReadS32(&x) != 0) return false;
        // Reached only once all twelve values have been read, so a slot is never half written.
        // Slots filled before a later failure stay changed, however, even though the result is
        // false.
        VirtualKey& k = g_VirtualKeys[i];
        k.flags = static_cast<uint16_t>(flags);
        k.slotIndex = static_cast<int16_t>(index);
        k.left = v[0];
        k.top = v[1];
        k.right = v[2];
        k.bottom = v[3];
        k.width = v[4];
        k.height = v[5];
        k.reserved[0] = v[6];
        k.reserved[1] = v[7];
        k.keyCode = v[8];
        k.mouseButton = v[9];
    }
    return true;
}
