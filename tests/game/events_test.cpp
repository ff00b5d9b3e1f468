// The world-update events against a running game in the world of the stand-in: for each group
// of events a table of update elements and what they leave behind (variables, the texts of the
// text lists, the instances they create, the message boxes), with the gates on the entity, on
// the local player's id and on the local player's world.
#include <json-c/json.h>

#include <cmath>
#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Object/Object_Class.h"
#include "Files/Room/Room_Main.h"
#include "ProtocolFixture.h"
#include "game/GameAssets.h"

using ksl::Value;

// Supplies the ksl_Script_ names that are handed to ksl::CallScript below, scrSend for the
// character request and EntityFind for looking up entities.
KSL_DECLARE_SCRIPT(scrSend);
KSL_DECLARE_SCRIPT(EntityFind);

namespace {

// Entities of the stand-in's world: the local player, another player, a monster (hp 30).
constexpr int kPlayer = 1, kOther = 500, kMonster = 200, kNobody = 424242;

// Fixture shared by these tests: SetUp brings the client into the world, Push feeds it one message
// of updates and records the instances that appear, and the static readers turn game state into
// text that can be compared with literals. State carries over from one Push to the next within a
// test, so the order of table rows matters.
class EventsTest : public gametest::ProtocolTest {
protected:
    // Goes through start, login and character request in that order, then waits for the world to
    // be usable. The ASSERT lines leave SetUp on a timeout, and a fatal failure there keeps the
    // test body from running.
    void SetUp() override
    {
        ProtocolTest::SetUp();
        StartGame();
        LogIn(false);
        // Asks for the character directly through the game's send script instead of by clicks in a
        // menu. The answer comes over later frames, hence the two waits that follow.
        ksl::CallScript(&ksl_Script_scrSend, ksl::Struct({{"Type", "ReqChar"}, {"character", "Tester"}, {"version", "4.1.5"}}),
                        Value());
        ASSERT_TRUE(RunUntil([] { return g_RoomIndex == game::rm::rmWorld00; }));
        // Being in the room is not enough: Texts and Life read variables of the objText instance,
        // so that instance must exist before the first case looks at it.
        ASSERT_TRUE(RunUntil([] { return ksl::Value(game::obj::objText).Instance() != nullptr; }));
    }

    // Sends a "Deltas" message of these elements and runs frames until all are applied (a marker
    // entity created after them exists). The instances made meanwhile are kept in `created`.
    void Push(const std::vector<std::string>& elements)
    {
        // Taken before the message goes out, so that whatever is missing from this set afterwards
        // was created while the updates ran.
        std::set<int> before = AllIds();
        // A fresh id for each push, 80001 for the first one of a test. If an id were used again,
        // the wait below would find the earlier marker and end before the new elements were
        // applied.
        ++marker;
        std::string list;
        for (const std::string& e : elements) list += e + ",";
        // The marker goes last in the same message. Elements are applied in order, so its
        // existence shows that those before it have been handled. It is put in world 9, away from
        // the worlds the cases use, and it also closes the list after the trailing comma of the
        // loop above.
        list += R"({"event":"create","entity":{"type":5,"entityId":)" + std::to_string(marker) +
                R"(,"x":1,"y":1,"worldInd":9,"hp":1}})";
        ASSERT_TRUE(standin.Control("push", "{\"message\":{\"Type\":\"Deltas\",\"deltas\":[" + list + "]}}"));
        // On a timeout the element list is printed. An ASSERT returns from Push alone, so the
        // calling test goes on, with `created` still holding the result of the push before.
        ASSERT_TRUE(RunUntil([&] { return Entity(marker) != nullptr; })) << list;
        // Cleared after the wait, so the list describes the latest push and nothing older. A test
        // that needs the result of an earlier push must check it before pushing again.
        created.clear();
        std::map<int, std::string> made;  // by id: in creation order
        // Looks at the instances alive once the marker is there. One that was both created and
        // destroyed during the wait leaves no trace in the list.
        ksl::With(Value(ksl::kAll), [&](CInstance* inst) {
            const int id = static_cast<int>(ksl::Get(inst, "id").Real());
            const int object = static_cast<int>(ksl::Get(inst, "object_index").Real());
            // Monsters are left out because the marker, like other entities of type 5, would
            // otherwise turn up in every result. Lever hints are left out because they appear on
            // the room's own schedule and would make exact comparisons depend on timing.
            if (!before.count(id) && object != game::obj::objMonster && !LeverHint(inst)) made[id] = Describe(inst);
        });
        for (const auto& [id, text] : made) created.push_back(text);
    }
    // A vocation lever's periodic hint (its text and effect at the lever's position + 8), which
    // the room's lever releases whatever the updates do.
    static bool LeverHint(CInstance* inst)
    {
        const int object = static_cast<int>(ksl::Get(inst, "object_index").Real());
        if (object != game::obj::objTextVisual && object != game::obj::objEffect) return false;
        bool hint = false;
        // The hint carries no link to its lever, so the position decides. A lever at (100, 40)
        // would claim a text or effect at exactly (108, 48). A single match among the levers is
        // enough, and once `hint` is true the remaining comparisons are skipped.
        for (int lever : {game::obj::objTextKnight, game::obj::objTextSorcerer, game::obj::objTextPaladin,
                          game::obj::objTextDruid}) {
            ksl::With(Value(lever), [&](CInstance* l) {
                hint = hint || (ksl::Get(l, "x").Real() + 8 == ksl::Get(inst, "x").Real() &&
                                ksl::Get(l, "y").Real() + 8 == ksl::Get(inst, "y").Real());
            });
        }
        return hint;
    }
    // Collects the ids of the living instances as a set, which gives Push a quick membership test
    // for what existed before.
    static std::set<int> AllIds()
    {
        std::set<int> ids;
        ksl::With(Value(ksl::kAll), [&](CInstance* inst) { ids.insert(static_cast<int>(ksl::Get(inst, "id").Real())); });
        return ids;
    }
    // "object@x,y" and, when set, " text=<text>", " colour=<textColor>", " sprite=<sprite_index>"
    // (effects and projectiles).
    static std::string Describe(CInstance* inst)
    {
        const int object = static_cast<int>(ksl::Get(inst, "object_index").Real());
        std::string s = std::string(Object_Name(object)) + "@" + ksl::Get(inst, "x").Text() + "," + ksl::Get(inst, "y").Text();
        // Undefined is the default for a missing variable, so the part is left out for objects
        // without a text. A text that is set but empty still prints, as in "text= colour=9437315"
        // for the critical mark.
        const Value text = ksl::GetOr(inst, "text", Value());
        if (!text.IsUndefined()) s += " text=" + text.Text();
        const Value colour = ksl::GetOr(inst, "textColor", Value());
        if (!colour.IsUndefined()) s += " colour=" + colour.Text();
        // Other objects have a sprite too, but it is printed just for these two, where the update
        // chooses it. The expected strings of texts and blood therefore hold no sprite number.
        if (object == game::obj::objEffect || object == game::obj::objProjectile)
            s += " sprite=" + ksl::Get(inst, "sprite_index").Text();
        return s;
    }

    // Looks an entity up by the server's id, which is not the instance id. The script's "noone"
    // answer becomes nullptr, so callers can test for existence before they read.
    static CInstance* Entity(double id)
    {
        const Value found = ksl::CallScript(&ksl_Script_EntityFind, id);
        return found == Value(ksl::kNoone) ? nullptr : found.Instance();
    }
    // Picks the instance with the highest id, relying on ids growing with creation. It returns
    // nullptr when there is none, which also serves as the end condition of the loop that clears
    // projectiles.
    static CInstance* Newest(int object)
    {
        CInstance* newest = nullptr;
        double best = -1;
        ksl::With(Value(object), [&](CInstance* inst) {
            const double id = ksl::Get(inst, "id").Real();
            if (id > best) {
                best = id;
                newest = inst;
            }
        });
        return newest;
    }
    static CInstance* Player() { return ksl::Global("playerIns").Instance(); }
    static CInstance* Gui() { return Value(game::obj::objGUI).Instance(); }
    // A variable by path ("bank.coins") as JSON text; "<undefined>" when missing.
    static std::string Json(CInstance* inst, const std::string& path)
    {
        // A script exception while reading becomes part of the returned text, so the comparison
        // fails with the reason in its message and the rest of the table still runs.
        try {
            return JsonOf(inst, path);
        } catch (const ZKKSLException& e) {
            return "<error reading " + path + ": " + Value::Copy(e.m_value).Text() + ">";
        }
    }
    // Follows the dots one name at a time: for "pvp.timer.frags" it reads `pvp` from the instance,
    // then `timer` from that struct, then `frags` from the next. The result is JSON text, so
    // numbers, arrays and structs can all be compared in the same way.
    static std::string JsonOf(CInstance* inst, const std::string& path)
    {
        Value v;
        size_t start = 0;
        bool first = true;
        // After the last name `start` becomes path.size() + 1, which ends the loop. For
        // "bank.coins" (10 characters) it takes the values 0, 5 and 11.
        while (start <= path.size()) {
            size_t dot = path.find('.', start);
            if (dot == std::string::npos) dot = path.size();
            const std::string name = path.substr(start, dot - start);
            if (first) {
                v = ksl::GetOr(inst, name.c_str(), Value());
                first = false;
            } else {
                // A step into something that is not a struct, or a member that is absent, gives
                // undefined instead of an error, and the check below ends the walk there.
                v = v.IsStruct() && v.Has(name.c_str()) ? v.Get(name.c_str()) : Value();
            }
            if (v.IsUndefined()) return "<undefined>";
            start = dot + 1;
        }
        // Null values are written out here without asking the built-in. Canonical lets the literal
        // "null" through unchanged, so both sides of a comparison agree on this spelling.
        if (v.Kind() == VALUE_PTR || v.Kind() == VALUE_NULL) return "null";
        return ksl::Call("json_stringify", v).Text();
    }
    // The same JSON text as the game writes it.
    static std::string Canonical(const std::string& json)
    {
        // Other expected values go through the game's own parser and writer. A literal such as "4"
        // then gets the same number format and spacing as the value read from the game, so the
        // tables don't depend on how the writer prints numbers.
        if (json == "null") return json;
        return ksl::Call("json_stringify", ksl::Call("json_parse", json)).Text();
    }
    // The texts of a text-list object's entries, in order.
    static std::vector<std::string> Texts(int object)
    {
        std::vector<std::string> out;
        // The object needs a living instance with a `textList`. SetUp waits for objText; the
        // broadcast object is read on the assumption that it exists by then.
        const Value list = ksl::Get(Value(object).Instance(), "textList");
        for (int i = 0; i < ksl::Call("ds_list_size", list).Real(); ++i)
            out.push_back(ksl::Call("ds_list_find_value", list, i).Get("text").Text());
        return out;
    }
    // Returns the remaining life of the first entry with this text, or -1 when the text is not
    // listed. A lower bound checked on the result therefore fails for a missing text as well as
    // for an old one.
    static double Life(int object, const std::string& text)
    {
        const Value list = ksl::Get(Value(object).Instance(), "textList");
        for (int i = 0; i < ksl::Call("ds_list_size", list).Real(); ++i) {
            const Value entry = ksl::Call("ds_list_find_value", list, i);
            if (entry.Get("text").Text() == text) return entry.Get("life").Real();
        }
        return -1;
    }
    // Counts the debug lines that begin with "Skipped ". Searching backwards from position 0 can
    // match at the start alone, so this is a prefix test, and the boolean adds 1 or 0. The count
    // runs over the whole test, so a test that expects skips has to compare before and after.
    int SkippedLines() const
    {
        int n = 0;
        for (const std::string& line : DebugLines()) n += line.rfind("Skipped ", 0) == 0;
        return n;
    }
    // Text lives are counted in frames, so five seconds depend on the room's speed: at a
    // room_speed of 60 this would be 300.
    double FiveSeconds() const { return ksl::Global("room_speed").Real() * 5; }

