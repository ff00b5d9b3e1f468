// Drawing services: depth clamping, the view matrices' up vector, surface target lookups.
#include <gtest/gtest.h>

#include <cmath>

#include "Files/Graphics/DrawServices.h"

namespace {

TEST(DrawServices, DepthClamp) {
    struct Case {
        float in, out;
    } cases[] = {{20000, 16000}, {-20000, -16000}, {-16000, -16000}, {16000, 16000}, {12.5f, 12.5f}};
    for (const Case& c : cases) {
        Draw_SetDepth(c.in);
        EXPECT_EQ(Draw_GetDepth(), c.out) << c.in;
        EXPECT_EQ(Layer_ClampDepth(c.in), c.out) << c.in;
    }
    EXPECT_EQ(Layer_ClampDepth(NAN), -16000.0f);
}

TEST(DrawServices, ViewMatricesUpVectorAndProjection) {
    // The view matrix's second column is the camera's y axis, which for a camera looking along
    // +z is the up vector.
    struct Case {
        float angle, upX, upY;
    } cases[] = {{0, 0, 1}, {90, -1, 0}, {180, 0, -1}};
    for (const Case& c : cases) {
        GR_SetViewMatrices(10, 20, 200, 100, c.angle);
        const DrawMatrix& v = g_DrawServices.view;
        EXPECT_NEAR(v.m[0][1], c.upX, 1e-6) << c.angle;
        EXPECT_NEAR(v.m[1][1], c.upY, 1e-6) << c.angle;
    }
    GR_SetViewMatrices(10, 20, 200, 100, 0);
    const DrawMatrix& v = g_DrawServices.view;
    // The centre (110, 70) maps to x = y = 0 in view space, 16000 in front of the eye.
    float px = 110 * v.m[0][0] + 70 * v.m[1][0] + v.m[3][0];
    float py = 110 * v.m[0][1] + 70 * v.m[1][1] + v.m[3][1];
    float pz = 110 * v.m[0][2] + 70 * v.m[1][2] + v.m[3][2];
    EXPECT_NEAR(px, 0, 1e-3);
    EXPECT_NEAR(py, 0, 1e-3);
    EXPECT_NEAR(pz, 16000, 1e-2);
    EXPECT_FLOAT_EQ(g_DrawServices.projection.m[0][0], 2.0f / 200);
    EXPECT_FLOAT_EQ(g_DrawServices.projection.m[1][1], -2.0f / 100);
    EXPECT_TRUE(g_DrawServices.projectionSet);
    EXPECT_TRUE(g_DrawServices.spriteCullingOff);
    EXPECT_EQ(g_DrawServices.projectionFar, 32000.0f);
    // The device's own orthographic builder: a rectangle of no width gives the identity.
    GR_SetViewMatrices(0, 0, 0, 100, 0);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_EQ(g_DrawServices.projection.m[r][c], r == c ? 1.0f : 0.0f) << r << c;
}

TEST(DrawServices, SurfaceTargetInCurrentSlotsOrSavedStack) {
    SurfaceStackEntry stack[2] = {{{5, -1, -1, -1}}, {{-1, 7, -1, -1}}};
    g_DrawServices.stack = stack;
    g_DrawServices.stackCount = 2;
    g_DrawServices.currentTargets[0] = 3;
    EXPECT_TRUE(GR_Surface_IsTarget(3));
    EXPECT_TRUE(GR_Surface_IsTarget(5)) << "held only by a saved entry";
    EXPECT_TRUE(GR_Surface_IsTarget(7));
    EXPECT_FALSE(GR_Surface_IsTarget(9));
    g_DrawServices.stackCount = 0;
    EXPECT_FALSE(GR_Surface_IsTarget(5));
    EXPECT_TRUE(GR_Surface_IsTarget(3));
    g_DrawServices.stack = nullptr;
    g_DrawServices.currentTargets[0] = -1;
}

}  // namespace
