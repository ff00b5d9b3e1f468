// The runner as a child process on a writer-made game whose events print what runs: creation
// order with Pre-Create and Create, an inherited event, a persistent instance carried into the
// next room, alarms, Room Start / Room End / Game End order.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "Files/Code/VM_Assembler.h"
#include "tests/support/BytecodeAssembler.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/DataFileWriter.h"
#include "tests/support/RunnerGame.h"

namespace {
using namespace datafile;

// An event body: optional calls before, a printed tag, optional calls after, an optional alarm.
int Event(DataFileWriter& w, const std::string& name, const std::string& tag, const std::vector<std::string>& before,
          const std::vector<std::string>& after, int alarmSteps = -1)
{
    // Builds the body in a fixed order: calls in before, the printed tag, the alarm, calls in
    // after. The tag therefore shows up even when a call in after leaves the room or ends the
    // game.
    VMAssembler a(name);
    // The result of each call is popped, since nothing uses it and the stack has to be level again
    // for the next statement.
    for (const std::string& f : before) a.Call(f, 0).Popz();
    a.PushS("ev " + tag).Conv(VMT_STRING, VMT_VAR).Call("show_debug_message", 1).Popz();
    // The default of -1 writes no alarm at all. Other values go through a 16-bit push, so they
    // must stay within int16_t. Writing alarm without an index sets alarm 0, which the tests
    // handle as event {2, 0}.
    if (alarmSteps >= 0) a.PushShort(static_cast<int16_t>(alarmSteps)).Pop(-1, "alarm", VMT_INT);
    for (const std::string& f : after) a.Call(f, 0).Popz();
    a.Exit();
    // The returned code index is what callers put in the third field of an event entry, after the
    // event type and subtype.
    return w.AddCode(bytecode::ToCodeSpec(w, a));
}

// Gives an empty string when the file can't be opened, so a run that wrote no log adds nothing to
// the text.
std::string ReadText(const std::string& path)
{
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Alarms drive the run: ctrl0's alarm moves to the second room and ctrl1's alarm ends the game.
// Between them the keeper reports the game and room events, first in the room it was placed in and
// then in the one it was carried to.
TEST(RunnerRooms, EventOrderAcrossRoomsAndGameEnd)
{
    const std::string runner = RunnerPath();
    if (runner.empty()) GTEST_SKIP() << "ZK_RUNNER is not set";
    const std::string dir = MakeTempDir("zk_objects_runner_");
    ASSERT_FALSE(dir.empty());

    DataFileWriter w;
    HeaderSpec h;
    h.version = 15;
    h.major = 1;
    // Holds indices into the list given to w.Rooms; room_goto_next in ctrl0's alarm follows this
    // order from rm_first to rm_second.
    h.roomOrder = {0, 1};
    w.Header(h);
    ObjectSpec parent, child, keeper, ctrl0, ctrl1;
    parent.name = "obj_parent";
    parent.events = {{0, 0, Event(w, "ksl_Object_obj_parent_Create_0", "create parent", {}, {})}};
    child.name = "obj_child";
    // Parent is an object index, and an object's index is its position in the w.Objects call
    // below: parent 0, child 1, keeper 2, ctrl0 3, ctrl1 4. Reordering that list would break this
    // link and the objectIndex values in the rooms.
    child.parent = 0;
    // event_inherited is a before call, so the parent's Create prints ahead of the child's own
    // tag. The child therefore yields "precreate child", "create parent", "create child".
    child.events = {{14, 0, Event(w, "ksl_Object_obj_child_PreCreate_0", "precreate child", {}, {})},
                    {0, 0, Event(w, "ksl_Object_obj_child_Create_0", "create child", {"event_inherited"}, {})}};
    keeper.name = "obj_keeper";
    // Persistence carries the keeper into rm_second, which doesn't place one itself. Its Create
    // isn't run again there, so "create keeper" is expected once, while its room start is expected
    // twice.
    keeper.persistent = true;
    // Type 7 events are told apart by subtype: 2 is Game Start, 3 Game End, 4 Room Start and 5
    // Room End.
    keeper.events = {{0, 0, Event(w, "ksl_Object_obj_keeper_Create_0", "create keeper", {}, {})},
                     {7, 2, Event(w, "ksl_Object_obj_keeper_Other_2", "gamestart keeper", {}, {})},
                     {7, 4, Event(w, "ksl_Object_obj_keeper_Other_4", "roomstart keeper", {}, {})},
                     {7, 5, Event(w, "ksl_Object_obj_keeper_Other_5", "roomend keeper", {}, {})},
                     {7, 3, Event(w, "ksl_Object_obj_keeper_Other_3", "gameend keeper", {}, {})}};
    ctrl0.name = "obj_ctrl0";
    ctrl0.events = {{0, 0, Event(w, "ksl_Object_obj_ctrl0_Create_0", "create ctrl0", {}, {}, 2)},
                    {2, 0, Event(w, "ksl_Object_obj_ctrl0_Alarm_0", "alarm ctrl0", {}, {"room_goto_next"})}};
    ctrl1.name = "obj_ctrl1";
    ctrl1.events = {{0, 0, Event(w, "ksl_Object_obj_ctrl1_Create_0", "create ctrl1", {}, {}, 3)},
                    {2, 0, Event(w, "ksl_Object_obj_ctrl1_Alarm_0", "alarm ctrl1", {}, {"game_end"})}};
    w.Objects({parent, child, keeper, ctrl0, ctrl1});
    RoomSpec r0, r1;
    r0.name = "rm_first";
    // Creation follows the order of this list, which is why the expected tags run parent, child,
    // keeper, ctrl0.
    r0.instances = {{.objectIndex = 0, .id = 100001}, {.objectIndex = 1, .id = 100002},
                    {.objectIndex = 2, .id = 100003}, {.objectIndex = 3, .id = 100004}};
    r1.name = "rm_second";
    r1.instances = {{.objectIndex = 4, .id = 100005}};
    w.Rooms({r0, r1});
    const std::string game = dir + "/game.win";
    ASSERT_TRUE(WriteFileBytes(game, w.Build()));

    const std::string log = dir + "/debug.txt";
    ChildResult r = RunChild(runner, {"-game", game, "-debugoutput", log},
                             {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", "XDG_DATA_HOME=" + dir + "/xdg"},
                             30000);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::string text = r.out + r.err + ReadText(log);
    // The first "create parent" is the placed obj_parent, the second the call inherited by
    // obj_child. Game Start and Room Start come only after the whole room is created. Ending the
    // game still gives the keeper a Room End before its Game End.
    const std::vector<std::string> expected = {
        "ev create parent",  "ev precreate child", "ev create parent", "ev create child",  "ev create keeper",
        "ev create ctrl0",   "ev gamestart keeper", "ev roomstart keeper", "ev alarm ctrl0", "ev roomend keeper",
        "ev create ctrl1",   "ev roomstart keeper", "ev alarm ctrl1",   "ev roomend keeper", "ev gameend keeper"};
    // Every tag once more than the earlier ones, in this order, with nothing else of ours between.
    std::vector<std::string> seen;
    std::istringstream lines(r.out + r.err);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("ev ", 0) == 0) seen.push_back(line);
    // The log is read only if the streams held none of the tags. Adding both together could count
    // a tag twice if the runner prints it to a stream and to the log.
    if (seen.empty()) {
        std::istringstream logLines(ReadText(log));
        for (std::string line; std::getline(logLines, line);)
            if (line.rfind("ev ", 0) == 0) seen.push_back(line);
    }
    EXPECT_EQ(seen, expected) << text;
    // A failed run keeps its directory, so the game file and the log can be looked at afterwards.
    if (!::testing::Test::HasFailure()) RemoveTree(dir);
}
}  // namespace

namespace {
// The lines our events printed.
std::vector<std::string> EventLines(const std::string& out)
{
    std::vector<std::string> seen;
    std::istringstream lines(out);
    // rfind with position 0 matches only at the start of the line, so a tag in the middle of some
    // other message isn't counted.
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("ev ", 0) == 0 || line.rfind("v=", 0) == 0) seen.push_back(line);
    return seen;
}

// Runs a game until its events have printed count lines (or it ends) and returns those lines.
std::vector<std::string> RunFor(DataFileWriter& w, size_t count)
{
    // Callers skip the test first when RunnerPath is empty; here the path is used without a check.
    const std::string runner = RunnerPath();
    const std::string dir = MakeTempDir("zk_objects_runner_");
    const std::string game = dir + "/game.win";
    EXPECT_TRUE(WriteFileBytes(game, w.Build()));
    // Several of these games loop for good and never call game_end, so the child is watched until
    // enough tag lines are out. It may print more before it stops, so the result can be longer
    // than count.
    ChildResult r = RunChildUntil(runner, {"-game", game},
                                  {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", "XDG_DATA_HOME=" + dir + "/xdg"},
                                  [count](const std::string& out) { return EventLines(out).size() >= count; }, 120000);
    EXPECT_FALSE(r.timedOut) << r.out << r.err;
    RemoveTree(dir);
    return EventLines(r.out);
}

// Cuts off lines printed beyond the ones a test asks for. If there are fewer than n, the min keeps
// the end iterator inside the vector, and the shorter result then fails the comparison.
std::vector<std::string> Prefix(const std::vector<std::string>& all, size_t n)
{
    return std::vector<std::string>(all.begin(), all.begin() + static_cast<long>(std::min(n, all.size())));
}

// rm_a isn't persistent, so its controller is created anew on each visit and sends the game on
// again. rm_b is persistent, so its instance is created once and its x keeps counting.
TEST(RunnerRooms, PersistentRoomIsRevisitedWithItsState)
{
    if (RunnerPath().empty()) GTEST_SKIP() << "ZK_RUNNER is not set";
    DataFileWriter w;
    HeaderSpec h;
    h.version = 15;
    h.major = 1;
    h.roomOrder = {0, 1};
    w.Header(h);
    ObjectSpec ctrl, keeper;
    ctrl.name = "obj_ctrl_a";
    ctrl.events = {{0, 0, Event(w, "ksl_Object_obj_ctrl_a_Create_0", "create a", {}, {}, 1)},
                   {2, 0, Event(w, "ksl_Object_obj_ctrl_a_Alarm_0", "goto b", {}, {"room_goto_next"})}};
    keeper.name = "obj_b";
    VMAssembler start("ksl_Object_obj_b_Other_4");
    // Adds one to x on each Room Start. The instance is placed without an x, so it begins at 0 and
    // the visits print 1, 2 and 3; a recreated instance would print 1 each time.
    start.PushV(-1, "x").PushShort(1).Op(VMOP_ADD, VMT_INT, VMT_VAR).Pop(-1, "x", VMT_VAR);
    start.PushS("v=").Conv(VMT_STRING, VMT_VAR).PushV(-1, "x").Call("string", 1).Op(VMOP_ADD, VMT_VAR, VMT_VAR);
    start.Call("show_debug_message", 1).Popz();
    // The alarm is set in Room Start and not in Create, because Create doesn't run again on a
    // return to the persistent room. Set there, the second visit would never go back to rm_a.
    start.PushShort(1).Pop(-1, "alarm", VMT_INT).Exit();
    keeper.events = {{0, 0, Event(w, "ksl_Object_obj_b_Create_0", "create b", {}, {})},
                     {7, 4, w.AddCode(bytecode::ToCodeSpec(w, start))},
                     {2, 0, Event(w, "ksl_Object_obj_b_Alarm_0", "back to a", {}, {"room_goto_previous"})}};
    w.Objects({ctrl, keeper});
    RoomSpec a, b;
    a.name = "rm_a";
    a.instances = {{.objectIndex = 0, .id = 100001}};
    b.name = "rm_b";
    b.persistent = true;
    b.instances = {{.objectIndex = 1, .id = 100002}};
    w.Rooms({a, b});
    // Three round trips: "create b" appears in the first only, while "create a" comes back each
    // time. The list stops at v=3, though the game goes on looping.
    const std::vector<std::string> expected = {"ev create a", "ev goto b",      "ev create b", "v=1",
                                               "ev back to a", "ev create a",   "ev goto b",   "v=2",
                                               "ev back to a", "ev create a",   "ev goto b",   "v=3"};
    const std::vector<std::string> seen = RunFor(w, expected.size());
    EXPECT_EQ(Prefix(seen, expected.size()), expected);
}

// A Room Start that asks for another room: the instances after it get no Room Start in the
// room being left.
TEST(RunnerRooms, ARoomChangeAskedInRoomStartStopsTheRestOfThePass)
{
    if (RunnerPath().empty()) GTEST_SKIP() << "ZK_RUNNER is not set";
    DataFileWriter w;
    HeaderSpec h;
    h.version = 15;
    h.major = 1;
    h.roomOrder = {0, 1};
    w.Header(h);
    ObjectSpec first, second, next;
    first.name = "obj_first";
    // The tag is printed before the room change is requested, so it shows that this event ran and
    // that the request came from inside the Room Start pass.
    first.events = {{7, 4, Event(w, "ksl_Object_obj_first_Other_4", "roomstart first", {}, {"room_goto_next"})}};
    second.name = "obj_second";
    second.events = {{7, 4, Event(w, "ksl_Object_obj_second_Other_4", "roomstart second", {}, {})}};
    next.name = "obj_next";
    next.events = {{0, 0, Event(w, "ksl_Object_obj_next_Create_0", "create next", {}, {})}};
    w.Objects({first, second, next});
    RoomSpec a, b;
    a.name = "rm_a";
    // obj_first has to be placed ahead of obj_second, so that the second instance is still waiting
    // for its Room Start when the change is requested.
    a.instances = {{.objectIndex = 0, .id = 100001}, {.objectIndex = 1, .id = 100002}};
    b.name = "rm_b";
    b.instances = {{.objectIndex = 2, .id = 100003}};
    w.Rooms({a, b});
    // A Room Start still given to obj_second would print its tag before "create next" and so
    // change the second line.
    const std::vector<std::string> expected = {"ev roomstart first", "ev create next"};
    EXPECT_EQ(Prefix(RunFor(w, expected.size()), expected.size()), expected);
}

// Each run prints score in Create and lives in the alarm, which then restarts the game. The values
// set in one run must not be seen by the next.
TEST(RunnerRooms, RestartRerunsTheFirstRoomWithTheGameStateReset)
{
    if (RunnerPath().empty()) GTEST_SKIP() << "ZK_RUNNER is not set";
    DataFileWriter w;
    HeaderSpec h;
    h.version = 15;
    h.major = 1;
    w.Header(h);
    ObjectSpec ctrl;
    ctrl.name = "obj_ctrl";
    VMAssembler create("ksl_Object_obj_ctrl_Create_0");
    // score is read before the line below sets it to 7. After a restart v=0 therefore shows the
    // reset, where a kept value would print v=7.
    create.PushS("v=").Conv(VMT_STRING, VMT_VAR).PushV(-1, "score").Call("string", 1).Op(VMOP_ADD, VMT_VAR, VMT_VAR);
    create.Call("show_debug_message", 1).Popz();
    create.PushShort(7).Pop(-1, "score", VMT_INT).PushShort(3).Pop(-1, "lives", VMT_INT);
    create.PushShort(1).Pop(-1, "alarm", VMT_INT).Exit();
    // Reading lives a step later gives v=3, proving that the values set in Create did hold until
    // the restart.
    VMAssembler alarm("ksl_Object_obj_ctrl_Alarm_0");
    alarm.PushS("v=").Conv(VMT_STRING, VMT_VAR).PushV(-1, "lives").Call("string", 1).Op(VMOP_ADD, VMT_VAR, VMT_VAR);
    alarm.Call("show_debug_message", 1).Popz().Call("game_restart", 0).Popz().Exit();
    ctrl.events = {{0, 0, w.AddCode(bytecode::ToCodeSpec(w, create))},
                   {2, 0, w.AddCode(bytecode::ToCodeSpec(w, alarm))},
                   {7, 2, Event(w, "ksl_Object_obj_ctrl_Other_2", "game start", {}, {})},
                   {7, 3, Event(w, "ksl_Object_obj_ctrl_Other_3", "game end", {}, {})}};
    w.Objects({ctrl});
    RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    w.Rooms({r});
    // Two full rounds and the start of a third. Create comes before Game Start, and the restart
    // runs Game End before the first room is created again.
    const std::vector<std::string> expected = {"v=0", "ev game start", "v=3", "ev game end",
                                               "v=0", "ev game start", "v=3", "ev game end", "v=0"};
    const std::vector<std::string> seen = RunFor(w, expected.size());
    EXPECT_EQ(Prefix(seen, expected.size()), expected);
}
}  // namespace

namespace {
// An instance without a path reads the path variables' defaults as numbers a script can add to.
TEST(RunnerRooms, PathVariablesWithoutAPathReadTheirDefaults)
{
    if (RunnerPath().empty()) GTEST_SKIP() << "ZK_RUNNER is not set";
    DataFileWriter w;
    HeaderSpec h;
    h.version = 15;
    h.major = 1;
    w.Header(h);
    VMAssembler create("ksl_Object_obj_ctrl_Create_0");
    for (const char* name : {"path_position", "path_positionprevious", "path_speed", "path_orientation",
                             "path_scale", "path_index", "timeline_position"}) {
        create.PushS(std::string("v=") + name + " ").Conv(VMT_STRING, VMT_VAR);
        // Adding 10 shows that the value is a number and not undefined or text: a default of 0
        // prints 10, path_scale's 1 prints 11, and the -1 of path_index and timeline_position
        // prints 9.
        create.PushV(-1, name).PushShort(10).Op(VMOP_ADD, VMT_INT, VMT_VAR);
        create.Call("string", 1);
        create.Op(VMOP_ADD, VMT_VAR, VMT_VAR).Call("show_debug_message", 1).Popz();
    }
    create.Call("game_end", 0).Popz().Exit();
    ObjectSpec ctrl;
    ctrl.name = "obj_ctrl";
    ctrl.events = {{0, 0, w.AddCode(bytecode::ToCodeSpec(w, create))}};
    w.Objects({ctrl});
    RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    w.Rooms({r});
    const std::vector<std::string> expected = {"v=path_position 10", "v=path_positionprevious 10",
                                               "v=path_speed 10", "v=path_orientation 10",
                                               "v=path_scale 11", "v=path_index 9", "v=timeline_position 9"};
    const std::vector<std::string> seen = RunFor(w, expected.size());
    EXPECT_EQ(Prefix(seen, expected.size()), expected);
}
}  // namespace

namespace {
// with (target) { show_debug_message("v=" + string(x)) } for several targets, from a Create event.
TEST(RunnerRooms, WithLoopsOverTargets)
{
    if (RunnerPath().empty()) GTEST_SKIP() << "ZK_RUNNER is not set";
    DataFileWriter w;
    HeaderSpec h;
    h.version = 15;
    h.major = 1;
    w.Header(h);
    VMAssembler a("ksl_Object_obj_ctrl_Create_0");
    // The targets are, in order, the object index of obj_item, all, one instance id, noone and
    // self.
    for (int target : {1, -3, 100003, -4, -1}) {
        // This heading is printed outside the loop, so a target that matches nothing still leaves
        // a line and the results stay grouped by target.
        a.PushS("ev with " + std::to_string(target)).Conv(VMT_STRING, VMT_VAR).Call("show_debug_message", 1).Popz();
        const int body = a.Label(), done = a.Label();
        // With no instance to visit, control goes straight to done, past the body; this is the
        // case for -4.
        a.PushI(target).PushEnv(done);
        // Inside the body, -1 means the instance being visited, so x is read from it and not from
        // the controller that runs the event.
        a.Bind(body).PushS("v=").Conv(VMT_STRING, VMT_VAR).PushV(-1, "x").Call("string", 1);
        a.Op(VMOP_ADD, VMT_VAR, VMT_VAR).Call("show_debug_message", 1).Popz();
        // done is bound at the PopEnv, which jumps back to body while instances remain and
        // otherwise restores the controller as self.
        a.Bind(done).PopEnv(body);
    }
    a.Call("game_end", 0).Popz().Exit();
    ObjectSpec ctrl, item;
    ctrl.name = "obj_ctrl";
    ctrl.events = {{0, 0, w.AddCode(bytecode::ToCodeSpec(w, a))}};
    item.name = "obj_item";
    w.Objects({ctrl, item});
    RoomSpec r;
    // The distinct x values identify the instances in the output: 1 to 3 are the items and 9 is
    // the controller.
    r.instances = {{.x = 1, .objectIndex = 1, .id = 100002}, {.x = 2, .objectIndex = 1, .id = 100003},
                   {.x = 3, .objectIndex = 1, .id = 100004}, {.x = 9, .objectIndex = 0, .id = 100005}};
    w.Rooms({r});
    const std::vector<std::string> expected = {
        "ev with 1",      "v=1", "v=2", "v=3",          // an object: in the order they joined its list
        "ev with -3",     "v=9", "v=3", "v=2", "v=1",   // all: the room's list from its end
        "ev with 100003", "v=2",                        // an instance id
        "ev with -4",                                   // noone: no pass
        "ev with -1",     "v=9"};                       // self
    const std::vector<std::string> seen = RunFor(w, expected.size());
    // Compared without Prefix, because this game ends itself and surplus lines in the output
    // should fail the test.
    EXPECT_EQ(seen, expected);
}
}  // namespace

namespace {
// Leaving a persistent room takes its active instances out of the id map; its deactivated ones
// stay where they are (on its inactive list, in the id map), and come back with the room.
TEST(RunnerRooms, APersistentRoomsDeactivatedInstancesStayFoundByIdWhileItIsLeft)
{
    if (RunnerPath().empty()) GTEST_SKIP() << "ZK_RUNNER is not set";
    using namespace rungame;
    Game g;
    g.Object("obj_ctrl_a", {{EV_CREATE, 0, [](VMAssembler& a) {
                                // Deactivates obj_target, index 1, before the room is left, so
                                // rm_a goes away holding one active and one deactivated instance.
                                Do(a, "instance_deactivate_object", {D(1)});
                                Do(a, "room_goto_next");
                            }},
                            {EV_OTHER, 4, [](VMAssembler& a) {
                                 // Only once back from rm_b.
                                 const int skip = a.Label();
                                 // The global is set only in rm_b, so on a first entry this jumps
                                 // past the print and game_end. The result is converted to a bool
                                 // for the branch.
                                 Call(a, "variable_global_exists", {S("seen_b")}).Conv(VMT_VAR, VMT_BOOL).Bf(skip);
                                 Print(a, "ev back in a target x={0}", {Result("variable_instance_get", {D(100002), S("x")})});
                                 Do(a, "game_end");
                                 a.Bind(skip);
                             }}});
    g.Object("obj_target", {});
    g.Object("obj_ctrl_b", {{EV_CREATE, 0, [](VMAssembler& a) {
                                // Runs while rm_a is left. The deactivated target is still found
                                // by its id and gives 32; the controller was active, so its id
                                // finds nothing and reads as undefined.
                                Print(a, "ev in b target x={0} ctrl={1}",
                                      {Result("variable_instance_get", {D(100002), S("x")}),
                                       Result("variable_instance_get", {D(100001), S("x")})});
                                // Has to be set before the way back is asked for, since the Room
                                // Start in rm_a tests it to know that this is the second visit.
                                Do(a, "variable_global_set", {S("seen_b"), D(1)});
                                Do(a, "room_goto_previous");
                            }}});
    datafile::RoomSpec a, b;
    a.name = "rm_a";
    // Without persistence, returning would create the controller again, and its Create would
    // deactivate the target and leave for rm_b once more.
    a.persistent = true;
    a.instances = {{.x = 7, .objectIndex = 0, .id = 100001}, {.x = 32, .objectIndex = 1, .id = 100002}};
    b.name = "rm_b";
    b.instances = {{.objectIndex = 2, .id = 100003}};
    g.rooms = {a, b};
    const std::string dir = MakeTempDir("zk_objects_runner_");
    RunResult run = RunGame(g, dir, "ev ", {}, 20000);
    ASSERT_FALSE(run.child.timedOut) << run.all;
    // Stops the test here if a line is missing, because the checks below index the first two lines
    // directly.
    ASSERT_GE(run.lines.size(), 2u) << run.all;
    EXPECT_EQ(run.lines[0], "ev in b target x=32 ctrl=undefined") << run.all;
    EXPECT_EQ(run.lines[1], "ev back in a target x=32") << run.all;
    RemoveTree(dir);
}
}  // namespace
