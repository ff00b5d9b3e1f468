// The script matrix and light built-ins: building and combining 4x4 matrices, reading and
// writing the current view, projection and world matrices, the 51-deep script matrix stack,
// the eight lights with the ambient colour and the lighting switch.
#pragma once

#include <cstdint>

// The script matrix stack: 51 entries, depth 0..50 (entry 0 the base).
struct MatrixStack {
    float m[51][16];
    int32_t depth;
};
extern MatrixStack g_MatrixStack;

// One light as the scripts defined it.
struct LightRecord {
    float enabled;       // 1.0 or 0.0
    int32_t type;        // 0 directional, 1 point
    float direction[4];
    float position[4];   // x, y, z, range
    float colour[4];     // red, green, blue, alpha (0..1)
};
extern LightRecord g_LightRecords[8];
extern uint32_t g_LightAmbient;   // alpha in the top byte
extern bool g_LightingOn;

// Registers the matrix and light built-ins (and resets the stack and the lights).
void Light_RegisterBuiltins();
