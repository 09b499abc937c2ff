#!/usr/bin/env bash
# Installs the Debian packages Keelson needs to build, test and run, where missing.
# Sourced by the other scripts; usable on its own: scripts/deps.sh [perf]
set -euo pipefail

# Compilers and tools by their distribution's default versions (the metapackages follow
# the release: clang 14 on Debian 12, 19 on Debian 13); libclang-rt-dev holds the default
# clang's fuzzer and sanitizer runtimes.
KEELSON_PACKAGES=(
  cmake ninja-build g++ clang clang-format libclang-rt-dev pkg-config git
  libpixman-1-dev libcurl4-openssl-dev libssl-dev librapidxml-dev
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
  libmicrohttpd-dev libgnutls28-dev nginx
  openssl ca-certificates libpci-dev pci.ids
  chromium nghttp2-server
  libsqlite3-dev libpq-dev postgresql
  libxcb1-dev libxcb-render0-dev libxcb-shm0-dev libxcb-randr0-dev libxcb-dri3-dev
  libxcb-render-util0-dev xvfb
)
# Only for the benchmarks in perf/, run by hand: scripts/deps.sh perf
KEELSON_PERF_PACKAGES=(x11-apps)

# Installs the packages the project needs; with "perf", the benchmarks' too.
keelson_install_deps() {
  local wanted=("${KEELSON_PACKAGES[@]}")
  [ "${1:-}" = "perf" ] && wanted+=("${KEELSON_PERF_PACKAGES[@]}")
  local missing=()
  local pkg
  for pkg in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" ||
      missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0

  echo "Installing missing packages: ${missing[*]}"
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1; then
      sudo=(sudo)
    else
      echo "These packages are missing and this is not root (and there is no sudo):" >&2
      echo "  apt-get install ${missing[*]}" >&2
      return 1
    fi
  fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -qq
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  keelson_install_deps "$@"
fi
