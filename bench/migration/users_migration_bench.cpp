// The users migration over generated sample installations (tw-sample-install's generator).
//
//   build/release/bench/migration/tw_users_migration_bench --benchmark_filter='BM_MigrationVsSqlScript'
//
// BM_MigrateUsers/N      time and peak memory of MigrateUsersDB over a sample of N LUM users. The
//                        counter peak_rss_MiB is the process's peak resident memory during the migration
//                        alone: the peak is reset (Linux: "5" written to /proc/self/clear_refs) before the
//                        run and read (VmHWM) after it. Samples are made in a child process, so that what
//                        making them costs stays out of this process's memory.
// BM_MigrateUsersGroups/G  10,000 LUM users with G generated LUM groups (the work that grows with the
//                        groups is the pairing and the membership translation).
// BM_MigrationVsSqlScript/N  side by side on two copies of one fresh sample: the migration, and a plain
//                        SQL script doing the same data movement with the same working tables through the
//                        sqlite3 C API in one transaction; then every table of both users databases is
//                        compared (tables_equal = 1 when all are identical). The benchmark's time is the
//                        migration's; script_s and ratio are counters.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/child_process.h"
#include "common/memory_sinks.h"
#include "common/process_memory.h"
#include "common/temp_folder.h"
#include "components/helpers/error_reporter.h"
#include "components/helpers/operator_notice.h"
#include "components/server/db_table_tool.h"
#include "components/server/server_session.h"
#include "migration/users_migration.h"
#include "platform/dbserver/sqlite_functions.h"
#include "sample_installation.h"

namespace {

namespace fs = std::filesystem;

// Samples made once per size and kept for the benchmark's life; each run works on a copy.
class Samples {
 public:
  const fs::path& Get(tw::Long users, tw::Long groups) {
    const auto key = std::make_pair(users, groups);
    auto it = made_.find(key);
    if (it != made_.end()) return it->second;
    const fs::path folder = root_.Path() / ("sample-" + std::to_string(users) + "-" + std::to_string(groups));
    const bool made = tw::test::RunInChild([&] {
                        tw::sample::SampleOptions options;
                        options.lumUsers = users;
                        options.kelvraUsers = 50;
                        options.lumGroups = groups;
                        options.seed = 7;
                        tw::sample::CreateSampleInstallation(folder, options);
                      }).Ok();
    if (!made) throw std::runtime_error("the sample could not be made");
    return made_.emplace(key, folder).first->second;
  }
  // A fresh copy of the sample.
  fs::path Copy(const fs::path& sample, const std::string& name) {
    const fs::path copy = root_.Path() / name;
    std::error_code ec;
    fs::remove_all(copy, ec);
    fs::copy(sample, copy, fs::copy_options::recursive);
    return copy;
  }

 private:
  tw::test::TempFolder root_;
  std::map<std::pair<tw::Long, tw::Long>, fs::path> made_;
};

Samples& TheSamples() {
  static Samples samples;
  return samples;
}

fs::path DatabaseFile(const fs::path& sample, const std::string& database) {
  return sample / tw::sample::kServerFolderName / "Databases" / (database + ".db");
}

// Runs the migration on the sample; returns the seconds it took.
double Migrate(const fs::path& sample, double* peakKiB = nullptr) {
  auto session = std::make_shared<tw::ServerSession>();
  session->Connect(sample / tw::sample::kServerFolderName);
  tw::DbTableTool tool;
  tw::test::MemoryStatus status;
  const bool resetOk = peakKiB != nullptr && tw::test::ResetPeak();
  const auto start = std::chrono::steady_clock::now();
  tw::basLUMToKelvra::MigrateUsersDB(tool, status, *session);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (peakKiB != nullptr) *peakKiB = resetOk ? tw::test::StatusKiB("VmHWM") : 0;
  session->Close();
  return seconds;
}

void BM_MigrateUsers(benchmark::State& state) {
  const auto users = static_cast<tw::Long>(state.range(0));
  const fs::path sample = TheSamples().Get(users, 40);
  double peak = 0;
  for (auto _ : state) {
    const fs::path copy = TheSamples().Copy(sample, "run");
    state.SetIterationTime(Migrate(copy, &peak));
  }
  state.counters["lum_users"] = static_cast<double>(users);
  state.counters["peak_rss_MiB"] = peak / 1024.0;
}
BENCHMARK(BM_MigrateUsers)
    ->Arg(10000)
    ->Arg(40000)
    ->Arg(80000)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseManualTime();

void BM_MigrateUsersGroups(benchmark::State& state) {
  const auto groups = static_cast<tw::Long>(state.range(0));
  const fs::path sample = TheSamples().Get(10000, groups);
  for (auto _ : state) {
    const fs::path copy = TheSamples().Copy(sample, "run");
    state.SetIterationTime(Migrate(copy));
  }
  state.counters["lum_groups"] = static_cast<double>(groups);
}
BENCHMARK(BM_MigrateUsersGroups)
    ->Arg(50)
    ->Arg(1600)
    ->Iterations(3)
    ->Unit(benchmark::kSecond)
    ->UseManualTime();

// ----- The plain SQL script ------------------------------------------------------------------------

void Check(int rc, sqlite3* db, const std::string& what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    throw std::runtime_error(what + ": " + (db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc)));
  }
}

