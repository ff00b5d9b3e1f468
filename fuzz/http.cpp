// An HTTP response as a server sends it, read by http_request: the status, the header block
// turned into the response-headers map, and the body as text or into a buffer. The input's
// bytes (after the first, which picks text or buffer) are the whole answer on every connection
// the transfer makes. The transfers connect to an abstract Unix socket of the target's own,
// where the target's loop takes each connection, writes the answer and ends the stream: the
// bytes go through the transfer's own receive path without a server or a thread of its own.
// (The http test group runs the same path against a loopback server.)
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Files/Code/Code_Support.h"
#include "Files/IO/Http_Transfer.h"
#include "Files/Networking/AsyncEvent.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Host/Http/Host_Http.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/FuzzTarget.h"

namespace {
bool g_fired = false;

// The listening socket, made once: -1 when it could not be made.
int Listener(std::string* name)
{
    static std::string socketName = "zk-fuzz-http-" + std::to_string(getpid());
    static int fd = [] {
        const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::memcpy(a.sun_path + 1, socketName.data(), socketName.size());
        const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + socketName.size());
        if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&a), length) != 0 || listen(s, 16) != 0) {
            if (s >= 0) close(s);
            return -1;
        }
        return s;
    }();
    *name = socketName;
    return fd;
}

// Answers every connection waiting on the listener.
void Answer(int listener, const std::string& answer, std::vector<int>& peers)
{
    for (;;) {
        const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        size_t at = 0;
        while (at < answer.size()) {
            pollfd p{fd, POLLOUT, 0};
            if (poll(&p, 1, 1000) <= 0) break;
            const ssize_t n = send(fd, answer.data() + at, answer.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n <= 0 && errno != EAGAIN && errno != EINTR) break;
            if (n > 0) at += static_cast<size_t>(n);
        }
        shutdown(fd, SHUT_WR);
        peers.push_back(fd);
    }
}

void Fired(int32_t)
{
    // The completion's map and its headers map are read whole, as a game would.
    if (DsMap_Get(g_DsAsyncLoadIndex)) {
        Fuzz_Call("json_encode", {FuzzVal(g_DsAsyncLoadIndex)});
        FuzzVal status = Fuzz_Call("ds_map_find_value", {FuzzVal(g_DsAsyncLoadIndex), FuzzVal("status")});
        if (status.Real() != 1) g_fired = true;
        FuzzVal headers = Fuzz_Call("ds_map_find_value", {FuzzVal(g_DsAsyncLoadIndex), FuzzVal("response_headers")});
        if (DsMap_Get(static_cast<int>(headers.Real()))) Fuzz_Call("json_encode", {headers});
    }
}
}  // namespace

ZK_FUZZ_TARGET(http)
{
    if (size < 1) return 0;
    Fuzz_Init();
    static bool ready = [] {
        std::string error;
        return HostHttp_Init(&error);
    }();
    std::string name;
    const int listener = Listener(&name);
    if (!ready || listener < 0) return 0;
    const std::string answer(reinterpret_cast<const char*>(data + 1), size - 1);
    HostHttp_SetTestSocket(name.c_str());
    AsyncEvent_SetFireHandler(Fired);
    g_fired = false;
    FuzzVal target = (data[0] & 1) ? Fuzz_Call("buffer_create", {FuzzVal(0), FuzzVal(1), FuzzVal(1)}) : FuzzVal("");
    // The address only goes into the request: the connection is the test socket's.
    FuzzVal id = Fuzz_Call("http_request", {FuzzVal("http://127.0.0.1:9/fuzz"), FuzzVal("GET"), FuzzVal(-1), target});
    // The transfer ends at the end of the answer; the completion fires on a dispatch pass after.
    std::vector<int> peers;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (id.Real() >= 0 && !g_fired && std::chrono::steady_clock::now() < end) {
        Answer(listener, answer, peers);
        ProcessHttpRequests();
        if (!g_fired) {
            pollfd p{listener, POLLIN, 0};
            poll(&p, 1, 1);
        }
    }
    HTTP_FinishPending();
    HostHttp_SetTestSocket(nullptr);
    AsyncEvent_SetFireHandler(nullptr);
    for (int fd : peers) close(fd);
    Fuzz_EndInput();
    return 0;
}
