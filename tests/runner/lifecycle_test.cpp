// Whole games run through the runner: global-init code, room and instance creation code, script
// arguments through recursion, and Clean Up when a room goes, printed in the order they happen.
#include <cstdio>

#include <gtest/gtest.h>

#include "tests/support/DataFileWriter_Assets.h"
#include "tests/support/RunnerGame.h"

using namespace rungame;

namespace {

class RunnerLifecycle : public RunnerTestBase {
protected:
    RunnerLifecycle() : RunnerTestBase("zk_runner_lifecycle_") {}
};

// sum(n, tag): n + sum(n - 1, tag), printing its own arguments after the nested call returns.
void AddSumScript(Game& g)
{
    VMAssembler a("ksl_Script_sum");
    int base = a.Label();
    a.PushV(-6, "argument0").PushD(0).Set(2, VMT_DOUBLE, VMT_VAR).Bt(base);  // argument0 <= 0
    a.PushV(-6, "argument1");
    a.PushV(-6, "argument0").PushD(1).Op(VMOP_SUB, VMT_DOUBLE, VMT_VAR);
    a.Call("sum", 2);
    a.PushV(-6, "argument0").Op(VMOP_ADD, VMT_VAR, VMT_VAR).Pop(-7, "r");
    Print(a, "sum after n={0} tag={1} count={2} first={3}",
          {V(-6, "argument0"), V(-6, "argument1"), V(-6, "argument_count"), [](VMAssembler& b) {
               b.PushShort(0).PushV(-6, "argument", VMREF_CODE_IN_WORD);  // argument[0]
           }});
    a.PushV(-7, "r").Ret();
    a.Bind(base);
    Print(a, "sum base count={0}", {V(-6, "argument_count")});
    a.PushD(0).Conv(VMT_DOUBLE, VMT_VAR).Ret();
    g.Script("sum", a, 2);
}

TEST_F(RunnerLifecycle, GlobalInitRoomCodeArgumentsAndCleanUpRunInOrder)
{
    Game g;
    AddSumScript(g);
    {
        VMAssembler init("ksl_GlobalScript_init");
        Set(init, -5, "greeting", S("hello"));
        init.Exit();
        g.globalInit.push_back(g.Code(init));
    }
    g.Object("obj_first", {
        {EV_PRECREATE, 0, [](VMAssembler& a) { Print(a, "ev precreate"); }},
        {EV_CREATE, 0, [](VMAssembler& a) { Print(a, "ev create greeting={0}", {G("greeting")}); }},
        {EV_OTHER, 2, [](VMAssembler& a) { Print(a, "ev game start"); }},
        {EV_OTHER, 4, [](VMAssembler& a) { Print(a, "ev room start"); }},
        {EV_STEP, 0, [](VMAssembler& a) {
             Print(a, "ev step total={0}", {Result("sum", {D(3), S("t")})});
             Do(a, "room_goto_next");
         }},
        {EV_OTHER, 5, [](VMAssembler& a) { Print(a, "ev room end"); }},
        {EV_CLEANUP, 0, [](VMAssembler& a) { Print(a, "ev clean up"); }},
    });
    g.Object("obj_second", {{EV_CREATE, 0, [](VMAssembler& a) {
                                 Print(a, "ev second create");
                                 Do(a, "game_end");
                             }}});
    VMAssembler pre("ksl_RoomCreate_pre"), inst("ksl_RoomCreate_inst"), room("ksl_RoomCreate_rm_first");
    Print(pre, "ev instance precreate code x={0}", {V(-1, "x")}).Exit();
    Print(inst, "ev instance creation code x={0}", {V(-1, "x")}).Exit();
    Print(room, "ev room creation code greeting={0}", {G("greeting")}).Exit();
    const int preCode = g.Code(pre), instCode = g.Code(inst), roomCode = g.Code(room);
    datafile::RoomSpec r0, r1;
    r0.name = "rm_first";
    r0.creationCode = roomCode;
    r0.instances = {{.x = 12, .objectIndex = 0, .id = 100001, .creationCode = instCode, .preCreateCode = preCode}};
    r1.name = "rm_second";
    r1.instances = {{.objectIndex = 1, .id = 100002}};
    g.rooms = {r0, r1};

    RunResult run = RunGame(g, dir, "ev ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    const std::vector<std::string> expected = {
        "ev precreate",
        "ev instance precreate code x=12",
        "ev create greeting=hello",
        "ev instance creation code x=12",
        "ev game start",
        "ev room creation code greeting=hello",
        "ev room start",
        "ev step total=6",
        "ev room end",
        "ev clean up",
        "ev second create",
    };
    EXPECT_EQ(run.lines, expected) << run.all;
}

// Creation code that names a code index past the code entries (a room's, a placed instance's
// creation and pre-create code) runs nothing: the room starts and its instance lives on.
TEST_F(RunnerLifecycle, CreationCodeNamingNoCodeEntryRunsNothing)
{
    Game g;
    g.Object("obj_main", {{EV_PRECREATE, 0, [](VMAssembler& a) { Print(a, "ev precreate"); }},
                          {EV_CREATE, 0, [](VMAssembler& a) { Print(a, "ev create"); }},
                          {EV_OTHER, 4, [](VMAssembler& a) { Print(a, "ev room start"); }},
                          {EV_STEP, 0, [](VMAssembler& a) {
                               Print(a, "ev step");
                               Do(a, "game_end");
                           }}});
    datafile::RoomSpec r;
    r.creationCode = 40;
    r.instances = {{.objectIndex = 0, .id = 100001, .creationCode = 41, .preCreateCode = 42}};
    g.rooms = {r};

    RunResult run = RunGame(g, dir, "ev ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"ev precreate", "ev create", "ev room start", "ev step"})) << run.all;
    EXPECT_EQ(run.all.find("ERROR"), std::string::npos) << run.all;
}

// The camera built-ins are entered at early initialisation, before every registration group:
// they hold the first built-in ids, which script_get_name names.
TEST_F(RunnerLifecycle, CameraBuiltinsHoldTheFirstIds)
{
    Game g;
    OneInstanceGame(g, [](VMAssembler& a) {
        Print(a, "id 0={0} 1={1}", {Result("script_get_name", {D(0)}), Result("script_get_name", {D(1)})});
    });
    RunResult run = RunGame(g, dir, "id ", {"-headless"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.lines, std::vector<std::string>{"id 0=camera_create 1=camera_create_view"}) << run.all;
}

TEST_F(RunnerLifecycle, RecursiveScriptSeesItsOwnArgumentsAfterTheNestedCall)
{
    Game g;
    AddSumScript(g);
    g.Object("obj_main", {{EV_CREATE, 0, [](VMAssembler& a) {
                               Print(a, "total={0}", {Result("sum", {D(2), S("x")})});
                               Print(a, "outside count={0}", {V(-6, "argument_count")});
                               // The same script through a method value (callv).
                               a.PushS("m").Conv(VMT_STRING, VMT_VAR).PushD(1).Conv(VMT_DOUBLE, VMT_VAR);
                               a.PushD(-1).Conv(VMT_DOUBLE, VMT_VAR);
                               Call(a, "method", {V(-6, "undefined"), D(100000)});
                               a.CallV(2).Pop(-7, "viaMethod");
                               Print(a, "method total={0}", {V(-7, "viaMethod")});
                           }}});
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "", {"-headless"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    std::vector<std::string> lines;
    for (const std::string& l : run.lines)
        if (l.rfind("sum ", 0) == 0 || l.rfind("total", 0) == 0 || l.rfind("outside", 0) == 0 ||
            l.rfind("method", 0) == 0) lines.push_back(l);
    const std::vector<std::string> expected = {
        "sum base count=2",
        "sum after n=1 tag=x count=2 first=1",
        "sum after n=2 tag=x count=2 first=2",
        "total=3",
        "outside count=0",
        "sum base count=2",
        "sum after n=1 tag=m count=2 first=1",
        "method total=1",
    };
    EXPECT_EQ(lines, expected) << run.all;
}

// game_restart starts the game over from its start state: the game speed it started with, the
// drawing state (colour, alpha, alignment, font), the render states, lives and score; the global
// variables stay.
TEST_F(RunnerLifecycle, RestartGivesBackTheStartSpeedDrawingStateLivesAndScore)
{
    Game g;
    g.Object("obj_ctrl", {{EV_CREATE, 0, [](VMAssembler& a) {
                               Print(a, "ev speed={0} colour={1} lives={2} score={3}",
                                     {Result("game_get_speed", {D(0)}), Result("draw_get_colour", {}), V(-1, "lives"),
                                      V(-1, "score")});
                               Print(a, "ev alpha={0} halign={1} valign={2} font={3} blend={4} ztest={5}",
                                     {Result("draw_get_alpha", {}), Result("draw_get_halign", {}),
                                      Result("draw_get_valign", {}), Result("draw_get_font", {}),
                                      Result("gpu_get_blendenable", {}), Result("gpu_get_ztestenable", {})});
                               const int again = a.Label(), done = a.Label();
                               Call(a, "variable_global_exists", {S("restarted")}).PushD(1).Set(3, VMT_DOUBLE, VMT_VAR).Bt(again);
                               Set(a, -5, "restarted", D(1));
                               Do(a, "game_set_speed", {D(30), D(0)});
                               Do(a, "draw_set_colour", {D(255)});
                               Do(a, "draw_set_alpha", {D(0.5)});
                               Do(a, "draw_set_halign", {D(2)});
                               Do(a, "draw_set_valign", {D(1)});
                               Do(a, "gpu_set_blendenable", {D(0)});
                               Do(a, "gpu_set_ztestenable", {D(1)});
                               Set(a, -1, "lives", D(2));
                               Set(a, -1, "score", D(40));
                               Print(a, "ev changed speed={0} colour={1}",
                                     {Result("game_get_speed", {D(0)}), Result("draw_get_colour", {})});
                               Print(a, "ev changed alpha={0} halign={1} valign={2} blend={3} ztest={4}",
                                     {Result("draw_get_alpha", {}), Result("draw_get_halign", {}),
                                      Result("draw_get_valign", {}), Result("gpu_get_blendenable", {}),
                                      Result("gpu_get_ztestenable", {})});
                               Do(a, "game_restart");
                               a.B(done);
                               a.Bind(again);
                               Do(a, "game_end");
                               a.Bind(done);
                           }}});
    datafile::RoomSpec r;
    r.speed = 50;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "ev ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    const std::vector<std::string> expected = {
        "ev speed=50 colour=16777215 lives=-1 score=0",
        "ev alpha=1 halign=0 valign=0 font=-1 blend=1 ztest=0",
        "ev changed speed=30 colour=255",
        "ev changed alpha=0.50 halign=2 valign=1 blend=0 ztest=1",
        "ev speed=50 colour=16777215 lives=-1 score=0",
        "ev alpha=1 halign=0 valign=0 font=-1 blend=1 ztest=0",
    };
    EXPECT_EQ(run.lines, expected) << run.all;
}

// The game-end code list runs once per game: a game ended and then restarted in the same step
// does not run it again when the restarted game ends.
TEST_F(RunnerLifecycle, GameEndCodeDoesNotRunAgainAfterARestart)
{
    Game g;
    {
        VMAssembler ending("ksl_GameEnd_0");
        Print(ending, "ev game end code ran");
        ending.Exit();
        g.extraChunks.push_back([index = static_cast<uint32_t>(g.Code(ending))](datafile::DataFileWriter& w) {
            w.IndexList("KSEN", {index});
        });
    }
    g.Object("obj_ctrl", {{EV_CREATE, 0, [](VMAssembler& a) {
                               Print(a, "ev create");
                               const int again = a.Label(), done = a.Label();
                               Call(a, "variable_global_exists", {S("restarted")}).PushD(1).Set(3, VMT_DOUBLE, VMT_VAR).Bt(again);
                               Set(a, -5, "restarted", D(1));
                               Do(a, "game_end");
                               Do(a, "game_restart");
                               a.B(done);
                               a.Bind(again);
                               Do(a, "game_end");
                               a.Bind(done);
                           }}});
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "ev ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    const std::vector<std::string> expected = {"ev create", "ev game end code ran", "ev create"};
    EXPECT_EQ(run.lines, expected) << run.all;
}

// An instance activated in this step sits on the inactive list until the frame moves it back, yet
// it is live: its id finds it (instance_exists, instance_number, instance_destroy) as its object
// does.
TEST_F(RunnerLifecycle, InstanceActivatedThisStepIsFoundByItsId)
{
    Game g;
    g.Object("obj_target", {});
    g.Object("obj_ctrl", {{EV_CREATE, 0, [](VMAssembler& a) { Do(a, "instance_deactivate_object", {D(0)}); }},
                          {EV_STEP, 0, [](VMAssembler& a) {
                               Print(a, "ev before exists={0} number={1}",
                                     {Result("instance_exists", {D(100001)}), Result("instance_number", {D(100001)})});
                               Do(a, "instance_activate_object", {D(0)});
                               Print(a, "ev activated exists={0} number={1} object={2}",
                                     {Result("instance_exists", {D(100001)}), Result("instance_number", {D(100001)}),
                                      Result("instance_number", {D(0)})});
                               Do(a, "instance_destroy", {D(100001)});
                               Print(a, "ev destroyed exists={0} object={1}",
                                     {Result("instance_exists", {D(100001)}), Result("instance_number", {D(0)})});
                               Do(a, "game_end");
                           }}});
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}, {.objectIndex = 1, .id = 100002}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "ev ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    const std::vector<std::string> expected = {
        "ev before exists=0 number=0",
        "ev activated exists=1 number=1 object=1",
        "ev destroyed exists=0 object=0",
    };
    EXPECT_EQ(run.lines, expected) << run.all;
}

// The legacy background slots of a room move by their speeds once a frame, after the draw.
TEST_F(RunnerLifecycle, RoomBackgroundsScrollByTheirSpeeds)
{
    Game g;
    g.Object("obj_ctrl", {{EV_CREATE, 0, [](VMAssembler& a) { Set(a, -1, "frames", D(0)); }},
                          {EV_STEP, 0, [](VMAssembler& a) {
                               Print(a, "ev background x={0} y={1} hspeed={2}",
                                     {V(-1, "background_x"), V(-1, "background_y"), V(-1, "background_hspeed")});
                               const int go = a.Label();
                               a.PushV(-1, "frames").PushD(2).Set(3, VMT_DOUBLE, VMT_VAR).Bf(go);
                               Do(a, "game_end");
                               a.Bind(go);
                               a.PushV(-1, "frames").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-1, "frames");
                           }}});
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    // An invisible slot scrolls too.
    r.backgrounds = {{.visible = false, .x = 10, .y = 4, .hspeed = 2, .vspeed = -1}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "ev ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    const std::vector<std::string> expected = {"ev background x=10 y=4 hspeed=2", "ev background x=12 y=3 hspeed=2",
                                               "ev background x=14 y=2 hspeed=2"};
    EXPECT_EQ(run.lines, expected) << run.all;
}

