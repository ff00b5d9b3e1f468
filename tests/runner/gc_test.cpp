// The collector through the frame loop of a running game: instances are roots of every
// collection step, so an incremental collection spanning frames holds them on its mark stack
// while events deactivate, activate and destroy them; methods bound to instances keep them past
// their room; values held only by data structures survive young and full collections.
#include <gtest/gtest.h>

#include "tests/support/RunnerGame.h"

using namespace rungame;

namespace {

class RunnerGC : public RunnerTestBase {
protected:
    RunnerGC() : RunnerTestBase("zk_runner_gc_") {}
};

// if (global.name == n) { body }
void IfGlobal(VMAssembler& a, const std::string& name, double n, const std::function<void(VMAssembler&)>& body)
{
    int skip = a.Label();
    a.PushV(-5, name).PushD(n).Set(3, VMT_DOUBLE, VMT_VAR).Bf(skip);
    body(a);
    a.Bind(skip);
}

// if (self.name == n) { body }
void IfSelf(VMAssembler& a, const std::string& name, double n, const std::function<void(VMAssembler&)>& body)
{
    int skip = a.Label();
    a.PushV(-1, name).PushD(n).Set(3, VMT_DOUBLE, VMT_VAR).Bf(skip);
    body(a);
    a.Bind(skip);
}

void AddToGlobal(VMAssembler& a, const std::string& name, double n)
{
    a.PushV(-5, name).PushD(n).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-5, name);
}

