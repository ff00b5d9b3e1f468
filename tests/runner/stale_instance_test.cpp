// A script value that names an instance (the instance as an object value) outlives the
// instance's time in the game: the instance is destroyed, or its room ends. Every way a script
// meets such a value then reads a gone instance: queries by id find none, reads through the value
// read the instance as it was left, and the collector frees it once no value names it. None of
// them may read freed memory.
#include <gtest/gtest.h>

#include "tests/support/DataFileWriter_Assets.h"
#include "tests/support/ImageEncode.h"
#include "tests/support/RunnerGame.h"

using namespace rungame;

namespace {

class StaleInstance : public RunnerTestBase {
protected:
    StaleInstance() : RunnerTestBase("zk_runner_stale_") {}
};

// global.keep.name
Push Member(const std::string& name)
{
    return [name](VMAssembler& a) { a.PushV(-5, "keep").PushV(-9, name); };
}

struct Way {
    const char* name;
    std::function<void(VMAssembler&)> meet;  // prints lines starting "s "
    std::vector<std::string> expected;       // what each meeting prints
};

// How an instance leaves the game while global.keep still names it.
enum class Leaves { ByRoomChange, ByDestroy };

// Room 0: the keeper (x 7, tag "kept") stores itself in global.keep, then leaves the game: it
// goes to room 1 (it is not persistent), or destroys itself. The reader in the room that
// follows meets global.keep in its second step (the keeper has been removed) and again in its
// sixth, after collections in the steps between; then it drops the value, collects and ends.
RunResult RunWay(const std::string& dir, const Way& way, Leaves leaves)
{
    Game g;
    const int keeper = g.Object("obj_keeper", {
        {EV_CREATE, 0, [leaves](VMAssembler& a) {
             Set(a, -1, "tag", S("kept"));
             Set(a, -5, "keep", Result("@@This@@", {}));
             if (leaves == Leaves::ByRoomChange) Do(a, "room_goto", {D(1)});
             else Do(a, "instance_destroy");
         }},
        {EV_DESTROY, 0, [](VMAssembler& a) { Print(a, "s destroy event of {0}", {V(-1, "tag")}); }},
    });
    const int reader = g.Object("obj_reader", {
        {EV_CREATE, 0, [](VMAssembler& a) { Set(a, -1, "frame", D(0)); }},
        {EV_STEP, 0, [&way](VMAssembler& a) {
             a.PushV(-1, "frame").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-1, "frame");
             for (double at : {2.0, 6.0}) {
                 const int skip = a.Label();
                 a.PushV(-1, "frame").PushD(at).Set(3, VMT_DOUBLE, VMT_VAR).Bf(skip);
                 way.meet(a);
                 a.Bind(skip);
             }
             Do(a, "gc_collect");
             const int skip = a.Label();
             a.PushV(-1, "frame").PushD(9).Set(3, VMT_DOUBLE, VMT_VAR).Bf(skip);
             Set(a, -5, "keep", D(0));
             Set(a, -5, "held", D(0));
             a.Bind(skip);
             const int end = a.Label();
             a.PushV(-1, "frame").PushD(12).Set(3, VMT_DOUBLE, VMT_VAR).Bf(end);
             Print(a, "s end");
             Do(a, "game_end");
             a.Bind(end);
         }},
    });
    datafile::RoomSpec r0, r1;
    r0.instances = {{.x = 7, .objectIndex = keeper, .id = 100001}};
    if (leaves == Leaves::ByRoomChange) {
        r1.instances = {{.objectIndex = reader, .id = 100002}};
        g.rooms = {r0, r1};
    } else {
        r0.instances.push_back({.objectIndex = reader, .id = 100002});
        g.rooms = {r0};
    }
    return RunGame(g, dir, "s ");
}

