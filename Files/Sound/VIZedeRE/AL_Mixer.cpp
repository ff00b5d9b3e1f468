// The software mixer: the mix pass that renders every playing source of the current context
// into its bus and converts the bus sum to the device's sample width, and the advance that
// moves the sources on, wraps loops, walks queues and reports ended sources.
#include "Files/Sound/VIZedeRE/AL_Mixer.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "Files/Sound/Audio_Bus.h"
#include "Files/Sound/Audio_EndOfPlayback.h"
#include "Files/Sound/VIZedeRE/AL.h"
#include "Files/Sound/VIZedeRE/ALC_Device.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"
#include "Platform/Timing.h"

std::atomic<int64_t> LastMixTime{0};
MixedBlockList g_MixedBlocks;

namespace {

// The sources selected by a pass; grows to the largest count seen and is only touched under
// the context's lock and "Audio Mixer Mutex".
std::vector<ALSource*> g_selected;

// Fills the output with the silence of its width.
void WriteSilence(ALCdevice_struct* device, void* output, int32_t frames)
{
    if (output == nullptr || frames <= 0) return;
    const int32_t bytes = ALBuffer_BytesPerSample(device->format);
    const int32_t channels = ALBuffer_Channels(device->format);
    const size_t size = static_cast<size_t>(frames) * static_cast<size_t>(bytes > 0 ? bytes : 0) *
                        static_cast<size_t>(channels > 0 ? channels : 0);
    std::memset(output, bytes == 1 ? 0x80 : 0, size);
}

void AppendMixedBlock(const void* output, int32_t frames, int32_t channels, int32_t bytes)
{
    MixedBlockList& list = g_MixedBlocks;
    if (list.count == list.capacity) {
        int32_t capacity = list.capacity * 3 / 2;
        if (capacity < 2) capacity = 2;
        MixedBlock* grown = static_cast<MixedBlock*>(
            MemoryManager_Realloc(list.blocks, static_cast<size_t>(capacity) * sizeof(MixedBlock), __FILE__, __LINE__));
        if (grown == nullptr) return;
        list.blocks = grown;
        list.capacity = capacity;
    }
    list.blocks[list.count++] = MixedBlock{output, frames, channels, bytes};
}

}  // namespace

void Mixer_ForgetOutput(const void* output)
{
    if (output == nullptr) return;
    ALCcontext* context = AL_GetCurrentContext();
    if (context != nullptr) context->lock->Lock();
    MixedBlockList& list = g_MixedBlocks;
    for (int32_t i = 0; i < list.capacity && list.blocks != nullptr; ++i)
        if (list.blocks[i].samples == output) list.blocks[i].samples = nullptr;
    if (context != nullptr) context->lock->Unlock();
}

namespace {

// Converts the float mix to the device's width; widths other than 2 and 4 get silence.
void ConvertOutput(const float* mix, void* output, size_t samples, int32_t bytes)
{
    if (bytes == 2) {
        int16_t* out = static_cast<int16_t*>(output);
        for (size_t i = 0; i < samples; ++i) {
            float v = mix[i] * 32768.0f;
            if (!(v >= -32768.0f)) v = -32768.0f;  // NaN becomes the floor, never undefined
            if (v > 32767.0f) v = 32767.0f;
            out[i] = static_cast<int16_t>(v);
        }
    } else if (bytes == 4) {
        std::memcpy(output, mix, samples * sizeof(float));
    } else {
        std::memset(output, bytes == 1 ? 0x80 : 0, samples * static_cast<size_t>(bytes > 0 ? bytes : 0));
    }
}

}  // namespace

float Mixer_ChannelCoefficient(const ALCdevice_struct* device, int32_t sourceChannels, int32_t outputChannels,
                               int32_t sourceChannel, int32_t outputChannel)
{
    if (sourceChannels == 1) return 1.0f;
    if (sourceChannels != 2) return 0.0f;
    if (outputChannels == 1) return 0.707f;
    if (outputChannel < 0 || outputChannel >= 9) return 0.0f;
    const int32_t id = device->speakerTable[outputChannel];
    const bool left = sourceChannel == 0;
    switch (outputChannels) {
        case 2: return id == (left ? AL_CHANNEL_FRONT_LEFT : AL_CHANNEL_FRONT_RIGHT) ? 1.0f : 0.0f;
        case 4:
        case 6:
        case 7:
        case 8: {
            if (id == (left ? AL_CHANNEL_FRONT_LEFT : AL_CHANNEL_FRONT_RIGHT)) return 1.0f;
            if (id == (left ? AL_CHANNEL_BACK_LEFT : AL_CHANNEL_BACK_RIGHT)) return 1.0f;
            if (outputChannels == 4) return 0.0f;
            if (id == AL_CHANNEL_FRONT_CENTRE) return 0.707f;
            if (outputChannels == 7 && id == AL_CHANNEL_BACK_CENTRE) return 0.707f;
            if (outputChannels == 8 && id == (left ? AL_CHANNEL_SIDE_LEFT : AL_CHANNEL_SIDE_RIGHT)) return 0.5f;
            return 0.0f;
        }
        default: return 0.0f;
    }
}

