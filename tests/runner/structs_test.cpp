// Structs as a game meets them in the runner: members named like built-in instance variables,
// instances created with a struct of starting values, and non-fatal error reports.
#include <gtest/gtest.h>

#include "tests/support/DataFileWriter_Assets.h"
#include "tests/support/RunnerGame.h"

using namespace rungame;

namespace {

class RunnerStructs : public RunnerTestBase {
protected:
    RunnerStructs() : RunnerTestBase("zk_runner_structs_") {}
};

TEST_F(RunnerStructs, MembersNamedLikeBuiltInVariablesArePlainMembersOfAStruct)
{
    // Instance variables and a user name, each set three ways: variable_struct_set, JSON and code run with the
    // struct as self. Every way is read back by exists, get, struct_get and the code path.
    const char* const names[] = {"x", "y", "id", "depth", "sprite_index", "image_index", "visible", "plain"};
    Game g;
    OneInstanceGame(g, [&](VMAssembler& a) {
        for (const char* name : names) {
            const std::string n = name;
            Set(a, -1, "byset", Result("json_parse", {S("{}")}));
            Do(a, "variable_struct_set", {V(-1, "byset"), S(n), D(7)});
            Set(a, -1, "byjson", Result("json_parse", {S("{\"" + n + "\":8}")}));
            Set(a, -1, "bycode", Result("json_parse", {S("{}")}));
            int body = a.Label(), done = a.Label();
            a.PushV(-1, "bycode").PushEnv(done, true);
            a.Bind(body);
            Set(a, -1, n, D(9));
            a.Bind(done).PopEnv(body);
            for (const char* holder : {"byset", "byjson", "bycode"}) {
                Print(a, "struct " + n + " " + holder + " exists={0} get={1} struct_get={2} names={3}",
                      {Result("variable_struct_exists", {V(-1, holder), S(n)}),
                       Result("variable_struct_get", {V(-1, holder), S(n)}),
                       Result("struct_get", {V(-1, holder), S(n)}),
                       Result("variable_struct_names_count", {V(-1, holder)})});
            }
            Do(a, "variable_struct_remove", {V(-1, "byset"), S(n)});
            Print(a, "struct " + n + " removed exists={0}", {Result("variable_struct_exists", {V(-1, "byset"), S(n)})});
        }
        // On an instance the same names are its built-ins.
        Do(a, "variable_instance_set", {D(-1), S("x"), D(50)});
        Print(a, "struct instance x={0} exists={1} get={2} own names={3}",
              {V(-1, "x"), Result("variable_instance_exists", {D(-1), S("x")}),
               Result("variable_instance_get", {D(-1), S("x")}), Result("variable_instance_names_count", {D(-1)})});
    });
    RunResult run = RunGame(g, dir, "struct ", {"-headless"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    std::vector<std::string> expected;
    for (const char* name : names) {
        const std::string n = name;
        expected.push_back("struct " + n + " byset exists=1 get=7 struct_get=7 names=1");
        expected.push_back("struct " + n + " byjson exists=1 get=8 struct_get=8 names=1");
        expected.push_back("struct " + n + " bycode exists=1 get=9 struct_get=9 names=1");
        expected.push_back("struct " + n + " removed exists=0");
    }
    // Own names: byset, byjson and bycode (x is a built-in, not a variable of the map).
    expected.push_back("struct instance x=50 exists=1 get=50 own names=3");
    EXPECT_EQ(run.lines, expected) << run.all;
}

TEST_F(RunnerStructs, AnEmptyNameIsAVariableNameLikeAnyOther)
{
    // A JSON key may be empty: such a member is read, tested, found by its hash and removed by
    // that name, and the variable built-ins write it on structs, instances and the global object.
    Game g;
    OneInstanceGame(g, [&](VMAssembler& a) {
        Set(a, -1, "parsed", Result("json_parse", {S("{\"\":5,\"b\":1}")}));
        Print(a, "struct empty parsed get={0} struct_get={1} exists={2} from_hash={3}",
              {Result("variable_struct_get", {V(-1, "parsed"), S("")}), Result("struct_get", {V(-1, "parsed"), S("")}),
               Result("variable_struct_exists", {V(-1, "parsed"), S("")}),
               Result("struct_get_from_hash", {V(-1, "parsed"), Result("variable_get_hash", {S("")})})});
        Do(a, "variable_struct_remove", {V(-1, "parsed"), S("")});
        Print(a, "struct empty removed names={0}", {Result("variable_struct_get_names", {V(-1, "parsed")})});
        Set(a, -1, "made", Result("json_parse", {S("{}")}));
        Do(a, "variable_struct_set", {V(-1, "made"), S(""), D(6)});
        Print(a, "struct empty set names={0} get={1}",
              {Result("variable_struct_get_names", {V(-1, "made")}), Result("variable_struct_get", {V(-1, "made"), S("")})});
        Print(a, "struct empty post={0}", {Result("variable_struct_set_post", {V(-1, "made"), S(""), D(7)})});
        Print(a, "struct empty after post={0}", {Result("variable_struct_get", {V(-1, "made"), S("")})});
        Do(a, "variable_instance_set", {D(-1), S(""), D(8)});
        Do(a, "variable_global_set", {S(""), D(9)});
        Print(a, "struct empty instance={0} global={1} global exists={2}",
              {Result("variable_instance_get", {D(-1), S("")}), Result("variable_global_get", {S("")}),
               Result("variable_global_exists", {S("")})});
    });
    RunResult run = RunGame(g, dir, "struct ", {"-headless"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{
                             "struct empty parsed get=5 struct_get=5 exists=1 from_hash=5",
                             "struct empty removed names=[ \"b\" ]",
                             "struct empty set names=[ \"\" ] get=6",
                             "struct empty post=6",
                             "struct empty after post=7",
                             "struct empty instance=8 global=9 global exists=1",
                         }))
        << run.all;
}

// TPAG and SPRT chunks of one 16 x 16 sprite with three frames (no texture behind them: the
// instance only carries the index).
void AddSprite(Game& g)
{
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        std::vector<datafile::PageEntrySpec> entries(3);
        for (auto& e : entries) {
            e.srcW = e.srcH = e.dstW = e.dstH = e.boundW = e.boundH = 16;
        }
        const std::vector<datafile::Label> frames = datafile::WritePageEntries(w, entries);
        datafile::SpriteSpec s;
        s.name = "spr_three";
        s.width = s.height = 16;
        s.bboxRight = s.bboxBottom = 15;
        s.frames = frames;
        datafile::WriteSprites(w, {s});
    });
}

TEST_F(RunnerStructs, CreationWithAStructAppliesItsValuesBeforeCreate)
{
    // who(): the id of self, to show whom a method runs on.
    Game g;
    AddSprite(g);
    VMAssembler who("ksl_Script_who");
    who.PushV(-1, "id").Ret();
    g.Script("who", who);
    const int made = g.Object("obj_made", {{EV_CREATE, 0, [](VMAssembler& a) {
                                                Print(a, "made x={0} y={1} depth={2} sprite={3} image={4} hp={5}",
                                                      {V(-1, "x"), V(-1, "y"), V(-1, "depth"), V(-1, "sprite_index"),
                                                       V(-1, "image_index"), V(-1, "hp")});
                                                // f was bound to the struct: the instance's copy runs on it.
                                                a.PushD(-1).Conv(VMT_DOUBLE, VMT_VAR).PushV(-1, "f").CallV(0).Pop(-7, "ran");
                                                Print(a, "made method runs on the instance={0}", {[](VMAssembler& b) {
                                                          b.PushV(-7, "ran").PushV(-1, "id").Set(3, VMT_VAR, VMT_VAR);
                                                          b.Conv(VMT_BOOL, VMT_VAR);
                                                      }});
                                            }}});
    auto init = [](VMAssembler& a, double x) {
        Set(a, -1, "init", Result("json_parse", {S("{\"y\":30,\"depth\":-5,\"sprite_index\":0,\"image_index\":2,\"hp\":9}")}));
        Do(a, "variable_struct_set", {V(-1, "init"), S("x"), D(x)});
        Do(a, "variable_struct_set", {V(-1, "init"), S("f"), Result("method", {V(-1, "init"), D(100000)})});
    };
    g.Object("obj_main", {{EV_CREATE, 0, [&](VMAssembler& a) {
                               init(a, 40);
                               Do(a, "instance_create_depth", {D(0), D(0), D(0), D(made), V(-1, "init")});
                               init(a, 41);
                               Do(a, "instance_create_layer", {D(0), D(0), S("Instances"), D(made), V(-1, "init")});
                               // The struct's own method now runs on the instance as well.
                               Print(a, "made struct method rebound={0}", {[](VMAssembler& b) {
                                         Call(b, "method_get_self", {Result("variable_struct_get", {V(-1, "init"), S("f")})});
                                         b.PushV(-1, "init").Set(4, VMT_VAR, VMT_VAR).Conv(VMT_BOOL, VMT_VAR);
                                     }});
                               Do(a, "game_end");
                           }}});
    datafile::RoomSpec r;
    r.entryVersion = 2;
    datafile::RoomLayerSpec layer;
    layer.name = "Instances";
    layer.id = 1;
    layer.depth = 100;
    layer.instanceIds = {100001};
    r.layers = {layer};
    r.instances = {{.objectIndex = 1, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "made ", {"-headless"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    const std::vector<std::string> expected = {
        "made x=40 y=30 depth=-5 sprite=0 image=2 hp=9",
        "made method runs on the instance=1",
        "made x=41 y=30 depth=-5 sprite=0 image=2 hp=9",
        "made method runs on the instance=1",
        "made struct method rebound=1",
    };
    EXPECT_EQ(run.lines, expected) << run.all;
}

TEST_F(RunnerStructs, ShowErrorWithoutAbortReportsAndTheGameGoesOn)
{
    Game g;
    OneInstanceGame(g, [](VMAssembler& a) {
        Do(a, "show_error", {S("soft failure"), D(0)});
        Print(a, "err after the soft report");
        Do(a, "show_error", {S("hard failure"), D(1)});
        Print(a, "err after the hard report");
    });
    RunResult run = RunGame(g, dir, "err ", {"-headless"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.lines, std::vector<std::string>{"err after the soft report"}) << run.all;
    EXPECT_NE(run.all.find("ERROR!!! :: soft failure"), std::string::npos) << run.all;
    EXPECT_NE(run.all.find("hard failure"), std::string::npos) << run.all;
    EXPECT_EQ(run.child.signal, 0) << run.all;
}

}  // namespace

namespace {

// One tile set of four tiles, for tileset_get_info.
void AddTileSet(Game& g)
{
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        datafile::TileSetSpec ts;
        ts.name = "ts_ground";
        ts.tileCount = 4;
        ts.tileFrames = {0, 1, 2, 3};
        datafile::WriteTileSets(w, {ts});
    });
}

}  // namespace

TEST_F(RunnerStructs, StructsTheEngineMakesShareOneDefaultPrototype)
{
    // Each row: a built-in that hands the game a struct of its own making, and what instanceof says
    // of that struct. The prototype of every one is the same "[[Object]]" object, the prototype of
    // the first row's struct; a struct literal keeps a prototype of its own.
    struct Row {
        const char* name;
        Push make;
        const char* instance;
        int shared;
    };
    const Row rows[] = {
        {"json", Result("json_parse", {S("{\"a\":1}")}), "[[Object]]", 1},
        {"weak_ref", Result("weak_ref_create", {V(-1, "target")}), "weakref", 1},
        {"debug_event", Result("debug_event", {S("marker"), D(1)}), "[[Object]]", 1},
        {"gc_get_stats", Result("gc_get_stats", {}), "[[Object]]", 1},
        {"clone", Result("variable_clone", {Result("json_parse", {S("{\"a\":1}")})}), "[[Object]]", 1},
        {"sprite_get_info", Result("sprite_get_info", {D(0)}), "[[Object]]", 1},
        {"tileset_get_info", Result("tileset_get_info", {D(0)}), "[[Object]]", 1},
        {"literal", Result("@@NewObject@@", {}), "Object", 0},
    };
    Game g;
    AddSprite(g);
    AddTileSet(g);
    OneInstanceGame(g, [&](VMAssembler& a) {
        Set(a, -1, "target", Result("json_parse", {S("{}")}));
        Set(a, -1, "first", Result("static_get", {Result("json_parse", {S("{}")})}));
        for (const Row& row : rows) {
            Set(a, -1, "made", row.make);
            Set(a, -1, "proto", Result("static_get", {V(-1, "made")}));
            Print(a, std::string("proto ") + row.name + " typeof={0} instanceof={1} proto={2} shared={3}",
                  {Result("typeof", {V(-1, "made")}), Result("instanceof", {V(-1, "made")}),
                   Result("instanceof", {V(-1, "proto")}), [](VMAssembler& b) {
                       b.PushV(-1, "proto").PushV(-1, "first").Set(3, VMT_VAR, VMT_VAR);
                       b.Conv(VMT_BOOL, VMT_VAR);
                   }});
        }
        // The shared object carries "toString", which a struct read from JSON reaches through it,
        // and has no prototype of its own.
        Print(a, "proto toString own={0} method={1} above={2}",
              {Result("variable_struct_exists", {V(-1, "first"), S("toString")}),
               Result("is_method", {Result("variable_struct_get", {V(-1, "first"), S("toString")})}),
               Result("is_undefined", {Result("static_get", {V(-1, "first")})})});
    });
    RunResult run = RunGame(g, dir, "proto ", {"-headless"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    std::vector<std::string> expected;
    for (const Row& row : rows) {
        const std::string proto = row.shared ? "[[Object]]" : "Object";
        expected.push_back(std::string("proto ") + row.name + " typeof=struct instanceof=" + row.instance +
                           " proto=" + proto + " shared=" + std::to_string(row.shared));
    }
    expected.push_back("proto toString own=1 method=1 above=1");
    EXPECT_EQ(run.lines, expected) << run.all;
}

namespace {

// The id variable_get_hash gives reaches the variable by that name both ways, built-in names
// (x on an instance, a plain member on a struct) as well as user names.
TEST_F(RunnerStructs, HashIdsReadAndWriteTheNamedVariable)
{
    Game g;
    OneInstanceGame(g, [](VMAssembler& a) {
        Set(a, -5, "s", Result("json_parse", {S("{\"x\":1,\"hp\":2}")}));
        for (const char* name : {"x", "hp"}) {
            Set(a, -5, "h", Result("variable_get_hash", {S(name)}));
            Do(a, "struct_set_from_hash", {D(-1), G("h"), D(40)});
            Do(a, "struct_set_from_hash", {G("s"), G("h"), D(50)});
            Print(a, std::string("hash ") + name + " self={0}/{1} struct={2}/{3}",
                  {Result("variable_instance_get", {D(-1), S(name)}), Result("struct_get_from_hash", {D(-1), G("h")}),
                   Result("variable_struct_get", {G("s"), S(name)}), Result("struct_get_from_hash", {G("s"), G("h")})});
        }
    });
    RunResult run = RunGame(g, dir, "hash ", {"-headless"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    const std::vector<std::string> expected = {"hash x self=40/40 struct=50/50", "hash hp self=40/40 struct=50/50"};
    EXPECT_EQ(run.lines, expected) << run.all;
}

}  // namespace

namespace {

// An unbound method of a script index is made once and shared; a built-in's function object is
// new on every call (only script methods are cached).
TEST_F(RunnerStructs, UnboundScriptMethodsAreSharedAndBuiltinFunctionObjectsAreNot)
{
    Game g;
    VMAssembler fn("ksl_Script_probe_fn");
    fn.PushI(7).Conv(VMT_INT, VMT_VAR).Ret();
    g.Script("probe_fn", fn);
    auto same = [](double index) {
        return [index](VMAssembler& b) {
            const Push unbound = Result("variable_struct_get", {Result("@@NewObject@@", {}), S("none")});
            Call(b, "method", {unbound, D(index)});
            Call(b, "method", {unbound, D(index)});
            b.Set(3, VMT_VAR, VMT_VAR).Conv(VMT_BOOL, VMT_VAR);
        };
    };
    OneInstanceGame(g, [&](VMAssembler& a) {
        Print(a, "meth script={0} builtin={1}", {same(100000), same(0)});
        Print(a, "meth index={0}", {Result("method_get_index", {Result("method", {D(-1), D(0)})})});
    });
    RunResult run = RunGame(g, dir, "meth ", {"-headless"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    const std::vector<std::string> expected = {"meth script=1 builtin=0", "meth index=0"};
    EXPECT_EQ(run.lines, expected) << run.all;
}

}  // namespace

namespace {

// The global variable built-ins reach the global built-in variables (score, lives, room_speed)
// through their getters and setters, ignore the names of built-in instance variables, and keep
// user globals as plain globals.
TEST_F(RunnerStructs, GlobalVariableBuiltinsReachGlobalBuiltIns)
{
    Game g;
    OneInstanceGame(g, [](VMAssembler& a) {
        Do(a, "variable_global_set", {S("score"), D(42)});
        Do(a, "variable_global_set", {S("lives"), D(3)});
        Do(a, "variable_global_set", {S("x"), D(77)});
        Do(a, "variable_global_set", {S("g_plain"), D(5)});
        Print(a, "glob score={0}/{1} lives={2}/{3}",
              {V(-1, "score"), Result("variable_global_get", {S("score")}), V(-1, "lives"),
               Result("variable_global_get", {S("lives")})});
        Print(a, "glob exists score={0} x={1} plain={2} none={3}",
              {Result("variable_global_exists", {S("score")}), Result("variable_global_exists", {S("x")}),
               Result("variable_global_exists", {S("g_plain")}), Result("variable_global_exists", {S("g_none")})});
        Print(a, "glob get x={0} plain={1} none={2} self x={3}",
              {Result("variable_global_get", {S("x")}), Result("variable_global_get", {S("g_plain")}),
               Result("variable_global_get", {S("g_none")}), V(-1, "x")});
    });
    RunResult run = RunGame(g, dir, "glob ", {"-headless"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    const std::vector<std::string> expected = {"glob score=42/42 lives=3/3",
                                               "glob exists score=1 x=0 plain=1 none=0",
                                               "glob get x=undefined plain=5 none=undefined self x=0"};
    EXPECT_EQ(run.lines, expected) << run.all;
}

}  // namespace

namespace {

// A built-in's function object carries its registered count as its length: angle_difference is
// registered with one argument, yet called directly or through its method it reads both angles.
TEST_F(RunnerStructs, AngleDifferenceHasLengthOneAndReadsBothAngles)
{
    Game g;
    OneInstanceGame(g, [](VMAssembler& a) {
        // The built-in's index, found by name as a game would see it.
        Set(a, -1, "i", D(0));
        const int top = a.Label(), found = a.Label(), none = a.Label(), done = a.Label();
        a.Bind(top);
        Call(a, "script_get_name", {V(-1, "i")});
        S("angle_difference")(a);
        a.Set(3, VMT_VAR, VMT_VAR).Bt(found);
        Call(a, "script_get_name", {V(-1, "i")});
        S("<unknown>")(a);
        a.Set(3, VMT_VAR, VMT_VAR).Bt(none);
        a.PushV(-1, "i").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-1, "i");
        a.B(top);
        a.Bind(found);
        Set(a, -1, "m", Result("method", {D(-1), V(-1, "i")}));
        Print(a, "ang length={0} method={1} {2} direct={3} {4}",
              {Result("variable_struct_get", {V(-1, "m"), S("length")}),
               Result("script_execute", {V(-1, "m"), D(10), D(350)}), Result("script_execute", {V(-1, "m"), D(350), D(10)}),
               Result("angle_difference", {D(10), D(350)}), Result("angle_difference", {D(350), D(10)})});
        a.B(done);
        a.Bind(none);
        Print(a, "ang not registered");
        a.Bind(done);
    });
    RunResult run = RunGame(g, dir, "ang ", {"-headless"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"ang length=1 method=20 -20 direct=20 -20"})) << run.all;
}

// static_set that would close the static chain into a loop is refused (a lookup of a name the
// structs do not hold would walk the loop for ever): the game goes on and lookups end.
TEST_F(RunnerStructs, StaticSetRefusesAChainThatLoopsBackToTheStruct)
{
    Game g;
    g.header.major = 2;
    OneInstanceGame(g, [](VMAssembler& a) {
        Set(a, -5, "sa", Result("json_parse", {S("{\"x\":1}")}));
        Set(a, -5, "sb", Result("json_parse", {S("{\"y\":2}")}));
        Do(a, "static_set", {G("sa"), G("sb")});
        TryCatch(
            a, [](VMAssembler& b) { Do(b, "static_set", {G("sb"), G("sa")}); },
            [](VMAssembler& b) { Print(b, "loop not refused"); },
            [](VMAssembler& b) { Print(b, "loop refused {0}", {CaughtMessage()}); });
        // "depth" names a slot that neither struct holds: its lookup walks the whole chain.
        Print(a, "loop lookups y={0} missing={1} exists={2}",
              {Result("variable_struct_get", {G("sa"), S("y")}), Result("variable_struct_get", {G("sa"), S("depth")}),
               Result("variable_struct_exists", {G("sb"), S("depth")})});
    });
    RunResult run = RunGame(g, dir, "loop ", {}, 20000);
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.signal, 0) << run.all;
    const std::vector<std::string> expected = {
        "loop refused static_set :: the static struct would contain the struct itself",
        "loop lookups y=2 missing=undefined exists=0"};
    EXPECT_EQ(run.lines, expected) << run.all;
}

}  // namespace

namespace {

// variable_global_set writes any name, "@@" names too (only the struct and instance setters
// refuse them); static_get of an instance reads it as a function index like any non-struct.
TEST_F(RunnerStructs, GlobalSetWritesInternalNamesAndStaticGetReadsAnInstanceAsAnIndex)
{
    Game g;
    g.header.major = 2;
    // Scripts enough that the instance's id, read as a script id, names one.
    for (int i = 0; i < 4; ++i) {
        VMAssembler body("ksl_Script_s" + std::to_string(i));
        body.Exit();
        g.Script("s" + std::to_string(i), body);
    }
    OneInstanceGame(g, [](VMAssembler& a) {
        Do(a, "variable_global_set", {S("@@mine"), D(4)});
        Print(a, "glob internal get={0} exists={1}",
              {Result("variable_global_get", {S("@@mine")}), Result("variable_global_exists", {S("@@mine")})});
        Print(a, "glob statics instance={0} index={1}",
              {Result("is_undefined", {Result("static_get", {Result("@@GetInstance@@", {D(-1)})})}),
               Result("is_undefined", {Result("static_get", {Result("real", {Result("@@GetInstance@@", {D(-1)})})})})});
    });
    RunResult run = RunGame(g, dir, "glob ", {"-headless"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"glob internal get=4 exists=1", "glob statics instance=0 index=0"}))
        << run.all;
}

}  // namespace

namespace {

// is_instanceof of an instance compares the name of its object with the function's name; the
// object's parent is not visited.
TEST_F(RunnerStructs, IsInstanceOfAnInstanceNamesItsObjectOnly)
{
    Game g;
    g.header.major = 2;
    for (const char* name : {"obj_a", "obj_parent"}) {  // script ids 100000 and 100001
        VMAssembler body(std::string("ksl_Script_") + name);
        body.Exit();
        g.Script(name, body);
    }
    g.Object("obj_parent", {});
    g.Object("obj_a", {{EV_CREATE, 0, [](VMAssembler& a) {
                           Print(a, "isinst own={0} parent={1}",
                                 {Result("is_instanceof", {Result("@@GetInstance@@", {D(-1)}), D(100000)}),
                                  Result("is_instanceof", {Result("@@GetInstance@@", {D(-1)}), D(100001)})});
                           Do(a, "game_end");
                       }}},
             0);
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 1, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "isinst ", {"-headless"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"isinst own=1 parent=0"})) << run.all;
}

}  // namespace
