// The game's rule tables on the runtime's values, in a running game at its log-in screen:
// vocation, guild, party and task rules, duration texts, the array helpers (with callbacks
// written as compiled scripts), the small value rules and point queries on instances of the
// room, and the two developer export tools, whose files are checked byte by byte (collision
// grid) and pixel by pixel (outlined font strip).
#include <png.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Files/Code/Array.h"
#include "Files/Code/Code_Error.h"
#include "Host/Dialog/Host_Dialog.h"
#include "ProtocolFixture.h"
#include "game/GameAssets.h"
#include "game/scripts/Dispatch.h"
#include "Files/Variable/ZKObjectBase.h"

using ksl::Value;

namespace {

std::string ErrorText(const ZKKSLException& e)
{
    const Value v = Value::Copy(e.m_value);
    return v.IsStruct() ? v.Get("message").Text() : v.Text();
}

Value Parse(const std::string& json) { return ksl::Call("json_parse", json); }
std::string Json(const Value& v)
{
    const std::string text = ksl::Call("json_stringify", v).Text();
    std::string out;  // whole numbers without ".0"
    for (size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 2, ".0") == 0 && i > 0 && std::isdigit(static_cast<unsigned char>(text[i - 1])) &&
            (i + 2 == text.size() || !std::isdigit(static_cast<unsigned char>(text[i + 2])))) {
            ++i;
            continue;
        }
        out += text[i];
    }
    return out;
}

// A rule through the global its script file binds; a script error fails the check with its text.
Value Rule(const char* name, std::initializer_list<Value> args)
{
    std::vector<Value> list(args);
    list.emplace_back();
    try {
        return ksl::CallMethodArgs(ksl::Global(name), static_cast<int>(args.size()), list.data());
    } catch (const ZKKSLException& e) {
        ADD_FAILURE() << name << " raised " << ErrorText(e);
        return Value("<error>");
    }
}
// The error text a rule raises, or "" when it raises none.
std::string RuleError(const char* name, std::initializer_list<Value> args)
{
    std::vector<Value> list(args);
    list.emplace_back();
    try {
        ksl::CallMethodArgs(ksl::Global(name), static_cast<int>(args.size()), list.data());
    } catch (const ZKKSLException& e) {
        return ErrorText(e);
    }
    return "";
}

// Callbacks of the array helpers, as game code writes them; each call is logged.
std::vector<std::string> g_calls;
std::string Args(const ksl::Args& args)
{
    std::string s;
    for (int i = 0; i < args.Count(); ++i) s += (i ? "," : "") + Json(args[i]);
    return s;
}

}  // namespace

KSL_SCRIPT(test_isEven)
{
    g_calls.push_back(Args(args));
    return Value(std::fmod(args[0].Real(), 2.0) == 0);
}
KSL_SCRIPT(test_add)
{
    g_calls.push_back(Args(args));
    return Value(args[0].Real() + args[1].Real());
}
KSL_SCRIPT(test_double)
{
    g_calls.push_back(Args(args));
    return Value(args[0].Real() * 2);
}
// Accepts every element, replacing the current one with its tenfold first.
KSL_SCRIPT(test_rewrite)
{
    Value array = args[2];
    array.SetAt(args[1].Int(), Value(args[0].Real() * 10));
    return Value(true);
}
KSL_SCRIPT(test_isUndefined) { return Value(args[0].IsUndefined()); }
// Logs the instance it runs as: "global" for the global object, else the instance's id.
KSL_SCRIPT(test_self)
{
    const bool global = static_cast<void*>(self) == static_cast<void*>(g_pGlobalObject);
    g_calls.push_back(global ? std::string("global") : ksl::Get(self, "id").Text());
    return Value(true);
}
KSL_SCRIPT(test_larger)
{
    g_calls.push_back(Args(args));
    return Value(args[1].IsUndefined() || args[0].Real() > args[1].Real());
}

