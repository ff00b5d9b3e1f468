// The game running in this process against the stand-in web API and game server on 127.0.0.1
// (ports chosen by the system): the client's configuration points at the stand-in, dialogs go
// to the scripted back end (their texts are recorded), debug output is captured, and the
// stand-in is scripted and read through its control paths.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "GameTestSupport.h"
#include "game/Support/Ksl.h"
#include "tests/support/PeerProcess.h"

namespace gametest {

// One request the stand-in recorded.
struct StandinRecord {
    std::string via;   // "http" or "game"
    std::string type;  // "POST /login", or the game request's "Type"
    std::string body;  // the parsed body as JSON text
    std::string raw;   // game: the message's text as it arrived
    bool binary = false;
    std::string host;  // http: the "Host" header
};

// The stand-in process: started once, shared by the tests of one executable.
class Standin {
public:
    static Standin& Get();
    bool Ready() const { return web_ > 0 && game_ > 0; }
    int WebPort() const { return web_; }
    int GamePort() const { return game_; }
    // POST a control body (JSON text) to /__standin/<what>; false on a failure.
    bool Control(const std::string& what, const std::string& json);
    std::vector<StandinRecord> Requests();

private:
    Standin();
    PeerProcess process_;
    int web_ = 0, game_ = 0;
};

// An HTTP request with libcurl: the status (0 when nothing answered) and the body.
int HttpRequest(const std::string& method, const std::string& url, const std::string& body, std::string* answer);

class ProtocolTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts the game with the configuration pointed at the stand-in (webPort overridable), or
    // with the configuration file's text given.
    void StartGame(int webPort = 0, const std::string& configText = "");
    // Runs frames until done() holds; false after timeoutMs of wall time.
    bool RunUntil(const std::function<bool()>& done, int timeoutMs = 20000);
    int framesRun = 0;

    CInstance* Client() const;
    // Marks the connection object, to tell when a game restart has made a new one.
    void MarkClient() const;
    bool ClientIsNew() const;
    // scrHttpSend(method, path, body) as a game screen calls it: the request id.
    ksl::Value HttpSend(const char* method, const char* path, const ksl::Value& body);
    // True once the game has been handed the answer to request id.
    bool Answered(const ksl::Value& id) const;
    // The log-in answered with an account: the client is at the character list, connected, and
    // the stand-in has the "ReqAccount". Without pings the Ping alarm is stopped in the frame
    // that connected, before any Ping left.
    void LogIn(bool pings = true);
    int connectFrame = -1;  // framesRun when the log-in answer opened the connection
    // Stops the Ping alarm, so that no echo interleaves with what a test pushes.
    void StopPings();
    // Asks for the character; true once its "ResChar" has stored the game's tables (until then
    // the client drops every other message of the game server).
    bool EnterCharacter();

    // Records of the stand-in since the test began; game requests of one type.
    std::vector<StandinRecord> Requests();
    std::vector<StandinRecord> GameRequests(const std::string& type);
    // Every request recorded by the stand-in once it has all the game sent so far: a marker
    // request sent last tells when.
    std::vector<StandinRecord> AllSent();
    // The bodies of the game's requests of one type sent since the last call for that type, and of
    // every game request since the last call of the other form (markers, pings and attacks aside).
    std::vector<std::string> Sent(const std::string& type);
    std::vector<std::string> Sent();
    // The texts of the dialogs shown since the test began, and the debug lines written.
    std::vector<std::string> Notices() const;
    std::vector<std::string> DebugLines() const;
    bool DebugContains(const std::string& text) const;

    // The game's last guard abandons an event that raised a runtime error ("Skipped <object>
    // <event>: ..."); a test that drives the client sees none unless it says so.
    bool allowSkippedEvents = false;
    int skippedEventsAtStart = 0;

    Standin& standin = Standin::Get();
    std::string dir;
    InProcessGame game;
    size_t requestBase = 0;
    std::map<std::string, size_t> sentSeen;  // per type, for Sent(type)
    size_t sentAllSeen = 0;                  // for Sent()
};

}  // namespace gametest
