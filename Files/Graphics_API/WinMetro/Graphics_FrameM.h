// The frame on the device: begin and end of the scene with the frame target bound, the copy of
// the frame target to the back buffer, presenting with vsync or timed waits (vertical-blank
// pacing with its fall-back to sleep timing), clears, and pixel read-back and write-back.
#pragma once

#include <cstdint>

struct GPUTexture;

extern int32_t g_SceneOpen;           // 0 or 1
extern int64_t g_PresentCost;         // microseconds spent presenting less the vblank wait
extern int64_t g_VsyncWaitTime;       // microseconds in GR_D3D_WaitForVBlank at the last present
extern bool g_ShowWindowAtPresent;    // the first present shows the window
extern bool g_VsyncSleepFallback;     // vsync timing abandoned until a reset or a new monitor
extern int32_t g_VBlanksPerFrame;     // computed by the tick from refresh rate and room speed
extern float g_DwmRefreshRate;
// Clock used by the vblank pacing (tests inject one); null: the microsecond clock.
extern int64_t (*g_pfnVsyncClock)();
// The output's blank wait (tests inject one): false when there is no containing output;
// otherwise waits. Null: the device's.
extern bool (*g_pfnWaitForVBlank)();
// Called after the frame target has been copied to the back buffer, before presenting (frame
// dumps and tests read the picture here).
extern void (*g_pfnFrameReady)();

bool Start_Frame();
bool End_Frame(bool present);
void GR_D3D_BeginScene();
void GR_D3D_EndScene();
bool GR_D3D_Present();
bool GR_D3D_WaitForVBlank();
// Draws the frame target onto the back buffer.
void GR_D3D_CopyToBackBuffer();
void GR_D3D_ResetVsyncStats();
// colour 0xAABBGGRR; flags bit 0 colour, bit 1 depth and stencil.
void GR_D3D_Clear(uint32_t colour, float depth, uint32_t flags);
// The frame's size: the frame target's (0 x 0 without one).
void GR_D3D_FrameSize(int32_t* w, int32_t* h);
// A new block (caller frees with delete[]) of the frame target's rectangle, top row first;
// format code out.
uint8_t* GR_D3D_ReadScreen(int32_t x, int32_t y, int32_t w, int32_t h, int32_t* format);
// The RGBA8 pixel at (x, y) of the frame target as 0xAABBGGRR; false outside it.
bool Draw_GetPixel(int32_t x, int32_t y, uint32_t* value);
uint8_t* GR_Texture_ReadPixels(GPUTexture* texture, int32_t x, int32_t y, int32_t w, int32_t h, int32_t* format);
uint8_t* GR_Texture_ReadPixelsSimple(GPUTexture* texture, int32_t x, int32_t y, int32_t w, int32_t h);
void GR_Texture_WriteRegion(const uint8_t* bytes, GPUTexture* texture, int32_t x, int32_t y, int32_t w, int32_t h);
void GR_Texture_CopyPart(GPUTexture* target, int32_t x, int32_t y, GPUTexture* source, int32_t sx, int32_t sy, int32_t w, int32_t h);
void Timing_Wait(int64_t microseconds, bool precise);
