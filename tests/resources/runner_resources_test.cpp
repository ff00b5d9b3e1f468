// Resource built-ins where a game meets them: bytecode of a data file run by the runner looks
// assets up by name, adds a room and goes to it, builds a path that an instance follows, and
// runs scripts by id and by method value with arguments.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "tests/support/DataFileWriter_Audio.h"
#include "tests/support/DataFileWriter_Shader.h"
#include "tests/support/RunnerGame.h"
#include "tests/support/SequenceGame.h"

using namespace rungame;

namespace {

// Fixture of these tests. Their games print results as lines starting with "res ", which RunGame
// collects in run.lines; run.all keeps the rest of the output too.
class ResourcesRunner : public RunnerTestBase {
protected:
    ResourcesRunner() : RunnerTestBase("zk_resources_runner_") {}
};

// One path as WritePaths puts it into the data file. The defaults give an open path of kind 0 and
// precision 4, so a test names just what it needs.
struct PathSpec {
    std::string name;
    int32_t kind = 0;
    bool closed = false;
    int32_t precision = 4;
    std::vector<std::array<float, 3>> points;  // x, y, speed
};

// PATH: {count, offsets}, each entry {name, kind, closed, precision, n, n points of x, y, speed}.
void WritePaths(datafile::DataFileWriter& w, const std::vector<PathSpec>& paths)
{
    datafile::ChunkWriter& c = w.Chunk("PATH");
    const uint32_t n = static_cast<uint32_t>(paths.size());
    c.U32(n);
    // Entries start behind the count and the table of n offsets. With one path that is 4 + 4 = 8;
    // two points make an entry 20 + 24 = 44 bytes long, so with two paths the entries would start
    // at 12 and 56.
    uint32_t at = 4 + 4 * n;
    for (const PathSpec& p : paths) {
        c.Ref(c.At(at));
        // Five fields of 4 bytes, then 12 for a point's three floats. This has to agree with what
        // the loop below writes, or the offsets already written miss their entries.
        at += 20 + 12 * static_cast<uint32_t>(p.points.size());
    }
    for (const PathSpec& p : paths) {
        c.Str(p.name).I32(p.kind).U32(p.closed ? 1 : 0).I32(p.precision).U32(static_cast<uint32_t>(p.points.size()));
        for (const auto& pt : p.points) c.F32(pt[0]).F32(pt[1]).F32(pt[2]);
    }
}

// scr_add(a, b): prints its argument count and returns a + b.
void AddScript(Game& g)
{
    VMAssembler a("ksl_Script_scr_add");
    Print(a, "res scr_add count={0}", {V(-6, "argument_count")});
    a.PushV(-6, "argument1").PushV(-6, "argument0").Op(VMOP_ADD, VMT_VAR, VMT_VAR).Ret();
    g.Script("scr_add", a, 2);
}

// scr_count(...): returns how many arguments it was given.
void AddCountScript(Game& g)
{
    VMAssembler a("ksl_Script_scr_count");
    a.PushV(-6, "argument_count").Ret();
    g.Script("scr_count", a, 0);
}

TEST_F(ResourcesRunner, AGameLooksAssetsUpByNameAndNamesThemBack)
{
    Game g;
    AddScript(g);
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        // From (0, 0) to (60, 80) the length is the root of 3600 + 6400, which is 100, and the
        // path is open, so nothing is added for a way back.
        WritePaths(w, {{.name = "pth_line", .points = {{0, 0, 100}, {60, 80, 100}}}});
        datafile::SoundSpec s;
        s.name = "snd_ping";
        s.fileName = "ping.wav";
        datafile::SoundChunk(w, {s});
        datafile::AudioChunk(w, {datafile::WavImage16(1, 22050, std::vector<int16_t>(64, 0))});
        std::vector<datafile::ShaderSpec> shaders(2);
        shaders[0].name = "sh_plain";
        shaders[1].name = "sh_glow";
        for (datafile::ShaderSpec& sh : shaders) {
            sh.vertex = "in vec3 in_Position;\nvoid main() { gl_Position = vec4(in_Position, 1.0); }\n";
            sh.pixel = "layout(location = 0) out vec4 out_Colour;\nvoid main() { out_Colour = vec4(1.0); }\n";
            sh.attributes = {"in_Position"};
        }
        datafile::ShaderChunk(w, shaders);
    });
    g.Object("obj_main", {{EV_CREATE, 0, [](VMAssembler& a) {
                               // The loop runs while the event is assembled and emits one Print
                               // for each name. Indices count within a type, so several assets
                               // share index 0; scripts start at 100000 instead. The name missing
                               // belongs to nothing and gives -1 twice.
                               for (const char* name : {"obj_main", "obj_other", "snd_ping", "pth_line", "scr_add", "rm_main",
                                                        "rm_other", "sh_glow", "missing"})
                                   Print(a, std::string("res ") + name + " index={0} type={1}",
                                         {Result("asset_get_index", {S(name)}), Result("asset_get_type", {S(name)})});
                               // The other way round: an index found by name, or known from the
                               // order in the data file, leads back to the name. Room 1 is
                               // rm_other, the second in g.rooms.
                               Print(a, "res names {0} {1} {2} {3} {4}",
                                     {Result("object_get_name", {Result("asset_get_index", {S("obj_other")})}),
                                      Result("room_get_name", {D(1)}), Result("script_get_name", {Result("asset_get_index", {S("scr_add")})}),
                                      Result("path_get_name", {D(0)}), Result("path_get_length", {D(0)})});
                               // Tags can name shaders.
                               Do(a, "asset_add_tags", {S("sh_glow"), S("shiny")});
                               Print(a, "res tagged {0}", {Result("tag_get_assets", {S("shiny")})});
                               Do(a, "game_end");
                           }}});
    g.Object("obj_other", {});
    datafile::RoomSpec r0, r1;
    r0.name = "rm_main";
    r0.instances = {{.objectIndex = 0, .id = 100001}};
    r1.name = "rm_other";
    g.rooms = {r0, r1};

    RunResult run = RunGame(g, dir, "res ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    const std::vector<std::string> expected = {
        "res obj_main index=0 type=0",      "res obj_other index=1 type=0", "res snd_ping index=0 type=2",
        "res pth_line index=0 type=5",      "res scr_add index=100000 type=6", "res rm_main index=0 type=3",
        "res rm_other index=1 type=3",      "res sh_glow index=1 type=10",  "res missing index=-1 type=-1",
        "res names obj_other rm_other scr_add pth_line 100",
        "res tagged [ \"sh_glow\" ]",
    };
    EXPECT_EQ(run.lines, expected) << run.all;
}

