// The EQ's processing: its eight bands' DSP objects run in order over the block; with bypass the
// block leaves with its input values while the bands keep their histories current.
#include <cstring>

#include "Files/Sound/Effects/AudioEffects.h"

void EQEffect::SetParam(uint64_t index, float value)
{
    if (index == 0) SetBypass(value);
}

void EQEffect::Process(float* samples, int32_t channels, int32_t frames)
{
    const int32_t n = channels < 8 ? channels : 8;
    const size_t count = static_cast<size_t>(frames) * static_cast<size_t>(channels);
    if (dryCopy.size() < count) dryCopy.resize(count);
    if (count) std::memcpy(dryCopy.data(), samples, count * sizeof(float));
    for (std::weak_ptr<AudioEffect>& band : bands)
        if (std::shared_ptr<AudioEffect> effect = band.lock()) {
            if (n == channels) {
                effect->Process(samples, n, frames);
            } else {
                // Wider than 8 channels: only the first 8 of each frame pass the bands.
                for (int32_t f = 0; f < frames; ++f) effect->Process(samples + static_cast<size_t>(f) * channels, n, 1);
            }
        }
    if (Bypassed()) std::memcpy(samples, dryCopy.data(), count * sizeof(float));
}