void Exec(sqlite3* db, const std::string& sql) {
  Check(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), db, sql);
}

sqlite3* Open(const fs::path& file) {
  sqlite3* db = nullptr;
  Check(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), db, "open " + file.string());
  // The embedded server's collations and functions and its settings, so that both sides compare text
  // alike and pay the same storage costs.
  Check(tw::dbserver::RegisterServerFunctions(db), db, "functions");
  Exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;");
  return db;
}

std::vector<std::string> ColumnNames(sqlite3* db, const std::string& schema, const std::string& table) {
  sqlite3_stmt* st = nullptr;
  Check(sqlite3_prepare_v2(db, ("SELECT name FROM pragma_table_info(?1, ?2)"), -1, &st, nullptr), db,
        "columns");
  sqlite3_bind_text(st, 1, table.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(st, 2, schema.c_str(), -1, SQLITE_TRANSIENT);
  std::vector<std::string> out;
  while (sqlite3_step(st) == SQLITE_ROW)
    out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
  sqlite3_finalize(st);
  return out;
}

std::string Joined(const std::vector<std::string>& names, const std::string& prefix = "") {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : ", ") + prefix + "\"" + n + "\"";
  return out;
}

// The columns of the target that the source also has, as the row copy writes them.
std::string Common(sqlite3* db, const std::string& target, const std::string& source) {
  std::vector<std::string> common;
  const auto sourceColumns = ColumnNames(db, "main", source);
  for (const auto& c : ColumnNames(db, "main", target)) {
    for (const auto& s : sourceColumns) {
      if (sqlite3_stricmp(c.c_str(), s.c_str()) == 0) common.push_back(c);
    }
  }
  return Joined(common);
}