// A second pass (-exit) starts from the start values of the game state, not from what the
// first game left: health, its caption and the show flags.
TEST_F(RunnerLifecycle, SecondPassStartsFromTheStartGameState)
{
    Game g;
    OneInstanceGame(g, [](VMAssembler& a) {
        Print(a, "ev pass health={0} caption=[{1}] show={2} lives={3}",
              {V(-1, "health"), V(-1, "caption_health"), V(-1, "show_health"), V(-1, "show_lives")});
        Set(a, -1, "health", D(5));
        Set(a, -1, "caption_health", S("HP "));
        Set(a, -1, "show_health", D(1));
        Set(a, -1, "show_lives", D(1));
    });
    RunResult run = RunGame(g, dir, "ev ", {"-exit", dir + "/game.win"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    const std::string first = "ev pass health=100 caption=[Health: ] show=0 lives=0";
    EXPECT_EQ(run.lines, (std::vector<std::string>{first, first})) << run.all;
}

// call.v with a number callee or a function value: the value below the callee names the
// callee's self whatever kind of number it is; a number naming no instance leaves script code on
// the caller's self; a target that is not callable is tolerated while bad references are.
TEST_F(RunnerLifecycle, CallThroughAValueTakesTheSelfItNames)
{
    Game g;
    {
        VMAssembler a("ksl_Script_whoami");
        a.PushV(-1, "tag").Ret();
        g.Script("whoami", a, 0);
    }
    g.Object("obj_other", {{EV_CREATE, 0, [](VMAssembler& a) { Set(a, -1, "tag", S("other")); }}});
    g.Object("obj_main", {{EV_CREATE, 0, [](VMAssembler& a) {
        Set(a, -1, "tag", S("main"));
        // {self value, callee} pushers: the result goes to the local "r".
        auto callv = [&a](const std::function<void()>& self, const std::function<void()>& callee) {
            self();
            callee();
            a.CallV(0).Pop(-7, "r");
        };
        auto real = [&a](double d) { return [&a, d] { a.PushD(d).Conv(VMT_DOUBLE, VMT_VAR); }; };
        auto int64 = [&a](int64_t n) { return [&a, n] { a.PushL(n).Conv(VMT_LONG, VMT_VAR); }; };
        auto method = [&a] { Call(a, "method", {V(-6, "undefined"), D(100000)}); };
        callv(real(100001), real(100000));
        Print(a, "cv real id, real self: {0}", {V(-7, "r")});
        callv(int64(100001), real(100000));
        Print(a, "cv real id, int64 self: {0}", {V(-7, "r")});
        callv(int64(100001), method);
        Print(a, "cv method, int64 self: {0}", {V(-7, "r")});
        callv(real(199999), method);
        Print(a, "cv method, missing self: {0}", {V(-7, "r")});
        callv(real(-1), real(100000));
        Print(a, "cv real id, own self: {0}", {V(-7, "r")});
        Do(a, "debug_event", {S("VMBadRefsIgnore")});
        callv(real(-1), [&a] { a.PushS("nope").Conv(VMT_STRING, VMT_VAR); });
        Print(a, "cv not callable: {0}", {V(-7, "r")});
        Do(a, "game_end");
    }}});
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}, {.objectIndex = 1, .id = 100002}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "cv ", {"-headless"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    const std::vector<std::string> expected = {
        "cv real id, real self: other", "cv real id, int64 self: other", "cv method, int64 self: other",
        "cv method, missing self: main", "cv real id, own self: main", "cv not callable: undefined",
    };
    EXPECT_EQ(run.lines, expected) << run.all;
}

}  // namespace

namespace {
class RunnerGameStart : public RunnerTestBase {
protected:
    RunnerGameStart() : RunnerTestBase("zk_runner_gamestart_") {}
};

// The game state is reset before the global-init code runs, not after it: what that code sets
// (score, lives, the draw colour, the game speed) is what the first room starts with.
TEST_F(RunnerGameStart, GlobalInitCodeSetsTheStateTheFirstRoomStartsWith)
{
    Game g;
    {
        VMAssembler init("ksl_GlobalScript_init");
        Set(init, -1, "score", D(5));
        Set(init, -1, "lives", D(3));
        Do(init, "draw_set_colour", {D(255)});
        Do(init, "game_set_speed", {D(30), D(0)});
        init.Exit();
        g.globalInit.push_back(g.Code(init));
    }
    OneInstanceGame(g, [](VMAssembler& a) {
        Print(a, "ev start score={0} lives={1} colour={2} speed={3}",
              {V(-1, "score"), V(-1, "lives"), Result("draw_get_colour", {}), Result("game_get_speed", {D(0)})});
    });
    RunResult run = RunGame(g, dir, "ev ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"ev start score=5 lives=3 colour=255 speed=30"})) << run.all;
}

// game_end in the global-init code ends the game before its first room: the later global-init
// code does not run, no instance is made and the run ends normally.
TEST_F(RunnerGameStart, GameEndInGlobalInitCodeEndsTheGameBeforeTheFirstRoom)
{
    Game g;
    {
        VMAssembler init("ksl_GlobalScript_init");
        Print(init, "ev init");
        Do(init, "game_end");
        init.Exit();
        g.globalInit.push_back(g.Code(init));
        VMAssembler later("ksl_GlobalScript_later");
        Print(later, "ev later init");
        later.Exit();
        g.globalInit.push_back(g.Code(later));
    }
    OneInstanceGame(g, [](VMAssembler& a) { Print(a, "ev create"); });
    RunResult run = RunGame(g, dir, "ev ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"ev init"})) << run.all;
    EXPECT_NE(run.all.find("Game ended before loading first room\n"), std::string::npos) << run.all;
}

// game_restart resets score and lives but keeps health, its caption and the show flags: those
// take their defaults at start-up only.
TEST_F(RunnerGameStart, RestartKeepsHealthItsCaptionAndTheShowFlags)
{
    Game g;
    g.Object("obj_ctrl", {{EV_CREATE, 0, [](VMAssembler& a) {
                               Print(a, "ev health={0} caption=[{1}] show={2} lives={3}",
                                     {V(-1, "health"), V(-1, "caption_health"), V(-1, "show_health"), V(-1, "lives")});
                               const int again = a.Label(), done = a.Label();
                               Call(a, "variable_global_exists", {S("restarted")}).PushD(1).Set(3, VMT_DOUBLE, VMT_VAR).Bt(again);
                               Set(a, -5, "restarted", D(1));
                               Set(a, -1, "health", D(5));
                               Set(a, -1, "caption_health", S("HP "));
                               Set(a, -1, "show_health", D(1));
                               Set(a, -1, "lives", D(2));
                               Do(a, "game_restart");
                               a.B(done);
                               a.Bind(again);
                               Do(a, "game_end");
                               a.Bind(done);
                           }}});
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "ev ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"ev health=100 caption=[Health: ] show=0 lives=-1",
                                                   "ev health=5 caption=[HP ] show=1 lives=-1"}))
        << run.all;
}

// game_restart carries the persistent instances out of the ending game and then drops them:
// the restarted game makes the instance again from the room, with its Create event.
TEST_F(RunnerGameStart, RestartDropsTheCarriedPersistentInstances)
{
    Game g;
    g.Object("obj_keep", {{EV_CREATE, 0, [](VMAssembler& a) {
                               Print(a, "ev create");
                               const int again = a.Label(), done = a.Label();
                               Call(a, "variable_global_exists", {S("restarted")}).PushD(1).Set(3, VMT_DOUBLE, VMT_VAR).Bt(again);
                               Set(a, -5, "restarted", D(1));
                               Do(a, "game_restart");
                               a.B(done);
                               a.Bind(again);
                               Do(a, "game_end");
                               a.Bind(done);
                           }},
                          {EV_OTHER, 3, [](VMAssembler& a) { Print(a, "ev game end"); }}},
             -1, true);
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "ev ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"ev create", "ev game end", "ev create", "ev game end"})) << run.all;
    const size_t doing = run.all.find("Doing Persistent Instances\n");
    EXPECT_NE(doing, std::string::npos) << run.all;
    EXPECT_LT(doing, run.all.find("Done Persistent Instances\n")) << run.all;
    EXPECT_EQ(run.all.find("Doing Persistent Instances\n", doing + 1), std::string::npos) << run.all;
}
}  // namespace