// A data file with a second, shorter script table: the second replaces the first whole (the
// scripts past its end are let go, which the address checker watches in its runs).
TEST_F(ResourcesRunner, ASecondShorterScriptTableReplacesTheFirst)
{
    Game g;
    VMAssembler kept("ksl_Script_scr_kept");
    // The two scripts return 7 and 8, so the value printed later tells which one ran. Conv turns
    // the double into the variable type before it is returned.
    kept.PushD(7).Conv(VMT_DOUBLE, VMT_VAR).Ret();
    // The code index that Script returns is needed for the second table, which has to point at the
    // same code as the first.
    const int keptCode = g.Script("scr_kept", kept);
    VMAssembler dropped("ksl_Script_scr_dropped");
    dropped.PushD(8).Conv(VMT_DOUBLE, VMT_VAR).Ret();
    g.Script("scr_dropped", dropped);
    g.extraChunks.push_back([keptCode](datafile::DataFileWriter& w) {
        datafile::ChunkWriter& c = w.Chunk("SCPT");
        // One entry, placed at 8: 4 bytes for the count and 4 for the single offset.
        c.U32(1).Ref(c.At(8));
        c.Str("scr_kept").U32(static_cast<uint32_t>(keptCode));
    });
    g.Object("obj_main", {{EV_CREATE, 0, [](VMAssembler& a) {
                               // scr_dropped stood in the first table alone, so its name must give
                               // -1, while scr_kept keeps id 100000 and still runs its code.
                               Print(a, "res kept={0} dropped={1} value={2}",
                                     {Result("asset_get_index", {S("scr_kept")}), Result("asset_get_index", {S("scr_dropped")}),
                                      Result("script_execute", {Result("asset_get_index", {S("scr_kept")})})});
                               Do(a, "game_end");
                           }}});
    datafile::RoomSpec r0;
    r0.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r0};

    RunResult run = RunGame(g, dir, "res ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    EXPECT_EQ(run.lines, std::vector<std::string>{"res kept=100000 dropped=-1 value=7"}) << run.all;
}

