// The drawing primitives the physics debug views use (room pixels, the current draw colour).
// At start-up they are the engine's own (PhysicsDraw_UseEnginePrimitives): the engine's draw
// colour, which they leave set, its draw alpha, circle precision and pixel offsets.
#pragma once

#include <cstdint>

struct PhysicsDrawHooks {
    // The draw colour (0xBBGGRR); setting it keeps the draw alpha.
    void (*setColour)(uint32_t colour) = nullptr;
    void (*line)(float x1, float y1, float x2, float y2) = nullptr;
    void (*triangle)(float x1, float y1, float x2, float y2, float x3, float y3, bool outline) = nullptr;
    // An ellipse in the box from (x1, y1) to (x2, y2), at the current circle precision.
    void (*ellipse)(float x1, float y1, float x2, float y2, bool outline) = nullptr;
};
extern PhysicsDrawHooks g_PhysicsDraw;

// The engine's draw colour, Draw_Line, Draw_Triangle and Draw_Ellipse.
void PhysicsDraw_UseEnginePrimitives();

// Lines, triangles and ellipses as untextured vertices of the vertex batch, in the colour last
// set (opaque), at the current draw depth.
void PhysicsDraw_UseVertexBatch();
