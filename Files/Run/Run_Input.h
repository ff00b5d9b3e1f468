// Input state: the step state that the game reads during a step and the incoming state that the
// window messages write between steps; mouse-button accessors, input clearing, the virtual-key
// slot table, and the least window-message handlers that fill the incoming state.
#pragma once

#include <cstdint>

constexpr int IO_MOUSE_DEVICES = 10;
constexpr int IO_MOUSE_BUTTONS = 5;
constexpr int IO_KEYS = 256;
constexpr int IO_KEYBOARD_STRING_MAX = 1024;
constexpr int IO_VIRTUAL_KEY_SLOTS = 128;

struct InputState {
    int32_t currentButton[IO_MOUSE_DEVICES];
    int32_t lastButton[IO_MOUSE_DEVICES];
    uint8_t held[IO_MOUSE_DEVICES * IO_MOUSE_BUTTONS];      // index device * 5 + button - 1
    uint8_t pressed[IO_MOUSE_DEVICES * IO_MOUSE_BUTTONS];
    uint8_t released[IO_MOUSE_DEVICES * IO_MOUSE_BUTTONS];
    uint8_t wheelUp[IO_MOUSE_DEVICES];
    uint8_t wheelDown[IO_MOUSE_DEVICES];
    int32_t mouseX[IO_MOUSE_DEVICES];                       // window coordinates
    int32_t mouseY[IO_MOUSE_DEVICES];
    int32_t lastChar;
    int32_t currentKey, lastKey;
    uint8_t keyHeld[IO_KEYS], keyPressed[IO_KEYS], keyReleased[IO_KEYS];
    uint8_t anyKey[3];
    uint32_t keyboardString[IO_KEYBOARD_STRING_MAX + 1];    // code points, 0-terminated
    int32_t keyboardStringLength;
};

extern InputState g_InputStep;      // read by the game during a step
extern InputState g_InputIncoming;  // written by the window messages

// Both states to zero.
void IO_Reset();
// Per-step update: the incoming state becomes the step state; pressed, released and wheel
// flags of the incoming state are then cleared so that they count for one step.
void IO_StartStep();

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
void IO_SetLastChar(char c);
void IO_Clear();

struct VirtualKeySlot {
    uint32_t flags;      // 0 free; bit 0 in use; bit 1 shown
    int32_t index;       // position in the table
    int32_t x, y, w, h;  // rectangle
    int32_t keyCode;
    int32_t state;
};
extern VirtualKeySlot g_VirtualKeys[IO_VIRTUAL_KEY_SLOTS];
void VirtualKey_Init();
VirtualKeySlot* VirtualKey_FindFree();
void VirtualKey_ClearAll();
void VirtualKey_Clear(int index);

// Window-message handlers (incoming state). Key codes are virtual-key codes (0..255).
void IO_KeyDown(int key, bool repeat);
void IO_KeyUp(int key);
void IO_Char(uint32_t codePoint);
void IO_MouseDown(int button, int x, int y);
void IO_MouseUp(int button, int x, int y);
void IO_MouseMove(int x, int y);
void IO_MouseWheel(bool up, int x, int y);
// Keyboard state only (lost focus).
void IO_ClearKeyboard();
