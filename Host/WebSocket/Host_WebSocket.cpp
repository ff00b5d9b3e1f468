// The WebSocket client: one I/O thread per client runs the connection (lookup, connect, TLS,
// upgrade) and then the frames both ways; the owner's calls only touch the shared state under
// the client's mutex and wake the thread through an eventfd. OpenSSL is opened by the first
// connection, not at start-up.
#include "Host/WebSocket/Host_WebSocket.h"

#include <arpa/inet.h>
#include "Host/Library/Host_Library.h"
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

namespace {

// Carries WebSocket messages between an owner and a server over a plain or TLS socket. Run brings
// the connection up in a fixed order and then hands it to Pump. Outgoing messages go from Send to
// the outbox, are framed into out and leave through Flush; incoming bytes gather in in, are cut by
// ParseFrames and reach Receive through the inbox. When the inbox reaches its bound the thread
// stops reading until Receive has emptied it to half. Failed and Closed are final states, and the
// destructor's stop flag ends every wait on the socket.
constexpr char kAcceptGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
constexpr size_t kMaxResponseHeader = 16 * 1024;  // bytes of the upgrade response's head
constexpr size_t kMaxResponseBody = 64 * 1024;    // bytes kept of a refused upgrade's body
constexpr int kBodyIdleMs = 2000;                 // a refused upgrade's body ends after this silence
constexpr size_t kReadChunk = 64 * 1024;          // bytes asked of one read

// Transport results besides a byte count (0 is the end of the stream).
constexpr int kWantRead = -1;
constexpr int kWantWrite = -2;
constexpr int kIoError = -3;

// One whole message in either direction; the inbox and the outbox hold these by value, so neither
// side keeps pointers into the other's buffers.
struct Message {
    std::vector<uint8_t> bytes;  // payload, fragments joined
    bool text;                   // opcode 1
};

// The OpenSSL entry points the client uses (the handshake's SHA-1 and Base64, and the TLS
// transport), bound when the first connection starts.
#define ZK_TLS_ENTRY_POINTS(X) \
    X(SHA1) \
    X(EVP_EncodeBlock) \
    X(TLS_client_method) \
    X(SSL_CTX_new) \
    X(SSL_CTX_ctrl) \
    X(SSL_CTX_set_default_verify_paths) \
    X(SSL_CTX_set_verify) \
    X(SSL_CTX_set_options) \
    X(SSL_CTX_free) \
    X(SSL_new) \
    X(SSL_set_fd) \
    X(SSL_ctrl) \
    X(SSL_get0_param) \
    X(SSL_set1_host) \
    X(SSL_connect) \
    X(SSL_get_error) \
    X(SSL_get_verify_result) \
    X(SSL_read_ex) \
    X(SSL_write_ex) \
    X(SSL_shutdown) \
    X(SSL_free) \
    X(X509_VERIFY_PARAM_set1_ip_asc) \
    X(X509_verify_cert_error_string) \
    X(ERR_clear_error) \
    X(ERR_get_error) \
    X(ERR_error_string_n)

// One function pointer per name in the list above, typed from the OpenSSL headers. A new entry
// point is added to the list alone, and both the member and its binding follow from it. The
// pointers stay null until LoadTls has succeeded.
struct TlsLibrary {
#define ZK_TLS_MEMBER(name) decltype(&::name) name = nullptr;
    ZK_TLS_ENTRY_POINTS(ZK_TLS_MEMBER)
#undef ZK_TLS_MEMBER
};

// Written once inside LoadTls and read without a lock afterwards; call_once orders that write
// before every caller's reads.
TlsLibrary tls;
// Lets Cleanup ask whether the table is filled without starting a load of its own.
std::atomic<bool> g_tlsLoaded{false};
std::string g_tlsError;  // why OpenSSL could not be opened

// Opens libssl (and with it libcrypto) once; false, with the reason in g_tlsError, when it or
// an entry point is missing. The library stays loaded for the rest of the process.
bool LoadTls()
{
    static std::once_flag once;
    // A failed load also counts as the one call, so later connections get the same false and the
    // same g_tlsError without another attempt.
    std::call_once(once, [] {
        HostLibrary loader;
        void* lib = loader.Open("libssl.so.3");
        // The table is filled locally and copied to tls only when everything was bound, so tls is
        // either complete or all null.
        TlsLibrary table;
#define ZK_TLS_BIND(name) loader.Bind(lib, table.name, #name, "libssl");
        ZK_TLS_ENTRY_POINTS(ZK_TLS_BIND)
#undef ZK_TLS_BIND
        if (!loader.Ok()) {
            g_tlsError = loader.error;
            return;
        }
        tls = table;
        g_tlsLoaded.store(true);
    });
    return g_tlsLoaded.load();
}

// Base64 of bytes through OpenSSL; empty when the library cannot be opened.
std::string Base64(const uint8_t* bytes, size_t length)
{
    if (!LoadTls()) return std::string();
    // Four characters for every three bytes begun, plus the NUL that EVP_EncodeBlock writes. The
    // 16-byte nonce needs 4 * 6 + 1 = 25; the call returns 24, and the resize drops the NUL.
    std::string out(4 * ((length + 2) / 3) + 1, '\0');
    int n = tls.EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes, (int)length);
    out.resize(n > 0 ? (size_t)n : 0);
    return out;
}

// Loops because getrandom may return fewer bytes than asked or be interrupted by a signal.
void RandomBytes(uint8_t* out, size_t n)
{
    size_t got = 0;
    while (got < n) {
        ssize_t r = getrandom(out + got, n - got, 0);
        if (r > 0) got += (size_t)r;
        else if (errno != EINTR) break;
    }
}

std::string Lower(std::string s)
{
    // tolower is undefined for negative values other than EOF, so the char goes through unsigned
    // char first.
    for (char& c : s) c = (char)std::tolower((unsigned char)c);
    return s;
}

// Strips spaces and tabs at both ends, and also a carriage return at the back. A string of blanks
// gives an empty string, as b stops at e.
std::string Trim(const std::string& s)
{
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
    return s.substr(b, e - b);
}

