// The media pipeline over FFmpeg: demuxing, decoding, pacing against a clock of its own and
// delivery of pictures (YUY2) and audio (16-bit) to the listener from one thread per session.
#include "Host/Video/Host_Video.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "Host/Library/Host_Library.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// FFmpeg's entry points, taken from its libraries when the first video opens: they pull in every
// codec library the system has, which a game that plays no video should not load at start-up.
#define ZK_VIDEO_ENTRY_POINTS(X) \
    X(avutil, av_rescale_q) \
    X(avutil, av_frame_free) \
    X(avutil, av_frame_alloc) \
    X(avutil, av_channel_layout_uninit) \
    X(avutil, av_channel_layout_default) \
    X(avutil, av_strerror) \
    X(avutil, av_log_set_level) \
    X(avutil, av_frame_unref) \
    X(avutil, av_frame_move_ref) \
    X(avutil, av_channel_layout_copy) \
    X(avcodec, avcodec_free_context) \
    X(avcodec, avcodec_send_packet) \
    X(avcodec, avcodec_flush_buffers) \
    X(avcodec, avcodec_receive_frame) \
    X(avcodec, avcodec_parameters_to_context) \
    X(avcodec, avcodec_open2) \
    X(avcodec, avcodec_get_name) \
    X(avcodec, avcodec_find_decoder) \
    X(avcodec, avcodec_alloc_context3) \
    X(avcodec, av_packet_unref) \
    X(avcodec, av_packet_free) \
    X(avcodec, av_packet_alloc) \
    X(avformat, av_find_best_stream) \
    X(avformat, avio_feof) \
    X(avformat, avformat_seek_file) \
    X(avformat, avformat_open_input) \
    X(avformat, avformat_find_stream_info) \
    X(avformat, avformat_close_input) \
    X(avformat, av_read_frame) \
    X(avformat, av_guess_frame_rate) \
    X(swresample, swr_free) \
    X(swresample, swr_init) \
    X(swresample, swr_get_out_samples) \
    X(swresample, swr_convert) \
    X(swresample, swr_alloc_set_opts2) \
    X(swscale, sws_scale) \
    X(swscale, sws_freeContext) \
    X(swscale, sws_getCachedContext)

// Each member takes its pointer type from FFmpeg's own declaration through decltype, so a call
// through the table is type-checked like a direct call. Adding an entry point means adding one
// line to the list above.
struct VideoLibrary {
#define ZK_VIDEO_MEMBER(lib, name) decltype(&::name) name = nullptr;
    ZK_VIDEO_ENTRY_POINTS(ZK_VIDEO_MEMBER)
#undef ZK_VIDEO_MEMBER
};

VideoLibrary ff;
std::string s_libraryError;  // why the libraries could not be loaded; empty once they are

// The file of libNAME.so.MAJOR, the version these sources were built against.
std::string LibraryFile(const char* name, int major)
{
    // The major number comes from the headers compiled in, because this code reads fields of
    // FFmpeg structs directly and their layout is only kept stable within one major version.
    return std::string("lib") + name + ".so." + std::to_string(major);
}

// Loads the libraries once; false (with the reason in s_libraryError) when one or an entry
// point is missing. The libraries stay loaded for the rest of the process.
bool LoadVideoLibrary()
{
    static std::once_flag once;
    static bool loaded = false;
    // The attempt is made a single time per process: after a failure, later calls return false
    // again with the same reason instead of retrying. A second thread arriving meanwhile waits
    // until the first has finished.
    std::call_once(once, [] {
        HostLibrary loader;
        void* avutil = loader.Open(LibraryFile("avutil", LIBAVUTIL_VERSION_MAJOR).c_str());
        void* swresample = loader.Open(LibraryFile("swresample", LIBSWRESAMPLE_VERSION_MAJOR).c_str());
        void* swscale = loader.Open(LibraryFile("swscale", LIBSWSCALE_VERSION_MAJOR).c_str());
        void* avcodec = loader.Open(LibraryFile("avcodec", LIBAVCODEC_VERSION_MAJOR).c_str());
        void* avformat = loader.Open(LibraryFile("avformat", LIBAVFORMAT_VERSION_MAJOR).c_str());
        // Filled as a local table and copied to ff only when everything was found, so a failed
        // load leaves every pointer in ff null rather than some of them set.
        VideoLibrary table;
#define ZK_VIDEO_BIND(lib, name) loader.Bind(lib, table.name, #name, "lib" #lib);
        ZK_VIDEO_ENTRY_POINTS(ZK_VIDEO_BIND)
#undef ZK_VIDEO_BIND
        s_libraryError = loader.error;
        if (!loader.Ok()) return;
        ff = table;
        loaded = true;
    });
    return loaded;
}

