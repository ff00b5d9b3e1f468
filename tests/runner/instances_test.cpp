// Instances through the frame loop of a running game: the order of the list-driven event passes,
// instance_number while lists are pending, instance_change, paths from the data file with their
// End Of Path event, and the resource counts of debug_event.
#include <gtest/gtest.h>

#include "tests/support/DataFileWriter_Assets.h"
#include "tests/support/ImageEncode.h"
#include "tests/support/RunnerGame.h"

using namespace rungame;

namespace {

// Gives each test the same frame: a game is described in a Game value, its events are assembled as
// VM code, and RunGame runs it as a child process whose printed lines are compared in order. The
// word every message of a test starts with, such as "order ", is also the prefix handed to
// RunGame, so run.lines holds just those messages while run.all keeps the whole output for
// failures. Objects are addressed by index, in the order of the g.Object calls, so moving such a
// call changes what the numbers in the scripts mean.
class RunnerInstances : public RunnerTestBase {
protected:
    // The prefix names this suite's working directory, which the tests then use as dir.
    RunnerInstances() : RunnerTestBase("zk_runner_instances_") {}
};

// The frame count of obj_ctrl's Step (self variable "frame"), counted from 1.
void CountFrame(VMAssembler& a)
{
    // The target -1 is self, so each instance counts for itself. The variable is read before it is
    // written, which is why the Create events set frame to 0 first; the first Step then sees 1.
    // Call it once per Step and ahead of the OnFrame blocks, which compare against the new value.
    a.PushV(-1, "frame").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-1, "frame");
}

// if (frame == n) { body }
void OnFrame(VMAssembler& a, double n, const std::function<void(VMAssembler&)>& body)
{
    // The body is assembled straight into the calling event, between the test and the label it
    // jumps to when the frame differs. Since body runs during assembly and not in the game, its
    // lambda may capture locals by reference. Blocks for different n in one Step exclude each
    // other, as frame does not change between them.
    int skip = a.Label();
    a.PushV(-1, "frame").PushD(n).Set(3, VMT_DOUBLE, VMT_VAR).Bf(skip);
    body(a);
    a.Bind(skip);
}

// The alarm is set to 1 in Create, so it runs out in the first frame, ahead of that frame's Step
// pass. One frame is therefore enough to see all three passes.
TEST_F(RunnerInstances, StepAndAlarmGoObjectByObjectWhileRoomEventsFollowTheRoomsList)
{
    // Objects 0 and 1 placed alternately, object 1 first: the Step and Alarm passes take object
    // 0's instances first; Room Start (every instance) takes the room's order.
    Game g;
    for (const char* name : {"obj_a", "obj_b"}) {
        // The tag is copied into each lambda, so the event code does not depend on the loop
        // variable still being there when it is assembled.
        std::string tag = name;
        g.Object(name, {
            {EV_CREATE, 0, [](VMAssembler& a) { a.PushShort(1).Pop(-1, "alarm", VMT_INT); }},
            {EV_OTHER, 4, [tag](VMAssembler& a) { Print(a, "order room start " + tag + " {0}", {V(-1, "x")}); }},
            {EV_ALARM, 0, [tag](VMAssembler& a) { Print(a, "order alarm " + tag + " {0}", {V(-1, "x")}); }},
            {EV_STEP, 0, [tag](VMAssembler& a) {
                 Print(a, "order step " + tag + " {0}", {V(-1, "x")});
                 // The last instance of the pass ends the game.
                 int skip = a.Label();
                 // x doubles as the instance's mark. The Step pass goes 2, 4 (object 0), then 1, 3
                 // (object 1), so x == 3 is the last one; ending the game at any other would leave
                 // it open whether the rest of the pass still runs.
                 a.PushV(-1, "x").PushD(3).Set(3, VMT_DOUBLE, VMT_VAR).Bf(skip);
                 Do(a, "game_end");
                 a.Bind(skip);
             }},
        });
    }
    datafile::RoomSpec r;
    // Room order is x = 1, 2, 3, 4 with objects 1, 0, 1, 0. A pass by room order prints 1 2 3 4
    // and a pass by object prints 2 4 1 3, so the two cannot be mistaken for each other.
    r.instances = {{.x = 1, .objectIndex = 1, .id = 100001},
                   {.x = 2, .objectIndex = 0, .id = 100002},
                   {.x = 3, .objectIndex = 1, .id = 100003},
                   {.x = 4, .objectIndex = 0, .id = 100004}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "order ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    const std::vector<std::string> expected = {
        "order room start obj_b 1", "order room start obj_a 2", "order room start obj_b 3", "order room start obj_a 4",
        "order alarm obj_a 2",      "order alarm obj_a 4",      "order alarm obj_b 1",      "order alarm obj_b 3",
        "order step obj_a 2",       "order step obj_a 4",       "order step obj_b 1",       "order step obj_b 3",
    };
    EXPECT_EQ(run.lines, expected) << run.all;
}