// Whether a comma-separated header value holds the token (letter case ignored).
bool HasToken(const std::string& value, const std::string& token)
{
    size_t start = 0;
    // The test is <= so that the item after a last comma, or a wholly empty value, is still looked
    // at once. For "keep-alive, Upgrade" the rounds compare "keep-alive" and then "Upgrade".
    while (start <= value.size()) {
        size_t comma = value.find(',', start);
        if (comma == std::string::npos) comma = value.size();
        if (Lower(Trim(value.substr(start, comma - start))) == Lower(token)) return true;
        start = comma + 1;
    }
    return false;
}

// StartTls needs the difference because a certificate is checked against an address in another way
// than against a host name.
bool IsIpLiteral(const std::string& host)
{
    in_addr a4;
    in6_addr a6;
    return inet_pton(AF_INET, host.c_str(), &a4) == 1 || inet_pton(AF_INET6, host.c_str(), &a6) == 1;
}

// Appends one complete, masked client frame behind whatever out already holds. A text of 5 bytes
// becomes 0x81, 0x85, four key bytes and five masked bytes, 11 in all. The payload may be null
// when length is 0.
void AppendFrame(std::vector<uint8_t>& out, uint8_t opcode, const uint8_t* payload, size_t length)
{
    // The top bit marks the final fragment: messages are sent whole, whatever their size.
    out.push_back((uint8_t)(0x80 | opcode));
    if (length <= 125) {
        // The top bit of the second byte says the payload is masked, which the protocol demands of
        // a client. The low seven bits hold the length or one of the markers 126 and 127.
        out.push_back((uint8_t)(0x80 | length));
    } else if (length <= 0xFFFF) {
        // Marker 126 announces a 16-bit length, high byte first: 300 bytes give 0xFE, 0x01, 0x2C.
        out.push_back(0x80 | 126);
        out.push_back((uint8_t)(length >> 8));
        out.push_back((uint8_t)length);
    } else {
        out.push_back(0x80 | 127);
        // Widened to 64 bits before shifting, since a shift by 56 would be undefined where size_t
        // has 32 bits.
        for (int shift = 56; shift >= 0; shift -= 8) out.push_back((uint8_t)((uint64_t)length >> shift));
    }
    uint8_t key[4];
    RandomBytes(key, sizeof key);
    out.insert(out.end(), key, key + 4);
    size_t at = out.size();
    out.resize(at + length);
    // The key repeats every four bytes, counted from the start of the payload and not from the
    // start of out.
    for (size_t k = 0; k < length; ++k) out[at + k] = payload[k] ^ key[k & 3];
}

}  // namespace

// Everything the client owns, kept in one heap object so that the I/O thread can hold a reference
// to it. The members fall into two groups: those guarded by the mutex, and those that belong to
// the thread and are used without a lock.
struct HostWebSocket::Impl {
    // Filled before the thread starts. The thread later changes connectedFd, to mark that it has
    // taken the descriptor over.
    HostWebSocketConfig config;

    // Shared with the owner, under mutex.
    mutable std::mutex mutex;
    std::condition_variable changed;                 // state changes and new messages
    // Moves from Connecting to Open or Failed, and from Open to Closed; SetState refuses to leave
    // Failed or Closed.
    HostWebSocketState state = HostWebSocket_Connecting;
    bool stop = false;                               // the owner is going away
    std::deque<Message> inbox;                       // complete received messages
    size_t inboxBytes = 0;                           // their bytes
    bool readingHeld = false;                        // the inbox reached its bound: no reads
    std::deque<Message> outbox;                      // messages waiting to be framed
    uint64_t written = 0;                            // messages whose bytes are all written
    std::deque<std::string> log;                     // diagnostic lines
    int status = 0;                                  // HTTP status of the upgrade response
    std::string body;                                // body of a refused upgrade
    std::string protocol;                            // the sub-protocol the server chose
    int closeCode = 0;                               // see CloseCode
    // Stays open until the destructor has joined the thread, because the owner's calls may write
    // to it even after the connection has ended.
    int wakeFd = -1;                                 // eventfd: stop or new messages
    std::thread thread;

    // The I/O thread's own.
    int fd = -1;
    SSL_CTX* ctx = nullptr;
    SSL* ssl = nullptr;
    std::vector<uint8_t> in;   // received bytes not parsed yet, from inPos
    size_t inPos = 0;
    std::vector<uint8_t> out;  // framed bytes not written yet, from outPos
    size_t outPos = 0;
    // Runs ahead of written while bytes are still queued; Pump copies it to written once out is
    // empty.
    uint64_t framed = 0;       // messages taken from the outbox into out
    std::vector<uint8_t> fragment;  // the fragmented message being joined
    bool fragmenting = false;
    bool fragmentText = false;
    bool closeSent = false;     // a close frame is queued or written
    bool closing = false;       // stop after the queued bytes are written
    bool readWantsWrite = false;  // TLS: a read waits for the socket to be writable
    bool writeWantsRead = false;  // TLS: a write waits for the socket to be readable
    bool stoppedAtBound = false;  // reading or parsing stopped for the inbox's bound

    // Takes the mutex, which is not recursive: call it with the mutex free. The same holds for
    // SetState, ReadingHeld and StopRequested.
    void Log(const std::string& line)
    {
        std::lock_guard<std::mutex> lock(mutex);
        log.push_back(line);
    }
    void SetState(HostWebSocketState s, int code = 0)
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The first final state wins, together with its code. After a protocol error has set 1002,
        // a failed write that reports 1006 changes nothing.
        if (state == HostWebSocket_Failed || state == HostWebSocket_Closed) return;
        state = s;
        // Closed without a code counts as 1006, the status for a connection that ended abnormally.
        if (s == HostWebSocket_Closed && closeCode == 0) closeCode = code ? code : 1006;
        changed.notify_all();
    }
    bool ReadingHeld()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return readingHeld;
    }
    bool StopRequested()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return stop;
    }
    void DrainWake()
    {
        uint64_t value;
        // A read takes the eventfd's whole count and resets it, so many wakes collapse into one.
        // The loop ends because the descriptor is non-blocking and the next read fails.
        while (read(wakeFd, &value, sizeof value) == (ssize_t)sizeof value) {
        }
    }

    void Run();
    bool ConnectTcp();
    bool StartTls();
    bool Upgrade();
    void Pump();
    void Cleanup();

    int Read(void* buffer, size_t size);
    int Write(const void* bytes, size_t length);
    int Wait(short events, int timeoutMs);
    bool WriteAll(const std::string& text);
    int ReadMore(int timeoutMs);

    bool ParseFrames();
    bool ReadAvailable(std::vector<uint8_t>& chunk);
    bool CompleteMessage(const uint8_t* bytes, size_t length, bool text);
    void ProtocolError(int code, const std::string& reason);
    void QueueClose(int code);
    bool Flush();
};

