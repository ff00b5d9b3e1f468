// The drawing primitives of the physics debug views: the engine's own shapes in its draw colour,
// or, for callers that record vertices directly, lines, triangles and ellipses in the untextured
// 16-byte vertex format at the current draw depth, in the colour last set (opaque).
#include "Files/Physics/Physics_Draw.h"

#include <cmath>

#include "Files/Graphics/DrawServices.h"
#include "Files/Graphics/Graphics_Shape.h"
#include "Files/Graphics_API/WinMetro/VertexBuilderM.h"

namespace {
struct Vertex16 {
    float x, y, z;
    uint32_t colour;  // bytes red, green, blue, alpha
};

constexpr int ELLIPSE_SEGMENTS = 24;  // the engine's default circle precision
uint32_t g_colour = 0xFFFFFFFFu;

Vertex16* Alloc(int32_t type, int32_t n) { return static_cast<Vertex16*>(VertexBuilder_AllocVerts(type, nullptr, 16, n)); }

void SetColour(uint32_t colour) { g_colour = (colour & 0xFFFFFFu) | 0xFF000000u; }

void Line(float x1, float y1, float x2, float y2)
{
    Vertex16* v = Alloc(PRIM_LINELIST, 2);
    if (!v) return;
    const float z = Draw_GetDepth();
    v[0] = {x1, y1, z, g_colour};
    v[1] = {x2, y2, z, g_colour};
}

void Triangle(float x1, float y1, float x2, float y2, float x3, float y3, bool outline)
{
    if (outline) {
        Line(x1, y1, x2, y2);
        Line(x2, y2, x3, y3);
        Line(x3, y3, x1, y1);
        return;
    }
    Vertex16* v = Alloc(PRIM_TRIANGLELIST, 3);
    if (!v) return;
    const float z = Draw_GetDepth();
    v[0] = {x1, y1, z, g_colour};
    v[1] = {x2, y2, z, g_colour};
    v[2] = {x3, y3, z, g_colour};
}

void Ellipse(float x1, float y1, float x2, float y2, bool outline)
{
    const float cx = (x1 + x2) * 0.5f, cy = (y1 + y2) * 0.5f;
    const float rx = std::fabs(x2 - x1) * 0.5f, ry = std::fabs(y2 - y1) * 0.5f;
    Vertex16* v = Alloc(outline ? PRIM_LINELIST : PRIM_TRIANGLELIST, ELLIPSE_SEGMENTS * (outline ? 2 : 3));
    if (!v) return;
    const float z = Draw_GetDepth();
    auto at = [&](int k) {
        const float a = static_cast<float>(k) * 6.2831853f / ELLIPSE_SEGMENTS;
        return Vertex16{cx + rx * std::cos(a), cy + ry * std::sin(a), z, g_colour};
    };
    for (int k = 0; k < ELLIPSE_SEGMENTS; ++k) {
        if (outline) {
            *v++ = at(k);
            *v++ = at(k + 1);
        } else {
            *v++ = Vertex16{cx, cy, z, g_colour};
            *v++ = at(k);
            *v++ = at(k + 1);
        }
    }
}

void EngineTriangle(float x1, float y1, float x2, float y2, float x3, float y3, bool outline)
{
    Draw_Triangle(x1, y1, x2, y2, x3, y3, outline ? 1 : 0);
}

void EngineEllipse(float x1, float y1, float x2, float y2, bool outline) { Draw_Ellipse(x1, y1, x2, y2, outline ? 1 : 0); }
}  // namespace

void PhysicsDraw_UseEnginePrimitives()
{
    g_PhysicsDraw.setColour = Direct_draw_set_colour;
    g_PhysicsDraw.line = Draw_Line;
    g_PhysicsDraw.triangle = EngineTriangle;
    g_PhysicsDraw.ellipse = EngineEllipse;
}

void PhysicsDraw_UseVertexBatch()
{
    g_PhysicsDraw.setColour = SetColour;
    g_PhysicsDraw.line = Line;
    g_PhysicsDraw.triangle = Triangle;
    g_PhysicsDraw.ellipse = Ellipse;
}
