// The live-wallpaper host link against a loopback peer: framing across reads, several messages
// in one read, oversized and damaged messages, ping and reconnect; and the configuration that
// wallpaper_set_config declares and the host's messages change.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Files/Function/Function_Json.h"
#include "Files/Runner/CommandLine.h"
#include "Files/Variable/ZKObjectBase.h"
#include "Platform/Console.h"
#include "http_fixture.h"
#include "wallpaper/wallpaper_config.h"
#include "wallpaper/wallpaper_network.h"

namespace {

// The host side: a listening socket on an OS-chosen loopback port and one accepted link.
class HostPeer {
public:
    // Leaves sin_port zero from the empty initializer, so bind lets the system pick a free port.
    // getsockname then overwrites the address with the one really bound, which is where port comes
    // from.
    HostPeer() {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(listener, 4);
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &n);
        port = ntohs(a.sin_port);
    }
    // A test that closes link by hand must set it to -1, or this would close the same descriptor
    // number a second time.
    ~HostPeer() {
        if (link >= 0) close(link);
        close(listener);
    }
    // Runs on the test's own thread, so the program's side moves on solely through pump, called
    // before every 5 ms wait. 4000 idle rounds give up after about 20 seconds. Accepting again
    // closes the previous link first.
    bool Accept(const std::function<void()>& pump) {
        for (int i = 0; i < 4000; ++i) {
            pump();
            pollfd p{listener, POLLIN, 0};
            if (poll(&p, 1, 5) == 1) {
                if (link >= 0) close(link);
                link = accept(listener, nullptr, nullptr);
                return link >= 0;
            }
        }
        return false;
    }
    // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a SIGPIPE
    // that would end the test process.
    void SendRaw(const std::string& bytes) { send(link, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    // Puts a four-byte length, lowest byte first, before the text. A text of 70000 bytes (0x11170)
    // gets the prefix 70 11 01 00 in hex.
    static std::string Frame(const std::string& text) {
        uint32_t n = (uint32_t)text.size();
        std::string out = {(char)(n & 255), (char)((n >> 8) & 255), (char)((n >> 16) & 255), (char)(n >> 24)};
        return out + text;
    }
    // Reads one framed message, pumping the link meanwhile; "" after the time limit.
    std::string Read(const std::function<void()>& pump) {
        for (int i = 0; i < 4000; ++i) {
            // The buffer is looked at before any pumping or polling, because one recv can bring
            // several messages; those behind the first stay here for the next calls.
            if (buffer.size() >= 4) {
                // The casts to uint8_t matter where char is signed: a length byte of 0x80 or more
                // would otherwise be sign-extended and spoil the sum.
                uint32_t n = (uint8_t)buffer[0] | ((uint8_t)buffer[1] << 8) | ((uint8_t)buffer[2] << 16) |
                             ((uint32_t)(uint8_t)buffer[3] << 24);
                if (buffer.size() >= 4 + n) {
                    std::string text = buffer.substr(4, n);
                    buffer.erase(0, 4 + n);
                    return text;
                }
            }
            pump();
            pollfd p{link, POLLIN, 0};
            if (poll(&p, 1, 5) == 1) {
                char chunk[65536];
                ssize_t got = recv(link, chunk, sizeof chunk, 0);
                // A closed or failed connection gives the same empty string as running out of
                // time, so a caller cannot tell the two apart.
                if (got <= 0) return "";
                buffer.append(chunk, (size_t)got);
            }
        }
        return "";
    }
    int listener = -1, link = -1, port = 0;
    std::string buffer;
};

class WallpaperTest : public ::testing::Test {
protected:
    void SetUp() override {
        HttpTests_InitTables();
        Function_Clear();
        Wallpaper_Register();
        errors.clear();
        m_hook = g_pRuntimeErrorHook;
        // The hook is a plain function pointer, so the lambda can capture nothing; that is why
        // errors and console are static and have to be cleared here for each test.
        g_pRuntimeErrorHook = [](const char* message) { errors.push_back(message ? message : ""); };
        g_ErrorThrowMode = false;
        g_ErrorHeadless = true;
        g_Options.wallpaper = true;
        console.clear();
        Console_SetOutputCallback([](const char* text) { console += text ? text : ""; });
        // The peer is a member and already listens when SetUp runs, so its port is known before
        // the network manager is created.
        Wallpaper_SetHostPort(peer.port);
        NetworkManager_Create();
        link = Wallpaper_GetNetwork();
        ASSERT_NE(link, nullptr);
        ASSERT_TRUE(peer.Accept(Pump()));
    }
    void TearDown() override {
        Wallpaper_Shutdown();
        Wallpaper_SetHostPort(0);
        Console_SetOutputCallback(nullptr);
        g_Options.wallpaper = false;
        g_pRuntimeErrorHook = m_hook;
        g_ErrorHeadless = false;
        TempString_Reset();
    }
    std::function<void()> Pump() {
        return [] { WallpaperMessage(); };
    }
    // wallpaper_set_config with the value of a JSON text.
    void Declare(const char* json) {
        // A failing ASSERT in this helper returns from the helper alone; the calling test goes on,
        // so its own checks must notice that nothing was declared.
        HVal definition;
        ASSERT_TRUE(Json_ParseToValue(&definition.v, json));
        int id = -1;
        ASSERT_TRUE(Function_Find("wallpaper_set_config", &id));
        HVal result;
        RValue args[1] = {definition.v};
        Function_Entry(id)->function(result.v, nullptr, nullptr, 1, args);
    }
    // Declares the configuration; in wallpaper mode it goes to the host at once.
    void DeclareAndSend(const char* json) {
        Declare(json);
        // The streamed errors[0] is evaluated just when the assertion fails, which is when the
        // list has an element.
        ASSERT_TRUE(errors.empty()) << errors[0];
        // Both messages are taken off the link here, the definition first. Otherwise the next Read
        // in a test would return one of these instead of the answer it waits for.
        EXPECT_EQ(peer.Read(Pump()), Wallpaper_DefinitionText());
        EXPECT_EQ(peer.Read(Pump()), Wallpaper_ConfigText());
    }
    // The configuration's value of a member path ("a.b"), as JSON text; "<none>" when absent.
    static std::string Setting(const std::string& path) {
        HVal value;
        if (!Wallpaper_GetConfigValue(&value.v)) return "<none>";
        RValue current = value.v;
        size_t at = 0;
        for (;;) {
            size_t dot = path.find('.', at);
            std::string name = path.substr(at, dot == std::string::npos ? std::string::npos : dot - at);
            if (RValue_Kind(&current) != VALUE_OBJECT) return "<none>";
            RValue* cell = ZKObjectBase_FindVarByName(current.pObj, name.c_str());
            if (!cell) return "<none>";
            current = *cell;
            if (dot == std::string::npos) break;
            at = dot + 1;
        }
        // The kind is part of the text so that a test also sees the stored type: a number reads
        // "5.0 kind 0", a string "\"Hello\" kind 1".
        return Json_Stringify(&current, JSON_PRINT_PLAIN) + " kind " + std::to_string(RValue_Kind(&current));
    }
    // The condition is tested before every pump and once more at the end, so it can run again
    // after it was true and must have no side effects. The limit is at least 8 seconds. Nothing is
    // read from the peer's socket here.
    bool PumpUntil(const std::function<bool()>& done) {
        for (int i = 0; i < 4000 && !done(); ++i) {
            WallpaperMessage();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return done();
    }

    // Outlives TearDown, so the program's side is shut down while the host's sockets are still
    // open.
    HostPeer peer;
    NetworkManager* link = nullptr;
    static inline std::vector<std::string> errors;
    static inline std::string console;

private:
    void (*m_hook)(const char*) = nullptr;
};

// Covers a number, a bool, a string, a section whose child is reached as "sky.tint", and an entry
// with neither name nor value.
const char* kDefinition = R"([
    {"type": "slider", "name": "volume", "value": 5},
    {"type": "checkbox", "name": "snow", "value": true},
    {"type": "text", "name": "title", "value": "Hello"},
    {"type": "section", "name": "sky", "children": [{"type": "color", "name": "tint", "value": 255}]},
    {"type": "label"}
])";

}  // namespace

