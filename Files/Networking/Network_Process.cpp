// The per-frame socket poll: connect and handshake watchdog, reading of stream and datagram
// sockets, delivery of data as script buffers, and the async networking events.
#include "Files/Networking/Network_Process.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Networking/AsyncEvent.h"
#include "Files/Networking/Network_Reliable.h"
#include "Files/Networking/Network_Table.h"
#include "Files/Networking/zkServer.h"
#include "Files/Networking/zkSocket.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/Console.h"
#include "Platform/Timing.h"

namespace {

// The address and port reported for a socket id: its socket's, or its server's listening socket's.
void SlotAddress(int socketId, const char** address, double* port)
{
    *address = "";
    *port = 0;
    if (socketId < 0 || socketId >= NETWORK_MAX_SOCKETS || !g_SocketSlots[socketId].inUse) return;
    const SocketSlot& slot = g_SocketSlots[socketId];
    const zkSocket* s = slot.server ? slot.server->listening : slot.socket;
    if (!s) return;
    *address = s->address;
    *port = s->port;
}

}  // namespace

// ---- events ----------------------------------------------------------------------------------

// Each event is built and posted once the SocketMutex is released (see the lock order in the
// header); what it reports is copied while the lock is held, and events keep their order.

void PostNetworkConnectEvent(int serverId, int socketId, int port, int otherPort, const char* address, bool connected)
{
    SocketLock lock;
    SocketMutex_Defer([serverId, socketId, port, otherPort, ip = std::string(address ? address : ""), connected] {
        DsMutex_Lock();
        int map = DsMap_CreateEx(0);
        DsMap_AddDouble(map, "type", connected ? 1 : 2);
        DsMap_AddDouble(map, "id", serverId);
        DsMap_AddDouble(map, "socket", socketId);
        DsMap_AddDouble(map, "port", port);
        DsMap_AddDouble(map, "other_port", otherPort);
        DsMap_AddString(map, "ip", ip.c_str());
        DsMutex_Unlock();
        AsyncEvent_Post(map, NETWORK_ASYNC_EVENT);
    });
}

void PostNetworkDataEvent(int socketId, int bufferIndex, int size, const int* messageType)
{
    SocketLock lock;
    const char* address;
    double port;
    SlotAddress(socketId, &address, &port);
    const bool typed = messageType != nullptr;
    const int type = typed ? *messageType : 0;
    SocketMutex_Defer([socketId, bufferIndex, size, ip = std::string(address), port, typed, type] {
        DsMutex_Lock();
        int map = DsMap_CreateEx(0);
        DsMap_AddDouble(map, "type", 3);
        DsMap_AddDouble(map, "id", socketId);
        DsMap_AddDouble(map, "buffer", bufferIndex);
        DsMap_AddDouble(map, "size", size);
        DsMap_AddString(map, "ip", ip.c_str());
        DsMap_AddDouble(map, "port", port);
        if (typed) DsMap_AddDouble(map, "message_type", type);
        DsMutex_Unlock();
        AsyncEvent_PostWithBuffer(map, bufferIndex, NETWORK_ASYNC_EVENT);
    });
}

void PostNetworkConnectResultEvent(int socketId, bool succeeded)
{
    SocketLock lock;
    const char* address;
    double port;
    SlotAddress(socketId, &address, &port);
    SocketMutex_Defer([socketId, succeeded, ip = std::string(address), port] {
        DsMutex_Lock();
        int map = DsMap_CreateEx(0);
        DsMap_AddDouble(map, "type", 4);
        DsMap_AddDouble(map, "socket", socketId);
        DsMap_AddDouble(map, "id", socketId);
        DsMap_AddDouble(map, "succeeded", succeeded ? 1 : 0);
        DsMap_AddString(map, "ip", ip.c_str());
        DsMap_AddDouble(map, "port", port);
        DsMutex_Unlock();
        AsyncEvent_Post(map, NETWORK_ASYNC_EVENT);
    });
}

void Network_HoldReceiving(int32_t socketId, bool hold)
{
    SocketLock lock;
    if (socketId < 0 || socketId >= NETWORK_MAX_SOCKETS || !g_SocketSlots[socketId].inUse) return;
    zkSocket* s = g_SocketSlots[socketId].socket;
    if (s && Network_IsWebSocketKind(s->kind) && !s->server) s->receiveHeld = hold;
}