    // Descriptions of the instances that appeared during the latest Push, in creation order and in
    // the format of Describe.
    std::vector<std::string> created;
    // Last marker id in use. It starts well above the ids the cases create (600 and 700) and must
    // stay below kNobody, which has to remain unknown. GoogleTest builds a new fixture for each
    // test, so the count starts over each time.
    int marker = 80000;
};

// A table case: update elements, then where to look and what to find there.
struct StateCase {
    const char* name;
    // May be empty: nothing is sent then, and the row looks at another variable left by the row
    // before it.
    std::vector<std::string> elements;
    int on;            // the entity whose variable is read (kPlayer for the local player)
    const char* path;  // the variable ("bank.coins")
    const char* json;  // its expected value as JSON, or "<undefined>"
};

// Runs one long chain of updates in a single session. The rows build on each other: the task
// points become 7 through the monster's id, and the next row sends 9 for an unknown entity and
// still expects 7. Moving or removing a row can change what later ones find.
TEST_F(EventsTest, StateEventsCopyTheServersValuesBehindTheirGates)
{
    // The rows differ in whose id opens the gate and whose variable is written. An inventory
    // reject for id 500 changes nothing, while a bank update for id 500 lands on the local player.
    // Some updates replace a struct whole and others set one member: a sold offer gives coins 9
    // and keeps `deposited`, but the bless update leaves a bank without it.
    const StateCase cases[] = {
        {"daily_tasks", {R"({"event":"updateDailyTasks","entityId":500,"dailyTasks":{"0":{"killed":3}}})"}, kOther,
         "dailyTasks", R"({"0":{"killed":3}})"},
        {"colour", {R"({"event":"colour","entityId":500,"feet_sprite_color":1,"legs_sprite_color":2,"body_sprite_color":3,"head_sprite_color":4})"},
         kOther, "head_sprite_color", "4"},
        {"outfit", {R"({"event":"outfitSelect","entityId":500,"outfit":"mage"})"}, kOther, "outfit", R"("mage")"},
        // Gate on the local player's id: another player's id changes nothing, even its own inv.
        {"reject_for_another_id", {R"({"event":"itemInvReject","entityId":500,"inv":[]})"}, kOther, "inv",
         R"([{"id":0,"amt":100,"rarity":0},{"id":3,"amt":5,"rarity":0}])"},
        {"reject_for_the_player", {R"({"event":"itemInvReject","entityId":1,"inv":[{"id":7}]})"}, kPlayer, "inv", R"([{"id":7}])"},
        {"pickup_sets_only_the_coins", {R"({"event":"itemInvPickup","entityId":1,"inv":[],"bank":250})"}, kPlayer, "bank",
         R"({"coins":250,"deposited":0})"},
        // Gate on the entity, target the local player.
        {"task_points_through_any_entity", {R"({"event":"updateTaskPoints","entityId":200,"tPoints":7})"}, kPlayer, "taskPoints", "7"},
        {"task_points_without_entity", {R"({"event":"updateTaskPoints","entityId":424242,"tPoints":9})"}, kPlayer, "taskPoints", "7"},
        {"bonus", {R"({"event":"updateBonusExp","entityId":500,"expBonus":15})"}, kPlayer, "experienceBonus", "15"},
        {"bank_replaced", {R"({"event":"updateBank","entityId":500,"bank":{"coins":1,"deposited":2}})"}, kPlayer, "bank",
         R"({"coins":1,"deposited":2})"},
        {"bless_replaces_the_bank", {R"({"event":"updateBless","entityId":500,"bless":[{"bought":true}],"gold":{"coins":5}})"}, kPlayer,
         "bank", R"({"coins":5})"},
        {"attributes", {R"({"event":"updateAttributes","entityId":500,"currentAttributePoints":1,"attributePoints":2,"maxHp":3,"maxMp":4,"hp":3,"mp":4})"},
         kOther, "maxMp", "4"},
        {"stats", {R"({"event":"updateStats","entityId":200,"spd":3,"currentAttributePoints":0})"}, kMonster, "moveSpeed", "3"},
        {"offers", {R"({"event":"addOffert","entityId":500,"offerts":[{"item":1,"amt":2,"price":3}],"inv":[]})"}, kOther, "tradeShop",
         R"([{"item":1,"amt":2,"price":3}])"},
        {"offer_sold_keeps_the_deposit", {R"({"event":"offertSuccess","entityId":500,"invChar":[],"coinsChar":9})"}, kOther, "bank",
         R"({"coins":9,"deposited":0})"},
        {"selling", {R"({"event":"updateSelling2","entityId":500,"offertsSeller":[],"coinsSeller":11})"}, kOther, "bank.coins", "11"},
        {"premium_coins", {R"({"event":"updateTcoins","entityId":500,"coins":40})"}, kOther, "coins", "40"},
        {"inventory_and_equipment", {R"({"event":"updateInv","entityId":500,"inv":[{"id":2}],"equip":[-4]})"}, kOther, "equip", "[-4]"},
        {"depot_replaces_the_inventory", {R"({"event":"updateDepot","entityId":500,"inv":[],"depot":[{"id":5}]})"}, kOther, "inv", "[]"},
        {"task", {R"({"event":"updateTask","entityId":500,"currentTask":4,"taskKills":1})"}, kOther, "currentTask", "4"},
        {"task_kill_fills_task_kills", {R"({"event":"taskKill","entityId":500,"task":3})"}, kOther, "taskKills", "3"},
        {"task_cancelled", {R"({"event":"cancelTask","entityId":500,"currentTask":-1,"taskKills":-1})"}, kOther, "currentTask", "-1"},
        {"recover_sets_outright", {R"({"event":"charRecover","entityId":200,"hp":5,"mp":0})"}, kMonster, "hp", "5"},
        {"status_effects", {R"({"event":"statusEffects","entityId":500,"statusEffects":[{"id":1,"duration":2}]})"}, kOther,
         "statusEffects", R"([{"id":1,"duration":2}])"},
        {"antilogout_renamed", {R"({"event":"antilogoutUpdate","entityId":500,"antilogoutTime":12345})"}, kOther, "antilogout", "12345"},
        {"name_goes_to_the_local_player", {R"({"event":"updateName","entityId":500,"canChangeName":true,"name":"Renamed"})"}, kPlayer,
         "name", R"("Renamed")"},
        {"name_permission_of_the_entity", {}, kOther, "canChangeName", "true"},
        {"permission", {R"({"event":"canChangeName","entityId":500,"canChangeName":false})"}, kOther, "canChangeName", "false"},
        {"vocation", {R"({"event":"vocationSelected","entityId":500,"vocation":4})"}, kOther, "vocation", "4"},
        {"starter_vocation", {R"({"event":"updateVocationStarter","entityId":200,"vocation":2})"}, kMonster, "vocation", "2"},
        {"guild_invitations", {R"({"event":"inviteGuild","entityId":500,"guildInv":["G"]})"}, kOther, "guildInv", R"(["G"])"},
        {"hidden", {R"({"event":"playerVisible","entityId":500,"visible":false})"}, kOther, "override_visible", "false"},
        // The flag is stored as it comes: a numeric text is taken by the built-in and kept by the
        // game's own flag.
        {"shown_by_a_text", {R"({"event":"playerVisible","entityId":500,"visible":"1"})"}, kOther, "override_visible", R"("1")"},
        {"hidden_by_a_text", {R"({"event":"playerVisible","entityId":500,"visible":"0"})"}, kOther, "visible", "false"},
        {"hidden_by_a_text_keeps_the_text", {}, kOther, "override_visible", R"("0")"},
        {"shown_by_true", {R"({"event":"playerVisible","entityId":500,"visible":true})"}, kOther, "visible", "true"},
        {"ban", {R"({"event":"banEntity","entityId":500,"ban":{"timer":5,"reason":"r"}})"}, kOther, "ban", R"({"timer":5,"reason":"r"})"},
        {"quests", {R"({"event":"updateQuests","entityId":500,"quests":[{"id":2}]})"}, kOther, "quests", R"([{"id":2}])"},
        {"pvp_of_another_player", {R"({"event":"pvpSet","entityId":500,"enable":2})"}, kOther, "pvp.enabled", "2"},
        {"pvp_timer", {R"({"event":"pvpUpdate","entityId":500,"skull":{"red":5},"pvp":7})"}, kOther, "pvp.timer",
         R"({"pvp":7,"skullExpire":{"red":5},"frags":[]})"},
        {"frags_of_another_id", {R"({"event":"fragsUpdate","entityId":500,"frags":[1]})"}, kPlayer, "pvp.timer.frags", "[]"},
        {"frags", {R"({"event":"fragsUpdate","entityId":1,"frags":[1,2]})"}, kPlayer, "pvp.timer.frags", "[1,2]"},
        {"coins_need_no_entity", {R"({"event":"coins","coins":77})"}, kPlayer, "coins", "77"},
        {"attack_mode", {R"({"event":"attackMode","entityId":500,"factor":2})"}, kOther, "factor", "2"},
        {"party_reply", {R"({"event":"partyReply","entityId":500,"partyId":8})"}, kOther, "partyId", "8"},
        {"party_invite", {R"({"event":"partyInvite","entityId":500,"partyId":9})"}, kOther, "inviteId", "9"},
        {"party_leave_keeps_the_invite", {R"({"event":"partyLeave","entityId":500})"}, kOther, "inviteId", "9"},
        {"party_left", {}, kOther, "partyId", "null"},
        {"guild_invitations_win", {R"({"event":"guildUpdate","entityId":500,"guildInv":[],"guild":{"name":"X"}})"}, kOther, "guild", "-1"},
        {"guild", {R"({"event":"guildUpdate","entityId":500,"guild":{"name":"X"}})"}, kOther, "guild.name", R"("X")"},
    };
    for (const StateCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.elements.empty()) Push(c.elements);
        // Looked up again after the push, since an update may replace or remove instances. The
        // local player comes from the game's global and the others from the entity lookup by
        // server id.
        CInstance* inst = c.on == kPlayer ? Player() : Entity(c.on);
        ASSERT_NE(inst, nullptr);
        try {
            // The marker for a missing variable is not JSON and must not reach the parser. The
            // surrounding try reports an expected value that cannot be parsed as a failure of this
            // row, so the rows after it still run.
            const std::string expected = std::string(c.json) == "<undefined>" ? c.json : Canonical(c.json);
            EXPECT_EQ(Json(inst, c.path), expected);
        } catch (const ZKKSLException& e) {
            ADD_FAILURE() << "reading " << c.path << ": " << Value::Copy(e.m_value).Text();
        }
    }
    // The HUD's copies follow the local player only (the HUD starts from the player's record).
    EXPECT_EQ(Json(Gui(), "optPvp"), Canonical("0"));
    // Still 0 although the table sent a pvp mode of 2 and an attack factor of 2 for id 500: those
    // reached the other player's variables and not the HUD.
    EXPECT_EQ(Json(Gui(), "optFactor"), Canonical("0"));
    // Now the same two updates carry the local player's id, with values that differ from the
    // earlier 2, so the HUD and the player show where a number came from. The guild list goes to
    // an unknown entity in the same message.
    Push({R"({"event":"pvpSet","entityId":1,"enable":1})", R"({"event":"attackMode","entityId":1,"factor":3})",
          R"({"event":"guildUpdateList","entityId":424242,"guild":["ignored"]})"});
    EXPECT_EQ(Json(Gui(), "optPvp"), Canonical("1"));
    EXPECT_EQ(Json(Player(), "pvp.enabled"), Canonical("1"));
    EXPECT_EQ(Json(Gui(), "optFactor"), Canonical("3"));
    EXPECT_TRUE(ksl::Global("guild").IsUndefined()) << "no entity: the global guild list stays";
    // The guild list needs a known entity of any kind to be accepted, here the monster, yet it is
    // stored globally and not on that entity. The other player's party id has been null since the
    // leave row and has to stay null through the disband.
    Push({R"({"event":"guildUpdateList","entityId":200,"guild":["A"]})", R"({"event":"partyDisband","partyId":8})"});
    EXPECT_EQ(ksl::Call("json_stringify", ksl::Global("guild")).Text(), Canonical(R"(["A"])"));
    EXPECT_EQ(Json(Entity(kOther), "partyId"), Canonical("null"));
    // `created` speaks for the last push, while the skipped lines and the message boxes cover the
    // test from its start.
    EXPECT_TRUE(created.empty());
    EXPECT_EQ(SkippedLines(), 0);
    EXPECT_TRUE(Notices().empty());
}

