// Ogg Vorbis on the memory sink, with real files made by the encoder at test time: whole-sound
// decoding, the Vorbis file access, the loop window of a stream channel, streamed voices (the
// same samples as a whole decode, loop regions, seeks, short streams, bad data), streams and
// sync groups. Each audio tick mixes one 800-frame block; streamed ticks wait for the decoding
// threads' next passes, so the sources never run dry.
#include <malloc.h>
#include "Platform/Sanitizers.h"
#include <ogg/ogg.h>
#include <unistd.h>
#if defined(ZK_ADDRESS_SANITIZER) || defined(ZK_THREAD_SANITIZER)
// The sanitizer runtimes' allocator count; the compiler ships no header that declares it.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>

#include "AudioTestSupport.h"
#include "Files/IO/LoadSave.h"
#include "Files/Option/Options.h"
#include "Files/Runner/CommandLine.h"
#include "Files/Sound/Audio_EndOfPlayback.h"
#include "Files/Sound/Audio_Ogg/COggAudio.h"
#include "Files/Sound/Audio_Ogg/OggInternal.h"
#include "Files/Sound/Audio_Voice.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"
#include "Platform/Timing.h"
#include "tests/support/DataFileWriter_Audio.h"

using namespace audiotest;

namespace {

// The encoded files every test shares.
struct OggFiles {
    std::string dir;
    std::vector<uint8_t> mono22050, stereo44100, mono48000, stereoBlock, other48000, noisy, truncated, notVorbis, six48000, three48000, silentEmpty;
    std::string error;
};
OggFiles* g_files = nullptr;

// An Ogg stream whose only packet is not a Vorbis header.
std::vector<uint8_t> NotVorbisOgg()
{
    ogg_stream_state os;
    ogg_stream_init(&os, 1234);
    unsigned char text[] = "this is not a vorbis identification header";
    ogg_packet p{};
    p.packet = text;
    p.bytes = sizeof text;
    p.b_o_s = 1;
    p.e_o_s = 1;
    ogg_stream_packetin(&os, &p);
    std::vector<uint8_t> out;
    ogg_page page;
    while (ogg_stream_flush(&os, &page)) {
        out.insert(out.end(), page.header, page.header + page.header_len);
        out.insert(out.end(), page.body, page.body + page.body_len);
    }
    ogg_stream_clear(&os);
    return out;
}

class OggEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        g_files = new OggFiles();
        char pattern[] = "/tmp/zk_ogg_XXXXXX";
        g_files->dir = mkdtemp(pattern);
        std::string& e = g_files->error;
        g_files->mono22050 = datafile::EncodeOggSine(g_files->dir, 1, 22050, 11025, 440, &e);
        g_files->stereo44100 = datafile::EncodeOggSine(g_files->dir, 2, 44100, 44100, 440, &e);
        g_files->mono48000 = datafile::EncodeOggSine(g_files->dir, 1, 48000, 96000, 440, &e);
        g_files->stereoBlock = datafile::EncodeOggSine(g_files->dir, 2, 48000, 4096, 440, &e);
        g_files->other48000 = datafile::EncodeOggSine(g_files->dir, 1, 48000, 96000, 660, &e);
        g_files->noisy = datafile::EncodeOggSine(g_files->dir, 1, 48000, 96000, 440, &e, 3000);
        g_files->truncated.assign(g_files->noisy.begin(),
                                  g_files->noisy.begin() + static_cast<std::ptrdiff_t>(g_files->noisy.size() * 6 / 10));
        g_files->notVorbis = NotVorbisOgg();
        g_files->six48000 = datafile::EncodeOggSine(g_files->dir, 6, 48000, 4800, 440, &e);
        g_files->three48000 = datafile::EncodeOggSine(g_files->dir, 3, 48000, 96000, 440, &e);
        g_files->silentEmpty = datafile::EncodeOggSine(g_files->dir, 1, 48000, 0, 440, &e);  // no frames
        std::ofstream(g_files->dir + "/music.ogg", std::ios::binary)
            .write(reinterpret_cast<const char*>(g_files->mono48000.data()), static_cast<std::streamsize>(g_files->mono48000.size()));
    }
    void TearDown() override
    {
        std::system(("rm -rf '" + g_files->dir + "'").c_str());
        delete g_files;
        g_files = nullptr;
    }
};
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new OggEnvironment());

// Mean absolute level of a block.
float Level(const std::vector<float>& block)
{
    double sum = 0;
    for (float v : block) sum += std::fabs(v);
    return block.empty() ? 0.0f : static_cast<float>(sum / static_cast<double>(block.size()));
}

// Samples of an AL buffer (16-bit), read under the layer's lock.
std::vector<int16_t> BufferSamples(uint32_t id, int32_t* format = nullptr, int32_t* rate = nullptr)
{
    ALCcontext* c = AL_GetCurrentContext();
    c->lock->Lock();
    std::vector<int16_t> out;
    if (ALBuffer* b = ALContext_FindBuffer(c, id)) {
        const int16_t* p = static_cast<const int16_t*>(b->data);
        out.assign(p, p + b->size / 2);
        if (format) *format = b->format;
        if (rate) *rate = b->frequency;
    }
    c->lock->Unlock();
    return out;
}

class OggTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(g_files->error.empty()) << g_files->error;
        ASSERT_FALSE(g_files->mono48000.empty());
        g_Options.noAudio = false;
        g_GameOptions.audioEnabled = true;
        LoadSave_SetProgramFolder(g_files->dir.c_str());
        g_AudioVoiceLimit = 127;  // 128 sources: 32 stream channels per thread
        AL_SetOutputKind(ALOutputKind::Sink, 800, AL_FORMAT_STEREO_FLOAT32, 48000);
        Audio_Init();
        ASSERT_NE(AL_GetCurrentContext(), nullptr);
        sink = dynamic_cast<ALCdevice_sink*>(AL_GetCurrentContext()->device);
        ASSERT_NE(sink, nullptr);
    }
    void TearDown() override
    {
        Audio_ReleaseSources();
        EndOfPlaybackManager::Get().StopAll();
        EndOfPlaybackManager::Get().Update();
        events.Dispatch();
        AL_SetOutputKind(ALOutputKind::FromEnvironment, 0);
        g_GameOptions.audioEnabled = false;
        LoadSave_SetProgramFolder(nullptr);
    }

    // A sound asset over an Ogg image: kind 102 streams from memory, 103 decodes on load, 100
    // streams from fileName in the program folder.
    int32_t AddOgg(const std::vector<uint8_t>& image, int32_t kind, const char* fileName = "sound.ogg")
    {
        auto entry = std::make_shared<std::vector<uint8_t>>(4 + image.size());
        const uint32_t n = static_cast<uint32_t>(image.size());
        std::memcpy(entry->data(), &n, 4);
        if (n) std::memcpy(entry->data() + 4, image.data(), image.size());
        keep.push_back(entry);
        cAudio_Sound* s = new cAudio_Sound();
        s->alBuffer = 0;
        s->length = -1;
        s->data = entry->data();
        s->fileName = MemoryManager_StrDup(fileName);
        s->streamed = kind == 100;
        s->compressed = kind == 100 || kind == 102;
        s->decodeOnLoad = kind == 103;
        s->Prepare(0);
        g_SoundAssets.push_back(s);
        g_SoundNames.push_back(nullptr);
        return static_cast<int32_t>(g_SoundAssets.size() - 1);
    }
    CNoise* Play(int32_t sound, bool loop = false)
    {
        PlaySoundParams p;
        PlaySoundParams_InitPlain(&p, sound, 0, loop);
        return Audio_FindVoice(Audio_PlaySoundParams(p));
    }
    // Waits until the decoding threads have finished passes after this point.
    static void Settle()
    {
        if (COggAudio::RunningThreads() == 0) return;
        const uint64_t p = COggAudio::PassCount();
        ASSERT_TRUE(WaitFor([&] { return COggAudio::PassCount() >= p + 2; }));
    }
    std::vector<float> Tick()
    {
        sink->TakeBlocks();
        Audio_Tick();
        std::vector<float> block = sink->Samples();
        Settle();
        return block;
    }
    std::vector<float> Ticks(int n)
    {
        std::vector<float> all;
        for (int i = 0; i < n; ++i) {
            std::vector<float> b = Tick();
            all.insert(all.end(), b.begin(), b.end());
        }
        return all;
    }
    // Waits until the voice's source plays (a stream thread has queued its first blocks).
    static void WaitPlaying(CNoise* v)
    {
        ASSERT_NE(v, nullptr);
        ASSERT_TRUE(WaitFor([&] { return Audio_SourceState(v) == AL_PLAYING; }));
    }

    ALCdevice_sink* sink = nullptr;
    EventRecorder events{{"sound_id", "asset_id", "was_stopped"}};
    std::vector<std::shared_ptr<std::vector<uint8_t>>> keep;
};

