#!/usr/bin/env bash
# Counts the instructions the interpreter's whole-process benchmark programs execute, under
# valgrind's callgrind (`scripts/setup bench` installs valgrind and luajit): fib(32) through the
# argument slot, argument0 and argument[0] (and the last two again in a script that declares no
# arguments), the ten-million-step loop over locals (against Lua's while loop, loop10m, and its
# numeric for, loop10m_for) and the 100,000 string appends, in `runner -headless` less the empty
# game's start-up, against the same programs in `luajit -joff bench/vm/<name>.lua` less an empty
# script. Instruction counts do not depend on the machine's load, so the ratios hold where the
# timings of bench/vm_compare.sh vary.
#
# RELEASE_DIR (default build-release) holds the runner (RUNNER names another); BUILD_DIR
# (default build) holds test_interpreter, which writes the games; LUAJIT names another LuaJIT.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build}"
RELEASE_DIR="${RELEASE_DIR:-build-release}"
LUAJIT="${LUAJIT:-luajit}"
for tool in valgrind "$LUAJIT"; do
  command -v "$tool" >/dev/null || { echo "vm_instructions: $tool not found (scripts/setup bench installs it)" >&2; exit 1; }
done
. bench/common.sh
bench_build_runner

export SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy
bench_make_games

count() {  # instructions of one process
  valgrind --tool=callgrind --callgrind-out-file="$work/cg.out" "$@" >/dev/null 2>"$work/cg.err" ||
    { echo "vm_instructions: $* failed" >&2; cat "$work/cg.err" >&2; exit 1; }
  grep -o 'Collected : [0-9]*' "$work/cg.err" | awk '{print $3}'
}
: >"$work/empty.lua"
runner_empty=$(count "$RUNNER" -game "$work/empty.win" -headless)
luajit_empty=$(count "$LUAJIT" -joff "$work/empty.lua")
printf "%-28s %16s %16s %8s\n" "program" "runner" "luajit -joff" "ratio"
for pair in fib32:fib32 fib32_argument0:fib32 fib32_argument_i:fib32 fib32_argument0_undeclared:fib32 \
  fib32_argument_i_undeclared:fib32 loop10m:loop10m loop10m_for:loop10m_for strings100k:strings100k; do
  name="${pair%%:*}"
  r=$(($(count "$RUNNER" -game "$work/$name.win" -headless) - runner_empty))
  j=$(($(count "$LUAJIT" -joff "bench/vm/${pair#*:}.lua") - luajit_empty))
  printf "%-28s %16d %16d %7.2fx\n" "$name" "$r" "$j" "$(awk "BEGIN{print $r / $j}")"
done
echo "(instructions, start-up taken off: the empty game for the runner, an empty script for LuaJIT)"
