// The screens before the game world, played through the window's mouse and the scripted dialog
// back end against the stand-in: typing the credentials, the log-in request and its locked
// button, the remembered e-mail, the server status panel, the registration and recovery screens
// and the button rules.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Files/IO/LoadSave.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Event.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Host/Dialog/Host_Dialog.h"
#include "LoginFixture.h"
#include "game/GameAssets.h"

using ksl::Value;
using gametest::StandinRecord;

namespace {

int ClosedPort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    int port = 1;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

namespace obj = game::obj;
namespace rm = game::rm;

const char* const kLoading = "Loading your character's menu!\nPlease be patient.";

class LoginScreenTest : public gametest::LoginTest {
protected:
    bool LogInButtonActive() { return ksl::Call("instance_exists", obj::btnLogin).Bool(); }
    CInstance* Online() { return Value(obj::objOnline).Instance(); }
    std::string SavePath(const std::string& name)
    {
        std::string path;
        LoadSave_ResolveSavePath(path, (ksl::Builtin("working_directory").Text() + name).c_str());
        return path;
    }
    std::string Print(int field)
    {
        CInstance* inst = Value(field).Instance();
        return inst ? ksl::GetOr(inst, "print", Value("")).Text() : "";
    }
};

TEST_F(LoginScreenTest, TypedCredentialsAreMaskedAndTheLogInButtonSendsThemAndWaitsForAnAnswer)
{
    StartGame();
    ASSERT_NO_FATAL_FAILURE(Type(obj::txtEmail, "player@example.org"));
    ASSERT_NO_FATAL_FAILURE(Type(obj::txtPassword, "hunter2"));
    Settle();
    EXPECT_EQ(Print(obj::txtEmail), std::string(18, '*')) << "the e-mail field is masked like the password";
    EXPECT_EQ(Print(obj::txtPassword), "*******");
    const std::vector<HostDialogRequest>& shown = HostDialog_ScriptShown();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].text, "Email:");
    EXPECT_EQ(shown[1].text, "Password:");

    // The answer to the log-in is held back, so that a status answer comes first.
    ASSERT_TRUE(standin.Control("answer", R"({"path":"/login","delay":2,"status":401,"body":"{\"Type\":\"WrongCredential\"}"})"));
    ASSERT_NO_FATAL_FAILURE(ClickObject(obj::btnLogin));
    ASSERT_TRUE(RunUntil([&] { return !WebRequests("POST /login").empty(); }));
    const std::vector<StandinRecord> logins = WebRequests("POST /login");
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_PRED2(gametest::SameJson, logins[0].body, R"({"E":"player@example.org","P":"hunter2","V":"4.1.5"})");
    EXPECT_FALSE(LogInButtonActive());
    EXPECT_EQ(Notices().back(), kLoading);

    // Any answer brings the button back, a status poll's answered meanwhile too.
    ksl::Set(Online(), "onlines", -1);
    ksl::With(Value(obj::objOnline), [](CInstance*) { ksl::SetBuiltin("alarm", -1, 0); });
    ASSERT_TRUE(RunUntil([&] { return ksl::Get(Online(), "onlines").Real() != -1; }));
    EXPECT_EQ(WebRequests("GET /online").size(), 2u);
    EXPECT_TRUE(LogInButtonActive()) << "the status answer brings the log-in button back";
    EXPECT_EQ(Notices().back(), kLoading) << "the log-in is still on its way";

    ASSERT_TRUE(RunUntil([&] { return Notices().back() == "[System Message]\nUsername / Password is incorrect"; }));
    EXPECT_TRUE(LogInButtonActive());
    EXPECT_EQ(WebRequests("POST /login").size(), 1u) << "one click, one request";
}