TEST_F(RunnerGC, RoomChangesDestroyInstancesHeldByAnIncrementalCollection)
{
    // Two rooms of 150 items, each holding an array. The collector gets the smallest time
    // budget, so every collection spans several frames with room instances still waiting on
    // its mark stack. A controller deactivates the items, activates them again and changes
    // room, over and over: the old room's instances are destroyed mid-collection.
    constexpr int kItems = 150;
    constexpr int kChanges = 12;
    Game g;
    VMAssembler init("ksl_GlobalScript_init");
    Set(init, -5, "phase", D(0));
    Set(init, -5, "changes", D(0));
    Do(init, "gc_target_frame_time", {D(0)});
    init.Exit();
    g.globalInit.push_back(g.Code(init));

    const int item = g.Object("obj_item", {{EV_CREATE, 0, [](VMAssembler& a) {
                                                Set(a, -1, "data", Result("array_create", {D(16), D(1)}));
                                            }}});
    auto controller = [&](const std::string& name, double otherRoom) {
        return g.Object(name, {{EV_STEP, 0, [item, otherRoom, kChanges](VMAssembler& a) {
                                    AddToGlobal(a, "phase", 1);
                                    IfGlobal(a, "phase", 1, [item](VMAssembler& b) {
                                        Do(b, "instance_deactivate_object", {D(item)});
                                    });
                                    IfGlobal(a, "phase", 2, [item](VMAssembler& b) {
                                        Do(b, "instance_activate_object", {D(item)});
                                    });
                                    IfGlobal(a, "phase", 3, [otherRoom, kChanges](VMAssembler& b) {
                                        Set(b, -5, "phase", D(0));
                                        AddToGlobal(b, "changes", 1);
                                        Do(b, "room_goto", {D(otherRoom)});
                                        IfGlobal(b, "changes", kChanges, [](VMAssembler& c) {
                                            Print(c, "gc rooms changed {0} items {1}",
                                                  {G("changes"), Result("instance_number", {D(0)})});
                                            Do(c, "game_end");
                                        });
                                    });
                                }}});
    };
    const int toRoom1 = controller("obj_ctrl_a", 1);
    const int toRoom0 = controller("obj_ctrl_b", 0);
    int32_t id = 100001;
    for (int r = 0; r < 2; ++r) {
        datafile::RoomSpec room;
        room.name = r == 0 ? "room_a" : "room_b";
        room.instances.push_back({.objectIndex = r == 0 ? toRoom1 : toRoom0, .id = id++});
        for (int i = 0; i < kItems; ++i)
            room.instances.push_back({.x = i, .objectIndex = item, .id = id++});
        g.rooms.push_back(room);
    }
    RunResult run = RunGame(g, dir, "gc ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.signal, 0) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    EXPECT_EQ(run.lines, std::vector<std::string>{"gc rooms changed 12 items 150"}) << run.all;
}


// Calls the method value that push leaves on the stack with self as self and no arguments.
Push CallMethod(const Push& method)
{
    return [method](VMAssembler& a) {
        a.PushD(-1).Conv(VMT_DOUBLE, VMT_VAR);
        method(a);
        a.CallV(0);
    };
}

TEST_F(RunnerGC, MethodsBoundToInstancesKeepThemPastTheirRoom)
{
    // Room a: 40 makers each bind who() to themselves (method(self, who)) and store it in a global, an array and a struct. Room b collects every frame and
    // then calls what was kept: the makers have left the game, but each method still holds its
    // maker (by id no instance exists) and runs on it.
    Game g;
    VMAssembler who("ksl_Script_who");
    who.PushV(-1, "tag").Ret();
    g.Script("who", who);
    VMAssembler init("ksl_GlobalScript_init");
    Set(init, -5, "kept", Result("array_create", {D(0)}));
    Set(init, -5, "box", Result("json_parse", {S("{}")}));
    init.Exit();
    g.globalInit.push_back(g.Code(init));
    const int maker = g.Object("obj_maker", {{EV_CREATE, 0, [](VMAssembler& a) {
                                                  Set(a, -1, "tag", S("maker"));
                                                  Set(a, -5, "m", Result("method", {D(-1), D(100000)}));
                                                  Do(a, "array_push", {G("kept"), Result("method", {D(-1), D(100000)})});
                                                  Do(a, "variable_struct_set", {G("box"), S("f"), Result("method", {D(-1), D(100000)})});
                                              }}});
    const int ctrl = g.Object("obj_ctrl", {{EV_CREATE, 0, [](VMAssembler& a) {
                                                Set(a, -1, "tag", S("ctrl"));
                                                Print(a, "gc before runs on={0} bound exists={1}",
                                                      {CallMethod(G("m")), Result("instance_exists", {Result("method_get_self", {G("m")})})});
                                                Do(a, "room_goto", {D(1)});
                                            }}});
    const int checker = g.Object("obj_checker", {
        {EV_CREATE, 0, [](VMAssembler& a) {
             Set(a, -1, "tag", S("checker"));
             Set(a, -1, "frame", D(0));
         }},
        {EV_STEP, 0, [](VMAssembler& a) {
             a.PushV(-1, "frame").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-1, "frame");
             Do(a, "gc_collect");
             Set(a, -7, "junk", Result("array_create", {D(64), Result("json_parse", {S("{\"tag\":\"junk\"}")})}));
             IfSelf(a, "frame", 4, [](VMAssembler& b) {
                 Print(b, "gc after self={0} exists={1} runs on={2} from array={3} from struct={4}",
                       {Result("method_get_self", {G("m")}),
                        Result("instance_exists", {Result("method_get_self", {G("m")})}), CallMethod(G("m")),
                        CallMethod(Result("array_get", {G("kept"), D(0)})),
                        CallMethod(Result("variable_struct_get", {G("box"), S("f")}))});
                 Print(b, "gc kept={0}", {Result("array_length", {G("kept")})});
                 Do(b, "game_end");
             });
         }},
    });
    datafile::RoomSpec a;
    a.name = "room_a";
    int32_t id = 100001;
    for (int i = 0; i < 40; ++i) a.instances.push_back({.x = i, .objectIndex = maker, .id = id++});
    a.instances.push_back({.objectIndex = ctrl, .id = id++});
    datafile::RoomSpec b;
    b.name = "room_b";
    b.instances.push_back({.objectIndex = checker, .id = id++});
    g.rooms = {a, b};
    RunResult run = RunGame(g, dir, "gc ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.signal, 0) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    const std::vector<std::string> expected = {
        "gc before runs on=maker bound exists=1",
        "gc after self=100040 exists=0 runs on=maker from array=maker from struct=maker",
        "gc kept=40",
    };
    EXPECT_EQ(run.lines, expected) << run.all;
}

