// A burst of small WebSocket messages that waits inside the client while a frame is busy, then
// reaches the scripts: the runner on a data file against the WebSocket peer of the tests
// (tests/support/ws_peer.py). The game sends "burst:N", keeps one frame busy for three seconds
// (the connection reads ahead meanwhile, up to what may wait in it), then counts the messages
// frame by frame. Each frame that took data prints how many it took, the time from Begin Step to
// Step (the socket poll) and from Step to End Step (the dispatch and the scripts' handlers).
// Counters: the longest such frame (poll + handlers, ms), the messages of the first frame after
// the busy one, and the poll's and the handlers' microseconds a message.
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "tests/support/BytecodeAssembler.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/NetGame.h"
#include "tests/support/PeerProcess.h"

namespace {

using namespace netgame;

std::string BuildGame(const std::string& dir, const std::string& url, int burst)
{
    datafile::DataFileWriter w;
    WriteNetGameTables(w, "FloodBench", {{0, 0, 0}, {7, 68, 1}, {3, 1, 2}, {3, 0, 3}, {3, 2, 4}});

    VMAssembler create("ksl_Object_obj_net_Create_0");
    for (const char* name : {"n", "got", "done", "wait", "t0", "tp"}) Real(create, 0).Pop(-1, name, VMT_VAR);
    CreateAndConnect(create, 6, url);
    create.Exit();
    bytecode::AddCode(w, create);

    VMAssembler net("ksl_Object_obj_net_Other_68_0");
    AsyncValue(net, "type").Pop(-1, "t", VMT_VAR);
    If(net, "t", 3, 4, [&](VMAssembler& a) {
        // send "burst:N"; wait = get_timer() + 3 s
        SendText(a, "burst:" + std::to_string(burst));
        WaitFor(a, 3e6);
    });
    If(net, "t", 3, 3, [&](VMAssembler& a) {
        // s = buffer_read(async_load[? "buffer"], buffer_text); got += 1; n += 1
        Real(a, 13);
        AsyncValue(a, "buffer").Call("buffer_read", 2).Pop(-1, "s", VMT_VAR);
        for (const char* name : {"got", "n"}) {
            a.PushV(-1, name);
            Real(a, 1).Op(VMOP_ADD, VMT_VAR, VMT_VAR).Pop(-1, name, VMT_VAR);
        }
        If(a, "n", 3, burst, [](VMAssembler& b) { Real(b, 1).Pop(-1, "done", VMT_VAR); });
    });
    net.Exit();
    bytecode::AddCode(w, net);

    VMAssembler begin("ksl_Object_obj_net_Step_1");
    begin.Call("get_timer", 0).Pop(-1, "t0", VMT_VAR);
    begin.Exit();
    bytecode::AddCode(w, begin);
    VMAssembler step("ksl_Object_obj_net_Step_0");
    step.Call("get_timer", 0).Pop(-1, "tp", VMT_VAR);
    step.Exit();
    bytecode::AddCode(w, step);

    VMAssembler end("ksl_Object_obj_net_Step_2");
    // te = get_timer(); if (got > 0) show_debug_message("frame " + got + " " + (tp - t0) + " " + (te - tp))
    end.Call("get_timer", 0).Pop(-1, "te", VMT_VAR);
    If(end, "got", 6, 0, [](VMAssembler& a) {
        Str(a, "frame ");
        a.PushV(-1, "got").Call("string", 1).Op(VMOP_ADD, VMT_VAR, VMT_VAR);
        Str(a, " ").Op(VMOP_ADD, VMT_VAR, VMT_VAR);
        a.PushV(-1, "tp").PushV(-1, "t0").Op(VMOP_SUB, VMT_VAR, VMT_VAR).Call("string", 1).Op(VMOP_ADD, VMT_VAR, VMT_VAR);
        Str(a, " ").Op(VMOP_ADD, VMT_VAR, VMT_VAR);
        a.PushV(-1, "te").PushV(-1, "tp").Op(VMOP_SUB, VMT_VAR, VMT_VAR).Call("string", 1).Op(VMOP_ADD, VMT_VAR, VMT_VAR);
        a.Call("show_debug_message", 1).Popz();
        Real(a, 0).Pop(-1, "got", VMT_VAR);
    });
    // The busy frame: while (get_timer() < wait) {}; wait = 0
    BusyUntilWait(end);
    If(end, "done", 3, 1, [](VMAssembler& a) { Real(a, 0).Call("game_end", 1).Popz(); });
    end.Exit();
    bytecode::AddCode(w, end);

    const std::string game = dir + "/flood.win";
    WriteFileBytes(game, w.Build());
    return game;
}

void BM_Network_WaitingBurstReachesTheScripts(benchmark::State& state)
{
    const int burst = (int)state.range(0);
    const char* runner = std::getenv("ZK_RUNNER");
    if (!runner) {
        state.SkipWithError("ZK_RUNNER names no runner");
        return;
    }
    char dirTemplate[] = "/tmp/zk_flood_bench_XXXXXX";
    const std::string dir = mkdtemp(dirTemplate);
    for (auto _ : state) {
        WebSocketPeer peer;
        if (peer.Port() <= 0) {
            state.SkipWithError("no WebSocket peer");
            return;
        }
        const std::string game = BuildGame(dir, peer.Url(), burst);
        const ChildResult result = RunChild(runner, {"-game", game},
                                            {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", "XDG_DATA_HOME=" + dir,
                                             "XDG_CONFIG_HOME=" + dir},
                                            300000, 20000);
        double frames = 0, longest = 0, pollUs = 0, handlerUs = 0, messages = 0, first = -1;
        const std::string& out = result.out;
        for (size_t at = out.find("frame "); at != std::string::npos; at = out.find("frame ", at + 1)) {
            double count = 0, poll = 0, handlers = 0;
            if (std::sscanf(out.c_str() + at, "frame %lf %lf %lf", &count, &poll, &handlers) != 3) continue;
            // The frame of the connect result takes no burst message yet; the first that does
            // follows the busy frame.
            if (first < 0) first = count;
            if (std::getenv("ZK_FLOOD_FRAMES")) std::fprintf(stderr, "%.0f messages, poll %.0f us, handlers %.0f us\n", count, poll, handlers);
            ++frames;
            longest = std::max(longest, (poll + handlers) / 1000.0);
            pollUs += poll;
            handlerUs += handlers;
            messages += count;
        }
        if (messages < burst) state.SkipWithError("not every message arrived");
        state.counters["messages"] = messages;
        state.counters["frames"] = frames;
        state.counters["first_frame_messages"] = first;
        state.counters["longest_frame_ms"] = longest;
        state.counters["poll_us_per_message"] = messages > 0 ? pollUs / messages : 0;
        state.counters["handlers_us_per_message"] = messages > 0 ? handlerUs / messages : 0;
    }
}
BENCHMARK(BM_Network_WaitingBurstReachesTheScripts)->Arg(120000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
