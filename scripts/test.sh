#!/usr/bin/env bash
# Builds the Debug preset (with sanitizers) and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh debug
ctest --preset debug -j"$(nproc)"
