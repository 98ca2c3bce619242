#!/usr/bin/env bash
# Fails when a C++ file of the repository differs from what clang-format makes of it with the
# repository's .clang-format; lists the files. With --fix, formats them in place instead.
# Usage: scripts/check_format.sh [--fix] [ROOT]
set -euo pipefail
fix=0
if [ "${1:-}" = "--fix" ]; then fix=1; shift; fi
root="${1:-$(dirname "$0")/..}"
cd "$root"
formatter=""
for candidate in clang-format-14 clang-format; do
  if command -v "$candidate" >/dev/null 2>&1; then formatter="$candidate"; break; fi
done
if [ -z "$formatter" ]; then
  echo "check_format: clang-format is not installed (scripts/setup.sh installs clang-format-14)" >&2
  exit 2
fi
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -d '' files < <(git ls-files -z -- '*.cpp' '*.h' '*.hpp' '*.cc')
else
  mapfile -d '' files < <(find src tests bench tools fuzz -type f \( -name '*.cpp' -o -name '*.h' \) -print0 2>/dev/null)
fi
if [ ${#files[@]} -eq 0 ]; then echo "check_format: no C++ files"; exit 0; fi
if [ "$fix" -eq 1 ]; then
  printf '%s\0' "${files[@]}" | xargs -0 -n 50 -P 4 "$formatter" -i --style=file
  exit 0
fi
# Each file checked on its own (a few at a time); the names of those that differ are collected.
mapfile -t differ < <(printf '%s\0' "${files[@]}" |
  xargs -0 -n 1 -P "$(nproc)" sh -c '"$0" --style=file --dry-run --Werror "$1" >/dev/null 2>&1 || echo "$1"' "$formatter" |
  sort)
if [ ${#differ[@]} -gt 0 ]; then
  echo "check_format: ${#differ[@]} of ${#files[@]} files differ from .clang-format (scripts/check_format.sh --fix formats them):"
  printf '  %s\n' "${differ[@]}"
  exit 1
fi
echo "check_format: ${#files[@]} files match .clang-format"
