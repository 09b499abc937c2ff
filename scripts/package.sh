#!/usr/bin/env bash
# Builds the Debian package of Keelson with CPack's DEB generator: an optimised build of the
# three programs in build/package, their manual pages, bash completion and the results
# server's systemd unit; dependencies from the programs' shared libraries (dpkg-shlibdeps).
# Checks it with lintian (errors fail) and prints the package's path last.
#   scripts/package.sh [BUILD_DIR]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/deps.sh"
keelson_install_deps package

build="${1:-$root/build/package}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKEELSON_TESTS=OFF \
  -DKEELSON_PERF=OFF -DKEELSON_FUZZ=OFF -DKEELSON_SANITIZE=OFF >/dev/null
cmake --build "$build"
rm -f "$build"/keelson_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
package="$(ls "$build"/keelson_*.deb)"
# Errors fail; warnings and notes are shown. The package is not built from a Debian source
# package, so the tags about its changelog and source do not apply.
lintian --fail-on error --suppress-tags no-changelog,debian-changelog-file-missing \
  "$package" >&2
echo "$package"
