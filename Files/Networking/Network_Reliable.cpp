// Reliable UDP: the header, the sending with resend entries, the receive filter with its
// per-sender ring of seen ids, the acknowledgements and the timers.
#include "Files/Networking/Network_Reliable.h"

#include <algorithm>
#include <cstring>
#include <list>
#include <string>
#include <unordered_map>

#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Networking/Network_Packet.h"
#include "Files/Networking/Network_Table.h"
#include "Files/Networking/zkServer.h"
#include "Files/Networking/zkSocket.h"
#include "Platform/CRC32.h"
#include "Platform/Console.h"
#include "Platform/Timing.h"

namespace {

constexpr int kRing = 255;                  // ids remembered per sender
constexpr int64_t kResendUs = 3000000;      // resend interval
constexpr int64_t kAckUs = 1000000;         // acknowledgement interval
constexpr int kHeader = 12;
// Most ids one acknowledgement carries: what the largest UDP datagram (65,507 bytes) holds
// after the header.
constexpr int kMaxAckIds = (65507 - kHeader) / 4;

struct RelyPeer {
    std::string address;   // sender's address text
    int port = 0;          // sender's port
    int socket = -1;       // receiving socket id
    uint32_t ring[kRing] = {};  // received ids
    uint8_t ackedUpTo = 0;      // ring index of the first id not yet acknowledged
    uint8_t head = 0;           // ring index where the next id goes
    int64_t lastAckTime = 0;    // microseconds
    int64_t lastHeard = 0;      // microseconds: the last datagram from this sender
    uint32_t waitingAck = 0;    // id of this peer's acknowledgement still awaiting its own, 0: none
};

struct RelyResend {
    uint32_t id = 0;                 // packet id awaiting acknowledgement
    int buffer = -1;                 // script buffer holding the whole datagram
    std::string address;             // destination
    int port = 0;
    int socket = -1;                 // sending socket id
    int64_t lastSend = 0;            // microseconds
};

std::list<RelyPeer> g_peers;
std::list<RelyResend> g_resends;  // oldest first
std::unordered_map<uint32_t, std::list<RelyResend>::iterator> g_resendById;
uint32_t g_nextId = 1;

// Frees an entry with its buffer.
void DropResend(std::list<RelyResend>::iterator it)
{
    Buffer_Free(it->buffer);
    g_resendById.erase(it->id);
    g_resends.erase(it);
}

// Sends a buffer's bytes (size -1: its used size) as network_send_udp_raw does: the slot's
// socket, or a server's listening socket.
int SendRaw(int socketId, const std::string& address, int port, int buffer, int size)
{
    if (socketId < 0 || socketId >= NETWORK_MAX_SOCKETS || !g_SocketSlots[socketId].inUse) return -1;
    const SocketSlot& slot = g_SocketSlots[socketId];
    zkSocket* s = slot.server ? slot.server->listening : slot.socket;
    IBuffer* b = Buffer_Get(buffer);
    if (!s || !b) return -1;
    return s->SendTo(address.c_str(), port, b->m_pData, size < 0 ? b->m_UsedSize : size, false);
}

// A fast buffer holding a whole datagram: the header with checksum 0, the payload, then the
// header again with the checksum of bytes 4 to the end. -1 when no buffer could be made.
int MakeDatagram(uint8_t kind, uint32_t packetId, const uint8_t* payload, int length)
{
    const int index = Buffer_Create(kHeader + length, eBufferKind_Fast, 1);
    IBuffer* b = Buffer_Get(index);
    if (!b || !b->m_pData) return index;
    uint8_t* d = b->m_pData;
    std::memset(d, 0, kHeader);
    d[4] = kind;
    Packet_WriteU32(d + 8, packetId);
    if (length > 0) std::memcpy(d + kHeader, payload, (size_t)length);
    Packet_WriteU32(d, CRC32_Compute(d + 4, (size_t)length + 8));
    b->m_UsedSize = kHeader + length;
    b->m_Position = kHeader;
    return index;
}

void QueueResend(int socketId, const std::string& address, int port, int buffer, uint32_t id)
{
    RelyResend r;
    r.id = id;
    r.buffer = buffer;
    r.address = address;
    r.port = port;
    r.socket = socketId;
    r.lastSend = Timing_Microseconds();
    g_resends.push_back(std::move(r));
    g_resendById[id] = std::prev(g_resends.end());
}

void SendAcks(RelyPeer& peer)
{
    const int n = (peer.head - peer.ackedUpTo + kRing) % kRing;
    if (n == 0) return;
    // A peer that never acknowledges our acknowledgements would have one more of them kept for
    // resending per 254 datagrams it sends, without end (memory grows under its stream): the ids
    // of its acknowledgement still waiting go into this one in front of the new ids (the newest
    // that fit one datagram), and this one replaces it.
    std::vector<uint8_t> carried;
    if (peer.waitingAck) {
        auto found = g_resendById.find(peer.waitingAck);
        if (found != g_resendById.end()) {
            IBuffer* old = Buffer_Get(found->second->buffer);
            if (old && old->m_pData && old->m_UsedSize > kHeader)
                carried.assign(old->m_pData + kHeader, old->m_pData + old->m_UsedSize);
            DropResend(found->second);
        }
        peer.waitingAck = 0;
    }
    const size_t keep = std::min(carried.size() / 4, (size_t)(kMaxAckIds - n));
    carried.erase(carried.begin(), carried.end() - (std::ptrdiff_t)(keep * 4));
    const int total = (int)keep + n;
    const int gather = Buffer_Create(4 * total, eBufferKind_Fast, 1);
    IBuffer* g = Buffer_Get(gather);
    if (g && g->m_pData) {
        if (!carried.empty()) std::memcpy(g->m_pData, carried.data(), carried.size());
        for (int k = 0; k < n; ++k) Packet_WriteU32(g->m_pData + 4 * (keep + k), peer.ring[(peer.ackedUpTo + k) % kRing]);
    }
    const uint32_t id = g_nextId++;
    const int datagram =
        MakeDatagram(RELY_KIND_ACK, id, g && g->m_pData ? g->m_pData : nullptr, g && g->m_pData ? 4 * total : 0);
    SendRaw(peer.socket, peer.address, peer.port, datagram, -1);
    QueueResend(peer.socket, peer.address, peer.port, datagram, id);
    peer.waitingAck = id;
    Buffer_Free(gather);
    peer.ackedUpTo = peer.head;
    peer.lastAckTime = Timing_Microseconds();
}

}  // namespace

