// The byte formats on their own: WebSocket URLs, frames as built, the packet reader over the
// cuts a stream or a datagram can make, the hex dump, the RFC 6455 accept value, and the
// reliable-UDP receive filter.
#include "Files/Networking/Network_Packet.h"
#include "Files/Networking/WebSocketClient.h"
#include "Files/Networking/WebSocket_Frame.h"
#include "Host/WebSocket/Host_WebSocket.h"
#include "Platform/CRC32.h"
#include "tests/networking/net_fixture.h"

using namespace net_test;

namespace {

TEST(WebSocketUrl, ParsesAsTheSocketLayerExpects)
{
    struct Case {
        const char* text;
        bool secureDefault;
        bool valid;
        bool secure = false;
        const char* host = "";
        int port = 0;
        const char* path = "";
    };
    const Case cases[] = {
        {"ws://example.org:8080/game?x=1", false, true, false, "example.org", 8080, "/game?x=1"},
        {"example.org", true, true, true, "example.org", 443, "/"},
        {"example.org", false, true, false, "example.org", 80, "/"},
        {"wss://127.0.0.1/", false, true, true, "127.0.0.1", 443, "/"},
        {"ws:///host:1/p", true, true, false, "host", 1, "/p"},
        {"127.0.0.1:65535", false, true, false, "127.0.0.1", 65535, "/"},
        {"http://example.org/", false, false},
        {"WS://example.org/", false, false},
        {"ws://", false, false},
        {"ws://:80/", false, false},
        {"ws://example.org:99999/", false, false},
        {"ws://example.org:80x/", false, false},
        {"ws://example.org:/", false, false},
        {"ws://example.org:80?q", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        WebSocketURL url;
        url.host = "untouched";
        ASSERT_EQ(ParseWebSocketURL(c.text, c.secureDefault, &url), c.valid);
        if (!c.valid) {
            EXPECT_EQ(url.host, "untouched");
            continue;
        }
        EXPECT_EQ(url.secure, c.secure);
        EXPECT_EQ(url.host, c.host);
        EXPECT_EQ(url.port, c.port);
        EXPECT_EQ(url.path, c.path);
    }
}

TEST(WebSocketFrames, BuilderUsesTheShortestLengthFormAndRandomMasks)
{
    struct Case {
        int count;
        int head;      // header bytes unmasked
        int lengthByte;
    };
    for (const Case c : {Case{0, 2, 0}, Case{125, 2, 125}, Case{126, 4, 126}, Case{65535, 4, 126}, Case{65536, 10, 127}}) {
        SCOPED_TRACE(c.count);
        std::vector<uint8_t> payload((size_t)c.count, 'x');
        int size = 0;
        // Too small: the size needed comes back, nothing is written.
        EXPECT_FALSE(WebSocket_BuildFrame(nullptr, &size, payload.data(), c.count, false, false));
        EXPECT_EQ(size, c.head + c.count);
        std::vector<uint8_t> frame((size_t)size);
        ASSERT_TRUE(WebSocket_BuildFrame(frame.data(), &size, payload.data(), c.count, false, true));
        EXPECT_EQ(frame[0], 0x81);
        EXPECT_EQ(frame[1], c.lengthByte);
        if (c.count == 65536) {
            EXPECT_EQ(frame[7], 1);  // 64-bit big-endian 0x10000
        }
    }
    // Masked client frames: the key differs from frame to frame, and unmasking restores the bytes.
    const std::string text = "same payload";
    std::vector<uint8_t> keys;
    for (int k = 0; k < 2; ++k) {
        int size = 64;
        std::vector<uint8_t> frame(64);
        ASSERT_TRUE(WebSocket_BuildFrame(frame.data(), &size, reinterpret_cast<const uint8_t*>(text.data()),
                                         (int)text.size(), true, false));
        EXPECT_EQ(frame[0], 0x82);
        EXPECT_EQ(frame[1], 0x80 | text.size());
        std::string unmasked;
        for (size_t i = 0; i < text.size(); ++i) unmasked += (char)(frame[6 + i] ^ frame[2 + (i & 3)]);
        EXPECT_EQ(unmasked, text);
        keys.insert(keys.end(), frame.begin() + 2, frame.begin() + 6);
    }
    EXPECT_FALSE(std::equal(keys.begin(), keys.begin() + 4, keys.begin() + 4));
}

TEST(WebSocketFrames, AcceptValueOfTheRfcSample)
{
    EXPECT_EQ(WebSocket_AcceptValue("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
    EXPECT_EQ(HostWebSocket_AcceptValue("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(WebSocketFrames, Utf8Check)
{
    struct Case {
        const char* bytes;
        bool valid;
    };
    for (const Case c : {Case{"plain", true}, Case{"gr\xc3\xbc\xc3\x9f", true}, Case{"\xf0\x9f\x98\x80", true},
                         Case{"\xc3", false}, Case{"\xc0\xaf", false}, Case{"\xed\xa0\x80", false},
                         Case{"\xf4\x90\x80\x80", false}, Case{"\xff", false}}) {
        EXPECT_EQ(HostWebSocket_IsValidUtf8(reinterpret_cast<const uint8_t*>(c.bytes), std::strlen(c.bytes)), c.valid)
            << c.bytes;
    }
}

std::string Packet(const std::string& payload)
{
    std::string p(PACKET_HEADER_SIZE, '\0');
    Packet_WriteHeader(reinterpret_cast<uint8_t*>(p.data()), (int)payload.size());
    return p + payload;
}

// Feeds reads to a socket's packet reader; returns the packets and chunks it yields, "|"-joined
// per read.
std::vector<std::string> Unpack(zkSocket& s, const std::vector<std::string>& reads)
{
    std::vector<std::string> out;
    for (const std::string& read : reads) {
        std::vector<uint8_t> bytes(read.begin(), read.end());
        const uint8_t* cursor = bytes.data();
        const uint8_t* end = cursor + bytes.size();
        const uint8_t* packet;
        int length;
        std::string yielded;
        while (s.UnpackKSS(&cursor, &end, &packet, &length)) {
            if (!yielded.empty()) yielded += "|";
            yielded.append(reinterpret_cast<const char*>(packet), (size_t)length);
        }
        out.push_back(yielded);
    }
    return out;
}

class PacketReader : public NetTest {};

TEST_F(PacketReader, CutsStreamsAndDatagramsIntoPackets)
{
    const std::string a = Packet("alpha"), b = Packet("beta"), c = Packet("gamma");
    std::string wrongSize = Packet("xy");
    wrongSize[4] = 16;
    std::string debugger(44, 'd');
    Packet_WriteU32(reinterpret_cast<uint8_t*>(debugger.data()), DEBUGGER_PACKET_MAGIC);
    Packet_WriteU32(reinterpret_cast<uint8_t*>(debugger.data() + 4), DEBUGGER_PACKET_HEADER);
    Packet_WriteU32(reinterpret_cast<uint8_t*>(debugger.data() + 8), 44);
    // A debugger length is taken as it stands, inside its own header too; only 0 would hold
    // the reader in place.
    std::string debuggerShort = debugger.substr(0, 12) + "rest";
    Packet_WriteU32(reinterpret_cast<uint8_t*>(debuggerShort.data() + 8), 4);
    std::string debuggerZero = debuggerShort;
    Packet_WriteU32(reinterpret_cast<uint8_t*>(debuggerZero.data() + 8), 0);
    const std::string noMagic(20, 'z');
    struct Case {
        const char* name;
        int kind;
        bool raw;
        std::vector<std::string> reads;
        std::vector<std::string> expected;
        const char* line;  // console line expected, or null
    };
    const Case cases[] = {
        {"two packets and half a third", 0, false, {a + b + c.substr(0, 9), c.substr(9)}, {"alpha|beta", "gamma"}, nullptr},
        {"split inside the header", 0, false, {a.substr(0, 5), a.substr(5)}, {"", "alpha"}, nullptr},
        {"header size other than 12", 0, false, {wrongSize + a}, {""}, "Discarding malformed data on socket"},
        {"debugger packet passes whole", 0, false, {debugger}, {debugger}, nullptr},
        {"debugger length inside its header", 1, false, {debuggerShort}, {debuggerShort.substr(0, 4) + "|" + debuggerShort.substr(4)}, nullptr},
        {"debugger length 0 on a stream", 0, false, {debuggerZero}, {""}, "Discarding malformed data on socket"},
        {"raw stream is one chunk", 0, true, {a + "tail"}, {a + "tail"}, nullptr},
        {"datagram without a header", 1, false, {noMagic}, {noMagic}, nullptr},
        {"datagram with a header", 1, false, {a}, {"alpha"}, nullptr},
        {"datagram with half a packet", 1, false, {a.substr(0, 14)}, {a.substr(0, 14)}, nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ConsoleLines().clear();
        zkSocket s(k.kind);
        s.raw = k.raw;
        EXPECT_EQ(Unpack(s, k.reads), k.expected);
        if (k.line) {
            EXPECT_TRUE(ConsoleHas(k.line)) << Console();
        }
        EXPECT_FALSE(s.dropRequested);
    }
}

// A claimed length is held in the stash as the packet arrives, up to what the stash's 32-bit
// count holds; a longer one is malformed data (it would grow memory up to 4 GB as the peer
// sends): discarded with the warning, the stash left empty, the connection kept.
TEST_F(PacketReader, ALengthPastWhatTheStashHoldsIsDiscardedAsMalformed)
{
    struct Case {
        const char* name;
        uint32_t magic;
        uint32_t third;  // payload length of a packet, total length of a debugger packet
        bool kept;       // waits in the stash for the rest
    };
    const Case cases[] = {
        {"packet of 32 MB", PACKET_MAGIC, 32u << 20, true},
        {"packet whose total is the most a count holds", PACKET_MAGIC, 0x7FFFFFFFu - PACKET_HEADER_SIZE, true},
        {"packet one byte longer", PACKET_MAGIC, 0x7FFFFFFFu - PACKET_HEADER_SIZE + 1, false},
        {"packet of 4 GB", PACKET_MAGIC, 0xFFFFFFFFu, false},
        {"debugger packet of 2 GB", DEBUGGER_PACKET_MAGIC, 0x80000000u, false},
        {"debugger packet of 64 MB", DEBUGGER_PACKET_MAGIC, 64u << 20, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConsoleLines().clear();
        std::string header(PACKET_HEADER_SIZE, '\0');
        Packet_WriteU32(reinterpret_cast<uint8_t*>(header.data()), c.magic);
        Packet_WriteU32(reinterpret_cast<uint8_t*>(header.data()) + 4,
                        c.magic == PACKET_MAGIC ? PACKET_HEADER_SIZE : DEBUGGER_PACKET_HEADER);
        Packet_WriteU32(reinterpret_cast<uint8_t*>(header.data()) + 8, c.third);
        zkSocket s(0);
        EXPECT_EQ(Unpack(s, {header + "some"}), std::vector<std::string>{""});
        EXPECT_FALSE(s.dropRequested);
        EXPECT_EQ(s.packetStashCount, c.kept ? PACKET_HEADER_SIZE + 4 : 0);
        EXPECT_EQ(ConsoleHas("WARNING: Discarding malformed data on socket"), !c.kept) << Console();
    }
}

TEST_F(PacketReader, HexDumpRows)
{
    std::string bytes = "AB\x01z0123456789!?x";
    DumpHex("RCV : ", reinterpret_cast<const uint8_t*>(bytes.data()), (int)bytes.size());
    EXPECT_EQ(Console(), "RCV : 00000000 ::  41 42 01 7a 30 31 32 33 34 35 36 37 38 39 21 3f\t A B . z 0 1 2 3 4 5 6 7 8 9 . .\n"
                         "00000010 ::  78\t x\n");
}

class ReliableFilter : public NetTest {
protected:
    void SetUp() override
    {
        NetTest::SetUp();
        Rely_Reset();
    }
    void TearDown() override
    {
        Rely_Reset();
        NetTest::TearDown();
    }
    static bool Filter(const std::vector<uint8_t>& d, const char* address, int port, std::string* payload = nullptr,
                       int socket = 0)
    {
        const uint8_t* p;
        int n;
        if (!Rely_FilterIncoming(socket, d.data(), (int)d.size(), address, port, &p, &n)) return false;
        if (payload) payload->assign(reinterpret_cast<const char*>(p), (size_t)n);
        return true;
    }
};

TEST_F(ReliableFilter, DropsCorruptDuplicateAndShortDatagrams)
{
    const std::string text = "payload";
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    std::vector<uint8_t> data = Rely_BuildDatagram(RELY_KIND_DATA, 7, bytes, (int)text.size());
    std::string got;
    EXPECT_TRUE(Filter(data, "10.0.0.1", 5000, &got));
    EXPECT_EQ(got, text);
    // The same id again from the same sender: dropped; from another port: a new sender.
    EXPECT_FALSE(Filter(data, "10.0.0.1", 5000));
    EXPECT_TRUE(ConsoleHas("Already received packet 7 from 10.0.0.1:5000")) << Console();
    EXPECT_TRUE(Filter(data, "10.0.0.1", 5001));
    std::vector<uint8_t> corrupt = data;
    corrupt.back() ^= 1;
    EXPECT_FALSE(Filter(corrupt, "10.0.0.1", 5000));
    EXPECT_TRUE(ConsoleHas("crc on incoming packet from 10.0.0.1:5000 does not match")) << Console();
    std::vector<uint8_t> plain = Rely_BuildDatagram(RELY_KIND_PLAIN, 0, bytes, (int)text.size());
    EXPECT_TRUE(Filter(plain, "10.0.0.1", 5000, &got));
    EXPECT_EQ(got.substr(4), text);  // a plain datagram's payload starts at offset 8
    for (size_t n : {0, 3, 7, 11}) {
        std::vector<uint8_t> shortOne(data.begin(), data.begin() + (std::ptrdiff_t)n);
        EXPECT_FALSE(Filter(shortOne, "10.0.0.1", 5000)) << n;
    }
    // A datagram too short for its packet id: a damaged one fails its checksum first; one whose
    // checksum matches is malformed.
    std::vector<uint8_t> cut(data.begin(), data.begin() + 10);
    Packet_WriteU32(cut.data(), CRC32_Compute(cut.data() + 4, cut.size() - 4) ^ 1);
    ConsoleLines().clear();
    EXPECT_FALSE(Filter(cut, "10.0.0.3", 5000));
    EXPECT_TRUE(ConsoleHas("RELY: crc on incoming packet from 10.0.0.3:5000 does not match")) << Console();
    Packet_WriteU32(cut.data(), CRC32_Compute(cut.data() + 4, cut.size() - 4));
    ConsoleLines().clear();
    EXPECT_FALSE(Filter(cut, "10.0.0.3", 5000));
    EXPECT_TRUE(ConsoleHas("RELY: malformed packet from 10.0.0.3:5000 (unknown type).  discarding!")) << Console();
    std::vector<uint8_t> unknown = Rely_BuildDatagram(9, 8, bytes, 1);
    EXPECT_FALSE(Filter(unknown, "10.0.0.1", 5000));
    EXPECT_TRUE(ConsoleHas("(unknown type).  discarding!")) << Console();
}

TEST_F(ReliableFilter, PeerTableIsBounded)
{
    const uint8_t byte = 1;
    for (int k = 0; k < RELY_MAX_PEERS + 50; ++k) {
        std::vector<uint8_t> d = Rely_BuildDatagram(RELY_KIND_DATA, 1, &byte, 1);
        ASSERT_TRUE(Filter(d, "10.0.0.2", 1000 + k));
    }
    EXPECT_EQ(Rely_PeerCount(), RELY_MAX_PEERS);
}

// An acknowledgement clears the entry of its id, whatever address and socket it comes to: ids
// are unique in the program, and a send that named a host is answered from the address the
// name resolves to.
TEST_F(ReliableFilter, AcknowledgementClearsTheEntryOfItsId)
{
    // A real UDP socket so that the send goes out and leaves a resend entry.
    const int sock = Num("network_create_socket", {1});
    ASSERT_GE(sock, 0);
    Call("network_set_config", {2, sock});
    const int b = MakeBuffer(std::string(100, 'r'));
    EXPECT_EQ(Num("network_send_udp", {sock, "localhost", 9, b, 100}), 100);
    EXPECT_EQ(Num("network_send_udp", {sock, "localhost", 9, b, 100}), 100);
    ASSERT_EQ(Rely_ResendCount(), 2);  // ids 1 and 2
    struct Arrival {
        uint32_t acked;       // the id acknowledged
        int socket;           // where the acknowledgement arrives
        const char* address;  // where it comes from
        int left;             // resend entries left after it
    };
    uint32_t ackId = 100;
    for (const Arrival a : {Arrival{2, sock + 1, "127.0.0.1", 1}, Arrival{1, sock, "10.9.9.9", 0}}) {
        SCOPED_TRACE(a.acked);
        uint8_t ids[4];
        Packet_WriteU32(ids, a.acked);
        std::vector<uint8_t> ack = Rely_BuildDatagram(RELY_KIND_ACK, ackId++, ids, 4);
        EXPECT_FALSE(Filter(ack, a.address, 9, nullptr, a.socket));  // acknowledgements deliver nothing
        EXPECT_EQ(Rely_ResendCount(), a.left);
    }
}

}  // namespace
