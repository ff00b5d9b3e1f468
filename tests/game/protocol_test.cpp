// The game connection against the stand-in game server on 127.0.0.1: log-in to connection,
// "ReqAccount", the Ping every second, the envelope of server messages (sequence numbers,
// chunked pieces with and without compression, large, binary and zero-terminated messages),
// the notices that pass before the character arrives, connection failures, and the sender.
#include <arpa/inet.h>
#include <json-c/json.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Main.h"
#include "ProtocolFixture.h"
#include "game/GameAssets.h"

using gametest::StandinRecord;
using ksl::Value;

KSL_DECLARE_SCRIPT(scrSend);

namespace {

std::string Quote(const std::string& text)
{
    json_object* s = json_object_new_string_len(text.data(), static_cast<int>(text.size()));
    std::string out = json_object_to_json_string_ext(s, JSON_C_TO_STRING_PLAIN);
    json_object_put(s);
    return out;
}

// A server message that reaches a visible outcome before the character arrives: the ban notice
// naming the reason.
std::string Probe(const std::string& reason)
{
    return "{\"Type\":\"CharacterBanned\",\"reason\":" + Quote(reason) + ",\"time\":0}";
}

std::string BanNotice(const std::string& reason)
{
    return "[System Message]\n\nYour character is banned.\nReason: " + reason + "\nTime Left: ";
}

// A port on 127.0.0.1 that nothing listens on.
int ClosedPort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t n = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
        close(fd);
        return 1;
    }
    close(fd);
    return ntohs(a.sin_port);
}

std::string Letters(size_t n)
{
    std::string s;
    uint32_t x = 12345;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        s += static_cast<char>('a' + (x >> 16) % 26);
    }
    return s;
}

json_object* Parse(const std::string& text) { return json_tokener_parse(text.c_str()); }

class ConnectionTest : public gametest::ProtocolTest {};

TEST_F(ConnectionTest, LogInConnectsAsksForTheAccountAndPingsEverySecond)
{
    StartGame();
    LogIn();
    const Value account = ksl::Global("Account");
    ASSERT_EQ(account.Length(), 1);
    EXPECT_EQ(account.At(0).Get("name").Text(), "Tester");
    EXPECT_EQ(ksl::Global("LOBBY_PORT").Real(), standin.GamePort());
    EXPECT_GE(ksl::Global("clientSocket").Real(), 0);

    const std::vector<StandinRecord> asks = GameRequests("ReqAccount");
    ASSERT_EQ(asks.size(), 1u);
    json_object* ask = Parse(asks[0].body);
    ASSERT_NE(ask, nullptr);
    json_object *version = nullptr, *ids = nullptr;
    ASSERT_TRUE(json_object_object_get_ex(ask, "version", &version));
    EXPECT_STREQ(json_object_get_string(version), "4.1.5");
    ASSERT_TRUE(json_object_object_get_ex(ask, "accountId", &ids));
    ASSERT_TRUE(json_object_is_type(ids, json_type_array));
    EXPECT_EQ(json_object_array_length(ids), 1u) << "the account value of the log-in answer, whole";
    json_object_put(ask);

    // Three seconds of steps (and half of one more) after the connect: three Pings, a second apart.
    const int room_speed = static_cast<int>(ksl::Global("room_speed").Real());
    ASSERT_EQ(room_speed, 60);
    ASSERT_TRUE(RunUntil([&] { return framesRun - connectFrame >= 3 * room_speed + room_speed / 2; }));
    // Requests leave in order: once this one has arrived, every Ping sent before it has too.
    EXPECT_GT(ksl::CallScript(&ksl_Script_scrSend, ksl::Struct({{"Type", "Marker"}}), Value()).Real(), 0);
    ASSERT_TRUE(RunUntil([&] { return !GameRequests("Marker").empty(); }));
    EXPECT_EQ(GameRequests("Ping").size(), 3u);
    // Before the character's "ResChar" the echoes are dropped; after it they measure the round trip.
    EXPECT_EQ(ksl::Global("Ping").Real(), 0);
    ASSERT_TRUE(EnterCharacter());
    ASSERT_TRUE(RunUntil([] { return ksl::Global("Ping").Real() != 0; }));
    EXPECT_GT(ksl::Global("Ping").Real(), 0);
    EXPECT_TRUE(Notices().empty());
}

