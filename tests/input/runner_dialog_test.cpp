// The runner shows a game's asynchronous dialogs through the desktop dialog program (a stand-in
// made at test time) and fires the dialog event with the answers while the game runs on.
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "runner_helpers.h"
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

}  // namespace
