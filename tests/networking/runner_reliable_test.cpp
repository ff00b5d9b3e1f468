// Reliable UDP where a game meets it: two sockets of one game in reliable mode on 127.0.0.1, the
// send addressed by a host name. The receiver's acknowledgement comes from the address the name
// resolves to and still clears the send, so the datagram is not sent again after the resend
// interval (the receiver would log the second copy as already received).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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

}  // namespace
