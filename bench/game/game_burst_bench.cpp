// The game client under bursts of server traffic and in a crowded world, run in this process
// against the stand-in (the fixtures of tests/game), the frames unpaced: for each case the frames
// run while it lasts, the longest frame, the mean frame time and the Pings sent. Nothing is
// asserted about speed; the numbers are printed.
//
//   bench_game [--gtest_filter=GameBench.Monsters*]    (ZK_RUNNER names the runner, as for the tests)
//
// Cases: 30,000 small messages at once; a 15 MB message in 3,700 pieces; 10,000 first pieces
// under as many keys; a chat line of 1 MB; 5,000 monsters (most off screen) standing, then
// walking.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "EntityFixture.h"
#include "Files/Run/Run_Main.h"
#include "game/GameAssets.h"
#include "game/scripts/Protocol.h"

using ksl::Value;

namespace {

using Clock = std::chrono::steady_clock;

class GameBench : public gametest::WorldEntityTest {
protected:
    struct Report {
        int frames = 0;
        double longestMs = 0, totalMs = 0;
        size_t pings = 0;
    };

    // Frames until done() holds (or the limit), timed one by one.
    Report Measure(const char* name, const std::function<bool()>& done, double limitSeconds = 120)
    {
        Report r;
        const size_t pingsBefore = GameRequests("Ping").size();
        const auto start = Clock::now();
        while (g_bRunning && !done()) {
            const auto t = Clock::now();
            game.Frames(1);
            ++framesRun;
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t).count();
            r.longestMs = std::max(r.longestMs, ms);
            ++r.frames;
            if (std::chrono::duration<double>(Clock::now() - start).count() > limitSeconds) break;
        }
        r.totalMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        r.pings = GameRequests("Ping").size() - pingsBefore;
        std::printf("%-34s %7.0f ms  %6d frames  mean %7.2f ms  longest %8.2f ms  pings %zu\n", name, r.totalMs, r.frames,
                    r.frames ? r.totalMs / r.frames : 0.0, r.longestMs, r.pings);
        std::fflush(stdout);
        return r;
    }
    int Waiting() { return game::WaitingMessages(Client()); }
};

TEST_F(GameBench, BurstOfSmallMessages)
{
    ASSERT_NO_FATAL_FAILURE(EnterWorld(true));
    ASSERT_TRUE(standin.Control("push", R"({"burst":{"count":30000,"message":{"Type":"Deltas","deltas":[]}}})"));
    const double last = ksl::Global("packetSeq").Real() + 30000;
    Measure("30,000 small messages", [&] { return Waiting() == 0 && ksl::Global("packetSeq").Real() >= last; });
    Measure("the next 120 frames", [&, n = 0]() mutable { return ++n > 120; });
}

TEST_F(GameBench, LongMessageInPieces)
{
    ASSERT_NO_FATAL_FAILURE(EnterWorld(true));
    const std::string pad(15 << 20, 'p');
    const std::string big = R"({"Type":"Deltas","pad":")" + pad + R"(","deltas":[{"event":"showBroadcast","text":"joined"}]})";
    ASSERT_TRUE(standin.Control("push", "{\"message\":" + big + ",\"chunked\":true,\"compressed\":false,\"pieceSize\":4096}"));
    CInstance* list = ksl::Call("instance_find", game::obj::objText, 0).Instance();
    Measure("15 MB in 3,700 pieces", [&] { return ListEntries(list).Length() > 0; });
}

TEST_F(GameBench, UnfinishedKeys)
{
    ASSERT_NO_FATAL_FAILURE(EnterWorld(true));
    ASSERT_TRUE(standin.Control("push", R"({"burst":{"unfinished":true,"pieceSize":1024,"count":10000}})"));
    Measure("10,000 unfinished keys", [&, n = 0]() mutable { return ++n > 10 && Waiting() == 0; });
    Measure("the next 120 frames", [&, n = 0]() mutable { return ++n > 120; });
}

TEST_F(GameBench, MegabyteChatLine)
{
    ASSERT_NO_FATAL_FAILURE(EnterWorld(true));
    PushDeltas({R"({"event":"showMessages","entityId":100,"worldInd":0,"textual":")" + std::string(1 << 20, 'w') + R"("})"});
    Measure("1 MB chat line, 300 frames", [&, n = 0]() mutable { return ++n > 300; });
}

TEST_F(GameBench, Monsters)
{
    ASSERT_NO_FATAL_FAILURE(EnterWorld(true));
    std::vector<std::string> creates;
    for (int i = 0; i < 5000; ++i)
        creates.push_back(Create(20000 + i, 5, (i * 7) % 200, (i * 13) % 200, R"("name":"Rat","hp":30,"maxHp":30,"moveSpeed":1,"face":6)"));
    PushDeltas(creates);
    Measure("5,000 monsters arrive", [&] { return Entity(24999) != nullptr; });
    Measure("5,000 monsters, 300 frames", [&, n = 0]() mutable { return ++n > 300; });
    std::vector<std::string> moves;
    for (int i = 0; i < 5000; ++i) moves.push_back(R"({"event":"move","entityId":)" + std::to_string(20000 + i) + R"(,"x":1,"face":2})");
    PushDeltas(moves);
    Measure("5,000 monsters walking, 300 frames", [&, n = 0]() mutable { return ++n > 300; });
}

}  // namespace
