// IPv4 sockets over POSIX for the engine's socket layer: stream and datagram handles, their
// options, name lookup, readiness polls (poll, so any descriptor number works) and the last
// error as one of the codes the socket layer reports. Every send passes MSG_NOSIGNAL, so a
// peer that has gone away never raises SIGPIPE.
#pragma once

#include <cstdint>
#include <string>

using HostSocket = int;
constexpr HostSocket HOSTSOCKET_INVALID = -1;

// An IPv4 address and port, both in host byte order.
struct HostSockAddr {
    uint32_t ip = 0;    // 127.0.0.1 is 0x7F000001
    uint16_t port = 0;  // port number
};

// The last failure of a socket call, as the socket layer names it.
enum HostSockError : int {
    HostSockError_None = 0,
    HostSockError_Interrupted,       // interrupted system call
    HostSockError_BadHandle,         // bad file number
    HostSockError_Access,            // permission denied
    HostSockError_Fault,             // bad address
    HostSockError_Invalid,           // invalid argument
    HostSockError_TooManyFiles,      // too many open files
    HostSockError_WouldBlock,        // operation would block
    HostSockError_InProgress,        // operation now in progress
    HostSockError_Already,           // operation already in progress
    HostSockError_NotSocket,         // socket operation on non-socket
    HostSockError_DestAddrRequired,  // destination address required
    HostSockError_MessageSize,       // message too long
    HostSockError_ProtocolType,      // protocol wrong type for socket
    HostSockError_NoProtocolOption,  // protocol option not available
    HostSockError_NoProtocolSupport, // protocol not supported
    HostSockError_NotSupported,      // operation not supported on socket
    HostSockError_TimedOut,          // connection timed out
    HostSockError_Refused,           // connection refused
    HostSockError_ServiceNotFound,   // name lookup failed
    HostSockError_Other,             // anything else (the errno is kept)
};

// Handles. Open returns HOSTSOCKET_INVALID on failure; handles are close-on-exec.
HostSocket HostSocket_OpenStream();
HostSocket HostSocket_OpenDatagram();
void HostSocket_Close(HostSocket handle);

// Options: 0 on success, -1 on failure (the last error tells why).
int HostSocket_SetNonBlocking(HostSocket handle, bool on);
int HostSocket_SetNoDelay(HostSocket handle, bool on);
int HostSocket_SetLinger(HostSocket handle, bool on, int seconds);
int HostSocket_SetReceiveTimeout(HostSocket handle, int milliseconds);
int HostSocket_SetSendTimeout(HostSocket handle, int milliseconds);
int HostSocket_SetReuseAddress(HostSocket handle);
int HostSocket_SetBroadcast(HostSocket handle);

// Binding, listening, accepting, connecting: 0 or -1 (Connect on a non-blocking handle fails
// with HostSockError_InProgress while the connect goes on).
int HostSocket_Bind(HostSocket handle, HostSockAddr address);
int HostSocket_Listen(HostSocket handle, int backlog);
HostSocket HostSocket_Accept(HostSocket handle, HostSockAddr* peer);
int HostSocket_Connect(HostSocket handle, HostSockAddr address);

// Transfers. Send and SendTo return the bytes sent or -1. Recv and RecvFrom return the bytes
// read, 0 when a stream's peer has closed, -1 on error (HostSockError_WouldBlock when dontWait
// is set and nothing is there).
int HostSocket_Send(HostSocket handle, const void* bytes, int length);
int HostSocket_Recv(HostSocket handle, void* buffer, int size, bool dontWait);
int HostSocket_SendTo(HostSocket handle, const void* bytes, int length, HostSockAddr to);
int HostSocket_RecvFrom(HostSocket handle, void* buffer, int size, HostSockAddr* from, bool dontWait);

// Bytes waiting to be read (for a datagram socket, the size of the next datagram); 0 when the
// call fails.
int HostSocket_BytesPending(HostSocket handle);
// The pending error of the handle (SO_ERROR): 0 none, an errno value, or -1 when the call fails.
int HostSocket_PendingError(HostSocket handle);

// Readiness. PollWritable: 1 writable (or failed: read PendingError), 0 not within the time,
// -1 on error. PollReadable marks ready[k] for each readable (or closed, or failed) handle and
// returns how many are ready, or -1. A negative time waits without limit.
int HostSocket_PollWritable(HostSocket handle, int timeoutMs);
int HostSocket_PollReadable(const HostSocket* handles, int count, bool* ready, int timeoutMs);

// The local address a handle is bound to (port 0 binds pick a free port) and the peer of a
// connected handle; false when the call fails.
bool HostSocket_LocalAddress(HostSocket handle, HostSockAddr* address);
bool HostSocket_PeerAddress(HostSocket handle, HostSockAddr* address);

// Name lookup: "localhost" is 127.0.0.1, dotted text is read directly, any other name is
// looked up and its first IPv4 address taken. False when nothing resolves.
bool HostSocket_ResolveIPv4(const char* host, uint32_t* ip);
// "a.b.c.d" of an address in host order.
std::string HostSocket_FormatIPv4(uint32_t ip);

// The last failure on this thread, and its raw errno.
HostSockError HostSocket_LastError();
int HostSocket_LastErrno();
