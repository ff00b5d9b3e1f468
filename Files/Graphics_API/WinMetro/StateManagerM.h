// The render-state manager: the 36 render states and 8 x 10 sampler states that scripts and
// engine code set, their marks against what the device side last received, the commit into the
// device-side state cache at every batch flush, and the 32-entry state stack.
#pragma once

#include <cstdint>

struct GPUTexture;

constexpr int RENDER_STATE_COUNT = 36;
constexpr int SAMPLER_STAGES = 8;
constexpr int SAMPLER_STATES = 10;
constexpr int STATE_STACK_DEPTH = 32;

// Render state numbers.
enum RenderStateId : int {
    RS_ZTESTENABLE = 1, RS_FILLMODE = 2, RS_ZWRITEENABLE = 4, RS_ALPHATESTENABLE = 5, RS_SRCBLEND = 6,
    RS_DESTBLEND = 7, RS_CULLMODE = 8, RS_ZFUNC = 9, RS_ALPHAREF = 10, RS_ALPHAFUNC = 11, RS_ALPHABLENDENABLE = 12,
    RS_FOGENABLE = 13, RS_FOGCOLOR = 15, RS_FOGSTART = 17, RS_FOGEND = 18, RS_LIGHTING = 21, RS_COLORWRITEENABLE = 24,
    RS_STENCILENABLE = 25, RS_STENCILFAIL = 26, RS_STENCILZFAIL = 27, RS_STENCILPASS = 28, RS_STENCILFUNC = 29,
    RS_STENCILREF = 30, RS_STENCILMASK = 31, RS_STENCILWRITEMASK = 32, RS_SEPARATEALPHABLENDENABLE = 33,
    RS_SRCBLENDALPHA = 34, RS_DESTBLENDALPHA = 35,
};
// Sampler state numbers.
enum SamplerStateId : int {
    SS_MAGFILTER = 0, SS_MINFILTER = 1, SS_ADDRESSU = 2, SS_ADDRESSV = 3, SS_MIPFILTER = 4, SS_MINMIP = 5,
    SS_MAXMIP = 6, SS_MIPBIAS = 7, SS_MAXANISO = 8, SS_MIPENABLE = 9,
};

class RenderStateManager {
public:
    uint64_t dirtyRender = 0;                                   // bit n = render state n
    uint64_t dirtySampler[2] = {0, 0};                          // bit k = stage * 10 + state
    uint32_t committedRender[RENDER_STATE_COUNT] = {};          // last handed to the state cache
    uint32_t committedSampler[SAMPLER_STAGES * SAMPLER_STATES] = {};
    GPUTexture* stageTexture[SAMPLER_STAGES] = {};              // current texture per stage
    uint32_t render[RENDER_STATE_COUNT] = {};                   // current (floats as their bits)
    uint32_t sampler[SAMPLER_STAGES * SAMPLER_STATES] = {};
    uint64_t anyDirty = 0;                                      // non-zero while any dirty bit is set
    struct Entry {
        uint32_t render[RENDER_STATE_COUNT];
        uint32_t sampler[SAMPLER_STAGES * SAMPLER_STATES];
        GPUTexture* textures[SAMPLER_STAGES];
    };
    Entry stack[STATE_STACK_DEPTH] = {};
    int32_t depth = 0;                                          // 0..31

    void SetRenderState(int n, uint32_t value);
    void SetSamplerState(int stage, int state, uint32_t value);
    uint32_t GetRenderState(int n) const;
    uint32_t GetSamplerState(int stage, int state) const;
    uint32_t GetCommittedSamplerState(int stage, int state) const;
    void SetStageTexture(int stage, GPUTexture* texture);
    void ForgetTexture(GPUTexture* texture);
    void CommitDirty();
    void Flush();
    void SetDefaults();
    void PushStates();
    void PopStates(bool restoreTextures);
    uint32_t PeekPrevState(int n) const;
    int DumpStates(uint8_t* out) const;  // 35 four-byte values (states 1..35); returns 35
    // All 8 stages' filters to linear (on) or point (off).
    void ResetSamplerStates(bool on);

private:
    void UpdateAnyDirty() { anyDirty = dirtyRender | dirtySampler[0] | dirtySampler[1]; }
};
extern RenderStateManager g_RenderStateManager;

// Float-valued states travel as their bits.
uint32_t RenderState_FloatBits(float v);
float RenderState_BitsFloat(uint32_t v);

void GR_SetBlendMode(int32_t mode);
void GR_SetLightingEnable(bool on);
void GR_SetTextureInterpolation(bool on);
bool GR_GetTextureInterpolation();
bool GR_IsInterpolationOn();
void GR_ResetDefaultStates();
// True for games whose data major version is below 2 (z test also sets z write).
extern bool (*g_pfnStatesMajorVersion1)();