// The users migration as plain SQL, in one transaction, with the same working tables.
void RunScript(const fs::path& sample) {
  sqlite3* db = Open(DatabaseFile(sample, "Users_mdb"));
  const std::string lum = DatabaseFile(sample, "Users_mdb_lum").string();
  sqlite3_stmt* attach = nullptr;
  Check(sqlite3_prepare_v2(db, "ATTACH ?1 AS lum", -1, &attach, nullptr), db, "attach");
  sqlite3_bind_text(attach, 1, lum.c_str(), -1, SQLITE_TRANSIENT);
  Check(sqlite3_step(attach), db, "attach");
  sqlite3_finalize(attach);
  Exec(db, "BEGIN");
  // A working table as the migration makes it: the LUM table's columns with their declared types,
  // nullability, defaults and collations, no keys, every row.
  auto work = [&](const std::string& table) {
    const std::string working = "main.\"" + table + "_LUMMigration\"";
    Exec(db, "DROP TABLE IF EXISTS " + working);
    sqlite3_stmt* st = nullptr;
    Check(
        sqlite3_prepare_v2(db, "SELECT name, type, \"notnull\", dflt_value FROM pragma_table_info(?1, 'lum')",
                           -1, &st, nullptr),
        db, "columns");
    sqlite3_bind_text(st, 1, table.c_str(), -1, SQLITE_TRANSIENT);
    std::string create;
    while (sqlite3_step(st) == SQLITE_ROW) {
      const std::string name = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
      const char* collation = nullptr;
      sqlite3_table_column_metadata(db, "lum", table.c_str(), name.c_str(), nullptr, &collation, nullptr,
                                    nullptr, nullptr);
      create += (create.empty() ? "" : ", ") + ("\"" + name + "\" ") +
                reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
      if (sqlite3_column_int(st, 2) != 0) create += " NOT NULL";
      if (sqlite3_column_type(st, 3) != SQLITE_NULL) {
        create += std::string(" DEFAULT ") + reinterpret_cast<const char*>(sqlite3_column_text(st, 3));
      }
      if (collation != nullptr && sqlite3_stricmp(collation, "BINARY") != 0)
        create += std::string(" COLLATE ") + collation;
    }
    sqlite3_finalize(st);
    Exec(db, "CREATE TABLE " + working + " (" + create + ")");
    Exec(db, "INSERT INTO " + working + " SELECT * FROM lum.\"" + table + "\"");
  };
  auto copy = [&](const std::string& table, const std::string& where) {
    const std::string columns = Common(db, table, table + "_LUMMigration");
    Exec(db, "INSERT INTO main.\"" + table + "\" (" + columns + ") SELECT " + columns + " FROM main.\"" +
                 table + "_LUMMigration\" WHERE " + where);
  };
  if (ColumnNames(db, "main", "tblUser").back() != "Previous_ID")
    Exec(db, "ALTER TABLE tblUser ADD Previous_ID INT");
  // Users.
  work("tblUser");
  Exec(db, "ALTER TABLE tblUser_LUMMigration ADD Previous_ID INT");
  Exec(db, "UPDATE tblUser_LUMMigration SET Previous_ID = nID WHERE Previous_ID IS NULL");
  Exec(db, "UPDATE tblUser_LUMMigration SET nID = nID + 10000 WHERE nID > 17");
  copy("tblUser", "nID >= 10000");
  Exec(db, "DELETE FROM tblNextUserID");
  Exec(db, "INSERT INTO tblNextUserID (nID) SELECT ifnull(max(nID), 0) + 1 FROM tblUser");
  // Groups.
  work("tblGroup");
  Exec(db,
       "UPDATE tblGroup_LUMMigration SET nID = nID + 10000 WHERE nID < 10000 AND tName NOT IN (SELECT tName "
       "FROM "
       "main.tblGroup)");
  copy("tblGroup", "tName NOT IN (SELECT tName FROM main.tblGroup)");
  // Memberships: pairs by name (the group it was copied as first, else the first of its name), translated
  // through the pairs table in one statement.
  work("tblGroupMembership");
  Exec(db, "UPDATE tblGroupMembership_LUMMigration SET nUserID = nUserID + 10000 WHERE nUserID > 17");
  Exec(db, "DROP TABLE IF EXISTS tblGroupIDPairs_LUMMigration");
  Exec(db,
       "CREATE TABLE tblGroupIDPairs_LUMMigration (nOldID INT NOT NULL PRIMARY KEY, nNewID INT NOT NULL)");
  Exec(db,
       "INSERT INTO tblGroupIDPairs_LUMMigration SELECT nOldID, nNewID FROM (SELECT l.nID AS nOldID, ifnull("
       "(SELECT min(k.nID) FROM main.tblGroup k WHERE k.tName = l.tName AND (k.nID = l.nID OR k.nID = l.nID "
       "+ 10000)), "
       "(SELECT min(k.nID) FROM main.tblGroup k WHERE k.tName = l.tName)) AS nNewID FROM lum.tblGroup l) "
       "WHERE nNewID IS NOT NULL");
  // Memberships of groups without a Kelvra group are not copied.
  Exec(db,
       "DELETE FROM tblGroupMembership_LUMMigration WHERE nGroupID NOT IN (SELECT nOldID FROM "
       "tblGroupIDPairs_LUMMigration)");
  Exec(db,
       "UPDATE tblGroupMembership_LUMMigration SET nGroupID = (SELECT m.nNewID FROM "
       "tblGroupIDPairs_LUMMigration m "
       "WHERE m.nOldID = tblGroupMembership_LUMMigration.nGroupID) WHERE nGroupID IN (SELECT nOldID FROM "
       "tblGroupIDPairs_LUMMigration WHERE nOldID <> nNewID)");
  copy("tblGroupMembership", "1 = 1");
  // Attachments and revision history.
  work("tblAttachments");
  Exec(db, "UPDATE tblAttachments_LUMMigration SET nID = nID + 10000 WHERE nID > 17");
  copy("tblAttachments", "nID >= 10000");
  work("tblRevisionHistory");
  Exec(db, "UPDATE tblRevisionHistory_LUMMigration SET nRecordID = nRecordID + 10000 WHERE nRecordID > 17");
  Exec(db, "UPDATE tblRevisionHistory_LUMMigration SET nUserID = nUserID + 10000 WHERE nUserID > 17");
  // Kelvra's own history stays; migrated entries whose number it uses take the numbers after both
  // tables' last, in the order of their numbers.
  Exec(db,
       "CREATE TEMP TABLE renumbered AS SELECT w.nID AS old, (SELECT max(n) FROM (SELECT max(nID) AS n FROM "
       "main.tblRevisionHistory UNION ALL SELECT max(nID) FROM main.tblRevisionHistory_LUMMigration)) + "
       "row_number() OVER (ORDER BY w.nID) AS new FROM main.tblRevisionHistory_LUMMigration w WHERE "
       "w.nRecordID >= 10000 AND w.nID IN (SELECT nID FROM main.tblRevisionHistory)");
  Exec(db,
       "UPDATE main.tblRevisionHistory_LUMMigration SET nID = (SELECT new FROM renumbered WHERE old = nID) "
       "WHERE nRecordID >= 10000 AND nID IN (SELECT old FROM renumbered)");
  copy("tblRevisionHistory", "nRecordID >= 10000");
  // The record that the users are migrated.
  Exec(db,
       "CREATE TABLE tblMigrationSteps_LUMMigration (tStep NVARCHAR(100) NOT NULL PRIMARY KEY, dtDone "
       "DATETIME)");
  Exec(db, "INSERT INTO tblMigrationSteps_LUMMigration VALUES ('users', NULL)");
  Exec(db, "COMMIT");
  sqlite3_close(db);
}