// ---- transport -------------------------------------------------------------------------------

int HostWebSocket::Impl::Read(void* buffer, size_t size)
{
    // The flag describes the latest read alone; Pump uses it to choose the events to poll for.
    readWantsWrite = false;
    if (ssl) {
        size_t got = 0;
        int r = tls.SSL_read_ex(ssl, buffer, size, &got);
        if (r == 1) return (int)got;
        switch (tls.SSL_get_error(ssl, r)) {
        case SSL_ERROR_WANT_READ: return kWantRead;
        // TLS may have to send protocol data before it can go on reading, so a read can end up
        // waiting for room to write.
        case SSL_ERROR_WANT_WRITE: readWantsWrite = true; return kWantWrite;
        case SSL_ERROR_ZERO_RETURN: return 0;
        default: return kIoError;
        }
    }
    ssize_t n;
    do {
        n = recv(fd, buffer, size, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n >= 0) return (int)n;
    return (errno == EAGAIN || errno == EWOULDBLOCK) ? kWantRead : kIoError;
}

int HostWebSocket::Impl::Write(const void* bytes, size_t length)
{
    writeWantsRead = false;
    // The result is an int, so one call offers at most 1 GiB; callers loop over the rest.
    if (length > (size_t)1 << 30) length = (size_t)1 << 30;
    if (ssl) {
        size_t put = 0;
        int r = tls.SSL_write_ex(ssl, bytes, length, &put);
        if (r == 1) return (int)put;
        switch (tls.SSL_get_error(ssl, r)) {
        case SSL_ERROR_WANT_WRITE: return kWantWrite;
        case SSL_ERROR_WANT_READ: writeWantsRead = true; return kWantRead;
        default: return kIoError;
        }
    }
    ssize_t n;
    do {
        // MSG_NOSIGNAL covers plain sockets. The TLS path above has no such flag and relies on the
        // signal mask set in Run.
        n = send(fd, bytes, length, MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n >= 0) return (int)n;
    return (errno == EAGAIN || errno == EWOULDBLOCK) ? kWantWrite : kIoError;
}

// Waits for the socket (events) or the wake descriptor: 1 the socket is ready, 0 the time ran
// out, -1 the owner asked to stop or poll failed.
int HostWebSocket::Impl::Wait(short events, int timeoutMs)
{
    // Fixed once, so interrupted polls and wakes that are not a stop use up the same time span
    // instead of starting a new one. A negative timeoutMs means no limit.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        // Checked at the top of each round: after a wake has been drained, the flag is what still
        // tells of the stop.
        if (StopRequested()) return -1;
        int wait = -1;
        if (timeoutMs >= 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return 0;
            wait = (int)left.count();
        }
        pollfd p[2] = {{fd, events, 0}, {wakeFd, POLLIN, 0}};
        int r = poll(p, 2, wait);
        if (r < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (r == 0) return 0;
        if (p[1].revents) DrainWake();
        if (p[0].revents) return 1;
    }
}

// Sends the whole text or reports failure, waiting as long as the socket needs. Used for the
// upgrade request, before there is a Pump to resume partial writes.
bool HostWebSocket::Impl::WriteAll(const std::string& text)
{
    size_t at = 0;
    while (at < text.size()) {
        int r = Write(text.data() + at, text.size() - at);
        if (r > 0) {
            at += (size_t)r;
            continue;
        }
        if (r == kWantWrite || r == kWantRead) {
            // Waits for what the transport asked for, not for what the caller does: a TLS write
            // may first need to read.
            if (Wait(r == kWantWrite ? POLLOUT : POLLIN, -1) <= 0) return false;
            continue;
        }
        return false;
    }
    return true;
}

// Appends what arrives to in: the byte count, 0 at the end of the stream, -1 on an error, a
// stop or when the time runs out first.
int HostWebSocket::Impl::ReadMore(int timeoutMs)
{
    uint8_t chunk[4096];
    for (;;) {
        int r = Read(chunk, sizeof chunk);
        if (r > 0) {
            in.insert(in.end(), chunk, chunk + r);
            return r;
        }
        if (r == 0) return 0;
        if (r == kIoError) return -1;
        // The time limit applies to each wait, so a peer that keeps sending can hold the caller
        // longer than timeoutMs in total.
        if (Wait(r == kWantWrite ? POLLOUT : POLLIN, timeoutMs) <= 0) return -1;
    }
}

// ---- connecting ------------------------------------------------------------------------------

bool HostWebSocket::Impl::ConnectTcp()
{
    if (config.connectedFd >= 0) {
        fd = config.connectedFd;
        // Ownership has moved to fd, which Cleanup closes, also when the setup below fails.
        config.connectedFd = -1;
        const int flags = fcntl(fd, F_GETFL, 0);
        // Non-blocking mode is needed because OpenSSL reads and writes the descriptor itself, and
        // a blocking call there could not be ended by the owner's stop.
        if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
            Log(std::string("The given connection cannot be used (") + std::strerror(errno) + ")");
            return false;
        }
        return true;
    }
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const std::string port = std::to_string(config.port);
    int g = getaddrinfo(config.host.c_str(), port.c_str(), &hints, &list);
    if (g != 0 || !list) {
        Log("Name lookup of '" + config.host + "' failed (" + gai_strerror(g) + ")");
        return false;
    }
    bool connected = false;
    // Tries the looked-up addresses in their order until one connects. Each failed attempt is
    // logged and its socket closed before the next.
    for (addrinfo* a = list; a && !connected; a = a->ai_next) {
        fd = socket(a->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) continue;
        int r;
        do {
            r = connect(fd, a->ai_addr, a->ai_addrlen);
        } while (r != 0 && errno == EINTR);
        int error = r == 0 ? 0 : errno;
        if (error == EINPROGRESS) {
            int w = Wait(POLLOUT, -1);
            // Leaves the half-open socket in fd for Cleanup; the address list is still freed
            // below.
            if (w < 0) break;  // stop requested
            socklen_t length = sizeof error;
            // Writable only means that the attempt has ended; SO_ERROR tells whether it succeeded.
            if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
        }
        if (error == 0) {
            connected = true;
            break;
        }
        Log("Connecting to " + config.host + ":" + port + " failed (" + std::strerror(error) + ")");
        close(fd);
        fd = -1;
    }
    freeaddrinfo(list);
    if (!connected) return false;
    int one = 1;
    // Turns off the kernel's gathering of small writes, so short frames leave without waiting for
    // earlier data to be acknowledged.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return true;
}

// Puts TLS on the connected socket and completes the handshake, with the certificate and the host
// checked. On failure ctx and ssl stay as they are, and Cleanup frees them.
bool HostWebSocket::Impl::StartTls()
{
    if (!LoadTls()) {
        Log("TLS is not available (" + g_tlsError + ")");
        return false;
    }
    ctx = tls.SSL_CTX_new(tls.TLS_client_method());
    if (!ctx) {
        Log("TLS is not available");
        return false;
    }
    // OpenSSL offers this setting as a macro over SSL_CTX_ctrl. A macro cannot be bound at run
    // time, so the underlying call is made directly; the SSL_ctrl calls below have the same
    // reason.
    tls.SSL_CTX_ctrl(ctx, SSL_CTRL_SET_MIN_PROTO_VERSION, TLS1_2_VERSION, nullptr);
    tls.SSL_CTX_set_default_verify_paths(ctx);
    tls.SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
#ifdef SSL_OP_IGNORE_UNEXPECTED_EOF
    // A peer that drops the connection without a TLS goodbye then reads as the end of the stream
    // instead of an error.
    tls.SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
#endif
    ssl = tls.SSL_new(ctx);
    if (!ssl || tls.SSL_set_fd(ssl, fd) != 1) {
        Log("TLS is not available");
        return false;
    }
    // Partial writes let Flush advance piece by piece. The moving buffer is needed because out can
    // be reallocated by new frames between a write that would block and its retry.
    tls.SSL_ctrl(ssl, SSL_CTRL_MODE, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER, nullptr);
    if (IsIpLiteral(config.host)) {
        // An address is matched against the addresses in the certificate; the server name
        // extension does not admit address literals, so none is sent.
        tls.X509_VERIFY_PARAM_set1_ip_asc(tls.SSL_get0_param(ssl), config.host.c_str());
    } else {
        // Two separate needs: the extension tells the server which certificate to present, and
        // SSL_set1_host makes verification compare that certificate with the name.
        tls.SSL_ctrl(ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name, const_cast<char*>(config.host.c_str()));
        tls.SSL_set1_host(ssl, config.host.c_str());
    }
    for (;;) {
        // SSL_get_error also looks at the thread's error queue, so entries left from earlier calls
        // could distort its answer.
        tls.ERR_clear_error();
        int r = tls.SSL_connect(ssl);
        if (r == 1) return true;
        int e = tls.SSL_get_error(ssl, r);
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
            if (Wait(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, -1) <= 0) return false;
            continue;
        }
        std::string reason;
        long verify = tls.SSL_get_verify_result(ssl);
        // The verification result comes first because it names the cause more exactly than the
        // general handshake error.
        if (verify != X509_V_OK) {
            reason = std::string("certificate verification failed: ") + tls.X509_verify_cert_error_string(verify);
        } else if (unsigned long code = tls.ERR_get_error()) {
            char text[256];
            tls.ERR_error_string_n(code, text, sizeof text);
            reason = text;
        } else {
            reason = "connection closed";
        }
        Log("TLS handshake with " + config.host + " failed (" + reason + ")");
        return false;
    }
}

