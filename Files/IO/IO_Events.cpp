// Keyboard, mouse and legacy joystick events of a step.
#include "Files/IO/IO_Events.h"

#include <vector>

#include "Files/Code/RValue.h"
#include "Files/Debug/Profiler.h"
#include "Files/IO/Gesture.h"
#include "Files/IO/IO_Main.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_CollisionInstance.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Object/Object_Lists.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/GameData.h"
#include "Files/Run/Run_Event.h"
#include "Files/Runner/CommandLine.h"
#include "Host/Input/Host_Input.h"
#include "Win32/Win32_WindowServices.h"

// Fires a step's input events on instances and answers button and key queries from g_InputStep.
// Most events pass through PerformAll or Event_PerformMouseEventAt: each takes a number from
// g_MotionStamp, has Eligible copy the matching instances, and performs the event on those not
// gone when their turn comes. HandleMouse must store the room position before the positional mouse
// events, because UnderMouse reads it from the globals. What the joystick stage has learnt
// persists between steps until Joystick_Reset.
int32_t g_MouseRoomX = 0, g_MouseRoomY = 0;
int32_t g_JoystickConnected = 0;

namespace {

constexpr int EVENT_KEYPRESS = 9;
constexpr int EVENT_KEYRELEASE = 10;

int g_joystickObjects = -1;  // -1 not decided; 0 no object has a joystick event; 1 some has
bool g_joystickProbed = false;

// The instances of the objects with the event that were made before the pass began (stamp), in
// walk order. Copied before any event runs, as events that make instances grow the lists being
// walked; each is tested for gone (destroyed, deactivated) when the walk reaches it.
std::vector<CInstance*> Eligible(int type, int number, int64_t stamp)
{
    std::vector<CInstance*> out;
    // With no room running the list is empty, so the callers fire nothing.
    if (!g_RunRoom) return out;
    for (int32_t objectIndex : ObjectLists_Get(type, number)) {
        CObject* o = Object_Find(objectIndex);
        if (!o) continue;
        for (CInstance* i : o->instances)
            if (i->m_creationStamp <= stamp) out.push_back(i);
    }
    return out;
}

void PerformAll(int type, int number)
{
    // The pass keeps the old counter value: at 100 it uses 100 and leaves 101, so an instance
    // stamped 101 while its events run has to wait for the next pass.
    const int64_t stamp = g_MotionStamp++;
    for (CInstance* i : Eligible(type, number, stamp))
        if (!i->IsGone()) Perform_Event(i, i, type, number);
}

bool UnderMouse(CInstance* i)
{
    return Instance_CollisionPoint(i, static_cast<float>(g_MouseRoomX), static_cast<float>(g_MouseRoomY), true);
}

// A press counts as down, so a click that is already over when the step looks still gets its held
// events.
bool DownOrPressed(int b) { return IO_MouseButtonDown(b, 0) || IO_MouseButtonPressed(b, 0); }

// Button 2 fires number 1 on the instances under the mouse, then 51 on all eligible ones. Number 3
// is the "no button" case and fires only when none of the three is down.
void HeldStep()
{
    bool any = false;
    for (int b = 1; b <= 3; ++b) {
        if (!DownOrPressed(b)) continue;
        any = true;
        Event_PerformMouseEventAt(b - 1);
        Event_PerformMouseEvent(49 + b);
    }
    if (!any) Event_PerformMouseEventAt(3);
}

// A device outside 0-9 holds no button: button 0 ("none") is true for it.
bool ButtonTest(const uint8_t* bytes, int32_t button, int32_t device)
{
    const bool exists = device >= 0 && device < IO_MOUSE_DEVICES;
    // The bytes are stored device after device, so device 2 starts at 2 * IO_MOUSE_BUTTONS.
    const uint8_t* b = exists ? bytes + device * IO_MOUSE_BUTTONS : nullptr;
    bool any = false;
    for (int i = 0; b && i < IO_MOUSE_BUTTONS; ++i) any = any || b[i];
    if (button == -1) return any;
    if (button == 0) return !any;
    if (button >= 1 && button <= IO_MOUSE_BUTTONS) return b && b[button - 1] != 0;
    return false;
}

bool HasJoystickEvents()
{
    for (int n = 16; n <= 43; ++n) {
        // These numbers are never fired by HandleJoystick: bases 16 and 31 use offsets 0 to 3 and
        // 5 to 12, which leaves 20, 29, 30 and 35 free.
        if (n == 20 || n == 35 || n == 29 || n == 30) continue;
        if (!ObjectLists_Get(EVENT_MOUSE, n).empty()) return true;
    }
    return false;
}

}  // namespace