TEST_F(RunnerGC, MethodsBoundToCarriedInstancesKeepThemPastARestart)
{
    // A persistent maker binds who() to itself and keeps the method in a global, then restarts
    // the game: the carried maker leaves the game with the restart while the global still names
    // it. After the restart a checker collects every frame, leaves garbage behind, and calls
    // what was kept: the method still holds the carried maker and runs on it, not on the new one.
    Game g;
    VMAssembler who("ksl_Script_who");
    who.PushV(-1, "tag").Ret();
    g.Script("who", who);
    const int maker = g.Object(
        "obj_maker", {{EV_CREATE, 0, [](VMAssembler& a) {
                           Set(a, -1, "tag", S("maker"));
                           int skip = a.Label();
                           Result("variable_global_exists", {S("m")})(a);
                           a.PushD(0).Set(3, VMT_DOUBLE, VMT_VAR).Bf(skip);
                           Set(a, -5, "m", Result("method", {D(-1), D(100000)}));
                           Set(a, -5, "box", Result("json_parse", {S("{}")}));
                           Do(a, "variable_struct_set", {G("box"), S("f"), Result("method", {D(-1), D(100000)})});
                           // Told apart from the maker the restarted room makes anew (the same id).
                           Set(a, -1, "tag", S("carried"));
                           Do(a, "game_restart");
                           a.Bind(skip);
                       }}},
        -1, true);
    const int checker = g.Object("obj_checker", {
        {EV_CREATE, 0, [](VMAssembler& a) {
             Set(a, -1, "tag", S("checker"));
             Set(a, -1, "frame", D(0));
         }},
        {EV_STEP, 0, [](VMAssembler& a) {
             a.PushV(-1, "frame").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-1, "frame");
             Do(a, "gc_collect");
             Set(a, -7, "junk", Result("array_create", {D(64), Result("json_parse", {S("{\"tag\":\"junk\"}")})}));
             IfSelf(a, "frame", 6, [](VMAssembler& b) {
                 Print(b, "gc restart runs on={0} from struct={1} makers={2}",
                       {CallMethod(G("m")), CallMethod(Result("variable_struct_get", {G("box"), S("f")})),
                        Result("instance_number", {D(0)})});
                 Do(b, "game_end");
             });
         }},
    });
    datafile::RoomSpec a;
    a.name = "room_a";
    a.instances.push_back({.objectIndex = maker, .id = 100001});
    a.instances.push_back({.objectIndex = checker, .id = 100002});
    g.rooms = {a};
    RunResult run = RunGame(g, dir, "gc ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.signal, 0) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    EXPECT_EQ(run.lines, std::vector<std::string>{"gc restart runs on=carried from struct=carried makers=1"}) << run.all;
}

