#!/usr/bin/env bash
# scripts/run.sh installs what building and running needs and nothing only the tests need;
# scripts/test.sh installs both. Both run on a pretend machine where no package is installed
# (dpkg-query knows none) and apt-get records what it is asked to install and then fails,
# which stops the script before it builds anything.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
cat >"$work/bin/dpkg-query" <<'FAKE'
#!/bin/sh
exit 1
FAKE
cat >"$work/bin/apt-get" <<'FAKE'
#!/bin/sh
[ "$1" = update ] && exit 0
printf '%s\n' "$@" >"$KEELSON_FAKE_APT_LOG"
exit 1
FAKE
cat >"$work/bin/sudo" <<'FAKE'
#!/bin/sh
exec "$@"
FAKE
chmod +x "$work/bin/"*

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# Runs the script named and leaves the packages it asked for in $work/<script>.packages.
requested() {
  local script=$1 log="$work/$1.packages"
  if KEELSON_FAKE_APT_LOG="$log" PATH="$work/bin:$PATH" "$root/scripts/$script" \
    >"$work/$script.out" 2>&1 </dev/null; then
    fail "$script went on although apt-get failed"
  fi
  if [ ! -s "$log" ]; then
    fail "$script asked apt-get for nothing; its output:"
    cat "$work/$script.out" >&2
  fi
}
has() { grep -qx -- "$2" "$work/$1.packages"; }

requested run.sh
requested test.sh
for pkg in g++ cmake pkg-config libcurl4-openssl-dev libpixman-1-dev libxcb1-dev ca-certificates; do
  has run.sh "$pkg" || fail "scripts/run.sh does not install $pkg, which building keelson needs"
  has test.sh "$pkg" || fail "scripts/test.sh does not install $pkg"
done
for pkg in chromium postgresql xvfb libgtest-dev clang clang-format nghttp2-server; do
  has run.sh "$pkg" && fail "scripts/run.sh installs $pkg, which only the tests need"
  has test.sh "$pkg" || fail "scripts/test.sh does not install $pkg, which the tests need"
done
[ "$failures" -eq 0 ] || exit 1
echo "run.sh asks for: $(tr '\n' ' ' <"$work/run.sh.packages")"
