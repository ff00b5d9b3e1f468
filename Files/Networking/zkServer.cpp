// The server object: set-up, the per-frame pass (accept, read, notice closed connections),
// the server side of the handshake and the WebSocket upgrade.
#include "Files/Networking/zkServer.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "Files/Buffer/Buffer_Digest.h"
#include "Files/Code/Code_Encoding.h"
#include "Files/Networking/Function_Network.h"
#include "Files/Networking/Network_Packet.h"
#include "Files/Networking/Network_Process.h"
#include "Files/Networking/Network_Table.h"
#include "Files/Networking/zkSocket.h"
#include "Platform/Console.h"

namespace {

// The Sec-WebSocket-Accept value: Base64 of the SHA-1 of the key and the RFC 6455 GUID.
std::string AcceptValue(const std::string& key)
{
    const std::string joined = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    SHA1Context sha;
    SHA1_Init(&sha);
    SHA1_Update(&sha, joined.data(), joined.size());
    SHA1_Final(&sha);
    uint8_t digest[20];
    // Each hash word is written high byte first, whatever the machine's byte order: word 1 fills
    // digest[4] to digest[7].
    for (int k = 0; k < 5; ++k)
        for (int b = 0; b < 4; ++b) digest[4 * k + b] = (uint8_t)(sha.hash[k] >> (24 - 8 * b));
    // 20 bytes become 28 Base64 characters, which leaves room for the terminator.
    char text[32];
    Base64_Encode(digest, 20, text, sizeof text);
    return text;
}

}  // namespace

std::string WebSocket_AcceptValue(const std::string& key) { return AcceptValue(key); }

zkServer::zkServer(bool isRaw) : raw(isRaw)
{
    receiveBuffer.resize(65536);
    // Runs before Init can create a socket handle.
    Network_EnsureStarted();
}

zkServer::~zkServer() { Close(); }

// Returns 0 once the server listens, Bind's own result when the port cannot be bound, and -1 for
// the other failures. Each failure after the socket is made deletes it and clears the pointer,
// which turns Process into a no-op.
int zkServer::Init(int k, int port, int maximum, bool debugger)
{
    maxClients = maximum;
    kind = k;
    if (k == eSocketType_bluetooth || k >= 8) return -1;
    delete listening;
    listening = new zkSocket(k);
    listening->debuggerConnection = debugger;
    listening->CreateSocketHandle();
    if (listening->handle == HOSTSOCKET_INVALID) {
        DebugConsole_Printf("Error: Can't open main server socket\n");
        delete listening;
        listening = nullptr;
        return -1;
    }
    // A debugger server answers the local tool only: it listens on the loopback address.
    int r = listening->Bind(HostSockAddr{debugger ? 0x7F000001u : 0u, (uint16_t)port});
    if (r != 0) {
        DebugConsole_Printf("cannot bind port ");
        delete listening;
        listening = nullptr;
        return r;
    }
    // Datagram kinds have no connections to accept: the bound socket itself receives everything.
    if (Network_IsStreamKind(k)) {
        if (listening->Listen(5) != 0) {
            DebugConsole_Printf("cannot listen on selected port");
            delete listening;
            listening = nullptr;
            return -1;
        }
    }
    listening->port = port;
    delete clients;
    clients = new ClientSet();
    // The listening socket is polled along with the clients and holds entry 0, so clients start at
    // entry 1 and RemoveClient begins its search there.
    clients->handles.push_back(listening->handle);
    clients->connections[0] = listening;
    return 0;
}

// The listening socket carries the server's id too. Init makes a new one without an id, so this
// must be called after Init.
void zkServer::SetId(int newId)
{
    id = newId;
    if (listening) listening->id = newId;
}

// Asks the system for the port, so a server started on port 0 learns the one it was given. Gives 0
// when there is no listening socket or the query fails.
int zkServer::BoundPort() const
{
    HostSockAddr bound;
    return listening && HostSocket_LocalAddress(listening->handle, &bound) ? bound.port : 0;
}

void zkServer::Process()
{
    if (!listening || !clients) return;
    if (Network_IsDatagramKind(kind)) ProcessDatagrams();
    else ProcessStream();
}

void zkServer::ProcessDatagrams()
{
    bool ready = false;
    // A zero timeout keeps the pass from waiting; no data and a poll error both end it here.
    if (HostSocket_PollReadable(&listening->handle, 1, &ready, 0) <= 0) return;
    for (;;) {
        const int pending = listening->BytesPending();
        // Grown until the whole datagram fits: a read into less would cut off its end.
        while ((size_t)pending > receiveBuffer.size()) receiveBuffer.resize(receiveBuffer.size() + 32768);
        // For 70000 pending bytes the buffer has grown from 65536 to 98304 by now, and it keeps
        // that size for later datagrams.
        const int n = listening->RecvFrom(receiveBuffer.data(), (int)receiveBuffer.size());
        if (n < 0) break;
        // An empty result has nothing to deliver, but more datagrams may be waiting behind it.
        if (n == 0) continue;
        listening->otherPort = listening->port;
        HandleData(listening, receiveBuffer.data(), n, nullptr);
    }
}

