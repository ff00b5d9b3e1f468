#!/usr/bin/env bash
# Runs the interpreter's three benchmark programs (recursive Fibonacci of 25, a numeric loop of a
# million steps, 20,000 string appends) through the engine and through Lua 5.4 (Debian package
# lua5.4), and prints the times per run and the ratios engine / Lua.
#
#   runner:     the program is the create event of a game's only instance; the time is the
#               best wall time of `runner -headless` on that game minus the best time on the
#               same game without code (start-up and shutdown).
#   in-process: the same bytecode run by the benchmark executable (bench/vm_bench.cpp).
#   lua5.4:     bench/vm/*.lua, CPU time per run.
#
# BUILD_DIR (default build) holds runner and test_interpreter, which writes the games;
# BENCH_BUILD_DIR (default build-bench) holds bench_engine.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build}"
BENCH_BUILD_DIR="${BENCH_BUILD_DIR:-build-bench}"
LUA="${LUA:-lua5.4}"
RUNS="${RUNS:-5}"
if ! command -v "$LUA" >/dev/null; then
  echo "vm_compare: $LUA not found (apt-get install lua5.4)" >&2
  exit 1
fi
[ -f "$BUILD_DIR/build.ninja" ] || cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD_DIR" --target runner test_interpreter >/dev/null
[ -f "$BENCH_BUILD_DIR/build.ninja" ] || cmake -S . -B "$BENCH_BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZK_TESTS=OFF -DZK_BENCH=ON >/dev/null
cmake --build "$BENCH_BUILD_DIR" --target bench_engine >/dev/null

export SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME="$work/xdg"

# The games.
ZK_VM_BENCH_DIR="$work" "$BUILD_DIR/tests/test_interpreter" --gtest_also_run_disabled_tests \
  --gtest_filter='VMRunnerBench.*' >/dev/null

runner_best_ms() {  # best wall time of RUNS headless runs of a game, in ms
  local best=""
  for _ in $(seq "$RUNS"); do
    local start end ms
    start=$(date +%s%N)
    "$BUILD_DIR/runner" -game "$work/$1.win" -headless >/dev/null 2>&1 || { echo "vm_compare: runner failed on $1" >&2; exit 1; }
    end=$(date +%s%N)
    ms=$(( (end - start) / 1000000 ))
    if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
  done
  echo "$best"
}

json="$work/bench.json"
"$BENCH_BUILD_DIR/bench/bench_engine" --benchmark_filter='BM_VM_' --benchmark_repetitions=3 \
  --benchmark_report_aggregates_only=true --benchmark_format=json >"$json" 2>/dev/null
inprocess_ms() {  # median real time in ms of one benchmark
  python3 - "$json" "$1" <<'PY'
import json, sys
data = json.load(open(sys.argv[1]))
for b in data["benchmarks"]:
    if b["name"] == sys.argv[2] + "_median":
        scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b["time_unit"]]
        print("%.1f" % (b["real_time"] * scale))
        break
PY
}

lua_ms() {  # best of three runs of the script, ms per run
  local best=""
  for _ in 1 2 3; do
    local t
    t="$("$LUA" "bench/vm/$1.lua")"
    if [ -z "$best" ] || awk "BEGIN{exit !($t < $best)}"; then best="$t"; fi
  done
  echo "$best"
}

base=$(runner_best_ms empty)
printf "%-9s %11s %13s %10s %14s %18s\n" "program" "runner ms" "in-process ms" "lua5.4 ms" "runner / lua" "in-process / lua"
for pair in "fib:BM_VM_Fib25" "loop:BM_VM_NumericLoop1M" "strings:BM_VM_StringBuild20K"; do
  name="${pair%%:*}"
  bench="${pair#*:}"
  total=$(runner_best_ms "$name")
  r=$(( total > base ? total - base : 0 ))
  p="$(inprocess_ms "$bench")"
  l="$(lua_ms "$name")"
  printf "%-9s %11s %13s %10s %14s %18s\n" "$name" "$r" "$p" "$l" \
    "$(awk "BEGIN{printf \"%.2fx\", $r / $l}")" "$(awk "BEGIN{printf \"%.2fx\", $p / $l}")"
done
echo "(runner start-up and shutdown without code: ${base} ms, subtracted)"