// A case of shown outcomes: elements, then the instances made, the texts of objText, and the
// message boxes (all in order).
struct ShowCase {
    const char* name;
    std::vector<std::string> elements;
    // Compared exactly and in creation order, so an extra instance fails the case just like a
    // missing one.
    std::vector<std::string> created;
    std::vector<std::string> texts;  // the whole objText list afterwards
    std::vector<std::string> boxes;  // the boxes this case opened
};

// The rows form one running fight. The monster's hp goes 30, 20, 18, 17, 16, 16, then 20 after the
// heal of 4, 20 after the heal of 0, and -10 after the direct 30. For the other player a hit of 50
// is paid in mana and the next 10 hits health. With mana then set to 20, a hit of 30 goes to
// health as a whole, and its critical flag shows no critical mark.
TEST_F(EventsTest, CombatEventsShowNumbersEffectsAndBlood)
{
    // The monster stands at (200, 200), the other player at (216, 152).
    const ShowCase cases[] = {
        {"plain_hit", {R"({"event":"damageEntity","entityId":200,"damage":10,"buff":false})"},
         {"objTextDamage@200,200 text=10 colour=255", "objBloodFloor@200,200", "objEffect@200,200 sprite=1514"}, {}, {}},
        {"critical_wins_over_the_element", {R"({"event":"damageEntity","entityId":200,"damage":2,"buff":false,"subType":3,"critical":true})"},
         {"objTextDamage@200,200 text=2 colour=10158221", "objTextDamageCritical@200,200 text= colour=9437315", "objBloodFloor@200,200",
          "objEffect@200,200 sprite=1514"},
         {}, {}},
        {"element", {R"({"event":"damageEntity","entityId":200,"damage":1,"buff":false,"subType":1})"},
         {"objTextDamageElemental@200,200 text=1 colour=65280", "objBloodFloor@200,200", "objEffect@200,200 sprite=1514"}, {}, {}},
        {"unknown_element_keeps_the_default", {R"({"event":"damageEntity","entityId":200,"damage":1,"buff":false,"subType":9})"},
         {"objTextDamageElemental@200,200 text=1 colour=255", "objBloodFloor@200,200", "objEffect@200,200 sprite=1514"}, {}, {}},
        {"no_damage", {R"({"event":"damageEntity","entityId":200,"damage":0,"buff":false})"}, {"objEffect@200,200 sprite=1205"}, {}, {}},
        {"mana_covers_the_hit", {R"({"event":"damageEntity","entityId":500,"damage":50,"buff":true})"},
         {"objTextDamageMp@216,152 text=50 colour=16711680", "objEffect@216,152 sprite=897"}, {}, {}},
        {"no_mana_left_hits_health", {R"({"event":"damageEntity","entityId":500,"damage":10,"buff":true})"},
         {"objTextDamage@216,152 text=10 colour=255", "objBloodFloor@216,152", "objEffect@216,152 sprite=1514"}, {}, {}},
        {"mana_short_of_the_hit",
         {R"({"event":"charRecover","entityId":500,"hp":90,"mp":20})", R"({"event":"damageEntity","entityId":500,"damage":30,"buff":true,"critical":true})"},
         {"objTextDamage@216,152 text=30 colour=255", "objBloodFloor@216,152", "objEffect@216,152 sprite=1514"}, {}, {}},
        {"heal", {R"({"event":"healEntity","entityId":200,"heal":4})"}, {"objEffect@200,200 sprite=1246", "objTextHealing@200,200 text=4 colour=255"}, {}, {}},
        {"heal_of_nothing_shows_no_number", {R"({"event":"healEntity","entityId":200,"heal":0})"},
         {"objEffect@200,200 sprite=1246", "objTextHealing@200,200 text= colour=255"}, {}, {}},
        {"mana", {R"({"event":"manaEntity","entityId":500,"mpIncr":6})"}, {"objTextHealMana@216,152 text=6", "objEffect@216,152 sprite=38"}, {}, {}},
        {"rune", {R"({"event":"runeCreate","entityId":1})"}, {"objEffect@168,168 sprite=193"}, {}, {}},
        {"exhaust", {R"({"event":"playerExhaust","entityId":500})"}, {"objEffect@216,152 sprite=1205"}, {}, {}},
        {"direct_damage", {R"({"event":"fireDirect","entityId":200,"damage":30})"},
         {"objTextDamage@200,200 text=30 colour=255", "objEffect@200,200 sprite=1045"}, {}, {}},
        {"unknown_entity", {R"({"event":"damageEntity","entityId":424242,"damage":10,"buff":false})",
                            R"({"event":"healEntity","entityId":424242,"heal":1})", R"({"event":"fireDirect","entityId":424242,"damage":1})"},
         {}, {}, {}},
        {"level_up", {R"({"event":"levelUp","entityId":500,"hp":1,"maxHp":2,"mp":3,"maxMp":4,"level":10,"experience":5,"moveSpeed":1,"currentAttributePoints":0})"},
         {}, {"You advanced from level 9 to level 10"}, {}},
        {"skill_up", {R"({"event":"skillUp","entityId":500,"skillName":"magic","skill":{"level":12,"tick":0}})"}, {},
         {"You advanced from level 9 to level 10", "You advanced to magic skill 12"}, {}},
        {"level_down",
         {R"({"event":"levelDown","entityId":500,"hp":1,"maxHp":2,"mp":3,"maxMp":4,"level":9,"experience":5,"moveSpeed":1,"currentAttributePoints":0,"attributePoints":0,"exploss":250})"},
         {}, {"You advanced from level 9 to level 10", "You advanced to magic skill 12"},
         {"You died!\nBrave adventurer you met a sad fate!\nGods did a sacrifice to bring you back to life \nwith a small sacrifice!\nYou lost 250 experience points."}},
        {"experience_loss_of_another_player",
         {R"({"event":"expLoss","entityId":500,"experience":5,"currentAttributePoints":0,"attributePoints":0,"exploss":7})"}, {},
         {"You advanced from level 9 to level 10", "You advanced to magic skill 12"},
         {"You died!\nBrave adventurer you met a sad fate!\nGods did a sacrifice to bring you back to life \nwith a small sacrifice!\nYou lost 7 experience points."}},
        {"own_level_down",
         {R"({"event":"levelDown","entityId":1,"hp":90,"maxHp":100,"mp":50,"maxMp":50,"level":8,"experience":0,"moveSpeed":1,"currentAttributePoints":0,"attributePoints":0,"exploss":250})"},
         {}, {"You advanced from level 9 to level 10", "You advanced to magic skill 12"},
         {"You died!\nBrave adventurer you met a sad fate!\nGods did a sacrifice to bring you back to life \nwith a small sacrifice!\nYou lost 250 experience points."}},
        {"own_experience_loss",
         {R"({"event":"expLoss","entityId":1,"experience":0,"currentAttributePoints":0,"attributePoints":0,"exploss":3})"}, {},
         {"You advanced from level 9 to level 10", "You advanced to magic skill 12"},
         {"You died!\nBrave adventurer you met a sad fate!\nGods did a sacrifice to bring you back to life \nwith a small sacrifice!\nYou lost 3 experience points."}},
        {"experience_of_another_player", {R"({"event":"experienceGain","entityId":500,"experienceGain":25,"worldInd":0})"},
         {"objExpGainNew@216,152 text=25 colour=16777215"}, {"You advanced from level 9 to level 10", "You advanced to magic skill 12"}, {}},
        {"experience_in_another_world", {R"({"event":"experienceGain","entityId":500,"experienceGain":25,"worldInd":3})"}, {},
         {"You advanced from level 9 to level 10", "You advanced to magic skill 12"}, {}},
    };
    // The objText list is not cleared between rows, so later rows repeat the level and skill lines
    // that earlier ones added.
    for (const ShowCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Message boxes add up over the test. Remembering the count lets the row compare just the
        // boxes it opened itself.
        const size_t boxes = Notices().size();
        Push(c.elements);
        EXPECT_EQ(created, c.created);
        EXPECT_EQ(Texts(game::obj::objText), c.texts);
        // Kept in a variable so that both iterators below come from the same vector. The list must
        // not have shrunk since the count was taken, or the start would lie beyond the end.
        const std::vector<std::string> all = Notices();
        EXPECT_EQ(std::vector<std::string>(all.begin() + boxes, all.end()), c.boxes);
    }
    // The values behind them.
    EXPECT_EQ(Json(Entity(kMonster), "hp"), Canonical("-10")) << "30 - 10 - 2 - 1 - 1 - 0 + 4 + 0 - 30";
    // The level up, level down and experience loss rows overwrite the results of the earlier hits.
    // The experience loss record holds no hp, so the value of 1 from the level down remains.
    EXPECT_EQ(Json(Entity(kOther), "hp"), Canonical("1")) << "the level down's record";
    // The loss row leaves 5 as the total, the gain in world 0 adds 25, and the gain in world 3 is
    // dropped both on screen and in the count.
    EXPECT_EQ(Json(Entity(kOther), "experience"), Canonical("30")) << "5 + 25; the other world's gain not counted";
    EXPECT_EQ(Json(Entity(kOther), "skills.magic.level"), Canonical("12"));
    EXPECT_EQ(SkippedLines(), 0);
}