TEST_F(StaleInstance, EveryWayOfMeetingAGoneInstanceReadsItAsGone)
{
    const std::vector<Way> ways = {
        {"member read", [](VMAssembler& a) { Print(a, "s read {0} {1}", {Member("tag"), Member("x")}); },
         {"s read kept 7"}},
        {"member write",
         [](VMAssembler& a) {
             Set(a, -7, "n", D(0));
             a.PushV(-5, "keep").PushV(-9, "x").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR);
             a.PushV(-5, "keep").Pop(-9, "x");
             a.PushS("written").Conv(VMT_STRING, VMT_VAR);
             a.PushV(-5, "keep").Pop(-9, "tag");
             Print(a, "s wrote {0} {1}", {Member("tag"), Member("x")});
         },
         {"s wrote written 8", "s wrote written 9"}},
        {"with",
         [](VMAssembler& a) {
             const int body = a.Label(), done = a.Label();
             a.PushV(-5, "keep").PushEnv(done, true);
             a.Bind(body);
             Print(a, "s with {0}", {V(-1, "tag")});
             a.Bind(done).PopEnv(body);
         },
         {"s with kept"}},
        {"instance_exists", [](VMAssembler& a) { Print(a, "s exists {0}", {Result("instance_exists", {G("keep")})}); },
         {"s exists 0"}},
        {"variable_instance_get",
         [](VMAssembler& a) {
             Print(a, "s get {0}", {Result("variable_instance_get", {G("keep"), S("tag")})});
         },
         {"s get kept"}},
        {"comparison",
         [](VMAssembler& a) {
             Set(a, -5, "other", G("keep"));
             Print(a, "s same {0}", {[](VMAssembler& b) { b.PushV(-5, "keep").PushV(-5, "other").Set(3, VMT_VAR, VMT_VAR).Conv(VMT_BOOL, VMT_VAR); }});
         },
         {"s same 1"}},
        {"copy into an array and a struct",
         [](VMAssembler& a) {
             Set(a, -5, "held", Result("@@NewKSLArray@@", {G("keep")}));
             Set(a, -7, "box", Result("json_parse", {S("{}")}));
             Do(a, "variable_struct_set", {V(-7, "box"), S("k"), G("keep")});
             Print(a, "s copied {0} {1}",
                   {[](VMAssembler& b) {
                        Result("array_get", {G("held"), D(0)})(b);
                        b.PushV(-9, "tag");
                    },
                    [](VMAssembler& b) {
                        Result("variable_struct_get", {V(-7, "box"), S("k")})(b);
                        b.PushV(-9, "tag");
                    }});
         },
         {"s copied kept kept"}},
        {"instance_destroy",
         [](VMAssembler& a) {
             Do(a, "instance_destroy", {G("keep")});
             Print(a, "s destroyed {0}", {Result("instance_exists", {G("keep")})});
         },
         {"s destroyed 0"}},
    };
    for (Leaves leaves : {Leaves::ByRoomChange, Leaves::ByDestroy}) {
        const char* how = leaves == Leaves::ByRoomChange ? "room change" : "instance_destroy";
        for (const Way& way : ways) {
            SCOPED_TRACE(std::string(way.name) + " after " + how);
            RunResult run = RunWay(dir, way, leaves);
            ASSERT_FALSE(run.child.timedOut) << run.all;
            EXPECT_EQ(run.child.signal, 0) << run.all;
            EXPECT_EQ(run.child.exitCode, 0) << run.all;
            std::vector<std::string> expected;
            if (leaves == Leaves::ByDestroy) expected.push_back("s destroy event of kept");
            for (int meeting = 0; meeting < 2; ++meeting)
                expected.push_back(way.expected[std::min<size_t>(meeting, way.expected.size() - 1)]);
            expected.push_back("s end");
            EXPECT_EQ(run.lines, expected) << run.all;
        }
    }
}

