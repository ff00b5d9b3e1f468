#!/usr/bin/env bash
# Runs the interpreter's benchmark programs through the engine, through Lua 5.4 (Debian package
# lua5.4) and through LuaJIT's interpreter alone (`luajit -joff`, Debian package luajit, which
# `scripts/setup bench` installs) and prints the times and the ratios engine / Lua and
# engine / LuaJIT -joff (at most 1.00: the engine is as fast as the peer or faster). Fibonacci runs in three forms in the engine, its script reading the
# argument through the argument slot (fib), the built-in argument0 (fib_argument0) and the
# built-in argument[0] (fib_argument_i); the whole-process table has the last two again in a
# script that declares no arguments (*_undeclared).
#
#   whole process: fib(32) once in each form, a numeric loop of ten million steps over locals
#               (loop10m against Lua's while loop, loop10m_for the same game against Lua's
#               numeric for) and 100,000 string appends (strings100k), start to exit of
#               `runner -headless`, against the same program in `lua5.4 bench/vm/<name>.lua`
#               and `luajit -joff bench/vm/<name>.lua`;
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
# invocations of each program are made, the runner's, Lua's and LuaJIT's taking turns so that all
# meet the same load, and the best is kept, as the machine may be shared: see the load average.
# The goal printed at the end is engine / LuaJIT -joff at most 1.00 (engine / Lua without luajit,
# LUAJIT names another executable).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build}"
BENCH_BUILD_DIR="${BENCH_BUILD_DIR:-build-bench}"
RELEASE_DIR="${RELEASE_DIR:-build-release}"
LUA="${LUA:-lua5.4}"
LUAJIT="${LUAJIT:-luajit}"
RUNS="${RUNS:-8}"
INPROCESS="${INPROCESS:-1}"
if ! command -v "$LUA" >/dev/null; then
  echo "vm_compare: $LUA not found (apt-get install lua5.4)" >&2
  exit 1
fi
if ! command -v "$LUAJIT" >/dev/null; then
  echo "vm_compare: $LUAJIT not found (scripts/setup bench installs it); its columns are left out" >&2
  LUAJIT=""
fi
. bench/common.sh
bench_build_runner
if [ "$INPROCESS" != 0 ]; then
  [ -f "$BENCH_BUILD_DIR/build.ninja" ] || cmake -S . -B "$BENCH_BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZK_TESTS=OFF -DZK_BENCH=ON >/dev/null
  cmake --build "$BENCH_BUILD_DIR" --target bench_engine >/dev/null
fi

export SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy
# The games.
bench_make_games

min_of() { sort -g | head -1; }

runs() {  # RUNS rounds of a game in the runner and of its Lua program ($2, default $1), taking turns
  local log="$work/$1.log"
  : >"$log"
  : >"$work/$1.lua.log"
  : >"$work/$1.luajit.log"
  for _ in $(seq "$RUNS"); do
    "$RUNNER" -game "$work/$1.win" -headless >>"$log" 2>&1 || { echo "vm_compare: runner failed on $1" >&2; cat "$log" >&2; exit 1; }
    "$LUA" "bench/vm/${2:-$1}.lua" >>"$work/$1.lua.log"
    if [ -n "$LUAJIT" ]; then "$LUAJIT" -joff "bench/vm/${2:-$1}.lua" >>"$work/$1.luajit.log"; fi
  done
}

ratio() {  # $1 / $2 as "N.NNx", or "-" where either is missing
  if [ "$1" = "-" ] || [ "$2" = "-" ]; then echo "-"; else awk "BEGIN{printf \"%.2fx\", $1 / $2}"; fi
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

lua_ms() {  # best of the rounds' runs of the script, ms per run ($2: lua or luajit)
  if [ "$2" = luajit ] && [ -z "$LUAJIT" ]; then echo "-"; else min_of <"$work/$1.$2.log"; fi
}

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) CPUs"
printf "%-15s %10s %15s %10s %10s %13s %15s %16s\n" "program" "runner ms" "in-process cpu" "lua5.4 ms" "luajit ms" "runner / lua" "runner / luajit" "in-proc / luajit"
for pair in "fib:BM_VM_Fib25" "fib_argument0:" "fib_argument_i:" "loop:BM_VM_NumericLoop1M" "strings:BM_VM_StringBuild20K"; do
  name="${pair%%:*}"
  bench="${pair#*:}"
  lua="${name%%_*}"  # the argument forms share fib.lua
  runs "$name" "$lua"
  r=$(runner_ms "$name")
  l=$(lua_ms "$name" lua)
  j=$(lua_ms "$name" luajit)
  if [ -n "$bench" ] && [ "$INPROCESS" != 0 ]; then
    p=$(inprocess_ms "$bench")
  else
    p="-"
  fi
  printf "%-15s %10s %15s %10s %10s %13s %15s %16s\n" "$name" "$r" "$p" "$l" "$j" \
    "$(ratio "$r" "$l")" "$(ratio "$r" "$j")" "$(ratio "$p" "$j")"