// A skill advance names the new level it tells: a skill record without a number for its level
// is skipped whole, the skill and the text list left as they were.
TEST_F(EventsTest, ASkillAdvanceWithoutANumberForItsLevelIsSkipped)
{
    // A valid advance first, so that there is a known record, level 12 with tick 4, which a
    // wrongly applied update would overwrite.
    Push({R"({"event":"skillUp","entityId":500,"skillName":"magic","skill":{"level":12,"tick":4}})"});
    const std::vector<std::string> shown = Texts(game::obj::objText);
    const struct {
        const char* name;
        const char* skill;
    } cases[] = {
        {"no_level", R"({"tick":5})"},
        {"level_a_text", R"({"level":"13","tick":5})"},
        {"level_null", R"({"level":null,"tick":5})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int skipped = SkippedLines();
        // The same bad record is sent for a skill that exists and for one that does not. The first
        // shows that nothing is overwritten, the second that no new entry is left behind. The tick
        // of 5 differs from the stored 4, so a record applied in part would be noticed too.
        Push({std::string(R"({"event":"skillUp","entityId":500,"skillName":"magic","skill":)") + c.skill + "}",
              R"({"event":"skillUp","entityId":500,"skillName":"sword","skill":)" + std::string(c.skill) + "}"});
        EXPECT_EQ(Json(Entity(kOther), "skills.magic"), Canonical(R"({"level":12,"tick":4})"));
        EXPECT_EQ(Json(Entity(kOther), "skills.sword"), "<undefined>");
        // Checks for new texts and not for an equal list: a text may run out of life while the
        // cases go on, and a shorter list is no error here.
        for (const std::string& text : Texts(game::obj::objText))
            EXPECT_NE(std::find(shown.begin(), shown.end(), text), shown.end()) << text;
        // Compared with the count from before this case, because the skipped lines of earlier
        // cases are still in the log.
        EXPECT_GT(SkippedLines(), skipped);
    }
    EXPECT_TRUE(Notices().empty());
}

// A level advance tells the level it brings: one whose level is no number is skipped whole, the
// entity's values and the text list left as they were.
TEST_F(EventsTest, ALevelAdvanceWithoutANumberForItsLevelIsSkipped)
{
    // Level and hp are remembered as JSON text instead of being written as literals, so the test
    // doesn't depend on the values the other player enters the world with.
    const std::string before = Json(Entity(kOther), "level"), hp = Json(Entity(kOther), "hp");
    const std::vector<std::string> shown = Texts(game::obj::objText);
    for (const char* level : {R"("10")", "null", "[10]", R"({"level":10})"}) {
        SCOPED_TRACE(level);
        // The level is pasted in as raw JSON, which allows a text, null, an array and a struct.
        // The hp of 77 stands ahead of it in the element, so the hp check below would catch an
        // update that wrote its first members before refusing the level.
        Push({std::string(R"({"event":"levelUp","entityId":500,"hp":77,"maxHp":100,"mp":1,"maxMp":1,"level":)") + level +
              R"(,"experience":5,"moveSpeed":1,"currentAttributePoints":0})"});
        EXPECT_EQ(Json(Entity(kOther), "level"), before);
        EXPECT_EQ(Json(Entity(kOther), "hp"), hp);
        EXPECT_EQ(Texts(game::obj::objText), shown);
    }
    // Fixes the wording of the log line for the case where the level was the text "10": it names
    // the event, the member and the kind of value that was found.
    EXPECT_TRUE(DebugContains("Skipped server value of \"levelUp\" level: a text, the update skipped"));
    EXPECT_TRUE(Notices().empty());
}

// An exhaust takes away the spell effect that stands at the entity's position (a heal's, a
// mana gain's, a rune's), at most one, and no other kind of effect.
TEST_F(EventsTest, AnExhaustTakesOneSpellEffectOffTheEntity)
{
    // Lists the sprites of the effects at exactly this point, so effects elsewhere in the room do
    // not count.
    auto effects = [](double x, double y) {
        std::vector<std::string> sprites;
        ksl::With(Value(game::obj::objEffect), [&](CInstance* e) {
            if (ksl::Get(e, "x").Real() == x && ksl::Get(e, "y").Real() == y) sprites.push_back(ksl::Get(e, "sprite_index").Text());
        });
        return sprites;
    };
    // The exhaust brings its own effect, sprite 1205, which therefore ends each list. Two heals
    // make two effects of sprite 1246 and one of them remains, giving 1246 and 1205. A hit's
    // effect, sprite 1514, is of another kind and stays.
    const struct {
        const char* name;
        std::vector<std::string> before;  // elements in the same message, ahead of the exhaust
        std::vector<std::string> left;    // the effects at the other player's position afterwards
    } cases[] = {
        {"heal", {R"({"event":"healEntity","entityId":500,"heal":3})"}, {"1205"}},
        {"mana", {R"({"event":"manaEntity","entityId":500,"mpIncr":3})"}, {"1205"}},
        {"two_heals", {R"({"event":"healEntity","entityId":500,"heal":3})", R"({"event":"healEntity","entityId":500,"heal":3})"}, {"1246", "1205"}},
        {"hit", {R"({"event":"damageEntity","entityId":500,"damage":1,"buff":false})"}, {"1514", "1205"}},
        {"nothing", {}, {"1205"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the effects left by the previous row, which stand at the same position and would
        // be counted or taken away in place of this row's own. Without an argument the call
        // destroys the instance that With is visiting.
        ksl::With(Value(game::obj::objEffect), [](CInstance*) { ksl::Call("instance_destroy"); });
        std::vector<std::string> elements = c.before;
        // Added last in the same message, so it is applied when the spell effects of this row
        // already exist, before they have time to finish.
        elements.push_back(R"({"event":"playerExhaust","entityId":500})");
        Push(elements);
        EXPECT_EQ(effects(216, 152), c.left);
    }
}

// The HUD's item hotkeys follow the local player's inventory after its inventory, its depot and
// a rune it made; another entity's inventory leaves them as they are.
TEST_F(EventsTest, ItemHotkeysFollowTheLocalPlayersInventory)
{
    // The rows follow one another on the same hotkeys. The foreign inventory leaves both counts at
    // 99. The own one adds its two stacks of item 3, 2 + 1 = 3, and shows 7 for item 4. After the
    // depot update item 3 lies in the depot only, so its hotkey becomes -4, while item 4 shows 1.
    // The spell entry is left alone in each row.
    const struct {
        const char* name;
        const char* element;
        const char* hotkeys;  // the HUD's first three hotkeys afterwards
    } cases[] = {
        {"another_players_inventory", R"({"event":"updateInv","entityId":500,"inv":[],"equip":[]})",
         R"([["inv",3,99],["inv",4,99],["spell",1,0]])"},
        {"own_inventory", R"({"event":"updateInv","entityId":1,"inv":[{"id":3,"amt":2},{"id":3,"amt":1},{"id":4,"amt":7}],"equip":[-4,-4,-4,-4,-4,-4,-4,-4,-4]})",
         R"([["inv",3,3],["inv",4,7],["spell",1,0]])"},
        {"own_depot", R"({"event":"updateDepot","entityId":1,"inv":[{"id":4,"amt":1}],"depot":[{"id":3,"amt":9}]})",
         R"([-4,["inv",4,1],["spell",1,0]])"},
        {"own_rune", R"({"event":"runeCreate","entityId":1})", R"([-4,["inv",4,1],["spell",1,0]])"},
    };
    CInstance* gui = Gui();
    ASSERT_NE(gui, nullptr);
    // The counts of 99 match no inventory sent here, so a refresh that did happen is visible. Two
    // item entries, a spell and nine unused places make up the bar.
    const Value hotkeys = ksl::Call("json_parse", R"([["inv",3,99],["inv",4,99],["spell",1,0],-4,-4,-4,-4,-4,-4,-4,-4,-4])");
    ksl::Set(gui, "hotkeys", hotkeys);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) == "own_rune") {
            // The rune's refresh alone: the stale count it must correct.
            Value entry = ksl::Get(gui, "hotkeys").At(1);
            // Position 2 of an entry is its count. The rune update carries no inventory, so the
            // count can return from 50 to the 1 that is still held only if the event itself
            // refreshes the hotkeys.
            entry.SetAt(2, 50);
        }
        Push({c.element});
        const Value now = ksl::Get(gui, "hotkeys");
        // Copies the first three places into an array of their own, so that the expected text need
        // not spell out the unused ones.
        Value first = ksl::Call("array_create", 3);
        for (int i = 0; i < 3; ++i) first.SetAt(i, now.At(i));
        EXPECT_EQ(ksl::Call("json_stringify", first).Text(), Canonical(c.hotkeys));
    }
    // The depot's content is stored on the player, although its items do not count for the
    // hotkeys.
    EXPECT_EQ(Json(Player(), "depot"), Canonical(R"([{"id":3,"amt":9}])"));
    EXPECT_EQ(Json(Player(), "equip"), Canonical("[-4,-4,-4,-4,-4,-4,-4,-4,-4]")) << "the depot leaves the equipment";
    EXPECT_EQ(SkippedLines(), 0);
}