void Mixer_AccumulateRamped(const ALCdevice_struct* device, int32_t sourceChannels, const float* input,
                            int32_t outputChannels, float* output, float* startGains, const float* targetGains,
                            int32_t rampFrames, int32_t outputFrameOffset, int32_t frames)
{
    const float inverse = rampFrames > 0 ? 1.0f / static_cast<float>(rampFrames) : 0.0f;
    // A later source channel starts output channel k from what an earlier one left in
    // startGains[k].
    for (int32_t j = 0; j < sourceChannels; ++j) {
        for (int32_t k = 0; k < outputChannels && k < 9; ++k) {
            const float m = Mixer_ChannelCoefficient(device, sourceChannels, outputChannels, j, k);
            float g = m * startGains[k];
            const float increment = (m * targetGains[k] - g) * inverse;
            int32_t done = 0;
            if (std::fabs(increment) > 1.1920929e-7f) {
                const int32_t r = frames < rampFrames ? frames : rampFrames;
                for (int32_t n = 0; n < r; ++n) {
                    output[(outputFrameOffset + n) * outputChannels + k] += g * input[n * sourceChannels + j];
                    g += increment;
                }
                done = r;
                if (done == rampFrames) g = targetGains[k];
                startGains[k] = g;
            }
            if (std::fabs(g) > 0.001f && done < frames) {
                for (int32_t n = done; n < frames; ++n)
                    output[(outputFrameOffset + n) * outputChannels + k] += g * input[n * sourceChannels + j];
            }
        }
    }
}

void Mixer_MixBlock(ALCdevice_struct* device, void* output, int32_t frames)
{
    if (device == nullptr || frames <= 0) return;
    ALCcontext* context = AL_GetCurrentContext();
    // The manager is read only while a context is current: shutdown destroys the context first.
    AudioBusManager* manager = context ? g_pAudioBusManager : nullptr;
    if (context == nullptr || manager == nullptr) {
        // Nothing to mix: the device plays silence, never the memory it handed in.
        WriteSilence(device, output, frames);
        return;
    }
    AudioBusManager::Lock();
    context->lock->Lock();
    if (manager->mainBus == nullptr) {
        context->lock->Unlock();
        AudioBusManager::Unlock();
        WriteSilence(device, output, frames);
        return;
    }

    // Select the playing sources this device serves.
    g_selected.clear();
    int32_t maxSourceChannels = 0;
    for (ALSource* s = context->sourceHead; s; s = s->next) {
        if (s->state != AL_PLAYING || s->currentBuffer == nullptr) continue;
        // A buffer without frames has nothing to mix; the advance ends its source.
        if (s->currentBuffer->length == 0) continue;
        if ((s->listenerMask & device->deviceMask) == 0) continue;
        g_selected.push_back(s);
        const int32_t ch = ALBuffer_Channels(s->currentBuffer->format);
        if (ch > maxSourceChannels) maxSourceChannels = ch;
    }
    const int32_t outputChannels = ALBuffer_Channels(device->format);
    const int32_t outputBytes = ALBuffer_BytesPerSample(device->format);
    manager->PrepareBuffers(maxSourceChannels, outputChannels, frames);

    const int64_t lastMix = LastMixTime.load();
    for (ALSource* s : g_selected) {
        if (s->bus == nullptr) s->bus = manager->mainBus;
        float* target = s->bus->GetBuffer()->GetData();
        const ALBuffer* buffer = s->currentBuffer;
        const int32_t sourceChannels = ALBuffer_Channels(buffer->format);
        const int32_t sourceBytes = ALBuffer_BytesPerSample(buffer->format);
        int32_t count = frames;

        // A source played between two passes starts where its tick fell in this block.
        s->framesToMix = 0;
        if (s->offset == 0 && lastMix > 0) {
            const int64_t delay = (s->startTime - lastMix) * static_cast<int64_t>(buffer->frequency) / 1000000;
            if (delay > 0 && delay < frames) {
                target += delay * outputChannels;
                count = frames - static_cast<int32_t>(delay);
                s->framesToMix = count;
            }
        }

        const bool started = s->justStarted != 0;
        if (started) {
            s->appliedGain = s->gain;
            ALSource_CalcMixParams(s, context, device, s->gain, &s->mixParams, true);
            s->justStarted = 0;
        }
        SourceMixParams current;
        ALSource_CalcMixParams(s, context, device, s->gain, &current, true);

        MixFunction mix = nullptr;
        if (sourceChannels <= 2 && sourceBytes <= 4) mix = Mixer_FindMixFunction(sourceChannels, sourceBytes);
        if (mix == nullptr) {
            DebugConsole.Output("no mixing function for %d source channels %d source bytes\n", sourceChannels,
                                sourceBytes);
            continue;
        }
        s->dopplerRatio = current.dopplerRatio;
        float* scratch = manager->GetMixBuffer()->GetData();
        const int32_t produced = mix(scratch, count, buffer, s, device);
        Mixer_AccumulateRamped(device, sourceChannels, scratch, outputChannels, target, s->mixParams.gains,
                               current.gains, started ? 0 : count, 0, produced < count ? produced : count);
        s->mixParams = current;
        s->appliedGain = s->gain;
    }

    // The bus pass into a cleared block, then the conversion to the device's width.
    AudioBuffer* mixBuffer = manager->GetMixBuffer();
    mixBuffer->Resize(static_cast<uint64_t>(outputChannels), static_cast<uint64_t>(frames));
    manager->MixBuses(mixBuffer->GetData(), outputChannels, frames);
    if (output)
        ConvertOutput(mixBuffer->GetData(), output, static_cast<size_t>(frames) * static_cast<size_t>(outputChannels),
                      outputBytes);
    AppendMixedBlock(output, frames, outputChannels, outputBytes);

    LastMixTime.store(Timing_Microseconds());
    AudioBusManager::Unlock();
    context->lock->Unlock();
}

