// The graphics device and the window's output: creation at graphics start-up (the GPU layer's
// device, hardware first then software), display resets that re-create the output at a new size
// or mode, the rebuild after device loss, shutdown, the one reporting routine for device results,
// multisampling and surface-format support, and the display and mouse queries.
#pragma once

#include <cstdint>

#include "Host/Gpu/Gpu.h"

// The device (null while none exists) and whether tests asked for the record backend.
extern gpu::Device* g_GpuDevice;
extern bool g_GpuUseRecording;

extern bool g_D3DDeviceReady;          // between successful creation and release
extern bool g_D3DDeviceLost;           // a removed device was reported; no further reports
extern int32_t g_D3DDeviceGeneration;  // stamped into textures' device sides
extern int32_t Graphics_DisplayWidth, Graphics_DisplayHeight;
extern int32_t Graphics_WindowClientWidth, Graphics_WindowClientHeight;
extern int32_t g_SwapChainWidth, g_SwapChainHeight;  // the back buffer (display-layer size)
extern uint32_t g_D3DCreationFlags;    // info flags given at creation
extern int32_t g_AntiAliasLevel;       // sample count for render targets (0 none)
extern uint32_t g_SupportedAAMask;     // bits 2, 4, 8, 16
extern bool g_TextureInterpolation;    // creation flag 0x8
extern bool g_FullscreenRequested, g_FullscreenActive;
extern bool g_SwapChainResizing, g_KeepWindowPosition;
extern int32_t g_RememberedWindowedWidth, g_RememberedWindowedHeight;
extern int32_t g_SavedWindowedWidth, g_SavedWindowedHeight;  // -1, -1 when none
extern int32_t g_PendingWindowWidth, g_PendingWindowHeight;  // -1, -1 when none
// The report routine's message output (a message box; tests may replace it). With error dialogs
// off reports go to the console only.
extern void (*g_pfnGraphicsMessage)(const char* text);

bool GR_D3D_DeviceExists();
bool GR_D3D_Init(void* window, int width, int height, uint32_t flags);
bool GR_D3D_CreateDeviceAndSwapChain(void* window, int width, int height, uint32_t flags);
bool GR_D3D_CreateDevice();
void GR_D3D_CreateSwapChain(void* window, int width, int height, uint32_t flags);
void GR_D3D_ResizeWindow();
bool GR_D3D_ResetDisplay();
bool GR_ApplyPendingResize();
void GR_UpdateWindowRect();
void GR_D3D_ResetDevice();
void GR_D3D_ReleaseDevice();
void GR_D3D_Shutdown();
// Reports a failed device call: "Win32 function failed: ..." text, device loss set and reported
// once; true when the result is a failure.
bool GR_D3D_CheckResult(gpu::Result result, const char* call, const char* file, int line);
#define GR_CHECK(result, call) GR_D3D_CheckResult((result), (call), __FILE__, __LINE__)
bool GR_D3D_CheckFormatSupport(int32_t format);
void Display_SetAntialias(int32_t level);
int32_t Display_GetAntialias();
void Display_SetVSync(bool on);
int32_t Display_GetMouseX();
int32_t Display_GetMouseY();
void Display_SetMousePos(int32_t x, int32_t y);
void Display_GetMonitorSize(int32_t* width, int32_t* height);
void Display_Refresh();
void GR_D3D_InitDebugOverlay();
