// The network built-ins (network_*), their registration, and the destroy family that empties
// slots of the socket table.
#pragma once

#include <cstdint>

class zkSocket;

// Clears the socket table and registers the seventeen network_* built-ins.
void Network_Register();
// Frees the socket or server in a slot (with a server, every connection it accepted).
void Network_DestroySocket(int32_t id);
// Frees the slot holding this socket; its former index, or -1 when no slot holds it.
int32_t FreeSocket(zkSocket* socket);
// Frees every socket and server (end of the game).
void Network_FreeAll();
// 2 with an internet connection, else 0 (os_is_network_connected).
int32_t Network_IsConnected();
