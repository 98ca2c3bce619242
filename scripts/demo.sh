#!/usr/bin/env bash
# Builds the release preset, makes a sample installation in /tmp/tw-demo (or TW_DEMO_DIR; a Kelvra server with LUM
# databases beside it) and runs the users and then the projects migration on it without the menu.
#
# The sample's administrator is "admin" with the empty password unless TW_PASSWORD is set (it is handed
# to the sample installer through a file, and to the migration through the environment).
# The script ends with 0 when both migrations ended with 0, else with the exit code of the first one that
# did not (1 logon refused, 2 usage, 3 failures, 130 interrupted); the projects migration runs only
# after a users migration that ended with 0 or 3.
set -euo pipefail
cd "$(dirname "$0")/.."

demo="${TW_DEMO_DIR:-/tmp/tw-demo}"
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

run_migration() {
  echo
  echo "Running: $tool --registry $demo/registry.reg --run $1"
  set +e
  "$tool" --registry "$demo/registry.reg" --run "$1" </dev/null
  status=$?
  set -e
  echo "TwLUMToKelvra --run $1 ended with exit code $status."
}

run_migration users
users_status=$status
if [ "$users_status" -ne 0 ] && [ "$users_status" -ne 3 ]; then
  exit "$users_status"
fi
run_migration projects
projects_status=$status
if [ "$users_status" -ne 0 ]; then
  exit "$users_status"
fi
exit "$projects_status"
