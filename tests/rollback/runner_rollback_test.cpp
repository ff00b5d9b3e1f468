// Rollback sessions where a game meets them: the runner plays data files that create a sync-test
// session, whose every frame is loaded back and run again and must end in the same state; a game
// keeping state outside the saved stream is reported; the library log is written on request.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <regex>
#include <sstream>

#include "tests/support/DataFileWriter_Assets.h"
#include "tests/support/DataFileWriter_Textures.h"
#include "tests/support/ImageEncode.h"
#include "tests/support/RunnerGame.h"

using namespace rungame;

namespace {

class RunnerRollback : public RunnerTestBase {
protected:
    RunnerRollback() : RunnerTestBase("zk_runner_rollback_") {}
};

// x += input.right - input.left, y += irandom(2) - 1, steps += 1; every value lives in the
// managed player objects the session creates.
void PlayerStep(VMAssembler& a)
{
    Set(a, -1, "inp", Result("rollback_get_input", {}));
    a.PushV(-1, "x");
    Result("variable_struct_get", {V(-1, "inp"), S("right")})(a);
    Result("variable_struct_get", {V(-1, "inp"), S("left")})(a);
    a.Op(VMOP_SUB, VMT_VAR, VMT_VAR).Op(VMOP_ADD, VMT_VAR, VMT_VAR).Pop(-1, "x");
    a.PushV(-1, "y");
    Result("irandom", {D(2)})(a);
    a.PushD(1).Op(VMOP_SUB, VMT_DOUBLE, VMT_VAR).Op(VMOP_ADD, VMT_VAR, VMT_VAR).Pop(-1, "y");
    a.PushV(-1, "steps").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-1, "steps");
    Set(a, -1, "trail", Result("array_create", {D(3), V(-1, "y")}));
}

// Ends the game from the controller's End Step once the session reached the frame.
void EndAtFrame(VMAssembler& a, int frames, const std::string& report)
{
    int later = a.Label();
    a.PushV(-6, "rollback_current_frame").PushD(frames).Set(5, VMT_DOUBLE, VMT_VAR).Bf(later);
    // The first player object's step count: each advanced frame counts once, however often the
    // sync test ran it.
    Print(a, report,
          {V(-6, "rollback_current_frame"), V(-6, "rollback_game_running"),
           Result("variable_instance_get", {Result("instance_find", {D(0), D(0)}), S("steps")})});
    Do(a, "game_end");
    a.Bind(later);
}

datafile::RoomSpec RoomWithInstancesLayer(std::vector<datafile::RoomInstanceSpec> instances)
{
    datafile::RoomSpec r;
    r.entryVersion = 2;
    r.speed = 1000;
    r.instances = instances;
    datafile::RoomLayerSpec layer;
    layer.name = "Instances";
    layer.id = 1;
    layer.type = 2;
    for (const auto& i : instances) layer.instanceIds.push_back(i.id);
    r.layers = {layer};
    return r;
}

// Two players moved by input (player 1's input random) and by random numbers.
void SyncTestGame(Game& g, int frames)
{
    g.header.major = 1;
    g.Object("obj_player", {{EV_CREATE, 0, [](VMAssembler& a) { Set(a, -1, "steps", D(0)); }},
                            {EV_STEP, 0, PlayerStep}});
    g.objects.back().managed = true;
    g.Object("obj_ctrl", {{EV_CREATE, 0,
                           [](VMAssembler& a) {
                               Do(a, "rollback_define_player", {D(0)});
                               Do(a, "rollback_create_game", {D(2)});
                           }},
                          {EV_STEP, 2, [frames](VMAssembler& a) { EndAtFrame(a, frames, "rb done frame={0} running={1} steps={2}"); }}});
    g.rooms = {RoomWithInstancesLayer({{.objectIndex = 1, .id = 100001}})};
}

