// Every member the game reads of a server message, sent wrong: generated from the table of what
// the game reads (game/scripts/Schema.h), each message Type, update event and record member is
// sent missing, null, a number, a negative number, a number past 2^53, a text, an empty text, an
// array and a struct, many cases to one running client. After each batch an ordinary update, key
// presses (arrows, F1-F3, Escape, Return) and a click on the HUD; the client must still run its
// frames, still Ping, apply the ordinary update and abandon no event, and an update event whose
// required member came wrong must have been skipped whole.
//
// The answer to the character choice ("ResChar", with the item and spell definitions inside) comes
// once, as the world is entered, and "Close" starts the game over: their cases are sent as the
// answer of a fresh entering, and a wrong "Close" after it; the game is then entered again.
//
// By default a rotating share of the cases runs (ZK_MUTATION_SEED picks it again; the seed is
// printed on failure); ZK_MUTATION_SHARE=1 runs the whole table (the ctest label mutation-full).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "EntityFixture.h"
#include "Files/IO/IO_Main.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Main.h"
#include "game/GameAssets.h"
#include "game/Support/EventGuard.h"
#include "game/scripts/Dispatch.h"
#include "game/scripts/Schema.h"

using ksl::Value;

KSL_DECLARE_SCRIPT(scrSend);