// Every table of both users databases, compared by columns and rows (in the order of all columns);
// returns the first difference, or "" when there is none.
std::string CompareUsersDatabases(const fs::path& a, const fs::path& b) {
  sqlite3* db = Open(DatabaseFile(a, "Users_mdb"));
  const std::string other = DatabaseFile(b, "Users_mdb").string();
  sqlite3_stmt* attach = nullptr;
  Check(sqlite3_prepare_v2(db, "ATTACH ?1 AS other", -1, &attach, nullptr), db, "attach");
  sqlite3_bind_text(attach, 1, other.c_str(), -1, SQLITE_TRANSIENT);
  Check(sqlite3_step(attach), db, "attach");
  sqlite3_finalize(attach);
  auto tables = [&](const std::string& schema) {
    std::vector<std::string> out;
    sqlite3_stmt* st = nullptr;
    Check(
        sqlite3_prepare_v2(
            db, ("SELECT name FROM " + schema + ".sqlite_master WHERE type = 'table' ORDER BY name").c_str(),
            -1, &st, nullptr),
        db, "tables");
    while (sqlite3_step(st) == SQLITE_ROW)
      out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    return out;
  };
  std::string difference;
  const std::vector<std::string> mine = tables("main"), theirs = tables("other");
  if (mine != theirs) {
    difference = "the databases hold different tables:";
    for (const std::string& t : mine)
      if (std::find(theirs.begin(), theirs.end(), t) == theirs.end())
        difference += " " + t + " (only the migration's)";
    for (const std::string& t : theirs)
      if (std::find(mine.begin(), mine.end(), t) == mine.end())
        difference += " " + t + " (only the script's)";
  }
  for (const std::string& table : tables("main")) {
    if (!difference.empty()) break;
    auto columns = ColumnNames(db, "main", table);
    // The time a step was recorded is the run's own.
    if (table == "tblMigrationSteps_LUMMigration")
      columns.erase(std::remove(columns.begin(), columns.end(), "dtDone"), columns.end());
    auto otherColumns = ColumnNames(db, "other", table);
    if (table == "tblMigrationSteps_LUMMigration")
      otherColumns.erase(std::remove(otherColumns.begin(), otherColumns.end(), "dtDone"), otherColumns.end());
    if (columns != otherColumns) {
      difference = table + ": the columns differ";
      break;
    }
    // Rows of one side that the other lacks, either way (EXCEPT compares values exactly, as BINARY).
    std::string order;
    for (std::size_t i = 1; i <= columns.size(); ++i) order += (i > 1 ? ", " : "") + std::to_string(i);
    const std::string list = Joined(columns);
    for (const auto& [x, y] : {std::pair{"main", "other"}, std::pair{"other", "main"}}) {
      sqlite3_stmt* st = nullptr;
      const std::string sql = "SELECT count(*) FROM (SELECT " + list + " FROM " + x + ".\"" + table +
                              "\" EXCEPT SELECT " + list + " FROM " + y + ".\"" + table + "\")";
      Check(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), db, sql);
      Check(sqlite3_step(st), db, sql);
      const auto n = sqlite3_column_int64(st, 0);
      sqlite3_finalize(st);
      if (n != 0) {
        difference =
            table + ": " + std::to_string(n) + " rows of " + x + " are not in " + y + ", the first: ";
        const std::string first = "SELECT " + list + " FROM " + x + ".\"" + table + "\" EXCEPT SELECT " +
                                  list + " FROM " + y + ".\"" + table + "\" LIMIT 1";
        Check(sqlite3_prepare_v2(db, first.c_str(), -1, &st, nullptr), db, first);
        if (sqlite3_step(st) == SQLITE_ROW) {
          for (int c = 0; c < sqlite3_column_count(st); ++c) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
            difference += std::string(c > 0 ? "|" : "") + (text != nullptr ? text : "<null>");
          }
        }
        sqlite3_finalize(st);
      }
    }
    sqlite3_stmt* st = nullptr;
    const std::string count = "SELECT (SELECT count(*) FROM main.\"" + table +
                              "\") - (SELECT count(*) FROM other.\"" + table + "\")";
    Check(sqlite3_prepare_v2(db, count.c_str(), -1, &st, nullptr), db, count);
    Check(sqlite3_step(st), db, count);
    if (sqlite3_column_int64(st, 0) != 0 && difference.empty())
      difference = table + ": the row counts differ";
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return difference;
}

void BM_MigrationVsSqlScript(benchmark::State& state) {
  const auto users = static_cast<tw::Long>(state.range(0));
  const fs::path sample = TheSamples().Get(users, 40);
  double script = 0;
  double migration = 0;
  bool equal = true;
  for (auto _ : state) {
    const fs::path migrated = TheSamples().Copy(sample, "migrated");
    const fs::path scripted = TheSamples().Copy(sample, "scripted");
    migration = Migrate(migrated);
    const auto start = std::chrono::steady_clock::now();
    RunScript(scripted);
    script = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(migration);
    const std::string difference = CompareUsersDatabases(migrated, scripted);
    if (!difference.empty()) {
      equal = false;
      state.SkipWithError(("the migration and the script leave different tables: " + difference).c_str());
    }
  }
  state.counters["lum_users"] = static_cast<double>(users);
  state.counters["migration_s"] = migration;
  state.counters["script_s"] = script;
  state.counters["ratio"] = script > 0 ? migration / script : 0;
  state.counters["tables_equal"] = equal ? 1 : 0;
}
BENCHMARK(BM_MigrationVsSqlScript)->Arg(40000)->Iterations(1)->Unit(benchmark::kSecond)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
