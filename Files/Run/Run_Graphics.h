// The least graphics device the frame loop needs until the graphics subsystem replaces it:
// device creation on the main window, the frame begin and end with presenting, and the display
// pacing settings (vertical sync emulated by waiting for the next refresh period).
#pragma once

#include <cstdint>

extern bool g_VsyncEnabled;        // start true
extern int32_t g_TimingMethod;     // 0 default
extern int32_t g_PacingSwitch;     // 0 default
extern float g_DisplayRefreshRate; // start 60
extern int32_t g_SwapInterval;     // used by End_Frame
extern int32_t g_PresentCount;     // frames presented

bool GR_D3D_Init(int width, int height, uint32_t infoFlags);
void GR_D3D_Finish();
void Start_Frame();
void End_Frame(bool present);
void GR_ApplyPendingResize();
void Window_UpdateSize();
