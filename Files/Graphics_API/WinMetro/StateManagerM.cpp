// The render-state manager (see StateManagerM.h).
#include "Files/Graphics_API/WinMetro/StateManagerM.h"

#include <cstring>

#include "Files/Graphics_API/WinMetro/D3DStateCacheM.h"
#include "Files/Graphics_API/WinMetro/Graphics_DisplayM.h"
#include "Files/Graphics_API/WinMetro/TexturesM.h"
#include "Files/Graphics_API/WinMetro/VertexBuilderM.h"
#include "Platform/Console.h"

// Holds the current render and sampler states beside the values last committed, with one dirty bit
// for each state that differs. Setters only change the current arrays and the bits; CommitDirty
// hands the marked states to the device-side cache and copies them to the committed arrays. Flush
// and SetDefaults mark everything, so that states are sent even when the two copies agree. The
// stack saves whole snapshots and restores them through the same setters. Textures take another
// path: they are recorded here but bound at once by GR_Texture_SetStage.
RenderStateManager g_RenderStateManager;
bool (*g_pfnStatesMajorVersion1)() = nullptr;

namespace {
const uint32_t kRenderDefaults[RENDER_STATE_COUNT] = {
    0,          // 0 not used
    0,          // 1 z test
    3,          // 2 fill mode
    2,          // 3
    1,          // 4 z write
    0,          // 5 alpha test
    5,          // 6 source blend
    6,          // 7 destination blend
    0,          // 8 cull mode
    4,          // 9 z function
    0,          // 10 alpha reference
    5,          // 11 alpha function
    1,          // 12 blend enable
    0,          // 13 fog enable
    0,          // 14
    0,          // 15 fog colour
    1,          // 16
    0,          // 17 fog start 0.0
    0x3F800000, // 18 fog end 1.0
    0, 0,       // 19, 20
    0,          // 21 lighting
    0,          // 22
    3,          // 23
    15,         // 24 colour write mask
    0,          // 25 stencil enable
    1, 1, 1,    // 26-28 stencil operations
    8,          // 29 stencil function
    0,          // 30 stencil reference
    0xFFFFFFFF, // 31 stencil read mask
    0xFFFFFFFF, // 32 stencil write mask
    0,          // 33 separate alpha
    5,          // 34 source alpha blend
    6,          // 35 destination alpha blend
};
// One stage's values in SamplerStateId order; SetDefaults repeats them for all 8 stages. The
// maximum mip is a float stored as its bits.
const uint32_t kSamplerDefaults[SAMPLER_STATES] = {1, 1, 1, 1, 1, 0, 0x41800000 /* 16.0 */, 0, 16, 2};

inline void SetBit(uint64_t* words, int k, bool on)
{
    // The word is k / 64 and the bit k % 64: sampler index 75 is bit 11 of word 1.
    const uint64_t bit = 1ull << (k & 63);
    if (on) words[k >> 6] |= bit;
    else words[k >> 6] &= ~bit;
}
}  // namespace

uint32_t RenderState_FloatBits(float v)
{
    // Copies the bits instead of converting: 1.0f becomes 0x3F800000, where a cast would give 1.
    uint32_t b;
    std::memcpy(&b, &v, 4);
    return b;
}

float RenderState_BitsFloat(uint32_t v)
{
    float f;
    std::memcpy(&f, &v, 4);
    return f;
}

// There is no range check here, unlike in the sampler setter: n must be 0 to 35.
void RenderStateManager::SetRenderState(int n, uint32_t value)
{
    if (render[n] == value) return;
    render[n] = value;
    // The mark is set against the committed value, not the previous one. With 1 committed, setting
    // 0 marks the state and setting 1 again clears the mark, so nothing is sent.
    SetBit(&dirtyRender, n, value != committedRender[n]);
    UpdateAnyDirty();
}

void RenderStateManager::SetSamplerState(int stage, int state, uint32_t value)
{
    if (stage < 0 || stage >= SAMPLER_STAGES || state < 0 || state >= SAMPLER_STATES) return;
    const int k = stage * SAMPLER_STATES + state;
    if (sampler[k] == value) return;
    sampler[k] = value;
    SetBit(dirtySampler, k, value != committedSampler[k]);
    UpdateAnyDirty();
}

