// The engine's servers and sockets talking to each other in one process over 127.0.0.1, and to
// raw peers: connects (synchronous and asynchronous, with and without the handshake), packets
// and raw bytes, WebSocket servers, datagrams, reliable UDP, limits, disconnects, and peers
// that break the protocol.
#include <atomic>
#include <thread>

#include "Files/Networking/Network_Packet.h"
#include "Files/Networking/Network_Process.h"
#include "Files/Networking/Network_Reliable.h"
#include "Files/Networking/WebSocket_Frame.h"
#include "Host/WebSocket/Host_WebSocket.h"
#include "Platform/CRC32.h"
#include "tests/networking/net_fixture.h"
#include "tests/networking/raw_peer.h"

using namespace net_test;

namespace {

class SocketsTest : public NetTest {
protected:
    int Server(int kind, bool raw, int maximum = 8)
    {
        const int id = Num(raw ? "network_create_server_raw" : "network_create_server", {kind, 0, maximum});
        EXPECT_GE(id, 0) << Console();
        return id;
    }
    int SendPacket(int sock, const std::string& bytes)
    {
        const int b = MakeBuffer(bytes);
        const int r = Num("network_send_packet", {sock, b, (int)bytes.size()});
        Buffer_Free(b);
        return r;
    }
    int SendRaw(int sock, const std::string& bytes, int options = 0)
    {
        const int b = MakeBuffer(bytes);
        const int r = Num("network_send_raw", {sock, b, (int)bytes.size(), options});
        Buffer_Free(b);
        return r;
    }
    // The bytes of the data events for a socket id, joined (raw streams may merge sends).
    static std::string Joined(int id)
    {
        std::string all;
        for (const NetEvent& e : Of(3, id)) all += e.data;
        return all;
    }
    std::function<void()> Pumper() { return [] { Pump(); }; }
};

// ---- connections between the engine's own servers and sockets ---------------------------------

TEST_F(SocketsTest, EngineClientsAndServersExchangeMessages)
{
    struct Case {
        const char* name;
        int kind;            // socket and server kind
        bool raw;            // raw server and raw connect
        bool async;          // connect asynchronously
        bool keepsBoundaries;  // each send arrives as its own event
        int messageType;     // "message_type" of data events, -1 none
    };
    const Case cases[] = {
        {"tcp packets, synchronous connect with handshake", 0, false, false, true, -1},
        {"tcp packets, asynchronous connect with handshake", 0, false, true, true, -1},
        {"tcp raw", 0, true, false, false, -1},
        {"tcp raw, asynchronous", 0, true, true, false, -1},
        {"websocket raw, asynchronous", 6, true, true, true, 1},
        {"websocket packets, synchronous with handshake", 6, false, false, true, 1},
        {"websocket packets, asynchronous with handshake", 6, false, true, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Events().clear();
        ConsoleLines().clear();
        const int server = Server(c.kind, c.raw);
        const int port = ServerPort(server);
        ASSERT_GT(port, 0);
        const int sock = Num("network_create_socket", {c.kind});
        const std::string host = c.kind == 6 ? "ws://127.0.0.1:" + std::to_string(port) + "/" : "127.0.0.1";
        const char* connect = c.raw ? (c.async ? "network_connect_raw_async" : "network_connect_raw")
                                    : (c.async ? "network_connect_async" : "network_connect");
        const int r = Num(connect, {sock, host, port});
        if (c.async) {
            EXPECT_EQ(r, sock);
            ASSERT_TRUE(PumpUntil([&] { return HasEvent(4, sock); })) << Console();
            EXPECT_EQ(Of(4, sock)[0].succeeded, 1);
        } else {
            EXPECT_EQ(r, 0) << Console();
        }
        ASSERT_TRUE(PumpUntil([&] { return HasEvent(1, server); })) << Console();
        const NetEvent accepted = Of(1, server)[0];
        const int connection = accepted.socket;
        EXPECT_EQ(accepted.ip, "127.0.0.1");
        EXPECT_EQ(accepted.port, 0) << "the port the server was created with";
        EXPECT_GT(accepted.otherPort, 0);

        // Three sends in one frame from the client, two back from the server.
        const char* words[] = {"first", "second", "third"};
        for (const char* word : words) {
            const int sent = c.raw ? SendRaw(sock, word) : SendPacket(sock, word);
            const int header = c.raw || c.kind == 6 ? 0 : PACKET_HEADER_SIZE;
            EXPECT_EQ(sent, (int)std::strlen(word) + header) << word;
        }
        ASSERT_TRUE(PumpUntil([&] { return Joined(connection) == "firstsecondthird"; })) << Joined(connection) << Console();
        const std::vector<NetEvent> atServer = Of(3, connection);
        if (c.keepsBoundaries) {
            ASSERT_EQ(atServer.size(), 3u);
            for (int k = 0; k < 3; ++k) {
                EXPECT_EQ(atServer[(size_t)k].data, words[k]);
                EXPECT_EQ(atServer[(size_t)k].messageType, c.messageType);
            }
        }
        EXPECT_EQ(atServer[0].ip, "127.0.0.1");
        c.raw ? SendRaw(connection, "back") : SendPacket(connection, "back");
        ASSERT_TRUE(PumpUntil([&] { return Joined(sock) == "back"; })) << Console();
        EXPECT_EQ(Of(3, sock)[0].messageType, c.messageType);

        // The client goes: the server reports the connection's end with its former id.
        Call("network_destroy", {sock});
        ASSERT_TRUE(PumpUntil([&] { return HasEvent(2, server); })) << Console();
        EXPECT_EQ(Of(2, server)[0].socket, connection);
        EXPECT_FALSE(g_SocketSlots[connection].inUse);
        Call("network_destroy", {server});
    }
}

// A client socket whose peer has closed just stops producing events: no type 2 reports it
// (only a server's connections do); a WebSocket client prints its lost-connection line and its
// later sends fail with their own.
TEST_F(SocketsTest, ClientSocketWhosePeerClosedPostsNoEvent)
{
    for (int kind : {0, 6}) {
        SCOPED_TRACE(kind);
        Events().clear();
        ConsoleLines().clear();
        const int server = Server(kind, true);
        const int port = ServerPort(server);
        const int sock = Num("network_create_socket", {kind});
        const std::string host = kind == 6 ? "ws://127.0.0.1:" + std::to_string(port) + "/" : "127.0.0.1";
        ASSERT_EQ(Num("network_connect_raw_async", {sock, host, port}), sock);
        ASSERT_TRUE(PumpUntil([&] { return HasEvent(1, server) && HasEvent(4, sock); })) << Console();
        const int connection = Of(1, server)[0].socket;
        Call("network_destroy", {connection});
        if (kind == 6) {
            ASSERT_TRUE(PumpUntil([&] { return ConsoleHas("Lost connection to 127.0.0.1"); })) << Console();
        }
        for (int k = 0; k < 10; ++k) Pump();
        EXPECT_FALSE(HasEvent(2, sock)) << Console();
        EXPECT_FALSE(HasEvent(2, server)) << "the server destroyed it itself";
        if (kind == 6) {
            EXPECT_EQ(SendRaw(sock, "late"), -1);
            EXPECT_TRUE(ConsoleHas("Attempted to send packet on closed WebSocket")) << Console();
        }
        Call("network_destroy", {sock});
        Call("network_destroy", {server});
    }
}

TEST_F(SocketsTest, WritingToAPeerThatIsGoneNeitherKillsNorGoesUnnoticed)
{
    RawPeer peer(Pumper());
    const int port = peer.Listen();
    const int sock = Num("network_create_socket", {0});
    ASSERT_EQ(Num("network_connect_raw", {sock, "127.0.0.1", port}), 0);
    ASSERT_TRUE(peer.Accept());
    peer.Close();
    // The first write draws a reset, the next ones fail: no SIGPIPE ends the process, and the
    // send's result tells the script.
    int last = 0;
    for (int k = 0; k < 5; ++k) {
        last = SendRaw(sock, "into the void");
        for (int p = 0; p < 3; ++p) Pump();
    }
    EXPECT_EQ(last, -1);
    EXPECT_FALSE(HasEvent(2, sock));
}

// A raw connect of a socket whose earlier connect asked for the handshake runs none: its peer's
// first bytes arrive as data instead of being read (and lost) as a greeting.
TEST_F(SocketsTest, RawConnectAfterAHandshakeConnectRunsNoHandshake)
{
    Call("network_set_config", {0, 300});
    RawPeer silent(Pumper());
    const int silentPort = silent.Listen();
    const int sock = Num("network_create_socket", {0});
    ASSERT_EQ(Num("network_connect_async", {sock, "127.0.0.1", silentPort}), sock);
    ASSERT_TRUE(silent.Accept());
    ASSERT_TRUE(PumpUntil([&] { return HasEvent(4, sock); })) << Console();
    EXPECT_EQ(Of(4, sock)[0].succeeded, 0) << "no greeting came";
    Events().clear();
    Call("network_set_config", {1, true});
    RawPeer peer(Pumper());
    const int port = peer.Listen();
    ASSERT_EQ(Num("network_connect_raw", {sock, "127.0.0.1", port}), 0);
    ASSERT_TRUE(peer.Accept());
    peer.Send("twenty raw bytes ok");
    ASSERT_TRUE(PumpUntil([&] { return HasEvent(4, sock) && Joined(sock) == "twenty raw bytes ok"; })) << Console();
    EXPECT_EQ(Of(4, sock)[0].succeeded, 1);
    Network_ResetSettings();
}

// A packet cut off by the end of one connection is not carried into the next connection of the
// same socket: the new peer's first packet arrives as it was sent (a failed synchronous connect
// in between closes the old handle).
TEST_F(SocketsTest, ReconnectStartsWithoutTheLastConnectionsPartialPacket)
{
    auto serve = [](RawPeer& peer) {
        ASSERT_TRUE(peer.Accept());
        peer.Send(std::string(PACKET_GREETING, PACKET_GREETING_SIZE));
        ASSERT_EQ(peer.Read(PACKET_ANSWER_SIZE).size(), (size_t)PACKET_ANSWER_SIZE);
        std::string acceptance(PACKET_ACCEPT_SIZE, '\0');
        Packet_BuildAcceptance(reinterpret_cast<uint8_t*>(acceptance.data()));
        peer.Send(acceptance);
    };
    auto packet = [](const std::string& payload) {
        std::string p(PACKET_HEADER_SIZE, '\0');
        Packet_WriteHeader(reinterpret_cast<uint8_t*>(p.data()), (int)payload.size());
        return p + payload;
    };
    Call("network_set_config", {0, 2000});
    const int sock = Num("network_create_socket", {0});
    {
        RawPeer first(Pumper());
        const int port = first.Listen();
        ASSERT_EQ(Num("network_connect_async", {sock, "127.0.0.1", port}), sock);
        serve(first);
        ASSERT_TRUE(PumpUntil([&] { return HasEvent(4, sock); })) << Console();
        first.Send(packet("a long packet cut short").substr(0, 20));
        ASSERT_TRUE(PumpUntil([&] { return g_SocketSlots[sock].socket->packetStashCount > 0; }, 2000)) << Console();
    }
    EXPECT_LT(Num("network_connect", {sock, "127.0.0.1", 1}), 0);
    RawPeer second(Pumper());
    const int port = second.Listen();
    Events().clear();
    ASSERT_EQ(Num("network_connect_async", {sock, "127.0.0.1", port}), sock);
    serve(second);
    ASSERT_TRUE(PumpUntil([&] { return HasEvent(4, sock); })) << Console();
    EXPECT_EQ(Of(4, sock)[0].succeeded, 1);
    second.Send(packet("fresh"));
    ASSERT_TRUE(PumpUntil([&] { return HasEvent(3, sock); })) << Console();
    EXPECT_EQ(Joined(sock), "fresh");
    Network_ResetSettings();
}

TEST_F(SocketsTest, DatagramsBetweenSocketsAndToADatagramServer)
{
    const int a = Num("network_create_socket_ext", {1, 0});
    const int b = Num("network_create_socket_ext", {1, 0});
    const int server = Server(1, false);
    const int portA = SocketPort(a), portB = SocketPort(b), portServer = ServerPort(server);
    ASSERT_GT(portA, 0);
    ASSERT_GT(portB, 0);
    const std::string noMagic(20, 'z');
    const int buffer100 = MakeBuffer(std::string(100, 'p'));
    // A packet datagram of 100 bytes goes out as 112.
    EXPECT_EQ(Num("network_send_udp", {a, "127.0.0.1", portB, buffer100, 100}), 112);
    const int raw = MakeBuffer(noMagic);
    EXPECT_EQ(Num("network_send_udp_raw", {a, "127.0.0.1", portB, raw, 20}), 20);
    EXPECT_EQ(Num("network_send_udp_raw", {a, "127.0.0.1", portServer, raw, 20}), 20);
    ASSERT_TRUE(PumpUntil([&] { return Of(3, b).size() == 2 && Of(3, server).size() == 1; })) << Console();
    const std::vector<NetEvent> atB = Of(3, b);
    EXPECT_EQ(atB[0].data, std::string(100, 'p'));  // the packet's payload only
    EXPECT_EQ(atB[1].data, noMagic);                // the raw datagram whole
    EXPECT_EQ(atB[0].ip, "127.0.0.1");
    EXPECT_EQ(atB[0].port, portA);  // the sender
    const NetEvent atServer = Of(3, server)[0];
    EXPECT_EQ(atServer.data, noMagic);
    EXPECT_EQ(atServer.port, portA);
}

// Five peers that flood a datagram socket while a frame's poll runs (one alone is read faster
// than it sends): the poll delivers its share and returns, though datagrams keep coming; the rest
// wait in the system's socket buffer (a full one drops what comes after, as datagrams may be lost
// anyway). The flood stops once the poll has returned, or after two seconds.
TEST_F(SocketsTest, APollOfAFloodedDatagramSocketTakesItsShareAndReturns)
{
    const int sock = Num("network_create_socket_ext", {1, 0});
    const int port = SocketPort(sock);
    ASSERT_GT(port, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons((uint16_t)port);
    std::atomic<bool> stop{false};
    std::atomic<long> sent{0};
    auto flood = [&] {
        const int peer = socket(AF_INET, SOCK_DGRAM, 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        const char bytes[8] = {'f', 'l', 'o', 'o', 'd', 0, 0, 0};
        while (peer >= 0 && !stop && std::chrono::steady_clock::now() < deadline)
            if (sendto(peer, bytes, sizeof bytes, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) > 0) ++sent;
        if (peer >= 0) close(peer);
    };
    std::vector<std::thread> peers;
    for (int k = 0; k < 5; ++k) peers.emplace_back(flood);
    while (sent < 1000) std::this_thread::yield();
    Pump();
    stop = true;
    for (std::thread& t : peers) t.join();
    const std::vector<NetEvent> data = Of(3, sock);
    EXPECT_GT(data.size(), 0u);
    EXPECT_LE(data.size(), (size_t)NETWORK_MAX_DELIVERIES_PER_POLL) << "of " << sent << " sent";
    for (const NetEvent& e : data) ASSERT_EQ(e.data, std::string("flood\0\0\0", 8));
}

TEST_F(SocketsTest, ReliableUdpDeliversOnceAndDropsDamage)
{
    Rely_Reset();
    const int a = Num("network_create_socket_ext", {1, 0});
    const int b = Num("network_create_socket_ext", {1, 0});
    Call("network_set_config", {2, a});
    Call("network_set_config", {2, b});
    const int portB = SocketPort(b);
    const int buffer = MakeBuffer(std::string(100, 'q'));
    EXPECT_EQ(Num("network_send_udp", {a, "127.0.0.1", portB, buffer, 100}), 100);
    // The same reliable datagram twice, then a damaged one, sent raw.
    const std::string twice = "twice";
    std::vector<uint8_t> d = Rely_BuildDatagram(RELY_KIND_DATA, 500, reinterpret_cast<const uint8_t*>(twice.data()), 5);
    const int copy = MakeBuffer(std::string(d.begin(), d.end()));
    Num("network_send_udp_raw", {a, "127.0.0.1", portB, copy, (int)d.size()});
    Num("network_send_udp_raw", {a, "127.0.0.1", portB, copy, (int)d.size()});
    d.back() ^= 0x55;
    const int damaged = MakeBuffer(std::string(d.begin(), d.end()));
    Num("network_send_udp_raw", {a, "127.0.0.1", portB, damaged, (int)d.size()});
    ASSERT_TRUE(PumpUntil([&] { return ConsoleHas("does not match"); })) << Console();
    for (int k = 0; k < 5; ++k) Pump();
    const std::vector<NetEvent> got = Of(3, b);
    ASSERT_EQ(got.size(), 2u) << Console();
    EXPECT_EQ(got[0].data, std::string(100, 'q'));
    EXPECT_EQ(got[1].data, twice);
    EXPECT_TRUE(ConsoleHas("Already received packet 500")) << Console();
    Rely_Reset();
}

// A reliable datagram waits for its acknowledgement in a buffer of its own, which takes the next
// buffer id a script would get; the acknowledgement frees it.
TEST_F(SocketsTest, AReliableDatagramAwaitingAcknowledgementHoldsABuffer)
{
    Rely_Reset();
    const int a = Num("network_create_socket_ext", {1, 0});
    const int b = Num("network_create_socket_ext", {1, 0});
    Call("network_set_config", {2, a});
    Call("network_set_config", {2, b});
    const int buffer = MakeBuffer("hello");
    EXPECT_EQ(Num("network_send_udp", {a, "127.0.0.1", SocketPort(b), buffer, 5}), 5);
    const int held = buffer + 1;
    IBuffer* datagram = Buffer_Get(held);
    ASSERT_NE(datagram, nullptr) << "the datagram holds the next id";
    ASSERT_EQ(datagram->m_UsedSize, 17);
    EXPECT_EQ(datagram->m_Type, 3);
    EXPECT_EQ(datagram->m_pData[4], RELY_KIND_DATA);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(datagram->m_pData) + 12, 5), "hello");
    EXPECT_EQ(Packet_ReadU32(datagram->m_pData), CRC32_Compute(datagram->m_pData + 4, 13));
    const int next = MakeBuffer("x");
    EXPECT_EQ(next, buffer + 2);
    Buffer_Free(next);
    // b acknowledges within its second; a frees the datagram's buffer.
    ASSERT_TRUE(PumpUntil([&] { return Of(3, b).size() == 1 && Buffer_Get(held) == nullptr; }, 5000)) << Console();
    EXPECT_EQ(Of(3, b)[0].data, "hello");
    Rely_Reset();
}

// A reliable socket against a plain UDP peer: a full ring of 254 unacknowledged ids is
// acknowledged at once in one datagram listing them all, and that acknowledgement, itself never
// acknowledged, comes again after the resend interval.
TEST_F(SocketsTest, ReliableUdpAcknowledgesAFullRingAtOnceAndResendsWhatIsNotAcknowledged)
{
    Rely_Reset();
    const int sock = Num("network_create_socket_ext", {1, 0});
    Call("network_set_config", {2, sock});
    const int port = SocketPort(sock);
    ASSERT_GT(port, 0);
    const int peer = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(peer, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons((uint16_t)port);
    sockaddr_in self = to;
    self.sin_port = 0;
    ASSERT_EQ(bind(peer, reinterpret_cast<sockaddr*>(&self), sizeof self), 0);
    // Every datagram the socket sends to the peer, waited for up to ms.
    auto receive = [&](int ms) {
        std::vector<std::string> got;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < deadline) {
            Pump();
            pollfd p{peer, POLLIN, 0};
            if (poll(&p, 1, 5) <= 0) continue;
            char bytes[65536];
            const ssize_t n = recv(peer, bytes, sizeof bytes, 0);
            if (n > 0) got.emplace_back(bytes, (size_t)n);
        }
        return got;
    };
    constexpr int kIds = 254;
    for (int k = 0; k < kIds; ++k) {
        const std::string body = "d" + std::to_string(k);
        const std::vector<uint8_t> d =
            Rely_BuildDatagram(RELY_KIND_DATA, 5000 + k, reinterpret_cast<const uint8_t*>(body.data()), (int)body.size());
        ASSERT_EQ(sendto(peer, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to), (ssize_t)d.size());
        if (k % 32 == 31) Pump();  // keeps the socket's receive buffer from overflowing
    }
    // Well within the acknowledgement interval: one datagram, listing every id in order.
    const std::vector<std::string> acks = receive(500);
    ASSERT_EQ(Of(3, sock).size(), (size_t)kIds) << Console();
    ASSERT_EQ(acks.size(), 1u) << Console();
    const std::string& ack = acks[0];
    ASSERT_EQ(ack.size(), 12u + 4u * kIds);
    const uint8_t* a = reinterpret_cast<const uint8_t*>(ack.data());
    EXPECT_EQ(Packet_ReadU32(a), CRC32_Compute(a + 4, ack.size() - 4));
    EXPECT_EQ(a[4], RELY_KIND_ACK);
    for (int k = 0; k < kIds; ++k) ASSERT_EQ(Packet_ReadU32(a + 12 + 4 * k), (uint32_t)(5000 + k)) << k;
    // Nothing more until the resend interval has passed; then the same acknowledgement again.
    const std::vector<std::string> later = receive(3000);
    ASSERT_EQ(later.size(), 1u);
    EXPECT_EQ(later[0], ack);
    close(peer);
    Rely_Reset();
}

// ---- limits and misuse -------------------------------------------------------------------------

TEST_F(SocketsTest, ServerRefusesClientsPastItsMaximum)
{
    const int server = Server(0, false, 1);
    const int port = ServerPort(server);
    RawPeer first(Pumper()), second(Pumper()), third(Pumper());
    ASSERT_TRUE(first.Connect(port));
    EXPECT_EQ(first.Read(PACKET_GREETING_SIZE), std::string(PACKET_GREETING, PACKET_GREETING_SIZE));
    ASSERT_TRUE(second.Connect(port));
    EXPECT_EQ(second.Read(6), "KS:BYE");
    EXPECT_TRUE(second.WaitClosed());
    EXPECT_TRUE(ConsoleHas("Client Refused: 127.0.0.1")) << Console();
    // The first never answered the greeting: its end is not reported, and its place is free again.
    first.Close();
    ASSERT_TRUE(PumpUntil([&] { return g_SocketSlots[server].server->clientCount == 0; }));
    EXPECT_FALSE(HasEvent(2, server));
    ASSERT_TRUE(third.Connect(port));
    EXPECT_EQ(third.Read(PACKET_GREETING_SIZE).size(), (size_t)PACKET_GREETING_SIZE);
    // A wrong answer is a failed login: dropped without events.
    third.Send(std::string(16, 'x'));
    EXPECT_TRUE(third.WaitClosed());
    EXPECT_TRUE(ConsoleHas("ERROR: login failed")) << Console();
    // Only the first, which closed itself, was reported as disconnected.
    size_t disconnected = 0;
    for (const std::string& line : ConsoleLines()) disconnected += line.find(") Disconnected: ") != std::string::npos;
    EXPECT_EQ(disconnected, 1u) << Console();
    EXPECT_FALSE(HasEvent(1, server));
}

// The client side of the handshake against a raw server: an asynchronous non-raw connect
// reports its outcome only once the handshake has ended, and each way of failing it gives
// "succeeded" 0 with its console line and closes the connection.
TEST_F(SocketsTest, AsyncConnectReportsTheOutcomeOfItsHandshake)
{
    auto words = [](uint32_t a, uint32_t b, uint32_t c) {
        uint8_t bytes[12];
        Packet_WriteU32(bytes, a);
        Packet_WriteU32(bytes + 4, b);
        Packet_WriteU32(bytes + 8, c);
        return std::string(reinterpret_cast<char*>(bytes), 12);
    };
    const std::string greeting(PACKET_GREETING, PACKET_GREETING_SIZE);
    struct Case {
        const char* name;
        std::string greeting;    // what the server sends first
        bool answers;            // it reads the answer and sends the acceptance below
        std::string acceptance;
        int succeeded;
        std::string line;        // on the console
    };
    const Case cases[] = {
        {"handshake completes", greeting, true, words(PACKET_ACCEPT_WORD1, PACKET_ACCEPT_WORD2, 12), 1,
         "Socket(%d): Handshake completed."},
        {"greeting without its zero byte waits until the step times out", greeting.substr(0, 17), false, "", 0,
         "Socket(%d): Handshake step 1 timed out (start="},
        {"another greeting", std::string(17, 'x') + '\0', false, "", 0, "Socket(%d): Handshake step 1 failed (format mismatch)."},
        {"acceptance words in the other order", greeting, true, words(PACKET_ACCEPT_WORD2, PACKET_ACCEPT_WORD1, 12), 0,
         "ProcessKSSHandshakeData2 failed SIG1 " + std::to_string((int)PACKET_ACCEPT_WORD2) + " SIG2 " +
             std::to_string((int)PACKET_ACCEPT_WORD1) + " Size 12"},
        {"no acceptance", greeting, true, "", 0, "Socket(%d): Handshake step 2 timed out (start="},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Events().clear();
        RawPeer peer(Pumper());
        const int port = peer.Listen();
        ASSERT_GT(port, 0);
        const int sock = Num("network_create_socket", {0});
        Call("network_set_config", {0, 500});
        ASSERT_EQ(Num("network_connect_async", {sock, "127.0.0.1", port}), 0) << Console();
        ASSERT_TRUE(peer.Accept());
        ASSERT_TRUE(peer.Send(c.greeting));
        if (c.answers) {
            const std::string answer = peer.Read(PACKET_ANSWER_SIZE);
            ASSERT_EQ(answer.size(), (size_t)PACKET_ANSWER_SIZE);
            EXPECT_EQ(answer.substr(0, 12), words(PACKET_ANSWER_WORD1, PACKET_ANSWER_WORD2, 16));
            for (int k = 0; k < 3; ++k) Pump();
            EXPECT_FALSE(HasEvent(4, sock)) << "reported before the acceptance";
            if (!c.acceptance.empty()) ASSERT_TRUE(peer.Send(c.acceptance));
        }
        ASSERT_TRUE(PumpUntil([&] { return HasEvent(4, sock); })) << Console();
        EXPECT_EQ(Of(4, sock).size(), 1u);
        EXPECT_EQ(Of(4, sock)[0].succeeded, c.succeeded);
        std::string line = c.line;
        if (line.find("%d") != std::string::npos) line.replace(line.find("%d"), 2, std::to_string(sock));
        EXPECT_TRUE(ConsoleHas(line)) << line << "\n" << Console();
        if (c.succeeded) {
            EXPECT_EQ(SendPacket(sock, "after"), 12 + 5);
            EXPECT_EQ(peer.Read(17).substr(12), "after");
        } else {
            EXPECT_TRUE(peer.WaitClosed());
        }
        Call("network_destroy", {sock});
    }
    Call("network_set_config", {0, 4000});
}

TEST_F(SocketsTest, SocketTableAndArgumentChecks)
{
    // 1024 sockets fit; the next is refused; a freed slot is handed out again first.
    for (int k = 0; k < NETWORK_MAX_SOCKETS; ++k) ASSERT_EQ(Num("network_create_socket", {0}), k);
    EXPECT_EQ(Num("network_create_socket", {0}), -1);
    EXPECT_TRUE(ErrorSeen("Cannot allocate any more sockets"));
    Call("network_destroy", {517});
    EXPECT_EQ(Num("network_create_socket", {0}), 517);
    Network_FreeAll();

    struct Case {
        const char* name;
        const char* builtin;
        std::vector<Val> args;
        int result;
        const char* error;  // runtime error expected, or null
    };
    const std::vector<Case> cases = {
        {"server of 1014 clients", "network_create_server", {0, 0, 1014}, 0, nullptr},
        {"server of 1015 clients", "network_create_server", {0, 0, 1015}, -1,
         "Maximum number of clients for server must be less than 1014 on this platform"},
        {"server of no clients", "network_create_server", {0, 0, 0}, -1, "Maximum number of clients for server cannot be less than 1"},
        {"bluetooth server", "network_create_server", {2, 0, 4}, -1, "Error: Bluetooth not yet implemented"},
        {"wss server", "network_create_server", {7, 0, 4}, -1, "Error: WSS not yet implemented"},
        {"bluetooth socket", "network_create_socket", {2}, -1, "Error: Bluetooth not yet implemented"},
        // A kind the table does not name is a stream socket like kind 0.
        {"unknown socket kind", "network_create_socket", {42}, 0, nullptr},
        {"negative socket kind", "network_create_socket", {-3}, 0, nullptr},
        {"connect a negative socket", "network_connect", {-1, "127.0.0.1", 80}, 0, "Illegal socket index"},
        {"connect with two arguments", "network_connect", {0, "127.0.0.1"}, 0, "Illegal argument count"},
        {"connect a free slot", "network_connect_raw", {900, "127.0.0.1", 80}, -1, nullptr},
        {"send on a free slot", "network_send_raw", {900, 0, 4}, -1, nullptr},
        {"unknown config code", "network_set_config", {99}, -1, "network_set_config : unknown parameter"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Errors().clear();
        int id = -1;
        ASSERT_TRUE(Function_Find(c.builtin, &id));
        Val result;
        std::vector<RValue> raw;
        for (const Val& a : c.args) raw.push_back(a.v);
        Function_Entry(id)->function(result.v, nullptr, nullptr, (int)raw.size(), raw.data());
        EXPECT_EQ((int)result.real(), c.result);
        if (c.error) {
            EXPECT_TRUE(ErrorSeen(c.error)) << (Errors().empty() ? "" : Errors()[0]);
        } else {
            EXPECT_TRUE(Errors().empty()) << Errors()[0];
        }
        if (result.real() >= 0 && std::string(c.builtin).rfind("network_create_", 0) == 0) {
            Call("network_destroy", {(int)result.real()});
        }
    }
    // Freeing every socket at the end of a game keeps the connect settings.
    Call("network_set_config", {0, 4000});
    Call("network_set_config", {1, true});
    Network_FreeAll();
    EXPECT_EQ(g_NetworkConnectTimeout, 4000);
    EXPECT_TRUE(g_network_async_connect);
    Network_ResetSettings();
    ConsoleLines().clear();
    Call("network_destroy", {-1});
    EXPECT_TRUE(ConsoleHas("FreeSocket: Specified socket -1 invalid")) << Console();
    EXPECT_EQ(Call("network_resolve", {"localhost"}).str(), "127.0.0.1");
    EXPECT_EQ(Call("network_resolve", {"192.168.100.200"}).str(), "192.168.100.200");
    EXPECT_EQ(Call("network_resolve", {""}).str(), "");

    // A socket without a handle yet (kind 0 before its connect) reports what the system says
    // of the missing handle: the timeouts fail, and a datagram send fails with its error line.
    ConsoleLines().clear();
    const int tcp = (int)Num("network_create_socket", {0});
    EXPECT_EQ(Num("network_set_timeout", {tcp, 100, 100}), -1);
    const int buffer = (int)Num("buffer_create", {16, 0, 1});
    EXPECT_EQ(Num("network_send_udp_raw", {tcp, "127.0.0.1", 9, buffer, 4}), -2);
    EXPECT_TRUE(ConsoleHas("Error (WSAEBADF): bad file number")) << Console();
    // A server of a negative kind gets no handle: its console line, and -1.
    ConsoleLines().clear();
    EXPECT_EQ(Num("network_create_server", {-1, 0, 4}), -1);
    EXPECT_TRUE(ConsoleHas("Error: Can't open main server socket")) << Console();
    Call("buffer_delete", {buffer});
    Network_FreeAll();
}

TEST_F(SocketsTest, SendRawOptionsOnWebSocketAndTcpSockets)
{
    const int wsServer = Server(6, true);
    const int tcpServer = Server(0, true);
    const int ws = Num("network_create_socket", {6});
    const int tcp = Num("network_create_socket", {0});
    Num("network_connect_raw_async", {ws, "ws://127.0.0.1:" + std::to_string(ServerPort(wsServer)) + "/", 0});
    EXPECT_EQ(Num("network_connect_raw", {tcp, "127.0.0.1", ServerPort(tcpServer)}), 0);
    ASSERT_TRUE(PumpUntil([&] { return HasEvent(4, ws) && HasEvent(1, wsServer) && HasEvent(1, tcpServer); }));
    const int wsConnection = Of(1, wsServer)[0].socket, tcpConnection = Of(1, tcpServer)[0].socket;
    // Combined options: the error, then a text message all the same.
    EXPECT_EQ(SendRaw(ws, "both", 3), 4);
    EXPECT_TRUE(ErrorSeen("Invalid combined use of network_send_binary and network_send_text"));
    ASSERT_TRUE(PumpUntil([&] { return HasEvent(3, wsConnection); }));
    EXPECT_EQ(Of(3, wsConnection)[0].messageType, 2);
    // A WebSocket option on TCP: the error, and the bytes go.
    Errors().clear();
    EXPECT_EQ(SendRaw(tcp, "tcp!", 1), 4);
    EXPECT_TRUE(ErrorSeen("Invalid use of network_send_binary option with non-WebSocket socket"));
    ASSERT_TRUE(PumpUntil([&] { return Joined(tcpConnection) == "tcp!"; }));
    // A size past the buffer sends what the buffer holds.
    const int small = MakeBuffer("abc");
    EXPECT_EQ(Num("network_send_raw", {tcp, small, 1000}), 3);
    EXPECT_EQ(Num("network_send_raw", {tcp, small, -5}), -1);
}

TEST_F(SocketsTest, SynchronousConnectToNothingFails)
{
    RawPeer probe(nullptr);
    const int port = probe.Listen();
    probe.Close();  // nothing listens there now
    const int sock = Num("network_create_socket", {0});
    EXPECT_LT(Num("network_connect_raw", {sock, "127.0.0.1", port}), 0);
    EXPECT_TRUE(ConsoleHas("Socket connect failed") || ConsoleHas("Socket error connecting")) << Console();
    EXPECT_EQ(g_SocketSlots[sock].socket->handle, HOSTSOCKET_INVALID);
    // An asynchronous connect fails at once, or reports the failure once.
    const int r = Num("network_connect_async", {sock, "127.0.0.1", port});
    if (r == sock) {
        ASSERT_TRUE(PumpUntil([&] { return HasEvent(4, sock); }));
        for (int k = 0; k < 3; ++k) Pump();
        ASSERT_EQ(Of(4, sock).size(), 1u);
        EXPECT_EQ(Of(4, sock)[0].succeeded, 0);
    } else {
        EXPECT_EQ(r, -1);
        for (int k = 0; k < 3; ++k) Pump();
        EXPECT_FALSE(HasEvent(4, sock));
    }
}

// ---- peers that break the protocol -------------------------------------------------------------

// A masked client frame.
std::string ClientFrame(int firstByte, const std::string& payload, bool masked = true)
{
    std::string f(1, (char)firstByte);
    const size_t n = payload.size();
    const char mask = masked ? (char)0x80 : 0;
    if (n <= 125) {
        f += (char)(mask | (char)n);
    } else if (n <= 0xFFFF) {
        f += (char)(mask | 126);
        f += (char)(n >> 8);
        f += (char)n;
    } else {
        f += (char)(mask | 127);
        for (int s = 56; s >= 0; s -= 8) f += (char)((uint64_t)n >> s);
    }
    const char key[4] = {0x11, 0x22, 0x33, 0x44};
    if (masked) f.append(key, 4);
    for (size_t k = 0; k < n; ++k) f += (char)(payload[k] ^ (masked ? key[k & 3] : 0));
    return f;
}

const char kUpgrade[] = "GET /chat HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: keep-alive, Upgrade\r\n"
                        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";

// Frames are read as they come: reserved bits, a missing mask, a long or unfinished control
// frame, a stray continuation or a new message inside a fragmented one are read by their opcode
// and length; an unknown opcode drops the rest of its read and the connection goes on. Only a
// length past the message bound closes the connection.
TEST_F(SocketsTest, WebSocketServerAnswersUpgradesAndReadsFramesAsTheyCome)
{
    const int server = Server(6, true);
    const int port = ServerPort(server);
    std::string longLength = "\x82\xff";
    longLength += std::string("\x40\0\0\0\0\0\0\0", 8);  // 2^62 bytes
    longLength += "abcd";
    const std::string longPing(126, 'p');
    struct Case {
        const char* name;
        std::string bytes;     // sent after the upgrade
        int closeCode;         // status of the server's close frame, 0 when none is expected
        std::string delivered; // data the server delivered, joined
        int messageType = -1;  // of each data event: 2 for text, 1 for binary
        std::string reply = "";      // what the server sends back before the data arrives
        const char* line = nullptr;  // a console line, after "Socket(<id>): "
    };
    const Case cases[] = {
        {"good frame after a ping", ClientFrame(0x89, "abcd") + ClientFrame(0x81, "after ping"), 0, "after ping", 2,
         std::string("\x8a\x04" "abcd", 6)},
        {"frame split inside its extended length",
         ClientFrame(0x82, std::string(300, 'e')).substr(0, 3) + "|" + ClientFrame(0x82, std::string(300, 'e')).substr(3), 0,
         std::string(300, 'e'), 1},
        {"three fragments", ClientFrame(0x01, "fra") + ClientFrame(0x00, "gme") + ClientFrame(0x80, "nts"), 0, "fragments", 2},
        {"unknown opcode drops the rest of its read", ClientFrame(0x83, "x") + ClientFrame(0x81, "lost") + "|" + ClientFrame(0x81, "next"),
         0, "next", 2, "", "Unknown WebSocket opcode 3 (header is 0x83, length is 17)\n"},
        {"reserved bits", ClientFrame(0xC1, "x"), 0, "x", 2},
        {"unmasked client frame", ClientFrame(0x81, "x", false), 0, "x", 2},
        {"ping over 125 bytes", ClientFrame(0x89, longPing) + "|" + ClientFrame(0x81, "after"), 0, "after", 2,
         std::string("\x8a\x7e\x00\x7e", 4) + longPing},
        {"continuation without a message", ClientFrame(0x80, "x"), 0, "x", 1},
        {"new message inside a fragmented one", ClientFrame(0x01, "fra") + ClientFrame(0x81, "whole"), 0, "whole", 2},
        {"length over the limit", longLength, 1009, ""},
        {"truncated header, then the peer goes", "\x81", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Events().clear();
        RawPeer peer(Pumper());
        ASSERT_TRUE(peer.Connect(port));
        peer.Send(kUpgrade);
        const std::string response = peer.ReadUntil("\r\n\r\n");
        EXPECT_NE(response.find("HTTP/1.1 101 Switching Protocols"), std::string::npos);
        EXPECT_NE(response.find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo="), std::string::npos);
        ASSERT_TRUE(PumpUntil([&] { return HasEvent(1, server); }));
        const int connection = Of(1, server)[0].socket;
        // Parts separated by "|" go in separate writes, a frame apart in time.
        size_t start = 0;
        for (;;) {
            const size_t bar = c.bytes.find('|', start);
            peer.Send(c.bytes.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
            if (bar == std::string::npos) break;
            for (int k = 0; k < 3; ++k) Pump();
            start = bar + 1;
        }
        if (!c.reply.empty()) EXPECT_EQ(peer.Read(c.reply.size()), c.reply);
        if (c.closeCode) {
            // The close frame: 0x88, length 2, the status big-endian; then the connection ends.
            const std::string close = peer.Read(4);
            ASSERT_EQ(close.size(), 4u);
            EXPECT_EQ((uint8_t)close[0], 0x88);
            EXPECT_EQ(((uint8_t)close[2] << 8) | (uint8_t)close[3], c.closeCode);
            EXPECT_TRUE(peer.WaitClosed());
        } else if (!c.delivered.empty()) {
            ASSERT_TRUE(PumpUntil([&] { return Joined(connection) == c.delivered; })) << Joined(connection) << Console();
            EXPECT_EQ(Of(3, connection).size(), 1u) << "one message, however many frames carried it";
            for (const NetEvent& e : Of(3, connection)) EXPECT_EQ(e.messageType, c.messageType);
            EXPECT_FALSE(HasEvent(2, server)) << "the connection goes on";
        }
        if (c.line) EXPECT_TRUE(ConsoleHas("Socket(" + std::to_string(connection) + "): " + c.line)) << Console();
        peer.Close();
        ASSERT_TRUE(PumpUntil([&] { return HasEvent(2, server); })) << Console();
        EXPECT_EQ(Joined(connection), c.delivered);
        EXPECT_EQ(g_SocketSlots[server].server->clientCount, 0);
    }
}

// A client's close frame is logged with its status and not answered; the connection stays
// until the client ends it, and a frame that follows in the same write is not read.
TEST_F(SocketsTest, WebSocketServerLogsACloseFrame)
{
    const int server = Server(6, true);
    const int port = ServerPort(server);
    struct Case {
        const char* name;
        std::string payload;  // of the close frame
        const char* line;     // its console line, after "Socket(<id>): "
    };
    const Case cases[] = {
        {"with a status", std::string("\x03\xe8" "bye", 5), "Connection closed, error code 1000.\n"},
        {"without a status", "", "Connection closed, no error.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Events().clear();
        RawPeer peer(Pumper());
        ASSERT_TRUE(peer.Connect(port));
        peer.Send(kUpgrade);
        peer.ReadUntil("\r\n\r\n");
        ASSERT_TRUE(PumpUntil([&] { return HasEvent(1, server); }));
        const int connection = Of(1, server)[0].socket;
        peer.Send(ClientFrame(0x88, c.payload) + ClientFrame(0x81, "late"));
        const std::string line = "Socket(" + std::to_string(connection) + "): " + c.line;
        ASSERT_TRUE(PumpUntil([&] { return ConsoleHas(line); })) << Console();
        for (int k = 0; k < 5; ++k) Pump();
        EXPECT_EQ(peer.Read(1, 200), "") << "the close frame is not answered";
        EXPECT_FALSE(HasEvent(2, server)) << "the connection stays until the client ends it";
        peer.Close();
        ASSERT_TRUE(PumpUntil([&] { return HasEvent(2, server); })) << Console();
        EXPECT_EQ(Joined(connection), "");
    }
}

TEST_F(SocketsTest, BadUpgradeRequestsAreDroppedWithoutEvents)
{
    const int server = Server(6, true);
    const int port = ServerPort(server);
    struct Case {
        const char* name;
        std::string request;
        const char* reason;
    };
    const Case cases[] = {
        {"not HTTP", std::string("\x16\x03\x01\x00\x05hello\r\n\r\n", 14), "first packet isn't a HTTP request"},
        {"no key", "GET / HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n", "'Sec-WebSocket-Key' was not sent"},
        {"not websocket", "GET / HTTP/1.1\r\nUpgrade: h2c\r\nConnection: Upgrade\r\nSec-WebSocket-Key: a\r\n\r\n",
         "'Upgrade' is not 'websocket'"},
        {"no upgrade header", "GET / HTTP/1.1\r\nConnection: Upgrade\r\nSec-WebSocket-Key: a\r\n\r\n", "'Upgrade' was not sent"},
        // Of two bad headers, the first in the request is the one reported.
        {"bad Connection before a bad Upgrade",
         "GET / HTTP/1.1\r\nConnection: keep-alive\r\nUpgrade: h2c\r\nSec-WebSocket-Key: a\r\n\r\n",
         "'Connection' does not contain 'Upgrade'"},
        {"bad Upgrade before a bad Connection",
         "GET / HTTP/1.1\r\nUpgrade: h2c\r\nConnection: keep-alive\r\nSec-WebSocket-Key: a\r\n\r\n",
         "'Upgrade' is not 'websocket'"},
        {"head without an end", "GET / HTTP/1.1\r\n" + std::string(20000, 'h'), "'Sec-WebSocket-Key' was not sent"},
        // The scan covers one read: a request split over two reads fails on the first.
        {"request split over two reads", "GET / HTTP/1.1\r\nUpgrade: websocket\r\n|Connection: Upgrade\r\nSec-WebSocket-Key: a\r\n\r\n",
         "'Sec-WebSocket-Key' was not sent"},
        // Names are compared as written, and so are the values looked for.
        {"header names in lower case", "GET / HTTP/1.1\r\nupgrade: websocket\r\nconnection: Upgrade\r\nSec-WebSocket-Key: a\r\n\r\n",
         "'Connection' was not sent"},
        {"Upgrade value in other letters", "GET / HTTP/1.1\r\nUpgrade: WebSocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: a\r\n\r\n",
         "'Upgrade' is not 'websocket'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConsoleLines().clear();
        RawPeer peer(Pumper());
        ASSERT_TRUE(peer.Connect(port));
        // Parts separated by "|" go in separate writes, a few frames apart.
        const size_t bar = c.request.find('|');
        peer.Send(c.request.substr(0, bar));
        if (bar != std::string::npos) {
            for (int k = 0; k < 3; ++k) Pump();
            peer.Send(c.request.substr(bar + 1));
        }
        EXPECT_TRUE(peer.WaitClosed());
        EXPECT_TRUE(ConsoleHas(c.reason)) << Console();
        EXPECT_FALSE(ConsoleHas(") Disconnected: ")) << Console();
    }
    for (int k = 0; k < 3; ++k) Pump();
    EXPECT_TRUE(Events().empty());
    EXPECT_EQ(g_SocketSlots[server].server->clientCount, 0);
}

// A packet length past what the stash holds is malformed data: discarded with the warning, the
// connection kept, and the next packet read as usual.
TEST_F(SocketsTest, OversizedPacketLengthIsDiscardedAndTheConnectionGoesOn)
{
    const int server = Server(0, false);
    RawPeer peer(Pumper());
    ASSERT_TRUE(peer.Connect(ServerPort(server)));
    ASSERT_EQ(peer.Read(PACKET_GREETING_SIZE).size(), (size_t)PACKET_GREETING_SIZE);
    std::string answer(PACKET_ANSWER_SIZE, '\0');
    Packet_BuildAnswer(reinterpret_cast<uint8_t*>(answer.data()));
    peer.Send(answer);
    EXPECT_EQ(peer.Read(PACKET_ACCEPT_SIZE).size(), (size_t)PACKET_ACCEPT_SIZE);
    ASSERT_TRUE(PumpUntil([&] { return HasEvent(1, server); }));
    const int connection = Of(1, server)[0].socket;
    std::string header(PACKET_HEADER_SIZE, '\0');
    Packet_WriteHeader(reinterpret_cast<uint8_t*>(header.data()), -1);  // 4 GB - 1
    peer.Send(header + "tail");
    ASSERT_TRUE(PumpUntil([&] { return ConsoleHas("WARNING: Discarding malformed data on socket"); })) << Console();
    EXPECT_EQ(g_SocketSlots[connection].socket->packetStashCount, 0);
    std::string next(PACKET_HEADER_SIZE, '\0');
    Packet_WriteHeader(reinterpret_cast<uint8_t*>(next.data()), 4);
    peer.Send(next + "next");
    ASSERT_TRUE(PumpUntil([&] { return Joined(connection) == "next"; })) << Joined(connection) << Console();
    EXPECT_FALSE(HasEvent(2, server));
}

// The engine's WebSocket client against a raw server that sends damaged frames after a good
// upgrade: the client closes with the status RFC 6455 names, or notices the lost connection.
TEST_F(SocketsTest, WebSocketClientClosesOnDamagedServerFrames)
{
    std::string huge = "\x82\x7f";
    huge += std::string("\0\0\0\0\x80\0\0\0", 8);  // 2 GB announced: one byte more than a length holds
    struct Case {
        const char* name;
        std::string frames;
        int closeCode;  // the client's close status; 0: no close frame, the connection is lost
        int messages;   // complete messages received before
    };
    const Case cases[] = {
        {"unknown opcode", std::string("\x81\x02ok\x83\x00", 6), 1002, 1},
        {"reserved bits", std::string("\xc1\x01x", 3), 1002, 0},
        {"masked server frame", std::string("\x81\x81\x01\x02\x03\x04x", 7), 1002, 0},
        {"control frame over 125 bytes", std::string("\x89\x7e\x00\x7e", 4) + std::string(126, 'p'), 1002, 0},
        {"continuation without a message", std::string("\x80\x01x", 3), 1002, 0},
        {"text that is not UTF-8", std::string("\x81\x02\xc3\x28", 4), 1007, 0},
        {"message over the limit", huge, 1009, 0},
        {"truncated frame, then the server goes", std::string("\x82\x7e\x01", 3), 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawPeer server(nullptr);
        const int port = server.Listen();
        HostWebSocketConfig config;
        config.host = "127.0.0.1";
        config.port = (uint16_t)port;
        HostWebSocket client(config);
        ASSERT_TRUE(server.Accept());
        const std::string request = server.ReadUntil("\r\n\r\n");
        const size_t at = request.find("Sec-WebSocket-Key: ");
        ASSERT_NE(at, std::string::npos);
        const std::string key = request.substr(at + 19, request.find("\r\n", at) - at - 19);
        server.Send("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                    "Sec-WebSocket-Accept: " + HostWebSocket_AcceptValue(key) + "\r\n\r\n" + c.frames);
        if (c.closeCode) {
            const std::string close = server.Read(8);  // 0x88, masked length 2, key, status
            ASSERT_EQ(close.size(), 8u);
            EXPECT_EQ((uint8_t)close[0], 0x88);
            const int status = (((uint8_t)close[6] ^ (uint8_t)close[2]) << 8) | ((uint8_t)close[7] ^ (uint8_t)close[3]);
            EXPECT_EQ(status, c.closeCode);
        } else {
            server.Close();
        }
        client.WaitForMessage(5000);
        for (int k = 0; k < 1000 && client.State() != HostWebSocket_Closed; ++k) client.WaitForMessage(5);
        EXPECT_EQ(client.State(), HostWebSocket_Closed);
        EXPECT_EQ(client.CloseCode(), c.closeCode ? c.closeCode : 1006);
        int received = 0;
        std::vector<uint8_t> message;
        bool text;
        while (client.Receive(message, text)) ++received;
        EXPECT_EQ(received, c.messages);
        EXPECT_FALSE(client.Send("x", 1, true));
    }
}

}  // namespace
