// One statics object per function, whichever way a game reaches it: "static." in bytecode,
// static_get, a constructor called with new, and the inheritance of statics.
#include <gtest/gtest.h>

#include "tests/support/RunnerGame.h"

using namespace rungame;

namespace {

class RunnerStatics : public RunnerTestBase {
protected:
    RunnerStatics() : RunnerTestBase("zk_runner_statics_") {}
};

constexpr double kCounter = 100000;  // script ids: 100000 + position in the script table
constexpr double kPoint = 100001;

// counter(): static count = 0 on the first call; return ++count.
// Point(v) (a constructor): self.value = v.
void AddScripts(Game& g)
{
    VMAssembler counter("ksl_Script_counter");
    int ready = counter.Label();
    counter.Break(-6).Bt(ready);  // static initialised?
    Set(counter, -16, "count", D(0));
    counter.Break(-7);            // mark it initialised
    counter.Bind(ready);
    counter.PushV(-16, "count").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-16, "count");
    counter.PushV(-16, "count").Ret();
    g.Script("counter", counter);

    VMAssembler point("ksl_Script_Point");
    Set(point, -1, "value", V(-6, "argument0"));
    point.Exit();
    const int code = g.Code(point, 0, 1);
    g.ScriptEntry("Point", static_cast<uint32_t>(code) | 0x80000000u);  // bit 31: a constructor
}

TEST_F(RunnerStatics, StaticInBytecodeIsTheObjectStaticGetReturns)
{
    Game g;
    AddScripts(g);
    g.Object("obj_main", {{EV_CREATE, 0, [](VMAssembler& a) {
                               Do(a, "counter");
                               Print(a, "statics counter={0}", {Result("counter", {})});
                               Print(a, "statics via static_get={0}",
                                     {Result("variable_struct_get", {Result("static_get", {D(kCounter)}), S("count")})});
                           }}});
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "statics ", {"-headless"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"statics counter=2", "statics via static_get=2"})) << run.all;
}

// A statics object reads by key like any struct (its own variables through the get hook of
// script objects) and inherits from the object prototype, whose toString is a function.
TEST_F(RunnerStatics, AStaticsObjectReadsByKeyAndInheritsTheObjectPrototype)
{
    Game g;
    AddScripts(g);
    g.Object("obj_main", {{EV_CREATE, 0, [](VMAssembler& a) {
                               Do(a, "counter");
                               Set(a, -1, "st", Result("static_get", {D(kCounter)}));
                               // st[$ "count"] and st[$ "toString"]: the key, then the container.
                               Print(a, "statics key count={0}", {[](VMAssembler& b) {
                                          b.PushS("count").Conv(VMT_STRING, VMT_VAR).PushV(-1, "st").PushV(-10, "key");
                                      }});
                               Print(a, "statics toString is a method={0}", {[](VMAssembler& b) {
                                          b.PushS("toString").Conv(VMT_STRING, VMT_VAR).PushV(-1, "st").PushV(-10, "key");
                                          b.Call("is_method", 1);
                                      }});
                           }}});
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "statics ", {"-headless"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"statics key count=1", "statics toString is a method=1"})) << run.all;
}

// static_get of a function id that names no script finds the code record of that code index
// among all code records: here the create event's own code, whose "static." it reads.
TEST_F(RunnerStatics, StaticGetOfAnEventsCodeIndexIsThatCodesStatics)
{
    Game g;
    g.Object("obj_main", {{EV_CREATE, 0, [](VMAssembler& a) {
                               Set(a, -16, "seen", D(5));
                               Print(a, "statics event={0}",
                                     {Result("variable_struct_get", {Result("static_get", {D(100000)}), S("seen")})});
                           }}});
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "statics ", {"-headless"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"statics event=5"})) << run.all;
}

