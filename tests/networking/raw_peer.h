// A raw TCP peer on 127.0.0.1 for the network tests: it connects to a port, or listens on one
// and accepts, and sends and reads exact bytes. While it waits it keeps the engine's frame
// going (the pump given), so the engine side on the same thread makes progress.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>

namespace net_test {

class RawPeer {
public:
    explicit RawPeer(std::function<void()> pump) : m_pump(std::move(pump)) {}
    ~RawPeer() { Close(); }
    RawPeer(const RawPeer&) = delete;
    RawPeer& operator=(const RawPeer&) = delete;

    bool Connect(int port)
    {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = Loopback(port);
        if (connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
        int one = 1;
        setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return true;
    }
    // Listens on an OS-chosen port; returns it.
    int Listen()
    {
        m_listen = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = Loopback(0);
        socklen_t len = sizeof a;
        if (bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(m_listen, 4) != 0) return 0;
        getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
        return ntohs(a.sin_port);
    }
    bool Accept(int timeoutMs = 10000)
    {
        const auto deadline = Deadline(timeoutMs);
        while (!Past(deadline))
            if (WaitReadable(m_listen, 1)) {
                m_fd = accept(m_listen, nullptr, nullptr);
                return m_fd >= 0;
            }
        return false;
    }
    bool Send(const std::string& bytes)
    {
        return send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == (ssize_t)bytes.size();
    }
    // Exactly n bytes (fewer when the connection ends or the time runs out).
    std::string Read(size_t n, int timeoutMs = 10000)
    {
        std::string out;
        const auto deadline = Deadline(timeoutMs);
        while (out.size() < n && !Past(deadline)) {
            if (!WaitReadable(m_fd, 1)) continue;
            char buffer[65536];
            ssize_t r = recv(m_fd, buffer, std::min(sizeof buffer, n - out.size()), 0);
            if (r <= 0) break;
            out.append(buffer, (size_t)r);
        }
        return out;
    }
    // Everything up to and including the text.
    std::string ReadUntil(const std::string& text, int timeoutMs = 10000)
    {
        std::string out;
        const auto deadline = Deadline(timeoutMs);
        while (out.find(text) == std::string::npos && !Past(deadline)) {
            if (!WaitReadable(m_fd, 1)) continue;
            char c;
            if (recv(m_fd, &c, 1, 0) != 1) break;
            out += c;
        }
        return out;
    }
    // True once the other side has closed (everything it sent before is discarded).
    bool WaitClosed(int timeoutMs = 10000)
    {
        const auto deadline = Deadline(timeoutMs);
        while (!Past(deadline)) {
            if (!WaitReadable(m_fd, 1)) continue;
            char buffer[4096];
            ssize_t r = recv(m_fd, buffer, sizeof buffer, 0);
            if (r <= 0) return true;
        }
        return false;
    }
    void Close()
    {
        if (m_fd >= 0) close(m_fd);
        if (m_listen >= 0) close(m_listen);
        m_fd = m_listen = -1;
    }
    int Fd() const { return m_fd; }

private:
    static sockaddr_in Loopback(int port)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons((uint16_t)port);
        return a;
    }
    static std::chrono::steady_clock::time_point Deadline(int ms)
    {
        return std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    }
    static bool Past(std::chrono::steady_clock::time_point t) { return std::chrono::steady_clock::now() > t; }
    // Pumps the engine once, then waits up to ms for the descriptor.
    bool WaitReadable(int fd, int ms)
    {
        if (m_pump) m_pump();
        pollfd p{fd, POLLIN, 0};
        return poll(&p, 1, ms) > 0;
    }

    std::function<void()> m_pump;
    int m_fd = -1;
    int m_listen = -1;
};

}  // namespace net_test
