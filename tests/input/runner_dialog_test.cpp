// The runner shows a game's asynchronous dialogs through the desktop dialog program (a stand-in
// made at test time) and fires the dialog event with the answers while the game runs on.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "runner_helpers.h"
#include "tests/support/DataFileWriter_Extensions.h"
#include "tests/support/RunnerGame.h"

namespace {
using namespace datafile;
using namespace inputtest;

class RunnerDialogs : public RunnerTestBase {
protected:
    RunnerDialogs() : RunnerTestBase("zk_input_rdlg_") {}
};

TEST_F(RunnerDialogs, AnswersArriveAsDialogEvents)
{
    // The stand-in program: a text entry answers "Zoe", anything else is acknowledged.
    {
        std::ofstream f(dir + "/zenity");
        f << "#!/bin/sh\nfor a in \"$@\"; do [ \"$a\" = --entry ] && { echo Zoe; exit 0; }; done\nexit 0\n";
    }
    chmod((dir + "/zenity").c_str(), 0755);

    DataFileWriter w;
    AddRoomHeader(w);
    VMAssembler create("ksl_Object_obj_main_Create_0");
    Real(create, 0).Pop(-1, "n", VMT_VAR);
    Text(create, "hello").Call("show_message_async", 1).Popz();
    Text(create, "x");
    Text(create, "Name?");
    create.Call("get_string_async", 2).Popz();
    create.Exit();
    VMAssembler dialog("ksl_Object_obj_main_Other_63");
    ShowAll(dialog, "dlg", [](VMAssembler& a) { MapValue(a, "status"); },
            [](VMAssembler& a) { MapValue(a, "result"); });
    dialog.PushV(-1, "n").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-1, "n", VMT_VAR);
    const int done = dialog.Label();
    dialog.PushV(-1, "n").PushD(2).Set(3, VMT_DOUBLE, VMT_VAR).Bf(done);
    dialog.Call("game_end", 0).Popz();
    dialog.Bind(done).Exit();
    ObjectSpec o;
    o.name = "obj_main";
    o.events = {{0, 0, Add(w, create)}, {7, 63, Add(w, dialog)}};
    AddRoomGame(w, {o}, {{0, 10, 10}});
    const std::string game = dir + "/game.win";
    ASSERT_TRUE(WriteFileBytes(game, w.Build()));

    const char* path = std::getenv("PATH");
    ChildResult r = RunChild(runner, {"-game", game},
                             {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", "XDG_DATA_HOME=" + dir + "/xdg",
                              "PATH=" + dir + ":" + (path ? path : "/usr/bin:/bin")},
                             30000);
    ASSERT_FALSE(r.timedOut) << r.out << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(LinesWith(r.out + r.err, "dlg"), (std::vector<std::string>{"dlg 1 undefined", "dlg 1 Zoe"}))
        << r.out << r.err;
}

// show_error with abort false is a report the game goes on after (the game reports damaged
// records it meets in normal play this way); with abort true it ends the game.
TEST_F(RunnerDialogs, ShowErrorEndsTheGameOnlyWithAbort)
{
    for (const bool abort : {false, true}) {
        SCOPED_TRACE(abort ? "abort" : "report");
        rungame::Game g;
        g.Object("obj", {{rungame::EV_CREATE, 0,
                          [abort](VMAssembler& a) {
                              rungame::Do(a, "show_error", {rungame::S("Update record of NPC 7 is damaged"), rungame::D(abort ? 1 : 0)});
                          }},
                         {rungame::EV_STEP, 0, [](VMAssembler& a) {
                              rungame::Print(a, "err went on");
                              rungame::Do(a, "game_end");
                          }}});
        datafile::RoomSpec r;
        r.instances = {{.objectIndex = 0, .id = 100001}};
        g.rooms = {r};
        const rungame::RunResult run = rungame::RunGame(g, dir, "err ", {"-noerrors"});
        ASSERT_FALSE(run.child.timedOut) << run.all;
        EXPECT_NE(run.all.find("Update record of NPC 7 is damaged"), std::string::npos) << run.all;
        EXPECT_EQ(run.lines, abort ? std::vector<std::string>{} : std::vector<std::string>{"err went on"}) << run.all;
        if (!abort) {
            EXPECT_EQ(run.child.exitCode, 0) << run.all;
        }
    }
}

