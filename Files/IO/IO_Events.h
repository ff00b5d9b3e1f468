// The keyboard, mouse and legacy joystick events of a step (Keyboard, Key Press, Key Release,
// Mouse and the mouse-over Enter / Leave), fired from the frame copy of the input state, and
// the button tests shared by the mouse built-ins.
#pragma once

#include <cstdint>

struct RValue;
class CInstance;

// Stage 7 of a step, in this order: keyboard, legacy joystick, mouse.
void IO_HandleKeyboard();
void HandleJoystick();
void HandleMouse();

// Fires an event of the type on every eligible instance of every object that has it.
void Event_PerformMouseEvent(int32_t number);
void Event_PerformKeyboardEvent(int32_t number);
void Event_PerformKeyPressEvent(int32_t number);
void Event_PerformKeyReleaseEvent(int32_t number);
// Mouse event on the instances whose collision area holds the mouse's room position.
void Event_PerformMouseEventAt(int32_t number);
void IO_UpdateMouseOver();
// The mouse's room position of this step (set by HandleMouse).
extern int32_t g_MouseRoomX, g_MouseRoomY;

// Device button tests: button -1 any of 1-5, 0 none of them, 1-5 that button; devices outside
// 0-9 read as not set. The result is the real 0 or 1.
void Mouse_CheckButton(RValue& result, CInstance* self, CInstance* other, int32_t button, int32_t device);
void Mouse_CheckButtonPressed(RValue& result, CInstance* self, CInstance* other, int32_t button, int32_t device);
void Mouse_CheckButtonReleased(RValue& result, CInstance* self, CInstance* other, int32_t button, int32_t device);
// keyboard_check for compiled scripts.
bool Keyboard_Check(int32_t key);

// Legacy joysticks 0 and 1: the connection bits, probed on the first joystick stage that has
// an object to serve and again on every device change.
void Joystick_Poll();
extern int32_t g_JoystickConnected;
// Forgets what the joystick stage learnt (a new game).
void Joystick_Reset();