uint32_t RenderStateManager::GetRenderState(int n) const
{
    return n >= 0 && n < RENDER_STATE_COUNT ? render[n] : 0;
}

uint32_t RenderStateManager::GetSamplerState(int stage, int state) const
{
    if (stage < 0 || stage >= SAMPLER_STAGES || state < 0 || state >= SAMPLER_STATES) return 0;
    return sampler[stage * SAMPLER_STATES + state];
}

uint32_t RenderStateManager::GetCommittedSamplerState(int stage, int state) const
{
    if (stage < 0 || stage >= SAMPLER_STAGES || state < 0 || state >= SAMPLER_STATES) return 0;
    return committedSampler[stage * SAMPLER_STATES + state];
}

void RenderStateManager::SetStageTexture(int stage, GPUTexture* texture)
{
    // Only records the texture so that PushStates can save it; the binding is done by the caller.
    if (stage >= 0 && stage < SAMPLER_STAGES) stageTexture[stage] = texture;
}

void RenderStateManager::ForgetTexture(GPUTexture* texture)
{
    for (GPUTexture*& t : stageTexture)
        if (t == texture) t = nullptr;
    // Saved entries below depth are cleaned too, or a later PopStates would bind a texture that
    // has been freed.
    for (int d = 0; d < depth; ++d)
        for (GPUTexture*& t : stack[d].textures)
            if (t == texture) t = nullptr;
}

void RenderStateManager::CommitDirty()
{
    for (int n = 0; n < RENDER_STATE_COUNT && dirtyRender; ++n) {
        if (!(dirtyRender >> n & 1)) continue;
        GR_D3D_SetRenderState(n, render[n]);
        committedRender[n] = render[n];
    }
    dirtyRender = 0;
    if (dirtySampler[0] | dirtySampler[1]) {
        for (int k = 0; k < SAMPLER_STAGES * SAMPLER_STATES; ++k) {
            if (!(dirtySampler[k >> 6] >> (k & 63) & 1)) continue;
            // The flat index splits back into stage and state: 75 is stage 7, state 5.
            GR_D3D_SetSamplerState(k / SAMPLER_STATES, k % SAMPLER_STATES, sampler[k]);
            committedSampler[k] = sampler[k];
        }
        dirtySampler[0] = dirtySampler[1] = 0;
    }
    anyDirty = 0;
}

void RenderStateManager::Flush()
{
    dirtyRender = ~0ull;
    dirtySampler[0] = dirtySampler[1] = ~0ull;
    // Only the states that exist are committed: the marks above the counts are dropped.
    dirtyRender &= (1ull << RENDER_STATE_COUNT) - 1;
    // The 80 sampler states fill the first word and 16 bits of the second. Without the mask
    // anyDirty would be computed from marks that match no state.
    dirtySampler[1] &= (1ull << (SAMPLER_STAGES * SAMPLER_STATES - 64)) - 1;
    CommitDirty();
}

void RenderStateManager::SetDefaults()
{
    for (int n = 1; n < RENDER_STATE_COUNT; ++n) committedRender[n] = kRenderDefaults[n];
    for (int s = 0; s < SAMPLER_STAGES; ++s)
        for (int k = 0; k < SAMPLER_STATES; ++k) committedSampler[s * SAMPLER_STATES + k] = kSamplerDefaults[k];
    std::memcpy(render, committedRender, sizeof render);
    std::memcpy(sampler, committedSampler, sizeof sampler);
    for (GPUTexture*& t : stageTexture) t = nullptr;
    // Current and committed values are equal by now, so the marks are set by hand; otherwise the
    // next commit would send nothing.
    dirtyRender = (1ull << RENDER_STATE_COUNT) - 1;
    dirtySampler[0] = ~0ull;
    dirtySampler[1] = (1ull << (SAMPLER_STAGES * SAMPLER_STATES - 64)) - 1;
    UpdateAnyDirty();
}

void RenderStateManager::PushStates()
{
    // depth is the index of the next free entry, so the latest snapshot is at depth - 1.
    Entry& e = stack[depth];
    std::memcpy(e.render, render, sizeof render);
    std::memcpy(e.sampler, sampler, sizeof sampler);
    std::memcpy(e.textures, stageTexture, sizeof stageTexture);
    if (depth < STATE_STACK_DEPTH - 1) ++depth;
    else DebugConsole.Output("GPU state stack has run out of space\n");
}