namespace {

// A game whose load succeeds and whose first room's Create event raises an error nobody
// catches: the report is written and the program ends at once with status 1, in a window and
// headless alike, without the shutdown (what the load made is left to the process's end, so the
// sanitizer's leak check is off for that child). The same game without the error ends through
// the shutdown, and there the leak check holds: what the load made is freed.
TEST_F(RunnerLifecycle, AStartThatStopsAtAnErrorInTheFirstRoomEndsAtOnceAfterTheReport)
{
    for (const bool fails : {true, false})
    for (const bool headless : {true, false}) {
        SCOPED_TRACE(std::string(fails ? "error" : "no error") + (headless ? " headless" : " window"));
        Game g;
        g.extraChunks.push_back([](datafile::DataFileWriter& w) {
            auto pages = datafile::WritePageEntries(w, {{.srcW = 4, .srcH = 4, .dstW = 4, .dstH = 4, .boundW = 4, .boundH = 4}});
            datafile::SpriteSpec sprite;
            sprite.name = "spr_loaded";
            sprite.width = sprite.height = 4;
            sprite.frames = {pages[0], pages[0]};
            datafile::SpriteSpec second = sprite;
            second.name = "spr_also_loaded";
            datafile::WriteSprites(w, {sprite, second});
        });
        g.Object("obj_main", {{EV_CREATE, 0, [fails](VMAssembler& a) {
                                   Set(a, -1, "kept", Result("ds_map_create", {}));
                                   Set(a, -1, "text", Result("string_repeat", {S("made before the error "), D(4)}));
                                   Print(a, "start create ran");
                                   if (!fails) {
                                       Do(a, "game_end");
                                       return;
                                   }
                                   Call(a, "real", {S("not a number")}).Popz();
                                   Print(a, "start not reached");
                               }}});
        datafile::RoomSpec r;
        r.instances = {{.objectIndex = 0, .id = 100001}};
        g.rooms = {r};
        const std::vector<std::string> args = headless ? std::vector<std::string>{"-headless"}
                                                       : std::vector<std::string>{"-noerrors"};
        RunResult run = fails ? RunGameEndingAtOnce(g, dir, "start ", args) : RunGame(g, dir, "start ", args);
        ASSERT_FALSE(run.child.timedOut) << run.all;
        EXPECT_EQ(run.child.signal, 0) << run.all;
        EXPECT_EQ(run.child.exitCode, fails ? 1 : 0) << run.all;
        EXPECT_EQ(run.lines, std::vector<std::string>{"start create ran"}) << run.all;
        EXPECT_EQ(run.all.find("unable to convert string \"not a number\" to number") != std::string::npos, fails) << run.all;
        // The shutdown frees the scripts; an error's end skips it.
        EXPECT_EQ(run.all.find("Script_Free called with") == std::string::npos, fails) << run.all;
        EXPECT_EQ(run.all.find("LeakSanitizer"), std::string::npos) << run.all;
    }
}

}  // namespace

