// The game's server connection through the network built-ins: a WebSocket socket connected
// asynchronously to a real WebSocket server (Python's websockets on 127.0.0.1), messages both
// ways as data events in order, the connect result, the end of the connection, refused
// upgrades, sub-protocols, and wss with a certificate authority trusted only in the test.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "Platform/CheckerTimeScale.h"
#include "tests/networking/net_fixture.h"
#include "tests/networking/test_certs.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PeerProcess.h"

using namespace net_test;

namespace {

constexpr int kBinary = 1;
constexpr int kText = 2;

std::string Pattern(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = (char)(i % 251);
    return s;
}

class WebSocketClientTest : public NetTest {
protected:
    // A kind-6 socket made as the game makes it, connected asynchronously; true once the
    // connect event said it succeeded.
    int Connect(const std::string& url, int kind = 6, const char* protocol = nullptr)
    {
        const int sock = Num("network_create_socket_ext", {kind, 0});
        EXPECT_GE(sock, 0);
        EXPECT_EQ(Num("network_set_config", {0, 4000}), 0);
        if (protocol) Call("network_set_config", {5, sock, protocol});
        EXPECT_EQ(Num("network_connect_raw_async", {sock, url, 0}), sock);
        EXPECT_TRUE(PumpUntil([&] { return HasEvent(4, sock); })) << Console();
        return sock;
    }
    int SendText(int sock, const std::string& text)
    {
        const int b = MakeBuffer(text);
        const int r = Num("network_send_raw", {sock, b, (int)text.size(), kText});
        Buffer_Free(b);
        return r;
    }
    int SendBinary(int sock, const std::string& bytes)
    {
        const int b = MakeBuffer(bytes);
        const int r = Num("network_send_raw", {sock, b, (int)bytes.size()});
        Buffer_Free(b);
        return r;
    }
    // The data events of a socket once there are at least n of them.
    std::vector<NetEvent> Data(int sock, size_t n, int timeoutMs = 10000)
    {
        PumpUntil([&] { return Of(3, sock).size() >= n; }, timeoutMs);
        return Of(3, sock);
    }
};

TEST_F(WebSocketClientTest, MessagesBothWaysArriveAsDataEventsInOrder)
{
    WebSocketPeer peer;
    ASSERT_GT(peer.Port(), 0);
    const int sock = Connect(peer.Url());
    const NetEvent connected = Of(4, sock).at(0);
    EXPECT_EQ(connected.succeeded, 1);
    EXPECT_EQ(connected.socket, sock);
    // WebSocket sockets report no address.
    EXPECT_EQ(connected.ip, "");
    EXPECT_EQ(connected.port, 0);

    const std::string big = Pattern(100000);
    struct Case {
        const char* name;
        std::string sent;
        bool text;
        std::string expected;
        int kind;
    };
    const Case cases[] = {
        {"text", "hello", true, "hello", kText},
        {"binary with zero bytes", std::string("\x00\x01\xff\x00", 4), false, std::string("\x00\x01\xff\x00", 4), kBinary},
        {"fragmented text is joined once", "fragments:ab|cd|ef", true, "abcdef", kText},
        {"message over 64 KB", "big:100000", true, big, kBinary},
        {"fragmented binary over 64 KB", "binfragments:70000:3", true, Pattern(70000), kBinary},
        {"sent binary over 64 KB comes back", big, false, big, kBinary},
        {"UTF-8 text", "gr\xc3\xbc\xc3\x9f", true, "gr\xc3\xbc\xc3\x9f", kText},
    };
    for (const Case& c : cases) {
        const int r = c.text ? SendText(sock, c.sent) : SendBinary(sock, c.sent);
        EXPECT_EQ(r, (int)c.sent.size()) << c.name;
    }
    // A burst of sends in one frame goes out in order.
    for (const char* word : {"one", "two", "three"}) SendText(sock, word);
    const size_t total = std::size(cases) + 3;
    const std::vector<NetEvent> data = Data(sock, total);
    ASSERT_EQ(data.size(), total) << Console();
    for (size_t k = 0; k < std::size(cases); ++k) {
        SCOPED_TRACE(cases[k].name);
        EXPECT_EQ(data[k].data, cases[k].expected);
        EXPECT_EQ(data[k].size, (int)cases[k].expected.size());
        EXPECT_EQ(data[k].messageType, cases[k].kind);
        EXPECT_EQ(data[k].socket, -1);  // data events carry no "socket" key
        EXPECT_EQ(data[k].ip, "");
    }
    EXPECT_EQ(data[total - 3].data, "one");
    EXPECT_EQ(data[total - 2].data, "two");
    EXPECT_EQ(data[total - 1].data, "three");
    EXPECT_TRUE(ConsoleHas("WebSocket connection established")) << Console();
    EXPECT_FALSE(HasEvent(2));
}

// A server that sends faster than the frames take: the client holds its bound and its connection
// reads no further (the rest waits in the socket buffers and at the server); a frame takes its
// share and no more, though more came while it took them; every message still arrives, once and
// in order.
TEST_F(WebSocketClientTest, ABacklogPastItsBoundWaitsAtTheServerAndArrivesWhole)
{
    WebSocketPeer peer;
    ASSERT_GT(peer.Port(), 0);
    const int sock = Connect(peer.Url());
    const int count = (int)NETWORK_MAX_WAITING_MESSAGES + 20000;
    SendText(sock, "burst:" + std::to_string(count));
    // Sends the command; what this poll may already take is dispatched with it, so it is counted
    // below before the frame whose share is measured.
    Pump();
    zkSocket* s = g_SocketSlots[sock].socket;
    ASSERT_TRUE(s && s->client);
    size_t waiting = 0, bytes = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60 * kCheckerTimeScale);
    while ((s->client->Waiting(&waiting, &bytes), waiting) < NETWORK_MAX_WAITING_MESSAGES && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(waiting, NETWORK_MAX_WAITING_MESSAGES);
    // Held at its bound while nothing is taken.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    s->client->Waiting(&waiting, &bytes);
    EXPECT_EQ(waiting, NETWORK_MAX_WAITING_MESSAGES) << "the connection stopped reading";
    // Only what this one frame takes counts against its share.
    const size_t before = Of(3, sock).size();
    Pump();
    const size_t taken = Of(3, sock).size() - before;
    EXPECT_EQ(taken, (size_t)NETWORK_MAX_DELIVERIES_PER_POLL) << "a frame takes its share";
    // Dozens of frames' shares: a busy or checked machine pumps them slower, as it receives them.
    const std::vector<NetEvent> data = Data(sock, (size_t)count, 120000 * kCheckerTimeScale);
    ASSERT_EQ(data.size(), (size_t)count);
    for (int i = 0; i < count; ++i)
        if (data[(size_t)i].data != "m" + std::to_string(i)) FAIL() << "message " << i << " is " << data[(size_t)i].data;
    s->client->Waiting(&waiting, &bytes);
    EXPECT_EQ(waiting, 0u);
}

// A reader that holds the socket gets no data event until it lets go; then everything that came
// meanwhile arrives in order, even after the server closed the connection.
TEST_F(WebSocketClientTest, AHeldSocketDeliversNothingUntilLetGo)
{
    WebSocketPeer peer;
    ASSERT_GT(peer.Port(), 0);
    const int sock = Connect(peer.Url());
    Network_HoldReceiving(sock, true);
    SendText(sock, "burst:50");
    SendText(sock, "close");
    zkSocket* s = g_SocketSlots[sock].socket;
    ASSERT_TRUE(s && s->client);
    ASSERT_TRUE(PumpUntil([&] { return s->client->IsClosed(); })) << Console();
    for (int k = 0; k < 5; ++k) Pump();
    EXPECT_TRUE(Of(3, sock).empty());
    Network_HoldReceiving(sock, false);
    ASSERT_TRUE(PumpUntil([&] { return Of(3, sock).size() >= 50; })) << Console();
    for (int k = 0; k < 5; ++k) Pump();
    EXPECT_FALSE(HasEvent(2, sock));
    const std::vector<NetEvent> data = Of(3, sock);
    ASSERT_EQ(data.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(data[(size_t)i].data, "m" + std::to_string(i));
    Call("network_destroy", {sock});
}

// A burst of sends in one frame leaves one message at a time: the first at once, each of the
// others at a later poll once the one before it is written, each with its own kind.
TEST_F(WebSocketClientTest, ABurstOfSendsLeavesOneMessagePerPoll)
{
    const int server = Num("network_create_server_raw", {6, 0, 8});
    ASSERT_GE(server, 0) << Console();
    const int port = ServerPort(server);
    const int sock = Connect("ws://127.0.0.1:" + std::to_string(port) + "/");
    ASSERT_EQ(Of(4, sock).at(0).succeeded, 1) << Console();
    ASSERT_TRUE(PumpUntil([&] { return HasEvent(1, server); })) << Console();
    const int connection = Of(1, server).at(0).socket;
    Events().clear();

    const std::vector<std::pair<std::string, bool>> burst = {{"one", false}, {"two", true}, {"three", false}};
    for (const auto& [bytes, text] : burst) EXPECT_EQ(text ? SendText(sock, bytes) : SendBinary(sock, bytes), (int)bytes.size());
    // A send goes out at once only when the one before it is written; the rest wait, and a poll
    // starts one of them, which the server may already read in that same poll.
    zkSocket* s = g_SocketSlots[sock].socket;
    ASSERT_TRUE(s && s->client);
    const size_t queued = s->client->QueuedSends();
    EXPECT_LE(queued, 2u);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Pump();
    EXPECT_GE(Of(3, connection).size(), 1u) << Console();
    EXPECT_LE(Of(3, connection).size(), burst.size() - queued + 1) << Console();
    EXPECT_GE(s->client->QueuedSends() + 1, queued) << "one queued send a poll";
    for (size_t n = 2; n <= burst.size(); ++n) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        Pump();  // the server reads the message started by the poll before
        ASSERT_TRUE(PumpUntil([&] { return Of(3, connection).size() >= n; })) << Console();
    }
    const std::vector<NetEvent> got = Of(3, connection);
    ASSERT_EQ(got.size(), burst.size());
    for (size_t k = 0; k < burst.size(); ++k) {
        SCOPED_TRACE(burst[k].first);
        EXPECT_EQ(got[k].data, burst[k].first);
        EXPECT_EQ(got[k].messageType, burst[k].second ? kText : kBinary);
    }
    Call("network_destroy", {sock});
    Call("network_destroy", {server});
}

// The end of the connection posts no event: the client prints its lost-connection line, what
// came before it is delivered, and later sends fail with their line.
TEST_F(WebSocketClientTest, EndOfTheConnectionPostsNoEvent)
{
    struct Case {
        const char* name;
        bool kill;  // the server process dies instead of closing
    };
    for (const Case c : {Case{"server closes", false}, Case{"server killed", true}}) {
        SCOPED_TRACE(c.name);
        Events().clear();
        ConsoleLines().clear();
        WebSocketPeer peer;
        ASSERT_GT(peer.Port(), 0);
        const int sock = Connect(peer.Url());
        ASSERT_EQ(Of(4, sock).at(0).succeeded, 1);
        SendText(sock, "before");
        if (c.kill) {
            ASSERT_TRUE(PumpUntil([&] { return Of(3, sock).size() == 1; }));
            peer.Kill();
        } else {
            SendText(sock, "close");
        }
        ASSERT_TRUE(PumpUntil([&] { return ConsoleHas("Lost connection to 127.0.0.1") && Of(3, sock).size() == 1; }))
            << Console();
        const std::vector<NetEvent> data = Of(3, sock);
        EXPECT_EQ(data[0].data, "before");
        // Later frames add nothing; sends fail with their line.
        for (int k = 0; k < 5; ++k) Pump();
        EXPECT_FALSE(HasEvent(2, sock));
        EXPECT_EQ(Of(3, sock).size(), 1u);
        EXPECT_EQ(SendText(sock, "after"), -1);
        EXPECT_TRUE(ConsoleHas("Attempted to send packet on closed WebSocket")) << Console();
        Call("network_destroy", {sock});
    }
}

TEST_F(WebSocketClientTest, FailedConnectsGiveOneFailedConnectEvent)
{
    WebSocketPeer peer;
    ASSERT_GT(peer.Port(), 0);
    // A port where nothing listens (bound, then closed again).
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len);
    const int closedPort = ntohs(a.sin_port);
    close(probe);
    // A listener that never answers the upgrade.
    int silent = socket(AF_INET, SOCK_STREAM, 0);
    a.sin_port = 0;
    ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(silent, 4), 0);
    len = sizeof a;
    getsockname(silent, reinterpret_cast<sockaddr*>(&a), &len);
    const int silentPort = ntohs(a.sin_port);

    struct Case {
        const char* name;
        std::string url;
        int timeoutMs;
        std::vector<const char*> lines;  // expected on the console
        std::vector<const char*> absent = {};  // not on the console
    };
    const Case cases[] = {
        {"nothing listens", "ws://127.0.0.1:" + std::to_string(closedPort) + "/", 4000, {"WebSocket connection failed"}},
        {"upgrade refused", peer.Url("/refuse"), 4000,
         {"Bad HTTP response code from server (404)", "Socket(0): line one", "Socket(0): line two"},
         {"WebSocket connection failed"}},
        {"no answer within the timeout", "ws://127.0.0.1:" + std::to_string(silentPort) + "/", 300,
         {"WebSocket connection timed out"}},
        {"not a WebSocket URL", "http://127.0.0.1/", 4000, {"Unable to parse WebSocket URL"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Events().clear();
        ConsoleLines().clear();
        const int sock = Num("network_create_socket", {6});
        Call("network_set_config", {0, c.timeoutMs});
        const int started = Num("network_connect_raw_async", {sock, c.url, 0});
        if (started < 0) {
            for (const char* line : c.lines) EXPECT_TRUE(ConsoleHas(line)) << Console();
            Call("network_destroy", {sock});
            continue;
        }
        EXPECT_TRUE(PumpUntil([&] { return HasEvent(4, sock); })) << Console();
        for (int k = 0; k < 5; ++k) Pump();
        ASSERT_EQ(Of(4, sock).size(), 1u);
        EXPECT_EQ(Of(4, sock)[0].succeeded, 0);
        for (const char* line : c.lines) EXPECT_TRUE(ConsoleHas(line)) << Console();
        for (const char* line : c.absent) EXPECT_FALSE(ConsoleHas(line)) << Console();
        EXPECT_FALSE(HasEvent(2, sock));
        Call("network_destroy", {sock});
    }
    close(silent);
}

TEST_F(WebSocketClientTest, SubProtocolAndServerPingsAreAnswered)
{
    WebSocketPeer peer;
    ASSERT_GT(peer.Port(), 0);
    const int sock = Connect(peer.Url(), 6, "chat.v2");
    ASSERT_EQ(Of(4, sock).at(0).succeeded, 1);
    SendText(sock, "protocol");
    SendText(sock, "ping:abcd");
    const std::vector<NetEvent> data = Data(sock, 2);
    ASSERT_EQ(data.size(), 2u) << Console();
    EXPECT_EQ(data[0].data, "chat.v2");
    EXPECT_EQ(data[1].data, "pong received");
}

// A sub-protocol holding a line break would add headers of its own to the upgrade request: the
// request is not sent and the connect fails.
TEST_F(WebSocketClientTest, ASubProtocolWithALineBreakIsNotSent)
{
    WebSocketPeer peer;
    ASSERT_GT(peer.Port(), 0);
    for (const char* protocol : {"chat.v2\r\nX-Added: 1", "chat.v2\nX-Added: 1"}) {
        SCOPED_TRACE(protocol);
        Events().clear();
        ConsoleLines().clear();
        const int sock = Connect(peer.Url(), 6, protocol);
        ASSERT_EQ(Of(4, sock).size(), 1u);
        EXPECT_EQ(Of(4, sock)[0].succeeded, 0);
        // The failure is told in the socket layer's own line; the connection's diagnostics stay inside it.
        EXPECT_TRUE(ConsoleHas("Socket(" + std::to_string(sock) + "): WebSocket connection failed")) << Console();
        EXPECT_FALSE(ConsoleHas("Sending the upgrade request failed")) << Console();
        Call("network_destroy", {sock});
    }
}

TEST_F(WebSocketClientTest, DestroyingASocketMidConnectOrOpenEndsItCleanly)
{
    WebSocketPeer peer;
    ASSERT_GT(peer.Port(), 0);
    for (int k = 0; k < 5; ++k) {
        const int sock = Num("network_create_socket", {6});
        Num("network_connect_raw_async", {sock, peer.Url(), 0});
        if (k % 2) PumpUntil([&] { return HasEvent(4, sock); });
        Call("network_destroy", {sock});
    }
    // Nothing arrives for sockets that are gone.
    Events().clear();
    for (int k = 0; k < 10; ++k) Pump();
    EXPECT_TRUE(Events().empty());
}

class SecureWebSocketTest : public WebSocketClientTest {
protected:
    void SetUp() override
    {
        WebSocketClientTest::SetUp();
        dir = MakeTempDir("zk_wss_");
        ASSERT_TRUE(MakeTestCertificates(dir, "IP:127.0.0.1", &certs));
        // An empty folder stands in for the system's CA folder, so only the test's file counts.
        emptyDir = dir + "/none";
        ASSERT_EQ(mkdir(emptyDir.c_str(), 0700), 0);
    }
    void TearDown() override
    {
        unsetenv("SSL_CERT_FILE");
        unsetenv("SSL_CERT_DIR");
        RemoveTree(dir);
        WebSocketClientTest::TearDown();
    }
    std::string dir, emptyDir;
    TestCertificates certs;
};

TEST_F(SecureWebSocketTest, WssConnectsWithTheTestAuthorityAndIsRefusedWithoutIt)
{
    WebSocketPeer peer({"--cert", certs.certFile, "--key", certs.keyFile});
    ASSERT_GT(peer.Port(), 0);
    const std::string port = std::to_string(peer.Port());
    struct Case {
        const char* name;
        bool trusted;
        int kind;
        std::string url;
        int succeeded;
        const char* line;  // expected on the console
    };
    const Case cases[] = {
        {"trusted authority", true, 7, "wss://127.0.0.1:" + port + "/", 1, "WebSocket connection established"},
        {"ws URL on a wss socket is upgraded", true, 7, "ws://127.0.0.1:" + port + "/", 1,
         "is insecure - upgrading to wss://"},
        // A refused certificate fails the connect with the socket layer's line alone.
        {"authority not trusted", false, 7, "wss://127.0.0.1:" + port + "/", 0, "WebSocket connection failed"},
        {"certificate for another name", true, 7, "wss://localhost:" + port + "/", 0, "WebSocket connection failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Events().clear();
        ConsoleLines().clear();
        setenv("SSL_CERT_DIR", emptyDir.c_str(), 1);
        if (c.trusted) setenv("SSL_CERT_FILE", certs.caFile.c_str(), 1);
        else setenv("SSL_CERT_FILE", (emptyDir + "/missing.pem").c_str(), 1);
        const int sock = Connect(c.url, c.kind);
        ASSERT_EQ(Of(4, sock).size(), 1u);
        EXPECT_EQ(Of(4, sock)[0].succeeded, c.succeeded) << Console();
        EXPECT_TRUE(ConsoleHas(c.line)) << Console();
        if (c.succeeded) {
            SendText(sock, "secret");
            const std::vector<NetEvent> data = Data(sock, 1);
            ASSERT_EQ(data.size(), 1u);
            EXPECT_EQ(data[0].data, "secret");
        }
        Call("network_destroy", {sock});
    }
}

TEST_F(SecureWebSocketTest, KilledTlsServerIsReportedWithoutASignal)
{
    setenv("SSL_CERT_FILE", certs.caFile.c_str(), 1);
    WebSocketPeer peer({"--cert", certs.certFile, "--key", certs.keyFile});
    ASSERT_GT(peer.Port(), 0);
    const int sock = Connect("wss://127.0.0.1:" + std::to_string(peer.Port()) + "/", 7);
    ASSERT_EQ(Of(4, sock).at(0).succeeded, 1) << Console();
    peer.Kill();
    // Sends race the end of the connection; TLS writes to a reset connection raise no SIGPIPE,
    // and once the end is noticed they fail.
    ASSERT_TRUE(PumpUntil([&] { return SendText(sock, std::string(4096, 'w')) == -1; })) << Console();
    EXPECT_TRUE(ConsoleHas("Lost connection to 127.0.0.1")) << Console();
    EXPECT_FALSE(HasEvent(2, sock));
}

}  // namespace
