#!/usr/bin/env bash
# Runs the interpreter's benchmark programs through the engine and through Lua 5.4 (Debian
# package lua5.4) and prints the times and the ratios engine / Lua (at most 1.00: the engine is
# as fast as Lua or faster). Fibonacci runs in three forms in the engine, its script reading the
# argument through the argument slot (fib), the built-in argument0 (fib_argument0) and the
# built-in argument[0] (fib_argument_i).
#
#   whole process: fib(32) once in each form, a numeric loop of ten million steps over locals
#               (loop10m) and 100,000 string appends (strings100k), start to exit of
#               `runner -headless`, against the same program in `lua5.4 bench/vm/<name>.lua`;
#               the runner's start-up (an empty game, start to exit) is printed apart and
#               subtracted. The game's own timing of the same run (get_timer around the work)
#               is printed beside it. Best of RUNS.
#   per run:    fib(25), a numeric loop of a million steps and 20,000 string appends run several
#               times in the create event of a game's only instance, in one `runner -headless`
#               process, each run timed inside the game by get_timer (best run), against
#               bench/vm/{fib,loop,strings}.lua (CPU time per run by os.clock, best of RUNS);
#               in-process: the same bytecode run by the benchmark executable
#               (bench/vm_bench.cpp), CPU time per run, best repetition.
#
# RELEASE_DIR (default build-release, the Release build scripts/run makes) holds the runner
# (RUNNER names another runner executable to compare, and nothing is built for it);
# BUILD_DIR (default build) holds test_interpreter, which writes the games; BENCH_BUILD_DIR
# (default build-bench, Release with the benchmarks) holds bench_engine (INPROCESS=0 leaves the
# in-process column out, and that build with it). RUNS (default 8)
# invocations of each program are made, the runner's and Lua's taking turns so that both meet
# the same load, and the best is kept, as the machine may be shared: see the load average.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build}"
BENCH_BUILD_DIR="${BENCH_BUILD_DIR:-build-bench}"
RELEASE_DIR="${RELEASE_DIR:-build-release}"
LUA="${LUA:-lua5.4}"
RUNS="${RUNS:-8}"
INPROCESS="${INPROCESS:-1}"
if ! command -v "$LUA" >/dev/null; then
  echo "vm_compare: $LUA not found (apt-get install lua5.4)" >&2
  exit 1
fi
[ -f "$BUILD_DIR/build.ninja" ] || cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD_DIR" --target test_interpreter >/dev/null
if [ -z "${RUNNER:-}" ]; then
  [ -f "$RELEASE_DIR/build.ninja" ] || cmake -S . -B "$RELEASE_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZK_TESTS=OFF >/dev/null
  cmake --build "$RELEASE_DIR" --target runner >/dev/null
fi
if [ "$INPROCESS" != 0 ]; then
  [ -f "$BENCH_BUILD_DIR/build.ninja" ] || cmake -S . -B "$BENCH_BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZK_TESTS=OFF -DZK_BENCH=ON >/dev/null
  cmake --build "$BENCH_BUILD_DIR" --target bench_engine >/dev/null
fi
RUNNER="${RUNNER:-$RELEASE_DIR/runner}"

export SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME="$work/xdg"

# The games.
ZK_VM_BENCH_DIR="$work" "$BUILD_DIR/tests/test_interpreter" --gtest_also_run_disabled_tests \
  --gtest_filter='VMRunnerBench.*' >/dev/null

min_of() { sort -g | head -1; }

runs() {  # RUNS rounds of a game in the runner and of its Lua program ($2, default $1), taking turns
  local log="$work/$1.log"
  : >"$log"
  : >"$work/$1.lua.log"
  for _ in $(seq "$RUNS"); do
    "$RUNNER" -game "$work/$1.win" -headless >>"$log" 2>&1 || { echo "vm_compare: runner failed on $1" >&2; cat "$log" >&2; exit 1; }
    "$LUA" "bench/vm/${2:-$1}.lua" >>"$work/$1.lua.log"
  done
}

runner_ms() {  # best timed run of a game over the rounds, in ms
  local log="$work/$1.log"
  local best
  best=$(grep -o "vm_bench $1 [0-9.]*" "$log" | awk '{print $3}' | min_of)
  [ -n "$best" ] || { echo "vm_compare: no timing from the runner on $1" >&2; cat "$log" >&2; exit 1; }
  awk "BEGIN{printf \"%.2f\", $best / 1000}"
}

inprocess_ms() {  # best repetition of one benchmark, in ms
  "$BENCH_BUILD_DIR/bench/bench_engine" --benchmark_filter="^$1\$" --benchmark_repetitions="$RUNS" \
    --benchmark_format=json 2>/dev/null | python3 -c '
import json, sys
data = json.load(sys.stdin)
scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}
times = [b["cpu_time"] * scale[b["time_unit"]] for b in data["benchmarks"] if b.get("run_type") == "iteration"]
print("%.2f" % min(times))'
}

