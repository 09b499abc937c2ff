#!/usr/bin/env bash
# Installs the Debian packages Keelson needs, where missing. Two lists: what building and
# running the programs needs (scripts/run.sh), and what only the tests need on top of it
# (scripts/test.sh). Sourced by the other scripts; usable on its own:
#   scripts/deps.sh [--dry-run] run|test|package|perf
# --dry-run prints the packages that are missing and would be installed, one a line, and
# installs nothing.
set -euo pipefail

# Building and running keelson, keelson-compare and keelson-server: the compiler, CMake and
# the libraries the programs link, with the trust store libcurl verifies against.
KEELSON_RUN_PACKAGES=(
  cmake ninja-build g++ pkg-config
  libpixman-1-dev libcurl4-openssl-dev libssl-dev librapidxml-dev
  libmicrohttpd-dev libgnutls28-dev
  ca-certificates libpci-dev pci.ids
  libsqlite3-dev libpq-dev
  libxcb1-dev libxcb-render0-dev libxcb-shm0-dev libxcb-randr0-dev libxcb-dri3-dev
  libxcb-render-util0-dev
  libegl-dev libgles-dev libegl-mesa0 libgl1-mesa-dri
)
# The tests on top of that: the second compiler and both format checkers, the test
# libraries (cpp-httplib for the tests' own HTTPS servers), and the real servers and tools the
# tests start (Chromium, PostgreSQL, Xvfb, an HTTP/2 server, nginx, openssl for certificates),
# the manual page, package and unit checkers.
# Compilers and tools by their distribution's default versions (the metapackages follow
# the release: clang 14 on Debian 12, 19 on Debian 13); libclang-rt-dev holds the default
# clang's fuzzer and sanitizer runtimes; clang-format-19 is Debian 13's, whose format the
# sources keep as well as clang-format 14's.
KEELSON_TEST_PACKAGES=(
  clang clang-format clang-format-19 libclang-rt-dev git
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
  openssl chromium nghttp2-server nginx postgresql xvfb
  mandoc systemd
)
# Building and checking the Debian package (scripts/package.sh): dpkg-shlibdeps and lintian.
KEELSON_PACKAGE_PACKAGES=(dpkg-dev file lintian)
# Only for the benchmarks in perf/, run by hand (x11perf, and Python for the statistics of
# perf/series_stats.py): scripts/deps.sh perf
KEELSON_PERF_PACKAGES=(x11-apps python3)

# The packages of the lists named ("run", "test", "package", "perf"), each once; every list
# includes "run", and "test" includes "package".
keelson_wanted_packages() {
  local list
  local wanted=("${KEELSON_RUN_PACKAGES[@]}")
  for list in "$@"; do
    case "$list" in
      run) ;;
      test) wanted+=("${KEELSON_TEST_PACKAGES[@]}" "${KEELSON_PACKAGE_PACKAGES[@]}") ;;
      package) wanted+=("${KEELSON_PACKAGE_PACKAGES[@]}") ;;
      perf) wanted+=("${KEELSON_TEST_PACKAGES[@]}" "${KEELSON_PERF_PACKAGES[@]}") ;;
      *)
        echo "scripts/deps.sh: unknown package list \"$list\" (run, test, package or perf)" >&2
        return 2
        ;;
    esac
  done
  printf '%s\n' "${wanted[@]}" | awk '!seen[$0]++'
}

# The wanted packages that are not installed.
keelson_missing_packages() {
  local pkg wanted
  wanted="$(keelson_wanted_packages "$@")" || return
  for pkg in $wanted; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" ||
      echo "$pkg"
  done
}

# Installs the missing packages of the lists named (default: run).
keelson_install_deps() {
  local dry_run=
  if [ "${1:-}" = "--dry-run" ]; then
    dry_run=1
    shift
  fi
  [ $# -gt 0 ] || set -- run
  local missing
  missing="$(keelson_missing_packages "$@")" || return
  if [ -n "$dry_run" ]; then
    [ -z "$missing" ] || printf '%s\n' $missing
    return 0
  fi
  [ -n "$missing" ] || return 0
  # shellcheck disable=SC2206
  local packages=($missing)

  echo "Installing missing packages: ${packages[*]}"
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1; then
      sudo=(sudo)
    else
      echo "These packages are missing and this is not root (and there is no sudo):" >&2
      echo "  apt-get install ${packages[*]}" >&2
      return 1
    fi
  fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -qq
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${packages[@]}"
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  keelson_install_deps "$@"
fi