TEST_F(OggTest, WholeSoundsDecodeIntoBuffersOfTheirFormatAndRate)
{
    struct Case {
        const char* name;
        const std::vector<uint8_t>* image;
        int32_t channels, rate, frames;
    };
    const Case cases[] = {
        {"mono 22050", &g_files->mono22050, 1, 22050, 11025},
        {"stereo 44100", &g_files->stereo44100, 2, 44100, 44100},
        {"mono 48000", &g_files->mono48000, 1, 48000, 96000},
        {"stereo, one 16 KB block", &g_files->stereoBlock, 2, 48000, 4096},
    };
    for (const Case& c : cases) {
        ConsoleCapture console;
        const uint32_t buffer = DecompressOgg(c.image->data(), static_cast<uint32_t>(c.image->size()), c.name);
        ASSERT_NE(buffer, 0u) << c.name;
        EXPECT_TRUE(console.Contains(std::string("Decoding ogg ") + c.name + " ...\n"));
        EXPECT_FALSE(console.Contains("unexpected")) << console.Text();
        int32_t format = 0, rate = 0;
        const std::vector<int16_t> pcm = BufferSamples(buffer, &format, &rate);
        EXPECT_EQ(format, c.channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16) << c.name;
        EXPECT_EQ(rate, c.rate) << c.name;
        ASSERT_EQ(pcm.size(), static_cast<size_t>(c.frames * c.channels)) << c.name;
        // The sine comes back: the coding error stays far below the signal.
        const std::vector<int16_t> sine = datafile::SineSamples(c.channels, c.rate, c.frames, 440, 12000);
        double signal = 0, error = 0;
        for (size_t i = 0; i < pcm.size(); ++i) {
            signal += double(sine[i]) * sine[i];
            error += (double(pcm[i]) - sine[i]) * (double(pcm[i]) - sine[i]);
        }
        EXPECT_LT(error, signal * 0.01) << c.name;
        alDeleteBuffers(1, &buffer);
    }
}

// More than two channels: the block is sized for stereo (frames x 4 bytes) and takes as much of
// the interleaved output as fits; AL gets it as 16-bit stereo.
TEST_F(OggTest, AStreamOfSixChannelsFillsAStereoSizedBlock)
{
    ASSERT_FALSE(g_files->six48000.empty()) << g_files->error;
    ConsoleCapture console;
    const uint32_t buffer = DecompressOgg(g_files->six48000.data(), static_cast<uint32_t>(g_files->six48000.size()), "six.ogg");
    ASSERT_NE(buffer, 0u);
    EXPECT_FALSE(console.Contains("unexpected")) << console.Text();
    int32_t format = 0, rate = 0;
    const std::vector<int16_t> pcm = BufferSamples(buffer, &format, &rate);
    EXPECT_EQ(format, AL_FORMAT_STEREO16);
    EXPECT_EQ(rate, 48000);
    ASSERT_EQ(pcm.size(), 4800u * 2) << "frames x 4 bytes";
    // The first 1600 six-channel frames, every channel the same sine (but the low-frequency
    // channel, last in the stream's order, which the encoder low-passes).
    const std::vector<int16_t> sine = datafile::SineSamples(1, 48000, 1600, 440, 12000);
    double signal = 0, error = 0;
    for (size_t i = 0; i < pcm.size(); ++i) {
        if (i % 6 == 5) continue;
        const double want = sine[i / 6];
        signal += want * want;
        error += (pcm[i] - want) * (pcm[i] - want);
    }
    EXPECT_LT(error, signal * 0.01);
    alDeleteBuffers(1, &buffer);
}

TEST_F(OggTest, DamagedOrForeignDataIsReported)
{
    {
        ConsoleCapture console;
        EXPECT_EQ(DecompressOgg(nullptr, 10, "none"), 0u);
        EXPECT_EQ(DecompressOgg(g_files->mono48000.data(), 0, "none"), 0u);
        EXPECT_EQ(console.Text(), "");
    }
    {
        ConsoleCapture console;
        EXPECT_EQ(DecompressOgg(g_files->notVorbis.data(), static_cast<uint32_t>(g_files->notVorbis.size()), "other.ogg"), 0u);
        EXPECT_TRUE(console.Contains("Error -132 opening ogg stream for other.ogg\n")) << console.Text();
    }
    {
        // A truncated file gives the part that decodes: the start of the whole sound.
        const uint32_t whole = DecompressOgg(g_files->noisy.data(), static_cast<uint32_t>(g_files->noisy.size()), "noisy.ogg");
        const uint32_t cut = DecompressOgg(g_files->truncated.data(), static_cast<uint32_t>(g_files->truncated.size()), "cut.ogg");
        ASSERT_NE(whole, 0u);
        ASSERT_NE(cut, 0u);
        const std::vector<int16_t> all = BufferSamples(whole), part = BufferSamples(cut);
        ASSERT_EQ(all.size(), 96000u);
        EXPECT_GT(part.size(), 96000u / 4);
        EXPECT_LT(part.size(), 96000u * 7 / 10);
        EXPECT_TRUE(std::equal(part.begin(), part.end(), all.begin()));
        alDeleteBuffers(1, &whole);
        alDeleteBuffers(1, &cut);
    }
}

