// The loopback HTTP test server: an accept thread, one thread per connection, and a
// self-signed certificate made with OpenSSL for HTTPS.
#include "tests/support/LoopbackHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <thread>

namespace testpeer {

namespace {

// Changes only the ASCII letters A to Z, so header names compare the same in whatever locale the
// test runs.
std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
    return s;
}

// A self-signed certificate for 127.0.0.1, valid for an hour.
SSL_CTX* MakeTlsContext() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    SSL_CTX* ctx = nullptr;
    if (key && cert) {
        // The X.509 version field counts from zero, so 2 means a version 3 certificate.
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert), 0);
        X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
        X509_set_pubkey(cert, key);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1,
                                   -1, 0);
        // Issuer and subject are the same name and the key signs its own certificate, which is
        // what makes it self-signed: a client has to trust this very certificate or turn
        // verification off.
        X509_set_issuer_name(cert, name);
        if (X509_sign(cert, key, EVP_sha256()) > 0) {
            ctx = SSL_CTX_new(TLS_server_method());
            if (ctx && (SSL_CTX_use_certificate(ctx, cert) != 1 || SSL_CTX_use_PrivateKey(ctx, key) != 1)) {
                SSL_CTX_free(ctx);
                ctx = nullptr;
            }
        }
    }
    // The context holds its own references to the certificate and key, so both are released here
    // on success and failure alike. Both free functions accept null.
    X509_free(cert);
    EVP_PKEY_free(key);
    return ctx;
}

// Borrows the socket and the TLS session and closes neither: Finish does that after the handler
// returns. It lives on the stack of Serve, so a handler must not keep the reference past its
// return.
class Connection : public HttpConnection {
public:
    Connection(int fd, SSL* ssl) : m_fd(fd), m_ssl(ssl) {}
    bool Send(const std::string& bytes) override {
        size_t done = 0;
        while (done < bytes.size()) {
            // One call may take only part of the bytes, so the loop goes on from done until
            // everything is out. MSG_NOSIGNAL covers the plain socket; SSL_write has no such flag
            // and relies on SIGPIPE being ignored.
            long n = m_ssl ? SSL_write(m_ssl, bytes.data() + done, (int)(bytes.size() - done))
                           : (long)::send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += (size_t)n;
        }
        return true;
    }
    // Reads some bytes; 0 at the end or on an error.
    long Receive(char* into, size_t size) {
        long n = m_ssl ? SSL_read(m_ssl, into, (int)size) : (long)::recv(m_fd, into, size, 0);
        // An error and an orderly end both become 0, so ReadRequest has a single case to stop on.
        return n > 0 ? n : 0;
    }

private:
    int m_fd;
    SSL* m_ssl;
};

}  // namespace

std::string HttpExchange::Header(const std::string& name) const {
    std::string want = Lower(name);
    for (const auto& [k, v] : headers)
        if (Lower(k) == want) return v;
    return "";
}

bool HttpExchange::HasHeader(const std::string& name) const { return CountHeader(name) > 0; }

int HttpExchange::CountHeader(const std::string& name) const {
    std::string want = Lower(name);
    int n = 0;
    for (const auto& [k, v] : headers)
        if (Lower(k) == want) ++n;
    return n;
}

// HttpResponse(200, "hi") gives "HTTP/1.1 200 Status", Content-Length: 2, Connection: close, a
// blank line and "hi". Given headers come before the two fixed ones and are not checked for
// duplicates of them.
std::string HttpResponse(int status, const std::string& body,
                         const std::vector<std::pair<std::string, std::string>>& headers) {
    std::string out = "HTTP/1.1 " + std::to_string(status) + " Status\r\n";
    for (const auto& [k, v] : headers) out += k + ": " + v + "\r\n";
    out += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    return out + body;
}

// The size line is hexadecimal, without a prefix: 16 bytes of data are announced as "10". Empty
// data gives "0" and two line ends, which ends a chunked body without trailers.
std::string HttpChunk(const std::string& data) {
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    return size + data + "\r\n";
}

