// The socket object: creation, options, binding, connecting, sending and receiving on the host
// socket, name lookup and the connect orchestration of the connect built-ins.
#include "Files/Networking/zkSocket.h"

#include <cstdio>
#include <cstring>

#include "Files/Networking/Network_Packet.h"
#include "Files/Networking/Network_Table.h"
#include "Platform/Console.h"
#include "Platform/Timing.h"

// Wraps one host socket handle, or a WebSocket client standing in for it, and reports results
// mostly as zero or positive for success and negative for failure. A connect first records the
// target and resets the flags of the previous connection, then either returns with the attempt in
// progress or waits for its outcome and steps the handshake. Failures during sending are left as
// flags on the object for a later poll to act on. The error helpers read the host layer's last
// error, so they have to run directly after the call that failed.
zkSocket::zkSocket(int32_t k) : kind(k) {}

zkSocket::zkSocket(HostSocket h, int32_t k, bool withBuffer) : handle(h), kind(k)
{
    // The vector's size is the read capacity, so without this call the object starts with no room
    // to read into.
    if (withBuffer) AllocReceiveBuffer(4096);
}

// Close leaves the broadcast handle alone, so it is closed separately here. It has its own
// lifetime: opened by the first Broadcast and kept across reconnects.
zkSocket::~zkSocket()
{
    ReleaseResources();
    Close();
    if (broadcastHandle != HOSTSOCKET_INVALID) HostSocket_Close(broadcastHandle);
    broadcastHandle = HOSTSOCKET_INVALID;
}

// Replaces the old contents with zeros. A zero or negative size gives an empty buffer.
void zkSocket::AllocReceiveBuffer(int size) { receiveBuffer.assign(size > 0 ? (size_t)size : 0, 0); }

void zkSocket::ReleaseResources()
{
    // Deleting the client ends its I/O thread before its memory goes.
    client.reset();
    // Swapping with an empty temporary gives the memory back; clear() would keep the capacity
    // allocated.
    std::vector<uint8_t>().swap(receiveBuffer);
    std::vector<uint8_t>().swap(fragment);
    subProtocol.clear();
}

// Opens a bare handle with no options set, unlike CreateSocketHandle. Failure is not reported; the
// handle just stays invalid. An open handle is kept, so repeated calls do not leak one.
void zkSocket::OpenHandle()
{
    if (handle != HOSTSOCKET_INVALID) return;
    handle = kind == eSocketType_udp ? HostSocket_OpenDatagram() : HostSocket_OpenStream();
}

int zkSocket::CreateSocketHandle()
{
    // Kinds outside these three and UDP are turned away before anything is opened. A handle that
    // already exists is reused and has its options applied again.
    bool stream = kind == 0 || kind == 6 || kind == 7;
    if (!stream && kind != eSocketType_udp) return -1;
    if (handle == HOSTSOCKET_INVALID) {
        handle = stream ? HostSocket_OpenStream() : HostSocket_OpenDatagram();
        if (handle == HOSTSOCKET_INVALID) {
            DebugConsole_Printf("Error: Can't create socket\n");
            return -1;
        }
    }
    if (stream) {
        int r = HostSocket_SetNoDelay(handle, true);
        if (r != 0) {
            DebugConsole_Printf("Error (0x%8x): Could not set socket option\n", HostSocket_LastErrno());
            return r;
        }
        // With linger on and a time of 0, closing discards unsent data and resets the connection
        // instead of ending it in the orderly way. Here that applies to debugger connections only.
        // An option failure returns with the handle still open and owned by the object.
        r = HostSocket_SetLinger(handle, debuggerConnection, 0);
        if (r != 0) {
            DebugConsole_Printf("Error (0x%08x): Could not set socket option\n", HostSocket_LastErrno());
            return r;
        }
    }
    if (HostSocket_SetNonBlocking(handle, true) != 0) DebugConsole_Printf("Error: Can't put socket into ASYNC mode\n");
    // Both timeouts are attempted even if the first fails, and the first nonzero result is the one
    // returned.
    int r = HostSocket_SetReceiveTimeout(handle, receiveTimeout);
    int w = HostSocket_SetSendTimeout(handle, sendTimeout);
    return r != 0 ? r : w;
}

