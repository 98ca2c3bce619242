#!/usr/bin/env bash
# The pre-flight check and the rehearsal measured on a sample installation, side by side with the
# plain runs: for each round, a fresh sample; "--check" (time, memory, the space it estimates); then,
# in alternating order, "--rehearse DIR" of the three migrations on one sample and "--run users --run
# projects --run webviews" on another (time, memory); and what the plain runs made the installation
# grow by, against the check's estimate.
#
#   bash bench/shell/measure_check_and_rehearsal.sh [BUILD_DIR (build/release)] [SCALE (5)] [ROUNDS (2)]
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build/release}"
scale="${2:-5}"
rounds="${3:-2}"
tool="$build/src/shell/TwLUMToKelvra"
work="$(mktemp -d "${TMPDIR:-/tmp}/tw-check-rehearsal-XXXXXX")"
trap 'rm -rf "$work"' EXIT

bytes() { du -sb --apparent-size "$1" | awk '{print $1}'; }
seconds() { awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; print s}' "$1"; }
rss() { awk -F': ' '/Maximum resident set size/ {print $2}' "$1"; }
# The sample's administrator password is empty (the sample tool's default).
timed() { local out=$1; shift; TW_PASSWORD= /usr/bin/time -v "$@" </dev/null >"$out.out" 2>"$out.time" || true; }

for round in $(seq 1 "$rounds"); do
  for s in a b; do
    rm -rf "$work/$s" "$work/copy"
    "$build/tools/tw-sample-install/tw-sample-install" "$work/$s" --scale "$scale" --seed 3 >/dev/null
  done
  timed "$work/check" "$tool" --registry "$work/a/registry.reg" --check
  needed=$(grep -o 'about [0-9.]* [kMG]B needed' "$work/check.out" | head -1)
  before=$(( $(bytes "$work/b/KelvraServer") ))
  run_and_rehearse=("rehearse" "run")
  [ $((round % 2)) -eq 0 ] && run_and_rehearse=("run" "rehearse")
  for what in "${run_and_rehearse[@]}"; do
    if [ "$what" = rehearse ]; then
      timed "$work/rehearse" "$tool" --registry "$work/a/registry.reg" --rehearse "$work/copy"
    else
      timed "$work/run" "$tool" --registry "$work/b/registry.reg" --run users --run projects --run webviews
    fi
  done
  after=$(( $(bytes "$work/b/KelvraServer") ))
  grep -q "The real installation is unchanged" "$work/rehearse.out" || echo "round $round: the rehearsal's proof failed"
  awk -v c="$(seconds "$work/check.time")" -v cm="$(rss "$work/check.time")" -v n="$needed" \
      -v r="$(seconds "$work/rehearse.time")" -v rm="$(rss "$work/rehearse.time")" \
      -v p="$(seconds "$work/run.time")" -v pm="$(rss "$work/run.time")" -v g=$((after - before)) -v round="$round" \
      'BEGIN { printf "round %s: check %.2f s (%d kB), %s; rehearsal %.2f s (%d kB), runs %.2f s (%d kB): %.2fx; the runs grew the installation by %.1f MB\n", round, c, cm, n, r, rm, p, pm, r / p, g / 1048576 }'
done
