// Render size, viewport, the plain 2D view and the frustum (see Graphics_ViewM.h).
#include "Files/Graphics_API/WinMetro/Graphics_ViewM.h"

#include <algorithm>
#include <cmath>

#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics_API/WinMetro/Graphics_DisplayM.h"
#include "Files/Graphics_API/WinMetro/VertexBuilderM.h"

// Keeps the render size and viewport and turns a 2D view rectangle into view and projection
// matrices. Size and viewport changes flush the vertex builder before they reach the device, so
// geometry already batched is drawn with the old settings. The frustum planes are rebuilt on
// demand, only after g_ViewProjChanged has been set.
int32_t g_RenderWidth = 640, g_RenderHeight = 480;
Viewport g_Viewport{0, 0, 640, 480};
Viewport g_DeviceViewport{0, 0, 640, 480};

namespace {
float g_planes[24];
}

void GR_SetRenderSize(int32_t width, int32_t height)
{
    width = std::min(width, Graphics_WindowClientWidth);
    height = std::min(height, Graphics_WindowClientHeight);
    if (width == g_RenderWidth && height == g_RenderHeight) return;
    g_RenderWidth = width;
    g_RenderHeight = height;
    if (GR_D3D_DeviceExists()) {
        VertexBuilder_Flush();
        g_Viewport = Viewport{0, 0, width, height};
        GR_SetViewportDirect(0, 0, width, height);
    }
    // Runs without a device too, so the matrices and the cull rectangle always match the new size.
    GR_SetView(0, 0, static_cast<float>(width), static_cast<float>(height), 0);
}

void GR_GetRenderSize(int32_t* width, int32_t* height)
{
    if (width) *width = g_RenderWidth;
    if (height) *height = g_RenderHeight;
}

void GR_SetViewport(int32_t x, int32_t y, int32_t w, int32_t h)
{
    if (!GR_D3D_DeviceExists()) return;
    VertexBuilder_Flush();
    g_Viewport = Viewport{x, y, w, h};
    GR_SetViewportDirect(x, y, w, h);
}

// Does not flush and leaves g_Viewport alone; callers flush first when batched geometry matters.
void GR_SetViewportDirect(int32_t x, int32_t y, int32_t w, int32_t h)
{
    g_DeviceViewport = Viewport{x, y, w, h};
    if (!g_GpuDevice) return;
    g_GpuDevice->setViewport(gpu::Rect{x, y, w, h});
    g_GpuDevice->setScissor(gpu::Rect{x, y, w, h});
}

void GR_D3D_SetScissor(int32_t x, int32_t y, int32_t w, int32_t h)
{
    if (g_GpuDevice) g_GpuDevice->setScissor(gpu::Rect{x, y, w, h});
}

void GR_SetView(float x, float y, float w, float h, float angle)
{
    g_CurrentView[0] = x;
    g_CurrentView[1] = y;
    g_CurrentView[2] = w;
    g_CurrentView[3] = h;
    g_CurrentView[4] = angle;
    GR_SetCullRect(x, y, w, h, angle);
    const float eye[3] = {x + w * 0.5f, y + h * 0.5f, -16000.0f};
    const float at[3] = {x + w * 0.5f, y + h * 0.5f, 0.0f};
    // The angle is in degrees: 0 gives up = (0, 1, 0) and 90 gives (-1, 0, 0).
    const float up[3] = {std::sin(-angle * 0.017453292f), std::cos(-angle * 0.017453292f), 0.0f};
    float view[16], projection[16];
    Matrix_BuildLookAt(view, eye, at, up);
    // The negative height flips the vertical axis, so y grows down the screen.
    Matrix_BuildOrtho(projection, w, -h, 1.0f, 32000.0f);
    GR_SetViewProjection(nullptr, view, projection);
}

void Frustum_FromMatrix(float planes[24], const float m[16])
{
    auto col = [&](int j, float out[4]) {
        out[0] = m[j];
        out[1] = m[4 + j];
        out[2] = m[8 + j];
        out[3] = m[12 + j];
    };
    float c0[4], c1[4], c2[4], c3[4];
    col(0, c0);
    col(1, c1);
    col(2, c2);
    col(3, c3);
    for (int k = 0; k < 4; ++k) {
        // With row vectors, clip coordinates are dot products with the columns. Inside means -w <=
        // x, y <= w and 0 <= z <= w, so the near plane is c2 alone.
        planes[0 + k] = c3[k] + c0[k];
        planes[4 + k] = c3[k] - c0[k];
        planes[8 + k] = c3[k] - c1[k];
        planes[12 + k] = c3[k] + c1[k];
        planes[16 + k] = c2[k];
        planes[20 + k] = c3[k] - c2[k];
    }
    for (int p = 0; p < 6; ++p) {
        float* q = planes + 4 * p;
        // Dividing all four values by the normal's length makes the plane equation give a
        // distance.
        const float len = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2]);
        for (int k = 0; k < 4; ++k) q[k] /= len;
    }
}

const float* GR_GetFrustum()
{
    if (g_ViewProjChanged) {
        float vp[16];
        Matrix_Multiply(vp, g_MatrixSet.m[MATRIX_VIEW], g_MatrixSet.m[MATRIX_PROJECTION]);
        Frustum_FromMatrix(g_planes, vp);
        g_ViewProjChanged = false;
    }
    // Points at shared storage that the next rebuild overwrites.
    return g_planes;
}