void DeliverReceivedData(zkSocket* socket, int length, const uint8_t* bytes, const int* messageType)
{
    if (!bytes) bytes = socket->receiveBuffer.data();
    if (length < 0) return;
    if (Network_DebugDumps()) DumpHex("RCV : ", bytes, length);
    const int index = Buffer_Create(length, 0, 1);
    IBuffer* buffer = Buffer_Get(index);
    if (!buffer) return;
    if (length > 0 && buffer->m_pData) std::memcpy(buffer->m_pData, bytes, (size_t)length);
    buffer->m_UsedSize = length;
    PostNetworkDataEvent(socket->id, index, length, messageType);
}

// ---- the watchdog ----------------------------------------------------------------------------

void CheckConnectTimeout(zkSocket* s)
{
    const int64_t now = Timing_Microseconds();
    const bool inTime = (int64_t)g_NetworkConnectTimeout * 1000 >= now - s->connectStartTime;
    if (s->connecting) {
        const int r = s->PollConnected();
        if (r == 0) {
            if (inTime) return;
            DebugConsole_Printf("Socket(%d): Socket connection timed out (start=%lld, now=%lld)\n", s->id,
                                (long long)s->connectStartTime, (long long)now);
        }
        s->connecting = false;
        if (r != 1) {
            s->Close();
            PostNetworkConnectResultEvent(s->id, false);
            return;
        }
        if (s->handshakeWanted) {
            s->handshakeStep = 0;
            s->handshakeRunning = true;
        } else {
            s->connected = true;
            PostNetworkConnectResultEvent(s->id, true);
        }
    }
    if (s->wsConnecting) {
        const int r = s->client ? s->client->PollConnect() : 2;
        if (r == 0) {
            if (inTime) return;
            DebugConsole_Printf("Socket(%d): WebSocket connection timed out (start=%lld, now=%lld)\n", s->id,
                                (long long)s->connectStartTime, (long long)now);
        }
        s->wsConnecting = false;
        if (r != 1) {
            s->client.reset();
            PostNetworkConnectResultEvent(s->id, false);
            return;
        }
        if (s->handshakeWanted) {
            s->handshakeStep = 0;
            s->handshakeRunning = true;
        } else {
            s->connected = true;
            PostNetworkConnectResultEvent(s->id, true);
        }
    }
    if (s->handshakeRunning) {
        const int r = s->ProcessKSSHandshakeData2();
        if (r == 0) {
            s->client.reset();
            s->Close();
            s->handshakeRunning = false;
            PostNetworkConnectResultEvent(s->id, false);
        } else if (r == 2) {
            s->handshakeRunning = false;
            s->connected = true;
            PostNetworkConnectResultEvent(s->id, true);
        }
    }
}

// ---- receiving -------------------------------------------------------------------------------

namespace {

// Hands a chunk to the server or delivers it as an event.
void Hand(zkSocket* s, zkServer* server, const uint8_t* bytes, int length, const int* type)
{
    if (server) server->HandleData(s, bytes, length, type);
    else DeliverReceivedData(s, length, bytes, type);
}

// Reads what is pending into the receive buffer (from its start): the byte count. At most about
// what was pending at the first look, so a peer that never pauses holds one poll to what the
// system had buffered.
size_t ReadPending(zkSocket* s)
{
    const int first = s->BytesPending();
    if (first <= 0) return 0;
    size_t total = 0;
    for (;;) {
        const int pending = s->BytesPending();
        if (pending <= 0) break;
        const size_t space = s->receiveBuffer.size() - total;
        if ((size_t)pending > space) s->receiveBuffer.resize(s->receiveBuffer.size() + ((size_t)pending - space) + 16384);
        const int want = (int)std::min((size_t)first, s->receiveBuffer.size() - total);
        const int r = s->Recv(s->receiveBuffer.data() + total, want);
        if (r <= 0) break;
        total += (size_t)r;
        if (r == first) break;
    }
    return total;
}

}  // namespace

