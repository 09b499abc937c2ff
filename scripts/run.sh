#!/usr/bin/env bash
# Installs what is missing, builds an optimised keelson and runs it: on the X11 display when
# DISPLAY names a server that answers, else on the memory display (KEELSON_DISPLAY chooses).
# Arguments are passed on to keelson, e.g.: scripts/run.sh -nu -sd
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/deps.sh"
keelson_install_deps run

build="$root/build/release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKEELSON_TESTS=OFF >/dev/null
cmake --build "$build" --target keelson
exec "$build/keelson" "$@"
