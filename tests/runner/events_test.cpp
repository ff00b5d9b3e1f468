// Events a data file reaches only through the frame loop: time-line moments from the TMLN chunk,
// user events (also inherited from a parent), the asynchronous save and load events of buffers,
// and the mouse position read in room coordinates.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "Files/IO/IO_Main.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/IO/InputRecorder.h"
#include "Platform/MemoryManager.h"
#include "tests/support/RunnerGame.h"

using namespace rungame;

namespace {

class RunnerEvents : public RunnerTestBase {
protected:
    RunnerEvents() : RunnerTestBase("zk_runner_events_") {}
};

constexpr uint32_t EV_BEGIN_STEP = 1;

// frame += 1 (self variable, set to 0 in Create).
void CountFrame(VMAssembler& a)
{
    a.PushV(-1, "frame").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-1, "frame");
}

// if (frame == n) { body }
void OnFrame(VMAssembler& a, double n, const std::function<void(VMAssembler&)>& body)
{
    int skip = a.Label();
    a.PushV(-1, "frame").PushD(n).Set(3, VMT_DOUBLE, VMT_VAR).Bf(skip);
    body(a);
    a.Bind(skip);
}

// A TMLN chunk of one time line whose moments (time, code index) run the given code entries.
void AddTimeLine(Game& g, const std::string& name, const std::vector<std::pair<int32_t, int>>& moments)
{
    g.extraChunks.push_back([name, moments](datafile::DataFileWriter& w) {
        datafile::ChunkWriter& c = w.Chunk("TMLN");
        const uint32_t n = static_cast<uint32_t>(moments.size());
        const uint32_t events = 16 + 8 * n;  // count, entry offset, name, moment count, moments
        constexpr uint32_t kEventSize = 12 + 64;  // event block with one action record
        c.U32(1).Ref(c.At(8));
        c.Str(name).U32(n);
        for (uint32_t k = 0; k < n; ++k) c.I32(moments[k].first).Ref(c.At(events + kEventSize * k));
        for (uint32_t k = 0; k < n; ++k) {
            const uint32_t at = events + kEventSize * k;
            c.U32(0).U32(1).Ref(c.At(at + 12));
            c.Zeros(32).I32(moments[k].second).Zeros(28);  // action record, code index at +32
        }
    });
}

TEST_F(RunnerEvents, TimeLineMomentsFromTheDataFileRunInTheirSteps)
{
    Game g;
    std::vector<std::pair<int32_t, int>> moments;
    for (int32_t t : {0, 1, 3}) {
        VMAssembler m("ksl_Timeline_tl_main_" + std::to_string(t));
        Print(m, "tl moment {0} frame={1} type={2} object={3}",
              {V(-1, "event_number"), V(-1, "frame"), V(-1, "event_type"), V(-1, "event_object")});
        if (t == 3) Do(m, "game_end");
        m.Exit();
        moments.emplace_back(t, g.Code(m));
    }
    AddTimeLine(g, "tl_main", moments);
    g.Object("obj_clock", {
        {EV_CREATE, 0, [](VMAssembler& a) {
             Set(a, -1, "frame", D(0));
             Set(a, -1, "timeline_index", D(0));
             Set(a, -1, "timeline_running", D(1));
         }},
        {EV_STEP, EV_BEGIN_STEP, [](VMAssembler& a) { CountFrame(a); }},
    });
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "tl ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    // Moments run in the step their time is reached (speed 1 from position 0), with the time line
    // as the event's object and the moment's time as its number.
    const std::vector<std::string> expected = {"tl moment 0 frame=1 type=100000 object=0",
                                               "tl moment 1 frame=2 type=100000 object=0",
                                               "tl moment 3 frame=4 type=100000 object=0"};
    EXPECT_EQ(run.lines, expected) << run.all;
}

