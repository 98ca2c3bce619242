#!/usr/bin/env bash
# The format check on a tree of its own (no git): a file laid out otherwise fails the check and is
# named; --fix lays it out, and the check then passes.
set -euo pipefail
check=$1
style=$2
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/src"
cp "$style" "$tree/.clang-format"
printf 'int   Sum(int a,int b){return a+b;}\n' >"$tree/src/sum.cpp"
printf 'int Twice(int a) {\n  return 2 * a;\n}\n' >"$tree/src/twice.cpp"
if out=$(bash "$check" "$tree" 2>&1); then
  echo "the check passed a file that differs from the style: $out"; exit 1
fi
case "$out" in *src/sum.cpp*) ;; *) echo "the differing file is not named: $out"; exit 1 ;; esac
case "$out" in *src/twice.cpp*) echo "a file that matches is named: $out"; exit 1 ;; esac
bash "$check" --fix "$tree"
out=$(bash "$check" "$tree" 2>&1) || { echo "the check fails after --fix: $out"; exit 1; }
grep -q 'int Sum(int a, int b) {' "$tree/src/sum.cpp" || { echo "--fix left: $(cat "$tree/src/sum.cpp")"; exit 1; }
echo "ok"
