#!/usr/bin/env bash
# Measured runs of the projects migration: for each scale given, makes a sample installation and runs
# "TwLUMToKelvra --run projects" on it under /usr/bin/time -v (wall time and maximum resident set size
# of the whole program: logon, migration, exit), then prints each run's time against the first one.
#
#   bash bench/migration/measure_projects_run.sh [BUILD_DIR (build/release)] [SCALE ... (1 10)]
#
# TW_SAMPLE_ARGS adds options to every sample (e.g. "--projects 0": the fixed projects only, so that a
# scale multiplies each project's content and not the number of projects as well).
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build/release}"
shift || true
scales=("$@")
[ ${#scales[@]} -gt 0 ] || scales=(1 10)
work="$(mktemp -d "${TMPDIR:-/tmp}/tw-projects-run-XXXXXX")"
trap 'rm -rf "$work"' EXIT

base=""
for scale in "${scales[@]}"; do
  echo "== sample --scale $scale ${TW_SAMPLE_ARGS-}"
  # shellcheck disable=SC2086
  "$build/tools/tw-sample-install/tw-sample-install" "$work/s$scale" --scale "$scale" --seed 7 ${TW_SAMPLE_ARGS-} >/dev/null
  echo "== TwLUMToKelvra --run projects"
  set +e
  # The sample's administrator password is empty (the sample tool's default).
  TW_PASSWORD= /usr/bin/time -v "$build/src/shell/TwLUMToKelvra" --registry "$work/s$scale/registry.reg" \
    --run projects </dev/null >"$work/run$scale.out" 2>"$work/run$scale.time"
  rc=$?
  set -e
  grep -E "^Projects: |has finished" "$work/run$scale.out" || true
  grep -E "Elapsed \(wall clock\)|Maximum resident set size" "$work/run$scale.time"
  echo "exit code: $rc"
  seconds=$(awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; print s}' "$work/run$scale.time")
  if [ -z "$base" ]; then
    base=$seconds
  else
    awk -v s="$seconds" -v b="$base" -v scale="$scale" 'BEGIN { printf "scale %s: %.1fx the time of the first run\n", scale, s / b }'
  fi
  rm -rf "$work/s$scale"
done