// A moment that destroys or deactivates its instance does not stop the step's other moments, and
// the position still advances: a deactivated instance that comes back goes on from there and does
// not run its moments again.
TEST_F(RunnerEvents, AMomentThatTakesItsInstanceAwayLeavesTheStepsOtherMomentsAndTheAdvance)
{
    struct Case {
        const char* first;  // what moment 0 does to its instance
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"instance_destroy", {"tl moment 0", "tl moment 1", "tl moment 2"}},
        // Back in the second step at position 3, past every moment: none runs again.
        {"instance_deactivate_object", {"tl moment 0", "tl moment 1", "tl moment 2", "tl back position=3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        Game g;
        std::vector<std::pair<int32_t, int>> moments;
        for (int32_t t : {0, 1, 2}) {
            VMAssembler m("ksl_Timeline_tl_main_" + std::to_string(t));
            Print(m, "tl moment " + std::to_string(t));
            if (t == 0) {
                if (std::string(c.first) == "instance_destroy") Do(m, "instance_destroy");
                else Do(m, "instance_deactivate_object", {V(-1, "id")});
            }
            m.Exit();
            moments.emplace_back(t, g.Code(m));
        }
        AddTimeLine(g, "tl_main", moments);
        g.Object("obj_clock", {
            {EV_CREATE, 0, [](VMAssembler& a) {
                 Set(a, -1, "timeline_index", D(0));
                 Set(a, -1, "timeline_speed", D(3));  // all three moments in the first step
                 Set(a, -1, "timeline_running", D(1));
             }},
        });
        const bool comesBack = std::string(c.first) != "instance_destroy";
        g.Object("obj_end", {
            {EV_CREATE, 0, [](VMAssembler& a) { Set(a, -1, "frame", D(0)); }},
            {EV_STEP, EV_BEGIN_STEP, [comesBack](VMAssembler& a) {
                 CountFrame(a);
                 // The deactivated clock comes back in the second step, before the time lines run.
                 OnFrame(a, 2, [comesBack](VMAssembler& b) {
                     if (!comesBack) return;
                     Do(b, "instance_activate_all");
                     Print(b, "tl back position={0}", {Result("variable_instance_get", {D(100001), S("timeline_position")})});
                 });
                 OnFrame(a, 4, [](VMAssembler& b) { Do(b, "game_end"); });
             }},
        });
        datafile::RoomSpec r;
        r.instances = {{.objectIndex = 0, .id = 100001}, {.objectIndex = 1, .id = 100002}};
        g.rooms = {r};
        RunResult run = RunGame(g, dir, "tl ");
        ASSERT_FALSE(run.child.timedOut) << run.all;
        EXPECT_EQ(run.child.exitCode, 0) << run.all;
        EXPECT_EQ(run.lines, c.expected) << run.all;
    }
}

TEST_F(RunnerEvents, UserEventsRunAtOnceAndComeFromTheParent)
{
    Game g;
    const int parent = g.Object("obj_base", {
        {EV_OTHER, 10 + 3, [](VMAssembler& a) {
             Print(a, "user 3 of base on {0} number={1}", {V(-1, "object_index"), V(-1, "event_number")});
         }},
    });
    g.Object("obj_child", {
        {EV_OTHER, 10 + 0, [](VMAssembler& a) { Print(a, "user 0 of child number={0}", {V(-1, "event_number")}); }},
        {EV_STEP, 0, [](VMAssembler& a) {
             Print(a, "user before");
             Do(a, "event_user", {D(0)});
             Do(a, "event_user", {D(3)});
             Do(a, "event_user", {D(7)});  // no such event: nothing runs
             Print(a, "user after event_number={0}", {V(-1, "event_number")});
             Do(a, "game_end");
         }},
    }, parent);
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 1, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "user ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    const std::vector<std::string> expected = {"user before", "user 0 of child number=10", "user 3 of base on 1 number=13",
                                               "user after event_number=0"};
    EXPECT_EQ(run.lines, expected) << run.all;
}

