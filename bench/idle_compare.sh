#!/usr/bin/env bash
# The processor time that the game client takes sitting still, beside LOVE 11.4 (Debian package
# love) drawing a comparable scene (bench/love/idle: an 800 x 504 window of 32 x 32 tiles, 60
# sprites and some text at 60 frames per second), each on a virtual X display of its own (Xvfb
# through xvfb-run), drawn by Mesa's software OpenGL through GLX and SDL's x11 driver.
#
#   client: the game client on the game's data file against the stand-in servers, started as
#           scripts/run starts it (with -noerrors), left in its first room (the log-in room).
#   LOVE:   love bench/love/idle.
#
# Each program runs WARMUP seconds (default 5) before MEASURE_SECONDS seconds (default 20) are measured:
# the processor time of each of its threads (user and system, from /proc) and the times they
# were woken (voluntary and involuntary context switches), summed by kind: the main thread,
# Mesa's llvmpipe threads and the rest (the client's job workers, collector, audio and network
# threads). Frames are counted by a small library preloaded around SDL_GL_SwapWindow
# (bench/pacing_swapcount.c), as on a loaded machine a program may show fewer frames than it
# means to. RUNS rounds (default 2) run the two in turn; the run of each with the lowest total
# is printed, as percent of one processor, with its frames per second and processor
# milliseconds per frame, and the ratios client / LOVE (at most 1.0 is the goal).
# CLIENT (default BUILD_DIR/client, BUILD_DIR default build-release as scripts/run builds it).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build-release}"
WARMUP="${WARMUP:-5}"
MEASURE_SECONDS="${MEASURE_SECONDS:-20}"
RUNS="${RUNS:-2}"
scripts/setup bench
if [ -z "${CLIENT:-}" ]; then
  [ -f "$BUILD_DIR/build.ninja" ] || cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZK_TESTS=OFF >/dev/null
  cmake --build "$BUILD_DIR" --target client game_data >/dev/null
  CLIENT="$BUILD_DIR/client"
fi
GAME="${GAME:-$(dirname "$CLIENT")/game/data.win}"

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

mkfifo "$work/ready"
/usr/bin/python3 tools/standin/standin.py --manifest game/manifest.json >"$work/ready" 2>"$work/standin.log" &
standin_pid=$!
exec 3<"$work/ready"
if ! read -r -t 30 line <&3 || [[ "$line" != "standin ready "* ]]; then
  echo "idle_compare: the stand-in servers did not start:" >&2
  cat "$work/standin.log" >&2
  exit 1
fi
web=${line#*web=}; web=${web%% *}
printf '{"configuration": "Development", "webHost": "127.0.0.1", "webPort": %s, "gameHost": "127.0.0.1"}\n' "$web" \
  >"$work/client-config.json"
export ZK_GAME_CONFIG="$work/client-config.json"

# One line per thread: kind, processor ticks (user + system), context switches.
threads() {
  local pid=$1 t comm stat ticks sw kind
  for t in /proc/"$pid"/task/*; do
    [ -r "$t/stat" ] || continue
    stat=$(cat "$t/stat" 2>/dev/null) || continue
    comm=${stat#*(}; comm=${comm%)*}
    ticks=$(awk -v s="${stat##*) }" 'BEGIN{split(s, f, " "); print f[12] + f[13]}')
    sw=$(awk '/ctxt_switches/ {n += $2} END {print n + 0}' "$t/status" 2>/dev/null) || continue
    if [ "${t##*/}" = "$pid" ]; then kind=main
    elif [[ "$comm" == llvmpipe* ]]; then kind=llvmpipe
    else kind=other; fi
    echo "${t##*/} $kind $ticks $sw"
  done
}

# The frames presented so far and the time of the last count (microseconds).
frames() { cat "$work/frames" 2>/dev/null || echo "0 0"; }

# measure <label> <command...>: runs the command on a virtual display and prints
# "<label> total main llvmpipe other wakeups/s other-wakeups/s fps cpu-ms/frame" (percent of
# one processor).
measure() {
  local label=$1
  shift
  rm -f "$work/pid" "$work/frames"
  SWAPCOUNT_FILE="$work/frames" xvfb-run -a -s "-screen 0 1280x720x24" \
    sh -c 'LD_PRELOAD="$0" "$@" >/dev/null 2>&1 & echo $! >"'"$work"'/pid"; wait' "$work/swapcount.so" "$@" &
  local runner=$!
  local pid=
  for _ in $(seq 300); do
    [ -s "$work/pid" ] && pid=$(cat "$work/pid") && break
    sleep 0.1
  done
  sleep "$WARMUP"
  local f0 f1
  f0=$(frames)
  threads "$pid" >"$work/t0"
  sleep "$MEASURE_SECONDS"
  threads "$pid" >"$work/t1"
  f1=$(frames)
  kill -TERM "$pid" 2>/dev/null || true
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$runner" 2>/dev/null || true
  local hz
  hz=$(getconf CLK_TCK)
  awk -v hz="$hz" -v s="$MEASURE_SECONDS" -v label="$label" -v f0="$f0" -v f1="$f1" '
    NR == FNR { t0[$1] = $3; w0[$1] = $4; next }
    { d = $3 - t0[$1]; w = $4 - w0[$1]; cpu[$2] += d; total += d; wake[$2] += w; wakes += w }
    END { f = 100 / hz / s; split(f0, a, " "); split(f1, b, " "); n = b[1] - a[1]; us = b[2] - a[2]
          fps = (a[2] > 0 && us > 0) ? n * 1e6 / us : 0
          msf = (fps > 0) ? total * f * 10 / fps : 0
          printf "%s %.1f %.1f %.1f %.1f %.0f %.0f %.1f %.2f\n", label, total * f, cpu["main"] * f,
          cpu["llvmpipe"] * f, cpu["other"] * f, wakes / s, wake["other"] / s, fps, msf }' "$work/t0" "$work/t1"
}

for _ in $(seq "$RUNS"); do
  measure client "$CLIENT" -game "$GAME" -noerrors >>"$work/client"
  measure love love bench/love/idle >>"$work/love"
done

best() { awk '$2 > 0 && $8 > 0' "$1" | sort -k2 -g | head -1; }  # runs that ran and showed frames
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) CPUs; Xvfb, SDL x11, Mesa software GL;" \
  "$MEASURE_SECONDS s measured after $WARMUP s, lowest of $RUNS runs"
printf "%-10s %8s %8s %10s %8s %10s %16s %6s %12s\n" "program" "total %" "main %" "llvmpipe %" "other %" \
  "wakeups/s" "other wakeups/s" "fps" "cpu ms/frame"
for p in client love; do
  read -r label total main llvm other wakes owakes fps msf <<<"$(best "$work/$p")"
  printf "%-10s %8s %8s %10s %8s %10s %16s %6s %12s\n" "$label" "$total" "$main" "$llvm" "$other" "$wakes" "$owakes" "$fps" "$msf"
done
ratio() { awk -v a="$1" -v b="$2" 'BEGIN{ if (b > 0) printf "%.2f", a / b; else print "-" }'; }
c=$(best "$work/client")
l=$(best "$work/love")
echo "client / LOVE processor time: $(ratio "$(cut -d' ' -f2 <<<"$c")" "$(cut -d' ' -f2 <<<"$l")")," \
  "per frame: $(ratio "$(cut -d' ' -f9 <<<"$c")" "$(cut -d' ' -f9 <<<"$l")") (at most 1.0 is the goal)"