lua_ms() {  # best of the rounds' runs of the script, ms per run
  min_of <"$work/$1.lua.log"
}

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) CPUs"
printf "%-15s %11s %14s %10s %14s %18s\n" "program" "runner ms" "in-process cpu" "lua5.4 ms" "runner / lua" "in-process / lua"
for pair in "fib:BM_VM_Fib25" "fib_argument0:" "fib_argument_i:" "loop:BM_VM_NumericLoop1M" "strings:BM_VM_StringBuild20K"; do
  name="${pair%%:*}"
  bench="${pair#*:}"
  lua="${name%%_*}"  # the argument forms share fib.lua
  runs "$name" "$lua"
  r=$(runner_ms "$name")
  l=$(lua_ms "$name")
  if [ -n "$bench" ] && [ "$INPROCESS" != 0 ]; then
    p=$(inprocess_ms "$bench")
    pr="$(awk "BEGIN{printf \"%.2fx\", $p / $l}")"
  else
    p="-"
    pr="-"
  fi
  printf "%-15s %11s %14s %10s %14s %18s\n" "$name" "$r" "$p" "$l" \
    "$(awk "BEGIN{printf \"%.2fx\", $r / $l}")" "$pr"
done

# Whole processes, start to exit, in ms: best of RUNS, the runner's and Lua's taking turns.
wall_ms() {
  local t0 t1
  t0=$(date +%s%N)
  "$@" >/dev/null 2>&1 || { echo "vm_compare: $* failed" >&2; exit 1; }
  t1=$(date +%s%N)
  echo $(((t1 - t0) / 1000000))
}
whole="fib32:fib32 fib32_argument0:fib32 fib32_argument_i:fib32 loop10m:loop10m strings100k:strings100k"
: >"$work/empty.wall"
for pair in $whole; do
  : >"$work/${pair%%:*}.wall"
  : >"$work/${pair%%:*}.own"
  : >"$work/${pair%%:*}.lua.wall"
done
for _ in $(seq "$RUNS"); do
  wall_ms "$RUNNER" -game "$work/empty.win" -headless >>"$work/empty.wall"
  for pair in $whole; do
    name="${pair%%:*}"
    t0=$(date +%s%N)
    "$RUNNER" -game "$work/$name.win" -headless >"$work/$name.out" 2>&1 || { echo "vm_compare: runner failed on $name" >&2; cat "$work/$name.out" >&2; exit 1; }
    t1=$(date +%s%N)
    echo $(((t1 - t0) / 1000000)) >>"$work/$name.wall"
    grep -o "vm_bench $name [0-9.]*" "$work/$name.out" | awk '{printf "%.1f\n", $3 / 1000}' >>"$work/$name.own"
    grep -h "vm_result" "$work/$name.out" >>"$work/results.log" || true
    wall_ms "$LUA" "bench/vm/${pair#*:}.lua" >>"$work/$name.lua.wall"
  done
done
startup=$(min_of <"$work/empty.wall")
echo
echo "whole process, ms (best of $RUNS): runner start-up (empty game, -headless) $startup"
printf "%-18s %8s %10s %8s %22s %16s\n" "program" "runner" "in-game" "lua5.4" "(runner - start-up)/lua" "in-game / lua"
verdict="met"
highest=""
for pair in $whole; do
  name="${pair%%:*}"
  r=$(min_of <"$work/$name.wall")
  own=$(min_of <"$work/$name.own")
  l=$(min_of <"$work/$name.lua.wall")
  whole_ratio=$(awk "BEGIN{printf \"%.2f\", ($r - $startup) / $l}")
  own_ratio=$(awk "BEGIN{printf \"%.2f\", $own / $l}")
  printf "%-18s %8s %10s %8s %22s %16s\n" "$name" "$r" "$own" "$l" "${whole_ratio}x" "${own_ratio}x"
  # The goal covers the calls and the loop; the appends are kept from getting worse, not timed against it.
  [ "$name" = strings100k ] && continue
  for ratio in "$whole_ratio" "$own_ratio"; do
    if [ -z "$highest" ] || awk "BEGIN{exit !($ratio > $highest)}"; then highest=$ratio; fi
    awk "BEGIN{exit !($ratio > 1.0)}" && verdict="not met"
  done
done
echo "goal (engine / Lua at most 1.00 on fib32 in its three forms and loop10m, whole process and in-game): $verdict (highest ${highest}x)"
cat "$work"/*.log | grep -h "vm_result" | sort -u | sed 's/^/runner: /'
