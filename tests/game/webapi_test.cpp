// The web API against the stand-in on 127.0.0.1: the address and headers of a request, every
// answer row (HTTP status, "Type", body present) with its notice and its effect, the status poll,
// an unreachable and a slow web service, and every answer acted on, whichever request it answers.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ctime>
#include <string>
#include <vector>

#include "Files/Room/Room_Main.h"
#include "Host/Dialog/Host_Dialog.h"
#include "ProtocolFixture.h"
#include "game/GameAssets.h"
#include "game/Support/GameConfig.h"
#include "game/scripts/Protocol.h"

using ksl::Value;

namespace {

// Finds a loopback port that nothing listens on: the system picks a free one, its number is read
// back, and the socket is closed again. The unreachable-service test starts the game with the
// result.
int ClosedPort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    // Value-initialising leaves sin_port at 0, which asks bind to choose a free port.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    // Returned as it is when bind or getsockname fails, so the caller gets a usable number in
    // either case.
    int port = 1;
    // The order matters: the chosen port exists only after bind has succeeded, and it has to be
    // read while the socket is still open.
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0)
        port = ntohs(a.sin_port);
    // listen was never called, so a later connection to this port finds no listener.
    close(fd);
    return port;
}

class WebApiTest : public gametest::ProtocolTest {
protected:
    // instance_exists does not count deactivated instances, so false here means deactivated or
    // absent.
    bool LogInButtonActive() { return ksl::Call("instance_exists", game::obj::btnLogin).Bool(); }
    void DeactivateLogInButton()
    {
        ksl::Call("instance_deactivate_object", game::obj::btnLogin);
        ASSERT_FALSE(LogInButtonActive());
    }
    // Queues the stand-in's answer to the next request to path ("close" for none at all).
    void Answer(const std::string& path, int status, const char* body)
    {
        // The path goes in unescaped, so it must hold no quote or backslash; the body is escaped
        // by QuoteJson. The closing brace is added at the Control call.
        std::string control = "{\"path\":\"" + path + "\"";
        // A null body sends the same control text as an empty one. Closing the connection without
        // an answer needs the "close" member, which the test for that case sends itself.
        if (body) control += ",\"status\":" + std::to_string(status) + ",\"body\":" + QuoteJson(body);
        else control += ",\"status\":" + std::to_string(status) + ",\"body\":\"\"";
        ASSERT_TRUE(standin.Control("answer", control + "}"));
    }
    // Escapes quotes and backslashes and nothing else, so the text must be free of line breaks and
    // other control characters. For example {"a":1} becomes "{\"a\":1}".
    static std::string QuoteJson(const std::string& text)
    {
        std::string out = "\"";
        for (char c : text) {
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        return out + "\"";
    }
};

TEST_F(WebApiTest, RequestsGoToTheConfiguredAddressWithTheHostHeaderAndAJsonBody)
{
    StartGame();
    const std::string port = std::to_string(standin.WebPort());
    EXPECT_EQ(game::WebApiAddress("Development", "/login"), "http://127.0.0.1:" + port + "/login");
    EXPECT_EQ(game::WebApiAddress("Prod", "/login"), "https://127.0.0.1/login");
    // Confirms which of the two forms the request below will use.
    EXPECT_EQ(ksl::Call("os_get_config").Text(), "Development");

    const Value id = HttpSend("POST", "/recover", ksl::Struct({{"E", "someone@example.org"}}));
    ASSERT_GE(id.Real(), 0);
    ASSERT_TRUE(RunUntil([&] { return Answered(id); }));
    // Beside the status panel's own poll.
    std::vector<gametest::StandinRecord> all;
    for (const gametest::StandinRecord& r : Requests())
        if (r.type != "GET /online") all.push_back(r);
    // Fatal, because the checks below index the first element.
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].type, "POST /recover");
    EXPECT_EQ(all[0].host, "127.0.0.1") << "the host name alone, without the port";
    EXPECT_EQ(all[0].body, R"({"E":"someone@example.org"})");
    EXPECT_EQ(Notices(), std::vector<std::string>({"[System Message]\nIf your email was correct, please check your email for the new password"}));
}