// Sends the HTTP request and checks the answer. True means in holds, from inPos, whatever frames
// came along with the response; false leaves the status and a refused upgrade's body for the
// owner.
bool HostWebSocket::Impl::Upgrade()
{
    if (!LoadTls()) {
        Log("The WebSocket handshake needs OpenSSL, which could not be opened (" + g_tlsError + ")");
        return false;
    }
    uint8_t nonce[16];
    RandomBytes(nonce, sizeof nonce);
    const std::string key = Base64(nonce, sizeof nonce);
    std::string hostHeader = config.host;
    // The port is left out when it is the scheme's default: a secure connection to 443 sends the
    // bare host, one to 8443 sends host:8443.
    if (config.port != (config.secure ? 443 : 80)) hostHeader += ":" + std::to_string(config.port);
    // A line break or NUL in what the request is made of would let the text add headers of its
    // own: such a request is not sent.
    for (const std::string* part : {&config.path, &hostHeader, &config.protocols, &config.userAgent}) {
        // The length 3 is given because a string built from the literal alone would end at the
        // NUL.
        if (part->find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
            Log("Sending the upgrade request failed");
            return false;
        }
    }
    std::string request = "GET " + config.path + " HTTP/1.1\r\nHost: " + hostHeader +
                          "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key +
                          "\r\nSec-WebSocket-Version: 13\r\n";
    if (!config.protocols.empty()) request += "Sec-WebSocket-Protocol: " + config.protocols + "\r\n";
    if (!config.userAgent.empty()) request += "User-Agent: " + config.userAgent + "\r\n";
    request += "\r\n";
    if (!WriteAll(request)) {
        if (!StopRequested()) Log("Sending the upgrade request failed");
        return false;
    }

    // The response head.
    size_t headEnd = std::string::npos;
    for (;;) {
        static const uint8_t kEnd[4] = {'\r', '\n', '\r', '\n'};
        auto it = std::search(in.begin(), in.end(), kEnd, kEnd + 4);
        if (it != in.end()) {
            headEnd = (size_t)(it - in.begin()) + 4;
            break;
        }
        // Tested after the search, so it applies when more than 16384 bytes have come without a
        // blank line.
        if (in.size() > kMaxResponseHeader) {
            Log("The upgrade response is too long");
            return false;
        }
        int r = ReadMore(-1);
        if (r <= 0) {
            if (!StopRequested()) Log("The server closed the connection during the upgrade");
            return false;
        }
    }
    const std::string head(in.begin(), in.begin() + (std::ptrdiff_t)headEnd);
    // Bytes after the blank line already belong to the body or to the first frames and must not be
    // dropped.
    inPos = headEnd;

    // Status line and headers (names in lower case; repeated headers joined with ", ").
    size_t lineEnd = head.find("\r\n");
    const std::string statusLine = head.substr(0, lineEnd);
    int code = 0;
    // The version is skipped as one word: "HTTP/1.1 101 Switching Protocols" gives 101.
    if (statusLine.compare(0, 5, "HTTP/") != 0 || std::sscanf(statusLine.c_str(), "HTTP/%*s %d", &code) != 1) {
        Log("The server's answer is not HTTP");
        return false;
    }
    std::vector<std::pair<std::string, std::string>> headers;
    size_t at = lineEnd + 2;
    while (at < head.size()) {
        size_t end = head.find("\r\n", at);
        if (end == std::string::npos || end == at) break;
        const std::string line = head.substr(at, end - at);
        size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string name = Lower(Trim(line.substr(0, colon)));
            std::string value = Trim(line.substr(colon + 1));
            bool merged = false;
            for (auto& h : headers)
                if (h.first == name) {
                    // Joining lets two Connection headers, "keep-alive" and "Upgrade", pass
                    // HasToken as "keep-alive, Upgrade". A repeated Sec-WebSocket-Accept turns
                    // into a joined value that fails the exact comparison.
                    h.second += ", " + value;
                    merged = true;
                }
            if (!merged) headers.emplace_back(name, value);
        }
        at = end + 2;
    }
    auto header = [&](const char* name) -> const std::string* {
        for (auto& h : headers)
            if (h.first == name) return &h.second;
        return nullptr;
    };
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Stored before the answer is judged, so the owner can see the status even when a later
        // check refuses the connection.
        status = code;
    }

    if (code != 101) {
        // A refused upgrade: keep its body for the owner's report.
        size_t want = kMaxResponseBody;
        bool bounded = false;
        if (const std::string* length = header("content-length")) {
            char* endp = nullptr;
            unsigned long long n = std::strtoull(length->c_str(), &endp, 10);
            if (endp != length->c_str()) {
                // A stated length of 200 stops after 200 bytes instead of waiting out the silence;
                // a larger one than the limit is cut to 65536.
                want = (size_t)std::min<unsigned long long>(n, kMaxResponseBody);
                bounded = true;
            }
        }
        while (in.size() - inPos < want) {
            int r = ReadMore(kBodyIdleMs);
            if (r <= 0) break;
        }
        (void)bounded;
        size_t have = std::min(in.size() - inPos, want);
        std::lock_guard<std::mutex> lock(mutex);
        body.assign(in.begin() + (std::ptrdiff_t)inPos, in.begin() + (std::ptrdiff_t)(inPos + have));
        return false;
    }

    const std::string* upgrade = header("upgrade");
    const std::string* connection = header("connection");
    const std::string* accept = header("sec-websocket-accept");
    if (!upgrade || Lower(*upgrade) != "websocket") {
        Log("The upgrade response has no 'Upgrade: websocket' header");
        return false;
    }
    if (!connection || !HasToken(*connection, "upgrade")) {
        Log("The upgrade response has no 'Connection: Upgrade' header");
        return false;
    }
    // Compared exactly, case included, since Base64 is case-sensitive. A match shows that the
    // server worked from this request's key.
    if (!accept || *accept != HostWebSocket_AcceptValue(key)) {
        Log("The upgrade response carries a wrong Sec-WebSocket-Accept value");
        return false;
    }
    // The header may be absent, which leaves protocol empty; a name that was not in the offered
    // list ends the connection.
    if (const std::string* chosen = header("sec-websocket-protocol")) {
        if (config.protocols.empty() || !HasToken(config.protocols, *chosen)) {
            Log("The server chose the sub-protocol '" + *chosen + "', which was not offered");
            return false;
        }
        std::lock_guard<std::mutex> lock(mutex);
        protocol = *chosen;
    }
    // ParseFrames rejects the reserved bits that extensions use, so a connection with one could
    // not be read.
    if (header("sec-websocket-extensions")) {
        Log("The server chose an extension, which was not offered");
        return false;
    }
    return true;
}