void Gate::Open() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_open = true;
    m_changed.notify_all();
}

bool Gate::Wait(int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_lock);
    // The predicate makes a gate opened before the wait return at once and ignores spurious
    // wake-ups. Nothing sets m_open back, so one Open lets through every later waiter too.
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_open; });
}

struct LoopbackHttpServer::Impl {
    HttpHandler handler;
    SSL_CTX* tls = nullptr;
    int listenFd = -1;
    std::atomic<bool> stopping{false};
    std::thread acceptThread;
    std::mutex lock;  // guards everything below
    std::condition_variable changed;
    std::vector<std::thread> workers;
    std::set<int> open;  // connection sockets still open
    std::vector<HttpExchange> received;

    void AcceptLoop() {
        while (!stopping.load()) {
            int fd = ::accept(listenFd, nullptr, nullptr);
            if (fd < 0) {
                if (stopping.load()) return;
                continue;
            }
            std::lock_guard<std::mutex> guard(lock);
            // The destructor may have set stopping after accept returned. Such a socket is closed
            // here and gets no worker.
            if (stopping.load()) {
                ::close(fd);
                return;
            }
            open.insert(fd);
            // The socket is entered in open and its thread in workers under one lock, so the
            // destructor sees both or neither.
            workers.emplace_back([this, fd] { Serve(fd); });
        }
    }

    void Serve(int fd) {
        SSL* ssl = nullptr;
        if (tls) {
            ssl = SSL_new(tls);
            SSL_set_fd(ssl, fd);
            if (SSL_accept(ssl) != 1) {
                // OpenSSL queues errors per thread; a failed handshake, such as a client refusing
                // the certificate, is dropped and never counts as a request.
                ERR_clear_error();
                Finish(fd, ssl);
                return;
            }
        }
        Connection connection(fd, ssl);
        HttpExchange exchange;
        if (ReadRequest(connection, exchange)) {
            {
                // The request is recorded before the handler runs, so WaitForRequests can return
                // while the handler is still held at a Gate. The lock is released first, because a
                // handler may take long or call the server's own methods.
                std::lock_guard<std::mutex> guard(lock);
                received.push_back(exchange);
                changed.notify_all();
            }
            handler(exchange, connection);
        }
        Finish(fd, ssl);
    }

    // The one place where a connection ends, reached from both exits of Serve. The TLS close
    // notice goes out first, then the write side is shut, then the socket is closed.
    void Finish(int fd, SSL* ssl) {
        if (ssl) {
            SSL_shutdown(ssl);
            SSL_free(ssl);
        }
        ::shutdown(fd, SHUT_WR);
        std::lock_guard<std::mutex> guard(lock);
        // Erasing and closing under the lock keeps the destructor from shutting down a descriptor
        // number that the system has already given to something else.
        open.erase(fd);
        ::close(fd);
    }

