// The processing classes of the effect types (bitcrusher, delay, the second-order filters,
// reverb, tremolo with its wavetable oscillator, EQ) and the parameter hand-over they share.
// Parameter writes come from the main thread while the mixer thread runs Process: each writes
// its row into an atomic mailbox and bumps a version; Process takes the changed rows at the
// start of its next block, so every ramp, coefficient set and oscillator phase is owned by the
// mixer thread alone and never seen half updated.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "Files/Sound/Audio_Bus.h"
#include "Files/Sound/Effects/AudioEffect.h"

// A linear ramp over length frames toward a target.
struct RampedParam {
    float target = 0.0f;
    float current = 0.0f;
    float step = 0.0f;
    uint64_t remaining = 0;
    uint64_t length = 720;

    void SetTarget(float value)
    {
        target = value;
        remaining = length;
        step = (target - current) / static_cast<float>(length);
    }
    float Next()
    {
        if (remaining > 0) {
            --remaining;
            current += step;
        } else {
            current = target;
            step = 0.0f;
        }
        return current;
    }
    void Snap()
    {
        current = target;
        step = 0.0f;
        remaining = 0;
    }
};

// Rows written by the main thread, taken by the mixer thread.
template <int Rows>
class ParamMailbox {
public:
    void Post(uint64_t row, float value)
    {
        if (row >= static_cast<uint64_t>(Rows)) return;
        values[row].store(value, std::memory_order_relaxed);
        // Release: whoever takes the flag sees this value (or a later one).
        changed[row].store(true, std::memory_order_release);
        version.fetch_add(1, std::memory_order_release);
    }
    // Calls take(row, value) for every row posted since the last call (mixer thread).
    template <class F>
    void Take(F take)
    {
        const uint32_t v = version.load(std::memory_order_acquire);
        if (v == seen) return;
        seen = v;
        for (int r = 0; r < Rows; ++r)
            if (changed[r].exchange(false, std::memory_order_acq_rel)) take(r, values[r].load(std::memory_order_relaxed));
    }
    float Latest(uint64_t row) const { return row < static_cast<uint64_t>(Rows) ? values[row].load() : 0.0f; }

private:
    std::atomic<float> values[Rows] = {};
    std::atomic<bool> changed[Rows] = {};
    std::atomic<uint32_t> version{0};
    uint32_t seen = 0;  // mixer thread only
};

// Clamp to [lo, hi]. A NaN becomes lo: a NaN delay would read outside the line and a NaN factor, resolution or
// shape has no integer value.
inline float Effect_Clamp(float v, float lo, float hi) { return v >= lo ? (v < hi ? v : hi) : lo; }

class BitcrusherEffect final : public AudioEffect {
public:
    explicit BitcrusherEffect(const float* params);
    void Process(float* samples, int32_t channels, int32_t frames) override;
    void SetParam(uint64_t index, float value) override;

    SmoothedParam gain;
    int32_t factor = 1;
    int32_t resolution = 2;
    RampedParam mix;
    float heldSamples[8] = {};
    uint64_t holdCounter = 0;

private:
    ParamMailbox<5> mailbox;
};

// A ring of frames x channels samples (the AudioBuffer's columns and rows) with one write
// position per channel.
class DelayLine final : public AudioBuffer {
public:
    DelayLine() = default;
    ~DelayLine();
    void Resize(uint64_t channels, uint64_t frames) override;

    uint64_t* writePositions = nullptr;  // one per channel; null until the first Resize
};

class DelayEffect final : public AudioEffect {
public:
    explicit DelayEffect(const float* params);
    void Process(float* samples, int32_t channels, int32_t frames) override;
    void SetParam(uint64_t index, float value) override;

    RampedParam time, feedback, mix;
    DelayLine line;
    int64_t sampleRate = 48000;

private:
    ParamMailbox<4> mailbox;
};

// One biquad section per channel: HPF2 (3), LPF2 (4), PeakEQ (7), HiShelf (8), LoShelf (9).
class BiquadEffect final : public AudioEffect {
public:
    BiquadEffect(int32_t type, const float* params);
    void Process(float* samples, int32_t channels, int32_t frames) override;
    void SetParam(uint64_t index, float value) override;
    // The frequency bound: the row's range, at most half the output sample rate.
    static float ClampFrequency(int32_t type, float value);

    int32_t type;
    float frequency = 0, q = 1, gain = 1;
    float b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;  // divided by a0; mixer thread after construction
    float x1[8] = {}, x2[8] = {}, y1[8] = {}, y2[8] = {};

private:
    void UpdateCoefficients();
    ParamMailbox<4> mailbox;
};

class Reverb1Effect final : public AudioEffect {
public:
    explicit Reverb1Effect(const float* params);
    ~Reverb1Effect() override;
    void Process(float* samples, int32_t channels, int32_t frames) override;
    void SetParam(uint64_t index, float value) override;

    // The delay buffers come from the memory manager and are freed by the effect's destructor.
    struct Comb {
        float damp1 = 0, damp2 = 0, feedback = 0, filterStore = 0;
        float* buffer = nullptr;
        uint64_t index = 0;
        uint64_t length = 0;
    };
    struct AllPass {
        float feedback = 0;
        float* buffer = nullptr;
        uint64_t index = 0;
        uint64_t length = 0;
    };
    float roomSize = 0, damping = 0;
    RampedParam mix;
    std::vector<Comb> combs;        // 64: channel c uses 8c .. 8c + 7
    std::vector<AllPass> allPasses; // 32: channel c uses 4c .. 4c + 3

private:
    void ApplySize(float value);
    void ApplyDamp(float value);
    ParamMailbox<4> mailbox;
};

class WavetableLFO {
public:
    WavetableLFO();
    float Next();
    void SetRate(float hz);
    void SetSampleRate(uint64_t rate);
    void SetPhaseOffset(float offset);
    void SetShape(int32_t shape);

    uint64_t m_sampleRate = 48000;
    int32_t m_shape = 0;
    float m_rate = 1.0f;
    float m_phase = 0.0f;
    float m_phaseIncrement = 0.0f;
    float m_phaseOffset = 0.0f;
};

class TremoloEffect final : public AudioEffect {
public:
    explicit TremoloEffect(const float* params);
    void Process(float* samples, int32_t channels, int32_t frames) override;
    void SetParam(uint64_t index, float value) override;

    SmoothedParam intensity;
    WavetableLFO lfos[8];

private:
    void Apply(int row, float value);
    ParamMailbox<5> mailbox;
};

// Runs the DSP objects of its eight bands in order; with bypass the block leaves as it came.
class EQEffect final : public AudioEffect {
public:
    EQEffect() = default;
    void Process(float* samples, int32_t channels, int32_t frames) override;
    void SetParam(uint64_t index, float value) override;

    std::weak_ptr<AudioEffect> bands[8];
    AudioBuffer dryCopy;  // the block as it came in
};