// The cameras of a persistent room's views are kept when the room ends, also when the game ends:
// after game_restart the first game's view camera still answers, beside the new game's own.
TEST_F(RunnerLifecycle, PersistentRoomViewCameraOutlivesTheGameEnd)
{
    Game g;
    g.Object("obj_ctrl", {{EV_CREATE, 0, [](VMAssembler& a) {
                               const int again = a.Label(), done = a.Label();
                               Call(a, "variable_global_exists", {S("restarted")}).PushD(1).Set(3, VMT_DOUBLE, VMT_VAR).Bt(again);
                               Set(a, -5, "restarted", D(1));
                               Set(a, -5, "oldcam", Result("view_get_camera", {D(0)}));
                               Print(a, "ev first camera set={0}", {Result("is_numeric", {V(-5, "oldcam")})});
                               Do(a, "game_restart");
                               a.B(done);
                               a.Bind(again);
                               Print(a, "ev old width={0} old={1} new={2}",
                                     {Result("camera_get_view_width", {V(-5, "oldcam")}), V(-5, "oldcam"),
                                      Result("view_get_camera", {D(0)})});
                               Do(a, "game_end");
                               a.Bind(done);
                           }}});
    datafile::RoomSpec r;
    r.persistent = true;
    r.flags = 1;
    datafile::RoomViewSpec v;
    v.visible = true;
    v.viewW = 320;
    v.viewH = 240;
    r.views = {v};
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "ev ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    ASSERT_EQ(run.lines.size(), 2u) << run.all;
    EXPECT_EQ(run.lines[0], "ev first camera set=1") << run.all;
    // The first game's camera still answers with its view's size, and the new game's view has a
    // camera of its own.
    int oldCamera = -1, newCamera = -1;
    ASSERT_EQ(std::sscanf(run.lines[1].c_str(), "ev old width=320 old=%d new=%d", &oldCamera, &newCamera), 2) << run.all;
    EXPECT_GE(newCamera, 0) << run.all;
    EXPECT_NE(oldCamera, newCamera) << run.all;
}