// Takes the first free entry and adds the handle to the poll list, unless it is invalid, already
// listed or the list is full. False when every entry is taken.
bool zkServer::AddClient(zkSocket* connection)
{
    for (uint32_t k = 0; k < ClientSet::kCapacity; ++k) {
        if (clients->connections[k]) continue;
        clients->connections[k] = connection;
        if (connection->handle != HOSTSOCKET_INVALID && clients->handles.size() < ClientSet::kCapacity &&
            std::find(clients->handles.begin(), clients->handles.end(), connection->handle) == clients->handles.end())
            clients->handles.push_back(connection->handle);
        return true;
    }
    return false;
}

// Undoes AddClient and the count raised in Accept. The count falls only when the connection is
// found, so a second call for the same socket changes nothing.
bool zkServer::RemoveClient(zkSocket* socket)
{
    if (!clients || !socket || socket == listening) return false;
    for (uint32_t k = 1; k < ClientSet::kCapacity; ++k) {
        if (clients->connections[k] != socket) continue;
        clients->connections[k] = nullptr;
        // Looked up by the socket's handle, so the socket must not be closed before this.
        auto it = std::find(clients->handles.begin(), clients->handles.end(), socket->handle);
        if (it != clients->handles.end()) clients->handles.erase(it);
        --clientCount;
        return true;
    }
    return false;
}

// Takes ownership: the connection is deleted here, and the caller must not touch it afterwards. It
// has no table slot or client entry yet, so nothing else needs undoing.
void zkServer::Refuse(zkSocket* connection)
{
    connection->ReadPeerAddress();
    DebugConsole_Printf("Client Refused: %s\n", connection->address);
    if (connection->Send("KS:BYE", 6) != 6) DebugConsole_Printf("send error");
    connection->Close();
    delete connection;
}

void zkServer::Accept()
{
    HostSocket h = listening->Accept();
    // A failed accept has no connection to keep.
    if (h == HOSTSOCKET_INVALID) return;
    zkSocket* connection = new zkSocket(h, kind, true);
    // The server pointer makes the socket build and read WebSocket frames as the server side.
    connection->server = this;
    connection->raw = raw;
    // The limit is checked before a slot is taken, so a full server uses up no table entries.
    if (clientCount >= maxClients) {
        Refuse(connection);
        return;
    }
    const int slot = SocketTable_Alloc();
    if (slot < 0) {
        Refuse(connection);
        return;
    }
    g_SocketSlots[slot].heldByServer = 1;
    g_SocketSlots[slot].socket = connection;
    connection->id = slot;
    ++clientCount;
    // A slow peer must not hold up the main thread, which serves all the clients in one pass.
    HostSocket_SetNonBlocking(h, true);
    // Small packets go out at once instead of being gathered into larger ones.
    HostSocket_SetNoDelay(h, true);
    AddClient(connection);
    connection->ReadPeerAddress();
    DebugConsole_Printf("Client(%d) Connected: %s\n", slot, connection->address);
    connection->port = listening->port;
    // Three ways on from here: a packet server greets and waits for the answer, a WebSocket server
    // waits for the HTTP request, and a raw stream server is established at once. The connect
    // event is posted only when a connection becomes established.
    if (!raw && kind != eSocketType_ws) {
        connection->state = SOCKET_STATE_HANDSHAKE;
        uint8_t greeting[PACKET_GREETING_SIZE];
        std::memcpy(greeting, PACKET_GREETING, PACKET_GREETING_SIZE);
        if (connection->Send(greeting, PACKET_GREETING_SIZE) != PACKET_GREETING_SIZE) {
            DebugConsole_Printf("send error");
            // Not greeted: it can never log in, so its slot is freed at once.
            connection->silentDrop = true;
            Disconnect(connection);
        }
        return;
    }
    if (kind == eSocketType_ws) {
        connection->state = SOCKET_STATE_UPGRADE;
        return;
    }
    connection->state = SOCKET_STATE_ESTABLISHED;
    PostNetworkConnectEvent(id, connection->id, connection->port, connection->otherPort, connection->address, true);
}

