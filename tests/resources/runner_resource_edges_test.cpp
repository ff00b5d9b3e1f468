// Edge results of the object, room, script, font and path built-ins as a game sees them: missing
// assets give the neutral values, parent chains and cycles, views outside 0..7, and the error
// texts of the calls that cannot be carried out.
#include <gtest/gtest.h>

#include <functional>

#include "tests/support/DataFileWriter_Assets.h"
#include "tests/support/RunnerGame.h"

using namespace rungame;

namespace {

// Fixture of the edge tests. A game reports a result by printing it: RunGame is given a line
// prefix, and the test compares the output lines that start with it.
class ResourceEdges : public RunnerTestBase {
protected:
    ResourceEdges() : RunnerTestBase("zk_resource_edges_") {}
};

// obj_a -> obj_b -> obj_c (parents), and the game object; one room.
void AddChain(Game& g)
{
    // Objects are numbered in the order they are added and the third argument is the parent's
    // number, so obj_c is 0, obj_b is 1 and obj_a is 2. The next object added is 3, the index used
    // by the rooms of the tests that call this; one more object here would shift it.
    g.Object("obj_c", {});
    g.Object("obj_b", {}, 0);
    g.Object("obj_a", {}, 1);
}

TEST_F(ResourceEdges, MissingAssetsAndOutOfRangeNumbersGiveNeutralResults)
{
    Game g;
    AddChain(g);
    g.Object("obj_main", {{EV_CREATE, 0, [](VMAssembler& a) {
                               // Nothing has number 77. The ancestor tests use the real chain 2 ->
                               // 1 -> 0: an object is not its own ancestor, so (2, 2) gives 0,
                               // while (2, 0) gives 1 through obj_b.
                               Print(a, "res obj {0} {1} {2} {3} {4} {5}",
                                     {Result("object_get_name", {D(77)}), Result("object_get_sprite", {D(77)}),
                                      Result("object_get_parent", {D(77)}), Result("object_get_solid", {D(77)}),
                                      Result("object_is_ancestor", {D(2), D(2)}), Result("object_is_ancestor", {D(2), D(0)})});
                               // A negative parent takes the parent away without an error: -5
                               // reads back as -1, and object 2 no longer reaches 0. A positive
                               // number that names no object is an error instead, as the cases
                               // below show.
                               Do(a, "object_set_parent", {D(2), D(-5)});
                               Print(a, "res parent {0} {1}", {Result("object_get_parent", {D(2)}),
                                                              Result("object_is_ancestor", {D(2), D(0)})});
                               // Room 0 exists, so for the viewport and camera calls the view
                               // number alone is at fault: 8 is one past the last view and -1 one
                               // before the first. A viewport still answers with an array, of five
                               // zeros.
                               Print(a, "res room {0} {1} {2} {3}",
                                     {Result("room_get_name", {D(9)}), Result("room_get_viewport", {D(0), D(8)}),
                                      Result("room_get_viewport", {D(0), D(-1)}), Result("room_get_camera", {D(0), D(8)})});
                               // Two answers for a bad id: -1 and 99999, one below the 100000
                               // where script ids begin, give different texts. Id 0 is a built-in,
                               // and typeof is asked so that the test does not hang on its name.
                               Print(a, "res script {0} {1} {2}",
                                     {Result("script_get_name", {D(-1)}), Result("script_get_name", {D(99999)}),
                                      Result("typeof", {Result("script_get_name", {D(0)})})});
                               // This game adds no font, so 3 names none. The brackets around {1}
                               // make a name without text visible as [].
                               Print(a, "res font {0} [{1}] {2} {3} {4} {5}",
                                     {Result("font_get_name", {D(3)}), Result("font_get_fontname", {D(3)}),
                                      Result("font_get_size", {D(3)}), Result("font_get_first", {D(3)}),
                                      Result("font_get_last", {D(3)}), Result("font_add_get_enable_aa", {})});
                               Call(a, "path_add", {}).Pop(-1, "p");
                               // A new path is closed, so its length counts the way back from (30,
                               // 20) to (10, 20) as well: 20 + 20 = 40.
                               Do(a, "path_add_point", {V(-1, "p"), D(10), D(20), D(50)});
                               Do(a, "path_add_point", {V(-1, "p"), D(30), D(20), D(60)});
                               // Values outside the range are taken without an error: kind 5 reads
                               // back as 0, and the precision of 20 below as 8.
                               Do(a, "path_set_kind", {V(-1, "p"), D(5)});
                               Do(a, "path_set_precision", {V(-1, "p"), D(20)});
                               Print(a, "res path {0} {1} {2} {3} {4}",
                                     {Result("path_get_point_speed", {V(-1, "p"), D(1000)}),
                                      Result("path_get_point_x", {V(-1, "p"), D(-1)}), Result("path_get_kind", {V(-1, "p")}),
                                      Result("path_get_precision", {V(-1, "p")}), Result("path_get_length", {V(-1, "p")})});
                               Do(a, "path_set_precision", {V(-1, "p"), D(-3)});
                               Do(a, "path_delete", {V(-1, "p")});
                               // p still holds the number of the deleted path, so these calls ask
                               // for a path that was there once.
                               Print(a, "res gone {0} {1} {2} {3} {4}",
                                     {Result("path_get_name", {V(-1, "p")}), Result("path_get_length", {V(-1, "p")}),
                                      Result("path_get_closed", {V(-1, "p")}), Result("path_get_number", {V(-1, "p")}),
                                      Result("path_get_x", {V(-1, "p"), D(0.5)})});
                               Do(a, "game_end");
                           }}});
    datafile::RoomSpec r0;
    r0.name = "rm_main";
    r0.instances = {{.objectIndex = 3, .id = 100001}};
    g.rooms = {r0};

    RunResult run = RunGame(g, dir, "res ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    // The undefined and unknown in angle brackets are texts that the built-ins return. The value
    // undefined itself prints without the brackets.
    const std::vector<std::string> expected = {
        "res obj <undefined> -1 -1 0 0 1",
        "res parent -1 0",
        "res room <undefined> [ 0,0,0,0,0 ] [ 0,0,0,0,0 ] -1",
        "res script <undefined> <unknown> string",
        "res font <undefined> [] 0 -1 -1 1",
        "res path 1 0 0 8 40",
        "res gone <undefined> -1 0 -1 -1",
    };
    EXPECT_EQ(run.lines, expected) << run.all;
}

// A missing font's face name and the name of a path that path_assign re-created in an emptied
// slot are strings that hold no text: they print as nothing, and a saved game carries them as
// the writer's form of an absent text, the one-byte text 0x04.
TEST_F(ResourceEdges, AMissingFaceNameAndAnUnnamedPathNameHoldNoText)
{
    Game g;
    g.Object("obj_main", {{EV_CREATE, 0, [](VMAssembler& a) {
                               Call(a, "path_add", {}).Pop(-1, "p");
                               Call(a, "path_add", {}).Pop(-1, "q");
                               Do(a, "path_delete", {V(-1, "q")});
                               // q still holds the number of its emptied slot, so the assign makes
                               // the path there again, without a name. p keeps the name it got
                               // from its number, __newpath0.
                               Do(a, "path_assign", {V(-1, "q"), V(-1, "p")});
                               // Instance variables hold the texts because a saved game carries
                               // them: after the load the Step event reads restored values, not
                               // fresh results. The third has real text and must come back
                               // unchanged.
                               Set(a, -1, "face", Result("font_get_fontname", {D(3)}));
                               Set(a, -1, "unnamed", Result("path_get_name", {V(-1, "q")}));
                               Set(a, -1, "named", Result("path_get_name", {V(-1, "p")}));
                               Print(a, "res notext [{0}] [{1}] {2}", {V(-1, "face"), V(-1, "unnamed"), V(-1, "named")});
                               Set(a, -1, "saved", Result("buffer_create", {D(1024), D(1), D(1)}));
                               // Saving and loading at once sends the strings through the writer
                               // and back. The notext line is expected once, so the load does not
                               // run this Create event again.
                               Do(a, "game_save_buffer", {V(-1, "saved")});
                               Do(a, "game_load_buffer", {V(-1, "saved")});
                           }},
                          {EV_STEP, 0, [](VMAssembler& a) {
                               // Length 1 and code 4 show the single character the load brings
                               // back. It is printed as a number since it would be hard to see as
                               // text.
                               Print(a, "res loaded {0} {1} {2} {3}",
                                     {Result("ord", {V(-1, "face")}), Result("string_length", {V(-1, "face")}),
                                      Result("ord", {V(-1, "unnamed")}), V(-1, "named")});
                               Do(a, "game_end");
                           }}});
    datafile::RoomSpec r0;
    r0.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r0};

    RunResult run = RunGame(g, dir, "res ", {}, 20000);
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"res notext [] [] __newpath0", "res loaded 4 1 4 __newpath0"})) << run.all;
}

