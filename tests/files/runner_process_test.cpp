// game_change where a game meets it: the runner starts another process of itself with the new
// command line in the folder given below the current one, and the first game ends.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/RunnerGame.h"

using namespace rungame;

namespace {

class RunnerProcess : public RunnerTestBase {
protected:
    RunnerProcess() : RunnerTestBase("zk_files_process_") {}

    // Runs the runner on the data file from the folder (game_change names folders below it).
    ChildResult RunFrom(const std::string& folder, const std::string& game)
    {
        return RunChild("/bin/sh", {"-c", "cd \"$0\" && exec \"$1\" -game \"$2\"", folder, RunnerPath(), game},
                        {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", "XDG_DATA_HOME=" + dir + "/xdg",
                         "XDG_CONFIG_HOME=" + dir + "/config"},
                        60000);
    }
};

// A game whose one instance runs create in its Create event.
std::vector<uint8_t> OneInstance(const std::function<void(VMAssembler&)>& create)
{
    Game g;
    OneInstanceGame(g, create);
    return g.Build();
}

TEST_F(RunnerProcess, GameChangeStartsTheOtherGameInANewProcessAndEndsThisOne)
{
    std::filesystem::create_directories(dir + "/next folder");
    ASSERT_TRUE(WriteFileBytes(dir + "/next folder/second.win", OneInstance([](VMAssembler& a) {
        Print(a, "proc second count={0} args={1} {2}",
              {Result("parameter_count", {}), Result("parameter_string", {D(1)}), Result("parameter_string", {D(3)})});
    })));
    ASSERT_TRUE(WriteFileBytes(dir + "/first.win", OneInstance([](VMAssembler& a) {
        Print(a, "proc first");
        Do(a, "game_change", {S("/next folder"), S("-game second.win \"two words\"")});
        Print(a, "proc first goes on to its end");
    })));
    const ChildResult run = RunFrom(dir, dir + "/first.win");
    const std::string all = run.out + run.err;
    ASSERT_FALSE(run.timedOut) << all;
    EXPECT_EQ(run.exitCode, 0) << all;
    EXPECT_NE(all.find("Setting workingdir to " + dir + "/next folder"), std::string::npos) << all;
    std::vector<std::string> lines;
    for (size_t at = run.out.find("proc "); at != std::string::npos; at = run.out.find("proc ", at + 1))
        lines.push_back(run.out.substr(at, run.out.find('\n', at) - at));
    // The second process names its data file relative to its own working folder, and its words
    // arrive as the parameters (quotes group, nothing goes through a shell).
    const std::vector<std::string> expected = {"proc first", "proc first goes on to its end",
                                               "proc second count=4 args=-game two words"};
    EXPECT_EQ(lines, expected) << all;
}

TEST_F(RunnerProcess, GameChangeThatCannotStartLeavesTheGameRunning)
{
    // The folder follows the current one without a separator between them, so here the working
    // folder does not exist: no process starts, and the game goes on to its Step.
    Game g;
    g.Object("obj", {{EV_CREATE, 0, [](VMAssembler& a) { Do(a, "game_change", {S("no such folder"), S("-game second.win")}); }},
                     {EV_STEP, 0, [](VMAssembler& a) {
                          Print(a, "proc stepped");
                          Do(a, "game_end");
                      }}});
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    ASSERT_TRUE(WriteFileBytes(dir + "/first.win", g.Build()));
    const ChildResult run = RunFrom(dir, dir + "/first.win");
    const std::string all = run.out + run.err;
    ASSERT_FALSE(run.timedOut) << all;
    EXPECT_EQ(run.exitCode, 0) << all;
    EXPECT_NE(all.find("Setting workingdir to " + dir + "no such folder\n"), std::string::npos) << all;
    EXPECT_NE(all.find("CreateProcess() failed with error code: 0x"), std::string::npos) << all;
    EXPECT_NE(run.out.find("proc stepped"), std::string::npos) << all;
}

}  // namespace
