// Socket kinds where a game meets them: a kind the table does not name still makes a socket (no
// error ends the game), and its raw connect to a listener on 127.0.0.1 goes through as kind 0's.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/support/RunnerGame.h"

using namespace rungame;

namespace {

class RunnerSocketKinds : public RunnerTestBase {
protected:
    RunnerSocketKinds() : RunnerTestBase("zk_net_kinds_") {}
};

// A TCP listener on a free loopback port (the kernel queues the connects; nothing accepts).
struct Listener {
    int fd = -1;
    int port = 0;
    Listener()
    {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 8) != 0) return;
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~Listener()
    {
        if (fd >= 0) close(fd);
    }
};

TEST_F(RunnerSocketKinds, AnUnnamedKindMakesASocketThatConnectsLikeKindZero)
{
    Listener listener;
    ASSERT_GT(listener.port, 0);
    Game g;
    OneInstanceGame(g, [&](VMAssembler& a) {
        for (double kind : {42.0, -3.0, 0.0}) {
            Set(a, -1, "s", Result("network_create_socket", {D(kind)}));
            Print(a, "sk socket {0}", {V(-1, "s")});
            Print(a, "sk connect {0}", {Result("network_connect_raw", {V(-1, "s"), S("127.0.0.1"), D(listener.port)})});
            Do(a, "network_destroy", {V(-1, "s")});
        }
    });
    RunResult run = RunGame(g, dir, "sk ", {"-headless"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    const std::vector<std::string> expected = {"sk socket 0", "sk connect 0", "sk socket 0",
                                               "sk connect 0", "sk socket 0", "sk connect 0"};
    EXPECT_EQ(run.lines, expected) << run.all;
}

}  // namespace