// ---- frames ----------------------------------------------------------------------------------

void HostWebSocket::Impl::QueueClose(int code)
{
    // At most one close frame leaves per connection, whichever side or error started the closing.
    if (closeSent) return;
    // The status goes high byte first: 1002 becomes 0x03, 0xEA. Code 0 sends an empty payload.
    uint8_t payload[2] = {(uint8_t)(code >> 8), (uint8_t)code};
    AppendFrame(out, 8, payload, code ? 2 : 0);
    closeSent = true;
}

// Ends the connection from this side. The owner sees Closed at once, while closing keeps Pump
// running long enough to write the close frame. Callers stop parsing afterwards.
void HostWebSocket::Impl::ProtocolError(int code, const std::string& reason)
{
    Log("WebSocket protocol error (" + reason + "), closing with status " + std::to_string(code));
    QueueClose(code);
    closing = true;
    SetState(HostWebSocket_Closed, code);
}

bool HostWebSocket::Impl::CompleteMessage(const uint8_t* bytes, size_t length, bool text)
{
    // Done before the lock is taken, because ProtocolError locks the same mutex. Fragmented text
    // arrives here joined, so a character split across fragments is still accepted.
    if (text && !HostWebSocket_IsValidUtf8(bytes, length)) {
        ProtocolError(1007, "a text message is not valid UTF-8");
        return false;
    }
    std::lock_guard<std::mutex> lock(mutex);
    inbox.push_back(Message{std::vector<uint8_t>(bytes, bytes + length), text});
    inboxBytes += length;
    // A bound of 0 is off. The message that reaches the bound is still kept: with a limit of 100
    // the hundredth goes in and then reading stops.
    if ((config.maxWaitingMessages && inbox.size() >= config.maxWaitingMessages) ||
        (config.maxWaitingBytes && inboxBytes >= config.maxWaitingBytes))
        readingHeld = true;
    changed.notify_all();
    return true;
}