TEST_F(ConnectionTest, EnvelopeFixturesEachReachTheDispatcherOnce)
{
    StartGame();
    LogIn(false);
    // The probes are notices of the game server, which it handles once the character has come.
    ASSERT_TRUE(EnterCharacter());
    ASSERT_TRUE(RunUntil([] { return g_RoomIndex != game::rm::rmCharacters; })) << "the world's room";
    const int roomBefore = g_RoomIndex;
    const std::string large = Letters(200000);
    const std::string huge(1 << 20, 'x');
    struct Case {
        std::string name;
        std::string push;                  // the control body
        std::vector<std::string> reasons;  // the notices it must give, in order
    };
    std::vector<Case> cases = {
        {"plain", "{\"message\":" + Probe("plain") + "}", {"plain"}},
        {"compressed_pieces", "{\"message\":" + Probe("compressed") + ",\"chunked\":true,\"pieceSize\":8}", {"compressed"}},
        {"uncompressed_pieces", "{\"message\":" + Probe("flat") + ",\"chunked\":true,\"compressed\":false,\"pieceSize\":8}",
         {"flat"}},
        {"one_piece", "{\"message\":" + Probe("single") + ",\"chunked\":true,\"pieceSize\":100000}", {"single"}},
        {"two_keys_interleaved",
         "{\"messages\":[" + Probe("first") + "," + Probe("other") + "],\"chunked\":true,\"pieceSize\":8}", {"first", "other"}},
        {"large_in_pieces", "{\"message\":" + Probe(large) + ",\"chunked\":true,\"pieceSize\":4096}", {large}},
        {"large_plain", "{\"message\":" + Probe(huge) + "}", {huge}},
        {"binary_frame", "{\"raw\":[" + Quote(Probe("binary")) + "],\"binary\":true}", {"binary"}},
        {"zero_byte_ends_the_text", "{\"raw\":[" + Quote(Probe("zero") + std::string(1, '\0') + "not json") + "]}", {"zero"}},
        {"utf8_text", "{\"message\":" + Probe("Gr\xC3\xBC\xC3\x9F" "e \xE2\x9C\x93") + ",\"chunked\":true,\"pieceSize\":5}",
         {"Gr\xC3\xBC\xC3\x9F" "e \xE2\x9C\x93"}},
        // "i" is only compared with "of": pieces numbered from 0 join like any others.
        {"pieces_numbered_from_zero",
         "{\"raw\":[" + Quote(R"({"Type":"Chunked","key":"z","subStr":"0{\"Type\":\"CharacterBanned\",","i":0,"of":1})") + "," +
             Quote(R"({"Type":"Chunked","key":"z","subStr":"\"reason\":\"zero\",\"time\":0}","i":1,"of":1})") + "]}",
         {"zero"}},
        {"empty_message_is_ignored", "{\"raw\":[\"\"]}", {}},
        // A world update before the character: dropped without a trace.
        {"world_traffic_before_the_character", "{\"message\":{\"Type\":\"Deltas\",\"deltas\":[{\"event\":\"create\"}]}}", {}},
    };
    // The flag is read as a number: every digit above "0" stands for Base64 of zlib data.
    for (char flag = '2'; flag <= '9'; ++flag)
        cases.push_back({std::string("flag_") + flag, "{\"message\":" + Probe(std::string("flag ") + flag) +
                                                          ",\"chunked\":true,\"pieceSize\":8,\"flag\":\"" + flag + "\"}",
                         {std::string("flag ") + flag}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = Notices().size();
        ASSERT_TRUE(standin.Control("push", c.push));
        // The last case of each kind is followed by a probe, so that "nothing" is seen as such.
        ASSERT_TRUE(standin.Control("push", "{\"message\":" + Probe("after " + c.name) + "}"));
        ASSERT_TRUE(RunUntil([&] { return Notices().size() >= before + c.reasons.size() + 1; }));
        std::vector<std::string> expected;
        for (const std::string& r : c.reasons) expected.push_back(BanNotice(r));
        expected.push_back(BanNotice("after " + c.name));
        const std::vector<std::string> all = Notices();
        const std::vector<std::string> got(all.begin() + before, all.end());
        EXPECT_EQ(got, expected);
    }
    // Every piece was gathered and released.
    EXPECT_EQ(ksl::Call("ds_map_size", ksl::Get(Client(), "stringParse")).Real(), 0);
    EXPECT_EQ(g_RoomIndex, roomBefore) << "the ban notice of the game server changes no room";
    EXPECT_FALSE(DebugContains("seq difference")) << "the server numbered its messages 0, 1, 2, ...";
}

