#!/usr/bin/env bash
# Measured run of the users migration: makes a sample installation with N LUM users and runs
# "TwLUMToKelvra --run users" on it under /usr/bin/time -v (wall time and maximum resident set size of
# the whole program: logon, migration, exit).
#
#   bash bench/migration/measure_users_run.sh [BUILD_DIR (build/release)] [N (100000)]
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build/release}"
users="${2:-100000}"
sample="$(mktemp -d "${TMPDIR:-/tmp}/tw-users-run-XXXXXX")"
trap 'rm -rf "$sample"' EXIT

echo "== sample with $users LUM users in $sample"
/usr/bin/time -f "sample: %e s wall, %M KiB max RSS" \
  "$build/tools/tw-sample-install/tw-sample-install" "$sample/inst" --lum-users "$users" --kelvra-users 50 \
  --lum-groups 40 --seed 7 >/dev/null

echo "== TwLUMToKelvra --run users"
set +e
# The sample's administrator password is empty (the sample tool's default).
TW_PASSWORD= /usr/bin/time -v "$build/src/shell/TwLUMToKelvra" --registry "$sample/inst/registry.reg" --run users \
  >"$sample/run.out" 2>"$sample/run.time"
rc=$?
set -e
tail -n 3 "$sample/run.out"
grep -E "Elapsed \(wall clock\)|Maximum resident set size|User time|System time" "$sample/run.time"
echo "exit code: $rc"
