#!/usr/bin/env bash
# Checks that every C++ source of the repository is formatted with its .clang-format.
# The style is fixed with clang-format 14; another release may format a few constructs
# differently, so there a difference is reported without failing.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

if [ -d .git ] || git rev-parse --git-dir >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files -- '*.h' '*.cpp')
else
  mapfile -t files < <(find . -path ./build -prune -o \( -name '*.h' -o -name '*.cpp' \) -print)
fi
version="$(clang-format --version | sed -E 's/.*version ([0-9]+).*/\1/')"
echo "== format: ${#files[@]} files, clang-format $version"
if clang-format --dry-run -Werror "${files[@]}"; then
  exit 0
fi
if [ "$version" = 14 ]; then
  echo "The files above are not formatted: run clang-format -i on them." >&2
  exit 1
fi
echo "warning: clang-format $version formats the files above differently from clang-format 14," \
  "which the repository's format follows; not failing for that." >&2