// One failing call: message must occur in the output of the run, and call emits the bytecode that
// leads to it, with whatever set-up it needs, such as an array.
struct ErrorCase {
    const char* message;
    std::function<void(VMAssembler&)> call;
};

// Each call cannot be carried out: the game stops there with the message.
TEST_F(ResourceEdges, CallsThatCannotBeCarriedOutReportTheirMessage)
{
    // The object numbers are those of AddChain: parent 2 for object 0 would close the loop 0 -> 2
    // -> 1 -> 0. The games add one room and no font, sprite or path, so 9, 3 and 55 name nothing;
    // the append cases make one real path so that just the other side is missing.
    const ErrorCase cases[] = {
        {"Trying to delete non-existing object.", [](VMAssembler& a) { Do(a, "object_delete", {D(77)}); }},
        {"Setting a non-existing parent.", [](VMAssembler& a) { Do(a, "object_set_parent", {D(0), D(77)}); }},
        {"Creating a cycle in the parent relation.", [](VMAssembler& a) { Do(a, "object_set_parent", {D(0), D(2)}); }},
        {"Error assigning a room.", [](VMAssembler& a) { Do(a, "room_assign", {D(0), D(9)}); }},
        {"Trying to execute non-existing script.", [](VMAssembler& a) { Do(a, "script_execute", {}); }},
        {"array base offset 3 is out of range 0..2", [](VMAssembler& a) {
             // The list has two elements and the message allows 0..2, so an offset equal to the
             // length is still in range and 3 is the first that is not.
             Call(a, "@@NewKSLArray@@", {D(1), D(2)}).Pop(-1, "list");
             Do(a, "script_execute_ext", {D(0), V(-1, "list"), D(3)});
         }},
        {"script_execute_ext : argument 2 is not an array", [](VMAssembler& a) { Do(a, "script_execute_ext", {D(0), D(5)}); }},
        {"Trying to create font from non-existing sprite.", [](VMAssembler& a) { Do(a, "font_add_sprite", {D(55), D(32), D(1), D(0)}); }},
        {"Trying to replace non-existing font.", [](VMAssembler& a) { Do(a, "font_replace_sprite", {D(3), D(55), D(32), D(1), D(0)}); }},
        {"Trying to delete non-existing font.", [](VMAssembler& a) { Do(a, "font_delete", {D(3)}); }},
        {"Trying to duplicate non-existing path.", [](VMAssembler& a) { Do(a, "path_duplicate", {D(9)}); }},
        {"Error assigning a path.", [](VMAssembler& a) { Do(a, "path_assign", {D(9), D(9)}); }},
        {"Appending to non-existing path.", [](VMAssembler& a) { Do(a, "path_append", {D(9), Result("path_add", {})}); }},
        {"Appending a non-existing path.", [](VMAssembler& a) { Do(a, "path_append", {Result("path_add", {}), D(9)}); }},
        {"Trying to delete non-existing path.", [](VMAssembler& a) { Do(a, "path_delete", {D(9)}); }},
    };
    // The error ends the game, so each case gets a game of its own. SCOPED_TRACE names the case in
    // a failure.
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.message);
        Game g;
        AddChain(g);
        g.Object("obj_main", {{EV_CREATE, 0, [&c](VMAssembler& a) {
                                   // This line proves the event was reached; the one after the
                                   // call must not appear.
                                   Print(a, "res before");
                                   c.call(a);
                                   Print(a, "res after");
                               }}});
        datafile::RoomSpec r0;
        r0.instances = {{.objectIndex = 3, .id = 100001}};
        g.rooms = {r0};

        RunResult run = RunGame(g, dir, "res ", {"-noerrors"});
        ASSERT_FALSE(run.child.timedOut) << run.all;
        EXPECT_EQ(run.lines, std::vector<std::string>{"res before"}) << run.all;
        // The message does not start with the prefix, so it is looked for in the whole output and
        // not in run.lines.
        EXPECT_NE(run.all.find(c.message), std::string::npos) << run.all;
    }
}

