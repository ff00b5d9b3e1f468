// The software mixer: per block, every playing source of the current context is resampled,
// spatialised and mixed with ramped gains into its bus; the buses run their effects and are
// summed; the result is converted to the device's sample width. The advance then moves every
// playing source on by the same block, wrapping loops, walking queues and reporting the
// sources that ended.
#pragma once

#include <atomic>
#include <cstdint>

struct ALBuffer;
struct ALCcontext;
struct ALCdevice_struct;
struct ALSource;
struct SourceMixParams;

// Clock time (microseconds) at the end of the last mix pass; 0 before the first. The audio tick
// sets it while it is still 0.
extern std::atomic<int64_t> LastMixTime;

// One block the mixer wrote, for the audio debug window.
struct MixedBlock {
    const void* samples;     // the device output just written
    int32_t frames;
    int32_t channels;        // output channels
    int32_t bytesPerSample;  // device sample width
};
struct MixedBlockList {
    MixedBlock* blocks = nullptr;
    int32_t count = 0;
    int32_t capacity = 0;
};
extern MixedBlockList g_MixedBlocks;
// Every slot of the list, up to its capacity, whose samples are the output block: its samples
// become null. A device calls it when the block goes, so that no slot keeps pointing at freed
// memory (the audio window reads every slot that has samples, not only the current pass's).
void Mixer_ForgetOutput(const void* output);

// The device's mixer thread calls these for every block, with the same frame count.
void Mixer_MixBlock(ALCdevice_struct* device, void* output, int32_t frames);
void Mixer_AdvanceSources(ALCdevice_struct* device, int32_t frames);

float Mixer_ChannelCoefficient(const ALCdevice_struct* device, int32_t sourceChannels, int32_t outputChannels,
                               int32_t sourceChannel, int32_t outputChannel);
void Mixer_AccumulateRamped(const ALCdevice_struct* device, int32_t sourceChannels, const float* input,
                            int32_t outputChannels, float* output, float* startGains, const float* targetGains,
                            int32_t rampFrames, int32_t outputFrameOffset, int32_t frames);

// The resampling step of a source over its buffer: 16384 is one source frame per output frame.
uint32_t Mixer_SourceStep(const ALSource* source, const ALBuffer* buffer, const ALCdevice_struct* device);

// Resampling mix functions: write count frames of the source's buffer, from its play position,
// as float frames into output; return the frames produced.
typedef int32_t (*MixFunction)(float* output, int32_t count, const ALBuffer* buffer, const ALSource* source,
                               const ALCdevice_struct* device);
int32_t Mix_Mono8(float*, int32_t, const ALBuffer*, const ALSource*, const ALCdevice_struct*);
int32_t Mix_Mono16(float*, int32_t, const ALBuffer*, const ALSource*, const ALCdevice_struct*);
int32_t Mix_MonoFloat(float*, int32_t, const ALBuffer*, const ALSource*, const ALCdevice_struct*);
int32_t Mix_Stereo8(float*, int32_t, const ALBuffer*, const ALSource*, const ALCdevice_struct*);
int32_t Mix_Stereo16(float*, int32_t, const ALBuffer*, const ALSource*, const ALCdevice_struct*);
int32_t Mix_StereoFloat(float*, int32_t, const ALBuffer*, const ALSource*, const ALCdevice_struct*);
// The table entry for (channels, bytes per sample), or null.
MixFunction Mixer_FindMixFunction(int32_t channels, int32_t bytesPerSample);

// Spatialisation of one source for one block.
void ALSource_CalcMixParams(const ALSource* source, const ALCcontext* context, const ALCdevice_struct* device,
                            float gain, SourceMixParams* out, bool panning);
int32_t Pan_DirectionToLutIndex(float re, float im);
void Vec3_Normalise(float* v);
