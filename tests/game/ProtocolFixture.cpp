// The game against the stand-in servers, in this process.
#include "ProtocolFixture.h"

#include "game/Support/EventGuard.h"

#include <curl/curl.h>
#include <json-c/json.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>

#include "Files/Networking/AsyncEvent.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Event.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Run/Run_Main.h"
#include "Host/Dialog/Host_Dialog.h"
#include "Platform/Console.h"
#include "game/GameAssets.h"
#include "game/Support/GameConfig.h"
#include "tests/support/ChildProcess.h"

KSL_DECLARE_SCRIPT(scrHttpSend);
KSL_DECLARE_SCRIPT(scrSend);

namespace gametest {

namespace {

// Held wherever g_lines is read or changed, so that a line written on another thread cannot
// disturb a reader.
std::mutex g_linesLock;
std::vector<std::string> g_lines;

// The ids of the web answers the game has been handed (each after every instance saw it).
std::set<double> g_answeredIds;

// Reads the request id before the event and records it after, so Answered turns true only when the
// game's handlers have run.
void FireRecordingAnswers(int32_t number)
{
    ksl::Value id;
    const ksl::Value map(g_DsAsyncLoadIndex);  // async_load names it only inside the event
    if (number == 62 && map.IsNumber() && ksl::Call("ds_exists", map, 1).Bool()) {
        const ksl::Value status = ksl::Call("ds_map_find_value", map, "status");
        // A transfer still under way is no answer yet.
        if (!(status.IsNumber() && status.Real() > 0)) id = ksl::Call("ds_map_find_value", map, "id");
    }
    FireAsyncEvent(number);
    if (id.IsNumber()) g_answeredIds.insert(id.Real());
}

void CaptureConsole(const char* text)
{
    std::lock_guard<std::mutex> lock(g_linesLock);
    g_lines.push_back(text ? text : "");
}

// libcurl may deliver one body in several calls, hence the append. Returning less than the size it
// passed would make it abort the transfer.
size_t Collect(char* data, size_t size, size_t count, void* user)
{
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// Strings come back without quotes and other values as compact JSON, so a boolean becomes "true"
// or "false". A missing key and a JSON null both give an empty text.
std::string Field(json_object* o, const char* key)
{
    json_object* v = nullptr;
    if (!json_object_object_get_ex(o, key, &v) || !v) return "";
    if (json_object_is_type(v, json_type_string)) return json_object_get_string(v);
    return json_object_to_json_string_ext(v, JSON_C_TO_STRING_PLAIN);
}

}  // namespace

// Returns 0 when the transfer fails, but an HTTP error such as 404 is returned as that status.
// After a broken transfer the answer holds whatever had arrived.
int HttpRequest(const std::string& method, const std::string& url, const std::string& body, std::string* answer)
{
    CURL* curl = curl_easy_init();
    if (!curl) return 0;
    std::string received;
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    if (method == "POST") {
        // libcurl keeps this pointer without copying the data, so body has to live until the
        // transfer is done. The explicit size lets it contain zero bytes.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    }
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &received);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    long status = 0;
    if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    if (answer) *answer = received;
    return static_cast<int>(status);
}

Standin& Standin::Get()
{
    // Built on first use and only once: if the start fails, it is not tried again and Ready stays
    // false for the later tests.
    static Standin standin;
    return standin;
}

Standin::Standin()
{
    // A child run of the tests uses the stand-in of its parent.
    if (const char* ports = std::getenv("ZK_STANDIN_PORTS")) {
        // A value of "5001,5002" sets the web port to 5001 and the game port to 5002.
        std::sscanf(ports, "%d,%d", &web_, &game_);
        return;
    }
    // Each early return from here on leaves both ports at 0, which Ready reports as not started.
    if (!process_.Start(PeerPython(), {SourcePath("tools/standin/standin.py"), "--manifest", SourcePath("game/manifest.json")}))
        return;
    std::string rest;
    if (!process_.WaitLine("standin ready ", rest, 20000)) return;
    const size_t web = rest.find("web="), game = rest.find("game=");
    if (web == std::string::npos || game == std::string::npos) return;
    // The offsets 4 and 5 skip "web=" and "game=", and atoi stops at the first character that is
    // no digit, so "web=5001 game=5002" gives 5001 and 5002.
    web_ = std::atoi(rest.c_str() + web + 4);
    game_ = std::atoi(rest.c_str() + game + 5);
}

bool Standin::Control(const std::string& what, const std::string& json)
{
    return HttpRequest("POST", "http://127.0.0.1:" + std::to_string(web_) + "/__standin/" + what, json, nullptr) == 200;
}

std::vector<StandinRecord> Standin::Requests()
{
    std::vector<StandinRecord> out;
    std::string text;
    // A failed read looks the same as an empty record. Waits that poll this simply ask again after
    // the next frame.
    if (HttpRequest("GET", "http://127.0.0.1:" + std::to_string(web_) + "/__standin/requests", "", &text) != 200) return out;
    json_object* root = json_tokener_parse(text.c_str());
    if (!root) return out;
    for (size_t i = 0; json_object_is_type(root, json_type_array) && i < json_object_array_length(root); ++i) {
        // The element is borrowed from root, so only root is released, after the loop.
        json_object* r = json_object_array_get_idx(root, i);
        StandinRecord record;
        record.via = Field(r, "via");
        record.type = Field(r, "type");
        record.body = Field(r, "body");
        record.raw = Field(r, "raw");
        record.binary = Field(r, "binary") == "true";
        record.host = Field(r, "host");
        out.push_back(record);
    }
    json_object_put(root);
    return out;
}

void ProtocolTest::SetUp()
{
    if (BuildDir().empty()) GTEST_SKIP() << "ZK_RUNNER is not set";
    ASSERT_TRUE(standin.Ready()) << "the stand-in servers did not start";
    dir = MakeTempDir("zk_game_protocol_");
    ASSERT_FALSE(dir.empty());
    requestBase = standin.Requests().size();
    {
        std::lock_guard<std::mutex> lock(g_linesLock);
        g_lines.clear();
    }
    // The console and answer hooks go in before the game starts, so that start-up output is
    // captured too.
    Console_SetOutputCallback(CaptureConsole);
    g_answeredIds.clear();
    AsyncEvent_SetFireHandler(FireRecordingAnswers);
    // The counter is not reset between tests, so TearDown compares it with this value and not with
    // zero.
    skippedEventsAtStart = game::SkippedEvents();
}

void ProtocolTest::StartGame(int webPort, const std::string& configText)
{
    game::ResetConfig();
    const std::string config = dir + "/client-config.json";
    // The stream is a temporary, closed at the end of its statement, so the file is complete on
    // disk before LoadConfigFile reads it.
    if (!configText.empty())
        std::ofstream(config) << configText;
    else
        std::ofstream(config) << "{\"configuration\": \"Development\", \"webHost\": \"127.0.0.1\", \"webPort\": "
                              << (webPort ? webPort : standin.WebPort()) << ", \"gameHost\": \"127.0.0.1\"}";
    std::string error;
    ASSERT_TRUE(game::LoadConfigFile(config, error)) << error;
    ASSERT_TRUE(game.Start(GameDataPath(), dir, error)) << error;
    HostDialog_SetBackend(HOSTDLG_SCRIPTED);
    HostDialog_ScriptReset();
    ASSERT_TRUE(RunUntil([] { return g_RoomIndex == game::rm::rmLogin; }));
    ASSERT_NE(Client(), nullptr);
}

void ProtocolTest::TearDown()
{
    // Checked before the game is stopped, so events abandoned during shutdown are not counted. A
    // skipped test never took the starting count.
    if (!allowSkippedEvents && !IsSkipped()) {
        std::string skipped;
        for (const std::string& line : DebugLines())
            if (line.rfind("Skipped ", 0) == 0) skipped += line + "\n";
        EXPECT_EQ(game::SkippedEvents(), skippedEventsAtStart) << "events abandoned by the last guard:\n" << skipped;
    }
    // Stopped first, while the hooks are still in place and the directory holding the save area
    // still exists.
    game.Stop();
    AsyncEvent_SetFireHandler(nullptr);
    Console_SetOutputCallback(nullptr);
    HostDialog_ScriptReset();
    HostDialog_SetBackend(HOSTDLG_DESKTOP);
    game::ResetConfig();
    if (!dir.empty()) RemoveTree(dir);
}

bool ProtocolTest::RunUntil(const std::function<bool()>& done, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs * kCheckerTimeScale);
    // The condition is tested before any frame, so one that already holds costs none. The wait
    // also ends with false when the game stops running.
    while (!done()) {
        if (std::chrono::steady_clock::now() > end || !g_bRunning) return false;
        game.Frames(1);
        ++framesRun;
    }
    return true;
}

std::vector<StandinRecord> ProtocolTest::AllSent()
{
    // Static, so that no two marks in this process are alike, even across tests.
    static int marks = 0;
    const std::string mark = "sync" + std::to_string(++marks);
    ksl::CallScript(&ksl_Script_scrSend, ksl::Struct({{"Type", "Marker"}, {"n", mark}}), ksl::Value());
    EXPECT_TRUE(RunUntil([&] {
        // The mark is searched with its quotes, so that "sync1" is not found in "sync10".
        for (const StandinRecord& r : GameRequests("Marker"))
            if (r.raw.find("\"" + mark + "\"") != std::string::npos) return true;
        return false;
    }));
    return Requests();
}

std::vector<std::string> ProtocolTest::Sent(const std::string& type)
{
    std::vector<std::string> out;
    const std::vector<StandinRecord> all = AllSent();
    for (size_t i = sentSeen[type]; i < all.size(); ++i)
        if (all[i].via == "game" && all[i].type == type) out.push_back(all[i].body);
    // This is a position in the whole record, not a count of matches: after 7 records with 2 of
    // this type, the next call starts at index 7.
    sentSeen[type] = all.size();
    return out;
}

// Keeps its own position, so calls of this form and of the form with a type do not use up each
// other's requests.
std::vector<std::string> ProtocolTest::Sent()
{
    std::vector<std::string> out;
    const std::vector<StandinRecord> all = AllSent();
    for (size_t i = sentAllSeen; i < all.size(); ++i)
        if (all[i].via == "game" && all[i].type != "Marker" && all[i].type != "Ping" && all[i].type != "Attack")
            out.push_back(all[i].body);
    sentAllSeen = all.size();
    return out;
}

CInstance* ProtocolTest::Client() const { return ksl::Value(game::obj::oClient).Instance(); }

void ProtocolTest::MarkClient() const { ksl::Set(Client(), "testMark", 1); }

// The mark lives on the instance, so a client made later lacks it. Without an earlier MarkClient
// the first client would count as new.
bool ProtocolTest::ClientIsNew() const
{
    CInstance* client = Client();
    return client && ksl::GetOr(client, "testMark", ksl::Value()).IsUndefined();
}

ksl::Value ProtocolTest::HttpSend(const char* method, const char* path, const ksl::Value& body)
{
    return ksl::CallScript(&ksl_Script_scrHttpSend, method, path, body);
}

bool ProtocolTest::Answered(const ksl::Value& id) const
{
    return id.IsNumber() && g_answeredIds.count(id.Real()) > 0;
}

void ProtocolTest::LogIn(bool pings)
{
    const ksl::Value id = HttpSend("POST", "/login", ksl::Struct({{"E", "player@example.org"}, {"P", "secret"}, {"V", "4.1.5"}}));
    ASSERT_GE(id.Real(), 0);
    ASSERT_TRUE(RunUntil([&] { return Answered(id); })) << "no answer to the log-in";
    connectFrame = framesRun;
    // No frame runs between the answer being seen and this call, so the alarm cannot fire in
    // between.
    if (!pings) StopPings();
    ASSERT_TRUE(RunUntil([&] { return !GameRequests("ReqAccount").empty(); })) << "no ReqAccount reached the server";
    ASSERT_EQ(g_RoomIndex, game::rm::rmCharacters);
}

bool ProtocolTest::EnterCharacter()
{
    ksl::CallScript(&ksl_Script_scrSend, ksl::Struct({{"Type", "ReqChar"}, {"character", "Tester"}, {"version", "4.1.5"}}),
                    ksl::Value());
    // Returns true at once if the global is already set, so it shows the character's arrival only
    // on the first entry.
    return RunUntil([] { return !ksl::Global("items").IsUndefined(); });
}

void ProtocolTest::StopPings()
{
    // SetBuiltin names no instance, so With makes the client the current one. The arguments are
    // the value, -1 for a stopped alarm, and then the alarm's index.
    ksl::With(ksl::Value(Client()), [](CInstance*) { ksl::SetBuiltin("alarm", -1, 0); });
}

std::vector<StandinRecord> ProtocolTest::Requests()
{
    std::vector<StandinRecord> all = standin.Requests();
    // A failed read gives an empty list; the clamp then keeps the start from passing the end. With
    // a base of 12 and no records, the range is empty.
    return std::vector<StandinRecord>(all.begin() + std::min(requestBase, all.size()), all.end());
}

std::vector<StandinRecord> ProtocolTest::GameRequests(const std::string& type)
{
    std::vector<StandinRecord> out;
    for (const StandinRecord& r : Requests())
        if (r.via == "game" && r.type == type) out.push_back(r);
    return out;
}

std::vector<std::string> ProtocolTest::Notices() const
{
    std::vector<std::string> out;
    for (const HostDialogRequest& r : HostDialog_ScriptShown()) out.push_back(r.text);
    return out;
}

std::vector<std::string> ProtocolTest::DebugLines() const
{
    // The copy is made under the lock, so callers can walk it while new lines are being added.
    std::lock_guard<std::mutex> lock(g_linesLock);
    return g_lines;
}

bool ProtocolTest::DebugContains(const std::string& text) const
{
    for (const std::string& line : DebugLines())
        if (line.find(text) != std::string::npos) return true;
    return false;
}

}  // namespace gametest