done

# Whole processes, start to exit, in ms: best of RUNS, the runner's and Lua's taking turns.
wall_ms() {
  local t0 t1
  t0=$(date +%s%N)
  "$@" >/dev/null 2>&1 || { echo "vm_compare: $* failed" >&2; exit 1; }
  t1=$(date +%s%N)
  echo $(((t1 - t0) / 1000000))
}
whole="fib32:fib32 fib32_argument0:fib32 fib32_argument_i:fib32 fib32_argument0_undeclared:fib32
fib32_argument_i_undeclared:fib32 loop10m:loop10m loop10m_for:loop10m_for strings100k:strings100k"
: >"$work/empty.wall"
for pair in $whole; do
  : >"$work/${pair%%:*}.wall"
  : >"$work/${pair%%:*}.own"
  : >"$work/${pair%%:*}.lua.wall"
  : >"$work/${pair%%:*}.luajit.wall"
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
    if [ -n "$LUAJIT" ]; then wall_ms "$LUAJIT" -joff "bench/vm/${pair#*:}.lua" >>"$work/$name.luajit.wall"; fi
  done
done
startup=$(min_of <"$work/empty.wall")
echo
echo "whole process, ms (best of $RUNS): runner start-up (empty game, -headless) $startup"
# The start-up goal: the empty game from start to exit within 100 ms (bench/startup.sh also
# times it in a window).
if [ "$startup" -le 100 ]; then startup_verdict="met"; else startup_verdict="not met"; fi
echo "start-up goal (empty game, -headless, at most 100 ms): $startup_verdict ($startup ms)"
printf "%-28s %7s %8s %7s %7s %13s %16s %16s %16s\n" "program" "runner" "in-game" "lua5.4" "luajit" \
  "(runner-s)/lua" "(runner-s)/luajit" "in-game / lua" "in-game / luajit"
# The goal is against LuaJIT's interpreter where it is installed, else against Lua.
if [ -n "$LUAJIT" ]; then peer=luajit; peer_name="LuaJIT -joff"; else peer=lua; peer_name="Lua"; fi
verdict="met"
highest=""
for pair in $whole; do
  name="${pair%%:*}"
  r=$(min_of <"$work/$name.wall")
  own=$(min_of <"$work/$name.own")
  l=$(min_of <"$work/$name.lua.wall")
  if [ -n "$LUAJIT" ]; then j=$(min_of <"$work/$name.luajit.wall"); else j="-"; fi
  net=$((r - startup))
  printf "%-28s %7s %8s %7s %7s %13s %16s %16s %16s\n" "$name" "$r" "$own" "$l" "$j" \
    "$(ratio "$net" "$l")" "$(ratio "$net" "$j")" "$(ratio "$own" "$l")" "$(ratio "$own" "$j")"
  # The goal covers the calls and the loop; the appends are kept from getting worse, not timed against it.
  [ "$name" = strings100k ] && continue
  if [ "$peer" = luajit ]; then p=$j; else p=$l; fi
  for ratio in "$(awk "BEGIN{printf \"%.2f\", $net / $p}")" "$(awk "BEGIN{printf \"%.2f\", $own / $p}")"; do
    if [ -z "$highest" ] || awk "BEGIN{exit !($ratio > $highest)}"; then highest=$ratio; fi
    awk "BEGIN{exit !($ratio > 1.0)}" && verdict="not met"
  done
done
echo "goal (engine / $peer_name at most 1.00 on fib32 in its five forms and loop10m against both loops, whole process and in-game): $verdict (highest ${highest}x)"
cat "$work"/*.log | grep -h "vm_result" | sort -u | sed 's/^/runner: /'
