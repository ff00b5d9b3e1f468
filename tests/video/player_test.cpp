// The video player driven in-process on clips made by ffmpeg: defaults without a player, the
// start and end events, the bars' colours, looping, pause and seek, the refused second open,
// failures that leave the player able to open the next video, and the audio's volume at the
// memory sink.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "Files/Sound/Audio_Bus.h"
#include "Files/Sound/Audio_Main.h"
#include "Files/Sound/VIZedeRE/AL.h"
#include "Files/Sound/VIZedeRE/ALC_Device.h"
#include "Files/Sound/VIZedeRE/AL_Mixer.h"
#include "Host/Video/Host_Video.h"
#include "video/Video_Player.h"
#include "video_fixture.h"

using namespace videotest;

namespace {

using Events = std::vector<std::string>;

class VideoPlayerTest : public ::testing::Test {
protected:
    void SetUp() override { Video_Shutdown(); }
    void TearDown() override { Video_Shutdown(); }

    // Opens a clip and waits for its start.
    void OpenAndStart(const std::string& path)
    {
        Video_Open(path.c_str());
        ASSERT_NE(Video_RawState(), -1) << console.Text();
        ASSERT_TRUE(RunUntil([&] { return Contains(log.All(), "video_start"); })) << console.Text();
    }
    static bool Contains(const Events& e, const std::string& s) { return std::find(e.begin(), e.end(), s) != e.end(); }
    static int Count(const Events& e, const std::string& s) { return static_cast<int>(std::count(e.begin(), e.end(), s)); }
    bool Ended() { return Contains(log.All(), "video_end"); }

