// The drawing primitives the physics debug views use (room pixels, the current draw colour).
// The engine's drawing layer installs its own; until then they draw through the vertex batch
// (PhysicsDraw_UseVertexBatch, installed at start-up).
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

// Lines, triangles and ellipses as untextured vertices of the vertex batch, in the colour last
// set (opaque), at the current draw depth.
void PhysicsDraw_UseVertexBatch();