// Heap bytes in use (the sanitizers' allocators keep their own count).
size_t HeapInUse()
{
#if defined(ZK_ADDRESS_SANITIZER) || defined(ZK_THREAD_SANITIZER)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

// A chained stream the library fails to open after reading two good links: the third link's
// headers are cut short. The library leaks the second link's headers on each such open.
std::vector<uint8_t> ChainWithLastLinkCut()
{
    std::vector<uint8_t> chain = g_files->mono22050;
    chain.insert(chain.end(), g_files->stereo44100.begin(), g_files->stereo44100.end());
    const std::vector<uint8_t>& last = g_files->stereoBlock;
    // The second page of a link holds its comment and setup headers: cut inside it.
    size_t second = 4;
    while (second + 4 <= last.size() && std::memcmp(last.data() + second, "OggS", 4) != 0) ++second;
    chain.insert(chain.end(), last.begin(), last.begin() + static_cast<std::ptrdiff_t>(std::min(second + 200, last.size())));
    return chain;
}

TEST_F(OggTest, ADamagedStreamOpenedAgainAndAgainDoesNotGrowTheHeap)
{
    const std::vector<uint8_t> chain = ChainWithLastLinkCut();
    const std::string path = g_files->dir + "/chain.ogg";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(chain.data()), static_cast<std::streamsize>(chain.size()));
    struct Way {
        const char* what;
        std::function<bool()> open;  // true when the open failed as it should
    } const ways[] = {
        {"decoded whole from memory",
         [&] {
             ConsoleCapture console;
             const bool refused = DecompressOgg(chain.data(), static_cast<uint32_t>(chain.size()), "chain.ogg") == 0;
             return refused && console.Contains("Error -128 opening ogg stream for chain.ogg\n");
         }},
        {"streamed from memory",
         [&] {
             cAudio_Sound s;
             s.oggData = chain.data();
             s.oggSize = static_cast<uint32_t>(chain.size());
             SOggChannel ch;
             ch.pSound = &s;
             OggReporter record;
             const bool refused = !OggChannel_OpenMemory(&ch, &record);
             ch.pSound = nullptr;
             return refused && std::string(record.errorText).find("ov_open_callbacks returned -128") != std::string::npos;
         }},
        {"streamed from a file",
         [&] {
             SOggChannel ch;
             OggReporter record;
             const bool refused = !OggChannel_OpenStreamFile(path.c_str(), &ch, &record);
             return refused && std::string(record.errorText).find("ov_open returned -128") != std::string::npos;
         }},
    };
    for (const Way& w : ways) {
        SCOPED_TRACE(w.what);
        ASSERT_TRUE(w.open());
        const size_t before = HeapInUse();
        for (int i = 0; i < 20; ++i) ASSERT_TRUE(w.open()) << "try " << i;
        // The library leaves about 100 KB behind on each failed open of this stream.
        EXPECT_LT(HeapInUse(), before + 256 * 1024) << "the heap grew by " << (HeapInUse() - before) << " bytes";
    }
    // A good stream still opens.
    const uint32_t good = DecompressOgg(g_files->mono22050.data(), static_cast<uint32_t>(g_files->mono22050.size()), "good.ogg");
    EXPECT_NE(good, 0u);
    alDeleteBuffers(1, &good);
}

