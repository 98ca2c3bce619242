#!/usr/bin/env bash
# Builds the Debug preset (with sanitizers) and runs the whole test suite, then a short bounded run of
# each fuzz target (scripts/fuzz.sh; longer runs on demand with its first argument).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh debug
ctest --preset debug -j"$(nproc)"
bash scripts/fuzz.sh "${TW_FUZZ_SECONDS:-8}"
