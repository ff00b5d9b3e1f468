// The gain effect and the one-pole parameter smoothing.
#include "Files/Sound/Effects/AudioEffect.h"

#include <cmath>

namespace {

constexpr float kGainExponent = -0.026179938f;  // nearest float to -2 pi / 240
constexpr float kMaxGain = 3.4028235e38f;

float ClampGain(float value)
{
    if (!(value >= 0.0f)) return 0.0f;  // a NaN too: a NaN gain would turn every sample of the bus into NaN
    return value < kMaxGain ? value : kMaxGain;
}

}  // namespace

void SmoothedParam::Init(float exponent, float value)
{
    // The two factors add up to 1. For the gain exponent they are about 0.974 and 0.026.
    coeff = expf(exponent);
    oneMinusCoeff = 1.0f - coeff;
    target = value;
    current = value;
}

GainEffect::GainEffect() { gain.Init(kGainExponent, 1.0f); }

GainEffect::GainEffect(const float* params)
{
    gain.Init(kGainExponent, 1.0f);
    SetBypass(params[0]);
    const float v = ClampGain(params[1]);
    gain.target = gain.current = v;
    posted.store(v);
}

void GainEffect::Process(float* samples, int32_t channels, int32_t frames)
{
    // Clearing the flag before reading the value means a gain posted in between raises the flag
    // again and is taken next block. Writing both target and current makes the new gain apply at
    // once, without a glide.
    if (changed.exchange(false, std::memory_order_acq_rel)) gain.target = gain.current = posted.load(std::memory_order_relaxed);
    for (int32_t f = 0; f < frames; ++f) {
        // The smoothing advances on bypassed frames as well.
        const float g = gain.Next();
        if (Bypassed()) continue;
        float* frame = samples + static_cast<size_t>(f) * static_cast<size_t>(channels);
        for (int32_t c = 0; c < channels; ++c) frame[c] *= g;
    }
}

void GainEffect::SetParam(uint64_t index, float value)
{
    if (index == 0) SetBypass(value);
    else if (index == 1) SetGain(value);
}

void GainEffect::SetGain(float value)
{
    // The value is stored before the flag, whose release pairs with the acquire in Process, so a
    // raised flag guarantees that this gain or a later one is read.
    posted.store(ClampGain(value), std::memory_order_relaxed);
    changed.store(true, std::memory_order_release);
}
