// Transfers to the test socket (the fuzz target's way in): answers given on an abstract Unix
// socket reach the sink as they do from a server, a redirect takes a new connection, a short
// answer fails the read, and nothing listening fails the connection.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Host/Http/Host_Http.h"

namespace {

// Body pieces are appended in order of arrival, so a body delivered in several parts still
// compares as one string. A later status replaces an earlier one, and 0 remains when no headers
// come.
struct Sink : HostHttpSink {
    int status = 0;
    std::string body;
    void OnHeaders(int s, const std::string&) override { status = s; }
    bool OnBody(const uint8_t* data, size_t length) override
    {
        body.append(reinterpret_cast<const char*>(data), length);
        return true;
    }
};

// A listening abstract Unix socket; -1 on failure.
int Listen(const std::string& name)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // The first byte of sun_path stays zero from the initializer, which is what makes the name
    // abstract: no file appears and nothing has to be unlinked.
    std::memcpy(a.sun_path + 1, name.data(), name.size());
    // An abstract name is compared over its whole given length, so the length stops after the last
    // character; sizeof would add trailing zeros and bind a different name.
    const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), length) != 0 || listen(fd, 8) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    return fd;
}

TEST(HttpTestSocket, AnswersOnTheTestSocketReachTheSink)
{
    std::string error;
    ASSERT_TRUE(HostHttp_Init(&error)) << error;
    struct Case {
        const char* name;
        std::vector<std::string> answers;  // one per connection; none: nothing listens
        HostHttpStage stage;
        int status;
        std::string body;
    } cases[] = {
        {"a plain answer", {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX-Key: v\r\n\r\nhello"}, HOSTHTTP_OK, 200, "hello"},
        {"a redirect takes a second connection",
         {"HTTP/1.1 302 Found\r\nLocation: /next\r\nContent-Length: 0\r\n\r\n",
          "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"},
         HOSTHTTP_OK, 200, "abc"},
        {"an answer cut short", {"HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nhalf"}, HOSTHTTP_FAILED_READ, 200, "half"},
        {"nothing listening", {}, HOSTHTTP_FAILED_SEND, 0, ""},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "zk-http-test-" + std::to_string(getpid()) + "-" + std::to_string(round++);
        const int listener = c.answers.empty() ? -1 : Listen(name);
        ASSERT_TRUE(c.answers.empty() || listener >= 0);
        HostHttp_SetTestSocket(name.c_str());
        Sink sink;
        HostHttpResult result;
        std::atomic<bool> done{false};
        // The transfer blocks its own thread while this one plays the server. The sink and the
        // result belong to the outer scope and are read only after the join.
        std::thread transfer([&] {
            HostHttpRequest request;
            request.url = "http://127.0.0.1:9/first";
            request.connectTimeoutMs = 5000;
            HostHttp_Perform(request, &sink, &result);
            done = true;
        });
        // Each connection gets the next answer and the end of the stream.
        size_t answered = 0;
        std::vector<int> peers;
        while (!done && listener >= 0) {
            pollfd p{listener, POLLIN, 0};
            // The short wait lets the loop notice done. Once the answers are used up, further
            // connections are not accepted, so answered cannot pass the number of answers.
            if (poll(&p, 1, 20) <= 0 || answered >= c.answers.size()) continue;
            const int fd = accept(listener, nullptr, nullptr);
            if (fd < 0) continue;
            const std::string& text = c.answers[answered++];
            EXPECT_EQ(send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
            // Ending only the sending side gives the client an end of stream: in the short case 9
            // bytes are promised and 4 arrive. The descriptor stays open until after the join,
            // because closing it with the request still unread could reset the connection and lose
            // the answer.
            shutdown(fd, SHUT_WR);
            peers.push_back(fd);
        }
        transfer.join();
        HostHttp_SetTestSocket(nullptr);
        for (int fd : peers) close(fd);
        if (listener >= 0) close(listener);
        EXPECT_EQ(result.stage, c.stage) << result.errorText;
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(sink.body, c.body);
        EXPECT_EQ(answered, c.answers.size());
    }
}

}  // namespace
