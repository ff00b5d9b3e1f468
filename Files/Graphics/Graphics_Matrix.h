// Matrices and the matrix set: 4 x 4 row-major single-precision matrices with points as row
// vectors (a point is transformed as point x matrix; A x B applies A first), left-handed, depth
// 0 to 1; the builders; and the five current matrices (view, projection, world, world-view,
// world-view-projection) with the current view rectangle and culling rectangle derived from them.
#pragma once

#include <cstdint>

enum MatrixSlot : int { MATRIX_VIEW = 0, MATRIX_PROJECTION = 1, MATRIX_WORLD = 2, MATRIX_WORLD_VIEW = 3, MATRIX_WORLD_VIEW_PROJECTION = 4 };

struct MatrixSet {
    float m[5][16];  // in slot order
};
extern MatrixSet g_MatrixSet;
extern bool g_ViewProjChanged;     // set on every view or projection write; GR_GetFrustum clears it
extern float g_CurrentView[5];     // x, y, width, height, angle (degrees)
extern float g_CullRect[4];        // left, top, right, bottom in room coordinates

void Matrix_Identity(float out[16]);
void Matrix_Multiply(float out[16], const float a[16], const float b[16]);
float* Matrix_Mul(float out[16], const float a[16], const float b[16]);
bool Matrix_Invert(float m[16]);
void Matrix_BuildLookAt(float out[16], const float eye[3], const float target[3], const float up[3]);
void Matrix_BuildOrtho(float out[16], float width, float height, float zNear, float zFar);
void Matrix_BuildPerspective(float out[16], float width, float height, float zNear, float zFar);
void Matrix_BuildPerspectiveFov(float out[16], float fov, float aspect, float zNear, float zFar);
void Matrix_BuildRotationZ(float out[16], float degrees);

// Resets the set to identities (device start-up).
void GR_ResetMatrices();
void GR_GetMatrix(int index, float out[16]);
void GR_SetMatrix(int index, const float m[16]);
void GR_SetViewProjection(const float* world, const float* view, const float* projection);
void GR_SetViewFromMatrices(const float* view, const float* projection, const float* inverseView, const float* inverseViewProj);
void GR_SetCullRect(float x, float y, float w, float h, float angle);
// The room's size for the perspective case (1 x 1 without a room); set by the room code.
extern void (*g_pfnMatrixRoomSize)(float* width, float* height);