    static bool ReadRequest(Connection& c, HttpExchange& out) {
        std::string data;
        char chunk[4096];
        size_t headEnd;
        while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
            // A head that has not ended after about 1 MiB is given up, so a client that never
            // sends the blank line cannot grow data without bound.
            if (data.size() > 1 << 20) return false;
            long n = c.Receive(chunk, sizeof chunk);
            if (n <= 0) return false;
            data.append(chunk, (size_t)n);
        }
        // The two extra bytes keep the line end of the last header but leave out the blank line.
        out.rawHead = data.substr(0, headEnd + 2);
        size_t lineEnd = data.find("\r\n");
        std::string requestLine = data.substr(0, lineEnd);
        size_t s1 = requestLine.find(' '), s2 = requestLine.rfind(' ');
        // The target lies between the first and the last space: in "GET /a HTTP/1.1" these are at
        // 3 and 6, which gives "/a". With no space, or only one, the request is rejected.
        if (s1 == std::string::npos || s2 == s1) return false;
        out.method = requestLine.substr(0, s1);
        out.target = requestLine.substr(s1 + 1, s2 - s1 - 1);
        size_t at = lineEnd + 2;
        while (at < headEnd) {
            // A line end is always found, since at is below headEnd and the last header line ends
            // exactly there.
            size_t end = data.find("\r\n", at);
            std::string line = data.substr(at, end - at);
            size_t colon = line.find(':');
            if (colon != std::string::npos) {
                size_t v = colon + 1;
                while (v < line.size() && line[v] == ' ') ++v;
                out.headers.emplace_back(line.substr(0, colon), line.substr(v));
            }
            at = end + 2;
        }
        // Without a Content-Length header the empty string parses as 0, and no body is waited for.
        size_t length = (size_t)std::strtoull(out.Header("Content-Length").c_str(), nullptr, 10);
        // The reads for the head may already have taken in some or all of the body; only the
        // remainder is read below.
        out.body = data.substr(headEnd + 4);
        while (out.body.size() < length) {
            long n = c.Receive(chunk, sizeof chunk);
            if (n <= 0) return false;
            out.body.append(chunk, (size_t)n);
        }
        return true;
    }
};

// Every failure returns early with m_port still 0, which is how Ok() reports it; no thread is
// running then.
LoopbackHttpServer::LoopbackHttpServer(HttpHandler handler, bool tls) : m_impl(new Impl), m_tls(tls) {
    // This applies to the whole process, not only to this server: writing to a closed connection
    // then fails with an error instead of ending the test.
    signal(SIGPIPE, SIG_IGN);
    m_impl->handler = std::move(handler);
    if (tls && !(m_impl->tls = MakeTlsContext())) return;
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free one; getsockname reads back which it was.
    address.sin_port = 0;
    socklen_t size = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 64) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        ::close(fd);
        return;
    }
    m_impl->listenFd = fd;
    m_port = ntohs(address.sin_port);
    // Started last, when listenFd is set and the socket is listening, because the loop uses both
    // straight away.
    m_impl->acceptThread = std::thread([impl = m_impl.get()] { impl->AcceptLoop(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
    m_impl->stopping.store(true);
    if (m_impl->listenFd >= 0) {
        ::shutdown(m_impl->listenFd, SHUT_RDWR);
        // shutdown wakes the blocked accept. Joining this thread before the workers are collected
        // ensures that none is added afterwards.
        if (m_impl->acceptThread.joinable()) m_impl->acceptThread.join();
        ::close(m_impl->listenFd);
    }
    // The threads are moved out and joined without the lock, since each needs it in Finish and
    // would otherwise deadlock with this destructor. A handler still waiting at a Gate holds up
    // the join until it returns.
    std::vector<std::thread> workers;
    {
        std::lock_guard<std::mutex> guard(m_impl->lock);
        // Connections still reading a request are woken; handlers are expected to have returned.
        for (int fd : m_impl->open) ::shutdown(fd, SHUT_RDWR);
        workers.swap(m_impl->workers);
    }
    for (std::thread& t : workers) t.join();
    if (m_impl->tls) SSL_CTX_free(m_impl->tls);
}

std::string LoopbackHttpServer::Url(const std::string& path) const {
    return std::string(m_tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_port) + path;
}

std::vector<HttpExchange> LoopbackHttpServer::Received() {
    // The copy is made under the lock, so the caller can go through it while further requests
    // arrive.
    std::lock_guard<std::mutex> guard(m_impl->lock);
    return m_impl->received;
}

int LoopbackHttpServer::RequestCount() {
    std::lock_guard<std::mutex> guard(m_impl->lock);
    return (int)m_impl->received.size();
}

bool LoopbackHttpServer::WaitForRequests(int n, int timeoutMs) {
    std::unique_lock<std::mutex> guard(m_impl->lock);
    return m_impl->changed.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                                    [&] { return (int)m_impl->received.size() >= n; });
}

}  // namespace testpeer
