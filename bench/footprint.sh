#!/usr/bin/env bash
# The runner's footprint in a window: thread count and address space (Threads, VmSize, VmPeak
# and VmRSS of /proc/<pid>/status) WAIT seconds (default 3) into a run of an empty game (a room
# with one instance of an object without events, written by the interpreter's tests) on the
# runner, and of the game's own data file on the client (the build scripts/run makes; the client
# shows its log-in room, no server needed). Both run in a window on SDL's offscreen driver, OpenGL
# on Mesa's llvmpipe, with the driver's own thread defaults (LP_NUM_THREADS is left unset unless
# the caller sets it). Then each runs once more under `prlimit --as=1073741824` to show it starts
# in 1 GiB of address space.
#
# RELEASE_DIR (default build-release) holds the runner and the client and the game's data file;
# BUILD_DIR (default build) holds test_interpreter.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build}"
RELEASE_DIR="${RELEASE_DIR:-build-release}"
WAIT="${WAIT:-3}"
. bench/common.sh
bench_build_runner
cmake --build "$RELEASE_DIR" --target client >/dev/null
bench_make_games
export SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy XDG_CONFIG_HOME="$work/config"

# measure <label> <limit or ""> <program> <data file>
measure() {
  local label="$1" limit="$2" program="$3" data="$4" pid status=""
  if [ -n "$limit" ]; then
    prlimit --as="$limit" "$program" -game "$data" >"$work/out" 2>&1 &
  else
    "$program" -game "$data" >"$work/out" 2>&1 &
  fi
  pid=$!
  sleep "$WAIT"
  if [ -r "/proc/$pid/status" ]; then
    status=$(awk '/^(Threads|VmSize|VmPeak|VmRSS):/ {printf "%s %s %s  ", $1, $2, $3}' "/proc/$pid/status")
  fi
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  if [ -z "$status" ]; then
    echo "$label: ended before $WAIT s:"
    tail -5 "$work/out"
  else
    echo "$label: $status"
  fi
}

echo "$(nproc) processors; LP_NUM_THREADS=${LP_NUM_THREADS:-(unset)}"
measure "empty game, runner" "" "$RUNNER" "$work/empty.win"
measure "game data, client" "" "$RELEASE_DIR/client" "$RELEASE_DIR/game/data.win"
measure "empty game, runner, 1 GiB" 1073741824 "$RUNNER" "$work/empty.win"
measure "game data, client, 1 GiB" 1073741824 "$RELEASE_DIR/client" "$RELEASE_DIR/game/data.win"
