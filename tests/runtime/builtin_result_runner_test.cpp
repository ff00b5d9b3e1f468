// Built-ins that give no result leave the caller's result undefined, in a running game. The table
// (builtins_without_result.txt beside this file) lists every registered built-in that gives no
// result, with valid arguments, or with the one word that says why a test run cannot call it;
// a few setters answer with a preset number and say so in their row. Each row is called once,
// inside a try block, by a data file run through the runner, and the kind of what it returned
// (or the error it raised) is compared with the row. The rows are checked against the
// registration list: every name is registered, under the argument count the row passes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/DataFileWriter_Audio.h"
#include "tests/support/PeerProcess.h"
#include "tests/runtime/registered_builtins.h"
#include "tests/support/RunnerGame.h"

using namespace rungame;

namespace {

class BuiltinResultRunner : public RunnerTestBase {
protected:
    BuiltinResultRunner() : RunnerTestBase("zk_runtime_builtinresult_") {}
};

// One row: a call (args, kind) or an exception (reason).
struct Row {
    std::string name;
    std::vector<std::string> args;  // 12, -1.5, "text", $variable (made by the set-up below)
    std::string kind;               // typeof of the result
    std::string reason;             // set for a built-in the run does not call
    int line = 0;
};

// name arg... -> kind      or      name skip reason
std::vector<Row> ReadTable(std::string& error)
{
    std::ifstream in(SourcePath("tests/runtime/builtins_without_result.txt"));
    if (!in) {
        error = "the table cannot be read";
        return {};
    }
    std::vector<Row> rows;
    std::string text;
    for (int line = 1; std::getline(in, text); ++line) {
        if (text.empty() || text[0] == '#') continue;
        std::istringstream words(text);
        Row r;
        r.line = line;
        words >> r.name;
        std::string w;
        bool kind = false;
        while (words >> w) {
            if (w == "skip") {
                words >> r.reason;
                break;
            }
            if (w == "->") {
                kind = true;
                continue;
            }
            (kind ? r.kind : r.args.emplace_back()) = w;
        }
        if (r.reason.empty() && r.kind.empty()) {
            error = "line " + std::to_string(line) + " gives neither a kind nor a reason";
            return {};
        }
        rows.push_back(r);
    }
    return rows;
}

Push Arg(const std::string& w)
{
    if (w[0] == '$') return V(-1, w.substr(1));
    if (w[0] == '"') return S(w.substr(1, w.size() - 2));
    return D(std::strtod(w.c_str(), nullptr));
}

// The mark that starts each probe's line (no output of the runner's own holds it).
const char* const kMark = "@@R ";

// try { print mark name " " typeof(name(args)) } catch (e) { print mark name " error " e.message }
void Probe(VMAssembler& a, const Row& r)
{
    const int caught = a.Label(), done = a.Label();
    a.PushI(-1).Conv(VMT_INT, VMT_VAR);
    a.PushOffset(caught).Conv(VMT_INT, VMT_VAR);
    a.Call("@@try_hook@@", 2).Popz();
    std::vector<Push> args;
    for (const std::string& w : r.args) args.push_back(Arg(w));
    Print(a, kMark + r.name + " {0}", {Result("@@typeof@@", {Result(r.name, args)})});
    Do(a, "@@try_unhook@@");
    a.B(done);
    a.Bind(caught).Pop(-7, "e");
    Do(a, "@@try_unhook@@");
    Do(a, "@@finish_catch@@");
    Print(a, kMark + r.name + " error {0}", {Result("variable_struct_get", {V(-7, "e"), S("message")})});
    a.Bind(done);
}

// The things the rows take: structures, files, a surface, a socket, a physics world, ...
void MakeFixtures(VMAssembler& a)
{
    auto self = [](const char* n) { return V(-1, n); };
    Set(a, -1, "m", Result("matrix_build_identity", {}));
    Set(a, -1, "cam", Result("camera_create", {}));
    Set(a, -1, "arr", Result("@@NewKSLArray@@", {D(3), D(1), D(2)}));
    Set(a, -1, "arr2", Result("@@NewKSLArray@@", {D(0), D(0)}));
    Set(a, -1, "tf", Result("file_text_open_write", {S("probe.txt")}));
    Set(a, -1, "bf", Result("file_bin_open", {S("probe.bin"), D(1)}));
    Do(a, "directory_create", {S("probe_dir")});
    Do(a, "file_find_first", {S("*"), D(0)});
    Set(a, -1, "st", Result("@@NewObject@@", {}));
    Set(a, -1, "st2", Result("@@NewObject@@", {}));
    Set(a, -1, "hash", Result("variable_get_hash", {S("k")}));
    Set(a, -1, "yes", Result("bool", {D(1)}));
    Set(a, -1, "curve", Result("animcurve_create", {}));
    Set(a, -1, "list", Result("ds_list_create", {}));
    Do(a, "ds_list_add", {self("list"), D(1), D(2)});
    Set(a, -1, "map", Result("ds_map_create", {}));
    Do(a, "ds_map_add", {self("map"), S("k"), D(1)});
    Set(a, -1, "grid", Result("ds_grid_create", {D(4), D(4)}));
    Set(a, -1, "stack", Result("ds_stack_create", {}));
    Set(a, -1, "queue", Result("ds_queue_create", {}));
    Set(a, -1, "pri", Result("ds_priority_create", {}));
    Set(a, -1, "buf", Result("buffer_create", {D(64), D(1), D(1)}));
    Set(a, -1, "surf", Result("surface_create", {D(16), D(16)}));
    Set(a, -1, "surf2", Result("surface_create", {D(16), D(16)}));
    Set(a, -1, "spr", Result("sprite_create_from_surface", {self("surf"), D(0), D(0), D(16), D(16), D(0), D(0), D(0), D(0)}));
    for (const char* kind : {"list", "map", "stack", "queue", "priority"}) {
        const std::string name = kind == std::string("priority") ? "pri2" : std::string(kind) + "2";
        Set(a, -1, name, Result(std::string("ds_") + kind + "_create", {}));
    }
    for (const char* kind : {"grid", "list", "map", "stack", "queue", "priority"}) {
        const std::string k = kind, holder = k == "priority" ? "pri" : k;
        Set(a, -1, holder + "text", Result("ds_" + k + "_write", {self(holder.c_str())}));
    }
    Set(a, -1, "buf2", Result("buffer_create", {D(64), D(1), D(1)}));
    Set(a, -1, "lay", Result("layer_create", {D(0)}));
    Set(a, -1, "ps", Result("part_system_create", {}));
    Set(a, -1, "pt", Result("part_type_create", {}));
    Set(a, -1, "pe", Result("part_emitter_create", {self("ps")}));
    Set(a, -1, "seq", Result("sequence_create", {}));
    Set(a, -1, "sock", Result("network_create_socket", {D(0)}));
    Set(a, -1, "inst", Result("@@This@@", {}));
    Set(a, -1, "fn", D(100000));  // the script probe_fn
    Set(a, -1, "voice", Result("audio_play_sound", {D(0), D(0), D(1)}));
    Set(a, -1, "emitter", Result("audio_emitter_create", {}));
    Set(a, -1, "bus", V(-1, "audio_bus_main"));
    Set(a, -1, "ts", Result("time_source_create", {D(0), D(1), D(0), self("fn")}));
    Set(a, -1, "later", Result("call_later", {D(60), D(0), self("fn")}));
    Set(a, -1, "tl", Result("timeline_add", {}));
    Set(a, -1, "spr2", Result("sprite_create_from_surface", {self("surf"), D(0), D(0), D(16), D(16), D(0), D(0), D(0), D(0)}));
    Set(a, -1, "sprite_index", self("spr"));  // for draw_self
    Set(a, -1, "fnt", Result("font_add", {S("DejaVuSans.ttf"), D(12), D(0), D(0), D(32), D(127)}));
    Set(a, -1, "farr", Result("@@NewKSLArray@@", {D(1), D(2), D(3), D(4)}));
    Set(a, -1, "path2", Result("path_add", {}));
    Do(a, "path_add_point", {self("path2"), D(0), D(32), D(100)});
    Set(a, -1, "path", Result("path_add", {}));
    Do(a, "path_add_point", {self("path"), D(0), D(0), D(100)});
    Do(a, "path_add_point", {self("path"), D(32), D(0), D(100)});
    Set(a, -1, "mp", Result("mp_grid_create", {D(0), D(0), D(4), D(4), D(16), D(16)}));
    Set(a, -1, "grid2", Result("ds_grid_create", {D(4), D(4)}));  // the motion grid's size
    Set(a, -1, "points", Result("ds_list_create", {}));
    Do(a, "ds_list_add", {self("points"), D(0), D(0), D(10), D(0), D(10), D(10)});
    // A vertex buffer of one point.
    Do(a, "vertex_format_begin");
    Do(a, "vertex_format_add_position");
    Set(a, -1, "fmt", Result("vertex_format_end", {}));
    Set(a, -1, "vb", Result("vertex_create_buffer", {}));
    Do(a, "vertex_begin", {self("vb"), self("fmt")});
    Do(a, "vertex_position", {self("vb"), D(1), D(2)});
    Do(a, "vertex_end", {self("vb")});
    // A format with one element for each vertex writer (three colours), begun on a second buffer:
    // the writer rows fill one vertex of it and vertex_end closes it.
    Do(a, "vertex_format_begin");
    for (int colour = 0; colour < 3; ++colour) Do(a, "vertex_format_add_colour");
    for (int type : {1, 2, 3, 4, 6}) Do(a, "vertex_format_add_custom", {D(type), D(4)});
    for (const char* add : {"vertex_format_add_normal", "vertex_format_add_position", "vertex_format_add_position_3d",
                            "vertex_format_add_texcoord"})
        Do(a, add);
    Set(a, -1, "fmt2", Result("vertex_format_end", {}));
    Set(a, -1, "vb2", Result("vertex_create_buffer", {}));
    // The room's physics world, with this instance and a second one bound to a circle fixture and
    // joined by a distance joint, a particle and a particle group.
    Do(a, "physics_world_create", {D(0.1)});
    Set(a, -1, "other", Result("instance_create_depth", {D(40), D(40), D(0), D(1)}));
    Set(a, -1, "fix", Result("physics_fixture_create", {}));
    Do(a, "physics_fixture_set_circle_shape", {self("fix"), D(8)});
    Do(a, "physics_fixture_set_density", {self("fix"), D(1)});
    Do(a, "physics_fixture_bind", {self("fix"), self("inst")});
    Do(a, "physics_fixture_bind", {self("fix"), self("other")});
    Set(a, -1, "joint", Result("physics_joint_distance_create", {self("inst"), self("other"), D(0), D(0), D(40), D(40), D(0)}));
    Set(a, -1, "particle", Result("physics_particle_create", {D(0), D(10), D(10), D(0), D(0), D(255), D(1), D(0)}));
    for (const char* group : {"group", "group2"}) {
        Do(a, "physics_particle_group_begin", {D(0), D(0), D(100), D(100), D(0), D(0), D(0), D(0), D(255), D(1), D(1), D(0)});
        Do(a, "physics_particle_group_circle", {D(8), D(0)});
        Set(a, -1, group, Result("physics_particle_group_end", {}));
    }
    Set(a, -1, "fix2", Result("physics_fixture_create", {}));  // unbound, for the fixture setters
    Set(a, -1, "fix3", Result("physics_fixture_create", {}));  // a polygon, for its points
    Do(a, "physics_fixture_set_polygon_shape", {self("fix3")});
    // A format under construction, for the element rows; it is ended after them.
    Do(a, "vertex_format_begin");
}

TEST_F(BuiltinResultRunner, BuiltinsWithoutAResultLeaveItUndefined)
{
    std::string error;
    const std::vector<Row> rows = ReadTable(error);
    ASSERT_TRUE(error.empty()) << error;
    ASSERT_FALSE(rows.empty());

    // Every row names a registered built-in and passes at least the count it is registered with (a
    // few read more arguments than their registration gives).
    // Each name is listed once: the run's lines are matched by name.
    const std::map<std::string, int> registered = RegisteredBuiltins();
    std::set<std::string> listed;
    for (const Row& r : rows) {
        SCOPED_TRACE("table line " + std::to_string(r.line) + ": " + r.name);
        EXPECT_TRUE(listed.insert(r.name).second) << "listed twice";
        auto it = registered.find(r.name);
        ASSERT_NE(it, registered.end()) << "not registered";
        if (r.reason.empty() && it->second >= 0) {
            EXPECT_GE((int)r.args.size(), it->second);
        }
    }

    // The probe object runs the rows in its Create event; a second object, with no events, is the
    // one the rows create instances of.
    Game g;
    g.Object("obj_probe", {{EV_CREATE, 0, [&](VMAssembler& a) {
                                MakeFixtures(a);
                                for (const Row& r : rows) {
                                    if (!r.reason.empty()) continue;
                                    Probe(a, r);
                                }
                                Do(a, "vertex_format_end");
                                for (const char* vb : {"vb", "vb2"}) Do(a, "vertex_delete_buffer", {V(-1, vb)});
                                Do(a, "ini_close");
                                Do(a, "game_end");
                            }}});
    g.Object("obj_other", {});
    // Audio is on, with one short sound.
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        datafile::OptionsSpec o;
        o.flags |= 1u << 2;
        w.Options(o);
        datafile::SoundSpec sound;
        datafile::SoundChunk(w, {sound});
        datafile::AudioChunk(w, {datafile::WavImage16(1, 48000, std::vector<int16_t>(4800, 1000))});
    });
    VMAssembler fn("ksl_Script_probe_fn");
    fn.Exit();
    g.Script("probe_fn", fn, 2);
    datafile::RoomSpec room;
    room.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {room};
    RunResult run = RunGame(g, dir, kMark);
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all.substr(run.all.size() > 4000 ? run.all.size() - 4000 : 0);
    // A built-in may leave a debug text without its line end: a probe's line is found where its
    // mark is.
    std::map<std::string, std::string> got;
    std::istringstream out(run.all);
    for (std::string l; std::getline(out, l);) {
        const size_t at = l.find(kMark);
        if (at == std::string::npos) continue;
        l = l.substr(at + std::strlen(kMark));
        const size_t space = l.find(' ');
        got.emplace(l.substr(0, space), space == std::string::npos ? "" : l.substr(space + 1));
    }
    for (const Row& r : rows) {
        if (!r.reason.empty()) continue;
        auto it = got.find(r.name);
        EXPECT_TRUE(it != got.end() && it->second == r.kind)
            << "table line " << r.line << ": " << r.name << " gave " << (it == got.end() ? "nothing (the run stopped)" : it->second);
    }
    if (HasFailure()) ADD_FAILURE() << "the run's last output: " << run.all.substr(run.all.size() > 4000 ? run.all.size() - 4000 : 0);
}

}  // namespace