TEST_F(RunnerGC, AMethodBoundToTheCameraScriptsSelfKeepsItPastTheRoom)
{
    // A view camera's update script binds who() to its self, the camera-script instance, and
    // keeps the method in a global. The room ends, which drops that instance; in the next room a
    // checker collects every frame, leaves garbage behind, and calls what was kept: the method
    // still holds the instance and runs on it.
    Game g;
    VMAssembler who("ksl_Script_who");
    who.PushV(-1, "object_index").Ret();
    g.Script("who", who);
    VMAssembler cam("ksl_Script_scr_cam");
    {
        const int skip = cam.Label();
        Result("variable_global_exists", {S("m")})(cam);
        cam.PushD(0).Set(3, VMT_DOUBLE, VMT_VAR).Bf(skip);
        Set(cam, -5, "m", Result("method", {D(-1), D(100000)}));
        cam.Bind(skip);
        cam.Exit();
    }
    g.Script("scr_cam", cam);
    const int main = g.Object("obj_main", {
        {EV_CREATE, 0, [](VMAssembler& a) {
             Do(a, "camera_set_update_script", {Result("view_get_camera", {D(0)}), D(100001)});
             Set(a, -1, "frame", D(0));
         }},
        {EV_STEP, 0, [](VMAssembler& a) {
             a.PushV(-1, "frame").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-1, "frame");
             IfSelf(a, "frame", 3, [](VMAssembler& b) { Do(b, "room_goto", {D(1)}); });
         }},
    });
    const int checker = g.Object("obj_checker", {
        {EV_CREATE, 0, [](VMAssembler& a) { Set(a, -1, "frame", D(0)); }},
        {EV_STEP, 0, [](VMAssembler& a) {
             a.PushV(-1, "frame").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-1, "frame");
             Do(a, "gc_collect");
             Set(a, -7, "junk", Result("array_create", {D(64), Result("json_parse", {S("{\"tag\":\"junk\"}")})}));
             IfSelf(a, "frame", 4, [](VMAssembler& b) {
                 Print(b, "gc camera self runs on={0}", {Result("object_get_name", {CallMethod(G("m"))})});
                 Do(b, "game_end");
             });
         }},
    });
    datafile::RoomSpec a;
    a.name = "room_a";
    a.flags = 1;  // views enabled
    a.views = {datafile::RoomViewSpec{.visible = true}};
    a.instances.push_back({.objectIndex = main, .id = 100001});
    datafile::RoomSpec b;
    b.name = "room_b";
    b.instances.push_back({.objectIndex = checker, .id = 100002});
    g.rooms = {a, b};
    RunResult run = RunGame(g, dir, "gc ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.signal, 0) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    EXPECT_EQ(run.lines, std::vector<std::string>{"gc camera self runs on=__ZKInternalObject__2"}) << run.all;
}