// Follows one count through three frames: deactivation takes effect in instance_number at once,
// and so do activation and a change of object, even though the instance lists are only brought up
// to date between frames.
TEST_F(RunnerInstances, InstanceNumberCountsPendingActivationsAndChanges)
{
    Game g;
    g.Object("obj_item", {});
    g.Object("obj_other", {});
    g.Object("obj_ctrl", {{EV_CREATE, 0, [](VMAssembler& a) { Set(a, -1, "frame", D(0)); }},
                          {EV_STEP, 0, [](VMAssembler& a) {
                               CountFrame(a);
                               OnFrame(a, 1, [](VMAssembler& b) {
                                   // The number 0 is the object index of obj_item, so both of its
                                   // instances go at once and the count drops from 2 to 0 within
                                   // the same event.
                                   Do(b, "instance_deactivate_object", {D(0)});
                                   Print(b, "count deactivated {0}", {Result("instance_number", {D(0)})});
                               });
                               OnFrame(a, 2, [](VMAssembler& b) {
                                   // By now the lists have been updated, so this shows that the 0
                                   // of the first frame was no passing state.
                                   Print(b, "count still deactivated {0}", {Result("instance_number", {D(0)})});
                                   Do(b, "instance_activate_object", {D(0)});
                                   Print(b, "count activation pending {0}", {Result("instance_number", {D(0)})});
                                   // with (obj_item) instance_change(obj_other, false)
                                   int body = b.Label(), done = b.Label();
                                   // A with loop in VM form: PushEnv picks the instances and jumps
                                   // to done when there are none, and PopEnv returns to body for
                                   // the next one. Inside the loop self is the visited instance,
                                   // so instance_change acts on it and not on obj_ctrl.
                                   b.PushI(0).PushEnv(done);
                                   b.Bind(body);
                                   // The second argument 0 asks for no events. Both items were
                                   // activated only a few calls earlier, so the result item=0
                                   // other=2 also shows that the loop visits instances whose
                                   // activation is still pending.
                                   Do(b, "instance_change", {D(1), D(0)});
                                   b.Bind(done).PopEnv(body);
                                   Print(b, "count changed item={0} other={1}",
                                         {Result("instance_number", {D(0)}), Result("instance_number", {D(1)})});
                               });
                               OnFrame(a, 3, [](VMAssembler& b) {
                                   // The same counts are asked for again after the lists have
                                   // taken in the changes: an instance counted both as pending and
                                   // as listed would show here as a number above 2.
                                   Print(b, "count next frame item={0} other={1}",
                                         {Result("instance_number", {D(0)}), Result("instance_number", {D(1)})});
                                   Do(b, "game_end");
                               });
                           }}});
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 2, .id = 100001}, {.objectIndex = 0, .id = 100002}, {.objectIndex = 0, .id = 100003}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "count ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    const std::vector<std::string> expected = {
        "count deactivated 0", "count still deactivated 0", "count activation pending 2",
        "count changed item=0 other=2", "count next frame item=0 other=2"};
    EXPECT_EQ(run.lines, expected) << run.all;
}

// With events asked for, the order is Destroy and Clean Up of the old object, then Pre-Create and
// Create of the new one, all inside the instance_change call. The calling Step event of obj_a then
// goes on to its end with the instance already being an obj_b.
TEST_F(RunnerInstances, InstanceChangeTakesTheNewObjectAndRunsItsEventsWhenAsked)
{
    Game g;
    g.Object("obj_a", {
        {EV_DESTROY, 0, [](VMAssembler& a) { Print(a, "change destroy a"); }},
        {EV_CLEANUP, 0, [](VMAssembler& a) { Print(a, "change clean up a"); }},
        {EV_STEP, 0, [](VMAssembler& a) {
             Print(a, "change step a solid={0} visible={1}", {V(-1, "solid"), V(-1, "visible")});
             // The arguments are object 1 and events on. The Print before it and the one after it
             // show the same instance's solid and visible, which pass from 0 and 1 to 1 and 0.
             Do(a, "instance_change", {D(1), D(1)});
             Print(a, "change now object={0} solid={1} visible={2}",
                   {V(-1, "object_index"), V(-1, "solid"), V(-1, "visible")});
         }},
    });
    // back() is the object added last, so this has to stand before the next g.Object call. The
    // flags of the two objects are opposites, so a property that was not taken over would show in
    // the output.
    g.objects.back().visible = true;
    g.Object("obj_b", {
        {EV_PRECREATE, 0, [](VMAssembler& a) { Print(a, "change precreate b"); }},
        {EV_CREATE, 0, [](VMAssembler& a) { Print(a, "change create b"); }},
        {EV_STEP, 0, [](VMAssembler& a) {
             Print(a, "change step b");
             Do(a, "game_end");
         }},
    });
    g.objects.back().visible = false;
    g.objects.back().solid = true;
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "change ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    const std::vector<std::string> expected = {
        "change step a solid=0 visible=1", "change destroy a", "change clean up a", "change precreate b",
        "change create b", "change now object=1 solid=1 visible=0", "change step b"};
    EXPECT_EQ(run.lines, expected) << run.all;
}

// A PATH chunk of one straight path from (0, 0) to (8, 0).
void AddPath(Game& g)
{
    // The callback adds the chunk when the data file is written. The path gets index 0, which is
    // what path_start is given.
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        datafile::ChunkWriter& c = w.Chunk("PATH");
        // One path, then a reference to its entry. The count and the reference take four bytes
        // each, so the entry starts at offset 8, right behind them.
        c.U32(1).Ref(c.At(8));
        c.Str("path_line").I32(0).U32(0).I32(4).I32(2);  // name, kind (straight), closed, precision, points
        // Each point is x, y and a speed factor in percent: (0, 0) and (8, 0), both at 100, so an
        // instance moves at exactly the path speed it was given.
        c.F32(0).F32(0).F32(100).F32(8).F32(0).F32(100);
    });
}

// The path is 8 long and the speed is 4, so the walker gets to the end after two steps of motion.
// The event must see the end position itself, x=8, and not the place before the last step.
TEST_F(RunnerInstances, PathsFromTheDataFileRunToTheirEndEvent)
{
    Game g;
    AddPath(g);
    g.Object("obj_walker", {
        {EV_CREATE, 0, [](VMAssembler& a) { Do(a, "path_start", {D(0), D(4), D(0), D(1)}); }},
        {EV_OTHER, 8, [](VMAssembler& a) {
             Print(a, "path end at x={0}", {V(-1, "x")});
             Do(a, "game_end");
         }},
    });
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "path ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"path end at x=8"})) << run.all;
}