TEST_F(EventsTest, EntitiesOfAnotherWorldAreNeitherHurtNorShown)
{
    // The entity is put in world 2 while the local player is in world 0. It comes in a push of its
    // own, so that it is known before the updates aimed at it are sent.
    Push({R"({"event":"create","entity":{"type":5,"entityId":700,"x":3,"y":3,"worldInd":2,"hp":30,"mp":10}})"});
    // One message with the kinds of update that normally show something: damage, healing, mana, a
    // direct hit, a projectile and spell words. The recover update among them sets hp to a fixed
    // number and has no picture.
    Push({R"({"event":"damageEntity","entityId":700,"damage":10,"buff":false})", R"({"event":"healEntity","entityId":700,"heal":5})",
          R"({"event":"manaEntity","entityId":700,"mpIncr":5})", R"({"event":"fireDirect","entityId":700,"damage":5})",
          R"({"event":"charRecover","entityId":700,"hp":12,"mp":1})",
          R"({"event":"spawnProjectile","entityId":700,"target":{"id":1},"sprite":"sprArrow","worldInd":2,"speed":3})",
          R"({"event":"showMessagesSpells","entityId":700,"worldInd":2,"textual":"exori"})"});
    EXPECT_TRUE(created.empty());
    EXPECT_EQ(Json(Entity(700), "hp"), Canonical("12")) << "only the state copy applies in every world";
    EXPECT_EQ(SkippedLines(), 0);
}

TEST_F(EventsTest, ProjectilesEffectsAndAreaActions)
{
    // Taken from the game's asset table, because the updates name their sprites by text and the
    // instances hold the index.
    const int arrow = game::spr::sprArrow, hit = game::spr::sprHit;
    Push({R"({"event":"spawnProjectile","entityId":200,"target":{"id":1},"sprite":"sprArrow","worldInd":0,"speed":3,"hitSpr":"sprHit"})"});
    // Fatal on purpose: the next line indexes the first element, which must exist.
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0], "objProjectile@200,200 sprite=" + std::to_string(arrow));
    CInstance* p = Newest(game::obj::objProjectile);
    ASSERT_NE(p, nullptr);
    // With an id as target the projectile keeps the instance itself, and the position is stored
    // apart in `targetPos`.
    EXPECT_EQ(ksl::Get(p, "target").Instance(), Player());
    EXPECT_EQ(Json(p, "targetPos"), Canonical(R"({"x":168,"y":168})"));
    EXPECT_EQ(Json(p, "spd"), Canonical("3"));
    EXPECT_EQ(Json(p, "hitSpr"), Canonical(std::to_string(hit)));
    // From (200, 200) to (168, 168) the way is -32 in both directions. With y growing downwards
    // that points up and to the left, which is 135 degrees counted counter-clockwise from the
    // right.
    EXPECT_NEAR(ksl::Get(p, "image_angle").Real(), 135, 1e-9);
    EXPECT_TRUE(ksl::Get(p, "visible").Bool());
    // Its flight is measured in frame time: taken away here (without its impact), so that no impact
    // lands among what the later updates create, however slowly the frames run.
    ksl::Call("instance_destroy", Value(p), false);

    // At a point, with a sprite index; in another world than the player's: not shown.
    Push({R"({"event":"spawnProjectile","entityId":200,"target":{"targetPos":{"worldInd":0,"x":2,"y":3}},"sprite":12,"worldInd":4,"speed":1})"});
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0], "objProjectile@200,200 sprite=12");
    p = Newest(game::obj::objProjectile);
    // A tile target is turned into pixels at 16 per tile: x 2 becomes 32 and y 3 becomes 48. The
    // point is the tile's corner and stays inside the `target` struct, since there is no instance
    // to follow.
    EXPECT_EQ(Json(p, "target"), Canonical(R"({"worldInd":0,"x":32,"y":48})"));
    // The projectile names world 4 and the player is in world 0. It is created all the same and
    // merely kept invisible, unlike an effect for another world, which is not created.
    EXPECT_FALSE(ksl::Get(p, "visible").Bool());
    EXPECT_EQ(Json(p, "hitSpr"), "<undefined>");
    // The false argument destroys the instance without running its destroy event, so no impact
    // effect is made that the next push would list.
    ksl::Call("instance_destroy", Value(p), false);

    // Effects: at an entity or a tile's corner; one debug line each; none in another world.
    Push({R"({"event":"spawnEffect","target":{"id":500},"sprite":"sprHit"})",
          R"({"event":"spawnEffect","target":{"targetPos":{"worldInd":0,"x":2,"y":3}},"sprite":"sprHit"})",
          R"({"event":"spawnEffect","target":{"targetPos":{"worldInd":1,"x":2,"y":3}},"sprite":"sprHit"})",
          R"({"event":"spawnEffect","target":{"id":424242},"sprite":"sprHit"})"});
    // Two of the four leave something: the one at the other player's position and the one at tile
    // (2, 3), placed at 2 * 16 and 3 * 16. The tile in world 1 and the unknown id leave nothing.
    EXPECT_EQ(created, (std::vector<std::string>{"objEffect@216,152 sprite=" + std::to_string(hit),
                                                 "objEffect@32,48 sprite=" + std::to_string(hit)}));
    EXPECT_TRUE(DebugContains("Created effect with sprite: sprHit (" + std::to_string(hit) + ")"));

    // Area actions: one effect per point at the tile's centre; the world from the target entity.
    Push({R"({"event":"actionRadius","target":{"id":200,"targetPos":{"worldInd":5,"x":0,"y":0}},"spriteStr":"sprFireField","points":[{"x":1,"y":2},{"x":1,"y":2}],"radius":1})",
          R"({"event":"actionRadius","target":{"targetPos":{"worldInd":5,"x":0,"y":0}},"spriteStr":"sprFireField","points":[{"x":3,"y":3}],"radius":1})",
          R"({"event":"actionRadius","target":{"id":200},"spriteStr":"sprFireField","points":[],"radius":1})"});
    const std::string fire = " sprite=" + std::to_string(game::spr::sprFireField);
    // Point (1, 2) gives 1 * 16 + 8 = 24 and 2 * 16 + 8 = 40. The same point listed twice makes
    // two effects. The first update shows although its tile says world 5, because the target
    // entity's world decides; the second has no entity, so world 5 hides it, and the third has no
    // points.
    EXPECT_EQ(created, (std::vector<std::string>{"objEffect@24,40" + fire, "objEffect@24,40" + fire}));
    EXPECT_EQ(SkippedLines(), 0);
}

