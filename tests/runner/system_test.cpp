// System queries as a game meets them: url_open starts the browser opener and the game goes on at
// once (an opener that stays in the foreground does not hold the game), with the address as one
// argument; the browser size is the window's drawable size; the button and clipboard tests
// answer numbers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/support/RunnerGame.h"

using namespace rungame;

namespace {

class RunnerSystem : public RunnerTestBase {
protected:
    RunnerSystem() : RunnerTestBase("zk_runner_system_") {}
};

// The proof runs in two directions: the stub opener cannot finish before the game writes its file,
// and the game does not report success before the stub's record appears. If url_open waited for
// the opener, the stub would use up its whole wait before the game could write anything.
TEST_F(RunnerSystem, TheGameGoesOnWhileTheOpenerRuns)
{
    // The opener (found on PATH) waits until the game has written "release" in its save area, then
    // records its arguments there: the game can write it only once url_open has returned.
    const std::string area = dir + "/xdg/RunnerGame";
    // The folder has to exist before the stub is written, because ofstream creates files but not
    // directories.
    mkdir((dir + "/bin").c_str(), 0755);
    {
        std::ofstream f(dir + "/bin/xdg-open");
        // The wait is bounded: 600 sleeps of 0.05 s, about 30 s, after which the stub records
        // anyway instead of hanging. It prints the argument count first, then one argument per
        // line. The record is written under a temporary name and renamed, so the game, which polls
        // for record.txt, cannot find it half written.
        f << "#!/bin/sh\n"
             "i=0\n"
             "while [ ! -e '" << area << "/release' ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done\n"
             "printf '%s\\n' \"$#\" \"$@\" > '" << area << "/record.tmp'\n"
             "mv '" << area << "/record.tmp' '" << area << "/record.txt'\n";
    }
    // Without the execute bit a PATH search would pass over the stub.
    chmod((dir + "/bin/xdg-open").c_str(), 0755);
    const char* oldPath = std::getenv("PATH");
    // The value is copied into a string because the pointer from getenv may no longer hold after
    // the setenv below.
    const std::string savedPath = oldPath ? oldPath : "/usr/bin:/bin";
    // The stub's folder goes first so that it is found ahead of an opener installed on the
    // machine; the rest of PATH stays, since the stub itself needs tools such as sleep and mv.
    setenv("PATH", (dir + "/bin:" + savedPath).c_str(), 1);

    // The space, semicolon, backticks, ampersand and quotes would each be split or interpreted if
    // the address went through a shell unquoted, so an unchanged copy in the record shows that
    // none of that happened.
    const std::string url = "https://example.com/a b;touch x`id`&c=\"d\"";
    Game g;
    g.Object("obj_url", {{EV_CREATE, 0, [&](VMAssembler& a) {
                              Print(a, "url opened={0}", {Result("url_open", {S(url)})});
                              Set(a, -1, "f", Result("file_text_open_write", {S("release")}));
                              Do(a, "file_text_write_string", {V(-1, "f"), S("go")});
                              Do(a, "file_text_close", {V(-1, "f")});
                              Set(a, -1, "steps", D(0));
                          }},
                         {EV_STEP, 0, [](VMAssembler& a) {
                              const int wait = a.Label(), report = a.Label();
                              // Counts this step before the tests, so the limit holds even when
                              // the record never appears.
                              a.PushV(-1, "steps").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-1, "steps");
                              Call(a, "file_exists", {S("record.txt")}).PushD(1).Set(3, VMT_DOUBLE, VMT_VAR).Bt(report);
                              // Below 3000 steps the event ends and tries again next step. At room
                              // speed 60 that is about 50 s, longer than the stub's own 30 s wait.
                              a.PushV(-1, "steps").PushD(3000).Set(1, VMT_DOUBLE, VMT_VAR).Bt(wait);
                              a.Bind(report);
                              // This point is reached both when the record is found and when the
                              // steps run out, so the file is asked for again: 1 means found, 0
                              // means the count ran out.
                              Print(a, "url recorded={0}", {Result("file_exists", {S("record.txt")})});
                              Do(a, "game_end");
                              a.Bind(wait);
                          }}});
    datafile::RoomSpec r0;
    r0.speed = 60;
    r0.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r0};
    RunResult run = RunGame(g, dir, "url ", {}, 120000);
    // PATH is restored before the first ASSERT, which returns from the test on failure and would
    // leave the stub in place for later tests in this process.
    setenv("PATH", savedPath.c_str(), 1);
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"url opened=1", "url recorded=1"})) << run.all;
    std::ifstream in(area + "/record.txt");
    std::vector<std::string> recorded;
    for (std::string l; std::getline(in, l);) recorded.push_back(l);
    // A first line of "1" means one argument; a split address would give a higher count and more
    // lines.
    EXPECT_EQ(recorded, (std::vector<std::string>{"1", url}));
}

