// The client in the world under what a server may send at once or wrongly: bursts of messages,
// long messages in many pieces, pieces that never complete under many keys, a chat line of a
// megabyte, updates that would take the local player's entity away, and a text frame that is not
// UTF-8. Each time the client keeps running frames (and Pinging), what it holds stays within its
// bounds, and the player is told what happened where it matters.
#include <functional>
#include <string>
#include <vector>

#include "EntityFixture.h"
#include "Files/Networking/Network_Process.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Main.h"
#include "game/GameAssets.h"
#include "game/scripts/Protocol.h"

using ksl::Value;

namespace {

using gametest::kOwnId;

constexpr int kNpcId = 100;

class BurstTest : public gametest::WorldEntityTest {
protected:
    int Waiting() { return game::WaitingMessages(Client()); }
    double PendingKeys() { return ksl::Call("ds_map_size", ksl::Get(Client(), "stringParse")).Real(); }
    double HeldBytes() { return ksl::GetOr(Client(), "stringParseBytes", Value(0)).Real(); }
    int LinesWith(const std::string& text)
    {
        int n = 0;
        for (const std::string& line : DebugLines()) n += line.find(text) != std::string::npos;
        return n;
    }
    // Runs frames until done() holds, checking after each frame that the queue and the pieces
    // stay within their bounds; counts the frames that ran while messages waited.
    bool FramesUntil(const std::function<bool()>& done, int timeoutMs = 60000)
    {
        return RunUntil([&] {
            if (!Client()) return false;
            const int waiting = Waiting();
            EXPECT_LE(waiting, game::kMaxWaitingMessages);
            EXPECT_LE(ksl::GetOr(Client(), "receiveQueueBytes", Value(0)).Real(), game::kMaxWaitingBytes);
            EXPECT_LE(PendingKeys(), game::kMaxPieceKeys);
            EXPECT_LE(HeldBytes(), game::kMaxServerMessageBytes);
            if (waiting > 0) ++framesWhileWaiting;
            return done();
        }, timeoutMs);
    }
    // A chat line said by an entity of world 0.
    static std::string Say(int id, const std::string& text)
    {
        return R"({"event":"showMessages","entityId":)" + std::to_string(id) + R"(,"textual":")" + text + R"(","worldInd":0})";
    }
    size_t PingsSent() { return GameRequests("Ping").size(); }

