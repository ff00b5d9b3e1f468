// The client in the world under what a server may send at once or wrongly: floods of messages,
// long messages in many pieces, pieces that never complete under many keys, a chat line of a
// megabyte, updates that would take the local player's entity away, and a text frame that is not
// UTF-8. Each time the client keeps running frames (and Pinging), what it holds stays within its
// bounds, nothing valid is lost, and the player is told what happened where it matters.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "EntityFixture.h"
#include "Files/Networking/Network_Process.h"
#include "Files/Networking/Network_Table.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Main.h"
#include "game/GameAssets.h"
#include "Platform/CheckerTimeScale.h"
#include "Files/IO/IO_Main.h"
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
    // stay within their bounds. The queue may pass its bound by what the frame that filled it
    // brought (a frame's share of the connection's messages, at most what its poll takes; and
    // what the connection held).
    bool FramesUntil(const std::function<bool()>& done, int timeoutMs = 60000)
    {
        return RunUntil([&] {
            if (!Client()) return false;
            const int waiting = Waiting();
            EXPECT_LE(waiting, game::kMaxWaitingMessages + NETWORK_MAX_DELIVERIES_PER_POLL);
            EXPECT_LE(ksl::GetOr(Client(), "receiveQueueBytes", Value(0)).Real(),
                      game::kMaxWaitingBytes + NETWORK_MAX_WAITING_BYTES + NETWORK_MAX_MESSAGE);
            EXPECT_LE(HeldBytes(), game::kMaxHeldPieceBytes);
            return done();
        }, timeoutMs);
    }
    // A chat line said by an entity of world 0.
    static std::string Say(int id, const std::string& text)
    {
        return R"({"event":"showMessages","entityId":)" + std::to_string(id) + R"(,"textual":")" + text + R"(","worldInd":0})";
    }
    size_t PingsSent() { return GameRequests("Ping").size(); }

    // Pushes in the background: the stand-in sends while the frames run, held back by the
    // client when it reads slower.
    bool PushWhileRunning(const std::string& body) { return standin.Control("push", body.substr(0, body.size() - 1) + ",\"wait\":false}"); }
    double MeleeTicks() { return ksl::Get(player, "skills").Get("melee").Get("tick").Real(); }
};

// A flood of small updates, three times what the game's queue holds: every one is applied, in
// arrival order (no "seq" is skipped or out of turn), over the following frames, the client
// drawing and Pinging meanwhile; a full queue holds the connection instead of dropping. Then
// messages of a megabyte past the bytes that may wait: all handled too.
TEST_F(BurstTest, AFloodIsAppliedWholeAndInOrder)
{
    ASSERT_NO_FATAL_FAILURE(EnterWorld(true));
    ASSERT_TRUE(RunUntil([&] { return PingsSent() > 0; }));
    const size_t pingsBefore = PingsSent();
    const double ticksBefore = MeleeTicks();
    const int count = 3 * game::kMaxWaitingMessages;
    const std::string gain = R"({"event":"skillGain","entityId":)" + std::to_string(kOwnId) + R"(,"skillName":"melee","tick":1})";
    ASSERT_TRUE(PushWhileRunning(R"({"burst":{"count":)" + std::to_string(count) +
                                 R"(,"message":{"Type":"Deltas","deltas":[)" + gain + "]}}}"));
    int framesBeforeTheLast = 0;
    ASSERT_TRUE(FramesUntil([&] {
        const bool done = MeleeTicks() >= ticksBefore + count && Waiting() == 0;
        if (!done) ++framesBeforeTheLast;
        return done;
    }, 240000)) << "applied " << MeleeTicks() - ticksBefore << " of " << count;
    EXPECT_EQ(MeleeTicks(), ticksBefore + count) << "every update applied once";
    EXPECT_GT(framesBeforeTheLast, 1) << "the flood was spread over frames";
    EXPECT_EQ(LinesWith("seq difference"), 0) << "every message handled, in order";
    EXPECT_EQ(LinesWith("Dropped a server message"), 0);
    // The Ping goes on, and its echo is handled.
    ASSERT_TRUE(RunUntil([&] { return PingsSent() > pingsBefore; }));
    ASSERT_TRUE(g_bRunning);

    // More bytes than the queue may hold (messages of a megabyte, past its 64 MB; the connection
    // holds the rest): all handled, in order.
    const int many = static_cast<int>(game::kMaxWaitingBytes / (1 << 20)) + 8;
    const double lastSeq = ksl::Global("packetSeq").Real() + many;
    ASSERT_TRUE(PushWhileRunning(R"({"burst":{"count":)" + std::to_string(many) +
                                 R"(,"message":{"Type":"Deltas","deltas":[)" + gain + R"(],"pad":")" + std::string(1 << 20, 'p') + R"("}}})"));
    int framesOfTheLarge = 0;
    ASSERT_TRUE(FramesUntil([&] { return ++framesOfTheLarge, MeleeTicks() >= ticksBefore + count + many && Waiting() == 0; }, 240000));
    EXPECT_GT(framesOfTheLarge, 2) << "spread over frames";
    EXPECT_GE(ksl::Global("packetSeq").Real(), lastSeq);
    EXPECT_EQ(MeleeTicks(), ticksBefore + count + many);
    // A message after the flood waits its turn and is handled.
    PushDeltas({Say(kNpcId, "after the flood"), Create(91999, 5, 1, 1, R"("name":"Rat","hp":1,"maxHp":1)")});
    ASSERT_TRUE(FramesUntil([&] { return Entity(91999) != nullptr; }));
    EXPECT_EQ(LinesWith("seq difference"), 0);
    EXPECT_EQ(LinesWith("Dropped a server message"), 0);
    EXPECT_TRUE(g_bRunning);
    EXPECT_EQ(g_RoomIndex, game::rm::rmWorld00);
}

