// Indexed reads and writes of the properties of the engine's script structs, in a running game.
// The property names come from the structs themselves: the JSON text of a struct lists every
// accessor its prototype carries, so a property added to a prototype joins the table on its own.
// Each property is then read and written with an index (in range, past the end, negative) and
// the outcome compared with the value or error text that property gives; a property that holds no array
// answers every index with "trying to index a property which is not an array".
#include <gtest/gtest.h>
#include <json-c/json.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/support/DataFileWriter_Sequences.h"
#include "tests/support/RunnerGame.h"

using namespace rungame;

namespace {

const char* const kNotArray = "trying to index a property which is not an array";
const char* const kNoSetter = "Unable to set property";

class PropertyIndexRunner : public RunnerTestBase {
protected:
    PropertyIndexRunner() : RunnerTestBase("zk_runtime_propindex_") {}
};

// The structs of the game, each in a variable of the probe instance.
const char* const kHolders[] = {"ns",    "seq",  "gtrack", "rtrack", "kf",  "gkey", "ckey", "mkey",
                                "curve", "chan", "pt",     "bus",    "fx",  "wref", "inst", "node"};

// How a property answers an index.
struct Rule {
    enum Kind { Plain, Ignored, Array } kind = Plain;
    int count = -1;             // elements held in the game below; -1: as the game reports
    std::string element;        // the kind (typeof) of an element read in range
    std::string readError;      // out of range: format with (index, count), or (index) alone
    std::string writeError;     // an indexed write at any index raises this ("": see below)
    std::string writeRange;     // "" with writeError "": in range stores, out of range raises this
    std::string store = "1";    // the number an in-range write stores
};

// The properties that take an index, with their counts and texts (every other one is plain).
std::map<std::string, Rule> IndexedProperties()
{
    const std::string index = "trying to access index %d from an array with %d elements";
    const std::string entry = "Trying to access entry %d in an array with %d elements";
    auto can = [](const char* what) { return std::string("Can't currently set an individual element of the ") + what + " property"; };
    std::map<std::string, Rule> r;
    r["ns.tilemode"] = {Rule::Array, 5, "number", index, "", index, "2"};
    r["seq.tracks"] = {Rule::Array, 2, "object", index, can("tracks")};
    r["seq.messageEventKeyframes"] = {Rule::Plain, -1, "", "", can("keyframes")};
    r["seq.momentKeyframes"] = {Rule::Plain, -1, "", "", can("keyframes")};
    for (const char* t : {"gtrack", "rtrack"}) {
        r[std::string(t) + ".tracks"] = {Rule::Array, 0, "object", index, can("tracks")};
        r[std::string(t) + ".keyframes"] = {Rule::Array, t[0] == 'g' ? 1 : 0, "object", index, can("keyframes")};
    }
    r["kf.channels"] = {Rule::Array, 1, "object", index, can("channels")};
    r["ckey.colour"] = r["ckey.color"] = {Rule::Array, 4, "number", "trying to access index %d from an array with 4 elements", kNotArray};
    r["mkey.events"] = {Rule::Array, 2, "string", entry, can("events")};
    r["curve.channels"] = {Rule::Array, 1, "object", entry, can("channels")};
    r["chan.points"] = {Rule::Array, 2, "object", entry, can("points")};
    r["bus.effects"] = {Rule::Array, 8, "undefined", "Invalid index %d for array of size %d.", "", "Invalid index %d for array of size %d."};
    r["bus.bypass"] = r["bus.gain"] = {Rule::Ignored};
    r["inst.activeTracks"] = {Rule::Array, 1, "object", index, kNoSetter};
    r["node.matrix"] = {Rule::Array, 16, "number", "trying to access index %d from an array with 16 elements", "",
                        "Trying to access index %d from an array with 16 elements", "7"};
    for (const char* c : {"colormultiply", "colourmultiply", "coloradd", "colouradd"})
        r[std::string("node.") + c] = {Rule::Array, 4, "number", "trying to access index %d from an array with 4 elements", "",
                                       "Trying to access index %d from an array with 4 elements", "0.25"};
    r["node.activeTracks"] = {Rule::Array, 0, "object", index, kNoSetter};
    return r;
}

bool Ignored(const std::string& holder) { return holder == "fx"; }  // an audio effect's properties ignore the index

std::string Format(const std::string& f, int index, int count)
{
    char text[200];
    std::snprintf(text, sizeof text, f.c_str(), index, count);
    return text;
}

// o.p / o.p[i]
Push Prop(const std::string& o, const std::string& p)
{
    return [=](VMAssembler& a) { a.PushV(-1, o).PushV(-9, p); };
}
Push Elem(const std::string& o, const std::string& p, int i)
{
    return [=](VMAssembler& a) { a.PushV(-1, o).PushI(i).PushV(-9, p, VMREF_CODE_IN_WORD); };
}
void SetProp(VMAssembler& a, const std::string& o, const std::string& p, const Push& v)
{
    v(a);
    a.PushV(-1, o).Pop(-9, p);
}
void SetElem(VMAssembler& a, const std::string& o, const std::string& p, int i, const Push& v)
{
    v(a);
    a.PushV(-1, o).PushI(i).Pop(-9, p, VMT_VAR, VMREF_CODE_IN_WORD);
}
Push Arr(const std::vector<Push>& items) { return Result("@@NewKSLArray@@", items); }
Push Kind(const Push& v) { return Result("@@typeof@@", {v}); }

// try { body; print label " ok" } catch (e) { print label " err " e.message }
void Caught(VMAssembler& a, const std::string& label, const std::function<void(VMAssembler&)>& body)
{
    TryCatch(a, body, {},
             [&](VMAssembler& b) { Print(b, label + " err {0}", {CaughtMessage()}); });
}

// The structs: a nine-slice, a sequence with a graphic and a real track, a keyframe with one
// graphic key, colour and message keys, a curve with a channel of two points, a
// gain effect, the main audio bus, a weak reference, and the instance of the room's sequence
// with the evaluation node of its one track.
void MakeStructs(VMAssembler& a)
{
    auto self = [](const char* n) { return V(-1, n); };
    Set(a, -1, "ns", Result("sprite_nineslice_create", {}));
    Set(a, -1, "seq", Result("sequence_create", {}));
    Set(a, -1, "gtrack", Result("sequence_track_new", {D(1)}));
    Set(a, -1, "rtrack", Result("sequence_track_new", {D(3)}));
    SetProp(a, "seq", "tracks", Arr({self("gtrack"), self("rtrack")}));
    Set(a, -1, "kf", Result("sequence_keyframe_new", {D(1)}));
    Set(a, -1, "gkey", Result("sequence_keyframedata_new", {D(1)}));
    SetProp(a, "kf", "channels", Arr({self("gkey")}));
    SetProp(a, "gtrack", "keyframes", Arr({self("kf")}));
    Set(a, -1, "ckey", Result("sequence_keyframedata_new", {D(4)}));
    Set(a, -1, "mkey", Result("sequence_keyframedata_new", {D(15)}));
    SetProp(a, "mkey", "events", Arr({S("a"), S("b")}));
    Set(a, -1, "curve", Result("animcurve_create", {}));
    Set(a, -1, "chan", Result("animcurve_channel_new", {}));
    Set(a, -1, "pt", Result("animcurve_point_new", {}));
    Set(a, -1, "pt2", Result("animcurve_point_new", {}));
    SetProp(a, "chan", "points", Arr({self("pt"), self("pt2")}));
    SetProp(a, "curve", "channels", Arr({self("chan")}));
    Set(a, -1, "bus", V(-1, "audio_bus_main"));
    Set(a, -1, "fx", Result("audio_effect_create", {D(2)}));
    Set(a, -1, "wref", Result("weak_ref_create", {self("pt")}));
    Set(a, -1, "inst",
        Result("layer_sequence_get_instance",
               {Result("array_get", {Result("layer_get_all_elements", {Result("layer_get_id", {S("Seqs")})}), D(0)})}));
    Set(a, -1, "node", Result("array_get", {Prop("inst", "activeTracks"), D(0)}));
}

// A game whose probe builds the structs a few frames in (the room's sequence has been evaluated
// by then), runs body and ends.
void ProbeGame(Game& g, const std::function<void(VMAssembler&)>& body)
{
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        datafile::OptionsSpec o;
        o.flags |= 1u << 2;  // audio enabled: the main bus exists
        w.Options(o);
        datafile::TrackSpec x;
        x.name = "x";
        datafile::SequenceSpec s;
        s.name = "seq_probe";
        s.tracks = {x};
        datafile::SequenceChunk(w, {s});
    });
    g.header.windowWidth = 16;
    g.header.windowHeight = 16;
    g.Object("probe", {{EV_CREATE, 0, [](VMAssembler& a) { Do(a, "alarm_set", {D(0), D(3)}); }},
                       {EV_ALARM, 0, [body](VMAssembler& a) {
                            MakeStructs(a);
                            body(a);
                            Do(a, "game_end");
                        }}});
    datafile::RoomSpec r;
    r.width = 16;
    r.height = 16;
    r.entryVersion = 3;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    datafile::RoomLayerSpec seqs = datafile::AssetLayer("Seqs", 2, 10);
    seqs.assetSequences = {{.name = "e", .sequence = 0, .x = 0, .y = 0}};
    r.layers = {datafile::InstanceLayer("Inst", 1, {100001}), seqs};
    g.rooms = {r};
}

