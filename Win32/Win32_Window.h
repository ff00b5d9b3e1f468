// The main window and its message loop: creation from the general header's size and flags, the
// window procedure that turns window messages into engine input and window-state changes, and
// the message drain used outside the main loop.
#pragma once

#include <cstdint>

#include "Host/Window/Host_Window.h"

extern bool g_bWindowFocus;              // the window has the keyboard focus
extern int32_t g_WindowCaptureCount;     // mouse buttons held with the capture
extern uint32_t g_LastKeyModifiers;      // modifier mask of the last key message
extern int32_t g_PendingClientWidth, g_PendingClientHeight;  // recorded by size messages

void Window_CreateMain(int width, int height);
// The window procedure; returns the result of the message.
int64_t MainWindowProc(const HostMessage& message);
// Drains the message queue (main thread only); a quit message ends the main loop.
void ProcessMessages();
void Win32_PostQuit();
void Window_Destroy();
float Display_GetRefreshRate();
bool Window_IsActive();
// Computes the client size for a requested size on a screen (keep-aspect flag 0x10 and the
// frame height as the creation does); used by Window_CreateMain.
void Window_FitToScreen(int& width, int& height, int screenWidth, int screenHeight, uint32_t infoFlags, int frameHeight);
