// What a WebSocket server sends the client (the game's server connection): the HTTP upgrade
// answer and then frames. The client is handed one end of a socket pair as its connection; the
// target reads the upgrade request from the other end and answers there: with the first byte's
// low bit clear a proper 101 answer followed by the rest of the input as frames, with it set
// the rest of the input as the whole answer. Then it shuts its end for writing. The bytes go
// through the client's own receive path without a server. (The networking test group runs
// the client against loopback servers.)
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "Host/WebSocket/Host_WebSocket.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/FuzzTarget.h"

namespace {
// Reads the request head (up to the empty line) and returns the key it offers.
std::string ReadKey(int fd)
{
    std::string head;
    char chunk[1024];
    while (head.size() < 8192 && head.find("\r\n\r\n") == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0) break;
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n <= 0) break;
        head.append(chunk, static_cast<size_t>(n));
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
        pollfd p{fd, POLLOUT, 0};
        if (poll(&p, 1, 10000) <= 0) return;
        const ssize_t n = send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) return;
        at += static_cast<size_t>(n);
    }
}
}  // namespace

ZK_FUZZ_TARGET(websocket)
{
    if (size < 1) return 0;
    Fuzz_Init();
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 0;
    const int peer = pair[1];
    const bool wholeAnswer = data[0] & 1;
    const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    {
        HostWebSocketConfig config;
        config.host = "127.0.0.1";
        config.port = 9;
        config.path = "/fuzz";
        config.maxMessage = 1 << 16;
        config.connectedFd = pair[0];
        HostWebSocket client(config);
        const std::string key = ReadKey(peer);
        if (wholeAnswer) {
            SendAll(peer, rest);
        } else {
            SendAll(peer, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                          "Sec-WebSocket-Accept: " + HostWebSocket_AcceptValue(key) + "\r\n\r\n" + rest);
        }
        shutdown(peer, SHUT_WR);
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
    close(peer);
    return 0;
}