using Clock = std::chrono::steady_clock;

constexpr int64_t kUnitsPerSecond = 10000000;      // 100-ns units
// 3,000,000 units, which is 0.3 s.
constexpr int64_t kLead = 3 * kUnitsPerSecond / 10;  // decode and hand out audio this far ahead
// Reaching either queue limit stops Fill, which bounds the memory held while the clock stands
// still.
constexpr size_t kMaxPictures = 16;                 // decoded pictures waiting for their time
constexpr size_t kMaxAudioChunks = 256;
constexpr AVRational kTimeBase = {1, static_cast<int>(kUnitsPerSecond)};

std::string ErrorText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    ff.av_strerror(code, text, sizeof text);
    return text;
}

// A caller's request, queued by Post and served by Run in order. Start reads atPosition and
// position, Fail reads status, and the other kinds carry no data.
struct Command {
    enum Kind { Start, Pause, Close, Fail } kind;
    bool atPosition = false;
    int64_t position = 0;
    int32_t status = 0;
};

// The queue entry owns its frame: it is released by Deliver once its time has come, or by
// FreeDecoded on a seek or at the end.
struct PendingPicture {
    int64_t time;  // presentation time
    AVFrame* frame;
};

// One converted chunk covering time up to end, with its samples interleaved in the delivered
// channel count.
struct PendingAudio {
    int64_t time;
    int64_t end;
    std::vector<int16_t> samples;
};

}  // namespace

// One open file. HostVideo_Open fills it in before the thread starts; from then on the decoding
// fields belong to the pipeline thread alone, and other threads touch only the clock, the command
// queue and quit, under lock.
struct HostVideoSession {
    HostVideoListener* listener = nullptr;
    HostVideoInfo info;
    AVFormatContext* format = nullptr;
    AVCodecContext* video = nullptr;
    AVCodecContext* audio = nullptr;
    int videoIndex = -1;
    int audioIndex = -1;
    SwsContext* sws = nullptr;
    SwrContext* swr = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int64_t startOffset = 0;     // the container's start time: presentation time 0
    int64_t frameDuration = 0;   // of one picture, from the stream's rate
    uint32_t caps = HOSTVIDEO_CAP_START | HOSTVIDEO_CAP_PAUSE;
    std::vector<uint8_t> picture;  // the converted YUY2 picture (with padding for the scaler)

    // Decoding state (pipeline thread only).
    std::deque<PendingPicture> pictures;
    std::deque<PendingAudio> audioChunks;
    bool started = false;          // a start request was served
    bool demuxEnded = false;       // every packet read and the decoders drained
    bool endSent = false;          // end of presentation reported
    int64_t seekTarget = -1;       // frames ending before it are dropped (after a seek)
    int64_t videoDecoded = 0;      // time of the newest decoded picture / audio end
    int64_t audioDecoded = 0;
    int64_t nextAudioTime = -1;    // start of the next converted audio chunk, -1 unknown
    int64_t endTime = 0;           // end of the latest decoded content

    // Shared with the callers (under lock).
    std::mutex lock;
    std::condition_variable wake;
    std::deque<Command> commands;
    // Makes Run return at its next pass without serving the commands still queued.
    bool quit = false;
    bool running = false;          // the clock advances
    int64_t base = 0;              // clock value at `since`
    // Counts only while running is set; a stopped clock reads base alone.
    Clock::time_point since;
    std::thread thread;

