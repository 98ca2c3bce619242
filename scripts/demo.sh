#!/usr/bin/env bash
# Builds the release preset, makes a sample installation in /tmp/tw-demo (a Kelvra server with LUM
# databases beside it) and runs the users migration on it without the menu.
#
# The sample's administrator is "admin" with the empty password unless TW_PASSWORD is set (it is handed
# to the sample installer through a file, and to the migration through the environment).
# The script ends with the migration's exit code (0 done, 1 logon refused, 2 usage, 3 failures).
set -euo pipefail
cd "$(dirname "$0")/.."

demo=/tmp/tw-demo
tool=build/release/src/shell/TwLUMToKelvra
sample=build/release/tools/tw-sample-install/tw-sample-install

bash scripts/setup.sh release

if [ ! -x "$sample" ]; then
  echo "The sample installer is not part of this build yet; the migration tool's usage:"
  "$tool" --help
  exit 0
fi

# A sample from an earlier run is replaced; anything else in that place is left alone.
if [ -e "$demo" ]; then
  if [ -f "$demo/registry.reg" ] || [ -z "$(ls -A "$demo")" ]; then
    rm -rf -- "$demo"
  else
    echo "$demo exists and is no sample installation of this script; move it away first." >&2
    exit 2
  fi
fi

export TW_PASSWORD="${TW_PASSWORD-}"
if [ -n "$TW_PASSWORD" ]; then
  password_file=$(mktemp)
  trap 'rm -f "$password_file"' EXIT
  printf '%s\n' "$TW_PASSWORD" >"$password_file"
  "$sample" "$demo" --admin-password-file "$password_file"
else
  "$sample" "$demo"
fi

echo
echo "Running: $tool --registry $demo/registry.reg --run users"
set +e
"$tool" --registry "$demo/registry.reg" --run users </dev/null
status=$?
set -e
echo "TwLUMToKelvra ended with exit code $status."
exit "$status"
