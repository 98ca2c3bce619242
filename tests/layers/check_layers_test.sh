#!/usr/bin/env bash
# The layer check on a small tree of its own: it refuses an include that goes up a layer (quoted or
# in angle brackets), a source in a folder of no layer, and passes includes of its own and lower layers.
set -euo pipefail
check=$1
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/src/low" "$tree/src/mid/a" "$tree/src/mid/b" "$tree/src/high" "$tree/tools/tool"
echo '#pragma once' >"$tree/src/low/low.h"
printf '#pragma once\n#include "low/low.h"\n#include "mid/b/b.h"\n#include <vector>\n' >"$tree/src/mid/a/a.h"
printf '#pragma once\n#include "mid/a/a.h"\n' >"$tree/src/mid/b/b.h"
printf '#include "high/high.h"\n#include "local.h"\n' >"$tree/src/high/high.cpp"
echo '#pragma once' >"$tree/src/high/high.h"
echo '#pragma once' >"$tree/src/high/local.h"
printf '#include "high/high.h"\n#include "tool.h"\n' >"$tree/tools/tool/main.cpp"
echo '#pragma once' >"$tree/tools/tool/tool.h"
floors=(src/low "src/mid/a+src/mid/b" src/high tools)

expect_pass() {
  if ! out=$(bash "$check" "$tree" "${floors[@]}" 2>&1); then
    echo "FAIL: $1: the check refused a tree that keeps the order:"; echo "$out"; exit 1
  fi
}
expect_refusal() {
  local what=$1 said=$2
  if out=$(bash "$check" "$tree" "${floors[@]}" 2>&1); then
    echo "FAIL: $what: the check passed"; exit 1
  fi
  if ! grep -qF -- "$said" <<<"$out"; then
    echo "FAIL: $what: expected \"$said\" in:"; echo "$out"; exit 1
  fi
}

expect_pass "includes of the own floor, lower floors and files beside"

printf '#pragma once\n#include "mid/a/a.h"\n' >"$tree/src/low/up.h"
expect_refusal "a quoted include one floor up" "src/low/up.h:2: includes mid/a/a.h (src/mid/a), a layer above its own (src/low)"
printf '#pragma once\n#  include <high/high.h>\n' >"$tree/src/low/up.h"
expect_refusal "an include in angle brackets two floors up" "src/low/up.h:2: includes high/high.h (src/high)"
rm "$tree/src/low/up.h"

mkdir -p "$tree/src/new"
echo 'int x;' >"$tree/src/new/new.cpp"
expect_refusal "a folder of no layer" "src/new/new.cpp: lies in no layer of the layer order"
rm -r "$tree/src/new"

expect_pass "the tree put back"
echo "the layer check refuses what goes up a layer and passes the rest"