TEST_F(RunnerEvents, BufferSavedAndLoadedAsynchronouslyReportsInTheSaveLoadEvent)
{
    Game g;
    g.Object("obj_disk", {
        {EV_CREATE, 0, [](VMAssembler& a) {
             Set(a, -1, "out", Result("buffer_create", {D(16), D(1), D(1)}));  // fixed, alignment 1
             Do(a, "buffer_write", {V(-1, "out"), D(5), D(4242)});            // buffer_u32
             Set(a, -1, "saveId", Result("buffer_save_async", {V(-1, "out"), S("async.bin"), D(0), D(4)}));
             Set(a, -1, "in", Result("buffer_create", {D(4), D(1), D(1)}));
             Set(a, -1, "loadId", D(-1));
         }},
        {EV_OTHER, 72, [](VMAssembler& a) {
             Set(a, -1, "rid", Result("ds_map_find_value", {V(-1, "async_load"), S("id")}));
             Set(a, -1, "status", Result("ds_map_find_value", {V(-1, "async_load"), S("status")}));
             int load = a.Label(), done = a.Label();
             a.PushV(-1, "rid").PushV(-1, "saveId").Set(3, VMT_VAR, VMT_VAR).Bf(load);
             Print(a, "async saved status={0}", {V(-1, "status")});
             Set(a, -1, "loadId", Result("buffer_load_async", {V(-1, "in"), S("async.bin"), D(0), D(4)}));
             a.B(done);
             a.Bind(load);
             a.PushV(-1, "rid").PushV(-1, "loadId").Set(3, VMT_VAR, VMT_VAR).Bf(done);
             Do(a, "buffer_seek", {V(-1, "in"), D(0), D(0)});
             Print(a, "async loaded status={0} value={1}",
                   {V(-1, "status"), Result("buffer_read", {V(-1, "in"), D(5)})});
             Do(a, "game_end");
             a.Bind(done);
         }},
    });
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "async ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    const std::vector<std::string> expected = {"async saved status=1", "async loaded status=1 value=4242"};
    EXPECT_EQ(run.lines, expected) << run.all;
}

// A script recording (vqp_input_playback) of mouse device 0 held at a window position: the raw
// -playback file does not carry mouse positions, this one does.
std::vector<uint8_t> MouseRecording(int32_t wx, int32_t wy, int frames)
{
    const int index = Buffer_Create(1024, eBufferKind_Grow, 1);
    IBuffer* b = Buffer_Get(index);
    b->WriteS32(INPUT_RECORDING_VERSION);
    for (int i = 0; i < 18; ++i) b->WriteU32(0);  // seed, generator index, state words
    b->WriteS32(0);
    b->WriteS32(frames);
    b->WriteS32(INPUT_RECORD_MOUSE0);
    b->WriteString("");
    for (int f = 0; f < frames; ++f) {
        b->WriteS32(wx);
        b->WriteS32(wy);
        for (int i = 0; i < 2 + 15 + 2; ++i) b->WriteS32(0);  // buttons and wheel
    }
    int length = 0;
    uint8_t* packed = b->Compress(0, b->m_UsedSize, &length);
    std::vector<uint8_t> bytes(packed, packed + length);
    MemoryManager_Free(packed);
    Buffer_Free(index);
    return bytes;
}

// A buffer waiting for an asynchronous load can still be resized; the load arrives afterwards.
TEST_F(RunnerEvents, BufferAwaitingAnAsynchronousLoadCanBeResized)
{
    Game g;
    g.Object("obj_probe", {
        {EV_CREATE, 0, [](VMAssembler& a) {
             Set(a, -1, "b", Result("buffer_create", {D(8), D(1), D(1)}));
             Do(a, "buffer_load_async", {V(-1, "b"), S("never_there.bin"), D(0), D(-1)});
             Do(a, "buffer_resize", {V(-1, "b"), D(100)});
             Print(a, "async resized {0}", {Result("buffer_get_size", {V(-1, "b")})});
             Do(a, "game_end");
         }},
    });
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "async ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    EXPECT_EQ(run.lines, std::vector<std::string>{"async resized 100"}) << run.all;
}

