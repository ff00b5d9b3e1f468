// Input state: accessors, clearing, virtual-key slots and the incoming-state handlers.
#include "Files/Run/Run_Input.h"

#include <cstring>
#include <initializer_list>

// Keeps keyboard and mouse state in two copies, so that input does not change while a step is
// running. The handlers at the end write what arrives into g_InputIncoming, IO_StartStep copies it
// into g_InputStep once per step, and the mouse accessors read only that copy. Clearing usually
// has to reach both copies, or the next IO_StartStep would bring the old state back.
InputState g_InputStep;
InputState g_InputIncoming;
VirtualKeySlot g_VirtualKeys[IO_VIRTUAL_KEY_SLOTS];

namespace {
bool ValidButton(int button, int device)
{
    // Buttons count from 1 and devices from 0, so button 0, meaning none, is refused.
    return button >= 1 && button <= IO_MOUSE_BUTTONS && device >= 0 && device < IO_MOUSE_DEVICES;
}
// Index into the flat per-device arrays: button 1 of device 0 is 0, button 1 of device 1 is
// IO_MOUSE_BUTTONS. The arguments must have passed ValidButton.
int Slot(int button, int device) { return device * IO_MOUSE_BUTTONS + button - 1; }

void ClearDeviceIn(InputState& s, int device)
{
    s.currentButton[device] = 0;
    s.lastButton[device] = 0;
    for (int b = 1; b <= IO_MOUSE_BUTTONS; ++b) s.held[Slot(b, device)] = s.pressed[Slot(b, device)] = s.released[Slot(b, device)] = 0;
    s.wheelUp[device] = s.wheelDown[device] = 0;
}
}  // namespace

void IO_Reset()
{
    std::memset(&g_InputStep, 0, sizeof g_InputStep);
    std::memset(&g_InputIncoming, 0, sizeof g_InputIncoming);
}

void IO_StartStep()
{
    // The copy comes before the clearing, so a press, release or wheel turn is seen for one step,
    // while held keys, held buttons and positions carry over. A key tapped between two steps still
    // shows as both pressed and released.
    g_InputStep = g_InputIncoming;
    InputState& in = g_InputIncoming;
    std::memset(in.pressed, 0, sizeof in.pressed);
    std::memset(in.released, 0, sizeof in.released);
    std::memset(in.wheelUp, 0, sizeof in.wheelUp);
    std::memset(in.wheelDown, 0, sizeof in.wheelDown);
    std::memset(in.keyPressed, 0, sizeof in.keyPressed);
    std::memset(in.keyReleased, 0, sizeof in.keyReleased);
}

int32_t IO_GetMouseButton(int device)
{
    return device >= 0 && device < IO_MOUSE_DEVICES ? g_InputStep.currentButton[device] : 0;
}

void IO_SetMouseButton(int button, int device)
{
    // Changes the step's copy only; the next IO_StartStep replaces it with the incoming value.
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
    int s = Slot(button, device);
    g_InputStep.held[s] = g_InputStep.pressed[s] = g_InputStep.released[s] = 0;
    // The mouse handlers write device 0, so its incoming state must go too, or a button still down
    // would be held again in the next step.
    if (device == 0) g_InputIncoming.held[s] = g_InputIncoming.pressed[s] = g_InputIncoming.released[s] = 0;
}

void IO_ClearDevice(int device)
{
    if (device < 0 || device >= IO_MOUSE_DEVICES) return;
    ClearDeviceIn(g_InputStep, device);
    if (device == 0) ClearDeviceIn(g_InputIncoming, device);
}

int32_t IO_GetLastChar() { return g_InputStep.lastChar; }

void IO_SetLastChar(char c)
{
    // Sign-extended whatever the platform's plain char is: byte 0xE9 is stored as -23.
    int32_t v = static_cast<signed char>(c);
    g_InputStep.lastChar = v;
    g_InputIncoming.lastChar = v;
}

void IO_ClearKeyboard()
{
    // A key that is physically down counts as up afterwards: letting it go reports no release, and
    // an auto-repeat marks it held without a new press.
    for (InputState* s : {&g_InputStep, &g_InputIncoming}) {
        std::memset(s->keyHeld, 0, sizeof s->keyHeld);
        std::memset(s->keyPressed, 0, sizeof s->keyPressed);
        std::memset(s->keyReleased, 0, sizeof s->keyReleased);
        s->currentKey = 0;
    }
}

