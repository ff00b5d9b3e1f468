// The frame loop's view of the graphics device: start-up of the device on the main window, its
// shutdown, the display pacing settings the tick reads and writes, and the room drawing the
// frame calls between Start_Frame and End_Frame (Files/Graphics_API/WinMetro/Graphics_FrameM.h).
#pragma once

#include <cstdint>

#include "Files/Graphics_API/WinMetro/Graphics_FrameM.h"

extern bool g_VsyncEnabled;        // start true
extern int32_t g_TimingMethod;     // 0 sleep timing (default), 1 vertical-blank timing
extern int32_t g_PacingSwitch;     // 0 default
extern float g_DisplayRefreshRate; // start 60
extern int32_t g_SwapInterval;     // the present's interval, set by the tick
extern int32_t g_PresentCount;     // frames presented

// "Init Graphics": the device on the main window. Without a window only a -headless run goes
// on (it draws no frame).
bool GR_D3D_Init(int width, int height, uint32_t infoFlags);
void GR_D3D_Finish();
bool GR_ApplyPendingResize();
void Window_UpdateSize();
// Draws the current room into the frame (the room drawing proper replaces this least form: it
// clears to the room's background colour when the room shows it).
void DrawRoom();