// A path point with a speed factor of 0 holds an instance that sits on it: an instance held at
// either end of its path with a path speed still set reaches that end again every step.
TEST_F(RunnerInstances, AnInstanceHeldAtAnEndOfItsPathGetsEndOfPathEveryStep)
{
    // One run of the test. The factors are those of the first and the last path point in percent,
    // and the sign of speed decides at which end the instance begins: 4 starts it at x = 0, -4 at
    // x = 8.
    struct Case {
        const char* name;
        float startFactor, endFactor, speed;
        float x;  // where it is held
    };
    const Case cases[] = {{"held at the start", 0, 100, 4, 0}, {"held at the end", 100, 0, -4, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Game g;
        // Captures the case by value, so the callback holds its own copy and does not depend on
        // the loop's reference.
        g.extraChunks.push_back([c](datafile::DataFileWriter& w) {
            datafile::ChunkWriter& ch = w.Chunk("PATH");
            ch.U32(1).Ref(ch.At(8));
            ch.Str("path_stall").I32(0).U32(0).I32(4).I32(2);
            // Same layout as in AddPath, but one of the two factors is 0. Motion is the path speed
            // times the factor at the current point, so at that point it comes to 0.
            ch.F32(0).F32(0).F32(c.startFactor).F32(8).F32(0).F32(c.endFactor);
        });
        const double speed = c.speed;
        g.Object("obj_walker", {
            {EV_CREATE, 0, [speed](VMAssembler& a) {
                 Set(a, -1, "frame", D(0));
                 Do(a, "path_start", {D(0), D(speed), D(0), D(1)});
             }},
            {EV_STEP, 0, [](VMAssembler& a) {
                 CountFrame(a);
                 // The walker never gets away from the end, so the count of frames has to stop the
                 // game.
                 OnFrame(a, 3, [](VMAssembler& b) { Do(b, "game_end"); });
             }},
            {EV_OTHER, 8, [](VMAssembler& a) {
                 // path_index is printed to show that the end action 0 has not taken the path away
                 // from the instance.
                 Print(a, "path end frame={0} x={1} index={2}", {V(-1, "frame"), V(-1, "x"), V(-1, "path_index")});
             }},
        });
        datafile::RoomSpec r;
        r.instances = {{.objectIndex = 0, .id = 100001}};
        g.rooms = {r};
        RunResult run = RunGame(g, dir, "path ");
        ASSERT_FALSE(run.child.timedOut) << run.all;
        // The cast to int is needed because std::to_string of a float gives "8.000000", while the
        // game prints a whole number as "8".
        const std::string at = " x=" + std::to_string(static_cast<int>(c.x)) + " index=0";
        // The game end asked for in the third Step holds back that frame's motion.
        EXPECT_EQ(run.lines, (std::vector<std::string>{"path end frame=1" + at, "path end frame=2" + at}))
            << run.all;
    }
}

// A point count that cannot be true has to be refused while loading, with a message that names the
// chunk, and must not lead to a read past the file or a crash.
TEST_F(RunnerInstances, DamagedPathChunkEndsStartUpWithAMessage)
{
    Game g;
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        datafile::ChunkWriter& c = w.Chunk("PATH");
        c.U32(1).Ref(c.At(8));
        // At three 4-byte floats a point, the count asks for 12,000,000 bytes of points, and none
        // follow.
        c.Str("path_line").I32(0).U32(0).I32(4).I32(1000000);  // far more points than the file holds
    });
    // The rest of the game is complete, with an object and an empty room, so the path chunk is the
    // reason for the load to fail.
    g.Object("obj_main", {});
    g.rooms = {datafile::RoomSpec{}};
    // The text is searched in run.all here, so no prefix is needed to pick out lines.
    RunResult run = RunGame(g, dir, "", {"-headless"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    // Signal 0 means that the child ended by itself and was not killed by a crash.
    EXPECT_EQ(run.child.signal, 0);
    // The load fails: no game starts, and the pass ends normally.
    EXPECT_NE(run.all.find("Failed to load the game\n"), std::string::npos) << run.all;
    // Run_Start must be absent: its line would mean that the game was started in spite of the
    // failed load.
    EXPECT_EQ(run.all.find("Run_Start\n"), std::string::npos) << run.all;
    EXPECT_NE(run.all.find("PATH"), std::string::npos) << run.all;
}

// Both instances print the whole set from their Create event, which is why the expected lines come
// twice. The instance count is 2 already in the first Create, so the room's instances are all in
// place before the first of these events runs.
TEST_F(RunnerInstances, ResourceCountsNameRoomsPathsTimeLinesTimeSourcesAndInstances)
{
    Game g;
    AddPath(g);
    g.Object("obj_main", {{EV_CREATE, 0, [](VMAssembler& a) {
                               // The returned struct is kept in a variable of the instance, so the
                               // fields can be read from it one by one by name.
                               Set(a, -1, "counts", Result("debug_event", {S("ResourceCounts"), D(1)}));
                               // This loop runs while the event is assembled and leaves five Print
                               // sequences in the code; the game itself has no loop.
                               for (const char* key : {"roomCount", "pathCount", "timelineCount", "timeSourceCount",
                                                       "instanceCount"})
                                   Print(a, std::string("counts ") + key + "={0}",
                                         {Result("variable_struct_get", {V(-1, "counts"), S(key)})});
                           }}});
    datafile::RoomSpec r0, r1;
    // Only the first room holds instances, and the second is never entered. It is counted all the
    // same, since roomCount goes by the rooms in the data file.
    r0.instances = {{.objectIndex = 0, .id = 100001}, {.objectIndex = 0, .id = 100002}};
    g.rooms = {r0, r1};
    // No event calls game_end here, so the run must come to its end by itself for timedOut to stay
    // false.
    RunResult run = RunGame(g, dir, "counts ", {"-headless"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    const std::vector<std::string> expected = {"counts roomCount=2", "counts pathCount=1", "counts timelineCount=0",
                                               "counts timeSourceCount=0", "counts instanceCount=2",
                                               "counts roomCount=2", "counts pathCount=1", "counts timelineCount=0",
                                               "counts timeSourceCount=0", "counts instanceCount=2"};
    EXPECT_EQ(run.lines, expected) << run.all;
}

// instance_copy: the copy joins its source's layer (so that it is drawn like any instance) and
// every later frame steps it.
TEST_F(RunnerInstances, ACopyJoinsItsSourcesLayer)
{
    Game g;
    // The copy is made without events (argument 0), so this Create does not run for it. If it did,
    // frame would go back to 0 and the copy would make a copy of its own.
    g.Object("obj_a", {{EV_CREATE, 0, [](VMAssembler& a) { Set(a, -1, "frame", D(0)); }},
                       {EV_STEP, 0, [](VMAssembler& a) {
                            CountFrame(a);
                            // Only the source copies: the copy is made with frame 1 already counted.
                            OnFrame(a, 1, [](VMAssembler& b) { Set(b, -1, "copy", Result("instance_copy", {D(0)})); });
                            OnFrame(a, 2, [](VMAssembler& b) {
                                Print(b, "copy layer={0} count={1}", {V(-1, "layer"), Result("instance_number", {D(0)})});
                            });
                            OnFrame(a, 3, [](VMAssembler& b) { Do(b, "game_end"); });
                        }}});
    g.header.lastInstanceId = 100001;  // the copy takes 100002
    datafile::RoomSpec r;
    r.entryVersion = 2;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    // Only the source is listed on the layer, whose id is 5. That the copy prints layer=5 too can
    // therefore not come from the room data.
    r.layers = {datafile::InstanceLayer("Inst", 5, {100001})};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "copy ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"copy layer=5 count=2", "copy layer=5 count=2"})) << run.all;
}

// instance_copy takes over the source's whole state: a copy made in its source's Destroy event
// carries the mark that its Destroy has run, so destroying the copy runs no second Destroy.
TEST_F(RunnerInstances, ACopyMadeInDestroyRunsNoSecondDestroy)
{
    Game g;
    g.Object("obj_a", {{EV_CREATE, 0, [](VMAssembler& a) {
                           Set(a, -1, "frame", D(0));
                           Set(a, -1, "role", D(0));
                       }},
                       {EV_DESTROY, 0, [](VMAssembler& a) {
                            Print(a, "copy destroy role={0}", {V(-1, "role")});
                            int skip = a.Label();
                            // Only role 0 may copy. Without this test a second Destroy would make
                            // yet another copy instead of just printing its line.
                            a.PushV(-1, "role").PushD(0).Set(3, VMT_DOUBLE, VMT_VAR).Bf(skip);
                            // The role is changed before the copy is made, so that the copy takes
                            // over role 1 and its output can be told from the source's.
                            Set(a, -1, "role", D(1));
                            Do(a, "instance_copy", {D(0)});
                            a.Bind(skip);
                        }},
                       {EV_STEP, 0, [](VMAssembler& a) {
                            CountFrame(a);
                            OnFrame(a, 1, [](VMAssembler& b) { Do(b, "instance_destroy"); });
                            // Only the copy counts to 2 (it took the source's count of 1).
                            OnFrame(a, 2, [](VMAssembler& b) {
                                Do(b, "instance_destroy");
                                // Still runs after the instance_destroy above it, as destroying
                                // self does not end the event. The expected count of 1 is the copy
                                // itself; the source is gone by now.
                                Print(b, "copy after role={0} count={1}", {V(-1, "role"), Result("instance_number", {D(0)})});
                                Do(b, "game_end");
                            });
                        }}});
    g.header.lastInstanceId = 100001;
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "copy ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"copy destroy role=0", "copy after role=1 count=1"})) << run.all;
}

// A damaged header whose instance counter lies below a placed instance's id: the next instance
// made still gets an id of its own, past every placed one.
TEST_F(RunnerInstances, ANewInstanceNeverTakesAPlacedInstancesId)
{
    Game g;
    g.Object("obj_a", {{EV_CREATE, 0, [](VMAssembler& a) { Set(a, -1, "frame", D(0)); }},
                       {EV_STEP, 0, [](VMAssembler& a) {
                            CountFrame(a);
                            OnFrame(a, 1, [](VMAssembler& b) {
                                // Position (0, 0), depth 0, object 1. obj_b has no events, so
                                // making it prints nothing.
                                Set(b, -1, "made", Result("instance_create_depth", {D(0), D(0), D(0), D(1)}));
                                // real() turns the instance references into plain numbers; printed
                                // directly they would carry the word "ref".
                                Print(b, "made id={0} placed={1}", {Result("real", {V(-1, "made")}), Result("real", {V(-1, "id")})});
                                Do(b, "game_end");
                            });
                        }}});
    g.Object("obj_b", {});
    g.header.lastInstanceId = 100000;  // below the placed ids
    datafile::RoomSpec r;
    // The highest id belongs to the second instance, not to the one that runs the script, so
    // looking only at the caller's id or at the first placed instance would not be enough.
    r.instances = {{.objectIndex = 0, .id = 100001}, {.objectIndex = 1, .id = 100007}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "made ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"made id=100008 placed=100001"})) << run.all;
}

// An instance that stops being solid leaves the collision tree at once, whether a script clears
// solid or instance_change takes a non-solid object (neither object has collision events or is
// queried); one that becomes solid enters it by the next collision stage.
TEST_F(RunnerInstances, AnInstanceThatStopsBeingSolidLeavesTheCollisionTree)
{
    Game g;
    // Sprite 0, a 16 x 16 box: an instance without a sprite has no area to enter the tree with.
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        datafile::SpriteSpec s;
        s.name = "spr_box";
        s.width = s.height = 16;
        s.bboxMode = 2;
        // The right and bottom edges are inclusive, so 0 to 15 makes a box 16 wide and 16 high.
        s.bboxRight = s.bboxBottom = 15;
        datafile::ChunkWriter& sprt = datafile::WriteSprites(w, {s});
        // Fills the chunk up to a multiple of 4: a size of 10 gets 2 zero bytes. The outer % 4
        // turns the 4 that a size of 8 would give into 0.
        sprt.Zeros((4 - sprt.Size() % 4) % 4);
    });
    g.Object("obj_write", {{EV_CREATE, 0, [](VMAssembler& a) {
                               Set(a, -1, "frame", D(0));
                               Set(a, -1, "solid", D(1));
                           }},
                           {EV_STEP, 0, [](VMAssembler& a) {
                                CountFrame(a);
                                OnFrame(a, 2, [](VMAssembler& b) {
                                    Print(b, "tree write before={0}", {V(-1, "in_collision_tree")});
                                    Set(b, -1, "solid", D(0));
                                    // Read in the same event as the write, with no collision stage
                                    // in between, so a removal left until the next stage would
                                    // still print 1.
                                    Print(b, "tree write after={0}", {V(-1, "in_collision_tree")});
                                });
                                OnFrame(a, 3, [](VMAssembler& b) {
                                    // One collision stage later the instance must still be out:
                                    // the stage may not put it back.
                                    Print(b, "tree write next={0}", {V(-1, "in_collision_tree")});
                                    Do(b, "game_end");
                                });
                            }}});
    g.Object("obj_wall", {{EV_CREATE, 0, [](VMAssembler& a) { Set(a, -1, "frame", D(0)); }},
                          {EV_STEP, 0, [](VMAssembler& a) {
                               CountFrame(a);
                               OnFrame(a, 2, [](VMAssembler& b) {
                                   Print(b, "tree change before={0}", {V(-1, "in_collision_tree")});
                                   // Object 2 is obj_plain, which is not solid. From here on the
                                   // instance has no Step event, so only obj_write goes on to
                                   // frame 3.
                                   Do(b, "instance_change", {D(2), D(0)});
                                   Print(b, "tree change after={0} solid={1}", {V(-1, "in_collision_tree"), V(-1, "solid")});
                               });
                           }}});
    g.objects.back().solid = true;
    g.Object("obj_plain", {});
    // obj_plain gets the sprite too. The changed instance keeps an area, so it leaves the tree for
    // its solidity and not for a lost sprite.
    for (datafile::ObjectSpec& o : g.objects) o.sprite = 0;
    datafile::RoomSpec r;
    // The boxes lie at x 0 to 15 and 100 to 115 and never touch. obj_wall is placed first but
    // prints second, since the Step pass takes object 0 first.
    r.instances = {{.objectIndex = 1, .id = 100001}, {.x = 100, .objectIndex = 0, .id = 100002}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "tree ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    const std::vector<std::string> expected = {"tree write before=1",  "tree write after=0",
                                               "tree change before=1", "tree change after=0 solid=0",
                                               "tree write next=0"};
    EXPECT_EQ(run.lines, expected) << run.all;
}

// move_and_collide does not move for a vector shorter than the comparison epsilon on both
// axes: the epsilon a game set with math_set_epsilon, not the default.
TEST_F(RunnerInstances, MoveAndCollideIgnoresMovesBelowTheGamesEpsilon)
{
    Game g;
    g.Object("obj_mover", {{EV_CREATE, 0, [](VMAssembler& a) {
                               Do(a, "math_set_epsilon", {D(0.5)});
                               for (double dx : {0.25, 0.75}) {
                                   // The target -3 is all. The mover is the only instance and does
                                   // not hit itself, so the array of hits is empty both times.
                                   Set(a, -1, "hits", Result("move_and_collide", {D(dx), D(0), D(-3)}));
                                   Print(a, "mac x={0} hits={1}", {V(-1, "x"), Result("array_length", {V(-1, "hits")})});
                               }
                               Do(a, "game_end");
                           }}});
    datafile::RoomSpec r;
    r.instances = {{.x = 10, .objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "mac ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"mac x=10 hits=0", "mac x=10.75 hits=0"})) << run.all;
}

// instance_id_get(n) gives what the variable instance_id[n] holds: the id as a number.
TEST_F(RunnerInstances, InstanceIdGetGivesTheVariablesValue)
{
    Game g;
    g.Object("obj_a", {{EV_CREATE, 0, [](VMAssembler& a) {
                           Print(a, "idget {0} {1} {2}",
                                 {Result("typeof", {Result("instance_id_get", {D(0)})}), Result("instance_id_get", {D(0)}),
                                  Result("instance_id_get", {D(5)})});
                           Do(a, "game_end");
                       }}});
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "idget ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"idget number 100001 -4"})) << run.all;
}

}  // namespace

namespace {

// The exists test with a number as its target asks every live instance the number names, not
// only the first; a destroyed instance no longer counts.
TEST_F(RunnerInstances, VariableExistsAsksEveryLiveInstanceOfTheTarget)
{
    Game g;
    g.Object("obj_item", {});
    g.Object("obj_ctrl", {{EV_CREATE, 0, [](VMAssembler& a) {
                               Do(a, "variable_instance_set", {D(100002), S("tag"), D(1)});
                               // The three functions share one expectation: given a number as the
                               // target, each of them answers for the instances it names.
                               for (const char* name : {"variable_instance_exists", "variable_struct_exists", "struct_exists"})
                                   Print(a, std::string("vx ") + name + " object={0} all={1} first={2} second={3}",
                                         {Result(name, {D(0), S("tag")}), Result(name, {D(-3), S("tag")}),
                                          Result(name, {D(100001), S("tag")}), Result(name, {D(100002), S("tag")})});
                               // Destroys the only holder of the variable. The questions after it
                               // come in the same event, so an instance that is merely waiting to
                               // be removed must already be passed over.
                               Do(a, "instance_destroy", {D(100002)});
                               Print(a, "vx destroyed object={0} all={1} id={2}",
                                     {Result("variable_instance_exists", {D(0), S("tag")}),
                                      Result("variable_instance_exists", {D(-3), S("tag")}),
                                      Result("variable_instance_exists", {D(100002), S("tag")})});
                               Do(a, "game_end");
                           }}});
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}, {.objectIndex = 0, .id = 100002}, {.objectIndex = 1, .id = 100003}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "vx ", {"-headless"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    const std::vector<std::string> expected = {
        "vx variable_instance_exists object=1 all=1 first=0 second=1",
        "vx variable_struct_exists object=1 all=1 first=0 second=1",
        "vx struct_exists object=1 all=1 first=0 second=1",
        "vx destroyed object=0 all=0 id=0",
    };
    EXPECT_EQ(run.lines, expected) << run.all;
}

// with (id) finds the instance by its id, wherever it waits: one activated earlier in the frame
// is visited although the lists have not taken it back yet; one still deactivated, one destroyed
// earlier in the frame and an id that names nothing are not.
TEST_F(RunnerInstances, WithOverAnInstanceIdFindsItByItsId)
{
    // Assembles a with over a single id. The body prints only when an instance is visited, so an
    // id that is not found leaves no line. The event lambdas hold this by reference, which works
    // because it lives until the test returns, after RunGame.
    auto withId = [](VMAssembler& b, int id) {
        int body = b.Label(), done = b.Label();
        b.PushI(id).PushEnv(done);
        b.Bind(body);
        Print(b, "withid {0} x={1}", {D(id), V(-1, "x")});
        b.Bind(done).PopEnv(body);
    };
    Game g;
    g.Object("obj_item", {});
    g.Object("obj_other", {});
    g.Object("obj_ctrl", {{EV_CREATE, 0, [](VMAssembler& a) { Set(a, -1, "frame", D(0)); }},
                          {EV_STEP, 0, [&withId](VMAssembler& a) {
                               CountFrame(a);
                               OnFrame(a, 1, [](VMAssembler& b) {
                                   Do(b, "instance_deactivate_object", {D(0)});
                                   Do(b, "instance_deactivate_object", {D(100005)});
                               });
                               OnFrame(a, 2, [&withId](VMAssembler& b) {
                                   // Only obj_item is activated again, so 100005, an obj_other,
                                   // stays deactivated.
                                   Do(b, "instance_activate_object", {D(0)});
                                   Do(b, "instance_destroy", {D(100004)});
                                   for (int id : {100002, 100003, 100004, 100005, 100009}) withId(b, id);
                                   // Shows that the script got past all five loops, so the missing
                                   // lines are skipped instances and not an event that broke off.
                                   Print(b, "withid done");
                                   Do(b, "game_end");
                               });
                           }}});
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 2, .id = 100001},
                   {.x = 2, .objectIndex = 0, .id = 100002},
                   {.x = 3, .objectIndex = 0, .id = 100003},
                   {.x = 4, .objectIndex = 1, .id = 100004},
                   {.x = 5, .objectIndex = 1, .id = 100005}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "withid ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    const std::vector<std::string> expected = {"withid 100002 x=2", "withid 100003 x=3", "withid done"};
    EXPECT_EQ(run.lines, expected) << run.all;
}

// with (object) gathers the object's and its descendants' instances in the order their lists
// hold them, newest first: an instance activated again, or changed into the object, rejoins as
// the newest. Three or more are visited from the last gathered back (oldest first), two in the
// gathered order.
TEST_F(RunnerInstances, WithOverAnObjectFollowsTheOrderInstancesJoinedItsList)
{
    auto withObject = [](VMAssembler& b, int object, const char* tag) {
        int body = b.Label(), done = b.Label();
        b.PushI(object).PushEnv(done);
        b.Bind(body);
        Print(b, std::string("order ") + tag + " {0}", {Result("real", {V(-1, "id")})});
        b.Bind(done).PopEnv(body);
    };
    Game g;
    g.Object("obj_parent", {});
    // The last argument is the parent's object index, so instances of obj_child are also found
    // under object 0.
    g.Object("obj_child", {}, 0);
    g.Object("obj_pair", {});
    g.Object("obj_ctrl", {{EV_CREATE, 0, [](VMAssembler& a) { Set(a, -1, "frame", D(0)); }},
                          {EV_STEP, 0, [&withObject](VMAssembler& a) {
                               CountFrame(a);
                               OnFrame(a, 1, [](VMAssembler& b) {
                                   Do(b, "instance_deactivate_object", {D(100002)});
                                   // with (100005) instance_change(obj_parent, false)
                                   int body = b.Label(), done = b.Label();
                                   // Uses an id and not object 2, so that just one of the three
                                   // obj_pair instances changes and two remain for the second
                                   // loop.
                                   b.PushI(100005).PushEnv(done);
                                   b.Bind(body);
                                   Do(b, "instance_change", {D(0), D(0)});
                                   b.Bind(done).PopEnv(body);
                               });
                               // Comes a frame after the deactivation and a frame before the
                               // loops, so the instance really leaves the list, and has rejoined
                               // it by the time the order is read.
                               OnFrame(a, 2, [](VMAssembler& b) { Do(b, "instance_activate_object", {D(100002)}); });
                               OnFrame(a, 3, [&withObject](VMAssembler& b) {
                                   withObject(b, 0, "family");
                                   withObject(b, 2, "pair");
                                   Do(b, "game_end");
                               });
                           }}});
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 3, .id = 100001},
                   {.objectIndex = 0, .id = 100002},
                   {.objectIndex = 1, .id = 100003},
                   {.objectIndex = 0, .id = 100004},
                   {.objectIndex = 2, .id = 100005},
                   {.objectIndex = 2, .id = 100006},
                   {.objectIndex = 2, .id = 100007}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "order ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    const std::vector<std::string> expected = {
        "order family 100003", "order family 100004", "order family 100005", "order family 100002",
        "order pair 100007",   "order pair 100006"};
    EXPECT_EQ(run.lines, expected) << run.all;
}

// instance_find walks an object's instance list oldest first, then the instances changed into
// the object this frame; one changed out of it this frame still sits in its old list. Its result
// is printed as the id found (real(ref)). distance_to_object and instance_exists walk the same
// instances.
TEST_F(RunnerInstances, InstanceFindFollowsTheObjectsListAndItsPendingChanges)
{
    // Builds the nested call real(instance_find(object, n)). When nothing is found the result is
    // -4 (noone), which prints as that number.
    auto find = [](int object, int n) { return Result("real", {Result("instance_find", {D(object), D(n)})}); };
    Game g;
    g.Object("obj_p", {});
    g.Object("obj_q", {});
    g.Object("obj_ctrl", {{EV_CREATE, 0, [](VMAssembler& a) { Set(a, -1, "frame", D(0)); }},
                          {EV_STEP, 0, [&find](VMAssembler& a) {
                               CountFrame(a);
                               OnFrame(a, 1, [&find](VMAssembler& b) {
                                   // with (obj_p) instance_change(obj_q, false)
                                   int body = b.Label(), done = b.Label();
                                   b.PushI(0).PushEnv(done);
                                   b.Bind(body);
                                   Do(b, "instance_change", {D(1), D(0)});
                                   b.Bind(done).PopEnv(body);
                                   Print(b, "find pending p0={0} q0={1} q1={2} q2={3}",
                                         {find(0, 0), find(1, 0), find(1, 1), find(1, 2)});
                                   // obj_ctrl stands at x = 0 and no object has a sprite, so the
                                   // distance is the plain difference in x: 30 to the instance
                                   // still in obj_p's list.
                                   Print(b, "find pending distance p={0} exists p={1} q={2}",
                                         {Result("distance_to_object", {D(0)}), Result("instance_exists", {D(0)}),
                                          Result("instance_exists", {D(1)})});
                               });
                               OnFrame(a, 2, [&find](VMAssembler& b) {
                                   Print(b, "find next frame p0={0} q0={1} q1={2} q2={3}",
                                         {find(0, 0), find(1, 0), find(1, 1), find(1, 2)});
                                   // With no obj_p left the distance is 1000000, the answer for no
                                   // instance. For obj_q it is the nearer of 30 and 60.
                                   Print(b, "find next frame distance p={0} q={1} exists p={2}",
                                         {Result("distance_to_object", {D(0)}), Result("distance_to_object", {D(1)}),
                                          Result("instance_exists", {D(0)})});
                                   // The target may also be an id, which finds that instance
                                   // itself; all (-3) begins with the first instance of the room,
                                   // and noone (-4) finds nothing.
                                   Print(b, "find id={0} all0={1} noone={2}",
                                         {Result("real", {Result("instance_find", {D(100002), D(0)})}), find(-3, 0),
                                          find(-4, 0)});
                                   Do(b, "game_end");
                               });
                           }}});
    datafile::RoomSpec r;
    // The obj_p instance comes first in the room, the obj_q one after it.
    r.instances = {{.objectIndex = 2, .id = 100001},
                   {.x = 30, .objectIndex = 0, .id = 100002},
                   {.x = 60, .objectIndex = 1, .id = 100003}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "find ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    const std::vector<std::string> expected = {
        "find pending p0=100002 q0=100003 q1=100002 q2=-4",
        "find pending distance p=30 exists p=1 q=1",
        "find next frame p0=-4 q0=100003 q1=100002 q2=-4",
        "find next frame distance p=1000000 q=30 exists p=0",
        "find id=100002 all0=100001 noone=-4"};
    EXPECT_EQ(run.lines, expected) << run.all;
}

// mp_grid_add_instances marks every live instance the target names, one activated this frame
// (still on the inactive list) included.
TEST_F(RunnerInstances, GridAddInstancesMarksAnInstanceActivatedThisFrame)
{
    Game g;
    g.Object("obj_p", {});
    g.Object("obj_ctrl", {{EV_CREATE, 0, [](VMAssembler& a) { Set(a, -1, "frame", D(0)); }},
                          {EV_STEP, 0, [](VMAssembler& a) {
                               CountFrame(a);
                               OnFrame(a, 1, [](VMAssembler& b) { Do(b, "instance_deactivate_object", {D(0)}); });
                               OnFrame(a, 2, [](VMAssembler& b) {
                                   Do(b, "instance_activate_object", {D(0)});
                                   // Ten by ten cells of 10 x 10 from (0, 0). The instance at (35,
                                   // 5) falls into column 35 / 10 = 3, row 5 / 10 = 0.
                                   Set(b, -1, "grid", Result("mp_grid_create", {D(0), D(0), D(10), D(10), D(10), D(10)}));
                                   Do(b, "mp_grid_add_instances", {V(-1, "grid"), D(0), D(0)});
                                   // A blocked cell reads -1 and a free one 0. Cell (0, 0) holds
                                   // obj_ctrl, which the target does not name, so it must stay
                                   // free.
                                   Print(b, "grid cell={0} empty={1}",
                                         {Result("mp_grid_get_cell", {V(-1, "grid"), D(3), D(0)}),
                                          Result("mp_grid_get_cell", {V(-1, "grid"), D(0), D(0)})});
                                   Do(b, "game_end");
                               });
                           }}});
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 1, .id = 100001}, {.x = 35, .y = 5, .objectIndex = 0, .id = 100002}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "grid ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.lines, std::vector<std::string>{"grid cell=-1 empty=0"}) << run.all;
}

