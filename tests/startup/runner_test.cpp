// The runner as a child process on writer-made data files: the start-up lines in order, the
// headless start, frames until the game is asked to end, damaged files, a relaunch by -exit, and
// crash handling leaving a report.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "Files/Code/VM_Assembler.h"
#include "Files/Script/Script_Main.h"
#include "Host/Crash/Host_Crash.h"
#include "Win32/Win32_Crash.h"
#include "tests/startup/StartupFixtures.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/RunnerGame.h"

using namespace startup_test;

namespace {

std::string ReadText(const std::string& path)
{
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

class RunnerTest : public RunnerTestBase {
protected:
    RunnerTest() : RunnerTestBase("zk_runner_") {}
    std::string Game(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        std::string path = dir + "/" + name;
        EXPECT_TRUE(WriteFileBytes(path, bytes));
        return path;
    }
    std::vector<std::string> Env() const
    {
        return {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", "XDG_DATA_HOME=" + dir + "/xdg"};
    }
};

// Each line appears after the previous one.
void ExpectInOrder(const std::string& text, const std::vector<std::string>& lines)
{
    size_t at = 0;
    for (const std::string& line : lines) {
        size_t found = text.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << text;
        at = found + line.size();
    }
}

TEST_F(RunnerTest, HeadlessStartLogsTheStartUpInOrderAndExitsZero)
{
    std::string game = Game("game.win", BaseGameBytes());
    std::string log = dir + "/debug.txt";
    ChildResult r = RunChild(runner, {"-game", game, "-headless", "-debugoutput", log}, Env());
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    ExpectInOrder(ReadText(log),
                  {"Create Error Form\n", "*     Zelk Games Runner v2023.6(0)[r139]    *\n", "RunnerLoadGame: ",
                   "Reading File ", "IFF wad found\n", "Get Resolution\n", "Get Header Information\n",
                   "InitKSLFunctions\n", "Create Window\n", "Init Graphics\n", "IO Init\n", "Process Messages\n",
                   "Splash!\n", "Start Frame\n", "Part Create Textures\n", "Debug Init Remote Interface\n", "VM Init\n",
                   "Create Load Form\n", "Do The Work\n", "LoadGameData()\n", "Process Chunk: GEN8",
                   "Process Chunk: ROOM"});
    ExpectInOrder(r.out + r.err, {"Variable_Global_Init()\n", "PrepareGame()\n", "Finished PrepareGame() \n", "Run_Start\n",
                                  "Done g_EffectsManager.Init()\n", "Done RenderStateManager\n", "Done ObjectLists\n",
                                  "Done Extension_Initialize\n", "About to startroom\n", "Total memory used = ",
                                  "Entering main loop.\n"});
}

// The first pass takes the chunks in file order: a string table ahead of the header is read
// before the header and the built-ins' registration.
TEST_F(RunnerTest, FirstPassReadsTheChunksInFileOrder)
{
    datafile::DataFileWriter w;
    w.Place("STRG");
    AddBaseGame(w);
    std::string game = Game("strings_first.win", w.Build());
    std::string log = dir + "/debug.txt";
    ChildResult r = RunChild(runner, {"-game", game, "-headless", "-debugoutput", log}, Env());
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    ExpectInOrder(ReadText(log), {"Get Resolution\n", "ID_STRG\n", "Get Header Information\n", "InitKSLFunctions\n",
                                  "Fini\n", "Create Window\n"});
    EXPECT_NE((r.out + r.err).find("Entering main loop.\n"), std::string::npos) << r.out << r.err;
}

TEST_F(RunnerTest, RunsFramesUntilAskedToQuitThenExitsZero)
{
    // The quit request goes once a Step event has printed, whatever the machine's speed.
    rungame::Game g;
    g.header.major = 1;
    g.Object("objTest", {{rungame::EV_STEP, 0, [](VMAssembler& a) { rungame::Print(a, "step ran"); }}});
    datafile::RoomSpec room;
    room.speed = 30;
    room.instances = {{.x = 10, .y = 20, .objectIndex = 0, .id = 100001}};
    g.rooms = {room};
    std::string game = Game("game.win", g.Build());
    ChildResult r = RunChildUntilOutput(runner, {"-game", game}, Env(), "step ran\n", 120000);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("###game_end###254"), std::string::npos) << r.out;
}

// A file the first pass refuses ends with its error and a non-zero status; one the second pass
// refuses is a failed load: "Failed to load the game", no game, and the pass ends normally.
TEST_F(RunnerTest, DamagedFilesEndWithAMessage)
{
    for (const DamagedFile& d : DamagedFiles()) {
        SCOPED_TRACE(d.name);
        std::string game = Game(std::string(d.name) + ".win", d.bytes);
        std::vector<std::string> env = Env();
        // A first pass's error ends the start-up at once, leaving what it read to the process's end.
        if (!d.secondPass) env.push_back(LeakCheckOff());
        ChildResult r = RunChild(runner, {"-game", game}, env, 60000);
        ASSERT_FALSE(r.timedOut);
        EXPECT_EQ(r.signal, 0);
        // The error console names the damage (a runtime error of the first pass, or the line of
        // the chunk the second pass refused).
        const std::string all = r.out + r.err;
        EXPECT_NE(all.find(d.mentions), std::string::npos) << all;
        if (d.secondPass) {
            EXPECT_EQ(r.exitCode, 0);
            EXPECT_NE(all.find("Failed to load the game\n"), std::string::npos) << all;
            EXPECT_EQ(all.find("Run_Start\n"), std::string::npos) << all;
        } else {
            EXPECT_NE(r.exitCode, 0);
        }
    }
}

TEST_F(RunnerTest, MissingFileEndsWithAMessageAndNonZeroStatus)
{
    ChildResult r = RunChild(runner, {"-game", dir + "/nothing.win"}, Env());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE((r.out + r.err).find("Unable to find game!!: "), std::string::npos) << r.out << r.err;
}

// Under -headless no dialog asks for a file: without one beside the program the run ends with
// status 1 and says nothing of a damaged file.
TEST_F(RunnerTest, HeadlessWithoutADataFileEndsWithStatus1)
{
    ChildResult r = RunChild(runner, {"-headless"}, Env());
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 1);
    const std::string all = r.out + r.err;
    EXPECT_EQ(all.find("Damaged game data file"), std::string::npos) << all;
    EXPECT_EQ(all.find("no game data file"), std::string::npos) << all;
}

TEST_F(RunnerTest, ExitOptionStartsTheSecondGameAfterTheFirst)
{
    std::string first = Game("first.win", BaseGameBytes());
    std::string second = Game("second.win", BaseGameBytes());
    std::string log = dir + "/debug.txt";
    ChildResult r = RunChild(runner, {"-game", first, "-exit", second, "-headless", "-debugoutput", log}, Env());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    ExpectInOrder(r.out, {"RunnerLoadGame: " + first, "RunnerLoadGame: " + second});
    EXPECT_EQ(r.out.find("RunnerLoadGame: ", r.out.find("RunnerLoadGame: " + second) + 1), std::string::npos);
}

TEST_F(RunnerTest, OptionsIniBesideTheDataFileIsRead)
{
    std::string game = Game("game.win", BaseGameBytes());
    ASSERT_TRUE(WriteFileBytes(dir + "/options.ini", {'[', 'D', 'E', 'F', 'A', 'U', 'L', 'T', ']', '\n'}));
    std::string log = dir + "/debug.txt";
    ChildResult r = RunChild(runner, {"-game", game, "-headless", "-debugoutput", log}, Env());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(ReadText(log).find("INIFile " + dir + "/options.ini Exists, loading....\n"), std::string::npos);
}

// '@' files are unpacked in the directory the runner starts in, not in the runner's own one.
TEST_F(RunnerTest, AtFilesOfTheStartDirectoryAreUnpackedThere)
{
    std::string game = Game("game.win", BaseGameBytes());
    const std::string start = dir + "/start";
    ASSERT_EQ(mkdir(start.c_str(), 0755), 0);
    ASSERT_TRUE(WriteFileBytes(start + "/a@b.txt", {1, 2, 3}));
    // A backslash is a plain character of a name here: the directory's name holds it.
    ASSERT_TRUE(WriteFileBytes(start + "/c\\d@e.txt", {5}));
    const std::string programDir = runner.substr(0, runner.find_last_of('/'));
    const std::string beside = programDir + "/zk_unpack_probe_" + std::to_string(getpid()) + "@x.txt";
    ASSERT_TRUE(WriteFileBytes(beside, {4}));
    ChildResult r = RunChild("/usr/bin/env", {"-C", start, runner, "-game", game, "-headless"}, Env());
    const bool besideKept = access(beside.c_str(), F_OK) == 0;
    std::remove(beside.c_str());
    RemoveTree(programDir + "/zk_unpack_probe_" + std::to_string(getpid()));
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    struct stat st;
    ASSERT_EQ(stat((start + "/a/b.txt").c_str(), &st), 0) << r.out << r.err;
    EXPECT_EQ(st.st_size, 3);
    EXPECT_NE(access((start + "/a@b.txt").c_str(), F_OK), 0);
    EXPECT_EQ(access((start + "/c\\d/e.txt").c_str(), F_OK), 0);
    EXPECT_TRUE(besideKept);
}

// Data files the second pass cannot load (a chunk tag without a handler, a room entry the chunk
// does not hold): "Failed to load the game" on the debug console and no further error report, no
// game; the pass then ends normally, with the exit code it started with.
TEST_F(RunnerTest, AGameThatFailsToLoadSaysSoAndEndsThePass)
{
    datafile::DataFileWriter w;
    AddBaseGame(w);
    w.Chunk("ZZZZ").U8(1).U8(2).U8(3).U8(4);
    std::vector<std::pair<std::string, std::vector<uint8_t>>> files = {{"unknown_chunk", w.Build()}};
    for (const DamagedFile& d : DamagedFiles())
        if (std::string(d.name) == "room_entry_outside") files.emplace_back(d.name, d.bytes);
    ASSERT_EQ(files.size(), 2u);
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        std::string game = Game(name + ".win", bytes);
        ChildResult r = RunChild(runner, {"-game", game, "-headless"}, Env());
        ASSERT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        const std::string all = r.out + r.err;
        EXPECT_NE(all.find("Failed to load the game\n"), std::string::npos) << all;
        EXPECT_EQ(all.find("ERROR!!! :: "), std::string::npos) << all;
        EXPECT_EQ(all.find("Run_Start\n"), std::string::npos) << all;
    }
}

