// IPv4 sockets over POSIX.
#include "Host/Sockets/Host_Sockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Wraps POSIX IPv4 socket calls in plain functions that report failure through their return value
// and keep the error number per thread. Failing system calls go through one helper that saves
// errno, and HostSocket_LastErrno and HostSocket_LastError read it back on the same thread.
// Success does not clear the saved value, so it means something only right after a failure.
// Addresses cross the interface in host byte order and are converted at the system call.
thread_local int t_lastErrno = 0;

// Must run directly after the failed call, before anything else can change errno. It returns -1 so
// that callers can return its result.
int Fail()
{
    t_lastErrno = errno;
    return -1;
}

// Clearing the structure first also zeroes its padding. Address and port go from host to network
// byte order.
sockaddr_in ToNative(HostSockAddr a)
{
    sockaddr_in s;
    std::memset(&s, 0, sizeof s);
    s.sin_family = AF_INET;
    s.sin_addr.s_addr = htonl(a.ip);
    s.sin_port = htons(a.port);
    return s;
}

HostSockAddr FromNative(const sockaddr_in& s)
{
    HostSockAddr a;
    a.ip = ntohl(s.sin_addr.s_addr);
    a.port = ntohs(s.sin_port);
    return a;
}

int SetInt(HostSocket h, int level, int name, int value)
{
    return setsockopt(h, level, name, &value, sizeof value) == 0 ? 0 : Fail();
}

// Splits milliseconds into seconds and microseconds: 1500 becomes 1 s and 500000 us. Zero means no
// timeout, so the call may block indefinitely, and negative values are treated the same way.
int SetTimeout(HostSocket h, int name, int ms)
{
    timeval tv;
    if (ms < 0) ms = 0;
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    return setsockopt(h, SOL_SOCKET, name, &tv, sizeof tv) == 0 ? 0 : Fail();
}

}  // namespace

// The close-on-exec flag is set as the socket is created, so a program started by another thread
// at that moment cannot inherit it.
HostSocket HostSocket_OpenStream()
{
    HostSocket h = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (h < 0) Fail();
    return h < 0 ? HOSTSOCKET_INVALID : h;
}

HostSocket HostSocket_OpenDatagram()
{
    HostSocket h = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (h < 0) Fail();
    return h < 0 ? HOSTSOCKET_INVALID : h;
}

// Negative handles are ignored, so a failed open can be passed here.
void HostSocket_Close(HostSocket handle)
{
    if (handle >= 0) close(handle);
}

// Reads the current flags first so that changing O_NONBLOCK leaves the others intact.
int HostSocket_SetNonBlocking(HostSocket handle, bool on)
{
    int flags = fcntl(handle, F_GETFL, 0);
    if (flags < 0) return Fail();
    flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return fcntl(handle, F_SETFL, flags) == 0 ? 0 : Fail();
}

// Turning this on disables Nagle's algorithm, so small writes go out without being held back to be
// merged.
int HostSocket_SetNoDelay(HostSocket handle, bool on) { return SetInt(handle, IPPROTO_TCP, TCP_NODELAY, on ? 1 : 0); }

// On TCP, on with zero seconds makes close drop unsent data and reset the connection.
int HostSocket_SetLinger(HostSocket handle, bool on, int seconds)
{
    linger l;
    l.l_onoff = on ? 1 : 0;
    l.l_linger = seconds;
    return setsockopt(handle, SOL_SOCKET, SO_LINGER, &l, sizeof l) == 0 ? 0 : Fail();
}

int HostSocket_SetReceiveTimeout(HostSocket handle, int ms) { return SetTimeout(handle, SO_RCVTIMEO, ms); }
int HostSocket_SetSendTimeout(HostSocket handle, int ms) { return SetTimeout(handle, SO_SNDTIMEO, ms); }
int HostSocket_SetReuseAddress(HostSocket handle) { return SetInt(handle, SOL_SOCKET, SO_REUSEADDR, 1); }
int HostSocket_SetBroadcast(HostSocket handle) { return SetInt(handle, SOL_SOCKET, SO_BROADCAST, 1); }

int HostSocket_Bind(HostSocket handle, HostSockAddr address)
{
    sockaddr_in s = ToNative(address);
    return bind(handle, reinterpret_cast<sockaddr*>(&s), sizeof s) == 0 ? 0 : Fail();
}

int HostSocket_Listen(HostSocket handle, int backlog) { return listen(handle, backlog) == 0 ? 0 : Fail(); }

