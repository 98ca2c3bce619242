#!/usr/bin/env bash
# The reconciliation beside the migrations it checks, side by side in one run: on a sample installation
# (--scale 10 by default), after the baseline of Kelvra's own rows is taken, "TwLUMToKelvra --run users", "--run projects" and "--run webviews" one after
# the other, each under /usr/bin/time -v. Every run reconciles what it migrated at its end, and its JSON
# report gives both times: the run's and the reconciliation's (the migration's is the difference). Then
# "--verify users --verify projects --verify webviews" alone, for the reconciliation's own peak
# resident set. Prints per migration: migration seconds, reconciliation seconds, their ratio (target:
# at most 1), and the peak resident set of the run and of the reconciliation alone.
#
#   bash bench/verify/measure_reconciliation.sh [BUILD_DIR (build/release)] [SCALE (10)] [SEED (7)]
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build/release}"
scale="${2:-10}"
seed="${3:-7}"
work="$(mktemp -d "${TMPDIR:-/tmp}/tw-reconciliation-XXXXXX")"
trap 'rm -rf "$work"' EXIT
tool="$build/src/shell/TwLUMToKelvra"

echo "== sample --scale $scale --seed $seed"
"$build/tools/tw-sample-install/tw-sample-install" "$work/s" --scale "$scale" --seed "$seed" >/dev/null
registry="$work/s/registry.reg"
logs="$work/s/KelvraServer/Logs"

peak() { awk -F': ' '/Maximum resident set size/ {printf "%.1f MB", $2 / 1024}' "$1"; }

# The baseline first (a reconciliation before any migration takes it), so that the timed runs do not
# include it.
set +e
TW_PASSWORD= "$tool" --registry "$registry" --verify users </dev/null >"$work/baseline.out" 2>&1
set -e
grep -E "The baseline of Kelvra's own rows was taken" "$work/baseline.out" || { echo "no baseline taken"; exit 1; }
rm -f "$logs"/TwLUMToKelvra_*.json "$logs"/TwLUMToKelvra_*.csv

printf "%-10s %12s %16s %8s %14s\n" "migration" "migration s" "reconciliation s" "ratio" "peak RSS (run)"
for migration in users projects webviews; do
  before=$(find "$logs" -maxdepth 1 -name '*.json' | wc -l)
  set +e
  # The sample's administrator password is empty (the sample tool's default).
  TW_PASSWORD= /usr/bin/time -v "$tool" --registry "$registry" --run "$migration" </dev/null \
    >"$work/$migration.out" 2>"$work/$migration.time"
  set -e
  [ "$(find "$logs" -maxdepth 1 -name '*.json' | wc -l)" -gt "$before" ] || { echo "no report for $migration"; exit 1; }
  report=$(ls -t "$logs"/TwLUMToKelvra_*.json | head -1)
  python3 - "$report" "$migration" "$(peak "$work/$migration.time")" <<'PY'
import json, sys
report, migration, rss = sys.argv[1], sys.argv[2], sys.argv[3]
d = json.load(open(report))
total = d["seconds"]
verification = d["verification"]["seconds"]
moved = total - verification
print(f"{migration:<10} {moved:12.2f} {verification:16.2f} {verification / moved if moved > 0 else 0:8.2f} {rss:>14}")
PY
done

set +e
TW_PASSWORD= /usr/bin/time -v "$tool" --registry "$registry" --verify users --verify projects --verify webviews \
  </dev/null >"$work/verify.out" 2>"$work/verify.time"
set -e
seconds=$(awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; print s}' "$work/verify.time")
echo "reconciliation alone (--verify users --verify projects --verify webviews): ${seconds} s, peak RSS $(peak "$work/verify.time")"
grep -E "^  Reconciliation \(" "$work/verify.out" || true
