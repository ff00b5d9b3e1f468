// What a peer sends on a stream socket, cut into reads as the input says: the packet framing
// of plain and raw sockets, and the WebSocket frames (with the packets inside them) a server's
// connection reads. The first byte picks the socket's kind and state, the second the cuts.
#include <sys/socket.h>
#include <unistd.h>

#include "Files/Networking/Network_Table.h"
#include "Files/Networking/zkServer.h"
#include "Files/Networking/zkSocket.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/FuzzTarget.h"

ZK_FUZZ_TARGET(netstream)
{
    if (size < 2) return 0;
    Fuzz_Init();
    static zkServer server(false);
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds) != 0) return 0;
    const uint8_t mode = data[0];
    uint32_t cuts = data[1] * 2654435761u + 1;
    {
        const bool ws = (mode & 3) == 0;
        zkSocket s(fds[0], ws ? eSocketType_ws : eSocketType_tcp, true);
        s.raw = (mode & 3) == 1;
        if (ws || (mode & 4)) s.server = &server;
        s.state = (mode & 8) ? SOCKET_STATE_HANDSHAKE : SOCKET_STATE_ESTABLISHED;
        std::vector<uint8_t> bytes(data + 2, data + size);
        size_t at = 0;
        while (at < bytes.size() && !s.dropRequested) {
            cuts = cuts * 1103515245u + 12345u;
            const size_t n = std::min(bytes.size() - at, static_cast<size_t>(1 + (cuts >> 16) % 64));
            // Each read lands in a buffer of its own, as a receive buffer is reused.
            std::vector<uint8_t> read(bytes.begin() + at, bytes.begin() + at + n);
            at += n;
            const uint8_t* cursor = read.data();
            const uint8_t* end = cursor + read.size();
            const uint8_t* packet;
            int length;
            if (ws) {
                const uint8_t* message;
                int count;
                bool text;
                while (!s.dropRequested && s.ReadWebSocketFrames(&cursor, &end, &message, &count, &text)) {
                    const uint8_t* mc = message;
                    const uint8_t* me = message + count;
                    while (!s.dropRequested && s.UnpackKSS(&mc, &me, &packet, &length)) FUZZ_CHECK(length >= 0);
                }
            } else {
                while (!s.dropRequested && s.UnpackKSS(&cursor, &end, &packet, &length)) FUZZ_CHECK(length >= 0);
            }
        }
        s.server = nullptr;
    }
    close(fds[1]);
    Fuzz_EndInput();
    return 0;
}