// Message boxes are titled like the window: the game's display name once the window is made,
// then whatever window_set_caption gave, the empty caption included.
TEST_F(RunnerDialogs, MessageBoxesTakeTheWindowCaption)
{
    using namespace rungame;
    {
        std::ofstream f(dir + "/zenity");
        f << "#!/bin/sh\nfor a in \"$@\"; do case \"$a\" in --title=*) echo \"[$a]\" >> \"" << dir
          << "/titles\";; esac; done\nexit 0\n";
    }
    chmod((dir + "/zenity").c_str(), 0755);
    Game g;
    g.header.displayName = "Shown Name";
    g.Object("obj", {{EV_CREATE, 0,
                      [](VMAssembler& a) {
                          Set(a, -1, "n", D(0));
                          Do(a, "show_message_async", {S("one")});
                      }},
                     {EV_OTHER, 63, [](VMAssembler& a) {
                          a.PushV(-1, "n").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-1, "n", VMT_VAR);
                          const int second = a.Label(), done = a.Label();
                          a.PushV(-1, "n").PushD(1).Set(3, VMT_DOUBLE, VMT_VAR).Bf(second);
                          Do(a, "window_set_caption", {S("")});
                          Do(a, "show_message_async", {S("two")});
                          a.B(done).Bind(second);
                          Do(a, "game_end");
                          a.Bind(done);
                      }}});
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    const std::string game = dir + "/game.win";
    ASSERT_TRUE(WriteFileBytes(game, g.Build()));
    const char* path = std::getenv("PATH");
    ChildResult run = RunChild(runner, {"-game", game},
                               {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", "XDG_DATA_HOME=" + dir + "/xdg",
                                "PATH=" + dir + ":" + (path ? path : "/usr/bin:/bin")},
                               30000);
    ASSERT_FALSE(run.timedOut) << run.out << run.err;
    EXPECT_EQ(run.exitCode, 0) << run.err;
    std::ifstream titles(dir + "/titles");
    std::vector<std::string> lines;
    for (std::string line; std::getline(titles, line);) lines.push_back(line);
    EXPECT_EQ(lines, (std::vector<std::string>{"[--title=Shown Name]", "[--title=]"})) << run.out << run.err;
}

// Without the dialog program the game's text input is asked on the terminal it was started from
// (a pipe here): the answer arrives as the dialog event while the game runs on.
TEST_F(RunnerDialogs, WithoutTheDialogProgramTextInputIsAskedOnTheTerminal)
{
    using namespace rungame;
    auto loaded = [](const char* key) { return Result("ds_map_find_value", {V(-1, "async_load"), S(key)}); };
    Game g;
    g.Object("obj", {{EV_CREATE, 0, [](VMAssembler& a) { Do(a, "get_string_async", {S("Name?"), S("Ann")}); }},
                     {EV_OTHER, 63, [&loaded](VMAssembler& a) {
                          Print(a, "term status={0} result={1}", {loaded("status"), loaded("result")});
                          Do(a, "game_end");
                      }}});
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    const std::string game = dir + "/game.win";
    ASSERT_TRUE(WriteFileBytes(game, g.Build()));
    // PATH names only the empty test folder: no dialog program can be found.
    ChildResult run = RunChild("/bin/sh", {"-c", "printf 'Zoe\\n' | exec \"$0\" -game \"$1\"", runner, game},
                               {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", "XDG_DATA_HOME=" + dir + "/xdg",
                                "PATH=" + dir},
                               30000);
    ASSERT_FALSE(run.timedOut) << run.out << run.err;
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(LinesWith(run.out, "term"), std::vector<std::string>{"term status=1 result=Zoe"}) << run.out << run.err;
    EXPECT_NE(run.err.find("Name? [Ann]: "), std::string::npos) << run.err;
}

