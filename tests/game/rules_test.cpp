// The game's rules in a running game in the stand-in's world, with a character made for them
// (level, vocation, inventory, item tags, spells): item use, equipping and spells send exactly
// the requests the rules allow (read back from the stand-in's record), the hotkey bar follows
// the server's inventory answers, and the inventory, reach, facing and drop rules answer on
// real instances of the world room.
#include <json-c/json.h>

#include <cctype>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Room/Room_Main.h"
#include "ProtocolFixture.h"
#include "game/GameAssets.h"
#include "game/scripts/Dispatch.h"

using ksl::Value;

KSL_DECLARE_SCRIPT(scrSend);
KSL_DECLARE_SCRIPT(item_use);
KSL_DECLARE_SCRIPT(useSpell);

namespace {

constexpr int kPlayerId = 1;

// Inventory slots of the character below.
constexpr int kHelmetSlot = 0, kPotionSlot = 1, kRuneSlot = 2, kSpecialSlot = 3, kStrongRuneSlot = 4, kLooseRuneSlot = 5;
constexpr int kAnyPotionSlot = 6, kOddPotionSlot = 7, kCasterPotionSlot = 8, kKnightPotionSlot = 9, kBareSpecialSlot = 10;

// A knight of level 20, magic level 5, 50 mana. Item 3 is a potion for level 20 and knights or
// paladins (its second tag is an ordinary one); item 10 a rune conjured by spell 1, item 20 one
// conjured only by spell 2 (magic level 9), item 21 a rune no spell conjures; 193 is special.
// Items 30 to 33 are level-1 potions whose vocation values are 1, 99 (outside the table), 28
// (mages, paladins, druids) and 2 (knights); 211 is special but has no tags.
const char* kCharacter = R"({
  "itemCount": 255,
  "character": {
    "level": 20, "vocation": 2, "mp": 50, "underRoof": false,
    "skills": {"magic": {"level": 5, "tick": 0}, "melee": {"level": 10, "tick": 0}},
    "inv": [{"id": 2, "amt": 1}, {"id": 3, "amt": 5}, {"id": 10, "amt": 9}, {"id": 193, "amt": 1},
            {"id": 20, "amt": 2}, {"id": 21, "amt": 1}, {"id": 30, "amt": 5}, {"id": 31, "amt": 5}, {"id": 32, "amt": 5},
            {"id": 33, "amt": 5}, {"id": 211, "amt": 1}]
  },
  "items": {
    "2": {"name": "Helmet", "tags": [{"id": "helmet", "val": 4}, {"id": "price", "val": 20}]},
    "3": {"name": "Potion", "tags": [{"id": "potion", "level": 20, "vocation": 10, "val": 50}, {"id": "price", "val": 50}]},
    "10": {"name": "Rune", "tags": [{"id": "rune", "reqTarget": "yes"}, {"id": "price", "val": 30}]},
    "20": {"name": "Strong Rune", "tags": [{"id": "rune", "reqTarget": "yes"}, {"id": "price", "val": 90}]},
    "21": {"name": "Loose Rune", "tags": [{"id": "rune", "reqTarget": "optional"}, {"id": "price", "val": 5}]},
    "30": {"name": "Any Potion", "tags": [{"id": "potion", "level": 1, "vocation": 1}]},
    "31": {"name": "Odd Potion", "tags": [{"id": "potion", "level": 1, "vocation": 99}]},
    "32": {"name": "Caster Potion", "tags": [{"id": "potion", "level": 1, "vocation": 28}]},
    "33": {"name": "Knight Potion", "tags": [{"id": "potion", "level": 1, "vocation": 2}]},
    "193": {"name": "Special", "tags": [{"id": "misc"}, {"id": "price", "val": 1}]},
    "211": {"name": "Bare Special", "tags": []}
  },
  "spells": [
    {"name": "Light", "minLevel": 1, "vocationAllow": 31, "cost": 10, "action": {}},
    {"name": "Conjure Rune", "minLevel": 5, "vocationAllow": 22, "cost": 30, "action": {"conjuredItem": {"id": 10}, "consumeId": 12}},
    {"name": "Conjure Strong Rune", "minLevel": 9, "vocationAllow": 31, "cost": 10, "action": {"conjuredItem": {"id": 20}}},
    {"name": "Mage Bolt", "minLevel": 1, "vocationAllow": 20, "cost": 10},
    {"name": "Costly", "minLevel": 1, "vocationAllow": 31, "cost": 1000, "action": {}},
    {"name": "Conjure Rune Too", "minLevel": 1, "vocationAllow": 31, "cost": 10, "action": {"conjuredItem": {"id": 10}}}
  ]
})";

