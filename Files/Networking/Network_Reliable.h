// Reliable UDP: a 12-byte header with a checksum, a kind and a packet id in front of each
// datagram of a socket in reliable mode; datagrams are resent every 3 seconds until the
// receiver acknowledges their id, and the receiver drops corrupt datagrams and duplicates and
// acknowledges what it got once a second. Main thread only, under the SocketMutex.
#pragma once

#include <cstdint>
#include <vector>

// Datagram kinds in the header.
constexpr uint8_t RELY_KIND_PLAIN = 0;
constexpr uint8_t RELY_KIND_DATA = 1;
constexpr uint8_t RELY_KIND_ACK = 2;

// Most remote senders remembered at once; past it the one heard from least recently is dropped.
// Any address and port may send (or be forged), and each sender with ids to acknowledge costs the
// timers a datagram and a buffer each second: measured here, one pass over 40,000 senders took
// 0.8 s, over 20,000 0.14 s. The bound keeps a pass (a frame) within half a second.
constexpr int RELY_MAX_PEERS = 20000;

// The reliable branch of network_send_udp: bytes sent minus the header, or negative.
int Rely_Send(int socketId, const char* host, int port, const uint8_t* bytes, int length);
// The payload of an incoming datagram, or false when it is dropped (corrupt, duplicate, an
// acknowledgement, or too short to hold its header).
bool Rely_FilterIncoming(int socketId, const uint8_t* datagram, int length, const char* address, int port,
                         const uint8_t** payload, int* payloadLength);
// False for a duplicate id from that sender.
bool Rely_RecordReceived(int socketId, const char* address, int port, uint32_t packetId);
// The timers at the end of each poll pass: pending acknowledgements, then at most one resend.
void Rely_ProcessTimers();
// Forgets the peers and resends of a socket that is being freed (its id may be reused).
void Rely_ForgetSocket(int socketId);
// Forgets every peer and resend (end of the run, tests).
void Rely_Reset();
// Counts (tests).
int Rely_PeerCount();
int Rely_ResendCount();
// A whole datagram with the header (checksum filled in), for tests and the senders here.
std::vector<uint8_t> Rely_BuildDatagram(uint8_t kind, uint32_t packetId, const uint8_t* payload, int length);
