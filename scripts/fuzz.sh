#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer + UndefinedBehaviorSanitizer; build/fuzz)
# and runs each for a bounded time on its seed corpus (fuzz/corpus/<target>), which stays as it is:
# new inputs go to a temporary folder. A crash, a leak, an input that runs longer than the time limit
# or takes more memory than the budget fails the run (exit code 1), and libFuzzer leaves the input as
# crash-*, leak-*, timeout-* or oom-* in build/fuzz/findings.
#
# Usage: scripts/fuzz.sh [seconds per target (default 8)] [target ...]
#   targets: registry persist_xml filter dialect xsd (default: all)
# The whole fuzz preset is built first (every layer with clang, so that the code stays portable).
# Longer on demand, e.g.: scripts/fuzz.sh 600 persist_xml
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-8}"
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(registry persist_xml filter dialect xsd)

# Budgets of one input: the process may hold at most this much memory (AddressSanitizer's own
# bookkeeping included), one allocation at most a quarter of it, and one input may run this long.
rss_limit_mb=2048
malloc_limit_mb=512
timeout_s=10

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"$(nproc)"

findings=build/fuzz/findings
mkdir -p "$findings"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
for t in "${targets[@]}"; do
  case "$t" in
    registry|persist_xml|xsd) max_len=65536 ;;
    *) max_len=8192 ;;
  esac
  dict=()
  [ -f "fuzz/$t.dict" ] && dict=(-dict="fuzz/$t.dict")
  mkdir -p "$work/$t"
  echo "== fuzzing $t for ${seconds} s"
  if ! ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=0 UBSAN_OPTIONS=print_stacktrace=1 \
      "build/fuzz/fuzz/tw_fuzz_$t" -max_total_time="$seconds" -timeout="$timeout_s" -rss_limit_mb="$rss_limit_mb" \
      -malloc_limit_mb="$malloc_limit_mb" -max_len="$max_len" -print_final_stats=1 "${dict[@]}" \
      -artifact_prefix="$findings/$t-" "$work/$t" "fuzz/corpus/$t" 2>"$work/$t.log"; then
    status=1
    echo "!! $t failed; the input is in $findings (log below)"
    tail -n 60 "$work/$t.log"
  fi
  grep -E "^stat::(number_of_executed_units|peak_rss_mb)|^Done [0-9]+ runs" "$work/$t.log" || true
done
exit "$status"
