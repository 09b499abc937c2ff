#!/usr/bin/env bash
# Runs one or more keelson builds again and again on one display mode, interleaved (round 1:
# every build once, round 2: every build once, ...; the first build of a round rotates), and
# saves every run's result file, its wall time, the load average and, with --x11perf, a sample
# of x11perf on an Xvfb of the same mode taken in each round, for perf/series_stats.py.
#
#   perf/run_series.sh --out DIR [--display memory|x11] [--mode WxHxD] [--runs N]
#                      [--repeat N] [--x11perf] [--bench-core C] [--server-core C]
#                      LABEL=KEELSON [LABEL=KEELSON ...]
#
# The benchmark runs on --bench-core (default 13), the Xvfb on --server-core (default 14).
# A LABEL may carry its own mode after a second "=" (LABEL=KEELSON=1024x768x16), for a set
# that compares modes. Files: DIR/LABEL-R.ksnresult (R the round), DIR/LABEL-R.log
# (standard error), DIR/wall.tsv (label, round, seconds, load average), DIR/x11perf-R.txt.
set -euo pipefail

out=
display=memory
mode=1024x768x32
runs=7
repeat=
x11perf=
bench_core=13
server_core=14
builds=()
while [ $# -gt 0 ]; do
  case "$1" in
    --out) out=$2; shift 2 ;;
    --display) display=$2; shift 2 ;;
    --mode) mode=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --repeat) repeat=$2; shift 2 ;;
    --x11perf) x11perf=1; shift ;;
    --bench-core) bench_core=$2; shift 2 ;;
    --server-core) server_core=$2; shift 2 ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) builds+=("$1"); shift ;;
  esac
done
if [ -z "$out" ] || [ ${#builds[@]} -eq 0 ]; then
  sed -n '2,14p' "$0" >&2
  exit 2
fi
mkdir -p "$out"
[ -z "$(ls -A "$out")" ] || { echo "$out is not empty" >&2; exit 2; }

# One Xvfb of the mode's size for the X11 runs and the x11perf samples; an X11 mode of 32 bits
# is a server of depth 24.
xvfb_pid=
xdisplay=
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -f "$out/.displayfd"
}
trap cleanup EXIT
if [ "$display" = x11 ] || [ -n "$x11perf" ]; then
  IFS=x read -r width height depth <<<"$mode"
  [ "$depth" = 32 ] && depth=24
  mkfifo "$out/.displayfd"
  taskset -c "$server_core" Xvfb -displayfd 3 -nolisten tcp -screen 0 "${width}x${height}x${depth}" \
    3>"$out/.displayfd" >/dev/null 2>&1 &
  xvfb_pid=$!
  read -r number <"$out/.displayfd"
  xdisplay=":$number"
fi

echo "# label	round	seconds	load" >"$out/wall.tsv"
count=${#builds[@]}
for round in $(seq 1 "$runs"); do
  for k in $(seq 0 $((count - 1))); do
    entry=${builds[$(((k + round - 1) % count))]}
    label=${entry%%=*}
    rest=${entry#*=}
    binary=${rest%%=*}
    run_mode=$mode
    [ "$rest" != "$binary" ] && run_mode=${rest#*=}
    args=(-y -nu -s "$out/$label-$round.ksnresult")
    [ -n "$repeat" ] && args+=(-r "$repeat")
    load=$(cut -d' ' -f1 /proc/loadavg)
    start=$(date +%s%N)
    DISPLAY=$xdisplay KEELSON_DISPLAY=$display KEELSON_SCREENMODE=$run_mode \
      taskset -c "$bench_core" "$binary" "${args[@]}" </dev/null >/dev/null 2>"$out/$label-$round.log"
    end=$(date +%s%N)
    printf '%s\t%s\t%s\t%s\n' "$label" "$round" "$(awk -v ns=$((end - start)) 'BEGIN { printf "%.3f", ns / 1e9 }')" \
      "$load" >>"$out/wall.tsv"
    echo "round $round: $label done ($(((end - start) / 1000000000)) s, load $load)" >&2
  done
  if [ -n "$x11perf" ]; then
    taskset -c "$bench_core" x11perf -display "$xdisplay" -repeat 1 -time 2 -rect500 -rect10 \
      -copypixwin500 -copywinwin500 -shmput500 -shmget500 >"$out/x11perf-$round.txt" 2>/dev/null
  fi
done
