#!/usr/bin/env bash
# Runs the interpreter's three benchmark programs (recursive Fibonacci of 25, a numeric loop of a
# million steps, 20,000 string appends) through the engine and through Lua 5.4 (Debian package
# lua5.4), and prints the best time per run of each and the ratios engine / Lua. Fibonacci runs
# three times in the engine, its script reading the argument through the argument slot (fib),
# the built-in argument0 (fib_argument0) and the built-in argument[0] (fib_argument_i).
#
#   whole process: fib(32) once in each form, start to exit of `runner -headless`, against
#               `lua5.4 bench/vm/fib32.lua`; the runner's start-up (an empty game, start to exit)
#               is printed apart and subtracted in the last column. Best of RUNS.
#
#   runner:     the program runs several times in the create event of a game's only instance,
#               in one `runner -headless` process (Release build); each run is timed inside the
#               game by get_timer, so start-up does not enter the figure. Best run.
#   in-process: the same bytecode run by the benchmark executable (bench/vm_bench.cpp), CPU
#               time per run (as Lua's figure, so unaffected by other load), best repetition.
#   lua5.4:     bench/vm/*.lua, CPU time per run (os.clock), best of RUNS invocations.
#
# BUILD_DIR (default build) holds test_interpreter, which writes the games; BENCH_BUILD_DIR
# (default build-bench, Release) holds runner and bench_engine. RUNS (default 8) invocations
# of each are made, the runner's and Lua's taking turns so that both meet the same load, and
# the best is kept, as the machine may be shared. The runner's figure is wall time and Lua's
# CPU time: on a loaded machine the ratio leans against the runner (see the load average).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build}"
BENCH_BUILD_DIR="${BENCH_BUILD_DIR:-build-bench}"
LUA="${LUA:-lua5.4}"
RUNS="${RUNS:-8}"
if ! command -v "$LUA" >/dev/null; then
  echo "vm_compare: $LUA not found (apt-get install lua5.4)" >&2
  exit 1
fi
[ -f "$BUILD_DIR/build.ninja" ] || cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD_DIR" --target test_interpreter >/dev/null
[ -f "$BENCH_BUILD_DIR/build.ninja" ] || cmake -S . -B "$BENCH_BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZK_TESTS=OFF -DZK_BENCH=ON >/dev/null
cmake --build "$BENCH_BUILD_DIR" --target runner bench_engine >/dev/null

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
    "$BENCH_BUILD_DIR/runner" -game "$work/$1.win" -headless >>"$log" 2>&1 || { echo "vm_compare: runner failed on $1" >&2; cat "$log" >&2; exit 1; }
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
  if [ -n "$bench" ]; then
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
best_wall() {  # best_wall <out> <command...>: appends one timing per call to <out>
  local out="$1"
  shift
  wall_ms "$@" >>"$out"
}
for name in empty fib32 fib32_argument0 fib32_argument_i; do : >"$work/$name.wall"; done
: >"$work/fib32.lua.wall"
for _ in $(seq "$RUNS"); do
  best_wall "$work/empty.wall" "$BENCH_BUILD_DIR/runner" -game "$work/empty.win" -headless
  for name in fib32 fib32_argument0 fib32_argument_i; do
    best_wall "$work/$name.wall" "$BENCH_BUILD_DIR/runner" -game "$work/$name.win" -headless
    best_wall "$work/fib32.lua.wall" "$LUA" bench/vm/fib32.lua
  done
done
startup=$(min_of <"$work/empty.wall")
lua32=$(min_of <"$work/fib32.lua.wall")
echo
echo "whole process, ms (best of $RUNS): runner start-up (empty game, -headless) $startup, lua5.4 fib(32) $lua32"
printf "%-18s %10s %20s %22s\n" "program" "runner" "runner / lua" "(runner - start-up) / lua"
for name in fib32 fib32_argument0 fib32_argument_i; do
  r=$(min_of <"$work/$name.wall")
  printf "%-18s %10s %20s %22s\n" "$name" "$r" "$(awk "BEGIN{printf \"%.2fx\", $r / $lua32}")" \
    "$(awk "BEGIN{printf \"%.2fx\", ($r - $startup) / $lua32}")"
done
grep -h "vm_result" "$work"/*.log | sort -u | sed 's/^/runner: /'
