// Values as a game meets them: a copy within one array moves its elements as they were, the
// 64-bit integer reading of a real past either end gives that end, and colours and masks keep
// all 32 bits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/DataFileWriter_Assets.h"
#include "tests/support/DataFileWriter_Sequences.h"
#include "tests/support/RunnerGame.h"

using namespace rungame;

namespace {

class RunnerValues : public RunnerTestBase {
protected:
    RunnerValues() : RunnerTestBase("zk_runner_values_") {}
};

TEST_F(RunnerValues, ACopyWithinOneArrayMovesTheRangeAsItWas)
{
    Game g;
    OneInstanceGame(g, [&](VMAssembler& a) {
        // Down by one over an overlapping range, then up by two (which grows the array).
        Set(a, -5, "down", Result("string_split", {S("a,b,c,d,e"), S(",")}));
        Do(a, "array_copy", {G("down"), D(0), G("down"), D(1), D(4)});
        Print(a, "ae {0}", {G("down")});
        Set(a, -5, "up", Result("string_split", {S("a,b,c"), S(",")}));
        Do(a, "array_copy", {G("up"), D(2), G("up"), D(0), D(3)});
        Print(a, "ae {0}", {G("up")});
        // A backward source walk onto itself reverses the range.
        Set(a, -5, "rev", Result("string_split", {S("a,b,c"), S(",")}));
        Do(a, "array_copy", {G("rev"), D(0), G("rev"), D(2), D(-3)});
        Print(a, "ae {0}", {G("rev")});
    });
    RunResult run = RunGame(g, dir, "ae ", {"-headless"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    const std::vector<std::string> expected = {
        "ae [ \"b\",\"c\",\"d\",\"e\",\"e\" ]",
        "ae [ \"a\",\"b\",\"a\",\"b\",\"c\" ]",
        "ae [ \"c\",\"b\",\"a\" ]",
    };
    EXPECT_EQ(run.lines, expected) << run.all;
}

// Letters beyond ASCII change case as the user's default locale maps them: under a UTF-8
// locale é and Ä change, under the plain "C" locale only the ASCII letters do. A long
// string_format request keeps the first 255 characters of its text at once.
TEST_F(RunnerValues, CaseChangesFollowTheUsersLocale)
{
    Game g;
    OneInstanceGame(g, [&](VMAssembler& a) {
        Print(a, "lc {0}", {Result("string_upper", {S("a\xC3\xA9")})});
        Print(a, "lc {0}", {Result("string_lower", {S("B\xC3\x84")})});
        Print(a, "lc {0}", {Result("string_length", {Result("string_format", {D(1), D(2147483647), D(2147483647)})})});
    });
    const char* saved = std::getenv("LC_ALL");
    const std::string savedAll = saved ? saved : "";
    struct Case { const char* locale; std::vector<std::string> expected; };
    const Case cases[] = {
        {"C.UTF-8", {"lc A\xC3\x89", "lc b\xC3\xA4", "lc 255"}},
        {"C", {"lc A\xC3\xA9", "lc b\xC3\x84", "lc 255"}},
    };
    for (const Case& c : cases) {
        setenv("LC_ALL", c.locale, 1);
        RunResult run = RunGame(g, dir, "lc ", {"-headless"});
        ASSERT_FALSE(run.child.timedOut) << run.all;
        EXPECT_EQ(run.child.exitCode, 0) << run.all;
        EXPECT_EQ(run.lines, c.expected) << c.locale << "\n" << run.all;
    }
    if (saved) setenv("LC_ALL", savedAll.c_str(), 1);
    else unsetenv("LC_ALL");
}

// Arrays compare by their contents at any depth of nesting: two nests of 100 arrays read from
// JSON are equal, and differ when only their innermost value does.
TEST_F(RunnerValues, ArraysNestedDeeplyCompareByTheirContents)
{
    auto nest = [](int depth, int bottom) {
        std::string t;
        for (int i = 0; i < depth; ++i) t += "[" + std::to_string(i) + ",";
        t += std::to_string(bottom);
        for (int i = 0; i < depth; ++i) t += "]";
        return t;
    };
    Game g;
    OneInstanceGame(g, [&](VMAssembler& a) {
        for (int depth : {3, 100}) {
            Set(a, -5, "p", Result("json_parse", {S(nest(depth, 7))}));
            Set(a, -5, "q", Result("json_parse", {S(nest(depth, 7))}));
            Set(a, -5, "r", Result("json_parse", {S(nest(depth, 8))}));
            Print(a, "aeq " + std::to_string(depth) + " {0} {1}",
                  {Result("array_equals", {G("p"), G("q")}), Result("array_equals", {G("p"), G("r")})});
        }
    });
    RunResult run = RunGame(g, dir, "aeq ", {"-headless"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"aeq 3 1 0", "aeq 100 1 0"})) << run.all;
}

// A finite real outside the 64-bit range reads as the lowest int64 at either end; only the
// infinities give their own end, and NaN gives 0.
TEST_F(RunnerValues, AnInt64OfARealOutsideTheRangeGivesTheLowestValue)
{
    Game g;
    OneInstanceGame(g, [&](VMAssembler& a) {
        Print(a, "iv {0}", {Result("int64", {D(1e300)})});
        Print(a, "iv {0}", {Result("int64", {D(-1e300)})});
        Print(a, "iv {0}", {Result("int64", {D(9223372036854775808.0)})});
        Print(a, "iv {0}", {Result("int64", {D(INFINITY)})});
        Print(a, "iv {0}", {Result("int64", {D(-INFINITY)})});
        Print(a, "iv {0}", {Result("int64", {D(NAN)})});
        Print(a, "iv {0}", {Result("int64", {D(-2.7)})});
    });
    RunResult run = RunGame(g, dir, "iv ", {"-headless"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    const std::vector<std::string> expected = {
        "iv -9223372036854775808", "iv -9223372036854775808", "iv -9223372036854775808",
        "iv 9223372036854775807",  "iv -9223372036854775808", "iv 0",
        "iv -2",
    };
    EXPECT_EQ(run.lines, expected) << run.all;
}

// Two integers are ordered by the sign of their difference, which wraps: 6e18 - (-6e18) passes
// the 64-bit range, so an ascending sort keeps 6e18 before -6e18, while 3 and 1 swap as usual.
TEST_F(RunnerValues, IntegersSortByTheirWrappingDifference)
{
    Game g;
    OneInstanceGame(g, [&](VMAssembler& a) {
        for (auto [name, x, y] : {std::tuple{"far", 6e18, -6e18}, std::tuple{"near", 3.0, 1.0}}) {
            Set(a, -5, name, Result("array_create", {D(0)}));
            Do(a, "array_push", {G(name), Result("int64", {D(x)})});
            Do(a, "array_push", {G(name), Result("int64", {D(y)})});
            Do(a, "array_sort", {G(name), Result("bool", {D(1)})});
            Print(a, std::string("srt ") + name + " {0}", {G(name)});
        }
    });
    RunResult run = RunGame(g, dir, "srt ", {"-headless"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    const std::vector<std::string> expected = {
        "srt far [ 6000000000000000000,-6000000000000000000 ]",
        "srt near [ 1,3 ]",
    };
    EXPECT_EQ(run.lines, expected) << run.all;
}

}  // namespace

namespace {

// Colours, masks and render-state words are unsigned 32-bit numbers: each built-in and variable
// that takes one keeps all 32 bits of a value with its top bit set, as read back (or as the fog's
// stored colour, which gets 255 in its top byte); sequence colours are read as 32-bit integers. The rows run a few frames in, once
// the room's sequence has been evaluated and its track's node exists.
TEST_F(RunnerValues, UnsignedWordsKeepAllTheirBits)
{
    struct Row {
        std::string name;
        std::function<void(VMAssembler&, const Push&, const std::string&)> body;  // prints the read-back
        std::function<std::string(uint32_t)> expect;
    };
    auto same = [](uint32_t x) { return std::to_string(x); };
    auto fog = [](uint32_t x) { return std::to_string((x & 0xFFFFFFu) | 0xFF000000u); };
    auto fogColour = [] { return Result("array_get", {Result("gpu_get_fog", {}), D(1)}); };
    std::vector<Row> rows = {
        {"gpu_set_fog", [&](VMAssembler& a, const Push& x, const std::string& p) {
             Do(a, "gpu_set_fog", {D(1), x, D(0), D(1)});
             Print(a, p, {fogColour()});
         }, fog},
        {"gpu_set_fog array", [&](VMAssembler& a, const Push& x, const std::string& p) {
             Do(a, "gpu_set_fog", {Result("@@NewKSLArray@@", {D(1), x, D(0), D(1)})});
             Print(a, p, {fogColour()});
         }, fog},
        {"gpu_set_state round trip", [&](VMAssembler& a, const Push& x, const std::string& p) {
             Do(a, "gpu_set_fog", {D(1), x, D(0), D(1)});
             Set(a, -7, "m", Result("gpu_get_state", {}));
             Do(a, "gpu_set_fog", {D(1), D(0), D(0), D(1)});
             Do(a, "gpu_set_state", {V(-7, "m")});
             Print(a, p, {fogColour()});
             Do(a, "ds_map_destroy", {V(-7, "m")});
         }, fog},
    };
    for (const char* key : {"fogcolor", "colorwriteenable", "alphatestref"}) {
        const std::string k = key;
        rows.push_back({std::string("gpu_set_state ") + key, [k](VMAssembler& a, const Push& x, const std::string& p) {
             Set(a, -7, "m", Result("gpu_get_state", {}));
             Do(a, "ds_map_replace", {V(-7, "m"), S(k), x});
             Do(a, "gpu_set_state", {V(-7, "m")});
             Do(a, "ds_map_destroy", {V(-7, "m")});
             Set(a, -7, "m", Result("gpu_get_state", {}));
             Print(a, p, {Result("ds_map_find_value", {V(-7, "m"), S(k)})});
             Do(a, "ds_map_destroy", {V(-7, "m")});
         }, same});
    }
    rows.push_back({"gpu_set_blendmode_ext", [](VMAssembler& a, const Push& x, const std::string& p) {
         Do(a, "gpu_set_blendmode_ext", {x, x});
         Print(a, p, {Result("array_get", {Result("gpu_get_blendmode_ext", {}), D(1)})});
     }, same});
    rows.push_back({"gpu_set_blendmode_ext array", [](VMAssembler& a, const Push& x, const std::string& p) {
         Do(a, "gpu_set_blendmode_ext", {Result("@@NewKSLArray@@", {x, x})});
         Print(a, p, {Result("array_get", {Result("gpu_get_blendmode_ext", {}), D(0)})});
     }, same});
    rows.push_back({"gpu_set_blendmode_ext_sepalpha", [](VMAssembler& a, const Push& x, const std::string& p) {
         Do(a, "gpu_set_blendmode_ext_sepalpha", {x, x, x, x});
         Print(a, p, {Result("array_get", {Result("gpu_get_blendmode_ext_sepalpha", {}), D(3)})});
     }, same});
    rows.push_back({"gpu_set_colourwriteenable", [](VMAssembler& a, const Push& x, const std::string& p) {
         Do(a, "gpu_set_colourwriteenable", {x, D(0), x, D(0)});
         Print(a, p, {Result("gpu_get_colourwriteenable", {})});
     }, [](uint32_t) { return std::string("[ 1,0,1,0 ]"); }});
    for (const char* variable : {"background_colour", "background_blend", "image_blend"}) {
        const std::string v = variable;
        rows.push_back({v, [v](VMAssembler& a, const Push& x, const std::string& p) {
             Set(a, -1, v, x);
             Print(a, p, {V(-1, v)});
         }, same});
    }
    auto channel = [](uint32_t byte) {
        const double v = static_cast<float>(byte / 255.0);
        char text[32];
        if (v == static_cast<double>(static_cast<int64_t>(v))) std::snprintf(text, sizeof text, "%lld", static_cast<long long>(v));
        else std::snprintf(text, sizeof text, "%.2f", v);
        return std::string(text);
    };
    // A sequence colour written as one number is read as a 32-bit integer: a real of 2^31 or more
    // gives -2147483648, so only the alpha's top bit is left.
    auto asInt32 = [](uint32_t x) { return x >= 0x80000000u ? 0x80000000u : x; };
    // A colour key's colour reads back as its channels alpha, red (bits 0-7), green, blue.
    rows.push_back({"colour key", [](VMAssembler& a, const Push& x, const std::string& p) {
         Set(a, -7, "k", Result("sequence_keyframedata_new", {D(4)}));
         x(a);
         a.PushV(-7, "k").Pop(-9, "colour");
         Print(a, p, {[](VMAssembler& b) { b.PushV(-7, "k").PushV(-9, "colour"); }});
     }, [channel, asInt32](uint32_t x) {
         x = asInt32(x);
         return "[ " + channel(x >> 24) + "," + channel(x & 255) + "," + channel(x >> 8 & 255) + "," + channel(x >> 16 & 255) + " ]";
     }});
    // A track node's colours read back as alpha, red (bits 16-23), green, blue.
    for (const char* property : {"colormultiply", "colourmultiply", "coloradd", "colouradd"}) {
        const std::string c = property;
        rows.push_back({"node " + c, [c](VMAssembler& a, const Push& x, const std::string& p) {
             x(a);
             a.PushV(-1, "node").Pop(-9, c);
             Print(a, p, {[c](VMAssembler& b) { b.PushV(-1, "node").PushV(-9, c); }});
         }, [channel, asInt32](uint32_t x) {
             x = asInt32(x);
             return "[ " + channel(x >> 24) + "," + channel(x >> 16 & 255) + "," + channel(x >> 8 & 255) + "," + channel(x & 255) + " ]";
         }});
    }

    const uint32_t values[] = {0xFF0000FFu, 0x80000000u, 0xFFFFFFFFu};
    std::vector<std::string> expected;
    Game g;
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        datafile::TrackSpec x;
        x.name = "x";
        datafile::SequenceSpec s;
        s.name = "seq_probe";
        s.tracks = {x};
        datafile::SequenceChunk(w, {s});
    });
    g.Object("probe", {{EV_CREATE, 0, [](VMAssembler& a) { Do(a, "alarm_set", {D(0), D(3)}); }},
                       {EV_ALARM, 0, [&](VMAssembler& a) {
                            Set(a, -1, "node",
                                Result("array_get",
                                       {[](VMAssembler& b) {
                                            Result("layer_sequence_get_instance",
                                                   {Result("array_get", {Result("layer_get_all_elements", {Result("layer_get_id", {S("Seqs")})}),
                                                                         D(0)})})(b);
                                            b.PushV(-9, "activeTracks");
                                        },
                                        D(0)}));
                            for (const Row& r : rows)
                                for (uint32_t x : values) {
                                    const std::string prefix = "uw " + r.name + " " + std::to_string(x) + " ";
                                    r.body(a, D(static_cast<double>(x)), prefix + "{0}");
                                    expected.push_back(prefix + r.expect(x));
                                }
                            Do(a, "game_end");
                        }}});
    datafile::RoomSpec room;
    room.entryVersion = 3;
    room.instances = {{.objectIndex = 0, .id = 100001}};
    datafile::RoomLayerSpec seqs = datafile::AssetLayer("Seqs", 2, 10);
    seqs.assetSequences = {{.name = "e", .sequence = 0, .x = 0, .y = 0}};
    room.layers = {datafile::InstanceLayer("Inst", 1, {100001}), seqs};
    g.rooms = {room};
    RunResult run = RunGame(g, dir, "uw ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    EXPECT_EQ(run.lines, expected) << run.all;
}

}  // namespace

namespace {

class RunnerScriptOperators : public RunnerTestBase {
protected:
    RunnerScriptOperators() : RunnerTestBase("zk_runner_operators_") {}
};

// A right shift of an int32 by a double is a 32-bit shift whose pattern becomes a double read as
// unsigned; an int32 by an int32 stays a signed int32, and a 64-bit shift of a double reads its
// 64-bit pattern as unsigned.
TEST_F(RunnerScriptOperators, ARightShiftThatBecomesADoubleReadsItsPatternAtItsWidth)
{
    Game g;
    OneInstanceGame(g, [](VMAssembler& a) {
        a.PushI(-8).PushD(1).Op(VMOP_SHR, VMT_DOUBLE, VMT_INT).Conv(VMT_DOUBLE, VMT_VAR).Pop(-1, "sid");
        a.PushI(-8).PushI(1).Op(VMOP_SHR, VMT_INT, VMT_INT).Conv(VMT_INT, VMT_VAR).Pop(-1, "ii");
        a.PushD(8).PushD(1).Op(VMOP_SHR, VMT_DOUBLE, VMT_DOUBLE).Conv(VMT_DOUBLE, VMT_VAR).Pop(-1, "dd");
        Print(a, "shr {0} {1} {2}", {V(-1, "sid"), V(-1, "ii"), V(-1, "dd")});
    });
    RunResult run = RunGame(g, dir, "shr ", {"-headless"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.lines, std::vector<std::string>{"shr 4294967292 -4 4"}) << run.all;
}

// Text taken as a number by the script operators skips leading and trailing white space, which
// counts format characters (a zero-width space) and spacing marks as well as spaces.
TEST_F(RunnerScriptOperators, ScriptArithmeticOnTextSkipsWhiteSpaceOfEveryKind)
{
    Game g;
    OneInstanceGame(g, [](VMAssembler& a) {
        const char* texts[] = {"\xE2\x80\x8B" "10", "\xE0\xA4\x83" "10" "\xEF\xBB\xBF", " 10\t"};
        for (int i = 0; i < 3; ++i) {
            a.PushS(texts[i]).Conv(VMT_STRING, VMT_VAR).PushS("4").Conv(VMT_STRING, VMT_VAR);
            a.Op(VMOP_SUB, VMT_VAR, VMT_VAR, 1).Pop(-1, "diff" + std::to_string(i));
        }
        Print(a, "ws {0} {1} {2}", {V(-1, "diff0"), V(-1, "diff1"), V(-1, "diff2")});
    });
    RunResult run = RunGame(g, dir, "ws ", {"-headless"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.lines, std::vector<std::string>{"ws 6 6 6"}) << run.all;
}

class RunnerRoomAndDeviceReads : public RunnerTestBase {
protected:
    RunnerRoomAndDeviceReads() : RunnerTestBase("zk_runner_room_device_") {}
};

// element i of a built-in global array (background_width[i] and the like).
Push BuiltinAt(const std::string& name, int16_t i)
{
    return [name, i](VMAssembler& a) { a.PushShort(i).PushV(-6, name, VMREF_CODE_IN_WORD); };
}

// A room's legacy background slots read the size of the background they show, and a stretched
// slot is scaled to the room; a slot without a background reads 0.
TEST_F(RunnerRoomAndDeviceReads, SlotsReadTheirBackgroundsSizeAndStretchToTheRoom)
{
    Game g;
    g.assetChunks.push_back([](datafile::DataFileWriter& w) {
        auto labels = datafile::WritePageEntries(
            w, {{.srcX = 0, .srcY = 0, .srcW = 320, .srcH = 240, .dstX = 0, .dstY = 0, .dstW = 320, .dstH = 240,
                 .boundW = 320, .boundH = 240}});
        datafile::TileSetSpec ts;
        ts.name = "bg_sky";
        ts.page = labels[0];
        ts.tileFrames = {0};
        datafile::ChunkWriter& bgnd = datafile::WriteTileSets(w, {ts});
        bgnd.Zeros((4 - bgnd.Size() % 4) % 4);
    });
    OneInstanceGame(g, [](VMAssembler& a) {
        Print(a, "bg size {0} x {1}, scale {2} x {3}; plain {4} x {5}, scale {6}; empty {7}",
              {BuiltinAt("background_width", 0), BuiltinAt("background_height", 0),
               BuiltinAt("background_xscale", 0), BuiltinAt("background_yscale", 0),
               BuiltinAt("background_width", 1), BuiltinAt("background_height", 1),
               BuiltinAt("background_xscale", 1), BuiltinAt("background_width", 2)});
    });
    datafile::RoomBackgroundSpec stretched;
    stretched.index = 0;
    stretched.stretch = true;
    datafile::RoomBackgroundSpec plain;
    plain.index = 0;
    g.rooms[0].width = 640;
    g.rooms[0].height = 480;
    g.rooms[0].backgrounds = {stretched, plain, datafile::RoomBackgroundSpec{}};
    RunResult run = RunGame(g, dir, "bg ", {"-headless"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.lines, std::vector<std::string>{"bg size 320 x 240, scale 2 x 2; plain 320 x 240, scale 1; empty 0"})
        << run.all;
}

// A device that does not exist holds no button: button 0 ("none held") is 1 for it, as for a
// device with nothing pressed.
TEST_F(RunnerRoomAndDeviceReads, AMissingMouseDeviceHoldsNoButton)
{
    Game g;
    OneInstanceGame(g, [](VMAssembler& a) {
        Print(a, "in none {0} {1} {2}; any {3}",
              {Result("device_mouse_check_button", {D(0), D(0)}), Result("device_mouse_check_button", {D(99), D(0)}),
               Result("device_mouse_check_button", {D(-1), D(0)}), Result("device_mouse_check_button", {D(99), D(-1)})});
    });
    RunResult run = RunGame(g, dir, "in ", {"-headless"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"in none 1 1 1; any 0"})) << run.all;
}

// min and max read every argument as a number; an argument that is none is reported by its own
// position.
TEST_F(RunnerValues, MinAndMaxReportTheArgumentThatIsNotANumber)
{
    struct Case { const char* function; int bad; const char* expect; };
    const Case cases[] = {
        {"max", 1, "max argument 2 incorrect type (array) expecting a Number (ZKGR)"},
        {"min", 2, "min argument 3 incorrect type (array) expecting a Number (ZKGR)"},
        {"max", 0, "max argument 1 incorrect type (array) expecting a Number (ZKGR)"},
    };
    for (const Case& c : cases) {
        Game g;
        OneInstanceGame(g, [&](VMAssembler& a) {
            Print(a, "mm {0}", {Result(c.function, {D(4), D(9)})});
            std::vector<Push> args = {D(1), D(2), D(3)};
            args[static_cast<size_t>(c.bad)] = Result("array_create", {D(1)});
            Print(a, "mm {0}", {Result(c.function, args)});
        });
        RunResult run = RunGame(g, dir, "mm ", {"-headless"});
        ASSERT_FALSE(run.child.timedOut) << run.all;
        EXPECT_EQ(run.lines, std::vector<std::string>{std::string("mm ") + (c.function[1] == 'a' ? "9" : "4")}) << run.all;
        EXPECT_NE(run.all.find(c.expect), std::string::npos) << c.function << " " << c.bad << "\n" << run.all;
    }
}

}  // namespace