TEST_F(RunnerRollback, ASyncTestOfThreeHundredFramesAgreesEveryFrame)
{
    Game g;
    SyncTestGame(g, 300);
    RunResult run = RunGame(g, dir, "rb ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    EXPECT_EQ(run.lines, std::vector<std::string>{"rb done frame=300 running=1 steps=301"}) << run.all;  // frames 0 to 300
    EXPECT_NE(run.all.find("Starting in local synctest mode, all events will fire twice."), std::string::npos);
    EXPECT_NE(run.all.find("Creating 2 player objects in room."), std::string::npos) << run.all;
    EXPECT_EQ(run.all.find("does not match saved"), std::string::npos) << run.all;
    EXPECT_EQ(run.all.find("Diff"), std::string::npos);
}

// State kept outside the rules is reported by the comparison. A global is not part of the saved
// state: the re-run of a frame counts it once more. A variable whose kind differs between the
// two states is reported by its kind and then compared by the base's kind: a base real against a
// rollback string gives the real line too; a base string against a rollback real gives the kind
// line alone (a real is no text to read).
TEST_F(RunnerRollback, StateKeptOutsideTheRulesIsReportedByTheComparison)
{
    // v: the text "text" on ticks whose remainder by 2 is textRemainder, else the tick count.
    auto textOrTicks = [](int textRemainder) {
        return [textRemainder](VMAssembler& a) {
            const int number = a.Label(), done = a.Label();
            a.PushV(-5, "ticks").PushD(2).Op(VMOP_MOD, VMT_DOUBLE, VMT_VAR);
            a.PushD(textRemainder).Set(3, VMT_DOUBLE, VMT_VAR).Bf(number);
            Set(a, -1, "v", S("text"));
            a.B(done).Bind(number);
            Set(a, -1, "v", G("ticks"));
            a.Bind(done);
        };
    };
    struct Case {
        const char* name;
        std::function<void(VMAssembler&)> step;  // after ticks += 1
        std::vector<std::string> inErr;          // texts on the error console
        std::vector<std::string> present;        // texts anywhere in the output
        std::vector<std::string> absent;
    };
    const std::vector<Case> cases = {
        {"a global drives a variable", [](VMAssembler& a) { Set(a, -1, "x", G("ticks")); },
         {"Checksum for frame 2 does not match saved ("},
         {"============= Diff =============\n", "Instance 0 (obj_drift) diff in i_x: 2.000000 3.000000\n",
          "** state summary **"},
         {}},
        {"base real, rollback string", textOrTicks(1),
         {},
         {"Instance 0 (obj_drift) diff in kind of rvalues of varMap.v: 0 1\n",
          "Instance 0 (obj_drift) diff in varMap.v: 2.000000 "},
         {}},
        {"base string, rollback real", textOrTicks(0),
         {},
         {"Instance 0 (obj_drift) diff in kind of rvalues of varMap.v: 1 0\n"},
         {"diff in varMap.v: text"}},
        // A method without a bound self is compared as having none, not reported as a fault.
        {"an unbound method beside the drift",
         [](VMAssembler& a) {
             Set(a, -1, "cb", Result("method", {V(-6, "undefined"), D(100000)}));
             Set(a, -1, "x", G("ticks"));
         },
         {},
         {"Instance 0 (obj_drift) diff in i_x: 2.000000 3.000000\n", "=========== End Diff ===========\n"},
         {"Type unknown"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Game g;
        g.header.major = 1;
        VMAssembler noop("ksl_Script_scr_noop");
        noop.PushD(0).Conv(VMT_DOUBLE, VMT_VAR).Ret();
        g.Script("scr_noop", noop);
        g.Object("obj_drift", {{EV_STEP, 0, [&c](VMAssembler& a) {
                                    a.PushV(-5, "ticks").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-5, "ticks");
                                    c.step(a);
                                }}});
        g.objects.back().managed = true;
        g.Object("obj_ctrl", {{EV_CREATE, 0,
                               [](VMAssembler& a) {
                                   Set(a, -5, "ticks", D(0));
                                   Do(a, "rollback_create_game", {D(1)});
                               }},
                              {EV_STEP, 2, [](VMAssembler& a) { EndAtFrame(a, 4, "rb done frame={0} running={1}"); }}});
        g.rooms = {RoomWithInstancesLayer({{.objectIndex = 0, .id = 100001}, {.objectIndex = 1, .id = 100002}})};
        RunResult run = RunGame(g, dir, "rb ");
        ASSERT_FALSE(run.child.timedOut) << run.all;
        EXPECT_EQ(run.child.exitCode, 0) << run.all;
        for (const std::string& text : c.inErr) EXPECT_NE(run.child.err.find(text), std::string::npos) << text << run.all;
        for (const std::string& text : c.present) EXPECT_NE(run.all.find(text), std::string::npos) << text << run.all;
        for (const std::string& text : c.absent) EXPECT_EQ(run.all.find(text), std::string::npos) << text << run.all;
    }
}

TEST_F(RunnerRollback, LeavingASinglePlayerGameResetsItAndTheFrameLoopGoesOn)
{
    Game g;
    g.header.major = 1;
    g.Object("obj_mover", {{EV_STEP, 0, [](VMAssembler& a) {
                                a.PushV(-1, "x").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-1, "x");
                            }}});
    g.objects.back().managed = true;
    g.Object("obj_ctrl", {{EV_CREATE, 0,
                           [](VMAssembler& a) {
                               Set(a, -1, "left", D(0));
                               Set(a, -1, "after", D(0));
                               Do(a, "rollback_create_game", {D(1), [](VMAssembler& b) { b.PushB(false).Conv(VMT_BOOL, VMT_VAR); }});
                           }},
                          {EV_STEP, 2, [](VMAssembler& a) {
                               int notYet = a.Label(), done = a.Label();
                               a.PushV(-6, "rollback_current_frame").PushD(5).Set(3, VMT_DOUBLE, VMT_VAR).Bf(notYet);
                               Do(a, "rollback_leave_game");
                               Set(a, -1, "left", D(1));
                               a.Bind(notYet);
                               a.PushV(-1, "left").PushD(1).Set(3, VMT_DOUBLE, VMT_VAR).Bf(done);
                               a.PushV(-1, "after").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-1, "after");
                               a.PushV(-1, "after").PushD(3).Set(3, VMT_DOUBLE, VMT_VAR).Bf(done);
                               Print(a, "rb after leave running={0} frame={1} mover={2}",
                                     {V(-6, "rollback_game_running"), V(-6, "rollback_current_frame"),
                                      Result("variable_instance_get", {Result("instance_find", {D(0), D(0)}), S("x")})});
                               Do(a, "game_end");
                               a.Bind(done);
                           }}});
    g.rooms = {RoomWithInstancesLayer({{.objectIndex = 0, .id = 100001}, {.objectIndex = 1, .id = 100002}})};
    RunResult run = RunGame(g, dir, "rb ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    EXPECT_NE(run.all.find("Starting in single player mode."), std::string::npos) << run.all;
    EXPECT_NE(run.all.find("Resetting the game state\n"), std::string::npos) << run.all;
    // Six session frames (0 to 5), none in the frame of the reset, two ordinary frames after it.
    EXPECT_EQ(run.lines, std::vector<std::string>{"rb after leave running=0 frame=0 mover=8"}) << run.all;
}

// A session's frames draw and scroll as the engine's own do: the room's legacy backgrounds move
// by their speeds once a frame.
TEST_F(RunnerRollback, TheFramesOfASessionScrollTheRoomsBackgrounds)
{
    Game g;
    g.header.major = 1;
    g.Object("obj_ctrl", {{EV_CREATE, 0,
                           [](VMAssembler& a) {
                               Set(a, -1, "frames", D(0));
                               Do(a, "rollback_create_game", {D(1), [](VMAssembler& b) { b.PushB(false).Conv(VMT_BOOL, VMT_VAR); }});
                           }},
                          {EV_STEP, 2, [](VMAssembler& a) {
                               Print(a, "rb background x={0} running={1}", {V(-1, "background_x"), V(-6, "rollback_game_running")});
                               const int go = a.Label();
                               a.PushV(-1, "frames").PushD(3).Set(3, VMT_DOUBLE, VMT_VAR).Bf(go);
                               Do(a, "game_end");
                               a.Bind(go);
                               a.PushV(-1, "frames").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-1, "frames");
                           }}});
    datafile::RoomSpec r = RoomWithInstancesLayer({{.objectIndex = 0, .id = 100001}});
    r.backgrounds = {{.visible = false, .x = 10, .hspeed = 2}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "rb ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    const std::vector<std::string> expected = {"rb background x=10 running=1", "rb background x=12 running=1",
                                               "rb background x=14 running=1", "rb background x=16 running=1"};
    EXPECT_EQ(run.lines, expected) << run.all;
}

