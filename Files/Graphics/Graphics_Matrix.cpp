// Matrices and the matrix set (see Graphics_Matrix.h).
#include "Files/Graphics/Graphics_Matrix.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Files/Graphics_API/WinMetro/D3DStateCacheM.h"
#include "Files/Graphics_API/WinMetro/Graphics_DisplayM.h"
#include "Files/Graphics_API/WinMetro/VertexBuilderM.h"
#include "Files/Shader/Shader_Main.h"

// Builds 4x4 matrices and keeps the current set that the shaders are loaded from. Callers change
// view, projection or world through GR_SetMatrix or GR_SetViewProjection; both flush pending
// vertices, store the input, recompute the product slots and then reload the shader matrices, and
// that order matters. GR_SetViewFromMatrices goes the other way: it recovers a room rectangle and
// angle from the matrices it is given and passes them to GR_SetCullRect, without touching the set.
MatrixSet g_MatrixSet;
bool g_ViewProjChanged = true;
float g_CurrentView[5] = {0, 0, 640, 480, 0};
// These are edges while g_CurrentView holds a size; the starting numbers agree only because the
// origin is 0.
float g_CullRect[4] = {0, 0, 640, 480};
void (*g_pfnMatrixRoomSize)(float* width, float* height) = nullptr;

namespace {
constexpr float kDegToRad = 0.017453292f;

// Works in place and needs a vector of non-zero length, since the length is the divisor.
void Normalise(float v[3])
{
    const float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    v[0] /= len;
    v[1] /= len;
    v[2] /= len;
}

void Cross(const float a[3], const float b[3], float out[3])
{
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

float Dot(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// A row vector (x, y, z, 1) times a matrix, w dropped.
void Transform(const float m[16], float x, float y, float z, float out[3])
{
    for (int c = 0; c < 3; ++c) out[c] = x * m[c] + y * m[4 + c] + z * m[8 + c] + m[12 + c];
}

void Derive()
{
    // World-view comes first because the next product reads it. A value written directly to either
    // product slot lasts only until this runs.
    Matrix_Multiply(g_MatrixSet.m[MATRIX_WORLD_VIEW], g_MatrixSet.m[MATRIX_WORLD], g_MatrixSet.m[MATRIX_VIEW]);
    Matrix_Multiply(g_MatrixSet.m[MATRIX_WORLD_VIEW_PROJECTION], g_MatrixSet.m[MATRIX_WORLD_VIEW], g_MatrixSet.m[MATRIX_PROJECTION]);
}
}  // namespace

void Matrix_Identity(float out[16])
{
    std::fill(out, out + 16, 0.0f);
    out[0] = out[5] = out[10] = out[15] = 1.0f;
}

void Matrix_Multiply(float out[16], const float a[16], const float b[16])
{
    // The product is built in a local array, so out may be the same array as a or b.
    float r[16];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r[4 * i + j] = a[4 * i] * b[j] + a[4 * i + 1] * b[4 + j] + a[4 * i + 2] * b[8 + j] + a[4 * i + 3] * b[12 + j];
    std::memcpy(out, r, sizeof r);
}

float* Matrix_Mul(float out[16], const float a[16], const float b[16])
{
    Matrix_Multiply(out, a, b);
    return out;
}

// Inverts in place: inv collects the transposed cofactors, and dividing them by the determinant
// gives the inverse. On a zero determinant it returns false and m keeps its old contents.
bool Matrix_Invert(float m[16])
{
    float inv[16];
    inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] + m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
    inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] - m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
    inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] + m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
    inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] - m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
    inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] - m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
    inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] + m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
    inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] - m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
    inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] + m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
    inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] + m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
    inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] - m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
    inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] + m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
    inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] - m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
    inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] - m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
    inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] + m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
    inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] - m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
    inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] + m[8] * m[1] * m[6] - m[8] * m[2] * m[5];
    // The first row of m times the first column of inv is the determinant, so cofactors already
    // computed are reused.
    const float det = m[0] * inv[0] + m[1] * inv[4] + m[2] * inv[8] + m[3] * inv[12];
    if (det == 0.0f) return false;
    for (int i = 0; i < 16; ++i) m[i] = inv[i] / det;
    return true;
}