TEST_F(RunnerGC, ValuesHeldOnlyByDataStructuresSurviveCollections)
{
    // Each kind of data structure first holds a value (so its collector link exists), then full
    // collections age that link; new structs, arrays and methods stored afterwards are young,
    // held by nothing else, and the per-frame steps collect the young generations while the
    // game makes garbage. Weak references tell whether a struct was freed.
    Game g;
    VMAssembler getv("ksl_Script_getv");
    getv.PushV(-1, "v").Ret();
    g.Script("getv", getv);
    struct Kind {
        const char* name;
        std::function<void(VMAssembler&, const Push&)> store;
        Push read;  // the young value stored second
    };
    const std::vector<Kind> kinds = {
        {"map", [](VMAssembler& a, const Push& v) { Do(a, "ds_map_add", {G("map"), Result("string", {V(-1, "frame")}), v}); },
         Result("ds_map_find_value", {G("map"), S("5")})},
        {"list", [](VMAssembler& a, const Push& v) { Do(a, "ds_list_add", {G("list"), v}); },
         Result("ds_list_find_value", {G("list"), D(1)})},
        {"grid", [](VMAssembler& a, const Push& v) { Do(a, "ds_grid_set", {G("grid"), Result("ds_list_size", {G("list")}), D(0), v}); },
         Result("ds_grid_get", {G("grid"), D(2), D(0)})},
        {"queue", [](VMAssembler& a, const Push& v) { Do(a, "ds_queue_enqueue", {G("queue"), v}); },
         Result("ds_queue_tail", {G("queue")})},
        {"stack", [](VMAssembler& a, const Push& v) { Do(a, "ds_stack_push", {G("stack"), v}); },
         Result("ds_stack_top", {G("stack")})},
        {"priority", [](VMAssembler& a, const Push& v) { Do(a, "ds_priority_add", {G("priority"), v, V(-1, "frame")}); },
         Result("ds_priority_find_max", {G("priority")})},
    };
    g.Object("obj_ctrl", {
        {EV_CREATE, 0, [](VMAssembler& a) {
             Set(a, -1, "frame", D(0));
             Set(a, -5, "map", Result("ds_map_create", {}));
             Set(a, -5, "list", Result("ds_list_create", {}));
             Set(a, -5, "grid", Result("ds_grid_create", {D(4), D(1)}));
             Set(a, -5, "queue", Result("ds_queue_create", {}));
             Set(a, -5, "stack", Result("ds_stack_create", {}));
             Set(a, -5, "priority", Result("ds_priority_create", {}));
             Set(a, -5, "weak", Result("array_create", {D(0)}));
         }},
        {EV_STEP, 0, [&kinds](VMAssembler& a) {
             a.PushV(-1, "frame").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-1, "frame");
             // Frame 1: the first values; frames 2 to 4: full collections age them.
             IfSelf(a, "frame", 1, [&kinds](VMAssembler& b) {
                 for (const Kind& k : kinds) k.store(b, Result("json_parse", {S("{\"v\":0}")}));
             });
             for (double f : {2, 3, 4}) IfSelf(a, "frame", f, [](VMAssembler& b) { Do(b, "gc_collect"); });
             // Frame 5: young values held by the structures alone.
             IfSelf(a, "frame", 5, [&kinds](VMAssembler& b) {
                 int n = 1;
                 for (const Kind& k : kinds) {
                     const std::string json = "{\"v\":" + std::to_string(n++) + "}";
                     Set(b, -7, "s", Result("json_parse", {S(json)}));
                     Do(b, "array_push", {G("weak"), Result("weak_ref_create", {V(-7, "s")})});
                     // A method bound to the struct, with its own weak reference.
                     Set(b, -7, "m", Result("method", {V(-7, "s"), D(100000)}));
                     Do(b, "variable_struct_set", {V(-7, "s"), S("m"), V(-7, "m")});
                     k.store(b, V(-7, "s"));
                 }
             });
             // Garbage every frame keeps the young generations collecting.
             Set(a, -7, "junk", Result("array_create", {D(32), Result("json_parse", {S("{\"v\":-1}")})}));
             IfSelf(a, "frame", 40, [](VMAssembler& b) { Do(b, "gc_collect"); });
             IfSelf(a, "frame", 60, [&kinds](VMAssembler& b) {
                 for (size_t i = 0; i < kinds.size(); ++i) {
                     Print(b, std::string("gc ds ") + kinds[i].name + " alive={0} v={1} method={2}",
                           {Result("weak_ref_alive", {Result("array_get", {G("weak"), D((double)i)})}),
                            Result("variable_struct_get", {kinds[i].read, S("v")}),
                            CallMethod(Result("variable_struct_get", {kinds[i].read, S("m")}))});
                 }
                 Do(b, "game_end");
             });
         }},
    });
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "gc ds ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.signal, 0) << run.all;
    std::vector<std::string> expected;
    int n = 1;
    for (const Kind& k : kinds) {
        const std::string v = std::to_string(n++);
        expected.push_back(std::string("gc ds ") + k.name + " alive=1 v=" + v + " method=" + v);
    }
    EXPECT_EQ(run.lines, expected) << run.all;
}

