// Server messages and web answers of every wrong shape against the stand-in: each is dropped
// (reported in the debug output) and the message after it is handled as usual, the client still
// running. A short fuzz run of the receive path and of the web answers keeps finding the shapes
// nobody listed (ZK_HOSTILE_FUZZ_RUNS and ZK_HOSTILE_FUZZ_SEED make it longer or another one).
#include <json-c/json.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "EntityFixture.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Main.h"
#include "Platform/Timing.h"
#include "ProtocolFixture.h"
#include "game/GameAssets.h"
#include "game/objects/objGUI.h"
#include "game/scripts/Dispatch.h"
#include "game/scripts/Protocol.h"

using ksl::Value;

KSL_DECLARE_SCRIPT(item_use);
KSL_DECLARE_SCRIPT(getItemAnalyzer);

namespace {

std::string Quote(const std::string& text)
{
    json_object* s = json_object_new_string_len(text.data(), static_cast<int>(text.size()));
    std::string out = json_object_to_json_string_ext(s, JSON_C_TO_STRING_PLAIN);
    json_object_put(s);
    return out;
}

// A push of raw texts, one server message each.
std::string Raw(const std::vector<std::string>& texts, bool binary = false)
{
    std::string list;
    for (const std::string& t : texts) list += (list.empty() ? "" : ",") + Quote(t);
    return "{\"raw\":[" + list + "]" + (binary ? ",\"binary\":true" : "") + "}";
}

std::string BanNotice(const std::string& reason) { return "Reason: " + reason + "\n"; }

class HostileTest : public gametest::ProtocolTest {
protected:
    // The ordinary message after a damaged one: the ban notice (the character has come).
    // True once its notice is shown.
    bool ProbeHandled(const std::string& reason)
    {
        const std::string probe = "{\"Type\":\"CharacterBanned\",\"reason\":" + Quote(reason) + ",\"time\":0}";
        if (!standin.Control("push", "{\"message\":" + probe + "}")) return false;
        return RunUntil([&] {
            for (const std::string& n : Notices())
                if (n.find(BanNotice(reason)) != std::string::npos) return true;
            return false;
        });
    }
    double PendingPieces() { return ksl::Call("ds_map_size", ksl::Get(Client(), "stringParse")).Real(); }
};

TEST_F(HostileTest, DamagedMessagesAreDroppedAndTheNextIsHandled)
{
    StartGame();
    LogIn(false);
    ASSERT_TRUE(EnterCharacter());
    const std::string probe = "{\"Type\":\"CharacterBanned\",\"reason\":\"probe text long enough for pieces\",\"time\":0}";
    struct Case {
        const char* name;
        std::string push;
        const char* report;  // the "(<kind>)" of "Dropped a server message (<kind>)", or a whole debug line
    } cases[] = {
        {"not_json", Raw({"{not json"}), "(not JSON)"},
        {"empty_text", Raw({""}), "Got a WebSocket message, but UnpackKSS() didn't like it, dropping!"},
        // Control bytes and a character past ASCII in a binary frame (the push itself is JSON).
        {"binary_garbage", Raw({"\x01\x02\xc3\xbf{"}, true), "(not JSON)"},
        {"array", Raw({"[1,2,3]"}), "(not a struct)"},
        {"number", Raw({"42"}), "(not a struct)"},
        {"text", Raw({"\"World\""}), "(not a struct)"},
        {"null", Raw({"null"}), "(not a struct)"},
        {"no_type", Raw({"{\"seq\":0}"}), "(without \"Type\")"},
        {"type_not_text", Raw({"{\"Type\":5}"}), "(without \"Type\")"},
        {"type_struct", Raw({"{\"Type\":{\"a\":1}}"}), "(without \"Type\")"},
        {"seq_text", Raw({"{\"Type\":\"Nothing\",\"seq\":\"x\"}"}), nullptr},
        {"uncompressed_pieces_not_json", Raw({R"({"Type":"Chunked","key":"k","subStr":"0{oops","i":1,"of":1})"}),
         "(not JSON)"},
        {"flag_without_json", Raw({R"({"Type":"Chunked","key":"k","subStr":"0","i":1,"of":1})"}), "(not JSON)"},
        {"flag_not_a_digit", Raw({R"({"Type":"Chunked","key":"k","subStr":"x{}","i":1,"of":1})"}), "(flag that is not a number)"},
        {"flag_digit_json_body", Raw({R"({"Type":"Chunked","key":"k","subStr":"7{}","i":1,"of":1})"}),
         "(damaged Base64 or zlib body)"},
        {"damaged_zlib", "{\"message\":" + probe + ",\"chunked\":true,\"damage\":\"zlib\"}", "(damaged Base64 or zlib body)"},
        {"damaged_base64", "{\"message\":" + probe + ",\"chunked\":true,\"damage\":\"base64\"}", "(damaged Base64 or zlib body)"},
        {"base64_of_text", Raw({R"({"Type":"Chunked","key":"k","subStr":"1aGVsbG8=","i":1,"of":1})"}),
         "(damaged Base64 or zlib body)"},
        {"pieces_out_of_order", "{\"message\":" + probe + ",\"chunked\":true,\"compressed\":false,\"pieceSize\":30,\"order\":[1,3,2]}",
         "(not JSON)"},
        {"piece_without_key", Raw({R"({"Type":"Chunked","subStr":"0{}","i":1,"of":1})"}), "(piece without key, subStr, i or of)"},
        {"piece_without_substr", Raw({R"({"Type":"Chunked","key":"k","i":1,"of":1})"}), "(piece without key, subStr, i or of)"},
        {"piece_without_i", Raw({R"({"Type":"Chunked","key":"k","subStr":"0{}","of":1})"}), "(piece without key, subStr, i or of)"},
        {"piece_without_of", Raw({R"({"Type":"Chunked","key":"k","subStr":"0{}","i":1})"}), "(piece without key, subStr, i or of)"},
        {"piece_key_struct", Raw({R"({"Type":"Chunked","key":{},"subStr":"0{}","i":1,"of":1})"}), "(piece without key, subStr, i or of)"},
        {"piece_substr_number", Raw({R"({"Type":"Chunked","key":"k","subStr":5,"i":1,"of":1})"}), "(piece without key, subStr, i or of)"},
        {"piece_i_text", Raw({R"({"Type":"Chunked","key":"k","subStr":"0{}","i":"1","of":1})"}), "(piece without key, subStr, i or of)"},
        {"joined_not_a_struct", Raw({R"({"Type":"Chunked","key":"k","subStr":"0[1]","i":1,"of":1})"}), "(without \"Type\")"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(standin.Control("push", c.push));
        EXPECT_TRUE(ProbeHandled("after " + std::string(c.name) + " " + std::to_string(++n)));
        ASSERT_TRUE(g_bRunning);
        if (c.report) {
            const std::string line = c.report[0] == '(' ? "Dropped a server message " + std::string(c.report) : c.report;
            EXPECT_TRUE(DebugContains(line)) << line;
        }
        // No pieces are kept for a dropped message; out of order, the piece after the last one
        // starts a message of its own, which waits for its other pieces.
        const bool leavesOne = std::string(c.name) == "pieces_out_of_order";
        EXPECT_EQ(PendingPieces(), leavesOne ? 1 : 0);
        if (leavesOne) {
            // Its last piece (empty) completes it: not JSON, dropped, and nothing is held.
            const std::string key = ksl::Call("ds_map_keys_to_array", ksl::Get(Client(), "stringParse")).At(0).Text();
            ASSERT_TRUE(standin.Control("push", Raw({R"({"Type":"Chunked","key":")" + key + R"(","subStr":"","i":1,"of":1})"})));
            EXPECT_TRUE(ProbeHandled("after the rest " + std::to_string(n)));
            EXPECT_EQ(PendingPieces(), 0);
            EXPECT_EQ(ksl::GetOr(Client(), "stringParseBytes", Value(0)).Real(), 0);
        }
    }
    // The connection stayed: the client is still in the game, not back at the log-in room.
    EXPECT_NE(g_RoomIndex, game::rm::rmLogin);
    EXPECT_GE(ksl::Global("clientSocket").Real(), 0);
}

TEST_F(HostileTest, PiecesPastAMessagesBoundAreDroppedAndLatePiecesKept)
{
    StartGame();
    LogIn(false);
    ASSERT_TRUE(EnterCharacter());
    // 17 pieces of 1 MB under one key: past 16 MB the key's pieces are dropped, the rest of the
    // message joins nothing, and its last piece completes no message.
    const std::string mb(1 << 20, 'a');
    std::vector<std::string> pieces;
    for (int i = 1; i <= 18; ++i)
        pieces.push_back("{\"Type\":\"Chunked\",\"key\":\"big\",\"subStr\":\"" + mb + "\",\"i\":" + std::to_string(i) + ",\"of\":18}");
    ASSERT_TRUE(standin.Control("push", Raw(pieces)));
    EXPECT_TRUE(ProbeHandled("after the large pieces"));
    EXPECT_TRUE(DebugContains("Dropped a server message (pieces longer than 16 MB)"));
    EXPECT_EQ(PendingPieces(), 0);
    EXPECT_LE(ksl::GetOr(Client(), "stringParseBytes", Value(0)).Real(), game::kMaxServerMessageBytes);

    // A message whose second piece comes 35 seconds after its first (the clock moved on here
    // instead of waiting): the pause drops nothing, and the message is joined and handled.
    ASSERT_TRUE(standin.Control("push", Raw({R"({"Type":"Chunked","key":"late","subStr":"0{\"Type\":\"CharacterBanned\",","i":1,"of":2})"})));
    EXPECT_TRUE(ProbeHandled("after the first piece"));
    EXPECT_EQ(PendingPieces(), 1);
    __atomic_store_n(&g_TimingOrigin, __atomic_load_n(&g_TimingOrigin, __ATOMIC_RELAXED) - 35 * g_TimingFrequency, __ATOMIC_RELAXED);
    const int frame = framesRun;
    ASSERT_TRUE(RunUntil([&] { return framesRun > frame + 120; }));
    EXPECT_EQ(PendingPieces(), 1);
    ASSERT_TRUE(standin.Control("push", Raw({R"({"Type":"Chunked","key":"late","subStr":"\"reason\":\"late\",\"time\":0}","i":2,"of":2})"})));
    ASSERT_TRUE(RunUntil([&] {
        for (const std::string& text : Notices())
            if (text.find(BanNotice("late")) != std::string::npos) return true;
        return false;
    }));
    EXPECT_EQ(PendingPieces(), 0);
    EXPECT_EQ(ksl::GetOr(Client(), "stringParseBytes", Value(0)).Real(), 0);

    // Whole pieces still join as before.
    ASSERT_TRUE(standin.Control("push", "{\"message\":{\"Type\":\"CharacterBanned\",\"reason\":\"joined\",\"time\":0},"
                                        "\"chunked\":true,\"pieceSize\":8}"));
    ASSERT_TRUE(RunUntil([&] {
        for (const std::string& text : Notices())
            if (text.find(BanNotice("joined")) != std::string::npos) return true;
        return false;
    }));
}

// Web answers whose members are missing or of the wrong kind show the notice of a failed request;
// the next ordinary answer is acted on.
class HostileWebTest : public gametest::ProtocolTest {
protected:
    void Answer(const std::string& path, int status, const std::string& body)
    {
        ASSERT_TRUE(standin.Control("answer", "{\"path\":\"" + path + "\",\"status\":" + std::to_string(status) +
                                                  ",\"body\":" + Quote(body) + "}"));
    }
    bool AnsweredLogIn()
    {
        const Value id = HttpSend("POST", "/login", ksl::Struct({{"E", "player@example.org"}, {"P", "secret"}, {"V", "4.1.5"}}));
        return id.Real() >= 0 && RunUntil([&] { return Answered(id); });
    }
};

// An answer without a member its case reads (or a ban whose time is no number) is skipped with a
// debug line and no notice: reading it would end the game. The values an answer stores are stored
// as they come: an account that is no list goes nowhere, one whose rows are no structs and a port
// that is a text reach the character list, and the client runs on.
TEST_F(HostileWebTest, AnswersWithoutTheirMembersAreSkippedAndTheirValuesStoredAsGiven)
{
    StartGame();
    struct Case {
        const char* name;
        std::string body;
        bool skipped;
        int room;
    } cases[] = {
        {"account_without_id", R"({"Type":"GotAccount","lobbyPort":2083})", true, game::rm::rmLogin},
        {"account_without_port", R"({"Type":"GotAccount","accountId":[]})", true, game::rm::rmLogin},
        {"banned_without_time", R"({"Type":"CharacterBanned","reason":"r"})", true, game::rm::rmLogin},
        {"banned_without_reason", R"({"Type":"CharacterBanned","time":0})", true, game::rm::rmLogin},
        {"banned_time_text", R"({"Type":"CharacterBanned","time":"soon","reason":"r"})", true, game::rm::rmLogin},
        {"account_id_number", R"({"Type":"GotAccount","accountId":7,"lobbyPort":2083})", false, game::rm::rmLogin},
        {"account_rows_not_structs", R"({"Type":"GotAccount","accountId":[1,"a"],"lobbyPort":2083})", false,
         game::rm::rmCharacters},
        {"account_port_text", R"({"Type":"GotAccount","accountId":[{"id":1,"name":"A","level":1}],"lobbyPort":"2083"})", false,
         game::rm::rmCharacters},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = Notices().size();
        const size_t lines = DebugLines().size();
        Answer("/login", 200, c.body);
        ASSERT_TRUE(AnsweredLogIn());
        const int frame = framesRun;
        ASSERT_TRUE(RunUntil([&] { return framesRun - frame > 30; }));
        ASSERT_TRUE(g_bRunning);
        EXPECT_EQ(Notices().size(), before);
        bool skipped = false;
        for (size_t i = lines; i < DebugLines().size(); ++i)
            skipped = skipped || DebugLines()[i].find("Skipped web answer") != std::string::npos;
        EXPECT_EQ(skipped, c.skipped);
        EXPECT_EQ(g_RoomIndex, c.room);
        if (c.name == std::string("account_id_number")) {
            EXPECT_EQ(ksl::Global("Account").Real(), 7);
        }
        if (c.name == std::string("account_port_text")) {
            EXPECT_EQ(ksl::Global("LOBBY_PORT"), Value("2083"));
        }
        if (g_RoomIndex != game::rm::rmLogin) {
            ksl::Call("room_goto", game::rm::rmLogin);
            ASSERT_TRUE(RunUntil([] { return g_RoomIndex == game::rm::rmLogin; }));
        }
    }
    // The status poll's answer without its count or version leaves the panel as it was; one whose
    // count is a text is stored as it comes.
    // (The panel's own poll, made when the log-in room came back, is answered first.)
    const int settled = framesRun;
    ASSERT_TRUE(RunUntil([&] { return framesRun - settled > 60; }));
    CInstance* online = Value(game::obj::objOnline).Instance();
    ASSERT_NE(online, nullptr);
    struct Poll {
        const char* body;
        Value onlines, version;
    } polls[] = {
        {R"({"Type":"online"})", Value(-1), Value("")},
        {R"({"Type":"online","online":3})", Value(-1), Value("")},
        {R"({"Type":"online","online":"many","version":"4.1.5"})", Value("many"), Value("4.1.5")},
    };
    for (const Poll& p : polls) {
        SCOPED_TRACE(p.body);
        ksl::Set(online, "onlines", -1);
        ksl::Set(online, "newVersion", "");
        Answer("/online", 200, p.body);
        const Value headers = ksl::Call("ds_map_create");
        const Value id = ksl::Call("http_request", game::WebApiAddress("Development", "/online"), "GET", headers, "");
        ksl::Call("ds_map_destroy", headers);
        ksl::Set(online, "http", id);
        const size_t lines = DebugLines().size();
        ASSERT_TRUE(RunUntil([&] {
            for (size_t i = lines; i < DebugLines().size(); ++i)
                if (DebugLines()[i].find("Skipped web answer \"online\"") != std::string::npos) return true;
            return ksl::Get(online, "onlines") == p.onlines && p.onlines != Value(-1);
        }));
        EXPECT_EQ(ksl::Get(online, "newVersion"), p.version);
        EXPECT_EQ(ksl::Get(online, "onlines"), p.onlines);
    }
    // The ordinary answer after them: the account, the character list and the connection.
    LogIn(false);
}

// World updates naming what the data file lacks, or items and records the windows cannot show.
class HostileWorldTest : public gametest::WorldEntityTest {};

TEST_F(HostileWorldTest, MissingSpritesUnknownItemsAndVocationsAreSkipped)
{
    ASSERT_TRUE(standin.Control("character", R"({"items": {"5": {"name": "No Tags"}, "6": {"name": "One Tag", "tags": [{"id": "potion"}]},
                                                "7": {"name": "Tags Text", "tags": "potion"}}})"));
    EnterWorld();
    const int effectsBefore = static_cast<int>(ksl::Call("instance_number", game::obj::objEffect).Real());
    PushAndSettle({R"({"event":"spawnEffect","target":{"targetPos":{"x":10,"y":10,"worldInd":0}},"sprite":"sprNoSuchEffect"})",
                   R"({"event":"actionRadius","spriteStr":"sprNoSuchRadius","target":{"targetPos":{"x":10,"y":10,"worldInd":0}},"points":[{"x":10,"y":11}]})"});
    // The effects are made with no sprite (-1): drawn frames draw nothing of them, and they end as
    // an effect's animation ends, so none stays.
    EXPECT_TRUE(DebugContains("Created effect with sprite: sprNoSuchEffect (-1)"));
    game.Frames(3);
    ASSERT_TRUE(g_bRunning);
    game.Frames(60);
    EXPECT_EQ(ksl::Call("instance_number", game::obj::objEffect).Real(), effectsBefore);

    // Unknown, negative and tag-less items in the inventory: Use does nothing, the analyzer
    // leaves them out.
    PushAndSettle({R"({"event":"updateInv","entityId":1,"inv":[{"id":9999,"amt":1},{"id":-3,"amt":1},{"id":5,"amt":1},
                      {"id":6,"amt":2},{"id":7,"amt":1},{"id":3,"amt":5}],"equip":[-4,-4,{"id":5},-4,-4,-4,-4,-4,-4]})"});
    ASSERT_EQ(ksl::Get(player, "inv").Length(), 6);
    // Slots of another shape hold no item: the HUD of a new room (which counts the hotkeys' items)
    // still starts.
    PushAndSettle({R"({"event":"updateInv","entityId":1,"inv":[[3,1],{"id":[3],"amt":1},{"id":3,"amt":"many"},7,{"id":3,"amt":2}],
                      "equip":[-4,-4,-4,-4,-4,-4,-4,-4,-4]})"});
    ksl::Call("room_restart");
    game.Frames(3);
    ASSERT_TRUE(g_bRunning);
    ASSERT_NE(Gui(), nullptr);
    PushAndSettle({R"({"event":"updateInv","entityId":1,"inv":[{"id":9999,"amt":1},{"id":-3,"amt":1},{"id":5,"amt":1},
                      {"id":6,"amt":2},{"id":7,"amt":1},{"id":3,"amt":5}],"equip":[-4,-4,{"id":5},-4,-4,-4,-4,-4,-4]})"});
    for (int slot = 0; slot < 5; ++slot) {
        SCOPED_TRACE(slot);
        ksl::With(Value(Gui()), [&](CInstance*) { ksl::CallScript(&ksl_Script_item_use, slot, Value()); });
    }
    EXPECT_TRUE(Sent("EquipItem").empty());
    Value supplies;
    ksl::With(Value(Gui()), [&](CInstance*) { supplies = ksl::CallScript(&ksl_Script_getItemAnalyzer, Value(player)); });
    ASSERT_TRUE(supplies.IsArray());
    for (int i = 0; i < supplies.Length(); ++i) EXPECT_EQ(supplies.At(i).Length(), 3);

    // The other player's card for a record whose vocation is no number: the vocation's name cannot
    // be read from it, and the card's pass is given up there, reported, with the game going on.
    CInstance* other = Entity(500);
    ASSERT_NE(other, nullptr);
    ksl::Set(other, "vocation", "knight");
    ksl::Set(Gui(), "viewTarget", Value(other));
    ksl::With(Value(Gui()), [&](CInstance*) { game::hud::CallWindow(game::ScriptId("menu_otherPlayer_draw"), 0, nullptr); });
    EXPECT_TRUE(DebugContains("Skipped window menu_otherPlayer_draw"));
    ksl::Set(other, "vocation", Value());
    ksl::With(Value(Gui()), [&](CInstance*) { game::hud::CallWindow(game::ScriptId("menu_otherPlayer_draw"), 0, nullptr); });
    ASSERT_TRUE(g_bRunning);
}

// Every debugging update of a message places its markers, however many: 1,050 endpoints and a
// sight line of 1,001 points; the next sight line takes the place of the last.
TEST_F(HostileWorldTest, EveryDebugMarkerOfAMessageIsPlaced)
{
    EnterWorld();
    std::string points;
    for (int i = 0; i < 1001; ++i) points += std::string(i ? "," : "") + "{\"x\":1,\"y\":1}";
    std::vector<std::string> adds;
    for (int i = 0; i < 1050; ++i) adds.push_back(R"({"event":"DEBUG_pathEndpointAdd","x":2,"y":2})");
    adds.push_back(R"({"event":"DEBUG_losCheck","points":[)" + points + "]}");
    PushAndSettle(adds);
    EXPECT_EQ(ksl::Call("instance_number", game::obj::objDebugBlock).Real(), 1050 + 1001);
    PushAndSettle({R"({"event":"DEBUG_losCheck","points":[)" + points + "]}"});
    EXPECT_EQ(ksl::Call("instance_number", game::obj::objDebugBlock).Real(), 1050 + 1001);
}

// A "Deltas" of more than 100,000 updates is applied whole: the entity its last update creates
// comes (PushAndSettle waits for it).
TEST_F(HostileWorldTest, ALongDeltasIsAppliedWhole)
{
    EnterWorld();
    std::vector<std::string> many(100001, R"({"event":"playerExhaust","entityId":77777})");
    PushAndSettle(many, 90000);
}

// ---- fuzz ------------------------------------------------------------------------------------

struct Rng {
    uint64_t s;
    uint32_t Next()
    {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(s >> 33);
    }
    uint32_t Below(uint32_t n) { return n ? Next() % n : 0; }
};

int EnvInt(const char* name, int fallback)
{
    const char* v = std::getenv(name);
    return v && *v ? std::atoi(v) : fallback;
}

// Seeds: what the server sends, as JSON texts.
const std::vector<std::string>& Seeds()
{
    static const std::vector<std::string> seeds = {
        R"({"Type":"Ping","Time":1})",
        R"({"Type":"CharacterBanned","reason":"r","time":0})",
        R"({"Type":"World","entities":[{"type":5,"entityId":700,"x":3,"y":3,"worldInd":0,"name":"Rat","hp":3,"maxHp":3,"visible":true}]})",
        R"({"Type":"WorldEntities","entities":[{"type":4,"entityId":701,"x":4,"y":4,"worldInd":0,"itemId":0,"amount":1}]})",
        R"({"Type":"Deltas","deltas":[{"event":"moveSelf","entityId":200,"x":1,"y":0,"face":2}]})",
        R"({"Type":"Deltas","deltas":[{"event":"damageEntity","entityId":200,"damage":3,"buff":false}]})",
        R"({"Type":"Deltas","deltas":[{"event":"create","entity":{"type":2,"entityId":702,"x":5,"y":5,"worldInd":0,"name":"N","sprite":"sprNpc"}}]})",
        R"({"Type":"Deltas","deltas":[{"event":"updateInv","entityId":1,"inv":[{"id":0,"amt":3}],"equip":[-4,-4,-4,-4,-4,-4,-4,-4,-4]}]})",
        R"({"Type":"Deltas","deltas":[{"event":"spawnEffect","target":{"targetPos":{"x":10,"y":10,"worldInd":0}},"sprite":"sprNpc"}]})",
        R"({"Type":"Deltas","deltas":[{"event":"teleportEntity","entityId":200,"x":6,"y":6,"worldInd":0}]})",
        R"({"Type":"Deltas","deltas":[{"event":"delete","entityId":701}]})",
        R"({"Type":"Deltas","deltas":[{"event":"chat","entityId":500,"message":"hi","name":"Other"}]})",
        R"({"Type":"Chunked","key":"f","subStr":"0{\"Type\":\"Ping\",\"Time\":2}","i":1,"of":1})",
    };
    return seeds;
}

// Values of other kinds put in place of a member's value.
const char* const kOddValues[] = {"null", "-1", "1e300", "\"\"", "[]", "{}", "true", "9999999999", "[[[[]]]]", "\"x\"", "0.5"};

// One mutation of a seed: its JSON with a value replaced, a member removed, or its bytes spoilt.
std::string Mutate(Rng& rng, const std::string& seed)
{
    std::string s = seed;
    switch (rng.Below(5)) {
    case 0: {  // a value after a colon replaced by one of another kind
        std::vector<size_t> colons;
        for (size_t i = 0; i < s.size(); ++i)
            if (s[i] == ':') colons.push_back(i);
        if (colons.empty()) break;
        const size_t at = colons[rng.Below(static_cast<uint32_t>(colons.size()))] + 1;
        size_t end = at;
        int depth = 0;
        bool inText = false;
        for (; end < s.size(); ++end) {
            const char c = s[end];
            if (inText) {
                if (c == '\\') ++end;
                else if (c == '"') inText = false;
                continue;
            }
            if (c == '"') inText = true;
            else if (c == '{' || c == '[') ++depth;
            else if (c == '}' || c == ']') {
                if (depth == 0) break;
                --depth;
            } else if (c == ',' && depth == 0) break;
        }
        s = s.substr(0, at) + kOddValues[rng.Below(sizeof kOddValues / sizeof *kOddValues)] + s.substr(end);
        break;
    }
    case 1:  // cut short
        s = s.substr(0, rng.Below(static_cast<uint32_t>(s.size())));
        break;
    case 2:  // bytes flipped
        for (int n = 1 + static_cast<int>(rng.Below(4)); n > 0 && !s.empty(); --n) s[rng.Below(static_cast<uint32_t>(s.size()))] ^= static_cast<char>(1 + rng.Below(255));
        break;
    case 3: {  // a member name changed
        const size_t q = s.find('"', rng.Below(static_cast<uint32_t>(s.size())));
        if (q != std::string::npos && q + 1 < s.size()) s[q + 1] = static_cast<char>('A' + rng.Below(26));
        break;
    }
    default:  // random bytes
        s.clear();
        for (int n = static_cast<int>(rng.Below(40)); n > 0; --n) s += static_cast<char>(rng.Below(256));
    }
    return s;
}

// Texts a WebSocket text frame can carry: bytes that are no UTF-8 become '?'.
std::string Utf8Safe(const std::string& s)
{
    std::string out;
    for (unsigned char c : s) out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

TEST_F(HostileWorldTest, FuzzedServerMessagesNeverEndTheClient)
{
    EnterWorld();
    Rng rng{static_cast<uint64_t>(EnvInt("ZK_HOSTILE_FUZZ_SEED", 71))};
    const int runs = EnvInt("ZK_HOSTILE_FUZZ_RUNS", 400);
    const std::vector<std::string>& seeds = Seeds();
    for (int batch = 0; batch < runs; batch += 20) {
        std::vector<std::string> texts;
        for (int i = 0; i < 20; ++i) {
            std::string s = seeds[rng.Below(static_cast<uint32_t>(seeds.size()))];
            for (int n = 1 + static_cast<int>(rng.Below(3)); n > 0; --n) s = Mutate(rng, s);
            texts.push_back(Utf8Safe(s));
        }
        ASSERT_TRUE(standin.Control("push", Raw(texts, rng.Below(4) == 0))) << "batch " << batch;
        game.Frames(3);
        ASSERT_TRUE(g_bRunning) << "batch " << batch;
    }
    // Every message was received and the client still handles an ordinary one.
    ASSERT_TRUE(standin.Control("push", R"({"message":{"Type":"CharacterBanned","reason":"after the fuzz","time":0}})"));
    EXPECT_TRUE(RunUntil([&] {
        for (const std::string& n : Notices())
            if (n.find(BanNotice("after the fuzz")) != std::string::npos) return true;
        return false;
    }));
    ASSERT_TRUE(g_bRunning);
}

TEST_F(HostileWebTest, FuzzedWebAnswersNeverEndTheClient)
{
    StartGame();
    Rng rng{static_cast<uint64_t>(EnvInt("ZK_HOSTILE_FUZZ_SEED", 74))};
    const int runs = EnvInt("ZK_HOSTILE_FUZZ_RUNS", 400) / 10;
    const std::vector<std::string> seeds = {
        R"({"Type":"GotAccount","accountId":[{"id":1,"name":"Tester","level":8}],"lobbyPort":1})",
        R"({"Type":"CharacterBanned","reason":"r","time":0})",
        R"({"Type":"online","online":3,"version":"4.1.5"})",
        R"({"Type":"WrongCredential"})",
        R"({"Type":"CreationSuccess"})",
    };
    const int statuses[] = {200, 200, 200, 400, 401, 402, 403, 409, 500, 502, 504, 302};
    for (int i = 0; i < runs; ++i) {
        std::string body = seeds[rng.Below(static_cast<uint32_t>(seeds.size()))];
        // Keep the lobby port unreachable so that no accepted answer starts a game connection.
        for (int n = 1 + static_cast<int>(rng.Below(2)); n > 0; --n) body = Mutate(rng, body);
        Answer("/login", statuses[rng.Below(sizeof statuses / sizeof *statuses)], Utf8Safe(body));
        ASSERT_TRUE(AnsweredLogIn()) << body;
        ASSERT_TRUE(g_bRunning) << body;
        if (g_RoomIndex != game::rm::rmLogin) {
            ASSERT_TRUE(RunUntil([] { return g_RoomIndex == game::rm::rmLogin; }, 5000));
        }
    }
}

}  // namespace

// A ban's reason is shown as text whatever its kind, from the game server and from the web API.
TEST_F(HostileTest, ABanReasonOfAnyKindIsShownAsText)
{
    StartGame();
    LogIn(false);
    ASSERT_TRUE(EnterCharacter());
    ASSERT_TRUE(standin.Control("push", R"({"message":{"Type":"CharacterBanned","reason":5,"time":0}})"));
    EXPECT_TRUE(RunUntil([&] {
        for (const std::string& n : Notices())
            if (n.find(BanNotice("5")) != std::string::npos) return true;
        return false;
    }));
}

// A ban from the game server without its time or reason, or with a time that is a text, is
// skipped with its debug line: no notice with a time or reason of the client's own.
TEST_F(HostileTest, ABanWithoutItsTimeOrReasonIsSkipped)
{
    StartGame();
    LogIn(false);
    ASSERT_TRUE(EnterCharacter());
    for (const char* ban : {R"({"Type":"CharacterBanned","reason":"r"})", R"({"Type":"CharacterBanned","time":0})",
                            R"({"Type":"CharacterBanned","reason":"r","time":"soon"})"})
        ASSERT_TRUE(standin.Control("push", std::string("{\"message\":") + ban + "}"));
    ASSERT_TRUE(standin.Control("push", R"({"message":{"Type":"CharacterBanned","reason":"after them","time":0}})"));
    ASSERT_TRUE(RunUntil([&] { return !Notices().empty(); }));
    game.Frames(3);
    ASSERT_EQ(Notices().size(), 1u) << "only the whole ban is shown";
    EXPECT_NE(Notices()[0].find(BanNotice("after them")), std::string::npos) << Notices()[0];
    EXPECT_TRUE(DebugContains("Skipped server value of \"CharacterBanned\" time: missing, the message skipped"));
    EXPECT_TRUE(DebugContains("Skipped server value of \"CharacterBanned\" reason: missing, the message skipped"));
    EXPECT_TRUE(g_bRunning);
}

TEST_F(HostileWebTest, AWebBanReasonOfAnyKindIsShownAsText)
{
    StartGame();
    Answer("/login", 200, R"({"Type":"CharacterBanned","reason":5,"time":0})");
    ASSERT_TRUE(AnsweredLogIn());
    const std::vector<std::string> notices = Notices();
    ASSERT_FALSE(notices.empty());
    EXPECT_NE(notices.back().find(BanNotice("5")), std::string::npos) << notices.back();
}
