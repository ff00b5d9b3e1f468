// Source spatialisation: turns a source's position, velocity, direction, cone, distance model
// and gain limits, and the context's listener, into one gain per output speaker and a doppler
// ratio, picking each speaker's share from the device's panning table. Runs on the mixer
// thread under the context's lock; no allocation, no locking, no logging.
#include <cmath>
#include <cstring>

#include "Files/Sound/VIZedeRE/AL.h"
#include "Files/Sound/VIZedeRE/ALC_Device.h"
#include "Files/Sound/VIZedeRE/AL_Mixer.h"

namespace {

float Dot(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// The vector w in the listener frame (Right.w, Up.w, -At.w).
void ToListener(const float* right, const float* up, const float* at, const float* w, float* out)
{
    // A point ahead of the listener gets a negative z: 5 units straight ahead becomes (0, 0, -5).
    // The panning step negates z again for that reason.
    const float x = Dot(right, w), y = Dot(up, w), z = -Dot(at, w);
    out[0] = x;
    out[1] = y;
    out[2] = z;
}

// Returns the distance factor that ALSource_CalcMixParams multiplies into the gain. It is not
// limited to 0..1: without clamping, an inverse source with r = 100 and f = 1 at d = 50 gets 100 /
// 50 = 2. The source's gain limits are applied later, by the caller.
float Attenuation(const ALSource* s, float d)
{
    const float r = s->referenceDistance, m = s->maxDistance, f = s->rolloffFactor;
    // The upper limit is applied last, so with m below r every distance would become m. Each model
    // that uses this therefore rules out m < r first.
    auto clamp = [&](float v) {
        if (v < r) v = r;
        if (v > m) v = m;
        return v;
    };
    float a = 1.0f;
    switch (s->distanceModel) {
        case AL_INVERSE_DISTANCE_CLAMPED:
            if (m < r) return 1.0f;
            d = clamp(d);
            [[fallthrough]];
        case AL_INVERSE_DISTANCE: {
            // With r = 100, f = 1 and d = 300, q is 300 and the gain 1/3. A steep rolloff close to
            // the source can push q to 0 or below (f = 3, d = 50 gives -50); the gain then stays
            // 1.
            const float q = (d - r) * f + r;
            if (r > 0 && q > 0) a = r / q;
            return a;
        }
        case AL_LINEAR_DISTANCE_CLAMPED:
            if (m < r) return 1.0f;
            d = clamp(d);
            [[fallthrough]];
        case AL_LINEAR_DISTANCE:
            // Equal distances would divide by zero, so they leave the gain at 1. Even the
            // unclamped model caps d at m, but it does not raise d to r. With r = 100, m = 500, f
            // = 1 and d = 300 the gain is 1 - 200 / 400 = 0.5.
            if (m != r) {
                if (d > m) d = m;
                a = 1.0f - (d - r) * f / (m - r);
            }
            return a;
        case AL_EXPONENT_DISTANCE_CLAMPED:
            if (m < r) return 1.0f;
            d = clamp(d);
            [[fallthrough]];
        case AL_EXPONENT_DISTANCE:
            if (d > 0 && r > 0) a = static_cast<float>(std::pow(static_cast<double>(d / r), -static_cast<double>(f)));
            return a;
        case AL_INVERSE_DISTANCE_SCALED:
            if (r < m) {
                d = clamp(d);
                const float q = (d - r) * f + r;
                if (r > 0 && q > 0) {
                    // The fade is 1 at the reference distance and reaches exactly 0 at the
                    // maximum, which the plain inverse curve does not do. With r = 100, m = 500, f
                    // = 1 and d = 300: 0.5 to the power 0.6 is about 0.66, times 1/3 gives about
                    // 0.22.
                    const float fade = static_cast<float>(std::pow(static_cast<double>((m - d) / (m - r)),
                                                                   static_cast<double>(d / m)));
                    a = fade * (r / q);
                }
            }
            return a;
        case AL_EXPONENT_DISTANCE_SCALED:
            if (r < m) {
                d = clamp(d);
                if (r > 0) {
                    const float fade = static_cast<float>(std::pow(static_cast<double>((m - d) / (m - r)),
                                                                   static_cast<double>(d / m)));
                    a = fade * static_cast<float>(std::pow(static_cast<double>(d / r), -static_cast<double>(f)));
                }
            }
            return a;
        default: return 1.0f;
    }
}

}  // namespace

void Vec3_Normalise(float* v)
{
    const double length = std::sqrt(static_cast<double>(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]));
    // A zero vector stays zero instead of becoming NaN. This happens for a source exactly at the
    // listener and for one without a direction.
    if (length == 0.0) return;
    const float inverse = static_cast<float>(1.0 / length);
    v[0] *= inverse;
    v[1] *= inverse;
    v[2] *= inverse;
}

