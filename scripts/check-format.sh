#!/usr/bin/env bash
# Checks that every C++ source of the repository is formatted with its .clang-format.
# The sources are written so that clang-format 14 (Debian 12's) and clang-format 19
# (Debian 13's) agree on them; the check runs every one of the two that is installed
# (scripts/deps.sh installs both on Debian 12) and fails on a difference from either.
# Another release may format a few constructs differently: its differences are reported
# without failing.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

if [ -d .git ] || git rev-parse --git-dir >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files -- '*.h' '*.cpp')
else
  mapfile -t files < <(find . -path ./build -prune -o \( -name '*.h' -o -name '*.cpp' \) -print)
fi

major_version() { "$1" --version | sed -E 's/.*version ([0-9]+).*/\1/'; }

# One program per major version: the default clang-format and the versioned names.
declare -A by_version=()
for tool in clang-format clang-format-14 clang-format-19; do
  command -v "$tool" >/dev/null 2>&1 || continue
  version="$(major_version "$tool")"
  [ -n "${by_version[$version]:-}" ] || by_version[$version]="$tool"
done
if [ ${#by_version[@]} -eq 0 ]; then
  echo "clang-format is missing (Debian package clang-format)" >&2
  exit 1
fi

status=0
for version in $(printf '%s\n' "${!by_version[@]}" | sort -n); do
  tool="${by_version[$version]}"
  echo "== format: ${#files[@]} files, clang-format $version"
  if "$tool" --dry-run -Werror "${files[@]}"; then
    continue
  fi
  if [ "$version" = 14 ] || [ "$version" = 19 ]; then
    echo "The files above are not formatted as clang-format $version formats them: run" \
      "$tool -i on them. Where clang-format 14 and 19 disagree, write the construct so that" \
      "both agree (e.g. \"struct stat info = {};\" rather than \"struct stat info {};\", a" \
      "named struct rather than one declared inside a declaration, no block on one line)." >&2
    status=1
  else
    echo "warning: clang-format $version formats the files above differently from" \
      "clang-format 14 and 19, which the repository's format follows; not failing for that." >&2
  fi
done
exit "$status"