    ConsoleText console;
    EventLog log;
};

TEST_F(VideoPlayerTest, WithoutAPlayerEveryOperationIsInertAndGettersGiveDefaults)
{
    Video_Pause();
    Video_Resume();
    Video_Seek(500);
    Video_Close();
    Video_SetVolume(0.25);
    Video_SetLooping(1);  // before the first open: no effect
    Video_Update();
    EXPECT_EQ(Video_RawState(), -1);
    EXPECT_EQ(Video_GetVolume(), 1.0);
    EXPECT_EQ(Video_GetStatus(), -1);
    EXPECT_EQ(Video_GetState(), 0);
    EXPECT_FALSE(Video_IsLooping());
    EXPECT_EQ(Video_GetDuration(), 0);
    EXPECT_EQ(Video_GetPosition(), 0);
    EXPECT_EQ(Video_GetWidth(), 0);
    EXPECT_EQ(Video_GetHeight(), 0);
    uint8_t pixel[4] = {};
    EXPECT_FALSE(Video_CopyFrame(pixel, 1, 1));
    EXPECT_TRUE(log.Take().empty());
}

TEST_F(VideoPlayerTest, BarsStartShowTheirColoursAndEnd)
{
    VIDEO_NEED_CLIPS();
    Video_Open(GetClips().bars.c_str());
    // Opening until the session reports its start, which its thread may do before this look.
    const int32_t opened = Video_GetState();
    EXPECT_TRUE(opened == 1 || opened == 2) << "state " << opened;
    EXPECT_EQ(Video_GetStatus(), 0);
    ASSERT_TRUE(RunUntil([&] { return Contains(log.All(), "video_start"); })) << console.Text();
    EXPECT_EQ(Video_GetWidth(), kBarsWidth);
    EXPECT_EQ(Video_GetHeight(), kBarsHeight);
    EXPECT_NEAR(Video_GetDuration(), 1000, 50);
    std::vector<uint8_t> frame(kBarsWidth * kBarsHeight * 4);
    // The first picture has arrived once a pixel is opaque.
    ASSERT_TRUE(RunUntil([&] {
        Video_CopyFrame(frame.data(), kBarsWidth, kBarsHeight);
        return frame[3] == 255;
    }));
    EXPECT_EQ(Video_GetState(), 2);
    for (int bar = 0; bar < 4; ++bar) {
        SCOPED_TRACE("bar " + std::to_string(bar));
        const uint8_t* p = &frame[(24 * kBarsWidth + bar * 16 + 8) * 4];
        EXPECT_NEAR(p[0], kBars[bar].r, 12);
        EXPECT_NEAR(p[1], kBars[bar].g, 12);
        EXPECT_NEAR(p[2], kBars[bar].b, 12);
        EXPECT_EQ(p[3], 255);
    }
    ASSERT_TRUE(RunUntil([&] { return Ended(); })) << console.Text();
    EXPECT_EQ(log.All(), (Events{"video_start", "video_end"}));
    EXPECT_EQ(Video_GetStatus(), -1);
    EXPECT_EQ(Video_GetState(), 0);
    EXPECT_NEAR(Video_GetPosition(), 1000, 100) << "the clock keeps its last time";
    // The ended player takes the next video.
    Video_Open(GetClips().bars.c_str());
    ASSERT_TRUE(RunUntil([&] { return Count(log.All(), "video_start") == 2; })) << console.Text();
    EXPECT_LT(Video_GetPosition(), 900);
}

TEST_F(VideoPlayerTest, LoopRestartsWithAnotherStartAndNoEnd)
{
    VIDEO_NEED_CLIPS();
    Video_Open(GetClips().bars.c_str());
    Video_SetLooping(1);
    EXPECT_TRUE(Video_IsLooping());
    ASSERT_TRUE(RunUntil([&] { return Count(log.All(), "video_start") >= 2; })) << console.Text();
    EXPECT_FALSE(Ended());
    EXPECT_LT(Video_GetPosition(), 900) << "a restart goes back to the beginning";
    // Without the flag the next end closes the video.
    Video_SetLooping(0.4);
    EXPECT_FALSE(Video_IsLooping());
    ASSERT_TRUE(RunUntil([&] { return Ended(); })) << console.Text();
    // The flag carries over to the next video.
    Video_SetLooping(0.6);
    Video_Open(GetClips().bars.c_str());
    EXPECT_TRUE(Video_IsLooping());
}

TEST_F(VideoPlayerTest, PauseHoldsThePositionAndSeekMovesIt)
{
    VIDEO_NEED_CLIPS();
    OpenAndStart(GetClips().barsLong);
    Video_Pause();
    ASSERT_TRUE(RunUntil([] { return Video_GetState() == 3; }));
    const double held = Video_GetPosition();
    RunFor(40);
    EXPECT_EQ(Video_GetPosition(), held);
    // Close while paused does nothing.
    Video_Close();
    RunFor(5);
    EXPECT_EQ(Video_GetState(), 3);
    // A seek plays from the new position, also from a pause, and announces a start.
    Video_Seek(2000);
    ASSERT_TRUE(RunUntil([&] { return Count(log.All(), "video_start") == 2; })) << console.Text();
    EXPECT_EQ(Video_GetState(), 2);
    EXPECT_GE(Video_GetPosition(), 2000);
    EXPECT_LT(Video_GetPosition(), 2900);
    // Resume after a pause: another start, and the clock runs on from where it stood.
    Video_Pause();
    ASSERT_TRUE(RunUntil([] { return Video_GetState() == 3; }));
    const double paused = Video_GetPosition();
    Video_Resume();
    ASSERT_TRUE(RunUntil([&] { return Count(log.All(), "video_start") == 3; }));
    EXPECT_GE(Video_GetPosition(), paused);
    ASSERT_TRUE(RunUntil([&] { return Ended(); })) << console.Text();
    EXPECT_EQ(Count(log.All(), "video_end"), 1);
}

// A seek's position is ms x 10000 truncated to 64 bits, from 2^63 up as unsigned: a value past
// 2^63 units wraps below 0, and the pipeline starts such a position, a NaN's and a negative one
// from the beginning, with another start.
TEST_F(VideoPlayerTest, SeekPositionsOutsideTheClipStartFromTheBeginning)
{
    VIDEO_NEED_CLIPS();
    OpenAndStart(GetClips().barsLong);
    const struct {
        const char* what;
        double ms;
    } cases[] = {{"negative", -500}, {"not a number", std::nan("")}, {"past 2^63 units", 1e15}};
    int starts = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Video_Seek(1500);
        ASSERT_TRUE(RunUntil([&] { return Count(log.All(), "video_start") == starts + 1; })) << console.Text();
        ++starts;
        Video_Seek(c.ms);
        ASSERT_TRUE(RunUntil([&] { return Count(log.All(), "video_start") == starts + 1; })) << console.Text();
        ++starts;
        EXPECT_GE(Video_GetPosition(), 0);
        EXPECT_LT(Video_GetPosition(), 1000);
        EXPECT_EQ(Video_GetState(), 2);
    }
    EXPECT_FALSE(Ended());
}

TEST_F(VideoPlayerTest, SecondOpenWhilePlayingIsRefusedAndCloseEndsTheVideo)
{
    VIDEO_NEED_CLIPS();
    OpenAndStart(GetClips().barsLong);
    Video_Open(GetClips().bars.c_str());
    EXPECT_TRUE(console.Contains("Please close video player before attempting to play a new one\n"));
    EXPECT_NEAR(Video_GetDuration(), 3000, 50) << "the playing video is untouched";
    Video_Close();
    ASSERT_TRUE(RunUntil([&] { return Ended(); })) << console.Text();
    EXPECT_LT(Video_GetPosition(), 2500) << "ended before its own end";
    EXPECT_EQ(log.All(), (Events{"video_start", "video_end"}));
}