// ... and their layers' sprite elements animate once a frame: a four-frame sprite shown at one
// frame per game frame steps 1, 2, 3 in the first three frames.
TEST_F(RunnerRollback, TheFramesOfASessionAnimateLayerSpritesOnce)
{
    Game g;
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        auto pages = datafile::WritePageEntries(w, {{.srcW = 4, .srcH = 4, .dstW = 4, .dstH = 4, .boundW = 4, .boundH = 4}});
        datafile::TextureSpec t;
        t.blob = imagefix::EncodePNG_RGBA(4, 4, std::vector<uint8_t>(4 * 4 * 4, 255));
        datafile::ChunkWriter& txtr = w.Textures({t});
        txtr.Zeros((4 - txtr.Size() % 4) % 4);
        datafile::SpriteSpec four;
        four.name = "spr_four";
        four.width = four.height = 4;
        four.bboxRight = four.bboxBottom = 3;
        four.frames = {pages[0], pages[0], pages[0], pages[0]};
        datafile::ChunkWriter& sprt = datafile::WriteSprites(w, {four});
        sprt.Zeros((4 - sprt.Size() % 4) % 4);
    });
    g.Object("obj_ctrl", {{EV_CREATE, 0,
                           [](VMAssembler& a) {
                               Set(a, -1, "frames", D(0));
                               Set(a, -1, "el", Result("layer_sprite_create", {Result("layer_create", {D(-100)}), D(0), D(0), D(0)}));
                               // Frames per second at the room's (and game's) speed of 1000: one a frame.
                               Do(a, "layer_sprite_speed", {V(-1, "el"), D(1000)});
                               Do(a, "rollback_create_game", {D(1), [](VMAssembler& b) { b.PushB(false).Conv(VMT_BOOL, VMT_VAR); }});
                           }},
                          {EV_STEP, 2, [](VMAssembler& a) {
                               Print(a, "rb element index={0}", {Result("layer_sprite_get_index", {V(-1, "el")})});
                               const int go = a.Label();
                               a.PushV(-1, "frames").PushD(2).Set(3, VMT_DOUBLE, VMT_VAR).Bf(go);
                               Do(a, "game_end");
                               a.Bind(go);
                               a.PushV(-1, "frames").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-1, "frames");
                           }}});
    g.rooms = {RoomWithInstancesLayer({{.objectIndex = 0, .id = 100001}})};
    RunResult run = RunGame(g, dir, "rb ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    const std::vector<std::string> expected = {"rb element index=1", "rb element index=2", "rb element index=3"};
    EXPECT_EQ(run.lines, expected) << run.all;
}

// delta_time runs on one clock through a session: its first frame measures from the frame
// before it (not from nothing), and the first frame after it ends from the session's last frame
// (not from the last frame before the session).
TEST_F(RunnerRollback, DeltaTimeMeasuresEachFrameFromTheOneBeforeThroughASession)
{
    Game g;
    g.header.major = 1;
    g.Object("obj_ctrl", {{EV_CREATE, 0,
                           [](VMAssembler& a) {
                               Set(a, -1, "left", D(0));
                               Set(a, -1, "after", D(0));
                               Do(a, "rollback_create_game", {D(1), [](VMAssembler& b) { b.PushB(false).Conv(VMT_BOOL, VMT_VAR); }});
                           }},
                          {EV_STEP, 2, [](VMAssembler& a) {
                               int notYet = a.Label(), done = a.Label();
                               Print(a, "rb delta {0} running {1}", {V(-1, "delta_time"), V(-6, "rollback_game_running")});
                               a.PushV(-6, "rollback_current_frame").PushD(20).Set(3, VMT_DOUBLE, VMT_VAR).Bf(notYet);
                               Do(a, "rollback_leave_game");
                               Set(a, -1, "left", D(1));
                               a.Bind(notYet);
                               a.PushV(-1, "left").PushD(1).Set(3, VMT_DOUBLE, VMT_VAR).Bf(done);
                               a.PushV(-1, "after").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-1, "after");
                               a.PushV(-1, "after").PushD(3).Set(3, VMT_DOUBLE, VMT_VAR).Bf(done);
                               Do(a, "game_end");
                               a.Bind(done);
                           }}});
    datafile::RoomSpec r = RoomWithInstancesLayer({{.objectIndex = 0, .id = 100001}});
    r.speed = 60;
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "rb delta ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    int inSession = 0, afterIt = 0;
    for (const std::string& line : run.lines) {
        long long delta = 0;
        int running = -1;
        ASSERT_EQ(std::sscanf(line.c_str(), "rb delta %lld running %d", &delta, &running), 2) << line;
        if (running == 1) {
            ++inSession;
            EXPECT_GT(delta, 0) << line << run.all;
        } else if (inSession > 0) {
            ++afterIt;
            // 21 session frames at 60 a second lie between the frames before and after it.
            EXPECT_LT(delta, 250000) << line << run.all;
        }
    }
    EXPECT_GE(inSession, 20) << run.all;
    EXPECT_GE(afterIt, 1) << run.all;
}

