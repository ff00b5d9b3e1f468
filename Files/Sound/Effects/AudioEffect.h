// The processing half of an audio effect (the object a bus slot runs on each block of the bus's
// samples, in place), its one-pole parameter smoothing, and the gain effect that is also every
// bus's own gain stage.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

// A one-pole smoothed value: each frame current = current x coeff + target x (1 - coeff).
struct SmoothedParam {
    float target = 0.0f;         // the value written by the parameter path
    float oneMinusCoeff = 0.0f;  // 1 - coeff
    float coeff = 0.0f;          // e raised to the owner's exponent
    float current = 0.0f;        // the value in use

    void Init(float exponent, float value);
    float Next() { return current = current * coeff + target * oneMinusCoeff; }
};

class AudioEffect {
public:
    virtual ~AudioEffect() = default;
    // samples: frames x channels floats, interleaved frame by frame, processed in place.
    virtual void Process(float* samples, int32_t channels, int32_t frames) = 0;
    // Row 0 is always the bypass; rows the effect does not know are ignored.
    virtual void SetParam(uint64_t index, float value) = 0;
    // Any value but 0 (a NaN included) turns bypass on. The flag is written by the parameter
    // path and read by Process on the mixer thread, so it is atomic.
    void SetBypass(float value) { bypass.store(value != 0.0f ? 1 : 0, std::memory_order_relaxed); }
    bool Bypassed() const { return bypass.load(std::memory_order_relaxed) != 0; }

    std::atomic<uint8_t> bypass{0};  // 1: the samples pass unchanged
};

// Multiplies the signal by a linear gain (row 1, 0 to the largest float).
class GainEffect final : public AudioEffect {
public:
    GainEffect();                    // unit gain: a bus's own stage
    explicit GainEffect(const float* params);  // rows "bypass", "gain"
    void Process(float* samples, int32_t channels, int32_t frames) override;
    void SetParam(uint64_t index, float value) override;
    float GetGain() const { return posted.load(std::memory_order_relaxed); }
    // Clamped to the row's range; target and current together, so no glide. Posted by the main
    // thread, taken by the next block's Process.
    void SetGain(float value);

    SmoothedParam gain;  // mixer thread

private:
    std::atomic<float> posted{1.0f};
    std::atomic<bool> changed{false};
};
