// A WebSocket client handed a connection (the fuzz target's way in): it sends its upgrade
// request on it, takes the answer and the frames the peer writes there, and sees the end of
// the stream as a lost connection.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Host/WebSocket/Host_WebSocket.h"

namespace {

std::string ReadHead(int fd)
{
    std::string head;
    char c;
    while (head.find("\r\n\r\n") == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0 || read(fd, &c, 1) != 1) break;
        head += c;
    }
    return head;
}

TEST(WebSocketGivenConnection, TheUpgradeAndFramesTravelOnIt)
{
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    HostWebSocketConfig config;
    config.host = "game.example";
    config.port = 9;
    config.path = "/play";
    config.connectedFd = pair[0];
    HostWebSocket client(config);
    const std::string head = ReadHead(pair[1]);
    EXPECT_EQ(head.rfind("GET /play HTTP/1.1\r\nHost: game.example:9\r\n", 0), 0u) << head;
    const std::string name = "Sec-WebSocket-Key: ";
    const size_t at = head.find(name);
    ASSERT_NE(at, std::string::npos);
    const std::string key = head.substr(at + name.size(), head.find("\r\n", at) - at - name.size());
    const std::string answer = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                               "Sec-WebSocket-Accept: " + HostWebSocket_AcceptValue(key) + "\r\n\r\n" +
                               std::string("\x81\x02hi", 4);
    ASSERT_EQ(write(pair[1], answer.data(), answer.size()), static_cast<ssize_t>(answer.size()));
    EXPECT_EQ(client.WaitWhileConnecting(10000), HostWebSocket_Open);
    ASSERT_TRUE(client.WaitForMessage(10000));
    std::vector<uint8_t> message;
    bool text = false;
    ASSERT_TRUE(client.Receive(message, text));
    EXPECT_TRUE(text);
    EXPECT_EQ(std::string(message.begin(), message.end()), "hi");
    shutdown(pair[1], SHUT_WR);
    client.WaitForMessage(10000);
    EXPECT_EQ(client.State(), HostWebSocket_Closed);
    EXPECT_EQ(client.CloseCode(), 1006);
    close(pair[1]);
}

}  // namespace