// The property names of each struct: the names its JSON text lists (its own variables and those
// of its prototype, where the accessors live) less its own variables.
std::map<std::string, std::vector<std::string>> PropertyNames(const std::string& dir, std::string& log)
{
    Game g;
    ProbeGame(g, [](VMAssembler& a) {
        for (const char* h : kHolders) {
            Print(a, std::string("N:") + h + " {0}", {Result("json_stringify", {V(-1, h)})});
            Print(a, std::string("N:") + h + " {0}", {Result("json_stringify", {Result("variable_struct_get_names", {V(-1, h)})})});
        }
    });
    RunResult run = RunGame(g, dir, "N:");
    log = run.all;
    std::map<std::string, std::vector<std::string>> names, plain;
    for (const std::string& line : run.lines) {
        const size_t space = line.find(' ');
        if (space == std::string::npos) continue;
        json_object* o = json_tokener_parse(line.c_str() + space + 1);
        if (!o) continue;
        const std::string holder = line.substr(2, space - 2);
        std::vector<std::string>& list = names[holder];
        if (json_object_is_type(o, json_type_object)) {
            json_object_object_foreach(o, key, value) {
                list.push_back(key);
                if (!json_object_is_type(value, json_type_object)) plain[holder].push_back(key);
            }
        } else if (json_object_is_type(o, json_type_array)) {
            // An own variable holding plain data is no property (an own accessor, like a weak
            // reference's "ref", is one).
            for (size_t i = 0; i < json_object_array_length(o); ++i) {
                const char* own = json_object_get_string(json_object_array_get_idx(o, i));
                const std::vector<std::string>& data = plain[holder];
                if (own && std::find(data.begin(), data.end(), own) != data.end())
                    list.erase(std::remove(list.begin(), list.end(), std::string(own)), list.end());
            }
        }
        json_object_put(o);
        std::sort(list.begin(), list.end());
    }
    return names;
}

