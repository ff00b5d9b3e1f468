#!/usr/bin/env bash
# The frame rates that the runner and the game client hold against their game speed on a virtual
# X display (Xvfb through xvfb-run), drawn by Mesa's software OpenGL through GLX and SDL's x11
# driver. There a swap comes back at once whatever the swap interval: the tick must find that out
# and wait by the clock, or the game runs as fast as the machine allows.
#
#   runner: the pacing games that the test fixtures write (tests/support/PacingGame, written by
#           test_runner) at the game speeds SPEEDS (default "60 30"), FRAMES Steps each (default
#           300); each prints the rate it held from its first Step, the rate from a second of game
#           time later (steady), and the built-ins fps and fps_real of its last frame.
#   client: the game client on the game's data file against the stand-in servers, started as
#           scripts/run starts it (with -noerrors, which also keeps it to one window), for
#           CLIENT_SECONDS seconds (default 10; 0 leaves the client out). Its presented frames
#           (the log-in room's) are counted by a small
#           library preloaded around SDL_GL_SwapWindow (bench/pacing_swapcount.c): the rate from
#           the first frame, and from a second later. The game runs at a game speed of 60.
#
# Builds in BUILD_DIR (default build). Prints the load average, then one line per run: the game
# speed, the rates held, and steady / speed (1.00: the speed held; within a few percent is the goal).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build}"
SPEEDS="${SPEEDS:-60 30}"
FRAMES="${FRAMES:-300}"
CLIENT_SECONDS="${CLIENT_SECONDS:-10}"
scripts/setup bench
[ -f "$BUILD_DIR/build.ninja" ] || cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
targets=(runner test_runner)
if [ "$CLIENT_SECONDS" -gt 0 ]; then targets+=(client game_data); fi
cmake --build "$BUILD_DIR" --target "${targets[@]}" >/dev/null

work="$(mktemp -d)"
standin_pid=
cleanup() {
  if [ -n "$standin_pid" ]; then kill "$standin_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
export XDG_DATA_HOME="$work/xdg" XDG_CONFIG_HOME="$work/config"
export SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy LIBGL_ALWAYS_SOFTWARE=1
cc -shared -fPIC -O2 -o "$work/swapcount.so" bench/pacing_swapcount.c -ldl

ZK_PACING_BENCH_DIR="$work" ZK_PACING_SPEEDS="$SPEEDS" ZK_PACING_FRAMES="$FRAMES" "$BUILD_DIR/tests/test_runner" \
  --gtest_also_run_disabled_tests --gtest_filter='PacingBench.DISABLED_WritePacingGames' >/dev/null

on_xvfb() {  # a program on a fresh virtual display of its own
  xvfb-run -a -s "-screen 0 1280x720x24" "$@"
}

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) CPUs; Xvfb, SDL x11, Mesa software GL"
printf "%-30s %6s %10s %10s %8s %8s %16s\n" "program" "speed" "held" "steady" "fps" "frames" "steady / speed"
for s in $SPEEDS; do
  line=$(on_xvfb "$BUILD_DIR/runner" -game "$work/pacing_$s.win" -noerrors 2>&1 | grep -a -o "pacing_bench $s held .*" | tail -1 || true)
  read -r _ _ _ held _ steady _ fps _ <<<"${line:-x x x 0 x 0 x 0 x}"
  printf "%-30s %6s %10.2f %10.2f %8s %8s %16s\n" "runner (pacing game)" "$s" "$held" "$steady" "$fps" "$FRAMES" \
    "$(awk "BEGIN{ printf \"%.3f\", $steady / $s }")"
done

if [ "$CLIENT_SECONDS" -gt 0 ]; then
  # The stand-in chooses free ports and names them on its first line.
  mkfifo "$work/ready"
  /usr/bin/python3 tools/standin/standin.py --manifest game/manifest.json >"$work/ready" 2>"$work/standin.log" &
  standin_pid=$!
  exec 3<"$work/ready"
  if ! read -r -t 30 line <&3 || [[ "$line" != "standin ready "* ]]; then
    echo "pacing: the stand-in servers did not start:" >&2
    cat "$work/standin.log" >&2
    exit 1
  fi
  web=${line#*web=}; web=${web%% *}
  printf '{"configuration": "Development", "webHost": "127.0.0.1", "webPort": %s, "gameHost": "127.0.0.1"}\n' "$web" \
    >"$work/client-config.json"
  # The quit signal ends the client as closing its window does (one signal: without --foreground
  # timeout sends it to the client and again to its process group, and a second signal ends the
  # client at once).
  ZK_GAME_CONFIG="$work/client-config.json" on_xvfb env LD_PRELOAD="$work/swapcount.so" \
    timeout --foreground -s TERM "$CLIENT_SECONDS" "$BUILD_DIR/client" -game "$BUILD_DIR/game/data.win" -noerrors \
    >"$work/client.log" 2>&1 || true
  n=0
  while read -r _ _ _ _ frames _ held _ steady; do
    n=$((n + 1))
    printf "%-30s %6s %10.2f %10.2f %8s %8s %16s\n" "client (log-in room)" 60 "$held" "$steady" "-" "$frames" \
      "$(awk "BEGIN{ printf \"%.3f\", $steady / 60 }")"
  done < <(grep -a "^swapcount pid" "$work/client.log")
  if [ "$n" -eq 0 ]; then
    echo "pacing: the client presented no frames:" >&2
    tail -20 "$work/client.log" >&2
  fi
fi
