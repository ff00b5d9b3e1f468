// Render size, viewport with its scissor, the plain 2D view and the view frustum's clip planes.
#pragma once

#include <cstdint>

struct Viewport {
    int32_t x, y, w, h;
};
extern int32_t g_RenderWidth, g_RenderHeight;
extern Viewport g_Viewport;        // as last set by GR_SetViewport or GR_SetRenderSize
extern Viewport g_DeviceViewport;  // as last handed to the device

void GR_SetRenderSize(int32_t width, int32_t height);
void GR_GetRenderSize(int32_t* width, int32_t* height);
void GR_SetViewport(int32_t x, int32_t y, int32_t w, int32_t h);
void GR_SetViewportDirect(int32_t x, int32_t y, int32_t w, int32_t h);
void GR_D3D_SetScissor(int32_t x, int32_t y, int32_t w, int32_t h);
void GR_SetView(float x, float y, float w, float h, float angle);
// The six planes (a, b, c, d) of view x projection, recomputed when the view or projection changed.
const float* GR_GetFrustum();
void Frustum_FromMatrix(float planes[24], const float m[16]);
