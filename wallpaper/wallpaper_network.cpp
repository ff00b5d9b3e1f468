// The live-wallpaper host link over a non-blocking loopback TCP socket: framing, ping and
// reconnect, and the host's messages.
#include "wallpaper/wallpaper_network.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Files/Function/Function_Json.h"
#include "Files/Variable/ZKObjectBase.h"
#include "Platform/Console.h"
#include "Platform/Env.h"
#include "Platform/MemoryManager.h"
#include "Platform/Timing.h"
#include "wallpaper/wallpaper_config.h"

namespace {

// Owned by this file: NetworkManager_Create makes it and Wallpaper_Shutdown deletes it. It is null
// at other times, so users have to check it.
NetworkManager* g_link = nullptr;

// Problems with the host's messages go to the console: as runtime errors they would end the
// game on what another program sends.
void Report(const char* text) { DebugConsole_Printf("%s\n", text); }

bool IsStruct(const RValue* v) {
    return v && RValue_Kind(v) == VALUE_OBJECT && v->pObj && v->pObj->m_objectKind == OBJECT_KIND_STRUCT;
}

RValue* Member(ZKObjectBase* object, const char* name) {
    RValue* cell = object ? ZKObjectBase_FindVarByName(object, name) : nullptr;
    return cell && RValue_Kind(cell) != VALUE_UNSET ? cell : nullptr;
}

// Built byte by byte, so the result does not depend on the machine's byte order. The bytes 10 00
// 00 00 (hex) give 16. The unsigned cast keeps bytes above 127 from being sign-extended.
uint32_t ReadU32(const char* p) {
    const unsigned char* b = reinterpret_cast<const unsigned char*>(p);
    return (uint32_t)b[0] | ((uint32_t)b[1] << 8) | ((uint32_t)b[2] << 16) | ((uint32_t)b[3] << 24);
}

// The IPv4 address of the host name; the loopback address when it cannot be resolved.
in_addr Resolve(const std::string& host) {
    in_addr address;
    address.s_addr = htonl(INADDR_LOOPBACK);
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) == 0 && found) {
        address = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
        // The list may be released here because the address has already been copied out.
        freeaddrinfo(found);
    }
    return address;
}

}  // namespace

NetworkManager::~NetworkManager() { Drop(); }

// Both buffers and the skip count belong to one connection. If they survived, the next one would
// start in the middle of a message. Calling this without a socket is harmless.
void NetworkManager::Drop() {
    if (socket >= 0) ::close(socket);
    socket = -1;
    connecting = false;
    received.clear();
    outgoing.clear();
    skipping = 0;
}

void NetworkManager::Connect() {
    // Makes the call harmless while a link exists, which lets Process call it at each ping.
    if (socket >= 0) return;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        DebugConsole_Printf("Error connecting socket to %s:%i. Error code: %i, errno: %i!\n", host.c_str(), port, -1,
                            errno);
        return;
    }
    DebugConsole_Printf("Connecting to %s:%i...\n", host.c_str(), port);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons((uint16_t)port);
    address.sin_addr = Resolve(host);
    // Stored before connect is tried, so that Drop can close it on failure.
    socket = fd;
    connecting = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        // EINPROGRESS is the normal answer of a non-blocking connect; Process learns the outcome
        // later through poll.
        if (errno != EINPROGRESS) {
            DebugConsole_Printf("Error connecting socket to %s:%i. Error code: %i, errno: %i!\n", host.c_str(), port,
                                -1, errno);
            Drop();
            return;
        }
        connecting = true;
    }
}

