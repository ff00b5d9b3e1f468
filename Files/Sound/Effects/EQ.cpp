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
    // Wider blocks than 8 channels keep every channel in the dry copy, so bypass restores them all.
    const size_t width = static_cast<size_t>(channels);
    const size_t count = static_cast<size_t>(frames) * width;
    dryCopy.Resize(width, static_cast<uint64_t>(frames));
    if (count) std::memcpy(dryCopy.GetData(), samples, count * sizeof(float));
    for (std::weak_ptr<AudioEffect>& band : bands)
        if (std::shared_ptr<AudioEffect> effect = band.lock()) {
            if (n == channels) {
                effect->Process(samples, n, frames);
            } else {
                // Wider than 8 channels: only the first 8 of each frame pass the bands.
                for (int32_t f = 0; f < frames; ++f) effect->Process(samples + static_cast<size_t>(f) * width, n, 1);
            }
        }
    // The bypass flag is read for every frame, so a change during the block takes effect at
    // the frame where it lands.
    for (int32_t f = 0; f < frames; ++f)
        if (Bypassed())
            for (int32_t c = 0; c < channels; ++c)
                samples[static_cast<size_t>(f) * width + static_cast<size_t>(c)] =
                    dryCopy.Get(static_cast<uint64_t>(c), static_cast<uint64_t>(f));
}