    // The caller must hold lock, since base, since and running have to be read as one consistent
    // set. Nanoseconds are divided by 100 to get units: 50 ms after since is 50,000,000 ns, which
    // adds 500,000 to base.
    int64_t NowLocked() const
    {
        if (!running) return base;
        return base + std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - since).count() / 100;
    }
    int64_t Now()
    {
        std::lock_guard<std::mutex> g(lock);
        return NowLocked();
    }
    // Replaces all three clock fields in one step, so a reader never combines a new base with an
    // old since. Pausing passes the current time with run false, which folds the elapsed time into
    // base.
    void SetClock(int64_t value, bool run)
    {
        std::lock_guard<std::mutex> g(lock);
        base = value;
        since = Clock::now();
        running = run;
    }
};

namespace {

// The frames need an explicit free because the queue holds plain pointers; the audio chunks
// release their own vectors.
void FreeDecoded(HostVideoSession* s)
{
    for (PendingPicture& p : s->pictures) ff.av_frame_free(&p.frame);
    s->pictures.clear();
    s->audioChunks.clear();
}

// Also used for a session that failed halfway through opening, so any of these pointers may still
// be null, which FFmpeg's free functions accept. The thread must have been joined or never
// started, as destroying a joinable std::thread ends the process.
void FreeSession(HostVideoSession* s)
{
    FreeDecoded(s);
    ff.sws_freeContext(s->sws);
    ff.swr_free(&s->swr);
    ff.av_packet_free(&s->packet);
    ff.av_frame_free(&s->frame);
    ff.avcodec_free_context(&s->video);
    ff.avcodec_free_context(&s->audio);
    ff.avformat_close_input(&s->format);
    delete s;
}

// Converts a stream timestamp to presentation time. With a container start of 14,000,000 units,
// timestamp 180000 in a 1/90000 time base is 20,000,000 units and becomes 6,000,000.
int64_t ToTime(const HostVideoSession* s, int64_t ts, AVRational tb)
{
    return ff.av_rescale_q(ts, tb, kTimeBase) - s->startOffset;
}

// Returns an opened decoder that the caller must free, or null with the reason in *error. error
// itself must not be null, which HostVideo_Open ensures.
AVCodecContext* OpenDecoder(AVFormatContext* format, int index, std::string* error)
{
    const AVCodecParameters* par = format->streams[index]->codecpar;
    const AVCodec* codec = ff.avcodec_find_decoder(par->codec_id);
    if (codec == nullptr) {
        *error = std::string("no decoder for ") + ff.avcodec_get_name(par->codec_id);
        return nullptr;
    }
    AVCodecContext* c = ff.avcodec_alloc_context3(codec);
    if (c == nullptr || ff.avcodec_parameters_to_context(c, par) < 0) {
        ff.avcodec_free_context(&c);
        *error = "cannot set up the decoder";
        return nullptr;
    }
    c->thread_count = 2;
    // Tells the decoder which unit the packet timestamps are in, since it does not see the stream
    // itself.
    c->pkt_timebase = format->streams[index]->time_base;
    const int r = ff.avcodec_open2(c, codec, nullptr);
    if (r < 0) {
        ff.avcodec_free_context(&c);
        *error = "cannot open the decoder: " + ErrorText(r);
        return nullptr;
    }
    return c;
}

// ---- decoding ----------------------------------------------------------------------------------

void TakePicture(HostVideoSession* s, AVFrame* f)
{
    int64_t ts = f->best_effort_timestamp;
    // A picture without a timestamp is placed one frame duration after the one decoded before it.
    int64_t time = ts == AV_NOPTS_VALUE ? s->videoDecoded + s->frameDuration
                                        : ToTime(s, ts, s->format->streams[s->videoIndex]->time_base);
    // Updated before the drop test below, so that pictures skipped after a seek still count as
    // progress for DecodedUntil.
    s->videoDecoded = time;
    s->endTime = std::max(s->endTime, time + s->frameDuration);
    // Pictures that end at or before the seek target serve only as references for later ones. With
    // a target of 10,000,000 and a duration of 400,000, the picture at 9,600,000 is dropped and
    // one at 9,700,000 is kept, as it is still showing at the target.
    if (s->seekTarget >= 0 && time + s->frameDuration <= s->seekTarget) return;
    AVFrame* keep = ff.av_frame_alloc();
    if (keep == nullptr) return;
    // Moves the buffers without copying the pixels and leaves the shared frame empty for the next
    // receive.
    ff.av_frame_move_ref(keep, f);
    s->pictures.push_back({time, keep});
}

// Converts one decoded frame to the delivered rate and channel count and queues it. A null frame
// asks the resampler for the samples it still holds; ReadOne passes null only when the resampler
// exists, so the set-up below does not meet it.
void TakeAudio(HostVideoSession* s, AVFrame* f)
{
    const int outChannels = s->info.audioChannels;
    if (s->swr == nullptr) {
        // The resampler is built from the first frame after opening or after a seek. When the
        // frame names no channel order, the default layout for its channel count is used, with one
        // channel as the least.
        AVChannelLayout in{};
        if (f->ch_layout.nb_channels > 0 && f->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC)
            ff.av_channel_layout_copy(&in, &f->ch_layout);
        else
            ff.av_channel_layout_default(&in, f->ch_layout.nb_channels > 0 ? f->ch_layout.nb_channels : 1);
        AVChannelLayout out{};
        ff.av_channel_layout_default(&out, outChannels);
        const int r = ff.swr_alloc_set_opts2(&s->swr, &out, AV_SAMPLE_FMT_S16, s->info.audioRate, &in,
                                          static_cast<AVSampleFormat>(f->format), f->sample_rate, 0, nullptr);
        ff.av_channel_layout_uninit(&in);
        ff.av_channel_layout_uninit(&out);
        if (r < 0 || ff.swr_init(s->swr) < 0) {
            ff.swr_free(&s->swr);
            return;
        }
    }
    // Only the first chunk after opening or a seek takes its time from a timestamp; later ones
    // follow on from the end of the chunk before, so the audio timeline has no gaps or overlaps
    // from rounded timestamps.
    if (s->nextAudioTime < 0) {
        const int64_t ts = f != nullptr ? f->best_effort_timestamp : AV_NOPTS_VALUE;
        s->nextAudioTime = ts == AV_NOPTS_VALUE ? s->audioDecoded
                                                : ToTime(s, ts, s->format->streams[s->audioIndex]->time_base);
    }
    const int inSamples = f != nullptr ? f->nb_samples : 0;
    // An upper bound that includes samples buffered inside the resampler; the vector is cut to the
    // real count after the conversion.
    const int capacity = ff.swr_get_out_samples(s->swr, inSamples);
    if (capacity <= 0) return;
    std::vector<int16_t> samples(static_cast<size_t>(capacity) * static_cast<size_t>(outChannels));
    uint8_t* out = reinterpret_cast<uint8_t*>(samples.data());
    const int n = ff.swr_convert(s->swr, &out, capacity, f != nullptr ? const_cast<const uint8_t**>(f->extended_data) : nullptr,
                              inSamples);
    if (n <= 0) return;
    samples.resize(static_cast<size_t>(n) * static_cast<size_t>(outChannels));
    const int64_t time = s->nextAudioTime;
    // For 1024 samples at 48000 Hz this adds 1024 * 10,000,000 / 48000 = 213,333 units.
    const int64_t end = time + static_cast<int64_t>(n) * kUnitsPerSecond / s->info.audioRate;
    s->nextAudioTime = end;
    s->audioDecoded = end;
    s->endTime = std::max(s->endTime, end);
    if (s->seekTarget >= 0 && end <= s->seekTarget) return;
    s->audioChunks.push_back({time, end, std::move(samples)});
}

// Takes every frame the decoder has ready, since one packet can yield none or several. Emptying it
// each time also leaves it able to accept the next packet.
void Receive(HostVideoSession* s, AVCodecContext* c)
{
    while (ff.avcodec_receive_frame(c, s->frame) == 0) {
        if (c == s->video) TakePicture(s, s->frame);
        else TakeAudio(s, s->frame);
        ff.av_frame_unref(s->frame);
    }
}

// Reads and decodes one packet; at the end drains both decoders. False on a read failure.
bool ReadOne(HostVideoSession* s)
{
    const int r = ff.av_read_frame(s->format, s->packet);
    if (r < 0) {
        // Decoders hold back frames for reordering and threading. The null packet below makes them
        // give these up; without it the last pictures would be lost.
        for (AVCodecContext* c : {s->video, s->audio}) {
            if (c == nullptr) continue;
            ff.avcodec_send_packet(c, nullptr);
            Receive(s, c);
        }
        // The resampler's remaining samples.
        if (s->audio != nullptr && s->swr != nullptr) TakeAudio(s, nullptr);
        // Set for a read error as well as for the real end, so Fill does not read on after either.
        s->demuxEnded = true;
        return r == AVERROR_EOF || ff.avio_feof(s->format->pb);
    }
    AVCodecContext* c = s->packet->stream_index == s->videoIndex   ? s->video
                        : s->packet->stream_index == s->audioIndex ? s->audio
                                                                   : nullptr;
    // Packets of other streams are skipped, and a packet the decoder refuses is passed over
    // without ending playback.
    if (c != nullptr && ff.avcodec_send_packet(c, s->packet) >= 0) Receive(s, c);
    ff.av_packet_unref(s->packet);
    return true;
}

// Decoded so far: the older of the two streams' newest times.
int64_t DecodedUntil(const HostVideoSession* s)
{
    // The lagging stream decides: with video at 5,000,000 and audio at 2,000,000 the result is
    // 2,000,000, so Fill goes on reading until the audio has caught up.
    if (s->video != nullptr && s->audio != nullptr) return std::min(s->videoDecoded, s->audioDecoded);
    return s->video != nullptr ? s->videoDecoded : s->audioDecoded;
}

// Decodes ahead of the clock; false after a read failure.
bool Fill(HostVideoSession* s, int64_t now)
{
    // Reads until both streams are kLead ahead of the clock, and beyond that while no picture is
    // queued, so that the next picture's time is known. A full queue or the end of the file stops
    // it earlier.
    while (!s->demuxEnded && s->pictures.size() < kMaxPictures && s->audioChunks.size() < kMaxAudioChunks &&
           (DecodedUntil(s) < now + kLead || (s->video != nullptr && s->pictures.empty()))) {
        if (!ReadOne(s)) return false;
    }
    return true;
}

// Runs on the pipeline thread without the lock, as the listener may post commands from its
// callbacks.
void Deliver(HostVideoSession* s, int64_t now)
{
    // The newest picture that is due; older ones are passed over.
    AVFrame* due = nullptr;
    // With pictures at 0, 400,000 and 800,000 and now at 850,000, the first two are freed and only
    // the third is converted and shown, so late decoding skips pictures instead of falling behind.
    while (!s->pictures.empty() && s->pictures.front().time <= now) {
        ff.av_frame_free(&due);
        due = s->pictures.front().frame;
        s->pictures.pop_front();
    }
    if (due != nullptr) {
        // The scaler is reused while the source size and format stay the same. The output keeps
        // the size announced at opening, so a stream that changes size midway is scaled to fit the
        // picture buffer.
        s->sws = ff.sws_getCachedContext(s->sws, due->width, due->height, static_cast<AVPixelFormat>(due->format),
                                      s->info.width, s->info.height, AV_PIX_FMT_YUYV422, SWS_BILINEAR, nullptr,
                                      nullptr, nullptr);
        if (s->sws != nullptr) {
            uint8_t* dst[4] = {s->picture.data(), nullptr, nullptr, nullptr};
            int dstStride[4] = {s->info.stride, 0, 0, 0};
            ff.sws_scale(s->sws, due->data, due->linesize, 0, due->height, dst, dstStride);
            // The listener gets the session's one picture buffer, which the next picture
            // overwrites, so it must copy what it wants to keep.
            s->listener->OnPicture(s->picture.data(), s->info.stride * s->info.height);
        }
        ff.av_frame_free(&due);
    }
    while (!s->audioChunks.empty() && s->audioChunks.front().time <= now + kLead) {
        const PendingAudio& a = s->audioChunks.front();
        // The count is per channel: 2048 stereo values are 1024 frames. The chunk is freed right
        // after the call, so the pointer must not be kept.
        s->listener->OnAudio(a.samples.data(), static_cast<int32_t>(a.samples.size()) / s->info.audioChannels);
        s->audioChunks.pop_front();
    }
}

// Moves to position: the demuxer to the key frame before it, decoders and queues emptied.
bool Seek(HostVideoSession* s, int64_t position)
{
    // Puts the container's start time back and converts to microseconds, the unit
    // avformat_seek_file expects when no stream is named. Position 50,000,000 with an offset of
    // 14,000,000 gives 6,400,000.
    const int64_t target = ff.av_rescale_q(position + s->startOffset, kTimeBase, AV_TIME_BASE_Q);
    const int r = ff.avformat_seek_file(s->format, -1, INT64_MIN, target, target, AVSEEK_FLAG_BACKWARD);
    // Everything from here on is done even when the seek failed, so no decoded data from before
    // the request is delivered.
    FreeDecoded(s);
    if (s->video) ff.avcodec_flush_buffers(s->video);
    if (s->audio) ff.avcodec_flush_buffers(s->audio);
    // Drops the samples buffered from the old position; TakeAudio builds a new resampler from the
    // next frame.
    ff.swr_free(&s->swr);
    s->listener->OnAudioState(HostVideoAudioState::Flush);
    s->demuxEnded = false;
    s->endSent = false;
    // The demuxer lands on an earlier key frame, so the frames between it and the position are
    // decoded but dropped by TakePicture and TakeAudio.
    s->seekTarget = position;
    s->videoDecoded = s->audioDecoded = position;
    s->nextAudioTime = -1;
    s->endTime = position;
    return r >= 0;
}

// The pipeline thread. Each pass serves the queued commands, decodes ahead, delivers what is due
// and then sleeps until the next picture or command.
void Run(HostVideoSession* s)
{
    s->listener->OnEvent(HOSTVIDEO_EVENT_CAPABILITIES, 0, s->caps);
    bool failed = false;
    for (;;) {
        std::deque<Command> todo;
        {
            std::unique_lock<std::mutex> g(s->lock);
            if (s->quit) return;
            // The queue is taken over whole and the lock released, so callbacks made while serving
            // it can post new commands; those are served on the next pass.
            todo.swap(s->commands);
        }
        for (const Command& c : todo) {
            switch (c.kind) {
                case Command::Start: {
                    int64_t from = s->Now();
                    if (c.atPosition) {
                        from = std::max<int64_t>(0, c.position);
                        if (!Seek(s, from)) {
                            s->listener->OnEvent(HOSTVIDEO_EVENT_ERROR, HOSTVIDEO_STATUS_READ_FAILED, 0);
                            // A failed seek leaves the clock and started as they were and goes on
                            // with the next queued command.
                            continue;
                        }
                    }
                    s->started = true;
                    // After the end of presentation, a start without a position leaves the clock
                    // stopped at the end. Seek clears endSent, so a start with a position runs
                    // again.
                    s->SetClock(from, !s->endSent);
                    s->listener->OnAudioState(HostVideoAudioState::Play);
                    s->listener->OnEvent(HOSTVIDEO_EVENT_STARTED, 0, 0);
                    break;
                }
                case Command::Pause:
                    s->SetClock(s->Now(), false);
                    s->listener->OnAudioState(HostVideoAudioState::Pause);
                    s->listener->OnEvent(HOSTVIDEO_EVENT_PAUSED, 0, 0);
                    break;
                case Command::Close:
                    s->SetClock(s->Now(), false);
                    s->listener->OnAudioState(HostVideoAudioState::Flush);
                    s->listener->OnEvent(HOSTVIDEO_EVENT_CLOSED, 0, 0);
                    // Ends the thread but not the session: its time can still be read, and its
                    // memory stays until HostVideo_Shutdown.
                    return;
                case Command::Fail:
                    s->listener->OnEvent(HOSTVIDEO_EVENT_ERROR, c.status, 0);
                    break;
            }
        }
        // 100,000 units, so the thread sleeps at most 10 ms per pass.
        int64_t wait = kUnitsPerSecond / 100;
        bool running;
        {
            std::lock_guard<std::mutex> g(s->lock);
            running = s->running;
        }
        // Decoding also goes on while paused, up to the limits in Fill, so a resume finds pictures
        // and audio ready.
        if (s->started && !s->endSent && !failed) {
            const int64_t now = s->Now();
            if (!Fill(s, now)) {
                failed = true;
                s->listener->OnEvent(HOSTVIDEO_EVENT_ERROR, HOSTVIDEO_STATUS_READ_FAILED, 0);
            }
            if (running) {
                Deliver(s, now);
                // Empty queues are not enough, because the last picture is delivered at its start
                // time; the end is reported only once its duration has passed too.
                if (s->demuxEnded && s->pictures.empty() && s->audioChunks.empty() && now >= s->endTime) {
                    s->SetClock(s->endTime, false);
                    s->endSent = true;
                    s->listener->OnEvent(HOSTVIDEO_EVENT_END_OF_PRESENTATION, 0, 0);
                    // Skips the sleep, so a restart posted from the end event is served at once.
                    continue;
                }
                // Sleep until the next picture is due (or a short while).
                if (!s->pictures.empty()) wait = std::clamp<int64_t>(s->pictures.front().time - now, 0, wait);
                if (s->demuxEnded && s->pictures.empty())
                    wait = std::clamp<int64_t>(s->endTime - now, 0, wait);
            }
        }
        // The queue is checked again under the lock, so a command posted during this pass is not
        // slept through. Dividing by 10 turns 100-ns units into microseconds.
        std::unique_lock<std::mutex> g(s->lock);
        if (s->commands.empty() && !s->quit)
            s->wake.wait_for(g, std::chrono::microseconds(wait / 10));
    }
}

// Queues a request and returns without waiting for it to be served. A null session is ignored.
void Post(HostVideoSession* s, const Command& c)
{
    if (s == nullptr) return;
    std::lock_guard<std::mutex> g(s->lock);
    s->commands.push_back(c);
    s->wake.notify_all();
}

}  // namespace