namespace {

using game::SchemaKind;
using game::SchemaRow;
using game::SchemaScope;

constexpr int kOtherId = 500;
constexpr int kOwnId = 1;

struct Mutation {
    const char* name;
    const char* json;  // null: the member is left out
};

const Mutation kMutations[] = {
    {"missing", nullptr},       {"null", "null"},           {"number", "7"},
    {"negative", "-3"},         {"past 2^53", "18014398509481985"}, {"text", "\"x\""},
    {"empty text", "\"\""},     {"array", "[1,\"a\"]"},     {"struct", "{\"a\":1}"},
};

// A JSON object built member by member, in order.
struct Json {
    std::vector<std::pair<std::string, std::string>> members;
    Json& Set(const std::string& name, const std::string& json)
    {
        for (auto& m : members)
            if (m.first == name) {
                m.second = json;
                return *this;
            }
        members.emplace_back(name, json);
        return *this;
    }
    Json& Remove(const std::string& name)
    {
        for (size_t i = 0; i < members.size(); ++i)
            if (members[i].first == name) members.erase(members.begin() + static_cast<long>(i));
        return *this;
    }
    std::string Text() const
    {
        std::string out = "{";
        for (const auto& [name, json] : members) out += (out.size() > 1 ? "," : "") + ("\"" + name + "\":") + json;
        return out + "}";
    }
};

std::string Quote(const std::string& text) { return "\"" + text + "\""; }

// A valid value of a row's kind: its fallback when it has one, else a plain value.
std::string BaseValue(const SchemaRow& row)
{
    if (std::string(row.member) == "entityId") return std::to_string(kOtherId);
    if (row.fallback && row.kind != SchemaKind::Id) return row.fallback;
    switch (row.kind) {
    case SchemaKind::Number: return "1";
    case SchemaKind::Text: return "\"a\"";
    case SchemaKind::Bool: return "true";
    case SchemaKind::Struct: return "{}";
    case SchemaKind::Array: return "[]";
    case SchemaKind::Id: return std::to_string(kOtherId);
    case SchemaKind::Any: return "null";
    }
    return "null";
}

std::vector<const SchemaRow*> Rows(SchemaScope scope, const std::string& owner)
{
    int count = 0;
    const SchemaRow* rows = game::SchemaRows(&count);
    std::vector<const SchemaRow*> out;
    for (int i = 0; i < count; ++i)
        if (rows[i].scope == scope && owner == rows[i].owner) out.push_back(&rows[i]);
    return out;
}

// The valid base of a message, update element or record: its required members.
Json Base(SchemaScope scope, const std::string& owner)
{
    Json j;
    for (const SchemaRow* r : Rows(scope, owner))
        if (std::string(r->member) != "*" && (r->mode == game::SchemaMode::Required || r->mode == game::SchemaMode::Present))
            j.Set(r->member, BaseValue(*r));
    return j;
}

// A whole definition of a record: every member it has a row for, each of a valid value.
Json Whole(const std::string& owner)
{
    Json j;
    for (const SchemaRow* r : Rows(SchemaScope::Record, owner))
        if (std::string(r->member) != "*") j.Set(r->member, BaseValue(*r));
    return j;
}

struct Case {
    std::string name;
    std::string message;  // one server message
    int created = 0;      // the entity id the case creates, 0 when none
    // An update event's Required member sent missing or of another kind, or a Present one sent
    // missing: the update is skipped, written as a line that begins so (once per event and member:
    // a Present member sent of another kind before, and left out, took the member's line).
    std::string skipLine;
    bool required = false;
};

// Whether a mutation's value is of a row's kind (a JSON null is of none but Any).
bool OfKind(const Mutation& m, SchemaKind kind)
{
    if (!m.json) return false;
    const char c = m.json[0];
    const bool number = c == '-' || (c >= '0' && c <= '9');
    switch (kind) {
    case SchemaKind::Number:
    case SchemaKind::Bool: return number;
    case SchemaKind::Text: return c == '"';
    case SchemaKind::Struct: return c == '{';
    case SchemaKind::Array: return c == '[';
    case SchemaKind::Id: return number || c == '"';
    case SchemaKind::Any: return true;
    }
    return true;
}

std::string Deltas(const std::string& element) { return "{\"Type\":\"Deltas\",\"deltas\":[" + element + "]}"; }

// A record (its JSON) carried where the game reads it: as an update element or in an entity
// record of "WorldEntities".
std::string Carry(const std::string& record, const std::string& json, int createId)
{
    auto worldPlayer = [](int id, const std::string& member, const std::string& value) {
        return "{\"Type\":\"WorldEntities\",\"entities\":[{\"type\":1,\"entityId\":" + std::to_string(id) +
               ",\"x\":" + (id == kOwnId ? "10,\"y\":10" : "13,\"y\":9") + ",\"worldInd\":0,\"" + member + "\":" + value + "}]}";
    };
    auto own = [](const std::string& event, const std::string& members) {
        return Deltas("{\"event\":\"" + event + "\",\"entityId\":1," + members + "}");
    };
    if (record == "entity")
        return Deltas("{\"event\":\"create\",\"entity\":" + json + "}");
    if (record == "character") return "{\"Type\":\"WorldEntities\",\"entities\":[" + json + "]}";
    if (record == "revived") return Deltas("{\"event\":\"playerDied\",\"character\":" + json + "}");
    if (record == "slot") return own("updateInv", "\"inv\":[" + json + "]");
    if (record == "equipment") return own("updateInv", "\"equip\":[" + json + ",-4,-4,-4,-4,-4,-4,-4,-4]");
    if (record == "hotkey") return worldPlayer(kOwnId, "hotkeys", "[" + json + ",-4,-4,-4,-4,-4,-4,-4,-4,-4,-4,-4]");
    if (record == "statusEffect") return own("statusEffects", "\"statusEffects\":[" + json + "]");
    if (record == "attributePoints") return own("updateAttributes", "\"attributePoints\":" + json);
    if (record == "pvp") return worldPlayer(kOtherId, "pvp", json);
    if (record == "pvpTimer") return worldPlayer(kOtherId, "pvp", "{\"enabled\":false,\"timer\":" + json + "}");
    if (record == "bank") return own("updateBank", "\"bank\":" + json);
    if (record == "premium") return worldPlayer(kOtherId, "premium", json);
    if (record == "properties")
        return Deltas("{\"event\":\"create\",\"entity\":{\"type\":3,\"entityId\":" + std::to_string(createId) +
                      ",\"x\":20,\"y\":20,\"worldInd\":0,\"properties\":" + json + "}}");
    if (record == "skill") return own("skillUp", "\"skillName\":\"melee\",\"skill\":" + json);
    if (record == "point") return Deltas("{\"event\":\"DEBUG_losCheck\",\"points\":[" + json + "]}");
    if (record == "target") return Deltas("{\"event\":\"spawnEffect\",\"sprite\":\"sprFireField\",\"target\":" + json + "}");
    if (record == "targetPos")
        return Deltas("{\"event\":\"spawnEffect\",\"sprite\":\"sprFireField\",\"target\":{\"targetPos\":" + json + "}}");
    return "";  // item and spell definitions come with "ResChar" alone: sent once, at entering
}

// Every case of the table, in table order.
std::vector<Case> AllCases()
{
    std::vector<Case> out;
    int count = 0;
    const SchemaRow* rows = game::SchemaRows(&count);
    int nextId = 30000;
    for (int i = 0; i < count; ++i) {
        const SchemaRow& row = rows[i];
        const std::string owner = row.owner, member = row.member;
        // "ResChar" makes the local player and "Close" restarts the game: neither is resent in
        // the world.
        if (row.scope == SchemaScope::Message && (owner == "ResChar" || owner == "Close")) continue;
        for (const Mutation& m : kMutations) {
            Case c;
            c.name = owner + " " + member + " " + m.name;
            if (row.scope == SchemaScope::Message) {
                Json j = Base(SchemaScope::Message, owner);
                j.Set("Type", Quote(owner));
                if (owner == "World" || owner == "WorldEntities") j.Set("entities", "[]");
                m.json ? j.Set(member, m.json) : j.Remove(member);
                c.message = j.Text();
            } else if (row.scope == SchemaScope::Update) {
                Json j = Base(SchemaScope::Update, owner);
                j.Set("event", Quote(owner));
                if (owner == "delete") j.Set("entityId", "777");
                if (owner == "create") {
                    c.created = ++nextId;
                    j.Set("entity", "{\"type\":5,\"entityId\":" + std::to_string(c.created) + ",\"x\":20,\"y\":21,\"worldInd\":0}");
                }
                if (owner == "skillUp" || owner == "skillGain") j.Set("skillName", "\"melee\"");
                m.json ? j.Set(member, m.json) : j.Remove(member);
                c.message = Deltas(j.Text());
                c.required = row.mode == game::SchemaMode::Required;
                if ((c.required && !OfKind(m, row.kind)) || (row.mode == game::SchemaMode::Present && !m.json))
                    c.skipLine = "Skipped server value of \"" + owner + "\" " + member + ": ";
            } else {
                // A record: its base, the member mutated (an element row mutates the whole record).
                std::string json;
                Json j = Base(SchemaScope::Record, owner);
                if (owner == "entity") {
                    c.created = ++nextId;
                    j.Set("type", "5").Set("entityId", std::to_string(c.created)).Set("x", "20").Set("y", "22");
                } else if (owner == "character") {
                    j.Set("type", "1").Set("entityId", std::to_string(kOtherId)).Set("x", "13").Set("y", "9");
                } else if (owner == "revived") {
                    j.Set("entityId", std::to_string(kOtherId)).Set("worldInd", "0").Set("x", "13").Set("y", "9");
                } else if (owner == "hotkey") {
                    json = "[\"inv\",3,5]";
                }
                if (owner == "properties") c.created = ++nextId;
                if (member == "*") {
                    if (!m.json) continue;  // an element left out is no element
                    json = m.json;
                } else if (owner == "hotkey") {
                    // Positions of [kind, id, count]: a missing one shortens the entry.
                    std::vector<std::string> parts = {"\"inv\"", "3", "5"};
                    const size_t at = static_cast<size_t>(std::atoi(member.c_str()));
                    if (m.json) parts[at] = m.json;
                    else parts.resize(at);
                    json = "[";
                    for (size_t p = 0; p < parts.size(); ++p) json += (p ? "," : "") + parts[p];
                    json += "]";
                } else {
                    m.json ? j.Set(member, m.json) : j.Remove(member);
                    json = j.Text();
                }
                c.message = Carry(owner, json, c.created);
                if (c.message.empty()) continue;
            }
            out.push_back(c);
        }
    }
    return out;
}

class ServerMutation : public gametest::WorldEntityTest {
protected:
    // The game entered again from where it stands: started over unless it already stands in the
    // log-in room, logged in, and the character asked for.
    void Reenter()
    {
        if (g_RoomIndex != game::rm::rmLogin || !Client()) {
            MarkClient();
            ksl::Call("game_restart");
            ASSERT_TRUE(RunUntil([&] { return ClientIsNew() && g_RoomIndex == game::rm::rmLogin; })) << "the game did not start over";
        }
        Settle(3);
        // The requests of this entering only: the log-in waits for its own "ReqAccount".
        requestBase = standin.Requests().size();
        LogIn(true);
        ksl::CallScript(&ksl_Script_scrSend, ksl::Struct({{"Type", "ReqChar"}, {"character", "Tester"}, {"version", "4.1.5"}}), Value());
        if (!RunUntil([] { return g_RoomIndex == game::rm::rmWorld00 && Gui() != nullptr; })) {
            std::string seen;
            for (const auto& r : standin.Requests()) seen += r.via + " " + r.type + "; ";
            FAIL() << "the world's room was not entered; room " << g_RoomIndex << "; " << seen;
        }
        ASSERT_TRUE(RunUntil([] { return Entity(gametest::kMonsterId) != nullptr; }));
    }
    // The keys and the click on the HUD's hotkey bar that follow each batch.
    void KeysAndClick()
    {
        for (int code : {37, 38, 39, 40, 112, 113, 114, 27, 13}) Key(code);
        CInstance* gui = Gui();
        const Value start0 = gui ? ksl::GetOr(gui, "hotkeys_start", Value()) : Value();
        if (start0.IsStruct()) Click(start0.Get("x").Real() + 16, start0.Get("y").Real() + 16);
    }
    void Key(int code)
    {
        IO_OnKeyDown(code, 0, false);
        game.Frames(1);
        IO_OnKeyUp(code, 0);
        game.Frames(1);
    }
    // An ordinary update after the batch: a monster made; once it stands, everything before it
    // was handled.
    bool Ordinary(int id)
    {
        PushDeltas({Create(id, 5, 2, 2, R"("name":"Rat","hp":5,"maxHp":5)")});
        return RunUntil([&] { return Entity(id) != nullptr; }, 20000);
    }
};

// The share of a table this run takes (ZK_MUTATION_SHARE: one in so many cases; the seed picks
// which, and their order), and the line that names the run again.
template <typename T>
std::vector<T> Share(const std::vector<T>& all, std::string* trace)
{
    const char* shareText = std::getenv("ZK_MUTATION_SHARE");
    const char* seedText = std::getenv("ZK_MUTATION_SEED");
    const int share = shareText ? std::max(1, std::atoi(shareText)) : 6;
    const uint64_t seed = seedText ? std::strtoull(seedText, nullptr, 10)
                                   : static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
    std::vector<T> cases;
    std::mt19937_64 random(seed);
    const int part = static_cast<int>(random() % static_cast<uint64_t>(share));
    for (size_t i = 0; i < all.size(); ++i)
        if (static_cast<int>(i % static_cast<size_t>(share)) == part) cases.push_back(all[i]);
    std::shuffle(cases.begin(), cases.end(), random);
    *trace = "ZK_MUTATION_SEED=" + std::to_string(seed) + " ZK_MUTATION_SHARE=" + std::to_string(share) + " (" +
             std::to_string(cases.size()) + " of " + std::to_string(all.size()) + " cases)";
    return cases;
}

// A case of the entering: a member of the answer ("ResChar"), a definition of the item or spell
// table, or the reason of "Close".
struct EnterCase {
    std::string name;
    std::string member;  // the answer's member it takes whole; empty for a definition or "Close"
    std::string table;   // "items" or "spells" for a definition
    std::string json;    // the member's value or the definition; empty: left out
    bool close = false;  // a "Close" message, sent after the entering
};

std::vector<EnterCase> AllEnterCases()
{
    std::vector<EnterCase> out;
    int count = 0;
    const SchemaRow* rows = game::SchemaRows(&count);
    for (int i = 0; i < count; ++i) {
        const SchemaRow& row = rows[i];
        const std::string owner = row.owner, member = row.member;
        const bool answer = row.scope == SchemaScope::Message && owner == "ResChar";
        const bool close = row.scope == SchemaScope::Message && owner == "Close";
        const bool definition = row.scope == SchemaScope::Record && (owner == "item" || owner == "spell");
        if (!answer && !close && !definition) continue;
        for (const Mutation& m : kMutations) {
            EnterCase c;
            c.name = owner + " " + member + " " + m.name;
            if (answer) {
                c.member = member;
                if (m.json) c.json = m.json;
            } else if (close) {
                // A "Close" without its reason is skipped: it restarts nothing (a test of its own).
                if (!m.json) continue;
                Json j;
                j.Set("Type", Quote("Close"));
                m.json ? j.Set(member, m.json) : j.Remove(member);
                c.json = j.Text();
                c.close = true;
            } else {
                c.table = owner == "item" ? "items" : "spells";
                if (member == "*") {
                    if (!m.json) continue;  // a definition left out is no definition
                    c.json = m.json;
                } else {
                    Json j = Whole(owner);
                    m.json ? j.Set(member, m.json) : j.Remove(member);
                    c.json = j.Text();
                }
            }
            out.push_back(c);
        }
    }
    return out;
}

// One entering: the answer's members and definitions of its cases, and at most one "Close". A
// member is taken by one case; the definitions of a table go together unless a case takes the
// table whole.
struct Entering {
    std::map<std::string, const EnterCase*> members;
    std::map<std::string, std::vector<const EnterCase*>> definitions;
    const EnterCase* close = nullptr;