TEST_F(ResourcesRunner, ARoomAddedAtRunTimeIsEnteredWithItsInstances)
{
    Game g;
    g.Object("obj_main", {{EV_CREATE, 0, [](VMAssembler& a) {
                               // The data file has one room, number 0, so the new one is 1 and its
                               // name, __newroom1, is made from that number.
                               Call(a, "room_add", {}).Pop(-5, "made");
                               Do(a, "room_set_width", {G("made"), D(320)});
                               Do(a, "room_set_caption", {G("made"), S("made at run time")});
                               // Room, x, y and object: 1 is obj_guest. Adding to a room that is
                               // not running creates nothing yet; the two Create events run when
                               // the game enters it.
                               Do(a, "room_instance_add", {G("made"), D(40), D(50), D(1)});
                               Do(a, "room_instance_add", {G("made"), D(70), D(80), D(1)});
                               // The copy is taken with both guests in it and then emptied. The
                               // two guests met later show that the copy has a list of its own and
                               // made is unchanged.
                               Call(a, "room_duplicate", {G("made")}).Pop(-5, "copy");
                               Do(a, "room_instance_clear", {G("copy")});
                               Print(a, "res made={0} copy={1} name={2}", {G("made"), G("copy"), Result("room_get_name", {G("made")})});
                               // Done last, since the room built above must be complete before it
                               // is entered. obj_guest has no instance in rm_main, so its lines
                               // come from the new room.
                               Do(a, "room_goto", {G("made")});
                           }}});
    g.Object("obj_guest", {{EV_CREATE, 0, [](VMAssembler& a) {
                                Print(a, "res guest x={0} y={1} room={2} width={3}",
                                      {V(-1, "x"), V(-1, "y"), V(-1, "room"), V(-1, "room_width")});
                            }},
                           {EV_STEP, 0, [](VMAssembler& a) {
                                Print(a, "res guests={0}", {Result("instance_number", {D(1)})});
                                Do(a, "game_end");
                            }}});
    datafile::RoomSpec r0;
    r0.name = "rm_main";
    r0.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r0};

    RunResult run = RunGame(g, dir, "res ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    // The second guest may still run its Step before the game ends, so more than four lines are
    // allowed; the check also keeps the indexing below inside the vector.
    ASSERT_GE(run.lines.size(), 4u) << run.all;
    EXPECT_EQ(run.lines[0], "res made=1 copy=2 name=__newroom1");
    EXPECT_EQ(run.lines[1], "res guest x=40 y=50 room=1 width=320");
    EXPECT_EQ(run.lines[2], "res guest x=70 y=80 room=1 width=320");
    EXPECT_EQ(run.lines[3], "res guests=2");
}

