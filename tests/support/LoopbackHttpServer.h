// A small HTTP/1.1 server on 127.0.0.1 for tests of HTTP clients: it listens on a port the
// system picks, reads each request whole (one request per connection) and hands it to the
// test's handler on a thread of its own, which answers with raw bytes, so a test can send
// exactly the response it needs: chunked, cut short, slow, or not at all. With TLS on it
// serves HTTPS with a self-signed certificate made at start-up.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace testpeer {

// One request as received.
struct HttpExchange {
    std::string method;   // the verb
    std::string target;   // path and query as sent
    std::vector<std::pair<std::string, std::string>> headers;  // in order, as spelled
    std::string body;     // by Content-Length
    std::string rawHead;  // request line and header lines as received

    // The first header of that name (any letter case); "" when absent.
    std::string Header(const std::string& name) const;
    bool HasHeader(const std::string& name) const;
    // Number of headers of that name (any letter case).
    int CountHeader(const std::string& name) const;
};

// The connection a handler answers on.
class HttpConnection {
public:
    virtual ~HttpConnection() = default;
    // Sends bytes; false when the peer is gone.
    virtual bool Send(const std::string& bytes) = 0;
};

using HttpHandler = std::function<void(const HttpExchange& request, HttpConnection& connection)>;

// A complete response: status line, the given headers, Content-Length, "Connection: close" and
// the body.
std::string HttpResponse(int status, const std::string& body,
                         const std::vector<std::pair<std::string, std::string>>& headers = {});
// One chunk of a chunked body ("" gives the last chunk).
std::string HttpChunk(const std::string& data);

// A gate a handler waits at until the test opens it (no fixed waits).
class Gate {
public:
    void Open();
    // Waits until open; false after timeoutMs.
    bool Wait(int timeoutMs = 20000);

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_open = false;
};

class LoopbackHttpServer {
public:
    explicit LoopbackHttpServer(HttpHandler handler, bool tls = false);
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    bool Ok() const { return m_port > 0; }
    int Port() const { return m_port; }
    // "http://127.0.0.1:<port>" (or https) followed by path.
    std::string Url(const std::string& path) const;
    // Every request received so far, in arrival order.
    std::vector<HttpExchange> Received();
    int RequestCount();
    // Waits until at least n requests have arrived; false after timeoutMs.
    bool WaitForRequests(int n, int timeoutMs = 20000);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    int m_port = 0;
    bool m_tls = false;
};

}  // namespace testpeer
