// What a WebSocket server sends the client (the game's server connection): the HTTP upgrade
// answer and then frames. A loopback server reads the upgrade request and answers; with the
// first byte's low bit clear it sends a proper 101 answer and the rest of the input as frames,
// with it set the rest of the input is the whole answer. Then it closes the connection.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

#include "Host/WebSocket/Host_WebSocket.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/FuzzTarget.h"

namespace {
// Reads the request head (up to the empty line) and returns the key it offers.
std::string ReadKey(int fd)
{
    std::string head;
    char c;
    while (head.size() < 8192 && head.find("\r\n\r\n") == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0 || read(fd, &c, 1) != 1) break;
        head += c;
    }
    const std::string name = "Sec-WebSocket-Key: ";
    const size_t at = head.find(name);
    if (at == std::string::npos) return "";
    const size_t end = head.find("\r\n", at);
    return head.substr(at + name.size(), end - at - name.size());
}

void SendAll(int fd, const std::string& bytes)
{
    size_t at = 0;
    while (at < bytes.size()) {
        const ssize_t n = send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n <= 0) return;
        at += static_cast<size_t>(n);
    }
}
}  // namespace

ZK_FUZZ_TARGET(websocket)
{
    if (size < 1) return 0;
    Fuzz_Init();
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 1) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (listener >= 0) close(listener);
        return 0;
    }
    const bool wholeAnswer = data[0] & 1;
    const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    std::thread peer([&] {
        pollfd p{listener, POLLIN, 0};
        if (poll(&p, 1, 20000) <= 0) return;
        const int fd = accept(listener, nullptr, nullptr);
        if (fd < 0) return;
        const std::string key = ReadKey(fd);
        if (wholeAnswer) {
            SendAll(fd, rest);
        } else {
            SendAll(fd, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                        "Sec-WebSocket-Accept: " + HostWebSocket_AcceptValue(key) + "\r\n\r\n" + rest);
        }
        shutdown(fd, SHUT_WR);
        // Whatever the client still sends (its close frame) is read until it closes.
        char sink[512];
        for (;;) {
            pollfd q{fd, POLLIN, 0};
            if (poll(&q, 1, 10000) <= 0 || read(fd, sink, sizeof sink) <= 0) break;
        }
        close(fd);
    });
    {
        HostWebSocketConfig config;
        config.host = "127.0.0.1";
        config.port = ntohs(address.sin_port);
        config.path = "/fuzz";
        config.maxMessage = 1 << 16;
        HostWebSocket client(config);
        client.WaitWhileConnecting(20000);
        std::vector<uint8_t> message;
        bool text;
        for (;;) {
            while (client.Receive(message, text)) {
            }
            const HostWebSocketState state = client.State();
            if (state == HostWebSocket_Failed || state == HostWebSocket_Closed) break;
            if (!client.WaitForMessage(20000)) break;
        }
        while (client.Receive(message, text)) {
        }
        std::string line;
        while (client.TakeLogLine(line)) {
        }
    }
    peer.join();
    close(listener);
    return 0;
}