TEST(CrashHandling, ACrashWritesAReportAndExitsWithStatus1)
{
    std::string dir = MakeTempDir("zk_crash_");
    ASSERT_FALSE(dir.empty());
    GTEST_FLAG_SET(death_test_style, "fast");  // the child must see the same folder
    EXPECT_EXIT(
        {
            HostCrash_SetStackProvider([](char* buffer, size_t size) -> size_t {
                const char text[] = "ksl_Script_crash_test:4\n";
                size_t n = sizeof text - 1 < size ? sizeof text - 1 : size;
                std::memcpy(buffer, text, n);
                return n;
            });
            HostCrash_Install((dir + "/dumps").c_str(), true);
            raise(SIGSEGV);
        },
        ::testing::ExitedWithCode(1), "");
    // The report lies in the dump folder.
    std::string find = "ls '" + dir + "/dumps' | grep -c '[.]dmp$' > '" + dir + "/count'";
    ASSERT_EQ(std::system(find.c_str()), 0);
    EXPECT_EQ(std::atoi(ReadText(dir + "/count").c_str()), 1);
    std::string cat = "cat '" + dir + "'/dumps/*.dmp > '" + dir + "/report'";
    ASSERT_EQ(std::system(cat.c_str()), 0);
    std::string report = ReadText(dir + "/report");
    EXPECT_NE(report.find("SIGSEGV"), std::string::npos) << report;
    EXPECT_NE(report.find("ksl_Script_crash_test:4"), std::string::npos) << report;
    EXPECT_NE(report.find("Native backtrace:"), std::string::npos) << report;
    EXPECT_NE(report.find("Memory map:"), std::string::npos) << report;
    RemoveTree(dir);
}

