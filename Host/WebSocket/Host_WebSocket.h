// A WebSocket client (RFC 6455) over POSIX sockets, with TLS through OpenSSL for wss: SNI,
// certificate and host-name verification against the system's CA store (OpenSSL's default
// paths, which SSL_CERT_FILE and SSL_CERT_DIR override). Each client runs its connection on
// an I/O thread of its own: name lookup, connect, TLS, the HTTP upgrade, then frames both
// ways. The owner only polls: it reads the state, queues messages to send and takes complete
// received messages (fragments already joined), all without blocking.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Largest message the client accepts from a server (bytes, fragments joined): what a 32-bit
// length holds. A longer one closes the connection with status 1009: held, its claimed length
// (up to 2^63 bytes) would grow memory as the server sends.
constexpr size_t HOSTWEBSOCKET_DEFAULT_MAX_MESSAGE = 0x7FFFFFFF;

struct HostWebSocketConfig {
    bool secure = false;         // wss: TLS with verification
    std::string host;            // host name or dotted address
    uint16_t port = 80;          // TCP port
    std::string path = "/";      // request target, query included
    std::string protocols;       // Sec-WebSocket-Protocol offered ("" offers none)
    std::string userAgent;       // User-Agent header ("" sends none)
    size_t maxMessage = HOSTWEBSOCKET_DEFAULT_MAX_MESSAGE;
    // Back-pressure: once this many complete messages, or this many of their bytes, wait to be
    // taken, the client reads nothing more from the connection (the rest waits in the system's
    // socket buffers, and then at the peer); it reads on once the owner has taken them down to
    // half of both. 0: no bound.
    size_t maxWaitingMessages = 0;
    size_t maxWaitingBytes = 0;
    // For tests and fuzzing: a stream socket already connected to the peer, used in place of
    // looking host up and connecting (host and port then only go into the request); the
    // client owns it from construction on. -1: connect as usual.
    int connectedFd = -1;
};

enum HostWebSocketState : int {
    HostWebSocket_Connecting = 0,  // lookup, connect, TLS or upgrade under way
    HostWebSocket_Open = 1,        // upgrade accepted: messages flow
    HostWebSocket_Failed = 2,      // never opened
    HostWebSocket_Closed = 3,      // was open; closed by either side or lost
};

class HostWebSocket {
public:
    // Starts connecting at once on the client's I/O thread; never fails here (a failure shows
    // as the Failed state, with its reasons in the log).
    explicit HostWebSocket(const HostWebSocketConfig& config);
    // Ends the I/O thread before anything is freed (an open connection first gets a close
    // frame, sent without waiting), so nothing the thread does reaches a deleted client.
    ~HostWebSocket();
    HostWebSocket(const HostWebSocket&) = delete;
    HostWebSocket& operator=(const HostWebSocket&) = delete;

    HostWebSocketState State() const;
    // Waits while the state is Connecting, at most timeoutMs (negative: without limit); returns
    // the state then.
    HostWebSocketState WaitWhileConnecting(int timeoutMs);
    // Queues one message (copied); false unless the connection is open.
    bool Send(const void* bytes, size_t length, bool text);
    // How many of the messages given to Send have been written to the connection whole.
    uint64_t MessagesWritten() const;
    // Takes the next complete message; false when none waits. Messages that arrived before a
    // close stay available after it. Taking them down to half of the bounds lets a connection
    // that stopped reading for them read on.
    bool Receive(std::vector<uint8_t>& message, bool& text);
    // The complete messages that wait to be taken, and their bytes.
    void Waiting(size_t& messages, size_t& bytes) const;
    // Waits until a message waits or the state is final (Failed, Closed), at most timeoutMs.
    bool WaitForMessage(int timeoutMs);

    // The HTTP status of the upgrade response (0 before one arrived) and, for a refused
    // upgrade, its body (at most 64 KB).
    int ResponseStatus() const;
    std::string ResponseBody() const;
    // The sub-protocol the server chose ("" for none).
    std::string Protocol() const;
    // The close status: the code of the server's close frame, the code this client closed
    // with, or 1006 for a connection that was lost without a close frame; 0 while open.
    int CloseCode() const;
    // Diagnostic lines (failures and the reasons for them), oldest first.
    bool TakeLogLine(std::string& line);

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

// Frames of the client's own sending, for tests: one unfragmented frame with FIN set, opcode 1
// (text) or 2 (binary), masked with a random key.
std::vector<uint8_t> HostWebSocket_BuildClientFrame(const void* bytes, size_t length, bool text);
// A random 32-bit masking key (RFC 6455 asks for unpredictable keys).
void HostWebSocket_RandomKey(uint8_t key[4]);
// The Sec-WebSocket-Accept value for a key (Base64 of SHA-1 of key + the RFC 6455 GUID).
std::string HostWebSocket_AcceptValue(const std::string& key);
// Whether bytes are well-formed UTF-8 (text messages must be).
bool HostWebSocket_IsValidUtf8(const uint8_t* bytes, size_t length);
