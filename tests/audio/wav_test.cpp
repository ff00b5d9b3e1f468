// The WAV reader: chunk walking (odd sizes, fmt sizes, extra chunks, order), the formats it
// plays and the images it refuses, never reading outside the image.
#include "AudioTestSupport.h"
#include "Files/Sound/VIZedeRE/AL_Wave.h"

using namespace audiotest;

namespace {

class WavTest : public AudioTest {};

std::vector<uint8_t> Bytes(size_t n, uint8_t v = 0x40) { return std::vector<uint8_t>(n, v); }

TEST_F(WavTest, ImagesItPlays)
{
    struct Case {
        const char* name;
        WavSpec spec;
        int32_t format;
        uint32_t dataOffset;  // where the "data" body starts in the image
    };
    auto spec = [](uint16_t channels, uint16_t bits, uint32_t fmtSize) {
        WavSpec s;
        s.channels = channels;
        s.bits = bits;
        s.fmtSize = fmtSize;
        s.data = Bytes(channels * bits / 8 * 10u);
        return s;
    };
    std::vector<Case> cases = {
        {"16-bit stereo", spec(2, 16, 16), AL_FORMAT_STEREO16, 44},
        {"8-bit mono", spec(1, 8, 16), AL_FORMAT_MONO8, 44},
        {"fmt of 18 bytes", spec(1, 16, 18), AL_FORMAT_MONO16, 46},
        {"fmt of 40 bytes", spec(2, 8, 40), AL_FORMAT_STEREO8, 68},
    };
    Case list{"LIST before fmt, odd chunk between", spec(1, 16, 16), AL_FORMAT_MONO16, 0};
    list.spec.before.push_back({"LIST", Bytes(26)});
    list.spec.between.push_back({"junk", Bytes(3)});  // odd: one pad byte follows
    list.dataOffset = 12 + (8 + 26) + (8 + 16) + (8 + 3 + 1) + 8;
    cases.push_back(list);
    for (const Case& c : cases) {
        const std::vector<uint8_t> image = MakeWav(c.spec);
        const uint32_t b = AL_LoadWaveBuffer(image.data(), static_cast<int32_t>(image.size()));
        ASSERT_NE(b, 0u) << c.name;
        const ALBuffer* buffer = ALContext_FindBuffer(AL_GetCurrentContext(), b);
        EXPECT_EQ(buffer->format, c.format) << c.name;
        EXPECT_EQ(buffer->frequency, 44100) << c.name;
        EXPECT_EQ(buffer->size, c.spec.data.size()) << c.name;
        // The samples are played in place, not copied.
        EXPECT_EQ(buffer->data, image.data() + c.dataOffset) << c.name;
        alDeleteBuffers(1, &b);
    }
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
}

// The rate is taken as the image gives it, 0 included (the buffer then holds its source still);
// only a rate past the int32 range, which has no defined truncation, refuses the image.
TEST_F(WavTest, TheRateIsTakenAsGivenUpToTheInt32Range)
{
    const struct {
        uint32_t rate;
        bool plays;
        int32_t frequency;
    } cases[] = {
        {0, true, 0}, {1, true, 1}, {2147483520u, true, 2147483520}, {2147483647u, false, 0},
        {0x80000000u, false, 0}, {0xFFFFFFFFu, false, 0},
    };
    for (const auto& c : cases) {
        WavSpec s;
        s.rate = c.rate;
        s.data = Bytes(20);
        const std::vector<uint8_t> image = MakeWav(s);
        const uint32_t b = AL_LoadWaveBuffer(image.data(), static_cast<int32_t>(image.size()));
        EXPECT_EQ(b != 0, c.plays) << "rate " << c.rate;
        if (b != 0) {
            EXPECT_EQ(ALContext_FindBuffer(AL_GetCurrentContext(), b)->frequency, c.frequency) << "rate " << c.rate;
            alDeleteBuffers(1, &b);
        }
        EXPECT_EQ(alGetError(), AL_NO_ERROR) << "rate " << c.rate;
    }
}

TEST_F(WavTest, ImagesItRefuses)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> image;
    };
    auto base = [] {
        WavSpec s;
        s.data = Bytes(20);
        return s;
    };
    std::vector<Case> cases;
    {
        WavSpec s = base();
        s.dataFirst = true;
        cases.push_back({"data before fmt", MakeWav(s)});
    }
    for (uint16_t tag : {uint16_t(3), uint16_t(0xFFFE)}) {
        WavSpec s = base();
        s.tag = tag;
        s.bits = 32;
        cases.push_back({tag == 3 ? "float tag 3" : "extensible tag", MakeWav(s)});
    }
    {
        WavSpec s = base();
        s.bits = 24;
        s.data = Bytes(30);
        cases.push_back({"24-bit", MakeWav(s)});
    }
    {
        WavSpec s = base();
        s.channels = 6;
        s.data = Bytes(24);
        cases.push_back({"six channels", MakeWav(s)});
    }
    {
        WavSpec s = base();
        s.channels = 2;
        s.data = Bytes(7);  // not whole frames
        cases.push_back({"partial frame", MakeWav(s)});
    }
    {
        std::vector<uint8_t> image = MakeWav(base());
        image.resize(image.size() - 5);  // the data chunk is cut short
        cases.push_back({"truncated data", image});
    }
    {
        std::vector<uint8_t> image = MakeWav(base());
        image.resize(30);  // inside the fmt chunk
        cases.push_back({"truncated fmt", image});
    }
    {
        WavSpec s = base();
        s.before.push_back({"LIST", Bytes(4)});
        std::vector<uint8_t> image = MakeWav(s);
        image[16] = 0xFF;  // LIST claims far more than the image holds
        image[17] = 0xFF;
        cases.push_back({"oversized chunk", image});
    }
    {
        std::vector<uint8_t> image = MakeWav(base());
        image[0] = 'X';
        cases.push_back({"not RIFF", image});
    }
    {
        std::vector<uint8_t> image = MakeWav(base());
        image[8] = 'X';
        cases.push_back({"not WAVE", image});
    }
    cases.push_back({"three bytes", {'R', 'I', 'F'}});
    {
        WavSpec s = base();
        s.fmtSize = 14;
        std::vector<uint8_t> image = MakeWav(s);
        image[16] = 14;  // a fmt chunk below 16 bytes
        cases.push_back({"short fmt", image});
    }
    for (const Case& c : cases) {
        EXPECT_EQ(AL_LoadWaveBuffer(c.image.data(), static_cast<int32_t>(c.image.size())), 0u) << c.name;
        EXPECT_EQ(alGetError(), AL_NO_ERROR) << c.name << ": no error is left pending";
    }
    // Refused images leave no buffer behind.
    uint32_t next = 0;
    alGenBuffers(1, &next);
    int32_t count = 0;
    for (ALBuffer* b = AL_GetCurrentContext()->bufferHead; b; b = b->next) ++count;
    EXPECT_EQ(count, 1);
}

}  // namespace