// instance_destroy of an object also takes an instance changed into it earlier in the frame.
TEST_F(RunnerInstances, InstanceDestroyTakesAnInstanceChangedIntoTheObjectThisFrame)
{
    Game g;
    g.Object("obj_p", {});
    g.Object("obj_q", {{EV_DESTROY, 0, [](VMAssembler& a) { Print(a, "gone destroy {0}", {V(-1, "id")}); }}});
    g.Object("obj_ctrl", {{EV_STEP, 0, [](VMAssembler& a) {
                               // with (obj_p) instance_change(obj_q, false)
                               int body = a.Label(), done = a.Label();
                               a.PushI(0).PushEnv(done);
                               a.Bind(body);
                               // No events are asked for, so the change itself prints nothing, and
                               // each "gone destroy" line comes from the instance_destroy below.
                               Do(a, "instance_change", {D(1), D(0)});
                               a.Bind(done).PopEnv(body);
                               Do(a, "instance_destroy", {D(1)});
                               Print(a, "gone left p={0} q={1}",
                                     {Result("instance_number", {D(0)}), Result("instance_number", {D(1)})});
                               Do(a, "game_end");
                           }}});
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 2, .id = 100001}, {.objectIndex = 0, .id = 100002}, {.objectIndex = 1, .id = 100003}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "gone ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    const std::vector<std::string> expected = {"gone destroy ref 100003", "gone destroy ref 100002", "gone left p=0 q=0"};
    EXPECT_EQ(run.lines, expected) << run.all;
}

