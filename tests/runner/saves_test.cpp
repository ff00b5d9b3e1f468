// game_save and game_load in a running game: the image carries the game's id, the global
// variables and the game state, and a load gives back what was saved except the flags that the
// object decides.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <fstream>
#include <iterator>
#include <memory>

#include "tests/support/RunnerGame.h"

using namespace rungame;

namespace {

class RunnerSaves : public RunnerTestBase {
protected:
    RunnerSaves() : RunnerTestBase("zk_runner_saves_") {}
};

TEST_F(RunnerSaves, LoadBringsBackGlobalsScoreAndVariablesAndTheObjectsFlags)
{
    Game g;
    g.header.gameId = 4321;
    {
        VMAssembler init("ksl_GlobalScript_init");
        Set(init, -5, "coins", D(7));
        init.Exit();
        g.globalInit.push_back(g.Code(init));
    }
    g.Object("obj_ctrl", {
        {EV_CREATE, 0, [](VMAssembler& a) {
             Set(a, -1, "frame", D(0));
             Set(a, -1, "hp", D(3));
             Set(a, -6, "score", D(5));
             Set(a, -1, "visible", D(0));  // the object says visible: a load gives that back
         }},
        {EV_STEP, 0, [](VMAssembler& a) {
             a.PushV(-1, "frame").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-1, "frame");
             int second = a.Label(), done = a.Label();
             a.PushV(-1, "frame").PushD(1).Set(3, VMT_DOUBLE, VMT_VAR).Bf(second);
             Do(a, "game_save", {S("slot.sav")});
             Set(a, -5, "coins", D(1));
             Set(a, -6, "score", D(0));
             Set(a, -1, "hp", D(0));
             Do(a, "game_load", {S("slot.sav")});
             Print(a, "save changed coins={0} score={1} hp={2}", {G("coins"), V(-6, "score"), V(-1, "hp")});
             a.B(done);
             a.Bind(second);
             Print(a, "save loaded coins={0} score={1} hp={2} visible={3} frame={4}",
                   {G("coins"), V(-6, "score"), V(-1, "hp"), V(-1, "visible"), V(-1, "frame")});
             Do(a, "game_end");
             a.Bind(done);
         }},
    });
    g.objects.back().visible = true;
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "save ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    const std::vector<std::string> expected = {"save changed coins=1 score=0 hp=0",
                                               "save loaded coins=7 score=5 hp=3 visible=1 frame=2"};
    EXPECT_EQ(run.lines, expected) << run.all;

    std::ifstream file(dir + "/xdg/RunnerGame/slot.sav", std::ios::binary);
    std::vector<uint8_t> image((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ASSERT_GE(image.size(), 8u);
    int32_t marker, gameId;
    std::memcpy(&marker, image.data(), 4);
    std::memcpy(&gameId, image.data() + 4, 4);
    EXPECT_EQ(marker, 852);
    EXPECT_EQ(gameId, 4321);
}

// A game of two rooms (r0, and r1 persistent), one obj_ctrl instance in each, whose Step event
// numbers the steps through a list the save image does not hold, prints the step, the room and
// x, and then does what the step's entry says.
void StepGame(Game& g, const std::vector<std::function<void(VMAssembler&)>>& steps)
{
    {
        VMAssembler init("ksl_GlobalScript_init");
        Set(init, -5, "steps", Result("ds_list_create", {}));
        init.Exit();
        g.globalInit.push_back(g.Code(init));
    }
    g.Object("obj_ctrl", {{EV_STEP, 0, [steps](VMAssembler& a) {
                               Set(a, -1, "n", Result("ds_list_size", {G("steps")}));
                               Do(a, "ds_list_add", {G("steps"), D(0)});
                               Print(a, "save step {0} room={1} x={2}", {V(-1, "n"), V(-6, "room"), V(-1, "x")});
                               for (size_t k = 0; k < steps.size(); ++k) {
                                   const int skip = a.Label();
                                   a.PushV(-1, "n").PushD(static_cast<double>(k)).Set(3, VMT_DOUBLE, VMT_VAR).Bf(skip);
                                   steps[k](a);
                                   a.Bind(skip);
                               }
                           }}});
    datafile::RoomSpec r0, r1;
    r0.name = "r0";
    r0.instances = {{.objectIndex = 0, .id = 100001}};
    r1.name = "r1";
    r1.persistent = true;
    r1.instances = {{.objectIndex = 0, .id = 100002}};
    g.rooms = {r0, r1};
}

std::function<void(VMAssembler&)> Goto(int room)
{
    return [room](VMAssembler& a) { Do(a, "room_goto", {D(room)}); };
}

// Saved in r0, loaded in r1: the loaded r0 is the current room and the room changes after it
// work as after any other (no room the engine still points at is deleted).
TEST_F(RunnerSaves, LoadMadeInAnotherRoomIsFollowedByWorkingRoomChanges)
{
    Game g;
    StepGame(g, {
                    [](VMAssembler& a) {
                        Set(a, -1, "x", D(5));
                        Do(a, "game_save", {S("a.sav")});
                        Set(a, -1, "x", D(9));
                        Do(a, "room_goto", {D(1)});
                    },
                    [](VMAssembler& a) {
                        Set(a, -1, "x", D(77));
                        Do(a, "game_load", {S("a.sav")});
                    },
                    Goto(1),
                    Goto(0),
                    [](VMAssembler& a) { Do(a, "game_end"); },
                });
    RunResult run = RunGame(g, dir, "save ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    const std::vector<std::string> expected = {
        "save step 0 room=0 x=0", "save step 1 room=1 x=0", "save step 2 room=0 x=5",
        // r1 was not yet entered when the game was saved: it starts afresh.
        "save step 3 room=1 x=0", "save step 4 room=0 x=0"};
    EXPECT_EQ(run.lines, expected) << run.all;
}

// A persistent room left before the save is in the image: after the load its copy is the one
// that was saved, not the one the game changed afterwards.
TEST_F(RunnerSaves, KeptPersistentRoomComesBackAsSaved)
{
    Game g;
    StepGame(g, {
                    Goto(1),
                    [](VMAssembler& a) {
                        Set(a, -1, "x", D(33));
                        Do(a, "room_goto", {D(0)});
                    },
                    [](VMAssembler& a) {
                        Do(a, "game_save", {S("b.sav")});
                        Do(a, "room_goto", {D(1)});
                    },
                    [](VMAssembler& a) {
                        Set(a, -1, "x", D(44));
                        Do(a, "game_load", {S("b.sav")});
                    },
                    Goto(1),
                    [](VMAssembler& a) { Do(a, "game_end"); },
                });
    RunResult run = RunGame(g, dir, "save ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    const std::vector<std::string> expected = {"save step 0 room=0 x=0", "save step 1 room=1 x=0",
                                               "save step 2 room=0 x=0", "save step 3 room=1 x=33",
                                               "save step 4 room=0 x=0", "save step 5 room=1 x=33"};
    EXPECT_EQ(run.lines, expected) << run.all;
}

// After a load the next instance id is the saved one: the instances made after the save went with
// the load, and the first one made afterwards takes the id after the last saved instance's.
TEST_F(RunnerSaves, LoadGivesBackTheNextInstanceId)
{
    Game g;
    StepGame(g, {
                    [](VMAssembler& a) {
                        Set(a, -5, "first", Result("instance_create_depth", {D(0), D(0), D(0), D(1)}));
                        Do(a, "game_save", {S("ids.sav")});
                    },
                    [](VMAssembler& a) {
                        Do(a, "instance_create_depth", {D(0), D(0), D(0), D(1)});
                        Do(a, "instance_create_depth", {D(0), D(0), D(0), D(1)});
                        Do(a, "game_load", {S("ids.sav")});
                    },
                    [](VMAssembler& a) {
                        Set(a, -5, "next", Result("instance_create_depth", {D(0), D(0), D(0), D(1)}));
                        Print(a, "save next first={0} next={1} made={2}",
                              {Result("real", {G("first")}), Result("real", {G("next")}),
                               Result("instance_number", {D(1)})});
                        Do(a, "game_end");
                    },
                });
    g.Object("obj_made", {});
    RunResult run = RunGame(g, dir, "save next ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    ASSERT_EQ(run.lines.size(), 1u) << run.all;
    int first = 0, next = 0, made = 0;
    ASSERT_EQ(std::sscanf(run.lines[0].c_str(), "save next first=%d next=%d made=%d", &first, &next, &made), 3) << run.all;
    EXPECT_EQ(next, first + 1) << run.all;
    EXPECT_EQ(made, 2) << run.all;
}

// Arrays nested deeper than any fixed count of levels (here 100) go into a save and come back
// from its load whole: a game can load every file it saved.
TEST_F(RunnerSaves, ADeeplyNestedArrayComesBackFromItsLoad)
{
    const int kLevels = 100;
    Push chain = D(7);
    std::string expected = "7";
    for (int i = 0; i < kLevels; ++i) {
        chain = Result("@@NewKSLArray@@", {chain});
        expected = "[ " + expected + " ]";
    }
    Game g;
    StepGame(g, {
                    [chain](VMAssembler& a) {
                        Set(a, -5, "nest", chain);
                        Do(a, "game_save", {S("nest.sav")});
                    },
                    [](VMAssembler& a) {
                        Set(a, -5, "nest", D(0));
                        Do(a, "game_load", {S("nest.sav")});
                    },
                    [](VMAssembler& a) {
                        Print(a, "save nest {0}", {G("nest")});
                        Do(a, "game_end");
                    },
                });
    RunResult run = RunGame(g, dir, "save nest ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    EXPECT_EQ(run.lines, std::vector<std::string>{"save nest " + expected}) << run.all;
}

// A save made by a build with other global variables is refused with "Save game format has
// changed" as an error report: the game goes on as it was, unless its options chunk says that
// errors abort the game.
TEST_F(RunnerSaves, SaveOfAnotherFormatIsReportedAndTheGameGoesOnUnlessErrorsAbort)
{
    auto game = [](bool extraGlobal, bool errorsAbort) {
        auto g = std::make_unique<Game>();
        VMAssembler init("ksl_GlobalScript_init");
        Set(init, -5, "coins", D(7));
        if (extraGlobal) Set(init, -5, "gems", D(2));
        init.Exit();
        g->globalInit.push_back(g->Code(init));
        if (errorsAbort) {
            g->extraChunks.push_back([](datafile::DataFileWriter& w) {
                datafile::OptionsSpec o;
                o.flags |= 1u << 21;  // errors abort
                w.Options(o);
            });
        }
        return g;
    };
    {
        auto g = game(false, false);
        OneInstanceGame(*g, [](VMAssembler& a) { Do(a, "game_save", {S("old.sav")}); });
        RunResult run = RunGame(*g, dir, "fmt ", {"-headless"});
        ASSERT_EQ(run.child.exitCode, 0) << run.all;
    }
    for (bool errorsAbort : {false, true}) {
        auto g = game(true, errorsAbort);
        g->Object("obj_ctrl", {{EV_CREATE, 0, [](VMAssembler& a) { Do(a, "game_load", {S("old.sav")}); }},
                               {EV_STEP, 0, [](VMAssembler& a) {
                                    Print(a, "fmt step coins={0} gems={1}", {G("coins"), G("gems")});
                                    Do(a, "game_end");
                                }}});
        datafile::RoomSpec r;
        r.instances = {{.objectIndex = 0, .id = 100001}};
        g->rooms = {r};
        RunResult run = RunGame(*g, dir, "fmt ");
        ASSERT_FALSE(run.child.timedOut) << run.all;
        EXPECT_EQ(run.child.signal, 0) << run.all;
        EXPECT_NE(run.all.find("Save game format has changed"), std::string::npos) << run.all;
        if (errorsAbort) EXPECT_TRUE(run.lines.empty()) << run.all;
        else EXPECT_EQ(run.lines, (std::vector<std::string>{"fmt step coins=7 gems=2"})) << run.all;
    }
}

}  // namespace