// with (object) { body }
void With(VMAssembler& a, double object, const std::function<void(VMAssembler&)>& body)
{
    const int top = a.Label(), done = a.Label();
    // PushEnv enters the object's instances one after another and is given the label to go to when
    // there is none. In the body -1 means the instance entered, so bbox_left is read from it and
    // not from the caller.
    a.PushI(static_cast<int32_t>(object)).PushEnv(done);
    a.Bind(top);
    body(a);
    // done is bound before PopEnv, not after it, so the way without instances also meets the
    // instruction that closes the block. PopEnv goes back to top while instances remain.
    a.Bind(done).PopEnv(top);
}

TEST_F(ResourceEdges, ASpriteChangedWhileItsInstanceIsDeactivatedIsSeenWhenItReturns)
{
    // Two 16 x 16 sprites of one and three frames, origins at 0, 0, boxes over the whole image.
    // While the instance is deactivated its sprite takes the other's frames and a new origin.
    Game g;
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        std::vector<datafile::PageEntrySpec> entries(4);
        for (auto& e : entries) e.srcW = e.srcH = e.dstW = e.dstH = e.boundW = e.boundH = 16;
        const std::vector<datafile::Label> frames = datafile::WritePageEntries(w, entries);
        datafile::SpriteSpec one, three;
        one.name = "spr_one";
        three.name = "spr_three";
        one.width = one.height = three.width = three.height = 16;
        one.bboxRight = one.bboxBottom = three.bboxRight = three.bboxBottom = 15;
        one.frames = {frames[0]};
        three.frames = {frames[1], frames[2], frames[3]};
        datafile::WriteSprites(w, {one, three});
    });
    g.Object("obj_item", {{EV_CREATE, 0, [](VMAssembler& a) { Set(a, -1, "sprite_index", D(0)); }}});
    g.Object("obj_ctrl", {{EV_CREATE, 0, [](VMAssembler& a) { Set(a, -1, "frame", D(0)); }},
                          {EV_STEP, 0, [](VMAssembler& a) {
                               a.PushV(-1, "frame").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-1, "frame");
                               // Runs while the event is assembled: it emits the body behind a
                               // comparison of frame with n, and Bf jumps over it when that fails.
                               // All the bodies are in the bytecode; the counter decides at run
                               // time which one is entered.
                               auto on = [&a](double n, const std::function<void(VMAssembler&)>& body) {
                                   const int skip = a.Label();
                                   a.PushV(-1, "frame").PushD(n).Set(3, VMT_DOUBLE, VMT_VAR).Bf(skip);
                                   body(a);
                                   a.Bind(skip);
                               };
                               on(1, [](VMAssembler& b) {
                                   // Read before the deactivation, as a with block does not enter
                                   // deactivated instances. The origin is at 0, 0, so the box
                                   // starts at the instance's position.
                                   With(b, 0, [](VMAssembler& c) { Print(c, "box before {0} {1} {2}", {V(-1, "bbox_left"), V(-1, "bbox_top"), V(-1, "image_number")}); });
                                   Do(b, "instance_deactivate_object", {D(0)});
                               });
                               // The origin moves while the instance is deactivated.
                               on(2, [](VMAssembler& b) {
                                   Do(b, "sprite_assign", {D(0), D(1)});
                                   Do(b, "sprite_set_offset", {D(0), D(8), D(4)});
                                   Do(b, "instance_activate_object", {D(0)});
                               });
                               on(3, [](VMAssembler& b) {
                                   // The origin 8, 4 moves the box to 32 - 8 = 24 and 32 - 4 = 28,
                                   // and image_number is now 3. A stale box would still read 32
                                   // 32.
                                   With(b, 0, [](VMAssembler& c) { Print(c, "box after {0} {1} {2}", {V(-1, "bbox_left"), V(-1, "bbox_top"), V(-1, "image_number")}); });
                                   Do(b, "game_end");
                               });
                           }}});
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 1, .id = 100001}, {.x = 32, .y = 32, .objectIndex = 0, .id = 100002}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "box ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"box before 32 32 1", "box after 24 28 3"})) << run.all;
}

