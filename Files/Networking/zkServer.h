// The server object: a listening socket with its connections. Stream servers give every
// accepted connection a slot of the socket table (held by the server); WebSocket servers (kind
// 6) answer the HTTP upgrade first; non-raw servers run the server side of the handshake
// before they report a connection. Datagram servers receive everything on the listening
// socket. Main thread only, under the SocketMutex.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Host/Sockets/Host_Sockets.h"

class zkSocket;

// The Sec-WebSocket-Accept value of an upgrade request's key (RFC 6455).
std::string WebSocket_AcceptValue(const std::string& key);

// Most connections one server can hold.
constexpr int SERVER_MAX_CLIENTS = 1014;

// The handles a server polls and the connections they belong to; the listening socket is the
// first member.
struct ClientSet {
    static constexpr uint32_t kCapacity = 1024;
    std::vector<HostSocket> handles;     // packed: removing one moves the later ones down
    zkSocket* connections[kCapacity] = {};  // a new connection takes the first empty entry
};

class zkServer {
public:
    zkSocket* listening = nullptr;  // owned: the bound socket (datagram servers read on it)
    ClientSet* clients = nullptr;   // owned
    std::vector<uint8_t> receiveBuffer;  // datagram reads; 65,536 at first, grows by 32,768
    int32_t id = -1;                // the server's slot index
    bool raw = false;               // no handshake
    int32_t kind = 0;               // socket kind
    int32_t maxClients = SERVER_MAX_CLIENTS;
    int32_t clientCount = 0;        // connections accepted and not yet dropped

    explicit zkServer(bool raw);
    ~zkServer();
    zkServer(const zkServer&) = delete;
    zkServer& operator=(const zkServer&) = delete;

    // 0, or negative on failure (the console says why).
    int Init(int kind, int port, int maximum, bool debugger);
    void SetId(int id);
    void Process();
    void ProcessStream();
    void ProcessDatagrams();
    void HandleData(zkSocket* connection, const uint8_t* bytes, int length, const int* messageType);
    void UpgradeWebSocket(zkSocket* connection, const uint8_t* bytes, int length);
    bool RemoveClient(zkSocket* socket);
    void Close();
    // The port the listening socket is bound to (a port 0 bind picks one); 0 when none.
    int BoundPort() const;

private:
    void Accept();
    void Disconnect(zkSocket* connection);
    void Refuse(zkSocket* connection);
    bool AddClient(zkSocket* connection);
};