TEST_F(RunnerStatics, NewGivesTheStructTheConstructorsStaticsAndCopyingThemLeavesPlainStructsAlone)
{
    Game g;
    AddScripts(g);
    g.Object("obj_main", {{EV_CREATE, 0, [](VMAssembler& a) {
                               // p = new Point(3): the constructor's statics did not exist before.
                               Set(a, -1, "p", Result("@@NewKSLObject@@", {D(kPoint), D(3)}));
                               Print(a, "statics p.value={0}", {Result("variable_struct_get", {V(-1, "p"), S("value")})});
                               Print(a, "statics same={0}", {[](VMAssembler& b) {
                                         Call(b, "static_get", {V(-1, "p")});
                                         Call(b, "static_get", {D(kPoint)});
                                         b.Set(3, VMT_VAR, VMT_VAR).Conv(VMT_BOOL, VMT_VAR);  // ==
                                     }});
                               // with (plain struct) copy Point's statics: a shared prototype must not take them.
                               Set(a, -1, "plain", Result("json_parse", {S("{\"a\":1}")}));
                               Set(a, -1, "other", Result("json_parse", {S("{\"b\":2}")}));
                               int body = a.Label(), done = a.Label();
                               a.PushV(-1, "plain").PushEnv(done, true);
                               a.Bind(body);
                               Do(a, "@@CopyStatic@@", {D(kPoint)});
                               a.Bind(done).PopEnv(body);
                               // other's prototype (shared by plain structs) has not taken Point's statics.
                               Print(a, "statics other sees Point={0}", {[](VMAssembler& b) {
                                         Call(b, "static_get", {Result("static_get", {V(-1, "other")})});
                                         Call(b, "static_get", {D(kPoint)});
                                         b.Set(3, VMT_VAR, VMT_VAR).Conv(VMT_BOOL, VMT_VAR);
                                     }});
                           }}});
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "statics ", {"-headless"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    const std::vector<std::string> expected = {"statics p.value=3", "statics same=1", "statics other sees Point=0"};
    EXPECT_EQ(run.lines, expected) << run.all;
}

// The constructor keeps the last struct new made as its bound self. The constructor grows old
// through full collections while each struct made is dropped at once: the young collections of
// the frames after it must not free the struct the constructor holds, which every full
// collection marks again.
TEST_F(RunnerStatics, AConstructorKeepsTheLastStructMadeThroughYoungAndFullCollections)
{
    Game g;
    AddScripts(g);
    g.Object("obj_main", {{EV_CREATE, 0, [](VMAssembler& a) { Set(a, -1, "frame", D(0)); }},
                          {EV_STEP, 0, [](VMAssembler& a) {
                               a.PushV(-1, "frame").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-1, "frame");
                               // A struct is made on every fifth frame and held only by the constructor for
                               // the four frames up to the next full collection.
                               int made = a.Label();
                               a.PushV(-1, "frame").PushD(5).Op(VMOP_MOD, VMT_DOUBLE, VMT_VAR).PushD(1);
                               a.Set(3, VMT_DOUBLE, VMT_VAR).Bf(made);
                               Do(a, "@@NewKSLObject@@", {D(kPoint), V(-1, "frame")});
                               a.Bind(made);
                               Set(a, -7, "junk", Result("array_create", {D(64), Result("json_parse", {S("{}")})}));
                               int skip = a.Label();
                               a.PushV(-1, "frame").PushD(5).Op(VMOP_MOD, VMT_DOUBLE, VMT_VAR).PushD(0);
                               a.Set(3, VMT_DOUBLE, VMT_VAR).Bf(skip);
                               Do(a, "gc_collect");
                               a.Bind(skip);
                               int more = a.Label();
                               a.PushV(-1, "frame").PushD(120).Set(3, VMT_DOUBLE, VMT_VAR).Bf(more);
                               Print(a, "statics made={0} last={1}",
                                     {V(-1, "frame"), Result("variable_struct_get", {Result("method_get_self", {G("Point")}), S("value")})});
                               Do(a, "game_end");
                               a.Bind(more);
                           }}});
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "statics ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.signal, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"statics made=120 last=116"})) << run.all;
}

// new with a script id reaches the constructor through the global variable named after the
// script: an existing one is used as it is (a number there is no constructor and stays), a
// missing one is made from the script; an id that names no script makes no variable.
TEST_F(RunnerStatics, NewByScriptIdGoesThroughTheGlobalNamedAfterTheScript)
{
    Game g;
    AddScripts(g);
    g.Object("obj_main", {{EV_CREATE, 0, [](VMAssembler& a) {
                               // try { new <id>() } catch (e) { print e.message }
                               auto tryNew = [&a](double id, const char* tag) {
                                   int caught = a.Label(), done = a.Label();
                                   a.PushI(-1).Conv(VMT_INT, VMT_VAR);
                                   a.PushOffset(caught).Conv(VMT_INT, VMT_VAR);
                                   a.Call("@@try_hook@@", 2).Popz();
                                   Set(a, -1, "made", Result("@@NewKSLObject@@", {D(id), D(4)}));
                                   Print(a, std::string("new ") + tag + " value={0}",
                                         {Result("variable_struct_get", {V(-1, "made"), S("value")})});
                                   Do(a, "@@try_unhook@@");
                                   a.B(done);
                                   a.Bind(caught).Pop(-7, "e");
                                   Do(a, "@@try_unhook@@");
                                   Do(a, "@@finish_catch@@");
                                   Print(a, std::string("new ") + tag + " failed: {0}",
                                         {Result("variable_struct_get", {V(-7, "e"), S("message")})});
                                   a.Bind(done);
                               };
                               tryNew(100050, "unknown id");
                               Print(a, "new stray global={0}", {Result("variable_global_exists", {S("<undefined>")})});
                               Set(a, -5, "Point", D(5));
                               tryNew(kPoint, "number global");
                               Print(a, "new global kept={0}", {V(-5, "Point")});
                           }}});
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "new ", {"-headless"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    const std::vector<std::string> expected = {
        "new unknown id failed: Trying to construct something that isn't a function",
        "new stray global=0",
        "new number global failed: Trying to construct something that isn't a function",
        "new global kept=5",
    };
    EXPECT_EQ(run.lines, expected) << run.all;
}

}  // namespace