// url_open hands an address of a scheme other than the web's to the opener as written.
TEST_F(RunnerSystem, AddressesOfEverySchemeReachTheOpener)
{
    mkdir((dir + "/bin").c_str(), 0755);
    const std::string record = dir + "/opened.txt";
    {
        std::ofstream f(dir + "/bin/xdg-open");
        // The stub appends, since two openers run and each adds one line; overwriting would keep
        // only the last.
        f << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << record << "'\n";
    }
    chmod((dir + "/bin/xdg-open").c_str(), 0755);
    const char* oldPath = std::getenv("PATH");
    const std::string savedPath = oldPath ? oldPath : "/usr/bin:/bin";
    setenv("PATH", (dir + "/bin:" + savedPath).c_str(), 1);
    Game g;
    OneInstanceGame(g, [](VMAssembler& a) {
        Print(a, "open irc={0} ftp={1}",
              {Result("url_open", {S("irc://example.com/chan")}), Result("url_open", {S("ftp://example.com/a")})});
    });
    RunResult run = RunGame(g, dir, "open ");
    setenv("PATH", savedPath.c_str(), 1);
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"open irc=1 ftp=1"})) << run.all;
    // The openers run on their own: wait for both lines.
    std::vector<std::string> opened;
    // Polls for at most 500 rounds of 10 ms, about 5 s. The list is emptied each round because the
    // file is read again from its start; otherwise one line read twice would pass for two.
    for (int i = 0; i < 500 && opened.size() < 2; ++i) {
        usleep(10000);
        opened.clear();
        std::ifstream in(record);
        for (std::string l; std::getline(in, l);) opened.push_back(l);
    }
    // Either opener may finish first, so the order in the file is not fixed.
    std::sort(opened.begin(), opened.end());
    EXPECT_EQ(opened, (std::vector<std::string>{"ftp://example.com/a", "irc://example.com/chan"}));
}

TEST_F(RunnerSystem, BrowserSizeIsTheWindowsAndTheButtonTestsAnswerNumbers)
{
    Game g;
    OneInstanceGame(g, [](VMAssembler& a) {
        Print(a, "system browser={0}x{1}", {V(-6, "browser_width"), V(-6, "browser_height")});
        // Only the types are checked, because the values depend on the mouse and clipboard of the
        // machine.
        Print(a, "system kinds held={0} pressed={1} released={2} clipboard={3}",
              {Result("typeof", {Result("device_mouse_check_button", {D(0), D(1)})}),
               Result("typeof", {Result("device_mouse_check_button_pressed", {D(0), D(1)})}),
               Result("typeof", {Result("device_mouse_check_button_released", {D(0), D(1)})}),
               Result("typeof", {Result("clipboard_has_text", {})})});
    });
    g.header.windowWidth = 400;
    g.header.windowHeight = 300;
    RunResult run = RunGame(g, dir, "system ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"system browser=400x300",
                                                   "system kinds held=number pressed=number released=number "
                                                   "clipboard=number"}))
        << run.all;
}