// A local player's avatar is the sprite table's square placeholder: 64 x 64, filled to its corners
// in the drawing colour of the moment rollback_create_game ran.
TEST_F(RunnerRollback, LocalPlayersGetTheSquarePlaceholderAvatar)
{
    Game g;
    g.header.windowWidth = 64;
    g.header.windowHeight = 64;
    g.Object("obj_player", {});
    g.objects.back().managed = true;
    g.Object("obj_ctrl", {{EV_CREATE, 0,
                           [](VMAssembler& a) {
                               Do(a, "draw_set_colour", {D(0x0000FF)});
                               Do(a, "rollback_define_player", {D(0)});
                               Do(a, "rollback_create_game", {D(1)});
                               Do(a, "draw_set_colour", {D(0xFFFFFF)});
                           }},
                          {8, 64, [](VMAssembler& a) {
                               Set(a, -1, "spr", Result("variable_struct_get", {Result("rollback_get_info", {D(0)}), S("player_avatar_sprite")}));
                               Do(a, "draw_clear", {D(0)});
                               Do(a, "draw_sprite", {V(-1, "spr"), D(0), D(0), D(0)});
                               Print(a, "rb avatar {0} x {1} centre={2} corner={3}",
                                     {Result("sprite_get_width", {V(-1, "spr")}), Result("sprite_get_height", {V(-1, "spr")}),
                                      Result("draw_getpixel", {D(32), D(32)}), Result("draw_getpixel", {D(3), D(3)})});
                               Do(a, "game_end");
                           }}});
    g.rooms = {RoomWithInstancesLayer({{.objectIndex = 1, .id = 100001}})};
    RunResult run = RunGame(g, dir, "rb ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.lines, std::vector<std::string>{"rb avatar 64 x 64 centre=255 corner=255"}) << run.all;
}

TEST_F(RunnerRollback, BeforeAManualStartManagedInstancesCannotBeMade)
{
    Game g;
    g.header.major = 1;
    g.Object("obj_spawned", {});
    g.objects.back().managed = true;
    g.Object("obj_ctrl", {{EV_CREATE, 0,
                           [](VMAssembler& a) {
                               Do(a, "rollback_use_manual_start");
                               Do(a, "rollback_create_game", {D(1), [](VMAssembler& b) { b.PushB(false).Conv(VMT_BOOL, VMT_VAR); }});
                           }},
                          {EV_STEP, 0, [](VMAssembler& a) {
                               Print(a, "rb step running={0}", {V(-6, "rollback_game_running")});
                               Do(a, "instance_create_depth", {D(0), D(0), D(0), D(0)});
                               Print(a, "rb made");
                           }}});
    g.rooms = {RoomWithInstancesLayer({{.objectIndex = 1, .id = 100001}})};
    RunResult run = RunGame(g, dir, "rb ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    ASSERT_FALSE(run.lines.empty()) << run.all;
    EXPECT_EQ(run.lines[0], "rb step running=0");
    EXPECT_NE(run.all.find("Unable to create managed object during draw or destroy event and before the rollback start "
                           "event. Managed object can't be changed before the game has started"),
              std::string::npos)
        << run.all;
}

// A managed bullet destroys itself in its third step; the player keeps a reference to its latest
// bullet and makes a new one once that is gone. The sync test loads every frame back: a bullet
// destroyed in the frame is still there, marked, and is restored in place with its id, so the
// reference and the ids agree in the re-run. Its Destroy event waits until its frame is
// confirmed, so it runs once although the frame runs twice (the counter is a global, which no
// saved state holds).
TEST_F(RunnerRollback, ManagedInstancesDestroyedInAFrameAreRestoredWithTheirIds)
{
    Game g;
    g.header.major = 1;
    g.Object("obj_bullet", {{EV_CREATE, 0, [](VMAssembler& a) { Set(a, -1, "life", D(0)); }},
                            {EV_DESTROY, 0, [](VMAssembler& a) {
                                 a.PushV(-5, "destroyed").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-5, "destroyed");
                             }},
                            {EV_STEP, 0, [](VMAssembler& a) {
                                 int alive = a.Label();
                                 a.PushV(-1, "life").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-1, "life");
                                 a.PushV(-1, "life").PushD(3).Set(5, VMT_DOUBLE, VMT_VAR).Bf(alive);
                                 Do(a, "instance_destroy");
                                 a.Bind(alive);
                             }}});
    g.objects.back().managed = true;
    g.Object("obj_player", {{EV_CREATE, 0, [](VMAssembler& a) {
                                 Set(a, -1, "shot", D(-4));
                                 Set(a, -1, "made", D(0));
                             }},
                            {EV_STEP, 0, [](VMAssembler& a) {
                                 int have = a.Label();
                                 Result("instance_exists", {V(-1, "shot")})(a);
                                 a.PushD(1).Set(3, VMT_DOUBLE, VMT_VAR).Bt(have);
                                 Set(a, -1, "shot", Result("instance_create_layer", {D(0), D(0), S("Instances"), D(0)}));
                                 a.PushV(-1, "made").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-1, "made");
                                 a.Bind(have);
                             }}});
    g.objects.back().managed = true;
    g.Object("obj_ctrl", {{EV_CREATE, 0,
                           [](VMAssembler& a) {
                               Set(a, -5, "destroyed", D(0));
                               Do(a, "rollback_define_player", {D(1)});
                               Do(a, "rollback_create_game", {D(1)});
                           }},
                          {EV_STEP, 2, [](VMAssembler& a) {
                               int later = a.Label();
                               a.PushV(-6, "rollback_current_frame").PushD(40).Set(5, VMT_DOUBLE, VMT_VAR).Bf(later);
                               Print(a, "rb done made={0} bullets={1} destroyed={2}",
                                     {Result("variable_instance_get", {Result("instance_find", {D(1), D(0)}), S("made")}),
                                      Result("instance_number", {D(0)}), G("destroyed")});
                               Do(a, "game_end");
                               a.Bind(later);
                           }}});
    g.rooms = {RoomWithInstancesLayer({{.objectIndex = 2, .id = 100001}})};
    RunResult run = RunGame(g, dir, "rb ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    // A bullet every three frames: frames 0, 3, ... 39 and the one of frame 40. Thirteen are gone;
    // the last of them went in a frame not confirmed yet, so twelve Destroy events ran, each once
    // (run again in each re-run they would count twice as many).
    EXPECT_EQ(run.lines, std::vector<std::string>{"rb done made=14 bullets=1 destroyed=12"}) << run.all;
    EXPECT_EQ(run.all.find("does not match saved"), std::string::npos) << run.all;
    EXPECT_EQ(run.all.find("Couldn't find instance"), std::string::npos) << run.all;
}