// position_destroy takes every instance of the room's active list whose area holds the point, one
// deactivated earlier in the same event (still on that list) included; instance_destroy of the
// same instance would pass it by.
TEST_F(RunnerInstances, PositionDestroyTakesAnInstanceDeactivatedThisFrame)
{
    Game g;
    // Sprite 0: a 16 x 16 box with one frame, so that its instances have an area.
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        // The page entries come first because the sprite needs the reference in pages[0] for its
        // frame.
        auto pages = datafile::WritePageEntries(w, {{.srcW = 16, .srcH = 16, .dstW = 16, .dstH = 16, .boundW = 16, .boundH = 16}});
        datafile::TextureSpec t;
        // Four bytes per pixel, all 255, give an opaque white 16 x 16 image.
        t.blob = imagefix::EncodePNG_RGBA(16, 16, std::vector<uint8_t>(16 * 16 * 4, 255));
        datafile::ChunkWriter& txtr = w.Textures({t});
        // Pads the chunk to a multiple of 4 bytes, and adds nothing when it already is one.
        txtr.Zeros((4 - txtr.Size() % 4) % 4);
        datafile::SpriteSpec s;
        s.name = "spr_box";
        s.width = s.height = 16;
        s.bboxRight = s.bboxBottom = 15;
        s.frames = {pages[0]};
        datafile::ChunkWriter& sprt = datafile::WriteSprites(w, {s});
        sprt.Zeros((4 - sprt.Size() % 4) % 4);
    });
    g.Object("obj_box", {{EV_DESTROY, 0, [](VMAssembler& a) { Print(a, "pd destroy {0}", {V(-1, "id")}); }}});
    g.objects.back().sprite = 0;
    g.Object("obj_ctrl", {{EV_CREATE, 0, [](VMAssembler& a) {
                              Do(a, "instance_deactivate_object", {D(100001)});
                              Do(a, "position_destroy", {D(8), D(8)});
                              // Off the point: stays.
                              Do(a, "position_destroy", {D(40), D(8)});
                              // instance_exists would say 0 for an instance that is only
                              // deactivated. Activating it first makes the 0 below mean that it
                              // was destroyed.
                              Do(a, "instance_activate_object", {D(100001)});
                              Print(a, "pd left {0} {1} {2}",
                                    {Result("instance_exists", {D(100001)}), Result("instance_exists", {D(100002)}),
                                     Result("instance_exists", {D(100003)})});
                              Do(a, "game_end");
                          }}});
    datafile::RoomSpec r;
    // obj_ctrl is placed last and has no sprite, so the point cannot hit it although it stands at
    // (0, 0) like the first two boxes.
    r.instances = {{.objectIndex = 0, .id = 100001},
                   {.objectIndex = 0, .id = 100002},
                   {.x = 100, .objectIndex = 0, .id = 100003},
                   {.objectIndex = 1, .id = 100004}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "pd ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    const std::vector<std::string> expected = {"pd destroy ref 100001", "pd destroy ref 100002", "pd left 0 0 1"};
    EXPECT_EQ(run.lines, expected) << run.all;
}

}  // namespace
