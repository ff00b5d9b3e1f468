#!/usr/bin/env bash
# Runs the interpreter's three benchmark programs (recursive Fibonacci, numeric loop, string
# building) in the engine's bytecode interpreter and in Lua 5.4 (Debian package lua5.4), and
# prints both times per run and the ratio engine / Lua.
#
# The engine side is timed by the benchmark executable (bench/vm_bench.cpp, built Release into
# build-bench like scripts/bench does); the Lua side by bench/vm/*.lua.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build-bench}"
LUA="${LUA:-lua5.4}"
if ! command -v "$LUA" >/dev/null; then
  echo "vm_compare: $LUA not found (apt-get install lua5.4)" >&2
  exit 1
fi
if [ ! -x "$BUILD_DIR/bench/bench_engine" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZK_TESTS=OFF -DZK_BENCH=ON >/dev/null
fi
cmake --build "$BUILD_DIR" --target bench_engine >/dev/null
export SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy
json="$(mktemp)"
trap 'rm -f "$json"' EXIT
"$BUILD_DIR/bench/bench_engine" --benchmark_filter='BM_VM_' --benchmark_repetitions=3 \
  --benchmark_report_aggregates_only=true --benchmark_format=json >"$json" 2>/dev/null

engine_ms() {  # median real time in ms of one benchmark
  python3 - "$json" "$1" <<'PY'
import json, sys
data = json.load(open(sys.argv[1]))
for b in data["benchmarks"]:
    if b["name"] == sys.argv[2] + "_median":
        scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b["time_unit"]]
        print("%.3f" % (b["real_time"] * scale))
        break
PY
}

lua_ms() {  # best of three runs
  local best=""
  for _ in 1 2 3; do
    local t
    t="$("$LUA" "bench/vm/$1.lua")"
    if [ -z "$best" ] || awk "BEGIN{exit !($t < $best)}"; then best="$t"; fi
  done
  echo "$best"
}

printf "%-18s %12s %12s %8s\n" "program" "engine ms" "lua5.4 ms" "ratio"
for pair in "fib:BM_VM_Fib25" "loop:BM_VM_NumericLoop1M" "strings:BM_VM_StringBuild20K"; do
  name="${pair%%:*}"
  bench="${pair#*:}"
  e="$(engine_ms "$bench")"
  l="$(lua_ms "$name")"
  ratio="$(awk "BEGIN{printf \"%.2f\", $e / $l}")"
  printf "%-18s %12s %12s %8s\n" "$name" "$e" "$l" "${ratio}x"
done
