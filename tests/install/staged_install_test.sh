#!/usr/bin/env bash
# "cmake --install" into a staging folder (DESTDIR), then the installed programs run from there as an
# administrator runs them: version and usage, the manual pages, a sample installation made by the
# installed tw-sample-install, a users migration on it, and the installed SQLite extension in the
# sqlite3 shell. Nothing of a run may be written into the installed folders.
# Usage: staged_install_test.sh BUILD-FOLDER VERSION
set -euo pipefail
build="$1"
version="$2"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
stage="$work/stage"
fail() {
  echo "FAILED: $*" >&2
  exit 1
}

DESTDIR="$stage" cmake --install "$build" --prefix /usr >"$work/install.txt" 2>&1 ||
  { cat "$work/install.txt" >&2; fail "cmake --install"; }
touch "$work/installed"

# Everything lies below the prefix, in the usual places.
[ "$(ls -A "$stage")" = usr ] || fail "files outside /usr: $(ls -A "$stage")"
for file in bin/TwLUMToKelvra bin/tw-recordset bin/tw-sample-install share/doc/twlumtokelvra/README.md \
            share/doc/twlumtokelvra/docs/guide.md share/doc/twlumtokelvra/docs/runs.md \
            share/man/man1/TwLUMToKelvra.1.gz share/man/man1/tw-recordset.1.gz \
            share/man/man1/tw-sample-install.1.gz; do
  [ -f "$stage/usr/$file" ] || fail "/usr/$file is not installed"
done
for program in TwLUMToKelvra tw-recordset tw-sample-install; do
  [ -x "$stage/usr/bin/$program" ] || fail "/usr/bin/$program is not executable"
done
extension=$(find "$stage/usr/lib" -name twkelvra.so -print -quit)
[ -n "$extension" ] || fail "the SQLite extension twkelvra.so is not installed below /usr/lib"
echo "installed: $(cd "$stage" && find . -type f | wc -l) files"

bin="$stage/usr/bin"
[ "$("$bin/TwLUMToKelvra" --version)" = "TwLUMToKelvra $version" ] || fail "--version: $("$bin/TwLUMToKelvra" --version)"
"$bin/TwLUMToKelvra" --help >"$work/help.txt" || fail "--help ended with $?"
grep -q -- "--run" "$work/help.txt" || fail "--help does not name --run"
"$bin/tw-recordset" --help >/dev/null || fail "tw-recordset --help"
echo "version and usage: ok"

# Each manual page names this version, formats without a warning and has its sections.
for page in "$stage"/usr/share/man/man1/*.1.gz; do
  zcat "$page" | grep -q "\"TwLUMToKelvra $version\"" || fail "$(basename "$page") does not name version $version"
  warnings=$(zcat "$page" | groff -man -Tutf8 -ww -z 2>&1)
  [ -z "$warnings" ] || fail "$(basename "$page"): $warnings"
  MANWIDTH=80 man -l "$page" 2>/dev/null | grep -q "^SYNOPSIS" || fail "$(basename "$page") has no SYNOPSIS"
done
echo "manual pages: ok"

# A sample installation by the installed sample installer, which names the installed migration tool.
sample="$work/sample"
"$bin/tw-sample-install" "$sample" --lum-users 30 --kelvra-users 3 --lum-groups 2 --projects 0 --records 10 \
  --fields 2 --objects 1 >"$work/sample.txt" || { cat "$work/sample.txt" >&2; fail "tw-sample-install"; }
grep -q "$bin/TwLUMToKelvra --registry" "$work/sample.txt" || fail "the sample's command names another program"

status=0
env -u TW_REGISTRY_FILE TW_PASSWORD= "$bin/TwLUMToKelvra" --registry "$sample/registry.reg" --run users \
  </dev/null >"$work/run.txt" 2>&1 || status=$?
[ "$status" -eq 0 ] || { cat "$work/run.txt" >&2; fail "the installed TwLUMToKelvra --run users ended with $status"; }
grep -q "The Users migration has finished: 0 failures reported." "$work/run.txt" || fail "no closing line"
ls "$sample/KelvraServer/Logs/"TwLUMToKelvra_*.json >/dev/null || fail "no JSON report"
echo "users migration by the installed program: ok"

# The sqlite3 shell compares with the server's collation once the installed extension is loaded.
users_db="$sample/KelvraServer/Databases/Users_mdb.db"
query="SELECT COUNT(*) FROM tblGroup WHERE tName = 'EVERYONE'"
[ "$(sqlite3 -cmd ".load ${extension%.so}" "$users_db" "$query")" = 1 ] || fail "the extension does not load"
echo "SQLite extension: ok"

# The runs wrote nothing into the installed folders (logs, reports and databases belong to the server).
written=$(find "$stage" -newer "$work/installed" -print)
[ -z "$written" ] || fail "written into the installation: $written"
