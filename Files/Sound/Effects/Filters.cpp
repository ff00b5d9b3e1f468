// The second-order filter effects: one biquad section per channel (direct form I) with the
// high-pass, low-pass, peaking and shelving coefficients of the audio EQ cookbook. The
// coefficients are computed on the mixer thread from the posted parameters, so a block always
// runs on one whole set.
#include <cmath>

#include "Files/Sound/Audio_Main.h"
#include "Files/Sound/Effects/AudioEffects.h"

namespace {

constexpr float kTwoPi = 6.2831855f;
constexpr float kBig = 3.4028235e38f;

bool HasGain(int32_t type) { return type >= 7 && type <= 9; }

}  // namespace

float BiquadEffect::ClampFrequency(int32_t type, float value)
{
    const float lo = 10.0f;
    const float rowMax = 20000.0f;
    // Half the sample rate is the highest frequency the output can carry: at 32000 Hz the bound is
    // 16000, at 48000 Hz it is 20000.
    const float half = static_cast<float>(Audio_GetOutputSampleRate()) * 0.5f;
    const float hi = rowMax < half ? rowMax : half;
    (void)type;
    return Effect_Clamp(value, lo, hi);
}

BiquadEffect::BiquadEffect(int32_t effectType, const float* params) : type(effectType)
{
    SetBypass(params[0]);
    frequency = ClampFrequency(type, params[1]);
    q = Effect_Clamp(params[2], 1.0f, 100.0f);
    // The lower bound stays above zero because the peaking case divides by A, the square root of
    // the gain. Types without a gain row keep gain at 1.
    if (HasGain(type)) gain = Effect_Clamp(params[3], 0.000001f, kBig);
    UpdateCoefficients();
}

void BiquadEffect::SetParam(uint64_t index, float value)
{
    if (index == 3 && !HasGain(type)) return;
    mailbox.Post(index, value);
}

void BiquadEffect::UpdateCoefficients()
{
    const float fs = static_cast<float>(Audio_GetOutputSampleRate());
    // The angle is in radians per sample. With 12000 Hz at 48000 Hz it is a quarter turn, so c is
    // about 0 and s about 1, and q = 1 gives alpha = 0.5. The low-pass then ends up with b0 = 1/3,
    // b1 = 2/3, b2 = 1/3, a1 = 0 and a2 = 1/3, which passes a constant signal at gain 1.
    const float w0 = frequency * kTwoPi / fs;
    float c, s;
    if (type == 3 || type == 4) {
        c = static_cast<float>(std::cos(static_cast<double>(w0)));
        s = static_cast<float>(std::sin(static_cast<double>(w0)));
    } else {
        c = cosf(w0);
        s = sinf(w0);
    }
    const float alpha = s / (q + q);
    float rb0, rb1, rb2, ra0, ra1, ra2;
    // The gain is a linear factor, and its root goes into both numerator and denominator. A gain
    // of 4 gives A = 2, and the peak reaches A * A = 4 at the centre frequency.
    const float A = sqrtf(gain);
    const float beta = 2.0f * sqrtf(A) * alpha;
    switch (type) {
        case 3:
            rb0 = (1 + c) / 2, rb1 = -(1 + c), rb2 = (1 + c) / 2;
            ra0 = 1 + alpha, ra1 = -2 * c, ra2 = 1 - alpha;
            break;
        case 4:
            rb0 = (1 - c) / 2, rb1 = 1 - c, rb2 = (1 - c) / 2;
            ra0 = 1 + alpha, ra1 = -2 * c, ra2 = 1 - alpha;
            break;
        case 7:
            // At gain 1 numerator and denominator are equal, so the band leaves the signal
            // unchanged.
            rb0 = 1 + alpha * A, rb1 = -2 * c, rb2 = 1 - alpha * A;
            ra0 = 1 + alpha / A, ra1 = -2 * c, ra2 = 1 - alpha / A;
            break;
        case 8:
            rb0 = A * ((A + 1) + (A - 1) * c + beta);
            rb1 = -2 * A * ((A - 1) + (A + 1) * c);
            rb2 = A * ((A + 1) + (A - 1) * c - beta);
            ra0 = (A + 1) - (A - 1) * c + beta;
            ra1 = 2 * ((A - 1) - (A + 1) * c);
            ra2 = (A + 1) - (A - 1) * c - beta;
            break;
        default:  // 9, the low shelf
            rb0 = A * ((A + 1) - (A - 1) * c + beta);
            rb1 = 2 * A * ((A - 1) - (A + 1) * c);
            rb2 = A * ((A + 1) - (A - 1) * c - beta);
            ra0 = (A + 1) + (A - 1) * c + beta;
            ra1 = -2 * ((A - 1) + (A + 1) * c);
            ra2 = (A + 1) + (A - 1) * c - beta;
            break;
    }
    // Dividing by ra0 here spares Process a division per sample; its recurrence assumes a leading
    // denominator term of 1.
    b0 = rb0 / ra0;
    b1 = rb1 / ra0;
    b2 = rb2 / ra0;
    a1 = ra1 / ra0;
    a2 = ra2 / ra0;
}

void BiquadEffect::Process(float* samples, int32_t channels, int32_t frames)
{
    bool recompute = false;
    mailbox.Take([&](int row, float v) {
        switch (row) {
            case 0: SetBypass(v); break;
            case 1: frequency = ClampFrequency(type, v), recompute = true; break;
            case 2: q = Effect_Clamp(v, 1.0f, 100.0f), recompute = true; break;
            case 3: gain = Effect_Clamp(v, 0.000001f, kBig), recompute = true; break;
            default: break;
        }
    });
    // Running this after all rows are taken means that a frequency and a q taken together cost one
    // computation and never produce a set mixed from old and new values.
    if (recompute) UpdateCoefficients();
    // The histories hold eight channels; any further channels leave unfiltered.
    const int32_t n = channels < 8 ? channels : 8;
    for (int32_t f = 0; f < frames; ++f) {
        float* frame = samples + static_cast<size_t>(f) * static_cast<size_t>(channels);
        const bool off = Bypassed();
        for (int32_t c = 0; c < n; ++c) {
            const float x = frame[c];
            const float y = b0 * x + b1 * x1[c] + b2 * x2[c] - a1 * y1[c] - a2 * y2[c];
            // The older entry must be overwritten first, or both history slots would hold the same
            // sample.
            x2[c] = x1[c];
            x1[c] = x;
            y2[c] = y1[c];
            y1[c] = y;
            // The histories advance during bypass too, so the filter resumes from the current
            // signal rather than from stale samples.
            if (!off) frame[c] = y;
        }
    }
}
