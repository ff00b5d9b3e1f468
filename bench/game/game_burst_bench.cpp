// The game client under floods of server traffic and in a crowded world, run in this process
// against the stand-in (the fixtures of tests/game), the frames unpaced: for each case the frames
// run while it lasts, the longest frame (the longest the picture waits), the mean frame time, the
// Pings sent, the most messages waiting in the game's queue, and the process's memory (resident
// now, and its peak so far). Nothing is asserted about speed; the numbers are printed.
//
//   bench_game [--gtest_filter=GameBench.Flood*]    (ZK_RUNNER names the runner, as for the tests)
//   bench/client_flood.sh                           (builds it and runs the flood cases)
//
// Cases: a flood of 100,000 small updates, sent while the frames run (the stand-in is held back
// when the client reads slower); one message of 100,000 updates; 100 messages of 1 MB; a 15 MB
// message in 3,700 pieces; 10,000 first pieces of 4 KB under as many keys, then a 6 MB message; a
// chat line of 1 MB; 5,000 monsters (most off screen) standing, then walking; Kazzal's window open
// over 200,000 access records (a quest-log request a record, every pass).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "EntityFixture.h"
#include "ProcStatus.h"
#include "Files/Run/Run_Main.h"
#include "game/GameAssets.h"
#include "game/scripts/Dispatch.h"
#include "game/scripts/Protocol.h"

using gamebench::StatusMb;
using ksl::Value;

namespace {

using Clock = std::chrono::steady_clock;

class GameBench : public gametest::WorldEntityTest {
protected:
    struct Report {
        int frames = 0;
        double longestMs = 0, totalMs = 0;
        size_t pings = 0;
        int mostWaiting = 0;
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
            r.mostWaiting = std::max(r.mostWaiting, Waiting());
            ++r.frames;
            if (std::chrono::duration<double>(Clock::now() - start).count() > limitSeconds) break;
        }
        r.totalMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        r.pings = GameRequests("Ping").size() - pingsBefore;
        std::printf("%-36s %7.0f ms  %6d frames  mean %7.2f ms  longest %8.2f ms  pings %3zu  queue %6d  rss %6.0f MB  peak %6.0f MB\n",
                    name, r.totalMs, r.frames, r.frames ? r.totalMs / r.frames : 0.0, r.longestMs, r.pings, r.mostWaiting,
                    StatusMb("VmRSS"), StatusMb("VmHWM"));
        std::fflush(stdout);
        return r;
    }
    int Waiting() { return game::WaitingMessages(Client()); }
};

TEST_F(GameBench, FloodOfSmallMessages)
{
    ASSERT_NO_FATAL_FAILURE(EnterWorld(true));
    // The world's refresh after the first Ping brings the player's record (and its skills) anew.
    ASSERT_TRUE(RunUntil([&] { return !GameRequests("Ping").empty() && ksl::Get(player, "skills").IsStruct(); }));
    ASSERT_TRUE(RunUntil([&, n = 0]() mutable { return ++n > 60; }));
    const auto ticks = [&] { return ksl::Get(player, "skills").Get("melee").Get("tick").Real(); };
    const double before = ticks();
    ASSERT_TRUE(standin.Control("push", R"({"burst":{"count":100000,"message":{"Type":"Deltas","deltas":[)"
                                        R"({"event":"skillGain","entityId":1,"skillName":"melee","tick":1}]}},"wait":false})"));
    Measure("100,000 small updates", [&] { return ticks() >= before + 100000 && Waiting() == 0; }, 300);
    std::printf("%-36s %.0f of 100000\n", "updates applied", ticks() - before);
    Measure("the next 120 frames", [&, n = 0]() mutable { return ++n > 120; });
}

// One "Deltas" message carrying 100,000 updates: the walk over its elements runs in the frame
// that receives it.
TEST_F(GameBench, OneMessageOfManyUpdates)
{
    ASSERT_NO_FATAL_FAILURE(EnterWorld(true));
    ASSERT_TRUE(RunUntil([&] { return !GameRequests("Ping").empty() && ksl::Get(player, "skills").IsStruct(); }));
    ASSERT_TRUE(RunUntil([&, n = 0]() mutable { return ++n > 60; }));
    const auto ticks = [&] { return ksl::Get(player, "skills").Get("melee").Get("tick").Real(); };
    const double before = ticks();
    std::vector<std::string> gains(100000, R"({"event":"skillGain","entityId":1,"skillName":"melee","tick":1})");
    PushDeltas(gains);
    Measure("one message of 100,000 updates", [&] { return ticks() >= before + 100000 && Waiting() == 0; }, 300);
    std::printf("%-36s %.0f of 100000\n", "updates applied", ticks() - before);
    Measure("the next 120 frames", [&, n = 0]() mutable { return ++n > 120; });
}

TEST_F(GameBench, FloodOfMegabyteMessages)
{
    ASSERT_NO_FATAL_FAILURE(EnterWorld(true));
    const double last = ksl::Global("packetSeq").Real() + 100;
    ASSERT_TRUE(standin.Control("push", R"({"burst":{"count":100,"message":{"Type":"Deltas","deltas":[],"pad":")" +
                                            std::string(1 << 20, 'p') + R"("}},"wait":false})"));
    Measure("100 messages of 1 MB", [&] { return Waiting() == 0 && ksl::Global("packetSeq").Real() >= last; }, 300);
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
    ASSERT_TRUE(standin.Control("push", R"({"burst":{"unfinished":true,"pieceSize":4096,"count":10000},"wait":false})"));
    const std::string big = R"({"Type":"Deltas","pad":")" + std::string(6 << 20, 'p') +
                            R"(","deltas":[{"event":"showBroadcast","text":"joined"}]})";
    ASSERT_TRUE(standin.Control("push", "{\"message\":" + big + ",\"chunked\":true,\"compressed\":false,\"pieceSize\":4096,\"wait\":false}"));
    CInstance* list = ksl::Call("instance_find", game::obj::objText, 0).Instance();
    Measure("10,000 unfinished keys, then 6 MB", [&] { return ListEntries(list).Length() > 0 && Waiting() == 0; });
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

// Kazzal's page asks for the jungle quest log once per access record in every pass: a server list
// of 200,000 records, with his window open for 20 frames.
TEST_F(GameBench, QuestLogOfManyRecords)
{
    ASSERT_NO_FATAL_FAILURE(EnterWorld(true));
    PushAndSettle({Create(900, 2, 11, 10, R"("name":"Kazzal")")});
    CInstance* npc = Entity(900);
    ASSERT_NE(npc, nullptr);
    Value records = ksl::Array();
    for (int i = 0; i < 200000; ++i) records.Push(ksl::Struct({{"id", 40}}));
    ksl::Set(player, "level", 90);
    ksl::Set(player, "accessTeleport", records);
    CInstance* gui = Gui();
    ASSERT_NE(gui, nullptr);
    ksl::Set(gui, "npcSelected", ksl::Get(npc, "id"));
    ksl::Set(gui, "menu_state", game::ScriptId("menu_shop_npc"));
    ksl::Set(gui, "menu_state_draw", game::ScriptId("menu_shop_npc_draw"));
    Measure("Kazzal over 200,000 records, 20 frames", [&, n = 0]() mutable { return ++n > 20; });
}

}  // namespace