namespace {

Value Fn(CompiledScriptPtr f) { return ksl::Method(f, nullptr); }

class RulesTablesTest : public gametest::ProtocolTest {
protected:
    void SetUp() override
    {
        ProtocolTest::SetUp();
        StartGame();
        g_calls.clear();
    }
    static Value Block(int object, double x, double y)
    {
        return ksl::Call("instance_create_layer", x, y, "Instances", object);
    }
};

TEST_F(RulesTablesTest, VocationGuildPartyAndTaskRules)
{
    struct Voc {
        double flags;
        const char* one;
        const char* all;
    } vocations[] = {{4, "sorcerer", "Sorcerer "},
                     {6, "sorcerer", "Knight Sorcerer "},
                     {17, "druid", "None Druid "},
                     {10, "paladin", "Knight Paladin "},
                     {31, "druid", "None Knight Sorcerer Paladin Druid "},
                     {0, "", ""},
                     {32, "", ""}};
    for (const Voc& v : vocations) {
        EXPECT_EQ(Rule("getVocation", {Value(v.flags)}).Text(), v.one) << v.flags;
        EXPECT_EQ(Rule("getVocations", {Value(v.flags)}).Text(), v.all) << v.flags;
    }
    EXPECT_EQ(Rule("getVocations", {Value("10")}).Text(), "Knight Paladin ");  // a numeric text converts
    EXPECT_EQ(RuleError("getVocation", {Value()}), "I64 argument is undefined");

    struct Rank {
        Value rank;
        const char* title;  // null: the number -1
    } ranks[] = {{Value(1), "Leader"}, {Value(2), "Vice Leader"}, {Value(3.000001), "Member"},
                 {Value(0), nullptr},  {Value(4), nullptr},       {Value(), nullptr}};
    for (const Rank& r : ranks) {
        const Value title = Rule("getPlayerGuildRank", {r.rank});
        if (r.title) EXPECT_EQ(title.Text(), r.title) << r.rank.Text();
        else EXPECT_EQ(title, Value(-1)) << r.rank.Text();
    }

    // The guild window's rows: entries of the player's own guild, in order.
    ksl::SetGlobal("playerIns", Parse(R"({"guild": {"name": "Owls"}})"));
    const Value members = Parse(R"([["Ann", 30, 2, "yesterday", "Owls", 1], ["Bob", 12, 20, "today", "Bats", 3],
                                    ["Cy", 8, 8, "never", "Owls", 3]])");
    EXPECT_EQ(Json(Rule("getGuildMembers", {members})),
              R"([["Leader","Ann",30,"Knight ","yesterday"],["Member","Cy",8,"Paladin ","never"]])");
    EXPECT_EQ(Json(Rule("getGuildMembers", {ksl::Array()})), "[]");
    EXPECT_EQ(Json(Rule("getGuildMembers", {Value(3)})), "[]");
    ksl::SetGlobal("playerIns", Value(ksl::kNoone));

    struct Party {
        Value partyId;
        bool may;
    } parties[] = {{Value::NullPointer(), true}, {Value(7), true}, {Value(9), false}, {Value(), false}};
    for (const Party& p : parties) {
        const Value player = ksl::Struct({{"entityId", 7}, {"partyId", p.partyId}});
        EXPECT_EQ(Rule("can_send_invite", {player}).Bool(), p.may) << p.partyId.Text();
    }

    const Value second = Parse(R"({"dailyTasks": {"0": {"toKill": -1}, "1": {"toKill": 30, "name": "rats"}, "2": {"toKill": 5}}})");
    EXPECT_EQ(Rule("getActiveDailyTask", {second}), second.Get("dailyTasks").Get("1"));  // the record itself
    const Value none = Parse(R"({"dailyTasks": {"0": {"toKill": -1}, "1": {"toKill": -1}, "2": {"toKill": -1}}})");
    EXPECT_EQ(Rule("getActiveDailyTask", {none}), Value(0));
}

