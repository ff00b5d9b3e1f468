// The socket object: one network endpoint (a TCP or UDP socket of the host, or for the
// WebSocket kinds a WebSocket client standing in for it) with its flags, connect progress,
// buffers, stashes of incomplete packets and frames, and the address reported in events.
// Main thread only, under the SocketMutex.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Files/Networking/WebSocketClient.h"
#include "Host/Sockets/Host_Sockets.h"

class zkServer;

// Connection states (server connections use 1, 2 and 4).
constexpr int32_t SOCKET_STATE_NEW = 0;
constexpr int32_t SOCKET_STATE_HANDSHAKE = 1;  // waiting for the client's handshake answer
constexpr int32_t SOCKET_STATE_ESTABLISHED = 2;
constexpr int32_t SOCKET_STATE_CLOSED = 3;
constexpr int32_t SOCKET_STATE_UPGRADE = 4;    // waiting for the WebSocket upgrade request

class zkSocket {
public:
    HostSocket handle = HOSTSOCKET_INVALID;           // OS socket, or invalid
    HostSocket broadcastHandle = HOSTSOCKET_INVALID;  // made by the first Broadcast
    int32_t kind = 0;                                 // eSocketType
    HostSockAddr peerAddress;                         // filled by Accept
    int32_t state = SOCKET_STATE_NEW;                 // SOCKET_STATE_*
    bool debuggerConnection = false;  // remote debugger socket (SO_LINGER on)
    bool connecting = false;          // a non-blocking TCP connect is in progress
    bool wsConnecting = false;        // the WebSocket client is connecting
    bool handshakeWanted = false;     // tested when a connection completes
    bool handshakeWanted2 = false;    // tested by the handshake's first step
    bool handshakeRunning = false;    // the poll steps the handshake
    bool reliable = false;            // reliable UDP on
    bool raw = false;                 // no packet header, no handshake
    int32_t handshakeStep = 0;        // 0 not started, 1 greeting awaited, 3 acceptance awaited
    int64_t handshakeStepTime = 0;    // microseconds: start of the current handshake step
    int64_t connectStartTime = 0;     // microseconds: start of the current connect

    std::vector<uint8_t> receiveBuffer;  // bytes read by the poll (its size is the capacity)
    std::vector<uint8_t> sendBuffer;     // scratch for packets and frames
    std::vector<uint8_t> packetStash;    // bytes of an incomplete packet (capacity)
    int32_t packetStashCount = 0;        //   bytes held
    std::vector<uint8_t> frameStash;     // bytes of an incomplete WebSocket frame (capacity)
    int32_t frameStashCount = 0;         //   bytes held

    int32_t id = -1;           // slot index, or the server's id for its listening socket
    char address[64] = {};     // dotted text: connect target, accepted peer, last sender
    int32_t port = 0;          // connect port, the server's port, the last sender's port
    int32_t otherPort = 0;     // remote port of an accepted connection
    int32_t receiveTimeout = 120;  // milliseconds
    int32_t sendTimeout = 120;     // milliseconds
    std::string subProtocol;       // WebSocket sub-protocol ("" none)
    std::unique_ptr<WebSocketURL> url;        // the parsed WebSocket URL
    std::unique_ptr<WebSocketClient> client;  // the WebSocket client while one exists
    zkServer* server = nullptr;               // set on connections a server accepted

    std::vector<uint8_t> fragment;  // server side: the fragmented message being joined
    int32_t joinedLength = 0;       //   bytes joined so far
    bool fragmentText = false;      //   the message is text

    // The end of a connection, noticed by the poll: the peer closed, a receive or send failed,
    // or the peer broke the protocol (dropRequested). silentDrop drops without a disconnect
    // event (a failed login or upgrade).
    bool connected = false;         // a client socket whose connection is (or was) up
    bool peerClosed = false;
    bool dropRequested = false;
    bool silentDrop = false;
    bool receiveHeld = false;       // WebSocket client: no delivery (Network_HoldReceiving)

    explicit zkSocket(int32_t kind);
    zkSocket(HostSocket handle, int32_t kind, bool withBuffer);
    ~zkSocket();
    zkSocket(const zkSocket&) = delete;
    zkSocket& operator=(const zkSocket&) = delete;

    void AllocReceiveBuffer(int size);
    void ReleaseResources();
    void OpenHandle();
    int CreateSocketHandle();
    int Bind(HostSockAddr address);
    int Listen(int backlog);
    HostSocket Accept();
    int SetLinger();
    int SetTimeouts(int readMs, int writeMs);
    int Send(const void* bytes, int length);
    int Recv(void* buffer, int size);
    int RecvFrom(void* buffer, int size);
    int BytesPending();
    int PollConnected();
    int ReadPeerAddress();
    void Close();
    int SendTo(const char* host, int port, const uint8_t* bytes, int length, bool packet);
    int Broadcast(int port, const uint8_t* bytes, int length);
    int ConnectSocket(const char* host, int port, bool handshake);

    // Packet framing and the handshake (Network_Packet.cpp).
    int SendPacket(const uint8_t* bytes, int length);
    bool UnpackKSS(const uint8_t** cursor, const uint8_t** end, const uint8_t** packet, int* length);
    int ProcessKSSHandshakeData2();
    int ReadExact(uint8_t* buffer, int n);

    // WebSocket frames (WebSocket_Frame.cpp).
    bool ReadWebSocketFrames(const uint8_t** cursor, const uint8_t** end, const uint8_t** message, int* length,
                             bool* text);
    int SendWebSocket(const uint8_t* bytes, int length, bool withHeader, bool text);

    void SetAddressText(const char* text);
    bool IsServerConnection() const { return server != nullptr; }
};

// Connects a socket's TCP handle: 0 connected or started, negative on failure.
int ConnectTcp(zkSocket* socket, const char* host, int port);
// Name lookup as the socket layer does it: true with the address (host order).
bool Network_ResolveAddress(const char* host, uint32_t* ip);
// The dotted text of a name, or "" when it does not resolve.
std::string Network_ResolveText(const char* host);
// Prints the console line of the last socket error (nothing for codes without a line).
void Network_LogWinsockError();
// A send error that means the connection is gone (not a full buffer or an interruption).
bool Network_SendErrorEndsConnection();
