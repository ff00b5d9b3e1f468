// A WebSocket client handed a connection (the fuzz target's way in): it sends its upgrade
// request on it, takes the answer and the frames the peer writes there, and sees the end of
// the stream as a lost connection.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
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

// The upgrade answer for the request read from fd.
std::string Answer(int fd)
{
    const std::string head = ReadHead(fd);
    const std::string name = "Sec-WebSocket-Key: ";
    const size_t at = head.find(name);
    if (at == std::string::npos) return "";
    const std::string key = head.substr(at + name.size(), head.find("\r\n", at) - at - name.size());
    return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Accept: " + HostWebSocket_AcceptValue(key) + "\r\n\r\n";
}

// A client whose owner takes nothing holds its bound of waiting messages (or bytes) and reads no
// further; taken down to half, it reads on, and every message arrives once and in order, those it
// had read before it stopped and those the connection kept.
TEST(WebSocketGivenConnection, AFullInboxStopsReadingUntilTakenDown)
{
    struct Case {
        const char* name;
        size_t messages, bytes;  // the bounds
        size_t held;             // messages waiting once it stopped
    } cases[] = {
        {"bound of messages", 8, 0, 8},
        {"bound of bytes", 0, 1000, 10},  // ten messages of 100 bytes reach 1,000
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        HostWebSocketConfig config;
        config.host = "game.example";
        config.connectedFd = pair[0];
        config.maxWaitingMessages = c.messages;
        config.maxWaitingBytes = c.bytes;
        HostWebSocket client(config);
        // 1,000 text frames of 100 bytes: more than one read takes, so some stay in the socket.
        constexpr int kCount = 1000;
        std::string frames = Answer(pair[1]);
        ASSERT_FALSE(frames.empty());
        for (int i = 0; i < kCount; ++i) {
            std::string text = "m" + std::to_string(i);
            text.resize(100, '.');
            frames += std::string("\x81\x64", 2) + text;
        }
        std::thread writer([&] {
            size_t at = 0;
            while (at < frames.size()) {
                const ssize_t n = send(pair[1], frames.data() + at, frames.size() - at, MSG_NOSIGNAL);
                if (n <= 0) break;
                at += static_cast<size_t>(n);
            }
        });
        ASSERT_EQ(client.WaitWhileConnecting(10000), HostWebSocket_Open);
        size_t waiting = 0, bytes = 0;
        for (int k = 0; k < 500 && waiting < c.held; ++k) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            client.Waiting(waiting, bytes);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        client.Waiting(waiting, bytes);
        EXPECT_EQ(waiting, c.held) << "it stopped at its bound";
        std::vector<uint8_t> message;
        bool text = false;
        for (int i = 0; i < kCount; ++i) {
            if (!client.WaitForMessage(10000) || !client.Receive(message, text)) {
                ADD_FAILURE() << "message " << i << " never came";
                break;
            }
            const std::string got(message.begin(), message.end());
            if (got.rfind("m" + std::to_string(i) + ".", 0) != 0) {
                ADD_FAILURE() << "message " << i << " is " << got;
                break;
            }
        }
        client.Waiting(waiting, bytes);
        EXPECT_EQ(waiting, 0u);
        EXPECT_EQ(client.State(), HostWebSocket_Open);
        shutdown(pair[1], SHUT_RDWR);  // lets a writer go that a failure left blocked
        writer.join();
        close(pair[1]);
    }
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