// A new parent's events are copied into the object after the per-event lists are rebuilt, so
// its instances run them only from the next rebuild on (here the object_event_clear of frame 3).
TEST_F(ResourceEdges, ANewParentsEventsRunFromTheNextRebuildOfTheEventLists)
{
    Game g;
    // obj_base has no instance in the room, so its line can come from obj_kid alone, which has no
    // events of its own.
    g.Object("obj_base", {{EV_STEP, 0, [](VMAssembler& a) { Print(a, "res inherited step"); }}});
    g.Object("obj_kid", {});
    g.Object("obj_main", {{EV_CREATE, 0, [](VMAssembler& a) { Set(a, -1, "n", D(0)); }},
                          {EV_STEP, 0, [](VMAssembler& a) {
                               a.PushV(-1, "n").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-1, "n");
                               Print(a, "res frame {0}", {V(-1, "n")});
                               auto on = [&a](double n, const std::function<void(VMAssembler&)>& body) {
                                   const int skip = a.Label();
                                   a.PushV(-1, "n").PushD(n).Set(3, VMT_DOUBLE, VMT_VAR).Bf(skip);
                                   body(a);
                                   a.Bind(skip);
                               };
                               on(1, [](VMAssembler& b) {
                                   Do(b, "object_set_parent", {D(1), D(0)});
                                   Print(b, "res parent {0}", {Result("object_get_parent", {D(1)})});
                               });
                               // Made for the rebuild it causes. The event named is obj_main's own
                               // Step, yet the expected lines count on it once more, for frame 4
                               // and the game_end.
                               on(3, [](VMAssembler& b) { Do(b, "object_event_clear", {D(2), D(EV_STEP), D(0)}); });
                               on(4, [](VMAssembler& b) { Do(b, "game_end"); });
                           }}});
    datafile::RoomSpec r0;
    r0.instances = {{.objectIndex = 1, .id = 100001}, {.objectIndex = 2, .id = 100002}};
    g.rooms = {r0};

    RunResult run = RunGame(g, dir, "res ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    const std::vector<std::string> expected = {"res frame 1", "res parent 0", "res frame 2", "res frame 3",
                                               "res inherited step", "res frame 4"};
    EXPECT_EQ(run.lines, expected) << run.all;
}

