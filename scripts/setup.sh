#!/usr/bin/env bash
# Installs the Debian packages the build needs (when missing), then configures and builds one preset.
# Usage: scripts/setup.sh [debug|release]
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-debug}"

packages=(g++ cmake ninja-build pkg-config sqlite3 libsqlite3-dev libpugixml-dev libfmt-dev libcli11-dev
          nlohmann-json3-dev libicu-dev libsodium-dev libgtest-dev libgmock-dev libbenchmark-dev
          clang-14 clang-format-14 libclang-rt-14-dev qt6-base-dev xvfb xauth openbox dpkg-dev groff-base man-db
          unixodbc-dev odbcinst libsqliteodbc tdsodbc)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j"$(nproc)"
