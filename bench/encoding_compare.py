#!/usr/bin/env python3
"""Compares the engine's Base64 and inflate throughput with Python's base64 and zlib modules
on the same 1 MB payload (the one bench/encoding_bench.cpp builds).

Usage: bench/encoding_compare.py [path to bench_engine]
Without a path the script uses build-bench/bench/bench_engine (made by scripts/bench).
Prints MB/s of both and the ratio engine / Python for each operation.
"""
import json
import os
import subprocess
import sys
import tempfile
import time
import base64
import zlib

PAYLOAD_BYTES = 1 << 20
MB = 1024 * 1024


def payload():
    """The same linear congruential sequence mapped to 16 letters as encoding_bench.cpp."""
    out = bytearray(PAYLOAD_BYTES)
    x = 12345
    for i in range(PAYLOAD_BYTES):
        x = (x * 1103515245 + 12345) & 0xFFFFFFFF
        out[i] = ord('a') + ((x >> 16) & 15)
    return bytes(out)


def python_rate(fn, size, min_time=1.0):
    """MB/s of fn() processing size bytes, timed over at least min_time seconds."""
    fn()  # warm up
    runs = 0
    start = time.perf_counter()
    while True:
        fn()
        runs += 1
        elapsed = time.perf_counter() - start
        if elapsed >= min_time:
            return runs * size / elapsed / MB


def engine_rates(bench):
    # The results go to a file: the engine's consoles also write to standard output.
    with tempfile.TemporaryDirectory() as tmp:
        result = os.path.join(tmp, "encoding.json")
        subprocess.run(
            [bench, "--benchmark_filter=BM_Encoding_", "--benchmark_out=" + result,
             "--benchmark_out_format=json"],
            check=True, stdout=subprocess.DEVNULL,
            env=dict(os.environ, SDL_VIDEODRIVER="offscreen", SDL_AUDIODRIVER="dummy"))
        with open(result) as f:
            report = json.load(f)
    return {b["name"]: b["bytes_per_second"] / MB for b in report["benchmarks"]}


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    bench = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "build-bench", "bench", "bench_engine")
    if not os.path.exists(bench):
        sys.exit("no benchmark executable at %s (run scripts/bench first)" % bench)

    data = payload()
    text = base64.b64encode(data)
    packed = zlib.compress(data)
    py = {
        "BM_Encoding_Base64Encode": python_rate(lambda: base64.b64encode(data), len(data)),
        "BM_Encoding_Base64Decode": python_rate(lambda: base64.b64decode(text), len(data)),
        "BM_Encoding_Inflate": python_rate(lambda: zlib.decompress(packed), len(data)),
    }
    engine = engine_rates(bench)

    print("%-28s %12s %12s %8s" % ("operation (1 MB payload)", "engine MB/s", "python MB/s", "ratio"))
    for name in ("BM_Encoding_Base64Encode", "BM_Encoding_Base64Decode", "BM_Encoding_Inflate"):
        e = engine.get(name)
        p = py[name]
        if e is None:
            print("%-28s %12s %12.1f %8s" % (name, "missing", p, "-"))
        else:
            print("%-28s %12.1f %12.1f %8.2f" % (name, e, p, e / p))


if __name__ == "__main__":
    main()