TEST_F(RulesTablesTest, DurationTexts)
{
    struct Text {
        Value t, most;
        const char* text;
    } texts[] = {
        {Value(90061000), Value(), "1d 1h"},       {Value(90061000), Value(4), "1d 1h 1m 1s"},
        {Value(90061000), Value(1), "1d"},         {Value(90061000), Value(0), ""},
        {Value(3600000), Value(), "1h"},           {Value(59999), Value(), "59s"},
        {Value(60000), Value(), "1m"},             {Value(999), Value(), ""},
        {Value(0), Value(), ""},                   {Value(-5000), Value(), ""},
        {Value(86405000), Value(), "1d 5s"},       {Value(90000000000.0), Value(), "1041d 16h"},
        {Value("3600000"), Value(), "1h"},
    };
    for (const Text& t : texts) EXPECT_EQ(Rule("timeToString", {t.t, t.most}).Text(), t.text) << t.t.Text() << " " << t.most.Text();
    EXPECT_NE(RuleError("timeToString", {Value()}), "");

    struct Unit {
        double t, time;
        const char* name;
    } units[] = {{500, 500, "ms"}, {1000, 1000, "ms"}, {60000, 60, "second(s)"}, {90000, 1.5, "minute(s)"}, {1209600000, 2, "week(s)"}};
    for (const Unit& u : units) {
        const Value r = Rule("getTimeUnit", {Value(u.t)});
        EXPECT_EQ(r.Get("time"), Value(u.time)) << u.t;
        EXPECT_EQ(r.Get("name").Text(), u.name) << u.t;
    }
    EXPECT_TRUE(Rule("getTimeUnit", {Value()}).Get("time").IsUndefined());

    const Value now = Rule("get_ms_now", {});
    EXPECT_GT(now.Real(), 1.6e12);
    EXPECT_EQ(std::fmod(std::round(now.Real()), 1000.0), 0.0) << now.Text();
}