// Runs the whole table in one game. Status and "Type" count together: MissingBody gives the
// empty-fields notice at 400 but the internal-error notice at 500, and WrongCredential has a
// notice at 401 and none at 400.
TEST_F(WebApiTest, EachAnswerRowGivesItsNoticeAndItsEffect)
{
    StartGame();
    // The last two effects both end in the log-in room; what tells them apart is whether the
    // client object is a new one.
    enum Effect { kNone, kBackToLogIn, kRestart };
    // Milliseconds since the epoch, the unit of the ban's "time" member.
    const double now = static_cast<double>(std::time(nullptr)) * 1000.0;
    // The ban ends in 279000 seconds: 3 days, 5 hours and 30 minutes. The spare half hour keeps
    // the shown text at "3d 5h" although time passes before the notice is built; without it the
    // text would drop to "3d 4h".
    const std::string banned = "{\"Type\":\"CharacterBanned\",\"reason\":\"cheating\",\"time\":" +
                               std::to_string(static_cast<long long>(now + (3 * 86400 + 5 * 3600 + 30 * 60) * 1000.0)) + "}";
    const std::string wrongVersion =
        "[System Message]\n\nYour client version is too old.\nPlease update it.\n\nIf you keep seeing this warning, contact "
        "administration via email:\n " + game::ConfigText("supportEmail") +
        "\nFurther more, feel free to open a support ticket in our discord:\n" + game::ConfigText("discordUrl");
    struct Row {
        const char* name;
        int status;
        std::string body;
        std::string notice;  // "" for none
        Effect effect;
    } rows[] = {
        {"banned", 200, banned, "[System Message]\n\nYour character is banned.\nReason: cheating\nTime Left: 3d 5h", kBackToLogIn},
        {"wrong_version", 200, R"({"Type":"WrongVersion"})", wrongVersion, kNone},
        {"password_reset", 200, R"({"Type":"PasswordReset"})",
         "[System Message]\nIf your email was correct, please check your email for the new password", kNone},
        {"password_updated", 200, R"({"Type":"PasswordUpdated"})",
         "[System Message]\nPassword update successful. Please use the new password for now on", kNone},
        {"character_created", 200, R"({"Type":"CreationCharacterSuccess"})", "[System Message]\nCharacter created successfully.",
         kRestart},
        {"account_created", 200, R"({"Type":"CreationSuccess"})",
         "[System Message]\nAccount created successfully.\n\nBy creating an account you automatically ACCEPT our TERMS AND USE "
         "\nand our PRIVACY POLICY.\n\nPlease verify your email before you can play",
         kRestart},
        {"unknown_type", 200, R"({"Type":"Whatever"})", "", kNone},
        {"not_json", 200, "not json", "", kNone},
        {"an_array", 200, "[1,2]", "", kNone},
        {"no_type", 200, R"({"online":3})", "", kNone},
        {"no_body", 200, "", "", kNone},
        {"missing_body", 400, R"({"Type":"MissingBody"})", "[System Message]\nPlease fill in all fields", kNone},
        {"400_other_type", 400, R"({"Type":"WrongCredential"})", "", kNone},
        {"not_verified", 401, R"({"Type":"NotVerified"})",
         "[System Message]\nPlease verify your email by clicking the link inside the email that was sent to you at the time "
         "of registration.\nCheck SPAM folder.",
         kNone},
        {"wrong_credential", 401, R"({"Type":"WrongCredential"})", "[System Message]\nUsername / Password is incorrect", kNone},
        {"401_with_an_account", 401, R"({"Type":"GotAccount","accountId":[{"id":1}],"lobbyPort":1})", "", kNone},
        {"wrong_name", 402, R"({"Type":"WrongRegUsrName"})",
         "[System Message]\n\nYour character name must meet the following:\n-Minimum 1 capital letter.\n-No symbols, numbers "
         "or spaces.\n-Minimum 3 characters.\n-Maximum 10 characters.\n\nIf everything seems fine and you keep seeing this "
         "message, try clicking 'OK' onto the pop-up window.",
         kNone},
        {"wrong_email", 403, R"({"Type":"WrongRegUsrEmail"})",
         "[System Message]\n\nYour email must meet the following:\n-No spaces.\nNo symbols.\n\nIf your email seems to be "
         "correct, try clicking button 'OK' onto the pop-up window.",
         kNone},
        {"username_exists", 409, R"({"Type":"UsernameExists"})", "[System Message]\nUsername already exists. Please pick another name",
         kNone},
        {"email_exists", 409, R"({"Type":"EmailExists"})", "[System Message]\nEmail already exists. Maybe you want to login instead?",
         kNone},
        {"409_other_type", 409, R"({"Type":"NotVerified"})", "", kNone},
        {"internal_error", 500, R"({"Type":"MissingBody"})", "[System Message]\nInternal error from server occured", kNone},
        {"internal_error_no_body", 500, "", "[System Message]\nInternal error from server occured", kNone},
        {"maintenance", 502, "down", "[System Message]\nThe server is undergoing maintenance. Please check back in 5 mins", kNone},
        {"gateway_timeout", 504, R"({"Type":"GotAccount"})",
         "[System Message]\nCould not reach the server. Please make sure you are connected to the internet", kNone},
        {"not_found", 404, R"({"Type":"NotFound"})", "[System Message]\nUnspecified error code (404) has occured", kNone},
    };
    // Rows follow one another in the same game, so a row must leave it in the log-in room for the
    // next to start.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(g_RoomIndex, game::rm::rmLogin);
        if (row.effect == kBackToLogIn) {
            // Another screen, so that the return to the log-in room shows.
            ksl::Call("room_goto", game::rm::rmRecover);
            ASSERT_TRUE(RunUntil([] { return g_RoomIndex == game::rm::rmRecover; }));
        }
        // Skipped for a row that was moved to the recover room; that effect does not check the
        // button.
        if (g_RoomIndex == game::rm::rmLogin) DeactivateLogInButton();
        // Marked anew for each row: after a restart row the client counts as new, and the next row
        // expects an unchanged one.
        MarkClient();
        // The notices are compared as a complete list, so those of the row before must be gone.
        HostDialog_ScriptReset();
        // Queued before the request is sent, since it applies to the next request to that path.
        Answer("/login", row.status, row.body.c_str());
        const Value id = HttpSend("POST", "/login", ksl::Struct({{"E", "a@example.org"}, {"P", "pw"}, {"V", "4.1.5"}}));
        ASSERT_TRUE(RunUntil([&] { return Answered(id); }));
        // Three more frames after the answer give an unwanted notice, room change or restart time
        // to show, so that the "nothing happens" rows mean something.
        const int frame = framesRun;
        ASSERT_TRUE(RunUntil([&] { return framesRun - frame >= 3; }));
        EXPECT_EQ(Notices(), row.notice.empty() ? std::vector<std::string>() : std::vector<std::string>({row.notice}));
        switch (row.effect) {
        case kNone:
            EXPECT_EQ(g_RoomIndex, game::rm::rmLogin);
            EXPECT_FALSE(ClientIsNew());
            EXPECT_TRUE(LogInButtonActive()) << "the answer to the log-in gives the button back";
            // Matters for the rows that carry GotAccount with status 401 or 504: the type alone
            // must not open the game connection.
            EXPECT_EQ(ksl::Global("clientSocket").Real(), -1) << "no connection";
            break;
        case kBackToLogIn:
            // The room change may need more than the three frames above, so it is waited for.
            ASSERT_TRUE(RunUntil([] { return g_RoomIndex == game::rm::rmLogin; }));
            EXPECT_FALSE(ClientIsNew());
            break;
        case kRestart:
            // Both conditions are needed: the row began in the log-in room, so the room alone
            // would be true at once.
            ASSERT_TRUE(RunUntil([&] { return ClientIsNew() && g_RoomIndex == game::rm::rmLogin; }));
            break;
        }
    }
}

