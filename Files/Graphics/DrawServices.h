// Drawing services called by the drawing code of other subsystems: the clamp of depths to the
// drawable range, the current draw depth, the view and projection set-up for a rectangle seen at
// an angle, and the test whether a surface is in use as a render target.
//
// Until the graphics device exists, the matrices and the render-target state live here in a
// least form (DrawServices_State) that the device layer reads and fills.
#pragma once

#include <cstdint>

constexpr float DRAW_DEPTH_MIN = -16000.0f;
constexpr float DRAW_DEPTH_MAX = 16000.0f;
constexpr int DRAW_TARGET_SLOTS = 4;

// 4 x 4 row-major matrix (row vectors, as the device uses them).
struct DrawMatrix {
    float m[4][4];
};

// One saved entry of the surface target stack.
struct SurfaceStackEntry {
    int32_t targets[DRAW_TARGET_SLOTS];  // the target surface ids it saved
};

struct DrawServices_State {
    float drawDepth = 0.0f;            // z of every vertex drawn from now on
    DrawMatrix view;                   // matrix 0
    DrawMatrix projection;             // matrix 1
    bool matricesChanged = false;      // the graphics state must re-send the matrices
    bool projectionSet = false;        // projection planes recorded
    float projectionNear = 1.0f;
    float projectionFar = 32000.0f;
    int32_t projectionYSign = 1;       // 1 by default
    bool spriteCullingOff = false;     // the matrices no longer match a room view
    int32_t currentTargets[DRAW_TARGET_SLOTS] = {-1, -1, -1, -1};
    SurfaceStackEntry* stack = nullptr;  // surface target stack (owned by the device layer)
    int32_t stackCount = 0;
};
extern DrawServices_State g_DrawServices;

float Layer_ClampDepth(float depth);

// The current draw colour (red in bits 0-7, green 8-15, blue 16-23) and draw alpha (0 to 1), in
// the least form the drawing built-ins build on; and whether quads carry corner ids.
void Direct_draw_set_colour(uint32_t colour);
void Direct_draw_set_alpha(float alpha);
uint32_t Draw_GetColour();
float Draw_GetAlpha();
extern bool g_DrawCornerIds;
// The vertex colour of a colour and alpha: alpha x 255 (clamped to 0..255) in bits 24-31.
uint32_t Draw_MakeColour(uint32_t colour, float alpha);
// The four corner colours (top-left, top-right, bottom-right, bottom-left), with the corner ids
// in the low bits of red and blue when they are enabled.
void Draw_GetQuadColours(uint32_t colour, float alpha, uint32_t out[4]);
// Puts the corner ids into four explicit corner colours when they are enabled.
void Draw_EncodeCornerIds(uint32_t colours[4]);
void Draw_SetDepth(float depth);
float Draw_GetDepth();
void GR_SetViewMatrices(float x, float y, float width, float height, float angle);
bool GR_Surface_IsTarget(int surfaceId);

// Look-at and orthographic matrices (left-handed).
DrawMatrix DrawMatrix_LookAt(const float eye[3], const float at[3], const float up[3]);
DrawMatrix DrawMatrix_Ortho(float width, float height, float zNear, float zFar);