// gc_enable(false) stops the per-frame steps, not gc_collect: the step after the request collects
// the young generations, while garbage made without a request stays.
TEST_F(RunnerGC, ACollectionAskedForRunsWhileAutomaticCollectionIsOff)
{
    Game g;
    g.header.major = 2;
    auto stat = [](const char* key) { return Result("variable_struct_get", {Result("gc_get_stats", {}), S(key)}); };
    g.Object("obj_ctrl", {
        {EV_CREATE, 0, [](VMAssembler& a) {
             Do(a, "gc_enable", {D(0)});
             Set(a, -1, "frame", D(0));
             Set(a, -5, "most", D(0));
         }},
        {EV_STEP, 0, [&stat](VMAssembler& a) {
             a.PushV(-1, "frame").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-1, "frame");
             IfSelf(a, "frame", 1, [](VMAssembler& b) {
                 for (int i = 0; i < 50; ++i) Set(b, -7, "s", Result("json_parse", {S("{\"v\":1}")}));
                 Set(b, -5, "first", Result("weak_ref_create", {V(-7, "s")}));
                 Set(b, -7, "s", D(0));
                 // Enough garbage that freeing it takes the collector thread a while.
                 Set(b, -7, "big", Result("array_create", {D(20000), D(0)}));
                 for (int i = 0; i < 4; ++i) {
                     int loop = b.Label(), done = b.Label();
                     Set(b, -7, "i", D(0));
                     b.Bind(loop);
                     b.PushV(-7, "i").PushD(5000).Set(1, VMT_DOUBLE, VMT_VAR).Bf(done);
                     Do(b, "array_set", {V(-7, "big"), V(-7, "i"), Result("json_parse", {S("{\"w\":2}")})});
                     b.PushV(-7, "i").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-7, "i");
                     b.B(loop);
                     b.Bind(done);
                 }
                 Set(b, -7, "big", D(0));
                 Do(b, "gc_collect");
             });
             IfSelf(a, "frame", 2, [&stat](VMAssembler& b) {
                 Print(b, "gc asked alive={0} collected={1} enabled={2}",
                       {Result("weak_ref_alive", {G("first")}), [&stat](VMAssembler& c) { stat("objects_collected")(c); c.PushD(49).Set(6, VMT_DOUBLE, VMT_VAR).Conv(VMT_BOOL, VMT_VAR); },
                        Result("gc_is_enabled", {})});
                 Set(b, -7, "s", Result("json_parse", {S("{\"v\":2}")}));
                 Set(b, -5, "second", Result("weak_ref_create", {V(-7, "s")}));
             });
             // The thread's collection time: the batch's while it frees it, its idle passes' after.
             // Any step that sees it below the most seen so far has seen it fall back (one idle
             // pass slower than the batch, on a busy machine, does not undo that).
             Set(a, -5, "most", Result("max", {G("most"), stat("collection_time")}));
             {
                 int same = a.Label();
                 stat("collection_time")(a);
                 G("most")(a);
                 a.Set(1, VMT_VAR, VMT_VAR).Bf(same);
                 Set(a, -5, "fell", D(1));
                 a.Bind(same);
             }
             IfSelf(a, "frame", 90, [](VMAssembler& b) {
                 Print(b, "gc later alive={0} idle below batch={1}",
                       {Result("weak_ref_alive", {G("second")}),
                        G("fell")});
                 Do(b, "game_end");
             });
         }},
    });
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "gc ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    const std::vector<std::string> expected = {
        "gc asked alive=0 collected=1 enabled=0",
        "gc later alive=1 idle below batch=1",
    };
    EXPECT_EQ(run.lines, expected) << run.all;
}