void Event_PerformMouseEvent(int32_t number) { PerformAll(EVENT_MOUSE, number); }
void Event_PerformKeyboardEvent(int32_t number) { PerformAll(EVENT_KEYBOARD, number); }
void Event_PerformKeyPressEvent(int32_t number) { PerformAll(EVENT_KEYPRESS, number); }
void Event_PerformKeyReleaseEvent(int32_t number) { PerformAll(EVENT_KEYRELEASE, number); }

void Event_PerformMouseEventAt(int32_t number)
{
    const int64_t stamp = g_MotionStamp++;
    for (CInstance* i : Eligible(EVENT_MOUSE, number, stamp))
        if (!i->IsGone() && UnderMouse(i)) Perform_Event(i, i, EVENT_MOUSE, number);
}

void IO_HandleKeyboard()
{
    // A reference, not a copy: if an event changes g_InputStep, the keys still to come in the loop
    // see the change.
    const InputState& f = g_InputStep;
    bool anyHeld = f.anyKey[2] || f.anyKey[0];
    bool anyPressed = f.anyKey[0] != 0;
    bool anyReleased = f.anyKey[1] != 0;
    for (int k = 8; k < IO_KEYS; ++k) {
        // A key pressed this step gets its Keyboard event even when it is not held, and always
        // before its Key Press event.
        if (f.keyHeld[k] || f.keyPressed[k]) {
            Event_PerformKeyboardEvent(k);
            anyHeld = true;
            if (f.keyPressed[k]) {
                Event_PerformKeyPressEvent(k);
                anyPressed = true;
            }
        }
        if (f.keyReleased[k]) {
            Event_PerformKeyReleaseEvent(k);
            anyReleased = true;
        }
    }
    // Numbers 1 and 0 stand for any key and no key, so one of the two fires for each event type in
    // every step, after the events of the single keys.
    Event_PerformKeyboardEvent(anyHeld ? 1 : 0);
    Event_PerformKeyPressEvent(anyPressed ? 1 : 0);
    Event_PerformKeyReleaseEvent(anyReleased ? 1 : 0);
}

void HandleMouse()
{
    // Copied once so that Push and Pop stay paired even if an event switches the profiler on or
    // off.
    const bool profiling = g_ProfilerRunning;
    if (profiling) Profiler::Push(PROFILER_CATEGORY_ENGINE, PROFILER_HANDLE_MOUSE);
    struct Pop {
        bool on;
        ~Pop() { if (on) Profiler::Pop(); }
    } pop{profiling};
    Gesture_Process();
    g_MouseRoomX = IO_GetMouseX(0);
    g_MouseRoomY = IO_GetMouseY(0);
    // Games with a major version below 2 get the held events before the presses, later ones after
    // them; scripts can depend on that order.
    const bool newFormat = g_GameHeader.major >= 2;
    if (!newFormat) HeldStep();
    for (int b = 1; b <= 3; ++b) {
        if (!IO_MouseButtonPressed(b, 0)) continue;
        // Pressing button 2 fires 5 under the mouse, then 12 and 54 everywhere. Two buttons
        // pressed in one step fire 12 twice.
        Event_PerformMouseEventAt(b + 3);
        Event_PerformMouseEvent(12);
        Event_PerformMouseEvent(52 + b);
    }
    if (newFormat) HeldStep();
    for (int b = 1; b <= 3; ++b) {
        if (!IO_MouseButtonReleased(b, 0)) continue;
        Event_PerformMouseEventAt(b + 6);
        Event_PerformMouseEvent(13);
        Event_PerformMouseEvent(55 + b);
    }
    IO_UpdateMouseOver();
    if (IO_MouseWheelUp(0)) Event_PerformMouseEvent(60);
    if (IO_MouseWheelDown(0)) Event_PerformMouseEvent(61);
}

