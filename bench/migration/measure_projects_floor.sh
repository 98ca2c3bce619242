#!/usr/bin/env bash
# The projects migration against its floor, side by side in one run, on four samples of
# "tw-sample-install --seed 7 --projects 0" with one dimension raised:
#
#   records   --records 32000   (records-heavy)
#   objects   --objects 256     (definitions-heavy)
#   fields    --fields 768      (wide record tables)
#   scale     --scale 10 and --scale 20 (twice the installation: the time of 20 over the time of 10)
#
# Each sample is made once and the users migration runs on it (not timed). Then, REPEATS times and in
# alternating order, each on a fresh copy of that sample:
#   - "TwLUMToKelvra --run projects"; its time is the migration's own: the run report's "seconds" less
#     its reconciliation's "verification.seconds" (every run reconciles at its end);
#   - the floor: the sqlite3 shell, loading the server's collations and functions (twkelvra.so), copies
#     the same LUM tables into the Kelvra databases with ATTACH and INSERT ... SELECT (each table into a
#     new table of the LUM table's layout, its indexes made after the rows), one transaction per file
#     pair (the licenses database, each migratable project's definitions and data databases); like the
#     server it runs in WAL mode with synchronous=NORMAL.
# Prints per run both times and the reconciliation's verdict, then per sample the median times and the
# median of the runs' migration / floor ratios (for "scale": the median time at --scale 20 over the one
# at --scale 10, for the migration and for the floor).
#
#   bash bench/migration/measure_projects_floor.sh [BUILD_DIR (build/release)] [REPEATS (3)] [SAMPLE ...]
#
# SAMPLE is one of records, objects, fields, scale (default: all four). Needs sqlite3 and python3.
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build/release}"
repeats="${2:-3}"
shift 2 || shift $# || true
samples=("$@")
[ ${#samples[@]} -gt 0 ] || samples=(records objects fields scale)
build="$(cd "$build" && pwd)"
tool="$build/src/shell/TwLUMToKelvra"
maker="$build/tools/tw-sample-install/tw-sample-install"
extension="$build/tools/tw-sqlite-extension/twkelvra.so"
for f in "$tool" "$maker" "$extension"; do [ -e "$f" ] || { echo "missing: $f (build the release preset)"; exit 2; }; done
work="$(mktemp -d "${TMPDIR:-/tmp}/tw-projects-floor-XXXXXX")"
trap 'rm -rf "$work"' EXIT

# The floor's SQL for one sample, from the databases folder of the sample and the report of a migration
# run on a copy of it: the LUM licenses database and the definitions and data databases of the projects
# that run migrated (those whose record tables its report lists). The Kelvra database of each LUM
# database is the one of the same name without "_lum" (compared without regard to case), made when
# there is none. Counter tables (tblNext...) are not copied by the migration and stay out. Paths are
# relative to the databases folder, where the shell runs.
floor_sql() {
  python3 - "$1" "$2" <<'PY'
import json, os, re, sqlite3, sys
folder = sys.argv[1]
files = sorted(os.listdir(folder))
lower = {f.lower(): f for f in files}
migrated = {t["database"][:-len("01_Dat")].lower() for t in json.load(open(sys.argv[2]))["tables"]
            if t["database"].endswith("01_Dat")}
def q(text):
    return "'" + text.replace("'", "''") + "'"
def qi(name):
    return '"' + name.replace('"', '""') + '"'
pairs = []
lic = "Licenses_mdb_lum.db"
if lic in files:
    pairs.append(lic)
for f in files:
    m = re.match(r"(.*)01_Dat_lum\.db$", f)
    if not m or m.group(1).lower() not in migrated:
        continue
    defs = m.group(1) + "01_Def_lum.db"
    if defs in files:
        pairs.append(defs)
    pairs.append(f)
out = []
for lum in pairs:
    kelvra = lower.get(lum[:-len("_lum.db")].lower() + ".db", lum[:-len("_lum.db")] + ".db")
    db = sqlite3.connect(os.path.join(folder, lum))
    tables = db.execute("SELECT name, sql FROM sqlite_master WHERE type='table' AND name NOT LIKE 'tblNext%' "
                        "AND name NOT LIKE 'sqlite%' ORDER BY rowid").fetchall()
    indexes = db.execute("SELECT tbl_name, name, sql FROM sqlite_master WHERE type='index' AND sql IS NOT NULL "
                         "ORDER BY rowid").fetchall()
    db.close()
    exists = os.path.exists(os.path.join(folder, kelvra))
    out.append(f"ATTACH {q(kelvra)} AS k;")
    out.append(f"ATTACH {q(lum)} AS l;")
    if not exists:
        out.append("PRAGMA k.journal_mode=WAL;")
    out.append("PRAGMA k.synchronous=NORMAL;")
    out.append("BEGIN;")
    for name, sql in tables:
        head = re.match(r'CREATE TABLE ("(?:[^"]|"")*"|\S+)', sql)
        floor = name + "_Floor"
        out.append(f"CREATE TABLE k.{qi(floor)}{sql[head.end():]};")
        out.append(f"INSERT INTO k.{qi(floor)} SELECT * FROM l.{qi(name)};")
        for table, index, isql in indexes:
            if table != name:
                continue
            body = re.match(r'CREATE (UNIQUE )?INDEX ("(?:[^"]|"")*"|\S+) ON ("(?:[^"]|"")*"|\S+)', isql)
            unique = body.group(1) or ""
            out.append(f"CREATE {unique}INDEX k.{qi(index + '_Floor')} ON {qi(floor)}{isql[body.end():]};")
    out.append("COMMIT;")
    out.append("DETACH l;")
    out.append("DETACH k;")
print("\n".join(out))
PY
}

# A fresh copy of the sample, its registry pointing at it.
fresh_copy() {
  local from="$1" to="$2"
  rm -rf "$to"
  cp -a "$from" "$to"
  sed -i "s#$from/#$to/#" "$to/registry.reg"
  sync -f "$to" 2>/dev/null || true
}

now() { date +%s.%N; }

# Runs the projects migration on the copy; prints "<migration s> <reconciliation s> <verdict> <exit>".
run_migration() {
  local inst="$1" rc=0
  set +e
  # The sample's administrator password is empty (the sample tool's default).
  TW_PASSWORD= "$tool" --registry "$inst/registry.reg" --run projects </dev/null >"$inst/run.out" 2>&1
  rc=$?
  set -e
  local report
  report=$(sed -n 's/^  The report: //p' "$inst/run.out" | tail -1)
  [ -f "$report" ] || { echo "no report of the projects run:" >&2; tail -5 "$inst/run.out" >&2; exit 1; }
  cp "$report" "$inst/projects.json"
  python3 - "$report" "$rc" <<'PY'
import json, sys
d = json.load(open(sys.argv[1]))
v = d.get("verification", {})
print(f'{d["seconds"] - v.get("seconds", 0):.3f} {v.get("seconds", 0):.3f} {v.get("verdict", "none") or "none"} {sys.argv[2]}')
PY
}

# Runs the floor on the copy; prints its seconds.
run_floor() {
  local inst="$1" sql="$2" start end
  start=$(now)
  (cd "$inst/KelvraServer/Databases" && sqlite3 -bail -batch -cmd ".load $extension" ":memory:" <"$sql" >/dev/null)
  end=$(now)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f\n", b - a }'
}

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Makes the sample NAME with ARGS, runs the users migration, then the timed pairs; leaves the times in
# $work/NAME.migration and $work/NAME.floor, one a line.
measure() {
  local name="$1"
  shift
  local base="$work/$name/base" inst="$work/$name/run"
  mkdir -p "$work/$name"
  echo "== sample $name: --seed 7 --projects 0 $*"
  "$maker" "$base" --seed 7 --projects 0 "$@" >/dev/null
  # Its warnings (at --scale 20 a few LUM logins equal Kelvra ones) end it with exit code 3; what counts
  # here is that it ran to its end.
  TW_PASSWORD= "$tool" --registry "$base/registry.reg" --run users </dev/null >"$work/$name/users.out" 2>&1 || true
  grep -q "^The Users migration has finished" "$work/$name/users.out" ||
    { echo "the users migration did not finish on $name"; tail -5 "$work/$name/users.out"; exit 1; }
  : >"$work/$name.migration"
  : >"$work/$name.floor"
  : >"$work/$name.ratio"
  for ((r = 1; r <= repeats; r++)); do
    local order=(migration floor)
    ((r % 2 == 0)) && order=(floor migration)
    local m="" f=""
    for side in "${order[@]}"; do
      fresh_copy "$base" "$inst"
      if [ "$side" = migration ]; then
        m=$(run_migration "$inst")
        grep -E "^Projects: [0-9]+ LUM projects" "$inst/run.out" | head -1 >"$work/$name/projects.line" || true
        # The floor copies what the first run migrated (the first run is the migration's).
        if [ ! -s "$work/$name/floor.sql" ]; then
          floor_sql "$base/KelvraServer/Databases" "$inst/projects.json" >"$work/$name/floor.sql"
        fi
      else
        f=$(run_floor "$inst" "$work/$name/floor.sql")
      fi
    done
    read -r ms vs verdict rc <<<"$m"
    echo "$ms" >>"$work/$name.migration"
    echo "$f" >>"$work/$name.floor"
    awk -v m="$ms" -v f="$f" 'BEGIN { print m / f }' >>"$work/$name.ratio"
    awk -v r="$r" -v m="$ms" -v v="$vs" -v f="$f" -v verdict="$verdict" -v rc="$rc" 'BEGIN {
      printf "  run %d: migration %.2f s (reconciliation %.2f s, %s, exit %s), floor %.2f s, ratio %.1f\n",
             r, m, v, verdict, rc, f, m / f }'
  done
  sed 's/^/  /' "$work/$name/projects.line" 2>/dev/null || true
  rm -rf "$base" "$inst"
}

summary=()
for sample in "${samples[@]}"; do
  case "$sample" in
    records | objects | fields)
      case "$sample" in
        records) measure records --records 32000 ;;
        objects) measure objects --objects 256 ;;
        fields) measure fields --fields 768 ;;
      esac
      m=$(median <"$work/$sample.migration")
      f=$(median <"$work/$sample.floor")
      r=$(median <"$work/$sample.ratio")
      summary+=("$(awk -v s="$sample" -v m="$m" -v f="$f" -v r="$r" 'BEGIN {
        printf "%-8s migration %6.2f s  floor %6.2f s  migration / floor %5.1fx", s, m, f, r }')")
      ;;
    scale)
      measure scale10 --scale 10
      measure scale20 --scale 20
      m10=$(median <"$work/scale10.migration")
      m20=$(median <"$work/scale20.migration")
      f10=$(median <"$work/scale10.floor")
      f20=$(median <"$work/scale20.floor")
      r10=$(median <"$work/scale10.ratio")
      r20=$(median <"$work/scale20.ratio")
      summary+=("$(awk -v a="$m10" -v b="$m20" -v c="$f10" -v d="$f20" -v r10="$r10" -v r20="$r20" 'BEGIN {
        printf "scale    migration %.2f s -> %.2f s: %.2fx the time; floor %.2f s -> %.2f s: %.2fx; migration / floor %.1fx and %.1fx",
               a, b, b / a, c, d, d / c, r10, r20 }')")
      ;;
    *) echo "unknown sample: $sample (records, objects, fields, scale)"; exit 2 ;;
  esac
done
echo "== medians of $repeats runs"
printf '%s\n' "${summary[@]}"