// The camera axes become the columns and the negated eye position along those axes the last row,
// so the eye maps to the origin and the target lies on positive z. Eye and target must differ, and
// up must not be parallel to the line between them.
void Matrix_BuildLookAt(float out[16], const float eye[3], const float target[3], const float up[3])
{
    float z[3] = {target[0] - eye[0], target[1] - eye[1], target[2] - eye[2]};
    Normalise(z);
    float u[3] = {up[0], up[1], up[2]};
    Normalise(u);
    float x[3], y[3];
    Cross(u, z, x);
    Normalise(x);
    // Recomputing y from z and x makes the axes perpendicular even when up is only roughly
    // upright.
    Cross(z, x, y);
    Normalise(y);
    const float r[16] = {x[0], y[0], z[0], 0, x[1], y[1], z[1], 0, x[2], y[2], z[2], 0, -Dot(x, eye), -Dot(y, eye), -Dot(z, eye), 1};
    std::memcpy(out, r, sizeof r);
}

void Matrix_BuildOrtho(float out[16], float width, float height, float zNear, float zFar)
{
    Matrix_Identity(out);
    // Sizes or depths that would divide by zero leave the identity as the result.
    if (width == 0.0f || height == 0.0f || zNear == zFar) return;
    out[0] = 2.0f / width;
    out[5] = 2.0f / height;
    // Maps zNear to 0 and zFar to 1: with 1 and 101 the scale is 0.01 and the offset -0.01, so z =
    // 101 gives 1.01 - 0.01 = 1.
    out[10] = 1.0f / (zFar - zNear);
    out[14] = zNear / (zNear - zFar);
    out[15] = 1.0f;
}

void Matrix_BuildPerspective(float out[16], float width, float height, float zNear, float zFar)
{
    Matrix_Identity(out);
    if (width == 0.0f || height == 0.0f || zNear == zFar) return;
    std::fill(out, out + 16, 0.0f);
    out[0] = 2.0f * zNear / width;
    out[5] = 2.0f * zNear / height;
    out[10] = zFar / (zFar - zNear);
    // Copies z into w, so the later divide by w shrinks distant points. A non-zero element 11 is
    // also how GR_SetViewFromMatrices recognises a perspective projection.
    out[11] = 1.0f;
    out[14] = -zNear * zFar / (zFar - zNear);
}

void Matrix_BuildPerspectiveFov(float out[16], float fov, float aspect, float zNear, float zFar)
{
    Matrix_Identity(out);
    if (fov == 0.0f || aspect == 0.0f || zNear == zFar) return;
    std::fill(out, out + 16, 0.0f);
    // fov is the vertical angle in radians, not degrees: 1.5708 gives t = 1 and out[5] = 1, and an
    // aspect of 2 then makes out[0] 0.5.
    const float t = std::tan(fov / 2.0f);
    out[5] = 1.0f / t;
    out[0] = (1.0f / t) / aspect;
    out[10] = zFar / (zFar - zNear);
    out[11] = 1.0f;
    out[14] = -zNear * zFar / (zFar - zNear);
}

void Matrix_BuildRotationZ(float out[16], float degrees)
{
    std::fill(out, out + 16, 0.0f);
    const float a = degrees * kDegToRad;
    // With row vectors, 90 degrees takes (1, 0) to (0, -1), which is anticlockwise where y grows
    // downwards.
    out[0] = std::cos(a);
    out[1] = -std::sin(a);
    out[4] = std::sin(a);
    out[5] = std::cos(a);
    out[10] = out[15] = 1.0f;
}

void GR_ResetMatrices()
{
    // The product slots need no Derive here, because the product of identities is the identity.
    for (auto& m : g_MatrixSet.m) Matrix_Identity(m);
    g_ViewProjChanged = true;
    g_D3DDirty |= D3DDIRTY_MATRICES;
}

void GR_GetMatrix(int index, float out[16])
{
    // An index outside 0..4 leaves out as the caller had it.
    if (index < 0 || index > 4) return;
    std::memcpy(out, g_MatrixSet.m[index], 64);
}

void GR_SetMatrix(int index, const float m[16])
{
    if (!GR_D3D_DeviceExists()) return;
    // Pending vertices belong to the old matrices, so they are flushed before the set changes.
    VertexBuilder_Flush();
    std::memcpy(g_MatrixSet.m[index], m, 64);
    Derive();
    Shader_LoadMatrices();
    g_D3DDirty |= D3DDIRTY_MATRICES;
    if (index <= MATRIX_PROJECTION) g_ViewProjChanged = true;
}