TEST_F(RulesTablesTest, ArrayHelpers)
{
    const Value isEven = Fn(&ksl_Script_test_isEven), add = Fn(&ksl_Script_test_add), twice = Fn(&ksl_Script_test_double);

    struct Join {
        const char* array;
        Value separator;
        const char* text;
    } joins[] = {{"[1, 2, 3]", Value(), "1,2,3"},
                 {R"(["a"])", Value(), "a"},
                 {"[[1, 2], [3]]", Value("-"), "1-2-3"},
                 {"[[1, 2], 3]", Value(";"), "1;2;3"},
                 {"[1.5, true]", Value(" "), "1.50 1"}};
    for (const Join& j : joins) EXPECT_EQ(Rule("array_join", {Parse(j.array), j.separator}).Text(), j.text) << j.array;
    EXPECT_EQ(RuleError("array_join", {ksl::Array()}), "index out of bounds request 0 maximum size is 0");
    EXPECT_EQ(RuleError("array_join", {Parse("[1, 2]"), Value(5)}), "unable to add a number to string");

    const Value numbers = Parse("[1, 2, 3, 4]");
    EXPECT_EQ(Rule("array_findIndex", {numbers, isEven}), Value(1));
    EXPECT_EQ(g_calls, (std::vector<std::string>{"1,0,[1,2,3,4]", "2,1,[1,2,3,4]"}));
    EXPECT_EQ(Rule("array_findIndex", {Parse("[1, 3]"), isEven}), Value(-1));
    EXPECT_EQ(Rule("array_find", {numbers, isEven}), Value(2));
    EXPECT_TRUE(Rule("array_find", {Parse("[1, 3]"), isEven}).IsUndefined());
    EXPECT_TRUE(Rule("array_find", {Parse("[1, null]"), Fn(&ksl_Script_test_isUndefined)}).IsUndefined());
    EXPECT_TRUE(Rule("array_some", {numbers, isEven}).Bool());
    EXPECT_FALSE(Rule("array_every", {numbers, isEven}).Bool());
    EXPECT_EQ(Json(Rule("array_filter", {numbers, isEven})), "[2,4]");
    EXPECT_EQ(Json(Rule("array_map", {numbers, twice})), "[2,4,6,8]");
    EXPECT_EQ(Json(Rule("array_filter", {Parse("[1, 2]"), Fn(&ksl_Script_test_rewrite)})), "[10,20]");

    // Empty arrays and values that are not arrays: no callback runs.
    g_calls.clear();
    for (const Value& empty : {ksl::Array(), Value(7)}) {
        EXPECT_FALSE(Rule("array_some", {empty, isEven}).Bool());
        EXPECT_TRUE(Rule("array_every", {empty, isEven}).Bool());
        EXPECT_EQ(Json(Rule("array_filter", {empty, isEven})), "[]");
        EXPECT_TRUE(Rule("array_forEach", {empty, isEven}).IsUndefined());
        EXPECT_EQ(Rule("array_findIndex", {empty, isEven}), Value(-1));
        EXPECT_EQ(Json(Rule("array_flat", {empty})), "[]");
    }
    EXPECT_EQ(Json(Rule("array_map", {ksl::Array(), twice})), "[]");
    EXPECT_EQ(Json(Rule("array_from", {ksl::Array()})), "[]");
    EXPECT_TRUE(g_calls.empty());
    EXPECT_NE(RuleError("array_map", {Value(7), twice}).find("array_create argument 1 incorrect type (undefined)"), std::string::npos);
    EXPECT_NE(RuleError("array_some", {numbers, Value("nope")}), "");

    g_calls.clear();
    EXPECT_EQ(Rule("array_reduce", {Parse("[1, 2, 3]"), add}), Value(6));
    EXPECT_EQ(g_calls, (std::vector<std::string>{"1,2,1", "3,3,2"}));
    g_calls.clear();
    EXPECT_EQ(Rule("array_reduce", {Parse("[1, 2, 3]"), add, Value(10)}), Value(16));
    EXPECT_EQ(g_calls.size(), 3u);
    EXPECT_EQ(Rule("array_reduce", {ksl::Array(), add, Value(5)}), Value(5));
    EXPECT_EQ(RuleError("array_reduce", {ksl::Array(), add}), "index out of bounds request 0 maximum size is 0");

    struct Fill {
        Value start, end;
        const char* json;
    } fills[] = {{Value(), Value(), "[0,0,0]"}, {Value(1), Value(), "[1,0,0]"}, {Value(0), Value(5), "[0,0,0,0,0]"},
                 {Value::NullPointer(), Value(2), "[0,0,3]"}, {Value(4), Value(6), "[1,2,3,0,0,0]"}};
    for (const Fill& f : fills)
        EXPECT_EQ(Json(Rule("array_fill", {Parse("[1, 2, 3]"), Value(0), f.start, f.end})), f.json) << f.start.Text() << ".." << f.end.Text();
    EXPECT_EQ(Json(Rule("array_fill", {Value(7), Value(5), Value(), Value(2)})), "[5,5]");  // no array: a new one
    // A write below index 0 is refused with the element write's error at once, and nothing is
    // left pending for a later read to report against another variable.
    struct Refused {
        const char* array;
        Value start, end;
        const char* error;
    } refused[] = {{"[1, 2, 3]", Value(-1), Value(), "Variable Index [-1] out of range [3]"},
                   {"[]", Value(-2), Value(1), "Variable Index [-2] out of range [0]"}};
    for (const Refused& r : refused) {
        EXPECT_EQ(RuleError("array_fill", {Parse(r.array), Value(0), r.start, r.end}), r.error) << r.array;
        EXPECT_FALSE(g_ArrayIndexError.pending) << r.array;
    }

    const Value nested = Parse("[1, [2, [3]]]");
    EXPECT_EQ(Json(Rule("array_flat", {nested})), "[1,2,[3]]");
    EXPECT_EQ(Json(Rule("array_flat", {nested, Value(2)})), "[1,2,3]");
    const Value shallow = Rule("array_flat", {nested, Value(0)});
    EXPECT_EQ(Json(shallow), "[1,[2,[3]]]");
    EXPECT_NE(shallow, nested);  // a new array

    const Value inner = Parse("[1]");
    Value outer = ksl::Array({inner, Value(2)});
    const Value copy = Rule("array_from", {outer});
    EXPECT_NE(copy, outer);
    Value sharedInner = copy.At(0);
    sharedInner.SetAt(0, Value(9));
    EXPECT_EQ(Json(outer), "[[9],2]");
}

