// The reverb: per channel, eight damped feedback combs in parallel and four all-passes in
// series, with fixed delay lengths; the wet share moves in a linear ramp. Size and damping are
// applied to all 64 combs on the mixer thread at the start of a block, so no block sees some
// combs changed and others not.
#include "Files/Sound/Effects/AudioEffects.h"
#include "Platform/MemoryManager.h"

namespace {

const uint64_t kCombLengths[8] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
const uint64_t kAllPassLengths[4] = {556, 441, 341, 225};
constexpr uint64_t kSpread = 23;

}  // namespace

Reverb1Effect::Reverb1Effect(const float* params)
{
    combs.reserve(64);
    allPasses.reserve(32);
    for (int pair = 0; pair < 4; ++pair) {
        for (uint64_t spread : {uint64_t{0}, kSpread})
            for (uint64_t length : kCombLengths) {
                Comb& comb = combs.emplace_back();
                comb.length = length + spread;
                comb.buffer = static_cast<float*>(MemoryManager_Alloc(comb.length * sizeof(float), "Files/Sound/Effects/Reverb1", 22, true));
            }
        for (uint64_t spread : {uint64_t{0}, kSpread})
            for (uint64_t length : kAllPassLengths) {
                AllPass& ap = allPasses.emplace_back();
                ap.length = length + spread;
                ap.buffer = static_cast<float*>(MemoryManager_Alloc(ap.length * sizeof(float), "Files/Sound/Effects/Reverb1", 71, true));
            }
    }
    // The pass above appends the even channel's eight combs, then the odd channel's: channel c
    // owns combs 8c .. 8c + 7 and all-passes 4c .. 4c + 3.
    SetBypass(params[0]);
    ApplySize(params[1]);
    ApplyDamp(params[2]);
    mix.SetTarget(Effect_Clamp(params[3], 0.0f, 1.0f));
    mix.Snap();
    for (AllPass& ap : allPasses) ap.feedback = 0.5f;
}

Reverb1Effect::~Reverb1Effect()
{
    for (Comb& comb : combs) MemoryManager_Free(comb.buffer);
    for (AllPass& ap : allPasses) MemoryManager_Free(ap.buffer);
}

void Reverb1Effect::ApplySize(float value)
{
    roomSize = Effect_Clamp(value, 0.0f, 1.0f) * 0.28f + 0.7f;
    const float fb = Effect_Clamp(roomSize, 0.0f, 1.0f);
    for (Comb& comb : combs) comb.feedback = fb;
}

void Reverb1Effect::ApplyDamp(float value)
{
    damping = Effect_Clamp(value, 0.0f, 1.0f) * 0.4f;
    const float d1 = Effect_Clamp(damping, 0.0f, 1.0f);
    for (Comb& comb : combs) {
        comb.damp1 = d1;
        comb.damp2 = 1.0f - d1;
    }
}

void Reverb1Effect::SetParam(uint64_t index, float value) { mailbox.Post(index, value); }

void Reverb1Effect::Process(float* samples, int32_t channels, int32_t frames)
{
    mailbox.Take([this](int row, float v) {
        switch (row) {
            case 0: SetBypass(v); break;
            case 1: ApplySize(v); break;
            case 2: ApplyDamp(v); break;
            case 3: mix.SetTarget(Effect_Clamp(v, 0.0f, 1.0f)); break;
            default: break;
        }
    });
    const int32_t n = channels < 8 ? channels : 8;
    for (int32_t f = 0; f < frames; ++f) {
        float m = mix.Next();
        if (Bypassed()) m = 0.0f;
        float* frame = samples + static_cast<size_t>(f) * static_cast<size_t>(channels);
        for (int32_t c = 0; c < n; ++c) {
            const float s = frame[c];
            const float x = s * 0.015f;
            float sum = 0.0f;
            for (int k = 0; k < 8; ++k) {
                Comb& comb = combs[static_cast<size_t>(8 * c + k)];
                const float y = comb.buffer[comb.index];
                comb.filterStore = y * comb.damp2 + comb.filterStore * comb.damp1;
                comb.buffer[comb.index] = comb.filterStore * comb.feedback + x;
                comb.index = (comb.index + 1) % comb.length;
                sum += y;
            }
            float u = sum;
            for (int k = 0; k < 4; ++k) {
                AllPass& ap = allPasses[static_cast<size_t>(4 * c + k)];
                const float b = ap.buffer[ap.index];
                ap.buffer[ap.index] = b * ap.feedback + u;
                u = b - u;
                ap.index = (ap.index + 1) % ap.length;
            }
            frame[c] = (1.0f - m) * s + m * u;
        }
    }
}