int zkSocket::Bind(HostSockAddr address)
{
    // The plain bind comes first, so address reuse is turned on only for a port that was refused,
    // for example one still held by recently closed connections. The result of the second attempt
    // is final.
    int r = HostSocket_Bind(handle, address);
    if (r == 0) return 0;
    DebugConsole_Printf("Error (0x%8x): Can't bind port\n", HostSocket_LastErrno());
    DebugConsole_Printf("Setting SO_REUSEADDR and retrying...");
    HostSocket_SetReuseAddress(handle);
    r = HostSocket_Bind(handle, address);
    if (r != 0) DebugConsole_Printf("Error (0x%8x): Can't bind port even with SO_REUSEADDR\n", HostSocket_LastErrno());
    return r;
}

int zkSocket::Listen(int backlog)
{
    int r = HostSocket_Listen(handle, backlog);
    if (r != 0) DebugConsole_Printf("Error: Can't listen to socket\n");
    return r;
}

HostSocket zkSocket::Accept()
{
    // The peer's address lands in this listening object, not in one for the new connection, so the
    // next accept overwrites it. The returned handle belongs to the caller.
    HostSocket h = HostSocket_Accept(handle, &peerAddress);
    if (h == HOSTSOCKET_INVALID) Network_LogWinsockError();
    return h;
}

int zkSocket::SetLinger()
{
    int r = HostSocket_SetLinger(handle, true, 0);
    if (r != 0) {
        DebugConsole_Printf("Error (0x%08x): Could not set socket option\n", HostSocket_LastErrno());
        return r;
    }
    return 0;
}

int zkSocket::SetTimeouts(int readMs, int writeMs)
{
    // The values are stored as well as applied, so a handle made later by CreateSocketHandle gets
    // them too.
    receiveTimeout = readMs;
    sendTimeout = writeMs;
    int r = HostSocket_SetReceiveTimeout(handle, readMs);
    int w = HostSocket_SetSendTimeout(handle, writeMs);
    return r != 0 ? r : w;
}

int zkSocket::Send(const void* bytes, int length)
{
    if (handle == HOSTSOCKET_INVALID) return -1;
    // The count may be smaller than length; it is passed on as it is, and nothing here resends the
    // rest.
    int n = HostSocket_Send(handle, bytes, length);
    // A connection that is gone is noticed by the next poll, which reports the disconnect.
    if (n < 0 && Network_SendErrorEndsConnection()) peerClosed = true;
    return n;
}

int zkSocket::Recv(void* buffer, int size)
{
    if (handle == HOSTSOCKET_INVALID) return -1;
    return HostSocket_Recv(handle, buffer, size, true);
}

int zkSocket::RecvFrom(void* buffer, int size)
{
    if (handle == HOSTSOCKET_INVALID) return -1;
    HostSockAddr from;
    int n = HostSocket_RecvFrom(handle, buffer, size, &from, true);
    // An empty datagram (n is 0) still has a sender, so it updates the address and port too. A
    // failed read keeps those of the previous sender.
    if (n >= 0) {
        SetAddressText(HostSocket_FormatIPv4(from.ip).c_str());
        port = from.port;
    }
    return n;
}

int zkSocket::BytesPending() { return handle == HOSTSOCKET_INVALID ? 0 : HostSocket_BytesPending(handle); }

int zkSocket::PollConnected()
{
    // Asks without waiting: 0 means still in progress, 1 connected, -1 failed. A socket also turns
    // writable when its connect fails, so the pending error has to decide between the last two.
    int r = HostSocket_PollWritable(handle, 0);
    if (r < 0) return -1;
    if (r == 0) return 0;
    return HostSocket_PendingError(handle) == 0 ? 1 : -1;
}

// Returns the remote port, or 0 when there is no handle or no peer; in that case the stored
// address and port stay unchanged.
int zkSocket::ReadPeerAddress()
{
    HostSockAddr a;
    if (handle != HOSTSOCKET_INVALID && HostSocket_PeerAddress(handle, &a)) {
        SetAddressText(HostSocket_FormatIPv4(a.ip).c_str());
        otherPort = a.port;
        return a.port;
    }
    return 0;
}