// One "Deltas" of many updates is walked over the frames that follow, not all in the frame that
// receives it: every element is applied once and in its order, and a message sent after it waits
// until the last of its elements has been applied.
TEST_F(BurstTest, ALongDeltasIsWalkedOverFramesInOrder)
{
    ASSERT_NO_FATAL_FAILURE(EnterWorld(true));
    ASSERT_TRUE(RunUntil([&] { return PingsSent() > 0; }));
    CInstance* list = ksl::Call("instance_find", game::obj::objText, 0).Instance();
    ASSERT_NE(list, nullptr);
    auto at = [&](const std::string& text) {
        const Value entries = ListEntries(list);
        for (int i = 0; i < entries.Length(); ++i)
            if (entries.At(i).Get("text") == Value(text)) return i;
        return -1;
    };
    const double ticksBefore = MeleeTicks();
    constexpr int kCount = 30000;
    std::vector<std::string> elements(kCount, R"({"event":"skillGain","entityId":)" + std::to_string(kOwnId) +
                                                  R"(,"skillName":"melee","tick":1})");
    elements.push_back(R"({"event":"showBroadcast","text":"the walk's last"})");
    PushDeltas(elements);
    PushDeltas({R"({"event":"showBroadcast","text":"the next message"})"});
    int framesPartway = 0;
    double ticksAtNext = -1;
    ASSERT_TRUE(FramesUntil([&] {
        const double applied = MeleeTicks() - ticksBefore;
        if (applied > 0 && applied < kCount) ++framesPartway;
        if (at("the next message") < 0) return false;
        ticksAtNext = applied;
        return true;
    }));
    EXPECT_GT(framesPartway, 0) << "the walk went on in later frames";
    EXPECT_EQ(ticksAtNext, kCount) << "the next message waited for every element before it";
    EXPECT_GE(at("the walk's last"), 0);
    EXPECT_LT(at("the walk's last"), at("the next message"));
    // What came while the walk went on (the stand-in's pings) is taken after it, in later frames.
    EXPECT_TRUE(FramesUntil([&] { return Waiting() == 0; }));
    EXPECT_EQ(LinesWith("seq difference"), 0);
    EXPECT_TRUE(g_bRunning);
}

// A long message of many pieces is joined once its last piece comes; one whose last piece never
// comes is held while frames go on. First pieces under 10,000 keys, past the bytes that pieces
// may hold: the keys whose pieces came longest ago make room (one line), and a long message sent
// after them is joined and applied.
TEST_F(BurstTest, LongAndUnfinishedMessagesKeepTheClientRunning)
{
    ASSERT_NO_FATAL_FAILURE(EnterWorld());
    // About 6 MB in 1,500 pieces, completed: the broadcast it carries is shown.
    const std::string pad(6 << 20, 'p');
    auto big = [&](const std::string& text) {
        // Written as the stand-in writes it again, so that its pieces can be counted here.
        return R"({"Type": "Deltas", "pad": ")" + pad + R"(", "deltas": [{"event": "showBroadcast", "text": ")" + text + R"("}]})";
    };
    CInstance* list = ksl::Call("instance_find", game::obj::objText, 0).Instance();
    ASSERT_NE(list, nullptr);
    auto shown = [&](const std::string& text) {
        const Value entries = ListEntries(list);
        for (int i = 0; i < entries.Length(); ++i)
            if (entries.At(i).Get("text") == Value(text)) return true;
        return false;
    };
    ASSERT_TRUE(standin.Control("push", "{\"message\":" + big("joined") + ",\"chunked\":true,\"compressed\":false,\"pieceSize\":4096}"));
    ASSERT_TRUE(FramesUntil([&] { return shown("joined"); }));
    EXPECT_EQ(PendingKeys(), 0);
    EXPECT_EQ(HeldBytes(), 0);

    // The same without its last piece: the pieces are held, the frames go on.
    const int pieces = static_cast<int>((big("joined").size() + 1 + 4095) / 4096);
    std::string order;
    for (int n = 1; n < pieces; ++n) order += (order.empty() ? "" : ",") + std::to_string(n);
    ASSERT_TRUE(standin.Control("push", "{\"message\":" + big("joined") + ",\"chunked\":true,\"compressed\":false,\"pieceSize\":4096,"
                                        "\"order\":[" + order + "]}"));
    const double unfinishedCost = (4096.0 + game::kPieceCostBytes) * (pieces - 1) + game::kKeyCostBytes;
    ASSERT_TRUE(FramesUntil([&] { return HeldBytes() == unfinishedCost; }));
    EXPECT_EQ(PendingKeys(), 1);
    const int frame = framesRun;
    ASSERT_TRUE(FramesUntil([&] { return framesRun > frame + 10; }));

    // First pieces of 4 KB under 10,000 keys (about 41 MB), then a long message.
    const int keys = 10000;
    ASSERT_TRUE(PushWhileRunning(R"({"burst":{"unfinished":true,"pieceSize":4096,"count":)" + std::to_string(keys) + "}}"));
    ASSERT_TRUE(PushWhileRunning("{\"message\":" + big("after the keys") + ",\"chunked\":true,\"compressed\":false,\"pieceSize\":4096}"));
    ASSERT_TRUE(FramesUntil([&] { return shown("after the keys") && Waiting() == 0; }, 120000));
    const std::string gaveWay = "Dropped a server message (oldest unfinished pieces, to make room)";
    EXPECT_EQ(LinesWith(gaveWay), 1);
    // The keys kept are the newest: the 6 MB message left unfinished went first, and of the
    // 10,000 keys a run of the latest stays, up to the last.
    const Value kept = ksl::Call("ds_map_keys_to_array", ksl::Get(Client(), "stringParse"));
    std::vector<int> numbers;
    for (int i = 0; i < kept.Length(); ++i) {
        const std::string key = kept.At(i).Text();
        ASSERT_EQ(key[0], 'u') << key << " was kept";
        numbers.push_back(std::stoi(key.substr(1)));
    }
    std::sort(numbers.begin(), numbers.end());
    ASSERT_FALSE(numbers.empty());
    EXPECT_LT(numbers.size(), static_cast<size_t>(keys)) << "older keys made room";
    EXPECT_EQ(numbers.back() - numbers.front() + 1, static_cast<int>(numbers.size())) << "the newest kept, in one run";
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

// A stream of chat lines: the chat log keeps the newest game::kMaxChatLines for the panel and the
// newest game::kMaxChatBubbles bubbles stand (the HUD drops one line a frame and a bubble lives five
// seconds, so without them a stream grows the log without bound and the bubbles freeze frames).
TEST_F(BurstTest, AStreamOfChatLinesKeepsTheNewestLinesAndBubbles)
{
    ASSERT_NO_FATAL_FAILURE(EnterWorld());
    std::vector<std::string> lines;
    const int count = std::max(game::kMaxChatLines, game::kMaxChatBubbles) + 500;
    for (int i = 0; i < count; ++i) lines.push_back(Say(kNpcId, "line " + std::to_string(i)));
    ASSERT_NO_FATAL_FAILURE(PushAndSettle(lines, 90000));
    CInstance* gui = Gui();
    const Value log = ksl::Get(gui, "chatMessages");
    ASSERT_LE(log.Length(), game::kMaxChatLines);
    ASSERT_GT(log.Length(), 0);
    EXPECT_EQ(log.At(log.Length() - 1).Get("msgs").Text(), "line " + std::to_string(count - 1));
    // In the checker builds the walk spans more frames than a bubble's five seconds, so the first
    // bubbles may have gone before the last arrive; the bound still holds.
    if (kCheckerTimeScale == 1)
        EXPECT_EQ(ksl::Call("instance_number", game::obj::objTextChat).Real(), game::kMaxChatBubbles);
    else
        EXPECT_LE(ksl::Call("instance_number", game::obj::objTextChat).Real(), game::kMaxChatBubbles);
    bool newest = false;
    ksl::With(Value(game::obj::objTextChat), [&](CInstance* b) { newest = newest || ksl::Get(b, "text").Text() == "line " + std::to_string(count - 1); });
    EXPECT_TRUE(newest);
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

// The local player's entity is not replaced by a server update: each such update is written and
// skipped, and the player stays in the world with every entity.
TEST_F(BurstTest, TheLocalPlayersEntityStays)
{
    ASSERT_NO_FATAL_FAILURE(EnterWorld());
    PushAndSettle({Create(kOwnId, 5, 3, 3, R"("name":"Rat","hp":5,"maxHp":5)"),
                   Create(kOwnId, 2, 4, 4, R"("name":"Xenia","sprite":"sprNpc")")});
    EXPECT_TRUE(ksl::Call("instance_exists", Value(player)).Bool());
    EXPECT_EQ(Entity(kOwnId), player);
    EXPECT_EQ(ksl::Global("playerIns").Instance(), player);
    EXPECT_NE(Entity(gametest::kMonsterId), nullptr);
    EXPECT_TRUE(DebugContains("Skipped server update \"create\""));
    const int frame = framesRun;
    ASSERT_TRUE(RunUntil([&] { return framesRun > frame + 5; }));
    EXPECT_EQ(g_RoomIndex, game::rm::rmWorld00);
}

// A text frame that is not UTF-8 ends the connection (the WebSocket standard's close 1007). No
// event tells the client of the end: it stays in the world until the next Ping tells the player
// the connection is lost and starts the game over.
TEST_F(BurstTest, ATextFrameThatIsNotUtf8TellsThePlayerTheConnectionIsLost)
{
    ASSERT_NO_FATAL_FAILURE(EnterWorld());
    MarkClient();
    ASSERT_TRUE(standin.Control("push", R"({"textBytes":["7b2254797065223a22ff227d"]})"));
    ASSERT_TRUE(RunUntil([&] { return DebugContains("Lost connection to"); }));
    EXPECT_EQ(g_RoomIndex, game::rm::rmWorld00);
    ksl::With(Value(Client()), [](CInstance*) { ksl::SetBuiltin("alarm", 1, 0); });
    const std::string lost = "Failed to send data to the server. You are disconnected";
    ASSERT_TRUE(RunUntil([&] {
        for (const std::string& n : Notices())
            if (n == lost) return true;
        return false;
    }));
    ASSERT_TRUE(RunUntil([&] { return ClientIsNew() && g_RoomIndex == game::rm::rmLogin; }));
    EXPECT_EQ(ksl::Global("playerIns").Real(), -4);
}

// A "delete" of the local player's own id destroys its instance like any other: the client then
// runs on without it (keys, a click on the world, later updates), abandoning no event.
TEST_F(BurstTest, DeletingTheLocalPlayersEntityDestroysIt)
{
    ASSERT_NO_FATAL_FAILURE(EnterWorld());
    PushAndSettle({R"({"event":"delete","entityId":)" + std::to_string(kOwnId) + "}"});
    EXPECT_FALSE(ksl::Call("instance_exists", ksl::Global("playerIns")).Bool());
    EXPECT_EQ(Entity(kOwnId), nullptr);
    EXPECT_FALSE(DebugContains("Skipped server update \"delete\""));
    for (int code : {37, 38, 39, 40, 112, 113, 114, 27, 13}) {
        IO_OnKeyDown(code, 0, false);
        game.Frames(1);
        IO_OnKeyUp(code, 0);
        game.Frames(1);
    }
    Click(300, 100);
    PushAndSettle({R"({"event":"damageEntity","entityId":200,"damage":3,"buff":false})",
                   R"({"event":"move","entityId":200,"x":1})"});
    const int frame = framesRun;
    ASSERT_TRUE(RunUntil([&] { return framesRun > frame + 30; }));
    EXPECT_TRUE(g_bRunning);
    EXPECT_EQ(g_RoomIndex, game::rm::rmWorld00);
    EXPECT_NE(Entity(gametest::kMonsterId), nullptr);
}

}  // namespace
