// Reliable UDP where a game meets it: two sockets of one game in reliable mode on 127.0.0.1, the
// send addressed by a host name. The receiver's acknowledgement comes from the address the name
// resolves to and still clears the send, so the datagram is not sent again after the resend
// interval (the receiver would log the second copy as already received).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "Files/Networking/Network_Reliable.h"
#include "Platform/Sanitizers.h"
#include "tests/support/RunnerGame.h"

using namespace rungame;

namespace {

class RunnerReliableUdp : public RunnerTestBase {
protected:
    RunnerReliableUdp() : RunnerTestBase("zk_net_rely_") {}
};

// A UDP port on 127.0.0.1 that was free a moment ago.
int FreeUdpPort()
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int port = 0;
    socklen_t len = sizeof a;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    if (fd >= 0) close(fd);
    return port;
}

TEST_F(RunnerReliableUdp, AnAcknowledgementFromTheResolvedAddressEndsTheResends)
{
    const int portA = FreeUdpPort(), portB = FreeUdpPort();
    ASSERT_GT(portA, 0);
    ASSERT_GT(portB, 0);
    ASSERT_NE(portA, portB);
    Game g;
    g.Object("obj_main",
             {{EV_CREATE, 0,
               [&](VMAssembler& a) {
                   Set(a, -5, "a", Result("network_create_socket_ext", {D(1), D(portA)}));
                   Set(a, -5, "b", Result("network_create_socket_ext", {D(1), D(portB)}));
                   Do(a, "network_set_config", {D(2), G("a")});
                   Do(a, "network_set_config", {D(2), G("b")});
                   Set(a, -5, "buf", Result("buffer_create", {D(16), D(1), D(1)}));
                   Do(a, "buffer_write", {G("buf"), D(11), S("hello")});
                   Print(a, "rely sent {0}", {Result("network_send_udp", {G("a"), S("localhost"), D(portB), G("buf"), D(5)})});
                   Set(a, -5, "start", Result("get_timer", {}));
               }},
              // Past the resend interval of 3 seconds, the game ends.
              {EV_STEP, 0,
               [](VMAssembler& a) {
                   const int skip = a.Label();
                   Call(a, "get_timer").PushV(-5, "start").Op(VMOP_SUB, VMT_VAR, VMT_VAR);
                   a.PushD(4500000).Set(6, VMT_DOUBLE, VMT_VAR).Bf(skip);
                   Do(a, "game_end");
                   a.Bind(skip);
               }},
              // Networking: the data events that reach the receiver.
              {EV_OTHER, 68, [](VMAssembler& a) {
                   const int skip = a.Label();
                   Call(a, "ds_map_find_value", {V(-1, "async_load"), S("type")}).PushD(3).Set(3, VMT_DOUBLE, VMT_VAR).Bf(skip);
                   Print(a, "rely data {0} {1}",
                         {Result("ds_map_find_value", {V(-1, "async_load"), S("id")}),
                          Result("ds_map_find_value", {V(-1, "async_load"), S("size")})});
                   a.Bind(skip);
               }}});
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "rely ", {}, 60000);
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    const std::vector<std::string> expected = {"rely sent 5", "rely data 1 5"};
    EXPECT_EQ(run.lines, expected) << run.all;
    EXPECT_EQ(run.all.find("Already received packet"), std::string::npos) << run.all;
}


// A peer that streams reliable datagrams and never acknowledges the acknowledgements: each of
// them is kept for resending, and each would stay kept (one more per 254 datagrams, without
// end). The waiting one is folded into the next, so the peer gets one acknowledgement that lists
// every id so far, and the game holds one buffer for it.
TEST_F(RunnerReliableUdp, APeerThatNeverAcknowledgesHasOneAcknowledgementKeptForIt)
{
#if defined(ZK_ADDRESS_SANITIZER) || defined(ZK_THREAD_SANITIZER)
    GTEST_SKIP() << "the sanitizers slow the game's reads until the system drops the peer's datagrams";
#endif
    constexpr int kBatches = 40, kBatch = 254;
    const int port = FreeUdpPort();
    ASSERT_GT(port, 0);
    const int peer = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(peer, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons((uint16_t)port);
    std::atomic<int> acks{0}, mostIds{0};
    std::atomic<bool> done{false};
    std::thread sender([&] {
        // The batches go out once the game has bound its socket (the system's socket table lists
        // the port), however long its start takes.
        char local[16];
        std::snprintf(local, sizeof local, ":%04X ", port);
        for (int tries = 0; tries < 3000; ++tries) {
            std::ifstream table("/proc/net/udp");
            const std::string text((std::istreambuf_iterator<char>(table)), std::istreambuf_iterator<char>());
            if (text.find(local) != std::string::npos) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        uint32_t id = 1;
        uint8_t reply[65536];
        for (int b = 0; b < kBatches; ++b) {
            for (int k = 0; k < kBatch; ++k, ++id) {
                const uint8_t body[4] = {1, 2, 3, 4};
                const std::vector<uint8_t> d = Rely_BuildDatagram(RELY_KIND_DATA, id, body, 4);
                sendto(peer, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
            }
            // The game reads them before the next batch comes (a socket buffer holds a few hundred).
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(60);
            while (std::chrono::steady_clock::now() < until) {
                pollfd p{peer, POLLIN, 0};
                if (poll(&p, 1, 10) <= 0) continue;
                const ssize_t n = recv(peer, reply, sizeof reply, 0);
                if (n >= 12 && reply[4] == RELY_KIND_ACK) {
                    ++acks;
                    mostIds = std::max<int>(mostIds, (int)((n - 12) / 4));
                }
            }
        }
        done = true;
    });
    Game g;
    g.Object("obj_main",
             {{EV_CREATE, 0,
               [&](VMAssembler& a) {
                   Set(a, -5, "s", Result("network_create_socket_ext", {D(1), D(port)}));
                   Do(a, "network_set_config", {D(2), G("s")});
                   Set(a, -5, "start", Result("get_timer", {}));
               }},
              {EV_STEP, 0, [](VMAssembler& a) {
                   const int skip = a.Label();
                   Call(a, "get_timer").PushV(-5, "start").Op(VMOP_SUB, VMT_VAR, VMT_VAR);
                   a.PushD(5500000).Set(6, VMT_DOUBLE, VMT_VAR).Bf(skip);
                   // The buffers that exist now: those of the acknowledgements kept for resending.
                   Set(a, -1, "i", D(0));
                   Set(a, -1, "n", D(0));
                   const int top = a.Label(), end = a.Label();
                   a.Bind(top);
                   a.PushV(-1, "i").PushD(20000).Set(1, VMT_DOUBLE, VMT_VAR).Bf(end);
                   a.PushV(-1, "n");
                   Result("buffer_exists", {V(-1, "i")})(a);
                   a.Op(VMOP_ADD, VMT_VAR, VMT_VAR).Pop(-1, "n");
                   a.PushV(-1, "i").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-1, "i");
                   a.B(top);
                   a.Bind(end);
                   Print(a, "rely buffers {0}", {V(-1, "n")});
                   Do(a, "game_end");
                   a.Bind(skip);
               }}});
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "rely ", {}, 60000);
    sender.join();
    close(peer);
    ASSERT_TRUE(done.load());
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.lines, std::vector<std::string>{"rely buffers 1"}) << run.all;
    EXPECT_GE(acks.load(), kBatches);
    EXPECT_EQ(mostIds.load(), kBatches * kBatch);
}

}  // namespace