// peer may be null and is written only on success. An interrupted accept is not retried here but
// returned as a failure with EINTR.
HostSocket HostSocket_Accept(HostSocket handle, HostSockAddr* peer)
{
    sockaddr_in s;
    socklen_t length = sizeof s;
    std::memset(&s, 0, sizeof s);
    HostSocket h = accept4(handle, reinterpret_cast<sockaddr*>(&s), &length, SOCK_CLOEXEC);
    if (h < 0) {
        Fail();
        return HOSTSOCKET_INVALID;
    }
    if (peer) *peer = FromNative(s);
    return h;
}

// On a non-blocking socket a connect still under way returns -1 with EINPROGRESS. Wait with
// HostSocket_PollWritable, then read the outcome with HostSocket_PendingError.
int HostSocket_Connect(HostSocket handle, HostSockAddr address)
{
    sockaddr_in s = ToNative(address);
    int r;
    do {
        r = connect(handle, reinterpret_cast<sockaddr*>(&s), sizeof s);
    } while (r != 0 && errno == EINTR);
    return r == 0 ? 0 : Fail();
}

// May send fewer bytes than asked, so the caller has to continue from the returned count. A
// negative length returns -1 without changing the saved error.
int HostSocket_Send(HostSocket handle, const void* bytes, int length)
{
    if (length < 0) return -1;
    ssize_t n;
    do {
        // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error; otherwise SIGPIPE
        // would end the process by default.
        n = send(handle, bytes, (size_t)length, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n < 0 ? Fail() : (int)n;
}

// On a stream, 0 for a non-zero size means the peer has closed its side. With dontWait and no data
// the result is -1 and the saved error is EAGAIN.
int HostSocket_Recv(HostSocket handle, void* buffer, int size, bool dontWait)
{
    if (size < 0) return -1;
    ssize_t n;
    do {
        n = recv(handle, buffer, (size_t)size, dontWait ? MSG_DONTWAIT : 0);
    } while (n < 0 && errno == EINTR);
    return n < 0 ? Fail() : (int)n;
}

int HostSocket_SendTo(HostSocket handle, const void* bytes, int length, HostSockAddr to)
{
    if (length < 0) return -1;
    sockaddr_in s = ToNative(to);
    ssize_t n;
    do {
        n = sendto(handle, bytes, (size_t)length, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&s), sizeof s);
    } while (n < 0 && errno == EINTR);
    return n < 0 ? Fail() : (int)n;
}

// Each call takes one datagram, and whatever does not fit in the buffer is lost. from may be null
// and is filled only on success.
int HostSocket_RecvFrom(HostSocket handle, void* buffer, int size, HostSockAddr* from, bool dontWait)
{
    if (size < 0) return -1;
    sockaddr_in s;
    std::memset(&s, 0, sizeof s);
    socklen_t length = sizeof s;
    ssize_t n;
    do {
        n = recvfrom(handle, buffer, (size_t)size, dontWait ? MSG_DONTWAIT : 0, reinterpret_cast<sockaddr*>(&s),
                     &length);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return Fail();
    if (from) *from = FromNative(s);
    return (int)n;
}

// Returns 0 both when nothing is waiting and when the query fails; only the failure updates the
// saved error.
int HostSocket_BytesPending(HostSocket handle)
{
    int n = 0;
    if (ioctl(handle, FIONREAD, &n) != 0) {
        Fail();
        return 0;
    }
    return n < 0 ? 0 : n;
}

// Returns the socket's pending error number, or 0 if there is none. Reading it clears it in the
// socket. The value is not stored for HostSocket_LastError, and -1 means the query itself failed.
int HostSocket_PendingError(HostSocket handle)
{
    int value = 0;
    socklen_t length = sizeof value;
    if (getsockopt(handle, SOL_SOCKET, SO_ERROR, &value, &length) != 0) return Fail();
    return value;
}

// Returns 1 when poll reports any event, including an error or hang-up, so a finished connect
// still needs HostSocket_PendingError. A negative timeout waits without limit, and an interrupted
// wait starts again with the full timeout.
int HostSocket_PollWritable(HostSocket handle, int timeoutMs)
{
    pollfd p{handle, POLLOUT, 0};
    int r;
    do {
        r = poll(&p, 1, timeoutMs);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return Fail();
    return r > 0 ? 1 : 0;
}

// Returns how many handles are ready. ready must have room for count entries and is left untouched
// when count is not positive or poll fails.
int HostSocket_PollReadable(const HostSocket* handles, int count, bool* ready, int timeoutMs)
{
    if (count <= 0) return 0;
    std::vector<pollfd> fds((size_t)count);
    for (int k = 0; k < count; ++k) fds[(size_t)k] = pollfd{handles[k], POLLIN, 0};
    int r;
    do {
        r = poll(fds.data(), (nfds_t)count, timeoutMs);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return Fail();
    int n = 0;
    for (int k = 0; k < count; ++k) {
        // Hang-ups and errors count as ready so that the caller's next read discovers them. An
        // invalid descriptor does not, so the result can be 0 even though poll returned early.
        ready[k] = fds[(size_t)k].revents != 0 && !(fds[(size_t)k].revents & POLLNVAL);
        if (ready[k]) ++n;
    }
    return n;
}

// After binding to port 0 this tells which port the system chose. address is written only on
// success.
bool HostSocket_LocalAddress(HostSocket handle, HostSockAddr* address)
{
    sockaddr_in s;
    socklen_t length = sizeof s;
    if (getsockname(handle, reinterpret_cast<sockaddr*>(&s), &length) != 0 || s.sin_family != AF_INET) {
        Fail();
        return false;
    }
    *address = FromNative(s);
    return true;
}

// Fails on a socket that is not connected, leaving address unchanged.
bool HostSocket_PeerAddress(HostSocket handle, HostSockAddr* address)
{
    sockaddr_in s;
    socklen_t length = sizeof s;
    if (getpeername(handle, reinterpret_cast<sockaddr*>(&s), &length) != 0 || s.sin_family != AF_INET) {
        Fail();
        return false;
    }
    *address = FromNative(s);
    return true;
}

// Tries the cheapest way first: the fixed name, then numeric text, then the system resolver, which
// can block. The result is in host byte order, and ip stays unchanged on failure.
bool HostSocket_ResolveIPv4(const char* host, uint32_t* ip)
{
    if (!host || !*host) return false;
    if (strcasecmp(host, "localhost") == 0) {
        *ip = 0x7F000001u;
        return true;
    }
    in_addr a;
    // inet_aton also accepts numeric forms with fewer than four parts.
    if (inet_aton(host, &a) != 0) {
        *ip = ntohl(a.s_addr);
        return true;
    }
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    addrinfo* list = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &list) != 0 || !list) {
        // getaddrinfo reports through its own codes, so ENOENT is stored for every lookup failure
        // and reads back as HostSockError_ServiceNotFound.
        t_lastErrno = ENOENT;
        return false;
    }
    bool found = false;
    // The first IPv4 entry is used. It is copied out before the list is freed.
    for (addrinfo* p = list; p; p = p->ai_next) {
        if (p->ai_family == AF_INET && p->ai_addr) {
            *ip = ntohl(reinterpret_cast<sockaddr_in*>(p->ai_addr)->sin_addr.s_addr);
            found = true;
            break;
        }
    }
    freeaddrinfo(list);
    return found;
}

std::string HostSocket_FormatIPv4(uint32_t ip)
{
    // Four numbers of up to three digits, three dots and the terminator fill exactly 16
    // characters.
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", (ip >> 24) & 255u, (ip >> 16) & 255u, (ip >> 8) & 255u, ip & 255u);
    return text;
}

int HostSocket_LastErrno() { return t_lastErrno; }

// Translates this thread's saved error number without clearing it. Numbers not listed, such as
// EPIPE, become HostSockError_Other.
HostSockError HostSocket_LastError()
{
    switch (t_lastErrno) {
    case 0: return HostSockError_None;
    case EINTR: return HostSockError_Interrupted;
    case EBADF: return HostSockError_BadHandle;
    case EACCES:
    case EPERM: return HostSockError_Access;
    case EFAULT: return HostSockError_Fault;
    case EINVAL: return HostSockError_Invalid;
    case EMFILE:
    case ENFILE: return HostSockError_TooManyFiles;
    case EAGAIN: return HostSockError_WouldBlock;
    case EINPROGRESS: return HostSockError_InProgress;
    case EALREADY: return HostSockError_Already;
    case ENOTSOCK: return HostSockError_NotSocket;
    case EDESTADDRREQ: return HostSockError_DestAddrRequired;
    case EMSGSIZE: return HostSockError_MessageSize;
    case EPROTOTYPE: return HostSockError_ProtocolType;
    case ENOPROTOOPT: return HostSockError_NoProtocolOption;
    case EPROTONOSUPPORT: return HostSockError_NoProtocolSupport;
    case EOPNOTSUPP: return HostSockError_NotSupported;
    case ETIMEDOUT: return HostSockError_TimedOut;
    case ECONNREFUSED: return HostSockError_Refused;
    case ENOENT: return HostSockError_ServiceNotFound;
    default: return HostSockError_Other;
    }
}
