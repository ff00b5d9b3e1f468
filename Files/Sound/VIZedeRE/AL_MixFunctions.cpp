// Resampling mix functions: read a source's buffer from its play position, convert the samples
// to float and resample them to the device rate by linear interpolation with a 14-bit
// fixed-point position, following the loop and the buffer queue. They change nothing in the
// source or the buffers; the advance moves the source afterwards with the same step.
#include <cstdint>
#include <cstring>

#include "Files/Sound/VIZedeRE/AL.h"
#include "Files/Sound/VIZedeRE/ALC_Device.h"
#include "Files/Sound/VIZedeRE/AL_Mixer.h"

namespace {

// The read state of one call.
struct MixCursor {
    const ALBuffer* buffer;      // the buffer read from
    uint32_t current;            // current frame in buffer
    const ALBuffer* nextBuffer;  // the buffer of the frame interpolated toward
    uint32_t next;               // that frame
    uint32_t fraction;           // 0..16383 between current and next
};

struct Unsigned8 {
    static float Sample(const void* data, uint32_t index)
    {
        return (static_cast<float>(static_cast<const uint8_t*>(data)[index]) - 128.0f) * 0.0078125f;
    }
};
struct Signed16 {
    static float Sample(const void* data, uint32_t index)
    {
        int16_t v;
        std::memcpy(&v, static_cast<const uint8_t*>(data) + static_cast<size_t>(index) * 2, 2);
        return static_cast<float>(v) * 0.000030517578f;
    }
};
struct Float32 {
    static float Sample(const void* data, uint32_t index)
    {
        float v;
        std::memcpy(&v, static_cast<const uint8_t*>(data) + static_cast<size_t>(index) * 4, 4);
        return v;
    }
};

// Steps over the ends of buffers: while current lies at or beyond its buffer's length the
// cursor moves into the next queued buffer. False when the data has run out.
bool SettleInQueue(MixCursor* c)
{
    while (c->current >= c->buffer->length) {
        const ALBuffer* following = c->buffer->queueNext;
        if (following == nullptr) return false;
        c->current -= c->buffer->length;
        c->buffer = following;
    }
    return true;
}

// The next-frame rule: the frame after current, across the loop point or into the next queued
// buffer; the last frame of the last buffer is held.
void FindNext(MixCursor* c, const ALSource* source)
{
    const ALBuffer* b = c->buffer;
    const uint64_t after = static_cast<uint64_t>(c->current) + 1;
    if (source->looping && c->current < b->loopEnd && after >= b->loopEnd && b->loopEnd > b->loopStart) {
        c->nextBuffer = b;
        c->next = static_cast<uint32_t>(after - (b->loopEnd - b->loopStart));
        if (c->next >= b->length) c->next = c->current;
        return;
    }
    if (after >= b->length) {
        const ALBuffer* following = b->queueNext;
        const uint64_t into = after - b->length;
        if (following && into < following->length) {
            c->nextBuffer = following;
            c->next = static_cast<uint32_t>(into);
        } else {
            c->nextBuffer = b;
            c->next = c->current;
        }
        return;
    }
    c->nextBuffer = b;
    c->next = static_cast<uint32_t>(after);
}

// Moves the cursor by one output frame; true when the data has run out.
bool StepCursor(MixCursor* c, const ALSource* source, uint32_t step)
{
    const uint64_t sum = static_cast<uint64_t>(c->fraction) + step;
    const uint32_t before = c->current;
    uint64_t position = static_cast<uint64_t>(c->current) + (sum >> 14);
    c->fraction = static_cast<uint32_t>(sum & 0x3FFF);
    const ALBuffer* b = c->buffer;
    if (source->looping && before < b->loopEnd && position >= b->loopEnd && b->loopEnd > b->loopStart) {
        // Back to loopStart plus the overshoot (modulo the loop length for huge steps).
        position = b->loopStart + (position - b->loopEnd) % (b->loopEnd - b->loopStart);
        c->current = static_cast<uint32_t>(position);
    } else {
        if (position > UINT32_MAX) position = UINT32_MAX;
        c->current = static_cast<uint32_t>(position);
        if (!SettleInQueue(c)) return true;
    }
    FindNext(c, source);
    return false;
}

template <int kChannels, class Format>
int32_t Mix(float* output, int32_t count, const ALBuffer* buffer, const ALSource* source,
            const ALCdevice_struct* device)
{
    if (buffer == nullptr || buffer->data == nullptr || count <= 0) return 0;
    const uint32_t step = Mixer_SourceStep(source, buffer, device);
    MixCursor c{buffer, source->offset, buffer, 0, source->offsetFraction & 0x3FFF};
    if (!SettleInQueue(&c)) return 0;  // at the end already (or a buffer of no frames)
    FindNext(&c, source);
    for (int32_t i = 0; i < count; ++i) {
        const float w = static_cast<float>(c.fraction) * 0.00006103515625f;
        const uint32_t a = c.current * kChannels, b = c.next * kChannels;
        for (int32_t ch = 0; ch < kChannels; ++ch) {
            const float s0 = Format::Sample(c.buffer->data, a + ch);
            const float s1 = Format::Sample(c.nextBuffer->data, b + ch);
            output[i * kChannels + ch] = (1.0f - w) * s0 + w * s1;
        }
        if (StepCursor(&c, source, step)) return i;
    }
    return count;
}

}  // namespace

