// The audio renderer of the video player: one source of the engine's audio layer fed with the
// decoded audio as a stream of queued buffers, with the video's own volume.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

class VideoAudioStream {
public:
    VideoAudioStream() = default;
    ~VideoAudioStream();
    VideoAudioStream(const VideoAudioStream&) = delete;
    VideoAudioStream& operator=(const VideoAudioStream&) = delete;

    // Makes the source (main thread); false when the engine has no audio output.
    bool Open(int32_t rate, int32_t channels);
    // Stops and frees the source and its buffers (main thread, once no more samples come).
    void Close();
    bool IsOpen() const { return source != 0; }

    // Queues interleaved 16-bit samples (the decoding thread).
    void Write(const int16_t* samples, int32_t frames);
    void Play();
    void Pause();
    // Drops every queued sample (a seek, the end).
    void Flush();

    // The volume of every channel; not clamped (the mixer's gain takes 0 for values below it).
    void SetVolume(float volume);
    float Volume();

    uint32_t Source() const { return source; }

private:
    struct Block {
        uint32_t id = 0;
        bool queued = false;
        std::vector<int16_t> samples;
    };
    void Reclaim();

    std::mutex lock;
    uint32_t source = 0;
    int32_t rate = 0;
    int32_t channels = 0;
    bool playing = false;
    float volume = 1.0f;
    std::vector<Block> blocks;
};