// The helpers are methods of their script bodies' self, the global object: called from an
// instance, a callback without a self of its own still runs as the global object, while one bound
// to an instance runs as that instance.
TEST_F(RulesTablesTest, ArrayHelpersRunCallbacksWithTheHelpersSelf)
{
    const Value caller = Block(game::obj::objSolidBlock, 300, 300);
    const Value owner = Block(game::obj::objSolidBlock, 340, 300);
    const Value unbound = Fn(&ksl_Script_test_self), bound = ksl::Method(&ksl_Script_test_self, owner.Instance());
    for (const char* helper : {"array_findIndex", "array_find", "array_some", "array_every", "array_filter", "array_forEach",
                               "array_map", "array_reduce"}) {
        for (const Value& callback : {unbound, bound}) {
            g_calls.clear();
            ksl::With(caller, [&](CInstance*) { Rule(helper, {Parse("[1, 2]"), callback, Value(0)}); });
            const std::string expected = callback == unbound ? std::string("global") : ksl::Get(owner.Instance(), "id").Text();
            EXPECT_FALSE(g_calls.empty()) << helper;
            for (const std::string& self : g_calls) EXPECT_EQ(self, expected) << helper;
        }
    }
}

TEST_F(RulesTablesTest, SmallValueRulesAndPointQueries)
{
    struct Clamp {
        double in, out;
    } clamps[] = {{2, 1}, {-3, -1}, {0.25, 0.25}};
    for (const Clamp& c : clamps) EXPECT_EQ(Rule("clamp1", {Value(c.in)}), Value(c.out)) << c.in;
    EXPECT_NE(RuleError("clamp1", {Value("x")}), "");

    EXPECT_TRUE(Rule("in", {Value(2.000001), Parse("[1, 2]")}).Bool());  // the comparison tolerance
    EXPECT_TRUE(Rule("in", {Value("b"), Parse(R"(["a", "b"])")}).Bool());
    EXPECT_FALSE(Rule("in", {Value(3), ksl::Array()}).Bool());
    EXPECT_FALSE(Rule("in", {Value(3), Value(3)}).Bool());

    const Value larger = Fn(&ksl_Script_test_larger);
    EXPECT_EQ(Rule("object_property", {Parse(R"({"a": 3, "b": 9, "c": 4})"), larger}), Value(9));
    g_calls.clear();
    EXPECT_TRUE(Rule("object_property", {ksl::Struct(), larger}).IsUndefined());
    EXPECT_TRUE(g_calls.empty());

    // Point queries and entity kinds on blocks of the room (16x16 boxes from their origin).
    const int block = game::obj::objSolidBlock;
    const Value hidden = Block(block, 32, 32);
    const Value shown = Block(block, 36, 36);
    ksl::Set(shown.Instance(), "visible", true);
    EXPECT_EQ(Rule("instance_position_visible", {Value(40), Value(40), Value(block)}), shown);
    EXPECT_EQ(Rule("instance_position_visible", {Value(33), Value(33), Value(block)}), Value(ksl::kNoone));
    ksl::Set(shown.Instance(), "sprite_index", game::spr::sprEntityMask);
    EXPECT_EQ(Rule("instance_position_sprite", {Value(40), Value(40), Value(block), Value(game::spr::sprEntityMask)}), shown);
    EXPECT_TRUE(DebugContains("instance_position_sprite ins count: 2"));
    EXPECT_TRUE(Rule("adjacentTo", {hidden, shown}).Bool());
    EXPECT_FALSE(Rule("adjacentTo", {hidden, Block(block, 80, 32)}).Bool());

    struct Kind {
        Value type;
        bool visible;
        bool valid;
    } kinds[] = {{Value(5), true, true},  {Value(1), true, true},  {Value(5), false, false}, {Value(4), true, false},
                 {Value(2), true, false}, {Value(3), true, false}, {Value(1.0000001), true, true}};
    for (const Kind& k : kinds) {
        const Value entity = Block(block, 200, 200);
        ksl::Set(entity.Instance(), "type", k.type);
        ksl::Set(entity.Instance(), "visible", k.visible);
        EXPECT_EQ(Rule("validType", {entity}).Bool(), k.valid) << k.type.Text() << " visible " << k.visible;
    }
    EXPECT_FALSE(Rule("validType", {Block(block, 220, 200)}).Bool());
    EXPECT_TRUE(DebugContains("Error! Object: objSolidBlock doesn't have a type! All entities must have a type!"));
}

