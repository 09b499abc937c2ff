#!/usr/bin/env bash
# How far a figure can be trusted, every set in one go (about an hour and a half), on the two
# measurement cores given (the benchmark on the first, the X server on the second):
#
#   perf/figures.sh OUT BEFORE AFTER AFTER2 [BENCH_CORE SERVER_CORE]
#
# BEFORE, AFTER: keelson binaries of two states to compare; AFTER2: a second build of AFTER's
# commit (another build directory), for two builds that must not differ. The sets, each in a
# directory of OUT, and the summary of each from perf/series_stats.py:
#   mem32      memory display 1024x768x32, 7 default runs of BEFORE and AFTER interleaved,
#              with an x11perf sample on an Xvfb of that size in every round
#   x32        Xvfb 1920x1080x32, the same (and the wall time of each run)
#   same       AFTER against AFTER2 on the memory display, 7 runs each, interleaved: 5
#              against 5 and 7 against 7 (Holm over every figure needs 7 samples a side);
#              nothing may be marked
#   samer      AFTER -r 7 against AFTER2 -r 7, one file a side: nothing may be marked
#   bits       AFTER at 1024x768x32 against 1024x768x16, 7 runs each, interleaved: every
#              figure a rank test finds changed by 10 % or more must be marked
# and perf_x11_bench (its build beside AFTER's, perf/perf_x11_bench) at 24 and 16 bits: three
# rounds of everything, then 20 rounds of the pixel arrays beside their bare loop.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
[ $# -ge 4 ] || { sed -n '2,18p' "$0" >&2; exit 2; }
out=$1 before=$2 after=$3 after2=$4
bench=${5:-13} server=${6:-14}
compare="$(dirname "$after")/keelson-compare"
series() { "$root/perf/run_series.sh" --bench-core "$bench" --server-core "$server" "$@"; }
stats() { python3 "$root/perf/series_stats.py" "$@"; }
mkdir -p "$out"

series --out "$out/mem32" --display memory --mode 1024x768x32 --runs 7 --x11perf \
  before="$before" after="$after"
stats spread "$out/mem32" before after | tee "$out/mem32.txt"

series --out "$out/x32" --display x11 --mode 1920x1080x32 --runs 7 --x11perf \
  before="$before" after="$after"
{ stats spread "$out/x32" before after; stats wall "$out/x32" before after; } | tee "$out/x32.txt"

series --out "$out/same" --display memory --mode 1024x768x32 --runs 7 a="$after" b="$after2"
{
  "$compare" "$out"/same/a-[1-5].ksnresult -- "$out"/same/b-[1-5].ksnresult
  "$compare" "$out"/same/a-*.ksnresult -- "$out"/same/b-*.ksnresult
} | tee "$out/same.txt"
series --out "$out/samer" --display memory --mode 1024x768x32 --runs 1 --repeat 7 \
  a="$after" b="$after2"
"$compare" "$out/samer/a-1.ksnresult" "$out/samer/b-1.ksnresult" | tee "$out/samer.txt"

series --out "$out/bits" --display memory --runs 7 \
  b32="$after=1024x768x32" b16="$after=1024x768x16"
stats rank "$compare" "$out"/bits/b32-*.ksnresult -- "$out"/bits/b16-*.ksnresult |
  tee "$out/bits.txt"

x11bench="$(dirname "$after")/perf/perf_x11_bench"
if [ -x "$x11bench" ]; then
  for depth in 24 16; do
    dir="$out/x11bench$depth"
    mkdir -p "$dir"
    mkfifo "$dir/fd"
    taskset -c "$server" Xvfb -displayfd 3 -nolisten tcp -screen 0 "1920x1080x$depth" \
      3>"$dir/fd" >/dev/null 2>&1 &
    pid=$!
    read -r number <"$dir/fd"
    taskset -c "$bench" "$x11bench" --display=":$number" --rounds=3 | tee "$dir/out.txt"
    taskset -c "$bench" "$x11bench" --display=":$number" --rounds=20 --pixel-arrays |
      tee "$dir/pixel-arrays.txt"
    kill "$pid"
    wait "$pid" || true
  done
fi