TEST_F(ConnectionTest, SequenceNumbersAreCheckedAndOnlyReported)
{
    StartGame();
    LogIn(false);
    ASSERT_TRUE(EnterCharacter());
    StopPings();
    game.Frames(10);
    // The messages of the entry numbered from 0 on; the next follows on.
    const double first = ksl::Global("packetSeq").Real();
    ASSERT_GE(first, 0);
    ASSERT_TRUE(standin.Control("push", "{\"message\":" + Probe("next") + "}"));
    ASSERT_TRUE(RunUntil([&] { return Notices().size() == 1; }));
    EXPECT_EQ(ksl::Global("packetSeq").Real(), first + 1);
    // A jump to 90: one line, the message handled, and 90 is the new last number.
    ASSERT_TRUE(standin.Control("push", "{\"message\":" + Probe("jump") + ",\"seqValue\":90}"));
    ASSERT_TRUE(RunUntil([&] { return Notices().size() == 2; }));
    EXPECT_EQ(ksl::Global("packetSeq").Real(), 90);
    EXPECT_TRUE(DebugContains("seq difference: client: " + Value(first + 1).Text() + ", server: 90"));
    // Without "seq" the last number stays; the next numbered message (91) follows on from it.
    ASSERT_TRUE(standin.Control("push", "{\"message\":" + Probe("unnumbered") + ",\"seq\":false}"));
    ASSERT_TRUE(RunUntil([&] { return Notices().size() == 3; }));
    EXPECT_EQ(ksl::Global("packetSeq").Real(), 90);
    // Pieces are numbered one by one: 91, 92, ... without a difference.
    ASSERT_TRUE(standin.Control("push", "{\"message\":" + Probe("pieces") + ",\"chunked\":true,\"pieceSize\":20}"));
    ASSERT_TRUE(RunUntil([&] { return Notices().size() == 4; }));
    EXPECT_GT(ksl::Global("packetSeq").Real(), 91);
    int lines = 0;
    for (const std::string& line : DebugLines()) lines += line.find("seq difference") != std::string::npos;
    EXPECT_EQ(lines, 1);
    EXPECT_EQ(Notices().back(), BanNotice("pieces"));
}