// The empty name is looked up like any other: an object whose name is empty is found by it.
TEST_F(ResourceEdges, TheEmptyNameFindsAnAssetOfThatName)
{
    Game g;
    g.Object("", {});
    g.Object("obj_main", {{EV_CREATE, 0, [](VMAssembler& a) {
                               // The unknown name is the check on the other two: it gives -1, so
                               // the 0 0 before it is a real find, index 0 and the type number of
                               // objects.
                               Print(a, "res empty {0} {1} {2}",
                                     {Result("asset_get_index", {S("")}), Result("asset_get_type", {S("")}),
                                      Result("asset_get_index", {S("no_such_asset")})});
                               Do(a, "game_end");
                           }}});
    datafile::RoomSpec r0;
    r0.instances = {{.objectIndex = 1, .id = 100001}};
    g.rooms = {r0};

    RunResult run = RunGame(g, dir, "res ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    EXPECT_EQ(run.lines, std::vector<std::string>{"res empty 0 0 -1"}) << run.all;
}

// A data file whose parent chain loops (obj_a -> obj_b -> obj_a): the ancestor test and a new
// child of the loop answer instead of walking it for ever.
TEST_F(ResourceEdges, ALoopingParentChainFromTheDataFileEndsTheWalk)
{
    Game g;
    // No instance of obj_a or obj_kid is in the room, so this line is not expected; the event
    // gives a child of the loop something to inherit.
    g.Object("obj_a", {{EV_STEP, 0, [](VMAssembler& a) { Print(a, "res a step"); }}}, 1);
    g.Object("obj_b", {}, 0);
    g.Object("obj_kid", {});
    g.Object("obj_main", {{EV_CREATE, 0, [](VMAssembler& a) {
                               // obj_kid joins from outside, 2 -> 0 -> 1 -> 0. It is not part of
                               // the loop, so no cycle error is raised, but a walk up from the new
                               // parent meets no end.
                               Do(a, "object_set_parent", {D(2), D(0)});
                               // Object 3 is the hard one: the walk 0 -> 1 -> 0 does not meet it,
                               // so the ancestor test has to notice the loop to answer 0. The
                               // others find theirs on the way, 2 reaching 1 through 0.
                               Print(a, "res loop {0} {1} {2} {3}",
                                     {Result("object_is_ancestor", {D(0), D(1)}), Result("object_is_ancestor", {D(0), D(3)}),
                                      Result("object_is_ancestor", {D(2), D(1)}), Result("object_get_parent", {D(2)})});
                               Do(a, "game_end");
                           }}});
    datafile::RoomSpec r0;
    r0.instances = {{.objectIndex = 3, .id = 100001}};
    g.rooms = {r0};

    RunResult run = RunGame(g, dir, "res ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    EXPECT_EQ(run.lines, std::vector<std::string>{"res loop 1 0 1 0"}) << run.all;
}

// A sprite change marks the instances whose sprite it is; an instance that only takes it as its
// mask keeps its box until something else refreshes it.
TEST_F(ResourceEdges, ASpriteChangeReachesTheInstancesOfThatSpriteNotItsMaskUsers)
{
    Game g;
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        std::vector<datafile::PageEntrySpec> entries(2);
        for (auto& e : entries) e.srcW = e.srcH = e.dstW = e.dstH = e.boundW = e.boundH = 16;
        const std::vector<datafile::Label> frames = datafile::WritePageEntries(w, entries);
        datafile::SpriteSpec one, two;
        one.name = "spr_one";
        two.name = "spr_two";
        one.width = one.height = two.width = two.height = 16;
        one.bboxRight = one.bboxBottom = two.bboxRight = two.bboxBottom = 15;
        one.frames = {frames[0]};
        two.frames = {frames[1]};
        datafile::WriteSprites(w, {one, two});
    });
    g.Object("obj_drawn", {{EV_CREATE, 0, [](VMAssembler& a) { Set(a, -1, "sprite_index", D(1)); }}});
    g.Object("obj_masked", {{EV_CREATE, 0, [](VMAssembler& a) {
                                 // Sprite 0 is shown and sprite 1 is the mask, the same sprite
                                 // whose origin changes later and which obj_drawn has as its own.
                                 Set(a, -1, "sprite_index", D(0));
                                 Set(a, -1, "mask_index", D(1));
                             }}});
    g.Object("obj_ctrl", {{EV_CREATE, 0, [](VMAssembler& a) { Set(a, -1, "frame", D(0)); }},
                          {EV_STEP, 0, [](VMAssembler& a) {
                               a.PushV(-1, "frame").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-1, "frame");
                               auto on = [&a](double n, const std::function<void(VMAssembler&)>& body) {
                                   const int skip = a.Label();
                                   a.PushV(-1, "frame").PushD(n).Set(3, VMT_DOUBLE, VMT_VAR).Bf(skip);
                                   body(a);
                                   a.Bind(skip);
                               };
                               auto show = [](VMAssembler& b, const char* when) {
                                   With(b, 0, [when](VMAssembler& c) { Print(c, std::string("box ") + when + " drawn {0} {1}", {V(-1, "bbox_left"), V(-1, "bbox_top")}); });
                                   With(b, 1, [when](VMAssembler& c) { Print(c, std::string("box ") + when + " masked {0} {1}", {V(-1, "bbox_left"), V(-1, "bbox_top")}); });
                               };
                               on(1, [&show](VMAssembler& b) {
                                   show(b, "before");
                                   Do(b, "sprite_set_offset", {D(1), D(8), D(4)});
                               });
                               on(2, [&show](VMAssembler& b) {
                                   show(b, "after");
                                   Do(b, "game_end");
                               });
                           }}});
    datafile::RoomSpec r;
    r.instances = {{.x = 32, .y = 32, .objectIndex = 0, .id = 100001}, {.x = 64, .y = 64, .objectIndex = 1, .id = 100002},
                   {.objectIndex = 2, .id = 100003}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "box ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    // The drawn box moves to 32 - 8 = 24 and 32 - 4 = 28. The masked one stays; a refresh from its
    // mask would have given 56 60.
    EXPECT_EQ(run.lines, (std::vector<std::string>{"box before drawn 32 32", "box before masked 64 64",
                                                   "box after drawn 24 28", "box after masked 64 64"}))
        << run.all;
}

}  // namespace