// Objects whose only holder is the global object or the unhandled-error handler outlive
// collections asked for over several frames (young ones and a full one at a room restart), and
// read back intact; a struct dropped at the same time is freed.
TEST_F(RunnerGC, ObjectsHeldOnlyByTheGlobalsOrTheHandlerSurviveCollections)
{
    Game g;
    g.header.major = 2;
    VMAssembler h("ksl_Script_on_error");
    Print(h, "gc handler ran");
    h.PushD(0).Conv(VMT_DOUBLE, VMT_VAR).Ret();
    g.Script("on_error", h, 1);
    VMAssembler init("ksl_GlobalScript_init");
    Set(init, -5, "restarted", D(0));
    init.Exit();
    g.globalInit.push_back(g.Code(init));
    g.Object("obj_ctrl", {
        {EV_CREATE, 0, [](VMAssembler& a) {
             IfGlobal(a, "restarted", 1, [](VMAssembler& b) {
                 Set(b, -7, "m", Result("exception_unhandled_handler", {Result("method", {D(-1), D(100000)})}));
                 Print(b, "gc after restart global={0} handler={1} alive={2}",
                       {Result("variable_struct_get", {G("held"), S("v")}),
                        Result("variable_struct_get", {Result("method_get_self", {V(-7, "m")}), S("v")}),
                        Result("weak_ref_alive", {G("wheld")})});
                 Do(b, "game_end");
             });
             Set(a, -1, "frame", D(0));
         }},
        {EV_STEP, 0, [](VMAssembler& a) {
             a.PushV(-1, "frame").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-1, "frame");
             IfSelf(a, "frame", 1, [](VMAssembler& b0) { TryCatch(b0, [](VMAssembler& b) {
                 Set(b, -5, "held", Result("json_parse", {S("{\"v\":7}")}));
                 Set(b, -5, "wheld", Result("weak_ref_create", {G("held")}));
                 Set(b, -7, "bound", Result("json_parse", {S("{\"v\":8}")}));
                 Set(b, -5, "whandler", Result("weak_ref_create", {V(-7, "bound")}));
                 Do(b, "exception_unhandled_handler", {Result("method", {V(-7, "bound"), D(100000)})});
                 Set(b, -7, "bound", D(0));
                 Set(b, -5, "wdropped", Result("weak_ref_create", {Result("json_parse", {S("{\"v\":9}")})}));
                 Do(b, "gc_collect");
             }, {}, [](VMAssembler& c) { Print(c, "gc caught1 {0}", {CaughtMessage()}); }); });
             for (int f : {3, 5, 7}) IfSelf(a, "frame", f, [](VMAssembler& b) { Do(b, "gc_collect"); });
             IfSelf(a, "frame", 9, [](VMAssembler& b0) { TryCatch(b0, [](VMAssembler& b) {
                 Set(b, -7, "m", Result("exception_unhandled_handler", {Result("method", {D(-1), D(100000)})}));
                 Print(b, "gc held global={0} handler={1} alive={2} {3} dropped={4}",
                       {Result("variable_struct_get", {G("held"), S("v")}),
                        Result("variable_struct_get", {Result("method_get_self", {V(-7, "m")}), S("v")}),
                        Result("weak_ref_alive", {G("wheld")}), Result("weak_ref_alive", {G("whandler")}),
                        Result("weak_ref_alive", {G("wdropped")})});
                 Do(b, "exception_unhandled_handler", {V(-7, "m")});
                 Set(b, -5, "restarted", D(1));
                 Do(b, "room_restart");
             }, {}, [](VMAssembler& c) { Print(c, "gc caught9 {0}", {CaughtMessage()}); }); });
         }},
    });
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "gc ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"gc held global=7 handler=8 alive=1 1 dropped=0",
                                                   "gc after restart global=7 handler=8 alive=1"}))
        << run.all;
}

}  // namespace

