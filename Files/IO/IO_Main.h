// Keyboard, mouse and touch input state: the raw copy that the window procedure's hooks write
// between frames and the frame copy that built-ins, built-in variables and events read; the
// per-frame input update that turns one into the other; the key map, the keyboard string, the
// touch pointer table, the on-screen virtual keys and the one-frame pause pulse.
#pragma once

#include <cstdint>

constexpr int IO_MOUSE_DEVICES = 10;
constexpr int IO_MOUSE_BUTTONS = 5;
constexpr int IO_KEYS = 256;
constexpr int IO_KEYBOARD_STRING_MAX = 1024;
constexpr int IO_VIRTUAL_KEY_SLOTS = 128;
constexpr int IO_POINTER_RECORDS = 128;

// One copy of the input state. The frame copy uses every field; the raw copy uses the keyboard
// fields, device 0 of the mouse fields, the window position and the touch flags.
struct InputState {
    uint8_t keyHeld[IO_KEYS];        // key down
    uint8_t keyPressed[IO_KEYS];     // went down since the previous frame
    uint8_t keyReleased[IO_KEYS];    // went up since the previous frame
    int32_t currentKey;              // keyboard_key: most recent key still held, else 0
    int32_t previousKey;             // raw: the current key before the latest key-down
    int32_t lastKey;                 // keyboard_lastkey
    int32_t lastChar;                // keyboard_lastchar (any character)
    uint32_t keyboardString[IO_KEYBOARD_STRING_MAX + 1];  // code points, 0-terminated
    uint8_t anyKey[3];               // any pressed, any released, any held (playback frames only)
    int32_t lastButton[IO_MOUSE_DEVICES];     // mouse_lastbutton
    int32_t currentButton[IO_MOUSE_DEVICES];  // mouse_button: held button, 0 after a release
    uint8_t held[IO_MOUSE_DEVICES * IO_MOUSE_BUTTONS];      // index device * 5 + button - 1
    uint8_t pressed[IO_MOUSE_DEVICES * IO_MOUSE_BUTTONS];
    uint8_t released[IO_MOUSE_DEVICES * IO_MOUSE_BUTTONS];
    uint8_t wheelUp[IO_MOUSE_DEVICES];
    uint8_t wheelDown[IO_MOUSE_DEVICES];
    int32_t mouseX[IO_MOUSE_DEVICES];  // window client coordinates (raw: device 0 from moves)
    int32_t mouseY[IO_MOUSE_DEVICES];
    int32_t windowX, windowY;          // frame: device 0's window position again
    int32_t cursorX, cursorY;          // frame: the system cursor in screen coordinates
    int32_t touchFlags[IO_MOUSE_DEVICES];      // raw: bit 0 contact down, bit 1 second button
    int32_t prevTouchFlags[IO_MOUSE_DEVICES];  // raw: the touch flags at the previous update
};

extern InputState g_InputStep;      // the frame copy
extern InputState g_InputIncoming;  // the raw copy
// Code points in the keyboard string (shared by both copies).
extern int32_t g_KeyboardStringCount;

// One touch contact.
struct PointerRecord {
    int32_t state;      // bit 31 while active: 0x80000003 new, 0x80000002 moved; 0 free
    int32_t x, y;       // window client coordinates
    int32_t reserved;
    int32_t pointerId;  // the system's pointer id; 0 for the mouse
};
extern PointerRecord g_PointerTable[IO_POINTER_RECORDS];
// The table as it was when the frame began (the virtual keys test against it).
extern PointerRecord g_PointerPrevious[IO_POINTER_RECORDS];

// One on-screen virtual key (44 bytes in the game-save image).
struct VirtualKey {
    uint16_t flags;            // bit 0 slot in use, bit 1 shown
    int16_t slotIndex;         // the slot's own number; the script handle is slotIndex + 1
    int32_t left, top, right, bottom;  // GUI coordinates
    int32_t width, height;
    int32_t reserved[2];
    int32_t keyCode;           // key to inject; 0: the mouse button below
    int32_t mouseButton;       // button 1-5 of device 0 injected when keyCode is 0
};
extern VirtualKey g_VirtualKeys[IO_VIRTUAL_KEY_SLOTS];

