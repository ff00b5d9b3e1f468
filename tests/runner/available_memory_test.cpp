// The requests that are weighed against the memory the system can still give, through the
// runner with that figure set: a data structure, the audio channel count, a particle burst and
// the extension function table. Each is made when it fits, refused in its own way past the
// figure, and made when the figure cannot be learnt.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/DataFileWriter_Extensions.h"
#include "tests/support/RunnerGame.h"

using namespace rungame;
using namespace datafile;

namespace {

class RunnerAvailableMemory : public RunnerTestBase {
protected:
    RunnerAvailableMemory() : RunnerTestBase("zk_available_memory") {}
};

constexpr int64_t kUnknown = -1;
constexpr int64_t kLeft = 64ll << 20;  // the figure the runner sees in most rows

void GridGame(Game& g, int side)
{
    OneInstanceGame(g, [side](VMAssembler& a) {
        TryCatch(
            a,
            [side](VMAssembler& b) {
                Set(b, -1, "g", Result("ds_grid_create", {D(side), D(side)}));
                Print(b, "mem ds {0}", {Result("ds_grid_width", {V(-1, "g")})});
            },
            nullptr, [](VMAssembler& b) { Print(b, "mem ds caught {0}", {CaughtMessage()}); });
        Do(a, "game_end");
    });
}

void ChannelGame(Game& g, int channels)
{
    g.assetChunks.push_back([](DataFileWriter& w) {
        OptionsSpec o;
        o.flags |= 1u << 2;  // audio enabled
        w.Options(o);
    });
    OneInstanceGame(g, [channels](VMAssembler& a) {
        Do(a, "audio_channel_num", {D(channels)});
        Print(a, "mem audio asked");
        Do(a, "game_end");
    });
}

void ParticleGame(Game& g, int count)
{
    OneInstanceGame(g, [count](VMAssembler& a) {
        Set(a, -1, "ps", Result("part_system_create", {}));
        Set(a, -1, "pt", Result("part_type_create", {}));
        Do(a, "part_particles_create", {V(-1, "ps"), D(0), D(0), V(-1, "pt"), D(count)});
        Print(a, "mem part {0}", {Result("part_particles_count", {V(-1, "ps")})});
        Do(a, "game_end");
    });
}

void ExtensionGame(Game& g, int32_t id)
{
    g.extraChunks.push_back([id](DataFileWriter& w) {
        ExtensionFileSpec lib{"libabsent.so", "", "", 1, {ExtensionFunctionSpec{"ext_far", id, 11, 2, "far", {}}}};
        ExtensionChunk(w, {ExtensionPackageSpec{"alpha", "1", "ext", {lib}, {}}});
    });
    OneInstanceGame(g, [](VMAssembler& a) {
        Print(a, "mem ext created");
        Do(a, "game_end");
    });
}

TEST_F(RunnerAvailableMemory, EachRequestIsRefusedOnlyPastTheMemoryLeft)
{
    if (!AvailableMemoryCanBeSet()) GTEST_SKIP() << "no mount namespace to set the available memory in";
    struct Row {
        const char* what;
        int64_t available;
        std::function<void(Game&)> game;
        std::vector<std::string> lines;  // the "mem " lines
        std::string shown;               // in the output
        std::string notShown;            // not in the output
    };
    const std::string failed = "Memory allocation failed: Attempting to allocate ";
    const Row rows[] = {
        // 16 bytes a cell: 16 MiB fit, 256 MiB do not.
        {"grid fits", kLeft, [](Game& g) { GridGame(g, 1024); }, {"mem ds 1024"}, "", failed},
        {"grid past", kLeft, [](Game& g) { GridGame(g, 4096); }, {"mem ds caught " + failed + "268435456 bytes"}, "", ""},
        {"grid unknown", kUnknown, [](Game& g) { GridGame(g, 4096); }, {"mem ds 4096"}, "", failed},
        // A channel's source takes a few hundred bytes: with 4 MiB left 2,000 fit, 20,000 do not.
        {"channels fit", 4ll << 20, [](Game& g) { ChannelGame(g, 2000); }, {"mem audio asked"},
         "Audio setting channel count to 2000\n", ""},
        {"channels past", 4ll << 20, [](Game& g) { ChannelGame(g, 20000); }, {"mem audio asked"}, "",
         "Audio setting channel count"},
        {"channels unknown", kUnknown, [](Game& g) { ChannelGame(g, 20000); }, {"mem audio asked"},
         "Audio setting channel count to 20000\n", ""},
        // A particle's record and its slot take more than 64 bytes: 1,000 fit, 2,000,000 do not.
        {"particles fit", kLeft, [](Game& g) { ParticleGame(g, 1000); }, {"mem part 1000"}, "", failed},
        {"particles past", kLeft, [](Game& g) { ParticleGame(g, 2000000); }, {"mem part 0"}, failed, ""},
        {"particles unknown", kUnknown, [](Game& g) { ParticleGame(g, 2000000); }, {"mem part 2000000"}, "", failed},
        // The function table takes 8 bytes an id: 8 MB fit, 128 MiB do not.
        {"table fits", kLeft, [](Game& g) { ExtensionGame(g, 1000000); }, {"mem ext created"}, "", failed},
        {"table past", kLeft, [](Game& g) { ExtensionGame(g, 16777215); }, {},
         "chunk EXTN: package 0: " + failed + "134217728 bytes", ""},
        {"table unknown", kUnknown, [](Game& g) { ExtensionGame(g, 16777215); }, {"mem ext created"}, "", failed},
    };
    for (const Row& r : rows) {
        Game g;
        r.game(g);
        RunResult run = RunGameWithAvailableMemory(g, dir, "mem ", r.available, {"-noerrors"});
        ASSERT_FALSE(run.child.timedOut) << r.what << "\n" << run.all;
        EXPECT_EQ(run.lines, r.lines) << r.what << "\n" << run.all;
        if (!r.shown.empty()) EXPECT_NE(run.all.find(r.shown), std::string::npos) << r.what << "\n" << run.all;
        if (!r.notShown.empty()) EXPECT_EQ(run.all.find(r.notShown), std::string::npos) << r.what << "\n" << run.all;
    }
}

}  // namespace