TEST(OggFileAccess, ErrorTextsAndMemoryCallbacks)
{
    struct Text {
        int32_t code;
        const char* text;
    };
    for (const Text& t : {Text{-1, "The call returned a 'false' status."}, Text{-132, "Bitstream/page/packet is not Vorbis data."},
                          Text{-138, "Bitstream is not seekable."}, Text{-2, "Unknown return/error code."},
                          Text{0, "Unknown return/error code."}, Text{-139, "Unknown return/error code."}})
        EXPECT_STREQ(Ogg_ErrorText(t.code), t.text) << t.code;

    const uint8_t bytes[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    cAudio_Sound s;
    s.oggData = bytes;
    s.oggSize = 10;
    SOggChannel ch;
    ch.pSound = &s;
    uint8_t out[16] = {};
    EXPECT_EQ(OggMemoryCallbacks.read_func(out, 1, 4, &ch), 4u);
    EXPECT_EQ(out[3], 3);
    EXPECT_EQ(OggMemoryCallbacks.seek_func(&ch, -2, SEEK_CUR), 0);
    EXPECT_EQ(OggMemoryCallbacks.tell_func(&ch), 2);
    EXPECT_EQ(OggMemoryCallbacks.read_func(out, 1, 16, &ch), 8u) << "a read stops at the end";
    EXPECT_EQ(OggMemoryCallbacks.read_func(out, 1, 16, &ch), 0u);
    EXPECT_EQ(OggMemoryCallbacks.seek_func(&ch, 11, SEEK_SET), -1);
    EXPECT_EQ(OggMemoryCallbacks.tell_func(&ch), 10) << "a seek past the end stops at the end";
    EXPECT_EQ(OggMemoryCallbacks.seek_func(&ch, 0, SEEK_END), 0);
    EXPECT_EQ(OggMemoryCallbacks.tell_func(&ch), 10);
    EXPECT_EQ(OggMemoryCallbacks.seek_func(&ch, 0, 7), -1);
    EXPECT_EQ(OggMemoryCallbacks.close_func(&ch), 0);
    ch.pSound = nullptr;
}

// A sync group's position: frames mixed, less the queued blocks not yet played, plus the
// source's offset, summed in 32 bits and divided in float (past 2^24 frames the frame count
// rounds to the float's step; past 2^31 the sum wraps).
TEST(OggSyncPosition, FramesLessQueuedBlocksPlusOffsetOverTheRate)
{
    const struct {
        int64_t syncPos;
        int32_t pending, channels, offset, rate;
        float seconds;
    } cases[] = {
        {48000, 0, 2, 0, 48000, 1.0f},
        {10000, 2, 2, 100, 48000, 1908.0f / 48000.0f},     // two blocks of 4096 stereo frames held
        {10000, 1, 1, 0, 44100, 1808.0f / 44100.0f},       // one block of 8192 mono frames
        {10000, -3, 2, 0, 48000, 10000.0f / 48000.0f},     // more processed than queued: none held
        {16777217, 0, 2, 0, 48000, 349.52532958984375f},
        {16777200, 1, 2, 4113, 48000, 349.52532958984375f},
        {INT64_C(2147483648), 0, 2, 0, 48000, static_cast<float>(INT32_MIN) / 48000.0f},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OggSyncGroup_PositionSeconds(c.syncPos, c.pending, c.channels, c.offset, c.rate), c.seconds)
            << c.syncPos << " frames, " << c.pending << " pending, offset " << c.offset;
}

// Adding a track's samples into the mix block: a gain ramp over the interleaved samples, sums
// truncated toward zero and held to -32767 .. 32767.
TEST(OggSyncMix, AddToMixRampsTruncatesAndClamps)
{
    struct Case {
        const char* name;
        std::vector<int16_t> mix, src;
        float g0, g1;
        std::vector<int16_t> want;
    };
    const Case cases[] = {
        {"two full-scale tracks in phase", {32767, -32767, 32767, -32767}, {32767, -32768, 32767, -32768}, 1, 1,
         {32767, -32767, 32767, -32767}},
        {"halves truncated toward zero", {0, 0, 10, -10}, {3, -3, 3, -3}, 0.5f, 0.5f, {1, -1, 11, -11}},
        {"the ramp runs over samples, not frames", {0, 0, 0, 0}, {1000, 1000, 1000, 1000}, 0, 1, {0, 250, 500, 750}},
        {"a gain falling to silence", {5, 5, 5, 5}, {-4000, -4000, -4000, -4000}, 1, 0, {-3995, -2995, -1995, -995}},
    };
    for (const Case& c : cases) {
        std::vector<int16_t> mix = c.mix;
        OggSyncGroup g;
        g.mixBuffers[0] = mix.data();
        g.curMix = 0;
        OggSyncGroup_AddToMix(&g, c.src.data(), static_cast<int32_t>(c.src.size() * 2), c.g0, c.g1);
        g.mixBuffers[0] = nullptr;
        EXPECT_EQ(mix, c.want) << c.name;
    }
}

TEST(OggChannelRecord, TheLoopWindowStaysInsideTheStream)
{
    // A stream of 800 frames at 100 Hz.
    vorbis_info info{};
    info.rate = 100;
    info.channels = 1;
    SOggChannel ch;
    ch.totalSamples = 800;
    ch.SetLoopStart(2.5);
    EXPECT_EQ(ch.loopStart, 0) << "no stream open: nothing changes";
    ch.pInfo = &info;
    struct Step {
        const char* call;
        double seconds;
        int64_t start, end;
    };
    const Step steps[] = {
        {"start", 2.5, 250, 0},   {"end", 0, 250, 800},    {"end", 1.0, 250, 251}, {"end", 20, 250, 800},
        {"start", -1, 0, 800},    {"start", 12, 799, 800}, {"start", 2.5, 250, 800},
        {"end", 0.00001, 250, 800}, {"end", -1, 250, 251},
    };
    for (const Step& s : steps) {
        if (std::string(s.call) == "start") ch.SetLoopStart(s.seconds);
        else ch.SetLoopEnd(s.seconds);
        EXPECT_EQ(ch.loopStart, s.start) << s.call << " " << s.seconds;
        EXPECT_EQ(ch.loopEnd, s.end) << s.call << " " << s.seconds;
    }
    ch.loopEnd = 800;
    EXPECT_TRUE(ch.IsInLoop(250));
    EXPECT_FALSE(ch.IsInLoop(249));
    EXPECT_FALSE(ch.IsInLoop(800));
    ch.loopEnd = 0;
    EXPECT_EQ(ch.GetLoopEnd(), 800);
    EXPECT_FALSE(ch.IsInLoop(300)) << "a loop end of 0 holds no position";
    ch.state = 3;
    ch.SetLooping(true);
    EXPECT_EQ(ch.state, 4);
    ch.SetLooping(false);
    EXPECT_EQ(ch.state, 3);
    ch.state = 2;
    ch.SetLooping(true);
    EXPECT_EQ(ch.state, 2);
    EXPECT_TRUE(ch.loop);
    for (int32_t st = 0; st <= 5; ++st) {
        ch.state = st;
        EXPECT_EQ(ch.IsActive(), st >= 1 && st <= 4) << st;
    }
    ch.pInfo = nullptr;
}

TEST_F(OggTest, AStreamPlaysTheSameSamplesAsAWholeDecode)
{
    const int32_t decoded = AddOgg(g_files->mono48000, 103);
    const int32_t memory = AddOgg(g_files->mono48000, 102);
    const int32_t file = AddOgg(g_files->mono48000, 100, "music.ogg");
    ASSERT_GT(g_SoundAssets[decoded]->alBuffer, 0);

    CNoise* v = Play(decoded);
    ASSERT_NE(v, nullptr);
    const std::vector<float> whole = Ticks(30);
    Audio_StopAll(true);
    Ticks(2);
    for (int32_t streamed : {memory, file}) {
        v = Play(streamed);
        WaitPlaying(v);
        const std::vector<float> stream = Ticks(30);
        ASSERT_EQ(stream.size(), whole.size());
        size_t differ = 0;
        for (size_t i = 0; i < whole.size(); ++i)
            if (stream[i] != whole[i]) ++differ;
        EXPECT_EQ(differ, 0u) << (streamed == file ? "from the file" : "from memory");
        EXPECT_GT(Level(stream), 0.05f);
        Audio_StopAll(true);
        Ticks(2);
        EXPECT_FALSE(Audio_IsPlaying(v->voiceId)) << "the stop ends the streamed voice";
    }
}

TEST_F(OggTest, EverySlotOfASourceCountOutsideTheMultiplesOfFourStreams)
{
    // 5 channels give 6 sources: slots 4 and 5 lie past the last multiple of 4.
    Audio_SetChannelCount(5);
    ASSERT_EQ(g_AudioSourceCount, 6);
    const int32_t memory = AddOgg(g_files->mono48000, 102);
    std::vector<CNoise*> voices;
    for (int i = 0; i < 6; ++i) voices.push_back(Play(memory, true));
    for (CNoise* v : voices) {
        ASSERT_NE(v, nullptr);
        WaitPlaying(v);
        EXPECT_TRUE(Audio_IsPlaying(v->voiceId)) << "slot " << v->sourceSlot;
    }
    EXPECT_EQ(voices[5]->sourceSlot, 5);
    Audio_StopAll(true);
    Ticks(2);
}

TEST_F(OggTest, LoopRegionsSeeksAndTrackPositions)
{
    const int32_t snd = AddOgg(g_files->mono48000, 102);
    g_SoundAssets[snd]->length = 2.0f;
    g_SoundAssets[snd]->loopStart = 0.5;
    g_SoundAssets[snd]->loopEnd = 1.0;
    CNoise* v = Play(snd, true);
    WaitPlaying(v);
    std::vector<float> out;
    float last = 0, highest = 0;
    bool jumped = false;
    for (int i = 0; i < 90; ++i) {
        const std::vector<float> b = Tick();
        out.insert(out.end(), b.begin(), b.end());
        const float pos = Audio_GetTrackPosition(v->voiceId);
        EXPECT_LT(pos, 1.0f + 1e-4f) << "tick " << i;
        if (pos < last) jumped = true;
        highest = std::max(highest, pos);
        last = pos;
    }
    EXPECT_TRUE(jumped) << "the position went back to the loop start";
    EXPECT_GE(last, 0.5f);
    // After the loop end, the output repeats the loop region sample for sample (stereo floats).
    for (size_t f = 48000; f < 60000; ++f) ASSERT_EQ(out[2 * f], out[2 * (f - 24000)]) << "frame " << f;

    // A seek of a playing stream: the position continues from there.
    Audio_SetLoop(v->voiceId, false);
    Audio_SetTrackPosition(v->voiceId, 1.5f);
    Settle();
    Tick();
    const float pos = Audio_GetTrackPosition(v->voiceId);
    EXPECT_GE(pos, 1.5f);
    EXPECT_LT(pos, 1.6f);
}

TEST_F(OggTest, AStreamedVoiceWithoutPositionMarksYetIsAtZero)
{
    // The sound's stored position says 1.5 s, but this voice starts at 0: before its stream
    // thread has filled a buffer (no marks yet) and after, it reports where it really is.
    const int32_t snd = AddOgg(g_files->mono48000, 102);
    g_SoundAssets[snd]->trackPosition = 1.5f;
    PlaySoundParams p;
    PlaySoundParams_InitPlain(&p, snd, 0, false);
    p.offset = 0;
    CNoise* v = Audio_FindVoice(Audio_PlaySoundParams(p));
    ASSERT_NE(v, nullptr);
    EXPECT_LT(Audio_GetTrackPosition(v->voiceId), 0.5f);
    WaitPlaying(v);
    Tick();
    EXPECT_LT(Audio_GetTrackPosition(v->voiceId), 0.5f);
}

TEST_F(OggTest, AShortStreamEndsItsVoiceOnceAndBadDataEndsAtOnce)
{
    const int32_t shortSound = AddOgg(g_files->stereoBlock, 102);
    CNoise* v = Play(shortSound);
    WaitPlaying(v);
    const int32_t id = v->voiceId;
    int ticks = 0;
    while (Audio_IsPlaying(id) && ticks < 40) {
        Tick();
        ++ticks;
    }
    EXPECT_FALSE(Audio_IsPlaying(id));
    EXPECT_GE(ticks, 5) << "4096 frames last a little over 5 blocks";
    Tick();
    std::vector<FiredEvent> fired = events.Dispatch();
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_EQ(fired[0].values[0], id);
    EXPECT_EQ(fired[0].values[2], 0);

    ConsoleCapture console;
    const int32_t bad = AddOgg(g_files->notVorbis, 102);
    v = Play(bad);
    ASSERT_NE(v, nullptr) << "the voice starts; the stream thread finds the data foreign";
    ASSERT_TRUE(WaitFor([&] {
        Tick();
        return !Audio_IsPlaying(v->voiceId);
    }));
    EXPECT_TRUE(console.Contains("Error (thread index 0): ov_open_callbacks returned -132 -> "
                                 "Bitstream/page/packet is not Vorbis data.\n"))
        << console.Text();
    // Its source never played, yet the voice is reported once, as ended by itself.
    Tick();
    fired = events.Dispatch();
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_EQ(fired[0].values[0], v->voiceId);
    EXPECT_EQ(fired[0].values[2], 0);
}

// A stream-thread record of its own on one of the last voice slots, which the tests leave
// unplayed, so its channel can be driven command by command.
struct OwnChannel {
    OggStreamThread record;
    SOggChannel& ch() { return record.channels[0]; }
    uint32_t source() { return static_cast<uint32_t>(ch().source); }
    int32_t SourceState()
    {
        int32_t st = 0;
        alGetSourcei(source(), AL_SOURCE_STATE, &st);
        return st;
    }
    template <typename F>
    auto Locked(F f)
    {
        MutexGuard guard(record.lock);
        return f(ch());
    }
    // Two passes of the record's own thread after this point.
    void Passes()
    {
        const uint64_t p = g_OggPassCount.load();
        ASSERT_TRUE(WaitFor([&] { return g_OggPassCount.load() >= p + 3; }));
    }
    ~OwnChannel() { OggStreamThread_Stop(&record); }
};

// Text a stream thread collected is printed by the main thread's service; stopping the record
// prints nothing of it.
TEST_F(OggTest, StoppingAStreamRecordPrintsNoneOfItsText)
{
    OwnChannel own;
    ASSERT_TRUE(OggStreamThread_Init(&own.record, g_AudioSourceCount - 1, 1, 1));
    Ogg_Report(&own.record, "ov_read returned %d -> %s\n", -3, Ogg_ErrorText(-3));
    ConsoleCapture console;
    OggStreamThread_Stop(&own.record);
    EXPECT_FALSE(console.Contains("ov_read returned")) << console.Text();
}

// A stop and then a seek posted before the next pass leave 0x18, which the pass takes as a seek:
// the channel plays on from the new position.
TEST_F(OggTest, AStopThenASeekBeforeTheNextPassIsASeek)
{
    const int32_t snd = AddOgg(g_files->mono48000, 102);
    OwnChannel own;
    ASSERT_TRUE(OggStreamThread_Init(&own.record, g_AudioSourceCount - 1, 1, 1));
    OggStreamThread_PlayOnChannel(&own.record, 0, g_SoundAssets[snd], nullptr);
    ASSERT_TRUE(WaitFor([&] { return own.SourceState() == AL_PLAYING; }));
    own.Locked([&](SOggChannel& ch) {
        OggStreamThread_StopChannel(&own.record, 0);
        OggStreamThread_SeekChannel(&own.record, 0, 1.0f);
        EXPECT_EQ(ch.pendingCommand, 0x18);
        return 0;
    });
    own.Passes();
    own.Locked([&](SOggChannel& ch) {
        EXPECT_TRUE(ch.inUse);
        EXPECT_EQ(ch.state, 3);
        if (ch.positionMaps.empty()) return ADD_FAILURE() << "no block queued", 0;
        EXPECT_EQ(ch.positionMaps.front().front().pcmPosition, 48000) << "the first block starts at 1 second";
        return 0;
    });
    EXPECT_EQ(own.SourceState(), AL_PLAYING);
}

// A stream that has ended (its last refill yielded nothing) and is sought back while its source
// still drains stays ended: it refills from the new position without looping, plays on to the
// stream's end and then ends. Here a looping voice ran past a loop region set behind it and is
// sought back into that region.
TEST_F(OggTest, ASeekBackIntoAnEndedStreamPlaysToTheEndWithoutLooping)
{
    const int32_t snd = AddOgg(g_files->mono48000, 102);  // 96000 frames
    OwnChannel own;
    ASSERT_TRUE(OggStreamThread_Init(&own.record, g_AudioSourceCount - 1, 1, 1));
    CNoise voice{};
    voice.looping = true;
    OggStreamThread_PlayOnChannel(&own.record, 0, g_SoundAssets[snd], &voice);
    ASSERT_TRUE(WaitFor([&] { return own.SourceState() == AL_PLAYING; }));
    auto state = [&] { return own.Locked([](SOggChannel& ch) { return ch.state; }); };
    auto decodePos = [&] { return own.Locked([](SOggChannel& ch) { return ch.decodePos; }); };
    // Five blocks of 800 frames between passes: less than one 8192-frame buffer.
    auto play = [&] {
        for (int i = 0; i < 5; ++i) Tick();
        own.Passes();
    };
    EXPECT_EQ(state(), 4);
    while (decodePos() < 60000) play();
    OggStreamThread_SetLoopStart(&own.record, 0, 0.25);
    OggStreamThread_SetLoopEnd(&own.record, 0, 0.5);
    for (int i = 0; i < 40 && state() != 5; ++i) play();
    ASSERT_EQ(state(), 5) << "the end lies outside the loop region";

    OggStreamThread_SeekChannel(&own.record, 0, 0.3f);
    own.Passes();
    EXPECT_EQ(state(), 5);
    int64_t highest = 0;
    bool jumped = false;
    int rounds = 0;
    while (own.Locked([](SOggChannel& ch) { return ch.inUse; }) && rounds < 60) {
        own.Locked([&](SOggChannel& ch) {
            for (const std::vector<OggMarker>& list : ch.positionMaps) jumped = jumped || list.size() > 1;
            return 0;
        });
        highest = std::max(highest, decodePos());
        play();
        ++rounds;
    }
    EXPECT_FALSE(jumped) << "no jump back to the loop start";
    EXPECT_EQ(highest, 96000) << "decoding went on to the stream's end";
    EXPECT_FALSE(own.Locked([](SOggChannel& ch) { return ch.inUse; })) << "and the channel ended";
}

// Three channels make 6-byte frames, which leave 4 bytes of every block that no frame fits in:
// a looping stream with loop points keeps playing and jumps only at its loop end.
TEST_F(OggTest, AThreeChannelStreamLoopsInsideItsLoopPoints)
{
    ASSERT_FALSE(g_files->three48000.empty());
    const int32_t snd = AddOgg(g_files->three48000, 102);
    OwnChannel own;
    ASSERT_TRUE(OggStreamThread_Init(&own.record, g_AudioSourceCount - 1, 1, 1));
    CNoise voice{};
    voice.looping = true;
    voice.startOffset = 0;
    voice.loopStart = 0.25;
    voice.loopEnd = 0.5;
    OggStreamThread_PlayOnChannel(&own.record, 0, g_SoundAssets[snd], &voice);
    ASSERT_TRUE(WaitFor([&] { return own.SourceState() == AL_PLAYING; }));
    for (int i = 0; i < 60; ++i) {
        Tick();
        own.Passes();
    }
    own.Locked([&](SOggChannel& ch) {
        EXPECT_TRUE(ch.inUse);
        EXPECT_EQ(ch.loopStart, 12000);
        EXPECT_EQ(ch.loopEnd, 24000);
        EXPECT_FALSE(ch.positionMaps.empty());
        for (const std::vector<OggMarker>& list : ch.positionMaps)
            for (size_t k = 1; k < list.size(); ++k) {
                EXPECT_EQ(list[k].pcmPosition, 12000) << "every jump goes to the loop start";
                EXPECT_EQ(list[k - 1].pcmPosition + list[k].frameOffset - list[k - 1].frameOffset, 24000)
                    << "from the loop end";
            }
        return 0;
    });
}

// A start offset past the end of the stream (8 seconds past, or months past) ends the voice
// without a sound: nothing of the stream's last page, nor of its start, is heard.
TEST_F(OggTest, AStartOffsetPastTheEndEndsTheVoiceSilently)
{
    const int32_t sound = AddOgg(g_files->mono48000, 102);  // 2 seconds
    for (const float offset : {10.0f, 3.0e6f}) {
        PlaySoundParams p;
        PlaySoundParams_InitPlain(&p, sound, 0, false);
        p.offset = offset;
        const int32_t id = Audio_PlaySoundParams(p);
        ASSERT_GT(id, 0);
        float loudest = 0;
        int ticks = 0;
        while (Audio_IsPlaying(id) && ticks < 40) {
            for (float s : Tick()) loudest = std::max(loudest, std::fabs(s));
            ++ticks;
        }
        EXPECT_FALSE(Audio_IsPlaying(id)) << offset;
        EXPECT_EQ(loudest, 0.0f) << offset;
        Tick();
        // The play is reported once, as played out, so no later end on its source is taken
        // for it.
        const std::vector<FiredEvent> fired = events.Dispatch();
        ASSERT_EQ(fired.size(), 1u) << offset;
        EXPECT_EQ(fired[0].values[0], id);
        EXPECT_EQ(fired[0].values[2], 0);
    }
}

// A stream file whose name has characters outside ASCII (given in UTF-8) opens, is measured and
// plays.
TEST_F(OggTest, AStreamFileNamedOutsideAsciiOpensAndPlays)
{
    const std::string name = "m\xc3\xbcsik \xe6\x97\xa5.ogg";
    std::ofstream(g_files->dir + "/" + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(g_files->mono48000.data()), static_cast<std::streamsize>(g_files->mono48000.size()));
    const int32_t a = Audio_CreateStream(name.c_str());
    ASSERT_GE(a, 300000);
    EXPECT_NEAR(Audio_SoundLength(a), 2.0f, 1e-3f);
    PlaySoundParams p;
    PlaySoundParams_InitPlain(&p, a, 0, false);
    CNoise* v = Audio_FindVoice(Audio_PlaySoundParams(p));
    WaitPlaying(v);
    EXPECT_GT(Level(Ticks(5)), 0.05f);
    Audio_StopAll(true);
    Tick();
    EXPECT_EQ(Audio_DestroyStream(a), 1);
    Tick();
}

TEST_F(OggTest, StreamsFromFilesAreFreedWhenNothingPlaysThem)
{
    ConsoleCapture console;
    EXPECT_EQ(Audio_CreateStream("missing.ogg"), -1);
    EXPECT_TRUE(console.Contains("audio_create_stream : could not file file 'missing.ogg'\n"));
    const int32_t a = Audio_CreateStream("music.ogg");
    const int32_t b = Audio_CreateStream("music.ogg");
    EXPECT_EQ(a, 300000);
    EXPECT_EQ(b, 300001);
    EXPECT_NEAR(Audio_SoundLength(b), 2.0f, 1e-3f);

    PlaySoundParams p;
    PlaySoundParams_InitPlain(&p, a, 0, true);
    CNoise* v = Audio_FindVoice(Audio_PlaySoundParams(p));
    WaitPlaying(v);
    Tick();
    EXPECT_EQ(Audio_DestroyStream(a), 1);
    EXPECT_EQ(Audio_GetSound(a), nullptr) << "a destroyed stream resolves to nothing at once";
    EXPECT_EQ(Audio_DestroyStream(a), 1) << "still held until the next poll";
    Tick();
    Tick();
    EXPECT_FALSE(Audio_IsPlaying(v->voiceId));
    EXPECT_EQ(Audio_DestroyStream(a), -1) << "freed";
    EXPECT_NE(Audio_GetSound(b), nullptr) << "the other stream of the same file stays";
    EXPECT_EQ(Audio_CreateStream("music.ogg"), 300000) << "the free slot is taken again";
    EXPECT_EQ(Audio_DestroyStream(299999), -1);
    EXPECT_EQ(Audio_DestroyStream(400000), -1);
    EXPECT_TRUE(console.Contains("audio_destroy_stream : Invalid stream id: 299999\n"));
    EXPECT_EQ(Audio_DestroyStream(300007), -1);
}

// The group's mix of several tracks is the sum of their mixes alone, sample for sample.
TEST_F(OggTest, SyncGroupTracksMixSampleAligned)
{
    const int32_t a = AddOgg(g_files->mono48000, 102);
    const int32_t b = AddOgg(g_files->other48000, 102);
    auto record = [&](std::vector<int32_t> tracks, int blocks) {
        const int32_t g = COggAudio::CreateSyncGroup(false);
        EXPECT_GE(g, 0);
        for (size_t i = 0; i < tracks.size(); ++i)
            EXPECT_EQ(COggAudio::PlaySound(g_SoundAssets[static_cast<size_t>(tracks[i])], nullptr, g), static_cast<int32_t>(i));
        EXPECT_FLOAT_EQ(COggAudio::GetSyncGroupPosition(g), -1.0f) << "not started";
        COggAudio::StartSyncGroup(g);
        EXPECT_TRUE(WaitFor([&] { return COggAudio::IsSyncGroupPlaying(g); }));
        std::vector<float> out;
        for (int i = 0; i < blocks; ++i) {
            const std::vector<float> block = Tick();
            out.insert(out.end(), block.begin(), block.end());
            EXPECT_NEAR(COggAudio::GetSyncGroupPosition(g), (i + 1) * 800 / 48000.0f, 1e-4f) << "block " << i;
        }
        COggAudio::DestroySyncGroup(g);
        return out;
    };
    const std::vector<float> both = record({a, b}, 25);
    const std::vector<float> onlyA = record({a}, 25);
    const std::vector<float> onlyB = record({b}, 25);
    ASSERT_EQ(both.size(), onlyA.size());
    for (size_t i = 0; i < both.size(); ++i) ASSERT_NEAR(both[i], onlyA[i] + onlyB[i], 2e-4f) << i;
    EXPECT_GT(Level(onlyA), 0.05f);
}

// A looping track of no frames at all (a stream of headers only) ends at once: its wrap would
// divide by its length. The other track of the group plays and loops on.
TEST_F(OggTest, ALoopingSyncGroupWithATrackOfNoFramesPlaysItsOtherTracks)
{
    ASSERT_FALSE(g_files->silentEmpty.empty());
    const int32_t empty = AddOgg(g_files->silentEmpty, 102);
    const int32_t music = AddOgg(g_files->stereoBlock, 102);  // 4096 frames
    const int32_t g = COggAudio::CreateSyncGroup(true);
    ASSERT_GE(g, 0);
    EXPECT_EQ(COggAudio::PlaySound(g_SoundAssets[static_cast<size_t>(empty)], nullptr, g), 0);
    EXPECT_EQ(COggAudio::PlaySound(g_SoundAssets[static_cast<size_t>(music)], nullptr, g), 1);
    COggAudio::StartSyncGroup(g);
    ASSERT_TRUE(WaitFor([&] { return COggAudio::IsSyncGroupPlaying(g); }));
    const std::vector<float> out = Ticks(40);  // 32000 frames: the music wraps several times
    EXPECT_TRUE(COggAudio::IsSyncGroupPlaying(g));
    EXPECT_GT(Level(std::vector<float>(out.end() - 1600, out.end())), 0.05f) << "still heard after its wraps";
    COggAudio::DestroySyncGroup(g);
}

// A looping three-channel track: its 6-byte frames leave 4 bytes of every mix block that no
// frame fits in, and the group keeps mixing block after block.
TEST_F(OggTest, ALoopingSyncGroupOfAThreeChannelTrackKeepsMixing)
{
    ASSERT_FALSE(g_files->three48000.empty());
    const int32_t three = AddOgg(g_files->three48000, 102);
    const int32_t g = COggAudio::CreateSyncGroup(true);
    ASSERT_GE(g, 0);
    EXPECT_EQ(COggAudio::PlaySound(g_SoundAssets[static_cast<size_t>(three)], nullptr, g), 0);
    COggAudio::StartSyncGroup(g);
    ASSERT_TRUE(WaitFor([&] { return COggAudio::IsSyncGroupPlaying(g); }));
    // The mixed blocks go out as stereo (the format of a track that is not mono), so the
    // position runs at its own pace: it is only seen to move on.
    Ticks(10);
    const float early = COggAudio::GetSyncGroupPosition(g);
    Ticks(30);
    EXPECT_GT(COggAudio::GetSyncGroupPosition(g), early + 0.1f);
    EXPECT_TRUE(COggAudio::IsSyncGroupPlaying(g));
    COggAudio::DestroySyncGroup(g);
}

// The debug view's timing bars: a group that plays while the view is not drawn (so nothing
// prunes them) holds only the bars of the last 2 seconds.
TEST_F(OggTest, TimingBarsOfAnUndrawnDebugViewKeepTwoSeconds)
{
    const int32_t music = AddOgg(g_files->mono48000, 102);
    const int32_t g = COggAudio::CreateSyncGroup(true);
    ASSERT_GE(g, 0);
    EXPECT_EQ(COggAudio::PlaySound(g_SoundAssets[static_cast<size_t>(music)], nullptr, g), 0);
    COggAudio::StartSyncGroup(g);
    ASSERT_TRUE(WaitFor([&] { return COggAudio::IsSyncGroupPlaying(g); }));
    const int64_t start = Timing_Microseconds();
    while (Timing_Microseconds() - start < 4000000) Tick();
    const int64_t oldest = OggSyncGroup_OldestTimelineBar();
    ASSERT_GE(oldest, 0) << "the group mixed blocks";
    EXPECT_LE(Timing_Microseconds() - oldest, 3000000) << "bars over 2 seconds older than the last were let go";
    COggAudio::DestroySyncGroup(g);
}

TEST_F(OggTest, SyncGroupsPauseResumeStopAndKeepTheirIds)
{
    ConsoleCapture console;
    const int32_t a = AddOgg(g_files->mono48000, 102);
    const int32_t g0 = COggAudio::CreateSyncGroup(true);
    const int32_t g1 = COggAudio::CreateSyncGroup(false);
    const int32_t g2 = COggAudio::CreateSyncGroup(false);
    EXPECT_EQ(std::vector<int32_t>({g0, g1, g2}), std::vector<int32_t>({0, 1, 2}));
    COggAudio::DestroySyncGroup(g0);
    EXPECT_EQ(COggAudio::CreateSyncGroup(false), 0) << "the free id is handed out again";
    EXPECT_EQ(COggAudio::SyncGroupTableLength(), 3);
    EXPECT_EQ(COggAudio::PlaySound(g_SoundAssets[a], nullptr, 9), -1) << "no group 9: -1, and nothing added";

    // 32 tracks fit (128 sources over 4 stream threads); the 33rd is refused.
    for (int i = 0; i < 32; ++i) ASSERT_EQ(COggAudio::PlaySound(g_SoundAssets[a], nullptr, g2), i);
    EXPECT_EQ(COggAudio::PlaySound(g_SoundAssets[a], nullptr, g2), -1);
    EXPECT_TRUE(console.Contains("Warning: Audio sync groups cannot contain more than 32 tracks.\n"));
    COggAudio::DestroySyncGroup(g2);

    COggAudio::StartSyncGroup(g1);  // no tracks: stays stopped
    Tick();
    EXPECT_FALSE(COggAudio::IsSyncGroupPlaying(g1));
    ASSERT_EQ(COggAudio::PlaySound(g_SoundAssets[a], nullptr, g1), 0);
    COggAudio::StartSyncGroup(g1);
    ASSERT_TRUE(WaitFor([&] { return COggAudio::IsSyncGroupPlaying(g1); }));
    Ticks(3);
    COggAudio::PauseSyncGroup(g1);
    ASSERT_TRUE(WaitFor([&] { return COggAudio::IsSyncGroupPaused(g1); }));
    EXPECT_TRUE(COggAudio::IsSyncGroupPlaying(g1)) << "a paused group counts as playing";
    const float paused = COggAudio::GetSyncGroupPosition(g1);
    EXPECT_NEAR(paused, 3 * 800 / 48000.0f, 1e-4f);
    EXPECT_EQ(Level(Tick()), 0.0f);
    EXPECT_FLOAT_EQ(COggAudio::GetSyncGroupPosition(g1), paused);
    COggAudio::ResumeSyncGroup(g1);
    ASSERT_TRUE(WaitFor([&] { return !COggAudio::IsSyncGroupPaused(g1); }));
    EXPECT_GT(Level(Tick()), 0.05f);
    EXPECT_NEAR(COggAudio::GetSyncGroupPosition(g1), 4 * 800 / 48000.0f, 1e-4f);
    COggAudio::StopSyncGroup(g1);
    ASSERT_TRUE(WaitFor([&] { return !COggAudio::IsSyncGroupPlaying(g1); }));
    EXPECT_FLOAT_EQ(COggAudio::GetSyncGroupPosition(g1), 0.0f);
    EXPECT_FALSE(COggAudio::IsSyncGroupPaused(77));
    EXPECT_FLOAT_EQ(COggAudio::GetSyncGroupPosition(77), -1.0f);
}

// A group's source that runs dry while the group plays is restarted and counted; only the
// restart taken by the pass that starts (or resumes) the group goes uncounted.
TEST_F(OggTest, ASyncGroupCountsEveryRunDryAfterItStartedOrResumed)
{
    const int32_t a = AddOgg(g_files->mono48000, 102);
    OggSyncGroup g;
    ASSERT_TRUE(OggSyncGroup_StartThread(&g, 0, 2));
    int32_t track = -1;
    OggSyncGroup_AddTrack(&g, &track, g_SoundAssets[a]);
    ASSERT_EQ(track, 0);
    auto sourceState = [&] {
        int32_t st = 0;
        alGetSourcei(g.alSource, AL_SOURCE_STATE, &st);
        return st;
    };
    auto fails = [&] {
        MutexGuard guard(g.lock);
        return g.fails;
    };
    auto passes = [] {
        const uint64_t p = COggAudio::PassCount();
        ASSERT_TRUE(WaitFor([&] { return COggAudio::PassCount() >= p + 3; }));
    };
    // The group's thread waits for its lock while the device plays both queued blocks out
    // (16384 mono frames at the device's rate).
    auto runDry = [&] {
        {
            MutexGuard guard(g.lock);
            for (int i = 0; i < 30; ++i) sink->Pump(800);
            ASSERT_EQ(sourceState(), AL_STOPPED);
        }
        ASSERT_TRUE(WaitFor([&] { return sourceState() == AL_PLAYING; })) << "restarted by the next pass";
        passes();
    };

    OggSyncGroup_Post(&g, 2);
    ASSERT_TRUE(WaitFor([&] { return OggSyncGroup_GetState(&g) == 1; }));
    passes();
    EXPECT_EQ(fails(), 0) << "the start itself is not counted";
    runDry();
    EXPECT_EQ(fails(), 1);
    runDry();
    EXPECT_EQ(fails(), 2);

    OggSyncGroup_Post(&g, 3);
    ASSERT_TRUE(WaitFor([&] { return OggSyncGroup_GetState(&g) == 2; }));
    passes();
    OggSyncGroup_Post(&g, 4);
    ASSERT_TRUE(WaitFor([&] { return OggSyncGroup_GetState(&g) == 1; }));
    passes();
    EXPECT_EQ(fails(), 2) << "the resume is not counted";
    runDry();
    EXPECT_EQ(fails(), 3);
    OggSyncGroup_StopThread(&g);
}

// Play starts every track from its beginning, whether the group is new, stopped or paused:
// each start plays the same samples and reports the same positions.
TEST_F(OggTest, PlayStartsASyncGroupFromTheBeginningAfterAStopOrAPause)
{
    const int32_t a = AddOgg(g_files->mono48000, 102);
    const int32_t g = COggAudio::CreateSyncGroup(false);
    ASSERT_EQ(COggAudio::PlaySound(g_SoundAssets[a], nullptr, g), 0);
    auto playing = [&] { return COggAudio::IsSyncGroupPlaying(g) && !COggAudio::IsSyncGroupPaused(g); };
    auto start = [&] {
        COggAudio::StartSyncGroup(g);
        EXPECT_TRUE(WaitFor(playing));
        Settle();
        std::vector<float> out;
        // Past the first block, so that a pause finds the source on the second.
        for (int i = 0; i < 12; ++i) {
            const std::vector<float> block = Tick();
            out.insert(out.end(), block.begin(), block.end());
            EXPECT_NEAR(COggAudio::GetSyncGroupPosition(g), (i + 1) * 800 / 48000.0f, 1e-4f) << "block " << i;
        }
        return out;
    };
    const std::vector<float> fresh = start();
    EXPECT_GT(Level(fresh), 0.05f);

    COggAudio::StopSyncGroup(g);
    ASSERT_TRUE(WaitFor([&] { return !COggAudio::IsSyncGroupPlaying(g); }));
    Tick();
    SCOPED_TRACE("after a stop");
    const std::vector<float> afterStop = start();
    ASSERT_EQ(afterStop.size(), fresh.size());
    for (size_t i = 0; i < fresh.size(); ++i) ASSERT_NEAR(afterStop[i], fresh[i], 1e-6f) << i;

    COggAudio::PauseSyncGroup(g);
    ASSERT_TRUE(WaitFor([&] { return COggAudio::IsSyncGroupPaused(g); }));
    Tick();
    SCOPED_TRACE("after a pause");
    const std::vector<float> afterPause = start();
    ASSERT_EQ(afterPause.size(), fresh.size());
    for (size_t i = 0; i < fresh.size(); ++i) ASSERT_NEAR(afterPause[i], fresh[i], 1e-6f) << i;
    COggAudio::DestroySyncGroup(g);
}

TEST_F(OggTest, ASyncGroupWithATrackThatFailsIsDestroyedByThePoll)
{
    ConsoleCapture console;
    const int32_t bad = AddOgg(g_files->notVorbis, 102);
    const int32_t g = COggAudio::CreateSyncGroup(false);
    ASSERT_EQ(COggAudio::PlaySound(g_SoundAssets[bad], nullptr, g), 0);
    COggAudio::StartSyncGroup(g);
    // The decoder thread reports the failure; a later poll destroys the group: wait for both.
    ASSERT_TRUE(WaitFor([&] {
        Audio_Tick();
        return console.Contains("Error (thread index 0): failed to open stream file!") &&
               COggAudio::GetSyncGroupPosition(g) == -1.0f;
    })) << console.Text();
    EXPECT_FALSE(COggAudio::IsSyncGroupPlaying(g));
    EXPECT_FLOAT_EQ(COggAudio::GetSyncGroupPosition(g), -1.0f) << "the id names no group";
    EXPECT_EQ(COggAudio::CreateSyncGroup(false), g);
}

TEST_F(OggTest, ASyncGroupWhoseThreadCannotStartKeepsItsIndexUntilTheNextPoll)
{
    // Fill the table's free slots, so that the next group would be appended.
    int32_t before = 0;
    do before = COggAudio::SyncGroupTableLength();
    while (COggAudio::CreateSyncGroup(false) < before);
    const int32_t length = COggAudio::SyncGroupTableLength();
    const int32_t a = AddOgg(g_files->mono48000, 102);
    // No thread can be made while the default stack is larger than any address space.
    auto createWithoutThread = [] {
        pthread_attr_t saved;
        EXPECT_EQ(pthread_getattr_default_np(&saved), 0);
        pthread_attr_t huge;
        pthread_attr_init(&huge);
        pthread_attr_setstacksize(&huge, size_t{1} << 50);
        EXPECT_EQ(pthread_setattr_default_np(&huge), 0);
        const int32_t g = COggAudio::CreateSyncGroup(false);
        pthread_setattr_default_np(&saved);
        pthread_attr_destroy(&huge);
        pthread_attr_destroy(&saved);
        return g;
    };
    ConsoleCapture console;
    const int32_t failed = createWithoutThread();
    EXPECT_EQ(failed, length) << "the group still gets its index";
    EXPECT_TRUE(console.Contains(" creating ogg thread\n")) << console.Text();
    // Until the next poll the index holds a group that answers as none.
    EXPECT_EQ(COggAudio::PlaySound(g_SoundAssets[a], nullptr, failed), -1);
    COggAudio::StartSyncGroup(failed);
    COggAudio::PauseSyncGroup(failed);
    EXPECT_FALSE(COggAudio::IsSyncGroupPlaying(failed));
    EXPECT_FALSE(COggAudio::IsSyncGroupPaused(failed));
    EXPECT_FLOAT_EQ(COggAudio::GetSyncGroupPosition(failed), -1.0f);
    COggAudio::Poll();  // the audio tick's poll
    EXPECT_EQ(COggAudio::CreateSyncGroup(false), failed) << "the poll freed the slot";
    // Destroyed before the poll, it goes as well.
    const int32_t second = createWithoutThread();
    EXPECT_EQ(second, length + 1);
    COggAudio::DestroySyncGroup(second);
    EXPECT_EQ(COggAudio::CreateSyncGroup(false), second);
}

// Once a stream thread could not be started, the poll after every update stage is the whole
// manager poll (here: it frees a sync group whose thread could not start); before that it does
// nothing.
TEST_F(OggTest, TheUpdateStagePollIsTheManagerPollOnlyInMainThreadPolling)
{
    auto createWithoutThread = [] {
        pthread_attr_t saved;
        EXPECT_EQ(pthread_getattr_default_np(&saved), 0);
        pthread_attr_t huge;
        pthread_attr_init(&huge);
        pthread_attr_setstacksize(&huge, size_t{1} << 50);
        EXPECT_EQ(pthread_setattr_default_np(&huge), 0);
        const int32_t g = COggAudio::CreateSyncGroup(false);
        pthread_setattr_default_np(&saved);
        pthread_attr_destroy(&huge);
        pthread_attr_destroy(&saved);
        return g;
    };
    ConsoleCapture quiet;
    const bool polling = OggMainThreadPolling;
    for (bool mainThread : {false, true}) {
        OggMainThreadPolling = mainThread;
        const int32_t failed = createWithoutThread();
        ASSERT_GE(failed, 0);
        Audio_PollStreamsMainThread();
        const int32_t next = COggAudio::CreateSyncGroup(false);
        if (mainThread) EXPECT_EQ(next, failed) << "the update-stage poll freed the slot";
        else EXPECT_NE(next, failed) << "without main-thread polling the update stage polls nothing";
        COggAudio::Poll();
    }
    OggMainThreadPolling = polling;
}

TEST_F(OggTest, ADestroyedStreamLivesWhileASyncGroupUsesIt)
{
    const int32_t stream = Audio_CreateStream("music.ogg");
    const int32_t g = COggAudio::CreateSyncGroup(true);
    ASSERT_EQ(COggAudio::PlaySound(Audio_GetSound(stream), nullptr, g), 0);
    COggAudio::StartSyncGroup(g);
    ASSERT_TRUE(WaitFor([&] { return COggAudio::IsSyncGroupPlaying(g); }));
    EXPECT_EQ(Audio_DestroyStream(stream), 1);
    Ticks(3);
    EXPECT_NE(g_Streams[0], nullptr) << "the group's track still reads it";
    EXPECT_GT(Level(Tick()), 0.05f);
    COggAudio::DestroySyncGroup(g);
    Tick();
    EXPECT_EQ(g_Streams[0], nullptr) << "freed once no group refers to it";
}

}  // namespace

