// Capture: the ring buffer between the capture thread and the main thread, the conversion of
// captured pieces to 16-bit mono at 16000 Hz, and the capture device list and device on SDL's
// dummy driver.
#include <cmath>

#include "AudioTestSupport.h"
#include "Platform/RingBuffer.h"

using namespace audiotest;

namespace {

// Equal read and write indices mean empty, so a ring of N bytes holds at most N - 1; here 64000
// gives room for 63999. A write that doesn't fit is cut to the free space, and its return value is
// the number of bytes taken.
TEST(RingBufferTest, KeepsOneByteFreeAndCutsWritesShort)
{
    RingBuffer ring(64000);
    EXPECT_EQ(ring.GetCount(), 0u);
    std::vector<uint8_t> big(64000, 7);
    EXPECT_EQ(ring.Write(big.data(), big.size()), 63999);
    EXPECT_EQ(ring.GetCount(), 63999u);
    EXPECT_EQ(ring.GetFree(), 0u);
    EXPECT_EQ(ring.Write(big.data(), 1), 0);

    // Read index 63990 and write index 10 put the queued bytes across the end: 10 to the end plus
    // 10 from the start make 20, which leaves 63999 - 20 = 63979 free.
    ring.SetIndices(63990, 10);
    EXPECT_EQ(ring.GetCount(), 20u);
    EXPECT_EQ(ring.GetFree(), 63979u);

    // The array only supplies a valid pointer. Calls of zero length return 0 and must leave the
    // read index where it was.
    uint8_t none[1];
    EXPECT_EQ(ring.Read(none, 0), 0);
    EXPECT_EQ(ring.Write(none, 0), 0);
    EXPECT_EQ(ring.ReadIndex(), 63990);
}

TEST(RingBufferTest, SplitWritesAndReadsKeepTheOrder)
{
    RingBuffer ring(16);
    const uint8_t ten[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_EQ(ring.Write(ten, 10), 10);
    EXPECT_EQ(ring.Write(ten, 10), 5);  // five were free
    uint8_t out[100] = {};
    // Asking for more than is queued returns only what is there: the first ten bytes and the five
    // that fitted from the second write.
    EXPECT_EQ(ring.Read(out, 100), 15);
    const uint8_t expected[15] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1, 2, 3, 4};
    EXPECT_EQ(std::memcmp(out, expected, 15), 0);

    // A write 3 bytes before the end wraps; the read across the same point is contiguous.
    ring.SetIndices(13, 13);
    const uint8_t eight[8] = {10, 11, 12, 13, 14, 15, 16, 17};
    EXPECT_EQ(ring.Write(eight, 8), 8);
    // Three bytes go to 13..15 and five to 0..4, so the index ends at (13 + 8) % 16 = 5.
    EXPECT_EQ(ring.WriteIndex(), 5);
    EXPECT_EQ(ring.Read(out, 8), 8);
    EXPECT_EQ(std::memcmp(out, eight, 8), 0);
    EXPECT_EQ(ring.ReadIndex(), 5);
}

// Makes an interleaved ramp from 0 to 0.999. Neighbouring values differ, so a sample taken from
// the wrong frame shows up, and none reaches full scale, so clipping plays no part.
std::vector<float> Frames(size_t count, int channels)
{
    std::vector<float> v(count * static_cast<size_t>(channels));
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<float>(i % 1000) / 1000.0f;
    return v;
}

// Conversion picks input frames without blending neighbours. At 44100 Hz the step is 44100 / 16000
// = 2.75625 frames, so samples 1 to 4 fall at 2.76, 5.51, 8.27 and 11.03 and take frames 2, 5, 8
// and 11. A piece whose result exceeds the 2048 samples of room yields 0, not a shortened piece:
// at 8000 Hz, 1024 frames just fill it and 1025 do not.
TEST(CaptureConversion, PiecesBecomeSixteenKilohertzMono)
{
    struct Case {
        const char* name;
        int32_t channels, bits, rate, frames;
        bool silent;
        int32_t samples;        // samples made
        std::vector<int> head;  // input frames of the first samples
        std::vector<int> tail;  // input frames of the last samples
    };
    const Case cases[] = {
        {"mono float at 16000", 1, 32, 16000, 160, false, 160, {0, 1, 2}, {158, 159}},
        {"mono float at 44100", 1, 32, 44100, 441, false, 161, {0, 2, 5, 8, 11}, {435, 438, 440}},
        {"stereo float at 48000", 2, 32, 48000, 480, false, 160, {0, 3, 6}, {474, 477}},
        {"16-bit mono at 48000 passes through unconverted", 1, 16, 48000, 480, false, 480, {0, 1, 2}, {478, 479}},
        {"16-bit mono at 44100 passes through unconverted", 1, 16, 44100, 441, false, 441, {0, 1, 2}, {440}},
        {"16-bit mono: a piece of 2048 frames fits", 1, 16, 44100, 2048, false, 2048, {0}, {2047}},
        {"16-bit mono: a piece of 2049 frames is dropped", 1, 16, 44100, 2049, false, 0, {}, {}},
        {"silent 16-bit mono piece", 1, 16, 44100, 300, true, 300, {}, {}},
        {"mono float at 8000: every frame twice", 1, 32, 8000, 1024, false, 2048, {0, 0, 1, 1}, {1023, 1023}},
        {"a piece needing more than 2048 samples is dropped", 1, 32, 8000, 1025, false, 0, {}, {}},
        {"silent stereo piece", 2, 32, 48000, 480, true, 160, {}, {}},
    };
    for (const Case& c : cases) {
        std::vector<float> floats = Frames(static_cast<size_t>(c.frames), c.channels);
        std::vector<int16_t> shorts(static_cast<size_t>(c.frames));
        for (size_t i = 0; i < shorts.size(); ++i) shorts[i] = static_cast<int16_t>(i * 3);
        const void* data = c.bits == 16 ? static_cast<const void*>(shorts.data()) : floats.data();
        int16_t out[2048];
        // The -1 fill keeps samples that were never written from passing as silence.
        std::fill(std::begin(out), std::end(out), int16_t(-1));
        const int32_t n = ALC_ConvertCapture(data, c.frames, c.channels, c.bits, c.rate, c.silent, out, 2048);
        ASSERT_EQ(n, c.samples) << c.name;
        // The input of a silent piece still holds the non-zero ramp, so the zeros must come from
        // the flag and not from the data.
        if (c.silent) {
            for (int32_t i = 0; i < n; ++i) ASSERT_EQ(out[i], 0) << c.name;
            continue;
        }
        // Recomputes a sample from its input frame. Floats are scaled by 32767 and truncated
        // toward zero; stereo averages the two scaled channels before truncating.
        auto expect = [&](int32_t sample, int frame) {
            int16_t v;
            if (c.bits == 16) v = shorts[static_cast<size_t>(frame)];
            else if (c.channels == 1) v = static_cast<int16_t>(static_cast<int32_t>(floats[static_cast<size_t>(frame)] * 32767.0f));
            else {
                const float l = floats[static_cast<size_t>(frame) * 2], r = floats[static_cast<size_t>(frame) * 2 + 1];
                v = static_cast<int16_t>(static_cast<int32_t>((l * 32767.0f + r * 32767.0f) * 0.5f));
            }
            EXPECT_EQ(out[sample], v) << c.name << " sample " << sample;
        };
        for (size_t i = 0; i < c.head.size(); ++i) expect(static_cast<int32_t>(i), c.head[i]);
        // The tail list is aligned to the end of the output: with n = 160 and two entries, they
        // check samples 158 and 159.
        for (size_t i = 0; i < c.tail.size(); ++i)
            expect(n - static_cast<int32_t>(c.tail.size() - i), c.tail[i]);
    }
    // 16-bit input is taken as mono only; two channels give 0 samples and a console message.
    ConsoleCapture console;
    const int16_t stereo16[4] = {};
    int16_t out[8];
    EXPECT_EQ(ALC_ConvertCapture(stereo16, 2, 2, 16, 16000, false, out, 8), 0);
    EXPECT_TRUE(console.Contains("Unhandled input format : 2 channels, 16 bits per sample\n"));
}

// Captured floats beyond full scale are clipped to the 16-bit range, never wrapped to the other
// sign, and a NaN from the device becomes silence.
TEST(CaptureConversion, SamplesBeyondFullScaleAreClipped)
{
    // Stereo is averaged first and clipped afterwards. In the last row -32767 + 98301 halves to
    // 32767, whereas clipping each channel first would give 0. An input of -1.0 maps to -32767, so
    // -32768 appears only through clipping.
    const struct {
        const char* name;
        float left, right;  // right unused for mono
        int16_t mono, stereo;
    } cases[] = {
        {"half scale", 0.5f, 0.5f, 16383, 16383},
        {"full scale", 1.0f, 1.0f, 32767, 32767},
        {"above full scale", 1.5f, 1.2f, 32767, 32767},
        {"below full scale", -2.0f, -1.5f, -32768, -32768},
        {"far above", 1e10f, 1e10f, 32767, 32767},
        {"far below", -1e10f, -1e10f, -32768, -32768},
        {"not a number", NAN, NAN, 0, 0},
        {"one loud channel of two", -1.0f, 3.0f, -32767, 32767},
    };
    for (const auto& c : cases) {
        // Starting from -1 proves that the 0 expected for a NaN was really written.
        int16_t out[1] = {-1};
        ASSERT_EQ(ALC_ConvertCapture(&c.left, 1, 1, 32, 16000, false, out, 1), 1) << c.name;
        EXPECT_EQ(out[0], c.mono) << c.name << " (mono)";
        const float frame[2] = {c.left, c.right};
        ASSERT_EQ(ALC_ConvertCapture(frame, 1, 2, 32, 16000, false, out, 1), 1) << c.name;
        EXPECT_EQ(out[0], c.stereo) << c.name << " (stereo)";
    }
}

// Three samples take 6 of the 7 bytes. The byte left over must stay unused, because half a sample
// in the ring would shift every later read by one byte.
TEST(CaptureDevice, QueuesOnlyWholeSamplesWhenTheRingIsNearlyFull)
{
    ALCdevice_capture device;
    device.ringBuffer = new RingBuffer(8);  // 7 bytes of room
    const int16_t samples[4] = {1, 2, 3, 4};
    device.QueueSamples(samples, 4);
    EXPECT_EQ(device.GetCaptureSampleCount(), 3);
    int16_t out[4] = {};
    // The request is counted in samples but the result in bytes: three samples return 6.
    EXPECT_EQ(device.ReadCaptureSamples(out, 4), 6);
    EXPECT_EQ(out[2], 3);
}

TEST(CaptureDevice, TheListAndAnOpenDeviceOnTheDummyDriver)
{
    ConsoleCapture console;
    EXPECT_EQ(OpenCaptureDevice("no such microphone"), nullptr);
    EXPECT_TRUE(console.Contains("could not find device no such microphone\n"));

    const char* list = alcGetString(nullptr, ALC_CAPTURE_DEVICE_SPECIFIER);
    ASSERT_NE(list, nullptr);
    if (list[0] == '\0') GTEST_SKIP() << "the audio driver offers no capture device";
    // The list holds names that each end in a zero byte, so this copy stops after the first one.
    const std::string first = list;
    ALCdevice_struct* device = alcCaptureOpenDevice(first.c_str(), 16000, AL_FORMAT_MONO16, 32000);
    ASSERT_NE(device, nullptr);
    alcCaptureStart(device);
    // The dummy driver delivers silence in real time: wait for a tenth of a second of it.
    int32_t waiting = 0;
    EXPECT_TRUE(WaitFor([&] {
        alcGetIntegerv(device, ALC_CAPTURE_SAMPLES, 1, &waiting);
        return waiting > 1600;
    }));
    // The vector is sized by the count just polled, so the read asks for no more than is queued.
    // The fill of 99 shows that the zeros were delivered by the device.
    std::vector<int16_t> samples(static_cast<size_t>(waiting), 99);
    alcCaptureSamples(device, samples.data(), waiting);
    for (int16_t v : samples) ASSERT_EQ(v, 0);
    EXPECT_TRUE(alcCaptureCloseDevice(device));
    // Closing does not free the object; the test deletes it once the close has succeeded.
    delete device;
}

}  // namespace
