// The bitcrusher: each channel's input, scaled and clipped, is captured every factor frames,
// held, quantised to resolution bits and mixed with the dry signal.
#include <cmath>

#include "Files/Sound/Effects/AudioEffects.h"

namespace {

constexpr float kExponent = -0.0087266462f;  // nearest float to -2 pi / 720
constexpr float kBig = 3.4028235e38f;

}  // namespace

BitcrusherEffect::BitcrusherEffect(const float* params)
{
    gain.Init(kExponent, 0.0f);
    SetBypass(params[0]);
    gain.target = gain.current = Effect_Clamp(params[1], 0.0f, kBig);
    factor = static_cast<int32_t>(Effect_Clamp(params[2], 1.0f, 100.0f));
    resolution = static_cast<int32_t>(Effect_Clamp(params[3], 2.0f, 16.0f));
    mix.SetTarget(Effect_Clamp(params[4], 0.0f, 1.0f));
    mix.Snap();
}

void BitcrusherEffect::SetParam(uint64_t index, float value) { mailbox.Post(index, value); }

void BitcrusherEffect::Process(float* samples, int32_t channels, int32_t frames)
{
    mailbox.Take([this](int row, float v) {
        switch (row) {
            case 0: SetBypass(v); break;
            case 1: gain.target = Effect_Clamp(v, 0.0f, kBig); break;
            case 2: factor = static_cast<int32_t>(Effect_Clamp(v, 1.0f, 100.0f)); break;
            case 3: resolution = static_cast<int32_t>(Effect_Clamp(v, 2.0f, 16.0f)); break;
            case 4: mix.SetTarget(Effect_Clamp(v, 0.0f, 1.0f)); break;
            default: break;
        }
    });
    const int32_t n = channels < 8 ? channels : 8;
    // resolution changes only in the hand-over above, so the scale holds for the whole block.
    const int32_t L = static_cast<int32_t>(std::pow(2.0, resolution - 1));
    for (int32_t f = 0; f < frames; ++f) {
        const float g = gain.Next();
        const float m = mix.Next();
        const bool off = Bypassed();
        float* frame = samples + static_cast<size_t>(f) * static_cast<size_t>(channels);
        for (int32_t c = 0; c < n; ++c) {
            float x = frame[c];
            if (holdCounter == 0) heldSamples[c] = Effect_Clamp(g * x, -1.0f, 1.0f);
            if (off) continue;
            const float s = heldSamples[c];
            const float q = static_cast<float>(s > 0 ? L - 1 : L);
            heldSamples[c] = std::round(q * s) / q;
            x = (1.0f - m) * x;
            frame[c] = m * heldSamples[c] + x;
        }
        holdCounter = (holdCounter + 1) % static_cast<uint64_t>(factor);
    }
}