TEST_F(RunnerTest, CrashingRunnerLeavesAReportAndExitsWithStatus1)
{
    // SIGSEGV sent from outside stands in for a fault inside the runner, once a Step event shows
    // that it runs its frames. The report goes to the -minidumpdir folder, else to the game's
    // save area.
    rungame::Game g;
    g.header.gameName = "crashgame";
    g.Object("objTest", {{rungame::EV_STEP, 0, [](VMAssembler& a) { rungame::Print(a, "step ran"); }}});
    datafile::RoomSpec room;
    room.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {room};
    std::string game = Game("game.win", g.Build());
    struct Case { std::vector<std::string> args; std::string folder; };
    const Case cases[] = {{{"-minidump", "-minidumpdir", dir + "/dumps"}, dir + "/dumps"},
                          {{"-minidump", "-minidumpdir", dir + "/slashed/"}, dir + "/slashed"},
                          {{"-minidump"}, dir + "/xdg/crashgame"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        std::vector<std::string> args = {"-game", game};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // The environment outlives the child's start (putenv keeps the texts, not copies).
        const std::vector<std::string> env = Env();
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        pid_t pid = fork();
        if (pid == 0) {
            for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
            std::vector<char*> argv = {const_cast<char*>(runner.c_str())};
            for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            execv(runner.c_str(), argv.data());
            _exit(127);
        }
        close(out[1]);
        std::string seen;
        char buf[4096];
        for (ssize_t n; seen.find("step ran\n") == std::string::npos && (n = read(out[0], buf, sizeof buf)) > 0;)
            seen.append(buf, static_cast<size_t>(n));
        ASSERT_NE(seen.find("step ran\n"), std::string::npos) << seen;
        kill(pid, SIGSEGV);
        // Drain what is left so the runner never blocks on a full pipe while it writes its report.
        for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) seen.append(buf, static_cast<size_t>(n));
        close(out[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 1);
        // The dump is named by a fresh UUID; the fault itself is reported after it, with the
        // signal number as the code.
        const size_t named = seen.find("minidump - ");
        ASSERT_NE(named, std::string::npos) << seen;
        const std::string uuid = seen.substr(named + 11, 36);
        ExpectInOrder(seen, {"\nException detected during headless!\nKSL stack frame is!\n", "CreateMiniDump called...\n",
                             "minidump - " + uuid + "\n", "Minidump created.\n",
                             "Minidump filepath is " + c.folder + "/" + uuid + ".dmp.\n",
                             "Exception happened code=0000000b address="});
        std::string find = "ls '" + c.folder + "' | grep -cx '" + uuid + "[.]dmp' > '" + dir + "/count'";
        ASSERT_EQ(std::system(find.c_str()), 0);
        EXPECT_EQ(std::atoi(ReadText(dir + "/count").c_str()), 1);
    }
}

}  // namespace