// The collision grid of the log-in room (400 x 252 pixels), written where the save dialog says:
// the header holds the integer parts of 400 / 16 and 252 / 16 (25 and 15), while the body has 16
// rows of 25 cells, the last row covering the 12 pixels that remain.
TEST_F(RulesTablesTest, CollisionExportWritesTheGridOfTheRoom)
{
    ASSERT_EQ(ksl::Builtin("room_width"), Value(400));
    ASSERT_EQ(ksl::Builtin("room_height"), Value(252));
    struct Placed {
        int object, column, row;
    } placed[] = {{game::obj::objSolidBlock, 0, 0},   {game::obj::objPvpBarrier, 1, 0},      {game::obj::objCollision16, 2, 0},
                  {game::obj::objCollision17, 3, 1},  {game::obj::objCollisionParent, 4, 1}, {game::obj::objSolidBlock, 24, 15},
                  {game::obj::objCollision16, 5, 2},  {game::obj::objCollision17, 5, 2}};
    for (const Placed& p : placed) {
        const Value inst = Block(p.object, p.column * 16, p.row * 16);
        if (p.object == game::obj::objCollisionParent) ksl::Set(inst.Instance(), "sprite_index", game::spr::sprBlock);
    }
    // Two instances on one cell: the code of the one the position query returns, never both.
    const Value top = ksl::Call("instance_position", 5 * 16 + 8, 2 * 16 + 8, game::obj::objCollisionParent);
    const int topCode = top.Get("object_index") == Value(game::obj::objCollision16) ? 4 : 8;

    std::vector<uint8_t> expected = {25, 0, 15, 0};
    expected.resize(4 + 25 * 16, 0);
    auto cell = [&](int column, int row) -> uint8_t& { return expected[4 + static_cast<size_t>(row) * 25 + column]; };
    cell(0, 0) = 1;
    cell(1, 0) = 2;
    cell(2, 0) = 4;
    cell(3, 1) = 8;
    cell(24, 15) = 1;
    cell(5, 2) = static_cast<uint8_t>(topCode);

    const std::string path = dir + "/grid.bin";
    HostDialog_ScriptPush(HostDialogScriptStep{false, 0, true, path, "", ""});
    EXPECT_TRUE(Rule("scrSave", {}).IsUndefined());
    EXPECT_EQ(gametest::ReadFileBytes(path), expected);
    EXPECT_TRUE(DebugContains("Collision updated for room: rmLogin"));

    // A cancelled dialog writes nothing; the line is written all the same.
    HostDialog_ScriptPush(HostDialogScriptStep{false, 0, false, "", "", ""});
    const size_t lines = DebugLines().size();
    Rule("scrSave", {});
    EXPECT_GT(DebugLines().size(), lines);
    EXPECT_TRUE(DebugContains("Collision updated for room: rmLogin"));
}

struct Image {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
    const uint8_t* At(int x, int y) const { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
};

bool ReadPng(const std::string& path, Image& out)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    image.format = PNG_FORMAT_RGBA;
    out.width = static_cast<int>(image.width);
    out.height = static_cast<int>(image.height);
    out.rgba.resize(PNG_IMAGE_SIZE(image));
    return png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr) != 0;
}