uint32_t Mixer_SourceStep(const ALSource* source, const ALBuffer* buffer, const ALCdevice_struct* device)
{
    const float step = source->dopplerRatio * source->pitch * static_cast<float>(buffer->frequency) /
                       static_cast<float>(device->frequency) * 16384.0f;
    // Truncation is defined only inside the uint32 range: a ratio that is no number gives no
    // step, and one past the range (a script's huge pitch) the largest step.
    if (!(step > 0.0f)) return 0;
    if (step >= 4294967296.0f) return UINT32_MAX;
    return static_cast<uint32_t>(step);
}

int32_t Mix_Mono8(float* o, int32_t n, const ALBuffer* b, const ALSource* s, const ALCdevice_struct* d)
{
    return Mix<1, Unsigned8>(o, n, b, s, d);
}
int32_t Mix_Mono16(float* o, int32_t n, const ALBuffer* b, const ALSource* s, const ALCdevice_struct* d)
{
    return Mix<1, Signed16>(o, n, b, s, d);
}
int32_t Mix_MonoFloat(float* o, int32_t n, const ALBuffer* b, const ALSource* s, const ALCdevice_struct* d)
{
    return Mix<1, Float32>(o, n, b, s, d);
}
int32_t Mix_Stereo8(float* o, int32_t n, const ALBuffer* b, const ALSource* s, const ALCdevice_struct* d)
{
    return Mix<2, Unsigned8>(o, n, b, s, d);
}
int32_t Mix_Stereo16(float* o, int32_t n, const ALBuffer* b, const ALSource* s, const ALCdevice_struct* d)
{
    return Mix<2, Signed16>(o, n, b, s, d);
}
int32_t Mix_StereoFloat(float* o, int32_t n, const ALBuffer* b, const ALSource* s, const ALCdevice_struct* d)
{
    return Mix<2, Float32>(o, n, b, s, d);
}

MixFunction Mixer_FindMixFunction(int32_t channels, int32_t bytesPerSample)
{
    static const MixFunction table[3][5] = {
        {nullptr, nullptr, nullptr, nullptr, nullptr},
        {nullptr, Mix_Mono8, Mix_Mono16, nullptr, Mix_MonoFloat},
        {nullptr, Mix_Stereo8, Mix_Stereo16, nullptr, Mix_StereoFloat},
    };
    if (channels < 0 || channels > 2 || bytesPerSample < 0 || bytesPerSample > 4) return nullptr;
    return table[channels][bytesPerSample];
}
