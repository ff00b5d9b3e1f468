// An HTTP response as a server sends it, read by http_request: the status, the header block
// turned into the response-headers map, and the body as text or into a buffer. The input's
// bytes (after the first, which picks text or buffer) are the whole answer on every connection
// the transfer makes: each connection is one end of a socket pair whose other end already holds
// the answer and is shut for writing, so the bytes go through the transfer's own receive path
// without a server. (The http test group runs the same path against a loopback server.)
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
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
std::mutex g_lock;
std::string g_answer;
std::vector<int> g_peers;  // the answering ends, closed once the transfer is over
bool g_fired = false;

// Called on the transfer's thread for each connection.
int Connection(void*)
{
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return -1;
    std::lock_guard<std::mutex> hold(g_lock);
    // The answer is at most a few tens of kilobytes: it fits the pair's buffer at once.
    size_t at = 0;
    while (at < g_answer.size()) {
        const ssize_t n = send(pair[1], g_answer.data() + at, g_answer.size() - at, MSG_NOSIGNAL);
        if (n <= 0) break;
        at += static_cast<size_t>(n);
    }
    shutdown(pair[1], SHUT_WR);
    g_peers.push_back(pair[1]);
    return pair[0];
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
    if (!ready) return 0;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        g_answer.assign(reinterpret_cast<const char*>(data + 1), size - 1);
    }
    HostHttp_SetConnectionSource(Connection, nullptr);
    AsyncEvent_SetFireHandler(Fired);
    g_fired = false;
    FuzzVal target = (data[0] & 1) ? Fuzz_Call("buffer_create", {FuzzVal(0), FuzzVal(1), FuzzVal(1)}) : FuzzVal("");
    // The address is never connected to: the connection source stands in for it.
    FuzzVal id = Fuzz_Call("http_request", {FuzzVal("http://127.0.0.1:9/fuzz"), FuzzVal("GET"), FuzzVal(-1), target});
    // The transfer ends at the end of the answer; the completion fires on a dispatch pass after.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (id.Real() >= 0 && !g_fired && std::chrono::steady_clock::now() < end) {
        ProcessHttpRequests();
        if (!g_fired) std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    HTTP_FinishPending();
    HostHttp_SetConnectionSource(nullptr, nullptr);
    AsyncEvent_SetFireHandler(nullptr);
    {
        std::lock_guard<std::mutex> hold(g_lock);
        for (int fd : g_peers) close(fd);
        g_peers.clear();
    }
    Fuzz_EndInput();
    return 0;
}
