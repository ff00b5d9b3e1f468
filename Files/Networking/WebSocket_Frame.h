// WebSocket frames (RFC 6455) as the socket layer builds and reads them itself: on the server
// side of a WebSocket server's connections, and for any message sent on a WebSocket socket.
#pragma once

#include <cstdint>

class zkSocket;

constexpr int WEBSOCKET_OP_CONTINUATION = 0;
constexpr int WEBSOCKET_OP_TEXT = 1;
constexpr int WEBSOCKET_OP_BINARY = 2;
constexpr int WEBSOCKET_OP_CLOSE = 8;
constexpr int WEBSOCKET_OP_PING = 9;
constexpr int WEBSOCKET_OP_PONG = 10;

// One unfragmented frame (FIN set; text or binary) into dest. When *destSize is below the
// size needed, stores that size and returns false without touching dest. Masked frames get a
// random key.
bool WebSocket_BuildFrame(uint8_t* dest, int* destSize, const uint8_t* bytes, int count, bool masked, bool text);
// The same for any opcode.
bool WebSocket_BuildFrameOp(uint8_t* dest, int* destSize, int opcode, const uint8_t* bytes, int count, bool masked);
// Sends a close frame with a status code on a server's connection and asks the server to drop
// it (a peer that breaks the protocol).
void WebSocket_CloseConnection(zkSocket* connection, int statusCode);