void zkServer::Disconnect(zkSocket* connection)
{
    // A connection the server drops itself (a failed login or upgrade) had its own line.
    if (!connection->silentDrop) DebugConsole_Printf("Client(%d) Disconnected: %s\n", connection->id, connection->address);
    // Copied first, because FreeSocket ends the connection and the event below still needs these
    // values.
    const int port = connection->port;
    const int otherPort = connection->otherPort;
    const std::string address = connection->address;
    const int stateBefore = connection->state;
    const bool silent = connection->silentDrop;
    // Must come before Close, as RemoveClient finds the poll entry through the handle.
    RemoveClient(connection);
    connection->Close();
    connection->state = SOCKET_STATE_CLOSED;
    const int formerId = FreeSocket(connection);
    // A client still in the handshake had no connect event, so it gets no disconnect event either.
    if (!silent && stateBefore > SOCKET_STATE_HANDSHAKE)
        PostNetworkConnectEvent(id, formerId, port, otherPort, address.c_str(), false);
}

void zkServer::ProcessStream()
{
    SocketLock lock;
    // Polls a copy: Accept and Disconnect change the client handles during the pass, while m_ready
    // must keep matching the list that was polled.
    m_scratch = clients->handles;
    const int r = HostSocket_PollReadable(m_scratch.data(), (int)m_scratch.size(), m_ready, 0);
    if (r < 0) {
        Network_LogWinsockError();
        return;
    }
    if (r == 0) return;
    // The connections whose handle is ready, in entry order.
    m_work.clear();
    for (uint32_t k = 0; k < ClientSet::kCapacity; ++k) {
        zkSocket* c = clients->connections[k];
        if (!c) continue;
        for (size_t h = 0; h < m_scratch.size(); ++h)
            if (m_ready[h] && m_scratch[h] == c->handle) {
                m_work.emplace_back(k, c);
                break;
            }
    }
    // Handling may free connections; no script runs here, so the server itself stays.
    for (const auto& [entry, connection] : m_work) {
        // The entry is compared with the remembered pointer before anything reads through it,
        // since handling an earlier connection may have freed this one.
        if (!listening || !clients || clients->connections[entry] != connection) continue;  // gone meanwhile
        if (connection == listening) {
            Accept();
            continue;
        }
        // Nothing to read although the handle is ready: the peer has closed.
        const bool read = ReceiveStream(connection, this);
        // Handlers only set dropRequested; the connection is freed here, after ReceiveStream has
        // returned, so no handler is left working on a freed object.
        if (!read || connection->peerClosed || connection->dropRequested) Disconnect(connection);
    }
}

// Routes a message by connection state: the upgrade request first, then the login answer, then
// data. Datagram kinds have no login and skip the handshake check.
void zkServer::HandleData(zkSocket* connection, const uint8_t* bytes, int length, const int* messageType)
{
    if (connection->state == SOCKET_STATE_UPGRADE) {
        UpgradeWebSocket(connection, bytes, length);
        return;
    }
    const bool datagram = Network_IsDatagramKind(kind);
    if (connection->state == SOCKET_STATE_HANDSHAKE && !datagram) {
        // The length is tested first, so a short message is never read past its end. All three
        // words of the answer must match.
        if (length >= PACKET_ANSWER_SIZE && Packet_ReadU32(bytes) == PACKET_ANSWER_WORD1 &&
            Packet_ReadU32(bytes + 4) == PACKET_ANSWER_WORD2 && Packet_ReadU32(bytes + 8) == (uint32_t)PACKET_ANSWER_SIZE) {
            uint8_t acceptance[PACKET_ACCEPT_SIZE];
            Packet_BuildAcceptance(acceptance);
            // A WebSocket client expects the acceptance inside a frame, a plain TCP client as bare
            // bytes.
            if (kind == eSocketType_ws) connection->SendWebSocket(acceptance, PACKET_ACCEPT_SIZE, false, false);
            else connection->Send(acceptance, PACKET_ACCEPT_SIZE);
            PostNetworkConnectEvent(id, connection->id, connection->port, connection->otherPort, connection->address, true);
            connection->state = SOCKET_STATE_ESTABLISHED;
        } else {
            DebugConsole_Printf("ERROR: login failed\n");
            // The failure has just been printed, so Disconnect adds no line and posts no event.
            connection->silentDrop = true;
            connection->dropRequested = true;
        }
        return;
    }
    if (connection->state != SOCKET_STATE_ESTABLISHED && !datagram) return;
    // Strips the packet header from a datagram, but only if the size it claims fits in what
    // arrived: with 20 bytes after the header, a claim of 20 is stripped, while a claim of 21
    // leaves the datagram to be delivered as it came. The comparison is unsigned, so a huge claim
    // cannot pass as a negative number.
    if (Network_IsDatagramKind(connection->kind) && length >= PACKET_HEADER_SIZE && Packet_ReadU32(bytes) == PACKET_MAGIC &&
        Packet_ReadU32(bytes + 4) == (uint32_t)PACKET_HEADER_SIZE &&
        (uint64_t)Packet_ReadU32(bytes + 8) <= (uint64_t)(length - PACKET_HEADER_SIZE)) {
        // The claimed size replaces the real one, so bytes after the payload are not delivered.
        length = (int)Packet_ReadU32(bytes + 8);
        bytes += PACKET_HEADER_SIZE;
    }
    DeliverReceivedData(connection, length, bytes, messageType);
}