// The text of a script exception (its message when it is an error struct).
std::string ErrorText(const ZKKSLException& e)
{
    const Value v = Value::Copy(e.m_value);
    return v.IsStruct() ? v.Get("message").Text() : v.Text();
}

Value Parse(const std::string& json) { return ksl::Call("json_parse", json); }
// Whole numbers written as "1" where the JSON text has "1.0".
std::string Whole(const std::string& text)
{
    std::string out;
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
std::string Json(const Value& v) { return Whole(ksl::Call("json_stringify", v).Text()); }

// JSON text with the members of every object in name order (a struct's order is not defined).
std::string Canonical(json_object* v)
{
    if (json_object_is_type(v, json_type_object)) {
        std::map<std::string, std::string> members;
        json_object_object_foreach(v, key, val) members[key] = Canonical(val);
        std::string out = "{";
        for (const auto& [key, text] : members) out += (out.size() > 1 ? "," : "") + ("\"" + key + "\":") + text;
        return out + "}";
    }
    if (json_object_is_type(v, json_type_array)) {
        std::string out = "[";
        for (size_t i = 0; i < json_object_array_length(v); ++i) out += (i ? "," : "") + Canonical(json_object_array_get_idx(v, i));
        return out + "]";
    }
    return json_object_to_json_string_ext(v, JSON_C_TO_STRING_PLAIN);
}

// A request as "Type name=value ..." with its fields by name.
std::string Describe(const gametest::StandinRecord& r)
{
    json_object* root = json_tokener_parse(r.raw.c_str());
    if (!root) return r.type + " <unreadable>";
    std::map<std::string, std::string> fields;  // by name: the order of a struct's members is not defined
    json_object_object_foreach(root, key, val)
    {
        if (std::string(key) != "Type") fields[key] = Canonical(val);
    }
    json_object_put(root);
    std::string out = r.type;
    for (const auto& [key, val] : fields) out += " " + key + "=" + val;
    return Whole(out);
}

class RulesWorldTest : public gametest::ProtocolTest {
protected:
    void SetUp() override
    {
        ProtocolTest::SetUp();
        StartGame();
        ASSERT_TRUE(standin.Control("character", kCharacter));
        LogIn(false);
        ksl::CallScript(&ksl_Script_scrSend, ksl::Struct({{"Type", "ReqChar"}, {"character", "Tester"}, {"version", "4.1.5"}}), Value());
        ASSERT_TRUE(RunUntil([] { return g_RoomIndex == game::rm::rmWorld00 && game::LocalPlayer() && Gui(); }));
        ASSERT_EQ(ksl::Global("items").Length(), 255);
    }

    static CInstance* Player() { return game::LocalPlayer(); }
    static CInstance* Gui() { return Value(game::obj::objGUI).Instance(); }

    // The rule requests sent since the last call, in order: a marker request sent after them
    // tells when the stand-in has all of them.
    std::vector<std::string> Sent()
    {
        std::vector<std::string> out;
        std::vector<gametest::StandinRecord> all = AllSent();
        for (size_t i = seen; i < all.size(); ++i) {
            const std::string& t = all[i].type;
            if (all[i].via == "game" && (t == "UseItem" || t == "UseItems" || t == "EquipItem" || t == "UseSpell"))
                out.push_back(Describe(all[i]));
        }
        seen = all.size();
        return out;
    }

    // item_use as the HUD calls it.
    void Use(int slot, const Value& endpoint)
    {
        try {
            ksl::With(Value(Gui()), [&](CInstance*) { ksl::CallScript(&ksl_Script_item_use, slot, endpoint); });
        } catch (const ZKKSLException& e) {
            ADD_FAILURE() << "item_use(" << slot << ") raised " << ErrorText(e);
        }
    }
    // A rule through the global its script file's body binds, as game code calls it by name.
    static Value Rule(const char* name, std::initializer_list<Value> args)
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

    size_t seen = 0;
};

TEST_F(RulesWorldTest, ItemUseSendsOnlyWhatTheRulesAllow)
{
    Sent();  // what the log-in sent is not counted
    const Value self(kPlayerId);
    const Value point = ksl::Struct({{"x", 20}, {"y", 20}});
    CInstance* player = Player();
    // A roof over the point (20, 20) in tiles, none over (30, 20).
    const Value roofs = ksl::Call("layer_tilemap_get_id", ksl::Call("layer_get_id", "Roofs"));
    ASSERT_GE(roofs.Real(), 0);
    ksl::Call("tilemap_set_at_pixel", roofs, 1, 20 * 16 + 8, 20 * 16 + 8);

    struct Case {
        const char* what;
        std::function<void()> arrange;
        int slot;
        Value endpoint;
        std::vector<std::string> expected;
    };
    std::vector<Value> arranged;  // what the arrangements store, kept with the endpoints below
    auto set = [&](const char* name, const Value& v) {
        arranged.push_back(v);
        return [=] { ksl::Set(player, name, v); };
    };
    const std::vector<Case> cases = {
        {"the Use button on a helmet equips it", [] {}, kHelmetSlot, Value(), {"EquipItem slot=0"}},
        {"the Use button on a potion sends nothing", [] {}, kPotionSlot, Value(), {}},
        {"a special item", [] {}, kSpecialSlot, Value(), {"UseItems item=193"}},
        {"a potion at level 19", set("level", 19), kPotionSlot, self, {}},
        // Past the rules, every tag that is neither equipment nor special sends its request: the
        // potion's second (price) tag sends a second one.
        {"a potion at level 20 sends once for each of its two tags", set("level", 20), kPotionSlot, self,
         {"UseItem endpoint=1 slotInd=1", "UseItem endpoint=1 slotInd=1"}},
        {"a potion for knights and paladins used by a mage", set("vocation", 4), kPotionSlot, self, {}},
        {"the same potion used by a paladin", set("vocation", 8), kPotionSlot, self,
         {"UseItem endpoint=1 slotInd=1", "UseItem endpoint=1 slotInd=1"}},
        {"a rune aimed at a roofed point from outside", set("vocation", 2), kRuneSlot, point, {}},
        {"the same rune from under a roof", set("underRoof", true), kRuneSlot, point,
         {R"(UseItem endpoint={"x":20,"y":20} slotInd=2)", R"(UseItem endpoint={"x":20,"y":20} slotInd=2)"}},
        {"a rune aimed at an open point", set("underRoof", false), kRuneSlot, ksl::Struct({{"x", 30}, {"y", 20}}),
         {R"(UseItem endpoint={"x":30,"y":20} slotInd=2)", R"(UseItem endpoint={"x":30,"y":20} slotInd=2)"}},
        {"a rune aimed at an entity ignores roofs", [] {}, kRuneSlot, Value(200),
         {"UseItem endpoint=200 slotInd=2", "UseItem endpoint=200 slotInd=2"}},
        {"a rune aimed at a point without coordinates", [] {}, kRuneSlot, ksl::Struct({{"z", 1}}),
         {R"(UseItem endpoint={"z":1} slotInd=2)", R"(UseItem endpoint={"z":1} slotInd=2)"}},
        {"a rune whose spell needs magic level 9", [] {}, kStrongRuneSlot, Value(200), {}},
        {"a special item without tags does nothing", [] {}, kBareSpecialSlot, Value(), {}},
        {"a knight may not use a potion for mages, paladins and druids", set("vocation", 2), kCasterPotionSlot, self, {}},
        {"a druid may", set("vocation", 16), kCasterPotionSlot, self, {"UseItem endpoint=1 slotInd=8"}},
        {"a player without vocation uses a potion for all", set("vocation", 1), kAnyPotionSlot, self, {"UseItem endpoint=1 slotInd=6"}},
        {"and one whose vocation value is outside the table", [] {}, kOddPotionSlot, self, {"UseItem endpoint=1 slotInd=7"}},
        {"but not a knights' potion", [] {}, kKnightPotionSlot, self, {}},
        {"a rune no spell conjures skips the magic level", set("skills", Parse(R"({"magic":{"level":0}})")), kLooseRuneSlot,
         Value(200), {"UseItem endpoint=200 slotInd=5", "UseItem endpoint=200 slotInd=5"}},
    };
    // The collector sees only what the game holds: the endpoints and the values the arrangements
    // store are kept in a global, so a struct a later case stores is not collected before it.
    Value keep = ksl::Array();
    for (const Case& c : cases) keep.Push(c.endpoint);
    for (const Value& v : arranged) keep.Push(v);
    ksl::SetGlobal("rulesTestKeep", keep);
    for (const Case& c : cases) {
        c.arrange();
        Use(c.slot, c.endpoint);
        EXPECT_EQ(Sent(), c.expected) << c.what;
    }
}

TEST_F(RulesWorldTest, HotkeysFollowTheServersInventoryAnswerInPlace)
{
    CInstance* gui = Gui();
    Value hotkeys = Parse(R"([["inv", 3, 5], ["spells", 0, 1], ["inv", 21, 1], ["runes", 21, 1], -4, -4, -4, -4, -4, -4, -4, -4])");
    ksl::Set(gui, "hotkeys", hotkeys);
    const Value potionKey = hotkeys.At(0);

    // A potion used from its hotkey (two requests, one for each of its tags): the stand-in takes
    // one from the stack for each and answers with the inventory, after which the hotkey shows
    // the new count in the same entry array.
    const Value slot = Rule("getLastItemSlotInd", {Value(3)});
    ASSERT_EQ(slot, Value(kPotionSlot));
    Use(slot.Int(), Value(kPlayerId));
    ASSERT_TRUE(RunUntil([&] { return potionKey.At(2) == Value(3); })) << Json(hotkeys);
    EXPECT_EQ(ksl::Get(gui, "hotkeys"), hotkeys);
    EXPECT_EQ(hotkeys.At(0), potionKey);

    // The last rune of a stack: its item hotkey empties; the spell and rune hotkeys stay as they were.
    Use(kLooseRuneSlot, Value(200));
    ASSERT_TRUE(RunUntil([&] { return hotkeys.At(2) == Value(ksl::kNoone); })) << Json(hotkeys);
    EXPECT_EQ(Json(hotkeys), R"([["inv",3,3],["spells",0,1],-4,["runes",21,1],-4,-4,-4,-4,-4,-4,-4,-4])");
}

TEST_F(RulesWorldTest, SpellChecksAndCasting)
{
    Sent();
    const Value player(Player());
    EXPECT_EQ(Rule("find_spell_by_conjured", {Value(10)}), Value(1));  // the lower of two
    EXPECT_EQ(Rule("find_spell_by_conjured", {Value(20)}), Value(2));
    EXPECT_EQ(Rule("find_spell_by_conjured", {Value(3)}), Value(-1));  // spells without action skipped
    const Value list = Rule("spell_filter", {});
    std::string listed;
    for (int i = 0; i < ksl::Call("ds_list_size", list).Int(); ++i) listed += ksl::Call("ds_list_find_value", list, i).Text() + " ";
    ksl::Call("ds_list_destroy", list);
    EXPECT_EQ(listed, "0 1 4 5 ");  // not 2 (magic level 9), not 3 (mages and druids)

    struct Case {
        int spell;
        bool ok;
        std::vector<std::string> lines;  // written when not silent
    } cases[] = {
        {0, true, {}},
        {2, false, {"You're not on a high enough magic level (req: 9, you: 5)"}},
        {3, false, {"Can't use this spell under this vocation", "Your vocation: Knight ", "Spell allowed vocations: Sorcerer Druid "}},
        {4, false, {"Can't afford spell (req: 1000, you: 50)"}},
        {1, false, {"No available item for conjure spell"}},
    };
    for (const Case& c : cases) {
        const size_t before = DebugLines().size();
        EXPECT_EQ(Rule("validateSpellUsage", {player, Value(c.spell)}).Bool(), c.ok) << c.spell;
        std::vector<std::string> lines = DebugLines();
        lines.erase(lines.begin(), lines.begin() + static_cast<long>(before));
        for (std::string& l : lines)
            while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
        EXPECT_EQ(lines, c.lines) << c.spell;
    }
    // Silent calls write nothing but the material line; skipCost passes the costly spell.
    const size_t before = DebugLines().size();
    EXPECT_FALSE(Rule("validateSpellUsage", {player, Value(4), Value(true)}).Bool());
    EXPECT_TRUE(Rule("validateSpellUsage", {player, Value(4), Value(true), Value(true)}).Bool());
    EXPECT_EQ(DebugLines().size(), before);
    ksl::Set(Player(), "vocation", 1);
    EXPECT_FALSE(Rule("validateSpellLevel", {player, Value(0), Value(true)}).Bool());
    ksl::Set(Player(), "vocation", 2);

    // Casting as the HUD: only a spell that passes every test is sent; the hotkeys are refreshed
    // whatever happens.
    ksl::Set(Gui(), "hotkeys", Parse(R"([["inv", 3, 99]])"));
    for (int spell : {0, 4, 1}) ksl::With(Value(Gui()), [&](CInstance*) { ksl::CallScript(&ksl_Script_useSpell, spell, kPlayerId); });
    EXPECT_EQ(Sent(), std::vector<std::string>{"UseSpell spell=0 target=1"});
    EXPECT_EQ(Json(ksl::Get(Gui(), "hotkeys")), R"([["inv",3,5]])");
}

TEST_F(RulesWorldTest, InventoryQueriesAndAnalyzerLists)
{
    CInstance* player = Player();
    // Two stacks of item 3 at slots 2 and 5 (3 + 4), a rune at 0 and 4, an item without tags.
    Value items = ksl::Global("items");
    items.At(11).Set("tags", ksl::Array());
    ksl::Set(player, "inv", Parse(R"([{"id":10,"amt":1},{"id":11,"amt":1},{"id":3,"amt":3},{"id":2,"amt":1},{"id":10,"amt":2},{"id":3,"amt":4}])"));
    EXPECT_EQ(Rule("item_count", {Value(3)}), Value(7));
    EXPECT_EQ(Rule("item_pos", {Value(3)}), Value(5));
    EXPECT_EQ(Rule("getLastItemSlotInd", {Value(3)}), Value(5));
    EXPECT_EQ(Rule("item_count", {Value(7)}), Value(0));
    // Amounts add as script code adds them (a numeric text by its number); a stack without its
    // amount counts for nothing.
    const Value saved = ksl::Get(player, "inv");
    ksl::Set(player, "inv", Parse(R"([{"id":3,"amt":"3"},{"id":3},{"id":3,"amt":2}])"));
    EXPECT_EQ(Rule("item_count", {Value(3)}), Value(5));
    ksl::Set(player, "inv", saved);
    EXPECT_EQ(Rule("item_pos", {Value(7)}), Value(ksl::kNoone));
    EXPECT_TRUE(Rule("getLastItemSlotInd", {Value(7)}).IsUndefined());
    EXPECT_FALSE(Rule("item_tag_has", {Value(11), Value("misc")}).Bool());
    EXPECT_TRUE(Rule("item_tag_has", {Value(3), Value("price")}).Bool());
    // items[id] reads the element of the id truncated toward zero, as script code indexes; an id
    // whose element lies outside the table has no tags.
    EXPECT_TRUE(Rule("item_tag_has", {Value(3.5), Value("potion")}).Bool());
    EXPECT_TRUE(Rule("item_tag_has", {Value(2.9), Value("helmet")}).Bool());
    EXPECT_FALSE(Rule("item_tag_has", {Value(255), Value("potion")}).Bool());
    EXPECT_FALSE(Rule("item_tag_has", {Value(-1), Value("potion")}).Bool());

    auto filtered = [&](std::initializer_list<Value> tags) {
        const Value list = Rule("item_filter_tags", tags);
        std::string out;
        for (int i = 0; i < ksl::Call("ds_list_size", list).Int(); ++i) out += ksl::Call("ds_list_find_value", list, i).Text() + " ";
        ksl::Call("ds_list_destroy", list);
        return out;
    };
    EXPECT_EQ(filtered({Value("potion"), Value("rune")}), "10 3 ");
    EXPECT_EQ(filtered({Value("helmet")}), "2 ");

    const Value slot = ksl::Get(player, "inv").At(2);
    EXPECT_EQ(Rule("item_get", {slot, Value("sprite")}), Rule("item_get", {Value(3), Value("sprite")}));
    EXPECT_TRUE(Rule("item_get", {Value(3), Value("colour")}).IsUndefined());
    EXPECT_EQ(Rule("get_item_info", {Value(3)}), items.At(3));
    for (const Value& bad : {Value(-1), Value(2.5), Value(255)}) EXPECT_EQ(Rule("get_item_info", {bad}), Value(-1)) << bad.Text();
    EXPECT_EQ(Rule("get_item_info", {Value("3")}), items.At(3));  // a numeric text equals its number
    EXPECT_TRUE(Rule("hasItem", {ksl::Get(player, "inv"), Value(2)}).Bool());
    EXPECT_FALSE(Rule("hasItem", {ksl::Array(), Value(2)}).Bool());
    EXPECT_FALSE(Rule("hasItem", {Value(5), Value(2)}).Bool());

    // The analyzer: supplies by sprite and total count; an equipped spear counts what is carried.
    items.At(3).Set("sprite", 1203);
    items.At(10).Set("sprite", 1203);
    ksl::Set(player, "inv", Parse(R"([{"id":3,"amt":10},{"id":3,"amt":5},{"id":2,"amt":1},{"id":10,"amt":15}])"));
    ksl::Set(player, "equip", Parse(R"([-4, -4, -4, -4, -4, -4, -4, -4, -4])"));
    EXPECT_EQ(Json(Rule("getItemAnalyzer", {Value(player)})), "[[1203,15,50]]");  // key 1203_15 once
    items.At(1).Set("tags", Parse(R"([{"id":"spear"},{"id":"price","val":7}])"));
    items.At(1).Set("sprite", 600);
    ksl::Set(player, "equip", Parse(R"([-4, -4, {"id":1}, -4, -4, -4, -4, -4, -4])"));
    EXPECT_EQ(Json(Rule("getItemAnalyzer", {Value(player)})), "[[1203,15,50],[600,0,7]]");

    EXPECT_EQ(Json(Rule("compareArray", {Parse("[[500,15,50],[7,1,1]]"), Parse("[[500,12,50]]")})), "[[500,3,50]]");
    for (const char* after : {"[[500,15,50]]", "[[500,20,50]]", "[]"})
        EXPECT_EQ(Json(Rule("compareArray", {Parse("[[500,15,50]]"), Parse(after)})), "[]") << after;
    EXPECT_EQ(Json(Rule("consolidate_loot", {Parse("[[7,2,10],[8,1,4],[7,3,99]]")})), "[[7,5,10],[8,1,4]]");
    EXPECT_EQ(Json(Rule("consolidate_loot", {ksl::Array()})), "[]");
}

TEST_F(RulesWorldTest, ReachFacingAndDropsOnInstancesOfTheRoom)
{
    // Blocks of 16x16 pixels: a source, and targets whose boxes begin `gap` pixels to its right.
    auto block = [](double x, double y) {
        return ksl::Call("instance_create_layer", x, y, "Instances", game::obj::objSolidBlock);
    };
    const Value source = block(160, 160);
    struct Case {
        const char* rule;
        double near, far;
    } cases[] = {{"inRange", 96, 97}, {"inRangeShop", 32, 33}, {"inRangeDepot", 16, 17}, {"inRangeLoot", 16, 17}, {"inRangeElement", 0, 1}};
    double y = 320;
    for (const Case& c : cases) {
        // Boxes are whole pixels: a box at x = 160 ends at pixel 175.
        const Value src = block(160, y), nearT = block(175 + c.near, y), farT = block(175 + c.far, y + 32);
        ksl::With(src, [&](CInstance*) {
            ASSERT_EQ(ksl::Call("distance_to_object", nearT), Value(c.near)) << c.rule;
        });
        EXPECT_TRUE(Rule(c.rule, {src, nearT}).Bool()) << c.rule;
        EXPECT_FALSE(Rule(c.rule, {src, Value(farT)}).Bool()) << c.rule;
        EXPECT_TRUE(Rule(c.rule, {src, src}).Bool()) << c.rule;
        EXPECT_TRUE(Rule(c.rule, {Value(ksl::kNoone), src}).IsUndefined()) << c.rule;
        y += 96;
    }
    // Points are measured from the box: 10 pixels right of it is within depot reach, a point on
    // the edge touches.
    EXPECT_TRUE(Rule("inRangeDepot", {source, ksl::Struct({{"x", 186}, {"y", 168}})}).Bool());
    EXPECT_TRUE(Rule("inRangeElement", {source, ksl::Struct({{"x", 160}, {"y", 160}})}).Bool());
    EXPECT_FALSE(Rule("inRangeElement", {source, ksl::Struct({{"x", 200}, {"y", 168}})}).Bool());
    EXPECT_FALSE(Rule("inRange", {source, Value(424242)}).Bool());  // names no instance

    struct Face {
        double dx, dy;
        int face;
        const char* letter;
    } faces[] = {{0, 0, 0, "E"},  {1, 0, 0, "E"},  {0, -1, 2, "N"}, {-1, 0, 4, "W"}, {0, 1, 6, "S"},
                 {1, -1, 1, "E"}, {-1, 1, 5, "W"}, {2, -1, 1, "E"}, {3, -1, 0, "E"}, {-1, -1, 3, "W"}, {1, 1, 7, "E"}};
    for (const Face& f : faces) {
        const Value face = Rule("faceDir", {Value(f.dx), Value(f.dy)});
        EXPECT_EQ(face, Value(f.face)) << f.dx << "," << f.dy;
        EXPECT_EQ(Rule("scrFaceToCompassStr", {face}).Text(), f.letter) << f.face;
    }
    EXPECT_THROW(ksl::CallMethod(ksl::Global("scrFaceToCompassStr"), 8), ZKKSLException);

    // Drops around the player's tile: listed west to east, then north to south, only those of
    // its world within loot reach (boxes are whole pixels: a drop two tiles away is 17 pixels
    // from the player's box, as is the world's own drop, entity 300).
    CInstance* player = Player();
    const int px = static_cast<int>(std::floor(ksl::Get(player, "x").Real() / 16));
    const int py = static_cast<int>(std::floor(ksl::Get(player, "y").Real() / 16));
    auto drop = [&](int tx, int ty, int world) {
        const Value d = game::CreateAt(tx * 16 + 8, ty * 16 + 8, game::obj::objDrop, ksl::Struct({{"worldInd", world}}));
        return ksl::Get(d.Instance(), "id");
    };
    const Value east = drop(px + 1, py, 0);
    drop(px, py, 7);  // another world
    const Value north = drop(px, py - 1, 0);
    drop(px + 2, py, 0);
    const Value west = drop(px - 1, py + 1, 0);
    const Value found = Rule("findDropsInRange", {Value(player)});
    ASSERT_EQ(found.Length(), 3) << Json(found);
    EXPECT_EQ(found.At(0), west);
    EXPECT_EQ(found.At(1), north);
    EXPECT_EQ(found.At(2), east);
}

TEST_F(RulesWorldTest, EndpointsAndDisplayDrops)
{
    // A target naming an entity gives its instance, or noone; a map point gives room pixels.
    EXPECT_EQ(Rule("get_endpoint", {Parse(R"({"id": 200})")}), game::EntityFind(Value(200)));
    EXPECT_EQ(Rule("get_endpoint", {Parse(R"({"id": 5})")}), Value(ksl::kNoone));
    const Value point = Rule("get_endpoint", {Parse(R"({"targetPos": {"worldInd": 2, "x": 10, "y": 3}})")});
    EXPECT_EQ(point.Get("worldInd"), Value(2));
    EXPECT_EQ(point.Get("x"), Value(160));
    EXPECT_EQ(point.Get("y"), Value(48));

    // item_drop: a world drop showing the slot's item, for display only.
    const Value inv = Parse(R"([{"id": 2, "amt": 1}, {"id": 3, "amt": 5}])");
    const size_t before = DebugLines().size();
    Rule("item_drop", {Value(300), Value(40), inv, Value(1)});
    CInstance* made = nullptr;
    ksl::With(Value(game::obj::objDrop), [&](CInstance* d) {
        if (ksl::Get(d, "x") == Value(300) && ksl::Get(d, "y") == Value(40)) made = d;
    });
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(ksl::Get(made, "item"), Value(3));
    EXPECT_EQ(ksl::Get(made, "sprite_index"), ksl::Global("items").At(3).Get("sprite"));
    std::vector<std::string> lines = DebugLines();
    ASSERT_GT(lines.size(), before);
    EXPECT_EQ(lines[before].substr(0, 1), "3");

    // A display drop has no world, which the loot scan reads first of every drop, wherever the
    // drop lies: the scan raises the runtime's error for a variable never set, as any script
    // reading it would. The drop goes before a frame draws the player, whose drawing runs the scan.
    CInstance* player = Player();
    EXPECT_THROW(ksl::Call("findDropsInRange", Value(player)), ZKKSLException);
    ksl::Call("instance_destroy", Value(made));
    EXPECT_EQ(Json(Rule("findDropsInRange", {Value(player)})), "[]");
}

}  // namespace
