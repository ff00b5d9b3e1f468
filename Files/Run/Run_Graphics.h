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
// Draws one frame of the current room: the application surface, the views with their cameras,
// the draw events in order over the room's layers, the copy to the back buffer, the GUI pass and
// the cursor.
void DrawRoom();
// The room content for one view: clear, Draw Begin, the layers, Draw End.
void DrawTheRoom(const float rect[4]);
// A resize of the application surface (surface_resize on it, window resizes), applied by the
// next DrawRoom.
void AppSurface_RequestResize(int32_t width, int32_t height);
// Game reset: the application surface goes and its size is forgotten.
void AppSurface_Reset();
// Set while DrawRoom skipped the copy, the GUI pass and the cursor (unbalanced surface stack).
extern bool g_DrawRoomUnbalanced;
// Installs the renderer's GUI hooks and the camera hooks of the window services.
void RoomDrawing_Install();
