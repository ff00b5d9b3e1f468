#!/usr/bin/env python3
"""Compares the engine's json_parse and json_stringify throughput with Python's json module
on the same 5 MB document (the one bench/json_bench.cpp builds), then the time of one
json_parse and one json_decode call on an object of many keys ({"k0":0,"k1":1,...}) beside
json-c's own parse of that text and Python's json.loads.

Usage: bench/json_compare.py [path to bench_engine]
Without a path the script uses build-bench/bench/bench_engine (made by scripts/bench).
Prints MB/s of both and the ratio engine / Python for each operation, then seconds per call for
50,000, 100,000 and 200,000 keys.
"""
import json
import os
import subprocess
import sys
import tempfile
import time

DOCUMENT_BYTES = 5 << 20
MB = 1024 * 1024


def document():
    """The same records and linear congruential numbers as json_bench.cpp."""
    parts = []
    size = 1
    x = 12345
    i = 0

    def nxt():
        nonlocal x
        x = (x * 1103515245 + 12345) & 0xFFFFFFFF
        return (x >> 8) & 0xFFFFFF

    while size < DOCUMENT_BYTES:
        a, b, c, d = nxt(), nxt(), nxt(), nxt()
        rec = ('%s{"Type":"Deltas","id":%d,"x":%.2f,"y":%.2f,"name":"entity_%d",'
               '"alive":%s,"tags":["a","b\\u00e9",%u],"stats":{"hp":%u,"mp":%.3f,'
               '"note":null}}') % ("," if i else "", i, (a % 100000) / 100.0, (b % 100000) / 100.0, i,
                                   "true" if c & 1 else "false", c % 7, d % 5000, (d % 100000) / 1000.0)
        parts.append(rec)
        size += len(rec)
        i += 1
    return "[" + "".join(parts) + "]"


def python_rate(fn, min_time=2.0):
    """MB/s of fn(), which returns the number of bytes it handled, over at least min_time."""
    fn()  # warm up
    total = 0
    start = time.perf_counter()
    while True:
        total += fn()
        elapsed = time.perf_counter() - start
        if elapsed >= min_time:
            return total / elapsed / MB


def engine_rates(bench, path):
    out = subprocess.run(
        [bench, "--benchmark_filter=^BM_Json_(Parse|Stringify)$", "--benchmark_format=json"],
        check=True, capture_output=True, text=True,
        env=dict(os.environ, SDL_VIDEODRIVER="offscreen", SDL_AUDIODRIVER="dummy", ZK_JSON_BENCH_FILE=path))
    return {b["name"]: b["bytes_per_second"] / MB for b in json.loads(out.stdout)["benchmarks"]}


def many_keys_times(bench):
    """Seconds per call of each many-keys benchmark, by (name, key count)."""
    out = subprocess.run(
        [bench, "--benchmark_filter=ManyKeys", "--benchmark_format=json"],
        check=True, capture_output=True, text=True,
        env=dict(os.environ, SDL_VIDEODRIVER="offscreen", SDL_AUDIODRIVER="dummy"))
    times = {}
    for b in json.loads(out.stdout)["benchmarks"]:
        name, keys = b["run_name"].split("/")[:2]
        scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b["time_unit"]]
        times[(name, int(keys))] = b["real_time"] * scale
    return times


def python_seconds(text, repeat=3):
    best = None
    for _ in range(repeat):
        start = time.perf_counter()
        json.loads(text)
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    return best


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    bench = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "build-bench", "bench", "bench_engine")
    if not os.path.exists(bench):
        sys.exit("no benchmark executable at %s (run scripts/bench first)" % bench)
    text = document()
    value = json.loads(text)
    # Both sides read the one file.
    with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False, encoding="utf-8") as f:
        f.write(text)
        path = f.name
    py = {
        "BM_Json_Parse": python_rate(lambda: (json.loads(text), len(text))[1]),
        "BM_Json_Stringify": python_rate(lambda: len(json.dumps(value, separators=(",", ":"), ensure_ascii=False))),
    }
    try:
        engine = engine_rates(bench, path)
    finally:
        os.unlink(path)
    print("%-28s %12s %12s %8s" % ("operation (5 MB document)", "engine MB/s", "python MB/s", "ratio"))
    for name in ("BM_Json_Parse", "BM_Json_Stringify"):
        e = engine.get(name)
        p = py[name]
        if e is None:
            print("%-28s %12s %12.1f %8s" % (name, "missing", p, "-"))
        else:
            print("%-28s %12.1f %12.1f %8.2f" % (name, e, p, e / p))

    times = many_keys_times(bench)
    print()
    print("%-10s %14s %14s %14s %14s" % ("keys", "json_parse s", "json_decode s", "json-c s", "python s"))
    for keys in (50000, 100000, 200000):
        text = "{" + ",".join('"k%d":%d' % (i, i) for i in range(keys)) + "}"
        row = [times.get((n, keys)) for n in ("BM_Json_ParseManyKeys", "BM_Json_DecodeManyKeys", "BM_JsonC_ParseManyKeys")]
        cells = ["%14.3f" % t if t is not None else "%14s" % "missing" for t in row]
        print("%-10d %s %14.3f" % (keys, " ".join(cells), python_seconds(text)))


if __name__ == "__main__":
    main()
