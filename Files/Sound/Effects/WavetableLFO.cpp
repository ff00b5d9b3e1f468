// The wavetable oscillator of the effects: a phase accumulator reading one of five shared
// 512-entry wave tables with linear interpolation, one value in [0, 1] per sample.
#include <cmath>

#include "Files/Sound/Effects/AudioEffects.h"

namespace {

constexpr int kTableSize = 512;

// The five shared tables, built once, before any oscillator can read them (the first
// construction, under a once flag).
struct LfoTables {
    float values[5][kTableSize];
    LfoTables()
    {
        for (int j = 0; j < kTableSize; ++j) {
            const float x = static_cast<float>(j) * 0.001953125f;
            values[0][j] = 1.0f - x;
            values[1][j] = x;
            values[2][j] = (sinf(6.2831855f * x - 1.5707964f) + 1.0f) * 0.5f;
            values[3][j] = x < 0.5f ? 0.0f : 1.0f;
            values[4][j] = x < 0.5f ? 2.0f * x : 2.0f - 2.0f * x;
        }
    }
};

const LfoTables& Tables()
{
    static const LfoTables tables;  // thread-safe one-time initialisation
    return tables;
}

}  // namespace

WavetableLFO::WavetableLFO() { (void)Tables(); }

float WavetableLFO::Next()
{
    const float* table = Tables().values[m_shape];
    const float p = Effect_Clamp(m_phase, 0.0f, 1.0f) * kTableSize;
    int i = static_cast<int>(p);
    const float frac = p - static_cast<float>(i);
    if (i >= kTableSize) i -= kTableSize;
    const int j = i + 1 >= kTableSize ? i + 1 - kTableSize : i + 1;
    const float a = table[i], b = table[j];
    m_phase += m_phaseIncrement;
    while (m_phase >= 1.0f) m_phase -= 1.0f;
    return a + (b - a) * frac;
}

void WavetableLFO::SetRate(float hz)
{
    m_rate = Effect_Clamp(hz, 0.0f, 20.0f);
    m_phaseIncrement = m_rate / static_cast<float>(m_sampleRate);
}

void WavetableLFO::SetSampleRate(uint64_t rate)
{
    m_sampleRate = rate;
    m_phaseIncrement = m_rate / static_cast<float>(rate);
}

void WavetableLFO::SetPhaseOffset(float offset)
{
    const float next = Effect_Clamp(offset, 0.0f, 1.0f);
    const float delta = next - m_phaseOffset;
    m_phaseOffset = next;
    m_phase += delta;
    while (m_phase >= 1.0f) m_phase -= 1.0f;
    while (m_phase < 0.0f) m_phase += 1.0f;
}

void WavetableLFO::SetShape(int32_t shape) { m_shape = shape < 0 ? 0 : (shape > 4 ? 4 : shape); }