void IO_Clear()
{
    InputState& s = g_InputStep;
    InputState& in = g_InputIncoming;
    s.keyboardStringLength = 0;
    std::memset(s.keyboardString, 0, sizeof s.keyboardString);
    std::memcpy(in.keyboardString, s.keyboardString, sizeof s.keyboardString);
    in.keyboardStringLength = 0;
    s.lastKey = s.currentKey = s.lastChar = 0;
    s.anyKey[0] = s.anyKey[1] = s.anyKey[2] = 0;
    in.lastKey = in.currentKey = in.lastChar = 0;
    for (InputState* p : {&s, &in}) {
        std::memset(p->keyHeld, 0, sizeof p->keyHeld);
        std::memset(p->keyPressed, 0, sizeof p->keyPressed);
        std::memset(p->keyReleased, 0, sizeof p->keyReleased);
        ClearDeviceIn(*p, 0);
    }
}

void VirtualKey_Init()
{
    for (int i = 0; i < IO_VIRTUAL_KEY_SLOTS; ++i) {
        g_VirtualKeys[i] = VirtualKeySlot{};
        g_VirtualKeys[i].index = i;
    }
}

VirtualKeySlot* VirtualKey_FindFree()
{
    // The lowest slot whose flags are 0, or null when none is free. It is not reserved: until the
    // caller sets its flags, another call returns the same slot.
    for (VirtualKeySlot& s : g_VirtualKeys)
        if (s.flags == 0) return &s;
    return nullptr;
}

void VirtualKey_ClearAll()
{
    for (VirtualKeySlot& s : g_VirtualKeys) s.flags = 0;
}

void VirtualKey_Clear(int index)
{
    if (index >= 0 && index < IO_VIRTUAL_KEY_SLOTS) g_VirtualKeys[index].flags = 0;
}

// ---- incoming state ----

void IO_KeyDown(int key, bool repeat)
{
    if (key < 0 || key >= IO_KEYS) return;
    InputState& in = g_InputIncoming;
    // Auto-repeat and a second down message for a held key make no new press, but still update the
    // current and last key.
    if (!repeat && !in.keyHeld[key]) in.keyPressed[key] = 1;
    in.keyHeld[key] = 1;
    in.currentKey = key;
    in.lastKey = key;
}

void IO_KeyUp(int key)
{
    if (key < 0 || key >= IO_KEYS) return;
    InputState& in = g_InputIncoming;
    // A release is reported only for a key known to be held.
    if (in.keyHeld[key]) in.keyReleased[key] = 1;
    in.keyHeld[key] = 0;
    // With A held and then B, releasing A keeps B current; releasing B gives 0 even if A is still
    // down.
    if (in.currentKey == key) in.currentKey = 0;
}

void IO_Char(uint32_t codePoint)
{
    InputState& in = g_InputIncoming;
    // Set for control characters too, though they are not added to the string.
    in.lastChar = static_cast<int32_t>(codePoint);
    if (codePoint == 8) {
        // Backspace removes the last character and does nothing on an empty string.
        if (in.keyboardStringLength > 0) in.keyboardString[--in.keyboardStringLength] = 0;
        return;
    }
    if (codePoint < 32) return;
    if (in.keyboardStringLength >= IO_KEYBOARD_STRING_MAX) {
        // A full string loses its oldest character to make room. The length returns to
        // IO_KEYBOARD_STRING_MAX after the append, so the closing 0 is written at that index and
        // the array needs one element more.
        std::memmove(in.keyboardString, in.keyboardString + 1, (IO_KEYBOARD_STRING_MAX - 1) * sizeof(uint32_t));
        --in.keyboardStringLength;
    }
    in.keyboardString[in.keyboardStringLength++] = codePoint;
    in.keyboardString[in.keyboardStringLength] = 0;
}

void IO_MouseDown(int button, int x, int y)
{
    // The position is taken even when the button is not a valid one.
    IO_MouseMove(x, y);
    if (!ValidButton(button, 0)) return;
    InputState& in = g_InputIncoming;
    in.held[Slot(button, 0)] = 1;
    in.pressed[Slot(button, 0)] = 1;
    in.currentButton[0] = button;
    in.lastButton[0] = button;
}

void IO_MouseUp(int button, int x, int y)
{
    IO_MouseMove(x, y);
    if (!ValidButton(button, 0)) return;
    InputState& in = g_InputIncoming;
    in.held[Slot(button, 0)] = 0;
    in.released[Slot(button, 0)] = 1;
    if (in.currentButton[0] == button) in.currentButton[0] = 0;
}

void IO_MouseMove(int x, int y)
{
    g_InputIncoming.mouseX[0] = x;
    g_InputIncoming.mouseY[0] = y;
}

void IO_MouseWheel(bool up, int x, int y)
{
    // The wheel is a flag, not a count: several notches in one direction within a step count as
    // one.
    IO_MouseMove(x, y);
    (up ? g_InputIncoming.wheelUp : g_InputIncoming.wheelDown)[0] = 1;
}