TEST_F(ConnectionTest, NoticesOfTheGameServerWaitForTheCharacterAndCloseRestarts)
{
    StartGame();
    LogIn(false);
    // Before "ResChar" every other message is dropped without a trace, the notices included.
    const std::string before[] = {
        R"({"Type":"WrongVersion"})",
        R"({"Type":"AlreadyIn"})",
        R"({"Type":"Ping","Time":-100000})",
        R"({"Type":"CharacterBanned","reason":"early","time":0})",
        R"({"Type":"Close","reason":"early"})",
    };
    MarkClient();
    for (const std::string& m : before) ASSERT_TRUE(standin.Control("push", "{\"message\":" + m + "}"));
    const int frame = framesRun;
    ASSERT_TRUE(RunUntil([&] { return framesRun - frame > 30; }));
    EXPECT_TRUE(Notices().empty());
    EXPECT_EQ(ksl::Global("Ping").Real(), 0) << "an echo before the character is dropped";
    EXPECT_FALSE(ClientIsNew()) << "a \"Close\" before the character restarts nothing";
    EXPECT_EQ(g_RoomIndex, game::rm::rmCharacters);
    ASSERT_TRUE(EnterCharacter());
    ASSERT_TRUE(standin.Control("push", "{\"message\":{\"Type\":\"WrongVersion\"}}"));
    ASSERT_TRUE(standin.Control("push", "{\"message\":{\"Type\":\"AlreadyIn\"}}"));
    ASSERT_TRUE(standin.Control("push", "{\"message\":{\"Type\":\"Ping\",\"Time\":-100000}}"));
    ASSERT_TRUE(RunUntil([&] { return Notices().size() == 2; }));
    EXPECT_EQ(Notices()[0], "[System Message]\nYou have the wrong version installed. Please make sure you are on the latest version");
    EXPECT_EQ(Notices()[1], "[System Message]\nThe character already exists in this world. Maybe you have already logged in");
    ASSERT_TRUE(RunUntil([&] { return ksl::Global("Ping").Real() >= 100000; })) << "current_time - Time of the echo";

    // A "Close" without its reason is skipped: no notice, no restart.
    MarkClient();
    ASSERT_TRUE(standin.Control("push", "{\"message\":{\"Type\":\"Close\"}}"));
    ASSERT_TRUE(RunUntil([&] { return DebugContains("Skipped server value of \"Close\" reason: missing, the message skipped"); }));
    game.Frames(5);
    EXPECT_EQ(Notices().size(), 2u);
    EXPECT_FALSE(ClientIsNew());

    ASSERT_TRUE(standin.Control("push", "{\"message\":{\"Type\":\"Close\",\"reason\":\"server restart\"}}"));
    ASSERT_TRUE(RunUntil([&] { return Notices().size() == 3; }));
    EXPECT_EQ(Notices()[2], "[System Message]\nYou have been disconnected. Reason: server restart");
    // The game starts over: a new connection object with fresh globals, back at the log-in room.
    ASSERT_TRUE(RunUntil([&] { return ClientIsNew() && g_RoomIndex == game::rm::rmLogin; }));
    EXPECT_EQ(ksl::Global("Account"), Value(false));
    EXPECT_EQ(ksl::Global("clientSocket").Real(), -1);
    EXPECT_EQ(ksl::Global("packetSeq").Real(), -1);
}

// A Ping echo without a time of its own (missing, a text, null) would show the whole clock as the
// ping: it is skipped and reported once, and the last measured ping stays.
TEST_F(ConnectionTest, APingEchoWithoutItsTimeIsSkipped)
{
    StartGame();
    LogIn(false);
    ASSERT_TRUE(EnterCharacter());
    ASSERT_TRUE(standin.Control("push", "{\"message\":{\"Type\":\"Ping\",\"Time\":-100000}}"));
    ASSERT_TRUE(RunUntil([&] { return ksl::Global("Ping").Real() >= 100000; }));
    const double measured = ksl::Global("Ping").Real();
    ASSERT_GE(measured, 100000);
    for (const char* time : {"", ",\"Time\":\"soon\"", ",\"Time\":null"})
        ASSERT_TRUE(standin.Control("push", std::string("{\"message\":{\"Type\":\"Ping\"") + time + "}}"));
    ASSERT_TRUE(standin.Control("push", "{\"message\":{\"Type\":\"WrongVersion\"}}"));
    ASSERT_TRUE(RunUntil([&] { return Notices().size() == 1; })) << "the messages after them are still handled";
    EXPECT_LT(std::fabs(ksl::Global("Ping").Real() - measured), 50000) << "the echoes without a time changed nothing";
    EXPECT_TRUE(DebugContains("Skipped server value of \"Ping\" Time: missing, the message skipped"));
}