// Targets and tiles the server names badly: an id of another kind names no known entity (no
// effect, no projectile; an area action falls back on its tile), a tile without numbers for its
// world or place skips the update (nothing at a stand-in place), an area action marks its tiles
// up to the first one without a place, and a sprite of any kind is looked up by name.
TEST_F(EventsTest, TargetsAndTilesWithoutAPlaceShowNothingAtAStandInPlace)
{
    const std::string fire = " sprite=" + std::to_string(game::spr::sprFireField);
    // This and the next two strings are open JSON objects that end in a comma. Each row completes
    // one with its target and the closing brace, so the part under test is all that differs
    // between rows.
    const std::string projectile = R"({"event":"spawnProjectile","entityId":200,"sprite":"sprArrow","worldInd":0,"speed":3,)";
    const std::string effect = R"({"event":"spawnEffect","sprite":"sprHit",)";
    const std::string area = R"({"event":"actionRadius","spriteStr":"sprFireField","radius":1,)";
    // An id of the wrong kind and a bad tile are handled apart: the first finds no entity and
    // passes quietly, the second is reported as skipped. A row can have both an effect and a
    // report: of the points (1, 1), 5 and (3, 3) the first is marked, the number stops the update,
    // and the last is not reached.
    const struct {
        const char* name;
        std::string element;
        std::vector<std::string> created;
        bool skipped;  // reported as a skipped update
    } cases[] = {
        {"effect at an id that is an array", effect + R"("target":{"id":[1],"targetPos":{"worldInd":0,"x":2,"y":3}}})", {}, false},
        {"effect at an id that is null", effect + R"("target":{"id":null,"targetPos":{"worldInd":0,"x":2,"y":3}}})", {}, false},
        {"projectile at an id that is a struct", projectile + R"("target":{"id":{},"targetPos":{"worldInd":0,"x":2,"y":3}}})", {}, false},
        {"area at an id that is an array", area + R"("target":{"id":[200],"targetPos":{"worldInd":0,"x":0,"y":0}},"points":[{"x":1,"y":1}]})",
         {"objEffect@24,24" + fire}, false},
        {"effect at a tile whose x is a text", effect + R"("target":{"targetPos":{"worldInd":0,"x":"a","y":3}}})", {}, true},
        {"effect at a tile without a world", effect + R"("target":{"targetPos":{"x":2,"y":3}}})", {}, true},
        {"projectile at a tile without y", projectile + R"("target":{"targetPos":{"worldInd":0,"x":2}}})", {}, true},
        {"area at a tile without a world", area + R"("target":{"targetPos":{"x":0,"y":0}},"points":[{"x":1,"y":1}]})", {}, true},
        {"area at a tile whose place is unread", area + R"("target":{"targetPos":{"worldInd":0,"x":"a"}},"points":[{"x":1,"y":1}]})",
         {"objEffect@24,24" + fire}, false},
        {"area with a tile that is a number", area + R"("target":{"id":200},"points":[{"x":1,"y":1},5,{"x":3,"y":3}]})",
         {"objEffect@24,24" + fire}, true},
        {"area with a tile whose x is a text", area + R"("target":{"id":200},"points":[{"x":"a","y":1}]})", {}, true},
        {"area with a tile without y", area + R"("target":{"id":200},"points":[{"x":1}]})", {}, true},
        {"effect with a sprite number", R"({"event":"spawnEffect","sprite":7,"target":{"id":1}})", {"objEffect@168,168 sprite=-1"}, false},
        {"effect with a sprite array", R"({"event":"spawnEffect","sprite":[7],"target":{"id":1}})", {"objEffect@168,168 sprite=-1"}, false},
        {"area with a sprite number", R"({"event":"actionRadius","spriteStr":7,"target":{"id":1},"points":[{"x":1,"y":1}]})",
         {"objEffect@24,24 sprite=-1"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int skippedBefore = 0;
        // Counts a narrower prefix than SkippedLines does, so log lines about single values are
        // left out and each row can be held to one skipped update or none.
        for (const std::string& line : DebugLines()) skippedBefore += line.rfind("Skipped server update", 0) == 0;
        Push({c.element});
        EXPECT_EQ(created, c.created);
        // Starts at minus the earlier count, so adding up the whole log again leaves the number of
        // new lines: with 2 before and 3 now the result is 1.
        int skipped = -skippedBefore;
        for (const std::string& line : DebugLines()) skipped += line.rfind("Skipped server update", 0) == 0;
        EXPECT_EQ(skipped, c.skipped ? 1 : 0);
        // Removes the projectiles of this row before the next one, since a later impact would
        // appear among that row's instances. The loop ends because a destroyed instance is no
        // longer found.
        for (CInstance* p = Newest(game::obj::objProjectile); p; p = Newest(game::obj::objProjectile))
            ksl::Call("instance_destroy", Value(p), false);
    }
    // The sprite number 7 was taken as the name "7", which no sprite has, hence the index -1. The
    // effect is still created with it.
    EXPECT_TRUE(DebugContains("Created effect with sprite: 7 (-1)"));
}

TEST_F(EventsTest, ChatSpellWordsAndBroadcasts)
{
    CInstance* other = Entity(kOther);
    // The instance id of the other player, not the server's id 500: the bubbles and the log
    // entries refer to their speaker by instance.
    const std::string otherId = ksl::Get(other, "id").Text();
    Push({R"({"event":"showMessages","entityId":500,"worldInd":0,"textual":"hello"})",
          R"({"event":"showMessages","entityId":500,"worldInd":2,"textual":"far"})",
          R"({"event":"showMessages","entityId":424242,"worldInd":0,"textual":"nobody"})",
          R"({"event":"showMessagesSpells","entityId":500,"worldInd":0,"textual":"exura"})"});
    // Chat from another world still makes a bubble, and what tells it apart is the flag checked
    // below. The message of the unknown entity makes none, and spell words use an object of their
    // own.
    EXPECT_EQ(created, (std::vector<std::string>{"objTextChat@216,152 text=hello", "objTextChat@216,152 text=far",
                                                 "objTextSpells@216,152 text=exura"}));
    int bubbles = 0;
    ksl::With(Value(game::obj::objTextChat), [&](CInstance* bubble) {
        EXPECT_EQ(ksl::Get(bubble, "owner").Text(), otherId);
        const bool far = ksl::Get(bubble, "text").Text() == "far";
        EXPECT_EQ(ksl::Get(bubble, "sameWorld").Bool(), !far) << "only the other world's bubble is marked";
        ++bubbles;
    });
    // The checks above run inside With, which would pass without a word if there were no bubble at
    // all. The count makes sure both were looked at.
    EXPECT_EQ(bubbles, 2);
    const Value log = ksl::Get(Gui(), "chatMessages");
    // Two entries and not three: the spell words are shown over the entity but not added to the
    // chat log. Fatal, because the loop reads both positions.
    ASSERT_EQ(log.Length(), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(log.At(i).Get("owner").Text(), otherId);
        EXPECT_EQ(log.At(i).Get("level").Real(), 8);
        EXPECT_EQ(log.At(i).Get("msgs").Text(), i == 0 ? "hello" : "far");
    }
    // Holds the text of the latest chat message, the one from the other world included.
    EXPECT_EQ(Json(Gui(), "textToSend"), Canonical(R"("far")"));
    // The entries are made by the chat log's two constructors (one per branch), the data file's
    // scripts, and hold those three members only.
    for (const char* constructor : {"___struct___35_scrClientJson_ksl_GlobalScript_scrClient",
                                    "___struct___36_scrClientJson_ksl_GlobalScript_scrClient"})
        EXPECT_GE(ksl::Call("asset_get_index", constructor).Real(), 0) << constructor;
    // Three members, namely the owner, level and msgs read above, so an entry that gained another
    // member would fail here.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(ksl::Call("variable_struct_names_count", log.At(i)).Real(), 3);

    // The broadcast needs no entity and goes to the common text list. The save notice is gated on
    // the local player's id, so of the two sent the one for id 1 is shown, and in a list of its
    // own.
    Push({R"({"event":"showBroadcast","text":"to everyone"})", R"({"event":"serverSave","entityId":500,"text":"not mine"})",
          R"({"event":"serverSave","entityId":1,"text":"saving"})"});
    EXPECT_EQ(Texts(game::obj::objText), (std::vector<std::string>{"to everyone"}));
    EXPECT_EQ(Texts(game::obj::objTextBroadcast), (std::vector<std::string>{"saving"}));
    // The text has aged a little by the time it is read, so two frames of loss are allowed below
    // the full five seconds.
    EXPECT_GE(Life(game::obj::objTextBroadcast, "saving"), FiveSeconds() - 2);
    EXPECT_LE(Life(game::obj::objTextBroadcast, "saving"), FiveSeconds());
    EXPECT_EQ(SkippedLines(), 0);
}

TEST_F(EventsTest, NoticesBoxesAndTheRenewalOfTexts)
{
    // Renewed: the same refusal twice is listed once, its life starting again.
    Push({R"({"event":"noAccess","entityId":500,"message":"No access."})"});
    // Lets the text lose more than ten frames of life first. Otherwise a renewed entry could not
    // be told from the old one, as the check below accepts a loss of up to two frames.
    ASSERT_TRUE(RunUntil([&] { return Life(game::obj::objText, "No access.") < FiveSeconds() - 10; }));
    Push({R"({"event":"noAccess","entityId":500,"message":"No access."})", R"({"event":"notifyClient","entityId":500,"msg":"Hi"})",
          R"({"event":"notifyClient","entityId":500,"msg":"Hi"})", R"({"event":"notPremium","entityId":424242,"message":"unseen"})"});
    // Each text is listed once though it was sent twice, and the renewed one keeps its place at
    // the front. The notice for the unknown entity is absent.
    EXPECT_EQ(Texts(game::obj::objText), (std::vector<std::string>{"No access.", "Hi"}));
    EXPECT_GE(Life(game::obj::objText, "No access."), FiveSeconds() - 2) << "its five seconds started again";
    // Not renewed: chests and promotions list their text again.
    Push({R"({"event":"updateChest","entityId":500,"inv":[],"msg":"Found"})", R"({"event":"updateChest","entityId":500,"inv":[],"msg":"Found"})",
          R"({"event":"promotionUpdate","entityId":500,"promotion":{}})", R"({"event":"promotionUpdate","entityId":1,"promotion":{"Advanced":{"bought":true}}})"});
    // The chest's text stands twice because it was sent twice. The promotion for id 500 adds
    // nothing; the one for the local player adds the last line.
    EXPECT_EQ(Texts(game::obj::objText), (std::vector<std::string>{"No access.", "Hi", "Found", "Found", "\nYou have been promoted!"}));
    EXPECT_EQ(Json(Player(), "promotions.Advanced.bought"), Canonical("true"));
    // Vocations: the local player's, with its notice; "none" has no notice.
    Push({R"({"event":"updateVocation","entityId":500,"vocation":4})", R"({"event":"updateVocation","entityId":500,"vocation":1})",
          R"({"event":"updateAccess","entityId":500,"accessTeleport":[{"id":1}],"inv":[],"msg":"Found"})"});
    // Both vocation updates name id 500 and still reach the local player. The later one, 1, is
    // what remains.
    EXPECT_EQ(Json(Player(), "vocation"), Canonical("1"));
    EXPECT_EQ(Json(Entity(kOther), "accessTeleport"), Canonical(R"([{"id":1}])"));
    // The access update also says "Found", and the list still has two of them: unlike the chest,
    // it does not add a text that is already listed. Vocation 4 left no line, vocation 1 the last
    // one.
    EXPECT_EQ(Texts(game::obj::objText),
              (std::vector<std::string>{"No access.", "Hi", "Found", "Found", "\nYou have been promoted!", "You are now a mage."}));

    // Message boxes, each "[System Message]\n" and the server's text, or the fixed coins text.
    Push({R"({"event":"storeProduct","entityId":500,"inv":[{"id":1}],"msg":"Bought."})",
          R"({"event":"outfitBought","entityId":500,"outfits":[],"msg":"New outfit."})",
          R"({"event":"errorOutfit","entityId":500,"msg":"No outfit."})", R"({"event":"errorShop","entityId":500,"msg":"ignored"})",
          R"({"event":"storeProduct","entityId":424242,"inv":[],"msg":"unseen"})", R"({"event":"premium","premium":1700000000000})"});
    // Five boxes from six updates, in the order they were sent. The shop error shows the fixed
    // coins text in place of the message it carried, and the product for the unknown entity opens
    // no box.
    EXPECT_EQ(Notices(), (std::vector<std::string>{"[System Message]\nBought.", "[System Message]\nNew outfit.",
                                                    "[System Message]\nNo outfit.",
                                                    "[System Message]\nYou do not have enought coins to afford this service.",
                                                    "[System Message]\nPremium time added"}));
    EXPECT_EQ(Json(Entity(kOther), "outfits"), Canonical("[]"));
    const Value expires = ksl::Get(Player(), "premium").Get("expires");
    // The time stamp does not fit in 32 bits. Checking the kind as well as the number makes sure
    // it is stored as a 64-bit integer and not as a real number.
    EXPECT_EQ(expires.Kind(), static_cast<uint32_t>(VALUE_INT64));
    EXPECT_EQ(expires.Int64(), 1700000000000LL);
    EXPECT_EQ(SkippedLines(), 0);
}

TEST_F(EventsTest, TheLocalPlayersExperienceCountsTheHuntingStatistics)
{
    // Before the analyzer has set its statistics: the block ends silently, the gain still shows.
    Push({R"({"event":"experienceGain","entityId":1,"experienceGain":10,"worldInd":0})"});
    // The number over the player does not depend on the statistics, so it must appear although the
    // globals are not set yet.
    EXPECT_EQ(created, (std::vector<std::string>{"objExpGainNew@168,168 text=10 colour=16777215"}));
    EXPECT_TRUE(ksl::Global("experienceGained").IsUndefined());
    // After a reset: the time starts, the gain counts, and the rate is the quotient of the gain by
    // the time gone by, infinite while none has.
    for (const char* name : {"timeStart", "timeActual", "experienceGained", "experienceMinute"}) ksl::SetGlobal(name, 0);
    // The statistics are now 0 but defined, which is what the counting needs. A `timeStart` of 0
    // means that no time is running, and this gain sets it.
    Push({R"({"event":"experienceGain","entityId":1,"experienceGain":10,"worldInd":0})"});
    EXPECT_GT(ksl::Global("timeStart").Real(), 0);
    EXPECT_EQ(ksl::Global("experienceGained").Real(), 10);
    const double actual = ksl::Global("timeActual").Real();
    EXPECT_LT(actual, 1) << "the first gain starts the time";
    // `timeActual` is in seconds, so the factor 3600 gives the gain per hour. When no time has
    // passed the division gives infinity, floor leaves it so, and two equal infinities still
    // compare equal.
    EXPECT_EQ(ksl::Global("experienceMinute").Real(), std::floor(10 / actual * 3600)) << "timeActual " << actual;
    // A later gain, with time gone by: a finite rate.
    ksl::SetGlobal("timeStart", ksl::Global("timeStart").Real() - 2000);
    // With the start moved back by 2000 milliseconds, at least two seconds have gone by. At
    // exactly 2 the rate would be 20 / 2 * 3600 = 36000, where 20 is the sum of the two gains
    // since the reset.
    Push({R"({"event":"experienceGain","entityId":1,"experienceGain":10,"worldInd":0})"});
    const double later = ksl::Global("timeActual").Real();
    EXPECT_GE(later, 2);
    EXPECT_EQ(ksl::Global("experienceMinute").Real(), std::floor(20 / later * 3600));
    double alarm = 0;
    // Alarms are built-in variables read for the current instance, so the read has to happen
    // inside With on the player.
    ksl::With(Value(Player()), [&](CInstance*) { alarm = ksl::Builtin("alarm", 9).Real(); });
    EXPECT_GT(alarm, 0) << "the local player's alarm 9 runs two seconds ahead";
    // All three gains of 10 count for the player, including the first one, which the statistics
    // missed.
    EXPECT_EQ(Json(Player(), "experience"), Canonical("30"));
    EXPECT_EQ(SkippedLines(), 0);
}

// Every one of the server's update events, once, with well-formed members: each is applied and
// none is skipped.
TEST_F(EventsTest, EveryEventOfTheServerIsAppliedOnce)
{
    // The order matters: the first element creates entity 600, the ones in between act on it, on
    // the local player or on the other player, and the last one deletes it. Members are complete
    // and of the right kind, so a skipped line points at the handling of the event and not at the
    // data.
    const std::vector<std::string> all = {
        R"({"event":"create","entity":{"type":5,"entityId":600,"x":11,"y":11,"worldInd":0,"hp":9,"mp":0,"level":1,"experience":0}})",
        R"({"event":"updateFace","entityId":600,"face":2})", R"({"event":"moveSelf","entityId":600,"x":1})",
        R"({"event":"move","entityId":600,"y":1})", R"({"event":"rejectMove","entityId":600,"x":11,"y":11})",
        R"({"event":"updateDailyTasks","entityId":1,"dailyTasks":{}})",
        R"({"event":"colour","entityId":1,"feet_sprite_color":1,"legs_sprite_color":2,"body_sprite_color":3,"head_sprite_color":4})",
        R"({"event":"outfitSelect","entityId":1,"outfit":"player"})", R"({"event":"DEBUG_pathEndpointAdd","x":1,"y":1})",
        R"({"event":"DEBUG_pathEndpointDelete","x":1,"y":1})", R"({"event":"DEBUG_losCheck","points":[{"x":2,"y":2}]})",
        R"({"event":"path","entityId":600,"path":[]})", R"({"event":"pvpSet","entityId":1,"enable":0})",
        R"({"event":"itemInvReject","entityId":1,"inv":[]})", R"({"event":"guildUpdateList","entityId":1,"guild":[]})",
        R"({"event":"guildUpdate","entityId":1,"guild":-1})", R"({"event":"createGuild","entityId":1,"guild":{"name":"G"},"msg":"Guild created"})",
        R"({"event":"inviteGuild","entityId":1,"guildInv":[]})", R"({"event":"itemInvPickup","entityId":1,"inv":[],"bank":3})",
        R"({"event":"updateBank","entityId":1,"bank":{"coins":3,"deposited":0}})", R"({"event":"updateTaskPoints","entityId":1,"tPoints":1})",
        R"({"event":"updateBonusExp","entityId":1,"expBonus":1})",
        R"({"event":"updateAttributes","entityId":1,"currentAttributePoints":0,"attributePoints":{"defense":0,"attack":0},"maxHp":100,"maxMp":50,"hp":100,"mp":50})",
        R"({"event":"updateStats","entityId":1,"spd":1,"currentAttributePoints":0})",
        R"({"event":"updateBless","entityId":1,"bless":[],"gold":{"coins":3,"deposited":0}})",
        R"({"event":"addOffert","entityId":1,"offerts":[],"inv":[]})", R"({"event":"offertSuccess","entityId":1,"invChar":[],"coinsChar":3})",
        R"({"event":"updateTcoins","entityId":1,"coins":1})", R"({"event":"notifyClient","entityId":1,"msg":"Notified"})",
        R"({"event":"updateSelling","entityId":1,"offertsSeller":[],"coinsSeller":3})",
        R"({"event":"updateSelling2","entityId":1,"offertsSeller":[],"coinsSeller":3})",
        R"({"event":"damageEntity","entityId":600,"damage":1,"buff":false})", R"({"event":"updateName","entityId":1,"canChangeName":false,"name":"Tester"})",
        R"({"event":"pvpUpdate","entityId":1,"pvp":0})", R"({"event":"canChangeName","entityId":1,"canChangeName":false})",
        R"({"event":"levelUp","entityId":1,"hp":100,"maxHp":100,"mp":50,"maxMp":50,"level":9,"experience":0,"moveSpeed":1,"currentAttributePoints":0})",
        R"({"event":"experienceGain","entityId":600,"experienceGain":1,"worldInd":0})",
        R"({"event":"levelDown","entityId":1,"hp":100,"maxHp":100,"mp":50,"maxMp":50,"level":8,"experience":0,"moveSpeed":1,"currentAttributePoints":0,"attributePoints":{},"exploss":1})",
        R"({"event":"expLoss","entityId":1,"experience":0,"currentAttributePoints":0,"attributePoints":{},"exploss":1})",
        R"({"event":"skillUp","entityId":1,"skillName":"melee","skill":{"level":11,"tick":0}})",
        R"({"event":"skillUpdate","entityId":1,"skills":{"melee":{"level":11,"tick":0}},"bonusSkills":{}})",
        R"({"event":"skillGain","entityId":1,"skillName":"melee","tick":2})", R"({"event":"vocationSelected","entityId":1,"vocation":1})",
        R"({"event":"playerDied","character":{"entityId":600,"worldInd":0,"x":11,"y":11,"hp":9}})",
        R"({"event":"updateInv","entityId":1,"inv":[],"equip":[]})", R"({"event":"updateDepot","entityId":1,"inv":[],"depot":[]})",
        R"({"event":"updateTask","entityId":1,"currentTask":-1,"taskKills":-1})", R"({"event":"taskKill","entityId":1,"task":0})",
        R"({"event":"cancelTask","entityId":1,"currentTask":-1,"taskKills":-1})",
        R"({"event":"actionRadius","target":{"id":600},"spriteStr":"sprFireField","points":[{"x":1,"y":1}],"radius":1})",
        R"({"event":"spawnProjectile","entityId":600,"target":{"id":1},"sprite":"sprArrow","worldInd":0,"speed":1})",
        R"({"event":"spawnEffect","target":{"id":600},"sprite":"sprHit"})", R"({"event":"charRecover","entityId":600,"hp":9,"mp":0})",
        R"({"event":"statusEffects","entityId":1,"statusEffects":[]})", R"({"event":"antilogoutUpdate","entityId":1,"antilogoutTime":0})",
        R"({"event":"healEntity","entityId":600,"heal":1})", R"({"event":"manaEntity","entityId":600,"mpIncr":1})",
        R"({"event":"runeCreate","entityId":1})", R"({"event":"playerExhaust","entityId":1})",
        R"({"event":"teleportEntity","entityId":600,"x":12,"y":12,"worldInd":0})",
        R"({"event":"showMessages","entityId":600,"worldInd":0,"textual":"Hello"})",
        R"({"event":"showMessagesSpells","entityId":1,"worldInd":0,"textual":"exura"})", R"({"event":"showBroadcast","text":"Broadcast"})",
        R"({"event":"serverSave","entityId":1,"text":"Saving"})", R"({"event":"playerVisible","entityId":600,"visible":true})",
        R"({"event":"banEntity","entityId":1,"ban":{"timer":0,"reason":""}})", R"({"event":"partyInvite","entityId":500,"partyId":1})",
        R"({"event":"partyReply","entityId":500,"partyId":1})", R"({"event":"partyLeave","entityId":500})",
        R"({"event":"partyDisband","partyId":1})", R"({"event":"updateChest","entityId":1,"inv":[],"msg":"Chest"})",
        R"({"event":"updateQuests","entityId":1,"quests":[]})", R"({"event":"storeProduct","entityId":1,"inv":[],"msg":"Stored"})",
        R"({"event":"outfitBought","entityId":1,"outfits":[],"msg":"Outfit"})", R"({"event":"errorOutfit","entityId":1,"msg":"Outfit error"})",
        R"({"event":"errorShop","entityId":1})", R"({"event":"updateVocationStarter","entityId":1,"vocation":1})",
        R"({"event":"updateVocation","entityId":1,"vocation":2})", R"({"event":"noEnoughtLevel","entityId":1,"message":"Level"})",
        R"({"event":"notPremium","entityId":1,"message":"Premium"})", R"({"event":"noItem","entityId":1,"message":"Item"})",
        R"({"event":"noAccess","entityId":1,"message":"Access"})",
        R"({"event":"updateAccess","entityId":1,"accessTeleport":[],"inv":[],"msg":"Access granted"})",
        R"({"event":"ranking","entityId":1,"rankList":[["Tester",2,9]]})", R"({"event":"attackMode","entityId":1,"factor":1})",
        R"({"event":"premium","premium":0})", R"({"event":"coins","coins":1})",
        R"({"event":"promotionUpdate","entityId":1,"promotion":{}})", R"({"event":"fragsUpdate","entityId":1,"frags":[]})",
        R"({"event":"fireDirect","entityId":600,"damage":1})", R"({"event":"delete","entityId":600})",
    };
    // One element per event of the table.
    std::set<std::string> named;
    for (const std::string& e : all) {
        // The parser hands over a new object that is released by json_object_put at the end of the
        // loop body. The `event` member fetched from it is borrowed and must not be released
        // separately.
        json_object* o = json_tokener_parse(e.c_str());
        ASSERT_NE(o, nullptr) << e;
        json_object* ev = nullptr;
        ASSERT_TRUE(json_object_object_get_ex(o, "event", &ev)) << e;
        // The set copies the name, which is necessary because the text belongs to the object
        // released on the next line.
        named.insert(json_object_get_string(ev));
        json_object_put(o);
    }
    // Read together with the size of the list: 91 elements with 91 different names mean that no
    // event occurs twice. A new event needs an element above and a change to both numbers.
    EXPECT_EQ(named.size(), 91u);
    EXPECT_EQ(all.size(), 91u);

    // All elements travel in a single message, so they are applied one after another in the order
    // of the list.
    Push(all);
    EXPECT_EQ(SkippedLines(), 0);
    // Prints the skipped lines themselves, since the count above would not say which event was
    // refused.
    for (const std::string& line : DebugLines())
        if (line.rfind("Skipped ", 0) == 0) ADD_FAILURE() << line;
    // A sample of what they left.
    EXPECT_EQ(Entity(600), nullptr) << "created, moved, hurt, revived, teleported, then deleted";
    // The advance and the skill update both bring a tick of 0, and the gain after them brings the
    // 2.
    EXPECT_EQ(Json(Player(), "skills.melee.tick"), Canonical("2"));
    // Three events write the vocation: the selection and the starter update set 1, then the last
    // update sets 2, which is also the one that adds the knight line below.
    EXPECT_EQ(Json(Player(), "vocation"), Canonical("2"));
    EXPECT_EQ(Json(Gui(), "rankList"), Canonical(R"([["Tester",2,9]])"));
    // Follows the order of the elements. The promotion line appears although its struct is empty,
    // so the text depends on the local player's id and not on what was promoted.
    EXPECT_EQ(Texts(game::obj::objText),
              (std::vector<std::string>{"Guild created", "Notified", "You advanced from level 8 to level 9", "You advanced to melee skill 11",
                                        "Broadcast", "Chest", "You are now a knight.", "Level", "Premium", "Item", "Access",
                                        "Access granted", "\nYou have been promoted!"}));
    EXPECT_EQ(Texts(game::obj::objTextBroadcast), (std::vector<std::string>{"Saving"}));
    // In detail: the level down and the experience loss, then the product, the outfit and the
    // outfit error, then the shop error, and last the premium update.
    EXPECT_EQ(Notices().size(), 7u) << "two deaths, three shop answers, the coins text and the premium time";
}

}  // namespace