TEST_F(ResourcesRunner, AnInstanceFollowsAPathBuiltAtRunTime)
{
    Game g;
    g.Object("obj_walker", {{EV_CREATE, 0, [](VMAssembler& a) {
                                 Call(a, "path_add", {}).Pop(-1, "p");
                                 // A new path is closed. Opened, its length is 100 and not 200,
                                 // and it has an end for the walker to reach.
                                 Do(a, "path_set_closed", {V(-1, "p"), D(0)});
                                 Do(a, "path_add_point", {V(-1, "p"), D(0), D(0), D(100)});
                                 Do(a, "path_add_point", {V(-1, "p"), D(100), D(0), D(100)});
                                 // The points become (10, 20) and (110, 20), and the reverse makes
                                 // (110, 20) the first, which the x printed below shows.
                                 Do(a, "path_shift", {V(-1, "p"), D(10), D(20)});
                                 Do(a, "path_reverse", {V(-1, "p")});
                                 Print(a, "res path length={0} first x={1}",
                                       {Result("path_get_length", {V(-1, "p")}), Result("path_get_point_x", {V(-1, "p"), D(0)})});
                                 // Speed 25, end action 0, which stops at the end, and absolute 1:
                                 // the path's own coordinates are used, so the walk begins at its
                                 // first point wherever the instance stood.
                                 Do(a, "path_start", {V(-1, "p"), D(25), D(0), D(1)});
                             }},
                            {EV_STEP, 0, [](VMAssembler& a) { Print(a, "res step x={0} y={1}", {V(-1, "x"), V(-1, "y")}); }},
                            {EV_OTHER, 8, [](VMAssembler& a) {
                                 // Runs when the path's end is reached. Ending the game here makes
                                 // this the last line, which the test relies on.
                                 Print(a, "res end x={0} y={1}", {V(-1, "x"), V(-1, "y")});
                                 Do(a, "game_end");
                             }}});
    datafile::RoomSpec r0;
    r0.name = "rm_main";
    r0.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r0};

    RunResult run = RunGame(g, dir, "res ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    // A first line, a last one and at least one step between them; with fewer, the range taken for
    // steps below could run backwards.
    ASSERT_GE(run.lines.size(), 3u) << run.all;
    EXPECT_EQ(run.lines.front(), "res path length=100 first x=110");
    EXPECT_EQ(run.lines.back(), "res end x=10 y=20") << run.all;
    // The instance walks from (110, 20) to (10, 20), 25 pixels a step.
    std::vector<std::string> steps(run.lines.begin() + 1, run.lines.end() - 1);
    // One step from 110 gives 85, three give 35. The lines are searched for and not matched by
    // position, so the test does not fix how many steps are printed.
    EXPECT_NE(std::find(steps.begin(), steps.end(), "res step x=85 y=20"), steps.end()) << run.all;
    EXPECT_NE(std::find(steps.begin(), steps.end(), "res step x=35 y=20"), steps.end()) << run.all;
}

TEST_F(ResourcesRunner, ScriptsRunByIdAndByValueWithTheirArguments)
{
    Game g;
    AddScript(g);
    AddCountScript(g);
    g.Object("obj_main", {{EV_CREATE, 0, [](VMAssembler& a) {
                               Call(a, "asset_get_index", {S("scr_add")}).Pop(-1, "sid");
                               Call(a, "asset_get_index", {S("scr_count")}).Pop(-1, "cid");
                               // The script runs while the arguments of Print are worked out, so
                               // its count line comes first, then 2 + 3 = 5.
                               Print(a, "res execute={0}", {Result("script_execute", {V(-1, "sid"), D(2), D(3)})});
                               Call(a, "@@NewKSLArray@@", {D(10), D(20), D(30)}).Pop(-1, "list");
                               // Offset 1 skips the 10 and passes the rest of the list: 20 + 30 =
                               // 50 with a count of 2.
                               Print(a, "res ext={0}", {Result("script_execute_ext", {V(-1, "sid"), V(-1, "list"), D(1)})});
                               // A count of -3 from offset 0 passes nothing, offset 1 passes two
                               // elements, and a plain script_execute without further arguments
                               // passes none: 0 2 0.
                               Print(a, "res ext counts={0} {1} {2}",
                                     {Result("script_execute_ext", {V(-1, "cid"), V(-1, "list"), D(0), D(-3)}),
                                      Result("script_execute_ext", {V(-1, "cid"), V(-1, "list"), D(1)}),
                                      Result("script_execute", {V(-1, "cid")})});
                               Call(a, "method", {D(-1), V(-1, "sid")}).Pop(-1, "m");
                               Print(a, "res method={0} name={1}",
                                     {Result("script_execute", {V(-1, "m"), D(4), D(5)}), Result("script_get_name", {V(-1, "m")})});
                               // The calls read the list and must leave it as it was.
                               Print(a, "res list after={0}", {V(-1, "list")});
                               Do(a, "game_end");
                           }}});
    datafile::RoomSpec r0;
    r0.name = "rm_main";
    r0.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r0};

    RunResult run = RunGame(g, dir, "res ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    const std::vector<std::string> expected = {
        "res scr_add count=2", "res execute=5",
        "res scr_add count=2", "res ext=50",
        "res ext counts=0 2 0",
        "res scr_add count=2", "res method=9 name=scr_add",
        "res list after=[ 10,20,30 ]",
    };
    EXPECT_EQ(run.lines, expected) << run.all;
}

