// Drawing services: depth clamp, draw depth, view matrices for a rectangle, surface target test.
#include "Files/Graphics/DrawServices.h"

#include <cmath>

DrawServices_State g_DrawServices;

namespace {

void Normalise(float v[3]) {
    float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (len > 0.0f) {
        v[0] /= len;
        v[1] /= len;
        v[2] /= len;
    }
}

void Cross(const float a[3], const float b[3], float out[3]) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

float Dot(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

}  // namespace

float Layer_ClampDepth(float depth) {
    if (!(depth >= DRAW_DEPTH_MIN)) {
        return DRAW_DEPTH_MIN;  // also a NaN depth
    }
    return depth > DRAW_DEPTH_MAX ? DRAW_DEPTH_MAX : depth;
}

namespace {
uint32_t g_drawColour = 0xFFFFFF;
float g_drawAlpha = 1.0f;
}  // namespace

bool g_DrawCornerIds = false;

void Direct_draw_set_colour(uint32_t colour) { g_drawColour = colour & 0xFFFFFF; }
void Direct_draw_set_alpha(float alpha) { g_drawAlpha = alpha; }
uint32_t Draw_GetColour() { return g_drawColour; }
float Draw_GetAlpha() { return g_drawAlpha; }

uint32_t Draw_MakeColour(uint32_t colour, float alpha)
{
    float a = alpha * 255.0f;
    if (!(a > 0.0f)) a = 0.0f;
    if (a > 255.0f) a = 255.0f;
    return static_cast<uint32_t>(a) << 24 | (colour & 0xFFFFFF);
}

void Draw_EncodeCornerIds(uint32_t c[4])
{
    if (!g_DrawCornerIds) return;
    // Red bit 0 and blue bit 0 name the corner: 00 top-left, 10 top-right, 01 bottom-right,
    // 11 bottom-left (red, blue).
    static const uint32_t kIds[4] = {0x000000, 0x000001, 0x010000, 0x010001};
    for (int i = 0; i < 4; ++i) c[i] = (c[i] & ~0x010001u) | kIds[i];
}

void Draw_GetQuadColours(uint32_t colour, float alpha, uint32_t out[4])
{
    const uint32_t c = Draw_MakeColour(colour, alpha);
    out[0] = out[1] = out[2] = out[3] = c;
    Draw_EncodeCornerIds(out);
}

void Draw_SetDepth(float depth) { g_DrawServices.drawDepth = Layer_ClampDepth(depth); }
float Draw_GetDepth() { return g_DrawServices.drawDepth; }

DrawMatrix DrawMatrix_LookAt(const float eye[3], const float at[3], const float up[3]) {
    float z[3] = {at[0] - eye[0], at[1] - eye[1], at[2] - eye[2]};
    Normalise(z);
    float x[3];
    Cross(up, z, x);
    Normalise(x);
    float y[3];
    Cross(z, x, y);
    DrawMatrix r = {{{x[0], y[0], z[0], 0.0f},
                     {x[1], y[1], z[1], 0.0f},
                     {x[2], y[2], z[2], 0.0f},
                     {-Dot(x, eye), -Dot(y, eye), -Dot(z, eye), 1.0f}}};
    return r;
}

DrawMatrix DrawMatrix_Ortho(float width, float height, float zNear, float zFar) {
    DrawMatrix r = {{{2.0f / width, 0.0f, 0.0f, 0.0f},
                     {0.0f, 2.0f / height, 0.0f, 0.0f},
                     {0.0f, 0.0f, 1.0f / (zFar - zNear), 0.0f},
                     {0.0f, 0.0f, zNear / (zNear - zFar), 1.0f}}};
    return r;
}

void GR_SetViewMatrices(float x, float y, float width, float height, float angle) {
    float cx = x + width * 0.5f, cy = y + height * 0.5f;
    float r = -angle * 3.1415927f / 180.0f;
    float eye[3] = {cx, cy, -16000.0f};
    float at[3] = {cx, cy, 0.0f};
    float up[3] = {std::sin(r), std::cos(r), 0.0f};
    g_DrawServices.view = DrawMatrix_LookAt(eye, at, up);
    g_DrawServices.matricesChanged = true;
    g_DrawServices.projectionSet = true;
    g_DrawServices.projectionNear = 1.0f;
    g_DrawServices.projectionFar = 32000.0f;
    g_DrawServices.projection =
        DrawMatrix_Ortho(width, -height * (float)g_DrawServices.projectionYSign, 1.0f, 32000.0f);
    g_DrawServices.spriteCullingOff = true;
}

bool GR_Surface_IsTarget(int surfaceId) {
    for (int i = g_DrawServices.stackCount - 1; i >= 0 && g_DrawServices.stack; --i) {
        for (int32_t t : g_DrawServices.stack[i].targets) {
            if (t == surfaceId) {
                return true;
            }
        }
    }
    for (int32_t t : g_DrawServices.currentTargets) {
        if (t == surfaceId) {
            return true;
        }
    }
    return false;
}