// A connection attempt that fails later (nothing listens on the port) still gets its "ReqAccount"
// sent; the send fails, and with no local player yet nothing is shown: the client stays at the
// character list, its Ping going on (and failing silently) every second.
TEST_F(ConnectionTest, AConnectionThatFailsLeavesTheClientSilentlyAtTheCharacterList)
{
    StartGame();
    const int closed = ClosedPort();
    const std::string row = "{\"id\":1,\"name\":\"Tester\",\"level\":8}";
    ASSERT_TRUE(standin.Control("answer", "{\"path\":\"/login\",\"status\":200,\"json\":{\"Type\":\"GotAccount\",\"accountId\":[" +
                                              row + "],\"lobbyPort\":" + std::to_string(closed) + "}}"));
    CInstance* client = Client();
    const Value id = HttpSend("POST", "/login", ksl::Struct({{"E", "a@example.org"}, {"P", "pw"}, {"V", "4.1.5"}}));
    ASSERT_TRUE(RunUntil([&] { return Answered(id); }));
    ASSERT_TRUE(RunUntil([] { return g_RoomIndex == game::rm::rmCharacters; }));
    const int frame = framesRun;
    ASSERT_TRUE(RunUntil([&] { return framesRun - frame > 150; }));
    EXPECT_TRUE(Notices().empty()) << "the failed sends are silent before the character is chosen";
    EXPECT_EQ(g_RoomIndex, game::rm::rmCharacters);
    EXPECT_EQ(Client(), client);
    double alarm = -1;
    ksl::With(Value(client), [&](CInstance*) { alarm = ksl::Builtin("alarm", 0).Real(); });
    EXPECT_GT(alarm, 0) << "the Ping alarm keeps running";
    EXPECT_TRUE(GameRequests("ReqAccount").empty());
    EXPECT_TRUE(g_bRunning);
}

TEST_F(ConnectionTest, AnAccountWithoutCharactersStaysInTheLogInRoom)
{
    StartGame();
    ASSERT_TRUE(standin.Control("answer", "{\"path\":\"/login\",\"status\":200,\"json\":{\"Type\":\"GotAccount\",\"accountId\":[],"
                                          "\"lobbyPort\":" + std::to_string(standin.GamePort()) + "}}"));
    const Value id = HttpSend("POST", "/login", ksl::Struct({{"E", "a@example.org"}, {"P", "pw"}, {"V", "4.1.5"}}));
    ASSERT_TRUE(RunUntil([&] { return Answered(id); }));
    const int frame = framesRun;
    ASSERT_TRUE(RunUntil([&] { return framesRun - frame > 5; }));
    EXPECT_EQ(g_RoomIndex, game::rm::rmLogin);
    EXPECT_EQ(ksl::Global("clientSocket").Real(), -1);
    EXPECT_EQ(ksl::Global("Account").Length(), 0);
}

// A connect that cannot even start (a game host the socket cannot take) writes its status to the
// debug output and destroys the connection object (its Clean Up destroys the socket); the player
// sees nothing, and no Ping is tried.
TEST_F(ConnectionTest, AConnectThatCannotStartIsWrittenOutAndTheConnectionObjectGoes)
{
    StartGame(0, "{\"configuration\": \"Development\", \"webHost\": \"127.0.0.1\", \"webPort\": " +
                     std::to_string(standin.WebPort()) + ", \"gameHost\": \"ftp://127.0.0.1\"}");
    const Value id = HttpSend("POST", "/login", ksl::Struct({{"E", "a@example.org"}, {"P", "pw"}, {"V", "4.1.5"}}));
    ASSERT_TRUE(RunUntil([&] { return Client() == nullptr; }));
    EXPECT_TRUE(DebugContains("Could Not Connect:-1"));
    const int frame = framesRun;
    ASSERT_TRUE(RunUntil([&] { return framesRun - frame > 90; }));
    EXPECT_EQ(g_RoomIndex, game::rm::rmCharacters);
    EXPECT_TRUE(Notices().empty());
    EXPECT_TRUE(GameRequests("Ping").empty());
    EXPECT_TRUE(g_bRunning);
}