// A function value is run as the function it holds, bound self included. Read as an id it would
// be 0 (its text is no number), the first built-in: camera_create would run in place of the script
// and the call report nothing. script_get_name of a function value names only a script's.
TEST_F(ResourcesRunner, AFunctionValueRunsWhatItHoldsAndIsNeverReadAsIdZero)
{
    Game g;
    AddScript(g);
    g.Object("obj_main", {{EV_CREATE, 0, [](VMAssembler& a) {
                               Do(a, "highscore_add", {S("ann"), D(70)});
                               Call(a, "method", {V(-6, "undefined"), Result("asset_get_index", {S("scr_add")})}).Pop(-1, "m");
                               Call(a, "@@NewKSLArray@@", {D(1), D(2)}).Pop(-1, "list");
                               // 3 + 4 = 7 from single arguments, and 1 + 2 = 3 from the list,
                               // passed whole when no offset is given.
                               Print(a, "res values={0} {1}",
                                     {Result("script_execute", {V(-1, "m"), D(3), D(4)}),
                                      Result("script_execute_ext", {V(-1, "m"), V(-1, "list")})});
                               Print(a, "res top={0} {1}", {Result("highscore_name", {D(1)}), Result("highscore_value", {D(1)})});
                               // Built-in 0 itself held as a function value does run. A built-in's
                               // function object has no name; a script's method names its script.
                               Set(a, -1, "b", Result("method", {V(-6, "undefined"), D(0)}));
                               Print(a, "res names={0} {1}", {Result("script_get_name", {V(-1, "b")}),
                                                               Result("script_get_name", {V(-1, "m")})});
                               // It makes a camera, the one before the next camera_create's.
                               Set(a, -1, "c1", Result("script_execute", {V(-1, "b")}));
                               Set(a, -1, "c2", Result("camera_create", {}));
                               Print(a, "res camera={0} {1}", {V(-1, "c1"), V(-1, "c2")});
                               Do(a, "game_end");
                           }}});
    datafile::RoomSpec r0;
    r0.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r0};
    RunResult run = RunGame(g, dir, "res ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    const std::vector<std::string> expected = {"res scr_add count=2", "res scr_add count=2", "res values=7 3",
                                               "res top=ann 70", "res names=undefined scr_add"};
    // The last line is left out of the comparison: the camera numbers depend on how many cameras
    // exist by then, so they are read and compared with each other.
    ASSERT_EQ(run.lines.size(), expected.size() + 1) << run.all;
    EXPECT_EQ(std::vector<std::string>(run.lines.begin(), run.lines.end() - 1), expected) << run.all;
    int made = -1, next = -1;
    ASSERT_EQ(std::sscanf(run.lines.back().c_str(), "res camera=%d %d", &made, &next), 2) << run.all;
    EXPECT_GE(made, 0);
    EXPECT_EQ(next, made + 1) << run.all;
}