    int framesWhileWaiting = 0;
};

// Many small messages at once: they are handled in arrival order (no "seq" is skipped or out of
// turn) over the following frames, the client drawing and Pinging meanwhile. Past the bound of
// waiting bytes, the rest is dropped with one line.
TEST_F(BurstTest, ABurstIsHandledInOrderOverTheNextFramesAndItsExcessDropped)
{
    ASSERT_NO_FATAL_FAILURE(EnterWorld(true));
    ASSERT_TRUE(RunUntil([&] { return PingsSent() > 0; }));
    const size_t pingsBefore = PingsSent();
    const int count = 5000;
    // No frame runs while the stand-in sends: the whole burst is there at the next one.
    ASSERT_TRUE(standin.Control("push", R"({"burst":{"count":)" + std::to_string(count) +
                                             R"(,"message":{"Type":"Deltas","deltas":[],"n":0}}})"));
    const double lastSeq = ksl::Global("packetSeq").Real() + count;
    // The engine hands the messages over a few frames and the game's queue may hold some for
    // later ones: either way more than one frame runs before the last is handled.
    int framesBeforeTheLast = 0;
    ASSERT_TRUE(FramesUntil([&] {
        const bool done = Waiting() == 0 && ksl::Global("packetSeq").Real() >= lastSeq;
        if (!done) ++framesBeforeTheLast;
        return done;
    }));
    EXPECT_GT(framesBeforeTheLast, 1) << "the burst was spread over frames";
    EXPECT_EQ(LinesWith("seq difference"), 0) << "every message handled, in order";
    EXPECT_EQ(LinesWith("Dropped a server message"), 0);
    // The Ping goes on, and its echo is handled.
    ASSERT_TRUE(RunUntil([&] { return PingsSent() > pingsBefore; }));
    ASSERT_TRUE(g_bRunning);

    // More than the queue holds (messages of a megabyte, past its 64 MB and the 16 MB that may
    // wait in the connection): the excess is dropped, written once; the rest is handled in order.
    framesWhileWaiting = 0;
    const int many = static_cast<int>((game::kMaxWaitingBytes + NETWORK_MAX_WAITING_BYTES) / (1 << 20)) + 8;
    ASSERT_TRUE(standin.Control("push", R"({"burst":{"count":)" + std::to_string(many) +
                                             R"(,"message":{"Type":"Deltas","deltas":[],"pad":")" + std::string(1 << 20, 'p') + R"("}}})"));
    const std::string dropped = "Dropped a server message (more than 64 MB of messages waiting)";
    ASSERT_TRUE(FramesUntil([&] { return LinesWith(dropped) > 0; }));
    ASSERT_TRUE(FramesUntil([&] { return Waiting() < 8; }));
    // A message after the burst waits its turn and is handled.
    PushDeltas({Say(kNpcId, "after the burst"), Create(91999, 5, 1, 1, R"("name":"Rat","hp":1,"maxHp":1)")});
    ASSERT_TRUE(FramesUntil([&] { return Entity(91999) != nullptr; }));
    EXPECT_GT(framesWhileWaiting, 1);
    EXPECT_EQ(LinesWith(dropped), 1);
    EXPECT_TRUE(g_bRunning);
    EXPECT_EQ(g_RoomIndex, game::rm::rmWorld00);
}

// A long message of many pieces is joined once its last piece comes; one whose last piece never
// comes is held (within the bound) while frames go on, and dropped once its pieces stop coming.
// First pieces under more keys than the bound: the keys past it are dropped, written once.
TEST_F(BurstTest, LongAndUnfinishedMessagesKeepTheClientRunning)
{
    ASSERT_NO_FATAL_FAILURE(EnterWorld());
    // About 6 MB in 1,500 pieces, completed: the broadcast it carries is shown.
    const std::string pad(6 << 20, 'p');
    // Written as the stand-in writes it again, so that its pieces can be counted here.
    const std::string big = R"({"Type": "Deltas", "pad": ")" + pad + R"(", "deltas": [{"event": "showBroadcast", "text": "joined"}]})";
    ASSERT_TRUE(standin.Control("push", "{\"message\":" + big + ",\"chunked\":true,\"compressed\":false,\"pieceSize\":4096}"));
    CInstance* list = ksl::Call("instance_find", game::obj::objText, 0).Instance();
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(FramesUntil([&] {
        const Value entries = ListEntries(list);
        for (int i = 0; i < entries.Length(); ++i)
            if (entries.At(i).Get("text") == Value("joined")) return true;
        return false;
    }));
    EXPECT_EQ(PendingKeys(), 0);
    EXPECT_EQ(HeldBytes(), 0);

    // The same without its last piece: the pieces are held, the frames go on.
    const int pieces = static_cast<int>((big.size() + 1 + 4095) / 4096);
    std::string order;
    for (int n = 1; n < pieces; ++n) order += (order.empty() ? "" : ",") + std::to_string(n);
    ASSERT_TRUE(standin.Control("push", "{\"message\":" + big + ",\"chunked\":true,\"compressed\":false,\"pieceSize\":4096,"
                                        "\"order\":[" + order + "]}"));
    ASSERT_TRUE(FramesUntil([&] { return HeldBytes() == static_cast<double>(4096) * (pieces - 1); }));
    EXPECT_EQ(PendingKeys(), 1);
    const int frame = framesRun;
    ASSERT_TRUE(FramesUntil([&] { return framesRun > frame + 10; }));

    // First pieces under 200 keys more than the bound.
    ASSERT_TRUE(standin.Control("push", R"({"burst":{"unfinished":true,"pieceSize":64,"count":)" +
                                             std::to_string(game::kMaxPieceKeys + 200) + "}}"));
    const std::string tooMany = "Dropped a server message (pieces of more than " + std::to_string(game::kMaxPieceKeys) + " messages at once)";
    ASSERT_TRUE(FramesUntil([&] { return LinesWith(tooMany) > 0 && Waiting() == 0; }));
    PushAndSettle({Say(kNpcId, "after the keys")});
    EXPECT_EQ(PendingKeys(), game::kMaxPieceKeys);
    EXPECT_EQ(LinesWith(tooMany), 1);

    // Pieces whose next piece has not come for the bound are dropped (their times set back here).
    {
        // The key array is let go before the frames run: the collector does not see it held here.
        const Value times = ksl::Get(Client(), "stringParseTime");
        const Value keys = ksl::Call("ds_map_keys_to_array", times);
        for (int i = 0; i < keys.Length(); ++i)
            ksl::Call("ds_map_set", times, keys.At(i), ksl::Builtin("current_time").Real() - game::kPieceTimeoutMs - 1);
    }
    ASSERT_TRUE(FramesUntil([&] { return PendingKeys() == 0; }));
    EXPECT_EQ(HeldBytes(), 0);
    EXPECT_TRUE(g_bRunning);
}

// A chat line of a megabyte: the bubble and the chat log keep its first characters, and frames
// with the bubble on screen go on.
TEST_F(BurstTest, AMegabyteChatLineIsCut)
{
    ASSERT_NO_FATAL_FAILURE(EnterWorld());
    const std::string line = "\xC3\xA9" + std::string(1 << 20, 'w');  // a two-byte character first
    PushAndSettle({Say(kNpcId, line)});
    CInstance* gui = Gui();
    const Value log = ksl::Get(gui, "chatMessages");
    ASSERT_EQ(log.Length(), 1);
    const std::string kept = log.At(0).Get("msgs").Text();
    EXPECT_EQ(kept, game::CutText(line, game::kMaxChatCharacters));
    EXPECT_EQ(kept.size(), static_cast<size_t>(game::kMaxChatCharacters) + 1);
    CInstance* bubble = ksl::Call("instance_find", game::obj::objTextChat, 0).Instance();
    ASSERT_NE(bubble, nullptr);
    EXPECT_EQ(ksl::Get(bubble, "text").Text(), kept);
    const int frame = framesRun;
    ASSERT_TRUE(RunUntil([&] { return framesRun > frame + 20; }));
    EXPECT_TRUE(ksl::Call("instance_exists", Value(bubble)).Bool()) << "drawn for its five seconds";
}

TEST(BurstText, TextsAreCutAtWholeCharacters)
{
    struct Case {
        std::string text;
        int characters;
        std::string kept;
    } cases[] = {
        {"hello", 10, "hello"},
        {"hello", 5, "hello"},
        {"hello", 2, "he"},
        {"\xC3\xA9\xC3\xA9x", 2, "\xC3\xA9\xC3\xA9"},
        {"\xF0\x9F\x98\x80z", 1, "\xF0\x9F\x98\x80"},
        {"", 3, ""},
        {"abc", 0, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(game::CutText(c.text, c.characters), c.kept) << c.text;
}

// The local player's entity is neither deleted nor replaced by a server update: each such update
// is written and skipped, and the player stays in the world with every entity.
TEST_F(BurstTest, TheLocalPlayersEntityStays)
{
    ASSERT_NO_FATAL_FAILURE(EnterWorld());
    const std::string own = std::to_string(kOwnId);
    PushAndSettle({R"({"event":"delete","entityId":)" + own + "}",
                   Create(kOwnId, 5, 3, 3, R"("name":"Rat","hp":5,"maxHp":5)"),
                   Create(kOwnId, 2, 4, 4, R"("name":"Xenia","sprite":"sprNpc")")});
    EXPECT_TRUE(ksl::Call("instance_exists", Value(player)).Bool());
    EXPECT_EQ(Entity(kOwnId), player);
    EXPECT_EQ(ksl::Global("playerIns").Instance(), player);
    EXPECT_NE(Entity(gametest::kMonsterId), nullptr);
    EXPECT_TRUE(DebugContains("Skipped server update \"delete\""));
    EXPECT_TRUE(DebugContains("Skipped server update \"create\""));
    const int frame = framesRun;
    ASSERT_TRUE(RunUntil([&] { return framesRun > frame + 5; }));
    EXPECT_EQ(g_RoomIndex, game::rm::rmWorld00);
}

// A text frame that is not UTF-8 ends the connection (the WebSocket standard's close 1007): the
// player is told the connection is lost, and the game starts over at the log-in screen.
TEST_F(BurstTest, ATextFrameThatIsNotUtf8TellsThePlayerTheConnectionIsLost)
{
    ASSERT_NO_FATAL_FAILURE(EnterWorld());
    MarkClient();
    ASSERT_TRUE(standin.Control("push", R"({"textBytes":["7b2254797065223a22ff227d"]})"));
    const std::string lost = "Failed to send data to the server. You are disconnected";
    ASSERT_TRUE(RunUntil([&] {
        for (const std::string& n : Notices())
            if (n == lost) return true;
        return false;
    }));
    ASSERT_TRUE(RunUntil([&] { return ClientIsNew() && g_RoomIndex == game::rm::rmLogin; }));
    EXPECT_EQ(ksl::Global("playerIns").Real(), -4);
}

}  // namespace
