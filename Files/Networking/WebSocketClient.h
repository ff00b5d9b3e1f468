// The WebSocket client behind sockets of kinds 6 (ws) and 7 (wss): the URL parser, the
// abstract client the socket layer polls, and its implementation over Host/WebSocket (an
// RFC 6455 client on its own I/O thread, TLS through OpenSSL). The main thread only polls:
// PollConnect, Receive and Send never block.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct WebSocketURL {
    bool secure = false;  // wss
    std::string host;     // host text
    uint16_t port = 80;   // 443 by default when secure
    std::string path = "/";  // from the first "/" after the host, query included
};

// Parses "ws://host:port/path", "wss://...", or a bare "host[:port][/path]" (secure when
// secureByDefault). False, with out untouched, for an invalid text (another scheme, an empty
// host, a port without digits or above 65535, or other characters after the host or port).
bool ParseWebSocketURL(const char* text, bool secureByDefault, WebSocketURL* out);

class WebSocketClient {
public:
    virtual ~WebSocketClient() = default;
    // 1 connected, 0 still connecting, 2 failed.
    virtual int PollConnect() = 0;
    // PollConnect after waiting up to timeoutMs for the outcome (negative: without limit).
    virtual int WaitConnect(int timeoutMs) = 0;
    // Queues one message, written at once when no other is going out; false when the
    // connection is not open.
    virtual bool Send(const uint8_t* bytes, int length, bool text) = 0;
    // The next complete message; its bytes stay valid until the next Receive. Each call first
    // starts the next queued send.
    virtual bool Receive(const uint8_t** bytes, int* length, bool* text) = 0;
    // Starts the next queued send once the one before it is written.
    virtual void StartQueuedSend() {}
    // The messages sent but waiting for the one before them to be written.
    virtual size_t QueuedSends() const { return 0; }
    // The complete messages waiting to be received, and their bytes.
    virtual void Waiting(size_t* messages, size_t* bytes)
    {
        *messages = 0;
        *bytes = 0;
    }
    // The connection was open and has ended: the server closed it, or it was lost.
    virtual bool IsClosed() = 0;
};

// A client for the socket id that starts connecting at once (subProtocol null or "" offers
// none). Its console lines name the socket id.
std::unique_ptr<WebSocketClient> WebSocketClient_Create(int id, const WebSocketURL& url, const char* subProtocol);