// Maps a direction to 0..511 around the circle without trigonometry, from the share of |im| in
// |re| + |im|. (1, 0) gives 0, (1, 1) 64, (0, 1) 128, (-1, 0) 256 and (0, -1) 384. Between
// multiples of 45 degrees the index only approximates the true angle.
int32_t Pan_DirectionToLutIndex(float re, float im)
{
    const float s = std::fabs(re) + std::fabs(im);
    int32_t k = 0;
    if (s > 0.0f) k = static_cast<int32_t>(static_cast<double>(std::fabs(im) * 128.0f / s) + 0.5);
    if (re < 0.0f) k = 256 - k;
    if (im < 0.0f) k = 512 - k;
    // A tiny negative im rounds to k = 0 and is mirrored to 512, one past the table; the wrap
    // brings it back to 0.
    return ((k % 512) + 512) % 512;
}

void ALSource_CalcMixParams(const ALSource* source, const ALCcontext* context, const ALCdevice_struct* device,
                            float gain, SourceMixParams* out, bool panning)
{
    // 1. The listener frame.
    float p[3], sourceVelocity[3], listenerVelocity[3], direction[3];
    if (!source->relative) {
        float at[3] = {context->listenerAt[0], context->listenerAt[1], context->listenerAt[2]};
        float up[3] = {context->listenerUp[0], context->listenerUp[1], context->listenerUp[2]};
        Vec3_Normalise(at);
        Vec3_Normalise(up);
        // At x Up: looking along -z with +y up gives +x. It is normalised again because At and Up
        // need not be perpendicular.
        float right[3] = {at[1] * up[2] - up[1] * at[2], up[0] * at[2] - at[0] * up[2], at[0] * up[1] - up[0] * at[1]};
        Vec3_Normalise(right);
        const float rel[3] = {source->position[0] - context->listenerPosition[0],
                              source->position[1] - context->listenerPosition[1],
                              source->position[2] - context->listenerPosition[2]};
        ToListener(right, up, at, rel, p);
        ToListener(right, up, at, source->velocity, sourceVelocity);
        ToListener(right, up, at, context->listenerVelocity, listenerVelocity);
        ToListener(right, up, at, source->direction, direction);
    } else {
        std::memcpy(p, source->position, sizeof p);
        std::memcpy(sourceVelocity, source->velocity, sizeof sourceVelocity);
        // A relative source's vectors are already in the listener's frame, so the listener counts
        // as standing still.
        std::memset(listenerVelocity, 0, sizeof listenerVelocity);
        std::memcpy(direction, source->direction, sizeof direction);
    }

    // 2. Source-to-listener vector, direction and distance.
    float toListener[3] = {-p[0], -p[1], -p[2]};
    Vec3_Normalise(toListener);
    Vec3_Normalise(direction);
    const float d = static_cast<float>(std::sqrt(static_cast<double>(p[0] * p[0] + p[1] * p[1] + p[2] * p[2])));

    // 3. Distance attenuation.
    const float a = Attenuation(source, d);

    // 4. Cone.
    float coneGain = 1.0f;
    {
        double cosine = static_cast<double>(Dot(toListener, direction));
        // Rounding can push the dot product of two unit vectors just past 1, where acos returns
        // NaN.
        if (cosine > 1.0) cosine = 1.0;
        if (cosine < -1.0) cosine = -1.0;
        const float angle = static_cast<float>(std::acos(cosine)) * 180.0f / 3.1415927f;
        const float inner = source->coneInnerAngle, outer = source->coneOuterAngle, o = source->coneOuterGain;
        // Between the two angles the gain slides from 1 to the outer gain: inner 30, outer 90,
        // outer gain 0.2 and angle 60 give 1 - 0.8 * 30 / 60 = 0.6.
        if (angle >= inner && angle <= outer) {
            if (outer > inner) coneGain = 1.0f + (o - 1.0f) * (angle - inner) / (outer - inner);
        } else if (angle > outer) {
            coneGain = o;
        }
    }

    // 5. Gain.
    float g = coneGain * a * gain;
    if (g > source->maxGain) g = source->maxGain;
    // The minimum is applied last and wins over a smaller maximum. The listener gain comes after
    // both, so the final gain may lie outside the limits.
    if (g < source->minGain) g = source->minGain;
    g *= context->listenerGain;

    const int32_t n = device->channelCount < 9 ? device->channelCount : 9;
    std::memset(out->gains, 0, sizeof out->gains);

    // 6. Unpanned sources.
    if (source->unpanned) {
        out->dopplerRatio = 1.0f;
        for (int32_t i = 0; i < n; ++i) out->gains[i] = g;
        return;
    }

    // 7. Doppler ratio.
    const float factor = source->dopplerFactor * context->dopplerFactor;
    if (factor == 0.0f) {
        out->dopplerRatio = 1.0f;
    } else {
        const float c = context->speedOfSound * context->dopplerVelocity;
        const float limit = c / factor;
        float vs = Dot(toListener, sourceVelocity), vl = Dot(toListener, listenerVelocity);
        // Speeds are held one unit inside the limit, where c - v * factor would reach zero.
        // Positive vs means the source approaches: c = 340, factor 1, vs = 34 and a still listener
        // give 340 / 306, about 1.11.
        if (vs >= limit) vs = limit - 1.0f;
        else if (vs <= -limit) vs = 1.0f - limit;
        if (vl >= limit) vl = limit - 1.0f;
        else if (vl <= -limit) vl = 1.0f - limit;
        out->dopplerRatio = (c - vl * factor) / (c - vs * factor);
    }

    // 8. Panning.
    float px = p[0], pz = p[2];
    // Inside the reference distance the vector stays shorter than 1, so the sound spreads out as
    // the source comes closer instead of jumping between speakers.
    const float e = d > source->referenceDistance ? d : source->referenceDistance;
    if (e > 0.0f) {
        px /= e;
        pz /= e;
    }
    const int32_t direction512 = Pan_DirectionToLutIndex(-pz, px);
    const float w = std::sqrt(px * px + pz * pz);
    // The undirected share is split by the square root of the speaker count, which keeps its
    // summed power constant. A source straight overhead has w = 0 and is entirely ambient.
    const float ambient = (1.0f - w) / std::sqrt(static_cast<float>(n > 0 ? n : 1));
    for (int32_t i = 0; i < n; ++i) {
        const int32_t channel = device->speakerTable[i];
        if (channel != AL_CHANNEL_LFE && panning && channel >= 0 && channel < 9)
            out->gains[i] = (w * device->panningTable[direction512][channel] + ambient) * g;
        else
            out->gains[i] = g;
    }

    // A position or velocity that is no number (a script's 0 / 0, or a coordinate beyond the
    // float range) would carry NaN into the buses, where a reverb or delay keeps it for good,
    // and a NaN ratio would hold the source still for ever: such a source is silent and
    // unshifted, so it still plays through and ends.
    if (!std::isfinite(out->dopplerRatio)) out->dopplerRatio = 1.0f;
    for (int32_t i = 0; i < n; ++i)
        if (!std::isfinite(out->gains[i])) out->gains[i] = 0.0f;
}