TEST_F(RunnerEvents, MousePositionReadsInRoomCoordinates)
{
    // A 1280 x 960 room seen whole through view 0 on a 640 x 480 window: window (100, 50) is room
    // (200, 100) for mouse_x / mouse_y and device_mouse_x / device_mouse_y alike.
    ASSERT_TRUE(WriteFileBytes(dir + "/mouse.rec", MouseRecording(100, 50, 8)));
    Game g;
    g.Object("obj_main", {
        {EV_CREATE, 0, [](VMAssembler& a) {
             Set(a, -1, "frame", D(0));
             Do(a, "vqp_input_playback", {S("mouse.rec")});
         }},
        {EV_STEP, 0, [](VMAssembler& a) {
             CountFrame(a);
             OnFrame(a, 2, [](VMAssembler& b) {
                 Print(b, "mouse {0} {1} device {2} {3}",
                       {V(-1, "mouse_x"), V(-1, "mouse_y"), Result("device_mouse_x", {D(0)}),
                        Result("device_mouse_y", {D(0)})});
                 Do(b, "game_end");
             });
         }},
    });
    datafile::RoomSpec r;
    r.width = 1280;
    r.height = 960;
    r.flags = 1;  // views enabled
    r.views = {{.visible = true, .viewW = 1280, .viewH = 960, .portW = 640, .portH = 480}};
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "mouse ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"mouse 200 100 device 200 100"})) << run.all;
}

TEST_F(RunnerEvents, AnIndexNamingNoSpriteGivesNoShapeForTheViewEvents)
{
    // The data file has no sprites: sprite_index 3 and mask_index 5 name none, so the instance is
    // a point. A point on the edge of view 0 is inside the view (no Outside view) and, having no
    // shape, never gets Intersect view boundary (a game of major version 1: the view's own
    // rectangle, not a camera's).
    Game g;
    g.header.major = 1;
    g.Object("obj_main", {
        {EV_CREATE, 0, [](VMAssembler& a) {
             Set(a, -1, "frame", D(0));
             Set(a, -1, "sprite_index", D(3));
             Set(a, -1, "mask_index", D(5));
         }},
        {EV_OTHER, 40, [](VMAssembler& a) { Print(a, "view outside frame={0}", {V(-1, "frame")}); }},
        {EV_OTHER, 50, [](VMAssembler& a) { Print(a, "view boundary frame={0}", {V(-1, "frame")}); }},
        {EV_STEP, 0, [](VMAssembler& a) {
             CountFrame(a);
             OnFrame(a, 3, [](VMAssembler& b) {
                 Print(b, "view done sprite={0} mask={1}", {V(-1, "sprite_index"), V(-1, "mask_index")});
                 Do(b, "game_end");
             });
         }},
    });
    datafile::RoomSpec r;
    r.flags = 1;  // views enabled
    r.views = {{.visible = true, .viewW = 100, .viewH = 100, .portW = 640, .portH = 480}};
    r.instances = {{.x = 0, .y = 50, .objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "view ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"view done sprite=3 mask=5"})) << run.all;
}

}  // namespace

namespace {
// The first stage of a step walks the room's active list as it stands: an instance made by an
// Animation End event of that stage (an instance without a sprite ends its animation each step)
// is reached by the same walk, so its image has advanced once when its first Step runs.
TEST_F(RunnerEvents, AnInstanceMadeInTheFirstStageIsAnimatedByTheSameWalk)
{
    Game g;
    g.Object("obj_maker", {{EV_CREATE, 0, [](VMAssembler& a) { Set(a, -1, "made", D(0)); }},
                           {EV_OTHER, 7, [](VMAssembler& a) {
                                const int skip = a.Label();
                                a.PushV(-1, "made").PushD(0).Set(3, VMT_DOUBLE, VMT_VAR).Bf(skip);
                                Set(a, -1, "made", D(1));
                                Do(a, "instance_create_depth", {D(0), D(0), D(0), D(1)});
                                a.Bind(skip);
                            }}});
    g.Object("obj_made", {{EV_STEP, 0, [](VMAssembler& a) {
                              Print(a, "A first step image={0}", {V(-1, "image_index")});
                              Do(a, "game_end");
                          }}});
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "A ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.lines, std::vector<std::string>{"A first step image=1"}) << run.all;
}
}  // namespace
