// An HTTP response as a server sends it, read by http_request: the status, the header block
// turned into the response-headers map, and the body as text or into a buffer. A loopback
// server answers every request with the input's bytes (after the first, which picks text or
// buffer) and closes the connection.
#include <chrono>
#include <mutex>
#include <thread>

#include "Files/Code/Code_Support.h"
#include "Files/IO/Http_Transfer.h"
#include "Files/Networking/AsyncEvent.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Host/Http/Host_Http.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/FuzzTarget.h"
#include "tests/support/LoopbackHttpServer.h"

namespace {
std::mutex g_lock;
std::string g_answer;
bool g_fired = false;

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

testpeer::LoopbackHttpServer& Server()
{
    static testpeer::LoopbackHttpServer* server = new testpeer::LoopbackHttpServer(
        [](const testpeer::HttpExchange&, testpeer::HttpConnection& connection) {
            std::string answer;
            {
                std::lock_guard<std::mutex> hold(g_lock);
                answer = g_answer;
            }
            connection.Send(answer);
        });
    return *server;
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
    if (!ready || !Server().Ok()) return 0;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        g_answer.assign(reinterpret_cast<const char*>(data + 1), size - 1);
    }
    AsyncEvent_SetFireHandler(Fired);
    g_fired = false;
    const std::string url = Server().Url("/fuzz");
    FuzzVal target = (data[0] & 1) ? Fuzz_Call("buffer_create", {FuzzVal(0), FuzzVal(1), FuzzVal(1)}) : FuzzVal("");
    FuzzVal id = Fuzz_Call("http_request", {FuzzVal(url), FuzzVal("GET"), FuzzVal(-1), target});
    // The transfer ends when the server closes the connection; the completion fires on a
    // dispatch pass after that.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (id.Real() >= 0 && !g_fired && std::chrono::steady_clock::now() < end) {
        ProcessHttpRequests();
        if (!g_fired) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    HTTP_FinishPending();
    AsyncEvent_SetFireHandler(nullptr);
    Fuzz_EndInput();
    return 0;
}
