// The game's server connection through the runner: a data file whose bytecode makes a WebSocket
// socket, connects asynchronously to a real WebSocket server on 127.0.0.1, sends text messages
// once the connect event arrives, prints every async networking event (Other event 68) it
// receives; the server's close posts no event, so the game ends on its own three seconds after the
// last message.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <functional>

#include "Files/Networking/Network_Process.h"
#include "Platform/CheckerTimeScale.h"
#include "tests/networking/test_certs.h"
#include "tests/support/BytecodeAssembler.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/NetGame.h"
#include "tests/support/PeerProcess.h"

namespace {

class RunnerNetworkTest : public RunnerTestBase {
protected:
    RunnerNetworkTest() : RunnerTestBase("zk_net_runner_") {}
    std::vector<std::string> Env() const
    {
        return {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", "XDG_DATA_HOME=" + dir + "/xdg",
                "XDG_CONFIG_HOME=" + dir + "/cfg"};
    }
};

using namespace netgame;

// if (t == value) { body }
void IfType(VMAssembler& a, double value, const std::function<void(VMAssembler&)>& body) { If(a, "t", 3, value, body); }

// s = buffer_read(async_load[? "buffer"], buffer_text); show_debug_message("data " + s);
// if (s == last) { then }
void PrintDataUntil(VMAssembler& a, const std::string& last, const std::function<void(VMAssembler&)>& then)
{
    Real(a, 13);
    AsyncValue(a, "buffer").Call("buffer_read", 2).Pop(-1, "s", VMT_VAR);
    Str(a, "data ");
    a.PushV(-1, "s").Op(VMOP_ADD, VMT_VAR, VMT_VAR).Call("show_debug_message", 1).Popz();
    const int notLast = a.Label();
    a.PushV(-1, "s");
    Str(a, last).Set(3, VMT_VAR, VMT_VAR).Bf(notLast);
    then(a);
    a.Bind(notLast);
}

// The runner opens OpenSSL only for its first TLS handshake: the wss case shows that the
// library, loaded then, carries the connection.
TEST_F(RunnerNetworkTest, GameTalksToItsServerThroughAWebSocket)
{
    TestCertificates certs;
    ASSERT_TRUE(MakeTestCertificates(dir, "IP:127.0.0.1", &certs));
    // An empty folder stands in for the system's CA folder, so only the test's file counts.
    const std::string noCerts = dir + "/none";
    ASSERT_EQ(mkdir(noCerts.c_str(), 0700), 0);
    struct Case {
        const char* name;
        bool tls;
        double kind;  // network_create_socket_ext: 6 ws, 7 wss
    };
    const Case cases[] = {{"ws", false, 6}, {"wss", true, 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WebSocketPeer peer(c.tls ? std::vector<std::string>{"--cert", certs.certFile, "--key", certs.keyFile}
                                 : std::vector<std::string>{});
        ASSERT_GT(peer.Port(), 0);
        std::string url = peer.Url();
        if (c.tls) url = "wss" + url.substr(2);

        datafile::DataFileWriter w;
        WriteNetGameTables(w, "NetworkGame", {{0, 0, 0}, {7, 68, 1}, {3, 0, 2}}, 1);

        // Create: endIn = 0; global.sock = network_create_socket_ext(kind, 0); network_set_config(0, 4000);
        // network_connect_raw_async(global.sock, url, 0)
        VMAssembler create("ksl_Object_obj_net_Create_0");
        Real(create, 0).Pop(-1, "endIn", VMT_VAR);
        CreateAndConnect(create, c.kind, url);
        create.Exit();
        ASSERT_EQ(bytecode::AddCode(w, create), 0);

        // Other 68: t = async_load[? "type"]; show_debug_message("net " + string(t)); then by type.
        VMAssembler net("ksl_Object_obj_net_Other_68_0");
        AsyncValue(net, "type").Pop(-1, "t", VMT_VAR);
        Str(net, "net ");
        net.PushV(-1, "t").Call("string", 1).Op(VMOP_ADD, VMT_VAR, VMT_VAR).Call("show_debug_message", 1).Popz();
        IfType(net, 4, [](VMAssembler& a) {
            Str(a, "connected ");
            AsyncValue(a, "succeeded").Call("string", 1).Op(VMOP_ADD, VMT_VAR, VMT_VAR).Call("show_debug_message", 1).Popz();
            SendText(a, "empty");
            SendText(a, "hello");
            SendText(a, "fragments:wor|ld");
            SendText(a, "close");
        });
        IfType(net, 3, [](VMAssembler& a) {
            // Print the data; if (s == "world") endIn = 180
            PrintDataUntil(a, "world", [](VMAssembler& b) { Real(b, 180).Pop(-1, "endIn", VMT_VAR); });
        });
        net.Exit();
        ASSERT_EQ(bytecode::AddCode(w, net), 1);

        // Step: if (endIn > 0) { endIn -= 1; if (endIn == 0) game_end(0) }
        VMAssembler step("ksl_Object_obj_net_Step_0");
        const int idle = step.Label();
        step.PushV(-1, "endIn").PushD(0).Set(6, VMT_DOUBLE, VMT_VAR).Bf(idle);
        step.PushV(-1, "endIn");
        Real(step, 1).Op(VMOP_SUB, VMT_VAR, VMT_VAR).Pop(-1, "endIn", VMT_VAR);
        step.PushV(-1, "endIn").PushD(0).Set(3, VMT_DOUBLE, VMT_VAR).Bf(idle);
        Real(step, 0).Call("game_end", 1).Popz();
        step.Bind(idle);
        step.Exit();
        ASSERT_EQ(bytecode::AddCode(w, step), 2);

        const std::string game = dir + "/game.win";
        ASSERT_TRUE(WriteFileBytes(game, w.Build()));
        std::vector<std::string> env = Env();
        env.push_back("SSL_CERT_FILE=" + certs.caFile);
        env.push_back("SSL_CERT_DIR=" + noCerts);
        ChildResult result = RunChild(runner, {"-game", game}, env, 30000, 20000);
        ASSERT_FALSE(result.timedOut) << result.out << result.err;
        EXPECT_EQ(result.signal, 0);
        EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
        const std::string all = result.out + result.err;
        // The events in the order the game saw them.
        const char* expected[] = {"net 4", "connected 1", "net 3", "data hello", "net 3", "data world"};
        size_t at = 0;
        for (const char* line : expected) {
            const size_t found = all.find(line, at);
            ASSERT_NE(found, std::string::npos) << line << "\n" << all;
            at = found + 1;
        }
        // The server's close is seen once the client has connected; a slow build may see it
        // while the last message still waits for its event.
        EXPECT_NE(all.find("Lost connection to 127.0.0.1", all.find("connected 1")), std::string::npos) << all;
        // The empty message yields nothing but its console line.
        EXPECT_NE(all.find("Got a WebSocket message, but UnpackKSS() didn't like it, dropping!"), std::string::npos) << all;
        size_t dataEvents = 0;
        for (size_t k = all.find("net 3"); k != std::string::npos; k = all.find("net 3", k + 1)) ++dataEvents;
        EXPECT_EQ(dataEvents, 2u) << all;
        // The server's close posts no event: the game goes on until it ends itself.
        EXPECT_EQ(all.find("net 2"), std::string::npos) << all;
    }
}

// A burst from the server: 2,500 text messages more than a poll takes, sent at once, then the
// close, while the game keeps one frame busy for three seconds (the connection reads ahead
// meanwhile). The game checks each message against the number it expects next, counts the frames
// (Step) in which data arrived, the most messages one frame got and the frames drawn meanwhile,
// and prints them after the last message. Every message arrives, in order and before the close;
// the frame after the busy one gets a poll's share, no more, and the rest come in later frames,
// with frames drawn between them.
TEST_F(RunnerNetworkTest, BurstOfMessagesIsDeliveredInOrderOverSeveralFrames)
{
    constexpr int kBurst = NETWORK_MAX_DELIVERIES_PER_POLL + 2500;
    WebSocketPeer peer;
    ASSERT_GT(peer.Port(), 0);

    datafile::DataFileWriter w;
    WriteNetGameTables(w, "BurstGame", {{0, 0, 0}, {7, 68, 1}, {3, 0, 2}, {8, 0, 3}, {3, 2, 4}});

    auto add = [](VMAssembler& a, const char* name, double by) {
        a.PushV(-1, name);
        Real(a, by).Op(VMOP_ADD, VMT_VAR, VMT_VAR).Pop(-1, name, VMT_VAR);
    };

    VMAssembler create("ksl_Object_obj_net_Create_0");
    for (const char* name : {"n", "done", "steps", "drawn", "dataFrames", "firstDrawn", "lastDrawn", "got", "most", "wait"})
        Real(create, 0).Pop(-1, name, VMT_VAR);
    Real(create, -1).Pop(-1, "lastStep", VMT_VAR);
    CreateAndConnect(create, 6, peer.Url());
    create.Exit();
    ASSERT_EQ(bytecode::AddCode(w, create), 0);

    VMAssembler net("ksl_Object_obj_net_Other_68_0");
    AsyncValue(net, "type").Pop(-1, "t", VMT_VAR);
    IfType(net, 4, [](VMAssembler& a) {
        SendText(a, "burst:" + std::to_string(kBurst));
        SendText(a, "close");
        // wait = get_timer() + 3 s: the End Step that follows is busy until then.
        WaitFor(a, 3e6 * kCheckerTimeScale);
    });
    IfType(net, 3, [&](VMAssembler& a) {
        // s = buffer_read(async_load[? "buffer"], buffer_text);
        // if (s != "m" + string(n)) show_debug_message("out of order " + s); n += 1
        Real(a, 13);
        AsyncValue(a, "buffer").Call("buffer_read", 2).Pop(-1, "s", VMT_VAR);
        const int inOrder = a.Label();
        a.PushV(-1, "s");
        Str(a, "m");
        a.PushV(-1, "n").Call("string", 1).Op(VMOP_ADD, VMT_VAR, VMT_VAR).Set(4, VMT_VAR, VMT_VAR).Bf(inOrder);
        Str(a, "out of order ");
        a.PushV(-1, "s").Op(VMOP_ADD, VMT_VAR, VMT_VAR).Call("show_debug_message", 1).Popz();
        a.Bind(inOrder);
        add(a, "n", 1);
        // The last message: the summary, and the end.
        const int notLast = a.Label();
        a.PushV(-1, "n").PushD(kBurst).Set(3, VMT_DOUBLE, VMT_VAR).Bf(notLast);
        Real(a, 1).Pop(-1, "done", VMT_VAR);
        a.Bind(notLast);
        // The first event of a frame: count the frame; note the frames drawn so far.
        const int sameFrame = a.Label();
        a.PushV(-1, "steps").PushV(-1, "lastStep").Set(4, VMT_VAR, VMT_VAR).Bf(sameFrame);
        a.PushV(-1, "steps").Pop(-1, "lastStep", VMT_VAR);
        add(a, "dataFrames", 1);
        Real(a, 0).Pop(-1, "got", VMT_VAR);
        const int notFirst = a.Label();
        a.PushV(-1, "dataFrames").PushD(1).Set(3, VMT_DOUBLE, VMT_VAR).Bf(notFirst);
        a.PushV(-1, "drawn").Pop(-1, "firstDrawn", VMT_VAR);
        a.Bind(notFirst);
        a.PushV(-1, "drawn").Pop(-1, "lastDrawn", VMT_VAR);
        a.Bind(sameFrame);
        // got += 1; if (got > most) most = got
        add(a, "got", 1);
        const int fewer = a.Label();
        a.PushV(-1, "got").PushV(-1, "most").Set(6, VMT_VAR, VMT_VAR).Bf(fewer);
        a.PushV(-1, "got").Pop(-1, "most", VMT_VAR);
        a.Bind(fewer);
    });
    // The summary once the last message is in: show_debug_message("received " + string(n) +
    // " frames " + string(dataFrames) + " drawn " + string(lastDrawn - firstDrawn) + " most " +
    // string(most)); game_end(0)
    {
        VMAssembler& a = net;
        const int notDone = a.Label();
        a.PushV(-1, "done").PushD(1).Set(3, VMT_DOUBLE, VMT_VAR).Bf(notDone);
        Str(a, "received ");
        a.PushV(-1, "n").Call("string", 1).Op(VMOP_ADD, VMT_VAR, VMT_VAR);
        Str(a, " frames ").Op(VMOP_ADD, VMT_VAR, VMT_VAR);
        a.PushV(-1, "dataFrames").Call("string", 1).Op(VMOP_ADD, VMT_VAR, VMT_VAR);
        Str(a, " drawn ").Op(VMOP_ADD, VMT_VAR, VMT_VAR);
        a.PushV(-1, "lastDrawn").PushV(-1, "firstDrawn").Op(VMOP_SUB, VMT_VAR, VMT_VAR).Call("string", 1);
        a.Op(VMOP_ADD, VMT_VAR, VMT_VAR);
        Str(a, " most ").Op(VMOP_ADD, VMT_VAR, VMT_VAR);
        a.PushV(-1, "most").Call("string", 1).Op(VMOP_ADD, VMT_VAR, VMT_VAR);
        a.Call("show_debug_message", 1).Popz();
        Real(a, 0).Call("game_end", 1).Popz();
        Real(a, 2).Pop(-1, "done", VMT_VAR);
        a.Bind(notDone);
    }
    net.Exit();
    ASSERT_EQ(bytecode::AddCode(w, net), 1);

    VMAssembler step("ksl_Object_obj_net_Step_0");
    add(step, "steps", 1);
    step.Exit();
    ASSERT_EQ(bytecode::AddCode(w, step), 2);
    VMAssembler draw("ksl_Object_obj_net_Draw_0");
    add(draw, "drawn", 1);
    draw.Exit();
    ASSERT_EQ(bytecode::AddCode(w, draw), 3);
    // End Step: if (wait > 0) { while (get_timer() < wait) {} wait = 0 }
    VMAssembler end("ksl_Object_obj_net_Step_2");
    BusyUntilWait(end);
    end.Exit();
    ASSERT_EQ(bytecode::AddCode(w, end), 4);

    const std::string game = dir + "/game.win";
    ASSERT_TRUE(WriteFileBytes(game, w.Build()));
    // The busy frame lasts 3 s on the checker's time scale: the child is stopped well after it.
    ChildResult result = RunChild(runner, {"-game", game}, Env(), 60000 * kCheckerTimeScale, 20000 * kCheckerTimeScale);
    ASSERT_FALSE(result.timedOut) << result.out << result.err;
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    const std::string all = result.out + result.err;
    EXPECT_EQ(all.find("out of order"), std::string::npos) << all.substr(0, 2000);
    int received = -1, frames = -1, drawn = -1, most = -1;
    const size_t at = all.find("received ");
    ASSERT_NE(at, std::string::npos) << all.substr(0, 2000);
    ASSERT_EQ(std::sscanf(all.c_str() + at, "received %d frames %d drawn %d most %d", &received, &frames, &drawn, &most), 4);
    EXPECT_EQ(received, kBurst);
    // More waited after the busy frame than a poll takes: the next frame got its share, and
    // no frame more.
    EXPECT_EQ(most, NETWORK_MAX_DELIVERIES_PER_POLL);
    EXPECT_GE(frames, 2);
    // A frame is drawn between each two frames that took data.
    EXPECT_GE(drawn, frames - 1);
}


// A non-raw WebSocket connection (network_connect_async) to a server that speaks the packet
// protocol: the handshake runs over binary messages, and a message holding several packets
// yields every one of them, while a packet cut at a message's end is completed by the next.
TEST_F(RunnerNetworkTest, PacketModeWebSocketYieldsEveryPacketOfAMessage)
{
    WebSocketPeer peer({"--packets"});
    ASSERT_GT(peer.Port(), 0);

    datafile::DataFileWriter w;
    WriteNetGameTables(w, "PacketGame", {{0, 0, 0}, {7, 68, 1}});

    VMAssembler create("ksl_Object_obj_net_Create_0");
    CreateAndConnect(create, 6, peer.Url(), "network_connect_async");
    create.Exit();
    ASSERT_EQ(bytecode::AddCode(w, create), 0);

    // b = buffer_create(64, buffer_grow, 1); buffer_write(b, buffer_text, text);
    // network_send_packet(global.sock, b, len)
    auto sendPacket = [](VMAssembler& a, const std::string& text) {
        Real(a, 1);
        Real(a, 1);
        Real(a, 64).Call("buffer_create", 3).Pop(-1, "b", VMT_VAR);
        Str(a, text);
        Real(a, 13).PushV(-1, "b").Call("buffer_write", 3).Popz();
        Real(a, (double)text.size()).PushV(-1, "b").PushV(-5, "sock").Call("network_send_packet", 3).Popz();
    };
    VMAssembler net("ksl_Object_obj_net_Other_68_0");
    AsyncValue(net, "type").Pop(-1, "t", VMT_VAR);
    IfType(net, 4, [&](VMAssembler& a) {
        Str(a, "connected ");
        AsyncValue(a, "succeeded").Call("string", 1).Op(VMOP_ADD, VMT_VAR, VMT_VAR).Call("show_debug_message", 1).Popz();
        sendPacket(a, "two");
        sendPacket(a, "split");
        sendPacket(a, "close");
    });
    IfType(net, 3, [](VMAssembler& a) {
        // Print the data; if (s == "tail") game_end(0)
        PrintDataUntil(a, "tail", [](VMAssembler& b) { Real(b, 0).Call("game_end", 1).Popz(); });
    });
    net.Exit();
    ASSERT_EQ(bytecode::AddCode(w, net), 1);

    const std::string game = dir + "/game.win";
    ASSERT_TRUE(WriteFileBytes(game, w.Build()));
    ChildResult result = RunChild(runner, {"-game", game}, Env(), 30000, 20000);
    ASSERT_FALSE(result.timedOut) << result.out << result.err;
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    const std::string all = result.out + result.err;
    const char* expected[] = {"Socket(0): Handshake completed.", "connected 1", "data one", "data two",
                              "data whole", "data tail"};
    size_t at = 0;
    for (const char* line : expected) {
        const size_t found = all.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << "\n" << all;
        at = found + 1;
    }
}

}  // namespace