// The tag built-ins as a game calls them: each case runs under a try block and prints its result
// or the error caught; the tag-argument complaints are console lines, not errors, and both tests
// name themselves "asset_has_tag" there.
TEST_F(ResourcesRunner, TagBuiltinsReadTheirArgumentsAndNameThemselvesInTheirMessages)
{
    // One call: label starts its output line, function is the built-in, and args are pushed for
    // it, in some cases too few or of the wrong type on purpose.
    struct Case {
        const char* label;
        std::string function;
        std::vector<Push> args;
    };
    // A number, a tag the object lacks and one it has. Any finds red and gives 1; all fails and
    // gives 0, and neither complains about the number.
    const Push mixed = Arr({D(7), S("never"), S("red")});
    // The order matters: the first case gives obj_main the tags red and blue that later ones ask
    // for. An asset given by number needs its type as a third argument, so object 0 with blue and
    // type 0 gives 1, while the same kind of call without the type is an error.
    const std::vector<Case> cases = {
        {"add", "asset_add_tags", {S("obj_main"), Arr({S("red"), S("blue")})}},
        {"any mixed", "asset_has_any_tag", {S("obj_main"), mixed}},
        {"all mixed", "asset_has_tags", {S("obj_main"), mixed}},
        {"any number", "asset_has_any_tag", {S("obj_main"), D(5)}},
        {"any empty", "asset_has_any_tag", {S("obj_main"), Result("array_create", {D(0)})}},
        {"all number", "asset_has_tags", {S("obj_main"), D(5)}},
        {"remove number", "asset_remove_tags", {S("obj_main"), D(5)}},
        {"any count", "asset_has_any_tag", {S("obj_main")}},
        {"any type", "asset_has_any_tag", {D(0), S("red")}},
        {"all count", "asset_has_tags", {S("obj_main")}},
        {"all type", "asset_has_tags", {D(0), S("red")}},
        {"any by index", "asset_has_any_tag", {D(0), S("blue"), D(0)}},
    };
    Game g;
    g.Object("obj_main", {{EV_CREATE, 0, [&cases](VMAssembler& a) {
                               for (const Case& c : cases)
                                   Caught(a, std::string("res ") + c.label,
                                          [&c](VMAssembler& b) { Print(b, std::string("res ") + c.label + " = {0}", {Result(c.function, c.args)}); });
                               Do(a, "game_end");
                           }}});
    datafile::RoomSpec r0;
    r0.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r0};

    RunResult run = RunGame(g, dir, "res ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    // The names in the errors are the built-ins' own: asset_has_tags reports itself as
    // asset_has_tag, while asset_has_any_tag uses its full name here and the other's on the
    // console.
    const std::vector<std::string> expected = {
        "res add = 1",
        "res any mixed = 1",
        "res all mixed = 0",
        "res any number = 0",
        "res any empty = 0",
        "res all number = 0",
        "res remove number = 0",
        "res any count err asset_has_any_tag() - wrong number of arguments",
        "res any type err asset_has_any_tag() - asset type argument is required",
        "res all count err asset_has_tag() - wrong number of arguments",
        "res all type err asset_has_tag() - asset type argument is required",
        "res any by index = 1",
    };
    EXPECT_EQ(run.lines, expected) << run.all;
    std::vector<std::string> console;
    // Cuts the output into lines. When the last has no newline, end becomes the size, and end + 1
    // then ends the loop after that line is taken.
    for (size_t at = 0, end; at < run.all.size(); at = end + 1) {
        end = run.all.find('\n', at);
        if (end == std::string::npos) end = run.all.size();
        const std::string line = run.all.substr(at, end - at);
        // rfind from position 0 matches at the start of the line or not at all. The caught errors
        // also contain asset_ but start with "res ", so they stay out.
        if (line.rfind("asset_", 0) == 0) console.push_back(line);
    }
    // In case order: any number, any empty, all number, remove number. The mixed arrays are not
    // here, as their odd element is passed over without a word.
    EXPECT_EQ(console, (std::vector<std::string>{"asset_has_tag: parameter 2 should be string or array of strings",
                                                 "asset_has_tag: array parameter 2 invalid",
                                                 "asset_has_tag: parameter 2 should be string or array of strings",
                                                 "asset_remove_tags: parameter 2 should be string or array of strings"}))
        << run.all;
}

TEST_F(ResourcesRunner, ExecutingAScriptThatDoesNotExistIsAClearError)
{
    Game g;
    g.Object("obj_main", {{EV_CREATE, 0, [](VMAssembler& a) {
                               Print(a, "res before");
                               // The game adds no scripts, so an id of 100077, in the range where
                               // script ids lie, names nothing.
                               Do(a, "script_execute", {D(100077)});
                               Print(a, "res after");
                           }}});
    datafile::RoomSpec r0;
    r0.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r0};

    RunResult run = RunGameEndingAtOnce(g, dir, "res ", {"-noerrors"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.lines, std::vector<std::string>{"res before"}) << run.all;
    EXPECT_NE(run.all.find("Trying to execute non-existing script."), std::string::npos) << run.all;
    // The error must also show in the exit code, so a script that starts the game can tell it from
    // a normal game_end, which gives 0.
    EXPECT_NE(run.child.exitCode, 0);
}

}  // namespace