namespace {

// An object's Create event carried as bytecode runs at start-up: reading an unset variable
// raises the runtime error, which names the object and the event and ends the game non-zero.
TEST_F(RunnerTest, CreateEventBytecodeRunsAtStartUp)
{
    datafile::DataFileWriter w;
    datafile::HeaderSpec h;
    h.version = 15;
    h.roomOrder = {0};
    w.Header(h);
    VMAssembler a("ksl_Object_objTest_Create_0");
    a.PushV(-1, "zk_unset_var").Popz(VMT_VAR).Exit();
    std::string error;
    ASSERT_TRUE(a.Finish(error)) << error;
    datafile::CodeSpec code;
    code.name = a.Name();
    code.words = a.Words();
    for (const auto& r : a.VariableRefs()) code.varRefs.push_back({r.word, r.name, r.topBits});
    w.AddCode(code);
    w.AddVariable({"zk_pad_a", -1, 1});  // a variable chunk of 32 bytes or more
    w.AddVariable({"zk_pad_b", -1, 2});
    datafile::ObjectSpec o;
    o.name = "objTest";
    o.events = {{0, 0, 0}};
    w.Objects({o});
    datafile::RoomSpec r;
    r.instances = {{.x = 1, .y = 2, .objectIndex = 0, .id = 100001}};
    w.Rooms({r});
    std::string game = Game("bytecode.win", w.Build());
    std::vector<std::string> env = Env();
    env.push_back(LeakCheckOff());  // the error ends the start-up at once
    ChildResult res = RunChild(runner, {"-game", game, "-headless"}, env);
    ASSERT_FALSE(res.timedOut);
    const std::string all = res.out + res.err;
    EXPECT_NE(res.exitCode, 0);
    EXPECT_NE(all.find("zk_unset_var"), std::string::npos) << all;
    EXPECT_NE(all.find("Create Event"), std::string::npos) << all;
    EXPECT_NE(all.find("objTest"), std::string::npos) << all;
}

}  // namespace

