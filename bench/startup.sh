#!/usr/bin/env bash
# Times the runner's start-up: an empty game (a room with one instance of an object without
# events) from start to exit under `runner -headless`, and the same game ending from its create
# event in a window (SDL_VIDEODRIVER=offscreen, so OpenGL runs on Mesa's llvmpipe): start-up, the
# first frame and shut-down. Prints the best and the median wall time and the best user + system
# CPU time of RUNS (default 20) runs of each, the two kinds taking turns so that both meet the same
# load, with the load average (the machine may be shared: the CPU time is the steadier figure).
# The goal printed at the end: at most 0.10 s headless and 0.25 s in a window (best wall time).
#
# RELEASE_DIR (default build-release, the Release build scripts/run makes) holds the runner
# (RUNNER names another runner executable, and nothing is built for it); BUILD_DIR (default
# build) holds test_interpreter, which writes the games (empty.win and empty_end.win).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build}"
RELEASE_DIR="${RELEASE_DIR:-build-release}"
RUNS="${RUNS:-20}"
. bench/common.sh
bench_build_runner

export SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy
export MESA_GL_VERSION_OVERRIDE=3.3 MESA_GLSL_VERSION_OVERRIDE=330 LP_NUM_THREADS=2
bench_make_games

# One run: appends "wall user+sys" in seconds to $1 (bash's own timing of the child).
timed() {
  local out="$1"
  shift
  local t
  t=$( { TIMEFORMAT='%R %U %S'; time "$@" >/dev/null 2>&1; } 2>&1 ) || { echo "startup: $* failed" >&2; exit 1; }
  awk '{printf "%.3f %.3f\n", $1, $2 + $3}' <<<"$t" >>"$out"
}

: >"$work/headless.t"
: >"$work/window.t"
for _ in $(seq "$RUNS"); do
  timed "$work/headless.t" "$RUNNER" -game "$work/empty.win" -headless
  timed "$work/window.t" "$RUNNER" -game "$work/empty_end.win"
done

best() { cut -d' ' -f"$2" "$1" | sort -g | head -1; }
median() { cut -d' ' -f1 "$1" | sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) CPUs; $RUNS runs each"
printf "%-36s %10s %12s %14s %8s\n" "start to exit, s" "best wall" "median wall" "best user+sys" "goal"
verdict="met"
for kind in "headless:empty game, -headless:0.10" "window:empty game ending, in a window:0.25"; do
  IFS=: read -r name label goal <<<"$kind"
  b=$(best "$work/$name.t" 1)
  printf "%-36s %10s %12s %14s %8s\n" "$label" "$b" "$(median "$work/$name.t")" "$(best "$work/$name.t" 2)" "$goal"
  awk "BEGIN{exit !($b > $goal)}" && verdict="not met"
done
echo "goal (best wall time at most 0.10 s headless and 0.25 s in a window): $verdict"