// Cuts the received bytes into frames; false once the connection is closing. While the inbox is
// at its bound the rest stays in in, for when the owner has taken enough.
bool HostWebSocket::Impl::ParseFrames()
{
    while (!closing) {
        if (ReadingHeld()) {
            // Tells Pump that bytes may be left in in or in the TLS layer, for which poll would
            // report nothing.
            stoppedAtBound = true;
            break;
        }
        const size_t avail = in.size() - inPos;
        // Each break on too few bytes leaves inPos at the frame's start, so the header is parsed
        // again once more has arrived.
        if (avail < 2) break;
        const uint8_t* p = in.data() + inPos;
        const bool fin = (p[0] & 0x80) != 0;
        const int opcode = p[0] & 0x0F;
        if (p[0] & 0x70) {
            ProtocolError(1002, "reserved bits set");
            return false;
        }
        // Only the client masks; a server frame with the mask bit set breaks the protocol.
        if (p[1] & 0x80) {
            ProtocolError(1002, "masked frame from the server");
            return false;
        }
        size_t head = 2;
        uint64_t length = p[1] & 0x7F;
        if (length == 126) {
            if (avail < 4) break;
            length = ((uint64_t)p[2] << 8) | p[3];
            head = 4;
        } else if (length == 127) {
            if (avail < 10) break;
            length = 0;
            // Eight bytes, high byte first; the protocol requires the top bit to be clear.
            for (int k = 0; k < 8; ++k) length = (length << 8) | p[2 + k];
            head = 10;
            if (length >> 63) {
                ProtocolError(1002, "invalid frame length");
                return false;
            }
        }
        if (opcode >= 8) {
            if (opcode > 10) {
                ProtocolError(1002, "unknown opcode " + std::to_string(opcode));
                return false;
            }
            // Control frames must fit in one frame of at most 125 bytes, which lets them come
            // between the fragments of a message.
            if (!fin || length > 125) {
                ProtocolError(1002, "fragmented or oversized control frame");
                return false;
            }
        } else {
            if (opcode > 2) {
                ProtocolError(1002, "unknown opcode " + std::to_string(opcode));
                return false;
            }
            const size_t joined = fragmenting ? fragment.size() : 0;
            // Written as a subtraction so that the sum cannot overflow: with a limit of 100 and 60
            // bytes joined, a frame of 50 fails as 60 > 50. The check runs on the header, before
            // the payload is collected.
            if (length > config.maxMessage || joined > config.maxMessage - length) {
                ProtocolError(1009, "a message of more than " + std::to_string(config.maxMessage) + " bytes");
                return false;
            }
        }
        if (avail - head < length) break;  // wait for the rest of the frame
        const uint8_t* payload = p + head;
        const size_t n = (size_t)length;
        // The frame counts as consumed, but its bytes stay in place until the loop has ended, so
        // payload remains valid in the cases below.
        inPos += head + n;
        switch (opcode) {
        case 0:
            if (!fragmenting) {
                ProtocolError(1002, "continuation frame without a message");
                return false;
            }
            fragment.insert(fragment.end(), payload, payload + n);
            if (fin) {
                // The fragment buffer is emptied before delivery, so the next message starts
                // fresh.
                fragmenting = false;
                std::vector<uint8_t> whole;
                whole.swap(fragment);
                if (!CompleteMessage(whole.data(), whole.size(), fragmentText)) return false;
            }
            break;
        case 1:
        case 2:
            if (fragmenting) {
                ProtocolError(1002, "new message inside a fragmented one");
                return false;
            }
            if (fin) {
                if (!CompleteMessage(payload, n, opcode == 1)) return false;
            } else {
                fragmenting = true;
                fragmentText = opcode == 1;
                fragment.assign(payload, payload + n);
            }
            break;
        case 8: {
            if (n == 1) {
                ProtocolError(1002, "close frame with a one-byte payload");
                return false;
            }
            // Payload bytes 0x03, 0xE8 give 1000. 1005 stands for a close without a status; it is
            // reported to the owner and not sent back.
            const int code = n >= 2 ? ((int)payload[0] << 8) | payload[1] : 1005;
            if (!closeSent) {
                // The reply echoes the status code, as RFC 6455 asks.
                AppendFrame(out, 8, payload, n >= 2 ? 2 : 0);
                closeSent = true;
            }
            closing = true;
            SetState(HostWebSocket_Closed, code);
            return false;
        }
        // A ping is answered with its own payload. The pong waits in out until Pump's next Flush.
        case 9: AppendFrame(out, 10, payload, n); break;
        default: break;  // pong
        }
    }
    if (inPos == in.size()) {
        in.clear();
        inPos = 0;
    } else if (inPos >= kReadChunk && inPos * 2 >= in.size()) {
        in.erase(in.begin(), in.begin() + (std::ptrdiff_t)inPos);
        inPos = 0;
    }
    return !closing;
}

// Writes queued bytes until the socket would block; false on an error.
bool HostWebSocket::Impl::Flush()
{
    while (outPos < out.size()) {
        int r = Write(out.data() + outPos, out.size() - outPos);
        if (r > 0) {
            outPos += (size_t)r;
            continue;
        }
        // Unwritten bytes stay in out from outPos; Pump sees them there and polls for the socket.
        if (r == kWantWrite || r == kWantRead) return true;
        return false;
    }
    out.clear();
    outPos = 0;
    return true;
}

// ---- the open connection ---------------------------------------------------------------------

// Reads and parses what the connection has until a read would block, the inbox reaches its bound
// or the connection is closing; false when the connection was lost (the state says so).
bool HostWebSocket::Impl::ReadAvailable(std::vector<uint8_t>& chunk)
{
    // Reads until the transport has nothing more, because decrypted bytes inside OpenSSL do not
    // make the socket readable and poll would not report them.
    for (;;) {
        if (ReadingHeld()) {
            stoppedAtBound = true;
            return true;
        }
        int n = Read(chunk.data(), chunk.size());
        if (n > 0) {
            in.insert(in.end(), chunk.data(), chunk.data() + n);
            // True here although the connection is closing: it is not lost, and Pump still has the
            // close frame to write.
            if (!ParseFrames()) return true;
            continue;
        }
        if (n == kWantRead || n == kWantWrite) return true;
        if (n == 0) Log("The server ended the connection without a close frame");
        else Log("Receiving failed: the connection was lost");
        SetState(HostWebSocket_Closed, 1006);
        return false;
    }
}

