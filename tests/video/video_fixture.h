// Shared fixtures of the video tests: clips made once per run by the ffmpeg program (colour bars
// with and without a tone, a tone alone, a file that is no video), a recorder of the video
// events the async dispatch fires, console capture, and a loop that runs the player's update
// until a condition holds.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace videotest {

// The bars clips: four bars of 16 x 48 pixels, left to right red, green, blue and white, at 25
// pictures a second; the tone is a 440 Hz sine.
constexpr int kBarsWidth = 64;
constexpr int kBarsHeight = 48;
struct Rgb {
    int r, g, b;
};
// The bars red, lime, blue and white as the player converts them: the red, green and blue bytes
// of the surface are the S, Q and P of the studio-range picture the encoder made of each bar.
constexpr Rgb kBars[4] = {{255, 63, 15}, {0, 247, 32}, {0, 0, 208}, {255, 255, 255}};

struct Clips {
    std::string dir;
    std::string bars;      // 1 s, no audio
    std::string barsLong;  // 3 s, no audio
    std::string barsTone;  // 2 s, with a stereo tone
    std::string tone;      // 1 s, audio only
    std::string truncated; // the first 40% of barsTone: a download cut short
    std::string text;      // a text file named like a video
    std::string missing;   // a path with no file
    std::string error;     // why the clips could not be made ("" when they exist)
};
// Made on first use; a test skips when ffmpeg is missing.
const Clips& GetClips();
#define VIDEO_NEED_CLIPS()                                                          \
    do {                                                                            \
        if (!videotest::GetClips().error.empty())                                   \
            GTEST_SKIP() << "video clips unavailable: " << videotest::GetClips().error; \
    } while (0)

// The "type" texts of every Other event 70 fired since the last call (other events are kept
// apart as "<event N>").
class EventLog {
public:
    EventLog();
    ~EventLog();
    std::vector<std::string> Take();
    const std::vector<std::string>& All() const;
};

// Console text while alive.
class ConsoleText {
public:
    ConsoleText();
    ~ConsoleText();
    std::string Text() const;
    bool Contains(const std::string& s) const { return Text().find(s) != std::string::npos; }
};

// Runs Video_Update and the async dispatch every 2 ms until done() holds; false after timeoutMs.
bool RunUntil(const std::function<bool()>& done, int timeoutMs = 20000);
// Runs the update and dispatch a number of times (2 ms apart).
void RunFor(int passes);

}  // namespace videotest
