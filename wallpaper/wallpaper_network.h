// The live-wallpaper host link: in wallpaper mode ("-wallpaper") the program keeps a TCP
// connection to the wallpaper host on the loopback interface and exchanges messages with it:
// a u32 little-endian length, then that many bytes of JSON text, always an object with a
// "type" text and for some types a "value". The host sends "connected", "config_update" and
// "config_reset"; the program sends "ping" every ping interval, "config_definition" and
// "config".
//
// Messages may arrive split across reads or several in one read. A message longer than the
// buffer size, text that is not JSON or values of the wrong kind are logged on the debug
// console and dropped; the link and the game go on.
#pragma once

#include <cstdint>
#include <string>

// The link; one instance, made at start-up in wallpaper mode.
class NetworkManager {
public:
    int socket = -1;                  // connected or connecting socket, -1 when none
    bool connecting = false;          // the non-blocking connect has not finished yet
    std::string received;             // bytes read and not yet taken as whole messages
    std::string outgoing;             // bytes waiting for the socket: sent while connecting, or
                                      // the rest of a message the socket took in part
    uint32_t skipping = 0;            // bytes of an oversized message still to drop
    int32_t bufferSize = 0x10000;     // largest message accepted, and most bytes read at once
    int64_t lastPingTime = 0;         // microseconds (Timing_Microseconds)
    std::string host = "localhost";   // the wallpaper host
    int32_t port = 38183;
    int64_t pingInterval = 10000000;  // microseconds between pings (and reconnects)

    ~NetworkManager();
    // Starts a non-blocking connect unless a socket exists.
    void Connect();
    // Once per frame: ping and reconnect on the interval, read and handle whole messages.
    void Process();
    // Sends one message (length prefix added) in one send and returns its result: -1 when there
    // is no socket or the send fails (the socket is kept). While connecting the message waits
    // for the connection; the part of a message the socket did not take is written first.
    int32_t Send(const void* bytes, int32_t length);
    // Handles one message text.
    void HandleMessage(const char* text);
    // Closes the socket; the next ping interval reconnects.
    void Drop();

private:
    bool Flush();
    void TakeMessages();
};

// Makes the link once (start-up in wallpaper mode) and connects, to port 38183 unless
// Wallpaper_SetHostPort named another before.
void NetworkManager_Create();
// The port the next link connects to (0: the standard 38183); for a host on another port.
void Wallpaper_SetHostPort(int port);
// The link, or null outside wallpaper mode.
NetworkManager* Wallpaper_GetNetwork();
// The per-frame processing of the link (nothing when there is none).
void WallpaperMessage();
// End of the game: closes the link and forgets the configuration.
void Wallpaper_Shutdown();
