#!/usr/bin/env bash
# The game client under floods from the stand-in server: how long the picture waits at most (the
# longest frame) and the memory the client holds, while 100,000 small updates, 100 messages of a
# megabyte, a message of 15 MB in pieces, and 10,000 unfinished long messages followed by a long
# one arrive. Runs the flood
# cases of bench_game (bench/game/game_burst_bench.cpp) without a display; FILTER picks others.
#
# Builds in BUILD_DIR (default build).
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
BUILD_DIR="${BUILD_DIR:-build}"
FILTER="${FILTER:-GameBench.Flood*:GameBench.UnfinishedKeys:GameBench.LongMessageInPieces}"
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZK_BENCH=ON >/dev/null
cmake --build "$BUILD_DIR" -j 4 --target bench_game runner game_data >/dev/null
export SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy
export MESA_GL_VERSION_OVERRIDE=3.3 MESA_GLSL_VERSION_OVERRIDE=330 LP_NUM_THREADS=2
cd "$BUILD_DIR"
export ZK_RUNNER="$PWD/runner" ZK_SOURCE_DIR="$root"
# The figures only: the fixture's own lines (sockets, the account, debug output) are left out.
bench/bench_game --gtest_filter="$FILTER" | grep -E '^[0-9A-Za-z,]+ .*( ms |of [0-9]+$)' || true