// Without the dialog program, and with a display, text input and log-in are asked in the
// program's own entry window. The test's native extension types into it inside the runner (SDL
// events to that window, sent once the window is there); the answer arrives as the dialog event
// while the frames go on. (The log-in status is the user name's length plus one.)
TEST_F(RunnerDialogs, WithoutTheDialogProgramTheOwnWindowTakesTextAndLogIn)
{
    using namespace rungame;
    namespace fs = std::filesystem;
    fs::copy_file(ZK_DIALOGWIN_LIB, dir + "/libzkdialogwin.so", fs::copy_options::overwrite_existing);
    auto loaded = [](const char* key) { return Result("ds_map_find_value", {V(-1, "async_load"), S(key)}); };
    struct Case {
        const char* name;
        bool login;
        const char* steps;     // what the player does in the window
        const char* expected;  // the line the dialog event prints
        int lastFrame = 600;   // the game ends here unanswered
    };
    const Case cases[] = {
        {"edited and confirmed with Return", false, "key:8|key:8|key:8|text:Zo\xc3\xab|key:13",
         "win status=1 result=Zo\xc3\xab"},
        {"the proposed text kept by a click on OK", false, "click:ok", "win status=1 result=Ann"},
        {"cancelled with Escape", false, "text:x|key:27", "win status=0 result="},
        {"cancelled by a click on Cancel", false, "text:x|click:cancel", "win status=0 result="},
        {"log-in: name replaced, Tab, hidden password replaced, Return", true,
         "key:8|key:8|key:8|text:bob|key:9|key:8|key:8|text:s3|text:cret|key:13",
         "win status=4 user=bob password=s3cret"},
        {"log-in: the proposed name and password kept", true, "click:ok", "win status=4 user=ann password=pw"},
        {"log-in cancelled", true, "key:27", "win status=0 user= password="},
        {"log-in: the name erased, the password kept", true, "key:8|key:8|key:8|click:ok",
         "win status=0 user= password=pw"},
        {"the game ends while the window is open", false, "text:x", "win timed out", 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Game g;
        g.extraChunks.push_back([](datafile::DataFileWriter& w) {
            ExtensionFileSpec lib{"libzkdialogwin.so", "", "", 1,
                                  {ExtensionFunctionSpec{"dialogwin_play", 0, 11, 2, "dialogwin_play", {1}}}};
            ExtensionChunk(w, {ExtensionPackageSpec{"dialogwin", "1", "ext", {lib}, {}}});
        });
        const bool login = c.login;
        const std::string steps = c.steps;
        const int lastFrame = c.lastFrame;
        g.Object("obj", {{EV_CREATE, 0,
                          [login](VMAssembler& a) {
                              Set(a, -1, "sent", D(0));
                              Set(a, -1, "n", D(0));
                              if (login) Do(a, "get_login_async", {S("ann"), S("pw")});
                              else Do(a, "get_string_async", {S("Name?"), S("Ann")});
                          }},
                         {EV_STEP, 0,
                          [steps, lastFrame](VMAssembler& a) {
                              a.PushV(-1, "n").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-1, "n", VMT_VAR);
                              const int skip = a.Label();
                              a.PushV(-1, "sent").PushD(0).Set(3, VMT_DOUBLE, VMT_VAR).Bf(skip);
                              Set(a, -1, "sent", Result("dialogwin_play", {S(steps)}));
                              a.Bind(skip);
                              const int late = a.Label();
                              a.PushV(-1, "n").PushD(lastFrame).Set(3, VMT_DOUBLE, VMT_VAR).Bf(late);
                              Print(a, "win timed out");
                              Do(a, "game_end");
                              a.Bind(late);
                          }},
                         {EV_OTHER, 63, [&loaded, login](VMAssembler& a) {
                              if (login)
                                  Print(a, "win status={0} user={1} password={2}",
                                        {loaded("status"), loaded("username"), loaded("password")});
                              else
                                  Print(a, "win status={0} result={1}", {loaded("status"), loaded("result")});
                              Do(a, "game_end");
                          }}});
        datafile::RoomSpec r;
        r.instances = {{.objectIndex = 0, .id = 100001}};
        g.rooms = {r};
        const std::string game = dir + "/game.win";
        ASSERT_TRUE(WriteFileBytes(game, g.Build()));
        // PATH names only the test folder: no dialog program; the offscreen driver is asked to
        // show the window; the terminal would answer nothing (its input is empty).
        ChildResult run = RunChild("/bin/sh", {"-c", "exec \"$0\" -game \"$1\" </dev/null", runner, game},
                                   {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", "ZK_DIALOG_WINDOW=1",
                                    "XDG_DATA_HOME=" + dir + "/xdg", "PATH=" + dir},
                                   30000);
        ASSERT_FALSE(run.timedOut) << run.out << run.err;
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(LinesWith(run.out, "win"), std::vector<std::string>{c.expected}) << run.out << run.err;
    }
}

// Where no dialog can be shown at all (no dialog program, no display for the own window, no
// terminal), the game's dialog stays pending: no dialog event fires for it, the one asked after
// it waits behind it, and the game's frames go on (nothing hangs).
TEST_F(RunnerDialogs, ADialogThatCannotBeShownStaysPendingWhileTheGameRunsOn)
{
    using namespace rungame;
    Game g;
    g.Object("obj", {{EV_CREATE, 0,
                      [](VMAssembler& a) {
                          Set(a, -1, "n", D(0));
                          Print(a, "pend ids {0} {1}",
                                {Result("get_string_async", {S("Name?"), S("Ann")}), Result("show_question_async", {S("Sure?")})});
                      }},
                     {EV_STEP, 0,
                      [](VMAssembler& a) {
                          a.PushV(-1, "n").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-1, "n", VMT_VAR);
                          const int later = a.Label();
                          a.PushV(-1, "n").PushD(30).Set(3, VMT_DOUBLE, VMT_VAR).Bf(later);
                          Print(a, "pend frames went on");
                          Do(a, "game_end");
                          a.Bind(later);
                      }},
                     {EV_OTHER, 63, [](VMAssembler& a) {
                          Print(a, "pend event {0}", {Result("ds_map_find_value", {V(-1, "async_load"), S("id")})});
                      }}});
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    const std::string game = dir + "/game.win";
    ASSERT_TRUE(WriteFileBytes(game, g.Build()));
    // PATH names only the test folder; standard input is no terminal; the own window is not asked.
    ChildResult run = RunChild("/bin/sh", {"-c", "exec \"$0\" -game \"$1\" </dev/null", runner, game},
                               {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", "XDG_DATA_HOME=" + dir + "/xdg",
                                "PATH=" + dir},
                               60000);
    ASSERT_FALSE(run.timedOut) << run.out << run.err;
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const std::vector<std::string> lines = LinesWith(run.out, "pend");
    ASSERT_EQ(lines.size(), 2u) << run.out << run.err;
    EXPECT_EQ(lines[0].rfind("pend ids ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1], "pend frames went on") << "no dialog event fires";
}

}  // namespace