TEST_F(RunnerSystem, WindowDeviceIsTheGraphicsDeviceThatTheInfoMapNames)
{
    Game g;
    OneInstanceGame(g, [](VMAssembler& a) {
        Set(a, -1, "info", Result("os_get_info", {}));
        Print(a, "device kind={0}", {Result("typeof", {Result("window_device", {})})});
        Print(a, "device same={0} null={1}",
              {Result("string", {Result("window_device", {})}),
               Result("string", {Result("ds_map_find_value", {V(-1, "info"), S("video_d3d11_device")})})});
        // Prints the null pointer's own text, so the test can compare against it without assuming
        // how it is written.
        Print(a, "device null={0}", {Result("string", {V(-6, "pointer_null")})});
    });
    RunResult run = RunGame(g, dir, "device ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    // An ASSERT, because the lines are indexed below.
    ASSERT_EQ(run.lines.size(), 3u) << run.all;
    EXPECT_EQ(run.lines[0], "device kind=ptr");
    // window_device and the info map's device entry are one handle, and a live one.
    const std::string same = run.lines[1].substr(std::string("device same=").size());
    // The label " null=" is six characters long and precedes the info map's handle, not a null
    // pointer: "device same=A null=B" yields A here and B below.
    const std::string fromWindow = same.substr(0, same.find(" null="));
    const std::string fromInfo = same.substr(same.find(" null=") + 6);
    EXPECT_EQ(fromWindow, fromInfo) << run.all;
    EXPECT_NE(fromWindow, run.lines[2].substr(std::string("device null=").size())) << run.all;
}

TEST_F(RunnerSystem, WorkingDirectoryIsTheDataFilesFolder)
{
    Game g;
    OneInstanceGame(g, [](VMAssembler& a) { Print(a, "folder working={0}", {V(-6, "working_directory")}); });
    RunResult run = RunGame(g, dir, "folder ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"folder working=" + dir + "/"})) << run.all;
    // The folder is announced once, between two rules of 73 "#".
    const std::string rule(73, '#');
    const std::string announced = rule + "\n####!!!!$$$$$$ pwd - " + dir + "/\n" + rule + "\n";
    const size_t at = run.all.find(announced);
    EXPECT_NE(at, std::string::npos) << run.all;
    // The search starts just past the announcement, so a second one would be found.
    EXPECT_EQ(run.all.find("pwd - ", at + announced.size()), std::string::npos) << run.all;
}

}  // namespace

namespace {
// In live-wallpaper mode the window covers the main monitor, whatever size the data file's
// header asks for; otherwise it has the header's size.
TEST_F(RunnerSystem, WallpaperModeCoversTheMonitor)
{
    for (const bool wallpaper : {false, true}) {
        Game g;
        g.header.windowWidth = 320;
        g.header.windowHeight = 200;
        OneInstanceGame(g, [](VMAssembler& a) {
            Print(a, "W {0} {1} {2} {3}", {Result("window_get_width", {}), Result("window_get_height", {}),
                                           Result("display_get_width", {}), Result("display_get_height", {})});
        });
        std::vector<std::string> args;
        if (wallpaper) args.push_back("-wallpaper");
        RunResult run = RunGame(g, dir, "W ", args);
        ASSERT_FALSE(run.child.timedOut) << run.all;
        ASSERT_EQ(run.lines.size(), 1u) << run.all;
        // Drops the leading "W ", so "W 320 200 1920 1080" reads as window 320 by 200 and display
        // 1920 by 1080.
        std::istringstream in(run.lines[0].substr(2));
        int w = 0, h = 0, dw = 0, dh = 0;
        in >> w >> h >> dw >> dh;
        // On a display no wider than 320 the two modes could give the same width and the
        // comparison would prove nothing.
        ASSERT_GT(dw, 320) << run.all;
        if (wallpaper) {
            EXPECT_EQ(w, dw) << run.all;
            EXPECT_EQ(h, dh) << run.all;
        } else {
            EXPECT_EQ(w, 320) << run.all;
            EXPECT_EQ(h, 200) << run.all;
        }
    }
}
}  // namespace