void zkSocket::Close()
{
    if (handle != HOSTSOCKET_INVALID) HostSocket_Close(handle);
    // Marking the handle invalid makes a second Close do nothing and lets a later connect open a
    // fresh one. The connection flags are not touched.
    handle = HOSTSOCKET_INVALID;
}

void zkSocket::SetAddressText(const char* text)
{
    // Longer text is cut to 63 characters plus the terminator, and null is stored as empty text.
    std::snprintf(address, sizeof address, "%s", text ? text : "");
}

int zkSocket::SendTo(const char* host, int toPort, const uint8_t* bytes, int length, bool packet)
{
    if (length < 0) return -1;
    // Header and payload go out as one datagram, so they are joined in the scratch buffer first.
    // That buffer grows but does not shrink here, so total, not its size, gives the length to
    // send.
    const int total = length + (packet ? PACKET_HEADER_SIZE : 0);
    if (sendBuffer.size() < (size_t)total) sendBuffer.resize((size_t)total);
    int at = 0;
    if (packet) at = Packet_WriteHeader(sendBuffer.data(), length);
    if (length > 0) std::memcpy(sendBuffer.data() + at, bytes, (size_t)length);
    uint32_t ip;
    // Errors are told apart by value: -1 for a negative length or an unresolved name, -2 for a
    // failed send, -3 for a short one. Success returns the bytes sent including any header, so a
    // 100-byte payload with a header returns 100 plus PACKET_HEADER_SIZE.
    if (!Network_ResolveAddress(host, &ip)) return -1;
    int n = HostSocket_SendTo(handle, sendBuffer.data(), total, HostSockAddr{ip, (uint16_t)toPort});
    if (n < 0) {
        Network_LogWinsockError();
        return -2;
    }
    if (n < total) return -3;
    return n;
}

int zkSocket::Broadcast(int toPort, const uint8_t* bytes, int length)
{
    // The broadcast permission is set on a separate datagram handle, so this works for stream
    // sockets too and leaves the main handle's options alone.
    if (broadcastHandle == HOSTSOCKET_INVALID) {
        broadcastHandle = HostSocket_OpenDatagram();
        if (broadcastHandle == HOSTSOCKET_INVALID) return -1;
        HostSocket_SetBroadcast(broadcastHandle);
    }
    int n = HostSocket_SendTo(broadcastHandle, bytes, length, HostSockAddr{0xFFFFFFFFu, (uint16_t)toPort});
    if (n < 0) {
        Network_LogWinsockError();
        return -2;
    }
    return n < length ? -3 : 0;
}

// ---- name lookup, errors ---------------------------------------------------------------------

bool Network_ResolveAddress(const char* host, uint32_t* ip) { return HostSocket_ResolveIPv4(host, ip); }

std::string Network_ResolveText(const char* host)
{
    uint32_t ip;
    if (!Network_ResolveAddress(host, &ip)) return std::string();
    return HostSocket_FormatIPv4(ip);
}