void Mixer_AdvanceSources(ALCdevice_struct* device, int32_t frames)
{
    ALCcontext* context = AL_GetCurrentContext();
    if (context == nullptr || device == nullptr) return;
    uint32_t stopped[64];
    std::vector<uint32_t> more;  // allocates only past 64 ended sources in one block
    int32_t stoppedCount = 0;
    auto report = [&](uint32_t id) {
        if (stoppedCount < 64) stopped[stoppedCount++] = id;
        else more.push_back(id);
    };

    context->lock->Lock();
    for (ALSource* s = context->sourceHead; s; s = s->next) {
        if (s->state != AL_PLAYING || s->currentBuffer == nullptr) continue;
        const int32_t n = s->framesToMix > 0 ? s->framesToMix : frames;
        const uint32_t step = Mixer_SourceStep(s, s->currentBuffer, device);
        // The advance is taken in unsigned 32-bit arithmetic: a block that passes 2^32 wraps.
        const uint32_t c = static_cast<uint32_t>(n > 0 ? n : 0) * step + s->offsetFraction;
        const uint64_t advanced = c >> 14;
        s->offsetFraction = static_cast<uint32_t>(c & 0x3FFF);
        uint64_t offset = s->offset + advanced;
        for (;;) {
            ALBuffer* b = s->currentBuffer;
            if (b->length == 0) {
                // A buffer without frames ends the source at once; it is never read.
                s->state = AL_STOPPED;
                offset = 0;
                report(s->id);
                break;
            }
            const bool crossed = offset >= advanced && offset - advanced < b->loopEnd;
            if (s->looping && offset >= b->loopEnd && crossed && b->loopEnd > b->loopStart) {
                offset = (offset - b->loopEnd) % (b->loopEnd - b->loopStart) + b->loopStart;
                continue;
            }
            if (offset < b->length) break;
            if (s->queueHead) {
                offset -= b->length;
                s->currentBuffer = b->queueNext;
                s->buffersProcessed += 1;
                if (s->currentBuffer == nullptr) {
                    s->state = AL_STOPPED;
                    offset = 0;
                    report(s->id);
                    break;
                }
                continue;
            }
            s->state = AL_STOPPED;
            offset = 0;
            report(s->id);
            break;
        }
        s->offset = static_cast<uint32_t>(offset);
    }
    g_MixedBlocks.count = 0;
    context->lock->Unlock();

    // Reported outside the context's lock: the two audio locks are never nested.
    if (stoppedCount > 0) {
        EndOfPlaybackManager::Get().SourcesStopped(stopped, stoppedCount);
        if (!more.empty()) EndOfPlaybackManager::Get().SourcesStopped(more.data(), static_cast<int32_t>(more.size()));
    }
}