// ---- lifecycle and the frame ----
// Both copies to zero, the key map to the identity and the pointer tables cleared.
void IO_Reset();
// Start-up: clears the state, fills the key map, opens the raw recording or playback file the
// command line asked for, sets up the virtual-key table; the first update drops earlier input.
void IO_Init();
// End of the run: gamepads, the raw recording file and the virtual keys.
void IO_Shutdown();
// The per-frame input update (before the update stages), then the pause pulse.
void InputPlayback_Frame();
void PauseEvent_Register();
void PauseEvent_Update();
bool PauseEvent_IsRegistered();
// The per-frame update and the pause pulse together (what the frame runs).
void IO_StartStep();
// Window input into the frame copy (part of InputPlayback_Frame).
void IO_UpdateFrameState();
void VirtualKey_Update();
// Draws the shown virtual keys (after the frame is drawn); nothing without a renderer hook.
void VirtualKey_Draw();
// The renderer draws white rectangles for the shown keys (window coordinates); null: none.
extern void (*g_pfnVirtualKeyDraw)(const float* rects, int count);

// ---- window-procedure hooks (raw copy) ----
// modifiers: bit 0 Shift, bit 1 Alt, bit 2 Ctrl (accepted, not used).
void IO_OnKeyDown(int32_t key, uint32_t modifiers, bool repeat);
void IO_OnKeyUp(int32_t key, uint32_t modifiers);
void IO_OnChar(uint32_t character);
void IO_OnMouseDown(int32_t button, int32_t x, int32_t y);
void IO_OnMouseUp(int32_t button, int32_t x, int32_t y);
void IO_OnMouseMove(int32_t x, int32_t y);
void IO_OnMouseWheelUp();
void IO_OnMouseWheelDown();
// Touch contacts: pointer down takes a free record, update moves it, up frees it.
void IO_OnPointerDown(int32_t pointerId, int32_t x, int32_t y);
void IO_OnPointerUpdate(int32_t pointerId, int32_t x, int32_t y);
void IO_OnPointerUp(int32_t pointerId, int32_t x, int32_t y);
// Clears the key state of both copies (window activation changes).
void IO_ClearKeyStates();

// ---- state operations (frame copy unless said) ----
int32_t IO_GetKeyboardKey();
void IO_SetKeyboardKey(int32_t key);
int32_t IO_GetLastKey();
void IO_SetLastKey(int32_t key);
bool IO_KeyDown(int32_t key);
bool IO_KeyPressed(int32_t key);
bool IO_KeyReleased(int32_t key);
// keyboard_string as UTF-8 (valid until the next call).
const char* IO_GetKeyboardString();
void IO_SetKeyboardString(const char* utf8);
bool IO_MouseWheelUp(int32_t device);
bool IO_MouseWheelDown(int32_t device);
void IO_ClearKey(int32_t key);
int32_t IO_MapKey(int32_t code);
void IO_SetKeyMap(int32_t code, int32_t key);
void IO_ResetKeyMap();

// Mouse buttons (button 1-5, device 0-9; outside these getters give 0 or false and setters and
// clears do nothing).
int32_t IO_GetMouseButton(int device);
void IO_SetMouseButton(int button, int device);
int32_t IO_GetMouseLastButton(int device);
void IO_SetMouseLastButton(int button, int device);
bool IO_MouseButtonDown(int button, int device);
bool IO_MouseButtonPressed(int button, int device);
bool IO_MouseButtonReleased(int button, int device);
void IO_ClearMouseButton(int button, int device);
void IO_ClearDevice(int device);
int32_t IO_GetLastChar();
void IO_SetLastChar(int32_t c);
// Clears the keyboard and device 0 in both copies.
void IO_Clear();
// The window position of a device (0 for devices outside 0-9).
int32_t Device_GetRawMouseX(int32_t device);
int32_t Device_GetRawMouseY(int32_t device);

// ---- virtual-key slots ----
void VirtualKey_Init();
// The first slot whose flags are 0 (a deleted slot shown again stays taken), or null when none is.
VirtualKey* VirtualKey_FindFree();
void VirtualKey_ClearAll();
void VirtualKey_Clear(int index);

// ---- the virtual keys in a game-save image ----
class IBuffer;
void InputPlayback_WriteState(IBuffer* buffer);
// False when the marker is wrong or the slot count exceeds the table.
bool InputPlayback_ReadState(IBuffer* buffer);

// Where the system's key states come from (left and right Shift, keyboard_check_direct):
// the window layer's tracked states; tests may replace it.
extern bool (*g_pfnSystemKeyDown)(int32_t key);
