#!/usr/bin/env python3
"""Round trips per second of 1 KB binary messages against one WebSocket echo server on
127.0.0.1 (tests/support/ws_peer.py): the engine's WebSocket client (BM_WebSocket_RoundTrip1K in
bench/websocket_bench.cpp) beside Python's websockets client, in the same run.

Usage: bench/websocket_compare.py [path to bench_engine]
Without a path the script uses build-bench/bench/bench_engine (made by scripts/bench).
Run it with the system Python (/usr/bin/python3), which has Debian's python3-websockets.
"""
import asyncio
import json
import os
import subprocess
import sys
import time

import websockets

MESSAGE = b"\x5a" * 1024
MIN_TIME = 2.0


async def python_rate(url):
    async with websockets.connect(url, compression=None, max_size=None) as ws:
        for _ in range(100):  # warm up
            await ws.send(MESSAGE)
            await ws.recv()
        count = 0
        start = time.perf_counter()
        while True:
            await ws.send(MESSAGE)
            await ws.recv()
            count += 1
            elapsed = time.perf_counter() - start
            if elapsed >= MIN_TIME:
                return count / elapsed


def engine_rate(bench, port):
    out = subprocess.run(
        [bench, "--benchmark_filter=BM_WebSocket_RoundTrip1K", "--benchmark_format=json"],
        check=True, capture_output=True, text=True, env=dict(os.environ, ZK_WS_BENCH_PORT=str(port)))
    for b in json.loads(out.stdout)["benchmarks"]:
        if b["name"].startswith("BM_WebSocket_RoundTrip1K") and "items_per_second" in b:
            return b["items_per_second"]
    return None


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    bench = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "build-bench", "bench", "bench_engine")
    if not os.path.exists(bench):
        sys.exit("no benchmark executable at %s (run scripts/bench first)" % bench)
    server = subprocess.Popen([sys.executable, os.path.join(root, "tests", "support", "ws_peer.py")],
                              stdout=subprocess.PIPE, text=True)
    try:
        line = server.stdout.readline()
        if not line.startswith("PORT "):
            sys.exit("the WebSocket server did not start")
        port = int(line.split()[1])
        engine = engine_rate(bench, port)
        python = asyncio.run(python_rate("ws://127.0.0.1:%d/" % port))
    finally:
        server.terminate()
        server.wait()
    print("%-36s %14s %14s %8s" % ("round trips of 1 KB messages", "engine /s", "python /s", "ratio"))
    if engine is None:
        print("%-36s %14s %14.0f %8s" % ("BM_WebSocket_RoundTrip1K", "missing", python, "-"))
    else:
        print("%-36s %14.0f %14.0f %8.2f" % ("BM_WebSocket_RoundTrip1K", engine, python, engine / python))


if __name__ == "__main__":
    main()