// A second log-in answer while the client is at the character list writes the account to the
// debug output and nothing more: no room change and no second connection.
TEST_F(ConnectionTest, ASecondLogInAnswerAtTheCharacterListOpensNoSecondConnection)
{
    StartGame();
    LogIn(false);
    const double socket = ksl::Global("clientSocket").Real();
    const std::string row = "{\"id\":2,\"name\":\"Second\",\"level\":3}";
    ASSERT_TRUE(standin.Control("answer", "{\"path\":\"/login\",\"status\":200,\"json\":{\"Type\":\"GotAccount\",\"accountId\":[" +
                                              row + "],\"lobbyPort\":" + std::to_string(standin.GamePort()) + "}}"));
    const size_t lines = DebugLines().size();
    const Value id = HttpSend("POST", "/login", ksl::Struct({{"E", "a@example.org"}, {"P", "pw"}, {"V", "4.1.5"}}));
    ASSERT_TRUE(RunUntil([&] { return Answered(id); }));
    const int frame = framesRun;
    ASSERT_TRUE(RunUntil([&] { return framesRun - frame > 30; }));
    EXPECT_EQ(g_RoomIndex, game::rm::rmCharacters);
    EXPECT_EQ(ksl::Global("clientSocket").Real(), socket);
    EXPECT_EQ(ksl::Global("Account").At(0).Get("name").Text(), "Second") << "the answer's account is kept";
    bool logged = false;
    const std::vector<std::string> all = DebugLines();
    for (size_t i = lines; i < all.size(); ++i) logged |= all[i].find("Second") != std::string::npos;
    EXPECT_TRUE(logged) << "the account written to the debug output";
    EXPECT_EQ(GameRequests("ReqAccount").size(), 1u);
    EXPECT_TRUE(Notices().empty());
}

// No event tells a client of the server's close: without a player nothing changes; the socket is
// kept and the Pings go on, failing silently.
TEST_F(ConnectionTest, TheServerClosingTheConnectionChangesNothingWithoutAPlayer)
{
    StartGame();
    LogIn();
    const double socket = ksl::Global("clientSocket").Real();
    const int room = g_RoomIndex;
    ASSERT_TRUE(standin.Control("close", "{}"));
    ASSERT_TRUE(RunUntil([&] { return DebugContains("Lost connection to"); }));
    const int frame = framesRun;
    ASSERT_TRUE(RunUntil([&] { return framesRun - frame > 150; }));
    EXPECT_TRUE(Notices().empty());
    EXPECT_EQ(ksl::Global("clientSocket").Real(), socket);
    double alarm = -1;
    ksl::With(Value(Client()), [&](CInstance*) { alarm = ksl::Builtin("alarm", 0).Real(); });
    EXPECT_GT(alarm, 0) << "the Ping alarm still runs";
    EXPECT_TRUE(DebugContains("Attempted to send packet on closed WebSocket"));
    EXPECT_EQ(g_RoomIndex, room);
}