// The loop of the open connection: frame the outbox, write, take up held input, then sleep until
// the socket or a wake. Each way out leaves the state at Closed.
void HostWebSocket::Impl::Pump()
{
    std::vector<uint8_t> chunk(kReadChunk);
    ParseFrames();  // frames that came with the upgrade response
    for (;;) {
        bool stopNow = false;
        bool held = false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopNow = stop;
            held = readingHeld;
            if (!stopNow && !closing) {
                // Framing stops once closing is set, so no message can follow the close frame;
                // messages already in out go ahead of it.
                for (Message& m : outbox) AppendFrame(out, m.text ? 1 : 2, m.bytes.data(), m.bytes.size());
                framed += outbox.size();
                outbox.clear();
            }
        }
        if (stopNow) {
            // The owner is going: one attempt to say goodbye, without waiting.
            QueueClose(1000);
            Flush();
            SetState(HostWebSocket_Closed, 1000);
            return;
        }
        if (!Flush()) {
            if (!closing) Log("Sending failed: the connection was lost");
            SetState(HostWebSocket_Closed, 1006);
            return;
        }
        if (out.empty()) {
            std::lock_guard<std::mutex> lock(mutex);
            // Written means handed to the socket, not received by the peer.
            written = framed;
        }
        if (closing && outPos >= out.size()) return;
        if (stoppedAtBound && !held && !closing) {
            // The owner has taken enough: the bytes read before come first, then what the
            // connection (or TLS, which may hold a record already read) has meanwhile.
            stoppedAtBound = false;
            if (ParseFrames() && !ReadAvailable(chunk)) return;
            continue;
        }

        // While reading is held the socket is watched only for writing (a hang-up then shows as
        // a failed write); nothing is read, so the peer's sending waits in the socket buffers.
        const bool wantWrite = outPos < out.size() || (!held && readWantsWrite);
        short events = held ? 0 : POLLIN;
        if (wantWrite && !(held && writeWantsRead)) events |= POLLOUT;
        // A descriptor of -1 makes poll skip the entry. With events at 0 a hang-up would still be
        // reported and the loop would spin while reading is held.
        pollfd p[2] = {{events ? fd : -1, events, 0}, {wakeFd, POLLIN, 0}};
        // The timeout applies only while closing; otherwise the thread sleeps until something
        // happens.
        int r = poll(p, 2, closing ? 1000 : -1);
        if (r < 0) {
            if (errno == EINTR) continue;
            SetState(HostWebSocket_Closed, 1006);
            return;
        }
        if (r == 0) return;  // a close that could not be written within a second
        if (p[1].revents) DrainWake();
        if (closing || held) continue;
        // Errors and hang-ups go to the read too, which collects any last bytes and then finds out
        // how the connection ended.
        if (p[0].revents & (POLLIN | POLLHUP | POLLERR) || (readWantsWrite && (p[0].revents & POLLOUT)) ||
            (writeWantsRead && (p[0].revents & POLLIN))) {
            if (!ReadAvailable(chunk)) return;
        }
    }
}

// Runs once at the end of the thread, also after a connection that got only part of the way. The
// session goes before the context and the socket last, since SSL_shutdown still writes to it.
void HostWebSocket::Impl::Cleanup()
{
    if (ssl) {
        // Sends the TLS goodbye without waiting for the peer's.
        if (closeSent) tls.SSL_shutdown(ssl);
        tls.SSL_free(ssl);
        ssl = nullptr;
    }
    if (ctx) {
        tls.SSL_CTX_free(ctx);
        ctx = nullptr;
    }
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
    // The thread's OpenSSL error queue goes with it.
    if (g_tlsLoaded.load()) tls.ERR_clear_error();
}

void HostWebSocket::Impl::Run()
{
    // A write to a connection the peer has reset must not raise SIGPIPE (TLS writes go
    // through write(), which has no flag for it): the signal stays blocked on this thread.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

    // The order matters, and each step needs the one before; the first failure skips the rest. The
    // steps log their own reasons, so only the state is set here.
    bool open = ConnectTcp() && (!config.secure || StartTls()) && Upgrade();
    if (!open) {
        SetState(HostWebSocket_Failed);
    } else {
        SetState(HostWebSocket_Open);
        Pump();
    }
    Cleanup();
}

// ---- the owner's side ------------------------------------------------------------------------

HostWebSocket::HostWebSocket(const HostWebSocketConfig& config) : m_impl(std::make_unique<Impl>())
{
    Impl& m = *m_impl;
    // The configuration and the eventfd must be in place before the thread starts, as it uses both
    // without waiting.
    m.config = config;
    m.wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m.wakeFd < 0) {
        m.log.push_back("No event descriptor for the connection");
        m.state = HostWebSocket_Failed;
        // The client owns a given connection from the start, so it is closed even when no thread
        // will run. The object stays usable: State is Failed and Send returns false.
        if (m.config.connectedFd >= 0) close(m.config.connectedFd);
        return;
    }
    try {
        m.thread = std::thread([&m] { m.Run(); });
    } catch (...) {
        m.log.push_back("No thread for the connection");
        m.state = HostWebSocket_Failed;
        if (m.config.connectedFd >= 0) close(m.config.connectedFd);
    }
}

HostWebSocket::~HostWebSocket()
{
    Impl& m = *m_impl;
    {
        std::lock_guard<std::mutex> lock(m.mutex);
        // The flag is set before the wake, so the thread finds it whenever it looks.
        m.stop = true;
    }
    if (m.wakeFd >= 0) {
        uint64_t one = 1;
        (void)!write(m.wakeFd, &one, sizeof one);
    }
    // The descriptor is closed after the join, since the thread polls it until it ends.
    if (m.thread.joinable()) m.thread.join();
    if (m.wakeFd >= 0) close(m.wakeFd);
}

HostWebSocketState HostWebSocket::State() const
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->state;
}