// The outlined strip of the game's small font: one cell per glyph in key order, each glyph drawn
// in white inside its black ring and within its own cell; the space cell holds only its marker.
TEST_F(RulesTablesTest, FontOutlineExportWritesTheOutlinedStrip)
{
    const int font = game::fnt::fntSmall;
    const size_t lines = DebugLines().size();
    EXPECT_TRUE(Rule("FontOutlineExport", {Value(font)}).IsUndefined());
    std::vector<std::string> written = DebugLines();
    written.erase(written.begin(), written.begin() + static_cast<long>(lines));
    ASSERT_GE(written.size(), 2u);
    // The glyph order: the characters in text order, the space first.
    std::string order = written[written.size() - 2];
    while (!order.empty() && (order.back() == '\n' || order.back() == '\r')) order.pop_back();
    ASSERT_GE(order.size(), 3u);
    EXPECT_EQ(order.front(), '"');
    EXPECT_EQ(order.back(), '"');
    const std::string keys = order.substr(1, order.size() - 2);
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end())) << keys;
    EXPECT_EQ(keys.substr(0, 2), " !");
    EXPECT_EQ(written.back().rfind("Min offset = ", 0), 0u) << written.back();

    std::string path;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        if (e.path().filename() == "outlined_strip" + std::to_string(keys.size()) + ".png") path = e.path();
    ASSERT_FALSE(path.empty()) << "no outlined_strip" << keys.size() << ".png under the save area";
    Image strip;
    ASSERT_TRUE(ReadPng(path, strip));
    ASSERT_EQ(strip.width % static_cast<int>(keys.size()), 0);
    const int cell = strip.width / static_cast<int>(keys.size());
    // The cell is 2 + the widest glyph (w - offset, at least 0); the line names the smallest offset
    // (at most 0).
    {
        const Value glyphs = ksl::Call("font_get_info", font).Get("glyphs");
        const Value names = ksl::Call("variable_struct_get_names", glyphs);
        ASSERT_EQ(names.Length(), static_cast<int>(keys.size()));
        double widest = 0, least = 0;
        for (int i = 0; i < names.Length(); ++i) {
            const Value g = ksl::Call("variable_struct_get", glyphs, names.At(i));
            widest = std::max(widest, g.Get("w").Real() - g.Get("offset").Real());
            least = std::min(least, g.Get("offset").Real());
        }
        EXPECT_EQ(cell, 2 + static_cast<int>(widest));
        std::string line = written.back();
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        EXPECT_EQ(line, "Min offset = " + Value(least).Text());
    }
    EXPECT_EQ(strip.height, 2 + ksl::Call("string_height", " ").Int());

    int whites = 0;
    for (int k = 0; k < static_cast<int>(keys.size()); ++k) {
        for (int y = 0; y < strip.height; ++y) {
            for (int x = k * cell; x < (k + 1) * cell; ++x) {
                const uint8_t* p = strip.At(x, y);
                if (keys[k] == ' ') {
                    // The space: transparent but for its dark marker along the bottom rows.
                    if (y < strip.height - 2) {
                        EXPECT_EQ(p[3], 0) << "space cell at " << x << "," << y;
                    }
                    continue;
                }
                if (p[3] != 255 || p[0] != 255 || p[1] != 255 || p[2] != 255) continue;
                ++whites;
                // A fully white pixel lies inside the ring: its neighbours are all drawn, and it
                // stays off the cell's first and last columns.
                EXPECT_GT(x, k * cell) << keys[k];
                EXPECT_LT(x, (k + 1) * cell - 1) << keys[k];
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int nx = x + dx, ny = y + dy;
                        ASSERT_TRUE(nx >= 0 && ny >= 0 && nx < strip.width && ny < strip.height) << keys[k];
                        EXPECT_GT(strip.At(nx, ny)[3], 0) << "glyph " << keys[k] << " at " << nx << "," << ny;
                    }
            }
        }
    }
    EXPECT_GT(whites, 0);
    // The space's marker: dark opaque pixels in the bottom rows of its cell (the first cell).
    int marker = 0;
    for (int y = strip.height - 2; y < strip.height; ++y)
        for (int x = 0; x < cell; ++x)
            if (strip.At(x, y)[3] == 255 && strip.At(x, y)[0] < 64) ++marker;
    EXPECT_GT(marker, 0);
}

}  // namespace