std::vector<uint8_t> Rely_BuildDatagram(uint8_t kind, uint32_t packetId, const uint8_t* payload, int length)
{
    std::vector<uint8_t> d((size_t)kHeader + (size_t)(length > 0 ? length : 0), 0);
    d[4] = kind;
    Packet_WriteU32(d.data() + 8, packetId);
    if (length > 0) std::memcpy(d.data() + kHeader, payload, (size_t)length);
    Packet_WriteU32(d.data(), CRC32_Compute(d.data() + 4, d.size() - 4));
    return d;
}

int Rely_Send(int socketId, const char* host, int port, const uint8_t* bytes, int length)
{
    if (length < 0) return -1;
    const uint32_t id = g_nextId++;
    const int datagram = MakeDatagram(RELY_KIND_DATA, id, bytes, length);
    const std::string address = host ? host : "";
    const int sent = SendRaw(socketId, address, port, datagram, -1);
    QueueResend(socketId, address, port, datagram, id);
    if (sent < 0) return sent;
    if (sent <= kHeader) return -4;
    return sent - kHeader;
}

bool Rely_RecordReceived(int socketId, const char* address, int port, uint32_t packetId)
{
    const int64_t now = Timing_Microseconds();
    RelyPeer* peer = nullptr;
    for (RelyPeer& p : g_peers)
        if (p.port == port && p.socket == socketId && p.address == address) {
            peer = &p;
            break;
        }
    if (!peer) {
        // A bounded table, as any address may send (or be forged): a new sender past the limit
        // replaces the one heard from least recently.
        if ((int)g_peers.size() >= RELY_MAX_PEERS) {
            auto oldest = g_peers.begin();
            for (auto it = g_peers.begin(); it != g_peers.end(); ++it)
                if (it->lastHeard < oldest->lastHeard) oldest = it;
            g_peers.erase(oldest);
        }
        g_peers.emplace_back();
        peer = &g_peers.back();
        peer->address = address;
        peer->port = port;
        peer->socket = socketId;
        peer->lastAckTime = now;
    } else {
        for (uint32_t seen : peer->ring)
            if (seen == packetId) {
                DebugConsole_Printf("Already received packet %d from %s:%d\n", (int)packetId, address, port);
                peer->lastHeard = now;
                return false;
            }
    }
    peer->lastHeard = now;
    peer->ring[peer->head] = packetId;
    peer->head = (uint8_t)((peer->head + 1) % kRing);
    if ((peer->head - peer->ackedUpTo + kRing) % kRing == kRing - 1) SendAcks(*peer);
    return true;
}