TEST_F(PropertyIndexRunner, EveryPropertyAnswersAnIndexWithItsElementOrItsError)
{
    std::string log;
    const std::map<std::string, std::vector<std::string>> names = PropertyNames(dir, log);
    for (const char* h : kHolders) ASSERT_FALSE(names.count(h) == 0 || names.at(h).empty()) << h << " lists no property\n" << log;
    const std::map<std::string, Rule> rules = IndexedProperties();
    // Every property the list gives an index to exists on its struct.
    for (const auto& [key, rule] : rules) {
        const std::string holder = key.substr(0, key.find('.')), prop = key.substr(key.find('.') + 1);
        const std::vector<std::string>& list = names.at(holder);
        EXPECT_NE(std::find(list.begin(), list.end(), prop), list.end()) << key << " is not a property of its struct";
    }

    auto ruleOf = [&](const std::string& holder, const std::string& prop) {
        auto it = rules.find(holder + "." + prop);
        if (it != rules.end()) return it->second;
        Rule r;
        if (Ignored(holder)) r.kind = Rule::Ignored;
        return r;
    };
    Game g;
    ProbeGame(g, [&](VMAssembler& a) {
        for (const auto& [holder, props] : names)
            for (const std::string& p : props) {
                const Rule r = ruleOf(holder, p);
                const std::string at = "P:" + holder + "." + p;
                Caught(a, at + " kind", [&](VMAssembler& b) { Print(b, at + " kind ok {0}", {Kind(Prop(holder, p))}); });
                std::vector<int> reads = {0}, writes = {0};
                if (r.kind == Rule::Array) {
                    Caught(a, at + " len", [&](VMAssembler& b) {
                        Print(b, at + " len ok {0}", {Result("array_length", {Prop(holder, p)})});
                    });
                    reads = {r.count, -1};
                    if (r.count > 0) reads.insert(reads.begin(), r.count - 1);
                    writes = {r.count, -1};
                    if (r.count > 0) writes.insert(writes.begin(), 0);
                }
                for (int i : reads) {
                    const std::string l = at + "[" + std::to_string(i) + "] read";
                    Caught(a, l, [&](VMAssembler& b) { Print(b, l + " ok {0}", {Kind(Elem(holder, p, i))}); });
                }
                for (int i : writes) {
                    const std::string l = at + "[" + std::to_string(i) + "] write";
                    Caught(a, l, [&](VMAssembler& b) {
                        if (holder == "bus" && p == "effects") SetElem(b, holder, p, i, V(-1, "fx"));
                        else if (r.kind == Rule::Array) SetElem(b, holder, p, i, D(std::stod(r.store)));
                        else SetElem(b, holder, p, i, Prop(holder, p));
                        Print(b, l + " ok");
                    });
                }
                // What an in-range write stored.
                if (r.kind == Rule::Array && r.writeError.empty() && r.count > 0) {
                    const std::string l = at + "[0] back";
                    Caught(a, l, [&](VMAssembler& b) {
                        Print(b, l + " ok {0}", {holder == "bus" ? Kind(Elem(holder, p, 0)) : Elem(holder, p, 0)});
                    });
                }
                // The property as a whole takes its own value back, unless it has no setter.
                Caught(a, at + " whole", [&](VMAssembler& b) {
                    SetProp(b, holder, p, Prop(holder, p));
                    Print(b, at + " whole ok");
                });
            }
    });
    RunResult run = RunGame(g, dir, "P:");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    std::map<std::string, std::string> got;
    // "P:<struct>.<property>[<index>] <what> <outcome>" or "P:<struct>.<property> <what> <outcome>"
    for (const std::string& line : run.lines) {
        const size_t first = line.find(' ');
        const size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
        if (second == std::string::npos) continue;
        got[line.substr(2, second - 2)] = line.substr(second + 1);
    }
    int checked = 0;
    for (const auto& [holder, props] : names)
        for (const std::string& p : props) {
            const Rule r = ruleOf(holder, p);
            const std::string at = holder + "." + p;
            const bool noSetter = got[at + " whole"] == std::string("err ") + kNoSetter;
            auto expect = [&](const std::string& what, const std::string& want) {
                EXPECT_EQ(got[at + what], want) << at << what;
                ++checked;
            };
            const std::string kind = got[at + " kind"];
            ASSERT_EQ(kind.rfind("ok ", 0), 0u) << at << " cannot be read: " << kind;
            if (r.kind == Rule::Plain) {
                expect("[0] read", std::string("err ") + kNotArray);
                expect("[0] write", std::string("err ") + (noSetter ? kNoSetter : !r.writeError.empty() ? r.writeError : kNotArray));
                continue;
            }
            if (r.kind == Rule::Ignored) {
                expect("[0] read", kind);
                expect("[0] write", noSetter ? std::string("err ") + kNoSetter : "ok");
                continue;
            }
            expect(" len", "ok " + std::to_string(r.count));
            if (r.count > 0) expect("[" + std::to_string(r.count - 1) + "] read", "ok " + r.element);
            for (int i : {r.count, -1}) expect("[" + std::to_string(i) + "] read", "err " + Format(r.readError, i, r.count));
            for (int i : {r.count, -1}) {
                const std::string want = !r.writeError.empty() ? r.writeError : Format(r.writeRange, i, r.count);
                expect("[" + std::to_string(i) + "] write", "err " + want);
            }
            if (r.count > 0) {
                expect("[0] write", r.writeError.empty() ? "ok" : "err " + r.writeError);
                if (r.writeError.empty()) expect("[0] back", "ok " + (holder == "bus" ? std::string("object") : r.store));
            }
        }
    EXPECT_GT(checked, 100) << run.all;
}

}  // namespace