// The value keeps the gone instance's memory, not the instance in the game; once the last value
// naming it is dropped the collector frees it (a weak reference to it then reads it gone).
TEST_F(StaleInstance, AGoneInstanceIsFreedOnceNoValueNamesIt)
{
    for (Leaves leaves : {Leaves::ByRoomChange, Leaves::ByDestroy}) {
        SCOPED_TRACE(leaves == Leaves::ByRoomChange ? "room change" : "instance_destroy");
        Way way{"weak reference",
                [](VMAssembler& a) {
                    Print(a, "s alive {0} count {1}",
                          {Result("weak_ref_alive", {G("weak")}), Result("instance_number", {D(0)})});
                },
                {}};
        Game g;
        const int keeper = g.Object("obj_keeper", {{EV_CREATE, 0, [leaves](VMAssembler& a) {
                                                        Set(a, -5, "keep", Result("@@This@@", {}));
                                                        Set(a, -5, "weak", Result("weak_ref_create", {G("keep")}));
                                                        if (leaves == Leaves::ByRoomChange) Do(a, "room_goto", {D(1)});
                                                        else Do(a, "instance_destroy");
                                                    }}});
        const int reader = g.Object("obj_reader", {
            {EV_CREATE, 0, [](VMAssembler& a) { Set(a, -1, "frame", D(0)); }},
            {EV_STEP, 0, [&way](VMAssembler& a) {
                 a.PushV(-1, "frame").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-1, "frame");
                 Do(a, "gc_collect");
                 for (double at : {2.0, 6.0}) {
                     const int skip = a.Label();
                     a.PushV(-1, "frame").PushD(at).Set(3, VMT_DOUBLE, VMT_VAR).Bf(skip);
                     way.meet(a);
                     a.Bind(skip);
                 }
                 const int drop = a.Label();
                 a.PushV(-1, "frame").PushD(2).Set(3, VMT_DOUBLE, VMT_VAR).Bf(drop);
                 Set(a, -5, "keep", D(0));
                 a.Bind(drop);
                 const int end = a.Label();
                 a.PushV(-1, "frame").PushD(6).Set(3, VMT_DOUBLE, VMT_VAR).Bf(end);
                 Do(a, "game_end");
                 a.Bind(end);
             }},
        });
        datafile::RoomSpec r0, r1;
        r0.instances = {{.objectIndex = keeper, .id = 100001}};
        r1.instances = {{.objectIndex = reader, .id = 100002}};
        g.rooms = {r0, r1};
        if (leaves == Leaves::ByDestroy) {
            g.rooms[0].instances.push_back(r1.instances[0]);
            g.rooms.pop_back();
        }
        RunResult run = RunGame(g, dir, "s ");
        ASSERT_FALSE(run.child.timedOut) << run.all;
        EXPECT_EQ(run.child.signal, 0) << run.all;
        EXPECT_EQ(run.child.exitCode, 0) << run.all;
        EXPECT_EQ(run.lines, (std::vector<std::string>{"s alive 1 count 0", "s alive 0 count 0"})) << run.all;
    }
}

// A script moves a gone solid instance (which queues it for the collision refresh) after the
// frame's collision pass, drops the last value naming it and asks for a collection: it is freed
// at the end of that frame, and the next frames' collision passes and queries must not meet it.
TEST_F(StaleInstance, AGoneInstanceMovedAndFreedInOneStepLeavesNoEngineListNamingIt)
{
    Game g;
    const int keeper = g.Object("obj_keeper", {{EV_CREATE, 0, [](VMAssembler& a) {
                                                    Set(a, -5, "keep", Result("@@This@@", {}));
                                                    Set(a, -5, "weak", Result("weak_ref_create", {G("keep")}));
                                                    Do(a, "room_goto", {D(1)});
                                                }}});
    g.objects[static_cast<size_t>(keeper)].solid = true;
    const int reader = g.Object("obj_reader", {
        {EV_CREATE, 0, [](VMAssembler& a) { Set(a, -1, "frame", D(0)); }},
        {EV_STEP, 0, [](VMAssembler& a) {
             a.PushV(-1, "frame").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-1, "frame");
             const int end = a.Label();
             a.PushV(-1, "frame").PushD(5).Set(3, VMT_DOUBLE, VMT_VAR).Bf(end);
             Print(a, "s alive {0} at point {1}",
                   {Result("weak_ref_alive", {G("weak")}),
                    Result("collision_point", {D(50), D(0), D(-3), D(0), D(0)})});
             Do(a, "game_end");
             a.Bind(end);
         }},
        {EV_STEP, 2, [](VMAssembler& a) {
             const int skip = a.Label();
             a.PushV(-1, "frame").PushD(2).Set(3, VMT_DOUBLE, VMT_VAR).Bf(skip);
             a.PushD(50).Conv(VMT_DOUBLE, VMT_VAR);
             a.PushV(-5, "keep").Pop(-9, "x");
             Set(a, -5, "keep", D(0));
             Do(a, "gc_collect");
             a.Bind(skip);
         }},
    });
    datafile::RoomSpec r0, r1;
    r0.instances = {{.objectIndex = keeper, .id = 100001}};
    r1.instances = {{.objectIndex = reader, .id = 100002}};
    g.rooms = {r0, r1};
    RunResult run = RunGame(g, dir, "s ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.signal, 0) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"s alive 0 at point -4"})) << run.all;
}