namespace {

TEST(CrashHandling, ScriptStackListsTheTraceFramesInnermostFirst)
{
    // The entries debug_get_callstack gives: name:line (1-based), or the name alone without a line.
    ScriptTraceFrame outer{g_pScriptTraceHead, "ksl_Script_outer", 12};
    ScriptTraceFrame middle{&outer, "ksl_Script_middle", -1};
    ScriptTraceFrame inner{&middle, "ksl_Script_inner", 3};
    ScriptTraceFrame* saved = g_pScriptTraceHead;
    g_pScriptTraceHead = &inner;
    char buffer[256];
    size_t n = Crash_ScriptStack(buffer, sizeof buffer);
    g_pScriptTraceHead = saved;
    EXPECT_EQ(std::string(buffer, n), "ksl_Script_inner:4\nksl_Script_middle\nksl_Script_outer:13\n");
    EXPECT_STREQ(buffer, "ksl_Script_inner:4\nksl_Script_middle\nksl_Script_outer:13\n");
    // A small buffer is cut, never overrun.
    char small[8];
    g_pScriptTraceHead = &inner;
    n = Crash_ScriptStack(small, sizeof small);
    g_pScriptTraceHead = saved;
    EXPECT_EQ(n, 7u);
    EXPECT_STREQ(small, "ksl_Scr");
    // A compiled game with its own head cell: its frames are the ones listed, as
    // debug_get_callstack lists them.
    ScriptTraceFrame* compiledHead = &inner;
    CompiledCodeLink link{};
    link.traceHead = &compiledHead;
    CompiledCode_SetLink(&link);
    n = Crash_ScriptStack(buffer, sizeof buffer);
    CompiledCode_SetLink(nullptr);
    EXPECT_EQ(std::string(buffer, n), "ksl_Script_inner:4\nksl_Script_middle\nksl_Script_outer:13\n");
}

TEST(CrashHandling, TheConsoleNamesTheFailingFunctionAfterTheScriptStack)
{
    // Without a report folder: the stack, "Failing function is" with the name, then the fault.
    std::string dir = MakeTempDir("zk_crash_name_");
    ASSERT_FALSE(dir.empty());
    const std::string out = dir + "/stdout";
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(
        {
            int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, 1);
            HostCrash_SetStackProvider([](char* buffer, size_t size) -> size_t {
                const char text[] = "ksl_Script_failing:2\n";
                size_t n = sizeof text - 1 < size ? sizeof text - 1 : size;
                std::memcpy(buffer, text, n);
                return n;
            });
            HostCrash_SetNameProvider([]() -> const char* { return "ksl_Script_failing"; });
            HostCrash_Install(nullptr, false);
            raise(SIGSEGV);
        },
        ::testing::ExitedWithCode(1), "");
    const std::string seen = ReadText(out);
    EXPECT_EQ(seen.rfind("\nException detected during headless!\nKSL stack frame is!\nksl_Script_failing:2\n"
                         "Failing function is\nksl_Script_failing" "Exception happened code=0000000b address=", 0),
              0u)
        << seen;
    RemoveTree(dir);
}

TEST(CrashHandling, ADumpFolderWhoseParentIsMissingIsReportedAndNoDumpWritten)
{
    // The -minidumpdir folder is made alone; under a missing parent the file cannot be created.
    std::string dir = MakeTempDir("zk_crash_parent_");
    ASSERT_FALSE(dir.empty());
    const std::string out = dir + "/stdout";
    const std::string folder = dir + "/missing/dumps";
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(
        {
            int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, 1);
            HostCrash_Install(folder.c_str(), false);
            raise(SIGSEGV);
        },
        ::testing::ExitedWithCode(1), "");
    const std::string seen = ReadText(out);
    EXPECT_NE(seen.find(" failed. Error: 2 \n"), std::string::npos) << seen;
    EXPECT_NE(seen.find("CreateFile " + folder + "/"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("Minidump created."), std::string::npos) << seen;
    EXPECT_NE(access((dir + "/missing").c_str(), F_OK), 0);
    RemoveTree(dir);
}

TEST(CrashHandling, AssertionHookPrintsAndExits)
{
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(AssertionHandler(3, "file.cpp", 42, "broken"), ::testing::ExitedWithCode(1), "");
}

}  // namespace
