// The tremolo: each channel's gain follows its own wavetable oscillator; odd channels run ahead
// of even ones by the phase offset.
#include <cmath>

#include "Files/Sound/Audio_Main.h"
#include "Files/Sound/Effects/AudioEffects.h"

namespace {

constexpr float kExponent = -0.0087266462f;  // nearest float to -2 pi / 720

}  // namespace

TremoloEffect::TremoloEffect(const float* params)
{
    intensity.Init(kExponent, 0.0f);
    SetBypass(params[0]);
    const uint64_t rate = static_cast<uint64_t>(Audio_GetOutputSampleRate());
    // Each oscillator derives its phase step from this rate: 5 Hz at 48000 Hz takes 9600 frames
    // per cycle.
    for (WavetableLFO& lfo : lfos) lfo.SetSampleRate(rate);
    Apply(1, params[1]);
    Apply(3, params[3]);
    Apply(4, params[4]);
    // Row 2 is set directly because Apply changes only the target, which would let the intensity
    // glide up from 0.
    intensity.target = intensity.current = Effect_Clamp(params[2], 0.0f, 1.0f);
}

void TremoloEffect::Apply(int row, float v)
{
    switch (row) {
        case 0: SetBypass(v); break;
        case 1:
            for (WavetableLFO& lfo : lfos) lfo.SetRate(v);
            break;
        case 2: intensity.target = Effect_Clamp(v, 0.0f, 1.0f); break;
        case 3:
            // SetPhaseOffset moves the phase by the difference from the previous offset, so
            // posting the same value twice shifts the odd channels once.
            for (int c = 1; c < 8; c += 2) lfos[c].SetPhaseOffset(v);
            break;
        case 4: {
            // The fraction is cut off, so 2.7 selects table 2.
            const int32_t shape = static_cast<int32_t>(Effect_Clamp(v, 0.0f, 4.0f));
            for (WavetableLFO& lfo : lfos) lfo.SetShape(shape);
            break;
        }
        default: break;
    }
}

void TremoloEffect::SetParam(uint64_t index, float value) { mailbox.Post(index, value); }

void TremoloEffect::Process(float* samples, int32_t channels, int32_t frames)
{
    mailbox.Take([this](int row, float v) { Apply(row, v); });
    const int32_t n = channels < 8 ? channels : 8;
    for (int32_t f = 0; f < frames; ++f) {
        const float I = intensity.Next();
        const bool off = Bypassed();
        float* frame = samples + static_cast<size_t>(f) * static_cast<size_t>(channels);
        for (int32_t c = 0; c < n; ++c) {
            // The oscillators advance during bypass too, which keeps the channels' phases in step.
            const float v = lfos[c].Next();
            // The gain is 1 - I + v * I: at I = 0.5 it swings between 0.5 and 1, so the tremolo
            // only attenuates.
            if (!off) frame[c] = (1.0f - I) * frame[c] + frame[c] * v * I;
        }
    }
}
