// The configuration file chooses the configuration: outside "Development" the web API is spoken
// over HTTPS with the certificate verified, against a stand-in on 127.0.0.1 serving a certificate
// made for this test; the game server connection stays as it is; the server's debugging updates
// are ignored.
#include <curl/curl.h>
#include <json-c/json.h>

#include <cstdlib>
#include <string>

#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Main.h"
#include "ProtocolFixture.h"
#include "game/GameAssets.h"
#include "tests/support/ChildProcess.h"

using ksl::Value;

KSL_DECLARE_SCRIPT(scrSend);

namespace {

size_t Collect(char* data, size_t size, size_t count, void* user)
{
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

class TlsWebApiTest : public gametest::ProtocolTest {
protected:
    void SetUp() override
    {
        ProtocolTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        cert = dir + "/cert.pem";
        const std::string key = dir + "/key.pem";
        const ChildResult made = RunChild("/usr/bin/openssl",
                                          {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-days",
                                           "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"},
                                          {}, 30000);
        ASSERT_EQ(made.exitCode, 0) << made.out << made.err;
        ASSERT_TRUE(server.Start(PeerPython(), {SourcePath("tools/standin/standin.py"), "--manifest",
                                                          SourcePath("game/manifest.json"), "--tls-cert", cert,
                                                          "--tls-key", key}));
        std::string rest;
        ASSERT_TRUE(server.WaitLine("standin ready ", rest, 20000));
        web = std::atoi(rest.c_str() + rest.find("web=") + 4);
        gamePort = std::atoi(rest.c_str() + rest.find("game=") + 5);
        ASSERT_GT(web, 0);
    }
    void TearDown() override
    {
        unsetenv("CURL_CA_BUNDLE");
        ProtocolTest::TearDown();
    }

    // A request to the HTTPS stand-in that trusts the test's certificate: the status and body.
    int Https(const std::string& method, const std::string& path, const std::string& body, std::string* answer)
    {
        CURL* curl = curl_easy_init();
        std::string received;
        const std::string url = "https://127.0.0.1:" + std::to_string(web) + path;
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_CAINFO, cert.c_str());
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
        if (method == "POST") curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &received);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
        long status = 0;
        if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        curl_easy_cleanup(curl);
        if (answer) *answer = received;
        return static_cast<int>(status);
    }
    // How many requests of a kind ("POST /login", or a game request's "Type") the stand-in has.
    int Recorded(const std::string& type)
    {
        std::string text;
        if (Https("GET", "/__standin/requests", "", &text) != 200) return -1;
        int n = 0;
        for (size_t at = 0; (at = text.find("\"type\": \"" + type + "\"", at)) != std::string::npos; ++at) ++n;
        return n;
    }
    bool LogInOnce()
    {
        const Value id = HttpSend("POST", "/login", ksl::Struct({{"E", "player@example.org"}, {"P", "secret"}, {"V", "4.1.5"}}));
        return id.Real() >= 0 && RunUntil([&] { return Answered(id); });
    }

    PeerProcess server;
    std::string cert;
    int web = 0, gamePort = 0;
};

TEST_F(TlsWebApiTest, OutsideDevelopmentTheWebApiIsHttpsWithTheCertificateVerified)
{
    StartGame(0, "{\"configuration\": \"Prod\", \"webHost\": \"127.0.0.1\", \"webTlsPort\": " + std::to_string(web) +
                     ", \"gameHost\": \"127.0.0.1\"}");
    EXPECT_EQ(ksl::Call("os_get_config").Text(), "Prod");

    // A certificate nobody vouches for: the request fails before a byte of it is sent.
    ASSERT_TRUE(LogInOnce());
    EXPECT_EQ(Recorded("POST /login"), 0);
    ASSERT_FALSE(Notices().empty());
    EXPECT_NE(Notices().back().find("No response from server"), std::string::npos) << Notices().back();
    EXPECT_EQ(g_RoomIndex, game::rm::rmLogin);

    // Trusted, the log-in goes over HTTPS to the port named, and the game connection follows.
    setenv("CURL_CA_BUNDLE", cert.c_str(), 1);
    ASSERT_TRUE(LogInOnce());
    EXPECT_EQ(Recorded("POST /login"), 1);
    EXPECT_EQ(ksl::Global("LOBBY_PORT").Real(), gamePort);
    ASSERT_TRUE(RunUntil([&] { return Recorded("ReqAccount") == 1; })) << "the game connection did not follow";
    EXPECT_EQ(g_RoomIndex, game::rm::rmCharacters);

    // Into the world: the server's debugging updates place their markers in this configuration too.
    StopPings();
    ksl::CallScript(&ksl_Script_scrSend, ksl::Struct({{"Type", "ReqChar"}, {"character", "Tester"}, {"version", "4.1.5"}}), Value());
    ASSERT_TRUE(RunUntil([] { return g_RoomIndex == game::rm::rmWorld00; }));
    ASSERT_EQ(Https("POST", "/__standin/push",
                    R"({"message":{"Type":"Deltas","deltas":[{"event":"DEBUG_pathEndpointAdd","x":2,"y":2},
                        {"event":"DEBUG_losCheck","points":[{"x":3,"y":3}]},
                        {"event":"create","entity":{"type":5,"entityId":777,"x":4,"y":4,"worldInd":0,"name":"Rat","hp":3,"maxHp":3,"visible":true}}]}})",
                    nullptr),
              200);
    ASSERT_TRUE(RunUntil([] {
        bool found = false;
        ksl::With(Value(game::obj::objMonster), [&](CInstance* m) { found = found || ksl::GetOr(m, "entityId", Value()) == Value(777); });
        return found;
    }));
    EXPECT_EQ(ksl::Call("instance_number", game::obj::objDebugBlock).Real(), 2);
}

}  // namespace
