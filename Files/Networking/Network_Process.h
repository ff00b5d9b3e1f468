// The per-frame socket poll and the async networking events (Other event 68).
//
// Once per frame ProcessSockets walks the socket table: it watches connects in progress,
// steps handshakes, lets servers accept and read, reads every connected socket and runs the
// reliable-UDP timers. What it learns becomes an event whose async_load map says what
// happened:
//   type 1  a server accepted a connection: id (server), socket, port, other_port, ip
//   type 2  a server's connection ended: id (server), socket (the id it had), port,
//           other_port, ip. A client socket whose peer has closed just stops producing events
//   type 3  data: id, buffer (freed after the event), size, ip, port, and message_type
//           (1 binary, 2 text) for WebSocket messages
//   type 4  an asynchronous connect ended: socket, id, succeeded, ip, port
//
// Lock order: the SocketMutex is taken on the main thread only, and neither HttpMutex nor
// DsMutex is taken while it is held: the event builders copy what they report under it and defer the rest
// (SocketMutex_Defer) until it is released. Then they fill the map under DsMutex, release
// it, and post, which takes HttpMutex and then DsMutex. So every thread takes HttpMutex
// before DsMutex, nothing is ever posted with DsMutex held, and a script run by the event
// dispatch (HttpMutex and DsMutex held) may take the SocketMutex.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Files/Networking/Network_Table.h"

class zkSocket;
class zkServer;

constexpr int32_t NETWORK_ASYNC_EVENT = 68;

// Each frame's poll takes at most this many WebSocket messages or datagrams from one socket;
// the rest wait, in order, inside the WebSocket client or the system's socket buffer for the
// next frames. Without it one poll took every message of a burst, those that came while it ran
// too, and its frame froze: 120,000 messages (50,000 waiting, the rest coming meanwhile) froze one
// for 2.9 s, 24 us a message (16 in the poll, 8 in the dispatch and a handler that reads the
// buffer), and five peers flooding a datagram socket held one poll for as long as they sent. So
// many keep a frame within half a second.
constexpr int NETWORK_MAX_DELIVERIES_PER_POLL = 500000 / 24;
// What may wait inside a WebSocket client: once this many messages or bytes wait there, its
// connection reads nothing more until the poll has taken them down to half (the rest waits in
// the system's socket buffers and then at the server). Without a bound a server that sends
// faster than the game reads grows memory without end; with it the server is slowed down, and
// nothing it sent is lost. The client reads ahead of the polls: one receive of 4,096 bytes a
// poll took past 240 s for 72 messages of 1 MB, and a server that pings closed the connection
// whose answer waited behind them. It reads ahead what the next poll takes, and as many bytes
// as one message may hold anyway: reading further ahead delivers nothing sooner.
constexpr size_t NETWORK_MAX_WAITING_MESSAGES = NETWORK_MAX_DELIVERIES_PER_POLL;
constexpr size_t NETWORK_MAX_WAITING_BYTES = NETWORK_MAX_MESSAGE;

void ProcessSockets();
void CheckConnectTimeout(zkSocket* socket);
// Reads what is pending on a stream socket and delivers it (to the server when one is given).
// True when bytes were read; the socket's peerClosed and dropRequested flags tell about an end.
bool ReceiveStream(zkSocket* socket, zkServer* server);
void ReceiveDatagrams(zkSocket* socket);
// Holds (hold true) or lets go the delivery of a WebSocket client socket's messages: while held,
// the poll hands none of them over; they wait in the client, within its bounds above. For a
// reader that keeps a bounded queue of its own and handles it slower than messages come. An id
// that names no WebSocket client socket is ignored; a new socket starts not held.
void Network_HoldReceiving(int32_t socketId, bool hold);
// Copies the bytes (the receive buffer's start when null) into a new buffer and posts type 3.
void DeliverReceivedData(zkSocket* socket, int length, const uint8_t* bytes, const int* messageType);

void PostNetworkConnectEvent(int serverId, int socketId, int port, int otherPort, const char* address, bool connected);
void PostNetworkDataEvent(int socketId, int bufferIndex, int size, const int* messageType);
void PostNetworkConnectResultEvent(int socketId, bool succeeded);

// The hex dump printed with -networkdebug: prefix ("WRI : " or "RCV : ") and the rows.
void DumpHex(const char* prefix, const uint8_t* bytes, int length);