void Network_LogWinsockError()
{
    const char* line = nullptr;
    // Codes not listed leave line null and print nothing.
    switch (HostSocket_LastError()) {
    case HostSockError_Interrupted: line = "Error (WSAEINTR): interrupted system call\n"; break;
    case HostSockError_BadHandle: line = "Error (WSAEBADF): bad file number\n"; break;
    case HostSockError_Access: line = "Error (WSAEACCES): permission denied\n"; break;
    case HostSockError_Fault: line = "Error (WSAEFAULT): bad address\n"; break;
    case HostSockError_Invalid: line = "Error (WSAEINVAL): invalid argument\n"; break;
    case HostSockError_TooManyFiles: line = "Error (WSAEMFILE): too many open files\n"; break;
    case HostSockError_WouldBlock: line = "Error (WSAEWOULDBLOCK): operation would block\n"; break;
    case HostSockError_InProgress: line = "Error (WSAEINPROGRESS): operation now in progress\n"; break;
    case HostSockError_Already: line = "Error (WSAEALREADY): operation already in progress\n"; break;
    case HostSockError_NotSocket: line = "Error (WSAENOTSOCK): socket operation on non-socket\n"; break;
    case HostSockError_DestAddrRequired: line = "Error (WSAEDESTADDRREQ): destination address required\n"; break;
    case HostSockError_MessageSize: line = "Error (WSAEMSGSIZE): message too long\n"; break;
    case HostSockError_ProtocolType: line = "Error (WSAEPROTOTYPE): protocol wrong type for socket\n"; break;
    case HostSockError_NoProtocolOption: line = "Error (WSAENOPROTOOPT): bad protocol option\n"; break;
    case HostSockError_NoProtocolSupport: line = "Error (WSAEPROTONOSUPPORT): protocol not suppported\n"; break;
    case HostSockError_NotSupported: line = "Error (WSAEOPNOTSUPP): operation not supported on socket\n"; break;
    case HostSockError_TimedOut: line = "Error (WSAETIMEDOUT): Connection timed out.\n"; break;
    case HostSockError_Refused: line = "Error (WSAECONNREFUSED): Connection refused.\n"; break;
    case HostSockError_ServiceNotFound: line = "Error (WSASERVICE_NOT_FOUND): (Winsock2)\n"; break;
    default: break;
    }
    if (line) DebugConsole_Printf("%s", line);
}

bool Network_SendErrorEndsConnection()
{
    // The listed errors are temporary or concern a single message, so the connection survives
    // them. Any code not listed counts as the end of the connection.
    switch (HostSocket_LastError()) {
    case HostSockError_WouldBlock:
    case HostSockError_Interrupted:
    case HostSockError_MessageSize:
    case HostSockError_TimedOut: return false;
    default: return true;
    }
}

// ---- connecting ------------------------------------------------------------------------------

int ConnectTcp(zkSocket* socket, const char* host, int port)
{
    uint32_t ip;
    // The lookup comes before any change, so an unknown name leaves the socket's address, flags
    // and handle as they were.
    if (!Network_ResolveAddress(host, &ip)) return -1;
    socket->SetAddressText(HostSocket_FormatIPv4(ip).c_str());
    socket->port = port;
    socket->connected = false;
    socket->peerClosed = false;
    socket->dropRequested = false;
    // A partial packet of the last connection would be joined to the new stream's first bytes.
    socket->packetStashCount = 0;
    if (socket->handle == HOSTSOCKET_INVALID) socket->handle = HostSocket_OpenStream();
    if (socket->handle == HOSTSOCKET_INVALID) {
        DebugConsole_Printf("Error: Can't create socket\n");
        return -1;
    }
    HostSocket_SetNoDelay(socket->handle, true);
    if (HostSocket_SetLinger(socket->handle, true, 0) != 0)
        DebugConsole_Printf("Error (0x%08x): Could not set socket option\n", HostSocket_LastErrno());
    if (HostSocket_SetNonBlocking(socket->handle, true) != 0)
        DebugConsole_Printf("ioctlsocket failed with error: %ld\n", (long)-1);
    int r = HostSocket_Connect(socket->handle, HostSockAddr{ip, (uint16_t)port});
    // A non-blocking connect normally reports one of these two codes while it is under way; any
    // other error is a real failure.
    if (r != 0 && HostSocket_LastError() != HostSockError_InProgress && HostSocket_LastError() != HostSockError_WouldBlock) {
        DebugConsole_Printf("Socket connect failed with error: %d\n", HostSocket_LastErrno());
        socket->Close();
        return -1;
    }
    // The async path returns 0 even if the connect finished at once; connected stays false, and
    // completion is left to whoever watches the connecting flag.
    if (g_network_async_connect) {
        socket->connecting = true;
        socket->connectStartTime = Timing_Microseconds();
        return 0;
    }
    // Wait for the outcome, at most the connect timeout.
    int w = r == 0 ? 1 : HostSocket_PollWritable(socket->handle, g_NetworkConnectTimeout);
    if (w > 0) {
        if (HostSocket_PendingError(socket->handle) == 0) {
            // A synchronous connect hands back a blocking handle, while the async path leaves it
            // non-blocking.
            HostSocket_SetNonBlocking(socket->handle, false);
            socket->connected = true;
            return 0;
        }
        DebugConsole_Printf("Socket error connecting\n");
    } else {
        DebugConsole_Printf("Socket timeout connecting\n");
    }
    socket->Close();
    return -1;
}

