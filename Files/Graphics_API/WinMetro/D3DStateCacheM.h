// The device-side state cache: a copy of the render states filled by the state manager's
// commits, turned before each draw into the device's blend, depth-stencil, raster and sampler
// states and into the built-in shaders' constants; the built-in shaders (colour, textured,
// normal, lit) that emulate alpha test, fog and eight lights; and the light table.
#pragma once

#include <cstdint>

namespace gpu {
struct Program;
struct Layout;
}

// Dirty bits of the state objects record.
constexpr uint32_t D3DDIRTY_MATRICES = 0x1;
constexpr uint32_t D3DDIRTY_BLEND = 0x2;
constexpr uint32_t D3DDIRTY_DEPTH = 0x4;
constexpr uint32_t D3DDIRTY_RASTER = 0x8;
constexpr uint32_t D3DDIRTY_SAMPLER0 = 0x10;  // << stage
constexpr uint32_t D3DDIRTY_PMATERIAL = 0x1000;
constexpr uint32_t D3DDIRTY_VMATERIAL = 0x2000;
constexpr uint32_t D3DDIRTY_LIGHTS = 0x4000;
constexpr uint32_t D3DDIRTY_CONSTANTS = D3DDIRTY_MATRICES | D3DDIRTY_PMATERIAL | D3DDIRTY_VMATERIAL | D3DDIRTY_LIGHTS;

struct D3DStateCache {
    int32_t srcBlend, destBlend, srcBlendAlpha, destBlendAlpha;
    int32_t colourWriteMask;         // low 4 bits
    bool blendEnable, depthEnable;
    int32_t zFunc;
    bool zWrite, lightingEnable;
    int32_t cullMode, fillMode;
    uint32_t magFilter[8], minFilter[8], mipFilter[8], addressU[8], addressV[8];
    uint32_t minMip[8], maxMip[8], mipBias[8];  // float bits
    uint32_t maxAniso[8];
    bool alphaTestEnable;
    int32_t alphaRef;                // 0..255
    bool fogEnable;
    uint32_t fogColour;              // red in bits 0-7
    float fogStart, fogEnd;
    bool stencilEnable;
    int32_t stencilRef;
    uint32_t stencilReadMask, stencilWriteMask;
    int32_t stencilFunc, stencilFail, stencilDepthFail, stencilPass;
};
extern D3DStateCache g_D3DStateCache;
extern uint32_t g_D3DDirty;  // dirty word of the state objects record

// The light table.
struct Light {
    int32_t kind;       // 0 directional, 1 point
    bool enabled;
    float x, y, z;      // direction or position
    float range;
    float r, g, b, a;   // 0..1
};
extern Light g_Lights[8];
extern float g_AmbientColour[4];

// Built-in programs; the plain ones draw while fog and the alpha test are off, the white one
// plain textured vertices that are all opaque white.
enum BuiltinProgram : int {
    BUILTIN_COLOUR = 0, BUILTIN_TEXTURED, BUILTIN_NORMAL, BUILTIN_LIT, BUILTIN_COLOUR_PLAIN, BUILTIN_TEXTURED_PLAIN,
    BUILTIN_TEXTURED_WHITE, BUILTIN_COUNT
};
// The built-in program that draws vertices of a format's usage mask under the current states of
// the state cache (-1: none reads such vertices). white: every vertex's colour is opaque white.
int GR_D3D_BuiltinProgramFor(int32_t usageMask, bool white = false);
gpu::Program* GR_D3D_BuiltinProgram(int which);
// Layouts of the built-in formats 16, 24, 36 with their programs.
gpu::Layout* GR_D3D_BuiltinLayout(int formatId, int program);
// The built-in program the next GR_D3D_ApplyStates uploads constants to (-1: a script shader).
extern int32_t g_BuiltinProgramBound;

void GR_D3D_SetRenderState(int n, uint32_t value);
void GR_D3D_SetSamplerState(int stage, int state, uint32_t value);
void GR_D3D_ApplyStates(bool applyConstants);
void GR_D3D_SaveStates();
void GR_D3D_RestoreStates();
void GR_D3D_ResetStateCache();
void GR_D3D_ReleaseStateObjects();
int GR_D3D_BuildSamplers();
bool GR_D3D_CreateBuiltinShaders();
void GR_D3D_ReleaseBuiltinShaders();
void GR_D3D_MarkAllDirty();
// Marks the sampler state of a stage dirty (binding a texture to an empty stage).
void GR_D3D_MarkSamplerDirty(int stage);
// Drops the cached input layouts of a vertex format (the format was deleted).
void GR_D3D_ForgetFormatLayouts(int32_t formatId);

void Light_DefineDirection(int n, float dx, float dy, float dz, uint32_t colour);
void Light_DefinePoint(int n, float x, float y, float z, float range, uint32_t colour);
void Light_Enable(int n, bool enable);
void Light_DefineAmbient(uint32_t colour);
