#!/usr/bin/env bash
# Builds the Debian package with scripts/package.sh (lintian errors fail it), unpacks it in a
# throw-away root and checks what a user gets: its files, its dependencies, every program
# answering --help with the system's libraries, a short run of keelson, the completion, and
# the systemd unit (systemd-analyze verify).
#   package_test.sh BUILD_DIR
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build=$1
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

if ! package="$("$root/scripts/package.sh" "$build" 2>"$work/package.log" | tail -n 1)" ||
  [ ! -f "$package" ]; then
  cat "$work/package.log" >&2
  echo "FAIL: scripts/package.sh did not make a package" >&2
  exit 1
fi
grep -E '^[EW]: ' "$work/package.log" >&2 || true
echo "package: $package"

dest="$work/root"
dpkg-deb -x "$package" "$dest"
for file in usr/bin/keelson usr/bin/keelson-compare usr/bin/keelson-server \
  usr/share/man/man1/keelson.1.gz usr/share/man/man1/keelson-compare.1.gz \
  usr/share/man/man1/keelson-server.1.gz usr/share/doc/keelson/copyright \
  usr/share/doc/keelson/README.md usr/share/bash-completion/completions/keelson \
  usr/share/bash-completion/completions/keelson-compare \
  usr/share/bash-completion/completions/keelson-server \
  lib/systemd/system/keelson-server.service etc/default/keelson-server; do
  [ -e "$dest/$file" ] || [ -e "$dest/usr/$file" ] || fail "the package lacks /$file"
done
[ -d "$dest/etc/keelson-server" ] || fail "the package lacks /etc/keelson-server/"
# Nothing else: a file the list above does not expect is a leak from the build tree.
extra="$(cd "$dest" && find . -type f | sed 's|^\./||' |
  grep -vE '^(usr/bin/keelson(-compare|-server)?|usr/share/man/man1/keelson(-compare|-server)?\.1\.gz|usr/share/doc/keelson/(copyright|README\.md)|usr/share/bash-completion/completions/keelson(-compare|-server)?|(usr/)?lib/systemd/system/keelson-server\.service|etc/default/keelson-server)$' || true)"
[ -z "$extra" ] || fail "the package holds files nobody asked for: $extra"
grep -qx /etc/default/keelson-server < <(dpkg-deb --ctrl-tarfile "$package" |
  tar -xOf - ./conffiles 2>/dev/null) || fail "/etc/default/keelson-server is no conffile"

depends="$(dpkg-deb -f "$package" Depends)"
# Debian 13 renamed some libraries' packages for 64-bit time (libcurl4t64, libssl3t64).
for lib in libcurl4 libssl3 libpixman-1-0 libxcb1 libsqlite3-0 libpq5 libpci3 ca-certificates; do
  grep -qE "(^|, )$lib(t64)?( |,|$)" <<<"$depends" ||
    fail "the package does not depend on $lib: $depends"
done
apt-get install --simulate -qq "$package" >"$work/apt.log" 2>&1 ||
  fail "apt-get cannot install the package here: $(cat "$work/apt.log")"

# The installed programs run against the system's libraries, outside the build tree.
for program in keelson keelson-compare keelson-server; do
  binary="$dest/usr/bin/$program"
  if readelf -d "$binary" | grep -qE 'RPATH|RUNPATH'; then
    fail "$program carries a library search path: $(readelf -d "$binary" | grep -E 'RPATH|RUNPATH')"
  fi
  if ldd "$binary" | grep -q 'not found'; then
    fail "$program needs libraries that are not installed: $(ldd "$binary" | grep 'not found')"
  fi
  if ! (cd "$work" && "$binary" --help >"$work/$program.help" 2>&1); then
    fail "the installed $program --help fails: $(cat "$work/$program.help")"
  elif [ ! -s "$work/$program.help" ]; then
    fail "the installed $program --help prints nothing"
  fi
done
# A run of keelson with every group skipped still describes the machine and opens the screen.
if ! (cd "$work" && env -u DISPLAY KEELSON_DISPLAY=memory KEELSON_SCREENMODE=640x480x32 \
  "$dest/usr/bin/keelson" -y -nu -ns -nm -nf -nb -nc -nr </dev/null >"$work/run.out" 2>&1); then
  fail "the installed keelson does not run: $(tail -n 5 "$work/run.out")"
fi
# keelson-server makes a database (key add) and checks it.
if ! (cd "$work" && "$dest/usr/bin/keelson-server" --database "sqlite:$work/k.db" key add probe &&
  "$dest/usr/bin/keelson-server" --database "sqlite:$work/k.db" check) >"$work/check.out" 2>&1; then
  fail "the installed keelson-server cannot make and check a database: $(cat "$work/check.out")"
fi

# The completion offers the options of the installed program.
completion="$(PATH="$dest/usr/bin:$PATH" bash -c '
  source "$1"
  COMP_WORDS=(keelson --nou); COMP_CWORD=1; _keelson keelson; echo "${COMPREPLY[*]}"
  COMP_WORDS=(keelson-server ""); COMP_CWORD=1; _keelson_server keelson-server; echo "${COMPREPLY[*]}"
' _ "$dest/usr/share/bash-completion/completions/keelson" 2>&1)"
grep -qx -- "--noupload" <<<"$(head -n 1 <<<"$completion")" ||
  fail "completing \"keelson --nou\" does not give --noupload: $completion"
for command in serve key check; do
  grep -qw -- "$command" <<<"$(tail -n 1 <<<"$completion")" ||
    fail "completing keelson-server does not offer $command: $completion"
done

# The unit as installed, pointed at the unpacked program, with the unpacked pages for its
# Documentation= line.
unit="$(find "$dest" -name keelson-server.service | head -n 1)"
mkdir "$work/unit"
sed "s|/usr/bin/keelson-server|$dest/usr/bin/keelson-server|g" "$unit" \
  >"$work/unit/keelson-server.service"
if ! MANPATH="$dest/usr/share/man" SYSTEMD_LOG_LEVEL=notice \
  systemd-analyze verify "$work/unit/keelson-server.service" >"$work/verify.log" 2>&1; then
  fail "systemd-analyze verify rejects the unit: $(cat "$work/verify.log")"
elif [ -s "$work/verify.log" ]; then
  fail "systemd-analyze verify warns about the unit: $(cat "$work/verify.log")"
fi

[ "$failures" -eq 0 ] || exit 1
echo "the package installs, its programs run and its unit verifies"
