// Chat under what a server may send: long lines, many lines in one message, a stream of lines,
// many bubbles at once. The longest frame and the memory are printed for each case.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "EntityFixture.h"
#include "ProcStatus.h"
#include "Files/Run/Run_Main.h"
#include "game/GameAssets.h"

using gamebench::StatusMb;
using ksl::Value;

namespace {

using Clock = std::chrono::steady_clock;

class ChatBench : public gametest::WorldEntityTest {
protected:
    double Measure(const char* name, const std::function<bool()>& done, double limitSeconds = 120)
    {
        int frames = 0;
        double longest = 0;
        const auto start = Clock::now();
        while (g_bRunning && !done()) {
            const auto t = Clock::now();
            game.Frames(1);
            ++framesRun;
            longest = std::max(longest, std::chrono::duration<double, std::milli>(Clock::now() - t).count());
            ++frames;
            if (std::chrono::duration<double>(Clock::now() - start).count() > limitSeconds) break;
        }
        const double total = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        std::printf("%-40s %7.0f ms  %6d frames  longest %8.2f ms  log %6d  bubbles %6.0f  rss %6.0f MB\n", name, total, frames,
                    longest, LogLength(), ksl::Call("instance_number", game::obj::objTextChat).Real(), StatusMb("VmRSS"));
        std::fflush(stdout);
        return longest;
    }
    int LogLength()
    {
        CInstance* gui = Gui();
        return gui ? ksl::Get(gui, "chatMessages").Length() : 0;
    }
    static std::string Say(int id, const std::string& text, int world = 0)
    {
        return R"({"event":"showMessages","entityId":)" + std::to_string(id) + R"(,"worldInd":)" + std::to_string(world) +
               R"(,"textual":")" + text + R"("})";
    }
    static std::string Words(int id, const std::string& text)
    {
        return R"({"event":"showMessagesSpells","entityId":)" + std::to_string(id) + R"(,"worldInd":0,"textual":")" + text + R"("})";
    }
    void Frames(int n)
    {
        const int until = framesRun + n;
        Measure("settle", [&] { return framesRun >= until; });
    }
};

constexpr int kNpcId = 100;

// One line of L characters, said by a speaker in the player's world: frames while its bubble
// stands and it sits in the chat log.
TEST_F(ChatBench, LongLines)
{
    ASSERT_NO_FATAL_FAILURE(EnterWorld(true));
    for (int size : {1 << 12, 1 << 14, 1 << 16, 1 << 18, 1 << 20, 1 << 22}) {
        PushDeltas({Say(kNpcId, std::string(size, 'w'))});
        char name[64];
        std::snprintf(name, sizeof name, "chat line of %d, 120 frames", size);
        Measure(name, [&, n = 0]() mutable { return ++n > 120; });
    }
}

TEST_F(ChatBench, LongSpellWords)
{
    ASSERT_NO_FATAL_FAILURE(EnterWorld(true));
    for (int size : {1 << 12, 1 << 16, 1 << 20, 1 << 22}) {
        PushDeltas({Words(kNpcId, std::string(size, 'w'))});
        char name[64];
        std::snprintf(name, sizeof name, "spell words of %d, 60 frames", size);
        Measure(name, [&, n = 0]() mutable { return ++n > 60; });
    }
}

// Many lines in one message: the log and the bubbles hold them all at once.
TEST_F(ChatBench, LinesInOneMessage)
{
    ASSERT_NO_FATAL_FAILURE(EnterWorld(true));
    for (int count : {100, 1000, 3000, 10000, 30000}) {
        std::vector<std::string> lines;
        for (int i = 0; i < count; ++i) lines.push_back(Say(kNpcId, "line " + std::to_string(i)));
        PushDeltas(lines);
        char name[64];
        std::snprintf(name, sizeof name, "%d lines at once, 60 frames", count);
        Measure(name, [&, n = 0]() mutable { return ++n > 60; });
        Measure("until the bubbles are gone", [&] { return ksl::Call("instance_number", game::obj::objTextChat).Real() == 0; });
    }
}

// Bubbles alone: many lines at once, the chat log emptied before every frame.
TEST_F(ChatBench, BubblesAlone)
{
    ASSERT_NO_FATAL_FAILURE(EnterWorld(true));
    for (int count : {3000, 10000, 30000}) {
        std::vector<std::string> lines;
        for (int i = 0; i < count; ++i) lines.push_back(Say(kNpcId, "line " + std::to_string(i)));
        PushDeltas(lines);
        char name[64];
        std::snprintf(name, sizeof name, "%d bubbles at once, 60 frames", count);
        Measure(name, [&, n = 0]() mutable {
            ksl::Set(Gui(), "chatMessages", ksl::Array());
            return ++n > 60 && ksl::Call("instance_number", game::obj::objTextChat).Real() > 0;
        });
        Measure("until the bubbles are gone", [&] {
            ksl::Set(Gui(), "chatMessages", ksl::Array());
            return ksl::Call("instance_number", game::obj::objTextChat).Real() == 0;
        });
    }
}

// Many lines of another world in one message: bubbles not drawn, the log still grows.
TEST_F(ChatBench, LinesOfAnotherWorld)
{
    ASSERT_NO_FATAL_FAILURE(EnterWorld(true));
    for (int count : {1000, 10000, 30000}) {
        std::vector<std::string> lines;
        for (int i = 0; i < count; ++i) lines.push_back(Say(kNpcId, "line " + std::to_string(i), 1));
        PushDeltas(lines);
        char name[64];
        std::snprintf(name, sizeof name, "%d far lines at once, 60 frames", count);
        Measure(name, [&, n = 0]() mutable { return ++n > 60; });
    }
}

// A stream: ten lines in each message, a message each frame, for 60 seconds of frames.
TEST_F(ChatBench, StreamOfLines)
{
    ASSERT_NO_FATAL_FAILURE(EnterWorld(true));
    std::vector<std::string> lines;
    for (int i = 0; i < 10; ++i) lines.push_back(Say(kNpcId, "line " + std::to_string(i)));
    std::string list;
    for (const std::string& e : lines) list += (list.empty() ? "" : ",") + e;
    ASSERT_TRUE(standin.Control("push", R"({"burst":{"count":3600,"message":{"Type":"Deltas","deltas":[)" + list + R"(]}},"wait":false})"));
    for (int k = 0; k < 6; ++k) Measure("stream, 600 frames", [&, n = 0]() mutable { return ++n > 600; }, 300);
}

}  // namespace
