#!/usr/bin/env bash
# Times the whole keelson-compare process on 20 result files (two sides of ten), with the
# text table and every export, using hyperfine when it is installed and a loop of runs
# otherwise. Run by hand after a release build:
#   cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKEELSON_TESTS=OFF
#   cmake --build build/release --target keelson-compare
#   perf/compare_files.sh build/release/keelson-compare
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
tool="${1:-$root/build/release/keelson-compare}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

sample="$root/tests/results/data/full32.ksnresult"
args=()
for i in $(seq 0 19); do
  [ "$i" -eq 10 ] && args+=(--)
  # One figure differs per file: FillRect 16 x 16 at 2400 + i MPixel/s.
  awk -v rate="$(printf '%12.3f' "$((2400 + i))")" \
    'BEGIN { FS = OFS = "\t" } /^\(16, 16\)/ && !done { $4 = rate; done = 1 } { print }' \
    "$sample" >"$work/r$i.ksnresult"
  args+=("$work/r$i.ksnresult")
done
command=("$tool" --html "$work/out.html" --csv "$work/out.csv" --json "$work/out.json" "${args[@]}")

if command -v hyperfine >/dev/null 2>&1; then
  hyperfine --warmup 5 --runs 200 -N "${command[*]}"
else
  runs=200
  start=$(date +%s%N)
  for _ in $(seq "$runs"); do "${command[@]}" >/dev/null; done
  end=$(date +%s%N)
  echo "keelson-compare on 20 files: $(((end - start) / runs / 1000)) µs per run (mean of $runs)"
fi