// Nothing is checked on the client: empty fields go out as empty texts and the service's answer
// tells the player.
TEST_F(LoginScreenTest, ALogInWithEmptyFieldsIsSentAsItIs)
{
    StartGame();
    ASSERT_TRUE(standin.Control("answer", R"({"path":"/login","status":400,"body":"{\"Type\":\"MissingBody\"}"})"));
    ASSERT_NO_FATAL_FAILURE(ClickObject(obj::btnLogin));
    ASSERT_TRUE(RunUntil([&] { return !Notices().empty() && Notices().back() == "[System Message]\nPlease fill in all fields"; }));
    const std::vector<StandinRecord> logins = WebRequests("POST /login");
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_PRED2(gametest::SameJson, logins[0].body, R"({"E":"","P":"","V":"4.1.5"})");
    EXPECT_TRUE(LogInButtonActive());
    EXPECT_EQ(g_RoomIndex, rm::rmLogin);
}

TEST_F(LoginScreenTest, LoggingInThroughTheScreenReachesTheCharacterList)
{
    StartGame();
    ASSERT_NO_FATAL_FAILURE(Type(obj::txtEmail, "player@example.org"));
    ASSERT_NO_FATAL_FAILURE(Type(obj::txtPassword, "hunter2"));
    ASSERT_NO_FATAL_FAILURE(ClickObject(obj::btnLogin));
    ASSERT_TRUE(RunUntil([] { return g_RoomIndex == rm::rmCharacters; }));
    ASSERT_TRUE(RunUntil([&] { return !GameRequests("ReqAccount").empty(); }));
    CInstance* list = Value(obj::objCharacterList).Instance();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(ksl::Get(list, "data").Length(), 1);
}

// The log-in screen also holds the user-name log-in: "U" from the e-mail field, no version, and
// the button stays for another click. The start room holds the developer launcher, which acts
// only outside "Prod".
TEST_F(LoginScreenTest, TheUserNameLogInAndTheDeveloperLauncherArePlaced)
{
    StartGame();
    EXPECT_EQ(ksl::Call("os_get_config").Text(), "Development");
    const int count = static_cast<int>(ksl::Call("parameter_count").Real());
    if (count == 3) {
        ASSERT_EQ(gametest::StartedPrograms().size(), 1u) << "the first of two clients starts the second";
        EXPECT_EQ(gametest::StartedPrograms()[0].back(), "-secondary");
    } else {
        EXPECT_TRUE(gametest::StartedPrograms().empty());
    }
    if (count == 3 || count == 4) { EXPECT_EQ(ksl::Call("window_get_caption").Text(), count == 3 ? "P1" : "P2"); }
    if (count == 3) {
        // The window, made centred on the display, moved left by half its width and 8 pixels.
        const int width = ksl::Call("window_get_width").Int();
        EXPECT_EQ(ksl::Call("window_get_x").Int(), (ksl::Call("display_get_width").Int() - width) / 2 - width / 2 - 8);
        EXPECT_EQ(ksl::Call("window_get_y").Int(), (ksl::Call("display_get_height").Int() - ksl::Call("window_get_height").Int()) / 2);
    }

    ASSERT_NO_FATAL_FAILURE(Type(obj::txtEmail, "Tester"));
    ASSERT_NO_FATAL_FAILURE(Type(obj::txtPassword, "hunter2"));
    ASSERT_NO_FATAL_FAILURE(ClickObject(obj::btnLoginToGame));
    ASSERT_TRUE(RunUntil([&] { return WebRequests("POST /login").size() == 1; }));
    EXPECT_PRED2(gametest::SameJson, WebRequests("POST /login")[0].body, R"({"U":"Tester","P":"hunter2"})");
    ASSERT_TRUE(RunUntil([] { return g_RoomIndex == rm::rmCharacters; })) << "the user-name log-in's account";
}

// A game restart (after an account or a character is created, or a failed send) makes the start
// room again: the first of two clients leaves full screen, moves its window left and captions it
// again, but starts no further client (a web service answering "CreationSuccess" to every poll
// would otherwise start one more process each minute).
TEST_F(LoginScreenTest, AGameRestartPlacesTheWindowAgainButStartsNoFurtherClient)
{
    StartGame();
    ASSERT_EQ(ksl::Call("parameter_count").Real(), 3) << "the test client is started with two parameters";
    ASSERT_EQ(gametest::StartedPrograms().size(), 1u);
    EXPECT_FALSE(ksl::Call("window_get_fullscreen").Bool());
    double x = ksl::Call("window_get_x").Real();
    const double y = ksl::Call("window_get_y").Real();
    for (int restart = 0; restart < 2; ++restart) {
        SCOPED_TRACE(restart);
        ksl::Call("window_set_fullscreen", true);
        Settle();
        ASSERT_TRUE(ksl::Call("window_get_fullscreen").Bool());
        MarkClient();
        // The restart comes from the web service: "CreationSuccess" answering the status poll.
        ASSERT_TRUE(standin.Control("answer", R"({"path":"/online","status":200,"body":"{\"Type\":\"CreationSuccess\"}"})"));
        ksl::With(Value(obj::objOnline), [](CInstance*) { ksl::SetBuiltin("alarm", -1, 0); });
        ASSERT_TRUE(RunUntil([&] { return ClientIsNew() && g_RoomIndex == rm::rmLogin; }));
        Settle();
        EXPECT_FALSE(ksl::Call("window_get_fullscreen").Bool()) << "every start outside Prod leaves full screen";
        ksl::Call("window_set_fullscreen", false);
        Settle();
        EXPECT_EQ(gametest::StartedPrograms().size(), 1u) << "one second client";
        x -= ksl::Call("window_get_width").Int() / 2 + 8;
        EXPECT_EQ(ksl::Call("window_get_x").Real(), x) << "moved left by half its width and 8 pixels again";
        EXPECT_EQ(ksl::Call("window_get_y").Real(), y);
        EXPECT_EQ(ksl::Call("window_get_caption").Text(), "P1");
    }
}

TEST_F(LoginScreenTest, InProdTheLauncherLeavesTheWindowAlone)
{
    StartGame(0, "{\"configuration\": \"Prod\", \"webHost\": \"127.0.0.1\", \"webTlsPort\": 1, \"gameHost\": \"127.0.0.1\"}");
    EXPECT_EQ(ksl::Call("os_get_config").Text(), "Prod");
    EXPECT_TRUE(gametest::StartedPrograms().empty());
    EXPECT_NE(ksl::Call("window_get_caption").Text(), "P1");
    EXPECT_NE(ksl::Call("window_get_caption").Text(), "P2");
}

// While its prompt is open a field holds the prompt's request number in place of its text: it
// shows that number (masked, one asterisk per digit) and a request sent meanwhile carries it.
TEST_F(LoginScreenTest, AFieldWhosePromptIsOpenHoldsAndSendsTheRequestNumber)
{
    StartGame();
    ASSERT_NO_FATAL_FAILURE(Type(obj::txtEmail, "first@example.org"));
    ASSERT_NO_FATAL_FAILURE(Type(obj::txtPassword, "pw"));
    // A second prompt for the e-mail stays open.
    ASSERT_NO_FATAL_FAILURE(Type(obj::txtEmail, "second@example.org", 1000000));
    Settle();
    const Value waiting = ksl::Get(Value(obj::txtEmail).Instance(), "value");
    ASSERT_TRUE(waiting.IsNumber()) << waiting.Text();
    EXPECT_EQ(Print(obj::txtEmail), std::string(waiting.Text().size(), '*'));
    ASSERT_NO_FATAL_FAILURE(ClickObject(obj::btnLogin));
    ASSERT_TRUE(RunUntil([&] { return !WebRequests("POST /login").empty(); }));
    EXPECT_PRED2(gametest::SameJson, WebRequests("POST /login")[0].body,
                 R"({"E":)" + waiting.Text() + R"(,"P":"pw","V":"4.1.5"})");
}

TEST_F(LoginScreenTest, AnswersGoOnlyToTheFieldThatAskedAndACancelEmptiesIt)
{
    StartGame();
    ASSERT_NO_FATAL_FAILURE(Type(obj::txtEmail, "player@example.org"));
    ASSERT_NO_FATAL_FAILURE(Type(obj::txtPassword, "secret"));
    EXPECT_EQ(FieldValue(obj::txtEmail), "player@example.org") << "the password's answer left the e-mail alone";
    // A message box's answer changes no field.
    HostDialog_ScriptPush(HostDialogScriptStep{});
    ksl::Call("show_message_async", "hello");
    Settle(5);
    EXPECT_EQ(FieldValue(obj::txtEmail), "player@example.org");
    EXPECT_EQ(FieldValue(obj::txtPassword), "secret");

    HostDialogScriptStep cancel;
    cancel.ok = false;
    HostDialog_ScriptPush(cancel);
    ASSERT_NO_FATAL_FAILURE(ClickObject(obj::txtPassword));
    ASSERT_TRUE(RunUntil([&] { return FieldValue(obj::txtPassword).empty(); }, 5000));
    ASSERT_NO_FATAL_FAILURE(Type(obj::txtPassword, "x"));
    HostDialogScriptStep empty;
    HostDialog_ScriptPush(empty);
    ASSERT_NO_FATAL_FAILURE(ClickObject(obj::txtPassword));
    ASSERT_TRUE(RunUntil([&] { return FieldValue(obj::txtPassword).empty(); }, 5000)) << "an empty answer empties the field";
    EXPECT_EQ(FieldValue(obj::txtEmail), "player@example.org");
}

// Typed digits compare equal to the number they spell: a password "N" typed before message box N
// opens is still the password after that box is answered.
TEST_F(LoginScreenTest, AMessageBoxWhoseIdEqualsTypedDigitsLeavesTheFieldAlone)
{
    StartGame();
    ASSERT_NO_FATAL_FAILURE(Type(obj::txtEmail, "player@example.org"));
    HostDialog_ScriptPush(HostDialogScriptStep{});
    const Value box = ksl::Call("show_message_async", "Loading your character's menu!\nPlease be patient.");
    ASSERT_TRUE(box.IsNumber());
    const std::string digits = box.Text();
    ksl::Set(Value(obj::txtPassword).Instance(), "value", digits);
    ksl::Set(Value(obj::txtEmail).Instance(), "value", digits);
    ASSERT_TRUE(RunUntil([&] { return HostDialog_ScriptShown().size() > 0 && HostDialog_ScriptShown().back().text.find("Loading") == 0; }, 5000));
    Settle(5);
    EXPECT_EQ(FieldValue(obj::txtPassword), digits);
    EXPECT_EQ(FieldValue(obj::txtEmail), digits);
}

TEST_F(LoginScreenTest, TheRememberedEmailIsStoredPrivatelyWithoutThePasswordAndReadBack)
{
    StartGame();
    // With an empty e-mail field nothing is written.
    ASSERT_NO_FATAL_FAILURE(ClickObject(obj::objRememberUser));
    Settle();
    EXPECT_EQ(Notices().back(), "[System Message]\nPlease specify your details in order to remember your credentials.");
    const std::string path = SavePath("data.txt");
    ASSERT_FALSE(path.empty());
    struct stat st {};
    EXPECT_NE(stat(path.c_str(), &st), 0) << "no file without an e-mail";

    ASSERT_NO_FATAL_FAILURE(Type(obj::txtEmail, "player@example.org"));
    ASSERT_NO_FATAL_FAILURE(Type(obj::txtPassword, "hunter2"));
    ASSERT_NO_FATAL_FAILURE(ClickObject(obj::objRememberUser));
    Settle();
    EXPECT_EQ(Notices().back(), "[System Message]\nYour details has been saved for next login.");
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "readable by its owner alone";
    // The e-mail, one line end and an empty second line: the password is never stored.
    const std::string saved = gametest::ReadFileText(path);
    EXPECT_TRUE(saved == "player@example.org\n" || saved == "player@example.org\r\n") << saved;

    // The next start puts the e-mail back, trimmed, and never the second line.
    game.Stop();
    { std::ofstream(path, std::ios::binary) << "  spaced@example.org  \r\nsecret"; }
    StartGame();
    Settle();
    EXPECT_EQ(FieldValue(obj::txtEmail), "spaced@example.org");
    EXPECT_EQ(FieldValue(obj::txtPassword), "");
}

// The "Remember me?" control clicks as the buttons do: only a left release over it.
TEST_F(LoginScreenTest, TheRememberControlActsOnlyOnALeftReleaseOverIt)
{
    StartGame();
    double x = 0, y = 0;
    ASSERT_NO_FATAL_FAILURE(Centre(obj::objRememberUser, &x, &y));
    const size_t notices = Notices().size();
    Press(x, y);
    Settle(3);
    Release(x, 5);
    Click(x, y, 2);
    Click(x, y, 3);
    Settle(3);
    EXPECT_EQ(Notices().size(), notices) << "no click yet";
    Press(x, 5);
    Release(x, y);
    ASSERT_TRUE(RunUntil([&] { return Notices().size() == notices + 1; }));
    EXPECT_EQ(Notices().back(), "[System Message]\nPlease specify your details in order to remember your credentials.");
}

// The engine's writer saves at the close without a word on failure: a save that did not reach
// the file gives no "saved" notice, and what stands in the file's place is left as it was.
TEST_F(LoginScreenTest, ASaveThatDoesNotReachTheFileIsNotReportedAsSaved)
{
    StartGame();
    const std::string path = SavePath("data.txt");
    ASSERT_FALSE(path.empty());
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0) << "a folder where the file would go";
    ASSERT_NO_FATAL_FAILURE(Type(obj::txtEmail, "player@example.org"));
    const size_t notices = Notices().size();
    ASSERT_NO_FATAL_FAILURE(ClickObject(obj::objRememberUser));
    Settle();
    EXPECT_EQ(Notices().size(), notices) << (Notices().empty() ? "" : Notices().back());
    EXPECT_EQ(g_RoomIndex, rm::rmLogin);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "the folder's mode is untouched";
    ASSERT_EQ(rmdir(path.c_str()), 0);

    // Once the place is free the same click saves and says so.
    ASSERT_NO_FATAL_FAILURE(ClickObject(obj::objRememberUser));
    Settle();
    EXPECT_EQ(Notices().back(), "[System Message]\nYour details has been saved for next login.");
    EXPECT_EQ(gametest::ReadFileText(path).rfind("player@example.org", 0), 0u);
}

TEST_F(LoginScreenTest, WithoutARememberedFileTheFieldsStayEmptyAndNoMessageIsShown)
{
    StartGame();
    Settle();
    EXPECT_EQ(FieldValue(obj::txtEmail), "");
    EXPECT_TRUE(Notices().empty());
}

TEST_F(LoginScreenTest, TheStatusPanelShowsTheServicesAnswer)
{
    struct Case {
        const char* name;
        int online;
        const char* version;
    } cases[] = {{"same_version", 12, "4.1.5"}, {"new_version", 3, "4.2.0"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string body =
            R"({\"Type\":\"online\",\"online\":)" + std::to_string(c.online) + R"(,\"version\":\")" + c.version + R"(\"})";
        ASSERT_TRUE(standin.Control("answer", R"({"path":"/online","status":200,"body":")" + body + R"("})"));
        StartGame();
        ASSERT_TRUE(RunUntil([&] { return !ksl::Get(Online(), "noConnection").Bool(); }));
        Settle();
        CInstance* online = Online();
        EXPECT_EQ(ksl::Get(online, "onlines").Real(), c.online);
        EXPECT_EQ(ksl::Get(online, "newVersion").Text(), c.version);
        // One request on entering the log-in screen; the next waits a minute of steps.
        EXPECT_EQ(WebRequests("GET /online").size(), 1u);
        double alarm = 0;
        ksl::With(Value(online), [&](CInstance*) { alarm = ksl::Builtin("alarm", 0).Real(); });
        EXPECT_GT(alarm, 3500);
        EXPECT_LE(alarm, 3600);
        game.Stop();
        requestBase = standin.Requests().size();
    }
}

// The panel's HTTP event: "status" 0 is a success, anything else (the progress of a body still
// being read included) is "Offline"; the events of other requests leave it alone.
TEST_F(LoginScreenTest, ThePanelIsOfflineForEveryEventOfItsRequestButASuccess)
{
    StartGame();
    CInstance* online = Online();
    ASSERT_TRUE(RunUntil([&] { return !ksl::Get(online, "noConnection").Bool(); }));
    const double own = ksl::Get(online, "http").Real();
    struct Case {
        const char* name;
        double id, status;
        bool offline;
    } cases[] = {
        {"its_progress", own, 1, true},
        {"its_success", own, 0, false},
        {"another_requests_progress", own + 1000, 1, false},
        {"its_progress_again", own, 1, true},
        {"another_requests_success_after_it", own + 1000, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Value map = ksl::Call("ds_map_create");
        ksl::Call("ds_map_add", map, "id", c.id);
        ksl::Call("ds_map_add", map, "status", c.status);
        ksl::Call("ds_map_add", map, "result", "{}");
        ksl::Call("ds_map_add", map, "http_status", 200);
        g_DsAsyncLoadIndex = map.Int();
        FireAsyncEvent(62);
        g_DsAsyncLoadIndex = -1;
        ksl::Call("ds_map_destroy", map);
        EXPECT_EQ(ksl::Get(online, "noConnection").Bool(), c.offline);
    }
}

TEST_F(LoginScreenTest, AnUnreachableServiceShowsOfflineWithoutRestartingTheScreen)
{
    StartGame(ClosedPort());
    CInstance* online = Online();
    ASSERT_NE(online, nullptr);
    const double id = ksl::Get(online, "id").Real();
    ASSERT_TRUE(RunUntil([&] { return DebugContains("status_code:"); })) << "the poll's failure reached the answer handler";
    Settle(30);
    ASSERT_EQ(g_RoomIndex, rm::rmLogin);
    EXPECT_EQ(ksl::Get(Online(), "id").Real(), id) << "the log-in screen was not started again";
    EXPECT_TRUE(ksl::Get(Online(), "noConnection").Bool());
    EXPECT_TRUE(Notices().empty()) << "the panel's own Offline says it";
}

TEST_F(LoginScreenTest, ThePanelAsksOnlyOnTheLogInScreenAndLeavesTheWorld)
{
    StartGame();
    ASSERT_TRUE(RunUntil([&] { return WebRequests("GET /online").size() == 1; }));
    ASSERT_NO_FATAL_FAILURE(ClickObject(obj::btnRecoverAccount));
    ASSERT_TRUE(RunUntil([] { return g_RoomIndex == rm::rmRecover; }));
    ksl::With(Value(obj::objOnline), [](CInstance*) { ksl::SetBuiltin("alarm", -1, 0); });
    Settle(10);
    EXPECT_EQ(WebRequests("GET /online").size(), 1u) << "no poll from the recovery screen";
    EXPECT_TRUE(ksl::Call("instance_exists", obj::objOnline).Bool()) << "drawn there";
    ksl::Call("room_goto", rm::rmCharacters);
    ASSERT_TRUE(RunUntil([] { return g_RoomIndex == rm::rmCharacters; }));
    Settle();
    EXPECT_FALSE(ksl::Call("instance_exists", obj::objOnline).Bool());
}

TEST_F(LoginScreenTest, RegistrationAndRecoveryScreensSendTheirRequests)
{
    StartGame();
    ASSERT_NO_FATAL_FAILURE(ClickObject(obj::btnToRegisterRoom));
    ASSERT_TRUE(RunUntil([] { return g_RoomIndex == rm::rmRegister; }));
    ASSERT_NO_FATAL_FAILURE(Type(obj::txtEmail, "new@example.org"));
    ASSERT_NO_FATAL_FAILURE(Type(obj::txtUsername, "Newbie"));
    ASSERT_NO_FATAL_FAILURE(Type(obj::txtPassword, "pw"));
    Settle();
    EXPECT_EQ(Print(obj::txtUsername), "Newbie") << "the name is not masked";
    // The first is refused (the screen stays), the second accepted.
    ASSERT_TRUE(standin.Control("answer", R"({"path":"/register","status":409,"body":"{\"Type\":\"UsernameExists\"}"})"));
    ASSERT_NO_FATAL_FAILURE(ClickObject(obj::btnRegister));
    const std::string exists = "[System Message]\nUsername already exists. Please pick another name";
    ASSERT_TRUE(RunUntil([&] { return Notices().back() == exists; }));
    EXPECT_EQ(g_RoomIndex, rm::rmRegister) << "a refused registration leaves the screen";
    ASSERT_NO_FATAL_FAILURE(ClickObject(obj::btnRegister));
    // The accepted answer may restart the game in the frame that sees the second request.
    ASSERT_TRUE(RunUntil([&] { return WebRequests("POST /register").size() == 2; })) << "one request per click";
    EXPECT_PRED2(gametest::SameJson, WebRequests("POST /register")[0].body, R"({"E":"new@example.org","U":"Newbie","P":"pw"})");

    // The accepted registration restarts the game; back on the log-in screen, the recovery.
    ASSERT_TRUE(RunUntil([] { return g_RoomIndex == rm::rmLogin; }));
    ASSERT_NO_FATAL_FAILURE(ClickObject(obj::btnRecoverAccount));
    ASSERT_TRUE(RunUntil([] { return g_RoomIndex == rm::rmRecover; }));
    ASSERT_NO_FATAL_FAILURE(Type(obj::txtEmail, "lost@example.org"));
    const size_t notices = Notices().size();
    ASSERT_NO_FATAL_FAILURE(ClickObject(obj::btnRecoverAccount2));
    ASSERT_TRUE(RunUntil([] { return g_RoomIndex == rm::rmLogin; }));
    ASSERT_TRUE(RunUntil([&] { return Notices().size() > notices; }));
    EXPECT_EQ(WebRequests("POST /recover").size(), 1u);
    EXPECT_PRED2(gametest::SameJson, WebRequests("POST /recover")[0].body, R"({"E":"lost@example.org"})");
    EXPECT_EQ(Notices().back(), "[System Message]\nIf your email was correct, please check your email for the new password");

    // "Back" without a game connection still goes back.
    ASSERT_NO_FATAL_FAILURE(ClickObject(obj::btnToRegisterRoom));
    ASSERT_TRUE(RunUntil([] { return g_RoomIndex == rm::rmRegister; }));
    ASSERT_NO_FATAL_FAILURE(ClickObject(obj::btnBack));
    ASSERT_TRUE(RunUntil([] { return g_RoomIndex == rm::rmLogin; }));
}

// The log-in answer moves on to the character list only from the log-in screen: one that comes
// after the player has gone to the registration screen is kept, and the screen stays.
TEST_F(LoginScreenTest, ALogInAnswerOnAnotherScreenIsKeptWithoutLeavingIt)
{
    StartGame();
    ASSERT_NO_FATAL_FAILURE(Type(obj::txtEmail, "player@example.org"));
    ASSERT_NO_FATAL_FAILURE(Type(obj::txtPassword, "hunter2"));
    ASSERT_TRUE(standin.Control("answer", R"({"path":"/login","delay":1.5,"status":200,"body":"{\"Type\":\"GotAccount\",)"
                                          R"(\"accountId\":[{\"id\":7,\"name\":\"Late\"}],\"lobbyPort\":)" +
                                              std::to_string(standin.GamePort()) + R"(}"})"));
    ASSERT_NO_FATAL_FAILURE(ClickObject(obj::btnLogin));
    ASSERT_TRUE(RunUntil([&] { return !WebRequests("POST /login").empty(); }));
    // The log-in button is locked; the registration screen is one click away all the same.
    ASSERT_NO_FATAL_FAILURE(ClickObject(obj::btnToRegisterRoom));
    ASSERT_TRUE(RunUntil([] { return g_RoomIndex == rm::rmRegister; }));
    ASSERT_TRUE(RunUntil([] { return ksl::Global("Account").IsArray(); }, 10000));
    Settle(30);
    EXPECT_EQ(g_RoomIndex, rm::rmRegister);
    EXPECT_EQ(ksl::Global("Account").At(0).Get("name").Text(), "Late");
    EXPECT_EQ(ksl::Global("LOBBY_PORT").Real(), standin.GamePort());
    EXPECT_EQ(ksl::Global("clientSocket").Real(), -1) << "no game connection";
    EXPECT_TRUE(GameRequests("ReqAccount").empty());
}

// Every button's click ends any character list after its own action, even a button whose
// action does nothing ("Google Sign In").
TEST_F(LoginScreenTest, AnyButtonsClickRemovesTheCharacterList)
{
    StartGame();
    ASSERT_NO_FATAL_FAILURE(Type(obj::txtEmail, "player@example.org"));
    ASSERT_NO_FATAL_FAILURE(Type(obj::txtPassword, "hunter2"));
    ASSERT_NO_FATAL_FAILURE(ClickObject(obj::btnLogin));
    ASSERT_TRUE(RunUntil([] { return g_RoomIndex == rm::rmCharacters; }));
    ASSERT_TRUE(RunUntil([&] { return !GameRequests("ReqAccount").empty(); }));
    ASSERT_TRUE(ksl::Call("instance_exists", obj::objCharacterList).Bool());
    // Away from the list's buttons.
    const Value button = ksl::Call("instance_create_layer", 200, 30, "Instances", obj::btnLoginGoogle);
    ASSERT_NE(button.Instance(), nullptr);
    EXPECT_EQ(ksl::Get(button.Instance(), "text").Text(), "Google Sign In");
    Settle();
    const size_t requests = Requests().size();
    ASSERT_NO_FATAL_FAILURE(ClickObject(obj::btnLoginGoogle));
    Settle();
    EXPECT_FALSE(ksl::Call("instance_exists", obj::objCharacterList).Bool());
    EXPECT_EQ(g_RoomIndex, rm::rmCharacters);
    EXPECT_TRUE(GameRequests("ReqChar").empty());
    const std::vector<StandinRecord> after = Requests();
    for (size_t i = requests; i < after.size(); ++i) EXPECT_NE(after[i].type.rfind("POST", 0), 0u) << after[i].type;
}

TEST_F(LoginScreenTest, AClickIsALeftReleaseOverTheButtonWhereverThePressWas)
{
    StartGame();
    double x = 0, y = 0;
    ASSERT_NO_FATAL_FAILURE(Centre(obj::btnToRegisterRoom, &x, &y));
    // Right and middle buttons never click; a release outside is no click.
    Click(x, y, 2);
    Click(x, y, 3);
    Press(x, y);
    Release(x, 5);
    Settle();
    EXPECT_EQ(g_RoomIndex, rm::rmLogin);
    // A press elsewhere and a release over the button is one.
    Press(x, 5);
    Release(x, y);
    ASSERT_TRUE(RunUntil([] { return g_RoomIndex == rm::rmRegister; }));
}

// Buttons keep no state between steps: two under the pointer both click on one release, and
// the user-name log-in sends again at every click.
TEST_F(LoginScreenTest, OverlappingButtonsBothClickOnOneRelease)
{
    StartGame();
    CInstance* first = Value(obj::btnLoginToGame).Instance();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(ksl::Call("instance_create_layer", ksl::Get(first, "x"), ksl::Get(first, "y"), "Instances", obj::btnLoginToGame)
                  .Instance(),
              nullptr);
    // Refused, so that the screen stays for the next click.
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(standin.Control("answer", R"({"path":"/login","status":401,"body":"{\"Type\":\"WrongCredential\"}"})"));
    double x = 0, y = 0;
    ASSERT_NO_FATAL_FAILURE(Centre(obj::btnLoginToGame, &x, &y));
    Click(x, y);
    ASSERT_TRUE(RunUntil([&] { return WebRequests("POST /login").size() == 2; }));
    auto refusals = [&] {
        int n = 0;
        for (const std::string& notice : Notices()) n += notice == "[System Message]\nUsername / Password is incorrect";
        return n;
    };
    ASSERT_TRUE(RunUntil([&] { return refusals() == 2; }));
    Settle(10);
    EXPECT_EQ(WebRequests("POST /login").size(), 2u) << "one request from each button";
    EXPECT_EQ(g_RoomIndex, rm::rmLogin);
}

}  // namespace