    bool Take(const EnterCase& c)
    {
        if (c.close) {
            if (close) return false;
            close = &c;
            return true;
        }
        if (!c.table.empty()) {
            if (members.count(c.table) || definitions[c.table].size() >= 20) return false;
            definitions[c.table].push_back(&c);
            return true;
        }
        if (members.count(c.member) || (definitions.count(c.member) && !definitions[c.member].empty())) return false;
        members[c.member] = &c;
        return true;
    }
    // The stand-in's control for the answer.
    std::string Control() const
    {
        std::string message, without, items, spells;
        for (const auto& [member, c] : members) {
            if (c->json.empty())
                without += (without.empty() ? "" : ",") + Quote(member);
            else
                message += (message.empty() ? "" : ",") + Quote(member) + ":" + c->json;
        }
        // Item definitions replace the first ones after the first (which the world's drop and the
        // inventory use); the spells are the ones given, behind one plain spell.
        int at = 1;
        auto items_ = definitions.find("items");
        if (items_ != definitions.end())
            for (const EnterCase* c : items_->second)
                items += (items.empty() ? "" : ",") + Quote(std::to_string(at++)) + ":" + c->json;
        spells = Whole("spell").Text();
        auto spells_ = definitions.find("spells");
        if (spells_ != definitions.end())
            for (const EnterCase* c : spells_->second) spells += "," + c->json;
        std::string control = "{\"message\":{" + message + "},\"messageWithout\":[" + without + "],\"items\":{" + items + "}";
        if (spells_ != definitions.end()) control += ",\"spells\":[" + spells + "]";
        return control + "}";
    }
    std::string Names() const
    {
        std::string names;
        for (const auto& [member, c] : members) names += c->name + "\n";
        for (const auto& [table, list] : definitions)
            for (const EnterCase* c : list) names += c->name + "\n";
        if (close) names += close->name + "\n";
        return names;
    }
};

TEST_F(ServerMutation, EveryMemberSentWrongLeavesTheClientRunning)
{
    const std::vector<Case> all = AllCases();
    ASSERT_GT(all.size(), 1000u);
    std::string trace;
    const std::vector<Case> cases = Share(all, &trace);
    SCOPED_TRACE(trace);

    ASSERT_NO_FATAL_FAILURE(EnterWorld(true));
    CInstance* gui = Gui();
    ASSERT_NE(gui, nullptr);
    const size_t pingsBefore = GameRequests("Ping").size();
    constexpr size_t kBatch = 40;
    int marker = 95000;
    for (size_t start = 0; start < cases.size(); start += kBatch) {
        const size_t end = std::min(cases.size(), start + kBatch);
        std::string messages, names;
        std::string deletes;
        for (size_t i = start; i < end; ++i) {
            messages += (messages.empty() ? "" : ",") + cases[i].message;
            names += cases[i].name + "\n";
            if (cases[i].created)
                deletes += std::string(deletes.empty() ? "" : ",") + "{\"event\":\"delete\",\"entityId\":" +
                           std::to_string(cases[i].created) + "}";
        }
        SCOPED_TRACE("the batch:\n" + names);
        ASSERT_TRUE(standin.Control("push", "{\"messages\":[" + messages + "]}"));
        ASSERT_TRUE(Ordinary(++marker)) << "the ordinary update after the batch was not applied";
        ASSERT_TRUE(g_bRunning);
        // An update whose Required member came wrong was skipped, never run on a stand-in value.
        const std::vector<std::string> lines = DebugLines();
        for (size_t i = start; i < end; ++i) {
            if (cases[i].skipLine.empty()) continue;
            bool found = false;
            for (const std::string& line : lines)
                if (line.rfind(cases[i].skipLine, 0) == 0) {
                    found = true;
                    if (cases[i].required) {
                        EXPECT_NE(line.find(", the update skipped"), std::string::npos) << line;
                    }
                }
            EXPECT_TRUE(found) << cases[i].name << ": no line " << cases[i].skipLine;
        }
        for (int code : {37, 38, 39, 40, 112, 113, 114, 27, 13}) Key(code);
        // A click on the HUD's hotkey bar.
        // The batch may have changed the room ("World"), so the HUD is looked up again.
        gui = Gui();
        const Value start0 = gui ? ksl::GetOr(gui, "hotkeys_start", Value()) : Value();
        if (start0.IsStruct()) Click(start0.Get("x").Real() + 16, start0.Get("y").Real() + 16);
        // Created entities go again, so the world does not fill up.
        if (!deletes.empty()) PushDeltas({deletes});
        ASSERT_TRUE(g_bRunning);
        ASSERT_EQ(game::SkippedEvents(), skippedEventsAtStart) << "an event was abandoned";
        // The room may have changed ("World"): the world's room comes back with its HUD.
        ASSERT_TRUE(RunUntil([&] { return g_RoomIndex == game::rm::rmWorld00 && Gui() != nullptr; }));
        gui = Gui();
    }
    // Still Pinging: the alarm's Ping went out during the run and another goes out now.
    const size_t pingsAfter = GameRequests("Ping").size();
    EXPECT_TRUE(RunUntil([&] { return GameRequests("Ping").size() > pingsAfter; }, 15000)) << "no Ping after the mutations";
    EXPECT_GT(pingsAfter, pingsBefore);
}

TEST_F(ServerMutation, TheAnswerOfTheCharacterAndCloseSentWrongLeaveTheClientRunning)
{
    const std::vector<EnterCase> all = AllEnterCases();
    ASSERT_GT(all.size(), 100u);
    std::string trace;
    const std::vector<EnterCase> cases = Share(all, &trace);
    SCOPED_TRACE(trace);
    // The cases into as few enterings as they fit.
    std::vector<Entering> enterings;
    for (const EnterCase& c : cases) {
        bool taken = false;
        for (Entering& e : enterings)
            if ((taken = e.Take(c))) break;
        if (!taken) {
            enterings.emplace_back();
            ASSERT_TRUE(enterings.back().Take(c));
        }
    }

    StartGame();
    int marker = 96000;
    for (const Entering& e : enterings) {
        SCOPED_TRACE("the entering:\n" + e.Names());
        ASSERT_TRUE(standin.Control("character", e.Control()));
        ASSERT_NO_FATAL_FAILURE(Reenter());
        const size_t pings = GameRequests("Ping").size();
        ASSERT_TRUE(Ordinary(++marker)) << "the ordinary update after the answer was not applied";
        KeysAndClick();
        ASSERT_TRUE(g_bRunning);
        ASSERT_EQ(game::SkippedEvents(), skippedEventsAtStart) << "an event was abandoned";
        EXPECT_TRUE(RunUntil([&] { return GameRequests("Ping").size() > pings; }, 15000)) << "no Ping after the answer";
        if (e.close) {
            MarkClient();
            ASSERT_TRUE(standin.Control("push", "{\"message\":" + e.close->json + "}"));
            ASSERT_TRUE(RunUntil([&] { return ClientIsNew() && g_RoomIndex == game::rm::rmLogin; })) << "\"Close\" did not start over";
            game.Frames(5);
            ASSERT_TRUE(g_bRunning);
            ASSERT_EQ(game::SkippedEvents(), skippedEventsAtStart) << "an event was abandoned";
        }
    }
    // The game is entered once more with the ordinary answer, and plays.
    ASSERT_NO_FATAL_FAILURE(Reenter());
    EXPECT_TRUE(Ordinary(++marker));
}

}  // namespace
