#!/usr/bin/env bash
# Installs what is missing, checks the format of the sources, builds Keelson with g++,
# AddressSanitizer and UndefinedBehaviorSanitizer and runs every test; then builds with
# clang and runs the tests again, the answer-parsing fuzzer briefly and the perf programs'
# build. Both builds treat warnings as errors.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/deps.sh"
keelson_install_deps test

jobs="$(nproc)"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# What a system library keeps until the process ends is not reported as the program's leak.
export LSAN_OPTIONS="suppressions=$root/tests/support/lsan.supp:print_suppressions=0"
# The results server's PostgreSQL tests fail here, rather than skip, without their cluster.
export KEELSON_REQUIRE_POSTGRES=1
# The X11 tests fail rather than skip when their X servers cannot be started.
export KEELSON_REQUIRE_X11=1

gcc_build="$root/build/test-gcc"
clang_build="$root/build/test-clang"
# CTest stops the X servers of the X11 tests after them; this catches an interrupted run.
stop_x_servers() {
  local build
  for build in "$gcc_build" "$clang_build"; do
    "$root/scripts/xvfb.sh" stop "$build/tests/display/x11/servers" || true
  done
}
trap stop_x_servers EXIT

"$root/scripts/check-format.sh"

echo "== g++, AddressSanitizer + UndefinedBehaviorSanitizer, warnings as errors"
CXX=g++ cmake -S "$root" -B "$gcc_build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS="-Werror" -DKEELSON_SANITIZE=ON -DKEELSON_TESTS=ON >/dev/null
cmake --build "$gcc_build" -j "$jobs"
(cd "$gcc_build" && ctest --output-on-failure -j "$jobs" --timeout 900)

echo "== clang, warnings as errors; the tests again and the answer-parsing fuzzer"
CXX=clang++ cmake -S "$root" -B "$clang_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS="-Werror" -DKEELSON_TESTS=ON -DKEELSON_PERF=ON -DKEELSON_FUZZ=ON \
  -DKEELSON_PACKAGE_TEST=OFF >/dev/null
cmake --build "$clang_build" -j "$jobs"
(cd "$clang_build" && ctest --output-on-failure -j "$jobs" --timeout 900)