// The handler does not ask which request an answer belongs to: an answer to a request that no
// screen sent through the web API's sender is acted on like any other, and gives the log-in
// button back. A body that is no JSON leaves only the debug line with the whole exception.
TEST_F(WebApiTest, EveryAnswerIsActedOnWhicheverRequestItAnswers)
{
    StartGame();
    DeactivateLogInButton();
    Answer("/login", 401, R"({"Type":"WrongCredential"})");
    Value headers = ksl::Call("ds_map_create");
    ksl::Call("ds_map_set", headers, "Host", "127.0.0.1");
    // Calls http_request directly, passing by the HttpSend helper that the other log-in tests use.
    const Value id = ksl::Call("http_request", game::WebApiAddress("Development", "/login"), "POST", headers, "{}");
    // Data structure maps are not garbage collected, so the test frees the one it made.
    ksl::Call("ds_map_destroy", headers);
    ASSERT_TRUE(RunUntil([&] { return Answered(id); }));
    EXPECT_EQ(Notices(), std::vector<std::string>({"[System Message]\nUsername / Password is incorrect"}));
    EXPECT_TRUE(LogInButtonActive());

    Answer("/login", 200, "not json");
    const Value text = HttpSend("POST", "/login", ksl::Struct({{"E", "a@example.org"}, {"P", "pw"}, {"V", "4.1.5"}}));
    ASSERT_TRUE(RunUntil([&] { return Answered(text); }));
    // Nothing was reset since the first answer, so a count of one means the unreadable body added
    // no notice.
    EXPECT_EQ(Notices().size(), 1u);
    // Stays empty when no debug line has the prefix, and then both searches below fail. With
    // several matches the last one is kept.
    std::string line;
    for (const std::string& l : DebugLines())
        if (l.rfind("Failed to parse json: ", 0) == 0) line = l;
    EXPECT_NE(line.find("JSON parse error"), std::string::npos) << line;
    EXPECT_NE(line.find("stacktrace"), std::string::npos) << "the exception value whole, not its message alone: " << line;
}

