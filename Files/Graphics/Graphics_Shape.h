// Shape drawing: points, lines, wide lines, arrows, rectangles, round rectangles, circles,
// ellipses, triangles, buttons, health bars and clears, written straight into the vertex batch
// in the draw state's colour and alpha. The built-ins are thin wrappers; other subsystems (path,
// physics and particle debug drawing, the room drawer) call these cores directly.
//
// Outline flags are compared with 1 (an outline is drawn when the flag is exactly 1).
#pragma once

#include <cstdint>

// Vertex kinds of the shapes: coloured (16 bytes) and textured (24 bytes).
struct ShapeVertex16 {
    float x, y, z;
    uint32_t colour;
};
struct ShapeVertex24 {
    float u, v;
    uint32_t colour;
    float x, y, z;
};

void Draw_Point(float x, float y);
void Draw_PointColour(float x, float y, uint32_t c);
void Draw_Line(float x1, float y1, float x2, float y2);
void Draw_LineColour(float x1, float y1, float x2, float y2, uint32_t c1, uint32_t c2);
void Draw_LineWidth(float x1, float y1, float x2, float y2, float w);
void Draw_LineWidthColour(float x1, float y1, float x2, float y2, float w, uint32_t c1, uint32_t c2);
void Draw_Arrow(float x1, float y1, float x2, float y2, float size);
void Draw_Rectangle(float x1, float y1, float x2, float y2, int outline);
void Draw_RectangleColour(float x1, float y1, float x2, float y2, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, int outline);
void Draw_RoundRect(float x1, float y1, float x2, float y2, float rx, float ry, int outline);
void Draw_RoundRectColour(float x1, float y1, float x2, float y2, float rx, float ry, uint32_t c1, uint32_t c2, int outline);
void Draw_Circle(float x, float y, float r, int outline);
void Draw_CircleColour(float x, float y, float r, uint32_t c1, uint32_t c2, int outline);
void Draw_Ellipse(float x1, float y1, float x2, float y2, int outline);
void Draw_EllipseColour(float x1, float y1, float x2, float y2, uint32_t c1, uint32_t c2, int outline);
void Draw_Triangle(float x1, float y1, float x2, float y2, float x3, float y3, int outline);
void Draw_TriangleColour(float x1, float y1, float x2, float y2, float x3, float y3, uint32_t c1, uint32_t c2, uint32_t c3,
                         int outline);
void Draw_Button(float x1, float y1, float x2, float y2, int up);
void Draw_Healthbar(float x1, float y1, float x2, float y2, float amount, uint32_t back, uint32_t cMin, uint32_t cMid,
                    uint32_t cMax, int32_t direction, bool showBack, bool showBorder);
// Flush the batch, then clear the bound targets (colour, depth 1 and stencil 0).
void Draw_Clear(uint32_t c);
void Draw_ClearAlpha(uint32_t c, float a);
