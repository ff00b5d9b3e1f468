// The runner's footprint: a windowed game starts, allocates in its first room's Create event and
// runs its frames inside 1 GiB of address space on this machine, with the driver's own thread
// defaults; and a request that cannot be met there ends in the engine's own report, not a signal.
#include <gtest/gtest.h>
#include "Platform/Sanitizers.h"

#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/RunnerGame.h"

using namespace rungame;

namespace {

class Footprint : public RunnerTestBase {
protected:
    Footprint() : RunnerTestBase("zk_footprint_") {}

    // Runs the game in a window (SDL's offscreen driver, OpenGL on Mesa's llvmpipe) under an
    // address-space limit of 1 GiB. The tests' own thread cap for llvmpipe is lifted so that the
    // driver starts as many threads as it would for a player on this machine.
    ChildResult RunLimited(Game& g)
    {
        const std::string path = dir + "/game.win";
        if (!WriteFileBytes(path, g.Build())) return {};
        const std::vector<std::string> env = {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy",
                                              "LP_NUM_THREADS=", "XDG_DATA_HOME=" + dir + "/xdg",
                                              "XDG_CONFIG_HOME=" + dir + "/config"};
        return RunChild("/usr/bin/prlimit", {"--as=1073741824", runner, "-game", path}, env, 60000);
    }
};

// The sanitizer builds use the system allocator and reserve terabytes of shadow memory at start:
// they cannot start under any address-space limit.
#if defined(ZK_ADDRESS_SANITIZER) || defined(ZK_THREAD_SANITIZER)
#define SKIP_UNDER_SANITIZERS() GTEST_SKIP() << "the sanitizer's shadow memory does not fit an address-space limit"
#else
#define SKIP_UNDER_SANITIZERS() (void)0
#endif

// Create holds 3 MiB in a buffer and 16 MiB in an array; Step counts ten frames and ends the game.
TEST_F(Footprint, AWindowedGameRunsItsFirstRoomInOneGibibyteOfAddressSpace)
{
    SKIP_UNDER_SANITIZERS();
    Game g;
    g.Object("obj_main", {{EV_CREATE, 0,
                           [](VMAssembler& a) {
                               Set(a, -1, "buf", Result("buffer_create", {D(3 * 1024 * 1024), D(0), D(1)}));
                               Set(a, -1, "list", Result("array_create", {D(1024 * 1024), D(7)}));
                               Set(a, -1, "frames", D(0));
                               Print(a, "fp created {0} {1}", {Result("buffer_get_size", {V(-1, "buf")}),
                                                                Result("array_length", {V(-1, "list")})});
                           }},
                          {EV_STEP, 0, [](VMAssembler& a) {
                               a.PushV(-1, "frames").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-1, "frames");
                               int more = a.Label();
                               a.PushV(-1, "frames").PushD(10).Set(1, VMT_DOUBLE, VMT_VAR).Bt(more);
                               Print(a, "fp frames {0}", {V(-1, "frames")});
                               Do(a, "game_end");
                               a.Bind(more);
                           }}});
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    ChildResult c = RunLimited(g);
    const std::string all = c.out + c.err;
    ASSERT_FALSE(c.timedOut) << all.substr(0, 4000);
    EXPECT_EQ(c.signal, 0) << all.substr(0, 4000);
    EXPECT_EQ(c.exitCode, 0) << all.substr(0, 4000);
    EXPECT_NE(c.out.find("fp created 3145728 1048576\n"), std::string::npos) << all.substr(0, 4000);
    EXPECT_NE(c.out.find("fp frames 10\n"), std::string::npos) << all.substr(0, 4000);
    EXPECT_EQ(all.find("Memory allocation failed"), std::string::npos) << all.substr(0, 4000);
}

// 1.5 GiB in one buffer cannot fit the limit: the engine reports the failed request (the
// buffer's block is one byte longer than its size) and the runtime error ends the game.
TEST_F(Footprint, ARequestBeyondTheLimitEndsInTheEnginesReportNotASignal)
{
    SKIP_UNDER_SANITIZERS();
    Game g;
    OneInstanceGame(g, [](VMAssembler& a) {
        Print(a, "fp before");
        Set(a, -1, "buf", Result("buffer_create", {D(1536.0 * 1024 * 1024), D(0), D(1)}));
        Print(a, "fp not reached");
    });
    ChildResult c = RunLimited(g);
    const std::string all = c.out + c.err;
    ASSERT_FALSE(c.timedOut) << all.substr(0, 4000);
    EXPECT_EQ(c.signal, 0) << all.substr(0, 4000);
    EXPECT_NE(c.exitCode, 0) << all.substr(0, 4000);
    EXPECT_NE(c.out.find("fp before\n"), std::string::npos) << all.substr(0, 4000);
    EXPECT_NE(all.find("Memory allocation failed: Attempting to allocate 1610612737 bytes"), std::string::npos)
        << all.substr(0, 4000);
    EXPECT_EQ(c.out.find("fp not reached"), std::string::npos) << all.substr(0, 4000);
}

}  // namespace
