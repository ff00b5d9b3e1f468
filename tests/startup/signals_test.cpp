// Quit signals at the process level: the runner ends on SIGTERM or SIGINT even when its main
// thread never returns to the message loop, with status 128 + the signal number, and a game that
// does return to it quits through the close path and runs its Game End event.
#include <gtest/gtest.h>

#include <signal.h>

#include "Host/Window/Host_Window.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/RunnerGame.h"

using namespace rungame;

namespace {

class QuitSignals : public RunnerTestBase {
public:
    QuitSignals() : RunnerTestBase("zk_signals_") {}
    std::vector<std::string> Env() const
    {
        return {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", "XDG_DATA_HOME=" + dir + "/xdg"};
    }
    std::string Write(Game& g)
    {
        const std::string path = dir + "/game.win";
        EXPECT_TRUE(WriteFileBytes(path, g.Build()));
        return path;
    }
};

// A game whose only instance prints and then loops for ever in its Create event: the main loop
// is never reached.
std::string LoopingGame(QuitSignals& t, Game& g)
{
    g.Object("objStuck", {{EV_CREATE, 0, [](VMAssembler& a) {
                               Print(a, "looping");
                               const int top = a.Label();
                               a.Bind(top);
                               a.B(top);
                           }}});
    datafile::RoomSpec room;
    room.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {room};
    return t.Write(g);
}

TEST_F(QuitSignals, AStuckRunnerEndsWithTheSignalsStatus)
{
    struct Case {
        const char* name;
        std::vector<int> signals;
        int status;
        // After the watchdog's wait plus a margin for a loaded machine's process teardown; a
        // second signal ends it before the watchdog's wait could have run out.
        int withinMs;
    };
    const Case cases[] = {
        {"sigterm_once_ends_after_the_watchdogs_wait", {SIGTERM}, 143, kQuitHonourMs + 8000},
        {"sigint_twice_ends_at_the_second", {SIGINT, SIGINT}, 130, kQuitHonourMs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Game g;
        const std::string game = LoopingGame(*this, g);
        ChildResult r = RunChildSignalled(runner, {"-game", game}, Env(), "looping\n", c.signals, 300, 30000);
        ASSERT_FALSE(r.timedOut) << r.out << r.err;
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.exitCode, c.status) << r.err;
        EXPECT_LT(r.msAfterSignal, c.withinMs);
    }
}

TEST_F(QuitSignals, AResponsiveGameQuitsThroughGameEndOnTheFirstSigterm)
{
    Game g;
    g.header.major = 1;
    g.Object("objGame", {
        {EV_STEP, 0, [](VMAssembler& a) { Print(a, "step ran"); }},
        {EV_OTHER, 3, [](VMAssembler& a) { Print(a, "game end ran"); }},
    });
    datafile::RoomSpec room;
    room.speed = 30;
    room.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {room};
    const std::string game = Write(g);
    // `timeout` signals the program and then its process group right after: the same request
    // twice (20 ms apart here, so that the second is not merged into the first while pending).
    for (const std::vector<int>& signals : {std::vector<int>{SIGTERM}, std::vector<int>{SIGTERM, SIGTERM}}) {
        SCOPED_TRACE(signals.size() == 1 ? "once" : "twice, 20 ms apart");
        ChildResult r = RunChildSignalled(runner, {"-game", game}, Env(), "step ran\n", signals, 20, 60000);
        ASSERT_FALSE(r.timedOut);
        // Status 0 and the Game End event: the close path ended it (the watchdog ends with 143).
        EXPECT_EQ(r.exitCode, 0) << "ended by the watchdog, not the close path\n" << r.err;
        EXPECT_NE(r.out.find("game end ran"), std::string::npos) << r.out;
    }
}

}  // namespace