// Checks the request and answers it; a failure marks the connection for ProcessStream to drop, and
// no HTTP reply is sent.
void zkServer::UpgradeWebSocket(zkSocket* connection, const uint8_t* bytes, int length)
{
    auto fail = [&](const char* reason, bool dump) {
        DebugConsole_Printf("Socket(%d): WS handshake failed (%s).\n", connection->id, reason);
        if (dump) {
            std::string text = "Request data:";
            char cell[8];
            for (int k = 0; k < length; ++k) {
                // Control characters are printed as two hex digits, so a line break in the request
                // shows as 0d 0a.
                if (bytes[k] > 31) std::snprintf(cell, sizeof cell, " %c", bytes[k]);
                else std::snprintf(cell, sizeof cell, " %02x", bytes[k]);
                text += cell;
            }
            DebugConsole_Printf("%s\n", text.c_str());
        }
        connection->silentDrop = true;
        connection->dropRequested = true;
    };
    if (length < 4 || std::memcmp(bytes, "GET", 3) != 0) {
        fail("first packet isn't a HTTP request", true);
        return;
    }
    // The request is scanned line by line within this read's bytes: a name is the text before
    // the first ':', its value begins two characters after it; names are compared as written.
    bool upgradeGood = false, connectionGood = false, keySeen = false;
    std::string key;
    int at = 0;
    while (at < length) {
        int end = at;
        while (end < length && bytes[end] != '\r' && bytes[end] != '\n') ++end;
        const std::string line(reinterpret_cast<const char*>(bytes) + at, (size_t)(end - at));
        at = end;
        // Takes CR LF as one line end but also accepts either alone. Blank lines have no colon and
        // are skipped.
        if (at < length && bytes[at] == '\r') ++at;
        if (at < length && bytes[at] == '\n') ++at;
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string name = line.substr(0, colon);
        // In "Upgrade: websocket" the colon is at 7, so the value starts at 9. A line that ends
        // sooner gives an empty value, as substr would throw for a start past the end.
        const std::string value = colon + 2 < line.size() ? line.substr(colon + 2) : std::string();
        if (name == "Upgrade") {
            // Only the first nine characters are compared, so text after them is accepted.
            if (value.compare(0, 9, "websocket") != 0) return fail("'Upgrade' is not 'websocket'", false);
            upgradeGood = true;
        } else if (name == "Connection") {
            // A search, because the header may list several options, as in "keep-alive, Upgrade".
            if (value.find("Upgrade") == std::string::npos) return fail("'Connection' does not contain 'Upgrade'", false);
            connectionGood = true;
        } else if (name == "Sec-WebSocket-Key") {
            keySeen = true;
            key = value;
        }
    }
    // Checked after the whole request is scanned, since headers may come in any order; only the
    // first one missing is reported.
    if (!keySeen) return fail("'Sec-WebSocket-Key' was not sent", false);
    if (!connectionGood) return fail("'Connection' was not sent", false);
    if (!upgradeGood) return fail("'Upgrade' was not sent", false);

    const std::string response = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                 "Sec-WebSocket-Accept: " + AcceptValue(key) + "\r\n\r\n";
    connection->Send(response.data(), (int)response.size());
    DebugConsole_Printf("Socket(%d): WebSocket handshake completed, switching to WS protocol.\n", connection->id);
    if (raw) {
        connection->state = SOCKET_STATE_ESTABLISHED;
        PostNetworkConnectEvent(id, connection->id, connection->port, connection->otherPort, connection->address, true);
    } else {
        // Leaving the upgrade state makes ReadWebSocketFrames parse the next bytes as frames. The
        // greeting goes out as a binary frame, and HandleData checks the client's answer before
        // the connect event is posted.
        connection->state = SOCKET_STATE_HANDSHAKE;
        uint8_t greeting[PACKET_GREETING_SIZE];
        std::memcpy(greeting, PACKET_GREETING, PACKET_GREETING_SIZE);
        connection->SendWebSocket(greeting, PACKET_GREETING_SIZE, false, false);
    }
}

void zkServer::Close()
{
    delete listening;
    listening = nullptr;
    delete clients;
    clients = nullptr;
    // Swapping with an empty vector gives the memory back; clear() would keep the capacity.
    std::vector<uint8_t>().swap(receiveBuffer);
}