// True means only that the socket is not broken: bytes may still be waiting when it would block.
// Callers that need everything written must also test outgoing.empty().
bool NetworkManager::Flush() {
    while (!outgoing.empty()) {
        ssize_t n = ::send(socket, outgoing.data(), outgoing.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            outgoing.erase(0, (size_t)n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
        return false;
    }
    return true;
}

int32_t NetworkManager::Send(const void* bytes, int32_t length) {
    if (socket < 0 || length < 0) return -1;
    // The length goes out lowest byte first. The ping text has 16 bytes, so its prefix is 10 00 00
    // 00 (hex) and 20 bytes go on the wire.
    unsigned char prefix[4] = {(unsigned char)length, (unsigned char)(length >> 8), (unsigned char)(length >> 16),
                               (unsigned char)(length >> 24)};
    std::string message(reinterpret_cast<const char*>(prefix), 4);
    message.append(static_cast<const char*>(bytes), (size_t)length);
    if (connecting) {
        outgoing += message;  // written once the connection is made
        // A queued message counts as sent in full, prefix included.
        return length + 4;
    }
    // The rest of a message the socket took only in part goes first, so that the host never
    // reads a cut message; while it waits, a new message fails as a send that would block.
    ssize_t n = -1;
    if (Flush() && outgoing.empty()) n = ::send(socket, message.data(), message.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
        DebugConsole_Printf("Error sending packet. Error code: %i!\n", errno);
        return -1;
    }
    // Keeps the tail for Flush. If the socket takes 12 of 20 bytes, the last 8 wait in outgoing
    // and the result is 12, which is not a failure.
    if ((size_t)n < message.size()) outgoing.assign(message, (size_t)n, std::string::npos);
    return (int32_t)n;
}

void NetworkManager::Process() {
    int64_t now = Timing_Microseconds();
    if (now - lastPingTime >= pingInterval) {
        // Set before the attempt, so a failed connect is tried again only after a whole interval,
        // 10 seconds by default, and not on every frame.
        lastPingTime = now;
        Connect();
        if (socket < 0) return;
        static const char ping[] = "{\"type\": \"ping\"}";
        // On a connect still in progress the ping is queued and succeeds. It also fails when older
        // bytes still cannot be written, so a host that has stopped reading loses the link here.
        if (Send(ping, (int32_t)(sizeof ping - 1)) < 0) {
            Drop();
            return;
        }
    }
    if (socket < 0) return;
    // Writability is asked for only when there is something to finish. An idle socket is nearly
    // always writable, and poll would then report it each frame. The zero timeout keeps the frame
    // from waiting.
    pollfd p{socket, (short)(POLLIN | (connecting || !outgoing.empty() ? POLLOUT : 0)), 0};
    if (::poll(&p, 1, 0) <= 0) return;
    if (connecting) {
        if (!(p.revents & (POLLOUT | POLLERR | POLLHUP))) return;
        int error = 0;
        socklen_t size = sizeof error;
        // A connect that failed also wakes the poll, so the outcome has to be read from SO_ERROR
        // before the link counts as made.
        getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &size);
        if (error != 0) {
            DebugConsole_Printf("Error connecting socket to %s:%i. Error code: %i, errno: %i!\n", host.c_str(), port,
                                -1, error);
            Drop();
            return;
        }
        connecting = false;
    }
    if (!Flush()) {
        // The link is broken: what waited is lost, and the next ping drops the link.
        DebugConsole_Printf("Error sending packet. Error code: %i!\n", errno);
        outgoing.clear();
    }
    // Read only what is waiting: a host that closed the link leaves none, and the link stays
    // until a ping fails.
    int waiting = 0;
    if (!(p.revents & POLLIN) || ::ioctl(socket, FIONREAD, &waiting) != 0 || waiting <= 0) return;
    // At most bufferSize bytes are read per call; the rest stays in the socket for the next frame.
    std::string chunk((size_t)bufferSize, '\0');
    ssize_t n = ::recv(socket, chunk.data(), chunk.size(), MSG_DONTWAIT);
    if (n <= 0) return;
    DebugConsole_Printf("NetworkManager::Process, read %i bytes.\n", (int)n);
    received.append(chunk.data(), (size_t)n);
    TakeMessages();
}

// Moves "at" over the buffer and removes the used bytes once at the end. With one 20-byte
// ping-sized message and 2 bytes of the next, it handles the first and keeps the 2 bytes.
void NetworkManager::TakeMessages() {
    size_t at = 0;
    for (;;) {
        if (skipping > 0) {
            // An oversized message may span several reads. For a length of 100000 with 65532 bytes
            // already here, all of those are dropped and 34468 remain to skip next time.
            size_t take = std::min<size_t>(skipping, received.size() - at);
            at += take;
            skipping -= (uint32_t)take;
            if (skipping > 0) break;
            continue;
        }
        if (received.size() - at < 4) break;
        uint32_t n = ReadU32(received.data() + at);
        // A message of exactly bufferSize bytes is still accepted. The test comes before waiting
        // for the body, so received never has to grow to hold an oversized one.
        if (n > (uint32_t)bufferSize) {
            DebugConsole_Printf("NetworkManager::Process, message of %u bytes is longer than %i bytes; dropped.\n", n,
                                bufferSize);
            at += 4;
            skipping = n;
            continue;
        }
        // The prefix is left in the buffer too, so the length is read again once more bytes have
        // come.
        if (received.size() - at - 4 < n) break;
        std::string text = received.substr(at + 4, n);
        at += 4 + (size_t)n;
        DebugConsole_Printf("NetworkManager::Process, processing message of %i bytes: %s.\n", (int)n, text.c_str());
        HandleMessage(text.c_str());
        // Drop has already emptied the buffer, so "at" no longer refers to anything in it.
        if (socket < 0) return;  // the link went away while the message was handled
    }
    received.erase(0, at);
}

void NetworkManager::HandleMessage(const char* text) {
    RValue message;
    message.v64 = 0;
    message.flags = 0;
    message.kind = VALUE_UNDEFINED;
    if (!Json_ParseToValue(&message, text)) {
        Report("JSON parse error of packet.");
    } else if (!IsStruct(&message)) {
        Report("Unsupported structure of packet.");
    } else {
        RValue* typeCell = Member(message.pObj, "type");
        const char* type = typeCell ? RValue_GetStringText(typeCell) : nullptr;
        RValue* value = Member(message.pObj, "value");
        // A message without a type, like one of an unknown type, is ignored without a report.
        if (!type) {
        } else if (std::strcmp(type, "config_update") == 0) {
            if (value) Wallpaper_ApplyUpdate(value, Report);
        } else if (std::strcmp(type, "config_reset") == 0) {
            Wallpaper_ResetConfig(Report);
        } else if (std::strcmp(type, "connected") == 0) {
            // The value is optional and is applied first, so the configuration sent back already
            // includes it.
            if (value) Wallpaper_ApplyUpdate(value, Report);
            Wallpaper_SendDefinition();
            Wallpaper_SendConfig();
        }
    }
    // All branches come through here. The type and value pointers were borrowed from the message
    // and must not be used after this.
    RValue_Free(&message);
}

namespace {
int g_hostPort = 0;  // 0: the link's own default
}  // namespace

// Ports outside 1 to 65535 fall back to 0. A link that already exists keeps its port, since only
// NetworkManager_Create reads this.
void Wallpaper_SetHostPort(int port) { g_hostPort = port > 0 && port < 65536 ? port : 0; }

void NetworkManager_Create() {
    // A second call keeps the existing link and its connection.
    if (g_link) return;
    g_link = new NetworkManager();
    if (g_hostPort > 0) g_link->port = g_hostPort;
    // The first ping goes out one interval after start-up.
    g_link->lastPingTime = Timing_Microseconds();
    g_link->Connect();
}

NetworkManager* Wallpaper_GetNetwork() { return g_link; }

void WallpaperMessage() {
    if (g_link) g_link->Process();
}

// Deleting the link closes its socket through the destructor. The pointer is then cleared, so
// later calls to WallpaperMessage do nothing.
void Wallpaper_Shutdown() {
    delete g_link;
    g_link = nullptr;
    Wallpaper_ClearConfig();
}