TEST_F(VideoPlayerTest, OpenFailuresDiscardThePlayerAndTheNextOpenWorks)
{
    VIDEO_NEED_CLIPS();
    const struct {
        const char* what;
        std::string path;
    } cases[] = {{"missing file", GetClips().missing}, {"not a video", GetClips().text}, {"empty path", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t before = console.Text().size();
        Video_Open(c.path.c_str());
        // The failed open says only that the player is freed.
        EXPECT_EQ(console.Text().substr(before), "Video player being freed\n");
        EXPECT_EQ(Video_RawState(), -1);
        EXPECT_EQ(Video_GetStatus(), -1);
        RunFor(3);
        EXPECT_TRUE(log.Take().empty());
    }
    OpenAndStart(GetClips().bars);
}

TEST_F(VideoPlayerTest, FailedEventEndsTheVideoAndTheNextOpenWorks)
{
    VIDEO_NEED_CLIPS();
    OpenAndStart(GetClips().barsLong);
    Video_SimulateFailure(HOSTVIDEO_STATUS_READ_FAILED);
    ASSERT_TRUE(RunUntil([&] { return Ended(); })) << console.Text();
    EXPECT_EQ(Video_GetStatus(), -1);
    // The failure kept from the last event does not fail the next open.
    OpenAndStart(GetClips().bars);
    ASSERT_TRUE(RunUntil([&] { return Count(log.All(), "video_end") == 2; })) << console.Text();
}

TEST_F(VideoPlayerTest, FileCutShortPlaysWhatItHoldsAndEnds)
{
    VIDEO_NEED_CLIPS();
    OpenAndStart(GetClips().truncated);
    ASSERT_TRUE(RunUntil([&] { return Ended(); })) << console.Text();
    EXPECT_LT(Video_GetPosition(), 1500) << "ends where the data ends";
    EXPECT_EQ(log.All(), (Events{"video_start", "video_end"}));
}

TEST_F(VideoPlayerTest, AudioOnlyFileKeepsThePictureSize)
{
    VIDEO_NEED_CLIPS();
    // First of the run: the default size.
    OpenAndStart(GetClips().tone);
    EXPECT_EQ(Video_GetWidth(), 1280);
    EXPECT_EQ(Video_GetHeight(), 720);
    ASSERT_TRUE(RunUntil([&] { return Ended(); })) << console.Text();
    OpenAndStart(GetClips().bars);
    ASSERT_TRUE(RunUntil([&] { return Count(log.All(), "video_end") == 2; })) << console.Text();
    // After a video: that video's size.
    OpenAndStart(GetClips().tone);
    EXPECT_EQ(Video_GetWidth(), kBarsWidth);
    EXPECT_EQ(Video_GetHeight(), kBarsHeight);
    EXPECT_NEAR(Video_GetDuration(), 1000, 50);
    ASSERT_TRUE(RunUntil([&] { return Count(log.All(), "video_end") == 3; })) << console.Text();
}

// The player on a memory sink that the test mixes block by block.
class VideoAudioTest : public VideoPlayerTest {
protected:
    void SetUp() override
    {
        VideoPlayerTest::SetUp();
        g_pAudioBusManager = AudioBusManager::Init();
        sink = new ALCdevice_sink(AL_FORMAT_STEREO_FLOAT32, 48000, 800);
        ASSERT_TRUE(AL_InitWithDevice(sink));
    }
    void TearDown() override
    {
        VideoPlayerTest::TearDown();
        if (AL_GetCurrentContext() != nullptr) AL_Shutdown();
        if (g_pAudioBusManager) {
            g_pAudioBusManager->Shutdown();
            delete g_pAudioBusManager;
            g_pAudioBusManager = nullptr;
        }
    }
    // Mixes blocks until `count` of them carry sound; their peaks.
    std::vector<float> Peaks(int count)
    {
        std::vector<float> peaks;
        RunUntil([&] {
            sink->TakeBlocks();
            sink->Pump(800);
            float peak = 0;
            for (float v : sink->Samples()) peak = std::max(peak, std::fabs(v));
            if (peak > 0.001f) peaks.push_back(peak);
            return static_cast<int>(peaks.size()) >= count;
        });
        std::sort(peaks.begin(), peaks.end());
        return peaks;
    }

    ALCdevice_sink* sink = nullptr;
};

TEST_F(VideoAudioTest, ToneReachesTheSinkAtTheSetVolume)
{
    VIDEO_NEED_CLIPS();
    OpenAndStart(GetClips().barsTone);
    EXPECT_EQ(Video_GetVolume(), 1.0);
    const std::vector<float> full = Peaks(8);
    ASSERT_EQ(full.size(), 8u) << "no sound reached the sink";
    // The tone's own amplitude is 1/8; the mixer spreads a stereo source over both speakers
    // at no more than that.
    EXPECT_GT(full[4], 0.06f);
    EXPECT_LE(full[7], 0.13f);
    Video_SetVolume(0.5);
    EXPECT_EQ(Video_GetVolume(), 0.5);
    Peaks(2);  // the gain ramps over the first block
    const std::vector<float> half = Peaks(8);
    ASSERT_EQ(half.size(), 8u);
    EXPECT_NEAR(half[4] / full[4], 0.5f, 0.06f);
    // A volume set between two videos is replaced by full volume at the next open.
    Video_Close();
    ASSERT_TRUE(RunUntil([&] { return Ended(); })) << console.Text();
    Video_SetVolume(0.3);
    OpenAndStart(GetClips().barsTone);
    EXPECT_EQ(Video_GetVolume(), 1.0);
}

}  // namespace