TEST_F(WallpaperTest, DefinitionDeclaresTheDefaults) {
    Declare(kDefinition);
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(Setting("volume"), "5.0 kind 0");
    EXPECT_EQ(Setting("snow"), "1.0 kind 0") << "a bool in the definition becomes a real";
    EXPECT_EQ(Setting("title"), "\"Hello\" kind 1");
    EXPECT_EQ(Setting("sky.tint"), "255.0 kind 0");
    EXPECT_NE(Wallpaper_DefinitionText().find("\"config_definition\""), std::string::npos);
}

TEST_F(WallpaperTest, BadDefinitionsAreScriptErrorsAndKeepThePreviousConfiguration) {
    Declare(kDefinition);
    struct Case {
        const char* json;
        const char* error;
    } cases[] = {
        {R"({"a": 1})", "Error in LiveWallpaper config definition. Expected array."},
        {R"([1])", "Error in LiveWallpaper config definition. Array members should be objects."},
        {R"([{"type": "section", "name": "s", "children": 3}])",
         "Error in LiveWallpaper config definition. Expected array in children property in section."},
        {R"([{"name": "v", "value": [1]}])",
         "Error in LiveWallpaper config definition. Unsupported value of property 'v' of kind '2'."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        errors.clear();
        Declare(c.json);
        ASSERT_FALSE(errors.empty());
        EXPECT_EQ(errors[0], c.error);
        // A second, general error may follow the specific one; it is checked when present but not
        // demanded.
        if (errors.size() > 1) {
            EXPECT_EQ(errors[1], "Error parsing LiveWallpaper initial config.");
        }
        EXPECT_EQ(Setting("volume"), "5.0 kind 0");
    }
}

TEST_F(WallpaperTest, ConnectedMessageSplitAcrossReadsIsHandledAndAnswered) {
    DeclareAndSend(kDefinition);
    std::string frame = HostPeer::Frame(R"({"type": "connected", "value": {"volume": 9}})");
    peer.SendRaw(frame.substr(0, 3));  // not even the whole length
    // Waiting until these bytes have been read keeps TCP from joining them with the next piece.
    // The frame is 49 bytes, 4 of length and 45 of text, so at 23 bytes the length is known but 26
    // bytes of text are still to come.
    ASSERT_TRUE(PumpUntil([&] { return link->received.size() == 3; }));
    peer.SendRaw(frame.substr(3, 20));
    ASSERT_TRUE(PumpUntil([&] { return link->received.size() == 23; }));
    EXPECT_EQ(Setting("volume"), "5.0 kind 0");
    peer.SendRaw(frame.substr(23));
    std::string definition = peer.Read(Pump());
    std::string config = peer.Read(Pump());
    EXPECT_EQ(definition, Wallpaper_DefinitionText());
    EXPECT_NE(config.find("\"type\":\"config\""), std::string::npos) << config;
    EXPECT_NE(config.find("\"volume\":9"), std::string::npos) << config;
    EXPECT_EQ(Setting("volume"), "9.0 kind 0");
    EXPECT_TRUE(link->received.empty());
}

TEST_F(WallpaperTest, SeveralMessagesInOneReadAreHandledInOrder) {
    DeclareAndSend(kDefinition);
    peer.SendRaw(HostPeer::Frame(R"({"type": "config_update", "value": {"volume": 1, "title": "A"}})") +
                 HostPeer::Frame(R"({"type": "config_update", "value": {"volume": 2, "extra": "new"}})") +
                 HostPeer::Frame(R"({"type": "config_update", "value": {"snow": false, "sky": {"tint": 7}}})"));
    // Waits for the effect of the last message. As they are handled in order, the first two are
    // done by then: volume is 2 and not 1, and the title from the first remains because an update
    // merges.
    ASSERT_TRUE(PumpUntil([&] { return Setting("sky.tint") == "7.0 kind 0"; }));
    EXPECT_EQ(Setting("volume"), "2.0 kind 0");
    EXPECT_EQ(Setting("title"), "\"A\" kind 1");
    EXPECT_EQ(Setting("extra"), "\"new\" kind 1") << "a member unknown to the configuration is added";
    EXPECT_EQ(Setting("snow"), "0.0 kind 0");
}

TEST_F(WallpaperTest, OversizedAndDamagedMessagesAreDroppedAndTheLinkGoesOn) {
    DeclareAndSend(kDefinition);
    std::string oversized(70000, 'x');
    // The whole 70000 bytes must be skipped, or the x's would be taken for the length of the next
    // message.
    peer.SendRaw(HostPeer::Frame(oversized));
    peer.SendRaw(HostPeer::Frame("{not json") + HostPeer::Frame("[1, 2]") +
                 HostPeer::Frame(R"({"type": "config_update", "value": 5})") +
                 HostPeer::Frame(R"({"type": "config_update", "value": {"title": [1], "volume": 3}})") +
                 HostPeer::Frame(R"({"type": "config_update", "value": {"title": {"x": 1}}})") +
                 HostPeer::Frame(R"({"value": {"volume": 100}})") + HostPeer::Frame(R"({"type": "unknown"})") +
                 HostPeer::Frame(R"({"type": "config_update", "value": {"snow": 2}})"));
    // The last message is a valid one and serves as the marker that everything before it was dealt
    // with.
    ASSERT_TRUE(PumpUntil([&] { return Setting("snow") == "2.0 kind 0"; }));
    EXPECT_TRUE(errors.empty()) << errors[0];
    EXPECT_GE(link->socket, 0);
    EXPECT_NE(console.find("message of 70000 bytes is longer than 65536 bytes; dropped"), std::string::npos);
    EXPECT_NE(console.find("JSON parse error of packet."), std::string::npos);
    EXPECT_NE(console.find("Unsupported structure of packet."), std::string::npos);
    EXPECT_NE(console.find("Expected object as argument."), std::string::npos);
    EXPECT_NE(console.find("Unsupported value of property 'title' of kind '2'."), std::string::npos);
    EXPECT_EQ(Setting("title"), "\"Hello\" kind 1") << "a struct does not replace a value that is not one";
    // Volume may be 5 or 3 here, since the message with the array title also carried a 3; the
    // check rules out just the 100.
    EXPECT_NE(Setting("volume"), "100.0 kind 0") << "a message without a type is ignored";
}

TEST_F(WallpaperTest, ResetRestoresTheDeclaredValuesAndSendsTheConfig) {
    DeclareAndSend(kDefinition);
    peer.SendRaw(HostPeer::Frame(R"({"type": "config_update", "value": {"volume": 8, "sky": {"tint": 1}}})"));
    ASSERT_TRUE(PumpUntil([&] { return Setting("volume") == "8.0 kind 0"; }));
    peer.SendRaw(HostPeer::Frame(R"({"type": "config_reset"})"));
    // The first message read already holds the reset value, so the update before it sent nothing
    // back. Its arrival also shows that the reset has been handled.
    std::string config = peer.Read(Pump());
    EXPECT_EQ(Setting("volume"), "5.0 kind 0");
    EXPECT_EQ(Setting("sky.tint"), "255.0 kind 0");
    EXPECT_NE(config.find("\"volume\":5"), std::string::npos) << config;
}

TEST_F(WallpaperTest, PingOnTheIntervalAndReconnectAfterTheHostCloses) {
    // An interval of zero makes a ping due without waiting.
    link->pingInterval = 0;
    EXPECT_EQ(peer.Read(Pump()), "{\"type\": \"ping\"}");
    close(peer.link);
    // The program's side lives in the same process, so its new socket may get the descriptor
    // number just closed. Left in place, the old number would make Accept close that socket.
    peer.link = -1;
    // Drops pings, or part of one, left over from the old connection, so the next Read starts at a
    // message boundary.
    peer.buffer.clear();
    ASSERT_TRUE(peer.Accept(Pump())) << "the link connects again";
    EXPECT_EQ(peer.Read(Pump()), "{\"type\": \"ping\"}");
}

// A host that closes the link is not noticed by reading: the link stays until a ping fails,
// and the ping interval after that connects again.
TEST_F(WallpaperTest, AClosedLinkIsDroppedOnlyWhenAPingFails) {
    close(peer.link);
    peer.link = -1;
    // Runs Process for at least 80 ms with the default interval, with the host's end already
    // closed.
    for (int i = 0; i < 40; ++i) {
        link->Process();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_GE(link->socket, 0) << "nothing is done before a ping";
    link->pingInterval = 0;
    ASSERT_TRUE(peer.Accept(Pump())) << "a failed ping drops the link and the next one connects";
    EXPECT_NE(console.find("Error sending packet."), std::string::npos) << console;
}

// A host that does not read: once the socket takes no more, a send fails and the link stays;
// a message the socket took in part is finished first, so the host reads only whole messages.
TEST_F(WallpaperTest, SendsToAHostThatDoesNotReadFailAndNeverCutAMessage) {
    // At 60031 bytes the text stays under the 65536-byte limit on messages, yet is big enough to
    // fill the socket's buffers soon.
    const std::string payload = "{\"type\": \"config\", \"value\": \"" + std::string(60000, 'x') + "\"}";
    int sent = 0;
    bool refused = false;
    for (int i = 0; i < 2000 && !refused; ++i) {
        if (link->Send(payload.data(), (int32_t)payload.size()) < 0) refused = true;
        else ++sent;
    }
    ASSERT_TRUE(refused) << "the socket never filled";
    EXPECT_GE(link->socket, 0) << "a failed send keeps the link";
    // The 4 is the length prefix: what waits must be less than one complete frame of 60035 bytes.
    EXPECT_LT(link->outgoing.size(), payload.size() + 4) << "nothing waits but the rest of one message";
    EXPECT_NE(console.find("Error sending packet."), std::string::npos);
    // A message taken in part counts as sent, and pumping delivers its rest while the host reads.
    // A refused message must leave no bytes behind, or a later Read would lose its place in the
    // stream.
    for (int i = 0; i < sent; ++i) ASSERT_EQ(peer.Read(Pump()), payload) << "message " << i;
    EXPECT_TRUE(link->outgoing.empty());
}

TEST_F(WallpaperTest, UpdatesBeforeADeclarationChangeNothing) {
    peer.SendRaw(HostPeer::Frame(R"({"type": "connected", "value": {"volume": 9}})") +
                 HostPeer::Frame(R"({"type": "config_update", "value": {"volume": 9}})"));
    // Looks for a second log line by searching from one past the first. With no first line, npos +
    // 1 wraps to 0 and the search again finds nothing, so the wait goes on.
    ASSERT_TRUE(PumpUntil([&] { return console.find("processing message", console.find("processing message") + 1) != std::string::npos; }));
    EXPECT_EQ(Setting("volume"), "<none>");
    EXPECT_TRUE(errors.empty());
}