bool ReceiveStream(zkSocket* s, zkServer* server)
{
    int type = 0;
    const uint8_t* packet = nullptr;
    int length = 0;
    if (Network_IsWebSocketKind(s->kind) && !s->server) {
        if (!s->client) return false;
        bool any = false;
        // Read before draining: once closed, no message is added, so every one is delivered
        // before the disconnect.
        const bool closed = s->client->IsClosed();
        const uint8_t* bytes;
        int size;
        bool text;
        bool drained = false;
        // Held by the reader, or past this poll's share: the rest waits in the client for the
        // next frames (its connection reads nothing more while the client holds its bound).
        for (int taken = 0; !s->dropRequested && !s->receiveHeld && taken < NETWORK_MAX_DELIVERIES_PER_POLL; ++taken) {
            if (!s->client->Receive(&bytes, &size, &text)) {
                drained = true;
                break;
            }
            any = true;
            const uint8_t* cursor = bytes;
            const uint8_t* end = bytes + size;
            // Every packet of the message, as on a server's connections: a peer may put
            // several into one message, and those after the first would be lost.
            bool yielded = false;
            while (!s->dropRequested && s->UnpackKSS(&cursor, &end, &packet, &length)) {
                yielded = true;
                type = text ? 2 : 1;
                Hand(s, server, packet, length, &type);
            }
            if (!yielded && !s->dropRequested)
                DebugConsole_Printf("Got a WebSocket message, but UnpackKSS() didn't like it, dropping!\n");
        }
        // A held reader takes no message, but the queued sends still go out one per poll.
        if (!any && !drained) s->client->StartQueuedSend();
        if (closed && drained) s->peerClosed = true;
        return any;
    }
    if (s->receiveBuffer.empty() || s->handle == HOSTSOCKET_INVALID) return false;
    const size_t total = ReadPending(s);
    if (total == 0) return false;
    const uint8_t* cursor = s->receiveBuffer.data();
    const uint8_t* end = cursor + total;
    if (s->server && s->kind == eSocketType_ws) {
        const uint8_t* message;
        int size;
        bool text;
        while (!s->dropRequested && s->ReadWebSocketFrames(&cursor, &end, &message, &size, &text)) {
            if (s->state == SOCKET_STATE_UPGRADE) {
                // The upgrade request is HTTP, not a packet.
                Hand(s, server, message, size, nullptr);
                continue;
            }
            const uint8_t* mc = message;
            const uint8_t* me = message + size;
            while (!s->dropRequested && s->UnpackKSS(&mc, &me, &packet, &length)) {
                type = text ? 2 : 1;
                Hand(s, server, packet, length, &type);
            }
        }
        return true;
    }
    while (!s->dropRequested && s->UnpackKSS(&cursor, &end, &packet, &length)) Hand(s, server, packet, length, nullptr);
    return true;
}

void ReceiveDatagrams(zkSocket* s)
{
    if (s->handle == HOSTSOCKET_INVALID) return;
    // This poll's share; the rest waits in the system's socket buffer.
    for (int taken = 0; taken < NETWORK_MAX_DELIVERIES_PER_POLL; ++taken) {
        const int pending = s->BytesPending();
        // Grown until the whole datagram fits: a read into less would cut off its end.
        while ((size_t)pending > s->receiveBuffer.size()) s->receiveBuffer.resize(s->receiveBuffer.size() + 32768);
        if (s->receiveBuffer.empty()) return;
        const int n = s->RecvFrom(s->receiveBuffer.data(), (int)s->receiveBuffer.size());
        if (n < 0) return;
        if (n == 0) continue;  // an empty datagram carries nothing; the next one is read
        const uint8_t* data = s->receiveBuffer.data();
        int length = n;
        if (s->reliable && !Rely_FilterIncoming(s->id, data, length, s->address, s->port, &data, &length)) continue;
        const uint8_t* cursor = data;
        const uint8_t* end = data + length;
        const uint8_t* packet;
        int size;
        if (s->UnpackKSS(&cursor, &end, &packet, &size)) DeliverReceivedData(s, size, packet, nullptr);
        else DebugConsole_Printf("Got a UDP packet, but UnpackKSS() didn't like it, dropping!\n");
    }
}

// ---- the pass --------------------------------------------------------------------------------

void ProcessSockets()
{
    SocketLock lock;
    for (int i = 0; i < NETWORK_MAX_SOCKETS; ++i) {
        SocketSlot& slot = g_SocketSlots[i];
        if (!slot.inUse) continue;
        if (slot.socket) CheckConnectTimeout(slot.socket);
        if (slot.server) {
            slot.server->Process();
            continue;
        }
        zkSocket* s = slot.socket;
        if (!s || slot.heldByServer) continue;
        if (!s->receiveBuffer.empty() && !s->connecting && !s->wsConnecting && !s->handshakeRunning) {
            if (Network_IsStreamKind(s->kind)) ReceiveStream(s, nullptr);
            else ReceiveDatagrams(s);
        }
    }
    Rely_ProcessTimers();
}