void IO_UpdateMouseOver()
{
    if (!g_RunRoom) return;
    const int64_t p = g_MotionStamp++;
    for (int number : {10, 11}) {
        // No event runs during this walk, so the instance lists are read directly instead of being
        // copied.
        for (int32_t objectIndex : ObjectLists_Get(EVENT_MOUSE, number)) {
            CObject* o = Object_Find(objectIndex);
            if (!o) continue;
            for (CInstance* i : o->instances) {
                // A second evaluation would erase the change: an instance that has just gone from
                // 2 to 13 would become 1 and lose its Enter event.
                if (i->IsGone() || i->m_creationStamp >= p) continue;
                // Marked as evaluated in this pass (an object with both events is seen once).
                i->m_creationStamp = p;
                const uint16_t now = UnderMouse(i) ? 1 : 2;
                // The low two bits hold the present state (1 over, 2 not over) and the next two
                // the bits that changed. Entering turns 2 into 13, which passes the 0x5 test;
                // staying gives 1, which passes neither; leaving gives 14, which passes the 0xA
                // test.
                i->m_mouseOver = static_cast<uint16_t>((((i->m_mouseOver & 3) ^ now) << 2) | now);
            }
        }
    }
    // Taken after p, so q is larger and the instances just restamped with p still count as
    // eligible.
    const int64_t q = g_MotionStamp++;
    for (CInstance* i : Eligible(EVENT_MOUSE, 10, q))
        if (!i->IsGone() && (i->m_mouseOver & 0x5) == 0x5) Perform_Event(i, i, EVENT_MOUSE, 10);
    const int64_t r = g_MotionStamp++;
    for (CInstance* i : Eligible(EVENT_MOUSE, 11, r))
        if (!i->IsGone() && (i->m_mouseOver & 0xA) == 0xA) Perform_Event(i, i, EVENT_MOUSE, 11);
}

void Mouse_CheckButton(RValue& result, CInstance*, CInstance*, int32_t button, int32_t device)
{
    RValue_AssignReal(&result, ButtonTest(g_InputStep.held, button, device) ? 1.0 : 0.0);
}

void Mouse_CheckButtonPressed(RValue& result, CInstance*, CInstance*, int32_t button, int32_t device)
{
    RValue_AssignReal(&result, ButtonTest(g_InputStep.pressed, button, device) ? 1.0 : 0.0);
}

void Mouse_CheckButtonReleased(RValue& result, CInstance*, CInstance*, int32_t button, int32_t device)
{
    RValue_AssignReal(&result, ButtonTest(g_InputStep.released, button, device) ? 1.0 : 0.0);
}

bool Keyboard_Check(int32_t key)
{
    // Keys 0 and 1 ask for no key and any key. The scan starts at code 0, whereas the event loop
    // in IO_HandleKeyboard starts at 8.
    if (key == 0 || key == 1) {
        bool any = false;
        for (int k = 0; k < IO_KEYS && !any; ++k) any = g_InputStep.keyHeld[k] != 0;
        return key == 0 ? !any : any;
    }
    return IO_KeyDown(key);
}

// ---- legacy joysticks ----

void Joystick_Reset()
{
    g_joystickObjects = -1;
    g_joystickProbed = false;
    g_JoystickConnected = 0;
}

void Joystick_Poll()
{
    // Until HandleJoystick has found an object with a joystick event, a device change is ignored;
    // the first probe there catches up.
    if (g_joystickObjects != 1) return;
    for (int j = 0; j < 2; ++j) {
        int32_t x = 0, y = 0;
        uint32_t buttons = 0;
        // Joystick 0 owns bit 1 and joystick 1 bit 2; each update leaves the other's bit alone.
        if (HostInput_LegacyJoystick(j, &x, &y, &buttons)) g_JoystickConnected |= 1 << j;
        else g_JoystickConnected &= ~(1 << j);
    }
}

void HandleJoystick()
{
    if (g_Options.noDirectInput) return;
    if (g_joystickObjects < 0) g_joystickObjects = HasJoystickEvents() ? 1 : 0;
    if (g_joystickObjects == 0) return;
    // Must follow the object scan, since Joystick_Poll returns at once unless g_joystickObjects is
    // 1.
    if (!g_joystickProbed) {
        g_joystickProbed = true;
        Joystick_Poll();
    }
    for (int j = 0; j < 2; ++j) {
        if (!(g_JoystickConnected & (1 << j))) continue;
        int32_t x = 0, y = 0;
        uint32_t buttons = 0;
        // A failed read skips the joystick for this step but keeps its connection bit, so it is
        // tried again in the next one.
        if (!HostInput_LegacyJoystick(j, &x, &y, &buttons)) continue;
        // Axis values from 20000 to 44000 are neutral. On joystick 1, x = 10000 fires 31, and
        // button bit 3 fires 31 + 5 + 3 = 39.
        const int base = j == 0 ? 16 : 31;
        if (x < 20000) Event_PerformMouseEvent(base);
        if (x > 44000) Event_PerformMouseEvent(base + 1);
        if (y < 20000) Event_PerformMouseEvent(base + 2);
        if (y > 44000) Event_PerformMouseEvent(base + 3);
        for (int b = 0; b < 8; ++b)
            if (buttons & (1u << b)) Event_PerformMouseEvent(base + 5 + b);
    }
}