TEST_F(WebApiTest, TheStatusPollFillsTheServerStatusObject)
{
    StartGame();
    CInstance* online = Value(game::obj::objOnline).Instance();
    ASSERT_NE(online, nullptr);
    // A marker that differs from the expected count of 1; the wait below ends when the answer
    // overwrites it.
    ksl::Set(online, "onlines", -1);
    DeactivateLogInButton();
    // The poll sends the request itself and keeps its id.
    Value headers = ksl::Call("ds_map_create");
    ksl::Call("ds_map_set", headers, "Host", "127.0.0.1");
    ksl::Call("ds_map_set", headers, "Content-Type", "application/json");
    const Value id = ksl::Call("http_request", game::WebApiAddress("Development", "/online"), "GET", headers, "");
    ksl::Call("ds_map_destroy", headers);
    // Stored before frames run again, so the object already holds the id when the answer is
    // handled.
    ksl::Set(online, "http", id);
    ASSERT_TRUE(RunUntil([&] { return ksl::Get(online, "onlines").Real() != -1; }));
    EXPECT_EQ(ksl::Get(online, "onlines").Real(), 1);
    EXPECT_EQ(ksl::Get(online, "newVersion").Text(), "4.1.5");
    EXPECT_TRUE(LogInButtonActive()) << "every answer gives the button back, the status poll's too";
    EXPECT_TRUE(Notices().empty());
}