// A solid instance dropped with its room while global.keep still names it: a script write to its
// position queues it for the collision refresh, and the next room's collision tree, collision
// events and queries at that place must not meet it (it has left the game, and only the value
// keeps its memory).
TEST_F(StaleInstance, AGoneSolidInstanceWrittenDoesNotEnterTheNextRoomsCollision)
{
    Game g;
    // Sprite 0, a 16 x 16 box: an instance without a sprite has no area to collide with.
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        auto pages = datafile::WritePageEntries(w, {{.srcW = 16, .srcH = 16, .dstW = 16, .dstH = 16, .boundW = 16, .boundH = 16}});
        datafile::TextureSpec t;
        t.blob = imagefix::EncodePNG_RGBA(16, 16, std::vector<uint8_t>(16 * 16 * 4, 255));
        datafile::ChunkWriter& txtr = w.Textures({t});
        txtr.Zeros((4 - txtr.Size() % 4) % 4);
        datafile::SpriteSpec s;
        s.name = "spr_box";
        s.width = s.height = 16;
        s.bboxRight = s.bboxBottom = 15;
        s.frames = {pages[0]};
        datafile::ChunkWriter& sprt = datafile::WriteSprites(w, {s});
        sprt.Zeros((4 - sprt.Size() % 4) % 4);
    });
    // Both objects have collision events with each other: the gone keeper would be a collider.
    const int keeper = g.Object("obj_keeper", {{EV_CREATE, 0, [](VMAssembler& a) {
                                                    Set(a, -5, "keep", Result("@@This@@", {}));
                                                    Do(a, "room_goto", {D(1)});
                                                }},
                                               {EV_COLLISION, 1, [](VMAssembler& a) { Print(a, "s keeper hit"); }}});
    g.objects[static_cast<size_t>(keeper)].solid = true;
    const int reader = g.Object("obj_reader", {
        {EV_CREATE, 0, [](VMAssembler& a) { Set(a, -1, "frame", D(0)); }},
        {EV_COLLISION, 0, [](VMAssembler& a) { Print(a, "s reader hit"); }},
        {EV_STEP, 0, [](VMAssembler& a) {
             a.PushV(-1, "frame").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-1, "frame");
             const int write = a.Label();
             a.PushV(-1, "frame").PushD(2).Set(3, VMT_DOUBLE, VMT_VAR).Bf(write);
             a.PushD(50).Conv(VMT_DOUBLE, VMT_VAR);
             a.PushV(-5, "keep").Pop(-9, "x");
             a.Bind(write);
             const int end = a.Label();
             a.PushV(-1, "frame").PushD(4).Set(3, VMT_DOUBLE, VMT_VAR).Bf(end);
             Print(a, "s tree {0} point {1} place {2} meeting {3}",
                   {Member("in_collision_tree"), Result("collision_point", {D(50), D(0), D(-3), D(0), D(1)}),
                    Result("instance_place", {D(50), D(0), D(-3)}),
                    Result("place_meeting", {D(50), D(0), D(-3)})});
             Do(a, "game_end");
             a.Bind(end);
         }},
    });
    for (datafile::ObjectSpec& o : g.objects) o.sprite = 0;
    datafile::RoomSpec r0, r1;
    r0.instances = {{.objectIndex = keeper, .id = 100001}};
    r1.instances = {{.x = 50, .objectIndex = reader, .id = 100002}};
    g.rooms = {r0, r1};
    RunResult run = RunGame(g, dir, "s ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.signal, 0) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"s tree 0 point -4 place -4 meeting 0"})) << run.all;
}

}  // namespace