TEST_F(ConnectionTest, TheSenderWritesOneMessageOfJsonTextAndRestartsWhenAPlayerLosesTheConnection)
{
    StartGame();
    // The caller (here the connection object) keeps each result in its own res.
    auto send = [&] {
        ksl::Set(Client(), "res", 99);
        Value result;
        ksl::With(Value(Client()), [&](CInstance*) {
            result = ksl::CallScript(&ksl_Script_scrSend, ksl::Struct({{"Type", "Ping"}, {"Time", 1234}}), Value());
        });
        EXPECT_EQ(ksl::Get(Client(), "res").Real(), result.Real());
        return result;
    };
    // Before any connection: nothing is sent, nothing is shown.
    EXPECT_LT(send().Real(), 0);
    EXPECT_TRUE(Notices().empty());

    LogIn(false);
    const Value sent = send();
    ASSERT_TRUE(RunUntil([&] { return !GameRequests("Ping").empty(); }));
    const StandinRecord ping = GameRequests("Ping")[0];
    EXPECT_EQ(sent.Real(), static_cast<double>(ping.raw.size()));
    EXPECT_TRUE(ping.binary);
    EXPECT_EQ(ping.raw.find('\0'), std::string::npos);
    json_object* parsed = Parse(ping.raw);
    ASSERT_NE(parsed, nullptr) << ping.raw;
    EXPECT_EQ(json_object_object_length(parsed), 2);
    json_object *type = nullptr, *time = nullptr;
    ASSERT_TRUE(json_object_object_get_ex(parsed, "Type", &type) && json_object_object_get_ex(parsed, "Time", &time));
    EXPECT_STREQ(json_object_get_string(type), "Ping");
    EXPECT_EQ(json_object_get_double(time), 1234);
    json_object_put(parsed);

    // The server closes the connection: no event tells of it, so nothing changes until a send
    // fails.
    const int room = g_RoomIndex;
    // No Ping until the test asks for one.
    ksl::With(Value(Client()), [](CInstance*) { ksl::SetBuiltin("alarm", 100000, 0); });
    ASSERT_TRUE(standin.Control("close", "{}"));
    ASSERT_TRUE(RunUntil([&] { return DebugContains("Lost connection to"); }));
    EXPECT_EQ(g_RoomIndex, room);
    EXPECT_TRUE(Notices().empty());
    // In the game (a local player exists); a stand-in for the local player: any instance with a
    // world.
    ksl::Set(Client(), "worldInd", 0);
    ksl::SetGlobal("playerIns", Value(Client()));
    MarkClient();
    EXPECT_FALSE(ClientIsNew());
    // The next Ping finds the connection gone: the player is told once, and the game starts over.
    ksl::With(Value(Client()), [](CInstance*) { ksl::SetBuiltin("alarm", 1, 0); });
    ASSERT_TRUE(RunUntil([&] { return ClientIsNew() && g_RoomIndex == game::rm::rmLogin; }));
    const std::string lost = "Failed to send data to the server. You are disconnected";
    ASSERT_EQ(Notices().size(), 1u);
    EXPECT_EQ(Notices()[0], lost);
    EXPECT_EQ(ksl::Global("playerIns").Real(), -4);
    const int restarted = framesRun;
    ASSERT_TRUE(RunUntil([&] { return framesRun - restarted > 5; }));  // the notice answered

    // A send that fails while a player exists: each failed send tells the player, and the game
    // restarts once.
    ksl::Set(Client(), "worldInd", 0);
    ksl::SetGlobal("playerIns", Value(Client()));
    MarkClient();
    for (int i = 0; i < 2; ++i)
        EXPECT_LT(ksl::CallScript(&ksl_Script_scrSend, ksl::Struct({{"Type", "Attack"}}), Value()).Real(), 0);
    // The notices queue up; the restart ends the game before the second is shown.
    ASSERT_GE(Notices().size(), 2u);
    EXPECT_EQ(Notices()[1], lost);
    ASSERT_TRUE(RunUntil([&] { return ClientIsNew() && g_RoomIndex == game::rm::rmLogin; }));
    EXPECT_EQ(ksl::Global("playerIns").Real(), -4);
}

}  // namespace