TEST_F(WebApiTest, AnUnreachableServiceIsReportedAndLeadsBackToTheLogInRoom)
{
    StartGame(ClosedPort());
    // Leaves the log-in room first; otherwise the return to it could not be seen.
    ksl::Call("room_goto", game::rm::rmRecover);
    ASSERT_TRUE(RunUntil([] { return g_RoomIndex == game::rm::rmRecover; }));
    const Value id = HttpSend("POST", "/recover", ksl::Struct({{"E", "a@example.org"}}));
    // Sending still yields a valid id although nothing listens: the failure arrives later, as an
    // answer to that id.
    ASSERT_GE(id.Real(), 0);
    ASSERT_TRUE(RunUntil([&] { return Answered(id); }));
    const std::string noResponse =
        "[System Message]\nNo response from server. Please make sure you are connected to the internet and have no firewall "
        "rules that prevent connection to the server";
    EXPECT_EQ(Notices(), std::vector<std::string>({noResponse}));
    ASSERT_TRUE(RunUntil([] { return g_RoomIndex == game::rm::rmLogin; }));
    EXPECT_TRUE(DebugContains("FreeSocket: Specified socket -1 invalid")) << "the game socket (none) is destroyed";
}

TEST_F(WebApiTest, AConnectionClosedWithoutAnAnswerIsNoResponse)
{
    StartGame();
    // Sent by hand, because Answer has no parameter for closing the connection.
    ASSERT_TRUE(standin.Control("answer", R"({"path":"/login","close":true})"));
    const Value id = HttpSend("POST", "/login", ksl::Struct({{"E", "a@example.org"}, {"P", "pw"}, {"V", "4.1.5"}}));
    ASSERT_TRUE(RunUntil([&] { return Answered(id); }));
    ASSERT_EQ(Notices().size(), 1u);
    // Compares the beginning alone; the unreachable-service test checks the full text.
    EXPECT_EQ(Notices()[0].rfind("[System Message]\nNo response from server.", 0), 0u) << Notices()[0];
}

TEST_F(WebApiTest, ASlowAnswerIsActedOnWhenItComesAndOtherAnswersOnTheirOwn)
{
    StartGame();
    DeactivateLogInButton();
    // Written out because Answer cannot set a delay. The body is JSON inside a JSON string, hence
    // the escaped quotes.
    ASSERT_TRUE(standin.Control("answer", R"({"path":"/login","status":401,"body":"{\"Type\":\"WrongCredential\"}","delay":1.5})"));
    // The slow request goes first, so the other being answered before it shows that answers do not
    // wait for their turn.
    const Value slow = HttpSend("POST", "/login", ksl::Struct({{"E", "a@example.org"}, {"P", "wrong"}, {"V", "4.1.5"}}));
    const Value fast = HttpSend("POST", "/recover", ksl::Struct({{"E", "a@example.org"}}));
    ASSERT_TRUE(RunUntil([&] { return Answered(fast); }));
    EXPECT_FALSE(Answered(slow));
    EXPECT_EQ(Notices(), std::vector<std::string>({"[System Message]\nIf your email was correct, please check your email for the new password"}));
    EXPECT_TRUE(LogInButtonActive()) << "the answer to another request gives the log-in button back too";

    // The game kept running while the slow answer was on its way: the fast one was acted on
    // meanwhile (above); the slow one is acted on by a later frame, whenever it comes.
    const int frame = framesRun;
    ASSERT_TRUE(RunUntil([&] { return Answered(slow); }));
    EXPECT_GT(framesRun, frame);
    // Fatal, because the next line indexes the second notice. The first is still the one from
    // /recover.
    ASSERT_EQ(Notices().size(), 2u);
    EXPECT_EQ(Notices()[1], "[System Message]\nUsername / Password is incorrect");
    EXPECT_TRUE(LogInButtonActive());
}

}  // namespace