HostWebSocketState HostWebSocket::WaitWhileConnecting(int timeoutMs)
{
    Impl& m = *m_impl;
    std::unique_lock<std::mutex> lock(m.mutex);
    // True once the state has left Connecting, which is what ends the wait.
    auto connecting = [&m] { return m.state != HostWebSocket_Connecting; };
    if (timeoutMs < 0) m.changed.wait(lock, connecting);
    else m.changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), connecting);
    // After a timeout this is still Connecting, which tells the caller that nothing was decided
    // yet.
    return m.state;
}

// True means queued, not sent; MessagesWritten tells how far the writing has come. Messages are
// refused before Open and after the end. A null pointer queues an empty message, whatever the
// length.
bool HostWebSocket::Send(const void* bytes, size_t length, bool text)
{
    Impl& m = *m_impl;
    {
        std::lock_guard<std::mutex> lock(m.mutex);
        if (m.state != HostWebSocket_Open) return false;
        const uint8_t* b = static_cast<const uint8_t*>(bytes);
        m.outbox.push_back(Message{std::vector<uint8_t>(b, b + (b ? length : 0)), text});
    }
    uint64_t one = 1;
    (void)!write(m.wakeFd, &one, sizeof one);
    return true;
}

// Returns at once, with false when nothing waits. Messages received before the connection ended
// can still be taken afterwards.
bool HostWebSocket::Receive(std::vector<uint8_t>& message, bool& text)
{
    Impl& m = *m_impl;
    std::lock_guard<std::mutex> lock(m.mutex);
    if (m.inbox.empty()) return false;
    // The caller's old buffer goes into the entry that is removed next, so the payload is not
    // copied and message.size() below is the received size.
    message.swap(m.inbox.front().bytes);
    text = m.inbox.front().text;
    m.inbox.pop_front();
    m.inboxBytes -= message.size();
    // Reading resumes at half, not just below the bound, so it does not switch with every message:
    // held at 100 messages, it goes on at 50, provided the bytes are at half too. A bound of 0 has
    // a half of 0, so that count must fall to 0.
    if (m.readingHeld && m.inbox.size() <= m.config.maxWaitingMessages / 2 && m.inboxBytes <= m.config.maxWaitingBytes / 2) {
        m.readingHeld = false;
        uint64_t one = 1;
        (void)!write(m.wakeFd, &one, sizeof one);
    }
    return true;
}

uint64_t HostWebSocket::MessagesWritten() const
{
    Impl& m = *m_impl;
    std::lock_guard<std::mutex> lock(m.mutex);
    return m.written;
}

// Both figures are read under one lock and so belong to the same moment.
void HostWebSocket::Waiting(size_t& messages, size_t& bytes) const
{
    Impl& m = *m_impl;
    std::lock_guard<std::mutex> lock(m.mutex);
    messages = m.inbox.size();
    bytes = m.inboxBytes;
}

// True also when the connection has failed or closed with an empty inbox, so the caller must still
// check what Receive returns. False means that the time ran out.
bool HostWebSocket::WaitForMessage(int timeoutMs)
{
    Impl& m = *m_impl;
    std::unique_lock<std::mutex> lock(m.mutex);
    auto ready = [&m] {
        return !m.inbox.empty() || m.state == HostWebSocket_Failed || m.state == HostWebSocket_Closed;
    };
    if (timeoutMs < 0) m.changed.wait(lock, ready);
    else m.changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
    return ready();
}

int HostWebSocket::ResponseStatus() const
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->status;
}

std::string HostWebSocket::ResponseBody() const
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->body;
}

std::string HostWebSocket::Protocol() const
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->protocol;
}

// Zero until the state is Closed; a connection that failed before opening keeps 0.
int HostWebSocket::CloseCode() const
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->closeCode;
}

// Hands out the oldest line and removes it. Lines stay available after the connection has ended,
// which is when the reason for a failure is usually wanted.
bool HostWebSocket::TakeLogLine(std::string& line)
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    if (m_impl->log.empty()) return false;
    line = std::move(m_impl->log.front());
    m_impl->log.pop_front();
    return true;
}

// ---- helpers ---------------------------------------------------------------------------------

std::vector<uint8_t> HostWebSocket_BuildClientFrame(const void* bytes, size_t length, bool text)
{
    std::vector<uint8_t> frame;
    // The same framing that Pump uses, with a fresh random key, so two calls with equal input give
    // different bytes.
    AppendFrame(frame, text ? 1 : 2, static_cast<const uint8_t*>(bytes), length);
    return frame;
}

void HostWebSocket_RandomKey(uint8_t key[4]) { RandomBytes(key, 4); }

// The value the server must answer with: the Base64 of the SHA-1 over the key text, not its
// decoded bytes, followed by the fixed string. The 20-byte digest gives 28 characters; the result
// is empty when OpenSSL cannot be opened.
std::string HostWebSocket_AcceptValue(const std::string& key)
{
    const std::string joined = key + kAcceptGuid;
    if (!LoadTls()) return std::string();
    uint8_t digest[20];
    tls.SHA1(reinterpret_cast<const unsigned char*>(joined.data()), joined.size(), digest);
    return Base64(digest, sizeof digest);
}

// Walks the text one character at a time: the lead byte gives the length, the following bytes are
// checked and decoded, and the code point is then tested for its range. Empty input is valid.
bool HostWebSocket_IsValidUtf8(const uint8_t* s, size_t n)
{
    size_t k = 0;
    while (k < n) {
        const uint8_t c = s[k];
        if (c < 0x80) {
            ++k;
            continue;
        }
        size_t extra;
        uint32_t cp;
        // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII
        // characters.
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // Catches a character cut off at the end before its bytes are read: with two bytes left
        // and two more needed, 2 <= 2 fails.
        if (n - k <= extra) return false;
        for (size_t j = 1; j <= extra; ++j) {
            if ((s[k + j] & 0xC0) != 0x80) return false;
            // Each following byte adds six bits: E2 82 AC goes 0x02, 0x82, 0x20AC.
            cp = (cp << 6) | (s[k + j] & 0x3F);
        }
        // Refuses overlong forms, surrogates and values past the last code point: E0 80 80 decodes
        // to 0, ED A0 80 to 0xD800 and F4 90 80 80 to 0x110000.
        if ((extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        k += extra + 1;
    }
    return true;
}