// While the session draws, managed instances are read-only; a managed instance may not keep a
// reference to an unmanaged one. Also for the by-name writes that store into the own cell
// (variable_struct_set_pre and _post): unchecked, the reference reads back undefined after the
// next rollback, and a write while drawing makes a frame's re-run differ from its first run.
TEST_F(RunnerRollback, ManagedInstancesRefuseWritesWhileLockedAndUnmanagedReferences)
{
    struct Case {
        const char* name;
        uint32_t eventType, eventNumber;
        std::function<void(VMAssembler&)> body;
        const char* message;
    };
    const Case cases[] = {
        {"draw", 8, 64, [](VMAssembler& a) { Set(a, -1, "painted", D(1)); },
         "Writing to variable 'painted' in managed object 'obj_player' which is read-only. Managed object can't be "
         "changed during the draw event"},
        {"reference", EV_STEP, 0, [](VMAssembler& a) { Set(a, -1, "pal", Result("instance_find", {D(1), D(0)})); },
         "Writing reference to unmanaged object 'obj_free' to variable 'pal' in managed object 'obj_player'."},
        // The same rules hold for a write by name.
        {"draw by name", 8, 64, [](VMAssembler& a) { Do(a, "variable_instance_set", {D(-1), S("painted"), D(1)}); },
         "Writing to variable 'painted' in managed object 'obj_player' which is read-only. Managed object can't be "
         "changed during the draw event"},
        {"draw by name with the previous value", 8, 64,
         [](VMAssembler& a) { Do(a, "variable_struct_set_post", {D(-1), S("painted"), D(1)}); },
         "Writing to variable 'painted' in managed object 'obj_player' which is read-only. Managed object can't be "
         "changed during the draw event"},
        {"reference by name", EV_STEP, 0,
         [](VMAssembler& a) { Do(a, "variable_struct_set_pre", {D(-1), S("pal"), Result("instance_find", {D(1), D(0)})}); },
         "Writing reference to unmanaged object 'obj_free' to variable 'pal' in managed object 'obj_player'."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Game g;
        g.header.major = 2;
        g.Object("obj_player", {{c.eventType, c.eventNumber, c.body}});
        g.objects.back().managed = true;
        g.Object("obj_free", {});
        g.Object("obj_ctrl", {{EV_CREATE, 0, [](VMAssembler& a) { Do(a, "rollback_create_game", {D(1)}); }},
                              {EV_STEP, 2, [](VMAssembler& a) {
                                   int later = a.Label();
                                   a.PushV(-6, "rollback_current_frame").PushD(3).Set(5, VMT_DOUBLE, VMT_VAR).Bf(later);
                                   Do(a, "game_end");
                                   a.Bind(later);
                               }}});
        g.rooms = {RoomWithInstancesLayer(
            {{.objectIndex = 0, .id = 100001}, {.objectIndex = 1, .id = 100002}, {.objectIndex = 2, .id = 100003}})};
        RunResult run = RunGame(g, dir, "rb ");
        ASSERT_FALSE(run.child.timedOut) << run.all;
        EXPECT_NE(run.all.find(c.message), std::string::npos) << run.all;
    }
}

// Runs the game in its own folder (the log is written to the current folder).
ChildResult RunIn(const std::string& folder, const std::string& game, const std::vector<std::string>& env)
{
    std::vector<std::string> all = {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", "XDG_DATA_HOME=" + folder + "/xdg",
                                    "XDG_CONFIG_HOME=" + folder + "/config"};
    all.insert(all.end(), env.begin(), env.end());
    return RunChild("/bin/sh", {"-c", "cd \"$0\" && exec \"$1\" -game \"$2\"", folder, RunnerPath(), game}, all, 60000);
}

std::vector<std::string> LogFiles(const std::string& folder)
{
    std::vector<std::string> logs;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        if (std::regex_match(e.path().filename().string(), std::regex(R"(log-\d+\.log)"))) logs.push_back(e.path());
    return logs;
}

TEST_F(RunnerRollback, TheLibraryLogIsWrittenOnlyWhenAsked)
{
    Game g;
    SyncTestGame(g, 10);
    const std::string game = dir + "/game.win";
    ASSERT_TRUE(WriteFileBytes(game, g.Build()));
    struct Case {
        std::vector<std::string> env;
        bool file;
    };
    const Case cases[] = {{{}, false}, {{"ggpo_log=1"}, false}, {{"ggpo_log_file=1"}, false},
                          {{"ggpo_log=1", "ggpo_log_file=true"}, true}};
    int n = 0;
    for (const Case& c : cases) {
        const std::string folder = dir + "/run" + std::to_string(n++);
        std::filesystem::create_directories(folder);
        ChildResult r = RunIn(folder, game, c.env);
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        const auto logs = LogFiles(folder);
        ASSERT_EQ(logs.size(), c.file ? 1u : 0u) << folder;
        if (!c.file) continue;
        std::ifstream in(logs[0]);
        std::string line;
        int saved = 0, loaded = 0;
        const std::regex save(R"(^\d+\.\d{3} : === Saved frame info \d+ \(size: \d+  checksum: [0-9a-f]{8}\)\.$)");
        const std::regex load(R"(^\d+\.\d{3} : === Loading frame info \d+ \(size: \d+  checksum: [0-9a-f]{8}\)\.$)");
        while (std::getline(in, line)) {
            saved += std::regex_match(line, save);
            loaded += std::regex_match(line, load);
        }
        EXPECT_GE(saved, 10);
        EXPECT_GE(loaded, 8);
    }
}

// A room change inside a session: asked for in an ordinary frame it becomes a sync point, and
// the new room gets its own player objects and a start event that is not the first; asked for
// in the first running frame's start event it takes the place of that frame's player objects
// and advance, and the players are made in the room it leads to.
TEST_F(RunnerRollback, ARoomChangeInASessionMakesThePlayersAgainInTheNewRoom)
{
    struct Case {
        const char* name;
        bool fromStartEvent;
        std::vector<std::string> lines;
        const char* sync;  // a console text the run must show, or null
        int creations;     // "Creating 1 player objects in room." lines
    };
    const Case cases[] = {
        {"in a frame", false,
         {"rb start first=1 room=0 frame=0", "rb start first=0 room=1 frame=4", "rb end room=1 players=1 frame=6"},
         "Success sync_on_frame: 3, change room to 1.\n", 2},
        {"in the first start event", true,
         {"rb start first=1 room=0 frame=0", "rb end room=1 players=1 frame=6"}, nullptr, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Game g;
        g.header.major = 1;
        g.Object("obj_player", {});
        g.objects.back().managed = true;
        const bool fromStart = c.fromStartEvent;
        g.Object("obj_ctrl",
                 {{EV_CREATE, 0,
                   [](VMAssembler& a) {
                       Do(a, "rollback_define_player", {D(0)});
                       Do(a, "rollback_create_game", {D(1), [](VMAssembler& b) { b.PushB(false).Conv(VMT_BOOL, VMT_VAR); }});
                   }},
                  {EV_OTHER, 77,
                   [fromStart](VMAssembler& a) {
                       Print(a, "rb start first={0} room={1} frame={2}",
                             {Result("variable_struct_get", {V(-6, "rollback_event_param"), S("first_start")}),
                              V(-6, "room"), V(-6, "rollback_current_frame")});
                       if (fromStart) Do(a, "room_goto", {D(1)});
                   }},
                  {EV_STEP, 2, [fromStart](VMAssembler& a) {
                       if (!fromStart) {
                           int stay = a.Label();
                           a.PushV(-6, "rollback_current_frame").PushD(3).Set(3, VMT_DOUBLE, VMT_VAR).Bf(stay);
                           Do(a, "room_goto", {D(1)});
                           a.Bind(stay);
                       }
                       int later = a.Label();
                       a.PushV(-6, "rollback_current_frame").PushD(6).Set(5, VMT_DOUBLE, VMT_VAR).Bf(later);
                       Print(a, "rb end room={0} players={1} frame={2}",
                             {V(-6, "room"), Result("instance_number", {D(0)}), V(-6, "rollback_current_frame")});
                       Do(a, "game_end");
                       a.Bind(later);
                   }}},
                 -1, true);
        datafile::RoomSpec second = RoomWithInstancesLayer({});
        g.rooms = {RoomWithInstancesLayer({{.objectIndex = 1, .id = 100001}}), second};
        RunResult run = RunGame(g, dir, "rb ");
        ASSERT_FALSE(run.child.timedOut) << run.all;
        EXPECT_EQ(run.child.exitCode, 0) << run.all;
        EXPECT_EQ(run.lines, c.lines) << run.all;
        if (c.sync) EXPECT_NE(run.all.find(c.sync), std::string::npos) << run.all;
        size_t made = 0;
        for (size_t at = run.all.find("Creating 1 player objects in room.\n"); at != std::string::npos;
             at = run.all.find("Creating 1 player objects in room.\n", at + 1))
            ++made;
        EXPECT_EQ(made, static_cast<size_t>(c.creations)) << run.all;
    }
}

// A persistent managed instance that keeps a reference to a managed instance of the room it came
// from is warned about by name when the next room's players are made; an instance that is not
// persistent is not looked at.
TEST_F(RunnerRollback, APersistentInstancesReferenceIntoTheRoomLeftIsWarnedAbout)
{
    Game g;
    g.header.major = 1;
    g.Object("obj_mark", {});
    g.objects.back().managed = true;
    auto keep = [](const char* name) {
        return [name](VMAssembler& a) {
            int later = a.Label();
            a.PushV(-6, "rollback_current_frame").PushD(2).Set(3, VMT_DOUBLE, VMT_VAR).Bf(later);
            Set(a, -1, name, Result("variable_instance_get", {Result("instance_find", {D(0), D(0)}), S("id")}));
            a.Bind(later);
        };
    };
    g.Object("obj_keeper", {{EV_STEP, 0, keep("pal")}}, -1, true);
    g.objects.back().managed = true;
    g.Object("obj_passer", {{EV_STEP, 0, keep("friend")}});
    g.objects.back().managed = true;
    g.Object("obj_ctrl",
             {{EV_CREATE, 0,
               [](VMAssembler& a) {
                   Do(a, "rollback_create_game", {D(1), [](VMAssembler& b) { b.PushB(false).Conv(VMT_BOOL, VMT_VAR); }});
               }},
              {EV_STEP, 2, [](VMAssembler& a) {
                   int stay = a.Label(), later = a.Label();
                   a.PushV(-6, "rollback_current_frame").PushD(3).Set(3, VMT_DOUBLE, VMT_VAR).Bf(stay);
                   Do(a, "room_goto", {D(1)});
                   a.Bind(stay);
                   a.PushV(-6, "rollback_current_frame").PushD(6).Set(5, VMT_DOUBLE, VMT_VAR).Bf(later);
                   Print(a, "rb end room={0} keepers={1}", {V(-6, "room"), Result("instance_number", {D(1)})});
                   Do(a, "game_end");
                   a.Bind(later);
               }}},
             -1, true);
    g.rooms = {RoomWithInstancesLayer({{.objectIndex = 0, .id = 100001},
                                       {.objectIndex = 1, .id = 100002},
                                       {.objectIndex = 2, .id = 100003},
                                       {.objectIndex = 3, .id = 100004}}),
               RoomWithInstancesLayer({})};
    RunResult run = RunGame(g, dir, "rb ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    EXPECT_EQ(run.lines, std::vector<std::string>{"rb end room=1 keepers=1"}) << run.all;
    const std::string warning = "Warning! Object referenced in variable '%s' does not exist in the current room. Likely "
                                "caused by creating the object in a different room. This reference will be replaced "
                                "with 'undefined' in Rollback state.\n";
    auto named = [&](const std::string& name) {
        std::string w = warning;
        return w.replace(w.find("%s"), 2, name);
    };
    EXPECT_NE(run.all.find(named("pal")), std::string::npos) << run.all;
    EXPECT_EQ(run.all.find(named("friend")), std::string::npos) << run.all;
}

// The game's random stream is kept apart from the engine's: its seed is locked while the frame
// is simulated and free while it is drawn.
TEST_F(RunnerRollback, TheSeedCanBeSetWhileDrawingButNotInTheStep)
{
    struct Case {
        const char* name;
        uint32_t eventType, eventNumber;
        bool refused;
    };
    const Case cases[] = {{"draw", 8, 64, false}, {"step", EV_STEP, 0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Game g;
        g.Object("obj_ctrl", {{EV_CREATE, 0,
                               [](VMAssembler& a) {
                                   Do(a, "rollback_create_game", {D(1), [](VMAssembler& b) { b.PushB(false).Conv(VMT_BOOL, VMT_VAR); }});
                               }},
                              {c.eventType, c.eventNumber, [](VMAssembler& a) {
                                   int later = a.Label();
                                   a.PushV(-6, "rollback_current_frame").PushD(2).Set(5, VMT_DOUBLE, VMT_VAR).Bf(later);
                                   Do(a, "random_set_seed", {D(1234)});
                                   Print(a, "rb seed={0}", {Result("random_get_seed", {})});
                                   Do(a, "game_end");
                                   a.Bind(later);
                               }}});
        g.rooms = {RoomWithInstancesLayer({{.objectIndex = 0, .id = 100001}})};
        RunResult run = RunGame(g, dir, "rb ");
        ASSERT_FALSE(run.child.timedOut) << run.all;
        const bool message = run.all.find("The random number seed is set to be read-only") != std::string::npos;
        EXPECT_EQ(message, c.refused) << run.all;
        if (!c.refused) EXPECT_EQ(run.lines, std::vector<std::string>{"rb seed=1234"}) << run.all;
        else EXPECT_TRUE(run.lines.empty()) << run.all;
    }
}

// The player objects of a sync test know their player in their Create event already (player 0
// is the local one, the others are guests).
TEST_F(RunnerRollback, PlayerObjectsHoldTheirPlayersInfoFromTheirCreateEvent)
{
    Game g;
    g.Object("obj_player", {{EV_CREATE, 0, [](VMAssembler& a) {
                                 Print(a, "rb player id={0} local={1} name={2} type={3} url=[{4}] user=[{5}] prefs={6} sprite={7}",
                                       {V(-1, "player_id"), Result("typeof", {V(-1, "player_local")}), V(-1, "player_name"),
                                        V(-1, "player_type"), V(-1, "player_avatar_url"), V(-1, "player_user_id"),
                                        Result("typeof", {V(-1, "player_prefs")}),
                                        Result("sprite_exists", {V(-1, "player_avatar_sprite")})});
                                 Print(a, "rb local {0}", {V(-1, "player_local")});
                             }}});
    g.objects.back().managed = true;
    g.Object("obj_ctrl", {{EV_CREATE, 0,
                           [](VMAssembler& a) {
                               Do(a, "rollback_define_player", {D(0)});
                               Do(a, "rollback_create_game", {D(2)});
                           }},
                          {EV_STEP, 2, [](VMAssembler& a) {
                               Print(a, "rb players={0}", {Result("instance_number", {D(0)})});
                               Do(a, "game_end");
                           }}});
    g.rooms = {RoomWithInstancesLayer({{.objectIndex = 1, .id = 100001}})};
    RunResult run = RunGame(g, dir, "rb ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    const std::vector<std::string> expected = {
        "rb player id=0 local=bool name=player 0 type=User url=[] user=[] prefs=undefined sprite=1", "rb local 1",
        "rb player id=1 local=bool name=player 1 type=Guest url=[] user=[] prefs=undefined sprite=1", "rb local 0",
        "rb players=2"};
    EXPECT_EQ(run.lines, expected) << run.all;
}

// Preferences longer than a session can send keep their true size: the back-end refuses them
// (above 800 bytes) and the built-in that handed them over reports it with its own message.
TEST_F(RunnerRollback, PreferencesTooLongToSendAreRefusedByTheSession)
{
    struct Case {
        const char* name;
        int length;           // characters of the preference text
        bool setLater;        // handed over by rollback_set_player_prefs, not as the default
        const char* message;  // the error raised, "" for none
    };
    const Case cases[] = {
        {"default that fits", 700, false, ""},
        {"default too long", 900, false, "rollback_create_game failed to set the default player preferences."},
        {"set too long", 900, true, "rollback_set_player_prefs failed to set the preferences."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Game g;
        g.Object("obj_ctrl", {{EV_CREATE, 0, [&c](VMAssembler& a) {
                                   auto text = Result("string_repeat", {S("x"), D(c.length)});
                                   if (c.setLater) Do(a, "rollback_use_player_prefs", {});
                                   else Do(a, "rollback_use_player_prefs", {text});
                                   Do(a, "rollback_create_game", {D(1), [](VMAssembler& b) { b.PushB(false).Conv(VMT_BOOL, VMT_VAR); }});
                                   if (c.setLater) Do(a, "rollback_set_player_prefs", {text});
                                   Print(a, "rb made", {});
                                   Do(a, "game_end");
                               }}});
        g.rooms = {RoomWithInstancesLayer({{.objectIndex = 0, .id = 100001}})};
        RunResult run = RunGame(g, dir, "rb ");
        ASSERT_FALSE(run.child.timedOut) << run.all;
        const size_t error = run.all.find("ERROR!!! :: ");
        if (*c.message) {
            ASSERT_NE(error, std::string::npos) << run.all;
            EXPECT_NE(run.all.find(c.message, error), std::string::npos) << run.all;
        } else {
            EXPECT_EQ(error, std::string::npos) << run.all;
            EXPECT_EQ(run.lines, std::vector<std::string>{"rb made"}) << run.all;
        }
        EXPECT_EQ(run.all.find("can be sent"), std::string::npos) << run.all;
    }
}

}  // namespace

namespace {
// A managed instance refused before the rollback start takes its id as it is made (the next
// instance has the id after it) and, when the error is caught, leaves no instance behind in its
// object's lists.
TEST_F(RunnerRollback, ARefusedManagedInstanceTakesItsIdAndLeavesNothing)
{
    Game g;
    g.header.major = 1;
    g.Object("obj_spawned", {});
    g.objects.back().managed = true;
    g.Object("obj_plain", {});
    g.Object("obj_ctrl", {{EV_CREATE, 0,
                           [](VMAssembler& a) {
                               Do(a, "rollback_use_manual_start");
                               Do(a, "rollback_create_game", {D(1), [](VMAssembler& b) { b.PushB(false).Conv(VMT_BOOL, VMT_VAR); }});
                           }},
                          {EV_STEP, 0, [](VMAssembler& a) {
                               TryCatch(
                                   a, [](VMAssembler& b) { Do(b, "instance_create_depth", {D(0), D(0), D(0), D(0)}); }, {},
                                   [](VMAssembler& b) {
                                       Print(b, "rb caught spawned={0} next={1}",
                                             {Result("instance_number", {D(0)}),
                                              Result("real", {Result("instance_create_depth", {D(0), D(0), D(0), D(1)})})});
                                   });
                               Do(a, "game_end");
                           }}});
    g.rooms = {RoomWithInstancesLayer({{.objectIndex = 2, .id = 100001}})};
    RunResult run = RunGame(g, dir, "rb ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.lines, std::vector<std::string>{"rb caught spawned=0 next=100003"}) << run.all;
}

// A player count outside 1..4 is an error the game meets at the call: caught, it leaves the
// built-in before any session is made, whatever the count; the game goes on without a session
// and ends normally (a count no memory holds asks for nothing).
TEST_F(RunnerRollback, APlayerCountOutOfRangeRaisesBeforeAnySessionIsMade)
{
    Game g;
    g.header.major = 1;
    g.Object("obj_player", {{EV_CREATE, 0, [](VMAssembler&) {}}});
    g.objects.back().managed = true;
    g.Object("obj_ctrl", {{EV_CREATE, 0, [](VMAssembler& a) {
                               Do(a, "rollback_define_player", {D(0)});
                               for (const double players : {5.0, 2147483647.0}) {
                                   TryCatch(
                                       a, [players](VMAssembler& b) { Do(b, "rollback_create_game", {D(players)}); },
                                       [](VMAssembler& b) { Print(b, "rb not raised"); },
                                       [](VMAssembler& b) {
                                           Print(b, "rb caught {0} running={1}",
                                                 {CaughtMessage(), V(-6, "rollback_game_running")});
                                       });
                               }
                               Do(a, "game_end");
                           }}});
    g.rooms = {RoomWithInstancesLayer({{.objectIndex = 1, .id = 100001}})};
    RunResult run = RunGame(g, dir, "rb ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{
                             "rb caught rollback_create_game, number of players set to 5 but must be in the range 1 to 4. running=0",
                             "rb caught rollback_create_game, number of players set to 2147483647 but must be in the range 1 to 4. running=0"}))
        << run.all;
    EXPECT_EQ(run.all.find("Starting in local synctest mode"), std::string::npos) << run.all;
}
}  // namespace