bool Rely_FilterIncoming(int socketId, const uint8_t* datagram, int length, const char* address, int port,
                         const uint8_t** payload, int* payloadLength)
{
    // Too short for its checksum, or (a checksum that matches) for the rest of its header: the
    // fields would be read past the datagram's end.
    auto tooShort = [&]() {
        DebugConsole_Printf("RELY: malformed packet from %s:%d (unknown type).  discarding!\n", address, port);
        return false;
    };
    if (length < 4) return tooShort();
    if (Packet_ReadU32(datagram) != CRC32_Compute(datagram + 4, (size_t)length - 4)) {
        DebugConsole_Printf("RELY: crc on incoming packet from %s:%d does not match, discarding!\n", address, port);
        return false;
    }
    if (length < 8 || (datagram[4] != RELY_KIND_PLAIN && length < kHeader)) return tooShort();
    const uint8_t kind = datagram[4];
    if (kind == RELY_KIND_PLAIN) {
        *payload = datagram + 8;
        *payloadLength = length - 8;
        return true;
    }
    const uint32_t id = Packet_ReadU32(datagram + 8);
    if (kind == RELY_KIND_DATA) {
        if (!Rely_RecordReceived(socketId, address, port, id)) return false;
        *payload = datagram + kHeader;
        *payloadLength = length - kHeader;
        return true;
    }
    if (kind == RELY_KIND_ACK) {
        if (!Rely_RecordReceived(socketId, address, port, id)) return false;
        const int count = (length - kHeader) / 4;
        for (int k = 0; k < count; ++k) {
            const uint32_t acked = Packet_ReadU32(datagram + kHeader + 4 * k);
            // Ids are unique in the program, so the id alone names the entry.
            auto found = g_resendById.find(acked);
            if (found != g_resendById.end()) DropResend(found->second);
        }
        return false;
    }
    DebugConsole_Printf("RELY: malformed packet from %s:%d (unknown type).  discarding!\n", address, port);
    return false;
}

void Rely_ProcessTimers()
{
    const int64_t now = Timing_Microseconds();
    for (RelyPeer& p : g_peers)
        if (now - p.lastAckTime > kAckUs) SendAcks(p);
    while (!g_resends.empty() && now - g_resends.front().lastSend > kResendUs) {
        auto front = g_resends.begin();
        if (SendRaw(front->socket, front->address, front->port, front->buffer, -1) < 0) {
            DropResend(front);
            continue;
        }
        front->lastSend = now;
        g_resends.splice(g_resends.end(), g_resends, front);
        break;
    }
}

void Rely_ForgetSocket(int socketId)
{
    g_peers.remove_if([socketId](const RelyPeer& p) { return p.socket == socketId; });
    for (auto it = g_resends.begin(); it != g_resends.end();) {
        auto next = std::next(it);
        if (it->socket == socketId) DropResend(it);
        it = next;
    }
}

void Rely_Reset()
{
    g_peers.clear();
    for (const RelyResend& r : g_resends) Buffer_Free(r.buffer);
    g_resends.clear();
    g_resendById.clear();
    g_nextId = 1;
}

int Rely_PeerCount() { return (int)g_peers.size(); }
int Rely_ResendCount() { return (int)g_resends.size(); }
