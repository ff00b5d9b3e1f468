// The video's audio as a stream of queued buffers on one source of the engine's audio layer.
#include "video/Video_Audio.h"

#include <cmath>

#include "Files/Sound/VIZedeRE/AL.h"

namespace {

// Enough for well over the decoder's lead at the usual chunk sizes; more is dropped.
constexpr size_t kMaxBlocks = 128;

}  // namespace

VideoAudioStream::~VideoAudioStream() { Close(); }

// Refuses a second open while a source exists, so the current source must first go through Close.
// Opening also resets the volume to 1, so a value set while closed does not carry over.
bool VideoAudioStream::Open(int32_t sampleRate, int32_t channelCount)
{
    std::lock_guard<std::mutex> g(lock);
    if (source != 0 || AL_GetCurrentContext() == nullptr || sampleRate <= 0) return false;
    // Clears any older error first, so the check below reports on the source creation alone.
    alGetError();
    uint32_t id = 0;
    alGenSources(1, &id);
    if (alGetError() != AL_NO_ERROR || id == 0) return false;
    source = id;
    rate = sampleRate;
    // Every count other than 1 becomes stereo. Write relies on this value both to size its copy
    // and to choose the buffer format.
    channels = channelCount == 1 ? 1 : 2;
    playing = false;
    volume = 1.0f;
    // Heard as it is, wherever the listener stands.
    alSourcef(source, AL_MAX_DISTANCE, 100000.0f);
    alSourcei(source, AL_SOURCE_RELATIVE, 1);
    alSource3f(source, AL_POSITION, 0, 0, 0);
    alSource3f(source, AL_VELOCITY, 0, 0, 0);
    alSourcei(source, AL_SOURCE_UNPANNED, 1);
    alSourcef(source, AL_GAIN, 1.0f);
    return true;
}

void VideoAudioStream::Close()
{
    std::lock_guard<std::mutex> g(lock);
    if (source == 0) return;
    alSourceStop(source);
    // A stopped OpenAL source counts its queued buffers as processed, so stopping first lets this
    // call take them back for deletion.
    Reclaim();
    alDeleteSources(1, &source);
    for (Block& b : blocks) {
        if (b.queued) continue;  // still held by the source: left to the context
        alDeleteBuffers(1, &b.id);
    }
    blocks.clear();
    source = 0;
    playing = false;
    alGetError();
}

// Takes no lock itself: the callers already hold it, and std::mutex cannot be locked twice by one
// thread. Finished buffers stay in the pool for reuse.
void VideoAudioStream::Reclaim()
{
    int32_t processed = 0;
    alGetSourcei(source, AL_BUFFERS_PROCESSED, &processed);
    for (int32_t i = 0; i < processed; ++i) {
        uint32_t id = 0;
        alSourceUnqueueBuffers(source, 1, &id);
        for (Block& b : blocks)
            if (b.id == id) b.queued = false;
    }
}

void VideoAudioStream::Write(const int16_t* samples, int32_t frames)
{
    std::lock_guard<std::mutex> g(lock);
    if (source == 0 || samples == nullptr || frames <= 0) return;
    Reclaim();
    Block* free = nullptr;
    for (Block& b : blocks)
        if (!b.queued) free = &b;
    // With no idle block the pool grows by one; at 128 blocks, all queued, the new samples are
    // dropped.
    if (free == nullptr) {
        if (blocks.size() >= kMaxBlocks) return;
        uint32_t id = 0;
        alGenBuffers(1, &id);
        if (id == 0) return;
        blocks.reserve(kMaxBlocks);
        blocks.push_back(Block{id, false, {}});
        free = &blocks.back();
    }
    // The block keeps its own copy, independent of the caller's memory. 1024 stereo frames make
    // 2048 samples, or 4096 bytes.
    free->samples.assign(samples, samples + static_cast<size_t>(frames) * static_cast<size_t>(channels));
    alBufferData(free->id, channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16, free->samples.data(),
                 static_cast<int32_t>(free->samples.size() * sizeof(int16_t)), rate);
    alSourceQueueBuffers(source, 1, &free->id);
    free->queued = true;
    // A source that runs out of buffers stops by itself, so new data must restart it while
    // playback is wanted.
    if (playing) {
        int32_t state = 0;
        alGetSourcei(source, AL_SOURCE_STATE, &state);
        if (state != AL_PLAYING) alSourcePlay(source);
    }
}

void VideoAudioStream::Play()
{
    std::lock_guard<std::mutex> g(lock);
    if (source == 0) return;
    playing = true;
    int32_t queued = 0;
    alGetSourcei(source, AL_BUFFERS_QUEUED, &queued);
    // With nothing queued only the flag is set, and the next Write starts the source.
    if (queued > 0) alSourcePlay(source);
}

void VideoAudioStream::Pause()
{
    std::lock_guard<std::mutex> g(lock);
    if (source == 0) return;
    // Cleared so that a Write during the pause queues its samples without restarting the source.
    playing = false;
    alSourcePause(source);
}

void VideoAudioStream::Flush()
{
    std::lock_guard<std::mutex> g(lock);
    if (source == 0) return;
    playing = false;
    alSourceStop(source);
    Reclaim();
}

void VideoAudioStream::SetVolume(float value)
{
    std::lock_guard<std::mutex> g(lock);
    // Keeps the value as given, even negative or NaN, for Volume to return; only the gain below is
    // restricted.
    volume = value;
    if (source == 0) return;
    // The mixer's gain is never negative, and a NaN would spoil the whole mix.
    if (std::isnan(value)) return;
    alSourcef(source, AL_GAIN, value > 0 ? value : 0.0f);
}

float VideoAudioStream::Volume()
{
    std::lock_guard<std::mutex> g(lock);
    return volume;
}
