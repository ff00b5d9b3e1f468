// Round trips of 1 KB binary messages between the engine's WebSocket client and a WebSocket echo
// server on 127.0.0.1 (tests/support/ws_peer.py). bench/websocket_compare.py starts the server,
// names its port in ZK_WS_BENCH_PORT and times Python's websockets client against the same
// server; without the variable the benchmark starts the server itself.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "Host/WebSocket/Host_WebSocket.h"

namespace {

// The echo server this process started (killed at exit), and its port.
pid_t g_server = -1;

void StopServer()
{
    if (g_server > 0) {
        kill(g_server, SIGTERM);
        waitpid(g_server, nullptr, 0);
        g_server = -1;
    }
}

int ServerPort()
{
    static int port = [] {
        if (const char* text = std::getenv("ZK_WS_BENCH_PORT")) return std::atoi(text);
        std::string script = __FILE__;
        script = script.substr(0, script.rfind('/')) + "/../tests/support/ws_peer.py";
        int fds[2];
        if (pipe(fds) != 0) return 0;
        g_server = fork();
        if (g_server == 0) {
            dup2(fds[1], 1);
            close(fds[0]);
            execlp("/usr/bin/python3", "python3", script.c_str(), (char*)nullptr);
            _exit(127);
        }
        close(fds[1]);
        std::atexit(StopServer);
        FILE* out = fdopen(fds[0], "r");
        int found = 0;
        char line[128];
        if (out && std::fgets(line, sizeof line, out)) std::sscanf(line, "PORT %d", &found);
        return found;
    }();
    return port;
}

void BM_WebSocket_RoundTrip1K(benchmark::State& state)
{
    const int port = ServerPort();
    if (port <= 0) {
        state.SkipWithError("no WebSocket echo server");
        return;
    }
    HostWebSocketConfig config;
    config.host = "127.0.0.1";
    config.port = (uint16_t)port;
    HostWebSocket client(config);
    if (client.WaitWhileConnecting(10000) != HostWebSocket_Open) {
        state.SkipWithError("the connection did not open");
        return;
    }
    const std::vector<uint8_t> message(1024, 0x5A);
    std::vector<uint8_t> reply;
    bool text = false;
    for (auto _ : state) {
        client.Send(message.data(), message.size(), false);
        while (!client.Receive(reply, text)) {
            if (!client.WaitForMessage(10000) || client.State() != HostWebSocket_Open) {
                state.SkipWithError("the echo did not come back");
                return;
            }
        }
        benchmark::DoNotOptimize(reply.data());
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * 2 * (int64_t)message.size());
}
BENCHMARK(BM_WebSocket_RoundTrip1K)->UseRealTime()->MinTime(2.0);

}  // namespace
