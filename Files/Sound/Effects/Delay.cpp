// The delay: a feedback echo through a five-second line per channel, read at the delay time
// with linear interpolation between neighbouring frames.
#include "Files/Sound/Audio_Main.h"
#include "Files/Sound/Effects/AudioEffects.h"
#include "Platform/MemoryManager.h"

DelayLine::~DelayLine() { MemoryManager_Free(writePositions); }

void DelayLine::Resize(uint64_t c, uint64_t f)
{
    // Both counts stay at least 1, because Process takes positions modulo the line's row count.
    c = c > 0 ? c : 1;
    f = f > 0 ? f : 1;
    if (writePositions == nullptr) {
        writePositions = static_cast<uint64_t*>(MemoryManager_Alloc(c * sizeof(uint64_t), "Files/Sound/Effects/Delay", 76, true));
    } else if (c > capacityColumns) {
        // This has to run before the base Resize, while capacityColumns still gives the number of
        // positions already held. The added positions start at 0 and the old ones keep their
        // values.
        writePositions = static_cast<uint64_t*>(MemoryManager_Realloc(writePositions, c * sizeof(uint64_t), "Files/Sound/Effects/Delay", 67));
        for (uint64_t i = capacityColumns; i < c; ++i) writePositions[i] = 0;
    }
    AudioBuffer::Resize(c, f);
}

DelayEffect::DelayEffect(const float* params)
{
    sampleRate = Audio_GetOutputSampleRate();
    SetBypass(params[0]);
    time.SetTarget(Effect_Clamp(params[1], 0.0f, 5.0f));
    // Without the snap the delay time would sweep up from 0 over the ramp's 720 frames.
    time.Snap();
    feedback.SetTarget(Effect_Clamp(params[2], 0.0f, 1.0f));
    feedback.Snap();
    mix.SetTarget(Effect_Clamp(params[3], 0.0f, 1.0f));
    mix.Snap();
    // One line per output channel; Process passes channels beyond them (an output reopened
    // wider later) through dry rather than reading outside the line.
    const int32_t outputChannels = Audio_GetOutputChannels();
    // Five seconds plus one frame: at 48000 Hz that is 240001 rows, so the longest delay of 240000
    // frames still fits in the ring.
    line.Resize(static_cast<uint64_t>(outputChannels > 0 ? outputChannels : 1),
                static_cast<uint64_t>(static_cast<float>(sampleRate) * 5.0f + 1.0f));
}

void DelayEffect::SetParam(uint64_t index, float value) { mailbox.Post(index, value); }

void DelayEffect::Process(float* samples, int32_t channels, int32_t frames)
{
    mailbox.Take([this](int row, float v) {
        switch (row) {
            case 0: SetBypass(v); break;
            case 1: time.SetTarget(Effect_Clamp(v, 0.0f, 5.0f)); break;
            case 2: feedback.SetTarget(Effect_Clamp(v, 0.0f, 1.0f)); break;
            case 3: mix.SetTarget(Effect_Clamp(v, 0.0f, 1.0f)); break;
            default: break;
        }
    });
    const uint64_t n = static_cast<uint64_t>(channels) < line.columns ? static_cast<uint64_t>(channels) : line.columns;
    const int64_t length = static_cast<int64_t>(line.rows);
    for (int32_t f = 0; f < frames; ++f) {
        const float t = time.Next();
        const float fb = feedback.Next();
        float m = mix.Next();
        // Bypass only forces the mix to dry. The line keeps recording and feeding back, so the
        // echoes are current when bypass ends.
        if (Bypassed()) m = 0.0f;
        float* frame = samples + static_cast<size_t>(f) * static_cast<size_t>(channels);
        for (uint64_t c = 0; c < n; ++c) {
            const float x = frame[c];
            const float d = static_cast<float>(sampleRate) * t;
            const int32_t D = static_cast<int32_t>(d);
            // The write position still names the entry stored on the previous frame, since it
            // advances only after the read. A delay of 1.5 frames gives D = 1, and y lands halfway
            // between the entries one and two steps behind that position.
            int64_t p = static_cast<int64_t>(line.writePositions[c]) - D;
            int64_t p1 = p - 1;
            while (p < 0) p += length;
            while (p1 < 0) p1 += length;
            const float a = line.Get(c, static_cast<uint64_t>(p));
            const float b = line.Get(c, static_cast<uint64_t>(p1));
            const float y = (b - a) * (d - static_cast<float>(D)) + a;
            line.writePositions[c] = (line.writePositions[c] + 1) % line.rows;
            // The echo is stored together with the new input, so a feedback of 1 repeats it
            // without decay.
            line.Set(c, line.writePositions[c], fb * y + x);
            frame[c] = (1.0f - m) * x + y * m;
        }
    }
}