void RenderStateManager::PopStates(bool restoreTextures)
{
    if (depth > 0) --depth;
    else DebugConsole.Output("Attempting to drop below bottom of GPU state stack\n");
    const Entry& e = stack[depth];
    // Only states that differ go through the setter; they are marked here and reach the device at
    // a later commit.
    for (int n = 0; n < RENDER_STATE_COUNT; ++n)
        if (e.render[n] != render[n]) SetRenderState(n, e.render[n]);
    for (int k = 0; k < SAMPLER_STAGES * SAMPLER_STATES; ++k)
        if (e.sampler[k] != sampler[k]) SetSamplerState(k / SAMPLER_STATES, k % SAMPLER_STATES, e.sampler[k]);
    if (restoreTextures) {
        // Texture binds act on the device at once, so the pending batch is drawn before the first
        // one changes.
        VertexBuilder_Flush();
        GPUTexture* saved[SAMPLER_STAGES];
        std::memcpy(saved, e.textures, sizeof saved);
        for (int s = 0; s < SAMPLER_STAGES; ++s) GR_Texture_SetStage(s, saved[s]);
    }
}

uint32_t RenderStateManager::PeekPrevState(int n) const
{
    if (depth < 1) {
        DebugConsole.Output("RenderStateManager::PeekPrevState() - state stack is empty so nothing to read\n");
        return 0;
    }
    if (n < 0 || n >= RENDER_STATE_COUNT) return 0;
    // The entry the next PopStates would restore, read without moving depth.
    return stack[depth - 1].render[n];
}

int RenderStateManager::DumpStates(uint8_t* out) const
{
    // State n goes to byte 4 * (n - 1), so out needs room for 140 bytes. The return value counts
    // values, not bytes.
    for (int n = 1; n < RENDER_STATE_COUNT; ++n) std::memcpy(out + 4 * (n - 1), &render[n], 4);
    return 35;
}

void RenderStateManager::ResetSamplerStates(bool on)
{
    for (int s = 0; s < SAMPLER_STAGES; ++s) {
        SetSamplerState(s, SS_MAGFILTER, on ? 1 : 0);
        SetSamplerState(s, SS_MINFILTER, on ? 1 : 0);
    }
}

void GR_SetBlendMode(int32_t mode)
{
    // Mode 0 and unknown modes keep this pair. Alpha gets the same factors as colour below.
    uint32_t src = 5, dst = 6;
    switch (mode) {
    case 1: dst = 2; break;
    case 2: dst = 4; break;
    case 3: src = 1; dst = 4; break;
    default: break;
    }
    RenderStateManager& m = g_RenderStateManager;
    m.SetRenderState(RS_SRCBLEND, src);
    m.SetRenderState(RS_SRCBLENDALPHA, src);
    m.SetRenderState(RS_DESTBLEND, dst);
    m.SetRenderState(RS_DESTBLENDALPHA, dst);
}

void GR_SetLightingEnable(bool on) { g_RenderStateManager.SetRenderState(RS_LIGHTING, on ? 1 : 0); }

void GR_SetTextureInterpolation(bool on) { g_RenderStateManager.ResetSamplerStates(on); }

// Stage 0's magnification filter stands for all stages, which holds as long as the filters are set
// through ResetSamplerStates.
bool GR_GetTextureInterpolation() { return g_RenderStateManager.GetSamplerState(0, SS_MAGFILTER) == 1; }

bool GR_IsInterpolationOn() { return GR_GetTextureInterpolation(); }

void GR_ResetDefaultStates()
{
    if (!GR_D3D_DeviceExists()) return;
    g_VertexBuilder.textureStage = 0;
    GR_D3D_ResetStateCache();
    if (g_RenderStateManager.GetRenderState(RS_ALPHABLENDENABLE) != 1) g_RenderStateManager.SetRenderState(RS_ALPHABLENDENABLE, 1);
    GR_Texture_SetStage(0, nullptr);
    GR_SetTextureInterpolation(g_TextureInterpolation);
    VertexBuilder_Flush();
    // Comes last so that it includes the values set above, and sends every state whether marked or
    // not, because the cache was reset.
    g_RenderStateManager.Flush();
}