namespace {

// The roots beside the remembered sets: a permanent object (the unhandled-error handler, a
// method kept by the runtime alone), a registered engine root (the instances, walked by their
// callback) and the root stack (the selves of the calls in progress). Each case holds a fresh
// struct, known to the test only by a weak reference, through one of them: collections of every
// young generation keep it while the hold lasts and free it once the hold is gone.
TEST_F(RunnerGC, EachRootKeepsItsStructWhileItHoldsItAndLetsGoAfter)
{
    struct Case {
        const char* name;
        std::function<void(VMAssembler&)> hold;     // holds the struct in local s
        std::function<void(VMAssembler&)> release;  // lets go of it (s is gone by then)
        bool keeps;                                 // the hold keeps it across collections
    };
    const Push method = Result("method", {V(-7, "s"), D(100000)});
    const std::vector<Case> cases = {
        {"permanent: the handler keeps the struct its method is bound to",
         [method](VMAssembler& a) { Do(a, "exception_unhandled_handler", {method}); },
         [](VMAssembler& a) { Do(a, "exception_unhandled_handler", {Result("nothing", {})}); }, true},
        {"instances: a live instance's variable",
         [](VMAssembler& a) {
             Set(a, -5, "holder", Result("instance_create_depth", {D(0), D(0), D(0), D(1)}));
             Do(a, "variable_instance_set", {G("holder"), S("held"), V(-7, "s")});
         },
         [](VMAssembler& a) { Do(a, "instance_destroy", {G("holder")}); }, true},
        {"instances: a deactivated instance's variable",
         [](VMAssembler& a) {
             Set(a, -5, "holder", Result("instance_create_depth", {D(0), D(0), D(0), D(1)}));
             Do(a, "variable_instance_set", {G("holder"), S("held"), V(-7, "s")});
             Do(a, "instance_deactivate_object", {D(1)});
         },
         [](VMAssembler& a) {
             Do(a, "instance_activate_object", {D(1)});
             Do(a, "instance_destroy", {G("holder")});
         },
         true},
        // A call made on the struct that an error leaves, caught outside it: its self leaves the
        // root stack with it.
        {"root stack: a method on the struct left by an error",
         [](VMAssembler& a) {
             const Push thrower = Result("method", {V(-7, "s"), D(100001)});
             TryCatch(
                 a, [thrower](VMAssembler& b) { CallMethod(thrower)(b); b.Popz(); }, {},
                 [](VMAssembler& b) { Print(b, "gc caught"); });
         },
         [](VMAssembler&) {}, false},
        {"root stack: a with block on the struct",
         [](VMAssembler& a) {
             const int body = a.Label(), done = a.Label();
             a.PushV(-7, "s").PushEnv(done, true);
             a.Bind(body);
             Set(a, -1, "touched", D(1));
             a.Bind(done).PopEnv(body);
         },
         [](VMAssembler&) {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Game g;
        VMAssembler nothing("ksl_Script_nothing");
        nothing.Exit();
        g.Script("nothing", nothing);
        VMAssembler thrower("ksl_Script_thrower");
        Do(thrower, "@@throw@@", {S("thrown on the struct")});
        thrower.Exit();
        g.Script("thrower", thrower);
        g.Object("obj_ctrl", {{EV_CREATE, 0, [](VMAssembler& a) { Set(a, -1, "frame", D(0)); }},
                              {EV_STEP, 0, [&c](VMAssembler& a) {
                                   a.PushV(-1, "frame").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-1, "frame");
                                   IfSelf(a, "frame", 1, [&c](VMAssembler& b) {
                                       Set(b, -7, "s", Result("json_parse", {S("{\"tag\":\"held\"}")}));
                                       Set(b, -5, "weak", Result("weak_ref_create", {V(-7, "s")}));
                                       c.hold(b);
                                       Set(b, -7, "s", D(0));
                                   });
                                   // Frames 1 to 4 collect generations 0..3 at their end.
                                   for (double f : {1, 2, 3, 4}) IfSelf(a, "frame", f, [](VMAssembler& b) { Do(b, "gc_collect"); });
                                   IfSelf(a, "frame", 5, [&c](VMAssembler& b) {
                                       Print(b, "gc held alive={0}", {Result("weak_ref_alive", {G("weak")})});
                                       c.release(b);
                                   });
                                   for (double f : {5, 6, 7}) IfSelf(a, "frame", f, [](VMAssembler& b) { Do(b, "gc_collect"); });
                                   IfSelf(a, "frame", 8, [](VMAssembler& b) {
                                       Print(b, "gc released alive={0}", {Result("weak_ref_alive", {G("weak")})});
                                       Do(b, "game_end");
                                   });
                               }}});
        g.Object("obj_holder", {});
        datafile::RoomSpec r;
        r.instances = {{.objectIndex = 0, .id = 100001}};
        g.rooms = {r};
        RunResult run = RunGame(g, dir, "gc ");
        ASSERT_FALSE(run.child.timedOut) << run.all;
        EXPECT_EQ(run.child.exitCode, 0) << run.all;
        std::vector<std::string> expected;
        if (std::string(c.name).find("error") != std::string::npos) expected.push_back("gc caught");
        expected.push_back(std::string("gc held alive=") + (c.keeps ? "1" : "0"));
        expected.push_back("gc released alive=0");
        EXPECT_EQ(run.lines, expected) << run.all;
    }
}

}  // namespace
