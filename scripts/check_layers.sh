#!/usr/bin/env bash
# Fails when a source of src/ or tools/ includes a header of a layer above its own.
#
#   bash scripts/check_layers.sh ROOT FLOOR...
#
# The floors are given bottom first; a floor is one folder or several joined by "+" (they may include
# each other). A file belongs to the floor of the longest folder it lies in; an include names a header
# under ROOT/src (as the libraries' include path does) or beside the including file. A source under
# src/ that lies in no floor fails too, so that a new folder is given its place.
set -euo pipefail

if [[ $# -lt 2 ]]; then
  echo "usage: $0 ROOT FLOOR..." >&2
  exit 2
fi
root=$1
shift
cd "$root"

floors=""
n=0
for floor in "$@"; do
  IFS=+ read -ra folders <<<"$floor"
  for folder in "${folders[@]}"; do floors+="${folder%/} $n"$'\n'; done
  n=$((n + 1))
done

sources=$(find src tools -type f \( -name '*.cpp' -o -name '*.h' \) 2>/dev/null | sort)
[[ -n "$sources" ]] || { echo "no sources under $root/src or $root/tools" >&2; exit 2; }

# file:line:text of every include line, then each judged by awk.
# shellcheck disable=SC2086
{ grep -HnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<][^">]+[">]' $sources || true; } |
  awk -v floors="$floors" -v sources="$sources" '
  BEGIN {
    count = split(floors, lines, "\n")
    for (i = 1; i <= count; ++i) {
      if (lines[i] == "") continue
      split(lines[i], f, " ")
      floor[f[1]] = f[2]
    }
    bad = 0
    count = split(sources, files, "\n")
    for (i = 1; i <= count; ++i) {
      if (index(files[i], "src/") == 1 && folder_of(files[i]) == "") {
        printf "%s: lies in no layer of the layer order\n", files[i]
        bad = 1
      }
    }
  }
  # The floor folder a path lies in (the longest that holds it); "" when none.
  function folder_of(path,   best, folder) {
    best = ""
    for (folder in floor) {
      if (index(path, folder "/") == 1 && length(folder) > length(best)) best = folder
    }
    return best
  }
  function exists(path,   line, rc) {
    if (path in known) return known[path]
    rc = (getline line < path) >= 0
    close(path)
    known[path] = rc
    return rc
  }
  {
    file = $0; sub(/:.*/, "", file)
    rest = substr($0, length(file) + 2)
    lineno = rest; sub(/:.*/, "", lineno)
    header = rest
    sub(/^[^"<]*["<]/, "", header)
    sub(/[">].*$/, "", header)

    own = folder_of(file)
    if (own == "") next  # said above
    dir = file; sub(/\/[^\/]*$/, "", dir)
    if (exists("src/" header)) {
      target = "src/" header
    } else if (exists(dir "/" header)) {
      target = dir "/" header
    } else {
      next  # a system or library header
    }
    theirs = folder_of(target)
    if (theirs == "") {
      printf "%s:%s: includes %s, which lies in no layer of the layer order\n", file, lineno, header
      bad = 1
    } else if (floor[theirs] > floor[own]) {
      printf "%s:%s: includes %s (%s), a layer above its own (%s)\n", file, lineno, header, theirs, own
      bad = 1
    }
  }
  END { exit bad }
'