int zkSocket::ConnectSocket(const char* host, int connectPort, bool handshake)
{
    const bool webSocket = Network_IsWebSocketKind(kind);
    if (webSocket) {
        WebSocketURL parsed;
        if (!ParseWebSocketURL(host, kind == eSocketType_wss, &parsed)) {
            DebugConsole_Printf("Unable to parse WebSocket URL '%s'\n", host ? host : "");
            return -1;
        }
        if (kind == eSocketType_wss && !parsed.secure) {
            DebugConsole_Printf("Socket type is eSocketType_wss, but URL (%s) is insecure - upgrading to wss://\n", host);
            parsed.secure = true;
            // Only the plain default port is moved to the secure one: 80 becomes 443, but 8080
            // stays 8080. A nonzero connectPort is applied afterwards and overrides either.
            if (parsed.port == 80) parsed.port = 443;
        }
        if (connectPort != 0) parsed.port = (uint16_t)connectPort;
        url = std::make_unique<WebSocketURL>(parsed);
    }
    handshakeWanted = handshake;
    handshakeWanted2 = handshake;
    connectStartTime = Timing_Microseconds();
    if (webSocket) {
        // The old client is destroyed before the new one is created. Assigning directly would have
        // both alive, with their I/O threads, for a moment.
        client.reset();
        connected = false;
        peerClosed = false;
        dropRequested = false;
        packetStashCount = 0;
        client = WebSocketClient_Create(id, *url, subProtocol.c_str());
        wsConnecting = true;
    } else {
        int r = ConnectTcp(this, host, connectPort);
        if (r != 0) {
            DebugConsole_Printf("Socket ConnectWrap failed error:%d\n", r);
            return r > 0 ? -1 : r;
        }
    }
    // For WebSocket kinds wsConnecting stays true on this return. The handshake flags set above
    // remain for the code that completes the connection.
    if (g_network_async_connect) {
        DebugConsole_Printf("ConnectWrap with g_network_async_connect setting handshake state to %d %d\n",
                            handshakeWanted ? 1 : 0, id);
        return 0;
    }
    if (webSocket) {
        DebugConsole_Printf("Socket(%d): Waiting for synchronous connection to %s to complete...\n", id,
                            url->host.c_str());
        int outcome = 0;
        // The timeout is in milliseconds and the clock in microseconds, so 4000 becomes 4,000,000.
        // Widening before the multiplication keeps large timeouts from overflowing 32 bits.
        const int64_t deadline = connectStartTime + (int64_t)g_NetworkConnectTimeout * 1000;
        while (Timing_Microseconds() < deadline) {
            outcome = client->WaitConnect(50);
            // Servers keep running during the wait; otherwise a connection to a server in this
            // same process could not be answered.
            Network_ProcessServers();
            if (outcome != 0) break;
        }
        wsConnecting = false;
        // 0 means the deadline passed with no result, and it is treated like a failure: the client
        // is destroyed.
        if (outcome != 1) {
            client.reset();
            return -1;
        }
        connected = true;
    }
    if (handshakeWanted) {
        handshakeStep = 0;
        int r;
        for (;;) {
            // A result of 1 means more steps are needed, 0 means the handshake failed, and
            // anything else ends the loop as success. Servers are processed between steps for the
            // same reason as in the wait above.
            r = ProcessKSSHandshakeData2();
            if (r != 1) break;
            Network_ProcessServers();
        }
        if (r == 0) {
            // The connection itself was already up and marked connected, so a failed handshake has
            // to undo both the WebSocket and the TCP side before reporting failure.
            client.reset();
            wsConnecting = false;
            connected = false;
            Close();
            return -1;
        }
    }
    DebugConsole_Printf("Socket(%d): Synchronous connection completed\n", id);
    return 0;
}