HostVideoSession* HostVideo_Open(const char* path, HostVideoListener* listener, HostVideoInfo* info,
                                 std::string* error)
{
    std::string ignored;
    if (error == nullptr) error = &ignored;
    if (path == nullptr || *path == '\0' || listener == nullptr) {
        *error = "no file given";
        return nullptr;
    }
    if (!LoadVideoLibrary()) {
        *error = "the video libraries could not be loaded: " + s_libraryError;
        return nullptr;
    }
    ff.av_log_set_level(AV_LOG_FATAL);
    HostVideoSession* s = new HostVideoSession();
    s->listener = listener;
    // On failure FFmpeg frees the context and sets the pointer to null, so FreeSession has nothing
    // to close.
    int r = ff.avformat_open_input(&s->format, path, nullptr, nullptr);
    if (r < 0) {
        *error = ErrorText(r);
        FreeSession(s);
        return nullptr;
    }
    r = ff.avformat_find_stream_info(s->format, nullptr);
    if (r < 0) {
        *error = ErrorText(r);
        FreeSession(s);
        return nullptr;
    }
    s->videoIndex = ff.av_find_best_stream(s->format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    s->audioIndex = ff.av_find_best_stream(s->format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    // Still images that some demuxers offer as a video stream (cover art) are not video.
    if (s->videoIndex >= 0 && (s->format->streams[s->videoIndex]->disposition & AV_DISPOSITION_ATTACHED_PIC))
        s->videoIndex = -1;
    if (s->videoIndex < 0 && s->audioIndex < 0) {
        *error = "the file holds neither audio nor video";
        FreeSession(s);
        return nullptr;
    }
    HostVideoInfo in;
    if (s->videoIndex >= 0) {
        s->video = OpenDecoder(s->format, s->videoIndex, error);
        // When the decoder is null, OpenDecoder has already written the reason, so only the
        // missing size needs a message here.
        if (s->video == nullptr || s->video->width <= 0 || s->video->height <= 0) {
            if (s->video != nullptr) *error = "the video stream has no picture size";
            FreeSession(s);
            return nullptr;
        }
        in.hasVideo = true;
        in.width = s->video->width;
        in.height = s->video->height;
        // Two pixels share four bytes, so an odd width is rounded up to a full pair: 640 gives
        // 1280 bytes and 641 gives 1284.
        in.stride = 4 * ((in.width + 1) / 2);
        AVRational rate = ff.av_guess_frame_rate(s->format, s->format->streams[s->videoIndex], nullptr);
        // The inverse of the rate is one picture's duration: 25/1 gives 400,000 units. An unknown
        // rate is treated as 25 pictures per second.
        s->frameDuration = rate.num > 0 && rate.den > 0 ? ff.av_rescale_q(1, av_inv_q(rate), kTimeBase) : kUnitsPerSecond / 25;
        s->picture.assign(static_cast<size_t>(in.stride) * static_cast<size_t>(in.height) + 64, 0);
    }
    if (s->audioIndex >= 0) {
        s->audio = OpenDecoder(s->format, s->audioIndex, error);
        if (s->audio == nullptr) {
            FreeSession(s);
            return nullptr;
        }
        in.hasAudio = true;
        in.audioRate = s->audio->sample_rate > 0 ? s->audio->sample_rate : 48000;
        // Mono stays mono; any other layout is delivered as stereo, so six channels are mixed down
        // to two.
        in.audioChannels = s->audio->ch_layout.nb_channels == 1 ? 1 : 2;
    }
    if (s->format->start_time != AV_NOPTS_VALUE) s->startOffset = ff.av_rescale_q(s->format->start_time, AV_TIME_BASE_Q, kTimeBase);
    if (s->format->duration > 0) {
        in.hasDuration = true;
        in.duration = ff.av_rescale_q(s->format->duration, AV_TIME_BASE_Q, kTimeBase);
    }
    // The seek capability is announced only when the input allows seeking by bytes.
    if (s->format->pb != nullptr && (s->format->pb->seekable & AVIO_SEEKABLE_NORMAL)) s->caps |= HOSTVIDEO_CAP_SEEK;
    s->packet = ff.av_packet_alloc();
    s->frame = ff.av_frame_alloc();
    if (s->packet == nullptr || s->frame == nullptr) {
        *error = "out of memory";
        FreeSession(s);
        return nullptr;
    }
    // Must be set before the thread starts, as Run's helpers read it without the lock. The
    // capabilities event may reach the listener before this function has returned the session.
    s->info = in;
    if (info != nullptr) *info = in;
    s->thread = std::thread([s] { Run(s); });
    return s;
}

void HostVideo_Start(HostVideoSession* session, bool atPosition, int64_t position)
{
    Command c{Command::Start};
    c.atPosition = atPosition;
    c.position = position;
    Post(session, c);
}

void HostVideo_Pause(HostVideoSession* session) { Post(session, Command{Command::Pause}); }

void HostVideo_Close(HostVideoSession* session) { Post(session, Command{Command::Close}); }

// Can be called from any thread while the session exists, since Now takes the lock.
bool HostVideo_GetTime(HostVideoSession* session, int64_t* time)
{
    if (session == nullptr || time == nullptr) return false;
    *time = session->Now();
    return true;
}

// Must not be called from a listener callback, because the pipeline thread would then be joining
// itself. No other thread may use the session once this has begun, as it is deleted here.
void HostVideo_Shutdown(HostVideoSession* session)
{
    if (session == nullptr) return;
    {
        std::lock_guard<std::mutex> g(session->lock);
        // Set under the lock, so the thread cannot miss the wake-up between testing quit and going
        // to sleep.
        session->quit = true;
        session->wake.notify_all();
    }
    if (session->thread.joinable()) session->thread.join();
    FreeSession(session);
}

// Travels through the command queue like any request, so the error event comes from the pipeline
// thread. It changes neither the clock nor the decoding.
void HostVideo_SimulateFailure(HostVideoSession* session, int32_t status)
{
    Command c{Command::Fail};
    c.status = status;
    Post(session, c);
}