// A null argument keeps the current matrix of that slot, and changing several at once costs a
// single flush and shader load.
void GR_SetViewProjection(const float* world, const float* view, const float* projection)
{
    if (!GR_D3D_DeviceExists()) return;
    VertexBuilder_Flush();
    if (world) std::memcpy(g_MatrixSet.m[MATRIX_WORLD], world, 64);
    if (view) std::memcpy(g_MatrixSet.m[MATRIX_VIEW], view, 64);
    if (projection) std::memcpy(g_MatrixSet.m[MATRIX_PROJECTION], projection, 64);
    if (view || projection) g_ViewProjChanged = true;
    if (view || world)
        Matrix_Multiply(g_MatrixSet.m[MATRIX_WORLD_VIEW], g_MatrixSet.m[MATRIX_WORLD], g_MatrixSet.m[MATRIX_VIEW]);
    // Needed whichever argument was given, since this product depends on all three matrices.
    Matrix_Multiply(g_MatrixSet.m[MATRIX_WORLD_VIEW_PROJECTION], g_MatrixSet.m[MATRIX_WORLD_VIEW], g_MatrixSet.m[MATRIX_PROJECTION]);
    Shader_LoadMatrices();
    g_D3DDirty |= D3DDIRTY_MATRICES;
}

// projection is always read; view is needed only when one of the inverses is null and must be
// computed here.
void GR_SetViewFromMatrices(const float* view, const float* projection, const float* inverseView, const float* inverseViewProj)
{
    // A perspective view has no single room rectangle, so the whole room is taken as the view,
    // unrotated.
    if (projection[11] != 0.0f) {
        float w = 1.0f, h = 1.0f;
        if (g_pfnMatrixRoomSize) g_pfnMatrixRoomSize(&w, &h);
        g_CurrentView[0] = 0;
        g_CurrentView[1] = 0;
        g_CurrentView[2] = w;
        g_CurrentView[3] = h;
        g_CurrentView[4] = 0;
        GR_SetCullRect(0, 0, w, h, 0);
        return;
    }
    float iv[16], ivp[16];
    if (inverseView) {
        std::memcpy(iv, inverseView, 64);
    } else {
        std::memcpy(iv, view, 64);
        Matrix_Invert(iv);
    }
    if (inverseViewProj) {
        std::memcpy(ivp, inverseViewProj, 64);
    } else {
        Matrix_Multiply(ivp, view, projection);
        Matrix_Invert(ivp);
    }
    float px[3], nx[3], py[3], ny[3];
    // Takes the middles of the right, left, top and bottom screen edges back into the room. The
    // distances between opposite points are the view's width and height, whatever its rotation.
    Transform(ivp, 1, 0, 0, px);
    Transform(ivp, -1, 0, 0, nx);
    Transform(ivp, 0, 1, 0, py);
    Transform(ivp, 0, -1, 0, ny);
    auto dist = [](const float a[3], const float b[3]) {
        return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
    };
    const float width = dist(px, nx), height = dist(py, ny);
    // The last row of the inverse view is the camera position, the centre of the view: a camera at
    // x = 320 with width 640 gives a left edge of 0.
    const float x = iv[12] - width / 2, y = iv[13] - height / 2;
    const float dx = py[0] - ny[0], dy = py[1] - ny[1];
    // The clamp keeps rounding from pushing the ratio past 1, where acos has no result.
    float a = std::acos(std::clamp(dy / height, -1.0f, 1.0f));
    // acos covers only half a turn, so the sign of dx picks the other half: dy = 0 with dx
    // negative becomes 270 instead of 90.
    if (dx / height < 0) a = 6.2831855f - a;
    const float angle = a / 6.2831855f * 360.0f;
    g_CurrentView[0] = x;
    g_CurrentView[1] = y;
    g_CurrentView[2] = width;
    g_CurrentView[3] = height;
    g_CurrentView[4] = angle;
    GR_SetCullRect(x, y, width, height, angle);
}

void GR_SetCullRect(float x, float y, float w, float h, float angle)
{
    // An almost unrotated view keeps its own edges, widened by just under one unit on each side.
    if (std::fabs(angle) < 0.001f) {
        g_CullRect[0] = x - 0.999f;
        g_CullRect[1] = y - 0.999f;
        g_CullRect[2] = x + w + 0.999f;
        g_CullRect[3] = y + h + 0.999f;
        return;
    }
    const float a = angle * 3.14159265f / 180.0f;
    const float c = std::fabs(std::cos(a)), s = std::fabs(std::sin(a));
    // Size of the upright box around the rotated view, kept on the same centre: 640 x 480 at the
    // origin turned by 90 degrees gives W = 480 and H = 640, so left is 80, right 560, top -80 and
    // bottom 560.
    const float W = c * w + s * h, H = s * w + c * h;
    g_CullRect[0] = x + (w - W) / 2;
    g_CullRect[2] = x + (w + W) / 2;
    g_CullRect[1] = y + (h - H) / 2;
    g_CullRect[3] = y + (h + H) / 2;
}
